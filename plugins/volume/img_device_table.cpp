#include "plugins/volume/img_device_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/volume/img_control.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_return_codes.h"
#include "plugins/volume/img_utilities.h"
#include "plugins/volume/img_volume.h"
#include "plugins/volume/volume_constants.h"
#include "plugins/volume/volume_seams.h"
#include "plugins/volume/volume_table_files.h"

using volume::putText;
using volume::traceApi;

namespace {

constexpr int kRcArrayMemory = 4102;
constexpr int kRcNotFound = 4158;
constexpr int kRcMoreData = 4123;
constexpr int kRcFinished = 4122;
constexpr int kRcEnd = 4129;

bool isDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

// A whole disk with partitions is listed through them.
bool hasPartitions(const std::string& block, const std::string& name) {
  DIR* dir = opendir(block.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    std::string child = entry->d_name;
    if (child.rfind(name, 0) == 0 && child != name && exists(block + "/" + child + "/partition")) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

// The /dev name of a /proc/partitions entry, or empty when it is skipped.
std::string deviceOf(const std::string& sys, const std::string& name) {
  std::string block = sys + "/sys/block/" + name;
  if (!isDirectory(block)) return "/dev/" + name;  // a partition
  if (name.rfind("loop", 0) == 0) {
    if (!exists(block + "/loop/backing_file")) return "";
    return "/dev/" + name;
  }
  if (name.rfind("dm-", 0) == 0) {
    std::string mapped = firstLine(block + "/dm/name");
    return mapped.empty() ? "" : "/dev/mapper/" + mapped;
  }
  if (hasPartitions(block, name)) return "";
  return "/dev/" + name;
}

fsDevEntry newEntry(const std::string& device) {
  fsDevEntry entry{};
  putText(entry.fsName, device.c_str());
  putText(entry.devName, device.c_str());
  entry.fsType = 0;
  entry.rawOnly = 1;
  return entry;
}

}  // namespace

// ---- The array callbacks ------------------------------------------------------

void AddfsDevTab(void* item, const void* data, int16_t) {
  auto* to = static_cast<fsDevEntry*>(item);
  const auto* from = static_cast<const fsDevEntry*>(data);
  memcpy(to->fsName, from->devName, sizeof to->fsName);
  memcpy(to->devName, from->devName, sizeof to->devName);
  to->fsType = from->fsType;
  to->rawOnly = from->rawOnly;
  to->readOnly = from->readOnly;
  to->status = 0;
}

void UpdFsNameNType(void* item, const void* data, int16_t) {
  auto* to = static_cast<fsDevEntry*>(item);
  const auto* from = static_cast<const fsDevEntry*>(data);
  memcpy(to->fsName, from->fsName, sizeof to->fsName);
  to->fsType = from->fsType;
  to->rawOnly = from->rawOnly;
  to->readOnly = from->readOnly;
}

void UpdFsStatus(void* item, const void* data, int16_t) {
  static_cast<fsDevEntry*>(item)->status = static_cast<const fsDevEntry*>(data)->status;
}

static dsCompare_t compareText(const char* have, const void* key) {
  int rc = strcmp(have, static_cast<const char*>(key));
  if (rc == 0) return dsEqual;
  return rc > 0 ? dsGreater : dsSmaller;
}

dsCompare_t SearchOnDevName(const void* item, const void* key) {
  return compareText(static_cast<const fsDevEntry*>(item)->devName, key);
}

dsCompare_t SearchOnFsName(const void* item, const void* key) {
  return compareText(static_cast<const fsDevEntry*>(item)->fsName, key);
}

void AddLvOnlyTab(void* item, const void* data, int16_t) {
  memcpy(static_cast<lvOnlyEntry*>(item)->devName, static_cast<const lvOnlyEntry*>(data)->devName,
         sizeof(lvOnlyEntry::devName));
}

// ---- fsDevObj -------------------------------------------------------------------

fsDevObj::~fsDevObj() {
  delete fsDevTab;
  delete lvOnlyTab;
}

int fsDevObj::InsertDevInfo() {
  traceApi("InsertDevInfo():  Enter");
  const std::string sys = volume::seams().sysRoot;
  std::ifstream partitions(sys + "/proc/partitions");
  if (!partitions) {
    traceApi("InsertDevInfo(): cannot read %s/proc/partitions", sys.c_str());
    return kImgRcSystemCall;
  }
  std::string line;
  while (std::getline(partitions, line)) {
    std::istringstream fields(line);
    unsigned long long major = 0, minor = 0, blocks = 0;
    std::string name;
    if (!(fields >> major >> minor >> blocks >> name)) continue;  // the heading
    std::string device = deviceOf(sys, name);
    if (device.empty()) continue;
    // A name cut to fit the table would name another device.
    if (device.size() >= sizeof(fsDevEntry::devName)) {
      traceApi("InsertDevInfo(): the name of %.64s... is too long -> Device skipped!", device.c_str());
      continue;
    }
    int64_t size = -1;
    if (psDeviceSize(device.c_str(), 1, &size) != 0) {
      traceApi("InsertDevInfo(): cannot size %s -> Device skipped!", device.c_str());
      continue;
    }
    fsDevEntry entry = newEntry(device);
    if (fsDevTab->InsertItem(&entry, sizeof entry, AddfsDevTab) < 0) {
      traceApi("InsertDevInfo(): no room for %s", device.c_str());
      continue;
    }
    traceApi("%s(%d): Adding %s into fsDevTable.", __FILE__, __LINE__, device.c_str());
  }
  return 0;
}

int fsDevObj::mergeTable(const char* path, bool isMountTable) {
  std::vector<volume::TableEntry> rows;
  if (volume::readTable(path, &rows) != 0) {
    traceApi("BuildfsDevTab(): cannot read %s", path);
    return kImgRcSystemCall;
  }
  for (const volume::TableEntry& row : rows) {
    fsDevEntry update{};
    const char* name = !row.mountPoint.empty() ? row.mountPoint.c_str()
                       : !row.type.empty()     ? row.type.c_str()
                                               : volume::kSpecialDevice;
    if (isMountTable && row.mountPoint.empty()) continue;
    putText(update.fsName, name);
    update.fsType = fsTypeWord(row.type.c_str());
    for (uint32_t i = 0; i < fsDevTab->Count(); ++i) {
      auto* item = static_cast<fsDevEntry*>(fsDevTab->GetItem(static_cast<int16_t>(i)));
      if (item == nullptr || !volume::sameDevice(item->devName, row.device)) continue;
      fsDevTab->UpdateItem(&update, static_cast<int16_t>(i), UpdFsNameNType);
      break;
    }
  }
  return 0;
}

int fsDevObj::BuildfsDevTab() {
  if (fsDevTab == nullptr) {
    fsDevTab = new (std::nothrow) DFcgArray;
    if (fsDevTab == nullptr) return kRcArrayMemory;
  }
  int rc = InsertDevInfo();
  if (rc != 0) return rc;
  rc = mergeTable(volume::seams().fstabPath.c_str(), false);
  if (rc != 0) return rc;
  return mergeTable(volume::seams().mountTablePath.c_str(), true);
}

int fsDevObj::BuildlvOnlyTab() {
  if (fsDevTab == nullptr) {
    int rc = BuildfsDevTab();
    if (rc != 0) return rc;
  }
  if (lvOnlyTab == nullptr) {
    lvOnlyTab = new (std::nothrow) DFcgArray;
    if (lvOnlyTab == nullptr) return kRcArrayMemory;
  }
  for (uint32_t i = 0; i < fsDevTab->Count(); ++i) {
    auto* item = static_cast<fsDevEntry*>(fsDevTab->GetItem(static_cast<int16_t>(i)));
    if (item == nullptr || item->rawOnly != 1) continue;
    lvOnlyEntry entry{};
    memcpy(entry.devName, item->devName, sizeof entry.devName);
    if (lvOnlyTab->InsertItem(&entry, sizeof entry, AddLvOnlyTab) < 0) return kRcArrayMemory;
  }
  return 0;
}

int fsDevObj::Refresh() {
  TableCleanUp();
  char text[kImgRcTextSize];
  int rc = BuildfsDevTab();
  if (rc != 0) {
    imgRCMsg(static_cast<uint16_t>(rc), text);
    traceApi("Refresh(): BuildfsDevTab() failed.  %s", text);
    return rc;
  }
  rc = BuildlvOnlyTab();
  if (rc != 0) {
    imgRCMsg(static_cast<uint16_t>(rc), text);
    traceApi("Refresh(): BuildlvOnlyTab() failed.  %s", text);
  }
  return rc;
}

void fsDevObj::TableCleanUp() {
  CleanfsDevTab();
  CleanlvOnlyTab();
}

void fsDevObj::CleanfsDevTab() {
  if (fsDevTab != nullptr) fsDevTab->DeleteAllItems();
}

void fsDevObj::CleanlvOnlyTab() {
  if (lvOnlyTab != nullptr) lvOnlyTab->DeleteAllItems();
}

const fsDevEntry* fsDevObj::findDevice(const char* devName) const {
  if (fsDevTab == nullptr || devName == nullptr) return nullptr;
  for (uint32_t i = 0; i < fsDevTab->Count(); ++i) {
    auto* item = static_cast<const fsDevEntry*>(fsDevTab->GetItem(static_cast<int16_t>(i)));
    if (item != nullptr && strcmp(item->devName, devName) == 0) return item;
  }
  return nullptr;
}

int fsDevObj::FsName2DevName(const char* fsName, char* devName) {
  if (fsDevTab == nullptr) {
    traceApi("FsName2DevName(): Need to call BuildfsDevTab() first");
    return kImgRcInternal;
  }
  if (fsName == nullptr || devName == nullptr) return kRcNotFound;
  for (uint32_t i = 0; i < fsDevTab->Count(); ++i) {
    auto* item = static_cast<const fsDevEntry*>(fsDevTab->GetItem(static_cast<int16_t>(i)));
    if (item == nullptr || strcmp(item->fsName, fsName) != 0) continue;
    snprintf(devName, sizeof item->devName, "%s", item->devName);
    return 0;
  }
  return kRcNotFound;
}

int fsDevObj::DevName2FsName(const char* devName, char* fsName) {
  if (fsDevTab == nullptr) {
    traceApi("DevName2FsName(): Need to call BuildfsDevTab() first");
    return kImgRcInternal;
  }
  const fsDevEntry* item = findDevice(devName);
  if (item == nullptr || fsName == nullptr) return kRcNotFound;
  snprintf(fsName, sizeof item->fsName, "%s", item->fsName);
  return 0;
}

int fsDevObj::IsValidLV(const char* devName) {
  if (lvOnlyTab == nullptr) return kImgRcInternal;
  if (devName == nullptr) return kRcNotFound;
  for (uint32_t i = 0; i < lvOnlyTab->Count(); ++i) {
    auto* item = static_cast<const lvOnlyEntry*>(lvOnlyTab->GetItem(static_cast<int16_t>(i)));
    if (item != nullptr && strcmp(item->devName, devName) == 0) return 0;
  }
  return kRcNotFound;
}

int fsDevObj::BuildlvAttrib(const char* devName, lvAttrib* attr) {
  const fsDevEntry* item = findDevice(devName);
  if (item == nullptr || attr == nullptr) {
    char text[kImgRcTextSize];
    imgRCMsg(kRcNotFound, text);
    traceApi("  %s. deviceName = %s", text, devName != nullptr ? devName : "");
    return kRcNotFound;
  }
  putText(attr->devName, item->devName);
  putText(attr->fsName, item->fsName[0] != '\0' ? item->fsName : item->devName);
  attr->readOnly = 0;
  attr->fsType = item->fsType;
  attr->rawDevice = item->rawOnly;
  int64_t size = -1;
  int rc = psDeviceSize(devName, 0, &size);
  auto u = static_cast<uint64_t>(size);
  attr->volSize = dsStruct64_t{static_cast<uint32_t>(u >> 32), static_cast<uint32_t>(u)};
  return rc;
}

int fsDevObj::GetlvAttrib(const char* devName, lvAttrib* attr) { return BuildlvAttrib(devName, attr); }

// ---- The local query ---------------------------------------------------------------

int psBuildfsDevObj(fsDevObj** table) {
  char text[kImgRcTextSize];
  if (table == nullptr) return kImgRcNoMemory;
  *table = new (std::nothrow) fsDevObj;
  if (*table == nullptr) {
    imgRCMsg(kImgRcNoMemory, text);
    traceApi("%s", text);
    return kImgRcNoMemory;
  }
  int rc = (*table)->BuildfsDevTab();
  if (rc != 0) {
    imgRCMsg(static_cast<uint16_t>(rc), text);
    traceApi("BuildfsDevObj(): BuildfsDevTab() failed.  %s", text);
    return rc;
  }
  rc = (*table)->BuildlvOnlyTab();
  if (rc != 0) {
    imgRCMsg(static_cast<uint16_t>(rc), text);
    traceApi("BuildfsDevObj(): BuildlvOnlyTab() failed.  %s", text);
  }
  return rc;
}

int16_t psDestroyFsDevObj(fsDevObj* table) {
  delete table;
  return 0;
}

int psPrepQLocal(CtrlObject* ctrl) {
  if (ctrl == nullptr) return kImgRcInternal;
  if (ctrl->fsDevTable != nullptr) {
    ctrl->fsDevTable->Refresh();
    return 0;
  }
  return psBuildfsDevObj(&ctrl->fsDevTable);
}

namespace {

// The walk of psGetLocalLV and psGetLocalFS over one table.
int nextLocal(CtrlObject* ctrl, piImgGetQueryRespOut* out, bool rawVolumes) {
  if (ctrl == nullptr || out == nullptr || ctrl->fsDevTable == nullptr) return kImgRcInternal;
  DFcgArray* table = rawVolumes ? ctrl->fsDevTable->AccesslvOnlyTab() : ctrl->fsDevTable->AccessfsDevTab();
  int32_t cursor = ctrl->queryCursor == -1 ? 0 : ctrl->queryCursor;
  uint32_t count = table != nullptr ? table->Count() : 0;
  piImgGlobalObj* global = piImgglobalObjP.load();
  int lock = global != nullptr ? global->LockMutex() : -1;
  if (lock != 0) {
    char text[kImgRcTextSize];
    imgRCMsg(kImgRcDeadlock, text);
    traceApi("LockMutex(): %s rc = %d", text, lock);
    return kImgRcInternal;
  }
  // Freed slots are passed over: the count is the highest slot used plus one.
  const void* item = nullptr;
  while (static_cast<uint32_t>(cursor) < count &&
         (item = table->GetItem(static_cast<int16_t>(cursor))) == nullptr)
    ++cursor;
  if (item == nullptr) {
    ctrl->queryCursor = -1;
    global->UnLockMutex();
    return rawVolumes ? kRcFinished : kRcEnd;
  }
  ctrl->queryCursor = cursor + 1;
  global->UnLockMutex();
  if (!rawVolumes) {
    putText(out->fsName, static_cast<const fsDevEntry*>(item)->fsName);
    return kRcMoreData;
  }
  const char* device = static_cast<const lvOnlyEntry*>(item)->devName;
  putText(out->fsName, device);
  lvAttrib attr{};
  ctrl->fsDevTable->GetlvAttrib(device, &attr);
  out->imageSizeHi = attr.volSize.hi;
  out->imageSizeLo = attr.volSize.lo;
  return kRcMoreData;
}

}  // namespace

int psGetLocalLV(int, CtrlObject* ctrl, piImgGetQueryRespOut* out) { return nextLocal(ctrl, out, true); }

int psGetLocalFS(int, CtrlObject* ctrl, piImgGetQueryRespOut* out) { return nextLocal(ctrl, out, false); }
