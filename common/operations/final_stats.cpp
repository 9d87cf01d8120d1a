#include "common/operations/final_stats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace operations {

int fsCompletedMsg(cliFuncState_t funcState) {
  switch (static_cast<int>(funcState)) {
    case 0: case 1: case 2: case 14: case 15: case 16: case 17: case 21:
    case 25: case 26: case 27: case 29: case 39: case 42:
      return 14954;
    case 5: case 20: case 22: case 28: case 40:
      return 14955;
    case 6:
      return 14956;
    case 4: case 36: case 41:
      return 14957;
    default:
      return 14953;
  }
}

std::string fsReportPath(const char* errorLogName) {
  std::string path = errorLogName != nullptr ? errorLogName : "";
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return "./vltreport.html";
  return path.substr(0, slash + 1) + "vltreport.html";
}

std::string fsHtmlEscape(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += *p;
    }
  }
  return out;
}

bool fsReportDue(cliFuncState_t funcState, int clientView) {
  switch (static_cast<int>(funcState)) {
    case 0: case 1: case 2: case 14: case 15: case 21: break;
    default: return false;
  }
  if (clientView != 1) return false;
  const char* cdp = std::getenv("VLT_CDP");
  return cdp == nullptr || std::strcmp(cdp, "1") != 0;
}

int fsWriteReplacing(const std::string& path, const std::string& text) {
  const std::string::size_type slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir + (dir.back() == '/' ? "" : "/") + ".vltreport." + std::to_string(getpid()) + "." +
           std::to_string(attempt) + ".tmp";
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(temp.c_str());
      return err;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return err;
  }
  return 0;
}

}  // namespace operations

// Being completed: the summary lines and the report.
void DccTaskStatus::ccFinalStats() {}
void DccTaskStatus::ccLastBackupReport() {}
