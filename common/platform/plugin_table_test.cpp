// The plug-in table: loading from the installation's plugins directory (and
// refusing what another user could have put there), handles, entry queries,
// plug-in objects and their codes, termination, the report and the texts.
#include "common/platform/plugin_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/core/timers.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/platform/platform_constants.h"
#include "common/platform/plugin_test_support.h"
#include "common/platform/privilege_test_support.h"
#include "common/platform/test_plugin_results.h"

namespace {

using plugin_test::directoryOrder;
using plugin_test::PluginFixture;

// Adds nothing to the fixture. These tests arrange the plug-in directory themselves before load(),
// unlike PluginObjects, whose SetUp has already loaded two libraries when the test body starts.
class PluginTable : public PluginFixture {};

TEST_F(PluginTable, EmptyDirectoryGivesAnEmptyTableThatOffersNothing) {
  makePluginDir();
  addPlugin(VLT_TEST_PI_IMAGE, "PiImage.so");  // no "lib": not a candidate
  load();
  EXPECT_EQ(status(), kPiStatusNoCandidates);
  EXPECT_TRUE(handles().empty());
  // The unary plus promotes the uint8_t to int, so a failure message shows the type as a number
  // and not as a character.
  for (uint8_t type : {0, 5, 8, 9, 11, 12, 13, 14}) EXPECT_EQ(IsPluginAvailable(type), 0) << +type;
  uint8_t support[kPiSupportSlots];
  // Starting at -1 lets the check for 32 show that the call wrote the count, even though no
  // plug-in is registered.
  int count = -1;
  EXPECT_EQ(piGetSupportArray(getPiGlobalTableHandle(), support, &count), 32);
  EXPECT_EQ(count, 32);
  for (uint8_t byte : support) EXPECT_EQ(byte, 0xFF);
}

// A regular file takes the place of the directory. psGetPluginInstallDir still answers this path,
// because the entry exists; only the later attempt to open it as a directory fails. That gives a
// status different from the one for an empty directory.
TEST_F(PluginTable, PluginsEntryThatIsNotADirectoryGivesOpenFailureAndEmptyTable) {
  FILE* f = fopen(pluginDir.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  char dir[kPiDirSize];
  psGetPluginInstallDir(dir);
  EXPECT_EQ(std::string(dir), pluginDir);
  load();
  EXPECT_EQ(status(), 0xC4020000u);
  EXPECT_TRUE(handles().empty());
}

// makePluginDir is deliberately not called, so the entry is absent and the built-in path is
// answered. load() is not called either, which keeps the result independent of what that path
// holds on the machine.
TEST_F(PluginTable, MissingPluginsDirectoryFallsBackToTheBuiltInDirectory) {
  char dir[kPiDirSize];
  EXPECT_EQ(psGetPluginInstallDir(dir), 0);
  EXPECT_STREQ(dir, "/opt/morvane/kvd/client/ba/bin/plugins");
}

// Handles follow the directory's order, which the case makes differ from
// the names' order so that a loader sorting by name would fail.
TEST_F(PluginTable, TwoLibrariesGetHandles1313And1314InDirectoryOrder) {
  // The order in which a directory lists its entries belongs to the file system and can't be
  // requested, so the loop tries up to 50 name pairs until the B name is listed before the A name.
  // The B library is the NAS one, so after such a pair handle 1313 must belong to NAS and 1314 to
  // the image plug-in.
  makePluginDir();
  std::vector<std::string> order;
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::string a = "libPiA" + std::to_string(attempt) + ".so";
    std::string b = "libPiB" + std::to_string(attempt) + ".so";
    addPlugin(VLT_TEST_PI_IMAGE, a);
    addPlugin(VLT_TEST_PI_NAS, b);
    order = directoryOrder(pluginDir);
    if (order.size() == 2 && order[0] == b) break;
    // Both files go before the next attempt, otherwise the directory would hold more than two
    // candidates and the size check above could not succeed again.
    unlink((pluginDir + "/" + a).c_str());
    unlink((pluginDir + "/" + b).c_str());
    // Without this, a failed last attempt would leave two names in the vector and pass the size
    // assertion below with the wrong order.
    order.clear();
  }
  ASSERT_EQ(order.size(), 2u) << "the directory never listed the later name first";
  load();
  EXPECT_EQ(status(), 0u);
  ASSERT_EQ(handles(), (std::vector<uint16_t>{1313, 1314}));
  // The expected paths come from the observed listing, so handle, name, path and type are all tied
  // to the same directory position.
  piInfoBlock first = info(1313);
  piInfoBlock second = info(1314);
  EXPECT_STREQ(first.piName, "PITESTNAS");
  EXPECT_EQ(std::string(first.libPath), pluginDir + "/" + order[0]);
  EXPECT_STREQ(second.piName, "PITESTIMG");
  EXPECT_EQ(std::string(second.libPath), pluginDir + "/" + order[1]);
  EXPECT_EQ(first.piType, kPiTypeNas);
  EXPECT_EQ(second.piType, kPiTypeImage);
  piInfoBlock none;
  EXPECT_EQ(piGetPluginInfo(getPiGlobalTableHandle(), 1315, &none), 0);
  EXPECT_EQ(piGetPluginInfo(getPiGlobalTableHandle(), 0, &none), 0);

  // Entry queries: by type, and by every bit of the mask (image 0x3, NAS 0x5).
  EXPECT_EQ(handles(kPiTypeImage), (std::vector<uint16_t>{1314}));
  EXPECT_EQ(handles(kPiTypeSnapshot), (std::vector<uint16_t>{}));
  EXPECT_EQ(handles(0, 0x1), (std::vector<uint16_t>{1313, 1314}));
  EXPECT_EQ(handles(0, 0x4), (std::vector<uint16_t>{1313}));
  // The mask 0x6 needs bits 0x2 and 0x4 together. The image map 0x3 lacks 0x4 and the NAS map 0x5
  // lacks 0x2, so neither matches; a test for any common bit would have returned both.
  EXPECT_EQ(handles(0, 0x6), (std::vector<uint16_t>{}));
  EXPECT_EQ(handles(0, 0x80), (std::vector<uint16_t>{}));

  uint8_t support[kPiSupportSlots];
  int count = 0;
  piGetSupportArray(getPiGlobalTableHandle(), support, &count);
  // All 32 slots are compared, so a level stored under a wrong type is caught as well as a missing
  // one.
  for (int type = 0; type < 32; ++type)
    EXPECT_EQ(support[type], type == 5 ? 10 : type == 8 ? 0x16 : 0xFF) << type;
  EXPECT_EQ(IsPluginAvailable(kPiTypeImage), 1);
  EXPECT_EQ(IsPluginAvailable(kPiTypeNas), 1);
  EXPECT_EQ(IsPluginAvailable(kPiTypeSnapshot), 0);

  // The pointer is taken before the second call, since a rebuild would show as a different table.
  piTable* table = getPiGlobalTableHandle();
  piInitGlobalPluginTable();
  EXPECT_EQ(getPiGlobalTableHandle(), table) << "a second build must do nothing";
}

// Whichever of the two files the directory lists first, the image plug-in must get 1313, because a
// skipped library uses up no handle.
TEST_F(PluginTable, LibraryWithoutQueryEntryIsSkippedWithTwoLoggedLinesAndNoHandle) {
  makePluginDir();
  addPlugin(VLT_TEST_PI_NOQUERY, "libPiNoQuery.so");
  addPlugin(VLT_TEST_PI_IMAGE, "libPiImage.so");
  load();
  ASSERT_EQ(handles(), (std::vector<uint16_t>{1313}));
  EXPECT_STREQ(info(1313).piName, "PITESTIMG");
  std::string text = log();
  size_t at = text.find("dlsym() of piQueryApp failed.\n");
  ASSERT_NE(at, std::string::npos) << text;
  // The search for the system's text starts after the newline that ends the first message, so the
  // two must be separate lines in this order. The assertion above guarantees that the position is
  // valid and that a newline is found.
  size_t next = text.find('\n', at) + 1;
  EXPECT_NE(text.find("undefined symbol: piQueryApp", next), std::string::npos) << text;
  // The image type's missing entry leaves its slot empty, logged the same way.
  EXPECT_NE(text.find("dlsym() of piImgQueryDisk failed."), std::string::npos);
}

TEST_F(PluginTable, BrokenLibraryIsSkippedWithTheLoadersMessage) {
  makePluginDir();
  // The file's mode comes from the process umask, which has to remove write permission for group
  // and others; a file they can write is refused for that reason, and the dlopen message expected
  // below would not be logged.
  FILE* f = fopen((pluginDir + "/libPiBroken.so").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("not an object file", f);
  fclose(f);
  load();
  EXPECT_TRUE(handles().empty());
  EXPECT_NE(log().find("dlopen() of " + pluginDir + "/libPiBroken.so failed.\n"),
            std::string::npos);
}

// What another user could have written is never loaded.
struct UnsafeCase {
  // Becomes the suffix of the generated test name, so it must be unique in the table and hold only
  // characters that googletest accepts there.
  const char* name;
  // The two modes are applied separately to the directory and the library, so that a row can break
  // one rule while everything else stays acceptable.
  mode_t dirMode;
  mode_t fileMode;
  // The two ownership flags need root at run time, because the test has to give the directory or
  // file to another user.
  bool otherOwnsDir;
  bool otherOwnsFile;
  bool link;
  // The creation status, which describes the search and not the loading. A refused directory gives
  // 0xC4020000, while a refused file was still found as a candidate and leaves 0, although the
  // table ends up empty in both cases.
  uint32_t status;
  const char* logged;
};

// Joins the plug-in fixture with googletest's parameter interface, so that one test body can use
// both the directory helpers and GetParam().
class UnsafePlugins : public PluginFixture, public ::testing::WithParamInterface<UnsafeCase> {};

TEST_P(UnsafePlugins, AreSkipped) {
  const UnsafeCase& c = GetParam();
  // The ownership rows are skipped, not failed, when the process is not root or the test user does
  // not exist; the permission and link rows run for any user.
  platform_test::TestUser user = platform_test::testUser();
  if ((c.otherOwnsDir || c.otherOwnsFile) && (geteuid() != 0 || !user.found))
    GTEST_SKIP() << "needs root and the test user vlttest to own a file";
  makePluginDir(c.dirMode);
  std::string path;
  if (c.link) {
    // The link's target is an acceptable library whose name does not match "libPi*", so the link
    // is the only candidate and being a link is the only reason to refuse it.
    std::string real = addPlugin(VLT_TEST_PI_IMAGE, "image.so");
    path = pluginDir + "/libPiLink.so";
    ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
  } else {
    path = addPlugin(VLT_TEST_PI_IMAGE, "libPiImage.so", c.fileMode);
  }
  if (c.otherOwnsFile) {
    ASSERT_EQ(chown(path.c_str(), user.uid, user.gid), 0);
  }
  if (c.otherOwnsDir) {
    ASSERT_EQ(chown(pluginDir.c_str(), user.uid, user.gid), 0);
  }
  // Loading comes after every change of mode and owner, since the checks look at the state found
  // at load time.
  load();
  EXPECT_TRUE(handles().empty());
  EXPECT_EQ(status(), c.status);
  // The handle list is empty for each row, so the logged text is what shows which of the two
  // checks, directory or file, did the refusing.
  EXPECT_NE(log().find(c.logged), std::string::npos) << log();
}

constexpr char kDirRefused[] = "no plug-in is loaded from it";
constexpr char kFileRefused[] = "it is not loaded";

// Each row departs from the accepted state (0755, own user, regular file) in one point only. For
// example 0775 adds the group write bit 020, and 0757 adds the write bit 002 for others.
INSTANTIATE_TEST_SUITE_P(
    Loader, UnsafePlugins,
    ::testing::Values(
        UnsafeCase{"DirectoryWritableByGroup", 0775, 0755, false, false, false, 0xC4020000u,
                   kDirRefused},
        UnsafeCase{"DirectoryWritableByOthers", 0757, 0755, false, false, false, 0xC4020000u,
                   kDirRefused},
        UnsafeCase{"DirectoryOfAnotherUser", 0755, 0755, true, false, false, 0xC4020000u,
                   kDirRefused},
        UnsafeCase{"FileWritableByGroup", 0755, 0775, false, false, false, 0u, kFileRefused},
        UnsafeCase{"FileWritableByOthers", 0755, 0757, false, false, false, 0u, kFileRefused},
        UnsafeCase{"FileOfAnotherUser", 0755, 0755, false, true, false, 0u, kFileRefused},
        UnsafeCase{"SymbolicLink", 0755, 0755, false, false, true, 0u, kFileRefused}),
    [](const ::testing::TestParamInfo<UnsafeCase>& info) { return std::string(info.param.name); });

// ---- Objects --------------------------------------------------------------------

class PluginObjects : public PluginFixture {
 protected:
  // Loads one plug-in whose type can be used and one whose type is not supported for objects.
  // Directory order decides which of them gets 1313, so the handles are looked up by type instead
  // of being assumed.
  void SetUp() override {
    PluginFixture::SetUp();
    makePluginDir();
    addPlugin(VLT_TEST_PI_IMAGE, "libPiImage.so");
    addPlugin(VLT_TEST_PI_CRYPT, "libPiCrypt.so");
    load();
    for (uint16_t h : handles()) {
      if (info(h).piType == kPiTypeImage) image = h;
      if (info(h).piType == kPiTypeEncryption) crypt = h;
    }
    // 0 is never a handle, so it serves as "not found". A fatal failure here makes googletest skip
    // the test body, which therefore may rely on both handles.
    ASSERT_NE(image, 0);
    ASSERT_NE(crypt, 0);
  }
  // Both blocks live on this function's stack, which is enough because new_PiObj runs the
  // plug-in's initialisation entry before it returns. initCode is passed through to the test
  // plug-in and chooses its result; null lets the initialisation succeed.
  Plugin_t* create(uint16_t handle, int16_t* initCode, int* code) {
    piInitIn_t in{1, ClientUtilP, initCode};
    piInitOut_t out{1, {}};
    return new_PiObj(getPiGlobalTableHandle(), handle, &in, &out, code);
  }
  uint16_t image = 0;
  uint16_t crypt = 0;
};

// Matches PiObjectAllocator and simulates exhausted memory.
static void* failingAllocator(size_t) { return nullptr; }

TEST_F(PluginObjects, CreationFailuresGiveTheirCodes) {
  int code = 0;
  EXPECT_EQ(new_PiObj(nullptr, image, nullptr, nullptr, &code), nullptr);
  EXPECT_EQ(code, 4001);
  // A shallow copy shares the real entries and differs only in the eye-catcher, so 4001 must come
  // from that check and not from a failed search. The copy owns nothing and is simply dropped.
  piTable foreign = *getPiGlobalTableHandle();
  foreign.eyeCatcher = 0x12345678;
  code = 0;
  EXPECT_EQ(new_PiObj(&foreign, image, nullptr, nullptr, &code), nullptr);
  EXPECT_EQ(code, 4001);
  // With two libraries loaded the valid handles are 1313 and 1314, so the table is accepted and
  // the entry search itself fails.
  EXPECT_EQ(create(9999, nullptr, &code), nullptr);
  EXPECT_EQ(code, 4004);
  // This handle is registered, which the fixture has asserted; the refusal therefore concerns the
  // type and gives 4005, not 4004.
  EXPECT_EQ(create(crypt, nullptr, &code), nullptr);
  EXPECT_EQ(code, 4005);
  // The allocator is a process-wide setting, so it is put back straight after the one call; left
  // in place, it would make later object creations in this process fail with 102.
  platform::piSetObjectAllocator(failingAllocator);
  EXPECT_EQ(create(image, nullptr, &code), nullptr);
  platform::piSetObjectAllocator(nullptr);
  EXPECT_EQ(code, 102);
}

TEST_F(PluginObjects, FailedInitIsReturnedSignExtendedAndLeavesThePluginUninitialised) {
  struct Row {
    int16_t initCode;
    int expected;
  };
  // The middle row tells sign extension from zero extension: 0x8001 as a 16-bit value is 32769 -
  // 65536 = -32767, whereas zero extension would give 32769. The positive 17 must pass through
  // unchanged.
  for (Row row : {Row{-2, -2}, Row{static_cast<int16_t>(0x8001), -32767}, Row{17, 17}}) {
    int code = 0;
    EXPECT_EQ(create(image, &row.initCode, &code), nullptr);
    EXPECT_EQ(code, row.expected);
  }
  // Whether a plug-in counts as initialised is seen only indirectly here: termination calls
  // initialised plug-ins alone, so after three failed attempts no termination line may appear.
  piGlobalTerminate();
  EXPECT_EQ(log().find("PITESTIMG terminated"), std::string::npos)
      << "an uninitialised plug-in must not be terminated";
}

TEST_F(PluginObjects, ObjectCopiesTheInfoAndTheTypesEntryTable) {
  int code = -1;
  Plugin_t* object = create(image, nullptr, &code);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_STREQ(object->info.piName, "PITESTIMG");
  EXPECT_EQ(std::string(object->info.libPath), pluginDir + "/libPiImage.so");
  // piImgInit, piTerminate, piImgBeginQuery, piImgClose exist; piImgQueryDisk
  // (slot 9) does not, and the image type has no slot past 9.
  for (int slot = 0; slot < kPiFunctionSlots; ++slot)
    EXPECT_EQ(object->funcs.slot[slot] != nullptr, slot <= 3) << slot;
  // The services entry works from the object: the plug-in reached the host.
  testPluginRequest_t request{kPiTypeSnapshot, 1};
  testPluginResults_t results;
  // Slot 2 is piImgBeginQuery, called through the object's own copy of the entry table.
  EXPECT_EQ(object->funcs.slot[2](&request, &results), 0);
  EXPECT_EQ(results.sawServices, 1);
  // Slot 3, piImgClose, receives the block that the query filled in. It has to run before
  // destroy_PiObj, because the entry pointer is read from the object.
  object->funcs.slot[3](results.block, nullptr);
  destroy_PiObj(object);
  destroy_PiObj(nullptr);
}

TEST_F(PluginObjects, TerminationEndsInitialisedPluginsOnceAndForgetsTheTable) {
  int code = -1;
  Plugin_t* object = create(image, nullptr, &code);
  ASSERT_NE(object, nullptr);
  destroy_PiObj(object);
  EXPECT_EQ(log().find("PITESTIMG terminated"), std::string::npos) << "destroy only frees";
  // Runs the image plug-in's piTerminate but leaves the table and the entry's initialised state
  // alone, so piGlobalTerminate below terminates the same plug-in again.
  piResetAPI();
  EXPECT_NE(log().find("PITESTIMG terminated"), std::string::npos) << "piResetAPI";
  // Remembers the end of the log, so that the next search finds only a new line and not the one
  // piResetAPI has just caused.
  size_t before = log().size();
  piGlobalTerminate();
  EXPECT_NE(log().find("PITESTIMG terminated", before), std::string::npos);
  EXPECT_EQ(getPiGlobalTableHandle(), nullptr);
  EXPECT_TRUE(handles().empty());
  EXPECT_EQ(IsPluginAvailable(kPiTypeImage), 0);
  before = log().size();
  // With the table gone both calls must do nothing, which the unchanged log size shows.
  piGlobalTerminate();
  piResetAPI();
  EXPECT_EQ(log().size(), before) << "nothing is left to terminate";
  // The saved handle is now stale, but the table is checked first: the null table gives 4001
  // before any search for an entry.
  EXPECT_EQ(new_PiObj(getPiGlobalTableHandle(), image, nullptr, nullptr, &code), nullptr);
  EXPECT_EQ(code, 4001);
}

TEST_F(PluginObjects, TerminatingTableAnswersNoEntries) {
  piTable* table = getPiGlobalTableHandle();
  // The state is set by hand because piGlobalTerminate would also free the table. Setting it back
  // and getting 2 entries shows that the earlier 0 came from the state alone.
  table->state = kPiTableTerminating;
  uint16_t out[kPiMaxPlugins];
  EXPECT_EQ(piGetPluginEntries(table, 0, 0, out), 0);
  table->state = kPiTableReady;
  EXPECT_EQ(piGetPluginEntries(table, 0, 0, out), 2);
}

// ---- The report -------------------------------------------------------------------

TEST_F(PluginTable, ReportShowsBothVersionFormsTheSnapshotBlockAndTheTable) {
  makePluginDir();
  addPlugin(VLT_TEST_PI_IMAGE, "libPiImage.so");
  addPlugin(VLT_TEST_PI_NAS, "libPiTestNas.so");
  addPlugin(VLT_TEST_PI_SNAP, "libPiSnap.so");
  load();
  std::string expected = "<<< Installed plug-ins: >>>\n";
  // The report follows load order, which is directory order, so the expected text is put together
  // in the order the directory lists the files. The image plug-in shows the short three-part
  // version, the other two the four-part version with a tag.
  for (const std::string& name : directoryOrder(pluginDir)) {
    std::string path = pluginDir + "/" + name;
    if (name == "libPiImage.so")
      expected +=
          "Test plug-in PITESTIMG\n"
          "plug-in name : PITESTIMG\n"
          "library name : libPITESTIMG\n"
          "library path : " +
          path +
          "\n"
          "function map : 0x00000003\n"
          "plug-in type : Image\n"
          "plug-in ver. : 5.1.2\n"
          "plug-in info.: NONE\n\n";
    else if (name == "libPiTestNas.so")
      expected +=
          "Test plug-in PITESTNAS\n"
          "plug-in name : PITESTNAS\n"
          "library name : libPITESTNAS\n"
          "library path : " +
          path +
          "\n"
          "function map : 0x00000005\n"
          "plug-in type : NAS\n"
          "plug-in ver. : 5.3.0.7 T-PITESTNAS\n"
          "plug-in info.: NONE\n\n";
    else
      expected +=
          "Test plug-in PITESTSNAP\n"
          "plug-in name : PITESTSNAP\n"
          "library name : libPITESTSNAP\n"
          "library path : " +
          path +
          "\n"
          "function map : 0x00000008\n"
          "plug-in type : SNAPSHOT\n"
          "plug-in ver. : 6.1.5.0 T-PITESTSNAP\n"
          "plug-in info.: <Provider:UNKNOWN:99> <Stack Position:File-System> "
          "<SnapFuncMap:0x00000101>\n\n";
  }
  // Only slots with a stored level are printed: type 5 with 10 (0x0a) and type 8 with 0x16. The
  // snapshot plug-in is listed above but has no line here. A status of 0 is printed without the 0x
  // prefix that a nonzero one carries.
  expected +=
      "<<< Plug-in table information >>>\n"
      "Plug-in directory search path       : " +
      pluginDir +
      "\n"
      "Plug-in name criteria               : libPi*\n"
      "Plug-in load member name            : n/a\n"
      "Supported plug-in type/server level : 0x05, 0x0000000a\n"
      "Supported plug-in type/server level : 0x08, 0x00000016\n"
      "Return code from piTable creation   : 00000000\n\n";
  testing::internal::CaptureStdout();
  piQueryPlugin(1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
  testing::internal::CaptureStdout();
  // The short report must equal the long one up to the table heading. The searched text does not
  // match the "Installed" heading, so the cut falls after the last plug-in.
  piQueryPlugin(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            expected.substr(0, expected.find("<<< Plug-in table")));
}

// An empty table replaces the heading and the list with one sentence, prints "none" in place of
// the level lines, and still reports why the table is empty through its status.
TEST_F(PluginTable, ReportOfAnEmptyTable) {
  makePluginDir();
  load();
  testing::internal::CaptureStdout();
  piQueryPlugin(1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "No plug-ins currently installed.\n\n"
            "<<< Plug-in table information >>>\n"
            "Plug-in directory search path       : " +
                pluginDir +
                "\n"
                "Plug-in name criteria               : libPi*\n"
                "Plug-in load member name            : n/a\n"
                "Supported plug-in type/server level : none\n"
                "Return code from piTable creation   : 0xc1020000\n\n");
}

// ---- Texts --------------------------------------------------------------------------

TEST(PluginTexts, TypeNames) {
  struct Row {
    uint8_t type;
    const char* name;
  };
  // Besides the known types, the rows cover both ends of the 8-bit range, 0 and 255, and 6, a gap
  // between known values.
  const Row rows[] = {{4, "Encryption"}, {5, "Image"},    {8, "NAS"},      {9, "SNAPSHOT"},
                      {11, "Verdmail"},  {12, "Kelbase"}, {13, "HDW"},     {14, "WINTIERBA"},
                      {0, "Invalid"},    {6, "Invalid"},  {255, "Invalid"}};
  for (const Row& row : rows) {
    // The longest name, "Encryption", needs 11 bytes with its terminator and so fits the
    // documented 16.
    char out[16];
    piGetPluginType(row.type, out);
    EXPECT_STREQ(out, row.name) << +row.type;
  }
}

TEST(PluginTexts, ProvidersAndSnapshotTypes) {
  char out[256];
  piGetSnapProviderStr(4, out);
  EXPECT_STREQ(out, "Hardware Storage Server Snapshot Provider");
  piGetSnapProviderStr(12, out);
  EXPECT_STREQ(out, "ZNX QRV VSS HW Provider");
  piGetSnapProviderStr(0, out);
  EXPECT_STREQ(out, "UNKNOWN:0");
  // 12 is still a known provider and 13 is not, so this checks the upper edge of the known range;
  // an unknown number is kept in the text.
  piGetSnapProviderStr(13, out);
  EXPECT_STREQ(out, "UNKNOWN:13");

  // 0x101 sets bits 0 and 8. The second name stands twelfth in the full list below, which shows
  // that the output follows the name table's order and not the bit numbers.
  piGetSnapTypeStr(0x101, out);
  EXPECT_STREQ(out, "Copy-On-Write, Reverse Incremental-copy");
  piGetSnapTypeStr(0, out);
  EXPECT_STREQ(out, "");
  // Sets all 14 low bits, giving 14 names. The text takes 222 bytes with its terminator, which
  // leaves little of the 256; a longer or additional name must keep within that.
  piGetSnapTypeStr(0x3FFF, out);
  EXPECT_STREQ(out,
               "Copy-On-Write, Full-copy, Incremental-refresh, Virtualized Copy, Raw Copy, "
               "Incremental, No-copy, Cancel, Cancel Full-copy, Cancel No-copy, Cancel "
               "Incremental-copy, Reverse Incremental-copy, Reverse Full-copy, Snapshot Set");
}

TEST(PluginTexts, SpecificInformation) {
  char out[256];
  piSnapSpecificBlock_t block{1, 0, 2, 3, 0xABC, 0};
  piGetPluginSpecificInfo(kPiTypeSnapshot, &block, out);
  EXPECT_STREQ(out, "<Provider:VSS> <Stack Position:Volume Manager> <SnapFuncMap:0x00000abc>");
  block.stackPosition = 3;
  piGetPluginSpecificInfo(kPiTypeSnapshot, &block, out);
  EXPECT_STREQ(out, "<Provider:VSS> <Stack Position:HARDWARE> <SnapFuncMap:0x00000abc>");
  // Unknown values are shown, not rejected: the position appears as a bare number, the provider
  // with an UNKNOWN prefix.
  block.stackPosition = 7;
  block.provider = 99;
  piGetPluginSpecificInfo(kPiTypeSnapshot, &block, out);
  EXPECT_STREQ(out, "<Provider:UNKNOWN:99> <Stack Position:7> <SnapFuncMap:0x00000abc>");
  // The block is still a filled snapshot block, so the type alone decides that it is not
  // interpreted.
  piGetPluginSpecificInfo(kPiTypeImage, &block, out);
  EXPECT_STREQ(out, "NONE");
  piGetPluginSpecificInfo(kPiTypeSnapshot, nullptr, out);
  EXPECT_STREQ(out, "NONE");
}

// ---- Performance counters and image specifications -------------------------------

TEST(PerformanceCounters, StayDisabledHereAndRateByWholeSeconds) {
  PerformanceCounterData_t data;
  // Fills the record with nonzero bytes, so that the zero and null fields checked below must have
  // been written by the initialisation.
  memset(&data, 0x5A, sizeof data);
  initPerformanceCounterData(&data);
  EXPECT_EQ(data.enabled, 0);
  EXPECT_EQ(data.timer, nullptr);
  data.counter64[0] = 1000;
  reportPerformanceCounterData(&data);
  EXPECT_EQ(data.rate[0], 0.0) << "a disabled record is not reported";

  // Enabled as another platform would: ten seconds into the run.
  data.enabled = 1;
  data.timer = dsCreateTimer();
  ASSERT_NE(data.timer, nullptr);
  // Moves the start back, so the timer reads ten seconds without any waiting.
  data.timer->start -= 10;
  data.counter64[3] = 25;
  // The largest 32-bit value shows that the counter is treated as unsigned: 4294967295 / 10 =
  // 429496729.5. Its rate is in slot 5, because the 32-bit counters follow the four 64-bit ones.
  data.counter32[1] = 0xFFFFFFFFu;
  reportPerformanceCounterData(&data);
  EXPECT_DOUBLE_EQ(data.rate[0], 100.0);
  EXPECT_DOUBLE_EQ(data.rate[3], 2.5);
  EXPECT_DOUBLE_EQ(data.rate[5], 429496729.5);
  cleanupPerformanceCounterData(&data);
  EXPECT_EQ(data.enabled, 0);
  EXPECT_EQ(data.timer, nullptr);
}

TEST(ImageFileSpecs, VolumeNameBecomesTheFileSpace) {
  struct Row {
    const char* volume;
    const char* fs;
  };
  // "/dev//" has 6 characters and loses one slash, while "/dev/" with exactly 5 keeps its own.
  // "/data/" keeps its slash because the name does not begin with "/dev/".
  const Row rows[] = {{"/dev/vg0/lv1/", "/dev/vg0/lv1"},
                      {"/dev//", "/dev/"},
                      {"/dev/", "/dev/"},
                      {"/data/", "/data/"},
                      {"/dev/sdb1", "/dev/sdb1"}};
  for (const Row& row : rows) {
    fileSpec_t* spec = psCreateImgFileSpec(row.volume);
    ASSERT_NE(spec, nullptr);
    EXPECT_STREQ(spec->fs, row.fs) << row.volume;
    EXPECT_STREQ(spec->hl, "");
    EXPECT_STREQ(spec->ll, "");
    // The caller owns each returned specification and has to delete it.
    fmDeleteFileSpec(spec);
  }
  char fsName[64];
  fileSpec_t* source = psCreateImgRestSrcFileSpec("/dev/sdc2/", fsName);
  ASSERT_NE(source, nullptr);
  EXPECT_STREQ(fsName, "/dev/sdc2");
  // Flag 0 gives a new specification and leaves source usable for the next call, so both are
  // deleted separately.
  fileSpec_t* same = psCreateImgRestDestFileSpec("/dev/sdd1/", source, 0);
  ASSERT_NE(same, nullptr);
  EXPECT_STREQ(same->fs, "/dev/sdd1");
  fmDeleteFileSpec(same);
  // A nonzero flag takes the other path, the destination operand parser; the restoreDestFlag
  // checked below tells the two apart.
  fileSpec_t* dest = psCreateImgRestDestFileSpec("/restore/here/", source, 1);
  ASSERT_NE(dest, nullptr);
  EXPECT_EQ(dest->restoreDestFlag, 1);
  fmDeleteFileSpec(dest);
  fmDeleteFileSpec(source);
  EXPECT_EQ(psCreateImgFileSpec(nullptr), nullptr);
}

}  // namespace
