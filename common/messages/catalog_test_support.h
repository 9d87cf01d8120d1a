// Test support: fixture catalogues built with gencat in a temporary
// installation directory, output callbacks that capture what they are given,
// and a way to run a case in a fresh process (the locale is process-wide).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "common/messages/message_catalog.h"

namespace messages_test {

// One entry in gencat source form: the number and the quoted text's inside
// (gencat escapes such as \001, \020, \022 and \n as written in a .msg file;
// characters above 0x7F as UTF-8).
using Entry = std::pair<int, std::string>;

// Writes <dir>/<language>/<file> from the entries (set 1); true on success.
inline bool writeCatalog(const std::string& dir, const std::string& language,
                         const std::vector<Entry>& entries,
                         const std::string& file = kNlsCatalogFile) {
  std::filesystem::path langDir = std::filesystem::path(dir) / language;
  std::error_code ec;
  std::filesystem::create_directories(langDir, ec);
  std::filesystem::path source = langDir / (file + ".msg");
  {
    std::ofstream out(source);
    out << "$quote \"\n$set 1\n";
    for (const Entry& e : entries) out << e.first << " \"" << e.second << "\"\n";
  }
  std::filesystem::path cat = langDir / file;
  std::filesystem::remove(cat, ec);
  // gencat reads its source as UTF-8 text whatever the caller's locale;
  // characters above 0x7F are written as themselves, never as escapes.
  std::string command = "LC_ALL=C.UTF-8 gencat '" + cat.string() + "' '" + source.string() + "'";
  return system(command.c_str()) == 0;
}

// Copies the real English catalogue of the build into <dir>/EN_US/.
inline bool copyRealEnglish(const std::string& dir) {
  std::filesystem::path to = std::filesystem::path(dir) / kNlsEnglishDir;
  std::error_code ec;
  std::filesystem::create_directories(to, ec);
  std::filesystem::copy_file(std::string(VLT_TEST_CATALOG_DIR) + "/EN_US/" + kNlsCatalogFile,
                             to / kNlsCatalogFile,
                             std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

// What the nine output callbacks were given, by severity.
struct Captured {
  int severity;
  std::string text;
};
inline std::vector<Captured>& captured() {
  static std::vector<Captured> texts;
  return texts;
}
template <int Severity>
void capture(char* text) {
  captured().push_back({Severity, text});
}
inline nlsOutFunc_t* capturingCallbacks() {
  static nlsOutFunc_t callbacks[kNlsSeverities] = {capture<0>, capture<1>, capture<2>,
                                                   capture<3>, capture<4>, capture<5>,
                                                   capture<6>, capture<7>, capture<8>};
  return callbacks;
}
// The captured texts that contain the fragment.
inline int countCaptured(const std::string& fragment) {
  int n = 0;
  for (const Captured& c : captured())
    if (c.text.find(fragment) != std::string::npos) ++n;
  return n;
}

// Runs body in a forked child and expects it to end without a failed
// assertion. The child's failures are printed by the child.
inline void inFreshProcess(const std::function<void()>& body) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    body();
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

// The locale variables, so that a case starts from LANG alone.
inline void clearLocaleEnvironment() {
  for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LC_NUMERIC",
                           "LC_TIME", "LC_COLLATE", "LC_MONETARY"})
    unsetenv(name);
}

}  // namespace messages_test
