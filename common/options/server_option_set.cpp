#include "common/options/server_option_set.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/core/cstring.h"
#include "common/core/token_scan.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl_reload.h"
#include "common/options/keyword_table.h"
#include "common/platform/password_file.h"
#include "common/platform/process.h"
#include "common/verbs/code_sets.h"
#include "common/verbs/option_verbs.h"
#include "common/verbs/verb_framing.h"

namespace {

constexpr int kIdInclExcl = 222;
constexpr int kIdPreSchedCmd = 309;
constexpr int kIdPreNSchedCmd = 308;
constexpr int kIdPostSchedCmd = 307;
constexpr int kIdPostNSchedCmd = 306;
constexpr int kIdIncludeEncryption = 469;
constexpr int kIdExcludeEncryption = 470;
constexpr int kIdEncryptKey = 466;
constexpr int kEncryptKeyGenerate = 2;

constexpr int kRcServerMayNot = 417;
constexpr int kRcLocalWins = 418;

// Sources whose value the server replaces only when it forces its own: an
// option file, the program's caller and the GUI option editor.
constexpr uint8_t kLocalSources = kOptSrcFile | kOptSrcAppl | kOptSrcEditor;

// The additive lists and the two verbosity options.
constexpr int kAlwaysForced[] = {167, 187, 188, 189, 190, 191, 192, 193, 194, 223, 224, 226,
                                 322, 391, 455, 460, 461, 462, 463, 464, 469, 470, 497, 498,
                                 499, 501, 502, 503, 504, 505, 506, 507, 508, 509, 608, 609};

// What an INCLEXCL item may carry: the statements above without
// EXCLUDE.SYSTEMSERVICE and without the options that are no statements.
bool isServerStatement(int id) {
  switch (id) {
    case 167:  // DOMAIN
    case 322:  // QUIET
    case 391:  // VERBOSE
    case 499:  // DOMAIN.NAS
    case 509:  // EXCLUDE.SYSTEMSERVICE
      return false;
    default:
      return optAlwaysForceOpt(id);
  }
}

// The include/exclude statements, which go to the staged lists.
bool isStatement(int id) {
  return optAlwaysForceOpt(id) && id != 167 && id != 322 && id != 391 && id != 499;
}

// Where the items of one reading go: the statements to the stage, the rest
// to the options.
struct ApplyTargets {
  clientOptions* options;
  clientOptions* statements;
};

const char* encryptKeyName(int value) {
  switch (value) {
    case 0: return "PROMPT";
    case 1: return "SAVE";
    case 2: return "GENERATE";
    default: return "NONE";
  }
}

bool startsWithBlank(const char* value) {
  return isspace(static_cast<unsigned char>(value[0])) != 0;
}

// The value as a trace or a log may show it.
const char* shownValue(int id, const char* value) {
  return optIsSecretOption(id) ? "****" : value;
}

// The option string of a failed validation into the error log, with the
// pattern compiler's own message for the include/exclude results.
void logRefusedOption(const char* optionString, int rc) {
  char* text = nullptr;
  nlLogsprintf(text, 2038, optionString);
  vltFree(text, __FILE__, __LINE__);
  int detail = rc == 148 ? 1041 : rc == 149 ? 1042 : rc == 411 ? 1039 : rc == 412 ? 1040 : 0;
  if (detail != 0) {
    text = nullptr;
    nlLogsprintf(text, detail);
    vltFree(text, __FILE__, __LINE__);
  }
}

// A value that does not fit the work buffer is never cut to fit: the
// server's text would be applied as something it did not say.
void refuseLongValue(int id) {
  const optSharedOptionTableEntry_t* row = optFirstKeywordOfId(id);
  char keyword[16];
  const char* name = row != nullptr ? row->keyword : keyword;
  if (row == nullptr) snprintf(keyword, sizeof keyword, "%d", id);
  TRACE_Fkt(__FILE__, __LINE__)(TR_CONFIG, "server option item(%d): value too long, not applied\n",
                                id);
  char* text = nullptr;
  nlLogsprintf(text, 2038, name);
  vltFree(text, __FILE__, __LINE__);
}

// Step 4: the server's schedule commands, checked only while the server
// may not set them.
void markScheduleCommand(clientOptions* options, int id, const char* value, int* store,
                         uint8_t* source) {
  bool pre = id == kIdPreSchedCmd || id == kIdPreNSchedCmd;
  if (!pre && id != kIdPostSchedCmd && id != kIdPostNSchedCmd) return;
  if (options->srvPrePostSchedDisabled) {
    *store = 0;
    *source = kOptSrcServer;
  } else if (value[0] == '\0' || startsWithBlank(value)) {
    if (pre)
      options->srvPreCmd = 1;
    else
      options->srvPostCmd = 1;
  }
}

void reportEncryptionRefusal(const char* keyword, const char* value) {
  nlprintf(2227, keyword, value);
  TRACE_Fkt(__FILE__, __LINE__)(
      TR_CONFIG, "Disable <%s %s> from server due to SRVOPTSETENCRYPTIONDISABLED\n", keyword,
      value);
}

// Step 10: "KEYWORD value" validated and stored in any context; a failure
// goes to the error log.
int validateServerValue(clientOptions* options, const char* keyword, const char* value, int store,
                        uint8_t source) {
  char optionString[kOptItemValueBufferSize + 64];
  snprintf(optionString, sizeof optionString, "%s %s", keyword, value);
  int rc = options->optValidateAnyOptionStr(optionString, store, source);
  if (rc != 0) {
    char shown[sizeof optionString];
    optMaskSecretLine(optionString, shown, sizeof shown);
    logRefusedOption(shown, rc);
    optWipeSecret(shown, sizeof shown);
  }
  optWipeSecret(optionString, sizeof optionString);
  return rc;
}

// Step 11: a generated key that the local settings forbid the server to
// choose is undone.
void undoGeneratedKey(clientOptions* options, const char* keyword, const char* value,
                      int32_t formerValue, uint8_t formerSource) {
  reportEncryptionRefusal(keyword, value);
  options->encryptKey = formerValue;
  // The value is the local one again, and so is its source.
  if (options->optSource != nullptr) options->optSource[kIdEncryptKey] = formerSource;
  TRACE_Fkt(__FILE__, __LINE__)(TR_CONFIG, "Reset ENCRYPTKEY to its original value %d <%s>\n",
                                options->encryptKey, encryptKeyName(options->encryptKey));
}

// Step 3 for one item: copy, convert, redirect and apply its value.
void applyItem(const ApplyTargets& targets, uint8_t serverCodeSet, uint16_t id,
               const uint8_t* value, uint32_t valueLength, uint8_t forced) {
  TRACE_Fkt trace(__FILE__, __LINE__);
  if (valueLength > kOptItemValueBufferSize - 1) {
    refuseLongValue(id);
    return;
  }
  char buffer[kOptItemValueBufferSize];
  memcpy(buffer, value, valueLength);
  buffer[valueLength] = '\0';
  Cvt2ClientCS(serverCodeSet, reinterpret_cast<uint8_t*>(buffer), valueLength);
  int applyId = ConvertInclExcl(id, buffer);
  if (applyId != 0) {
    clientOptions* options = isStatement(applyId) ? targets.statements : targets.options;
    trace(TR_CONFIG, "calling optApplyServerOption(): item(%d) string(%s) force(%d)\n", applyId,
          shownValue(applyId, buffer), forced);
    int rc = options->optApplyServerOption(applyId, buffer, forced);
    trace(TR_CONFIG, "apply server option: rc(%d) item(%d) string(%s) force(%d)\n", rc, applyId,
          shownValue(applyId, buffer), forced);
  }
  optWipeSecret(buffer, sizeof buffer);  // the value may be a password
}

// Walks one item area: false when an item broke it (shorter than its
// header, or running past the end), which ends the walk there.
bool walkArea(const ApplyTargets& targets, uint8_t serverCodeSet, const uint8_t* area,
              uint32_t areaLength) {
  uint32_t at = 0;
  while (at < areaLength) {
    uint32_t left = areaLength - at;
    uint16_t id = 0, length = 0;
    uint8_t forced = 0;
    const uint8_t* value = nullptr;
    if (left < kOptItemHeaderSize) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_VERBINFO,
                                    "optSendQuery: %u bytes left in the item area, no item\n",
                                    left);
      return false;
    }
    GetItemFields(area + at, &id, &length, &forced, &value);
    if (length < kOptItemHeaderSize || length > left) {
      TRACE_Fkt(__FILE__, __LINE__)(
          TR_VERBINFO, "optSendQuery: item(%d) of length %u at offset %u breaks its area of %u\n",
          id, length, at, areaLength);
      return false;
    }
    applyItem(targets, serverCodeSet, id, value, length - kOptItemHeaderSize, forced);
    at += length;
  }
  return true;
}

// Step 5: a generated key needs a password, made once per session.
void generateKeyPassword(Sess_o* sess, const clientOptions* options) {
  if (options->encryptKey != kEncryptKeyGenerate || !psEncryptionSupported()) return;
  if (sess->sessGetString(93)[0] != '\0') return;
  char generated[65] = {};
  if (pswdFGeneratePswd(generated) == 0) {
    char password[65] = {};
    memcpy(password, generated, kOptGeneratedKeyPswdLength);
    sess->sessSetString(93, password);
    optWipeSecret(password, sizeof password);
  }
  optWipeSecret(generated, sizeof generated);
}

}  // namespace

bool optAlwaysForceOpt(int id) {
  for (int forced : kAlwaysForced)
    if (forced == id) return true;
  return false;
}

void GetItemFields(const uint8_t* item, uint16_t* id, uint16_t* length, uint8_t* forced,
                   const uint8_t** value) {
  *length = static_cast<uint16_t>((item[0] << 8) | item[1]);
  *id = static_cast<uint16_t>((item[2] << 8) | item[3]);
  *forced = item[4];
  *value = item + kOptItemHeaderSize;
}

int ConvertInclExcl(int id, char* value) {
  if (id != kIdInclExcl) return id;
  TRACE_Fkt trace(__FILE__, __LINE__);
  trace(TR_CONFIG, "enter ConvertInclExcl: %s\n", value);
  char word[kOptItemValueBufferSize];
  const char* position = value;
  GetToken(&position, word, sizeof word);
  StrUpper7Bit(word);
  int statement = word[0] != '\0' ? optGetOptionId(word) : 0;
  if (statement == 0 || !isServerStatement(statement)) {
    trace(TR_CONFIG, "Illegal syntax found in INCLEXCL option: %s\n", value);
    return 0;
  }
  while (isspace(static_cast<unsigned char>(*position))) ++position;
  memmove(value, position, strlen(position) + 1);
  return statement;
}

int clientOptions::optApplyServerOption(int id, char* value, int forced) {
  // Step 1: what the server sends is marked as its own.
  ieSourceTag = 1;
  uint8_t source = forced ? kOptSrcServerForced : kOptSrcServer;
  int store = 1;

  const optSharedOptionTableEntry_t* keywordRow =
      sharedTable != nullptr ? sharedTable->optSTGetEntry(id) : nullptr;
  if (keywordRow == nullptr) return kOptRcInvalid;
  const char* keyword = keywordRow->keyword;
  if (keywordRow->platformNote == 1) {
    nlprintf(1832, keyword);
    return 0;
  }
  markScheduleCommand(this, id, value, &store, &source);

  bool alwaysForced = optAlwaysForceOpt(id);
  if (keywordRow->keywordClass == kKwClassOption && !alwaysForced) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_CONFIG, "Not accepting <%s %s> from server\n", keyword,
                                  shownValue(id, value));
    return kRcServerMayNot;
  }
  if (srvOptSetEncryptionDisabled &&
      (id == kIdIncludeEncryption || id == kIdExcludeEncryption)) {
    reportEncryptionRefusal(keyword, value);
    return kRcServerMayNot;
  }
  uint8_t localSource = 0;
  optGetSourceEntry(id, &localSource);
  if (!forced && !alwaysForced && (localSource & kLocalSources) != 0) return kRcLocalWins;

  TRACE_Fkt(__FILE__, __LINE__)(TR_CONFIG, "validating server option(%s) value(%s)\n", keyword,
                                shownValue(id, value));
  bool guardEncryptKey = srvOptSetEncryptionDisabled && id == kIdEncryptKey;
  int32_t formerEncryptKey = encryptKey;
  const optionEntry* row = optGetOptEntry(id);
  if (row == nullptr) {
    nlprintf(9999, __FILE__, __LINE__, "Mismatch between options arrays");
    return kOptRcInvalid;
  }
  if (row->classMask != kOptClassAll && (row->classMask & clientClass) == 0) return 0;

  int rc = validateServerValue(this, keyword, value, store, source);
  if (rc == 0 && guardEncryptKey && encryptKey == kEncryptKeyGenerate) {
    undoGeneratedKey(this, keyword, value, formerEncryptKey, localSource);
    return kRcServerMayNot;
  }
  return rc;
}

int optSendQuery(Sess_o* sess) {
  if (TR_ENTER || TR_DEBUG) trPrintf(__FILE__, __LINE__, "Enter function: optSenQuery\n");
  if (sess == nullptr) return kOptRcBadParm;
  // A session acting for another node takes that node's set into its own
  // copy of the options.
  clientOptions* options = sess->shadowOptions != nullptr ? sess->shadowOptions
                           : sess->sessOptions != nullptr ? sess->sessOptions
                                                          : optionsP;
  if (options == nullptr) return kOptRcBadParm;

  // The server's statements of this reading are built apart and replace
  // the earlier reading's in one step at the end, so that walks on other
  // threads see either set whole, never a list being freed or refilled.
  ieServerStatementStage stage;
  int rc = ieBeginServerStatements(options, &stage);
  if (rc != 0) return rc;
  rc = cuOptQry(sess);
  if (rc != 0) {
    ieEndServerStatements(options, &stage, 0);
    return rc;
  }
  uint8_t serverCodeSet = sess->sessGetUint8(10);

  const ApplyTargets targets{options, stage.options};
  bool broken = false;
  uint8_t* area = nullptr;
  uint16_t areaLength = 0;
  while ((rc = cuGetOptQryResp(sess, &area, &areaLength)) == kVerbRcOptBlock) {
    if (!walkArea(targets, serverCodeSet, area, areaLength)) broken = true;
  }
  // A broken set is neither success nor "no option set": it was read to its
  // end only to keep the session in step.
  if (broken && (rc == 0 || rc == 2)) rc = verbs::kVerbRcProtocol;
  // Without an option set (2) the node has no server statements any more.
  ieEndServerStatements(options, &stage, rc == 0 || rc == 2);

  generateKeyPassword(sess, options);
  return rc;
}
