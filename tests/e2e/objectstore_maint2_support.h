// A vltserver child with ALPHA signed on and one file space, and the served
// catalogue read and written beside it: the frame of the tests of deletes,
// holds, retention by event, groups and the transaction switches.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/core/linked_list.h"
#include "common/verbs/txn_verbs.h"
#include "tests/e2e/objectstore_query_test_support.h"

namespace maint2_test {

using objectstore_test::Bytes;

inline constexpr uint64_t kBase = (uint64_t{1} << 32) + 1;
inline constexpr int64_t kDay = 86400;

struct ListDeleter {
  void operator()(LinkedList_t* l) const { delete_LinkedList(l); }
};
using ListPtr = std::unique_ptr<LinkedList_t, ListDeleter>;

inline ListPtr idList(const std::vector<uint64_t>& ids) {
  ListPtr list(new_LinkedList([](void* p) { delete static_cast<uint64_t*>(p); }, 0));
  for (uint64_t id : ids) list->InsertAtBottom(list.get(), new uint64_t(id));
  return list;
}

// The served catalogue through a second connection (WAL, a bounded wait for
// its lock).
class Rows {
 public:
  explicit Rows(const std::string& dataDir) {
    std::string path = dataDir + "/" + server::kCatalogueFileName;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db_, 15000);
  }
  ~Rows() { sqlite3_close(db_); }
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  void exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error != nullptr ? error : "") << " in " << sql;
    sqlite3_free(error);
  }
  // The rows of a query, one line each, columns joined by spaces.
  std::string select(const std::string& sql) {
    std::string out;
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_) << " in " << sql;
    while (sqlite3_step(s) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const unsigned char* t = sqlite3_column_text(s, i);
        out += (i == 0 ? "" : " ") +
               std::string(t != nullptr ? reinterpret_cast<const char*>(t) : "");
      }
      out += "\n";
    }
    sqlite3_finalize(s);
    return out;
  }
  // The object numbers (ids counted from kBase) left, in order: "0 3 4".
  std::string ids() {
    std::string lines = select("SELECT obj_id - 4294967297 FROM objects ORDER BY obj_id");
    for (char& c : lines) c = c == '\n' ? ' ' : c;
    if (!lines.empty()) lines.pop_back();
    return lines;
  }

 private:
  sqlite3* db_ = nullptr;
};

class MaintCase : public objectstore_test::SeededStoreCase {
 protected:
  void SetUp() override {
    SeededStoreCase::SetUp();
    if (HasFatalFailure()) return;
    serve(switches());
    if (HasFatalFailure()) return;
    fs = addFileSpace(sess.get(), "/data");
    rows = std::make_unique<Rows>(dataDir);
  }
  virtual std::vector<std::string> switches() { return {}; }

  // Object kBase + n of ALPHA (with a data file unless noData).
  void add(uint64_t n, uint8_t repository, const char* ll, int64_t at = 1700000000,
           bool noData = false) {
    objectstore_test::Seeder seeder(dataDir);
    objectstore_test::Seed s;
    s.id = kBase + n;
    s.fsId = fs;
    s.repository = repository;
    s.hl = "/data/";
    s.ll = ll;
    s.insertedAt = at;
    if (repository == server::kRepositoryArchive) {
      s.description = "monthly";
      s.copyGroup = server::kDefaultArchiveGroupNumber;
      s.expiresAt = at + server::kDefaultArchiveRetainVersions * kDay;
    }
    if (!noData) s.records = {{server::kDataRecordData, std::string("data of ") + ll}};
    ASSERT_TRUE(seeder.add("ALPHA", s));
    // Ids the server hands out come after the seeded ones.
    rows->exec("UPDATE object_ids SET next_id = max(next_id, " + std::to_string(s.id + 1) + ")");
  }
  // Makes kBase + leader the leader of a group of the members.
  void group(uint64_t leader, const std::vector<uint64_t>& members) {
    rows->exec("UPDATE objects SET group_leader = 1, group_type = 2 WHERE obj_id = " +
               std::to_string(kBase + leader));
    for (uint64_t m : members) {
      rows->exec("INSERT INTO object_groups VALUES (" + std::to_string(kBase + leader) + ", " +
                 std::to_string(kBase + m) + ", 2)");
      rows->exec("UPDATE objects SET group_type = 2, group_obj_id = " +
                 std::to_string(kBase + leader) + " WHERE obj_id = " + std::to_string(kBase + m) +
                 " AND group_obj_id = 0");
    }
  }
  bool hasDataFile(uint64_t n) {
    return access((dataDir + "/" + server::ObjectStore::dataFileName(kBase + n)).c_str(), F_OK) ==
           0;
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
  // `vltserver expire --now T` on the data directory, the server stopped
  // meanwhile.
  void expireAt(int64_t when) {
    std::string output;
    ASSERT_NO_FATAL_FAILURE(whileStopped([&] {
      ASSERT_EQ(command({"expire", "--now", std::to_string(when)}, "", &output), 0) << output;
    }));
  }
  void setCopyGroup(const std::vector<std::string>& settings, int want = server::kExitOk) {
    std::vector<std::string> args = {"set-copygroup"};
    args.insert(args.end(), settings.begin(), settings.end());
    std::string output;
    ASSERT_NO_FATAL_FAILURE(
        whileStopped([&] { EXPECT_EQ(command(args, "", &output), want) << output; }));
  }

  uint32_t fs = 0;
  std::unique_ptr<Rows> rows;
};

}  // namespace maint2_test
