// vltagent against vltserver, started as the acceptor daemon starts it: the
// pipe's write end as argument 1, then "6150 " and the port read from the
// pipe. The GUI's side is agent_client's, byte for byte from the tables.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/inter_client_verbs.h"
#include "common/core/anchor.h"
#include "common/platform/privilege_test_support.h"
#include "common/platform/process.h"
#include "programs/vltagent/shared/process_control.h"
#include "tests/e2e/agent_auth_support.h"
#include "tests/e2e/agent_client.h"
#include "tests/e2e/vltc_spine_test_support.h"

namespace {

using agent_test::AgentClient;
using agent_test::Bytes;

using agent_test::AgentProcess;

class AgentCase : public vltc_test::SpineCase {
 protected:
  void startAgent(const std::string& input = "") {
    ASSERT_TRUE(agent.start(installDir, environment(), input))
        << "hand-off: '" << agent.handOff() << "'\n" << agent.errors();
  }
  // vltserver without authentication, the agent on a port of its choice.
  void startWithoutAuthentication() {
    startServer({"--auth", "off"});
    sysExtra = "  WEBPORTS 0 0\n";
    pointAt(port);
    startAgent();
  }
  // vltserver refusing every password: the agent's sign-on of its server
  // session at identify fails with 137.
  void startRefusingPasswords() {
    startServer({"--refuse-password"});
    sysExtra = "  WEBPORTS 0 0\n  PASSWORDACCESS PROMPT\n";
    pointAt(port);
    startAgent();
  }
  // Identify: the answer's result code.
  int identify(AgentClient& gui, diIdentifyResp_t* resp) {
    EXPECT_TRUE(gui.send(AgentClient::identify()));
    Bytes answer = gui.receive();
    EXPECT_EQ(AgentClient::typeOf(answer), 0x10500u) << ic_test::hexOf(answer) << agent.errors();
    if (AgentClient::typeOf(answer) != 0x10500u) return -1;
    EXPECT_EQ(iccuUnpackIdentifyResp(reinterpret_cast<const uint8_t*>(answer.data()), resp), 0);
    return resp->resultCode;
  }
  // Sign-on: the answer's result code.
  int signOn(AgentClient& gui, const std::string& id, const Bytes& certificate = "") {
    EXPECT_TRUE(gui.send(AgentClient::signOn(id, certificate)));
    Bytes answer = gui.receive();
    EXPECT_EQ(AgentClient::typeOf(answer), 0x10700u) << ic_test::hexOf(answer) << agent.errors();
    diSignOnResp_t resp = {};
    if (iccuUnpackSignOnResp(reinterpret_cast<const uint8_t*>(answer.data()), &resp) != 0) return -1;
    return resp.resultCode;
  }
  // The ready state answers a ping.
  bool ready(AgentClient& gui) {
    if (!gui.send(AgentClient::ping())) return false;
    return AgentClient::typeOf(gui.receive()) == 0x10A00u;
  }

  AgentProcess agent;
};

TEST_F(AgentCase, WithoutAuthenticationIdentifyAndSignOnReachTheReadyState) {
  startWithoutAuthentication();
  AgentClient gui;
  ASSERT_TRUE(gui.connectTo(agent.port()));
  diIdentifyResp_t resp = {};
  EXPECT_EQ(identify(gui, &resp), 0);
  EXPECT_STRNE(resp.serverName, "");
  EXPECT_STREQ(resp.agentPlatformName, "SUN SOLARIS");
  EXPECT_STREQ(resp.machineName, "ALPHA");
  EXPECT_EQ(resp.agentFuncMap[0] & 0x80, 0x80);
  EXPECT_EQ(resp.authentication, 0u);
  EXPECT_EQ(signOn(gui, ""), 0);
  EXPECT_TRUE(ready(gui)) << agent.errors();
  // Shut down from the ready state: the agent ends with 0.
  ASSERT_TRUE(gui.send(AgentClient::shutdownAgent()));
  EXPECT_EQ(agent.waitExit(), 0) << agent.errors();
}

TEST_F(AgentCase, TwoConnectionsAtOnceAndADisconnect) {
  startWithoutAuthentication();
  AgentClient first, second;
  ASSERT_TRUE(first.connectTo(agent.port()));
  ASSERT_TRUE(second.connectTo(agent.port()));
  diIdentifyResp_t resp = {};
  EXPECT_EQ(identify(first, &resp), 0);
  EXPECT_EQ(identify(second, &resp), 0);
  EXPECT_EQ(signOn(second, ""), 0);
  EXPECT_EQ(signOn(first, ""), 0);
  EXPECT_TRUE(ready(first));
  EXPECT_TRUE(ready(second));
  ASSERT_TRUE(first.send(AgentClient::disconnect()));
  EXPECT_TRUE(first.closedByAgent());
  EXPECT_TRUE(ready(second));
}

TEST_F(AgentCase, UnknownVerbClosesTheConnectionWithNothingSent) {
  startWithoutAuthentication();
  AgentClient gui;
  ASSERT_TRUE(gui.connectTo(agent.port()));
  ASSERT_TRUE(gui.send(AgentClient::signOn("")));  // state 0 knows no sign-on
  EXPECT_TRUE(gui.closedByAgent());
  // The agent goes on serving.
  AgentClient next;
  ASSERT_TRUE(next.connectTo(agent.port()));
  diIdentifyResp_t resp = {};
  EXPECT_EQ(identify(next, &resp), 0);
}

TEST_F(AgentCase, SendOptionWritesTheSettingFileAndTheNextIdentifyReadsIt) {
  startWithoutAuthentication();
  AgentClient gui;
  ASSERT_TRUE(gui.connectTo(agent.port()));
  diIdentifyResp_t resp = {};
  ASSERT_EQ(identify(gui, &resp), 0);
  EXPECT_EQ(resp.cViewUpgradePrompt, 1u);
  ASSERT_EQ(signOn(gui, ""), 0);
  ASSERT_TRUE(gui.send(AgentClient::sendOption(1, "prompt", "true")));
  Bytes answer = gui.receive();
  ASSERT_EQ(answer.size(), 16u) << ic_test::hexOf(answer);
  EXPECT_EQ(AgentClient::typeOf(answer), 0x1D100u);
  EXPECT_EQ(AgentClient::u16At(answer, 14), 0);
  std::ifstream ini(installDir + "/vlt.ini");
  std::stringstream text;
  text << ini.rdbuf();
  EXPECT_NE(text.str().find(".supressPrompt=1"), std::string::npos) << text.str();
  AgentClient next;
  ASSERT_TRUE(next.connectTo(agent.port()));
  ASSERT_EQ(identify(next, &resp), 0);
  EXPECT_EQ(resp.cViewUpgradePrompt, 0u);
}

TEST_F(AgentCase, RefusedPasswordEndsTheConversationAfterIdentify) {
  startRefusingPasswords();
  AgentClient gui;
  ASSERT_TRUE(gui.connectTo(agent.port()));
  diIdentifyResp_t resp = {};
  EXPECT_EQ(identify(gui, &resp), 3028);
  EXPECT_TRUE(gui.closedByAgent());
}

TEST_F(AgentCase, StandAloneIsIgnoredOutsideRequestFileMode) {
  startRefusingPasswords();
  AgentClient gui;
  ASSERT_TRUE(gui.connectTo(agent.port()));
  // A peer asking for stand-alone mode still has the server sign it on.
  ASSERT_TRUE(gui.send(AgentClient::identify("", 1)));
  Bytes answer = gui.receive();
  diIdentifyResp_t resp = {};
  ASSERT_EQ(iccuUnpackIdentifyResp(reinterpret_cast<const uint8_t*>(answer.data()), &resp), 0);
  EXPECT_EQ(resp.resultCode, 3028);
  EXPECT_TRUE(gui.closedByAgent());
}

TEST_F(AgentCase, OnePortOverIpv6AndIpv4) {
  startServer({"--auth", "off"});
  sysExtra = "  WEBPORTS 0 0\n";
  pointAt(port);
  // The agent's own method; its session with the server keeps TCP/IP.
  std::ofstream(installDir + "/vlt.opt") << "SERVERNAME local\n";
  std::ofstream(installDir + "/vlt.sys")
      << "SERVERNAME local\n  COMMMETHOD V6TCPIP\n  TCPSERVERADDRESS 127.0.0.1\n  TCPPORT "
      << port << "\n  NODENAME ALPHA\n  WEBPORTS 0 0\n";
  startAgent();
  for (const char* address : {"::1", "127.0.0.1"}) {
    AgentClient gui;
    ASSERT_TRUE(gui.connectTo(agent.port(), address)) << address;
    diIdentifyResp_t resp = {};
    EXPECT_EQ(identify(gui, &resp), 0) << address;
  }
}

TEST_F(AgentCase, TestSwitchNamesThePort) {
  startServer({"--auth", "off"});
  int wanted = port + 1;
  sysExtra = "  WEBPORTS 0 0\n";
  pointAt(port);
  std::ofstream(installDir + "/vlt.opt")
      << "SERVERNAME local\nTESTFLAGS DIAGENTTCPPORT:" << wanted << "\n";
  startAgent();
  EXPECT_EQ(agent.port(), wanted);
}

// Request-file mode: a launcher starts the agent with a ".tmp" request file;
// the agent prints its token first and writes its port into the file.
class RequestFileCase : public AgentCase {
 protected:
  void startLauncher(const std::string& request) {
    requestFile = installDir + "/req.tmp";
    std::ofstream(requestFile) << request;
    int outFds[2];
    ASSERT_EQ(pipe(outFds), 0);
    errPath = installDir + "/agent.stderr";
    vltc_test::ExecImage image(VLTAGENT_PROGRAM, {"0", "0", "", "", requestFile}, environment());
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid = fork();
    if (pid == 0) {
      close(outFds[0]);
      dup2(outFds[1], 1);
      dup2(errFd, 2);
      vltc_test::execImageIn(installDir.c_str(), image);
    }
    close(errFd);
    close(outFds[1]);
    outFd = outFds[0];
  }
  // The first line of standard output (30 s at most).
  std::string firstLine() {
    std::string text;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end && text.find('\n') == std::string::npos) {
      pollfd p = {outFd, POLLIN, 0};
      if (poll(&p, 1, 200) != 1) continue;
      char c;
      if (read(outFd, &c, 1) != 1) break;
      text += c;
    }
    return text.substr(0, text.find('\n'));
  }
  // The port the agent wrote into the request file (30 s at most).
  int portFromRequestFile() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream in(requestFile);
      int value = 0;
      if (in >> value && value > 0) return value;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (outFd >= 0) close(outFd);
  }
  std::string requestFile, errPath;
  pid_t pid = -1;
  int outFd = -1;
};

TEST_F(RequestFileCase, TokenGuardsTheSignOnAndStandAloneNeedsNoServer) {
  // No server at all: stand-alone mode, honoured here, signs nothing on.
  sysExtra = "  WEBPORTS 0 0\n";
  pointAt(1);
  std::ofstream(installDir + "/vlt.opt") << "SERVERNAME local\n";
  startLauncher("short\n");
  std::string token = firstLine();
  ASSERT_EQ(token.size(), 32u) << token;
  EXPECT_EQ(token.find_first_not_of("0123456789ABCDEF"), std::string::npos) << token;
  int agentPort = portFromRequestFile();
  ASSERT_GT(agentPort, 0);

  // One character off: refused before anything else, nothing answered.
  AgentClient wrong;
  ASSERT_TRUE(wrong.connectTo(agentPort));
  ASSERT_TRUE(wrong.send(AgentClient::identify("", 1)));
  EXPECT_EQ(AgentClient::typeOf(wrong.receive()), 0x10500u);
  std::string off = token;
  off[31] = off[31] == 'A' ? 'B' : 'A';
  ASSERT_TRUE(wrong.send(AgentClient::signOn("", "", off)));
  EXPECT_TRUE(wrong.closedByAgent());

  AgentClient gui;
  ASSERT_TRUE(gui.connectTo(agentPort));
  ASSERT_TRUE(gui.send(AgentClient::identify("", 1)));
  Bytes answer = gui.receive();
  diIdentifyResp_t resp = {};
  ASSERT_EQ(iccuUnpackIdentifyResp(reinterpret_cast<const uint8_t*>(answer.data()), &resp), 0);
  EXPECT_EQ(resp.resultCode, 0);
  ASSERT_TRUE(gui.send(AgentClient::signOn("", "", token)));
  Bytes signOnAnswer = gui.receive();
  diSignOnResp_t signOnResp = {};
  ASSERT_EQ(iccuUnpackSignOnResp(reinterpret_cast<const uint8_t*>(signOnAnswer.data()), &signOnResp), 0);
  EXPECT_EQ(signOnResp.resultCode, 0);
  EXPECT_TRUE(ready(gui));
}

}  // namespace

// ---- Start conditions, the session monitor, the daemon's start of the agent
// and the login relay ---------------------------------------------------------

namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(AgentCase, OutsideRequestFileModeOnlyRootMayStartTheAgent) {
  const std::string why = platform_test::privilegeSkipReason(root.path());
  if (!why.empty()) GTEST_SKIP() << why;
  const platform_test::TestUser user = platform_test::testUser();
  startServer({"--auth", "off"});
  std::string out, err;
  EXPECT_EQ(run({"0", "0", ""}, "", &out, &err, user.uid, user.gid), 1) << err;
  EXPECT_NE(err.find("Execution terminated: Agent initialization failure\n"), std::string::npos) << err;
}

// AGENTTIMEOUT 1: a limit of 60 s and a wake-up every 12 s. The idle GUI
// connection is cut, then the agent, left without any, ends by itself.
TEST_F(AgentCase, AgentTimeoutCutsAnIdleConnectionThenTheAgentEnds) {
  startServer({"--auth", "off"});
  sysExtra = "  WEBPORTS 0 0\n";
  pointAt(port);
  std::ofstream(installDir + "/vlt.opt") << "SERVERNAME local\nTESTFLAGS AGENTTIMEOUT:1\n";
  startAgent();
  AgentClient gui;
  ASSERT_TRUE(gui.connectTo(agent.port()));
  diIdentifyResp_t resp = {};
  EXPECT_EQ(identify(gui, &resp), 0);
  EXPECT_TRUE(gui.closedByAgent(200)) << agent.errors();
  EXPECT_EQ(agent.waitExit(200), 0) << agent.errors();
  const std::string web = fileText(logDir + "/vltwebcl.log");
  EXPECT_NE(web.find("VLM3007I"), std::string::npos) << web;
}

// The acceptor daemon's start of the built agent: the installation
// directory holds it, its hand-off gives the port, and the port answers.
TEST_F(AgentCase, ForkAgentStartsTheBuiltAgentAndItsPortAnswers) {
  startServer({"--auth", "off"});
  sysExtra = "  WEBPORTS 0 0\n";
  pointAt(port);
  ASSERT_EQ(symlink(VLTAGENT_PROGRAM, (installDir + "/vltagent").c_str()), 0);
  std::vector<std::pair<std::string, std::string>> saved;
  for (const std::string& e : environment()) {
    size_t eq = e.find('=');
    const std::string name = e.substr(0, eq);
    const char* old = getenv(name.c_str());
    saved.emplace_back(name, old != nullptr ? old : "");
    setenv(name.c_str(), e.substr(eq + 1).c_str(), 1);
  }
  DccAnchor anchor;
  DccAnchor* savedAnchor = GAnchorP;
  GAnchorP = &anchor;
  osSystemInfo_t* info = dsGetSystemInfo();
  char* savedDir = info->programDir;
  std::string dir = installDir + "/";
  info->programDir = dir.data();
  int agentPort = 0;
  int rc = ForkAgent(&agentPort);
  long pid = anchor.getPid(0);
  info->programDir = savedDir;
  GAnchorP = savedAnchor;
  for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
  ASSERT_EQ(rc, 0);
  ASSERT_GT(pid, 0);
  AgentClient gui;
  EXPECT_TRUE(gui.connectTo(agentPort));
  EXPECT_TRUE(ready(gui));
  kill(static_cast<pid_t>(pid), SIGTERM);
  signal(SIGCHLD, SIG_DFL);
  waitpid(static_cast<pid_t>(pid), nullptr, 0);
}

// Request-file mode without a stored password and PASSWORDACCESS PROMPT:
// the identify's sign-on asks the GUI for the password through the relay.
class LoginRelayCase : public RequestFileCase {
 protected:
  int startPrompting(const std::vector<std::string>& switches = {}) {
    startServer(switches);
    sysExtra = "  WEBPORTS 0 0\n  PASSWORDACCESS PROMPT\n";
    pointAt(port);
    startLauncher("short\n");
    EXPECT_EQ(firstLine().size(), 32u);
    return portFromRequestFile();
  }
  // Sends identify and answers every login prompt with the answer; the
  // identify's result code, or -1; prompts counts the prompts.
  int identifyAnswering(AgentClient& gui, const Bytes& answer, int* prompts) {
    *prompts = 0;
    EXPECT_TRUE(gui.send(AgentClient::identify()));
    for (int i = 0; i < 10; ++i) {
      Bytes verb = gui.receive();
      uint32_t type = AgentClient::typeOf(verb);
      if (type == 0x18B00u) {
        ++*prompts;
        EXPECT_EQ(verb.size(), 451u);
        if (!gui.send(answer)) return -1;
        continue;
      }
      if (type != 0x10500u) return -1;
      diIdentifyResp_t resp = {};
      if (iccuUnpackIdentifyResp(reinterpret_cast<const uint8_t*>(verb.data()), &resp) != 0) return -1;
      return resp.resultCode;
    }
    return -1;
  }
  static Bytes password(const std::string& text) {
    return ic_test::VerbBytes(0x18C00, 68, 68).u16(12, 1).ucs(24, text).str();
  }
  void changeExpiredPasswordThroughTheGui(const std::vector<std::string>& switches);
};

TEST_F(LoginRelayCase, TheGuiAnswersThePassword) {
  int agentPort = startPrompting();
  ASSERT_GT(agentPort, 0);
  AgentClient gui;
  ASSERT_TRUE(gui.connectTo(agentPort));
  int prompts = 0;
  EXPECT_EQ(identifyAnswering(gui, password("SECRET1"), &prompts), 0) << fileText(errPath);
  EXPECT_GE(prompts, 1);
}

TEST_F(LoginRelayCase, AWrongPasswordAtEachPromptGives3028) {
  int agentPort = startPrompting();
  ASSERT_GT(agentPort, 0);
  AgentClient gui;
  ASSERT_TRUE(gui.connectTo(agentPort));
  int prompts = 0;
  EXPECT_EQ(identifyAnswering(gui, password("WRONG99"), &prompts), 3028) << fileText(errPath);
  EXPECT_GE(prompts, 1);
}

TEST_F(LoginRelayCase, DisconnectAsTheAnswerGives101) {
  int agentPort = startPrompting();
  ASSERT_GT(agentPort, 0);
  AgentClient gui;
  ASSERT_TRUE(gui.connectTo(agentPort));
  int prompts = 0;
  EXPECT_EQ(identifyAnswering(gui, AgentClient::disconnect(), &prompts), 101) << fileText(errPath);
  EXPECT_EQ(prompts, 1);
}

// An expired node password: the relay asks the GUI for a new one (request
// 2 in the login message), the agent changes it on the server as the
// node's and signs on. A second connection then signs on only with the new
// password. Run with and without user-id mode (server bit 10), where the
// node's name as user id must not turn the change into an administrator's.
void LoginRelayCase::changeExpiredPasswordThroughTheGui(const std::vector<std::string>& switches) {
  std::string output;
  ASSERT_EQ(vltc_test::runVltserver({"set-password", "--data-dir", dataDir, "ALPHA",
                                     "--password-file", "-", "--expired"},
                                    "SECRET1\n", &output),
            0)
      << output;
  int agentPort = startPrompting(switches);
  ASSERT_GT(agentPort, 0);
  AgentClient gui;
  ASSERT_TRUE(gui.connectTo(agentPort));
  ASSERT_TRUE(gui.send(AgentClient::identify()));
  std::vector<int> requests;
  int result = -1;
  for (int i = 0; i < 10 && result < 0; ++i) {
    Bytes verb = gui.receive();
    uint32_t type = AgentClient::typeOf(verb);
    if (type == 0x18B00u) {
      uint16_t request = AgentClient::u16At(verb, 14);
      requests.push_back(request);
      Bytes answer = request == 2 ? ic_test::VerbBytes(0x18C00, 68, 68)
                                        .u16(12, 1)
                                        .ucs(24, "SECRET1")
                                        .ucs(28, "NEWPASS2")
                                        .str()
                                  : LoginRelayCase::password("SECRET1");
      ASSERT_TRUE(gui.send(answer));
      continue;
    }
    ASSERT_EQ(type, 0x10500u) << ic_test::hexOf(verb) << fileText(errPath);
    diIdentifyResp_t resp = {};
    ASSERT_EQ(iccuUnpackIdentifyResp(reinterpret_cast<const uint8_t*>(verb.data()), &resp), 0);
    result = resp.resultCode;
  }
  std::string asked;
  for (int r : requests) asked += std::to_string(r) + " ";
  EXPECT_EQ(result, 0) << asked << fileText(errPath) << fileText(logDir + "/vltwebcl.log")
                       << fileText(dataDir + "/vltserver.log");
  EXPECT_NE(std::find(requests.begin(), requests.end(), 2), requests.end())
      << "no request for a new password";

  int prompts = 0;
  AgentClient old;
  ASSERT_TRUE(old.connectTo(agentPort));
  EXPECT_EQ(identifyAnswering(old, LoginRelayCase::password("SECRET1"), &prompts), 3028)
      << fileText(errPath);
  AgentClient next;
  ASSERT_TRUE(next.connectTo(agentPort));
  EXPECT_EQ(identifyAnswering(next, LoginRelayCase::password("NEWPASS2"), &prompts), 0)
      << fileText(errPath);
}

TEST_F(LoginRelayCase, AnExpiredPasswordIsChangedThroughTheGui) {
  // Without bit 10 the sign-on is the node's own, not a user id's.
  changeExpiredPasswordThroughTheGui({"--funcmap", "F75BBF6EF69000000000000000000002"});
}

TEST_F(LoginRelayCase, AnExpiredPasswordIsChangedAsTheNodesInUserIdMode) {
  changeExpiredPasswordThroughTheGui({});
}

// Request-file mode: the port replaces the request, with two empty lines;
// a request the minimal configuration refuses gets its code appended.
TEST_F(RequestFileCase, RequestFileAnswers) {
  sysExtra = "  WEBPORTS 0 0\n";
  pointAt(1);
  std::ofstream(installDir + "/vlt.opt") << "SERVERNAME local\n";
  const std::string systemBefore = fileText(installDir + "/vlt.sys");
  startLauncher("short\n");
  EXPECT_EQ(firstLine().size(), 32u);
  int agentPort = portFromRequestFile();
  ASSERT_GT(agentPort, 0);
  EXPECT_EQ(fileText(requestFile), std::to_string(agentPort) + "\n\n\n");
  // A request of ten characters or fewer writes no option file.
  EXPECT_EQ(fileText(installDir + "/vlt.opt"), "SERVERNAME local\n");
  EXPECT_EQ(fileText(installDir + "/vlt.sys"), systemBefore);
}

TEST_F(RequestFileCase, ARefusedRequestAppendsItsCodeAndExitsOne) {
  sysExtra = "  WEBPORTS 0 0\n";
  pointAt(1);
  const std::string request = "a request longer than ten characters\n";
  startLauncher(request);
  int status = 0;
  pid_t got = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (got == 0 && std::chrono::steady_clock::now() < end) {
    got = waitpid(pid, &status, WNOHANG);
    if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(got, pid);
  pid = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string text = fileText(requestFile);
  ASSERT_EQ(text.rfind(request + "(", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 4), ")\n\n\n") << text;
  EXPECT_NE(std::atoi(text.c_str() + request.size() + 1), 0) << text;
}

// Daemon mode: no verb to the GUI, message 1835, identify 3028.
TEST_F(AgentCase, DaemonModeWithoutAStoredPasswordAsksNothing) {
  startServer();
  sysExtra = "  WEBPORTS 0 0\n  PASSWORDACCESS PROMPT\n";
  pointAt(port);
  startAgent();
  AgentClient gui;
  ASSERT_TRUE(gui.connectTo(agent.port()));
  diIdentifyResp_t resp = {};
  EXPECT_EQ(identify(gui, &resp), 3028);
  const std::string web = fileText(logDir + "/vltwebcl.log");
  EXPECT_NE(web.find("VLM1835I"), std::string::npos) << web;
}

}  // namespace
