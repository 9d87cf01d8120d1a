#include "programs/vltc/scheduler/timer_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace timerfile {

namespace {

// The blank-separated tokens of a line, in order.
std::vector<std::string> tokens(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t start = i;
    while (i < line.size() && !isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool decimal(const std::string& text, int32_t* value) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  *value = static_cast<int32_t>(strtol(text.c_str(), nullptr, 10));
  return true;
}

// Opens a regular file for reading without following a link: the
// descriptor, or -1 with errno set.
int openRegular(const char* path) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int error = S_ISREG(st.st_mode) ? errno : EINVAL;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// At most limit bytes of a regular file, up to its first line feed when
// asked: 0 or an errno value.
int readPrefix(const char* path, size_t limit, bool firstLine, std::string* text) {
  int fd = openRegular(path);
  if (fd < 0) return errno;
  std::string out;
  char buffer[4096];
  while (out.size() < limit) {
    size_t want = std::min(sizeof buffer, limit - out.size());
    ssize_t n = read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      close(fd);
      return error;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
    if (firstLine && memchr(buffer, '\n', static_cast<size_t>(n)) != nullptr) break;
  }
  close(fd);
  *text = out;
  return 0;
}

}  // namespace

std::string daemonLine(bool execute, const std::string& port, const std::string& address) {
  std::string line = execute ? "EXECUTE " : "";
  return line + "PROMPTED " + port + " " + address;
}

bool firstTokenIsExecute(const std::string& line) {
  std::vector<std::string> t = tokens(line);
  if (t.empty()) return false;
  std::string first = t[0];
  for (char& c : first) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return first == "EXECUTE";
}

bool parseSocketDetails(const std::string& line, std::string* port, std::string* address) {
  std::vector<std::string> t = tokens(line);
  size_t i = 0;
  if (i < t.size() && t[i] == "EXECUTE") ++i;
  if (i >= t.size() || t[i] != "PROMPTED") return false;
  ++i;
  if (i >= t.size() || t[i].size() > kPortMax) return false;
  std::string p = t[i++];
  std::string a = i < t.size() ? t[i] : "";
  if (a.size() > kAddressMax) return false;
  *port = p;
  *address = a;
  return true;
}

std::string schedulerText(const SchedulerAnswer& answer) {
  std::string text = "VALID\n";
  text += answer.prompted ? std::string("PROMPTED ") : std::to_string(answer.sleepMinutes);
  if (answer.execute) text += " EXECUTE";
  text += "\n";
  for (const std::string* line :
       {&answer.name, &answer.action, &answer.objects, &answer.options, &answer.start})
    text += *line + "\n";
  return text;
}

bool parseSchedulerText(const std::string& text, DaemonView* view) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.size() > kLineMax) line.resize(kLineMax);
    lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (lines.empty()) return false;
  std::vector<std::string> first = tokens(lines[0]);
  if (first.empty() || first[0] != "VALID") return false;
  if (lines.size() < 2) return false;
  std::vector<std::string> second = tokens(lines[1]);
  if (second.empty()) return false;
  DaemonView out = *view;
  if (second[0] == "PROMPTED") {
    out.prompted = true;
  } else {
    int32_t minutes = 0;
    if (!decimal(second[0], &minutes)) return false;
    out.prompted = false;
    out.sleepMinutes = minutes == 0 ? 1 : minutes;
  }
  out.execute = second.size() > 1 && second[1] == "EXECUTE";
  struct Field {
    std::string* to;
    size_t width;
  } fields[] = {{&out.name, kViewNameMax},
                {&out.action, kViewActionMax},
                {&out.objects, kViewFieldMax},
                {&out.options, kViewFieldMax},
                {&out.start, kViewStartMax}};
  for (size_t i = 0; i < 5 && i + 2 < lines.size(); ++i)
    *fields[i].to = lines[i + 2].substr(0, fields[i].width);
  *view = out;
  return true;
}

int readFirstLine(const char* path, size_t limit, std::string* line) {
  std::string text;
  int error = readPrefix(path, limit, true, &text);
  if (error != 0) return error;
  if (text.empty()) return EIO;
  size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  *line = text;
  return 0;
}

int readWhole(const char* path, size_t limit, std::string* text) {
  return readPrefix(path, limit, false, text);
}

int replaceFile(const char* path, const std::string& text) {
  if (path == nullptr || path[0] == '\0') return EINVAL;
  struct stat st;
  if (lstat(path, &st) == 0) {
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (!S_ISREG(st.st_mode)) return EINVAL;
  } else if (errno != ENOENT) {
    return errno;
  }
  std::string temp = std::string(path) + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  // mkstemp creates the file with O_EXCL and mode 0600.
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  size_t done = 0;
  int error = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(name.data(), path) != 0) error = errno;
  if (error != 0) unlink(name.data());
  return error;
}

}  // namespace timerfile
