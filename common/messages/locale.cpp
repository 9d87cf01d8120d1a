/*
 * Turns the process environment into four global names: the raw locale, the language, the
 * terminal's code set and the catalogue directory. psEnvInit does the work: Language is cut from
 * Locale and mapped through the aliases, vltLocale is derived from Language, and CodePage comes
 * from the C library unless the language forces UTF-8. The remaining functions give fixed answers
 * and touch none of this state.
 */
#include "common/messages/locale.h"

#include <langinfo.h>
#include <strings.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "common/core/bounded_copy.h"
#include "common/messages/display_formats.h"
#include "common/messages/message_catalog.h"

char Locale[kLocaleNameSize];
char Language[kLocaleNameSize];
char CodePage[kLocaleNameSize];
char vltLocale[kLocaleNameSize];

namespace {

// Compared without regard to case, so "Ja_JP" here accepts "ja_JP".
const char* const kSupported[] = {"en_US", "cs_CZ", "de_DE", "es_ES", "fr_FR", "hu_HU", "it_IT",
                                  "pl_PL", "pt_BR", "ru_RU", "zh_CN", "zh_TW", "ko_KR", "Ja_JP"};

// The catalogue directory names: a Language written exactly so is taken to
// be UTF-8.
const char* const kDirectoryNames[] = {"CS_CZ", "EN_US", "DE_DE", "ES_ES", "FR_FR",
                                       "HU_HU", "IT_IT", "PL_PL", "PT_BR", "RU_RU",
                                       "ZH_CN", "ZH_TW", "KO_KR", "JA_JP"};

struct Alias {
  const char* from;
  const char* to;
};
// Matched with exact case after the code-set suffix is gone: "ja.eucJP" is first cut to "ja" and
// then becomes "ja_JP".
const Alias kAliases[] = {{"ja", "ja_JP"},      {"japanese", "ja_JP"}, {"zh", "zh_CN"},
                          {"chinese", "zh_CN"}, {"ko", "ko_KR"},       {"korean", "ko_KR"},
                          {"tchinese", "zh_TW"}};

// Into one of the kLocaleNameSize fields.
void copyName(char* dst, const char* src) { core::copyBounded(dst, kLocaleNameSize, src); }

}  // namespace

int psEnvInit(int mode) {
  setlocale(LC_ALL, mode == 1 ? "" : nullptr);

  messages::setSeparatorsFromLocale();

  const char* lang = getenv("LANG");
  const char* messages = setlocale(LC_MESSAGES, nullptr);
  copyName(Locale,
           lang != nullptr && *lang != '\0' ? lang : (messages != nullptr ? messages : "C"));
  // nl_langinfo reports on the LC_CTYPE in force, so this must follow the setlocale at the top.
  // CodePage is not read again after the LC_CTYPE changes below.
  const char* codeSet = nl_langinfo(CODESET);
  copyName(CodePage, codeSet != nullptr ? codeSet : "");
  copyName(Language, Locale);
  char* point = strchr(Language, '.');
  if (point != nullptr) *point = '\0';

  if (strcmp(Language, "C") == 0 || strcmp(Language, "POSIX") == 0) {
    copyName(Language, "EN_US");
    // glibc has no plain "en_US"; its UTF-8 form matches the code set
    // reported below.
    if (mode == 1 && setlocale(LC_CTYPE, "en_US") == nullptr &&
        setlocale(LC_CTYPE, "en_US.UTF-8") == nullptr)
      setlocale(LC_CTYPE, "C.UTF-8");
  } else {
    for (const Alias& a : kAliases)
      if (strcmp(Language, a.from) == 0) {
        copyName(Language, a.to);
        break;
      }
  }

  bool supported = false;
  for (const char* s : kSupported)
    if (strcasecmp(Language, s) == 0) supported = true;
  // Locale, Language and CodePage stay filled on this path; only the directory is left empty.
  if (!supported) {
    vltLocale[0] = '\0';
    return 1;
  }
  // Language and vltLocale have the same size, so the copy needs no bound of its own.
  size_t i = 0;
  for (; Language[i] != '\0'; ++i)
    vltLocale[i] = static_cast<char>(toupper(static_cast<unsigned char>(Language[i])));
  vltLocale[i] = '\0';
  // For "C", Language is "EN_US" by now, which is in the list, so the code set becomes UTF-8.
  // "de_DE" differs from "DE_DE" in case and keeps what the C library reported.
  bool utf8 = strcmp(CodePage, "UTF-8") == 0 || strcmp(CodePage, "UTF8") == 0;
  for (const char* d : kDirectoryNames)
    if (strcmp(Language, d) == 0) utf8 = true;
  if (utf8) copyName(CodePage, "UTF-8");
  return 4;
}

void getDefaultLangAbbrev(char* out) {
  // The caller provides at least four bytes.
  if (out != nullptr) strcpy(out, "enu");
}

void getDefaultLangRepos(char* out, int /*flag*/, const char* /*directory*/) {
  if (out != nullptr) strcpy(out, kNlsCatalogFile);
}

int queryRegistryForLanguages(languagePack** /*packs*/, int* /*count*/) { return 0; }

int psSetCodePage(void) { return 0; }
void psOEMToAnsi(char* /*text*/) {}
char* psConvertOemString(char* text) { return text; }
int psDoesWcsMapToMbs(const wchar_t* /*text*/) { return 1; }
