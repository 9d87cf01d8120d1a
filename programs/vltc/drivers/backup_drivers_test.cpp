// The backup drivers against a recording fake controller: the operands, the
// options and a fixture mount table of each case against the requests the
// controller was handed and the driver's result; the domain iterator;
// IsPathValid; the clean-up; the group steps over a fake group layer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_spec.h"
#include "common/comm/session.h"
#include "common/core/return_code.h"
#include "common/core/memory_pool.h"
#include "common/core/operand_parse.h"
#include "common/files/client_corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/log_files.h"
#include "common/comm/logon.h"
#include "common/operations/status_block.h"
#include "common/operations/status_output.h"
#include "common/operations/task_status.h"
#include "common/options/client_options.h"
#include "common/options/domains.h"
#include "common/options/incl_excl.h"
#include "common/options/policy_object.h"
#include "common/platform/mount_test_support.h"
#include "common/platform/privilege_test_support.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/command_loop.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/backup_frame.h"
#include "programs/vltc/drivers/command_drivers.h"
#include "programs/vltc/drivers/group_steps.h"
#include "programs/vltc/drivers/least_drivers.h"

namespace {

using namespace drivers;

// ---- The recording fake controller ------------------------------------------------

// What a request carried when it was handed over.
struct Recorded {
  // The texts are copies: the specification of an accepted request is deleted inside fakeRequest,
  // long before a test looks at the record.
  std::string fs, hl, ll;
  uint32_t backType = 0, isWildcarded = 0, isFullyWildcarded = 0, isSubdirsIncluded = 0;
  uint32_t dirsOnly = 0, filesOnly = 0, sparse = 0, isRootDir = 0, procRoot = 0;
  uint32_t entire = 0, queryMethod = 0, useJournal = 0, deleteAfter = 0, groupOpened = 0;
  uint8_t fileListKind = 0;
  std::string description;
  // True only when the request carried both the server's and the client's correspondence table.
  bool tables = false;
};

// Script and log of the fake controller in one. The fields down to stopAfter are set by a case
// before the run; the counters, flags and requests after them are written by the fake calls and
// read once the driver is back. reset() assigns a fresh Fake, so a case must make its settings
// after calling it.
struct Fake {
  int initRc = 0;
  std::vector<int> requestRcs;  // one per request, then 0
  int waitRc = 0;
  // No fake reads this number. The request table turns a nonzero value into a real DccTaskStatus
  // in task, and the driver gets that through fakeTask.
  uint32_t failedObjects = 0;
  bool noOutput = false;
  bool signedOn = true;
  std::vector<std::string> mounts;  // the run's mount list
  std::string rawFs;                // a file space the client table calls RAW
  // After this many requests the signal thread's stop flag goes up.
  size_t stopAfter = SIZE_MAX;

  int controllers = 0, inits = 0, waits = 0, deleted = 0, specsComplete = 0;
  // The -1 stays until the matching fake is called, so a 0 or 1 found later proves that the call
  // took place. The same holds for funcState and quietFlag.
  int finalStats = -1;
  uint32_t initFlags = 0;
  int funcState = -1;
  int quietFlag = -1;
  std::vector<Recorded> requests;
  // Owned by the fixture: reset() and TearDown() delete it, and a null pointer means that the
  // controller has no status to give.
  DccTaskStatus* task = nullptr;
  // Storage behind the mount list that fakeMounts hands out. The list's links point into this
  // vector, so it must not change size while a driver still uses the list.
  std::vector<fsMountEntry_t> entries;
};
// The fakes are plain functions without a context argument, so they reach the running case through
// this pointer. SetUp aims it at the fixture's state and TearDown sets it back to null.
Fake* fake = nullptr;

// Makes a real controller object, so that fakeErrorSpec can ask it for its specification. The
// count is held against the one in fakeDelete to show that no controller is left behind.
DccBackupController* fakeNew() {
  ++fake->controllers;
  return new DccBackupController();
}
// Starts nothing: it marks the run as unfinished, notes the flags and the function state, and
// answers the code the case chose.
int fakeInit(DccBackupController*, Thread_o*, std::atomic<int>* finished, Sess_o*, Sess_o*,
             uint32_t flags, int, cliFuncState_t funcState, int) {
  ++fake->inits;
  finished->store(0);
  fake->initFlags = flags;
  fake->funcState = static_cast<int>(funcState);
  return fake->initRc;
}
void fakeSetOutput(DccBackupController*, DccStatusOutput*, int, int quietFlag, int) {
  fake->quietFlag = quietFlag;
}
// Records the request and then answers with the next scripted code. A refused request is recorded
// too, so it has to appear among the expected ones. With requestRcs of 12 and 0 the first request
// is refused, the second accepted, and a third, past the end of the vector, accepted as well.
int fakeRequest(DccBackupController*, Sess_o*, backupSpec* spec) {
  // Taken before the record is added, so the first request reads requestRcs at index 0.
  size_t n = fake->requests.size();
  int rc = n < fake->requestRcs.size() ? fake->requestRcs[n] : 0;
  Recorded r;
  fileSpec_t* f = spec->fileSpecP;
  // A null part becomes an empty text, so the tests can compare strings without telling the two
  // apart.
  r.fs = f->fs != nullptr ? f->fs : "";
  r.hl = f->hl != nullptr ? f->hl : "";
  r.ll = f->ll != nullptr ? f->ll : "";
  r.backType = spec->backType;
  r.isWildcarded = spec->isWildcarded;
  r.isFullyWildcarded = spec->isFullyWildcarded;
  r.isSubdirsIncluded = spec->isSubdirsIncluded;
  r.dirsOnly = spec->dirsOnly;
  r.filesOnly = spec->filesOnly;
  r.sparse = spec->bSparseTree;
  r.isRootDir = spec->isRootDir;
  r.procRoot = spec->bProcRoot;
  r.entire = spec->isEntireFilespace;
  r.queryMethod = spec->queryMethod;
  r.useJournal = spec->bUseJournal;
  r.deleteAfter = spec->deleteAfterArchive;
  r.groupOpened = spec->groupOpened;
  r.fileListKind = spec->fileListKind;
  r.description = spec->archDescription != nullptr ? spec->archDescription : "";
  r.tables = spec->corrSTableP != nullptr && spec->corrCTableP != nullptr;
  fake->requests.push_back(r);
  // The record is already added, so with stopAfter at 1 the flag goes up inside the first request
  // and the driver meets it before its next operand. A stopAfter of 0 can never match, as the size
  // is at least 1 here.
  if (fake->requests.size() == fake->stopAfter) vltcAbortRequested.store(1);
  // A queued request owns its file specification, as the controller's copy does.
  if (rc == 0) fmDeleteFileSpec(spec->fileSpecP);
  return rc;
}
// The controller counts as finished once somebody has waited for it. A clean-up that follows the
// driver's own wait therefore has no reason to wait again, while one that comes without such a
// wait must do it itself.
int fakeBool(DccBackupController*, baCtype_t code) {
  if (code == bacSetSpecsComplete) ++fake->specsComplete;
  if (code == bacGetFinished) return fake->waits > 0 ? 1 : 0;
  return 0;
}
int fakeWait(DccBackupController*, int finalStats) {
  ++fake->waits;
  fake->finalStats = finalStats;
  return fake->waitRc;
}
fileSpec_t* fakeErrorSpec(DccBackupController* c) { return c->bacGetErrorFileSpec(); }
DccTaskStatus* fakeTask(DccBackupController*) { return fake->task; }
void fakeDelete(DccBackupController* c) {
  ++fake->deleted;
  delete c;
}
// A null answer plays the failed allocation of the status output, which the set-up has to turn
// into kRcNoMemory.
DccStatusOutput* fakeOutput() {
  return fake->noOutput ? nullptr : new DccBStatusOutput();
}
// Builds the linked list over fake->entries. The vector gets its full size first, because growing
// it later would move the entries and break the links already made.
int fakeMounts(fsMountEntry_t** list, int) {
  fake->entries.assign(fake->mounts.size(), fsMountEntry_t{});
  *list = nullptr;
  // Running from the back and putting each entry in front keeps the order of mounts: for / and
  // mnt, the entry of mnt is linked first with no successor, then / is set before it. The test
  // comes before the decrement, so an empty vector ends the loop at once and leaves the list null.
  for (size_t i = fake->mounts.size(); i-- > 0;) {
    fsMountEntry_t& e = fake->entries[i];
    snprintf(e.fsName, sizeof e.fsName, "%s", fake->mounts[i].c_str());
    e.next = *list;
    *list = &e;
  }
  return 0;
}
int fakeSignedOn(Sess_o*) { return fake->signedOn ? 1 : 0; }
// The real table, with the file space the case names marked as a raw volume.
int fakeLoadTable(corrCTable_t* t, uint16_t type, const char* server, const char* node,
                  Comm_p* journal) {
  // The real loader runs first, because the entry to be marked exists only in a filled table.
  // Without a rawFs the table stays as it was loaded.
  int rc = defaultBackupCalls().loadClientTable(t, type, server, node, journal);
  if (rc != 0 || fake->rawFs.empty()) return rc;
  // The name must be one of the file systems in the loaded table; a misspelt one fails the case
  // here instead of quietly testing an ordinary volume.
  ctEntry_p e = t->ctFindItem(t, nullptr, fake->rawFs.c_str(), nullptr);
  EXPECT_NE(e, nullptr) << fake->rawFs;
  if (e != nullptr) e->fsType = const_cast<char*>("RAW");
  return rc;
}

// The entries are matched by position, so their order has to follow the members of BackupCalls. A
// new member there needs its fake at the same place here.
const BackupCalls kFakeCalls = {fakeNew,     fakeInit,   fakeSetOutput, fakeRequest,
                                fakeBool,    fakeWait,   fakeErrorSpec, fakeTask,
                                fakeDelete,  fakeOutput, fakeMounts,    fakeSignedOn,
                                fakeLoadTable};

// The answer of the fake sign-on and the number of times it was asked. Both are globals outside
// Fake, which is why reset() clears them separately.
int signOnRc = 0;
int signOnCalls = 0;
// Counts the call even when it refuses, so a test can tell a driver that tried to sign on from one
// that ended earlier.
int fakeCheckSession(Sess_o*, int) {
  ++signOnCalls;
  return signOnRc;
}

// The policy the fake session carries.
pmPolicyHdr policyHeader{};
// Gives the same header whatever kind is asked for, so a case changes the copy groups simply by
// writing to policyHeader.
pmPolicyHdr* fakePolHdr(policyObject_t*, psqCallType) { return &policyHeader; }

// ---- The fake group layer ----------------------------------------------------------

struct GroupFake {
  // One code for each open in order, then 0, in the same way as the controller's requestRcs.
  std::vector<int> openRcs;
  // Holds the type of each open; its length also serves fakeOpen as the index of the next code.
  std::vector<int> openTypes;
  int closeRc = 0;
  int closes = 0, recoveries = 0;
};
GroupFake* groupFake = nullptr;
// Fills in a leader id even when it answers with a failure. With two codes scripted, the first
// open finds openTypes empty and takes code 0 of the vector, the second takes code 1.
int fakeOpen(Sess_o*, backupSpec* request, fileSpec_t*, Attrib*, uint8_t type, LinkedList_t*,
             const char*) {
  size_t n = groupFake->openTypes.size();
  groupFake->openTypes.push_back(type);
  request->groupLeaderId = 77;
  return n < groupFake->openRcs.size() ? groupFake->openRcs[n] : 0;
}
int fakeClose(Sess_o*, uint32_t, const char*, const char*, uint8_t, uint8_t, uint32_t, uint32_t,
              Attrib*, uint64_t, LinkedList_t*, const char*) {
  ++groupFake->closes;
  return groupFake->closeRc;
}
int fakeRecover(Sess_o*, uint64_t) {
  ++groupFake->recoveries;
  return 0;
}
// A non-null pointer that does not lead to an S_mclass: it may be compared, but nothing may read
// through it.
S_mclass* const kSomeClass = reinterpret_cast<S_mclass*>(&groupFake);
// Leaves the attributes with a bound class whatever the name, so no group case depends on real
// policy rules.
void fakeBind(policyObject_t*, const char*, Attrib* attrib, cliFuncState_t, uint32_t, int) {
  attrib->boundClass = kSomeClass;
}
// Matched by position with the members of GroupCalls, like the table of controller calls above.
const GroupCalls kFakeGroupCalls = {fakeOpen, fakeClose, fakeRecover, fakeBind};

// ---- The fixture --------------------------------------------------------------------

// A tree below the temporary directory, a fixture mount table with "/" and
// the file system mounted at <dir>/mnt, the real catalogue, a session whose
// sign-on and function map the case sets, and the fake controller.
class BackupDrivers : public mount_test::MountCase {
 protected:
  // The order matters. The base class comes first because the temporary directory is needed for
  // the paths, the files come before any driver looks at them, and reset() comes last because it
  // writes to the session and to the state that fake points to.
  void SetUp() override {
    MountCase::SetUp();
    root = dir.path();
    mnt = mp("mnt");
    add("/", "ext4", "/dev/vda");
    add(mnt, "ext4", "/dev/vdb");
    // Needed after the calls of add, as here and in the domain test below, before a driver reads
    // the mount table.
    writeTables();
    // These are real files, because IsPathValid looks at the disk: only the mounts, the
    // controller, the sign-on and the policy are made up.
    ASSERT_EQ(mkdir((root + "/tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/tree/sub").c_str(), 0755), 0);
    std::ofstream(root + "/tree/a.txt") << "a";
    std::ofstream(root + "/tree/sub/b.txt") << "b";
    std::ofstream(root + "/list.txt") << root + "/tree/a.txt\n";
    // The target does not exist on purpose; IsPathValidRules uses the link to show that the link
    // itself is what counts.
    ASSERT_EQ(symlink("nowhere", (root + "/tree/dangling").c_str()), 0);

    sess = new Sess_o(&options);
    ASSERT_TRUE(sess->sessConstructed());
    policy.psqGetPolHdr = fakePolHdr;
    // The session's own policy is kept aside and put back before the session is deleted, since the
    // replacement is a member of the fixture.
    ownPolicy = sess->policyObject;
    sess->policyObject = &policy;
    fake = &state;
    groupFake = &groups;
    setBackupCalls(&kFakeCalls);
    setGroupCalls(&kFakeGroupCalls);
    cli::checkSession = fakeCheckSession;
    reset();
  }
  // Every case starts from the same options, control block and fakes.
  void reset() {
    options.verbose = 4;
    // In this option 1 stands for YES and 2 for NO, so a case that wants subdirectories sets it to
    // 1.
    options.subdir = 2;
    options.auditLogging = 0;
    options.memoryEfficientBackup = 0;
    options.dirsOnly = 0;
    if (options.inclExcl != nullptr) options.inclExcl->ResetIncludeExcludeList();
    optFreeDomainList(&options.domainList);
    optFreeDomainList(&options.domainExclList);
    options.implicitLocal = 0;
    options.allLocal = 0;
    // The list points into the fixture's vector, so the field is emptied before InitVltcCB gets to
    // see the control block.
    vltcCB.operandList = nullptr;
    vltcCB.numOperands = 0;
    InitVltcCB(&vltcCB, 0);
    vltcCB.sess = sess;
    policyHeader = {};
    // Both copy groups exist unless a case takes one away; without them the drivers would end
    // before making a controller.
    policyHeader.hasBackupCG = 1;
    policyHeader.hasArchiveCG = 1;
    // With every bit at zero the server offers no groups and is not restricted. A case turns on
    // the one function it needs with setFuncMapBit.
    sess->sessCopyFuncMap(std::vector<unsigned char>(kSessFuncMapSize, 0).data());
    // Has to come before the assignment below, which would overwrite the only pointer to the
    // object.
    delete state.task;
    state = Fake{};
    state.mounts = {"/", mnt};
    groups = GroupFake{};
    signOnRc = 0;
    signOnCalls = 0;
    options::setFsListSource(nullptr);
    // The return codes and the stop flag belong to the whole process, so one row's failure or stop
    // would otherwise reach the next.
    GlobalRC::Instance()->clearAllRC();
    vltcAbortRequested.store(0);
  }
  void TearDown() override {
    // The replaced calls are global and outlive the fixture, so they go back to the real ones
    // before the state they use disappears.
    setBackupCalls(nullptr);
    setGroupCalls(nullptr);
    options::setFsListSource(nullptr);
    cli::checkSession = CheckSession;
    delete state.task;
    vltcCB.operandList = nullptr;
    vltcCB.numOperands = 0;
    InitVltcCB(&vltcCB, 0);
    // Must precede the delete, so that the session does not end with a pointer to the fixture's
    // policy.
    sess->policyObject = ownPolicy;
    delete sess;
    optFreeDomainList(&options.domainList);
    optFreeDomainList(&options.domainExclList);
    fake = nullptr;
    groupFake = nullptr;
    vltcAbortRequested.store(0);
    MountCase::TearDown();
  }


 public:
  // Stores the texts in operands and lets the control block borrow pointers to them, as a parsed
  // command line would. The pointers hold until the next call. The list ends with a null that
  // numOperands does not count: two operands give three pointers and a count of 2.
  void givenOperands(std::vector<std::string> ops) {
    operands = std::move(ops);
    pointers.clear();
    for (std::string& o : operands) pointers.push_back(o.data());
    pointers.push_back(nullptr);
    vltcCB.operandList = pointers.data();
    vltcCB.numOperands = static_cast<int>(operands.size());
  }
  // Bits are numbered from the high end of each byte: bit 31 lies in byte 3 with the mask 0x80
  // shifted by 7, which is 0x01. The whole map is replaced, so a second call turns off the bit set
  // by the first.
  void setFuncMapBit(int bit) {
    unsigned char map[kSessFuncMapSize] = {};
    map[bit / 8] = static_cast<unsigned char>(0x80 >> (bit % 8));
    sess->sessCopyFuncMap(map);
  }
  // Runs the driver, its standard output and error captured into out.
  int run(int (*driver)(Sess_o*)) {
    // Texts captured by an earlier run would otherwise be found by showed() and make a missing
    // message look present.
    messages_test::captured().clear();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = driver(sess);
    out = testing::internal::GetCapturedStdout();
    out += testing::internal::GetCapturedStderr();
    // Messages recorded by the test support are appended to the two streams, so showed() finds a
    // message by whichever way it went out.
    for (const auto& c : messages_test::captured()) out += c.text;
    return rc;
  }

 public:
  using MountCase::options;
  // A plain search for part of the text, so it takes a message identifier as well as a piece of
  // wording.
  bool showed(const std::string& id) const { return out.find(id) != std::string::npos; }
  // The list's entries are freed by reset() or TearDown(), so a domain lasts for one row only. The
  // value 1 is the success answer here, not an error code.
  void addDomain(const std::string& name) {
    ASSERT_EQ(optAddDomainEntry(name.c_str(), &options.domainList), 1);
  }
  void addExclusion(const std::string& name) {
    ASSERT_EQ(optAddDomainEntry(name.c_str(), &options.domainExclList), 1);
  }
  // Goes through the real option parser, then asks the list itself: the answer 0 from
  // CheckFsExclude means that the file system is excluded. This way a case cannot pass merely
  // because the option was not taken.
  void excludeFs(const std::string& fs) {
    EXPECT_EQ(options.optValidateAnyOptionStr(("EXCLUDE.FS " + fs).c_str(), 1, kOptSrcAppl), 0);
    ASSERT_NE(options.inclExcl, nullptr);
    EXPECT_EQ(options.inclExcl->CheckFsExclude(fs.c_str(), 1), 0);
  }

  std::string root, mnt;
  Sess_o* sess = nullptr;
  policyObject_t policy{};
  policyObject_t* ownPolicy = nullptr;
  Fake state;
  GroupFake groups;
  std::vector<std::string> operands;
  std::vector<char*> pointers;
  std::string out;
};

// ---- The drivers' requests -----------------------------------------------------------

// The fields of one expected request; "*" in a text means "any".
struct Want {
  std::string fs, hl, ll;
  // The rows fill these by position. For the pattern a*, the values S, 1, 0, 0, 1, 1, 0, 0, 0, 2
  // mean a selective backup, wildcarded but not fully, no subdirectories, files only, sparse tree,
  // neither root directory nor its processing, no entire file space, and query method 2.
  uint32_t backType, wild, fully, subdirs, filesOnly, sparse, rootDir, procRoot, entire,
      queryMethod;
};

// Puts the temporary directory in place of each marker in the expected texts and then compares
// field by field. Failures are not fatal, so one run shows all the fields that differ.
void expectRequest(const Recorded& r, const Want& w, const std::string& root) {
  auto sub = [&](const std::string& text) {
    std::string s = text;
    // The 6 is the length of the marker. Each round searches from the start again, which ends
    // because a directory name does not contain the marker.
    for (size_t at = s.find("<root>"); at != std::string::npos; at = s.find("<root>"))
      s.replace(at, 6, root);
    return s;
  };
  EXPECT_EQ(r.fs, sub(w.fs));
  EXPECT_EQ(r.hl, sub(w.hl));
  EXPECT_EQ(r.ll, sub(w.ll));
  EXPECT_EQ(r.backType, w.backType);
  EXPECT_EQ(r.isWildcarded, w.wild);
  EXPECT_EQ(r.isFullyWildcarded, w.fully);
  EXPECT_EQ(r.isSubdirsIncluded, w.subdirs);
  EXPECT_EQ(r.filesOnly, w.filesOnly);
  EXPECT_EQ(r.sparse, w.sparse);
  EXPECT_EQ(r.isRootDir, w.rootDir);
  EXPECT_EQ(r.procRoot, w.procRoot);
  EXPECT_EQ(r.entire, w.entire);
  EXPECT_EQ(r.queryMethod, w.queryMethod);
  // Not a column of Want, because each request must carry both tables, whatever the driver.
  EXPECT_TRUE(r.tables);
}

// Each row is a full driver run from a fresh state: operands, a change to that state, the expected
// result, the requests in order, and the messages. The same operand under different settings shows
// which input decides.
TEST_F(BackupDrivers, OperandsAndOptionsGiveTheRequestsAndTheResult) {
  using Driver = int (*)(Sess_o*);
  struct Row {
    const char* name;
    Driver driver;
    std::vector<std::string> ops;
    // Runs after reset() and givenOperands(), so it can override either; it may be empty.
    std::function<void(BackupDrivers*)> given;
    int result;
    std::vector<Want> wants;
    std::vector<std::string> shown;     // message identifiers that must appear
    std::vector<std::string> notShown;  // and those that must not
  };
  // Short names for the expected request types keep the rows readable.
  constexpr uint32_t S = backup::kBackSelective, I = backup::kBackIncremental,
                     A = backup::kBackArchive;
  // Pairs of rows mark the differences. The operand mnt gives a root directory request while it is
  // in the mount list and VLM1081E once it is taken out. After a refused request the selective
  // driver stops, while the incremental goes on and still answers with failure. An incremental of
  // mnt covers the entire file space, but mnt with a trailing slash only its root directory.
  const std::vector<Row> rows = {
      {"selective of a directory's files with SUBDIR YES", WqcSelBack, {"<root>/tree/*"},
       [](BackupDrivers* t) { t->options.subdir = 1; }, 0,
       {{"/", "<root>/tree", "/*", S, 1, 1, 1, 0, 0, 0, 0, 0, 2}}, {"Selective Backup function invoked"}, {}},
      {"selective of a pattern: files only, sparse tree", WqcSelBack, {"<root>/tree/a*"},
       nullptr, 0, {{"/", "<root>/tree", "/a*", S, 1, 0, 0, 1, 1, 0, 0, 0, 2}}, {}, {}},
      {"selective of one file, VOLINFORMATION", WqcSelBack, {"<root>/tree/a.txt"},
       [](BackupDrivers* t) { vltcCB.volInformation = 1; (void)t; }, 0,
       {{"/", "<root>/tree", "/a.txt", S, 0, 0, 0, 0, 0, 0, 1, 0, 2}}, {}, {}},
      {"selective of a mount point: its root directory", WqcSelBack, {"<root>/mnt"}, nullptr, 0,
       {{"<root>/mnt", "", "/*", S, 1, 1, 0, 0, 0, 1, 1, 0, 2}}, {}, {}},
      {"selective of a whole file space that is no mount point", WqcSelBack, {"<root>/mnt"},
       [](BackupDrivers* t) { t->state.mounts = {"/"}; }, kRcDriverFailed, {}, {"VLM1081E"}, {}},
      {"selective QUIET prints no start message", WqcSelBack, {"<root>/tree/a.txt"},
       [](BackupDrivers* t) { t->options.verbose = 0; }, 0,
       {{"/", "<root>/tree", "/a.txt", S, 0, 0, 0, 0, 0, 0, 0, 0, 2}}, {}, {"Selective Backup function invoked"}},
      {"selective DIRSONLY keeps files-only off", WqcSelBack, {"<root>/tree/a*"},
       [](BackupDrivers*) { vltcCB.dirsOnly = 1; }, 0,
       {{"/", "<root>/tree", "/a*", S, 1, 0, 0, 0, 0, 0, 0, 0, 2}}, {}, {}},
      {"selective stops at the first operand that does not parse", WqcSelBack,
       {"<root>/tree/a.txt", std::string(2000, 'x'), "<root>/tree/sub"}, nullptr,
       kRcDriverFailed, {{"/", "<root>/tree", "/a.txt", S, 0, 0, 0, 0, 0, 0, 0, 0, 2}}, {}, {}},
      {"selective of a missing file is rejected, the next goes", WqcSelBack,
       {"<root>/tree/missing", "<root>/tree/a.txt"}, nullptr, kRcDriverFailed,
       {{"/", "<root>/tree", "/a.txt", S, 0, 0, 0, 0, 0, 0, 0, 0, 2}}, {"VLM1076E"}, {}},
      {"selective: a refused request ends the loop", WqcSelBack,
       {"<root>/tree/a.txt", "<root>/tree/sub"},
       [](BackupDrivers* t) { t->state.requestRcs = {12}; }, kRcDriverFailed,
       {{"/", "<root>/tree", "/a.txt", S, 0, 0, 0, 0, 0, 0, 0, 0, 2}}, {}, {}},
      {"failed objects make the result 4", WqcSelBack, {"<root>/tree/a.txt"},
       [](BackupDrivers* t) { t->state.failedObjects = 1; }, kRcDriverFailed,
       {{"/", "<root>/tree", "/a.txt", S, 0, 0, 0, 0, 0, 0, 0, 0, 2}}, {}, {}},

      {"incremental of a directory operand: tree mode 2", WqcIncrBack, {"<root>/tree/"},
       [](BackupDrivers* t) { t->options.subdir = 1; }, 0,
       {{"/", "<root>/tree", "/*", I, 1, 1, 1, 0, 0, 0, 0, 0, 2}}, {"Incremental backup of volume"}, {}},
      {"incremental of a whole file space: tree mode 1", WqcIncrBack, {"<root>/mnt"}, nullptr, 0,
       {{"<root>/mnt", "", "/*", I, 1, 1, 1, 0, 0, 0, 1, 1, 1}}, {}, {}},
      {"incremental of a mount point's root directory is no whole file space", WqcIncrBack,
       {"<root>/mnt/"}, nullptr, 0,
       {{"<root>/mnt", "", "/*", I, 1, 1, 0, 0, 0, 1, 0, 0, 2}}, {}, {}},
      {"incremental MEMORYEFFICIENTBACKUP YES: tree mode 2", WqcIncrBack, {"<root>/mnt"},
       [](BackupDrivers* t) { t->options.memoryEfficientBackup = 1; }, 0,
       {{"<root>/mnt", "", "/*", I, 1, 1, 1, 0, 0, 0, 1, 1, 2}}, {}, {}},
      {"incremental NOJOURNAL and INCRBYDATE", WqcIncrBack, {"<root>/tree/a.txt"},
       [](BackupDrivers*) { vltcCB.noJournal = 1; vltcCB.incrByDate = 1; }, 0,
       {{"/", "<root>/tree", "/a.txt", backup::kBackIncrByDate, 0, 0, 0, 0, 0, 0, 0, 0, 2}},
       {"Incremental-by-date backup of volume"}, {}},
      {"incremental: a rejected operand does not stop the others", WqcIncrBack,
       {"<root>/tree/missing", "<root>/tree/a.txt"}, nullptr, kRcDriverFailed,
       {{"/", "<root>/tree", "/a.txt", I, 0, 0, 0, 0, 0, 0, 0, 0, 2}}, {"VLM1076E"}, {}},
      {"incremental: a refused request does not stop the loop", WqcIncrBack,
       {"<root>/tree/a.txt", "<root>/tree/sub/b.txt"},
       [](BackupDrivers* t) { t->state.requestRcs = {12, 0}; }, kRcDriverFailed,
       {{"/", "<root>/tree", "/a.txt", I, 0, 0, 0, 0, 0, 0, 0, 0, 2},
        {"/", "<root>/tree/sub", "/b.txt", I, 0, 0, 0, 0, 0, 0, 0, 0, 2}}, {}, {}},
      {"incremental: the file space excluded by EXCLUDE.FS, the only one", WqcIncrBack,
       {"<root>/mnt"},
       [](BackupDrivers* t) { t->excludeFs(t->mnt); },
       0, {}, {"VLM1149E"}, {}},

      {"incremental of a raw volume: reported, counted as processed, result unchanged",
       WqcIncrBack, {"<root>/mnt"}, [](BackupDrivers* t) { t->state.rawFs = t->mnt; }, 0, {}, {},
       {"VLM1149E"}},
      {"selective of a raw volume: reported only", WqcSelBack, {"<root>/mnt", "<root>/tree/a.txt"},
       [](BackupDrivers* t) { t->state.rawFs = t->mnt; }, 0,
       {{"/", "<root>/tree", "/a.txt", S, 0, 0, 0, 0, 0, 0, 0, 0, 2}}, {}, {}},
      {"archive: the default description and DELETEFILES", WqcArchive,
       {"<root>/tree/a.txt", "<root>/tree/sub/b.txt"},
       [](BackupDrivers*) { vltcCB.deleteFiles = 1; }, 0,
       {{"/", "<root>/tree", "/a.txt", A, 0, 0, 0, 0, 1, 0, 0, 0, 2},
        {"/", "<root>/tree/sub", "/b.txt", A, 0, 0, 0, 0, 1, 0, 0, 0, 2}}, {"Archive function invoked"}, {}},
      {"archive: a parse failure ends the driver with its code", WqcArchive,
       {std::string(2000, 'x'), "<root>/tree/a.txt"}, nullptr, kRcOperandPathTooLong, {}, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Earlier rows leave options, control block and fake in their own state, so each row has to
    // start with this.
    reset();
    std::vector<std::string> ops;
    for (std::string o : row.ops) {
      // In an operand the marker stands only at the beginning, and the tests for the
      // 2000-character name must pass it through unchanged.
      if (o.compare(0, 6, "<root>") == 0) o = root + o.substr(6);
      ops.push_back(o);
    }
    givenOperands(ops);
    if (row.given) row.given(this);
    // Follows the row's own function, which is where failedObjects gets its value. The status
    // block is a real one, so the driver finds the failure by its usual way and not through a
    // return code.
    if (state.failedObjects != 0) {
      state.task = new DccTaskStatus(nullptr, 0);
      ASSERT_EQ(state.task->ccInitTaskStatus(kCliFuncBackup, nullptr, nullptr), 0);
      state.task->ccGetStatusBlock()->objectsFailed = state.failedObjects;
    }
    const int rc = run(row.driver);
    EXPECT_EQ(rc, row.result) << out;
    // Fatal, because the loop below indexes the requests by the length of the expected list and
    // would read past the end if one were missing.
    ASSERT_EQ(state.requests.size(), row.wants.size()) << out << (state.requests.empty() ? "" : state.requests[0].fs + "|" + state.requests[0].hl + "|" + state.requests[0].ll);
    for (size_t i = 0; i < row.wants.size(); ++i) {
      SCOPED_TRACE(i);
      expectRequest(state.requests[i], row.wants[i], root);
      if (row.driver == WqcArchive) {
        EXPECT_FALSE(state.requests[i].description.empty());
        // No row gives a description, so the text is the default one, which the driver leaves in
        // the control block for the rest of the command.
        EXPECT_EQ(state.requests[i].description, vltcCB.description);
        EXPECT_EQ(state.requests[i].deleteAfter, static_cast<uint32_t>(vltcCB.deleteFiles));
      }
    }
    for (const std::string& id : row.shown) EXPECT_TRUE(showed(id)) << id << "\n" << out;
    for (const std::string& id : row.notShown) EXPECT_FALSE(showed(id)) << id << "\n" << out;
    // Every run that made a controller released it, after one wait at most.
    EXPECT_EQ(state.deleted, state.controllers);
    EXPECT_LE(state.waits, 1);
    // Both fields must be null after a run: WqcNormalCleanUp takes a remaining pointer for a run
    // cut short and would end it a second time.
    EXPECT_EQ(vltcCB.backupController, nullptr);
    EXPECT_EQ(vltcCB.statusOutput, nullptr);
    // The DIRSONLY row is the one that matters here: the option object is shared by later
    // commands, so the setting must not outlast the run.
    EXPECT_EQ(options.dirsOnly, 0);
    // Limited to rows that succeed with at least one request. The function state tells the
    // controller which kind of run it is, and each driver must give its own.
    if (row.result == 0 && !row.wants.empty()) {
      EXPECT_EQ(state.finalStats, 1);
      EXPECT_EQ(state.funcState, row.driver == WqcSelBack   ? kCliFuncBackup
                                 : row.driver == WqcArchive ? kCliFuncArchive
                                                            : kCliFuncIncrBackup);
    }
  }
}

}  // namespace

namespace {

// ---- The frame ----------------------------------------------------------------------

TEST_F(BackupDrivers, TheIteratorYieldsTheOperandsOrTheDomainInOrder) {
  // Operands first: the iterator stands on the first name right after the start, so a caller uses
  // current before asking for the next one. At the end current is null, not the last name.
  givenOperands({"first", "second"});
  domainIterator_t it{};
  ASSERT_EQ(StartDomainIterator(&it, 2, nullptr), 0);
  EXPECT_STREQ(it.current, "first");
  EXPECT_EQ(GetNextDomain(&it), 0);
  EXPECT_STREQ(it.current, "second");
  EXPECT_EQ(GetNextDomain(&it), drivers::kRcEndOfList);
  EXPECT_EQ(it.current, nullptr);

  // With an operand count of 0 the iterator walks the domain list. This list is local to the test
  // and is not covered by reset(), hence the call that frees it at the end.
  DomainEntryList* domain = nullptr;
  for (const char* name : {"/a", "/b", "/c"}) ASSERT_EQ(optAddDomainEntry(name, &domain), 1);
  ASSERT_EQ(StartDomainIterator(&it, 0, domain), 0);
  std::vector<std::string> seen = {it.current};
  while (GetNextDomain(&it) == 0) seen.push_back(it.current);
  EXPECT_EQ(seen, (std::vector<std::string>{"/a", "/b", "/c"}));
  // The iterator points into the list's nodes.
  EXPECT_EQ(it.current, nullptr);

  // With FILELIST there is one pass only, whatever the operands.
  vltcCB.fileListGiven = 1;
  // The count of 2 is passed on purpose: the very first step must already report the end.
  ASSERT_EQ(StartDomainIterator(&it, 2, nullptr), 0);
  EXPECT_EQ(GetNextDomain(&it), drivers::kRcEndOfList);
  vltcCB.fileListGiven = 0;

  // A missing iterator, and neither operands nor a domain, are refused at the start. Stepping
  // without an iterator reports the end of the list, so a loop built on that answer still stops.
  EXPECT_EQ(StartDomainIterator(nullptr, 2, nullptr), -1);
  EXPECT_EQ(StartDomainIterator(&it, 0, nullptr), -1);
  EXPECT_EQ(GetNextDomain(nullptr), drivers::kRcEndOfList);
  optFreeDomainList(&domain);
}

TEST_F(BackupDrivers, AFileListIsOnePassWithSubdirTurnedOff) {
  // Two operands are given beside the list file, yet only one request goes out, and it names the
  // list file itself. The file list kind in the request is what sets it apart from a backup of
  // that file.
  vltcCB.fileListGiven = 1;
  snprintf(vltcCB.fileList, sizeof vltcCB.fileList, "%s", (root + "/list.txt").c_str());
  givenOperands({root + "/tree/a.txt", root + "/tree/sub"});
  options.subdir = 1;
  EXPECT_EQ(run(WqcSelBack), 0) << out;
  ASSERT_EQ(state.requests.size(), 1u);
  EXPECT_EQ(state.requests[0].ll, "/list.txt");
  EXPECT_EQ(state.requests[0].fileListKind, kFileListNames);
  EXPECT_EQ(state.requests[0].isSubdirsIncluded, 0u);
  // The option itself is changed and not just the request, so later requests of the same command
  // see NO as well.
  EXPECT_EQ(options.subdir, 2);
  EXPECT_TRUE(showed("SUBDIR is set to NO")) << out;

  // A list file that is no regular file ends the driver with 104.
  reset();
  // The directory is found unfit only after the set-up, so a controller exists by then and has to
  // be deleted, although no request was made.
  vltcCB.fileListGiven = 1;
  snprintf(vltcCB.fileList, sizeof vltcCB.fileList, "%s", (root + "/tree").c_str());
  EXPECT_EQ(run(WqcIncrBack), kRcNotFound) << out;
  EXPECT_TRUE(state.requests.empty());
  EXPECT_EQ(state.deleted, 1);
}

// Each row breaks one condition and expects the driver to end with no controller made, so there is
// nothing to clean up. The last column pins down the order of the checks: ARCHIVE notices missing
// operands before it signs on, SELECTIVE only afterwards.
TEST_F(BackupDrivers, PreconditionsEndTheDriverBeforeAnyController) {
  struct Row {
    const char* name;
    int (*driver)(Sess_o*);
    std::vector<std::string> ops;
    std::function<void(BackupDrivers*)> given;
    int result;
    // A null pointer means that no message is checked in this row.
    const char* shown;
    bool signsOn;
  };
  // In the row with the empty domain, mnt is both added and excluded, which leaves nothing to back
  // up. The row for GROUPNAME needs no setting of the function map, because reset() has already
  // turned all the bits off.
  const std::vector<Row> rows = {
      {"SELECTIVE without operands", WqcSelBack, {}, nullptr, -1, "VLM1079E", true},
      {"ARCHIVE without operands", WqcArchive, {}, nullptr, -1, "VLM1079E", false},
      {"INCREMENTAL whose domain ends empty", WqcIncrBack, {},
       [](BackupDrivers* t) { t->addDomain(t->mnt); t->addExclusion(t->mnt); }, 1, "VLM1149E",
       true},
      {"SNAPDIFF before any session check", WqcIncrBack, {"<root>/tree"},
       [](BackupDrivers*) { vltcCB.snapDiff = 1; }, -1, "snapshot-difference", false},
      {"a restricted server", WqcSelBack, {"<root>/tree"},
       [](BackupDrivers* t) { t->setFuncMapBit(31); }, kRcRestricted, "VLM1448E", true},
      {"a restricted server for INCREMENTAL", WqcIncrBack, {"<root>/tree"},
       [](BackupDrivers* t) { t->setFuncMapBit(31); }, kRcRestricted, "VLM1448E", true},
      {"no backup copy group", WqcSelBack, {"<root>/tree"},
       [](BackupDrivers*) { policyHeader.hasBackupCG = 0; }, -1, "VLM1263E", true},
      {"no backup copy group for INCREMENTAL", WqcIncrBack, {"<root>/tree"},
       [](BackupDrivers*) { policyHeader.hasBackupCG = 0; }, -1, "VLM1263E", true},
      {"no archive copy group", WqcArchive, {"<root>/tree"},
       [](BackupDrivers*) { policyHeader.hasArchiveCG = 0; }, -1, "VLM1264E", true},
      {"no session", WqcSelBack, {"<root>/tree"}, [](BackupDrivers*) { signOnRc = 52; }, 1,
       nullptr, true},
      {"GROUPNAME on a server without groups", WqcIncrBack, {"<root>/tree"},
       [](BackupDrivers*) { vltcCB.groupNameGiven = 1; }, kRcDownlevel, nullptr, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    std::vector<std::string> ops;
    for (std::string o : row.ops) ops.push_back(o.compare(0, 6, "<root>") == 0 ? root + o.substr(6) : o);
    givenOperands(ops);
    if (row.given) row.given(this);
    EXPECT_EQ(run(row.driver), row.result) << out;
    if (row.shown != nullptr) {
      EXPECT_TRUE(showed(row.shown)) << out;
    }
    EXPECT_EQ(state.controllers, 0);
    // Compares whether a sign-on was tried, not how often.
    EXPECT_EQ(signOnCalls > 0, row.signsOn);
  }
}

// Three places where the set-up can break after the controller was made: no status output, no
// memory pool, a refused start. Each one must delete the controller, and the driver must hand back
// the code as it is, not as kRcDriverFailed.
TEST_F(BackupDrivers, SetUpFailuresCleanUpAndAnswerTheirCode) {
  givenOperands({root + "/tree/a.txt"});
  state.noOutput = true;
  EXPECT_EQ(run(WqcSelBack), kRcNoMemory) << out;
  EXPECT_EQ(state.controllers, 1);
  EXPECT_EQ(state.deleted, 1);
  EXPECT_EQ(vltcCB.backupController, nullptr);

  reset();
  givenOperands({root + "/tree/a.txt"});
  // Makes the next creation of a pool fail, once; the driver must not get as far as a request.
  core::failNextPoolCreates(1);
  EXPECT_EQ(run(WqcIncrBack), kRcNoMemory) << out;
  EXPECT_EQ(state.deleted, 1);
  EXPECT_TRUE(state.requests.empty());

  reset();
  givenOperands({root + "/tree/a.txt"});
  // The number only has to differ from the drivers' own codes, so that its return proves it was
  // passed through.
  state.initRc = 27;
  EXPECT_EQ(run(WqcArchive), 27) << out;
  EXPECT_EQ(state.deleted, 1);
  EXPECT_EQ(vltcCB.statusOutput, nullptr);
}

// A termination signal between requests: the driver queues nothing more,
// tells the controller the requests are complete, waits for what was queued
// with the final statistics, cleans up and answers 4.
TEST_F(BackupDrivers, AStopRequestEndsTheRunBetweenRequests) {
  using Driver = int (*)(Sess_o*);
  struct Row {
    const char* name;
    Driver driver;
    size_t stopAfter;  // 0: the flag is up before the first operand
    // The number of requests that may have gone out by the time the driver ends.
    size_t requests;
  };
  const Row rows[] = {
      {"incremental", WqcIncrBack, 1, 1}, {"selective", WqcSelBack, 1, 1},
      {"archive", WqcArchive, 1, 1},      {"incremental, stopped at once", WqcIncrBack, 0, 0},
      {"selective, stopped at once", WqcSelBack, 0, 0}, {"archive, stopped at once", WqcArchive, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    // Three operands leave two untouched after the first request, so a driver that ignored the
    // flag would be caught by the count.
    givenOperands({root + "/tree/a.txt", root + "/tree/sub/b.txt", root + "/tree/sub"});
    state.stopAfter = row.stopAfter;
    // The fake raises the flag only from within a request, so the case that stops at once has to
    // raise it here.
    if (row.stopAfter == 0) vltcAbortRequested.store(1);
    EXPECT_EQ(run(row.driver), kRcDriverFailed) << out;
    EXPECT_EQ(state.requests.size(), row.requests);
    // Holds for the rows without a request too: a driver stopped at once still takes its normal
    // end, with one completion and one wait.
    EXPECT_EQ(state.specsComplete, 1);
    EXPECT_EQ(state.waits, 1);
    EXPECT_EQ(state.finalStats, 1);
    EXPECT_EQ(state.deleted, 1);
    EXPECT_EQ(vltcCB.backupController, nullptr);
    EXPECT_EQ(vltcCB.statusOutput, nullptr);
    // A stop is no missing operand.
    EXPECT_FALSE(showed("VLM1149E")) << out;
  }
}

TEST_F(BackupDrivers, CleanupWithNothingOnlyResetsDirsOnlyAndTheTwoFields) {
  options.dirsOnly = 1;
  // Neither address leads to an object. The clean-up works on its arguments and merely empties
  // these two fields, so following them would crash the test.
  vltcCB.backupController = reinterpret_cast<DccBackupController*>(0x10);
  vltcCB.statusOutput = reinterpret_cast<DccStatusOutput*>(0x20);
  wqcBackCleanup(nullptr, nullptr, -1, nullptr, nullptr);
  EXPECT_EQ(options.dirsOnly, 0);
  EXPECT_EQ(vltcCB.backupController, nullptr);
  EXPECT_EQ(vltcCB.statusOutput, nullptr);
  EXPECT_EQ(state.waits, 0);
  EXPECT_EQ(state.deleted, 0);

  // A controller that has not finished is told so and waited for.
  DccBackupController* c = fakeNew();
  // The controller passes to the clean-up, which deletes it. It has not been waited for, so
  // fakeBool reports it as unfinished and the clean-up must complete and wait on its own.
  wqcBackCleanup(c, nullptr, -1, nullptr, nullptr);
  EXPECT_EQ(state.specsComplete, 1);
  EXPECT_EQ(state.waits, 1);
  EXPECT_EQ(state.finalStats, 1);
  EXPECT_EQ(state.deleted, 1);
}

// Code 196 must stay silent on both streams and in the captured messages; 601 serves as the
// counterpart and shows that the same call does print for another code. Both answer 0, so the
// result does not tell them apart.
TEST_F(BackupDrivers, HandleRequestErrorsPrintsNothingFor196) {
  // The smart pointer keeps the specification here for both calls; the handler only reads it.
  fileSpecPtr spec(fmNewFileSpec("/fs", "/dir", "/name"));
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  messages_test::captured().clear();
  EXPECT_EQ(HandleRequestErrors(196, spec.get(), nullptr), 0);
  std::string text = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
  EXPECT_EQ(text, "");
  EXPECT_TRUE(messages_test::captured().empty());
  testing::internal::CaptureStderr();
  EXPECT_EQ(HandleRequestErrors(601, spec.get(), nullptr), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("VLM1072E"), std::string::npos);
}

// ---- The path check -----------------------------------------------------------------

TEST_F(BackupDrivers, IsPathValidRules) {
  // The three texts make up the specification, noFileName is passed on as the second argument, and
  // the audit log is off in all the rows.
  struct Row {
    const char* name;
    std::string fs, hl, ll;
    int noFileName;
    int result;
    const char* shown;  // null: nothing
  };
  // The dangling link passes because the link exists, whatever it points to. The same file a.txt
  // is valid as a file name but refused with VLM1076E when it stands in the place of the
  // directory.
  const std::vector<Row> rows = {
      {"a directory with its files", "/", root + "/tree", "/*", 1, 0, nullptr},
      {"a file", "/", root + "/tree", "/a.txt", 0, 0, nullptr},
      {"a dangling link named as a file", "/", root + "/tree", "/dangling", 0, 0, nullptr},
      {"a file given as a path", "/", root + "/tree/a.txt", "/*", 1, -1, "VLM1076E"},
      {"a missing file", "/", root + "/tree", "/missing", 0, -1, "VLM1076E"},
      {"a missing directory", "/", root + "/gone", "/*", 0, -1, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fileSpecPtr spec(fmNewFileSpec(row.fs.c_str(), row.hl.c_str(), row.ll.c_str()));
    testing::internal::CaptureStderr();
    EXPECT_EQ(IsPathValid(spec.get(), row.noFileName, kPathModeFiles, 0), row.result);
    std::string err = testing::internal::GetCapturedStderr();
    if (row.shown != nullptr) {
      EXPECT_NE(err.find(row.shown), std::string::npos) << err;
    }
    // A path that passes must not print anything, not even a warning.
    if (row.result == 0) {
      EXPECT_EQ(err, "");
    }
    // The caller's specification is not changed.
    EXPECT_EQ(std::string(spec->ll), row.ll);
  }
}

TEST_F(BackupDrivers, IsPathValidReportsAccessDeniedAndWritesTheAuditLog) {
  // The file gets no permissions at all, so that opening it is refused although it exists and its
  // directory can be searched.
  const std::string secret = root + "/secret";
  ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
  std::ofstream(secret + "/f") << "f";
  ASSERT_EQ(chmod((secret + "/f").c_str(), 0), 0);
  // Joins result and error text into one string, such as -1 followed by a blank and the message,
  // because a check run in a child process can hand back only its output.
  auto check = [&]() {
    fileSpecPtr spec(fmNewFileSpec("/", secret.c_str(), "/f"));
    testing::internal::CaptureStderr();
    int rc = IsPathValid(spec.get(), 0, kPathModeFiles, 0);
    std::string err = testing::internal::GetCapturedStderr();
    return std::to_string(rc) + " " + err;
  };
  std::string result;
  // File modes do not hold back root, so in that case the check runs as an ordinary test user. The
  // two directories are opened to 0755 first; otherwise that user would be stopped on the way and
  // not at the file.
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(chmod(secret.c_str(), 0755), 0);
    platform_test::TestUser user = platform_test::testUser();
    ASSERT_TRUE(user.found) << "the test user " << platform_test::kTestUserName;
    platform_test::ChildResult child = platform_test::runAsUser(user.uid, user.gid, check);
    result = child.output;
  } else {
    result = check();
  }
  // Compares the three characters of the joined text that hold the result and the blank after it.
  EXPECT_EQ(result.compare(0, 3, "-1 "), 0) << result;
  EXPECT_NE(result.find("VLM1087E"), std::string::npos) << result;

  // With AUDITLOGGING a failure goes to the audit log as 1654.
  const std::string audit = root + "/audit.log";
  // The audit log is a global, so the test aims it at its own file and afterwards closes it,
  // clears the stream and turns it off again.
  auditLogFile.stream = fopen(audit.c_str(), "w");
  ASSERT_NE(auditLogFile.stream, nullptr);
  auditLogFile.enabled = 1;
  fileSpecPtr missing(fmNewFileSpec("/", (root + "/tree").c_str(), "/missing"));
  testing::internal::CaptureStderr();
  // The last argument turns on the audit entry; the earlier calls passed 0 there.
  EXPECT_EQ(IsPathValid(missing.get(), 0, kPathModeFiles, 1), -1);
  testing::internal::GetCapturedStderr();
  // Closing writes out what the stream still buffers, so the text is complete when the file is
  // read below.
  fclose(auditLogFile.stream);
  auditLogFile.stream = nullptr;
  auditLogFile.enabled = 0;
  std::ifstream in(audit);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("VLM1654E"), std::string::npos) << text;
  EXPECT_NE(text.find(root + "/tree/missing"), std::string::npos) << text;
  // The root file space does not double the path's first delimiter.
  EXPECT_EQ(text.find("//"), std::string::npos) << text;
}

// ---- The incremental's domain ----------------------------------------------------------

TEST_F(BackupDrivers, WithoutOperandsEveryLocalFileSystemButTmpAndVrm) {
  // Adds a further file system that must be backed up and three that must not. The entry for /tmp
  // is put into the mount list of the run as well, so its absence from the requests is the
  // domain's doing and not a missing mount.
  const std::string second = mp("second");
  add(second, "xfs", "/dev/vdc");
  add("/tmp", "tmpfs");
  add("/proc", "proc");
  add("/sys", "sysfs");
  writeTables();
  // Stands for a command with neither operands nor a DOMAIN option, where the local file systems
  // are taken by default.
  options.implicitLocal = 1;
  state.mounts = {"/", mnt, second, "/tmp"};
  EXPECT_EQ(run(WqcIncrBack), 0) << out;
  std::vector<std::string> seen;
  for (const Recorded& r : state.requests) {
    seen.push_back(r.fs);
    // Each one is a whole file space, so it goes out as entire and with query method 1, unlike a
    // directory or a file, which get 2.
    EXPECT_EQ(r.entire, 1u) << r.fs;
    EXPECT_EQ(r.queryMethod, 1u) << r.fs;
  }
  // Compares the order too: the requests follow the mount table.
  EXPECT_EQ(seen, (std::vector<std::string>{"/", mnt, second})) << out;
}

TEST_F(BackupDrivers, ADomainEntryNamingADirectoryIsRefusedAndTheOthersGo) {
  // A domain entry has to name a file system. The directory would be accepted as an operand, but
  // here it is refused with VLM1071E, the next entry still goes, and the run as a whole counts as
  // failed.
  addDomain(root + "/tree");
  addDomain(mnt);
  EXPECT_EQ(run(WqcIncrBack), kRcDriverFailed) << out;
  ASSERT_EQ(state.requests.size(), 1u);
  EXPECT_EQ(state.requests[0].fs, mnt);
  EXPECT_TRUE(showed("VLM1071E")) << out;
}

// ---- Groups ----------------------------------------------------------------------------

TEST_F(BackupDrivers, AGroupTakesOneOperand) {
  // Without this bit the driver would end with kRcDownlevel before it looked at the operands.
  setFuncMapBit(kBitGroups);
  vltcCB.groupNameGiven = 1;
  snprintf(vltcCB.groupName, sizeof vltcCB.groupName, "G1");
  snprintf(vltcCB.snapshotRoot, sizeof vltcCB.snapshotRoot, "/virtual");
  // The second operand is one too many. It is noticed only when its turn comes, so the first
  // request has already gone out, and the result is -1 although that request was accepted.
  givenOperands({root + "/tree/a.txt", root + "/tree/sub/b.txt"});
  EXPECT_EQ(run(WqcIncrBack), -1) << out;
  ASSERT_EQ(state.requests.size(), 1u);
  // No open code is scripted, so the first open succeeds and the request keeps the type for an
  // incremental group.
  EXPECT_EQ(state.requests[0].backType, backup::kBackGroupIncremental);
  EXPECT_EQ(state.requests[0].groupOpened, 1u);
  EXPECT_EQ(state.deleted, 1);
}

TEST_F(BackupDrivers, ADifferentialWithoutBaseBecomesAFullGroup) {
  setFuncMapBit(kBitGroups);
  vltcCB.groupNameGiven = 1;
  snprintf(vltcCB.groupName, sizeof vltcCB.groupName, "G1");
  snprintf(vltcCB.snapshotRoot, sizeof vltcCB.snapshotRoot, "/virtual");
  givenOperands({root + "/tree/a.txt"});
  // The first open reports that there is no base, the second succeeds. The driver has to recover
  // once in between and then open again with the full type.
  groups.openRcs = {kRcNoBaseForDifferential, 0};
  EXPECT_EQ(run(WqcIncrBack), 0) << out;
  // The order shows that the differential was tried first; a driver that went straight to a full
  // group would leave a single entry.
  EXPECT_EQ(groups.openTypes, (std::vector<int>{kGroupTypeDifferential, kGroupTypeFull}));
  EXPECT_EQ(groups.recoveries, 1);
  EXPECT_EQ(groups.closes, 1);
  ASSERT_EQ(state.requests.size(), 1u);
  // The request has to follow the change of type: as the group is now full, the file goes out as a
  // selective backup and not as an incremental one.
  EXPECT_EQ(state.requests[0].backType, backup::kBackSelective2);
  EXPECT_TRUE(showed("VLM1958W")) << out;
  EXPECT_TRUE(showed("VLM1955I")) << out;
  // The statistics wait for the group's close.
  EXPECT_EQ(state.finalStats, 0);
}

}  // namespace
