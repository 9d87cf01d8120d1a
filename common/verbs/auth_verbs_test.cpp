// The authentication verbs over a real TCP/IP session to a raw verb peer:
// what the builders put on the wire (golden bytes from the verb layouts),
// how the parsers take the server's answers apart, and what they refuse.
#include "common/verbs/auth_verbs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "common/comm/crypto.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/verb_table.h"
#include "common/verbs/code_sets.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_session_test_support.h"

namespace {

using verb_session_test::SessionPtr;
using verb_session_test::VerbSessionCase;
using verb_test::Bytes;
using verb_test::extendedVerb;
using verb_test::hex;
using verb_test::shortVerb;
using verb_test::VerbPeer;

// A header-only verb: the big-endian length 4 counts the header itself, then come the type 18 and
// A5. Ping is answered by the same bytes, so this constant serves as request and as reply.
const Bytes kPingVerb = hex("00 04 18 A5");
// 2026-12-27 06:21:33 and 2026-12-27 05:21:33 as nfDate bytes.
const Bytes kDate1 = hex("07 EA 0C 1B 06 15 21");
// Differs from kDate1 only in the hour byte, 05 against 06, so a parser that swapped its two dates
// would fail the comparison.
const Bytes kDate2 = hex("07 EA 0C 1B 05 15 21");

// Takes the first seven bytes of the structure as they lie in memory, so the comparison holds only
// while nfDate keeps its fields in wire order without padding.
Bytes dateBytes(const nfDate& date) { return Bytes(reinterpret_cast<const char*>(&date), 7); }

Bytes zeros(size_t n) { return Bytes(n, '\0'); }

// A reference field: offset, then length, both big-endian.
Bytes ref(size_t offset, size_t length) {
  // ref(5, 3) gives 00 05 00 03. Values above 65535 lose their upper bits, which the short verbs
  // here never reach.
  Bytes out;
  for (size_t v : {offset, length}) {
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
  }
  return out;
}

// The casts to uint8_t come before the shift because char may be signed: a byte such as 0xA5 would
// otherwise widen to a negative number and spoil the high half. The caller makes sure that at + 1
// lies inside the verb.
uint16_t two(const Bytes& verb, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(verb[at]) << 8) |
                               static_cast<uint8_t>(verb[at + 1]));
}

// The bytes of the field that the reference at refOffset names (data area at
// dataStart).
Bytes field(const Bytes& verb, size_t refOffset, size_t dataStart) {
  // Offsets count from the data area, not from the start of the verb. With dataStart 12, a
  // reference 00 08 00 07 yields the seven bytes from position 20. An offset beyond the verb makes
  // substr throw, which fails the test.
  return verb.substr(dataStart + two(verb, refOffset), two(verb, refOffset + 2));
}

// Undoes the cipher with the session's key, so that a test can compare what the server would read.
// The result is limited to the 256 bytes of the local buffer.
Bytes decipher(const Bytes& in, const unsigned char* key) {
  int rc = 0;
  Crypto* crypto = new_Crypto(CRYPTO_DES56, &rc);
  EXPECT_NE(crypto, nullptr);
  // The fatal ASSERT macros return without a value and cannot be used in a function that returns
  // Bytes, so the expectation is paired with an explicit return.
  if (crypto == nullptr) return Bytes();
  unsigned char out[256];
  // Goes in as the capacity of out and is used afterwards as the number of bytes deciphered.
  uint32_t length = sizeof out;
  EXPECT_EQ(crypto->cipherData(0, key, reinterpret_cast<const unsigned char*>(in.data()),
                               static_cast<uint32_t>(in.size()), out, &length),
            0);
  delete_Crypto(crypto);
  return Bytes(reinterpret_cast<char*>(out), length);
}

Bytes ebcdic(const std::string& ascii) {
  Bytes out(ascii);
  // The index is made unsigned first, since a negative char would read in front of the table.
  // "NODE1" becomes D5 D6 C4 C5 F1.
  for (char& c : out) c = static_cast<char>(asciitoebcdic[static_cast<uint8_t>(c)]);
  return out;
}

// The error log in a file of the case's own.
class ErrorLogCapture {
 public:
  // The message system is set up before the stream is replaced, so that the setup cannot undo the
  // redirection. Mode w+ empties a file left at that path.
  explicit ErrorLogCapture(const std::string& path) : path(path) {
    log_capture::ensureMessageSystem();
    file = fopen(path.c_str(), "w+");
    errorLogFile.stream = file;
    errorLogFile.enabled = 1;
  }
  ~ErrorLogCapture() {
    // The logger lets go of the stream before it is closed; in the other order a message could be
    // written to a closed FILE.
    errorLogFile.stream = nullptr;
    errorLogFile.enabled = 0;
    if (file != nullptr) fclose(file);
  }
  std::string text() {
    // The text is read back through the path, not through this stream, so anything still in the
    // stdio buffer would be missing without the flush.
    fflush(file);
    return trace_test::fileBytes(path);
  }

 private:
  std::string path;
  FILE* file = nullptr;
};

// Gives each test a session connected to a raw peer, with a known key and cipher type. Tests run
// on one thread: they queue the server's answer at the peer first, call the verb function, then
// read what arrived.
class AuthVerbs : public VerbSessionCase {
 protected:
  void SetUp() override {
    VerbSessionCase::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // here before connect uses what it prepared.
    if (HasFatalFailure()) return;
    sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    // A fixed key of sixteen different bytes, 0x31, 0x38 and so on up to 0x9A, lets decipher
    // recover what the builders enciphered.
    for (int i = 0; i < 16; ++i) sess->sessionKey[i] = static_cast<unsigned char>(0x31 + i * 7);
    sess->sessSetUint8(79, CRYPTO_DES56);
  }

  // Nothing went out before this point: the peer's next verb is the Ping of
  // a fresh exchange.
  void expectNothingSent(const char* what) {
    // The answer has to be queued before cuPing, which waits for it on this same thread. Had the
    // builder under test put out a verb, readVerb would return that one instead of the Ping and
    // the comparison would fail.
    ASSERT_TRUE(peer.sendBytes(kPingVerb));
    EXPECT_EQ(cuPing(sess.get()), 0) << what;
    EXPECT_EQ(peer.readVerb(), kPingVerb) << what;
  }

  // What a builder that waits for no answer sent: the method holds it in
  // its send buffer until a flush.
  Bytes sent() {
    EXPECT_EQ(sess->sessFlushVerb(), 0);
    return peer.readVerb();
  }

  // Declared before sess, and members are destroyed in reverse order, so the session goes away
  // while its peer still exists.
  VerbPeer peer;
  SessionPtr sess;
};

// ---- Builders ---------------------------------------------------------------

TEST_F(AuthVerbs, PingAndTimeQueryAreHeaderOnlyVerbs) {
  ASSERT_TRUE(peer.sendBytes(kPingVerb));
  EXPECT_EQ(cuPing(sess.get()), 0);
  EXPECT_EQ(peer.readVerb(), hex("00 04 18 A5"));

  // The reply body is two dates of seven bytes, the server's first and GMT second. The request has
  // the type B6 and the answer B7.
  ASSERT_TRUE(peer.sendBytes(shortVerb(0xB7, kDate1 + kDate2)));
  nfDate serverDate = {}, gmtDate = {};
  EXPECT_EQ(cuGetServerTime(sess.get(), &serverDate, &gmtDate), 0);
  EXPECT_EQ(peer.readVerb(), hex("00 04 B6 A5"));
  EXPECT_EQ(dateBytes(serverDate), kDate1);
  EXPECT_EQ(dateBytes(gmtDate), kDate2);

  // Either date may be left out.
  ASSERT_TRUE(peer.sendBytes(shortVerb(0xB7, kDate1 + kDate2)));
  EXPECT_EQ(cuGetServerTime(sess.get(), nullptr, nullptr), 0);
  EXPECT_EQ(peer.readVerb(), hex("00 04 B6 A5"));
}

TEST_F(AuthVerbs, AuthenticationMessagesTravelUnchanged) {
  const unsigned char node[] = {0xAA, 0x00, 0x18};
  const unsigned char user[] = {0x01, 0x02};
  // Length 0B is the header of 4, one reference of 4 and the 3 message bytes. The high bytes AA
  // and the embedded 00 show that the message is treated as binary, not as a string.
  EXPECT_EQ(cuSignOnAuth(sess.get(), node, sizeof node), 0);
  EXPECT_EQ(sent(), hex("00 0B 16 A5  00 00 00 03  AA 00 18"));

  // Length 25 (37) is the header of 4, two references of 8 together, 20 zero bytes and 5 bytes of
  // data. The user's reference has offset 3 because its bytes follow the node's three.
  EXPECT_EQ(cuSignOnAuthEx(sess.get(), node, sizeof node, user, sizeof user), 0);
  EXPECT_EQ(sent(),
            hex("00 25 3A A5  00 00 00 03  00 03 00 02") + zeros(20) + hex("AA 00 18 01 02"));

  // An absent identity sends an empty message.
  EXPECT_EQ(cuSignOnAuthEx(sess.get(), node, sizeof node, nullptr, 0), 0);
  EXPECT_EQ(sent(), hex("00 23 3A A5  00 00 00 03  00 03 00 00") + zeros(20) + hex("AA 00 18"));
}

// The name and the token are both converted to the server's character set, but only the name is
// upper-cased. The token is converted before it is enciphered, so deciphering gives the bytes in
// the server's set.
TEST_F(AuthVerbs, AdministratorSignOnUpperCasesTheNameAndEnciphersTheToken) {
  const struct {
    uint8_t serverCS;
    Bytes name;   // ADMIN in the server's set
    Bytes token;  // "ab1" in the server's set, before the cipher
  } cases[] = {
      {21, "ADMIN", "ab1"},
      {22, hex("C1 C4 D4 C9 D5"), hex("81 82 F1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.serverCS));
    // Selects the server's character set for the round: the expected bytes are ASCII for 21 and
    // EBCDIC for 22.
    sess->sessSetUint8(10, c.serverCS);
    const unsigned char token[] = {'a', 'b', '1'};
    EXPECT_EQ(cuSignOnAsAdmin(sess.get(), "admin", token, sizeof token), 0);
    Bytes verb = sent();
    // The fixed part of 20 bytes is the header, two references and eight zero bytes. The five name
    // bytes and three token bytes make 28, the 1C in the header; the cipher keeps the token's
    // length.
    ASSERT_EQ(verb.size(), 20u + 5 + 3);
    EXPECT_EQ(verb.substr(0, 12), hex("00 1C 27 A5") + ref(0, 5) + ref(5, 3));
    EXPECT_EQ(verb.substr(12, 8), zeros(8));
    EXPECT_EQ(verb.substr(20, 5), c.name);
    Bytes sent = verb.substr(25, 3);
    EXPECT_NE(sent, c.token);  // never in clear
    // Being different from the clear token is not enough; this shows that the bytes are that token
    // under the session's key.
    EXPECT_EQ(decipher(sent, sess->sessionKey), c.token);
  }

  // Without a token only the name goes.
  sess->sessSetUint8(10, 21);
  // The digit in the name shows that upper-casing leaves other characters alone. The token's
  // reference stays in place as offset 5, length 0, which gives 25 bytes or 19 in hex.
  EXPECT_EQ(cuSignOnAsAdmin(sess.get(), "adm1n", nullptr, 0), 0);
  EXPECT_EQ(sent(), hex("00 19 27 A5") + ref(0, 5) + ref(5, 0) + zeros(8) + "ADM1N");
}

TEST_F(AuthVerbs, AdministratorSignOnWithoutACipherSendsNothing) {
  sess->sessSetUint8(79, 4);  // no cipher of that type
  const unsigned char token[] = {1, 2, 3, 4};
  // When the cipher cannot be had, the sign-on fails with 109 and does not fall back to sending
  // the token in clear.
  EXPECT_EQ(cuSignOnAsAdmin(sess.get(), "admin", token, sizeof token), 109);
  expectNothingSent("a token without its cipher");
}

// The codes are part of each function's contract, so the table lists them per builder. The
// sessions here are never connected, because the missing buffer has to be noticed before any
// sending.
TEST_F(AuthVerbs, WithoutAVerbBufferEachBuilderGivesItsCode) {
  const unsigned char msg[] = {1};
  const struct {
    const char* what;
    int rc;
    std::function<int(Sess_o*)> call;
  } cases[] = {
      {"Ping", kVerbRcNoBuffer, [](Sess_o* s) { return cuPing(s); }},
      {"TimeQry", 136, [](Sess_o* s) { return cuGetServerTime(s, nullptr, nullptr); }},
      {"SignOnAuth", 136, [&](Sess_o* s) { return cuSignOnAuth(s, msg, 1); }},
      {"SignOnAuthEx", 136, [&](Sess_o* s) { return cuSignOnAuthEx(s, msg, 1, msg, 1); }},
      {"SignOnAsAdmin", 136, [](Sess_o* s) { return cuSignOnAsAdmin(s, "admin", nullptr, 0); }},
  };
  for (const auto& c : cases) {
    SessionPtr bare(new_SessionObject(&options, 1));
    ASSERT_NE(bare, nullptr);
    // The pointer is kept and put back after the call, so that the session is destroyed with the
    // buffer it was created with.
    uint8_t* buffer = bare->verbBuffer;
    bare->verbBuffer = nullptr;
    EXPECT_EQ(c.call(bare.get()), c.rc) << c.what;
    bare->verbBuffer = buffer;
  }
}

// ---- Verifier update ----------------------------------------------------------

TEST_F(AuthVerbs, VerifierUpdateRunsInATransaction) {
  const unsigned char oldV[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const unsigned char newV[8] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
  const struct {
    // The first byte after the header is the outcome and the second the reason: 01 gives 0, while
    // 02 0C gives the reason itself, 12.
    Bytes answer;
    int rc;
  } cases[] = {
      {hex("00 06 13 A5 01 00"), 0},
      {hex("00 06 13 A5 02 0C"), 12},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(peer.sendBytes(c.answer));
    // The answer is read within the call, after the three verbs have gone out. A refusal changes
    // the return code but not what was sent.
    EXPECT_EQ(cuSendVerUpdVerb(sess.get(), oldV, 8, newV, 8), c.rc);
    EXPECT_EQ(peer.readVerb(), hex("00 04 12 A5"));
    // 1C is 28: a fixed part of 12 and two verifiers of 8. The new verifier's offset is 8,
    // directly behind the old one.
    EXPECT_EQ(peer.readVerb(), hex("00 1C DA A5  00 00 00 08  00 08 00 08"
                                   "01 02 03 04 05 06 07 08  11 12 13 14 15 16 17 18"));
    EXPECT_EQ(peer.readVerb(), hex("00 06 13 A5 01 00"));
    // The answer overwrote only the head of the buffer the verifiers were in.
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(sess->verbBuffer) + 12, 16), zeros(16));
  }
}

// The passwords are upper-cased, converted to the server's set and only then enciphered. Each
// round reverses the last step and compares with the text the server would see.
TEST_F(AuthVerbs, APasswordChangeSendsBothVerifiersEnciphered) {
  const struct {
    uint8_t serverCS;
    int withOld;
    Bytes oldPlain;  // as the server reads it after deciphering
    Bytes newPlain;
  } cases[] = {
      {21, 1, "OLDPW123", "NEWPW45"},
      {22, 1, ebcdic("OLDPW123"), ebcdic("NEWPW45")},
      {21, 0, "", "NEWPW45"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.serverCS) + " withOld " + std::to_string(c.withOld));
    sess->sessSetUint8(10, c.serverCS);
    // With 0 here the change is refused, as a later test shows, so the tests that expect a verb
    // switch it on.
    sess->sessSetUint8(23, 1);
    sess->sessSetPassword("oldPW123");
    // A writable array is needed because cuUpdatePassword upper-cases the password in place; a
    // string literal must not be changed.
    char newPassword[] = "newpw45";
    ASSERT_TRUE(peer.sendBytes(hex("00 06 13 A5 01 00")));
    EXPECT_EQ(cuUpdatePassword(sess.get(), newPassword, c.withOld), 0);
    EXPECT_STREQ(newPassword, "NEWPW45");  // upper-cased in the caller's buffer
    EXPECT_EQ(peer.readVerb(), hex("00 04 12 A5"));
    Bytes verb = peer.readVerb();
    ASSERT_GE(verb.size(), 12u);
    EXPECT_EQ(verb.substr(2, 2), hex("DA A5"));
    EXPECT_EQ(two(verb, 0), verb.size());
    // The references stand at 4 and 8 and the data starts at 12. With an old password of 8
    // characters and a new one of 7, the second reference is 00 08 00 07 and the verb has 27
    // bytes.
    Bytes oldV = field(verb, 4, 12), newV = field(verb, 8, 12);
    EXPECT_EQ(two(verb, 4), 0);
    EXPECT_EQ(two(verb, 8), oldV.size());  // directly behind the old one
    EXPECT_EQ(12 + oldV.size() + newV.size(), verb.size());
    EXPECT_EQ(oldV.size(), c.oldPlain.size());
    // Without the old password its field has length 0, so there is nothing to decipher.
    if (!c.oldPlain.empty()) {
      EXPECT_EQ(decipher(oldV, sess->sessionKey), c.oldPlain);
    }
    EXPECT_EQ(decipher(newV, sess->sessionKey), c.newPlain);
    EXPECT_EQ(verb.find("NEWPW45"), Bytes::npos);
    EXPECT_EQ(verb.find("OLDPW123"), Bytes::npos);
    EXPECT_EQ(peer.readVerb(), hex("00 06 13 A5 01 00"));
  }

  // The old password is always the session's; cuUpdVerifier sends it.
  sess->sessSetUint8(10, 21);
  // The session still holds oldPW123 from the last round, and that is the password expected in the
  // first field below. A refused change returns the server's reason 12 although all three verbs
  // went out.
  char newPassword[] = "third";
  ASSERT_TRUE(peer.sendBytes(hex("00 06 13 A5 02 0C")));
  EXPECT_EQ(cuUpdVerifier(sess.get(), newPassword), 12);
  EXPECT_EQ(peer.readVerb(), hex("00 04 12 A5"));
  Bytes verb = peer.readVerb();
  EXPECT_EQ(decipher(field(verb, 4, 12), sess->sessionKey), "OLDPW123");
  EXPECT_EQ(decipher(field(verb, 8, 12), sess->sessionKey), "THIRD");
  EXPECT_EQ(peer.readVerb(), hex("00 06 13 A5 01 00"));
}

// The limits hold for the new password, and with withOld set the session must also have an old
// one. Each refusal gives 113 before a transaction is begun, so not even the first verb may reach
// the peer.
TEST_F(AuthVerbs, APasswordOutsideOneToSixtyFourCharactersSendsNothing) {
  sess->sessSetUint8(23, 1);
  const std::string longest(64, 'p');
  const struct {
    const char* what;
    std::string sessionPassword;
    std::string newPassword;
    int withOld;
    int rc;
  } cases[] = {
      {"new of 65", "old", std::string(65, 'p'), 1, 113},
      {"new of 65 without the old", "", std::string(65, 'p'), 0, 113},
      {"empty new", "old", "", 1, 113},
      {"no old password", "", "new", 1, 113},
  };
  for (const auto& c : cases) {
    // Clears what the case before left behind; otherwise the case without an old password would
    // find the earlier one and pass the check.
    sess->sessClearPassword();
    if (!c.sessionPassword.empty()) sess->sessSetPassword(c.sessionPassword.c_str());
    // Copies the password into a writable buffer with its own terminator, since the builder works
    // in place. The empty password becomes a buffer holding only the terminator.
    std::vector<char> buffer(c.newPassword.begin(), c.newPassword.end());
    buffer.push_back('\0');
    EXPECT_EQ(cuUpdatePassword(sess.get(), buffer.data(), c.withOld), c.rc) << c.what;
    expectNothingSent(c.what);
  }

  // 64 characters are accepted.
  sess->sessSetPassword("old");
  // This is the upper edge of the range: 64 times p is accepted and arrives as 64 times P, where
  // 65 was refused above.
  std::vector<char> buffer(longest.begin(), longest.end());
  buffer.push_back('\0');
  ASSERT_TRUE(peer.sendBytes(hex("00 06 13 A5 01 00")));
  EXPECT_EQ(cuUpdatePassword(sess.get(), buffer.data(), 1), 0);
  EXPECT_EQ(peer.readVerb(), hex("00 04 12 A5"));
  Bytes verb = peer.readVerb();
  EXPECT_EQ(decipher(field(verb, 8, 12), sess->sessionKey), std::string(64, 'P'));
  EXPECT_EQ(peer.readVerb(), hex("00 06 13 A5 01 00"));
}

TEST_F(AuthVerbs, WithoutASessionKeyAPasswordChangeIsRefusedAndLogged) {
  ErrorLogCapture log(dir.file("error.log"));
  // The password itself is valid, so this setting is the only reason left for the 113.
  sess->sessSetUint8(23, 0);
  sess->sessSetPassword("oldpw");
  char newPassword[] = "newpw";
  EXPECT_EQ(cuUpdatePassword(sess.get(), newPassword, 1), 113);
  expectNothingSent("authentication off");
  std::string text = log.text();
  EXPECT_NE(text.find("VLM2229E"), std::string::npos) << text;
  // The search is for the upper-case form, the one a builder would have made of the password by
  // the time it logged anything.
  EXPECT_EQ(text.find("NEWPW"), std::string::npos) << text;
}

// Traces the whole exchange with session and verb details on, the settings under which field
// contents could show up.
TEST_F(AuthVerbs, TracesShowPasswordsAsStars) {
  traceToConsole();
  TR_SESSION = 1;
  TR_VERBDETAIL = 1;
  sess->sessSetUint8(23, 1);
  sess->sessSetPassword("oldpw123");
  char newPassword[] = "newpw456";
  ASSERT_TRUE(peer.sendBytes(hex("00 06 13 A5 01 00")));
  EXPECT_EQ(cuUpdatePassword(sess.get(), newPassword, 1), 0);
  // The flags outlive this test, so they are switched off before any expectation; tests that
  // follow in the same process would otherwise go on tracing.
  TR_SESSION = 0;
  TR_VERBDETAIL = 0;
  std::string text = trace_test::consoleText();
  // The stars and the verb's name must be present, so the searches below cannot pass merely
  // because nothing was traced.
  EXPECT_NE(text.find("****"), std::string::npos) << text;
  EXPECT_NE(text.find("VerUpd"), std::string::npos) << text;
  EXPECT_EQ(text.find("OLDPW123"), std::string::npos) << text;
  EXPECT_EQ(text.find("NEWPW456"), std::string::npos) << text;
  EXPECT_EQ(text.find("oldpw123"), std::string::npos) << text;
}

// ---- Parsers -------------------------------------------------------------------

TEST_F(AuthVerbs, AdministratorSignOnReplyStoresAuthorityAndAuthentication) {
  const struct {
    uint8_t result;
    int rc;
  } cases[] = {{0, 0}, {3, 53}, {19, 69}};
  for (const auto& c : cases) {
    // The body has twelve bytes: two of authority, one of authentication, the result code and
    // eight zeros.
    Bytes body = hex("01 02 01") + Bytes(1, static_cast<char>(c.result)) + zeros(8);
    ASSERT_TRUE(peer.sendBytes(shortVerb(0x28, body)));
    // Both attributes are reset in each round, so the values found afterwards come from this reply
    // and not from the one before.
    sess->sessSetUint16(49, 0);
    sess->sessSetUint8(16, 0);
    EXPECT_EQ(cuSignOnAsAdminResp(sess.get()), c.rc) << static_cast<int>(c.result);
    // The authority is read high byte first, 01 02 becoming 0x0102. It and the authentication byte
    // are stored even when the result code is a refusal.
    EXPECT_EQ(sess->sessGetUint16(49), 0x0102);
    EXPECT_EQ(sess->sessGetUint8(16), 1);
  }
}

// Result 1 is the only success in the table; 3 and 4 have codes of their own, and both 2 and 0 end
// in 137. The date is handed over on success only, so a refused sign-on leaves the caller's
// structure at zero.
TEST_F(AuthVerbs, AuthResultCodesMapToReturnCodes) {
  const struct {
    uint8_t result;
    int rc;
    bool dated;
  } cases[] = {{1, 0, true}, {3, 52, false}, {4, 61, false}, {2, 137, false}, {0, 137, false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(peer.sendBytes(shortVerb(0x11, kDate1 + Bytes(1, static_cast<char>(c.result)))));
    nfDate date = {};
    EXPECT_EQ(cuGetAuthResult(sess.get(), &date), c.rc) << static_cast<int>(c.result);
    EXPECT_EQ(dateBytes(date), c.dated ? kDate1 : zeros(7)) << static_cast<int>(c.result);
  }
}

// In these rows the function's own code is 0 even when an identity was refused, as for 3/3 with 52
// and 52. It is 80 when the user's result is 4 and 137 when both results are 2. A caller therefore
// has to look at nodeRc and userRc as well.
TEST_F(AuthVerbs, ExtendedAuthResultMapsBothIdentities) {
  const struct {
    uint8_t node, user;
    int rc, nodeRc, userRc;
  } cases[] = {
      {1, 1, 0, 0, 0},   {1, 25, 0, 0, 75},  {1, 24, 0, 0, 74},     {1, 4, 80, 0, 80},
      {3, 3, 0, 52, 52}, {4, 1, 0, 61, 0},   {2, 2, 137, 137, 137}, {2, 1, 0, 137, 0},
      {1, 9, 0, 0, 137}, {4, 4, 80, 61, 80},
  };
  const Bytes key = hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.node) + "/" + std::to_string(c.user));
    // Two dates, two result bytes, the key's reference and 20 zeros make 40 bytes; with the header
    // the data area starts at 44, where the check for the wiped key looks.
    Bytes body = kDate1 + kDate2 + Bytes(1, static_cast<char>(c.node)) +
                 Bytes(1, static_cast<char>(c.user)) + ref(0, 16) + zeros(20) + key;
    ASSERT_TRUE(peer.sendBytes(shortVerb(0x3B, body)));
    // Starting at -1, which no row expects, shows that the parser sets both codes in every case.
    int nodeRc = -1, userRc = -1;
    nfDate nodeDate = {}, userDate = {};
    unsigned char keyBuffer[16] = {};
    uint16_t keyLength = 0;
    EXPECT_EQ(cuGetAuthResultEx(sess.get(), &nodeRc, &userRc, &nodeDate, &userDate, keyBuffer,
                                &keyLength),
              c.rc);
    EXPECT_EQ(nodeRc, c.nodeRc);
    EXPECT_EQ(userRc, c.userRc);
    EXPECT_EQ(dateBytes(nodeDate), kDate1);
    EXPECT_EQ(dateBytes(userDate), kDate2);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(keyBuffer), keyLength), key);
    // The key is the caller's alone: the received verb no longer holds it.
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(sess->verbBuffer) + 44, 16), zeros(16));
  }
}

// The key may have at most 16 bytes and must lie inside the verb. The reference (4, 16) over 16
// bytes of data would end at 20 and is refused. A caller that passes no buffer gets 0 and length 0
// even for an oversized key.
TEST_F(AuthVerbs, ExtendedAuthResultRefusesAKeyThatDoesNotFit) {
  const struct {
    const char* what;
    Bytes keyRef;
    size_t keyBytes;
    bool keyWanted;
    int rc;
  } cases[] = {
      {"17 bytes", ref(0, 17), 17, true, 136},
      {"past the end", ref(4, 16), 16, true, 136},
      {"17 bytes, not asked for", ref(0, 17), 17, false, 0},
      {"empty", ref(0, 0), 0, true, 0},
  };
  for (const auto& c : cases) {
    Bytes body = kDate1 + kDate2 + hex("01 01") + c.keyRef + zeros(20) + Bytes(c.keyBytes, 'k');
    ASSERT_TRUE(peer.sendBytes(shortVerb(0x3B, body)));
    int nodeRc = -1, userRc = -1;
    // One byte longer than the largest key: the last byte is a guard that must stay zero, also
    // when 17 bytes were offered.
    unsigned char keyBuffer[17] = {};
    // The 99 shows that the parser really writes the 0 and does not leave the length alone.
    uint16_t keyLength = 99;
    EXPECT_EQ(cuGetAuthResultEx(sess.get(), &nodeRc, &userRc, nullptr, nullptr,
                                c.keyWanted ? keyBuffer : nullptr, &keyLength),
              c.rc)
        << c.what;
    EXPECT_EQ(keyBuffer[16], 0) << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(keyLength, 0) << c.what;
    }
  }
}

TEST_F(AuthVerbs, SignOnAuthMessagesOfAtMostSixtyFourBytes) {
  // The refused rows each break one rule: 65 bytes is one over the limit, (1, 4) over four bytes
  // of data ends one byte too far, and the last body has only half a reference.
  const struct {
    const char* what;
    Bytes verb;
    int rc;
    Bytes msg;
  } cases[] = {
      {"64 bytes", shortVerb(0x16, ref(0, 64) + Bytes(64, 'm')), 0, Bytes(64, 'm')},
      {"empty", shortVerb(0x16, ref(0, 0)), 0, ""},
      {"65 bytes", shortVerb(0x16, ref(0, 65) + Bytes(65, 'm')), 136, ""},
      {"past the end", shortVerb(0x16, ref(1, 4) + Bytes(4, 'm')), 136, ""},
      {"shorter than its fixed part", shortVerb(0x16, hex("00 00")), 136, ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(peer.sendBytes(c.verb));
    unsigned char buffer[64] = {};
    // An odd starting value, so that the empty message has to set the length to 0 itself.
    uint16_t length = 99;
    EXPECT_EQ(cuGetSignOnAuth(sess.get(), buffer, &length), c.rc) << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(Bytes(reinterpret_cast<char*>(buffer), length), c.msg) << c.what;
    }
  }
}

// The limit of 64 holds for each identity separately, so 128 bytes together are accepted. In the
// last row the user's reference (1, 2) would end at 3 while the data has two bytes.
TEST_F(AuthVerbs, ExtendedSignOnAuthMessagesOfAtMostSixtyFourBytes) {
  const struct {
    const char* what;
    Bytes verb;
    int rc;
  } cases[] = {
      {"both 64",
       shortVerb(0x3A, ref(0, 64) + ref(64, 64) + zeros(20) + Bytes(64, 'n') + Bytes(64, 'u')), 0},
      {"user 65", shortVerb(0x3A, ref(0, 1) + ref(1, 65) + zeros(20) + "n" + Bytes(65, 'u')), 136},
      {"node 65", shortVerb(0x3A, ref(0, 65) + ref(65, 1) + zeros(20) + Bytes(65, 'n') + "u"), 136},
      {"user past the end", shortVerb(0x3A, ref(0, 1) + ref(1, 2) + zeros(20) + "nu"), 136},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(peer.sendBytes(c.verb));
    unsigned char node[64] = {}, user[64] = {};
    uint16_t nodeLength = 0, userLength = 0;
    EXPECT_EQ(cuGetSignOnAuthEx(sess.get(), node, &nodeLength, user, &userLength), c.rc) << c.what;
    if (c.rc == 0) {
      // The different fill letters would reveal identities that were swapped or cut at the wrong
      // offset.
      EXPECT_EQ(Bytes(reinterpret_cast<char*>(node), nodeLength), Bytes(64, 'n'));
      EXPECT_EQ(Bytes(reinterpret_cast<char*>(user), userLength), Bytes(64, 'u'));
    }
  }
}

const Bytes kGetClientInfoVerb = extendedVerb(0x10002, zeros(21));
// The data area holds both identities without a separator: the node's NN at offset 0 with length
// 2, then the user's U at offset 2 with length 1.
const Bytes kSignOnAuthExVerb = shortVerb(0x3A, ref(0, 2) + ref(2, 1) + zeros(20) + "NNU");

TEST_F(AuthVerbs, GetClientInfoBeforeTheChallengeIsRefusedOnADirectPath) {
  ErrorLogCapture log(dir.file("error.log"));
  sess->sessSetPassword("secret1");
  // This setting alone separates the refusal here from the answer in the next test; both receive
  // the same GetClientInfo verb.
  sess->sessSetUint8(61, 0);
  ASSERT_TRUE(peer.sendBytes(kGetClientInfoVerb));
  unsigned char node[64], user[64];
  uint16_t nodeLength = 0, userLength = 0;
  EXPECT_EQ(cuGetSignOnAuthEx(sess.get(), node, &nodeLength, user, &userLength), 136);
  expectNothingSent("GetClientInfo on a direct path");
}

TEST_F(AuthVerbs, GetClientInfoBeforeTheChallengeIsAnsweredOnALanFreePath) {
  sess->sessSetUint8(61, 1);
  // Both verbs are queued at once, because the parser sends its answer and then reads the
  // challenge within the same call.
  ASSERT_TRUE(peer.sendBytes(kGetClientInfoVerb + kSignOnAuthExVerb));
  unsigned char node[64], user[64];
  uint16_t nodeLength = 0, userLength = 0;
  EXPECT_EQ(cuGetSignOnAuthEx(sess.get(), node, &nodeLength, user, &userLength), 0);
  Bytes answer = peer.readVerb();
  ASSERT_GE(answer.size(), 12u);
  // In an extended verb the two-byte length is 0 and the type byte 08; the real type, 00 01 00 03,
  // follows in bytes 4 to 7.
  EXPECT_EQ(answer.substr(0, 8), hex("00 00 08 A5 00 01 00 03"));  // GetClientInfoResp
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(node), nodeLength), "NN");
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(user), userLength), "U");

  // The challenge must follow the answer.
  ASSERT_TRUE(peer.sendBytes(kGetClientInfoVerb + kPingVerb));
  // The answer has already gone out by the time the Ping turns up, so the call fails with 136 and
  // the answer still has to be read from the peer.
  EXPECT_EQ(cuGetSignOnAuthEx(sess.get(), node, &nodeLength, user, &userLength), 136);
  answer = peer.readVerb();
  ASSERT_GE(answer.size(), 12u);
  EXPECT_EQ(answer.substr(0, 8), hex("00 00 08 A5 00 01 00 03"));
}

// Sends every parser verbs it does not expect, then replies cut short, and finally checks that the
// session is still in step and that the refusals were logged.
TEST_F(AuthVerbs, EveryParserAnswersAnotherVerbWith136) {
  ErrorLogCapture log(dir.file("error.log"));
  const Bytes wrong[] = {shortVerb(0x13, hex("01 00")), kGetClientInfoVerb,
                         shortVerb(0x28, zeros(12))};
  const struct {
    const char* what;
    uint8_t expected;
    std::function<int(Sess_o*)> call;
  } parsers[] = {
      {"SignOnAsAdminResp", 0x28, [](Sess_o* s) { return cuSignOnAsAdminResp(s); }},
      {"SignOnAuth", 0x16,
       [](Sess_o* s) {
         unsigned char b[64];
         uint16_t n;
         return cuGetSignOnAuth(s, b, &n);
       }},
      {"AuthResult", 0x11, [](Sess_o* s) { return cuGetAuthResult(s, nullptr); }},
      {"AuthResultEx", 0x3B,
       [](Sess_o* s) {
         int a, b;
         return cuGetAuthResultEx(s, &a, &b, nullptr, nullptr, nullptr, nullptr);
       }},
      {"SignOnAuthEx", 0x3A,
       [](Sess_o* s) {
         unsigned char b[64];
         uint16_t n;
         // Both identities may share one buffer and length here, since nothing reads them after a
         // refusal.
         return cuGetSignOnAuthEx(s, b, &n, b, &n);
       }},
      {"TimeQryResp", 0xB7, [](Sess_o* s) { return cuGetServerTime(s, nullptr, nullptr); }},
      {"Ping", 0x18, [](Sess_o* s) { return cuPing(s); }},
  };
  for (const auto& p : parsers) {
    for (const Bytes& verb : wrong) {
      // Skips the one pairing that would be right, the 28 given to cuSignOnAsAdminResp. The
      // extended verb has 08 in this byte and so matches none of the expected types.
      if (static_cast<uint8_t>(verb[2]) == p.expected) continue;
      ASSERT_TRUE(peer.sendBytes(verb));
      EXPECT_EQ(p.call(sess.get()), 136)
          << p.what << " given " << std::hex << static_cast<int>(static_cast<uint8_t>(verb[2]));
      // The builders' own verbs (Ping, TimeQry) went out before the answer.
      if (p.expected == 0x18 || p.expected == 0xB7) peer.readVerb();
    }
  }
  // The fixed part of each reply must arrive whole.
  const struct {
    const char* what;
    Bytes verb;
    std::function<int(Sess_o*)> call;
  } shortReplies[] = {
      {"SignOnAsAdminResp", shortVerb(0x28, hex("01 02 01 00")),
       [](Sess_o* s) { return cuSignOnAsAdminResp(s); }},
      {"AuthResult", shortVerb(0x11, kDate1),
       [](Sess_o* s) { return cuGetAuthResult(s, nullptr); }},
      {"AuthResultEx", shortVerb(0x3B, kDate1 + kDate2 + hex("01 01")),
       [](Sess_o* s) {
         int a, b;
         return cuGetAuthResultEx(s, &a, &b, nullptr, nullptr, nullptr, nullptr);
       }},
  };
  // Each body stops inside the fixed part: the sign-on reply lacks its last eight bytes, the
  // result its code after the date, and the extended result everything from the key's reference
  // on.
  for (const auto& c : shortReplies) {
    ASSERT_TRUE(peer.sendBytes(c.verb));
    EXPECT_EQ(c.call(sess.get()), 136) << c.what;
  }
  // A successful Ping also shows that each refused reply was taken off the connection completely;
  // leftover bytes would be read as its answer.
  expectNothingSent("after the refused replies");
  // Each refusal is logged with the verb that came.
  std::string text = log.text();
  // This message gives the type in decimal, so the 0x13 sent above appears as 19. The two messages
  // below give it in hex, and for the extended verb they show the full type 10002.
  EXPECT_NE(text.find("cuSignOnAsAdminResp: Out of sequence verb received. Verb # 19: "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("cuGetAuthResultEx: Out of sequence verb: verb: 13"), std::string::npos)
      << text;
  EXPECT_NE(text.find("cuPing: Out of sequence verb: verb: 10002"), std::string::npos) << text;
}

// ---- Scheduler ping --------------------------------------------------------

TEST_F(AuthVerbs, SchedulerPingMustNameTheSessionsNode) {
  // Builds the ping with its name at offset 0 of the data area. The verbs go straight to
  // cuProcessSchedPing as bytes in memory, without passing through the peer.
  auto ping = [](const Bytes& name) { return shortVerb(0x26, ref(0, name.size()) + name); };
  // The node name that the pings are compared with. It stays in ASCII, so for server set 22 the
  // received name has to be converted before the comparison.
  sess->sessSetString(5, "NODE1");
  const struct {
    // Every mismatch ends in the same 307, whether the name differs, is only a prefix, is too
    // long, runs past the verb as (0, 6) over five bytes does, or the verb is of another type.
    const char* what;
    uint8_t serverCS;
    Bytes verb;
    int rc;
  } cases[] = {
      {"our node", 21, ping("NODE1"), 0},
      {"our node in EBCDIC", 22, ping(hex("D5 D6 C4 C5 F1")), 0},
      {"another node", 21, ping("NODE2"), 307},
      {"a prefix of ours", 21, ping("NODE"), 307},
      {"65 bytes", 21, ping(Bytes(65, 'N')), 307},
      {"past the end", 21, shortVerb(0x26, ref(0, 6) + "NODE1"), 307},
      {"another verb", 21, shortVerb(0x18, ""), 307},
  };
  for (const auto& c : cases) {
    sess->sessSetUint8(10, c.serverCS);
    // A copy of the row's verb, because the function takes a pointer to bytes it may change and
    // the table is const.
    Bytes verb = c.verb;
    EXPECT_EQ(cuProcessSchedPing(sess.get(), reinterpret_cast<uint8_t*>(verb.data())), c.rc)
        << c.what;
  }
  EXPECT_EQ(cuProcessSchedPing(sess.get(), nullptr), 307);

  // A name of 64 bytes fits.
  sess->sessSetUint8(10, 21);
  // The upper edge of the name's length, next to the 65 bytes refused above.
  std::string longName(64, 'L');
  sess->sessSetString(5, longName.c_str());
  Bytes verb = ping(longName);
  EXPECT_EQ(cuProcessSchedPing(sess.get(), reinterpret_cast<uint8_t*>(verb.data())), 0);
}

TEST_F(AuthVerbs, SchedulerPingOfAProxySessionNamesTheTargetNode) {
  sess->sessSetString(5, "AGENT");
  sess->sessSetString(75, "TARGET");
  Bytes target = shortVerb(0x26, ref(0, 6) + "TARGET");
  Bytes agent = shortVerb(0x26, ref(0, 5) + "AGENT");
  // While this flag is set the ping has to carry string 75, and the session's own string 5 is
  // refused. Clearing it turns the same AGENT verb from 307 into 0.
  sess->sessSetBool(73, 1);
  EXPECT_EQ(cuProcessSchedPing(sess.get(), reinterpret_cast<uint8_t*>(target.data())), 0);
  EXPECT_EQ(cuProcessSchedPing(sess.get(), reinterpret_cast<uint8_t*>(agent.data())), 307);
  sess->sessSetBool(73, 0);
  EXPECT_EQ(cuProcessSchedPing(sess.get(), reinterpret_cast<uint8_t*>(agent.data())), 0);
}

// ---- Catalogue ---------------------------------------------------------------

TEST(AuthVerbTable, FieldListsAsTheLayoutsGiveThem) {
  // type name secret, from the verb layouts.
  const struct {
    const char* verb;
    // As the offsets below show, type 1 takes one byte, 2 takes two, 5 is a date of seven, and 6
    // and 7 are references of four. The secret flag is 1 for the session key and for both
    // verifiers.
    std::vector<std::tuple<uint8_t, std::string, uint8_t>> fields;
  } cases[] = {
      {"SignOnAsAdmin", {{6, "adminName", 0}, {7, "adminToken", 0}}},
      {"SignOnAsAdminResp", {{2, "authority", 0}, {1, "authentication", 0}, {1, "resultCode", 0}}},
      {"SignOnAuth", {{7, "authMsg", 0}}},
      {"SignOnAuthEx", {{7, "authMsgNode", 0}, {7, "authMsgUserid", 0}}},
      {"AuthResult", {{5, "lastAccess", 0}, {1, "resultCode", 0}}},
      {"AuthResultEx",
       {{5, "lastAccessNode", 0},
        {5, "lastAccessUserid", 0},
        {1, "resultCodeNode", 0},
        {1, "resultCodeUserid", 0},
        {7, "remoteClientSessKey", 1}}},
      {"Ping", {}},
      {"TimeQry", {}},
      {"TimeQryResp", {{5, "serverDate", 0}, {5, "gmtDate", 0}}},
      {"VerUpd", {{7, "oldVerifier", 1}, {7, "newVerifier", 1}}},
      {"CSSchedPing", {{6, "nodeName", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verb);
    const verbTableEntry_t* row = nullptr;
    // Searches by name, since these cases are written with names where the next test finds its
    // rows by code.
    for (const verbTableEntry_t& r : verbTable)
      if (std::string(r.name) == c.verb) row = &r;
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->fields, nullptr);
    size_t n = 0;
    // The second condition keeps std::get inside the expected list when the table has more fields
    // than that.
    for (; row->fields[n].type != kVerbFieldEnd && n < c.fields.size(); ++n) {
      EXPECT_EQ(row->fields[n].type, std::get<0>(c.fields[n]));
      EXPECT_EQ(row->fields[n].name, std::get<1>(c.fields[n]));
      EXPECT_EQ(row->fields[n].secret, std::get<2>(c.fields[n]));
    }
    EXPECT_EQ(n, c.fields.size());
    // Together with the count this catches both kinds of difference: a missing field leaves n too
    // small, and an extra one leaves the loop on a row that is not the end mark.
    EXPECT_EQ(row->fields[n].type, kVerbFieldEnd);
  }
}

TEST(AuthVerbTable, FieldOffsetsAsTheLayoutsGiveThem) {
  const struct {
    uint32_t code;
    std::vector<uint32_t> offsets;
  } cases[] = {
      {0x27, {4, 8}},               // SignOnAsAdmin
      {0x28, {4, 6, 7}},            // SignOnAsAdminResp
      {0x3a, {4, 8}},               // SignOnAuthEx
      {0x11, {4, 11}},              // AuthResult
      {0x3b, {4, 11, 18, 19, 20}},  // AuthResultEx
      {0xb7, {4, 11}},              // TimeQryResp
      {0xda, {4, 8}},               // VerUpd
  };
  for (const auto& c : cases) {
    const verbTableEntry_t* row = verbTableFind(c.code);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->fields, nullptr) << row->name;
    std::vector<uint32_t> at;
    // The first field follows the four-byte header. For AuthResultEx the two dates move the
    // position to 11 and 18, the two result bytes to 19 and 20, and the reference ends at 24.
    uint32_t pos = 4;
    for (const verbField_t* f = row->fields; f->type != kVerbFieldEnd; ++f) {
      at.push_back(pos);
      pos += verbFieldSize(*f);
    }
    EXPECT_EQ(at, c.offsets) << row->name;
    // The fixed part may be longer than the listed fields, as with AuthResultEx, whose fields end
    // at 24 while its data starts at 44. It must never be shorter.
    EXPECT_LE(pos, row->fixedLength) << row->name;
  }
}

}  // namespace
