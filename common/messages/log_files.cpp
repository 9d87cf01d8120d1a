#include "common/messages/log_files.h"

#include <cerrno>
#include <cstring>

DLogFile errorLogFile;

DLogFile::DLogFile() : fileName{}, maxSize(0), enabled(0), lastError(0), stream(nullptr) {}

int LogMsg(const char* text) {
  if (text == nullptr) return 109;
  if (!errorLogFile.enabled || errorLogFile.stream == nullptr) return 0;
  size_t len = strlen(text);
  bool addLineEnd = len == 0 || text[len - 1] != '\n';
  int written = fprintf(errorLogFile.stream, addLineEnd ? "%s\n" : "%s", text);
  if (written < 0 || fflush(errorLogFile.stream) != 0) {
    errorLogFile.lastError = errno;
    return 621;
  }
  return written;
}
