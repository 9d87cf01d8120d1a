// Test helpers of the backup-object database: a node with file spaces and
// management classes in a temporary directory, a clock the tests set, a
// copy of every stored entry, and a consistency reader that knows the
// entries only by their byte offsets.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "common/platform/threads.h"
#include "common/repository/fm_db_filespace.h"
#include "common/repository/node_proxy_db.h"
#include "common/repository/object_db.h"
#include "common/repository/repository_test_support.h"

namespace object_db_test {

using repository_test::Bytes;

// The clock every database of a test reads; starts on 2026-03-10 12:00:00.
inline nfDate& testNow() {
  static nfDate now{{0x07, 0xEA}, 3, 10, 12, 0, 0};
  return now;
}
inline void testClock(nfDate* d) { *d = testNow(); }
inline nfDate dayOf(int day) {
  nfDate base{{0x07, 0xEA}, 3, 1, 12, 0, 0}, out;
  dateIncr(&base, day, &out);
  return out;
}

// Every entry of the store by key.
inline std::map<std::string, Bytes> snapshot(cacheObject& db) {
  std::map<std::string, Bytes> all;
  db.dbQuery(
      [](const char* key, void* record, void* arg) {
        auto* m = static_cast<std::map<std::string, Bytes>*>(arg);
        (*m)[key] = Bytes(static_cast<uint8_t*>(record), static_cast<uint8_t*>(record) + 1768);
        return 0;
      },
      nullptr, &all);
  return all;
}

inline uint16_t rd16(const Bytes& b, size_t at) {
  uint16_t v;
  memcpy(&v, &b[at], 2);
  return v;
}
inline uint32_t rd32(const Bytes& b, size_t at) {
  uint32_t v;
  memcpy(&v, &b[at], 4);
  return v;
}
inline uint64_t rd64(const Bytes& b, size_t at) {
  uint64_t v;
  memcpy(&v, &b[at], 8);
  return v;
}
inline std::string rdText(const Bytes& b, size_t at, size_t width) {
  return std::string(reinterpret_cast<const char*>(&b[at]), strnlen(reinterpret_cast<const char*>(&b[at]), width));
}
// The id text of keys: high word in decimal, low word with eight digits.
inline std::string idText(uint64_t id) {
  if (id == 0) return "0";
  char t[32];
  snprintf(t, sizeof t, "%u%08u", unsigned(id >> 32), unsigned(id & 0xFFFFFFFFu));
  return t;
}

// Problems found in the stored entries, empty when every versions entry
// agrees with its object and id entries and the global counters with them.
inline std::vector<std::string> inconsistencies(const std::map<std::string, Bytes>& all) {
  std::vector<std::string> bad;
  std::map<std::string, uint32_t> fsIds;  // file space -> id, from the start entries
  struct name {
    std::vector<std::pair<uint64_t, const Bytes*>> objects;
    const Bytes* versions = nullptr;
  };
  std::map<std::string, name> names;  // "fs\nhl\nll"
  std::map<uint64_t, const Bytes*> ids;
  uint64_t last = 0, count = 0;
  bool global = false;
  for (const auto& [key, e] : all) {
    uint32_t type = rd32(e, 12);
    auto part = [&](int i) { return key.substr(rd16(e, 18 + 4 * i), rd16(e, 16 + 4 * i)); };
    if (type == 0) {
      global = true;
      last = rd64(e, 40);
      count = rd64(e, 48);
    } else if (type == 14) {
      ids[std::stoull(key.substr(9))] = &e;
    } else if (type == 11 || type == 12 || type == 13) {
      if (key.compare(0, 10, "::OBJECT::") != 0 || rd16(e, 18) != 10) {
        bad.push_back("bad object key or table: " + key);
        continue;
      }
      std::string rebuilt = "::OBJECT::" + part(0) + "::" + part(1) + "::" + part(2) + "::" + part(3);
      if (rebuilt != key || rd16(e, 22) != rd16(e, 16) + 12 || rd16(e, 30) != rd16(e, 26) + rd16(e, 24) + 2) {
        bad.push_back("component table does not cut the key: " + key);
        continue;
      }
      std::string n = part(0) + "\n" + part(1) + "\n" + part(2);
      if (type == 11) {
        fsIds[part(0)] = rd32(e, 40);
      } else if (type == 12) {
        if (part(3) != "0") bad.push_back("versions entry not ending in ::0: " + key);
        names[n].versions = &e;
      } else {
        uint64_t id = rd64(e, 60);
        if (part(3) != idText(id)) bad.push_back("object key id differs from its entry's: " + key);
        if (rd64(e, 68) != 0 && e[76] != 2) bad.push_back("group member without group type 2: " + key);
        names[n].objects.push_back({id, &e});
      }
    }
  }
  if (!global) bad.push_back("no global entry");
  std::set<uint64_t> objectIds;
  for (const auto& [n, v] : names) {
    std::string fs = n.substr(0, n.find('\n'));
    std::string rest = n.substr(n.find('\n') + 1);
    std::string hl = rest.substr(0, rest.find('\n')), ll = rest.substr(rest.find('\n') + 1);
    std::string shown = fs + hl + ll;
    if (v.versions == nullptr) {
      bad.push_back("versions entry missing for " + shown);
      continue;
    }
    const Bytes& ve = *v.versions;
    if (v.objects.empty()) bad.push_back("versions entry without versions: " + shown);
    if (rd16(ve, 40) != v.objects.size())
      bad.push_back("count " + std::to_string(rd16(ve, 40)) + " for " + std::to_string(v.objects.size()) +
                    " versions of " + shown);
    uint64_t active = rd64(ve, 44), oldest = UINT64_MAX;
    const Bytes* oldestEntry = nullptr;
    int actives = 0;
    for (const auto& [id, oe] : v.objects) {
      objectIds.insert(id);
      if (id < oldest) oldest = id, oldestEntry = oe;
      uint8_t state = (*oe)[40];
      if (state == 1) ++actives;
      if (state == 1 && id != active) bad.push_back("active version " + std::to_string(id) + " not named active");
      if (state == 2 && repository::dateIsZero(*reinterpret_cast<const nfDate*>(&(*oe)[48])))
        bad.push_back("inactive version without expiry date: " + std::to_string(id));
      if (state == 1 && !repository::dateIsZero(*reinterpret_cast<const nfDate*>(&(*oe)[48])))
        bad.push_back("active version with an expiry date: " + std::to_string(id));
      auto idEntry = ids.find(id);
      if (idEntry == ids.end()) {
        bad.push_back("no id entry for " + std::to_string(id));
      } else {
        const Bytes& ie = *idEntry->second;
        auto fsId = fsIds.find(fs);
        if (fsId == fsIds.end() || rd32(ie, 40) != fsId->second || rdText(ie, 44, 1024) != hl ||
            rdText(ie, 1068, 700) != ll)
          bad.push_back("id entry of " + std::to_string(id) + " does not lead back to " + shown);
      }
    }
    if (active != 0 && actives != 1) bad.push_back("named active version is not active in " + shown);
    if (active == 0 && actives != 0) bad.push_back("active version not named in " + shown);
    if (oldestEntry != nullptr && (rd64(ve, 52) != oldest || memcmp(&ve[60], &(*oldestEntry)[41], 7) != 0))
      bad.push_back("oldest of " + shown + " is " + std::to_string(rd64(ve, 52)) + ", the smallest id " +
                    std::to_string(oldest));
  }
  for (const auto& [id, e] : ids)
    if (objectIds.count(id) == 0) bad.push_back("id entry without object: " + std::to_string(id));
  if (count != ids.size()) bad.push_back("number of objects " + std::to_string(count) + " for " + std::to_string(ids.size()));
  if (!ids.empty() && last < ids.rbegin()->first) bad.push_back("last used id below a stored id");
  return bad;
}

// A node "N" with file spaces /fs (1) and /home (2) and, beside STANDARD,
// the classes OTHER (copy group STANDARD, 2 versions, 30 days) and the
// class the test asks for.
class ObjectDbFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    psSetThreadMode(1);
    repository_test::loadCatalogue();
    testNow() = dayOf(9);
    addFilespaces({"/fs", "/home"});
    addClass("OTHER", 2, 30);
    db = open();
  }
  void TearDown() override {
    if (db != nullptr && db->isOpen()) {
      for (const std::string& problem : inconsistencies(snapshot(*db))) ADD_FAILURE() << problem;
      db->fmDbObjDbClose(1, 0);
    }
    db.reset();
  }

  std::unique_ptr<fmDbObjectDatabase> open() {
    auto d = std::make_unique<fmDbObjectDatabase>();
    EXPECT_EQ(d->fmDbObjDbInit(dir.path().c_str(), 7, 1), 0);
    d->fmDbObjDbSetClock(testClock);
    EXPECT_EQ(d->fmDbObjDbOpen("N", "", 1, 0, 30, 0), 0);
    return d;
  }
  void addFilespaces(std::vector<const char*> names) {
    fmDbFilespaceDatabase fsdb;
    ASSERT_EQ(fsdb.fmDbFSDbInit(dir.path().c_str(), 7, 1), 0);
    ASSERT_EQ(fsdb.fmDbFSDbOpen("N", 1, 30, 0), 0);
    for (const char* name : names) ASSERT_NE(fsdb.fmDbFSDbAdd(name, "EXT4", '/', 21, 0, 0, 0, nullptr), 0u);
    fsdb.fmDbFSDbClose(0, 0);
  }
  // A class of the STANDARD domain and set with its copy group STANDARD.
  void addClass(const char* mc, uint16_t versions, uint16_t retainExtra) {
    fmDbNodeProxyDatabase npdb;
    ASSERT_EQ(npdb.fmDbNodeProxyDbInit(dir.path().c_str(), 7, 1), 0);
    ASSERT_EQ(npdb.fmDbNodeProxyDbOpen(1, 30, 0), 0);
    ASSERT_EQ(npdb.fmDbNodeProxyDbAddMC("STANDARD", "STANDARD", mc, 0, "", polOpDefineOrReplace, 1, nullptr), 0);
    ASSERT_EQ(npdb.fmDbNodeProxyDbAddCG("STANDARD", "STANDARD", mc, "STANDARD", versions, 1, retainExtra, 60, "",
                                        polOpDefineOrReplace, 1, nullptr),
              0);
    npdb.fmDbNodeProxyDbClose(0, 0);
  }
  // Reopens so that the lists are loaded again.
  void reopen() {
    db->fmDbObjDbClose(1, 0);
    db.reset();
    db = open();
  }

  uint64_t insert(const char* hl, const char* ll, const char* mc = "STANDARD", const char* fs = "/fs",
                  uint8_t leader = 0, uint64_t groupId = 0, uint8_t type = 1, const char* cg = "STANDARD",
                  const std::string& info = "info") {
    return db->fmDbObjDbInsertObject(fs, hl, ll, type, 0, leader, groupId, uint16_t(info.size()), "owner",
                                     "STANDARD", mc, cg, reinterpret_cast<const uint8_t*>(info.data()));
  }
  Bytes entry(const std::string& key) { return repository_test::storedEntry(*db, key); }
  Bytes object(const char* hl, const char* ll, uint64_t id, const char* fs = "/fs") {
    return entry(std::string("::OBJECT::") + fs + "::" + hl + "::" + ll + "::" + idText(id));
  }
  Bytes versions(const char* hl, const char* ll, const char* fs = "/fs") { return object(hl, ll, 0, fs); }
  // The ids of a name's versions as the version list gives them.
  std::vector<uint64_t> listIds(const char* hl, const char* ll, const char* fs = "/fs") {
    std::vector<uint64_t> ids;
    LinkedList_t* list = db->fmDbObjDbLoadObjectVersionList(fs, hl, ll, nullptr);
    if (list == nullptr) return ids;
    for (llNode_t* n = list->head; n != nullptr; n = n->next)
      ids.push_back(uint64_t(static_cast<fmbDObjectQueryResults*>(n->data)->objInfo.objId));
    delete_LinkedList(list);
    return ids;
  }
  // The names and ids a query gives, in order, and its end code.
  std::vector<std::string> query(fmDbObjectQueryCriteria c, int* end = nullptr) {
    std::vector<std::string> out;
    fmQueryHandle* q = db->fmDbObjDbQueryBegin(&c);
    if (q == nullptr) {
      if (end != nullptr) *end = db->getLastCode();
      return out;
    }
    fmbDObjectQueryResults* r = nullptr;
    int rc;
    while ((rc = db->fmDbObjDbGetNextQueryResult(q, &r)) == 0) {
      out.push_back(std::string(r->hlName) + r->llName + "#" + std::to_string(r->objInfo.objId));
      fmDbObjectDatabase::freeQueryResult(r);
    }
    db->fmDbObjDbQueryEnd(q);
    if (end != nullptr) *end = rc;
    return out;
  }
  static fmDbObjectQueryCriteria criteria(const char* fs, const char* hl, const char* ll, uint8_t state = 255,
                                          uint8_t type = 254) {
    fmDbObjectQueryCriteria c{};
    snprintf(c.fsName, sizeof c.fsName, "%s", fs);
    snprintf(c.hlName, sizeof c.hlName, "%s", hl);
    snprintf(c.llName, sizeof c.llName, "%s", ll);
    c.objState = state;
    c.objType = type;
    c.groupType = 255;
    return c;
  }

  core_test::TempDir dir;
  std::unique_ptr<fmDbObjectDatabase> db;
};

}  // namespace object_db_test
