// Keys of the backup-object database (see object_db.h).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/repository/object_db.h"

using repository::fmDbBuildKey;
using repository::fmDbParseKey;
using repository::kFmDbKeySize;

namespace {

constexpr const char* kObjectPrefix = "::OBJECT::";
constexpr const char* kObjIdPrefix = "::OBJID::";

// The whole text as one decimal number; false when it is empty, holds
// anything but digits or does not fit 64 bits.
bool readObjId(const char* text, uint64_t* objId) {
  // The digit test runs first because strtoull would skip leading blanks and accept a sign or
  // trailing text. Clearing errno matters too: strtoull sets it on overflow but does not reset it
  // on success.
  if (text[0] == '\0' || strspn(text, "0123456789") != strlen(text)) return false;
  errno = 0;
  unsigned long long value = strtoull(text, nullptr, 10);
  if (errno == ERANGE) return false;
  *objId = value;
  return true;
}

}  // namespace

// Writes the high 32 bits in decimal, then the low 32 bits padded to at least eight digits: 5
// gives "0" and "00000005", so "000000005". Zero is the lone "0", which strcmp ranks before every
// padded id.
char* repository::fmDbObjIdText(uint64_t objId, char* text) {
  if (objId == 0)
    snprintf(text, kFmDbObjIdTextSize, "0");
  else
    snprintf(text, kFmDbObjIdTextSize, "%u%08u", unsigned(objId >> 32), unsigned(objId & 0xFFFFFFFFu));
  return text;
}

char* buildObjectKey(const char* fs, const char* hl, const char* ll, uint64_t objId, char* key, keyCompInfo* table) {
  char id[repository::kFmDbObjIdTextSize];
  return fmDbBuildKey(kObjectPrefix, {fs, hl, ll, repository::fmDbObjIdText(objId, id)}, key, table);
}

int parseObjectKey(const char* key, char* fs, char* hl, char* ll, uint64_t* objId, const keyCompInfo* table) {
  if (objId == nullptr) return -1;
  // Sized like a whole key, so that an overlong last component still fits and is then judged by
  // readObjId().
  char id[kFmDbKeySize];
  char* out[] = {fs, hl, ll, id};
  if (fmDbParseKey(key, kObjectPrefix, out, 4, table) != 0) return -1;
  return readObjId(id, objId) ? 0 : -1;
}

char* buildOBJIDKey(uint64_t objId, char* key) {
  // Id 0 is refused here, though buildObjectKey() takes it for versions and file-space start
  // entries.
  if (objId == 0 || key == nullptr) return nullptr;
  char id[repository::kFmDbObjIdTextSize];
  snprintf(key, kFmDbKeySize, "%s%s", kObjIdPrefix, repository::fmDbObjIdText(objId, id));
  return key;
}

int parseOBJIDKey(const char* key, uint64_t* objId) {
  if (key == nullptr || objId == nullptr) return -1;
  size_t prefix = strlen(kObjIdPrefix);
  if (strncmp(key, kObjIdPrefix, prefix) != 0) return -1;
  return readObjId(key + prefix, objId) ? 0 : -1;
}
