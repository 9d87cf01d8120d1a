// Verbs through a session over a wire in memory: framing checks on receive,
// the failure rule, wait tracking and the CRC verb in both directions.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/comm/session_requester.h"
#include "common/comm/session_test_support.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_test_support.h"

namespace {

using session_test::wire;
using Bytes = std::vector<uint8_t>;

// Lets unique_ptr give the session back through delete_SessionObject, so a test that an ASSERT
// ends early still releases it.
struct SessionDeleter {
  void operator()(Sess_o* sess) const { delete_SessionObject(sess); }
};
using SessionPtr = std::unique_ptr<Sess_o, SessionDeleter>;

// A signed-on server session over a fresh wire.
SessionPtr openSession(int largeVerbs = 0) {
  // Builds the session in a fixed order: attribute 40 first, then the wire, then the open. A
  // failure at any step gives a null pointer, and a session that was already created is deleted on
  // the way out, so callers must check for null before using the result.
  SessionPtr sess(new_SessionObject(nullptr, 1));
  if (sess == nullptr) return sess;
  sess->sessSetBool(40, largeVerbs);
  if (session_test::initOverFakeWire(sess.get()) != 0 || sess->sessOpen() != 0) return nullptr;
  return sess;
}

// A verb of the given total length: the short form up to 65,535 bytes, the
// extended one (code 8, type 0x1000) above.
Bytes verbOfLength(uint32_t length) {
  // The body is filled with 0x5A and the header is written over its start. Byte 3 is written in
  // both forms, so length must be at least 4; the extended branch needs 12 bytes, which a length
  // above 65,535 has anyway.
  Bytes verb(length, 0x5A);
  if (length <= 0xFFFF) {
    // High byte first: 32769 is 0x8001 and gives 80 01 07 A5.
    verb[0] = static_cast<uint8_t>(length >> 8);
    verb[1] = static_cast<uint8_t>(length);
    verb[2] = 0x07;
  } else {
    verb[0] = verb[1] = 0;
    verb[2] = 0x08;
    Bytes type = {0x00, 0x00, 0x10, 0x00};
    std::copy(type.begin(), type.end(), verb.begin() + 4);
    // Bytes 8 to 11 hold the length, high byte first: for 1048577, which is 0x100001, they become
    // 00 10 00 01.
    for (int i = 0; i < 4; i++) verb[8 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  }
  verb[3] = 0xA5;
  return verb;
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// Checks both sides of each limit: 32,768 bytes normally and 1,048,576 with attribute 40 set. A
// length of 32769 still fits the short form, so its refusal with 136 comes from the limit and not
// from the header form, and the same verb passes once large verbs are on.
TEST(SessionReceive, TheMaximumLengthIsAcceptedAndOneMoreClosesTheSession) {
  const struct {
    int largeVerbs;
    uint32_t length;
    int rc;
  } cases[] = {
      {0, 32768, 0}, {0, 32769, 136}, {1, 32769, 0}, {1, 1048576, 0}, {1, 1048577, 136},
  };
  for (const auto& c : cases) {
    std::string what = std::to_string(c.length) + (c.largeVerbs ? " with large verbs" : "");
    SessionPtr sess = openSession(c.largeVerbs);
    ASSERT_NE(sess, nullptr);
    wire().input = verbOfLength(c.length);
    uint8_t* verb = nullptr;
    EXPECT_EQ(sess->sessRecvVerb(&verb), c.rc) << what;
    if (c.rc == 0) {
      ASSERT_NE(verb, nullptr);
      // The whole verb is compared, header included; this relies on the wire keeping its input
      // after it has been read.
      EXPECT_EQ(Bytes(verb, verb + c.length), wire().input) << what;
      EXPECT_EQ(sess->sessGetState(), sSignedOn) << what;
    } else {
      EXPECT_EQ(sess->sessGetUint8(31), 1) << what;
      EXPECT_EQ(sess->sessGetState(), sInit) << what;
      EXPECT_TRUE(wire().output.empty()) << what << ": no SignOff after the abort";
      EXPECT_EQ(wire().closes, 1) << what;
    }
  }
}

// Each input breaks one framing rule: a fourth byte other than 0xA5, a short length of 3 under the
// 4-byte header, and an extended length of 0x0B, 11, under the 12-byte header. All three must end
// with 136 and an abortive close.
TEST(SessionReceive, BadFramingClosesWithoutSignOff) {
  const struct {
    const char* what;
    Bytes input;
  } cases[] = {
      {"magic 0xA4", {0x00, 0x04, 0x1D, 0xA4}},
      {"shorter than its header", {0x00, 0x03, 0x1D, 0xA5}},
      {"extended, shorter than its header",
       {0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x0B}},
  };
  for (const auto& c : cases) {
    SessionPtr sess = openSession();
    ASSERT_NE(sess, nullptr);
    wire().input = c.input;
    uint8_t* verb = nullptr;
    EXPECT_EQ(sess->sessRecvVerb(&verb), 136) << c.what;
    EXPECT_EQ(sess->sessGetUint8(31), 1) << c.what;
    // Closing again must succeed without reaching the method a second time, which the close count
    // of 1 below confirms.
    EXPECT_EQ(sess->sessClose(), 0) << c.what;  // closed already
    EXPECT_TRUE(wire().output.empty()) << c.what;
    EXPECT_EQ(wire().closes, 1) << c.what;
  }
}

// The two length fields disagree on purpose, and a second verb follows directly. If the session
// trusted bytes 0-1 it would stop after 4 bytes, and the next receive would start in the middle of
// the first verb.
TEST(SessionReceive, AnExtendedLengthComesFromBytes8To11) {
  SessionPtr sess = openSession();
  ASSERT_NE(sess, nullptr);
  // Bytes 0-1 say 4; bytes 8-11 say 20.
  Bytes verb = {0x00, 0x04, 0x08, 0xA5, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x14,
                1,    2,    3,    4,    5,    6,    7,    8};
  wire().input = verb;
  append(wire().input, {0x00, 0x04, 0x1D, 0xA5});
  uint8_t* received = nullptr;
  ASSERT_EQ(sess->sessRecvVerb(&received), 0);
  EXPECT_EQ(Bytes(received, received + 20), verb);
  // The extended form is only known once the first 4 bytes are in, so the other 8 header bytes
  // take a read of their own, and 20 - 12 = 8 bytes are left for the body.
  EXPECT_EQ(wire().readSizes, (std::vector<uint32_t>{4, 8, 8}));  // header, header, body
  ASSERT_EQ(sess->sessRecvVerb(&received), 0);
  EXPECT_EQ(received[2], 0x1D);
}

TEST(SessionReceive, APeerThatClosesEndsTheSessionWithItsCode) {
  // The input runs out at three points: before any header, in a short body with 1 of its 4 bytes
  // there, and in an extended header with 1 of its last 8 bytes there. The wire's -50 must come
  // back unchanged each time.
  const Bytes inputs[] = {{}, {0x00, 0x08, 0x1D, 0xA5, 1}, {0x00, 0x00, 0x08, 0xA5, 0}};
  for (const auto& input : inputs) {
    SessionPtr sess = openSession();
    ASSERT_NE(sess, nullptr);
    wire().input = input;
    uint8_t* verb = nullptr;
    EXPECT_EQ(sess->sessRecvVerb(&verb), -50) << input.size();
    EXPECT_EQ(sess->sessGetUint8(31), 1);
    EXPECT_TRUE(wire().output.empty());
  }
}

// With attribute 68 set, the pointer passed in is the destination, so it must already point to a
// buffer of kSessVerbBufferSize bytes. The other receives pass a null pointer and get one back.
TEST(SessionReceive, ACallerBufferIsReadInto) {
  SessionPtr sess = openSession();
  ASSERT_NE(sess, nullptr);
  std::vector<uint8_t> mine(kSessVerbBufferSize);
  wire().input = {0x00, 0x05, 0x1D, 0xA5, 0x77};
  sess->sessSetBool(68, 1);
  uint8_t* verb = mine.data();
  ASSERT_EQ(sess->sessRecvVerb(&verb), 0);
  // The caller's pointer must come back unchanged; a session that read into its own buffer would
  // replace it.
  EXPECT_EQ(verb, mine.data());
  EXPECT_EQ(mine[4], 0x77);
}

TEST(SessionWait, AReceiveIsTrackedUnlessAttribute50IsSet) {
  for (int noTracking : {0, 1}) {
    SessionPtr sess = openSession();
    ASSERT_NE(sess, nullptr);
    sess->sessSetBool(50, noTracking);
    // The wire looks at this session during the read, because the waiting mark is gone again by
    // the time sessRecvVerb returns.
    wire().watched = sess.get();
    wire().input = {0x00, 0x04, 0x1D, 0xA5};
    uint8_t* verb = nullptr;
    ASSERT_EQ(sess->sessRecvVerb(&verb), 0);
    EXPECT_EQ(wire().waitingDuringRead, noTracking ? 0 : 1);
    EXPECT_EQ(sess->sessGetBool(36), 0);  // cleared after the read
    // Attribute 36 is read through two getters: as a bool it is the waiting mark, back at 0 here,
    // and as a uint32 it stays non-zero after a tracked wait. With attribute 50 set, neither is
    // touched.
    EXPECT_EQ(sess->sessGetUint32(36) != 0, noTracking == 0);
  }
}

TEST(SessionSend, AFailedWriteClosesAbortively) {
  SessionPtr sess = openSession();
  ASSERT_NE(sess, nullptr);
  // Set only after the open has succeeded, so the failure hits the send under test.
  wire().writeRc = -50;
  uint8_t verb[4] = {0x00, 0x04, 0x1D, 0xA5};
  EXPECT_EQ(sess->sessSendVerb(verb), -50);
  EXPECT_EQ(sess->sessGetUint8(31), 1);
  EXPECT_EQ(sess->sessGetState(), sInit);
  // The abort mark must already be up when the method's close is called, not just afterwards; the
  // wire records its value at that moment.
  EXPECT_EQ(wire().abortAtClose, 1);
  EXPECT_EQ(wire().closes, 1);
}

// ---- The CRC verb ------------------------------------------------------------------------

const Bytes kBeginTxn = {0x00, 0x04, 0x12, 0xA5};
// A data verb in short form: type 7, 6 bytes long, with 0x41 as byte 4 and 0x42 as the last byte,
// byte 5.
const Bytes kData = {0x00, 0x06, 0x07, 0xA5, 0x41, 0x42};
// The extended form: a 12-byte header and one body byte give 0x0D, 13. Its type is 0x100, and that
// is the number a CRC verb announces for it, not the code 8.
const Bytes kExtData = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x01};

// The CRC verb from its table: crcVer, crcValue, vbFollowing.
Bytes crcVerb(uint8_t version, uint32_t crc, uint32_t following, uint32_t length = 21) {
  // Type 0x30000 sits in bytes 4-7, the length in 8-11, crcVer in 12, crcValue in 13-16 and
  // vbFollowing in 17-20, so the regular verb has 12 + 1 + 4 + 4 = 21 bytes. A larger length pads
  // the end with zeros; a smaller one would change the length field only.
  Bytes verb = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x03, 0x00, 0x00};
  for (int i = 0; i < 4; i++) verb.push_back(static_cast<uint8_t>(length >> (24 - 8 * i)));
  verb.push_back(version);
  for (int i = 0; i < 4; i++) verb.push_back(static_cast<uint8_t>(crc >> (24 - 8 * i)));
  for (int i = 0; i < 4; i++) verb.push_back(static_cast<uint8_t>(following >> (24 - 8 * i)));
  while (verb.size() < length) verb.push_back(0);
  return verb;
}

// Bits count from the high end of each byte, so the lowest bit of the third byte is 2 * 8 + 7 =
// 23.
unsigned char serverMapWithCrc[16] = {0, 0, 0x01};  // bit 23

// Compares the output byte for byte with a fixed CRC value, so a mistake in the checksum, the byte
// order or the layout shows here. The later tests reuse the same CRC value.
TEST(SessionCrc, ModeTwoPutsTheCrcVerbBeforeEveryVerb) {
  SessionPtr sess = openSession();
  ASSERT_NE(sess, nullptr);
  sess->sessCopyFuncMap(serverMapWithCrc);
  // Attribute 64 is the CRC mode. The mode alone is not enough: the server's function map must
  // also have bit 23.
  sess->sessSetUint8(64, 2);
  Bytes verb = kBeginTxn;
  ASSERT_EQ(sess->sessSendVerb(verb.data()), 0);
  // CRC-32 of 00 04 12 A5 is 0x512B8A65.
  Bytes expected = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
                    0x15, 0x00, 0x51, 0x2B, 0x8A, 0x65, 0x00, 0x00, 0x00, 0x12};
  append(expected, kBeginTxn);
  EXPECT_EQ(wire().output, expected);
}

// Mode 1 covers the data verbs, types 7 and 0x100, but not BeginTxn; mode 2 covers all three.
// Modes 0 and 3 add nothing, and neither does mode 2 when the server lacks bit 23.
TEST(SessionCrc, WhichVerbsGetACrcVerb) {
  const struct {
    const char* what;
    bool serverBit;
    uint8_t mode;
    bool beginTxn, data, extData;
  } cases[] = {
      {"mode 1", true, 1, false, true, true},
      {"mode 2", true, 2, true, true, true},
      {"mode 0", true, 0, false, false, false},
      {"mode 3", true, 3, false, false, false},
      {"mode 2 without server bit 23", false, 2, false, false, false},
  };
  for (const auto& c : cases) {
    SessionPtr sess = openSession();
    ASSERT_NE(sess, nullptr);
    unsigned char none[16] = {};
    sess->sessCopyFuncMap(c.serverBit ? serverMapWithCrc : none);
    sess->sessSetUint8(64, c.mode);
    const std::pair<const Bytes*, bool> verbs[] = {
        {&kBeginTxn, c.beginTxn}, {&kData, c.data}, {&kExtData, c.extData}};
    for (const auto& [verb, crcExpected] : verbs) {
      // The three verbs share one session, so the output is emptied to leave only the bytes of the
      // verb being checked.
      wire().output.clear();
      Bytes copy = *verb;
      ASSERT_EQ(sess->sessSendVerb(copy.data()), 0);
      size_t expectedSize = verb->size() + (crcExpected ? 21 : 0);
      EXPECT_EQ(wire().output.size(), expectedSize) << c.what << " type " << int((*verb)[2]);
      // The size is checked again because EXPECT_EQ does not stop the test, and slicing up to byte
      // 21 of a shorter output would run past its end.
      if (crcExpected && wire().output.size() == expectedSize) {
        // Code 8 only marks the extended form, so its real type is expected: 00 00 01 00 for
        // kExtData, against 00 00 00 07 for kData.
        uint32_t following = (*verb)[2] == 8 ? 0x100 : (*verb)[2];
        EXPECT_EQ(Bytes(wire().output.begin() + 17, wire().output.begin() + 21),
                  (Bytes{0, 0, static_cast<uint8_t>(following >> 8),
                         static_cast<uint8_t>(following)}))
            << c.what;
      }
    }
  }
}

TEST(SessionCrc, ReceivedCrcVerbs) {
  // The CRC the client computes for kData, taken from its own CRC verb.
  uint32_t crcOfData = 0;
  {
    SessionPtr sess = openSession();
    ASSERT_NE(sess, nullptr);
    sess->sessCopyFuncMap(serverMapWithCrc);
    sess->sessSetUint8(64, 2);
    Bytes copy = kData;
    ASSERT_EQ(sess->sessSendVerb(copy.data()), 0);
    // Collects crcValue from bytes 13-16 of the CRC verb, high byte first.
    for (int i = 0; i < 4; i++) crcOfData = crcOfData << 8 | wire().output[13 + i];
  }
  Bytes beginTxnCrc = crcVerb(0, 0x512B8A65, 0x12);
  // A mismatch (236) and a wrong announced type (113) still deliver the verb and keep the session
  // open. Another version skips both checks, although its CRC and type are wrong, and turns the
  // CRC mode off. A CRC verb of 22 bytes counts as bad framing and closes the session with 136.
  const struct {
    const char* what;
    Bytes input;
    int rc;
    uint8_t typeAfter;  // code of the delivered verb
    uint8_t modeAfter;
    sessStateType state;
  } cases[] = {
      {"matching", beginTxnCrc, 0, 0x12, 2, sSignedOn},
      {"another version", crcVerb(1, 0xDEADBEEF, 0x07), 0, 0x12, 0, sSignedOn},
      {"announced 7, came 18", crcVerb(0, 0x512B8A65, 0x07), 113, 0x12, 2, sSignedOn},
      {"CRC mismatch", crcVerb(0, 0x512B8A64, 0x12), 236, 0x12, 2, sSignedOn},
      {"CRC verb after CRC verb", crcVerb(0, 0, 0x30000), 113, 0, 2, sSignedOn},
      {"CRC verb of 22 bytes", crcVerb(0, 0x512B8A65, 0x12, 22), 136, 0, 2, sInit},
  };
  for (const auto& c : cases) {
    SessionPtr sess = openSession();
    ASSERT_NE(sess, nullptr);
    sess->sessSetUint8(64, 2);
    wire().input = c.input;
    // The first CRC verb announces 0x30000, which is the type of the second, so it is refused for
    // the chain itself and not for a wrong announcement. On the stream this gives 113 and the
    // session stays signed on.
    if (std::string(c.what) == "CRC verb after CRC verb")
      append(wire().input, beginTxnCrc);
    append(wire().input, kBeginTxn);
    uint8_t* verb = nullptr;
    EXPECT_EQ(sess->sessRecvVerb(&verb), c.rc) << c.what;
    // Zero marks the cases in which the returned pointer is not checked.
    if (c.typeAfter != 0) {
      ASSERT_NE(verb, nullptr);
      EXPECT_EQ(verb[2], c.typeAfter) << c.what;
    }
    // The CRC mode cannot be read back; a data verb sent now shows it.
    EXPECT_EQ(sess->sessGetState(), c.state) << c.what;
    if (c.state == sSignedOn) {
      // The function map is set only now, so the receive above has shown that arriving CRC verbs
      // are checked without it; sending them does need it.
      sess->sessCopyFuncMap(serverMapWithCrc);
      wire().output.clear();
      Bytes copy = kBeginTxn;
      ASSERT_EQ(sess->sessSendVerb(copy.data()), 0);
      // 25 is the 21-byte CRC verb plus the 4 bytes of BeginTxn; a bare 4 means the mode has been
      // switched off.
      EXPECT_EQ(wire().output.size(), c.modeAfter == 2 ? 25u : 4u) << c.what;
    }
  }
  // A matching CRC of a data verb delivers it.
  SessionPtr sess = openSession();
  ASSERT_NE(sess, nullptr);
  wire().input = crcVerb(0, crcOfData, 0x07);
  append(wire().input, kData);
  uint8_t* verb = nullptr;
  // The CRC verb in front is used up by this same call, and the caller sees only the data verb.
  ASSERT_EQ(sess->sessRecvVerb(&verb), 0);
  EXPECT_EQ(Bytes(verb, verb + kData.size()), kData);
}

TEST(SessionCrc, TheTestAidCorruptsTheChosenByteAtTheChosenMoment) {
  // Test value: bits 0-15 n, 16-23 mask, 24-27 moment, 28-31 target.
  auto value = [](uint32_t target, uint32_t moment, uint32_t mask, uint32_t n) {
    // For example, target 1, moment 1, mask 0x10 and n 0x12 pack into 0x11100012.
    return target << 28 | moment << 24 | mask << 16 | n;
  };
  // Target 0 hits the verb's last byte, 1 crcValue, 2 vbFollowing and 4 crcVer. Moment 0 counts
  // data verbs, where n = 0 means each of them, moment 1 picks the verb type n, and moment 4 takes
  // every nth verb. A mask of 0 acts as 0x01, as the second case shows.
  const struct {
    const char* what;
    uint32_t test;
    std::vector<const Bytes*> verbs;
    int corruptAt;  // index of the verb whose CRC verb or body is corrupted, -1 none
    int offset;     // offset in the 21 + length bytes of that verb's output
    uint8_t mask;
  } cases[] = {
      {"type 0x12, crcValue", value(1, 1, 0x10, 0x12), {&kData, &kBeginTxn}, 1, 13, 0x10},
      {"every 2nd verb, vbFollowing", value(2, 4, 0, 2), {&kBeginTxn, &kBeginTxn}, 1, 17, 0x01},
      {"every data verb, crcVer", value(4, 0, 0x80, 0), {&kBeginTxn, &kData}, 1, 12, 0x80},
      {"every 2nd data verb, the verb's last byte", value(0, 0, 0x03, 2),
       {&kData, &kBeginTxn, &kData}, 2, 21 + 5, 0x03},
      {"type never sent", value(1, 1, 0x10, 0x99), {&kData, &kBeginTxn}, -1, 0, 0},
  };
  for (const auto& c : cases) {
    TEST_CRC.on = 1;
    TEST_CRC.value = 1;
    TEST_CRC_OFFSET.on = 1;
    TEST_CRC_OFFSET.value = c.test;
    SessionPtr sess = openSession();
    ASSERT_NE(sess, nullptr);
    sess->sessCopyFuncMap(serverMapWithCrc);
    sess->sessSetUint8(64, 2);
    for (size_t i = 0; i < c.verbs.size(); i++) {
      wire().output.clear();
      Bytes copy = *c.verbs[i];
      ASSERT_EQ(sess->sessSendVerb(copy.data()), 0);
      Bytes out = wire().output;
      // Corruption flips bits in place, so the length must be the same with and without it.
      ASSERT_EQ(out.size(), 21 + c.verbs[i]->size()) << c.what;
      Bytes body(out.begin() + 21, out.end());
      bool hit = static_cast<int>(i) == c.corruptAt;
      if (hit && c.offset >= 21) {
        Bytes corrupted = *c.verbs[i];
        // For the last-byte case the offset is 26 - 21 = 5, and 0x42 ^ 0x03 gives 0x41.
        corrupted[c.offset - 21] ^= c.mask;
        EXPECT_EQ(body, corrupted) << c.what;
      } else {
        EXPECT_EQ(body, *c.verbs[i]) << c.what << " verb " << i;
      }
      if (hit && c.offset < 21) {
        // The untouched byte is known from the table: crcVer 0, vbFollowing
        // 00 00 00 type; crcValue as the mode-2 golden for BeginTxn.
        uint8_t clean = c.offset == 13 ? 0x51 : 0x00;
        // In the crcValue case 0x51 ^ 0x10 gives 0x41.
        EXPECT_EQ(out[c.offset], clean ^ c.mask) << c.what;
      } else if (c.verbs[i] == &kBeginTxn) {
        // A BeginTxn whose CRC verb was not the target must still carry the exact golden values,
        // so a corruption at the wrong moment is caught too.
        EXPECT_EQ(Bytes(out.begin() + 12, out.begin() + 21),
                  (Bytes{0x00, 0x51, 0x2B, 0x8A, 0x65, 0x00, 0x00, 0x00, 0x12}))
            << c.what << " verb " << i;
      }
    }
  }
  // These switches are global and outlive the sessions; left on, they would corrupt the CRC verbs
  // of later tests in the same process.
  TEST_CRC.on = 0;
  TEST_CRC.value = 0;
  TEST_CRC_OFFSET.on = 0;
  TEST_CRC_OFFSET.value = 0;
}

}  // namespace

namespace {

// A session on the LAN-free path: verbs travel in the method's buffers.
struct PooledSession {
  SessionPtr sess;
  // Owns the memory behind the raw pointers in the wire's pool. The vector must not be refilled
  // while the wire still uses them.
  std::vector<std::vector<uint8_t>> storage;
  // Gives the method poolBuffers send buffers of 64 bytes each. With 0 the session can still
  // receive, since received buffers come from the wire's own queue. False means that a step
  // failed.
  bool open(int poolBuffers) {
    sess.reset(new_SessionObject(nullptr, 0));
    if (sess == nullptr) return false;
    // Loaded as TCP/IP (the in-process method is not built yet), opened on
    // the LAN-free path, which asks for both buffer modes.
    if (session_test::initOverFakeWire(sess.get()) != 0) return false;
    // Attribute 61 selects the LAN-free path, so it has to be set before sessOpen.
    sess->sessSetUint8(61, 1);
    storage.assign(poolBuffers, std::vector<uint8_t>(64));
    for (auto& b : storage) wire().pool.push_back(b.data());
    return sess->sessOpen() == 0;
  }
};

// Follows who owns a send buffer. A successful send hands it to the method, and the caller must
// not touch it again; after a failed write the session gives it back itself, exactly once.
TEST(SessionBuffers, DirectBuffersPassToTheMethodAndComeBackOnFailure) {
  PooledSession pooled;
  ASSERT_TRUE(pooled.open(2));
  Sess_o* sess = pooled.sess.get();
  uint8_t* buffer = sess->sessGetBufferP();
  ASSERT_NE(buffer, nullptr);
  memcpy(buffer, kBeginTxn.data(), 4);
  ASSERT_EQ(sess->sessSendVerb(buffer), 0);
  EXPECT_TRUE(wire().returned.empty());  // the method owns it now
  uint8_t* second = sess->sessGetBufferP();
  ASSERT_NE(second, nullptr);
  memcpy(second, kBeginTxn.data(), 4);
  wire().writeRc = -50;
  EXPECT_EQ(sess->sessSendVerb(second), -50);
  EXPECT_EQ(wire().returned, std::vector<uint8_t*>{second});
}

// An empty pool is treated as a failure of the connection: the caller gets a null pointer and the
// session is closed abortively, so it must not go on sending.
TEST(SessionBuffers, NoBufferLeftClosesTheSession) {
  PooledSession pooled;
  ASSERT_TRUE(pooled.open(0));
  EXPECT_EQ(pooled.sess->sessGetBufferP(), nullptr);
  EXPECT_EQ(pooled.sess->sessGetUint8(31), 1);
  EXPECT_EQ(pooled.sess->sessGetState(), sInit);
}

TEST(SessionBuffers, AReceivedBufferIsHeldUntilTheNextReceive) {
  PooledSession pooled;
  ASSERT_TRUE(pooled.open(0));
  Sess_o* sess = pooled.sess.get();
  Bytes first = {0x00, 0x04, 0x1D, 0xA5};
  Bytes second = {0x00, 0x04, 0x1E, 0xA5};
  Bytes bad = {0x00, 0x04, 0x1F, 0xA4};
  // The queue holds pointers and nothing is copied, so the addresses checked below show which
  // buffer the session handed out.
  wire().recvQueue = {first.data(), second.data(), bad.data()};
  uint8_t* verb = nullptr;
  ASSERT_EQ(sess->sessRecvVerb(&verb), 0);
  EXPECT_EQ(verb, first.data());
  EXPECT_TRUE(wire().returned.empty());
  // This call releases the first buffer, so a caller must be done with a received verb before
  // asking for the next one.
  ASSERT_EQ(sess->sessRecvVerb(&verb), 0);
  EXPECT_EQ(verb, second.data());
  EXPECT_EQ(wire().returned, std::vector<uint8_t*>{first.data()});
  EXPECT_EQ(sess->sessRecvVerb(&verb), 136);  // bad magic: closed, the buffer given back
  EXPECT_EQ(sess->sessGetUint8(31), 1);
  // The failed receive returns two buffers: the one held from the call before, then the bad one.
  // Neither is lost, and none is returned twice.
  EXPECT_EQ(wire().returned,
            (std::vector<uint8_t*>{first.data(), second.data(), bad.data()}));
}

// ---- CRC verbs in the method's buffers ---------------------------------------------------

TEST(SessionBuffers, CrcVerbsInTheMethodsBuffersAreCheckedAsOnTheStream) {
  Bytes beginTxnCrc = crcVerb(0, 0x512B8A65, 0x12);  // CRC-32 of 00 04 12 A5
  // The results match those on the stream except for the chain of CRC verbs: here it is 136 and an
  // abortive close, where the stream gives 113 and stays open.
  const struct {
    const char* what;
    Bytes crc;
    int rc;
    uint8_t abortAfter;
  } cases[] = {
      {"matching", beginTxnCrc, 0, 0},
      {"CRC mismatch", crcVerb(0, 0x512B8A64, 0x12), 236, 0},
      {"announced 7, came 18", crcVerb(0, 0x512B8A65, 0x07), 113, 0},
      {"CRC verb after CRC verb", crcVerb(0, 0, 0x30000), 136, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PooledSession pooled;
    ASSERT_TRUE(pooled.open(0));
    Sess_o* sess = pooled.sess.get();
    Bytes first = c.crc;
    Bytes second = std::string(c.what) == "CRC verb after CRC verb" ? beginTxnCrc : kBeginTxn;
    Bytes third = kBeginTxn;
    // The third buffer is a sentinel; it must stay queued, since one receive may take only the CRC
    // verb and the verb behind it.
    wire().recvQueue = {first.data(), second.data(), third.data()};
    uint8_t* verb = nullptr;
    EXPECT_EQ(sess->sessRecvVerb(&verb), c.rc);
    EXPECT_EQ(sess->sessGetUint8(31), c.abortAfter);
    if (c.rc != 136) {
      // Also holds for 236 and 113: the verb is delivered together with the error code.
      EXPECT_EQ(verb, second.data());
      EXPECT_EQ(wire().recvQueue.size(), 1u);
    }
  }
}

// Hands the same CRC verb over and over, as a peer that sends nothing else.
uint8_t endlessCrcVerb[21];
// Counts the calls across the whole receive. It is a global because the method table takes a plain
// function, which cannot carry state of its own.
long endlessHandedOver = 0;
int handOverEndlessCrc(Comm_p*, uint8_t** buffer) {
  // A limit that makes the test fail with -50 instead of looping forever if the session keeps
  // following the chain.
  if (++endlessHandedOver > 1000000) return -50;
  *buffer = endlessCrcVerb;
  return 0;
}

TEST(SessionBuffers, AChainOfCrcVerbsInTheMethodsBuffersEndsAtTheSecondWith136) {
  PooledSession pooled;
  ASSERT_TRUE(pooled.open(0));
  Sess_o* sess = pooled.sess.get();
  Bytes crc = crcVerb(0, 0, 0x30000);
  memcpy(endlessCrcVerb, crc.data(), sizeof endlessCrcVerb);
  endlessHandedOver = 0;
  // Replaces the receive function after the open, so only the receive below meets the endless
  // peer.
  sess->commObj->method.recvBuff = handOverEndlessCrc;
  uint8_t* verb = nullptr;
  EXPECT_EQ(sess->sessRecvVerb(&verb), 136);
  // Two buffers are enough: the first CRC verb is accepted and the second ends the receive.
  EXPECT_EQ(endlessHandedOver, 2);
  EXPECT_EQ(sess->sessGetUint8(31), 1);
  EXPECT_EQ(sess->sessGetState(), sInit);
}

}  // namespace

namespace {

// ---- Secret verbs and the closing mark ---------------------------------------------------

using session_test::kSecretCode;

TEST(SessionSecret, TheDecisionReadsTheRowsFields) {
  const verbField_t plain[] = {{kVerbFieldText, "name", 0, 0}, {kVerbFieldEnd, nullptr, 0, 0}};
  const verbTableEntry_t withoutSecret = {0x40, 8, "Plain", plain};
  // A row without a field list must be handled as well, so the field pointer may be null.
  const verbTableEntry_t withoutFields = {0x41, 4, "Bare", nullptr};
  EXPECT_TRUE(sessVerbIsSecret(&session_test::kSecretRow));  // the secret field is the second
  EXPECT_FALSE(sessVerbIsSecret(&withoutSecret));
  EXPECT_FALSE(sessVerbIsSecret(&withoutFields));
  EXPECT_FALSE(sessVerbIsSecret(nullptr));
  // Only the verbs that carry a verifier or a key are secret in the
  // catalogue; no other row may mark a verb.
  const std::set<std::string> secretVerbs = {"OpenReg", "VerUpd", "GetClientInfoResp",
                                             "AuthResultEx", "BackInsNormEnhanced",
                                             "ArchInsNorm"};
  // A listed row counts as secret only if it has fields, because the decision is taken from the
  // fields and not from the name.
  for (const verbTableEntry_t& row : verbTable)
    EXPECT_EQ(sessVerbIsSecret(&row), secretVerbs.count(row.name) != 0 && row.fields != nullptr)
        << row.name;
  EXPECT_TRUE(sessVerbIsSecret(verbTableFind(0xdd)));  // OpenReg
}

// The session remembers an unflushed secret verb apart from commObj->secretVerb, which is 0
// between calls. That is why the plain verb sent behind the secret one is written with the mark
// up, and the one sent after the flush is not.
TEST(SessionSecret, MarkedFromTheSecretVerbsWriteUntilItsFlushHasGoneOut) {
  session_test::SecretRowInstalled secretRow;
  SessionPtr sess = openSession();
  ASSERT_NE(sess, nullptr);
  Bytes plain = {0x00, 0x04, 0x1D, 0xA5};
  Bytes secret = {0x00, 0x0A, kSecretCode, 0xA5, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
  ASSERT_EQ(sess->sessSendVerb(plain.data()), 0);
  ASSERT_EQ(sess->sessSendVerb(secret.data()), 0);
  EXPECT_EQ(sess->commObj->secretVerb, 0) << "cleared after the write";
  // The secret verb may still wait in the send buffer: a write behind it
  // may push it out, and so does the flush.
  ASSERT_EQ(sess->sessSendVerb(plain.data()), 0);
  ASSERT_EQ(sess->sessFlushVerb(), 0);
  EXPECT_EQ(sess->commObj->secretVerb, 0) << "cleared after the flush";
  ASSERT_EQ(sess->sessSendVerb(plain.data()), 0);
  ASSERT_EQ(sess->sessFlushVerb(), 0);
  EXPECT_EQ(wire().secretAtWrite, (std::vector<int>{0, 1, 1, 0}));
  EXPECT_EQ(wire().secretAtFlush, (std::vector<int>{1, 0}));
}

// The verb's code arrives with its header, so the header read cannot be marked yet; only the body
// read that follows can.
TEST(SessionSecret, MarkedWhileTheBodyOfASecretVerbIsRead) {
  session_test::SecretRowInstalled secretRow;
  SessionPtr sess = openSession();
  ASSERT_NE(sess, nullptr);
  wire().input = {0x00, 0x0A, kSecretCode, 0xA5, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                  0x00, 0x05, 0x1D,        0xA5, 0x77};
  uint8_t* verb = nullptr;
  ASSERT_EQ(sess->sessRecvVerb(&verb), 0);
  EXPECT_EQ(verb[2], kSecretCode);
  EXPECT_EQ(sess->commObj->secretVerb, 0);
  ASSERT_EQ(sess->sessRecvVerb(&verb), 0);
  // Header, body of the secret verb; header, body of the plain one.
  EXPECT_EQ(wire().secretAtRead, (std::vector<int>{0, 1, 0, 0}));
}

class SessionSecretTrace : public trace_test::TraceCase {};

TEST_F(SessionSecretTrace, ASecretVerbInTheMethodsBuffersIsNeverShownInTheTrace) {
  PooledSession pooled;
  ASSERT_TRUE(pooled.open(0));
  Sess_o* sess = pooled.sess.get();
  traceToConsole();
  // Turns on seven trace classes together, so the secret is looked for in the output of several
  // layers and not just one.
  for (trFlag_t* cls : {&TR_SESSION, &TR_GENERAL, &TR_VERBINFO, &TR_VERBDETAIL, &TR_COMM,
                   &TR_COMMDETAIL, &TR_COMMFULL})
    *cls = 1;
  // OpenReg (0xDD, fixed part 12 bytes): the verifier "Sesame!!" at data
  // offset 0, the contact "alice" at 8. Its CRC verb's value is wrong, so
  // the verb is dumped.
  Bytes openReg = {0x00, 0x19, 0xDD, 0xA5, 0x00, 0x00, 0x00, 0x08, 0x00, 0x08, 0x00, 0x05,
                   'S',  'e',  's',  'a',  'm',  'e',  '!',  '!',  'a',  'l',  'i',  'c', 'e'};
  // The announced type 0xDD is right, so the receive fails on the value with 236 and not on the
  // type with 113.
  Bytes crc = crcVerb(0, 0x1234, 0xDD);
  // OpenReg's length 0x19 is 25: 12 fixed bytes, 8 for the verifier and 5 for the contact.
  wire().recvQueue = {crc.data(), openReg.data()};
  uint8_t* verb = nullptr;
  EXPECT_EQ(sess->sessRecvVerb(&verb), 236);
  for (trFlag_t* cls : {&TR_SESSION, &TR_GENERAL, &TR_VERBINFO, &TR_VERBDETAIL, &TR_COMM,
                   &TR_COMMDETAIL, &TR_COMMFULL})
    *cls = 0;
  std::string text = trace_test::consoleText();
  // Proves that the verb really was dumped; without it, the missing verifier below would prove
  // nothing.
  EXPECT_NE(text.find("OpenReg"), std::string::npos) << text;
  EXPECT_NE(text.find("<8 bytes not shown>"), std::string::npos) << text;
  EXPECT_NE(text.find("alice"), std::string::npos) << "the contact is shown";
  EXPECT_EQ(text.find("Sesame"), std::string::npos) << text;
}

TEST(SessionClose, TheObjectIsMarkedClosingWhileSignOffGoesOut) {
  SessionPtr sess = openSession();
  ASSERT_NE(sess, nullptr);
  uint8_t plain[4] = {0x00, 0x04, 0x1D, 0xA5};
  ASSERT_EQ(sess->sessSendVerb(plain), 0);
  ASSERT_EQ(sess->sessClose(), 0);
  // The wire records the mark at each write, because it is down again once sessClose has returned.
  EXPECT_EQ(wire().closingAtWrite, (std::vector<int>{0, 1}));  // the verb, then SignOff
  EXPECT_EQ(sess->commObj->closing, 0);
}

}  // namespace

namespace {

// ---- A connection the server opened --------------------------------------------------

int requesterWaits() { return 1; }
// The result handOver gives back. It is a global, since the requester table holds plain functions
// without a context.
int connectionRc = 0;
int handOver(Comm_p*) { return connectionRc; }
sessRequester_t waitingRequester = {requesterWaits, handOver};
// Answers selector 3 only, with at most 64 bytes; for the others it returns 0 and leaves the
// output alone.
int serverAddress(Comm_p*, uint8_t selector, void* output) {
  if (selector == 3) snprintf(static_cast<char*>(output), 64, "%s", "10.1.2.3");
  return 0;
}

// The requester supplies the connection, and then the first verb read must be the one with code
// 0xA5. Another verb gives 136, while a closed peer's -50 and the requester's own -53 come back
// unchanged.
TEST(SessionServerInitiated, TheNewSessionVerbOpensTheConnectionTheRequesterHandsOver) {
  const struct {
    const char* what;
    int connection;
    Bytes input;
    int rc;
  } cases[] = {
      {"NewClientSession", 0, {0x00, 0x04, 0xA5, 0xA5}, 0},
      {"another verb", 0, {0x00, 0x04, 0x18, 0xA5}, 136},
      {"no verb at all", 0, {}, -50},
      {"no connection", -53, {0x00, 0x04, 0xA5, 0xA5}, -53},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SessionPtr sess(new_SessionObject(nullptr, 1));
    ASSERT_NE(sess, nullptr);
    ASSERT_EQ(session_test::initOverFakeWire(sess.get()), 0);
    sess->commObj->method.getValue = serverAddress;
    wire().input = c.input;
    connectionRc = c.connection;
    // The requester is a global and is in place only during sessOpen. It is taken out before the
    // checks, so later sessions open in the normal way.
    sessRequester.store(&waitingRequester);
    int rc = sess->sessOpen();
    sessRequester.store(nullptr);
    EXPECT_EQ(rc, c.rc);
    // The method's own open is never called: the server made the connection.
    EXPECT_EQ(wire().opens, 0);
    if (c.rc == 0) {
      EXPECT_EQ(sess->sessGetState(), sSignedOn);
      // Attribute 4 becomes 2 only when the open succeeds and is 0 after the failures. String 9 is
      // the address that serverAddress gave for selector 3.
      EXPECT_EQ(sess->sessGetUint8(4), 2);
      EXPECT_STREQ(sess->sessGetString(9), "10.1.2.3");
    } else {
      EXPECT_NE(sess->sessGetState(), sSignedOn);
      EXPECT_EQ(sess->sessGetUint8(4), 0);
    }
  }
}

}  // namespace
