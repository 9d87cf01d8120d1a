// The services object: its slot order (the interface to separately built
// plug-ins), a test plug-in calling the slots through the object, the trace
// switches and test flags it carries, and plug-in object creation for
// plug-ins.
#include "common/platform/client_util.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "common/core/tracked_memory.h"
#include "common/messages/trace_classes.h"
#include "common/platform/plugin_test_support.h"
#include "common/platform/test_plugin_results.h"

namespace {

using plugin_test::PluginFixture;

// The table entry a pointer to a virtual member function names: the Itanium
// ABI stores 1 + the entry's byte offset from the table's address point.
template <typename Member>
int entryOf(Member member) {
  // Two words, the size a pointer to member has under this ABI: the function word, and the
  // adjustment of this, which the result does not use.
  struct {
    uintptr_t ptr;
    ptrdiff_t adj;
  } rep;
  // Keeps the copy below in bounds: it fails the build where a member pointer has another size.
  static_assert(sizeof(Member) == sizeof rep);
  memcpy(&rep, &member, sizeof rep);
  // An odd word marks a virtual function: for suStrCpy (wide, wide) it is 17, so (17 - 1) / 8 =
  // entry 2 with 8-byte pointers. An even word is the address of a non-virtual function and gives
  // -1, which equals no row's slot - 1.
  return (rep.ptr & 1) != 0 ? static_cast<int>((rep.ptr - 1) / sizeof(void*)) : -1;
}

// The system's slot n is entry n - 1: slots 0 and 1 are the table header and
// the destructor takes entries 0 and 1.
TEST(ClientUtilSlots, OrderIsTheSystems) {
  using S = SharedUtil;
  using C = ClientUtil;
  struct Row {
    int entry;
    int slot;
  };
  // The casts choose one overload, since the template cannot deduce its type from an overloaded
  // name. A virtual function added or removed in the middle shifts the entry of every one after
  // it, so the rows from there on fail.
  const Row rows[] = {
      {entryOf(static_cast<wchar_t* (S::*)(wchar_t*, const wchar_t*)>(&S::suStrCpy)), 3},
      {entryOf(static_cast<char* (S::*)(char*, const char*)>(&S::suStrCpy)), 6},
      {entryOf(static_cast<wchar_t* (S::*)(wchar_t*, const wchar_t*, uint32_t)>(&S::suStrnCpy)), 7},
      {entryOf(static_cast<char* (S::*)(char*, const char*, uint32_t)>(&S::suStrnCpy)), 10},
      {entryOf(static_cast<wchar_t* (S::*)(wchar_t*, const wchar_t*)>(&S::suStrCat)), 11},
      {entryOf(static_cast<char* (S::*)(char*, const char*)>(&S::suStrCat)), 14},
      {entryOf(static_cast<wchar_t* (S::*)(const wchar_t*, wchar_t)>(&S::suStrChr)), 15},
      {entryOf(static_cast<char* (S::*)(const char*, char)>(&S::suStrrChr)), 18},
      {entryOf(static_cast<int (S::*)(const wchar_t*, const wchar_t*)>(&S::suStrCmp)), 19},
      {entryOf(static_cast<int (S::*)(const char*, const char*)>(&S::suStrCmp)), 22},
      {entryOf(static_cast<int (S::*)(const wchar_t*, const wchar_t*)>(&S::suStriCmp)), 23},
      {entryOf(static_cast<int (S::*)(const char*, const char*)>(&S::suStriCmp)), 26},
      {entryOf(static_cast<int (S::*)(const wchar_t*, const wchar_t*, uint32_t)>(&S::suStrnCmp)),
       27},
      {entryOf(static_cast<int (S::*)(const char*, const char*, uint32_t)>(&S::suStrnCmp)), 29},
      {entryOf(static_cast<wchar_t* (S::*)(const wchar_t*, const wchar_t*)>(&S::suStrStr)), 30},
      {entryOf(static_cast<char* (S::*)(const char*, const char*)>(&S::suStrStr)), 31},
      {entryOf(static_cast<char* (S::*)(char*, const char*)>(&S::suStrDup)), 32},
      {entryOf(static_cast<wchar_t* (S::*)(const wchar_t*)>(&S::suStrDup)), 35},
      {entryOf(static_cast<uint32_t (S::*)(const wchar_t*)>(&S::suStrLen)), 36},
      {entryOf(static_cast<uint32_t (S::*)(const char*)>(&S::suStrLen)), 37},
      {entryOf(static_cast<uint32_t (S::*)(const char*)>(&S::suStrLenInByte)), 39},
      {entryOf(static_cast<wchar_t* (S::*)(wchar_t*)>(&S::suStrUpper)), 40},
      {entryOf(static_cast<wchar_t* (S::*)(wchar_t*)>(&S::suStrLower)), 42},
      {entryOf(static_cast<char* (S::*)(char*, uint32_t)>(&S::suStrnUpper)), 44},
      {entryOf(static_cast<char* (S::*)(char*)>(&S::suStrLower)), 45},
      {entryOf(static_cast<int (S::*)(const wchar_t*, wchar_t**, int)>(&S::suStrToL)), 46},
      {entryOf(static_cast<uint64_t (S::*)(const char*, char**, int)>(&S::suStrToUll)), 53},
      {entryOf(static_cast<double (S::*)(const char*, char**)>(&S::suStrToD)), 55},
      {entryOf(static_cast<char* (S::*)(char*, const char*)>(&S::suStrTok)), 57},
      {entryOf(&S::suMemAlloc), 58},
      {entryOf(&S::suMemFree), 59},
      {entryOf(&S::suMemCalloc), 60},
      {entryOf(&S::suSetTraceArray), 61},
      {entryOf(static_cast<void (S::*)(const char*, int, const wchar_t*)>(&S::suTrPuts)), 62},
      {entryOf(static_cast<int (S::*)(const char*, int, const char*, ...)>(&S::suTrPrintf)), 65},
      {entryOf(static_cast<int (S::*)(const char*)>(&S::suLogMsg)), 66},
      {entryOf(static_cast<int (S::*)(wchar_t*, int, ...)>(&S::suNlsprintf)), 69},
      {entryOf(&S::suNlprintf), 70},
      {entryOf(&S::suNlfprintf), 71},
      {entryOf(&S::suCmdExecute), 72},
      {entryOf(&S::suMutexInit), 73},
      {entryOf(&S::suMutexUnlock), 76},
      {entryOf(&S::suCreatePluginObj), 77},
      {entryOf(&S::suDestroyPluginObj), 78},
      {entryOf(&C::suIsPluginAvailable), 79},
      {entryOf(&C::suNewHdwPluginObj), 80},
      {entryOf(&C::suDeleteHdwPluginObj), 81},
      {entryOf(&C::suOpenHdwPluginObj), 82},
      {entryOf(&C::suPerformActionHdwObj), 85},
      {entryOf(&C::suCreateSnapshotPluginObj), 86},
  };
  for (const Row& row : rows) EXPECT_EQ(row.entry, row.slot - 1) << "slot " << row.slot;
}

// ---- A plug-in calling the slots ---------------------------------------------

class ServicesFromPlugin : public PluginFixture {
 protected:
  // The flags are set before load() because a ClientUtil copies them when it is constructed; a
  // later change would show only after suSetTraceArray.
  void SetUp() override {
    PluginFixture::SetUp();
    makePluginDir();
    addPlugin(VLT_TEST_PI_IMAGE, "libPiImage.so");
    addPlugin(VLT_TEST_PI_NAS, "libPiTestNas.so");
    addPlugin(VLT_TEST_PI_SNAP, "libPiSnap.so");
    TR_SNAPSHOT = 1;
    TEST_NAS_OFS.on = 1;
    TEST_NAS_OFS.value = 42;
    load();
    // Keeps the last image handle found. One image plug-in was added, so there is one to find, and
    // image stays 0 if it did not load.
    for (uint16_t h : handles(kPiTypeImage)) image = h;
    ASSERT_NE(image, 0);
  }
  // The flags are globals of the process, so they are cleared here or the later tests would start
  // with them on.
  void TearDown() override {
    TR_SNAPSHOT = 0;
    TEST_NAS_OFS.on = 0;
    TEST_NAS_OFS.value = 0;
    PluginFixture::TearDown();
  }
  // Makes an image plug-in object, has it call the services, and destroys it again. The results
  // come back by value, but their block outlives the object: the caller has to free it through
  // freeBlock.
  testPluginResults_t run(uint8_t createType, uint32_t stackPosition) {
    int code = -1;
    // The plug-in's only way to the host's services: the pointer goes in with the query input, so
    // ClientUtilP must be set by the time run() is called.
    piInitIn_t in{1, ClientUtilP, nullptr};
    piInitOut_t out{1, {}};
    Plugin_t* object = new_PiObj(getPiGlobalTableHandle(), image, &in, &out, &code);
    testPluginResults_t results{};
    EXPECT_NE(object, nullptr);
    // An ASSERT cannot be used in a function that returns a value, so a failed creation returns
    // zeroed results by hand, and sawServices is then 0.
    if (object == nullptr) return results;
    testPluginRequest_t request{createType, stackPosition};
    // This slot is in the plug-in object's own function table, numbered apart from the services
    // object's slots.
    EXPECT_EQ(object->funcs.slot[2](&request, &results), 0);
    // Saved before the object is destroyed, as its table cannot be read afterwards.
    freeBlock = object->funcs.slot[3];
    destroy_PiObj(object);
    return results;
  }
  uint16_t image = 0;
  piFunc_t freeBlock = nullptr;
};

TEST_F(ServicesFromPlugin, StringMemoryMutexAndFlagSlotsReachTheHost) {
  testPluginResults_t r = run(kPiTypeNas, kPiSnapStackFileSystem);
  // Stops here if the plug-in had no services, as the checks below would only compare zeros.
  ASSERT_EQ(r.sawServices, 1) << "the query input carried no services object";
  EXPECT_EQ(r.narrowLength, 3u);
  EXPECT_EQ(r.wideLength, 4u);
  EXPECT_STREQ(r.widened, L"Plug");
  EXPECT_EQ(r.caseCompare, 0);
  EXPECT_STREQ(r.upper, "ABCdef");
  // The value is below the 32-bit minimum of -2147483648, so it comes through whole only if the
  // slot returns all 64 bits.
  EXPECT_EQ(r.parsed, -9000000000LL);
  for (int rc : r.mutexRc) EXPECT_EQ(rc, 0);
  EXPECT_EQ(r.trSnapshot, 1);
  // This switch was left off, which shows that the plug-in reads the entry of its index and not a
  // 1 from everywhere.
  EXPECT_EQ(r.trSnapshotDetail, 0);
  EXPECT_EQ(r.nasOfsSet, 1);
  EXPECT_EQ(r.nasOfsValue, 42u);

  // Slot 58 gave a block of the host's tracked allocator: its guards stand
  // around the plug-in's 100 bytes. Slot 59 (through the plug-in) frees it;
  // the leak check at exit would report it otherwise.
  ASSERT_NE(r.block, nullptr);
  EXPECT_EQ(chkSnake(r.block, __FILE__, __LINE__), 0);
  uint32_t guard;
  // The guard is the four bytes just before the block; they are copied out, so no alignment or
  // type is assumed.
  memcpy(&guard, static_cast<char*>(r.block) - 4, sizeof guard);
  EXPECT_EQ(guard, 0xABCDDCBAu);
  // Index 99 is the last of the 100 bytes, so the plug-in could write the block to its end.
  EXPECT_EQ(static_cast<unsigned char*>(r.block)[99], 0x5A);
  ASSERT_NE(freeBlock, nullptr);
  // The library is still loaded: the table holds it until termination.
  EXPECT_EQ(freeBlock(r.block, nullptr), 0);
}

TEST_F(ServicesFromPlugin, PluginObjectsForPlugins) {
  testPluginResults_t r = run(kPiTypeNas, kPiSnapStackVolumeManager);
  // A NAS plug-in is registered, yet slot 79 answers 0.
  EXPECT_EQ(IsPluginAvailable(kPiTypeNas), 1);
  EXPECT_EQ(r.available, 0);
  EXPECT_EQ(r.created, 1);
  EXPECT_EQ(r.createCode, 0);
  EXPECT_STREQ(r.createdName, "PITESTNAS");
  // Only a file-system snapshot provider is registered.
  EXPECT_EQ(r.snapshotCreated, 0);
  // This is kSuRcNoSnapshotProvider. A snapshot plug-in is registered but has another stack
  // position, so the code is written; with no snapshot plug-in at all it would be left alone.
  EXPECT_EQ(r.snapshotCode, 665);
  // Has to come before r is assigned again, since r holds the only pointer to this run's block.
  if (freeBlock != nullptr) freeBlock(r.block, nullptr);

  // The reverse case: no hardware plug-in is registered, while the stack position is now the one
  // the snapshot plug-in has.
  r = run(kPiTypeHdw, kPiSnapStackFileSystem);
  EXPECT_EQ(r.snapshotCreated, 1);
  EXPECT_EQ(r.snapshotCode, 0);
  EXPECT_EQ(r.created, 0);
  EXPECT_EQ(r.createCode, -1) << "no plug-in of the type: the code is not touched";
  if (freeBlock != nullptr) freeBlock(r.block, nullptr);
}

TEST_F(PluginFixture, ObjectCreationWithoutPluginsOfTheType) {
  makePluginDir();
  addPlugin(VLT_TEST_PI_IMAGE, "libPiImage.so");
  // The process's object: a plug-in keeps the one it is given until it ends.
  ClientUtilP = new ClientUtil();
  ClientUtil& util = *ClientUtilP;
  // A value that none of these calls stores, so a code still at 77 proves that the call left it
  // alone.
  int code = 77;
  EXPECT_EQ(util.suCreatePluginObj(kPiTypeImage, &code), nullptr) << "no table yet";
  EXPECT_EQ(code, 77);
  load();
  // An image plug-in is loaded by now, so the null result comes from the null code pointer alone.
  EXPECT_EQ(util.suCreatePluginObj(kPiTypeImage, nullptr), nullptr);
  EXPECT_EQ(util.suCreateSnapshotPluginObj(&code, 1), nullptr);
  EXPECT_EQ(code, 77) << "no snapshot plug-in: the code is not touched";
  EXPECT_EQ(util.suCreateSnapshotPluginObj(nullptr, 1), nullptr);
  Plugin_t* object = util.suCreatePluginObj(kPiTypeImage, &code);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(code, 0);
  util.suDestroyPluginObj(object);
  util.suDestroyPluginObj(nullptr);
  EXPECT_EQ(util.suNewHdwPluginObj(&code), nullptr);
  EXPECT_EQ(util.suOpenHdwPluginObj(nullptr, nullptr, nullptr), 0);
}

// ---- Trace switches and test flags -----------------------------------------------

TEST(ClientUtilFlags, TraceSwitchesAreTakenAtConstructionByIndex) {
  struct Row {
    trFlag_t* flag;
    int index;
  };
  const Row rows[] = {{&TR_DISKMAP, 1},
                      {&TR_DISKMAP_DETAIL, 2},
                      {&TR_HCI, 3},
                      {&TR_HCI_DETAIL, 4},
                      {&TR_SNAPDIFFDUMPNAME, 5},
                      {&TR_SNAPSHOT, 6},
                      {&TR_SNAPSHOT_DETAIL, 7},
                      {&TR_SNAPSHOT_DRIVER, 8},
                      {&TR_SNAPSHOT_DRIVER_DETAIL, 9},
                      {&TR_VDM, 12},
                      {&TR_KELBASE, 14},
                      {&TR_VSS, 16}};
  // One switch at a time is on while the object is built and off again before the check, so the 1
  // must come from the object's copy. All 50 entries are read: with TR_VDM on, entry 12 is 1 and
  // entries 11 and 13 must stay 0.
  for (const Row& row : rows) {
    *row.flag = 1;
    ClientUtil util;
    *row.flag = 0;
    for (int i = 0; i < kSuTraceSwitches; ++i)
      EXPECT_EQ(util.traceArray[i], i == row.index ? 1 : 0)
          << "switch " << i << " for " << row.index;
  }
  // Taken once: a later change shows only after suSetTraceArray.
  TR_SNAPSHOT = 1;
  // Built between the two assignments: it takes TR_SNAPSHOT as on and TR_SNAPSHOT_DETAIL as still
  // off.
  ClientUtil util;
  TR_SNAPSHOT_DETAIL = 1;
  EXPECT_EQ(util.traceArray[kSuTrSnapshotDetail], 0);
  EXPECT_EQ(util.suSetTraceArray(), 0);
  EXPECT_EQ(util.traceArray[kSuTrSnapshot], 1);
  EXPECT_EQ(util.traceArray[kSuTrSnapshotDetail], 1);
  TR_SNAPSHOT = 0;
  TR_SNAPSHOT_DETAIL = 0;
  // Taking the switches anew must also clear entries that were 1, not just set new ones.
  util.suSetTraceArray();
  EXPECT_EQ(util.traceArray[kSuTrSnapshot], 0);
}

TEST(ClientUtilFlags, TestFlagsAreCopiedByIndex) {
  struct Row {
    TestFlag_t* flag;
    int index;
  };
  const Row rows[] = {{&TEST_SNAP_QUASNAP_DEBUG, 1},
                      {&TEST_SNAP_QUASNAP_TEST1, 2},
                      {&TEST_SNAP_QUASNAP_TEST2, 3},
                      {&TEST_SNAP_QUASNAP_TEST3, 4},
                      {&TEST_SNAP_QUASNAP_CACHESIZE, 5},
                      {&TEST_SNAP_USER_INTERACT, 7},
                      {&TEST_SNAP_VSS_QUERY, 9},
                      {&TEST_NAS_OFS, 10},
                      {&TEST_SKIPVFILER, 11}};
  for (const Row& row : rows) {
    row.flag->on = 1;
    // Each flag gets a value of its own, such as 1010 for TEST_NAS_OFS at index 10, so an entry
    // filled from the wrong flag shows.
    row.flag->value = 1000u + static_cast<uint32_t>(row.index);
    ClientUtil util;
    row.flag->on = 0;
    row.flag->value = 0;
    for (int i = 0; i < kSuTestFlags; ++i) {
      EXPECT_EQ(util.testArray[i].set, i == row.index ? 1 : 0) << "flag " << i;
      if (i == row.index) {
        EXPECT_EQ(util.testArray[i].value, 1000u + static_cast<uint32_t>(i));
      }
    }
  }
}

TEST(ClientUtilFlags, WorkAreaIsAZeroedTrackedBlock) {
  ClientUtil util;
  ASSERT_NE(util.workArea, nullptr);
  EXPECT_EQ(chkSnake(util.workArea, __FILE__, __LINE__), 0);
  uint64_t total;
  // The allocator keeps the total size in the eight bytes that start 16 before the block. For the
  // work area that is 8733 + 20 = 8753.
  memcpy(&total, static_cast<char*>(util.workArea) - 16, sizeof total);
  EXPECT_EQ(total - 20, kSuWorkAreaSize) << "the tracked block's size less its 20-byte overhead";
  const auto* bytes = static_cast<const unsigned char*>(util.workArea);
  // ASSERT ends the test at the first byte that is not zero, instead of reporting up to 8733
  // failures.
  for (size_t i = 0; i < kSuWorkAreaSize; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

// ---- Slots with a rule of their own --------------------------------------------

// The narrow counted upper-casing maps in place: it keeps the byte length
// where an upper-case character takes more bytes, and the text past 2303
// characters (a round trip through a wide buffer would lose both).
TEST(ClientUtilStrings, NarrowCountedUpperKeepsTheBufferAndTheText) {
  const char* saved = setlocale(LC_ALL, nullptr);
  // Copied at once, because the next setlocale call may overwrite the string that saved points to.
  std::string savedLocale = saved != nullptr ? saved : "C";
  // In a UTF-8 locale the two bytes C9 90 are read as one character, which the case below depends
  // on.
  ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
  ClientUtil util;
  const std::string grows =
      "\xC9\x90"
      "bc";  // U+0250, whose upper case takes 3 bytes
  // A block of exactly the text and its terminator, 5 bytes, so growing the text by even one byte
  // would write past its end.
  char* text = static_cast<char*>(malloc(grows.size() + 1));
  memcpy(text, grows.c_str(), grows.size() + 1);
  // The count is in characters: 3 covers all 4 bytes. Counted in bytes it would end after the b
  // and leave the c in lower case.
  util.suStrnUpper(text, 3);
  EXPECT_EQ(strlen(text), grows.size());
  EXPECT_EQ(std::string(text + 2), "BC");
  free(text);

  std::string longText(3000, 'a');
  util.suStrnUpper(longText.data(), 3000);
  EXPECT_EQ(strlen(longText.c_str()), 3000u);
  EXPECT_EQ(longText.substr(0, 3), "AAA");

  wchar_t wide[] = L"ab";
  // The count is more than the text holds; the mapping ends at the terminator.
  util.suStrnUpper(wide, 10);
  EXPECT_STREQ(wide, L"AB");
  wchar_t lower[] = L"XyZ";
  util.suStrLower(lower);
  EXPECT_STREQ(lower, L"xyz");
  // The cast picks the wide overload, as a bare nullptr would fit both.
  EXPECT_EQ(util.suStrUpper(static_cast<wchar_t*>(nullptr)), nullptr);
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  setlocale(LC_ALL, savedLocale.c_str());
}

TEST(ClientUtilOutput, TracePutsWritesFileLineAndText) {
  ClientUtil util;
  testing::internal::CaptureStderr();
  util.suTrPuts("pi.cpp", 12, "narrow text");
  util.suTrPuts("pi.cpp", 13, L"wide text");
  // Both forms must reach the same stream, in call order, each with its own newline.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pi.cpp:12: narrow text\npi.cpp:13: wide text\n");
  // The result is the command's exit code itself, 3, and not the raw wait status, which would be 3
  // * 256 = 768.
  EXPECT_EQ(util.suCmdExecute("exit 3", 1), 3);
}

}  // namespace
