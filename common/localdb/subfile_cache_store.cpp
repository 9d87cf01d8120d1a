// The slot table, the LRU stack, the cache fields and the database file of
// the subfile client cache.
#include "common/localdb/subfile_cache_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "common/core/mutex_wrappers.h"
#include "common/localdb/localdb_constants.h"
#include "common/localdb/subfile_io.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/errno_translate.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcBadArgument = 109;
constexpr int kRcDbNotCreated = 4510;
constexpr int kRcDbCorrupt = 4511;
constexpr int kRcDbNotSaved = 4512;
constexpr int kRcRemoveFailed = 4518;
constexpr int kRcNoSlot = 4521;
constexpr int kRcSizeChange = 4526;
constexpr int kRcLruBroken = 4527;
constexpr int kRcNothingToEvict = 4528;
constexpr int kRcDbMissing = 4535;
// 4540 and 4541 are the two successful answers of ccFindKey. Neither is 0, so a caller has to
// compare with them and cannot treat every non-zero code as a failure.
constexpr int kRcKeyFound = 4540;
constexpr int kRcKeyFree = 4541;
constexpr int kRcKeyOutOfRange = 4545;
constexpr int kRcOtherVersion = 4502;

// Reads through dc without a test, so dc has to be checked before the call.
ccCacheHeader* hdr(dcObject* dc) { return dc->priv->header; }
// A missing table counts as out of range. The functions that go through entryAt therefore get a
// null entry before ccHashInit has run or after ccCleanHashTable.
bool inRange(dcObject* dc, int key) {
  return dc != nullptr && dc->priv->table != nullptr && key >= 0 && key < hdr(dc)->slots;
}
ccHashEntry* entryAt(dcObject* dc, int key) {
  return inRange(dc, key) ? dc->priv->table[key] : nullptr;
}
// A slot is vacant in two ways: its pointer is null, or it holds an allocated entry whose nameLen
// is 0. This test treats both alike; ccFindKey does not.
bool holdsFile(const ccHashEntry* e) { return e != nullptr && e->nameLen != 0; }

// Frees the name together with the entry, so both must come from the malloc family (calloc, strdup
// and malloc here).
void freeEntry(ccHashEntry* e) {
  if (e == nullptr) return;
  std::free(e->name);
  std::free(e);
}

ccHashEntry* newEmptyEntry(int key) {
  auto* e = static_cast<ccHashEntry*>(std::calloc(1, sizeof(ccHashEntry)));
  if (e == nullptr) return nullptr;
  e->key = key;
  // 0 is a valid key, so -1 is the mark for "no neighbour" in the links that calloc has just
  // zeroed.
  e->next = e->prev = -1;
  return e;
}

// Copies bytes instead of casting the pointer, because offsets such as 12 for a 64-bit header
// field are not aligned. The number of bytes written follows from T: changing a field's type
// changes the stored layout and can overwrite the next field. The byte order is the machine's own.
template <typename T>
void put(uint8_t* out, size_t at, T value) {
  std::memcpy(out + at, &value, sizeof value);
}
template <typename T>
T get(const uint8_t* in, size_t at) {
  T value;
  std::memcpy(&value, in + at, sizeof value);
  return value;
}

// Size of a file, 0 when it is missing.
uint64_t fileSize(const char* path) {
  struct stat st {};
  return lstat(path, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Removes one file of an entry (which 0 the meta file, 1 the base file):
// 0 with *size its size, or 4518.
int removeEntryFile(dcObject* dc, int key, uint8_t which, uint64_t* size) {
  char name[4200];
  *size = 0;
  int rc = dc->ccGetLocalName(dc, key, which == 0 ? 2 : 1, name, sizeof name);
  if (rc != 0) return rc;
  struct stat st {};
  // A file that is not there counts as removed, with size 0. The size has to be taken before
  // unlink, and lstat measures a symbolic link itself, which is also what unlink removes.
  if (lstat(name, &st) != 0) return 0;
  if (unlink(name) != 0) {
    SUBFILE_TRACE("Remove File: Failed to remove file %s\n", name);
    return kRcRemoveFailed;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return 0;
}

// Stops at 0. The counter is unsigned, so going below would wrap to a huge value and make
// ccLruSpaceNeeded ask for space that no eviction could supply.
void subtractUsed(dcObject* dc, uint64_t bytes) {
  ccCacheHeader* h = hdr(dc);
  h->bytesUsed = h->bytesUsed > bytes ? h->bytesUsed - bytes : 0;
}

// Reads up to eight characters but stops at a terminator, which is no hex digit. The cast is
// needed because isxdigit is undefined for negative char values.
bool isHex8(const char* p) {
  for (int i = 0; i < 8; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(p[i]))) return false;
  return true;
}

// A name the cache makes in its directory.
bool isCacheFileName(const char* n) {
  size_t len = std::strlen(n);
  if (std::strcmp(n, kCcDbName) == 0) return true;
  if (len == 13 && isHex8(n) && (std::strcmp(n + 8, ".base") == 0 || std::strcmp(n + 8, ".meta") == 0))
    return true;
  if (len == 10 && n[0] == '.' && n[1] == 'd' && isHex8(n + 2)) return true;
  if (len == 16 && std::strncmp(n, "tempefs.", 8) == 0 && isHex8(n + 8)) return true;
  return false;
}

// The victim: the first entry that is not busy, from the bottom upwards.
int ccLruVictim(dcObject* dc, int* victim) {
  ccCacheHeader* h = hdr(dc);
  if (h->lruBottom == -1) {
    SUBFILE_TRACE("CcLruVictim: LRU stack is empty.\n");
    return kRcNothingToEvict;
  }
  int key = h->lruBottom;
  // The step limit ends the walk even if damaged links form a loop. When every entry is busy the
  // answer is 4528, the same as for an empty stack.
  for (int steps = 0; key != -1 && steps < h->slots; ++steps) {
    ccHashEntry* e = entryAt(dc, key);
    if (e == nullptr) return kRcLruBroken;
    if (e->busy == 0) {
      *victim = key;
      return 0;
    }
    key = e->prev;
  }
  return kRcNothingToEvict;
}

}  // namespace

namespace localdb {

// Fixed offsets make the file independent of the padding in the struct. Clearing the buffer first
// gives the bytes between fields a defined value. ccDecodeHeader must keep the same offsets and
// widths.
void ccEncodeHeader(const ccCacheHeader& h, uint8_t* out) {
  std::memset(out, 0, kCcHeaderSize);
  put(out, 0, h.version);
  put(out, 4, h.records);
  put(out, 8, h.slots);
  put(out, 12, h.cacheSize);
  put(out, 20, h.bytesUsed);
  put(out, 28, h.epoch);
  put(out, 32, h.lruTop);
  put(out, 36, h.lruBottom);
}

void ccDecodeHeader(const uint8_t* in, ccCacheHeader* h) {
  h->version = get<uint16_t>(in, 0);
  h->records = get<uint32_t>(in, 4);
  h->slots = get<int32_t>(in, 8);
  h->cacheSize = get<uint64_t>(in, 12);
  h->bytesUsed = get<uint64_t>(in, 20);
  h->epoch = get<uint32_t>(in, 28);
  h->lruTop = get<int32_t>(in, 32);
  h->lruBottom = get<int32_t>(in, 36);
}

// The name is not part of the record. ccDbSave writes its nameLen bytes, without a terminator,
// straight after it, and ccDbLoad reads them back in that order. Offsets and widths must match
// ccDecodeRecord.
void ccEncodeRecord(const ccHashEntry& e, uint8_t* out) {
  std::memset(out, 0, kCcRecordSize);
  put(out, 0, e.key);
  put(out, 4, e.next);
  put(out, 8, e.prev);
  put(out, 12, e.compression);
  put(out, 16, e.fsID);
  put(out, 20, e.type);
  put(out, 24, e.dirty);
  put(out, 28, e.baseEpoch);
  put(out, 32, e.baseSize);
  put(out, 40, e.fileBytes);
  put(out, 48, e.nameLen);
  put(out, 52, e.busy);
}

void ccDecodeRecord(const uint8_t* in, ccHashEntry* e) {
  e->key = get<int32_t>(in, 0);
  e->next = get<int32_t>(in, 4);
  e->prev = get<int32_t>(in, 8);
  e->compression = get<float>(in, 12);
  e->fsID = get<uint32_t>(in, 16);
  e->type = get<uint8_t>(in, 20);
  e->dirty = get<uint32_t>(in, 24);
  e->baseEpoch = get<uint32_t>(in, 28);
  e->baseSize = get<uint64_t>(in, 32);
  e->fileBytes = get<uint64_t>(in, 40);
  e->nameLen = get<uint16_t>(in, 48);
  e->busy = get<uint32_t>(in, 52);
}

// The caller must have put a slot count of at least 2 and the paths in place. The epoch becomes 1,
// the table and stack start empty, and the database file receives a header without records. The
// descriptor stays open in dbHandle, where ccDbSave expects it.
int ccNewCache(dcObject* dc) {
  ccCacheHeader* h = hdr(dc);
  h->epoch = 0;
  dc->ccNewEpoch(dc);
  int rc = dc->ccHashInit(dc, 0);
  if (rc != 0) return rc;
  int fd = open(dc->priv->dbPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kDcFileMode);
  uint8_t bytes[kCcHeaderSize];
  ccEncodeHeader(*h, bytes);
  int writeRc = 0;
  if (fd >= 0 && localdb::dcWriteAll(fd, bytes, kCcHeaderSize, &writeRc) != kCcHeaderSize) {
    close(fd);
    // A file with half a header would be refused by the next ccDbLoad, so it goes at once.
    unlink(dc->priv->dbPath);
    fd = -1;
  }
  if (fd < 0) {
    SUBFILE_TRACE("DcNewCache: could not create db: %s\n", dc->priv->dbPath);
    return kRcDbNotCreated;
  }
  dc->priv->dbHandle = fd;
  return 0;
}

// The last argument 0 leaves the slot null rather than holding a fresh empty entry.
int ccKillEntry(dcObject* dc, int key) {
  uint64_t freed = 0;
  return dc->ccLruDestroyVictim(dc, key, &freed, 0);
}

// A null name gives 0. The suffix alone is enough: ".base" itself, five characters long, gives 1.
int ccIsBaseName(const char* name) {
  size_t n = name != nullptr ? std::strlen(name) : 0;
  return n >= 5 && std::strcmp(name + n - 5, ".base") == 0 ? 1 : 0;
}

// A directory that does not exist has nothing to remove and gives 0. One failed removal does not
// stop the loop; the remaining files are still tried and 4518 is reported at the end.
int ccRemoveCacheFiles(const char* cachePath) {
  DIR* dir = opendir(cachePath);
  if (dir == nullptr) return errno == ENOENT ? 0 : kRcRemoveFailed;
  int rc = 0;
  int dfd = dirfd(dir);
  while (dirent* d = readdir(dir)) {
    if (!isCacheFileName(d->d_name)) continue;
    // Removing relative to the open directory keeps to the directory that was listed, even if its
    // path is renamed meanwhile. A file that vanished in between is no error.
    if (unlinkat(dfd, d->d_name, 0) != 0 && errno != ENOENT) rc = kRcRemoveFailed;
  }
  closedir(dir);
  return rc;
}

// The list needs a first node already allocated; its fsID 0 means it is still unused and is filled
// in place. Further IDs go in behind that node, so fsList itself does not change, and an ID
// already listed is not added twice.
int ccAddFsID(dcObject* dc, uint32_t fsID) {
  dcFsNode* node = dc->priv->fsList;
  if (node == nullptr) return kRcBadArgument;
  if (node->fsID == 0) {
    node->fsID = fsID;
    return 0;
  }
  for (dcFsNode* n = node; n != nullptr; n = n->next)
    if (n->fsID == fsID) return 0;
  auto* added = static_cast<dcFsNode*>(std::calloc(1, sizeof(dcFsNode)));
  if (added == nullptr) return kRcNoMemory;
  added->fsID = fsID;
  added->next = node->next;
  node->next = added;
  return 0;
}

}  // namespace localdb

// ---- Entries and keys ------------------------------------------------------------

int ccHashInit(dcObject* dc, uint8_t mode) {
  // Mode 0 starts with an empty LRU stack. Any other mode leaves lruTop and lruBottom alone, which
  // ccDbLoad needs because it has just read them from the file. A table from before is freed
  // first.
  if (dc == nullptr) return kRcBadArgument;
  ccCacheHeader* h = hdr(dc);
  if (h->slots < 2) return kRcDbCorrupt;
  dc->ccCleanHashTable(dc);
  // calloc leaves each slot null, which ccFindKey reads as free.
  auto** table =
      static_cast<ccHashEntry**>(std::calloc(static_cast<size_t>(h->slots), sizeof(ccHashEntry*)));
  if (table == nullptr) return kRcNoMemory;
  dc->priv->table = table;
  if (mode == 0) dc->ccLruNewStack(dc);
  return 0;
}

// The slot count in the header bounds the loop, so it must still be the one the table was
// allocated with. The LRU ends in the header are not reset here.
void ccCleanHashTable(dcObject* dc) {
  if (dc == nullptr || dc->priv->table == nullptr) return;
  for (int i = 0; i < hdr(dc)->slots; ++i) freeEntry(dc->priv->table[i]);
  std::free(dc->priv->table);
  dc->priv->table = nullptr;
}

int ccAllocateHashEntry(dcObject* dc, int key) {
  if (!inRange(dc, key)) return kRcBadArgument;
  // An entry that already exists is kept as it is, with or without a file, and the call succeeds.
  if (dc->priv->table[key] != nullptr) return 0;
  ccHashEntry* e = newEmptyEntry(key);
  if (e == nullptr) return kRcNoMemory;
  dc->priv->table[key] = e;
  return 0;
}

// Fills an entry that ccAllocateHashEntry has already put in the slot; a null slot is refused just
// like one that holds a file. The new entry goes on top of the LRU stack. bytesUsed is not changed
// here.
int ccNewEntry(dcObject* dc, const char* name, uint64_t size, uint32_t fsID, int key) {
  ccHashEntry* e = entryAt(dc, key);
  if (e == nullptr || holdsFile(e) || name == nullptr || name[0] == '\0') {
    SUBFILE_TRACE("ccNewEntry: entry at key %#8.8x is not empty.\n", key);
    return kRcBadArgument;
  }
  size_t n = std::strlen(name);
  // nameLen has 16 bits in the record, so 65535 characters is the longest name; a longer one would
  // be stored with a wrong length.
  if (n > 0xFFFF) return kRcBadArgument;
  e->name = strdup(name);
  if (e->name == nullptr) return kRcNoMemory;
  e->nameLen = static_cast<uint16_t>(n);
  e->key = key;
  e->baseEpoch = hdr(dc)->epoch;
  e->baseSize = size;
  e->fileBytes = size;
  e->fsID = fsID;
  e->compression = 0;
  e->dirty = 1;
  // Busy keeps ccLruVictim from choosing the entry until ccMarkEntry is called with mark 4.
  e->busy = 1;
  localdb::ccAddFsID(dc, fsID);
  if (dc->ccLruInsert(dc, key) != 0) return kRcLruBroken;
  return 0;
}

// Does not touch the LRU links. An entry on the stack has to go through ccLruRemove first, or its
// neighbours would keep pointing to a key without an entry.
int ccRemoveEntry(dcObject* dc, int key) {
  if (!inRange(dc, key)) return kRcBadArgument;
  freeEntry(dc->priv->table[key]);
  dc->priv->table[key] = nullptr;
  return 0;
}

ccHashEntry* ccGetHashEntry(dcObject* dc, int key) { return entryAt(dc, key); }

// The table takes over the entry and later frees it with its name. The pointer it replaces is not
// freed, so that one remains the caller's to deal with.
int ccSetHashEntry(dcObject* dc, int key, ccHashEntry* entry) {
  if (!inRange(dc, key)) return kRcBadArgument;
  dc->priv->table[key] = entry;
  return 0;
}

// Tells whether an entry pointer obtained earlier still stands for this name. The given pointer is
// only compared, not read, so it may already have been freed.
int ccVerifyHashEntry(dcObject* dc, int key, const char* name, ccHashEntry* entry) {
  ccHashEntry* e = entryAt(dc, key);
  return e != nullptr && e == entry && e->key == key && holdsFile(e) && name != nullptr &&
                 std::strcmp(e->name, name) == 0
             ? 1
             : 0;
}

// A key out of range also gives 1, so the answer alone does not prove that the slot can be used.
int ccIsHashEntryEmpty(dcObject* dc, int key) {
  ccHashEntry* e = entryAt(dc, key);
  return holdsFile(e) ? 0 : 1;
}

// Each name has two possible slots and there is no further probing. The answer is 4540 with the
// slot holding the name, 4541 with a free one, or 4521 when both are taken by others. An allocated
// entry without a name counts as taken here, since a free slot is a null one. Nothing is reserved
// by the call.
int ccFindKey(dcObject* dc, const char* name, int* key) {
  if (dc == nullptr || name == nullptr || key == nullptr || dc->priv->table == nullptr)
    return kRcBadArgument;
  auto slots = static_cast<uint32_t>(hdr(dc)->slots);
  // A loaded header with fewer than two slots would divide by zero.
  if (hdr(dc)->slots < 2) return kRcDbCorrupt;
  uint32_t h = 0;
  for (const char* p = name; *p != '\0'; ++p) {
    // The char is taken as signed on every platform, so bytes above 127 give the same hash
    // everywhere. Keys are saved in the database file, and with a different hash the saved names
    // would no longer be found in their slots.
    h = h * 16 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    uint32_t g = h & 0xF0000000u;
    // Clears the top four bits and folds them into bits 20 to 23, so the value stays below 2^28
    // before the next character.
    if (g != 0) h = h ^ g ^ (g >> 8);
  }
  // With 11 slots, "ac" hashes to 97 * 16 + 99 = 1651, so k1 = 1651 % 10 = 1 and k2 = (1 + 2 * 2)
  // % 11 = 5. The length in k2 separates names of different length that share k1. Both keys may
  // turn out equal.
  uint32_t k1 = h % (slots - 1);
  auto length = static_cast<uint32_t>(std::strlen(name));
  uint32_t k2 = (k1 + (k1 % (slots - 1) + 1) * length) % slots;
  ccHashEntry* e1 = dc->priv->table[k1];
  ccHashEntry* e2 = dc->priv->table[k2];
  auto matches = [name](ccHashEntry* e) { return holdsFile(e) && std::strcmp(e->name, name) == 0; };
  if (e1 == nullptr) {
    // The second slot is checked even though the first is free: the first may have been emptied
    // after this name was stored in the second. Taking the hole straight away would give the file
    // two entries.
    if (e2 != nullptr && matches(e2)) {
      *key = static_cast<int>(k2);
      return kRcKeyFound;
    }
    if (e2 != nullptr) SUBFILE_TRACE("ccFindKey: taking first key (hole) for %s\n", name);
    *key = static_cast<int>(k1);
    return kRcKeyFree;
  }
  if (matches(e1)) {
    *key = static_cast<int>(k1);
    return kRcKeyFound;
  }
  if (e2 == nullptr) {
    SUBFILE_TRACE("ccFindKey: taking second key (collision) for %s\n", name);
    *key = static_cast<int>(k2);
    return kRcKeyFree;
  }
  if (matches(e2)) {
    *key = static_cast<int>(k2);
    return kRcKeyFound;
  }
  SUBFILE_TRACE("ccFindKey: unable to add key for %s\n", name);
  return kRcNoSlot;
}

// Eight upper-case digits and the terminator need 9 bytes; key 31 gives "0000001F".
int ccKey2String(dcObject*, int key, char* text, size_t size) {
  if (text == nullptr || size < 9) return kRcBadArgument;
  std::snprintf(text, size, "%.8X", static_cast<uint32_t>(key));
  return 0;
}

// Kind 1 is the base file and kind 2 the meta file. The path depends on the key and not on the
// file's own name, so it can be built for a slot without an entry too. With cache path "/c", key
// 31 and kind 1 it is "/c/0000001F" followed by baseExt. A path that does not fit gives 109 rather
// than a shortened name.
int ccGetLocalName(dcObject* dc, int key, uint8_t kind, char* name, size_t size) {
  if (dc == nullptr || name == nullptr || (kind != 1 && kind != 2)) return kRcBadArgument;
  char digits[16];
  dc->ccKey2String(dc, key, digits, sizeof digits);
  const char* path = dc->priv->cachePath;
  size_t n = std::strlen(path);
  const char* slash = n > 0 && path[n - 1] == '/' ? "" : "/";
  int put = std::snprintf(name, size, "%s%s%s%s", path, slash, digits,
                          kind == 1 ? dc->priv->baseExt : dc->priv->metaExt);
  return put < 0 || static_cast<size_t>(put) >= size ? kRcBadArgument : 0;
}

// The reverse of ccGetLocalName: "/c/0000001F.base" gives 31. The extension is not checked, and
// neither is whether the slot holds a file.
int ccPathName2Index(dcObject* dc, const char* file, int* key) {
  if (dc == nullptr || file == nullptr || key == nullptr) return kRcBadArgument;
  const char* slash = std::strrchr(file, '/');
  const char* start = slash != nullptr ? slash + 1 : file;
  // Searching after the last slash keeps a dot in a directory name from being taken for the
  // extension.
  const char* dot = std::strrchr(start, '.');
  if (dot == nullptr) return kRcBadArgument;
  char digits[32];
  size_t n = static_cast<size_t>(dot - start);
  if (n == 0 || n >= sizeof digits) return kRcKeyOutOfRange;
  std::memcpy(digits, start, n);
  digits[n] = '\0';
  char* end = nullptr;
  long value = std::strtol(digits, &end, 16);
  // Characters left over after the number are refused. A value too large for long comes back from
  // strtol as the largest long and fails the slot test.
  if (*end != '\0' || value < 0 || value >= hdr(dc)->slots) return kRcKeyOutOfRange;
  *key = static_cast<int>(value);
  return 0;
}

// ---- LRU stack and space ---------------------------------------------------------

int ccLruNewStack(dcObject* dc) {
  if (dc == nullptr) return kRcBadArgument;
  hdr(dc)->lruTop = hdr(dc)->lruBottom = -1;
  return 0;
}

// next leads towards the bottom and prev towards the top. The key must not be on the stack
// already, because its old links are overwritten without closing the gap; ccLruMoveToTop removes
// it first for that reason.
int ccLruInsert(dcObject* dc, int key) {
  ccHashEntry* e = entryAt(dc, key);
  if (e == nullptr) return kRcLruBroken;
  ccCacheHeader* h = hdr(dc);
  e->next = h->lruTop;
  e->prev = -1;
  if (h->lruTop != -1) {
    ccHashEntry* top = entryAt(dc, h->lruTop);
    if (top == nullptr) return kRcLruBroken;
    top->prev = key;
  } else {
    // The first entry on an empty stack is both top and bottom.
    h->lruBottom = key;
  }
  h->lruTop = key;
  return 0;
}

// Joins the two neighbours and moves the ends when needed. With the stack 5, 3, 7 from top to
// bottom, removing 3 links 5 and 7; removing 7 instead makes 3 the bottom with next -1.
int ccLruRemove(dcObject* dc, int key) {
  ccHashEntry* e = entryAt(dc, key);
  if (e == nullptr) return kRcLruBroken;
  ccCacheHeader* h = hdr(dc);
  if (h->lruTop == key && h->lruBottom == key) {
    h->lruTop = h->lruBottom = -1;
  } else if (e->prev == -1 && h->lruTop != key) {
    return 0;  // not on the stack
  } else {
    if (e->next != -1) {
      ccHashEntry* below = entryAt(dc, e->next);
      if (below == nullptr) return kRcLruBroken;
      below->prev = e->prev;
    }
    if (h->lruTop == key) h->lruTop = e->next;
    if (e->prev != -1) {
      ccHashEntry* above = entryAt(dc, e->prev);
      if (above == nullptr) return kRcLruBroken;
      above->next = e->next;
    }
    if (h->lruBottom == key) h->lruBottom = e->prev;
  }
  // Clearing both links is what lets a later call recognise an entry that is off the stack: prev
  // is -1 although the key is not the top.
  e->next = e->prev = -1;
  return 0;
}

int ccLruMoveToTop(dcObject* dc, int key) {
  ccHashEntry* e = entryAt(dc, key);
  if (e == nullptr) return kRcLruBroken;
  if (hdr(dc)->lruTop == key) return 0;
  // Inserting without this test would put an entry on the stack that had never been there or had
  // been taken off.
  if (e->prev == -1) {
    SUBFILE_TRACE("ccLruMoveToTop: Hash entry %d not part of LRU stack.\n", key);
    return kRcLruBroken;
  }
  int rc = dc->ccLruRemove(dc, key);
  return rc != 0 ? rc : dc->ccLruInsert(dc, key);
}

// Gives 1 for a sound stack and 0 otherwise. It follows the next links from the top; every entry
// passed must exist and hold a file, and the bottom must be the end of the chain. An empty stack
// is sound when both ends are -1.
int ccLruStackIsValid(dcObject* dc) {
  if (dc == nullptr || dc->priv->table == nullptr) return 0;
  ccCacheHeader* h = hdr(dc);
  if (h->lruTop == -1 || h->lruBottom == -1) return h->lruTop == h->lruBottom ? 1 : 0;
  // A stack that loops never reaches the bottom: no more steps than slots.
  int key = h->lruTop;
  for (int steps = 0; steps < h->slots; ++steps) {
    ccHashEntry* e = entryAt(dc, key);
    if (e == nullptr || !holdsFile(e)) return 0;
    if (key == h->lruBottom) return e->next == -1 ? 1 : 0;
    key = e->next;
  }
  return 0;
}

// Keeps about one percent of the cache free. With a cacheSize of 1000 and 900 used, a request for
// 200 compares 1100 with the limit of 990 and gives 110, the amount to pass to ccReclaim.
uint64_t ccLruSpaceNeeded(dcObject* dc, uint64_t bytes) {
  ccCacheHeader* h = hdr(dc);
  uint64_t limit = h->cacheSize - h->cacheSize / 100;
  uint64_t want = h->bytesUsed + bytes;
  return want > limit ? want - limit : 0;
}

// Takes the entry off the stack, deletes both files, frees the entry and lowers bytesUsed by the
// sizes of the files really removed. A file that cannot be deleted does not keep the entry alive:
// the slot is cleared all the same and the error returned at the end. The busy mark is not looked
// at; ccLruVictim does that.
int ccLruDestroyVictim(dcObject* dc, int key, uint64_t* freed, int reallocate) {
  ccHashEntry* e = entryAt(dc, key);
  if (e == nullptr) return kRcBadArgument;
  if (freed != nullptr) *freed = 0;
  // This must come before ccRemoveEntry, which frees the links needed to close the gap. An entry
  // without a name was not put on the stack by ccNewEntry.
  int rc = holdsFile(e) ? dc->ccLruRemove(dc, key) : 0;
  if (rc != 0) return rc;
  uint64_t sum = 0;
  uint64_t size = 0;
  int removeRc = removeEntryFile(dc, key, 1, &size);
  sum += size;
  // removeEntryFile sets size to 0 first, so a failure here does not count the base file twice.
  int metaRc = removeEntryFile(dc, key, 0, &size);
  sum += size;
  dc->ccRemoveEntry(dc, key);
  subtractUsed(dc, sum);
  if (freed != nullptr) *freed = sum;
  if (reallocate != 0) {
    int allocRc = dc->ccAllocateHashEntry(dc, key);
    if (allocRc != 0) return allocRc;
  }
  return removeRc != 0 ? removeRc : metaRc;
}

// Evicts from the bottom until enough is freed. For 100 bytes with victims of 60 and 50, 40 remain
// after the first and the second ends the loop. A victim without files frees 0 but still leaves
// the stack, so the loop moves on. On an error the entries evicted so far stay gone.
int ccReclaim(dcObject* dc, uint64_t bytes) {
  if (dc == nullptr) return kRcBadArgument;
  SUBFILE_TRACE("ccRelaim: request to reclaim %d.%d bytes.\n", static_cast<int>(bytes >> 32),
         static_cast<int>(bytes & 0xFFFFFFFFu));
  while (bytes > 0) {
    int victim = -1;
    int rc = ccLruVictim(dc, &victim);
    if (rc != 0) return rc;
    uint64_t freed = 0;
    rc = dc->ccLruDestroyVictim(dc, victim, &freed, 0);
    if (rc != 0) return rc;
    if (freed >= bytes) break;
    bytes -= freed;
  }
  return 0;
}

// Deletes the files but leaves the entry and its place on the stack. The base file is tried even
// when the meta file fails, and the meta error is the one reported.
int ccRemoveFiles(dcObject* dc, int key) {
  if (dc == nullptr) return kRcBadArgument;
  uint64_t size = 0;
  int rc = removeEntryFile(dc, key, 0, &size);
  subtractUsed(dc, size);
  int baseRc = removeEntryFile(dc, key, 1, &size);
  subtractUsed(dc, size);
  return rc != 0 ? rc : baseRc;
}

// ---- Cache fields, counters, names and the mutex -------------------------------------

int ccGetCacheField(dcObject* dc, int field, void* out) {
  if (dc == nullptr || out == nullptr) return kRcBadArgument;
  dcPrivate* p = dc->priv;
  ccCacheHeader* h = p->header;
  switch (field) {
    case kCcFieldDbHandle: *static_cast<int*>(out) = p->dbHandle; return 0;
    case kCcFieldDbPath: *static_cast<const char**>(out) = p->dbPath; return 0;
    case kCcFieldCachePath: *static_cast<const char**>(out) = p->cachePath; return 0;
    case kCcFieldBytesUsed: *static_cast<uint64_t*>(out) = h->bytesUsed; return 0;
    case kCcFieldSlots: *static_cast<int32_t*>(out) = h->slots; return 0;
    case kCcFieldEpoch: *static_cast<uint32_t*>(out) = h->epoch; return 0;
    case kCcFieldRecords: *static_cast<uint32_t*>(out) = h->records; return 0;
    case kCcFieldCacheSize: *static_cast<uint64_t*>(out) = h->cacheSize; return 0;
    case kCcFieldLruBottom: *static_cast<int32_t*>(out) = h->lruBottom; return 0;
    case kCcFieldLruTop: *static_cast<int32_t*>(out) = h->lruTop; return 0;
    case kCcFieldVersion: *static_cast<uint16_t*>(out) = h->version; return 0;
    case kCcFieldHeader: *static_cast<ccCacheHeader**>(out) = h; return 0;
    case kCcFieldHeaderSize: *static_cast<int*>(out) = kCcHeaderSize; return 0;
    case kCcFieldWindow: *static_cast<uint32_t*>(out) = p->window; return 0;
    case kCcFieldTableSize: *static_cast<uint32_t*>(out) = p->tableSize; return 0;
    case kCcFieldTable: *static_cast<ccHashEntry***>(out) = p->table; return 0;
    case kCcFieldFsList: *static_cast<dcFsNode**>(out) = p->fsList; return 0;
    default: return kRcBadArgument;
  }
}

int ccGetCacheUint64(dcObject* dc, int field, uint64_t* out) {
  if (dc == nullptr || out == nullptr) return kRcBadArgument;
  if (field == kCcFieldBytesUsed) *out = hdr(dc)->bytesUsed;
  else if (field == kCcFieldCacheSize) *out = hdr(dc)->cacheSize;
  else return kRcBadArgument;
  return 0;
}

// Takes fewer fields than ccGetCacheField; the slot count, for one, is refused with 109, as it
// must match the table's allocation. Setting the table stores the pointer without freeing the
// former one.
int ccSetCacheField(dcObject* dc, int field, const void* value) {
  if (dc == nullptr || value == nullptr) return kRcBadArgument;
  ccCacheHeader* h = hdr(dc);
  switch (field) {
    case kCcFieldDbHandle: dc->priv->dbHandle = *static_cast<const int*>(value); return 0;
    case kCcFieldBytesUsed: h->bytesUsed = *static_cast<const uint64_t*>(value); return 0;
    case kCcFieldEpoch: h->epoch = *static_cast<const uint32_t*>(value); return 0;
    case kCcFieldRecords: h->records = *static_cast<const uint32_t*>(value); return 0;
    case kCcFieldCacheSize: h->cacheSize = *static_cast<const uint64_t*>(value); return 0;
    case kCcFieldLruBottom: h->lruBottom = *static_cast<const int32_t*>(value); return 0;
    case kCcFieldLruTop: h->lruTop = *static_cast<const int32_t*>(value); return 0;
    case kCcFieldTable:
      dc->priv->table = *static_cast<ccHashEntry** const*>(value);
      return 0;
    default: return kRcBadArgument;
  }
}

// Operation 0 adds and 1 subtracts. The arithmetic is unsigned in the field's own width, so it
// wraps instead of stopping at 0 as subtractUsed does.
int ccIncrCacheField(dcObject* dc, int field, int operation, uint64_t amount) {
  if (dc == nullptr || (operation != 0 && operation != 1)) return kRcBadArgument;
  ccCacheHeader* h = hdr(dc);
  auto apply = [operation, amount](auto& v) {
    using T = std::remove_reference_t<decltype(v)>;
    v = operation == 0 ? static_cast<T>(v + amount) : static_cast<T>(v - amount);
  };
  if (field == kCcFieldBytesUsed) apply(h->bytesUsed);
  else if (field == kCcFieldEpoch) apply(h->epoch);
  else if (field == kCcFieldRecords) apply(h->records);
  else return kRcBadArgument;
  return 0;
}

int ccNewEpoch(dcObject* dc) {
  if (dc == nullptr) return kRcBadArgument;
  ccCacheHeader* h = hdr(dc);
  // The epoch wraps from its largest value to 1, leaving out 0, the value ccNewCache starts from
  // before its first step.
  h->epoch = h->epoch == 0xFFFFFFFFu ? 1 : h->epoch + 1;
  return 0;
}

// Any non-zero lock acquires and 0 releases, so each call with 1 needs a matching call with 0.
int ccMutexLock(dcObject* dc, int lock) {
  if (dc == nullptr || dc->priv->mutex == nullptr) return kRcBadArgument;
  return lock != 0 ? pkAcquireMutex(dc->priv->mutex) : pkReleaseMutex(dc->priv->mutex);
}

namespace {
int drawName(dcObject* dc, const char* prefix, uint32_t* counter, char* name, size_t size) {
  if (dc == nullptr || name == nullptr) return kRcBadArgument;
  dc->ccMutexLock(dc, 1);
  // Reading and raising the counter under the mutex keeps two threads from drawing the same
  // number. The text is built from the local copy after the release. A buffer that is too small
  // gives 109, and the number is used up all the same.
  uint32_t n = (*counter)++;
  dc->ccMutexLock(dc, 0);
  int put = std::snprintf(name, size, "%s%.8x", prefix, n);
  return put < 0 || static_cast<size_t>(put) >= size ? kRcBadArgument : 0;
}
}  // namespace

int ccGetDeltaFileName(dcObject* dc, char* name, size_t size) {
  return drawName(dc, dc != nullptr ? dc->priv->deltaPrefix : "", &dc->priv->deltaCounter, name,
                  size);
}

int ccGetTempEfsFileName(dcObject* dc, char* name, size_t size) {
  return drawName(dc, dc != nullptr ? dc->priv->tempPrefix : "", &dc->priv->tempCounter, name,
                  size);
}

// Dirty and busy are independent of each other. Busy is a flag and not a count: a single mark 4
// ends it however often mark 3 was set.
int ccMarkEntry(dcObject* dc, int key, uint8_t mark) {
  ccHashEntry* e = entryAt(dc, key);
  if (e == nullptr) return kRcBadArgument;
  switch (mark) {
    case 1: e->dirty = 0; return 0;
    case 2: e->dirty = 1; return 0;
    case 3: e->busy = 1; return 0;
    case 4: e->busy = 0; return 0;
    default: return kRcBadArgument;
  }
}

int ccGetFileType(dcObject* dc, int key) {
  ccHashEntry* e = entryAt(dc, key);
  // The type is an unsigned byte, so -1 cannot be mistaken for one.
  return e != nullptr ? e->type : -1;
}

int ccBaseName(dcObject* dc, int key, char* name, size_t size) {
  ccHashEntry* e = entryAt(dc, key);
  if (e == nullptr) return kRcBadArgument;
  // Asking for the base file's name counts as a use and moves the entry away from eviction. The
  // result is ignored, so an entry that is not on the stack still gets its name.
  dc->ccLruMoveToTop(dc, key);
  return dc->ccGetLocalName(dc, key, 1, name, size);
}

// ---- The database file -------------------------------------------------------------

int ccDbLoad(dcObject* dc, ccCacheHeader* header, int headerSize) {
  if (dc == nullptr || header == nullptr || headerSize != kCcHeaderSize) return kRcBadArgument;
  dcPrivate* p = dc->priv;
  int fd = open(p->dbPath, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // errno is saved first because tracing may change it. A missing file gets its own code, 4535,
    // to tell it apart from one that cannot be opened.
    int error = errno;
    SUBFILE_TRACE("ccDbLoad: could not open db: %s\n", p->dbPath);
    p->dbHandle = -1;
    return error == ENOENT ? kRcDbMissing : TransErrno(error, "open");
  }
  uint8_t bytes[kCcHeaderSize];
  int rc = 0;
  // Every failure after the open goes through here, so neither the descriptor nor a half-filled
  // table is left over.
  auto fail = [&](int code) {
    dc->ccCleanHashTable(dc);
    close(fd);
    p->dbHandle = -1;
    return code;
  };
  if (localdb::dcReadAll(fd, bytes, kCcHeaderSize, &rc) != kCcHeaderSize) {
    SUBFILE_TRACE("ccDbLoad: could not open db: %s\n", p->dbPath);
    return fail(kRcDbCorrupt);
  }
  ccCacheHeader loaded{};
  localdb::ccDecodeHeader(bytes, &loaded);
  if (loaded.version != kCcVersion) {
    SUBFILE_TRACE("ccDbLoad: Incompatible db versions: loaded %d, current %d\n", loaded.version,
           kCcVersion);
    return fail(kRcOtherVersion);
  }
  SUBFILE_TRACE("ccDbLoad: loaded db version %#4.4x\n", loaded.version);
  if (loaded.slots < 2) return fail(kRcDbCorrupt);
  *header = loaded;
  // The saved total is dropped and counted anew, starting with the header and adding each record
  // below.
  header->bytesUsed = kCcHeaderSize;
  // Mode 1 keeps the LRU ends that were just read.
  rc = dc->ccHashInit(dc, 1);
  if (rc != 0) return fail(rc == kRcNoMemory ? rc : kRcDbCorrupt);
  auto inSlots = [header](int32_t v) { return v >= 0 && v < header->slots; };
  for (uint32_t i = 0; i < header->records; ++i) {
    uint8_t rec[kCcRecordSize];
    ccHashEntry* e = newEmptyEntry(0);
    if (e == nullptr) return fail(kRcNoMemory);
    bool ok = localdb::dcReadAll(fd, rec, kCcRecordSize, &rc) == kCcRecordSize;
    if (ok) localdb::ccDecodeRecord(rec, e);
    // The key and both links index the table later, so each has to be a slot number, or -1 for a
    // link. The last condition refuses a second record for the same key, which would otherwise
    // overwrite and leak the first.
    ok = ok && inSlots(e->key) && (e->next == -1 || inSlots(e->next)) &&
         (e->prev == -1 || inSlots(e->prev)) && e->nameLen != 0 &&
         p->table[e->key] == nullptr;
    if (ok) {
      e->name = static_cast<char*>(std::malloc(e->nameLen + 1u));
      ok = e->name != nullptr &&
           localdb::dcReadAll(fd, e->name, e->nameLen, &rc) == e->nameLen;
      if (ok) e->name[e->nameLen] = '\0';
      // A zero byte inside the name would make it shorter than nameLen, and the comparisons by
      // strcmp would see only its beginning.
      ok = ok && std::strlen(e->name) == e->nameLen;
    }
    if (!ok) {
      freeEntry(e);
      SUBFILE_TRACE("ccDbLoad: Deallocating hash table on failure.\n");
      return fail(kRcDbCorrupt);
    }
    // No transaction of this process uses the entry yet: a busy mark saved
    // by a run that ended mid-transaction would keep it from eviction forever.
    e->busy = 0;
    p->table[e->key] = e;
    char meta[4200];
    uint64_t metaSize = 0;
    if (dc->ccGetLocalName(dc, e->key, 2, meta, sizeof meta) == 0) metaSize = fileSize(meta);
    // The base size comes from the record, the meta size from the disk, where a missing file
    // counts 0. A base of 1000 bytes with 50 bytes of meta and a 20-character name adds 1070 plus
    // kCcRecordSize.
    header->bytesUsed += e->baseSize + metaSize + kCcRecordSize + e->nameLen;
    localdb::ccAddFsID(dc, e->fsID);
  }
  // This has to wait for the last record, since a link may name a key that is read later.
  if (!dc->ccLruStackIsValid(dc)) {
    SUBFILE_TRACE("ccDbLoad: Error validating LRU stack.\n");
    return fail(kRcLruBroken);
  }
  p->dbHandle = fd;
  return 0;
}

// Rewrites the whole file from the LRU stack, top first; entries that are not on the stack are not
// saved. The descriptor is closed whether or not the writing succeeds, so another save needs a new
// ccDbLoad or ccNewCache.
int ccDbSave(dcObject* dc) {
  if (dc == nullptr) return kRcBadArgument;
  dcPrivate* p = dc->priv;
  if (p->dbHandle < 0) {
    SUBFILE_TRACE("ccDbSave: could not obtain db file handle.\n");
    return kRcDbNotSaved;
  }
  dc->ccNewEpoch(dc);
  if (p->table == nullptr) {
    SUBFILE_TRACE("ccDbSave: no data in hash table.\n");
    return kRcDbNotSaved;
  }
  ccCacheHeader* h = p->header;
  int fd = p->dbHandle;
  int rc = 0;
  uint64_t bytesWritten = 0;
  h->records = 0;
  uint8_t zero[kCcHeaderSize] = {};
  // The zeroed header holds the place until the record count is known. If the run ends before the
  // real one is written, the slot count in the file is 0 and ccDbLoad refuses it.
  bool ok = lseek(fd, 0, SEEK_SET) == 0 && ftruncate(fd, 0) == 0 &&
            localdb::dcWriteAll(fd, zero, kCcHeaderSize, &rc) == kCcHeaderSize;
  bytesWritten += ok ? kCcHeaderSize : 0;
  int key = h->lruTop;
  // The step limit ends the loop if the links form a ring.
  for (int steps = 0; ok && key != -1 && steps < h->slots; ++steps) {
    ccHashEntry* e = entryAt(dc, key);
    if (e == nullptr) break;
    if (holdsFile(e)) {
      uint8_t rec[kCcRecordSize];
      localdb::ccEncodeRecord(*e, rec);
      ok = localdb::dcWriteAll(fd, rec, kCcRecordSize, &rc) == kCcRecordSize &&
           localdb::dcWriteAll(fd, e->name, e->nameLen, &rc) == e->nameLen;
      if (!ok) {
        SUBFILE_TRACE("ccDbSave: error writing hash entry %d\nThe subfile cache DB may be corrupted.\n",
               key);
        break;
      }
      bytesWritten += kCcRecordSize + e->nameLen;
      h->records += 1;
    }
    key = e->next;
  }
  uint8_t bytes[kCcHeaderSize];
  localdb::ccEncodeHeader(*h, bytes);
  // The real header goes in last, over the zeroed one, with the count of the records written.
  ok = ok && lseek(fd, 0, SEEK_SET) == 0 &&
       localdb::dcWriteAll(fd, bytes, kCcHeaderSize, &rc) == kCcHeaderSize;
  close(fd);
  p->dbHandle = -1;
  if (ok) return 0;
  SUBFILE_TRACE(
      "ccDbSave: bytesWritten = %d, encountered error with RC = %d.\nRemove corrupted subfile DB "
      "and cache.\n",
      static_cast<int>(bytesWritten), kRcDbNotSaved);
  // The cache directory may be a directory of the user's: only the cache's
  // own files go.
  if (localdb::ccRemoveCacheFiles(p->cachePath) != 0) {
    SUBFILE_TRACE("ccDbSave: remove corrupted subfile DB encountered Win32 error = %d\n", errno);
    return kRcRemoveFailed;
  }
  return 0;
}

// Only a new size below the bytes in use evicts anything: with 700 used and a new size of 500, 200
// are reclaimed. Otherwise the new limit is just stored. Both sizes must lie within the cache
// limits.
int ccDbChangeSize(dcObject* dc, uint64_t oldSize, uint64_t newSize) {
  if (dc == nullptr) return kRcBadArgument;
  auto valid = [](uint64_t s) { return s >= kCcMinCacheSize && s <= kCcMaxCacheSize; };
  if (!valid(oldSize) || !valid(newSize)) return kRcBadArgument;
  ccCacheHeader* h = hdr(dc);
  if (newSize == oldSize) return 0;
  if (newSize > oldSize || newSize > h->bytesUsed) {
    SUBFILE_TRACE("ccDbChangeSize: new size %d.%d\n", static_cast<int>(newSize >> 32),
           static_cast<int>(newSize & 0xFFFFFFFFu));
    h->cacheSize = newSize;
    return 0;
  }
  uint64_t need = h->bytesUsed - newSize;
  SUBFILE_TRACE("ccDbChangeSize: reclaiming cache space.\n");
  SUBFILE_TRACE("   old cache used: %d.%d\n", static_cast<int>(h->bytesUsed >> 32),
         static_cast<int>(h->bytesUsed & 0xFFFFFFFFu));
  SUBFILE_TRACE("   new cache size: %d.%d\n", static_cast<int>(newSize >> 32),
         static_cast<int>(newSize & 0xFFFFFFFFu));
  SUBFILE_TRACE("   space needed  : %d.%d\n", static_cast<int>(need >> 32),
         static_cast<int>(need & 0xFFFFFFFFu));
  if (dc->ccReclaim(dc, need) != 0) {
    SUBFILE_TRACE("ccDbChangeSize: error reclaiming cache space.\n");
    return kRcSizeChange;
  }
  // Set only after the space has been reclaimed, so a failure keeps the old size, though some
  // entries may be gone by then.
  h->cacheSize = newSize;
  return 0;
}

// Walks the slots and not the stack, so entries off the stack are reached too, and busy ones are
// deleted as well. A failure does not stop the loop; the first error is returned, or 0 when
// nothing matched.
int ccDeleteEntries(dcObject* dc, uint8_t kind, uint32_t value) {
  if (dc == nullptr || dc->priv->table == nullptr) return kRcBadArgument;
  SUBFILE_TRACE("****************************************************\n");
  if (kind == kCcDeleteFsID) SUBFILE_TRACE("* DELETING CACHE ENTRIES FOR FSID %#8.8x      *\n", value);
  else if (kind == kCcDeleteKey) SUBFILE_TRACE("* DELETING CACHE ENTRY %#8.8x                 *\n", value);
  else if (kind == kCcDeleteAll) SUBFILE_TRACE("* DELETING ALL CACHE ENTRIES                      *\n");
  else return kRcBadArgument;
  SUBFILE_TRACE("****************************************************\n");
  int first = 0;
  for (int key = 0; key < hdr(dc)->slots; ++key) {
    ccHashEntry* e = dc->priv->table[key];
    if (e == nullptr) continue;
    // The file system case asks for a name because an allocated entry without a file has fsID 0
    // and would match a value of 0.
    bool match = kind == kCcDeleteAll || (kind == kCcDeleteKey && key == static_cast<int>(value)) ||
                 (kind == kCcDeleteFsID && holdsFile(e) && e->fsID == value);
    if (!match) continue;
    uint64_t freed = 0;
    int rc = dc->ccLruDestroyVictim(dc, key, &freed, 0);
    if (rc != 0 && first == 0) first = rc;
  }
  return first;
}

int ccDbVerify(dcObject*) {
  SUBFILE_TRACE("ccDbVerify: verification file info not initialized.\n");
  return kRcSizeChange;
}
