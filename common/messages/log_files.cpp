#include "common/messages/log_files.h"

#include <cerrno>
#include <cstring>

#include "common/core/return_code.h"
#include "common/messages/message_catalog.h"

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

DLogFile schedLogFile;

int LogSchedMsg(const char* text) {
  if (text == nullptr || !schedLogFile.enabled || schedLogFile.stream == nullptr) return 0;
  if (fputs(text, schedLogFile.stream) < 0 || fflush(schedLogFile.stream) != 0)
    schedLogFile.lastError = errno;
  return 0;
}

int nlLogvsprintf(char*& text, int msgNum, va_list args) {
  GlobalRC::Instance()->set(msgNum);
  text = nullptr;
  nlsObject_t* obj = getNlsGlobalObjectHandle();
  if (obj == nullptr) return 0;
  uint8_t severity = 0;
  va_list copy;
  va_copy(copy, args);
  obj->nlVmessage(msgNum, text, copy, &severity);
  va_end(copy);
  if (text == nullptr) return 0;
  if (severity > 4 && errorLogFile.stream != nullptr) LogMsg(text);
  return static_cast<int>(strlen(text));
}
