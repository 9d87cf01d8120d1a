// The client cache store of subfile backup: the slot table addressed by a
// hash of the file's name, the LRU stack, the space accounting and the
// database file. All numbers are in the host's native order (little-endian
// here).
//
// ".client_cache_db": the 40-byte header, then one record per non-empty
// entry, in LRU order from the top (most recently used) down.
//   Header: u16 version 0x0372 | 2 pad | u32 records | s32 slots |
//           u64 cache size | u64 bytes used | u32 epoch | s32 LRU top |
//           s32 LRU bottom (-1 when empty)
//   Record (56 bytes, then the name without a terminating zero):
//     0 s32 key | 4 s32 next | 8 s32 prev | 12 f32 compression | 16 u32 fsID |
//     20 u8 type | 3 pad | 24 u32 dirty | 28 u32 base epoch | 32 u64 base
//     size | 40 u64 file bytes | 48 u16 name length | 2 pad | 52 u32 busy
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/localdb/dc_object.h"

inline constexpr uint16_t kCcVersion = 0x0372;
inline constexpr int kCcHeaderSize = 40;
inline constexpr int kCcRecordSize = 56;
inline constexpr uint64_t kCcMinCacheSize = 1048576;     // 1 MiB
inline constexpr uint64_t kCcMaxCacheSize = 1073741824;  // 1 GiB
inline constexpr char kCcDbName[] = ".client_cache_db";

namespace localdb {

void ccEncodeHeader(const ccCacheHeader& header, uint8_t* out);
void ccDecodeHeader(const uint8_t* in, ccCacheHeader* header);
// 56 bytes; the name follows separately.
void ccEncodeRecord(const ccHashEntry& entry, uint8_t* out);
void ccDecodeRecord(const uint8_t* in, ccHashEntry* entry);

// Creates a new cache: epoch 1, an empty table and stack, the database file
// made with the header (kept open): 0 or 4510.
int ccNewCache(dcObject* dc);
// Takes the entry off the stack, removes its files and frees it (ccKillEntry).
int ccKillEntry(dcObject* dc, int key);
// 1 when name ends in ".base".
int ccIsBaseName(const char* name);
// Removes the cache's own files from its directory, nothing else: the
// database, the entries' ".base" and ".meta" files, ".d" delta files and
// "tempefs." files. 0, or 4518 when one cannot be removed.
int ccRemoveCacheFiles(const char* cachePath);
// Adds an fsID to the file-space list (once).
int ccAddFsID(dcObject* dc, uint32_t fsID);

}  // namespace localdb
