// File specifications (fileSpec_t: file space, high-level name = the
// directory path, low-level name = the last component or a pattern) and
// volume specifications (volSpec_t: what the platform's file-space parser
// learns of the volume that holds a path).
// Incomplete: only the fields and operations that the operand parser, the
// platform's file-system functions and the backup verb builders use; the
// correlation entry and the remaining setters and getters are still missing.
#pragma once

#include <cstdint>

// The file-system type code of a specification whose type is not known yet.
inline constexpr uint16_t kFsTypeUndetermined = 65535;
// The name space of this platform's names (case-sensitive, '/' delimited).
inline constexpr int32_t kNameSpaceUnix = 2;

struct volSpec_t {
  int memPool;              // owned: the strings live in it
  char dirDelimiter;        // '/'
  char dirDelimiterStr[2];  // the delimiter as a string
  char* fs;                 // file space (mount point) found for the path
  char* volume;
  char* ntwServer;
  char* ntwAgent;
  int32_t nameSpace;
  int32_t serverNameSpace;
  uint16_t fsType;          // the volume's file-system (TSA) type code
  int32_t caseSensitive;
  char driveLetter;         // 0: none on this platform
  int32_t isUnc;
  int32_t isLocal;
  int32_t isVmp;
  void* connection;
  void* longNameInfo;
  char* macHfsFsName;
  int32_t bIsMacHfsFS;
};

struct fileSpec_t {
  int memPool;              // the strings live in it
  int ownsPool;             // 1 when fmDeleteFileSpec destroys the pool
  char* fs;                 // file space
  char* hl;                 // high-level name: the directory path
  char* ll;                 // low-level name: delimiter + last component
  char* volume;
  char* actualVolName;      // the real volume kept beside an alias
  char* ntwServer;
  char* ntwAgent;
  uint16_t tsaType;
  int32_t nameSpace;
  int32_t serverNameSpace;
  int32_t bIsFSCaseSensitive;
  char dirDelimiter;
  char dirDelimiterStr[2];
  void* connection;
  void* longNameInfo;
  char* macHfsFsName;
  int32_t bIsMacHfsFS;
  char driveLetter;
  int32_t fsIsUncName;
  int32_t fsIsLocal;
  int32_t fsIsVMP;          // the file space is a virtual mount point
  uint32_t fsID;            // the server's file-space id, 0 when unknown
  int32_t fsCsType;         // 1 when the server file space holds Unicode names
  uint16_t fsBasicType;     // kFsTypeUndetermined until known
  int32_t bIsSystemObject;  // SYSTEMOBJECT or SYSTEMSTATE operand
  int32_t bIsDestination;   // made by parseDestOperand
  int32_t bUseVolAlias;     // fs is an alias; actualVolName is the real volume
  int32_t bIsSnapshotRoot;  // the alias came from a snapshot root
  int32_t mntPntFlag;       // the path is known to be a mount point
  char* fullName;           // cache of fmGetFullName, null when stale
  char* virtualFSName;      // the name the server knows a virtual mount point by, "" when none
  char* fsServerCorr;       // the file space's name in the server correlation, "" when none
  char* clientEncrKey;      // client-generated encryption key, "" when none; wiped when replaced
  int32_t hlNoRealFs;       // non-zero: the path carries no real-file-space prefix
  int32_t useActualVolName; // 1: the real-file-space prefix is the actual volume name
  int32_t fsObjClass;       // 2 after initialisation; 31 to 33 select the real-file-space prefix
  int32_t volNameInHl;      // queries lay the actual volume name over the start of the path
};

// fsObjClass of a new file spec.
inline constexpr int32_t kFsObjClassDefault = 2;

// A new specification in a pool of its own (null texts are taken as ""),
// type undetermined; null when memory is short.
fileSpec_t* fmNewFileSpec(const char* fs, const char* hl, const char* ll);
// The same in the caller's pool, which fmDeleteFileSpec leaves alone; pool -1
// makes a pool of its own.
fileSpec_t* fmMPNewFileSpec(int pool, const char* fs, const char* hl, const char* ll);
// Wipes the client encryption key, then destroys the file spec's pool (when
// it owns it) and the record; null is ignored.
void fmDeleteFileSpec(fileSpec_t* spec);

// A new volume specification for the file space ("/" delimiter, this
// platform's name space, case-sensitive, local); null when memory is short.
volSpec_t* fmNewVolSpec(const char* fs);
void fmDeleteVolSpec(volSpec_t* vol);
// Copies the name as the volume's file space: 0, or 102.
int fmSetVolFileSpace(volSpec_t* vol, const char* name);
void fmSetVolNameSpace(volSpec_t* vol, int32_t nameSpace);

// Setters: copies go to the file spec's pool. Those returning int give
// 0, or 102 when memory is short; a null text is taken as "".
int fmSetFileSpace(fileSpec_t* spec, const char* name);  // forgets the full name
int fmSetPathName(fileSpec_t* spec, const char* hl);
int fmSetFileName(fileSpec_t* spec, const char* ll);
int fmSetVolume(fileSpec_t* spec, const char* volume);
int fmSetNTWServer(fileSpec_t* spec, const char* server);
int fmSetNTWAgent(fileSpec_t* spec, const char* agent);
int fmSetMacHfsFsName(fileSpec_t* spec, const char* name);
int fmSetVirtualFSName(fileSpec_t* spec, const char* name);
int fmSetFsServerCorr(fileSpec_t* spec, const char* name);
int fmSetActualVolName(fileSpec_t* spec, const char* name);
// The key is copied; the copy it replaces is wiped first.
int fmSetClientEncrKey(fileSpec_t* spec, const char* key);
// 1: the file space is an alias and actualVolName the real volume.
void fmSetSpecUseVolAlias(fileSpec_t* spec, int32_t flag);
void fmSetTsaType(fileSpec_t* spec, uint16_t type);
void fmSetNameSpace(fileSpec_t* spec, int32_t nameSpace);
void fmSetServerNameSpace(fileSpec_t* spec, int32_t nameSpace);
void fmSetFSCaseSensitivity(fileSpec_t* spec, int32_t caseSensitive);
// The delimiters of the name space: '/' for every name space here.
void fmSetDelimiters(fileSpec_t* spec, int32_t nameSpace);
void fmSetConnection(fileSpec_t* spec, void* connection);
void fmSetLongNameInfo(fileSpec_t* spec, void* info);
void fmSetBIsMacHfsFS(fileSpec_t* spec, int32_t flag);
void fmSetDriveLetter(fileSpec_t* spec, char letter);
void fmSetFsIsUncName(fileSpec_t* spec, int32_t flag);
void fmSetFsIsLocal(fileSpec_t* spec, int32_t flag);
void fmSetFsIsVMP(fileSpec_t* spec, int32_t flag);
void fmSetfsID(fileSpec_t* spec, uint32_t fsID);
void fmSetFsCsType(fileSpec_t* spec, int32_t csType);
void fmSetFsBasicType(fileSpec_t* spec, uint16_t type);
int fmSetMntPntFlag(fileSpec_t* spec, int32_t flag);

// File space, path and name joined (a root file space "/" is not doubled),
// owned by the file spec; "" when memory is short.
const char* fmGetFullName(fileSpec_t* spec);
// With file-system type 0: 1 for name space 2, else 0; otherwise the stored
// case sensitivity.
int fmIsCaseSensitive(const fileSpec_t* spec);
// The stored case-sensitivity flag of the file space, whatever its type.
int fmGetbIsCaseSensitive(const fileSpec_t* spec);
// Traces the file spec's fields (TR_GENERAL or TR_FILEOPS).
void fmPrintFileSpec(const fileSpec_t* spec);

// Delimiter characters of the text, a delimiter right after alternate (when
// alternate is not 0) not counting; multibyte characters are never split.
int fmCountDelimiters(const char* text, char delimiter, char alternate);
// The count-th counted delimiter (1 the first; 0 also the first), or null.
char* fmDirectoryAtCount(char* text, int count, char delimiter, char alternate);
