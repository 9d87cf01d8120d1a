#include "common/core/stream_wrappers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <string>

#include "common/core/frontend_hooks.h"
#include "common/core/tracked_memory.h"

namespace {

// The system's code for memory that could not be had.
constexpr int kNoMemory = 102;

// pkCopyFile's line buffer: a longer line passes in pieces of 511 bytes.
constexpr int kCopyLineBuffer = 512;

constexpr size_t kNoLimit = SIZE_MAX;

// The wide name in the locale's multibyte code set, whole or not at all:
// false with errno EILSEQ (a character has no multibyte form), ENAMETOOLONG
// (more than limit bytes) or EINVAL (no name).
bool toMultibyte(const wchar_t* name, size_t limit, std::string* out) {
  if (name == nullptr) {
    errno = EINVAL;
    return false;
  }
  std::mbstate_t state{};
  const wchar_t* src = name;
  size_t length = std::wcsrtombs(nullptr, &src, 0, &state);
  if (length == static_cast<size_t>(-1)) return false;
  if (length > limit) {
    errno = ENAMETOOLONG;
    return false;
  }
  out->assign(length, '\0');
  state = std::mbstate_t{};
  src = name;
  std::wcsrtombs(out->data(), &src, length, &state);
  return true;
}

// Copies chunk after chunk until the source ends; 0 or the failure's code.
int copyChunks(FILE* in, FILE* out, unsigned char* buffer, size_t chunk) {
  for (;;) {
    size_t got = std::fread(buffer, 1, chunk, in);
    if (got < chunk && (std::ferror(in) || !std::feof(in))) return core::kPkCopyReadFailed;
    if (got > 0 && std::fwrite(buffer, 1, got, out) != got) return core::kPkCopyWriteFailed;
    // A source whose size is a multiple of the chunk ends with a read of 0.
    if (got < chunk) return 0;
  }
}

// pkBinCopyFile's new file beside its destination: names already taken (left
// by a crashed process of the same id) are skipped, up to this many.
constexpr int kCopyNameAttempts = 64;
std::atomic<unsigned> copyNameCounter{0};

// A new file of mode 0600 beside the destination, opened for writing, and
// its name; null when none could be made. Never follows a link.
FILE* newFileBeside(const std::string& destination, std::string* name) {
  int fd = -1;
  for (int attempt = 0; attempt < kCopyNameAttempts && fd < 0; ++attempt) {
    *name = destination + ".new" + std::to_string(getpid()) + "." + std::to_string(copyNameCounter++);
    fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return nullptr;
  FILE* out = fdopen(fd, "wb");
  if (out == nullptr) {
    close(fd);
    unlink(name->c_str());
  }
  return out;
}

}  // namespace

int pkPrintf(int /*flag*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = std::vprintf(format, args);
  va_end(args);
  return rc;
}

int pkSprintf(int /*flag*/, char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = std::vsprintf(buffer, format, args);
  va_end(args);
  return rc;
}

int pkVsprintf(int /*flag*/, char* buffer, const char* format, va_list args) {
  return std::vsprintf(buffer, format, args);
}

int pkFprintf(int /*flag*/, FILE* stream, const char* format, ...) {
  if (stream == nullptr) return -1;
  va_list args;
  va_start(args, format);
  int rc = std::vfprintf(stream, format, args);
  va_end(args);
  return rc;
}

int pkFputs(const char* text, FILE* stream) { return std::fputs(text, stream); }

int pkFputs(const wchar_t* text, FILE* stream) { return std::fputws(text, stream); }

char* pkFgets(char* buffer, int size, FILE* stream) { return std::fgets(buffer, size, stream); }

wchar_t* pkFgets(wchar_t* buffer, int size, FILE* stream) {
  return std::fgetws(buffer, size, stream);
}

FILE* pkFopen(const char* name, const char* mode) { return std::fopen(name, mode); }

FILE* pkFopen(const wchar_t* name, const char* mode) {
  std::string narrow;
  if (!toMultibyte(name, core::kPkWideNameMax, &narrow)) return nullptr;
  return std::fopen(narrow.c_str(), mode);
}

int16_t pkRemove(const char* name) { return static_cast<int16_t>(std::remove(name)); }

int16_t pkRemove(const wchar_t* name) {
  std::string narrow;
  if (!toMultibyte(name, core::kPkWideNameMax, &narrow)) return -1;
  return pkRemove(narrow.c_str());
}

int16_t pkRename(const char* oldName, const char* newName) {
  return static_cast<int16_t>(std::rename(oldName, newName));
}

int16_t pkRename(const wchar_t* oldName, const wchar_t* newName) {
  std::string oldNarrow;
  std::string newNarrow;
  if (!toMultibyte(oldName, core::kPkWideRenameNameMax, &oldNarrow) ||
      !toMultibyte(newName, core::kPkWideRenameNameMax, &newNarrow)) {
    return -1;
  }
  return pkRename(oldNarrow.c_str(), newNarrow.c_str());
}

int pkLocateFile(const char* /*path*/, const char* /*name*/, const char* /*extension*/,
                 char* /*found*/, int* /*count*/) {
  return 0;
}

int pkBinCopyFile(const char* source, const char* destination, uint32_t chunkSize) {
  if (chunkSize == 0) return core::kPkCopyReadFailed;
  size_t chunk = chunkSize < core::kPkBinCopyMaxChunk ? chunkSize : core::kPkBinCopyMaxChunk;
  auto* buffer = static_cast<unsigned char*>(vltMalloc(chunk, __FILE__, __LINE__));
  if (buffer == nullptr) return kNoMemory;

  // The source is only read: opening it for update would refuse a read-only
  // file.
  FILE* in = std::fopen(source, "rb");
  if (in == nullptr) {
    vltFree(buffer, __FILE__, __LINE__);
    return core::kPkCopyOpenFailed;
  }
  // The copy replaces a file or a link, never a device, a pipe or a
  // directory of that name.
  struct stat existing {};
  std::string name;
  FILE* out = nullptr;
  if (lstat(destination, &existing) != 0 || S_ISREG(existing.st_mode) || S_ISLNK(existing.st_mode))
    out = newFileBeside(destination, &name);
  if (out == nullptr) {
    std::fclose(in);
    vltFree(buffer, __FILE__, __LINE__);
    return core::kPkCopyOpenFailed;
  }

  int rc = copyChunks(in, out, buffer, chunk);
  // The last chunks may reach the file only now: a failure here is a lost
  // write. The copy is on disk before it takes the destination's name.
  if (std::fflush(out) != 0 && rc == 0) rc = core::kPkCopyWriteFailed;
  if (rc == 0 && fsync(fileno(out)) != 0) rc = core::kPkCopyWriteFailed;
  if (std::fclose(out) != 0 && rc == 0) rc = core::kPkCopyWriteFailed;
  std::fclose(in);
  vltFree(buffer, __FILE__, __LINE__);
  if (rc == 0 && std::rename(name.c_str(), destination) != 0) rc = core::kPkCopyOpenFailed;
  if (rc != 0) unlink(name.c_str());
  return rc;
}

int pkBinCopyFile(const wchar_t* source, const wchar_t* destination, uint32_t chunkSize) {
  std::string from;
  std::string to;
  if (!toMultibyte(source, kNoLimit, &from) || !toMultibyte(destination, kNoLimit, &to)) {
    return core::kPkCopyOpenFailed;
  }
  return pkBinCopyFile(from.c_str(), to.c_str(), chunkSize);
}

int pkCopyFile(const char* source, const char* destination) {
  FILE* in = pkFopen(source, "r");
  if (in == nullptr) return 0;
  FILE* out = pkFopen(destination, "w");
  if (out == nullptr) {
    std::fclose(in);
    return 0;
  }

  bool ok = true;
  char line[kCopyLineBuffer];
  while (pkFgets(line, kCopyLineBuffer, in) != nullptr) {
    if (pkFputs(line, out) == EOF) {
      ok = false;
      break;
    }
    SwitchProcess();
  }
  if (std::ferror(in)) ok = false;
  if (std::fflush(out) != 0) ok = false;
  if (std::fclose(out) != 0) ok = false;
  std::fclose(in);
  return ok ? 1 : 0;
}

int pkCopyFile(const wchar_t* source, const wchar_t* destination) {
  std::string from;
  std::string to;
  if (!toMultibyte(source, kNoLimit, &from) || !toMultibyte(destination, kNoLimit, &to)) return 0;
  return pkCopyFile(from.c_str(), to.c_str());
}

wchar_t* scanstr(uint32_t mask, const wchar_t* format) {
  if (format == nullptr) return nullptr;
  // Each conversion takes two characters and gains at most one.
  size_t length = std::wcslen(format);
  size_t capacity = length + length / 2 + 1;
  auto* result =
      static_cast<wchar_t*>(vltMalloc(capacity * sizeof(wchar_t), __FILE__, __LINE__));
  if (result == nullptr) return nullptr;

  static const wchar_t kConversionChars[] = L"cdeEfgGinopsuxX%";
  const wchar_t* in = format;
  wchar_t* out = result;
  uint32_t k = 0;
  while (*in != L'\0') {
    if (*in != L'%') {
      *out++ = *in++;
      continue;
    }
    wchar_t conversion = in[1];
    // A "%" that starts no conversion ends the scan: the rest is copied as it
    // stands.
    if (conversion == L'\0' || std::wcschr(kConversionChars, conversion) == nullptr) break;
    *out++ = L'%';
    bool widen = k < 32 && ((mask >> k) & 1u) != 0;
    if (widen && (conversion == L's' || conversion == L'c')) *out++ = L'l';
    *out++ = conversion;
    in += 2;
    ++k;
  }
  while (*in != L'\0') *out++ = *in++;
  *out = L'\0';
  return result;
}
