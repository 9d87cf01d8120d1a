// RESTART RESTORE of vltc against a vltserver child that holds one
// restartable restore: a no-query restore of the test's own was cut with
// its stream half read. vltc lists it, refuses numbers outside the list and
// asks again, and a quit leaves it on the server.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>

#include "common/messages/catalog_test_support.h"
#include "tests/e2e/nqr_test_support.h"
#include "tests/e2e/vltc_spine_test_support.h"

namespace {

using nqr_test::Bytes;
using nqr_test::restartOptions;

// The option block a restartable restore keeps for the client: preserve
// path, replace, subdirectories, then the source and the destination
// operands and the subfile path (each with its two-byte length and its NUL)
// around the if-newer byte.
Bytes optionBlock(const std::string& source, const std::string& dest) {
  auto field = [](const std::string& v) {
    Bytes z = v.empty() ? Bytes() : v + Bytes(1, '\0');
    return Bytes{static_cast<char>(z.size() >> 8), static_cast<char>(z.size() & 0xFF)} + z;
  };
  return Bytes("\x00\x04\x01", 3) + field(source) + field(dest) + Bytes("\x00", 1) + field("");
}

class RestoreVltcRestart : public nqr_test::NqrCase {
 protected:
  void SetUp() override {
    NqrCase::SetUp();
    if (HasFatalFailure()) return;
    installDir = root.file("install");
    logDir = root.file("logs");
    ASSERT_EQ(mkdir(installDir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(logDir.c_str(), 0777), 0);
    ASSERT_TRUE(messages_test::copyRealEnglish(installDir));
  }
  // vltc's TCPPORT takes 1 to 32767: the server listens on such a port.
  void serveOnNamedPort() {
    std::mt19937 pick(static_cast<unsigned>(getpid()) ^
                      static_cast<unsigned>(
                          std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 40 && port == 0; ++attempt) {
      int candidate = 20000 + static_cast<int>(pick() % 12000);
      auto s = std::make_unique<serve_test::ServerProcess>(dataDir);
      if (s->start({}, "127.0.0.1:" + std::to_string(candidate))) {
        server = std::move(s);
        port = candidate;
      }
    }
    ASSERT_NE(port, 0) << "no port for vltserver";
    sess = signedOn(*server, "ALPHA", "Secret1");
    ASSERT_NE(sess, nullptr);
    ASSERT_EQ(cuFSAdd(sess.get(), "/data", "EXT4", nullptr, 0, '/', 0, 0, 0), 0);
    fileSpaceAdded = true;
    std::ofstream(installDir + "/vlt.sys")
        << "SERVERNAME local\n  COMMMETHOD TCPIP\n  TCPSERVERADDRESS 127.0.0.1\n  TCPPORT " << port
        << "\n  NODENAME ALPHA\n";
    std::ofstream(installDir + "/vlt.opt") << "SERVERNAME local\n";
  }
  // A no-query restore of the whole file space, read by a child that
  // answers two transactions and is then killed.
  void cutARestore() {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      serve_test::SessionPtr s = reconnect();
      int answered = 0;
      Bytes block = optionBlock("/data/*", dst + "/");
      if (s != nullptr && request(s.get(), kNqrNew, restartOptions(0, 2, 1), block) == 0) {
        for (int verbs = 0; verbs < 10000 && answered < 2; ++verbs) {
          uint8_t* v = nullptr;
          if (s->sessRecvVerb(&v) != 0) break;
          if (verbs::verbType(v) == objectstore_test::kEndTxnCode) {
            cuEndTxnResp(s.get(), 1, 0);
            s->sessFlushVerb();
            ++answered;
          }
        }
      }
      char done = answered == 2 ? 'y' : 'n';
      (void)!write(ready[1], &done, 1);
      for (;;) pause();
    }
    close(ready[1]);
    pollfd p = {ready[0], POLLIN, 0};
    int polled = poll(&p, 1, 30000);
    char done = 0;
    if (polled == 1) (void)!read(ready[0], &done, 1);
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(polled, 1) << "the reading child did not get two transactions";
    ASSERT_EQ(done, 'y');
  }
  int vltc(const std::vector<std::string>& args, const std::string& input) {
    vltc_test::VltcChild child;
    std::vector<std::string> env = {"VLT_DIR=" + installDir, "VLT_LOG=" + logDir,
                                    std::string("LD_LIBRARY_PATH=") + VLT_BIN_DIR,
                                    "PATH=/usr/bin:/bin"};
    EXPECT_TRUE(child.start(installDir, args, env));
    child.write(input);
    int code = child.finish();
    out = child.out;
    err = child.err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    return code;
  }

  std::string installDir, logDir, out, err;
  int port = 0;
};

TEST_F(RestoreVltcRestart, TheListIsShownNumbersOutsideItAskAgainAndQuitLeavesIt) {
  serveOnNamedPort();
  backUp(5);
  cutARestore();
  int code = vltc({"restart", "restore", "-password=Secret1"}, "0\n2\nq\n");
  EXPECT_NE(out.find("Restartable restore 1"), std::string::npos) << out << err;
  EXPECT_EQ(out.find("Restartable restore 2"), std::string::npos) << out;
  EXPECT_NE(out.find("Source:      /data/*"), std::string::npos) << out;
  EXPECT_NE(out.find("Destination: " + dst + "/"), std::string::npos) << out;
  EXPECT_NE(out.find("Owner:       ann"), std::string::npos) << out;
  EXPECT_EQ(vltc_test::countOf(out, "Enter a number from 1 to 1."), 2) << out;
  EXPECT_EQ(vltc_test::countOf(out, "restore to restart (1 to 1)"), 3) << out;
  EXPECT_NE(out.find("VLM1074E"), std::string::npos) << out;
  EXPECT_NE(code, -1) << out << err;
  // Still there for a later restart.
  code = vltc({"restart", "restore", "-password=Secret1"}, "q\n");
  EXPECT_NE(out.find("Restartable restore 1"), std::string::npos) << out << err;
}

}  // namespace
