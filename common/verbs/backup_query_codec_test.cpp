// The backup queries as the server's verb codec reads them: every value the
// client sends comes back from the codec's parser, wildcards decoded.
// (The codec has no parser for BackActiveQry or PITReconQry.)
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/comm/session.h"
#include "common/core/dstring.h"
#include "common/files/file_spec.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/backup_verbs_test_support.h"
#include "common/verbs/verb_codec_test_support.h"
#include "common/verbs/verb_session_test_support.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_wire_codec_test_support.h"

namespace {

using backup_verbs_test::SpecPtr;
using verb_session_test::VerbSessionCase;
using namespace vs_codec_test;

const nfDate kPit = {{0x07, 0xD4}, 1, 1, 12, 0, 0};

class BackupQueryCodec : public verb_codec_test::ClientToCodecCase<VerbSessionCase> {
 protected:
  void SetUp() override {
    ClientToCodecCase::SetUp();
    if (HasFatalFailure()) return;
    spec.reset(fmNewFileSpec("/home", "/docs", "/*.txt"));
    ASSERT_NE(spec, nullptr);
    fmSetfsID(spec.get(), 12);
    fmSetFSCaseSensitivity(spec.get(), 1);
  }

  SpecPtr spec;
};

TEST_F(BackupQueryCodec, BackQryIsReadBackToTheSameValues) {
  ASSERT_EQ(cuBackQry(client.get(), "node1", spec.get(), 1, 4, 5, "joe", 1, 3, &kPit, 0), 0);
  DString node, hl, ll, owner;
  uint32_t fsID = 0, cg = 0, mc = 0;
  uint8_t objType = 0, state = 0, defunct = 9, ordering = 0;
  nfDate pit{};
  ASSERT_EQ(cu.vscuGetBackQry(sess.get(), fromClient(), &node, &fsID, &objType, &hl, &ll, &cg, &mc,
                              &owner, &state, &defunct, &ordering, &pit),
            0);
  EXPECT_STREQ(node.getAsString(), "NODE1");
  EXPECT_EQ(fsID, 12u);
  EXPECT_EQ(objType, 1);
  EXPECT_STREQ(hl.getAsString(), "/docs/");
  EXPECT_STREQ(ll.getAsString(), "*.txt");
  EXPECT_EQ(cg, 5u);
  EXPECT_EQ(mc, 4u);
  EXPECT_STREQ(owner.getAsString(), "joe");
  EXPECT_EQ(state, kQryStateAny);
  EXPECT_EQ(defunct, 0);
  EXPECT_EQ(ordering, 3);
  EXPECT_EQ(memcmp(&pit, &kPit, sizeof pit), 0);
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

TEST_F(BackupQueryCodec, BackQryEnhanced3IsReadBackToTheSameValues) {
  verb_session_test::setServerBits(client.get(), {15});
  ASSERT_EQ(cuBackQryEnh(client.get(), nullptr, spec.get(), 12, 4, 5, nullptr, 2, 1, nullptr,
                         0x0000000300000004ULL, 0xABCD),
            0);
  DString node("untouched"), hl, ll, owner;
  uint32_t fsID = 0, cg = 0, mc = 0, token = 0;
  uint8_t objType = 0, state = 0, groupType = 0, defunct = 9, ordering = 0;
  uint64_t versId = 0;
  nfDate pit{{1, 1}, 1, 1, 1, 1, 1};
  ASSERT_EQ(cu.vscuGetBackQryEnhanced3(sess.get(), fromClient(), &node, &fsID, &objType, &hl, &ll,
                                       &cg, &mc, &owner, &state, &pit, &versId, &groupType,
                                       &defunct, &ordering, &token),
            0);
  EXPECT_STREQ(node.getAsString(), "");
  EXPECT_EQ(fsID, 12u);
  EXPECT_EQ(objType, 12);
  EXPECT_STREQ(hl.getAsString(), "/docs/");
  EXPECT_STREQ(ll.getAsString(), "*.txt");
  EXPECT_EQ(cg, 5u);
  EXPECT_EQ(mc, 4u);
  // Only the names are decoded: the owner's wildcard stays its byte.
  EXPECT_STREQ(owner.getAsString(), "\x18");
  EXPECT_EQ(state, 2);
  EXPECT_EQ(memcmp(&pit, "\0\0\0\0\0\0\0", 7), 0);
  EXPECT_EQ(versId, 0x0000000300000004ULL);
  EXPECT_EQ(groupType, 2);
  EXPECT_EQ(defunct, 0);
  EXPECT_EQ(ordering, 1);
  EXPECT_EQ(token, 0xABCDu);
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

TEST_F(BackupQueryCodec, BackQryGroupsIsReadBackToTheSameValues) {
  ASSERT_EQ(cuBackQryGroups(client.get(), "peer", "joe", 12, 1, 0x0000000700000008ULL, 9,
                            spec.get(), 1, 33),
            0);
  DString node, owner, hl;
  uint32_t fsID = 0, token = 0;
  uint8_t groupType = 0, objType = 0, state = 0;
  uint64_t leader = 0;
  ASSERT_EQ(cu.vscuGetBackQryGroups(sess.get(), fromClient(), &node, &fsID, &owner, &groupType,
                                    &leader, &objType, &hl, &state, &token),
            0);
  EXPECT_STREQ(node.getAsString(), "PEER");
  EXPECT_EQ(fsID, 12u);
  EXPECT_STREQ(owner.getAsString(), "joe");
  EXPECT_EQ(groupType, 1);
  EXPECT_EQ(leader, 0x0000000700000008ULL);
  EXPECT_EQ(objType, 9);
  EXPECT_STREQ(hl.getAsString(), "/docs/");
  EXPECT_EQ(state, 1);
  EXPECT_EQ(token, 33u);
  EXPECT_EQ(poolCount(), kPoolBuffers);
}

}  // namespace
