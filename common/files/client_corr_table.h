// The client correlation table: one entry per local file system, with what
// the platform reports of it (type, capacity, remote and removable flags,
// mount path, case sensitivity), whether the journal daemon journals it, and
// the values other layers attach later (the server file-space id and code-set
// type it corresponds to, snapshot state, alternate name, NFS details).
//
// The table is a record of operations followed by a pointer to its private
// data; callers always go through the operations:
//   table->ctFindItem(table, nullptr, "/data", nullptr)
// The operations themselves are private to the table's source, so the server
// table's operations of the same names do not clash with them.
//
// Entries and their strings live in the table's memory pool until
// ctRemTable; a fileSpec_t's corrEntry must not be used after it.
//
// ctGetTable, ctRemTable and ctCheckAddFileSpace run under the table's
// nestable mutex; lookups, walks, getters and setters take no lock, so
// callers use them while no other thread changes the table.
#pragma once

#include <cstdint>

struct Comm_p;
struct LinkedList_t;
struct MutexDesc;
struct fileSpec_t;
struct llNode_t;

// Filter bits of ctGetNextItem.
inline constexpr uint16_t kCtFilterLocal = 0x01;
inline constexpr uint16_t kCtFilterRemote = 0x02;
inline constexpr uint16_t kCtFilterRemovable = 0x04;
inline constexpr uint16_t kCtFilterSpecial = 0x10;
inline constexpr uint16_t kCtFilterAll = 0xFF;

// One entry (fields in the system's order; our own 64-bit layout).
struct _CorrCInfo {
  llNode_t* node;          // the entry's node in the item list
  void* corrCID;           // the entry's own address: the id handed to callers
  char* fsName;            // file-space name
  char* fsType;            // type name of the file-system information
  char delimiter;          // '/'
  uint16_t reservedWord;   // 0 here
  char driveLetter;
  uint64_t fsCapacity;     // bytes
  uint64_t fsOccupancy;    // bytes
  double fsCapacityKB;
  uint32_t blockSize;
  uint32_t percentUsed;
  uint32_t isJournaled;    // the journal daemon journals this file system
  uint32_t isRemote;
  uint32_t isRemovable;
  uint32_t nameValid;      // the information carries a usable name
  uint32_t hasLabel;       // the information carries a volume label
  uint32_t dupName;        // another entry has this name and another access path
  uint32_t driveFlag;      // drive-letter naming applies
  uint32_t hasMountPath;
  uint64_t devId;          // the mount's device
  uint32_t fsBasicType;    // type code; 0xFFFF not recognised
  uint32_t specialFs;      // class flag for filter bit 0x10; 0 here
  uint32_t associatedFsID; // correlated server file-space id; 0 until set
  char* fsAccess;          // access path: the file space of the file specification it was made for
  char* serverName;
  char* targetService;
  uint32_t reserved1;
  uint32_t reserved2;
  uint32_t infoWord;       // 0 here
  uint32_t isClusterDisk;
  uint8_t associatedFsCsType;
  uint32_t bIsFSCaseSensitive;
  uint32_t isSnapActive;
  uint32_t snapHandle;
  char* altName;
  char* mountPath;         // only when hasMountPath is 1
  char* label;             // only when hasLabel is 1
  char* macHfsFsName;
  uint32_t bIsMacHfsFS;
  char* remoteServer;
  char* remoteVolume;
  char* remoteExportPath;
  char* remoteMntOptions;
  int psDiskMapRC;         // the platform's disk-mapping result
};

// The private data. items is made without an item destructor and without a
// pool, so its nodes come from the tracked heap; the entries are in memPool.
struct corrCPriv {
  LinkedList_t* items;
  int memPool;             // -1 once ctRemTable destroyed it
  MutexDesc* mutex;        // nestable
};

struct corrCTable_t;
typedef _CorrCInfo* ctEntry_p;

struct corrCTable_t {
  // Builds the table from the platform's file systems of queryType (mount
  // kinds). With both serverName and nodeName the journal daemon is asked of
  // each (jnlComm, or a connection opened here); flag is not used. 0, or 102
  // without memory, the mutex's code, or the walk's failing code.
  int (*ctGetTable)(corrCTable_t* t, uint16_t queryType, const char* serverName,
                    const char* nodeName, Comm_p* jnlComm, int flag);
  // Destroys the entries and the pool: afterwards the table can only be
  // deleted. 0 or the mutex's code.
  int (*ctRemTable)(corrCTable_t* t);
  // The id of the entry of the file specification's file space into corrId. A
  // missing entry is made (not journaled) from the platform's information
  // (or the virtual mount point's), and the file specification's corrEntry and
  // case flag are set from it. 0; 124 when the platform cannot describe the
  // file system (corrId untouched); 102; 109 for a null argument; or the
  // mutex's code.
  int (*ctCheckAddFileSpace)(corrCTable_t* t, fileSpec_t* spec, void** corrId);
  unsigned (*ctGetNumEntries)(corrCTable_t* t);
  // The first entry after prev (the first of all for null) that passes the
  // filter bits; null at the end.
  ctEntry_p (*ctGetNextItem)(corrCTable_t* t, ctEntry_p prev, uint16_t filter);
  // A non-null corrId is returned unchanged, as the entry it names; else the
  // first entry of that name, else of that access path (by each entry's case
  // rule). Null when nothing matches or nothing is given.
  ctEntry_p (*ctFindItem)(corrCTable_t* t, void* corrId, const char* fsName,
                          const char* fsAccess);
  void* (*ctGetcorrCID)(corrCTable_t* t, ctEntry_p e);
  char* (*ctGetFilespaceName)(corrCTable_t* t, ctEntry_p e);
  char* (*ctGetMacHfsFsName)(corrCTable_t* t, ctEntry_p e);
  int (*ctSetMacHfsFsName)(corrCTable_t* t, ctEntry_p e, const char* name);
  uint32_t (*ctGetBIsMacHfsFS)(corrCTable_t* t, ctEntry_p e);
  int (*ctSetBIsMacHfsFS)(corrCTable_t* t, ctEntry_p e, uint32_t flag);
  uint32_t (*ctGetBIsFSCaseSensitive)(corrCTable_t* t, ctEntry_p e);
  char* (*ctGetFilespaceAccess)(corrCTable_t* t, ctEntry_p e);
  char* (*ctGetFilespaceType)(corrCTable_t* t, ctEntry_p e);
  // Writes the drive letter, ':' and a NUL: three bytes.
  void (*ctGetDriveLetter)(corrCTable_t* t, ctEntry_p e, char* out);
  uint32_t (*ctGetAssociatedFsID)(corrCTable_t* t, ctEntry_p e);
  void (*ctSetAssociatedFsID)(corrCTable_t* t, ctEntry_p e, uint32_t id);
  uint8_t (*ctGetAssociatedFsCsType)(corrCTable_t* t, ctEntry_p e);
  void (*ctSetAssociatedFsCsType)(corrCTable_t* t, ctEntry_p e, uint8_t csType);
  uint32_t (*ctIsClusterDisk)(corrCTable_t* t, ctEntry_p e);
  uint32_t (*ctIsJournaled)(corrCTable_t* t, ctEntry_p e);
  char* (*ctGetAltName)(corrCTable_t* t, ctEntry_p e);
  // 102 for a null table or entry; a null name clears the field.
  int (*ctSetAltName)(corrCTable_t* t, ctEntry_p e, const char* name);
  uint32_t (*ctGetIsSnapActive)(corrCTable_t* t, ctEntry_p e);
  // 0, or 102 for a null entry.
  int (*ctSetIsSnapActive)(corrCTable_t* t, ctEntry_p e, uint32_t active);
  uint32_t (*ctGetSnapHandle)(corrCTable_t* t, ctEntry_p e);
  int (*ctSetSnapHandle)(corrCTable_t* t, ctEntry_p e, uint32_t handle);
  char* (*ctGetMountPath)(corrCTable_t* t, ctEntry_p e);
  // The string setters: a null or empty value clears the field (0); else a
  // copy in the table's pool: 0, or 102 without private data or memory.
  char* (*ctGetRemoteServer)(corrCTable_t* t, ctEntry_p e);
  int (*ctSetRemoteServer)(corrCTable_t* t, ctEntry_p e, const char* value);
  char* (*ctGetRemoteVolume)(corrCTable_t* t, ctEntry_p e);
  int (*ctSetRemoteVolume)(corrCTable_t* t, ctEntry_p e, const char* value);
  char* (*ctGetRemoteExportPath)(corrCTable_t* t, ctEntry_p e);
  int (*ctSetRemoteExportPath)(corrCTable_t* t, ctEntry_p e, const char* value);
  char* (*ctGetRemoteMntOptions)(corrCTable_t* t, ctEntry_p e);
  int (*ctSetRemoteMntOptions)(corrCTable_t* t, ctEntry_p e, const char* value);
  int (*ctGetPsDiskMapRC)(corrCTable_t* t, ctEntry_p e);
  // 0, or 102 when the table has no private data.
  int (*ctSetPsDiskMapRC)(corrCTable_t* t, ctEntry_p e, int rc);

  corrCPriv* priv;
};

// An empty table (pool, list and mutex made); null when any of them cannot
// be made, with whatever was made released.
corrCTable_t* new_CorrCTable(void);
// Removes the entries (when not done yet), then frees the list, the pool,
// the mutex and both records. Null is ignored.
void delete_CorrCTable(corrCTable_t* t);
