// File specifications (fileSpec_t: file space, high-level name = the
// directory path, low-level name = the last component or a pattern, with the
// delimiters of their name space, volume and server information, alternate
// and rename names, a volume alias and the words that backup, restore and
// query attach to an object) and volume specifications (volSpec_t: what the
// platform's file-space parser learns of the volume that holds a path).
//
// A record lives in a memory pool with all its strings; string setters leave
// the string they replace in the pool. Both records use this build's own
// 64-bit layout (files_constants.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct LinkedList_t;
struct _CorrCInfo;

// The two-word 64-bit value of the client API: high word, low word (the
// API's public header defines the same record under the same guard).
#ifndef VLT_DSSTRUCT64_DEFINED
#define VLT_DSSTRUCT64_DEFINED
typedef struct dsStruct64_t {
  uint32_t hi;
  uint32_t lo;
} dsStruct64_t;
#endif

// The long-name information word.
typedef uint32_t dsLNInfo_t;

// The file-system type code of a specification whose type is not known yet.
inline constexpr uint16_t kFsTypeUndetermined = 65535;
// tsaType of an ordinary local file system (the default).
inline constexpr uint16_t kTsaLocal = 9;

struct volSpec_t {
  int memPool;              // its own pool
  uint32_t reserved;
  char* fs;
  char dirDelimiter;        // '/'
  char volDelimiter[3];     // "/"
  char dirDelimiterStr[2];  // "/"
  char* volume;             // ""
  char* serverName;         // ""
  char* targetService;      // ""
  void* connection;
  uint16_t tsaType;         // 9
  uint32_t nameSpace;
  uint32_t dotDelimited;
  uint32_t fsIsUncName;
  uint32_t fsIsLocal;
  char driveLetter;         // upper-cased, 0 when none
  uint32_t reserved1;
  uint32_t reserved2;
  uint32_t fsIsVMP;
  uint32_t mntPntFlag;      // 1
  uint32_t afsDfsFS;
  char* macHfsFsName;       // null when none
  uint32_t bIsMacHfsFS;
  uint32_t bIsFSCaseSensitive;  // 1
};

struct fileSpec_t {
  int memPool;              // owns the record and all its strings
  uint32_t fsID;            // the server's file-space id, 0 when unknown
  char* aggrName;
  char* fs;                 // file space
  char* hl;                 // high-level name: the directory path
  char* ll;                 // low-level name: delimiter + last component
  char dirDelimiter;
  char volDelimiter[3];
  char dirDelimiterStr[2];
  char srvDelimiter;
  char srvDelimiterStr[2];
  char* volume;
  char* serverName;
  char* targetService;
  void* connection;         // not owned
  uint16_t tsaType;         // 0 server names, 6 directory tree, 8 server info, 9 local
  uint32_t nameSpace;       // 1 colon-delimited, 2 case-sensitive, 8 dot-delimited reversed
  char* fullName;           // caches of the name builders, current while their flag is 1
  char* ntwFullName;
  char* fullPath;
  uint32_t fullNameValid;
  uint32_t fullPathValid;
  uint32_t ntwFullNameValid;
  uint32_t restoreDestFlag;  // set on a restore destination specification
  uint32_t dotDelimited;
  uint32_t reserved1;
  uint32_t reserved2;
  uint32_t reserved3;
  uint32_t groupMember;     // 1: the backup verbs name the object by actualVolName
  uint8_t deltaSent;
  char* deltaFileName;
  dsStruct64_t deltaSize;
  uint32_t deltaCacheKey;
  char* tempRawEfsFileName;
  uint32_t reserved7;
  uint32_t reserved8;
  uint32_t nwremoteSrv;
  _CorrCInfo* corrEntry;    // not owned
  void* mountEntry;         // not owned
  char driveLetter;         // upper-cased, 0 when none
  uint32_t fsIsUncName;
  uint32_t fsIsLocal;
  uint32_t fnIsRoot;        // recomputed by the full-name and full-path builders
  uint32_t accessChecked;
  uint32_t accessResult1;
  uint32_t accessResult2;
  dsLNInfo_t longNameInfo;
  uint32_t serverNameSpace;
  char* altPathName;
  char* altFileName;
  uint32_t useAltName;
  uint32_t doRename;
  uint32_t doRenameAlways;
  char* newPathName;
  char* newFileName;
  uint32_t renameToNameSpace;
  uint32_t fsNameGiven;     // 1: the file space is used as given (no real-file-space prefix)
  void* systemObjectSpec;   // not owned
  uint32_t fsIsVMP;         // the file space is a virtual mount point
  uint32_t afsDfsFS;
  uint32_t mntPntFlag;      // 1
  uint32_t netAppNfsFlag;
  uint32_t fsBasicType;     // kFsTypeUndetermined until known
  uint32_t systemObjectType;
  char* systemObjectName;
  uint8_t fsCsType;         // 1 when the server file space holds Unicode names
  char escapeChar;
  uint32_t reserved9;
  uint32_t failCountsProcessed;
  uint32_t journalEnd;
  uint32_t keepExcludedDirs;
  uint32_t journalNotify;   // 1
  uint32_t reserved14;
  uint32_t notCountedProcessed;
  char* macHfsFsName;       // null when none
  uint32_t bIsMacHfsFS;
  uint32_t bIsFSCaseSensitive;  // 1
  uint32_t reserved16;
  uint32_t snapshotRootSet;  // the alias is a snapshot root; queries lay actualVolName over hl
  uint32_t scanTypeBits;
  uint32_t snapHandle;
  uint32_t useVolAlias;     // 1 while the names are switched to the volume alias
  char* volNameAlias;
  char* actualVolName;      // saved while the alias is in use
  char actualDriveLetter;
  char* actualVolume;
  char* actualFullPath;     // last results of the actual-name builders
  char* actualFullName;
  uint32_t groupKind;       // 2; 31 to 33 mark the objects of a group
  uint8_t groupByte;        // 1
  uint32_t groupRedrive;
  uint32_t groupSkipped;
  char* virtualFSName;
  uint32_t groupEnumerated;
  dsStruct64_t groupObjId;
  dsStruct64_t groupLeaderObjId;  // the leader of the group that groupObjId names
  uint8_t backupDest;       // 2
  char* fsServerCorr;
  char* clientEncrKey;      // "" when none; its pool is wiped when destroyed
  char* virtualHLName;
  LinkedList_t* extraNames;  // strings in the record's pool
  uint32_t reserved20;
  uint32_t reserved21;
  char* ntdsPath;
  // Of this system's own (files_constants.h).
  uint32_t bIsSystemObject;  // a SYSTEMOBJECT or SYSTEMSTATE operand
  uint32_t fromFileList;     // 1: the name was read from a file list
  uint32_t notFoundReport;   // 1: a request that matches nothing reports it (ends with 2)
  // Bytes of the full name that name the restore's destination root; 0 when
  // unmarked. Below the root no write follows a symbolic link.
  uint32_t destRootLen;
  // Journal marks: the entry came from the journal daemon's answer, and its
  // action was an attribute change.
  uint32_t fromJournal;
  uint32_t jnlAttribChange;
};

// groupKind of a new file spec.
inline constexpr uint32_t kGroupKindDefault = 2;

// ---- Creation, copy and release ------------------------------------------------------
// The creators give null, never end the process, when a pool or the record
// cannot be had (message 1075 on standard error when the pool fails).

// A new record in a pool of its own (null hl and ll are taken as "").
fileSpec_t* fmNewFileSpec(const char* fs, const char* hl, const char* ll);
fileSpec_t* fmNewFileSpec(const wchar_t* fs, const wchar_t* hl, const wchar_t* ll);
// A new record in the caller's pool.
fileSpec_t* fmMPNewFileSpec(int pool, const char* aggrName, const char* fs, const char* hl,
                            const char* ll);
// Applies the defaults to every field but memPool, fs, hl and ll.
void InitFileSpec(fileSpec_t* spec);
void fmInitFileSpec(fileSpec_t* spec);
// Destroys the record's pool (with every record and string in it); null is
// ignored. A pool that held a key is zeroed before it is freed.
void fmDeleteFileSpec(fileSpec_t* spec);

// Owns a file specification and deletes it with fmDeleteFileSpec.
struct fileSpecDeleter {
  void operator()(fileSpec_t* spec) const { fmDeleteFileSpec(spec); }
};
using fileSpecPtr = std::unique_ptr<fileSpec_t, fileSpecDeleter>;
// A copy in the given pool, by the setters' rules; null for a null source,
// pool -1 or a failed allocation.
fileSpec_t* fmMPCopyFileSpec(int pool, const fileSpec_t* src);
// A copy in the source's pool: it goes when the source's pool goes.
fileSpec_t* fmCopyFileSpec(const fileSpec_t* src);
// A field-by-field copy in a pool of its own, caches and flags included.
fileSpec_t* fmFileSpecDup(const fileSpec_t* src);

// ---- Setters of fileSpec_t -----------------------------------------------------------
// Strings are copied into the pool (the fmMP forms into the given pool); a
// null string stores "" unless said otherwise. 0, 102 when a copy cannot be
// made, 109 for a null record or a wide name that does not convert.
int fmSetAggrName(fileSpec_t* spec, const char* name);
int fmMPSetAggrName(int pool, fileSpec_t* spec, const char* name);
int fmSetFileSpace(fileSpec_t* spec, const char* name);
int fmSetFileSpace(fileSpec_t* spec, const wchar_t* name);
int fmMPSetFileSpace(int pool, fileSpec_t* spec, const char* name);
int fmSetPathName(fileSpec_t* spec, const char* hl);
int fmSetPathName(fileSpec_t* spec, const wchar_t* hl);
int fmMPSetPathName(int pool, fileSpec_t* spec, const char* hl);
int fmSetFileName(fileSpec_t* spec, const char* ll);
int fmSetFileName(fileSpec_t* spec, const wchar_t* ll);
int fmMPSetFileName(int pool, fileSpec_t* spec, const char* ll);
// Exactly len bytes (or wide characters) and a NUL.
int fmzSetPathName(fileSpec_t* spec, const char* hl, size_t len);
int fmzSetPathName(fileSpec_t* spec, const wchar_t* hl, size_t len);
int fmzSetFileName(fileSpec_t* spec, const char* ll, size_t len);
int fmzSetFileName(fileSpec_t* spec, const wchar_t* ll, size_t len);
// A trailing '/' is dropped unless tsaType is 6.
int fmSetVolume(fileSpec_t* spec, const char* volume);
int fmMPSetVolume(int pool, fileSpec_t* spec, const char* volume);
// A leading '/' is dropped.
int fmSetNTWServer(fileSpec_t* spec, const char* server);
int fmSetNTWAgent(fileSpec_t* spec, const char* agent);
int fmMPSetNTWServer(int pool, fileSpec_t* spec, const char* server);
int fmMPSetNTWAgent(int pool, fileSpec_t* spec, const char* agent);
int fmSetDirDelimiter(fileSpec_t* spec, char delimiter);
int fmSetSrvDelimiter(fileSpec_t* spec, char delimiter);
// At most two characters.
int fmSetVolDelimiter(fileSpec_t* spec, const char* delimiter);
// The delimiters of a name space; nothing changes while tsaType is 9.
int fmSetDelimiters(fileSpec_t* spec, uint32_t nameSpace);
int fmSetfsID(fileSpec_t* spec, uint32_t fsID);
int fmSetTsaType(fileSpec_t* spec, uint16_t type);
int fmSetNameSpace(fileSpec_t* spec, uint32_t nameSpace);
int fmSetLocalNameSpace(fileSpec_t* spec, uint32_t nameSpace);
int fmSetConnection(fileSpec_t* spec, void* connection);
int fmSetCorrEntry(fileSpec_t* spec, _CorrCInfo* entry);
int fmSetMountEntry(fileSpec_t* spec, void* entry);
// Traces instead of failing for a null record.
void fmSetFsBasicType(fileSpec_t* spec, uint32_t type);
// Stored upper-cased.
int fmSetDriveLetter(fileSpec_t* spec, char letter);
int fmSetFsIsUncName(fileSpec_t* spec, uint32_t flag);
int fmSetFsIsLocal(fileSpec_t* spec, uint32_t flag);
int fmSetFnIsRoot(fileSpec_t* spec, uint32_t flag);
int fmSetnwremoteSrv(fileSpec_t* spec, uint32_t flag);
int fmSetFsIsVMP(fileSpec_t* spec, uint32_t flag);
int fmSetMntPntFlag(fileSpec_t* spec, uint32_t flag);
int fmSetNetAppNfsFlag(fileSpec_t* spec, uint32_t flag);
int fmSetAfsDfsFS(fileSpec_t* spec, uint32_t flag);
int fmSetBIsMacHfsFS(fileSpec_t* spec, uint32_t flag);
int fmSetLongNameInfo(fileSpec_t* spec, dsLNInfo_t info);
int fmSetServerNameSpace(fileSpec_t* spec, uint32_t nameSpace);
int fmSetUseAltName(fileSpec_t* spec, uint32_t flag);
int fmSetDoRename(fileSpec_t* spec, uint32_t flag);
int fmSetDoRenameAlways(fileSpec_t* spec, uint32_t flag);
int fmSetRenameToNameSpace(fileSpec_t* spec, uint32_t nameSpace);
int fmSetAltPathName(fileSpec_t* spec, const char* name);
int fmSetAltFileName(fileSpec_t* spec, const char* name);
int fmSetNewPathName(fileSpec_t* spec, const char* name);
int fmSetNewFileName(fileSpec_t* spec, const char* name);
int fmSetFsServerCorr(fileSpec_t* spec, const char* name);
// A null or empty name stores null.
int fmSetMacHfsFsName(fileSpec_t* spec, const char* name);
// 109 for a null record or value.
int fmSetSystemObjectName(fileSpec_t* spec, const char* name);
int fmSetDeltaFileName(fileSpec_t* spec, const char* name);
int fmSetTempRawEfsFileName(fileSpec_t* spec, const char* name);
void fmSetSystemObjectType(fileSpec_t* spec, uint32_t type);
int fmSetSystemObjectSpec(fileSpec_t* spec, void* objectSpec);
void fmSetFsCsType(fileSpec_t* spec, uint8_t csType);
int fmSetVirtualFSName(fileSpec_t* spec, const char* name);
int fmSetVirtualFSName(fileSpec_t* spec, const wchar_t* name);
int fmSetVirtualHLName(fileSpec_t* spec, const char* name);
int fmSetVirtualHLName(fileSpec_t* spec, const wchar_t* name);
int fmSetNTDSPath(fileSpec_t* spec, const char* path);
int fmSetNTDSPath(fileSpec_t* spec, const wchar_t* path);
// The key is copied; the copy it replaces is wiped, and the pool is marked so
// that destroying it zeroes its memory.
int fmSetClientEncrKey(fileSpec_t* spec, const char* key);
int fmSetSnapHandle(fileSpec_t* spec, uint32_t handle);
uint32_t fmGetSnapHandle(const fileSpec_t* spec);
int fmSetVolNameAlias(fileSpec_t* spec, const char* alias);
char* fmGetVolNameAlias(const fileSpec_t* spec);
int fmSetActualVolName(fileSpec_t* spec, const char* name);
// A trailing '/' is dropped.
int fmSetActualVolume(fileSpec_t* spec, const char* volume);
int fmSetActualDriveLetter(fileSpec_t* spec, char letter);
// From the platform's file-system information (kept on failure), from a
// correlation entry when one is given, or the given value.
int fmSetFSCaseSensitivity(fileSpec_t* spec);
int fmSetFSCaseSensitivity(fileSpec_t* spec, _CorrCInfo* entry);
int fmSetFSCaseSensitivity(fileSpec_t* spec, int value);

// Switches the names to the volume alias and back (109 for a null record).
int fmUseVolNameAlias(fileSpec_t* spec);

// ---- Setters of volSpec_t ------------------------------------------------------------

// A new record in a pool of its own; null when it cannot be had.
volSpec_t* fmNewVolSpec(const char* fs);
void fmDeleteVolSpec(volSpec_t* vol);
int fmSetVolFileSpace(volSpec_t* vol, const char* name);
int fmSetVolumeName(volSpec_t* vol, const char* name);
int fmSetVolNTWServer(volSpec_t* vol, const char* name);
int fmSetVolNTWAgent(volSpec_t* vol, const char* name);
int fmSetVolMacHfsFsName(volSpec_t* vol, const char* name);
int fmSetVolConnection(volSpec_t* vol, void* connection);
int fmSetVolTsaType(volSpec_t* vol, uint16_t type);
int fmSetVolNameSpace(volSpec_t* vol, uint32_t nameSpace);
int fmSetVolFsIsUncName(volSpec_t* vol, uint32_t flag);
int fmSetVolFsIsLocal(volSpec_t* vol, uint32_t flag);
int fmSetVolFsIsVMP(volSpec_t* vol, uint32_t flag);
int fmSetVolMntPntFlag(volSpec_t* vol, uint32_t flag);
int fmSetVolAfsDfsFS(volSpec_t* vol, uint32_t flag);
int fmSetVolBIsMacHfsFS(volSpec_t* vol, uint32_t flag);
int fmSetVolBIsFSCaseSensitive(volSpec_t* vol, uint32_t flag);
int fmSetVolDriveLetter(volSpec_t* vol, char letter);
int fmSetVolDirDelimiter(volSpec_t* vol, char delimiter);
int fmSetVolVolDelimiter(volSpec_t* vol, const char* delimiter);
int fmSetVolDelimiters(volSpec_t* vol, uint32_t nameSpace);

// ---- Queries -------------------------------------------------------------------------

// Null for a null record; actualVolName under the alias, volume for tsaType 6,
// else fs.
char* fmGetActualFileSpace(const fileSpec_t* spec);
// A copy of the volume in the record's pool.
char* fmGetRealVolume(fileSpec_t* spec);
// With tsaType 0 the name space decides (2: 1; 0, 1, 3 to 10: 0); otherwise,
// and for other name spaces, the stored flag.
int fmIsCaseSensitive(const fileSpec_t* spec);
// The stored flag, whatever the type.
int fmGetbIsCaseSensitive(const fileSpec_t* spec);
int fmSetFSStatusFlagBits(fileSpec_t* spec);
int fmIsFileSizeChecked(fileSpec_t* spec);
// Traces the record under the file-system trace class.
void fmPrintFileSpec(const fileSpec_t* spec);
char* fmStripNTWServerName(char* name);
int fmSplitServerFS(fileSpec_t* spec, const char* name);

// ---- Names (built by the name rules of their own file) -------------------------------

char* fmGetFullName(fileSpec_t* spec);
char* fmGetFullPath(fileSpec_t* spec);
char* fmGetActualFullName(fileSpec_t* spec);
int fmSetSpecUseVolAlias(fileSpec_t* spec, uint32_t on);
int fmParseUncName(fileSpec_t* spec, int followLinks);
unsigned fmCountDelimiters(const char* text, char delimiter, char escape);
char* fmDirectoryAtCount(char* text, unsigned count, char delimiter, char escape);
