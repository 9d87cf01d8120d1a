// Test support for the query and retrieval cases against vltserver: objects
// placed in a served catalogue as the store keeps them (a row of the objects
// table, a data file of records under objects/, a key row), so that the
// queries see exactly the versions a case wants; and the server's answers
// read verb by verb from the client's session, their fields taken at the
// offsets of the answer layouts.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/platform/big_endian.h"
#include "common/verbs/fs_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_framing.h"
#include "standins/server/object_store.h"
#include "standins/server/serve_test_support.h"
#include "standins/server/server_constants.h"

namespace objectstore_test {

using Bytes = std::string;

// One object as a case wants it stored.
struct Seed {
  uint64_t id = 0;
  uint32_t fsId = 0;
  uint8_t repository = server::kRepositoryBackup;
  uint8_t objType = 1;
  std::string hl, ll;
  std::string owner = "ann";
  std::string description;
  uint8_t state = 1;
  int64_t insertedAt = 1700000000;
  int64_t inactivatedAt = 0;
  int64_t expiresAt = 0;
  std::string objInfo = "ATTR";
  uint32_t mgmtClass = 1, copyGroup = 1;
  // Data records in order: (kind, bytes); none means an object without data.
  std::vector<std::pair<uint8_t, Bytes>> records;
  std::string key;  // a stored client key, in clear
};

inline Bytes payload(const std::vector<std::pair<uint8_t, Bytes>>& records) {
  Bytes out;
  for (const auto& r : records)
    if (r.first == server::kDataRecordData) out += r.second;
  return out;
}

// The served catalogue, written beside the server as a second connection
// (WAL, a bounded wait for its lock).
class Seeder {
 public:
  explicit Seeder(const std::string& dataDir) : dir_(dataDir) {
    std::string path = dataDir + "/" + server::kCatalogueFileName;
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path;
      return;
    }
    sqlite3_busy_timeout(db_, 15000);
  }
  ~Seeder() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  Seeder(const Seeder&) = delete;
  Seeder& operator=(const Seeder&) = delete;

  // Many rows in one transaction.
  bool begin() { return sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK; }
  bool commit() { return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK; }

  int64_t nodeId(const std::string& name) {
    auto known = nodes_.find(name);
    if (known != nodes_.end()) return known->second;
    sqlite3_stmt* s = nullptr;
    int64_t id = 0;
    if (sqlite3_prepare_v2(db_, "SELECT node_id FROM nodes WHERE name = ?", -1, &s, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(s) == SQLITE_ROW) id = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
    if (id != 0) nodes_[name] = id;
    return id;
  }

  // The row (and its data file and key) of an object of the node.
  bool add(const std::string& node, const Seed& o, uint32_t sequence = 0) {
    int64_t owner = nodeId(node);
    if (owner == 0) return false;
    if (!o.records.empty() && !writeDataFile(o)) return false;
    const char* sql =
        "INSERT INTO objects (obj_id, node_id, fs_id, repository, obj_type, hl, ll, owner, "
        "description, mgmt_class, copy_group, state, inserted_at, inactivated_at, expires_at, "
        "obj_info, size_estimate, data_length, has_data, volume, sequence, media_class, "
        "group_type, group_obj_id, group_leader, client_data_header) VALUES (?, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, 0, x'')";
    if (insert_ == nullptr && sqlite3_prepare_v2(db_, sql, -1, &insert_, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_);
      return false;
    }
    sqlite3_stmt* s = insert_;
    sqlite3_reset(s);
    int i = 1;
    auto blob = [&](const std::string& b) {
      sqlite3_bind_blob(s, i++, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    };
    auto number = [&](int64_t v) { sqlite3_bind_int64(s, i++, v); };
    number(static_cast<int64_t>(o.id));
    number(owner);
    number(o.fsId);
    number(o.repository);
    number(o.objType);
    blob(o.hl);
    blob(o.ll);
    blob(o.owner);
    blob(o.description);
    number(o.mgmtClass);
    number(o.copyGroup);
    number(o.state);
    number(o.insertedAt);
    number(o.inactivatedAt);
    number(o.expiresAt);
    blob(o.objInfo);
    number(static_cast<int64_t>(payload(o.records).size()));
    number(static_cast<int64_t>(payload(o.records).size()));
    number(o.records.empty() ? 0 : 1);
    number(server::kObjectVolume);
    number(sequence != 0 ? sequence : static_cast<int64_t>(o.id & 0xFFFFFFFF));
    number(server::kObjectMediaClass);
    bool ok = sqlite3_step(s) == SQLITE_DONE;
    if (!ok) ADD_FAILURE() << sqlite3_errmsg(db_);
    sqlite3_reset(s);
    if (ok && !o.key.empty()) ok = addKey(o.id, o.key);
    return ok;
  }

 private:
  bool addKey(uint64_t id, const std::string& key) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, "INSERT INTO object_keys (obj_id, client_key) VALUES (?, ?)", -1,
                           &s, nullptr) != SQLITE_OK)
      return false;
    sqlite3_bind_int64(s, 1, static_cast<int64_t>(id));
    sqlite3_bind_blob(s, 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    bool ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
    return ok;
  }

  bool writeDataFile(const Seed& o) {
    std::string name = server::ObjectStore::dataFileName(o.id);
    std::string path = dir_ + "/" + name;
    std::string parent = path.substr(0, path.rfind('/'));
    mkdir((dir_ + "/objects").c_str(), 0700);
    mkdir(parent.c_str(), 0700);
    std::ofstream out(path, std::ios::binary);
    for (const auto& r : o.records) {
      uint8_t head[server::kDataRecordHeader];
      head[0] = r.first;
      SetFour(head + 1, static_cast<uint32_t>(r.second.size()));
      out.write(reinterpret_cast<const char*>(head), sizeof head);
      out.write(r.second.data(), static_cast<std::streamsize>(r.second.size()));
    }
    return static_cast<bool>(out);
  }

  std::string dir_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  std::map<std::string, int64_t> nodes_;
};

// A received verb as bytes, and its fields by offset.
struct Verb {
  Bytes bytes;
  uint32_t type() const {
    return verbs::verbType(reinterpret_cast<const uint8_t*>(bytes.data()));
  }
  uint32_t length() const { return static_cast<uint32_t>(bytes.size()); }
  uint8_t byte(size_t at) const { return static_cast<uint8_t>(bytes.at(at)); }
  uint32_t word(size_t at) const {
    return (uint32_t{byte(at)} << 24) | (uint32_t{byte(at + 1)} << 16) |
           (uint32_t{byte(at + 2)} << 8) | byte(at + 3);
  }
  uint64_t id(size_t at) const { return (uint64_t{word(at)} << 32) | word(at + 4); }
  // The field a reference at refAt names, the data area starting at fixed.
  Bytes field(size_t refAt, size_t fixed) const {
    size_t offset = (size_t{byte(refAt)} << 8) | byte(refAt + 1);
    size_t length = (size_t{byte(refAt + 2)} << 8) | byte(refAt + 3);
    if (fixed + offset + length > bytes.size()) return "<past the verb>";
    return bytes.substr(fixed + offset, length);
  }
};

// The local date of a time in seconds since 1970, as the answers carry it.
inline nfDate localDate(int64_t seconds) {
  nfDate d{};
  time_t t = static_cast<time_t>(seconds);
  struct tm fields;
  localtime_r(&t, &fields);
  dateConvert(&fields, &d);
  return d;
}

inline constexpr uint32_t kEndTxnCode = 0x13;

// Every verb the server sends up to and including its EndTxn (at most
// limit verbs, so that a server that never ends fails the case instead of
// hanging it; each receive is bounded by the TCP method's own wait).
inline std::vector<Verb> receiveList(Sess_o* sess, size_t limit = 100000) {
  std::vector<Verb> verbs;
  while (verbs.size() < limit) {
    uint8_t* verb = nullptr;
    int rc = sess->sessRecvVerb(&verb);
    if (rc != 0) {
      ADD_FAILURE() << "receive ended with " << rc;
      break;
    }
    Verb v{Bytes(reinterpret_cast<const char*>(verb), verbs::verbLength(verb))};
    verbs.push_back(v);
    if (v.type() == kEndTxnCode) break;
  }
  return verbs;
}

// vote and reason of the EndTxn that ends a list ("none" when it is missing).
inline std::string endOf(const std::vector<Verb>& verbs) {
  if (verbs.empty() || verbs.back().type() != kEndTxnCode) return "none";
  return std::to_string(verbs.back().byte(4)) + "/" + std::to_string(verbs.back().byte(5));
}

// A case with ALPHA signed on and a file space of its own.
class SeededStoreCase : public serve_test::ServeCase {
 protected:
  void SetUp() override {
    ServeCase::SetUp();
    if (HasFatalFailure()) return;
    registerNode("ALPHA", "Secret1");
    registerNode("BETA", "Secret2");
  }
  // Starts the server with the switches and signs ALPHA on.
  void serve(const std::vector<std::string>& switches = {}) {
    serveSwitches = switches;
    server = std::make_unique<serve_test::ServerProcess>(dataDir);
    ASSERT_TRUE(server->start(switches));
    sess = signedOn(*server, "ALPHA", "Secret1");
    ASSERT_NE(sess, nullptr);
  }
  // A one-shot command that changes the catalogue is refused while a
  // server serves the directory: stops the server, runs the steps, then
  // starts it again on the same directory with the same switches and signs
  // ALPHA on anew (any other session of the test ends with the server).
  void whileStopped(const std::function<void()>& steps) {
    sess.reset();
    if (server != nullptr) {
      ASSERT_EQ(server->stop(), 0);
    }
    steps();
    if (HasFatalFailure()) return;
    serve(serveSwitches);
  }
  // A file space of the signed-on node: its id.
  uint32_t addFileSpace(Sess_o* s, const char* name) {
    EXPECT_EQ(cuFSAdd(s, name, "EXT4", nullptr, 0, '/', 0, 0, 0), 0);
    EXPECT_EQ(cuFSQry(s, nullptr, name, 0), 0);
    char fsName[kFsNameMax + 1] = {};
    uint32_t fsId = 0;
    EXPECT_EQ(cuGetFSQryResp(s, fsName, &fsId, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(cuGetFSQryResp(s, fsName, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              121);
    return fsId;
  }

  std::unique_ptr<serve_test::ServerProcess> server;
  serve_test::SessionPtr sess;
  std::vector<std::string> serveSwitches;
};

}  // namespace objectstore_test
