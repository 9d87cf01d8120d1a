// The policy, proxy-node, register-daemon and administrative-command verbs
// of the server codec: answers against the verb tables' bytes, requests
// parsed from the tables' layouts, and malformed requests refused before
// anything is written.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/comm/crypto.h"
#include "common/core/byte_buffer.h"
#include "common/core/dstring.h"
#include "common/options/policy_object.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_wire_codec_test_support.h"

namespace {

using namespace vs_codec_test;

// The verbs are compared as whole byte strings. sent() gives what has gone out since it was last
// asked, and received() puts a verb into a pool buffer, so poolCount() shows who holds it
// afterwards.
class PolicyCodec : public CodecCase {};

// ---- Answers ------------------------------------------------------------------------

TEST_F(PolicyCodec, AdmCmdRespRecordsAreATextLineOrTheEndWithItsReturnCode) {
  DString text("ok");
  answerInBufferObject();
  ASSERT_EQ(cu.vscuSendAdmCmdResp(sess.get(), 1, 0, text), 0);
  // The verb is 9 bytes long: four of header, the record type, the two-byte text length and the
  // text without a terminator.
  EXPECT_EQ(sent(), hex("00 09 F1 A5 01 00 02") + "ok");

  DString none;
  answerInBufferObject();
  ASSERT_EQ(cu.vscuSendAdmCmdResp(sess.get(), 0xFF, 11, none), 0);
  // The two 0B have nothing to do with each other: the first is the verb's length of 11, the
  // second the return code 11.
  EXPECT_EQ(sent(), hex("00 0B F1 A5 FF 00 0B 00 00 00 00"));

  answerInBufferObject();
  EXPECT_EQ(cu.vscuSendAdmCmdResp(sess.get(), 2, 0, text), 109);
  EXPECT_EQ(sent(), "");
}

TEST_F(PolicyCodec, FixedAnswersCarryTheirVersionsAndArguments) {
  answerInBufferObject();
  ASSERT_EQ(cu.vscuSendRegisterCadResp(sess.get(), 501), 0);
  // 33 bytes (0x21), with the return code 501 as 00 00 01 F5 at offset 13.
  EXPECT_EQ(sent(), hex("00 00 08 A5 00 03 17 00 00 00 00 21 01 00 00 01 F5") + zeros(16));

  ASSERT_EQ(cu.vscuSendProxyNodeEnd(sess.get()), 0);
  EXPECT_EQ(sent(), hex("00 00 08 A5 00 03 13 00 00 00 00 19 01") + zeros(12));

  // The caller's policy data already sits behind the fixed part.
  uint8_t* buffer = take();
  ASSERT_NE(buffer, nullptr);
  memcpy(buffer + 8, "ABCDEF", 6);
  ASSERT_EQ(cu.vscuSendPSQryResp(sess.get(), buffer, 6), 0);
  EXPECT_EQ(sent(), hex("00 0E A1 A5 00 00 00 06") + "ABCDEF");
  EXPECT_EQ(cu.vscuSendPSQryResp(sess.get(), nullptr, 6), -72);
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

TEST_F(PolicyCodec, ProxyAnswersPlaceTheirNamesOneBehindTheOther) {
  DString auth("AUTH"), peer("PEER"), hl("HL"), ll("LL");
  ASSERT_EQ(cu.vscuSendProxyNodeQryResp(sess.get(), 21, auth, peer, hl, ll), 0);
  // The names fill the data area in argument order: lengths 4, 4, 2 and 2 give offsets 0, 4, 8 and
  // 10, and the total is 48 + 12 = 60 (0x3C).
  EXPECT_EQ(sent(), hex("00 00 08 A5 00 03 15 00 00 00 00 3C 01 00 00"
                        "00 00 00 04 00 04 00 04 00 08 00 02 00 0A 00 02 01") +
                        zeros(16) + "AUTHPEERHLLL");

  DString node("NODE2"), platform("Linux");
  answerInBufferObject();
  // The five options have five different values, so two of them swapped would show in the bytes at
  // 24 to 28.
  ASSERT_EQ(cu.vscuSendProxyNodeOpResp(sess.get(), 0, 2, node, platform, 1, 2, 3, 4, 5, 0x0102),
            0);
  EXPECT_EQ(sent(), hex("00 00 08 A5 00 03 12 00 00 00 00 3C 01 02 00 00"
                        "00 00 00 05 00 05 00 05 01 02 03 04 05") +
                        zeros(11) + hex("01 02") + zeros(8) + "NODE2Linux");
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

TEST_F(PolicyCodec, ProxyNodeBeginUpperCasesTheTargetAndStartsThePlatformAtZeroWithoutOne) {
  sess->sessSetString(vsSessPlatform, DString("Linux"));
  DString target("node9");
  ASSERT_EQ(cu.vscuSendProxyNodeBegin(sess.get(), target, 7), 0);
  // NODE9 takes offset 0 and pushes the platform to 5, giving 31 + 10 = 41 bytes (0x29).
  EXPECT_EQ(sent(), hex("00 00 08 A5 00 03 11 00 00 00 00 29 01 00 00 00 05 00 05 00 05 00 07") +
                        zeros(8) + "NODE9Linux");
  EXPECT_STREQ(target.getAsString(), "node9");  // the caller's text stays

  DString empty;
  ASSERT_EQ(cu.vscuSendProxyNodeBegin(sess.get(), empty, 7), 0);
  // Without a target the first reference stays zero, the platform begins at 0 and the verb is 5
  // bytes shorter.
  EXPECT_EQ(sent(), hex("00 00 08 A5 00 03 11 00 00 00 00 24 01 00 00 00 00 00 00 00 05 00 07") +
                        zeros(8) + "Linux");
}

TEST_F(PolicyCodec, PSQryEnhancedAndCSQryPendingInsertOnlyWhatTheirTablesName) {
  DString node("nodea"), ss("ss");
  ASSERT_EQ(cu.vscuSendPSQryEnhanced(sess.get(), 21, node, ss), 0);
  EXPECT_EQ(sent(), hex("00 00 08 A5 00 00 91 00 00 00 00 2C 01 00 00 00 05 00 05 00 02") +
                        zeros(16) + "NODEASS");

  DString n1("N1"), h("h"), l("l");
  ASSERT_EQ(cu.vscuSendCSQryPending(sess.get(), 21, n1, 2, h, l), 0);
  // Type 2: the addresses h and l are passed in but do not appear, neither as references nor as
  // text.
  EXPECT_EQ(sent(), hex("00 16 20 A5 00 00 00 02 00 00 00 02 00 00 00 00 00 00 00 00") + "N1");
  ASSERT_EQ(cu.vscuSendCSQryPending(sess.get(), 21, n1, 1, h, l), 0);
  EXPECT_EQ(sent(), hex("00 18 20 A5 00 00 00 02 00 00 00 01 00 02 00 01 00 03 00 01") + "N1hl");

  // An EBCDIC client gets its names converted.
  DString upper("N");
  // Character set 22 turns N into 0xD5; set 21, used in the calls above, sends the text unchanged.
  ASSERT_EQ(cu.vscuSendCSQryPending(sess.get(), 22, upper, 0, h, l), 0);
  EXPECT_EQ(sent(), hex("00 15 20 A5 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 D5"));
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

// With the pool empty, each call is given one marker in the queue in place of a buffer, so a new
// marker goes in before every call. The expected code is the one each builder passes to begin: -72
// for the policy and pending queries, 136 for the rest.
TEST_F(PolicyCodec, BuildersWithoutABufferGiveTheirCodes) {
  // Every buffer of the pool is out.
  for (int i = 0; i < kPoolBuffers; ++i) ASSERT_NE(take(), nullptr);
  fifoQinsert(comm.freeBufQueue, reinterpret_cast<void*>(0xDEADBEEF));
  DString a("A");
  EXPECT_EQ(cu.vscuSendPSQryEnhanced(sess.get(), 21, a, a), -72);
  fifoQinsert(comm.freeBufQueue, reinterpret_cast<void*>(0xDEADBEEF));
  EXPECT_EQ(cu.vscuSendProxyNodeQryResp(sess.get(), 21, a, a, a, a), 136);
  fifoQinsert(comm.freeBufQueue, reinterpret_cast<void*>(0xDEADBEEF));
  EXPECT_EQ(cu.vscuSendProxyNodeEnd(sess.get()), 136);
  fifoQinsert(comm.freeBufQueue, reinterpret_cast<void*>(0xDEADBEEF));
  EXPECT_EQ(cu.vscuSendCSQryPending(sess.get(), 21, a, 1, a, a), -72);
  // The builders that answer in place take a pool buffer when the buffer
  // object names none.
  sess->getSessionBufferObject()->dataStart = nullptr;
  fifoQinsert(comm.freeBufQueue, reinterpret_cast<void*>(0xDEADBEEF));
  EXPECT_EQ(cu.vscuSendRegisterCadResp(sess.get(), 0), 136);
  fifoQinsert(comm.freeBufQueue, reinterpret_cast<void*>(0xDEADBEEF));
  EXPECT_EQ(cu.vscuSendAdmCmdResp(sess.get(), 1, 0, a), 136);
  EXPECT_EQ(sent(), "");
}

// After any builder call the caller holds no buffer: a sent answer is the
// pool's again (stream mode) and the buffer object no longer names it; an
// answer in place without a held verb comes from the pool.
TEST_F(PolicyCodec, NoBufferStaysWithTheCallerAfterABuilder) {
  DFccBuffer* object = sess->getSessionBufferObject();
  answerInBufferObject();
  ASSERT_EQ(cu.vscuSendRegisterCadResp(sess.get(), 0), 0);
  // The held verb's buffer was used for the answer, and the object must forget it; a pointer left
  // there could return the same buffer a second time.
  EXPECT_EQ(object->dataStart, nullptr);
  EXPECT_EQ(poolCount(), kPoolBuffers);
  EXPECT_EQ(sent().size(), 33u);

  ASSERT_EQ(cu.vscuSendRegisterCadResp(sess.get(), 0), 0);  // no held verb
  EXPECT_EQ(sent().size(), 33u);
  EXPECT_EQ(poolCount(), kPoolBuffers);

}

TEST_F(PolicyCodec, ALongNameIsCutToItsFieldsBound) {
  DString auth(std::string(300, 'A').c_str()), empty;
  ASSERT_EQ(cu.vscuSendProxyNodeQryResp(sess.get(), 21, auth, empty, empty, empty), 0);
  // The reference must tell the cut length, 271 (0x010F), not the 300 bytes passed in; the three
  // empty names add no bytes.
  Bytes verb = sent();
  ASSERT_EQ(verb.size(), 48u + 271u);
  EXPECT_EQ(verb.substr(15, 4), hex("00 00 01 0F"));
}

// ---- Requests -----------------------------------------------------------------------

TEST_F(PolicyCodec, RequestsGiveTheirFieldsAsTheTablesLayThemOut) {
  DString node;
  uint8_t* verb = received(shortVerb(0xA0, hex("00 00 00 05") + "NODE1"));
  ASSERT_EQ(cu.vscuGetPSQry(sess.get(), 21, verb, &node), 0);
  EXPECT_STREQ(node.getAsString(), "NODE1");
  sess->returnSessionBuffer(verb);  // this parser leaves it with the session
  // In the client's own set.
  verb = received(shortVerb(0xA0, hex("00 00 00 05 D5 D6 C4 C5 F1")));
  ASSERT_EQ(cu.vscuGetPSQry(sess.get(), 22, verb, &node), 0);
  EXPECT_STREQ(node.getAsString(), "NODE1");
  sess->returnSessionBuffer(verb);

  DString target;
  // The reference stands at offset 14, after two bytes that follow the 12-byte extended header.
  verb = received(extendedVerb(0x31400, hex("01 02 00 00 00 03") + zeros(8) + "TGT"));
  ASSERT_EQ(cu.vscuGetProxyNodeQry(sess.get(), verb, &target), 0);
  EXPECT_STREQ(target.getAsString(), "TGT");
  sess->returnSessionBuffer(verb);

  DString platform;
  uint16_t affinity = 0;
  // Counted before the verb takes a buffer, because the two parsers below hand the verb back
  // themselves and must bring the count up to this again.
  int before = poolCount();
  verb = received(extendedVerb(0x31100, hex("01 00 00 00 04 00 04 00 03 01 02") + zeros(8) +
                                            "NODEAIX"));
  ASSERT_EQ(cu.vscuGetProxyNodeBegin(sess.get(), verb, &target, &platform, &affinity), 0);
  EXPECT_STREQ(target.getAsString(), "NODE");
  EXPECT_STREQ(platform.getAsString(), "AIX");
  EXPECT_EQ(affinity, 0x0102);
  EXPECT_EQ(poolCount(), before);  // handed back

  DString hl, ll;
  verb = received(extendedVerb(0x31600, hex("01 00 00 00 04 00 04 00 04 01") + zeros(16) +
                                            "HOST1501"));
  ASSERT_EQ(cu.vscuGetRegisterCad(sess.get(), verb, &hl, &ll), 0);
  EXPECT_STREQ(hl.getAsString(), "HOST");
  EXPECT_STREQ(ll.getAsString(), "1501");
  EXPECT_EQ(poolCount(), before);

  uint32_t type = 0;
  int with = -1;
  verb = received(shortVerb(0x20, hex("00 00 00 02 00 00 00 01 00 02 00 01 00 03 00 02") +
                                      "N1HLL"));
  ASSERT_EQ(cu.vscuGetCSQryPending(sess.get(), 21, verb, &node, &type, &hl, &ll, &with), 0);
  EXPECT_STREQ(node.getAsString(), "N1");
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(with, 1);
  EXPECT_STREQ(hl.getAsString(), "H");
  EXPECT_STREQ(ll.getAsString(), "LL");
  sess->returnSessionBuffer(verb);
  // Another address type: the addresses are not read, whatever they say.
  DString hl2("kept");
  // The same bytes as before except for the type, so the valid address references show that they
  // are skipped because of the type and not because of an error.
  verb = received(shortVerb(0x20, hex("00 00 00 02 00 00 00 02 00 02 00 01 00 03 00 02") +
                                      "N1HLL"));
  ASSERT_EQ(cu.vscuGetCSQryPending(sess.get(), 21, verb, &node, &type, &hl2, &ll, &with), 0);
  EXPECT_EQ(type, 2u);
  EXPECT_EQ(with, 0);
  EXPECT_STREQ(hl2.getAsString(), "kept");
  sess->returnSessionBuffer(verb);

  DFccBuffer data(64);
  verb = received(shortVerb(0xA1, hex("00 00 00 03 41 42 43")));
  ASSERT_EQ(cu.vscuGetPSQryResp(sess.get(), verb, &data), 0);
  EXPECT_EQ(data.dataLen, 3u);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(data.dataStart), 3), "ABC");
}

TEST_F(PolicyCodec, AnAdmCmdInClearIsTheTextExactlyAsSent) {
  DString command;
  // Both flags start at 9, a value the verb does not carry, so 1 and 0 show that both were
  // written.
  uint8_t implied = 9, confirm = 9;
  // Blanks in a row, a tab and quotes must come through without being folded.
  const Bytes text = "query node *  \t'x'";
  uint8_t* verb = received(shortVerb(0xF0, two(0) + two(static_cast<uint32_t>(text.size())) +
                                               hex("01 00") + text));
  ASSERT_EQ(cu.vscuGetAdmCmd(sess.get(), verb, &command, &implied, &confirm), 0);
  EXPECT_EQ(Bytes(command.getAsString()), text);
  EXPECT_EQ(implied, 1);
  EXPECT_EQ(confirm, 0);
}

TEST_F(PolicyCodec, AnEncipheredAdmCmdIsDecipheredWithTheSessionKey) {
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  int rc = 0;
  Crypto* des = new_Crypto(CRYPTO_DES56, &rc);
  ASSERT_NE(des, nullptr);
  const char clear[] = "register node x y  ";  // 19 bytes and the pad to 24
  unsigned char in[24] = {};
  memcpy(in, clear, 19);
  unsigned char out[32];
  uint32_t outLength = 0;
  // The first argument is 1 to encipher; the parser passes 0 for the way back. The 24 bytes are
  // three DES blocks of 8, so the length does not change.
  ASSERT_EQ(des->cipherData(1, key, in, 24, out, &outLength), 0);
  delete_Crypto(des);
  ASSERT_EQ(outLength, 24u);

  sess->sessSetSessKey(key);
  sess->sessSetUint8(vsSessCipherType, CRYPTO_DES56);
  // This switch makes the parser decipher at all; with another value it would take the 24 bytes as
  // clear text.
  sess->sessSetUint8(vsSessKeySet, 1);
  uint8_t* verb = received(shortVerb(
      0xF0, hex("00 00 00 18 00 00") + Bytes(reinterpret_cast<char*>(out), outLength)));
  DString command;
  ASSERT_EQ(cu.vscuGetAdmCmd(sess.get(), verb, &command, nullptr, nullptr), 0);
  // The two trailing blanks belong to the command and stay; the five zero bytes of padding end the
  // string and go.
  EXPECT_STREQ(command.getAsString(), "register node x y  ");

  // A key type no cipher has: the command stays as it was.
  sess->sessSetUint8(vsSessCipherType, 4);
  DString kept("kept");
  verb = received(shortVerb(0xF0, hex("00 00 00 18 00 00") +
                                      Bytes(reinterpret_cast<char*>(out), outLength)));
  EXPECT_NE(cu.vscuGetAdmCmd(sess.get(), verb, &kept, nullptr, nullptr), 0);
  EXPECT_STREQ(kept.getAsString(), "kept");
}

TEST_F(PolicyCodec, ProxyNodeOpRespSetsTheProxyAttributesOnlyOnSuccess) {
  // Builds the 50-byte fixed part: type and result up to offset 16, the two references, 16 zero
  // bytes, then 0x0203 at offset 40. The area a collects the texts as the references are made and
  // is put behind it.
  auto opResp = [&](uint16_t opRc, const Bytes& node) {
    DataArea a;
    Bytes body = hex("01 01") + two(opRc) + a.ref(node) + a.ref("AIX") + zeros(16) + two(0x0203) +
                 zeros(8);
    return extendedVerb(0x31200, body + a.data);
  };
  uint16_t opRc = 0;
  uint8_t* verb = received(opResp(3, "NODE2"));
  EXPECT_EQ(cu.vscuGetProxyNodeOpResp(sess.get(), verb, 21, &opRc), 5704);
  EXPECT_EQ(opRc, 5704);
  EXPECT_EQ(sess->sessGetBool(vsSessProxyActive), 0);
  EXPECT_EQ(sess->sessGetString(vsSessProxyNodeName)->length(), 0);

  ASSERT_EQ(cu.vscuGetProxyNodeOpResp(sess.get(), verb, 21, &opRc), 5704);  // still the caller's
  // Both answers have the same length, so the new one can overwrite the old in the same buffer.
  memcpy(verb, opResp(0, "NODE2").data(), opResp(0, "NODE2").size());
  ASSERT_EQ(cu.vscuGetProxyNodeOpResp(sess.get(), verb, 21, &opRc), 0);
  EXPECT_EQ(opRc, 0);
  EXPECT_EQ(sess->sessGetBool(vsSessProxyActive), 1);
  // The test sets neither of these directly: the parser's three session calls also make
  // vsSessProxyNodeSet 1 and let the node name read as the proxy's.
  EXPECT_EQ(sess->sessGetBool(vsSessProxyNodeSet), 1);
  EXPECT_STREQ(sess->sessGetString(vsSessProxyNodeName)->getAsString(), "NODE2");
  EXPECT_EQ(sess->sessGetUint16(vsSessProxyValue), 0x0203);
  EXPECT_STREQ(sess->sessGetString(vsSessNodeName)->getAsString(), "NODE2");

  EXPECT_EQ(cu.vscuGetProxyNodeOpResp(sess.get(), nullptr, 21, &opRc), 113);
  verb = received(extendedVerb(0x31300, hex("01") + zeros(12)));
  // A well-formed verb of another code gives 113 like the null verb, not the 136 of a malformed
  // one.
  EXPECT_EQ(cu.vscuGetProxyNodeOpResp(sess.get(), verb, 21, &opRc), 113);
}

// Every parser of this group against inputs it must refuse: a wrong code, a
// verb shorter than its fixed part, a reference outside the verb, a field
// over its work area. Each gives its code and leaves its outputs as they
// were; those that hand the verb back do so on the refusal too.
TEST_F(PolicyCodec, MalformedRequestsAreRefusedBeforeAnyOutputIsWritten) {
  const Bytes big(8193, 'x');
  const Bytes addr72(72, 'a');
  struct Case {
    const char* what;
    Bytes verb;
    int rc;
    // 1 for the parsers that give the verb's buffer back themselves, on success and on refusal.
    int handsBack;
    // Returns the parser's code, or -1 when a refused verb changed one of the marked outputs; no
    // case expects -1, so that fails the test.
    std::function<int(uint8_t*, DString*)> parse;
  };
  auto psQry = [this](uint8_t* v, DString* out) { return cu.vscuGetPSQry(sess.get(), 21, v, out); };
  auto proxyQry = [this](uint8_t* v, DString* out) {
    return cu.vscuGetProxyNodeQry(sess.get(), v, out);
  };
  auto proxyBegin = [this](uint8_t* v, DString* out) {
    uint16_t affinity = 0x5555;
    // One string serves as both outputs, so a write to either is seen in it.
    int rc = cu.vscuGetProxyNodeBegin(sess.get(), v, out, out, &affinity);
    return rc == 0 || affinity == 0x5555 ? rc : -1;
  };
  auto cad = [this](uint8_t* v, DString* out) { return cu.vscuGetRegisterCad(sess.get(), v, out, out); };
  auto adm = [this](uint8_t* v, DString* out) {
    uint8_t flag = 0x55;
    int rc = cu.vscuGetAdmCmd(sess.get(), v, out, &flag, &flag);
    return rc == 0 || flag == 0x55 ? rc : -1;
  };
  auto pending = [this](uint8_t* v, DString* out) {
    uint32_t type = 0x5555;
    int with = 0x55;
    int rc = cu.vscuGetCSQryPending(sess.get(), 21, v, out, &type, out, out, &with);
    return rc == 0 || (type == 0x5555 && with == 0x55) ? rc : -1;
  };
  // Limits are tested from both sides: 8192 bytes pass and 8193 do not, 71 address bytes pass and
  // 72 do not. In the cases past the end, the fixed part is complete and only the reference points
  // too far, such as offset 2 into a data area of one byte.
  const Case cases[] = {
      {"PSQry, wrong code", shortVerb(0xA1, hex("00 00 00 01") + "N"), 136, 0, psQry},
      {"PSQry, short", shortVerb(0xA0, hex("00 00")), 136, 0, psQry},
      {"PSQry, past the end", shortVerb(0xA0, hex("00 00 00 05") + "N"), 136, 0, psQry},
      {"PSQry, offset past the end", shortVerb(0xA0, hex("00 02 00 01") + "N"), 136, 0, psQry},
      {"PSQry, 8193 bytes", shortVerb(0xA0, hex("00 00 20 01") + big), 136, 0, psQry},
      {"PSQry, 8192 bytes", shortVerb(0xA0, hex("00 00 20 00") + big.substr(1)), 0, 0, psQry},
      {"ProxyNodeQry, wrong code", extendedVerb(0x31500, zeros(36)), 136, 0, proxyQry},
      {"ProxyNodeQry, past the end", extendedVerb(0x31400, hex("01 01 00 00 00 09") + zeros(8)),
       136, 0, proxyQry},
      {"ProxyNodeBegin, short", extendedVerb(0x31100, zeros(10)), 136, 1, proxyBegin},
      {"ProxyNodeBegin, platform past the end",
       extendedVerb(0x31100, hex("01 00 00 00 01 00 01 00 09 00 00") + zeros(8) + "N"), 136, 1,
       proxyBegin},
      {"RegisterCad, a 72-byte address",
       extendedVerb(0x31600, hex("01 00 00 00 48 00 48 00 00 01") + zeros(16) + addr72), 136, 1,
       cad},
      {"RegisterCad, a 71-byte address",
       extendedVerb(0x31600, hex("01 00 00 00 47 00 47 00 00 01") + zeros(16) + addr72.substr(1)),
       0, 1, cad},
      {"AdmCmd, 8193 bytes", shortVerb(0xF0, hex("00 00 20 01 01 01") + big), 136, 0, adm},
      {"AdmCmd, past the end", shortVerb(0xF0, hex("00 00 00 04 01 01") + "abc"), 136, 0, adm},
      {"AdmCmd, short", shortVerb(0xF0, hex("00 00 00 00")), 136, 0, adm},
      {"CSQryPending, wrong code", shortVerb(0x21, zeros(16)), 136, 0, pending},
      {"CSQryPending, an address past the end",
       shortVerb(0x20, hex("00 00 00 01 00 00 00 01 00 01 00 05 00 00 00 00") + "N"), 136, 0,
       pending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DString out("untouched");
    int before = poolCount();
    uint8_t* verb = received(c.verb);
    EXPECT_EQ(c.parse(verb, &out), c.rc);
    if (c.rc != 0) {
      EXPECT_STREQ(out.getAsString(), "untouched");
    }
    // received() took one buffer, so the count is back to the old value only if the parser
    // returned it; otherwise the loop returns it for the next case.
    EXPECT_EQ(poolCount(), c.handsBack ? before : before - 1);
    if (!c.handsBack) sess->returnSessionBuffer(verb);
  }
  // The policy answer: a wrong code, and data larger than the caller's buffer.
  DFccBuffer small(2);
  // A marker: it must still be 7 after both refusals.
  small.dataLen = 7;
  uint8_t* verb = received(shortVerb(0xA0, hex("00 00 00 02 41 42")));
  EXPECT_EQ(cu.vscuGetPSQryResp(sess.get(), verb, &small), 136);
  // 11 bytes are the header, the reference and ABC: the correct code now, but three bytes for a
  // buffer of two.
  memcpy(verb, shortVerb(0xA1, hex("00 00 00 03 41 42 43")).data(), 11);
  EXPECT_EQ(cu.vscuGetPSQryResp(sess.get(), verb, &small), 136);
  EXPECT_EQ(small.dataLen, 7u);
}

// ---- Management class of a forwarded verb -------------------------------------------

// Items of a policy set: 2-byte length with the header, 2-byte code, data.
Bytes item(uint16_t code, const Bytes& data) {
  // The length counts the item's own four bytes, so item(4010, "BK") starts with length 6. Items
  // nest by passing one item's bytes as another's data.
  return two(static_cast<uint32_t>(data.size() + 4)) + two(code) + data;
}

// STANDARD (the default, class 3, backup group 11, archive group 12) and
// BKONLY (class 5, backup group 7 only).
Bytes standardPolicy() {
  // BKONLY has no 4001 item, which is what gives a class without an archive group.
  return item(2010, "STANDARD") + item(2020, "STANDARD") + item(2040, "STANDARD") +
         item(2050, four(3)) +
         item(3000, item(3010, "STANDARD") + item(3020, four(3)) +
                        item(4000, item(4010, "STANDARD") + item(4020, four(11))) +
                        item(4001, item(4010, "STANDARD") + item(4020, four(12)))) +
         item(3000, item(3010, "BKONLY") + item(3020, four(5)) +
                        item(4000, item(4010, "BK") + item(4020, four(7))));
}

class ManagementClass : public PolicyCodec {
 protected:
  void SetUp() override {
    PolicyCodec::SetUp();
    policy = new_PolicyObject(nullptr);
    ASSERT_NE(policy, nullptr);
    Bytes items = standardPolicy();
    ASSERT_EQ(policy->psqSetObjectFromVerbPsDataBuf(
                  policy, 21, reinterpret_cast<const uint8_t*>(items.data()),
                  static_cast<uint16_t>(items.size()), 0),
              0);
  }
  void TearDown() override {
    delete_PolicyObject(policy);
    PolicyCodec::TearDown();
  }
  // A plain verb of the code with its fixed part filled by the pattern
  // (so fixed-position fields read as known values) and the class name at
  // the reference, its data area at dataStart.
  static Bytes namingVerb(uint8_t code, uint32_t fixed, uint32_t refAt, const Bytes& name,
                          uint8_t version = 1) {
    // shortVerb adds the 4-byte header itself, so the fixed part is filled with fixed - 4 zeros.
    Bytes v = shortVerb(code, zeros(fixed - 4));
    v[4] = static_cast<char>(version);
    Bytes ref = two(0) + two(static_cast<uint32_t>(name.size()));
    v.replace(refAt, 4, ref);
    v += name;
    // shortVerb wrote the length without the name, so it is set again: 66 + 7 = 73 gives 00 49 for
    // DEFAULT in a 0x8F verb.
    v[0] = static_cast<char>(v.size() >> 8);
    v[1] = static_cast<char>(v.size());
    return v;
  }
  policyObject_t* policy = nullptr;
};

TEST_F(ManagementClass, EachInsertVerbYieldsItsClassAndCopyGroup) {
  Bytes archIns = shortVerb(0x89, zeros(30));
  archIns.replace(17, 8, four(12) + four(3));
  Bytes backIns = archIns;
  backIns[2] = static_cast<char>(0x8D);
  Bytes migrIns = shortVerb(0x30, zeros(20));
  migrIns.replace(12, 4, four(5));
  struct Case {
    const char* what;
    Bytes verb;
    uint32_t mc, cg;
    int flag;
  };
  // The numbers come from standardPolicy(). DEFAULT and an empty name both lead to class 3; an
  // unknown name or a name in the wrong case finds nothing, yet the flag is still set. BackRebind
  // has no row, so the flag keeps the -5 it was given.
  const Case cases[] = {
      {"BackInsNorm DEFAULT", namingVerb(0x8F, 66, 34, "DEFAULT"), 3, 11, 1},
      {"BackInsNorm by name", namingVerb(0x8F, 66, 34, "BKONLY"), 5, 7, 1},
      {"BackInsNorm empty name", namingVerb(0x8F, 66, 34, ""), 3, 11, 1},
      {"ArchInsNorm", namingVerb(0x92, 83, 34, "STANDARD"), 3, 12, 1},
      {"ArchInsNorm version 0", namingVerb(0x92, 70, 34, "STANDARD", 0), 3, 12, 1},
      {"ArchInsNorm, a class without an archive group", namingVerb(0x92, 83, 34, "BKONLY"), 0, 0,
       1},
      {"MigrInsNorm", namingVerb(0x93, 73, 25, "BKONLY"), 5, 0, 1},
      {"BackInsNormEnhanced", namingVerb(0xC5, 104, 34, "STANDARD"), 3, 11, 1},
      {"BackInsNormEnhanced, unknown class", namingVerb(0xC5, 104, 34, "NOSUCH"), 0, 0, 1},
      {"BackInsNormEnhanced, the name's case counts", namingVerb(0xC5, 104, 34, "standard"), 0, 0,
       1},
      {"ArchIns", archIns, 3, 12, 1},
      {"BackIns", backIns, 3, 12, 0},
      {"MigrIns", migrIns, 5, 0, 0},
      {"VsTxnMcSetting txnType 0", extendedVerb(0x10006, four(11) + four(3) + hex("00") + zeros(20)),
       3, 11, 0},
      {"VsTxnMcSetting txnType 2", extendedVerb(0x10006, four(12) + four(3) + hex("02") + zeros(20)),
       3, 12, 1},
      {"BackRebind", shortVerb(0x90, zeros(21)), 0, 0, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Values that no case yields, so an output left alone cannot pass for a result of 0.
    uint32_t mc = 99, cg = 99;
    int flag = -5;
    uint8_t* verb = received(c.verb);
    EXPECT_EQ(cu.vscuReadMCFromVerb(sess.get(), verb, 21, policy, &mc, &cg, &flag), 0);
    EXPECT_EQ(mc, c.mc);
    EXPECT_EQ(cg, c.cg);
    EXPECT_EQ(flag, c.flag);
    // The flag is optional: a null pointer must not change the return code.
    EXPECT_EQ(cu.vscuReadMCFromVerb(sess.get(), verb, 21, policy, &mc, &cg, nullptr), 0);
    sess->returnSessionBuffer(verb);
  }
}

TEST_F(ManagementClass, ANameOutsideTheVerbGivesNoClass) {
  Bytes verb = namingVerb(0xC5, 104, 34, "STANDARD");
  // Offset 1 and length 8 ask for bytes 1 to 8 of a data area that has bytes 0 to 7.
  verb.replace(34, 4, hex("00 01 00 08"));  // one byte past the end
  uint32_t mc = 99, cg = 99;
  uint8_t* v = received(verb);
  EXPECT_EQ(cu.vscuReadMCFromVerb(sess.get(), v, 21, policy, &mc, &cg, nullptr), 136);
  // The numbers are 0, not 99, because they are cleared before the verb is looked at.
  EXPECT_EQ(mc, 0u);
  EXPECT_EQ(cg, 0u);
  // A fixed part shorter than the class field.
  memcpy(v, shortVerb(0x89, zeros(10)).data(), 14);
  EXPECT_EQ(cu.vscuReadMCFromVerb(sess.get(), v, 21, policy, &mc, &cg, nullptr), 136);
  sess->returnSessionBuffer(v);
}

}  // namespace
