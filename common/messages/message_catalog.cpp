/*
 * Owns the program's single message object, opens its English and local catalogues and turns
 * numbered entries into nlsMsg blocks. nlinit goes through NlinitSetup to initMsgSys, which opens
 * English first and falls back to it when the local catalogue fails. GetMsg looks in a cache ring
 * and otherwise calls ReadMsg, which checks, splits and converts the entry. The rings own their
 * messages, so a pointer from GetMsg is good only until the entry is evicted or flushed;
 * nlGetMsgSev and nlresponse therefore copy what they need under nls_mutex. newNlsGlobalObject
 * comes first, then nlinit; nlterm and destroyNlsGlobalObject end the use.
 */
#include "common/messages/message_catalog.h"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "common/core/bounded_copy.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/return_code.h"
#include "common/core/tracked_memory.h"
#include "common/messages/code_set.h"
#include "common/messages/display_formats.h"
#include "common/messages/locale.h"
#include "common/messages/log_files.h"
#include "common/messages/message_build.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

// The index of a letter is its severity: Z is 0, K 3, I 4, W 5, E 6, S 7 and L 8. ReadMsg tests
// for the range 3 to 7, so the order must not change.
const char sevCode[10] = "ZTRKIWESL";
// Null before initMsgSys has run and again after termMsgSys. nlGetMsgSev and nlresponse then
// return their failure values without a lookup.
MutexDesc* nls_mutex = nullptr;
// nlinit sets this to 1 unless TEST_ANSINLSREPOS is on; ReadMsg then passes each text through
// psOEMToAnsi.
int msgReposCodepage = 0;
int actualNLSCode = 0;

namespace {

nlsObject_t nlsGlobalObject;
bool nlsObjectExists = false;

// The value catopen returns on failure also marks a catalogue that is not open. It is not zero, so
// clearing the object's memory is not enough to set it.
const nl_catd kClosedCat = reinterpret_cast<nl_catd>(-1);

// catgets answers with this text (unformatted) when a number has no entry.
const char kMissingDefault[] = "VLM1111M Error retrieving message %d from vltclientV3.cat.\n";

struct LangRow {
  const char* code;
  const char* dir;
};
// The comparison is case-sensitive and the codes are in capitals: "DE" finds DE_DE, while "de"
// would fall through to English.
const LangRow lang2To5[13] = {{"CZ", "CS_CZ"}, {"DE", "DE_DE"}, {"EN", "EN_US"}, {"ES", "ES_ES"},
                              {"FR", "FR_FR"}, {"HU", "HU_HU"}, {"IT", "IT_IT"}, {"JA", "JA_JP"},
                              {"KO", "KO_KR"}, {"PL", "PL_PL"}, {"PT", "PT_BR"}, {"RU", "RU_RU"},
                              {"ZH", "ZH_CN"}};

const char* baseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Returns null when the allocation fails; otherwise the caller owns the copy and frees it with
// vltFree.
char* dupString(const char* s) {
  size_t n = strlen(s) + 1;
  char* copy = static_cast<char*>(vltMalloc(n, __FILE__, __LINE__));
  if (copy != nullptr) memcpy(copy, s, n);
  return copy;
}

// The old string is freed before the new one is copied, so value must not point into the slot's
// own string. A null value just empties the slot.
void replaceString(char*& slot, const char* value) {
  if (slot != nullptr) vltFree(slot, __FILE__, __LINE__);
  slot = value != nullptr ? dupString(value) : nullptr;
}

using core::copyBounded;

// The internal texts of the message system: formatted into the object's
// message buffer, never through the catalogue.
__attribute__((format(printf, 3, 4))) void internalMessage(nlsObject_t* obj, int severity,
                                                           const char* format, ...) {
  va_list args;
  va_start(args, format);
  // A long text is cut to the buffer. It stays there after the output, and ReadMsg and ReadIndex
  // send it on to the log from msgBuffer.
  vsnprintf(obj->msgBuffer, sizeof obj->msgBuffer, format, args);
  va_end(args);
  msgOut(severity, obj->msgBuffer);
}

void reportToTraceAndLog(const char* text) {
  if (TR_NLS) trPrintf(__FILE__, __LINE__, "%s", text);
  LogMsg(text);
}

void closeCatalogs(nlsObject_t* obj) {
  // Both members may hold the same handle when English serves as the local catalogue, and a handle
  // must not be closed twice.
  if (obj->localCat != kClosedCat && obj->localCat != obj->englishCat) catclose(obj->localCat);
  if (obj->englishCat != kClosedCat) catclose(obj->englishCat);
  obj->localCat = kClosedCat;
  obj->englishCat = kClosedCat;
}

bool pathTooLong(const char* directory, const char* language, const char* file) {
  size_t fileLen = strlen(file);
  size_t defaultLen = strlen(kNlsCatalogFile);
  // The 2 stands for the two slashes in the path, and >= leaves a place for the terminator. The
  // longer of the given and the default file name is counted.
  return strlen(directory) + strlen(language) + (fileLen > defaultLen ? fileLen : defaultLen) + 2 >=
         static_cast<size_t>(kNlsPathLimit);
}

// The second directory name openCat tries.
void deriveLanguage(const char* language, char* derived, size_t size) {
  copyBounded(derived, size, language);
  // Tested before the cut at the point, which would give zh_TW with a small z.
  if (strcmp(derived, "zh_TW.BIG5") == 0) {
    copyBounded(derived, size, "Zh_TW");
    return;
  }
  // A code set suffix is dropped, so DE_DE.UTF-8 becomes DE_DE.
  char* point = strchr(derived, '.');
  if (point != nullptr) {
    *point = '\0';
    return;
  }
  // Longer names without a point stay as they are, so openCat's second try then repeats the first
  // path.
  if (strlen(derived) != 2) return;
  for (const LangRow& row : lang2To5) {
    if (strcmp(row.code, derived) == 0) {
      copyBounded(derived, size, row.dir);
      return;
    }
  }
  if (TR_NLS)
    trPrintf(__FILE__, __LINE__,
             "Language specification \"%s\" not found, substituting US English\n", derived);
  copyBounded(derived, size, kNlsEnglishDir);
}

// The entry's severity letter and where the kept text starts; false for a
// text without a letter within the identifier's length.
bool findLetter(const char* text, size_t len, size_t* letterPos) {
  // Starts behind the three-letter prefix and the first digit. In VLM0001I the letter is at index
  // 7, in VLM11313I at 8.
  size_t pos = 4;
  while (pos < len && isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
  if (pos >= len || pos >= static_cast<size_t>(kNlsMaxIdentifier)) return false;
  *letterPos = pos;
  return true;
}

int severityOf(char letter) {
  // strchr also finds the terminator, so without this test a NUL would count as severity 9.
  const char* hit = letter != '\0' ? strchr(sevCode, letter) : nullptr;
  return hit != nullptr ? static_cast<int>(hit - sevCode) : -1;
}

}  // namespace

// A repeated call keeps the existing mutex, so initMsgSys can run more than once.
int nlInitMutex(void) {
  if (nls_mutex == nullptr) nls_mutex = pkCreateMutex();
  return nls_mutex != nullptr ? 0 : -1;
}

void nlDestroyMutex(void) {
  if (nls_mutex != nullptr) pkDestroyMutex(nls_mutex);
  nls_mutex = nullptr;
}

namespace {
// The number of NlsFlushHold objects alive in this thread. Being thread-local, a hold does not
// delay the flushes of other threads.
thread_local int flushHolds = 0;
}  // namespace

// Default output callback for severities without one of their own. While a hold exists the text
// may stay in stdout's buffer.
void outDeflt(char* text) {
  fputs(text, stdout);
  if (flushHolds == 0) fflush(stdout);
}

NlsFlushHold::NlsFlushHold() { ++flushHolds; }

NlsFlushHold::~NlsFlushHold() {
  // With nested holds only the outermost one flushes: the inner destructor brings the count from 2
  // to 1, the outer one to 0.
  if (--flushHolds == 0) fflush(stdout);
}

nlsObject_t* newNlsGlobalObject(nlsOutFunc_t* callbacks, int nlsCode) {
  nlsObject_t* obj = &nlsGlobalObject;
  // A second object replaces the first: release what the first still holds.
  if (nlsObjectExists) {
    // Everything the object owns must be released before the memset below, which wipes the
    // pointers.
    closeCatalogs(obj);
    destroyNlsGlobalCache();
    if (obj->reposName != nullptr) vltFree(obj->reposName, __FILE__, __LINE__);
    if (obj->englishCatName != nullptr) vltFree(obj->englishCatName, __FILE__, __LINE__);
    if (obj->spareBuffer != nullptr) vltFree(obj->spareBuffer, __FILE__, __LINE__);
  }
  memset(obj, 0, sizeof *obj);
  actualNLSCode = psEnvInit(nlsCode);
  psNlsInit();
  obj->schedLogLineStart = 1;
  obj->englishIndexFile = nullptr;
  obj->localCat = kClosedCat;
  obj->englishCat = kClosedCat;
  // A null table or a null entry gets outDeflt, so no severity is left without a callback.
  for (int i = 0; i < kNlsSeverities; ++i)
    obj->outputCallbacks[i] =
        callbacks != nullptr && callbacks[i] != nullptr ? callbacks[i] : outDeflt;
  // Four bytes take the terminator along with the three letters.
  memcpy(obj->msgPrefix, "VLM", 4);
  nlsObjectExists = true;
  return obj;
}

nlsObject_t* getNlsGlobalObjectHandle(void) { return nlsObjectExists ? &nlsGlobalObject : nullptr; }

void setNlsGlobalObjectMsgPrefix(const char* prefix) {
  if (prefix != nullptr)
    copyBounded(nlsGlobalObject.msgPrefix, sizeof nlsGlobalObject.msgPrefix, prefix);
}

// ---- Opening the catalogues ----------------------------------------------------

int nlsObject_t::openCat(const char* directory, const char* language, const char* file,
                         nl_catd* catd) {
  // Returns 0 with an open handle in *catd and 2 otherwise. Null arguments become empty strings,
  // as strlen and snprintf need real ones.
  if (directory == nullptr) directory = "";
  if (language == nullptr) language = "";
  if (file == nullptr || *file == '\0') file = kNlsCatalogFile;
  if (TR_NLS)
    trPrintf(__FILE__, __LINE__,
             "openCat(): lang: '%s', reposFile: '%s', dsdir: '%s', eitherCatP: %p\n", language,
             file, directory, static_cast<void*>(catd));

  // Declared outside the lambda because the last path tried is still needed after both attempts
  // have failed.
  char path[kNlsPathLimit];
  auto tryOpen = [&](const char* lang) -> bool {
    if (pathTooLong(directory, lang, file)) {
      if (TR_NLS) trPrintf(__FILE__, __LINE__, "openCat(): The passed arguments are too long\n");
      return false;
    }
    snprintf(path, sizeof path, "%s/%s/%s", directory, lang, file);
    // A successful catopen need not reset errno, so an old value would otherwise appear in the
    // trace.
    errno = 0;
    *catd = catopen(path, -1);
    int err = errno;
    if (TR_NLS)
      trPrintf(__FILE__, __LINE__, "catopen() returned %p (%d) errno = %d '%s'\n",
               static_cast<void*>(*catd), *catd == kClosedCat ? -1 : 0, err, strerror(err));
    return *catd != kClosedCat;
  };

  if (pathTooLong(directory, language, file)) {
    if (TR_NLS) trPrintf(__FILE__, __LINE__, "openCat(): The passed arguments are too long\n");
    return 2;
  }
  if (tryOpen(language)) return 0;

  char derived[kLocaleNameSize > 32 ? kLocaleNameSize : 32];
  deriveLanguage(language, derived, sizeof derived);
  if (pathTooLong(directory, derived, file)) {
    if (TR_NLS) trPrintf(__FILE__, __LINE__, "openCat(): The passed arguments are too long\n");
    return 2;
  }
  if (tryOpen(derived)) return 0;
  // Keeps the second path, so that the warning in initMsgSys can name the catalogue that did not
  // open.
  replaceString(reposName, path);
  return 2;
}

int nlsObject_t::initMsgSys(const char* language, const char* catalogFile, int32_t type,
                            uint32_t cacheSize, const char* directory, nlsReturnInfo_t* info) {
  // The result is 0 or 610. English has to open, since it is the fallback; a local catalogue that
  // fails costs a warning and the result is still 0.
  if (language != nullptr && strlen(language) >= static_cast<size_t>(kNlsPathLimit)) return 610;
  if (directory != nullptr && strlen(directory) > static_cast<size_t>(kNlsMaxDirectory)) return 610;
  const char* dir = directory != nullptr ? directory : "";

  // Catalogues of an earlier call are replaced, not leaked.
  closeCatalogs(this);
  cacheCapacity = cacheSize;
  nlInitMutex();

  auto openEnglish = [&](const char* file) -> bool {
    replaceString(englishCatName, file);
    if (openCat(dir, kNlsEnglishDir, file, &englishCat) == 0) return true;
    internalMessage(this, 5,
                    "VLM0102W Unable to open the message repository %s. The American English "
                    "repository will be used instead.\n",
                    reposName != nullptr ? reposName : "???");
    return false;
  };

  if (language == nullptr || *language == '\0') {
    if (!openEnglish(kNlsCatalogFile)) return 610;
    // Sharing the handle is a normal state: closeCatalogs and GetMsg compare the two members to
    // detect it.
    localCat = englishCat;
    return 0;
  }

  // The cached entries came from the catalogues closed above and would otherwise go on answering
  // with the old texts.
  FlushNLSCache(&localCache);
  FlushNLSCache(&englishCache);
  // For these types the language argument is the name of the local catalogue file, and catalogFile
  // names the English one.
  const bool utilityType = type == 9 || type == 10 || type == 11;
  const char* localFile = utilityType ? language : kNlsCatalogFile;
  const char* englishFile =
      utilityType && catalogFile != nullptr && *catalogFile != '\0' ? catalogFile : kNlsCatalogFile;
  if (!openEnglish(englishFile)) return 610;

  if (catalogFile == nullptr) {
    localCat = englishCat;
    return 0;
  }
  // A first value for the warning; openCat replaces it with the full path when both of its tries
  // fail.
  replaceString(reposName, language);

  // -1 is what iconv_open returns on failure. Local texts could not be converted then, so the
  // English directory is used.
  const bool converterFailed =
      psNlsInfo != nullptr && psNlsInfo->cdUtf8ToLocal == reinterpret_cast<iconv_t>(-1);
  bool opened = false;
  bool fallback = false;
  // A locale name that is already set wins, and the process locale is neither asked nor changed.
  if (vltLocale[0] != '\0') {
    const char* dirName = vltLocale;
    if (converterFailed) {
      internalMessage(this, 5,
                      "VLM0121W Unable to open the iconv converter for the message repository %s. "
                      "The American English repository will be used instead.\n",
                      CodePage);
      dirName = kNlsEnglishDir;
    }
    opened = openCat(dir, dirName, localFile, &localCat) == 0;
  } else {
    const char* result;
    // A null second argument only asks for the current locale. The other types switch the process
    // to the locale of its environment.
    if (type == 4 || type == 9) {
      result = setlocale(LC_MESSAGES, nullptr);
    } else {
      setlocale(LC_ALL, "");
      result = setlocale(LC_MESSAGES, "");
    }
    // When setlocale fails the name becomes "C", which leads to the fallback below. A real "C"
    // locale is instead replaced by the English directory and opened in the normal way.
    const char* name =
        result == nullptr ? "C" : (strcmp(result, "C") == 0 ? kNlsEnglishDir : result);
    size_t i = 0;
    // Directory names are in capitals: de_DE.UTF-8 is stored as DE_DE.UTF-8, and openCat's second
    // try looks in DE_DE. The caller's info keeps the original spelling.
    for (; name[i] != '\0' && i < sizeof vltLocale - 1; ++i)
      vltLocale[i] = static_cast<char>(toupper(static_cast<unsigned char>(name[i])));
    vltLocale[i] = '\0';
    if (info != nullptr) copyBounded(info->language, sizeof info->language, name);
    if (strcmp(vltLocale, "C") == 0)
      fallback = true;
    else
      opened =
          openCat(dir, converterFailed ? kNlsEnglishDir : vltLocale, localFile, &localCat) == 0;
  }
  if (opened && !fallback) return 0;

  copyBounded(vltLocale, sizeof vltLocale, kNlsEnglishDir);
  if (info != nullptr) copyBounded(info->language, sizeof info->language, kNlsEnglishDir);
  // With equal handles GetMsg does not look in English again after a failed read.
  localCat = englishCat;
  bool nameFits =
      strlen(dir) + strlen(Language) + strlen(localFile) < static_cast<size_t>(kNlsPathLimit);
  internalMessage(this, 5,
                  "VLM0102W Unable to open the message repository %s. The American English "
                  "repository will be used instead.\n",
                  nameFits && reposName != nullptr ? reposName : "???");
  return 0;
}

// On an object that is already initialised this still updates the formats but leaves the
// catalogues alone and returns 0.
int NlinitSetup(const char* language, uint32_t cacheSize, const char* directory, int32_t type,
                int32_t dateFmt, int32_t timeFmt, int32_t numberFmt, nlsReturnInfo_t* info,
                const char* catalogFile) {
  if (info != nullptr) {
    info->dateFormat = dateFmt;
    info->timeFormat = timeFmt;
    info->numberFormat = numberFmt;
  }
  setDateFmt(dateFmt);
  setTimeFmt(timeFmt);
  setNumberFmt(numberFmt);
  nlsObject_t* obj = getNlsGlobalObjectHandle();
  if (obj == nullptr) return 610;
  if (obj->initialised) return 0;
  // Never null from here on, so initMsgSys does not take its shortcut for a null catalogue name.
  const char* file = catalogFile != nullptr && *catalogFile != '\0' ? catalogFile : kNlsCatalogFile;
  return obj->initMsgSys(language, file, type, cacheSize, directory, info);
}

// Needs an object from newNlsGlobalObject and a non-empty language, or it returns 610 before
// changing anything.
int nlinit(const char* language, uint32_t cacheSize, const char* directory, int32_t type,
           int32_t dateFmt, int32_t timeFmt, int32_t numberFmt, nlsReturnInfo_t* info,
           const char* catalogFile) {
  if (language == nullptr || *language == '\0') return 610;
  nlsObject_t* obj = getNlsGlobalObjectHandle();
  if (obj == nullptr) return 610;
  if (!TEST_ANSINLSREPOS.on) msgReposCodepage = 1;
  if (info != nullptr) copyBounded(info->language, sizeof info->language, language);
  obj->clientType = type;
  date_fmt = dateFmt;
  time_fmt = timeFmt;
  number_fmt = numberFmt;
  int rc = NlinitSetup(language, cacheSize, directory, type, dateFmt, timeFmt, numberFmt, info,
                       catalogFile);
  setDateFmt();
  setTimeFmt();
  setNumberFmt();
  // Must come after NlinitSetup, which returns early when the flag is set and would then open no
  // catalogue.
  obj->initialised = 1;
  return rc;
}

int nlinit(const wchar_t* language, uint32_t cacheSize, const wchar_t* directory, int32_t type,
           int32_t dateFmt, int32_t timeFmt, int32_t numberFmt, nlsReturnInfo_t* info,
           const wchar_t* catalogFile) {
  auto narrow = [](const wchar_t* w, char* out, size_t size) {
    out[0] = '\0';
    // Null and empty names both become "". The narrow nlinit then refuses an empty language and
    // chooses the default for an empty file name.
    if (w == nullptr || *w == L'\0') return;
    // wcstombs writes no terminator when the output is full, hence size - 1 and the store below.
    // It returns -1 for a character it cannot convert, which gives an empty name.
    size_t n = wcstombs(out, w, size - 1);
    out[n == static_cast<size_t>(-1) ? 0 : n] = '\0';
  };
  char lang[kNlsPathLimit];
  char dir[kNlsMaxDirectory + 1];
  char file[kNlsMaxDirectory + 1];
  narrow(language, lang, sizeof lang);
  narrow(directory, dir, sizeof dir);
  narrow(catalogFile, file, sizeof file);
  return nlinit(lang, cacheSize, dir, type, dateFmt, timeFmt, numberFmt, info, file);
}

// ---- Reading entries -------------------------------------------------------------

nlsMsg* nlsObject_t::ReadMsg(int msgNum, int english) {
  // Reads one entry and returns a new block that the caller owns. Null stands for a closed
  // catalogue, a missing, corrupted or M entry, or lack of memory.
  nl_catd catd = english ? englishCat : localCat;
  if (catd == kClosedCat) {
    const char* text = "Cannot get an NLS message due to catalog file is closed\n";
    if (TR_NLS) trPrintf(__FILE__, __LINE__, "%s", text);
    LogMsg(text);
    return nullptr;
  }

  errno = 0;
  const char* got = catgets(catd, 1, msgNum, kMissingDefault);
  if (errno != 0 && TR_NLS)
    trPrintf(__FILE__, __LINE__, "Returned from catgets() errno = %d/%s\n", errno, strerror(errno));
  // The comparison is by content, so an entry that holds exactly this text counts as missing as
  // well.
  if (got == nullptr || strcmp(got, kMissingDefault) == 0) {
    internalMessage(this, 6, "VLM9999E %s(%u): Message No %u could not be found.\n",
                    baseName(__FILE__), static_cast<unsigned>(__LINE__),
                    static_cast<unsigned>(msgNum));
    reportToTraceAndLog(msgBuffer);
    return nullptr;
  }

  auto corrupted = [&]() -> nlsMsg* {
    internalMessage(this, 6, "VLM9999E %s(%u): Message No %u is corrupted.\n", baseName(__FILE__),
                    static_cast<unsigned>(__LINE__), static_cast<unsigned>(msgNum));
    reportToTraceAndLog(msgBuffer);
    return nullptr;
  };

  // Entries longer than the registry allows are refused rather than cut: a
  // cut compiled body would lose its segments.
  size_t gotLen = strlen(got);
  if (gotLen > static_cast<size_t>(kNlsMaxEntryText)) return corrupted();
  // The length check above guarantees that the text and its terminator fit.
  char work[kNlsMaxEntryText + 1];
  memcpy(work, got, gotLen + 1);

  size_t letterPos = 0;
  if (!findLetter(work, gotLen, &letterPos)) return corrupted();
  const char letter = work[letterPos];
  // M is not in sevCode, so without this line such an entry would be reported as corrupted. It
  // yields no message and no report.
  if (letter == 'M') return nullptr;
  const int severity = severityOf(letter);
  if (severity < 0) return corrupted();

  char response[kNlsMaxResponse + 2] = {};
  // The response letters follow the last 0x12 byte, which is looked for backwards in the final 15
  // bytes. An entry ending in "Go on?", 0x12 and "YN" gives the response "YN".
  size_t searchFrom = gotLen > 15 ? gotLen - 15 : 0;
  for (size_t i = gotLen; i > searchFrom; --i) {
    if (work[i - 1] == '\x12') {
      copyBounded(response, sizeof response, work + i);
      break;
    }
  }

  // The kept text: whole for K I W E S (a five-digit identifier keeps all
  // its digits, so 11313 shows as VLM11313I), after the letter and its blank
  // for Z T R L.
  char* kept = work;
  size_t keptLen = gotLen;
  if (severity < 3 || severity > 7) {
    // In VLM0004Z the letter is at index 7 and the text starts at 9. An entry that ends at its
    // letter gives an empty text.
    size_t start = letterPos + 2 <= gotLen ? letterPos + 2 : gotLen;
    kept = work + start;
    keptLen = gotLen - start;
  }

  // Text in the local code set; the marker byte (or the identifier's first
  // four bytes) stays as it is.
  char converted[kNlsMaxEntryText + 1];
  const char* text = kept;
  size_t textLen = keptLen;
  if (psNlsInfo != nullptr && psHandleOpen(psNlsInfo->cdUtf8ToLocal)) {
    size_t head = kept[0] == '\x01' ? 1 : 4;
    // A text shorter than the four bytes is copied whole, and nothing is left to convert.
    if (head > keptLen) head = keptLen;
    memcpy(converted, kept, head);
    size_t count = 0;
    int rc = psUTF8ToLocal(kept + head, keptLen - head, converted + head, sizeof converted - head,
                           &count);
    size_t written = strlen(converted + head);
    if (TR_NLS)
      trPrintf(__FILE__, __LINE__, "rc %d, Input length %d, written %d\n", rc,
               static_cast<int>(keptLen - head), static_cast<int>(written));
    text = converted;
    textLen = head + written;
  }

  // Structure and text share one block, so a single vltFree releases both. The zeroed links matter
  // too: AddList refuses an entry whose next is set.
  nlsMsg* msg =
      static_cast<nlsMsg*>(vltCalloc(1, offsetof(nlsMsg, text) + textLen + 1, __FILE__, __LINE__));
  if (msg == nullptr) {
    internalMessage(this, 6, "VLM0109E Insufficient memory for allocation of message structure.\n");
    if (gRC != nullptr) gRC->set(9999);
    return nullptr;
  }
  msg->number = static_cast<uint16_t>(msgNum);
  msg->severity = static_cast<uint8_t>(severity);
  // Copies the full size of the member, so the local array must never be smaller than it.
  memcpy(msg->response, response, sizeof msg->response);
  memcpy(msg->text, text, textLen);
  msg->text[textLen] = '\0';

  // Cuts the response letters off the text to be shown. Real NULs are not in the text yet, so
  // textLen still covers all of it.
  char* cut = static_cast<char*>(memrchr(msg->text, '\x12', textLen));
  if (cut != nullptr) {
    *cut = '\0';
    textLen = static_cast<size_t>(cut - msg->text);
  }
  // Stored before the pseudo-NULs are replaced: afterwards strlen would stop at the first real NUL
  // inside a compiled body.
  msg->textLen = static_cast<uint32_t>(textLen);
  ReplacePseudoNull(msg->text);
  if (msgReposCodepage == 1) psOEMToAnsi(msg->text);

  // Checked last, on the text in its final form with real NULs. The block is not in a cache yet,
  // so it is freed here when the body is refused.
  size_t bodyAt = messages::bodyOffset(msg);
  if (!messages::bodyIsValid(msg->text + bodyAt, msg->textLen - bodyAt)) {
    vltFree(msg, __FILE__, __LINE__);
    return corrupted();
  }
  return msg;
}

// Works in place and keeps the length. A text that starts with 0x01 has each 0x10 replaced; for
// others the bytes at index 2 to 4 depend on the flag byte.
void ReplacePseudoNull(char* text) {
  if (text == nullptr) return;
  // Measured before the first replacement, since a NUL written into the text would shorten what
  // strlen sees.
  size_t len = strlen(text);
  if (len == 0) return;
  if (text[0] == '\x01') {
    for (size_t i = 0; i < len; ++i)
      if (text[i] == '\x10') text[i] = '\0';
    return;
  }
  // The bits 0x08, 0x04 and 0x02 of the second byte tell whether a 0x10 at index 2, 3 or 4 stands
  // for NUL. With 0x0C the first two are replaced and the third keeps its value.
  const unsigned char flags = static_cast<unsigned char>(len > 1 ? text[1] : 0);
  if (text[0] == '\x10') text[0] = '\0';
  const unsigned char bits[3] = {0x08, 0x04, 0x02};
  for (size_t i = 2; i < 5 && i < len; ++i)
    if (text[i] == '\x10' && (flags & bits[i - 2]) != 0) text[i] = '\0';
  for (size_t i = 5; i < len; ++i)
    if (text[i] == '\x10') text[i] = '\0';
}

// ---- The caches --------------------------------------------------------------

void nlsObject_t::AddList(nlsMsg** head, nlsMsg* entry) {
  // A linked entry has a non-null next, pointing to itself if it is alone. Linking it again would
  // tear the ring it is in.
  if (entry->next != nullptr) {
    if (TR_NLS)
      trPrintf(__FILE__, __LINE__, "AddList: message %d is still linked\n", entry->number);
    return;
  }
  if (*head == nullptr) {
    entry->next = entry;
    entry->prev = entry;
  } else {
    // The cache is a ring in which *head is the entry used last and its prev the oldest. Adding C
    // to a ring of A and B puts C between B and A and makes it the head.
    nlsMsg* oldest = (*head)->prev;
    entry->next = *head;
    entry->prev = oldest;
    oldest->next = entry;
    (*head)->prev = entry;
  }
  *head = entry;
}

// Unlinks without freeing, so the caller owns the entry again. The entry must be in the ring of
// this head.
void nlsObject_t::DeleteList(nlsMsg** head, nlsMsg* entry) {
  if (entry->next == entry) {
    *head = nullptr;
  } else {
    if (*head == entry) *head = entry->next;
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
  }
  // Cleared because AddList accepts unlinked entries only; GetMsg removes an entry and adds it
  // again to move it to the front.
  entry->next = nullptr;
  entry->prev = nullptr;
}

void nlsObject_t::FlushNLSCache(nlsMsg** head) {
  while (*head != nullptr) {
    // The head is read anew in each round, since DeleteList moves it on and sets it to null after
    // the last entry.
    nlsMsg* entry = *head;
    if (TR_NLS)
      trPrintf(__FILE__, __LINE__, "Flushing cache entry for message: %d\n", entry->number);
    DeleteList(head, entry);
    vltFree(entry, __FILE__, __LINE__);
  }
}

// The caller has to hold nls_mutex: even a hit reorders the ring, and a miss may free the oldest
// entry. The returned message stays the property of the cache.
nlsMsg* nlsObject_t::GetMsg(int msgNum) {
  if (TR_NLS) trPrintf(__FILE__, __LINE__, "Searching for message number: %d\n", msgNum);
  const int english = useEnglish;
  // The request for English holds for one lookup only.
  useEnglish = 0;
  nlsMsg** head = english ? &englishCache : &localCache;

  // When the loop finds nothing, this is the number of entries in the cache, which decides about
  // eviction below.
  uint32_t count = 0;
  if (*head != nullptr) {
    nlsMsg* entry = *head;
    do {
      ++count;
      // Numbers are stored in sixteen bits. Without the range test 65537 would be cut to 1 and
      // find message 1.
      if (entry->number == static_cast<uint16_t>(msgNum) && msgNum >= 0 && msgNum <= 0xFFFF) {
        if (TR_NLS) trPrintf(__FILE__, __LINE__, "Found message: %d in cache.\n", msgNum);
        if (entry != *head) {
          DeleteList(head, entry);
          AddList(head, entry);
        }
        return entry;
      }
      entry = entry->next;
    } while (entry != *head);
  }

  if (msgNum < 0 || msgNum > 0xFFFF) return nullptr;
  nlsMsg* msg = ReadMsg(msgNum, english);
  // An English text found this way goes into the local cache, because head is unchanged, and the
  // next lookup finds it there.
  if (msg == nullptr && !english && localCat != englishCat) msg = ReadMsg(msgNum, 1);
  if (msg == nullptr) return nullptr;

  // At least one entry is kept even for a size of 0, as the returned message must have an owner.
  // It also means that the ring is not empty when an entry is evicted.
  uint32_t capacity = cacheCapacity > 0 ? cacheCapacity : 1;
  if (count < capacity) {
    if (TR_NLS) trPrintf(__FILE__, __LINE__, "Adding message: %d to the cache.\n", msgNum);
  } else {
    nlsMsg* oldest = (*head)->prev;
    if (TR_NLS)
      trPrintf(__FILE__, __LINE__, "Deleting message: %d from the cache.\n", oldest->number);
    DeleteList(head, oldest);
    vltFree(oldest, __FILE__, __LINE__);
  }
  AddList(head, msg);
  return msg;
}

uint16_t nlsObject_t::ReadIndex(int msgNum, int english) {
  if (nls_mutex == nullptr || pkAcquireMutexNested(nls_mutex) != 0) return 0;
  FILE* file = english ? englishIndexFile : localIndexFile;
  // The table starts at byte 64 with two bytes for each message: number 1 is at 64 and number 10
  // at 82. For numbers below 1 the offset is not used, as the test below comes before fseek.
  unsigned long offset = 64ul + 2ul * static_cast<unsigned long>(msgNum - 1);
  if (TR_NLS)
    trPrintf(__FILE__, __LINE__, "ReadIndex: indexOffset = %u\n", static_cast<unsigned>(offset));
  unsigned char bytes[2];
  bool read = file != nullptr && msgNum >= 1 &&
              fseek(file, static_cast<long>(offset), SEEK_SET) == 0 &&
              fread(bytes, 1, 2, file) == 2;
  uint16_t index = 0;
  if (!read) {
    internalMessage(this, 6,
                    "VLM0105E Error trying to read index for message %u from repository '%s'.\n",
                    static_cast<unsigned>(msgNum), reposName != nullptr ? reposName : "");
    if (gRC != nullptr) gRC->set(9999);
  } else {
    // The bytes 0x01 and 0x2C give 300. An index of 0 means that the message has no entry, and it
    // is also what this method returns on failure.
    index = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);  // big-endian
    if (TR_NLS)
      trPrintf(__FILE__, __LINE__, "ReadIndex: msgIndex = %u\n", static_cast<unsigned>(index));
    if (index == 0) {
      internalMessage(this, 6, "VLM0106E Message index not found for message %u.\n",
                      static_cast<unsigned>(msgNum));
      LogMsg(msgBuffer);
      if (gRC != nullptr) gRC->set(9999);
    }
  }
  pkReleaseMutexNested(nls_mutex);
  return index;
}

// ---- Severity and response letters -----------------------------------------------

int nlGetMsgSev(int msgNum) {
  if (TR_NLS || TR_EXTRC_DETAIL)
    trPrintf(__FILE__, __LINE__, "Getting severity for message %d\n", msgNum);
  nlsObject_t* obj = getNlsGlobalObjectHandle();
  if (nls_mutex == nullptr || obj == nullptr || pkAcquireMutexNested(nls_mutex) != 0) {
    if (TR_NLS) trPrintf(__FILE__, __LINE__, "Unable to acquire NLS mutex\n");
    // Without the lock the answer is 6, the index of E; 255 below stands for a message that was
    // not found.
    return 6;
  }
  nlsMsg* msg = obj->GetMsg(msgNum);
  // Copied while the lock is held, since another thread's lookup could free the entry afterwards.
  int severity = msg != nullptr ? msg->severity : 255;
  if (pkReleaseMutexNested(nls_mutex) != 0) {
    if (TR_NLS) trPrintf(__FILE__, __LINE__, "Unable to release NLS mutex\n");
    nlprintf(9999, baseName(__FILE__), __LINE__, "Unable to release NLS mutex");
    return 255;
  }
  if (TR_NLS) trPrintf(__FILE__, __LINE__, "Severity is %d\n", severity);
  return severity;
}

// The buffer must have room for kNlsMaxResponse + 1 bytes. It is written only when the result is
// 0.
int nlresponse(int msgNum, char* response) {
  nlsObject_t* obj = getNlsGlobalObjectHandle();
  if (nls_mutex == nullptr || obj == nullptr || response == nullptr) return -1;
  if (pkAcquireMutexNested(nls_mutex) != 0) return -1;
  nlsMsg* msg = obj->GetMsg(msgNum);
  int rc = -1;
  if (msg != nullptr) {
    copyBounded(response, kNlsMaxResponse + 1, msg->response);
    rc = 0;
  }
  pkReleaseMutexNested(nls_mutex);
  return rc;
}

// ---- The end ---------------------------------------------------------------------

void nlsObject_t::termMsgSys() {
  // The caches are not touched here; destroyNlsGlobalCache frees them.
  closeCatalogs(this);
  if (localIndexFile != nullptr) fclose(localIndexFile);
  if (englishIndexFile != nullptr) fclose(englishIndexFile);
  // Cleared so that a second call does not close the files again.
  localIndexFile = nullptr;
  englishIndexFile = nullptr;
  nlDestroyMutex();
}

void destroyNlsGlobalCache(void) {
  nlsObject_t* obj = &nlsGlobalObject;
  // Goes on without the lock when there is no mutex, which is the case after nlterm.
  bool locked = nls_mutex != nullptr && pkAcquireMutexNested(nls_mutex) == 0;
  obj->FlushNLSCache(&obj->localCache);
  obj->FlushNLSCache(&obj->englishCache);
  if (locked) pkReleaseMutexNested(nls_mutex);
}

void nlterm(void) {
  if (!nlsObjectExists) return;
  nlsObject_t* obj = &nlsGlobalObject;
  if (obj->spareBuffer != nullptr) vltFree(obj->spareBuffer, __FILE__, __LINE__);
  obj->spareBuffer = nullptr;
  obj->termMsgSys();
  // Lets a later nlinit open catalogues again. The object itself, its caches and its names remain.
  obj->initialised = 0;
}

void destroyNlsGlobalObject(void) {
  if (!nlsObjectExists) return;
  nlsObject_t* obj = &nlsGlobalObject;
  // Catalogues still open (no nlterm) are closed too, so nothing leaks.
  if (obj->localCat != kClosedCat || obj->englishCat != kClosedCat) obj->termMsgSys();
  if (obj->spareBuffer != nullptr) vltFree(obj->spareBuffer, __FILE__, __LINE__);
  obj->spareBuffer = nullptr;
  // The mutex may already be gone at this point, which the flush allows for.
  destroyNlsGlobalCache();
  if (obj->reposName != nullptr) vltFree(obj->reposName, __FILE__, __LINE__);
  if (obj->englishCatName != nullptr) vltFree(obj->englishCatName, __FILE__, __LINE__);
  obj->reposName = nullptr;
  obj->englishCatName = nullptr;
  psNlsTerm();
  obj->initialised = 0;
  // From here on getNlsGlobalObjectHandle returns null, and a further nlterm or destroy call
  // returns at once.
  nlsObjectExists = false;
}
