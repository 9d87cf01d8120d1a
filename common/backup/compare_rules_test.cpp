// The compare rules against a recording producer: one table of both-sides
// cases (attributes, days against frequency, copy mode, case rule, name
// space, classes), the server-only and local-only sides, the by-date and
// selective rules, the send and expiry dispositions and the list filters.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/backup/compare_rules.h"
#include "common/backup/fs_rename_step.h"
#include "common/backup/backup_drivers.h"
#include "common/backup/incr_backup.h"
#include "common/comm/comm_test_support.h"
#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/attrib.h"
#include "common/files/dir_entries.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/localdb/dir_tree.h"
#include "common/messages/log_files.h"
#include "common/messages/trace_classes.h"
#include "common/operations/txn_block.h"
#include "common/options/client_options.h"
#include "common/options/policy_object.h"
#include "common/verbs/query_resp.h"

namespace {

// The low three bits of a type word are its kind and the mask 0x38 gives the sub-kind; each
// constant here also has 0x40 set. So 0x49 is 0x40 + 8 + 1, and 0x6A is 0x40 + 40 + 2. The tests
// add marks such as 0x1000 or 0x4000 above these bits, which leaves the kind as it was.
constexpr uint16_t kFile = 0x49;     // supported, ordinary, kind 1
constexpr uint16_t kDir = 0x4A;      // supported, ordinary, kind 2
constexpr uint16_t kLink = 0x51;     // supported, symbolic link
constexpr uint16_t kLinkedDir = 0x6A;  // sub-kind 40
constexpr uint16_t kMountDir = 0x62;   // sub-kind 32
constexpr uint16_t kDevice = 0x4C;
constexpr uint16_t kMarked48 = 0x71;   // sub-kind 48

// What the compare asked of the producer and posted, in order.
struct World {
  // One string per producer call, in call order, so a single vector compare checks the action, the
  // object and the sequence together.
  std::vector<std::string> calls;
  std::vector<std::string> statuses;
  S_copyGroup groupA{}, groupB{}, groupDef{};
  S_mclass classA{}, classB{}, classNoGroup{}, classDef{}, classDir{};
  // When cleared, the policy callback takes the backup group off classDef, and it stays off: a
  // test that goes on afterwards has to put classDef.backupCG back itself.
  bool defaultHasGroup = true;
  overRideMC dirOverride{};
  pmPolicyHdr header{};
};
// The recorders are plain functions and captureless lambdas, so they reach the running test's
// state through this pointer. It is valid only between SetUp and TearDown.
World* world = nullptr;

// Records the action and the path without the file space, as in "1:/d/f". A null spec means the
// request's own, so both ways of naming an object give the same text.
int recBackObj(txnProducerObject_t*, int action, backupSpec* bs, Attrib*, fileSpec_t* spec) {
  fileSpec_t* s = spec != nullptr ? spec : bs->fileSpecP;
  world->calls.push_back(std::to_string(action) + ":" + (s->hl ? s->hl : "") + (s->ll ? s->ll : ""));
  return 0;
}
// The class number is joined to the word, so "rebind2:/d/f" reads as a move of /d/f to class 2.
int recRebind(txnProducerObject_t*, fileSpec_t* spec, Attrib*, uint32_t mc) {
  world->calls.push_back("rebind" + std::to_string(mc) + ":" + (spec->hl ? spec->hl : "") +
                         (spec->ll ? spec->ll : ""));
  return 0;
}
// Records the description in place of the path, which proves that the request's archive
// description reaches the producer.
int recArch(txnProducerObject_t*, int action, backupSpec*, Attrib*, ServerAttrib*,
            const char* description, fileSpec_t*) {
  world->calls.push_back("arch" + std::to_string(action) + ":" + (description ? description : ""));
  return 0;
}
int recInsert(txnProducerObject_t*, uint64_t objId, uint64_t leader) {
  world->calls.push_back("assign" + std::to_string(objId) + "/" + std::to_string(leader));
  return 0;
}
// Records the status code and the item's result code, as in "66/935". The answer 140 lets the walk
// go on; FilterObjList, for one, hands any other answer back to its caller.
int recStatus(int code, TxnBlock* item, void*) {
  world->statuses.push_back(std::to_string(code) + "/" + std::to_string(item->rc));
  return 140;
}

// The year is stored high byte first: 2026 is 0x07EA, so the bytes are 7 and 234. The hour is the
// same for each date, so two dates lie a whole number of days apart.
nfDate dateOf(int year, int mon, int day) {
  nfDate d{};
  d.year[0] = static_cast<unsigned char>(year >> 8);
  d.year[1] = static_cast<unsigned char>(year & 0xFF);
  d.mon = static_cast<unsigned char>(mon);
  d.day = static_cast<unsigned char>(day);
  d.hour = 12;
  return d;
}

class CompareRules : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so it has to be asked
    // for here before anything is built on it.
    if (HasFatalFailure()) return;
    world = &w;
    w.groupA.number = 11;
    w.groupB.number = 12;
    w.groupDef.number = 20;
    // The first member is the backup copy group and the third the class number that shows up in
    // the rebind strings.
    w.classA = {&w.groupA, nullptr, 1, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr};
    w.classB = {&w.groupB, nullptr, 2, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr};
    w.classNoGroup = {nullptr, nullptr, 3, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr};
    w.classDef = {&w.groupDef, nullptr, 10, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr};
    w.classDir = {&w.groupDef, nullptr, 15, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr};
    w.dirOverride.mcP = &w.classDir;
    // The expected "rebind99" comes from here: it is the class number used when neither the bound
    // class nor the default class has a backup group.
    w.header.gracePeriodNumber = 99;
    savedOptions = optionsP;
    optionsP = &options;
    sess = std::make_unique<Sess_o>(&options);
    // The session's date is fixed, so the age of a server version depends on server(daysAgo) alone
    // and not on the day the test runs.
    const nfDate today = dateOf(2026, 12, 20);
    sess->sessSetDate(27, &today);
    unsigned char map[64] = {0x02};  // function 6: directories keep their owners
    sess->sessCopyFuncMap(map);
    policy = new_PolicyObject(nullptr);
    // Reads the flag at each call, so a table row can take the default class's group away after
    // SetUp has run.
    policy->psqGetMC = [](policyObject_t*, const char*, psqCallType) {
      if (!world->defaultHasGroup) world->classDef.backupCG = nullptr;
      return &world->classDef;
    };
    policy->psqGetPolHdr = [](policyObject_t*, psqCallType) { return &world->header; };
    policy->psqGetOverRideMC = [](policyObject_t*, int kind) {
      return kind == kPsqOverRideDirMC ? &world->dirOverride : nullptr;
    };
    // The session's own policy object is kept aside, because TearDown has to give it back before
    // the session is destroyed.
    sessionPolicy = sess->policyObject;
    sess->policyObject = policy;
    obj = baNewBackupObj(sess.get(), recStatus, nullptr, nullptr, nullptr);
    ASSERT_NE(obj, nullptr);
    backup::IncrScanCalls c{};
    c.backObj = recBackObj;
    c.backRebind = recRebind;
    c.archFile = recArch;
    c.insertObjId = recInsert;
    // The table is held in the fixture since its address is registered on the next line and has to
    // stay valid for the whole test.
    calls = c;
    backup::setIncrScanCalls(&calls);
    // The three parts are file space, directory and name. The recorders join the last two, which
    // is why "/d/f" is expected nearly everywhere, whatever name is passed to the compare.
    spec = fmNewFileSpec("/fs", "/d", "/f");
    bs = baInitDefaultSpec(spec, 0);
    // With this set, the incremental rule does not hold the name against the pattern. Tests of
    // pattern handling in that rule clear it first.
    bs.isEntireFilespace = 1;
  }
  // Undoes SetUp in dependency order. The null checks matter because SetUp can stop early, at the
  // base class or at its own assertion.
  void TearDown() override {
    backup::setIncrScanCalls(nullptr);
    if (obj != nullptr) {
      // The tree belongs to the fixture and is destroyed on its own below, so the request object
      // lets go of it first.
      obj->dirTreeP = nullptr;
      baDeleteBackupObj(obj);
    }
    if (tree != nullptr) dtDestroy(tree);
    // The session gets its own policy object back before it is destroyed, so the test's policy is
    // deleted once, by the next line.
    if (sess) sess->policyObject = sessionPolicy;
    if (policy != nullptr) delete_PolicyObject(policy);
    sess.reset();
    if (spec != nullptr) fmDeleteFileSpec(spec);
    optionsP = savedOptions;
    world = nullptr;
    comm_test::CatalogueCase::TearDown();
  }

  // A plain file bound to class A, and its server version backed up days ago.
  Attrib local(uint16_t type = kFile) {
    Attrib a{};
    a.os = 12;
    a.type = type;
    a.size = 100;
    a.dep.mtime = 5000;
    a.dep.mode = 0100644;
    a.boundClass = &w.classA;
    a.mgmtClass = 1;
    // 1 means included; FileFilter drops a plain file whose value is 0.
    a.inclExcl = 1;
    return a;
  }
  Attrib server(int daysAgo, uint16_t type = kFile) {
    // Starting from the same record as local() makes the two sides equal, so a difference in a
    // test comes from that test's own change.
    Attrib a = local(type);
    // The day is plain subtraction with no month borrow, so daysAgo has to stay below 20.
    a.insDate = dateOf(2026, 12, 20 - daysAgo);
    return a;
  }

  World w;
  clientOptions options{};
  clientOptions* savedOptions = nullptr;
  std::unique_ptr<Sess_o> sess;
  policyObject_t* policy = nullptr;
  policyObject_t* sessionPolicy = nullptr;
  backupPrivObject_t* obj = nullptr;
  backup::IncrScanCalls calls{};
  fileSpec_t* spec = nullptr;
  backupSpec bs{};
  // Set by the test that needs a tree; as a member it is also destroyed when an assertion ends
  // that test early.
  PrivDirTree* tree = nullptr;
};

// Both sides hold the object: each row changes the local record, the
// server's age and the copy group, and names the producer calls.
TEST_F(CompareRules, BothSidesFollowTheTable) {
  struct Row {
    const char* what;
    // Runs after the defaults are restored and before the compare. A function pointer cannot
    // capture, so all that a row may alter is passed in.
    void (*change)(World&, Attrib& local, backupSpec& bs, fileSpec_t* spec);
    int daysAgo;
    uint16_t frequency;
    // Copy mode of the group: with 2 (absolute) even an unchanged object is sent once the
    // frequency is reached; with 1 it needs a change.
    uint8_t mode;
    const char* localName;
    int caseSensitive;
    std::vector<std::string> calls;
    std::vector<std::string> statuses;
  };
  auto none = [](World&, Attrib&, backupSpec&, fileSpec_t*) {};
  auto bigger = [](World&, Attrib& l, backupSpec&, fileSpec_t*) { l.size = 200; };
  // Only the permission bits differ, 0644 against 0600, while size and time stay equal. That is
  // the difference answered with action 9 instead of a full send.
  auto chmod = [](World&, Attrib& l, backupSpec&, fileSpec_t*) { l.dep.mode = 0100600; };
  const std::vector<Row> rows = {
      {"unchanged", none, 3, 0, 1, "/f", 1, {}, {}},
      {"only the class changed", [](World& w, Attrib& l, backupSpec&, fileSpec_t*) {
         // The server record still says class 1, so the object is bound to class 2 without being
         // sent again.
         l.boundClass = &w.classB; l.mgmtClass = 2; }, 3, 0, 1, "/f", 1, {"rebind2:/d/f"}, {}},
      {"changed, two days under frequency 7", bigger, 2, 7, 1, "/f", 1, {}, {}},
      {"changed, frequency 0", bigger, 2, 0, 1, "/f", 1, {"1:/d/f"}, {}},
      {"absolute, frequency reached", none, 7, 7, 2, "/f", 1, {"1:/d/f"}, {}},
      {"absolute, under frequency", none, 6, 7, 2, "/f", 1, {}, {}},
      {"case-only difference, case-insensitive", none, 3, 0, 1, "/F", 0, {"1:/d/f"}, {}},
      {"name space 6", [](World&, Attrib&, backupSpec&, fileSpec_t* s) { s->nameSpace = 6; },
       3, 0, 1, "/f", 1, {"1:/d/f"}, {}},
      {"name space 8", [](World&, Attrib&, backupSpec&, fileSpec_t* s) { s->nameSpace = 8; },
       3, 0, 1, "/f", 1, {"1:/d/f"}, {}},
      {"name space 9", [](World&, Attrib&, backupSpec&, fileSpec_t* s) { s->nameSpace = 9; },
       3, 0, 1, "/f", 1, {"1:/d/f"}, {}},
      {"attributes only", chmod, 3, 0, 1, "/f", 1, {"9:/d/f"}, {}},
      {"attributes only, class changed", [](World& w, Attrib& l, backupSpec&, fileSpec_t*) {
         // Both differences are handled in one compare: the attribute update is queued first, then
         // the rebind.
         l.dep.mode = 0100600; l.boundClass = &w.classB; l.mgmtClass = 2; },
       3, 0, 1, "/f", 1, {"9:/d/f", "rebind2:/d/f"}, {}},
      {"attributes only, group incremental", [](World&, Attrib& l, backupSpec& b, fileSpec_t*) {
         // In a group incremental the attribute-only update is not used: the same change that
         // gives action 9 above gives a full send, action 1.
         l.dep.mode = 0100600; b.backType = 32; }, 3, 0, 1, "/f", 1, {"1:/d/f"}, {}},
      {"attributes only under frequency", chmod, 2, 7, 1, "/f", 1, {}, {}},
      {"no backup group, default class has one", [](World& w, Attrib& l, backupSpec&, fileSpec_t*) {
         // Class 3 has no backup group, so the default class stands in and the object is bound to
         // its number, 10.
         l.boundClass = &w.classNoGroup; }, 3, 0, 1, "/f", 1, {"rebind10:/d/f"}, {}},
      {"no backup group, default class has none", [](World& w, Attrib& l, backupSpec&, fileSpec_t*) {
         // With no group in the default class either, the header's grace period number, 99, is the
         // last resort.
         l.boundClass = &w.classNoGroup; w.defaultHasGroup = false; },
       3, 0, 1, "/f", 1, {"rebind99:/d/f"}, {}},
      {"mark 0x2000", [](World&, Attrib& l, backupSpec&, fileSpec_t*) { l.type |= 0x2000; l.size = 9; },
       3, 0, 1, "/f", 1, {}, {"66/935"}},
      {"mark 0x4000", [](World&, Attrib& l, backupSpec&, fileSpec_t*) { l.type |= 0x4000; },
       3, 0, 1, "/f", 1, {}, {"66/438"}},
      {"mark 0x8000", [](World&, Attrib& l, backupSpec&, fileSpec_t*) { l.type |= 0x8000; },
       3, 0, 1, "/f", 1, {}, {"66/439"}},
      {"not matched: the class change is left", [](World& w, Attrib& l, backupSpec& b, fileSpec_t*) {
         // "/f" does not match "/g*" and the whole-file-space flag is off, so neither the new size
         // nor the new class leads to a call.
         l.boundClass = &w.classB; l.mgmtClass = 2; l.size = 9; b.isEntireFilespace = 0; },
       3, 0, 1, "/f", 1, {}, {}},
  };
  char pattern[] = "/g*";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Rows alter the shared request, specification and classes, so each one starts by restoring
    // them; without this a name space or a missing group would leak into the next row.
    w.calls.clear();
    w.statuses.clear();
    w.defaultHasGroup = true;
    w.classDef.backupCG = &w.groupDef;
    bs.backType = 0;
    bs.isEntireFilespace = 1;
    spec->nameSpace = 0;
    obj->encodedPattern = pattern;
    // Both groups get the same values, so a row that moves the object to class B changes the class
    // and not the copy rule.
    w.groupA.frequency = w.groupB.frequency = row.frequency;
    w.groupA.copyMode = w.groupB.copyMode = row.mode;
    Attrib l = local();
    Attrib s = server(row.daysAgo);
    row.change(w, l, bs, spec);
    // -1 is none of the three results, so a compare that left tri unset would fail the check
    // below.
    dsTriState_t tri = -1;
    EXPECT_EQ(CompareIncr(obj, &bs, row.localName, &l, "/f", &s, row.caseSensitive, 0, &tri, 7), 0);
    EXPECT_EQ(tri, kTriBoth);
    EXPECT_EQ(w.calls, row.calls);
    EXPECT_EQ(w.statuses, row.statuses);
    // The pattern is an array local to this test, so the object must not keep pointing at it when
    // TearDown deletes the object.
    obj->encodedPattern = nullptr;
  }
}

// A change that waits for the copy group's frequency leaves a trace line;
// an unchanged object under the frequency does not.
TEST_F(CompareRules, ASkipByFrequencyIsTraced) {
  traceToConsole();
  TR_INCR = 1;
  // The server version is 2 days old, and 2 is below 7, so both compares fall under the frequency;
  // only the second has a change to hold back.
  w.groupA.frequency = 7;
  Attrib l = local(), s = server(2);
  dsTriState_t tri;
  EXPECT_EQ(CompareIncr(obj, &bs, "/f", &l, "/f", &s, 1, 0, &tri, 7), 0);
  EXPECT_EQ(trace_test::consoleText().find("skip"), std::string::npos);
  l.size = 9;
  EXPECT_EQ(CompareIncr(obj, &bs, "/f", &l, "/f", &s, 1, 0, &tri, 7), 0);
  // The trace switch is global, so it goes off before the text is examined and does not reach
  // other tests.
  TR_INCR = 0;
  const std::string text = trace_test::consoleText();
  EXPECT_NE(text.find("skip /fs/d/f due to frequency 7 > days since last backup 2"),
            std::string::npos)
      << text;
  EXPECT_TRUE(w.calls.empty());
}

TEST_F(CompareRules, NoLocalAttributesOrServerClassLeaveTheObject) {
  Attrib s = server(3);
  dsTriState_t tri = -1;
  // A local name without attributes still uses up both entries, but nothing is sent, rebound or
  // expired.
  EXPECT_EQ(CompareIncr(obj, &bs, "/f", nullptr, "/f", &s, 1, 0, &tri, 7), 0);
  EXPECT_EQ(tri, kTriBoth);
  Attrib l = local();
  l.boundClass = &w.classNoGroup;
  // A server class of 0 is what makes the difference: with class 1 the same local record is bound
  // to the default class, as the table test shows.
  s.mgmtClass = 0;
  EXPECT_EQ(CompareIncr(obj, &bs, "/f", &l, "/f", &s, 1, 0, &tri, 7), 0);
  EXPECT_TRUE(w.calls.empty());
}

// In a group incremental only what both sides hold and this run leaves is
// assigned to the group, with status 96.
TEST_F(CompareRules, AGroupIncrementalAssignsWhatBothSidesKeep) {
  bs.backType = 32;
  // The two halves of a 64-bit id, high first: {0, 5} is the 5 in "assign7/5". The 7 is the server
  // object id passed to the compare.
  spec->groupObjId = {0, 5};
  Attrib l = local(), s = server(3);
  dsTriState_t tri;
  EXPECT_EQ(CompareIncr(obj, &bs, "/f", &l, "/f", &s, 1, 0, &tri, 7), 0);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"assign7/5"}));
  EXPECT_EQ(w.statuses, (std::vector<std::string>{"96/0"}));
  w.calls.clear();
  l.size = 300;  // sent, so not assigned here
  EXPECT_EQ(CompareIncr(obj, &bs, "/f", &l, "/f", &s, 1, 0, &tri, 7), 0);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"1:/d/f"}));
  w.calls.clear();
  // The local name is "/g", yet "/d/f" is recorded, because the recorder takes the path from the
  // specification. With no server entry there is nothing to assign, so the object is sent.
  EXPECT_EQ(CompareIncr(obj, &bs, "/g", &l, nullptr, nullptr, 1, 0, &tri, 0), 0);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"1:/d/f"}));
  EXPECT_EQ(tri, kTriLocal);
}

TEST_F(CompareRules, AnUnchangedObjectAtFullAuditLoggingWrites1661) {
  core_test::TempDir dir;
  const std::string log = dir.path() + "/audit.log";
  auditLogFile.InitializeLogFile(0, "vlterlog.pru", 10000, 'D', 0, 0);
  ASSERT_NE(auditLogFile.utOpenOutputFile(log.c_str()), nullptr);
  options.auditLogging = 4;
  Attrib l = local(), s = server(3);
  dsTriState_t tri;
  EXPECT_EQ(CompareIncr(obj, &bs, "/f", &l, "/f", &s, 1, 0, &tri, 7), 0);
  l.size = 9;  // sent: no unchanged line
  EXPECT_EQ(CompareIncr(obj, &bs, "/f", &l, "/f", &s, 1, 0, &tri, 7), 0);
  // The log stream is buffered, and the file is read back through a second stream, so the text has
  // to be flushed first.
  fflush(auditLogFile.stream);
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("VLM1661I"), std::string::npos) << text;
  EXPECT_NE(text.find("/fs/d/f"), std::string::npos) << text;
  // First and last occurrence at the same place means exactly one such line: the sent object added
  // none.
  EXPECT_EQ(text.find("VLM1661I"), text.rfind("VLM1661I")) << text;
}

// Only the server holds it: with query method 1 the tree names everything
// below, files before subdirectories and each subdirectory after its own.
TEST_F(CompareRules, AVanishedDirectoryIsExpiredBottomUp) {
  tree = dtCreate(1, "/fs");
  ASSERT_NE(tree, nullptr);
  obj->dirTreeP = tree;
  Attrib d = server(3, kDir), f = server(3);
  ServerAttrib srv{};
  // Each directory goes in before what lies below it. The ids 1 to 4 follow insertion order, which
  // differs from the expected expiry order, so the order checked is that of the walk.
  ASSERT_EQ(dtInsDir(tree, "/d/gone", &d, &srv, 1), 0);
  ASSERT_EQ(dtInsDir(tree, "/d/gone/sub", &d, &srv, 2), 0);
  ASSERT_EQ(dtInsFile(tree, "/d/gone", "/a", &f, 3), 0);
  ASSERT_EQ(dtInsFile(tree, "/d/gone/sub", "/b", &f, 4), 0);
  bs.queryMethod = 1;
  dsTriState_t tri;
  // "/gone" sorts before "/h", so the server entry is the one used up and "/h" waits for the next
  // step.
  EXPECT_EQ(CompareIncr(obj, &bs, "/h", nullptr, "/gone", &d, 1, 1, &tri, 1), 0);
  EXPECT_EQ(tri, kTriServer);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"5:/d/gone/a", "5:/d/gone/sub/b", "5:/d/gone/sub",
                                              "5:/d/gone"}));
  // A name outside the pattern expires only what lies below it.
  w.calls.clear();
  bs.isEntireFilespace = 0;
  char pattern[] = "/x*";
  obj->encodedPattern = pattern;
  // "/gone" does not match "/x*", so the final "5:/d/gone" is absent this time, while its members
  // are expired as before.
  EXPECT_EQ(CompareIncr(obj, &bs, nullptr, nullptr, "/gone", &d, 1, 1, &tri, 1), 0);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"5:/d/gone/a", "5:/d/gone/sub/b", "5:/d/gone/sub"}));
  obj->encodedPattern = nullptr;
  // Under the disk cache the compare expires nothing: the cache does it later.
  w.calls.clear();
  bs.bDiskCache = 1;
  EXPECT_EQ(CompareIncr(obj, &bs, nullptr, nullptr, "/gone", &d, 1, 1, &tri, 1), 0);
  // The local side is reported although there is no local entry; a caller cannot read this value
  // as proof that one was consumed.
  EXPECT_EQ(tri, kTriLocal);
  EXPECT_TRUE(w.calls.empty());
}

TEST_F(CompareRules, LocalOnlyObjectsAreSentOrReported) {
  dsTriState_t tri;
  Attrib l = local();
  // "/n" sorts before "/z", so the server does not hold "/n" and the local entry is handled alone.
  EXPECT_EQ(CompareIncr(obj, &bs, "/n", &l, "/z", nullptr, 1, 0, &tri, 0), 0);
  EXPECT_EQ(tri, kTriLocal);
  // The mark 0x1000 turns the send into status 66 with code 119; the one call checked below is
  // from the unmarked compare before it.
  l.type = kFile | 0x1000;
  EXPECT_EQ(CompareIncr(obj, &bs, "/n", &l, nullptr, nullptr, 1, 0, &tri, 0), 0);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"1:/d/f"}));
  EXPECT_EQ(w.statuses, (std::vector<std::string>{"66/119"}));
}

// The send disposition by kind; a kind that cannot be sent is skipped (the
// walk goes on) instead of ending the file space.
TEST_F(CompareRules, BackupObjToServerPicksTheActionByKind) {
  const std::vector<std::pair<uint16_t, std::string>> rows = {
      {kFile, "1:/d/f"}, {kDevice, "1:/d/f"}, {kDir, "2:/d/f"}, {kMountDir, "2:/d/f"},
      {0x5A, "2:/d/f"} /* sub-kind 24 */, {kLink, "4:/d/f"}, {kLinkedDir, "30:/d/f"},
  };
  for (const auto& [type, call] : rows) {
    SCOPED_TRACE(type);
    w.calls.clear();
    Attrib l = local(type);
    EXPECT_EQ(BackupObjToServer(obj, &bs, nullptr, &l, nullptr), 0);
    EXPECT_EQ(w.calls, (std::vector<std::string>{call}));
  }
  w.calls.clear();
  Attrib other = local(0x4E);  // kind 6
  EXPECT_EQ(BackupObjToServer(obj, &bs, nullptr, &other, nullptr), 0);
  EXPECT_TRUE(w.calls.empty());
}

TEST_F(CompareRules, ANonRootSessionSkipsOtherOwnersDirectoriesOnAnOldServer) {
  // An empty map takes away function 6, which SetUp had switched on.
  unsigned char map[64] = {};
  sess->sessCopyFuncMap(map);
  sess->sessSetString(8, "nobody-else");
  Attrib d = local(kDir), link = local(kLinkedDir);
  d.dep.uid = 0;
  EXPECT_EQ(BackupObjToServer(obj, &bs, nullptr, &d, nullptr), 0);
  EXPECT_TRUE(w.calls.empty());
  // The linked directory is sent in the same session that skipped the plain one, so the owner rule
  // depends on the kind and not just on the session.
  EXPECT_EQ(BackupObjToServer(obj, &bs, nullptr, &link, nullptr), 0);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"30:/d/f"}));
}

TEST_F(CompareRules, AnExpiryFirstGivesAClassWithABackupGroup) {
  Attrib none = server(1);
  // With no class on the server record, nothing is queued and the result is still 0.
  none.mgmtClass = 0;
  EXPECT_EQ(baDeleteObjOnServer(obj, &bs, &none, nullptr), 0);
  EXPECT_TRUE(w.calls.empty());
  Attrib f = server(1), d = server(1, kDir);
  // The same class without a group leads to two replacements: the file takes the default class,
  // 10, and the directory the directory override, 15. In both cases the rebind comes before the
  // expiry.
  f.boundClass = d.boundClass = &w.classNoGroup;
  f.mgmtClass = d.mgmtClass = 3;
  EXPECT_EQ(baDeleteObjOnServer(obj, &bs, &f, nullptr), 0);
  EXPECT_EQ(baDeleteObjOnServer(obj, &bs, &d, nullptr), 0);
  // The caller's own record is updated along with the server's binding.
  EXPECT_EQ(f.mgmtClass, 10u);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"rebind10:/d/f", "5:/d/f", "rebind15:/d/f",
                                              "5:/d/f"}));
  w.calls.clear();
  Attrib g = server(1);
  g.boundClass = &w.classNoGroup;
  w.classDef.backupCG = nullptr;
  EXPECT_EQ(baDeleteObjOnServer(obj, &bs, &g, nullptr), 0);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"rebind99:/d/f", "5:/d/f"}));
}

TEST_F(CompareRules, TheByDateRuleSendsOnlyLaterFiles) {
  Attrib l = local();
  l.dep.mtime = 1'700'000'000;
  nfDate same{};
  // The limit is made from the file's own time, so the first compare tests equality: a file of
  // exactly that date is not sent, and one second more is enough.
  fioAttrToNfdate(&l, &same, 1, 0);
  dsTriState_t tri;
  EXPECT_EQ(ComparePartIncr(obj, &bs, "/f", &l, nullptr, nullptr, 1, 0, &same, &tri), 0);
  EXPECT_EQ(tri, kTriLocal);
  EXPECT_TRUE(w.calls.empty());
  l.dep.mtime += 1;
  EXPECT_EQ(ComparePartIncr(obj, &bs, "/f", &l, nullptr, nullptr, 1, 0, &same, &tri), 0);
  EXPECT_EQ(w.calls.size(), 1u);
  // Now 999 seconds older than the limit, so only the absolute copy mode can explain the send.
  l.dep.mtime -= 1000;
  w.groupA.copyMode = 2;  // absolute: older files too
  EXPECT_EQ(ComparePartIncr(obj, &bs, "/f", &l, nullptr, nullptr, 1, 0, &same, &tri), 0);
  EXPECT_EQ(w.calls.size(), 2u);
  l.boundClass = &w.classNoGroup;
  l.type |= 0x4000;
  EXPECT_EQ(ComparePartIncr(obj, &bs, "/f", &l, nullptr, nullptr, 1, 0, &same, &tri), 0);
  // The count is cumulative, so an unchanged 2 means that the marked object was reported and not
  // sent.
  EXPECT_EQ(w.calls.size(), 2u);
  EXPECT_EQ(w.statuses, (std::vector<std::string>{"66/438"}));
}

TEST_F(CompareRules, TheSelectiveRuleQueuesByRequestType) {
  struct Row {
    uint32_t backType;
    uint32_t variant;
    uint16_t type;
    std::string call;
  };
  // Types 2, 31, 33 and 44 queue the backup action of the object's kind. Type 4 archives, and
  // there the variant picks between two actions: 6 or 25 for a file, 31 or 32 for a link.
  const std::vector<Row> rows = {
      {2, 0, kFile, "1:/d/f"},     {31, 0, kLink, "4:/d/f"},    {33, 0, kLinkedDir, "30:/d/f"},
      {44, 0, kDir, "2:/d/f"},     {4, 0, kDir, "arch29:desc"}, {4, 0, kLink, "arch31:desc"},
      {4, 1, kLink, "arch32:desc"}, {4, 0, kFile, "arch6:desc"}, {4, 1, kFile, "arch25:desc"},
  };
  char description[] = "desc";
  bs.archDescription = description;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    w.calls.clear();
    bs.backType = row.backType;
    bs.archVariant = row.variant;
    // Cleared for each row, so the check at the end proves that this very compare set it.
    bs.bProdFinished = 0;
    Attrib l = local(row.type);
    dsTriState_t tri;
    EXPECT_EQ(CompareSel(obj, &bs, "/f", &l, nullptr, nullptr, 1, 0, nullptr, &tri), 0);
    EXPECT_EQ(tri, kTriLocal);
    EXPECT_EQ(w.calls, (std::vector<std::string>{row.call}));
    EXPECT_EQ(bs.bProdFinished, 1u);
  }
}

// A request whose specification says "case-insensitive" has its pattern
// upper-cased; the names it is compared with keep their case, and the
// entry's specification may say "case-sensitive" by the time they are read.
TEST_F(CompareRules, AnUpperCasedPatternMatchesNamesWhateverTheEntrysCaseRule) {
  struct Row {
    const char* pattern;
    // True has the pattern upper-cased as it is stored, so "/odd" is kept as "/ODD".
    bool folded;
    const char* name;
    int caseSensitive;
    int match;
  };
  // A folded pattern matches without regard to case even when caseSensitive is 1, as in the first
  // and third rows. For an unfolded one the argument decides, as the last two rows show.
  const std::vector<Row> rows = {
      {"/odd", true, "/odd", 1, 1},  {"/odd", true, "/odd", 0, 1},
      {"/o*", true, "/Other", 1, 1}, {"/odd", true, "/even", 1, 0},
      {"/odd", false, "/ODD", 1, 0}, {"/odd", false, "/ODD", 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.pattern) + " " + row.name);
    backup::setEncodedPattern(obj, row.pattern, row.folded);
    EXPECT_EQ(IsMatch(obj, row.name, row.caseSensitive), row.match);
  }
  backup::setEncodedPattern(obj, "/odd", true);
  w.calls.clear();
  bs.backType = 2;
  Attrib l = local(kFile);
  dsTriState_t tri;
  // Case-sensitive by its argument, yet "/odd" has to match the folded pattern, or the file would
  // be passed over without a call.
  EXPECT_EQ(CompareSel(obj, &bs, "/odd", &l, nullptr, nullptr, 1, 0, nullptr, &tri), 0);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"1:/d/f"}));
}

TEST_F(CompareRules, TheSelectiveRuleReportsWhatItCannotSend) {
  bs.backType = 2;
  dsTriState_t tri;
  Attrib m = local(kMarked48);
  EXPECT_EQ(CompareSel(obj, &bs, "/f", &m, nullptr, nullptr, 1, 0, nullptr, &tri), 0);
  Attrib partial = local(kFile | 0x2000);
  EXPECT_EQ(CompareSel(obj, &bs, "/f", &partial, nullptr, nullptr, 1, 0, nullptr, &tri), 0);
  // Outside the pattern, an entry read only in part is reported and the
  // request goes on.
  char pattern[] = "/x*";
  // The whole-file-space flag is still 1 from SetUp, so the selective rule consults the pattern
  // regardless of it, unlike the incremental one.
  obj->encodedPattern = pattern;
  Attrib cut = local(kFile | 0x1000);
  EXPECT_EQ(CompareSel(obj, &bs, "/f", &cut, nullptr, nullptr, 1, 0, nullptr, &tri), 0);
  Attrib plain = local();
  // A whole file outside the pattern is passed over silently, which is why four compares leave
  // only three statuses.
  EXPECT_EQ(CompareSel(obj, &bs, "/f", &plain, nullptr, nullptr, 1, 0, nullptr, &tri), 0);
  obj->encodedPattern = nullptr;
  EXPECT_TRUE(w.calls.empty());
  EXPECT_EQ(w.statuses, (std::vector<std::string>{"66/118", "66/935", "66/119"}));
  // The flag marks a request that has queued something; reports alone leave it at 0.
  EXPECT_EQ(bs.bProdFinished, 0u);
}

TEST_F(CompareRules, TheFileFilterDropsExcludedAndForeignEntries) {
  struct Row {
    const char* what;
    uint16_t type;
    uint32_t inclExcl;
    int expect;
  };
  // A directory that is a link passes as a file, while a mount point counts as a directory. The
  // last row shows that a mark keeps even an excluded entry in the list, where a compare can still
  // report it.
  const std::vector<Row> rows = {
      {"plain file", kFile, 1, 0},           {"excluded file", kFile, 0, 144},
      {"device", kDevice, 1, 0},             {"link", kLink, 1, 0},
      {"linked directory", kLinkedDir, 1, 0}, {"directory", kDir, 1, 144},
      {"object of kind 6", 0x86, 1, 0}, {"mount-point directory", kMountDir, 1, 144}, {"marked, excluded", kFile | 0x4000, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Attrib a = local(row.type);
    a.inclExcl = row.inclExcl;
    EXPECT_EQ(FileFilter(obj, &a), row.expect);
  }
  Attrib d = local(kDir), link = local(kLink);
  EXPECT_EQ(DirFilter(obj, &d), 0);
  EXPECT_EQ(DirFilter(obj, &link), 144);
  // A session working for another user drops the superuser's files.
  sess->sessSetString(8, "nobody-else");
  // The rows above kept a plain file with no owner set, so the changed session user is what drops
  // this one.
  Attrib rootFile = local();
  rootFile.dep.uid = 0;
  EXPECT_EQ(FileFilter(obj, &rootFile), 144);
}

TEST_F(CompareRules, FilterObjListPostsAndUnlinksDroppedEntries) {
  S_DirEntNode a{}, b{}, c{};
  // Filled in after all three are declared, because each node needs the address of the next.
  a = {&b, local(kDir), 0, "/a"};
  b = {&c, local(kFile), 0, "/b"};
  c = {nullptr, local(kDir), 0, "/c"};
  S_DirEntNode* head = &a;
  EXPECT_EQ(FilterObjList(obj, &head, "/fs", "/d", FileFilter), 0);
  // Dropping the first entry has to move the head and dropping the last has to end the list at b,
  // so both edge cases of unlinking are covered.
  ASSERT_EQ(head, &b);
  EXPECT_EQ(b.next, nullptr);
  EXPECT_EQ(w.statuses, (std::vector<std::string>{"68/0", "68/0"}));
}

TEST_F(CompareRules, TheAccessCheckAcceptsADanglingLink) {
  core_test::TempDir dir;
  const std::string link = dir.path() + "/dangling";
  // The target is never created, so following the link fails while the link itself exists.
  ASSERT_EQ(symlink((dir.path() + "/nowhere").c_str(), link.c_str()), 0);
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> dangling(
      fmNewFileSpec("", dir.path().c_str(), "/dangling"), fmDeleteFileSpec);
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> missing(
      fmNewFileSpec("", dir.path().c_str(), "/missing"), fmDeleteFileSpec);
  EXPECT_EQ(fioCheckFileAccessExt(dangling.get()), 0);
  EXPECT_EQ(fioCheckFileAccessExt(missing.get()), 104);
}

// The rename step: the prompt's answer picks the state the server's file
// space is updated with; a cancel ends the request.
struct RenameWorld {
  fsRenameState_t client = FSRS_PROMPT;
  fsRenameState_t server = FSRS_MB_CHECK;
  // What the prompt callback returns; the test sets it before each call that is expected to
  // prompt.
  int answer = 0;
  int prompts = 0;
  std::vector<int> updates;
};
RenameWorld* renameWorld = nullptr;

TEST(FsRename, ThePromptAnswerPicksTheState) {
  RenameWorld rw;
  renameWorld = &rw;
  backup::FsRenameCalls c{};
  c.renameState = [](Sess_o*, fsRenameState_t* s) { *s = renameWorld->client; return 0; };
  // Reports the file space as found under id 4; the update callback checks that the same id comes
  // back.
  c.renameId = [](Sess_o*, fileSpec_t*, uint32_t* id, corrSTable_t*, int* found,
                  fsRenameState_t* s) {
    *id = 4;
    *found = 1;
    *s = renameWorld->server;
    return 0;
  };
  c.update = [](Sess_o*, fileSpec_t*, uint32_t id, corrSTable_t*, fsRenameState_t s) {
    EXPECT_EQ(id, 4u);
    renameWorld->updates.push_back(s);
    return 0;
  };
  backup::setFsRenameCalls(&c);
  auto prompt = [](int code, TxnBlock*, void*) {
    EXPECT_EQ(code, 86);
    ++renameWorld->prompts;
    return renameWorld->answer;
  };
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> spec(fmNewFileSpec("/fs", "/", ""),
                                                          fmDeleteFileSpec);
  backupSpec bs = baInitDefaultSpec(spec.get(), 0);
  // Pairs of prompt answer and the state number the server should be updated with.
  const std::vector<std::pair<int, int>> answers = {{952, 4}, {953, 5}, {954, 1}, {955, 2}};
  for (const auto& [answer, state] : answers) {
    rw.answer = answer;
    rw.updates.clear();
    // The session may be null here because the replaced calls do not touch it.
    EXPECT_EQ(baHandleFsRename(nullptr, &bs, prompt, nullptr), 0);
    EXPECT_EQ(rw.updates, (std::vector<int>{state}));
  }
  // The answer itself becomes the result and no update follows, so the server's state stays as it
  // was.
  rw.answer = 101;
  rw.updates.clear();
  EXPECT_EQ(baHandleFsRename(nullptr, &bs, prompt, nullptr), 101);
  EXPECT_TRUE(rw.updates.empty());
  // No prompt: a server forcing renames of all renames a file space the
  // client chose not to; one already settled is left.
  rw.client = FSRS_RENAME_6;
  rw.server = FSRS_MB_NO_RENAME;
  EXPECT_EQ(baHandleFsRename(nullptr, &bs, prompt, nullptr), 0);
  EXPECT_EQ(rw.updates, (std::vector<int>{6}));
  rw.client = FSRS_RENAME_4;
  rw.updates.clear();
  EXPECT_EQ(baHandleFsRename(nullptr, &bs, prompt, nullptr), 0);
  rw.client = FSRS_NON_INTERACTIVE;
  rw.server = FSRS_MB_CHECK;
  EXPECT_EQ(baHandleFsRename(nullptr, &bs, prompt, nullptr), 0);
  EXPECT_TRUE(rw.updates.empty());
  // Four answers and one cancel make five; the three calls after them settle the matter without
  // asking.
  EXPECT_EQ(rw.prompts, 5);
  // The table is a local of this test, so it must not stay registered after the return.
  backup::setFsRenameCalls(nullptr);
  renameWorld = nullptr;
}

}  // namespace
