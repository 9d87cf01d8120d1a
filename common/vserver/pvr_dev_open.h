// The open request of a backup-set volume device, filled by the volume reader
// and completed by the platform device with its defaults.
#pragma once

#include <cstdint>

// Device classes of a backup-set volume.
enum pvrDeviceClass_t { pvrDevNone = 0, pvrDevFile = 1, pvrDevTape = 2 };

struct pvrDevOpen_t {
  char volName[1280];      // file or device path
  int devClass;            // pvrDeviceClass_t
  int openFlag;            // 0 read, 1 write
  uint8_t volSeqNum;
  // The reader takes the second of each pair when it is not 0, else the first.
  int32_t defBlockSize;
  int32_t blockSize;
  int32_t defNumBuffers;
  int32_t numBuffers;
};
