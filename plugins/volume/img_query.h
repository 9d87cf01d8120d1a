// The image queries: the images the server holds for a volume, the volumes
// of this host (query type 4), and the disks of a volume through the disk
// mapper. The entry points are in img_frame.h.
#pragma once

#include <cstdint>

#include "common/sources/image_records.h"
#include "plugins/volume/img_utilities.h"

// One disk of a disk query's list, allocated with malloc; the front end
// sees its record, the first member.
struct piImgDiskEntry {
  piImgDiskRecord record;
  piImgDiskEntry* next;
};

// The name of a file-system type word ("UNKNOWN" for one not in the table).
const char* imgFsTypeToString(uint32_t fsType);

namespace volume {
// The image information as stored: a version of 3 and above is the server
// form, 1 and 2 the memory form byte for byte.
ImgObjInfo decodeImgObjInfo(const char* info, uint16_t length);
}  // namespace volume
