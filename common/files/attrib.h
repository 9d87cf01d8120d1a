// The client's record of one object's attributes.
// Incomplete: only the object type word and the two times; the sizes, policy
// fields, flags and the platform part (AttribDep) are still missing.
#pragma once

#include <cstdint>

struct Attrib {
  // Object type word. Bits 0-2, the kind: 1 regular file, 2 directory,
  // 4 device or FIFO, 6 any other object (and objects whose status call
  // failed). Bits 3-5, the placement: 1 ordinary, 2 symbolic link, ...
  uint16_t type;
  int32_t mtime;  // modification time, seconds since the epoch
  int32_t atime;  // access time, seconds since the epoch
};
