// DccSystemObjectList: the system objects that one restore run brings back.
// The restore controller makes one per run; the no-query restore adds an
// entry per system-object group leader and per shadow-copy (VSS) file space,
// and the consumer post-processes the list once a request is restored.
// On this platform no VSS writer or requestor exists: no component is ever
// registered and no VSS restore is started.
//
// The restore context passed to the operations is the restore processing's
// RestorePrivObject_t. The list has no lock: one thread uses it at a time.
#pragma once

#include <cstdint>

#include "common/sources/sources_constants.h"

struct Attrib;
struct LinkedList_t;
struct RestoreSpec_t;
struct fileSpec_t;

// One entry (vltCalloc); its restore request lives in the entry's own pool.
struct sysObjEntry_t {
  RestoreSpec_t* spec;
  uint64_t groupId;  // the group leader's object id
  int memPool;  // -1 when none
  char* text;  // owned; nothing sets it here
  char dateStamp[sources::kSysObjDateStampSize];  // VSS entries: YYYYMMDDhhmmss
};

// A VSS component of a request's component list.
struct vssComponent_t {
  uint64_t objId;
  char* path;
  uint32_t flags;
};

class DccSystemObjectList {
 public:
  DccSystemObjectList();
  virtual ~DccSystemObjectList();
  DccSystemObjectList(const DccSystemObjectList&) = delete;
  DccSystemObjectList& operator=(const DccSystemObjectList&) = delete;

  // An entry for the group leader, unless TEST_SYSTEMOBJECT is set or an
  // entry of type 0 is still listed. 0, or 102 when memory runs out.
  int addSystemObject(void* restObj, const char* fsName, fileSpec_t* fileSpec, Attrib* attrib,
                      uint64_t groupId);
  // The entry of the file space (one per name, case-insensitive), made on
  // first use. Objects of "BACKUP_STATE" and "\VSS_METADATA" are ignored. 0,
  // or 102 (message 5250 in the error log) when memory runs out.
  int addVssObject(void* restObj, const char* fsName, const char* path, const char* name,
                   Attrib* attrib, fileSpec_t* fileSpec, uint64_t groupId);
  // Prepares the VSS restore of the file space's entries: 0.
  int startVssRequest(void* restObj, RestoreSpec_t* spec, const char* fsName);
  // The restore request of the group leader: 0, or -1 when no entry has it.
  int getGroupInfo(uint64_t groupId, RestoreSpec_t** spec);
  // 11 (a leader) for id 0, else 12.
  uint8_t getObjectType(uint64_t groupId);
  // Asks for the reboot message of every entry as the restore requires: 0.
  int postProcess(void* restObj);
  // The last component of the file space's entries with the object id, or
  // null (always null here).
  vssComponent_t* findVssCompForObject(const char* fsName, uint64_t objId);
  // The item destructor; null is ignored.
  static void FreeList(void* entry);

  uint32_t entryCount() const;
  sysObjEntry_t* entryAt(uint32_t index) const;

 private:
  sysObjEntry_t* newEntry(int* rc);
  sysObjEntry_t* findByFsName(const char* fsName) const;

  LinkedList_t* list;
};
