/*
 * Keeps the host's GUID file: makes an identifier, writes it behind a fixed header line, reads it
 * back, and sets up the environment for message catalogues. The file's path is process-wide state
 * behind a mutex; a read or a write copies it once at its start, so a later change of the setting
 * does not affect a call under way. Generating stores nothing, so a new GUID reaches the file only
 * when the caller passes the bytes on to the write.
 */
#include "common/comm/machine_guid.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/core/guid.h"
#include "common/platform/fd_io.h"

namespace {

// Far above the 54 characters of the expected header line, so a longer first line is cut at 255
// and then fails the length comparison.
constexpr size_t kHeaderLineMax = 255;
constexpr char kNlsPathEntry[] = "/opt/morvane/guid/%L/%N.cat";

// Function-local statics are built at first use, so the path can be read or set even from another
// file's static initialiser.
std::mutex& pathMutex() {
  static std::mutex mutex;
  return mutex;
}
std::string& storedPath() {
  static std::string path = kGuidDefaultFile;
  return path;
}

// "/etc/MRVGUID" gives "/etc", "/MRVGUID" gives "/", and a bare "MRVGUID" gives ".".
std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

namespace comm {

std::string guidFilePath() {
  std::lock_guard<std::mutex> lock(pathMutex());
  return storedPath();
}

void setGuidFilePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(pathMutex());
  storedPath() = path.empty() ? kGuidDefaultFile : path;
}

}  // namespace comm

int mrv_guid_init(void) { return 0; }
int mrv_guid_terminate(void) { return 0; }
int mrv_guid_read(unsigned char* guid) { return psReadGuid(guid); }
int mrv_guid_write(const unsigned char* guid) { return psWriteGuid(guid); }
int mrv_guid_generate(unsigned char* guid) { return psGenerateGuid(guid); }

int psGenerateGuid(unsigned char* guid) {
  // On a generator failure the buffer stays all zero, a value psReadGuid refuses.
  memset(guid, 0, kGuidSize);
  vltUuid_t uuid{};
  uint32_t status = guid_s_internal_error;
  guid_create(&uuid, &status);
  if (status == guid_s_ok) {
    unsigned char* p = guid;
    // Offsets 0, 4, 6, 8, 9 and 10 fill the 16 bytes without gaps, and no field is byte-swapped.
    memcpy(p, &uuid.time_low, 4);
    memcpy(p + 4, &uuid.time_mid, 2);
    memcpy(p + 6, &uuid.time_hi_and_version, 2);
    p[8] = uuid.clock_seq_hi_and_reserved;
    p[9] = uuid.clock_seq_low;
    memcpy(p + 10, uuid.node, 6);
  }
  return static_cast<int>(status);
}

int psWriteGuid(const unsigned char* guid) {
  const std::string path = comm::guidFilePath();
  const std::string directory = directoryOf(path);
  struct stat info;
  if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return kRcGuidWriteFailed;

  // The temporary file shares the target's directory because rename replaces atomically only
  // within one file system. mkstemp creates it with mode 0600, hence the fchmod below.
  std::string temporary = path + ".XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) return kRcGuidWriteFailed;
  // Every client program on the host reads the file.
  bool written = fchmod(fd, 0644) == 0 &&
                 platform::writeAll(fd, kGuidFileHeader, strlen(kGuidFileHeader)) &&
                 platform::writeAll(fd, guid, kGuidSize) && fsync(fd) == 0;
  // close can still report a failed write, so it comes before the rename that makes the file
  // visible.
  if (close(fd) != 0) written = false;
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return kRcGuidWriteFailed;
  }
  return 0;
}

int psReadGuid(unsigned char* guid) {
  const std::string path = comm::guidFilePath();
  FILE* stream = fopen(path.c_str(), "rb");
  if (stream == nullptr) return kRcGuidReadFailed;
  int rc = kRcGuidReadFailed;
  char line[kHeaderLineMax + 1];
  if (fgets(line, sizeof line, stream) != nullptr) {
    size_t length = strlen(line);
    if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
    const size_t headerLength = strlen(kGuidFileHeader) - 1;  // without its newline
    // Read into a local array first: the caller's buffer changes only when the result is 0.
    unsigned char bytes[kGuidSize];
    if (length == headerLength && memcmp(line, kGuidFileHeader, headerLength) == 0 &&
        fread(bytes, 1, kGuidSize, stream) == static_cast<size_t>(kGuidSize)) {
      static const unsigned char kNil[kGuidSize] = {};
      if (memcmp(bytes, kNil, kGuidSize) != 0) {
        memcpy(guid, bytes, kGuidSize);
        rc = 0;
      }
    }
  }
  fclose(stream);
  return rc;
}

int psSetNlsPath(void) {
  // A null second argument only queries the locale; it stays "C" until the program has called
  // setlocale itself.
  const char* locale = setlocale(LC_MESSAGES, nullptr);
  if (locale == nullptr || strcmp(locale, "C") == 0) locale = "en_US";
  if (setenv("LANG", locale, 1) != 0) return -1;
  const char* current = getenv("NLSPATH");
  std::string value = kNlsPathEntry;
  // Copied into the string before setenv, which may invalidate the pointer from getenv.
  if (current != nullptr) value += std::string(":") + current;
  return setenv("NLSPATH", value.c_str(), 1) != 0 ? -1 : 0;
}

int psGetInstallPath(char* buffer) {
  // The caller's buffer must hold at least 19 bytes, 18 characters and the terminator.
  strcpy(buffer, kGuidInstallPath);
  return 0;
}
