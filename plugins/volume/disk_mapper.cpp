/*
 * Caches what is known about one named entity and works out its used block ranges on demand.
 * dmSetEntityName picks the entity and drops cached results of the previous one; getters then fill
 * the caches on first use through virtual collectors, two of which PsDiskMapper supplies. Used
 * blocks build on the volume information, since the device size and free runs are read from the
 * device and mount point found there. The lists handed out stay the mapper's own, so a caller must
 * not free them or keep them past a change of entity.
 */
#include "plugins/volume/disk_mapper.h"

#include <fcntl.h>
#include <linux/fsmap.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/platform/client_util.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_volume.h"
#include "plugins/volume/volume_constants.h"
#include "plugins/volume/volume_table_files.h"

using namespace volume;

// ---- Construction ----------------------------------------------------------------

DiskMapper::DiskMapper()
    : nasFilerName{},
      entityName{},
      entityType(kDmEntityUnknown),
      suObj(nullptr),
      volInfo(nullptr),
      diskList(nullptr),
      entityFlags(0),
      usedBlkList(nullptr),
      containerInfo(nullptr),
      lastError{0, nullptr},
      needContainerName(0) {}

// Delegating first puts every member at its null or zero value, so dmSetSUObjRef sees a null text
// and allocates it. A failed allocation goes unreported here; dmCheckInit and keepMessage both
// skip a null text.
DiskMapper::DiskMapper(SharedUtil* util) : DiskMapper() { dmSetSUObjRef(util); }

// Releases everything through suObj, the allocator it came from. lastError is a member, so only
// its text buffer is freed.
DiskMapper::~DiskMapper() {
  if (suObj == nullptr) return;
  freeVolInfo(suObj, volInfo, 1);
  freeContainerInfo(suObj, containerInfo, 1);
  freeUsedBlockList(suObj, usedBlkList);
  freeDiskList(suObj, diskList);
  suObj->suMemFree(lastError.text);
}

PsDiskMapper::~PsDiskMapper() = default;

// Allocates the message buffer once: a later call with another object keeps the existing text.
// Passing null is accepted, and dmCheckInit then refuses further work.
int DiskMapper::dmSetSUObjRef(SharedUtil* util) {
  suObj = util;
  if (suObj != nullptr && lastError.text == nullptr) {
    lastError.text = static_cast<char*>(suObj->suMemCalloc(1, kDmMessageSize));
    if (lastError.text == nullptr) return kDmNoMemory;
  }
  return 0;
}

// ---- Bookkeeping -------------------------------------------------------------------

int DiskMapper::dmCheckInit() {
  // Cleared before the test for suObj, so a code or message from an earlier call cannot be taken
  // for this one's.
  lastError.code = 0;
  if (lastError.text != nullptr) lastError.text[0] = '\0';
  if (suObj == nullptr) {
    lastError.code = kDmNoServices;
    return kDmNoServices;
  }
  return dmCheckPltfrmInit();
}

void DiskMapper::setError(int code) { lastError.code = code; }

void DiskMapper::keepMessage(const char* text) {
  if (lastError.text == nullptr) return;
  // strnlen stops one byte short of the buffer, which leaves room for the terminator written below
  // even when the text is cut.
  size_t length = strnlen(text, kDmMessageSize - 1);
  memcpy(lastError.text, text, length);
  lastError.text[length] = '\0';
}

// Null text becomes an empty string, so a null result can only mean that the allocation failed.
// dmCollectVolumeInfo relies on this to detect lack of memory.
char* DiskMapper::copyText(const char* text) {
  const char* from = text != nullptr ? text : "";
  auto* copy = static_cast<char*>(suObj->suMemAlloc(strlen(from) + 1));
  if (copy != nullptr) suObj->suStrCpy(copy, from);
  return copy;
}

void DiskMapper::trace(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The finished line goes in as an argument, not as the format, so a percent sign in an entity
  // name is not read as a conversion.
  traceApi("%s", line);
}

// Starts a new entity: the type returns to unknown and the cached information goes, so the next
// getter collects afresh. A type given by dmSetEntityType must therefore be set after this call.
// Names are cut to 1023 characters, and null counts as empty.
int DiskMapper::dmSetEntityName(const char* name, uint32_t flags) {
  int rc = dmCheckInit();
  if (rc != 0) return rc;
  snprintf(entityName, sizeof entityName, "%s", name != nullptr ? name : "");
  entityType = kDmEntityUnknown;
  freeVolInfo(suObj, volInfo, 1);
  // freeVolInfo takes the pointer by value and cannot clear it; a stale volInfo would be freed
  // again and would pass for collected. freeUsedBlockList takes a reference and needs no such
  // line.
  volInfo = nullptr;
  freeContainerInfo(suObj, containerInfo, 1);
  containerInfo = nullptr;
  freeUsedBlockList(suObj, usedBlkList);
  entityFlags = flags;
  return 0;
}

// The caller's buffer must hold the longest stored name, 1024 bytes with its terminator. A null
// buffer is skipped and still answers 0.
int DiskMapper::dmGetEntityName(char* name) {
  int rc = dmCheckInit();
  if (rc != 0) return rc;
  if (name != nullptr) strcpy(name, entityName);
  return 0;
}

void DiskMapper::dmSetEntityType(DmEntityType_t type) { entityType = type; }

int DiskMapper::dmGetEntityType(DmEntityType_t* type) {
  int rc = dmCheckInit();
  if (rc != 0) return rc;
  // Collects only while nothing is cached. The result code is not passed on: the type stays
  // unknown if the lookup fails, and also for a mounted volume, since only the raw case sets it.
  if (entityType == kDmEntityUnknown && volInfo == nullptr) dmCollectVolumeInfo(1);
  if (type != nullptr) *type = entityType;
  return 0;
}

// The flag matters only to the call that collects; once volInfo is filled, later calls return the
// same pointer.
int DiskMapper::dmGetVolConfig(DmVolInfo** info, int flag) {
  int rc = dmCheckInit();
  if (rc != 0) return rc;
  if (volInfo == nullptr) {
    rc = dmCollectVolumeInfo(flag);
    if (rc != 0) return rc;
  }
  if (info != nullptr) *info = volInfo;
  return 0;
}

int DiskMapper::dmGetBlockMap(int kind, DmExtentMapList** map) {
  int rc = dmCheckInit();
  return rc != 0 ? rc : dmGenerateBlockMap(kind, map);
}

int DiskMapper::dmGetUsedBlkList(DmUsedBlkList** list, uint32_t gapKb) {
  int rc = dmCheckInit();
  if (rc != 0) return rc;
  // A list already held is returned as it stands, whatever gapKb this call passes. That is also
  // how a list made by dmGetDefaultUsedBlkList is served, even for a raw volume.
  if (usedBlkList == nullptr) {
    if (volInfo == nullptr) {
      rc = dmCollectVolumeInfo(1);
      if (rc != 0) {
        trace("dmCollectUsedBlkInfo: dmCollectVolumeInfo() failed for <%s>, retcode = <%d>.",
              entityName, rc);
        return rc;
      }
    }
    // Tested after the volume information is collected, because that step is what marks an entity
    // as raw.
    if (entityType == kDmEntityRawVolume) {
      char text[kSuNlsBufferSize];
      text[0] = '\0';
      suObj->suNlsprintf(text, kMsgDmNotSupported, kDmRawUsedBlocks,
                                                   entityName);
      keepMessage(text);
      setError(kDmNotSupported);
      return kDmNotSupported;
    }
    rc = dmCollectUsedBlkInfo(gapKb);
    if (rc != 0) return rc;
  }
  if (list != nullptr) *list = usedBlkList;
  return 0;
}

// Makes one run that covers blocks 0 to numBlocks - 1, so everything counts as used. It needs no
// volume information. The old list is freed first, which ends the life of pointers handed out
// earlier.
int DiskMapper::dmGetDefaultUsedBlkList(DmUsedBlkList** list, uint64_t numBlocks) {
  int rc = dmCheckInit();
  if (rc != 0) return rc;
  freeUsedBlockList(suObj, usedBlkList);
  usedBlkList = allocUsedBlockList(suObj, 0, numBlocks);
  if (usedBlkList == nullptr) {
    char text[kSuNlsBufferSize];
    text[0] = '\0';
    suObj->suNlsprintf(text, kMsgDmNoMemory);
    keepMessage(text);
    setError(kDmNoMemory);
    return kDmNoMemory;
  }
  trace("dmGetDefaultUsedBlkList: <%s> start 0, %llu blocks", entityName,
        static_cast<unsigned long long>(numBlocks));
  if (list != nullptr) *list = usedBlkList;
  return 0;
}

int DiskMapper::dmMapLogicalExt(int kind, uint64_t start, uint64_t length, DmExtentMapList** map) {
  int rc = dmCheckInit();
  return rc != 0 ? rc : dmGenLogicalExtMap(kind, start, length, map);
}

int DiskMapper::dmSetNasFilerName(const char* name) {
  int rc = dmCheckInit();
  if (rc != 0) return rc;
  snprintf(nasFilerName, sizeof nasFilerName, "%s", name != nullptr ? name : "");
  return 0;
}

int DiskMapper::dmGetNasFilerName(char* name) {
  int rc = dmCheckInit();
  if (rc != 0) return rc;
  if (name != nullptr) strcpy(name, nasFilerName);
  return 0;
}

dmErrorInfo_t* DiskMapper::dmGetLastErrorInfo() { return &lastError; }

int DiskMapper::dmMapSysErrorToRC(int error) { return error != 0 ? kDmSystemCall : kDmOk; }

// ---- List helpers ------------------------------------------------------------------

DmUsedBlkList* DiskMapper::allocUsedBlockList(SharedUtil* util, uint64_t start, uint64_t numBlocks) {
  if (util == nullptr) return nullptr;
  auto* node = static_cast<DmUsedBlkList*>(util->suMemAlloc(sizeof(DmUsedBlkList)));
  if (node == nullptr) return nullptr;
  *node = DmUsedBlkList{start, numBlocks, nullptr};
  return node;
}

DmExtentMapList* DiskMapper::allocExtentMapList(SharedUtil* util) {
  if (util == nullptr) return nullptr;
  return static_cast<DmExtentMapList*>(util->suMemAlloc(sizeof(DmExtentMapList)));
}

// Reads next before the node is freed, and clears the caller's pointer through the reference so
// that the list can be rebuilt or freed again.
void DiskMapper::freeUsedBlockList(SharedUtil* util, DmUsedBlkList*& list) {
  while (util != nullptr && list != nullptr) {
    DmUsedBlkList* next = list->next;
    util->suMemFree(list);
    list = next;
  }
  list = nullptr;
}

void DiskMapper::freeExtentMapList(SharedUtil* util, DmExtentMapList* list) {
  while (util != nullptr && list != nullptr) {
    DmExtentMapList* next = list->next;
    util->suMemFree(list);
    list = next;
  }
}

void DiskMapper::freeDiskList(SharedUtil* util, DmDiskList* list) {
  while (util != nullptr && list != nullptr) {
    DmDiskList* next = list->next;
    util->suMemFree(list);
    list = next;
  }
}

// Frees the strings and disk list, and the struct itself only if freeSelf is nonzero. It does not
// follow info->next; freeContainerInfo walks that chain.
void DiskMapper::freeVolInfo(SharedUtil* util, DmVolInfo* info, int freeSelf) {
  if (util == nullptr || info == nullptr) return;
  freeDiskList(util, info->disks);
  util->suMemFree(info->volName);
  util->suMemFree(info->devName);
  util->suMemFree(info->mountPoint);
  util->suMemFree(info->fsTypeName);
  if (freeSelf != 0) util->suMemFree(info);
}

void DiskMapper::freeContainerInfo(SharedUtil* util, DmContainerInfo* info, int freeSelf) {
  if (util == nullptr || info == nullptr) return;
  freeDiskList(util, info->disks);
  DmVolInfo* volume = info->volumes;
  while (volume != nullptr) {
    // Saved first because the node that holds the link is freed two lines further on.
    DmVolInfo* next = volume->next;
    freeVolInfo(util, volume, 0);
    util->suMemFree(volume);
    volume = next;
  }
  if (freeSelf != 0) util->suMemFree(info);
}

// ---- What this platform does not know ------------------------------------------------

int DiskMapper::dmCheckPltfrmInit() { return 0; }
int DiskMapper::dmMirrorSyncNeeded() { return 0; }
// PsDiskMapper overrides this one and dmCollectUsedBlkInfo; the getters reach the overrides by
// virtual call. The stubs here leave their parameters untouched, so an out pointer keeps the
// caller's value.
int DiskMapper::dmCollectVolumeInfo(int) { return kDmNotSupported; }
int DiskMapper::dmGenerateBlockMap(int, DmExtentMapList**) { return kDmNotSupported; }
int DiskMapper::dmCollectUsedBlkInfo(uint32_t) { return kDmNotSupported; }
int DiskMapper::dmGenLogicalExtMap(int, uint64_t, uint64_t, DmExtentMapList**) { return kDmNotSupported; }
int DiskMapper::dmGetDiskInfo(DmDiskList**) { return kDmNotSupported; }
int DiskMapper::dmGetDisksInSystem(DmDiskList**) { return kDmNotSupported; }
int DiskMapper::dmConfigureDisks(DmDiskList*, int) { return kDmNotSupported; }
int DiskMapper::dmResetSnapFlag(DmDiskList*) { return kDmNotSupported; }
int DiskMapper::dmUnconfigureDisks(DmDiskList*, int) { return kDmNotSupported; }
int DiskMapper::dmIsValidDiskID(DmDiskAttrib*) { return kDmNotSupported; }
int DiskMapper::dmGetContainerInfo(const char*, DmContainerInfo**) { return kDmNotSupported; }
int DiskMapper::dmIsValidContainer(const char*, int*) { return kDmNotSupported; }
int DiskMapper::dmConfigureContainer(DmContainerInfo*, int, int, int) { return kDmNotSupported; }
int DiskMapper::dmUnconfigureContainer(const char*, int) { return kDmNotSupported; }
int DiskMapper::dmRemoteMount(const char*, const char*, const char*, const char*, const char*) {
  return kDmNotSupported;
}
int DiskMapper::dmMount(const char*, int) { return kDmNotSupported; }
int DiskMapper::dmUnmount(const char*) { return kDmNotSupported; }
int DiskMapper::dmRemoteUnmount(const char*, const char*) { return kDmNotSupported; }
int DiskMapper::dmDoInstantRestore() { return kDmNotSupported; }
int DiskMapper::dmUpdateVolProp(uint32_t) { return kDmNotSupported; }
int DiskMapper::dmMapNasVolume(DmVolInfo*) { return kDmNotSupported; }
int DiskMapper::dmFreeMountList() { return kDmNotSupported; }
int DiskMapper::dmSynchronizeMirror(DmExtentMapList*) { return kDmNotSupported; }
int DiskMapper::dmAllocateDisks(SharedUtil*, const char*, DmDiskList*) { return kDmNotSupported; }
int DiskMapper::dmFreeDisks(SharedUtil*, const char*, DmDiskList*) { return kDmNotSupported; }

// ---- This platform's volume information and used blocks ----------------------------------

int PsDiskMapper::dmCollectVolumeInfo(int) {
  if (suObj == nullptr) return kDmNoServices;
  std::string device, mountPoint, type;
  TableEntry entry;
  const std::string& mounts = seams().mountTablePath;
  bool raw = false;
  if (findByMountPoint(mounts, entityName, &device, &entry) == kTableFound) {
    mountPoint = entityName;
    type = entry.type;
  } else if (findByDevice(mounts, entityName, &mountPoint) == kTableFound) {
    device = entityName;
  } else {
    int64_t size = -1;
    // An empty name is ruled out before the size is asked for, so an entity that was never named
    // ends as not supported.
    if (entityName[0] == '\0' || psDeviceSize(entityName, 1, &size) != 0) {
      trace("dmCollectVolumeInfo: <%s> is neither mounted nor a device.", entityName);
      return kDmNotSupported;
    }
    device = entityName;
    raw = true;
  }
  // Zeroed memory leaves disks and next null, so the lists end properly though nothing here fills
  // them.
  auto* info = static_cast<DmVolInfo*>(suObj->suMemCalloc(1, sizeof(DmVolInfo)));
  if (info == nullptr) return kDmNoMemory;
  info->volName = copyText(entityName);
  info->devName = copyText(device.c_str());
  info->mountPoint = copyText(mountPoint.c_str());
  info->fsTypeName = copyText(type.c_str());
  if (info->volName == nullptr || info->devName == nullptr || info->mountPoint == nullptr ||
      info->fsTypeName == nullptr) {
    freeVolInfo(suObj, info, 1);
    return kDmNoMemory;
  }
  // The old information goes only once the new one is complete; a failure above leaves volInfo as
  // it was.
  freeVolInfo(suObj, volInfo, 1);
  volInfo = info;
  if (raw) entityType = kDmEntityRawVolume;
  return 0;
}

// Appends the free runs in bytes, in the order the kernel reports them. On an error, runs from
// earlier batches stay in the vector, so the caller must go by the return value.
int volume::readFreeSpaceMap(const char* mountPoint, std::vector<FreeRun>* runs) {
  int fd = open(mountPoint, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  size_t bytes = sizeof(fsmap_head) + kFsMapBatch * sizeof(fsmap);
  // Zeroing matters beyond the records: an all-zero first key means the very beginning, and the
  // reserved fields have to be zero for the kernel to accept the request.
  auto* head = static_cast<fsmap_head*>(calloc(1, bytes));
  if (head == nullptr) {
    close(fd);
    return ENOMEM;
  }
  // From the first key to the last: every device, every block.
  head->fmh_keys[1].fmr_device = UINT32_MAX;
  head->fmh_keys[1].fmr_physical = UINT64_MAX;
  head->fmh_keys[1].fmr_owner = UINT64_MAX;
  head->fmh_keys[1].fmr_offset = UINT64_MAX;
  head->fmh_keys[1].fmr_flags = UINT32_MAX;
  int error = 0;
  for (;;) {
    head->fmh_count = kFsMapBatch;
    if (ioctl(fd, FS_IOC_GETFSMAP, head) != 0) {
      error = errno;
      break;
    }
    // Ends an empty answer before the index below, where 0 - 1 would wrap around.
    if (head->fmh_entries == 0) break;
    fsmap* last = &head->fmh_recs[head->fmh_entries - 1];
    // Only records owned by FMR_OWN_FREE count as free; space with an unknown owner is left out
    // and so stays used.
    for (uint32_t i = 0; i < head->fmh_entries; ++i)
      if (head->fmh_recs[i].fmr_owner == FMR_OWN_FREE)
        runs->push_back({head->fmh_recs[i].fmr_physical, head->fmh_recs[i].fmr_length});
    if ((last->fmr_flags & FMR_OF_LAST) != 0) break;
    // The whole record is copied, since the kernel adds the key's length to its start to find
    // where to resume.
    head->fmh_keys[0] = *last;  // the next call starts behind the last record
  }
  free(head);
  close(fd);
  return error;
}

// Sweeps the sorted free runs once and records the stretches between them as used. A volume that
// is entirely free gives a null list with return code 0.
int PsDiskMapper::dmCollectUsedBlkInfo(uint32_t gapKb) {
  if (suObj == nullptr) return kDmNoServices;
  if (volInfo == nullptr || volInfo->mountPoint == nullptr || volInfo->mountPoint[0] == '\0')
    return kDmNotSupported;
  int64_t size = -1;
  if (psDeviceSize(volInfo->devName, 1, &size) != 0 || size < 0) return kDmNotSupported;
  std::vector<FreeRun> runs;
  int error = seams().freeSpaceMap != nullptr ? seams().freeSpaceMap(volInfo->mountPoint, &runs)
                                              : readFreeSpaceMap(volInfo->mountPoint, &runs);
  if (error != 0) {
    trace("dmCollectUsedBlkInfo: no free-space map of <%s>, errno = %d", volInfo->mountPoint, error);
    return kDmNotSupported;
  }
  // The sweep only moves forward. If a run at 6 MiB came before one at 1 MiB, the earlier one
  // would lie behind the sweep and be counted as used.
  std::sort(runs.begin(), runs.end(),
            [](const FreeRun& a, const FreeRun& b) { return a.start < b.start; });
  const uint64_t total = static_cast<uint64_t>(size) / kSectorSize;
  // Widened before multiplying: a gap of 4194304 KiB is 2^32 bytes, which 32 bits would wrap to 0.
  const uint64_t gapBytes = uint64_t{gapKb} * 1024;
  DmUsedBlkList* head = nullptr;
  // Points at the link to fill next, so the first node needs no special case and the list stays in
  // ascending order.
  DmUsedBlkList** tail = &head;
  uint64_t at = 0;  // the first block not yet placed
  auto addUsed = [&](uint64_t start, uint64_t end) {
    // An empty stretch is a success without a node; false is kept for a failed allocation.
    if (end <= start) return true;
    DmUsedBlkList* node = allocUsedBlockList(suObj, start, end - start);
    if (node == nullptr) return false;
    *tail = node;
    tail = &node->next;
    return true;
  };
  bool ok = true;
  for (const FreeRun& run : runs) {
    // A free run shorter than the gap is sent with its neighbours.
    if (run.length < gapBytes) continue;
    // Only whole free blocks are left out.
    uint64_t first = (run.start + kSectorSize - 1) / kSectorSize;
    // The start was rounded up and the end is rounded down: 1536 free bytes at offset 100 give
    // first = 611 / 512 = 1 and end = 1636 / 512 = 3, so blocks 1 and 2 are free. The total caps a
    // run that reaches past the device.
    uint64_t end = std::min(total, (run.start + run.length) / kSectorSize);
    // Skips a run without a whole block, or one that earlier overlapping runs already covered.
    if (end <= first || end <= at) continue;
    if (first > at) ok = ok && addUsed(at, first);
    at = std::max(at, end);
  }
  // The stretch behind the last free run; with no runs at all it is the whole volume.
  ok = ok && addUsed(at, total);
  if (!ok) {
    freeUsedBlockList(suObj, head);
    char text[kSuNlsBufferSize];
    text[0] = '\0';
    suObj->suNlsprintf(text, kMsgDmNoMemory);
    keepMessage(text);
    setError(kDmNoMemory);
    return kDmNoMemory;
  }
  // Replaced only after the new list is complete, so a failure keeps the old one.
  freeUsedBlockList(suObj, usedBlkList);
  usedBlkList = head;
  return 0;
}
