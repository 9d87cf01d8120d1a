// The image plug-in's picture of the host's volumes: fsDevTab, every block
// device it can image with the file system it holds, and lvOnlyTab, the
// devices that hold none (the local volume query lists these).
//
// The devices come from /proc/partitions and /sys/block: partitions, whole
// disks without partitions, attached loop devices, device-mapper volumes
// (named through /dev/mapper) and md arrays. /etc/fstab and then the mount
// table name their mount points and types; a device either names is not a
// raw-only volume.
#pragma once

#include <cstdint>

#include "common/sources/image_records.h"
#include "plugins/volume/img_array.h"
#include "plugins/volume/volume_types.h"

struct CtrlObject;

struct fsDevEntry {
  char fsName[1024];
  char devName[1024];
  uint32_t fsType;
  uint32_t rawOnly;
  uint32_t readOnly;
  uint32_t status;
};

struct lvOnlyEntry {
  char devName[1024];
};

void AddfsDevTab(void* item, const void* data, int16_t index);
void UpdFsNameNType(void* item, const void* data, int16_t index);
void UpdFsStatus(void* item, const void* data, int16_t index);
dsCompare_t SearchOnDevName(const void* item, const void* key);
dsCompare_t SearchOnFsName(const void* item, const void* key);
void AddLvOnlyTab(void* item, const void* data, int16_t index);

class fsDevObj {
 public:
  fsDevObj() = default;
  ~fsDevObj();
  fsDevObj(const fsDevObj&) = delete;
  fsDevObj& operator=(const fsDevObj&) = delete;

  // 0, 4102 without memory, 4157 when a table or the device list is unreadable.
  int BuildfsDevTab();
  // The device scan into fsDevTab: 0 or 4157.
  int InsertDevInfo();
  int BuildlvOnlyTab();
  int Refresh();
  void TableCleanUp();
  void CleanfsDevTab();
  void CleanlvOnlyTab();
  DFcgArray* AccessfsDevTab() { return fsDevTab; }
  DFcgArray* AccesslvOnlyTab() { return lvOnlyTab; }
  // 0; 4158 not found; 4103 before a build.
  int FsName2DevName(const char* fsName, char* devName);
  int DevName2FsName(const char* devName, char* fsName);
  int IsValidLV(const char* devName);
  // 0 or the size's code; 4158 when the device is not in fsDevTab.
  int BuildlvAttrib(const char* devName, lvAttrib* attr);
  int GetlvAttrib(const char* devName, lvAttrib* attr);

 private:
  int mergeTable(const char* path, bool isMountTable);
  const fsDevEntry* findDevice(const char* devName) const;

  DFcgArray* fsDevTab = nullptr;
  DFcgArray* lvOnlyTab = nullptr;
};

// Creates the object and builds both tables: 0, 4169 or the build's code.
// The object stays with the caller after a failure.
int psBuildfsDevObj(fsDevObj** table);
// Destroys a table; null does nothing: 0.
int16_t psDestroyFsDevObj(fsDevObj* table);
// Builds the handle's table on its first local query, refreshes it later.
int psPrepQLocal(CtrlObject* ctrl);
// The next raw volume: 4123; 4122 at the end (cursor -1); 4103 lock failure.
int psGetLocalLV(int unused, CtrlObject* ctrl, piImgGetQueryRespOut* out);
// The next file system: 4123; 4129 at the end.
int psGetLocalFS(int unused, CtrlObject* ctrl, piImgGetQueryRespOut* out);
