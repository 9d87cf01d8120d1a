// The marks the transaction consumer sets on an entry of the subfile cache
// once the server has taken or refused a delta (ccMarkEntry), and the
// compression it records for the entry (ccUpdateCompression); both are
// slots of the subfile object (dc_object.h). A null object answers 109.
#pragma once

#include <cstdint>

#include "common/localdb/dc_object.h"

inline constexpr uint8_t kCacheMarkClean = 1;
inline constexpr uint8_t kCacheMarkDirty = 2;
inline constexpr uint8_t kCacheMarkBusy = 3;
inline constexpr uint8_t kCacheMarkNotBusy = 4;
