// The verb dump of the trace, and the catalogue lookups.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "common/core/dates.h"
#include "common/core/print_str.h"
#include "common/core/tracked_memory.h"
#include "common/messages/code_set.h"
#include "common/messages/messages_constants.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/platform/big_endian.h"
#include "common/verbs/code_sets.h"

namespace {

using messages::kVerbDumpLineSize;
using messages::kVerbDumpWideSize;

constexpr uint8_t kExtendedHeaderCode = 8;
constexpr uint32_t kShortHeaderSize = 4;
constexpr uint32_t kExtendedHeaderSize = 12;

// The three work buffers of one dump.
struct DumpBuffers {
  char* line;
  wchar_t* wide;
  char* local;
};

// Appends to the line, cut to its size.
void append(char* line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(char* line, const char* format, ...) {
  size_t used = strlen(line);
  va_list args;
  va_start(args, format);
  vsnprintf(line + used, kVerbDumpLineSize - used, format, args);
  va_end(args);
}

// Bytes at start, count long, lie within the verb's length.
bool within(uint64_t start, uint64_t count, uint32_t length) { return start + count <= length; }

// Shows referenced or inline bytes on lines of their own.
void showBytes(const char* line, const uint8_t* bytes, uint32_t count, bool dump) {
  trOutTrMessage(line);
  trOutTrMessage("\n");
  if (dump)
    trPrintFormattedDump(bytes, static_cast<int>(count), 16);
  else
    trPrintStr(bytes, static_cast<int>(count), kCharFormHexGroups);
  trOutTrMessage("\n");
}

void showField(const verbField_t& field, const uint8_t* verb, uint32_t length, uint32_t position,
               uint32_t dataStart, DumpBuffers& b) {
  uint32_t size = verbFieldSize(field);
  snprintf(b.line, kVerbDumpLineSize, "%-20s: ", field.name != nullptr ? field.name : "");
  if (!within(position, size, length)) {
    append(b.line, "<absent>\n");
    trOutTrMessage(b.line);
    return;
  }
  const uint8_t* at = verb + position;
  bool reference = field.type == kVerbFieldText || field.type == kVerbFieldBytes ||
                   field.type == kVerbFieldUcs || field.type == kVerbFieldDump;
  uint32_t refLength = 0;
  const uint8_t* ref = nullptr;
  if (reference) {
    uint32_t offset = GetTwo(at);
    refLength = GetTwo(at + 2);
    if (!within(static_cast<uint64_t>(dataStart) + offset, refLength, length)) {
      append(b.line, "<absent>\n");
      trOutTrMessage(b.line);
      return;
    }
    ref = verb + dataStart + offset;
  }
  if (field.secret) {
    append(b.line, "<%u bytes not shown>\n", reference ? refLength : size);
    trOutTrMessage(b.line);
    return;
  }

  switch (field.type) {
    case kVerbFieldByte:
      append(b.line, "%#02x\n", at[0]);
      break;
    case kVerbFieldTwo:
      append(b.line, "%d\n", GetTwo(at));
      break;
    case kVerbFieldFour:
      append(b.line, "%d\n", static_cast<int>(GetFour(at)));
      break;
    case kVerbFieldDate: {
      nfDate date{};
      memcpy(&date, at, sizeof date);
      char text[kDateTimeTextSize];
      append(b.line, "%s\n", dateNfDateToString(&date, text));
      break;
    }
    case kVerbFieldText:
      append(b.line, "%.*s\n", static_cast<int>(refLength), reinterpret_cast<const char*>(ref));
      break;
    case kVerbFieldUcs: {
      // Whole 16-bit units, as many as the wide buffer holds with its
      // terminator.
      uint32_t units = refLength / 2;
      uint32_t maxUnits = kVerbDumpWideSize / sizeof(wchar_t) - 1;
      if (units > maxUnits) units = maxUnits;
      auto* raw = reinterpret_cast<uint8_t*>(b.wide);
      memcpy(raw, ref, units * 2);
      raw[units * 2] = 0;
      raw[units * 2 + 1] = 0;
      Cvt2PsUcs(b.wide);
      b.local[0] = '\0';
      psUcsToLocal(b.wide, wcslen(b.wide), b.local, kVerbDumpLineSize);
      append(b.line, "%s\n", b.local);
      break;
    }
    case kVerbFieldBytes:
      showBytes(b.line, ref, refLength, false);
      return;
    case kVerbFieldDump:
      showBytes(b.line, ref, refLength, true);
      return;
    case kVerbFieldEight:
    case kVerbFieldSixteen:
    case kVerbFieldInline:
      showBytes(b.line, at, size, false);
      return;
    default:
      append(b.line, "\n");
      break;
  }
  trOutTrMessage(b.line);
}

}  // namespace

uint32_t verbFieldSize(const verbField_t& field) {
  switch (field.type) {
    case kVerbFieldByte: return 1;
    case kVerbFieldTwo: return 2;
    case kVerbFieldFour: return 4;
    case kVerbFieldEight: return 8;
    case kVerbFieldDate: return 7;
    case kVerbFieldText:
    case kVerbFieldBytes:
    case kVerbFieldUcs:
    case kVerbFieldDump: return 4;
    case kVerbFieldSixteen: return 16;
    case kVerbFieldInline: return field.length;
    default: return 0;
  }
}

const verbTableEntry_t* verbTableFind(uint32_t code) {
  for (const verbTableEntry_t& row : verbTable)
    if (row.code == code) return &row;
  return nullptr;
}

const char* trVerbType(uint32_t code) {
  const verbTableEntry_t* row = verbTableFind(code);
  return row != nullptr ? row->name : "Unknown";
}

void trLogVerb(const char* /*file*/, int /*line*/, int /*classFlag*/, const void* /*verb*/) {}

namespace messages {

void trPrintVerbAs(const char* file, int line, const verbTableEntry_t* row, const void* verbP) {
  if (verbP == nullptr || !trCanOutPut()) return;
  const auto* verb = static_cast<const uint8_t*>(verbP);
  DumpBuffers b{static_cast<char*>(vltMalloc(kVerbDumpLineSize, __FILE__, __LINE__)),
                static_cast<wchar_t*>(vltMalloc(kVerbDumpWideSize, __FILE__, __LINE__)),
                static_cast<char*>(vltMalloc(kVerbDumpLineSize, __FILE__, __LINE__))};
  if (b.line != nullptr && b.wide != nullptr && b.local != nullptr) {
    if (TR_PREFIX) {
      snprintf(b.line, kVerbDumpLineSize, "%-20s(%4u): ", file != nullptr ? file : "",
               static_cast<unsigned>(line));
      trOutTSTrMessage(b.line);
    }
    uint32_t code, length, position;
    if (verb[2] == kExtendedHeaderCode) {
      code = GetFour(verb + 4);
      length = GetFour(verb + 8);
      position = kExtendedHeaderSize;
    } else {
      length = GetTwo(verb);
      code = verb[2];
      position = kShortHeaderSize;
    }
    if (row == nullptr) row = verbTableFind(code);
    row = verbLayoutOf(row, verb, length, position);
    if (row == nullptr) {
      snprintf(b.line, kVerbDumpLineSize, "Unknown verb: %#x\n", code);
      trOutTrMessage(b.line);
    } else {
      snprintf(b.line, kVerbDumpLineSize, "\nContents of verb (%#x) %s, length: %d:\n", row->code,
               row->name, static_cast<int>(length));
      trOutTrMessage(b.line);
      for (const verbField_t* f = row->fields; f != nullptr && f->type != kVerbFieldEnd; ++f) {
        showField(*f, verb, length, position, row->fixedLength, b);
        position += verbFieldSize(*f);
      }
    }
  }
  if (b.line != nullptr) vltFree(b.line, __FILE__, __LINE__);
  if (b.wide != nullptr) vltFree(b.wide, __FILE__, __LINE__);
  if (b.local != nullptr) vltFree(b.local, __FILE__, __LINE__);
}

}  // namespace messages

void trPrintVerb(const char* file, int line, const void* verb) {
  messages::trPrintVerbAs(file, line, nullptr, verb);
}
