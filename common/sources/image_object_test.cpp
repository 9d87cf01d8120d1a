// The image front against the scripted image plug-in: creation, the plug-in
// session's open request, the backup of one volume with its posts, the
// snapshot provider and include rules, and the backup callback.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/core/environment_table.h"
#include "common/messages/trace_classes.h"
#include "common/backup/backup_spec.h"
#include "common/options/ie_option_values.h"
#include "common/options/incl_excl.h"
#include "common/options/option_ids.h"
#include "common/options/option_table.h"
#include "common/operations/rc_map.h"
#include "common/platform/privilege_test_support.h"
#include "common/sources/image_test_support.h"
#include "common/sources/sources_constants.h"

namespace {

using image_test::ImageFixture;

class ImageCreation : public ImageFixture {};

// The two trace switches get different values, so an init record that mixed them up would show.
// Options must be filled in before makeImage, because creation is the moment they are put into the
// record.
TEST_F(ImageCreation, TheInitRecordCarriesLevelPathsArgumentsAndTraceBytes) {
  TR_IMAGE = 1;
  TR_IMAGE_DETAIL = 0;
  strcpy(options->errorLogName, "/var/log/vlt/error.log");
  strcpy(options->logDir, "/var/log/vlt");
  ASSERT_NE(makeImage(), nullptr);
  // The switch is global to the process and goes back to 0 here. The record is still expected to
  // hold 1 below, which shows that creation took the value of the switch at that moment.
  TR_IMAGE = 0;
  const piImgInitIn_t& init = script->init;
  EXPECT_EQ(init.stVersion, 1);
  EXPECT_EQ(init.clientVersion, 6);
  EXPECT_EQ(init.clientRelease, 1);
  EXPECT_EQ(init.clientLevel, 5);
  EXPECT_STREQ(init.installDir, installDir.c_str());
  EXPECT_STREQ(init.errorLogName, "/var/log/vlt/error.log");
  EXPECT_STREQ(init.logDir, "/var/log/vlt");
  EXPECT_EQ(init.argv, dsGetSystemInfo()->argv);
  EXPECT_EQ(init.trImage, 1);
  EXPECT_EQ(init.trImageDetail, 0);
  EXPECT_EQ(init.clientUtil, ClientUtilP);
  // The object is allocated zero-filled and 0 would mean "not dynamic", so creation has to write
  // 2, "not given", itself. Without it a request that said nothing would look like a decision.
  EXPECT_EQ(image->imageOpts.dynamicImage, 2);
}

// The third argument 1 leaves out the server checks, so the failure can come from the plug-in's
// own initialisation. Its code 77 must reach the caller unchanged.
TEST_F(ImageCreation, AFailingInitGivesItsCodeAndIsLogged) {
  script->initRc = 77;
  int rc = 0;
  EXPECT_EQ(new_ImageObject(sess, &rc, 1, nullptr, 0), nullptr);
  EXPECT_EQ(rc, 77);
  EXPECT_NE(log().find("image plugin could not be initialized"), std::string::npos) << log();
}

TEST_F(ImageCreation, WithServerChecksAServerWithoutBit10Gives58) {
  verb_session_test::setServerBits(sess, {});
  int rc = 0;
  EXPECT_EQ(new_ImageObject(sess, &rc, 0, nullptr, 0), nullptr);
  EXPECT_EQ(rc, 58);
  // The refusal has to come before the plug-in is initialised, so its init count stays at 0.
  EXPECT_EQ(script->calls[image_slot::kInit], 0);
  // Without server checks the map is not asked.
  EXPECT_NE(makeImage(), nullptr);
}

TEST_F(ImageCreation, AnyoneButTheSuperUserGets928) {
  core_test::TempDir dir{platform_test::kTestUserDirMode};
  const std::string reason = platform_test::privilegeSkipReason(dir.path());
  if (!reason.empty()) GTEST_SKIP() << reason;
  platform_test::TestUser user = platform_test::testUser();
  // The creation runs under another user in a child, which reports back as text: the code, then
  // whether an object was made. A refusal therefore reads "928 none".
  auto child = platform_test::runAsUser(user.uid, user.gid, [this] {
    int rc = 0;
    imageObject_t* made = new_ImageObject(sess, &rc, 1, nullptr, 0);
    return std::to_string(rc) + (made == nullptr ? " none" : " made");
  });
  EXPECT_EQ(child.output, "928 none");
  EXPECT_EQ(script->calls[image_slot::kInit], 0);
}

class ImageWithoutPlugin : public ImageFixture {
 protected:
  void SetUp() override {
    // The flag is cleared before the base set-up runs, so that set-up already sees it. The
    // directory and the load then follow by hand, and creation meets a plug-in directory with no
    // image plug-in to load.
    withPlugin = false;
    ImageFixture::SetUp();
    makePluginDir();
    load();
  }
};

TEST_F(ImageWithoutPlugin, CreationGives4004AndLogsThatThePluginCouldNotBeLoaded) {
  int rc = 0;
  EXPECT_EQ(new_ImageObject(sess, &rc, 1, nullptr, 0), nullptr);
  EXPECT_EQ(rc, 4004);
  EXPECT_NE(log().find("VLM5250E An unexpected error occurred in new_ImageObject: image plugin "
                       "could not be loaded   return code 4004"),
            std::string::npos)
      << log();
}

// ---- The open request ------------------------------------------------------------

class ImageOpen : public ImageFixture {};

// Of the arguments, "vltc" and "foo" are dropped for want of a dash, "-x" for want of a value, and
// "mode=all" because a value alone is not enough. A value with a blank in it comes out in quotes.
TEST_F(ImageOpen, OptionStringTakesDashedArgumentsWithValuesQuotingBlanks) {
  struct Case {
    std::vector<std::string> args;
    std::string fromNode, proxyTarget;
    std::string want;
  };
  // The fixed first part ends in two blanks, and each argument kept adds one blank after itself.
  // That is why the row that keeps none still has two blanks before -TAPEPROMPT.
  const std::string base = "-IGNOREFAIL=YES  -snapshotroot=\"/snap 1\" -mode=all -TAPEPROMPT=NO";
  const std::vector<Case> cases = {
      {{"vltc", "-snapshotroot=/snap 1", "-mode=all", "foo", "-x"}, "", "", base},
      {{"vltc", "-snapshotroot=/snap 1", "-mode=all", "foo", "-x"}, "B", "", base + " -FROMNODE=B"},
      {{"vltc", "-snapshotroot=/snap 1", "-mode=all", "foo", "-x"}, "B", "T", base + " -ASNODE=T"},
      {{"vltc", "mode=all"}, "", "", "-IGNOREFAIL=YES  -TAPEPROMPT=NO"},
  };
  for (const Case& c : cases) {
    setArgs(c.args);
    // String 38 is the from-node; string 75, switched on by flag 74, is the proxy target. When
    // both are set, as in the row with B and T, the target wins: -ASNODE=T is sent and -FROMNODE
    // is left out.
    sess->sessSetString(38, c.fromNode.c_str());
    sess->sessSetString(39, "");
    sess->sessSetString(75, c.proxyTarget.c_str());
    sess->sessSetBool(74, c.proxyTarget.empty() ? 0 : 1);
    ASSERT_NE(makeImage(), nullptr);
    EXPECT_EQ(imgOpen(image), 0);
    EXPECT_EQ(std::string(script->open.options), c.want) << c.fromNode << "/" << c.proxyTarget;
    EXPECT_EQ(image->pluginHandle, 77u);
    release();
  }
}

TEST_F(ImageOpen, GeneratedPasswordsSendNoNodeOwnerOrPasswordButTheUserName) {
  sess->sessSetPassword("SECRET");
  sess->sessSetString(57, "alice");
  struct Case {
    int passwordAccess;
    const char* node;
    const char* password;
  };
  // With password access 1 the client node and password go out empty; with 0 they are NODE1 and
  // SECRET. The user name and user password are sent in both cases, so the switch must not touch
  // them.
  for (Case c : {Case{1, "", ""}, Case{0, "NODE1", "SECRET"}}) {
    options->passwordAccess = c.passwordAccess;
    ASSERT_NE(makeImage(), nullptr);
    ASSERT_EQ(imgOpen(image), 0);
    EXPECT_STREQ(script->open.clientNode, c.node);
    EXPECT_STREQ(script->open.clientPassword, c.password);
    EXPECT_STREQ(script->open.userName, "alice");
    EXPECT_STREQ(script->open.userPassword, "SECRET");
    EXPECT_STREQ(script->open.appType, "KVDIMG");
    EXPECT_EQ(script->open.stVersion, 1);
    release();
  }
}

TEST_F(ImageOpen, ServerFunction23FollowsBit23) {
  // The order 0 then 1 matters: the first pass relies on the bits the fixture has set, and bit 23
  // is not taken back once the second pass has added it.
  for (int on : {0, 1}) {
    if (on != 0)
      verb_session_test::setServerBits(sess, {10, 23});
    ASSERT_NE(makeImage(), nullptr);
    ASSERT_EQ(imgOpen(image), 0);
    EXPECT_EQ(script->open.serverFunc23, on);
    release();
  }
}

TEST_F(ImageOpen, AnOptionStringTooLongIsRefusedWithoutCallingThePlugin) {
  for (size_t length : {size_t{1300}, size_t{600}}) {
    // One argument over its room, or two that overflow the option string.
    std::string arg = "-a=" + std::string(length, 'v');
    // At 1300 the single argument is 1303 characters long, over the 1280 tested here. At 600 each
    // argument has 603 characters and passes alone, but two of them make 1206 before the fixed
    // parts are added.
    setArgs(length > 1280 ? std::vector<std::string>{"vltc", arg}
                          : std::vector<std::string>{"vltc", arg, arg});
    ASSERT_NE(makeImage(), nullptr);
    EXPECT_EQ(imgOpen(image), 109);
    EXPECT_EQ(script->calls[image_slot::kOpen], 0);
    release();
  }
  EXPECT_NE(log().find("VLM5250E"), std::string::npos);
}

// ---- Backing up one volume ----------------------------------------------------------

class ImageBackup : public ImageFixture {};

TEST_F(ImageBackup, SuccessPosts68_64_69_65WithTheVolumeSize) {
  // The size is 12884901893, more than 32 bits can hold. If the upper half were lost on the way
  // from the plug-in to the post, 5 would arrive instead.
  script->volumeSize = (uint64_t{3} << 32) + 5;
  ASSERT_NE(makeImage(), nullptr);
  EXPECT_EQ(imgSelective(image), 0);
  EXPECT_EQ(rec.codes(), (std::vector<int>{68, 64, 69, 65}));
  // The first post, 68, carries the capacity known before the send; post 69 carries the size that
  // the plug-in gave. The two differ on purpose, so that neither can stand in for the other.
  EXPECT_EQ(rec.posts[0].size, capacity);
  EXPECT_EQ(rec.posts[2].size, (uint64_t{3} << 32) + 5);
  EXPECT_EQ(script->calls[image_slot::kClose], 1);
  EXPECT_EQ(script->closeHandle, 77u);
  const piImgSendIn& send = script->send;
  EXPECT_EQ(send.stVersion, 4);
  EXPECT_EQ(send.handle, 77u);
  EXPECT_STREQ(send.fsName, volume.c_str());
  EXPECT_EQ(send.objType, 6);
  // ImageCallback receives nothing but its in and out records, so the object has to travel inside
  // the send request for reports to find their way back to it.
  EXPECT_EQ(send.imageObj, image);
  EXPECT_EQ(send.progressInterval, 1);
  EXPECT_EQ(send.bUseCondition, 1);
  EXPECT_EQ(send.fillBadSectors, 1);
  EXPECT_EQ(send.imageGapSize, 32);
  // The request record went back to its counter once 69 was posted.
  EXPECT_EQ(block.bytesSent, 0u);
}

// Codes 41 and 143 mean that the volume may be sent again, so no failure post 66 is made, and 41
// also marks the block for a retry elsewhere. Codes 9 and 12 are final and are posted. After a
// failed open there is no handle, hence no close.
TEST_F(ImageBackup, SendAndOpenOutcomes) {
  struct Case {
    int16_t openRc, sendRc;
    int want;
    std::vector<int> posts;
    bool retryElsewhere;
    int closes;
  };
  const std::vector<Case> cases = {
      {0, 41, 41, {68, 64}, true, 1},
      {0, 143, 143, {68, 64}, false, 1},
      {0, 9, 9, {68, 64, 66}, false, 1},
      {12, 0, 12, {68, 64, 66}, false, 0},
  };
  for (const Case& c : cases) {
    *script = imgTestScript_t{};
    // Resetting the script also wipes the handle it hands out, so 77 is put back before the next
    // open.
    script->handle = 77;
    script->openRc = c.openRc;
    script->sendRc = c.sendRc;
    rec.posts.clear();
    ASSERT_NE(makeImage(), nullptr);
    EXPECT_EQ(imgSelective(image), c.want);
    EXPECT_EQ(rec.codes(), c.posts) << c.sendRc;
    // The row that sets the flag runs first, so the later rows also show that it does not linger
    // from an earlier send.
    EXPECT_EQ((block.state & sources::kImgRetryElsewhere) != 0, c.retryElsewhere);
    EXPECT_EQ(script->calls[image_slot::kClose], c.closes);
    // Three posts mean that the last is the failure post 66. It must carry the code that
    // imgSelective returns, and the block's failure information must point at the request record.
    if (c.posts.size() == 3) {
      EXPECT_EQ(rec.posts[2].rc, c.want);
      EXPECT_EQ(txnFailInfo(&block), &info);
    }
    release();
  }
}

// The preparation comes before the first post and before the open, so a failure there leaves
// nothing to undo: no post 68, no plug-in session, just the code 3007 for the caller.
TEST_F(ImageBackup, AFileSpacePreparationFailureReturnsBeforeAnything) {
  prepareAnswer = 3007;
  ASSERT_NE(makeImage(), nullptr);
  EXPECT_EQ(imgSelective(image), 3007);
  EXPECT_TRUE(rec.codes().empty());
  EXPECT_EQ(script->calls[image_slot::kOpen], 0);
}

TEST_F(ImageBackup, AVolumeMissingFromTheClientTableGivesMinusOneUnposted) {
  ASSERT_NE(makeImage(), nullptr);
  fmSetFileSpace(spec, "/no/such/volume");
  EXPECT_EQ(imgSelective(image), -1);
  EXPECT_TRUE(rec.codes().empty());
  EXPECT_EQ(script->calls[image_slot::kSend], 0);
  // Nothing was sent or posted, yet close must run once, or the plug-in session would stay open
  // after this early return.
  EXPECT_EQ(script->calls[image_slot::kClose], 1);
}

TEST_F(ImageBackup, ReadSizeFollowsTheTestSwitchUpToOneMebibyte) {
  struct Case {
    bool on;
    uint32_t value;
    int32_t want;
  };
  // The switch's value counts in KiB: 1024 gives 1024 * 1024 = 1048576 bytes, the largest size
  // accepted. 2048 is over the limit and falls back to the default 262144 instead of being cut
  // down to the limit.
  for (Case c : {Case{false, 0, 262144}, Case{true, 1024, 1048576}, Case{true, 2048, 262144}}) {
    TEST_IMGREADSIZE.on = c.on ? 1 : 0;
    TEST_IMGREADSIZE.value = c.value;
    ASSERT_NE(makeImage(), nullptr);
    EXPECT_EQ(imgSelective(image), 0);
    EXPECT_EQ(script->send.readSize, c.want) << c.value;
    release();
  }
  // The switch is global to the process, so it is turned off again for the tests that follow.
  TEST_IMGREADSIZE.on = 0;
}

TEST_F(ImageBackup, SnapshotProvidersFallBackToAStaticImageWithANotice) {
  struct Case {
    int32_t provider;
    const char* snapshotRoot;
    int dynamicByUser;
    const char* notice;  // empty: no message 11487
    int32_t useExisting;
  };
  // A provider other than none gives a static image and a notice naming it, with two exceptions. A
  // given snapshot root is used as an existing snapshot, and a dynamic image chosen by the user
  // needs no snapshot; neither causes a notice.
  const std::vector<Case> cases = {
      {sources::kImgProviderNone, "", 0, "", 0},
      {sources::kImgProviderQuasnap, "", 0, "Quasnap", 0},
      {sources::kImgProviderVss, "", 0, "VSS", 0},
      {sources::kImgProviderLinuxLvm, "", 0, "LINUX LVM", 0},
      {sources::kImgProviderZfx2, "", 0, "ZFX2", 0},
      {sources::kImgProviderVss, "/snap/root", 0, "", 1},
      {sources::kImgProviderLinuxLvm, "", 1, "", 0},
  };
  for (const Case& c : cases) {
    // The captured messages are shared by all rows, so they are cleared here; a notice left from
    // an earlier row would upset the exact counts below.
    messages_test::captured().clear();
    options->snapshotProviderImage = c.provider;
    ASSERT_NE(makeImage(), nullptr);
    strcpy(image->imageOpts.snapshotName, c.snapshotRoot);
    // 2 stands for "not given". With 0 the row would state a choice of its own, and the fall-back
    // to a static image would prove nothing.
    image->imageOpts.dynamicImage = c.dynamicByUser != 0 ? 1 : 2;
    image->imageOpts.dynamicImageByUser = c.dynamicByUser;
    EXPECT_EQ(imgSelective(image), 0);
    const piImgSendIn& send = script->send;
    EXPECT_EQ(send.snapType, 13) << c.provider;
    EXPECT_EQ(send.isStatic, c.dynamicByUser != 0 ? 0 : 1) << c.provider;
    EXPECT_EQ(send.useExistingSnapshot, c.useExisting);
    if (c.useExisting != 0) {
      EXPECT_STREQ(send.snapshotName, "/snap/root");
    }
    if (c.notice[0] == '\0') {
      EXPECT_EQ(messages_test::countCaptured("VLM11487I"), 0) << c.provider;
    } else {
      EXPECT_EQ(messages_test::countCaptured(std::string("The ") + c.notice +
                                             " snapshot provider is not available for " + volume),
                1)
          << c.notice;
    }
    release();
  }
}

// INCLUDE.IMAGE statements through the option validation; the options are
// the process's for the statement's own values.
class ImageInclude : public ImageFixture {
 protected:
  void SetUp() override {
    ImageFixture::SetUp();
    savedOptions = optionsP;
    // The process-wide pointer can be redirected after the base set-up, once the fixture's options
    // exist. The old pointer is kept for the tear-down.
    optionsP = options;
    options->ieSourceTag = 0;
  }
  void TearDown() override {
    // The old pointer goes back before the base tear-down, so the process pointer does not outlive
    // the fixture's options.
    optionsP = savedOptions;
    ImageFixture::TearDown();
  }
  int statement(const std::string& value) {
    return options->optValidateOptionCL(value.c_str(), "INCLUDE.IMAGE", 0, 1, kOptSrcFile);
  }
  clientOptions* savedOptions = nullptr;
};

TEST_F(ImageInclude, TheStatementsProviderYieldsToTheUserInterfaceOnly) {
  ASSERT_EQ(statement(volume + " snapshotproviderimage=none imagegapsize=64"), 0);
  struct Case {
    // Despite its name, cacheSource is stored as the source of the image gap size. Source 0x18
    // separates the two rules: it contains 0x08, so the provider stays the user's, but it is not
    // equal to 8, so the gap size becomes the statement's 64.
    uint8_t providerSource, cacheSource;
    bool notice;  // the options' LINUX LVM stayed
    int32_t gapSize;
  };
  // Bit 8 of the provider's source keeps the user's provider; the gap
  // size's source must be exactly 8.
  for (Case c : {Case{kOptSrcFile, kOptSrcFile, false, 64}, Case{0x08, 0x08, true, 100},
                 Case{0x18, 0x18, true, 64}}) {
    messages_test::captured().clear();
    // The options get values unlike the statement's, so the outcome tells which side won: LINUX
    // LVM or none, 100 or 64. The send type is 13 either way, so the notice has to serve as
    // evidence for the provider.
    options->snapshotProviderImage = sources::kImgProviderLinuxLvm;
    options->imageGapSize = 100;
    options->imageGapSizeGiven = 1;
    options->optSource[sources::kImgOptSnapshotProviderImage] = c.providerSource;
    options->optSource[options::kOptIdImageGapSize] = c.cacheSource;
    ASSERT_NE(makeImage(), nullptr);
    EXPECT_EQ(imgSelective(image), 0);
    EXPECT_EQ(messages_test::countCaptured("VLM11487I"), c.notice ? 1 : 0) << int(c.providerSource);
    EXPECT_EQ(script->send.imageGapSize, c.gapSize) << int(c.cacheSource);
    EXPECT_EQ(script->send.snapType, 13);
    release();
  }
}

TEST(ImageIncludeMerge, WithoutValuesOrRequest102) {
  piImgSendIn in{};
  DccIEOptValFs values;
  clientOptions o(CLBackup);
  // One argument is null in turn while the others are good, so each check is proved by itself. The
  // null provider result is not at fault: the cache size test passes null there too and gets 0.
  EXPECT_EQ(GetInclImageOptions(nullptr, &values, &o, 0, nullptr), 102);
  EXPECT_EQ(GetInclImageOptions(&in, nullptr, &o, 0, nullptr), 102);
  EXPECT_EQ(GetInclImageOptions(&in, &values, nullptr, 0, nullptr), 102);
}

TEST(ImageIncludeMerge, ProviderAndDynamicImageRules) {
  struct Case {
    uint8_t provider;
    uint8_t dynamic;  // 0: not given
    uint8_t providerSource;
    int dynamicByUser;
    int32_t snapType, isStatic, chosen;
  };
  // In the first row VSS replaces type 13 with 3 and reports provider 2. In the third the
  // statement's dynamic "yes" makes the image non-static; in the fourth the user's own choice
  // blocks it, and in the fifth the provider source 0x18 does, so both stay static.
  const std::vector<Case> cases = {
      {kIESnapVss, 0, kOptSrcFile, 0, 3, 0, 2},
      {kIESnapLinuxLvm, 0, 0x08, 0, 13, 1, -1},
      {kIESnapNone, kIEDynamicImageYes, kOptSrcFile, 0, 13, 0, 0},
      {kIESnapNone, kIEDynamicImageYes, kOptSrcFile, 1, 13, 1, 0},
      {kIESnapNone, kIEDynamicImageYes, 0x18, 0, 13, 1, -1},
  };
  for (const Case& c : cases) {
    piImgSendIn in{};
    in.snapType = 13;
    DccIEOptValFs values;
    values.snapshotProviderImage = c.provider;
    values.snapshotProviderImageOverride = 1;
    // A missing dynamic statement is given the value "no" with its override off, so the override
    // flag has to decide whether the value counts.
    values.dynamicImage = c.dynamic != 0 ? c.dynamic : kIEDynamicImageNo;
    values.dynamicImageOverride = c.dynamic != 0 ? 1 : 0;
    clientOptions o(CLBackup);
    o.optSource[sources::kImgOptSnapshotProviderImage] = c.providerSource;
    // -1 is not a result that a row expects from a merged provider, so finding it afterwards shows
    // that the merge left the caller's variable alone.
    int32_t chosen = -1;
    EXPECT_EQ(GetInclImageOptions(&in, &values, &o, c.dynamicByUser, &chosen), 0);
    EXPECT_EQ(in.snapType, c.snapType) << int(c.provider) << "/" << int(c.dynamic);
    EXPECT_EQ(in.isStatic, c.isStatic) << int(c.provider) << "/" << int(c.dynamic);
    EXPECT_EQ(chosen, c.chosen);
  }
}

TEST(ImageIncludeMerge, ACacheSizeYieldsOnlyToASourceOfExactly8) {
  // The request starts at 90 and the statement says 40. Source 0x08 keeps 90, but 0x18 gives 40,
  // since the whole byte is compared and not the bit alone.
  for (uint8_t source : {kOptSrcFile, uint8_t{0x08}, uint8_t{0x18}}) {
    piImgSendIn in{};
    in.snapType = 13;
    in.cacheSize = 90;
    DccIEOptValFs values;
    ASSERT_NE(values.options, nullptr);
    values.options->snapshotCacheSize = 40;
    values.snapshotCacheSizeOverride = 1;
    clientOptions o(CLBackup);
    o.optSource[options::kOptIdSnapshotCacheSize] = source;
    EXPECT_EQ(GetInclImageOptions(&in, &values, &o, 0, nullptr), 0);
    EXPECT_EQ(in.cacheSize, source == 0x08 ? 90 : 40) << int(source);
  }
}

// ---- The backup callback --------------------------------------------------------------

class ImageCallbacks : public ImageFixture {};

TEST_F(ImageCallbacks, EachReportBecomesItsPostOrCount) {
  static const char kText[] = "volume is busy";
  // The report and the text are handed to the steps by address and are read while imgSelective
  // runs, so both must live until it returns.
  piImgRemoteOpReport remote{};
  remote.processId = 42;
  remote.totalBytes = 9000;
  strcpy(remote.nodeName, "FILER1");
  step(0, 4096);                 // progress
  step(8, 0, 123456);            // object size, posts 64
  step(9);                       // waiting: 70 once
  step(9);
  step(10);                      // status message kind 10
  step(13, 0, 0, const_cast<char*>(kText));
  step(12, 0, 0, &remote);       // remote operation
  step(11);                      // failure
  ASSERT_NE(makeImage(), nullptr);
  EXPECT_EQ(imgSelective(image), 0);
  std::vector<int> codes = rec.codes();
  // Posts 68 and 64 come before the send, and 69 and 65 after it. The eight steps in between give
  // seven posts, because the second waiting report is silent. The failure report posts 66, yet the
  // run ends in success: the result of the send decides that, not the report.
  EXPECT_EQ(codes, (std::vector<int>{68, 64, 67, 64, 70, 83, 83, 87, 66, 69, 65}));
  EXPECT_EQ(rec.posts[2].timerKind, 16);
  EXPECT_EQ(rec.posts[2].bytes, 4096u);
  EXPECT_DOUBLE_EQ(rec.posts[2].elapsed, 1.0e6);  // one second
  EXPECT_EQ(rec.posts[3].size, 123456u);
  EXPECT_EQ(rec.posts[5].statusKind, 10);
  // The status kind is not simply the report type: report 10 gives kind 10, but report 13, the one
  // with a text, gives kind 11.
  EXPECT_EQ(rec.posts[6].statusKind, 11);
  EXPECT_EQ(rec.posts[6].text, kText);
  EXPECT_EQ(rec.posts[7].rc, 42);
  EXPECT_EQ(rec.posts[7].size, 9000u);
  EXPECT_EQ(rec.posts[7].text, "FILER1");
  EXPECT_EQ(rec.posts[8].rc, -1);
  EXPECT_EQ(script->stepsRun, 8);
}

TEST_F(ImageCallbacks, TheRoutinesAnswerDecidesAbort) {
  // The routine's answer goes back to the plug-in as the abort flag: 0 and 140 let it carry on,
  // 101 and 102 stop it. A single progress report is enough to ask the question.
  for (int answer : {140, 0, 101, 102}) {
    *script = imgTestScript_t{};
    script->handle = 77;
    step(0, 1);
    rec.posts.clear();
    rec.answer = answer;
    ASSERT_NE(makeImage(), nullptr);
    imgSelective(image);
    EXPECT_EQ(script->steps[0].abortSeen, answer == 0 || answer == 140 ? 0 : 1) << answer;
    release();
  }
}

TEST_F(ImageCallbacks, SaveTimeStampChecksTheSessionThenRecordsTheImageDate) {
  // These are static because the replacement calls are plain function pointers, and a lambda with
  // a capture cannot be turned into one. They keep their contents between runs, hence the clear
  // below.
  static std::vector<std::string> calls;
  static int checkAnswer = 0, updateAnswer = 0;
  calls.clear();
  sources::ImageCalls seam{};
  seam.prepareFilespace = [](Sess_o*, corrCTable_t*, corrSTable_t*, fileSpec_t* s, char* out,
                             char*) {
    snprintf(out, kImgFsNameSize, "%s", s->fs);
    return 0;
  };
  seam.checkSession = [](Sess_o*, int load) {
    calls.push_back("check " + std::to_string(load));
    return checkAnswer;
  };
  seam.incrDateUpdate = [](Sess_o*, uint32_t fsID, char* fsName, uint16_t kind, nfDate* out) {
    calls.push_back("update " + std::to_string(fsID) + " " + fsName + " " + std::to_string(kind) +
                    (out == nullptr ? " nodate" : " date"));
    return updateAnswer;
  };
  sources::imgSetCalls(&seam);
  struct Case {
    int check, update;
    size_t callCount;
    int32_t abort;
  };
  // 0 and 140 count as success for both calls. An update that gives 57 aborts after two calls; a
  // check that gives 136 aborts after one, because the date must not be recorded over a session
  // that failed its check.
  for (Case c : {Case{0, 0, 2, 0}, Case{140, 140, 2, 0}, Case{0, 57, 2, 1}, Case{136, 0, 1, 1}}) {
    *script = imgTestScript_t{};
    script->handle = 77;
    step(15);
    calls.clear();
    checkAnswer = c.check;
    updateAnswer = c.update;
    ASSERT_NE(makeImage(), nullptr);
    spec->fsID = 12;
    imgSelective(image);
    // This has to be an assertion that ends the test, since the lines below index the list by
    // position.
    ASSERT_EQ(calls.size(), c.callCount) << c.check << "/" << c.update;
    EXPECT_EQ(calls[0], "check 0");
    if (c.callCount == 2) {
      EXPECT_EQ(calls[1], "update 12 " + volume + " 1024 nodate");
    }
    EXPECT_EQ(script->steps[0].abortSeen, c.abort);
    release();
  }
}

TEST_F(ImageCallbacks, MessageNumbersRaiseTheReturnCode) {
  // 1499 is a warning, 1112 the generic failure: a 1112 report raises with
  // the map of its code instead.
  step(0);
  script->steps[0].msgNum = 1112;
  // The generic message 1112 with code 0 holds nothing to map, so the process return code must
  // stay at 0.
  script->steps[0].rc = 0;
  ASSERT_NE(makeImage(), nullptr);
  imgSelective(image);
  EXPECT_EQ(GlobalRC::Instance()->get(), 0);
  release();

  // 1112 with a code: the code's own message raises.
  *script = imgTestScript_t{};
  script->handle = 77;
  step(0);
  script->steps[0].msgNum = 1112;
  script->steps[0].rc = 4004;
  ASSERT_NE(makeImage(), nullptr);
  imgSelective(image);
  EXPECT_EQ(GlobalRC::Instance()->get(), GlobalRC::codeForMessage(DccRCMap::ccMap(4004)));
  release();
  // The return code belongs to the process and still holds what 4004 raised. Unless it is cleared,
  // that value could be taken for the one expected from message 5250.
  GlobalRC::Instance()->clearAllRC();

  *script = imgTestScript_t{};
  script->handle = 77;
  step(0);
  script->steps[0].msgNum = 5250;
  ASSERT_NE(makeImage(), nullptr);
  imgSelective(image);
  EXPECT_EQ(GlobalRC::Instance()->get(), GlobalRC::codeForMessage(5250));
  // The comparison above would also hold if both sides were 0, so this line shows that the message
  // really raised something.
  EXPECT_GT(GlobalRC::Instance()->get(), 0);
}

TEST_F(ImageCallbacks, ByteCountsFromThePluginsThreadsAddUp) {
  // Four threads with 500 reports make 2000 additions of 1, 2 and 3, or 2000, 4000 and 6000 in
  // total. The single step adds 10 and 20 to the first two. An addition made outside the object's
  // mutex could be lost and leave a total short.
  script->threadCount = 4;
  script->reportsPerThread = 500;
  script->threadCbType = 14;
  script->threadBytes[0] = 1;
  script->threadBytes[1] = 2;
  script->threadBytes[2] = 3;
  step(5);
  script->steps[0].bytes[0] = 10;
  script->steps[0].bytes[1] = 20;
  ASSERT_NE(makeImage(), nullptr);
  // The leftover 999 must be gone before the first report is counted; otherwise the total would be
  // 3009 instead of 2010.
  block.bytesSent = 999;  // zeroed before the send
  EXPECT_EQ(imgSelective(image), 0);
  EXPECT_EQ(block.bytesSent, 10u + 2000u);
  EXPECT_EQ(block.bytesCompressed, 20u + 4000u);
  EXPECT_EQ(block.serverStats[2], 6000u);
}

}  // namespace

namespace {

TEST(ImageFileSpecs, AnImageRequestNamesTheLoweredDeviceWithTheMatchAllName) {
  // The device name is lowered in place, so it has to be a writable array; a string literal must
  // not be changed.
  char device[] = "/DEV/Loop7";
  backupSpec spec;
  ASSERT_EQ(PrepareImgBackup(device, &spec), 0);
  EXPECT_STREQ(device, "/dev/loop7");
  ASSERT_NE(spec.fileSpecP, nullptr);
  EXPECT_STREQ(spec.fileSpecP->fs, "/dev/loop7");
  EXPECT_NE(std::string(spec.fileSpecP->ll).find('*'), std::string::npos) << spec.fileSpecP->ll;
  // The file specification belongs to the caller once the call has succeeded. It is released here
  // because the next call stores a new one in the same request.
  fmDeleteFileSpec(spec.fileSpecP);
  char name[] = "/boot";
  ASSERT_EQ(PrepareDRImgBackup(name, &spec), 0);
  EXPECT_STREQ(spec.fileSpecP->fs, "/boot");
  EXPECT_STREQ(spec.fileSpecP->hl, "/boot/");
  fmDeleteFileSpec(spec.fileSpecP);
  EXPECT_EQ(PrepareImgBackup(nullptr, &spec), 102);
}

}  // namespace
