// The preferences of vltagent, started as the acceptor daemon starts it and
// signed on to vltserver: the document diGetPref sends, the option files
// after diSetPref of that document unchanged and with one value changed, and
// two connections saving at once. The verbs are built from their layout
// table.
#include <fcntl.h>
#include <poll.h>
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
#include "common/comm/verb_peer_test_support.h"
#include "tests/e2e/agent_auth_support.h"
#include "tests/e2e/agent_client.h"
#include "tests/e2e/vltc_spine_test_support.h"

namespace {

using agent_test::AgentClient;
using agent_test::AgentProcess;
using agent_test::Bytes;
using ic_test::VerbBytes;


// Reads four bytes, most significant first: 00 00 4E 20 gives 20000. A verb that is too short,
// such as the empty one after a failed receive, gives 0xDEADBEEF instead of a read past its end,
// so the comparison in the test fails.
uint32_t u32At(const Bytes& verb, size_t at) {
  if (verb.size() < at + 4) return 0xDEADBEEF;
  uint32_t v = 0;
  for (size_t i = at; i < at + 4; ++i) v = (v << 8) | static_cast<uint8_t>(verb[i]);
  return v;
}
Bytes getPref() { return VerbBytes(0x17F00, 17, 17).str(); }
// The size is that of the whole document in bytes, announced before the first chunk.
Bytes setPref(uint32_t size) { return VerbBytes(0x18100, 17, 17).u32(12, size).str(); }
// Serves both directions. With data, count is the number of bytes carried; without data, it tells
// the agent how many bytes of the last part were received, 0 at the start.
Bytes chunk(uint32_t count, const Bytes& data = Bytes()) {
  Bytes v = VerbBytes(0x1D400, 20, 20).u32(12, count).str() + data;
  // The data is appended after the verb was built, so the total length in bytes 8 to 11 has to be
  // written again, most significant byte first. A 20-byte verb with 20000 bytes of data gets
  // 20020, that is 00 00 4E 34.
  for (int i = 0; i < 4; ++i) v[8 + i] = static_cast<char>(v.size() >> (24 - 8 * i));
  return v;
}
// Tests compare the received verb with this one byte for byte, so type, length and count are
// checked in one step.
Bytes answer17(uint32_t type, uint32_t count) {
  return VerbBytes(type, 17, 17).u32(12, count).str();
}

// Binary mode keeps CR-LF and tabs as they are on disk, which the before-and-after comparisons
// rely on. A file that cannot be opened gives an empty string.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
// Replaces the first occurrence only. If the text is not there, the test is marked as failed and
// the text comes back unchanged, so a stale pattern cannot pass unnoticed.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// SetUp() brings up the server and the option files but not the agent, so a test can put its own
// option files in place before startAgent(). After that, signOn() must come first on a connection;
// then getDocument() and sendDocument() play the GUI's part in reading and saving the preferences.
// sys() and opt() read the files afresh on each call.
class AgentPrefs : public vltc_test::SpineCase {
 protected:
  void SetUp() override {
    SpineCase::SetUp();
    startServer({"--auth", "off"});
    sysExtra = "  WEBPORTS 0 0\n";
    pointAt(port);
  }
  void startAgent() { ASSERT_TRUE(agent.start(installDir, environment())) << agent.report(); }
  // A pair laid out like a long-used client's: comments, blank lines, tabs,
  // abbreviated and lower-case keywords, CR-LF lines, and stanzas around the
  // one in use.
  void writeLongUsedPair() {
    std::ofstream(installDir + "/vlt.opt", std::ios::binary)
        << "* user options\nservern  local\n\n  verbose\nSCROLLL\t20\nreplace prompt\nDATEF 1\n";
    // The stanza in use stands between two others, and the first also has a TCPPORT line. A save
    // that hits the wrong stanza, or rewrites the file in a uniform style, therefore shows up in a
    // comparison of the bytes.
    std::ofstream(installDir + "/vlt.sys", std::ios::binary)
        << "* system options\r\nSERVERNAME a\r\n   TCPSERVERADDRESS 10.0.0.1\r\n   TCPPORT 1500\r\n\r\n"
        << "servername local\n  commmethod tcpip\n\ttcpserveraddress 127.0.0.1\n  TCPPORT " << port
        << "\n  * the test server\n  NODENAME ALPHA\n  WEBPORTS 0 0\n  ERRORLOGRETENTION 30 D\n"
        << "  EXCLUDE /tmp/*\n\tinclude /home/.../*\n"
        << "SERVERNAME C\n  TCPSERVERADDRESS 10.0.0.3\n  NOSUCHOPTION 1\n";
  }
  void signOn(AgentClient& gui) {
    ASSERT_TRUE(gui.connectTo(agent.port()));
    ASSERT_TRUE(gui.send(AgentClient::identify()));
    ASSERT_EQ(AgentClient::typeOf(gui.receive()), 0x10500u) << agent.report();
    ASSERT_TRUE(gui.send(AgentClient::signOn("")));
    Bytes answer = gui.receive();
    ASSERT_EQ(AgentClient::typeOf(answer), 0x10700u) << agent.report();
    diSignOnResp_t resp = {};
    // The type only shows that an answer to the sign-on came. Whether it was accepted is in the
    // result code, so the verb is unpacked as well.
    ASSERT_EQ(iccuUnpackSignOnResp(reinterpret_cast<const uint8_t*>(answer.data()), &resp), 0);
    ASSERT_EQ(resp.resultCode, 0);
  }
  // The GUI's side of diGetPref: the whole document.
  std::string getDocument(AgentClient& gui) {
    // The checks here are EXPECT because ASSERT needs a function that returns void. After a bad
    // first answer the code goes on, and the check on the part inside the loop is what ends it.
    EXPECT_TRUE(gui.send(getPref()));
    const Bytes resp = gui.receive();
    EXPECT_EQ(AgentClient::typeOf(resp), 0x18000u) << agent.report();
    EXPECT_EQ(resp.size(), 17u);
    const uint32_t length = u32At(resp, 12);
    std::string document;
    uint32_t last = 0;
    // Each request carries the byte count of the part before it, and the loop runs until the
    // announced length has been collected.
    while (document.size() < length) {
      EXPECT_TRUE(gui.send(chunk(last)));
      const Bytes part = gui.receive();
      // This must come before the part is taken apart: an empty or foreign verb would otherwise be
      // read as data, and the loop would not end.
      if (AgentClient::typeOf(part) != 0x1D500u || part.size() < 17) {
        ADD_FAILURE() << "chunk " << ic_test::hexOf(part.substr(0, 16)) << agent.report();
        return document;
      }
      last = u32At(part, 12);
      // A part is its data plus 17 bytes, with the data starting at offset 16. At the largest
      // count allowed below, 32751, the whole verb is 32768 bytes.
      EXPECT_EQ(part.size(), last + 17u);
      EXPECT_LE(last, 32751u);
      document += part.substr(16, last);
    }
    // The last part is confirmed too, and no answer is read for it. If one came, the next receive
    // on this connection would get it in place of its own answer.
    EXPECT_TRUE(gui.send(chunk(last)));
    return document;
  }
  // The GUI's side of diSetPref, in chunks of at most 20000 bytes.
  void sendDocument(AgentClient& gui, const std::string& document) {
    const auto size = static_cast<uint32_t>(document.size());
    ASSERT_TRUE(gui.send(setPref(size)));
    ASSERT_EQ(gui.receive(), answer17(0x18200, size)) << agent.report();
    // The agent answers each chunk with the total received so far, not with the size of the chunk.
    // For 45000 bytes the chunks are 20000, 20000 and 5000 and the answers 20000, 40000 and 45000,
    // so at is advanced before the answer is compared.
    for (uint32_t at = 0; at < size;) {
      const uint32_t n = std::min<uint32_t>(size - at, 20000);
      ASSERT_TRUE(gui.send(chunk(n, document.substr(at, n))));
      at += n;
      ASSERT_EQ(gui.receive(), answer17(0x1D500, at)) << agent.report();
    }
  }
  std::string sys() const { return fileBytes(installDir + "/vlt.sys"); }
  std::string opt() const { return fileBytes(installDir + "/vlt.opt"); }

  AgentProcess agent;
};

TEST_F(AgentPrefs, DocumentRoundTripKeepsTheFilesAndAPortChangesOneLine) {
  // Has to run before the agent starts, and it replaces the two files that SetUp() left behind.
  writeLongUsedPair();
  ASSERT_NO_FATAL_FAILURE(startAgent());
  AgentClient gui;
  ASSERT_NO_FATAL_FAILURE(signOn(gui));
  const std::string sysBefore = sys(), optBefore = opt();
  const std::string document = getDocument(gui);
  ASSERT_FALSE(document.empty());
  for (const char* panel : {"GeneralPanel", "CmdLinePanel", "WebClientPanel", "BackupPanel", "RestorePanel",
                            "SchedulerPanel", "ImageSnapshotPanel", "CommPanel", "NlsPanel", "InclExclPanel",
                            "DiagnosticPanel", "AuthPanel", "HsmPanel", "PerformanceTuningPanel", "VmBackupPanel"})
    EXPECT_NE(document.find(std::string("<") + panel + ">"), std::string::npos) << panel;
  // The brackets tie the match to a complete Port value, so the same digits elsewhere in the
  // document do not count. The number is that of the stanza in use, not the 1500 of the first one.
  const std::string portText = ">" + std::to_string(port) + "</Port>";
  EXPECT_NE(document.find(portText), std::string::npos) << document.substr(0, 2000);

  // The document does not contain the layout of the files, so equal bytes afterwards mean that an
  // unchanged save left comments, tabs, abbreviations and line ends alone.
  ASSERT_NO_FATAL_FAILURE(sendDocument(gui, document));
  EXPECT_EQ(sys(), sysBefore);
  EXPECT_EQ(opt(), optBefore);

  ASSERT_NO_FATAL_FAILURE(sendDocument(gui, replaced(document, portText, ">1600</Port>")));
  // The expected file is built from the old bytes by replacing a single line. The first stanza's
  // port line cannot match, since it has another number and ends in CR-LF.
  EXPECT_EQ(sys(), replaced(sysBefore, "  TCPPORT " + std::to_string(port) + "\n", "  TCPPORT 1600\n"));
  EXPECT_EQ(opt(), optBefore);
  // The connection is still served.
  ASSERT_TRUE(gui.send(AgentClient::ping()));
  EXPECT_FALSE(gui.receive().empty()) << agent.report();
}

TEST_F(AgentPrefs, TwoConnectionsSavingAtOnceBothLand) {
  ASSERT_NO_FATAL_FAILURE(startAgent());
  AgentClient first, second;
  ASSERT_NO_FATAL_FAILURE(signOn(first));
  ASSERT_NO_FATAL_FAILURE(signOn(second));
  const std::string sysBefore = sys();
  const std::string document = getDocument(first);
  ASSERT_FALSE(document.empty());
  const std::string portText = ">" + std::to_string(port) + "</Port>";
  // Both texts come from the same document, so each still holds the old value of what the other
  // changes: withPort says ALPHA and withNode has the old port. A save that wrote back every value
  // would undo the other one.
  const std::string withPort = replaced(document, portText, ">1600</Port>");
  const std::string withNode = replaced(document, ">ALPHA</NodeName>", ">BETA</NodeName>");
  // Both conversations sent whole before either answer is read.
  for (auto [gui, text] : {std::pair{&first, &withPort}, std::pair{&second, &withNode}}) {
    ASSERT_TRUE(gui->send(setPref(static_cast<uint32_t>(text->size()))));
  }
  // The document goes in one chunk of its full size, and the closing answers are read in a loop of
  // their own, so both saves are under way before either is known to be done.
  for (auto [gui, text] : {std::pair{&first, &withPort}, std::pair{&second, &withNode}}) {
    ASSERT_EQ(gui->receive(), answer17(0x18200, static_cast<uint32_t>(text->size())));
    ASSERT_TRUE(gui->send(chunk(static_cast<uint32_t>(text->size()), *text)));
  }
  for (auto [gui, text] : {std::pair{&first, &withPort}, std::pair{&second, &withNode}}) {
    EXPECT_EQ(gui->receive(), answer17(0x1D500, static_cast<uint32_t>(text->size()))) << agent.report();
  }
  // The file is read after both saves were answered. The two replacements touch different lines,
  // so the expected text is the same whichever save came first.
  EXPECT_EQ(sys(), replaced(replaced(sysBefore, "  TCPPORT " + std::to_string(port) + "\n", "  TCPPORT 1600\n"),
                            "  NODENAME ALPHA\n", "  NODENAME BETA\n"));
}

}  // namespace
