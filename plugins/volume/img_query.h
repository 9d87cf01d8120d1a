// The image queries: the images the server holds for a volume, the volumes
// of this host (query type 4), and the disks of a volume through the disk
// mapper. The entry points are in img_frame.h.
#pragma once

#include <cstdint>

#include "common/sources/image_records.h"

// One disk of a disk query's list, allocated with malloc; the front end
// sees its record, the first member.
struct piImgDiskEntry {
  piImgDiskRecord record;
  piImgDiskEntry* next;
};

// The name of a file-system type word ("UNKNOWN" for one not in the table).
const char* imgFsTypeToString(uint32_t fsType);
