// The server correlation table: the file spaces the server keeps for one
// node (id, name, type, dates of the last backup, deletion and image backup,
// code set, rename state and limits). It is filled by the file-space query,
// or, for an object set or a backup set, by the object-set query after the
// server has loaded the set's table of contents; file spaces registered
// during a backup are added one at a time.
//
// The table is a record of 36 operation pointers followed by its private
// data; callers always call through the slots, passing the table itself:
//   t->ctFindItem(t, 0, "/data")
// The operations that only the slots reach are static in corr_table.cpp, so
// the client table's namesakes do not clash with them. Those that the pool
// form of the table shares (the entry getters, ctCheckFSIntegrity and
// ctMakeIndexArray) are declared below, once.
//
// Locks: fills, adds, ctRemTable, ctSetObjSetInfo, ctSetTableType and
// ctTempSetFromNode run under the table's nestable mutex, and the fills also
// hold the session's lock for their whole query. A caller that walks the
// table while another thread may add to it brackets the walk with
// ctLockTable and ctUnlockTable. Getters take no lock. An entry pointer is
// valid until the next fill or ctRemTable.
#pragma once

#include <cstdint>

#include "common/core/dates.h"

class DccStatusOutput;
class Sess_o;
struct LinkedList_t;
struct MutexDesc;
struct fileSpec_t;
struct llNode_t;

// The code page of a file space whose names the server keeps in Unicode.
inline constexpr uint16_t kCtUnicodeCodePage = 0x7000;

// Table types.
inline constexpr uint8_t kCtTableServer = 0;
inline constexpr uint8_t kCtTableObjectSet = 1;
inline constexpr uint8_t kCtTableBackupSet = 2;

// The object-set data type that makes the volume answers ask for a mount.
inline constexpr uint8_t kCtObjSetDataMount = 2;

// Results of ctCheckFSIntegrity.
inline constexpr int kCtIntegral = 0;       // "is_integral"
inline constexpr int kCtNoFs = 1;           // "no_fs"
inline constexpr int kCtIncrDate = 2;       // "incr_date": last backup never completed
inline constexpr int kCtDeletedAfter = 3;   // "del_date": objects deleted after it started
inline constexpr int kCtPolicyChanged = 4;  // "pol_date": policy set changed after it started

// Return codes beside the verbs' and the session's.
inline constexpr int kCtRcNoMemory = 102;
inline constexpr int kCtRcNoSession = 109;   // a fill or a registration without a session
inline constexpr int kCtRcNoStatusOutput = 131;
inline constexpr int kCtRcUnavailable = 162;   // registration answered 2
inline constexpr int kCtRcTocAborted = 244;    // the server gave up loading, or it took too long
inline constexpr int kCtRcTocUnsupported = 58;  // the server cannot load tables of contents

// The server's function-map bit for loading tables of contents.
inline constexpr uint8_t kCtFuncMapLoadToc = 37;

// Bytes of the buffers of fileSpaceInfo_t (terminator included).
inline constexpr int kFsInfoNameSize = 1025;
inline constexpr int kFsInfoTypeSize = 31;
inline constexpr int kFsInfoInfoSize = 513;

// The first 8 bytes of the server's file-space information; the eighth is a
// drive number (1 = 'A', 0 none).
struct dsFSInfo_t {
  uint8_t bytes[8];
};

// One file space as the query verbs and registration deliver it. The caller
// owns the buffers (of the sizes above); fsInfoLen is the length the server
// sent, which may exceed what fsInfo holds.
struct fileSpaceInfo_t {
  char* fsName;         // kFsInfoNameSize bytes
  char driveLetter;
  uint32_t fsID;
  char* fsType;         // kFsInfoTypeSize bytes
  char* fsInfo;         // kFsInfoInfoSize bytes
  uint16_t fsInfoLen;
  nfDate backStartDate;
  nfDate backCompleteDate;
  char delimiter;
  uint16_t codePage;
  uint32_t added;       // 1 when registration created or replaced the file space
  nfDate incrImageDate;
  uint8_t renameState;
  nfDate deleteDate;
  char* macHfsFsName;   // buffer for the HFS name; may be null
  uint32_t maxPathLength;
  uint32_t objectCount;
};

// One entry, in the table's pool, zeroed before it is filled.
struct corrSInfo_t {
  llNode_t* node;        // its node in tableHandle
  uint32_t fsID;
  char* fsName;          // at most kFsInfoNameSize - 1 characters
  char* fsAccess;        // the same string as fsName
  char* fsType;
  char delimiter;
  uint16_t codePage;     // kCtUnicodeCodePage marks a Unicode file space
  uint32_t bIsFSCaseSensitive;
  nfDate backStartDate;
  nfDate backCompleteDate;
  nfDate incrImageDate;
  nfDate deleteDate;
  dsFSInfo_t fsInfo;
  uint32_t reserved1;
  void* extraData;       // tracked heap, freed with the entry; null as made here
  uint8_t renameState;
  uint32_t reserved2;
  char* macHfsFsName;    // null
  uint32_t bIsMacHfsFS;  // 0
  uint32_t maxPathLength;
  uint32_t objectCount;
};

// Private data of a table made by new_CorrSTable.
struct privCorr_t {
  uint32_t reserved;
  LinkedList_t* tableHandle;  // the entries; ctDeletePrivData is the item destructor
  int memPool;                // entries and their strings
  MutexDesc* mutex;           // nestable
  char* fromNode;             // tracked heap
  char* backupSetVolumeName;  // tracked heap
  uint8_t objSetDataType;
  uint8_t tableType;
  int caseSensitivity;
  char* backupSetNames;       // tracked heap
  uint8_t backupSetDataType;
  uint32_t tocSetToken;       // 0 when no table of contents is loaded
  DccStatusOutput* statusOutput;
};

struct corrSTable_t {
  int (*ctGetTable)(Sess_o* sess, corrSTable_t* t);
  int (*ctGetTableForToken)(Sess_o* sess, corrSTable_t* t, uint32_t token);
  int (*ctRemTable)(corrSTable_t* t);
  int (*ctCheckAddFileSpace)(Sess_o* sess, corrSTable_t* t, const char* fsName, char driveLetter,
                             uint32_t* fsIdOut, fileSpec_t* spec);
  int (*ctCheckFSIntegrity)(Sess_o* sess, corrSTable_t* t, const char* fsName);
  unsigned (*ctGetNumEntries)(corrSTable_t* t);
  corrSInfo_t* (*ctGetNextItem)(corrSTable_t* t, corrSInfo_t* prev);
  corrSInfo_t* (*ctFindItem)(corrSTable_t* t, uint32_t fsID, const char* fsName);
  uint32_t (*ctGetfsID)(corrSTable_t* t, corrSInfo_t* e);
  char* (*ctGetFilespaceName)(corrSTable_t* t, corrSInfo_t* e);
  char* (*ctGetMacHfsFsName)(corrSTable_t* t, corrSInfo_t* e);
  uint32_t (*ctGetBIsMacHfsFS)(corrSTable_t* t, corrSInfo_t* e);
  uint32_t (*ctGetBIsFSCaseSensitive)(corrSTable_t* t, corrSInfo_t* e);
  char* (*ctGetFsAccess)(corrSTable_t* t, corrSInfo_t* e);
  char* (*ctGetFilespaceType)(corrSTable_t* t, corrSInfo_t* e);
  void (*ctGetDriveLetter)(corrSTable_t* t, corrSInfo_t* e, char* out);
  nfDate (*ctGetBackStartDate)(corrSTable_t* t, corrSInfo_t* e);
  nfDate (*ctGetBackCompleteDate)(corrSTable_t* t, corrSInfo_t* e);
  corrSInfo_t** (*ctMakeIndexArray)(corrSTable_t* t);
  nfDate (*ctGetIncrImageDate)(corrSTable_t* t, corrSInfo_t* e);
  uint32_t (*ctGetMaxPathLength)(corrSInfo_t* e);
  uint32_t (*ctGetObjectCount)(corrSInfo_t* e);
  nfDate (*ctGetDeleteDate)(corrSTable_t* t, corrSInfo_t* e);
  int (*ctGetFsCsType)(corrSTable_t* t, corrSInfo_t* e);
  uint8_t (*ctGetFsRenameState)(corrSTable_t* t, corrSInfo_t* e);
  int (*ctSetObjSetInfo)(corrSTable_t* t, uint8_t tableType, uint8_t objSetDataType,
                         const char* name);
  int (*ctSetTableType)(corrSTable_t* t, uint8_t tableType);
  void (*ctSetCaseSensitivity)(corrSTable_t* t, int flag);
  int (*ctLockTable)(corrSTable_t* t);
  int (*ctUnlockTable)(corrSTable_t* t);
  uint32_t (*ctGetTocSetToken)(corrSTable_t* t);
  int (*ctSetTocSetToken)(corrSTable_t* t, uint32_t token);
  int (*ctSetBackupSetNames)(corrSTable_t* t, const char* names);
  void (*ctSetBackupSetDataType)(corrSTable_t* t, uint8_t dataType);
  void (*ctSetBackupSetStatusOutput)(corrSTable_t* t, DccStatusOutput* output);
  dsFSInfo_t* (*ctGetFsInfo)(corrSInfo_t* e);
  privCorr_t* privData;
  void* poolData;  // the pool form's data; null here
};

// A new empty table for fromNode (each string copied; any may be null). Its
// type is the backup set's in a local backup-set session, else the server's.
// Null when memory runs out (nothing is left behind).
corrSTable_t* new_CorrSTable(const char* fromNode, const char* backupSetNames,
                             uint32_t tocSetToken, uint8_t backupSetDataType,
                             const char* backupSetVolumeName, uint8_t objSetDataType);
// Empties and frees the table; nothing for null.
void delete_CorrSTable(corrSTable_t* t);

// Replaces the node whose file spaces the next fill lists, under the mutex.
void ctTempSetFromNode(corrSTable_t* t, const char* node);

// The item destructor of the entry list: frees extraData; 0.
int ctDeletePrivData(corrSInfo_t* entry);

// Test seam: how a table-of-contents load waits between polls (null: the
// platform's delay).
void ctSetTocDelayForTest(void (*delay)(int milliseconds));

// ---- Shared with the pool form of the table ----------------------------------------
// Each finds the entry through the table's own slots.

// 0 to 4 (kCtIntegral ... kCtPolicyChanged): whether a journal kept since the
// file space's last incremental backup can still be trusted.
int ctCheckFSIntegrity(Sess_o* sess, corrSTable_t* t, const char* fsName);
// Every entry, sorted byte-wise by name, in an array on the tracked heap that
// the caller frees (vltFree); null for an empty table or when memory is short.
corrSInfo_t** ctMakeIndexArray(corrSTable_t* t);

// Entry getters: a null entry gives 0 or null, and case sensitivity 1.
uint32_t ctGetfsID(corrSTable_t* t, corrSInfo_t* e);
char* ctGetFilespaceName(corrSTable_t* t, corrSInfo_t* e);
char* ctGetMacHfsFsName(corrSTable_t* t, corrSInfo_t* e);
uint32_t ctGetBIsMacHfsFS(corrSTable_t* t, corrSInfo_t* e);
uint32_t ctGetBIsFSCaseSensitive(corrSTable_t* t, corrSInfo_t* e);
char* ctGetFsAccess(corrSTable_t* t, corrSInfo_t* e);
char* ctGetFilespaceType(corrSTable_t* t, corrSInfo_t* e);
// Writes the drive letter ('A' for drive number 1), ':' and a NUL into out
// (3 bytes); an entry without a drive number writes "@:".
void ctGetDriveLetter(corrSTable_t* t, corrSInfo_t* e, char* out);
// The dates by value; a null entry gives minus infinity (all zero).
nfDate ctGetBackStartDate(corrSTable_t* t, corrSInfo_t* e);
nfDate ctGetBackCompleteDate(corrSTable_t* t, corrSInfo_t* e);
nfDate ctGetIncrImageDate(corrSTable_t* t, corrSInfo_t* e);
nfDate ctGetDeleteDate(corrSTable_t* t, corrSInfo_t* e);
uint32_t ctGetMaxPathLength(corrSInfo_t* e);
uint32_t ctGetObjectCount(corrSInfo_t* e);
// 1 for a Unicode file space (code page kCtUnicodeCodePage), else 0.
int ctGetFsCsType(corrSTable_t* t, corrSInfo_t* e);
uint8_t ctGetFsRenameState(corrSTable_t* t, corrSInfo_t* e);
// The entry's own 8 bytes; null for a null entry.
dsFSInfo_t* ctGetFsInfo(corrSInfo_t* e);

// Registers or updates one file space with the server (defined with the
// file-space registration functions).
int fsCheckAdd(Sess_o* sess, fileSpaceInfo_t* info, fileSpec_t* spec);

// ---- Shared with the pool form: building entries and running the fills ------------
// The pool keeps its entries in tables of its own; these take the list, the
// pool and the case rule instead of a table.

// Sets every field of e but node and extraData from fs, the strings copied
// into memPool. 102 when fs lacks a name or a type, or memory is short.
int ctFillCorrItem(int memPool, int caseSensitivity, corrSInfo_t* e, const fileSpaceInfo_t* fs);
// A new entry from fs in memPool, traced and appended to list; 0 or 102.
int ctAppendCorrItem(int memPool, LinkedList_t* list, int caseSensitivity,
                     const fileSpaceInfo_t* fs);
// The entry of fsID when it is not 0, else of fsName (without case where the
// entry is case-insensitive); null when absent or with neither key.
corrSInfo_t* ctFindInList(LinkedList_t* list, uint32_t fsID, const char* fsName);

// Where a fill puts each file space, and what it does before it returns a
// failure (fail may be null).
struct ctFillSink_t {
  int (*add)(void* context, const fileSpaceInfo_t* fs);
  void (*fail)(void* context);
  void* context;
};

// Sends the file-space query for fromNode (the enhanced form with a token
// other than 0) and hands every file space this platform supports to the
// sink; the end of the list gives 0. The caller holds the session's lock.
int ctQueryFileSpaces(Sess_o* sess, const char* fromNode, uint32_t token,
                      const ctFillSink_t& sink);
// The object-set query for volumeName, answering the server's volume
// questions and confirmations on the way; the end of the list gives 0.
int ctQueryObjectSet(Sess_o* sess, const char* fromNode, const char* volumeName,
                     uint8_t objSetDataType, uint8_t tableType, DccStatusOutput* statusOutput,
                     const ctFillSink_t& sink);
// One answer to a table-of-contents load request.
struct ctTocLoadReply {
  uint32_t token;
  uint8_t status;  // 1 running, 2 complete
  uint16_t abortReason;
  uint8_t percent;
  uint16_t delay;  // seconds the server asks to wait before the next poll
};
// One request of a load: action 5 (the ids the caller holds) or 2 (the
// state of token's load); 0 with *reply filled, or the request's code.
using ctTocLoadStep = int (*)(void* context, uint8_t action, uint32_t token,
                              ctTocLoadReply* reply);
// Asks for a load (action 5) and polls it (action 2 with the token of the
// last reply) until the status is 2 or an abort reason comes: 0, *last the
// last reply. Each wait the server asks for is held within 1-60 s and the
// whole poll within an hour (kCtRcTocAborted past it), so a server that never
// finishes cannot hold the caller; a failing step gives its code. *sent
// counts the requests.
int ctPollTocLoad(ctTocLoadStep step, void* context, ctTocLoadReply* last, int* sent);

// Has the server load the table of contents of the backup set named
// backupSetNames, polling with *token and storing the loaded one there; 0 at
// once without names.
int ctLoadToc(Sess_o* sess, const char* backupSetNames, const char* volumeName,
              uint8_t objSetDataType, uint8_t backupSetDataType, uint32_t* token);
// Registers or updates fsName with the server (fsCheckAdd) and hands the
// result to sink.add; 2 becomes kCtRcUnavailable. fsIdOut, when given,
// receives the id in every case.
int ctRegisterFileSpace(Sess_o* sess, const char* fsName, char driveLetter, fileSpec_t* spec,
                        uint32_t* fsIdOut, const ctFillSink_t& sink);

// The record specifications a volume answer carries: block sizes and buffer
// counts of tape and disk (TEST_PVR_BLOCKSIZET, _BLOCKSIZED, _NUMBUFFST,
// _NUMBUFFSD), four 32-bit values high byte first, 0 for a switch not set.
inline constexpr uint16_t kCtVolumeRecSpecsSize = 16;
void ctVolumeRecSpecs(uint8_t* specs);
