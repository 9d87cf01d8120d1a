// The slot array, the seconds timer, the 64-bit arithmetic, object names,
// time stamps, the null-pointer guard and the image object information's
// server form.
#include "plugins/volume/img_utilities.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugins/volume/img_array.h"
#include "plugins/volume/testing/fake_vltapi.h"
#include "plugins/volume/testing/volume_test_support.h"

namespace {

// The largest 64-bit value, 2^64 - 1; adding 1 to it must wrap to 0, which is what the wrapping
// rows rely on.
constexpr uint64_t kMax = ~0ull;

// Splits a plain number into the high and the low word, and u() joins them again, so the rows can
// state ordinary integers: d(0x100000000) has hi 1 and lo 0.
dsStruct64_t d(uint64_t v) { return dsStruct64_t{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }
uint64_t u(dsStruct64_t v) { return (static_cast<uint64_t>(v.hi) << 32) | v.lo; }

// The copy callback of the array tests. It ignores the length and copies one int, so each insert
// here has to pass the address of an int.
void copyInt(void* item, const void* data, int16_t) { memcpy(item, data, sizeof(int)); }
dsCompare_t compareInt(const void* item, const void* key) {
  int a = *static_cast<const int*>(item), b = *static_cast<const int*>(key);
  return a == b ? dsEqual : (a > b ? dsGreater : dsSmaller);
}

// ---- DFcgArray -------------------------------------------------------------

TEST(SlotArray, FreedSlotsAreReusedBeforeTheArrayGrows) {
  DFcgArray array;
  // Ten inserts fill slots 0 to 9 and the deletes open 2 to 6. The next five inserts must take the
  // lowest free slot each time: 2, 3, 4, 5, 6.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(array.InsertItem(&i, sizeof i, copyInt), i);
  for (int16_t i = 2; i < 7; ++i) EXPECT_EQ(array.DeleteItem(i), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(array.InsertItem(&i, sizeof i, copyInt), 2 + i);
  EXPECT_EQ(array.Capacity(), 10u);
  // Refilled slots do not raise the count. It stands at the highest number of slots in use so far,
  // not at the 15 inserts made by now.
  EXPECT_EQ(array.Count(), 10u);
  int eleventh = 11;
  EXPECT_EQ(array.InsertItem(&eleventh, sizeof eleventh, copyInt), 10);
  EXPECT_EQ(array.Capacity(), 15u);
  EXPECT_EQ(array.Count(), 11u);
}

TEST(SlotArray, ManyInsertDeleteCyclesKeepTheFirstCapacity) {
  DFcgArray array;
  int keep = 7;
  ASSERT_EQ(array.InsertItem(&keep, sizeof keep, copyInt), 0);
  // 40000 rounds are more than a 16-bit index can number, so slot 1 has to be handed out again
  // each time; an array that only appended would run out.
  for (int i = 0; i < 40000; ++i) {
    int16_t at = array.InsertItem(&i, sizeof i, copyInt);
    ASSERT_EQ(at, 1);
    ASSERT_EQ(array.DeleteItem(at), 0);
  }
  EXPECT_EQ(array.Capacity(), 10u);
  EXPECT_EQ(array.Count(), 2u);
}

TEST(SlotArray, GrowsAcrossItsBlocksAndStopsAtTheIndexRange) {
  DFcgArray array;
  // Indexes 0 to 32766 make 32767 slots, which is the limit. The insert after them gets -1 and
  // leaves the capacity alone.
  for (int i = 0; i < 32767; ++i) ASSERT_EQ(array.InsertItem(&i, sizeof i, copyInt), i);
  int extra = 1;
  EXPECT_EQ(array.InsertItem(&extra, sizeof extra, copyInt), -1) << "indexes are 16-bit";
  EXPECT_EQ(array.Capacity(), 32767u);
  // Reads on both sides of 10, 20, 40 and 80 and at both ends, so an item lost or misplaced while
  // the array grew would show.
  for (int i : {0, 9, 10, 19, 20, 39, 40, 79, 80, 32766})
    EXPECT_EQ(*static_cast<int*>(array.GetItem(static_cast<int16_t>(i))), i) << i;
  ASSERT_EQ(array.DeleteItem(12345), 0);
  EXPECT_EQ(array.InsertItem(&extra, sizeof extra, copyInt), 12345);
}

TEST(SlotArray, FreeAndMissingSlotsAnswerTen) {
  DFcgArray array;
  int v = 1;
  // Before the first insert there is no slot table, and the calls have to answer without reading
  // one.
  EXPECT_EQ(array.DeleteItem(0), kDFcgSlotFree) << "no table";
  EXPECT_EQ(array.GetItem(0), nullptr);
  EXPECT_TRUE(array.IsEmpty());
  ASSERT_EQ(array.InsertItem(&v, sizeof v, copyInt), 0);
  ASSERT_EQ(array.InsertItem(&v, sizeof v, copyInt), 1);
  EXPECT_EQ(array.DeleteItem(1), 0);
  EXPECT_EQ(array.DeleteItem(1), kDFcgSlotFree);
  EXPECT_EQ(array.GetItem(1), nullptr);
  // Slot 1 was freed and 40 lies beyond the capacity of 10; an update answers the same for both
  // and must not bring a slot into use.
  EXPECT_EQ(array.UpdateItem(&v, 1, copyInt), kDFcgSlotFree);
  EXPECT_EQ(array.UpdateItem(&v, 40, copyInt), kDFcgSlotFree);
  EXPECT_EQ(array.GetItem(-1), nullptr);
  EXPECT_EQ(array.GetItem(400), nullptr);
  EXPECT_EQ(array.Count(), 2u) << "the count never falls";
  int w = 9;
  EXPECT_EQ(array.UpdateItem(&w, 0, copyInt), 0);
  EXPECT_EQ(*static_cast<int*>(array.GetItem(0)), 9);
  EXPECT_FALSE(array.IsEmpty());
  EXPECT_EQ(array.DeleteAllItems(), 0);
  EXPECT_TRUE(array.IsEmpty());
  EXPECT_EQ(array.Capacity(), 10u);
  EXPECT_EQ(array.InsertItem(&v, sizeof v, copyInt), 0);
}

TEST(SlotArray, FindGivesTheFirstUsedMatch) {
  DFcgArray array;
  const int values[] = {4, 8, 8, 5};
  for (int v : values) array.InsertItem(&v, sizeof v, copyInt);
  int key = 8;
  // Slots 1 and 2 both hold 8 and the lower index wins. Once slot 1 is deleted the search must
  // pass over it and give 2.
  EXPECT_EQ(array.FindItem(&key, compareInt), 1);
  array.DeleteItem(1);
  EXPECT_EQ(array.FindItem(&key, compareInt), 2);
  // A match in slot 0 answers 0, so callers have to test for -1, not for zero, to learn that
  // nothing was found.
  key = 4;
  EXPECT_EQ(array.FindItem(&key, compareInt), 0);
  key = 6;
  EXPECT_EQ(array.FindItem(&key, compareInt), -1);
}

// ---- The timer ---------------------------------------------------------------

time_t gNow = 1000;
// setMonotonicSeconds() takes a plain function pointer, which cannot carry state, so the fake time
// lives in a global that the tests move by hand.
time_t fakeNow() { return gNow; }

// Puts the fake clock in place before the timer is created, so that the timer starts at 1000.
// TearDown runs even when the assertion in SetUp fails; freeing a null timer is allowed, and the
// real clock comes back for the tests that follow.
class TimerCase : public ::testing::Test {
 protected:
  void SetUp() override {
    gNow = 1000;
    volume::setMonotonicSeconds(fakeNow);
    timer = volume::dsCreateTimer();
    ASSERT_NE(timer, nullptr);
  }
  void TearDown() override {
    volume::dsFreeTimer(timer);
    volume::setMonotonicSeconds(nullptr);
  }
  volume::DFcgTimer* timer = nullptr;
};

TEST_F(TimerCase, PopsOncePerPeriodAndCountsDown) {
  EXPECT_FALSE(volume::dsHasTimerPopped(timer)) << "not running";
  EXPECT_EQ(volume::dsTimeRemaining(timer), 0.0);
  volume::dsStartTimer(timer, 5);
  // Started at 1000 with 5 seconds: at 1004 there are 4 elapsed and 1 left, and at 1005 the
  // elapsed time equals the interval, which is already enough to pop.
  gNow = 1004;
  EXPECT_FALSE(volume::dsHasTimerPopped(timer));
  EXPECT_EQ(volume::dsElapsedTime(timer), 4.0);
  EXPECT_EQ(volume::dsTimeRemaining(timer), 1.0);
  gNow = 1005;
  EXPECT_TRUE(volume::dsHasTimerPopped(timer));
  EXPECT_EQ(volume::dsElapsedTime(timer), 0.0) << "the next period starts at the pop";
  EXPECT_FALSE(volume::dsHasTimerPopped(timer));
  // The pop moved the start to 1005, so 15 seconds have passed and 5 - 15 is held at 0. The timer
  // is overdue here, yet it must not pop once stopped.
  gNow = 1020;
  EXPECT_EQ(volume::dsTimeRemaining(timer), 0.0) << "never below 0";
  volume::dsStopTimer(timer);
  EXPECT_FALSE(volume::dsHasTimerPopped(timer));
  EXPECT_EQ(volume::dsTimeRemaining(timer), 0.0);
}

TEST_F(TimerCase, ATimerOfZeroSecondsNeverPops) {
  volume::dsStartTimer(timer, 0);
  gNow = 999999;
  EXPECT_FALSE(volume::dsHasTimerPopped(timer));
  // A timer without a record and a null timer are separate cases, and both have to read as 0
  // elapsed.
  volume::DFcgTimer empty{nullptr};
  EXPECT_EQ(volume::dsElapsedTime(&empty), 0.0);
  EXPECT_FALSE(volume::dsHasTimerPopped(&empty));
  EXPECT_EQ(volume::dsElapsedTime(nullptr), 0.0);
}

TEST(TimerFormat, SplitsWholeSeconds) {
  struct Row {
    double seconds;
    int h, m, s;
  };
  // 3725.9 is 1 x 3600 + 2 x 60 + 5.9, and the fraction is dropped, not rounded: 59.99 stays at 59
  // seconds. Hours do not wrap at a day, so 90061 gives 25:01:01.
  const Row rows[] = {{3725.9, 1, 2, 5}, {0.0, 0, 0, 0}, {59.99, 0, 0, 59}, {86399, 23, 59, 59},
                      {90061, 25, 1, 1}};
  for (const Row& r : rows) {
    int h = -1, m = -1, s = -1;
    volume::dsFormatTime(r.seconds, &h, &m, &s);
    EXPECT_EQ(h, r.h) << r.seconds;
    EXPECT_EQ(m, r.m) << r.seconds;
    EXPECT_EQ(s, r.s) << r.seconds;
  }
}

// ---- 64-bit arithmetic -----------------------------------------------------

TEST(Arith64, SumsDifferencesAndShiftsWrap) {
  struct Row {
    const char* what;
    dsStruct64_t got;
    uint64_t want;
  };
  // The shifts work in place, so their operands are prepared before the table. The last one moves
  // the top bit down to bit 0: a shift that copied the sign would leave all ones instead of 1.
  dsStruct64_t left = d(0x8000000000000001ull), right = d(3);
  dShiftL64(&left, 1);
  dShiftR64(&right, 1);
  dsStruct64_t wide = d(kMax);
  dShiftR64(&wide, 63);
  const Row rows[] = {
      {"make", dMake64(7), 7},
      {"incr carries", dIncr64(d(0xFFFFFFFFull), 1), 0x100000000ull},
      {"incr wraps", dIncr64(d(kMax), 2), 1},
      {"decr borrows", dDecr64(d(0x100000000ull), 1), 0xFFFFFFFFull},
      {"decr wraps", dDecr64(d(0), 1), kMax},
      {"add carries", dAdd64(d(0xFFFFFFFFull), d(0xFFFFFFFFull)), 0x1FFFFFFFEull},
      {"add wraps", dAdd64(d(kMax), d(kMax)), kMax - 1},
      {"sub", dSub64(d(0x500000000ull), d(1)), 0x4FFFFFFFFull},
      {"sub wraps", dSub64(d(1), d(2)), kMax},
      {"shift left drops the top", left, 2},
      {"shift right", right, 1},
      {"shift right is logical", wide, 1},
  };
  for (const Row& r : rows) EXPECT_EQ(u(r.got), r.want) << r.what;
}

TEST(Arith64, ProductsFlagOverflow) {
  struct Row {
    uint64_t a, b, product;
    vltBool_t overflow;
  };
  const Row rows[] = {
      {1ull << 32, 1ull << 32, 0, 1},
      {0x7FFFFFFFFFFFFFFFull, 3, 0x7FFFFFFFFFFFFFFDull, 1},  // overflow by the carry alone
      {3, 5, 15, 0},
      {0xFFFFFFFFull, 0xFFFFFFFFull, 0xFFFFFFFE00000001ull, 0},
      {kMax, 1, kMax, 0},
      {0, kMax, 0, 0},
  };
  for (const Row& r : rows) {
    // Preset to a value that is neither answer, so the row fails if dMul64() leaves the flag
    // unwritten when there is no overflow.
    vltBool_t overflow = 7;
    EXPECT_EQ(u(dMul64(d(r.a), d(r.b), &overflow)), r.product) << r.a << " x " << r.b;
    EXPECT_EQ(overflow, r.overflow) << r.a << " x " << r.b;
  }
}

TEST(Arith64, QuotientsAndRemainders) {
  // 2^64 - 1 is 10 x 1844674407370955161 + 5. When the divisor is larger, as in 7 / 9, the
  // quotient is 0 and the whole dividend becomes the remainder.
  dsStruct64_t rest{};
  EXPECT_EQ(u(dDiv64(d(kMax), d(10), &rest)), 1844674407370955161ull);
  EXPECT_EQ(u(rest), 5u);
  EXPECT_EQ(u(dDiv64(d(7), d(9), &rest)), 0u);
  EXPECT_EQ(u(rest), 7u);
  EXPECT_EQ(u(dDiv64(d(1ull << 40), d(1ull << 39), &rest)), 2u);
  EXPECT_EQ(u(rest), 0u);
  EXPECT_EQ(u(dDiv64(d(99), d(0), &rest)), 0u) << "a zero divisor gives 0";
  EXPECT_EQ(u(rest), 0u);
}

TEST(Arith64, TextInAndOut) {
  char text[40];
  EXPECT_STREQ(dI64toCh(d(kMax), text, 10), "18446744073709551615");
  EXPECT_STREQ(dI64toCh(d(0), text, 10), "0");
  EXPECT_STREQ(dI64toCh(d(4096), text, 10), "4096");
  EXPECT_EQ(dI64toCh(d(1), text, 16), nullptr);
  EXPECT_EQ(dI64toCh(d(1), nullptr, 10), nullptr);
  struct Row {
    const char* text;
    uint32_t base;
    uint64_t value;
  };
  // One bad character voids the whole number: "778" in base 8 gives 0, not 63. Leading zeros do
  // not switch the base, so "0042" is 42, and base 16 accepts only the digits 0 to 9, so "12" is
  // 18 but "1f" is 0.
  const Row rows[] = {{"18446744073709551615", 10, kMax}, {"12a", 10, 0}, {"", 10, 0},
                      {"777", 8, 511}, {"778", 8, 0}, {"101", 2, 5}, {"0042", 10, 42}, {"12", 16, 18}, {"1f", 16, 0}};
  for (const Row& r : rows) EXPECT_EQ(u(dChtoI64(r.text, r.base)), r.value) << r.text;
  EXPECT_EQ(u(dChtoI64(nullptr, 10)), 0u);
}

// ---- Names and times ----------------------------------------------------------

TEST(ObjectNames, TheThreeRowsOfTheName) {
  struct Row {
    const char* fs;
    const char* prefix;
    const char* wantFs;
    const char* wantHl;
  };
  // Without a file system name the volume name moves into fs, the prefix is dropped and hl is the
  // suffix alone. Otherwise hl is prefix, volume and suffix, with a slash put before a prefix that
  // lacks one.
  const Row rows[] = {
      {"", "ignored", "/export/data", "/KVDImage-SUN"},
      {"/export/data", "", "/export/data", "/export/data/KVDImage-SUN"},
      {"/fs", "pre", "/fs", "/pre/export/data/KVDImage-SUN"},
  };
  for (const Row& r : rows) {
    kvdObjName name{};
    fillObjName(r.fs, r.prefix, "/export/data", "KVDImage-SUN", "VOL_DATA", 16, &name);
    EXPECT_STREQ(name.fs, r.wantFs) << r.fs;
    EXPECT_STREQ(name.hl, r.wantHl) << r.fs;
    EXPECT_STREQ(name.ll, "/VOL_DATA");
    EXPECT_EQ(name.objType, 16);
  }
  kvdObjName name{};
  fillObjName(nullptr, nullptr, "/v", "S", "FULL", 6, &name);
  EXPECT_STREQ(name.fs, "/v");
  EXPECT_STREQ(name.hl, "/S");
}

TEST(ObjectNames, ImageTypesPickTheirWord) {
  struct Row {
    uint8_t type;
    int16_t rc;
    const char* ll;
  };
  // The type alone selects the ll word. A refused type must also leave the zeroed name's ll empty.
  const Row rows[] = {{6, 0, "/FULL"},         {15, 0, "/VOL_EXTENTS"}, {16, 0, "/VOL_DATA"},
                      {17, 0, "/OBF_EXTENTS"}, {18, 0, "/OBF_DATA"},    {7, 4103, ""},
                      {1, 4103, ""}};
  for (const Row& r : rows) {
    kvdObjName name{};
    EXPECT_EQ(imgFillObjName("/fs", "", "/vol", r.type, &name), r.rc) << int(r.type);
    EXPECT_STREQ(name.ll, r.ll) << int(r.type);
    if (r.rc == 0) {
      EXPECT_STREQ(name.hl, "/vol/KVDImage-SUN");
    }
  }
  kvdObjName name{};
  EXPECT_EQ(imgFillObjName("/fs", "", nullptr, 6, &name), 4169);
  EXPECT_EQ(imgFillObjName("/fs", "", "/vol", 6, nullptr), 4169);

  char fs[1025], hl[1025], ll[257];
  uint8_t type = 0;
  ASSERT_EQ(imgFillObjName("", "", "/dev/vx/dsk/dg/vol", 15, &name), 0);
  parseObjName(fs, hl, ll, &type, &name);
  EXPECT_STREQ(fs, "/dev/vx/dsk/dg/vol");
  EXPECT_STREQ(hl, "/KVDImage-SUN");
  EXPECT_STREQ(ll, "/VOL_EXTENTS");
  EXPECT_EQ(type, 15);
}

TEST(ObjectNames, ALongVolumeNameIsCutNotOverrun) {
  // The volume name alone overfills hl, so a length of one less than the field shows that it was
  // filled to the end and still terminated.
  std::string vol(3000, 'v');
  kvdObjName name{};
  fillObjName("/fs", "p", vol.c_str(), "KVDImage-SUN", "FULL", 6, &name);
  EXPECT_EQ(strlen(name.hl), sizeof name.hl - 1);
}

time_t gWall = 0;
time_t fakeWall() { return gWall; }

TEST(TimeStamps, LocalTimeInTheGroupTagForm) {
  // Built as local time and turned into a clock value by mktime(), so the test holds in any time
  // zone. tm_year counts from 1900 and tm_mon from 0, so 1 is February and must come out as 02;
  // tm_isdst of -1 lets mktime() decide on daylight saving.
  struct tm local{};
  local.tm_year = 2009 - 1900;
  local.tm_mon = 1;
  local.tm_mday = 3;
  local.tm_hour = 9;
  local.tm_min = 5;
  local.tm_sec = 3;
  local.tm_isdst = -1;
  gWall = mktime(&local);
  volume::setWallClock(fakeWall);
  char text[20];
  getCurTime(text);
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  fillTime(&year, &month, &day, &hour, &minute, &second);
  volume::setWallClock(nullptr);
  EXPECT_STREQ(text, "02/03/2009 09:05:03");
  EXPECT_EQ(year, 2009);
  EXPECT_EQ(month, 2);
  EXPECT_EQ(day, 3);
  EXPECT_EQ(hour, 9);
  EXPECT_EQ(minute, 5);
  EXPECT_EQ(second, 3);
}

TEST(NullGuard, NamesTheMissingPointer) {
  fake_api::reset();
  int value = 0;
  // The guard takes the address of the pointer. A null pointer behind a valid address and a null
  // address must both give -1 and a trace.
  void* set = &value;
  void* unset = nullptr;
  EXPECT_EQ(imgCheckNullPter("img_send.cpp", 12, &set, "buffer"), 0);
  EXPECT_EQ(imgCheckNullPter("img_send.cpp", 12, &unset, "buffer"), -1);
  EXPECT_EQ(imgCheckNullPter("img_send.cpp", 13, nullptr, "block"), -1);
  EXPECT_TRUE(fake_api::traced("img_send.cpp(12): buffer is NULL"));
  EXPECT_TRUE(fake_api::traced("img_send.cpp(13): block is NULL"));
}

// ---- Image object information ------------------------------------------------

TEST(ImageObjectInfo, TheServerFormIsPinned) {
  ImgObjInfo info{};
  info.version = 3;
  info.isStatic = 1;
  info.readOnly = 0;
  info.fsType = 52;
  info.volSize = d((1ull << 32) + 512);
  info.backupTime = vltDate{2009, 2, 3, 9, 5, 3};
  info.isRaw = 0;
  strcpy(info.mcName, "STANDARD");
  nfImgObjInfo wire{};
  // Fills the buffer with a non-zero pattern, so any byte the conversion leaves unwritten,
  // reserved ones included, breaks the comparison.
  memset(&wire, 0xAA, sizeof wire);
  GetNFImgObjInfo(&info, &wire);
  // Most numbers have the high byte first: 2^32 + 512 is 00 00 00 01 00 00 02 00. The year 2009 is
  // 0x07D9 and goes out low byte first, as D9 07.
  std::vector<uint8_t> want = {0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34,
                               0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0xD9, 0x07, 0x02,
                               0x03, 0x09, 0x05, 0x03};
  want.resize(36, 0x00);  // ten zeros: raw flag and reserved bytes
  for (char c : std::string("STANDARD")) want.push_back(static_cast<uint8_t>(c));
  want.resize(kNfImgObjInfoSize, 0x00);
  EXPECT_EQ(std::vector<uint8_t>(wire.bytes, wire.bytes + kNfImgObjInfoSize), want);

  ImgObjInfo back{};
  GetImgObjInfo(&wire, &back);
  EXPECT_EQ(back.version, 3);
  EXPECT_EQ(back.isStatic, 1u);
  EXPECT_EQ(back.fsType, 52u);
  EXPECT_EQ(u(back.volSize), (1ull << 32) + 512);
  EXPECT_EQ(back.backupTime.year, 2009);
  EXPECT_EQ(back.backupTime.month, 2);
  EXPECT_EQ(back.backupTime.second, 3);
  EXPECT_STREQ(back.mcName, "STANDARD");
}

TEST(ImageObjectInfo, EveryFieldComesBack) {
  ImgObjInfo info;
  // The memcmp() at the end also compares padding bytes, so they have to be zero here as well. The
  // fields that get one byte in the server form hold values below 256, or they could not come back
  // whole.
  memset(&info, 0, sizeof info);
  info.version = 3;
  info.isStatic = 0;
  info.readOnly = 1;
  info.fsType = 0xFFFFFFFF;
  info.volSize = d(kMax);
  info.backupTime = vltDate{2026, 12, 29, 23, 59, 58};
  info.isRaw = 1;
  info.reserved64 = d(0x0102030405060708ull);
  info.reserved1 = 9;
  strcpy(info.mcName, std::string(30, 'M').c_str());
  info.secondTime = vltDate{1999, 1, 2, 3, 4, 5};
  info.reserved2 = 10;
  strcpy(info.shortText, "ab");
  info.reserved3 = 11;
  info.volWord1 = 0x11223344;
  info.volWord2 = 2;
  info.volWord3 = 3;
  info.volByte = 12;
  nfImgObjInfo wire{};
  GetNFImgObjInfo(&info, &wire);
  EXPECT_EQ(wire.bytes[66], 0) << "the class stays terminated";
  EXPECT_EQ(wire.bytes[79], 0x11);
  EXPECT_EQ(wire.bytes[82], 0x44);
  ImgObjInfo back{};
  GetImgObjInfo(&wire, &back);
  EXPECT_EQ(memcmp(&back, &info, sizeof info), 0);
}

}  // namespace
