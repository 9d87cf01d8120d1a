// Both no-query restore requests as the client's builder sends them, read
// back by the server codec: every field, the qualifier's two names and the
// option block byte for byte; and the requests the codec must refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/core/dates.h"
#include "common/files/file_spec.h"
#include "common/verbs/backup_verbs_test_support.h"
#include "common/verbs/restore_verbs.h"
#include "common/verbs/verb_codec_test_support.h"
#include "common/vserver/vs_codec_nqr.h"
#include "common/vserver/vs_wire_codec_test_support.h"
#include "common/vserver/vserver_constants.h"

namespace {

using backup_verbs_test::SpecPtr;
using verb_session_test::setServerBits;
using namespace vs_codec_test;

const nfDate kPit = {{0x07, 0xE9}, 3, 4, 5, 6, 7};

class NqrRequestCodec
    : public verb_codec_test::ClientToCodecCase<backup_verbs_test::BackupVerbCase> {
 protected:
  // Reads a request in a pool buffer and gives the buffer back, as the
  // server's dispatch does.
  int read(uint8_t* verb, vserver::vscuNoQryRestore_t* r) {
    if (verb == nullptr) return -1;
    int rc = vserver::vscuGetNoQueryRestore(verb, r);
    sess->returnSessionBuffer(verb);
    taken.erase(verb);
    return rc;
  }
  int request(fileSpec_t* spec, uint8_t restart, const Bytes& options) {
    RestartOpts_t opts{};
    opts.objType = 5;
    opts.mountWait = 1;
    opts.inclTopDir = 2;
    opts.confirmReq = 1;
    opts.aclReq = 0;
    opts.maxTxnByteLimit = 0x00100000;
    opts.minFileSize = 9;
    return cuNoQryRestore(client.get(), spec, "alpha", "ann", &opts, restart,
                          reinterpret_cast<const uint8_t*>(options.data()),
                          static_cast<uint16_t>(options.size()), &kPit, nullptr, nullptr,
                          nullptr);
  }
};

TEST_F(NqrRequestCodec, EitherFormIsReadWholeWithItsQualifierAndOptionBlock) {
  // Every byte value, so that nothing in the block is read as text.
  Bytes options;
  for (int i = 0; i < 300; ++i) options += static_cast<char>(i);
  for (bool enhanced : {false, true}) {
    SCOPED_TRACE(enhanced ? "NoQueryRestoreEnh" : "NoQueryRestore");
    setServerBits(client.get(), enhanced ? std::initializer_list<int>{40}
                                         : std::initializer_list<int>{});
    SpecPtr spec(fmNewFileSpec("/fx", "/fx/sub*", "/a?.txt"));
    ASSERT_NE(spec, nullptr);
    spec->fsID = 0x0203;
    ASSERT_EQ(request(spec.get(), kNqrRestart, options), 0);
    uint8_t* verb = fromClient();
    ASSERT_NE(verb, nullptr);
    vserver::vscuNoQryRestore_t r;
    ASSERT_EQ(read(verb, &r), 0);
    EXPECT_EQ(r.enhanced, enhanced);
    EXPECT_EQ(r.node, "ALPHA");
    EXPECT_EQ(r.fsID, 0x0203u);
    EXPECT_EQ(r.objType, 5);
    EXPECT_EQ(r.owner, "ann");
    EXPECT_EQ(memcmp(&r.pitRestDate, &kPit, 7), 0);
    EXPECT_EQ(r.confirmsRequested, 1);
    EXPECT_EQ(r.mountWait, 1);
    EXPECT_EQ(r.includeTopDir, 2);
    EXPECT_EQ(r.restart, kNqrRestart);
    EXPECT_EQ(r.maxTxnByteLimit, 0x00100000u);
    EXPECT_EQ(r.minFileSize, 9u);
    // The wildcards travel as their bytes.
    EXPECT_EQ(r.hl, "/fx/sub\x18");
    EXPECT_EQ(r.ll, "a\x19.txt");
    EXPECT_EQ(r.options, options);
  }
}

TEST_F(NqrRequestCodec, LengthsPastTheVerbAndOversizedOptionBlocksAre136) {
  SpecPtr spec(fmNewFileSpec("/fx", "/fx/", "/a"));
  ASSERT_NE(spec, nullptr);
  spec->fsID = 1;
  ASSERT_EQ(request(spec.get(), kNqrNew, "OPTS"), 0);
  const Bytes good = clientVerb();
  const size_t qualifierAt = 58 + ((static_cast<uint8_t>(good[30]) << 8) | static_cast<uint8_t>(good[31]));
  struct Case {
    const char* name;
    Bytes verb;
  } cases[] = {
      {"a high-level length past the verb", Bytes(good).replace(qualifierAt, 2, two(0x4000))},
      {"a low-level length past the verb", Bytes(good).replace(qualifierAt + 2 + 4, 2, two(200))},
      {"a qualifier start past the verb", Bytes(good).replace(30, 2, two(0x7000))},
      {"an option block reference past the verb", Bytes(good).replace(44, 2, two(0x100))},
      {"two qualifiers", Bytes(good).replace(28, 2, two(2))},
      {"one byte short of the fixed part", Bytes(good.substr(0, 57)).replace(0, 2, two(57))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vserver::vscuNoQryRestore_t r;
    r.fsID = 77;
    EXPECT_EQ(read(received(c.verb), &r), vserver::kVsRcSessionError);
    EXPECT_EQ(r.fsID, 77u);
  }
  vserver::vscuNoQryRestore_t r;
  ASSERT_EQ(read(received(good), &r), 0);
  EXPECT_EQ(r.hl, "/fx/");
  EXPECT_EQ(r.ll, "a");

  // An option block one byte over the client's buffer.
  Bytes big(vserver::kNqrOptionBlockMax + 1, 'o');
  ASSERT_EQ(request(spec.get(), kNqrNew, big), 0);
  EXPECT_EQ(read(fromClient(), &r), vserver::kVsRcSessionError);
  big.pop_back();
  ASSERT_EQ(request(spec.get(), kNqrNew, big), 0);
  ASSERT_EQ(read(fromClient(), &r), 0);
  EXPECT_EQ(r.options.size(), vserver::kNqrOptionBlockMax);
}

}  // namespace
