// DiskMapper: where a volume lies and which of its blocks are in use. The
// bookkeeping (entity, lists, error information) is the mapper's own; what
// this platform knows is in PsDiskMapper's volume information (the entity's
// device and mount point, no disks; a device not mounted is a raw volume)
// and its used blocks (the volume less the free runs that FS_IOC_GETFSMAP
// reports for a mounted file system). Every other operation answers 6210.
// Memory comes from the services object; lists count 512-byte blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "plugins/volume/volume_seams.h"
#include "plugins/volume/volume_types.h"

class SharedUtil;

struct DmUsedBlkList {
  uint64_t startBlock;
  uint64_t numBlocks;
  DmUsedBlkList* next;
};

struct DmExtentMapList {
  uint64_t words[6];
  DmExtentMapList* next;
};

struct DmDiskList {
  char diskName[252];
  char diskName2[144];
  uint32_t diskWord;
  DmDiskList* next;
};

struct DmVolInfo {
  char* volName;
  char* devName;
  char* mountPoint;
  char* fsTypeName;
  DmDiskList* disks;
  DmVolInfo* next;
};

struct DmContainerInfo {
  DmDiskList* disks;
  DmVolInfo* volumes;
};

struct DmDiskAttrib;

struct dmErrorInfo_t {
  int code;
  char* text;
};

typedef uint32_t DmEntityType_t;

class DiskMapper {
 public:
  DiskMapper();
  explicit DiskMapper(SharedUtil* util);
  virtual ~DiskMapper();
  DiskMapper(const DiskMapper&) = delete;
  DiskMapper& operator=(const DiskMapper&) = delete;

  virtual int dmCheckPltfrmInit();
  virtual int dmCollectVolumeInfo(int flag);
  virtual int dmGenerateBlockMap(int kind, DmExtentMapList** map);
  virtual int dmCollectUsedBlkInfo(uint32_t gapKb);
  virtual int dmGenLogicalExtMap(int kind, uint64_t start, uint64_t length, DmExtentMapList** map);
  virtual int dmGetDiskInfo(DmDiskList** disks);
  virtual int dmGetDisksInSystem(DmDiskList** disks);
  virtual int dmConfigureDisks(DmDiskList* disks, int flag);
  virtual int dmResetSnapFlag(DmDiskList* disks);
  virtual int dmUnconfigureDisks(DmDiskList* disks, int flag);
  virtual int dmIsValidDiskID(DmDiskAttrib* disk);
  virtual int dmGetContainerInfo(const char* name, DmContainerInfo** info);
  virtual int dmIsValidContainer(const char* name, int* valid);
  virtual int dmConfigureContainer(DmContainerInfo* info, int a, int b, int c);
  virtual int dmUnconfigureContainer(const char* name, int flag);
  virtual int dmRemoteMount(const char* a, const char* b, const char* c, const char* d, const char* e);
  virtual int dmMount(const char* name, int flag);
  virtual int dmUnmount(const char* name);
  virtual int dmRemoteUnmount(const char* a, const char* b);
  virtual int dmDoInstantRestore();
  virtual int dmUpdateVolProp(uint32_t value);
  virtual dmErrorInfo_t* dmGetLastErrorInfo();
  virtual int dmMapNasVolume(DmVolInfo* info);
  virtual int dmFreeMountList();

  int dmMirrorSyncNeeded();
  int dmSynchronizeMirror(DmExtentMapList* map);
  int dmSetSUObjRef(SharedUtil* util);
  int dmSetEntityName(const char* name, uint32_t flags);
  int dmGetEntityName(char* name);
  void dmSetEntityType(DmEntityType_t type);
  int dmGetEntityType(DmEntityType_t* type);
  int dmGetVolConfig(DmVolInfo** info, int flag);
  int dmGetBlockMap(int kind, DmExtentMapList** map);
  int dmGetUsedBlkList(DmUsedBlkList** list, uint32_t gapKb);
  int dmGetDefaultUsedBlkList(DmUsedBlkList** list, uint64_t numBlocks);
  int dmMapLogicalExt(int kind, uint64_t start, uint64_t length, DmExtentMapList** map);
  int dmSetNasFilerName(const char* name);
  int dmGetNasFilerName(char* name);
  void dmSetNeedContainerName(int value) { needContainerName = value; }
  int dmGetNeedContainerName() const { return needContainerName; }
  static int dmMapSysErrorToRC(int error);

  static DmUsedBlkList* allocUsedBlockList(SharedUtil* util, uint64_t start, uint64_t numBlocks);
  static DmExtentMapList* allocExtentMapList(SharedUtil* util);
  static void freeUsedBlockList(SharedUtil* util, DmUsedBlkList*& list);
  static void freeExtentMapList(SharedUtil* util, DmExtentMapList* list);
  static void freeDiskList(SharedUtil* util, DmDiskList* list);
  static void freeVolInfo(SharedUtil* util, DmVolInfo* info, int freeSelf);
  static void freeContainerInfo(SharedUtil* util, DmContainerInfo* info, int freeSelf);
  static int dmAllocateDisks(SharedUtil* util, const char* name, DmDiskList* disks);
  static int dmFreeDisks(SharedUtil* util, const char* name, DmDiskList* disks);

 protected:
  // Clears the error information: 0, 6209 without a services object, or
  // the platform check's code.
  int dmCheckInit();
  void setError(int code);
  // The formatted message into the error information, cut to its buffer.
  void keepMessage(const char* text);
  // A copy of the text from the services object's allocator, or null.
  char* copyText(const char* text);
  void trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

  char nasFilerName[1024];
  char entityName[1024];
  DmEntityType_t entityType;
  SharedUtil* suObj;
  DmVolInfo* volInfo;
  DmDiskList* diskList;
  uint32_t entityFlags;
  DmUsedBlkList* usedBlkList;
  DmContainerInfo* containerInfo;
  dmErrorInfo_t lastError;
  int needContainerName;
};

class PsDiskMapper : public DiskMapper {
 public:
  PsDiskMapper() = default;
  explicit PsDiskMapper(SharedUtil* util) : DiskMapper(util) {}
  ~PsDiskMapper() override;

  int dmCollectVolumeInfo(int flag) override;
  int dmCollectUsedBlkInfo(uint32_t gapKb) override;
};

namespace volume {
// The free runs of the file system mounted at the path by FS_IOC_GETFSMAP:
// 0, or the error number.
int readFreeSpaceMap(const char* mountPoint, std::vector<FreeRun>* runs);
}  // namespace volume
