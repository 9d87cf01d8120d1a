// Test support for the cases that need another user or a set-uid program:
// the test user, temporary directories the test user can reach, root-owned
// or set-uid copies of in-tree programs, running code or a program as the
// test user in a child process; and the message system over the real
// catalogue with the error log in a file.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/core/return_code.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/message_catalog.h"

namespace platform_test {

inline constexpr char kTestUserName[] = "vlttest";
// Mode of a temporary directory that the test user can enter
// (core_test::TempDir dir{kTestUserDirMode}).
inline constexpr mode_t kTestUserDirMode = 0755;

struct TestUser {
  bool found = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

inline TestUser testUser() {
  TestUser user;
  if (passwd* entry = getpwnam(kTestUserName)) {
    user.found = true;
    user.uid = entry->pw_uid;
    user.gid = entry->pw_gid;
  }
  return user;
}

// Why the privilege cases cannot run here, or empty when they can.
inline std::string privilegeSkipReason(const std::string& dir) {
  if (geteuid() != 0) return "needs root to make set-uid copies and switch users";
  if (!testUser().found) return "needs the test user vlttest (scripts/install_deps.sh)";
  struct statvfs info;
  if (statvfs(dir.c_str(), &info) != 0 || (info.f_flag & ST_NOSUID) != 0)
    return "the temporary directory is on a nosuid mount";
  return "";
}

// Copies the program to path with the owner and mode (set-uid bits included).
inline bool installCopy(const std::string& from, const std::string& to, uid_t owner, gid_t group,
                        mode_t mode) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return false;
  // chown clears the set-uid bit, so the mode comes after it.
  return chown(to.c_str(), owner, group) == 0 && chmod(to.c_str(), mode) == 0;
}

// A copy of an in-tree program (or library) that the test user can run, at
// the relative path within dir (a kTestUserDirMode directory; the
// directories between are made 0755), owned by root with mode 0755. The
// build tree may lie where that user cannot enter (a clone in a private
// home), so a case never runs the tree's own path as the test user. The
// copy's path, or empty when it could not be made.
inline std::string copyForTestUser(const std::string& from, const std::string& dir,
                                   const std::string& relative) {
  const std::filesystem::path to = std::filesystem::path(dir) / relative;
  std::string made = dir;
  for (const auto& part : to.parent_path().lexically_relative(dir)) {
    if (part == ".") continue;
    made += "/" + part.string();
    if (mkdir(made.c_str(), 0755) != 0 && errno != EEXIST) return "";
    if (chmod(made.c_str(), 0755) != 0) return "";
  }
  return installCopy(from, to.string(), 0, 0, 0755) ? to.string() : "";
}

struct ChildResult {
  int status = -1;     // the wait status
  std::string output;  // what the child wrote
  bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// Drops the child to the user for good.
inline bool becomeUser(uid_t uid, gid_t gid) {
  return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
}

inline std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// Runs body in a child as the user; its result becomes the output. The child
// never returns into the test framework.
inline ChildResult runAsUser(uid_t uid, gid_t gid, const std::function<std::string()>& body) {
  ChildResult result;
  int out[2];
  if (pipe(out) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    if (!becomeUser(uid, gid)) _exit(99);
    std::string text = body();
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(out[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(out[1]);
  result.output = readAll(out[0]);
  close(out[0]);
  waitpid(pid, &result.status, 0);
  return result;
}

// Runs the program as the user with its standard output captured.
inline ChildResult runProgramAsUser(uid_t uid, gid_t gid, const std::vector<std::string>& args) {
  ChildResult result;
  int out[2];
  if (pipe(out) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    dup2(out[1], 1);
    close(out[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (!becomeUser(uid, gid)) _exit(99);
    execv(argv[0], argv.data());
    _exit(98);
  }
  close(out[1]);
  result.output = readAll(out[0]);
  close(out[0]);
  waitpid(pid, &result.status, 0);
  return result;
}

// The value of "key=value" lines of a probe's output, empty when missing.
inline std::string probeValue(const std::string& output, const std::string& key) {
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    at = end + 1;
  }
  return "";
}

inline std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The message system over the built catalogue, the error log written to
// path, for the life of the object.
class MessageSystem {
 public:
  explicit MessageSystem(const std::string& errorLogPath) : path(errorLogPath) {
    messages_test::clearLocaleEnvironment();
    nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ready = obj != nullptr &&
            obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr) == 0;
    gRC = GlobalRC::Instance();
    errorLogFile.stream = fopen(path.c_str(), "w");
    errorLogFile.enabled = errorLogFile.stream != nullptr;
  }
  ~MessageSystem() {
    if (errorLogFile.stream != nullptr) fclose(errorLogFile.stream);
    errorLogFile.stream = nullptr;
    errorLogFile.enabled = 0;
    nlterm();
    destroyNlsGlobalObject();
  }
  MessageSystem(const MessageSystem&) = delete;
  MessageSystem& operator=(const MessageSystem&) = delete;

  bool ok() const { return ready && errorLogFile.stream != nullptr; }
  std::string errorLog() const {
    if (errorLogFile.stream != nullptr) fflush(errorLogFile.stream);
    return fileText(path);
  }

 private:
  std::string path;
  bool ready = false;
};

}  // namespace platform_test
