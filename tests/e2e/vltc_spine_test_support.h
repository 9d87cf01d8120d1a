// Test support: a vltserver child with the node ALPHA (password SECRET1) on a
// port vltc's TCPPORT can name, an installation directory for vltc (the real
// catalogue, the crypto library's directory, vlt.sys and vlt.opt), and vltc
// run as a child with its standard input, output and error in pipes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/messages/catalog_test_support.h"
#include "common/vserver/vserver_constants.h"
#include "common/platform/privilege_test_support.h"
#include "standins/server/serve_test_support.h"

namespace vltc_test {

using serve_test::runVltserver;
using serve_test::ServerProcess;

constexpr int kWaitSeconds = 60;

// The argument and environment vectors of vltc's exec, made before the
// fork: the child of a process with threads allocates nothing, since
// another thread may hold the allocator's lock at the fork.
struct ExecImage {
  ExecImage(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env)
      : all{program}, envCopy(env) {
    all.insert(all.end(), args.begin(), args.end());
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  ExecImage(const ExecImage&) = delete;
  ExecImage& operator=(const ExecImage&) = delete;
  std::vector<std::string> all, envCopy;
  std::vector<char*> argv, envp;
};

// In a forked child: the image's program in dir with its arguments and
// exactly its environment, in a session of its own (no controlling
// terminal: it cannot prompt). Returns only by _exit: 126 when dir cannot be
// entered, 127 when the program cannot be run.
[[noreturn]] inline void execImageIn(const char* dir, ExecImage& image) {
  if (chdir(dir) != 0) _exit(126);
  setsid();
  execve(image.argv[0], image.argv.data(), image.envp.data());
  _exit(127);
}

// The same for a child of a process without other threads.
[[noreturn]] inline void execVltcIn(const std::string& dir, const std::vector<std::string>& args,
                                    const std::vector<std::string>& env,
                                    const std::string& program = VLTC_PROGRAM) {
  ExecImage image(program, args, env);
  execImageIn(dir.c_str(), image);
}

// A running vltc with pipes to its standard streams.
class VltcChild {
 public:
  VltcChild() = default;
  VltcChild(const VltcChild&) = delete;
  VltcChild& operator=(const VltcChild&) = delete;
  ~VltcChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_})
      if (fd >= 0) close(fd);
  }

  // With asUid the child runs as that user (the caller is root), and
  // program is a copy that user can reach.
  bool start(const std::string& dir, const std::vector<std::string>& args,
             const std::vector<std::string>& env, uid_t asUid = 0, gid_t asGid = 0,
             const std::string& program = VLTC_PROGRAM) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return false;
    ExecImage image(program, args, env);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      if (asUid != 0 && (setgroups(0, nullptr) != 0 || setgid(asGid) != 0 || setuid(asUid) != 0))
        _exit(125);
      execImageIn(dir.c_str(), image);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    return pid_ > 0;
  }
  pid_t pid() const { return pid_; }
  void write(const std::string& text) { (void)!::write(in_, text.data(), text.size()); }
  void closeInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  // Reads until standard output or error holds text (true) or the time is
  // up (false).
  bool waitFor(const std::string& text, int seconds = kWaitSeconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    auto seen = [&] { return out.find(text) != std::string::npos || err.find(text) != std::string::npos; };
    while (!seen()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (!pump(200)) return seen();
    }
    return true;
  }
  // Closes the input, reads both streams to their end and reaps the child:
  // its exit code, or -1 when it had to be killed after the wait.
  int finish(int seconds = kWaitSeconds) {
    closeInput();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (pump(200)) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        break;
      }
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string out;
  std::string err;

 private:
  // One poll of both streams; false once both ended.
  bool pump(int ms) {
    pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int n = poll(p, 2, ms);
    if (n < 0) return false;
    bool open = false;
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_ : err_;
      if (fd < 0) continue;
      if (p[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[4096];
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
          close(fd);
          fd = -1;
          continue;
        }
        (i == 0 ? out : err).append(buffer, static_cast<size_t>(got));
      }
      open = true;
    }
    return open;
  }

  pid_t pid_ = 0;
  int in_ = -1, out_ = -1, err_ = -1;
};

// vltserver's built-in function map with the bits of mask added to byte
// index (function n is byte n / 8, bit 0x80 >> n % 8), as --funcmap's hex.
inline std::string funcMapWith(size_t index, unsigned mask) {
  std::string hex;
  for (size_t i = 0; i < sizeof vserver::fmDbFuncBitmapDefault; ++i) {
    unsigned byte = vserver::fmDbFuncBitmapDefault[i] | (i == index ? mask : 0u);
    char two[3];
    std::snprintf(two, sizeof two, "%02X", byte);
    hex += two;
  }
  return hex;
}

inline int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The server, the node and the installation directory of one case.
class SpineCase : public ::testing::Test {
 protected:
  void SetUp() override {
    dataDir = root.path() + "/data";
    installDir = root.path() + "/install";
    logDir = root.path() + "/logs";
    // The test user of the USERS case reaches the installation and writes
    // the logs.
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(installDir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(logDir.c_str(), 0777), 0);
    ASSERT_EQ(chmod(logDir.c_str(), 0777), 0);
    ASSERT_TRUE(messages_test::copyRealEnglish(installDir));
    std::string output;
    ASSERT_EQ(runVltserver({"register-node", "--data-dir", dataDir, "ALPHA", "--password-file", "-"},
                           "SECRET1\n", &output),
              0)
        << output;
  }
  // TCPPORT takes 1 to 32767: the server listens on a port of that range
  // that it could bind.
  void startServer(const std::vector<std::string>& switches = {}) {
    std::mt19937 pick(static_cast<unsigned>(getpid()) ^
                      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 40 && port == 0; ++attempt) {
      int candidate = 20000 + static_cast<int>(pick() % 12000);
      auto s = std::make_unique<ServerProcess>(dataDir);
      if (s->start(switches, "127.0.0.1:" + std::to_string(candidate))) {
        server = std::move(s);
        port = candidate;
      }
    }
    ASSERT_NE(port, 0) << "no port for vltserver";
    pointAt(port);
    std::ofstream(installDir + "/vlt.opt") << "SERVERNAME local\n";
  }
  // vltc's system options: the server at the port given (the server's own
  // or a relay's), node ALPHA, and sysExtra.
  void pointAt(int to) {
    std::ofstream(installDir + "/vlt.sys")
        << "SERVERNAME local\n  COMMMETHOD TCPIP\n  TCPSERVERADDRESS 127.0.0.1\n  TCPPORT " << to
        << "\n  NODENAME ALPHA\n" << sysExtra;
  }
  std::vector<std::string> environment() const {
    return {"VLT_DIR=" + installDir, "VLT_LOG=" + logDir,
            // The crypto library's directory holds zcx/zcxlib/libzcxlib.so.
            std::string("LD_LIBRARY_PATH=") + VLT_BIN_DIR, "PATH=/usr/bin:/bin"};
  }
  // vltc and the crypto library copied where the test user reaches them,
  // once per case: the build tree may lie where that user cannot enter.
  // The directory of the copies, or empty.
  std::string testUserBinDir() {
    const std::string dir = root.path() + "/user-bin";
    if (testUserVltc.empty()) {
      if (mkdir(dir.c_str(), 0755) != 0 || chmod(dir.c_str(), 0755) != 0) return "";
      testUserVltc = platform_test::copyForTestUser(VLTC_PROGRAM, dir, "vltc");
      if (platform_test::copyForTestUser(std::string(VLT_BIN_DIR) + "/zcx/zcxlib/libzcxlib.so", dir,
                                         "zcx/zcxlib/libzcxlib.so")
              .empty())
        testUserVltc.clear();
    }
    return testUserVltc.empty() ? "" : dir;
  }
  // Runs vltc with the input to its end: the exit code; out and err filled.
  // As another user it runs the copies of testUserBinDir.
  int run(const std::vector<std::string>& args, const std::string& input, std::string* out,
          std::string* err = nullptr, uid_t asUid = 0, gid_t asGid = 0) {
    VltcChild child;
    std::vector<std::string> env = environment();
    std::string program = VLTC_PROGRAM;
    if (asUid != 0) {
      const std::string bin = testUserBinDir();
      EXPECT_FALSE(bin.empty()) << "no copy of vltc for the test user";
      program = testUserVltc;
      for (std::string& e : env)
        if (e.rfind("LD_LIBRARY_PATH=", 0) == 0) e = "LD_LIBRARY_PATH=" + bin;
    }
    EXPECT_TRUE(child.start(installDir, args, env, asUid, asGid, program));
    child.write(input);
    int code = child.finish();
    EXPECT_EQ(child.err.find("Sanitizer"), std::string::npos) << child.err;
    *out = child.out;
    if (err != nullptr) *err = child.err;
    return code;
  }

  core_test::TempDir root;
  std::string dataDir, installDir, logDir;
  std::string sysExtra;
  std::string testUserVltc;  // made by testUserBinDir
  std::unique_ptr<ServerProcess> server;
  int port = 0;
};

}  // namespace vltc_test
