// The incremental walk against vltserver (a child process on port 0, its
// catalogue seeded through the insert verb), with a recording producer in
// place of the transaction producer and a relay that counts the verbs the
// client sends: the query plan of each method, the producer calls the merge
// gives, the fall-back when the file list does not fit in memory, the reopen
// bound, the read failures and the path limit of the walk, and the disk
// cache's life.
#include "common/backup/incr_backup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/backup/incr_backup_test_support.h"
#include "common/backup/name_limits.h"
#include "common/comm/session.h"
#include "common/core/tracked_memory.h"
#include "common/files/corr_table.h"
#include "common/files/dir_entries.h"
#include "common/files/file_spec.h"
#include "common/files/fs_statistics.h"
#include "common/localdb/backup_cache.h"
#include "common/localdb/dir_tree.h"
#include "common/messages/log_files.h"
#include "common/messages/log_test_support.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/options/policy_object.h"
#include "common/options/policy_bind.h"
#include "common/sources/group_table.h"
#include "common/verbs/backup_maint.h"
#include "common/verbs/fs_verbs.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/txn_verbs.h"
#include "standins/server/server_constants.h"

namespace {

using incr_test::Call;
using incr_test::Recorder;
using incr_test::VerbRelay;
using objectstore_test::Names;

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Which directory's read a case makes fail, and with what.
std::string failingDir;
int failingRc = 0;
int failingRead(policyObject_t* policy, int dirPool, int objPool, fileSpec_t* spec,
                S_DirEntNode** dirs, S_DirEntNode** objs, int state, int scanFlag,
                fileNameLimits* limits, int sortObjs, int sortDirs, int flag, int noExclude,
                DEventCollector* events, int clientType, fsStatsObject* stats) {
  std::string hl = spec->hl != nullptr ? spec->hl : "";
  if (hl == failingDir) return failingRc;
  return fioGetDirEntries2(policy, dirPool, objPool, spec, dirs, objs,
                           static_cast<cliFuncState_t>(state), scanFlag, limits, sortObjs,
                           sortDirs, flag, noExclude, events, static_cast<cliType_t>(clientType),
                           stats);
}

// The listings the walk asks for: the path, then which lists each fills
// ("dirs", "files" or both).
std::multiset<std::string> listings;
int countingRead(policyObject_t* policy, int dirPool, int objPool, fileSpec_t* spec,
                 S_DirEntNode** dirs, S_DirEntNode** objs, int state, int scanFlag,
                 fileNameLimits* limits, int sortObjs, int sortDirs, int flag, int noExclude,
                 DEventCollector* events, int clientType, fsStatsObject* stats) {
  listings.insert(std::string(spec->hl != nullptr ? spec->hl : "") + (dirs != nullptr ? " dirs" : "") +
                  (objs != nullptr ? " files" : ""));
  return fioGetDirEntries2(policy, dirPool, objPool, spec, dirs, objs,
                           static_cast<cliFuncState_t>(state), scanFlag, limits, sortObjs,
                           sortDirs, flag, noExclude, events, static_cast<cliType_t>(clientType),
                           stats);
}

int cacheFailures = 0;
// Fails the inserts of files.
int failingCacheAdd(baCache* cache, const char* key, const Attrib* attr, uint64_t value) {
  if (cacheFailures > 0 && (attr->type & 0x7) == 1) return 102;
  return cache->baCacheAddEntry(key, attr, value, 0);
}

class IncrWalk : public serve_test::ServeCase {
 protected:
  void SetUp() override {
    ServeCase::SetUp();
    if (HasFatalFailure()) return;
    registerNode("ALPHA", "Secret1");
    server = std::make_unique<serve_test::ServerProcess>(dataDir);
    ASSERT_TRUE(server->start(switches()));
    relay = std::make_unique<VerbRelay>(server->port());
    ASSERT_GT(relay->port(), 0);
    sess = signOnThroughRelay();
    ASSERT_NE(sess, nullptr);
    makeTree();
    fsId = addFileSpace(top);
    ASSERT_NE(fsId, 0u);
    recorder = Recorder{};
    incr_test::recorder = &recorder;
    calls = incr_test::recordingCalls();
    backup::setIncrScanCalls(&calls);
    obj = baNewBackupObj(sess.get(), incr_test::recStatus, nullptr, nullptr, nullptr);
    ASSERT_NE(obj, nullptr);
  }
  void TearDown() override {
    backup::setIncrScanCalls(nullptr);
    failingDir.clear();
    cacheFailures = 0;
    if (obj != nullptr) baDeleteBackupObj(obj);
    for (fileSpec_t* s : specs) fmDeleteFileSpec(s);
    sess.reset();
    if (relay != nullptr) relay->stop();
    incr_test::recorder = nullptr;
    ServeCase::TearDown();
  }
  virtual std::vector<std::string> switches() { return {}; }

  serve_test::SessionPtr signOnThroughRelay() {
    snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "127.0.0.1");
    options.tcpPort = relay->port();
    serve_test::SessionPtr s(new_SessionObject(&options, 1));
    if (s == nullptr) return s;
    s->sessSetUint16(26, kCommMethodTcpIp);
    s->sessSetUint8(10, 21);
    if (s->sessInit() != 0 || s->sessOpen() != 0) return nullptr;
    if (signOn(s.get(), "ALPHA") != 0 || prove(s.get(), "Secret1") != 0) return nullptr;
    return s;
  }

  uint32_t addFileSpace(const std::string& name) {
    EXPECT_EQ(cuFSAdd(sess.get(), name.c_str(), "EXT4", nullptr, 0, '/', 0, 0, 0), 0);
    EXPECT_EQ(cuFSQry(sess.get(), nullptr, name.c_str(), 0), 0);
    char fsName[kFsNameMax + 1] = {};
    uint32_t id = 0;
    EXPECT_EQ(cuGetFSQryResp(sess.get(), fsName, &id, nullptr, nullptr, 0, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr),
              0);
    EXPECT_EQ(cuGetFSQryResp(sess.get(), fsName, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr),
              121);
    return id;
  }

  // The fixture: what the server will hold unchanged, changed, or not at all.
  void makeTree() {
    top = root.file("tree");
    mkdir(top.c_str(), 0755);
    for (const char* d : {"/d1", "/d1/d2", "/d3"}) mkdir((top + d).c_str(), 0755);
    for (const char* f : {"/a.txt", "/b.txt", "/new.txt", "/d1/c.txt", "/d1/d2/e.txt",
                          "/d3/g.txt"})
      writeFile(top + f, std::string("text of ") + f);
  }

  // One object of the file space, its attribute record taken from the local
  // object at local (or, for one that only the server has, from model).
  void seed(uint8_t objType, const std::string& hl, const std::string& ll,
            const std::string& model = "") {
    Names n;
    n.fsId = fsId;
    n.objType = objType;
    // The names as they travel: the path with a closing delimiter, the name
    // without its leading one.
    n.hl = hl + "/";
    n.ll = ll.substr(1);
    n.owner = "";
    n.sizeEstimate = 0;
    n.objInfo = incr_test::objInfoOf(top + (model.empty() ? hl + ll : model));
    pending.push_back(objectstore_test::backIns(n));
  }
  void commitSeeds() {
    ASSERT_EQ(cuBeginTxn(sess.get()), 0);
    for (const auto& verb : pending) {
      uint8_t* buffer = sess->sessGetBufferP();
      ASSERT_NE(buffer, nullptr);
      memcpy(buffer, verb.data(), verb.size());
      ASSERT_EQ(sess->sessSendVerb(buffer), 0);
    }
    uint8_t vote = 1, reason = 0;
    ASSERT_EQ(cuEndTxn(sess.get(), &vote, &reason), 0);
    ASSERT_EQ(vote, 1) << int(reason);
    pending.clear();
  }
  // The catalogue of most cases: a.txt, d1, d1/c.txt, d3 unchanged; b.txt
  // changed after it was stored; gone.txt, d9 and d9/f.txt only on the server.
  void seedCatalogue() {
    seed(2, "", "/d1");
    seed(2, "", "/d3");
    seed(2, "", "/d9", "/d3");
    seed(1, "", "/a.txt");
    seed(1, "", "/b.txt");
    seed(1, "", "/gone.txt", "/a.txt");
    seed(1, "/d1", "/c.txt");
    seed(1, "/d9", "/f.txt", "/a.txt");
    commitSeeds();
    writeFile(top + "/b.txt", "changed, and longer than before");
  }
  static std::set<Call> expectedCalls() {
    return {{1, "/b.txt"},        {1, "/new.txt"},  {2, "/d1/d2"},    {1, "/d1/d2/e.txt"},
            {1, "/d3/g.txt"},     {5, "/gone.txt"}, {5, "/d9/f.txt"}, {5, "/d9"}};
  }

  // A whole-file-space request of one method: 1, 2, or 3 for the disk cache.
  backupSpec request(int method) {
    fileSpec_t* spec = fmNewFileSpec(top.c_str(), "/", "/*");
    specs.push_back(spec);
    spec->fsID = fsId;
    backupSpec bs = baInitDefaultSpec(spec, 0);
    bs.isEntireFilespace = 1;
    bs.isFullyWildcarded = 1;
    bs.isWildcarded = 1;
    bs.isSubdirsIncluded = 1;
    bs.bUseJournal = 0;
    bs.queryMethod = static_cast<uint8_t>(method == 1 ? 1 : 2);
    bs.bDiskCache = method == 3 ? 1 : 0;
    snprintf(bs.diskCacheLocation, sizeof bs.diskCacheLocation, "%s", cacheDir().c_str());
    return bs;
  }
  std::string cacheDir() {
    std::string dir = root.file("cache");
    mkdir(dir.c_str(), 0700);
    return dir;
  }

  std::set<Call> run(int method, int* rc = nullptr) {
    recorder.calls.clear();
    recorder.statuses.clear();
    recorder.ends = recorder.aborts = 0;
    relay->reset();
    backupSpec bs = request(method);
    int result = baIncremental(obj, &bs);
    if (rc != nullptr) *rc = result;
    else EXPECT_EQ(result, 0) << "method " << method;
    std::set<Call> set(recorder.calls.begin(), recorder.calls.end());
    EXPECT_EQ(set.size(), recorder.calls.size()) << "a call was made twice, method " << method;
    return set;
  }
  bool statusSeen(int code, int rc) {
    for (auto [c, r] : recorder.statuses)
      if (c == code && r == rc) return true;
    return false;
  }

  std::unique_ptr<serve_test::ServerProcess> server;
  std::unique_ptr<VerbRelay> relay;
  serve_test::SessionPtr sess;
  std::string top;
  uint32_t fsId = 0;
  std::vector<objectstore_test::Bytes> pending;
  Recorder recorder;
  backup::IncrScanCalls calls{};
  backupPrivObject_t* obj = nullptr;
  std::vector<fileSpec_t*> specs;
};

TEST_F(IncrWalk, EachMethodGivesTheSameCallsAndItsOwnQueryPlan) {
  seedCatalogue();
  struct Plan {
    int method;
    size_t activeQueries;
    size_t perDirQueries;
  };
  // Four local directories (the top, d1, d1/d2 and d3), and with the
  // per-directory method the members of the server-only d9.
  const Plan plans[] = {{1, 2, 0}, {2, 1, 5}, {3, 2, 0}};
  for (const Plan& p : plans) {
    EXPECT_EQ(run(p.method), expectedCalls()) << "method " << p.method;
    EXPECT_EQ(relay->count(incr_test::kVerbBackActiveQry), p.activeQueries) << p.method;
    EXPECT_EQ(relay->count(incr_test::kVerbBackQry), p.perDirQueries) << p.method;
    EXPECT_EQ(recorder.ends, 1) << p.method;
    EXPECT_EQ(recorder.aborts, 0) << p.method;
    if (p.method == 2) {
      // On the wire the path ends in the delimiter and the name pattern is
      // the match-any code alone.
      std::multiset<std::string> paths;
      for (const auto& q : relay->verbs(incr_test::kVerbBackQry)) {
        EXPECT_EQ(q.field(17, 43), std::string("\x18")) << "the per-directory name pattern";
        paths.insert(q.field(13, 43));
      }
      EXPECT_EQ(paths, (std::multiset<std::string>{"/", "/d1/", "/d1/d2/", "/d3/", "/d9/"}));
    }
  }
}

TEST_F(IncrWalk, OneDirectoryWithSubdirectoriesQueriesItsDirectoriesTwice) {
  seedCatalogue();
  fileSpec_t* spec = fmNewFileSpec(top.c_str(), "/d1", "/*");
  specs.push_back(spec);
  spec->fsID = fsId;
  backupSpec bs = baInitDefaultSpec(spec, 0);
  bs.isFullyWildcarded = bs.isWildcarded = bs.isSubdirsIncluded = 1;
  bs.bUseJournal = 0;
  obj->dirTreeP = dtCreate(fsId, top.c_str());
  ASSERT_NE(obj->dirTreeP, nullptr);
  relay->reset();
  EXPECT_EQ(FillDirTree(obj, kFillDirs, &bs), 0);
  std::vector<objectstore_test::Verb> queries = relay->verbs(incr_test::kVerbBackQry);
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0].field(13, 43), "/d1/");
  EXPECT_EQ(queries[1].field(13, 43), std::string("/d1/\x18/"));
  EXPECT_EQ(relay->count(incr_test::kVerbBackActiveQry), 0u);
  baDeleteDirTree(obj);
}

// A file list that does not fit in memory: the whole-file-space fetch stops
// at the first insert, its answers are drained, and the walk fetches each
// directory's files instead. With the disk cache the same failure ends the
// request.
TEST_F(IncrWalk, FilesThatDoNotFitFallBackToPerDirectoryQueries) {
  seedCatalogue();
  // Only the whole-file-space fetch fails; the per-directory fetches after it
  // must get their own answers, not the rest of the failed stream.
  recorder.insertFailures = 1;
  EXPECT_EQ(run(1), expectedCalls());
  EXPECT_EQ(relay->count(incr_test::kVerbBackActiveQry), 2u);
  // Four local directories, and the members of the server-only d9.
  EXPECT_EQ(relay->count(incr_test::kVerbBackQry), 5u);

  cacheFailures = 1;
  calls.cacheAdd = failingCacheAdd;
  backup::setIncrScanCalls(&calls);
  int rc = 0;
  EXPECT_TRUE(run(3, &rc).empty());
  EXPECT_EQ(rc, 102);
  EXPECT_EQ(recorder.ends, 0);
}

// A request for every name of a directory below the file space's top, with
// its subdirectories, lists each directory once for both of its lists (the
// walk below takes every name too); one for a single name lists its files
// by that name and its directories by every name.
TEST_F(IncrWalk, ARequestForEveryNameListsEachDirectoryOnce) {
  seedCatalogue();
  calls.getDirEntries = countingRead;
  backup::setIncrScanCalls(&calls);
  listings.clear();
  recorder.calls.clear();
  backupSpec bs = request(2);
  bs.isEntireFilespace = 0;
  ASSERT_EQ(baIncremental(obj, &bs), 0);
  EXPECT_EQ(std::set<Call>(recorder.calls.begin(), recorder.calls.end()), expectedCalls());
  EXPECT_EQ(listings, (std::multiset<std::string>{" dirs files", "/d1 dirs files",
                                                  "/d1/d2 dirs files", "/d3 dirs files"}));

  listings.clear();
  recorder.calls.clear();
  fileSpec_t* one = fmNewFileSpec(top.c_str(), "/", "/new.txt");
  specs.push_back(one);
  one->fsID = fsId;
  backupSpec single = baInitDefaultSpec(one, 0);
  single.isSubdirsIncluded = 1;
  single.bUseJournal = 0;
  single.queryMethod = 2;
  ASSERT_EQ(baIncremental(obj, &single), 0);
  EXPECT_EQ(listings.count(" files"), 1u);
  EXPECT_EQ(listings.count(" dirs"), 1u);
  EXPECT_EQ(listings.count(" dirs files"), 0u);
}

// With the per-directory queries a directory's files are asked for before
// it is listed; an event its listing raises (a name too long) goes to the
// server once the answers are in, and the walk stays in step with the
// session: every directory is asked for and compared as before.
TEST_F(IncrWalk, AListingsEventsGoToTheServerAfterTheQuerySentBeforeIt) {
  seedCatalogue();
  constexpr uint32_t kVerbEventLog = 224;
  fileNameLimits limits{0, 5};  // "new.txt" is too long
  relay->reset();
  recorder.calls.clear();
  backupSpec bs = request(2);
  bs.nameLimitsP = &limits;
  ASSERT_EQ(baIncremental(obj, &bs), 0);
  std::set<Call> want = expectedCalls();
  want.erase({1, "/new.txt"});
  EXPECT_EQ(std::set<Call>(recorder.calls.begin(), recorder.calls.end()), want);
  EXPECT_EQ(relay->count(incr_test::kVerbBackQry), 5u);
  const std::vector<objectstore_test::Verb> events = relay->verbs(kVerbEventLog);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ((events[0].byte(4) << 8) | events[0].byte(5), 14018);
}

// With the per-directory queries each directory's query is on the wire when
// its listing starts (the server answers while the walk reads): a query held
// back in the session's send buffer until the answers are read would reach
// the relay only after the listing.
VerbRelay* wireRelay = nullptr;
std::vector<std::string> queriedBeforeListing;
int readAfterTheQueryIsOut(policyObject_t* policy, int dirPool, int objPool, fileSpec_t* spec,
                           S_DirEntNode** dirs, S_DirEntNode** objs, int state, int scanFlag,
                           fileNameLimits* limits, int sortObjs, int sortDirs, int flag,
                           int noExclude, DEventCollector* events, int clientType,
                           fsStatsObject* stats) {
  std::string path = spec->hl != nullptr ? spec->hl : "";
  if (path.empty() || path.back() != '/') path += "/";
  // Bounded: a query that stays in the buffer never comes (after one such
  // wait the others only look).
  static bool waitedOut = false;
  if (queriedBeforeListing.empty()) waitedOut = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(waitedOut ? 0 : 10);
  bool seen = false;
  for (;;) {
    for (const auto& q : wireRelay->verbs(incr_test::kVerbBackQry))
      seen = seen || q.field(13, 43) == path;
    if (seen || std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!seen) waitedOut = true;
  queriedBeforeListing.push_back(path + (seen ? " queried" : " not queried"));
  return fioGetDirEntries2(policy, dirPool, objPool, spec, dirs, objs,
                           static_cast<cliFuncState_t>(state), scanFlag, limits, sortObjs,
                           sortDirs, flag, noExclude, events, static_cast<cliType_t>(clientType),
                           stats);
}

TEST_F(IncrWalk, EachDirectorysQueryIsOnTheWireBeforeItsListing) {
  seedCatalogue();
  wireRelay = relay.get();
  queriedBeforeListing.clear();
  calls.getDirEntries = readAfterTheQueryIsOut;
  backup::setIncrScanCalls(&calls);
  EXPECT_EQ(run(2), expectedCalls());
  wireRelay = nullptr;
  std::sort(queriedBeforeListing.begin(), queriedBeforeListing.end());
  EXPECT_EQ(queriedBeforeListing, (std::vector<std::string>{"/ queried", "/d1/ queried",
                                                            "/d1/d2/ queried", "/d3/ queried"}));
}

// Reading a directory fails: some codes skip it silently, some report it and
// go on, some report it and end the walk (d3, after d1, is then never read).
TEST_F(IncrWalk, ReadFailuresSkipReportOrEndTheWalk) {
  seedCatalogue();
  calls.getDirEntries = failingRead;
  backup::setIncrScanCalls(&calls);
  failingDir = "/d1";
  struct Case {
    int code;
    bool reported;
    bool walkEnds;
    int result;
  };
  const Case cases[] = {
      {104, false, false, 0}, {106, false, false, 0}, {199, true, false, 0},
      {935, true, false, 0},  {152, true, false, 0},  {438, true, false, 0},
      {439, true, false, 0},  {933, true, false, 0},  {119, true, true, 119},
      {281, true, true, 0},   {162, true, true, 0},   {210, true, true, 0},
  };
  for (const Case& c : cases) {
    failingRc = c.code;
    int rc = -1;
    std::set<Call> got = run(2, &rc);
    EXPECT_EQ(rc, c.result) << c.code;
    EXPECT_EQ(statusSeen(66, c.code), c.reported) << c.code;
    EXPECT_EQ(got.count({1, "/d3/g.txt"}), c.walkEnds ? 0u : 1u) << c.code;
    EXPECT_EQ(got.count({2, "/d1/d2"}), 0u) << c.code;  // d1 itself is never read
    EXPECT_EQ(recorder.aborts, c.walkEnds ? 1 : 0) << c.code;
  }
}

TEST_F(IncrWalk, APathOfTheWalkReachesTheLimitButNotBeyond) {
  // The request's path with the subdirectory name: 1024 is walked, 1025 is
  // reported with 119 and its sibling is walked on.
  std::string path;
  for (int i = 0; i < 5; ++i) {
    path += "/" + std::string(200, static_cast<char>('k' + i));
    ASSERT_EQ(mkdir((top + path).c_str(), 0755), 0);
  }
  ASSERT_EQ(path.size(), 1005u);
  const std::string fits = path + "/" + std::string(18, 'a');
  const std::string over = path + "/" + std::string(19, 'b');
  ASSERT_EQ(fits.size(), 1024u);
  ASSERT_EQ(over.size(), 1025u);
  ASSERT_EQ(mkdir((top + fits).c_str(), 0755), 0);
  ASSERT_EQ(mkdir((top + over).c_str(), 0755), 0);
  writeFile(top + fits + "/in.txt", "x");
  writeFile(top + over + "/out.txt", "x");
  std::set<Call> got = run(2);
  EXPECT_EQ(got.count({1, fits + "/in.txt"}), 1u);
  EXPECT_EQ(got.count({2, over}), 1u);  // sent as an entry of its parent
  EXPECT_EQ(got.count({1, over + "/out.txt"}), 0u);
  EXPECT_TRUE(statusSeen(66, 119));
}

TEST_F(IncrWalk, RequestsThatEndBeforeTheWalk) {
  seedCatalogue();
  // An unavailable file space.
  calls.availability = [](fileSpec_t*) { return 124; };
  backup::setIncrScanCalls(&calls);
  int rc = 0;
  EXPECT_TRUE(run(1, &rc).empty());
  EXPECT_EQ(rc, 140);
  EXPECT_TRUE(statusSeen(66, 162));
  calls.availability = incr_test::recAvailable;
  backup::setIncrScanCalls(&calls);

  // A start directory that is a file.
  fileSpec_t* spec = fmNewFileSpec(top.c_str(), "/a.txt", "/*");
  specs.push_back(spec);
  spec->fsID = fsId;
  backupSpec bs = baInitDefaultSpec(spec, 0);
  bs.isFullyWildcarded = bs.isWildcarded = bs.isSubdirsIncluded = 1;
  bs.bUseJournal = 0;
  EXPECT_EQ(baIncremental(obj, &bs), 105);

  // An excluded start directory (an ancestor is excluded).
  alignas(8) unsigned char program[kIEProgramSize];
  int length = 0;
  specialchars set{};
  const std::string pattern = top + "/d1";
  ASSERT_EQ(mxCompile(pattern.c_str(), program, sizeof program, &length, &set, 0), 0);
  auto* rule = static_cast<mxDirExcl*>(calloc(1, sizeof(mxDirExcl) + length));
  memcpy(rule->program(), program, length);
  inclExclObj lists;
  lists.dirExList = rule;
  policyObject_t* policy = new_PolicyObject(nullptr);
  policy->ieObject = &lists;
  policy->psqSetDirExcl(policy, kPsqDirExclList, &lists.dirExList);
  policyObject_t* sessionPolicy = sess->policyObject;
  sess->policyObject = policy;
  fileSpec_t* below = fmNewFileSpec(top.c_str(), "/d1/d2", "/*");
  specs.push_back(below);
  below->fsID = fsId;
  backupSpec excluded = baInitDefaultSpec(below, 0);
  excluded.isFullyWildcarded = excluded.isWildcarded = 1;
  excluded.bUseJournal = 0;
  recorder.statuses.clear();
  EXPECT_EQ(baIncremental(obj, &excluded), 140);
  EXPECT_TRUE(statusSeen(66, 185));
  sess->policyObject = sessionPolicy;
  lists.dirExList = nullptr;
  free(rule);
  delete_PolicyObject(policy);
}

TEST_F(IncrWalk, TheDiskCacheIsGoneAtTheEndUnlessKept) {
  seedCatalogue();
  fsStatsObject stats(top.c_str(), 0);
  backupSpec bs = request(3);
  bs.fsStatsP = &stats;
  EXPECT_EQ(baIncremental(obj, &bs), 0);
  EXPECT_GT(stats.cacheDBSize, 0u);
  EXPECT_FALSE(std::filesystem::exists(cacheDir() + "/.KvdCacheDir"));

  TEST_PRESERVE_CACHEDB.on = 1;
  backupSpec kept = request(3);
  EXPECT_EQ(baIncremental(obj, &kept), 0);
  TEST_PRESERVE_CACHEDB.on = 0;
  EXPECT_TRUE(std::filesystem::exists(cacheDir() + "/.KvdCacheDir"));
}

TEST_F(IncrWalk, TheCacheIsNotForAnotherUserOrAPartOfTheFileSpace) {
  seedCatalogue();
  sess->sessSetString(8, "bob");
  int rc = -1;
  run(3, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(statusSeen(66, 703));
  EXPECT_EQ(recorder.ends, 1);  // the walk went on with the tree
  EXPECT_FALSE(std::filesystem::exists(cacheDir() + "/.KvdCacheDir"));
  sess->sessSetString(8, "");

  fileSpec_t* spec = fmNewFileSpec(top.c_str(), "/d1", "/*");
  specs.push_back(spec);
  spec->fsID = fsId;
  backupSpec part = baInitDefaultSpec(spec, 0);
  part.bDiskCache = 1;
  EXPECT_EQ(BaInitDiskCache(obj, &part), 0);
  EXPECT_EQ(part.bDiskCache, 0u);
  EXPECT_EQ(part.diskCacheP, nullptr);
  backupSpec other = request(3);
  other.backType = 2;
  EXPECT_EQ(BaInitDiskCache(obj, &other), 0);
  EXPECT_EQ(other.bDiskCache, 0u);
}

// Only directories are expired under dirsOnly; an entry the walk looked up is
// never expired; each of the others once.
TEST_F(IncrWalk, TheCacheExpiresWhatTheWalkNeverMet) {
  seedCatalogue();
  backupSpec bs = request(3);
  bs.dirsOnly = 1;
  EXPECT_EQ(baIncremental(obj, &bs), 0);
  std::set<Call> expired;
  for (const Call& c : recorder.calls)
    if (c.action == 5) expired.insert(c);
  EXPECT_EQ(expired, (std::set<Call>{{5, "/d9"}}));
}

// A server that drops the session at the query, every time: the query is
// given up after the bounded rounds with its first code.
class IncrWalkDropped : public IncrWalk {};

TEST_F(IncrWalkDropped, AQueryThatBreaksEveryTimeEndsAfterFourRounds) {
  seedCatalogue();
  backupSpec bs = request(1);
  obj->dirTreeP = dtCreate(fsId, top.c_str());
  ASSERT_NE(obj->dirTreeP, nullptr);
  // The relay stops forwarding: every receive fails at once.
  relay->stop();
  recorder.reopenResult = -50;  // the reopen itself fails as a broken session
  int rc = FillDirTree(obj, kFillDirs, &bs);
  EXPECT_LT(rc, 0);
  EXPECT_EQ(recorder.reopens, 4);
  recorder.reopens = 0;
  recorder.reopenResult = 0;  // reopened, and broken again at once
  rc = FillDirTree(obj, kFillDirs, &bs);
  EXPECT_LT(rc, 0);
  EXPECT_EQ(recorder.reopens, 4);
  baDeleteDirTree(obj);
}

}  // namespace

namespace {

int holdAnswer = 140;  // what the status callback answers to 67
int timers = 0;
int timerStatus(int code, TxnBlock* item, void* data) {
  if (code != 67) return incr_test::recStatus(code, item, data);
  ++timers;
  return holdAnswer;
}

// Many files at the top of the file space, all only on the server.
class IncrWalkMany : public IncrWalk {
 protected:
  void seedMany(int count) {
    for (int i = 0; i < count; ++i) {
      char name[32];
      snprintf(name, sizeof name, "/f%04d", i);
      seed(1, "", name, "/a.txt");
    }
    commitSeeds();
  }
};

TEST_F(IncrWalkMany, EveryHundredthAnswerPostsTheTimerAndAStopDrainsTheStream) {
  seedMany(250);
  backupSpec bs = request(1);
  obj->statusCallback = timerStatus;
  obj->dirTreeP = dtCreate(fsId, top.c_str());
  ASSERT_NE(obj->dirTreeP, nullptr);
  EXPECT_EQ(FillDirTree(obj, kFillFiles, &bs), 0);
  EXPECT_EQ(timers, 2);
  // The user stops at the first timer; the rest of the answers are read off,
  // so that the next query gets its own.
  timers = 0;
  holdAnswer = 101;
  EXPECT_EQ(FillDirTree(obj, kFillFiles, &bs), 101);
  EXPECT_EQ(timers, 1);
  holdAnswer = 140;
  timers = 0;
  baDeleteDirTree(obj);
  obj->dirTreeP = dtCreate(fsId, top.c_str());
  EXPECT_EQ(FillDirTree(obj, kFillFiles, &bs), 0);
  EXPECT_EQ(timers, 2);
  EXPECT_EQ(dtStrtExam(obj->dirTreeP, "", 1), 1);
  int files = 0;
  while (dtGetNext(obj->dirTreeP, kDtNextFile, nullptr, nullptr) != nullptr) ++files;
  EXPECT_EQ(files, 250);
  baDeleteDirTree(obj);
}

TEST_F(IncrWalk, TheKeepAlivePingsOnceIn501ObjectsWhenTheLockIsFree) {
  for (int i = 0; i < 500; ++i) ASSERT_EQ(FilesProcessedCheck(obj), 0);
  EXPECT_EQ(recorder.pings, 0);
  EXPECT_EQ(FilesProcessedCheck(obj), 0);
  EXPECT_EQ(recorder.pings, 1);
  // Another thread holds the session: the 501st goes by without a ping.
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    sess->sessLock(GETLOCK);
    held = true;
    for (int i = 0; i < 3000 && !release; ++i) usleep(10000);
    sess->sessLock(FREELOCK);
  });
  for (int i = 0; i < 3000 && !held; ++i) usleep(10000);
  ASSERT_TRUE(held);
  for (int i = 0; i < 501; ++i) ASSERT_EQ(FilesProcessedCheck(obj), 0);
  release = true;
  holder.join();
  EXPECT_EQ(recorder.pings, 1);
  EXPECT_EQ(obj->filesProcessed, 0);
}

// A key too long for the cache rebuilds it once with keys of 1280; a key too
// long for those is reported (702) and the request skipped, never rebuilt
// again and again.
TEST_F(IncrWalk, AKeyTooLongRebuildsTheCacheOnceAndNoMore) {
  seedCatalogue();
  TEST_DBKEYSIZE.on = 1;
  TEST_DBKEYSIZE.value = 8;
  std::set<Call> got = run(3);
  TEST_DBKEYSIZE.on = 0;
  TEST_DBKEYSIZE.value = 0;
  EXPECT_EQ(got, expectedCalls());
  EXPECT_TRUE(statusSeen(66, 702));

  const std::string deep = "/" + std::string(1300, 'z');
  seed(2, deep, "/sub", "/d3");
  commitSeeds();
  int rc = 0;
  EXPECT_TRUE(run(3, &rc).empty());
  EXPECT_EQ(rc, 140);
  EXPECT_TRUE(statusSeen(66, 702));
  EXPECT_EQ(recorder.aborts, 1);
}

TEST_F(IncrWalk, TheCacheKeyFollowsTheLongestPath) {
  backupSpec bs = request(3);
  EXPECT_EQ(baCacheKeySize(&bs, sess.get()), 1280);
  fsStatsObject stats(top.c_str(), 0);
  bs.fsStatsP = &stats;
  const struct {
    uint32_t longest;
    uint16_t key;
  } cases[] = {{0, 1280}, {50, 128}, {127, 128}, {200, 201}, {8192, 8193}};
  for (const auto& c : cases) {
    stats.maxPath = c.longest;
    EXPECT_EQ(baCacheKeySize(&bs, sess.get()), c.key) << c.longest;
  }
  TEST_DBKEYSIZE.on = 1;
  TEST_DBKEYSIZE.value = 0x10000 + 300;
  EXPECT_EQ(baCacheKeySize(&bs, sess.get()), 300);
  TEST_DBKEYSIZE.on = 0;
  TEST_DBKEYSIZE.value = 0;
}

// A local object of a kind that is never backed up is passed over.
TEST_F(IncrWalk, AnObjectOfKindSixIsSkipped) {
  seedCatalogue();
  calls.getDirEntries = [](policyObject_t* policy, int dirPool, int objPool, fileSpec_t* spec,
                           S_DirEntNode** dirs, S_DirEntNode** objs, int state, int scanFlag,
                           fileNameLimits* limits, int sortObjs, int sortDirs, int flag,
                           int noExclude, DEventCollector* events, int clientType,
                           fsStatsObject* stats) {
    int rc = fioGetDirEntries2(policy, dirPool, objPool, spec, dirs, objs,
                               static_cast<cliFuncState_t>(state), scanFlag, limits, sortObjs,
                               sortDirs, flag, noExclude, events,
                               static_cast<cliType_t>(clientType), stats);
    for (S_DirEntNode* n = objs != nullptr ? *objs : nullptr; n != nullptr; n = n->next)
      if (strcmp(n->name, "/new.txt") == 0) n->attributes.type = 0x86;
    return rc;
  };
  backup::setIncrScanCalls(&calls);
  // With audit logging the skip is written to the audit log (message 1659).
  const std::string audit = root.file("vltaudit.log");
  auditLogFile.InitializeLogFile(0, "vlterlog.pru", 10000, 'D', 0, 0);
  ASSERT_NE(auditLogFile.utOpenOutputFile(audit.c_str()), nullptr);
  clientOptions* saved = optionsP;
  optionsP = &options;
  options.auditLogging = 1;
  std::set<Call> want = expectedCalls();
  want.erase({1, "/new.txt"});
  EXPECT_EQ(run(2), want);
  options.auditLogging = 0;
  optionsP = saved;
  log_test::resetLog(auditLogFile);
  const std::string text = serve_test::readFile(audit);
  EXPECT_NE(text.find("VLM1659I"), std::string::npos) << text;
  EXPECT_NE(text.find("/new.txt"), std::string::npos) << text;
}

// The statistics of a run: the longest path rises only for a longer one or
// after a whole-file-space incremental that succeeded, and only then goes to
// the server (FSUpdEx), with the counts.
TEST_F(IncrWalk, TheStatisticsKeepTheLongestPathUnlessARunEarnsIt) {
  core_test::TempDir logDir;
  clientOptions* saved = optionsP;
  optionsP = &options;
  snprintf(options.logDir, sizeof options.logDir, "%s", logDir.path().c_str());
  ASSERT_EQ(statsGlobalInit(), 0);
  constexpr uint32_t kFsUpdEx = 135;
  struct Case {
    const char* what;
    bool whole;
    uint32_t fsId;
    uint32_t stored, run;
    uint32_t kept;
    size_t updates;
  };
  const Case cases[] = {
      {"whole, shorter", true, 1, 500, 40, 40, 2},
      {"part, shorter", false, 1, 500, 40, 500, 0},
      {"part, longer", false, 1, 500, 600, 600, 1},
      {"whole, no file-space id", true, 0, 500, 40, 40, 0},
  };
  for (const Case& c : cases) {
    fsStatsObject stats(top.c_str(), 0);
    stats.maxPath = c.stored;
    stats.totalLocalFiles = 1000;
    backupSpec bs = request(2);
    bs.isEntireFilespace = c.whole ? 1 : 0;
    bs.fileSpecP->fsID = c.fsId != 0 ? fsId : 0;
    bs.fsStatsP = &stats;
    // What baIncremental does before its walk, and what the walk counts.
    stats.work1 = stats.maxPath;
    stats.work2 = stats.totalLocalFiles;
    stats.work3 = stats.totalLocalDirs;
    stats.work4 = 1;
    stats.work5 = c.whole ? 1 : 0;
    stats.maxPath = c.run;
    stats.totalLocalFiles = 7;
    relay->reset();
    EXPECT_EQ(DumpFSStats(obj, &bs), 0) << c.what;
    EXPECT_EQ(stats.maxPath, c.kept) << c.what;
    EXPECT_EQ(stats.totalLocalFiles, c.whole ? 7u : 1000u) << c.what;
    EXPECT_EQ(relay->count(kFsUpdEx), c.updates) << c.what;
  }
  // The server keeps the last longest path and count it was told.
  std::string error;
  std::unique_ptr<server::Catalogue> catalogue = server::Catalogue::open(dataDir, &error);
  ASSERT_NE(catalogue, nullptr) << error;
  server::NodeRecord node;
  server::FileSpaceRecord fs;
  ASSERT_EQ(catalogue->findNode("ALPHA", &node), server::kCatOk);
  ASSERT_EQ(catalogue->findFileSpace(node.nodeId, top, &fs), server::kCatOk);
  EXPECT_EQ(fs.maxPathLength, 600u);
  EXPECT_EQ(fs.objectCount, 7u);
  statsGlobalDestroy();
  optionsP = saved;
}

}  // namespace

namespace {

// The file-space root is sent only when it changed (or the copy mode is
// absolute) and the copy group's frequency has run out since the server's
// last backup of it.
TEST_F(IncrWalk, TheRootWaitsForItsFrequency) {
  S_copyGroup group{};
  S_mclass dirClass{};
  dirClass.backupCG = &group;
  dirClass.number = 5;
  overRideMC record{nullptr, &dirClass};
  policyObject_t* policy = sess->policyObject;
  ASSERT_NE(policy, nullptr);
  policy->psqSetOverRideMC(policy, kPsqOverRideDirMC, &record);
  nfDate today{};
  today.year[0] = 0x07;
  today.year[1] = 0xEA;  // 2026
  today.mon = 6;
  today.day = 10;
  sess->sessSetDate(27, &today);
  nfDate twoDaysAgo = today;
  twoDaysAgo.day = 8;

  fileSpec_t* start = fmNewFileSpec(top.c_str(), "/", "/*");
  specs.push_back(start);
  start->fsID = fsId;
  fileSpec_t* rootSpec = fmNewFileSpec(top.c_str(), "", "/");
  specs.push_back(rootSpec);
  Attrib local{};
  const int read = fioGetAttrib(rootSpec, &local, 0);
  ASSERT_TRUE(read == 0 || read == 438) << read;
  struct Case {
    const char* what;
    uint16_t frequency;
    uint8_t mode;  // 1 modified, 2 absolute
    bool changed;
    bool sent;
  };
  const Case cases[] = {
      {"changed, frequency not run out", 7, 1, true, false},
      {"changed, frequency 0", 0, 1, true, true},
      {"changed, frequency 2", 2, 1, true, true},
      {"unchanged, modified mode", 0, 1, false, false},
      {"unchanged, absolute mode, frequency run out", 1, 2, false, true},
      {"unchanged, absolute mode, frequency not run out", 3, 2, false, false},
  };
  for (const Case& c : cases) {
    group.frequency = c.frequency;
    group.copyMode = c.mode;
    Attrib server = local;
    pbDirBind(policy, &server, kCliFuncBackup);
    server.insDate = twoDaysAgo;
    if (c.changed) server.mgmtClass = 4;
    obj->dirTreeP = dtCreate(fsId, top.c_str());
    ASSERT_NE(obj->dirTreeP, nullptr);
    ServerAttrib srv{};
    srv.insDate = twoDaysAgo;
    ASSERT_EQ(dtInsDir(obj->dirTreeP, "/", &server, &srv, 1), 0) << c.what;
    backupSpec bs = baInitDefaultSpec(start, 0);
    bs.isEntireFilespace = 1;
    recorder.calls.clear();
    EXPECT_EQ(ProcRoot(obj, &bs, start, nullptr, 0, nullptr), 0) << c.what;
    EXPECT_EQ(recorder.calls.size(), c.sent ? 1u : 0u) << c.what;
    if (c.sent && !recorder.calls.empty()) {
      EXPECT_EQ(recorder.calls[0], (Call{2, "/"})) << c.what;
    }
    baDeleteDirTree(obj);
  }
  policy->psqSetOverRideMC(policy, kPsqOverRideDirMC, nullptr);
}

}  // namespace

namespace {

// One directory and what lies below it: the start directory is compared on
// its own, then the walk goes on with per-directory queries.
TEST_F(IncrWalk, ADirectoryWithItsSubdirectories) {
  seedCatalogue();
  writeFile(top + "/d1/c.txt", "changed below the start directory");
  fileSpec_t* spec = fmNewFileSpec(top.c_str(), "/d1", "/*");
  specs.push_back(spec);
  spec->fsID = fsId;
  backupSpec bs = baInitDefaultSpec(spec, 0);
  bs.isFullyWildcarded = bs.isWildcarded = bs.isSubdirsIncluded = 1;
  bs.bUseJournal = 0;
  relay->reset();
  recorder.calls.clear();
  EXPECT_EQ(baIncremental(obj, &bs), 0);
  std::set<Call> got(recorder.calls.begin(), recorder.calls.end());
  EXPECT_EQ(got, (std::set<Call>{{1, "/d1/c.txt"}, {2, "/d1/d2"}, {1, "/d1/d2/e.txt"}}));
  EXPECT_EQ(relay->count(incr_test::kVerbBackActiveQry), 0u);
  // The start directory, the two directory queries, the files of d1 and d1/d2.
  EXPECT_EQ(relay->count(incr_test::kVerbBackQry), 5u);
  EXPECT_EQ(recorder.ends, 1);
}

}  // namespace

namespace {

// A group incremental keeps only the files of its group (none while no group
// is open), and every directory, so that the walk passes through them.
// One file named without a wildcard, its files fetched per directory: the
// fetch asks for the file's own name, so an unchanged file stays and only
// the changed one goes.
TEST_F(IncrWalk, ANamedFileIsComparedWithItsOwnServerVersion) {
  seedCatalogue();
  for (const char* name : {"/a.txt", "/b.txt"}) {
    recorder.calls.clear();
    fileSpec_t* spec = fmNewFileSpec(top.c_str(), "/", name);
    specs.push_back(spec);
    spec->fsID = fsId;
    backupSpec bs = baInitDefaultSpec(spec, 0);
    bs.bUseJournal = 0;
    bs.bSkipBase = 1;
    bs.queryMethod = 2;
    EXPECT_EQ(baIncremental(obj, &bs), 0) << name;
    const std::vector<Call> expected =
        std::string(name) == "/b.txt" ? std::vector<Call>{{1, "/b.txt"}} : std::vector<Call>{};
    EXPECT_EQ(recorder.calls, expected) << name;
  }
}

TEST_F(IncrWalk, AGroupIncrementalKeepsOnlyItsMembersFiles) {
  seedCatalogue();
  groupTable_t groups;
  backupSpec bs = request(1);
  bs.backType = 32;
  bs.groupTableP = &groups;
  obj->dirTreeP = dtCreate(fsId, top.c_str());
  ASSERT_NE(obj->dirTreeP, nullptr);
  EXPECT_EQ(FillDirTree(obj, kFillDirs, &bs), 0);
  EXPECT_EQ(FillDirTree(obj, kFillFiles, &bs), 0);
  EXPECT_EQ(dtCountSubDirs(obj->dirTreeP), 4);  // the top, d1, d3 and d9
  EXPECT_EQ(dtStrtExam(obj->dirTreeP, "", 1), 1);
  EXPECT_EQ(dtGetNext(obj->dirTreeP, kDtNextFile, nullptr, nullptr), nullptr);
  baDeleteDirTree(obj);
}

// A group built on the server by inserts: each member is compared with the
// group's version of it. An unchanged member has not changed, a member
// changed since has, and a file the group does not hold has as well.
TEST_F(IncrWalk, AGroupMemberIsComparedWithTheGroupsVersionOnTheServer) {
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  const uint64_t chosenByServer = 0;
  ASSERT_EQ(cuGroupHandler(sess.get(), server::kGroupBegin, kGroupTypePeer, &chosenByServer,
                           nullptr),
            0);
  seed(1, "", "/leader", "/a.txt");  // the first insert of the group leads it
  seed(1, "", "/a.txt");
  seed(1, "", "/b.txt");
  for (const auto& verb : pending) {
    uint8_t* buffer = sess->sessGetBufferP();
    ASSERT_NE(buffer, nullptr);
    memcpy(buffer, verb.data(), verb.size());
    ASSERT_EQ(sess->sessSendVerb(buffer), 0);
  }
  pending.clear();
  uint8_t vote = 1, deferredVote = 0;
  uint16_t reason = 0, deferredReason = 0;
  uint64_t leader = 0;
  ASSERT_EQ(cuEndTxnEnhanced(sess.get(), &vote, &reason, &deferredVote, &deferredReason, &leader),
            0);
  ASSERT_EQ(vote, 1) << reason;
  ASSERT_NE(leader, 0u);
  writeFile(top + "/b.txt", "changed, and longer than before");

  struct Row {
    const char* name;
    int changed;
  };
  for (const Row& r : {Row{"/a.txt", 0}, Row{"/b.txt", 1}, Row{"/new.txt", 1}}) {
    SCOPED_TRACE(r.name);
    fileSpec_t* spec = fmNewFileSpec(top.c_str(), "/", r.name);
    specs.push_back(spec);
    spec->fsID = fsId;
    spec->fsCsType = 0;
    fileSpecPtr local(fmNewFileSpec("", "", (top + r.name).c_str()));
    Attrib attr{};
    const int read = fioGetAttrib(local.get(), &attr, 0);
    ASSERT_TRUE(read == 0 || read == 438) << read;
    int changed = -1;
    EXPECT_EQ(CompareFile(obj, spec, leader, &attr, &changed), 0);
    EXPECT_EQ(changed, r.changed);
  }
  // Another group's id holds none of them.
  fileSpec_t* spec = fmNewFileSpec(top.c_str(), "/", "/a.txt");
  specs.push_back(spec);
  spec->fsID = fsId;
  fileSpecPtr local(fmNewFileSpec("", "", (top + "/a.txt").c_str()));
  Attrib attr{};
  fioGetAttrib(local.get(), &attr, 0);
  int changed = -1;
  EXPECT_EQ(CompareFile(obj, spec, leader + 1000, &attr, &changed), 0);
  EXPECT_EQ(changed, 1);
}

// ---- File lists ------------------------------------------------------------------

// The file spaces a list's entries fall in, as preparation finds them: the
// fixture's tree is mounted at top, its d3 at top/d3 (a second file space).
struct ListMounts {
  std::string top;
  uint32_t topId = 0, d3Id = 0;
  std::vector<std::string> events;  // "prepare <name>" and "end", in order
};
ListMounts* mounts = nullptr;

int mountedPrepare(Sess_o*, corrCTable_t*, corrSTable_t*, fileSpec_t* spec, char*) {
  const std::string full = fmGetFullName(spec);
  const std::string name = spec->ll != nullptr ? spec->ll : "";
  std::string path = full.substr(0, full.size() - name.size());
  const std::string d3 = mounts->top + "/d3";
  const bool second = path.compare(0, d3.size(), d3) == 0;
  const std::string fs = second ? d3 : mounts->top;
  std::string hl = path.substr(std::min(fs.size(), path.size()));
  if (hl.empty()) hl = "/";
  fmSetFileSpace(spec, fs.c_str());
  fmSetPathName(spec, hl.c_str());
  spec->fsID = second ? mounts->d3Id : mounts->topId;
  mounts->events.push_back("prepare " + (hl == "/" ? std::string() : hl) + name);
  return 0;
}

class IncrFileList : public IncrWalk {
 protected:
  void SetUp() override {
    IncrWalk::SetUp();
    if (HasFatalFailure()) return;
    seedCatalogue();
    m.top = top;
    m.topId = fsId;
    m.d3Id = addFileSpace(top + "/d3");
    mounts = &m;
    table = new_CorrSTable("ALPHA", nullptr, 0, 0, nullptr, 0);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->ctGetTable(sess.get(), table), 0);
    backup::baPrepareCalls prepare{};
    prepare.checkSession = [](Sess_o*, int) { return 0; };
    prepare.prepareFilespace = mountedPrepare;
    prepare.incrDateUpdate = [](Sess_o*, uint32_t, char*, uint16_t, nfDate*) { return 0; };
    prepare.fsInclExcl = [](clientOptions*, fileSpec_t*) -> DccIEOptValFs* { return nullptr; };
    backup::baSetPrepareCalls(&prepare);
    calls.end = [](txnProducerObject_t*) {
      mounts->events.push_back("end");
      ++incr_test::recorder->ends;
      return 0;
    };
    calls.init = [](txnProducerObject_t*, int) {
      mounts->events.push_back("init");
      ++incr_test::recorder->inits;
      return 0;
    };
    calls.backObj = [](txnProducerObject_t* p, int action, backupSpec* b, Attrib* a, fileSpec_t* f) {
      mounts->events.push_back("send " + incr_test::nameOf(b, f));
      return incr_test::recBackObj(p, action, b, a, f);
    };
    backup::setIncrScanCalls(&calls);
  }
  void TearDown() override {
    backup::baSetPrepareCalls(nullptr);
    if (table != nullptr) delete_CorrSTable(table);
    mounts = nullptr;
    IncrWalk::TearDown();
  }
  // Runs the list of these lines as a request of the type: the result.
  int runList(const std::vector<std::string>& lines, uint32_t type, nfDate* date = nullptr) {
    recorder.calls.clear();
    recorder.statuses.clear();
    recorder.inits = recorder.ends = recorder.aborts = 0;
    m.events.clear();
    relay->reset();
    const std::string listPath = root.file("list");
    {
      std::ofstream out(listPath);
      for (const std::string& l : lines) out << l << "\n";
    }
    fileSpec_t* spec = fmNewFileSpec("", "", listPath.c_str());
    specs.push_back(spec);
    backupSpec bs = baInitDefaultSpec(spec, type);
    bs.fileListKind = kFileListNames;
    bs.bUseJournal = 0;
    bs.queryMethod = 1;  // a list fetches each directory's files whatever the method
    bs.corrSTableP = table;
    const int rc = baFileListIncremental(obj, &bs, type == 1 ? date : nullptr);
    EXPECT_EQ(bs.fileSpecP, spec);
    EXPECT_EQ(obj->dirTreeP, nullptr);
    if (bs.nameLimitsP != nullptr) vltFree(bs.nameLimitsP, __FILE__, __LINE__);
    delete bs.fsStatsP;
    return rc;
  }
  std::set<Call> sent() const { return {recorder.calls.begin(), recorder.calls.end()}; }
  int failures(int rc) const {
    return static_cast<int>(std::count(recorder.statuses.begin(), recorder.statuses.end(),
                                       std::make_pair(66, rc)));
  }

  ListMounts m;
  corrSTable_t* table = nullptr;
};

// Each line is compared with the server's version: the changed and the new
// file go, the unchanged stay, a missing one is reported while the rest is
// backed up, and nothing the lines do not name is expired (gone.txt and d9
// are only on the server). Blank and comment lines are no entries.
TEST_F(IncrFileList, EachLineIsComparedWithItsServerVersion) {
  EXPECT_EQ(runList({"\"" + top + "/b.txt\"", "", "  * a comment", top + "/a.txt",
                     top + "/missing.txt", top + "/new.txt", top + "/d1/c.txt"},
                    0),
            0);
  EXPECT_EQ(sent(), (std::set<Call>{{1, "/b.txt"}, {1, "/new.txt"}}));
  EXPECT_EQ(failures(104), 1);
  EXPECT_EQ(recorder.inits, 1);
  EXPECT_EQ(recorder.ends, 1);
  EXPECT_EQ(recorder.aborts, 0);
  // No whole-file-space fetch of files: each line's directory is asked for
  // its own (with method 1 and only directories in the tree, a.txt and
  // d1/c.txt would look new).
  EXPECT_EQ(relay->count(incr_test::kVerbBackActiveQry), 0u);
}

// Lines on two file spaces make two batches: preparing a line names its
// file space, and the first batch is closed before the second one starts
// and before anything of the second file space is walked.
TEST_F(IncrFileList, TwoFileSpacesGiveTwoBatchesInListOrder) {
  EXPECT_EQ(runList({top + "/b.txt", top + "/new.txt", top + "/d3/g.txt"}, 0), 0);
  EXPECT_EQ(m.events,
            (std::vector<std::string>{"prepare /b.txt", "init", "send /b.txt", "prepare /new.txt",
                                      "send /new.txt", "prepare /g.txt", "end", "init",
                                      "send /g.txt", "end"}));
  EXPECT_EQ(recorder.inits, 2);
  EXPECT_EQ(sent(), (std::set<Call>{{1, "/b.txt"}, {1, "/new.txt"}, {1, "/g.txt"}}));
}

// By date the lines' files go only when modified after the date: exactly
// at it stays, a second later goes; nothing is expired or updated.
TEST_F(IncrFileList, ByDateSendsOnlyWhatChangedAfterTheDate) {
  const time_t t = 1'700'000'000;
  auto touch = [&](const std::string& name, time_t when) {
    timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes((top + name).c_str(), times), 0);
  };
  touch("/a.txt", t);
  touch("/b.txt", t + 1);
  chmod((top + "/d1/c.txt").c_str(), 0600);  // a change of mode alone
  touch("/d1/c.txt", t - 10);
  Attrib at{};
  at.dep.mtime = static_cast<uint32_t>(t);
  nfDate date{};
  fioAttrToNfdate(&at, &date, 1, 0);
  EXPECT_EQ(runList({top + "/a.txt", top + "/b.txt", top + "/d1/c.txt"}, 1, &date), 0);
  EXPECT_EQ(sent(), (std::set<Call>{{1, "/b.txt"}}));
  EXPECT_EQ(recorder.ends, 1);
}

// A list whose every line fails opens and closes no batch; a list that
// cannot be opened answers 104; a group whose member groups cannot be
// registered yet (906) ends the list with that code and sends nothing.
TEST_F(IncrFileList, ListsThatSendNothing) {
  EXPECT_EQ(runList({top + "/missing.txt", top + "/nowhere/x"}, 0), 0);
  EXPECT_EQ(failures(104), 2);
  EXPECT_EQ(recorder.inits, 0);
  EXPECT_EQ(recorder.ends, 0);

  fileSpec_t* none = fmNewFileSpec("", "", root.file("no-such-list").c_str());
  specs.push_back(none);
  backupSpec bs = baInitDefaultSpec(none, 0);
  bs.fileListKind = kFileListNames;
  EXPECT_EQ(baFileListIncremental(obj, &bs, nullptr), 104);

  const std::string listPath = root.file("grouped");
  std::ofstream(listPath) << top << "/b.txt\n" << top << "/new.txt\n";
  fileSpec_t* list = fmNewFileSpec("", "", listPath.c_str());
  specs.push_back(list);
  groupTable_t groups;
  char groupName[] = "NIGHTLY";
  char groupFs[] = "/VFS";
  backupSpec grouped = baInitDefaultSpec(list, 0);
  grouped.fileListKind = kFileListNames;
  grouped.bUseJournal = 0;
  grouped.corrSTableP = table;
  grouped.groupName = groupName;
  grouped.groupFsName = groupFs;
  grouped.groupTableP = &groups;
  recorder.calls.clear();
  recorder.inits = 0;
  // No group is open: the first entry's subgroup has none to join (109).
  EXPECT_EQ(baFileListIncremental(obj, &grouped, nullptr), 109);
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_EQ(recorder.inits, 0);
  EXPECT_EQ(obj->dirTreeP, nullptr);
  if (grouped.nameLimitsP != nullptr) vltFree(grouped.nameLimitsP, __FILE__, __LINE__);
  delete grouped.fsStatsP;
}

}  // namespace
