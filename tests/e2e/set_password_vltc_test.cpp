// vltc SET PASSWORD against a vltserver child that answers slowly: while the
// change runs, the process's argument list shows neither password; the
// change is reported and the new password is the one that signs on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/vltc_spine_test_support.h"

namespace vltc_test {
namespace {

constexpr char kSignedOn[] = "Session established with the server.";
constexpr char kBanner[] = "Backup-archive command-line client";
// Message 11313.
constexpr char kChanged[] = "The password is changed.";

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return text;
}

std::string cmdlineOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string line = text.str();
  std::replace(line.begin(), line.end(), '\0', ' ');
  return line;
}

class SetPassword : public SpineCase {};

TEST_F(SetPassword, NeitherPasswordShowsInTheArgumentsAndTheChangeIsReported) {
  // Every answer waits, so the change takes long enough to be watched.
  startServer({"--delay", "300"});
  VltcChild child;
  ASSERT_TRUE(child.start(installDir,
                          {"set", "password", "secret1", "Newpass9", "-vmcpw=Vmsecret4"},
                          environment()));
  // The banner comes after the arguments were read.
  ASSERT_TRUE(child.waitFor(kBanner)) << child.out << child.err;
  std::string seen = lower(cmdlineOf(child.pid()));
  // Read while vltc runs: a finished process has no argument list.
  EXPECT_NE(seen.find("set password"), std::string::npos) << seen;
  for (const char* secret : {"secret1", "newpass9", "vmsecret4"})
    EXPECT_EQ(seen.find(secret), std::string::npos) << secret << " in: " << seen;
  EXPECT_EQ(child.finish(), 0) << child.out << child.err;
  EXPECT_EQ(countOf(child.out + child.err, kChanged), 1) << child.out << child.err;
  for (const char* secret : {"secret1", "newpass9", "vmsecret4"})
    EXPECT_EQ(lower(child.out + child.err).find(secret), std::string::npos) << secret;

  // The server took the new password: it signs on, the old one no longer.
  std::string out, err;
  EXPECT_EQ(run({"q", "se", "-password=newpass9"}, "", &out, &err), 0) << out << err;
  EXPECT_NE(out.find(kSignedOn), std::string::npos) << out << err;
  EXPECT_NE(run({"q", "se", "-password=secret1"}, "", &out, &err), 0) << out << err;
  EXPECT_EQ(out.find(kSignedOn), std::string::npos) << out << err;
}

}  // namespace
}  // namespace vltc_test
