// Logon against a scripted server on loopback: the sign-on conversation, the
// mutual challenge-response (the server's side is played with the real DES
// and the password it knows), the answers a server may give instead of
// success, and the login callback requests each path makes.
#include "common/comm/logon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/crypto.h"
#include "common/comm/session.h"
#include "common/core/frontend_hooks.h"
#include "common/core/tracked_memory.h"
#include "common/options/client_options.h"
#include "common/platform/password_file.h"
#include "common/platform/privilege_test_support.h"
#include "common/platform/setuid.h"
#include "common/verbs/verb_session_test_support.h"

namespace {

using verb_session_test::ClientCall;
using verb_session_test::SessionPtr;
using verb_test::Bytes;
using verb_test::hex;
using verb_test::shortVerb;
using verb_test::VerbPeer;

// Two-byte numbers travel high byte first: be2(258) gives the bytes 01 02. Anything above 65535
// loses its upper bits.
Bytes be2(size_t v) { return Bytes{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; }
// A reference is four bytes, offset then length. The offset counts from the end of the verb's
// fixed part, not from its start, so the first text of a verb has offset 0.
Bytes ref(size_t offset, size_t length) { return be2(offset) + be2(length); }
// Bit 0 is the highest bit of byte 0. Bit 10, for example, falls in byte 1 (10 / 8) with mask 0x80
// >> 2 = 0x20. Bit numbers must stay below 128, the size of the 16-byte map.
Bytes mapOf(const std::vector<int>& bits) {
  Bytes map(16, '\0');
  for (int bit : bits) map[bit / 8] = static_cast<char>(map[bit / 8] | (0x80 >> (bit % 8)));
  return map;
}
// The verb code is the third byte of the four-byte header. A read that brought no complete header
// gives 0, which matches none of the codes the server waits for, so a closed connection ends the
// conversation like a wrong verb does.
uint8_t code(const Bytes& verb) { return verb.size() >= 4 ? static_cast<uint8_t>(verb[2]) : 0; }
// Reading past the end gives 0 instead of failing, so a truncated verb yields an empty reference.
size_t wordAt(const Bytes& verb, size_t at) {
  return at + 2 <= verb.size()
             ? (static_cast<uint8_t>(verb[at]) << 8) | static_cast<uint8_t>(verb[at + 1])
             : 0;
}
// The field a reference of a short-header verb names (data from dataStart).
Bytes field(const Bytes& verb, size_t refAt, size_t dataStart) {
  // The offset is relative to dataStart, and the caller must know how long the fixed part of that
  // verb is. A reference leading outside gives the text "<outside>" rather than an empty string,
  // because empty has a meaning of its own here: the identity or message was not sent.
  size_t offset = wordAt(verb, refAt), length = wordAt(verb, refAt + 2);
  if (dataStart + offset + length > verb.size()) return "<outside>";
  return verb.substr(dataStart + offset, length);
}

const Bytes kDate = hex("07 EA 0C 1F 0A 00 00");
// Node and password are in upper case because the client upper-cases what it is given, while the
// server below derives its key from the text exactly as it stands. A lower-case password here
// would fail every proof.
constexpr char kNode[] = "NODEA";
constexpr char kPassword[] = "SECRET";

// DES under a key, both directions, as the server computes it.
Bytes des(uint8_t direction, const Bytes& key, const Bytes& in) {
  // Direction 1 enciphers and 0 deciphers. The key is copied into a zeroed 16-byte block, so both
  // the 16-byte password key and the 8-byte session key can be passed.
  DESCrypt cipher;
  unsigned char k[16] = {};
  memcpy(k, key.data(), key.size() < 16 ? key.size() : 16);
  Bytes out(in.size() + 16, '\0');
  // The length goes in as the room available and comes back as the number of bytes produced. The
  // output is then cut to it, so that results can be compared whole with ==.
  uint32_t length = static_cast<uint32_t>(out.size());
  cipher.cipherData(direction, k, reinterpret_cast<const unsigned char*>(in.data()),
                    static_cast<uint32_t>(in.size()), reinterpret_cast<unsigned char*>(&out[0]),
                    &length);
  out.resize(length);
  return out;
}
// Derives the key with the same utEncKey routine of the product's DES class, but without
// upper-casing first. Both sides reach the same key only if the caller passes the password in
// upper case.
Bytes passwordKey(const std::string& password) {
  DESCrypt cipher;
  unsigned char key[16] = {};
  cipher.utEncKey(reinterpret_cast<const unsigned char*>(password.data()),
                  static_cast<uint32_t>(password.size()), key);
  return Bytes(reinterpret_cast<char*>(key), 16);
}

// What the server does on one connection.
struct Script {
  // Function bits announced in the Identify response. The server also acts on two of them: bit 6
  // makes it expect the enhanced sign-on message, bit 10 makes it use the enhanced authentication
  // for session types 4 and 5.
  std::vector<int> bits;
  uint8_t signOnResult = 0;  // SignOnResp result code (2 expired, 3 unknown node)
  uint8_t enhancedResult = 0;  // SignOnEResp result code
  uint8_t regMethod = 0;     // 1 open registration
  // Any value but 1 makes the server skip the challenge, yet it still sends the authentication
  // result, which the client has to read.
  uint8_t authOn = 1;
  bool badNodeProof = false;  // answer the node's (or the plain) challenge with a wrong proof
  bool badUserProof = false;
  // Four bytes are half a DES block, so such an answer cannot contain the proof.
  bool shortAnswer = false;  // only the first 4 bytes of the answer to the challenge
  uint8_t authResult = 1;  // AuthResult
  uint8_t nodeResult = 1;  // AuthResultEx
  uint8_t userResult = 1;
  std::string password;  // the node's password on this connection, when not the server's
};

// What the server saw on one connection.
struct Seen {
  // Stays 0 when the conversation ended before a SignOn arrived, which is how a test can tell that
  // the client broke off after Identify.
  uint8_t sessionType = 0;
  Bytes id;  // the identity SignOn names
  Bytes challengeNode;  // the client's first authentication message(s)
  Bytes challengeUser;
  // Separate from tokenSent: the server lets the exchange go on after any answer, so a test that
  // wants a correct one has to check this flag.
  bool tokenProved = false;  // the client's answer held the server's challenge
  bool tokenSent = false;
  // Filled only after the client answered the challenge. It stays empty when authentication is off
  // or was broken off.
  Bytes sessionKey;  // X1, as the server deciphered it
  std::vector<uint8_t> codes;  // every verb code after the authentication
  int signOffs = 0;
  bool verUpd = false;
  bool openReg = false;
};

// The server: connections one after another, each with the next script (the
// last one repeats). The password it checks against changes with a verifier
// update, as a real server's would.
class ScriptedServer {
 public:
  // The list must hold at least one script, since run falls back to the last one. The thread
  // starts here, so the server is already accepting while the test is still building its session.
  ScriptedServer(std::vector<Script> scripts, std::string password = kPassword)
      : scripts(std::move(scripts)), password(std::move(password)), thread([this] { run(); }) {}
  // The thread uses the members of this object, so it has to be joined before they are destroyed.
  // After an explicit stop this does nothing more.
  ~ScriptedServer() { stop(); }
  int port() const { return peer.port(); }
  const char* host() const { return peer.host(); }
  // Waits for a conversation in progress to end, which normally happens when the client closes its
  // side, so tests log off first. A connection's record is stored only after its conversation, so
  // seen() is complete for the finished connections only once stop has returned.
  void stop() {
    done = true;
    if (thread.joinable()) thread.join();
  }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return record;
  }
  std::string currentPassword() {
    std::lock_guard<std::mutex> lock(mutex);
    return password;
  }

 private:
  void run() {
    size_t round = 0;
    while (!done) {
      // The short wait lets the loop look at done again when nobody connects. Without it stop
      // would hang in the join.
      if (peer.acceptOne(100) < 0) continue;
      // With the scripts {expired, good}, the connections 0, 1 and 2 get the scripts 0, 1 and 1.
      const Script& script = scripts[round < scripts.size() ? round : scripts.size() - 1];
      round++;
      Seen s;
      converse(script, s);
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Stored even when the conversation broke off early, so the size of the record is the
        // number of connections accepted, not of sign-ons.
        record.push_back(s);
      }
      peer.closeConnection();
    }
  }
  bool has(const Script& script, int bit) {
    for (int b : script.bits)
      if (b == bit) return true;
    return false;
  }
  // Plays one connection: Identify (29, answered by 30), SignOn (26, answered by 28), the
  // challenge-response and its result, then whatever the client sends until it closes. An
  // unexpected verb in the first steps ends the conversation and leaves the later fields of Seen
  // at their defaults.
  void converse(const Script& script, Seen& s) {
    if (code(peer.readVerb()) != 29) return;
    Bytes name = "SERVER1", type = "Linux";
    Bytes body;
    body += '\x03';
    body += static_cast<char>(21);
    // Both texts follow the fixed part back to back: the name at offset 0 with length 7, the type
    // at offset 7 with length 5.
    body += kDate + ref(0, name.size()) + ref(name.size(), type.size());
    body += be2(5) + be2(2) + be2(1) + be2(7) + mapOf(script.bits);
    peer.sendBytes(shortVerb(30, body + name + type));
    Bytes signOn = peer.readVerb();
    if (code(signOn) != 26) return;
    s.sessionType = static_cast<uint8_t>(signOn[9]);
    // The reference to the identity starts at byte 11, and the texts of a SignOn begin at byte 42.
    s.id = field(signOn, 11, 42);
    // In this case the client sends a second message, and its answer (31) has to go out before the
    // ordinary response (28). The content of that message is not looked at.
    if (static_cast<uint8_t>(signOn[10]) == 2 && has(script, 6)) {
      peer.readVerb();
      Bytes e;
      e += static_cast<char>(script.enhancedResult);
      e += ref(0, 0) + Bytes(4, '\0') + be2(5) + be2(0) + hex("01 01 00") + be2(8) +
           Bytes(7, '\0');
      peer.sendBytes(shortVerb(31, e));
    }
    Bytes platform = "Linux";
    // The fixed part is 14 bytes: the reference, the result, the registration method, five
    // constant bytes, the authentication switch and a word. The single-step test near the end of
    // the file writes the same layout by hand.
    Bytes resp = ref(0, platform.size());
    resp += static_cast<char>(script.signOnResult);
    resp += static_cast<char>(script.regMethod);
    resp += hex("02 01 01 02 01");
    resp += static_cast<char>(script.authOn);
    resp += be2(1);
    peer.sendBytes(shortVerb(28, resp + platform));
    // A refused sign-on has no authentication. Draining still matters, because it records whether
    // the client sends a SignOff before it closes.
    if (script.signOnResult != 0 || script.enhancedResult != 0) return drain(s, Bytes());
    // An open registration comes from a node that has no password on the server yet, so no
    // challenge is exchanged for session type 2.
    if (s.sessionType == 2) return drain(s, Bytes());
    // A verifier update (type 3) uses the plain exchange even when bit 10 is on.
    bool enhanced = has(script, 10) && (s.sessionType == 4 || s.sessionType == 5);
    Bytes x1;
    // Without an answer from the client there is no result to send and nothing to drain, so the
    // connection is simply closed.
    if (script.authOn == 1 && !authenticate(script, s, enhanced, &x1)) return;
    s.sessionKey = x1;
    if (!enhanced) {
      peer.sendBytes(shortVerb(17, kDate + Bytes(1, static_cast<char>(script.authResult))));
    } else {
      Bytes r = kDate + kDate;
      r += static_cast<char>(script.nodeResult);
      r += static_cast<char>(script.userResult);
      r += ref(0, 0) + Bytes(20, '\0');
      peer.sendBytes(shortVerb(59, r));
    }
    drain(s, x1);
  }
  // The three steps; false when the client sent no answer to the challenge.
  bool authenticate(const Script& script, Seen& s, bool enhanced, Bytes* x1) {
    // The key is computed for each connection, so a sign-on after a verifier update is checked
    // against the new password. A script with its own password stands for a different node on the
    // same server.
    Bytes key = passwordKey(script.password.empty() ? currentPassword() : script.password);
    Bytes first = peer.readVerb();
    // The server's challenge. It is fixed, so the client's answer can be compared exactly, and it
    // has no zero byte, which would cut the literal short.
    Bytes y2 = "\x11\x22\x33\x44\x55\x66\x77\x88";
    // The client's message is X1 and X2, eight bytes each, enciphered under the password key. The
    // reply is X2 followed by Y2 under X1: returning X2 proves that the server could decipher the
    // message, and Y2 is its own challenge. With a different password on the client, X1 and X2
    // come out as garbage and the client sees a false proof. An empty message is an identity that
    // was not sent and gets an empty reply.
    auto answer = [&](const Bytes& msg, bool bad) -> Bytes {
      if (msg.empty()) return Bytes();
      Bytes plain = des(0, key, msg);
      *x1 = plain.substr(0, 8);
      Bytes x2 = plain.substr(8, 8);
      // Changing one byte of X2 falsifies the proof while the reply keeps its proper length and
      // encipherment, so the client can reject it only by comparing the value.
      if (bad) x2[0] = static_cast<char>(x2[0] ^ 0x5A);
      Bytes reply = des(1, *x1, x2 + y2);
      return script.shortAnswer ? reply.substr(0, 4) : reply;
    };
    Bytes second;
    if (!enhanced) {
      if (code(first) != 22) return false;
      // The data starts at byte 8 here: four bytes of header and one reference.
      s.challengeNode = field(first, 4, 8);
      Bytes reply = answer(s.challengeNode, script.badNodeProof);
      peer.sendBytes(shortVerb(22, ref(0, reply.size()) + reply));
      second = peer.readVerb();
      // A client that closed instead of answering gives an empty verb with code 0, so the flag
      // stays false and the decipherment after it is skipped.
      s.tokenSent = code(second) == 22;
      s.tokenProved = s.tokenSent && des(0, *x1, field(second, 4, 8)) == y2;
    } else {
      if (code(first) != 58) return false;
      // The data starts at byte 32: four bytes of header, two references of four bytes and 20 zero
      // bytes, the same layout that is built for the reply below.
      s.challengeNode = field(first, 4, 32);
      s.challengeUser = field(first, 8, 32);
      Bytes node = answer(s.challengeNode, script.badNodeProof);
      // Runs after the node's answer and overwrites X1 when a user message came. With both
      // identities sent the two messages are identical, so X1 is the same either way.
      Bytes user = answer(s.challengeUser, script.badUserProof);
      peer.sendBytes(shortVerb(58, ref(0, node.size()) + ref(node.size(), user.size()) +
                                       Bytes(20, '\0') + node + user));
      second = peer.readVerb();
      s.tokenSent = code(second) == 58;
      Bytes token = field(second, 4, 32);
      // The client's answer may stand in the node's or in the user's place. The user's is looked
      // at only when the node's is empty.
      if (token.empty()) token = field(second, 8, 32);
      s.tokenProved = s.tokenSent && des(0, *x1, token) == y2;
    }
    // True for any answer, right or wrong. The result sent afterwards comes from the script, not
    // from this check.
    return s.tokenSent;
  }
  // The rest of the conversation: transactions are committed, a verifier
  // update changes the password, until the client closes.
  void drain(Seen& s, const Bytes& x1) {
    for (;;) {
      Bytes verb = peer.readVerb();
      // An incomplete header means that the client closed the connection, the normal end of the
      // loop.
      if (verb.size() < 4) return;
      uint8_t c = code(verb);
      s.codes.push_back(c);
      if (c == 20) s.signOffs++;
      if (c == 221) s.openReg = true;
      if (c == 218) {
        s.verUpd = true;
        // The new password arrives enciphered under the session key of this connection, so a
        // verifier update makes sense only after an authenticated sign-on. It takes effect before
        // the 19 that follows is answered, so the client's next connection already meets the new
        // password.
        Bytes fresh = des(0, x1, field(verb, 8, 12));
        std::lock_guard<std::mutex> lock(mutex);
        password = fresh;
      }
      // The length is given explicitly because the second byte is zero and would end the literal.
      // Only this verb is answered here: the client waits for the outcome of its transaction,
      // while the others are just recorded.
      if (c == 19) peer.sendBytes(shortVerb(19, Bytes("\x01\x00", 2)));
    }
  }

  std::vector<Script> scripts;
  std::string password;
  VerbPeer peer;
  std::atomic<bool> done{false};
  std::mutex mutex;
  std::vector<Seen> record;
  // Must stay the last member. Members are constructed in the order of declaration, and the thread
  // uses all the others as soon as it starts.
  std::thread thread;
};

// The login callback: records every request and answers the prompts.
struct LoginCall {
  int request;
  std::string name;
  int status;
  std::string currentPassword;
  int userIdFlag;
};
// Guards the recorded calls and is held by the callback while it writes the typed answers. It is
// not recursive: code holding it must not call requests(), statuses() or resetLogin(), which take
// it themselves.
std::mutex loginMutex;
std::vector<LoginCall> loginCalls;
std::string typedPassword;     // requests 1, 3, 5, 9, 10, 11
std::string typedNewPassword;  // request 2
std::string typedNode;         // request 11

int recordLogin(int request, loginStruct_t* login) {
  std::lock_guard<std::mutex> lock(loginMutex);
  loginCalls.push_back({request, login->name != nullptr ? login->name : "", login->statusCode,
                        login->currentPassword != nullptr ? login->currentPassword : "",
                        login->userIdFlag});
  // The capacities count characters without the terminator, so snprintf gets one more. With
  // nothing typed the buffer is left as it came, which keeps a password already offered by the
  // client, such as the one from the options.
  if (login->passwordBuffer != nullptr && !typedPassword.empty())
    snprintf(login->passwordBuffer, login->passwordCapacity + 1, "%s", typedPassword.c_str());
  if (request == kLoginAsOtherNode && login->nodeBuffer != nullptr)
    snprintf(login->nodeBuffer, login->nodeCapacity + 1, "%s", typedNode.c_str());
  if (login->contactBuffer != nullptr)
    snprintf(login->contactBuffer, login->contactCapacity + 1, "admin at the desk");
  // Unlike the password, this is written even when nothing was typed, so a test that expects a
  // password change has to set typedNewPassword first.
  if (login->newPasswordBuffer != nullptr)
    snprintf(login->newPasswordBuffer, login->newPasswordCapacity + 1, "%s",
             typedNewPassword.c_str());
  return 0;
}

std::vector<int> requests() {
  std::lock_guard<std::mutex> lock(loginMutex);
  std::vector<int> out;
  for (const LoginCall& c : loginCalls) out.push_back(c.request);
  return out;
}
// Keeps the order of the reports, so tests can compare whole sequences, such as connecting
// followed by one failure for each round.
std::vector<int> statuses() {
  std::lock_guard<std::mutex> lock(loginMutex);
  std::vector<int> out;
  for (const LoginCall& c : loginCalls)
    if (c.request == kLoginReportStatus) out.push_back(c.status);
  return out;
}
int count(const std::vector<int>& values, int value) {
  int n = 0;
  for (int v : values) n += v == value;
  return n;
}

// Forgets the recorded calls but keeps the typed answers. Tests that run several cases in a loop
// need it, since their counts are for one case each.
void resetLogin() {
  std::lock_guard<std::mutex> lock(loginMutex);
  loginCalls.clear();
}

// Each test starts with the recording callback, empty answers, no privilege record and options for
// NODEA with its right password under PROMPT. Without further changes a Logon therefore succeeds
// against a default Script.
class LogonCase : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    if (HasFatalFailure()) return;
    FrontEndHooks hooks{};
    hooks.gsLoginCallback = recordLogin;
    feRegisterHooks(&hooks);
    {
      std::lock_guard<std::mutex> lock(loginMutex);
      loginCalls.clear();
      typedPassword.clear();
      typedNewPassword.clear();
      typedNode.clear();
    }
    // The process-wide privilege record is taken out and kept, so a test starts without one and
    // can install its own. TearDown puts the former record back and frees the one the test left.
    savedPerms = platform::replaceExtPerms(nullptr);
    options.tcpBuffSize = 32768;
    options.commMethod = kCommMethodTcpIp;
    snprintf(options.nodeName, sizeof options.nodeName, "%s", kNode);
    snprintf(options.password, sizeof options.password, "%s", kPassword);
    options.passwordAccess = kPwPrompt;
  }
  void TearDown() override {
    feRegisterHooks(nullptr);
    extPerms* made = platform::replaceExtPerms(savedPerms);
    vltFree(made, __FILE__, __LINE__);
    comm_test::CatalogueCase::TearDown();
  }
  // The session works on the options object passed in, not on a private copy: LogonNewSession
  // changes the node name there. That object must therefore live at least as long as the session.
  SessionPtr session(ScriptedServer& server, clientOptions& opts) {
    snprintf(opts.tcpServerAddress, sizeof opts.tcpServerAddress, "%s", server.host());
    opts.tcpPort = server.port();
    return SessionPtr(new_SessionObject(&opts, 1));
  }
  SessionPtr session(ScriptedServer& server) { return session(server, options); }

  clientOptions options{CLBackup};
  extPerms* savedPerms = nullptr;
};

// ---- Sign-on and the challenge-response -------------------------------------------------------

// The three sign-ons of a password change: the first, the verifier update
// (session type 3), and a proved sign-on with the new password, which the
// server now holds.
void expectPasswordChanged(ScriptedServer& server, const std::string& newPassword) {
  std::vector<Seen> seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].sessionType, 3);
  EXPECT_TRUE(seen[1].verUpd);
  EXPECT_EQ(seen[2].sessionType, 4);
  EXPECT_TRUE(seen[2].tokenProved);
  EXPECT_EQ(server.currentPassword(), newPassword);
}

TEST_F(LogonCase, APlainSignOnProvesBothSidesReportsTheConnectionAndSignsOffOnce) {
  ScriptedServer server({Script{}});
  SessionPtr sess = session(server);
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(Logon(sess.get()), 0);
  EXPECT_EQ(sess->sessGetState(), sSignedOn);
  EXPECT_EQ(sess->sessGetUint8(23), 1);
  EXPECT_EQ(sess->sessGetBool(67), 0);
  EXPECT_EQ(sess->sessGetUint8(56), 1);
  // Taken while the session is still signed on. Comparing it with the X1 that the server
  // deciphered shows that both sides ended with the same session key.
  Bytes key(reinterpret_cast<char*>(sess->sessionKey), 8);
  EXPECT_EQ(Logoff(sess.get()), 0);
  server.stop();
  std::vector<Seen> seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].sessionType, 4);
  EXPECT_EQ(seen[0].challengeNode.size(), 16u);
  EXPECT_TRUE(seen[0].tokenProved);
  EXPECT_EQ(seen[0].sessionKey, key);
  EXPECT_EQ(seen[0].signOffs, 1);
  // SignOff is the one verb sent after the authentication, so a Logon followed by a Logoff starts
  // no transaction.
  EXPECT_EQ(seen[0].codes, std::vector<uint8_t>{20});
  std::vector<int> calls = requests();
  EXPECT_EQ(count(calls, kLoginConnected), 1);
  EXPECT_EQ(statuses(), std::vector<int>{kLoginStatusConnecting});
  // Taken only after requests() and statuses() have returned, because both lock the same mutex.
  std::lock_guard<std::mutex> lock(loginMutex);
  EXPECT_EQ(loginCalls.front().request, kLoginLogIn);
}

TEST_F(LogonCase, WithAuthenticationOffNoChallengeIsSentButTheResultIsRead) {
  Script script;
  script.authOn = 0;
  ScriptedServer server({script});
  SessionPtr sess = session(server);
  ASSERT_EQ(Logon(sess.get()), 0);
  EXPECT_EQ(sess->sessGetBool(67), 1);
  EXPECT_EQ(sess->sessGetUint8(23), 0);
  Logoff(sess.get());
  server.stop();
  ASSERT_EQ(server.seen().size(), 1u);
  EXPECT_TRUE(server.seen()[0].challengeNode.empty());
  EXPECT_EQ(server.seen()[0].codes, std::vector<uint8_t>{20});
}

// A server whose proof is false learns nothing it could test password
// guesses against: no answer to its challenge, no SignOff, 137.
TEST_F(LogonCase, AFalseProofGetsNoAnswerAndFailsWithTheAbortFlag) {
  // A case without a user id sends the node's message alone, and one with another user id sends
  // the user's alone. Only a user id equal to the node name sends both, so only there can a good
  // node proof stand beside a false user proof.
  const struct {
    const char* what;
    std::vector<int> bits;
    const char* userId;
    bool badNode, badUser;
    bool shortAnswer = false;
  } cases[] = {
      {"plain exchange", {}, "", true, false},
      {"plain exchange, an answer too short to hold a proof", {}, "", false, false, true},
      {"enhanced, an answer too short to hold a proof", {10}, "", false, false, true},
      {"enhanced, the node alone", {10}, "", true, false},
      {"enhanced, another user id", {10}, "ALICE", false, true},
      // Both identities sent: the node's good proof does not cover the user's.
      {"enhanced, user id equal to the node", {10}, kNode, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    resetLogin();
    Script script;
    script.bits = c.bits;
    script.badNodeProof = c.badNode;
    script.badUserProof = c.badUser;
    script.shortAnswer = c.shortAnswer;
    ScriptedServer server({script});
    SessionPtr sess = session(server);
    // Attribute 52 stops the retries. Without it a failed authentication would start further
    // rounds, and the single connection expected below would not hold.
    sess->sessSetBool(52, 1);
    if (c.userId[0] != '\0') {
      sess->sessSetBool(55, 1);
      sess->sessSetString(57, c.userId);
    }
    EXPECT_EQ(Logon(sess.get()), 137);
    // Attribute 31 is the abort flag that Logoff's contract mentions: with it set, the session is
    // closed without a SignOff.
    EXPECT_EQ(sess->sessGetUint8(31), 1);
    EXPECT_EQ(sess->sessGetUint8(23), 0);
    server.stop();
    std::vector<Seen> seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].tokenSent);
    EXPECT_EQ(seen[0].signOffs, 0);
    EXPECT_EQ(count(statuses(), kLoginStatusAuthFailed), 1);
  }
}

// What a failed sign-on held of its secrets is gone from the session: the
// session key it offered (X1) and the password it was given.
TEST_F(LogonCase, AFailedSignOnLeavesNeitherTheSessionKeyNorThePasswordInTheSession) {
  const struct {
    const char* what;
    std::vector<int> bits;
    const char* typed;  // the password typed at the prompt
    bool badNode;
  } cases[] = {
      {"plain exchange, a wrong password", {}, "wrong1", false},
      {"plain exchange, a false proof", {}, kPassword, true},
      {"enhanced, a wrong password", {10}, "wrong1", false},
      {"enhanced, a false proof", {10}, kPassword, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    resetLogin();
    // With no password in the options, the one typed at the prompt is used, so each row decides
    // what the session holds when the authentication fails.
    options.password[0] = '\0';
    {
      std::lock_guard<std::mutex> lock(loginMutex);
      typedPassword = c.typed;
    }
    Script script;
    script.bits = c.bits;
    script.badNodeProof = c.badNode;
    ScriptedServer server({script});
    SessionPtr sess = session(server);
    sess->sessSetBool(52, 1);  // one round
    EXPECT_EQ(Logon(sess.get()), 137);
    server.stop();
    ASSERT_EQ(server.seen().size(), 1u);
    // Shows that the client had really made and sent a session key. Otherwise the zeros checked
    // below could come from a session that never held any secret.
    EXPECT_EQ(server.seen()[0].challengeNode.size(), 16u) << "the exchange was not reached";
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(sess->sessionKey), sizeof sess->sessionKey),
              Bytes(sizeof sess->sessionKey, '\0'));
    // 64 characters and the terminator: the whole buffer is compared, so a remainder behind an
    // early zero byte would be noticed too.
    EXPECT_EQ(Bytes(sess->sessPasswordBuffer(), 65), Bytes(65, '\0'));
  }
}

TEST_F(LogonCase, TheEnhancedExchangeSendsOneMessagePerIdentity) {
  const struct {
    const char* what;
    const char* userId;
    bool node, user;
  } cases[] = {
      {"no user id: the node alone", "", true, false},
      {"another user id: the user alone", "alice", false, true},
      {"the node's own name: both, identical", kNode, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    resetLogin();
    Script script;
    script.bits = {6, 10};
    ScriptedServer server({script});
    SessionPtr sess = session(server);
    // A session that signs on a user id sends the node's name as one when
    // it has none: the node alone is a session without user id.
    if (c.userId[0] != '\0') {
      sess->sessSetBool(55, 1);
      sess->sessSetString(57, c.userId);
    }
    ASSERT_EQ(Logon(sess.get()), 0);
    EXPECT_EQ(sess->sessGetUint8(23), 1);
    // Attribute 54 says who authenticated according to the server's result, not which messages
    // were sent. The default script accepts node and user, so it is 3 in all three rows, even
    // where only one message went out.
    EXPECT_EQ(sess->sessGetUint8(54), 3);
    EXPECT_NE(Bytes(reinterpret_cast<char*>(sess->sessionKey), 8), Bytes(8, '\0'));
    EXPECT_EQ(count(requests(), kLoginConnected), 1);
    Logoff(sess.get());
    server.stop();
    std::vector<Seen> seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].challengeNode.empty(), !c.node);
    EXPECT_EQ(seen[0].challengeUser.empty(), !c.user);
    if (c.node && c.user) {
      EXPECT_EQ(seen[0].challengeNode, seen[0].challengeUser);
    }
    EXPECT_TRUE(seen[0].tokenProved);
  }
}

TEST_F(LogonCase, TheEnhancedResultDecidesWhoAuthenticated) {
  // The password is right and every proof holds in all rows, so the differences come from the
  // server's final result alone. A user refused with 4 gives 80, a node refused with 4 gives 137,
  // and an expired node (3) does no harm as long as the user is accepted.
  const struct {
    uint8_t node, user;
    int rc;
    uint8_t identity;
  } cases[] = {
      {1, 4, 80, 1},   // user id locked: the node alone, and the sign-on fails
      {1, 1, 0, 3},    // both
      {3, 1, 0, 2},    // node expired: the user id alone
      {4, 1, 137, 0},  // node refused
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.node) + "/" + std::to_string(c.user));
    Script script;
    script.bits = {10};
    script.nodeResult = c.node;
    script.userResult = c.user;
    ScriptedServer server({script});
    SessionPtr sess = session(server);
    sess->sessSetBool(55, 1);
    sess->sessSetBool(52, 1);
    sess->sessSetString(57, "ALICE");
    EXPECT_EQ(Logon(sess.get()), c.rc);
    EXPECT_EQ(sess->sessGetUint8(54), c.identity);
    if (c.identity == 1) {
      EXPECT_EQ(sess->sessGetUint16(49), 2);
    }
  }
}

// The enhanced sign-on answers for the user id alone.
TEST_F(LogonCase, AnUnknownOrRemovedUserIdEndsTheSignOnAndIsForgotten) {
  // The ordinary sign-on result stays 0, so the node itself is accepted and the failure can only
  // come from the enhanced answer. Result 21 follows the usual rule of adding 50 and gives 71.
  // Result 3 would give 53 by that rule, but for a user id it becomes 940.
  const struct {
    uint8_t enhanced;
    int rc;
    uint8_t detail;
  } cases[] = {
      {3, 940, 5},   // not registered
      {21, 71, 7},   // removed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rc);
    Script script;
    script.bits = {6, 10};
    script.enhancedResult = c.enhanced;
    ScriptedServer server({script});
    SessionPtr sess = session(server);
    sess->sessSetBool(55, 1);
    sess->sessSetString(57, "ALICE");
    EXPECT_EQ(Logon(sess.get()), c.rc);
    EXPECT_EQ(sess->sessGetUint8(56), c.detail);
    // The refused user id is removed from the session, so a later attempt with the same session
    // does not offer it again.
    EXPECT_STREQ(sess->sessGetString(57), "");
    server.stop();
    ASSERT_EQ(server.seen().size(), 1u);
    EXPECT_EQ(server.seen()[0].signOffs, 0);
  }
}

TEST_F(LogonCase, AStorageAgentReachedDirectlyIsRefusedExceptByTheAdministrativeClient) {
  // Bit 21 alone makes the backup client give up with 961. The administrative client passes with
  // it, and so does the backup client when bit 16 is announced as well.
  const struct {
    cliType_t type;
    std::vector<int> bits;
    int rc;
  } cases[] = {
      {CLBackup, {21}, 961},
      {CLAdmin, {21}, 0},
      {CLBackup, {16, 21}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.bits.size()));
    clientOptions opts{c.type};
    opts.tcpBuffSize = 32768;
    opts.commMethod = kCommMethodTcpIp;
    snprintf(opts.nodeName, sizeof opts.nodeName, "%s", kNode);
    snprintf(opts.password, sizeof opts.password, "%s", kPassword);
    Script script;
    script.bits = c.bits;
    ScriptedServer server({script});
    SessionPtr sess = session(server, opts);
    EXPECT_EQ(Logon(sess.get()), c.rc);
    EXPECT_EQ(sess->sessGetState() == sSignedOn, c.rc == 0);
    Logoff(sess.get());
    server.stop();
    ASSERT_EQ(server.seen().size(), 1u);
    // The refused peer never saw a sign-on.
    EXPECT_EQ(server.seen()[0].sessionType == 0, c.rc == 961);
  }
}

// ---- Wrong and expired passwords --------------------------------------------------------------

TEST_F(LogonCase, AWrongPasswordAtThePromptEndsAfterThreeRoundsOrOneWithStopRetrying) {
  for (int stop : {0, 1}) {
    SCOPED_TRACE(stop);
    options.password[0] = '\0';
    {
      std::lock_guard<std::mutex> lock(loginMutex);
      loginCalls.clear();
      typedPassword = "wrong";
    }
    ScriptedServer server({Script{}});
    SessionPtr sess = session(server);
    sess->sessSetBool(52, stop);
    EXPECT_EQ(Logon(sess.get()), 137);
    EXPECT_NE(sess->sessGetState(), sSignedOn);
    server.stop();
    // The first round uses the password from the opening login request, and the two further rounds
    // ask again. That makes three connections and two password requests, or one connection and no
    // request when retries are stopped.
    size_t rounds = stop ? 1 : 3;
    EXPECT_EQ(server.seen().size(), rounds);
    // Connecting is reported once for the whole Logon, not once for each connection, while the
    // failure is reported in each round.
    std::vector<int> expected{kLoginStatusConnecting};
    for (size_t i = 0; i < rounds; i++) expected.push_back(kLoginStatusAuthFailed);
    EXPECT_EQ(statuses(), expected);
    // The password is asked for again before each further round.
    EXPECT_EQ(count(requests(), kLoginAskPassword), static_cast<int>(rounds) - 1);
    for (const Seen& s : server.seen()) EXPECT_FALSE(s.tokenSent);
  }
}

TEST_F(LogonCase, AnExpiredPasswordIsChangedAtThePromptAndTheNewOneSignsOn) {
  psSetpswdA();
  Script expired;
  expired.signOnResult = 2;
  // The three connections are the refused sign-on, the verifier update and the new sign-on. The
  // update still authenticates with the old password, which the server replaces only while it
  // drains that connection.
  ScriptedServer server({expired, Script{}, Script{}});
  typedNewPassword = "fresh1";
  SessionPtr sess = session(server);
  ASSERT_EQ(Logon(sess.get()), 0);
  EXPECT_STREQ(sess->sessPasswordBuffer(), "FRESH1");
  // Ends at 4, the session type of the last sign-on. The update in between used type 3, and
  // leaving it there would make the next Logon start another update.
  EXPECT_EQ(sess->sessGetUint8(19), 4);
  Logoff(sess.get());
  server.stop();
  expectPasswordChanged(server, "FRESH1");
  EXPECT_EQ(count(requests(), kLoginPasswordExpired), 1);
  std::lock_guard<std::mutex> lock(loginMutex);
  for (const LoginCall& c : loginCalls) {
    if (c.request != kLoginPasswordExpired) continue;
    EXPECT_EQ(c.name, kNode);
    EXPECT_EQ(c.currentPassword, kPassword);
  }
}

TEST_F(LogonCase, TheUsersPasswordChangeUpdatesTheServerAndSignsOnAgainWithTheNewPassword) {
  psSetpswdA();
  ScriptedServer server({Script{}});
  SessionPtr sess = session(server);
  ASSERT_EQ(Logon(sess.get()), 0);
  resetLogin();
  // The callback writes this into the new password buffer for request 4 as well, so it has to
  // match the argument passed below.
  typedNewPassword = "next1";
  EXPECT_EQ(NewPassword(sess.get(), kPassword, "next1"), 0);
  EXPECT_EQ(sess->sessGetState(), sSignedOn);
  EXPECT_EQ(sess->sessGetUint8(19), 4);
  EXPECT_STREQ(sess->sessPasswordBuffer(), "NEXT1");
  Logoff(sess.get());
  server.stop();
  expectPasswordChanged(server, "NEXT1");
  EXPECT_EQ(count(requests(), kLoginChangePassword), 1);
  EXPECT_EQ(count(statuses(), kLoginStatusChanged), 1);
}

TEST_F(LogonCase, LoggingOnAsAnotherNodeSignsOnWithItsNameAndPassword) {
  Script first, second;
  first.bits = second.bits = {10};
  // Only the second connection checks against this password. The first falls back to the server's
  // own, which belongs to NODEA.
  second.password = "BPASS";
  ScriptedServer server({first, second});
  SessionPtr sess = session(server);
  ASSERT_EQ(Logon(sess.get()), 0);
  typedNode = "nodeb";
  typedPassword = "bpass";
  EXPECT_EQ(LogonNewSession(sess.get()), 0);
  // The typed name is upper-cased and replaces the node name in the caller's options. It also
  // becomes the session's user id, attribute 57.
  EXPECT_STREQ(options.nodeName, "NODEB");
  EXPECT_STREQ(sess->sessGetString(57), "NODEB");
  EXPECT_EQ(options.virtualNodeName, 1);
  EXPECT_EQ(sess->sessGetState(), sSignedOn);
  Logoff(sess.get());
  server.stop();
  std::vector<Seen> seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].id, "NODEB");
  EXPECT_TRUE(seen[1].tokenProved);
  EXPECT_EQ(count(requests(), kLoginAsOtherNode), 1);
}

TEST_F(LogonCase, AFailedLogonAsAnotherNodeRestoresTheFormerIdentity) {
  Script first, second;
  first.bits = second.bits = {10};
  second.password = "NOTTHIS";
  ScriptedServer server({first, second});
  SessionPtr sess = session(server);
  ASSERT_EQ(Logon(sess.get()), 0);
  // One round is enough: the typed password never matches, so further rounds would only repeat the
  // failure.
  sess->sessSetBool(52, 1);
  typedNode = "nodeb";
  typedPassword = "bpass";
  EXPECT_EQ(LogonNewSession(sess.get()), 137);
  // Node name, session attribute, password and virtual node flag all have to return together. A
  // former name left with the new password would make the next Logon fail.
  EXPECT_STREQ(options.nodeName, kNode);
  EXPECT_STREQ(sess->sessGetString(5), kNode);
  EXPECT_STREQ(sess->sessPasswordBuffer(), kPassword);
  EXPECT_EQ(options.virtualNodeName, 0);
}

TEST_F(LogonCase, LoggingOnAsAnotherNodeNeedsBit10AndANodeName) {
  // Without bit 10 the request is refused with 58 before the user is asked. With it the callback
  // runs, and an empty name gives 407. In both cases the existing session stays signed on under
  // its old name.
  const struct {
    std::vector<int> bits;
    const char* node;
    int rc;
    int prompts;
  } cases[] = {
      {{}, "nodeb", 58, 0},
      {{10}, "", 407, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rc);
    resetLogin();
    Script script;
    script.bits = c.bits;
    ScriptedServer server({script});
    SessionPtr sess = session(server);
    ASSERT_EQ(Logon(sess.get()), 0);
    typedNode = c.node;
    EXPECT_EQ(LogonNewSession(sess.get()), c.rc);
    EXPECT_STREQ(options.nodeName, kNode);
    EXPECT_EQ(sess->sessGetState(), sSignedOn);
    EXPECT_EQ(count(requests(), kLoginAsOtherNode), c.prompts);
    Logoff(sess.get());
  }
}

// ---- Unknown nodes ----------------------------------------------------------------------------

TEST_F(LogonCase, AnUnknownNodeRegistersItselfWhenTheServerAllowsItThenSignsOn) {
  psSetpswdA();
  Script unknown;
  unknown.signOnResult = 3;
  unknown.regMethod = 1;
  typedPassword = "newnode";
  // The server starts with the new node's password already in place, because drain only notes that
  // a registration came and does not take the password out of it.
  ScriptedServer server({unknown, Script{}, Script{}}, "NEWNODE");
  SessionPtr sess = session(server);
  ASSERT_EQ(Logon(sess.get()), 0);
  EXPECT_EQ(sess->sessGetUint8(19), 4);
  EXPECT_EQ(sess->sessGetState(), sSignedOn);
  Logoff(sess.get());
  server.stop();
  std::vector<Seen> seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].sessionType, 2);
  EXPECT_TRUE(seen[1].openReg);
  // The registering session exchanges no challenge. The new password is first proved on the third
  // connection.
  EXPECT_TRUE(seen[1].challengeNode.empty());
  EXPECT_EQ(seen[2].sessionType, 4);
  EXPECT_TRUE(seen[2].tokenProved);
  EXPECT_EQ(count(requests(), kLoginOpenRegistration), 1);
}

TEST_F(LogonCase, AnUnknownNodeWithoutOpenRegistrationGets53) {
  // The second row offers open registration, but the API client does not prompt here, so it ends
  // like a closed server. 53 is the sign-on result 3 plus 50.
  const struct {
    const char* what;
    cliType_t type;
    uint8_t regMethod;
  } cases[] = {
      {"closed registration", CLBackup, 0},
      {"the API without front-end prompting", CLAPI, 1},
  };
  psSetpswdA();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    resetLogin();
    clientOptions opts{c.type};
    opts.tcpBuffSize = 32768;
    opts.commMethod = kCommMethodTcpIp;
    snprintf(opts.nodeName, sizeof opts.nodeName, "%s", kNode);
    snprintf(opts.password, sizeof opts.password, "%s", kPassword);
    Script unknown;
    unknown.signOnResult = 3;
    unknown.regMethod = c.regMethod;
    ScriptedServer server({unknown});
    SessionPtr sess = session(server, opts);
    EXPECT_EQ(Logon(sess.get()), 53);
    server.stop();
    EXPECT_EQ(server.seen().size(), 1u);
    EXPECT_EQ(count(requests(), kLoginOpenRegistration), 0);
  }
}

// ---- Without access to the password file (as the test user) -------------------------------------

std::string joined(const std::vector<int>& values) {
  std::string out;
  for (int v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
  return out;
}

class LogonAsUserCase : public LogonCase {
 protected:
  void SetUp() override {
    std::string reason = platform_test::privilegeSkipReason(dir.path());
    // The skip returns before the base SetUp, so nothing is installed for a test that cannot run.
    if (!reason.empty()) GTEST_SKIP() << reason;
    LogonCase::SetUp();
  }
  // Runs body in a child as the test user, whose process may not reach the
  // password file.
  platform_test::ChildResult asUser(const std::function<std::string()>& body) {
    // The callback's records are made in the child's memory and the parent does not see them, so
    // body has to return everything to be checked as one text. The scripted server keeps running
    // in the parent, and its record is read there.
    platform_test::TestUser user = platform_test::testUser();
    return platform_test::runAsUser(user.uid, user.gid, [&] {
      // The record is built anew inside the child, so it reflects the rights of the test user
      // instead of those of the parent process.
      extPerms* old = platform::replaceExtPerms(psExtPConstructor(nullptr));
      vltFree(old, __FILE__, __LINE__);
      std::string result = body();
      // Buffered output is written out before the child ends, so it is not lost with the process.
      fflush(nullptr);
      return result;
    });
  }
  core_test::TempDir dir{platform_test::kTestUserDirMode};
};

TEST_F(LogonAsUserCase, OpenRegistrationIsImpossibleWithoutThePasswordFile) {
  Script unknown;
  unknown.signOnResult = 3;
  unknown.regMethod = 1;
  ScriptedServer server({unknown});
  platform_test::ChildResult result = asUser([&] {
    SessionPtr sess = session(server);
    int rc = Logon(sess.get());
    return std::to_string(rc) + " " + joined(statuses()) + " " +
           std::to_string(count(requests(), kLoginOpenRegistration));
  });
  EXPECT_TRUE(result.exitedWith(0));
  // The return code, then the statuses (7 connecting, 1 registration impossible), then the number
  // of registration requests. The server allowed the registration, so the refusal is the client's
  // own.
  EXPECT_EQ(result.output, "53 7,1 0");
  server.stop();
  EXPECT_EQ(server.seen().size(), 1u);
}

TEST_F(LogonAsUserCase, AnExpiredPasswordCannotBeChangedOutsideUserIdModeWithoutThePasswordFile) {
  Script expired;
  expired.signOnResult = 2;
  ScriptedServer server({expired});
  platform_test::ChildResult result = asUser([&] {
    SessionPtr sess = session(server);
    testing::internal::CaptureStderr();
    int rc = Logon(sess.get());
    std::string err = testing::internal::GetCapturedStderr();
    size_t messages = 0;
    // The search resumes one character behind the last hit, so the same message is not counted
    // twice.
    for (size_t at = err.find("VLM1831E"); at != std::string::npos;
         at = err.find("VLM1831E", at + 1))
      messages++;
    return std::to_string(rc) + " " + std::to_string(messages) + " " +
           std::to_string(count(requests(), kLoginPasswordExpired));
  });
  EXPECT_TRUE(result.exitedWith(0));
  // Each of the three rounds is refused the same way; the callback is never asked.
  EXPECT_EQ(result.output, "137 3 0");
  server.stop();
  EXPECT_EQ(server.seen().size(), 3u);
}

TEST_F(LogonAsUserCase, APasswordChangeIsRefusedWithoutThePasswordFile) {
  platform_test::ChildResult result = asUser([&] {
    SessionPtr sess(new_SessionObject(&options, 1));
    int rc = NewPassword(sess.get(), kPassword, "next1");
    return std::to_string(rc) + " " + joined(statuses()) + " " +
           std::to_string(count(requests(), kLoginChangePassword));
  });
  EXPECT_TRUE(result.exitedWith(0));
  // Status 13 is the only one reported: there is no 7, so the change is refused before any
  // connection is tried. No server is started for this test for that reason.
  EXPECT_EQ(result.output, "137 13 0");
}

// ---- With the password file (as root) ------------------------------------------------------------

class LogonPasswordFileCase : public LogonCase {
 protected:
  void SetUp() override {
    LogonCase::SetUp();
    if (HasFatalFailure()) return;
    // Checked after the base SetUp, so the callback and options are in place and TearDown has
    // something to undo.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own the password file";
    // A set-uid program's record: every raise and drop is counted.
    auto* perms = static_cast<extPerms*>(vltCalloc(1, sizeof(extPerms), __FILE__, __LINE__));
    perms->switchNeeded = 1;
    perms->pswdAuthorized = 1;
    vltFree(platform::replaceExtPerms(perms), __FILE__, __LINE__);
    options.passwordAccess = kPwGenerate;
    // Left empty under GENERATE, so the password has to come from the file. A value here would
    // hide a failure to read it.
    options.password[0] = '\0';
    snprintf(options.passwordDir, sizeof options.passwordDir, "%s", dir.path().c_str());
    snprintf(options.serverName, sizeof options.serverName, "SERVER1");
    psSetPswdFileOption(options.passwordDir, "", path);
  }
  // The number of privilege raises not yet dropped: 0 means balanced. -1 stands for no record at
  // all and fails a comparison with 0 as well.
  int nesting() {
    extPerms perms{};
    return platform::extPermsSnapshot(&perms) ? perms.nestCount : -1;
  }
  // Writes the entry under the same node and server name that the options carry. With another name
  // the session would not find it.
  void store(const char* password) {
    pswdFileInfo record{};
    record.fileName = path;
    ASSERT_EQ(dsSetPassword(&record, 0, password, nullptr, "", kNode, "SERVER1", "", "", path), 0);
  }
  std::string stored() {
    pswdFileInfo record{};
    record.fileName = path;
    char password[kPswdPasswordSize] = {}, user[kPswdFieldSize] = {};
    if (dsGetPassword(&record, 0, user, nullptr, password, kNode, "SERVER1", "", "", path, 0) != 0)
      return "<none>";
    return password;
  }
  core_test::TempDir dir;
  char path[kPswdPathSize] = {};
};

TEST_F(LogonPasswordFileCase, AnExpiredStoredPasswordIsReplacedByAGeneratedOneThatTheNextLogonUses) {
  store(kPassword);
  Script expired;
  expired.signOnResult = 2;
  // One script for each connection: the refusal, the verifier update and the new sign-on belong to
  // the first session, the fourth to the second session.
  ScriptedServer server({expired, Script{}, Script{}, Script{}});
  {
    SessionPtr sess = session(server);
    ASSERT_EQ(Logon(sess.get()), 0);
    EXPECT_EQ(nesting(), 0);
    Logoff(sess.get());
  }
  std::string fresh = stored();
  EXPECT_EQ(fresh.size(), 63u);
  // File and server must hold the same text. If only one of them had been changed, the node could
  // not sign on again without help.
  EXPECT_EQ(server.currentPassword(), fresh);
  // A new session reads the new password from the file and signs on with it.
  {
    SessionPtr sess = session(server);
    ASSERT_EQ(Logon(sess.get()), 0);
    Logoff(sess.get());
  }
  server.stop();
  std::vector<Seen> seen = server.seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].sessionType, 3);
  EXPECT_TRUE(seen[1].verUpd);
  EXPECT_TRUE(seen[2].tokenProved);
  EXPECT_TRUE(seen[3].tokenProved);
  EXPECT_EQ(count(requests(), kLoginPasswordExpired), 0);
  EXPECT_EQ(count(statuses(), kLoginStatusChanged), 1);
  EXPECT_EQ(nesting(), 0);
}

TEST_F(LogonPasswordFileCase, ARejectedStoredPasswordIsTriedOnceMoreWithBalancedPrivileges) {
  store("STALE");
  ScriptedServer server({Script{}});
  SessionPtr sess = session(server);
  EXPECT_EQ(Logon(sess.get()), 137);
  EXPECT_EQ(nesting(), 0);
  server.stop();
  // One retry is made with the stored password, although nobody is asked for another. The failure
  // is reported once, after the second attempt.
  EXPECT_EQ(server.seen().size(), 2u);
  EXPECT_EQ(count(statuses(), kLoginStatusAuthFailed), 1);
  EXPECT_EQ(count(requests(), kLoginAskPassword), 0);
}

TEST_F(LogonPasswordFileCase, TheApiForgetsARejectedStoredPassword) {
  clientOptions api{CLAPI};
  api.tcpBuffSize = 32768;
  api.commMethod = kCommMethodTcpIp;
  api.passwordAccess = kPwGenerate;
  snprintf(api.nodeName, sizeof api.nodeName, "%s", kNode);
  // The same directory as the fixture's options, so that store() and stored() look at the file
  // this session uses.
  snprintf(api.passwordDir, sizeof api.passwordDir, "%s", options.passwordDir);
  snprintf(api.serverName, sizeof api.serverName, "SERVER1");
  store("STALE");
  ScriptedServer server({Script{}});
  SessionPtr sess = session(server, api);
  EXPECT_NE(Logon(sess.get()), 0);
  // For the API the rejected entry is removed from the file, so a later session does not offer it
  // again.
  EXPECT_EQ(stored(), "<none>");
  EXPECT_EQ(nesting(), 0);
}

TEST_F(LogonPasswordFileCase, OpenRegistrationWritesTheNewPasswordToTheFile) {
  Script unknown;
  unknown.signOnResult = 3;
  unknown.regMethod = 1;
  typedPassword = "newnode";
  ScriptedServer server({unknown, Script{}, Script{}}, "NEWNODE");
  SessionPtr sess = session(server);
  ASSERT_EQ(Logon(sess.get()), 0);
  EXPECT_EQ(sess->sessGetUint8(19), 4);
  EXPECT_EQ(stored(), "NEWNODE");
  EXPECT_EQ(nesting(), 0);
  Logoff(sess.get());
  server.stop();
  std::vector<Seen> seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].sessionType, 2);
  // The registration (221) stands inside a transaction that is ended by 19, the verb the server
  // answers. SignOff (20) comes only after that.
  EXPECT_EQ(seen[1].codes, (std::vector<uint8_t>{18, 221, 19, 20}));
  EXPECT_TRUE(seen[2].tokenProved);
}

// ---- Paths without a sign-on -----------------------------------------------------------------

TEST_F(LogonCase, ALocalBackupSetOnTheDirectPathInitialisesWithoutAnyVerb) {
  VerbPeer peer;
  snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "%s", peer.host());
  options.tcpPort = peer.port();
  options.localBackupSet = 1;
  SessionPtr sess(new_SessionObject(&options, 1));
  EXPECT_EQ(Logon(sess.get()), 0);
  EXPECT_EQ(sess->sessGetState(), sInit);
  // Logon returned: a connection it had made would be waiting already.
  EXPECT_LT(peer.acceptOne(0), 0);
  EXPECT_EQ(statuses(), std::vector<int>{});
}

TEST_F(LogonCase, AFailedLanFreePathReportsStatus16) {
  options.enableLanFree = 1;
  SessionPtr sess(new_SessionObject(&options, 1));
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(sess->sessGetUint8(61), 1);
  int rc = Logon(sess.get());
  // A negative code comes from the failed path itself, not from a sign-on step, whose codes are
  // positive.
  EXPECT_LT(rc, 0);
  EXPECT_EQ(count(statuses(), kLoginStatusLanFreeFailed), 1) << rc;
}

TEST_F(LogonCase, TheLocalVirtualServerSessionCarriesTheIdentityOfItsSource) {
  EXPECT_EQ(CreateVSSession(nullptr), nullptr);
  options.passwordAccess = kPwGenerate;
  options.encryptKey = kEncryptGenerate;
  SessionPtr source(new_SessionObject(&options, 1));
  ASSERT_NE(source, nullptr);
  source->sessSetBool(55, 1);
  // These attributes get values that are set on the source alone, so finding them in the new
  // session shows that they were carried over.
  source->sessSetUint8(53, 2);
  source->sessSetUint8(54, 2);
  source->sessSetUint8(56, 3);
  source->sessSetPassword("Secret");
  SessionPtr vs(CreateVSSession(source.get()));
  ASSERT_NE(vs, nullptr);
  EXPECT_EQ(options.passwordAccess, kPwGenerate);  // only for the new session's making
  EXPECT_EQ(vs->pswdFInfo, nullptr);                // it was made with PROMPT
  EXPECT_EQ(vs->sessGetBool(55), 1);
  EXPECT_EQ(vs->sessGetUint8(53), 2);
  EXPECT_EQ(vs->sessGetUint8(54), 2);
  EXPECT_EQ(vs->sessGetUint8(56), 3);
  EXPECT_STREQ(vs->sessGetString(57), kNode);  // no user id: the node name
  EXPECT_STREQ(vs->sessPasswordBuffer(), "SECRET");
  EXPECT_EQ(vs->sessGetUint16(26), 5);
  EXPECT_EQ(vs->sessGetUint8(61), 2);
  // The in-process backup-set server answers the sign-on of the check.
  Sess_o* local = getVSSession(source.get());
  ASSERT_NE(local, nullptr);
  // This session is not held by a SessionPtr, so it has to be deleted by hand.
  delete_SessionObject(local);
}

TEST_F(LogonCase, TheSnapshotManagerUsesItsConfiguredPasswordAndNeverPrompts) {
  clientOptions opts{CLAPI};
  // This server address selects the snapshot-manager flavour. Only the password hook is called, so
  // no connection is made.
  snprintf(opts.tcpServerAddress, sizeof opts.tcpServerAddress, "BLINKCOPYMANAGER");
  SessionPtr sess(new_SessionObject(&opts, 1));
  ASSERT_NE(sess, nullptr);
  const struct {
    const char* configured;
    int rc;
    const char* password;
  } cases[] = {
      {"Snap4Copy", 0, "SNAP4COPY"},
      {nullptr, 137, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rc);
    // Removes what the previous row left, so the empty password of the second row is the result of
    // the call and not of the order of the rows.
    sess->sessClearPassword();
    sessSetSnapshotManagerPassword(c.configured);
    EXPECT_EQ(GetPassword(sess.get()), c.rc);
    EXPECT_STREQ(sess->sessPasswordBuffer(), c.password);
  }
  // The configured password belongs to the process, not to the session, and would otherwise remain
  // for the tests that follow.
  sessClearSnapshotManagerPassword();
  EXPECT_EQ(requests(), std::vector<int>{});
}

// ---- Single steps -----------------------------------------------------------------------------

class LogonStepCase : public verb_session_test::VerbSessionCase {};

TEST_F(LogonStepCase, AnExpiredPasswordKeepsOnlyAServerStartedSessionOpen) {
  // Both conditions are needed: the session stays open only when the server started it and also
  // announces bit 40. Each of the other rows lacks one of them and ends in the initial state.
  const struct {
    const char* what;
    std::vector<int> bits;
    uint8_t startedBy;
    sessStateType state;
  } cases[] = {
      {"server-started, bit 40", {40}, 1, sSignedOn},
      {"server-started, no bit 40", {}, 1, sInit},
      {"client-started, bit 40", {40}, 0, sInit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    unsigned char map[16];
    Bytes bits = mapOf(c.bits);
    memcpy(map, bits.data(), 16);
    // Sets the function bits directly, since this test starts behind the Identify step. Bit 40 is
    // the highest bit of byte 5.
    sess->sessCopyFuncMap(map);
    sess->sessSetUint8(4, c.startedBy);
    Bytes platform = "Linux";
    // Sent before the call, because peer and client share one thread and the response must be
    // waiting when the client reads. The byte behind the reference is the result 2, expired, which
    // gives the 52 below.
    peer.sendBytes(shortVerb(28, ref(0, 5) + hex("02 00 02 01 01 02 01 01 00 01") + platform));
    EXPECT_EQ(scSignOnTheSession(sess.get()), 52);
    EXPECT_EQ(sess->sessGetState(), c.state);
    EXPECT_EQ(sess->sessGetUint8(56), 2);
  }
}

TEST_F(LogonStepCase, AServerPromptedSessionRefusesAServerWithoutAuthentication) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  // A verb header with length 72 and code 38, followed by zeros. Its presence in attribute 71
  // marks the session as one the server asked for.
  uint8_t ping[72] = {0, 72, 38, 0xA5};
  sess->sessSetVoid(71, ping);
  // Stands for a server that runs with authentication off. An ordinary session accepts that, but
  // this one has to refuse with 309.
  sess->sessSetUint8(16, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(scAuthenticateTheSession(sess.get()), 309);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("VLM2223E"), std::string::npos) << err;
  EXPECT_EQ(sess->sessGetState(), sInit);
  // The array is declared after the session and goes out of scope before it, so the pointer is
  // taken out first.
  sess->sessSetVoid(71, nullptr);
}

}  // namespace
