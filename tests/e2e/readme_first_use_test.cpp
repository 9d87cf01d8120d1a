// The README's "Back up your own files" section, run line by line as its
// reader runs it: the commands between its markers, taken from README.md
// itself, in one shell on a terminal with a scratch home that holds ~/data,
// the password typed where vltc asks for it. This build stands for
// build/release, and the test's own port and restore directory for the
// README's 1500 and /tmp/back, which other runs may hold.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/install_test_support.h"
#include "tests/e2e/vltc_spine_test_support.h"

namespace install_test {
namespace {

namespace fs = std::filesystem;

constexpr char kBegin[] = "<!-- first use: begin -->";
constexpr char kEnd[] = "<!-- first use: end -->";

// The command lines of the section: its indented code lines, in order.
std::vector<std::string> sectionCommands(const std::string& readme) {
  std::vector<std::string> commands;
  size_t begin = readme.find(kBegin);
  size_t end = readme.find(kEnd);
  if (begin == std::string::npos || end == std::string::npos || end < begin) return commands;
  std::istringstream lines(readme.substr(begin, end - begin));
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("    ", 0) == 0 && line.find_first_not_of(' ') != std::string::npos)
      commands.push_back(line.substr(4));
  return commands;
}

// Replaces every `from` in the line; counts the lines where it was found.
void replaceAll(std::string& line, const std::string& from, const std::string& to, int* found) {
  size_t at = line.find(from);
  if (at == std::string::npos) return;
  ++*found;
  for (; at != std::string::npos; at = line.find(from, at + to.size())) line.replace(at, from.size(), to);
}

// The word after the switch on a command line, with a leading ~ as the home.
std::string wordAfter(const std::string& line, const std::string& option, const std::string& home) {
  size_t at = line.find(option + " ");
  if (at == std::string::npos) return "";
  std::istringstream rest(line.substr(at + option.size()));
  std::string word;
  rest >> word;
  if (word.rfind("~/", 0) == 0) word = home + word.substr(1);
  return word;
}

void writeFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

class ReadmeFirstUse : public vltc_test::SpineCase {};

TEST_F(ReadmeFirstUse, TheBackUpYourOwnFilesSectionRunsAsWritten) {
  ASSERT_EQ(geteuid(), 0u) << "the section keeps a generated password, which vltc does for root only";
  std::vector<std::string> commands = sectionCommands(slurp(VLT_SOURCE_DIR "/README.md"));
  ASSERT_FALSE(commands.empty()) << "README.md has no commands between " << kBegin << " and "
                                 << kEnd;

  // A port that a vltserver could listen on, given back for the README's server.
  startServer();
  ASSERT_NE(port, 0);
  server.reset();
  const std::string listen = "127.0.0.1:" + std::to_string(port);

  const std::string home = root.path() + "/home";
  const std::string back = root.path() + "/back";
  std::mt19937 random(static_cast<unsigned>(getpid()));
  std::string blob(65537, '\0');
  for (char& c : blob) c = static_cast<char>(random());
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"notes.txt", "the first notes\n"},
      {"empty", ""},
      {"projects/blob.bin", blob},
      {"projects/plan/draft with blank.txt", "a draft\n"},
  };
  // What the sample's EXCLUDE statement leaves out of every backup.
  const std::vector<std::string> excluded = {"cache.tmp", "projects/plan/old.tmp"};
  for (const auto& [name, content] : kept) writeFile(home + "/data/" + name, content);
  for (const std::string& name : excluded) writeFile(home + "/data/" + name, "scratch\n");

  std::string script = "set -ev\n";
  std::string prefix, passwordFile;
  int builds = 0, listens = 0, backs = 0;
  for (std::string line : commands) {
    replaceAll(line, "build/release", VLT_BUILD_DIR, &builds);
    replaceAll(line, "127.0.0.1:1500", listen, &listens);
    replaceAll(line, "/tmp/back/", back + "/", &backs);
    script += line + "\n";
    if (line.find("cmake --install ") != std::string::npos) {
      // The installed sample names the README's port: the test's instead.
      prefix = wordAfter(line, "--prefix", home);
      std::string sample = shellQuoted(prefix + "/vlt.sys.sample");
      script += "sed -i 's/^\\( *TCPPORT  *\\)1500$/\\1" + std::to_string(port) + "/' " + sample +
                "\ngrep -q '^ *TCPPORT  *" + std::to_string(port) + "$' " + sample + "\n";
    }
    if (passwordFile.empty()) passwordFile = wordAfter(line, "--password-file", home);
  }
  ASSERT_EQ(builds, 1) << script;
  ASSERT_EQ(listens, 1) << script;
  ASSERT_EQ(backs, 1) << script;
  ASSERT_FALSE(prefix.empty()) << script;
  ASSERT_FALSE(passwordFile.empty()) << script;

  std::string cmake = VLT_CMAKE_COMMAND;
  std::vector<std::string> env = {"HOME=" + home, "TERM=dumb",
                                  "PATH=" + cmake.substr(0, cmake.rfind('/')) + ":/usr/bin:/bin"};
  std::string password;
  TerminalRun run = runOnTerminal(script, root.path(), env, [&] {
    password = slurp(passwordFile);
    while (!password.empty() && password.back() == '\n') password.pop_back();
    return password;
  }, 240);
  ASSERT_EQ(run.exitCode, 0) << run.transcript;
  EXPECT_EQ(run.transcript.find("Sanitizer"), std::string::npos) << run.transcript;
  // The first vltc asks; the later ones sign on with the password it kept.
  EXPECT_EQ(run.prompts, 1) << run.transcript;
  struct stat store {};
  EXPECT_EQ(stat((prefix + "/passwords/KVD.PWD").c_str(), &store), 0) << run.transcript;
  EXPECT_EQ(store.st_mode & 07777, 0600u);

  // The restore brings back the tree below /tmp/back/data, all but the
  // excluded files, byte for byte.
  for (const auto& [name, content] : kept) {
    const std::string restored = back + "/data/" + name;
    EXPECT_TRUE(fs::is_regular_file(restored)) << restored << "\n" << run.transcript;
    EXPECT_TRUE(slurp(restored) == content) << restored;
  }
  for (const std::string& name : excluded)
    EXPECT_FALSE(fs::exists(back + "/data/" + name)) << name << " is excluded by the sample";

  // The error log is where the section shows it; the password shows nowhere.
  ASSERT_TRUE(fs::exists(prefix + "/vlterror.log")) << run.transcript;
  ASSERT_GE(password.size(), 8u);
  EXPECT_EQ(run.transcript.find(password), std::string::npos);
  EXPECT_EQ(slurp(prefix + "/vlterror.log").find(password), std::string::npos);
  for (const auto& entry : fs::recursive_directory_iterator(home + "/vltserver")) {
    if (entry.is_regular_file() && entry.path().string() != passwordFile) {
      EXPECT_EQ(slurp(entry.path()).find(password), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
}  // namespace install_test
