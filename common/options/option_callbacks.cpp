#include "common/options/option_callbacks.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/core/bounded_copy.h"
#include "common/core/cstring.h"
#include "common/core/keyword_match.h"
#include "common/core/string_utils.h"
#include "common/core/token_scan.h"
#include "common/core/tracked_memory.h"
#include "common/messages/display_formats.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/domains.h"
#include "common/options/option_copies.h"
#include "common/options/option_ids.h"
#include "common/options/option_lines.h"
#include "common/platform/automount.h"
#include "common/platform/file_hooks.h"
#include "common/platform/platform_stubs.h"
#include "common/platform/process.h"
#include "common/platform/ps_string.h"

const optCommMethodEntry optCommMethodTable[6] = {
    {0, 0x200008AF, "TCPIP", 3, 1, "TCP/IP"},
    {1, 0x200008AF, "V6TCPIP", 3, 6, "V6TCP/IP"},
    {2, 0x4, "NAMEDPIPES", 4, 2, "Named Pipe"},
    {3, 0x20000984, "SHAREDMEM", 5, 3, "Shared Memory"},
    {4, 0x4, "KVDEM", 3, 5, "Thread Shared Memory"},
    {5, 0, "", 0, 0, "INVALID"},
};

const optCommMethodEntry optLanFreeCommMethodTable[6] = {
    {0, 0x200008A7, "TCPIP", 3, 1, "TCP/IP"},
    {1, 0x200008A7, "V6TCPIP", 3, 6, "V6TCP/IP"},
    {2, 0x4, "NAMEDPIPES", 4, 2, "Named Pipe"},
    {3, 0x20000984, "SHAREDMEM", 5, 3, "Shared Memory"},
    {4, 0, "KVDEM", 3, 5, "Thread Shared Memory"},
    {5, 0, "", 0, 0, "INVALID"},
};

namespace {

using namespace options;

// Ids of the rows whose callbacks tell their options apart.
constexpr int kIdDateFormat = 161;
constexpr int kIdFileSpace = 201;
constexpr int kIdGroups = 211;
constexpr int kIdNumberFormat = 277;
constexpr int kIdPostNSchedCmd = 306;
constexpr int kIdPostSchedCmd = 307;
constexpr int kIdPreNSchedCmd = 308;
constexpr int kIdPreSchedCmd = 309;
constexpr int kIdTcpBuffSize = 362;
constexpr int kIdTcpWindowSize = 369;
constexpr int kIdTestFlags = 370;
constexpr int kIdTFlags = 371;
constexpr int kIdTimeFormat = 372;
constexpr int kIdTraceFlags = 375;
constexpr int kIdVirtualMountPoint = 393;
constexpr int kIdPreSnapshotCmd = 578;
constexpr int kIdPostSnapshotCmd = 579;
constexpr int kIdSnapshotCacheLocation = 577;

constexpr int kRcMemory = kOptRcNoMemory;
constexpr int kRcEmpty = kOptRcBadParm;
constexpr int kRcBadNodeChars = 407;
constexpr int kRcNodeNameTaken = 408;
constexpr int kRcTraceFileLink = 959;

constexpr size_t kTokenSize = kMaxQuotedToken + 1;  // a token or word and its terminator
constexpr size_t kMostNameBytes = 1024;             // file-system names
constexpr size_t kMostNodeBytes = 64;
constexpr uint8_t kSourceCommandLine = 0x08;
constexpr uint8_t kSourceEditor = 0x10;

// The message texts these callbacks use.
constexpr int kMsgWindowSizeAdjusted = 11099;
constexpr int kMsgNoAutomounter = 11106;
constexpr int kMsgAutomountNotTriggered = 11107;
constexpr int kMsgAutomountFailed = 11108;
constexpr int kMsgErrorLogNameIgnored = 11340;
constexpr int kMsgErrorLogNameInEffect = 11341;
constexpr int kMsgNoMemoryForNames = 21308;
constexpr int kMsgNoMemoryToAddName = 21309;

bool blank(char c) { return c == ' ' || c == '\t'; }

bool emptyText(const char* p) {
  while (blank(*p)) ++p;
  return *p == '\0';
}

// The command line hands its value with the quotes the shell left on it.
void stripCommandLineQuotes(char* value, uint8_t source) {
  if (source != kSourceCommandLine) return;
  size_t n = strlen(value);
  if (n >= 2 && (value[0] == '"' || value[0] == '\'') && value[n - 1] == value[0]) {
    memmove(value, value + 1, n - 2);
    value[n - 2] = '\0';
  }
}

// "A leading quote is dropped together with the last character."
void dropLeadingQuote(char* value) {
  if (value[0] != '"' && value[0] != '\'') return;
  size_t n = strlen(value);
  memmove(value, value + 1, n - 1);
  value[n - 1] = '\0';
  if (n >= 2) value[n - 2] = '\0';
}

void firstCommaToBlank(char* value) {
  if (char* comma = strchr(value, ',')) *comma = ' ';
}

// The next quoted token: 0; 402 (or quoteRc) for a quoting error, 400 for a
// token longer than a token buffer. An empty token ends the value.
int nextQuotedToken(char** p, char* token, int quoteRc = kOptRcQuotes) {
  int rc = GetQuotedToken(p, token);
  if (rc == kRcMalformedQuotes) return quoteRc;
  if (rc != 0) return kOptRcInvalid;
  return 0;
}

// The next blank-delimited word (at most kMaxQuotedToken bytes), upper-cased
// when asked (7-bit letters).
void nextWord(char** p, char* word, bool upper) {
  GetToken(p, word, static_cast<int>(kTokenSize));
  if (upper) StrUpper7Bit(word);
}

bool abbreviates(const char* upperWord, const char* keyword, int minimum) {
  return Abbrev(upperWord, keyword, minimum) != 0;
}

// A number in C notation (decimal, 0x hexadecimal, leading-0 octal) that
// makes up the whole word.
bool wholeNumber(const char* word, long* out) {
  if (*word == '\0') return false;
  errno = 0;
  char* end = nullptr;
  long v = strtol(word, &end, 0);
  if (end == word || errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

template <typename T>
T* fieldOf(clientOptions* options, const optionEntry* row) {
  return static_cast<T*>(options->GetFieldAddress(row->fieldDescriptor));
}

// Copies text into a character-array field of the row, cut to the field.
void storeChars(clientOptions* options, const optionEntry* row, const char* text) {
  char* field = fieldOf<char>(options, row);
  if (field != nullptr && row->maxLength > 0) core::copyBounded(field, row->maxLength, text);
}

bool appendText(optTextList_t** list, const char* text, bool atHead) {
  auto* entry = static_cast<optTextList_t*>(vltMalloc(sizeof(optTextList_t), __FILE__, __LINE__));
  if (entry == nullptr) return false;
  size_t n = strlen(text) + 1;
  entry->text = static_cast<char*>(vltMalloc(n, __FILE__, __LINE__));
  if (entry->text == nullptr) {
    vltFree(entry, __FILE__, __LINE__);
    return false;
  }
  memcpy(entry->text, text, n);
  entry->next = nullptr;
  if (atHead) {
    entry->next = *list;
    *list = entry;
    return true;
  }
  optTextList_t** tail = list;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = entry;
  return true;
}

// A domain entry for the options object's own list. The insert-at-mark
// request is read from the process's options by optAddDomainEntry; it is
// cleared here too, so that it never lingers on another options object.
int addDomainName(clientOptions* options, const char* name, DomainEntryList** list, bool atMark) {
  if (atMark) options->domainInsertAtMark = 1;
  int added = optAddDomainEntry(name, list);
  options->domainInsertAtMark = 0;
  return added ? 0 : kRcMemory;
}

// The file-system name of a token through the platform's domain check.
int domainName(const char* token, char* name) {
  // A '-' standing alone names nothing to exclude.
  if (token[0] == '\0' || strlen(token) > kMostNameBytes) return kOptRcInvalid;
  return psDomainCallBack(token, name);
}

// ---- DOMAIN keywords ----------------------------------------------------------------

struct DomainKeyword {
  const char* keyword;
  int minimum;
  uint32_t bit;
  int32_t clientOptionFields::*flag;
};

constexpr DomainKeyword kFsKeywords[] = {
    {"ALL-LOFS", 8, kDomKwAllLofs, &clientOptionFields::allLofs},
    {"ALL-NFS", 7, kDomKwAllNfs, &clientOptionFields::allNfs},
    {"ALL-AUTO-NFS", 12, kDomKwAllAutoNfs, &clientOptionFields::allAutoNfs},
    {"ALL-AUTO-LOFS", 13, kDomKwAllAutoLofs, &clientOptionFields::allAutoLofs},
};

// One DOMAIN token (its leading '-' already removed when exclude is set).
int domainToken(clientOptions* options, const char* token, bool exclude, int store) {
  char upper[kTokenSize];
  core::copyBounded(upper, sizeof upper, token);
  StrUpper7Bit(upper);
  for (const DomainKeyword& k : kFsKeywords) {
    if (!abbreviates(upper, k.keyword, k.minimum)) continue;
    if (exclude) return kOptRcInvalid;
    if (store) {
      options->domainKeywords |= k.bit;
      // This platform's mask has bit 0x2: the keyword's own flag is set too.
      options->*k.flag = 1;
    }
    return 0;
  }
  bool sysObject = abbreviates(upper, "SYSTEMOBJECT", 7);
  if (sysObject || abbreviates(upper, "SYSTEMSTATE", 8)) {
    if (!(sysObject ? psIsSysObjValidDomain() : psIsSysStateValidDomain())) return kOptRcInvalid;
    if (!store) return 0;
    return addDomainName(options, upper, exclude ? &options->domainExclList : &options->domainList,
                         false);
  }
  if (abbreviates(upper, "ALL-LOCAL", 9)) {
    if (exclude) return kOptRcInvalid;
    if (store) {
      options->domainKeywords |= kDomKwAllLocal;
      options->allLocal = 1;
    }
    return 0;
  }
  char name[kTokenSize];
  int rc = domainName(token, name);
  if (rc != 0 || !store) return rc;
  if (exclude) return addDomainName(options, name, &options->domainExclList, false);
  return addDomainName(options, name, &options->domainList, true);
}

// The steps every domain list callback begins with: trace, quotes, commas.
void prepareDomainValue(const char* callback, char* value, uint8_t source) {
  if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "Entering %s(), source = %d\n", callback, source);
  stripCommandLineQuotes(value, source);
  replaceNonQuotedCommas(value);
}

// ---- numbers with units -------------------------------------------------------------

// SNAPSHOTFSIDLEWAIT words: digits within 0..most, then nothing or S/s
// (seconds) or MS in either case (milliseconds). The wait in milliseconds
// and the unit code (4 seconds, 5 milliseconds).
constexpr int32_t kUnitSeconds = 4;
constexpr int32_t kUnitMilliseconds = 5;

bool idleWaitWord(const char* word, uint64_t most, int32_t* millis, int32_t* unit) {
  if (!isdigit(static_cast<unsigned char>(*word))) return false;
  uint64_t v = 0;
  const char* p = word;
  while (isdigit(static_cast<unsigned char>(*p))) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > most) return false;
    ++p;
  }
  if (*p == '\0' || ((*p == 'S' || *p == 's') && p[1] == '\0')) {
    *millis = static_cast<int32_t>(v * 1000);
    *unit = kUnitSeconds;
    return true;
  }
  if ((*p == 'M' || *p == 'm') && (p[1] == 'S' || p[1] == 's') && p[2] == '\0') {
    *millis = static_cast<int32_t>(v);
    *unit = kUnitMilliseconds;
    return true;
  }
  return false;
}

// ---- node names ------------------------------------------------------------------------

// A node name token: 0 with the upper-cased name, or the result.
int nodeNameToken(char* value, char* name, int quoteRc, bool emptyAllowed) {
  char* p = value;
  int rc = nextQuotedToken(&p, name, quoteRc);
  if (rc != 0) return rc;
  size_t n = strlen(name);
  if (n == 0) return emptyAllowed ? 0 : kOptRcInvalid;
  if (n > kMostNodeBytes) return kOptRcInvalid;
  StrUpper(name);
  if (optCheckNodeName(name)) return kRcBadNodeChars;
  return 0;
}

}  // namespace

int optCheckNodeName(const char* name) {
  if (name == nullptr) return 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != '\0'; ++p)
    if (!isprint(*p) || *p == '*' || *p == '#') return 1;
  return 0;
}

// ---- communication ---------------------------------------------------------------------

int optCommCallback(clientOptions* options, char* value, const char*, int, const optionEntry* row,
                    int store, uint8_t) {
  if (options == nullptr || value == nullptr || row == nullptr) return kOptRcInvalid;
  char word[kTokenSize];
  char* p = value;
  nextWord(&p, word, true);
  switch (row->id) {
    case kOptIdCommMethod:
    case kOptIdLanFreeCommMethod: {
      const optCommMethodEntry* table =
          row->id == kOptIdCommMethod ? optCommMethodTable : optLanFreeCommMethodTable;
      for (const optCommMethodEntry* m = table; m->index != 5; ++m) {
        if (!abbreviates(word, m->keyword, static_cast<int>(m->minAbbrev))) continue;
        // The first row the word abbreviates decides.
        if ((m->platformMask & kOptBuildPlatformMask) == 0) return kOptRcInvalid;
        if (store) *fieldOf<int32_t>(options, row) = static_cast<int32_t>(m->method);
        return 0;
      }
      return kOptRcInvalid;
    }
    case kIdTcpBuffSize: {
      long kilobytes = 0;
      if (!wholeNumber(word, &kilobytes) || kilobytes < 1 || kilobytes > 512) return kOptRcInvalid;
      // 512 KB is kept one byte short (0x7FFFF), the largest size the system has ever set.
      uint32_t bytes = kilobytes == 512 ? 0x7FFFFu : static_cast<uint32_t>(kilobytes) * 1024u;
      if (store) *fieldOf<uint32_t>(options, row) = bytes;
      return 0;
    }
    case kIdTcpWindowSize: {
      long kilobytes = 0;
      if (!wholeNumber(word, &kilobytes) || kilobytes < INT32_MIN || kilobytes > INT32_MAX)
        return kOptRcInvalid;
      int requested = static_cast<int>(kilobytes);
      int allowed = requested;
      psGetAllowedTcpWindowSize(requested, static_cast<int>(row->minimum),
                                static_cast<int>(row->maximum), &allowed);
      if (!store) return 0;
      if (allowed != requested)
        trNlsLogPrintf(__FILE__, __LINE__, TR_CONFIG, kMsgWindowSizeAdjusted, requested, allowed);
      *fieldOf<int32_t>(options, row) = allowed * 1024;
      return 0;
    }
    default:
      return 0;
  }
}

// ---- schedule and snapshot commands ----------------------------------------------------

int optSchedCallback(clientOptions* options, char* value, const char*, int, const optionEntry* row,
                     int store, uint8_t) {
  if (options == nullptr || value == nullptr || row == nullptr) return kOptRcInvalid;
  char command[kTokenSize];
  char* p = value;
  int rc = nextQuotedToken(&p, command);
  if (rc != 0) return rc;
  size_t n = strlen(command);
  if (n < row->minimum || n > row->maximum) return kOptRcInvalid;
  if (!store) return 0;
  bool pre = row->id == kIdPreSchedCmd || row->id == kIdPreNSchedCmd;
  int32_t wait = (row->id == kIdPreSchedCmd || row->id == kIdPostSchedCmd) ? 1 : 0;
  (pre ? options->preCmdWaitOpt : options->postCmdWaitOpt) = wait;
  if (n == 0 || blank(command[0])) {
    (pre ? options->blockCmd : options->postBlockCmd) = 1;
    return 0;
  }
  storeChars(options, row, command);
  return 0;
}

int optSnapshotCallback(clientOptions* options, char* value, const char*, int,
                        const optionEntry* row, int store, uint8_t source) {
  if (options == nullptr || value == nullptr || row == nullptr) return kOptRcInvalid;
  if (!psSupportsSnapshot()) return kOptRcInvalid;
  char text[kTokenSize];
  char* p = value;
  int rc = nextQuotedToken(&p, text);
  if (rc != 0 || !store) return rc;
  if (row->id == kIdSnapshotCacheLocation) {
    if (strlen(text) > row->maximum) text[row->maximum] = '\0';  // at most 1023 bytes
    storeChars(options, row, text);
    return 0;
  }
  if (row->id != kIdPreSnapshotCmd && row->id != kIdPostSnapshotCmd) return 0;
  bool fromServer = (source & (kOptSrcServer | kOptSrcServerForced)) != 0;
  if (options->srvPrePostSnapDisabled && fromServer) {
    if (TR_CONFIG)
      trPrintf(__FILE__, __LINE__,
               "SrvPrePostSnapDisabled option set; Ignoring server specified pre/post command.\n");
    return 0;
  }
  if (text[0] != '\0') {
    storeChars(options, row, text);
  } else if (fromServer && !options->srvPrePostSnapDisabled) {
    (row->id == kIdPreSnapshotCmd ? options->preSnapshotCmdBlocked
                                  : options->postSnapshotCmdBlocked) = 1;
  }
  return 0;
}

// ---- test and trace switches -----------------------------------------------------------

int optFlagCallback(clientOptions* options, char* value, const char*, int, const optionEntry* row,
                    int store, uint8_t) {
  if (options == nullptr || value == nullptr || row == nullptr) return kOptRcInvalid;
  if (emptyText(value)) return kRcEmpty;
  dropLeadingQuote(value);
  replaceNonQuotedCommas(value);
  if (!store) return 0;
  switch (row->id) {
    case kIdTestFlags:
      return trProcTestFlags(value) == 0 ? 0 : kOptRcInvalid;
    case kOptIdTraceFile: {
      int rc = trSetTraceFileName(value);
      if (rc == kRcTraceFileLink) return rc;
      if (rc != 0) return kOptRcInvalid;
      storeChars(options, row, trGetTraceFileName());
      return 0;
    }
    case kIdTraceFlags:
    case kIdTFlags:
      if (row->maxLength == 0 || strlen(value) > row->maxLength - 1) return kOptRcInvalid;
      if (trEnable(value, 0) != 0) return kOptRcInvalid;
      storeChars(options, row, value);
      return 0;
    default:
      return kOptRcInvalid;
  }
}

// ---- formats ---------------------------------------------------------------------------

int optNLSCallback(clientOptions* options, char* value, const char*, int, const optionEntry* row,
                   int store, uint8_t) {
  if (options == nullptr || value == nullptr || row == nullptr) return kOptRcInvalid;
  char word[kTokenSize];
  char* p = value;
  nextWord(&p, word, false);
  char* end = nullptr;
  errno = 0;
  long number = strtol(word, &end, 10);
  if (end == word || errno != 0) number = -1;
  long lowest = 0;
  long highest = 0;
  void (*apply)(int32_t) = nullptr;
  switch (row->id) {
    case kIdDateFormat:
      highest = 5;
      apply = setDateFmt;
      break;
    case kIdTimeFormat:
      highest = 4;
      apply = setTimeFmt;
      break;
    case kIdNumberFormat:
      lowest = 1;
      highest = 6;
      apply = setNumberFmt;
      break;
    default:
      return kOptRcInvalid;
  }
  if (number < lowest || number > highest) return kOptRcInvalid;
  if (!store) return 0;
  apply(static_cast<int32_t>(number));
  *fieldOf<int32_t>(options, row) = static_cast<int32_t>(number);
  return 0;
}

// ---- management classes ----------------------------------------------------------------

int optMCCallback(clientOptions* options, char* value, const char*, int, const optionEntry* row,
                  int store, uint8_t) {
  if (options == nullptr || value == nullptr || row == nullptr) return kOptRcInvalid;
  char word[kTokenSize];
  char* p = value;
  nextWord(&p, word, false);
  if (word[0] == '\0') return kOptRcInvalid;
  if (!store) return 0;
  return options->optStoreString(fieldOf<char*>(options, row), word, 1);
}

// ---- logs ------------------------------------------------------------------------------

// ERRORLOGRETENTION, SCHEDLOGRETENTION: "N" (no pruning, 10000 days) or a
// number of days up to 9999 in C notation, optionally followed by the save
// indicator S (keep pruned lines) or D (the default, changes nothing).
int optLogRetentionCallback(clientOptions* options, char* value, const char*, int,
                            const optionEntry* row, int store, uint8_t) {
  constexpr uint16_t kNoPruning = 10000;
  constexpr unsigned long kMostDays = 9999;
  if (options == nullptr || value == nullptr || row == nullptr) return kOptRcInvalid;
  const bool errorLog = row->id == kOptIdErrorLogRetention;
  uint16_t* days = errorLog ? &options->errorLogRetention : &options->schedLogRetention;
  char* saveLetter = errorLog ? options->errorLogRetentionDisp : options->schedLogRetentionDisp;

  char text[kOptErrLineSize];
  core::copyBounded(text, sizeof text, value);
  firstCommaToBlank(text);
  dropLeadingQuote(text);
  char* p = text;
  while (blank(*p)) ++p;
  if (isalpha(static_cast<unsigned char>(*p))) {
    if (toupper(static_cast<unsigned char>(*p)) != 'N') return kOptRcInvalid;
    if (store) *days = kNoPruning;
    return 0;
  }
  if (!isdigit(static_cast<unsigned char>(*p))) return kOptRcInvalid;
  char* end = nullptr;
  errno = 0;
  unsigned long number = strtoul(p, &end, 0);
  if (errno != 0 || number > kMostDays || (*end != '\0' && !blank(*end))) return kOptRcInvalid;
  while (blank(*end)) ++end;
  char letter = '\0';
  if (*end != '\0') {
    const char* rest = end + 1;
    while (blank(*rest)) ++rest;
    if (*rest != '\0' || (end[1] != '\0' && !blank(end[1])))
      return kOptRcInvalid;  // the save indicator is one character and ends the value
    letter = static_cast<char>(toupper(static_cast<unsigned char>(*end)));
    if (letter != 'S' && letter != 'D') return kOptRcInvalid;
  }
  if (!store) return 0;
  *days = static_cast<uint16_t>(number);
  if (letter == 'S') memcpy(saveLetter, "S", 2);
  return 0;
}

// ERRORLOGNAME: an empty name, or one too long for the field, is shown with
// the name in effect and ignored.
int optErrorLogNameCallback(clientOptions* options, char* value, const char*, int,
                            const optionEntry*, int store, uint8_t) {
  if (options == nullptr || value == nullptr) return kOptRcInvalid;
  char name[kTokenSize];
  char* p = value;
  int rc = GetQuotedToken(&p, name);
  if (rc == kRcMalformedQuotes) return kOptRcQuotes;
  size_t n = rc == 0 ? strlen(name) : sizeof name;
  if (n == 0 || n >= sizeof options->errorLogName) {
    nlprintf(kMsgErrorLogNameIgnored, value);
    nlprintf(kMsgErrorLogNameInEffect, options->errorLogName);
    return 0;
  }
  if (!store) return 0;
  memcpy(options->errorLogName, name, n + 1);
  if (const char* slash = strrchr(name, '/')) {
    size_t dirLength = static_cast<size_t>(slash - name);
    memcpy(options->errorLogDir, name, dirLength);
    options->errorLogDir[dirLength] = '\0';
  }
  return 0;
}

// ---- file spaces and automounted file systems ------------------------------------------

int optMountPointCallback(clientOptions* options, char* value, const char*, int,
                          const optionEntry* row, int store, uint8_t source) {
  if (options == nullptr || value == nullptr || row == nullptr) return kOptRcInvalid;
  if (emptyText(value)) return kRcEmpty;
  prepareDomainValue("optMountPointCallback", value, source);
  char token[kTokenSize];
  char* p = value;
  int rc = nextQuotedToken(&p, token);
  if (rc != 0 || !store) return rc;
  const bool virtualMountPoint = row->id == kIdVirtualMountPoint;
  while (token[0] != '\0') {
    if (strlen(token) > kMostNameBytes) return kOptRcInvalid;
    if (virtualMountPoint && !appendText(&options->vmpOptList, token, true)) return kRcMemory;
    rc = addDomainName(options, token, &options->virtualMountPoints, false);
    if (rc != 0) return rc;
    rc = nextQuotedToken(&p, token);
    if (rc != 0) return rc;
  }
  return 0;
}

int optAutomountCallback(clientOptions* options, char* value, const char*, int, const optionEntry*,
                         int store, uint8_t source) {
  if (options == nullptr || value == nullptr) return kOptRcInvalid;
  if (emptyText(value)) return kRcEmpty;
  prepareDomainValue("optAutomountCallback", value, source);
  char token[kTokenSize];
  char* p = value;
  int rc = nextQuotedToken(&p, token);
  if (rc != 0 || !store) return rc;
  while (token[0] != '\0') {
    if (strlen(token) > kMostNameBytes) return kOptRcInvalid;
    int mounted = mountAutoFS(token);
    if (mounted == kRcNoAutomounter) {
      // Without the daemon no name can be triggered: the option has no effect.
      trNlsLogPrintf(__FILE__, __LINE__, TR_FS, kMsgNoAutomounter);
      return 0;
    }
    if (mounted == kRcAutomountFailed)
      trNlsLogPrintf(__FILE__, __LINE__, TR_FS, kMsgAutomountNotTriggered, token);
    else if (mounted != 0)
      trNlsLogPrintf(__FILE__, __LINE__, TR_FS, kMsgAutomountFailed, token);
    rc = addDomainName(options, token, &options->autoMounts, false);
    if (rc != 0) return rc;
    rc = nextQuotedToken(&p, token);
    if (rc != 0) return rc;
  }
  return 0;
}

// ---- users and groups ------------------------------------------------------------------

// The names are kept with a blank before the first and after each one, so
// that " name " finds a whole name.
int optUserGroupCallback(clientOptions* options, char* value, const char*, int,
                         const optionEntry* row, int store, uint8_t) {
  if (options == nullptr || value == nullptr || row == nullptr) return kOptRcInvalid;
  if (!store || value[0] == '\0') return 0;
  for (char* c = value; *c != '\0'; ++c)
    if (*c == '\t') *c = ' ';
  char** slot = fieldOf<char*>(options, row);
  const char* label = row->id == kIdGroups ? "GROUPS" : "USERS";
  const char* old = *slot != nullptr ? *slot : " ";
  size_t size = strlen(old) + strlen(value) + 2;
  auto* text = static_cast<char*>(vltMalloc(size, __FILE__, __LINE__));
  if (text == nullptr) {
    if (TR_CONFIG) {
      if (*slot == nullptr)
        trNlsPrintf(__FILE__, __LINE__, kMsgNoMemoryForNames, label);
      else
        trNlsPrintf(__FILE__, __LINE__, kMsgNoMemoryToAddName, value, label);
    }
    return kRcMemory;
  }
  snprintf(text, size, "%s%s ", old, value);
  int rc = options->optStoreString(slot, text, 0);
  vltFree(text, __FILE__, __LINE__);
  return rc;
}

// ---- node names ------------------------------------------------------------------------

int optMachineNameCallback(clientOptions* options, char* value, const char*, int,
                           const optionEntry* row, int store, uint8_t) {
  if (options == nullptr || value == nullptr || row == nullptr) return kOptRcInvalid;
  char name[kTokenSize];
  int rc = nodeNameToken(value, name, kOptRcQuotes, false);
  if (rc != 0 || !store) return rc;
  if (row->id != kOptIdNodeName) {
    storeChars(options, row, name);
    return 0;
  }
  if (options->validMode == kOptModeSysFile && options->virtualNodeName &&
      strcmp(name, options->nodeName) == 0)
    return kRcNodeNameTaken;
  if (!options->virtualNodeName) storeChars(options, row, name);
  options->nodeNameGiven = 1;
  return 0;
}

int optVirtualNodeNameCallback(clientOptions* options, char* value, const char*, int,
                               const optionEntry* row, int store, uint8_t) {
  if (options == nullptr || value == nullptr || row == nullptr) return kOptRcInvalid;
  char name[kTokenSize];
  int rc = nodeNameToken(value, name, kOptRcQuotes, false);
  if (rc != 0 || !store) return rc;
  if (options->validMode != kOptModeUserFile && options->validMode != kOptModeWholeFile)
    return kOptRcInvalid;
  if (options->nodeNameGiven && !options->virtualNodeName && strcmp(options->nodeName, name) == 0)
    return kRcNodeNameTaken;
  char host[kOptNameSize] = "";
  psGetComputerName(host);
  StrUpper(host);
  if (strcmp(host, name) == 0) return kRcNodeNameTaken;
  options->virtualNodeName = 1;
  options->nodeNameGiven = 1;
  storeChars(options, row, name);
  // Another node's password is never the one stored for this machine.
  options->passwordAccess = 0;
  if (options->encryptKey == 1) options->encryptKey = 0;
  return 0;
}

int optAsNodeNameCallback(clientOptions* options, char* value, const char*, int,
                          const optionEntry* row, int store, uint8_t source) {
  if (options == nullptr || value == nullptr || row == nullptr) return kOptRcInvalid;
  char name[kTokenSize];
  int rc = nodeNameToken(value, name, kRcMalformedQuotes, true);
  if (rc != 0) return rc;
  if (name[0] == '\0') return source == kSourceEditor ? 0 : kOptRcInvalid;
  if (store) storeChars(options, row, name);
  return 0;
}

// ---- managed services, web ports, idle wait --------------------------------------------

int optCADModeCallback(clientOptions* options, char* value, const char*, int,
                       const optionEntry* row, int store, uint8_t) {
  struct Service {
    const char* keyword;
    int minimum;
    uint16_t value;
  };
  // NONE is the option's own value 0 (the acceptor daemon then runs only
  // its verb listeners); refusing it would leave that mode unreachable.
  static constexpr Service kServices[] = {
      {"NONE", 4, 0}, {"SCHEDULE", 5, 1}, {"WEBCLIENT", 5, 2}, {"SCHEDULE WEBCLIENT", 19, 3}};
  constexpr size_t kMostWordBytes = 255;
  if (options == nullptr || value == nullptr || row == nullptr) return kOptRcInvalid;
  dropLeadingQuote(value);
  for (char* c = value; *c != '\0'; ++c)
    if (*c == ',') *c = ' ';
  uint16_t services = 0;
  int words = 0;
  char word[kTokenSize];
  char* p = value;
  for (nextWord(&p, word, true); word[0] != '\0'; nextWord(&p, word, true)) {
    if (strlen(word) > kMostWordBytes) return kOptRcInvalid;
    const Service* match = nullptr;
    for (const Service& s : kServices)
      if (abbreviates(word, s.keyword, s.minimum)) {
        match = &s;
        break;
      }
    if (match == nullptr) return kOptRcInvalid;
    services |= match->value;
    ++words;
  }
  if (words == 0) return kOptRcInvalid;
  if (store) *fieldOf<uint16_t>(options, row) = services;
  return 0;
}

int optWebPortCallback(clientOptions* options, char* value, const char*, int,
                       const optionEntry* row, int store, uint8_t) {
  if (options == nullptr || value == nullptr || row == nullptr) return kOptRcInvalid;
  firstCommaToBlank(value);
  char word[kTokenSize];
  char* p = value;
  long ports[2] = {0, 0};
  for (long& port : ports) {
    nextWord(&p, word, false);
    if (!wholeNumber(word, &port)) return kOptRcInvalid;
    // 0 lets the system choose the port.
    if (port != 0 &&
        (port < static_cast<long>(row->minimum) || port > static_cast<long>(row->maximum)))
      return kOptRcInvalid;
  }
  if (!store) return 0;
  options->webPorts[0] = static_cast<int32_t>(ports[0]);
  options->webPorts[1] = static_cast<int32_t>(ports[1]);
  return 0;
}

int optSnapshotFsIdleWaitCallback(clientOptions* options, char* value, const char*, int,
                                  const optionEntry* row, int store, uint8_t) {
  if (options == nullptr || value == nullptr || row == nullptr) return kOptRcInvalid;
  dropLeadingQuote(value);
  firstCommaToBlank(value);
  char word[kTokenSize];
  char* p = value;
  nextWord(&p, word, false);
  int32_t wait = 0;
  int32_t waitUnit = kUnitSeconds;
  if (!idleWaitWord(word, row->maximum, &wait, &waitUnit)) return kOptRcInvalid;
  int32_t minimum = 0;
  int32_t minimumUnit = kUnitSeconds;
  int32_t minimumGiven = 0;
  nextWord(&p, word, false);
  if (word[0] != '\0') {
    if (!idleWaitWord(word, row->maximum, &minimum, &minimumUnit)) return kOptRcInvalid;
    minimumGiven = 1;
  }
  if (minimum > wait) return kOptRcInvalid;
  if (!store) return 0;
  if (!psSupportsSnapshot()) return kOptRcInvalid;
  options->snapshotFsIdleWait = wait;
  options->snapshotFsIdleWaitMin = minimum;
  options->snapshotFsIdleWaitUnit = waitUnit;
  options->snapshotFsIdleWaitMinUnit = minimumUnit;
  options->snapshotFsIdleWaitMinGiven = minimumGiven;
  return 0;
}

// ---- domains ---------------------------------------------------------------------------

int optDomainCallback(clientOptions* options, char* value, const char*, int, const optionEntry*,
                      int store, uint8_t source) {
  if (options == nullptr || value == nullptr) return kOptRcInvalid;
  if (store) options->implicitLocal = 0;
  prepareDomainValue("optDomainCallback", value, source);
  if (emptyText(value)) return kRcEmpty;
  char token[kTokenSize];
  char* p = value;
  for (;;) {
    int rc = nextQuotedToken(&p, token);
    if (rc != 0) return rc;
    if (token[0] == '\0') return 0;
    bool exclude = token[0] == '-';
    rc = domainToken(options, exclude ? token + 1 : token, exclude, store);
    if (rc != 0) return rc;
  }
}

int optImgDomainCallback(clientOptions* options, char* value, const char*, int, const optionEntry*,
                         int store, uint8_t source) {
  if (options == nullptr || value == nullptr) return kOptRcInvalid;
  if (emptyText(value)) return kRcEmpty;
  prepareDomainValue("optImgDomainCallback", value, source);
  DomainEntryList* exclusions = nullptr;
  char token[kTokenSize];
  char name[kTokenSize];
  char* p = value;
  int rc = 0;
  for (;;) {
    rc = nextQuotedToken(&p, token);
    if (rc != 0 || token[0] == '\0') break;
    bool exclude = token[0] == '-';
    const char* text = exclude ? token + 1 : token;
    char upper[kTokenSize];
    core::copyBounded(upper, sizeof upper, text);
    StrUpper7Bit(upper);
    if (abbreviates(upper, "ALL-LOCAL", 9)) {
      if (exclude) {
        rc = kOptRcInvalid;
        break;
      }
      if (!store) continue;
      options->domainKeywords |= kDomKwAllLocal;
      rc = options->optGetLocalFS(0);
      if (rc != 0) break;
      continue;
    }
    rc = domainName(text, name);
    if (rc != 0) break;
    if (!store) continue;
    rc = exclude ? addDomainName(options, name, &exclusions, false)
                 : addDomainName(options, name, &options->domainImageList, false);
    if (rc != 0) break;
  }
  // Exclusions collected before a failure still apply to the entries added.
  if (exclusions != nullptr) {
    options->optDomainRemoveEntries(exclusions, &options->domainImageList);
    optFreeDomainList(&exclusions);
  }
  return rc;
}

int optSnapDomainCallback(clientOptions* options, char* value, const char*, int, const optionEntry*,
                          int store, uint8_t source) {
  if (options == nullptr || value == nullptr) return kOptRcInvalid;
  if (emptyText(value)) return kRcEmpty;
  prepareDomainValue("optSnapDomainCallback", value, source);
  char token[kTokenSize];
  char name[kTokenSize];
  char* p = value;
  for (;;) {
    int rc = nextQuotedToken(&p, token);
    if (rc != 0) return rc;
    if (token[0] == '\0') return 0;
    rc = domainName(token, name);
    if (rc == 0 && store) rc = addDomainName(options, name, &options->domainSnapshotList, false);
    if (rc != 0) return rc;
  }
}

int optNasDomainCallback(clientOptions* options, char* value, const char*, int, const optionEntry*,
                         int store, uint8_t source) {
  if (options == nullptr || value == nullptr) return kOptRcInvalid;
  if (emptyText(value)) return kRcEmpty;
  prepareDomainValue("optNasDomainCallback", value, source);
  char token[kTokenSize];
  char* p = value;
  for (;;) {
    int rc = nextQuotedToken(&p, token);
    if (rc != 0) return rc;
    if (token[0] == '\0') return 0;
    if (strlen(token) > kMostNameBytes) return kOptRcInvalid;
    char upper[kTokenSize];
    core::copyBounded(upper, sizeof upper, token);
    StrUpper7Bit(upper);
    bool allNas = abbreviates(upper, "ALL-NAS", 7);
    if (!store) continue;
    // This platform's mask has no bit 0x1: names keep their case.
    char name[kTokenSize + 1];
    snprintf(name, sizeof name, "%s%s", allNas ? "/" : "", token);
    if (allNas) options->domainKeywords |= kDomKwAllNas;
    rc = addDomainName(options, name, &options->domainNasList, false);
    if (rc != 0) return rc;
  }
}

// ---- lists of names --------------------------------------------------------------------

int optDPNodeCallback(clientOptions* options, char* value, const char*, int, const optionEntry* row,
                      int store, uint8_t) {
  if (options == nullptr || value == nullptr || row == nullptr) return kOptRcInvalid;
  if (!store) return 0;
  if (emptyText(value)) return kOptRcInvalid;
  char node[kTokenSize];
  char* p = value;
  int rc = nextQuotedToken(&p, node);
  if (rc != 0) return rc;
  size_t n = strlen(node);
  if (n == 0 || n > row->maximum) return kOptRcInvalid;
  for (const optTextList_t* e = options->vdmNodeList; e != nullptr; e = e->next) {
    if (strStrCmpFS(e->text, node) != 0) continue;
    if (TR_CONFIG)
      trPrintf(__FILE__, __LINE__, "VDMNODE %s is given more than once; the repeat is ignored.\n",
               node);
    return 0;
  }
  return appendText(&options->vdmNodeList, node, false) ? 0 : kRcMemory;
}

int optSchedCmdExceptionCallback(clientOptions* options, char* value, const char*, int,
                                 const optionEntry* row, int store, uint8_t) {
  if (options == nullptr || value == nullptr || row == nullptr) return kOptRcInvalid;
  if (emptyText(value)) return kRcEmpty;
  char command[kTokenSize];
  char* p = value;
  int rc = nextQuotedToken(&p, command);
  if (rc != 0) return rc;
  if (command[0] == '\0') return kRcEmpty;
  if (strlen(command) > row->maximum) return kOptRcInvalid;
  if (!store) return 0;
  return appendText(&options->schedCmdExceptionList, command, false) ? 0 : kRcMemory;
}

// ---- keywords --------------------------------------------------------------------------

int optRevokeAccessCallback(clientOptions* options, char* value, const char*, int,
                            const optionEntry* row, int store, uint8_t) {
  if (options == nullptr || value == nullptr || row == nullptr) return kOptRcInvalid;
  dropLeadingQuote(value);
  replaceNonQuotedCommas(value);
  char word[kTokenSize];
  char* p = value;
  int rc = nextQuotedToken(&p, word);
  if (rc != 0 || !store) return rc;
  if (word[0] == '\0') return kOptRcInvalid;
  StrUpper7Bit(word);
  uint16_t* field = fieldOf<uint16_t>(options, row);
  if (strcmp(word, "NONE") == 0) {
    *field = 0xFFFF;
    return 0;
  }
  if (strcmp(word, "ACCESS") == 0) {
    *field = static_cast<uint16_t>(*field & ~0x1u);
    return 0;
  }
  return kOptRcInvalid;
}

int optMemEffCallback(clientOptions* options, char* value, const char*, int, const optionEntry* row,
                      int store, uint8_t) {
  constexpr uint32_t kDiskCacheMethod = 2;
  if (options == nullptr || value == nullptr || row == nullptr || row->keywordList == nullptr)
    return kOptRcInvalid;
  char word[kTokenSize];
  char* p = value;
  int rc = nextQuotedToken(&p, word);
  if (rc != 0) return rc;
  StrUpper7Bit(word);
  for (const keywordListEntry* k = row->keywordList; k->keyword != nullptr; ++k) {
    if (!abbreviates(word, k->keyword, static_cast<int>(k->minAbbrev))) continue;
    if (!store) return 0;
    int32_t* field = fieldOf<int32_t>(options, row);
    if (k->value == kDiskCacheMethod) {
      *field = 1;
      options->diskCacheMethod = 1;
    } else {
      *field = static_cast<int32_t>(k->value);
      options->diskCacheMethod = 0;
    }
    return 0;
  }
  return kOptRcInvalid;
}

int optVMListCallback(clientOptions* options, char* value, const char*, int, const optionEntry* row,
                      int store, uint8_t) {
  if (options == nullptr || value == nullptr || row == nullptr) return kOptRcInvalid;
  bool upper = row->modifier != kOptModKeepCase;
  if (row->valueType == kOptTypeChars) {
    if (value[0] == '\0') return 0;
    if (row->maxLength == 0 || strlen(value) > row->maxLength - 1) return kOptRcInvalid;
    if (!store) return 0;
    char* field = fieldOf<char>(options, row);
    memcpy(field, value, strlen(value) + 1);
    if (upper) StrUpper(field);
    return 0;
  }
  if (row->valueType == kOptTypeString) {
    if (row->maxLength != 0) return kOptRcInvalid;
    if (value[0] == '\0' || !store) return 0;
    char** slot = fieldOf<char*>(options, row);
    int rc = options->optStoreString(slot, value, 0);
    if (rc == 0 && upper) StrUpper(*slot);
    return rc;
  }
  return kOptRcInvalid;
}

// ---- options without effect here ------------------------------------------------------

// LANGUAGE is taken from the locale on this platform (mask bit 0x400).
int optLanguageCallback(clientOptions*, char*, const char*, int, const optionEntry*, int, uint8_t) {
  return 0;
}

int optNWUserCallback(clientOptions*, char*, const char*, int, const optionEntry*, int, uint8_t) {
  return 0;
}

int optNWWaitCallback(clientOptions*, char*, const char*, int, const optionEntry*, int, uint8_t) {
  return 0;
}
