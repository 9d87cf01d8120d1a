// The selective walk over a fixture tree with a recording producer: what is
// descended, what is sent, what is refused, and how the batch ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/backup/backup_drivers.h"
#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/backup/incr_backup.h"
#include "common/backup/selective_backup.h"
#include "common/comm/comm_test_support.h"
#include "common/comm/session.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/attrib.h"
#include "common/files/dir_entries.h"
#include "common/files/file_spec.h"
#include "common/files/file_spec_names.h"
#include "common/files/fs_statistics.h"
#include "common/core/tracked_memory.h"
#include "common/operations/txn_block.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/options/pattern_match.h"
#include "common/options/policy_object.h"
#include "common/sources/group_table.h"

namespace {

// What the stubbed producer was asked to do. Calls go into a set, so their order and repeats are
// lost and a test compares only what was sent, whatever order the directory is read in. Statuses
// stay in a vector because the tests count repeats of one report.
struct Record {
  std::set<std::string> calls;
  std::vector<std::string> statuses;
  int inits = 0, ends = 0, aborts = 0;
};
// The stubs are plain function pointers and can't capture the fixture, so they reach its Record
// through this pointer. It is valid only between SetUp and TearDown.
Record* rec = nullptr;

// Path and name without the file space. A specification passed with the call wins over the
// request's own. The root path is dropped, so a.txt at the top reads "/a.txt" and not "//a.txt".
std::string nameOf(backupSpec* bs, fileSpec_t* spec) {
  fileSpec_t* s = spec != nullptr ? spec : bs->fileSpecP;
  std::string hl = s->hl != nullptr ? s->hl : "";
  if (hl == "/") hl.clear();
  return hl + (s->ll != nullptr ? s->ll : "");
}

// Each test gets its own tree below top, a session on zeroed options and a backup object whose
// producer calls are replaced by recording stubs.
class Selective : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so it has to be checked for
    // here before the session is built.
    if (HasFatalFailure()) return;
    rec = &r;
    top = dir.path() + "/top";
    // mkdir makes one level at a time, so the empty entry (top itself) comes first and /s2 stands
    // before /s2/x.
    for (const char* d : {"", "/s1", "/s2", "/s2/x"}) mkdir((top + d).c_str(), 0755);
    for (const char* f : {"/a.txt", "/b.log", "/s1/a.txt", "/s1/c.txt", "/s2/x/a.txt"})
      std::ofstream(top + f) << "data";
    savedOptions = optionsP;
    optionsP = &options;
    sess = std::make_unique<Sess_o>(&options);
    // Each status is kept as "code/rc", so a failure (66) for a missing file (104) reads "66/104".
    // The callback answers 140, which means go on; another answer could stop the work under test.
    obj = baNewBackupObj(sess.get(), [](int code, TxnBlock* item, void*) {
      rec->statuses.push_back(std::to_string(code) + "/" + std::to_string(item->rc));
      return 140;
    }, nullptr, nullptr, nullptr);
    ASSERT_NE(obj, nullptr);
    backup::IncrScanCalls c{};
    // The key is the action and the name: action 1 for a file, 2 for a directory, as in "2:/s1".
    c.backObj = [](txnProducerObject_t*, int action, backupSpec* bs, Attrib*, fileSpec_t* spec) {
      rec->calls.insert(std::to_string(action) + ":" + nameOf(bs, spec));
      return 0;
    };
    // The "arch" prefix keeps archive actions apart from backup ones in the same set.
    c.archFile = [](txnProducerObject_t*, int action, backupSpec* bs, Attrib*, ServerAttrib*,
                    const char*, fileSpec_t* spec) {
      rec->calls.insert("arch" + std::to_string(action) + ":" + nameOf(bs, spec));
      return 0;
    };
    // The comma operator counts the call and still returns 0 for success.
    c.init = [](txnProducerObject_t*, int) { return ++rec->inits, 0; };
    c.end = [](txnProducerObject_t*) { return ++rec->ends, 0; };
    c.abort = [](txnProducerObject_t*) { ++rec->aborts; };
    c.solveSparseTree = [](txnProducerObject_t*, Sess_o*, backupSpec*, uint8_t, const char*,
                           fileSpec_t*) { return 0; };
    c.addToSparseTree = [](txnProducerObject_t*, fileSpec_t*, Attrib*) { return 0; };
    c.availability = [](fileSpec_t*) { return 0; };
    // The table is registered by address, so it is kept in the fixture and not in a local of
    // SetUp. Tests that replace an entry change this copy and register it again.
    calls = c;
    backup::setIncrScanCalls(&calls);
  }
  // This runs even when an assertion in SetUp failed, hence the null check. The backup object goes
  // before the session it was made with, and the specifications go after both, since requests and
  // the walk only borrow them.
  void TearDown() override {
    backup::setIncrScanCalls(nullptr);
    if (obj != nullptr) baDeleteBackupObj(obj);
    sess.reset();
    for (fileSpec_t* s : specs) fmDeleteFileSpec(s);
    optionsP = savedOptions;
    rec = nullptr;
    comm_test::CatalogueCase::TearDown();
  }
  // Builds a request for a name pattern in the root of the file space top. The backupSpec is
  // returned by value but only points to its fileSpec_t, which the fixture owns through specs, so
  // copies of a request share one specification.
  backupSpec request(uint32_t type, const char* name, bool subdirs, bool wild) {
    fileSpec_t* spec = fmNewFileSpec(top.c_str(), "/", name);
    specs.push_back(spec);
    backupSpec bs = baInitDefaultSpec(spec, 0);
    bs.backType = type;
    bs.isSubdirsIncluded = subdirs;
    bs.isWildcarded = wild;
    bs.bSkipBase = 1;
    return bs;
  }

  core_test::TempDir dir;
  std::string top;
  Record r;
  clientOptions options{};
  clientOptions* savedOptions = nullptr;
  std::unique_ptr<Sess_o> sess;
  backupPrivObject_t* obj = nullptr;
  backup::IncrScanCalls calls{};
  std::vector<fileSpec_t*> specs;
};

// b.log and s1/c.txt do not match and are not sent, nor are the directories passed through: /s2
// and /s2/x leave no "2:" entry although the file below them is found.
TEST_F(Selective, WithoutAWildcardEverySubdirectoryIsDescendedButOnlyMatchesSent) {
  backupSpec bs = request(2, "/a.txt", true, false);
  EXPECT_EQ(baSelective(obj, &bs), 0);
  EXPECT_EQ(r.calls, (std::set<std::string>{"1:/a.txt", "1:/s1/a.txt", "1:/s2/x/a.txt"}));
  EXPECT_EQ(r.inits, 1);
  EXPECT_EQ(r.ends, 1);
  // The walk went as deep as /s2/x, so this shows that the caller's specification names the
  // starting directory again.
  EXPECT_EQ(std::string(bs.fileSpecP->hl), "/");
  EXPECT_EQ(std::string(bs.fileSpecP->ll), "/a.txt");
}

TEST_F(Selective, AWildcardSendsDirectoriesAndFiles) {
  backupSpec bs = request(2, "/*", true, true);
  EXPECT_EQ(baSelective(obj, &bs), 0);
  // Here the directories match the pattern too and are sent as objects of their own with action 2.
  EXPECT_EQ(r.calls, (std::set<std::string>{"1:/a.txt", "1:/b.log", "2:/s1", "1:/s1/a.txt",
                                            "1:/s1/c.txt", "2:/s2", "2:/s2/x", "1:/s2/x/a.txt"}));
  // One level only without subdirectories.
  r.calls.clear();
  backupSpec one = request(2, "/*.txt", false, true);
  EXPECT_EQ(baSelective(obj, &one), 0);
  EXPECT_EQ(r.calls, (std::set<std::string>{"1:/a.txt"}));
}

// An archive goes through archFile, with action 6 for files and 29 for directories.
TEST_F(Selective, ArchiveQueuesArchiveActionsAndRefusesAWildDescription) {
  char description[] = "monthly";
  backupSpec bs = request(4, "/*", false, true);
  bs.archDescription = description;
  EXPECT_EQ(baSelective(obj, &bs), 0);
  EXPECT_EQ(r.calls, (std::set<std::string>{"arch6:/a.txt", "arch6:/b.log", "arch29:/s1",
                                            "arch29:/s2"}));
  r.calls.clear();
  char wild[] = "month*";
  bs.archDescription = wild;
  EXPECT_EQ(baSelective(obj, &bs), 924);
  EXPECT_TRUE(r.calls.empty());
  // The count is still 1 from the first archive: the wild description is refused before a batch is
  // opened.
  EXPECT_EQ(r.inits, 1);
}

// A subdirectory whose path is over the server's limit is reported and the
// walk goes on with the next one.
TEST_F(Selective, ASubdirectoryOverThePathLimitIsReportedAndSkipped) {
  mkdir((top + "/s1/a-very-long-directory-name").c_str(), 0755);
  std::ofstream(top + "/s1/a-very-long-directory-name/a.txt") << "x";
  // The path limit is 20. "/s1/a-very-long-directory-name" has 30 characters and is over it, while
  // "/s2/x" with 5 fits. No name here comes near 256.
  fileNameLimits limits{20, 256};
  backupSpec bs = request(2, "/a.txt", true, false);
  bs.nameLimitsP = &limits;
  // A skipped subdirectory does not fail the request: the result stays 0 and the batch is ended
  // normally, so only the status tells of it.
  EXPECT_EQ(baSelective(obj, &bs), 0);
  EXPECT_EQ(r.calls, (std::set<std::string>{"1:/a.txt", "1:/s1/a.txt", "1:/s2/x/a.txt"}));
  EXPECT_EQ(std::count(r.statuses.begin(), r.statuses.end(), "66/119"), 1);
  EXPECT_EQ(r.ends, 1);
}

// The batch starts with the request's group fields, so that a group
// leader's specification, attributes, flag and code reach the producer.
TEST_F(Selective, TheBatchCarriesTheGroupLeadersFields) {
  struct Seen {
    int calls = 0, type = -1, flag = -1, initArg = -1;
    fileSpec_t* spec = nullptr;
    Attrib* attr = nullptr;
    std::string code;
  };
  // Static, so that the captureless initGroup stub can use it. It would outlive a repeated run of
  // the test, hence the reset on the next line.
  static Seen seen;
  seen = Seen{};
  calls.initGroup = [](txnProducerObject_t*, int type, fileSpec_t* spec, Attrib* attr, int flag,
                       const char* code, int initArg) {
    ++seen.calls;
    seen.type = type;
    seen.spec = spec;
    seen.attr = attr;
    seen.flag = flag;
    seen.code = code != nullptr ? code : "(null)";
    seen.initArg = initArg;
    return 0;
  };
  backup::setIncrScanCalls(&calls);
  fileSpec_t* leader = fmNewFileSpec("/vfs", "", "/group");
  specs.push_back(leader);
  Attrib leaderAttr{};
  // Takes and returns the request by value, so each caller gets its own group fields, though the
  // file specification behind them stays shared.
  auto withLeader = [&](backupSpec bs) {
    bs.altFileSpecP = leader;
    bs.altAttribP = &leaderAttr;
    bs.groupLeaderFlag = 1;
    memcpy(bs.groupLeaderCode, "ABCD", 4);  // all four bytes used: no terminator
    bs.prodInitValue = 77;
    return bs;
  };
  backupSpec sel = withLeader(request(2, "/a.txt", false, false));
  EXPECT_EQ(baSelective(obj, &sel), 0);
  backupSpec full = withLeader(request(7, "/a.txt", false, false));
  // The full backup ends with 906, but its batch is started first, so initGroup is still called.
  EXPECT_EQ(baFull(obj, &full), 906);
  // One call came from the selective and one from the full backup. Each call overwrites the
  // fields, so the values below are those of the later one.
  ASSERT_EQ(seen.calls, 2);
  EXPECT_EQ(seen.type, 0);  // bAltFsSpec
  EXPECT_EQ(seen.spec, leader);
  EXPECT_EQ(seen.attr, &leaderAttr);
  EXPECT_EQ(seen.flag, 1);
  // The stub reads the code as a C string, so exactly "ABCD" means that the four unterminated
  // bytes arrived with a terminator added.
  EXPECT_EQ(seen.code, "ABCD");
  EXPECT_EQ(seen.initArg, 77);
  // A snapshot difference walks inside a batch its driver opened.
  backupSpec diff = withLeader(request(44, "/a.txt", false, false));
  EXPECT_EQ(baSelective(obj, &diff), 0);
  EXPECT_EQ(seen.calls, 2);
  // With initGroup set, none of the three requests went through the plain init.
  EXPECT_EQ(r.inits, 0);
}

// The batch is given up with abort, and no object reaches the producer.
TEST_F(Selective, AFullBackupOnThisPlatformEndsWith906) {
  backupSpec bs = request(7, "/a.txt", false, false);
  EXPECT_EQ(baFull(obj, &bs), 906);
  EXPECT_EQ(r.aborts, 1);
  EXPECT_TRUE(r.calls.empty());
}

// A parent excluded by EXCLUDE.DIR refuses a selective request (185) and
// nothing is sent; an archive of the same path is not refused.
TEST_F(Selective, AnExcludedParentRefusesSelectiveButNotArchive) {
  alignas(8) unsigned char program[kIEProgramSize];
  int length = 0;
  specialchars set{};
  const std::string pattern = top + "/s2";
  ASSERT_EQ(mxCompile(pattern.c_str(), program, sizeof program, &length, &set, 0), 0);
  // The compiled pattern lies in the same block as its rule, hence the header size plus length.
  // calloc leaves the header's other fields zero.
  auto* rule = static_cast<mxDirExcl*>(calloc(1, sizeof(mxDirExcl) + length));
  memcpy(rule->program(), program, length);
  inclExclObj lists;
  lists.dirExList = rule;
  policyObject_t* policy = new_PolicyObject(nullptr);
  policy->ieObject = &lists;
  policy->psqSetDirExcl(policy, kPsqDirExclList, &lists.dirExList);
  // The session's own policy is kept aside and must be back in place before the test's policy is
  // deleted, because the session is destroyed later, in TearDown.
  policyObject_t* sessionPolicy = sess->policyObject;
  sess->policyObject = policy;
  // The rule names /s2 and the request starts in /s2/x, so it is a parent of the files, not the
  // files themselves, that matches.
  fileSpec_t* below = fmNewFileSpec(top.c_str(), "/s2/x", "/*");
  specs.push_back(below);
  backupSpec bs = baInitDefaultSpec(below, 0);
  bs.backType = 2;
  bs.isWildcarded = 1;
  bs.bSkipBase = 1;
  EXPECT_EQ(baSelective(obj, &bs), 140);
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(r.statuses, (std::vector<std::string>{"66/185"}));
  // The refusal comes before any batch is opened, so there is nothing to end or abort.
  EXPECT_EQ(r.inits, 0);
  bs.backType = 4;
  EXPECT_EQ(baSelective(obj, &bs), 0);
  EXPECT_EQ(r.calls, (std::set<std::string>{"arch6:/s2/x/a.txt"}));
  sess->policyObject = sessionPolicy;
  // The list lets go of the rule before it is freed, so that neither lists nor the policy is left
  // holding a dangling pointer.
  lists.dirExList = nullptr;
  free(rule);
  delete_PolicyObject(policy);
}

// A file list: quoted names, blank and comment lines skipped and not
// counted, a missing name reported (104) while the rest is backed up, a
// token over the parser's limit failed with 128; a list where every line
// fails closes no batch; a list that cannot be opened records 104.
TEST_F(Selective, AFileListBacksUpEachLineAndReportsTheBadOnes) {
  backup::baPrepareCalls prepare{};
  prepare.checkSession = [](Sess_o*, int) { return 0; };
  prepare.prepareFilespace = [](Sess_o*, corrCTable_t*, corrSTable_t*, fileSpec_t* spec, char*) {
    // Every entry gets the same file space id, which is why the whole list fits into one batch
    // below.
    spec->fsID = 7;
    return 0;
  };
  prepare.incrDateUpdate = [](Sess_o*, uint32_t, char*, uint16_t, nfDate*) { return 0; };
  prepare.fsInclExcl = [](clientOptions*, fileSpec_t*) -> DccIEOptValFs* { return nullptr; };
  backup::baSetPrepareCalls(&prepare);
  mkdir((top + "/with space").c_str(), 0755);
  std::ofstream(top + "/with space/q.txt") << "q";
  const std::string listPath = dir.path() + "/list";
  // Of these lines the first and the last are sent. The first is quoted because its path holds a
  // space. The missing file gives 66/104 and the 1400-character name 66/128; the empty line, the
  // line of spaces and the comment give no status.
  std::ofstream(listPath) << "\"" << top << "/with space/q.txt\"\n"
                          << "\n   \n* a comment\n"
                          << top << "/missing.txt\n"
                          << top << "/" << std::string(1400, 'n') << "\n"
                          << top << "/s1/c.txt\n";
  auto listRequest = [&](const std::string& name) {
    fileSpec_t* spec = fmNewFileSpec("", "", name.c_str());
    specs.push_back(spec);
    backupSpec bs = baInitDefaultSpec(spec, 0);
    bs.backType = 2;
    bs.fileListKind = 1;
    return bs;
  };
  backupSpec bs = listRequest(listPath);
  EXPECT_EQ(baFileListSelective(obj, &bs), 0);
  // The names are shown without their file space, wherever it is mounted.
  auto endsWith = [](const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  ASSERT_EQ(r.calls.size(), 2u);
  // The set is sorted, so "/top/s1" comes before "/top/with space" whatever the order of the list.
  EXPECT_TRUE(endsWith(*r.calls.begin(), "/top/s1/c.txt")) << *r.calls.begin();
  EXPECT_TRUE(endsWith(*r.calls.rbegin(), "/top/with space/q.txt")) << *r.calls.rbegin();
  EXPECT_EQ(r.calls.begin()->substr(0, 2), "1:");
  EXPECT_EQ(std::count(r.statuses.begin(), r.statuses.end(), "66/104"), 1);
  EXPECT_EQ(std::count(r.statuses.begin(), r.statuses.end(), "66/128"), 1);
  EXPECT_EQ(r.inits, 1);
  EXPECT_EQ(r.ends, 1);
  // While the list is worked through the request stands for its entries; afterwards it must point
  // to the list's own specification again.
  EXPECT_EQ(bs.fileSpecP, specs.back());
  // What preparation made for the request is the request handler's to free.
  auto freeParts = [](backupSpec& b) {
    if (b.nameLimitsP != nullptr) vltFree(b.nameLimitsP, __FILE__, __LINE__);
    delete b.fsStatsP;
    b.nameLimitsP = nullptr;
    b.fsStatsP = nullptr;
  };
  freeParts(bs);

  // Assigning a fresh Record empties it in place, so rec stays valid.
  r = Record{};
  const std::string badPath = dir.path() + "/bad";
  std::ofstream(badPath) << top << "/missing.txt\n" << top << "/nowhere\n";
  backupSpec bad = listRequest(badPath);
  EXPECT_EQ(baFileListSelective(obj, &bad), 0);
  EXPECT_EQ(r.ends, 0);
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(std::count(r.statuses.begin(), r.statuses.end(), "66/104"), 2);
  freeParts(bad);

  backupSpec none = listRequest(dir.path() + "/no-such-list");
  EXPECT_EQ(baFileListSelective(obj, &none), 104);

  // An archive whose description holds a wildcard ends the list with 924,
  // not with the closing batch's 0.
  r = Record{};
  char wild[] = "month*";
  backupSpec archive = listRequest(listPath);
  archive.backType = 4;
  archive.archDescription = wild;
  EXPECT_EQ(baFileListSelective(obj, &archive), 924);
  EXPECT_TRUE(r.calls.empty());
  freeParts(archive);

  // With a group each entry's file space is registered as a member group
  // before its batch starts; a request whose group is not open has none to
  // register in (109), so the list ends there with nothing sent and no batch
  // opened.
  r = Record{};
  // The table is left empty, so the group NIGHTLY is not open in it.
  groupTable_t groups;
  char groupName[] = "NIGHTLY";
  char groupFs[] = "/VFS";
  backupSpec grouped = listRequest(listPath);
  grouped.groupName = groupName;
  grouped.groupFsName = groupFs;
  grouped.groupTableP = &groups;
  EXPECT_EQ(baFileListSelective(obj, &grouped), 109);
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(r.inits, 0);
  EXPECT_EQ(r.ends, 0);
  EXPECT_EQ(grouped.fileSpecP, specs.back());
  freeParts(grouped);
  backup::baSetPrepareCalls(nullptr);
}

// Lines on two file spaces (the fixture's s2 mounted on its own): the first
// file space's batch is closed before the second one starts and before
// anything of the second is sent.
std::string mountTop;
// Global for the same reason as rec: the stubs cannot capture the test's vector.
std::vector<std::string>* events = nullptr;
TEST_F(Selective, AFileListOnTwoFileSpacesGivesTwoBatchesInOrder) {
  std::vector<std::string> seen;
  events = &seen;
  mountTop = top;
  backup::baPrepareCalls prepare{};
  prepare.checkSession = [](Sess_o*, int) { return 0; };
  // Stands in for the mount lookup. For top/s2/x/a.txt the name is cut off, leaving top/s2/x; that
  // begins with top/s2, so the file space is top/s2, the path "/x" and the id 8. For top/a.txt the
  // rest is empty, so the path becomes "/" and the id 7.
  prepare.prepareFilespace = [](Sess_o*, corrCTable_t*, corrSTable_t*, fileSpec_t* spec, char*) {
    const std::string full = fmGetFullName(spec);
    const std::string name = spec->ll != nullptr ? spec->ll : "";
    const std::string path = full.substr(0, full.size() - name.size());
    const std::string s2 = mountTop + "/s2";
    const std::string fs = path.compare(0, s2.size(), s2) == 0 ? s2 : mountTop;
    std::string hl = path.substr(fs.size());
    if (hl.empty()) hl = "/";
    fmSetFileSpace(spec, fs.c_str());
    fmSetPathName(spec, hl.c_str());
    spec->fsID = fs == s2 ? 8 : 7;
    events->push_back("prepare " + name);
    return 0;
  };
  prepare.incrDateUpdate = [](Sess_o*, uint32_t, char*, uint16_t, nfDate*) { return 0; };
  prepare.fsInclExcl = [](clientOptions*, fileSpec_t*) -> DccIEOptValFs* { return nullptr; };
  backup::baSetPrepareCalls(&prepare);
  calls.init = [](txnProducerObject_t*, int) { return events->push_back("init"), 0; };
  calls.end = [](txnProducerObject_t*) { return events->push_back("end"), 0; };
  calls.backObj = [](txnProducerObject_t*, int, backupSpec* bs, Attrib*, fileSpec_t* spec) {
    return events->push_back("send " + nameOf(bs, spec)), 0;
  };
  backup::setIncrScanCalls(&calls);
  const std::string listPath = dir.path() + "/two";
  std::ofstream(listPath) << top << "/a.txt\n" << top << "/s2/x/a.txt\n";
  fileSpec_t* spec = fmNewFileSpec("", "", listPath.c_str());
  specs.push_back(spec);
  backupSpec bs = baInitDefaultSpec(spec, 0);
  bs.backType = 2;
  bs.fileListKind = 1;
  EXPECT_EQ(baFileListSelective(obj, &bs), 0);
  // The second entry is prepared before the first batch ends, because only then is it known to lie
  // on another file space. Both prepare events read "/a.txt" since they log the name without its
  // path.
  EXPECT_EQ(seen, (std::vector<std::string>{"prepare /a.txt", "init", "send /a.txt",
                                            "prepare /a.txt", "end", "init", "send /x/a.txt",
                                            "end"}));
  if (bs.nameLimitsP != nullptr) vltFree(bs.nameLimitsP, __FILE__, __LINE__);
  delete bs.fsStatsP;
  backup::baSetPrepareCalls(nullptr);
  events = nullptr;
}

// The by-date walk sends only what was modified after the date: a file
// modified exactly at it stays, one a second later goes; nothing else is
// asked of the producer.
TEST_F(Selective, TheByDateIncrementalSendsOnlyLaterFiles) {
  const time_t t = 1'700'000'000;
  // Sets access and modification time to whole seconds. The assertion inside leaves only the
  // lambda, not the test.
  auto touch = [&](const char* name, time_t when) {
    timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes((top + name).c_str(), times), 0);
  };
  for (const char* f : {"/a.txt", "/b.log", "/s1/c.txt", "/s2/x/a.txt"}) touch(f, t - 100);
  // Creating entries gave the directories a current time, so they are set back as well; otherwise
  // they would count as modified after the date.
  for (const char* d : {"/s1", "/s2", "/s2/x"}) touch(d, t - 100);
  touch("/a.txt", t);
  touch("/s1/a.txt", t + 1);
  touch("/s1", t - 100);
  // The date is made from an attribute record holding t, so a.txt, set to exactly t, is the
  // boundary case and s1/a.txt at t + 1 the first one past it.
  Attrib at{};
  at.dep.mtime = static_cast<uint32_t>(t);
  nfDate date{};
  fioAttrToNfdate(&at, &date, 1, 0);
  backupSpec bs = request(1, "/*", true, true);
  bs.isEntireFilespace = 1;
  bs.isFullyWildcarded = 1;
  bs.bDiskCache = 1;  // never used by date
  EXPECT_EQ(baPartIncremental(obj, &bs, &date), 0);
  EXPECT_EQ(r.calls, (std::set<std::string>{"1:/s1/a.txt"}));
  // The walk clears the flag in the caller's request itself.
  EXPECT_EQ(bs.bDiskCache, 0u);
  EXPECT_EQ(r.inits, 1);
  EXPECT_EQ(r.ends, 1);
}

}  // namespace
