// Files and directories of the platform layer: thin wrappers over the file
// calls of the operating system, with failures turned into the client's
// return codes (TransErrno). Paths are NUL-terminated narrow texts of at most
// kPathMax bytes; offsets and sizes are 64-bit. None of these functions keeps
// state: any thread may call them (psKeyhit excepted: one poller at a time).
// Locks are in file_locks.h, directory reading and tree removal in
// dir_scan.h, the fixed answers of other platforms' hooks in file_hooks.h.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>

struct Attrib;
struct FileHandle;
struct fileSpec_t;

inline constexpr int kPathMax = 1024;
// Longest working directory psBuildCurrentPath puts in front of a name.
inline constexpr int kCurrentDirMax = 1024;
// Longest link text psIsFileSymLink reads; its target buffer holds this many
// bytes and a NUL.
inline constexpr int kSymLinkTextMax = 1025;
// Room a temporary name needs, terminator included (the C library's L_tmpnam).
inline constexpr int kTempNameSize = 20;

inline constexpr int kRcNotSymLink = 104;  // psIsFileSymLink: not a link, missing, no access

// ---- File access ---------------------------------------------------------

// open(2) of path with access | creation and mode (this system's O_ flags,
// e.g. O_WRONLY with O_CREAT). The descriptor, or -1 with errno set; rc is
// never written; share and attributes are not used.
int psFileOpen(const char* path, int access, int share, int creation, int attributes,
               mode_t mode, int* rc);
// Bytes read; 0 at end of file with *rc 0, or 0 with *rc the translated
// error ("read"). *rc is set to 0 first.
uint32_t psFileRead(int fd, void* buffer, uint32_t length, int* rc);
// Bytes written, possibly fewer than asked (the caller loops). A write that
// transfers nothing is a failure: 0 with *rc the translated error ("write";
// EIO when the system gave no error number).
uint32_t psFileWrite(int fd, const void* buffer, uint32_t length, int* rc);
void psFileClose(int fd);
// 1 when path exists (access F_OK), else 0; also 0 for null or "".
int psFileExists(const char* path);

// ---- Removal -------------------------------------------------------------

// Unlinks the file: 0, or the translated error ("unlink"). size is not
// written.
int psFileRemove(const char* path, uint64_t* size);
// rmdir of an empty directory: 0, or -1 with errno set; 0 for null or "".
int psFileRemoveDir(const char* path);

// ---- Time ----------------------------------------------------------------

// Converts *seconds to local time in result; when that fails it converts
// 172800 (3 January 1970, 00:00 UTC) instead, so result is always filled.
// Returns result.
struct tm* psLocalTime(const time_t* seconds, struct tm* result);
// psDateTimeToString (common/core/dates.h) of the attribute's modification
// and access time; each output holds kDateTimeTextSize bytes, a null one is
// skipped.
void psGetFileTimes(const Attrib* attrib, char* modText, char* accText);

// ---- Symbolic links ------------------------------------------------------

// 0 when path is a symbolic link: its text (at most kSymLinkTextMax bytes)
// goes to target (kSymLinkTextMax + 1 bytes) when target is not null.
// kRcNotSymLink when path is missing, not a link or not accessible (target
// untouched); any other failure is traced and translated (TransErrno).
int psIsFileSymLink(const char* path, char* target);

// Unlinks path: 0, or the translated error ("unlink"), a missing file
// included. Failures other than a missing file are traced.
int psDeleteSymLink(const char* path);

// ---- Creation ------------------------------------------------------------

// Creates one directory, mode 0777 before the umask: 0, or the translated
// error ("psFileCreateDir:mkdir"); an existing directory is a failure. The
// attributes are not used.
int psFileCreateDir(const char* path, Attrib* attributes);

namespace platform {

// Creates one directory that only its owner may enter: mode 0700 whatever
// the umask. 0, or the translated error ("mkdir"); an existing directory is
// a failure.
int createPrivateDir(const char* path);

}  // namespace platform

// ---- Names and paths -----------------------------------------------------

// Temporary names: a name that names no file now, made of 65 random bits
// (getrandom). The file is not created, and another process may take the
// name before the caller does: the caller creates it with O_CREAT | O_EXCL
// (and O_NOFOLLOW), and asks again when that fails with EEXIST.

// A name under "/tmp/" in kTempNameSize bytes. 0, or -1 for a null buffer
// or when no random bytes can be had.
int psFileTempName(char* name);
// A name in the given directory, into name (kPathMax bytes); a null or
// empty directory gives psFileTempName's answer. 0, or -1 for a null buffer,
// a directory that is not one, a name longer than kPathMax - 1 bytes or no
// random bytes.
int psFileTempNameEx(char* name, const char* directory);
// As psFileTempNameEx in directory; the base name and the flag are not used.
int psGetAccessibleTempName(const char* directory, const char* baseName, int flag, char* name);

// When name holds no '/', writes into path the working directory (the PWD
// environment variable, else getcwd; at most kCurrentDirMax bytes of it), a
// '/' and name without its leading white space; otherwise leaves path alone.
// path needs kCurrentDirMax + 2 + strlen(name) bytes. Always 0.
int psBuildCurrentPath(char* path, const char* name);

// ---- Terminal ------------------------------------------------------------

// 1 and the key in *key when a key was waiting on standard input, else 0.
// Only a process that leads the terminal's foreground process group reads:
// any other answers 0 without touching the terminal.
int psKeyhit(char* key);
// Waits for a key, polling once a second; returns it.
char psGetkey(void);
void psSuspendCPU(int seconds);

// ---- Special files -------------------------------------------------------
// No special file is recognised on this platform; the file I/O layer keeps
// the handle in its FileHandle and psSpecialClose frees it.

// A 4-byte handle from the tracked allocator, null when memory is short.
void* psSpecialOpen(FileHandle* handle, int mode, fileSpec_t* spec);
// Transfer nothing; *done becomes length. 0.
int psSpecialRead(FileHandle* handle, void* buffer, uint32_t length, uint32_t* done);
int psSpecialWrite(FileHandle* handle, const void* buffer, uint32_t length, uint32_t* done);
void psSpecialClose(FileHandle* handle);
