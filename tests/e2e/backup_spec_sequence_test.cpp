// Backups through vltc of a file and a directory's contents, two file
// specifications in one command: the session check between them queries the
// policy set again while the objects of the first still wait to be sent.
// Ten runs of each command end without a failure, and the tree comes back
// whole from what they stored.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/restore_vltc_test_support.h"

namespace vltc_test {
namespace {

struct SpecForm {
  const char* name;
  // The command's words before the tree's names, and after them.
  std::vector<std::string> command;
  bool dirWithSlash;  // T/a/ in place of T/a/*
  std::vector<std::string> after;
  const char* getBack;  // restore or retrieve
  // An incremental sends only what changed: the files change before each
  // run, the first one big enough to keep the consumer sending it while the
  // producer binds the objects of the second specification.
  bool changeEachRun = false;
};
void PrintTo(const SpecForm& form, std::ostream* os) { *os << form.name; }

// Bytes that do not compress, a different run of them for each seed.
std::string noise(size_t size, uint32_t seed) {
  std::string bytes;
  uint32_t state = 2463534242u ^ seed;
  for (size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes += static_cast<char>(state & 0xFF);
  }
  return bytes;
}

class BackupSpecSequence : public SpineCase, public ::testing::WithParamInterface<SpecForm> {
 protected:
  void SetUp() override {
    SpineCase::SetUp();
    if (HasFatalFailure()) return;
    tree = root.path() + "/T";
    dst = root.path() + "/dst";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
    writeFile(tree + "/one.txt", "x\n", 0644, 1700000000);
    // More than one data verb.
    writeFile(tree + "/a/big", noise(40000, 0), 0640, 1700000100);
    startServer();
  }
  void change(int runNumber) {
    const time_t at = 1700000000 + 1000 * runNumber;
    writeFile(tree + "/one.txt", noise(1 << 20, 2 * runNumber + 1), 0644, at);
    writeFile(tree + "/a/big", noise(40000, 2 * runNumber + 2), 0640, at + 1);
  }
  int vltc(std::vector<std::string> args) {
    args.push_back("-password=secret1");
    return run(args, "", &out, &err);
  }

  std::string tree, dst, out, err;
};

TEST_P(BackupSpecSequence, TenRunsEndCleanAndTheTreeComesBack) {
  const SpecForm& form = GetParam();
  std::vector<std::string> args = form.command;
  args.push_back(tree + "/one.txt");
  args.push_back(tree + (form.dirWithSlash ? "/a/" : "/a/*"));
  args.insert(args.end(), form.after.begin(), form.after.end());
  for (int runNumber = 1; runNumber <= 10; ++runNumber) {
    SCOPED_TRACE(runNumber);
    if (form.changeEachRun) change(runNumber);
    if (HasFatalFailure()) return;
    int code = vltc(args);
    ASSERT_TRUE(code == 0 || code == 4) << "exit code " << code << "\n" << out << err;
  }
  ASSERT_EQ(vltc({form.getBack, tree + "/*", dst + "/", "-subdir=yes", "-replace=all"}), 0)
      << out << err;
  expectSameTree(tree, dst + "/T");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, BackupSpecSequence,
    ::testing::Values(SpecForm{"selective", {"selective"}, false, {}, "restore"},
                      SpecForm{"archive", {"archive"}, false, {"-subdir=yes"}, "retrieve"},
                      SpecForm{"incremental", {"incremental"}, true, {"-subdir=yes"},
                               "restore", true}),
    [](const ::testing::TestParamInfo<SpecForm>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vltc_test
