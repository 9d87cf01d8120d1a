// The no-query restore requests against the server codec that fills in the
// storage agent's part: what the client sends, the codec reads back, and the
// name it appends lands behind the client's data without disturbing it. The
// client talks to a raw verb peer on loopback; what the peer reads goes into
// a buffer of the server's pool.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/core/dstring.h"
#include "common/files/file_spec.h"
#include "common/verbs/backup_verbs_test_support.h"
#include "common/verbs/restore_verbs.h"
#include "common/verbs/verb_codec_test_support.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_wire_codec_test_support.h"

namespace {

using backup_verbs_test::SpecPtr;
using verb_session_test::setServerBits;
using namespace vs_codec_test;

// The two dates differ in six of their seven bytes, so a codec that reads pitDate where timeStamp
// belongs cannot pass.
const nfDate kPit = {{0x07, 0xE9}, 3, 4, 5, 6, 7};
const nfDate kStamp = {{0x07, 0xEA}, 1, 2, 3, 4, 5};
const Bytes kOptions = "OPTS";

// Joins a client session to the server codec: request() sends through the client, clientVerb()
// gives the bytes that left it, and received() turns them into the verb buffer that the codec
// reads or changes in place.
class RestoreVerbsCodec
    : public verb_codec_test::ClientToCodecCase<backup_verbs_test::BackupVerbCase> {
 protected:
  void SetUp() override {
    ClientToCodecCase::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so without this check
    // the file specification would be built on a half-made fixture.
    if (HasFatalFailure()) return;
    spec.reset(fmNewFileSpec("/data", "/data/user", "/a.txt"));
    ASSERT_NE(spec, nullptr);
    // The request needs a file space number; with 0 the builder gives 109 and sends nothing.
    spec->fsID = 7;
  }
  void TearDown() override {
    spec.reset();
    ClientToCodecCase::TearDown();
  }
  // processLAN and the time stamp are passed on each call, so the server bits alone decide whether
  // they reach the verb.
  int request(uint8_t restart, const char* stAgentName) {
    RestartOpts_t opts{};
    opts.objType = 1;
    uint8_t lan = 2;
    return cuNoQryRestore(client.get(), spec.get(), "node1", nullptr, &opts, restart,
                          reinterpret_cast<const uint8_t*>(kOptions.data()),
                          static_cast<uint16_t>(kOptions.size()), &kPit, &lan, &kStamp,
                          stAgentName);
  }

  SpecPtr spec;
};

TEST_F(RestoreVerbsCodec, TheServerReadsTheRestoreInformationOfEitherForm) {
  struct Case {
    const char* name;
    std::initializer_list<int> bits;
    uint8_t restart;
    uint8_t lan;
    nfDate stamp;
  } cases[] = {
      {"NoQueryRestore to a 4.2 server", {21}, kNqrRestart, 2, kStamp},
      {"NoQueryRestoreEnh to a 4.2 server", {21, 40}, kNqrEnd, 2, kStamp},
      {"NoQueryRestore to an older server: nothing LAN-free", {}, kNqrNew, 0, nfDate{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setServerBits(client.get(), c.bits);
    ASSERT_EQ(request(c.restart, nullptr), 0);
    uint8_t* verb = received(clientVerb());
    ASSERT_NE(verb, nullptr);
    // 9 is not an expected value in these rows, so a reader that leaves an output untouched fails.
    uint8_t lan = 9, restart = 9;
    nfDate stamp{};
    ASSERT_EQ(cu.vscuReadRestInfoFromVerb(sess.get(), verb, &lan, &restart, &stamp), 0);
    EXPECT_EQ(restart, c.restart);
    EXPECT_EQ(lan, c.lan);
    EXPECT_EQ(memcmp(&stamp, &c.stamp, sizeof stamp), 0);
  }
}

TEST_F(RestoreVerbsCodec, TheStorageAgentNameTheServerAddsLandsBehindTheClientsData) {
  for (bool enhanced : {false, true}) {
    SCOPED_TRACE(enhanced ? "NoQueryRestoreEnh" : "NoQueryRestore");
    // Bit 21 stays off, so the client leaves processLAN, the time stamp and the agent name out and
    // the codec has to supply its part.
    setServerBits(client.get(), enhanced ? std::initializer_list<int>{40}
                                         : std::initializer_list<int>{});
    ASSERT_EQ(request(kNqrRestart, "ignored without bit 21"), 0);
    Bytes sent = clientVerb();
    uint8_t* verb = received(sent);
    ASSERT_NE(verb, nullptr);
    DString agent("sta1");
    const uint8_t lan = 3;
    ASSERT_EQ(cu.vscuInsertRestInfoIntoVerb(sess.get(), verb, 21, &lan, &agent), 0);
    // 58 and 91 are where the data area starts in the two forms; s moves the field offsets.
    size_t fixed = enhanced ? 91 : 58;
    size_t s = enhanced ? 9 : 0;
    Bytes grown(reinterpret_cast<char*>(verb), sent.size() + 4);
    EXPECT_EQ(grown.substr(fixed), sent.substr(fixed) + "STA1");
    // The reference counts from the data area. NODE1 (5), the encoded owner (1), the qualifier (2
    // + 11 + 2 + 5) and OPTS (4) make 30 bytes, so the new name has offset 30 and length 4.
    EXPECT_EQ(grown.substr(54 + s, 4),
              two(static_cast<uint32_t>(sent.size() - fixed)) + two(4));
    EXPECT_EQ(static_cast<uint8_t>(grown[46 + s]), 3);
    // The client's own fields up to processLAN stay as they were.
    EXPECT_EQ(grown.substr(12, 34 + s), sent.substr(12, 34 + s));
    uint8_t readLan = 0, restart = 0;
    nfDate stamp{};
    ASSERT_EQ(cu.vscuReadRestInfoFromVerb(sess.get(), verb, &readLan, &restart, &stamp), 0);
    EXPECT_EQ(readLan, 3);
    EXPECT_EQ(restart, kNqrRestart);
  }
}

TEST_F(RestoreVerbsCodec, AStorageAgentNameTheClientSentStaysUnreferencedWhenTheServerAddsItsOwn) {
  setServerBits(client.get(), {21});
  ASSERT_EQ(request(kNqrNew, "sta0"), 0);
  Bytes sent = clientVerb();
  EXPECT_EQ(sent.substr(54, 4), two(6) + two(4));  // behind NODE1 and the encoded "*"
  uint8_t* verb = received(sent);
  ASSERT_NE(verb, nullptr);
  DString agent("sta9");
  ASSERT_EQ(cu.vscuInsertRestInfoIntoVerb(sess.get(), verb, 21, nullptr, &agent), 0);
  Bytes grown(reinterpret_cast<char*>(verb), sent.size() + 4);
  // The client's agent name adds 4 bytes to the data, so the server's own name now starts at 34
  // instead of 30.
  EXPECT_EQ(grown.substr(54, 4), two(static_cast<uint32_t>(sent.size() - 58)) + two(4));
  EXPECT_EQ(grown.substr(58), sent.substr(58) + "STA9");
  // The old name keeps its bytes, because removing it would shift the qualifier and the options
  // that other offsets point to.
  EXPECT_NE(grown.find("sta0"), std::string::npos);
}

}  // namespace
