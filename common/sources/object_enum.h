// Object enumeration: a caller-built list of object descriptors turned into
// a stream of object paths, one per call. Each descriptor's file entries name
// directories with a file name or a wildcard pattern, optionally recursive;
// the platform expands them, the descriptor's exclude patterns drop objects,
// and for objects read from snapshot volumes each path is translated from its
// real volume to the snapshot volume (and back for the exclude test) with a
// volume list. The backup variant applies excludes; the copy variant instead
// gives each object a destination name. Records are our own 64-bit layouts
// from the tracked allocator.
#pragma once

#include <cstdint>

#include "common/options/pattern_match.h"

struct LinkedList_t;

// The room of the name buffers of the enumeration, terminator counted.
inline constexpr int kObjEnumNameSize = 1280;
inline constexpr int kObjEnumVolumeSize = 1024;

// Codes beside the platform's.
inline constexpr int kObjEnumRcNoMemory = 102;
inline constexpr int kObjEnumRcCannotOpen = 104;
inline constexpr int kObjEnumRcNoVolume = 105;
inline constexpr int kObjEnumRcBadArg = 109;
inline constexpr int kObjEnumRcDone = 121;

// One file entry of a descriptor; objEnumDeleteFileEntry frees the texts.
struct objEnumFile_t {
  uint32_t recursive;  // nonzero: descend into subdirectories
  uint8_t objKind;     // handed back with every object the entry yields
  char* dirPath;
  char* fileName;      // a name or a pattern
  char* altLocation;   // backup: the directory to read from; copy: the destination
  char* extra;
};

// One exclude pattern of a descriptor (compiled with mxCompile).
inline constexpr int kObjEnumPatternSize = 2048;
struct objEnumExclude_t {
  uint8_t program[kObjEnumPatternSize];
  specialchars set;
};

// One descriptor. Callers zero every field they do not set.
struct objEnum_t {
  char* enumName;              // owned
  uint64_t groupObjId;         // the group being built
  LinkedList_t* fileList;      // objEnumFile_t*, freed with the list
  LinkedList_t* excludeList;   // objEnumExclude_t*, freed with the list
  uint32_t bAltVolume;         // read the objects from the snapshot volumes
  uint32_t bRawPath;           // translate the path as a plain string
  uint32_t bExpandMode;        // expansion mode 3 instead of 1
  // What the object-enumeration backup reads and sets.
  uint64_t parentGroupId;
  uint64_t prevGroupId;        // the group's previous version on the server
  uint64_t totalSize;          // the sizes of the objects met are added
  uint32_t bSizeOnly;
  uint32_t bUseVolAlias;
  uint32_t bContinueOnError;
  uint32_t bCheckNeeded;
  uint32_t bReassigned;
  uint32_t bLogMissing;
  uint8_t backupDest;
  uint32_t bUseLeaderMc;
};

// One volume of a volume list: a path lies on it when its name is a prefix.
struct objEnumVolume_t {
  char* volName;
  char* snapVolName;
};

// The cursor of a scan.
struct objEnumScanHandle_t {
  uint32_t entryIndex;
  int expanding;
  LinkedList_t* volList;     // not owned
  LinkedList_t* expandList;  // char* names of the current entry
  uint32_t expandIndex;
};

// A zeroed cursor that remembers the volume list: 0, or 102.
int objEnumScanBegin(objEnumScanHandle_t** handle, LinkedList_t* volList);
// Backup variant: the next object into objPath (kObjEnumNameSize), its real
// volume into volName (kObjEnumVolumeSize, may be null) and its entry's kind
// into objKind (may be null). 0, 121 at the end, or a code.
int objEnumGetNextObj(objEnumScanHandle_t* handle, objEnum_t* enumP, char* objPath, char* volName,
                      uint8_t* objKind);
// Copy variant: no exclude test; destName (kObjEnumNameSize) receives the
// object's destination, empty for an entry without one.
int objEnumGetNextObj(objEnumScanHandle_t* handle, objEnum_t* enumP, char* objPath, char* volName,
                      char* destName);
void objEnumScanEnd(objEnumScanHandle_t* handle);

// Frees the descriptor with its texts and lists: 0 (the item destructor of
// descriptor lists, through objEnumDeleteEnumEntryData).
int objEnumDeleteEnumEntry(objEnum_t* enumP);
void objEnumDeleteEnumEntryData(void* enumP);
int objEnumDeleteFileEntry(objEnumFile_t* entry);
void objEnumDeleteFileEntryData(void* entry);
// Frees a volume-list item.
void objEnumDeleteVolumeData(void* volume);

// Rewrites the list file (when bit 0 of flags is set) so that each line
// names its snapshot volume: a line whose volume has an empty snapshot name
// is dropped. The new list replaces the old one only once it is complete; a
// failure leaves the list as it was. 0, 102, 104, or GetBestVolumeMatch's
// code for a line on no volume of the list.
int objEnumAuditFileSub(const char* listFile, uint8_t flags, LinkedList_t* volList);
// The volume of the list with the longest name that prefixes path (without
// regard to case): its names and the rest of path (kObjEnumNameSize each).
// 0; 105 for none; 109 for a null argument.
int GetBestVolumeMatch(const char* path, LinkedList_t* volList, char* volName, char* snapVolName,
                       char* rest);
// Whether path (on a snapshot volume when the descriptor reads from them)
// matches one of the descriptor's exclude patterns: 0 with *excluded, or 109.
int ExcludeFile(const char* path, objEnum_t* enumP, LinkedList_t* volList, int* excluded);
// The order of a volume-list item and a volume name, without regard to case.
int SearchOnVolume(const void* item, const void* volName);

namespace sources {

// Message 5250 (function, text, code, source file and line) to the error log
// and the object-enumeration trace: the code.
int objEnumInternalError(const char* function, const char* text, int code, const char* file,
                         int line);

// The platform expansion of an entry (psFileEnumEntries): a list of char*
// names from the tracked allocator, freed with the list. Tests put their
// own in; null puts the platform's back.
using objEnumExpand_t = int (*)(const char* dir, const char* pattern, int recursive,
                                LinkedList_t** names, int mode);
void objEnumSetExpansion(objEnumExpand_t expand);

}  // namespace sources
