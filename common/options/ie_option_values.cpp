#include "common/options/ie_option_values.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/core/cstring.h"
#include "common/core/keyword_match.h"
#include "common/core/number_format.h"
#include "common/core/token_scan.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/platform/file_hooks.h"

namespace {

constexpr int kIdMemoryEfficientBackup = 264;
constexpr int kIdDiskCacheLocation = 265;
constexpr int kIdToc = 451;
constexpr int kIdSize = 456;
constexpr int kIdSnapshotCacheSize = 576;
constexpr int kIdSnapshotCacheLocation = 577;
constexpr int kIdPreSnapshotCmd = 578;
constexpr int kIdPostSnapshotCmd = 579;
constexpr int kIdImageGapSize = 580;
constexpr int kIdSnapshotFsIdleWait = 582;
constexpr int kIdSnapshotFsIdleRetries = 583;
constexpr int kIdFileLevelType = 587;
constexpr int kIdSnapshotProviderFs = 751;
constexpr int kIdSnapshotProviderImage = 752;
constexpr int kIdDynamicImage = 753;
constexpr int kIdMethod = 767;
constexpr int kIdSnapshotPolicy = 770;

// The keyword table's answer for no such keyword.
constexpr int kNoSuchKeyword = 999;
// MEMORYEFFICIENTBACKUP's keyword value for DISKCACHEMETHOD.
constexpr uint32_t kMemEffDiskCacheMethod = 2;

// A word a value is matched against by minimum abbreviation.
struct valueWord {
  const char* word;  // upper case
  int minAbbrev;
  uint8_t value;
};

constexpr valueWord kFsProviders[] = {
    {"QUASNAP", 4, kIESnapQuasnap}, {"VSS", 3, kIESnapVss}, {"ZFX2", 4, kIESnapZfx2},
    {"NONE", 4, kIESnapNone},       {nullptr, 0, 0}};
constexpr valueWord kImageProviders[] = {
    {"QUASNAP", 4, kIESnapQuasnap}, {"VSS", 3, kIESnapVss},   {"ZFX2", 4, kIESnapZfx2},
    {"LINUX_LVM", 5, kIESnapLinuxLvm}, {"NONE", 4, kIESnapNone}, {nullptr, 0, 0}};
constexpr valueWord kDynamicImageWords[] = {
    {"YES", 3, kIEDynamicImageYes}, {"NO", 2, kIEDynamicImageNo}, {nullptr, 0, 0}};
// PREFERRED first: "P" alone abbreviates nothing, "PRE" is preferred.
constexpr valueWord kTocWords[] = {{"PREFERRED", 3, kIETocPreferred},
                                   {"YES", 1, kIETocYes},
                                   {"NO", 1, kIETocNo},
                                   {nullptr, 0, 0}};

// The first word that the upper-cased value abbreviates; false when none.
bool matchWord(const valueWord* words, const char* upperValue, uint8_t* out) {
  for (const valueWord* w = words; w->word != nullptr; ++w) {
    if (Abbrev(upperValue, w->word, w->minAbbrev)) {
      *out = w->value;
      return true;
    }
  }
  return false;
}

// value without the pair of like quotes (double or single) that encloses it.
void dropEnclosingQuotes(char* value) {
  size_t n = strlen(value);
  if (n >= 2 && (value[0] == '"' || value[0] == '\'') && value[n - 1] == value[0]) {
    memmove(value, value + 1, n - 2);
    value[n - 2] = '\0';
  }
}

// The option id of a keyword as the process's keyword table finds it,
// without the sign that marks a command parameter; kNoSuchKeyword when no
// keyword matches.
int optionIdOf(const char* upperName) {
  if (optionsP == nullptr) return optGetOptionId(upperName);
  int id = abs(optionsP->optGetOptionId(upperName));
  return id >= optionsP->highestId ? kNoSuchKeyword : id;
}

// A private options object over the tables of the process's options, or
// the built-in tables when the process has none yet.
clientOptions* newPrivateOptions(int32_t clientType) {
  if (optionsP != nullptr && optionsP->optTable != nullptr)
    return new (std::nothrow) clientOptions(clientType, optionsP->optTable, optionsP->highestId,
                                            optionsP->keywordTable);
  return new (std::nothrow) clientOptions(clientType);
}

// ---- INCLUDE.FS and INCLUDE.IMAGE values by option ---------------------------------

int storeProvider(const valueWord* words, char* value, uint8_t* out) {
  StrUpper(value);
  uint8_t provider = kIESnapNone;
  if (!matchWord(words, value, &provider)) return kOptRcInvalid;
  if (provider != kIESnapNone && psSupportsSnapshot() != 1) return kOptRcInvalid;
  *out = provider;
  return 0;
}

int storeMemEfficient(DccIEOptValFs* values, char* value) {
  const optionEntry* row = values->options->optGetOptEntry(kIdMemoryEfficientBackup);
  if (row == nullptr || row->keywordList == nullptr) return kOptRcInvalid;
  StrUpper(value);
  for (const keywordListEntry* k = row->keywordList; k->keyword != nullptr; ++k) {
    if (!Abbrev(value, k->keyword, static_cast<int>(k->minAbbrev))) continue;
    if (k->value == kMemEffDiskCacheMethod) {
      values->memEfficient = 1;
      values->diskCacheMethod = 1;
    } else {
      values->memEfficient = k->value;
      values->diskCacheMethod = 0;
    }
    return 0;
  }
  return kOptRcInvalid;
}

int storeDiskCacheLocation(DccIEOptValFs* values, const char* value) {
  const optionEntry* row = values->options->optGetOptEntry(kIdDiskCacheLocation);
  size_t most = row != nullptr ? static_cast<size_t>(row->maximum) : kIEDiskCacheLocSize - 1;
  if (most > kIEDiskCacheLocSize - 1) most = kIEDiskCacheLocSize - 1;
  size_t n = strlen(value);
  if (n > most) return kOptRcInvalid;
  memcpy(values->diskCacheLocation, value, n + 1);
  return 0;
}

// Every other allowed name goes through the ordinary validation of the
// private options object, with the option's own rules and callback.
int storeOrdinary(DccIEOptValFs* values, const char* name, const char* value, uint8_t source) {
  char upperName[kOptErrNameSize];
  snprintf(upperName, sizeof upperName, "%s", name);
  StrUpper(upperName);
  return values->options->optValidateOptionCL(value, upperName, 0, 1, source);
}

// ---- trace and listing -------------------------------------------------------------

const char* fsProviderText(uint8_t provider) {
  switch (provider) {
    case kIESnapNone: return "NONE";
    case kIESnapQuasnap: return "Quasnap";
    case kIESnapVss: return "VSS";
    case kIESnapZfx2: return "Ixora_ZFX2";
    default: return "Unknown";
  }
}

const char* imageProviderText(uint8_t provider) {
  if (provider == kIESnapLinuxLvm) return "LINUX_LVM";
  return fsProviderText(provider);
}

const char* dynamicImageText(uint8_t dynamic, const char* other) {
  if (dynamic == kIEDynamicImageYes) return "YES";
  if (dynamic == kIEDynamicImageNo) return "NO";
  return other;
}

constexpr const char* kNotEntered = "<not entered>";
constexpr const char* kBlocked = "<blocked>";

const char* commandText(uint32_t given, int32_t blocked, const char* command) {
  if (!given) return kNotEntered;
  return blocked ? kBlocked : command;
}

void traceFsValues(const mxInclExcl* entry) {
  trPrintf(__FILE__, __LINE__, "TraceIEOptValue(): %s\n",
           entry->function == kIEFuncImage ? "INCLUDE.IMAGE" : "INCLUDE.FS");
  trPrintf(__FILE__, __LINE__, "TraceIEOptValue(): Options for RawForm: %s\n",
           entry->iePattern != nullptr ? entry->iePattern : "");
  const DccIEOptValFs* v = static_cast<const DccIEOptValFs*>(entry->optVals);
  if (v == nullptr || v->options == nullptr) {
    trPrintf(__FILE__, __LINE__, "TraceIEOptValue(): No Option=Value found.\n");
    return;
  }
  const clientOptions* o = v->options;
  auto line = [](const char* label, uint32_t given, const char* text) {
    trPrintf(__FILE__, __LINE__, "TraceIEOptValue(): %s = %s\n", label,
             given ? text : kNotEntered);
  };
  auto number = [](const char* label, uint32_t given, long long value) {
    if (given)
      trPrintf(__FILE__, __LINE__, "TraceIEOptValue(): %s = %lld\n", label, value);
    else
      trPrintf(__FILE__, __LINE__, "TraceIEOptValue(): %s = %s\n", label, kNotEntered);
  };
  line("Snapshot Provider Fs", v->snapshotProviderFsOverride,
       fsProviderText(v->snapshotProviderFs));
  line("Snapshot Provider Image", v->snapshotProviderImageOverride,
       imageProviderText(v->snapshotProviderImage));
  line("Dynamic Image", v->dynamicImageOverride, dynamicImageText(v->dynamicImage, "Unknown"));
  number("Image Gap Size", v->imageGapSizeOverride, o->imageGapSize);
  line("Pre Snapshot Cmd", 1,
       commandText(v->preSnapshotCmdOverride, o->preSnapshotCmdBlocked, o->preSnapshotCmd));
  line("Post Snapshot Cmd", 1,
       commandText(v->postSnapshotCmdOverride, o->postSnapshotCmdBlocked, o->postSnapshotCmd));
  number("Snapshot Cache Size", v->snapshotCacheSizeOverride, o->snapshotCacheSize);
  line("Snapshot Cache Location", v->snapshotCacheLocationOverride, o->snapshotCacheLocation);
  number("Snapshot Fs Idle Retries", v->snapshotFsIdleRetriesOverride, o->snapshotFsIdleRetries);
  number("Snapshot Fs Idle Wait", v->snapshotFsIdleWaitOverride, o->snapshotFsIdleWait);
  number("Snapshot Fs Idle Wait Min", v->snapshotFsIdleWaitOverride, o->snapshotFsIdleWaitMin);
  number("Snapshot Fs Idle Min Set", v->snapshotFsIdleWaitOverride,
         o->snapshotFsIdleWaitMinGiven);
}

void traceNasValue(const mxInclExcl* entry) {
  const DccIEOptValNAS* v = static_cast<const DccIEOptValNAS*>(entry->optVals);
  if (v == nullptr) {
    trPrintf(__FILE__, __LINE__, "TraceIEOptValue(): No Option=Value found.\n");
  } else if (!v->entered) {
    trPrintf(__FILE__, __LINE__, "TraceIEOptValue(): TOC = <not entered>\n");
  } else {
    const char* toc = v->toc == kIETocYes ? "YES" : v->toc == kIETocPreferred ? "PREFERRED" : "NO";
    trPrintf(__FILE__, __LINE__, "TraceIEOptValue(): TOC = %s; Source = %d\n", toc,
             static_cast<int>(v->optSource));
  }
}

// Labels of the detailed listing, right-aligned to 24 characters.
constexpr const char* kLabelMcName = "                 MC NAME: ";
constexpr const char* kLabelSize = "                    SIZE: ";
constexpr const char* kLabelToc = "                     TOC: ";
constexpr const char* kLabelOptions = "                 OPTIONS: ";
// Where a value stands behind its label; the continuation lines of the idle
// wait start there too.
constexpr const char* kValueColumn = "                          ";

void printFsValues(const DccIEOptValFs* v, FILE* out) {
  const clientOptions* o = v->options;
  auto text = [out](const char* label, uint32_t given, const char* value) {
    fprintf(out, "%s%s\n", label, given ? value : kNotEntered);
  };
  text("    SNAPSHOT PROVIDER FS: ", v->snapshotProviderFsOverride,
       fsProviderText(v->snapshotProviderFs));
  text(" SNAPSHOT PROVIDER IMAGE: ", v->snapshotProviderImageOverride,
       imageProviderText(v->snapshotProviderImage));
  text("           DYNAMIC IMAGE: ", v->dynamicImageOverride,
       dynamicImageText(v->dynamicImage, "unknown"));
  if (v->imageGapSizeOverride)
    fprintf(out, "            IMAGEGAPSIZE: %d\n", static_cast<int>(o->imageGapSize));
  else
    text("            IMAGEGAPSIZE: ", 0, "");
  text("          PRESNAPSHOTCMD: ", 1,
       commandText(v->preSnapshotCmdOverride, o->preSnapshotCmdBlocked, o->preSnapshotCmd));
  text("         POSTSNAPSHOTCMD: ", 1,
       commandText(v->postSnapshotCmdOverride, o->postSnapshotCmdBlocked, o->postSnapshotCmd));
  if (v->snapshotCacheSizeOverride)
    fprintf(out, "       SNAPSHOTCACHESIZE: %d\n", static_cast<int>(o->snapshotCacheSize));
  else
    text("       SNAPSHOTCACHESIZE: ", 0, "");
  text("   SNAPSHOTCACHELOCATION: ", v->snapshotCacheLocationOverride, o->snapshotCacheLocation);
  if (v->snapshotFsIdleRetriesOverride)
    fprintf(out, "   SNAPSHOTFSIDLERETRIES: %lu\n",
            static_cast<unsigned long>(static_cast<uint32_t>(o->snapshotFsIdleRetries)));
  else
    text("   SNAPSHOTFSIDLERETRIES: ", 0, "");
  if (v->snapshotFsIdleWaitOverride) {
    fprintf(out, "      SNAPSHOTFSIDLEWAIT: %lu\n",
            static_cast<unsigned long>(static_cast<uint32_t>(o->snapshotFsIdleWait)));
    fprintf(out, "%s%lu\n", kValueColumn,
            static_cast<unsigned long>(static_cast<uint32_t>(o->snapshotFsIdleWaitMin)));
    fprintf(out, "%s%d\n", kValueColumn, static_cast<int>(o->snapshotFsIdleWaitMinGiven));
  } else {
    text("      SNAPSHOTFSIDLEWAIT: ", 0, "");
  }
}

}  // namespace

// ---- the table of names allowed ----------------------------------------------------

const int inclImageOpts[] = {kIdDynamicImage,
                             kIdImageGapSize,
                             kIdSnapshotProviderImage,
                             kIdPreSnapshotCmd,
                             kIdPostSnapshotCmd,
                             kIdSnapshotCacheSize,
                             kIdSnapshotFsIdleWait,
                             kIdSnapshotFsIdleRetries,
                             kIdSnapshotCacheLocation,
                             0};
const int inclFSOpts[] = {kIdFileLevelType,
                          kIdMethod,
                          kIdSnapshotProviderFs,
                          kIdPreSnapshotCmd,
                          kIdPostSnapshotCmd,
                          kIdSnapshotCacheSize,
                          kIdSnapshotFsIdleWait,
                          kIdSnapshotFsIdleRetries,
                          kIdSnapshotCacheLocation,
                          kIdSnapshotPolicy,
                          kIdMemoryEfficientBackup,
                          kIdDiskCacheLocation,
                          0};
const int inclNASOpts[] = {kIdToc, 0};
const int inclSizeOpts[] = {kIdSize, 0};

const ieOptTab_t ieOptTab[] = {
    {kIEModeInclude, kIEFuncImage, inclImageOpts},
    {kIEModeInclude, kIEFuncFs, inclFSOpts},
    {kIEModeInclude, kIEFuncNas, inclNASOpts},
    {kIEModeInclude, kIEFuncSize, inclSizeOpts},
    {0, 0, nullptr},
};

int GetIEIndex(uint16_t mode, uint8_t function, const ieOptTab_t* table, int* row) {
  if (table == nullptr || row == nullptr) return kOptRcInvalid;
  for (int i = 0; table[i].mode != 0; ++i) {
    if (table[i].mode == mode && table[i].function == function) {
      *row = i;
      return 0;
    }
  }
  return kOptRcInvalid;
}

int InIETable(const int* optIds, int id) {
  if (optIds == nullptr) return 0;
  for (const int* p = optIds; *p != 0; ++p)
    if (*p == id) return 1;
  return 0;
}

// ---- the value objects -----------------------------------------------------------------

DccIEOptVal::DccIEOptVal(int32_t clientType) {
  options = newPrivateOptions(clientType);
  if (options != nullptr && options->optGetShTabP() == nullptr) {
    delete options;
    options = nullptr;
  }
  valid = options != nullptr ? 1 : 0;
}

DccIEOptVal::~DccIEOptVal() { delete options; }

void DccIEOptValFs::setOverrideFlag(int optId, uint32_t value) {
  switch (optId) {
    case kIdMemoryEfficientBackup:
      memEfficientOverride = value;
      diskCacheMethodOverride = value;
      break;
    case kIdDiskCacheLocation: diskCacheLocationOverride = value; break;
    case kIdSnapshotProviderFs: snapshotProviderFsOverride = value; break;
    case kIdDynamicImage: dynamicImageOverride = value; break;
    case kIdImageGapSize: imageGapSizeOverride = value; break;
    case kIdSnapshotProviderImage: snapshotProviderImageOverride = value; break;
    case kIdPreSnapshotCmd: preSnapshotCmdOverride = value; break;
    case kIdPostSnapshotCmd: postSnapshotCmdOverride = value; break;
    case kIdSnapshotCacheLocation: snapshotCacheLocationOverride = value; break;
    case kIdSnapshotCacheSize: snapshotCacheSizeOverride = value; break;
    case kIdSnapshotFsIdleRetries: snapshotFsIdleRetriesOverride = value; break;
    case kIdSnapshotFsIdleWait: snapshotFsIdleWaitOverride = value; break;
    default: break;
  }
}

int DccIEOptValFs::validateOptVal(int optId, const char* name, char* value, mxInclExcl* entry) {
  if (name == nullptr || value == nullptr || entry == nullptr) return kOptRcBadParm;
  if (entry->mode != kIEModeInclude ||
      (entry->function != kIEFuncFs && entry->function != kIEFuncImage))
    return kOptRcInvalid;
  if (entry->optVals == nullptr) {
    DccIEOptValFs* made = new (std::nothrow) DccIEOptValFs();
    if (made == nullptr) return kOptRcNoMemory;
    if (!made->valid) {
      delete made;
      return kOptRcNoMemory;
    }
    entry->optVals = made;
  }
  DccIEOptValFs* values = static_cast<DccIEOptValFs*>(entry->optVals);

  if (*value == '\0') return kOptRcInvalid;
  dropEnclosingQuotes(value);
  // A value that was nothing but its quotes is as empty as no value.
  if (*value == '\0') return kOptRcInvalid;

  int rc = 0;
  switch (optId) {
    case kIdMemoryEfficientBackup:
      rc = storeMemEfficient(values, value);
      break;
    case kIdDiskCacheLocation:
      rc = storeDiskCacheLocation(values, value);
      break;
    case kIdFileLevelType:
      nlprintf(1832, name);
      return 0;
    case kIdSnapshotProviderFs:
      rc = storeProvider(kFsProviders, value, &values->snapshotProviderFs);
      break;
    case kIdSnapshotProviderImage:
      rc = storeProvider(kImageProviders, value, &values->snapshotProviderImage);
      break;
    case kIdDynamicImage:
      StrUpper(value);
      rc = matchWord(kDynamicImageWords, value, &values->dynamicImage) ? 0 : kOptRcInvalid;
      break;
    default:
      rc = storeOrdinary(values, name, value, entry->optSource);
      break;
  }
  if (rc != 0) return rc;
  values->setOverrideFlag(optId, 1);
  return 0;
}

int DccIEOptValNAS::validateOptVal(int optId, const char* name, char* value, mxInclExcl* entry) {
  if (name == nullptr || value == nullptr || entry == nullptr) return kOptRcBadParm;
  if (entry->mode != kIEModeInclude || entry->function != kIEFuncNas) return kOptRcInvalid;
  if (entry->optVals == nullptr) {
    DccIEOptValNAS* made = new (std::nothrow) DccIEOptValNAS();
    if (made == nullptr) return kOptRcNoMemory;
    entry->optVals = made;
  }
  DccIEOptValNAS* values = static_cast<DccIEOptValNAS*>(entry->optVals);
  if (*value == '\0') return kOptRcInvalid;
  if (optId != kIdToc) return kOptRcInvalid;
  StrUpper(value);
  uint8_t toc = kIETocNo;
  if (!matchWord(kTocWords, value, &toc)) return kOptRcInvalid;
  values->toc = toc;
  values->optSource = entry->optSource;
  values->entered = 1;
  return 0;
}

int DccIEOptValSize::validateOptVal(int /*optId*/, const char* name, char* value,
                                    mxInclExcl* entry) {
  if (name == nullptr || value == nullptr || entry == nullptr) return kOptRcBadParm;
  if (entry->mode != kIEModeInclude) return kOptRcInvalid;
  if (*value == '\0') return kOptRcInvalid;
  uint64_t threshold = 0;
  int rc = numFormatStringToUint64(value, &threshold);
  entry->sizeThreshold = threshold;
  return rc;
}

// ---- parsing ---------------------------------------------------------------------------

int mxParseOptionValueBuffer(char** cursor, char* token, char** name, char** value,
                             char* statementText) {
  if (cursor == nullptr || *cursor == nullptr) return kOptRcQuotes;
  if (token == nullptr || name == nullptr || value == nullptr || statementText == nullptr)
    return kOptRcNoMemory;
  char* equals = strchr(token, '=');
  if (equals == nullptr) return kOptRcInvalid;
  strcat(statementText, " ");
  strcat(statementText, token);
  *equals = '\0';
  *name = token;
  *value = equals + 1;
  return 0;
}

int mxValidateOptionValue(const char* name, char* value, mxInclExcl* entry) {
  if (name == nullptr || value == nullptr || entry == nullptr) return kOptRcBadParm;
  char upperName[kMaxQuotedToken + 1];
  snprintf(upperName, sizeof upperName, "%s", name);
  StrUpper(upperName);
  int id = optionIdOf(upperName);
  if (id == kNoSuchKeyword || id == 0) return kOptRcInvalid;

  int row = 0;
  if (GetIEIndex(entry->mode, entry->function, ieOptTab, &row) != 0) return kOptRcInvalid;
  if (!InIETable(ieOptTab[row].optIds, id)) return kOptRcInvalid;

  switch (entry->function) {
    case kIEFuncFs:
    case kIEFuncImage:
      return DccIEOptValFs::validateOptVal(id, name, value, entry);
    case kIEFuncNas:
      return DccIEOptValNAS::validateOptVal(id, name, value, entry);
    case kIEFuncSize:
      return DccIEOptValSize::validateOptVal(id, name, value, entry);
    default:
      return kOptRcInvalid;
  }
}

int mxParseOptionValues(char** cursor, mxInclExcl* entry, char* statementText) {
  if (cursor == nullptr || *cursor == nullptr || **cursor == '\0') return 0;
  char token[kMaxQuotedToken + 1];
  for (;;) {
    int rc = GetQuotedToken(cursor, token);
    if (rc == kRcMalformedQuotes) return kOptRcQuotes;
    if (rc != 0) return kOptRcInvalid;  // a pair longer than any option value
    if (token[0] == '\0') return 0;
    char* name = nullptr;
    char* value = nullptr;
    rc = mxParseOptionValueBuffer(cursor, token, &name, &value, statementText);
    if (rc != 0) return rc;
    rc = mxValidateOptionValue(name, value, entry);
    if (rc != 0) return rc;
  }
}

// ---- freeing, trace, listing -------------------------------------------------------------

int CleanUpOptValues(mxInclExcl* entry) {
  if (entry == nullptr || entry->optVals == nullptr) return 0;
  options::ieReleaseOptValues(entry->function, entry->optVals);
  entry->optVals = nullptr;
  return 0;
}

namespace options {

void ieHoldOptValues(uint8_t function, void* values) {
  if (values == nullptr) return;
  switch (function) {
    case kIEFuncFs:
    case kIEFuncImage:
      static_cast<DccIEOptValFs*>(values)->holds.fetch_add(1, std::memory_order_relaxed);
      break;
    case kIEFuncNas:
      static_cast<DccIEOptValNAS*>(values)->holds.fetch_add(1, std::memory_order_relaxed);
      break;
    default:
      break;
  }
}

void ieReleaseOptValues(uint8_t function, void* values) {
  if (values == nullptr) return;
  switch (function) {
    case kIEFuncFs:
    case kIEFuncImage: {
      auto* held = static_cast<DccIEOptValFs*>(values);
      if (held->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) delete held;
      break;
    }
    case kIEFuncNas: {
      auto* held = static_cast<DccIEOptValNAS*>(values);
      if (held->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) delete held;
      break;
    }
    default:
      break;
  }
}

}  // namespace options

int TraceIEOptValues(int traceFlag, const mxInclExcl* entry) {
  if (entry == nullptr) return kOptRcNoMemory;
  if (traceFlag == 0) return 0;
  switch (entry->function) {
    case kIEFuncNas:
      traceNasValue(entry);
      break;
    case kIEFuncFs:
    case kIEFuncImage:
      traceFsValues(entry);
      break;
    default:
      trPrintf(__FILE__, __LINE__, "TraceIEOptValue(): Option=Value not supported for FUNC_IE %d\n",
               static_cast<int>(entry->function));
      break;
  }
  return 0;
}

int PrintIEDetails(const mxInclExcl* entry, FILE* out) {
  if (entry == nullptr || out == nullptr) return kOptRcNoMemory;
  if (entry->mode == kIEModeInclude) {
    const char* mc = entry->mcName != nullptr && entry->mcName[0] != '\0' ? entry->mcName
                                                                           : kNotEntered;
    fprintf(out, "%s%s\n", kLabelMcName, mc);
    if (entry->function == kIEFuncSize) {
      char number[64];
      const char* shown = numFormatUint64ToString(entry->sizeThreshold, number, sizeof number);
      fprintf(out, "%s%s\n", kLabelSize, shown != nullptr ? shown : "");
    }
  }
  switch (entry->function) {
    case kIEFuncNas: {
      const DccIEOptValNAS* v = static_cast<const DccIEOptValNAS*>(entry->optVals);
      if (v == nullptr) {
        fprintf(out, "%s%s.\n", kLabelOptions, kNotEntered);
        break;
      }
      const char* toc = !v->entered                 ? kNotEntered
                        : v->toc == kIETocYes       ? "yes"
                        : v->toc == kIETocPreferred ? "preferred"
                                                    : "no";
      fprintf(out, "%s%s\n", kLabelToc, toc);
      break;
    }
    case kIEFuncFs:
    case kIEFuncImage: {
      const DccIEOptValFs* v = static_cast<const DccIEOptValFs*>(entry->optVals);
      if (v == nullptr || v->options == nullptr)
        fprintf(out, "%s%s.\n", kLabelOptions, kNotEntered);
      else
        printFsValues(v, out);
      break;
    }
    default:
      break;
  }
  return 0;
}
