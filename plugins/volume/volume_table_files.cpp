#include "plugins/volume/volume_table_files.h"

#include <mntent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "plugins/volume/volume_constants.h"
#include "plugins/volume/volume_seams.h"

namespace volume {

namespace {

// Joins a link's target to its directory and drops "." and "..", without
// looking at the files (a by-uuid link is relative to /dev/disk/by-uuid).
std::string joinLexically(const std::string& dir, const std::string& target) {
  std::string whole = target.rfind('/', 0) == 0 ? target : dir + "/" + target;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= whole.size()) {
    size_t slash = whole.find('/', start);
    if (slash == std::string::npos) slash = whole.size();
    std::string part = whole.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

std::string resolveLink(const std::string& dir, const std::string& machineDir,
                        const std::string& name) {
  char target[PATH_MAX];
  ssize_t length = readlink((dir + "/" + name).c_str(), target, sizeof target - 1);
  if (length <= 0) return "";
  target[length] = '\0';
  return joinLexically(machineDir, target);
}

}  // namespace

std::string resolveDeviceField(const std::string& field) {
  if (field.rfind("UUID=", 0) == 0) {
    std::string device = resolveLink(seams().byUuidDir, kByUuidDir, field.substr(5));
    return device.empty() ? field : device;
  }
  if (field.rfind("LABEL=", 0) == 0) {
    std::string device = resolveLink(seams().byLabelDir, kByLabelDir, field.substr(6));
    return device.empty() ? field : device;
  }
  return field;
}

int readTable(const std::string& path, std::vector<TableEntry>* entries) {
  FILE* table = setmntent(path.c_str(), "re");
  if (table == nullptr) return kTableUnreadable;
  mntent entry{};
  char buffer[4 * PATH_MAX];
  while (getmntent_r(table, &entry, buffer, sizeof buffer) != nullptr) {
    TableEntry row;
    row.device = resolveDeviceField(entry.mnt_fsname != nullptr ? entry.mnt_fsname : "");
    row.mountPoint = entry.mnt_dir != nullptr ? entry.mnt_dir : "";
    if (row.mountPoint == kNoMountPoint) row.mountPoint.clear();
    row.type = entry.mnt_type != nullptr ? entry.mnt_type : "";
    row.options = entry.mnt_opts != nullptr ? entry.mnt_opts : "";
    entries->push_back(row);
  }
  endmntent(table);
  return 0;
}

bool sameMountPoint(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  return a == b || canonicalName(a) == canonicalName(b);
}

bool sameDevice(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  return a == b || canonicalName(a) == canonicalName(b);
}

int findByMountPoint(const std::string& path, const char* mountPoint, std::string* device,
                     TableEntry* entry) {
  std::vector<TableEntry> rows;
  if (readTable(path, &rows) != 0) return kTableUnreadable;
  for (const TableEntry& row : rows) {
    if (!sameMountPoint(row.mountPoint, mountPoint)) continue;
    if (device != nullptr) *device = row.device;
    if (entry != nullptr) *entry = row;
    return kTableFound;
  }
  return kTableMissing;
}

int findByDevice(const std::string& path, const char* device, std::string* mountPoint) {
  std::vector<TableEntry> rows;
  if (readTable(path, &rows) != 0) return kTableUnreadable;
  std::string wanted = resolveDeviceField(device);
  for (const TableEntry& row : rows) {
    if (!sameDevice(row.device, wanted)) continue;
    if (mountPoint != nullptr) *mountPoint = row.mountPoint;
    return kTableFound;
  }
  return kTableMissing;
}

}  // namespace volume
