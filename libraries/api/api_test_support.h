// Test support for the client API library: an installation directory (the
// real catalogue, vlt.sys and vlt.opt) named by VLTI_DIR, VLTI_CONFIG and
// VLTI_LOG, and a case run in a child process of its own, whose standard
// output and error are collected (the library writes to neither).
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "standins/server/serve_test_support.h"

// In a child case: the case's exit code when the condition fails.
#define CHILD_CHECK(cond, code) \
  do {                          \
    if (!(cond)) return code;   \
  } while (0)

namespace api_test {

// What a child case ended with.
struct ChildResult {
  int exitCode = -1;  // -1: killed by a signal or by the 60 s limit
  std::string output;  // its standard output and error together
};

// Runs body in a forked child; its return value is the exit code. The child
// is killed after 60 s. The parent must have no other threads.
inline ChildResult runInChild(const std::function<int()>& body) {
  ChildResult result;
  int out[2];
  if (pipe(out) != 0) return result;
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    dup2(out[1], 1);
    dup2(out[1], 2);
    int code = body();
    fflush(stdout);
    fflush(stderr);
    _exit(code);
  }
  close(out[1]);
  result.output = serve_test::readUntilClosed(out[0], pid, 60);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An installation of the library's files in a temporary directory.
class ApiInstallCase : public ::testing::Test {
 protected:
  void SetUp() override {
    installDir = root.path() + "/install";
    logDir = root.path() + "/logs";
    configFile = installDir + "/vlt.opt";
    ASSERT_EQ(mkdir(installDir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(logDir.c_str(), 0755), 0);
    ASSERT_TRUE(messages_test::copyRealEnglish(installDir));
    writeSystemOptions("TCPPORT 1500\n  NODENAME ALPHA\n");
    std::ofstream(configFile) << "SERVERNAME local\n";
    setenv("VLTI_DIR", installDir.c_str(), 1);
    setenv("VLTI_CONFIG", configFile.c_str(), 1);
    setenv("VLTI_LOG", logDir.c_str(), 1);
    // The crypto library lies below the build's program directory.
    setenv("LD_LIBRARY_PATH", VLT_TEST_CATALOG_DIR, 1);
  }
  void TearDown() override {
    unsetenv("VLTI_DIR");
    unsetenv("VLTI_CONFIG");
    unsetenv("VLTI_LOG");
  }
  // vlt.sys: the server stanza "local" with the lines given.
  void writeSystemOptions(const std::string& lines) {
    std::ofstream(installDir + "/vlt.sys")
        << "SERVERNAME local\n  COMMMETHOD TCPIP\n  TCPSERVERADDRESS 127.0.0.1\n  " << lines;
  }
  std::string errorLog() const { return readAll(logDir + "/wqierror.log"); }

  core_test::TempDir root;
  std::string installDir, logDir, configFile;
};

}  // namespace api_test
