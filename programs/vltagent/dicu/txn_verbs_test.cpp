// The transaction-end and confirmation verbs against bytes written from
// their layout tables, and the reader of the GUI's answer fed verbs no
// packer of ours made.
#include "programs/vltagent/dicu/txn_verbs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/comm/inter_client_test_support.h"
#include "common/comm/verb_peer_test_support.h"
#include "programs/vltagent/dicu/agent_verb.h"

namespace {

using ic_test::Bytes;
using ic_test::VerbBytes;
using verb_test::hex;

const uint8_t* u(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }

// The length comes from the verb's own header, so a wrong length field makes the compared bytes
// differ instead of hiding in the larger buffer.
Bytes packed(const std::vector<uint8_t>& buffer) {
  return Bytes(reinterpret_cast<const char*>(buffer.data()), dicu::verbLengthOf(buffer.data()));
}

TEST(TxnVerbs, EndTxnCarriesVoteAndReasonIn33Bytes) {
  // The 0xEE fill shows up in the comparison wherever the packer leaves a byte of the verb
  // unwritten; the reserved bytes have to come out as 00.
  std::vector<uint8_t> buffer(64, 0xEE);
  ASSERT_EQ(dicu::dicuPackEndTxn(buffer.data(), 1, 121), 0);
  // The 17 bytes written out and the 16 zeros make 33, which is the 0x21 in the length field;
  // reason 121 is 00 79, high byte first.
  Bytes want = hex("00 00 08 A5 00 01 0C 00 00 00 00 21 00 01 01 00 79") + Bytes(16, '\0');
  EXPECT_EQ(ic_test::hexOf(packed(buffer)), ic_test::hexOf(want));

  // Packs over the first verb: reason 5008 is 0x1390, so both of its bytes are in use here, unlike
  // with 121.
  ASSERT_EQ(dicu::dicuPackEndTxn(buffer.data(), 2, 5008), 0);
  want = hex("00 00 08 A5 00 01 0C 00 00 00 00 21 00 01 02 13 90") + Bytes(16, '\0');
  EXPECT_EQ(ic_test::hexOf(packed(buffer)), ic_test::hexOf(want));
}

TEST(TxnVerbs, ConfirmIsThirtyBytesWithNoField) {
  std::vector<uint8_t> buffer(64, 0xEE);
  ASSERT_EQ(dicu::dicuPackConfirm(buffer.data()), 0);
  Bytes want = hex("00 00 08 A5 00 01 0D 00 00 00 00 1E 00 01") + Bytes(16, '\0');
  EXPECT_EQ(ic_test::hexOf(packed(buffer)), ic_test::hexOf(want));
}

TEST(TxnVerbs, PackersWithoutBufferAnswerNoMemory) {
  EXPECT_EQ(dicu::dicuPackEndTxn(nullptr, 1, 0), 102);
  EXPECT_EQ(dicu::dicuPackConfirm(nullptr), 102);
}

// The 5008 of the remote cancel follows from the verb type alone, as its bytes at 14 are 02 01 and
// would read as 513. The rejected cases expect resp to keep the 0 it was given before the call.
TEST(TxnVerbs, ResponseReaderTakesOnlyAnAnswerOrACancel) {
  struct Case {
    const char* what;
    Bytes verb;
    int rc;
    uint16_t resp;
  };
  const Case cases[] = {
      {"answer yes", VerbBytes(0x12000, 32, 32).u16(12, 1).u16(14, 1).str(), 0, 1},
      {"answer 4", VerbBytes(0x12000, 32, 32).u16(12, 1).u16(14, 4).str(), 0, 4},
      {"remote cancel", VerbBytes(0x17900, 34, 34).u16(12, 1).bytes(14, "\x02\x01\x02").str(), 0,
       5008},
      {"answer of version 2", VerbBytes(0x12000, 32, 32).u16(12, 2).u16(14, 1).str(), 113, 0},
      {"answer of version 0", VerbBytes(0x12000, 32, 32).u16(12, 0).u16(14, 1).str(), 113, 0},
      {"ping in its place", VerbBytes(0x10A00, 30, 30).u16(12, 1).str(), 113, 0},
      {"answer cut before resp", VerbBytes(0x12000, 14, 14).u16(12, 1).str(), 113, 0},
      {"short verb of code 0x20", verb_test::shortVerb(0x20, Bytes(12, '\0')), 113, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t resp = 0;
    EXPECT_EQ(dicu::dicuReadResponse(u(c.verb), &resp), c.rc);
    EXPECT_EQ(resp, c.resp);
  }
}

}  // namespace
