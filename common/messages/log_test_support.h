// Test support for the log module: a temporary directory, the message system
// over the real catalogue, fixed date and time formats, the four log objects
// reset around each case, hand-built log files dated relative to today, and
// children that run a case under a file-size limit.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/core/dates.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/display_formats.h"
#include "common/messages/log_files.h"
#include "common/messages/message_catalog.h"
#include "common/messages/message_output.h"
#include "common/messages/messages_constants.h"

namespace log_test {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

// "date time " of today minus the given days, in the formats in force.
inline std::string stampDaysAgo(int days) {
  nfDate today{}, then{};
  dateLocal(&today);
  dateIncr(&today, -days, &then);
  char date[kDateTextSize], time[kDateTextSize];
  dateFmt(&then, date, time);
  return std::string(date) + " " + time + " ";
}

// One entry line as the writers make it.
inline std::string entry(int daysAgo, const std::string& text) {
  return stampDaysAgo(daysAgo) + text + "\n";
}

// The header of a wrapping log, from the layout table: "LOGHEADERREC ",
// next write in 12 and maximum in 10 left-aligned characters, the product
// text, the build date, a line end and an empty line.
inline std::string header(uint32_t nextWrite, uint32_t maxSize) {
  char text[256];
  snprintf(text, sizeof text,
           "LOGHEADERREC %-12u%-10u ZNX Morvane Depot 6.1.5.00               %s\n\n", nextWrite,
           maxSize, BUILDDATE);
  return text;
}
inline constexpr size_t kHeaderLength = 13 + 12 + 10 + 42 + sizeof(BUILDDATE) - 1 + 2;

// The next-write field of a header.
inline long headerNextWrite(const std::string& log) { return std::stol(log.substr(13, 12)); }
inline long headerMaximum(const std::string& log) { return std::stol(log.substr(25, 10)); }

inline const char* kEndMarker = "END OF DATA\n";
inline const char* kContinued = "\nContinued at beginning of file\n";

// The fill of a wrapped log up to its maximum after the continuation marker.
inline std::string fill(size_t remaining) {
  if (remaining == 0) return "";
  if (remaining == 1) return "\n";
  return std::string(remaining - 2, ' ') + "*\n";
}

// Runs body in a child process; its result is the child's exit code (1000 +
// the signal when it was killed).
inline int inChild(const std::function<int()>& body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// Lets no file of the calling process grow past bytes; a write past it
// fails with EFBIG instead of raising SIGXFSZ.
inline void limitFileSize(rlim_t bytes) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}

inline void resetLog(DLogFile& log) {
  if (log.stream != nullptr && log.stream != stderr && log.stream != stdout) fclose(log.stream);
  log = DLogFile();
}

class LogCase : public ::testing::Test {
 protected:
  void SetUp() override {
    messages_test::clearLocaleEnvironment();
    messages_test::captured().clear();
    obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    setDateFmt(1);  // "%m/%d/%Y"
    setTimeFmt(1);  // "%H:%M:%S"
    for (DLogFile* log : {&errorLogFile, &schedLogFile, &auditLogFile, &webLogFile}) resetLog(*log);
    ScheduleMode = 0;
    psSetSysLogWriter(captureSysLog);
    sysLog().clear();
  }
  void TearDown() override {
    for (DLogFile* log : {&errorLogFile, &schedLogFile, &auditLogFile, &webLogFile}) resetLog(*log);
    ScheduleMode = 0;
    psSetSysLogWriter(nullptr);
    nlterm();
    destroyNlsGlobalObject();
  }

  std::string path(const std::string& name) const { return dir.path() + "/" + name; }

  // The names in the directory that start with the prefix.
  std::vector<std::string> filesStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
      std::string name = f.path().filename().string();
      if (name.rfind(prefix, 0) == 0) found.push_back(name);
    }
    return found;
  }

  static std::vector<std::string>& sysLog() {
    static std::vector<std::string> texts;
    return texts;
  }
  static void captureSysLog(int /*priority*/, const char* text) { sysLog().push_back(text); }

  core_test::TempDir dir;
  nlsObject_t* obj = nullptr;
};

}  // namespace log_test
