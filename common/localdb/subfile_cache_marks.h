// The marks the transaction consumer sets on an entry of the subfile cache
// once the server has taken or refused a delta, and the compression it
// records for the entry.
// Incomplete: the subfile cache itself is still missing; both calls refuse
// with kSubfileCacheMissing. The consumer reaches them only for an object
// that took part in subfile backup, which nothing sends yet.
#pragma once

#include <cstdint>

class dcObject;

inline constexpr uint8_t kCacheMarkClean = 1;
inline constexpr uint8_t kCacheMarkDirty = 2;
inline constexpr uint8_t kCacheMarkBusy = 3;
inline constexpr uint8_t kCacheMarkNotBusy = 4;

// The code of both calls while the cache is missing.
inline constexpr int kSubfileCacheMissing = 922;

// 0, 109 for a mark other than 1 to 4.
int ccMarkEntry(dcObject* cache, int key, uint8_t mark);
// Records the delta's size as a fraction of the file's size under the key.
int ccUpdateCompression(dcObject* cache, uint64_t deltaSize, uint64_t fileSize, int key);
