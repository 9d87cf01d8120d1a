// vltserver's one-shot commands, run as a child process on a temporary data
// directory.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "standins/server/catalogue.h"
#include "standins/server/server_constants.h"

namespace server {
namespace {

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs vltserver with the arguments and the text on its standard input;
// kills it when it has not finished within 60 seconds.
Outcome runVltserver(const std::vector<std::string>& args, const std::string& input = "") {
  Outcome run;
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(VLTSERVER_PROGRAM));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VLTSERVER_PROGRAM, argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool outOpen = true, errOpen = true;
  while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    if (poll(fds, 2, 1000) <= 0) continue;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? run.out : run.err).append(buffer, n);
      } else {
        (i == 0 ? outOpen : errOpen) = false;
        fds[i].fd = -1;
      }
    }
  }
  if (outOpen || errOpen) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  close(err[0]);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  return names;
}

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vltserver_commands_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    dir = root + "/data";
  }
  void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }

  Outcome cmd(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin() + 1, {"--data-dir", dir});
    return runVltserver(args, input);
  }
  std::unique_ptr<Catalogue> open() {
    std::string error;
    auto c = Catalogue::open(dir, &error);
    EXPECT_NE(c, nullptr) << error;
    return c;
  }
  std::string writeFile(const std::string& name, const std::string& text) {
    std::string path = root + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::string root, dir;
};

TEST_F(CommandTest, RegisterNodeKeepsOnlyTheKeyOfThePasswordFromStandardInput) {
  Outcome r = cmd({"register-node", "alpha"}, "Tr1cky-Secret\nignored second line\n");
  ASSERT_EQ(r.exitCode, kExitOk) << r.err;
  EXPECT_NE(r.out.find("VLS0020I"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ALPHA"), std::string::npos) << r.out;

  auto catalogue = open();
  NodeRecord node;
  ASSERT_EQ(catalogue->findNode("ALPHA", &node), kCatOk);
  EXPECT_FALSE(node.passwordExpired);
  EXPECT_EQ(catalogue->checkPassword(node.nodeId, "TR1CKY-SECRET", 13), kCatOk);
  EXPECT_EQ(catalogue->checkPassword(node.nodeId, "ignored second line", 19), kCatNotFound);

  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  bool sawLog = false;
  for (const std::string& name : filesIn(dir)) {
    ASSERT_EQ(lstat((dir + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    std::string bytes = readAll(dir + "/" + name);
    EXPECT_EQ(bytes.find("Tr1cky"), std::string::npos) << name;
    EXPECT_EQ(bytes.find("TR1CKY"), std::string::npos) << name;
    if (name == kLogFileName) {
      sawLog = true;
      EXPECT_NE(bytes.find("register-node ALPHA: done"), std::string::npos) << bytes;
    }
  }
  EXPECT_TRUE(sawLog);
  EXPECT_EQ(r.out.find("Tr1cky"), std::string::npos);
  EXPECT_EQ(r.err.find("Tr1cky"), std::string::npos);

  Outcome again = cmd({"register-node", "ALPHA"}, "other\n");
  EXPECT_EQ(again.exitCode, kExitFailed);
  EXPECT_NE(again.err.find("VLS0011E"), std::string::npos) << again.err;
}

TEST_F(CommandTest, PasswordsComeFromAFileOrStandardInputAndNeverTheCommandLine) {
  std::string file = writeFile("pw", "FromFile\r\n");
  Outcome r = cmd({"register-node", "A", "--password-file", file, "--expired"});
  ASSERT_EQ(r.exitCode, kExitOk) << r.err;
  Outcome dash = cmd({"register-node", "B", "--password-file", "-"}, "dash");
  ASSERT_EQ(dash.exitCode, kExitOk) << dash.err;
  auto catalogue = open();
  NodeRecord a, b;
  ASSERT_EQ(catalogue->findNode("A", &a), kCatOk);
  EXPECT_TRUE(a.passwordExpired);
  EXPECT_EQ(catalogue->checkPassword(a.nodeId, "FROMFILE", 8), kCatOk);
  ASSERT_EQ(catalogue->findNode("B", &b), kCatOk);
  EXPECT_EQ(catalogue->checkPassword(b.nodeId, "DASH", 4), kCatOk);

  struct Case {
    std::vector<std::string> args;
    std::string input;
    int exitCode;
    const char* message;
  };
  const Case cases[] = {
      {{"register-node", "C", "--password", "inline"}, "", kExitUsage, "VLS0004E"},
      {{"register-node", "C", "--password=inline"}, "", kExitUsage, "VLS0004E"},
      {{"set-password", "A", "--password", "inline"}, "", kExitUsage, "VLS0004E"},
      {{"register-node", "C"}, "\n", kExitFailed, "VLS0006E"},
      {{"register-node", "C"}, "", kExitFailed, "VLS0006E"},
      {{"register-node", "C"},
       std::string(kMaxPasswordLength + 1, 'p') + "\n",
       kExitFailed,
       "VLS0006E"},
      {{"register-node", "C"}, std::string(5000, 'p'), kExitFailed, "VLS0005E"},
      {{"register-node", "C", "--password-file", "/nonexistent/pw"}, "", kExitFailed, "VLS0005E"},
      {{"register-node", "C", "--password-file", "/tmp"}, "", kExitFailed, "VLS0005E"},
  };
  for (const Case& c : cases) {
    Outcome bad = cmd(c.args, c.input);
    EXPECT_EQ(bad.exitCode, c.exitCode) << c.args[2] << bad.err;
    EXPECT_NE(bad.err.find(c.message), std::string::npos) << c.args[2] << ": " << bad.err;
    EXPECT_EQ(bad.err.find("inline"), std::string::npos) << bad.err;
  }
  NodeRecord none;
  EXPECT_EQ(catalogue->findNode("C", &none), kCatNotFound);
  EXPECT_EQ(catalogue->checkPassword(a.nodeId, "FROMFILE", 8), kCatOk);
}

TEST_F(CommandTest, SetPasswordIsSeenByAServerThatHasTheCatalogueOpen) {
  ASSERT_EQ(cmd({"register-node", "ALPHA"}, "first\n").exitCode, kExitOk);
  // A serving vltserver holds the catalogue open all along.
  auto serving = open();
  NodeRecord node;
  ASSERT_EQ(serving->findNode("ALPHA", &node), kCatOk);

  Outcome expire = cmd({"set-password", "alpha", "--expired"}, "second\n");
  ASSERT_EQ(expire.exitCode, kExitOk) << expire.err;
  EXPECT_NE(expire.out.find("VLS0021I"), std::string::npos);
  ASSERT_EQ(serving->findNode("ALPHA", &node), kCatOk);
  EXPECT_TRUE(node.passwordExpired);
  EXPECT_EQ(serving->checkPassword(node.nodeId, "second", 6), kCatOk);
  EXPECT_EQ(serving->checkPassword(node.nodeId, "first", 5), kCatNotFound);

  ASSERT_EQ(cmd({"set-password", "ALPHA"}, "third\n").exitCode, kExitOk);
  ASSERT_EQ(serving->findNode("ALPHA", &node), kCatOk);
  EXPECT_FALSE(node.passwordExpired);

  // An unknown node is reported before any password is read.
  Outcome unknown = cmd({"set-password", "NOBODY"});
  EXPECT_EQ(unknown.exitCode, kExitFailed);
  EXPECT_NE(unknown.err.find("VLS0010E"), std::string::npos) << unknown.err;
}

TEST_F(CommandTest, RemoveNodeAndProxyGrants) {
  ASSERT_EQ(cmd({"register-node", "TARGET"}, "pw\n").exitCode, kExitOk);
  ASSERT_EQ(cmd({"register-node", "AGENT"}, "pw\n").exitCode, kExitOk);
  Outcome grant = cmd({"grant-proxy", "target", "agent"});
  ASSERT_EQ(grant.exitCode, kExitOk) << grant.err;
  EXPECT_NE(grant.out.find("VLS0023I"), std::string::npos) << grant.out;
  auto catalogue = open();
  NodeRecord target, agent;
  ASSERT_EQ(catalogue->findNode("TARGET", &target), kCatOk);
  ASSERT_EQ(catalogue->findNode("AGENT", &agent), kCatOk);
  EXPECT_EQ(catalogue->checkProxy(agent.nodeId, target.nodeId), kCatOk);
  EXPECT_EQ(catalogue->checkProxy(target.nodeId, agent.nodeId), kCatNotFound);

  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  };
  const Case cases[] = {
      {{"grant-proxy", "TARGET", "AGENT"}, kExitFailed, "VLS0015E"},
      {{"grant-proxy", "TARGET", "NOBODY"}, kExitFailed, "VLS0010E"},
      {{"grant-proxy", "AGENT", "AGENT"}, kExitFailed, "VLS0017E"},
      {{"grant-proxy", "TARGET"}, kExitUsage, "VLS0003E"},
      {{"grant-proxy", "TARGET", "AGENT", "MORE"}, kExitUsage, "VLS0003E"},
      {{"grant-proxy", "TARGET", std::string(kMaxNodeNameLength + 1, 'N')},
       kExitFailed,
       "VLS0009E"},
      {{"remove-node", "NOBODY"}, kExitFailed, "VLS0010E"},
      {{"remove-node"}, kExitUsage, "VLS0003E"},
  };
  for (const Case& c : cases) {
    Outcome r = cmd(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[0] << ": " << r.err;
  }

  Outcome revoke = cmd({"grant-proxy", "TARGET", "AGENT", "--revoke"});
  ASSERT_EQ(revoke.exitCode, kExitOk) << revoke.err;
  EXPECT_EQ(catalogue->checkProxy(agent.nodeId, target.nodeId), kCatNotFound);
  Outcome revokeAgain = cmd({"grant-proxy", "TARGET", "AGENT", "--revoke"});
  EXPECT_EQ(revokeAgain.exitCode, kExitFailed);
  EXPECT_NE(revokeAgain.err.find("VLS0016E"), std::string::npos) << revokeAgain.err;

  ASSERT_EQ(cmd({"grant-proxy", "TARGET", "AGENT"}).exitCode, kExitOk);
  Outcome remove = cmd({"remove-node", "agent"});
  ASSERT_EQ(remove.exitCode, kExitOk) << remove.err;
  EXPECT_NE(remove.out.find("VLS0022I"), std::string::npos);
  EXPECT_EQ(catalogue->findNode("AGENT", &agent), kCatNotFound);
  EXPECT_EQ(catalogue->checkProxy(agent.nodeId, target.nodeId), kCatNotFound);
}

TEST_F(CommandTest, OptionSetAddsKeywordIdsInOrderAndClears) {
  ASSERT_EQ(cmd({"register-node", "ALPHA"}, "pw\n").exitCode, kExitOk);
  Outcome first = cmd({"option-set", "ALPHA", "inclexcl", "EXCLUDE /tmp/*", "--force"});
  ASSERT_EQ(first.exitCode, kExitOk) << first.err;
  EXPECT_NE(first.out.find("INCLEXCL (option 222), forced"), std::string::npos) << first.out;
  ASSERT_EQ(cmd({"option-set", "ALPHA", "COMPRESSION", "yes"}).exitCode, kExitOk);
  // A value that starts like a switch goes after "--".
  ASSERT_EQ(cmd({"option-set", "ALPHA", "--", "DOMAIN", "--all-local"}).exitCode, kExitOk);

  auto catalogue = open();
  NodeRecord node;
  ASSERT_EQ(catalogue->findNode("ALPHA", &node), kCatOk);
  std::vector<OptionItem> items;
  ASSERT_EQ(catalogue->optionSet(node.nodeId, &items), kCatOk);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].optionId, 222);
  EXPECT_TRUE(items[0].forced);
  EXPECT_EQ(items[0].value, "EXCLUDE /tmp/*");
  EXPECT_EQ(items[1].optionId, 149);
  EXPECT_FALSE(items[1].forced);
  EXPECT_EQ(items[1].value, "yes");
  EXPECT_EQ(items[2].optionId, 167);
  EXPECT_EQ(items[2].value, "--all-local");

  // The value is the administrator's and never reaches the log.
  EXPECT_EQ(readAll(dir + "/" + kLogFileName).find("EXCLUDE /tmp"), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  };
  const Case cases[] = {
      {{"option-set", "ALPHA", "NOSUCHOPTION", "x"}, kExitFailed, "VLS0013E"},
      {{"option-set", "ALPHA", "FILESONLY", "x"}, kExitFailed, "VLS0013E"},  // a command parameter
      {{"option-set", "ALPHA", "COMPRESSION", std::string(kMaxOptionValueLength + 1, 'v')},
       kExitFailed,
       "VLS0014E"},
      {{"option-set", "NOBODY", "COMPRESSION", "yes"}, kExitFailed, "VLS0010E"},
      {{"option-set", "ALPHA", "COMPRESSION"}, kExitUsage, "VLS0003E"},
      {{"option-set", "ALPHA", "--clear", "--force"}, kExitUsage, "VLS0003E"},
  };
  for (const Case& c : cases) {
    Outcome r = cmd(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[2] << " " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[2] << ": " << r.err;
  }
  ASSERT_EQ(catalogue->optionSet(node.nodeId, &items), kCatOk);
  EXPECT_EQ(items.size(), 3u);

  Outcome clear = cmd({"option-set", "ALPHA", "--clear"});
  ASSERT_EQ(clear.exitCode, kExitOk) << clear.err;
  ASSERT_EQ(catalogue->optionSet(node.nodeId, &items), kCatOk);
  EXPECT_TRUE(items.empty());
}

TEST_F(CommandTest, HostileNodeNamesStayInTheCatalogue) {
  const std::vector<std::string> names = {"'; DROP TABLE nodes; --", "../../escape", "/etc/passwd",
                                          "A\"B'C"};
  for (const std::string& name : names) {
    Outcome r = cmd({"register-node", name}, "pw\n");
    ASSERT_EQ(r.exitCode, kExitOk) << name << ": " << r.err;
  }
  auto catalogue = open();
  for (const std::string& name : names) {
    NodeRecord node;
    EXPECT_EQ(catalogue->findNode(name, &node), kCatOk) << name;
  }
  std::vector<std::string> top = filesIn(root);
  EXPECT_EQ(top, std::vector<std::string>{"data"});
  for (const std::string& name : filesIn(dir))
    EXPECT_EQ(name.compare(0, strlen(kCatalogueFileName), kCatalogueFileName) == 0 ||
                  name == kLogFileName || name == kLockFileName,
              true)
        << name;
  Outcome bad = cmd({"register-node", "TAB\tNAME"}, "pw\n");
  EXPECT_EQ(bad.exitCode, kExitFailed);
  EXPECT_NE(bad.err.find("VLS0009E"), std::string::npos) << bad.err;
}

TEST_F(CommandTest, CommandLineAndDataDirectoryErrorsAreNumberedAndRefused) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  };
  const Case usage[] = {
      {{}, kExitUsage, "VLS0001E"},
      {{"frobnicate"}, kExitUsage, "VLS0002E"},
      {{"register-node", "A", "--bogus"}, kExitUsage, "VLS0003E"},
      {{"register-node", "A", "B"}, kExitUsage, "VLS0003E"},
      {{"register-node", "A", "--data-dir"}, kExitUsage, "VLS0003E"},
      {{"remove-node", "A"}, kExitUsage, "VLS0003E"},  // no --data-dir
      {{"serve"}, kExitUsage, "VLS0003E"},
      {{"serve", "--data-dir", "/nonexistent", "--listen", "nohost"}, kExitUsage, "VLS0003E"},
      {{"serve", "--data-dir", "/nonexistent", "--crc-mode", "7"}, kExitUsage, "VLS0003E"},
  };
  for (const Case& c : usage) {
    Outcome r = runVltserver(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << (c.args.empty() ? "" : c.args[0]) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(filesIn(root).size(), 0u);

  // A data directory that others may enter is refused, by serve as well.
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"register-node", "A"},
        std::vector<std::string>{"serve", "--listen", "127.0.0.1:0"}}) {
    Outcome r = cmd(args, "pw\n");
    EXPECT_EQ(r.exitCode, kExitFailed) << args[0] << r.err;
    EXPECT_NE(r.err.find("VLS0007E"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(filesIn(dir).empty());
  ASSERT_EQ(rmdir(dir.c_str()), 0);

  // A missing one is made, private.
  ASSERT_EQ(cmd({"register-node", "A"}, "pw\n").exitCode, kExitOk);
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(CommandTest, ADamagedCatalogueOrALinkedLogIsRefusedAndLeftAsItIs) {
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string garbage(8192, 'x');
  {
    std::ofstream out(dir + "/" + kCatalogueFileName, std::ios::binary);
    out << garbage;
  }
  chmod((dir + "/" + kCatalogueFileName).c_str(), 0600);
  Outcome r = cmd({"register-node", "A"}, "pw\n");
  EXPECT_EQ(r.exitCode, kExitFailed) << r.err;
  EXPECT_NE(r.err.find("VLS0008E"), std::string::npos) << r.err;
  EXPECT_EQ(readAll(dir + "/" + kCatalogueFileName), garbage);

  // The log is opened before the catalogue: a link there is refused, and the
  // file it points to stays untouched.
  std::string victim = writeFile("victim", "keep");
  std::string fresh = root + "/fresh";
  ASSERT_EQ(mkdir(fresh.c_str(), 0700), 0);
  ASSERT_EQ(symlink(victim.c_str(), (fresh + "/" + kLogFileName).c_str()), 0);
  Outcome linked = runVltserver({"remove-node", "--data-dir", fresh, "A"});
  EXPECT_EQ(linked.exitCode, kExitFailed) << linked.err;
  EXPECT_NE(linked.err.find("VLS0007E"), std::string::npos) << linked.err;
  EXPECT_EQ(readAll(victim), "keep");
}

}  // namespace
}  // namespace server
