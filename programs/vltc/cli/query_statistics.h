// The counts of a QUERY BACKUP or QUERY ARCHIVE answer by the server volume
// that holds each object (QUERYSUMMARY and QUERYDETAIL): objects, bytes and
// the memory a restore of them would need, one entry per volume.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/core/linked_list.h"

// The media class of a volume, from the server's media class byte.
enum volumeMediaClass_t : uint32_t {
  mediaClassDisk = 0,       // 0x10
  mediaClassTape = 1,       // 0x20
  mediaClassNetwork = 2,    // 0x30
  mediaClassShared = 3,     // 0x40
  mediaClassVirtual = 4,    // 0x50
  mediaClassOptical = 5,    // 0xF0
  mediaClassUnknown = 6,    // any other byte
};

// One volume, 32 bytes in this order.
struct objectVolumeInfo {
  uint32_t volumeNumber;
  uint32_t mediaClass;  // volumeMediaClass_t
  uint32_t files;        // objects that are not directories
  uint32_t directories;  // objects of type 2
  uint64_t dataBytes;
  uint64_t nameBytes;    // path and name bytes of the objects
};
static_assert(sizeof(objectVolumeInfo) == 32, "a volume entry is 32 bytes");

// What each object a restore holds in memory costs beyond its names.
inline constexpr uint64_t kRestoreBytesPerObject = 168;

struct queryBaStatisticsObject {
  // archive: 1 for QUERY ARCHIVE, else QUERY BACKUP. When the list cannot be
  // made the object stays empty and usable (logged).
  explicit queryBaStatisticsObject(uint8_t archive);
  ~queryBaStatisticsObject();
  queryBaStatisticsObject(const queryBaStatisticsObject&) = delete;
  queryBaStatisticsObject& operator=(const queryBaStatisticsObject&) = delete;

  // Counts one object on its volume: 0, or 102 when a new entry cannot be
  // allocated (logged; the object is then not counted). Null or empty path
  // and name add no name bytes.
  int addObjectVolumeEntry(uint32_t volumeNumber, uint8_t mediaClassByte, const char* fsName,
                           const char* path, const char* name, uint8_t objType, uint64_t size);
  // The first entry for null, else the one after the entry returned last;
  // null at the end and when there is no list.
  objectVolumeInfo* getNextObjectVolumeEntry(objectVolumeInfo* previous);
  // 0 without name bytes, else the name bytes plus 168 per object.
  static uint64_t estimateMemoryUtilization(uint64_t nameBytes, uint32_t objects);
  static uint64_t estimateMemoryUtilization(const objectVolumeInfo& volume);
  // Finds an entry by volume number (the key points to a uint32_t).
  static dsCompare_t SearchOnVolumeID(const void* entry, const void* key);
  // The class number of a media class byte; with a buffer (at least 64
  // bytes) also its name.
  static uint32_t mapMediaClassByte(uint8_t mediaClassByte, char* name = nullptr,
                                    size_t nameSize = 64);

  LinkedList_t* volumeList = nullptr;
  llNode_t* lastAdded = nullptr;
  llNode_t* cursor = nullptr;
  uint32_t numVolumes = 0;
  uint8_t isArchive = 0;
  uint32_t totalFiles = 0;
  uint32_t totalDirectories = 0;
  uint64_t totalDataBytes = 0;
  uint64_t totalNameBytes = 0;
};

namespace cli {
// Where the statistics take their entries and list from; tests make them fail.
extern void* (*statsCalloc)(size_t count, size_t size, const char* file, int line);
extern LinkedList_t* (*statsNewList)(llItemDestructor_t destructor, int pool);
}  // namespace cli
