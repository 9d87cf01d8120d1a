// vltc's no-query restore of a tree whose object starts come from vltserver
// with one byte of their path changed on the way (a relay turns the slash
// between the tree's parent and the tree into 'o', so <root>/tree/x arrives
// as <root>otree/x): such an object lies outside the requested source
// directory and fails; nothing is written beside the destination, every
// object is counted failed and the run ends with 12.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/backup_vltc_test_support.h"
#include "tests/e2e/data_drop_relay.h"
#include "tests/e2e/restore_vltc_test_support.h"

namespace vltc_test {
namespace {

using backup_test::kFailed;
using backup_test::kRestored;
using backup_test::statistic;
using relay_test::DataDropRelay;
using relay_test::Drop;

// vltc's exit code when objects failed.
constexpr int kSomeFailed = 12;

// The names in a directory, each with what lies below it.
void listBelow(const std::string& dir, const std::string& prefix, std::set<std::string>* names) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names->insert(prefix + name);
    struct stat st {};
    if (lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      listBelow(dir + "/" + name, prefix + name + "/", names);
  }
  closedir(d);
}
std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  listBelow(dir, "", &names);
  return names;
}

class OutsideDestination : public TreeCase {
 protected:
  void SetUp() override {
    TreeCase::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0750), 0);
    writeFile(tree + "/a.txt", "the first file\n", 0644, 1700000000);
    writeFile(tree + "/empty", "", 0600, 1700000100);
    writeFile(tree + "/sub/b.txt", "below sub\n", 0644, 1700000200);
    ASSERT_EQ(symlink("a.txt", (tree + "/link").c_str()), 0);
    startServer();
    ASSERT_EQ(vltc({"selective", tree + "/*", "-subdir=yes"}), 0) << out << err;
  }
  // vltc's server address becomes the relay's.
  void throughRelay(const std::string& slashAfter) {
    relay = std::make_unique<DataDropRelay>(port, Drop::kNothing, slashAfter);
    ASSERT_TRUE(relay->start()) << "no port for the relay";
    std::ofstream(installDir + "/vlt.sys")
        << "SERVERNAME local\n  COMMMETHOD TCPIP\n  TCPSERVERADDRESS 127.0.0.1\n  TCPPORT "
        << relay->port() << "\n  NODENAME ALPHA\n" << sysExtra;
  }

  std::unique_ptr<DataDropRelay> relay;
};

TEST_F(OutsideDestination, AnObjectOutsideTheSourceDirectoryFailsAndNothingIsWrittenBeside) {
  const std::string into = root.path() + "/into";
  ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
  const std::set<std::string> before = namesIn(root.path());
  throughRelay(root.path());
  int code = vltc({"restore", tree + "/*", into + "/", "-subdir=yes", "-disablenqr=no"});
  // a.txt, empty, link, sub and sub/b.txt, each with its path changed.
  ASSERT_EQ(relay->pathsChanged(), 5) << relay->startsSeen();
  EXPECT_EQ(code, kSomeFailed) << out << err;
  EXPECT_EQ(statistic(out, kFailed), 5) << out;
  EXPECT_EQ(statistic(out, kRestored), 0) << out;
  EXPECT_NE(out.find("VLM1026E"), std::string::npos) << out;
  // Nothing new beside the destination, nor below it: of the case's
  // directory only the server's data, the installation and the logs change.
  std::set<std::string> after = namesIn(root.path());
  std::set<std::string> added;
  for (const std::string& name : after)
    if (before.count(name) == 0 && name.rfind("logs/", 0) != 0 && name.rfind("data/", 0) != 0 &&
        name.rfind("install/", 0) != 0)
      added.insert(name);
  EXPECT_EQ(added, std::set<std::string>{}) << out;
  EXPECT_EQ(access((root.path() + "/intootree").c_str(), F_OK), -1);
}

}  // namespace
}  // namespace vltc_test
