// Reading /etc/fstab and the mount table: their entries through getmntent,
// device names of the form UUID= and LABEL= resolved through the by-uuid
// and by-label directories, and the look-ups by mount point and by device.
// Names compare after their symbolic links are resolved.
#pragma once

#include <string>
#include <vector>

namespace volume {

struct TableEntry {
  std::string device;      // UUID= and LABEL= resolved to the /dev name
  std::string mountPoint;  // empty for "none" (and a swap entry's)
  std::string type;
  std::string options;
};

inline constexpr int kTableFound = 0;
inline constexpr int kTableMissing = 1;
inline constexpr int kTableUnreadable = -1;

// Every entry of the table: 0, or -1 when it cannot be read.
int readTable(const std::string& path, std::vector<TableEntry>* entries);
// The /dev name of an fstab device field.
std::string resolveDeviceField(const std::string& field);
// The first entry whose mount point is the given one: its device and the
// entry. kTableFound, kTableMissing or kTableUnreadable.
int findByMountPoint(const std::string& path, const char* mountPoint, std::string* device,
                     TableEntry* entry);
// The first entry of the device: its mount point.
int findByDevice(const std::string& path, const char* device, std::string* mountPoint);
bool sameMountPoint(const std::string& a, const std::string& b);
bool sameDevice(const std::string& a, const std::string& b);

}  // namespace volume
