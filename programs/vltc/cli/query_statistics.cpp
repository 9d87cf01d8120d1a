// The per-volume counts of a backup or archive query answer.
#include "programs/vltc/cli/query_statistics.h"

#include <cstdio>
#include <cstring>

#include "common/core/cstring.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace cli {
// A replacement must return zeroed memory, since a new entry has only its volume number and media
// class set before its counters are incremented. The memory must also suit vltFree, which releases
// the entries.
void* (*statsCalloc)(size_t count, size_t size, const char* file, int line) = vltCalloc;
LinkedList_t* (*statsNewList)(llItemDestructor_t destructor, int pool) = new_LinkedList;
}  // namespace cli

namespace {

constexpr uint8_t kObjTypeDirectory = 2;
constexpr int kRcNoMemory = 102;
constexpr int kRcInternal = 109;

struct MediaClassRow {
  uint8_t byte;
  uint32_t mediaClass;
  int msgNum;
};
// Bytes are matched exactly, not by range: 0x30 gives mediaClassNetwork and message 25567, while
// 0x35 matches no row.
constexpr MediaClassRow kMediaClasses[] = {
    {0x10, mediaClassDisk, 25565},    {0x20, mediaClassTape, 25566},
    {0x30, mediaClassNetwork, 25567}, {0x40, mediaClassShared, 25568},
    {0x50, mediaClassVirtual, 25569}, {0xF0, mediaClassOptical, 25570},
};

// The trace line and the error-log entry of an allocation that failed.
void reportNoMemory(const char* where, int rc, int line) {
  // The line is passed in by the caller, so the trace and the log point at the allocation that
  // failed and not at this helper.
  if (TR_BAQSTATS) trPrintf(__FILE__, line, "%s memory allocation error.\n", where);
  char* text = nullptr;
  nlLogMessage(text, 5250, where, "memory allocation error.\n", rc, __FILE__, line);
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
}

// Handed to the list as its item destructor: an entry belongs to the list once it is inserted.
void freeEntry(void* data) { vltFree(data, __FILE__, __LINE__); }

uint64_t nameLength(const char* text) {
  return text != nullptr && text[0] != '\0' ? StrLenInByte(text) : 0;
}

}  // namespace

queryBaStatisticsObject::queryBaStatisticsObject(uint8_t archive) : isArchive(archive) {
  // A null list is a lasting state that the other methods test for: adding then returns 0 and
  // counts nothing, and iterating returns null.
  volumeList = cli::statsNewList(freeEntry, 0);
  if (volumeList == nullptr)
    reportNoMemory("queryBaStatisticsObject::queryBaStatisticsObject():", kRcInternal, __LINE__);
}

queryBaStatisticsObject::~queryBaStatisticsObject() {
  if (volumeList != nullptr) delete_LinkedList(volumeList);
}

// Looks for the volume's entry in the one added last, then in the whole list, and makes a new one
// only when both miss. Both failure exits come before any counter changes, so the totals stay
// equal to the sums over the entries.
int queryBaStatisticsObject::addObjectVolumeEntry(uint32_t volumeNumber, uint8_t mediaClassByte,
                                                  const char*, const char* path, const char* name,
                                                  uint8_t objType, uint64_t size) {
  if (volumeList == nullptr) return 0;
  objectVolumeInfo* entry = nullptr;
  // Spares the list search for a run of objects on a newly met volume. lastAdded is the newest
  // entry, not the one last counted: for volumes 5, 7, 5 the third object is compared with 7,
  // misses, and finds 5 through the search.
  if (lastAdded != nullptr) {
    auto* last = static_cast<objectVolumeInfo*>(llGetData(volumeList, lastAdded));
    if (last->volumeNumber == volumeNumber) entry = last;
  }
  if (entry == nullptr) {
    llNode_t* found = llFindItem(volumeList, &volumeNumber, SearchOnVolumeID);
    if (found != nullptr) entry = static_cast<objectVolumeInfo*>(llGetData(volumeList, found));
  }
  bool fresh = false;
  if (entry == nullptr) {
    entry = static_cast<objectVolumeInfo*>(
        cli::statsCalloc(1, sizeof(objectVolumeInfo), __FILE__, __LINE__));
    if (entry == nullptr) {
      reportNoMemory("queryBaStatisticsObject::addObjectVolumeEntry():", kRcNoMemory, __LINE__);
      return kRcNoMemory;
    }
    entry->volumeNumber = volumeNumber;
    // The class is fixed by the first object met on a volume; the byte passed with later objects
    // is not looked at.
    entry->mediaClass = mapMediaClassByte(mediaClassByte);
    fresh = true;
  }
  if (fresh) {
    llNode_t* node = llInsertAtBottom(volumeList, entry);
    if (node == nullptr) {
      // The list did not take the entry, so its destructor will not free it and this method must.
      vltFree(entry, __FILE__, __LINE__);
      reportNoMemory("queryBaStatisticsObject::addObjectVolumeEntry():", kRcNoMemory, __LINE__);
      return kRcNoMemory;
    }
    lastAdded = node;
    numVolumes++;
  }
  if (objType == kObjTypeDirectory) {
    entry->directories++;
    totalDirectories++;
  } else {
    entry->files++;
    totalFiles++;
  }
  // Directories add their size and names as well; only the object count is kept apart.
  entry->dataBytes += size;
  totalDataBytes += size;
  // The file space name is left out of the sum. Path "/c" with name "/dd" gives 2 + 3 = 5 bytes.
  const uint64_t names = nameLength(path) + nameLength(name);
  entry->nameBytes += names;
  totalNameBytes += names;
  return 0;
}

objectVolumeInfo* queryBaStatisticsObject::getNextObjectVolumeEntry(objectVolumeInfo* previous) {
  if (volumeList == nullptr) return nullptr;
  // previous is only tested for null; the position itself is kept in cursor, so one object
  // supports one walk at a time. Once the end is reached cursor is null, and further calls return
  // null until a null argument starts again at the first entry.
  cursor = previous == nullptr ? llGetNextItem(volumeList, nullptr)
                               : (cursor != nullptr ? llGetNextItem(volumeList, cursor) : nullptr);
  return cursor != nullptr ? static_cast<objectVolumeInfo*>(llGetData(volumeList, cursor))
                           : nullptr;
}

uint64_t queryBaStatisticsObject::estimateMemoryUtilization(uint64_t nameBytes, uint32_t objects) {
  if (nameBytes == 0) return 0;
  // The cast makes the product 64 bits wide. 12 name bytes and 3 objects give 12 + 168 * 3 = 516.
  return nameBytes + kRestoreBytesPerObject * static_cast<uint64_t>(objects);
}

uint64_t queryBaStatisticsObject::estimateMemoryUtilization(const objectVolumeInfo& volume) {
  return estimateMemoryUtilization(volume.nameBytes, volume.files + volume.directories);
}

dsCompare_t queryBaStatisticsObject::SearchOnVolumeID(const void* entry, const void* key) {
  // The result places the entry relative to the key, so swapping the arguments would both invert
  // it and misread the two types.
  const uint32_t have = static_cast<const objectVolumeInfo*>(entry)->volumeNumber;
  const uint32_t want = *static_cast<const uint32_t*>(key);
  if (have == want) return dsEQUAL;
  return have > want ? dsGREATER : dsLESS;
}

uint32_t queryBaStatisticsObject::mapMediaClassByte(uint8_t mediaClassByte, char* name,
                                                    size_t nameSize) {
  for (const MediaClassRow& row : kMediaClasses) {
    if (row.byte != mediaClassByte) continue;
    if (name != nullptr && nameSize > 0) {
      // nlsprintf supplies the text in memory that is freed here after the copy. snprintf cuts a
      // long name to the buffer and still terminates it, and a missing text leaves an empty name.
      char* text = nullptr;
      nlsprintf(text, row.msgNum);
      std::snprintf(name, nameSize, "%s", text != nullptr ? text : "");
      if (text != nullptr) vltFree(text, __FILE__, __LINE__);
    }
    return row.mediaClass;
  }
  if (name != nullptr && nameSize > 0) std::snprintf(name, nameSize, "%s", "Unknown");
  return mediaClassUnknown;
}
