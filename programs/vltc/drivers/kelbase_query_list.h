// The backups of the database product as the server holds them: one file
// space per database ("/" + database), and in it per backup a tree of group
// leaders: the database leader (type 20, path "/instance/database", file
// "/LOC"), its members the backup-state leader ("/BACKUP_STATE/LOC",
// "/yyyymmddhhmmss"), the configuration objects ("/CONFIG") and one leader
// per host ("/LOC", "/host"); each host leader has one per partition
// ("/LOC/host", "/partition"), and a partition leader the backed-up objects.
// LOC is "LOCAL" for local backups (location 1) and "KVD" for backups on
// the server (location 2).
//
// kelbaseGroupBuildQueryList reads that tree back as a four-level list
// (database, host, partition, object); the filters cut it down. Every level
// is a LinkedList_t whose item destructor frees the entry and its subtree;
// texts are tracked copies.
#pragma once

#include <cstdint>

#include "common/core/dates.h"
#include "common/files/attrib.h"
#include "common/verbs/query_resp.h"

class Sess_o;
struct LinkedList_t;
struct corrSTable_t;
struct fileSpec_t;

// Locations of a backup and their names.
inline constexpr uint8_t kKelbaseLocal = 1;
inline constexpr uint8_t kKelbaseServer = 2;
inline constexpr char kKelbaseLocalName[] = "LOCAL";
inline constexpr char kKelbaseServerName[] = "KVD";
// What the database-level query names when both locations are wanted.
inline constexpr char kKelbaseAnyLocation[] = "*";
inline constexpr char kKelbaseConfigName[] = "CONFIG";
inline constexpr char kKelbaseStateName[] = "BACKUP_STATE";
inline constexpr char kKelbasePartitionPrefix[] = "PARTITIONNAME_";
inline constexpr size_t kKelbaseObjInfoSize = 1536;

// Codes.
inline constexpr int kKelbaseRcNotFound = 2;
inline constexpr int kKelbaseRcNoMemory = 102;
inline constexpr int kKelbaseRcBadArg = 109;
inline constexpr int kKelbaseRcFinished = 121;

// The local-backup form as this module reads it from an Attrib's platform
// part.
struct kelbaseDepAttrib_t {
  nfDate backupDate;
  uint64_t size;
  uint8_t depType;
  uint8_t location;
  uint16_t stateFlags;
  uint32_t functionCode;
};
void kelbaseDepFromLocal(const localBkupDepAttrib_t& lb, kelbaseDepAttrib_t* out);
void kelbaseDepToLocal(const kelbaseDepAttrib_t& dep, localBkupDepAttrib_t* lb);
// The local-backup form carried in attrib's platform part.
localBkupDepAttrib_t kelbaseLocalForm(const Attrib& attrib);

struct kelbaseObjectGroupQuery_t {
  char* name;  // file space, path and file name joined
  uint8_t doneFlag;
  uint64_t objId;
  uint8_t objType;
  Attrib* attrib;
  ServerAttrib* serverAttrib;
  uint32_t fsID;
  uint8_t objInfo[kKelbaseObjInfoSize];
  uint16_t objInfoLength;
};

struct kelbasePartitionGroupQuery_t {
  char* name;
  uint64_t objId;
  uint64_t size;
  int32_t selected;
  char* fileName;  // or null
  LinkedList_t* objectList;
};

struct kelbaseHostGroupQuery_t {
  char* name;
  uint64_t objId;
  uint64_t size;
  int32_t selected;
  LinkedList_t* partitionList;
};

struct kelbaseDatabaseGroupQuery_t {
  char* fsName;
  char* instanceName;
  char* dbName;
  char* locationName;
  uint64_t objId;
  nfDate backupDate;
  uint64_t size;
  int32_t objState;
  int32_t selected;
  uint8_t location;
  uint8_t pickLevel;
  uint8_t removeMark;
  uint16_t stateFlags;
  uint8_t depType;
  uint32_t functionCode;
  char* backupStateHl;
  char* backupStateLl;
  uint64_t backupStateObjId;
  LinkedList_t* hostList;
};

// The location name the database-level query asks for: "LOCAL" for 1,
// "KVD" for 2, "*" for both (3) and any other value.
const char* kelbaseLocationQueryName(uint8_t destination);
// "LOCAL" for 1, "KVD" for any other location.
const char* kelbaseLocationName(uint8_t location);

// Builds the list (see the header comment) into *list, which must be null on
// entry; the caller deletes it (also after a failure). state: 1 active, 2
// inactive, 255 any; a point in time other than minus infinity asks for
// any state and keeps per location the newest backup at or before it.
// withHosts also reads hosts, partitions and objects. With groupObjId the
// database leader is not queried: one entry is built from the arguments.
// 0; 2 when nothing matched (or no such file space); 102; 109; the verbs'
// codes.
int kelbaseGroupBuildQueryList(const char* database, const char* host, const char* partition,
                               Sess_o* sess, uint8_t state, int withHosts, const nfDate* pitDate,
                               uint8_t destination, corrSTable_t* table, LinkedList_t** list,
                               uint64_t groupObjId, const localBkupDepAttrib_t* dep);

// Newest first; then per location only the newest backup at or before the
// point in time (nothing removed for minus infinity).
void FilterPitDate(LinkedList_t* list, uint8_t destination, const nfDate* pitDate);
int kelbaseGroupSortCompare(const void* a, const void* b, void* argument);
void RemoveListEntries(LinkedList_t* list);
void kelbaseGroupPickFilter(LinkedList_t* list);
void kelbaseGroupInactiveFilter(LinkedList_t* list);
void kelbaseGroupFuncBasedFilter(LinkedList_t* list, int withdraw, uint32_t* count);
void kelbaseGroupBackupStateFilter(LinkedList_t* list, uint32_t* count);

// The entry constructors: a new entry, or null with *rc (102, 109).
kelbaseDatabaseGroupQuery_t* kelbaseGroupCreateDatabaseQueryEntry(
    const char* fsName, const char* pathName, uint64_t objId, int32_t state, const char* fileName,
    const localBkupDepAttrib_t* dep, int* rc);
kelbaseDatabaseGroupQuery_t* kelbaseGroupCreateDatabaseQueryEntry(const char* fsName,
                                                                  const char* instanceName,
                                                                  const char* dbName,
                                                                  uint8_t location,
                                                                  const nfDate* date, int* rc);
kelbaseHostGroupQuery_t* kelbaseGroupCreateHostQueryEntry(const char* fileName, uint64_t objId,
                                                          uint64_t size, int* rc);
kelbaseHostGroupQuery_t* kelbaseGroupCreateHostQueryEntry(const char* hostName, int* rc);
kelbasePartitionGroupQuery_t* kelbaseGroupCreatePartitionQueryEntry(const char* fileName,
                                                                    uint64_t objId, uint64_t size,
                                                                    int* rc);
kelbasePartitionGroupQuery_t* kelbaseGroupCreatePartitionQueryEntry(const char* partitionName,
                                                                    const char* fileName, int* rc);
// objInfoLength is clamped to 0..1536.
kelbaseObjectGroupQuery_t* kelbaseGroupCreateObjectQueryEntry(
    const char* name, uint64_t objId, uint8_t objType, const Attrib* attrib,
    const ServerAttrib* serverAttrib, uint32_t fsID, const uint8_t* objInfo, int16_t objInfoLength,
    int* rc);

int kelbaseDbListDestructor(kelbaseDatabaseGroupQuery_t* entry);
int kelbaseHostListDestructor(kelbaseHostGroupQuery_t* entry);
int kelbasePartitionListDestructor(kelbasePartitionGroupQuery_t* entry);
int kelbaseObjectListDestructor(kelbaseObjectGroupQuery_t* entry);
// The lists' item destructors.
void kelbaseDbListDestructorData(void* entry);
void kelbaseHostListDestructorData(void* entry);
void kelbasePartitionListDestructorData(void* entry);
void kelbaseObjectListDestructorData(void* entry);

// The number after the prefix "PARTITIONNAME_"; 0 for a name not longer
// than the prefix.
long kelbaseGetPartitionId(const char* partitionName);
