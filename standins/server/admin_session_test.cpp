// An administrator's session against a vltserver child, driven verb by verb
// through the client's session: the sign-on (version 'g', identity 1), the
// AdmCmd verb (golden bytes, enciphered under the session key) and its
// AdmCmdResp records, a node's AdmCmd refused with code 5, an expired
// password changed on a type-8 session, and REGISTER NODE refused without a
// session key.
#include <gtest/gtest.h>

#include <chrono>

#include "common/platform/big_endian.h"
#include "common/verbs/session_verbs.h"
#include "common/verbs/verb_framing.h"
#include "standins/server/serve_test_support.h"

namespace serve_test {
namespace {

using Bytes = std::vector<uint8_t>;

// The AdmCmd verb as the client builds it: length, 0xF0, 0xA5, the command's
// offset and length, impliedCommit, confirmation, then the text.
Bytes admCmd(const std::string& text, uint8_t implied, uint8_t confirm) {
  size_t n = 10 + text.size();
  Bytes v = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0xF0, 0xA5, 0, 0,
             static_cast<uint8_t>(text.size() >> 8), static_cast<uint8_t>(text.size()), implied, confirm};
  v.insert(v.end(), text.begin(), text.end());
  return v;
}

class AdminSessionCase : public ServeCase {
 protected:
  void SetUp() override {
    ServeCase::SetUp();
    if (HasFatalFailure()) return;
    registerNode("ALPHA", "Secret1");
    std::string output;
    ASSERT_EQ(command({"register-admin", "ADMIN1"}, "AdmPw1\n", &output), 0) << output;
  }
  void start(const std::vector<std::string>& switches = {}) {
    server = std::make_unique<ServerProcess>(dataDir);
    ASSERT_TRUE(server->start(switches));
  }
  // Identify and SignOn as an administrator: the client's code.
  int adminSignOn(Sess_o* sess, const std::string& name, uint8_t type) {
    int rc = cuIdentify(sess);
    if (rc == 0) rc = cuIdentifyResp(sess);
    if (rc != 0) return rc;
    sess->sessSetString(5, name.c_str());
    sess->sessSetString(7, "Linux");
    sess->sessSetUint8(19, type);
    sess->sessSetUint8(22, 1);
    sess->sessFillSCBadmin('*', '?', 1);
    rc = cuSignOn(sess);
    return rc != 0 ? rc : cuSignOnResp(sess);
  }
  SessionPtr admin(const std::string& password, uint8_t type = 7, int* rc = nullptr) {
    SessionPtr sess = open(*server);
    if (sess == nullptr) return sess;
    int r = adminSignOn(sess.get(), "admin1", type);
    if (r == 0) r = prove(sess.get(), password);
    if (rc != nullptr) *rc = r;
    return r == 0 ? std::move(sess) : nullptr;
  }
  // Sends a verb and gathers the AdmCmdResp payloads to the end record.
  std::string exchange(Sess_o* sess, Bytes verb, size_t* verbs = nullptr) {
    uint8_t* buffer = sess->sessGetBufferP();
    memcpy(buffer, verb.data(), verb.size());
    EXPECT_EQ(sess->sessSendVerb(buffer), 0);
    std::string stream;
    size_t count = 0;
    for (;;) {
      uint8_t* got = nullptr;
      if (sess->sessRecvVerb(&got) != 0) break;
      ++count;
      EXPECT_EQ(got[2], 0xF1);
      uint32_t n = verbs::verbLength(got);
      stream.append(reinterpret_cast<char*>(got) + 4, n - 4);
      if (complete(stream)) break;
    }
    if (verbs != nullptr) *verbs = count;
    return stream;
  }
  // True once the records of the stream reach the end record (0xFF, the
  // code and the number): texts (1, 3, 4), messages (5), tables (2).
  static bool complete(const std::string& text) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
    size_t n = text.size(), at = 0;
    auto two = [&](size_t i) { return i + 2 <= n ? static_cast<size_t>(GetTwo(p + i)) : SIZE_MAX / 4; };
    while (at < n) {
      uint8_t type = p[at];
      if (type == 0xFF) return at + 7 <= n;
      if (type == 1 || type == 4) {
        at += 3 + two(at + 1);
      } else if (type == 3) {
        at += 13 + two(at + 11);
      } else if (type == 5) {
        size_t data = 0;
        for (int k = 1; k <= 9; ++k) data += two(at + 14 + 4 * k);
        at += 52 + data;
      } else if (type == 2) {
        size_t columns = two(at + 1);
        at += 5 + two(at + 3);
        for (size_t c = 0; c < columns && at < n; ++c) at += 5 + two(at + 3);
        while (at + 6 <= n && p[at] != 0xFF) at += 6 + two(at + 4);
        if (at + 6 > n) return false;
        at += 6;
      } else {
        return false;
      }
    }
    return false;
  }
  static int endCode(const std::string& stream) {
    if (stream.size() < 7) return -1;
    return GetTwo(reinterpret_cast<const uint8_t*>(stream.data()) + stream.size() - 6);
  }
  Bytes enciphered(Sess_o* sess, const std::string& text, uint8_t implied, uint8_t confirm) {
    DESCrypt des;
    std::vector<unsigned char> out(text.size() + 16);
    uint32_t length = static_cast<uint32_t>(out.size());
    EXPECT_EQ(des.cipherData(1, sess->sessionKey, reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<uint32_t>(text.size()), out.data(), &length),
              0);
    return admCmd(std::string(out.begin(), out.begin() + length), implied, confirm);
  }

  std::unique_ptr<ServerProcess> server;
};

TEST_F(AdminSessionCase, TheVerbOfTheClientIsTheGoldenLayout) {
  EXPECT_EQ(admCmd("query node", 1, 0),
            (Bytes{0x00, 0x14, 0xF0, 0xA5, 0x00, 0x00, 0x00, 0x0A, 0x01, 0x00, 'q', 'u', 'e', 'r', 'y', ' ', 'n', 'o', 'd',
                   'e'}));
}

TEST_F(AdminSessionCase, AnAdministratorsCommandIsAnsweredWhateverTheCut) {
  for (const char* chunk : {"", "1", "7"}) {
    SCOPED_TRACE(chunk);
    start(chunk[0] == '\0' ? std::vector<std::string>{} : std::vector<std::string>{"--resp-chunk", chunk});
    SessionPtr sess = admin("AdmPw1");
    ASSERT_NE(sess, nullptr);
    size_t verbs = 0;
    std::string reply = exchange(sess.get(), enciphered(sess.get(), "query node", 1, 0), &verbs);
    EXPECT_EQ(endCode(reply), 0);
    EXPECT_EQ(static_cast<uint8_t>(reply[0]), 2) << "a table";
    EXPECT_NE(reply.find("ALPHA"), std::string::npos);
    if (std::string(chunk) == "7") {
      EXPECT_EQ(verbs, (reply.size() + 6) / 7);
    }
    reply = exchange(sess.get(), enciphered(sess.get(), "qui", 1, 0));
    EXPECT_EQ(endCode(reply), 3);
    EXPECT_EQ(static_cast<uint8_t>(reply[0]), 5) << "a server message";
    EXPECT_NE(reply.find("QNE2000E"), std::string::npos);
    server->stop();
  }
  // No password, challenge or command secret reaches the log.
  EXPECT_EQ(log().find("AdmPw1"), std::string::npos);
  EXPECT_EQ(log().find("ADMPW1"), std::string::npos);
}

TEST_F(AdminSessionCase, WrongPasswordUnknownAdministratorAndANodeAreRefused) {
  start();
  int rc = 0;
  EXPECT_EQ(admin("wrong", 7, &rc), nullptr);
  EXPECT_EQ(rc, 137);
  SessionPtr sess = open(*server);
  ASSERT_NE(sess, nullptr);
  EXPECT_EQ(adminSignOn(sess.get(), "nobody", 7), 53);
  // A node with the same name as no administrator signs on as a node only.
  sess = open(*server);
  ASSERT_NE(sess, nullptr);
  EXPECT_EQ(adminSignOn(sess.get(), "alpha", 7), 53);
  // A signed-on node's AdmCmd: a type-5 message and code 5.
  sess = signedOn(*server, "ALPHA", "Secret1");
  ASSERT_NE(sess, nullptr);
  std::string reply = exchange(sess.get(), admCmd("query node", 1, 0));
  EXPECT_EQ(endCode(reply), 5);
  EXPECT_EQ(static_cast<uint8_t>(reply[0]), 5);
  EXPECT_NE(reply.find("QNE2033E"), std::string::npos);
}

TEST_F(AdminSessionCase, AnExpiredPasswordIsChangedOnATypeEightSession) {
  std::string output;
  ASSERT_EQ(command({"set-password", "--admin", "ADMIN1", "--expired"}, "AdmPw1\n", &output), 0) << output;
  start();
  int rc = 0;
  EXPECT_EQ(admin("AdmPw1", 7, &rc), nullptr);
  EXPECT_EQ(rc, 52);
  SessionPtr sess = admin("AdmPw1", 8);
  ASSERT_NE(sess, nullptr);
  char fresh[] = "NewPw2";
  EXPECT_EQ(cuUpdVerifier(sess.get(), fresh), 0);
  sess.reset();
  EXPECT_EQ(admin("AdmPw1", 7, &rc), nullptr);
  EXPECT_EQ(rc, 137);
  sess = admin("NewPw2", 7);
  ASSERT_NE(sess, nullptr);
  EXPECT_EQ(endCode(exchange(sess.get(), enciphered(sess.get(), "query node", 1, 0))), 0);
}

TEST_F(AdminSessionCase, RegisterNodeIsRefusedWithoutASessionKey) {
  start({"--auth", "off"});
  SessionPtr sess = open(*server);
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(adminSignOn(sess.get(), "admin1", 7), 0);
  nfDate last;
  ASSERT_EQ(cuGetAuthResult(sess.get(), &last), 0);
  std::string reply = exchange(sess.get(), admCmd("register node gamma pw1", 1, 0));
  EXPECT_EQ(endCode(reply), 5);
  EXPECT_NE(reply.find("QNE2064E"), std::string::npos);
  EXPECT_EQ(endCode(exchange(sess.get(), admCmd("query node gamma", 1, 0))), 11);
  EXPECT_EQ(log().find("pw1"), std::string::npos);
}

// The fault switches hold for an administrator's connection as for a
// node's: Identify and SignOn are its first two verbs, each AdmCmd one more;
// the answer of the last verb goes out whole before the cut.
TEST_F(AdminSessionCase, DropAfterAndDelayHoldOnAnAdministratorsSession) {
  struct Case {
    const char* after;
    bool once;
    int commandsAnswered;  // before the connection is cut
  } cases[] = {{"2", false, 0}, {"3", false, 1}, {"4", false, 2}, {"3", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.after) + (c.once ? " --once" : ""));
    std::vector<std::string> switches = {"--drop-after", c.after};
    if (c.once) switches.push_back("--once");
    start(switches);
    for (int round = 0; round < 2; ++round) {
      SessionPtr sess = admin("AdmPw1");
      ASSERT_NE(sess, nullptr);
      bool cut = round == 0 || !c.once;
      for (int k = 0; k < c.commandsAnswered; ++k) {
        std::string reply = exchange(sess.get(), enciphered(sess.get(), "query node", 1, 0));
        EXPECT_EQ(endCode(reply), 0) << k;
      }
      if (cut) {
        EXPECT_LT(cuPing(sess.get()), 0);
      } else {
        EXPECT_EQ(cuPing(sess.get()), 0);
        EXPECT_EQ(endCode(exchange(sess.get(), enciphered(sess.get(), "query node", 1, 0))), 0);
      }
    }
    EXPECT_NE(log().find("dropping the connection after " + std::string(c.after) + " verbs"), std::string::npos)
        << log();
    server->stop();
  }

  // --delay: every answer waits, the AdmCmdResp verbs too.
  start({"--delay", "400"});
  SessionPtr sess = admin("AdmPw1");
  ASSERT_NE(sess, nullptr);
  auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(endCode(exchange(sess.get(), enciphered(sess.get(), "query node", 1, 0))), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(400));
}

TEST_F(AdminSessionCase, OneShotCommandsOfAdministrators) {
  std::string output;
  EXPECT_EQ(command({"register-admin", "admin1"}, "x\n", &output), 1);
  EXPECT_NE(output.find("VLS0041E"), std::string::npos) << output;
  EXPECT_EQ(command({"remove-admin", "nobody"}, "", &output), 1);
  EXPECT_NE(output.find("VLS0040E"), std::string::npos) << output;
  EXPECT_EQ(command({"set-password", "--admin", "nobody"}, "x\n", &output), 1);
  EXPECT_EQ(command({"register-admin", "admin2", "--password", "x"}, "", &output), 2);
  EXPECT_EQ(command({"register-admin", "admin2"}, "TopPw9\n", &output), 0) << output;
  EXPECT_EQ(command({"remove-admin", "ADMIN2"}, "", &output), 0) << output;
  EXPECT_NE(output.find("VLS0043I"), std::string::npos) << output;
  std::string db = readFile(dataDir + "/catalogue.db") + readFile(dataDir + "/catalogue.db-wal");
  for (const char* secret : {"AdmPw1", "ADMPW1", "TopPw9", "TOPPW9"}) EXPECT_EQ(db.find(secret), std::string::npos);
  EXPECT_EQ(log().find("TopPw9"), std::string::npos);
}

TEST_F(AdminSessionCase, AnAuthorityIsANumberOfSixteenBits) {
  struct Case {
    const char* name;
    const char* authority;
    int exitCode;
  };
  const Case cases[] = {
      {"admin3", "5", 0}, {"admin4", "0x8001", 0}, {"admin5", "65536", 2},
      {"admin6", "-1", 2}, {"admin7", "five", 2},
  };
  for (const Case& c : cases) {
    std::string output;
    EXPECT_EQ(command({"register-admin", c.name, "--authority", c.authority}, "AuthPw5\n", &output),
              c.exitCode)
        << c.authority << ": " << output;
  }
}

}  // namespace
}  // namespace serve_test
