// Test support for backups through vltc against a vltserver child: a fixture
// tree, the objects vltserver holds (read with `vltserver list-objects`) by
// their path below the tree, and the figures of vltc's final statistics.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/platform/privilege_test_support.h"
#include "tests/e2e/vltc_spine_test_support.h"

namespace backup_test {

// One line of `vltserver list-objects`.
struct StoredObject {
  std::string id;
  std::string repo;   // "backup" or "archive"
  std::string state;  // "active" or "inactive"
  unsigned type = 0;
  unsigned long long inserted = 0;
  unsigned long long data = 0;
  unsigned long long estimate = 0;  // the size estimate the client gave
  std::string hl, ll, descr;
  bool leader = false;              // the object leads a group
  std::vector<std::string> groups;  // the ids of the leaders it is a member of
  std::vector<unsigned> gtypes;     // the group type of each membership
  std::string name() const { return hl + ll; }
};

// The value of field="..." in a listing line, its \xNN escapes undone.
inline std::string quotedField(const std::string& line, const std::string& field) {
  std::string key = " " + field + "=\"";
  size_t at = line.find(key);
  if (at == std::string::npos) return "";
  std::string out;
  for (size_t i = at + key.size(); i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\' && i + 3 < line.size() && line[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += line[i];
    }
  }
  return out;
}

inline std::string plainField(const std::string& line, const std::string& field) {
  std::string key = " " + field + "=";
  size_t at = line.find(key);
  if (at == std::string::npos) return "";
  size_t end = line.find(' ', at + key.size());
  return line.substr(at + key.size(), end == std::string::npos ? std::string::npos
                                                               : end - at - key.size());
}

inline std::vector<StoredObject> parseObjects(const std::string& listing) {
  std::vector<StoredObject> objects;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() < 17 || line[16] != ' ') continue;
    StoredObject o;
    o.id = line.substr(0, 16);
    o.repo = plainField(line, "repo");
    o.state = plainField(line, "state");
    o.type = static_cast<unsigned>(std::strtoul(plainField(line, "type").c_str(), nullptr, 10));
    o.inserted = std::strtoull(plainField(line, "inserted").c_str(), nullptr, 10);
    o.data = std::strtoull(plainField(line, "data").c_str(), nullptr, 10);
    o.estimate = std::strtoull(plainField(line, "estimate").c_str(), nullptr, 10);
    o.hl = quotedField(line, "hl");
    o.ll = quotedField(line, "ll");
    o.descr = quotedField(line, "descr");
    o.leader = plainField(line, "leader") == "yes";
    for (const std::string& field : {std::string("groups"), std::string("gtype")}) {
      std::string list = plainField(line, field);
      std::istringstream items(list == "-" ? "" : list);
      std::string item;
      while (std::getline(items, item, ','))
        if (field == "groups")
          o.groups.push_back(item);
        else
          o.gtypes.push_back(static_cast<unsigned>(std::strtoul(item.c_str(), nullptr, 10)));
    }
    objects.push_back(o);
  }
  return objects;
}

// The figure of one line of the final statistics ("Total number of objects
// backed up:  12"), -1 when the line is missing. Thousands separators are
// left out.
inline long long statistic(const std::string& out, const std::string& label) {
  size_t at = out.find(label);
  if (at == std::string::npos) return -1;
  std::string digits;
  for (size_t i = at + label.size(); i < out.size() && out[i] != '\n'; ++i)
    if (out[i] >= '0' && out[i] <= '9') digits += out[i];
  return digits.empty() ? -1 : std::atoll(digits.c_str());
}
inline constexpr char kBackedUp[] = "Total number of objects backed up:";
inline constexpr char kUpdated[] = "Total number of objects updated:";
inline constexpr char kFailed[] = "Total number of objects failed:";
inline constexpr char kRestored[] = "Total number of objects restored:";
inline constexpr char kInspected[] = "Total number of objects inspected:";

// Every object of the tree has exactly one active version in the repository.
inline void expectEachOnceActive(const std::set<std::string>& entries,
                                 const std::map<std::string, std::vector<StoredObject>>& objects) {
  for (const std::string& e : entries) {
    auto it = objects.find(e);
    ASSERT_NE(it, objects.end()) << e << " is not on the server";
    ASSERT_EQ(it->second.size(), 1u) << e;
    EXPECT_EQ(it->second[0].state, "active") << e;
  }
  for (const auto& [name, versions] : objects)
    EXPECT_TRUE(entries.count(name) == 1) << name << " was stored but is not in the tree";
}

inline void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << bytes;
  chmod(path.c_str(), mode);
}

// A vltserver with the node, an installation directory and a fixture tree
// below the case's directory; vltc signs on with the node's password.
class BackupCase : public vltc_test::SpineCase {
 protected:
  void SetUp() override {
    SpineCase::SetUp();
    tree = root.path() + "/backup-tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  }

  // Empty and one-byte files, one either side of a data verb, blanks and
  // UTF-8 in names, three levels of directories, a relative and a dangling
  // link, modes 0600 to 0755.
  void makeFixtureTree() {
    for (const char* dir : {"a", "a/b", "a/b/c", "with blank", "gr\xC3\xB6\xC3\x9F" "e"})
      ASSERT_EQ(mkdir((tree + "/" + dir).c_str(), 0755), 0);
    writeFile(tree + "/empty", "", 0600);
    writeFile(tree + "/one", "x", 0640);
    // As root one file belongs to the test user: root backs up every user's
    // files.
    const platform_test::TestUser user = platform_test::testUser();
    if (geteuid() == 0 && user.found) {
      ASSERT_EQ(chown((tree + "/one").c_str(), user.uid, user.gid), 0);
    }
    writeFile(tree + "/a/odd", std::string(32769, 'q'), 0644);
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of the text\n";
    writeFile(tree + "/a/b/text.txt", text, 0644);
    writeFile(tree + "/a/b/c/deep", "deep\n", 0755);
    writeFile(tree + "/with blank/file with blank", "blank\n", 0644);
    writeFile(tree + "/gr\xC3\xB6\xC3\x9F" "e/\xC3\xBC" "bersicht", "utf-8\n", 0644);
    ASSERT_EQ(symlink("a/b/text.txt", (tree + "/text-link").c_str()), 0);
    ASSERT_EQ(symlink("no/such/target", (tree + "/a/dangling").c_str()), 0);
  }

  // The backup run's tree: eight directories of 30 files, from empty to two
  // data verbs and more, and a directory within each.
  void makeRunTree() {
    for (int d = 0; d < 8; ++d) {
      std::string dir = tree + "/dir" + std::to_string(d);
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
      ASSERT_EQ(mkdir((dir + "/inner").c_str(), 0750), 0);
      for (int f = 0; f < 30; ++f) {
        size_t size = static_cast<size_t>((d * 30 + f) * 997 % 70001);
        writeFile(dir + "/file" + std::to_string(f), std::string(size, static_cast<char>('a' + f)));
      }
      writeFile(dir + "/inner/last", "last\n");
    }
  }

  // The paths of every object below the tree, relative to it.
  std::set<std::string> treeEntries() const {
    std::set<std::string> names;
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator();
         ++it)
      names.insert(it->path().string().substr(tree.size() + 1));
    return names;
  }

  // vltc with the node's password; the exit code, out and err filled.
  int vltc(std::vector<std::string> args, std::string* out, std::string* err = nullptr) {
    args.push_back("-password=secret1");
    std::string errText;
    int code = run(args, "", out, &errText);
    if (err != nullptr) *err = errText;
    return code;
  }

  std::vector<StoredObject> stored() {
    std::string listing;
    EXPECT_EQ(vltc_test::runVltserver({"list-objects", "--data-dir", dataDir}, "", &listing), 0)
        << listing;
    return parseObjects(listing);
  }

  // The stored objects of the repository below the tree, by their path
  // relative to it. The file space's mount point is not part of hl, so a
  // name matches by its ending.
  std::map<std::string, std::vector<StoredObject>> byPath(const std::string& repo) {
    std::map<std::string, std::vector<StoredObject>> out;
    std::string marker = "/backup-tree/";
    for (const StoredObject& o : stored()) {
      if (o.repo != repo) continue;
      std::string name = o.name();
      size_t at = name.find(marker);
      if (at == std::string::npos) continue;
      out[name.substr(at + marker.size())].push_back(o);
    }
    return out;
  }

  std::string tree;
};

}  // namespace backup_test
