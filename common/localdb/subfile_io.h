// File helpers shared by the subfile engine: exclusive owner-only creation,
// whole writes and reads, and read-only mappings through the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

// A trace line of the subfile engine (trace class TR_DELTA).
#define SUBFILE_TRACE(...) \
  do { \
    if (TR_DELTA) trPrintf(__FILE__, __LINE__, __VA_ARGS__); \
  } while (0)

namespace localdb {

// Creates path exclusively (O_EXCL|O_NOFOLLOW, mode 0600) for reading and
// writing: the descriptor, or -1 with *rc the translated error (*rc 4504 is
// not used here; callers test errno EEXIST through existed).
int dcCreateExclusive(const char* path, int* rc, bool* existed);
// Opens an existing file read-only without following a link: -1 and *rc.
int dcOpenRead(const char* path, int* rc);
// Writes all of buffer; the bytes written (fewer on a failure, *rc then the
// error: the subfile write-fault seam counts here, failing as a full disk).
size_t dcWriteAll(int fd, const void* buffer, size_t length, int* rc);
// Gathers this thread's writes to fd into large ones (the delta file of a
// differencing: many small instructions) until dcEndGather, which writes
// what is left: 0 or the code of the failed write.
void dcGather(int fd);
int dcEndGather(void);
// Reads up to length bytes, looping on short reads: the bytes read.
size_t dcReadAll(int fd, void* buffer, size_t length, int* rc);
// Size of an open file, or of a named one (0 when missing: *rc 0).
int dcFdSize(int fd, uint64_t* size);

// A read-only mapping of [offset, offset + length) of fd.
struct dcMapping {
  const uint8_t* data = nullptr;  // at offset
  uint64_t length = 0;
  void* mapped = nullptr;  // as the platform gave it
  uint64_t mappedLength = 0;
};
// 0, or 4515 when the range cannot be mapped (a length of 0 maps nothing).
int dcMapRange(int fd, uint64_t offset, uint64_t length, dcMapping* map);
void dcUnmap(dcMapping* map);

}  // namespace localdb
