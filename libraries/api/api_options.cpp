// Options of the library: the order in which a handle's sources are applied,
// the option string of the caller ("-NAME=value ..."), option errors in the
// error log, the option-value queries and the DOMAIN value query.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/core/bounded_copy.h"
#include "common/core/cstring.h"
#include "common/core/secure_wipe.h"
#include "common/core/token_scan.h"
#include "common/core/tracked_memory.h"
#include "common/messages/instrumentation.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/domains.h"
#include "common/options/keyword_table.h"
#include "common/options/option_ids.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_send.h"

namespace {

// Builds a handle's options from several sources in a fixed order and answers queries about them.
// SetAPIConfigOptions drives the user options, the caller's file, the option string, the system
// options and the final processing, reusing one error record that the reporting step frees.
// ParseOptString cuts the string into tokens and applies them one at a time. Option values are
// masked before the string reaches a trace or an error record, and working copies are wiped.
// Option-value queries keep their position in the handle's query block, so beginQueryOption must
// come before getNextOptionValue.
constexpr int kOptIdUnknown = 999;
constexpr int kOptIdDomain = 167;
constexpr int kOptIdDomainNas = 499;
constexpr int kOptIdAllowWildcardCh = 438;
constexpr int kOptIdE2aObjName = 440;
constexpr int kOptIdFastQueryBackup = 437;
constexpr int kOptIdEnableClientEncryptKey = 471;
constexpr int kOptIdEnableArchiveRetention = 605;
constexpr int kOptIdFromNode = 409;
constexpr int kOptIdFromOwner = 410;
constexpr int kOptIdAsNodeName = 700;
constexpr int kSourceOptionString = 8;
constexpr int kOptReadFailed = 406;
constexpr int kOptRcBadArgument = 109;
constexpr int kInstrWaitingOnApp = 24;
// Smallest buffer of an option value: the longest value (a path) and its
// terminator, behind the 2-byte version of the caller's record.
constexpr uint32_t kOptionValueBufferMin = 1282;
// GetFullToken stores at most kTokenSize - 1 characters and the terminator, so both working
// strings of ParseOptString must have this size.
constexpr size_t kTokenSize = kMaxQuotedToken + 2;

// Wipes and frees the copy of the option string on every way out of SetAPIConfigOptions, since the
// string may carry secrets. The size counts the terminator.
struct OptionStringGuard {
  char* text;
  size_t size;
  ~OptionStringGuard() {
    if (text != nullptr) {
      core::secureWipe(text, size);
      free(text);
    }
  }
};

// The text is allocated by the formatter and released here after logging. When no text comes back,
// nothing is logged.
void logMessage(int msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  char* text = nullptr;
  nlvsprintf(text, msgNum, args);
  va_end(args);
  if (text != nullptr) {
    LogMsg(text);
    vltFree(text, __FILE__, __LINE__);
  }
}

// "YES" or "NO" by abbreviation, upper-cased: 1, 0, or -1.
int yesNoAbbrev(const char* value) {
  std::string v(value);
  for (char& c : v) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  // An empty text would match the start of "YES" and count as a yes, so it is turned away first.
  if (v.empty()) return -1;
  if (std::string("YES").compare(0, v.size(), v) == 0 && v.size() <= 3) return 1;
  if (std::string("NO").compare(0, v.size(), v) == 0 && v.size() <= 2) return 0;
  return -1;
}

// "yes"/"YES" 1, "no"/"NO" 2, else -1.
int yesNoExact(const char* value) {
  // Only all-lower or all-upper spelling counts: "Yes" gives -1. A no is 2 here and not 0 as in
  // yesNoAbbrev, and the options fed from this function store that 2.
  if (strcmp(value, "yes") == 0 || strcmp(value, "YES") == 0) return 1;
  if (strcmp(value, "no") == 0 || strcmp(value, "NO") == 0) return 2;
  return -1;
}

int16_t setShortName(char* field, size_t size, const char* value) {
  size_t n = strlen(value);
  // Accepts 1 to 63 characters. With a null field only the length is checked, which is how the
  // from-node and from-owner values are tested.
  if (n == 0 || n >= 64) return api::kRcBadOption;
  if (field != nullptr) core::copyBounded(field, size, value);
  return 0;
}

// One option of the string; 0 or the code.
int16_t applyOption(clientOptions* options, const char* name, const char* value, int id) {
  // Options with rules of their own are stored directly; the rest go to the general command-line
  // validation. A new case here therefore bypasses that validation for its option.
  switch (id) {
    case kOptIdEnableClientEncryptKey:
    case kOptIdEnableArchiveRetention:
    case options::kOptIdEnableLanFree: {
      int v = yesNoAbbrev(value);
      if (v < 0) return api::kRcBadOption;
      if (id == kOptIdEnableClientEncryptKey)
        options->enableClientEncryptKey = v;
      else if (id == kOptIdEnableArchiveRetention)
        options->enableArchiveRetentionProtection = v;
      else
        options->enableLanFree = v;
      return 0;
    }
    case options::kOptIdTcpServerAddress:
      return setShortName(options->tcpServerAddress, sizeof options->tcpServerAddress, value);
    case kOptIdAsNodeName:
      return setShortName(options->asNodeName, sizeof options->asNodeName, value);
    case kOptIdFromNode:
    case kOptIdFromOwner: {
      // Checked here; kept for kvdBeginTxn, which refuses to act for another
      // node or owner.
      int16_t rc = setShortName(nullptr, 0, value);
      if (rc == 0)
        apiSetFromValues(options, id == kOptIdFromNode ? value : nullptr,
                         id == kOptIdFromOwner ? value : nullptr);
      return rc;
    }
    case options::kOptIdTcpPort: {
      char* end = nullptr;
      long port = strtol(value, &end, 10);
      // The empty text needs its own test, because strtol would stop at its terminator and look
      // successful. "1500x" fails on the leftover character, and a number too large for a long
      // comes back as the largest long and fails the range test.
      if (value[0] == '\0' || *end != '\0' || port < 1 || port > 32767) return api::kRcBadOption;
      options->tcpPort = static_cast<int32_t>(port);
      return 0;
    }
    case kOptIdFastQueryBackup:
    case kOptIdAllowWildcardCh:
    case kOptIdE2aObjName: {
      int v = yesNoExact(value);
      if (v < 0) return api::kRcBadOption;
      if (id == kOptIdFastQueryBackup)
        options->fastQueryBackup = v;
      else if (id == kOptIdAllowWildcardCh)
        options->allowWildcardCh = v;
      else
        options->e2aObjName = v;
      return 0;
    }
    default: {
      // The string is the caller's command line: it may name any option,
      // the server-stanza ones too, as a command line may.
      int rc = options->optValidateOptionCL(value, name, 0, 1, kSourceOptionString);
      // The validator's 109 becomes 400, so that a bad option is not taken for a bad argument of
      // the API call. Other codes pass through.
      return static_cast<int16_t>(rc == kOptRcBadArgument ? api::kRcBadOption : rc);
    }
  }
}

// Reports a failure of SetAPIConfigOptions through the error record.
int16_t reportFailure(int16_t rc, optError* error, const char* fileName) {
  if (fileName != nullptr) core::copyBounded(error->fileName, sizeof error->fileName, fileName);
  ApiReportOptionError(rc, error);
  return rc;
}

void fillOptionValues(const clientOptions* o, kvdOptionValues* v) {
  core::copyBounded(v->libraryDir, sizeof v->libraryDir, o->dsDir);
  core::copyBounded(v->configFile, sizeof v->configFile, o->optFileName);
  core::copyBounded(v->serverName, sizeof v->serverName, o->serverName);
  v->commMethod = static_cast<uint16_t>(o->commMethod);
  // The address comes from the field that belongs to the communication method; a method other than
  // 1, 2 or 3 gives an empty address.
  const char* address = "";
  if (o->commMethod == 1)
    address = o->tcpServerAddress;
  else if (o->commMethod == 2)
    address = o->namedPipeName;
  else if (o->commMethod == 3)
    address = o->shmQueueName;
  core::copyBounded(v->serverAddress, sizeof v->serverAddress, address);
  core::copyBounded(v->nodeName, sizeof v->nodeName, o->nodeName);
  v->compression = static_cast<uint32_t>(o->compression);
  v->compressAlways = static_cast<uint32_t>(o->compressAlways);
  v->passwordAccess = o->passwordAccess == 1 ? 1 : 0;
}

void toClassic(const kvdOptionValues* v, vltOptionValues* c) {
  // These copies take their length from the classic record, so the matching fields of
  // kvdOptionValues must be at least as long. The node name is instead cut to fit.
  memcpy(c->libraryDir, v->libraryDir, sizeof c->libraryDir);
  memcpy(c->configFile, v->configFile, sizeof c->configFile);
  memcpy(c->serverName, v->serverName, sizeof c->serverName);
  c->commMethod = v->commMethod;
  memcpy(c->serverAddress, v->serverAddress, sizeof c->serverAddress);
  core::copyBounded(c->nodeName, sizeof c->nodeName, v->nodeName);
  c->compression = v->compression;
  c->compressAlways = v->compressAlways;
  c->passwordAccess = v->passwordAccess;
}

}  // namespace

void apiMaskOptionString(const char* optionString, char* out, size_t size) {
  if (size == 0) return;
  out[0] = '\0';
  if (optionString == nullptr) return;
  std::string masked;
  const char* p = optionString;
  while (*p != '\0') {
    if (isspace(static_cast<unsigned char>(*p))) {
      masked += *p++;
      continue;
    }
    const char* start = p;
    char quote = 0;
    // Blanks inside quotes do not end the token, so a quoted secret with blanks is masked whole:
    // -NAME="a b" becomes -NAME=**** when NAME is secret. An unclosed quote takes in the rest of
    // the string.
    while (*p != '\0' && (quote != 0 || !isspace(static_cast<unsigned char>(*p)))) {
      if (quote == 0 && (*p == '"' || *p == '\'')) quote = *p;
      else if (quote != 0 && *p == quote) quote = 0;
      ++p;
    }
    std::string token(start, static_cast<size_t>(p - start));
    size_t equals = token.find('=');
    // The name runs from after the leading dash to the equals sign: in "-NAME=v" the sign is at
    // index 5, so 4 characters are taken from index 1.
    std::string name = token.substr(token[0] == '-' ? 1 : 0, equals == std::string::npos
                                                               ? std::string::npos
                                                               : equals - (token[0] == '-' ? 1 : 0));
    for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // The upper-cased name serves only the lookup; the output keeps the caller's spelling up to
    // the equals sign. A token without one has no value to hide and is copied as it is.
    if (equals != std::string::npos && optIsSecretOption(optGetOptionId(name.c_str())))
      token = token.substr(0, equals + 1) + "****";
    masked += token;
  }
  core::copyBounded(out, size, masked.c_str());
  core::secureWipe(masked.data(), masked.size());
}

int16_t GetFullToken(char** position, char* token) {
  char* p = *position;
  while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
  char* out = token;
  char* end = token + kTokenSize - 1;
  char quote = 0;
  int16_t rc = 0;
  while (*p != '\0') {
    char c = *p;
    if (quote == 0 && isspace(static_cast<unsigned char>(c))) break;
    // Quotes are kept in the token for GetQuotedToken to deal with later. Characters beyond the
    // buffer are dropped, yet the position still moves past them, so the next token starts at the
    // right place.
    if (out < end) *out++ = c;
    ++p;
    if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (quote != 0 && c == quote) {
      quote = 0;
      // No blank is needed after it: -A="x"-B=y yields -A="x" and then -B=y.
      break;  // the closing quote ends the token
    }
  }
  // The position is then at the end of the string, as the open quote has taken everything after
  // it.
  if (quote != 0) rc = api::kRcOpenQuote;
  *out = '\0';
  *position = p;
  return rc;
}

int16_t ParseOptString(clientOptions* options, char* optionString, optError* error) {
  // Takes effect from the place where IGNOREFAIL stands in the string; a failure before it still
  // ends the parse.
  bool ignoreFail = false;
  char* position = optionString;
  std::string token(kTokenSize, '\0');
  std::string value(kTokenSize, '\0');
  int16_t result = 0;
  for (;;) {
    while (*position != '\0' && isspace(static_cast<unsigned char>(*position))) ++position;
    if (*position == '\0') break;
    int16_t rc = GetFullToken(&position, token.data());
    std::string name;
    if (rc == 0 && token[0] != '\0') {
      char* equals = strchr(token.data(), '=');
      // Cleared for each token, so an option without a value does not inherit the previous one's.
      value[0] = '\0';
      if (equals != nullptr) {
        *equals = '\0';
        char* valuePos = equals + 1;
        if (*valuePos != '\0' && GetQuotedToken(&valuePos, value.data()) != 0) rc = api::kRcBadOption;
      }
      // The first character is skipped without being compared with a dash. The token is known not
      // to be empty here, so the step stays inside it.
      name = token.c_str() + 1;  // after the leading '-'
      for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      if (rc == 0) {
        if (name == "IGNOREFAIL") {
          ignoreFail = true;
          continue;
        }
        int id = optGetOptionId(name.c_str());
        if (id == kOptIdUnknown)
          rc = api::kRcBadOption;
        else
          rc = applyOption(options, name.c_str(), value.c_str(), id);
      }
    }
    // After IGNOREFAIL a failing option is passed over and its code forgotten, so the parse can
    // still return 0. Without it the first failure ends the parse, and options applied before it
    // keep their new values.
    if (rc != 0 && !ignoreFail) {
      if (error != nullptr) {
        error->lineNumber = 1;
        // The whole string goes into the record, not just the failing token. Its text is intact,
        // since the equals sign is overwritten only in the token's copy.
        apiMaskOptionString(optionString, error->line, sizeof error->line);
        core::copyBounded(error->optionName, sizeof error->optionName, name.c_str());
        error->rc = static_cast<uint32_t>(rc);
      }
      result = rc;
      break;
    }
  }
  // Errors leave the loop by break and not by return, so that this wiping is always reached.
  core::secureWipe(token.data(), token.size());
  core::secureWipe(value.data(), value.size());
  return result;
}

void ApiReportOptionError(int16_t rc, optError* error) {
  if (error == nullptr) return;
  // The codes listed first have a message that says everything. The rest get message 1036 with the
  // option, source, line number and text, followed by an explanation where one is known: 400 logs
  // 1036 and then 1038.
  switch (rc) {
    case 406: logMessage(1035, error->fileName); break;
    case 2230:
      logMessage(1035, error->fileName);
      logMessage(263);
      break;
    case 409: logMessage(1217); break;
    case 405: logMessage(1218); break;
    case 102: logMessage(1098); break;
    case 600: logMessage(1131); break;
    case 601: logMessage(1130); break;
    case 162: logMessage(1251, error->fileName); break;
    case 421: logMessage(1156, error->fileName); break;
    case 4602: logMessage(1478); break;
    case 4604: logMessage(1480); break;
    case 4605: logMessage(1481); break;
    case 4606: logMessage(1482, error->optionName); break;
    case 424: logMessage(1465); break;
    case 425: logMessage(1466); break;
    default: {
      // The record's line never holds a secret: the option string was
      // masked when it was put there, and the readers mask their lines.
      logMessage(1036, error->optionName, error->fileName, static_cast<int>(error->lineNumber),
                 error->line);
      int follow = 0;
      switch (rc) {
        case 148: follow = 1041; break;
        case 149: follow = 1042; break;
        case 400: follow = 1038; break;
        case 402: follow = 1043; break;
        case 408: follow = 1219; break;
        case 410: follow = 1037; break;
        case 411: follow = 1039; break;
        case 412: follow = 1040; break;
        default: break;
      }
      if (follow != 0) logMessage(follow);
    }
  }
  // The record belongs to this function once it is passed in, whatever the code.
  delete_optError(error);
}

int16_t SetAPIConfigOptions(clientOptions* options, const char* configFile,
                            const char* optionString) {
  // Drops from-node and from-owner values kept for these options by an earlier run, so that only
  // the present string can supply them.
  apiForgetFromValues(options);
  optError* error = new_optError();
  if (error == nullptr) return api::kRcOptionErrorRecord;
  char name[kOptPathSize] = "";
  int rc = options->optProcessOptions(optStoreUser, name, 1, error);
  if (rc != 0) return reportFailure(static_cast<int16_t>(rc == kOptRcBadArgument ? api::kRcBadOption : rc), error, nullptr);

  if (configFile != nullptr && configFile[0] != '\0') {
    core::copyBounded(name, sizeof name, configFile);
    // One record serves all the steps, so it is reset before each to keep details of an earlier
    // step out of a later report.
    error->reset(error);
    rc = options->optProcessOptions(optStoreUpdate, name, 1, error);
    if (rc != 0) return reportFailure(static_cast<int16_t>(rc == kOptRcBadArgument ? api::kRcBadOption : rc), error, configFile);
  }

  OptionStringGuard copy{nullptr, 0};
  // This first pass puts the string's values in place before the trace file is opened and the
  // system options are read.
  if (optionString != nullptr && optionString[0] != '\0') {
    copy.size = strlen(optionString) + 1;
    copy.text = static_cast<char*>(malloc(copy.size));
    if (copy.text == nullptr) return reportFailure(api::kRcNoMemory, error, nullptr);
    memcpy(copy.text, optionString, copy.size);
    if (TR_API) {
      // Masking can lengthen the text, as a one-character value becomes four asterisks, hence the
      // spare 64 bytes. Anything still longer is cut.
      std::string masked(copy.size + 64, '\0');
      apiMaskOptionString(optionString, masked.data(), masked.size());
      trPrintf(__FILE__, __LINE__, "SetAPIConfigOptions: option string >%s<\n", masked.c_str());
    }
    error->reset(error);
    int16_t r = ParseOptString(options, copy.text, error);
    if (r != 0) return reportFailure(r, error, "OPTIONS STRING");
  }

  // Opened before the system options are read, with the name left by the sources applied so far. A
  // failure here returns the trace code without an entry in the error log, so the record is freed
  // directly.
  if (options->traceFile[0] != '\0') {
    rc = trBegin(options->traceFile, 1);
    if (rc != 0) {
      delete_optError(error);
      return static_cast<int16_t>(rc);
    }
  }
  error->reset(error);
  rc = options->optPrescanSysOptFile(error);
  if (rc != 0) return reportFailure(static_cast<int16_t>(rc), error, nullptr);
  name[0] = '\0';
  error->reset(error);
  rc = options->optProcessOptions(optStoreSystem, name, 1, error);
  // A read failure, 406, becomes 2230 for the system file. The report then logs the file message
  // and message 263 as well, and the caller can tell this case from an unreadable user file.
  if (rc != 0)
    return reportFailure(static_cast<int16_t>(rc == kOptReadFailed ? api::kRcSysOptFile
                                              : rc == kOptRcBadArgument ? api::kRcBadOption : rc),
                         error, nullptr);

  if (copy.text != nullptr) {
    // Again, so that the string's values win over the system options file.
    memcpy(copy.text, optionString, copy.size);
    error->reset(error);
    int16_t r = ParseOptString(options, copy.text, error);
    if (r != 0) return reportFailure(r, error, "OPTIONS STRING");
  }
  error->reset(error);
  // Runs last, when the values of all sources are settled.
  rc = options->optPostProcessOptions(error);
  if (rc != 0) return reportFailure(static_cast<int16_t>(rc), error, "OPTIONS POSTPROC");
  delete_optError(error);
  return 0;
}

int16_t beginQueryOption(S_DSANCHOR* anchor, const char* optionName) {
  int id = kOptIdUnknown;
  if (optionName != nullptr && optionName[0] != '\0') {
    std::string name(optionName);
    for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    id = optGetOptionId(name.c_str());
  }
  // Unknown names and the language option are refused with 400, as is an anchor without session
  // data.
  if (id == kOptIdUnknown || id == options::kOptIdLanguage || anchor == nullptr ||
      anchor->dsData == nullptr) {
    if (TR_API)
      trPrintf(__FILE__, __LINE__, "beginQueryOpt optName >%s< \n",
               optionName != nullptr ? optionName : "");
    return api::kRcBadOption;
  }
  DSDATA* d = anchor->dsData;
  // The block is kept on the handle and shared with its other queries, so it is allocated once and
  // afterwards only its option fields are reset.
  if (d->queryBlock == nullptr) {
    d->queryBlock = static_cast<apiQueryBlock*>(calloc(1, sizeof(apiQueryBlock)));
    if (d->queryBlock == nullptr) return api::kRcNoMemory;
  }
  // Reset before the choice below, so that an earlier domain query cannot continue under a new
  // option name. For a known option other than the two domain lists the id stays 0, and
  // getNextOptionValue then returns 0 without writing to the buffer.
  d->queryBlock->optionId = 0;
  d->queryBlock->nextNode = nullptr;
  if (id == kOptIdDomain || id == kOptIdDomainNas) {
    d->queryBlock->optionId = static_cast<uint16_t>(id);
    // The position points into the options' own list, not a copy, so the list must not change
    // while its values are being fetched.
    d->queryBlock->nextNode =
        id == kOptIdDomain ? d->options->domainList : d->options->domainNasList;
  }
  return 0;
}

int16_t getNextOptionValue(S_DSANCHOR* anchor, char* buffer, uint32_t bufferLen) {
  if (buffer == nullptr) return 2001;
  if (anchor == nullptr || anchor->dsData == nullptr) return api::kRcBadArgument;
  apiQueryBlock* q = anchor->dsData->queryBlock;
  if (q == nullptr || (q->optionId != kOptIdDomain && q->optionId != kOptIdDomainNas)) return 0;
  // Checked before the position moves, so after 2210 the caller can repeat the call with a larger
  // buffer and lose no entry.
  if (bufferLen < kOptionValueBufferMin) return api::kRcSmallBuffer;
  auto* entry = static_cast<DomainEntryList*>(q->nextNode);
  // The end of the list is 121, for an empty list on the first call. The position stays null, so
  // further calls give 121 again.
  if (entry == nullptr) return api::kRcMoreNone;
  // The first 2 bytes hold the version of the caller's record and are left alone.
  core::copyBounded(buffer + 2, bufferLen - 2, entry->name);
  q->nextNode = entry->next;
  return 0;
}

extern "C" {

VLTAPI_EXPORT vltRC_t kvdQuerySessOptions(vltHandle_t handle, kvdOptionValues* values) {
  if (TR_API) trPrintf(__FILE__, __LINE__, "vltQuerySessoptions ENTRY:\n");
  if (values == nullptr) return api::kRcBadArgument;
  S_DSANCHOR* anchor = nullptr;
  int16_t rc = anFindAnchor(handle, &anchor);
  if (rc != 0) return rc;
  // The state machine must accept the event before the options are read, and anFinishStateMachine
  // completes the step afterwards. A refusal returns before the caller's record is touched.
  rc = anRunStateMachine(anchor, evQuerySessOptions);
  if (rc != 0) return rc;
  fillOptionValues(anchor->dsData->options, values);
  rc = anFinishStateMachine(anchor);
  instrObj.chgCategory(kInstrWaitingOnApp);
  return rc;
}

VLTAPI_EXPORT vltRC_t vltQuerySessOptions(vltHandle_t handle, vltOptionValues* values) {
  if (values == nullptr) return api::kRcBadArgument;
  kvdOptionValues v;
  memset(&v, 0, sizeof v);
  v.stVersion = 1;
  int16_t rc = kvdQuerySessOptions(handle, &v);
  // Converted even after a failure: the zeroed record then gives the caller empty texts and zeros,
  // and the code tells the two cases apart.
  toClassic(&v, values);
  return rc;
}

VLTAPI_EXPORT vltRC_t kvdQueryCliOptions(kvdOptionValues* values) {
  if (values == nullptr) return api::kRcBadArgument;
  const bool single = apiIsSingleThread() != 0;
  // A single-threaded caller shares the process options with its open handle, and the clean-up at
  // the end of this call would run under that handle. So the query is refused with 2041 while a
  // handle is open.
  if (single && optionsP != nullptr && !anListEmpty()) return api::kRcSequence;
  // Without process options the library is set up just to read them, and a failed set-up is
  // cleaned up before its code is returned.
  if (optionsP == nullptr) {
    int16_t rc = ApiSetUp(0, nullptr, nullptr, nullptr, "vltQueryCliOptions");
    if (rc != 0) {
      ApiCleanUp(nullptr, rc);
      return rc;
    }
  }
  fillOptionValues(optionsP, values);
  // A single-threaded caller gets the clean-up after each query. Otherwise options made here stay,
  // and the next query finds them ready.
  if (single) ApiCleanUp(nullptr, 0);
  return 0;
}

VLTAPI_EXPORT vltRC_t vltQueryCliOptions(vltOptionValues* values) {
  if (values == nullptr) return api::kRcBadArgument;
  kvdOptionValues v;
  // Zeroed first because toClassic below runs whatever the code, so a failed query must not hand
  // out uninitialized memory.
  memset(&v, 0, sizeof v);
  v.stVersion = 1;
  int16_t rc = kvdQueryCliOptions(&v);
  toClassic(&v, values);
  return rc;
}

}  // extern "C"
