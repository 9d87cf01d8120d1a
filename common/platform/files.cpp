/*
 * Makes system calls on files, directories and links, and adds what the system leaves to the
 * caller: unused temporary names, a path below the working directory, a keyboard poll. Where a
 * translated code is returned, errno is taken right after the failing call, before tracing can
 * change it, and goes through TransErrno; psFileOpen and psFileRemoveDir leave errno to the caller
 * instead. The temporary-name functions all end in tempNameIn, differing in directory and buffer
 * size. Nothing is kept between calls, but psKeyhit changes the terminal's settings for a moment,
 * and psGetkey loops around it.
 */
#include "common/platform/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/core/cstring.h"
#include "common/core/dates.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/errno_translate.h"

namespace {

// 3 January 1970, 00:00 UTC: what psLocalTime shows for a time it cannot convert.
constexpr time_t kLocalTimeFallback = 172800;

// Temporary names: the directory ("/tmp" by default), "/v" and 13 base-32
// digits (65 random bits).
constexpr char kTempDefaultDir[] = "/tmp";
constexpr char kTempLead = 'v';
constexpr int kTempDigits = 13;
// Exactly 32 characters, so each 5-bit value from 0 to 31 has its digit, and none of them is a
// '/'.
constexpr char kBase32[] = "abcdefghijklmnopqrstuvwxyz234567";
constexpr int kTempAttempts = 16;
// 4 + 2 + 13 = 19 characters, which leaves one byte of the 20 for the NUL.
static_assert(sizeof kTempDefaultDir - 1 + 2 + kTempDigits < kTempNameSize);

constexpr size_t kSpecialHandleSize = 4;

// Fills all count bytes or returns false. getrandom may deliver fewer than asked or be interrupted
// by a signal, so the loop goes on from what it already has.
bool randomBytes(unsigned char* bytes, size_t count) {
  size_t got = 0;
  while (got < count) {
    ssize_t n = getrandom(bytes + got, count - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// ---- File access ------------------------------------------------------------

int psFileOpen(const char* path, int access, int /*share*/, int creation, int /*attributes*/,
               mode_t mode, int* /*rc*/) {
  // Both arguments carry O_ bits and are simply combined, so a flag works the same in either of
  // them.
  int flags = access | creation;
  int fd = open(path, flags, mode);
  if (fd >= 0) {
    if (TR_FILEOPS)
      trPrintf(__FILE__, __LINE__,
               "psFileOpen(): obtained hande %d for file '%s' with oflag=%d mode=%d\n", fd, path,
               flags, static_cast<int>(mode));
  } else if (TR_FILEOPS) {
    // Tracing may overwrite errno, which the caller reads after a -1, so it is saved here and put
    // back below.
    int error = errno;
    trPrintf(__FILE__, __LINE__,
             "psFileOpen(): failed to open file '%s' with oflag=%d mode=%d; errno=%d (%s)\n", path,
             flags, static_cast<int>(mode), error, strerror(error));
    errno = error;
  }
  return fd;
}

uint32_t psFileRead(int fd, void* buffer, uint32_t length, int* rc) {
  *rc = 0;
  ssize_t got = read(fd, buffer, length);
  if (got < 0) {
    int error = errno;
    if (TR_FILEOPS)
      trPrintf(__FILE__, __LINE__,
               "psFileRead(): read %d btes of data on handle %d; errno=%d (%s)\n",
               static_cast<int>(got), fd, error, strerror(error));
    *rc = TransErrno(error, "read");
    return 0;
  }
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "psFileRead(): read %d bytes of data on handle %d\n",
             static_cast<int>(got), fd);
  return static_cast<uint32_t>(got);
}

uint32_t psFileWrite(int fd, const void* buffer, uint32_t length, int* rc) {
  *rc = 0;
  // Cleared first, because a write that returns 0 need not set errno, and a value left by an
  // earlier call would be reported as its cause.
  errno = 0;
  ssize_t put = write(fd, buffer, length);
  if (put <= 0) {
    // A write that moved nothing without an error number still failed.
    int error = errno != 0 ? errno : EIO;
    if (TR_FILEOPS)
      trPrintf(__FILE__, __LINE__,
               "psFileWrite(): wrote %d btes of data on handle %d; errno=%d (%s)\n",
               static_cast<int>(put), fd, error, strerror(error));
    *rc = TransErrno(error, "write");
    return 0;
  }
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "psFileWrite(): wrote %d bytes of data on handle %d\n",
             static_cast<int>(put), fd);
  return static_cast<uint32_t>(put);
}

void psFileClose(int fd) {
  if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "psFileClose(): closing file handle %d\n", fd);
  close(fd);
}

int psFileExists(const char* path) {
  // access follows links, so a dangling link counts as not existing, and so does a path that
  // cannot be reached.
  if (path == nullptr || path[0] == '\0') return 0;
  return access(path, F_OK) == 0 ? 1 : 0;
}

// ---- Removal and creation ---------------------------------------------------

int psFileRemove(const char* path, uint64_t* /*size*/) {
  if (unlink(path) == 0) return 0;
  int error = errno;
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "psFileRemove(): Failed to delete file <%s>, error=<%d>\n", path,
             error);
  return TransErrno(error, "unlink");
}

int psFileRemoveDir(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  return rmdir(path);
}

int psFileCreateDir(const char* path, Attrib* /*attributes*/) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "psFileCreateDir(%s): Entry.\n", path);
  int rc = mkdir(path, 0777);
  // errno means something just after a failure, so success is traced as 0 and not as a leftover
  // value.
  int error = rc == 0 ? 0 : errno;
  if (TR_EXIT)
    trPrintf(__FILE__, __LINE__, "psFileCreateDir, mkdir rc = %d, errno = %d.\n", rc, error);
  return rc == 0 ? 0 : TransErrno(error, "psFileCreateDir:mkdir");
}

int platform::createPrivateDir(const char* path) {
  // An existing directory or link ends the call here, so its mode is not touched. With umask 0177
  // mkdir leaves 0600, which even the owner cannot enter; the next step restores 0700.
  if (mkdir(path, 0700) != 0) return TransErrno(errno, "mkdir");
  // The umask can only have taken bits away from 0700: put them back, on the
  // directory itself and never through a link put in its place.
  if (fchmodat(AT_FDCWD, path, 0700, AT_SYMLINK_NOFOLLOW) != 0) return TransErrno(errno, "chmod");
  return 0;
}

// ---- Symbolic links ---------------------------------------------------------

int psIsFileSymLink(const char* path, char* target) {
  // One byte more than readlink may fill: it writes no NUL, and a text of full length 1025 puts
  // the terminator at index 1025, the last one.
  char text[kSymLinkTextMax + 1] = {};
  ssize_t length = readlink(path, text, kSymLinkTextMax);
  if (length >= 0) {
    text[length] = '\0';
    if (target != nullptr) memcpy(target, text, static_cast<size_t>(length) + 1);
    return 0;
  }
  int error = errno;
  // EINVAL is how readlink reports a path that exists but is no link. These three are ordinary
  // answers, so they are not traced.
  if (error == ENOENT || error == EINVAL || error == EACCES) return kRcNotSymLink;
  if (TR_GENERAL || TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "psIsFileSymLink: Error reading symbolic link%s, errno = %d\n",
             path, error);
  return TransErrno(error, "readlink");
}

int psDeleteSymLink(const char* path) {
  if (unlink(path) == 0) return 0;
  int error = errno;
  // A missing link is expected often enough to stay out of the trace, but its code is still
  // returned.
  if (error != ENOENT && (TR_GENERAL || TR_FILEOPS))
    trPrintf(__FILE__, __LINE__, "psDeleteSymLink: Error deleting symbolic link %s, errno = %d\n",
             path, error);
  return TransErrno(error, "unlink");
}

// ---- Names and paths --------------------------------------------------------

namespace {

// A name in directory that names no file now, into name (size bytes): 0, or
// -1 when the directory is not one, the name would not fit, or no random
// bytes can be had.
int tempNameIn(const char* directory, char* name, size_t size) {
  // Trailing slashes are dropped so that exactly one separates directory and name; the loop stops
  // at one character, which keeps "/" itself.
  size_t dirLength = strlen(directory);
  while (dirLength > 1 && directory[dirLength - 1] == '/') --dirLength;
  bool root = dirLength == 1 && directory[0] == '/';
  // For "/tmp" this is 4 + 1 + 1 + 13 = 19, and with the NUL it just fits in 20 bytes. The root
  // brings its own slash, giving 15.
  size_t length = dirLength + (root ? 0 : 1) + 1 + kTempDigits;
  if (dirLength == 0 || length + 1 > size) return -1;
  struct stat st {};
  // Checked before anything is written to name, so a refused directory leaves the buffer as it
  // was. stat follows links, so a link to a directory is accepted.
  if (stat(directory, &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    unsigned char bytes[9];
    if (!randomBytes(bytes, sizeof bytes)) return -1;
    char* p = name;
    // Later attempts copy again from the same place, which works with a shared buffer because the
    // first dirLength bytes still hold the directory.
    memmove(p, directory, dirLength);  // the caller may pass one buffer for both
    p += dirLength;
    if (!root) *p++ = '/';
    *p++ = kTempLead;
    // 13 digits of 5 bits each from the 72 random bits.
    unsigned bitPos = 0;
    // Digit 1 starts at bit 5: three bits come from byte 0 and two from byte 1. The last starts at
    // bit 60 and takes four bits of byte 7 and one of byte 8, hence the nine bytes.
    for (int i = 0; i < kTempDigits; ++i, bitPos += 5) {
      unsigned byte = bitPos / 8, shift = bitPos % 8;
      unsigned value = bytes[byte] >> shift;
      // With a shift above 3 fewer than five bits are left in this byte, so the next one supplies
      // the high bits.
      if (shift > 3) value |= static_cast<unsigned>(bytes[byte + 1]) << (8 - shift);
      *p++ = kBase32[value & 31];
    }
    *p = '\0';
    // lstat sees a dangling link as a name in use. Only ENOENT proves the name free; after any
    // other result a new name is tried.
    if (lstat(name, &st) != 0 && errno == ENOENT) return 0;
  }
  return -1;
}

}  // namespace

int psFileTempName(char* name) {
  if (name == nullptr) return -1;
  return tempNameIn(kTempDefaultDir, name, kTempNameSize);
}

int psFileTempNameEx(char* name, const char* directory) {
  if (name == nullptr) return -1;
  // This path writes at most kTempNameSize bytes, the one below up to kPathMax.
  if (directory == nullptr || directory[0] == '\0') return psFileTempName(name);
  return tempNameIn(directory, name, kPathMax);
}

int psGetAccessibleTempName(const char* directory, const char* /*baseName*/, int /*flag*/,
                            char* name) {
  return psFileTempNameEx(name, directory);
}

int psBuildCurrentPath(char* path, const char* name) {
  // A refused name also returns 0, so the caller can tell it only by path being unchanged.
  if (path == nullptr || name == nullptr || strchr(name, '/') != nullptr) return 0;
  char cwd[kCurrentDirMax + 1];
  const char* dir = getenv("PWD");
  if (dir == nullptr) {
    dir = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
  }
  // PWD can be of any length; the cut keeps path within the size the caller has to provide.
  size_t dirLength = strnlen(dir, kCurrentDirMax);
  memcpy(path, dir, dirLength);
  path[dirLength] = '/';
  while (*name != '\0' && IsSpace(*name)) ++name;
  // memcpy copied no terminator; strcpy ends the text.
  strcpy(path + dirLength + 1, name);
  return 0;
}

// ---- Time and terminal ------------------------------------------------------

struct tm* psLocalTime(const time_t* seconds, struct tm* result) {
  // localtime_r gives null when the year does not fit in tm_year. The fallback lies two days after
  // the epoch, so it falls in January 1970 in every time zone.
  if (seconds == nullptr || localtime_r(seconds, result) == nullptr) {
    time_t fallback = kLocalTimeFallback;
    localtime_r(&fallback, result);
  }
  return result;
}

void psGetFileTimes(const Attrib* attrib, char* modText, char* accText) {
  if (modText != nullptr) psDateTimeToString(attrib->dep.mtime, modText);
  if (accText != nullptr) psDateTimeToString(attrib->dep.atime, accText);
}

int psKeyhit(char* key) {
  // Without a terminal tcgetpgrp gives -1, which matches no process. The test must come first,
  // since a background process that changes the settings or reads can be stopped by a signal.
  if (tcgetpgrp(STDIN_FILENO) != getpid()) return 0;
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return 0;
  termios raw = saved;
  // Without ICANON a byte can be read before Enter is pressed; without ECHO it is not shown.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // With both VMIN and VTIME at 0, read returns at once, with 0 bytes when no key is waiting.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return 0;
  ssize_t got = read(STDIN_FILENO, key, 1);
  // The settings belong to the terminal and outlive this call, so they are restored whatever read
  // returned.
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return got == 1 ? 1 : 0;
}

char psGetkey(void) {
  // The poll comes before the first pause, so a key already waiting is returned without delay.
  char key = 0;
  while (psKeyhit(&key) == 0) psSuspendCPU(1);
  return key;
}

void psSuspendCPU(int seconds) {
  // A negative count, converted to unsigned, would become an enormous sleep; zero and below return
  // at once.
  if (seconds > 0) sleep(static_cast<unsigned int>(seconds));
}

// ---- Special files ----------------------------------------------------------

void* psSpecialOpen(FileHandle* /*handle*/, int /*mode*/, fileSpec_t* /*spec*/) {
  return vltMalloc(kSpecialHandleSize, "sun/psspecia", 111);
}

// The buffer is left as it was, although the caller sees a complete transfer.
int psSpecialRead(FileHandle* /*handle*/, void* /*buffer*/, uint32_t length, uint32_t* done) {
  *done = length;
  return 0;
}

int psSpecialWrite(FileHandle* /*handle*/, const void* /*buffer*/, uint32_t length,
                   uint32_t* done) {
  *done = length;
  return 0;
}

void psSpecialClose(FileHandle* handle) {
  if (handle == nullptr || handle->specialHandle == nullptr) return;
  vltFree(handle->specialHandle, __FILE__, __LINE__);
  // Clearing the field makes a second close do nothing instead of freeing the same block twice.
  handle->specialHandle = nullptr;
}
