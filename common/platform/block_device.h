// The small block-device layer of logical-volume checks and image sizes:
// device paths are "/dev/..." names; sizes come from the BLKGETSIZE64 and
// BLKSSZGET requests. A file-backed fake stands in for devices in tests:
// with a fake directory set, "/dev/<name>" is the regular file
// <directory>/<name>, whose size is the device size and whose sectors are
// 512 bytes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace platform {

inline constexpr uint32_t kFakeSectorSize = 512;

// Null or "" goes back to the real devices.
void setFakeBlockDeviceDir(const char* directory);

// The file that stands for the device path (the path itself without the fake).
std::string blockDeviceFile(const char* devicePath);
// stat of the device through the NFS-safe status call: 0, or -1 with error.
int blockDeviceStat(const char* devicePath, struct stat* st, int& error);
// Whether the status is that of a block device (a regular file under the fake).
bool isBlockDevice(const struct stat& st);
// The device opened read-only: a descriptor, or -1 with errno set.
int blockDeviceOpen(const char* devicePath);
// Size in bytes and sector size of the open device: 0, or -1 with errno set.
int blockDeviceGeometry(int fd, uint64_t* bytes, uint32_t* sectorSize);

}  // namespace platform
