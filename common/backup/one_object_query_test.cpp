#include "common/backup/one_object_query.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/verb_session_test_support.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_test_support.h"

namespace {

using verb_session_test::SessionPtr;
using verb_session_test::setServerBits;
using verb_test::Bytes;
using verb_test::VerbPeer;

constexpr uint8_t kVerbArchQry = 70;
constexpr uint8_t kVerbBackQry = 71;
constexpr uint8_t kVerbBackQryEnhanced = 0x08;  // long-header form

class OneObjectQuery : public verb_session_test::VerbSessionCase {
 protected:
  void SetUp() override {
    verb_session_test::VerbSessionCase::SetUp();
    if (HasFatalFailure()) return;
    spec = fmNewFileSpec("/fs", "/a", "/b");
    ASSERT_NE(spec, nullptr);
    spec->fsID = 7;
  }
  void TearDown() override { fmDeleteFileSpec(spec); }

  // One directory version the server answers with; year picks its age.
  Bytes answer(uint64_t objId, unsigned char year) {
    uint8_t record[136] = {8, 9, 22, 0, 114, 12, 7, 1};
    record[17] = 2;
    record[22] = 8;
    const uint32_t fsID = 7, copyGroup = 1, mgmtClass = 1;
    const uint8_t objType = 2, mediaClass = 0x10, objState = 1, defunct = 0, groupType = 0;
    const uint8_t leader = 0, toc = 0;
    const uint32_t order[5] = {1, 2, 3, 4, 5}, baseOrder[5] = {};
    const uint64_t groupObjId = 0;
    const nfDate ins = {{0x07, year}, 3, 4, 5, 6, 7}, exp = {{0x07, 0xEB}, 1, 1, 0, 0, 0};
    DccVirtualServerCU::vscuBackQryResp_t r;
    r.fsID = &fsID;
    r.objType = &objType;
    r.hl = "/a/";
    r.ll = "b";
    r.copyGroup = &copyGroup;
    r.mgmtClass = &mgmtClass;
    r.owner = "";
    r.versId = &objId;
    r.restoreOrder = order;
    r.mediaClass = &mediaClass;
    r.objState = &objState;
    r.insDate = &ins;
    r.expDate = &exp;
    r.defunct = &defunct;
    r.objInfo = record;
    r.objInfoLength = sizeof record;
    r.groupType = &groupType;
    r.groupObjId = &groupObjId;
    r.baseRestoreOrder = baseOrder;
    r.isGroupLeader = &leader;
    r.tocStatus = &toc;
    EXPECT_EQ(cu.vscuSendBackQryRespEnhanced3(server, r), 0);
    return server.sent.back();
  }
  Bytes endTxn(int reason) {
    EXPECT_EQ(cu.vscuSendEndTxnResp(server, reason), 0);
    return server.sent.back();
  }
  static uint8_t verbType(const Bytes& verb) {
    return verb.size() > 2 ? static_cast<uint8_t>(verb[2]) : 0;
  }

  vs_codec_test::ScriptedSession server;
  DccVirtualServerCU cu;
  fileSpec_t* spec = nullptr;
};

TEST_F(OneObjectQuery, BackupKeepsTheNewestOfSeveralVersions) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  setServerBits(sess.get(), {15});
  ASSERT_TRUE(peer.sendBytes(answer(11, 0xE0) + answer(12, 0xE2) + answer(13, 0xE1) + endTxn(0)));
  Attrib attr{};
  ServerAttrib srv{};
  EXPECT_EQ(hlQryOneObj(sess.get(), kQryOneBackup, spec, 1, nullptr, "*", 1, &attr, &srv, nullptr,
                        nullptr, 2),
            0);
  EXPECT_EQ(srv.objId, 12u);
  EXPECT_EQ(srv.insDate.year[1], 0xE2);
  EXPECT_EQ(attr.mgmtClass, 1u);
  EXPECT_EQ(verbType(peer.readVerb()), 0x12);  // BeginTxn
  Bytes query = peer.readVerb();
  EXPECT_TRUE(verbType(query) == kVerbBackQry || verbType(query) == kVerbBackQryEnhanced)
      << int(verbType(query));
}

TEST_F(OneObjectQuery, AnswersOfTheServerAndOfALostSession) {
  struct Case {
    const char* name;
    uint8_t kind;
    int reason;  // of the server's EndTxn; -1: the peer hangs up instead
    int expected;  // 1 stands for "negative"
  };
  const Case cases[] = {
      {"backup not found", kQryOneBackup, 2, 2},
      {"archive not found", kQryOneArchive, 2, 2},
      {"archive empty commit", kQryOneArchive, 0, 0},
      {"backup session lost", kQryOneBackup, -1, 1},
      {"archive session lost", kQryOneArchive, -1, 1},
  };
  for (const Case& c : cases) {
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr) << c.name;
    if (c.reason >= 0) {
      ASSERT_TRUE(peer.sendBytes(endTxn(c.reason)));
    } else {
      peer.closeConnection();
    }
    Attrib attr{};
    ServerAttrib srv{};
    srv.objId = 99;
    int rc = hlQryOneObj(sess.get(), c.kind, spec, 1, nullptr, "*", 1, &attr, &srv, "descr",
                         nullptr, 2);
    if (c.expected == 1) {
      EXPECT_LT(rc, 0) << c.name;
      continue;
    }
    EXPECT_EQ(rc, c.expected) << c.name;
    EXPECT_EQ(srv.objId, 0u) << c.name;  // cleared before the answers
    EXPECT_EQ(verbType(peer.readVerb()), 0x12) << c.name;
    EXPECT_EQ(verbType(peer.readVerb()), c.kind == kQryOneArchive ? kVerbArchQry : kVerbBackQry)
        << c.name;
  }
}

TEST_F(OneObjectQuery, GroupRequestsAndOtherKinds) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  setServerBits(sess.get(), {15});
  // A member request whose group leader differs from the answer's: not in
  // the group, although the server found the directory.
  spec->groupObjId = {0, 77};
  ASSERT_TRUE(peer.sendBytes(answer(11, 0xE0) + endTxn(0)));
  EXPECT_EQ(hlQryOneObj(sess.get(), kQryOneBackup, spec, 1, nullptr, "*", 1, nullptr, nullptr,
                        nullptr, nullptr, 31),
            2);
  EXPECT_EQ(hlQryOneObj(sess.get(), 5, spec, 1, nullptr, "*", 1, nullptr, nullptr, nullptr,
                        nullptr, 2),
            0);
  EXPECT_EQ(hlQryOneObj(sess.get(), 5, spec, 1, nullptr, "*", 1, nullptr, nullptr, nullptr,
                        nullptr, 32),
            2);
  EXPECT_EQ(hlQryOneObj(nullptr, kQryOneBackup, spec, 1, nullptr, "*", 1, nullptr, nullptr,
                        nullptr, nullptr, 2),
            109);
}

}  // namespace
