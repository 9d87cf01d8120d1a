// A host made of files for the volume layer's tests: a device root where
// regular files stand for /dev nodes, an fstab, a mount table, a by-uuid
// directory, a sysroot for the device scan, and a command runner that
// records what would have run. The seams are set for the fixture's life.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "plugins/volume/volume_seams.h"

namespace volume_test {

struct Recorded {
  std::mutex mutex;
  std::vector<std::string> commands;  // each argument vector joined by '|'
  int exitCode = 0;
  // The first command that starts with this word answers failCode.
  std::string failWord;
  int failCode = 1;
};

inline Recorded& recorded() {
  static Recorded r;
  return r;
}

inline int recordingRunner(const std::vector<std::string>& argv) {
  Recorded& r = recorded();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) line += (i == 0 ? "" : "|") + argv[i];
  r.commands.push_back(line);
  if (!r.failWord.empty() && argv[0] == r.failWord) return r.failCode;
  return r.exitCode;
}

class HostFixture {
 public:
  HostFixture() {
    mkdir(dev().c_str(), 0700);
    mkdir((dev() + "/mapper").c_str(), 0700);
    mkdir((dev() + "/disk").c_str(), 0700);
    mkdir(byUuid().c_str(), 0700);
    mkdir(sys().c_str(), 0700);
    write("fstab", "");
    write("mounts", "");
    volume::resetSeams();
    volume::VolumeSeams& s = volume::seams();
    s.deviceRoot = dev();
    s.fstabPath = dir_.file("fstab");
    s.mountTablePath = dir_.file("mounts");
    s.byUuidDir = byUuid();
    s.byLabelDir = dev() + "/disk/by-label";
    s.sysRoot = sys();
    s.runCommand = recordingRunner;
    Recorded& r = recorded();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.commands.clear();
    r.exitCode = 0;
    r.failWord.clear();
    r.failCode = 1;
  }
  ~HostFixture() { volume::resetSeams(); }
  HostFixture(const HostFixture&) = delete;
  HostFixture& operator=(const HostFixture&) = delete;

  std::string root() const { return dir_.path(); }
  std::string dev() const { return dir_.file("dev"); }
  std::string sys() const { return dir_.file("sys"); }
  std::string byUuid() const { return dev() + "/disk/by-uuid"; }

  // A file under the fixture's directory with the text.
  std::string write(const std::string& name, const std::string& text) const {
    std::string path = dir_.file(name);
    std::ofstream(path, std::ios::trunc) << text;
    return path;
  }
  // A sparse file of the size that stands for /dev/NAME.
  std::string device(const std::string& name, off_t size) const {
    std::string path = dev() + "/" + name;
    std::ofstream(path, std::ios::trunc).close();
    truncate(path.c_str(), size);
    return path;
  }
  // A directory under the fixture's directory (a mount point).
  std::string directory(const std::string& name) const {
    std::string path = dir_.file(name);
    mkdir(path.c_str(), 0700);
    return path;
  }
  void fstab(const std::string& text) const { write("fstab", text); }
  void mounts(const std::string& text) const { write("mounts", text); }
  std::vector<std::string> commands() const {
    std::lock_guard<std::mutex> lock(recorded().mutex);
    return recorded().commands;
  }

 private:
  core_test::TempDir dir_;
};

}  // namespace volume_test
