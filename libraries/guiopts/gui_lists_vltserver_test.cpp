// The management classes offered to the GUI for a session signed on to
// vltserver: its standard policy's classes and its default class.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/tracked_memory.h"
#include "common/options/policy_object.h"
#include "libraries/guiopts/gui_data.h"
#include "libraries/guiopts/gui_lists.h"
#include "standins/server/serve_test_support.h"

namespace {

// The session's policy queried from the server and installed for the case.
class GuiClassesFromVltserver : public serve_test::SignedOnCase {
 protected:
  // The policy goes first because removePolicy writes to the session, which the base class tears
  // down. Running it here also covers a test that stopped at a failed assertion.
  void TearDown() override {
    removePolicy();
    SignedOnCase::TearDown();
  }
  // The old policy is saved before anything can fail. If the query fails, policy is already set
  // but not yet installed, and removePolicy still deletes it and puts back the same saved pointer.
  void installPolicy() {
    saved = sess->policyObject;
    policy = new_PolicyObject(&options);
    ASSERT_NE(policy, nullptr);
    ASSERT_EQ(policy->psqSendQuery(policy, sess.get(), nullptr), 0);
    sess->policyObject = policy;
  }
  void removePolicy() {
    // This makes a second call harmless: the tests remove the policy themselves and TearDown calls
    // this again.
    if (policy == nullptr) return;
    sess->policyObject = saved;
    delete_PolicyObject(policy);
    policy = nullptr;
  }
  policyObject_t* policy = nullptr;
  policyObject_t* saved = nullptr;
};

TEST_F(GuiClassesFromVltserver, TheSessionsClassesAndDefaultClass) {
  installPolicy();
  // A failed ASSERT inside installPolicy returns only from that helper, so the test has to stop
  // itself here.
  ASSERT_FALSE(HasFatalFailure());
  osListElement_t* list = nullptr;
  char defaultName[31] = "";
  int rc = getMCInfo(sess.get(), &list, defaultName, sizeof defaultName);
  // The policy can go before the checks because the list and defaultName hold copies of its texts.
  removePolicy();

  EXPECT_EQ(rc, 0);
  EXPECT_STREQ(defaultName, "STANDARD");
  std::vector<std::string> names;
  for (osListElement_t* e = list; e != nullptr; e = e->next) names.push_back(e->text);
  EXPECT_EQ(names, std::vector<std::string>{"STANDARD"});
  listElementListDelete(list);
}

TEST_F(GuiClassesFromVltserver, TheRecordCarriesTheClassesOfTheConnectionServed) {
  installPolicy();
  ASSERT_FALSE(HasFatalFailure());
  optionCommonClass common(1, &options, 0);
  common.setSession(sess.get());
  optCommonGuiData d;
  int rc = common.deriveGuiData(&options, &d);
  removePolicy();

  // Success is 1 here, whereas getMCInfo reports it as 0.
  ASSERT_EQ(rc, 1);
  ASSERT_NE(d.defaultMC, nullptr);
  EXPECT_STREQ(d.defaultMC, "STANDARD");
  std::vector<std::string> names;
  for (osListElement_t* e = d.mcList; e != nullptr; e = e->next) names.push_back(e->text);
  EXPECT_EQ(names, std::vector<std::string>{"STANDARD"});
  // The test frees the record's lists and strings itself. defaultMC was asserted non-null above;
  // the other strings may be null and are tested first.
  listElementListDelete(d.mcList);
  listElementListDelete(d.virtualMountPoints);
  listElementListDelete(d.rawVolumes);
  vltFree(d.defaultMC, __FILE__, __LINE__);
  if (d.dirMC != nullptr) vltFree(d.dirMC, __FILE__, __LINE__);
  if (d.users != nullptr) vltFree(d.users, __FILE__, __LINE__);
  if (d.groups != nullptr) vltFree(d.groups, __FILE__, __LINE__);
}

}  // namespace
