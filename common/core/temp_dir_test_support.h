// Test support: a temporary directory of the test's own, removed with
// everything in it when the test ends.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace core_test {

// A fresh directory below /tmp with the given mode (mkdtemp's 0700 unless
// asked otherwise, e.g. 0755 for a directory another user must enter). The
// path is empty when the directory could not be made.
class TempDir {
 public:
  explicit TempDir(mode_t mode = 0700) {
    char pattern[] = "/tmp/vlt_test_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    path_ = pattern;
    chmod(path_.c_str(), mode);
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of name inside the directory.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets the process's umask for one scope.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : saved_(umask(mask)) {}
  ~UmaskScope() { umask(saved_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t saved_;
};

}  // namespace core_test
