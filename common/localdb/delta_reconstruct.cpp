// The reader of the delta file: rebuilds a file from its base and its delta.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/localdb/delta_codec.h"
#include "common/localdb/subfile_io.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/errno_translate.h"
#include "common/platform/file_hooks.h"

namespace {

constexpr int kRcBadArgument = 109;
constexpr int kRcDiskFull = 111;
constexpr int kRcCopyFailed = 164;
constexpr int kRcBadMagic = 4508;
constexpr int kRcMapFailed = 4515;
constexpr int kRcDeltaShort = 4517;
constexpr int kRcOutputWrite = 4519;
constexpr int kRcBadCopy = 4531;
constexpr uint64_t kDefaultWindow = 536870912;  // 512 MiB

// A buffered reader of the delta file.
struct DeltaReader {
  int fd;
  uint8_t buffer[65536];
  size_t have = 0;
  size_t at = 0;

  // Fills out with n bytes: false when the delta ends first.
  bool take(uint8_t* out, size_t n) {
    while (n > 0) {
      if (at == have) {
        int rc = 0;
        have = localdb::dcReadAll(fd, buffer, sizeof buffer, &rc);
        at = 0;
        if (have == 0) return false;
      }
      size_t piece = have - at < n ? have - at : n;
      for (size_t i = 0; i < piece; ++i) out[i] = buffer[at + i];
      at += piece;
      out += piece;
      n -= piece;
    }
    return true;
  }
};

// The rebuilt file's output, gathered into large writes.
struct Output {
  int fd = -1;
  uint8_t buffer[1 << 20];
  size_t have = 0;
  int error = 0;  // the first failed write's code

  // Adds n bytes; false once a write failed.
  bool put(const uint8_t* p, uint64_t n, uint64_t* written) {
    while (n > 0) {
      if (have == sizeof buffer && !flush()) return false;
      size_t piece = sizeof buffer - have < n ? sizeof buffer - have : static_cast<size_t>(n);
      std::memcpy(buffer + have, p, piece);
      have += piece;
      p += piece;
      n -= piece;
      *written += piece;
    }
    return true;
  }
  bool flush() {
    if (have == 0) return error == 0;
    int rc = 0;
    size_t put = localdb::dcWriteAll(fd, buffer, have, &rc);
    if (put != have) {
      error = rc == kRcDiskFull ? kRcDiskFull : kRcOutputWrite;
      have = 0;
      return false;
    }
    have = 0;
    return true;
  }
};

// The window onto the base file that copies read from.
struct BaseWindow {
  int fd = -1;
  uint64_t baseSize = 0;
  uint64_t windowSize = 0;
  uint64_t granularity = 0;
  bool whole = false;
  bool started = false;
  localdb::dcMapping map;
  uint64_t start = 0;

  int first() {
    started = true;
    windowSize = TEST_DELTARECONMAPSIZE.on ? TEST_DELTARECONMAPSIZE.value : kDefaultWindow;
    if (windowSize != 0 && windowSize < granularity) windowSize = granularity;
    whole = windowSize == 0 || baseSize <= windowSize;
    start = 0;
    return localdb::dcMapRange(fd, 0, whole ? baseSize : windowSize, &map) != 0 ? kRcMapFailed
                                                                               : 0;
  }

  // Moves the window so that it holds [offset, offset + length).
  int moveTo(uint64_t offset, uint64_t length) {
    SUBFILE_TRACE("GetNewMappingRange(): entering with offset<%lu> length<%lu>\n",
           static_cast<unsigned long>(offset), static_cast<unsigned long>(length));
    uint64_t newStart = offset;
    if (granularity != 0 && granularity <= offset) {
      newStart = offset - offset % granularity;
      SUBFILE_TRACE("AdjustOffsetAllocGranularity(): converted %lu to %lu\n",
             static_cast<unsigned long>(offset), static_cast<unsigned long>(newStart));
    }
    uint64_t need = length + (offset - newStart);
    uint64_t span = need > windowSize ? need
                                      : (windowSize < baseSize - newStart ? windowSize
                                                                          : baseSize - newStart);
    SUBFILE_TRACE("GetNewMappingRange(): returning offset<%lu> length<%lu>\n",
           static_cast<unsigned long>(newStart), static_cast<unsigned long>(span));
    localdb::dcUnmap(&map);
    start = newStart;
    return localdb::dcMapRange(fd, newStart, span, &map) != 0 ? kRcMapFailed : 0;
  }

  // Writes base[offset, offset + length) to out.
  int copy(uint64_t offset, uint64_t length, Output& out, uint64_t* written) {
    // The server names the range; one outside the base is refused before
    // anything is read.
    if (offset > baseSize || length > baseSize - offset) return kRcBadCopy;
    int rc = started ? 0 : first();
    if (rc != 0) return rc;
    if (!whole && (offset < start || offset + length > start + map.length)) {
      rc = moveTo(offset, length);
      if (rc != 0) return rc;
    }
    if (!out.put(map.data + (offset - start), length, written)) {
      SUBFILE_TRACE("ReconstructCopy(): write error; rc = %d\n", out.error);
      return out.error;
    }
    return 0;
  }
};

// Applies the instructions after the header.
int applyInstructions(DeltaReader& delta, BaseWindow& base, Output& out, uint64_t* written) {
  for (;;) {
    uint8_t op = 0;
    if (!delta.take(&op, 1)) return kRcDeltaShort;
    if (op == 0x00) return out.flush() ? 0 : out.error;
    if (op < 0x80) {
      uint8_t bytes[127];
      if (!delta.take(bytes, op)) return kRcDeltaShort;
      if (!out.put(bytes, op, written)) return out.error;
      continue;
    }
    static const size_t kFormBytes[4] = {2, 3, 4, 7};
    int form = (op >> 5) & 3;
    uint8_t b[7];
    if (!delta.take(b, kFormBytes[form])) return kRcDeltaShort;
    uint64_t offset = 0;
    uint64_t high = 0;
    switch (form) {
      case 0: offset = b[0] << 8 | b[1]; break;
      case 1: offset = b[0] << 8 | b[1]; high = b[2]; break;
      case 2: offset = b[0] << 16 | b[1] << 8 | b[2]; high = b[3]; break;
      default:
        offset = static_cast<uint64_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
        high = static_cast<uint64_t>(b[4]) << 16 | b[5] << 8 | b[6];
        break;
    }
    uint64_t length = high << 5 | (op & 0x1F);
    if (length == 0) return kRcBadCopy;
    int rc = base.copy(offset, length, out, written);
    if (rc != 0) return rc == kRcDiskFull || rc == kRcMapFailed ? rc : kRcBadCopy;
  }
}

}  // namespace

int dcReconstruct(const char* baseFile, const char* deltaFile, const char* outputFile,
                  uint64_t* written) {
  if (baseFile == nullptr || deltaFile == nullptr || outputFile == nullptr || written == nullptr)
    return kRcBadArgument;
  SUBFILE_TRACE("dcReconstruct: Reconstructing (%s) from (%s) and (%s).\n", outputFile, baseFile,
         deltaFile);
  *written = 0;
  psFileTimes times{};
  int rc = psFileGetTime(outputFile, &times);
  if (rc != 0) {
    SUBFILE_TRACE("dcReconstruct: unable to open file %s to get timestamp.\n", outputFile);
    return rc;
  }
  struct stat outStat {};
  if (lstat(outputFile, &outStat) != 0 || !S_ISREG(outStat.st_mode)) {
    rc = TransErrno(errno != 0 ? errno : EINVAL, "stat");
    SUBFILE_TRACE("dcReconstruct: unable to obtain attributes for file %s, rc=%d\n", outputFile, rc);
    return rc;
  }
  // The owner needs to write the file; its own mode comes back at the end.
  bool modeChanged = (outStat.st_mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR);
  if (modeChanged) chmod(outputFile, (outStat.st_mode & 07777) | S_IRUSR | S_IWUSR);
  int out = open(outputFile, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  BaseWindow base;
  DeltaReader delta{};
  delta.fd = -1;
  if (out < 0) rc = TransErrno(errno, "open");
  if (rc == 0) base.fd = localdb::dcOpenRead(baseFile, &rc);
  if (rc == 0) rc = localdb::dcFdSize(base.fd, &base.baseSize);
  base.granularity = static_cast<uint64_t>(psGetAllocationGranularity());
  if (rc == 0) delta.fd = localdb::dcOpenRead(deltaFile, &rc);
  uint8_t header[2] = {0, 0};
  if (rc == 0 && (!delta.take(header, 2) || header[0] != kDeltaMagic)) rc = kRcBadMagic;
  static thread_local Output output;
  output.fd = out;
  output.have = 0;
  output.error = 0;
  if (rc == 0) rc = applyInstructions(delta, base, output, written);
  localdb::dcUnmap(&base.map);
  if (base.fd >= 0) close(base.fd);
  if (delta.fd >= 0) close(delta.fd);
  if (out >= 0) close(out);
  if (modeChanged) chmod(outputFile, outStat.st_mode & 07777);
  psFileSetTime(outputFile, &times);
  return rc;
}

int dcReconCopyToTemplate(const char* source, const char* target) {
  if (source == nullptr || target == nullptr) return kRcBadArgument;
  SUBFILE_TRACE("dcReconCopyToTemplate: copying (%s) to template (%s)\n", source, target);
  int rc = 0;
  bool existed = false;
  int out = localdb::dcCreateExclusive(target, &rc, &existed);
  if (out < 0 && existed) {
    // A rebuild file left by an earlier attempt of this pair is replaced.
    unlink(target);
    out = localdb::dcCreateExclusive(target, &rc, &existed);
  }
  if (out < 0) {
    SUBFILE_TRACE("dcReconCopyToTemplate: Unable to open file %s for copy.\n", target);
    return kRcCopyFailed;
  }
  int in = localdb::dcOpenRead(source, &rc);
  if (in < 0) {
    SUBFILE_TRACE("dcReconCopyToTemplate: Unable to open file %s for copy.\n", source);
    close(out);
    return kRcCopyFailed;
  }
  uint8_t piece[4096];
  for (;;) {
    size_t got = localdb::dcReadAll(in, piece, sizeof piece, &rc);
    if (rc != 0) break;
    if (got == 0) break;
    if (localdb::dcWriteAll(out, piece, got, &rc) != got) break;
  }
  close(in);
  close(out);
  return rc != 0 ? kRcCopyFailed : 0;
}
