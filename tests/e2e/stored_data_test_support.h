// The stored data of one object in a vltserver data directory, as the
// tests read and damage it: the bytes of its records in its volume file
// (its row in object_extents of catalogue.db), or its own data file
// objects/XX/<id> when it was stored so.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "standins/server/object_store.h"

namespace stored_data_test {

struct Place {
  std::string path;      // the volume file or the object's own data file
  uint64_t offset = 0;   // where its records begin in it
  int64_t length = -1;   // their length; -1 the whole (own) file
};

// Runs sql on the catalogue with the id bound to ?1; true when it ran.
// into (when not null) gets the first row's three columns.
inline bool onCatalogue(const std::string& dataDir, const char* sql, uint64_t objId,
                        Place* into = nullptr, bool* found = nullptr) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2((dataDir + "/catalogue.db").c_str(), &db, SQLITE_OPEN_READWRITE,
                            nullptr) == SQLITE_OK;
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* s = nullptr;
  ok = ok && sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_bind_int64(s, 1, static_cast<int64_t>(objId));
    int step = sqlite3_step(s);
    ok = step == SQLITE_ROW || step == SQLITE_DONE;
    if (found != nullptr) *found = step == SQLITE_ROW;
    if (step == SQLITE_ROW && into != nullptr) {
      into->path = dataDir + "/" +
                   server::ObjectStore::volumeFileName(
                       static_cast<uint32_t>(sqlite3_column_int64(s, 0)));
      into->offset = static_cast<uint64_t>(sqlite3_column_int64(s, 1));
      into->length = sqlite3_column_int64(s, 2);
    }
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return ok;
}

inline Place placeOf(const std::string& dataDir, uint64_t objId) {
  Place p;
  bool found = false;
  if (onCatalogue(dataDir, "SELECT file, offset, length FROM object_extents WHERE obj_id = ?1",
                  objId, &p, &found) &&
      found)
    return p;
  p = Place();
  p.path = dataDir + "/" + server::ObjectStore::dataFileName(objId);
  return p;
}

// The object's records byte for byte; empty when it has none.
inline std::string storedBytes(const std::string& dataDir, uint64_t objId) {
  Place p = placeOf(dataDir, objId);
  std::ifstream in(p.path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (p.length < 0) return all;
  if (p.offset >= all.size()) return std::string();
  return all.substr(p.offset, static_cast<size_t>(p.length));
}

// The object's data is lost: true when there was some to lose.
inline bool loseData(const std::string& dataDir, uint64_t objId) {
  Place p = placeOf(dataDir, objId);
  if (p.length < 0) return unlink(p.path.c_str()) == 0;
  return onCatalogue(dataDir, "DELETE FROM object_extents WHERE obj_id = ?1", objId);
}

// The object's data ends in the middle of its records (half of it is left).
inline bool cutData(const std::string& dataDir, uint64_t objId) {
  Place p = placeOf(dataDir, objId);
  if (p.length < 0) {
    struct stat st {};
    return stat(p.path.c_str(), &st) == 0 && truncate(p.path.c_str(), st.st_size / 2) == 0;
  }
  return onCatalogue(dataDir, "UPDATE object_extents SET length = length / 2 WHERE obj_id = ?1",
                     objId);
}

}  // namespace stored_data_test
