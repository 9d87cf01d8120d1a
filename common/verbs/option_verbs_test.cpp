// The option and policy-set queries against a raw verb peer on loopback:
// the request bytes as the verb tables give them, and every kind of reply
// the parsers can meet.
#include "common/verbs/option_verbs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/comm/session_test_support.h"
#include "common/messages/verb_table.h"
#include "common/verbs/verb_session_test_support.h"

namespace {

using verb_session_test::SessionPtr;
using verb_session_test::VerbSessionCase;
using verb_test::Bytes;
using verb_test::hex;
using verb_test::shortVerb;
using verb_test::VerbPeer;

// Length 4, type 0x12 and the 0xA5 byte that closes a short header; the verb has no body.
const Bytes kBeginTxn = hex("00 04 12 A5");

Bytes endTxn(int vote, int reason) {
  // Vote and reason land at offsets 4 and 5, right behind the 4-byte header.
  return shortVerb(0x13, Bytes{static_cast<char>(vote), static_cast<char>(reason)});
}
// A reply whose binary reference at offset 4 names the block, behind
// padding up to the fixed length.
Bytes blockReply(uint8_t code, uint32_t fixedLength, const Bytes& block, int offset = 0,
                 int length = -1) {
  // A negative length stands for the true size of the block. Giving offset or length explicitly
  // lets a case build a reference that disagrees with the bytes behind it.
  if (length < 0) length = static_cast<int>(block.size());
  Bytes body = {static_cast<char>(offset >> 8), static_cast<char>(offset),
                static_cast<char>(length >> 8), static_cast<char>(length)};
  // Header and reference take 8 bytes, so a fixed length of 20 needs 12 bytes of padding and one
  // of 8 needs none.
  body += Bytes(fixedLength - 8, '\0');
  return shortVerb(code, body + block);
}

class OptionVerbs : public VerbSessionCase {};

TEST_F(OptionVerbs, OptQryOpensATransactionAndSendsTwelveZeroBytes) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(cuOptQry(sess.get()), 0);
  // Flushed so that the peer's reads do not depend on when the session writes out its verbs.
  ASSERT_EQ(sess->sessFlushVerb(), 0);
  EXPECT_EQ(peer.readVerb(), kBeginTxn);
  EXPECT_EQ(peer.readVerb(), hex("00 10 A2 A5 00 00 00 00 00 00 00 00 00 00 00 00"));
}

TEST_F(OptionVerbs, PSQryCarriesTheNodeUpperCasedInTheServersCharacterSet) {
  struct Case {
    const char* node;
    uint8_t serverCharSet;
    const char* wire;
  };
  // Null and empty both give the bare 8-byte verb with a zero reference. node1 adds five bytes, so
  // the length becomes 13 (0x0D); with character set 22 NODE1 travels as the EBCDIC bytes D5 D6 C4
  // C5 F1.
  const Case cases[] = {
      {"", 21, "00 08 A0 A5 00 00 00 00"},
      {nullptr, 21, "00 08 A0 A5 00 00 00 00"},
      {"node1", 21, "00 0D A0 A5 00 00 00 05 4E 4F 44 45 31"},
      {"Node1", 22, "00 0D A0 A5 00 00 00 05 D5 D6 C4 C5 F1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node != nullptr ? c.node : "(null)");
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    // Set before the query, because the name is translated while the verb is being built.
    sess->sessSetUint8(10, c.serverCharSet);
    ASSERT_EQ(cuPSQry(sess.get(), c.node), 0);
    ASSERT_EQ(sess->sessFlushVerb(), 0);
    EXPECT_EQ(peer.readVerb(), kBeginTxn);
    EXPECT_EQ(peer.readVerb(), hex(c.wire));
  }
}

TEST_F(OptionVerbs, PSQryRefusesANodeNameLongerThanSixtyFourWithoutSending) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  EXPECT_EQ(cuPSQry(sess.get(), std::string(65, 'N').c_str()), 136);
  ASSERT_EQ(cuPSQry(sess.get(), std::string(64, 'n').c_str()), 0);
  ASSERT_EQ(sess->sessFlushVerb(), 0);
  EXPECT_EQ(peer.readVerb(), kBeginTxn);  // the refused call sent nothing
  Bytes verb = peer.readVerb();
  // 8 fixed bytes and 64 of name; the reference below reads offset 0, length 0x40.
  ASSERT_EQ(verb.size(), 72u);
  EXPECT_EQ(verb.substr(4, 4), hex("00 00 00 40"));
  EXPECT_EQ(verb.substr(8), std::string(64, 'N'));
}

struct ReplyCase {
  const char* what;
  Bytes verb;
  int rc;
  const char* block;  // what the outputs name; null when they stay cleared
};

// Feeds every reply over one connection, in order, and checks each call.
void expectReplies(VerbPeer& peer, Sess_o* sess, const std::vector<ReplyCase>& cases,
                   int (*parser)(Sess_o*, uint8_t**, uint16_t*)) {
  // The replies are all sent before the first is parsed, so a call that consumed more or less than
  // one verb would shift the cases after it.
  for (const ReplyCase& c : cases) ASSERT_TRUE(peer.sendBytes(c.verb)) << c.what;
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t* data = reinterpret_cast<uint8_t*>(&peer);  // must be cleared
    uint16_t length = 77;
    EXPECT_EQ(parser(sess, &data, &length), c.rc);
    if (c.block == nullptr) {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(length, 0);
    } else {
      ASSERT_NE(data, nullptr);
      // The expected block is a C string, so a case cannot describe a block with a zero byte
      // inside.
      EXPECT_EQ(Bytes(reinterpret_cast<char*>(data), length), Bytes(c.block));
    }
  }
}

TEST_F(OptionVerbs, OptionRepliesGiveBlocksThenTheEndOrTheAbortReason) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  // Offset 2 with length 3 in xxabc gives abc. Length 4 over three bytes lies outside the verb,
  // and so does offset 4 with length 0, although nothing would be read there. An empty block still
  // returns 140 with a non-null pointer. Cases can follow one another in any order because the
  // parser keeps no state of its own between calls.
  std::vector<ReplyCase> cases = {
      {"a block", blockReply(0xA3, 20, "opt-data"), 140, "opt-data"},
      {"a block at an offset", blockReply(0xA3, 20, "xxabc", 2, 3), 140, "abc"},
      {"an empty block", blockReply(0xA3, 20, ""), 140, ""},
      {"a block past the end", blockReply(0xA3, 20, "abc", 0, 4), 136, nullptr},
      {"an offset past the end", blockReply(0xA3, 20, "abc", 4, 0), 136, nullptr},
      {"a reply shorter than its fixed part", shortVerb(0xA3, hex("00 00 00 00")), 136, nullptr},
      {"a policy reply instead", blockReply(0xA1, 8, "ps"), 136, nullptr},
      {"a BeginTxn instead", kBeginTxn, 136, nullptr},
      {"an EndTxn cut short", shortVerb(0x13, hex("02")), 136, nullptr},
      {"abort, reason 12", endTxn(2, 12), 12, nullptr},
      {"abort, reason 2", endTxn(2, 2), 2, nullptr},
      {"commit ends the list", endTxn(1, 0), 0, nullptr},
  };
  expectReplies(peer, sess.get(), cases, cuGetOptQryResp);
}

TEST_F(OptionVerbs, PolicyRepliesGiveBlocksThenFinishedOrTheMappedReason) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  // Offset 1 with length 2 reaches one byte past the two of ab. In the last case vote 3 is not an
  // abort, so its reason 9 is dropped and the list counts as finished.
  std::vector<ReplyCase> cases = {
      {"a block", blockReply(0xA1, 8, "policy-set"), 0, "policy-set"},
      {"a block past the end", blockReply(0xA1, 8, "ab", 1, 2), 136, nullptr},
      {"an option reply instead", blockReply(0xA3, 20, "opt"), 136, nullptr},
      {"an EndTxn cut short", shortVerb(0x13, Bytes()), 136, nullptr},
      {"abort, reason 2", endTxn(2, 2), 188, nullptr},
      {"abort, reason 11", endTxn(2, 11), 11, nullptr},
      {"commit", endTxn(1, 0), 121, nullptr},
      {"a vote other than abort", endTxn(3, 9), 121, nullptr},
  };
  expectReplies(peer, sess.get(), cases, cuGetPSQryResp);
}

TEST_F(OptionVerbs, AFailedReceiptIsReturned) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  ASSERT_TRUE(peer.sendBytes(hex("00 08 A1 A4 00 00 00 00")));  // bad magic byte
  uint8_t* data = nullptr;
  uint16_t length = 0;
  // The type byte is a valid PSQryResp, so this 136 comes from sessRecvVerb and not from the
  // parser's own type check.
  EXPECT_EQ(cuGetPSQryResp(sess.get(), &data, &length), 136);
  EXPECT_EQ(sess->sessGetUint8(31), 1);  // the session was closed as broken
}

// A session over the in-memory wire on the LAN-free path, whose method hands
// out the given number of buffers.
struct PooledSession {
  verb_session_test::SessionPtr sess;
  std::vector<std::vector<uint8_t>> storage;
  bool open(int buffers) {
    sess.reset(new_SessionObject(nullptr, 0));
    if (sess == nullptr || session_test::initOverFakeWire(sess.get()) != 0) return false;
    sess->sessSetUint8(61, 1);
    storage.assign(buffers, std::vector<uint8_t>(kSessVerbBufferSize));
    // The pool gets raw pointers into storage, so storage has to keep its vectors for as long as
    // the wire can hand them out.
    for (auto& b : storage) session_test::wire().pool.push_back(b.data());
    return sess->sessOpen() == 0;
  }
  Bytes written() const {
    const std::vector<uint8_t>& out = session_test::wire().output;
    return Bytes(out.begin(), out.end());
  }
};

// cuBeginTxn takes the single buffer and the query then finds none. The BeginTxn bytes are written
// all the same, since the query asks for its buffer only after the transaction is opened.
TEST(OptionVerbsBuffers, WithoutABufferOptQryGivesMinus72AndPSQry136) {
  struct Case {
    const char* what;
    int (*call)(Sess_o*);
    int rc;
  };
  const Case cases[] = {
      {"OptQry", [](Sess_o* s) { return cuOptQry(s); }, -72},
      {"PSQry", [](Sess_o* s) { return cuPSQry(s, "NODE1"); }, 136},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PooledSession pooled;
    ASSERT_TRUE(pooled.open(1));  // enough for BeginTxn only
    EXPECT_EQ(c.call(pooled.sess.get()), c.rc);
    EXPECT_EQ(pooled.written(), kBeginTxn);
  }
}

TEST(OptionVerbsBuffers, AFailedBeginTxnIsReturnedAndNothingElseSent) {
  for (bool policy : {false, true}) {
    SCOPED_TRACE(policy ? "PSQry" : "OptQry");
    PooledSession pooled;
    ASSERT_TRUE(pooled.open(2));
    // Makes the write of BeginTxn fail with a code that both queries must pass on unchanged.
    session_test::wire().writeRc = -50;
    Sess_o* sess = pooled.sess.get();
    EXPECT_EQ(policy ? cuPSQry(sess, "NODE1") : cuOptQry(sess), -50);
    EXPECT_TRUE(pooled.written().empty());
    EXPECT_EQ(session_test::wire().pool.size(), 1u);  // no second verb was built
  }
}

}  // namespace

namespace {

// name:offset of every field, from the first field behind the header.
std::string fieldOffsets(const char* verbName) {
  std::string out;
  for (const verbTableEntry_t& row : verbTable) {
    if (std::string(row.name) != verbName || row.fields == nullptr) continue;
    // Types above 0xFF are counted from a 12-byte header, the others from a 4-byte one.
    uint32_t at = row.code > 0xFF ? 12 : 4;
    for (const verbField_t* f = row.fields; f->type != kVerbFieldEnd; ++f) {
      // The offset is noted before the field's size is added: eventNum at 4 takes 2 bytes, which
      // puts severity at 6.
      out += (out.empty() ? "" : " ") + std::string(f->name) + ":" + std::to_string(at);
      at += verbFieldSize(*f);
    }
    return out.empty() ? "none" : out;
  }
  return "undescribed";
}

TEST(OptionVerbTable, FieldsSitWhereTheVerbTablesPutThem) {
  EXPECT_EQ(fieldOffsets("OptQry"), "none");
  EXPECT_EQ(fieldOffsets("OptQryResp"), "optData:4");
  EXPECT_EQ(fieldOffsets("PSQry"), "node:4");
  EXPECT_EQ(fieldOffsets("PSQryResp"), "psData:4");
  EXPECT_EQ(fieldOffsets("EventLog"),
            "eventNum:4 severity:6 numInserts:7 charSet:9 inserts:10 msgText:14 sourceTrail:18");
}

}  // namespace
