// Test support for vltc's restore-side commands against a vltserver child: a
// fixture tree backed up through vltc, and the comparison of a restored tree
// with it, byte and attribute.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/vltc_spine_test_support.h"

namespace vltc_test {

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the comparison looks at of one object.
struct Seen {
  mode_t mode;
  uid_t uid;
  gid_t gid;
  off_t size;
  time_t mtime;
  std::string content;  // files only
  std::string target;   // links only
};

inline void walk(const std::string& root, const std::string& rel,
                 std::map<std::string, Seen>* out) {
  DIR* d = opendir((root + rel).c_str());
  ASSERT_NE(d, nullptr) << root + rel;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  closedir(d);
  for (const std::string& name : names) {
    std::string path = rel + "/" + name;
    struct stat st {};
    ASSERT_EQ(lstat((root + path).c_str(), &st), 0) << root + path;
    Seen s{st.st_mode, st.st_uid, st.st_gid, S_ISREG(st.st_mode) ? st.st_size : 0, st.st_mtime, "", ""};
    if (S_ISREG(st.st_mode)) s.content = readAll(root + path);
    if (S_ISLNK(st.st_mode)) {
      char to[4096];
      ssize_t n = readlink((root + path).c_str(), to, sizeof to);
      if (n > 0) s.target.assign(to, static_cast<size_t>(n));
    }
    // A directory's time changes as its entries are restored into it.
    if (S_ISDIR(st.st_mode)) s.mtime = 0;
    (*out)[path] = s;
    if (S_ISDIR(st.st_mode)) walk(root, path, out);
  }
}

// Every name is back; files with their bytes, mode, owner and time, links
// with their targets.
inline void expectSameTree(const std::string& original, const std::string& restored) {
  std::map<std::string, Seen> a, b;
  walk(original, "", &a);
  walk(restored, "", &b);
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [path, s] : a) {
    SCOPED_TRACE(path);
    auto it = b.find(path);
    ASSERT_NE(it, b.end());
    const Seen& r = it->second;
    EXPECT_EQ(S_ISDIR(r.mode), S_ISDIR(s.mode));
    if (S_ISDIR(s.mode)) continue;
    EXPECT_EQ(r.mode, s.mode);
    EXPECT_EQ(r.uid, s.uid);
    EXPECT_EQ(r.gid, s.gid);
    EXPECT_EQ(r.size, s.size);
    EXPECT_EQ(r.mtime, s.mtime);
    EXPECT_TRUE(r.content == s.content);
    EXPECT_EQ(r.target, s.target);
  }
}

inline void writeFile(const std::string& path, const std::string& content, mode_t mode,
                      time_t mtime) {
  std::ofstream(path, std::ios::binary) << content;
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
  timeval times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

// size bytes of a xorshift sequence from seed: bytes that no compression
// shrinks, different for each seed.
inline std::string noiseBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

// The names in a directory, "." and ".." left out.
inline std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// Files dir/f1 to dir/f<count> of varied bytes (xorshift from seed times
// the file's number), file i of 100,000 + step * i bytes, mode 0644 and
// modified at mtime + i.
inline void writeVariedFiles(const std::string& dir, int count, size_t step, uint32_t seed,
                             time_t mtime) {
  for (int i = 1; i <= count; ++i)
    writeFile(dir + "/f" + std::to_string(i),
              noiseBytes(100000 + step * static_cast<size_t>(i), seed * static_cast<uint32_t>(i)),
              0644, mtime + i);
}

// The server's case with an empty directory tree for the case's files, and
// vltc run with the password, its output kept.
class TreeCase : public SpineCase {
 protected:
  void SetUp() override {
    SpineCase::SetUp();
    if (HasFatalFailure()) return;
    tree = root.path() + "/tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  }
  int vltc(std::vector<std::string> args) {
    args.push_back("-password=secret1");
    return run(args, "", &out, &err);
  }

  std::string tree, out, err;
};

// A tree of a few files and directories, an empty destination directory and
// the server; backUp() stores the tree with a selective backup.
class RestoreVltc : public TreeCase {
 protected:
  void SetUp() override {
    TreeCase::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0750), 0);
    ASSERT_EQ(mkdir((tree + "/sub/deeper").c_str(), 0700), 0);
    std::string binary;
    for (int i = 0; i < 150000; ++i) binary += static_cast<char>((i * 7919) % 251);
    writeFile(tree + "/a.txt", "the first file\n", 0644, 1700000000);
    writeFile(tree + "/empty", "", 0600, 1700000100);
    writeFile(tree + "/sub/b.bin", binary, 0640, 1700000200);
    writeFile(tree + "/sub/deeper/c name.txt", "a name with a blank\n", 0755, 1700000300);
    dst = root.path() + "/dst";
    ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
    startServer();
  }
  // vltc with the password: its exit code, standard output and error kept.
  int vltc(std::vector<std::string> args, const std::string& input = "") {
    args.push_back("-password=secret1");
    return run(args, input, &out, &err);
  }
  void backUp() {
    ASSERT_EQ(vltc({"selective", tree + "/*", "-subdir=yes"}), 0) << out << err;
  }
  std::string listObjects() {
    std::string listing;
    EXPECT_EQ(runVltserver({"list-objects", "--data-dir", dataDir}, "", &listing), 0);
    return listing;
  }

  std::string dst;
};

}  // namespace vltc_test
