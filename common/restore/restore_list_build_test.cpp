// Building restore lists from the server's answers, scripted through a peer
// in memory: the local name of each object, the filters that pass objects
// over, progress and abort, the names refused, and the request-level plan
// (group deletes, the not-found report).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/trace_classes.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/operations/restore_controller.h"
#include "common/platform/attrib_translate.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_list_test_support.h"
#include "common/restore/restore_object.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/verb_session_test_support.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_test_support.h"

namespace {

using verb_session_test::SessionPtr;
using verb_session_test::setServerBits;
using verb_test::Bytes;
using verb_test::VerbPeer;

// Runs the restore list builders against a server played in memory and checks the entries,
// callbacks and verbs that come out. Tests join encoded answers into a byte stream, send it
// through the peer ahead of the build, then call a builder that reads it as if from the server.
// The callback's records, the restore list and the verbs left at the peer are then compared with
// what is expected. Two fixtures build on the first, adding group restores and then shadow-copy
// requests. Rounds in one test share a session and a restore object, so an answer left unread
// would be taken by the next exchange.
struct Seen {
  std::vector<std::pair<int, int>> calls;  // code, value
  // The filesCount at each code 18 call, which shows both how often progress was reported and at
  // which object.
  std::vector<uint64_t> progress;
  std::string refusedHl;
  // What the callback returns for code 18. With 0 the build goes on; the abort test sets 101 and
  // expects read to return that same value.
  int answerTo18 = 0;
};

// Gets the fixture's Seen back through user, the pointer handed to new_RestoreObj. Code 18 is
// answered with the scripted value and other codes with 140, so a test steers the build only
// through progress calls.
int recordingCallback(int code, rCallBackData* data, void* user, int value, uint64_t, double,
                      int) {
  auto* seen = static_cast<Seen*>(user);
  seen->calls.emplace_back(code, value);
  if (code == 18) {
    seen->progress.push_back(data->filesCount);
    return seen->answerTo18;
  }
  // Each refusal overwrites the last, so after a build this holds the path of the last refused
  // object that had one.
  if (code == 4 && data->hl != nullptr) seen->refusedHl = data->hl;
  return 140;
}

// One object as the server answers it.
struct Obj {
  const char* hl;  // the client's form: "/a"
  const char* ll;  // "/f"
  uint8_t type = 1;  // server object type; 2 directory
  uint32_t mtime = 1000;
  uint8_t insDay = 10;
  uint8_t leader = 0;
  // Sent as the version id, and its low 32 bits as the last word of the restore order. Objects
  // that don't set it share id 1, so tests that link members to leaders give their objects ids of
  // their own.
  uint64_t id = 1;
  uint8_t realFs = 0;  // 1: the path holds the real file space before '|'
  uint64_t inGroup = 0;  // the leader of the group the server names it in
};

class RestoreListBuild : public verb_session_test::VerbSessionCase {
 protected:
  // Runs once per test suite. The derived fixtures inherit it, so it runs again in the same
  // process for each of their suites.
  static void SetUpTestSuite() { mpPoolInit(); }
  void SetUp() override {
    verb_session_test::VerbSessionCase::SetUp();
    // An ASSERT that fails in the base SetUp only returns from that function. Without this check
    // the code below would go on with a session that was not set up.
    if (HasFatalFailure()) return;
    ASSERT_FALSE(dir.path().empty());
    sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    setServerBits(sess.get(), {15});
    // The restore object is handed the address of seen, and below that of global. Both are fixture
    // members, so they outlive it: TearDown deletes it before the members are destroyed.
    ro = new_RestoreObj(sess.get(), 0, recordingCallback, &seen);
    ASSERT_NE(ro, nullptr);
    ro->restGlobalData = &global;
    // In the filter rows, 2 lets an existing local file be replaced and 3 passes the object over.
    global.replaceMode = 2;
    spec = new_RestoreSpec(-1);
    ASSERT_NE(spec, nullptr);
    // src is freed when SetUp ends, so the spec gets its own copy from its memory pool. The
    // temporary directory serves as the file space, which makes local names built from it point at
    // files a test can create.
    fileSpecPtr src(fmNewFileSpec(dir.path().c_str(), "/a", "/*"));
    spec->fileSpec = fmMPCopyFileSpec(spec->memPool, src.get());
    // The same number that answer() puts in each object it encodes.
    spec->fileSpec->fsID = 7;
    spec->hasWildcard = 1;
    ro->objType = 255;
  }
  void TearDown() override {
    delete_RestoreSpec(spec);
    delete_RestoreObj(ro);
  }

  // The answer of one object; the server's path ends with the delimiter
  // and its name has none.
  Bytes answer(const Obj& o) {
    // A 22-byte head followed by the client attributes. Bytes 3 and 4 take the attribute length,
    // high byte first, and are filled in once transCliAttribDep has returned it; the array leaves
    // 200 bytes for the attributes.
    uint8_t record[22 + 200] = {8, 9, 22, 0, 0, 12, 0, 1};
    Attrib a{};
    a.dep.depVersion = 8;
    a.dep.mtime = o.mtime;
    a.dep.ctime = o.mtime;
    a.dep.mode = o.type == 2 ? 040755 : 0100644;
    int depLen = transCliAttribDep(record + 22, &a.dep);
    record[3] = uint8_t(depLen >> 8);
    record[4] = uint8_t(depLen);
    record[17] = o.type == 2 ? 2 : 1;
    // This bit tells the client that the path carries its real file space before a '|'.
    if (o.realFs) record[19] |= 0x04;
    std::string hl = std::string(o.hl) + "/";
    // Skips the first character without looking at it, so ll must hold at least its delimiter. The
    // pair "/a", "/f" goes out as "/a/" and "f"; an empty hl goes out as "/", which is how tests
    // name an object at the top of the file space.
    std::string ll = o.ll + 1;
    const uint32_t fsID = 7, copyGroup = 1, mgmtClass = 1;
    const uint8_t mediaClass = 0x10, objState = 1, defunct = 0, groupType = 0, toc = 0;
    const uint32_t order[5] = {0, 0, 0, 0, uint32_t(o.id)}, baseOrder[5] = {};
    const uint64_t groupObjId = o.inGroup;
    // The filter test's fromDate and toDate begin with the same year and month bytes, so there
    // insDay alone decides on which side of them an object falls.
    const nfDate ins = {{0x07, 0xE9}, 3, o.insDay, 5, 6, 7}, exp = {{0x07, 0xEB}, 1, 1, 0, 0, 0};
    // r holds pointers to the locals above and to o, so it must be encoded before this function
    // returns.
    DccVirtualServerCU::vscuBackQryResp_t r;
    r.fsID = &fsID;
    r.objType = &o.type;
    r.hl = hl.c_str();
    r.ll = ll.c_str();
    r.copyGroup = &copyGroup;
    r.mgmtClass = &mgmtClass;
    r.owner = "";
    r.versId = &o.id;
    r.restoreOrder = order;
    r.mediaClass = &mediaClass;
    r.objState = &objState;
    r.insDate = &ins;
    r.expDate = &exp;
    r.defunct = &defunct;
    r.objInfo = record;
    r.objInfoLength = uint16_t(22 + depLen);
    r.groupType = &groupType;
    r.groupObjId = &groupObjId;
    r.baseRestoreOrder = baseOrder;
    r.isGroupLeader = &o.leader;
    r.tocStatus = &toc;
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and can't be used in
    // a function that returns Bytes.
    EXPECT_EQ(cu.vscuSendBackQryRespEnhanced3(server, r), 0);
    // The verb just encoded is the last one in server.sent. It is returned as bytes and reaches
    // the client only when a test passes it to peer.sendBytes.
    return server.sent.back();
  }
  Bytes endTxn(int reason = 0) {
    EXPECT_EQ(cu.vscuSendEndTxnResp(server, reason), 0);
    return server.sent.back();
  }
  // Creates one directory level below the temporary directory, so "/a/f" works but a deeper path
  // would need its parents first. The result of mkdir is ignored because an earlier row may have
  // left the directory there.
  void localFile(const std::string& rel, uint32_t mtime) {
    std::string path = dir.path() + rel;
    std::string parent = path.substr(0, path.rfind('/'));
    mkdir(parent.c_str(), 0755);
    // The stream is a temporary, closed at the end of this statement. The time must be set after
    // that, since writing the file would change it again.
    std::ofstream(path) << "x";
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  // Calls the reading step directly, without the planning that rpBuildRestList does around it, so
  // a test chooses func and the destination itself.
  int read(func_t func, fileSpec_t* dest = nullptr) {
    return GetFiles2RestoreRetrieve(ro, spec, spec->fileSpec, dest, nullptr, func, nullptr);
  }
  // Path and name in list order, without the file space. Where the split between file space and
  // path matters, tests compare this with fullNames().
  std::vector<std::string> listed() const {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < ro->listSize; i++)
      out.push_back(std::string(ro->restList[i]->hl) + ro->restList[i]->ll);
    return out;
  }
  // The names the listed objects are restored under, file space first.
  std::vector<std::string> fullNames() const {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < ro->listSize; i++) {
      // The root file space adds nothing before a path of its own.
      std::string fs = ro->restList[i]->fsName;
      // For file space "/" and path "/home" this gives "/home/f" and not "//home/f". With an empty
      // path hl[0] is the closing zero, so "/" is kept.
      if (fs == "/" && ro->restList[i]->hl[0] == '/') fs.clear();
      out.push_back(fs + ro->restList[i]->hl + ro->restList[i]->ll);
    }
    return out;
  }
  int countCalls(int code) const {
    int n = 0;
    for (auto& c : seen.calls) n += c.first == code ? 1 : 0;
    return n;
  }

  core_test::TempDir dir;
  VerbPeer peer;
  // Declared after peer, so it is destroyed before it.
  SessionPtr sess;
  // Used only to encode verbs. It is not joined to sess, so a verb sent here is not seen by the
  // client until its bytes go through peer.
  vs_codec_test::ScriptedSession server;
  DccVirtualServerCU cu;
  DccRestoreGlobalData global;
  Seen seen;
  RestorePrivObject_t* ro = nullptr;
  RestoreSpec_t* spec = nullptr;
};

// The columns tell two ways of being passed over apart. An object dropped because of the local
// file brings a code 5 callback and still counts as found; one dropped by date or by deleteSelect
// brings no callback and leaves objFound at 0.
TEST_F(RestoreListBuild, FiltersPassObjectsOverAsTheRequestAsks) {
  struct Row {
    const char* label;
    func_t func;
    int restoreIfNewer;
    uint8_t replace;
    int fromDay, toDay;  // 0: not set
    uint32_t deleteSelect;
    Obj obj;
    bool localExists;
    bool listed;
    int callback5;
  } rows[] = {
      {"newer test, local as new", 0, 1, 2, 0, 0, 0, {"/a", "/f", 1, 1000}, true, false, 1},
      {"newer test, server newer", 0, 1, 2, 0, 0, 0, {"/a", "/f", 1, 5000}, true, true, 0},
      {"newer test, no local file", 0, 1, 2, 0, 0, 0, {"/a", "/n", 1, 1000}, false, true, 0},
      {"replace no, local exists", 0, 0, 3, 0, 0, 0, {"/a", "/f"}, true, false, 1},
      {"replace no, expiry lists it", 8, 0, 3, 0, 0, 0, {"/a", "/f"}, true, true, 0},
      {"replace yes, local exists", 0, 0, 2, 0, 0, 0, {"/a", "/f"}, true, true, 0},
      {"before fromDate", 0, 0, 2, 11, 0, 0, {"/a", "/f", 1, 1000, 10}, false, false, 0},
      {"after toDate", 8, 0, 2, 0, 9, 0, {"/a", "/f", 1, 1000, 10}, false, false, 0},
      {"inside the dates", 0, 0, 2, 9, 11, 0, {"/a", "/f", 1, 1000, 10}, false, true, 0},
      {"delete drops directories", 13, 0, 2, 0, 0, 1, {"/a", "/d", 2}, false, false, 0},
      {"delete of all versions keeps them", 13, 0, 2, 0, 0, 2, {"/a", "/d", 2}, false, true, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // Each row starts with an empty list and empty records, so that listSize and the callback
    // count belong to this row alone.
    rpDestroyRestList(ro);
    rmDestroyMemPool(ro);
    seen = Seen{};
    spec->restoreIfNewer = r.restoreIfNewer;
    global.replaceMode = r.replace;
    // Day 0 switches the date test off through the flag; the date itself is still filled in below
    // but must then have no effect.
    spec->fromDateSet = r.fromDay != 0;
    spec->toDateSet = r.toDay != 0;
    spec->fromDate = {{0x07, 0xE9}, 3, uint8_t(r.fromDay), 0, 0, 0};
    spec->toDate = {{0x07, 0xE9}, 3, uint8_t(r.toDay), 0, 0, 0};
    spec->deleteSelect = r.deleteSelect;
    spec->objFound = 0;
    // Local files get time 1000. A server object with 1000 is therefore not newer and is passed
    // over by the newer test, while one with 5000 is listed.
    if (r.localExists) localFile(std::string(r.obj.hl) + r.obj.ll, 1000);
    ASSERT_TRUE(peer.sendBytes(answer(r.obj) + endTxn()));
    EXPECT_EQ(read(r.func), 0);
    EXPECT_EQ(ro->listSize, r.listed ? 1u : 0u);
    EXPECT_EQ(countCalls(5), r.callback5);
    // The conditional binds last: the value is 1 when the object is listed or brought a callback,
    // and 0 otherwise.
    EXPECT_EQ(spec->objFound, r.listed || r.callback5 ? 1 : 0);
    // Later rows use the same name with no local file, so it must not stay behind.
    if (r.localExists) unlink((dir.path() + r.obj.hl + r.obj.ll).c_str());
  }
}

TEST_F(RestoreListBuild, ProgressEveryThousandAndAnAbortLeavesTheSessionUsable) {
  Bytes stream;
  for (int i = 0; i < 1500; i++) {
    std::string name = "/f" + std::to_string(i);
    // The object only borrows the name's characters. answer() copies them into the verb before
    // name goes out of scope at the end of this turn.
    stream += answer({"/a", name.c_str(), 1, 1000, 10, 0, uint64_t(i + 1)});
  }
  ASSERT_TRUE(peer.sendBytes(stream + endTxn()));
  EXPECT_EQ(read(0), 0);
  // 1500 objects pass a multiple of 1000 once, so there is one report, at 1000.
  EXPECT_EQ(seen.progress, (std::vector<uint64_t>{1000}));
  EXPECT_EQ(ro->listSize, 1500u);

  rpDestroyRestList(ro);
  rmDestroyMemPool(ro);
  seen = Seen{};
  seen.answerTo18 = 101;
  ASSERT_TRUE(peer.sendBytes(stream + endTxn()));
  EXPECT_EQ(read(0), 101);
  // The callback is asked at the 1000th object before that object is listed. Its answer of 101
  // stops the build there, which leaves 999 entries.
  EXPECT_EQ(ro->listSize, 999u);
  // The rest of the answers were drained: the next exchange reads its own.
  seen.answerTo18 = 0;
  ASSERT_TRUE(peer.sendBytes(answer({"/a", "/next"}) + endTxn()));
  EXPECT_EQ(read(0), 0);
  // The list was not cleared after the abort, so the new object follows the 999 entries already
  // there and only the last one is compared.
  EXPECT_EQ(listed().back(), "/a/next");
}

// Covers a path that climbs with "..", a name that is itself "..", and a path with a "." part. The
// same four answers are read once without and once with a destination, since the local name is
// built differently in the two cases.
TEST_F(RestoreListBuild, UnsafeServerNamesGetNoEntryAndTheBuildGoesOn) {
  const char* bad[][2] = {{"/a/../..", "/etc"}, {"/a", "/.."}, {"/a/.", "/f"}};
  Bytes stream;
  for (auto& b : bad) stream += answer({b[0], b[1]});
  stream += answer({"/a", "/good"});
  fileSpecPtr dest(fmNewFileSpec("", (dir.path() + "/t").c_str(), ""));
  spec->preservePath = 2;
  log_capture::ensureMessageSystem();
  std::string logPath = dir.path() + "/error.log";
  // The error log is a global object. It is pointed at a file in the temporary directory here and
  // must be put back to null and disabled below, or later tests would log to a closed stream.
  errorLogFile.stream = fopen(logPath.c_str(), "w+");
  ASSERT_NE(errorLogFile.stream, nullptr);
  errorLogFile.enabled = 1;
  // Both rounds are sent at once. Each read stops at its own end of transaction, so the second
  // half waits for the second round.
  ASSERT_TRUE(peer.sendBytes(stream + endTxn() + stream + endTxn()));
  for (fileSpec_t* d : {static_cast<fileSpec_t*>(nullptr), dest.get()}) {
    SCOPED_TRACE(d == nullptr ? "no destination" : "to a destination");
    rpDestroyRestList(ro);
    rmDestroyMemPool(ro);
    seen = Seen{};
    EXPECT_EQ(read(0, d), 0);
    EXPECT_EQ(listed(), (std::vector<std::string>{"/a/good"}));
    int refused = 0;
    for (auto& c : seen.calls) refused += c == std::make_pair(4, 136) ? 1 : 0;
    EXPECT_EQ(refused, 3);
    // The last of the three refused objects, as the callback keeps only the latest path.
    EXPECT_EQ(seen.refusedHl, "/a/.");
  }
  // One error-log line per refused object, naming it.
  fflush(errorLogFile.stream);
  std::ifstream in(logPath);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fclose(errorLogFile.stream);
  errorLogFile.stream = nullptr;
  errorLogFile.enabled = 0;
  size_t lines = 0;
  const std::string refusal = "is not restored: the name has a";
  for (size_t at = log.find(refusal); at != std::string::npos; at = log.find(refusal, at + 1))
    lines++;
  // Three refused names in each of two rounds.
  EXPECT_EQ(lines, 6u) << log;
  // The name is logged as the server sent it, with its ".." parts unresolved, below the source
  // file space.
  EXPECT_NE(log.find(dir.path() + "/a/../../etc"), std::string::npos) << log;
}

// The groups of a plain restore's answers are linked once all are in: the
// members of a listed leader (one answered before it) become its members,
// the leader names its first; an object whose leader is not listed stays a
// plain one. The group object gives a leader's skip flag to every member.
TEST_F(RestoreListBuild, AnswersOfAListedLeaderBecomeItsMembers) {
  // Answered before its leader, so it can't be linked on arrival; this object shows that linking
  // waits for the whole list.
  Obj early{"/a", "/early"};
  early.id = 21;
  early.inGroup = 20;
  Obj leader{"/a", "/g", 2};
  leader.id = 20;
  leader.leader = 1;
  Obj late{"/a", "/late"};
  late.id = 22;
  late.inGroup = 20;
  Obj stray{"/a", "/stray"};
  stray.id = 31;
  stray.inGroup = 30;  // its leader is not in the answers
  Obj plain{"/a", "/plain"};
  plain.id = 40;
  ASSERT_TRUE(peer.sendBytes(answer(early) + answer(leader) + answer(late) + answer(stray) +
                             answer(plain) + endTxn()));
  ASSERT_EQ(read(kFuncRestore), 0);
  ASSERT_EQ(ro->listSize, 5u);
  std::map<std::string, RestEntry_t*> by;
  // The names differ, so they can serve as keys. The size check below makes sure that no entry hid
  // another and that the lookups by name don't add empty ones.
  for (uint32_t i = 0; i < ro->listSize; i++) by[ro->restList[i]->ll] = ro->restList[i];
  ASSERT_EQ(by.size(), 5u);
  EXPECT_EQ(by["/g"]->groupLeader, 1);
  EXPECT_EQ(by["/g"]->groupMember, 0);
  // The id of /early, the first of the two members in answer order.
  EXPECT_EQ(by["/g"]->memberLink, 21u);
  EXPECT_EQ(by["/early"]->groupMember, 1);
  EXPECT_EQ(by["/late"]->groupMember, 1);
  EXPECT_EQ(by["/stray"]->groupMember, 0);
  EXPECT_EQ(by["/plain"]->groupMember, 0);
  EXPECT_EQ(by["/plain"]->groupLeader, 0);
  ASSERT_NE(ro->groupObj, nullptr);
  EXPECT_EQ(ro->groupObj->memberCount, 2u);
  ASSERT_NE(ro->groupObj->setLeaderSkip, nullptr);
  // Cleared first, so that a flag set afterwards can come only from setLeaderSkip.
  for (auto& [name, e] : by) e->done = 0;
  ro->groupObj->setLeaderSkip(ro->groupObj, 20, 1);
  EXPECT_EQ(by["/early"]->done, 1);
  EXPECT_EQ(by["/late"]->done, 1);
  EXPECT_EQ(by["/g"]->done, 0) << "the pick sets the leader's own flag";
  EXPECT_EQ(by["/stray"]->done, 0);
  // The group object goes with the list.
  rpDestroyRestList(ro);
  EXPECT_EQ(ro->groupObj, nullptr);
}

// Answers without a listed leader give the list no group object.
TEST_F(RestoreListBuild, AnswersWithoutTheirLeaderMakeNoGroup) {
  Obj member{"/a", "/m"};
  // No answer has id 77: both objects keep the default id 1, and neither is a leader.
  member.inGroup = 77;
  ASSERT_TRUE(peer.sendBytes(answer(member) + answer({"/a", "/p"}) + endTxn()));
  ASSERT_EQ(read(kFuncRestore), 0);
  ASSERT_EQ(ro->listSize, 2u);
  EXPECT_EQ(ro->groupObj, nullptr);
  for (uint32_t i = 0; i < ro->listSize; i++) EXPECT_EQ(ro->restList[i]->groupMember, 0);
}

// Checks how much of the server path goes below the destination. For "/a/b/c", source path "/a/b"
// and destination "/t", mode 1 keeps the part from the last source directory ("/b/c"), mode 3 only
// what lies below it ("/c"), mode 2 the whole path and mode 0 nothing.
TEST_F(RestoreListBuild, PreservePathNamesTheLocalObject) {
  spec->procSubDirs = 1;
  fmSetPathName(spec->fileSpec, "/a/b");
  fileSpecPtr dest(fmNewFileSpec("", "/t", ""));
  // The destination alone takes 1000 characters. Adding "/a" makes 1002 and is accepted, while the
  // longer path in the table is refused with 128. Only the status is checked in these rows, as
  // their path is null.
  std::string longDest(1000, 'd');
  longDest[0] = '/';
  fileSpecPtr longD(fmNewFileSpec("", longDest.c_str(), ""));
  struct Row {
    uint32_t preserve;
    fileSpec_t* dest;
    const char* hl;
    int rc;
    const char* path;
  } rows[] = {
      {1, dest.get(), "/a/b/c", 0, "/t/b/c"},
      {3, dest.get(), "/a/b/c", 0, "/t/c"},
      {2, dest.get(), "/a/b/c", 0, "/t/a/b/c"},
      {0, dest.get(), "/a/b/c", 0, "/t"},
      {2, longD.get(), "/a/b/cccccccccccccccccccccccccc", 128, nullptr},
      {2, longD.get(), "/a", 0, nullptr},
      {1, dest.get(), "/xyz/c", 128, nullptr},  // would be glued to the root: /tyz/c
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.preserve) + " " + r.hl);
    spec->preservePath = r.preserve;
    fileSpecPtr w(fmNewFileSpec("", "", ""));
    // A copy the callee may write to. Its size is passed both as the end and as the length of the
    // destination path.
    std::string buf = r.dest->hl;
    // An index into the server path, valid only where that path has a delimiter there. In "/a/b/c"
    // index 2 starts "/b/c"; in "/xyz/c" it falls on the 'y', and that row expects 128.
    uint32_t partial = 2;  // the last delimiter of /a/b
    int rc = MakePreservePath(spec, r.hl, "/x", spec->fileSpec, r.dest, w.get(), partial,
                              uint32_t(buf.size()), uint32_t(buf.size()), buf.data(), 1,
                              nullptr);
    EXPECT_EQ(rc, r.rc);
    if (rc == 0 && r.path != nullptr) {
      EXPECT_STREQ(w->hl, r.path);
      EXPECT_STREQ(w->ll, "/x");
    }
  }
  // Without a destination the object keeps its own names.
  fileSpecPtr w(fmNewFileSpec("", "", ""));
  // No destination buffer is needed here, so null and zero lengths are valid. The file space comes
  // from the source specification.
  EXPECT_EQ(MakePreservePath(spec, "/a/b/c", "/x", spec->fileSpec, nullptr, w.get(), 0, 0, 0,
                             nullptr, 1, nullptr),
            0);
  EXPECT_EQ(std::string(w->fs) + w->hl + w->ll, dir.path() + "/a/b/c/x");
}

// Only the leader is listed; the member is read but gets no entry.
TEST_F(RestoreListBuild, AGroupDeleteOfInactiveVersionsReadsItsAnswers) {
  spec->func = kFuncDeleteGroup;
  ro->objState = 2;
  spec->pitDateSet = 0;
  Obj leader{"/a", "/g1"};
  leader.leader = 1;
  Obj member{"/a", "/m1"};
  ASSERT_TRUE(peer.sendBytes(answer(leader) + answer(member) + endTxn()));
  EXPECT_EQ(rpBuildRestList(ro, spec), 0);
  EXPECT_EQ(listed(), (std::vector<std::string>{"/a/g1"}));
  EXPECT_EQ(spec->objFound, 1);
  // A second exchange shows that the first one was read to its end. Had an answer been left over,
  // it would turn up here in place of /after.
  ASSERT_TRUE(peer.sendBytes(answer({"/a", "/after"}) + endTxn()));
  rpDestroyRestList(ro);
  rmDestroyMemPool(ro);
  EXPECT_EQ(read(0), 0);
  EXPECT_EQ(listed(), (std::vector<std::string>{"/a/after"}));
}

TEST_F(RestoreListBuild, ANotFoundReportEndsWithTwoEvenWithParentsAdded) {
  for (bool report : {true, false}) {
    SCOPED_TRACE(report ? "with the report" : "without");
    rpDestroyRestList(ro);
    rmDestroyMemPool(ro);
    spec->objFound = 0;
    spec->hasWildcard = 0;
    spec->func = kFuncRestore;
    fmSetPathName(spec->fileSpec, "/a/b");
    fmSetFileName(spec->fileSpec, "/f");
    spec->fileSpec->notFoundReport = report ? 1 : 0;
    // First pass: nothing; then the parents /a/b and /a, which are not
    // there locally.
    ASSERT_TRUE(peer.sendBytes(endTxn(2) + answer({"/a", "/b", 2}) + endTxn() +
                               answer({"", "/a", 2}) + endTxn()));
    EXPECT_EQ(rpBuildRestList(ro, spec), report ? 2 : 0);
    EXPECT_EQ(listed(), (std::vector<std::string>{"/a/b", "/a"}));
  }
}

}  // namespace

namespace {

TEST_F(RestoreListBuild, OneObjectWithoutAQueryAndItsLocalSpecification) {
  // A single object restored to a destination directory: the object, then
  // its parent directory from the server.
  fmSetFileName(spec->fileSpec, "/one");
  spec->hasWildcard = 0;
  std::string destDir = dir.path() + "/t";
  fileSpecPtr dest(fmNewFileSpec("", destDir.c_str(), ""));
  spec->destFileSpec = fmMPCopyFileSpec(spec->memPool, dest.get());
  spec->preservePath = 2;
  Attrib a = restore_test::attrOf(1);
  ServerAttrib s = restore_test::srvAttr(5);
  // Only the parent directory is answered. The object's own attributes are passed in as a and s,
  // so the server is not asked for it.
  ASSERT_TRUE(peer.sendBytes(answer({"", "/a", 2}) + endTxn()));
  EXPECT_EQ(rpBuildOneFile(ro, spec, &a, nullptr, &s, 0), 0);
  EXPECT_EQ(listed(), (std::vector<std::string>{"/a/one", "/a"}));
  EXPECT_EQ(spec->objFound, 1);
  RestEntry_t* e = ro->restList[0];
  // With preservePath 2 the whole source path "/a" is put below the destination.
  EXPECT_EQ(std::string(e->destHl), destDir + "/a");
  EXPECT_EQ(e->hasDest, 1);

  // The writer's specification: the destination names, and the part of the
  // full name no write below may leave.
  fileSpecPtr local(getDestFileSpec(spec, e));
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(std::string(fmGetFullName(local.get())), destDir + "/a/one");
  // The root is the destination directory alone; "/a/one" after it comes from the server's names
  // and is not counted.
  EXPECT_EQ(local->destRootLen, destDir.size());
  EXPECT_EQ(local->restoreDestFlag, 1u);

  // dirsOnly lists nothing.
  spec->dirsOnly = 1;
  EXPECT_EQ(rpBuildOneFile(ro, spec, &a, nullptr, &s, 0), 0);
  // Still the two entries from above. No answer was scripted for this call either.
  EXPECT_EQ(ro->listSize, 2u);
}

// With no destination directory to bound the restore, the root length is that of the file space.
TEST_F(RestoreListBuild, WithoutADestinationTheFileSpaceIsTheRoot) {
  Attrib a = restore_test::attrOf(1);
  ServerAttrib s = restore_test::srvAttr(5);
  ASSERT_EQ(rpAdd(ro, spec, 7, dir.path().c_str(), "/a", "/f", nullptr, 0, 2,
                  dir.path().c_str(), nullptr, nullptr, &a, &s, 0),
            0);
  fileSpecPtr local(getDestFileSpec(spec, ro->restList[0]));
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(std::string(fmGetFullName(local.get())), dir.path() + "/a/f");
  EXPECT_EQ(local->destRootLen, dir.path().size());
}

}  // namespace

// ---- The restore list of a group restore -------------------------------------------

class GroupRestoreList : public RestoreListBuild {
 protected:
  // Replaces the wildcard request of the base fixture with one for the single group /a/g1.
  void SetUp() override {
    RestoreListBuild::SetUp();
    if (HasFatalFailure()) return;
    spec->func = kFuncRestore;
    spec->groupRestore = 1;
    fmSetPathName(spec->fileSpec, "/a");
    fmSetFileName(spec->fileSpec, "/g1");
    spec->hasWildcard = 0;
  }
  // Gives versions of one group that differ only in id and insert date, so a test can tell which
  // of them the build chose.
  static Obj leaderOf(uint64_t id, uint8_t day) {
    Obj o{"/a", "/g1"};
    o.leader = 1;
    o.id = id;
    o.insDay = day;
    return o;
  }
  Bytes pingAnswer() {
    EXPECT_EQ(cu.vscuSendPingResp(server), 0);
    return server.sent.back();
  }
  // The members of a leader (after the session check's ping): one subgroup
  // leader (id 90), then its files.
  Bytes membersAndFiles() {
    // The leader's name, "/a", is the file space of its files. The files below are answered with
    // path "/a/d", from which the build takes "/a" off.
    Obj sub{"", "/a"};
    sub.leader = 1;
    sub.id = 90;
    return pingAnswer() + answer(sub) + endTxn() + answer({"/a/d", "/f1"}) +
           answer({"/a/d", "/f2"}) + endTxn();
  }
  // The verbs the build sent that carry the leader id as 8 bytes (high
  // word first).
  int verbsNaming(uint64_t id) {
    uint8_t bytes[8];
    // The first byte is the top one: 77 becomes seven zero bytes and then 77.
    for (int i = 0; i < 8; i++) bytes[i] = uint8_t(id >> (56 - 8 * i));
    // The length is given because the bytes hold zeros, which would otherwise end the string.
    const std::string needle(reinterpret_cast<char*>(bytes), 8);
    int n = 0;
    for (;;) {
      Bytes v = peer.readVerb(1000);
      if (v.empty()) return n;
      if (v.find(needle) != std::string::npos) ++n;
    }
  }
};

TEST_F(GroupRestoreList, APickedLeaderSendsNoLeaderQuery) {
  spec->pick = 1;
  // High word first, then low word, matching the eight bytes verbsNaming(77) looks for.
  spec->pickedGroupID = dsStruct64_t{0, 77};
  // Were a leader query sent, it would read the members as leaders.
  ASSERT_TRUE(peer.sendBytes(membersAndFiles()));
  EXPECT_EQ(rpBuildGroupList(ro, spec), 0);
  // The member group's file space leads its objects' paths: it is their
  // file space, not a part of their path.
  EXPECT_EQ(fullNames(), (std::vector<std::string>{"/a/d/f1", "/a/d/f2"}));
  EXPECT_EQ(listed(), (std::vector<std::string>{"/d/f1", "/d/f2"}));
  EXPECT_EQ(verbsNaming(77), 1) << "the member query of the picked leader";
}

// Status 2 with an empty list covers two cases: a query with no answers, and one whose only answer
// is not a leader.
TEST_F(GroupRestoreList, NoLeaderAnswerGivesTwo) {
  ASSERT_TRUE(peer.sendBytes(endTxn()));
  EXPECT_EQ(rpBuildGroupList(ro, spec), 2);
  EXPECT_TRUE(listed().empty());
  // An answer that leads no group is no leader either.
  Obj plain{"/a", "/g1"};
  ASSERT_TRUE(peer.sendBytes(answer(plain) + endTxn()));
  EXPECT_EQ(rpBuildGroupList(ro, spec), 2);
}

TEST_F(GroupRestoreList, AllVersionsTakeTheLastLeaderActiveOnlyTheNewest) {
  struct Row {
    uint8_t state;
    uint64_t chosen, other;
  } rows[] = {{255, 13, 12}, {1, 12, 13}};
  for (const Row& r : rows) {
    SCOPED_TRACE(int(r.state));
    ro->objState = r.state;
    rpDestroyRestList(ro);
    rmDestroyMemPool(ro);
    ASSERT_TRUE(peer.sendBytes(answer(leaderOf(11, 10)) + answer(leaderOf(12, 20)) +
                               answer(leaderOf(13, 5)) + endTxn() + membersAndFiles()));
    EXPECT_EQ(rpBuildGroupList(ro, spec), 0);
    EXPECT_EQ(listed().size(), 2u);
    // The choice shows in the members query, the one verb that carries the chosen leader's id.
    EXPECT_EQ(verbsNaming(r.chosen), 1);
  }
}

// The group name lies in another file space than the member leader's "/a". No file answers are
// scripted, and no verb may name id 90.
TEST_F(GroupRestoreList, AMemberLeaderOutsideTheGroupsFileSpaceIsNotQueried) {
  spec->pick = 1;
  spec->pickedGroupID = dsStruct64_t{0, 77};
  spec->groupName = const_cast<char*>("/elsewhere/g1");
  Obj sub{"", "/a"};
  sub.leader = 1;
  sub.id = 90;
  ASSERT_TRUE(peer.sendBytes(pingAnswer() + answer(sub) + endTxn()));
  EXPECT_EQ(rpBuildGroupList(ro, spec), 0);
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(verbsNaming(90), 0);
  // The name is a literal lent to the spec, so it is taken back before TearDown deletes the spec.
  spec->groupName = nullptr;
}

TEST_F(GroupRestoreList, ARealFileSpaceInThePathIsTheObjectsFileSpace) {
  spec->pick = 1;
  spec->pickedGroupID = dsStruct64_t{0, 77};
  Obj sub{"", "/vfs"};
  sub.leader = 1;
  sub.id = 90;
  // The part before the bar, "/export", becomes the file space and "/data" the path, so the
  // group's own "/vfs" is not used for this object.
  Obj real{"/export|/data", "/a"};
  real.realFs = 1;
  Obj plain{"/vfs/home", "/b"};  // the group's file space leads its path
  ASSERT_TRUE(peer.sendBytes(pingAnswer() + answer(sub) + endTxn() + answer(real) +
                             answer(plain) + endTxn()));
  EXPECT_EQ(rpBuildGroupList(ro, spec), 0);
  ASSERT_EQ(ro->listSize, 2u);
  EXPECT_EQ(fullNames(), (std::vector<std::string>{"/export/data/a", "/vfs/home/b"}));
}

// A file space is taken off the path only when it ends at a delimiter. "/vfs" leads "/vfs/home"
// but is merely the first letters of "/vfshome", so that path stays whole and gets "/vfs" put
// before it.
TEST_F(GroupRestoreList, OnlyAWholeFileSpaceNameLeavesThePath) {
  spec->pick = 1;
  spec->pickedGroupID = dsStruct64_t{0, 77};
  struct Row {
    const char* member;
    const char* hl;
    const char* full;
  } rows[] = {
      {"/vfs", "/vfs/home", "/vfs/home/f"},
      {"/vfs", "/vfshome", "/vfs/vfshome/f"},
      {"/", "/home", "/home/f"},  // the root file space leads every path
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.hl);
    rpDestroyRestList(ro);
    rmDestroyMemPool(ro);
    Obj sub{"", r.member};
    sub.leader = 1;
    sub.id = 90;
    ASSERT_TRUE(peer.sendBytes(pingAnswer() + answer(sub) + endTxn() + answer({r.hl, "/f"}) +
                               endTxn()));
    EXPECT_EQ(rpBuildGroupList(ro, spec), 0);
    EXPECT_EQ(fullNames(), (std::vector<std::string>{r.full}));
  }
}

// The temporary directory acts as the group's file space, so the check for an existing directory
// meets a real one. Of the two directories only the missing one is listed.
TEST_F(GroupRestoreList, AnExistingLocalDirectoryIsNotAdded) {
  spec->pick = 1;
  spec->pickedGroupID = dsStruct64_t{0, 77};
  ASSERT_EQ(mkdir((dir.path() + "/there").c_str(), 0755), 0);
  Obj sub{"", ""};
  std::string member = dir.path();
  // Must be set before answer() is called, which skips the first character of ll and so can't take
  // the empty name given above. member must outlive its use there.
  sub.ll = member.c_str();
  sub.leader = 1;
  sub.id = 90;
  std::string hl = dir.path();
  Obj there{hl.c_str(), "/there", 2};
  Obj missing{hl.c_str(), "/missing", 2};
  Obj file{hl.c_str(), "/there2"};
  ASSERT_TRUE(peer.sendBytes(pingAnswer() + answer(sub) + endTxn() + answer(there) +
                             answer(missing) + answer(file) + endTxn()));
  EXPECT_EQ(rpBuildGroupList(ro, spec), 0);
  EXPECT_EQ(fullNames(), (std::vector<std::string>{dir.path() + "/missing", dir.path() + "/there2"}));
}

TEST_F(GroupRestoreList, TheTestSwitchAlsoReadsTheLeadersFileList) {
  spec->pick = 1;
  spec->pickedGroupID = dsStruct64_t{0, 77};
  // The same request is run with the switch off and on. Off, the plain member brings no entry and
  // no further query; on, one more query names the picked leader and its answer is listed.
  for (int on : {0, 1}) {
    SCOPED_TRACE(on);
    TEST_RESTOREFILELIST.on = on;
    rpDestroyRestList(ro);
    rmDestroyMemPool(ro);
    Obj member{"/home/x", "/m"};  // a plain member: its file space names the file list's
    Bytes script = pingAnswer() + answer(member) + endTxn();
    if (on) script += answer({"/home/u", "/f"}) + endTxn();
    ASSERT_TRUE(peer.sendBytes(script));
    EXPECT_EQ(rpBuildGroupList(ro, spec), 0);
    if (on) {
      EXPECT_EQ(fullNames(), (std::vector<std::string>{"/home/u/f"}));
    } else {
      EXPECT_TRUE(listed().empty());
    }
    EXPECT_EQ(verbsNaming(77), 1 + on) << "the members query, then the file list's";
  }
  // The switch is global and would change the builds of later tests.
  TEST_RESTOREFILELIST.on = 0;
}

// ---- The restore lists of shadow-copy requests ------------------------------------

class VssRestoreList : public GroupRestoreList {
 protected:
  void SetUp() override {
    GroupRestoreList::SetUp();
    if (HasFatalFailure()) return;
    spec->func = kFuncVss;
    list = new_LinkedList(StandardFreeDestructor, 0);
    ASSERT_NE(list, nullptr);
  }
  void TearDown() override {
    // The name lists that a build hangs on the items are deleted first, while the items can still
    // be reached; deleting the list comes after.
    for (llNode_t* n = llGetNextItem(list, nullptr); n != nullptr; n = llGetNextItem(list, n)) {
      auto* item = static_cast<vssGroupItem_t*>(llGetData(list, n));
      if (item->names != nullptr) delete_LinkedList(item->names);
    }
    delete_LinkedList(list);
    GroupRestoreList::TearDown();
  }
  // The list owns the new item, and the pointer returned is only for setting fields. The memory
  // starts zeroed, so names is null and flags is 0 unless a test or a build sets them.
  vssGroupItem_t* add(uint64_t group, const char* name) {
    auto* item =
        static_cast<vssGroupItem_t*>(vltCalloc(1, sizeof(vssGroupItem_t), __FILE__, __LINE__));
    item->groupId[0] = group;
    snprintf(item->componentName, sizeof item->componentName, "%s", name);
    llInsertAtBottom(list, item);
    return item;
  }
  static Obj flagged(const char* hl, const char* ll) {
    Obj o{hl, ll};
    o.realFs = 1;
    return o;
  }
  LinkedList_t* list = nullptr;
};

// An empty list and a null one both give 2 from the component builder; the file list builder is
// checked with an empty one.
TEST_F(VssRestoreList, AnEmptyComponentListGivesTwoUnqueried) {
  EXPECT_EQ(rpBuildVssComponentFileList(ro, spec, list), 2);
  EXPECT_EQ(rpBuildVssComponentFileList(ro, spec, nullptr), 2);
  EXPECT_EQ(rpBuildVssFileList(ro, spec, list), 2);
  EXPECT_TRUE(peer.readVerb(300).empty()) << "nothing was sent";
}

TEST_F(VssRestoreList, OnlyTheComponentNamingNtdsIsCutToItsDatabase) {
  add(51, "Registry");
  add(52, "NTDS");
  add(53, "Event logs");
  // Three exchanges, one per component in list order. ntds.dit and edb.log each appear both inside
  // and outside the NTDS component: edb.log is dropped from NTDS but kept under Event logs, and
  // Registry keeps both of its files.
  ASSERT_TRUE(peer.sendBytes(answer(flagged("/C:|/reg", "/system")) +
                             answer(flagged("/C:|/reg", "/ntds.dit")) + endTxn() +
                             answer(flagged("/C:|/ntds", "/ntds.dit")) +
                             answer(flagged("/C:|/ntds", "/edb.log")) + endTxn() +
                             answer(flagged("/C:|/logs", "/edb.log")) + endTxn()));
  EXPECT_EQ(rpBuildVssComponentFileList(ro, spec, list), 0);
  EXPECT_EQ(fullNames(), (std::vector<std::string>{"/C:/reg/system", "/C:/reg/ntds.dit",
                                                   "/C:/ntds/ntds.dit", "/C:/logs/edb.log"}));
  EXPECT_EQ(verbsNaming(52), 1) << "one members query each";
}

TEST_F(VssRestoreList, GroupListWorksMembersAndTheSubGroupsFound) {
  vssGroupItem_t* item = add(61, "System Writer");
  item->flags = 8;
  item->reportMissing = 1;
  spec->vssState1 = 4;
  Obj sub{"/s", "/sub"};
  sub.leader = 1;
  sub.id = 66;
  // Group 61: no members, one sub-group; group 66: one file, no sub-groups.
  ASSERT_TRUE(peer.sendBytes(endTxn() + answer(sub) + endTxn() + answer({"/s/d", "/f"}) +
                             endTxn() + endTxn()));
  EXPECT_EQ(rpBuildVssFileList(ro, spec, list), 0);
  EXPECT_EQ(listed(), (std::vector<std::string>{"/s/d/f"}));
  EXPECT_NE(item->names, nullptr) << "flag 8 gives the item a name list";
  EXPECT_EQ(spec->vssState1, 4u) << "put back";
  // This also empties the peer, so the check at the end sees only what the second build sends.
  EXPECT_EQ(verbsNaming(66), 2) << "the sub-group's members and leaders";
  // A copy from a local snapshot lists nothing here.
  spec->localCopyKind = 1;
  EXPECT_EQ(rpBuildVssFileList(ro, spec, list), 0);
  EXPECT_TRUE(peer.readVerb(300).empty());
}

// A server that lists a group among its own sub-groups: the nesting is
// refused as a damaged answer, not followed without end.
TEST_F(VssRestoreList, AGroupListedUnderItselfIsRefusedNotFollowed) {
  add(61, "System Writer");
  Obj self{"/s", "/loop"};
  self.leader = 1;
  self.id = 61;
  Bytes answers;
  // Each turn answers one level: no members, then the group itself as its own sub-group. The build
  // must give up within these 40 levels and return 136.
  for (int level = 0; level < 40; ++level) answers += endTxn() + answer(self) + endTxn();
  ASSERT_TRUE(peer.sendBytes(answers));
  EXPECT_EQ(rpBuildVssFileList(ro, spec, list), 136);
  EXPECT_TRUE(listed().empty());
}

TEST_F(VssRestoreList, XmlGroupFromThePickOrTheLeadersQuery) {
  // A picked group: its file list straight away.
  spec->pickedGroupID = dsStruct64_t{0, 71};
  ASSERT_TRUE(peer.sendBytes(answer({"/x", "/backup.xml"}) + endTxn()));
  EXPECT_EQ(rpBuildVssXmlFileList(ro, spec), 0);
  EXPECT_EQ(listed(), (std::vector<std::string>{"/x/backup.xml"}));
  EXPECT_EQ(verbsNaming(71), 1);
  // No XML group among the leaders: 2.
  spec->pickedGroupID = dsStruct64_t{0, 0};
  add(72, "first");
  spec->vssCompList = list;
  Obj other{"/y", "/z"};
  other.leader = 1;
  ASSERT_TRUE(peer.sendBytes(answer(other) + endTxn()));
  EXPECT_EQ(rpBuildVssXmlFileList(ro, spec), 2);
  spec->vssCompList = nullptr;  // the fixture's
  EXPECT_EQ(verbsNaming(72), 1) << "the leaders query of the list's first group";
}
