/*
 * Drives the GUID operations through a replaced clock and interface list, so that stamps and node
 * bytes can be compared with exact values. The fixture installs both hooks before a test body runs
 * and takes them out afterwards, because they and the generator's state belong to the whole
 * process. Tests steer the generator by changing the fake readings or interfaces between calls,
 * then unpack the resulting fields with small helpers. Parsing, printing, comparing and hashing
 * are checked against fixed texts and numbers, including refused variants and null arguments.
 */
#include "common/core/guid.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// The 100 ns ticks between 15 October 1582 and the Unix epoch; added to a Unix time it gives a
// GUID time stamp.
constexpr uint64_t kGregorianOffset = 0x01B21DD213814000ULL;

// ----- a fixed clock ---------------------------------------------------------
// Each test moves to a fresh second well past the previous tests' readings.
timespec fakeNow;
std::vector<timespec> fakeSequence;  // readings handed out first, in order
size_t fakeNext;

// Queued readings are used up one per call; after the last one the clock stands still at fakeNow
// until a test moves it.
int fakeClock(timespec* now) {
  *now = fakeNext < fakeSequence.size() ? fakeSequence[fakeNext++] : fakeNow;
  return 0;
}

// The static value lives across tests, so the first call gives 2,000,000,100 and each later one
// 100 seconds more. That gap leaves room for tests that move the clock a second forward or back.
time_t nextSecond() {
  static time_t second = 2'000'000'000;
  return second += 100;
}

// Parts of a tick are cut off: 123456700 ns adds 1,234,567 ticks.
uint64_t stampOf(const timespec& t) {
  return static_cast<uint64_t>(t.tv_sec) * 10'000'000 + static_cast<uint64_t>(t.tv_nsec) / 100 +
         kGregorianOffset;
}

// The mask drops the version nibble, leaving 12 + 16 + 32 = 60 bits that compare directly with the
// stamp of a clock reading.
uint64_t stampOf(const vltUuid_t& g) {
  return (static_cast<uint64_t>(g.time_hi_and_version & 0x0FFF) << 48) |
         (static_cast<uint64_t>(g.time_mid) << 32) | g.time_low;
}

// The mask drops the two variant bits, so the result is a 14-bit number from 0 to 0x3FFF.
uint16_t clockSeqOf(const vltUuid_t& g) {
  return static_cast<uint16_t>(((g.clock_seq_hi_and_reserved & 0x3F) << 8) | g.clock_seq_low);
}

// ----- a fixed interface list ------------------------------------------------
struct FakeInterface {
  const char* name;
  unsigned int flags;
  int family;
  uint32_t address;  // host order
};

std::vector<FakeInterface> fakeList;
std::vector<ifaddrs> fakeNodes;
std::vector<sockaddr_in> fakeAddresses;
int fakeGetCalls;

// Both vectors get their full size before the loop, since the nodes hold pointers into them and a
// later reallocation would leave those dangling. The list stays valid until the next call rebuilds
// it.
int fakeGetInterfaces(ifaddrs** list) {
  fakeGetCalls++;
  fakeNodes.assign(fakeList.size(), ifaddrs{});
  fakeAddresses.assign(fakeList.size(), sockaddr_in{});
  for (size_t i = 0; i < fakeList.size(); i++) {
    fakeAddresses[i].sin_family = static_cast<sa_family_t>(fakeList[i].family);
    // Network order puts the top byte first in memory: 0xC0A8072A is stored as 192, 168, 7, 42.
    fakeAddresses[i].sin_addr.s_addr = htonl(fakeList[i].address);
    fakeNodes[i].ifa_name = const_cast<char*>(fakeList[i].name);
    fakeNodes[i].ifa_flags = fakeList[i].flags;
    fakeNodes[i].ifa_addr = reinterpret_cast<sockaddr*>(&fakeAddresses[i]);
    fakeNodes[i].ifa_next = i + 1 < fakeList.size() ? &fakeNodes[i + 1] : nullptr;
  }
  *list = fakeNodes.empty() ? nullptr : fakeNodes.data();
  return 0;
}

// Nothing to release: the vectors own the nodes and reuse them on the next call.
void fakeFreeInterfaces(ifaddrs*) {}

class GuidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeNow = {nextSecond(), 123456700};
    fakeSequence.clear();
    fakeNext = 0;
    // Three unusable entries come first, so taking the list's head would fail. eth3 is usable too,
    // which shows that the earlier of two candidates wins.
    fakeList = {
        {"lo", IFF_UP | IFF_LOOPBACK, AF_INET, 0x7F000001},
        {"eth0", 0, AF_INET, 0x0A000009},             // down
        {"eth1", IFF_UP, AF_INET6, 0},                // not IPv4
        {"eth2", IFF_UP | IFF_RUNNING, AF_INET, 0xC0A8072A},  // 192.168.7.42
        {"eth3", IFF_UP, AF_INET, 0x0A000001},
    };
    fakeGetCalls = 0;
    core::guidSetClock(fakeClock);
    // Installing the hooks also drops the node address cached by an earlier test, so lookups are
    // counted afresh in each test.
    core::guidSetInterfaces(fakeGetInterfaces, fakeFreeInterfaces);
    // The first operation of the process reads the clock once to initialise.
    vltUuid_t nil;
    uint32_t status;
    // Done while the queue is empty, so an initialising reading comes from fakeNow and uses up
    // none that a test queues later.
    guid_create_nil(&nil, &status);
  }
  void TearDown() override {
    core::guidSetClock(nullptr);
    core::guidSetInterfaces(nullptr, nullptr);
  }

  vltUuid_t create() {
    vltUuid_t g;
    // Starts as a value other than guid_s_ok, so a call that never writes the status fails the
    // check.
    uint32_t status = 1;
    guid_create(&g, &status);
    EXPECT_EQ(status, guid_s_ok);
    return g;
  }
};

// Uses EXPECT because the ASSERT macros return without a value and so need a void function; the
// text is added to the message to tell table rows apart.
vltUuid_t parse(const char* text) {
  vltUuid_t g;
  uint32_t status = 1;
  guid_from_string(text, &g, &status);
  EXPECT_EQ(status, guid_s_ok) << text;
  return g;
}

std::string text(const vltUuid_t& g) {
  char* s = nullptr;
  uint32_t status = 1;
  guid_to_string(&g, &s, &status);
  EXPECT_EQ(status, guid_s_ok);
  std::string r = s ? s : "";
  free(s);
  return r;
}

TEST_F(GuidTest, TimeBasedGuidCarriesVersionVariantClockAndNode) {
  create();  // the first call of the process takes this reading as its last one
  fakeNow.tv_sec += 1;
  vltUuid_t g = create();
  EXPECT_EQ(g.time_hi_and_version >> 12, 1);
  EXPECT_EQ(g.clock_seq_hi_and_reserved & 0xC0, 0x80);
  EXPECT_EQ(stampOf(g), stampOf(fakeNow));
  // The first interface that is up, not the loopback and IPv4.
  const unsigned char node[6] = {192, 168, 7, 42, 0xAA, 0x77};
  EXPECT_EQ(memcmp(g.node, node, 6), 0);
}

// Stamps are compared with that of a, not with the reading. The equal clock sequences show that
// the stamp alone keeps the three apart.
TEST_F(GuidTest, GuidsAtOneClockReadingDiffer) {
  vltUuid_t a = create(), b = create(), c = create();
  EXPECT_EQ(stampOf(b), stampOf(a) + 1);
  EXPECT_EQ(stampOf(c), stampOf(a) + 2);
  EXPECT_EQ(clockSeqOf(a), clockSeqOf(c));
}

TEST_F(GuidTest, ReadingJustPastAdjustedStampsDoesNotRepeatOne) {
  // Two GUIDs at T give T and T+1; a reading of T+1 (100 ns later) must not
  // give T+1 again with the same clock sequence.
  timespec later = fakeNow;
  later.tv_nsec += 100;
  // In ticks the readings are T, T, T+1, T+1. If the third GUID took its reading unchanged, it
  // would repeat the T+1 already given to the second.
  fakeSequence = {fakeNow, fakeNow, later, later};
  vltUuid_t a = create(), b = create(), c = create(), d = create();
  EXPECT_LT(stampOf(a), stampOf(b));
  EXPECT_LT(stampOf(b), stampOf(c));
  EXPECT_LT(stampOf(c), stampOf(d));
  EXPECT_EQ(clockSeqOf(a), clockSeqOf(d));
}

TEST_F(GuidTest, ClockGoingBackAdvancesTheClockSequence) {
  vltUuid_t a = create();
  fakeNow.tv_sec -= 1;
  vltUuid_t b = create();
  uint16_t expected = static_cast<uint16_t>((clockSeqOf(a) + 1) & 0x3FFF);
  // Zero is skipped when the 14 bits wrap: 0x3FFF + 1 masks to 0, and 1 is expected instead.
  if (expected == 0) expected = 1;
  EXPECT_EQ(clockSeqOf(b), expected);
  EXPECT_EQ(stampOf(b), stampOf(fakeNow));
}

TEST_F(GuidTest, NodeAddressIsLookedUpOnceAndKept) {
  create();
  // Entry 3 is eth2, the one in use. A second lookup would put 11 in the first node byte instead
  // of 192.
  fakeList[3].address = 0x0B0B0B0B;
  vltUuid_t g = create();
  EXPECT_EQ(fakeGetCalls, 1);
  EXPECT_EQ(g.node[0], 192);
}

TEST_F(GuidTest, NoUsableInterfaceGivesNoAddress) {
  fakeList = {{"lo", IFF_UP | IFF_LOOPBACK, AF_INET, 0x7F000001}, {"eth0", 0, AF_INET, 0x0A000009}};
  core::guidSetInterfaces(fakeGetInterfaces, fakeFreeInterfaces);
  vltUuid_t g;
  uint32_t status = 0;
  guid_create(&g, &status);
  EXPECT_EQ(status, guid_s_no_address);
  // An empty list is a separate case: the fake reports success but hands back a null list pointer.
  fakeList.clear();
  guid_create(&g, &status);
  EXPECT_EQ(status, guid_s_no_address);
}

TEST_F(GuidTest, NameBasedGuidIsMd5VersionThree) {
  const vltUuid_t dns = parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  const char* name = "python.org";
  vltUuid_t a, b;
  uint32_t status = 1;
  // The length 10 leaves out the terminating null, which would otherwise enter the digest and
  // change the result.
  guid_create_from_name(&a, dns, reinterpret_cast<const unsigned char*>(name), 10, &status);
  EXPECT_EQ(status, guid_s_ok);
  EXPECT_EQ(text(a), "6fa459ea-ee8a-3ca4-894e-db77e160355e");
  guid_create_from_name(&b, dns, reinterpret_cast<const unsigned char*>(name), 10, &status);
  EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
}

TEST_F(GuidTest, StringFormsRoundTrip) {
  vltUuid_t g = create();
  const std::string s = text(g);
  ASSERT_EQ(s.size(), 36u);
  for (size_t i : {8, 13, 18, 23}) EXPECT_EQ(s[i], '-');
  EXPECT_EQ(s.find_first_of("ABCDEF"), std::string::npos);
  vltUuid_t back = parse(s.c_str());
  EXPECT_EQ(memcmp(&back, &g, sizeof g), 0);

  vltUuid_t dns = parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(dns.time_low, 0x6ba7b810u);
  EXPECT_EQ(dns.time_mid, 0x9dad);
  EXPECT_EQ(dns.time_hi_and_version, 0x11d1);
  EXPECT_EQ(dns.clock_seq_hi_and_reserved, 0x80);
  EXPECT_EQ(dns.clock_seq_low, 0xb4);
  const unsigned char node[6] = {0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  EXPECT_EQ(memcmp(dns.node, node, 6), 0);

  // The older form: no time high, then bytes 8 to 15.
  vltUuid_t old = parse("6ba7b8109dad.80.b4.00.c0.4f.d4.30.c8");
  vltUuid_t expected = dns;
  // Twelve digits fill time low and time mid, and eight two-digit groups fill the rest. The text
  // is 36 characters long as well, so length can't tell the two forms apart.
  expected.time_hi_and_version = 0;
  EXPECT_EQ(memcmp(&old, &expected, sizeof old), 0);
}

TEST_F(GuidTest, BadTextsAreRefused) {
  struct Case {
    const char* text;
    uint32_t status;
  };
  // The first two rows miss the length by one, the next two have the right length but a bad digit
  // or separator, and the last is well formed with a refused variant.
  const Case cases[] = {
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c", guid_s_invalid_string_uuid},    // 35
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8a", guid_s_invalid_string_uuid},  // 37
      {"6ba7b810-9dad-11d1-80b4-00c04fd430zz", guid_s_invalid_string_uuid},
      {"6ba7b8109dad.80.b4.00.c0.4f.d4.30:c8", guid_s_invalid_string_uuid},
      {"6ba7b810-9dad-11d1-e0b4-00c04fd430c8", guid_s_bad_version},  // byte 8 = 0xE0
  };
  for (const Case& c : cases) {
    vltUuid_t g;
    uint32_t status = 0;
    guid_from_string(c.text, &g, &status);
    EXPECT_EQ(status, c.status) << c.text;
  }
  for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
    vltUuid_t g;
    // Filled with non-zero bytes so that a call leaving the GUID untouched can't pass as nil.
    memset(&g, 0x77, sizeof g);
    uint32_t status = 1;
    guid_from_string(empty, &g, &status);
    EXPECT_EQ(status, guid_s_ok);
    EXPECT_EQ(guid_is_nil(&g, &status), 1);
  }
}

TEST_F(GuidTest, VariantCheckOfEveryOperation) {
  struct Case {
    uint8_t byte8;
    bool accepted;
  };
  // The rows sit on both sides of each change in the top bits. Only 0xE0 and above, where the top
  // three bits are all set, is refused.
  const Case cases[] = {{0x00, true}, {0x7F, true}, {0x80, true}, {0xBF, true},
                        {0xC0, true}, {0xDF, true}, {0xE0, false}, {0xFF, false}};
  for (const Case& c : cases) {
    vltUuid_t g = {};
    // Keeps the GUID from being nil when byte 8 is 0, so an accepted one must sort after nil.
    g.time_low = 5;
    g.clock_seq_hi_and_reserved = c.byte8;
    const uint32_t want = c.accepted ? guid_s_ok : guid_s_bad_version;
    uint32_t status = 1;
    char* s = nullptr;
    guid_to_string(&g, &s, &status);
    EXPECT_EQ(status, want) << int{c.byte8};
    EXPECT_EQ(s != nullptr, c.accepted);
    free(s);
    // A refused GUID doesn't even equal itself; the status tells this 0 from a real difference.
    EXPECT_EQ(guid_equal(&g, &g, &status), c.accepted ? 1 : 0);
    EXPECT_EQ(status, want);
    guid_is_nil(&g, &status);
    EXPECT_EQ(status, want);
    vltUuid_t nil = {};
    EXPECT_EQ(guid_compare(&g, &nil, &status), c.accepted ? 1 : -1);
    EXPECT_EQ(status, want);
    guid_hash(&g, &status);
    EXPECT_EQ(status, want);
  }
}

TEST_F(GuidTest, CompareOrdersNullNilAndFields) {
  uint32_t status = 1;
  vltUuid_t nil;
  guid_create_nil(&nil, &status);
  EXPECT_EQ(guid_is_nil(&nil, &status), 1);
  vltUuid_t g = create();
  EXPECT_EQ(guid_compare(nullptr, nullptr, &status), 0);
  EXPECT_EQ(status, guid_s_ok);
  EXPECT_EQ(guid_compare(nullptr, &nil, &status), 0);
  EXPECT_EQ(guid_compare(&nil, nullptr, &status), 0);
  EXPECT_EQ(guid_compare(nullptr, &g, &status), -1);
  EXPECT_EQ(guid_compare(&g, nullptr, &status), 1);
  EXPECT_EQ(guid_compare(&g, &g, &status), 0);

  // The first differing field decides, compared as unsigned numbers.
  const vltUuid_t base = parse("7fffffff-8000-1000-8000-000000000080");
  struct Case {
    const char* other;
    int result;  // base against other
  };
  // Values straddle the sign bit: as signed numbers 0x80000000 would sort below 0x7fffffff, and
  // node byte 0x80 below 0x7f. In several rows the later fields point the other way, so a wrong
  // field order shows.
  const Case cases[] = {
      {"80000000-0000-0000-8000-000000000000", -1},  // time low first
      {"7fffffff-7fff-ffff-bfff-ffffffffffff", 1},
      {"7fffffff-8000-0fff-bfff-ffffffffffff", 1},
      {"7fffffff-8000-1000-8100-000000000000", -1},
      {"7fffffff-8000-1000-8000-010000000000", -1},  // node bytes in order
      {"7fffffff-8000-1000-8000-000000000081", -1},
      {"7fffffff-8000-1000-8000-00000000007f", 1},
  };
  for (const Case& c : cases) {
    vltUuid_t other = parse(c.other);
    EXPECT_EQ(guid_compare(&base, &other, &status), c.result) << c.other;
    EXPECT_EQ(guid_compare(&other, &base, &status), -c.result) << c.other;
    EXPECT_EQ(guid_equal(&base, &other, &status), 0) << c.other;
  }
}

TEST_F(GuidTest, HashSumsTheSixteenBytes) {
  struct Case {
    unsigned char fill;
    unsigned char byte8;
    uint16_t hash;
  };
  // c0 sums the bytes and c1 sums the running values of c0, so sixteen ones give 1 + 2 + ... + 16
  // = 136. The hash is then 120 * 256 + 119, from (c1 - c0) and -c1 modulo 255. In the last row c1
  // reaches 33664, past the signed 16-bit limit of 32767, and continues as -31872.
  const Case cases[] = {
      {0x00, 0x00, 0},
      {0x01, 0x01, 30839},  // c0 = 16, c1 = 136
      {0x7F, 0x7F, 49988},
      {0xFF, 0x80, 33532},  // c1 wraps in 16 bits
  };
  for (const Case& c : cases) {
    vltUuid_t g;
    memset(&g, c.fill, sizeof g);
    // Set apart from the fill because a byte 8 of 0xFF would be refused as a bad variant.
    g.clock_seq_hi_and_reserved = c.byte8;
    uint32_t status = 1;
    EXPECT_EQ(guid_hash(&g, &status), c.hash) << int{c.fill};
    EXPECT_EQ(status, guid_s_ok);
  }
}

}  // namespace
