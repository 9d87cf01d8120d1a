// The user's language and the terminal's code set, as the environment (LANG
// and the C library's locale) gives them, and the fixed language defaults.
// Set on the main thread at start-up (psEnvInit, from newNlsGlobalObject);
// read anywhere afterwards.
#pragma once

#include <cwchar>

inline constexpr int kLocaleNameSize = 85;

// LANG, else the C library's message locale, else "C".
extern char Locale[kLocaleNameSize];
// Locale without its code-set suffix, with the C library's aliases mapped
// ("C" and "POSIX" to "EN_US", "japanese" to "ja_JP", ...).
extern char Language[kLocaleNameSize];
// The local code set (glibc names, "ISO-8859-1", "EUC-JP"), or "UTF-8".
extern char CodePage[kLocaleNameSize];
// The catalogue directory: Language upper-cased when it is supported, else
// empty until the message object fills it.
extern char vltLocale[kLocaleNameSize];

// 4 when the language is supported, 1 otherwise. Mode 1 sets the C library's
// locale from the environment; any other mode only reads it.
int psEnvInit(int mode);

// "enu".
void getDefaultLangAbbrev(char* out);
// "vltclientV3.cat".
void getDefaultLangRepos(char* out, int flag, const char* directory);

struct languagePack;
// No language packs are registered on this platform: 0, nothing listed and
// count untouched.
int queryRegistryForLanguages(languagePack** packs, int* count);

// Stubs of this platform.
int psSetCodePage(void);                     // 0
void psOEMToAnsi(char* text);                // nothing
char* psConvertOemString(char* text);        // text
int psDoesWcsMapToMbs(const wchar_t* text);  // 1
