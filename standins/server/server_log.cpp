/*
 * Formats each event into one bounded, time-stamped line on the stack and appends it to the log
 * with the descriptor that open() obtained and the destructor closes.
 */
#include "standins/server/server_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "common/platform/fd_io.h"
#include "standins/server/data_dir.h"
#include "standins/server/server_constants.h"

namespace server {

std::unique_ptr<ServerLog> ServerLog::open(const std::string& dataDir, std::string* error) {
  int fd = dataDirOpenFile(dataDir, kLogFileName, O_WRONLY | O_APPEND, error);
  if (fd < 0) return nullptr;
  return std::unique_ptr<ServerLog>(new ServerLog(fd));
}

ServerLog::~ServerLog() {
  if (fd >= 0) close(fd);
}

void ServerLog::write(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vwrite(format, args);
  va_end(args);
}

void ServerLog::vwrite(const char* format, va_list args) {
  char line[2048];
  time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  size_t used = strftime(line, sizeof line, "%Y-%m-%d %H:%M:%S UTC ", &utc);
  int n = vsnprintf(line + used, sizeof line - used - 1, format, args);
  if (n < 0) return;
  // vsnprintf returns the untruncated length, so it is capped. With a 24-byte stamp the text gets
  // at most 2022 bytes, and the line feed lands at index 2046.
  size_t end = used + (static_cast<size_t>(n) < sizeof line - used - 1 ? static_cast<size_t>(n)
                                                                       : sizeof line - used - 2);
  for (size_t i = used; i < end; ++i)
    if (line[i] == '\n' || line[i] == '\r') line[i] = ' ';
  line[end++] = '\n';
  // Only the write needs the lock, as the line is local to the call.
  std::lock_guard<std::mutex> guard(lock);
  platform::writeAll(fd, line, end);
}

}  // namespace server
