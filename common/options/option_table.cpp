/*
 * Looks up the table row of an option, checks a value against that row's platform, place and class
 * masks, and hands the trimmed text to the row's callback for parsing and storing. Fields are
 * reached by adding the row's descriptor to the owner's record address, and defaults travel the
 * same way. Construction makes the keyword table object and the id index first; until both exist,
 * initialized stays 0. ValidateOption turns a name into an id for optValidateOption2, which judges
 * the place by the mode last set with optSetValidMode.
 */
#include "common/options/option_table.h"

#include <cctype>
#include <cstring>
#include <new>

#include "common/core/cstring.h"
#include "common/core/keyword_match.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/options/client_options.h"
#include "common/options/option_fields.h"

namespace {

constexpr int kNameBufferSize = 64;  // longer than every keyword

clientOptionFields* recordOf(clientOptions* owner) {
  return owner != nullptr ? static_cast<clientOptionFields*>(owner) : nullptr;
}

// isspace's white space: the ASCII six without asking the locale, which
// classes them alike in every locale; other bytes as the locale says.
bool isBlank(char c) {
  // A plain char may be negative, and isspace is defined only for unsigned char values and EOF.
  const auto b = static_cast<unsigned char>(c);
  if (b < 0x80) return b == ' ' || (b >= '\t' && b <= '\r');
  return isspace(b) != 0;
}

// A row whose platform mask names other platforms only is accepted without
// effect.
bool ignoredOnPlatform(const optionEntry* row, uint32_t buildMask) {
  if (row->platformMask == kOptPlatformAll) return false;
  if ((row->platformMask & buildMask) == 0) return true;
  // Reached when the masks share a bit. This build's mask 0x10000482 has bit 0x1000 clear, so the
  // result here is false and the row takes part.
  return row->platformMask == 0xEFFF && (buildMask & 0x1000) != 0;
}

// Copies through a local of the field's exact width, so the neighbouring fields stay untouched; a
// u16 default of 10000 writes two bytes.
void writeDefault(const optionEntry* row, void* field) {
  uint64_t v = row->defaultValue;
  switch (row->valueType) {
    case kOptTypeU8: {
      uint8_t b = static_cast<uint8_t>(v);
      memcpy(field, &b, 1);
      break;
    }
    case kOptTypeS16:
    case kOptTypeU16: {
      uint16_t h = static_cast<uint16_t>(v);
      memcpy(field, &h, 2);
      break;
    }
    case kOptTypeS32:
    case kOptTypeU32:
    case kOptTypeBool:
    case kOptTypeEnum: {
      uint32_t w = static_cast<uint32_t>(v);
      memcpy(field, &w, 4);
      break;
    }
    case kOptTypeU64:
      memcpy(field, &v, 8);
      break;
    case kOptTypeChars:
      if (row->maxLength > 0) {
        // Zeroing first and copying at most maxLength - 1 characters leaves a terminator however
        // long the default is.
        memset(field, 0, row->maxLength);
        if (row->defaultString != nullptr)
          memcpy(field, row->defaultString, strnlen(row->defaultString, row->maxLength - 1));
      }
      break;
    case kOptTypeString:  // the default pass writes nothing
      break;
    case kOptTypeDate:
      memset(field, 0, 7);
      break;
    case kOptTypeList: {
      // The old pointer is overwritten, not freed, so the owner must release the list before a
      // default pass.
      void* none = nullptr;
      memcpy(field, &none, sizeof none);
      break;
    }
    case kOptTypeBytes:
      memset(field, 0, row->maxLength);
      break;
    default:
      break;
  }
}

}  // namespace

optionObject::optionObject(const optionEntry* table, int highest,
                           const optSharedOptionTableEntry_t* keywords, clientOptions* self)
    : optTable(table), highestId(highest), keywordTable(keywords), owner(self) {
  sharedTable = new (std::nothrow) optSharedTable(keywords, highest);
  if (sharedTable == nullptr || !sharedTable->initialized) {
    delete sharedTable;
    sharedTable = nullptr;
    return;
  }
  if (!buildIndex()) {
    delete sharedTable;
    sharedTable = nullptr;
    return;
  }
  setDefaults(1);
  platformMask = kOptBuildPlatformMask;
  initialized = 1;
}

optionObject::optionObject(const optionObject& master, clientOptions* self)
    : optTable(master.optTable),
      highestId(master.highestId),
      keywordTable(master.keywordTable),
      validMode(master.validMode),
      clientType(master.clientType),
      clientClass(master.clientClass),
      platformMask(master.platformMask),
      owner(self) {
  sharedTable = new (std::nothrow) optSharedTable(keywordTable, highestId);
  // The order matters: the index is built only once the keyword table is usable. After a failure
  // the object still exists, and the destructor frees the index.
  if (sharedTable == nullptr || !sharedTable->initialized || !buildIndex()) {
    delete sharedTable;
    sharedTable = nullptr;
    return;
  }
  initialized = 1;
}

optionObject::~optionObject() {
  if (rowIndex != nullptr) vltFree(rowIndex, __FILE__, __LINE__);
  delete sharedTable;
}

bool optionObject::buildIndex(void) {
  if (optTable == nullptr || highestId < 0) return false;
  size_t entries = static_cast<size_t>(highestId) + 1;
  rowIndex = static_cast<const optionEntry**>(
      vltCalloc(entries, sizeof(const optionEntry*), __FILE__, __LINE__));
  if (rowIndex == nullptr) return false;
  // Ids must ascend up to the row with highestId, which ends the walk. Ids without a row keep the
  // null that vltCalloc left.
  for (const optionEntry* row = optTable; row->id <= highestId; ++row) {
    rowIndex[row->id] = row;
    if (row->id == highestId) break;
  }
  return true;
}

void* optionObject::GetFieldAddress(uint32_t descriptor) const {
  if (descriptor == 0 || owner == nullptr) return nullptr;
  // Descriptor 1 is the record's first byte, which frees 0 to mean no field.
  return reinterpret_cast<unsigned char*>(recordOf(owner)) + descriptor - 1;
}

const optionEntry* optionObject::optGetOptEntry(int id) const {
  if (rowIndex == nullptr || id < 0 || id > highestId) return nullptr;
  return rowIndex[id];
}

int optionObject::optGetOptionId(const char* name) const {
  if (sharedTable == nullptr) return highestId;
  return sharedTable->optSTStringToId(name);
}

const char* optionObject::optGetFullOptName(const char* name) const {
  if (name != nullptr && *name != '\0' && keywordTable != nullptr) {
    for (const optSharedOptionTableEntry_t* k = keywordTable;; ++k) {
      if (Abbrev(name, k->keyword, k->minAbbrev)) return k->keyword;
      if (k->id >= highestId) break;
    }
  }
  return "ZZZLASTENTRY";
}

const char* optionObject::optGetOptionInfo(int id, uint32_t* valueType, void** fieldAddress) const {
  const optionEntry* row = optGetOptEntry(id);
  if (valueType != nullptr) *valueType = row != nullptr ? row->valueType : 0;
  if (fieldAddress != nullptr)
    *fieldAddress = row != nullptr ? GetFieldAddress(row->fieldDescriptor) : nullptr;
  const char* last = "ZZZLASTENTRY";
  if (keywordTable == nullptr) return last;
  for (const optSharedOptionTableEntry_t* k = keywordTable;; ++k) {
    if (k->id == id) return k->keyword;
    if (k->id >= highestId) return k->keyword;
  }
}

int optionObject::optGetValidMode(uint8_t* mode) const {
  if (mode == nullptr) return kOptRcBadParm;
  *mode = validMode;
  return 0;
}

int optionObject::optSetValidMode(uint8_t mode) {
  if (mode != kOptModeAny && (mode & 0x3F) == 0) return kOptRcBadParm;
  validMode = mode;
  return 0;
}

int optionObject::ValidateOption(const char* value, const char* name, int store) {
  char upper[kNameBufferSize];
  // A null name, or one of 64 characters or more, keeps this id and is judged by the end row.
  int id = highestId;
  if (name != nullptr && strlen(name) < sizeof upper) {
    strcpy(upper, name);
    StrUpper7Bit(upper);
    id = optGetOptionId(upper);
  }
  // A command parameter comes back negated; its positive id has no option row, so the validator
  // answers 400.
  if (id < 0) id = -id;
  return optValidateOption2(value, name, 0, store, kOptSrcNone, id);
}

int optionObject::optValidateOption2(const char* value, const char* name, int lineNumber, int store,
                                     uint8_t source, int id) {
  const optionEntry* row = optGetOptEntry(id);
  if (row == nullptr) {
    nlprintf(9999, __FILE__, __LINE__, "option id without a row in the option table");
    return kOptRcInvalid;
  }
  if (ignoredOnPlatform(row, platformMask)) return 0;
  // A mask of 0 shares no bit with a mode, so such a row is refused even under kOptModeAny.
  if (row->whereAllowed != kOptModeAny && (row->whereAllowed & validMode) == 0)
    return kOptRcNotHere;
  if (row->classMask != kOptClassAll && (row->classMask & clientClass) == 0) return 0;

  bool empty = value == nullptr || *value == '\0';
  if (empty) {
    // An empty value suits only rows that can do without one. The callback may write to its text,
    // so it gets a local buffer rather than a literal.
    if (row->modifier != kOptModNoValue && row->validKind != kOptKindToggleOpt &&
        row->validKind != kOptKindNoValue)
      return kOptRcInvalid;
    char none[1] = {'\0'};
    return row->callback(owner, none, name, lineNumber, row, store, source);
  }
  if (row->modifier == kOptModNoValue) return kOptRcInvalid;

  const char* start = value;
  while (isBlank(*start)) ++start;
  // A value of blanks only passes the empty check above, shrinks to length 0 here, and leaves the
  // callback to judge an empty string.
  size_t length = strlen(start);
  while (length > 0 && isBlank(start[length - 1])) --length;
  // A value of an options-file line fits the room on the stack; a longer
  // one is copied to the heap.
  char room[4096];
  char* copy = room;
  if (length >= sizeof room) {
    copy = static_cast<char*>(vltMalloc(length + 1, __FILE__, __LINE__));
    if (copy == nullptr) return kOptRcNoMemory;
  }
  memcpy(copy, start, length);
  copy[length] = '\0';
  // The copy dies with this call, so a callback that keeps the text must duplicate it.
  int rc = row->callback(owner, copy, name, lineNumber, row, store, source);
  optWipeSecret(copy, length + 1);  // the value may be a password
  if (copy != room) vltFree(copy, __FILE__, __LINE__);
  return rc;
}

void optionObject::setDefaults(int full) {
  if (optTable == nullptr || owner == nullptr) return;
  for (const optionEntry* row = optTable; row->id < highestId; ++row) {
    // Rows sharing a field are written in table order, so the later row's default stays.
    if (row->modifier == kOptModNoDefault) continue;
    if (!full && row->prescan != 0) continue;
    void* field = GetFieldAddress(row->fieldDescriptor);
    if (field != nullptr) writeDefault(row, field);
  }
}

void optionObject::setRowDefault(const optionEntry* row) {
  if (row == nullptr) return;
  void* field = GetFieldAddress(row->fieldDescriptor);
  // Unlike setDefaults, this writes the row even when its modifier is kOptModNoDefault.
  if (field != nullptr) writeDefault(row, field);
}

const char* getKeywordString(const keywordListEntry* list, uint32_t value) {
  for (const keywordListEntry* k = list; k != nullptr && k->keyword != nullptr; ++k)
    if (k->value == value) return k->keyword;
  return "Unknown";
}
