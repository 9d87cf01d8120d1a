// The group-member check against a scripted server: the group's active
// version of the member is fetched, and the copy-group rules of the
// incremental compare decide whether the member changed since.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/backup/backup_request.h"
#include "common/backup/compare_rules.h"
#include "common/backup/group_member_answer_test_support.h"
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

  Bytes member(std::vector<uint64_t> groups) { return backup_test::groupMemberAnswer(cu, server, groups); }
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
