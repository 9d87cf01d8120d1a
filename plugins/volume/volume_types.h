// Small types the image plug-in's records share: the boolean word, the
// plug-in version, and the volume layer's open handle and attributes, which
// the control object carries.
#pragma once

#include <cstdint>

#include "libraries/api/vltapi.h"

typedef uint32_t vltBool_t;

struct piVersion_t {
  uint16_t version;
  uint16_t release;
  uint16_t level;
};

// version x 100 + release x 10 + level, the form versions are compared in.
inline uint32_t piVersionNumber(uint16_t version, uint16_t release, uint16_t level) {
  return version * 100u + release * 10u + level;
}

struct DmUsedBlkList;
class fsDevObj;

// An open device or file of the volume layer.
struct ImgFileHandle {
  uint32_t openFlags;  // 0 read-only, 2 read-write, 0x102 read-write and create
  int32_t fd;          // 0 after a failed open
  uint32_t words[3];
};

// The attributes of one volume, or of one restore destination file.
struct lvAttrib {
  char devName[1025];
  char fsName[1025];
  uint32_t toFile;
  dsStruct64_t volSize;  // all bits set when it could not be read
  uint32_t readOnly;
  uint32_t fsType;
  uint32_t volInfo[4];
  uint32_t rawDevice;
  DmUsedBlkList* usedBlocks;
  uint32_t onSnapshotDevice;
};
