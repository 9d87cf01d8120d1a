// The transaction switches of vltserver: --txn-group-limit as SignOnResp
// announces it, and --defer-vote, whose deferred outcome comes in the next
// EndTxnEnhanced. The answers are read as bytes and checked at the offsets
// of the EndTxnEnhanced layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/comm/verb_peer_test_support.h"
#include "common/files/file_spec.h"
#include "common/verbs/backup_insert.h"
#include "common/verbs/backup_maint.h"
#include "common/verbs/verb_framing.h"
#include "tests/e2e/objectstore_maint2_support.h"

namespace {

using namespace maint2_test;

struct SpecDeleter {
  void operator()(fileSpec_t* s) const { fmDeleteFileSpec(s); }
};

class SwitchCase : public MaintCase {
 protected:
  void insert(const char* ll) {
    std::unique_ptr<fileSpec_t, SpecDeleter> spec(fmNewFileSpec("", "/s", ll));
    fmSetfsID(spec.get(), fs);
    fmSetFSCaseSensitivity(spec.get(), 1);
    EXPECT_EQ(cuBackIns(sess.get(), spec.get(), 1, 1, 1, "ann", nullptr, 0, 0, 1), 0) << ll;
  }
  // Sends EndTxnEnhanced with the client's vote: the server's answer as bytes.
  Bytes endEnhancedRaw(uint8_t vote = 1, uint8_t reason = 0) {
    Bytes verb = verb_test::hex("00 1C 3C A5") + Bytes(1, char(vote)) + Bytes(1, '\0') +
                 Bytes(1, char(reason)) + Bytes(5, '\0') + verb_test::hex("00 01") +
                 Bytes(14, '\0');
    sendRaw(verb);
    uint8_t* answer = nullptr;
    EXPECT_EQ(sess->sessRecvVerb(&answer), 0);
    if (answer == nullptr) return "";
    return Bytes(reinterpret_cast<const char*>(answer), verbs::verbLength(answer));
  }
};

class TxnGroupLimit : public SwitchCase {
 protected:
  std::vector<std::string> switches() override { return {"--txn-group-limit", "7"}; }
};

// Attribute 25 of the session is the limit SignOnResp announced.
TEST_F(TxnGroupLimit, SignOnRespAnnouncesTheLimitGiven) {
  EXPECT_EQ(sess->sessGetUint16(25), 7);
}

class DeferVote : public SwitchCase {
 protected:
  std::vector<std::string> switches() override { return {"--defer-vote", "2"}; }
};

TEST_F(DeferVote, TheNamedEndTxnEnhancedIsDeferredAndTheNextCarriesItsOutcome) {
  // The first is answered as always.
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  insert("/one");
  EXPECT_EQ(endEnhancedRaw(), verb_test::hex("00 1C 3C A5 01 00 00 00") + Bytes(20, '\0'));

  // The second begins a group and is deferred: vote 4 (4), reason 0 (5-6),
  // no deferred vote (7) yet, the leader 2^32 + 2 (14-21).
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  uint64_t zero = 0;
  EXPECT_EQ(cuGroupHandler(sess.get(), server::kGroupBegin, kGroupTypePeer, &zero, nullptr), 0);
  insert("/lead");
  Bytes deferred = endEnhancedRaw();
  ASSERT_EQ(deferred.size(), 28u);
  EXPECT_EQ(deferred.substr(0, 12), verb_test::hex("00 1C 3C A5 04 00 00 00 00 00 00 00"));
  EXPECT_EQ(deferred.substr(14), verb_test::hex("00 00 00 01 00 00 00 02") + Bytes(6, '\0'));
  // Its rows are in, as the outcome to come says.
  EXPECT_EQ(rows->ids(), "0 1");

  // The third is aborted by the client; its answer carries the second's
  // outcome: deferredVote 1 (7), deferredAbortReasonCode 0 (8-9).
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  insert("/three");
  Bytes next = endEnhancedRaw(2, 9);
  ASSERT_EQ(next.size(), 28u);
  EXPECT_EQ(next.substr(0, 12), verb_test::hex("00 1C 3C A5 02 00 09 01 00 00 00 00"));
  EXPECT_EQ(next.substr(14), Bytes(14, '\0'));
  EXPECT_EQ(rows->ids(), "0 1");

  // Only once: the fourth has nothing deferred.
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  insert("/four");
  EXPECT_EQ(endEnhancedRaw(), verb_test::hex("00 1C 3C A5 01 00 00 00") + Bytes(20, '\0'));
}

class DeferAbortedVote : public SwitchCase {
 protected:
  std::vector<std::string> switches() override { return {"--defer-vote", "1"}; }
};

TEST_F(DeferAbortedVote, AnAbortHeldBackComesWithItsReason) {
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  insert("/one");
  EXPECT_EQ(endEnhancedRaw(2, 0x21).substr(4, 6), verb_test::hex("04 00 00 00 00 00"));
  EXPECT_EQ(rows->ids(), "");
  // cuEndTxnEnhanced gives the deferred fields to its caller.
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  uint8_t vote = 1, deferredVote = 0;
  uint16_t reason = 0, deferredReason = 0;
  uint64_t leader = 5;
  ASSERT_EQ(cuEndTxnEnhanced(sess.get(), &vote, &reason, &deferredVote, &deferredReason, &leader),
            0);
  EXPECT_EQ(vote, 1);
  EXPECT_EQ(deferredVote, 2);
  EXPECT_EQ(deferredReason, 0x21);
  EXPECT_EQ(leader, 0u);
}

}  // namespace
