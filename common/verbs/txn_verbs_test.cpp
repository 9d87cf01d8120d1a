// The transaction verbs against a raw verb peer on loopback: the bytes they
// send (written from the verb layouts), the answers they accept and refuse,
// the drains of an abandoned stream, and the buffers they take.
#include "common/verbs/txn_verbs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/comm/session_test_support.h"
#include "common/core/frontend_hooks.h"
#include "common/messages/trace_classes.h"
#include "common/verbs/verb_call_test_support.h"
#include "common/verbs/verb_session_test_support.h"

namespace {

using verb_call_test::Background;
using verb_call_test::expectNothingMoreSent;
using verb_call_test::sentVerb;
using verb_session_test::SessionPtr;
using verb_session_test::setServerBits;
using verb_test::Bytes;
using verb_test::extendedVerb;
using verb_test::hex;
using verb_test::shortVerb;
using verb_test::VerbPeer;

// A short verb starts with a two-byte length that counts the whole verb, high byte first, then the
// type byte and the magic byte A5. Here 00 04 is the length and 12 hex is type 18, with no body.
// The constants below follow the same scheme, so a changed field needs its length bytes checked
// too.
const Bytes kBeginTxnBytes = hex("00 04 12 A5");
const Bytes kConfirmBytes = hex("00 04 09 A5");
const Bytes kConfirmYes = hex("00 05 0A A5 01");
const Bytes kConfirmNo = hex("00 05 0A A5 02");
// Length 7, type 56 hex = 86, then the answer 2 (no) at offset 4 and a two-byte nextConfirm of
// zero.
const Bytes kConfirmRespNumNo = hex("00 07 56 A5 02 00 00");
const Bytes kMediaMountRespNo = hex("00 05 58 A5 02");
// Type 54 hex = 84; 02 is the abort vote and 01 the request for a confirmation. cuFlushServer is
// expected to send exactly these bytes for an EndTxn met in the stream.
const Bytes kEndTxnRespAbortConfirm = hex("00 06 54 A5 02 01");
const Bytes kEndTxnCommit = hex("00 06 13 A5 01 00");
const Bytes kEndTxnAbort12 = hex("00 06 13 A5 02 0C");
// The 32 zero bytes plus the four header bytes make the tabled length of 36, so the verb is
// complete although its references and version id are zero.
const Bytes kMediaMount = shortVerb(87, Bytes(32, '\0'));
const Bytes kDataVerb = hex("00 08 07 A5 01 02 03 04");
const Bytes kEndNoQueryRestore = hex("00 04 55 A5");
// The type 0x1700 does not fit the one-byte type of a short verb, so this end marker needs the
// extended header.
const Bytes kEndObjectNoQueryRestore = extendedVerb(0x1700, "");

// An EndTxnEnhanced answer: vote, reason, deferred vote and reason, leader.
Bytes endTxnEnhanced(uint8_t vote, uint16_t reason, uint8_t deferredVote, uint16_t deferredReason,
                     uint32_t leaderHi, uint32_t leaderLo) {
  // The body starts behind the four-byte header, so an index here is the tabled offset minus 4:
  // vote 4 becomes 0, deferredVote 7 becomes 3, the version 12 becomes 8. 24 body bytes give the
  // full length of 28. What is not set below, such as txnTune at 6 and 7, stays zero.
  Bytes body(24, '\0');
  body[0] = static_cast<char>(vote);
  body[1] = static_cast<char>(reason >> 8);
  body[2] = static_cast<char>(reason);
  body[3] = static_cast<char>(deferredVote);
  body[4] = static_cast<char>(deferredReason >> 8);
  body[5] = static_cast<char>(deferredReason);
  body[8] = 0;
  body[9] = 1;  // version
  for (int i = 0; i < 4; ++i) {
    // Writes both halves of the leader high byte first: the shift runs 24, 16, 8, 0, so a leaderHi
    // of 5 becomes 00 00 00 05.
    body[10 + i] = static_cast<char>(leaderHi >> (24 - 8 * i));
    body[14 + i] = static_cast<char>(leaderLo >> (24 - 8 * i));
  }
  return shortVerb(60, body);
}

// Counts the calls of the SwitchProcess hook, by which the tests see how many verbs a drain has
// handled. It is atomic because the drains run through Background while the test body carries on.
// Being global, it has to be set back to zero before each count.
std::atomic<int> yields{0};
void countYield(uint8_t /*reason*/) { ++yields; }

// Connects a session to a raw peer through the base class and adds the front-end hook that counts
// yields. Many tests queue the server's answer before they make the call: request and answer are
// then handled on one thread without a deadlock, since the receive finds its bytes waiting. The
// drains go through Background instead, so that the peer can read the answers while the call is
// still running.
class TxnVerbsTest : public verb_session_test::VerbSessionCase {
 protected:
  void SetUp() override {
    VerbSessionCase::SetUp();
    // A fatal failure in the base SetUp leaves only that function, so it has to be asked for here
    // before the rest of the set-up goes on.
    if (HasFatalFailure()) return;
    FrontEndHooks hooks{};
    hooks.SwitchProcess = countYield;
    feRegisterHooks(&hooks);
    yields = 0;
  }
  void TearDown() override {
    // The hooks and trace switches are process-wide. Clearing them here, which also happens after
    // a failed assertion, keeps one test from changing the yields or the trace output of the next.
    feRegisterHooks(nullptr);
    TR_RESTORE = 0;
    TR_VERBDETAIL = 0;
    VerbSessionCase::TearDown();
  }
};

// ---- Builders --------------------------------------------------------------

TEST_F(TxnVerbsTest, BuildersSendTheTabledBytes) {
  // Each row gives a call and the exact bytes it has to put on the wire. Arguments are chosen to
  // be visible there: nextConfirm 0x0102 must appear as 01 02, which a swapped byte order would
  // turn into 02 01, while the 0x1234 given to cuConfirmResp must not appear at all.
  struct Case {
    const char* name;
    std::function<int(Sess_o*)> call;
    Bytes expected;
  } cases[] = {
      {"BeginTxn", [](Sess_o* s) { return cuBeginTxn(s); }, kBeginTxnBytes},
      {"ConfirmResp yes, the number ignored",
       [](Sess_o* s) { return cuConfirmResp(s, kRespYes, 0x1234); }, hex("00 05 0A A5 01")},
      {"ConfirmRespNum", [](Sess_o* s) { return cuConfirmRespNum(s, kRespYes, 0x0102); },
       hex("00 07 56 A5 01 01 02")},
      {"MediaMountResp no", [](Sess_o* s) { return cuMediaMountResp(s, kRespNo); },
       kMediaMountRespNo},
      {"EndTxnResp commit without confirmation",
       [](Sess_o* s) { return cuEndTxnResp(s, kRespYes, 0); }, hex("00 06 54 A5 01 00")},
  };
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(sess.get()), 0);
    // Taking the verb off the peer inside the loop means the next row is compared with its own
    // verb and not with a leftover.
    EXPECT_EQ(sentVerb(peer, sess.get()), c.expected);
  }
}

TEST_F(TxnVerbsTest, TheFilesOnlyFlagTravelsOnlyToAServerWithBit18) {
  // Offset 12 is the flag, the thirteenth byte of the expected text. It is 01 only in the first
  // row, where the server has bit 18 and the caller sets the flag. The third row sets the
  // neighbours 17 and 19, so a test of the wrong bit would show.
  struct Case {
    std::initializer_list<int> bits;
    uint8_t filesOnly;
    const char* expected;
  } cases[] = {
      {{18}, 1, "00 14 C4 A5 00 00 00 01 00 00 00 02 01 00 00 00 00 00 00 00"},
      {{}, 1, "00 14 C4 A5 00 00 00 01 00 00 00 02 00 00 00 00 00 00 00 00"},
      {{17, 19, 23}, 1, "00 14 C4 A5 00 00 00 01 00 00 00 02 00 00 00 00 00 00 00 00"},
      {{18}, 0, "00 14 C4 A5 00 00 00 01 00 00 00 02 00 00 00 00 00 00 00 00"},
  };
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // One session serves all rows, so the second row, with no bits, holds only if this call
    // replaces the whole map and does not add to it.
    setServerBits(sess.get(), c.bits);
    // The two halves of the byte count differ, 1 high and 2 low, so exchanging txnBytesHi and
    // txnBytesLo would change the bytes sent.
    EXPECT_EQ(cuBeginTxnEnhanced(sess.get(), 0x0000000100000002ULL, c.filesOnly), 0);
    EXPECT_EQ(sentVerb(peer, sess.get()), hex(c.expected));
  }
}

// ---- End of transaction -------------------------------------------------------

TEST_F(TxnVerbsTest, EndTxnSendsTheProposalAndReturnsTheServersVote) {
  // The caller proposes commit in every row; only the answer varies. The last answer is 8 bytes
  // long, which shows that the length check must be a minimum of 6 and not an exact match.
  struct Case {
    Bytes answer;
    uint8_t vote, reason;
  } cases[] = {
      {kEndTxnCommit, kVoteCommit, 0},
      {kEndTxnAbort12, kVoteAbort, 12},
      // Bytes behind the fields are the server's business.
      {hex("00 08 13 A5 02 05 FF FF"), kVoteAbort, 5},
  };
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    ASSERT_TRUE(peer.sendBytes(c.answer));
    // cuEndTxn overwrites both variables with the server's answer, so they are set afresh for each
    // row; otherwise the second proposal would depend on the first answer.
    uint8_t vote = kVoteCommit, reason = 0;
    EXPECT_EQ(cuEndTxn(sess.get(), &vote, &reason), 0);
    EXPECT_EQ(peer.readVerb(), kEndTxnCommit);
    EXPECT_EQ(vote, c.vote);
    EXPECT_EQ(reason, c.reason);
  }
}

TEST_F(TxnVerbsTest, TheCallersProposalTravelsAsGiven) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  ASSERT_TRUE(peer.sendBytes(kEndTxnAbort12));
  // An abort with reason 7 must leave as 02 07. The answer carries reason 12, so a builder that
  // mixed up the two directions would be noticed.
  uint8_t vote = kVoteAbort, reason = 7;
  EXPECT_EQ(cuEndTxn(sess.get(), &vote, &reason), 0);
  EXPECT_EQ(peer.readVerb(), hex("00 06 13 A5 02 07"));
}

TEST_F(TxnVerbsTest, AnythingButAWholeEndTxnIsOutOfSequence) {
  // Two kinds of refusal are covered: a wrong type, and the right type with too few bytes. An
  // EndTxn of length 5 ends before its reason at offset 5. The trace prints types in hex without
  // padding, hence 3C for 60 and 10005 for the extended verb.
  struct Case {
    const char* name;
    Bytes answer;
    const char* traced;
  } cases[] = {
      {"Confirm", kConfirmBytes, "cuGetEndTxn: Out of sequence verb: verb: 9\n"},
      {"EndTxnEnhanced", endTxnEnhanced(1, 0, 0, 0, 0, 0),
       "cuGetEndTxn: Out of sequence verb: verb: 3C\n"},
      {"EndTxn without its reason", hex("00 05 13 A5 02"),
       "cuGetEndTxn: Out of sequence verb: verb: 13\n"},
      {"an extended verb", extendedVerb(0x10005, Bytes(69, '\0')),
       "cuGetEndTxn: Out of sequence verb: verb: 10005\n"},
  };
  traceToConsole();
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The messages of earlier rows would otherwise remain in the text and could satisfy the search
    // below.
    trace_test::consoleText().clear();
    ASSERT_TRUE(peer.sendBytes(c.answer));
    // 9 is neither a vote nor a value in the answers. Finding it unchanged proves that a refused
    // verb writes nothing to the caller's variables. The next row works on the same session
    // because a refused verb has still been received whole.
    uint8_t vote = 9, reason = 9;
    EXPECT_EQ(cuGetEndTxn(sess.get(), &vote, &reason), 136);
    EXPECT_EQ(vote, 9);
    EXPECT_EQ(reason, 9);
    EXPECT_NE(trace_test::consoleText().find(c.traced), std::string::npos)
        << trace_test::consoleText();
  }
}

TEST_F(TxnVerbsTest, AFailedReceiptIsReturned) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  // The magic byte is A4 instead of A5, so the receive itself fails. The code is 136, the same as
  // for a verb out of sequence; the difference is that attribute 31 then shows the connection as
  // given up, and the vote keeps the caller's value.
  ASSERT_TRUE(peer.sendBytes(hex("00 06 13 A4 01 00")));  // bad magic byte
  uint8_t vote = kVoteCommit, reason = 0;
  EXPECT_EQ(cuEndTxn(sess.get(), &vote, &reason), 136);
  EXPECT_EQ(vote, kVoteCommit);
  EXPECT_EQ(sess->sessGetUint8(31), 1);  // the session gave up the connection
}

TEST_F(TxnVerbsTest, EnhancedEndTxnIsTabledAndReturnsEveryAnswerField) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  setServerBits(sess.get(), {23});
  // Every returned field gets a value whose bytes show its place and order: reason 0x0102,
  // deferred reason 0x0304, leader halves 5 and 6, which join to 0x0000000500000006.
  ASSERT_TRUE(peer.sendBytes(endTxnEnhanced(2, 0x0102, 2, 0x0304, 5, 6)));
  uint8_t vote = kVoteCommit, deferredVote = 0;
  uint16_t reason = 0, deferredReason = 0;
  uint64_t leader = 0;
  EXPECT_EQ(cuEndTxnEnhanced(sess.get(), &vote, &reason, &deferredVote, &deferredReason, &leader),
            0);
  // The request is 14 listed bytes plus 14 zeros = 28, or 1C hex. The 00 01 at offsets 12 and 13
  // is the version, the only non-zero field besides the vote.
  EXPECT_EQ(peer.readVerb(),
            hex("00 1C 3C A5 01 00 00 00 00 00 00 00 00 01") + Bytes(14, '\0'));
  EXPECT_EQ(vote, kVoteAbort);
  EXPECT_EQ(reason, 0x0102);
  EXPECT_EQ(deferredVote, 2);
  EXPECT_EQ(deferredReason, 0x0304);
  EXPECT_EQ(leader, 0x0000000500000006ULL);
}

TEST_F(TxnVerbsTest, EnhancedEndTxnIsNotSentToAServerWithoutBit23) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  // Bits 22 and 24 surround the required 23, so an index wrong by one would let the verb out.
  setServerBits(sess.get(), {18, 22, 24});
  // The sevens mark the output variables: a return of 58 must leave them alone, so a caller cannot
  // take them for an answer of the server.
  uint8_t vote = kVoteCommit, deferredVote = 7;
  uint16_t reason = 0, deferredReason = 7;
  uint64_t leader = 7;
  EXPECT_EQ(cuEndTxnEnhanced(sess.get(), &vote, &reason, &deferredVote, &deferredReason, &leader),
            58);
  EXPECT_EQ(deferredVote, 7);
  EXPECT_EQ(leader, 7u);
  expectNothingMoreSent(peer, sess.get());
}

TEST_F(TxnVerbsTest, EnhancedEndTxnRefusesAnotherAnswer) {
  struct Case {
    const char* name;
    Bytes answer;
    const char* traced;
  } cases[] = {
      {"EndTxn", kEndTxnCommit, "cuEndTxnEnhanced: Out of sequence verb: verb: 13\n"},
      {"a short EndTxnEnhanced", shortVerb(60, Bytes(16, '\0')),
       "cuEndTxnEnhanced: Out of sequence verb: verb: 3C\n"},
  };
  traceToConsole();
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  setServerBits(sess.get(), {23});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trace_test::consoleText().clear();
    ASSERT_TRUE(peer.sendBytes(c.answer));
    uint8_t vote = kVoteCommit, deferredVote = 0;
    uint16_t reason = 0, deferredReason = 0;
    uint64_t leader = 0;
    EXPECT_EQ(
        cuEndTxnEnhanced(sess.get(), &vote, &reason, &deferredVote, &deferredReason, &leader),
        136);
    // The request goes out before the answer is judged, so it is there even though the call
    // returns 136. Reading it also clears the peer for the next row.
    EXPECT_EQ(peer.readVerb().size(), 28u);
    EXPECT_NE(trace_test::consoleText().find(c.traced), std::string::npos)
        << trace_test::consoleText();
  }
}

// ---- Confirmation ---------------------------------------------------------------

TEST_F(TxnVerbsTest, ConfirmMapsTheAnswer) {
  // Only an answer of 1 confirms: 3 is treated like 2 and gives 157. The code 136 is kept for what
  // is not a usable ConfirmResp, either another type or a verb of length 4 that ends before the
  // answer at offset 4. Extra bytes behind the answer do no harm.
  struct Case {
    const char* name;
    Bytes answer;
    int rc;
  } cases[] = {
      {"yes", kConfirmYes, 0},
      {"no", kConfirmNo, 157},
      {"an unknown answer", hex("00 05 0A A5 03"), 157},
      {"yes with bytes behind", hex("00 07 0A A5 01 00 00"), 0},
      {"another verb", kEndTxnCommit, 136},
      {"ConfirmResp without its answer", hex("00 04 0A A5"), 136},
  };
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(peer.sendBytes(c.answer));
    EXPECT_EQ(cuConfirm(sess.get()), c.rc);
    EXPECT_EQ(peer.readVerb(), kConfirmBytes);
  }
}

TEST_F(TxnVerbsTest, ALongConfirmationIsReceivedWholeAndLeavesTheSessionBuffer) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  // The caller may still be reading a verb in the session's buffer.
  const Bytes held = kDataVerb;
  memcpy(sess->verbBuffer, held.data(), held.size());
  // One answer byte, 29995 filler bytes and the four header bytes make 30000. The EndTxn sent
  // behind it checks the length handling: if any filler were left unread, the next receive would
  // start in the middle of it.
  Bytes longYes = shortVerb(10, "\x01" + Bytes(30000 - 5, 'x'));
  ASSERT_EQ(longYes.size(), 30000u);
  ASSERT_TRUE(peer.sendBytes(longYes + kEndTxnAbort12));
  EXPECT_EQ(cuConfirm(sess.get()), 0);
  // This has to be compared before cuGetEndTxn runs, because that call receives in the ordinary
  // way and may replace what the session's buffer holds.
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(sess->verbBuffer), held.size()), held);
  // The next verb starts where the long one ended, read the ordinary way.
  uint8_t vote = 0, reason = 0;
  EXPECT_EQ(cuGetEndTxn(sess.get(), &vote, &reason), 0);
  EXPECT_EQ(reason, 12);
  EXPECT_EQ(peer.readVerb(), kConfirmBytes);
}

TEST_F(TxnVerbsTest, AnAnswerOfTheLargestVerbFitsTheConfirmationBuffer) {
  VerbPeer peer;
  SessionPtr sess = connect(peer, 1);
  ASSERT_NE(sess, nullptr);
  // The answer is a megabyte, more than a socket may take while nobody reads. The confirmation
  // therefore has to be receiving while the peer sends; queued beforehand, the send could block
  // for good.
  Background call(peer, [&] { return cuConfirm(sess.get()); });
  EXPECT_EQ(peer.readVerb(), kConfirmBytes);
  // The extended header takes 12 bytes, so this body brings the verb to exactly 0x100000 = 1048576
  // bytes. The type is wrong on purpose: 136 together with a readable EndTxn behind it shows that
  // all of it was consumed.
  ASSERT_TRUE(peer.sendBytes(extendedVerb(0x10005, Bytes(0x100000 - 12, 'y')) + kEndTxnAbort12));
  EXPECT_EQ(call.result(), 136);  // received whole, then refused as out of sequence
  uint8_t vote = 0, reason = 0;
  EXPECT_EQ(cuGetEndTxn(sess.get(), &vote, &reason), 0);
  EXPECT_EQ(reason, 12);
}

// ---- Drains ---------------------------------------------------------------------

TEST_F(TxnVerbsTest, FlushServerRefusesWhatTheServerAsksUpToTheEnd) {
  // Both rows drain the same verbs and differ in attribute 43 and the end verb. With the attribute
  // off, the MediaMount is dropped in silence and three answers go out; with it on, its refusal
  // comes second and there are four.
  struct Case {
    const char* name;
    int restoreFlag;
    Bytes end;
    std::vector<Bytes> answers;
  } cases[] = {
      {"without flag 43, ending at 0x1700", 0, kEndObjectNoQueryRestore,
       {kConfirmRespNumNo, kEndTxnRespAbortConfirm, kConfirmRespNumNo}},
      {"with flag 43, ending at 85", 1, kEndNoQueryRestore,
       {kConfirmRespNumNo, kMediaMountRespNo, kEndTxnRespAbortConfirm, kConfirmRespNumNo}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    sess->sessSetBool(43, c.restoreFlag);
    yields = 0;
    // Six verbs up to and including the end, then an EndTxn that is not part of the drain. The
    // first EndTxn must not stop cuFlushServer, which is why another Confirm follows it.
    ASSERT_TRUE(peer.sendBytes(kConfirmBytes + kMediaMount + kDataVerb + kEndTxnAbort12 +
                               kConfirmBytes + c.end + kEndTxnCommit));
    Background call(peer, [&] { return cuFlushServer(sess.get()); });
    for (const Bytes& answer : c.answers) EXPECT_EQ(peer.readVerb(), answer);
    EXPECT_EQ(call.result(), 0);
    // The yields follow the verbs received and not the answers sent: Confirm, MediaMount, data,
    // EndTxn, Confirm and the end verb make 6 in both rows.
    EXPECT_EQ(yields.load(), 6);
    // The verb behind the end stays for the next reader.
    uint8_t vote = 0, reason = 9;
    EXPECT_EQ(cuGetEndTxn(sess.get(), &vote, &reason), 0);
    EXPECT_EQ(vote, kVoteCommit);
    // The data verb, the end verb and, without attribute 43, the MediaMount must have caused no
    // answer; an extra one would turn up here.
    expectNothingMoreSent(peer, sess.get());
  }
}

TEST_F(TxnVerbsTest, FlushServerTracesUnderRestoreTracing) {
  traceToConsole();
  TR_RESTORE = 1;
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  ASSERT_TRUE(peer.sendBytes(kConfirmBytes + kEndTxnCommit + kEndNoQueryRestore));
  Background call(peer, [&] { return cuFlushServer(sess.get()); });
  EXPECT_EQ(peer.readVerb(), kConfirmRespNumNo);
  EXPECT_EQ(peer.readVerb(), hex("00 06 54 A5 02 01"));
  // Waiting for the result before the trace is read ensures that the drain has finished writing,
  // including its leaving line.
  EXPECT_EQ(call.result(), 0);
  const std::string& text = trace_test::consoleText();
  size_t confirm = text.find("sending ConfirmRespNum CONFIRM_NO\n");
  size_t endTxn = text.find("sending EndTxnResp TXN_ABORT requesting confirm\n");
  size_t leaving = text.find("leaving cuFlushServer\n");
  ASSERT_NE(confirm, std::string::npos) << text;
  ASSERT_NE(endTxn, std::string::npos) << text;
  ASSERT_NE(leaving, std::string::npos) << text;
  // The positions in the text stand for the order of events: the Confirm is refused first, then
  // the EndTxn, and the leaving line comes last.
  EXPECT_LT(confirm, endTxn);
  EXPECT_LT(endTxn, leaving);
  // Each received verb is dumped by name.
  EXPECT_NE(text.find("Confirm"), std::string::npos);
  EXPECT_NE(text.find("EndNoQueryRestore"), std::string::npos) << text;
}

TEST_F(TxnVerbsTest, FlushServerReturnsABrokenReceipt) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  // The first verb is good and the second has a bad magic byte. The drain must answer the first
  // and then return the receipt's code.
  ASSERT_TRUE(peer.sendBytes(kConfirmBytes + hex("00 04 09 A4")));
  Background call(peer, [&] { return cuFlushServer(sess.get()); });
  EXPECT_EQ(peer.readVerb(), kConfirmRespNumNo);
  EXPECT_EQ(call.result(), 136);
  // Only the good Confirm counts: a failed receive returns before the yield.
  EXPECT_EQ(yields.load(), 1);
}

TEST_F(TxnVerbsTest, FlushServerStreamRefusesEveryConfirmUpToTheServersEndTxn) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  // Unlike cuFlushServer, this drain passes over EndNoQueryRestore and stops at the first EndTxn.
  // The MediaMount is dropped too, so the two Confirms are what gets an answer. The abort with
  // reason 12 ends the drain with 0, as the server's vote is not turned into a return code.
  ASSERT_TRUE(peer.sendBytes(kConfirmBytes + kDataVerb + kMediaMount + kConfirmBytes +
                             kEndNoQueryRestore + kEndTxnAbort12 + kEndTxnCommit));
  Background call(peer, [&] { return cuFlushServerStream(sess.get()); });
  EXPECT_EQ(peer.readVerb(), kConfirmNo);
  EXPECT_EQ(peer.readVerb(), kConfirmNo);
  EXPECT_EQ(call.result(), 0);
  // Six verbs including the closing EndTxn; the commit behind it is left for cuGetEndTxn below.
  EXPECT_EQ(yields.load(), 6);
  uint8_t vote = 0, reason = 9;
  EXPECT_EQ(cuGetEndTxn(sess.get(), &vote, &reason), 0);
  EXPECT_EQ(vote, kVoteCommit);
  expectNothingMoreSent(peer, sess.get());
}

// ---- Buffers ----------------------------------------------------------------------

// A received verb still in the session's buffer (the stream being drained)
// survives the answers to it.
TEST_F(TxnVerbsTest, WithoutAPoolTheAnswersLeaveTheSessionBuffer) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  const Bytes held = kMediaMount;
  // Puts a 36-byte verb where a caller would still be reading it. The answers are 5 to 7 bytes
  // long, so one built in this buffer would overwrite the header and the comparison below would
  // fail.
  memcpy(sess->verbBuffer, held.data(), held.size());
  EXPECT_EQ(cuConfirmResp(sess.get(), kRespNo, 0), 0);
  EXPECT_EQ(cuConfirmRespNum(sess.get(), kRespNo, 0), 0);
  EXPECT_EQ(cuMediaMountResp(sess.get(), kRespNo), 0);
  EXPECT_EQ(cuEndTxnResp(sess.get(), kRespNo, 1), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(sess->verbBuffer), held.size()), held);
  // The four answers were sent without a read in between, so they are read back here in the order
  // of the calls.
  EXPECT_EQ(sentVerb(peer, sess.get()), kConfirmNo);
  EXPECT_EQ(peer.readVerb(), kConfirmRespNumNo);
  EXPECT_EQ(peer.readVerb(), kMediaMountRespNo);
  EXPECT_EQ(peer.readVerb(), kEndTxnRespAbortConfirm);
}

// Sessions whose verbs travel in the buffers of a method in memory
// (attribute 66).
class PooledTxnVerbsTest : public TxnVerbsTest {
 protected:
  // The argument is the number of buffers the pool starts with; 0 stands for a pool that has run
  // out.
  bool open(int poolBuffers) { return pooled.open(poolBuffers); }
  Bytes written() const { return pooled.written(); }
  verb_call_test::PooledSession pooled;
};

TEST_F(PooledTxnVerbsTest, WithoutABufferEveryBuilderGivesMinus72AndSendsNothing) {
  struct Case {
    const char* name;
    std::function<int(Sess_o*)> call;
  } cases[] = {
      {"BeginTxn", [](Sess_o* s) { return cuBeginTxn(s); }},
      {"BeginTxnEnhanced", [](Sess_o* s) { return cuBeginTxnEnhanced(s, 1, 1); }},
      {"EndTxn",
       [](Sess_o* s) {
         uint8_t vote = 1, reason = 0;
         return cuEndTxn(s, &vote, &reason);
       }},
      {"EndTxnEnhanced",
       [](Sess_o* s) {
         uint8_t vote = 1, deferred = 0;
         uint16_t reason = 0, deferredReason = 0;
         uint64_t leader = 0;
         return cuEndTxnEnhanced(s, &vote, &reason, &deferred, &deferredReason, &leader);
       }},
      {"Confirm", [](Sess_o* s) { return cuConfirm(s); }},
      {"ConfirmResp", [](Sess_o* s) { return cuConfirmResp(s, kRespNo, 0); }},
      {"ConfirmRespNum", [](Sess_o* s) { return cuConfirmRespNum(s, kRespNo, 0); }},
      {"MediaMountResp", [](Sess_o* s) { return cuMediaMountResp(s, kRespNo); }},
      {"EndTxnResp", [](Sess_o* s) { return cuEndTxnResp(s, kRespNo, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The session is opened anew for each row, so the check for empty output concerns this builder
    // alone.
    ASSERT_TRUE(open(0));
    EXPECT_EQ(c.call(pooled.get()), -72);
    EXPECT_TRUE(session_test::wire().output.empty());
  }
}

TEST_F(PooledTxnVerbsTest, WithAPoolTheAnswersTravelInItsBuffers) {
  ASSERT_TRUE(open(2));
  EXPECT_EQ(cuConfirmResp(pooled.get(), kRespNo, 0), 0);
  EXPECT_EQ(cuEndTxnResp(pooled.get(), kRespNo, 1), 0);
  // Each answer took one of the two buffers, and sending hands the buffer to the method, so none
  // is back in the pool afterwards.
  EXPECT_TRUE(session_test::wire().pool.empty());  // both taken by the method
  EXPECT_EQ(written(), kConfirmNo + kEndTxnRespAbortConfirm);
}

TEST_F(PooledTxnVerbsTest, WithAPoolConfirmReadsTheAnswerTheMethodHandsOver) {
  ASSERT_TRUE(open(1));
  // A copy that can be written to, because the queue takes a plain uint8_t pointer into it. It has
  // to stay alive until cuConfirm has read the answer.
  Bytes answer = kConfirmNo;
  // The pool's single buffer is used up by the Confirm itself; the answer comes in the buffer
  // queued here, so one pool buffer is enough for the exchange.
  session_test::wire().recvQueue = {reinterpret_cast<uint8_t*>(answer.data())};
  EXPECT_EQ(cuConfirm(pooled.get()), 157);
  EXPECT_EQ(written(), kConfirmBytes);
}

TEST_F(PooledTxnVerbsTest, EnhancedEndTxnWithoutBit23GivesItsBufferBack) {
  ASSERT_TRUE(open(1));
  uint8_t vote = 1, deferred = 0;
  uint16_t reason = 0, deferredReason = 0;
  uint64_t leader = 0;
  EXPECT_EQ(cuEndTxnEnhanced(pooled.get(), &vote, &reason, &deferred, &deferredReason, &leader),
            58);
  // The buffer is taken before the server's map is looked at, so the early return with 58 has to
  // give it back. Without that, each refused call would cost the pool one buffer.
  EXPECT_EQ(session_test::wire().returned.size(), 1u);
  EXPECT_TRUE(session_test::wire().output.empty());
}

}  // namespace
