// The language, code set and converters that the environment gives, and the
// catalogue directory they lead to. The locale is process-wide, so every
// case runs in a fresh child process.
#include "common/messages/locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/core/tracked_memory.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/code_set.h"
#include "common/messages/display_formats.h"
#include "common/messages/message_catalog.h"
#include "common/messages/message_output.h"

namespace {

using messages_test::captured;
using messages_test::countCaptured;
using messages_test::inFreshProcess;

// The descriptor value expected where a text needs no conversion; psHandleOpen is what the cases
// use to check for a real one.
const iconv_t kNotNeeded = reinterpret_cast<iconv_t>(0);

// A case calls startWith for the environment, openCatalogues when it needs messages, then message
// to read texts. It ends with nlterm, if catalogues were opened, and destroyNlsGlobalObject.
class LocaleTest : public ::testing::Test {
 protected:
  // Locales named "de" and "xx", which glibc does not provide, built into a
  // directory of their own (LOCPATH).
  static void SetUpTestSuite() {
    // Runs once for the suite, before the cases start their child processes. "built" becomes true
    // only when both localedef commands succeed, and the cases that need these locales assert it
    // first.
    locales = new core_test::TempDir;
    std::string base = "localedef -i de_DE -f ISO-8859-1 '" + locales->path();
    built =
        system((base + "/de' 2>/dev/null").c_str()) == 0 &&
        system(("localedef -i en_US -f UTF-8 '" + locales->path() + "/xx' 2>/dev/null").c_str()) ==
            0;
  }
  static void TearDownTestSuite() {
    delete locales;
    locales = nullptr;
  }

  // The environment has to be complete before newNlsGlobalObject runs, since the locale is read
  // there. A null lang sets no LANG at all.
  static void startWith(const char* lang) {
    messages_test::clearLocaleEnvironment();
    if (lang != nullptr) setenv("LANG", lang, 1);
    captured().clear();
    newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
  }

  // English and, when given, a local fixture catalogue; then nlinit with a
  // non-empty language value.
  void openCatalogues(const char* localDir, const std::vector<messages_test::Entry>& local) {
    // The files must exist before initMsgSys and nlinit look for them, so the catalogues are
    // written first.
    ASSERT_TRUE(messages_test::writeCatalog(dir.path(), "EN_US", kEnglish));
    if (localDir != nullptr) {
      ASSERT_TRUE(messages_test::writeCatalog(dir.path(), localDir, local));
    }
    ASSERT_EQ(getNlsGlobalObjectHandle()->initMsgSys(nullptr, nullptr, 0, 10, dir.path().c_str(),
                                                     nullptr),
              0);
    ASSERT_EQ(nlinit("ENU", 10, dir.path().c_str(), 0, 0, 0, 0, &info, nullptr), 0);
  }

  static std::string message(int msgNum, ...) {
    va_list args;
    va_start(args, msgNum);
    char* text = nullptr;
    nlvsprintf(text, msgNum, args);
    va_end(args);
    std::string result = text != nullptr ? text : "<none>";
    if (text != nullptr) vltFree(text, __FILE__, __LINE__);
    return result;
  }

  static const std::vector<messages_test::Entry> kEnglish;
  static core_test::TempDir* locales;
  static bool built;
  core_test::TempDir dir;
  nlsReturnInfo_t info{};
};

// Message 2 is in none of the local catalogues the cases write, so asking for it shows the fall
// back to English. Messages 3 and 4 both put a wide insert between brackets.
const std::vector<messages_test::Entry> LocaleTest::kEnglish = {
    {1, "VLM0001I \\001English one"},
    {2, "VLM0002I \\001English two"},
    {3, "VLM0003I \\001[%ls]"},
    {4, "VLM0004I \\020\\020\\020\\020\\020\\001\\020\\020\\020%ls\\020[\\020]"},
};
core_test::TempDir* LocaleTest::locales = nullptr;
bool LocaleTest::built = false;

// Without LANG the message locale is "C", which is mapped to "EN_US". That is also a directory
// name, so the code set is forced to UTF-8 and no converter is needed.
TEST_F(LocaleTest, NoLangIsAmericanEnglishInUtf8) {
  inFreshProcess([&] {
    startWith(nullptr);
    EXPECT_EQ(actualNLSCode, 4);
    EXPECT_STREQ(Language, "EN_US");
    EXPECT_STREQ(vltLocale, "EN_US");
    EXPECT_STREQ(CodePage, "UTF-8");
    ASSERT_NE(psNlsInfo, nullptr);
    EXPECT_EQ(psNlsInfo->cdUtf8ToLocal, kNotNeeded);
    EXPECT_EQ(psNlsInfo->twoStep, 0);
    destroyNlsGlobalObject();
  });
}

// LANG spells the code set "ISO8859-1", while CodePage carries the C library's own spelling,
// "ISO-8859-1".
TEST_F(LocaleTest, GermanLatin1ReadsTheGermanCatalogueConverted) {
  inFreshProcess([&] {
    startWith("de_DE.ISO8859-1");
    EXPECT_EQ(actualNLSCode, 4);
    EXPECT_STREQ(Language, "de_DE");
    EXPECT_STREQ(vltLocale, "DE_DE");
    EXPECT_STREQ(CodePage, "ISO-8859-1");
    ASSERT_NE(psNlsInfo, nullptr);
    EXPECT_EQ(psNlsInfo->codePageNum, 819);
    EXPECT_TRUE(psHandleOpen(psNlsInfo->cdUtf8ToLocal));

    // The catalogue is UTF-8; the German text comes out in ISO 8859-1.
    openCatalogues("DE_DE", {{1,
                              "VLM0001I \\001Gr\xC3\xB6\xC3\x9F"
                              "e %d"}});
    // Each two-byte UTF-8 letter comes out as one byte: C3 B6 as F6 and C3 9F as DF.
    EXPECT_EQ(message(1, 5),
              "VLM0001I Gr\xF6\xDF"
              "e 5");
    EXPECT_EQ(message(2), "VLM0002I English two");  // missing locally
    EXPECT_EQ(countCaptured("Message No 2 could not be found"), 1);
    EXPECT_EQ(countCaptured("VLM0102W"), 0);

    // Wide inserts, plain and compiled: the euro sign has no Latin-1 byte.
    EXPECT_EQ(message(3, L"a\u20ACb\u00E9"), "VLM0003I [a_b\xE9]");
    EXPECT_EQ(message(4, L"a\u20ACb\u00E9"), "VLM0004I [a_b\xE9]");

    // Locale formats: code 0 takes the German ones.
    EXPECT_STREQ(date_fmt_str, "%d.%m.%Y");
    EXPECT_EQ(date_sep, '.');
    EXPECT_EQ(thousand_sep, '.');
    EXPECT_EQ(decimal_sep, ',');

    wchar_t wide[8];
    size_t bytes = 0;
    // Three Latin-1 bytes give three wide characters of four bytes, so the count is 12 and leaves
    // out the terminator.
    EXPECT_EQ(psLocalToUcs("\xE9t\xE9", 3, wide, sizeof wide, &bytes), 0);
    EXPECT_EQ(std::wstring(wide), L"\u00E9t\u00E9");
    EXPECT_EQ(bytes, 12u);
    // Eight characters and a terminator need nine units, but the buffer has eight: the call fails
    // and the byte count is reset to 0.
    EXPECT_EQ(psLocalToUcs("too long", 8, wide, sizeof wide, &bytes), -1);
    EXPECT_EQ(bytes, 0u);
    char local[8];
    EXPECT_EQ(psUcsToLocal(L"\u00E9", 1, local, sizeof local), 0);
    EXPECT_STREQ(local, "\xE9");
    // Unlike a message insert, where the euro sign turns into "_", a direct conversion reports a
    // character it cannot map as an error.
    EXPECT_EQ(psUcsToLocal(L"\u20AC", 1, local, sizeof local), -1);
    // A result that is too long is no error in this direction: seven characters and the terminator
    // fill the eight bytes.
    EXPECT_EQ(psUcsToLocal(L"abcdefghij", 10, local, sizeof local), 0);
    EXPECT_STREQ(local, "abcdefg");  // cut to the buffer
    nlterm();
    destroyNlsGlobalObject();
  });
}

// German is supported, so vltLocale names DE_DE, but only the English catalogue was written. The
// warning appears once and the language reported back is the one really opened.
TEST_F(LocaleTest, MissingGermanCatalogueNamesThePathAndUsesEnglish) {
  inFreshProcess([&] {
    startWith("de_DE.ISO8859-1");
    openCatalogues(nullptr, {});
    std::string path = dir.path() + "/DE_DE/vltclientV3.cat";
    EXPECT_EQ(countCaptured("VLM0102W Unable to open the message repository " + path + "."), 1);
    EXPECT_STREQ(info.language, "EN_US");
    EXPECT_EQ(message(1), "VLM0001I English one");
    nlterm();
    destroyNlsGlobalObject();
  });
}

// The alias turns "japanese" into "ja_JP". This differs in case from the directory name "JA_JP",
// so EUC-JP is kept instead of being replaced by UTF-8.
TEST_F(LocaleTest, JapaneseEucUsesTheTwoStepConverters) {
  inFreshProcess([&] {
    startWith("japanese");
    EXPECT_STREQ(Language, "ja_JP");
    EXPECT_STREQ(vltLocale, "JA_JP");
    EXPECT_STREQ(CodePage, "EUC-JP");
    ASSERT_NE(psNlsInfo, nullptr);
    EXPECT_EQ(psNlsInfo->twoStep, 1);
    EXPECT_EQ(psNlsInfo->cdUtf8ToLocal, kNotNeeded);
    EXPECT_TRUE(psHandleOpen(psNlsInfo->cdLocalToUcs));
    EXPECT_TRUE(psHandleOpen(psNlsInfo->cdUcsToLocal));
    EXPECT_TRUE(psHandleOpen(psNlsInfo->cdUtf8ToUcs));
    EXPECT_TRUE(psHandleOpen(psNlsInfo->cdUcsToUtf8));

    const char euc[] = "\xC6\xFC\xCB\xDC";  // "Japan" in EUC-JP
    wchar_t wide[8];
    size_t bytes = 0;
    // Four EUC-JP bytes are two characters, hence two wide units and 8 bytes.
    EXPECT_EQ(psLocalToUcs(euc, 4, wide, sizeof wide, &bytes), 0);
    EXPECT_EQ(std::wstring(wide), L"\u65E5\u672C");
    EXPECT_EQ(bytes, 8u);
    char back[16];
    // Converts the two units from the step above back, which must give the original bytes.
    EXPECT_EQ(psUcsToLocal(wide, 2, back, sizeof back), 0);
    EXPECT_STREQ(back, euc);
    // Empty input counts as a success with nothing written, not as a failure.
    EXPECT_EQ(psLocalToUcs("", 0, wide, sizeof wide, &bytes), 0);
    EXPECT_EQ(bytes, 0u);

    // Catalogue texts are not converted: the UTF-8 bytes come out as they are.
    openCatalogues("JA_JP", {{1, "VLM0001I \\001\xE6\x97\xA5"}});
    EXPECT_EQ(message(1), "VLM0001I \xE6\x97\xA5");
    nlterm();
    destroyNlsGlobalObject();
  });
}

// psEnvInit finds no match for "sv_SE" and returns 1, yet Locale still records what the
// environment asked for.
TEST_F(LocaleTest, UnsupportedLanguageLeavesTheDirectoryEmpty) {
  inFreshProcess([&] {
    startWith("sv_SE");
    EXPECT_EQ(actualNLSCode, 1);
    EXPECT_STREQ(vltLocale, "");
    EXPECT_STREQ(Locale, "sv_SE");
    destroyNlsGlobalObject();
  });
}

// "de" is neither a supported name nor an alias, so psEnvInit leaves vltLocale empty and the
// directory is worked out only when the catalogues are opened.
TEST_F(LocaleTest, TwoLetterMessageLocaleTriesItsDirectoryName) {
  ASSERT_TRUE(built);
  inFreshProcess([&] {
    // Set before startWith, because the C library looks for its locales in LOCPATH when setlocale
    // runs.
    setenv("LOCPATH", locales->path().c_str(), 1);
    startWith("de");
    EXPECT_EQ(actualNLSCode, 1);
    // "DE" does not exist; the second try takes "DE_DE".
    openCatalogues("DE_DE", {{1, "VLM0001I \\001Deutsch eins"}});
    EXPECT_STREQ(vltLocale, "DE");
    EXPECT_STREQ(info.language, "de");
    EXPECT_EQ(message(1), "VLM0001I Deutsch eins");
    EXPECT_EQ(countCaptured("VLM0102W"), 0);
    nlterm();
    destroyNlsGlobalObject();
  });
}

// Neither "XX" nor a longer form of it has a catalogue, so English serves as the local one and no
// warning is given.
TEST_F(LocaleTest, UnknownTwoLetterMessageLocaleFallsBackToEnglish) {
  ASSERT_TRUE(built);
  inFreshProcess([&] {
    setenv("LOCPATH", locales->path().c_str(), 1);
    startWith("xx");
    openCatalogues(nullptr, {});
    EXPECT_STREQ(vltLocale, "XX");
    EXPECT_EQ(countCaptured("VLM0102W"), 0);  // EN_US opened as the local catalogue
    EXPECT_EQ(message(1), "VLM0001I English one");
    nlsObject_t* obj = getNlsGlobalObjectHandle();
    // The two handles differ although both lead to the English catalogue.
    EXPECT_NE(obj->localCat, obj->englishCat);
    nlterm();
    destroyNlsGlobalObject();
  });
}

}  // namespace
