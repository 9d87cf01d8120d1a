// vltserver's session slots and its cuts, against a vltserver child and vltc:
// connections that never sign on, the session limit, the sign-on limit and
// the idle limit of a signed-on session; the lock of its data directory.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/vltc_spine_test_support.h"

namespace vltc_test {
namespace {

constexpr char kSignedOn[] = "Session established with the server.";

int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True once the server closed the connection (end of file or a reset)
// within the seconds given.
bool closedByPeer(int fd, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 200) == 1) {
      char byte;
      ssize_t n = read(fd, &byte, 1);
      if (n <= 0) return true;
    }
  }
  return false;
}

// Regular files under dir and its subdirectories.
int filesUnder(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  int n = 0;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    std::string path = dir + "/" + name;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) n += filesUnder(path);
    else if (S_ISREG(st.st_mode)) ++n;
  }
  closedir(d);
  return n;
}

// The files that hold stored data: the volume files and the data files of
// single objects.
int storedFiles(const std::string& dataDir) {
  return filesUnder(dataDir + "/objects") + filesUnder(dataDir + "/volumes");
}

class VltserverSessions : public SpineCase {
 protected:
  void TearDown() override {
    for (int fd : idle) close(fd);
  }
  std::string serverLog() { return serve_test::readFile(dataDir + "/vltserver.log"); }
  // Waits (bounded) for the server's log to hold text.
  bool logShows(const std::string& text, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (serverLog().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
  }
  std::vector<int> idle;
};

TEST_F(VltserverSessions, IdleConnectionsDoNotTakeTheSlotsOfASignOn) {
  startServer();
  for (int i = 0; i < 40; ++i) {
    int fd = connectTo(port);
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  VltcChild child;
  ASSERT_TRUE(child.start(installDir, {"query", "session", "-password=secret1"}, environment()));
  int code = child.finish(30);
  EXPECT_EQ(code, 0) << child.out << child.err;
  EXPECT_NE(child.out.find("VLTSERVER"), std::string::npos) << child.out;
  EXPECT_EQ(child.out.find("VLM1017E"), std::string::npos) << child.out;
}

TEST_F(VltserverSessions, ASignOnPastTheSessionLimitIsToldWhy) {
  startServer({"--max-sessions", "1"});
  VltcChild holder;
  ASSERT_TRUE(holder.start(installDir, {"loop", "-password=secret1"}, environment()));
  ASSERT_TRUE(holder.waitFor(kSignedOn, 30)) << holder.out << holder.err;
  std::string out, err;
  int code = run({"query", "session", "-password=secret1"}, "", &out, &err);
  EXPECT_NE(code, 0) << out << err;
  EXPECT_NE((out + err).find("VLM1351E"), std::string::npos) << out << err;
  EXPECT_EQ((out + err).find("condition"), std::string::npos) << out << err;
  EXPECT_NE(serverLog().find("all 1 sessions are in use"), std::string::npos) << serverLog();
  holder.write("quit\n");
  EXPECT_EQ(holder.finish(30), 0) << holder.out << holder.err;
}

TEST_F(VltserverSessions, AConnectionThatNeverSignsOnIsCutAtTheSignOnLimit) {
  startServer({"--signon-limit", "2"});
  int fd = connectTo(port);
  ASSERT_GE(fd, 0);
  idle.push_back(fd);
  EXPECT_TRUE(closedByPeer(fd, 20));
  EXPECT_TRUE(logShows("cutting a connection not signed on", 10)) << serverLog();
  // A client that signs on at once is not cut by the same limit.
  VltcChild child;
  ASSERT_TRUE(child.start(installDir, {"loop", "-password=secret1"}, environment()));
  ASSERT_TRUE(child.waitFor(kSignedOn, 30)) << child.out << child.err;
  std::this_thread::sleep_for(std::chrono::seconds(4));
  child.write("q se\nquit\n");
  EXPECT_EQ(child.finish(30), 0) << child.out << child.err;
  EXPECT_EQ(countOf(serverLog(), "cutting a connection not signed on"), 1) << serverLog();
}

TEST_F(VltserverSessions, ASignedOnSessionIdlePastTheIdleLimitIsCut) {
  startServer({"--idle-limit", "2"});
  VltcChild child;
  ASSERT_TRUE(child.start(installDir, {"loop", "-password=secret1"}, environment()));
  ASSERT_TRUE(child.waitFor(kSignedOn, 30)) << child.out << child.err;
  EXPECT_TRUE(logShows("cutting a session idle for", 20)) << serverLog();
  // The next command finds the session gone: it signs on again or reports
  // the loss, and the loop ends; nothing hangs.
  child.write("q se\nquit\n");
  int code = child.finish(30);
  EXPECT_NE(code, -1) << child.out << child.err;
  EXPECT_EQ(child.err.find("Sanitizer"), std::string::npos) << child.err;
}

using VltserverDataDir = VltserverSessions;

TEST_F(VltserverDataDir, ASecondServerOnTheDirectoryInUseIsRefused) {
  startServer();
  struct stat st;
  ASSERT_EQ(stat((dataDir + "/vltserver.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string output;
  int code = serve_test::runVltserver({"serve", "--data-dir", dataDir, "--listen", "127.0.0.1:0"},
                                      "", &output);
  EXPECT_GT(code, 0) << output;
  EXPECT_NE(output.find("VLS0018E"), std::string::npos) << output;
  EXPECT_NE(output.find(dataDir), std::string::npos) << output;
  // The first one still serves.
  std::string out;
  EXPECT_EQ(run({"query", "session", "-password=secret1"}, "", &out), 0) << out;
}

// A one-shot command that changes the catalogue is refused while a server
// serves the directory, and changes nothing; the lists still run. Once the
// server has stopped the same commands run, remove-node removing the node's
// object files at once.
TEST_F(VltserverDataDir, ACommandThatChangesTheCatalogueIsRefusedWhileAServerServes) {
  startServer();
  std::string tree = root.path() + "/tree";
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  std::ofstream(tree + "/a.txt") << std::string(5000, 'a');
  std::string out, err;
  ASSERT_EQ(run({"selective", tree + "/*", "-password=secret1"}, "", &out, &err), 0) << out << err;
  const int files = storedFiles(dataDir);
  ASSERT_GT(files, 0);
  const struct {
    std::vector<std::string> args;
    const char* input;
  } commands[] = {
      {{"register-node", "--data-dir", dataDir, "BETA"}, "Secret2\n"},
      {{"expire", "--data-dir", dataDir, "--now", "4000000000"}, ""},
      {{"remove-node", "--data-dir", dataDir, "ALPHA"}, ""},
  };
  std::string output;
  for (const auto& c : commands) {
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(serve_test::runVltserver(c.args, c.input, &output), 1) << output;
    EXPECT_NE(output.find("VLS0018E"), std::string::npos) << output;
    EXPECT_NE(output.find(dataDir), std::string::npos) << output;
  }
  EXPECT_EQ(serve_test::runVltserver({"list-objects", "--data-dir", dataDir}, "", &output), 0)
      << output;
  // Nothing changed: ALPHA still signs on and its files stay.
  EXPECT_EQ(storedFiles(dataDir), files);
  EXPECT_EQ(run({"query", "session", "-password=secret1"}, "", &out), 0) << out;

  ASSERT_EQ(server->stop(), 0);
  for (const auto& c : commands) {
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(serve_test::runVltserver(c.args, c.input, &output), 0) << output;
  }
  EXPECT_EQ(storedFiles(dataDir), 0);
}

TEST_F(VltserverDataDir, RemoveNodeRemovesTheObjectFilesOfTheNodeAtOnce) {
  startServer();
  std::string tree = root.path() + "/tree";
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  std::ofstream(tree + "/a.txt") << std::string(5000, 'a');
  std::ofstream(tree + "/b.txt") << std::string(7000, 'b');
  std::string out, err;
  ASSERT_EQ(run({"selective", tree + "/*", "-password=secret1"}, "", &out, &err), 0) << out << err;
  ASSERT_EQ(server->stop(), 0);
  ASSERT_GT(storedFiles(dataDir), 0);
  std::string output;
  ASSERT_EQ(serve_test::runVltserver({"remove-node", "--data-dir", dataDir, "ALPHA"}, "", &output), 0)
      << output;
  EXPECT_EQ(storedFiles(dataDir), 0);
}

TEST_F(VltserverDataDir, ADamagedCatalogueIsNotServed) {
  // Rows on several pages, then a clean stop: everything is in catalogue.db.
  startServer();
  std::string out;
  ASSERT_EQ(run({"query", "session", "-password=secret1"}, "", &out), 0) << out;
  ASSERT_EQ(server->stop(), 0);
  std::string path = dataDir + "/catalogue.db";
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  const off_t page = 4096;
  off_t pages = st.st_size / page;
  ASSERT_GE(pages, 3) << st.st_size;
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::string junk(200, '\xA5');
  ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), (pages / 2) * page), static_cast<ssize_t>(junk.size()));
  close(fd);
  std::string output;
  int code = serve_test::runVltserver({"serve", "--data-dir", dataDir, "--listen", "127.0.0.1:0"},
                                      "", &output);
  EXPECT_GT(code, 0) << output;
  EXPECT_NE(output.find("integrity check"), std::string::npos) << output;
  EXPECT_EQ(output.find("listening"), std::string::npos) << output;
}

}  // namespace
}  // namespace vltc_test
