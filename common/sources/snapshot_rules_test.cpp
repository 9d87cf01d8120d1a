// The snapshot object's fixed rules that need no plug-in: the result map,
// the criteria match, the layouts the plug-in reads, and what an object that
// was never initialised (every object on this platform) answers.
#include <gtest/gtest.h>

#include <cstring>

#include "common/core/tracked_memory.h"
#include "common/platform/file_hooks.h"
#include "common/sources/pi_snapshot.h"
#include "common/sources/snap_volume_list.h"

namespace {

// The map is called without an object, so no plug-in is involved. Entry points answer int16_t,
// which makes 32767 and -32768 the extremes a plug-in can return; both have to fall through to 653
// like any other unlisted value.
TEST(SnapshotRcMap, FollowsTheTableAndMapsEveryUnlistedValueToAFailedSnapshot) {
  const struct {
    // The map is not one-to-one: raw 0 and 9 both give 0, and raw 5 gives the same 653 as every
    // unlisted value, so a client code cannot be turned back into a raw one.
    int raw, client;
  } cases[] = {{-1, -1},  {0, 0},     {1, 102},  {2, 109},  {3, 651},  {4, 652},  {5, 653},
               {6, 654},  {7, 659},   {8, 660},  {9, 0},    {10, 163}, {11, 162}, {12, 114},
               {13, 661}, {14, 656},  {15, 657}, {16, 658}, {17, 655}, {18, 662}, {19, 663},
               {21, 671}, {22, 673},  {26, 675}, {27, 676}, {28, 677}, {30, 268}, {32, 650},
               {33, 6122}, {34, 679}, {35, 680}, {36, 681}, {37, 6129}, {38, 683},
               // Unlisted, busy among them.
               {20, 653}, {23, 653},  {24, 653}, {25, 653}, {29, 653}, {31, 653}, {39, 653},
               {-2, 653}, {4004, 653}, {32767, 653}, {-32768, 653}};
  // The raw value goes into the failure text because many rows expect 653 and the codes alone
  // would not tell which row failed.
  for (const auto& c : cases)
    EXPECT_EQ(DccPISnapshot::mapSnapshotRc(c.raw), c.client) << "raw " << c.raw;
}

// In a request, zero for the stack position, provider or either bit map asks for nothing there.
// The version has no such wildcard.
piSnapCriteria_t criteria(uint16_t version, int32_t stack, int32_t provider, uint32_t funcs,
                          uint32_t fs) {
  piSnapCriteria_t c;
  // Clears the unused half-word too, which no assignment below sets.
  memset(&c, 0, sizeof c);
  c.stVersion = version;
  c.stackPos = stack;
  c.snapProvider = provider;
  c.funcMap = funcs;
  c.fsMap = fs;
  return c;
}

TEST(SnapshotCriteria, MatchNeedsEqualVersionEqualOrAnyStackAndProviderAndEveryRequestedBit) {
  DccPISnapshot snap;
  // Function bits 0 and 8 and file-system bits 1 and 2 are on offer. A request for 0x102 fails
  // because 0x102 & 0x101 is 0x100, not 0x102; a request for 0x9 shares no bit with 0x6.
  const piSnapCriteria_t available = criteria(1, 2, 7, 0x101, 0x6);
  const struct {
    piSnapCriteria_t requested;
    int match;
    const char* why;
  } cases[] = {
      {criteria(1, 0, 0, 0, 0), 1, "only the version asked"},
      {criteria(1, 2, 7, 0x101, 0x6), 1, "all equal"},
      {criteria(1, 2, 0, 0x100, 0x2), 1, "a subset of the bits, any provider"},
      {criteria(2, 0, 0, 0, 0), 0, "another version"},
      {criteria(1, 3, 0, 0, 0), 0, "another stack position"},
      {criteria(1, 0, 8, 0, 0), 0, "another provider"},
      {criteria(1, 0, 0, 0x102, 0), 0, "a function bit missing"},
      {criteria(1, 0, 0, 0, 0x9), 0, "a file-system bit missing"},
  };
  // The order of the arguments matters: the request comes first. With the subset row swapped,
  // 0x101 would be asked of a block offering only 0x100.
  for (const auto& c : cases)
    EXPECT_EQ(snap.matchPluginCriteria(&c.requested, &available), c.match) << c.why;
  // A null on either side counts as no match, not as an error code.
  EXPECT_EQ(snap.matchPluginCriteria(nullptr, &available), 0);
  EXPECT_EQ(snap.matchPluginCriteria(&available, nullptr), 0);
}

TEST(SnapshotCriteria, CopyTakesTheTwentyBytesOfTheBlock) {
  DccPISnapshot snap;
  uint8_t block[32];
  // The bytes run from 0xC0 to 0xDF without a repeat, so a copy taken from a shifted position
  // would differ.
  for (int i = 0; i < 32; ++i) block[i] = static_cast<uint8_t>(0xC0 + i);
  auto* copy = static_cast<uint8_t*>(snap.copyPluginCriteria(block));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(memcmp(copy, block, 20), 0);
  // The copy belongs to the caller and goes back through the tracked allocator, not through free.
  vltFree(copy, __FILE__, __LINE__);
  EXPECT_EQ(snap.copyPluginCriteria(nullptr), nullptr);
}

// The status record, the data record and the request blocks at the offsets
// the plug-in reads, written field by field and read back as bytes.
TEST(SnapshotRecords, FieldsLandAtTheOffsetsThePluginReads) {
  kvdSnapshotStatus_t status;
  // Bytes 2 and 3 are padding that no field covers. The comparison below includes them, so they
  // must be zeroed first.
  memset(&status, 0, sizeof status);
  status.version = 1;
  // Four different bytes make the order visible: on little-endian x86_64 this value is stored as
  // 4, 3, 2, 1 from offset 4.
  status.status = 0x01020304;
  status.result = 0x0A0B0C0D;
  const uint8_t statusBytes[12] = {1, 0, 0, 0, 4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A};
  EXPECT_EQ(memcmp(&status, statusBytes, sizeof statusBytes), 0);

  auto* data = static_cast<kvdSnapshotData_t*>(calloc(1, sizeof(kvdSnapshotData_t)));
  data->version = 2;
  data->cmdResult = 7;
  data->flag = 1;
  data->innerVersion = 1;
  // The four names follow one another without padding, so the last one starts at 14 + 3 * 2305 =
  // 6929.
  strcpy(data->name4, "D");
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  // Each number is small enough to fit its lowest byte, which little-endian storage puts at the
  // field's own offset.
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(bytes[4], 7);
  EXPECT_EQ(bytes[8], 1);
  EXPECT_EQ(bytes[12], 1);
  EXPECT_EQ(bytes[6929], 'D');
  free(data);

  kvdSnapshotOptions_t options;
  memset(&options, 0, sizeof options);
  // The two neighbouring words get different values, so swapping them in the struct would show.
  options.setArg = 0x55;
  options.snapshotType = 0x66;
  const auto* o = reinterpret_cast<const uint8_t*>(&options);
  EXPECT_EQ(o[48], 0x66);
  EXPECT_EQ(o[52], 0x55);
}

// The backup controller's object on this platform: never initialised.
TEST(SnapshotUninitialised, EveryStepAnswersWithoutCallingAnything) {
  // setPIType is never called on this object, which is what leaves isInit at 0 and makes the steps
  // below refuse.
  DccPISnapshot snap;
  EXPECT_EQ(snap.isInit(), 0);
  EXPECT_EQ(snap.shutdownSnapshot(0, 1, 0), 0);
  EXPECT_EQ(snap.cbThreadChangeNumReturn(0), 0);
  kvdSnapVolumeList_t volume;
  initSnapList(&volume);
  kvdSnapshotOptions_t options;
  memset(&options, 0, sizeof options);
  uint32_t handle = 0;
  // The block has to exist for the 115 answers: a null one is refused earlier with 109.
  auto* data = static_cast<kvdSnapshotData_t*>(calloc(1, sizeof(kvdSnapshotData_t)));
  EXPECT_EQ(snap.initializeSnapshot(&volume, &options, &handle), 115);
  // Arguments are checked before the state of the object, so a null volume gives 109 even here,
  // where a complete call gives 115.
  EXPECT_EQ(snap.initializeSnapshot(nullptr, &options, &handle), 109);
  // The set call has its own refusal code, 113 instead of the 115 of the single steps.
  EXPECT_EQ(snap.initializeSnapshotSet(0, &handle), 113);
  EXPECT_EQ(snap.preStartSnapshot(0, data), 115);
  EXPECT_EQ(snap.preStartSnapshot(0, nullptr), 109);
  EXPECT_EQ(snap.startSnapshot(0, data), 115);
  EXPECT_EQ(snap.postStartSnapshot(0, data), 115);
  EXPECT_EQ(snap.snapshotAction(1, 1, nullptr, nullptr), 115);
  EXPECT_EQ(snap.endSnapshot(1, 0), 115);
  EXPECT_EQ(snap.cancelSnapshot(1), 115);
  EXPECT_EQ(snap.terminateSnapshot(1), 115);
  // Like shutdownSnapshot above, this answers 0 on an object that was never set up, while the
  // single steps it stands beside answer 115.
  EXPECT_EQ(snap.StopSnapshot(1, 1, 0), 0);
  // 77 is a marker: it must still be there after the -1, which shows that a failed query leaves
  // the output alone.
  int rc = 77;
  EXPECT_EQ(snap.getSnapshotCBRc(1, &rc), -1);
  EXPECT_EQ(rc, 77);
  EXPECT_EQ(snap.getSnapshotCBRc(1, nullptr), 109);
  free(data);
  // Holds only while no test has left snapshot support switched on in this process;
  // SnapshotFixture switches it off again in TearDown.
  EXPECT_EQ(psSupportsSnapshot(), 0);
}

TEST(SnapshotUninitialised, RetryDefaultsAreThirtySecondsAndThreeRetries) {
  DccPISnapshot snap;
  // These are kSnapRetryDelaySeconds and kSnapMaxRetries. They show only while the test switches
  // TEST_SETVSSDELAY and TEST_SETVSSMAXRETRY are off, since those override them.
  EXPECT_EQ(snap.getRetryDelay(), 30u);
  EXPECT_EQ(snap.getMaxRetries(), 3);
}

// A recording stand-in for the task status's callback.
int routineA(int, TxnBlock*, void*) { return 140; }

TEST(PluginBaseUninitialised, ListOperationsRefuseAndNullSettersKeepTheOldValue) {
  DccPISnapshot snap;
  int item = 1;
  DccPISnapshotHandleCompare byHandle;
  uint32_t key = 1;
  EXPECT_EQ(snap.addListItem(&item), -1);
  // The null item is noticed before the missing list, hence 109 and not -1.
  EXPECT_EQ(snap.addListItem(nullptr), 109);
  EXPECT_EQ(snap.delListItem(&key, &byHandle), -1);
  EXPECT_EQ(snap.findListItem(&key, &byHandle), nullptr);
  EXPECT_EQ(snap.getListItem(0), nullptr);

  // The callback block exists from construction on, before any plug-in is chosen.
  ASSERT_NE(snap.callBack(), nullptr);
  EXPECT_EQ(snap.setCallBackRoutine(routineA), 0);
  EXPECT_EQ(snap.setCallBackRoutine(nullptr), 109);
  EXPECT_EQ(snap.callBack()->routine, &routineA);
  // Only the address is stored and compared here, so an int can stand in for a task status.
  auto* status = reinterpret_cast<DccTaskStatus*>(&item);
  EXPECT_EQ(snap.setCallBackTaskStatus(status), 0);
  EXPECT_EQ(snap.setCallBackTaskStatus(nullptr), 109);
  EXPECT_EQ(snap.callBack()->taskStatus, status);
  snap.callBack()->taskStatus = nullptr;  // borrowed: nothing to release
  // The first null causes the 109: SnapshotFixture passes null for the other two and gets 0.
  EXPECT_EQ(snap.setPIType(nullptr, nullptr, nullptr), 109);
  EXPECT_EQ(snap.prepareCallBack(nullptr, 0, nullptr), 109);
  EXPECT_EQ(snap.queryForPIType(kPiTypeSnapshot, nullptr, nullptr), 4004);  // no table
}

TEST(PluginBaseUninitialised, ReleaseTwiceDoesNothingTheSecondTime) {
  DccPISnapshot snap;
  // The qualified name runs the base class's own version, bypassing any override in DccPISnapshot.
  snap.DccPIBase::ReleaseResources();
  EXPECT_EQ(snap.callBack(), nullptr);
  snap.DccPIBase::ReleaseResources();
  EXPECT_EQ(snap.lock(), -1);
  // The same call with the same routine answers 0 while the callback block exists; after the
  // release it answers 102.
  EXPECT_EQ(snap.setCallBackRoutine(routineA), 102);
}

}  // namespace
