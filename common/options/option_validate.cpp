// The standard callback of the option rows: parses a value text by the row's
// validation kind and, with store 1, writes it into the row's field.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/core/cstring.h"
#include "common/core/dates.h"
#include "common/core/keyword_match.h"
#include "common/core/token_scan.h"
#include "common/core/tracked_memory.h"
#include "common/options/client_options.h"
#include "common/options/option_fields.h"
#include "common/options/option_table.h"

namespace {

constexpr uint64_t kKilo = 1024;
constexpr uint64_t kMega = 1048576;
// Largest size (kind 10) accepted before its unit is applied.
constexpr uint64_t kSizeLimit = 4194303;

bool onlyBlanks(const char* p) {
  while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
  return *p == '\0';
}

void storeU32(void* field, uint32_t v) { memcpy(field, &v, sizeof v); }
void storeU16(void* field, uint16_t v) { memcpy(field, &v, sizeof v); }

// Replaces a string field by a copy of text through the options object,
// which knows what a shadow copy owns: a string the copy stored itself is
// freed, the master's is left to the master.
int storeString(clientOptions* options, void* field, const char* text, bool upper) {
  char** slot = static_cast<char**>(field);
  int rc = options->optStoreString(slot, text, 0);
  if (rc != 0) return rc;
  if (upper) StrUpper(*slot);
  return 0;
}

// Copies text into a character array of the row; 400 when it does not fit.
int storeChars(const optionEntry* row, void* field, const char* text, size_t length, bool upper) {
  if (row->maxLength == 0 || length > row->maxLength - 1) return kOptRcInvalid;
  char* dst = static_cast<char*>(field);
  memcpy(dst, text, length);
  dst[length] = '\0';
  if (upper) StrUpper(dst);
  return 0;
}

// One quoted or unquoted token of the value into token (kMaxQuotedToken + 1
// bytes): 0, 402 for unbalanced quotes, 400 for an over-long token.
int readToken(char* value, char* token) {
  char* p = value;
  int rc = GetQuotedToken(&p, token);
  if (rc == kRcMalformedQuotes) return kOptRcQuotes;
  if (rc != 0) return kOptRcInvalid;
  return 0;
}

// A token stored as kinds 3, 4 and 8 store it.
int storeToken(clientOptions* options, const optionEntry* row, void* field, const char* token,
               size_t length, bool upper) {
  if (row->valueType == kOptTypeChars && row->maxLength > 0)
    return storeChars(row, field, token, length, upper);
  if (row->valueType == kOptTypeString && row->maxLength == 0)
    return storeString(options, field, token, upper);
  return kOptRcInvalid;
}

int byType(clientOptions* options, const optionEntry* row, void* field, char* value,
           int store) {
  if (*value == '\0') return 0;
  bool upper = row->modifier != kOptModKeepCase;
  switch (row->valueType) {
    case kOptTypeString:
      if (row->maxLength != 0) return kOptRcInvalid;
      return store ? storeString(options, field, value, upper) : 0;
    case kOptTypeChars: {
      size_t length = strlen(value);
      if (row->maxLength == 0 || length > row->maxLength - 1) return kOptRcInvalid;
      return store ? storeChars(row, field, value, length, upper) : 0;
    }
    case kOptTypeDate: {
      nfDate date;
      memset(&date, 0, sizeof date);
      int rc = 2;
      if (row->modifier == kOptModDate)
        rc = dateParse(value, &date);
      else if (row->modifier == kOptModTime)
        rc = timeParse(value, &date);
      if (rc != 0) return kOptRcInvalid;
      if (store) memcpy(field, &date, sizeof date);
      return 0;
    }
    default:
      return kOptRcInvalid;
  }
}

int toggle(const optionEntry* row, void* field, const char* value, int store) {
  int yes = static_cast<int>(row->minimum);
  int no = static_cast<int>(row->maximum);
  int v = utilParseToggle(value, yes, no);
  if (v == -9999) return kOptRcInvalid;
  if (row->valueType == kOptTypeS32) {
    if (store) storeU32(field, static_cast<uint32_t>(v));
    return 0;
  }
  if (row->valueType == kOptTypeBool) {
    if (store) storeU32(field, v == yes ? 1u : 0u);
    return 0;
  }
  return kOptRcInvalid;
}

// A number in C notation followed by nothing but white space. Unsigned
// readings refuse a minus sign, which strtoull would wrap.
bool parseSigned(const char* text, int64_t* out) {
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text, &end, 0);
  if (end == text || errno != 0 || !onlyBlanks(end)) return false;
  *out = v;
  return true;
}

bool parseUnsigned(const char* text, uint64_t* out) {
  const char* p = text;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '-') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(p, &end, 0);
  if (end == p || errno != 0 || !onlyBlanks(end)) return false;
  *out = v;
  return true;
}

int integer(const optionEntry* row, void* field, const char* value, int store) {
  int64_t v = 0;
  if (!parseSigned(value, &v)) return kOptRcInvalid;
  switch (row->valueType) {
    case kOptTypeU16:
      if (v < 0 || v > 0xFFFF) return kOptRcInvalid;
      if (store) storeU16(field, static_cast<uint16_t>(v));
      return 0;
    case kOptTypeS32: {
      if (row->modifier == kOptModKilo) v *= static_cast<int64_t>(kKilo);
      if (v < INT32_MIN || v > INT32_MAX) return kOptRcInvalid;
      if (store && (row->modifier == kOptModPlain || row->modifier == kOptModKilo))
        storeU32(field, static_cast<uint32_t>(static_cast<int32_t>(v)));
      return 0;
    }
    case kOptTypeU32:
      if (v < 0 || v > 0xFFFFFFFFLL) return kOptRcInvalid;
      if (store) storeU32(field, static_cast<uint32_t>(v));
      return 0;
    default:
      return kOptRcInvalid;
  }
}

// Kind 6. The whole number is compared with the row's bounds, so a value
// beyond the field's width never passes as its low bits.
int ranged(const optionEntry* row, void* field, const char* value, int store) {
  switch (row->valueType) {
    case kOptTypeS16:
    case kOptTypeS32: {
      int64_t v = 0;
      if (!parseSigned(value, &v)) return kOptRcInvalid;
      bool s16 = row->valueType == kOptTypeS16;
      int64_t lo = s16 ? static_cast<int16_t>(row->minimum) : static_cast<int32_t>(row->minimum);
      int64_t hi = s16 ? static_cast<int16_t>(row->maximum) : static_cast<int32_t>(row->maximum);
      if (v < lo || v > hi) return kOptRcInvalid;
      if (s16) {
        if (store) storeU16(field, static_cast<uint16_t>(static_cast<int16_t>(v)));
        return 0;
      }
      if (row->modifier == kOptModKilo) v *= static_cast<int64_t>(kKilo);
      if (v < INT32_MIN || v > INT32_MAX) return kOptRcInvalid;
      if (store) storeU32(field, static_cast<uint32_t>(static_cast<int32_t>(v)));
      return 0;
    }
    case kOptTypeU16: {
      uint64_t v = 0;
      if (!parseUnsigned(value, &v)) return kOptRcInvalid;
      if (v < static_cast<uint16_t>(row->minimum) || v > static_cast<uint16_t>(row->maximum))
        return kOptRcInvalid;
      if (store) storeU16(field, static_cast<uint16_t>(v));
      return 0;
    }
    case kOptTypeU32: {
      uint64_t v = 0;
      if (!parseUnsigned(value, &v)) return kOptRcInvalid;
      if (v < static_cast<uint32_t>(row->minimum) || v > static_cast<uint32_t>(row->maximum))
        return kOptRcInvalid;
      if (row->modifier == kOptModKilo) {
        v *= kKilo;
      } else if (row->modifier == kOptModMega) {
        if (row->maximum > kMega && v > row->maximum / kMega) return kOptRcInvalid;
        v *= kMega;
      }
      if (v > 0xFFFFFFFFULL) return kOptRcInvalid;
      if (store) storeU32(field, static_cast<uint32_t>(v));
      return 0;
    }
    case kOptTypeU64: {
      uint64_t v = 0;
      if (!parseUnsigned(value, &v)) return kOptRcInvalid;
      if (v < row->minimum || v > row->maximum) return kOptRcInvalid;
      if (row->modifier == kOptModMega) {
        if (v > row->maximum / kMega) return kOptRcInvalid;
        v *= kMega;
      }
      if (store) memcpy(field, &v, sizeof v);
      return 0;
    }
    default:
      return kOptRcInvalid;
  }
}

int absolutePath(const optionEntry* row, void* field, const char* value, int store) {
  if (*value == '\0') return 0;
  if (*value != '/') return kOptRcInvalid;
  if (row->valueType != kOptTypeChars || row->maxLength == 0) return kOptRcInvalid;
  size_t length = strlen(value);
  if (length > row->maximum) length = static_cast<size_t>(row->maximum);
  if (length > row->maxLength - 1) length = row->maxLength - 1;
  if (store) storeChars(row, field, value, length, false);
  return 0;
}

int token(clientOptions* options, const optionEntry* row, void* field, char* value, int store,
          bool nonEmptyName) {
  char text[kMaxQuotedToken + 1];
  int rc = readToken(value, text);
  if (rc != 0) return rc;
  size_t length = strlen(text);
  if (nonEmptyName && length == 0) return kOptRcInvalid;
  if (length < row->minimum || length > row->maximum) return kOptRcInvalid;
  bool upper = row->validKind == kOptKindToken && row->modifier != kOptModKeepCase;
  if (row->validKind == kOptKindName && row->modifier == kOptModPath) {
    if (isblank(static_cast<unsigned char>(text[0]))) return kOptRcInvalid;
    while (length > 0 &&
           (text[length - 1] == '/' || isblank(static_cast<unsigned char>(text[length - 1]))))
      text[--length] = '\0';
    if (length == 0) return kOptRcInvalid;
  }
  if (row->validKind == kOptKindTokenCase && row->valueType == kOptTypeChars &&
      row->maxLength > 0 && length > row->maxLength - 1)
    return kOptRcInvalid;
  if (!store) {
    if (row->valueType == kOptTypeChars && row->maxLength > 0)
      return length > row->maxLength - 1 ? kOptRcInvalid : 0;
    return (row->valueType == kOptTypeString && row->maxLength == 0) ? 0 : kOptRcInvalid;
  }
  return storeToken(options, row, field, text, length, upper);
}

// Kind 10: decimal digits, then K or k (kilobytes as they stand), M or m
// (times 1024) or G or g (times 1048576), and nothing else.
int size(const optionEntry* row, void* field, const char* value, int store) {
  const char* p = value;
  if (!isdigit(static_cast<unsigned char>(*p))) return kOptRcInvalid;
  uint64_t v = 0;
  while (isdigit(static_cast<unsigned char>(*p))) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > kSizeLimit) return kOptRcInvalid;
    ++p;
  }
  uint64_t unit = 1;
  if (*p == 'K' || *p == 'k') {
    ++p;
  } else if (*p == 'M' || *p == 'm') {
    unit = kKilo;
    ++p;
  } else if (*p == 'G' || *p == 'g') {
    unit = kMega;
    ++p;
  }
  if (*p != '\0') return kOptRcInvalid;
  v *= unit;
  if (row->modifier == kOptModKilo) v *= kKilo;
  if (v < row->minimum || v > row->maximum) return kOptRcInvalid;
  switch (row->valueType) {
    case kOptTypeS32:
      if (v > INT32_MAX) return kOptRcInvalid;
      [[fallthrough]];
    case kOptTypeU32:
      if (v > 0xFFFFFFFFULL) return kOptRcInvalid;
      if (store) storeU32(field, static_cast<uint32_t>(v));
      return 0;
    case kOptTypeU64:
      if (store) memcpy(field, &v, sizeof v);
      return 0;
    default:
      return kOptRcInvalid;
  }
}

int keyword(const optionEntry* row, void* field, char* value, int store) {
  if (row->keywordList == nullptr) return kOptRcInvalid;
  StrUpper(value);
  for (const keywordListEntry* k = row->keywordList; k->keyword != nullptr; ++k) {
    if (!Abbrev(value, k->keyword, static_cast<int>(k->minAbbrev))) continue;
    switch (row->valueType) {
      case kOptTypeU8: {
        uint8_t b = static_cast<uint8_t>(k->value);
        if (store) memcpy(field, &b, 1);
        return 0;
      }
      case kOptTypeS16:
      case kOptTypeU16:
        if (store) storeU16(field, static_cast<uint16_t>(k->value));
        return 0;
      case kOptTypeS32:
      case kOptTypeU32:
      case kOptTypeEnum:
        if (store) storeU32(field, k->value);
        return 0;
      default:
        return kOptRcInvalid;
    }
  }
  return kOptRcInvalid;
}

int noValue(const optionEntry* row, void* field, int store) {
  switch (row->valueType) {
    case kOptTypeU8: {
      uint8_t b = static_cast<uint8_t>(row->minimum);
      if (store) memcpy(field, &b, 1);
      return 0;
    }
    case kOptTypeBool:
      if (store) storeU32(field, static_cast<uint32_t>(row->minimum));
      return 0;
    case kOptTypeChars: {
      const char* text = row->defaultString != nullptr ? row->defaultString : "";
      size_t length = strlen(text);
      if (row->maxLength == 0 || length > row->maxLength - 1) return kOptRcInvalid;
      if (store) storeChars(row, field, text, length, false);
      return 0;
    }
    default:
      return kOptRcInvalid;
  }
}

}  // namespace

int optGeneralCallback(clientOptions* options, char* value, const char* /*name*/,
                       int /*lineNumber*/, const optionEntry* row, int store, uint8_t source) {
  if (options == nullptr || row == nullptr || value == nullptr) return kOptRcInvalid;
  clientOptionFields* fields = static_cast<clientOptionFields*>(options);
  void* field = optFieldAt(fields, row->fieldDescriptor);
  // A row without a field has nothing a value could be stored in.
  if (field == nullptr) return kOptRcInvalid;

  switch (row->validKind) {
    case kOptKindByType:
      return byType(options, row, field, value, store);
    case kOptKindToggle:
      return toggle(row, field, value, store);
    case kOptKindToggleOpt:
      if (row->valueType != kOptTypeS32) return kOptRcInvalid;
      if (*value == '\0') {
        if (store) storeU32(field, static_cast<uint32_t>(row->minimum));
        return 0;
      }
      if (source != kOptSrcServer && source != kOptSrcServerForced) return kOptRcInvalid;
      return toggle(row, field, value, store);
    case kOptKindToken:
    case kOptKindTokenCase:
      return token(options, row, field, value, store, false);
    case kOptKindInteger:
      return integer(row, field, value, store);
    case kOptKindRange:
      return ranged(row, field, value, store);
    case kOptKindPath:
      return absolutePath(row, field, value, store);
    case kOptKindName:
      return token(options, row, field, value, store, true);
    case kOptKindSize:
      return size(row, field, value, store);
    case kOptKindKeyword:
      return keyword(row, field, value, store);
    case kOptKindNoValue:
      return noValue(row, field, store);
    default:
      return kOptRcInvalid;
  }
}
