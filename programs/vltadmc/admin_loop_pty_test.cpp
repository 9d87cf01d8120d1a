// The command loop on a real terminal: interactive mode reads the typed
// commands through the line editor, command mode never starts it. Each case
// runs in a child whose controlling terminal is a pseudo-terminal, against a
// server behind the verb hooks that answers every command with its text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "programs/vltadmc/admin_loop.h"
#include "programs/vltadmc/admin_options.h"
#include "programs/vltadmc/pty_test_support.h"

namespace {

using admin_test::PtyChild;

// Records each command with whether the line editor was running when it
// was sent, and answers it with "ok:<command>" and return code 0.
class EchoServer : public AdmcLink {
 public:
  std::string sent;
  int Ping() override { return 0; }
  int Reestablish() override { return 0; }
  int SendVerb(const std::vector<uint8_t>& verb) override {
    size_t n = (verb[6] << 8) | verb[7];
    std::string text(verb.begin() + 10, verb.begin() + 10 + static_cast<long>(n));
    sent += "[" + text + (admc.editorHandle.load() != nullptr ? "|editor]" : "|plain]");
    std::string reply = "ok:" + text + "~";
    pending = {1, static_cast<uint8_t>(reply.size() >> 8), static_cast<uint8_t>(reply.size())};
    pending.insert(pending.end(), reply.begin(), reply.end());
    pending.insert(pending.end(), {0xFF, 0, 0, 0, 0, 0, 0});
    return 0;
  }
  int ReceivePayload(std::vector<uint8_t>& payload) override {
    if (pending.empty()) return 136;
    payload.swap(pending);
    pending.clear();
    return 0;
  }
  uint8_t CodeSet() override { return 21; }
  bool Authenticated() override { return false; }
  int Encipher(std::vector<uint8_t>&) override { return 0; }
  std::string ServerName() override { return "SERVER1"; }

 private:
  std::vector<uint8_t> pending;
};

// The loop as the program runs it: standard input and output are the terminal.
std::string runLoop(int mode, const std::string& command) {
  messages_test::clearLocaleEnvironment();
  nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
  obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr);
  admc = AdmcState();
  admc.mode = mode;
  admc.justdoit = 1;
  admc.fullcmd = command;
  EchoServer server;
  AdmcConsole console;
  console.input = stdin;
  console.lineEditor = 1;
  console.inputTerminal = isatty(0);
  console.outputTerminal = isatty(1);
  console.out = [](const std::string& t, int) {
    std::fputs(t.c_str(), stdout);
    std::fflush(stdout);
  };
  console.prompt = [](const std::string& t) {
    std::fputs(t.c_str(), stdout);
    std::fflush(stdout);
  };
  console.rows = 0;
  CommandModeProcessing(server, console);
  return server.sent + " rc=" + std::to_string(admc.maxrc.load());
}

TEST(AdminLoopOnATerminal, InteractiveModeReadsThroughTheLineEditor) {
  PtyChild child([] { return runLoop(1, ""); });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.expect("vltadmc SERVER1> "));
  ASSERT_TRUE(child.typeSecret("query node\n"));
  ASSERT_TRUE(child.expect("ok:query node"));
  ASSERT_TRUE(child.expect("vltadmc SERVER1> "));
  // A continued line comes through the editor whole, its blank kept.
  ASSERT_TRUE(child.typeSecret("query -\n"));
  ASSERT_TRUE(child.expect("cont> "));
  ASSERT_TRUE(child.typeSecret("filespace\n"));
  ASSERT_TRUE(child.expect("ok:query filespace"));
  ASSERT_TRUE(child.expect("vltadmc SERVER1> "));
  ASSERT_TRUE(child.typeSecret("\x04"));  // end of input at the terminal
  EXPECT_EQ(child.result(), "[query node|editor][query filespace|editor] rc=0") << child.screen;
  EXPECT_NE(child.screen.find("End of input."), std::string::npos) << child.screen;
}

TEST(AdminLoopOnATerminal, CommandModeSendsItsCommandWithoutTheEditor) {
  PtyChild child([] { return runLoop(0, "query node"); });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.result(), "[query node|plain] rc=0") << child.screen;
  EXPECT_NE(child.screen.find("ok:query node"), std::string::npos) << child.screen;
}

}  // namespace
