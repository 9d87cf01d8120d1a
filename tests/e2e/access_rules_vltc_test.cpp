// Access rules end to end: node ALPHA grants NODEB its tree with vltc SET
// ACCESS, NODEB restores a file of it with -fromnode, and after ALPHA's
// DELETE ACCESS the same restore is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "tests/e2e/restore_vltc_test_support.h"

namespace {

class AccessVltc : public vltc_test::TreeCase {
 protected:
  void SetUp() override {
    TreeCase::SetUp();
    if (HasFatalFailure()) return;
    std::string output;
    ASSERT_EQ(vltc_test::runVltserver(
                  {"register-node", "--data-dir", dataDir, "NODEB", "--password-file", "-"},
                  "SECRET1\n", &output),
              0)
        << output;
    vltc_test::writeFile(tree + "/a.txt", "granted to NODEB\n", 0644, 1700000000);
    vltc_test::writeFile(tree + "/b.txt", "also granted\n", 0644, 1700000100);
    dst = root.path() + "/dst";
    ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
    startServer();
  }
  // vltc's system options name node.
  void asNode(const std::string& node) {
    std::ofstream(installDir + "/vlt.sys")
        << "SERVERNAME local\n  COMMMETHOD TCPIP\n  TCPSERVERADDRESS 127.0.0.1\n  TCPPORT " << port
        << "\n  NODENAME " << node << "\n";
  }
  int vltcWith(std::vector<std::string> args, const std::string& input) {
    args.push_back("-password=secret1");
    return run(args, input, &out, &err);
  }
  std::string dst;
};

TEST_F(AccessVltc, AGrantedNodeRestoresUntilTheRuleIsDeleted) {
  asNode("ALPHA");
  ASSERT_EQ(vltc({"selective", tree + "/*", "-subdir=yes"}), 0) << out << err;
  ASSERT_EQ(vltc({"set", "access", "backup", tree + "/*", "NODEB"}), 0) << out << err;
  EXPECT_NE(out.find("Set Access completed"), std::string::npos) << out;
  ASSERT_EQ(vltc({"query", "access"}), 0) << out << err;
  EXPECT_NE(out.find("NODEB"), std::string::npos) << out;

  asNode("NODEB");
  ASSERT_EQ(vltc({"restore", "-fromnode=ALPHA", tree + "/a.txt", dst + "/"}), 0) << out << err;
  EXPECT_EQ(vltc_test::readAll(dst + "/a.txt"), "granted to NODEB\n");

  asNode("ALPHA");
  ASSERT_EQ(vltcWith({"delete", "access"}, "1\n"), 0) << out << err;
  EXPECT_NE(out.find("Delete Access completed"), std::string::npos) << out;
  ASSERT_EQ(vltc({"query", "access"}), 0) << out << err;
  EXPECT_EQ(out.find("NODEB"), std::string::npos) << out;

  asNode("NODEB");
  const std::string again = root.path() + "/again";
  ASSERT_EQ(mkdir(again.c_str(), 0755), 0);
  EXPECT_NE(vltc({"restore", "-fromnode=ALPHA", tree + "/a.txt", again + "/"}), 0) << out << err;
  struct stat st {};
  EXPECT_NE(stat((again + "/a.txt").c_str(), &st), 0);
}

}  // namespace
