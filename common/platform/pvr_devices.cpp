/*
 * Reads backup volumes from regular files through a stdio stream and from tapes through the tape
 * device layer, and turns failures into numeric return codes. Each class owns one handle: open
 * sets or replaces it, read and seek work on it, and close or the destructor releases it. Tape
 * commands pass through ps_ioctl, which picks the matching mtio operation and answers only 0 or
 * -1; open and the home-position call turn that -1 into 4204.
 */
#include "common/platform/pvr_devices.h"

#include <sys/mtio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/file_hooks.h"
#include "common/platform/tape_device.h"

namespace {

constexpr int kRcBadParameter = 109;
constexpr int kRcSeekFailed = 110;
constexpr int kRcNoSuchFile = 112;
constexpr int kRcEndOfData = 121;
constexpr int kRcReadError = 152;
constexpr int kRcTapeOpenFailed = 4203;
constexpr int kRcTapePositionFailed = 4204;
constexpr int kRcTapeReadFailed = 4205;

// Both opens deal with flag 1 before they ask, so in practice only 0 gets past this check.
bool validOpenFlag(int flag) { return flag == 0 || flag == 1; }

}  // namespace

// ---- File volumes -------------------------------------------------------------

DccPsPvrFile::~DccPsPvrFile() {
  // fclose must not be given a null pointer, and the stream is null before an open and after a
  // close.
  if (stream_ != nullptr) fclose(stream_);
}

int DccPsPvrFile::psPvrFileOpen(pvrDevOpen_t* request) {
  if (request == nullptr) return kRcBadParameter;
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering psPvrFileOpen() for %s\n", request->volName);
  // Answered before the file is looked at, so the file need not exist, and a stream from an
  // earlier open stays in place.
  if (request->openFlag == 1) return 0;
  if (!validOpenFlag(request->openFlag)) return kRcBadParameter;
  struct stat st;
  // On Linux fopen can open a directory for reading and only the read then fails, so the file type
  // is checked first.
  if (stat(request->volName, &st) != 0 || !S_ISREG(st.st_mode)) return kRcNoSuchFile;
  FILE* stream = fopen(request->volName, "rb");
  if (stream == nullptr) return kRcNoSuchFile;
  // The old stream is closed only once the new one exists; a failed open therefore leaves the
  // earlier volume readable.
  if (stream_ != nullptr) fclose(stream_);
  stream_ = stream;
  // A given size of 4096 is kept, while 0 becomes 32768. The def fields are zeroed here; the tape
  // open fills those and zeroes these.
  if (request->blockSize < 1) request->blockSize = kPvrFileDefaultBlockSize;
  if (request->numBuffers < 1) request->numBuffers = kPvrDefaultBuffers;
  request->defBlockSize = 0;
  request->defNumBuffers = 0;
  if (TR_PVRDEV)
    trPrintf(__FILE__, __LINE__, "psPvrFileOpen: Block size set to %d, buffers to %d.\n",
             static_cast<int>(request->blockSize), static_cast<int>(request->numBuffers));
  return 0;
}

int DccPsPvrFile::psPvrFileRead(void* buffer, uint32_t length, uint32_t* count) {
  if (count == nullptr || (buffer == nullptr && length != 0)) return kRcBadParameter;
  *count = 0;
  if (stream_ == nullptr) return kRcSeekFailed;
  // A short count is passed on with 0; the end is reported only by a call that gets no bytes.
  size_t n = fread(buffer, 1, length, stream_);
  *count = static_cast<uint32_t>(n);
  // A failing read is not the end of the volume.
  if (n < length && ferror(stream_)) {
    // Without this the error flag would stay set and a later short read would be judged by it.
    // Bytes that arrived before the error still go to the caller with 0.
    clearerr(stream_);
    if (n == 0) return kRcReadError;
  }
  // A request for zero bytes gets 0, since an empty result then says nothing about the end.
  return n == 0 && length != 0 ? kRcEndOfData : 0;
}

// Least form: nothing on this platform writes a volume yet, so a write is
// refused with nothing transferred; the volume writer completes it.
int DccPsPvrFile::psPvrFileWrite(const void* /*buffer*/, uint32_t /*length*/, uint32_t* count) {
  if (count != nullptr) *count = 0;
  return kRcNotSupported;
}

int DccPsPvrFile::psPvrFileSeek(int64_t offset, int /*unused*/, int moveFlag) {
  int whence;
  switch (moveFlag) {
    case pvrMoveFromStart: whence = SEEK_SET; break;
    case pvrMoveFromCurrent: whence = SEEK_CUR; break;
    case pvrMoveFromEnd: whence = SEEK_END; break;
    default: return kRcBadParameter;
  }
  if (stream_ == nullptr) return kRcSeekFailed;
  // The result decides, not errno alone: a seek that fails without setting
  // it is still a failure.
  errno = 0;
  if (fseeko(stream_, static_cast<off_t>(offset), whence) == 0) return 0;
  // The whence value is known to be valid here, so EINVAL means a target before the first byte:
  // offset -3 from the start gives 109.
  return errno == EINVAL ? kRcBadParameter : kRcSeekFailed;
}

// A successful seek also clears the stream's end-of-file state, so reading can start again after a
// 121.
int DccPsPvrFile::psPvrGoToHomePosition() { return psPvrFileSeek(0, 0, pvrMoveFromStart); }

int DccPsPvrFile::psPvrFileClose() {
  if (stream_ != nullptr) fclose(stream_);
  // Keeps the destructor from closing the stream a second time and makes later reads and seeks
  // answer 110.
  stream_ = nullptr;
  return 0;
}

// ---- Tapes ----------------------------------------------------------------------

int ps_ioctl(int fd, int command, int count) {
  short operation;
  // Stays 0 for requests that carry no count, such as the rewind; skipping 2 file marks sends
  // MTFSF with 2.
  int sent = 0;
  switch (command) {
    case tapeRewind: operation = MTREW; break;
    case tapeFwdRecord: operation = MTFSR; break;
    case tapeFwdFileMarks:
      operation = MTFSF;
      sent = count;
      break;
    case tapeSetRecSize:
      // Linux st has no MTSRSZ; MTSETBLK with 0 selects variable-length records.
      operation = MTSETBLK;
      if (TR_PSTAPE) trPrintf(__FILE__, __LINE__, "ps_ioctl:ignore size, setting to 0 \n");
      break;
    // The descriptor is not looked at on this path, so set mode gives 0 even when no tape is open.
    default: return 0;  // set mode and anything else: nothing to send
  }
  int rc = platform::tapeDeviceOperation(fd, operation, sent);
  if (rc != 0) {
    if (TR_PSTAPE) trPrintf(__FILE__, __LINE__, "ps_ioctl: returValue=%d, errno=%d\n", rc, errno);
    return -1;
  }
  return 0;
}

DccPsPvrTape::~DccPsPvrTape() {
  // Descriptor 0 is valid, so -1 marks the absence of a device and the test is for 0 or more.
  if (fd_ >= 0) platform::tapeDeviceClose(fd_);
}

int DccPsPvrTape::psPvrTapeOpen(pvrDevOpen_t* request) {
  if (request == nullptr) return kRcBadParameter;
  if (TR_PSTAPE) trPrintf(__FILE__, __LINE__, "psPvrTapeOpen Device %s\n", request->volName);
  // Refused before anything is closed, so a tape opened earlier stays open.
  if (request->openFlag == 1) return kRcNotSupported;
  if (!validOpenFlag(request->openFlag)) {
    if (TR_PSTAPE) trPrintf(__FILE__, __LINE__, "Invalid openflag %d\n", request->openFlag);
    return kRcBadParameter;
  }
  int fd = platform::tapeDeviceOpen(request->volName);
  if (fd < 0) {
    // Saved at once, because the trace call may change errno before its text is made.
    int error = errno;
    if (TR_PSTAPE)
      trPrintf(__FILE__, __LINE__, "Failed to open Device %s, errno %d, %s\n", request->volName,
               error, strerror(error));
    return kRcTapeOpenFailed;
  }
  // Reached only with the new device open; when that fails, fd_ and device_ keep their earlier
  // values.
  if (fd_ >= 0) platform::tapeDeviceClose(fd_);
  fd_ = fd;
  // Kept for the error-log line of psPvrTapeRead. The array is as large as volName, so a
  // terminated name fits in full.
  snprintf(device_, sizeof device_, "%s", request->volName);
  if (request->defBlockSize < 1) request->defBlockSize = kPvrTapeDefaultBlockSize;
  if (request->defNumBuffers < 1) request->defNumBuffers = kPvrDefaultBuffers;
  request->blockSize = 0;
  request->numBuffers = 0;
  int rc = 0;
  if (ps_ioctl(fd_, tapeSetMode, 0) != 0) {
    if (TR_PSTAPE) trPrintf(__FILE__, __LINE__, "Failed to SetMode\n");
    // The new descriptor stays in fd_ after a 4204; the close call, the next open or the
    // destructor releases it.
    rc = kRcTapePositionFailed;
  } else if (ps_ioctl(fd_, tapeRewind, 0) != 0) {
    if (TR_PSTAPE) trPrintf(__FILE__, __LINE__, "Failed to Rewind\n");
    rc = kRcTapePositionFailed;
  }
  if (TR_PSTAPE) trPrintf(__FILE__, __LINE__, "psPvrTapeOpen returns %d\n", rc);
  return rc;
}

int DccPsPvrTape::psPvrTapeRead(void* buffer, uint32_t length, uint32_t* count) {
  if (count == nullptr || (buffer == nullptr && length != 0)) return kRcBadParameter;
  *count = 0;
  if (fd_ < 0) return kRcTapeReadFailed;
  ssize_t n = platform::tapeDeviceRead(fd_, buffer, length);
  // Taken before any logging or tracing, which could overwrite errno.
  int error = n < 0 ? errno : 0;
  if (n < 0 && error == EIO) {
    // The block cannot be read: what is left of this file is given up and the
    // next file is read. That loses data, so it is logged, not only traced.
    LogMsgf("psPvrTapeRead: read error on tape device %s (errno %d, %s); skipping to the next "
            "file mark\n",
            device_, error, strerror(error));
    ps_ioctl(fd_, tapeFwdFileMarks, 1);
    if (TR_PSTAPE)
      trPrintf(__FILE__, __LINE__, "psPvrTapeRead:read of %d bytes (2nd attempt)\n",
               static_cast<int>(length));
    // On success the caller gets 0 and the first block of the next file, so the return code does
    // not show that data was skipped. There is no third attempt.
    n = platform::tapeDeviceRead(fd_, buffer, length);
    error = n < 0 ? errno : 0;
  }
  if (n < 0) {
    // EINVAL (ENOMEM on Linux) is a block longer than the request: nothing of
    // it is in the buffer, so no bytes are passed on.
    if (TR_PSTAPE)
      trPrintf(__FILE__, __LINE__, "psPvrTapeRead: read error, errno = %d %s\n", error,
               strerror(error));
    return kRcTapeReadFailed;
  }
  *count = static_cast<uint32_t>(n);
  // Zero bytes means a file mark or the end of the recorded data. After a mark the next read goes
  // on behind it, so 121 ends one file and not necessarily the tape.
  return n == 0 ? kRcEndOfData : 0;
}

// Least form: as psPvrFileWrite; a tape is never opened for writing (906).
int DccPsPvrTape::psPvrTapeWrite(const void* /*buffer*/, uint32_t /*length*/, uint32_t* count) {
  if (count != nullptr) *count = 0;
  return kRcNotSupported;
}

int DccPsPvrTape::psPvrGoToHomePosition() {
  return ps_ioctl(fd_, tapeRewind, 0) == 0 ? 0 : kRcTapePositionFailed;
}

int DccPsPvrTape::psPvrTapeIOCTL(int command, int count) {
  if (TR_PSTAPE) trPrintf(__FILE__, __LINE__, "psPvrTapeIOCTL: %d %d\n", command, count);
  // Passes on the plain 0 or -1, not one of the 42xx codes.
  return ps_ioctl(fd_, command, count);
}

int DccPsPvrTape::psPvrTapeSetBlocksize(int size) {
  // The size shows only in the trace; ps_ioctl sends 0 for this command whatever it is given.
  if (size < 1) size = defaultBlockSize_;
  if (TR_PSTAPE)
    trPrintf(__FILE__, __LINE__, "psPvrTapeSetBlocksize: Setting block size to %d.\n", size);
  return ps_ioctl(fd_, tapeSetRecSize, size);
}

int DccPsPvrTape::psPvrTapeClose() {
  if (fd_ >= 0) platform::tapeDeviceClose(fd_);
  fd_ = -1;
  return 0;
}
