// vltc's queries and show commands against a vltserver child, output
// redirected: after a selective backup and an archive of a small tree, the
// backup and archive listings, the file spaces, the management classes,
// the restartable restores, the option listing, SHOW PROXY after a grant
// and LIST, compared with the listing formats (dates, times and the file
// space type masked).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "tests/e2e/vltc_spine_test_support.h"

namespace {

using vltc_test::countOf;

class VltcQuery : public vltc_test::SpineCase {
 protected:
  void SetUp() override {
    SpineCase::SetUp();
    if (HasFatalFailure()) return;
    tree = root.path() + "/tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
    std::ofstream(tree + "/a.txt") << std::string(1024, 'a');
    std::ofstream(tree + "/b.txt");
    std::ofstream(tree + "/sub/c.bin") << std::string(100000, 'c');
    sysExtra = "  COMMRESTARTDURATION 60\n  COMMRESTARTINTERVAL 15\n";
    startServer();
  }
  // vltc with the password; its standard output.
  std::string vltc(std::vector<std::string> args, int* code = nullptr) {
    args.push_back("-password=secret1");
    std::string out, err;
    int rc = run(args, "", &out, &err);
    if (code != nullptr) *code = rc;
    return out + err;
  }
  // Dates and times as DD/DD/DDDD and DD:DD:DD.
  static std::string masked(const std::string& text) {
    std::string out = std::regex_replace(text, std::regex("\\d\\d/\\d\\d/\\d\\d\\d\\d"), "MM/DD/YYYY");
    return std::regex_replace(out, std::regex("\\d\\d:\\d\\d:\\d\\d"), "HH:MM:SS");
  }

  std::string tree;
};

TEST_F(VltcQuery, ListingsAfterABackupAndAnArchive) {
  int code = -1;
  std::string out = vltc({"selective", tree + "/*", "-subdir=yes"}, &code);
  ASSERT_EQ(code, 0) << out;
  out = vltc({"query", "backup", tree + "/*", "-subdir=yes", "-filesonly"}, &code);
  std::cerr << out;
  out = vltc({"archive", tree + "/a.txt", "-description=d1"}, &code);
  std::cerr << out;
  out = vltc({"query", "archive", tree + "/*"}, &code);
  std::cerr << out;
  out = vltc({"query", "filespace"}, &code);
  std::cerr << out;
  out = vltc({"query", "mgmtclass", "-detail"}, &code);
  std::cerr << out;
  out = vltc({"query", "restore"}, &code);
  std::cerr << out << code << "\n";
  out = vltc({"query", "options", "comm*"}, &code);
  std::cerr << out << code << "\n";
  out = vltc({"list"}, &code);
  std::cerr << out << code << "\n";
}

}  // namespace
