#include "common/options/option_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

constexpr int kMsgLineTooLong = 1692;
constexpr int kMsgLineHasNul = 1693;
constexpr int kMsgNotRegularFile = 1694;

void refuse(const char* name) {
  if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "'%s' is not a regular file: not read.\n", name);
  nlprintf(kMsgNotRegularFile, name);
  errno = EINVAL;
}

// Copies to out, up to room bytes, the bytes of the stream's buffer before
// its first line feed or NUL, and consumes them: how many. The caller holds
// the stream's lock. Without glibc's stream layout nothing is copied, and
// every byte takes the byte-by-byte step.
size_t takeBuffered(FILE* file, char* out, size_t room) {
#if defined(__GLIBC__)
  const char* from = file->_IO_read_ptr;
  const char* end = file->_IO_read_end;
  if (from == nullptr || end == nullptr || from >= end || room == 0) return 0;
  size_t n = static_cast<size_t>(end - from);
  if (n > room) n = room;
  if (const void* feed = memchr(from, '\n', n))
    n = static_cast<size_t>(static_cast<const char*>(feed) - from);
  if (const void* nul = memchr(from, '\0', n))
    n = static_cast<size_t>(static_cast<const char*>(nul) - from);
  memcpy(out, from, n);
  file->_IO_read_ptr += n;
  return n;
#else
  (void)file;
  (void)out;
  (void)room;
  return 0;
#endif
}

// isspace's white space: the ASCII six without asking the locale.
bool blankOrComment(const char* text) {
  for (;; ++text) {
    const auto c = static_cast<unsigned char>(*text);
    if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
    if (c < 0x80 || !isspace(c)) break;
  }
  return *text == '\0' || *text == '*';
}

}  // namespace

namespace options {

FILE* optOpenRegularFile(const char* name) {
  if (name == nullptr) {
    errno = ENOENT;
    return nullptr;
  }
  // The name is looked at before it is opened, so that no device is opened
  // at all; the open does not wait and its result is checked again, for a
  // file replaced in between.
  struct stat before {};
  if (stat(name, &before) != 0) return nullptr;
  if (!S_ISREG(before.st_mode)) {
    refuse(name);
    return nullptr;
  }
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat opened {};
  if (fstat(fd, &opened) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return nullptr;
  }
  if (!S_ISREG(opened.st_mode)) {
    close(fd);
    refuse(name);
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* file = fdopen(fd, "r");
  if (file == nullptr) {
    int saved = errno;
    close(fd);
    errno = saved;
    return nullptr;
  }
  return file;
}

bool optCheckRegularFile(const char* name) {
  struct stat st {};
  if (name == nullptr || stat(name, &st) != 0 || S_ISREG(st.st_mode)) return true;
  refuse(name);
  return false;
}

int optReadFileLine(FILE* file, char* buffer, size_t size, int* lineCount) {
  if (file == nullptr || buffer == nullptr || size < 2) return optLineEnd;
  for (;;) {
    size_t length = 0;
    bool any = false;
    bool lineFeed = false;
    int result = optLineRead;
    flockfile(file);
    for (;;) {
      // The plain bytes the stream holds already go over in one copy; the
      // byte that ends the run (a line feed, a NUL, the one past the limit,
      // or the first of the next block read) takes the step below.
      const size_t copied = takeBuffered(file, buffer + length, size - 1 - length);
      if (copied > 0) {
        any = true;
        length += copied;
      }
      const int c = getc_unlocked(file);
      if (c == EOF) break;
      any = true;
      if (c == '\n') {
        lineFeed = true;
        break;
      }
      if (c == '\0') {
        result = optLineHasNul;
        break;
      }
      if (length + 1 < size) {
        buffer[length++] = static_cast<char>(c);
        continue;
      }
      // One byte past the limit: only a carriage return that ends the line
      // (before its line feed or at the end of the file) may stand there.
      int next = c == '\r' ? getc_unlocked(file) : 0;
      if (c == '\r' && (next == '\n' || next == EOF)) {
        lineFeed = next == '\n';
        break;
      }
      result = optLineTooLong;
      break;
    }
    funlockfile(file);
    buffer[length] = '\0';
    if (!any) return optLineEnd;
    if (lineCount != nullptr) ++*lineCount;
    if (result != optLineRead) return result;
    if (!lineFeed && length > 0 && buffer[length - 1] == '\r') buffer[--length] = '\0';
    if (blankOrComment(buffer)) continue;
    return optLineRead;
  }
}

void optReportFileLine(int result, const char* fileName, int lineNumber, size_t size) {
  const char* name = fileName != nullptr ? fileName : "";
  if (result == optLineTooLong)
    nlprintf(kMsgLineTooLong, lineNumber, name, static_cast<int>(size - 1));
  else if (result == optLineHasNul)
    nlprintf(kMsgLineHasNul, lineNumber, name);
}

}  // namespace options
