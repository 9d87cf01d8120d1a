// The command loop and macros against a scripted server behind the verb
// hooks, with standard input fed from a file.
#include "programs/vltadmc/admin_loop.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "programs/vltadmc/admin_options.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Drives the command loop and the AdmCmd helpers against a fake link held in memory. A test
// scripts return codes by command text, feeds standard input from a file through run, then checks
// which commands arrived, in what order and with which flags, and what was printed. SendVerb
// records a command and queues one reply, which ReceivePayload hands over once. Settings travel
// through the global admc, so SetUp must run before a test fills it. The fake server is outside
// that reset: a test that calls SetUp again clears sent by hand, and its scripted codes stay in
// force.
struct Sent {
  std::string text;
  int implied;
  int confirm;
};

// Answers every AdmCmd with a text record naming the command and an end
// record with the code its script gives (0 by default).
class ScriptedServer : public AdmcLink {
 public:
  std::map<std::string, int> codes;         // command -> return code
  // Wins over codes, but only while the confirm byte of the verb is set. The same command sent
  // again without it falls back to codes or 0, which lets one command ask first and then succeed.
  std::map<std::string, int> confirmCodes;  // command sent with confirmation -> code
  std::vector<Sent> sent;
  // Counts calls, including those that find nothing pending.
  int receives = 0;
  bool authenticated = false;
  int pingRc = 0;

  int Ping() override { return pingRc; }
  int Reestablish() override { return 0; }
  int SendVerb(const std::vector<uint8_t>& verb) override {
    // The text length sits in bytes 6 and 7, high byte first: 0x00 0x0A gives 10.
    size_t n = (verb[6] << 8) | verb[7];
    // The text starts after ten header bytes and is taken as it comes, so a scripted command
    // matches only while the text is neither recoded nor enciphered.
    std::string text(verb.begin() + 10, verb.begin() + 10 + static_cast<long>(n));
    sent.push_back({text, verb[8], verb[9]});
    lastVerb = verb;
    int code = 0;
    if (verb[9] && confirmCodes.count(text)) code = confirmCodes[text];
    else if (codes.count(text)) code = codes[text];
    std::string reply = "ok:" + text + "~";
    // The text record is a 1, a two-byte length and the text. For "query node" the reply "ok:query
    // node~" has 14 characters, so the record starts 1, 0, 14.
    pending = {1, static_cast<uint8_t>(reply.size() >> 8), static_cast<uint8_t>(reply.size())};
    pending.insert(pending.end(), reply.begin(), reply.end());
    // The end record carries the code high byte first: 11 is sent as 0x00 0x0B, followed by four
    // zero bytes.
    pending.insert(pending.end(), {0xFF, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), 0, 0, 0, 0});
    return 0;
  }
  int ReceivePayload(std::vector<uint8_t>& payload) override {
    ++receives;
    // A reply can be read once. Reading again without a new SendVerb fails with 136, so a loop
    // that reads too often is noticed.
    if (pending.empty()) return 136;
    payload = pending;
    pending.clear();
    return 0;
  }
  uint8_t CodeSet() override { return codeSet; }
  bool Authenticated() override { return authenticated; }
  int Encipher(std::vector<uint8_t>& text) override {
    // XOR keeps the number of bytes, so the length fields of the verb are the same with and
    // without enciphering.
    for (uint8_t& b : text) b ^= 0x5A;  // stands for the session cipher
    return 0;
  }
  std::string ServerName() override { return "SERVER1"; }
  std::vector<std::string> texts() const {
    std::vector<std::string> t;
    for (const Sent& s : sent) t.push_back(s.text);
    return t;
  }
  Bytes pending;
  Bytes lastVerb;
  uint8_t codeSet = 21;
};

class AdminLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    messages_test::clearLocaleEnvironment();
    messages_test::captured().clear();
    nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    // Assigning a fresh state also puts maxrc back to 0, since the copy stores the new object's
    // value into the atomic.
    admc = AdmcState();
    output.clear();
  }
  void TearDown() override {
    // Normally run has closed the file and set in to null; this covers a run that was left early.
    if (in != nullptr) fclose(in);
    nlterm();
  }
  std::string file(const std::string& name, const std::string& body) {
    std::string path = dir.path() + "/" + name;
    // The temporary stream is closed at the end of this statement, so the body is on disk before
    // the caller opens the path.
    std::ofstream(path) << body;
    return path;
  }
  // Runs the loop over the given standard input.
  void run(const std::string& input) {
    in = fopen(file("stdin", input).c_str(), "r");
    ASSERT_NE(in, nullptr);
    AdmcConsole console;
    console.input = in;
    // Output of all kinds is joined into one string and the second argument is dropped, so shown
    // finds message ids and replies alike.
    console.out = [&](const std::string& t, int) { output += t; };
    console.prompt = [&](const std::string& t) { prompts += t; };
    console.rows = 0;
    CommandModeProcessing(server, console);
    fclose(in);
    in = nullptr;
  }
  bool shown(const char* id) { return output.find(id) != std::string::npos; }
  core_test::TempDir dir;
  ScriptedServer server;
  std::string output, prompts;
  FILE* in = nullptr;
};

TEST_F(AdminLoop, AdmCmdVerbBytes) {
  struct Case {
    uint8_t codeSet;
    bool authenticated;
    Bytes text;
  } cases[] = {
      {21, false, {'q', 'u', 'e', 'r', 'y', ' ', 'n', 'o', 'd', 'e'}},
      {22, false, {0x98, 0xA4, 0x85, 0x99, 0xA8, 0x40, 0x95, 0x96, 0x84, 0x85}},
      {21, true, {'q' ^ 0x5A, 'u' ^ 0x5A, 'e' ^ 0x5A, 'r' ^ 0x5A, 'y' ^ 0x5A, ' ' ^ 0x5A, 'n' ^ 0x5A,
                  'o' ^ 0x5A, 'd' ^ 0x5A, 'e' ^ 0x5A}},
  };
  for (const Case& c : cases) {
    server.codeSet = c.codeSet;
    server.authenticated = c.authenticated;
    ASSERT_EQ(cuAdmCmd(server, "query node", 1, 0), 0);
    // Total length 0x14 is 10 header bytes plus 10 of text. Bytes 8 and 9 are the implied and
    // confirm arguments, 1 and 0 here. Only the text differs between the cases.
    Bytes expected = {0x00, 0x14, 0xF0, 0xA5, 0x00, 0x00, 0x00, 0x0A, 0x01, 0x00};
    expected.insert(expected.end(), c.text.begin(), c.text.end());
    EXPECT_EQ(server.lastVerb, expected) << int(c.codeSet) << c.authenticated;
  }
}

TEST_F(AdminLoop, AdmCmdRespPayloadIsChecked) {
  struct Case {
    Bytes verb;
    int rc;
    size_t payload;
  } cases[] = {
      {{0x00, 0x06, 0xF1, 0xA5, 0xFF, 0x00}, 0, 2},
      {{0x00, 0x04, 0xF1, 0xA5}, 0, 0},
      {{0x00, 0x03, 0xF1, 0xA5}, 136, 0},        // under its own header
      {{0x00, 0x09, 0xF1, 0xA5, 0x01}, 136, 0},  // longer than received
      {{0x00, 0x05, 0xF0, 0xA5, 0x01}, 136, 0},  // another verb
      {{0x00, 0x04}, 136, 0},
  };
  for (const Case& c : cases) {
    // Starts with one byte, so a refused verb must actively clear the payload to give the expected
    // size of 0.
    Bytes payload{9};
    EXPECT_EQ(admcAdmCmdRespPayload(c.verb.data(), static_cast<uint32_t>(c.verb.size()), payload), c.rc);
    EXPECT_EQ(payload.size(), c.payload);
  }
}

TEST_F(AdminLoop, CommandModeSendsOnceAndTakesTheCode) {
  admc.mode = 0;
  admc.fullcmd = "query   node  x";
  server.codes["query node x"] = 11;
  // The command comes from fullcmd. Had standard input been read, "never read" would appear among
  // the sent texts.
  run("never read\n");
  // Runs of blanks between words shrink to one before sending, and the session closes with a
  // ROLLBACK.
  EXPECT_EQ(server.texts(), (std::vector<std::string>{"query node x", "ROLLBACK"}));
  EXPECT_EQ(server.sent[0].implied, 1);
  EXPECT_EQ(server.sent[0].confirm, 0);
  EXPECT_EQ(admc.maxrc.load(), 11);
  EXPECT_TRUE(shown("VLM8001I"));

  // A quote left open is not sent: 12.
  SetUp();
  server.sent.clear();
  admc.mode = 0;
  admc.fullcmd = "query 'node";
  run("");
  EXPECT_TRUE(server.sent.empty());
  EXPECT_EQ(admc.maxrc.load(), 12);
}

TEST_F(AdminLoop, TheEchoOfACommandHidesAPassword) {
  admc.echoall = 1;
  run("register node n1 secret1 contact=x\nupd admin a1 secret2\nreg node n2\nquery node secret3\n");
  // The server gets the command whole (the scripted one repeats it in its
  // reply); the echo never shows the password.
  EXPECT_EQ(server.sent[0].text, "register node n1 secret1 contact=x");
  // The search includes "Command: " because the scripted reply repeats the whole text, password
  // included, and lands in the same output.
  EXPECT_EQ(output.find("Command: register node n1 secret1"), std::string::npos) << output;
  EXPECT_EQ(output.find("Command: upd admin a1 secret2"), std::string::npos) << output;
  EXPECT_TRUE(shown("Command: register node n1 **** contact=x"));
  EXPECT_TRUE(shown("Command: upd admin a1 ****"));
  // With no password word there is nothing to mask, so no asterisks are added.
  EXPECT_TRUE(shown("Command: reg node n2"));
  EXPECT_TRUE(shown("Command: query node secret3"));
}

TEST_F(AdminLoop, InteractiveLinesContinuationsRepeatsAndQuit) {
  server.codes["bad"] = 3;
  // A trailing "-" joins the next line, and two quoted parts joined this way merge into one. "="
  // repeats the previous command. "QUI" is too short for QUIT and goes to the server, while QUIT
  // ends the loop before "not sent" is reached.
  run("query -\n  node\n\"a\" -\n\"b\"\n=\nQUI\nbad\nQUIT\nnot sent\n");
  EXPECT_EQ(server.texts(), (std::vector<std::string>{"query node", "\"ab\"", "\"ab\"", "QUI", "bad", "ROLLBACK"}));
  // Interactively at level 0 without NOCONFIRM the server may ask.
  EXPECT_EQ(server.sent[0].confirm, 1);
  EXPECT_EQ(server.sent[0].implied, 1);
  // The successful ROLLBACK after "bad" does not lower the status from 3.
  EXPECT_EQ(admc.maxrc.load(), 3);
}

TEST_F(AdminLoop, ConfirmationYesNoAndEndOfInput) {
  server.confirmCodes["remove node a"] = 1;
  server.confirmCodes["remove node b"] = 1;
  server.confirmCodes["remove node c"] = 1;
  run("remove node a\nmaybe\ny\nremove node b\nno\nremove node c\n");
  // a: asked, "maybe" asks again, yes sends it without confirmation; b: no;
  // c: the input ends at the question, which counts as No.
  EXPECT_EQ(server.texts(), (std::vector<std::string>{"remove node a", "remove node a", "remove node b", "remove node c"}));
  EXPECT_EQ(server.sent[1].confirm, 0);
  // The code 1 that stands for a question is not an error: neither asking nor declining raises the
  // exit status.
  EXPECT_EQ(admc.maxrc.load(), 0);
}

TEST_F(AdminLoop, HaltConfirmedEndsWithoutReadingAReply) {
  server.confirmCodes["HALT"] = 1;
  run("HALT\nyes\nquery node\n");
  EXPECT_EQ(server.texts(), (std::vector<std::string>{"HALT", "HALT"}));
  EXPECT_EQ(server.sent[1].confirm, 0);
  EXPECT_EQ(server.receives, 1);  // only the question's reply
}

TEST_F(AdminLoop, MacrosCommitRollBackAndNest) {
  std::string ok = file("ok.mac", "register node n1 p1 /* first */\nregister node %1 %2\n");
  // %1 and %2 are filled from the words after the file name, and the comment in the first line is
  // gone, with the blank before it, when the line is sent.
  run("macro " + ok + " n2 pw\n");
  EXPECT_EQ(server.texts(),
            (std::vector<std::string>{"register node n1 p1", "register node n2 pw", "COMMIT"}));
  // Macro lines go out with implied 0, leaving the closing COMMIT to settle them together.
  EXPECT_EQ(server.sent[0].implied, 0);
  EXPECT_EQ(server.sent[1].implied, 0);
  EXPECT_EQ(server.sent[2].implied, 1);

  // One failing line: ROLLBACK, the macro stops (8029), no COMMIT.
  SetUp();
  server.sent.clear();
  // This code stays scripted for the ITEMCOMMIT scenario below, which runs the same macro file.
  server.codes["register node bad"] = 3;
  std::string failing = file("bad.mac", "register node a\nregister node bad\nregister node c\n");
  run("macro " + failing + "\n");
  EXPECT_EQ(server.texts(), (std::vector<std::string>{"register node a", "register node bad", "ROLLBACK"}));
  EXPECT_TRUE(shown("VLM8029E"));
  EXPECT_EQ(admc.maxrc.load(), 3);

  // ITEMCOMMIT: every line by itself, the macro goes on, no COMMIT.
  SetUp();
  server.sent.clear();
  admc.itemcommit = 1;
  run("macro " + failing + "\n");
  EXPECT_EQ(server.texts(),
            (std::vector<std::string>{"register node a", "register node bad", "ROLLBACK", "register node c"}));
  EXPECT_EQ(server.sent[0].implied, 1);

  // A macro that opens itself: the eleventh level is refused with 1145.
  SetUp();
  server.sent.clear();
  std::string self = dir.path() + "/self.mac";
  // The path is built beforehand because the file has to contain its own name.
  file("self.mac", "macro " + self + "\n");
  run("macro " + self + "\n");
  EXPECT_TRUE(shown("VLM1145E"));
  EXPECT_EQ(admc.maxrc.load(), 16);
  // Each refused or finished level steps back, so the counter is 0 again after the deepest
  // nesting.
  EXPECT_EQ(admc.macrolevel, 0);
}

TEST_F(AdminLoop, RedirectionWritesTheReplyToAFile) {
  std::string f = dir.path() + "/reply.txt";
  // Only a ">" set off by blanks redirects: "x>y" is sent unchanged, an escaped one is sent as
  // text, and one without a file name gives 8037 and sends nothing.
  run("query node > " + f + "\nquery a\\> b\nquery x>y\nquery z >\n");
  EXPECT_EQ(server.texts(), (std::vector<std::string>{"query node", "query a > b", "query x>y"}));
  std::ifstream reply(f);
  std::string body((std::istreambuf_iterator<char>(reply)), std::istreambuf_iterator<char>());
  // The "~" that ends the scripted reply comes out as a line end.
  EXPECT_EQ(body, "ok:query node\n");
  EXPECT_EQ(output.find("ok:query node"), std::string::npos);
  EXPECT_TRUE(shown("VLM8037E"));
  EXPECT_EQ(admc.maxrc.load(), 11);

  // OUTFILE without a name keeps output on the console: "> f" creates no file.
  SetUp();
  server.sent.clear();
  admc.batchRedirectOutput = 1;
  std::string g = dir.path() + "/kept.txt";
  // The file exists beforehand with known content, so both truncating and writing it would show.
  file("kept.txt", "old\n");
  run("query node > " + g + "\n");
  std::ifstream kept(g);
  std::string old((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(old, "old\n");
  EXPECT_NE(output.find("ok:query node"), std::string::npos);
}

}  // namespace
