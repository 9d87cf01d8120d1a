// The plug-in's code texts, the maps of snapshot and disk mapper codes, the
// codes that allow no retry and the reading of the snapshot status block.
#include "plugins/volume/img_return_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "plugins/volume/testing/volume_test_support.h"

namespace {

using volume_test::VolumeCase;

// The rows spell the texts out a second time, so a changed letter in kTexts fails here.
TEST(CodeTexts, EveryCodeWithATextGivesIt) {
  struct Row {
    uint16_t code;
    const char* text;
  };
  const Row rows[] = {
      {65535, "Image Utility failed."},
      {0, "Image Utility OK."},
      {4001, "Plugin table is not valid."},
      {4002, "PiObj info block is not valid."},
      {4003, "PiObj func block is not valid."},
      {4004, "Plugin type was not found in table."},
      {4005, "Plugins are not supported."},
      {4103, "Image Utility internal error."},
      {4104, "Caller's Image Library version is higher than current version."},
      {4105, "Caller Struct version is higher than compiler time struct version."},
      {4106, "Invalid imgHandle."},
      {4107, "Run time API level is lower than compilie time API level."},
      {4120, "piImgGetQueryResp() is called before piImgBeginQuery()."},
      {4121, "piImgEndQuery() is called before piImgBeginQuery()."},
      {4124, "vltBeginTxn() failed."},
      {4125, "vltBindMC() failed."},
      {4126, "vltSendObj() failed."},
      {4127, "vltEndSendObj() failed."},
      {4128, "prepareSend() failed."},
      {4130, "Image restore successfuly but mount failed."},
      {4135, "OS system call failed within Disk Mapper."},
      {4136, "Disk Mapper failure."},
      {4150, "Caller's callback struct version is high."},
      {4151, "User aborted the operation."},
      {4156, "A deadlock was detected"},
      {4157, "An OS System call failed.  Check previous error messages."},
      {4158, "Spceified device is not local or doesn't exist."},
      {4160, "psInitForSend() failed."},
      {4161, "psGetBuffer()  read system call failed."},
      {4162, "psPutBuffer()  write system call failed."},
      {4164, "psInitForRcv() failed."},
      {4165, "mount() system call failed."},
      {4169, "new or malloc failed.  Not enough space ."},
      {4185, "Source and destination fs type don't match."},
      {4190, "Unable to lock volume."},
      {4191, "Unable to access Snapshot plugin."},
  };
  for (const Row& r : rows) {
    // The longest row has 66 characters, which leaves room in the 80 bytes for the terminator.
    char text[kImgRcTextSize];
    EXPECT_EQ(imgRCMsg(r.code, text), 0) << r.code;
    EXPECT_STREQ(text, r.text) << r.code;
  }
}

TEST(CodeTexts, ACodeWithoutTextAndANullBuffer) {
  // 4100 and 4199 are codes this plug-in returns itself, yet they have no row in the table and so
  // count as codes without a text.
  for (uint16_t code : {4122, 4100, 4123, 4199, 1, 5000}) {
    char text[kImgRcTextSize];
    EXPECT_EQ(imgRCMsg(code, text), 4100) << code;
    EXPECT_STREQ(text, "Invalid return code.") << code;
  }
  // The null check comes before the search, so even 0, which has a text, gives 4101.
  EXPECT_EQ(imgRCMsg(0, nullptr), 4101);
}

TEST_F(VolumeCase, SnapshotCodesMapAndAnUnmappedOneIsIssuedAsMessage1259) {
  initialise();
  struct Row {
    int32_t snap;
    int16_t rc;
  };
  // These rows take in each listed case of the switch and the whole run from 24 to 31. The first
  // three give 4199 as mapped codes, which the check for an empty message list relies on.
  const Row rows[] = {{-1, 4199}, {5, 4199},  {32, 4199}, {0, 0},     {9, 0},     {1, 4169},
                      {2, 4103},  {12, 4103}, {3, 4193},  {4, 4194},  {6, 4195},  {7, 4141},
                      {8, 4142},  {10, 4180}, {11, 4176}, {13, 4144}, {14, 4196}, {15, 4197},
                      {16, 4198}, {17, 4140}, {18, 4152}, {19, 4153}, {21, 4149}, {23, 4154},
                      {24, 4111}, {25, 4112}, {26, 4113}, {27, 4114}, {28, 4115}, {29, 4116},
                      {30, 4117}, {31, 4118}};
  for (const Row& r : rows) {
    EXPECT_EQ(imgMapSnapshotRc(r.snap, &util), r.rc) << r.snap;
  }
  EXPECT_TRUE(util.messages().empty()) << "mapped codes issue no message";
  // The trace is written for mapped codes too, with the code before and after.
  EXPECT_TRUE(fake_api::traced("imgMapSnapshotRc(): snapRc = 18, mapping to = 4152"));

  // 20 and 22 are the gaps inside the range; -2 and 33 lie just outside its two ends.
  for (int32_t unmapped : {20, 22, -2, 33}) EXPECT_EQ(imgMapSnapshotRc(unmapped, &util), 4199);
  auto messages = util.messages();
  // One message for each unmapped call, in call order: index 0 belongs to 20 and index 3 to 33.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].msgNum, 1259);
  EXPECT_EQ(messages[0].insert, "Unmapped Snapshot; snapRc = 20");
  EXPECT_EQ(messages[3].insert, "Unmapped Snapshot; snapRc = 33");

  // The result does not depend on the services object, only the message does.
  EXPECT_EQ(imgMapSnapshotRc(20, nullptr), 4199);
  EXPECT_EQ(util.messages().size(), 4u) << "without a services object nothing is issued";
}

TEST(DiskMapperCodes, MapToThePluginsCodes) {
  struct Row {
    int32_t dm;
    int16_t rc;
  };
  // The last four rows are unknown codes: 6216 and 6200 are the neighbours of the listed range,
  // and 4135 shows that a code already mapped is not accepted a second time.
  const Row rows[] = {{0, 0},       {6201, 4135}, {6207, 4135}, {6213, 4135}, {6202, 4102},
                      {6203, 4136}, {6208, 4136}, {6209, 4136}, {6210, 4136}, {6211, 4136},
                      {6204, 4181}, {6206, 4181}, {6205, 4158}, {6212, 4137}, {6214, 4138},
                      {6215, 4145}, {6216, -1},   {6200, -1},   {-1, -1},     {4135, -1}};
  for (const Row& r : rows) EXPECT_EQ(imgMapDMRc(r.dm), r.rc) << r.dm;
}

TEST(Retry, OnlyTheListedCodesStopARetry) {
  // Repeats the list in retryPossible, so a code added there must be added here as well.
  const std::set<int16_t> noRetry = {1,   3,    10,   11,   12,   14,   16,   17,
                                     18,  29,   38,   41,   131,  150,  241,  4103,
                                     4152, 4161, 4195, 4196, 4197, 4198, 4199};
  // The sweep also checks the codes that are not listed, so an extra entry fails as surely as a
  // missing one. It starts at -1, the result for an unknown disk mapper code, which allows a
  // retry.
  for (int code = -1; code <= 4300; ++code) {
    auto c = static_cast<int16_t>(code);
    EXPECT_EQ(retryPossible(c), noRetry.count(c) == 0) << code;
  }
}

TEST_F(VolumeCase, TheSnapshotStatusSaysGoOnOrStop) {
  initialise();
  uint32_t handle = open();
  CtrlObject* ctrl = imgCtrlObj(handle);
  ASSERT_NE(ctrl, nullptr);
  struct Row {
    uint32_t status;
    int32_t snapRc;
    vltBool_t goOn;
    int16_t rc;
  };
  // The second row has status 2 with snapRc 7, which is ignored. 18 maps to 4152 and 20, being
  // unmapped, to 4199. The last row maps to 0 first, which the stop then turns into 4152.
  const Row rows[] = {{0, 0, 1, 0}, {2, 7, 1, 0}, {5, 18, 0, 4152}, {1, 20, 0, 4199}, {3, 0, 0, 4152}};
  for (const Row& r : rows) {
    ctrl->snapStatus->status = r.status;
    ctrl->snapStatus->snapRc = r.snapRc;
    // 9 and -5 are values the function does not write for these rows, so an output left untouched
    // shows up as a failure.
    vltBool_t goOn = 9;
    int16_t rc = -5;
    EXPECT_EQ(imgHandleSnapshotStatus(ctrl, &goOn, &rc), 0) << r.status;
    EXPECT_EQ(goOn, r.goOn) << r.status;
    EXPECT_EQ(rc, r.rc) << r.status;
  }
  // The row with 20 would issue message 1259 if the reading passed a services object to the map.
  EXPECT_TRUE(util.messages().empty()) << "the status reading logs nothing";

  vltBool_t goOn = 1;
  int16_t rc = 0;
  // The block pointer is kept and put back, so that the later calls fail for their own null
  // argument and not for a missing block.
  imgSnapStatus* block = ctrl->snapStatus;
  ctrl->snapStatus = nullptr;
  EXPECT_EQ(imgHandleSnapshotStatus(ctrl, &goOn, &rc), 4103);
  // goOn and rc started as 1 and 0, so these checks show that the failure overwrote both.
  EXPECT_EQ(goOn, 0u);
  EXPECT_EQ(rc, 4103);
  ctrl->snapStatus = block;
  // From here one argument at a time is null, and each is enough for 4103.
  EXPECT_EQ(imgHandleSnapshotStatus(nullptr, &goOn, &rc), 4103);
  EXPECT_EQ(imgHandleSnapshotStatus(ctrl, nullptr, &rc), 4103);
  EXPECT_EQ(imgHandleSnapshotStatus(ctrl, &goOn, nullptr), 4103);
  EXPECT_TRUE(fake_api::traced("imgHandleSnapshotStatus():  Unexpected NULL pointer."));
}

}  // namespace
