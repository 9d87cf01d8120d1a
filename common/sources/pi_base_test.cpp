// The plug-in base class against the real plug-in table: the query by type
// and criteria, setting the type once, and the callback record's ownership.
#include "common/sources/pi_base.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/comm/session.h"
#include "common/core/list_classes.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_block.h"
#include "common/operations/task_status.h"
#include "common/operations/tasklet_status.h"
#include "common/options/client_options.h"
#include "common/options/policy_bind.h"
#include "common/platform/file_hooks.h"
#include "common/platform/plugin_test_support.h"
#include "common/sources/pi_snapshot.h"

namespace {

// Each test starts with snapshot support switched on and two snapshot plug-ins loaded, one at
// stack position 1 and one at 2. A test may switch the support off midway, since SetUp turns it on
// again for the next one.
class PluginBase : public plugin_test::PluginFixture {
 protected:
  void SetUp() override {
    PluginFixture::SetUp();
    psSetSnapshotSupportForTests(true);
    makePluginDir();
    addPlugin(VLT_TEST_PI_SNAP, "libPiTestSnap.so");
    addPlugin(VLT_TEST_PI_SCRIPTSNAP, "libPiScriptSnap.so");
    load();
  }
  void TearDown() override {
    psSetSnapshotSupportForTests(false);
    PluginFixture::TearDown();
  }
  // The stack positions of the listed plug-ins, in the table's order; the
  // list must hold them in that order.
  std::vector<int32_t> stacks(DFcgLinkedList& list) {
    std::vector<int32_t> out;
    std::vector<uint16_t> table = handles(kPiTypeSnapshot);
    // This index only moves forward, so an item listed ahead of its table position runs it off the
    // end. With table handles 10, 11 and a list of 11, 10, it stops at 1 for the first item and
    // reaches 2, the table size, for the second.
    size_t at = 0;
    for (uint32_t i = 0; i < list.GetNumItems(); ++i) {
      auto* item = static_cast<pluginInfo*>(list.GetItemAt(i)->data);
      EXPECT_EQ(item->piType, kPiTypeSnapshot);
      while (at < table.size() && table[at] != item->piHandle) ++at;
      EXPECT_LT(at, table.size()) << "out of table order";
      out.push_back(static_cast<piSnapCriteria_t*>(item->criteria)->stackPos);
    }
    // The order was checked in the loop, so the result is sorted to let the expected positions be
    // written as 1, 2 whichever plug-in the table holds first.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The two maps stay 0, which asks for no particular function or file system, so only the version,
// stack position and provider decide a match.
piSnapCriteria_t wanted(int32_t stack, int32_t provider) {
  piSnapCriteria_t c{};
  c.stVersion = 1;
  c.stackPos = stack;
  c.snapProvider = provider;
  return c;
}

TEST_F(PluginBase, QueryListsEveryPluginOfTheTypeOrThoseTheCriteriaMatch) {
  DccPISnapshot snap;
  const struct {
    bool withCriteria;
    piSnapCriteria_t criteria;
    std::vector<int32_t> stacks;
    const char* why;
  } cases[] = {
      {false, {}, {1, 2}, "no criteria: all"},
      {true, wanted(0, 0), {1, 2}, "any stack and provider"},
      {true, wanted(2, 0), {2}, "stack position 2"},
      {true, wanted(0, 99), {1}, "provider 99"},
      {true, wanted(3, 0), {}, "nothing matches"},
  };
  for (const auto& c : cases) {
    // The query appends to its list, so each case takes a fresh one. The clean-up function frees
    // the items and their criteria copies when the list goes.
    DFcgLinkedList found(DccPISnapshot::cleanUpPluginInfo);
    EXPECT_EQ(snap.queryForPIType(kPiTypeSnapshot, c.withCriteria ? &c.criteria : nullptr, &found),
              0)
        << c.why;
    EXPECT_EQ(stacks(found), c.stacks) << c.why;
  }
  DFcgLinkedList none(DccPISnapshot::cleanUpPluginInfo);
  EXPECT_EQ(snap.queryForPIType(kPiTypeImage, nullptr, &none), 4004);
  EXPECT_EQ(snap.queryForPIType(0, nullptr, &none), 109);
  psSetSnapshotSupportForTests(false);
  // The plug-ins are still loaded, but with the support off the query that succeeded above now
  // answers 4004. None of the failed queries may leave an item in the list.
  EXPECT_EQ(snap.queryForPIType(kPiTypeSnapshot, nullptr, &none), 4004);
  EXPECT_EQ(none.GetNumItems(), 0u);
}

TEST_F(PluginBase, SetTypeInitialisesOnceAndKeepsTypeAndHandleAfterwards) {
  DccPISnapshot snap;
  DFcgLinkedList found(DccPISnapshot::cleanUpPluginInfo);
  ASSERT_EQ(snap.queryForPIType(kPiTypeSnapshot, nullptr, &found), 0);
  ASSERT_EQ(found.GetNumItems(), 2u);
  // The generic plug-in (stack 1) and the scripted one (stack 2).
  auto* first = static_cast<pluginInfo*>(found.GetItemAt(0)->data);
  auto* second = static_cast<pluginInfo*>(found.GetItemAt(1)->data);
  // The table's order is not fixed, so the two are told apart by stack position before the test
  // relies on which is which.
  if (static_cast<piSnapCriteria_t*>(first->criteria)->stackPos != 1) std::swap(first, second);
  piInitOut_t out{};
  EXPECT_EQ(snap.setPIType(first, &out, nullptr), 0);
  EXPECT_EQ(snap.isInit(), 1);
  EXPECT_EQ(out.stVersion, 1);
  EXPECT_EQ(snap.getPIType(), kPiTypeSnapshot);
  EXPECT_EQ(snap.getPIHandle(), first->piHandle);
  ASSERT_NE(snap.pluginObject(), nullptr);
  // The plug-in object carries every entry point of a snapshot plug-in.
  for (int slot = 0; slot <= kSnapSlotAction; ++slot)
    EXPECT_EQ(snap.pluginObject()->funcs.slot[slot] != nullptr, slot <= 3) << "generic slot " << slot;

  // A shallow copy: its criteria still belong to the list's item, and the copy itself must not be
  // handed to the clean-up. The changed type would show in getPIType if the second call stored
  // anything before noticing that the object is initialised.
  pluginInfo other = *second;
  other.piType = kPiTypeImage;
  EXPECT_EQ(snap.setPIType(&other, nullptr, nullptr), 0);
  EXPECT_EQ(snap.getPIType(), kPiTypeSnapshot);
  EXPECT_EQ(snap.getPIHandle(), first->piHandle);

  DccPISnapshot scripted;
  ASSERT_EQ(scripted.setPIType(second, nullptr, nullptr), 0);
  // The scripted plug-in fills all slots up to kSnapSlotAction, while the generic one above fills
  // only slots 0 to 3.
  for (int slot = 0; slot <= kSnapSlotAction; ++slot)
    EXPECT_NE(scripted.pluginObject()->funcs.slot[slot], nullptr) << "scripted slot " << slot;
}

// The record's session is the caller's: releasing the object leaves it to
// the caller, and removes the tasklet made for it through the task status.
TEST_F(PluginBase, ReleaseNeverDeletesTheCallersSessionAndASecondReleaseDoesNothing) {
  clientOptions options(CLBackup);
  Sess_o* sess = new_SessionObject(&options, 0);
  ASSERT_NE(sess, nullptr);
  {
    // Declared before snap and so destroyed after it, because the callback record borrows this
    // object and removes its tasklet through it.
    DccTaskStatus status(nullptr, 1);
    ASSERT_EQ(status.ccInitTaskStatus(kCliFuncBackup, nullptr, nullptr), 0);
    DccPISnapshot snap;
    ASSERT_EQ(snap.setCallBackTaskStatus(&status), 0);
    EXPECT_EQ(snap.prepareCallBack(sess, 0, "/vol"), 0);
    ASSERT_NE(snap.callBack(), nullptr);
    EXPECT_EQ(snap.callBack()->session, sess);
    EXPECT_NE(snap.callBack()->tasklet, nullptr);
    EXPECT_EQ(snap.callBack()->ownSession, nullptr);
    // The qualified name runs the base class's release alone. The destructor of snap releases
    // again at the end of the block, so the nulled fields matter there too.
    snap.DccPIBase::ReleaseResources();
    EXPECT_EQ(snap.callBack(), nullptr);
    EXPECT_EQ(snap.pluginObject(), nullptr);
    snap.DccPIBase::ReleaseResources();
  }
  // The session must still be whole once snap and the task status are gone, and is then deleted by
  // the test as its owner.
  EXPECT_EQ(sess->sessConstructed(), 1);
  delete_SessionObject(sess);
}

TEST_F(PluginBase, WithoutTaskStatusTheCallbackSetupRefusesButTheSessionIsStored) {
  clientOptions options(CLBackup);
  Sess_o* sess = new_SessionObject(&options, 0);
  ASSERT_NE(sess, nullptr);
  {
    DccPISnapshot snap;
    // The setup fails with 109, yet the record exists and holds the session, so a caller can't
    // take a stored session as proof that a tasklet was made.
    EXPECT_EQ(snap.prepareCallBack(sess, 0, nullptr), 109);
    EXPECT_EQ(snap.callBack()->session, sess);
  }
  delete_SessionObject(sess);
}

// These two take the place of CheckSession, so the sign-on of the plug-in's session succeeds or
// fails with no server involved.
int signedOn(Sess_o*, int) { return 0; }
int refused(Sess_o*, int) { return -50; }

// Under TEST_CREATEPLUGINSESSION the plug-in works on a signed-on session of
// its own: the record keeps it apart from the caller's and deletes it with
// the tasklet made for it (the leak check sees one left behind).
TEST_F(PluginBase, ThePluginsOwnSessionIsKeptApartAndDeletedWithItsTasklet) {
  // The switch and the replaced sign-on check are shared by the whole process, so both are put
  // back at the end of the test.
  TEST_CREATEPLUGINSESSION.on = 1;
  clientOptions options(CLBackup);
  Sess_o* sess = new_SessionObject(&options, 0);
  ASSERT_NE(sess, nullptr);
  DccTaskStatus status(nullptr, 1);
  ASSERT_EQ(status.ccInitTaskStatus(kCliFuncBackup, nullptr, nullptr), 0);
  {
    sources::snapSetCheckSessionForTests(signedOn);
    DccPISnapshot snap;
    ASSERT_EQ(snap.setCallBackTaskStatus(&status), 0);
    EXPECT_EQ(snap.prepareCallBack(sess, 1, "/vol/a"), 0);
    DccPICallBack* cb = snap.callBack();
    EXPECT_EQ(cb->session, sess);
    ASSERT_NE(cb->ownSession, nullptr);
    EXPECT_NE(cb->ownSession, sess);
    EXPECT_EQ(cb->ownSession->sessGetBool(58), 1);
    EXPECT_NE(cb->cloneData, nullptr);
    ASSERT_NE(cb->tasklet, nullptr);
    ASSERT_NE(cb->tasklet->miniStat, nullptr);
    EXPECT_STREQ(cb->tasklet->miniStat->fsName, "/vol/a");
    Sess_o* made = cb->ownSession;
    // A second setup on the same record must keep the session it has already made; making another
    // would lose the only pointer to the first.
    EXPECT_EQ(cb->setupCallBack(sess, 1, "/vol/b"), 0);
    EXPECT_EQ(cb->ownSession, made);
  }
  {
    sources::snapSetCheckSessionForTests(refused);
    DccPISnapshot snap;
    ASSERT_EQ(snap.setCallBackTaskStatus(&status), 0);
    // The code of the refused sign-on comes back unchanged. The session made for the plug-in is
    // not kept and no tasklet exists, while the caller's session is stored all the same.
    EXPECT_EQ(snap.prepareCallBack(sess, 0, nullptr), -50);
    EXPECT_EQ(snap.callBack()->ownSession, nullptr);
    EXPECT_EQ(snap.callBack()->tasklet, nullptr);
    EXPECT_EQ(snap.callBack()->session, sess);
  }
  sources::snapSetCheckSessionForTests(nullptr);
  TEST_CREATEPLUGINSESSION.on = 0;
  EXPECT_EQ(sess->sessConstructed(), 1);
  delete_SessionObject(sess);
}

}  // namespace
