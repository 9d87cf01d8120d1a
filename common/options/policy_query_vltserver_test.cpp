// The policy-set query against vltserver: its standard policy becomes the
// node's set, and the ARCHMC, BACKMC and DIRMC options resolve in it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/options/client_options.h"
#include "common/options/policy_object.h"
#include "common/verbs/auth_verbs.h"
#include "standins/server/serve_test_support.h"

namespace {

using serve_test::SignedOnCase;
using serve_test::ServerProcess;
using serve_test::SessionPtr;

struct PolicyDeleter {
  void operator()(policyObject_t* p) const { delete_PolicyObject(p); }
};
using PolicyPtr = std::unique_ptr<policyObject_t, PolicyDeleter>;

class PolicyQueryFromVltserver : public SignedOnCase {
 protected:
  void SetUp() override {
    SignedOnCase::SetUp();
    if (HasFatalFailure()) return;
  }
  // A policy object over the options with these class names (null: not named).
  PolicyPtr policyWith(const char* arch, const char* back, const char* dir) {
    auto set = [](char* buffer, const char* value) {
      if (value == nullptr) return static_cast<char*>(nullptr);
      snprintf(buffer, 32, "%s", value);
      return buffer;
    };
    options.archMC = set(archName, arch);
    options.backMC = set(backName, back);
    options.dirMC = set(dirName, dir);
    return PolicyPtr(new_PolicyObject(&options));
  }
  static const char* boundName(policyObject_t* p, int kind) {
    overRideMC* record = p->psqGetOverRideMC(p, kind);
    return record == nullptr || record->mcP == nullptr ? "(none)" : record->mcP->name;
  }

  char archName[32] = {}, backName[32] = {}, dirName[32] = {};
};

TEST_F(PolicyQueryFromVltserver, TheStandardPolicyBecomesTheNodesSetAndTheOptionsResolve) {
  PolicyPtr p = policyWith("default", nullptr, nullptr);
  ASSERT_EQ(p->psqSendQuery(p.get(), sess.get(), nullptr), 0);
  S_mclass* standard = p->psqGetMC(p.get(), "STANDARD", 0);
  ASSERT_NE(standard, nullptr);
  ASSERT_NE(standard->backupCG, nullptr);
  EXPECT_EQ(standard->backupCG->retainOnly, 60);
  ASSERT_NE(standard->archiveCG, nullptr);
  EXPECT_EQ(standard->archiveCG->retainVers, 365);
  S_mclass* def = p->psqGetMC(p.get(), "DEFAULT", 0);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->number, 1u);
  // ARCHMC "default" in any case is the default class, and the archive
  // directories follow it; directories of backups take the class with the
  // longest kept only version.
  EXPECT_STREQ(archName, "DEFAULT");
  EXPECT_EQ(p->psqGetOverRideMC(p.get(), 6)->mcP, def);
  EXPECT_EQ(p->psqGetOverRideMC(p.get(), 8)->mcP, def);
  EXPECT_STREQ(boundName(p.get(), 7), "STANDARD");
  EXPECT_EQ(cuPing(sess.get()), 0);  // the exchange ended where it began
}

TEST_F(PolicyQueryFromVltserver, ClassOptionsThatNameNoClass) {
  struct Case {
    const char* what;
    const char* arch;
    const char* back;
    const char* dir;
    int proxy;
    int rc;
    const char* dirBound;
  };
  const Case cases[] = {
      {"ARCHMC unknown keeps the set", "NOSUCH", nullptr, nullptr, 0, 187, "STANDARD"},
      {"BACKMC unknown keeps the set", nullptr, "nosuch", nullptr, 0, 187, "STANDARD"},
      {"BACKMC also sets the directory class", nullptr, "standard", nullptr, 0, 0, "STANDARD"},
      {"DIRMC unknown", nullptr, nullptr, "nosuch", 0, 189, "(none)"},
      {"DIRMC unknown for a proxy node is ignored", nullptr, nullptr, "nosuch", 1, 0, "(none)"},
      {"DIRMC known", nullptr, nullptr, "standard", 0, 0, "STANDARD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PolicyPtr p = policyWith(c.arch, c.back, c.dir);
    sess->sessSetBool(74, c.proxy);
    EXPECT_EQ(p->psqSendQuery(p.get(), sess.get(), ""), c.rc);
    sess->sessSetBool(74, 0);
    EXPECT_NE(p->psqGetMC(p.get(), "STANDARD", 0), nullptr);
    EXPECT_STREQ(boundName(p.get(), 7), c.dirBound);
  }
  EXPECT_EQ(cuPing(sess.get()), 0);
}

TEST_F(PolicyQueryFromVltserver, AnotherNodesQueryLeavesThePrimarySetAlone) {
  PolicyPtr p = policyWith(nullptr, nullptr, nullptr);
  ASSERT_EQ(p->psqSendQuery(p.get(), sess.get(), "ALPHA"), 0);
  S_mclass* ownDefault = p->psqGetMC(p.get(), "DEFAULT", 0);
  S_mclass* dirClass = p->psqGetOverRideMC(p.get(), 7)->mcP;
  ASSERT_NE(ownDefault, nullptr);
  ASSERT_NE(dirClass, nullptr);

  ASSERT_EQ(p->psqSendQuery(p.get(), sess.get(), "OTHER"), 0);
  EXPECT_NE(p->secondary, nullptr);
  EXPECT_EQ(p->psqGetMC(p.get(), "DEFAULT", 0), ownDefault);
  EXPECT_EQ(p->psqGetOverRideMC(p.get(), 7)->mcP, dirClass);
  EXPECT_NE(p->psqGetMC(p.get(), "DEFAULT", 1), ownDefault);

  // Naming the session's own node again drops the other node's set.
  ASSERT_EQ(p->psqSendQuery(p.get(), sess.get(), "ALPHA"), 0);
  EXPECT_EQ(p->secondary, nullptr);

  // A disabled query changes nothing, not even the set it would replace.
  ownDefault = p->psqGetMC(p.get(), "DEFAULT", 0);
  p->psqDisableQuery(p.get());
  EXPECT_EQ(p->psqSendQuery(p.get(), sess.get(), nullptr), 0);
  EXPECT_EQ(p->psqGetMC(p.get(), "DEFAULT", 0), ownDefault);
  EXPECT_EQ(cuPing(sess.get()), 0);
}

}  // namespace
