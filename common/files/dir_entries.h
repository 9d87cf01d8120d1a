// Directory scan and entry lists. The low level (fioScanBegin,
// fioScanDirEntry, fioScanEnd) walks one directory and returns one entry at a
// time with its attributes, applying the name-length limits, the locale check
// and the handling of dangling and looping symbolic links. The upper level
// (fioGetDirEntries2, fioGetFirstDirEntry, fioGetNextDirEntry,
// CheckAddDirEntry) judges each entry, applies EXCLUDE.DIR, binds it to a
// management class, counts it in the file-space statistics and files it in a
// list of subdirectories or a list of other objects, sorted by name when
// asked.
//
// Return codes: 0 an entry; 102 no memory; 104 missing (dangling link);
// 105 a directory that vanished; 106 access denied; 118 a looping link;
// 119 name or path too long; 121 the end; 162 the file system went away;
// 166 a file too large; 196 skip; 199 corrupted; 935 a name the locale
// cannot read (the lists' code for the scan's 196 with type bit 13).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/core/common_startup.h"
#include "common/files/attrib.h"
#include "common/options/policy_bind.h"

struct fileSpec_t;
struct policyObject_t;
class DEventCollector;
class fsStatsObject;

// One directory entry. A node kept in a list is allocated with only the bytes
// up to and including its name's NUL (our own 64-bit layout).
struct S_DirEntNode {
  S_DirEntNode* next;
  Attrib attributes;
  uint8_t flags;   // kDirEntUnreadable, kDirEntCorrupted
  char name[260];  // the directory delimiter, then the entry's name, NUL-terminated
};
inline constexpr uint8_t kDirEntUnreadable = 0x1;  // access denied or vanished
inline constexpr uint8_t kDirEntCorrupted = 0x2;
// Bytes of a node before its name.
inline constexpr size_t kDirEntNodeHead = offsetof(S_DirEntNode, name);

// The Attrib::type bits of the scan and the lists.
inline constexpr uint16_t kAttrTypeNameTooLong = 0x1000;   // bit 12
inline constexpr uint16_t kAttrTypeLocaleFailed = 0x2000;  // bit 13
inline constexpr uint16_t kAttrPlaceLoopedLink = 0x30;     // placement 6
inline constexpr uint16_t kAttrPlaceMountPoint4 = 0x20;    // placement 4

// Scan flags.
inline constexpr int kScanDirs = 0x1;
inline constexpr int kScanObjects = 0x2;
inline constexpr int kScanFollowLinks = 0x4;

// The file-name limits of a path: the longest path and the longest name.
struct fileNameLimits {
  uint16_t maxPathLength;
  uint16_t maxNameLength;
};

// One open scan. The path grows with the entries' names (never a fixed
// buffer), so a deep path with limits off cannot run past it.
struct ScanHandle_t {
  std::string path;     // the directory's full path; the current entry's name is appended
  uint16_t pathLength;  // 0 when the path is the delimiter string alone
  uint8_t scanFlags;
  int dirMode;          // 0: the named object itself, once; else the directory
  int first;            // 1 until the first call
  int flag;             // the caller's, kept
  void* dirStream;      // DIR*, null before the first call
  unsigned char entryType = 0;  // the last entry's d_type; DT_UNKNOWN when not known
  // The file space's basic type, asked at the directory's first entry and
  // lent to the file spec while each entry's attributes are read;
  // fsTypeOf names the file space it was asked for.
  uint16_t fsType = 0xFFFF;
  std::string fsTypeOf;
  // A device of this directory's entries whose file system keeps no ACLs.
  files::AclSupportNote aclNote;
};

inline constexpr int MEMPOOL_INVALID = -1;

// The state of one listing (the caller's record).
struct GetDirEntryData {
  policyObject_t* policy = nullptr;
  int memPoolDir = MEMPOOL_INVALID;
  int memPoolObj = MEMPOOL_INVALID;
  fileSpec_t* fileSpec = nullptr;
  S_DirEntNode** dirList = nullptr;  // either may be null; both may be the same list
  S_DirEntNode** objList = nullptr;
  cliFuncState_t funcState = kCliFuncBackup;
  int dirMode = 1;
  fileNameLimits* limits = nullptr;
  int sortObjs = 0;
  int sortDirs = 0;
  int flag = 0;
  int noExclude = 0;  // turns the scan's name-limit checks and the exclusion checks off
  DEventCollector* eventCollector = nullptr;
  cliType_t clientType = {};
  int scanFlags = 0;
  int listMode = 1;  // 1 lists both kinds; 2 hands back one entry at a time
  int entryReady = 0;
  // The full-size node of the scan (calloc). When listing mode 2 hands an
  // unreadable entry back (entryReady 1, status 121) the caller frees it.
  S_DirEntNode* node = nullptr;
  // Both paths grow with the names appended to them.
  std::string fullPath;
  std::string actualFullPath;
  std::string entryPath;  // the current entry's full name, built again for each
  size_t objCount = 0;    // nodes appended to each list (the sort's room)
  size_t dirCount = 0;
  uint16_t fullPathLen = 0;
  uint16_t actualFullPathLen = 0;
  S_DirEntNode* lastDir = nullptr;
  S_DirEntNode* lastObj = nullptr;
  int nodeSize = 0;
  void* scanHandle = nullptr;
  fsStatsObject* stats = nullptr;
};

// The scan handle in *handle (102 and null on failure). No directory is
// opened yet. actualPath and actualLen are not read.
int fioScanBegin(fileSpec_t* spec, int dirMode, const char* path, uint16_t pathLen,
                 int scanFlags, int flag, void** handle, int unused, const char* actualPath,
                 uint16_t actualLen);
// Fills *node (a full-size node) with the next entry and *nodeSize with the
// bytes the node needs.
int fioScanDirEntry(fileSpec_t* spec, S_DirEntNode** node, int* nodeSize, void* handle,
                    fileNameLimits* limits, int noLimits);
// Closes the directory if open and frees the handle; null is ignored.
void fioScanEnd(void* handle);

int fioOpenDir(ScanHandle_t* scan);
void fioCloseDir(ScanHandle_t* scan);
// 0 with the next name copied to name (kDirNameRoom bytes; a longer name is
// cut to fit), -1 at the end (errno 0) or on error (errno set).
inline constexpr size_t kDirNameRoom = 1024;
int fioReadDir(ScanHandle_t* scan, char* name);

// Lists one directory completely (listing mode 1): the result of the last step.
int fioGetDirEntries2(policyObject_t* policy, int dirPool, int objPool, fileSpec_t* spec,
                      S_DirEntNode** dirList, S_DirEntNode** objList, cliFuncState_t funcState,
                      int scanFlag, fileNameLimits* limits, int sortObjs, int sortDirs, int flag,
                      int noExclude, DEventCollector* events, cliType_t clientType,
                      fsStatsObject* stats);
// One step each; *status becomes 121 when the listing has ended.
int fioGetFirstDirEntry(GetDirEntryData* data, int* status);
int fioGetNextDirEntry(GetDirEntryData* data, int* status);
int CheckAddDirEntry(int* status, GetDirEntryData* data);
// Copies size bytes of node into pool memory and appends the copy: 0 or 102.
int InsertNodeInList(int pool, S_DirEntNode** head, S_DirEntNode** tail, S_DirEntNode* node,
                     int size);
// Byte order of the names.
int CmpDirEntNode(const void* a, const void* b, void* argument);

// Whether the directory (the file specification's full path, "/" when empty)
// holds a subdirectory, or with withObjects any object.
bool fioDoSubdirsExist(fileSpec_t* spec, int withObjects, cliFuncState_t funcState,
                       fileNameLimits* limits, int noLimits);

namespace files {

// Seams for tests: names Linux cannot hold and file systems that vanish. A
// null member keeps the real call; dirScanSetSeams(nullptr) restores all.
struct dirScanSeams {
  // The next name of the open directory into name (room bytes): 0, -1 at
  // the end, else an errno. Names of 256 bytes or more come only this way.
  int (*readDir)(void* dir, char* name, size_t room);
  // fioGetAttrib's contract.
  int (*getAttrib)(fileSpec_t* spec, Attrib* attr, int follow);
  // 0 while the file system is there (fsCheckAvailability).
  int (*availability)(fileSpec_t* spec);
};
void dirScanSetSeams(const dirScanSeams* seams);

}  // namespace files
