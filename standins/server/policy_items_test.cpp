// The policy-set items of a new catalogue's STANDARD policy, read back by the
// client's own policy object, and the bytes of a class as the items lay it out.
#include "standins/server/policy_items.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/comm/verb_peer_test_support.h"
#include "common/core/temp_dir_test_support.h"
#include "common/options/policy_object.h"
#include "standins/server/catalogue.h"
#include "standins/server/data_dir.h"

namespace {

using verb_test::hex;

TEST(PolicyItemsTest, TheClientsPolicyObjectReadsTheDefaultPolicy) {
  core_test::TempDir root;
  std::string dir = root.file("data"), error;
  ASSERT_TRUE(server::dataDirOpen(dir, &error)) << error;
  std::unique_ptr<server::Catalogue> catalogue = server::Catalogue::open(dir, &error);
  ASSERT_NE(catalogue, nullptr) << error;
  int64_t nodeId = 0;
  ASSERT_EQ(catalogue->registerNode("ALPHA", "pw", 2, false, "", &nodeId), server::kCatOk);
  server::PolicySetRecord policy;
  ASSERT_EQ(catalogue->policySet(nodeId, &policy), server::kCatOk);
  std::vector<std::string> blocks = server::encodePolicySet(policy);
  ASSERT_EQ(blocks.size(), 1 + policy.classes.size());

  policyObject_t* object = new_PolicyObject(nullptr);
  ASSERT_NE(object, nullptr);
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(object->psqSetObjectFromVerbPsDataBuf(
                  object, 21, reinterpret_cast<const uint8_t*>(blocks[i].data()),
                  static_cast<uint16_t>(blocks[i].size()), i > 0),
              0);
  }
  S_mclass* standard = object->psqGetMC(object, "STANDARD", 1);
  ASSERT_NE(standard, nullptr);
  EXPECT_EQ(standard->number, 1u);
  ASSERT_NE(standard->backupCG, nullptr);
  EXPECT_EQ(standard->backupCG->number, 1u);
  ASSERT_NE(standard->archiveCG, nullptr);
  EXPECT_EQ(standard->archiveCG->number, 2u);
  EXPECT_NE(object->psqGetMC(object, "DEFAULT", 1), nullptr);
  delete_PolicyObject(object);
}

TEST(PolicyItemsTest, AClassIsOneItemWithItsGroupsNestedInside) {
  server::PolicySetRecord policy;
  policy.domainName = "D";
  server::ManagementClassRecord mc;
  mc.number = 7;
  mc.name = "MC";
  server::CopyGroupRecord archive;
  archive.name = "G";
  archive.number = 2;
  archive.retainVersions = 365;
  mc.archiveGroup = archive;
  policy.classes.push_back(mc);
  std::vector<std::string> blocks = server::encodePolicySet(policy);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].substr(0, 5), hex("0005 07DA") + "D");
  // 3000 { 3010 "MC", 3020 7, 3030 "", 3040 0, 3050 0, 3060 0, 3070 "", 3080 0,
  //        4001 { 4010 "G", 4020 2, 4030 0, 4080 365, 4090 0, 4100 0, 4110 "",
  //               4120 0, 4125 0, 4140 0, 4150 0 } }
  std::string group = hex("0005 0FAA") + "G" + hex("0008 0FB4 00000002 0006 0FBE 0000") +
                      hex("0006 0FF0 016D 0005 0FFA 00 0005 1004 00 0004 100E") +
                      hex("0005 1018 00 0005 101D 00 0005 102C 00 0006 1036 0000");
  std::string inner = hex("0006 0BC2") + "MC" + hex("0008 0BCC 00000007 0004 0BD6") +
                      hex("0005 0BE0 00 0006 0BEA 0000 0005 0BF4 00 0004 0BFE 0005 0C08 00");
  std::string groupItem = hex("0000 0FA1") + group;
  groupItem[0] = static_cast<char>(groupItem.size() >> 8);
  groupItem[1] = static_cast<char>(groupItem.size() & 0xFF);
  std::string body = inner + groupItem;
  std::string expected = hex("0000 0BB8") + body;
  expected[0] = static_cast<char>(expected.size() >> 8);
  expected[1] = static_cast<char>(expected.size() & 0xFF);
  EXPECT_EQ(blocks[1], expected);
}

}  // namespace
