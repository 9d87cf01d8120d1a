// The client helpers: names and passwords, the system-object and writer
// tables, the default archive description (from the real catalogue), signal
// installation, and the node-type rules against a session whose server map
// and proxy flag a test sets, with the platform's answers injected.
#include "common/core/client_helpers.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/core/tracked_memory.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/message_output.h"
#include "common/messages/trace_test_support.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/platform/plugin_table.h"
#include "common/platform/process.h"

namespace {

// ---- Names and passwords ---------------------------------------------------------

TEST(ClientNames, WildcardsAreTheTwoPatternCharactersAndTheirInternalForms) {
  // The literal with \x18 is split because a hex escape takes in the hex digits that follow it,
  // and b is one.
  const struct {
    const char* name;
    int wild;
  } cases[] = {
      {"a/b", 0}, {"", 0}, {"a*b", 1}, {"a?b", 1}, {"a\x18" "b", 1}, {"a\x19", 1}, {"[ab]", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(clmAnyWildCards(c.name), c.wild) << c.name;
  EXPECT_EQ(clmAnyWildCards(nullptr), 0);
}

TEST(EncryptionKeyPassword, OnlyLettersDigitsAndFiveMarksAreAccepted) {
  const struct {
    const char* text;
    const wchar_t* wide;
    int valid;
  } cases[] = {
      {"", L"", 0},
      {"abc_.-+&", L"abc_.-+&", 1},
      {"Secret2024", L"Secret2024", 1},
      {"two words", L"two words", 0},
      {"user@host", L"user@host", 0},
      {"semi;colon", L"semi;colon", 0},
      {"tab\t", L"tab\t", 0},
  };
  // The narrow and the wide overload must agree on each text, so one expected value serves both.
  for (const auto& c : cases) {
    EXPECT_EQ(isValidEncryptPwd(c.text), c.valid) << c.text;
    EXPECT_EQ(isValidEncryptPwd(c.wide), c.valid) << c.text;
  }
  // A character outside the narrow code set's ASCII part is never one of them.
  EXPECT_EQ(isValidEncryptPwd(L"caf\u00e9"), 0);
  // The casts choose the overload; a bare nullptr would fit both and not compile.
  EXPECT_EQ(isValidEncryptPwd(static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(isValidEncryptPwd(static_cast<const wchar_t*>(nullptr)), 0);
  EXPECT_STREQ(validEncryptPwdChars,
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-+&");
}

// ---- The system-object type table ------------------------------------------------

struct TypeRow {
  uint32_t type;
  uint8_t node;
  // Two numbers occur twice: 13008 names 0x20 and 0x20000, and 13004 names 0x40 and 0x40000, so a
  // name does not identify its type.
  int nameMsg;
};
// As the table of the system's documentation gives it.
const TypeRow kTypeRows[] = {
    {0x20, 17, 13008},    {0x40, 10, 13004},    {0x80, 15, 13009},    {0x100, 11, 13010},
    {0x200, 14, 13006},   {0x800, 41, 13043},   {0x1000, 29, 13005},  {0x2000, 28, 13007},
    {0x4000, 30, 13012},  {0x8000, 31, 13011},  {0x10000, 33, 13003}, {0x20000, 34, 13008},
    {0x40000, 35, 13004}, {0x200000, 36, 13014},
};

TEST(SystemObjectTypes, MapToTheirNodeTypesAndBackExceptTheRecoveryType) {
  for (const TypeRow& r : kTypeRows) {
    EXPECT_EQ(MapSysObjTypeToNode(r.type), r.node) << std::hex << r.type;
    // Type 0x800 maps to node type 41, but 41 maps back to 0, so the round trip closes for the
    // other thirteen rows alone.
    EXPECT_EQ(MapNodeToSysObjType(r.node), r.node == 41 ? 0u : r.type) << int(r.node);
  }
  // 0x60 joins two listed types and is no type itself; like 0 and the unlisted bits it falls back
  // to node type 13.
  for (uint32_t other : {0u, 0x1u, 0x400u, 0x80000u, 0x100000u, 0x80000000u, 0x60u})
    EXPECT_EQ(MapSysObjTypeToNode(other), 13) << std::hex << other;
  // 13 is among them: it is the fallback of the other direction and has no type of its own.
  for (uint8_t node : {0, 1, 9, 12, 13, 16, 39, 40, 41, 42, 255})
    EXPECT_EQ(MapNodeToSysObjType(node), 0u) << int(node);
}

TEST(SystemObjectTypes, DecodingTakesOneTypeAtATimeInTheSystemsOrder) {
  // The mask holds 0x10000 and 0x40. One call yields 0x10000 and clears it, leaving 0x40 for the
  // next call.
  uint32_t mask = 0x10040, type = 0;
  ASSERT_EQ(clmDecodeSystemObjectName(&mask, &type), 1);
  EXPECT_EQ(type, 0x10000u);
  EXPECT_EQ(mask, 0x40u);

  mask = 0xFFFFFFFF;
  std::vector<uint32_t> taken;
  while (clmDecodeSystemObjectName(&mask, &type) == 1) taken.push_back(type);
  // The order is neither ascending nor descending, so it has to be written out. Joined, these
  // thirteen types make 0x27F3E0: 0x3E0 for the five lowest, then 0xF000, 0x70000 and 0x200000.
  const std::vector<uint32_t> order = {0x10000, 0x40,   0x40000, 0x1000, 0x200,
                                       0x4000,  0x2000, 0x20,    0x20000, 0x80,
                                       0x100,   0x8000, 0x200000};
  EXPECT_EQ(taken, order);
  // The recovery type and the bits of no type stay in the mask.
  EXPECT_EQ(mask, 0xFFFFFFFFu & ~0x27F3E0u);
  EXPECT_NE(mask & 0x800u, 0u);

  mask = 0x800;
  // The 7 is a marker: a write to type on failure would show. 0x800 is still set in the mask, yet
  // counts as nothing left to take.
  type = 7;
  EXPECT_EQ(clmDecodeSystemObjectName(&mask, &type), 0);
  EXPECT_EQ(type, 7u);
  EXPECT_EQ(clmDecodeSystemObjectName(nullptr, &type), 0);
}

// ---- The writer tables -------------------------------------------------------------

size_t rowsOf(const vssWriterEntry* table, bool byName) {
  // The table of all writers has message number 0 in each of its rows, so counting it by number
  // would give 0; it has to be counted by name. The other two end at the first row numbered 0.
  size_t n = 0;
  while (byName ? table[n].writerName[0] != '\0' : table[n].nlsId != 0) ++n;
  return n;
}

TEST(WriterTables, HoldTheirRowsAndEndWithAnEmptyOne) {
  // The sizes are asserted, not just expected, because the checks below index rows as high as 6, 9
  // and 19 and would read past a shorter table.
  ASSERT_EQ(rowsOf(vssSystemStateTable, false), 7u);
  ASSERT_EQ(rowsOf(vssSystemServicesTable, false), 10u);
  ASSERT_EQ(rowsOf(vssWritersTable, true), 20u);
  EXPECT_STREQ(vssSystemStateTable[6].writerName, "ASR Writer");
  EXPECT_EQ(vssSystemStateTable[6].nlsId, 13043u);
  EXPECT_STREQ(vssSystemServicesTable[9].synonym, "BITS");
  EXPECT_STREQ(vssWritersTable[2].componentName, "c129e9f1-8ef2-41ff-b1c92726e232fe40");
  EXPECT_STREQ(vssWritersTable[19].writerName, "DFS Replication service writer");
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(vssWritersTable[i].nlsId, 0u) << i;
}

TEST(WriterTables, SynonymsAndMessageNumbersAreFoundCaseBlind) {
  char synonym[kVssSynonymSize] = "untouched";
  EXPECT_EQ(clmLookupSystemStateSynonym(synonym, "registry writer"), 1);
  EXPECT_STREQ(synonym, "REGISTRY");
  EXPECT_EQ(clmLookupSystemServiceSynonym(synonym, "WMI WRITER"), 1);
  EXPECT_STREQ(synonym, "WMI");
  // Each table answers only for its own rows.
  strcpy(synonym, "untouched");
  EXPECT_EQ(clmLookupSystemStateSynonym(synonym, "WMI Writer"), 0);
  EXPECT_EQ(clmLookupSystemServiceSynonym(synonym, "NTDS"), 0);
  EXPECT_STREQ(synonym, "untouched");

  char writer[kVssWriterNameSize] = "";
  EXPECT_EQ(clmLookupSystemServiceWriterName(writer, "eventlog"), 1);
  EXPECT_STREQ(writer, "Event Log Writer");
  EXPECT_EQ(clmLookupSystemServiceWriterName(writer, "SYSFILES"), 0);

  EXPECT_EQ(clmLookupSystemStateNlsId(synonym, 24951), 1);
  EXPECT_STREQ(synonym, "SYSFILES");
  EXPECT_EQ(clmLookupSystemServiceNlsId(synonym, 15068), 1);
  EXPECT_STREQ(synonym, "CLUSTERDB");
  strcpy(synonym, "untouched");
  // 0 is the number of the ending row, never a row's.
  EXPECT_EQ(clmLookupSystemStateNlsId(synonym, 0), 0);
  EXPECT_EQ(clmLookupSystemServiceNlsId(synonym, 24951), 0);
  EXPECT_STREQ(synonym, "untouched");

  uint32_t nlsId = 1;
  EXPECT_EQ(clmGetSystemStateNlsId(&nlsId, "Certserv"), 1);
  EXPECT_EQ(nlsId, 15099u);
  EXPECT_EQ(clmGetSystemServiceNlsId(&nlsId, "tls"), 1);
  EXPECT_EQ(nlsId, 13048u);
  // Set to 1 again so that the two misses below can be seen to write nothing. The empty synonym
  // must not match the ending row either.
  nlsId = 1;
  EXPECT_EQ(clmGetSystemServiceNlsId(&nlsId, "ASR"), 0);
  EXPECT_EQ(clmGetSystemStateNlsId(&nlsId, ""), 0);
  EXPECT_EQ(nlsId, 1u);
}

TEST(WriterTables, AWritersSynonymIsANewCopyOrTheNameItself) {
  const struct {
    const char* writer;
    const char* synonym;
  } cases[] = {
      {"Registry Writer", "REGISTRY"},
      {"bootable", "BOOTABLE"},
      {"Cluster Database", "CLUSTERDB"},
      {"No Such Writer", "No Such Writer"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // The result is an allocation of its own even when no row matches or the name is empty, so the
    // caller can free it without asking which case it was.
    char* copy = clmLookupVssWriterSynonym(c.writer);
    ASSERT_NE(copy, nullptr) << c.writer;
    EXPECT_STREQ(copy, c.synonym);
    EXPECT_NE(copy, c.writer);
    vltFree(copy, __FILE__, __LINE__);
  }
  EXPECT_EQ(clmLookupVssWriterSynonym(nullptr), nullptr);
}

TEST(WriterTables, TheClusterSynonymNamesTheWriterOfTheClusterFlag) {
  char writer[kVssWriterNameSize] = "";
  EXPECT_EQ(clmLookupVssWriterName(writer, "dfsr"), 1);
  EXPECT_STREQ(writer, "DFS Replication service writer");
  // Unlike the other lookups, a miss here still writes: the synonym itself is copied out.
  EXPECT_EQ(clmLookupVssWriterName(writer, "NOTHING"), 0);
  EXPECT_STREQ(writer, "NOTHING");

  // clmLookupVssWriterName reads the same object, so writing its clusterFlag steers the lookup.
  // The checks after the flag is set are EXPECTs, which do not leave the test, so the flag goes
  // back to 0 for later tests even when one of them fails.
  osSystemInfo_t* info = dsGetSystemInfo();
  ASSERT_EQ(info->clusterFlag, 0);  // nothing on this platform sets it
  EXPECT_EQ(clmLookupVssWriterName(writer, "clusterdb"), 1);
  EXPECT_STREQ(writer, "Cluster Service Writer");
  info->clusterFlag = 1;
  EXPECT_EQ(clmLookupVssWriterName(writer, "CLUSTERDB"), 1);
  EXPECT_STREQ(writer, "Cluster Database");
  info->clusterFlag = 0;
}

// ---- Texts from the real catalogue ---------------------------------------------------

class CatalogueTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    messages_test::clearLocaleEnvironment();
    nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
  }
  // Takes down what SetUp built, the message system before the object that holds it. The test of
  // the bare date further down relies on no catalogue being left open.
  void TearDown() override {
    nlterm();
    destroyNlsGlobalObject();
  }
};

TEST_F(CatalogueTexts, EveryListedTypeHasItsName) {
  for (const TypeRow& r : kTypeRows) {
    char name[kClmSystemObjectNameSize] = "";
    EXPECT_EQ(clmGetSystemObjectName(name, r.type), 1) << std::hex << r.type;
    // The expected text is fetched from the catalogue by number, so this loop checks which message
    // a type uses and not its wording. The wording is pinned for two texts after the loop.
    char* expected = nullptr;
    nlsprintf(expected, r.nameMsg);
    ASSERT_NE(expected, nullptr) << r.nameMsg;
    EXPECT_STREQ(name, expected) << r.nameMsg;
    EXPECT_NE(name[0], '\0');
    vltFree(expected, __FILE__, __LINE__);
  }
  char name[kClmSystemObjectNameSize] = "";
  EXPECT_EQ(clmGetSystemObjectName(name, 0x20000), 1);
  EXPECT_STREQ(name, "Registry");
  // 0x400 is no listed type: the answer is 0, yet the name is still filled, here with the text of
  // message 13013.
  EXPECT_EQ(clmGetSystemObjectName(name, 0x400), 0);
  EXPECT_STREQ(name, "Unknown System Object");
}

// Follows both tables to their ending row, whose number is 0. A number that the catalogue lacks
// would leave text null, and the failure then names the writer.
TEST_F(CatalogueTexts, WriterMessagesHaveEntries) {
  for (const vssWriterEntry* table : {vssSystemStateTable, vssSystemServicesTable})
    for (const vssWriterEntry* row = table; row->nlsId != 0; ++row) {
      char* text = nullptr;
      nlsprintf(text, static_cast<int>(row->nlsId));
      EXPECT_NE(text, nullptr) << row->writerName;
      if (text != nullptr) vltFree(text, __FILE__, __LINE__);
    }
}

TEST_F(CatalogueTexts, TheDefaultArchiveDescriptionIsTodaysDate) {
  nfDate today;
  dateLocal(&today);
  char date[32] = "";
  dateFmt(&today, date, nullptr);
  char description[kClmArchDescriptionSize];
  // With no zero byte left in the buffer, a text without its terminator would run on into the x's
  // and fail the comparison.
  memset(description, 'x', sizeof description);
  GenDefaultArchDescription(description);
  // Taken again should midnight have passed in between.
  nfDate after;
  dateLocal(&after);
  char dateAfter[32] = "";
  dateFmt(&after, dateAfter, nullptr);
  std::string shown = description;
  EXPECT_TRUE(shown == std::string("Archive Date: ") + date ||
              shown == std::string("Archive Date: ") + dateAfter)
      << shown;
}

// Uses no fixture, so no catalogue is open: nlsprintf leaves the text null and the date alone is
// copied over the old content.
TEST(DefaultArchiveDescription, IsTheBareDateWithoutACatalogue) {
  char description[kClmArchDescriptionSize] = "old";
  GenDefaultArchDescription(description);
  nfDate today;
  dateLocal(&today);
  char date[32] = "";
  dateFmt(&today, date, nullptr);
  EXPECT_STREQ(description, date);
  GenDefaultArchDescription(nullptr);  // ignored
}

// ---- Signals ---------------------------------------------------------------------------

volatile sig_atomic_t handled = 0;
// Does nothing but store into a volatile sig_atomic_t, a type that a signal handler may write.
void onSignal(int signalNumber) { handled = signalNumber; }

TEST(SignalHandler, IsInstalledWithAnEmptyMaskAndNoChildStopNotices) {
  struct sigaction before;
  // Null for the new action just reads the present one. The last line of the test puts it back, so
  // that later tests find SIGUSR2 as it was.
  ASSERT_EQ(sigaction(SIGUSR2, nullptr, &before), 0);
  // The flags argument is not used: SA_RESETHAND would make the handler a
  // one-shot one.
  ASSERT_EQ(install_sig_handler(SIGUSR2, onSignal, SA_RESETHAND), 0);
  struct sigaction now;
  ASSERT_EQ(sigaction(SIGUSR2, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, onSignal);
  // The mask picks out three flags, so others that the system may report do not matter.
  // SA_NOCLDSTOP must be there; SA_RESETHAND, though passed in, must not.
  EXPECT_EQ(now.sa_flags & (SA_NOCLDSTOP | SA_RESETHAND | SA_SIGINFO), SA_NOCLDSTOP);
  for (int s = 1; s < NSIG; ++s) EXPECT_EQ(sigismember(&now.sa_mask, s), 0) << s;
  // Raised twice on purpose: a one-shot handler would be gone after the first, and the second
  // SIGUSR2 would end the process by its default action.
  raise(SIGUSR2);
  raise(SIGUSR2);
  EXPECT_EQ(handled, SIGUSR2);
  EXPECT_EQ(install_sig_handler(0, onSignal, 0), -1);  // not a signal
  sigaction(SIGUSR2, &before, nullptr);
}

// ---- The node-type rules ------------------------------------------------------------------

// The platform as a case sets it.
struct FakePlatform {
  // The defaults let an image backup through once the server has bit 10. A case starts from them
  // and changes at most one field.
  bool systemInfo = true;
  int imageFlag = 0;
  int image = 1, raw = 1, root = 1, cluster = 0;
  int supportCount = kPiSupportSlots;
  uint8_t imageSlot = kPiServerLevelImage;  // 0xFF: no image plug-in
  std::vector<uint8_t> supportedIndexes;
  // 906 is what the real check gives on a platform without snapshots; the image rule turns it into
  // 4312.
  int snapImage = 906;
};
// The seams are plain function pointers without a context argument, so the fakes have to read
// their answers from globals.
FakePlatform fake;
osSystemInfo_t fakeInfo;

osSystemInfo_t* fakeSystemInfo() {
  // Copied at each call, so a case that changes fake needs no further step for the flag to take
  // effect.
  fakeInfo.imageFlag = fake.imageFlag;
  return fake.systemInfo ? &fakeInfo : nullptr;
}
int fakeImage() { return fake.image; }
int fakeRaw() { return fake.raw; }
int fakeRoot() { return fake.root; }
int fakeCluster() { return fake.cluster; }
// The image slot is filled even when the count is 0. In the case without a plug-in table the count
// alone can therefore cause the refusal, which proves that checkImageNode looks at it.
int fakeSupportArray(uint8_t* support, int* count) {
  memset(support, kPiSupportUnused, kPiSupportSlots);
  support[kPiTypeImage] = fake.imageSlot;
  *count = fake.supportCount;
  return fake.supportCount;
}
int fakeSupported(uint8_t index) {
  for (uint8_t i : fake.supportedIndexes)
    if (i == index) return 1;
  return 0;
}
int fakeSnapImage(Sess_o*, int) { return fake.snapImage; }

// Filled by position, in the order of the struct's members. Four of them share the type int
// (*)(void), so swapping two of those would compile and answer the wrong question.
const core::clmPlatformSeams kFakeSeams = {fakeSystemInfo, fakeImage,     fakeRaw,
                                           fakeRoot,       fakeSupportArray, fakeSupported,
                                           fakeCluster,    fakeSnapImage};

struct SessionDeleter {
  // Sessions come from new_SessionObject and go back through delete_SessionObject, not through
  // plain delete.
  void operator()(Sess_o* sess) const { delete_SessionObject(sess); }
};
using SessionPtr = std::unique_ptr<Sess_o, SessionDeleter>;

class NodeTypes : public trace_test::TraceCase {
 protected:
  void SetUp() override {
    trace_test::TraceCase::SetUp();
    fake = FakePlatform{};
    // Every system object, so that the rules past support can be reached.
    for (uint8_t i = 0; i < 20; ++i) fake.supportedIndexes.push_back(i);
    core::clmSetPlatformSeams(&kFakeSeams);
    options = std::make_unique<clientOptions>(CLBackup);
    ASSERT_NE(options->inclExcl, nullptr);
    // The session gets a raw pointer to the options and the checks read the include/exclude lists
    // through it, so the options must outlive the session.
    sess.reset(new_SessionObject(options.get(), 0));
    ASSERT_NE(sess, nullptr);
  }
  void TearDown() override {
    // The session goes before the options it points to. The seams and the trace class are
    // process-wide, so both are put back for the tests that follow.
    sess.reset();
    options.reset();
    core::clmSetPlatformSeams(nullptr);
    TR_PROXY = 0;
    trace_test::TraceCase::TearDown();
  }
  // The server's function map with exactly these bits.
  void serverBits(const std::vector<int>& bits) {
    unsigned char map[kSessFuncMapSize] = {};
    // Bits count from the most significant end of a byte: 15 is byte 1 with 0x80 >> 7 = 0x01, and
    // 10 is byte 1 with 0x80 >> 2 = 0x20. The map starts at zero, so bits of an earlier call are
    // dropped.
    for (int bit : bits) map[bit / 8] |= static_cast<unsigned char>(0x80 >> (bit % 8));
    sess->sessCopyFuncMap(map);
  }
  void exclude(const char* objectName) {
    // The entry is added after the session was made and still takes effect, because the check
    // reaches the list through the session each time it runs.
    ASSERT_EQ(options->inclExcl->AddIncludeExcludeEntry(options.get(), 1, objectName,
                                                        kIEModeExclude, kIEFuncSystemObject,
                                                        0, 0, 0),
              0);
  }
  std::unique_ptr<clientOptions> options;
  SessionPtr sess;
};

// One case: node type, function, the server's bits, the proxy flag, a
// change of the fake platform, and the result.
struct NodeCase {
  // An empty text marks a further case of the one above it; the failure message also prints node
  // type and function.
  const char* what;
  int node;
  int function;
  std::vector<int> bits;
  int proxy;
  // Called on a platform just reset to its defaults, so changes do not add up from case to case.
  void (*platform)(FakePlatform&);
  int rc;
};

void noChange(FakePlatform&) {}
void noSystemInfo(FakePlatform& p) { p.systemInfo = false; }
void noImage(FakePlatform& p) { p.image = 0; }
void notRoot(FakePlatform& p) { p.root = 0; }
void noImagePlugin(FakePlatform& p) { p.imageSlot = kPiSupportUnused; }
void noPluginTable(FakePlatform& p) { p.supportCount = 0; }
void noRawImages(FakePlatform& p) { p.raw = 0; }
void imageFlagged(FakePlatform& p) { p.imageFlag = 1; }
void cluster(FakePlatform& p) { p.cluster = 1; }
void nothingSupported(FakePlatform& p) { p.supportedIndexes.clear(); }
void onlyIndex4(FakePlatform& p) { p.supportedIndexes = {4}; }
void snapPending(FakePlatform& p) { p.snapImage = 665; }
void snapRoot(FakePlatform& p) { p.snapImage = 4004; }
void snapAllowed(FakePlatform& p) { p.snapImage = 0; }

const int kAll = -1;  // the case runs for every function 0 to 45

// Node types that are refused outright are given server bits 10, 15 and 29, so that no missing bit
// can be the cause. Where two rules would refuse, the expected result shows which is asked first:
// node type 14 without bit 15 under a proxy gives 3030, not 5749.
const NodeCase kNodeCases[] = {
    {"no system information", 5, 0, {}, 0, noSystemInfo, 102},
    {"plain files", 5, kAll, {}, 0, noChange, 0},
    {"node types 1-8 and 18", 1, kAll, {}, 0, noChange, 0},
    {"", 8, kAll, {}, 0, noChange, 0},
    {"", 18, kAll, {}, 0, noChange, 0},
    {"plain files under a proxy", 5, 2, {}, 1, noChange, 0},
    {"node type 0", 0, kAll, {15, 29, 10}, 0, noChange, 4312},
    {"never", 24, kAll, {15, 29, 10}, 0, noChange, 4312},
    {"", 27, 0, {15, 29, 10}, 0, noChange, 4312},
    {"", 32, 0, {15, 29, 10}, 0, noChange, 4312},
    {"", 37, 0, {15, 29, 10}, 0, noChange, 4312},
    {"", 38, 0, {15, 29, 10}, 0, noChange, 4312},
    {"", 40, 0, {15, 29, 10}, 0, noChange, 4312},
    {"", 42, 0, {15, 29, 10}, 0, noChange, 4312},
    {"", 255, 0, {15, 29, 10}, 0, noChange, 4312},
    // Images.
    {"image backup", 16, 0, {10}, 0, noChange, 0},
    {"image function 41", 22, 41, {10}, 0, noChange, 0},
    {"image: a function outside the list", 23, 3, {10}, 0, noChange, 4312},
    {"image without platform support", 16, 0, {10}, 0, noImage, 4312},
    {"image for another user", 16, 0, {10}, 0, notRoot, 4312},
    {"image without an image plug-in", 16, 0, {10}, 0, noImagePlugin, 4312},
    {"image without a plug-in table", 16, 0, {10}, 0, noPluginTable, 4312},
    {"image: the server lacks bit 10", 16, 0, {23, 15}, 0, noChange, 4312},
    {"image flag: bit 23 is the one", 16, 0, {23}, 0, imageFlagged, 0},
    {"image flag: bit 10 is not enough", 16, 0, {10}, 0, imageFlagged, 4312},
    {"raw image", 9, 0, {10}, 0, noChange, 0},
    {"raw image not supported", 9, 0, {10}, 0, noRawImages, 4312},
    {"other images need no raw images", 22, 0, {10}, 0, noRawImages, 0},
    {"snapshot image: 665 passes on", 16, 21, {}, 0, snapPending, 665},
    {"snapshot image: no snapshots here", 16, 21, {10}, 0, noChange, 4312},
    {"snapshot image: root", 9, 21, {10}, 0, snapRoot, 4312},
    {"snapshot image allowed", 23, 21, {}, 0, snapAllowed, 0},
    // System objects.
    {"event log", 10, 0, {}, 0, noChange, 0},
    {"registry: no bit needed", 17, 2, {}, 0, noChange, 0},
    {"active directory needs bit 15", 14, 0, {}, 0, noChange, 3030},
    {"active directory", 14, 0, {15}, 0, noChange, 0},
    {"system object not supported", 14, 0, {15}, 0, nothingSupported, 4312},
    {"system object: archive", 15, 3, {15}, 0, noChange, 4312},
    {"system object: function 13", 28, 13, {15}, 0, noChange, 4312},
    {"system object: function 36 allowed", 29, 36, {15}, 0, noChange, 0},
    {"certificate server", 33, 0, {}, 0, noChange, 3030},
    {"registry (new form)", 34, 0, {15}, 0, noChange, 0},
    {"event log (new form)", 35, 32, {15}, 0, noChange, 4312},
    {"cluster database index 4", 11, 0, {15}, 0, onlyIndex4, 0},
    {"cluster database needs bit 15", 11, 0, {}, 0, onlyIndex4, 3030},
    {"system state", 13, 0, {}, 0, noChange, 0},
    {"system state: function 36", 13, 36, {}, 0, noChange, 4312},
    {"system state on a cluster", 13, 0, {}, 0, cluster, 4312},
    {"system files", 30, 0, {15}, 0, noChange, 0},
    {"system files: function 36", 30, 36, {15}, 0, noChange, 4312},
    {"COM+ without bit 15", 31, 0, {29}, 0, noChange, 3030},
    {"WMI", 36, 0, {15}, 0, noChange, 0},
    {"node 39 needs bit 29", 39, 0, {15}, 0, noChange, 3030},
    {"node 39", 39, 0, {29}, 0, noChange, 0},
    {"node 39 on a cluster", 39, 0, {29}, 0, cluster, 4312},
    {"recovery: function 31 allowed", 41, 31, {29}, 0, noChange, 0},
    {"recovery: function 36", 41, 36, {29}, 0, noChange, 4312},
    {"recovery on a cluster", 41, 0, {29}, 0, cluster, 4312},
    // Functions only.
    {"node 12", 12, 0, {}, 0, noChange, 0},
    {"node 19: function 41", 19, 41, {}, 0, noChange, 4312},
    {"node 21: function 31", 21, 31, {}, 0, noChange, 4312},
    {"node 20 needs bit 10", 20, 0, {15}, 0, noChange, 4312},
    {"node 20", 20, 31, {10}, 0, noChange, 0},
    {"node 20: function 30", 20, 30, {10}, 0, noChange, 4312},
    // A proxy operation never takes a system object.
    {"proxy: event log", 10, 0, {}, 1, noChange, 5749},
    {"proxy: cluster database", 11, 0, {15}, 1, onlyIndex4, 5749},
    {"proxy: system state", 13, 0, {}, 1, noChange, 5749},
    {"proxy: WMI", 36, 0, {15}, 1, noChange, 5749},
    {"proxy: node 39", 39, 0, {29}, 1, noChange, 5749},
    {"proxy: recovery", 41, 0, {29}, 1, noChange, 5749},
    {"proxy: a rule failure comes first", 14, 0, {}, 1, noChange, 3030},
    {"proxy: images are not system objects", 16, 0, {10}, 1, noChange, 0},
    {"proxy: node 12", 12, 0, {}, 1, noChange, 0},
};

TEST_F(NodeTypes, FollowTheRuleTable) {
  for (const NodeCase& c : kNodeCases) {
    // Platform, server bits and proxy flag are set anew for each row, so the order of the rows
    // does not matter.
    fake = FakePlatform{};
    for (uint8_t i = 0; i < 20; ++i) fake.supportedIndexes.push_back(i);
    c.platform(fake);
    serverBits(c.bits);
    sess->sessSetBool(kClmSessProxyActive, c.proxy);
    // For kAll the loop makes 46 checks, functions 0 to 45; otherwise first equals last and it
    // makes one.
    int first = c.function == kAll ? 0 : c.function;
    int last = c.function == kAll ? 45 : c.function;
    for (int f = first; f <= last; ++f)
      EXPECT_EQ(clmCheckNodeType(static_cast<uint8_t>(c.node), f, sess.get()), c.rc)
          << c.what << ": node " << c.node << ", function " << f;
  }
}

TEST_F(NodeTypes, EachSystemObjectAsksForItsOwnSupportIndex) {
  const struct {
    uint8_t node, index;
  } cases[] = {
      {10, 3},  {14, 1},  {15, 5},  {17, 2},  {28, 9},  {29, 8},  {33, 12}, {34, 13},
      {35, 14}, {11, 4},  {13, 0},  {30, 10}, {31, 11}, {36, 15}, {39, 17}, {41, 18},
  };
  // With both server bits set, function 0, no cluster and no proxy, the support index is what
  // decides the result for these node types.
  serverBits({15, 29});
  for (const auto& c : cases) {
    fake.supportedIndexes = {c.index};
    EXPECT_EQ(clmCheckNodeType(c.node, 0, sess.get()), 0) << int(c.node);
    fake.supportedIndexes.clear();
    // The opposite test: the other nineteen indexes are supported and the node type's own is not,
    // so a row that asked for a wrong index would return 0 here and fail.
    for (uint8_t i = 0; i < 20; ++i)
      if (i != c.index) fake.supportedIndexes.push_back(i);
    EXPECT_EQ(clmCheckNodeType(c.node, 0, sess.get()), 4312) << int(c.node);
  }
}

TEST_F(NodeTypes, AProxyRefusalIsTracedUnderTheProxyClass) {
  traceToConsole();
  sess->sessSetBool(kClmSessProxyActive, 1);
  EXPECT_EQ(clmCheckNodeType(10, 0, sess.get()), 5749);
  EXPECT_EQ(trace_test::consoleText(), "");  // the class is off
  // The refusal is the same with the class off; TR_PROXY decides just whether the line is written.
  TR_PROXY = 1;
  EXPECT_EQ(clmCheckNodeType(13, 0, sess.get()), 5749);
  EXPECT_EQ(trace_test::consoleText(),
            "clmCheckNodeType: Proxy on. Cannot backup system object type: 13\n");
}

TEST_F(NodeTypes, ExcludedSystemObjectsGive196UnlessAProxyComesFirst) {
  // Bit 15 lets the rows of node types 34 and 35 pass, so that the list is reached at all.
  serverBits({15});
  exclude("REGISTRY");  // type 0x20000, node type 34
  EXPECT_EQ(clmCheckNodeType(34, 0, sess.get()), 196);
  EXPECT_EQ(clmCheckSysObjectType(0x20000, sess.get()), 196);
  EXPECT_EQ(clmCheckNodeType(35, 0, sess.get()), 0);  // the event log is not excluded
  // Node type 17 is the registry's older form and is never asked about.
  EXPECT_EQ(clmCheckNodeType(17, 0, sess.get()), 0);
  // The entry is still in the list, so two rules would refuse now, and the proxy's result has to
  // win.
  sess->sessSetBool(kClmSessProxyActive, 1);
  EXPECT_EQ(clmCheckNodeType(34, 0, sess.get()), 5749);
}

TEST_F(NodeTypes, ASessionWithoutIncludeExcludeListsExcludesSystemObjects) {
  // Made with null options, so sessionLists finds no list and sysObjExcluded answers true for the
  // excludable types.
  SessionPtr bare(new_SessionObject(nullptr, 0));
  ASSERT_NE(bare, nullptr);
  unsigned char map[kSessFuncMapSize] = {};
  map[1] = 0x01;  // bit 15
  bare->sessCopyFuncMap(map);
  EXPECT_EQ(clmCheckNodeType(34, 0, bare.get()), 196);
  EXPECT_EQ(clmCheckNodeType(10, 0, bare.get()), 0);  // not among the excludable ones
  EXPECT_EQ(clmCheckNodeType(5, 0, bare.get()), 0);
  // Without a session no bit is set and nothing is excluded but what the
  // missing lists exclude.
  EXPECT_EQ(clmCheckNodeType(14, 0, nullptr), 3030);
  // Node type 10 needs no bit and is not excludable, so it passes without a session; type 16 fails
  // because a null session has no image bit.
  EXPECT_EQ(clmCheckNodeType(10, 0, nullptr), 0);
  EXPECT_EQ(clmCheckNodeType(16, 0, nullptr), 4312);
}

TEST_F(NodeTypes, ASystemObjectTypeIsCheckedAsABackupOfItsNodeType) {
  serverBits({15});
  const struct {
    uint32_t type;
    int rc;
  } cases[] = {
      {0x40, 0},      {0x20000, 0}, {0x200, 0},
      {0x1, 0},       // node type 13, system state
      {0x800, 3030},  // node type 41 needs bit 29
  };
  for (const auto& c : cases)
    EXPECT_EQ(clmCheckSysObjectType(c.type, sess.get()), c.rc) << std::hex << c.type;
  // With bit 29 added the same 0x800 passes, so the missing bit was the one obstacle in the loop
  // above.
  serverBits({15, 29});
  EXPECT_EQ(clmCheckSysObjectType(0x800, sess.get()), 0);
}

TEST_F(NodeTypes, WritersExcludedByTheListGive196) {
  ASSERT_EQ(options->inclExcl->AddIncludeExcludeEntry(options.get(), 1, "Event Log Writer",
                                                      kIEModeExclude, kIEFuncSystemService, 0,
                                                      0, 0),
            0);
  // Asked in lower case against an entry in mixed case: the match must ignore case.
  EXPECT_EQ(clmCheckValidSystemWriter("event log writer", sess.get()), 196);
  EXPECT_EQ(clmCheckValidSystemWriter("WMI Writer", sess.get()), 0);
  // No session means no lists, and a writer then counts as excluded.
  EXPECT_EQ(clmCheckValidSystemWriter("WMI Writer", nullptr), 196);
}

// ---- This platform, without seams ---------------------------------------------------------

TEST(NodeTypesHere, NoSystemObjectOrSnapshotImageIsAvailable) {
  core::clmSetPlatformSeams(nullptr);
  EXPECT_EQ(clmCheckSnapImageAvailable(nullptr, 0), 906);
  for (uint8_t index = 0; index < 20; ++index) EXPECT_EQ(clmIsSupported(index), 0) << int(index);
  SessionPtr sess(new_SessionObject(nullptr, 0));
  ASSERT_NE(sess, nullptr);
  unsigned char map[kSessFuncMapSize];
  // The server offers every function here, so a refusal has to come from this platform. The
  // session has no lists either, but support is asked first, which makes the answer 4312 and not
  // 196.
  memset(map, 0xFF, sizeof map);
  sess->sessCopyFuncMap(map);
  for (const TypeRow& r : kTypeRows)
    EXPECT_EQ(clmCheckSysObjectType(r.type, sess.get()), 4312) << std::hex << r.type;
  EXPECT_EQ(clmCheckNodeType(5, 2, sess.get()), 0);
  EXPECT_EQ(clmCheckNodeType(0, 2, sess.get()), 4312);
  // The snapshot image of an image node type is never available here.
  EXPECT_EQ(clmCheckNodeType(16, 21, sess.get()), 4312);
}

}  // namespace
