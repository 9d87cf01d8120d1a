#include "common/platform/block_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/platform/nfs_safe_stat.h"

namespace platform {

namespace {

std::mutex fakeLock;
std::string fakeDir;  // under fakeLock; empty: real devices

constexpr char kDevPrefix[] = "/dev/";

bool faked(std::string* dir) {
  std::lock_guard<std::mutex> hold(fakeLock);
  *dir = fakeDir;
  return !fakeDir.empty();
}

}  // namespace

void setFakeBlockDeviceDir(const char* directory) {
  std::lock_guard<std::mutex> hold(fakeLock);
  fakeDir = directory != nullptr ? directory : "";
}

std::string blockDeviceFile(const char* devicePath) {
  std::string dir;
  if (!faked(&dir) || strncmp(devicePath, kDevPrefix, sizeof kDevPrefix - 1) != 0)
    return devicePath;
  return dir + "/" + (devicePath + sizeof kDevPrefix - 1);
}

int blockDeviceStat(const char* devicePath, struct stat* st, int& error) {
  std::string file = blockDeviceFile(devicePath);
  return vltNFSsyscalls(file.c_str(), 0, st, kNfsOpStat, error);
}

bool isBlockDevice(const struct stat& st) {
  std::string dir;
  return S_ISBLK(st.st_mode) || (faked(&dir) && S_ISREG(st.st_mode));
}

int blockDeviceOpen(const char* devicePath) {
  std::string file = blockDeviceFile(devicePath);
  return open(file.c_str(), O_RDONLY | O_CLOEXEC);
}

int blockDeviceGeometry(int fd, uint64_t* bytes, uint32_t* sectorSize) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return -1;
  std::string dir;
  if (S_ISREG(st.st_mode) && faked(&dir)) {
    *bytes = static_cast<uint64_t>(st.st_size);
    *sectorSize = kFakeSectorSize;
    return 0;
  }
  if (!S_ISBLK(st.st_mode)) {
    errno = ENOTBLK;
    return -1;
  }
  uint64_t size = 0;
  int sector = 0;
  if (ioctl(fd, BLKGETSIZE64, &size) != 0 || ioctl(fd, BLKSSZGET, &sector) != 0) return -1;
  if (sector <= 0) {
    errno = EINVAL;
    return -1;
  }
  *bytes = size;
  *sectorSize = static_cast<uint32_t>(sector);
  return 0;
}

}  // namespace platform
