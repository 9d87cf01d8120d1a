// The backup-object database of the snapshot repository: one keyed record
// store file per node, beside the database directory (its name joins the
// directory and "KvdFm__<node>_<nnnn>[<agent>].ObjectsDB.KvdFmDb" with a
// backslash), in the frame of fm_db_frame.h (store id 19, byte 36 = 51,
// control-record type 3, counters at 52: u64 last used object id, u64
// number of objects; names at 74: target node, at 138: agent node).
// Incomplete: the records and keys are here; the database object with its
// open and close, the operations and the queries come next.
//
// Entries (1768 bytes, the frame's header first):
//   "::0::GLOBALINFO"                        0   40 u64 last used id, 48 u64 objects
//   "::OBJECT::"+fs+"::0::0::0"              11  file-space start: 40 fsDbInfo (612)
//   "::OBJECT::"+fs+"::"+hl+"::"+ll+"::0"    12  versions: objectVersionsDbInfo
//   "::OBJECT::"+fs+"::"+hl+"::"+ll+"::"+id  13  object: objectDbInfo
//   "::OBJID::"+id                           14  object id: objectIdDbInfo
// Object keys (11 to 13) carry the component table (L(fs),10) (L(hl),L(fs)+12)
// (L(ll),L(fs)+L(hl)+14) (L(id),ll offset+L(ll)+2); the others a zero one.
// The id text is the high 32 bits in decimal and the low 32 bits in decimal
// with at least eight digits ("0" for id 0): ids below 2^32 sort and read
// back as numbers, which is why no id past 2^32 - 1 is handed out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/core/dates.h"
#include "common/repository/fm_db_frame.h"

#pragma pack(push, 1)
// 60 bytes at entry offset 40.
struct objectVersionsDbInfo {
  uint16_t numVersions;     // 40
  uint16_t reserved1;       // 42
  uint64_t activeObjId;     // 44 0 when no version is active
  uint64_t oldestObjId;     // 52
  nfDate oldestInsertDate;  // 60
  char activeMgmtClass[33]; // 67
};

// 1728 bytes at entry offset 40.
struct objectDbInfo {
  uint8_t objState;      // 40 1 active, 2 inactive
  nfDate insertDate;     // 41
  nfDate expiryDate;     // 48 zero while active
  uint8_t reserved1;     // 55
  uint16_t objInfoLen;   // 56
  uint8_t objType;       // 58
  uint8_t reserved2;     // 59
  uint64_t objId;        // 60
  uint64_t groupId;      // 68 the group leader's id; 0 when none
  uint8_t groupType;     // 76 2 whenever the group id is not 0
  uint8_t groupLeader;   // 77 not 0 when this version leads a group
  char owner[64];        // 78
  char domain[30];       // 142
  char mgmtClass[30];    // 172
  char copyGroup[30];    // 202
  uint8_t objInfo[1536]; // 232 the client's bytes, objInfoLen of them
};

// 1728 bytes at entry offset 40.
struct objectIdDbInfo {
  uint32_t fsId;    // 40
  char hl[1024];    // 44
  char ll[700];     // 1068
};
#pragma pack(pop)
static_assert(sizeof(objectVersionsDbInfo) == 60, "objectVersionsDbInfo is the 60 bytes at 40");
static_assert(offsetof(objectVersionsDbInfo, oldestInsertDate) == 60 - 40 &&
                  offsetof(objectVersionsDbInfo, activeMgmtClass) == 67 - 40,
              "objectVersionsDbInfo offsets");
static_assert(sizeof(objectDbInfo) == 1728, "objectDbInfo is the 1728 bytes at 40");
static_assert(offsetof(objectDbInfo, objInfoLen) == 56 - 40 && offsetof(objectDbInfo, objId) == 60 - 40 &&
                  offsetof(objectDbInfo, groupId) == 68 - 40 && offsetof(objectDbInfo, owner) == 78 - 40 &&
                  offsetof(objectDbInfo, mgmtClass) == 172 - 40 && offsetof(objectDbInfo, objInfo) == 232 - 40,
              "objectDbInfo offsets");
static_assert(sizeof(objectIdDbInfo) == 1728 && offsetof(objectIdDbInfo, ll) == 1068 - 40,
              "objectIdDbInfo offsets");

namespace repository {

// The largest object id whose text reads back as the id.
constexpr uint64_t kFmDbMaxObjId = UINT32_MAX;
// Room for an id text: ten digits of each half.
constexpr size_t kFmDbObjIdTextSize = 24;

// The id text of an object key into text (kFmDbObjIdTextSize bytes).
char* fmDbObjIdText(uint64_t objId, char* text);

}  // namespace repository

// The object key of a version (id 0: the name's versions entry) into key
// (kFmDbKeySize bytes), with its component table when given one; null for
// a missing or empty name or output, or a key the store cannot hold (its
// callers answer 119: such a key is never stored or found).
char* buildObjectKey(const char* fs, const char* hl, const char* ll, uint64_t objId, char* key, keyCompInfo* table);
// The three names (kFmDbKeySize bytes each) and the id of an object key: by
// the table when given, else split at the first three "::" after the
// prefix. 0, or -1 for an empty or missing argument, another kind of key, a
// table that does not fit it, or an id text that is not a number.
int parseObjectKey(const char* key, char* fs, char* hl, char* ll, uint64_t* objId, const keyCompInfo* table);
// "::OBJID::" and the id text into key; null for id 0 or no buffer.
char* buildOBJIDKey(uint64_t objId, char* key);
// 0 with the id, or -1 as parseObjectKey.
int parseOBJIDKey(const char* key, uint64_t* objId);
