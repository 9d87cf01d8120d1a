// The node, policy and proxy-rule database: the new store and its entries
// on disk (golden bytes from their tables), the existence rule, numbering,
// deletes, queries and their matching, the policy list, the dump, and opens
// and closes across threads and processes with saves and recovery.
#include "common/repository/node_proxy_db.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "common/localdb/btree_test_support.h"
#include "common/localdb/cache_test_support.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/trace_classes.h"
#include "common/platform/threads.h"
#include "common/repository/fm_db_frame.h"
#include "common/repository/repository_test_support.h"

namespace {

using repository_test::Bytes;
using repository_test::Peer;
using repository_test::readFile;
using repository_test::writeFile;
namespace fs = std::filesystem;

using repository_test::put;
using repository_test::put16;
using repository_test::put32;
using repository_test::putText;

// Exercises the database from outside, mostly by comparing stored bytes, query results and log
// text with expected values. Each test gets its own temporary directory from the fixture, whose
// helpers create and open an object, read raw entries back and run a query to its end while
// freeing the results. Tests that alter the control record close the store first, edit the file
// and open it again. Working directory and test switches are process-wide, so tests that change
// them put them back. Lock tests open from other threads or from a peer process, and crash tests
// replace the file system under the store.
Bytes entryOf(uint32_t type, const std::vector<std::pair<uint16_t, uint16_t>>& pairs) {
  return repository_test::entryBytes(type, pairs);
}

// The result is turned into a string before the local buffer goes out of scope.
std::string todayText(const nfDate& date) {
  char text[kDateTimeTextSize];
  return dateNfDateToString(&date, text);
}

// The members are initialised in the order written, and that order matters: the directory has to
// exist before the store's path is formed from it.
class NodeProxyDbTest : public ::testing::Test {
 protected:
  // Runs before each test's body, so the thread mode and the message catalogue are in place before
  // the first database object is made.
  void SetUp() override {
    psSetThreadMode(1);
    repository_test::loadCatalogue();
  }

  core_test::TempDir dir;
  std::string dbDir = dir.file(".KvdFmDatabases");
  std::string file = dbDir + "/KvdFm__NodePolicyProxyDB.KvdFmDb";

  // Initialises without opening, for tests that have to look at the open itself. The 7 is the
  // reclaim interval in days; save is the save interval, where 0 saves on every occasion and 1 at
  // most once a day.
  std::unique_ptr<fmDbNodeProxyDatabase> make(uint16_t save = 1) {
    auto db = std::make_unique<fmDbNodeProxyDatabase>();
    EXPECT_EQ(db->fmDbNodeProxyDbInit(dir.path().c_str(), 7, save), 0);
    return db;
  }
  // The 10 bounds the wait for the database lock; tests that expect to be kept out pass 2 to fail
  // sooner.
  std::unique_ptr<fmDbNodeProxyDatabase> opened(uint16_t save = 1) {
    auto db = make(save);
    EXPECT_EQ(db->fmDbNodeProxyDbOpen(1, 10, 0), 0);
    return db;
  }
  // The whole stored entry, header included; an absent key gives an empty buffer, which tests use
  // as the sign that nothing was written.
  static Bytes entry(cacheObject& db, const std::string& key) { return repository_test::storedEntry(db, key); }
  static std::vector<std::string> keys(fmDbNodeProxyDatabase& db) {
    std::vector<std::string> out;
    // The walk takes a plain function pointer, so the lambda captures nothing and reaches the
    // vector through the last argument. Returning 0 lets the walk go on to the next key.
    db.dbQuery([](const char* key, void*, void* arg) {
      static_cast<std::vector<std::string>*>(arg)->push_back(key);
      return 0;
    }, nullptr, &out);
    return out;
  }
  // The names of every result of a query, joined by "/"; "(no handle)" when
  // it could not begin. The end stays the end.
  static std::vector<std::string> query(fmDbNodeProxyDatabase& db, fmDbQueryType_t type, const void* criteria) {
    fmQueryHandle* h = db.fmDbNodeProxyDbQueryBegin(type, criteria);
    if (h == nullptr) return {"(no handle)"};
    std::vector<std::string> out;
    void* r = nullptr;
    int rc;
    // The loop ends on the first nonzero code, which the check after it requires to be 947; a
    // query error would show there instead of passing as a short result.
    while ((rc = db.fmDbNodeProxyDbGetNextQueryResult(h, &r)) == 0) {
      std::string name;
      if (type <= fmDbQueryCopyGroup) {
        auto* p = static_cast<fmDbPolicyQueryResults*>(r);
        // Names below the query's own level are null and are left out, so a policy set reads "D/P"
        // and a copy group "D/P/M5/C".
        for (char* n : {p->domain, p->policySet, p->mgmtClass, p->copyGroup})
          if (n != nullptr) name += (name.empty() ? "" : "/") + std::string(n);
      } else if (type == fmDbQueryProxyRule) {
        auto* p = static_cast<fmDbProxyRuleQueryResults*>(r);
        name = std::string(p->targetNode) + "/" + p->agentNode;
      } else {
        name = static_cast<fmDbNodeQueryResults*>(r)->nodeName;
      }
      out.push_back(name);
      // A taken result is the caller's. The type passed has to be the query's, because the free
      // routine chooses the structure by it.
      db.fmDbNodeProxyDbFreeQueryResult(type, r);
    }
    EXPECT_EQ(rc, 947);
    EXPECT_EQ(db.fmDbNodeProxyDbGetNextQueryResult(h, &r), 947) << "the end stays the end";
    db.fmDbNodeProxyDbQueryEnd(h);
    return out;
  }
  // The defaults give criteria that match every entry of the queried type. snprintf keeps a
  // terminator in each field even when the name is too long for it.
  static fmDbPolicyQueryCriteria policy(const char* d = "", const char* p = "", const char* m = "",
                                        const char* c = "", uint32_t mcNum = 0, uint32_t cgNum = 0) {
    fmDbPolicyQueryCriteria q{};
    snprintf(q.domain, sizeof q.domain, "%s", d);
    snprintf(q.policySet, sizeof q.policySet, "%s", p);
    snprintf(q.mgmtClass, sizeof q.mgmtClass, "%s", m);
    snprintf(q.copyGroup, sizeof q.copyGroup, "%s", c);
    q.mcNum = mcNum;
    q.cgNum = cgNum;
    return q;
  }
  static policyDbInfo infoAt(fmDbNodeProxyDatabase& db, const std::string& key) {
    policyDbInfo info{};
    Bytes b = entry(db, key);
    // The information block starts after the 40-byte entry header. An entry that is missing or has
    // another size leaves the structure zeroed, so a test sees empty texts and number 0.
    if (b.size() == 1768) memcpy(&info, b.data() + 40, sizeof info);
    return info;
  }
  // Rewrites the control record of the closed store file.
  void editCtrl(const std::function<void(fmDbCntrlRecord&)>& edit) { repository_test::editCtrlRecord(file, 17, edit); }
};

// ---- the new store on disk ----

TEST_F(NodeProxyDbTest, FirstOpenWritesTheControlRecordGolden) {
  auto db = opened();
  ASSERT_EQ(db->getDbFileName(), file);
  Bytes open = readFile(file);
  // The control record begins at file offset 42 and is 316 bytes long, so a store shorter than 358
  // bytes could not be indexed below.
  ASSERT_GE(open.size(), 42u + 316u);
  EXPECT_EQ(open[36], 49);
  EXPECT_EQ(open[38], 0xEF);
  EXPECT_EQ(open[39], 0xCD);
  EXPECT_EQ(open[40], 0x01);
  EXPECT_EQ(open[41], 0x00);
  db->fmDbNodeProxyDbClose(0, 0);

  // Read after the close, because the close itself writes the save date and takes part in the
  // state compared here.
  Bytes closed = readFile(file);
  Bytes record(closed.begin() + 42, closed.begin() + 42 + 316);
  Bytes expected(316, 0);
  const uint8_t head[16] = {0x01, 0, 0, 0, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0x0E, 0xB0, 0xBA, 0xBA};
  put(expected, 0, head, sizeof head);
  nfDate today;
  dateLocal(&today);
  // Dates are seven bytes. The first four are compared with today; the remaining ones hold the
  // time of the write, which the test cannot know in advance.
  EXPECT_EQ(memcmp(&record[20], &today, 4), 0) << "last access date";
  EXPECT_EQ(memcmp(&record[27], &today, 4), 0) << "last reclaim date (creation)";
  EXPECT_EQ(memcmp(&record[36], &today, 4), 0) << "the first close saved a copy";
  // The three dates just checked are copied into the expected record, so that the full comparison
  // below can still cover every other byte.
  put(expected, 20, &record[20], 7);
  put(expected, 27, &record[27], 7);
  put(expected, 36, &record[36], 7);
  // The two intervals given to the init: 7 days for the reclaim at record offset 34, and 1 for the
  // save at offset 44.
  put16(expected, 34, 7);
  put16(expected, 44, 1);
  // Two 16-bit counters, the last class number and the last copy group number. Both are 1 because
  // the standard entries of a new store took the first ones.
  const uint8_t numbers[4] = {0x01, 0x00, 0x01, 0x00};
  put(expected, 52, numbers, 4);  // file offset 94
  put16(expected, 72, 0x0100);
  const uint8_t bitmap[16] = {0xF7, 0x7B, 0xBF, 0x6E, 0xF6, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
  put(expected, 202, bitmap, 16);
  putText(expected, 218, "BlinkManager Virtual Server (NodeProxy)");  // file offset 260
  putText(expected, 282, "Windows");
  EXPECT_EQ(record, expected);
  EXPECT_TRUE(fs::exists(file + ".SaveDb"));
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The store is readable and writable by its owner alone; the mask drops the file type bits from
  // the mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(NodeProxyDbTest, FirstOpenWritesTheGlobalAndTheFourStandardEntriesGolden) {
  auto db = opened();
  // The walk yields the keys in byte order: "0" sorts before the letters, and among the policy
  // keys CG comes before DOM, MC and SET.
  EXPECT_EQ(keys(*db), (std::vector<std::string>{"::0::GLOBALINFO", "::POLICYCG::STANDARD::STANDARD::STANDARD::STANDARD",
                                                 "::POLICYDOM::STANDARD", "::POLICYMC::STANDARD::STANDARD::STANDARD",
                                                 "::POLICYSET::STANDARD::STANDARD"}));
  Bytes global = entryOf(0, {});
  const uint8_t numbers[4] = {0x01, 0x00, 0x01, 0x00};
  put(global, 40, numbers, 4);
  EXPECT_EQ(entry(*db, "::0::GLOBALINFO"), global);

  // Each pair is the length and the key offset of one name. "::POLICYDOM::" has 13 characters, so
  // STANDARD is 8 characters from offset 13.
  Bytes domain = entryOf(5, {{8, 13}});
  const uint8_t retention[2] = {0x1E, 0x00};
  put(domain, 40, retention, 2);
  putText(domain, 68, "Default Domain");
  EXPECT_EQ(entry(*db, "::POLICYDOM::STANDARD"), domain);

  // The second name follows the first and its separator: 13 + 8 + 2 = 23.
  Bytes set = entryOf(6, {{8, 13}, {8, 23}});
  const uint8_t active[4] = {0x01, 0x00, 0x00, 0x00};
  put(set, 60, active, 4);
  putText(set, 68, "Default Policy Set");
  EXPECT_EQ(entry(*db, "::POLICYSET::STANDARD::STANDARD"), set);

  // The prefix "::POLICYMC::" is one character shorter than the one for sets, so the names start
  // at 12, 22 and 32.
  Bytes mc = entryOf(7, {{8, 12}, {8, 22}, {8, 32}});
  put32(mc, 56, 1);
  put32(mc, 64, 1);
  putText(mc, 68, "Default Management Class");
  EXPECT_EQ(entry(*db, "::POLICYMC::STANDARD::STANDARD::STANDARD"), mc);

  Bytes cg = entryOf(8, {{8, 12}, {8, 22}, {8, 32}, {8, 42}});
  // Four 16-bit values, 2, 1, 30 and 60, which the dump shows as existing, deleted, extra and
  // only.
  const uint8_t versions[8] = {0x02, 0x00, 0x01, 0x00, 0x1E, 0x00, 0x3C, 0x00};
  put(cg, 42, versions, 8);
  put32(cg, 52, 1);
  putText(cg, 68, "Default Copy Group");
  EXPECT_EQ(entry(*db, "::POLICYCG::STANDARD::STANDARD::STANDARD::STANDARD"), cg);
  EXPECT_EQ(db->getLastMCNum(), 1);
  EXPECT_EQ(db->getLastCGNum(), 1);
  db->fmDbNodeProxyDbClose(0, 0);
}

TEST_F(NodeProxyDbTest, DirectoryNamesAndTheEmptyArgument) {
  fmDbNodeProxyDatabase slash;
  // The directory is given with a trailing slash, and the resulting name has to equal the one the
  // fixture forms without it.
  ASSERT_EQ(slash.fmDbNodeProxyDbInit((dir.path() + "/").c_str(), 7, 1), 0);
  EXPECT_EQ(slash.getDbFileName(), file) << "no second slash";
  EXPECT_TRUE(fs::is_directory(dbDir));

  char saved[4096];
  // The empty argument is resolved against the working directory, so the test moves into a
  // directory of its own and remembers where it came from.
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  core_test::TempDir work;
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  {
    fmDbNodeProxyDatabase empty;
    EXPECT_EQ(empty.fmDbNodeProxyDbInit("", 7, 1), 0);
    EXPECT_EQ(empty.getDbDirectory(), ".\\.KvdFmDatabases");
    // On this platform a backslash is an ordinary character of a file name, so the whole text
    // names one directory rather than a path of two.
    EXPECT_TRUE(fs::is_directory(work.file(".\\.KvdFmDatabases")));
  }
  // Goes back before the temporary directory is removed at the end of the test, and after the
  // object in the inner block is gone.
  ASSERT_EQ(chdir(saved), 0);
}

// ---- nodes ----

TEST_F(NodeProxyDbTest, NewNodeEntryGoldenAndAnUpdateKeepsWhatItIsNotGiven) {
  auto db = opened();
  // Two flags sit at the ends of the argument list: the second argument asks for the access date
  // to be stamped, and the last one is stored at offset 40. Here the first is 0 and the other 1,
  // so the dates stay empty while offset 40 holds 1.
  ASSERT_EQ(db->fmDbNodeProxyDbAddUser("N", 0, "Linux86", "127.0.0.1", "1501", "STANDARD", 1), 0);
  // The name N is one character long and starts after "::USERNODE::", at offset 12.
  Bytes expected = entryOf(10, {{1, 12}});
  put32(expected, 40, 1);
  const uint8_t settings[8] = {0x00, 0x01, 0x03, 0x03, 0x01, 0x01, 0x02, 0x01};
  put(expected, 44, settings, 8);
  putText(expected, 59, "STANDARD");
  putText(expected, 90, "127.0.0.1");
  putText(expected, 154, "1501");
  putText(expected, 186, "Linux86");
  EXPECT_EQ(entry(*db, "::USERNODE::N"), expected) << "no access date without the flag";

  // Empty or missing texts leave the stored ones; the flag is the argument's.
  ASSERT_EQ(db->fmDbNodeProxyDbAddUser("N", 0, "", nullptr, "", nullptr, 0), 0);
  // One field differs from the entry before: the expected bytes are reused, which shows that the
  // address, port, platform and domain all survived the update.
  put32(expected, 40, 0);
  EXPECT_EQ(entry(*db, "::USERNODE::N"), expected);
  ASSERT_EQ(db->fmDbNodeProxyDbAddUser("N", 1, nullptr, "::1", nullptr, nullptr, 1), 0);
  Bytes stamped = entry(*db, "::USERNODE::N");
  nfDate today;
  dateLocal(&today);
  EXPECT_EQ(memcmp(&stamped[52], &today, 4), 0) << "the access date with the flag";
  put32(expected, 40, 1);
  memset(&expected[90], 0, 64);
  putText(expected, 90, "::1");
  // The date part was compared above; all seven bytes are taken over here because the time of day
  // cannot be predicted.
  put(expected, 52, &stamped[52], 7);
  EXPECT_EQ(stamped, expected);
  db->fmDbNodeProxyDbClose(0, 0);
}

TEST_F(NodeProxyDbTest, NamesTheCriteriaCannotHoldAreRefused) {
  log_capture::ErrorLogCapture log;
  auto db = opened();
  // The limits are 30 characters for policy names and 63 for node names. Each is tried at the last
  // length that fits and at the first that does not.
  std::string p30(30, 'p'), p31(31, 'p'), n63(63, 'n'), n64(64, 'n');
  struct Row {
    const char* what;
    std::function<int()> add;
    int rc;
  };
  // The adds are stored as functions and run later, so that the key count can be taken before the
  // first of them.
  std::vector<Row> rows = {
      {"domain 30", [&] { return db->fmDbNodeProxyDbAddDomain(p30.c_str(), 1, "", polOpDefine, 1); }, 0},
      {"domain 31", [&] { return db->fmDbNodeProxyDbAddDomain(p31.c_str(), 1, "", polOpDefine, 1); }, -1},
      {"set 31", [&] { return db->fmDbNodeProxyDbAddPS("D", p31.c_str(), 1, "", polOpDefine, 1); }, -1},
      {"class 31",
       [&] { return db->fmDbNodeProxyDbAddMC("D", "P", p31.c_str(), 0, "", polOpDefine, 1, nullptr); }, -1},
      {"group 31",
       [&] {
         return db->fmDbNodeProxyDbAddCG(p31.c_str(), "P", "M", "C", 1, 1, 1, 1, "", polOpDefine, 1, nullptr);
       },
       -1},
      {"node 63", [&] { return db->fmDbNodeProxyDbAddUser(n63.c_str(), 0, "", "", "", "", 0); }, 0},
      {"node 64", [&] { return db->fmDbNodeProxyDbAddUser(n64.c_str(), 0, "", "", "", "", 0); }, -1},
      {"rule target 64", [&] { return db->fmDbNodeProxyDbAddProxyRule(n64.c_str(), "A"); }, -1},
      {"rule agent 64", [&] { return db->fmDbNodeProxyDbAddProxyRule("T", n64.c_str()); }, -1},
      {"empty class", [&] { return db->fmDbNodeProxyDbAddMC("D", "", "M", 0, "", polOpDefine, 1, nullptr); }, -1},
      {"no node", [&] { return db->fmDbNodeProxyDbAddUser(nullptr, 0, "", "", "", "", 0); }, -1},
      {"empty agent", [&] { return db->fmDbNodeProxyDbAddProxyRule("T", ""); }, -1},
  };
  size_t before = keys(*db).size();
  for (Row& row : rows) EXPECT_EQ(row.add(), row.rc) << row.what;
  // Two rows expect 0, the domain with 30 characters and the node with 63. A refused row that
  // still wrote an entry would raise the count.
  EXPECT_EQ(keys(*db).size(), before + 2) << "only the two that fit were written";
  EXPECT_EQ(db->getLastMCNum(), 1) << "a refused class takes no number";
  EXPECT_NE(log.text().find("fmDbNodeProxyDbAddUser(): name '" + n63 + "...' is longer than 63 characters"),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("fmDbNodeProxyDbAddMC(): NULL or empty string .\n"), std::string::npos);
  // The criteria start out zeroed, so copying 63 characters leaves a terminator in the 64th. The
  // query then shows that the longest name accepted can also be searched for.
  fmDbNodeQueryCriteria c{};
  memcpy(c.nodeName, n63.c_str(), 63);
  EXPECT_EQ(query(*db, fmDbQueryNode, &c), std::vector<std::string>{n63}) << "what was stored is found";
  db->fmDbNodeProxyDbClose(0, 0);
}

// ---- the existence rule ----

TEST_F(NodeProxyDbTest, ExistenceRuleOfEveryPolicyAdd) {
  auto db = opened();
  // One case of the rule: the honour argument, the kind of operation, whether the entry is there
  // beforehand, and what the four adds have to answer and leave in the store.
  struct Row {
    int honour;
    polOperationType_t kind;
    bool exists;
    int rc;
    bool written;
  };
  // With honour 0 an existing entry is refused with 108 whatever the kind, and with honour 1 the
  // kind decides. An update of an absent entry gives 104 in both cases. Kind 3, a value beyond the
  // named ones, is accepted and replaces an existing entry.
  const std::vector<Row> rows = {
      {0, polOpDefine, true, 108, false},          {0, polOpUpdate, true, 108, false},
      {0, polOpDefineOrReplace, true, 108, false}, {0, polOpUpdate, false, 104, false},
      {0, polOpDefine, false, 0, true},            {0, polOpDefineOrReplace, false, 0, true},
      {1, polOpDefine, true, 108, false},          {1, polOpDefine, false, 0, true},
      {1, polOpUpdate, true, 0, true},             {1, polOpUpdate, false, 104, false},
      {1, polOpDefineOrReplace, true, 0, true},    {1, polOpDefineOrReplace, false, 0, true},
      {1, polOperationType_t(3), true, 0, true},
  };
  int n = 0;
  for (const Row& row : rows) {
    // A domain of its own per row keeps the rows apart: nothing an earlier row wrote can count as
    // existing in a later one.
    std::string d = "D" + std::to_string(n++);
    SCOPED_TRACE(d + " honour " + std::to_string(row.honour) + " kind " + std::to_string(row.kind) +
                 (row.exists ? " existing" : " new"));
    // Builds all four levels with the description "old", so that one pass can test the domain,
    // set, class and group adds against an existing entry.
    if (row.exists) {
      ASSERT_EQ(db->fmDbNodeProxyDbAddDomain(d.c_str(), 1, "old", polOpDefine, 1), 0);
      ASSERT_EQ(db->fmDbNodeProxyDbAddPS(d.c_str(), "P", 0, "old", polOpDefine, 1), 0);
      ASSERT_EQ(db->fmDbNodeProxyDbAddMC(d.c_str(), "P", "M", 0, "old", polOpDefine, 1, nullptr), 0);
      ASSERT_EQ(db->fmDbNodeProxyDbAddCG(d.c_str(), "P", "M", "C", 1, 1, 1, 1, "old", polOpDefine, 1, nullptr), 0);
    }
    uint16_t mcNum = 0, cgNum = 0;
    // Taken after the preparation, which hands out numbers itself for the existing rows; the
    // differences below then come from the tested adds alone.
    uint16_t lastMC = db->getLastMCNum(), lastCG = db->getLastCGNum();
    EXPECT_EQ(db->fmDbNodeProxyDbAddDomain(d.c_str(), 9, "new", row.kind, row.honour), row.rc) << "domain";
    EXPECT_EQ(db->fmDbNodeProxyDbAddPS(d.c_str(), "P", 1, "new", row.kind, row.honour), row.rc) << "policy set";
    EXPECT_EQ(db->fmDbNodeProxyDbAddMC(d.c_str(), "P", "M", 1, "new", row.kind, row.honour, &mcNum), row.rc)
        << "class";
    EXPECT_EQ(db->fmDbNodeProxyDbAddCG(d.c_str(), "P", "M", "C", 9, 9, 9, 9, "new", row.kind, row.honour, &cgNum),
              row.rc)
        << "copy group";
    const std::string keys[4] = {"::POLICYDOM::" + d, "::POLICYSET::" + d + "::P", "::POLICYMC::" + d + "::P::M",
                                 "::POLICYCG::" + d + "::P::M::C"};
    for (const std::string& key : keys) {
      Bytes b = entry(*db, key);
      // The description starts at offset 68 of the entry and ends with a terminator, so it can be
      // read as text. It tells apart a rewritten entry, an untouched one and none.
      std::string desc = b.empty() ? "(none)" : reinterpret_cast<const char*>(&b[68]);
      EXPECT_EQ(desc, row.written ? "new" : row.exists ? "old" : "(none)") << key;
    }
    // A number is handed out when an entry is both written and new. After an update or a refusal
    // the counters stay put and the output variables keep their 0.
    bool asNew = row.written && !row.exists;
    EXPECT_EQ(db->getLastMCNum(), lastMC + (asNew ? 1 : 0)) << "an update keeps its number";
    EXPECT_EQ(db->getLastCGNum(), lastCG + (asNew ? 1 : 0));
    EXPECT_EQ(mcNum, asNew ? lastMC + 1 : 0);
    EXPECT_EQ(cgNum, asNew ? lastCG + 1 : 0);
  }
  // Kinds below zero are turned away before the store is asked, unlike kind 3 in the table.
  EXPECT_EQ(db->fmDbNodeProxyDbAddDomain("X", 1, "", polOperationType_t(-1), 1), -1) << "no such kind";
  db->fmDbNodeProxyDbClose(0, 0);
}

// ---- numbers, descriptions, deletes ----

TEST_F(NodeProxyDbTest, NumbersAreHandedOutOnceAndSurviveAReopen) {
  auto db = opened();
  uint16_t n = 0;
  // The standard class already has number 1, so the first class defined here gets 2. Classes and
  // copy groups count separately, which is why the group below gets 2 as well.
  ASSERT_EQ(db->fmDbNodeProxyDbAddMC("STANDARD", "STANDARD", "M2", 0, "two", polOpDefine, 1, &n), 0);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(db->fmDbNodeProxyDbAddCG("STANDARD", "STANDARD", "M2", "C", 3, 2, 10, 20, "", polOpDefine, 1, &n), 0);
  EXPECT_EQ(n, 2);
  n = 0;
  ASSERT_EQ(db->fmDbNodeProxyDbAddMC("STANDARD", "STANDARD", "M2", 1, "", polOpUpdate, 1, &n), 0);
  EXPECT_EQ(infoAt(*db, "::POLICYMC::STANDARD::STANDARD::M2").mcNum, 2u) << "an update keeps the number";
  EXPECT_EQ(infoAt(*db, "::POLICYMC::STANDARD::STANDARD::M2").isDefault, 1);
  // Deletes the class with the highest number. A scheme that took the highest stored number plus
  // one would hand out 2 again; the counter goes on to 3.
  ASSERT_EQ(db->fmDbNodeProxyDbDeleteMC("STANDARD", "STANDARD", "M2"), 0);
  ASSERT_EQ(db->fmDbNodeProxyDbAddMC("STANDARD", "STANDARD", "M3", 0, "", polOpDefine, 1, &n), 0);
  EXPECT_EQ(n, 3) << "never reused";
  Bytes global = entry(*db, "::0::GLOBALINFO");
  // The counters in the global entry follow each define at once: classes at offset 40, copy groups
  // at 42.
  EXPECT_EQ(global[40], 3);
  EXPECT_EQ(global[42], 2);
  db->fmDbNodeProxyDbClose(0, 0);
  Bytes closed = readFile(file);
  // The same pair in the file's control record: 42 + 52 gives 94 for classes, and the groups
  // follow two bytes later.
  EXPECT_EQ(closed[94], 3) << "the control record's counters";
  EXPECT_EQ(closed[96], 2);

  auto again = opened();
  // The last group before the close had number 2. Receiving 3 here shows that the counters were
  // read back and not started afresh.
  ASSERT_EQ(again->fmDbNodeProxyDbAddCG("STANDARD", "STANDARD", "M3", "C", 1, 1, 1, 1, "", polOpDefine, 1, &n), 0);
  EXPECT_EQ(n, 3);
  again->fmDbNodeProxyDbClose(0, 0);
}

// The counters are 16 bits: past 65,535 a number would come round again.
TEST_F(NodeProxyDbTest, DefineThatWouldPassTheLastNumberIsRefused) {
  // Creates the store and closes it again, because the control record is edited in the file.
  opened()->fmDbNodeProxyDbClose(0, 0);
  editCtrl([](fmDbCntrlRecord& c) {
    // Sets the class counter to 65,535, with nothing left, and the group counter to 65,534, with
    // one number left. The global entry is not edited, so the results below show that the control
    // record decides.
    const uint8_t last[4] = {0xFF, 0xFF, 0xFE, 0xFF};
    memcpy(c.counters, last, 4);
  });
  log_capture::ErrorLogCapture log;
  auto db = opened();
  uint16_t n = 7;
  EXPECT_EQ(db->fmDbNodeProxyDbAddMC("STANDARD", "STANDARD", "LATE", 0, "", polOpDefine, 1, &n), -1);
  // The output keeps its old value when a define is refused; the 7 was put there to make a write
  // visible.
  EXPECT_EQ(n, 7);
  EXPECT_TRUE(entry(*db, "::POLICYMC::STANDARD::STANDARD::LATE").empty());
  EXPECT_NE(log.text().find("fmDbNodeProxyDbAddMC(): all 65535 management-class numbers have been handed out"),
            std::string::npos)
      << log.text();
  // Goes from 65,534 to the last number, 65,535. The second group after it meets the limit, so the
  // refusal starts exactly one number later.
  EXPECT_EQ(db->fmDbNodeProxyDbAddCG("STANDARD", "STANDARD", "STANDARD", "G1", 1, 1, 1, 1, "", polOpDefine, 1, &n), 0);
  EXPECT_EQ(n, 65535) << "the last number is still handed out";
  EXPECT_EQ(db->fmDbNodeProxyDbAddCG("STANDARD", "STANDARD", "STANDARD", "G2", 1, 1, 1, 1, "", polOpDefine, 1, &n), -1);
  EXPECT_EQ(db->fmDbNodeProxyDbAddMC("STANDARD", "STANDARD", "STANDARD", 1, "kept", polOpUpdate, 1, nullptr), 0)
      << "updates need no number";
  // The counter stands where it was: neither the refused define nor the update moved it, and it
  // did not wrap to 0.
  EXPECT_EQ(db->getLastMCNum(), 65535);
  db->fmDbNodeProxyDbClose(0, 0);
}

TEST_F(NodeProxyDbTest, UpdatesWithoutADescription) {
  auto db = opened();
  // A null description on a copy group leaves the stored one alone while the four version
  // settings, 5, 4, 3 and 2, are taken over.
  ASSERT_EQ(db->fmDbNodeProxyDbAddCG("STANDARD", "STANDARD", "STANDARD", "STANDARD", 5, 4, 3, 2, nullptr,
                                     polOpUpdate, 1, nullptr),
            0);
  policyDbInfo cg = infoAt(*db, "::POLICYCG::STANDARD::STANDARD::STANDARD::STANDARD");
  EXPECT_STREQ(cg.description, "Default Copy Group") << "a copy group keeps its description";
  EXPECT_EQ(cg.verDataExists, 5);
  EXPECT_EQ(cg.verRetainOnly, 2);
  EXPECT_EQ(cg.cgNum, 1u);
  // Domain, set and class treat null and an empty text alike: the stored description is cleared.
  // That is the difference from the copy group above.
  ASSERT_EQ(db->fmDbNodeProxyDbAddDomain("STANDARD", 40, nullptr, polOpUpdate, 1), 0);
  ASSERT_EQ(db->fmDbNodeProxyDbAddPS("STANDARD", "STANDARD", 1, "", polOpUpdate, 1), 0);
  ASSERT_EQ(db->fmDbNodeProxyDbAddMC("STANDARD", "STANDARD", "STANDARD", 1, nullptr, polOpUpdate, 1, nullptr), 0);
  EXPECT_STREQ(infoAt(*db, "::POLICYDOM::STANDARD").description, "") << "the others clear theirs";
  EXPECT_EQ(infoAt(*db, "::POLICYDOM::STANDARD").backRetDays, 40);
  EXPECT_STREQ(infoAt(*db, "::POLICYSET::STANDARD::STANDARD").description, "");
  EXPECT_STREQ(infoAt(*db, "::POLICYMC::STANDARD::STANDARD::STANDARD").description, "");
  // Losing the description does not cost the class its number, which an update carries over.
  EXPECT_EQ(infoAt(*db, "::POLICYMC::STANDARD::STANDARD::STANDARD").mcNum, 1u);
  db->fmDbNodeProxyDbClose(0, 0);
}

TEST_F(NodeProxyDbTest, DefaultsAreKeptAndNothingCascades) {
  log_capture::ErrorLogCapture log;
  auto db = opened();
  struct Row {
    std::function<int()> del;
    const char* text;
  };
  // The standard names are written in mixed case on purpose: the guard on the default entries has
  // to hold without regard to case, although queries compare exactly.
  const std::vector<Row> rows = {
      {[&] { return db->fmDbNodeProxyDbDeleteDomain("standard"); },
       "fmDbNodeProxyDbDeleteDomain(): Do NOT delete the default domain.\n"},
      {[&] { return db->fmDbNodeProxyDbDeletePS("Standard", "STANDARD"); },
       "fmDbNodeProxyDbDeletePS(): Do NOT delete the default policy set.\n"},
      {[&] { return db->fmDbNodeProxyDbDeleteMC("STANDARD", "standard", "StAnDaRd"); },
       "fmDbNodeProxyDbDeleteMC(): Do NOT delete the default management class.\n"},
      {[&] { return db->fmDbNodeProxyDbDeleteCG("standard", "standard", "standard", "standard"); },
       "fmDbNodeProxyDbDeleteCG(): Do NOT delete the default copygroup.\n"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.del(), -1) << row.text;
    EXPECT_NE(log.text().find(row.text), std::string::npos) << log.text();
  }
  // The global entry and the four standard ones are still there, so a refusal deleted nothing.
  EXPECT_EQ(keys(*db).size(), 5u);
  ASSERT_EQ(db->fmDbNodeProxyDbAddDomain("D", 1, "", polOpDefine, 1), 0);
  // A set named STANDARD below another domain is an ordinary entry and can be defined next to the
  // default one.
  ASSERT_EQ(db->fmDbNodeProxyDbAddPS("D", "STANDARD", 1, "", polOpDefine, 1), 0);
  ASSERT_EQ(db->fmDbNodeProxyDbAddMC("D", "STANDARD", "M", 1, "", polOpDefine, 1, nullptr), 0);
  ASSERT_EQ(db->fmDbNodeProxyDbAddCG("D", "STANDARD", "M", "C", 1, 1, 1, 1, "", polOpDefine, 1, nullptr), 0);
  // The first delete removes the domain entry itself, and the second finds nothing and answers
  // 104. The query after them shows the policy set still standing without its domain.
  EXPECT_EQ(db->fmDbNodeProxyDbDeleteDomain("D"), 0);
  EXPECT_EQ(db->fmDbNodeProxyDbDeleteDomain("D"), 104);
  auto all = policy();
  EXPECT_EQ(query(*db, fmDbQueryPolicySet, &all),
            (std::vector<std::string>{"D/STANDARD", "STANDARD/STANDARD"}));
  EXPECT_EQ(db->fmDbNodeProxyDbDeleteMC("D", "STANDARD", "M"), 0);
  // The two left are the standard copy group and the one under the class just deleted.
  EXPECT_EQ(query(*db, fmDbQueryCopyGroup, &all).size(), 2u) << "the class's copy group stays";
  EXPECT_EQ(db->fmDbNodeProxyDbDeleteCG("D", "STANDARD", "M", "X"), 104);
  // An empty name is refused with -1 before any search, whereas a well-formed name that is not
  // stored gives 104.
  EXPECT_EQ(db->fmDbNodeProxyDbDeletePS("", "P"), -1);
  EXPECT_EQ(db->fmDbNodeProxyDbDeleteUser("nobody"), 104);
  EXPECT_EQ(db->fmDbNodeProxyDbDeleteProxyRule("T", "A"), 104);
  db->fmDbNodeProxyDbClose(0, 0);
}

// ---- queries ----

TEST_F(NodeProxyDbTest, PolicyQueriesMatchExactlyOrByNumber) {
  auto db = opened();
  ASSERT_EQ(db->fmDbNodeProxyDbAddDomain("D", 1, "", polOpDefine, 1), 0);
  ASSERT_EQ(db->fmDbNodeProxyDbAddPS("D", "P", 1, "", polOpDefine, 1), 0);
  // Defined in this order, M2 to M5 receive the numbers 2 to 5, since the standard class holds 1.
  // The rows below depend on it: number 5 is M5.
  for (const char* m : {"M2", "M3", "M4", "M5"})
    ASSERT_EQ(db->fmDbNodeProxyDbAddMC("D", "P", m, 0, "", polOpDefine, 1, nullptr), 0);
  ASSERT_EQ(db->fmDbNodeProxyDbAddCG("D", "P", "M5", "C", 1, 1, 1, 1, "", polOpDefine, 1, nullptr), 0);
  struct Row {
    fmDbQueryType_t type;
    fmDbPolicyQueryCriteria criteria;
    std::vector<std::string> names;
  };
  // Names have to match together, and a number brings in its entry even when they do not: X with
  // class number 1 still finds the standard class. An unknown number adds nothing, and a
  // difference in case is a mismatch.
  const std::vector<Row> rows = {
      {fmDbQueryDomain, policy(), {"D", "STANDARD"}},
      {fmDbQueryDomain, policy("d"), {}},
      {fmDbQueryDomain, policy("STANDARD"), {"STANDARD"}},
      {fmDbQueryPolicySet, policy("D"), {"D/P"}},
      {fmDbQueryPolicySet, policy("", "STANDARD"), {"STANDARD/STANDARD"}},
      // Number 5 with empty names: the class numbered 5, and every other
      // one, the empty names matching them all.
      {fmDbQueryMgmtClass, policy("", "", "", "", 5), {"D/P/M2", "D/P/M3", "D/P/M4", "D/P/M5", "STANDARD/STANDARD/STANDARD"}},
      {fmDbQueryMgmtClass, policy("D", "P", "M3", "", 5), {"D/P/M3", "D/P/M5"}},
      {fmDbQueryMgmtClass, policy("D", "P", "M3", "", 99), {"D/P/M3"}},
      {fmDbQueryMgmtClass, policy("D", "P", "m3"), {}},
      {fmDbQueryMgmtClass, policy("X", "", "", "", 1), {"STANDARD/STANDARD/STANDARD"}},
      {fmDbQueryCopyGroup, policy("", "", "M5"), {"D/P/M5/C"}},
      {fmDbQueryCopyGroup, policy("X", "X", "X", "X", 0, 1), {"STANDARD/STANDARD/STANDARD/STANDARD"}},
      {fmDbQueryCopyGroup, policy("X", "X", "X", "X", 0, 9), {}},
  };
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(query(*db, rows[i].type, &rows[i].criteria), rows[i].names) << "row " << i;
  // A null criteria pointer is treated like empty criteria and yields both domains.
  EXPECT_EQ(query(*db, fmDbQueryDomain, nullptr), (std::vector<std::string>{"D", "STANDARD"})) << "no criteria";
  db->fmDbNodeProxyDbClose(0, 0);
}

TEST_F(NodeProxyDbTest, SignOnRulesAndTheNodeDeleteThatRemovesThem) {
  auto db = opened();
  // Each node is paired with those already stored, in both directions: A gets no rule, B adds two
  // and C adds four, which makes the six expected below.
  for (const char* node : {"A", "B", "C"}) {
    ASSERT_EQ(db->fmDbNodeProxyDbAddUser(node, 0, "Linux", nullptr, nullptr, "STANDARD", 1), 0);
    ASSERT_EQ(db->fmDbNodeProxyDbAddProxyRulesForUser(node, createBothRules), 0);
  }
  fmDbProxyRuleQueryCriteria all{};
  EXPECT_EQ(query(*db, fmDbQueryProxyRule, &all),
            (std::vector<std::string>{"A/B", "A/C", "B/A", "B/C", "C/A", "C/B"}));
  fmDbProxyRuleQueryCriteria agentB{};
  // A target left empty matches any node, so the filter selects by the agent alone.
  strcpy(agentB.agentNode, "B");
  EXPECT_EQ(query(*db, fmDbQueryProxyRule, &agentB), (std::vector<std::string>{"A/B", "C/B"}));
  // Rules written in another case are the node's too.
  ASSERT_EQ(db->fmDbNodeProxyDbAddProxyRule("b", "X"), 0);
  ASSERT_EQ(db->fmDbNodeProxyDbAddProxyRule("X", "b"), 0);
  // The delete takes every rule naming the node on either side, the two written as "b" included.
  // Of the eight rules before it, A/C and C/A are left.
  ASSERT_EQ(db->fmDbNodeProxyDbDeleteUser("B"), 0);
  EXPECT_EQ(query(*db, fmDbQueryProxyRule, &all), (std::vector<std::string>{"A/C", "C/A"}));
  fmDbNodeQueryCriteria nodes{};
  EXPECT_EQ(query(*db, fmDbQueryNode, &nodes), (std::vector<std::string>{"A", "C"}));

  // One way only, and the node itself never gets a rule.
  ASSERT_EQ(db->fmDbNodeProxyDbAddUser("D", 0, nullptr, nullptr, nullptr, nullptr, 0), 0);
  // Rules for D run one way, with D as the target: D/A and D/C.
  ASSERT_EQ(db->fmDbNodeProxyDbAddProxyRulesForUser("D", createTargetRules), 0);
  ASSERT_EQ(db->fmDbNodeProxyDbAddUser("E", 0, nullptr, nullptr, nullptr, nullptr, 0), 0);
  // For E they run the other way, with E as the agent of each node there, D among them: A/E, C/E
  // and D/E. Together with A/C and C/A that makes seven.
  ASSERT_EQ(db->fmDbNodeProxyDbAddProxyRulesForUser("E", createAgentRules), 0);
  // An unknown rule choice is not an error, and neither is a node that was not stored; the list
  // below shows no rule for F.
  EXPECT_EQ(db->fmDbNodeProxyDbAddProxyRulesForUser("F", createUserProxyRules_t(7)), 0) << "adds nothing";
  EXPECT_EQ(query(*db, fmDbQueryProxyRule, &all),
            (std::vector<std::string>{"A/C", "A/E", "C/A", "C/E", "D/A", "D/C", "D/E"}));
  EXPECT_EQ(db->fmDbNodeProxyDbAddProxyRulesForUser("", createBothRules), -1);
  db->fmDbNodeProxyDbClose(0, 0);
}

TEST_F(NodeProxyDbTest, QueryHandlesFromBeginToEnd) {
  auto db = opened();
  // Zeroed criteria ask for every node, and a new store has none, so the queue holds nothing but
  // its end marker.
  fmDbNodeQueryCriteria nodes{};
  fmQueryHandle* h = db->fmDbNodeProxyDbQueryBegin(fmDbQueryNode, &nodes);
  ASSERT_NE(h, nullptr);
  // Starts as a value other than null, so that the check below proves the call cleared it.
  void* r = reinterpret_cast<void*>(1);
  EXPECT_EQ(db->fmDbNodeProxyDbGetNextQueryResult(h, &r), 947) << "nothing of its type: 947 first";
  EXPECT_EQ(r, nullptr);
  db->fmDbNodeProxyDbQueryEnd(h);

  // Six is one past the node query, the highest type. The begin gives no handle and leaves the
  // reason in the last code.
  EXPECT_EQ(db->fmDbNodeProxyDbQueryBegin(fmDbQueryType_t(6), &nodes), nullptr);
  EXPECT_EQ(db->getLastCode(), -1);
  EXPECT_EQ(db->fmDbNodeProxyDbGetNextQueryResult(nullptr, &r), -1);

  // Ended before its results were taken: the rest is freed (the sanitizer
  // finds what is not).
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(db->fmDbNodeProxyDbAddUser(("N" + std::to_string(i)).c_str(), 1, "p", "a", "1", "D", 0), 0);
  h = db->fmDbNodeProxyDbQueryBegin(fmDbQueryNode, &nodes);
  ASSERT_NE(h, nullptr);
  // One of the 50 results is taken and the other 49 stay in the queue, to be released when the
  // query ends.
  ASSERT_EQ(db->fmDbNodeProxyDbGetNextQueryResult(h, &r), 0);
  auto* node = static_cast<fmDbNodeQueryResults*>(r);
  EXPECT_STREQ(node->nodeName, "N0");
  Bytes stored = entry(*db, "::USERNODE::N0");
  EXPECT_EQ(memcmp(&node->info, &stored[40], 484), 0) << "the 484 bytes as stored";
  // The taken result is freed by the test and the rest by ending the handle. The two do not
  // overlap, because a take removes the result from its entry.
  db->fmDbNodeProxyDbFreeQueryResult(fmDbQueryNode, r);
  db->fmDbNodeProxyDbQueryEnd(h);
  // Both clean-up calls accept null, so callers need no check on their failure paths.
  db->fmDbNodeProxyDbFreeQueryResult(fmDbQueryNode, nullptr);
  db->fmDbNodeProxyDbQueryEnd(nullptr);
  db->fmDbNodeProxyDbClose(0, 0);
}

TEST_F(NodeProxyDbTest, PolicyListHoldsEveryPolicyEntryAsStoredInOrder) {
  auto db = opened();
  // The new entries sort before the standard ones within each type, so the expected list can show
  // that types come first and keys second.
  ASSERT_EQ(db->fmDbNodeProxyDbAddDomain("A", 5, "first", polOpDefine, 1), 0);
  ASSERT_EQ(db->fmDbNodeProxyDbAddPS("A", "P", 1, "", polOpDefine, 1), 0);
  ASSERT_EQ(db->fmDbNodeProxyDbAddMC("A", "P", "M", 1, "", polOpDefine, 1, nullptr), 0);
  ASSERT_EQ(db->fmDbNodeProxyDbAddCG("A", "P", "M", "C", 4, 3, 2, 1, "", polOpDefine, 1, nullptr), 0);
  // A node and a proxy rule are stored as well, to show that the list leaves them out.
  ASSERT_EQ(db->fmDbNodeProxyDbAddUser("N", 0, nullptr, nullptr, nullptr, nullptr, 0), 0);
  ASSERT_EQ(db->fmDbNodeProxyDbAddProxyRule("N", "O"), 0);
  LinkedList_t* list = db->fmDbNodeProxyDbLoadPolicyList();
  ASSERT_NE(list, nullptr);
  std::vector<std::string> got;
  // Passing null asks for the first item, and each later call continues from the node before.
  for (llNode_t* n = list->GetNextItem(list, nullptr); n != nullptr; n = list->GetNextItem(list, n)) {
    auto* p = static_cast<fmDbPolicyQueryResults*>(n->data);
    std::string key;
    // Rebuilds the store's key from the names in the result. Looking the entry up under it checks
    // the names, and the bytes compared below check the information block.
    switch (p->entryType) {
      case 5: key = "::POLICYDOM::" + std::string(p->domain); break;
      case 6: key = "::POLICYSET::" + std::string(p->domain) + "::" + p->policySet; break;
      case 7: key = "::POLICYMC::" + std::string(p->domain) + "::" + p->policySet + "::" + p->mgmtClass; break;
      default:
        key = "::POLICYCG::" + std::string(p->domain) + "::" + p->policySet + "::" + p->mgmtClass + "::" +
              p->copyGroup;
    }
    got.push_back(std::to_string(p->entryType) + " " + key);
    Bytes stored = entry(*db, key);
    ASSERT_EQ(stored.size(), 1768u) << key;
    // The 284 bytes behind the 40-byte header have to be carried over unchanged.
    EXPECT_EQ(memcmp(&p->info, &stored[40], 284), 0) << key;
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "5 ::POLICYDOM::A", "5 ::POLICYDOM::STANDARD", "6 ::POLICYSET::A::P",
                     "6 ::POLICYSET::STANDARD::STANDARD", "7 ::POLICYMC::A::P::M",
                     "7 ::POLICYMC::STANDARD::STANDARD::STANDARD", "8 ::POLICYCG::A::P::M::C",
                     "8 ::POLICYCG::STANDARD::STANDARD::STANDARD::STANDARD"}));
  // Releases the items with the list, so the test frees no single result. A null list is accepted
  // too.
  FreePolicyList(list);
  FreePolicyList(nullptr);
  db->fmDbNodeProxyDbClose(0, 0);
}

TEST_F(NodeProxyDbTest, ThreadsDefiningAtOnceGetDistinctNumbers) {
  auto db = opened();
  std::vector<std::future<std::vector<uint16_t>>> definers;
  for (int t = 0; t < 4; ++t)
    definers.push_back(std::async(std::launch::async, [&, t] {
      // Each thread collects its own numbers and returns them through the future, so the test
      // needs no lock around the results.
      std::vector<uint16_t> numbers;
      fmDbPolicyQueryCriteria all{};
      for (int i = 0; i < 25; ++i) {
        uint16_t n = 0;
        // The thread and the loop index make each name unique, so every add is a define of a new
        // class and has to take a number.
        std::string m = "M" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_EQ(db->fmDbNodeProxyDbAddMC("STANDARD", "STANDARD", m.c_str(), 0, "", polOpDefine, 1, &n), 0);
        numbers.push_back(n);
        // Mixes walks with the defines of the other threads. At least two classes are there each
        // time: the standard one and the one this thread has just added.
        if (i % 5 == 0) {
          EXPECT_GE(query(*db, fmDbQueryMgmtClass, &all).size(), 2u);
        }
      }
      return numbers;
    }));
  std::set<uint16_t> all;
  for (auto& d : definers)
    for (uint16_t n : d.get()) all.insert(n);
  // Four threads times 25 classes are 100 numbers. With 1 taken by the standard class they have to
  // run from 2 to 101 without a gap.
  EXPECT_EQ(all.size(), 100u);
  EXPECT_EQ(*all.begin(), 2);
  EXPECT_EQ(*all.rbegin(), 101);
  db->fmDbNodeProxyDbClose(0, 0);
}

// ---- the dump ----

TEST_F(NodeProxyDbTest, DumpIsTheHeaderAndOneLinePerEntry) {
  // Save interval 0 is what makes the dump print "always save". No copy has been saved while the
  // store is still in its first open, so the save date reads as not set.
  auto db = opened(0);
  ASSERT_EQ(db->fmDbNodeProxyDbAddUser("N", 0, "Linux", "", "1500", "", 0), 0);
  ASSERT_EQ(db->fmDbNodeProxyDbAddProxyRule("N", "O"), 0);
  ASSERT_EQ(db->fmDbNodeProxyDbAddPS("STANDARD", "OFF", 0, "", polOpDefine, 1), 0);
  std::string out = dir.file("dump.out");
  // The output file exists already. Its line has to remain in front, since the dump appends rather
  // than overwrites.
  writeFile(out, Bytes{'o', 'l', 'd', '\n'});
  db->fmDbNodeProxyDbDumpDatabase(out.c_str());
  // The dates in the expected text are taken from the control record itself, as the test does not
  // fix them.
  const fmDbCntrlRecord& c = *db->fmDbNodeProxyDbGetCntrlRecord();
  std::string expected = std::string("old\n") +
                         "\n\nBlink Manager Node Proxy Database Dump\n\n"
                         "   db name        = BlinkManager Virtual Server (NodeProxy)\n"
                         "   db platform    = Windows\n"
                         "   db version     = 1.1.0.0\n"
                         "   db magic       = 0xbabab00e\n"
                         "   db func bitmap = 0xf77bbf6ef680000000000000000000" "02\n"
                         "   last MC number = 1\n"
                         "   last CG number = 1\n"
                         "   reclaim interval  = 7 day(s)\n"
                         "   last reclaim date = " + todayText(c.lastReclaimDate) + "\n"
                         "   save interval     = 0 (always save)\n"
                         "   last save date    = (not set)\n"
                         "   last access date  = " + todayText(c.lastAccessDate) + "\n\n"
                         "::0::GLOBALINFO \n"
                         "::POLICYCG::STANDARD::STANDARD::STANDARD::STANDARD (cgNum=1, verDataExists=2, "
                         "verDataDeleted=1, verRetainExtra=30, verRetainOnly=60, desc='Default Copy Group')\n"
                         "::POLICYDOM::STANDARD (backRetDays=30, desc='Default Domain')\n"
                         "::POLICYMC::STANDARD::STANDARD::STANDARD (default=Yes, mcNum=1, desc='Default Management "
                         "Class')\n"
                         "::POLICYSET::STANDARD::OFF (active=No, desc='(not set)')\n"
                         "::POLICYSET::STANDARD::STANDARD (active=Yes, desc='Default Policy Set')\n"
                         "::PROXYRULE::N::O \n"
                         "::USERNODE::N  (isAdmin=No, platform=Linux, ipAddr=(not set), port=1500, last "
                         "access=(not set), domain=(not set), desc='(not set)')\n";
  Bytes b = readFile(out);
  std::string text(b.begin(), b.end());
  std::istringstream got(text), want(expected);
  std::string g, w;
  int line = 0;
  // Compared line by line first, so that a failure names the line instead of showing two long
  // texts. The comparison of the whole text afterwards still covers what getline hides, such as
  // the last newline.
  while (std::getline(want, w)) {
    ++line;
    ASSERT_TRUE(std::getline(got, g)) << "line " << line << " missing: " << w;
    EXPECT_EQ(g, w) << "line " << line;
  }
  EXPECT_FALSE(std::getline(got, g)) << "more than expected: " << g;
  EXPECT_EQ(text, expected);

  // A file that cannot be opened gets nothing, and nothing is made.
  db->fmDbNodeProxyDbDumpDatabase(dir.file("no/such/dir/dump.out").c_str());
  EXPECT_FALSE(fs::exists(dir.file("no")));
  db->fmDbNodeProxyDbClose(0, 0);
}

TEST_F(NodeProxyDbTest, DumpSwitchDumpsAtEveryFullClose) {
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  // The switch writes to a fixed name relative to the working directory, so the test runs inside
  // its own temporary directory.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // The switch is a global that other tests share; the whole flag is saved so that it can be put
  // back as it was.
  TestFlag_t savedFlag = TEST_FMDBDUMPNPDB;
  TEST_FMDBDUMPNPDB.on = 1;
  {
    auto db = opened();
    // A second open on the same object. The first close then just lowers the count, and the dump
    // has to wait for the one that really closes the store.
    ASSERT_EQ(db->fmDbNodeProxyDbOpen(1, 10, 0), 0);
    db->fmDbNodeProxyDbClose(0, 0);
    EXPECT_FALSE(fs::exists(dir.file(".\\nodeproxydb.out"))) << "not while it stays open";
    db->fmDbNodeProxyDbClose(0, 0);
  }
  TEST_FMDBDUMPNPDB = savedFlag;
  Bytes b = readFile(dir.file(".\\nodeproxydb.out"));
  std::string text(b.begin(), b.end());
  // The header stands at the very start, so nothing was written to the file before this dump.
  EXPECT_EQ(text.find("\n\nBlink Manager Node Proxy Database Dump\n\n"), 0u);
  EXPECT_NE(text.find("::POLICYDOM::STANDARD (backRetDays=30, desc='Default Domain')\n"), std::string::npos);
  ASSERT_EQ(chdir(saved), 0);
}

// ---- opens and closes ----

TEST_F(NodeProxyDbTest, FatalOpensAndIntegrityChecksLeaveTheFileAsItWas) {
  log_capture::ErrorLogCapture log;
  fmDbNodeProxyDatabase raw;
  // No init has been called on this object, so it has no file name to open and answers -1.
  EXPECT_EQ(raw.fmDbNodeProxyDbOpen(1, 10, 0), -1);
  EXPECT_NE(log.text().find("fmDbNodeProxyDbOpen(): Fatal error - database object hasn't been initialized .\n"),
            std::string::npos);
  opened()->fmDbNodeProxyDbClose(0, 0);
  struct Row {
    std::function<void(fmDbCntrlRecord&)> edit;
    std::string text;
  };
  const std::vector<Row> rows = {
      {[](fmDbCntrlRecord& c) { c.dbType = 2; },
       "fmDbNodeProxyDbOpen(): Integrity check failed, unexpected db type of 2, expected 1 (node proxy) .\n"},
      {[](fmDbCntrlRecord& c) { c.dbType = 3; },
       "fmDbNodeProxyDbOpen(): Integrity check failed, unexpected db type of 3, expected 1 (node proxy) .\n"},
      {[](fmDbCntrlRecord& c) { c.magic = 0x12345678; },
       "fmDbNodeProxyDbOpen(): Integrity check failed, expected magic number of babab00e, got 12345678 .\n"},
  };
  // The undamaged file is kept and written back before each row, so that every row fails for its
  // own edit and not for the one before.
  Bytes good = readFile(file);
  for (const Row& row : rows) {
    writeFile(file, good);
    // An object past its first open: the recovery check (which would take a
    // damaged record back to the saved copy) has run, the checks of the
    // control record decide.
    auto db = opened();
    // Leaves the object closed but past its first open, and frees the file for the edit.
    db->fmDbNodeProxyDbClose(0, 0);
    editCtrl(row.edit);
    Bytes bad = readFile(file);
    EXPECT_EQ(db->fmDbNodeProxyDbOpen(1, 10, 0), -1) << row.text;
    EXPECT_NE(log.text().find(row.text), std::string::npos) << log.text();
    EXPECT_FALSE(db->isOpen());
    // A failed check must not touch the file, not even to note the open in the control record.
    EXPECT_EQ(readFile(file), bad) << "unchanged: " << row.text;
    // The lock was given back and the store closed: the next open, from
    // another thread, is refused at once by the same check.
    EXPECT_EQ(std::async(std::launch::async, [&] { return db->fmDbNodeProxyDbOpen(1, 2, 0); }).get(), -1);
    EXPECT_EQ(readFile(file), bad);
  }
  // Another database's type is refused by a new object too, and its
  // destruction, due to save at once, never copies that file over the
  // good saved copy.
  writeFile(file, good);
  editCtrl([](fmDbCntrlRecord& c) { c.dbType = 2; });
  Bytes bad = readFile(file);
  // The saved copy is remembered beforehand, so that an overwrite can be noticed.
  Bytes savedCopy = readFile(file + ".SaveDb");
  // The object is a temporary and is destroyed at the end of this statement. The two checks after
  // it therefore look at the files once its destruction has run.
  EXPECT_EQ(make(0)->fmDbNodeProxyDbOpen(1, 10, 0), -1);
  EXPECT_EQ(readFile(file), bad);
  EXPECT_EQ(readFile(file + ".SaveDb"), savedCopy);
}

TEST_F(NodeProxyDbTest, TwoOpensAndOneCloseStayOpenTheSecondReleasesTheLock) {
  auto db = opened();
  ASSERT_EQ(db->fmDbNodeProxyDbOpen(1, 10, 0), 0);
  // Opens of one object are counted: the second one succeeds at once, and it takes two closes to
  // let the database go.
  EXPECT_EQ(db->getOpenCount(), 2);
  db->fmDbNodeProxyDbClose(0, 0);
  EXPECT_TRUE(db->isOpen());
  // Shows that the store is still usable after the first of the two closes.
  EXPECT_EQ(db->fmDbNodeProxyDbAddUser("N", 0, nullptr, nullptr, nullptr, nullptr, 0), 0);
  // A second object on the same directory, made while the first holds the database. Initialising
  // needs no lock; the open does.
  auto other = make();
  EXPECT_EQ(std::async(std::launch::async, [&] { return other->fmDbNodeProxyDbOpen(1, 2, 0); }).get(), 964)
      << "the lock is still held";
  db->fmDbNodeProxyDbClose(0, 0);
  EXPECT_FALSE(db->isOpen());
  db->fmDbNodeProxyDbClose(0, 0);  // nothing happens
  auto third = std::async(std::launch::async, [&] {
    // The close runs in the same thread as the open, so the lock is released by the thread that
    // took it.
    int rc = other->fmDbNodeProxyDbOpen(1, 30, 0);
    if (rc == 0) other->fmDbNodeProxyDbClose(0, 0);
    return rc;
  });
  EXPECT_EQ(third.get(), 0);
  // A forced close ends every open at once.
  ASSERT_EQ(db->fmDbNodeProxyDbOpen(1, 10, 0), 0);
  ASSERT_EQ(db->fmDbNodeProxyDbOpen(1, 10, 0), 0);
  // The first argument forces the close: the count of two drops to nothing in one call.
  db->fmDbNodeProxyDbClose(1, 0);
  EXPECT_FALSE(db->isOpen());
}

TEST_F(NodeProxyDbTest, AnotherProcessHoldingTheDatabaseKeepsUsOut) {
  // Starts a second process that opens the same database and holds it. Its two lines are awaited,
  // so the lock is known to be taken before this process tries.
  Peer peer({"nodeproxy", dir.path(), "10"});
  ASSERT_EQ(peer.line(), "open 0");
  ASSERT_EQ(peer.line(), "ready");
  log_capture::ErrorLogCapture log;
  auto db = make();
  // Gives up after the short wait with 964, and the object stays closed and usable for another
  // attempt.
  EXPECT_EQ(db->fmDbNodeProxyDbOpen(1, 2, 0), 964);
  EXPECT_NE(log.text().find("fmDbNodeProxyDbOpen(): timed out waiting to acquire 'Global\\FmDbNodeProxyLock' open "
                            "mutex.\n"),
            std::string::npos)
      << log.text();
  EXPECT_FALSE(db->isOpen());
  // Once the peer has ended, the same object opens normally; the longer wait leaves room for the
  // lock to be given up.
  peer.end();
  EXPECT_EQ(db->fmDbNodeProxyDbOpen(1, 30, 0), 0);
  db->fmDbNodeProxyDbClose(0, 0);
}

TEST_F(NodeProxyDbTest, ChildKilledWhileOpenIsRecoveredFromTheSavedCopy) {
  {
    auto db = opened();
    ASSERT_EQ(db->fmDbNodeProxyDbAddUser("KEPT", 0, nullptr, nullptr, nullptr, nullptr, 0), 0);
    // The first close of a new store writes the saved copy, so that copy contains KEPT and nothing
    // that is added later.
    db->fmDbNodeProxyDbClose(0, 0);
  }
  {
    Peer peer({"nodeproxy", dir.path(), "10", "LOST"});
    ASSERT_EQ(peer.line(), "open 0");
    ASSERT_EQ(peer.line(), "added 0");
    ASSERT_EQ(peer.line(), "ready");
    // Killed after LOST was added and before any close, so the store stays marked as open and has
    // no newer saved copy.
    peer.kill();
  }
  // Read before the open, which replaces the file. The set-aside file has to hold exactly these
  // bytes.
  Bytes damaged = readFile(file);
  log_capture::ErrorLogCapture log;
  auto db = make();
  ASSERT_EQ(db->fmDbNodeProxyDbOpen(1, 30, 0), 0);
  EXPECT_NE(log.text().find("VLM1700W"), std::string::npos) << log.text();
  EXPECT_EQ(readFile(file + ".CorruptDb"), damaged);
  fmDbNodeQueryCriteria nodes{};
  // LOST was added after the saved copy was made and goes with the damaged store. That is the
  // price of the recovery.
  EXPECT_EQ(query(*db, fmDbQueryNode, &nodes), std::vector<std::string>{"KEPT"});
  EXPECT_TRUE(db->getCleanClose());
  db->fmDbNodeProxyDbClose(0, 0);
}

TEST_F(NodeProxyDbTest, OpenAfterAnUncleanEndLogsThePreviousProcess) {
  opened()->fmDbNodeProxyDbClose(0, 0);
  // A process number left in the control record is the sign of a store that was not closed;
  // writing one into a closed file imitates that.
  editCtrl([](fmDbCntrlRecord& c) { c.pid = 4242; });
  log_capture::ErrorLogCapture log;
  auto db = opened();
  EXPECT_NE(log.text().find("fmDbNodeProxyOpen(): Previous process 4242 ended without closing the database '" + file +
                            "' .\n"),
            std::string::npos)
      << log.text();
  // The unclean end is reported for as long as this open lasts, and the regular close that follows
  // sets the state right again.
  EXPECT_FALSE(db->getCleanClose());
  db->fmDbNodeProxyDbClose(0, 0);
  EXPECT_TRUE(db->getCleanClose());
}

// ---- saves ----

TEST_F(NodeProxyDbTest, SavedCopiesByTheSaveInterval) {
  std::string save = file + ".SaveDb";
  // Reads the nodes straight from the saved copy without opening it as a database. "::USERNODE::"
  // has 12 characters, so the name starts at 12.
  auto savedNodes = [&] {
    std::set<std::string> out;
    for (auto& [key, value] : localdb::test::readTreeFile(readFile(save), 1768).records)
      if (key.rfind("::USERNODE::", 0) == 0) out.insert(key.substr(12));
    return out;
  };
  {
    // With interval 0 a save is due at once, which makes this the strictest case: an object that
    // was initialised and destroyed without an open still writes no copy.
    fmDbNodeProxyDatabase never;
    ASSERT_EQ(never.fmDbNodeProxyDbInit(dir.path().c_str(), 7, 0), 0);
  }
  EXPECT_FALSE(fs::exists(save)) << "a never opened object saves nothing";
  // Both rounds run on the same day. B can be in the copy only if the second round saved again,
  // which interval 0 asks for.
  for (const char* node : {"A", "B"}) {
    auto db = opened(0);  // at every destruction
    ASSERT_EQ(db->fmDbNodeProxyDbAddUser(node, 0, nullptr, nullptr, nullptr, nullptr, 0), 0);
    db->fmDbNodeProxyDbClose(0, 0);
  }
  EXPECT_EQ(savedNodes(), (std::set<std::string>{"A", "B"}));
  {
    auto db = opened(1);  // saved today: not again
    ASSERT_EQ(db->fmDbNodeProxyDbAddUser("C", 0, nullptr, nullptr, nullptr, nullptr, 0), 0);
    db->fmDbNodeProxyDbClose(0, 0);
  }
  EXPECT_EQ(savedNodes().count("C"), 0u);
  // Moves the last save date one day back, so that the interval of 1 has run out without the test
  // having to wait.
  editCtrl([](fmDbCntrlRecord& c) {
    nfDate saved = c.lastSaveDate;
    dateIncr(&saved, -1, &c.lastSaveDate);
  });
  {
    auto db = opened(1);  // a day later
    db->fmDbNodeProxyDbClose(0, 0);
  }
  // C was stored in the round before and is in the copy only now, although this last round added
  // nothing itself.
  EXPECT_EQ(savedNodes().count("C"), 1u);
  // The copy is written under a temporary name, and none of it may be left over when the save is
  // done.
  EXPECT_FALSE(fs::exists(save + ".tmp"));
}

TEST_F(NodeProxyDbTest, SwitchesGiveTheIntervalsAndForceTheRecoveryOnce) {
  TestFlag_t savedSave = TEST_FMDBSAVEINTERVAL, savedReclaim = TEST_FMDBRECLAIMINTERVAL;
  TEST_FMDBSAVEINTERVAL.on = 1;
  // The switches outrank the arguments: the init below is given 1 and 7, and the control record
  // has to show 0 and 3.
  TEST_FMDBSAVEINTERVAL.value = 0;
  TEST_FMDBRECLAIMINTERVAL.on = 1;
  TEST_FMDBRECLAIMINTERVAL.value = 3;
  {
    auto db = opened(1);
    EXPECT_EQ(db->fmDbNodeProxyDbGetCntrlRecord()->saveInterval, 0);
    EXPECT_EQ(db->fmDbNodeProxyDbGetCntrlRecord()->reclaimInterval, 3);
    // Reaches the saved copy, because the interval of 0 from the switch makes a save due whatever
    // was saved earlier that day.
    ASSERT_EQ(db->fmDbNodeProxyDbAddUser("SAVED", 0, nullptr, nullptr, nullptr, nullptr, 0), 0);
    db->fmDbNodeProxyDbClose(0, 0);
  }
  // Back to the normal interval, so that AFTER goes into the store and not into the saved copy,
  // which was already made today.
  TEST_FMDBSAVEINTERVAL = savedSave;
  TEST_FMDBRECLAIMINTERVAL = savedReclaim;
  {
    auto db = opened(1);
    ASSERT_EQ(db->fmDbNodeProxyDbAddUser("AFTER", 0, nullptr, nullptr, nullptr, nullptr, 0), 0);
    db->fmDbNodeProxyDbClose(0, 0);
  }
  // The store was closed properly and gives no cause for a recovery; the switch alone brings it
  // about.
  TEST_FMDBFORCENPDBRECOVERY.on = 1;
  auto db = opened(1);
  EXPECT_EQ(TEST_FMDBFORCENPDBRECOVERY.on, 0u) << "cleared";
  fmDbNodeQueryCriteria nodes{};
  // AFTER was missing from the saved copy and is gone, which proves that the store was really
  // replaced by it.
  EXPECT_EQ(query(*db, fmDbQueryNode, &nodes), std::vector<std::string>{"SAVED"});
  db->fmDbNodeProxyDbClose(0, 0);
  TEST_FMDBFORCENPDBRECOVERY.on = 0;
}

// ---- failures through the store's file interface ----

TEST_F(NodeProxyDbTest, FailedWriteIsReturnedAndLogged) {
  // Declared before the database, so it is destroyed after it: the database may still use the file
  // system while it shuts down.
  localdb::test::CrashFs crashFs;
  log_capture::ErrorLogCapture log;
  fmDbNodeProxyDatabase db;
  // Set before the init, so that the store works on the simulated files from its first access on.
  db.setFileSystem(&crashFs);
  ASSERT_EQ(db.fmDbNodeProxyDbInit(dir.path().c_str(), 7, 1), 0);
  ASSERT_EQ(db.fmDbNodeProxyDbOpen(1, 10, 0), 0);
  // The open above has to succeed, so the failure point is set now, at the count of operations
  // done so far.
  crashFs.crashAt = crashFs.ops;  // every write from here on fails
  uint16_t n = 0;
  int rc = db.fmDbNodeProxyDbAddMC("STANDARD", "STANDARD", "M", 0, "", polOpDefine, 1, &n);
  EXPECT_NE(rc, 0);
  // A number is reported after a successful write; a failed define leaves the caller's variable
  // alone.
  EXPECT_EQ(n, 0);
  EXPECT_NE(log.text().find("fmDbNodeProxyDbAddMC(): updated failed, result code = "), std::string::npos)
      << log.text();
  EXPECT_NE(db.fmDbNodeProxyDbAddUser("N", 0, nullptr, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_NE(log.text().find("fmDbNodeProxyDbAddUser(): update failed, db result = "), std::string::npos);
  // A forced close ends the open although the store can no longer write.
  db.fmDbNodeProxyDbClose(1, 0);
}

// The first full close of a new store makes its first saved copy: a crash
// at any step of it leaves no copy or a whole one, and the next open finds
// the store closed, recovers it, or (never saved, left open) answers 230.
TEST_F(NodeProxyDbTest, CrashAtEveryStepOfTheFirstClose) {
  const std::string save = file + ".SaveDb";
  auto hasNode = [](const Bytes& b) {
    return localdb::test::readTreeFile(b, 1768).records.count("::USERNODE::N") != 0;
  };
  long total = -1;
  // Repeats the scenario with the crash one operation later each time. The first run that gets
  // through without crashing gives the number of steps and ends the loop.
  for (long crashAt = 0; total < 0; ++crashAt) {
    SCOPED_TRACE("crash after " + std::to_string(crashAt));
    // A new file system for each round, so no file from an earlier crash can influence the next.
    localdb::test::CrashFs crashFs;
    {
      fmDbNodeProxyDatabase db;
      db.setFileSystem(&crashFs);
      ASSERT_EQ(db.fmDbNodeProxyDbInit(dir.path().c_str(), 7, 1), 0);
      ASSERT_EQ(db.fmDbNodeProxyDbOpen(1, 10, 0), 0);
      ASSERT_EQ(db.fmDbNodeProxyDbAddUser("N", 0, nullptr, nullptr, nullptr, nullptr, 0), 0);
      // Counting starts after the open and the add, so crash point 0 is the first operation of the
      // close and not of the preparation.
      crashFs.ops = 0;
      crashFs.crashAt = crashAt;
      db.fmDbNodeProxyDbClose(0, 0);
      if (!crashFs.crashed) total = crashAt;
      // Lifts the failure before the object is destroyed. The images judged below were taken at
      // the moment of the crash, so what the destruction writes does not change them.
      crashFs.crashAt = -1;  // the destruction that follows runs to its end
    }
    if (total >= 0) {
      // In the run without a crash the copy must be durable, not merely written, and contain the
      // node.
      EXPECT_TRUE(hasNode(crashFs.files[save].durable));
      break;
    }
    // A saved copy may be missing after a crash, since there was none before; if its name is
    // there, it has to be readable and complete.
    bool haveCopy = crashFs.atCrash.count(save) != 0;
    if (haveCopy) {
      EXPECT_TRUE(hasNode(crashFs.atCrash[save])) << "torn copy";
    }
    localdb::test::CrashFs after;
    // Builds the disk as a restarted machine would find it: the image at the crash becomes both
    // the current and the durable content of each file.
    for (auto& [name, image] : crashFs.atCrash) after.files[name] = {image, image};
    fmDbNodeProxyDatabase db;
    db.setFileSystem(&after);
    ASSERT_EQ(db.fmDbNodeProxyDbInit(dir.path().c_str(), 7, 1), 0);
    int rc = db.fmDbNodeProxyDbOpen(1, 10, 0);
    if (rc == 0) {
      fmDbNodeQueryCriteria nodes{};
      // However the open succeeded, by a finished close or from the saved copy, the node added
      // before the crash has to be there.
      EXPECT_EQ(query(db, fmDbQueryNode, &nodes), std::vector<std::string>{"N"});
      db.fmDbNodeProxyDbClose(0, 0);
    } else {
      // A failed open is accepted in one situation only: the store was left open before the first
      // copy existed. The code must then be 230.
      EXPECT_FALSE(haveCopy) << "a whole saved copy was there to recover from";
      EXPECT_EQ(db.getLastCode(), 230);
    }
  }
  // Guards against a test that passes by doing nothing: the close has to have gone through more
  // than four steps for the crash points to mean something.
  EXPECT_GT(total, 4);
}

}  // namespace
