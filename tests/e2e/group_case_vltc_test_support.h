// Test support: a group backup by vltc against a vltserver child, over a
// file list of the two files "one" and "two" of the case's tree, backed up
// in full as group G of the virtual file space /VFS.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tests/e2e/backup_vltc_test_support.h"

namespace backup_test {

class GroupCase : public BackupCase {
 protected:
  void SetUp() override {
    BackupCase::SetUp();
    if (HasFatalFailure()) return;
    for (const char* name : {"one", "two"}) writeFile(tree + "/" + name, std::string("of ") + name);
    list = root.path() + "/list.txt";
    std::ofstream(list) << tree << "/one\n" << tree << "/two\n";
    dst = root.path() + "/dst";
  }
  // vltc's code for one group backup of the list (a failure is reported).
  int backUpGroup() {
    std::string out, err;
    int code = vltc({"backup", "group", "-filelist=" + list, "-groupname=G", "-virtualfsname=/VFS",
                     "-mode=full"},
                    &out, &err);
    EXPECT_EQ(code, 0) << out << err;
    return code;
  }
  // The server started, the group backed up once and the empty directory
  // dst made, for a restore (a failure is fatal to the case).
  void backUpGroupForRestore() {
    startServer();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(backUpGroup(), 0);
    ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
  }
  // The regular files below dir, by name, with their bytes.
  static std::map<std::string, std::string> filesBelow(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
      if (e.is_regular_file()) {
        std::ifstream in(e.path());
        out[e.path().filename().string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    return out;
  }

  std::string list, dst;
};

}  // namespace backup_test
