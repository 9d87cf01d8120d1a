// The administrative command interpreter of a repository session: the
// reply records byte for byte through the AdmCmd verb, the marker and the
// words, the choice of the command, and a reply that finds no send buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/comm/crypto.h"
#include "common/core/fifo_queue.h"
#include "common/messages/trace_classes.h"
#include "common/repository/admin_test_support.h"
#include "common/vserver/vserver_constants.h"

namespace {

using namespace repository_admin_test;

class AdminInterpreter : public AdminCase {
 protected:
  // The AdmCmd verbs of a signed-on session of NODE1: the AdmCmdResp verbs
  // sent, byte for byte.
  std::vector<Bytes> overTheVerb(const std::vector<std::string>& commands) {
    queue(identifyVerb());
    queueSignOn("NODE1", "secret");
    for (const std::string& c : commands) then([this, c] { queueNow(admCmdVerb(enciphered(c))); });
    run();
    std::vector<Bytes> out;
    for (const Sent& s : sentOf(0xF1)) out.push_back(s.bytes);
    return out;
  }
  // The command as the client sends it once signed on: under the session
  // key, zero-padded to whole blocks.
  Bytes enciphered(const std::string& text) {
    int rc = 0;
    Crypto* crypto = new_Crypto(sess->sessGetUint8(vsSessCipherType), &rc);
    EXPECT_NE(crypto, nullptr);
    if (crypto == nullptr) return Bytes();
    std::string padded = text;
    padded.resize((text.size() / 16 + 1) * 16, '\0');
    std::vector<unsigned char> out(padded.size() + 32);
    uint32_t length = uint32_t(out.size());
    EXPECT_EQ(crypto->cipherData(1, sess->sessGetSessKey(), reinterpret_cast<const unsigned char*>(padded.data()),
                                 uint32_t(padded.size()), out.data(), &length),
              0);
    delete_Crypto(crypto);
    return Bytes(reinterpret_cast<char*>(out.data()), length);
  }
};

// ---- records ------------------------------------------------------------------------------------

TEST_F(AdminInterpreter, RepliesAreTextRecordsThenOneEndRecordWithTheResultCode) {
  const std::string success = kSuccess;
  auto sent = overTheVerb({"*KVD* ROLLBACK", "*KVD* DEFINE DOMAIN D1", "*KVD* DEFINE DOMAIN D1"});
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[0], hex("00 28 F1 A5 01 00 21") + success);
  EXPECT_EQ(sent[1], hex("00 0B F1 A5 FF 00 00 00 00 00 00"));
  EXPECT_EQ(sent[2], hex("00 28 F1 A5 01 00 21") + success);
  EXPECT_EQ(sent[3], hex("00 0B F1 A5 FF 00 00 00 00 00 00"));
  // The closing "\n" of a failure: its terminating zero is not sent.
  EXPECT_EQ(sent[4], hex("00 08 F1 A5 01 00 01 0A"));
  EXPECT_EQ(sent[5], hex("00 0B F1 A5 FF 00 0A 00 00 00 00"));
}

TEST_F(AdminInterpreter, ListingLinesTravelOneRecordEach) {
  auto sent = overTheVerb({"*KVD* HELP", "*KVD* REGISTER NODE NODE2", "*KVD* QUERY NODE"});
  // HELP: 38 lines, the closing record, the end record.
  ASSERT_GE(sent.size(), 40u);
  EXPECT_EQ(sent[0], hex("00 3B F1 A5 01 00 34") + "\n************** INTERNAL USE ONLY ! **************\n\n");
  EXPECT_EQ(sent[38], hex("00 28 F1 A5 01 00 21") + kSuccess);
  EXPECT_EQ(sent[39], hex("00 0B F1 A5 FF 00 00 00 00 00 00"));
  // REGISTER sends no line; QUERY NODE the heading (41 hyphens) and the
  // nodes: NODE1 signed on and NODE2 registered.
  ASSERT_EQ(sent.size(), 40u + 2 + 5);
  EXPECT_EQ(sent[42], hex("00 38 F1 A5 01 00 31") + "\nNodes\n" + std::string(41, '-') + "\n");
  EXPECT_EQ(sent[43], hex("00 0D F1 A5 01 00 06") + "NODE1\n");
  EXPECT_EQ(sent[44], hex("00 0D F1 A5 01 00 06") + "NODE2\n");
  EXPECT_EQ(sent[46], hex("00 0B F1 A5 FF 00 00 00 00 00 00"));
}

TEST_F(AdminInterpreter, AnAdmCmdBeforeSignOnIsRefusedWithoutAReply) {
  queue(identifyVerb());
  queue(admCmdVerb("*KVD* REGISTER NODE NODE2"));
  queue(pingVerb());
  run();
  EXPECT_TRUE(sentOf(0xF1).empty());
  EXPECT_EQ(sentOf(0x18).size(), 1u);
  EXPECT_FALSE(nodeExists("NODE2"));
}

// ---- the marker, the words and the command word -------------------------------------------------

TEST_F(AdminInterpreter, TheMarkerAndTheWordsChooseTheCommand) {
  struct Case {
    const char* what;
    std::string text;
    unsigned short result;
    size_t lines;  // lines before the closing record
  };
  const Case cases[] = {
      {"lower-case marker and words", "*kvd* query node", 0, 2},
      {"separators in runs, at both ends", " \t*KVD*\r\n  Q\t\tN \n\r", 0, 2},
      {"no marker", "QUERY NODE", 2, 0},
      {"another marker", "*ABC* QUERY NODE", 2, 0},
      {"the marker alone", "*KVD*", 2, 0},
      {"the marker and blanks", "*KVD* \t \n", 2, 0},
      {"an empty text", "", 2, 0},
      {"only separators", " \t\r\n", 2, 0},
      {"RECLAIM is shorter than RECLAIMSP", "*KVD* RECLAIM", 2, 0},
      {"RECLAIMSP runs RECLAIMSPACE", "*KVD* RECLAIMSP", 0, 1},
      {"a word longer than the command", "*KVD* QUERYX NODE", 2, 0},
      {"DE is no command", "*KVD* DE DOMAIN D1", 2, 0},
      {"ROLL", "*KVD* ROLL", 0, 0},
      {"ROLLBACK with words after it", "*KVD* rollback all of it", 0, 0},
      {"ROL is too short", "*KVD* ROL", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    ok("REGISTER NODE NODE1");
    Reply r = command(c.text);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.lines().size(), c.lines);
    EXPECT_EQ(r.closing(), c.result == 0 ? kSuccess : "\n");
  }
}

TEST_F(AdminInterpreter, MoreThan256WordsAfterTheMarkerAreRefusedAndNothingRuns) {
  std::string words;
  for (int i = 0; i < 253; ++i) words += " W" + std::to_string(i);
  // 256 words: REGISTER NODE N1 and 253 more.
  Reply r = command("*KVD* REGISTER NODE N1" + words);
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(nodeExists("N1"));
  r = command("*KVD* REGISTER NODE N2" + words + " ONEMORE");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.result, 3);
  EXPECT_EQ(r.texts, std::vector<std::string>{"\n"});
  EXPECT_FALSE(nodeExists("N2"));
}

TEST_F(AdminInterpreter, WithTheTestSwitchATextWithoutMarkerRuns) {
  TEST_ENABLEVS.on = 1;
  Reply plain = command("register node NODE7");
  Reply marked = command("*KVD* query node");
  TEST_ENABLEVS.on = 0;
  EXPECT_EQ(plain.result, 0);
  EXPECT_EQ(plain.closing(), kSuccess);
  EXPECT_TRUE(nodeExists("NODE7"));
  // The marker is still taken as the marker.
  EXPECT_EQ(marked.result, 0);
  EXPECT_EQ(marked.lines().size(), 2u);
  // Without the switch the same text is refused.
  EXPECT_EQ(command("register node NODE8").result, 2);
  EXPECT_FALSE(nodeExists("NODE8"));
}

// ---- return codes ---------------------------------------------------------------------------------

TEST_F(AdminInterpreter, ACommandThatFindsNoSendBufferEndsWith136AndNoClosingRecord) {
  // One buffer in the pool, then its end: the first text record goes out,
  // the fresh buffer after it is not there.
  // A sent verb stays out of the pool.
  std::vector<uint8_t*> held;
  for (int i = 0; i < kPoolBuffers; ++i) held.push_back(take());
  fifoQinsert(comm.freeBufQueue, held[0]);
  fifoQinsert(comm.freeBufQueue, reinterpret_cast<void*>(vserver::kPoolEndToken));
  sess->setKeepBuffers(1);
  Reply r = command("*KVD* HELP");
  sess->setKeepBuffers(0);
  EXPECT_EQ(r.rc, 136);
  ASSERT_EQ(r.texts.size(), 1u);
  EXPECT_EQ(r.texts[0], "\n************** INTERNAL USE ONLY ! **************\n\n");
  // No buffer at all: nothing is sent.
  fifoQinsert(comm.freeBufQueue, reinterpret_cast<void*>(vserver::kPoolEndToken));
  sess->getSessionBufferObject()->dataStart = nullptr;
  ASSERT_EQ(poolCount(), 1);
  r = command("*KVD* ROLLBACK");
  EXPECT_EQ(r.rc, 136);
  EXPECT_TRUE(r.texts.empty());
}

TEST_F(AdminInterpreter, WithoutASessionOrItsDatabasesNothingIsSent) {
  unsigned short result = 0;
  EXPECT_EQ(manager->ProcessAdminCommand(nullptr, DString("*KVD* HELP"), result), 113);
  DccFMVirtualServerSessionManager orphan(nullptr);
  EXPECT_EQ(orphan.ProcessAdminCommand(sess.get(), DString("*KVD* HELP"), result), 113);
  EXPECT_TRUE(replies().empty());
}

}  // namespace
