// The raw volumes offered for image backup, through the scripted image
// plug-in: the volumes it reports, none without the plug-in or when its
// query fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/sources/image_test_support.h"
#include "libraries/guiopts/gui_lists.h"

namespace {

std::vector<std::string> texts(const osListElement_t* list) {
  std::vector<std::string> out;
  for (; list != nullptr; list = list->next) out.push_back(list->text);
  return out;
}

class GuiRawVolumes : public image_test::ImageFixture {
 protected:
  void SetUp() override {
    // The skip returns before the base SetUp has run, but TearDown is still called. The setUp flag
    // keeps it from tearing down a fixture that was never built.
    if (geteuid() != 0) GTEST_SKIP() << "image objects are made for the super-user only";
    ImageFixture::SetUp();
    setUp = true;
  }
  void TearDown() override {
    if (setUp) ImageFixture::TearDown();
  }
  // The names must fit the script's resp array, as nothing here checks their number. Each name is
  // cut to its field if it is too long.
  void reportVolumes(const std::vector<std::string>& names) {
    script->respCount = static_cast<int32_t>(names.size());
    for (size_t i = 0; i < names.size(); ++i)
      snprintf(script->resp[i].fsName, sizeof script->resp[i].fsName, "%s", names[i].c_str());
  }
  bool setUp = false;
};

TEST_F(GuiRawVolumes, TheVolumesThePlugInReportsInOrder) {
  reportVolumes({"/dev/sdb1", "/dev/vg0/lv1"});
  osListElement_t* list = getRawVolumeList(sess);
  EXPECT_EQ(texts(list), (std::vector<std::string>{"/dev/sdb1", "/dev/vg0/lv1"}));
  // The script recorded the query it was sent: 4 is the raw-volume type that getRawVolumeList
  // sets.
  EXPECT_EQ(script->query.queryKind, 4);
  listElementListDelete(list);
}

TEST_F(GuiRawVolumes, AFailedQueryOrNoSessionGivesNoList) {
  reportVolumes({"/dev/sdb1"});
  // A volume is on offer, so the null list comes from the failure and not from an empty answer.
  // Each code is set back to 0 so that the next call fails for its own reason alone.
  script->beginQueryRc = 3;
  EXPECT_EQ(getRawVolumeList(sess), nullptr);
  script->beginQueryRc = 0;
  script->openRc = 3;
  EXPECT_EQ(getRawVolumeList(sess), nullptr);
  script->openRc = 0;
  EXPECT_EQ(getRawVolumeList(nullptr), nullptr);
}

class GuiRawVolumesWithoutPlugIn : public GuiRawVolumes {
 protected:
  // The flag is cleared in the constructor because GoogleTest runs that before SetUp.
  GuiRawVolumesWithoutPlugIn() { withPlugin = false; }
};

TEST_F(GuiRawVolumesWithoutPlugIn, ThereAreNoRawVolumes) {
  EXPECT_EQ(getRawVolumeList(sess), nullptr);
}

}  // namespace
