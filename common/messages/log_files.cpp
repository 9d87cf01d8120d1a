/*
 * Writes dated entries to log files that either grow or wrap around at a maximum size.
 * utOpenOutputFile checks the name, creates what is missing and enables the log. For each entry a
 * writer takes the message mutex, then the file lock, lets utCheckWrap choose the position, writes
 * the entry whole and calls utSetNextWrite to record where the next one goes. That offset lives in
 * the header line of a wrapping file, so several processes can share it. The message functions at
 * the end format catalogue texts and pass them on to these writers.
 */
#include "common/messages/log_files.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/core/bounded_copy.h"
#include "common/core/dates.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/return_code.h"
#include "common/core/shared_buffer.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files_internal.h"
#include "common/messages/message_catalog.h"
#include "common/messages/message_output.h"
#include "common/messages/messages_constants.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/files.h"
#include "common/platform/threads.h"

DLogFile errorLogFile;
DLogFile schedLogFile;
DLogFile auditLogFile;
DLogFile webLogFile;

// Filled once by fetchLogMarkers. The wrap arithmetic uses their lengths, so they must be set
// before the first entry; utOpenOutputFile sees to that.
char continuedText[kLogMarkerSize];
char endOfDataText[kLogMarkerSize];

namespace {

constexpr int kMsgEndOfData = 11143;
constexpr int kMsgContinued = 11144;
constexpr int kMsgSchedulerOnly = 11025;  // never copied to the schedule log
constexpr int kMsgSymLinkLog = 1192;
constexpr int kMsgSymLinkRemoved = 1190;
constexpr int kMsgSymLinkKept = 1191;
constexpr int kMsgCannotOpen = 1398;
constexpr int kMsgAuditStopped = 2046;

// The texts the catalogue holds for the markers, used when it cannot be
// read: a wrapping log must carry its markers whatever happens.
constexpr const char* kDefaultEndOfData = "END OF DATA";
constexpr const char* kDefaultContinued = "\nContinued at beginning of file\n";

// The first line of a wrapping log is read in at most this many characters.
constexpr int kHeaderLineMax = 4096;

// Takes nls_mutex (when it exists) for the life of the object.
class NlsLock {
 public:
  // "held" is true only after a successful acquire, so the destructor releases nothing that this
  // object did not take.
  NlsLock() : held(nls_mutex != nullptr && pkAcquireMutexNested(nls_mutex) == 0) {}
  // A destructor is noexcept by default, and an exception out of the release would then end the
  // process. The body runs before the members are destroyed, so the mutex is released first and
  // the deferral ends after it.
  ~NlsLock() noexcept(false) {
    if (held) pkReleaseMutexNested(nls_mutex);
  }
  NlsLock(const NlsLock&) = delete;
  NlsLock& operator=(const NlsLock&) = delete;

 private:
  // First, so that a kill waits until the mutex is released.
  platform::ExitDeferral deferral;
  bool held;
};

// The longest wait for another process's hold on a wrapping log, and the
// pauses between two tries (growing from the first to the longest).
constexpr int kAppendLockWaitMs = 10000;
constexpr long kAppendLockFirstPauseUs = 20;
constexpr long kAppendLockLongestPauseUs = 10000;

// An exclusive flock on an open wrapping log from the wrap check to the
// next-write update: the processes that write one log (the scheduler and a
// command, say) read and move its next-write offset one after the other, so
// their entries neither cut nor overwrite each other. A log that does not
// wrap needs none: its entry is one write in append mode. The lock is waited
// for at most kAppendLockWaitMs; an entry whose lock is not had by then is
// written all the same, since losing it would be worse.
class AppendLock {
 public:
  // The lock belongs to the open file, so threads that share this stream are not kept apart by it.
  // The writers therefore take NlsLock before this object.
  explicit AppendLock(const DLogFile& log)
      : fd(log.wrapping && log.stream != nullptr ? fileno(log.stream) : -1) {
    if (fd < 0) return;
    long waitedUs = 0;
    long pauseUs = kAppendLockFirstPauseUs;
    // The lock is polled without blocking, because a blocking flock could not be limited in time.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Only a lock held elsewhere or an interrupting signal is worth another try; after other
      // errors the entry goes ahead without the lock.
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      if (waitedUs >= kAppendLockWaitMs * 1000L) {
        TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL,
                                      "Log '%s' stayed locked for %d ms; the entry is written "
                                      "without the lock.\n",
                                      log.fileName, kAppendLockWaitMs);
        return;
      }
      usleep(static_cast<useconds_t>(pauseUs));
      waitedUs += pauseUs;
      // The pauses run 20, 40, 80 and so on up to 5120 microseconds. The next doubling, 10240, is
      // over the limit, so 10000 is used from there on.
      pauseUs = pauseUs * 2 < kAppendLockLongestPauseUs ? pauseUs * 2 : kAppendLockLongestPauseUs;
    }
    held = true;
  }
  ~AppendLock() {
    if (held) flock(fd, LOCK_UN);
  }
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;

 private:
  int fd;
  bool held = false;
};

using core::copyBounded;

bool endsWithLineEnd(const char* text, size_t length) {
  return length > 0 && text[length - 1] == '\n';
}

// The local date and time in the configured formats.
struct Stamp {
  // Both texts are taken from one reading of the clock, so the date and the time belong together
  // even at midnight.
  char date[kDateTextSize] = "";
  char time[kDateTextSize] = "";
  Stamp() {
    nfDate now{};
    dateLocal(&now);
    dateFmt(&now, date, time);
  }
  // The two blanks of "date time text" are not included; the writers add them as the "+ 2" in
  // their utCheckWrap calls.
  size_t length() const { return strlen(date) + strlen(time); }
};

// The blanks, "*" and line end that fill a wrapped log up to its maximum.
bool fillRemainder(FILE* stream, long remaining) {
  // Writes exactly "remaining" bytes. One byte is just the line end and two are "*" and the line
  // end; 300 bytes are 298 blanks, in pieces of 256 and 42, and then those two.
  if (remaining <= 0) return true;
  if (remaining == 1) return fputc('\n', stream) != EOF;
  char blanks[256];
  memset(blanks, ' ', sizeof blanks);
  for (long left = remaining - 2; left > 0;) {
    size_t n = left < static_cast<long>(sizeof blanks) ? static_cast<size_t>(left) : sizeof blanks;
    if (fwrite(blanks, 1, n, stream) != n) return false;
    left -= static_cast<long>(n);
  }
  return fputs("*\n", stream) != EOF;
}

// Converts a wide text to the local code set for the narrow writers; null
// when memory is short.
char* narrowCopy(const wchar_t* text) {
  size_t units = wcslen(text);
  // MB_CUR_MAX is the most bytes one character can take in the current locale, so the buffer holds
  // the longest possible result and its terminator. The caller frees it with vltFree.
  size_t size = units * MB_CUR_MAX + 1;
  char* narrow = static_cast<char*>(vltMalloc(size, __FILE__, __LINE__));
  if (narrow != nullptr) core::wideToNarrow(narrow, size, text, units);
  return narrow;
}

// Runs a narrow writer on a converted copy and frees the copy afterwards. A null text is handed on
// as null, so the narrow writer decides what it returns for it; noMemory is the result when the
// copy cannot be made.
template <typename Writer>
int writeWide(const wchar_t* text, Writer writer, int noMemory) {
  if (text == nullptr) return writer(nullptr);
  char* narrow = narrowCopy(text);
  if (narrow == nullptr) return noMemory;
  int rc = writer(narrow);
  vltFree(narrow, __FILE__, __LINE__);
  return rc;
}

// Puts an entry into the log whole. A log that does not wrap is open
// for appending, and its entry goes to the file in one write call, so that
// the entries of processes appending to one log at once stay whole whatever
// their length (stdio splits one longer than its buffer). A wrapping log is
// written at its stream's position, and so is a stream without a file
// descriptor. False with errno set on failure.
bool putWhole(DLogFile& log, const char* bytes, size_t n) {
  int fd = fileno(log.stream);
  if (log.wrapping || fd < 0)
    return fwrite(bytes, 1, n, log.stream) == n && fflush(log.stream) == 0;
  // Whatever stdio still holds must reach the file before the direct write below, or the entries
  // would change places.
  if (fflush(log.stream) != 0) return false;
  // write may take only part of the bytes or be interrupted by a signal, so the loop goes on with
  // the rest.
  while (n > 0) {
    ssize_t written = write(fd, bytes, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of zero bytes sets no errno, and the caller needs one to report.
      if (written == 0) errno = EIO;
      return false;
    }
    bytes += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

// Writes "date time text" (a line end added when addLineEnd and the text has
// none): the length of the dated part, or -1 with lastError set.
int writeEntry(DLogFile& log, const Stamp& stamp, const char* text, bool dated, bool addLineEnd) {
  const char* lineEnd = addLineEnd && !endsWithLineEnd(text, strlen(text)) ? "\n" : "";
  // With a null buffer snprintf only measures, so the entry can be allocated at its exact length,
  // whatever the length of the text.
  int n = dated ? snprintf(nullptr, 0, "%s %s %s%s", stamp.date, stamp.time, text, lineEnd)
                : snprintf(nullptr, 0, "%s%s", text, lineEnd);
  char* entry = n >= 0 ? static_cast<char*>(vltMalloc(static_cast<size_t>(n) + 1, __FILE__,
                                                       __LINE__))
                       : nullptr;
  if (entry == nullptr) {
    log.lastError = n < 0 ? EINVAL : ENOMEM;
    return -1;
  }
  if (dated)
    snprintf(entry, static_cast<size_t>(n) + 1, "%s %s %s%s", stamp.date, stamp.time, text,
             lineEnd);
  else
    snprintf(entry, static_cast<size_t>(n) + 1, "%s%s", text, lineEnd);
  bool ok = putWhole(log, entry, static_cast<size_t>(n));
  // Kept before vltFree and clearerr run, since library calls may change errno.
  int error = errno;
  vltFree(entry, __FILE__, __LINE__);
  if (!ok) {
    log.lastError = error;
    // Clears the stream's error flag so that one failed entry does not mark the later ones as
    // failed.
    clearerr(log.stream);
    errno = error;
    return -1;
  }
  // An added line end is written but not counted. A 10-character date, an 8-character time and the
  // text "ab" give 22, though 23 bytes went out.
  return n - static_cast<int>(strlen(lineEnd));
}

}  // namespace

// ---- Shared helpers -------------------------------------------------------------

namespace messages {

// 12 and 10 are the field widths used by the two writers below, and 1 is the line end. The fixed
// widths keep the line equally long whatever the numbers are, so the offset can be overwritten in
// place.
size_t logHeaderLineLength() {
  return strlen(kLogHeaderEyeCatcher) + 12 + 10 + strlen(kLogHeaderTail) + strlen(BUILDDATE) + 1;
}

bool writeLogMaxPart(FILE* stream, uint32_t maxSize) {
  return fprintf(stream, "%-10u%s%s\n", maxSize, kLogHeaderTail, BUILDDATE) >= 0;
}

// The second line end adds an empty line after the header line; logHeaderLineLength does not count
// it. An offset has at most ten digits, so its 12-character field leaves at least two blanks
// before the maximum.
bool writeLogHeader(FILE* stream, uint32_t nextWrite, uint32_t maxSize) {
  return fprintf(stream, "%s%-12lu", kLogHeaderEyeCatcher, static_cast<unsigned long>(nextWrite)) >=
             0 &&
         writeLogMaxPart(stream, maxSize) && fputc('\n', stream) != EOF;
}

// Returns how many numbers were read: 0 without the eye-catcher or a first number, 1 for the
// offset alone, 2 for both. Fields holding "300" and "2000" give 300, 2000 and the result 2.
// Either output may be null; its number is then still counted.
int readLogHeader(const char* line, uint32_t* nextWrite, uint32_t* maxSize) {
  size_t eyeLength = strlen(kLogHeaderEyeCatcher);
  if (strncmp(line, kLogHeaderEyeCatcher, eyeLength) != 0) return 0;
  const char* p = line + eyeLength;
  uint32_t* outputs[2] = {nextWrite, maxSize};
  int count = 0;
  for (uint32_t* out : outputs) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') break;
    uint64_t value = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + static_cast<uint64_t>(*p++ - '0');
      // Tested after each digit, so the 64-bit value cannot overflow. A number too large for 32
      // bits ends the reading, and its output keeps its old value.
      if (value > UINT32_MAX) return count;
    }
    if (out != nullptr) *out = static_cast<uint32_t>(value);
    ++count;
  }
  return count;
}

// The first call settles the markers for the life of the process. A missing or empty catalogue
// text is replaced by the default, so neither marker is empty.
void fetchLogMarkers() {
  static std::once_flag fetched;
  std::call_once(fetched, [] {
    char* text = nullptr;
    nlsprintf(text, kMsgContinued);
    copyBounded(continuedText, sizeof continuedText,
                text != nullptr && *text != '\0' ? text : kDefaultContinued);
    if (text != nullptr) vltFree(text, __FILE__, __LINE__);
    text = nullptr;
    nlsprintf(text, kMsgEndOfData);
    copyBounded(endOfDataText, sizeof endOfDataText,
                text != nullptr && *text != '\0' ? text : kDefaultEndOfData);
    if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  });
}

}  // namespace messages

// ---- The log object --------------------------------------------------------------

DLogFile::DLogFile()
    : fileName{},
      headerLen(0),
      maxSize(0),
      enabled(0),
      wrapping(0),
      nextWrite(0),
      saveFileName(nullptr),
      retentionDays(0),
      saveLetter(0),
      lastError(0),
      stream(nullptr),
      pruneFailed(0),
      ownerSetting(0),
      unicode(0) {}

// saveFileName is kept as a pointer, so the caller's text must outlive this object. The stream is
// set to null without being closed, so this belongs before the log is opened.
void DLogFile::InitializeLogFile(uint32_t maxSizeIn, const char* saveFileNameIn,
                                 uint32_t retentionDaysIn, char saveLetterIn,
                                 uint32_t ownerSettingIn, int32_t unicodeIn) {
  maxSize = maxSizeIn;
  saveFileName = saveFileNameIn;
  retentionDays = retentionDaysIn;
  saveLetter = saveLetterIn;
  ownerSetting = ownerSettingIn;
  unicode = unicodeIn;
  enabled = 0;
  wrapping = 0;
  lastError = 0;
  stream = nullptr;
}

namespace {

// Returns null, with EBADF in lastError and errno, so that utOpenOutputFile can return the result
// as it is. errno is set last because the messages may change it.
FILE* refuseSymLink(DLogFile& log, const char* name, const char* target) {
  using messages::reportMessage;
  if (psDeleteSymLink(name) == 0) {
    reportMessage(messages::kMsgShow | messages::kMsgSysLog, kMsgSymLinkLog, name);
    reportMessage(messages::kMsgShow | messages::kMsgSysLog, kMsgSymLinkRemoved, name, target);
  } else {
    reportMessage(messages::kMsgShow | messages::kMsgSysLog, kMsgSymLinkLog, name);
    reportMessage(messages::kMsgShow, kMsgSymLinkKept, name);
    reportMessage(messages::kMsgSysLog, kMsgSymLinkRemoved, name, target);
  }
  log.lastError = EBADF;
  errno = EBADF;
  return nullptr;
}

// The error is passed by value and put back into errno after the message, which may have changed
// it.
FILE* refuseOpen(DLogFile& log, const char* name, int error) {
  log.lastError = error;
  messages::reportMessage(messages::kMsgShow | messages::kMsgSysLog, kMsgCannotOpen, name, error,
                          strerror(error));
  errno = error;
  return nullptr;
}

}  // namespace

FILE* DLogFile::utOpenOutputFile(const char* name) {
  messages::fetchLogMarkers();
  // A refused name leaves lastError and an already open stream as they were; the log is taken down
  // only after this test.
  if (name == nullptr || *name == '\0' || strlen(name) > static_cast<size_t>(kLogNameMax))
    return nullptr;
  TRACE_Fkt(__FILE__, __LINE__)(TR_ENTER, "Opening log file '%s'\n", name);
  // Reopening: the old stream goes, and nothing is written while the log is
  // set up.
  enabled = 0;
  if (stream != nullptr) {
    fclose(stream);
    stream = nullptr;
  }
  copyBounded(fileName, sizeof fileName, name);

  char target[kSymLinkTextMax + 1] = "";
  if (psIsFileSymLink(name, target) == 0) return refuseSymLink(*this, name, target);

  // Opening for reading tells whether the file is there without creating it, and errno separates
  // the reasons for a failure. Errors other than the two tested below count as "does not exist".
  FILE* probe = messages::openLogStream(name, messages::LogOpen::kRead);
  bool exists = probe != nullptr;
  if (probe != nullptr) {
    fclose(probe);
  } else if (errno == ELOOP) {
    // A link made since the test above.
    return refuseSymLink(*this, name, "");
  } else if (errno == EINVAL) {
    return refuseOpen(*this, name, EINVAL);  // not a regular file
  }
  if (!exists) {
    // For a new file the directory is the part before the last slash: "logs/run/a.log" gives
    // "logs/run". A name without a slash needs no directory, and a new file directly under "/"
    // gives an empty one and is refused with EACCES.
    const char* slash = strrchr(name, '/');
    if (slash != nullptr) {
      char directory[kLogNameSize];
      size_t n = static_cast<size_t>(slash - name);
      memcpy(directory, name, n);
      directory[n] = '\0';
      if (n == 0 || utBuildPath(directory) != 0) return refuseOpen(*this, name, EACCES);
    }
  }
  // Creates the file if need be and proves that it can be written. The stream is closed at once,
  // as utWrapFile sets up the one that is kept.
  FILE* created = messages::openLogStream(name, messages::LogOpen::kAppend);
  if (created == nullptr) return refuseOpen(*this, name, errno);
  fclose(created);

  if (utWrapFile(name, exists ? 0 : 1) != 0) return nullptr;
  // Enabled only after the whole setup has worked, so after a failure the writers skip this log.
  enabled = 1;
  return stream;
}

FILE* DLogFile::utOpenOutputFile(const wchar_t* name) {
  if (name == nullptr || *name == L'\0' || wcslen(name) > static_cast<size_t>(kLogNameMax))
    return nullptr;
  char narrow[kLogNameSize * 4];
  // The limit is tested again on the converted name, because a character may take several bytes in
  // the local code set.
  size_t n = core::wideToNarrow(narrow, sizeof narrow, name, wcslen(name));
  if (n == 0 || n > static_cast<size_t>(kLogNameMax)) return nullptr;
  return utOpenOutputFile(narrow);
}

// Must be called with the stream just behind the entry written last. That position goes into the
// header, and the end marker is written there without moving nextWrite, so the next entry
// overwrites the marker.
void DLogFile::utSetNextWrite() {
  if (!wrapping || stream == nullptr) return;
  long position = ftell(stream);
  if (position < 0) return;
  nextWrite = static_cast<uint32_t>(position);
  bool ok = fseek(stream, 0, SEEK_SET) == 0 &&
            fprintf(stream, "%s%-12lu", kLogHeaderEyeCatcher,
                    static_cast<unsigned long>(nextWrite)) >= 0 &&
            fflush(stream) == 0 && fseek(stream, nextWrite, SEEK_SET) == 0;
  TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "utSetNextWrite(): nextWrite for END OF DATA is %d .\n",
                                static_cast<int>(nextWrite));
  ok = ok && fprintf(stream, "%s\n", endOfDataText) >= 0 && fflush(stream) == 0;
  if (!ok) {
    lastError = errno;
    clearerr(stream);
  }
}

// Prepares a wrapping log for an entry of "length" bytes: on success the stream stands at
// nextWrite, either behind the last entry or, after a wrap, just behind the header line.
void DLogFile::utCheckWrap(uint32_t length) {
  if (!wrapping || stream == nullptr) return;
  char line[kHeaderLineMax + 1];
  // The remembered offset is used when the header cannot be read or its offset is out of range.
  // The range runs from one byte below headerLen up to maxSize, or up to nextWrite if that is
  // larger.
  uint32_t next = nextWrite;
  uint32_t fromHeader = 0;
  // The header may have been moved on by another writer of the same file;
  // an offset outside the data is not used.
  if (fseek(stream, 0, SEEK_SET) == 0 && fgets(line, sizeof line, stream) != nullptr &&
      messages::readLogHeader(line, &fromHeader, nullptr) >= 1 && fromHeader + 1 >= headerLen &&
      fromHeader <= (maxSize > nextWrite ? maxSize : nextWrite))
    next = fromHeader;
  nextWrite = next;
  // Example with a maximum of 1000 and the default markers of 11 and 32 characters: the room is
  // 1000 - 32 - 1 = 967. At offset 900 an entry of 50 needs 962 and fits; one of 60 needs 972 and
  // wraps. The 64-bit sums cannot overflow, and the room may become negative for a tiny maximum.
  int64_t needed = static_cast<int64_t>(next) + length + strlen(endOfDataText) + 1;
  int64_t room = static_cast<int64_t>(maxSize) - static_cast<int64_t>(strlen(continuedText)) - 1;
  bool ok = true;
  if (needed > room) {
    // The marker for the continuation replaces the end marker at the old offset, and the rest of
    // the file is then filled up to the maximum.
    ok = fseek(stream, next, SEEK_SET) == 0 && fputs(continuedText, stream) != EOF &&
         fflush(stream) == 0;
    long position = ok ? ftell(stream) : -1;
    ok = ok && position >= 0 && fillRemainder(stream, static_cast<long>(maxSize) - position) &&
         fflush(stream) == 0;
    // Reading the header line leaves the stream just behind it, and that is where the data starts
    // again.
    ok = ok && fseek(stream, 0, SEEK_SET) == 0 && fgets(line, sizeof line, stream) != nullptr;
    long after = ok ? ftell(stream) : -1;
    if (after >= 0) nextWrite = static_cast<uint32_t>(after);
  }
  // Needed without a wrap as well: a stream that has been read must be repositioned before it is
  // written.
  ok = ok && fflush(stream) == 0 && fseek(stream, nextWrite, SEEK_SET) == 0;
  if (!ok) {
    lastError = errno;
    clearerr(stream);
  }
}

// ---- Writers ----------------------------------------------------------------------

int LogMsgf(const char* format, ...) {
  // A longer result is cut to 255 characters.
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return LogMsg(line);
}

// Returns the length of the entry without an added line end, 0 when the log is off, or one of the
// two error codes.
int LogMsg(const char* text) {
  if (text == nullptr || getNlsGlobalObjectHandle() == nullptr || nls_mutex == nullptr)
    return kLogRcBadArgument;
  // A quick way out that avoids the mutex when the log is off. The test is repeated under the
  // mutex because another thread may close the log in between.
  if (!errorLogFile.enabled || errorLogFile.stream == nullptr) return 0;
  NlsLock lock;
  if (!errorLogFile.enabled || errorLogFile.stream == nullptr) return 0;
  AppendLock appending(errorLogFile);
  // Taken once the locks are held, so a long wait for them does not put an old time behind newer
  // entries.
  Stamp stamp;
  errorLogFile.utCheckWrap(static_cast<uint32_t>(stamp.length() + strlen(text) + 2));
  int n = writeEntry(errorLogFile, stamp, text, true, true);
  if (n < 0) return kLogRcWriteFailed;
  errorLogFile.utSetNextWrite();
  return n;
}

// A null text and a failed conversion both return kLogRcBadArgument.
int LogMsg(const wchar_t* text) {
  return writeWide(
      text, [](const char* narrow) { return LogMsg(narrow); }, kLogRcBadArgument);
}

int LogSchedMsg(const char* text) {
  nlsObject_t* obj = getNlsGlobalObjectHandle();
  if (text == nullptr || obj == nullptr || nls_mutex == nullptr) return 0;
  NlsLock lock;
  if (!schedLogFile.enabled || schedLogFile.stream == nullptr) return 0;
  if (obj->localCache != nullptr && obj->localCache->number == kMsgSchedulerOnly) return 0;
  AppendLock appending(schedLogFile);
  Stamp stamp;
  size_t length = strlen(text);
  schedLogFile.utCheckWrap(static_cast<uint32_t>(stamp.length() + length + 2));
  // Schedule output may arrive in pieces, so only a text that starts a line is dated and no line
  // end is added. "Waiting" followed by " done\n" becomes one line with one stamp.
  writeEntry(schedLogFile, stamp, text, obj->schedLogLineStart == 1, false);
  obj->schedLogLineStart = endsWithLineEnd(text, length) ? 1 : 0;
  schedLogFile.utSetNextWrite();
  return 0;
}

int LogSchedMsg(const wchar_t* text) {
  return writeWide(
      text, [](const char* narrow) { return LogSchedMsg(narrow); }, 0);
}

// Returns 0 in every case. A failed write turns the audit log off, so later calls stop at the test
// of "enabled".
int LogAuditMsg(const char* text) {
  if (text == nullptr) return 0;
  int error = 0;
  {
    NlsLock lock;
    if (!auditLogFile.enabled || auditLogFile.stream == nullptr) return 0;
    size_t length = strlen(text);
    // The text's own line end is left out of the length for the wrap check, so a text counts the
    // same with or without it.
    if (endsWithLineEnd(text, length)) --length;
    AppendLock appending(auditLogFile);
    Stamp stamp;
    auditLogFile.utCheckWrap(static_cast<uint32_t>(stamp.length() + length + 2));
    // One line end: the text's own, or one added.
    if (writeEntry(auditLogFile, stamp, text, true, true) >= 0) {
      auditLogFile.utSetNextWrite();
      return 0;
    }
    error = auditLogFile.lastError;
    auditLogFile.enabled = 0;
  }
  // The block above has ended, so the mutex and the file lock are released before the failure is
  // reported through the message functions.
  char* message = nullptr;
  nlLogMessage(message, 2046, strerror(error), error, auditLogFile.fileName);
  if (message != nullptr) vltFree(message, __FILE__, __LINE__);
  return 0;
}

int LogAuditMsg(const wchar_t* text) {
  return writeWide(
      text, [](const char* narrow) { return LogAuditMsg(narrow); }, 0);
}

// Switches only the error and the schedule log; the audit and web logs keep their state.
void SetMsgLoggingMode(int on) {
  errorLogFile.enabled = on;
  schedLogFile.enabled = on;
}

// Formats message msgNum into a new text, which the caller frees with vltFree, and returns its
// length. The number is stored as the global return code even when no message object exists; the
// text is then null and the result 0.
int nlLogvsprintf(char*& text, int msgNum, va_list args) {
  GlobalRC::Instance()->set(msgNum);
  text = nullptr;
  nlsObject_t* obj = getNlsGlobalObjectHandle();
  if (obj == nullptr) return 0;
  uint8_t severity = 0;
  va_list copy;
  // Formatting uses up the copy, so the caller's own list stays usable.
  va_copy(copy, args);
  obj->nlVmessage(msgNum, text, copy, &severity);
  va_end(copy);
  if (text == nullptr) return 0;
  // Only messages with a severity above 4 are copied to the error log.
  if (severity > 4 && errorLogFile.stream != nullptr) LogMsg(text);
  return static_cast<int>(strlen(text));
}

int nlLogsprintf(char*& text, int msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  int n = nlLogvsprintf(text, msgNum, args);
  va_end(args);
  return n;
}

// Does the same as nlLogsprintf but returns the text instead of its length, which is null when
// nothing could be formatted.
char* nlLogMessage(char*& text, int msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  nlLogvsprintf(text, msgNum, args);
  va_end(args);
  return text;
}

// Builds an event record in the buffer, the inserts first if asked for and the message text right
// after them, then sends the text where the event's flags say. Returns the bytes used, or 0 when
// something is missing or does not fit; no output is made in that case.
int nlLogPrintf(eventLog_t* event, char* buffer, uint32_t available, va_list args) {
  TRACE_Fkt trace(__FILE__, __LINE__);
  if (TR_ENTER && TR_DEBUG) trace(TR_ENTER, "Enter: nlLogPrintf\n");
  nlsObject_t* obj = getNlsGlobalObjectHandle();
  if (event == nullptr || buffer == nullptr || obj == nullptr) return 0;
  trace(TR_EVENT, "nlLogPrintf: msg number = %d\n", event->msgNum);

  char* cursor = buffer;
  char* end = buffer + available;
  if (event->flags & kEventInserts) {
    va_list copy;
    va_copy(copy, args);
    int written = obj->nlEventMessage(event, &cursor, end, copy);
    va_end(copy);
    if (!written) return 0;
    // The cursor can come back beyond the end when the inserts need more than the room given, so
    // it is compared before anything relies on it.
    if (cursor > end) {
      trace(TR_GENERAL, "nlLogPrintf(): msgSize(%d) greater than avail(%d); returning.\n",
            static_cast<int>(cursor - buffer), static_cast<int>(available));
      return 0;
    }
  }

  char* text = nullptr;
  uint8_t severity = 0;
  va_list copy;
  // The inserts may already have consumed one copy, so the text is formatted from a fresh one.
  va_copy(copy, args);
  obj->nlVmessage(event->msgNum, text, copy, &severity);
  va_end(copy);
  GlobalRC::Instance()->set(event->msgNum);
  if (text == nullptr) {
    trace(TR_ERROR, "nlLogPrintf(): No memory to generate %d message; returning.\n", event->msgNum);
    return 0;
  }
  size_t length = strlen(text);
  size_t inserts = static_cast<size_t>(cursor - buffer);
  // textLen has 16 bits, which limits the text to 65535 bytes. With 100 bytes available, 30 of
  // inserts and 80 of text make 110 and the event is refused.
  if (length > UINT16_MAX || inserts + length > available) {
    trace(TR_ERROR, "nlLogPrintf(): msgSize(%d) greater than avail(%d); returning.\n",
          static_cast<int>(inserts + length), static_cast<int>(available));
    vltFree(text, __FILE__, __LINE__);
    return 0;
  }
  event->textLen = static_cast<uint16_t>(length);
  // Copied without a terminator; a reader has to go by textLen.
  memcpy(cursor, text, length);

  if (event->flags & kEventNewline) {
    trace(TR_TEST, "adding newline character to buffer\n");
    // The line end goes only into the text that is printed, logged or passed on: the buffer,
    // textLen and the result are already settled without it. The two extra bytes are the line end
    // and the terminator, and when memory is short the text is sent as it is.
    char* longer = static_cast<char*>(vltMalloc(length + 2, __FILE__, __LINE__));
    if (longer != nullptr) {
      memcpy(longer, text, length);
      memcpy(longer + length, "\n", 2);
      vltFree(text, __FILE__, __LINE__);
      text = longer;
    }
  }
  if (event->flags & kEventStdout) {
    if (TEST_CLC_TIMESTAMP.on) {
      Stamp stamp;
      printf("%s %s ", stamp.date, stamp.time);
    }
    printf("%s", text);
  }
  if (event->flags & kEventErrorLog) LogMsg(text);
  if (ScheduleMode == 1 && schedLogFile.enabled) LogSchedMsg(text);
  if (event->flags & kEventCallback) msgOut(severity, text);
  vltFree(text, __FILE__, __LINE__);
  return static_cast<int>(inserts + length);
}

// Gives one shared buffer, made on first use and guarded by a mutex. A release of 1 drops this
// function's reference and returns null, and a later call makes a new buffer. No reference is
// added for the caller.
DSharedBuffer* getNullBuffer(int release) {
  static std::mutex guard;
  static DSharedBuffer* nullBuffer = nullptr;
  std::lock_guard<std::mutex> hold(guard);
  if (release == 1) {
    if (nullBuffer != nullptr) nullBuffer->releaseReference();
    nullBuffer = nullptr;
    return nullptr;
  }
  if (nullBuffer == nullptr) nullBuffer = new DSharedBuffer(1);
  return nullBuffer;
}
