// The archive inserts against the server codec that binds them to a
// management class: whichever form the client's capabilities choose, the
// server's reading of it names the class and archive copy group the client
// meant. The client talks to a raw verb peer on loopback; what the peer
// reads goes into a buffer of the server's pool.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/comm/session.h"
#include "common/files/file_spec.h"
#include "common/options/policy_object.h"
#include "common/verbs/archive_verbs.h"
#include "common/verbs/backup_verbs_test_support.h"
#include "common/verbs/verb_codec_test_support.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_wire_codec_test_support.h"

namespace {

using backup_verbs_test::SpecPtr;
using verb_session_test::setServerBits;
using namespace vs_codec_test;

// Domain DOM whose default class STANDARD (5) has archive group 15, and
// MC3 (3) with archive group 13.
Bytes policyItems() {
  auto item = [](uint16_t code, const Bytes& body) {
    return two(static_cast<uint32_t>(body.size() + 4)) + two(code) + body;
  };
  auto archClass = [&](const char* name, uint32_t number, const char* group, uint32_t cg) {
    return item(3000, item(3010, name) + item(3020, four(number)) +
                          item(4001, item(4010, group) + item(4020, four(cg))));
  };
  return item(2010, "DOM") + item(2040, "STANDARD") + item(2050, four(5)) +
         archClass("MC3", 3, "ACG13", 13) + archClass("STANDARD", 5, "ACG15", 15);
}

int loadPolicy(policyObject_t* policy) {
  Bytes items = policyItems();
  return policy->psqSetObjectFromVerbPsDataBuf(policy, 21,
                                               reinterpret_cast<const uint8_t*>(items.data()),
                                               static_cast<uint16_t>(items.size()), 0);
}

class ArchiveVerbsCodec
    : public verb_codec_test::ClientToCodecCase<backup_verbs_test::BackupVerbCase> {
 protected:
  void SetUp() override {
    ClientToCodecCase::SetUp();
    if (HasFatalFailure()) return;
    client->sessSetString(5, "NODE1");
    client->sessSetString(7, "Linux86");
    ASSERT_EQ(loadPolicy(client->policyObject), 0);
    // The fill loads the secondary set; the builders read the node's own.
    std::swap(client->policyObject->primary, client->policyObject->secondary);
    serverPolicy = new_PolicyObject(nullptr);
    ASSERT_NE(serverPolicy, nullptr);
    ASSERT_EQ(loadPolicy(serverPolicy), 0);
    spec.reset(fmNewFileSpec("/home", "/user", "/a.txt"));
    ASSERT_NE(spec, nullptr);
    spec->fsID = 7;
  }
  void TearDown() override {
    spec.reset();
    if (serverPolicy != nullptr) delete_PolicyObject(serverPolicy);
    ClientToCodecCase::TearDown();
  }

  SpecPtr spec;
  policyObject_t* serverPolicy = nullptr;
};

TEST_F(ArchiveVerbsCodec, EveryInsertFormBindsTheClassTheClientMeant) {
  struct Case {
    const char* name;
    std::initializer_list<int> bits;
    uint32_t mgmtClass, copyGroup;
    uint8_t code;
  } cases[] = {
      {"ArchIns by numbers", {}, 3, 13, 137},
      {"ArchInsNorm version 0 by name", {29}, 3, 13, 146},
      {"ArchInsNorm version 2 by name", {33}, 3, 13, 146},
      {"the default class as DEFAULT", {29}, 5, 15, 146},
      {"the default class by its own name under bit 31", {31, 33}, 5, 15, 146},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setServerBits(client.get(), c.bits);
    ASSERT_EQ(cuArchIns(client.get(), spec.get(), 1, c.mgmtClass, c.copyGroup, "bob", "d",
                        nullptr, 0, 0, 1),
              0);
    uint8_t* verb = fromClient();
    ASSERT_NE(verb, nullptr);
    EXPECT_EQ(verb[2], c.code);
    uint32_t mc = 99, cg = 99;
    int flag = -1;
    EXPECT_EQ(cu.vscuReadMCFromVerb(sess.get(), verb, 21, serverPolicy, &mc, &cg, &flag), 0);
    EXPECT_EQ(mc, c.mgmtClass);
    EXPECT_EQ(cg, c.copyGroup);
    EXPECT_EQ(flag, 1);  // an archive insert
    sess->returnSessionBuffer(verb);
    taken.erase(verb);
  }
}

}  // namespace
