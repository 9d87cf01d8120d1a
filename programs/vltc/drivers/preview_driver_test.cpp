// PREVIEW against a recording preview engine over a fixture mount table:
// the requests handed to the engine per operand and option (one table), the
// refusals with their messages and results, the prompt answered from
// scripted input, and the request's trace.
#include "programs/vltc/drivers/preview_driver.h"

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
#include "common/comm/session_check.h"
#include "common/core/return_code.h"
#include "common/files/client_corr_table.h"
#include "common/files/file_spec.h"
#include "common/options/client_options.h"
#include "common/options/policy_object.h"
#include "common/platform/mount_test_support.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/backup_frame.h"
#include "programs/vltc/drivers/command_drivers.h"
#include "programs/vltc/drivers/scripted_stdin_test_support.h"

namespace {

using namespace drivers;

struct Handed {
  std::string fs, hl, ll;
  uint32_t backType, wild, fully, filesOnly, dirsOnly, sparse, rootDir, procRoot, subdirs, entire;
  uint32_t traverse;
  uint8_t filter, console, fileListKind;
  bool tables;
};

struct Engine {
  std::vector<Handed> handed;
  int previewRc = 0;
  int openRc = 0;
  int opens = 0, closes = 0, headings = 0;
  std::string fileName;
  std::vector<std::string> mounts;
  std::vector<fsMountEntry_t> entries;
  std::string rawFs;
};
Engine* engine = nullptr;

int fakePreview(Sess_o*, backupSpec* spec, FILE*, const previewFlags& flags) {
  Handed h{};
  fileSpec_t* f = spec->fileSpecP;
  h.fs = f->fs != nullptr ? f->fs : "";
  h.hl = f->hl != nullptr ? f->hl : "";
  h.ll = f->ll != nullptr ? f->ll : "";
  h.backType = spec->backType;
  h.wild = spec->isWildcarded;
  h.fully = spec->isFullyWildcarded;
  h.filesOnly = spec->filesOnly;
  h.dirsOnly = spec->dirsOnly;
  h.sparse = spec->bSparseTree;
  h.rootDir = spec->isRootDir;
  h.procRoot = spec->bProcRoot;
  h.subdirs = spec->isSubdirsIncluded;
  h.entire = spec->isEntireFilespace;
  h.traverse = flags.traverse;
  h.filter = flags.filter;
  h.console = flags.console;
  h.fileListKind = spec->fileListKind;
  h.tables = spec->corrCTableP != nullptr && spec->corrSTableP != nullptr;
  engine->handed.push_back(h);
  return engine->previewRc;
}
int fakeOpen(char* path, FILE** file) {
  ++engine->opens;
  engine->fileName = path;
  *file = engine->openRc == 0 ? tmpfile() : nullptr;
  return engine->openRc;
}
void fakeClose(FILE*& file) {
  ++engine->closes;
  if (file != nullptr) fclose(file);
  file = nullptr;
}
void fakeHeadings() { ++engine->headings; }
const PreviewCalls kFakePreview = {fakePreview, fakeOpen, fakeClose, fakeHeadings};

int fakeMounts(fsMountEntry_t** list, int) {
  engine->entries.assign(engine->mounts.size(), fsMountEntry_t{});
  *list = nullptr;
  for (size_t i = engine->mounts.size(); i-- > 0;) {
    fsMountEntry_t& e = engine->entries[i];
    snprintf(e.fsName, sizeof e.fsName, "%s", engine->mounts[i].c_str());
    e.next = *list;
    *list = &e;
  }
  return 0;
}
int fakeLoadTable(corrCTable_t* t, uint16_t type, const char* server, const char* node,
                  Comm_p* journal) {
  int rc = defaultBackupCalls().loadClientTable(t, type, server, node, journal);
  if (rc != 0 || engine->rawFs.empty()) return rc;
  ctEntry_p e = t->ctFindItem(t, nullptr, engine->rawFs.c_str(), nullptr);
  if (e != nullptr) e->fsType = const_cast<char*>("RAW");
  return rc;
}
BackupCalls fakeCalls;

int signOnRc = 0;
int fakeCheckSession(Sess_o*, int) { return signOnRc; }
pmPolicyHdr policyHeader{};
pmPolicyHdr* fakePolHdr(policyObject_t*, psqCallType) { return &policyHeader; }

class PreviewDriver : public mount_test::MountCase {
 protected:
  void SetUp() override {
    MountCase::SetUp();
    root = dir.path();
    mnt = mp("mnt");
    add("/", "ext4", "/dev/vda");
    add(mnt, "ext4", "/dev/vdb");
    writeTables();
    ASSERT_EQ(mkdir((root + "/tree").c_str(), 0755), 0);
    std::ofstream(root + "/tree/a.txt") << "a";
    std::ofstream(root + "/list.txt") << root + "/tree/a.txt\n";
    sess = new Sess_o(&options);
    ASSERT_TRUE(sess->sessConstructed());
    policy.psqGetPolHdr = fakePolHdr;
    ownPolicy = sess->policyObject;
    sess->policyObject = &policy;
    fakeCalls = defaultBackupCalls();
    fakeCalls.mountEntries = fakeMounts;
    fakeCalls.loadClientTable = fakeLoadTable;
    setBackupCalls(&fakeCalls);
    setPreviewCalls(&kFakePreview);
    cli::checkSession = fakeCheckSession;
    engine = &state;
    reset();
  }
  void reset() {
    options.verbose = 0;  // QUIET
    options.subdir = 2;
    vltcCB.operandList = nullptr;
    vltcCB.numOperands = 0;
    InitVltcCB(&vltcCB, 0);
    vltcCB.sess = sess;
    vltcCB.command = kCmdPreview;
    vltcCB.subCommand = kSubBackup;
    vltcCB.traverse = 0;
    std::snprintf(vltcCB.previewFile, sizeof vltcCB.previewFile, "%s", "vltprev.txt");
    policyHeader = {};
    policyHeader.hasBackupCG = 1;
    policyHeader.hasArchiveCG = 1;
    state = Engine{};
    state.mounts = {"/", mnt};
    signOnRc = 0;
    GlobalRC::Instance()->clearAllRC();
  }
  void TearDown() override {
    setBackupCalls(nullptr);
    setPreviewCalls(nullptr);
    cli::checkSession = CheckSession;
    vltcCB.operandList = nullptr;
    vltcCB.numOperands = 0;
    InitVltcCB(&vltcCB, 0);
    sess->policyObject = ownPolicy;
    delete sess;
    engine = nullptr;
    MountCase::TearDown();
  }

 public:
  void givenOperands(std::vector<std::string> ops) {
    operands = std::move(ops);
    pointers.clear();
    for (std::string& o : operands) pointers.push_back(o.data());
    pointers.push_back(nullptr);
    vltcCB.operandList = pointers.data();
    vltcCB.numOperands = static_cast<int>(operands.size());
  }
  int run() {
    messages_test::captured().clear();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = WqcPreview(sess);
    out = testing::internal::GetCapturedStdout();
    out += testing::internal::GetCapturedStderr();
    for (const auto& c : messages_test::captured()) out += c.text;
    return rc;
  }
  bool showed(const std::string& id) const { return out.find(id) != std::string::npos; }

 public:
  using MountCase::options;
  std::string root, mnt;
  Sess_o* sess = nullptr;
  policyObject_t policy{};
  policyObject_t* ownPolicy = nullptr;
  Engine state;
  std::vector<std::string> operands;
  std::vector<char*> pointers;
  std::string out;
};

TEST_F(PreviewDriver, RequestsPerOperandAndOption) {
  struct Row {
    const char* name;
    int sub;
    std::vector<std::string> ops;  // "@" stands for the fixture's root
    std::function<void(PreviewDriver*)> set;
    Handed want;  // fs "@" is the fixture root's file space
  };
  // fs, hl, ll, backType, wild, fully, filesOnly, dirsOnly, sparse, rootDir,
  // procRoot, subdirs, entire, traverse, filter, console, fileListKind
  const Row rows[] = {
      {"fully wildcarded with traverse", kSubBackup, {"@/tree/*"},
       [](PreviewDriver*) { vltcCB.traverse = 1; },
       {"/", "@/tree", "/*", 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, true}},
      {"a file, traverse", kSubBackup, {"@/tree/a.txt"},
       [](PreviewDriver*) { vltcCB.traverse = 1; },
       {"/", "@/tree", "/a.txt", 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, true}},
      {"partly wildcarded: files only", kSubArchive, {"@/tree/a*"}, nullptr,
       {"/", "@/tree", "/a*", 4, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, true}},
      {"partly wildcarded with DIRSONLY", kSubBackup, {"@/tree/a*"},
       [](PreviewDriver*) { vltcCB.dirsOnly = 1; },
       {"/", "@/tree", "/a*", 2, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, true}},
      {"FILTER and CONSOLE", kSubBackup, {"@/tree/a.txt"},
       [](PreviewDriver*) {
         vltcCB.filter = 2;
         std::snprintf(vltcCB.infoFile, sizeof vltcCB.infoFile, "%s", "<console>");
       },
       {"/", "@/tree", "/a.txt", 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0, true}},
      {"VOLINFORMATION", kSubBackup, {"@/tree/a.txt"},
       [](PreviewDriver*) { vltcCB.volInformation = 1; },
       {"/", "@/tree", "/a.txt", 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, true}},
      {"a whole mounted file system previews its root", kSubBackup, {"#"}, nullptr,
       {"#", "", "/*", 2, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    vltcCB.subCommand = row.sub;
    std::vector<std::string> ops;
    for (std::string o : row.ops) {
      if (o == "#") o = mnt;
      if (o[0] == '@') o = root + o.substr(1);
      ops.push_back(o);
    }
    givenOperands(ops);
    if (row.set) row.set(this);
    ASSERT_EQ(run(), 0) << out;
    ASSERT_EQ(state.handed.size(), 1u) << out;
    const Handed& h = state.handed[0];
    Handed w = row.want;
    if (w.fs == "#") w.fs = mnt;
    if (w.hl[0] == '@') w.hl = root + w.hl.substr(1);
    EXPECT_EQ(h.fs, w.fs);
    EXPECT_EQ(h.hl, w.hl);
    EXPECT_EQ(h.ll, w.ll);
    EXPECT_EQ(h.backType, w.backType);
    EXPECT_EQ(h.wild, w.wild);
    EXPECT_EQ(h.fully, w.fully);
    EXPECT_EQ(h.filesOnly, w.filesOnly);
    EXPECT_EQ(h.dirsOnly, w.dirsOnly);
    EXPECT_EQ(h.sparse, w.sparse);
    EXPECT_EQ(h.rootDir, w.rootDir);
    EXPECT_EQ(h.procRoot, w.procRoot);
    EXPECT_EQ(h.subdirs, 0u);
    EXPECT_EQ(h.entire, 0u);
    EXPECT_EQ(h.traverse, w.traverse);
    EXPECT_EQ(h.filter, w.filter);
    EXPECT_EQ(h.console, w.console);
    EXPECT_TRUE(h.tables);
    EXPECT_EQ(state.headings, w.console);
    EXPECT_EQ(state.opens, 1);
    EXPECT_EQ(state.closes, 1);
    // 10010 names the preview file, with CONSOLE too.
    EXPECT_TRUE(showed("VLM10010I The preview was written to vltprev.txt")) << out;
    EXPECT_EQ(vltcCB.backupController, nullptr);
  }
}

TEST_F(PreviewDriver, RefusalsAndTheirResults) {
  struct Row {
    const char* name;
    std::function<void(PreviewDriver*)> set;
    int result;
    const char* shown;  // a fragment of what was shown, or null
    size_t handed;
  };
  const Row rows[] = {
      {"unknown subcommand", [](PreviewDriver*) { vltcCB.subCommand = kSubRestore; }, -1,
       "Unknown function for preview function.  Please refer to manual.\n", 0},
      {"sign-on fails", [](PreviewDriver*) { signOnRc = 137; }, 1, nullptr, 0},
      {"no operand", [](PreviewDriver* t) { t->givenOperands({}); }, -1, "VLM1079E", 0},
      {"no backup copy group, archive too",
       [](PreviewDriver*) {
         vltcCB.subCommand = kSubArchive;
         policyHeader.hasBackupCG = 0;
       },
       -1, "VLM1263E", 0},
      {"an unmounted whole file system",
       [](PreviewDriver* t) {
         t->givenOperands({t->mnt});
         t->state.mounts = {"/"};
       },
       4, "VLM1081E", 0},
      {"a RAW volume leaves the result", [](PreviewDriver* t) { t->state.rawFs = "/"; }, 0, nullptr,
       0},
      {"the preview file cannot be opened", [](PreviewDriver* t) { t->state.openRc = 164; }, 164,
       nullptr, 0},
      {"the engine fails", [](PreviewDriver* t) { t->state.previewRc = 12; }, 4, "VLM10010I", 1},
      {"a file list that is no regular file",
       [](PreviewDriver* t) {
         vltcCB.fileListGiven = 1;
         std::snprintf(vltcCB.fileList, sizeof vltcCB.fileList, "%s", (t->root + "/tree").c_str());
       },
       104, nullptr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    givenOperands({root + "/tree/a.txt"});
    row.set(this);
    EXPECT_EQ(run(), row.result) << out;
    if (row.shown != nullptr) {
      EXPECT_TRUE(showed(row.shown)) << out;
    }
    EXPECT_EQ(state.handed.size(), row.handed);
    // A file that was opened is closed.
    EXPECT_EQ(state.closes, state.openRc == 0 ? state.opens : 0);
  }
}

TEST_F(PreviewDriver, PromptAndFileList) {
  // VERBOSE asks; "no" stops with 1074 and 101 before any operand.
  options.verbose = 1;
  givenOperands({root + "/tree/a.txt"});
  {
    drivers_test::ScriptedStdin input("n\n");
    EXPECT_EQ(run(), 101) << out;
  }
  EXPECT_TRUE(showed("VLM10009I")) << out;
  EXPECT_TRUE(showed("VLM1074E")) << out;
  EXPECT_TRUE(state.handed.empty());
  EXPECT_EQ(state.opens, 0);

  // A regular list file is one request marked as a list of names.
  reset();
  vltcCB.fileListGiven = 1;
  std::snprintf(vltcCB.fileList, sizeof vltcCB.fileList, "%s", (root + "/list.txt").c_str());
  ASSERT_EQ(run(), 0) << out;
  ASSERT_EQ(state.handed.size(), 1u);
  EXPECT_EQ(state.handed[0].ll, "/list.txt");
  EXPECT_NE(state.handed[0].fileListKind, 0);
}

TEST_F(PreviewDriver, SeveralOperandsOneRefused) {
  givenOperands({root + "/tree/a.txt", mnt, root + "/tree/*"});
  state.mounts = {"/"};  // mnt is no mount point now: 1081, the others go on
  EXPECT_EQ(run(), 4) << out;
  EXPECT_EQ(state.handed.size(), 2u);
  EXPECT_TRUE(showed("VLM1081E")) << out;
}

TEST_F(PreviewDriver, TheRequestIsTracedInThirteenLines) {
  traceToConsole();
  TR_INCLEXCL = 1;
  givenOperands({root + "/tree/a*"});
  vltcCB.traverse = 1;
  vltcCB.filter = 1;
  ASSERT_EQ(run(), 0) << out;
  TR_INCLEXCL = 0;
  std::string text;
  {
    std::lock_guard<std::mutex> hold(trace_test::consoleTextMutex());
    text = trace_test::consoleText();
  }
  const std::string want = "WqcPreview(): calling Preview with backupSpec:\n"
                           "     fs: /\n"
                           "     hl: " + root + "/tree\n"
                           "     ll: /a*\n"
                           "     previewFileName  : vltprev.txt\n"
                           "     traverse         : 1\n"
                           "     filter           : 1\n"
                           "     filesOnly        : 1\n"
                           "     dirsOnly         : 0\n"
                           "     objectType       : 1\n"  // a file, by the engine defaults
                           "     isFullyWildcarded: 0\n"
                           "     isWildcarded     : 1\n"
                           "     isSubdirsIncluded: 0\n"
                           "     isEntireFilespace: 0\n";
  EXPECT_NE(text.find(want), std::string::npos) << text;
}

}  // namespace
