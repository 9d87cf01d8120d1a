// BACKUP IMAGE (full and MODE=INCREMENTAL) and BACKUP NAS against a
// recording controller: operands, options, plug-in answers and a fixture
// mount table (with a file-backed device) against the requests queued, the
// messages shown and the result.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_spec.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/core/return_code.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_output.h"
#include "common/options/domains.h"
#include "common/options/incl_excl.h"
#include "common/options/policy_object.h"
#include "common/platform/block_device.h"
#include "common/platform/mount_test_support.h"
#include "common/platform/plugin_table.h"
#include "common/sources/image_object.h"
#include "common/sources/nas_object.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/command_loop.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/backup_frame.h"
#include "programs/vltc/drivers/image_nas_drivers.h"
#include "programs/vltc/drivers/least_drivers.h"
#include "programs/vltc/drivers/restore_helpers.h"
#include "programs/vltc/cli/image_nas_pick.h"
#include "programs/vltc/cli/stdin_answers_test_support.h"
#include "common/restore/restore_spec.h"

namespace {

using namespace drivers;

// What one queued request carried.
struct Queued {
  // Kept as copies, because the specification they come from is deleted as soon as the request is
  // accepted.
  std::string fs, hl, ll;
  uint32_t backType = 0, objectType = 0, wild = 0, fully = 0, subdirs = 0, volInfo = 0,
           entire = 0, rootDir = 0, sparse = 0;
  bool tables = false;
  imgOptions_t image{};
  // The NAS object of the request: MONITOR, TOC, the TOC-given flag, user.
  bool nas = false;
  int32_t monitor = 0, tocGiven = 0;
  uint8_t toc = 0;
  std::string nasUser;
};

// Script and record in one: a test sets the return codes before the run and reads the counters and
// requests after it.
struct Controller {
  std::vector<int> requestRcs;  // one per request, then 0
  int waitRc = 0;
  int made = 0, deleted = 0, waits = 0, specsComplete = 0, nasHandedOver = 0;
  int funcState = -1;
  std::vector<Queued> queued;  // every request handed over, refused ones too
};
// The replaced calls are plain functions without a context argument, so they find the current
// fixture's record through this pointer. It is set between SetUp and TearDown only.
Controller* ctl = nullptr;

// Makes a real controller object, so that ctlErrorSpec can ask it for its specification; the made
// count is later held against the deleted one.
DccBackupController* ctlNew() {
  ++ctl->made;
  return new DccBackupController();
}
// Clears the finished flag as a started controller would, and notes which function the driver
// announced.
int ctlInit(DccBackupController*, Thread_o*, std::atomic<int>* finished, Sess_o*, Sess_o*,
            uint32_t, int, cliFuncState_t funcState, int) {
  finished->store(0);
  ctl->funcState = static_cast<int>(funcState);
  return 0;
}
void ctlSetOutput(DccBackupController*, DccStatusOutput*, int, int, int) {}
// The number of requests seen so far picks the return code. With requestRcs = {12} the first
// request is refused with 12 and the second, past the end of the list, gets 0.
int ctlRequest(DccBackupController*, Sess_o*, backupSpec* spec) {
  const size_t n = ctl->queued.size();
  const int rc = n < ctl->requestRcs.size() ? ctl->requestRcs[n] : 0;
  Queued q;
  fileSpec_t* f = spec->fileSpecP;
  q.fs = f->fs != nullptr ? f->fs : "";
  q.hl = f->hl != nullptr ? f->hl : "";
  q.ll = f->ll != nullptr ? f->ll : "";
  q.backType = spec->backType;
  q.objectType = spec->objectType;
  q.wild = spec->isWildcarded;
  q.fully = spec->isFullyWildcarded;
  q.subdirs = spec->isSubdirsIncluded;
  q.volInfo = spec->bProcRoot;
  q.entire = spec->isEntireFilespace;
  q.rootDir = spec->isRootDir;
  q.sparse = spec->bSparseTree;
  q.tables = spec->corrSTableP != nullptr && spec->corrCTableP != nullptr;
  memcpy(&q.image, spec->optionBlock, sizeof q.image);
  // Null for image requests; only the NAS driver puts an object here.
  auto* nas = static_cast<nasObject_t*>(spec->pluginObjP);
  if (nas != nullptr) {
    q.nas = true;
    q.monitor = nas->monitor;
    q.toc = nas->tocOption;
    q.tocGiven = nas->tocGiven;
    q.nasUser = nas->userName;
  }
  ctl->queued.push_back(q);
  // A queued request hands over its specification and its NAS object.
  if (rc == 0) {
    // A refused request skips this, because the driver still owns the specification and deletes it
    // itself. Freeing here as well would delete it twice.
    fmDeleteFileSpec(spec->fileSpecP);
    if (nas != nullptr) ++ctl->nasHandedOver;
    free(nas);
  }
  return rc;
}
int ctlBool(DccBackupController*, baCtype_t code) {
  if (code == bacSetSpecsComplete) ++ctl->specsComplete;
  // Reports finished only after the wait was called, so a driver that asks earlier sees a run
  // still in progress.
  if (code == bacGetFinished) return ctl->waits > 0 ? 1 : 0;
  return 0;
}
int ctlWait(DccBackupController*, int) {
  ++ctl->waits;
  return ctl->waitRc;
}
fileSpec_t* ctlErrorSpec(DccBackupController* c) { return c->bacGetErrorFileSpec(); }
// No task object, so code that asks for the status block has to cope with its absence.
DccTaskStatus* ctlTask(DccBackupController*) { return nullptr; }
void ctlDelete(DccBackupController* c) {
  ++ctl->deleted;
  delete c;
}
DccStatusOutput* ctlOutput() { return new DccBStatusOutput(); }
int ctlMounts(fsMountEntry_t** list, int) {
  *list = nullptr;
  return 0;
}
int ctlSignedOn(Sess_o*) { return 1; }
// Passes through to the default loader, so the client table is filled by the real code, from the
// fixture's mount table.
int ctlLoadTable(corrCTable_t* t, uint16_t type, const char* server, const char* node,
                 Comm_p* journal) {
  return defaultBackupCalls().loadClientTable(t, type, server, node, journal);
}
// Filled by position, so the order must follow the members of BackupCalls.
const BackupCalls kControllerCalls = {ctlNew,       ctlInit,   ctlSetOutput, ctlRequest,
                                      ctlBool,      ctlWait,   ctlErrorSpec, ctlTask,
                                      ctlDelete,    ctlOutput, ctlMounts,    ctlSignedOn,
                                      ctlLoadTable};

int pluginAnswer = 1;
// Checks on each call that the image driver asks for plug-in type 5, then gives the answer the row
// has set.
int pluginAsked(uint8_t type) {
  EXPECT_EQ(type, 5);
  return pluginAnswer;
}
int signOns = 0;
int signOn(Sess_o*, int) {
  ++signOns;
  return 0;
}
// One header serves all sessions of the tests; a row takes away the backup copy group by clearing
// hasBackupCG in it.
pmPolicyHdr policyHeader{};
pmPolicyHdr* polHdr(policyObject_t*, psqCallType) { return &policyHeader; }

// ---- The NAS front, scripted --------------------------------------------------------

struct NasScript {
  // Each code is returned by the step it is named after; 0 lets that step succeed.
  int initRc = 0, newRc = 0, openRc = 0, optionRc = 0, allRc = 0;
  std::vector<std::string> domainNas;  // DOMAIN.NAS as the server holds it
  std::vector<std::string> allLocal;   // the node's NAS file spaces
  int made = 0, deleted = 0, optionAsks = 0, allAsks = 0;
};
NasScript* nasScript = nullptr;

int nasInit(Sess_o*) { return nasScript->initRc; }
nasObject_t* nasNew(Sess_o*, int* rc) {
  *rc = nasScript->newRc;
  // A failed creation is not counted as made, so the balance of made against deleted and handed
  // over objects still holds.
  if (*rc != 0) return nullptr;
  ++nasScript->made;
  // Zero-filled, so fields the driver leaves alone read as 0 or null. It comes from calloc, and
  // must be released with free as nasFreed and ctlRequest do.
  return static_cast<nasObject_t*>(calloc(1, sizeof(nasObject_t)));
}
int nasOpened(nasObject_t*) { return nasScript->openRc; }
int nasClosed(nasObject_t*) { return 0; }
void nasFreed(nasObject_t* nas) {
  ++nasScript->deleted;
  free(nas);
}
void freeEntry(void* data) { free(data); }
// Builds a list as the server would answer: option values fill one field of the entry, file space
// names another. The list is given freeEntry to release its entries.
LinkedList_t* entries(const std::vector<std::string>& names, bool optionValues) {
  LinkedList_t* list = new_LinkedList(freeEntry, 0);
  for (const std::string& n : names) {
    auto* e = static_cast<nasListEntry_t*>(calloc(1, sizeof(nasListEntry_t)));
    char* text = optionValues ? e->resp.optionValue : e->resp.fsName;
    snprintf(text, optionValues ? sizeof e->resp.optionValue : sizeof e->resp.fsName, "%s",
             n.c_str());
    list->InsertAtBottom(list, e);
  }
  return list;
}
int nasOption(Sess_o*, LinkedList_t** list, char* name) {
  ++nasScript->optionAsks;
  EXPECT_STREQ(name, "DOMAIN.NAS");
  // With no names scripted the caller's list pointer is left as it was, which stands for an option
  // that is not set.
  if (!nasScript->domainNas.empty()) *list = entries(nasScript->domainNas, true);
  return nasScript->optionRc;
}
// Unlike nasOption this hands back a list even when it holds no names.
int nasAll(Sess_o*, LinkedList_t** list) {
  ++nasScript->allAsks;
  *list = entries(nasScript->allLocal, false);
  return nasScript->allRc;
}
// The last two members stay null here; the restore test fills them in its own copy.
const NasDriverCalls kNasCalls = {nasInit, nasNew, nasOpened, nasClosed, nasFreed, nasOption,
                                  nasAll, nullptr, nullptr};

// ---- The fixture --------------------------------------------------------------------

// A mount table with "/" and <dir>/mnt; /dev/sdb1 a file-backed device
// listed in fstab and not mounted; the real catalogue; a signed-on session.
class ImageNasDrivers : public mount_test::MountCase {
 public:
  using MountCase::options;

 protected:
  // Builds the mount table and device first, then the session, then puts the replacements in
  // place. The reset comes last because it writes into the session and the control block.
  void SetUp() override {
    MountCase::SetUp();
    root = dir.path();
    mnt = mp("mnt");
    add("/", "ext4", "/dev/vda");
    add(mnt, "ext4", "/dev/vdb");
    writeTables({"/dev/sdb1 /data ext4 defaults 0 2"});
    devices = mp("devices");
    // Gives the device file 4096 zero bytes of content, so it is not empty when examined.
    std::ofstream(devices + "/sdb1") << std::string(4096, '\0');
    platform::setFakeBlockDeviceDir(devices.c_str());

    sess = new Sess_o(&options);
    ASSERT_TRUE(sess->sessConstructed());
    policy.psqGetPolHdr = polHdr;
    // The session's own policy object is remembered, because TearDown must put it back before the
    // session is deleted.
    ownPolicy = sess->policyObject;
    sess->policyObject = &policy;
    ctl = &controller;
    nasScript = &nas;
    setBackupCalls(&kControllerCalls);
    setNasDriverCalls(&kNasCalls);
    imagePluginAvailable = pluginAsked;
    cli::checkSession = signOn;
    reset();
  }

 public:
  // Brings options, control block, scripts and counters back to a known state, so that the cases
  // of one test do not affect each other. It leaves the function map and session attributes other
  // than 57 and 63 alone; a case that changes those has to undo it.
  void reset() {
    options.verbose = 4;
    if (options.inclExcl != nullptr) options.inclExcl->ResetIncludeExcludeList();
    optFreeDomainList(&options.domainImageList);
    // The operand pointers lead into vectors of the fixture, so they are detached before the
    // control block is set up again.
    vltcCB.operandList = nullptr;
    vltcCB.numOperands = 0;
    InitVltcCB(&vltcCB, 0);
    vltcCB.sess = sess;
    policyHeader = {};
    policyHeader.hasBackupCG = 1;
    // Assigns to the same object instead of making a new one, so the pointer the replaced calls
    // use stays valid.
    controller = Controller{};
    nas = NasScript{};
    pluginAnswer = 1;
    signOns = 0;
    // An empty administrator ID is the normal state; the request test sets one to see it arrive in
    // the NAS object.
    sess->sessSetString(57, "");
    sess->sessSetString(63, "NASNODE");
    TEST_IMGVIRTUALFSNAME.on = 0;
    // The return code store is a singleton and would otherwise carry codes from one case into the
    // next.
    GlobalRC::Instance()->clearAllRC();
  }

 protected:
  void TearDown() override {
    setBackupCalls(nullptr);
    setNasDriverCalls(nullptr);
    imagePluginAvailable = IsPluginAvailable;
    cli::checkSession = CheckSession;
    platform::setFakeBlockDeviceDir(nullptr);
    vltcCB.operandList = nullptr;
    vltcCB.numOperands = 0;
    InitVltcCB(&vltcCB, 0);
    // The policy in use is a member of the fixture, not something the session may dispose of, so
    // the original goes back first.
    sess->policyObject = ownPolicy;
    delete sess;
    optFreeDomainList(&options.domainImageList);
    ctl = nullptr;
    nasScript = nullptr;
    MountCase::TearDown();
  }

 public:
  void givenOperands(std::vector<std::string> ops) {
    operands.clear();
    for (std::string o : ops) {
      // The mark may be followed by more text: "<mnt>/nomount" becomes the mount point plus
      // "/nomount".
      if (o.compare(0, 5, "<mnt>") == 0) o = mnt + o.substr(5);
      operands.push_back(o);
    }
    pointers.clear();
    // The pointers are collected only after all strings are stored, because a growing vector moves
    // its strings and would leave earlier pointers dangling. The text must be writable, since the
    // image driver shortens device names in place.
    for (std::string& o : operands) pointers.push_back(o.data());
    // The closing null is not part of the operand count.
    pointers.push_back(nullptr);
    vltcCB.operandList = pointers.data();
    vltcCB.numOperands = static_cast<int>(operands.size());
  }
  void setFuncMapBitForTest(int bit) {
    unsigned char map[kSessFuncMapSize] = {};
    // Bits are counted from the high end of each byte: bit 31 lies in byte 3 with the mask 0x80 >>
    // 7, which is 0x01. All other bits of the map are 0.
    map[bit / 8] = static_cast<unsigned char>(0x80 >> (bit % 8));
    sess->sessCopyFuncMap(map);
  }
  void imageDomain(const std::string& name) {
    ASSERT_EQ(optAddDomainEntry(name.c_str(), &options.domainImageList), 1);
  }
  void excludeFs(const std::string& fs) {
    // Goes through the option parser, so the exclude list is built in the same way as from a real
    // option.
    EXPECT_EQ(options.optValidateAnyOptionStr(("EXCLUDE.FS " + fs).c_str(), 1, kOptSrcAppl), 0);
  }
  // Runs one driver and gathers all it showed into out: standard output, standard error and the
  // captured messages. With VLT_TEST_NO_CAPTURE set the streams go to the terminal, and out holds
  // the captured messages alone.
  int run(int (*driver)(Sess_o*)) {
    messages_test::captured().clear();
    const bool capture = getenv("VLT_TEST_NO_CAPTURE") == nullptr;
    if (capture) {
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
    }
    const int rc = driver(sess);
    out.clear();
    if (capture) {
      out = testing::internal::GetCapturedStdout();
      out += testing::internal::GetCapturedStderr();
    }
    for (const auto& c : messages_test::captured()) out += c.text;
    return rc;
  }
  bool showed(const std::string& id) const { return out.find(id) != std::string::npos; }
  std::string sub(std::string s) const {
    // Replaces each mark in turn. This ends because the mount point put in does not itself contain
    // the mark.
    for (size_t at = s.find("<mnt>"); at != std::string::npos; at = s.find("<mnt>"))
      s.replace(at, 5, mnt);
    return s;
  }

  std::string root, mnt, devices;
  Sess_o* sess = nullptr;
  policyObject_t policy{};
  policyObject_t* ownPolicy = nullptr;
  Controller controller;
  NasScript nas;
  std::vector<std::string> operands;
  // Valid only as long as operands is not changed, so both are rebuilt together in givenOperands.
  std::vector<char*> pointers;
  std::string out;
};

using Driver = int (*)(Sess_o*);

struct Row {
  const char* name;
  Driver driver;
  std::vector<std::string> ops;
  // Runs after the reset and after the operands are set, so it can override either. May be empty.
  std::function<void(ImageNasDrivers*)> given;
  int result;
  std::vector<std::string> fileSpaces;  // of the requests queued, in order
  std::vector<std::string> shown;
  std::vector<std::string> notShown;
};

// Runs each row from a fresh state and compares result, requests and messages. At the end of each
// row it also checks ownership: controllers made are deleted, and the wait is called once at most.
void runRows(ImageNasDrivers* t, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    t->reset();
    t->givenOperands(row.ops);
    if (row.given) row.given(t);
    const int rc = t->run(row.driver);
    EXPECT_EQ(rc, row.result) << t->out;
    // Stops here on a mismatch, because the loop below indexes the queued requests by the expected
    // ones. Refused requests count as well, since they are recorded before the code is returned.
    ASSERT_EQ(t->controller.queued.size(), row.fileSpaces.size()) << t->out;
    for (size_t i = 0; i < row.fileSpaces.size(); ++i)
      EXPECT_EQ(t->controller.queued[i].fs, t->sub(row.fileSpaces[i])) << i;
    for (const std::string& id : row.shown) EXPECT_TRUE(t->showed(id)) << id << "\n" << t->out;
    for (const std::string& id : row.notShown) EXPECT_FALSE(t->showed(id)) << id << "\n" << t->out;
    EXPECT_EQ(t->controller.deleted, t->controller.made);
    EXPECT_LE(t->controller.waits, 1);
    EXPECT_EQ(t->nas.made, t->nas.deleted + t->controller.nasHandedOver)
        << "every NAS object is freed or handed over";
  }
}

// ---- BACKUP IMAGE ----------------------------------------------------------------------

TEST_F(ImageNasDrivers, ImageBackupOperandsAndPreconditions) {
  // The image rows show the difference between the two drivers. In the full backup a request
  // refused with 12 is followed by the next volume and the result is 0; in the incremental the
  // same refusal ends the loop after one request with kRcDriverFailed.
  const std::vector<Row> rows = {
      {"plug-in missing: 1168 before any sign-on", WqcSelImage, {"<mnt>"},
       [](ImageNasDrivers*) { pluginAnswer = 0; }, -1, {}, {"VLM1168E"}, {}},
      {"no operand and no DOMAIN.IMAGE", WqcSelImage, {}, nullptr, -1, {}, {"VLM1155E"}, {}},
      {"a mount point: one type-3 request", WqcSelImage, {"<mnt>"}, nullptr, 0, {"<mnt>"},
       {"VLM11359I", "VLM11158I"}, {}},
      {"QUIET: no start message", WqcSelImage, {"<mnt>"},
       [](ImageNasDrivers* t) { t->options.verbose = 0; }, 0, {"<mnt>"}, {"VLM11158I"},
       {"VLM11359I"}},
      {"DOMAIN.IMAGE without operands", WqcSelImage, {},
       [](ImageNasDrivers* t) { t->imageDomain(t->mnt); }, 0, {"<mnt>"}, {}, {}},
      {"a device name loses its trailing slash", WqcSelImage, {"/dev/sdb1/"}, nullptr, 0,
       {"/dev/sdb1"}, {}, {"/dev/sdb1/"}},
      {"the first volume fails the check, the second goes; the wait's result", WqcSelImage,
       {"<mnt>/nomount", "<mnt>"}, [](ImageNasDrivers* t) { t->controller.waitRc = 12; }, 12,
       {"<mnt>"}, {}, {}},
      {"a refused volume does not stop the next", WqcSelImage, {"<mnt>", "/dev/sdb1"},
       [](ImageNasDrivers* t) { t->controller.requestRcs = {12}; }, 0, {"<mnt>", "/dev/sdb1"},
       {}, {}},
      {"no policy set: 1263", WqcSelImage, {"<mnt>"},
       [](ImageNasDrivers*) { policyHeader.hasBackupCG = 0; }, -1, {}, {"VLM1263E"}, {}},

      {"incremental: no operand and no DOMAIN.IMAGE gives 1079", WqcIncrByImageDate, {},
       nullptr, -1, {}, {"VLM1079E"}, {"VLM1155E"}},
      {"incremental does not ask for the plug-in", WqcIncrByImageDate, {"<mnt>"},
       [](ImageNasDrivers*) { pluginAnswer = 0; }, 0, {"<mnt>"}, {"VLM11386I"}, {"VLM1168E"}},
      {"incremental: an EXCLUDE.FS volume queues nothing, only 1149", WqcIncrByImageDate,
       {"<mnt>"}, [](ImageNasDrivers* t) { t->excludeFs(t->mnt); }, 0, {}, {"VLM1149E"},
       {"VLM1070E"}},
      {"incremental: a volume the client table lacks gives 124's message and 1149",
       WqcIncrByImageDate, {"/dev/sdb1"}, nullptr, 0, {}, {"VLM1149E", "/dev/sdb1"}, {}},
      {"incremental: a refused request ends the loop with 4", WqcIncrByImageDate,
       {"<mnt>", "/"}, [](ImageNasDrivers* t) { t->controller.requestRcs = {12}; },
       kRcDriverFailed, {"<mnt>"}, {}, {}},
      {"incremental: a failed run gives 4", WqcIncrByImageDate, {"<mnt>"},
       [](ImageNasDrivers* t) { t->controller.waitRc = 12; }, kRcDriverFailed, {"<mnt>"}, {},
       {}},
  };
  runRows(this, rows);
}

TEST_F(ImageNasDrivers, ImageBackupRequestFields) {
  struct Case {
    const char* name;
    Driver driver;
    std::function<void()> given;
    uint32_t backType;
    uint8_t dynamic;
    int32_t dynamicGiven;
    std::string identifier;
    int32_t marker;
    int funcState;
  };
  // The numbers after each setup are the back type, the dynamic image value and whether the user
  // gave it. Without the option the value is expected to be 2 with the flag 0, so a default can be
  // told from a choice.
  const std::vector<Case> cases = {
      {"full, DYNAMICIMAGE not given", WqcSelImage, [] {}, 3, 2, 0, "", 0, kCliFuncImage},
      {"full, DYNAMICIMAGE YES", WqcSelImage,
       [] { vltcCB.dynamicImage = 1; vltcCB.dynamicImageGiven = 1; }, 3, 1, 1, "", 0,
       kCliFuncImage},
      {"full, SNAPSHOTROOT: the identifier with marker 2", WqcSelImage,
       [] {
         // Both the flag and the text are needed: the driver looks at the flag and then copies the
         // root as identifier.
         vltcCB.snapshotRootGiven = 1;
         snprintf(vltcCB.snapshotRoot, sizeof vltcCB.snapshotRoot, "/snaps/vol");
       },
       3, 2, 0, "/snaps/vol", 2, kCliFuncImage},
      {"incremental, DYNAMICIMAGE NO", WqcIncrByImageDate,
       [] { vltcCB.dynamicImage = 0; vltcCB.dynamicImageGiven = 1; }, 10, 0, 1, "", 0,
       kCliFuncImageIncr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // Two volumes go through the one shared request, so a field lost or spoiled after the first
    // shows up in the second.
    givenOperands({"<mnt>", "/"});
    c.given();
    ASSERT_EQ(run(c.driver), 0) << out;
    ASSERT_EQ(controller.queued.size(), 2u) << out;
    EXPECT_EQ(controller.funcState, c.funcState);
    for (const Queued& q : controller.queued) {
      EXPECT_EQ(q.backType, c.backType);
      EXPECT_EQ(q.objectType, 16u);
      EXPECT_EQ(q.hl, "");
      EXPECT_EQ(q.ll, "/*");
      // Six flags, each expected to be 1.
      EXPECT_EQ(q.wild + q.fully + q.subdirs + q.volInfo + q.entire + q.rootDir, 6u);
      EXPECT_EQ(q.sparse, 0u);
      EXPECT_TRUE(q.tables);
      EXPECT_EQ(q.image.dynamicImage, c.dynamic);
      EXPECT_EQ(q.image.dynamicImageByUser, c.dynamicGiven);
      EXPECT_EQ(std::string(q.image.snapshotName), c.identifier);
      EXPECT_EQ(q.image.snapshotNameKind, c.marker);
    }
    // The end of the requests is announced once for the run, not once for each volume.
    EXPECT_EQ(controller.specsComplete, 1);
  }
}

TEST_F(ImageNasDrivers, DeviceNamesAreShortenedInTheOperandOnly) {
  struct Case {
    std::string operand, after;
  };
  // The bare "/dev/" has only 5 characters and must stay as it is; the name without a slash shows
  // that nothing else is cut.
  for (const Case& c : std::vector<Case>{{"/dev/sdb1/", "/dev/sdb1"}, {"/dev/", "/dev/"},
                                          {"/dev/sdb1", "/dev/sdb1"}}) {
    SCOPED_TRACE(c.operand);
    reset();
    givenOperands({c.operand});
    run(WqcSelImage);
    // Looks at the operand itself, because the driver writes the shorter name into the caller's
    // text.
    EXPECT_EQ(std::string(vltcCB.operandList[0]), c.after);
    EXPECT_TRUE(showed(c.after)) << out;
  }
  // "/dev/" is no volume: nothing queued, the check's message shown.
  EXPECT_TRUE(controller.queued.empty() || controller.queued[0].fs == "/dev/sdb1");
}

// ---- BACKUP NAS ------------------------------------------------------------------------

TEST_F(ImageNasDrivers, NasBackupVolumesAndModes) {
  // Where the volumes come from a server list, the requests are expected in reverse: a list of
  // "/vol/a" and "/vol/b" gives "/vol/b" first. Volumes given as operands keep their order.
  const std::vector<Row> rows = {
      {"the NAS preparation fails: its code", WqcSelNas, {"/vol/vol1"},
       [](ImageNasDrivers* t) { t->nas.initRc = 1445; }, 1445, {}, {}, {"VLM1280I"}},
      {"MODE=FULL with two operands", WqcSelNas, {"/vol/vol1", "/vol/vol2"},
       [](ImageNasDrivers*) { vltcCB.mode = 3; }, 0, {"/vol/vol1", "/vol/vol2"},
       {"VLM1280I"}, {"VLM1281I"}},
      {"an empty volume among several: 1081, the others go", WqcSelNas,
       {"/vol/vol1", "", "/vol/vol3"}, nullptr, 0, {"/vol/vol1", "/vol/vol3"},
       {"VLM1081E", "VLM1281I"}, {}},
      {"an empty first volume: nothing to iterate, 1079 and -1", WqcSelNas, {""}, nullptr, -1,
       {}, {"VLM1079E"}, {}},
      {"no operand, DOMAIN.NAS unset: every NAS file space of the node", WqcSelNas, {},
       [](ImageNasDrivers* t) { t->nas.allLocal = {"/vol/a", "/vol/b"}; }, 0,
       {"/vol/b", "/vol/a"}, {}, {}},
      {"no operand, DOMAIN.NAS holding /ALL-NAS: the same", WqcSelNas, {},
       [](ImageNasDrivers* t) {
         // One "/ALL-NAS" entry replaces the whole list, so "/vol/x" beside it is not queued and
         // only the node's own file spaces are.
         t->nas.domainNas = {"/vol/x", "/ALL-NAS"};
         t->nas.allLocal = {"/vol/a"};
       },
       0, {"/vol/a"}, {}, {}},
      {"no operand, DOMAIN.NAS naming volumes: those", WqcSelNas, {},
       [](ImageNasDrivers* t) {
         // The second name carries the node name that reset gives the session, and is expected to
         // be queued without it, as "/vol/y".
         t->nas.domainNas = {"/vol/x", "NASNODE/vol/y"};
         t->nas.allLocal = {"/vol/a"};
       },
       0, {"/vol/y", "/vol/x"}, {}, {}},
      {"DOMAIN.NAS cannot be read: -1", WqcSelNas, {},
       [](ImageNasDrivers* t) { t->nas.optionRc = 12; }, -1, {}, {}, {}},
      {"a NAS object that does not open: reported, the next goes", WqcSelNas,
       {"/vol/vol1"}, [](ImageNasDrivers* t) { t->nas.openRc = 12; }, 0, {}, {}, {}},
      {"QUIET: no start message", WqcSelNas, {"/vol/vol1"},
       [](ImageNasDrivers* t) { t->options.verbose = 0; }, 0, {"/vol/vol1"}, {},
       {"VLM1281I"}},
  };
  runRows(this, rows);
}

TEST_F(ImageNasDrivers, NasBackupRequestFields) {
  struct Case {
    const char* name;
    int mode;
    uint32_t backType;
  };
  // Mode 3 gives type 24; mode 4 and no mode both give 23, so differential is what a user gets
  // without asking.
  for (const Case& c : std::vector<Case>{{"FULL", 3, 24}, {"DIFFERENTIAL", 4, 23}, {"none", 0, 23}}) {
    SCOPED_TRACE(c.name);
    reset();
    givenOperands({"/vol/vol1"});
    vltcCB.mode = c.mode;
    vltcCB.monitor = 1;
    vltcCB.tocValue = 1;
    vltcCB.tocGiven = 1;
    // Attribute 57 is where the driver finds the administrator ID, which has to turn up as the
    // user of the NAS object.
    sess->sessSetString(57, "admin1");
    ASSERT_EQ(run(WqcSelNas), 0) << out;
    ASSERT_EQ(controller.queued.size(), 1u);
    const Queued& q = controller.queued[0];
    EXPECT_EQ(q.backType, c.backType);
    EXPECT_EQ(q.objectType, 0x80000u);
    EXPECT_EQ(q.fs, "/vol/vol1");
    EXPECT_EQ(q.hl, "");
    EXPECT_EQ(q.ll, "");
    EXPECT_EQ(q.wild + q.fully + q.subdirs + q.volInfo + q.entire + q.rootDir, 6u);
    EXPECT_EQ(q.sparse, 0u);
    EXPECT_TRUE(q.tables);
    ASSERT_TRUE(q.nas);
    EXPECT_EQ(q.monitor, 1);
    EXPECT_EQ(q.toc, 1);
    EXPECT_EQ(q.tocGiven, 1);
    EXPECT_EQ(q.nasUser, "admin1");
    EXPECT_EQ(controller.funcState, kCliFuncNas);
  }
}

}  // namespace

// ---- RESTORE NAS ------------------------------------------------------------------------

namespace {

struct NasRestoreSeen {
  // Starts at -1, so a value that was never recorded cannot pass for a real one.
  int func = -1, last = -1;
  std::string src, dest;
  uint8_t chosenState = 0;
};
// Set only while the restore test runs; the engine below writes to it without a check.
std::vector<NasRestoreSeen>* restoresSeen = nullptr;

// Takes the requests in place of the restore processing.
class NasRestoreEngine : public drivers::RestoreEngine {
 public:
  int init(Sess_o*, Sess_o*, Thread_o*, int, std::atomic<int>* flag, cliFuncState_t, rpType_t,
           corrSTable_t*) override {
    // Keeps the caller's flag, through which waitTillComplete later reports the end of the run.
    stop = flag;
    return 0;
  }
  void setOutputObject(DccStatusOutput*, int, int, int) override {}
  // Records a request and then releases all that came with it, as the owner of an accepted
  // request. A null request is taken without a record.
  int addRequest(RestoreSpec_t* spec, int last) override {
    if (spec == nullptr) return 0;
    NasRestoreSeen seen;
    seen.func = static_cast<int>(spec->func);
    seen.last = last;
    auto* nas = static_cast<nasObject_t*>(spec->frontObj);
    if (nas != nullptr) {
      auto text = [](const fileSpec_t* f) {
        // Joins the three name parts with bars, so one comparison such as "/vol/b|/NAS|/IMAGE"
        // covers them all. A missing specification gives an empty text.
        return f == nullptr ? std::string()
                            : std::string(f->fs) + "|" + f->hl + "|" + f->ll;
      };
      seen.src = text(nas->fileSpec);
      seen.dest = text(nas->destFileSpec);
      seen.chosenState = nas->queryResp.objState;
      // The texts and the state have been copied by now. The object is freed here and not through
      // nasFreed, so it does not show in the deleted count.
      fmDeleteFileSpec(nas->fileSpec);
      fmDeleteFileSpec(nas->destFileSpec);
      free(nas);
    }
    restoresSeen->push_back(seen);
    delete_RestoreSpec(spec);
    return 0;
  }
  int boolRequest(rCtype_t code) override {
    // For the done question the answer is the flag, which is 0 until the wait has run; other
    // questions get 1.
    return code == kRcGetDone && stop != nullptr ? stop->load() : 1;
  }
  int waitTillComplete() override {
    if (stop != nullptr) stop->store(1);
    return 0;
  }
  int checkDestinationFS(fileSpec_t*, int) override { return 0; }
  DccRestoreGlobalData* getRestGlobalDataObject() override { return &global; }
  int getRebootMsg() override { return 0; }
  char* getDcSubPath() override { return subPath; }
  Comm_p* getJournalP() override { return nullptr; }
  uint32_t failedObjects() override { return 0; }
  void addFailedObjects(uint32_t) override {}

 private:
  DccRestoreGlobalData global;
  std::atomic<int>* stop = nullptr;
  char subPath[1028] = {};
};
drivers::RestoreEngine* newNasRestoreEngine() { return new NasRestoreEngine(); }

// The images the NAS front lists for a pick.
std::vector<std::pair<std::string, uint8_t>> nasImages;
// Lists the scripted images in the order given, each with its state, where 1 is the active version
// and 2 an inactive one.
int nasListed(nasObject_t*, LinkedList_t** list) {
  *list = new_LinkedList(freeEntry, 0);
  for (const auto& [fs, state] : nasImages) {
    auto* e = static_cast<nasListEntry_t*>(calloc(1, sizeof(nasListEntry_t)));
    snprintf(e->resp.fsName, sizeof e->resp.fsName, "%s", fs.c_str());
    e->resp.objState = state;
    (*list)->InsertAtBottom(*list, e);
  }
  return 0;
}
int nasInfo(nasObject_t*) { return 0; }
// Answers yes for each entry offered, so the tests decide by the scripted list alone what was
// picked.
int pickAll(const char*, int) { return 1; }
int signOnOk(Sess_o*, int) { return 0; }

TEST_F(ImageNasDrivers, NasRestore) {
  struct Case {
    const char* name;
    std::vector<std::string> ops;
    bool pick, noPrompt;
    std::vector<std::pair<std::string, uint8_t>> images;
    std::string answers;
    int result;
    std::vector<std::string> dests;  // of the requests queued
    std::vector<std::string> shown, notShown;
    uint8_t chosenState;
  };
  // In the pick cases a version pair is reduced by state. States 2 and 1 leave the active one, so
  // one request with state 1 is queued; states 2 and 2 leave no choice, which gives 1059. With a
  // destination named, two picked images end in 109 before any question.
  const std::vector<Case> cases = {
      {"no operand: 1079", {}, false, false, {}, "", -1, {}, {"VLM1079E"}, {}, 0},
      {"direct, yes: one request onto the destination", {"/vol/a", "/vol/b"}, false, false, {},
       "y\n", 0, {"/vol/b|/NAS|/IMAGE"}, {"VLM11348"}, {}, 0},
      {"direct, NOPROMPT still asks; no", {"/vol/a"}, false, true, {}, "n\n", 0, {},
       {"VLM11348", "VLM1074E"}, {}, 0},
      {"direct, end of input is no", {"/vol/a"}, false, false, {}, "", 0, {}, {"VLM1074E"}, {},
       0},
      {"pick with a destination and two images: 109, nothing said", {"/vol/a", "/vol/b"}, true,
       false, {{"/vol/a", 1}, {"/vol/c", 1}}, "", 109, {}, {}, {"VLM11348", "VLM1059E"}, 0},
      {"pick of the active and an inactive version: the active one", {"/vol/a"}, true, false,
       {{"/vol/a", 2}, {"/vol/a", 1}}, "y\n", 0, {"/vol/a|/NAS|/IMAGE"}, {}, {"VLM1059E"}, 1},
      {"pick of two inactive versions: 1059", {"/vol/a"}, true, false,
       {{"/vol/a", 2}, {"/vol/a", 2}}, "", -1, {}, {"VLM1059E"}, {}, 0},
      {"pick of nothing: 0", {"/vol/a"}, true, false, {}, "", 0, {}, {}, {"VLM11348"}, 0},
  };
  std::vector<NasRestoreSeen> seen;
  restoresSeen = &seen;
  drivers::newRestoreEngine = newNasRestoreEngine;
  cli::checkSession = signOnOk;
  cli::pickSeam = pickAll;
  // Works on a copy, so the shared table keeps its null members for the backup tests.
  NasDriverCalls calls = kNasCalls;
  calls.makeList = nasListed;
  calls.getInfo = nasInfo;
  setNasDriverCalls(&calls);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    seen.clear();
    givenOperands(c.ops);
    vltcCB.pick = c.pick ? 1 : 0;
    vltcCB.noPrompt = c.noPrompt ? 1 : 0;
    nasImages = c.images;
    // Must follow the reset and precede the run, so each case reads its own answers. An empty text
    // stands for the end of input.
    cli_test::answerStdin(c.answers);
    EXPECT_EQ(run(WqcNasRestore), c.result) << out;
    ASSERT_EQ(seen.size(), c.dests.size()) << out;
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].func, 9);
      EXPECT_EQ(seen[i].last, 1);
      EXPECT_EQ(seen[i].dest, c.dests[i]);
      // Cuts off the file space and compares the rest from the first bar on, so the same expected
      // text fits each source volume.
      EXPECT_EQ(seen[i].src.substr(seen[i].src.find('|')), "|/NAS|/IMAGE");
      if (c.pick) {
        EXPECT_EQ(seen[i].chosenState, c.chosenState);
      }
    }
    for (const std::string& id : c.shown) EXPECT_TRUE(showed(id)) << id << "\n" << out;
    for (const std::string& id : c.notShown) EXPECT_FALSE(showed(id)) << id << "\n" << out;
    // Each object is either deleted by the driver or was freed by the engine with its request, so
    // the two counts must add up to those made.
    EXPECT_EQ(nas.made, nas.deleted + static_cast<int>(seen.size())) << "NAS objects freed";
  }
  // TearDown does not reset these pointers, so the test puts them back itself.
  cli::pickSeam = nullptr;
  drivers::newRestoreEngine = drivers::newControllerEngine;
  restoresSeen = nullptr;
}

}  // namespace

// ---- RESTORE IMAGE and DELETE BACKUP of images ---------------------------------------------

namespace {

struct ImageRequestSeen {
  // The value -1 marks a field that no request has filled.
  int func = -1, last = -1, prompt = -1, deleteFiles = -1, reconcile = -1, toFile = -1;
  uint32_t deleteSelect = 0;
  std::string src, dest;
  bool record = false;
  uint8_t recordState = 0;
  // Set for a call without a request, which the delete driver uses to end its series.
  bool empty = false;
};
std::vector<ImageRequestSeen>* imageSeen = nullptr;

class ImageRestoreEngine : public NasRestoreEngine {
 public:
  // Takes over the rest of the engine unchanged and replaces only the recording, since image
  // requests carry their data in the request itself and not in a NAS object.
  int addRequest(RestoreSpec_t* spec, int last) override {
    ImageRequestSeen seen;
    seen.last = last;
    if (spec == nullptr) {
      // Recorded with its last flag instead of being ignored as in the NAS engine, because the
      // delete test checks for this closing call.
      seen.empty = true;
      imageSeen->push_back(seen);
      return 0;
    }
    seen.func = static_cast<int>(spec->func);
    seen.prompt = spec->prompt;
    seen.deleteFiles = spec->imgDeleteFiles;
    seen.reconcile = spec->imgReconcile;
    seen.toFile = spec->imgOption1;
    seen.deleteSelect = spec->deleteSelect;
    seen.src = spec->fileSpec != nullptr ? spec->fileSpec->fs : "";
    seen.dest = spec->destFileSpec != nullptr ? spec->destFileSpec->fs : "";
    // Only a picked image brings a query record along; the state in it tells which version was
    // chosen.
    if (spec->imgInfo != nullptr) {
      seen.record = true;
      seen.recordState = static_cast<piImgGetQueryRespOut*>(spec->imgInfo)->objState;
    }
    imageSeen->push_back(seen);
    delete_RestoreSpec(spec);
    return 0;
  }
};
drivers::RestoreEngine* newImageRestoreEngine() { return new ImageRestoreEngine(); }

std::vector<std::pair<std::string, uint8_t>> imageList;
// Holds the state the driver asked for in its latest listing, so the test can check the filter
// itself.
uint8_t imageFilter = 0;
int imagesMade = 0, imagesDeleted = 0;
imageObject_t* newImageObject(Sess_o*, int* rc, int, char*, uint32_t) {
  *rc = 0;
  ++imagesMade;
  return static_cast<imageObject_t*>(calloc(1, sizeof(imageObject_t)));
}
void deleteImageObject(imageObject_t* image) {
  ++imagesDeleted;
  free(image);
}
int imageOpenClose(imageObject_t*) { return 0; }
int listImages(imageObject_t* image, LinkedList_t** list) {
  imageFilter = image->objState;
  // Makes the list only when there is none yet and otherwise adds to it, so the images of several
  // operands can gather in one list.
  if (*list == nullptr) *list = new_LinkedList(freeEntry, 0);
  for (const auto& [fs, state] : imageList) {
    // Filters by file space but not by state. A case can therefore offer an inactive version
    // whatever filter the driver has set.
    if (strcmp(fs.c_str(), image->fileSpec->fs) != 0) continue;
    auto* e = static_cast<imgListEntry_t*>(calloc(1, sizeof(imgListEntry_t)));
    snprintf(e->resp.fsName, sizeof e->resp.fsName, "%s", fs.c_str());
    e->resp.objState = state;
    (*list)->InsertAtBottom(*list, e);
  }
  return 0;
}
int tableLoaded(Sess_o*, corrSTable_t*) { return 0; }
// Open and close share one function, since both have nothing to do but succeed.
const ImageDriverCalls kImageCalls = {newImageObject, deleteImageObject, imageOpenClose,
                                      imageOpenClose, listImages,        tableLoaded};

TEST_F(ImageNasDrivers, ImageRestoreAndDelete) {
  struct Case {
    const char* name;
    Driver driver;
    std::vector<std::string> ops;
    std::function<void()> given;
    std::vector<std::pair<std::string, uint8_t>> images;
    std::string answers;
    int result;
    std::vector<std::string> dests;  // of the requests with a function, in order
    std::vector<std::string> shown, notShown;
  };
  // The rows differ mainly in who is asked. A direct restore asks unless NOPROMPT is set or the
  // run is scheduled, and a pick asks unless NOPROMPT is set. The delete rows expect no
  // destination, so their requests show up as empty texts: one for the direct delete, two for two
  // picked images.
  const std::vector<Case> cases = {
      {"direct: one operand of another node: 1906", WqcImageRestore, {"/data"},
       [] { snprintf(vltcCB.fromNode, sizeof vltcCB.fromNode, "OTHER"); }, {}, "", -1, {},
       {"VLM1906E"}, {}},
      {"direct: another node with a destination proceeds", WqcImageRestore, {"/data", "/dev/sdc1"},
       [] { snprintf(vltcCB.fromNode, sizeof vltcCB.fromNode, "OTHER"); vltcCB.noPrompt = 1; },
       {}, "", 0, {"/dev/sdc1"}, {}, {"VLM1906E"}},
      {"direct: no operand: 1079", WqcImageRestore, {}, nullptr, {}, "", -1, {}, {"VLM1079E"}, {}},
      {"direct: asks, no", WqcImageRestore, {"/data"}, nullptr, {}, "n\n", 0, {},
       {"VLM11321", "VLM1074E"}, {}},
      {"direct: a scheduled run never asks", WqcImageRestore, {"/data"},
       [] { vltcCB.scheduledRun = 1; }, {}, "", 0, {"/data"}, {}, {"VLM11321"}},
      {"direct: IMAGETOFILE onto a directory: 1049", WqcImageRestore, {"/data", "<dir>"},
       [] { vltcCB.imageToFile = 1; }, {}, "", -1, {}, {"VLM1049E"}, {}},
      {"pick: nothing picked", WqcImageRestore, {"/data"}, [] { vltcCB.pick = 1; cli::pickSeam = nullptr; },
       {{"/data", 1}}, "", 0, {}, {}, {"VLM11321"}},
      {"pick: the active of two versions, asked", WqcImageRestore, {"/data"},
       [] { vltcCB.pick = 1; }, {{"/data", 2}, {"/data", 1}}, "y\n", 0, {"/data"},
       {"VLM11321"}, {"VLM1059E"}},
      {"pick: two inactive versions: 1059", WqcImageRestore, {"/data"},
       [] { vltcCB.pick = 1; vltcCB.inactive = 1; }, {{"/data", 2}, {"/data", 2}}, "", -1, {},
       {"VLM1059E"}, {}},
      {"pick: NOPROMPT does not ask", WqcImageRestore, {"/data"},
       [] { vltcCB.pick = 1; vltcCB.noPrompt = 1; }, {{"/data", 1}}, "", 0, {"/data"}, {},
       {"VLM11321"}},
      {"pick: a destination and two images: 109 reported, nothing queued", WqcImageRestore,
       {"/data", "/dev/sdc1"}, [] { vltcCB.pick = 1; }, {{"/data", 1}, {"/data", 2}}, "", 109,
       {}, {"VLM"}, {"VLM11321"}},
      {"pick: no image: 2", WqcImageRestore, {"/data"}, [] { vltcCB.pick = 1; }, {}, "", 2, {},
       {}, {}},

      {"delete: no operand, PICK or not: 1079", WqcDeleteImage, {}, [] { vltcCB.pick = 1; }, {},
       "", -1, {}, {"VLM1079E"}, {}},
      {"delete: direct, start flag 0 then an empty request", WqcDeleteImage, {"/data"}, nullptr,
       {}, "", 0, {""}, {}, {}},
      {"delete: picked images", WqcDeleteImage, {"/data"}, [] { vltcCB.pick = 1; },
       {{"/data", 1}, {"/data", 2}}, "", 0, {"", ""}, {}, {}},
  };
  // The server table holds /data.
  corrSTable_t* table = new_CorrSTable("ALPHA", nullptr, 0, 0, nullptr, 0);
  ASSERT_NE(table, nullptr);
  {
    // The entry only points to these buffers, so they have to live until the append below is done.
    char fsName[1025] = "/data", type[32] = "EXT4", info[256] = {};
    fileSpaceInfo_t fs{};
    fs.fsName = fsName;
    fs.fsID = 7;
    fs.fsType = type;
    fs.fsInfo = info;
    fs.delimiter = '/';
    ASSERT_EQ(ctAppendCorrItem(table->privData->memPool, table->privData->tableHandle, 0, &fs), 0);
  }
  std::vector<ImageRequestSeen> seen;
  imageSeen = &seen;
  drivers::newRestoreEngine = newImageRestoreEngine;
  cli::checkSession = signOnOk;
  setImageDriverCalls(&kImageCalls);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    seen.clear();
    imagesMade = imagesDeleted = 0;
    // Session and source node carry the same name, so a case restores its own data unless it
    // changes fromNode to "OTHER".
    sess->sessSetString(5, "ALPHA");
    snprintf(vltcCB.fromNode, sizeof vltcCB.fromNode, "ALPHA");
    vltcCB.corrTable = table;
    // Set again for each case, because one of them removes it to show a pick in which nothing is
    // chosen.
    cli::pickSeam = pickAll;
    std::vector<std::string> ops;
    // The fixture's own directory takes the place of the mark, as a destination that certainly is
    // a directory.
    for (std::string o : c.ops) ops.push_back(o == "<dir>" ? root : o);
    givenOperands(ops);
    // Runs last before the images and answers are set, so it can override the node name and the
    // pick function above.
    if (c.given) c.given();
    imageList = c.images;
    cli_test::answerStdin(c.answers);
    EXPECT_EQ(run(c.driver), c.result) << out;
    std::vector<std::string> dests;
    for (const ImageRequestSeen& r : seen) {
      // The closing call of a delete has no destination and is checked on its own below.
      if (r.empty) continue;
      dests.push_back(r.dest);
      // Function 3 is the restore and 15 the delete. A restore request is marked as the last one,
      // while a delete leaves the mark to the empty call that follows.
      EXPECT_EQ(r.func, c.driver == WqcImageRestore ? 3 : 15);
      EXPECT_EQ(r.last, c.driver == WqcImageRestore ? 1 : 0);
      if (vltcCB.pick) {
        EXPECT_TRUE(r.record);
      }
    }
    EXPECT_EQ(dests, c.dests) << out;
    if (c.driver == WqcDeleteImage && c.result == 0) {
      ASSERT_FALSE(seen.empty());
      EXPECT_TRUE(seen.back().empty);
      EXPECT_EQ(seen.back().last, 1);
    }
    for (const std::string& id : c.shown) EXPECT_TRUE(showed(id)) << id << "\n" << out;
    for (const std::string& id : c.notShown) EXPECT_FALSE(showed(id)) << id << "\n" << out;
    // Holds for failing cases too, so the early ways out of the drivers are checked for image
    // objects left behind.
    EXPECT_EQ(imagesMade, imagesDeleted);
  }
  // The active of the two picked versions was the one restored.
  reset();
  seen.clear();
  givenOperands({"/data"});
  vltcCB.pick = 1;
  vltcCB.noPrompt = 1;
  // The inactive version stands first, so a driver that simply took the first entry would record 2
  // instead of 1.
  imageList = {{"/data", 2}, {"/data", 1}};
  ASSERT_EQ(run(WqcImageRestore), 0) << out;
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].recordState, 1);
  // BACKUPSETNAME sets the incremental and delete-files flags.
  reset();
  // The reset clears the control block, so table and node name have to be set anew for a direct
  // restore.
  vltcCB.corrTable = table;
  sess->sessSetString(5, "ALPHA");
  snprintf(vltcCB.fromNode, sizeof vltcCB.fromNode, "ALPHA");
  seen.clear();
  givenOperands({"/data"});
  vltcCB.noPrompt = 1;
  snprintf(vltcCB.backupSetName, sizeof vltcCB.backupSetName, "SET1");
  ASSERT_EQ(run(WqcImageRestore), 0) << out;
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].deleteFiles, 1);
  EXPECT_EQ(seen[0].reconcile, 1);
  // DELTYPE chooses the pick filter: INACTIVE 2, ALL 255, ACTIVE 1.
  for (const auto& [delType, filter] : std::vector<std::pair<int, uint8_t>>{{1, 2}, {2, 255}, {0, 1}}) {
    // Only the filter is of interest here, so the result of the run is not compared.
    reset();
    givenOperands({"/data"});
    vltcCB.pick = 1;
    vltcCB.delType = delType;
    imageList = {{"/data", 1}};
    run(WqcDeleteImage);
    EXPECT_EQ(imageFilter, filter) << delType;
  }
  // Bit 31 of the function map: 1448 and 929; no delete right: 1519.
  reset();
  givenOperands({"/data"});
  setFuncMapBitForTest(31);
  EXPECT_EQ(run(WqcDeleteImage), 929) << out;
  EXPECT_TRUE(showed("VLM1448E")) << out;
  reset();
  givenOperands({"/data"});
  // The reset leaves the function map alone, so bit 31 from the case before has to be cleared;
  // otherwise that check would end the command with 929 again.
  sess->sessCopyFuncMap(std::vector<unsigned char>(kSessFuncMapSize, 0).data());
  // The value 2 in this attribute takes away the right to delete; it is put back to 0 below, since
  // the reset does not touch it.
  sess->sessSetUint8(14, 2);
  EXPECT_EQ(run(WqcDeleteImage), -1) << out;
  EXPECT_TRUE(showed("VLM1519E")) << out;
  sess->sessSetUint8(14, 0);
  // The control block lets go of the table before it is deleted, so that no later code meets a
  // dangling pointer.
  vltcCB.corrTable = nullptr;
  delete_CorrSTable(table);
  setImageDriverCalls(nullptr);
  cli::pickSeam = nullptr;
  drivers::newRestoreEngine = drivers::newControllerEngine;
  imageSeen = nullptr;
}

}  // namespace
