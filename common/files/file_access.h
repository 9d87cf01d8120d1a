// Low-level open and close of an object, the open-file registry, access
// checks, names and links, deletion, the creation of missing directories for
// restore, the reset of a file's access time after its backup, the stream
// wrappers, and the walk below a marked destination root.
//
// Return codes: 0, or the client's codes (102 memory, 104 not found, 106
// access denied or held by another thread, 108 exists, 109 bad argument,
// 110 bad handle, 119 component too long, 124 no parent, 126 not a directory,
// 128 path too long, 167 directory not made, 172 socket, 204 refused object,
// 207, 933 busy), else the translated errno of the failing call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct Attrib;
struct fileSpec_t;

// ---- Open and close -------------------------------------------------------

// Opens the object for the stream open mode (1, 8, 16, 128 read; 2, 4, 32,
// 256 write) and returns a low-level handle (HlHandle) through handle; for
// reads *size is the attributes' size. A failure leaves no registry entry
// and no open descriptor. Below a marked destination root the write modes
// never follow a symbolic link.
int HlOpen(fileSpec_t* spec, Attrib* attr, uint16_t mode, void* pfrInfo, uint64_t* size,
           void** handle);
// Closes and frees the handle: 0, 110 for a bad handle, else the translated
// error of the close (the handle is freed in any case).
int HlClose(void* handle);

// ---- Checks and helpers ---------------------------------------------------

// Mode 2: the write check (records accessChecked and the size found); other
// modes are passed to access(2) (4 read, 0 existence).
int fioCheckFileAccess(fileSpec_t* spec, uint16_t mode);
// 1 when the path is readable (*rc 0) or exists unreadable (*rc 106); 0 when
// it is missing, empty or null, or on any other error (*rc 104).
int fioFileExists(const char* path, int* rc);
// The platform access check of fioGetAttrib on the full name; 0 without one.
int fioCheckIsSpecialFS(fileSpec_t* spec);
// True when stat of the name fails while lstat shows a symbolic link.
bool fioIsSymlinkToNowhere(fileSpec_t* spec);
bool fioUnxIsSymlinkToNowhere(const char* path);
bool IsSocketFile(const Attrib* attr);
// The path equals one of the options' virtual mount points.
bool IsVirtual(const char* path);
// For a virtual mount point the platform's validity test (following links
// when the options say so), else 0.
int fioCheckIfVmp(const char* path);
// 1 when second is null, -1 when first is null, else the comparison of second
// with first (case-insensitive unless caseSensitive is 1).
int fioCmpObjectName(fileSpec_t* spec, const char* first, const char* second, Attrib* firstAttr,
                     Attrib* secondAttr, char* unused, int caseSensitive);
// Expands a name beginning "/.:/" or "/:/" into out (the directory that
// prefix names, then the rest); other names leave out untouched. Always 0.
// out must hold PATH_MAX bytes.
int fioFileSpaceExpand(const char* in, char* out);
// The host name, at most 65 bytes with its NUL.
void fioStartKey(char* buf);

// A standard stream for the wrappers below.
struct fioStruct {
  int reserved;
  FILE* stream;
};
// 0, or -1 when the open fails.
int fioFopen(const char* path, const char* mode, fioStruct* file);
int fioFclose(fioStruct* file);
size_t fioFwrite(const void* buf, size_t size, size_t count, fioStruct* file);
size_t fioFread(void* buf, size_t size, size_t count, fioStruct* file);
int fioFseek(fioStruct* file, int64_t offset, int whence);
int fioFputs(const char* text, fioStruct* file);
char* fioFgets(char* buf, int size, fioStruct* file);
int fioFflush(fioStruct* file);

// ---- Deletion and directories ---------------------------------------------

// Removes the object (rmdir for a directory, unlink otherwise) without
// following a link.
int fioDelete(fileSpec_t* spec);
int fioDirDelete(fileSpec_t* spec);
// With both given: deletes spec's object when it exists and is a symbolic link.
void fioDeleteIfNeeded(fileSpec_t* spec, fileSpec_t* other);
// mkdir with mode 0777 (before the umask); secure is not used here.
int fioMakeDirectory(const char* path, int secure);
// Creates every missing directory of the file specification's path; on failure
// the failing path goes to failedPath (PATH_MAX bytes) when given.
int fioMkDirPath(fileSpec_t* spec, char* failedPath);
// Creates the directories a missing object needs: fioMkDirPath's result, or
// the existence check's result when the object exists.
int fioMkRestorePath(fileSpec_t* spec, Attrib* attr);

// Puts the access time back after the file was read, leaving its
// modification time as it is now: 1 when it was put back, 0 when unchanged
// or on a failure (message 1800 logged, the process return code raised).
int fioResetBackupDate(Attrib* saved, fileSpec_t* spec);

// ---- Below a marked destination root ---------------------------------------
// A restore destination marked by spec->destRootLen (the bytes of the full
// name that name the root directory) is walked below the root without
// following any symbolic link: openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS, or per component with O_NOFOLLOW|O_DIRECTORY where
// the kernel lacks openat2.

// The directory holding the last component of path and that component:
// 0 with *dirFd open (the caller closes it; AT_FDCWD when rootLen is 0 or
// path is not below the root, *leaf then the whole path) and *leaf the last
// component; else the translated error (a link on the way gives ELOOP's
// code, a component that is no directory ENOTDIR's).
int fioOpenParentBeneath(const char* path, size_t rootLen, int* dirFd, std::string* leaf);
// The same for the file specification's full name (or name when given) and its
// destination root.
int fioOpenSpecParent(const fileSpec_t* spec, const char* name, int* dirFd, std::string* leaf);
// Closes a descriptor the two calls above gave, unless it is AT_FDCWD or
// the one a ParentHold of this thread keeps.
void fioCloseParent(int dirFd);

namespace files {
// While one lives on a thread, the first parent the calls above resolve
// below a root is kept open and given again, without a second walk, to
// every later call of the same thread for the same directory; it is closed
// when the outermost hold ends. Meant for the steps of one object's open
// (the check before any test looks at the object, then the create), so the
// walk still happens once per object and no link planted before it is
// followed.
class ParentHold {
 public:
  ParentHold();
  ~ParentHold();
  ParentHold(const ParentHold&) = delete;
  ParentHold& operator=(const ParentHold&) = delete;
};
// Closes the parent a ParentHold of this thread keeps, so that the next walk
// below a root is made afresh and kept in its place: a hold that spans a
// loop of objects forgets at each object's start, and the walk still
// happens once per object.
void forgetHeldParent();
// Whether the file spec's full name exists, as fioCheckFileAccess(spec,
// 0) answers it: 0 when it does, else that call's code. A name marked with
// its destination root is looked up from its parent walked below the root
// (under a ParentHold the walk then serves the object's later steps); a
// parent that cannot be walked so, or a process whose real and effective
// ids differ, is left to the whole name's lookup.
int fioCheckExistsBeneath(fileSpec_t* spec);
// While one lives on a thread, the descriptor of the root the calls above
// open for a walk is kept and serves the thread's later walks below the same
// root, instead of an open and a close of the root per object; the walk
// below the root still happens per object. The root is the destination the
// user named: it is resolved once while the hold lives, and a root of
// another name takes the place of the kept one. Closed when the outermost
// hold ends. Meant for the loop of one restore's objects.
class RootHold {
 public:
  RootHold();
  ~RootHold();
  RootHold(const RootHold&) = delete;
  RootHold& operator=(const RootHold&) = delete;
};
}  // namespace files
// Renames the file named from (a full name, beside the target) over the
// target's full name, both parents resolved below the target's root: 0 or
// the translated errno of renameat.
int fioRenameOver(fileSpec_t* target, const char* from);

struct fioStatFSInfo;
namespace files {
// Test seams. Called with the object's name after a write open resolved its
// parent and before the open itself (null: none).
typedef void (*beforeOpenHook_t)(const char* name);
void setBeforeOpenHook(beforeOpenHook_t hook);
// The file-system information call of HlOpen's write modes, which reads only
// fsBasicType of it (null: the basic type through fioStatFSBasicType).
typedef int (*statFsCall_t)(fileSpec_t* spec, fioStatFSInfo* info);
void setStatFsCall(statFsCall_t call);
}  // namespace files
