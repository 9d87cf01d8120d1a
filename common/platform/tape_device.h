// The small tape device layer under the backup-set tape device: open, read,
// a magnetic-tape operation (Linux st's MTIOCTOP) and close. Tests switch it
// to a file-backed fake, since no drive exists where they run.
//
// Fake tape file: a sequence of records, each starting with a 32-bit
// big-endian word:
//   0x00000000-0xFFFFFFFD  a data block of that many bytes, which follow
//   0xFFFFFFFE             a damaged spot: a read there fails with EIO
//   0xFFFFFFFF             a file mark: a read there returns 0
// The end of the file is the end of the recorded data (a read returns 0). As
// on Linux st in variable-block mode, a block longer than the read count fails
// with ENOMEM, and either failure leaves the tape after the record.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

inline constexpr uint32_t kFakeTapeDamaged = 0xFFFFFFFEu;
inline constexpr uint32_t kFakeTapeFileMark = 0xFFFFFFFFu;

// The device opened read-only: a descriptor, or -1 with errno set.
int tapeDeviceOpen(const char* devicePath);
// Bytes read (0 at a file mark or the end of data), or -1 with errno set.
ssize_t tapeDeviceRead(int fd, void* buffer, size_t length);
// One MTIOCTOP request (mt_op, mt_count): 0, or -1 with errno set.
int tapeDeviceOperation(int fd, short operation, int count);
int tapeDeviceClose(int fd);

// A request that reached the fake.
struct FakeTapeRequest {
  short operation;
  int count;
  bool operator==(const FakeTapeRequest&) const = default;
};

// On: every call above works on fake tape files (the device path is the
// file); off: the real devices. Switching clears the fake's request list.
void setFakeTape(bool on);
// The requests sent to the fake since it was switched on, in order.
std::vector<FakeTapeRequest> fakeTapeRequests();
// Descriptors of the fake that are open now.
int fakeTapeOpenCount();

}  // namespace platform
