// A BackQryRespEnhanced3 as the server stand-in's codec builds it, read by
// the client's backup query reader: every field comes back as it was given.
#include <gtest/gtest.h>

#include <cstring>

#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/verbs/attrib_net.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/verb_session_test_support.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_test_support.h"

namespace {

using verb_session_test::SessionPtr;
using verb_session_test::setServerBits;
using verb_test::VerbPeer;

// The fixture holds both ends of the exchange. The codec object writes a verb into the scripted
// session, which keeps the bytes, and the test then passes those bytes through a loopback peer to
// a client session, so builder and reader meet in the encoded form alone.
class ServerQueryResp : public verb_session_test::VerbSessionCase {
 protected:
  vs_codec_test::ScriptedSession server;
  DccVirtualServerCU cu;
};

TEST_F(ServerQueryResp, ServersEnhanced3ResponseReadsBackEveryField) {
  // An attribute record of a delta object's base and of the object: 8.9,
  // os 12, client 1, the platform part of form 8 with inode 0x0A0B0C0D.
  auto record = [](uint32_t sizeLow) {
    // A header of 22 bytes and the 114 announced in bytes 3 and 4 make 136. The low size word goes
    // to bytes 12 to 15, highest byte first, so 4096 becomes 00 00 10 00.
    uint8_t r[136] = {8, 9, 22, 0, 114, 12, 7, 1, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) r[12 + i] = static_cast<uint8_t>(sizeLow >> (24 - 8 * i));
    r[17] = 1;     // type
    r[18] = 0x20;  // compressed
    r[22] = 8;
    r[23] = 0x0A, r[24] = 0x0B, r[25] = 0x0C, r[26] = 0x0D;
    return std::basic_string<uint8_t>(r, sizeof r);
  };
  // The two sizes differ so that a base record read in place of the object's own shows in the size
  // checks.
  auto objInfo = record(4096), baseObjInfo = record(512);
  const uint32_t fsID = 7, copyGroup = 3, mgmtClass = 4;
  // Type 9 with group type 1 makes this a delta object, the case in which the reader fills the
  // base record and the base restore order.
  const uint8_t objType = 9, mediaClass = 0x20, objState = 2, defunct = 0, groupType = 1;
  const uint8_t leader = 1, toc = 0;
  // The high and low words differ, so an exchange of the two halves would not compare equal.
  const uint64_t versId = 0x0000000100000002ull, groupObjId = 0x0000000300000004ull;
  const uint32_t order[5] = {1, 2, 3, 4, 5}, baseOrder[5] = {6, 7, 8, 9, 10};
  const nfDate ins = {{0x07, 0xEA}, 3, 4, 5, 6, 7}, exp = {{0x07, 0xEB}, 1, 1, 0, 0, 0};
  // Two entries of nine bytes: a type byte, then two big-endian words. The first gives type 1 and
  // member 0x0000000500000006.
  const uint8_t groupInfo[18] = {1, 0, 0, 0, 5, 0, 0, 0, 6, 2, 0, 0, 0, 7, 0, 0, 0, 8};

  // The response structure takes addresses, so the locals above have to stay alive and unchanged
  // until the send call has built the verb.
  DccVirtualServerCU::vscuBackQryResp_t r;
  r.fsID = &fsID;
  r.objType = &objType;
  r.hl = "/home/user/";
  r.ll = "report.txt";
  r.copyGroup = &copyGroup;
  r.mgmtClass = &mgmtClass;
  r.owner = "alice";
  r.versId = &versId;
  r.restoreOrder = order;
  r.mediaClass = &mediaClass;
  r.objState = &objState;
  r.insDate = &ins;
  r.expDate = &exp;
  r.defunct = &defunct;
  r.objInfo = objInfo.data();
  r.objInfoLength = static_cast<uint16_t>(objInfo.size());
  r.groupType = &groupType;
  r.groupObjId = &groupObjId;
  r.baseRestoreOrder = baseOrder;
  r.baseObjInfo = baseObjInfo.data();
  r.baseObjInfoLength = static_cast<uint16_t>(baseObjInfo.size());
  r.isGroupLeader = &leader;
  r.tocStatus = &toc;
  r.groupInfo = groupInfo;
  r.groupInfoLength = sizeof groupInfo;
  ASSERT_EQ(cu.vscuSendBackQryRespEnhanced3(server, r), 0);
  ASSERT_EQ(server.sent.size(), 1u);

  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  // Without bit 29 the reader leaves the group list empty, even when the caller asks for it and
  // the response carries entries.
  setServerBits(sess.get(), {29});
  ASSERT_TRUE(peer.sendBytes(server.sent.back()));

  uint32_t fs = 0;
  char hl[kQryHlMax + 1], ll[kQryLlMax + 1];
  Attrib attrib{}, base{};
  ServerAttrib srv{};
  int caseSensitive = 0, groupLeader = 0;
  uint8_t raw[kMaxObjInfoSize];
  uint16_t rawLength = 0;
  uint8_t media = 0;
  ASSERT_EQ(cuGetBackQryResp(sess.get(), &fs, hl, ll, &attrib, &base, &srv, 0, &caseSensitive,
                             &groupLeader, 1, 0, raw, &rawLength, &media),
            0);
  EXPECT_EQ(fs, fsID);
  // The trailing delimiter of the path moves to the front of the file name, so the two names
  // differ from the strings that were sent although the joined name is the same.
  EXPECT_STREQ(hl, "/home/user");
  EXPECT_STREQ(ll, "/report.txt");
  EXPECT_EQ(attrib.copyGroup, copyGroup);
  EXPECT_EQ(attrib.mgmtClass, mgmtClass);
  EXPECT_EQ(srv.objId, versId);
  EXPECT_EQ(srv.restoreOrder, Set160(1, 2, 3, 4, 5));
  EXPECT_EQ(media, mediaClass);
  EXPECT_EQ(srv.objState, objState);
  EXPECT_EQ(memcmp(&srv.insDate, &ins, sizeof ins), 0);
  EXPECT_EQ(memcmp(&srv.expDate, &exp, sizeof exp), 0);
  EXPECT_EQ(srv.objType, objType);
  EXPECT_EQ(srv.groupType, groupType);
  EXPECT_EQ(srv.groupObjId, groupObjId);
  EXPECT_EQ(srv.baseRestoreOrder, Set160(6, 7, 8, 9, 10));
  EXPECT_EQ(attrib.size, 4096u);
  EXPECT_EQ(attrib.dep.inode, 0x0A0B0C0Du);
  EXPECT_EQ(attrib.flags & kAttribFlagCompressed, kAttribFlagCompressed);
  EXPECT_EQ(base.size, 512u);
  EXPECT_EQ(groupLeader, 1);
  // The raw part is what follows the 22 header bytes: 136 - 22 = 114.
  EXPECT_EQ(rawLength, 114);
  EXPECT_EQ(memcmp(raw, objInfo.data() + 22, 114), 0);
  // A fatal check, because the lines below index the list.
  ASSERT_EQ(srv.groupCount, 2);
  EXPECT_EQ(srv.groupList[0].groupType, 1);
  EXPECT_EQ(srv.groupList[0].memberId, 0x0000000500000006ull);
  EXPECT_EQ(srv.groupList[1].groupType, 2);
  EXPECT_EQ(srv.groupList[1].memberId, 0x0000000700000008ull);
  // The reader allocates the list and the caller has to release it with the tracked free.
  vltFree(srv.groupList, __FILE__, __LINE__);
}

}  // namespace
