// The agent's status output against a scripted GUI over loopback TCP: each
// message kind fed as the engine would, the verbs the GUI receives, what it
// answers, the result and the reply the engine gets back.
#include "programs/vltagent/status_output.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "common/comm/comm_test_support.h"
#include "common/comm/crypto.h"
#include "common/comm/inter_client_test_support.h"
#include "common/comm/inter_client_verbs.h"
#include "common/comm/session.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/messages/log_capture_test_support.h"
#include "common/operations/restore_controller.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"
#include "common/options/client_options.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/dicu/answer_verbs.h"
#include "programs/vltagent/dicu/restore_verbs.h"
#include "common/restore/restore_spec.h"

namespace {

using ic_test::Bytes;
using ic_test::VerbBytes;
using verb_test::VerbPeer;

// The pointer lives only as long as the string does. A temporary passed in, as in
// u(peer.readVerb()), lasts to the end of the full expression, which covers the unpack call it is
// written in.
const uint8_t* u(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }
// The referenced bytes of the field at the offset.
Bytes refAt(const Bytes& verb, size_t at, size_t dataStart) {
  // Offset and length are two 16-bit numbers, high byte first. The casts matter because char may
  // be signed: without them a byte of 0x80 or above would be sign-extended and spoil the sum.
  // Bytes 00 06 00 08 give offset 6 and length 8. The verb must hold at least at + 4 bytes.
  size_t offset = (static_cast<uint8_t>(verb[at]) << 8) | static_cast<uint8_t>(verb[at + 1]);
  size_t length = (static_cast<uint8_t>(verb[at + 2]) << 8) | static_cast<uint8_t>(verb[at + 3]);
  // The marker turns a bad reference into a readable mismatch. substr alone would throw for a
  // start past the end, and would quietly shorten a length that runs past it.
  if (dataStart + offset + length > verb.size()) return "<outside>";
  return verb.substr(dataStart + offset, length);
}
// A read that came back short gives 0, which none of the expected types equals, so the comparison
// fails instead of reading past the end.
uint32_t typeOf(const Bytes& b) { return b.size() >= 12 ? dicu::verbTypeOf(u(b), nullptr) : 0; }

struct SessionDeleter {
  void operator()(Sess_o* sess) const { delete_SessionObject(sess); }
};

// One real agent session joined to a scripted GUI, with the output under test on top of it. The
// test thread plays the GUI, so a call that waits for an answer has to go through run(), while a
// call that only sends may be made directly and its verb read afterwards.
class AgentStatusOutput : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function, so the failure has to be looked
    // for here before going on.
    if (HasFatalFailure()) return;
    options.tcpBuffSize = 32768;
    snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "%s", peer.host());
    options.tcpPort = peer.port();
    agentSess.reset(new_SessionObject(&options, 0));
    ASSERT_NE(agentSess, nullptr);
    // The communication method is chosen before sessInit and sessOpen, which work with the session
    // as configured so far.
    agentSess->sessSetUint16(26, kCommMethodTcpIp);
    ASSERT_EQ(agentSess->sessInit(), 0);
    ASSERT_EQ(agentSess->sessOpen(), 0);
    // Connecting before accepting works on a single thread because TCP completes the connection in
    // the listening socket's backlog.
    ASSERT_GE(peer.acceptOne(), 0);
    // With no server session these tests have to stay off the path that forwards a cancel;
    // CancelToServer replaces this object with one that has both sessions.
    output = std::make_unique<DdiBStatusOutput>(nullptr, agentSess.get());
  }

  // The GUI's general answer: 32 bytes, version 1 at 12 and the answer code at 14. The prompts for
  // rename, replace, access and media all take it, as does the periodic confirmation.
  static Bytes answer(uint16_t resp) {
    return VerbBytes(0x12000, 32, 32).u16(12, 1).u16(14, resp).str();
  }
  // Runs the call on its own thread; the GUI side reads what it sends.
  template <typename F>
  std::future<int> run(F f) {
    // The async policy is required: a deferred call would start only at get(), and the GUI side
    // would wait for a prompt nobody sends. The callables capture the test's locals by reference,
    // so declare those before the future; its destructor waits for the thread, and they then
    // outlive the call.
    return std::async(std::launch::async, f);
  }
  // Call it once for each future, since get() uses the future up; a second call under test needs a
  // new one, as g beside f. The time limit records a failure, but get() still waits for the call
  // to return.
  static int done(std::future<int>& f) {
    EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return f.get();
  }
  // The flush comes first so that a verb still held in the session's buffer reaches the peer and
  // is noticed; otherwise silence might only mean it was not flushed. Read the expected verbs
  // before calling this, because a byte found here is consumed.
  bool nothingSent() {
    agentSess->sessFlushVerb();
    return peer.readExactly(1, 500).empty();
  }

  // Members are destroyed in reverse order, so the output goes before the session it points to,
  // and the session before the options and the peer. The session works on this very options
  // object: the restore request test sees its changes here.
  clientOptions options = {};
  VerbPeer peer;
  std::unique_ptr<Sess_o, SessionDeleter> agentSess;
  std::unique_ptr<DdiBStatusOutput> output;
  DccStatusBlock block{static_cast<cliFuncState_t>(1), nullptr};
};

TEST_F(AgentStatusOutput, ConfirmsZeroNeverAsksAndSendsStatisticsEachUpdate) {
  output->initBStatusOutput(0);
  // The time counts in microseconds, so 1e6 is one second, and 2048 / 1024 / 1 gives the rate of 2
  // expected below.
  block.bytesTransferred = 2048;
  block.transferTime = 1e6;
  // The second round shows that statistics follow statistics with no question between them, which
  // is what a period of 0 means.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(output->ccPeriodicUpdate(&block), 140);
    Bytes v = peer.readVerb();
    ASSERT_EQ(typeOf(v), 0x13A00u) << i;
    diStatsNew_t s = {};
    ASSERT_EQ(iccuUnpackDiStatsNew(u(v), &s), 0);
    EXPECT_EQ(s.tsType, 1);
    EXPECT_EQ(s.completedFlag, 0);
    EXPECT_EQ(s.transferRate, 2u);  // 2 KB over one second
    EXPECT_EQ(s.elapTime.mon, 12);
    EXPECT_EQ(s.elapTime.day, 4);
  }
  // Completion sends one last statistics verb with the completed flag set and kind 2 in place of
  // 1.
  output->ccActionComplete(&block);
  diStatsNew_t s = {};
  Bytes last = peer.readVerb();
  ASSERT_EQ(iccuUnpackDiStatsNew(u(last), &s), 0);
  EXPECT_EQ(s.completedFlag, 1);
  EXPECT_EQ(s.tsType, 2);
}

TEST_F(AgentStatusOutput, QuietSendsNoStatisticsNorMediaMountButStillAsksRename) {
  output->ccSetQuietMode(1);
  output->initBStatusOutput(0);
  EXPECT_EQ(output->ccPeriodicUpdate(&block), 140);
  output->ccActionComplete(&block);
  DccTaskletMsgWait wait(nullptr, kMsgWait);
  // Called on the test thread on purpose: if quiet mode still asked about the mount, this would
  // wait for an answer that never comes.
  EXPECT_EQ(output->ccMsgWait(&block, &wait), 140);
  EXPECT_TRUE(nothingSent());

  DccTaskletMsgNamePrompt rename(nullptr, kMsgFsRenamePrompt);
  ASSERT_EQ(rename.ccSetFullName("/fs", "", ""), 0);
  auto f = run([&] { return output->ccMsgFsRenamePrompt(&block, &rename); });
  Bytes asked = peer.readVerb();
  EXPECT_EQ(ic_test::hexOf(asked),
            ic_test::hexOf(VerbBytes(0x15700, 34, 34).u16(12, 1).ucs(14, "/fs").str()));
  // Checked after the prompt arrived and before the answer is sent, so flag 50 has to be raised
  // before the verb goes out and lowered once the answer is in.
  EXPECT_EQ(agentSess->sessGetBool(50), 1);  // waits for its user
  ASSERT_TRUE(peer.sendBytes(answer(953)));
  // The result and the reply are separate here: 140 tells the caller the message was handled, and
  // the user's 953 travels only in the message. The replace prompt differs, returning the answer
  // itself as well.
  EXPECT_EQ(done(f), 140);
  EXPECT_EQ(rename.answer, 953);
  EXPECT_EQ(agentSess->sessGetBool(50), 0);
}

TEST_F(AgentStatusOutput, JournalNameListedOnceAndFlagCarriedToTheNextStatistics) {
  output->initBStatusOutput(0);
  DccTaskletMsgStatus journal(nullptr, kMsgStatus);
  journal.statusKind = 19;
  ASSERT_EQ(journal.ccSetFullName("/home", "", ""), 0);
  // A status that sends statistics returns 0, while one with nothing to send returns 140. The same
  // name a second time is the latter case, as the checks below show.
  EXPECT_EQ(output->ccMsgStatus(&block, &journal), 0);
  diStatsNew_t s = {};
  ASSERT_EQ(iccuUnpackDiStatsNew(u(peer.readVerb()), &s), 0);
  EXPECT_EQ(s.tsType, 3);
  EXPECT_EQ(s.usingJournal, 1);
  EXPECT_STREQ(s.journaledFs, "/home");
  EXPECT_EQ(output->ccMsgStatus(&block, &journal), 140);
  EXPECT_TRUE(nothingSent());
  // The journal flag belongs to the output and not to the message, so an ordinary update still
  // reports it after the journal status has been dealt with.
  EXPECT_EQ(output->ccPeriodicUpdate(&block), 140);
  ASSERT_EQ(iccuUnpackDiStatsNew(u(peer.readVerb()), &s), 0);
  EXPECT_EQ(s.usingJournal, 1);
}

TEST_F(AgentStatusOutput, JournalListStopsGrowingBelowItsLimitButStatisticsGo) {
  output->initBStatusOutput(0);
  // Every name has 7 characters and takes 8 with its blank, so 700 names would need about 5600,
  // past the limit of 4862. The bounds below allow 601 to 607 names; the rest are left out of the
  // list, yet each still returns 0 and sends its statistics.
  for (int i = 0; i < 700; ++i) {
    DccTaskletMsgStatus journal(nullptr, kMsgStatus);
    journal.statusKind = 14;
    std::string name = "/fs" + std::to_string(1000 + i);
    ASSERT_EQ(journal.ccSetFullName(name.c_str(), "", ""), 0);
    ASSERT_EQ(output->ccMsgStatus(&block, &journal), 0) << i;
    ASSERT_EQ(typeOf(peer.readVerb()), 0x13A00u) << i;
  }
  EXPECT_LT(output->journaledFs().size() + 4, 4862u);
  EXPECT_GT(output->journaledFs().size(), 4800u);
}

TEST_F(AgentStatusOutput, StatusTextOfCode29IsSentWithoutItsLastCharacterAndEmptyIsSafe) {
  DccTaskletMsgStatus text(nullptr, kMsgStatus);
  text.statusKind = 29;
  ASSERT_EQ(DccTaskletMsg::ccSetString("Working.", &text.texts[3]), 0);
  EXPECT_EQ(output->ccMsgStatus(&block, &text), 0);
  diStatsNew_t s = {};
  ASSERT_EQ(iccuUnpackDiStatsNew(u(peer.readVerb()), &s), 0);
  EXPECT_STREQ(s.statusMsg, "Working");
  // No text is set here, so there is no last character to drop; taking 1 from a length of 0 would
  // reach in front of the string.
  DccTaskletMsgStatus empty(nullptr, kMsgStatus);
  empty.statusKind = 29;
  EXPECT_EQ(output->ccMsgStatus(&block, &empty), 0);
  ASSERT_EQ(iccuUnpackDiStatsNew(u(peer.readVerb()), &s), 0);
  EXPECT_STREQ(s.statusMsg, "");
}

TEST_F(AgentStatusOutput, FileExistsByReplaceMode) {
  // Modes 2 and 4 replace (141) and modes 0 and 3 skip (142), all without asking; only mode 1,
  // further down, puts the question to the GUI. Either way the outcome is both returned and stored
  // as the message's answer.
  struct Case {
    uint8_t mode;
    int rc;
  } silent[] = {{2, 141}, {4, 141}, {0, 142}, {3, 142}};
  for (const Case& c : silent) {
    DccTaskletMsgFileError msg(nullptr, kMsgFileExists);
    ASSERT_EQ(msg.ccSetFullName("/fs", "/d", "/f"), 0);
    msg.replaceChoice = c.mode;
    EXPECT_EQ(output->ccMsgFileExists(&block, &msg), c.rc) << int(c.mode);
    EXPECT_EQ(msg.answer, c.rc);
  }
  EXPECT_TRUE(nothingSent());

  DccTaskletMsgFileError ask(nullptr, kMsgFileExists);
  ASSERT_EQ(ask.ccSetFullName("/", "/d", "/f"), 0);
  ask.replaceChoice = 1;
  auto f = run([&] { return output->ccMsgFileExists(&block, &ask); });
  Bytes asked = peer.readVerb();
  ASSERT_EQ(typeOf(asked), 0x12C00u);
  EXPECT_EQ(asked[45], 1);  // replaceFile
  // Bytes 18 to 21 are the offset and length of the file space name; four zeros mean an empty
  // text. Sending "/" as it is would give "//d/f" when the parts are joined.
  EXPECT_EQ(asked.substr(18, 4), Bytes(4, 0));  // "/" before "/d" travels empty
  ASSERT_TRUE(peer.sendBytes(answer(908)));
  EXPECT_EQ(done(f), 908);
  EXPECT_EQ(ask.answer, 908);
}

TEST_F(AgentStatusOutput, KeyAnswersOtherThan140LeaveTheBufferEmptyAndAKeyInClearIsRefused) {
  char key[64];
  // Filling the buffer beforehand makes the clearing visible: a buffer that was zero from the
  // start would pass the checks even if it were never touched.
  memset(key, 'k', sizeof key);
  DccTaskletMsgKey msg(nullptr, kMsgKey);
  msg.keyContext = key;
  msg.promptFs = "/fs";
  msg.promptHl = "/d";
  msg.promptLl = "/f";
  auto f = run([&] { return output->ccMsgKey(&block, &msg); });
  Bytes asked = peer.readVerb();
  ASSERT_EQ(typeOf(asked), 0x15300u);
  // The names have 3 + 2 + 2 = 7 characters of two bytes each, so 43 + 14 = 57. The texts start at
  // byte 42, inside the fixed 43, which leaves one byte after the last text.
  EXPECT_EQ(asked.size(), 43u + 2 * 7);
  EXPECT_EQ(asked.substr(42, 6), VerbBytes::ucs2("/fs"));
  ASSERT_TRUE(peer.sendBytes(VerbBytes(0x15400, 37, 37).u16(12, 1).u16(14, 137).str()));
  EXPECT_EQ(done(f), 137);
  EXPECT_EQ(key[0], 0);

  memset(key, 'k', sizeof key);
  auto g = run([&] { return output->ccMsgKey(&block, &msg); });
  peer.readVerb();
  // The answer is 140 but byte 16 says the key is not enciphered, so the result is 136 and none of
  // the six key bytes may be left in the caller's buffer.
  ASSERT_TRUE(peer.sendBytes(
      VerbBytes(0x15400, 37, 37).u16(12, 1).u16(14, 140).u8(16, 0).bytes(17, "secret").str()));
  EXPECT_EQ(done(g), 136);
  EXPECT_EQ(std::string(key, 6), Bytes(6, 0));
}

TEST_F(AgentStatusOutput, RemoteOperationKindsAreRenumbered) {
  struct Case {
    uint8_t kind, sent;
  } cases[] = {{1, 18}, {2, 19}, {3, 20}, {4, 20}, {9, 28}, {5, 5}};
  // Kinds 3 and 4 both become 20, and 5 stands for a kind without a mapping, which passes
  // unchanged. The new number is also written back into the message, so each case needs a fresh
  // one.
  for (const Case& c : cases) {
    DccTaskletMsgRemoteOperation msg(nullptr, kMsgRemoteOperation);
    msg.subState = 7;
    msg.byteValues1[0] = 1;
    msg.byteValues1[1] = c.kind;
    EXPECT_EQ(output->ccMsgRemoteOperation(&block, &msg), 140);
    Bytes v = peer.readVerb();
    ASSERT_EQ(typeOf(v), 0x17700u);
    EXPECT_EQ(static_cast<uint8_t>(v[30]), c.sent) << int(c.kind);
    EXPECT_EQ(v[29], 1);  // mover type
    EXPECT_EQ(msg.byteValues1[1], c.sent);
  }
  // A message whose subState was not set to 7 is accepted with 140 and sends nothing.
  DccTaskletMsgRemoteOperation progress(nullptr, kMsgRemoteOperation);
  EXPECT_EQ(output->ccMsgRemoteOperation(&block, &progress), 140);
  EXPECT_TRUE(nothingSent());
}

TEST_F(AgentStatusOutput, ConfirmationCancelledByResponseStopsWith101) {
  output->initBStatusOutput(1);
  // Let the period run out without waiting for it.
  auto f = run([&] {
    sleep(2);
    return output->ccPeriodicUpdate(&block);
  });
  // The longer read limit leaves room for the two seconds the other thread sleeps before it asks.
  Bytes asked = peer.readVerb(20000);
  ASSERT_EQ(typeOf(asked), 0x10D00u);
  // Answer 5008 ends the operation with 101, and the update returns before its statistics, so the
  // GUI sees no further verb.
  ASSERT_TRUE(peer.sendBytes(answer(5008)));
  EXPECT_EQ(done(f), 101);
  EXPECT_TRUE(nothingSent());
}

TEST_F(AgentStatusOutput, SendFailureStopsTheOperation) {
  peer.closeConnection();
  DccTaskletMsgFailed failed(nullptr, kMsgFailedRs);
  ASSERT_EQ(failed.ccSetFullName("/fs", "/d", "/f"), 0);
  failed.rc = 104;
  int rc = 0;
  // The first sends after the peer closes can still succeed, because TCP takes them into its
  // buffers before the reset comes back. The loop therefore repeats until the failure shows, at
  // most 50 times.
  for (int i = 0; i < 50 && rc != 101; ++i) rc = output->ccMsgFailed(&block, &failed);
  EXPECT_EQ(rc, 101);
}

TEST_F(AgentStatusOutput, AnEncipheredKeyArrivesDecipheredByTheSessionCipher) {
  int crc = 0;
  Crypto* crypto = new_Crypto(CRYPTO_DES56, &crc);
  ASSERT_NE(crypto, nullptr);
  const unsigned char sessionKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Both sides need the same key and cipher: the test enciphers with sessionKey directly, and the
  // session deciphers with its own copy and the cipher set in attribute 79.
  memcpy(agentSess->sessionKey, sessionKey, sizeof sessionKey);
  agentSess->sessSetUint8(79, CRYPTO_DES56);
  // The six characters are padded with zeros to 16 bytes, so the deciphered text brings its own
  // terminator for the string comparison below.
  unsigned char plain[16] = "my key";
  unsigned char wire[32] = {};
  // Room on the way in, enciphered length on the way out; only that many bytes go into the answer
  // verb.
  uint32_t wireLength = sizeof wire;
  ASSERT_EQ(crypto->cipherData(1, sessionKey, plain, sizeof plain, wire, &wireLength), 0);
  delete_Crypto(crypto);
  char key[64];
  memset(key, 'k', sizeof key);
  DccTaskletMsgKey msg(nullptr, kMsgKey);
  msg.keyContext = key;
  auto f = run([&] { return output->ccMsgKey(&block, &msg); });
  peer.readVerb();
  EXPECT_EQ(agentSess->sessGetBool(50), 1);
  ASSERT_TRUE(peer.sendBytes(VerbBytes(0x15400, 37, 37)
                                 .u16(12, 1)
                                 .u16(14, 140)
                                 .u8(16, 1)
                                 .bytes(17, Bytes(reinterpret_cast<char*>(wire), wireLength))
                                 .str()));
  EXPECT_EQ(done(f), 140);
  EXPECT_STREQ(key, "my key");
  EXPECT_EQ(msg.answer, 140);
  EXPECT_EQ(agentSess->sessGetBool(50), 0);
}

TEST_F(AgentStatusOutput, AccessDeniedAnswers) {
  DccTaskletMsgFileError all(nullptr, kMsgAccessDenied);
  // With secondFlag set the answer is already settled: 144 comes back without a prompt, so no
  // second thread is needed.
  all.secondFlag = 1;
  EXPECT_EQ(output->ccMsgAccessDenied(&block, &all), 144);
  EXPECT_EQ(all.answer, 144);
  EXPECT_TRUE(nothingSent());
  struct Case {
    uint16_t resp;
    int firstFlag;
    int rc;
    bool restoreResp;
    // Answers 142, 904 and 905 go straight back. For 0 and 7 a diRestoreResp is sent as well, and
    // its code follows firstFlag: 106 when it is 0, 933 when it is 1. The return value stays the
    // GUI's own answer in each case.
    uint16_t result;
  } cases[] = {
      {142, 0, 142, false, 0}, {904, 0, 904, false, 0}, {905, 1, 905, false, 0},
      {0, 0, 0, true, 106},    {7, 1, 7, true, 933},
  };
  for (const Case& c : cases) {
    DccTaskletMsgFileError msg(nullptr, kMsgAccessDenied);
    ASSERT_EQ(msg.ccSetFullName("/fs", "/d", "/f"), 0);
    msg.firstFlag = c.firstFlag;
    auto f = run([&] { return output->ccMsgAccessDenied(&block, &msg); });
    Bytes asked = peer.readVerb();
    ASSERT_EQ(typeOf(asked), 0x12C00u);
    EXPECT_EQ(asked[46], 1);  // accessDenied
    EXPECT_EQ(asked[47], c.firstFlag);
    ASSERT_TRUE(peer.sendBytes(answer(c.resp)));
    EXPECT_EQ(done(f), c.rc) << c.resp;
    EXPECT_EQ(msg.answer, c.rc);
    if (c.restoreResp) {
      diRestoreResp_t r = {};
      ASSERT_EQ(iccuUnpackDiRestoreResp(u(peer.readVerb()), &r), 0);
      EXPECT_EQ(r.resultCode, c.result);
      EXPECT_EQ(r.msgType, 15);
    }
  }
  EXPECT_TRUE(nothingSent());
}

TEST_F(AgentStatusOutput, DiskFullRepliesWith111) {
  DccTaskletMsgFailedPrompt msg(nullptr, kMsgDiskFull);
  ASSERT_EQ(msg.ccSetFullName("/fs", "/d", "/f"), 0);
  msg.rc = 111;
  // The notice waits for no answer, so it can run on the test thread. The engine gets 140 as the
  // result and 111 as the reply.
  EXPECT_EQ(output->ccMsgDiskFull(&block, &msg), 140);
  EXPECT_EQ(msg.answer, 111);
  diRestoreResp_t r = {};
  ASSERT_EQ(iccuUnpackDiRestoreResp(u(peer.readVerb()), &r), 0);
  EXPECT_EQ(r.msgType, 19);
  // In this mode the GUI is not told: 111 becomes the result as well as the reply, and the failure
  // text is left in the status block for the caller.
  output->ccSetQueryADRest(1);
  DccTaskletMsgFailedPrompt quiet(nullptr, kMsgDiskFull);
  quiet.rc = 111;
  EXPECT_EQ(output->ccMsgDiskFull(&block, &quiet), 111);
  EXPECT_EQ(quiet.answer, 111);
  EXPECT_TRUE(nothingSent());
  EXPECT_NE(block.displayText1[0], 0);
}

TEST_F(AgentStatusOutput, RestartNoticeDropsTheAnswerAndGivesItsOwnValue) {
  DccTaskletMsgPrompt msg(nullptr, kMsgRestartRsmFailed);
  msg.rc = 27;
  auto f = run([&] { return output->ccMsgRestartRsmFailed(&block, &msg); });
  diRestoreResp_t r = {};
  ASSERT_EQ(iccuUnpackDiRestoreResp(u(peer.readVerb()), &r), 0);
  EXPECT_EQ(r.msgType, 35);
  EXPECT_EQ(r.resultCode, 27);
  // Unlike the rename and key prompts, this notice does not raise the waiting flag, although it
  // does read an answer.
  EXPECT_EQ(agentSess->sessGetBool(50), 0);
  ASSERT_TRUE(peer.sendBytes(answer(1)));
  // The GUI's 1 is read and dropped, and the message's own rc of 27 is returned. Reading it still
  // matters, since an unread answer would be taken for the reply to the next prompt, here the one
  // that expects 2.
  EXPECT_EQ(done(f), 27);
  DccTaskletMsgPrompt ask(nullptr, kMsgRestartNotPossible);
  auto g = run([&] { return output->ccMsgRestartNotPossible(&block, &ask); });
  peer.readVerb();
  ASSERT_TRUE(peer.sendBytes(answer(2)));
  EXPECT_EQ(done(g), 2);
  EXPECT_EQ(ask.answer, 2);
}

TEST_F(AgentStatusOutput, BackupFailureSendsBackupRespAndRecordsTheFailure) {
  // An rc of 0 means there is no failure to report, so nothing is sent.
  DccTaskletMsgFailed ok(nullptr, kMsgFailed);
  EXPECT_EQ(output->ccMsgFailed(&block, &ok), 140);
  EXPECT_TRUE(nothingSent());
  DccTaskletMsgFailed msg(nullptr, kMsgFailed);
  ASSERT_EQ(msg.ccSetFullName("/", "/dir", "/file"), 0);
  // The mapping affects only the recorded text: the verb still carries 185, while the status block
  // gets the text of message 1115.
  msg.rc = 185;  // mapped to 1115: excluded
  EXPECT_EQ(output->ccMsgFailed(&block, &msg), 140);
  diBackupResp_t r = {};
  ASSERT_EQ(iccuUnpackDiBackupResp(u(peer.readVerb()), &r), 0);
  EXPECT_STREQ(r.fs, "");  // "/" before "/dir" travels empty
  EXPECT_STREQ(r.hl, "/dir");
  EXPECT_EQ(r.resultCode, 185);
  EXPECT_EQ(r.msgType, 0);
  EXPECT_EQ(std::string(block.displayText1).rfind("VLM1115W", 0), 0u) << block.displayText1;
}

TEST_F(AgentStatusOutput, ObjectFailure159SendsNothing) {
  DccTaskletMsgFailed msg(nullptr, kMsgObjFailed);
  msg.rc = 159;
  EXPECT_EQ(output->ccMsgObjFailed(&block, &msg), 140);
  EXPECT_TRUE(nothingSent());
}

TEST_F(AgentStatusOutput, CancelWithAnOverlongTokenNeverReachesTheServer) {
  // A null server session would crash if it were asked.
  Bytes cancel = VerbBytes(0x17900, 34, 34).u16(12, 1).bytes(14, Bytes(1, 40) + Bytes(40, 1)).str();
  // The cancel is placed in the session's buffer because the function works on a verb that has
  // already been received there. The token's first byte gives its length, here 40, followed by 40
  // bytes; the result is 113 and the GUI gets no reply either.
  memcpy(agentSess->sessGetBufferP(), cancel.data(), cancel.size());
  EXPECT_EQ(dicu::dicuRemoteOpCancel(nullptr, agentSess.get(), 5), 113);
  EXPECT_TRUE(nothingSent());
}

TEST_F(AgentStatusOutput, RestoreRequestGoesToTheSpecTheSharedFlagsAndTheConnectionsOptions) {
  diRestoreReq_t sent = {};
  sent.node = "NODE";
  sent.fsName = "/home";
  sent.objState = 2;
  sent.replaceFile = 4;
  sent.overwrite = 1;
  sent.pitDate = {{0x07, 0xE6}, 1, 2, 3, 4, 5};
  sent.skipNTPermissions = 1;
  sent.skipNTSecurity = 1;
  sent.tapePrompt = 0;
  sent.descr = "d";
  sent.fromOwner = "owner";
  sent.filesOnly = 1;
  // Set to the opposite of the request's value, so that the 0 found at the end can only have come
  // from the request.
  options.tapePrompt = 1;
  ASSERT_EQ(iccuPackDiRestore(agentSess->sessGetBufferP(), &sent), 0);
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  ASSERT_NE(spec, nullptr);
  DccRestoreGlobalData shared;
  dicu::diRestoreRequest req;
  ASSERT_EQ(dicu::dicuGetRestoreRequest(&shared, spec, agentSess.get(), &req), 0);
  EXPECT_STREQ(spec->nodeName, "NODE");
  EXPECT_STREQ(spec->fsName, "/home");
  // Object state 2 selects inactive objects too. Only the point-in-time date was filled in, so its
  // flag is set and that of the from date stays 0.
  EXPECT_EQ(spec->inactive, 1);
  EXPECT_EQ(spec->pitDateSet, 1);
  EXPECT_EQ(spec->fromDateSet, 0);
  EXPECT_EQ(spec->filesOnly, 1);
  EXPECT_STREQ(spec->description, "d");
  EXPECT_STREQ(spec->owner, "owner");
  // The replace settings go to the shared data, which is read with load() because it is atomic,
  // whereas the permission and tape settings change the options of the session's connection.
  EXPECT_EQ(shared.replaceMode.load(), 4);
  EXPECT_EQ(shared.replaceAnswer.load(), 1);
  EXPECT_EQ(options.skipNTPermissions, 1);
  EXPECT_EQ(options.skipNTSecurityCrc, 1);
  EXPECT_EQ(options.tapePrompt, 0);
  delete_RestoreSpec(spec);
}

TEST_F(AgentStatusOutput, MediaMountNamesTheUnknownAndReturnsTheAnswerInTheReply) {
  DccTaskletMsgWait msg(nullptr, kMsgWaitRs);
  ASSERT_EQ(msg.ccSetFullName("/fs", "/d", "/f"), 0);
  msg.mediaValue = 1;
  auto f = run([&] { return output->ccMsgWait(&block, &msg); });
  Bytes asked = peer.readVerb();
  ASSERT_EQ(typeOf(asked), 0x12E00u);
  // A missing device class or volume is replaced by this text, while missing destination names
  // travel empty.
  Bytes unknown = VerbBytes::ucs2("(unknown)");
  EXPECT_EQ(refAt(asked, 14, 63), unknown);  // device class
  EXPECT_EQ(refAt(asked, 18, 63), unknown);  // volume
  EXPECT_EQ(refAt(asked, 22, 63), VerbBytes::ucs2("/fs"));
  EXPECT_EQ(refAt(asked, 34, 63), "");  // no destination names
  EXPECT_EQ(asked[46], 1);
  EXPECT_EQ(agentSess->sessGetBool(50), 1);
  ASSERT_TRUE(peer.sendBytes(answer(909)));
  EXPECT_EQ(done(f), 140);
  EXPECT_EQ(msg.answer, 909);
  EXPECT_EQ(agentSess->sessGetBool(50), 0);

  DccTaskletMsgWait waitOnly(nullptr, kMsgWait);
  // With this subState the wait is only acknowledged; a prompt would block here, as the call runs
  // on the test thread.
  waitOnly.subState = 6;
  EXPECT_EQ(output->ccMsgWait(&block, &waitOnly), 140);
  EXPECT_TRUE(nothingSent());
}

TEST_F(AgentStatusOutput, BackupSetVolumePromptWritesTheVolumeRecord) {
  DccTaskletMsgBackupset msg(nullptr, kMsgBackupSetGetVolume);
  ASSERT_NE(msg.payload, nullptr);
  msg.payload->volKind = 2;
  msg.payload->volFlag = 3;
  auto f = run([&] { return output->ccMsgBackupSetGetVolume(&block, &msg); });
  Bytes asked = peer.readVerb();
  EXPECT_EQ(ic_test::hexOf(asked),
            ic_test::hexOf(VerbBytes(0x15500, 36, 36).u16(12, 1).u8(14, 2).u8(15, 3).str()));
  // The name's reference takes four bytes from 15 to 18, which puts the answer code at 19. The
  // reply overwrites the record that was sent, so volKind goes from 2 to 1.
  ASSERT_TRUE(peer.sendBytes(
      VerbBytes(0x15600, 41, 41).u16(12, 1).u8(14, 1).ucs(15, "/tmp/set.vol").u16(19, 140).str()));
  EXPECT_EQ(done(f), 140);
  EXPECT_EQ(msg.payload->volKind, 1);
  EXPECT_STREQ(msg.payload->volName, "/tmp/set.vol");
}

TEST_F(AgentStatusOutput, StatusTextsCarryTheCacheStatesAndTheLastStatisticsKind) {
  output->initBStatusOutput(0);
  // Completion leaves 2 as the last statistics kind, and the status text below repeats it, but
  // with the completed flag back at 0.
  output->ccActionComplete(&block);  // last kind 2
  peer.readVerb();
  block.cacheAdded = 7;
  DccTaskletMsgStatus count(nullptr, kMsgStatus);
  count.statusKind = 25;
  count.values[1] = 42;
  EXPECT_EQ(output->ccMsgStatus(&block, &count), 0);
  Bytes v = peer.readVerb();
  diStatsNew_t s = {};
  ASSERT_EQ(iccuUnpackDiStatsNew(u(v), &s), 0);
  EXPECT_EQ(s.tsType, 2);
  EXPECT_EQ(s.completedFlag, 0);
  EXPECT_NE(std::string(s.statusMsg).find("42"), std::string::npos) << s.statusMsg;
  EXPECT_NE(s.statusMsg[strlen(s.statusMsg) - 1], '\n');
  // These ten bytes are compared as they travel: eight zeros, then two bytes of 1.
  EXPECT_EQ(ic_test::hexOf(v.substr(174, 10)),
            ic_test::hexOf(Bytes(8, 0) + Bytes(1, 1) + Bytes(1, 1)));
  DccTaskletMsgStatus other(nullptr, kMsgStatus);
  other.statusKind = 7;
  EXPECT_EQ(output->ccMsgStatus(&block, &other), 140);
  EXPECT_TRUE(nothingSent());
}

// The server half of a confirmation cancelled by diRemoteOpCancel: the
// agent forwards the cancel to a scripted server, answers the GUI with the
// byte total, and returns the server's refusal or stops the operation.
class CancelToServer : public AgentStatusOutput {
 protected:
  // The base SetUp connects the agent side first; the output it made is then replaced by one that
  // knows both sessions, so a cancel can be forwarded.
  void SetUp() override {
    AgentStatusOutput::SetUp();
    if (HasFatalFailure()) return;
    serverOptions.tcpBuffSize = 32768;
    snprintf(serverOptions.tcpServerAddress, sizeof serverOptions.tcpServerAddress, "%s",
             server.host());
    serverOptions.tcpPort = server.port();
    serverSess.reset(new_SessionObject(&serverOptions, 1));
    ASSERT_NE(serverSess, nullptr);
    serverSess->sessSetUint16(26, kCommMethodTcpIp);
    ASSERT_EQ(serverSess->sessInit(), 0);
    ASSERT_EQ(serverSess->sessOpen(), 0);
    ASSERT_GE(server.acceptOne(), 0);
    output = std::make_unique<DdiBStatusOutput>(serverSess.get(), agentSess.get());
  }

  // Runs one update that the GUI answers with a cancel of the token; the
  // server votes as given. Returns the update's result.
  int cancelled(uint8_t vote, uint8_t reason, Bytes* cancelResp, Bytes* serverCancel) {
    output->initBStatusOutput(1);
    // The two halves differ, so the checks on the reply can tell the high word, 5 at byte 16, from
    // the low word, 6 at byte 20.
    block.bytesTransferred = 0x0000000500000006ull;
    auto f = run([&] {
      sleep(2);
      return output->ccPeriodicUpdate(&block);
    });
    // EXPECT is used throughout because ASSERT returns without a value and so does not compile in
    // a function that returns int.
    EXPECT_EQ(typeOf(peer.readVerb(20000)), 0x10D00u);
    // The token is a length byte of 2 followed by AA BB. The explicit size of 3 sets how many
    // bytes of the literal are taken.
    EXPECT_TRUE(peer.sendBytes(VerbBytes(0x17900, 34, 34).u16(12, 1).bytes(14, Bytes("\x02\xAA\xBB", 3)).str()));
    Bytes begin = server.readVerb();
    EXPECT_EQ(begin.size(), 4u);  // BeginTxn
    *serverCancel = server.readVerb();
    // The update waits for this vote before it answers the GUI, so the server's part has to be
    // played before the GUI's reply is read.
    EXPECT_TRUE(server.sendBytes(verb_test::shortVerb(19, Bytes{static_cast<char>(vote),
                                                                 static_cast<char>(reason)})));
    *cancelResp = peer.readVerb();
    return done(f);
  }

  clientOptions serverOptions = {};
  VerbPeer server;
  std::unique_ptr<Sess_o, SessionDeleter> serverSess;
};

TEST_F(CancelToServer, AcceptedCancelStopsWith101AfterAnsweringTheByteTotal) {
  Bytes resp, toServer;
  EXPECT_EQ(cancelled(1, 0, &resp, &toServer), 101);
  EXPECT_NE(toServer.find(Bytes("\xAA\xBB", 2)), std::string::npos);
  EXPECT_EQ(ic_test::hexOf(resp),
            ic_test::hexOf(VerbBytes(0x17C00, 40, 40).u16(12, 1).u8(14, 1).u32(16, 5).u32(20, 6).str()));
}

TEST_F(CancelToServer, RefusedCancelReturnsTheServersCode) {
  Bytes resp, toServer;
  // Vote 2 refuses, and its reason 41 becomes the update's result in place of 101; the GUI
  // receives both, vote at 14 and reason at 15.
  EXPECT_EQ(cancelled(2, 41, &resp, &toServer), 41);
  EXPECT_EQ(ic_test::hexOf(resp),
            ic_test::hexOf(VerbBytes(0x17C00, 40, 40).u16(12, 1).u8(14, 2).u8(15, 41).u32(16, 5).u32(20, 6).str()));
}

TEST_F(AgentStatusOutput, NotReplacedObjectsAreLoggedByKind) {
  struct Case {
    uint16_t typeBits;
    uint16_t statusCode;
    const char* logged;
  } cases[] = {
      {1, 0, "VLM1946W The file /fs/d/f exists and was skipped.\n"},
      {2, 0, "VLM1947W The directory /fs/d/f exists and was skipped.\n"},
      {1, 51, "VLM5823W File space /fs was not replaced.\n"},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps the earlier lines out, so the whole text can be compared.
    log_capture::ErrorLogCapture log;
    DccTaskletMsgFileError msg(nullptr, kMsgFileExists);
    ASSERT_EQ(msg.ccSetFullName("/fs", "/d", "/f"), 0);
    msg.replaceChoice = 3;
    msg.objTypeBits = c.typeBits;
    msg.statusCode = c.statusCode;
    EXPECT_EQ(output->ccMsgFileExists(&block, &msg), 142);
    EXPECT_EQ(log.text(), c.logged);
  }
  log_capture::ErrorLogCapture log;
  DccTaskletMsgFileError replaced(nullptr, kMsgFileExists);
  replaced.replaceChoice = 2;
  EXPECT_EQ(output->ccMsgFileExists(&block, &replaced), 141);
  EXPECT_EQ(log.text(), "");
}

TEST_F(AgentStatusOutput, BeginRestoreAnswerReadsTheServerSessionsOptions) {
  // The agent session's options keep zeros in these fields, so the values found in the verb must
  // come from the server session.
  clientOptions serverOptions = {};
  serverOptions.replace = 3;
  serverOptions.tapePrompt = 1;
  serverOptions.subdir = 1;
  serverOptions.disableNQR = 1;
  snprintf(serverOptions.vmBackDir, sizeof serverOptions.vmBackDir, "%s", "/vm");
  Sess_o* serverSess = new_SessionObject(&serverOptions, 1);
  ASSERT_NE(serverSess, nullptr);
  EXPECT_EQ(dicu::dicuSendBeginRestoreResp(serverSess, agentSess.get(), nullptr), 0);
  delete_SessionObject(serverSess);
  Bytes v = peer.readVerb();
  // The texts start at byte 53 and "/vm" takes 6 bytes, which ends at 59; one closing byte makes
  // 60.
  ASSERT_EQ(v.size(), 60u);
  diBeginRestoreResp_t got = {};
  ASSERT_EQ(iccuUnpackDiBeginRestoreResp(u(v), &got), 0);
  EXPECT_EQ(got.replace, 3);
  EXPECT_EQ(got.tapePrompt, 1);
  EXPECT_EQ(got.procSubDirs, 1);
  EXPECT_EQ(got.disableNQR, 1);
  EXPECT_EQ(got.replaceForced, 0);
  EXPECT_EQ(refAt(v, 33, 53), VerbBytes::ucs2("/vm"));
}

TEST_F(AgentStatusOutput, AnEncipheredKeyOver63BytesIsRefused) {
  int crc = 0;
  Crypto* crypto = new_Crypto(CRYPTO_DES56, &crc);
  ASSERT_NE(crypto, nullptr);
  const unsigned char sessionKey[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  memcpy(agentSess->sessionKey, sessionKey, sizeof sessionKey);
  agentSess->sessSetUint8(79, CRYPTO_DES56);
  unsigned char plain[72] = {};
  // The 64 characters plus 8 zeros make 72 bytes. The key would fill the caller's 64 bytes
  // completely, so it has to be refused and not cut short.
  memset(plain, 'x', 64);  // 64 characters: no room for the terminator
  unsigned char wire[80] = {};
  uint32_t wireLength = sizeof wire;
  ASSERT_EQ(crypto->cipherData(1, sessionKey, plain, sizeof plain, wire, &wireLength), 0);
  delete_Crypto(crypto);
  // Shows that the refusal is due to the deciphered length: the enciphered bytes themselves still
  // fit the verb's limit of 79.
  ASSERT_LE(wireLength, 79u);
  char key[64];
  memset(key, 'k', sizeof key);
  DccTaskletMsgKey msg(nullptr, kMsgKeyRs);
  msg.keyContext = key;
  auto f = run([&] { return output->ccMsgKey(&block, &msg); });
  peer.readVerb();
  ASSERT_TRUE(peer.sendBytes(VerbBytes(0x15400, 37, 37)
                                 .u16(12, 1)
                                 .u16(14, 140)
                                 .u8(16, 1)
                                 .bytes(17, Bytes(reinterpret_cast<char*>(wire), wireLength))
                                 .str()));
  EXPECT_EQ(done(f), 136);
  // The whole buffer is compared, so no part of the refused key may remain in it.
  EXPECT_EQ(Bytes(key, sizeof key), Bytes(sizeof key, 0));
}

}  // namespace
