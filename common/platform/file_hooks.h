// File entry points that only other platforms fill: memory-mapped files, the
// subfile (delta) cache paths, case-insensitive and encrypted file systems,
// disaster recovery, HFS names, ACL handles, performance counters. Each
// answers its fixed value at once and changes nothing unless it says so.
// (The cluster answers are in cluster.h.) Arguments are typed where a caller
// is known; the others are not read.
#pragma once

#include <cstdint>
#include <ctime>
#include <cwchar>

struct Attrib;
struct fileSpec_t;

inline constexpr int kRcNotSupported = 906;
inline constexpr int kRcNotImplemented = 4321;
inline constexpr int kRcNoDeltaCache = 4500;

// Subfile (delta) backup: not offered by the platform layer.
int psDeltaCompressSupported(void);                     // 0
// 0. With the subfile seam on: creates the directory and its missing parents
// (mode 0700); 0, 109 for null or "", or the translated error.
int psDcMakeCachePath(const char* path);
int psDcMakeDirList(...);                               // 0
int psDcGetVerificationPath(char* buffer, int size);    // 4500, nothing written
int psDcGetDefaultCachePath(char* buffer, int size);    // 4500, nothing written

int psFileCaseDirectory(const char* path, char* output);                  // 906
int psFileRemoveEx(const char* directory, const char* pattern);           // 906
// 906. With the subfile seam on: rename(2); replace 0 refuses an existing
// target (the translated EEXIST); 0 or the translated error.
int psFileRenameEx(const char* from, const char* to, int replace);
int psFileEnumEntries(const char* directory, const char* pattern, int recursive, void** list,
                      int mode);                                          // 906, no list
// 4321 with *count and *size set to 0 (traced under TR_FILEOPS).
int psFileGetDirSize(const char* path, int flag, uint32_t* count, uint64_t* size);

// These answer 0 and do nothing on this platform: a 0 never means that the
// operation was done, so a caller that needs it uses the system call.
// Does nothing on this platform: *size is not written.
int psFileGetFileSize(const char* path, uint64_t* size);
// Does nothing on this platform: the times are not read. With the subfile
// seam on: times (a psFileTimes) receives the file's times from stat(2); 0,
// 109 for a null argument, or the translated error.
int psFileGetTime(const char* path, void* times);
// Does nothing on this platform: the file keeps its times. With the subfile
// seam on: sets the access and modification times of times (a psFileTimes)
// with utimensat(2); 0, 109 or the translated error.
int psFileSetTime(const char* path, const void* times);
// Does nothing on this platform: no file is renamed.
int psFileRename(const char* oldName, const char* newName);
// Does nothing on this platform: the file offset does not move.
int psFileSeek(int fd, int32_t offset, int origin);
// Does nothing on this platform: the file offset does not move.
int psFileSeek64(int fd, int64_t offset, int origin);

// No memory-mapped files. With the subfile seam on, psFileMap maps length
// bytes of fd from offset (a multiple of the granularity) read-only, or
// shared and writable when write is 1, and psFileUnmap releases such a
// mapping; the granularity is then the page size.
int psGetAllocationGranularity(void);  // 0
int psCreateFileMap(...);              // -1
// Null (errno EINVAL when the seam is off).
void* psFileMap(int fd, uint64_t offset, uint64_t length, int write);
void* psFileMapEx(...);                // null
void* psFileMapView(...);              // null
// Nothing for null or when the seam is off.
void psFileUnmap(void* address, uint64_t length);

// The times psFileGetTime reads and psFileSetTime sets.
struct psFileTimes {
  struct timespec access;
  struct timespec modify;
};

// The one seam that stands for a platform supporting subfile backup, for
// tests only: with it on psDeltaCompressSupported answers 1 and the hooks
// above that the subfile engine needs act. Off in every program.
void psSetSubfileSeam(int on);
int psSubfileSeamOn(void);
// Fault seam of the subfile engine's writes (tests only): with n > 0 the
// n-th write from now fails as a full disk would; 0 turns it off.
void psSetSubfileWriteFault(int n);
// 1 when the write about to be made must fail (counts the write).
int psSubfileWriteFails(void);

int psIsHardLink(fileSpec_t* spec, void* list);     // 0, adds nothing
int psIsFSCaseInsensitive(const char* fsTypeName);  // 0: every file system is case-sensitive

int psSupportsLanFree(void);  // 1
int psSupportsImage(void);    // 1
int psSupportsNas(void);      // 1
int psSupportsSnapshot(void); // 0, or 1 while a test turns snapshot support on
// Test seam: snapshot support for the snapshot plug-in tests.
void psSetSnapshotSupportForTests(bool on);

// No encrypted file systems. All 0.
int psIsFileSystemEfsEnabled(...);
int psEfsEncryptionApplies(...);
int psModAttrToSend(fileSpec_t* spec, Attrib* attrib);
int psCheck4EfsEquivalence(...);
int psOpen4rawEfs(...);
int setExtendedAttributes(...);

int psIsSpecialFile(...);  // 0: no file is special

// All 0.
int psSetSystemObjectSpec(...);
int psSetVolStatusBits(fileSpec_t* spec);
int psIsNSSVolume(fileSpec_t* spec);
int psIsDRSupported(...);
int psImageRebootMachine(...);
void psConstructDRFSName(char* name);  // the name is not changed

// HFS names: the name is not changed; 0.
int psCuUtConvertFromHFS(char* name, int part);
int psCuUtConvertFromHFS(wchar_t* name, int part);
int psCuUtConvertToHFS(char* name, int part);
int psCuUtConvertToHFS(wchar_t* name, int part);

// ACL handles need no opening here: both 0.
int psACLOpen(...);
int psACLClose(...);
// Takes a restored object's ACLs back to what its mode bits say, for an
// object whose stream carried no ACL: the access ACL becomes the minimal one
// of the object's mode (its named entries and mask go) and a directory loses
// its default ACL. Works on the descriptor when fd >= 0, else on the
// directory the path names (opened without following a link; a path that is
// no directory is left alone). 0 also when nothing could be reset: a file
// system without ACLs, a process that may not change them; else the
// translated error.
int psStructACLReset(const char* path, int fd);

int psInitPerformanceCounterData(...);  // 0
void psReportPerformanceCounterData(...);
void psCleanupPerformanceCounterData(...);
