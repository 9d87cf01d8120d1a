// The message object over fixture catalogues: severity letters, identifiers,
// response letters, the caches, and the fall-back to English. The locale is
// the C library's default (LANG unset), so the local catalogue directory is
// EN_US; a distinct local catalogue comes from the utility client types, for
// which the language argument names the local catalogue file.
#include "common/messages/message_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/core/mutex_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_output.h"

namespace {

using messages_test::captured;
using messages_test::countCaptured;

// Passed to nlinit as the client type wherever a test needs a local catalogue that differs from
// the English one.
constexpr int kCLUtlAppl = 10;

// Every test starts with a fresh message object and no open catalogue. A test picks its fixture
// with openEnglish (one catalogue serves both languages) or openLocalAndEnglish (two distinct
// files), or calls the opening functions itself to see them fail.
class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Done before the object is made and any catalogue is opened, so the environment of the test
    // run cannot choose another catalogue directory.
    messages_test::clearLocaleEnvironment();
    // The tests count captured lines, so none may be left over from the test before.
    captured().clear();
    obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
  }
  void TearDown() override {
    // The catalogues are closed while the object that holds their handles still exists.
    nlterm();
    destroyNlsGlobalObject();
  }

  // A failed ASSERT leaves only this helper; the test body goes on.
  void openEnglish(const std::vector<messages_test::Entry>& entries) {
    ASSERT_TRUE(messages_test::writeCatalog(dir.path(), "EN_US", entries));
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, kNlsCacheCapacity, dir.path().c_str(), nullptr),
              0);
  }

  // English from vltclientV3.cat, the local language from local.cat beside it.
  void openLocalAndEnglish(const std::vector<messages_test::Entry>& local,
                           const std::vector<messages_test::Entry>& english) {
    // Both files stand in EN_US. Only the name separates them, which is why local.cat has to be
    // passed as the language argument below.
    ASSERT_TRUE(messages_test::writeCatalog(dir.path(), "EN_US", english));
    ASSERT_TRUE(messages_test::writeCatalog(dir.path(), "EN_US", local, "local.cat"));
    ASSERT_EQ(nlinit("local.cat", kNlsCacheCapacity, dir.path().c_str(), kCLUtlAppl, 1, 1, 1,
                     nullptr, nullptr),
              0);
  }

  std::string message(int msgNum) {
    char* text = nullptr;
    nlMessage(text, msgNum, 7);
    std::string result = text != nullptr ? text : "<none>";
    if (text != nullptr) vltFree(text, __FILE__, __LINE__);
    return result;
  }

  // The numbers in a cache ring, most recently used first.
  static std::vector<int> ring(nlsMsg* head) {
    std::vector<int> numbers;
    if (head == nullptr) return numbers;
    nlsMsg* e = head;
    // The ring is circular, so the walk ends on coming back to the head, not on null. The limit of
    // 100, far above the capacity of 10, ends the walk when broken links never lead back.
    do {
      numbers.push_back(e->number);
      e = e->next;
    } while (e != head && numbers.size() < 100);
    return numbers;
  }

  // A member, so the directory outlives TearDown, which closes the catalogues inside it.
  core_test::TempDir dir;
  nlsObject_t* obj = nullptr;
};

// The severity is the letter's position in "ZTRKIWESL": K is at 3 and L at 8. K, I, W, E and S
// keep their identifier in the text, while Z, T, R and L lose it, so entry 4 gives "VLM0004K kk 7"
// but entry 9 only "ll 7".
TEST_F(CatalogTest, SeverityLettersDecideSeverityAndIdentifier) {
  openEnglish({{1, "VLM0001Z \\001zz %d"},
               {2, "VLM0002T \\001tt %d"},
               {3, "VLM0003R \\001rr %d"},
               {4, "VLM0004K \\001kk %d"},
               {5, "VLM0005I \\001ii %d"},
               {6, "VLM0006W \\001ww %d"},
               {7, "VLM0007E \\001ee %d"},
               {8, "VLM0008S \\001ss %d"},
               {9, "VLM0009L \\001ll %d"}});
  const struct {
    int number;
    int severity;
    const char* text;
  } cases[] = {
      {1, 0, "zz 7"},          {2, 1, "tt 7"},          {3, 2, "rr 7"},
      {4, 3, "VLM0004K kk 7"}, {5, 4, "VLM0005I ii 7"}, {6, 5, "VLM0006W ww 7"},
      {7, 6, "VLM0007E ee 7"}, {8, 7, "VLM0008S ss 7"}, {9, 8, "ll 7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nlGetMsgSev(c.number), c.severity) << c.number;
    EXPECT_EQ(message(c.number), c.text) << c.number;
  }
  // Successful lookups and formatting return their result without calling an output function.
  EXPECT_TRUE(captured().empty());
}

// The three bad entries differ in kind: an unknown letter, an entry that ends after "VLM", and an
// identifier over the limit of 11 characters.
TEST_F(CatalogTest, LetterMYieldsNothingAndAnyOtherLetterIsCorrupted) {
  openEnglish({{1, "VLM0001M \\001muted"},
               {2, "VLM0002X \\001bad letter"},
               {3, "VLM"},
               {4, "VLM000000000001E \\001identifier too long"}});
  EXPECT_EQ(message(1), "<none>");
  // M is a valid way to silence a message, so the missing text is not reported as an error.
  EXPECT_EQ(countCaptured("VLM9999E"), 0);
  for (int n : {2, 3, 4}) {
    // Emptied for each entry, so the size of 1 below proves exactly one report per bad lookup.
    captured().clear();
    EXPECT_EQ(message(n), "<none>") << n;
    ASSERT_EQ(captured().size(), 1u) << n;
    EXPECT_EQ(captured()[0].severity, 6);
    EXPECT_NE(captured()[0].text.find("Message No " + std::to_string(n) + " is corrupted.\n"),
              std::string::npos)
        << captured()[0].text;
  }
}

// Four-digit and five-digit identifiers stand side by side because the body starts at a different
// place: at byte 9 after "VLM1234W " and at byte 10 after "VLM11313I ". A fixed offset would break
// one of them.
TEST_F(CatalogTest, FiveDigitIdentifierKeepsAllItsDigits) {
  openEnglish({{12345, "VLM12345E \\001five digits"},
               {11313, "VLM11313I \\001Node %s, code %d."},
               {1234, "VLM1234W \\001four %s"},
               {10001, "VLM10001T \\001trace text"}});
  EXPECT_EQ(message(12345), "VLM12345E five digits");
  EXPECT_EQ(nlGetMsgSev(12345), 6);
  // The inserts start after the whole identifier and its blank.
  char* text = nullptr;
  nlMessage(text, 11313, "ALPHA", 7);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "VLM11313I Node ALPHA, code 7.");
  vltFree(text, __FILE__, __LINE__);
  // nlMessage sets the pointer to null without freeing what it held, so the earlier text must be
  // freed before the variable is used again.
  text = nullptr;
  nlMessage(text, 1234, "digits");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "VLM1234W four digits");
  vltFree(text, __FILE__, __LINE__);
  char apiText[64] = {};
  // Each insert is shown as an asterisk, because nlapimsg receives no arguments. It leaves the
  // buffer alone when there is no entry, and the zero fill would then show up as an empty string.
  nlapimsg(11313, apiText, 0);
  EXPECT_STREQ(apiText, "VLM11313I Node *, code *.");
  // Severity T drops the identifier, and all five digits must go with it.
  EXPECT_EQ(message(10001), "trace text");
}

// The marker \022 is 0x12. It ends the visible text even when what follows is too long to be
// response letters, as in entry 21; that entry then has an empty response, not a shortened one.
TEST_F(CatalogTest, ResponseLettersEndTheTextAndComeFromTheLastFifteenBytes) {
  openEnglish({{20, "VLM0020W \\001Replace it?\\022ynq"},
               {21, "VLM0021W \\001Cut here\\022 but this tail is far too long to be letters"},
               {22, "VLM0022I \\001No letters"}});
  char response[32] = "stale";
  EXPECT_EQ(message(20), "VLM0020W Replace it?");
  EXPECT_EQ(nlresponse(20, response), 0);
  EXPECT_STREQ(response, "ynq");
  EXPECT_EQ(message(21), "VLM0021W Cut here");
  // The buffer still holds "ynq" here, so the empty string proves that nlresponse clears it when
  // an entry has no letters.
  EXPECT_EQ(nlresponse(21, response), 0);
  EXPECT_STREQ(response, "");
  EXPECT_EQ(nlresponse(22, response), 0);
  EXPECT_STREQ(response, "");
  EXPECT_EQ(nlresponse(23, response), -1);
}

TEST_F(CatalogTest, NumberWithoutEntryShowsOneLineAndGivesNothing) {
  openEnglish({{1, "VLM0001I \\001one"}});
  EXPECT_EQ(message(2), "<none>");
  EXPECT_EQ(nlGetMsgSev(2), 255);
  // Misses are not cached: message and nlGetMsgSev each search again and report again. The local
  // catalogue is the English one here, so a lookup reports once, not once per language.
  EXPECT_EQ(countCaptured("Message No 2 could not be found.\n"), 2);  // one per lookup
  for (const auto& c : captured()) EXPECT_EQ(c.severity, 6);
}

TEST_F(CatalogTest, MissingLocallyShowsOneLineThenEnglishCachedLocally) {
  openLocalAndEnglish({{1, "VLM0001I \\001local one"}},
                      {{1, "VLM0001I \\001english one"}, {2, "VLM0002I \\001english two"}});
  EXPECT_EQ(message(1), "VLM0001I local one");
  EXPECT_EQ(message(2), "VLM0002I english two");
  EXPECT_EQ(countCaptured("Message No 2 could not be found"), 1);
  // The English text of message 2 enters the local ring, in front of message 1, so later requests
  // find it there without a second report.
  EXPECT_EQ(ring(obj->localCache), (std::vector<int>{2, 1}));
  EXPECT_EQ(message(2), "VLM0002I english two");
  EXPECT_EQ(countCaptured("could not be found"), 1);  // the cached entry reads nothing
}

TEST_F(CatalogTest, MissingFromBothShowsTwoLines) {
  openLocalAndEnglish({{1, "VLM0001I \\001local"}}, {{1, "VLM0001I \\001english"}});
  EXPECT_EQ(message(3), "<none>");
  // One line for the local catalogue and one for the English, since they are separate files here.
  EXPECT_EQ(countCaptured("Message No 3 could not be found"), 2);
}

TEST_F(CatalogTest, TheEleventhMessageEvictsTheLeastRecentlyUsed) {
  std::vector<messages_test::Entry> entries;
  // Only the last digit goes into the identifier, so entry 12 reads "VLM0002I". That does no harm,
  // as the ring is checked by the number asked for, not by the identifier.
  for (int n = 1; n <= 12; ++n)
    entries.push_back({n, "VLM000" + std::to_string(n % 10) + "I \\001m"});
  openEnglish(entries);
  for (int n = 1; n <= 10; ++n) message(n);
  EXPECT_EQ(ring(obj->localCache), (std::vector<int>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  message(11);
  EXPECT_EQ(ring(obj->localCache), (std::vector<int>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
  // Without this hit message 2 would be the next to go; with it, message 12 pushes out 3.
  message(2);  // a hit moves to the front, so 3 is now the oldest
  message(12);
  EXPECT_EQ(ring(obj->localCache), (std::vector<int>{12, 2, 11, 10, 9, 8, 7, 6, 5, 4}));
  // The ring's back links agree with its forward links.
  nlsMsg* head = obj->localCache;
  // The head's prev is the oldest entry, and that entry's next closes the circle.
  EXPECT_EQ(head->prev->number, 4);
  EXPECT_EQ(head->prev->next, head);
}

TEST_F(CatalogTest, EmptyLanguageGives610AndKeepsEnglish) {
  openEnglish({{1, "VLM0001I \\001english"}});
  EXPECT_EQ(nlinit("", kNlsCacheCapacity, dir.path().c_str(), 0, 1, 1, 1, nullptr, nullptr), 610);
  EXPECT_EQ(nlinit(static_cast<const char*>(nullptr), 10, dir.path().c_str(), 0, 1, 1, 1, nullptr,
                   nullptr),
            610);
  // The refused calls do not mark the system as initialised, and the catalogue opened beforehand
  // still answers.
  EXPECT_EQ(obj->initialised, 0);
  EXPECT_EQ(message(1), "VLM0001I english");
  EXPECT_EQ(nlinit(L"", 10, L"/x", 0, 1, 1, 1, nullptr, nullptr), 610);
}

TEST_F(CatalogTest, WideNlinitOpensTheCatalogues) {
  ASSERT_TRUE(messages_test::writeCatalog(dir.path(), "EN_US", {{1, "VLM0001I \\001wide"}}));
  // Widens byte by byte, which is right only for an ASCII path.
  std::wstring wdir(dir.path().begin(), dir.path().end());
  nlsReturnInfo_t info{};
  // Three different format values, so that a mix-up between date, time and number would be seen.
  EXPECT_EQ(nlinit(L"ENU", 10, wdir.c_str(), 0, 3, 4, 2, &info, nullptr), 0);
  EXPECT_EQ(message(1), "VLM0001I wide");
  EXPECT_EQ(info.dateFormat, 3);
  EXPECT_EQ(info.timeFormat, 4);
  EXPECT_EQ(info.numberFormat, 2);
  EXPECT_EQ(obj->initialised, 1);
}

TEST_F(CatalogTest, MissingEnglishCatalogueGives610AndNamesThePath) {
  EXPECT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, dir.path().c_str(), nullptr), 610);
  ASSERT_EQ(captured().size(), 1u);
  EXPECT_EQ(captured()[0].severity, 5);
  EXPECT_EQ(captured()[0].text,
            "VLM0102W Unable to open the message repository " + dir.path() +
                "/EN_US/vltclientV3.cat. The American English repository will be "
                "used instead.\n");
  // One character above kNlsMaxDirectory (1024).
  EXPECT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, std::string(1025, 'd').c_str(), nullptr), 610);
}

TEST_F(CatalogTest, MissingLocalCatalogueFallsBackToEnglish) {
  ASSERT_TRUE(messages_test::writeCatalog(dir.path(), "EN_US", {{1, "VLM0001I \\001english"}}));
  nlsReturnInfo_t info{};
  EXPECT_EQ(nlinit("absent.cat", 10, dir.path().c_str(), kCLUtlAppl, 1, 1, 1, &info, nullptr), 0);
  EXPECT_EQ(countCaptured("VLM0102W Unable to open the message repository " + dir.path() +
                          "/EN_US/absent.cat."),
            1);
  // The caller is told the language really in use, not the name it asked for.
  EXPECT_STREQ(info.language, "EN_US");
  EXPECT_EQ(message(1), "VLM0001I english");
  EXPECT_EQ(obj->localCat, obj->englishCat);
}

TEST_F(CatalogTest, SecondNlinitOnlyReappliesTheFormats) {
  openLocalAndEnglish({{1, "VLM0001I \\001local"}}, {{1, "VLM0001I \\001english"}});
  nl_catd before = obj->localCat;
  nlsReturnInfo_t info{};
  // There is no other.cat, so reopening would have fallen back to English. The unchanged handle
  // and the local text below show that nothing was reopened.
  EXPECT_EQ(nlinit("other.cat", 10, dir.path().c_str(), kCLUtlAppl, 2, 2, 2, &info, nullptr), 0);
  EXPECT_EQ(obj->localCat, before);
  EXPECT_EQ(info.dateFormat, 2);
  EXPECT_EQ(message(1), "VLM0001I local");
}

TEST_F(CatalogTest, SeverityIsSixWithoutTheMessageSystem) {
  // No catalogue opened: no mutex yet.
  EXPECT_EQ(nlGetMsgSev(1), 6);
  char response[16];
  EXPECT_EQ(nlresponse(1, response), -1);
}

TEST_F(CatalogTest, ClosedCatalogueIsLoggedAndGivesNothing) {
  openEnglish({{1, "VLM0001I \\001one"}});
  // ReadMsg is called directly here, so the test takes the lock that GetMsg's callers would hold.
  ASSERT_EQ(pkAcquireMutexNested(nls_mutex), 0);
  nlsMsg* read = obj->ReadMsg(1, 1);  // the English handle works
  ASSERT_NE(read, nullptr);
  // ReadMsg puts nothing into a ring, so the entry belongs to the test.
  vltFree(read, __FILE__, __LINE__);
  nl_catd saved = obj->localCat;
  obj->localCat = reinterpret_cast<nl_catd>(-1);
  EXPECT_EQ(obj->ReadMsg(1, 0), nullptr);
  // Put back so that TearDown closes the real catalogue.
  obj->localCat = saved;
  pkReleaseMutexNested(nls_mutex);
}

TEST(PseudoNull, MarkerDecidesWhichBytesBecomeNul) {
  char plain[] = "\001a\020b\020";
  ReplacePseudoNull(plain);
  // Compared with an explicit length, because a C string comparison would stop at the first new
  // NUL.
  EXPECT_EQ(std::string(plain, 6), std::string("\001a\0b\0", 6));

  // Compiled body without identifier: byte 1 flags bytes 2, 3, 4 (0x08, 0x04,
  // 0x02); byte 1 itself never changes; from byte 5 on every 0x10 goes.
  char compiled[] = "\020\x0a\020\020\020\020x\020";
  // The flag byte 0x0a is 0x08 + 0x02, so bytes 2 and 4 become NUL while byte 3 keeps its 0x10.
  // Byte 0, the form marker, changes as well.
  ReplacePseudoNull(compiled);
  EXPECT_EQ(std::string(compiled, 8), std::string("\0\x0a\0\020\0\0x\0", 8));
}

}  // namespace
