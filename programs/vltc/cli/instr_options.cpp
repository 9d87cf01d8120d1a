/*
 * Turns option settings into readable lines and adds them to the instrumentation record.
 * WriteInstrOptions joins one line per id, and clcInstrOptionLine finds each value through the
 * option table's row and its field descriptor. Options with a unit or named values are handled by
 * id first, then toggles, and the rest by value type. An option that cannot be resolved still gets
 * a line, so the block has as many lines as ids.
 */
#include "programs/vltc/cli/instr_options.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/messages/instrumentation.h"
#include "common/options/client_options.h"
#include "common/options/keyword_table.h"
#include "common/options/option_table.h"

// The order here is the order of the lines in the record. The list must match kInstrOptionCount: a
// shorter one would be filled up with id 0.
const int kInstrOptionIds[kInstrOptionCount] = {
    131, 141, 143, 144, 148, 149, 245, 525, 467, 203, 580, 526, 253, 256, 264, 303, 584,
    310, 334, 313, 314, 430, 431, 576, 356, 477, 479, 361, 362, 366, 369, 377, 391};

namespace {

// These ids get their own wording or unit in clcInstrOptionLine; the plain value would be hard to
// read.
constexpr int kCommMethodId = 144;
constexpr int kLanFreeCommMethodId = 526;
constexpr int kTxnByteLimitId = 377;
constexpr int kTcpBuffSizeId = 362;
constexpr int kTcpWindowSizeId = 369;
constexpr int kSubfileCacheSizeId = 479;
constexpr int kEncryptionTypeId = 467;
constexpr int kMemoryEfficientId = 264;

const char* methodName(int32_t value) {
  switch (value) {
    case 6: return "v6TCP/IP";
    case 1: return "TCP/IP";
    case 2: return "NAMED PIPE";
    case 3: return "SHARED MEMORY";
    default: return "Unknown";
  }
}

// The field address is untyped, so the bytes are copied out instead of being read through a cast
// pointer, which avoids alignment and aliasing trouble.
int32_t readS32(const void* field) {
  int32_t v;
  memcpy(&v, field, sizeof v);
  return v;
}

uint32_t readU32(const void* field) {
  uint32_t v;
  memcpy(&v, field, sizeof v);
  return v;
}

std::string format(const char* name, const char* valueFormat, ...) __attribute__((format(printf, 2, 3)));

// The value is cut at 127 characters. The name is padded on the left to 30 but never shortened;
// names of up to 61 characters still leave room for the longest value and the newline.
std::string format(const char* name, const char* valueFormat, ...) {
  char value[128];
  va_list args;
  va_start(args, valueFormat);
  vsnprintf(value, sizeof value, valueFormat, args);
  va_end(args);
  char line[192];
  snprintf(line, sizeof line, "%30s: %s\n", name, value);
  return line;
}

}  // namespace

// Each lookup depends on the one before, so null options or an unknown id ends in a null field and
// the text "Unknown data type". A missing keyword only turns the name into "?".
std::string clcInstrOptionLine(clientOptions* options, int id) {
  const optSharedOptionTableEntry_t* keyword = optFirstKeywordOfId(id);
  const char* name = keyword != nullptr ? keyword->keyword : "?";
  const optionEntry* row = options != nullptr ? options->optGetOptEntry(id) : nullptr;
  const void* field = row != nullptr ? options->GetFieldAddress(row->fieldDescriptor) : nullptr;
  if (field == nullptr) return format(name, "%s", "Unknown data type");
  switch (id) {
    case kCommMethodId:
    case kLanFreeCommMethodId:
      return format(name, "%s", methodName(readS32(field)));
    case kTxnByteLimitId:
    case kTcpBuffSizeId:
    case kTcpWindowSizeId:
      // Whole kilobytes, with the remainder dropped: 65536 prints as 64 KB and 1023 as 0 KB. The
      // type decides the signedness, so large unsigned values do not print as negative.
      if (row->valueType == kOptTypeU32) return format(name, "%u KB", readU32(field) / 1024);
      return format(name, "%d KB", readS32(field) / 1024);
    case kSubfileCacheSizeId:
      // Shifting by 20 divides by 1048576, so 10485760 prints as 10 MB.
      return format(name, "%d MB", static_cast<int>(readU32(field) >> 20));
    case kEncryptionTypeId:
      return format(name, "%s", readS32(field) == 1 ? "AES128" : "DES56");
    case kMemoryEfficientId: {
      int32_t v = readS32(field);
      return format(name, "%s", v >= 2 ? "DISKCACHEMETHOD" : v == 1 ? "YES" : "NO");
    }
    default:
      break;
  }
  // Such a toggle stores a number, and its row's minimum is the value that means yes: with a
  // minimum of 1, 1 prints YES and 2 prints NO. This has to come before the switch, which would
  // print the bare number.
  if (row->validKind == kOptKindToggle && row->valueType != kOptTypeBool) {
    int32_t v = readS32(field);
    return format(name, "%s", v == static_cast<int32_t>(row->minimum) ? "YES" : "NO");
  }
  switch (row->valueType) {
    case kOptTypeS16: {
      int16_t v;
      memcpy(&v, field, sizeof v);
      return format(name, "%d", v);
    }
    case kOptTypeU16: {
      uint16_t v;
      memcpy(&v, field, sizeof v);
      return format(name, "%u", v);
    }
    case kOptTypeS32:
    case kOptTypeEnum:
      return format(name, "%d", readS32(field));
    case kOptTypeU32:
      return format(name, "%u", readU32(field));
    case kOptTypeU64: {
      uint64_t v;
      memcpy(&v, field, sizeof v);
      return format(name, "%" PRIu64, v);
    }
    case kOptTypeBool:
      return format(name, "%s", readU32(field) != 0 ? "YES" : "NO");
    default:
      return format(name, "%s", "Unknown data type");
  }
}

// The text is built completely and added in one call. Each option line brings its own newline, and
// a count of 0 leaves just the heading and the rule.
void WriteInstrOptions(clientOptions* options, const int* ids, int count) {
  std::string text = "\nOptions settings:\n";
  for (int i = 0; i < count; ++i) text += clcInstrOptionLine(options, ids[i]);
  text += "\n-------------------------\n\n";
  instrObj.addMiscData(text.c_str());
}
