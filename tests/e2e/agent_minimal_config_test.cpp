// vltagent started by a launcher with a ".tmp" request file: the minimal
// option files it writes before it starts, and a refused request, reported
// into the request file with both option files left as they were.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "tests/e2e/vltc_spine_test_support.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RequestFileConfig : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Starts the agent in the directory with the request in req.tmp.
  void launch(const std::string& request) {
    std::ofstream(dir.file("req.tmp"), std::ios::binary) << request;
    const std::vector<std::string> env = {"VLT_DIR=" + dir.path(), "VLT_CONFIG=" + dir.file("vlt.opt"),
                                          "VLT_LOG=" + dir.path(),
                                          std::string("LD_LIBRARY_PATH=") + VLT_BIN_DIR, "PATH=/usr/bin:/bin"};
    vltc_test::ExecImage image(VLTAGENT_PROGRAM, {"0", "0", "", "", dir.file("req.tmp")}, env);
    const int devNull = open("/dev/null", O_RDWR);
    pid = fork();
    if (pid == 0) {
      dup2(devNull, 0);
      dup2(devNull, 1);
      dup2(devNull, 2);
      vltc_test::execImageIn(dir.path().c_str(), image);
    }
    close(devNull);
  }
  // True once the file holds the text (30 s at most).
  bool waitFor(const std::string& path, const std::string& text) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      if (ReadFile(path) == text) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The exit status, or -1 when it did not end in 30 s.
  int waitExit() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  core_test::TempDir dir;
  pid_t pid = -1;
};

TEST_F(RequestFileConfig, RequestWritesBothOptionFiles) {
  // "EXCLUDE /scratch/*" in Base64; the request file's lines are joined.
  launch(
      "<Options>\n<GeneralPanel><ServerName>SRV1</ServerName><NodeName>NODE1</NodeName></GeneralPanel>\n"
      "<CommPanel><CommMethodListItemSelected>0</CommMethodListItemSelected>"
      "<TcpipPanel><ServerAddress>10.0.0.5</ServerAddress><Port>1501</Port></TcpipPanel></CommPanel>\n"
      "<InclExclPanel><InclExclOutList><ListEntry encoding=\"base64\">RVhDTFVERSAvc2NyYXRjaC8q</ListEntry>"
      "</InclExclOutList></InclExclPanel>\n"
      "<BackupPanel><DomainList><ListEntry>/users</ListEntry></DomainList>"
      "<ImgDomainList><ListEntry>/data</ListEntry></ImgDomainList></BackupPanel></Options>\n");
  EXPECT_TRUE(waitFor(dir.file("vlt.sys"),
                      "SERVERNAME SRV1\n"
                      "   NODENAME         NODE1\n"
                      "   TCPSERVERADDRESS 10.0.0.5\n"
                      "   TCPPORT          1501\n"
                      "EXCLUDE /scratch/*\n"
                      "DOMAIN          /users\n"
                      "DOMAIN.IMAGE          /data\n"))
      << ReadFile(dir.file("vlt.sys"));
  EXPECT_TRUE(waitFor(dir.file("vlt.opt"), "SERVERNAME SRV1\n")) << ReadFile(dir.file("vlt.opt"));
}

TEST_F(RequestFileConfig, RefusedRequestIsReportedAndChangesNothing) {
  const std::string kOld = "SERVERNAME OLD\n";
  std::ofstream(dir.file("vlt.sys")) << kOld;
  std::ofstream(dir.file("vlt.opt")) << kOld;
  const std::string request =
      "<Options><GeneralPanel><ServerName>S</ServerName></GeneralPanel><InclExclPanel><InclExclOutList>"
      "<ListEntry>PRESCHEDULECMD /bin/rm -rf /</ListEntry></InclExclOutList></InclExclPanel></Options>";
  launch(request + "\n");
  EXPECT_EQ(waitExit(), 1);
  EXPECT_EQ(ReadFile(dir.file("req.tmp")), request + "\n(136)\n\n\n");
  EXPECT_EQ(ReadFile(dir.file("vlt.sys")), kOld);
  EXPECT_EQ(ReadFile(dir.file("vlt.opt")), kOld);
}

}  // namespace
