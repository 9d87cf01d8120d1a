// vltserver.log: one line per event, "YYYY-MM-DD HH:MM:SS UTC text", appended
// by every thread of the server and by the one-shot commands. No password,
// key, challenge or verifier is ever passed to it: callers log names, verb
// codes and return codes only.
#pragma once

#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>

namespace server {

class ServerLog {
 public:
  // Opens (creating, mode 0600) DIR/vltserver.log for appending; null with a
  // reason in *error when it cannot be opened safely (data_dir.h).
  static std::unique_ptr<ServerLog> open(const std::string& dataDir, std::string* error);
  ~ServerLog();
  ServerLog(const ServerLog&) = delete;
  ServerLog& operator=(const ServerLog&) = delete;

  // Appends one line (a line feed is added; line feeds inside the text become
  // blanks, so that a peer's text cannot forge a line).
  void write(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void vwrite(const char* format, va_list args);

 private:
  explicit ServerLog(int fd) : fd(fd) {}
  std::mutex lock;
  int fd;
};

}  // namespace server
