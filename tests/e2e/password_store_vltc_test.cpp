// vltc with PASSWORDACCESS GENERATE against a vltserver child: the first
// sign-on makes a private password store that later runs use, and a store
// that another user could reach or that belongs to another user is refused
// with a message that names it and says why.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/core/temp_dir_test_support.h"
#include "common/platform/privilege_test_support.h"
#include "tests/e2e/vltc_spine_test_support.h"

namespace vltc_test {
namespace {

constexpr char kSignedOn[] = "Session established with the server.";
constexpr char kRefused[] = "VLM1836E";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct stat statOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

class PasswordStore : public SpineCase {
 protected:
  void SetUp() override {
    SpineCase::SetUp();
    pwDir = root.path() + "/passwords";
    pwFile = pwDir + "/KVD.PWD";
    sysExtra = "  PASSWORDACCESS GENERATE\n  PASSWORDDIR " + pwDir + "\n";
    startServer();
  }
  // The options file; with script input the password prompt reads standard
  // input, which lets the first sign-on learn the password without a terminal.
  void options(bool scriptInput) {
    std::ofstream(installDir + "/vlt.opt")
        << "SERVERNAME local\n" << (scriptInput ? "TESTFLAG ENABLESCRIPTINPUT\n" : "");
  }
  // The first sign-on: vltc asks once and keeps the password.
  void storeThePassword() {
    options(true);
    std::string out, err;
    {
      core_test::UmaskScope ordinary(022);
      ASSERT_EQ(run({"q", "se"}, "secret1\n", &out, &err), 0) << out << err;
    }
    ASSERT_NE(out.find(kSignedOn), std::string::npos) << out << err;
    options(false);
  }
  // A run that must sign on with the stored password alone.
  void signsOnFromTheStore(const std::string& what) {
    std::string out, err;
    EXPECT_EQ(run({"q", "se"}, "", &out, &err), 0) << what << "\n" << out << err;
    EXPECT_NE(out.find(kSignedOn), std::string::npos) << what << "\n" << out << err;
    EXPECT_EQ((out + err).find(kRefused), std::string::npos) << what << "\n" << out << err;
  }

  std::string pwDir, pwFile;
};

TEST_F(PasswordStore, TheFirstSignOnMakesAPrivateStoreThatLaterRunsUse) {
  storeThePassword();
  struct stat dir = statOf(pwDir);
  struct stat file = statOf(pwFile);
  EXPECT_EQ(dir.st_mode & 07777, 0700u);
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(dir.st_uid, geteuid());
  EXPECT_EQ(file.st_uid, geteuid());
  signsOnFromTheStore("the private store");
}

TEST_F(PasswordStore, AStoreOthersCouldReachOrAnotherUserOwnsIsRefusedAndNamed) {
  platform_test::TestUser user = platform_test::testUser();
  ASSERT_TRUE(user.found) << "the test user " << platform_test::kTestUserName
                          << " is missing (scripts/install_deps.sh makes it)";
  ASSERT_EQ(geteuid(), 0u) << "the cases give the store to another user";
  storeThePassword();
  const std::string stored = slurp(pwFile);
  ASSERT_FALSE(stored.empty());

  const struct {
    const char* what;
    std::string path;      // what is changed, and what the message names
    mode_t mode;           // its mode for the case
    bool otherOwner;       // given to the test user for the case
    std::string reason;    // what the message says of it
    mode_t privateMode;    // its mode afterwards
  } cases[] = {
      {"a directory all may read and enter", pwDir, 0755, false, "mode 0755", 0700},
      {"a directory its group may enter", pwDir, 0710, false, "mode 0710", 0700},
      {"a file all may read", pwFile, 0644, false, "mode 0644", 0600},
      {"a file its group may write", pwFile, 0620, false, "mode 0620", 0600},
      {"a file of another user", pwFile, 0600, true,
       "owned by uid " + std::to_string(user.uid) + ", not by uid 0", 0600},
      {"a directory of another user", pwDir, 0700, true,
       "owned by uid " + std::to_string(user.uid) + ", not by uid 0", 0700},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0) << c.what;
    if (c.otherOwner) {
      ASSERT_EQ(chown(c.path.c_str(), user.uid, user.gid), 0) << c.what;
    }
    std::string out, err;
    EXPECT_NE(run({"q", "se"}, "", &out, &err), 0) << c.what << "\n" << out << err;
    const std::string shown = out + err;
    EXPECT_EQ(shown.find(kSignedOn), std::string::npos) << c.what << "\n" << shown;
    size_t at = shown.find(kRefused);
    ASSERT_NE(at, std::string::npos) << c.what << "\n" << shown;
    std::string line = shown.substr(at, shown.find('\n', at) - at);
    EXPECT_NE(line.find("The password store " + c.path + " is not used"), std::string::npos)
        << c.what << "\n" << line;
    EXPECT_NE(line.find(c.reason), std::string::npos) << c.what << "\n" << line;
    EXPECT_NE(slurp(logDir + "/vlterror.log").find(line), std::string::npos)
        << c.what << ": the error log keeps the reason too";
    EXPECT_EQ(slurp(pwFile), stored) << c.what << ": the store is left as it was";

    // Private and the user's own again, the same store is used.
    if (c.otherOwner) {
      ASSERT_EQ(chown(c.path.c_str(), 0, 0), 0) << c.what;
    }
    ASSERT_EQ(chmod(c.path.c_str(), c.privateMode), 0) << c.what;
    signsOnFromTheStore(c.what);
  }
}

}  // namespace
}  // namespace vltc_test
