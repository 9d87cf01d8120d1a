// Opening-time work on a log: reconciling the file with the wrap setting
// (utWrapFile), pruning old entries (utPruneFile), temporary files and
// directories, and the safe opening and locking both rely on.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/core/dates.h"
#include "common/core/frontend_hooks.h"
#include "common/core/tracked_memory.h"
#include "common/messages/display_formats.h"
#include "common/messages/log_files.h"
#include "common/messages/log_files_internal.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/errno_translate.h"
#include "common/platform/files.h"
#include "common/platform/fd_io.h"

namespace {

constexpr int kMsgCannotOpen = 1398;
constexpr int kMsgWriteFailed = 1521;
constexpr int kMsgNowWrapping = 1528;
constexpr int kMsgNoLongerWrapping = 1529;
constexpr int kMsgLinesCopied = 1530;
constexpr int kMsgSaveFileFailed = 2036;

// Message 1530 shows the count after every so many copied lines.
constexpr unsigned long kProgressLines = 25000;
// The first line of a log is read in at most this many characters.
constexpr int kHeaderLineMax = 4096;
// The save file of a log initialised without one.
constexpr const char* kDefaultSaveFile = "vlterlog.pru";

// How long a process waits for another that is reconciling the same log.
constexpr int kLockWaitMs = 120000;
constexpr int kLockPollMs = 10;

TRACE_Fkt trace(int line) { return TRACE_Fkt(__FILE__, line); }

// Lines of a stream with the offset each starts at.
class LineReader {
 public:
  explicit LineReader(FILE* stream) : stream(stream) {}
  ~LineReader() { free(buffer); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool seek(long to) {
    if (fseek(stream, to, SEEK_SET) != 0) return false;
    offset = to;
    return true;
  }
  // The next line, line end included; false at the end or on a read error.
  bool next() {
    start = offset;
    ssize_t n = getline(&buffer, &capacity, stream);
    if (n < 0) return false;
    length = static_cast<size_t>(n);
    offset += n;
    return true;
  }
  bool failed() const { return ferror(stream) != 0; }

  char* buffer = nullptr;
  size_t capacity = 0;
  size_t length = 0;
  long start = 0;   // offset of the current line
  long offset = 0;  // offset after it

 private:
  FILE* stream;
};

bool writeLine(FILE* out, const LineReader& line) {
  return fwrite(line.buffer, 1, line.length, out) == line.length;
}

// Shows message 1530 after every kProgressLines copied lines.
struct Progress {
  unsigned long lines = 0;
  void step() {
    if (++lines % kProgressLines == 0)
      messages::reportMessage(messages::kMsgShow, kMsgLinesCopied, lines);
  }
};

void reportWriteFailure(const char* file, int error, const char* traceText) {
  messages::reportMessage(messages::kMsgShow, kMsgWriteFailed, file, error, strerror(error));
  trace(__LINE__)(TR_GENERAL, "%s\nerrno = %d, %s\n", traceText, error, strerror(error));
}

// A new file that takes the place of the log once it is complete.
class Replacement {
 public:
  Replacement() = default;
  ~Replacement() { abort(); }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  bool begin(DLogFile& log, const char* logName) {
    out = log.openTemp(logName, name);
    return out != nullptr;
  }
  // Flushes the file to disk, gives it the log's permissions and renames it
  // over the log, keeping the stream open (it is the log from then on).
  bool commit(const char* logName, messages::LogLock& lock) {
    if (fflush(out) != 0 || fsync(fileno(out)) != 0) return false;
    struct stat st {};
    if (stat(logName, &st) == 0) fchmod(fileno(out), st.st_mode & 07777);
    if (!lock.adopt(fileno(out))) return false;
    if (rename(name, logName) != 0) return false;
    committed = true;
    return true;
  }
  // The stream, now the caller's.
  FILE* release() {
    FILE* stream = out;
    out = nullptr;
    return stream;
  }
  void abort() {
    if (out != nullptr) fclose(out);
    out = nullptr;
    if (!committed && name[0] != '\0') unlink(name);
    name[0] = '\0';
  }

  FILE* out = nullptr;
  char name[kLogTempNameSize] = "";

 private:
  bool committed = false;
};

size_t markerLength(const char* marker) { return strlen(marker); }

// The line the continuation marker leaves when a log wraps: the marker
// without its first character (a line end that ends the line before).
bool isContinuationLine(const LineReader& line) {
  size_t c = markerLength(continuedText);
  if (c < 3) return false;
  return line.length >= c - 2 && memcmp(line.buffer, continuedText + 1, c - 2) == 0;
}

bool isBlankLine(const LineReader& line) { return line.length == 1 && line.buffer[0] == '\n'; }

enum class CopyResult { kOk, kReadFailed, kWriteFailed };

// Writes the entries of a wrapping log oldest first: those behind the next
// write offset (from the first dated line up to the continuation line), then
// those between the header and the next write offset.
CopyResult copyTimeOrdered(FILE* in, uint32_t nextWrite, uint32_t headerLen, FILE* out,
                           Progress* progress) {
  LineReader reader(in);
  if (!reader.seek(nextWrite)) return CopyResult::kReadFailed;
  bool copying = false;
  bool pendingBlank = false;
  bool marker = false;
  nfDate date{};
  while (reader.next()) {
    if (!copying) {
      if (!messages::lineDate(reader.buffer, reader.length, &date)) continue;
      copying = true;
    }
    if (isContinuationLine(reader)) {
      marker = true;
      break;
    }
    // A blank line right before the continuation line is the marker's own
    // first character.
    if (pendingBlank && fputc('\n', out) == EOF) return CopyResult::kWriteFailed;
    pendingBlank = isBlankLine(reader);
    if (pendingBlank) continue;
    if (!writeLine(out, reader)) return CopyResult::kWriteFailed;
    progress->step();
  }
  if (reader.failed()) return CopyResult::kReadFailed;
  if (pendingBlank && !marker && fputc('\n', out) == EOF) return CopyResult::kWriteFailed;

  // The newer part; the header's own empty line is not an entry.
  if (!reader.seek(headerLen - 1)) return CopyResult::kReadFailed;
  bool first = true;
  while (reader.offset < static_cast<long>(nextWrite) && reader.next()) {
    if (reader.start >= static_cast<long>(nextWrite)) break;
    if (first && isBlankLine(reader)) {
      first = false;
      continue;
    }
    first = false;
    if (!writeLine(out, reader)) return CopyResult::kWriteFailed;
    progress->step();
  }
  return reader.failed() ? CopyResult::kReadFailed : CopyResult::kOk;
}

long fileSize(const char* name) {
  struct stat st {};
  return stat(name, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

int pruneLog(DLogFile& log, const char* name, const char* saveName, FILE*& stream,
             uint32_t retentionDays, messages::LogLock& lock);

// ---- The cases of utWrapFile ---------------------------------------------------

// ERRORLOGMAX 0 on a wrapping log: the entries in time order without the
// header, then pruned.
int unwrapLog(DLogFile& log, const char* name, uint32_t nextWrite, messages::LogLock& lock) {
  log.wrapping = 0;
  messages::reportMessage(messages::kMsgShow, kMsgNoLongerWrapping, name);
  Replacement temp;
  if (!temp.begin(log, name)) {
    int error = errno;
    messages::reportMessage(messages::kMsgShow, kMsgCannotOpen, temp.name, error, strerror(error));
    return -1;
  }
  FILE* in = messages::openLogStream(name, messages::LogOpen::kRead);
  if (in == nullptr) {
    log.lastError = errno;
    return -1;
  }
  Progress progress;
  CopyResult copied = copyTimeOrdered(in, nextWrite, log.headerLen, temp.out, &progress);
  int error = errno;
  fclose(in);
  if (copied != CopyResult::kOk) {
    log.lastError = error;
    if (copied == CopyResult::kWriteFailed)
      reportWriteFailure(temp.name, error, "error writing to temp file.");
    return -1;
  }
  if (!temp.commit(name, lock)) {
    error = errno;
    log.lastError = error;
    trace(__LINE__)(TR_GENERAL, "Couldn't copy from temp file back to <%s>. errno = %d, %s\n", name,
                    error, strerror(error));
    return -1;
  }
  fclose(temp.release());
  pruneLog(log, name, log.saveLetter == 'S' ? log.saveFileName : nullptr, log.stream,
           log.retentionDays, lock);
  log.stream = messages::openLogStream(name, messages::LogOpen::kAppend);
  if (log.stream == nullptr) {
    error = errno;
    log.lastError = error;
    messages::reportMessage(messages::kMsgShow, kMsgCannotOpen, name, error, strerror(error));
    return -1;
  }
  return 0;
}

// A lower maximum: the newest entries that fit, under a new header.
int shrinkLog(DLogFile& log, const char* name, uint32_t nextWrite, messages::LogLock& lock) {
  Replacement ordered;
  if (!ordered.begin(log, name)) {
    log.lastError = errno;
    return -1;
  }
  FILE* in = messages::openLogStream(name, messages::LogOpen::kRead);
  if (in == nullptr) {
    log.lastError = errno;
    return -1;
  }
  Progress progress;
  CopyResult copied = copyTimeOrdered(in, nextWrite, log.headerLen, ordered.out, &progress);
  int error = errno;
  fclose(in);
  if (copied != CopyResult::kOk || fflush(ordered.out) != 0) {
    log.lastError = error;
    if (copied != CopyResult::kReadFailed)
      reportWriteFailure(ordered.name, error, "error writing to temp file.");
    return -1;
  }

  // What fits: the header, the entries, and room for the continuation
  // marker or the end marker behind them.
  long headerLength = static_cast<long>(messages::logHeaderLineLength()) + 1;
  long budget = static_cast<long>(log.maxSize) - headerLength -
                static_cast<long>(markerLength(continuedText)) -
                static_cast<long>(markerLength(endOfDataText)) - 1;
  long total = ftell(ordered.out);
  LineReader reader(ordered.out);
  if (!reader.seek(0)) return -1;

  Replacement rebuilt;
  if (!rebuilt.begin(log, name)) {
    log.lastError = errno;
    return -1;
  }
  bool ok = messages::writeLogHeader(rebuilt.out, 0, log.maxSize);
  while (ok && reader.next()) {
    if (total - reader.start > budget) continue;
    ok = writeLine(rebuilt.out, reader);
  }
  if (!ok || reader.failed()) {
    error = errno;
    log.lastError = error;
    if (!ok) reportWriteFailure(rebuilt.name, error, "error writing to log file.");
    return -1;
  }
  log.wrapping = 1;
  log.headerLen = static_cast<uint32_t>(headerLength);
  log.stream = rebuilt.out;
  log.utSetNextWrite();
  if (!rebuilt.commit(name, lock)) {
    log.lastError = errno;
    log.stream = nullptr;
    return -1;
  }
  log.stream = rebuilt.release();
  return 0;
}

// The same or a higher maximum (or a log still smaller than the new one):
// only the maximum in the header changes.
int updateInPlace(DLogFile& log, const char* name, uint32_t nextWrite, uint32_t oldMax) {
  log.stream = messages::openLogStream(name, messages::LogOpen::kUpdate);
  if (log.stream == nullptr) {
    int error = errno;
    log.lastError = error;
    messages::reportMessage(messages::kMsgShow, kMsgCannotOpen, name, error, strerror(error));
    return -1;
  }
  log.wrapping = 1;
  log.nextWrite = nextWrite;
  bool ok = true;
  if (log.maxSize != oldMax)
    ok = fseek(log.stream, kLogMaxSizeOffset, SEEK_SET) == 0 &&
         messages::writeLogMaxPart(log.stream, log.maxSize) && fflush(log.stream) == 0;
  ok = ok && fseek(log.stream, nextWrite, SEEK_SET) == 0;
  if (!ok) {
    int error = errno;
    log.lastError = error;
    reportWriteFailure(name, error, "error writing to log file.");
    fclose(log.stream);
    log.stream = nullptr;
    return -1;
  }
  return 0;
}

// A plain log that stays plain: pruned, then opened for appending.
int reopenPlain(DLogFile& log, const char* name, messages::LogLock& lock) {
  log.wrapping = 0;
  pruneLog(log, name, log.saveLetter == 'S' ? log.saveFileName : nullptr, log.stream,
           log.retentionDays, lock);
  log.stream = messages::openLogStream(name, messages::LogOpen::kAppend);
  if (log.stream == nullptr) {
    int error = errno;
    log.lastError = error;
    messages::reportMessage(messages::kMsgShow, kMsgCannotOpen, name, error, strerror(error));
    trace(__LINE__)(TR_GENERAL, "Couldn't reopen <%s> after pruning. errno = %d, %s\n", name, error,
                    strerror(error));
    return -1;
  }
  return 0;
}

// Moves every line of the log to its save file and starts the log anew:
// with a header when it wraps from now on, empty when it does not. Used when
// a plain log starts wrapping and for a header that cannot be trusted.
int startAnew(DLogFile& log, const char* name, bool newFile, messages::LogLock& lock) {
  log.wrapping = log.maxSize != 0 ? 1 : 0;
  if (fileSize(name) > 0) {
    const char* saveName = log.saveFileName != nullptr && *log.saveFileName != '\0'
                               ? log.saveFileName
                               : kDefaultSaveFile;
    char savePath[kLogTempNameSize];
    if (strchr(saveName, '/') != nullptr) {
      snprintf(savePath, sizeof savePath, "%s", saveName);
    } else {
      char directory[kLogNameSize];
      messages::logDirectory(name, directory, sizeof directory);
      snprintf(savePath, sizeof savePath, "%s%s", directory, saveName);
    }
    FILE* save = messages::openLogStream(savePath, messages::LogOpen::kAppend);
    if (save == nullptr) {
      int error = errno;
      log.lastError = error;
      messages::reportMessage(messages::kMsgShow, kMsgCannotOpen, savePath, error, strerror(error));
      return -1;
    }
    if (!newFile) messages::reportMessage(messages::kMsgShow, kMsgNowWrapping, name);
    FILE* in = messages::openLogStream(name, messages::LogOpen::kRead);
    bool ok = in != nullptr;
    bool writeFailed = false;
    if (ok) {
      LineReader reader(in);
      Progress progress;
      while (ok && reader.next()) {
        ok = writeLine(save, reader);
        writeFailed = !ok;
        progress.step();
      }
      ok = ok && !reader.failed();
    }
    int error = errno;
    if (in != nullptr) fclose(in);
    bool saved = ok && fflush(save) == 0 && fsync(fileno(save)) == 0;
    if (ok && !saved) {
      error = errno;
      writeFailed = true;
    }
    if (fclose(save) != 0 && saved) {
      error = errno;
      saved = false;
      writeFailed = true;
    }
    if (!saved) {
      log.lastError = error;
      if (writeFailed) reportWriteFailure(savePath, error, "error writing to temp temp file.");
      return -1;
    }
  }

  Replacement fresh;
  if (!fresh.begin(log, name)) {
    log.lastError = errno;
    return -1;
  }
  if (log.wrapping) {
    if (!messages::writeLogHeader(fresh.out, 0, log.maxSize) || fflush(fresh.out) != 0) {
      int error = errno;
      log.lastError = error;
      reportWriteFailure(fresh.name, error, "error writing to log file.");
      return -1;
    }
    log.headerLen = static_cast<uint32_t>(messages::logHeaderLineLength()) + 1;
    log.stream = fresh.out;
    log.utSetNextWrite();
    log.stream = nullptr;
  }
  if (!fresh.commit(name, lock)) {
    log.lastError = errno;
    return -1;
  }
  if (log.wrapping) {
    log.stream = fresh.release();
    return 0;
  }
  fclose(fresh.release());
  log.stream = messages::openLogStream(name, messages::LogOpen::kAppend);
  if (log.stream == nullptr) {
    log.lastError = errno;
    return -1;
  }
  return 0;
}

// ---- Pruning -------------------------------------------------------------------

int pruneLog(DLogFile& log, const char* name, const char* saveName, FILE*& stream,
             uint32_t retentionDays, messages::LogLock& lock) {
  trace(__LINE__)(TR_GENERAL, "Log Pruner started.\nLog Retention Days = %u.\n", retentionDays);
  log.pruneFailed = 0;
  if (retentionDays == kLogKeepAll) return 0;
  if (stream != nullptr) {
    fclose(stream);
    stream = nullptr;
  }
  FILE* in = messages::openLogStream(name, messages::LogOpen::kRead);
  if (in == nullptr) {
    int error = errno;
    log.pruneFailed = 1;
    log.lastError = error;
    messages::reportMessage(messages::kMsgShow, kMsgCannotOpen, name, error, strerror(error));
    trace(__LINE__)(TR_GENERAL, "Couldn't open <%s> for pruning. errno = %d, %s\n", name, error,
                    strerror(error));
    return -1;
  }
  char directory[kLogNameSize];
  messages::logDirectory(name, directory, sizeof directory);

  auto fail = [&](int error) {
    log.pruneFailed = 1;
    log.lastError = error;
    return -1;
  };

  FILE* save = nullptr;
  char savePath[kLogTempNameSize] = "";
  if (saveName != nullptr && *saveName != '\0') {
    const char* base = strrchr(saveName, '/');
    snprintf(savePath, sizeof savePath, "%s%s", directory, base != nullptr ? base + 1 : saveName);
    save = messages::openLogStream(savePath, messages::LogOpen::kAppend);
    if (save == nullptr) {
      int error = errno;
      messages::reportMessage(messages::kMsgShow, kMsgSaveFileFailed, savePath, error,
                              strerror(error));
      trace(__LINE__)(TR_GENERAL,
                      "Couldn't open save file <%s> to save pruned log entries.\nerrno = %d, %s\n",
                      savePath, error, strerror(error));
      fclose(in);
      return fail(error);
    }
  }
  Replacement temp;
  if (!temp.begin(log, name)) {
    int error = errno;
    messages::reportMessage(messages::kMsgShow, kMsgSaveFileFailed, temp.name, error,
                            strerror(error));
    trace(__LINE__)(TR_GENERAL, "Couldn't open temp file <%s> for pruning.\nerrno = %d, %s\n",
                    temp.name, error, strerror(error));
    fclose(in);
    if (save != nullptr) fclose(save);
    return fail(error);
  }
  trace(__LINE__)(TR_GENERAL,
                  "Log file <%s> opened for pruning.\nTemporary file <%s> opened for pruning.\n",
                  name, temp.name);

  nfDate today{};
  dateLocal(&today);
  unsigned long processed = 0, pruned = 0;
  // Once a dated line is recent enough, it and every later line stay. Lines
  // without a date share the fate of the dated line before them; those
  // before the first dated line stay.
  bool keepingAll = false;
  bool pruning = false;
  bool tempFailed = false, saveFailed = false;
  LineReader reader(in);
  while (reader.next()) {
    ++processed;
    nfDate date{};
    if (!keepingAll && messages::lineDate(reader.buffer, reader.length, &date)) {
      if (dateSub(&today, &date) < static_cast<int32_t>(retentionDays))
        keepingAll = true;
      else
        pruning = true;
    }
    if (keepingAll || !pruning) {
      if (!writeLine(temp.out, reader)) {
        tempFailed = true;
        break;
      }
      continue;
    }
    ++pruned;
    if (save != nullptr && !writeLine(save, reader)) {
      saveFailed = true;
      break;
    }
    SwitchProcess();
  }
  int error = errno;
  bool readFailed = !tempFailed && !saveFailed && reader.failed();
  fclose(in);
  if (!tempFailed && !saveFailed && !readFailed && fflush(temp.out) != 0) {
    error = errno;
    tempFailed = true;
  }
  if (save != nullptr) {
    if (!tempFailed && !saveFailed && !readFailed &&
        (fflush(save) != 0 || fsync(fileno(save)) != 0)) {
      error = errno;
      saveFailed = true;
    }
    if (fclose(save) != 0 && !saveFailed && !tempFailed && !readFailed) {
      error = errno;
      saveFailed = true;
    }
  }
  if (tempFailed || saveFailed || readFailed) {
    if (saveFailed)
      reportWriteFailure(savePath, error, "error writing to saved pruning recs file.");
    else if (tempFailed)
      reportWriteFailure(temp.name, error, "error writing to temp pruning file.");
    return fail(error);
  }

  if (pruned > 0) {
    if (!temp.commit(name, lock)) {
      error = errno;
      log.lastError = error;
      trace(__LINE__)(TR_GENERAL,
                      "Couldn't copy from temp file back to <%s> after pruning. errno = %d, "
                      "%s\noriginal log not pruned.",
                      name, error, strerror(error));
      return 0;
    }
    fclose(temp.release());
  }
  temp.abort();
  trace(__LINE__)(TR_GENERAL,
                  "Log Pruner: %lu lines processed. %lu lines pruned.\nLog Pruner finished.\n",
                  processed, pruned);
  return 0;
}

// utWrapFile proper, once the log is locked.
int reconcile(DLogFile& log, const char* name, bool newFile, messages::LogLock& lock) {
  FILE* in = messages::openLogStream(name, messages::LogOpen::kRead);
  if (in == nullptr) {
    int error = errno;
    log.lastError = error;
    messages::reportMessage(messages::kMsgShow, kMsgCannotOpen, name, error, strerror(error));
    return -1;
  }
  char line[kHeaderLineMax + 1] = "";
  if (fgets(line, sizeof line, in) == nullptr) line[0] = '\0';
  struct stat st {};
  long size = fstat(fileno(in), &st) == 0 ? static_cast<long>(st.st_size) : 0;
  fclose(in);
  log.headerLen = static_cast<uint32_t>(strlen(line) + 1);

  uint32_t nextWrite = 0, oldMax = 0;
  bool header = messages::readLogHeader(line, &nextWrite, &oldMax) == 2;
  if (header) {
    trace(__LINE__)(TR_GENERAL, "utWrapFile(): got offset %d and max %d of <%s>.\n",
                    static_cast<int>(nextWrite), static_cast<int>(oldMax), name);
    // A next-write offset outside the data or the file: the header cannot
    // be trusted, and the log starts anew as a plain log that wraps does.
    bool damaged = nextWrite + 1 < log.headerLen || static_cast<long>(nextWrite) > size;
    if (!damaged) {
      if (log.maxSize == 0) return unwrapLog(log, name, nextWrite, lock);
      if (log.maxSize < oldMax && size > static_cast<long>(log.maxSize))
        return shrinkLog(log, name, nextWrite, lock);
      return updateInPlace(log, name, nextWrite, oldMax);
    }
  } else if (log.maxSize == 0) {
    return reopenPlain(log, name, lock);
  }
  return startAnew(log, name, newFile, lock);
}

}  // namespace

// ---- Shared helpers -------------------------------------------------------------

namespace messages {

FILE* openLogStream(const char* path, LogOpen how) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a peer; it is
  // cleared once the file is known to be regular.
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  const char* mode = "r";
  switch (how) {
    case LogOpen::kRead:
      flags |= O_RDONLY;
      break;
    case LogOpen::kAppend:
      flags |= O_WRONLY | O_APPEND | O_CREAT;
      mode = "a";
      break;
    case LogOpen::kUpdate:
      flags |= O_RDWR;
      mode = "r+";
      break;
  }
  return platform::openRegularStream(path, flags, mode);
}

void logDirectory(const char* name, char* out, size_t size) {
  const char* slash = strrchr(name, '/');
  size_t n = slash != nullptr ? static_cast<size_t>(slash - name) + 1 : 0;
  if (n >= size) n = size - 1;
  memcpy(out, name, n);
  out[n] = '\0';
}

void reportMessage(int where, int msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  if (where & kMsgShow) {
    // Showing also copies warnings and worse to the error log while it is
    // open.
    va_list ap;
    va_copy(ap, args);
    nlvfprintf(stdout, msgNum, ap);
    va_end(ap);
  } else if (where & kMsgErrorLog) {
    va_list ap;
    va_copy(ap, args);
    char* text = nullptr;
    nlLogvsprintf(text, msgNum, ap);
    va_end(ap);
    if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  }
  if (where & kMsgSysLog) {
    va_list ap;
    va_copy(ap, args);
    char* text = nullptr;
    nlvsprintf(text, msgNum, ap);
    va_end(ap);
    if (text != nullptr) {
      psLogMsg(7, text, 1);
      vltFree(text, __FILE__, __LINE__);
    }
  }
  va_end(args);
}

bool lineDate(const char* line, size_t length, nfDate* date) {
  constexpr size_t kDateChars = 10;
  if (length < kDateChars) return false;
  char text[kDateChars + 1];
  memcpy(text, line, kDateChars);
  text[kDateChars] = '\0';
  *date = nfDate{};
  // strpDate, not dateParse: a line that starts with "+" is no date.
  return strpDate(text, date_fmt_str, date) == 0;
}

LogLock::~LogLock() {
  // An adopted descriptor shares its lock with the stream that stays open as
  // the log: closing it alone would leave the log locked for the life of
  // this process, and another process could not open it.
  for (int i = 0; i < count; ++i) {
    flock(fds[i], LOCK_UN);
    close(fds[i]);
  }
}

bool LogLock::acquire(const char* path) {
  for (int waited = 0;;) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        int error = errno;
        close(fd);
        errno = error;
        return false;
      }
      if (waited >= kLockWaitMs) {
        close(fd);
        errno = EWOULDBLOCK;
        return false;
      }
      usleep(kLockPollMs * 1000);
      waited += kLockPollMs;
    }
    // The holder may have replaced the log meanwhile: lock what the name
    // stands for now.
    struct stat held {
    }, current{};
    if (fstat(fd, &held) == 0 && lstat(path, &current) == 0 && held.st_dev == current.st_dev &&
        held.st_ino == current.st_ino) {
      if (count == kMaxLocks) {
        close(fd);
        errno = ENOLCK;
        return false;
      }
      fds[count++] = fd;
      return true;
    }
    close(fd);
  }
}

bool LogLock::adopt(int fd) {
  if (count == kMaxLocks) {
    errno = ENOLCK;
    return false;
  }
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  if (flock(copy, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    close(copy);
    errno = error;
    return false;
  }
  fds[count++] = copy;
  return true;
}

}  // namespace messages

// ---- DLogFile members ---------------------------------------------------------------

int DLogFile::utWrapFile(const char* name, int newFile) {
  if (name == nullptr) return -1;
  messages::LogLock lock;
  if (!lock.acquire(name)) {
    int error = errno;
    lastError = error;
    trace(__LINE__)(TR_GENERAL, "Couldn't lock <%s>. errno = %d, %s\n", name, error,
                    strerror(error));
    return -1;
  }
  return reconcile(*this, name, newFile != 0, lock);
}

int DLogFile::utPruneFile(const char* name, const char* saveName, FILE*& streamRef, uint32_t days) {
  if (name == nullptr) return -1;
  if (days == kLogKeepAll) {
    trace(__LINE__)(TR_GENERAL, "Log Pruner started.\nLog Retention Days = %u.\n", days);
    pruneFailed = 0;
    return 0;
  }
  messages::LogLock lock;
  if (!lock.acquire(name)) {
    pruneFailed = 1;
    lastError = errno;
    return -1;
  }
  return pruneLog(*this, name, saveName, streamRef, days, lock);
}

FILE* DLogFile::openTemp(const char* name, char* tempName) {
  char directory[kLogNameSize];
  messages::logDirectory(name != nullptr ? name : "", directory, sizeof directory);
  snprintf(tempName, kLogTempNameSize, "%s%s.XXXXXX", directory, kLogPruneTempName);
  // mkostemp opens with O_EXCL and mode 0600: a name no other process uses.
  int fd = mkostemp(tempName, O_CLOEXEC);
  FILE* temp = fd >= 0 ? fdopen(fd, "w+") : nullptr;
  if (temp == nullptr) {
    int error = errno;
    if (fd >= 0) {
      close(fd);
      unlink(tempName);
    }
    trace(__LINE__)(TR_GENERAL, "Couldn't open temp file <%s>.\nerrno = %d, %s\n", tempName, error,
                    strerror(error));
    errno = error;
    return nullptr;
  }
  trace(__LINE__)(TR_GENERAL, "Temporary error file <%s> opened.\n", tempName);
  return temp;
}

// ---- Directories -----------------------------------------------------------------------

namespace {

// path is a private copy: parents are made by cutting it at a "/" for a
// while, so that the recursion needs no copies of its own.
int buildPath(char* path) {
  TRACE_Fkt t(__FILE__, __LINE__);
  if (*path == '\0') {
    t(TR_EXIT, "utBuildPath(): input name is empty, exiting.\n");
    return -1;
  }
  int rc = psFileCreateDir(path, nullptr);
  if (rc == 0) return 0;
  if (rc == 109 || rc == kRcErrnoUnexpected) {
    t(TR_EXIT, "utBuildPath(): failed to create directory, internal program error.\n");
    return -1;
  }
  if (errno == EEXIST) {
    t(TR_EXIT, "utBuildPath(): directory exists.\n");
    return 0;
  }
  char* slash = strrchr(path, '/');
  if (slash == nullptr) {
    t(TR_EXIT, "utBuildPath(): was unable to create path, reached root level.\n");
    return -1;
  }
  *slash = '\0';
  rc = buildPath(path);
  if (rc == 0) t(TR_GENERAL, "utBuildPath(): created path (%s).\n", path);
  *slash = '/';
  if (rc == 0) {
    rc = psFileCreateDir(path, nullptr);
    if (rc == 0 || errno == EEXIST) {
      t(TR_EXIT, "utBuildPath(): successfully created path (%s).\n", path);
      return 0;
    }
  }
  t(TR_EXIT, "utBuildPath(): failed to create path (%s), rc = %d.\n", path, rc);
  return rc;
}

}  // namespace

int utBuildPath(const char* directory) {
  if (directory == nullptr) directory = "";
  size_t n = strlen(directory);
  char* path = static_cast<char*>(vltMalloc(n + 1, __FILE__, __LINE__));
  if (path == nullptr) return -1;
  memcpy(path, directory, n + 1);
  int rc = buildPath(path);
  vltFree(path, __FILE__, __LINE__);
  return rc;
}
