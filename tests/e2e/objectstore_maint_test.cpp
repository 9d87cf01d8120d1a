// The maintenance verbs against vltserver: updates, rebinds and renames of
// backup versions, updates and renames of archive copies, holds and events,
// and groups of existing objects. Each case is one transaction; its verdict
// comes in EndTxn and the catalogue rows are read back afterwards, so that a
// failed transaction is seen to have changed nothing at all.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/comm/verb_peer_test_support.h"
#include "common/core/linked_list.h"
#include "common/files/file_spec.h"
#include "common/verbs/archive_verbs.h"
#include "common/verbs/backup_maint.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/txn_verbs.h"
#include "tests/e2e/objectstore_query_test_support.h"

namespace {

using namespace objectstore_test;

constexpr uint64_t kBase = (uint64_t{1} << 32) + 1;

struct ListDeleter {
  void operator()(LinkedList_t* l) const { delete_LinkedList(l); }
};
using ListPtr = std::unique_ptr<LinkedList_t, ListDeleter>;

ListPtr idList(const std::vector<uint64_t>& ids) {
  ListPtr list(new_LinkedList([](void* p) { delete static_cast<uint64_t*>(p); }, 0));
  for (uint64_t id : ids) list->InsertAtBottom(list.get(), new uint64_t(id));
  return list;
}

// Reads and changes the served catalogue beside the server.
class Rows {
 public:
  explicit Rows(const std::string& dataDir) {
    std::string path = dataDir + "/" + server::kCatalogueFileName;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db_, 15000);
  }
  ~Rows() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error != nullptr ? error : "") << " in " << sql;
    sqlite3_free(error);
  }
  // One line per object, in id order: the columns the verbs change.
  std::string dump(const std::string& columns =
                       "obj_id - 4294967297, hl || ll, state, owner, obj_info, mgmt_class, "
                       "copy_group") {
    std::string out;
    sqlite3_stmt* s = nullptr;
    std::string sql = "SELECT " + columns + " FROM objects ORDER BY obj_id";
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
    while (sqlite3_step(s) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const unsigned char* t = sqlite3_column_text(s, i);
        out += (i == 0 ? "" : " ") + std::string(t != nullptr ? reinterpret_cast<const char*>(t) : "");
      }
      out += "\n";
    }
    sqlite3_finalize(s);
    return out;
  }
  std::string groups() {
    std::string out;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_,
                       "SELECT leader_id - 4294967297, member_id - 4294967297, group_type FROM "
                       "object_groups ORDER BY 1, 2",
                       -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW)
      out += std::to_string(sqlite3_column_int64(s, 0)) + ">" +
             std::to_string(sqlite3_column_int64(s, 1)) + ":" +
             std::to_string(sqlite3_column_int64(s, 2)) + " ";
    sqlite3_finalize(s);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

class Maintenance : public SeededStoreCase {
 protected:
  void SetUp() override {
    SeededStoreCase::SetUp();
    if (HasFatalFailure()) return;
    serve();
    if (HasFatalFailure()) return;
    fs = addFileSpace(sess.get(), "/data");
    rows = std::make_unique<Rows>(dataDir);
    // A second class with a backup copy group of its own, for rebinds.
    rows->exec(
        "CREATE TEMP TABLE c AS SELECT * FROM management_classes WHERE class_number = 1;"
        "UPDATE c SET class_number = 2, name = 'OTHER';"
        "INSERT INTO management_classes SELECT * FROM c;"
        "CREATE TEMP TABLE g AS SELECT * FROM copy_groups WHERE class_number = 1 AND kind = 1;"
        "UPDATE g SET group_number = 9, class_number = 2;"
        "INSERT INTO copy_groups SELECT * FROM g;");
    seed();
  }

  // The same objects before every case.
  void seed() {
    rows->exec("DELETE FROM object_groups; DELETE FROM objects;");
    Seeder seeder(dataDir);
    auto add = [&](const char* node, uint64_t n, const char* hl, const char* ll, uint8_t state,
                   int64_t at, uint8_t repository = server::kRepositoryBackup, uint8_t type = 1) {
      Seed s;
      s.objType = type;
      s.id = kBase + n;
      s.fsId = fs;
      s.hl = hl;
      s.ll = ll;
      s.state = state;
      s.insertedAt = at;
      s.inactivatedAt = state == 2 ? at + 10 : 0;
      s.repository = repository;
      if (repository == server::kRepositoryArchive) s.description = "monthly";
      ASSERT_TRUE(seeder.add(node, s));
    };
    add("ALPHA", 0, "/data/u/", "f", 1, 1700000100);  // active version of /data/u/f
    add("ALPHA", 1, "/data/u/", "f", 2, 1600000000);  // its older version
    add("ALPHA", 2, "/data/u/", "g", 1, 1700000000);
    add("ALPHA", 3, "/data/u/sub/", "h", 1, 1700000000);
    add("ALPHA", 4, "/data/uv/", "k", 1, 1700000000, server::kRepositoryBackup,
        2);  // a directory beside /data/u, not under it
    add("BETA", 5, "/data/b/", "f", 1, 1700000000);
    add("ALPHA", 6, "/data/", "r1", 1, 1700000000, server::kRepositoryArchive);
    add("BETA", 7, "/data/", "r9", 1, 1700000000, server::kRepositoryArchive);
  }

  fileSpecPtr spec(const char* hl, const char* ll) {
    fileSpecPtr s(fmNewFileSpec("/data", hl, ll));
    fmSetfsID(s.get(), fs);
    fmSetFSCaseSensitivity(s.get(), 1);
    return s;
  }

  // Runs the verbs in one transaction: "vote/reason" of its EndTxn.
  std::string inTxn(const std::function<void()>& verbs) {
    EXPECT_EQ(cuBeginTxn(sess.get()), 0);
    verbs();
    uint8_t vote = 1, reason = 0;  // the client votes commit
    EXPECT_EQ(cuEndTxn(sess.get(), &vote, &reason), 0);
    return std::to_string(vote) + "/" + std::to_string(reason);
  }

  void sendRaw(const Bytes& verb) {
    uint8_t* buffer = sess->sessGetBufferP();
    ASSERT_NE(buffer, nullptr);
    memcpy(buffer, verb.data(), verb.size());
    ASSERT_EQ(sess->sessSendVerb(buffer), 0);
  }

  uint32_t fs = 0;
  std::unique_ptr<Rows> rows;
};

constexpr char kSeeded[] =
    "0 /data/u/f 1 ann ATTR 1 1\n"
    "1 /data/u/f 2 ann ATTR 1 1\n"
    "2 /data/u/g 1 ann ATTR 1 1\n"
    "3 /data/u/sub/h 1 ann ATTR 1 1\n"
    "4 /data/uv/k 1 ann ATTR 1 1\n"
    "5 /data/b/f 1 ann ATTR 1 1\n"
    "6 /data/r1 1 ann ATTR 1 1\n"
    "7 /data/r9 1 ann ATTR 1 1\n";

TEST_F(Maintenance, UpdatesRebindsAndRenamesOfBackupVersions) {
  ASSERT_EQ(rows->dump(), kSeeded);
  const uint8_t newInfo[] = {'N', 'E', 'W'};
  struct Case {
    const char* what;
    std::function<void()> verbs;
    const char* end;
    // The rows that differ from the seeded ones (all others stay as seeded).
    std::vector<std::string> changed;
  } cases[] = {
      {"BackUpd replaces the owner only",
       [&] {
         EXPECT_EQ(cuBackUpd(sess.get(), spec("/data/u", "/f").get(), 1, 1, "bob", nullptr, 0,
                             1),
                   0);
       },
       "1/0", {"0 /data/u/f 1 bob ATTR 1 1"}},
      {"BackUpd replaces the attributes only",
       [&] {
         EXPECT_EQ(cuBackUpd(sess.get(), spec("/data/u", "/f").get(), 1, 1, nullptr, newInfo,
                             3, 2),
                   0);
       },
       "1/0", {"0 /data/u/f 1 ann NEW 1 1"}},
      {"BackUpd of a name without an active version",
       [&] {
         EXPECT_EQ(cuBackUpd(sess.get(), spec("/data/u", "/none").get(), 1, 1, "bob", nullptr,
                             0, 1),
                   0);
       },
       "2/2", {}},
      {"BackUpd never reaches another node's object of the same name",
       [&] {
         EXPECT_EQ(cuBackUpd(sess.get(), spec("/data/b", "/f").get(), 1, 1, "bob", nullptr, 0,
                             1),
                   0);
       },
       "2/2", {}},
      {"BackRebind moves every version to the class and its copy group",
       [&] {
         EXPECT_EQ(cuBackRebind(sess.get(), spec("/data/u", "/f").get(), 1, 1, 2), 0);
       },
       "1/0", {"0 /data/u/f 1 ann ATTR 2 9", "1 /data/u/f 2 ann ATTR 2 9"}},
      {"BackRebind to a class that does not exist",
       [&] {
         EXPECT_EQ(cuBackRebind(sess.get(), spec("/data/u", "/f").get(), 1, 1, 77), 0);
       },
       "2/2", {}},
      {"BackRenameEnhanced moves every version of the object",
       [&] {
         EXPECT_EQ(cuBackRenameEnhanced(sess.get(), 0, fs, 1, "/data/u", "/f", "/data/w",
                                        "/f2", 0, '/'),
                   0);
       },
       "1/0", {"0 /data/w/f2 1 ann ATTR 1 1", "1 /data/w/f2 2 ann ATTR 1 1"}},
      {"a rename onto an existing object without merging",
       [&] {
         EXPECT_EQ(cuBackRenameEnhanced(sess.get(), 0, fs, 1, "/data/u", "/f", "/data/u",
                                        "/g", 0, '/'),
                   0);
       },
       "2/19", {}},
      {"a merging rename keeps the version inserted last active",
       [&] {
         EXPECT_EQ(cuBackRenameEnhanced(sess.get(), 0, fs, 1, "/data/u", "/f", "/data/u",
                                        "/g", 1, '/'),
                   0);
       },
       "1/0",
       {"0 /data/u/g 1 ann ATTR 1 1", "1 /data/u/g 2 ann ATTR 1 1", "2 /data/u/g 2 ann ATTR 1 1"}},
      {"BackRename of a path moves what lies under it, not its neighbours",
       [&] {
         EXPECT_EQ(cuBackRename(sess.get(), fs, 1, "/data/u", nullptr, "/data/n", nullptr), 0);
       },
       "1/0",
       {"0 /data/n/f 1 ann ATTR 1 1", "1 /data/n/f 2 ann ATTR 1 1", "2 /data/n/g 1 ann ATTR 1 1",
        "3 /data/n/sub/h 1 ann ATTR 1 1"}},
      {"BackRename of a name nobody has",
       [&] {
         EXPECT_EQ(cuBackRename(sess.get(), fs, 1, "/data/u", "/zz", "/data/u", "/z2"), 0);
       },
       "2/2", {}},
      {"a transaction is all or nothing: the update before a failed rename is undone",
       [&] {
         EXPECT_EQ(cuBackUpd(sess.get(), spec("/data/u", "/g").get(), 1, 1, "bob", nullptr, 0,
                             1),
                   0);
         EXPECT_EQ(cuBackRenameEnhanced(sess.get(), 0, fs, 1, "/data/u", "/f", "/data/u",
                                        "/g", 0, '/'),
                   0);
       },
       "2/19", {}},
      {"renames chain inside one transaction",
       [&] {
         EXPECT_EQ(cuBackRenameEnhanced(sess.get(), 0, fs, 1, "/data/u", "/g", "/data/u",
                                        "/t", 0, '/'),
                   0);
         EXPECT_EQ(cuBackRenameEnhanced(sess.get(), 0, fs, 1, "/data/u", "/f", "/data/u",
                                        "/g", 0, '/'),
                   0);
       },
       "1/0",
       {"0 /data/u/g 1 ann ATTR 1 1", "1 /data/u/g 2 ann ATTR 1 1", "2 /data/u/t 1 ann ATTR 1 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seed();
    EXPECT_EQ(inTxn([&] { c.verbs(); }), c.end);
    std::string want = kSeeded;
    for (const std::string& line : c.changed) {
      std::string id = line.substr(0, line.find(' ') + 1);
      size_t at = want.find("\n" + id);
      at = at == std::string::npos ? 0 : at + 1;
      want.replace(at, want.find('\n', at) - at, line);
    }
    EXPECT_EQ(rows->dump(), want);
  }
}

TEST_F(Maintenance, ARenameOntoItsOwnNamesKeepsTheObject) {
  // Written differently, so that the client sends it; the server sees the
  // same names after the delimiter moves.
  EXPECT_EQ(inTxn([&] {
              EXPECT_EQ(cuBackRenameEnhanced(sess.get(), 0, fs, 1, "/data/u", "/f", "/data/u/",
                                             "f", 0, '/'),
                        0);
            }),
            "1/0");
  EXPECT_EQ(rows->dump(), kSeeded);
  EXPECT_NE(log().find("onto its own names changes nothing"), std::string::npos) << log();
}

TEST_F(Maintenance, ArchiveUpdatesRenamesAndSignals) {
  const std::string columns = "obj_id - 4294967297, hl || ll, owner, description, held, event_at > 0";
  auto copyRow = [&](int n) {
    std::string all = "\n" + rows->dump(columns);
    size_t at = all.find("\n" + std::to_string(n) + " ");
    if (at == std::string::npos) return std::string("gone");
    return all.substr(at + 1, all.find('\n', at + 1) - at - 1);
  };
  struct Case {
    const char* what;
    std::function<void()> verbs;
    const char* end;
    const char* row6;
  } cases[] = {
      {"ArchUpd changes owner and description",
       [&] {
         EXPECT_EQ(cuArchUpd(sess.get(), 0, kBase + 6, "bob", nullptr, 0, "yearly", 5), 0);
       },
       "1/0", "6 /data/r1 bob yearly 0 0"},
      {"ArchUpd of another node's copy is not found",
       [&] {
         EXPECT_EQ(cuArchUpd(sess.get(), 0, kBase + 7, "bob", nullptr, 0, nullptr, 1), 0);
       },
       "2/2", "6 /data/r1 ann monthly 0 0"},
      {"ArchUpd of a backup version's id is not found",
       [&] {
         EXPECT_EQ(cuArchUpd(sess.get(), 0, kBase + 0, "bob", nullptr, 0, nullptr, 1), 0);
       },
       "2/2", "6 /data/r1 ann monthly 0 0"},
      {"ArchRename gives the copy its new names",
       [&] {
         EXPECT_EQ(cuArchRename(sess.get(), 0, fs, 1, kBase + 6, "/data/new", "/r5", '/'), 0);
       },
       "1/0", "6 /data/new/r5 ann monthly 0 0"},
      {"HOLD", [&] {
         ListPtr ids = idList({kBase + 6});
         EXPECT_EQ(cuSignalObj(sess.get(), server::kSignalHold, ids.get()), 0);
       },
       "1/0", "6 /data/r1 ann monthly 1 0"},
      {"EVENT dates the copy's retention event",
       [&] {
         ListPtr ids = idList({kBase + 6});
         EXPECT_EQ(cuSignalObj(sess.get(), server::kSignalEvent, ids.get()), 0);
       },
       "1/0", "6 /data/r1 ann monthly 0 1"},
      {"a signal naming another node's copy changes none",
       [&] {
         ListPtr ids = idList({kBase + 6, kBase + 7});
         EXPECT_EQ(cuSignalObj(sess.get(), server::kSignalHold, ids.get()), 0);
       },
       "2/2", "6 /data/r1 ann monthly 0 0"},
      {"a signal type outside 1 to 3",
       [&] {
         // ObjectSignal, 38 bytes and one id, signal type 4.
         sendRaw(verb_test::hex("00 00 08 A5 00 05 00 00 00 00 00 2E 00 04 00 00 00 08") +
                   Bytes(20, '\0') + verb_test::hex("00 00 00 01 00 00 00 07"));
       },
       "2/43", "6 /data/r1 ann monthly 0 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seed();
    EXPECT_EQ(inTxn([&] { c.verbs(); }), c.end);
    EXPECT_EQ(copyRow(6), c.row6);
    EXPECT_EQ(copyRow(7), "7 /data/r9 ann monthly 0 0");
  }
  // RELEASE lifts a hold.
  seed();
  EXPECT_EQ(inTxn([&] {
              ListPtr ids = idList({kBase + 6});
              EXPECT_EQ(cuSignalObj(sess.get(), server::kSignalHold, ids.get()), 0);
            }),
            "1/0");
  EXPECT_EQ(inTxn([&] {
              ListPtr ids = idList({kBase + 6});
              EXPECT_EQ(cuSignalObj(sess.get(), server::kSignalRelease, ids.get()), 0);
            }),
            "1/0");
  EXPECT_EQ(copyRow(6), "6 /data/r1 ann monthly 0 0");
}

TEST_F(Maintenance, GroupsOfExistingObjects) {
  const std::string columns =
      "obj_id - 4294967297, group_type, CASE group_obj_id WHEN 0 THEN 0 ELSE group_obj_id - "
      "4294967297 END, group_leader";
  auto assign = [&](uint16_t action, uint64_t leader, std::vector<uint64_t> members) {
    return inTxn([&] {
      ListPtr ids = idList(members);
      EXPECT_EQ(cuGroupHandler(sess.get(), action, 2, &leader, ids.get()), 0);
    });
  };
  EXPECT_EQ(assign(server::kGroupAssignTo, kBase + 2, {kBase + 3, kBase + 4}), "1/0");
  EXPECT_EQ(rows->groups(), "2>3:2 2>4:2 ");
  std::string after = rows->dump(columns);
  EXPECT_NE(after.find("2 2 0 1\n3 2 2 0\n4 2 2 0\n"), std::string::npos) << after;

  EXPECT_EQ(assign(server::kGroupRemove, kBase + 2, {kBase + 3}), "1/0");
  EXPECT_EQ(rows->groups(), "2>4:2 ");
  after = rows->dump(columns);
  EXPECT_NE(after.find("3 0 0 0\n"), std::string::npos) << after;
  // A member that is not in the group: nothing to take out.
  EXPECT_EQ(assign(server::kGroupRemove, kBase + 2, {kBase + 3}), "2/2");

  // Another node's leader or member is not found, and nothing joins.
  EXPECT_EQ(assign(server::kGroupAssignTo, kBase + 5, {kBase + 3}), "2/2");
  EXPECT_EQ(assign(server::kGroupAssignTo, kBase + 2, {kBase + 3, kBase + 5}), "2/2");
  EXPECT_EQ(rows->groups(), "2>4:2 ");

  // OPEN and CLOSE alone change nothing.
  EXPECT_EQ(inTxn([&] {
              EXPECT_EQ(cuGroupHandler(sess.get(), server::kGroupOpen, 2, nullptr, nullptr), 0);
              EXPECT_EQ(cuGroupHandler(sess.get(), server::kGroupClose, 2, nullptr, nullptr), 0);
            }),
            "1/0");
  EXPECT_EQ(rows->groups(), "2>4:2 ");
}

TEST_F(Maintenance, AnObjListShorterThanObjCountIsMalformedAndChangesNothing) {
  // GroupHandler ASSIGNTO, leader 2, objCount 2 but one 8-byte id.
  EXPECT_EQ(inTxn([&] {
              sendRaw(verb_test::hex("00 00 08 A5 00 00 3E 00 00 00 00 37"
                                     "00 05 02 01 00 00 00 01 00 00 00 03 00 00 00 02 00 00 00 08") +
                      Bytes(15, '\0') + verb_test::hex("00 00 00 01 00 00 00 04"));
            }),
            "2/43");
  EXPECT_EQ(rows->groups(), "");
  EXPECT_EQ(rows->dump(), kSeeded);
}

TEST_F(Maintenance, ChangingVerbsOutsideATransactionEndTheSession) {
  ASSERT_EQ(cuBackUpd(sess.get(), spec("/data/u", "/f").get(), 1, 1, "bob", nullptr, 0, 1), 0);
  uint8_t* verb = nullptr;
  EXPECT_NE(sess->sessRecvVerb(&verb), 0);
  EXPECT_EQ(rows->dump(), kSeeded);
}

TEST_F(Maintenance, GroupQueriesListLeadersMembersAndEachObjectsGroups) {
  auto assign = [&](uint64_t leader, std::vector<uint64_t> members) {
    return inTxn([&] {
      ListPtr ids = idList(members);
      EXPECT_EQ(cuGroupHandler(sess.get(), server::kGroupAssignTo, 2, &leader, ids.get()), 0);
    });
  };
  ASSERT_EQ(assign(kBase + 2, {kBase + 3, kBase + 4}), "1/0");
  ASSERT_EQ(assign(kBase + 0, {kBase + 4}), "1/0");  // 4 is in two groups
  // The ids answered (in name order) and how the list ended; the answers
  // of a leader's members kept by id.
  std::map<uint64_t, Bytes> memberAnswers;
  auto groupsQuery = [&](uint8_t kind, uint64_t leader) {
    EXPECT_EQ(cuBackQryGroups(sess.get(), nullptr, nullptr, fs, kind, leader, 254, nullptr, 1, 0),
              0);
    std::string out;
    for (const Verb& v : receiveList(sess.get())) {
      if (v.type() == kEndTxnCode) continue;
      if (v.type() != 0x4D) return "unexpected verb " + std::to_string(v.type());
      out += std::to_string(v.id(29) - kBase) + " ";
      if (kind == server::kGroupQryMembers && leader == kBase + 2)
        memberAnswers[v.id(29) - kBase] = v.bytes;
    }
    return out;
  };
  struct Case {
    const char* what;
    uint8_t kind;
    uint64_t leader;
    const char* want;
  } cases[] = {
      {"the leaders", server::kGroupQryLeaders, 0, "0 2 "},
      {"a peer query without a leader: the leaders", server::kGroupQryPeer, 0, "0 2 "},
      {"a peer query of a leader: its members", server::kGroupQryPeer, kBase + 2, "3 4 "},
      {"a leader's members", server::kGroupQryMembers, kBase + 2, "3 4 "},
      {"a leader's member files", server::kGroupQryFileList, kBase + 2, "3 "},
      {"the other leader's members", server::kGroupQryMembers, kBase + 0, "4 "},
      {"every member", server::kGroupQryAllMembers, 0, "3 4 "},
      {"an object that leads no group", server::kGroupQryMembers, kBase + 3, ""},
      {"another node's leader", server::kGroupQryMembers, kBase + 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(groupsQuery(c.kind, c.leader), c.want);
  }

  // BackQryEnhanced3 gives each object's groups, 9 bytes a group.
  fileSpecPtr s = spec("/data*", "/*");
  ASSERT_EQ(cuBackQryEnh(sess.get(), nullptr, s.get(), 254, 0, 0, nullptr, 1, 0, nullptr, 0, 0), 0);
  std::vector<Verb> verbs = receiveList(sess.get());
  ASSERT_EQ(endOf(verbs), "1/0");
  std::string seen;
  for (const Verb& v : verbs) {
    if (v.type() != 0x4D) continue;
    uint64_t id = v.id(29) - kBase;
    Bytes info = v.field(113, 131);
    seen += std::to_string(id) + ":" + std::to_string(v.byte(111)) + ":" +
            std::to_string(info.size() / 9) + " ";
    if (id == 4) {
      EXPECT_EQ(info, verb_test::hex("02 00 00 00 01 00 00 00 01  02 00 00 00 01 00 00 00 03"));
    }
    if (id == 3) {
      EXPECT_EQ(info, verb_test::hex("02 00 00 00 01 00 00 00 03"));
    }
    // A group query reads only what its answers carry: each member's
    // answer is the backup query's, byte for byte.
    if (memberAnswers.count(id) != 0) {
      SCOPED_TRACE(id);
      EXPECT_EQ(memberAnswers[id], v.bytes);
    }
  }
  EXPECT_EQ(memberAnswers.size(), 2u);
  // id:isGroupLeader:entries of every active version in /data.
  EXPECT_EQ(seen, "0:1:0 2:1:0 3:0:1 4:0:2 ") << seen;
}

// A leader's members are answered with every group each is in (type, then
// the leader's id high word first, in leader order): a member of that group
// alone from its row, a member of several, a leader among the members (a
// subgroup, whose row holds its own group's type) and a member whose row
// names another group from the group table.
TEST_F(Maintenance, AMembersAnswerCarriesEachGroupItIsIn) {
  auto assign = [&](uint64_t leader, uint8_t type, std::vector<uint64_t> members) {
    return inTxn([&] {
      ListPtr ids = idList(members);
      EXPECT_EQ(cuGroupHandler(sess.get(), server::kGroupAssignTo, type, &leader, ids.get()), 0);
    });
  };
  ASSERT_EQ(assign(kBase + 2, 2, {kBase + 3, kBase + 4}), "1/0");
  // 1 and 4 name the group of 0 now; 2, a leader itself, is its member.
  ASSERT_EQ(assign(kBase + 0, 1, {kBase + 1, kBase + 4, kBase + 2}), "1/0");
  // "id:groupInfo" of each answer, any state, in name order.
  auto membersOf = [&](uint64_t leader) {
    EXPECT_EQ(cuBackQryGroups(sess.get(), nullptr, nullptr, fs, server::kGroupQryMembers, leader,
                              254, nullptr, 255, 0),
              0);
    std::string out;
    for (const Verb& v : receiveList(sess.get())) {
      if (v.type() != 0x4D) continue;
      Bytes info = v.field(113, 131);
      out += std::to_string(v.id(29) - kBase) + ":";
      for (uint8_t b : info) {
        char hex[4];
        snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
      }
      out += " ";
    }
    return out;
  };
  const std::string inZero = "010000000100000001";
  const std::string inTwo = "020000000100000003";
  EXPECT_EQ(membersOf(kBase + 0),
            "1:" + inZero + " 2:" + inZero + " 4:" + inZero + inTwo + " ");
  EXPECT_EQ(membersOf(kBase + 2), "3:" + inTwo + " 4:" + inZero + inTwo + " ");
}

}  // namespace
