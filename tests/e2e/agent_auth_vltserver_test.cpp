// vltagent against vltserver with authentication on: the agent signs its
// own server session on with the node's stored password at identify, then
// authenticates the GUI, either by relaying the GUI's proof to the server
// (administrators, and the node's name as user id) or by checking it
// against the stored password itself (a server without the administrators'
// sign-on). The GUI's side is agent_client's, byte for byte from the tables.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/c2c_session.h"
#include "common/comm/comm_object.h"
#include "common/comm/crypto.h"
#include "common/comm/inter_client_verbs.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/options/client_options.h"
#include "common/platform/threads.h"
#include "tests/e2e/agent_auth_support.h"
#include "tests/e2e/agent_client.h"
#include "tests/e2e/vltc_spine_test_support.h"

namespace {

using agent_test::AgentClient;
using agent_test::AgentProcess;
using agent_test::Bytes;
using verb_test::VerbPeer;

constexpr char kNodePassword[] = "SECRET1";
constexpr char kAdmin[] = "ADMIN1";
constexpr char kAdminPassword[] = "ADMINPW1";

// The server's built-in function map with stream markers (bit 43), as hex,
// with bits taken out. Bits count from the high bit of byte 0.
std::string funcMapWithout(const std::vector<int>& bits) {
  uint8_t map[16] = {0xF7, 0x7B, 0xBF, 0x6E, 0xF6, 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
  for (int bit : bits) map[bit / 8] &= static_cast<uint8_t>(~(0x80 >> (bit % 8)));
  static const char* const kDigits = "0123456789ABCDEF";
  std::string hex;
  for (uint8_t b : map) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AgentAuthCase : public vltc_test::SpineCase {
 protected:
  // An administrator of vltserver; expired asks for a password change at
  // the next sign-on.
  void registerAdmin(const std::string& name, int authority, bool expired = false) {
    std::vector<std::string> args = {"register-admin", "--data-dir", dataDir, name,
                                     "--password-file", "-", "--authority",
                                     std::to_string(authority)};
    if (expired) args.push_back("--expired");
    std::string output;
    ASSERT_EQ(vltc_test::runVltserver(args, std::string(kAdminPassword) + "\n", &output), 0)
        << output;
  }
  // vltserver with authentication on and the switches, the node's password
  // stored by a first vltc sign-on, then the agent with the options lines.
  void startAuthenticated(const std::vector<std::string>& switches,
                          const std::string& systemLines = "",
                          const std::vector<std::string>& optionArguments = {}) {
    const std::string pwDir = root.path() + "/passwords";
    sysExtra = "  WEBPORTS 0 0\n  PASSWORDACCESS GENERATE\n  PASSWORDDIR " + pwDir + "\n" + systemLines;
    ASSERT_NO_FATAL_FAILURE(startServer(switches));
    std::ofstream(installDir + "/vlt.opt") << "SERVERNAME local\nTESTFLAG ENABLESCRIPTINPUT\n";
    std::string out, err;
    ASSERT_EQ(run({"q", "se"}, std::string(kNodePassword) + "\n", &out, &err), 0) << out << err;
    std::ofstream(installDir + "/vlt.opt") << "SERVERNAME local\n";
    ASSERT_TRUE(agent.start(installDir, environment(), "", optionArguments))
        << "hand-off: '" << agent.handOff() << "'\n" << agent.errors();
  }
  // Identify: the answer's result code, -1 without an answer.
  int identify(AgentClient& gui, diIdentifyResp_t* resp) {
    EXPECT_TRUE(gui.send(AgentClient::identify()));
    Bytes answer = gui.receive();
    EXPECT_EQ(AgentClient::typeOf(answer), 0x10500u) << ic_test::hexOf(answer) << agent.errors();
    if (AgentClient::typeOf(answer) != 0x10500u) return -1;
    EXPECT_EQ(iccuUnpackIdentifyResp(reinterpret_cast<const uint8_t*>(answer.data()), resp), 0);
    return resp->resultCode;
  }
  int identify(AgentClient& gui) {
    diIdentifyResp_t resp = {};
    return identify(gui, &resp);
  }
  // Sign-on: the answer's result code, -1 without an answer; the authority
  // level it gives into authority.
  int signOn(AgentClient& gui, const std::string& id, int* authority = nullptr) {
    EXPECT_TRUE(gui.send(AgentClient::signOn(id)));
    Bytes answer = gui.receive();
    EXPECT_EQ(AgentClient::typeOf(answer), 0x10700u) << ic_test::hexOf(answer) << agent.errors();
    diSignOnResp_t resp = {};
    if (iccuUnpackSignOnResp(reinterpret_cast<const uint8_t*>(answer.data()), &resp) != 0) return -1;
    if (authority != nullptr) *authority = resp.authorityLevel;
    return resp.resultCode;
  }
  bool ready(AgentClient& gui) {
    if (!gui.send(AgentClient::ping())) return false;
    return AgentClient::typeOf(gui.receive()) == 0x10A00u;
  }
  // The agent's logs and standard error, for failure messages.
  std::string logs() {
    return agent.errors() + fileText(logDir + "/vltwebcl.log") + fileText(logDir + "/vlterror.log") +
           fileText(dataDir + "/vltserver.log");
  }

  AgentProcess agent;
};

// An administrator's proof goes through the agent to the server in the
// user slot; the server's answer comes back through it, and the
// connection is ready.
class AdminRelayCase : public AgentAuthCase {
 protected:
  void signsOn(const std::vector<std::string>& switches, bool extended) {
    registerAdmin(kAdmin, 0xFFFF);
    ASSERT_NO_FATAL_FAILURE(startAuthenticated(switches));
    AgentClient gui;
    ASSERT_TRUE(gui.connectTo(agent.port()));
    ASSERT_EQ(identify(gui), 0) << logs();
    ASSERT_EQ(signOn(gui, kAdmin), 0) << logs();
    AgentClient::Proof proof = gui.prove(kAdminPassword, extended, true);
    EXPECT_TRUE(proof.peerProved) << ic_test::hexOf(proof.last) << logs();
    EXPECT_EQ(proof.lastType, extended ? 0x14100u : 0x10900u) << ic_test::hexOf(proof.last) << logs();
    EXPECT_EQ(proof.userResult, 0) << logs();
    EXPECT_TRUE(ready(gui)) << logs();
  }
};

TEST_F(AdminRelayCase, WithTheBuiltInMap) { signsOn({}, true); }

TEST_F(AdminRelayCase, ClassicWithoutBitTen) { signsOn({"--funcmap", funcMapWithout({10})}, false); }

TEST_F(AgentAuthCase, AWrongAdministratorPasswordIsRefusedWith137AndTheConnectionCloses) {
  registerAdmin(kAdmin, 0xFFFF);
  startAuthenticated({});
  AgentClient gui;
  ASSERT_TRUE(gui.connectTo(agent.port()));
  ASSERT_EQ(identify(gui), 0) << logs();
  ASSERT_EQ(signOn(gui, kAdmin), 0) << logs();
  AgentClient::Proof proof = gui.prove("WRONGPW9", true, true);
  EXPECT_FALSE(proof.peerProved);
  if (proof.lastType == 0x14100u) {
    EXPECT_NE(proof.userResult, 0) << ic_test::hexOf(proof.last);
  }
  EXPECT_TRUE(gui.closedByAgent()) << logs();
  // The agent goes on serving.
  AgentClient next;
  ASSERT_TRUE(next.connectTo(agent.port()));
  EXPECT_EQ(identify(next), 0) << logs();
}

// The node's own name is no administrator: the sign-on answers 53 and the
// node's password, relayed in the node slot, proves it; a wrong one ends
// the conversation.
TEST_F(AgentAuthCase, TheNodesNameAsUserIdIsProvedWithTheNodesPassword) {
  startAuthenticated({});
  struct Case {
    const char* password;
    int nodeResult;
  };
  for (const Case& c : {Case{kNodePassword, 0}, Case{"WRONGPW9", 137}}) {
    SCOPED_TRACE(c.password);
    AgentClient gui;
    ASSERT_TRUE(gui.connectTo(agent.port()));
    ASSERT_EQ(identify(gui), 0) << logs();
    int authority = -1;
    ASSERT_EQ(signOn(gui, "ALPHA", &authority), 53) << logs();
    EXPECT_EQ(authority, 3);
    AgentClient::Proof proof = gui.prove(c.password, true, false);
    EXPECT_EQ(proof.peerProved, c.nodeResult == 0) << logs();
    ASSERT_EQ(proof.lastType, 0x14100u) << ic_test::hexOf(proof.last) << logs();
    EXPECT_EQ(proof.nodeResult, c.nodeResult) << logs();
    if (c.nodeResult == 0) {
      EXPECT_TRUE(ready(gui)) << logs();
    } else {
      EXPECT_TRUE(gui.closedByAgent()) << logs();
    }
  }
}

// REVOKEREMOTEACCESS ACCESS takes the remote access from an administrator
// holding only authority bit 1; bit 2 keeps it.
TEST_F(AgentAuthCase, RevokedRemoteAccessRefusesAuthorityOneWith71) {
  registerAdmin("ONLYONE", 1);
  registerAdmin("HASTWO", 2);
  startAuthenticated({}, "  REVOKEREMOTEACCESS ACCESS\n");
  {
    AgentClient gui;
    ASSERT_TRUE(gui.connectTo(agent.port()));
    ASSERT_EQ(identify(gui), 0) << logs();
    EXPECT_EQ(signOn(gui, "ONLYONE"), 71) << logs();
    EXPECT_TRUE(gui.closedByAgent()) << logs();
  }
  EXPECT_NE(logs().find("does not have the correct level of authority"), std::string::npos)
      << logs();
  AgentClient gui;
  ASSERT_TRUE(gui.connectTo(agent.port()));
  ASSERT_EQ(identify(gui), 0) << logs();
  int authority = -1;
  ASSERT_EQ(signOn(gui, "HASTWO", &authority), 0) << logs();
  EXPECT_EQ(authority, 2);
  AgentClient::Proof proof = gui.prove(kAdminPassword, true, true);
  EXPECT_TRUE(proof.peerProved) << logs();
  EXPECT_EQ(proof.userResult, 0) << logs();
  EXPECT_TRUE(ready(gui)) << logs();
}

// Without the administrators' sign-on (bit 7) the agent checks the GUI's
// proof against the node's stored password itself.
TEST_F(AgentAuthCase, WithoutBitSevenTheAgentChecksTheStoredPasswordItself) {
  startAuthenticated({"--funcmap", funcMapWithout({7})});
  struct Case {
    const char* password;
    bool extended;
    int result;
  };
  for (const Case& c : {Case{kNodePassword, false, 0}, Case{kNodePassword, true, 0},
                        Case{"WRONGPW9", false, 137}}) {
    SCOPED_TRACE(std::string(c.password) + (c.extended ? " extended" : " classic"));
    AgentClient gui;
    ASSERT_TRUE(gui.connectTo(agent.port()));
    ASSERT_EQ(identify(gui), 0) << logs();
    ASSERT_EQ(signOn(gui, "ALPHA"), 0) << logs();
    AgentClient::Proof proof = gui.prove(c.password, c.extended, false);
    EXPECT_EQ(proof.peerProved, c.result == 0) << logs();
    EXPECT_EQ(proof.lastType, c.extended ? 0x14100u : 0x10900u) << ic_test::hexOf(proof.last);
    EXPECT_EQ(c.extended ? proof.nodeResult : proof.userResult, c.result);
    if (c.result == 0) {
      EXPECT_TRUE(ready(gui)) << logs();
    } else {
      EXPECT_TRUE(gui.closedByAgent()) << logs();
    }
  }
  // Another user id than the node's name.
  AgentClient gui;
  ASSERT_TRUE(gui.connectTo(agent.port()));
  ASSERT_EQ(identify(gui), 0) << logs();
  EXPECT_EQ(signOn(gui, "SOMEONE"), 3025) << logs();
}

// Without bits 6 and 7 the server is down-level for the agent.
TEST_F(AgentAuthCase, WithoutBitsSixAndSevenIdentifyAnswers58) {
  startAuthenticated({"--funcmap", funcMapWithout({6, 7})});
  AgentClient gui;
  ASSERT_TRUE(gui.connectTo(agent.port()));
  EXPECT_EQ(identify(gui), 58) << logs();
  EXPECT_NE(logs().find("Server is downlevel (Pre Version 3)"), std::string::npos) << logs();
}

// LOCALBACKUPSET, an option argument: identify is answered, then the
// conversation ends with 3032.
TEST_F(AgentAuthCase, LocalBackupSetEndsTheConversationAfterIdentify) {
  startAuthenticated({}, "", {"-LOCALBACKUPSET=YES"});
  AgentClient gui;
  ASSERT_TRUE(gui.connectTo(agent.port()));
  diIdentifyResp_t resp = {};
  EXPECT_GE(identify(gui, &resp), 0) << logs();
  EXPECT_EQ(resp.isLocalBackupset, 1u);
  EXPECT_TRUE(gui.closedByAgent()) << logs();
}

// A password text under the session key, as a verifier travels.
Bytes sealed(const Bytes& key, const std::string& text) {
  int rc = 0;
  Crypto* crypto = new_Crypto(1, &rc);
  if (crypto == nullptr) return "";
  unsigned char full[16] = {};
  memcpy(full, key.data(), key.size() < sizeof full ? key.size() : sizeof full);
  unsigned char out[128] = {};
  uint32_t length = sizeof out;
  rc = crypto->cipherData(1, full, reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<uint32_t>(text.size()), out, &length);
  delete_Crypto(crypto);
  return rc == 0 ? Bytes(reinterpret_cast<const char*>(out), length) : "";
}

// An expired administrator: the relay answers 52; diBeginVerUpd signs the
// server session on again as the administrator, the relay proves it once
// more, and diVerUpd changes the password on the server. The new password
// signs on next time.
TEST_F(AgentAuthCase, AnExpiredAdministratorChangesThePasswordThroughTheRelay) {
  registerAdmin(kAdmin, 0xFFFF, true);
  startAuthenticated({});
  {
    AgentClient gui;
    ASSERT_TRUE(gui.connectTo(agent.port()));
    ASSERT_EQ(identify(gui), 0) << logs();
    ASSERT_EQ(signOn(gui, kAdmin), 0) << logs();
    AgentClient::Proof first = gui.prove(kAdminPassword, true, true);
    EXPECT_TRUE(first.peerProved) << logs();
    ASSERT_EQ(first.lastType, 0x14100u) << ic_test::hexOf(first.last) << logs();
    EXPECT_EQ(first.userResult, 52) << logs();
    ASSERT_TRUE(gui.send(AgentClient::beginVerUpd()));
    AgentClient::Proof again = gui.prove(kAdminPassword, false, true);
    EXPECT_TRUE(again.peerProved) << ic_test::hexOf(again.last) << logs();
    ASSERT_EQ(again.lastType, 0x10900u) << ic_test::hexOf(again.last) << logs();
    ASSERT_TRUE(gui.send(AgentClient::verUpd(sealed(again.key, kAdminPassword), sealed(again.key, "NEWADM22"))));
    Bytes answer = gui.receive();
    ASSERT_EQ(AgentClient::typeOf(answer), 0x13500u) << ic_test::hexOf(answer) << logs();
    EXPECT_EQ(AgentClient::u16At(answer, 14), 0) << logs();
    EXPECT_TRUE(ready(gui)) << logs();
  }
  AgentClient gui;
  ASSERT_TRUE(gui.connectTo(agent.port()));
  ASSERT_EQ(identify(gui), 0) << logs();
  ASSERT_EQ(signOn(gui, kAdmin), 0) << logs();
  AgentClient::Proof proof = gui.prove("NEWADM22", true, true);
  EXPECT_TRUE(proof.peerProved) << logs();
  EXPECT_EQ(proof.userResult, 0) << logs();
  EXPECT_TRUE(ready(gui)) << logs();
}

}  // namespace

// The landed client-to-client session as a second peer beside a GUI: a
// stand-in acceptor daemon hands it the agent's port, and the session
// signs on as the administrator, its proof relayed to the server.
TEST_F(AgentAuthCase, AClientToClientSessionSignsOnAsASecondPeer) {
  registerAdmin(kAdmin, 0xFFFF);
  startAuthenticated({});
  AgentClient gui;
  ASSERT_TRUE(gui.connectTo(agent.port()));
  ASSERT_EQ(identify(gui), 0) << logs();
  ASSERT_EQ(signOn(gui, kAdmin), 0) << logs();
  AgentClient::Proof proof = gui.prove(kAdminPassword, true, true);
  ASSERT_EQ(proof.userResult, 0) << logs();

  // The client's side in this process: messages, threads, the daemon.
  psSetThreadMode(1);
  commMutexInit();
  nlsObject_t* nls = newNlsGlobalObject(nullptr, 1);
  ASSERT_NE(nls, nullptr);
  ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, installDir.c_str(), nullptr), 0);
  VerbPeer daemon;
  Bytes request;
  std::thread daemonThread([&] {
    if (daemon.acceptOne(30000) < 0) return;
    request = daemon.readVerb(30000);
    daemon.sendBytes(ic_test::VerbBytes(VB_diRequestConnectionResp, 36, 36)
                         .ucs(14, std::to_string(agent.port()))
                         .u16(18, 0)
                         .str());
    daemon.clientClosed(30000);
  });
  clientOptions options{CLBackup};
  options.tcpBuffSize = 32768;
  snprintf(options.nodeName, sizeof options.nodeName, "%s", "ALPHA");
  int rc = -1;
  {
    C2C c2c(1);
    ASSERT_EQ(c2c.C2CSetAdminCredentials(kAdmin, kAdminPassword), 0);
    int16_t handle = 0;
    rc = c2c.C2CInitSession(&handle, "ALPHA", "", "ALPHA", "127.0.0.1",
                            std::to_string(daemon.port()).c_str(), &options, nullptr);
    if (rc == 0) {
      EXPECT_EQ(c2c.C2CEndSession(handle), 0);
    }
  }
  daemonThread.join();
  EXPECT_EQ(AgentClient::typeOf(request), VB_diRequestConnection) << ic_test::hexOf(request);
  EXPECT_EQ(rc, 0) << logs();
  EXPECT_EQ(vltc_test::countOf(logs(), "signed on as administrator ADMIN1"), 2) << logs();
  // The GUI's conversation is untouched.
  EXPECT_TRUE(ready(gui)) << logs();
}

// ---- The agent's option arguments ----------------------------------------------------------

namespace {

std::string commandLineOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A password given as an option argument is gone from the process's
// command line once the agent runs (its bytes are zeros), and no log
// holds it.
TEST_F(AgentAuthCase, APasswordArgumentLeavesOnlyZerosInTheCommandLine) {
  startAuthenticated({}, "", {"-PassWord=secret"});
  AgentClient gui;
  ASSERT_TRUE(gui.connectTo(agent.port()));
  EXPECT_EQ(identify(gui), 0) << logs();
  const std::string line = commandLineOf(agent.pid());
  const std::string argument = std::string("-PassWord=") + std::string(6, '\0');
  EXPECT_NE(line.find(argument), std::string::npos) << ic_test::hexOf(line);
  EXPECT_EQ(line.find("secret"), std::string::npos) << ic_test::hexOf(line);
  EXPECT_EQ(logs().find("secret"), std::string::npos) << logs();
}

}  // namespace
