// Test support for the object store end to end: a vltserver child with the
// node ALPHA signed on and the file space "/data" registered, the insert
// verbs laid out field by field from their tables (fixed part at the given
// offsets, data area in the order the fields are appended), the data verbs,
// and an in-process look at the catalogue and data files of the child's
// data directory.
#pragma once

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/logon.h"
#include "common/verbs/fs_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "standins/server/catalogue.h"
#include "standins/server/object_store.h"
#include "standins/server/serve_test_support.h"

namespace objectstore_test {

using Bytes = std::string;

inline Bytes two(uint32_t v) { return Bytes{static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline Bytes four(uint32_t v) { return two(v >> 16) + two(v & 0xFFFF); }
inline Bytes eight(uint64_t v) {
  return four(static_cast<uint32_t>(v >> 32)) + four(static_cast<uint32_t>(v));
}

// A verb as its table describes it.
struct Layout {
  Layout(uint32_t type, uint32_t fixedLength) : type(type), fixed(fixedLength, '\0') {}
  Layout& put(size_t offset, const Bytes& bytes) {
    fixed.replace(offset, bytes.size(), bytes);
    return *this;
  }
  Layout& byte(size_t offset, uint8_t value) { return put(offset, Bytes(1, char(value))); }
  Layout& word(size_t offset, uint32_t value) { return put(offset, four(value)); }
  // A field appended at the running offset of the data area.
  Layout& field(size_t offset, const Bytes& bytes) {
    put(offset, two(static_cast<uint32_t>(data.size())) + two(static_cast<uint32_t>(bytes.size())));
    data += bytes;
    return *this;
  }
  Bytes verb() const {
    Bytes out = fixed + data;
    uint32_t total = static_cast<uint32_t>(out.size());
    if (type <= 255 && type != 8) {
      out.replace(0, 4, two(total) + Bytes{static_cast<char>(type), static_cast<char>(0xA5)});
    } else {
      out.replace(0, 12, two(0) + Bytes{8, static_cast<char>(0xA5)} + four(type) + four(total));
    }
    return out;
  }
  uint32_t type;
  Bytes fixed;
  Bytes data;
};

// What an insert names; the numbered forms take the server's numbers (file
// space 1, class 1, backup group 1, archive group 2 of a new catalogue).
struct Names {
  uint32_t fsId = 1;
  std::string fsName = "/data";
  uint8_t objType = 1;
  std::string hl = "/u/";
  std::string ll = "a.txt";
  std::string owner = "alice";
  std::string description = "nightly";
  std::string objInfo = std::string("\x01\x02\x03\x00\x04", 5);
  uint64_t sizeEstimate = 0x100000002ULL;
  std::string node = "ALPHA";
  std::string className = "STANDARD";
  std::string groupName = "STANDARD";
  Bytes keyBlock;  // clientEncrKey, where the form has one
};

inline Bytes backIns(const Names& n) {
  return Layout(141, 43)
      .word(4, n.fsId).byte(8, n.objType).field(9, n.hl).field(13, n.ll).word(17, 1)
      .word(21, 1).field(25, n.owner).field(29, n.objInfo)
      .word(33, static_cast<uint32_t>(n.sizeEstimate >> 32))
      .word(37, static_cast<uint32_t>(n.sizeEstimate)).byte(42, 1)
      .verb();
}

inline Bytes backInsEnhanced(const Names& n) {
  return Layout(198, 79)
      .word(4, n.fsId).byte(8, n.objType).field(9, n.hl).field(13, n.ll).word(17, 1)
      .word(21, 1).field(25, n.owner).field(29, n.objInfo)
      .word(33, static_cast<uint32_t>(n.sizeEstimate >> 32))
      .word(37, static_cast<uint32_t>(n.sizeEstimate)).byte(42, 1)
      .field(43, "").byte(47, 0).field(48, "")
      .verb();
}

inline Layout backInsNormLayout(const Names& n, bool enhanced) {
  Layout l(enhanced ? 197 : 143, enhanced ? 104 : 66);
  l.byte(4, enhanced ? 3 : 0).field(5, n.node).field(9, "Linux").field(13, "STANDARD")
      .field(17, n.fsName).byte(21, n.objType).field(22, n.hl).field(26, n.ll)
      .field(30, n.groupName).field(34, n.className).field(38, n.owner).field(42, n.objInfo)
      .word(46, static_cast<uint32_t>(n.sizeEstimate >> 32))
      .word(50, static_cast<uint32_t>(n.sizeEstimate)).byte(62, 1);
  return l;
}

inline Bytes backInsNorm(const Names& n) { return backInsNormLayout(n, false).verb(); }

inline Bytes backInsNormEnhanced(const Names& n) {
  Layout l = backInsNormLayout(n, true);
  l.byte(73, 0).field(74, "").field(78, "").field(82, n.keyBlock);
  return l.verb();
}

inline Bytes archIns(const Names& n) {
  return Layout(137, 47)
      .word(4, n.fsId).byte(8, n.objType).field(9, n.hl).field(13, n.ll).word(17, 2)
      .word(21, 1).field(25, n.owner).field(29, n.description).field(33, n.objInfo)
      .word(37, static_cast<uint32_t>(n.sizeEstimate >> 32))
      .word(41, static_cast<uint32_t>(n.sizeEstimate)).byte(46, 1)
      .verb();
}

inline Bytes archInsNorm(const Names& n, bool version2) {
  Layout l(146, version2 ? 83 : 70);
  l.byte(4, version2 ? 2 : 0).field(5, n.node).field(9, "Linux").field(13, "STANDARD")
      .field(17, n.fsName).byte(21, n.objType).field(22, n.hl).field(26, n.ll)
      .field(30, n.groupName).field(34, n.className).field(38, n.owner)
      .field(42, n.description).field(46, n.objInfo)
      .word(50, static_cast<uint32_t>(n.sizeEstimate >> 32))
      .word(54, static_cast<uint32_t>(n.sizeEstimate)).byte(66, 1);
  if (version2) l.field(67, n.keyBlock);
  return l.verb();
}

// Every insert form, each naming an object of its own (low-level names f1
// to f7), so that no version replaces another.
struct InsertForm {
  const char* what;
  Bytes verb;
  uint8_t repository;
  std::string ll;
  std::string description;
};
inline std::vector<InsertForm> insertForms() {
  auto named = [](const char* ll) {
    Names n;
    n.ll = ll;
    return n;
  };
  return {
      {"BackIns", backIns(named("f1")), server::kRepositoryBackup, "f1", ""},
      {"BackInsEnhanced", backInsEnhanced(named("f2")), server::kRepositoryBackup, "f2", ""},
      {"BackInsNorm", backInsNorm(named("f3")), server::kRepositoryBackup, "f3", ""},
      {"BackInsNormEnhanced", backInsNormEnhanced(named("f4")), server::kRepositoryBackup, "f4",
       ""},
      {"ArchIns", archIns(named("f5")), server::kRepositoryArchive, "f5", "nightly"},
      {"ArchInsNorm of 70 bytes", archInsNorm(named("f6"), false), server::kRepositoryArchive,
       "f6", "nightly"},
      {"ArchInsNorm of 83 bytes", archInsNorm(named("f7"), true), server::kRepositoryArchive,
       "f7", "nightly"},
  };
}

inline Bytes dataVerb(const Bytes& payload) {
  return two(static_cast<uint32_t>(payload.size() + 4)) + Bytes{7, static_cast<char>(0xA5)} +
         payload;
}

inline Bytes extDataVerb(const Bytes& payload) {
  return two(0) + Bytes{8, static_cast<char>(0xA5)} + four(0x100) +
         four(static_cast<uint32_t>(payload.size() + 12)) + payload;
}

inline Bytes markerVerb(uint8_t markerType) {
  return two(0) + Bytes{8, static_cast<char>(0xA5)} + four(0x400) + four(13) +
         Bytes(1, static_cast<char>(markerType));
}

inline Bytes backDel(uint32_t fsId, uint8_t objType, const std::string& hl,
                     const std::string& ll) {
  return Layout(140, 21).word(4, fsId).byte(8, objType).field(9, hl).field(13, ll).word(17, 1)
      .verb();
}

inline Bytes archDel(uint64_t id) { return Layout(136, 12).put(4, eight(id)).verb(); }

inline Bytes objectDel(uint8_t repository, uint64_t id) {
  return Layout(154, 30).byte(5, repository).put(6, eight(id)).verb();
}

// The object's data as stored: payload runs joined, each marker verb whole
// as "<marker:" + its bytes + ">".
inline std::string storedData(server::ObjectStore& store, uint64_t id, int* rc) {
  std::unique_ptr<server::ObjectDataReader> reader = store.openData(id, rc);
  if (reader == nullptr) return std::string();
  std::string out;
  uint8_t buffer[4096];
  for (;;) {
    server::ObjectDataReader::Kind kind;
    size_t length = 0;
    int got = reader->next(buffer, sizeof buffer, &kind, &length);
    if (got == 1) break;
    if (got != 0) {
      *rc = got;
      return out;
    }
    if (kind == server::ObjectDataReader::kMarker)
      out += "<marker:" + std::string(reinterpret_cast<char*>(buffer), length) + ">";
    else
      out.append(reinterpret_cast<char*>(buffer), length);
  }
  return out;
}

// The entries of a directory but "." and "..".
inline std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  return names;
}

// The stored data the data directory holds, sorted: "XX/<16 hex digits>"
// for each data file under objects/XX/ and for each object a volume file
// holds (its row in object_extents, read from catalogue.db); and
// "volumes/<name> +N" for a volume file with N bytes after its last
// object (or N bytes and no object) that are not all freed.
inline std::vector<std::string> dataFiles(const std::string& dataDir) {
  std::vector<std::string> files;
  std::string top = dataDir + "/objects";
  for (const std::string& sub : entriesOf(top))
    for (const std::string& f : entriesOf(top + "/" + sub)) files.push_back(sub + "/" + f);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((dataDir + "/catalogue.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT obj_id FROM object_extents", -1, &s, nullptr) == SQLITE_OK)
      while (sqlite3_step(s) == SQLITE_ROW)
        files.push_back(server::ObjectStore::dataFileName(
                            static_cast<uint64_t>(sqlite3_column_int64(s, 0)))
                            .substr(8));
    sqlite3_finalize(s);
    for (const std::string& v : entriesOf(dataDir + "/volumes")) {
      int64_t end = -1;  // no object
      s = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT max(offset + length) FROM object_extents WHERE file = ?",
                             -1, &s, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(s, 1, static_cast<int64_t>(std::stoul(v, nullptr, 16)));
        if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL)
          end = sqlite3_column_int64(s, 0);
      }
      sqlite3_finalize(s);
      if (end < 0) end = 0;
      // Freed bytes read as zeros: only bytes that still hold data count.
      std::string tail = serve_test::readFile(dataDir + "/volumes/" + v);
      tail.erase(0, std::min<size_t>(tail.size(), static_cast<size_t>(end)));
      if (tail.find_first_not_of('\0') != std::string::npos)
        files.push_back("volumes/" + v + " +" + std::to_string(tail.size()));
    }
  }
  sqlite3_close(db);
  std::sort(files.begin(), files.end());
  return files;
}

// ALPHA signed on to a vltserver child, with the file space "/data" (id 1).
class ObjectStoreCase : public serve_test::ServeCase {
 protected:
  void SetUp() override {
    ServeCase::SetUp();
    if (HasFatalFailure()) return;
    registerNode("ALPHA", "Secret1");
    startServer({});
  }

  void startServer(const std::vector<std::string>& switches) {
    sess.reset();
    serveSwitches = switches;
    server = std::make_unique<serve_test::ServerProcess>(dataDir);
    ASSERT_TRUE(server->start(switches));
    sess = signedOn(*server, "ALPHA", "Secret1");
    ASSERT_NE(sess, nullptr);
    server::FileSpaceRecord fs;
    if (!haveFileSpace()) {
      ASSERT_EQ(cuFSAdd(sess.get(), "/data", "EXT4", nullptr, 0, '/', 819, 5000, 1000), 0);
    }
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
    startServer(serveSwitches);
  }

  bool haveFileSpace() {
    std::unique_ptr<server::Catalogue> c = catalogue();
    if (c == nullptr) return false;
    server::NodeRecord node;
    server::FileSpaceRecord fs;
    return c->findNode("ALPHA", &node) == server::kCatOk &&
           c->findFileSpace(node.nodeId, "/data", &fs) == server::kCatOk;
  }

  std::unique_ptr<server::Catalogue> catalogue() {
    std::string error;
    return server::Catalogue::open(dataDir, &error);
  }

  // A look at the store beside the child (it only reads).
  struct Look {
    std::unique_ptr<server::Catalogue> catalogue;
    std::unique_ptr<server::ObjectStore> store;
    std::vector<server::ObjectRecord> objects;
  };
  Look look() {
    Look l;
    std::string error;
    l.catalogue = server::Catalogue::open(dataDir, &error);
    EXPECT_NE(l.catalogue, nullptr) << error;
    if (l.catalogue == nullptr) return l;
    l.store = server::ObjectStore::open(*l.catalogue, dataDir, &error);
    EXPECT_NE(l.store, nullptr) << error;
    if (l.store == nullptr) return l;
    l.store->forEachObject([&](const server::ObjectRecord& r) {
      l.objects.push_back(r);
      return true;
    });
    return l;
  }

  int send(const Bytes& verb) {
    uint8_t* buffer = sess->sessGetBufferP();
    if (buffer == nullptr) return -72;
    memcpy(buffer, verb.data(), verb.size());
    return sess->sessSendVerb(buffer);
  }

  // The server's verdict of the client's vote: {vote, reason}.
  std::pair<int, int> endTxn(uint8_t clientVote = 1) {
    uint8_t vote = clientVote, reason = 0;
    int rc = cuEndTxn(sess.get(), &vote, &reason);
    EXPECT_EQ(rc, 0);
    return {vote, reason};
  }

  // A key block as the client builds it under the session's password.
  Bytes keyBlock(const std::string& key) {
    Bytes plain = Bytes(4, static_cast<char>(0xA5)) + key;
    unsigned char out[128];
    uint32_t length = sizeof out;
    EXPECT_EQ(scPswdEncrypt(sess.get(), reinterpret_cast<unsigned char*>(plain.data()),
                            static_cast<uint32_t>(plain.size()), out, &length, 0, nullptr),
              0);
    return Bytes(reinterpret_cast<char*>(out), length);
  }

  // Waits (20 s at most) until tmp/ is empty and no volume file holds
  // bytes no object claims: a session that ended drops what its open
  // transaction wrote on its own thread.
  bool tmpEmptied() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto unclaimed = [this] {
      for (const std::string& f : dataFiles(dataDir))
        if (f.compare(0, 8, "volumes/") == 0) return true;
      return false;
    };
    while (!entriesOf(dataDir + "/tmp").empty() || unclaimed()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  std::unique_ptr<serve_test::ServerProcess> server;
  serve_test::SessionPtr sess;
  std::vector<std::string> serveSwitches;
};

}  // namespace objectstore_test
