#include "common/messages/trace.h"

#include <cstdarg>
#include <cstdio>

#include "common/messages/log_files.h"

int trPrintf(const char* /*file*/, int /*line*/, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int len = vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  return len < 0 ? 0 : len;
}

int trLogPrintf(const char* /*file*/, int /*line*/, unsigned char /*classFlag*/, const char* format,
                ...) {
  char text[4862];
  va_list ap;
  va_start(ap, format);
  int len = vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (len < 0) return 0;
  LogMsg(text);
  return len;
}
