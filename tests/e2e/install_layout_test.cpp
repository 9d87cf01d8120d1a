// cmake --install of this build into a scratch prefix: the installation
// directory holds what the programs open at start-up and nothing else, a
// second install keeps the user's vlt.sys and vlt.opt, and vltc started
// from the installation's bin/ with the samples signs on to a vltserver
// child with VLT_DIR and the crypto library's directory alone.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "tests/e2e/install_test_support.h"
#include "tests/e2e/vltc_spine_test_support.h"

namespace install_test {
namespace {

namespace fs = std::filesystem;

constexpr char kSignedOn[] = "VLM11109I Session established with the server.";
// Where the loader takes the crypto library from when LD_LIBRARY_PATH names
// no directory of it, and where vltc looks for its catalogue without VLT_DIR.
constexpr char kFixedCryptoLibrary[] = "/opt/morvane/kvd/client/zcx32/zcx/zcxlib/libzcxlib.so";
constexpr char kFixedCatalogue[] = "/opt/morvane/kvd/client/ba/bin/EN_US/vltclientV3.cat";

class InstallLayout : public vltc_test::SpineCase {
 protected:
  void SetUp() override {
    SpineCase::SetUp();
    prefix = root.path() + "/prefix";
    std::string output;
    ASSERT_EQ(installBuild(prefix, &output), 0) << output;
  }

  // Every file and directory below the prefix with its type and mode.
  std::map<std::string, std::string> listing() const {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
      struct stat info {};
      EXPECT_EQ(lstat(entry.path().c_str(), &info), 0);
      char mode[8];
      snprintf(mode, sizeof mode, "%04o", info.st_mode & 07777);
      std::string kind = S_ISDIR(info.st_mode) ? "dir " : S_ISREG(info.st_mode) ? "file " : "other ";
      entries[fs::relative(entry.path(), prefix).string()] = kind + mode;
    }
    return entries;
  }

  // Replaces the value of the option line "keyword value" in the text:
  // false when there is no such line.
  static bool replaceValue(std::string& text, const std::string& keyword, const std::string& value,
                           const std::string& replacement) {
    std::smatch line;
    if (!std::regex_search(text, line, std::regex("\n\\s*" + keyword + "\\s+(" + value + ")\n")))
      return false;
    text.replace(static_cast<size_t>(line.position(1)), value.size(), replacement);
    return true;
  }

  // vlt.sys from the sample for the fixture's server: its port and node.
  void writeOptionFilesFromTheSamples() {
    std::string sys = slurp(prefix + "/vlt.sys.sample");
    ASSERT_TRUE(replaceValue(sys, "TCPPORT", "1500", std::to_string(port))) << sys;
    ASSERT_TRUE(replaceValue(sys, "NODENAME", "MYNODE", "ALPHA")) << sys;
    std::ofstream(prefix + "/vlt.sys") << sys;
    fs::copy_file(prefix + "/vlt.opt.sample", prefix + "/vlt.opt");
  }

  // vltc query session from the installation's bin/, in the scratch
  // directory, with the environment variables given and PATH.
  TerminalRun querySession(const std::vector<std::string>& variables) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + root.path()};
    env.insert(env.end(), variables.begin(), variables.end());
    return runOnTerminal(shellQuoted(prefix + "/bin/vltc") + " query session", root.path(), env,
                         [] { return std::string("SECRET1"); }, 120);
  }

  std::string prefix;
};

TEST_F(InstallLayout, HoldsTheProgramsTheCatalogueTheCryptoLibraryAndTheSamples) {
  const std::map<std::string, std::string> expected = {
      {"bin", "dir 0755"},
      {"bin/vltc", "file 0755"},
      {"bin/vltadmc", "file 0755"},
      {"bin/vlttrace", "file 0755"},
      {"bin/vlttca", "file 0755"},
      {"bin/vltserver", "file 0755"},
      {"bin/vltswitch", "file 0755"},
      // The acceptor daemon starts the agent from its own directory.
      {"bin/vltagent", "file 0755"},
      {"bin/vltcad", "file 0755"},
      // The trusted agent takes its catalogue from beside itself.
      {"bin/EN_US", "dir 0755"},
      {"bin/EN_US/vltclientV3.cat", "file 0644"},
      {"bin/EN_US/vltc.hlp", "file 0644"},
      {"EN_US", "dir 0755"},
      {"EN_US/vltclientV3.cat", "file 0644"},
      {"EN_US/vltc.hlp", "file 0644"},
      {"lib", "dir 0755"},
      {"lib/libxmlhelper.so", "file 0644"},
      {"zcx32", "dir 0755"},
      {"zcx32/zcx", "dir 0755"},
      {"zcx32/zcx/zcxlib", "dir 0755"},
      {"zcx32/zcx/zcxlib/libzcxlib.so", "file 0644"},
      {"vlt.sys.sample", "file 0644"},
      {"vlt.opt.sample", "file 0644"},
  };
  EXPECT_EQ(listing(), expected);
  // The installed files are this build's.
  EXPECT_EQ(slurp(prefix + "/EN_US/vltclientV3.cat"),
            slurp(std::string(VLT_BIN_DIR) + "/EN_US/vltclientV3.cat"));
  EXPECT_EQ(fs::file_size(prefix + "/bin/vltc"), fs::file_size(VLTC_PROGRAM));

  // The samples name the installation directory for what lies below it.
  std::string sys = slurp(prefix + "/vlt.sys.sample");
  EXPECT_TRUE(std::regex_search(sys, std::regex("\n\\s*PASSWORDDIR\\s+" + prefix + "/passwords\n")))
      << sys;
  EXPECT_TRUE(std::regex_search(sys, std::regex("\n\\s*ERRORLOGNAME\\s+" + prefix + "/vlterror.log\n")))
      << sys;
  EXPECT_EQ(sys.find('@'), std::string::npos) << "a placeholder is left:\n" << sys;
  EXPECT_EQ(slurp(prefix + "/vlt.opt.sample").find('@'), std::string::npos);
}

TEST_F(InstallLayout, InstallingAgainKeepsTheUsersOptionFilesAndRenewsTheSamples) {
  const std::string sys = "SERVERNAME MINE\n  TCPSERVERADDRESS 192.0.2.1\n";
  const std::string opt = "SERVERNAME MINE\n";
  std::ofstream(prefix + "/vlt.sys") << sys;
  std::ofstream(prefix + "/vlt.opt") << opt;
  const std::string sample = slurp(prefix + "/vlt.sys.sample");
  std::ofstream(prefix + "/vlt.sys.sample") << "edited\n";

  std::string output;
  ASSERT_EQ(installBuild(prefix, &output), 0) << output;
  EXPECT_EQ(slurp(prefix + "/vlt.sys"), sys);
  EXPECT_EQ(slurp(prefix + "/vlt.opt"), opt);
  EXPECT_EQ(slurp(prefix + "/vlt.sys.sample"), sample);
  EXPECT_EQ(output.find("/vlt.sys\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("/vlt.opt\n"), std::string::npos) << output;
}

TEST_F(InstallLayout, VltcFromTheInstallationSignsOnWithTheSamplesAndVltDir) {
  startServer();
  writeOptionFilesFromTheSamples();
  const std::string crypto = "LD_LIBRARY_PATH=" + prefix + "/zcx32";
  const bool fixedCryptoPresent = access(kFixedCryptoLibrary, F_OK) == 0;

  // Without VLT_DIR vltc looks for its files in the fixed installation
  // directory; without LD_LIBRARY_PATH the loader looks for the crypto
  // library at its fixed place only. Neither asks for the password.
  const struct {
    const char* what;
    std::vector<std::string> variables;
    std::string shown;
    bool crypto;  // the case needs the fixed place to be empty
  } without[] = {
      {"no VLT_DIR", {crypto}, kFixedCatalogue, false},
      {"no crypto library directory", {"VLT_DIR=" + prefix},
       std::string("VLM1467E The crypto library reported a failure: ZCX_Init returned major code 4, "
                   "minor code 2: ") + kFixedCryptoLibrary, true},
  };
  for (const auto& c : without) {
    if (c.crypto && fixedCryptoPresent) continue;  // this machine has one there
    TerminalRun run = querySession(c.variables);
    // The console, or the error log that vlt.sys names.
    std::string shown = run.transcript + slurp(prefix + "/vlterror.log");
    EXPECT_NE(run.exitCode, 0) << c.what << "\n" << shown;
    EXPECT_NE(shown.find(c.shown), std::string::npos) << c.what << "\n" << shown;
    EXPECT_EQ(run.prompts, 0) << c.what << "\n" << shown;
  }

  // With them: the first sign-on asks once and keeps the password below
  // PASSWORDDIR, the next one signs on with it. No line of the samples is
  // refused or set aside as misplaced.
  for (int prompts : {1, 0}) {
    TerminalRun run = querySession({"VLT_DIR=" + prefix, crypto});
    EXPECT_EQ(run.exitCode, 0) << run.transcript;
    EXPECT_NE(run.transcript.find(kSignedOn), std::string::npos) << run.transcript;
    EXPECT_EQ(run.prompts, prompts) << run.transcript;
    EXPECT_EQ(run.transcript.find("VLM1691"), std::string::npos) << run.transcript;
    EXPECT_EQ(run.transcript.find("VLM0102W"), std::string::npos) << run.transcript;
  }
  struct stat store {};
  ASSERT_EQ(stat((prefix + "/passwords/KVD.PWD").c_str(), &store), 0);
  EXPECT_EQ(store.st_mode & 07777, 0600u);
  EXPECT_EQ(slurp(prefix + "/vlterror.log").find("VLM1691"), std::string::npos);
}

}  // namespace
}  // namespace install_test
