// The group-member check against a scripted server: the group's active
// version of the member is fetched, and the copy-group rules of the
// incremental compare decide whether the member changed since.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/backup/backup_request.h"
#include "common/backup/compare_rules.h"
#include "common/backup/hl_queries.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/options/policy_object.h"
#include "common/verbs/backup_verbs_test_support.h"
#include "common/verbs/query_resp.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_test_support.h"

namespace {

using backup_verbs_test::endTxn;
using backup_verbs_test::four;
using verb_test::Bytes;

constexpr uint8_t kVoteCommit = 1;
constexpr uint64_t kGroup = 42;

class CompareFileCase : public backup_verbs_test::ConnectedVerbCase {
 protected:
  void SetUp() override {
    ConnectedVerbCase::SetUp();
    if (HasFatalFailure()) return;
    bits({15, 29});
    const nfDate today = {{0x07, 0xEA}, 12, 20, 12, 0, 0};  // 2026-12-20
    sess->sessSetDate(27, &today);
    spec = fmNewFileSpec("/fs", "/a", "/b");
    ASSERT_NE(spec, nullptr);
    spec->fsID = 7;
    obj = baNewBackupObj(sess.get(), nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(obj, nullptr);
    group.number = 11;
    bound = {&group, nullptr, 1, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr};
    other = {&group, nullptr, 2, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr};
    noGroup = {nullptr, nullptr, 3, nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr};
  }
  void TearDown() override {
    if (obj != nullptr) baDeleteBackupObj(obj);
    fmDeleteFileSpec(spec);
    ConnectedVerbCase::TearDown();
  }

  // The group's version of /a/b: a plain file of class 1, mode 0644, 100
  // bytes, backed up on 2026-12-18, member of the groups given.
  Bytes member(std::vector<uint64_t> groups) {
    uint8_t record[136] = {8, 9, 22, 0, 114, 12, 7, 1};
    record[15] = 100;   // size, low byte
    record[17] = 0x49;  // supported plain file
    record[22] = 8;     // platform part, form 8
    record[29] = 0x81;  // mode 0100644, big-endian at 5 in the platform part
    record[30] = 0xA4;
    const uint32_t fsID = 7, copyGroup = 11, mgmtClass = 1;
    const uint8_t objType = 1, mediaClass = 0x10, objState = 1, defunct = 0, groupType = 0;
    const uint8_t leader = 0, toc = 0;
    const uint32_t order[5] = {1, 2, 3, 4, 5}, baseOrder[5] = {};
    const uint64_t groupObjId = 0, versId = 5;
    const nfDate ins = {{0x07, 0xEA}, 12, 18, 9, 0, 0};
    const nfDate exp = {{0x07, 0xEB}, 1, 1, 0, 0, 0};
    Bytes groupInfo;
    for (uint64_t id : groups)
      groupInfo += Bytes(1, '\1') + four(static_cast<uint32_t>(id >> 32)) + four(static_cast<uint32_t>(id));
    DccVirtualServerCU::vscuBackQryResp_t r;
    r.fsID = &fsID;
    r.objType = &objType;
    r.hl = "/a/";
    r.ll = "b";
    r.copyGroup = &copyGroup;
    r.mgmtClass = &mgmtClass;
    r.owner = "";
    r.versId = &versId;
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
    r.groupInfo = reinterpret_cast<const uint8_t*>(groupInfo.data());
    r.groupInfoLength = static_cast<uint16_t>(groupInfo.size());
    EXPECT_EQ(cu.vscuSendBackQryRespEnhanced3(server, r), 0);
    return server.sent.back() + endTxn(kVoteCommit, 0);
  }
  // The local record as the server holds it, bound to class 1.
  Attrib asStored() {
    send(member({kGroup}));
    Attrib a{};
    EXPECT_EQ(hlQryOneGroupObj(sess.get(), spec, nullptr, "*", kGroup, &a, nullptr), 0);
    a.boundClass = &bound;
    a.mgmtClass = 1;
    return a;
  }

  vs_codec_test::ScriptedSession server;
  DccVirtualServerCU cu;
  fileSpec_t* spec = nullptr;
  backupPrivObject_t* obj = nullptr;

 public:  // the rows' changes reach the classes
  S_copyGroup group{};
  S_mclass bound{}, other{}, noGroup{};
};

// The server's version is two days old; each row changes the local record
// and the copy group and says whether the member counts as changed.
TEST_F(CompareFileCase, TheCopyGroupRulesDecide) {
  const Attrib stored = asStored();
  ASSERT_EQ(stored.dep.mode, 0100644u);
  ASSERT_EQ(stored.size, 100u);
  struct Row {
    const char* what;
    void (*change)(Attrib&, CompareFileCase&);
    uint16_t frequency;
    uint8_t mode;
    int changed;
  };
  auto none = [](Attrib&, CompareFileCase&) {};
  auto bigger = [](Attrib& a, CompareFileCase&) { a.size = 200; };
  auto chmod = [](Attrib& a, CompareFileCase&) { a.dep.mode = 0100600; };
  auto reclassed = [](Attrib& a, CompareFileCase& c) {
    a.boundClass = &c.other;
    a.mgmtClass = 2;
  };
  const Row rows[] = {
      {"unchanged", none, 0, 1, 0},
      {"changed", bigger, 0, 1, 1},
      {"changed, under frequency 7", bigger, 7, 1, 0},
      {"attributes only", chmod, 0, 1, 1},
      {"attributes only, under frequency 7", chmod, 7, 1, 1},
      {"another class", reclassed, 0, 1, 1},
      {"another class, under frequency 7", reclassed, 7, 1, 1},
      {"absolute, frequency reached", none, 2, 2, 1},
      {"absolute, under frequency", none, 3, 2, 0},
      {"no backup copy group", [](Attrib& a, CompareFileCase& c) {
         a.boundClass = &c.noGroup;
         a.size = 200;
       }, 0, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    group.frequency = row.frequency;
    group.copyMode = row.mode;
    Attrib local = stored;
    row.change(local, *this);
    send(member({5, kGroup}));
    int changed = -1;
    EXPECT_EQ(CompareFile(obj, spec, kGroup, &local, &changed), 0);
    EXPECT_EQ(changed, row.changed);
  }
}

// A member the group holds no version of has changed; the query's other
// failures are the result.
TEST_F(CompareFileCase, AMemberTheGroupLacksHasChanged) {
  Attrib local = asStored();
  send(member({5}));
  int changed = -1;
  EXPECT_EQ(CompareFile(obj, spec, kGroup, &local, &changed), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(CompareFile(obj, nullptr, kGroup, &local, &changed), 109);
}

}  // namespace
