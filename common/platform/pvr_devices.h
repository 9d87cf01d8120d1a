// The platform devices of backup-set volumes: DccPsPvrFile reads a volume that
// the server wrote to a file, DccPsPvrTape one on a tape drive (through the
// tape device layer, tape_device.h). Both are read-only here: a file opened
// for writing succeeds without effect, a tape is refused, and the write
// operations transfer nothing.
//
// Return codes: 0; 109 a bad open flag, move flag or seek offset; 110 a
// failed seek or no open volume; 112 no such regular file, or it cannot be
// opened; 121 end of the volume; 152 a file read error; 906 a tape opened for
// writing; 4203 the tape cannot be opened; 4204 setting its mode or rewinding
// failed; 4205 a tape read error (no bytes are passed on).
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/vserver/pvr_dev_open.h"

inline constexpr int kPvrTapeDefaultBlockSize = 262144;
inline constexpr int kPvrFileDefaultBlockSize = 32768;
inline constexpr int kPvrDefaultBuffers = 3;

// Tape commands of ps_ioctl.
enum tapeCmd { tapeSetMode = 0, tapeRewind = 1, tapeFwdRecord = 2, tapeFwdFileMarks = 3, tapeSetRecSize = 4 };

// Where a file seek counts from.
enum pvrMoveFlag { pvrMoveFromStart = 0, pvrMoveFromCurrent = 1, pvrMoveFromEnd = 2 };

class DccPsPvrFile {
 public:
  DccPsPvrFile() = default;
  ~DccPsPvrFile();
  DccPsPvrFile(const DccPsPvrFile&) = delete;
  DccPsPvrFile& operator=(const DccPsPvrFile&) = delete;

  int psPvrFileInit() { return 0; }
  int psPvrFileTerm() { return 0; }
  // Opens the file named in the request for reading and fills its defaults
  // (block size 32768, 3 buffers, in the second field of each pair). Open
  // flag 1 returns 0 and opens nothing.
  int psPvrFileOpen(pvrDevOpen_t* request);
  // Up to length bytes; *count is what was read (0 with 121 at the end).
  int psPvrFileRead(void* buffer, uint32_t length, uint32_t* count);
  // Not built yet: transfers nothing, *count 0, and answers 906.
  int psPvrFileWrite(const void* buffer, uint32_t length, uint32_t* count);
  // A 64-bit position; the integer is not used.
  int psPvrFileSeek(int64_t offset, int unused, int moveFlag);
  int psPvrGoToHomePosition();
  int psPvrFileClose();

 private:
  FILE* stream_ = nullptr;
};

class DccPsPvrTape {
 public:
  DccPsPvrTape() = default;
  ~DccPsPvrTape();
  DccPsPvrTape(const DccPsPvrTape&) = delete;
  DccPsPvrTape& operator=(const DccPsPvrTape&) = delete;

  int psPvrTapeInit() { return 0; }
  int psPvrTapeTerm() { return 0; }
  // Opens the device read-only, fills the defaults (block size 262144, 3
  // buffers, in the first field of each pair) and rewinds. Writing gives 906
  // and leaves the device closed.
  int psPvrTapeOpen(pvrDevOpen_t* request);
  // One block of at most length bytes. An I/O error skips to the next file
  // mark (with an error-log line naming the device) and reads once more. A
  // failed read passes on no bytes: *count is 0 with 4205.
  int psPvrTapeRead(void* buffer, uint32_t length, uint32_t* count);
  // Not built yet: transfers nothing, *count 0, and answers 906.
  int psPvrTapeWrite(const void* buffer, uint32_t length, uint32_t* count);
  // Rewinds: 0 or 4204.
  int psPvrGoToHomePosition();
  int psPvrTapeIOCTL(int command, int count);
  // Always selects variable-length records; a size below 1 is the default.
  int psPvrTapeSetBlocksize(int size);
  int psPvrTapeClose();

 private:
  int fd_ = -1;
  int defaultBlockSize_ = kPvrTapeDefaultBlockSize;
  char device_[sizeof(pvrDevOpen_t::volName)] = "";
};

// Sends the request of a tape command: 0, or -1 when the device refuses it.
int ps_ioctl(int fd, int command, int count);
