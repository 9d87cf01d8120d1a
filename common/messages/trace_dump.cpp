// Byte strings and memory dumps in the trace.
#include <cstdint>
#include <cstring>

#include "common/core/cstring.h"
#include "common/core/print_str.h"
#include "common/core/tracked_memory.h"
#include "common/messages/messages_constants.h"
#include "common/messages/trace.h"
#include "common/messages/trace_internal.h"

namespace {

// An address as glibc prints "%08p": "0x" and at least six hexadecimal
// digits. Every line of a dump uses this form, so that 64-bit addresses are
// never cut to 32 bits.
void addressText(const void* address, char* text, size_t size) {
  if (address == nullptr)
    snprintf(text, size, "%8s", "(nil)");
  else
    snprintf(text, size, "0x%06lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)));
}

// The characters of a dump line: IsGraph bytes as they are, others as ".".
void appendChars(char* line, size_t* used, const uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i)
    line[(*used)++] = IsGraph(static_cast<char>(bytes[i])) ? static_cast<char>(bytes[i]) : '.';
  line[*used] = '\0';
}

void appendText(char* line, size_t* used, const char* text) {
  size_t n = strlen(text);
  memcpy(line + *used, text, n + 1);
  *used += n;
}

}  // namespace

void trPrintStr(const uint8_t* bytes, int count, CharForm form) {
  if (bytes == nullptr || count < 1 || !trCanOutPut()) return;
  messages::ErrnoKeeper keep;
  TraceObject* t = traceObj;
  size_t size = PrintStrSize(count, form);
  // Allocated before the writer is entered: the allocator may trace.
  char* text = nullptr;
  if (t->consoleActive || t->wrap) {
    text = static_cast<char*>(vltMalloc(size + 1, __FILE__, __LINE__));
    if (text == nullptr) return;
    PrintStrToBuf(text, bytes, count, form);
  }
  if (t->consoleActive) {
    messages::WriterLock guard(false);
    if (guard.ok() && t->consoleCallback != nullptr)
      t->consoleCallback(trConsoleText, text, t->consoleData);
  } else {
    messages::WriterLock lock;
    FILE* out = t->output;
    if (lock.ok() && out != nullptr) {
      if (messages::trIsStdStream(out)) {
        if (t->stdoutAllowed) PrintStr(out, bytes, count, form);
      } else if (!t->wrap) {
        PrintStr(out, bytes, count, form);
      } else if (text != nullptr) {
        messages::trCkWrap(static_cast<uint32_t>(size));
        out = t->output;
        if (out != nullptr) {
          fputs(text, out);
          messages::trFinishWrapWrite(false);
        }
      }
      if (out != nullptr) fflush(out);
    }
  }
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
}

// Each dump line goes out through trPrint once it is complete.
void trPrintFormattedDump(const void* address, int length, int width) {
  if (!trCanOutPut()) return;
  messages::ErrnoKeeper keep;
  if (width < 1 || width > 255) width = 16;
  if (length < 0 || address == nullptr) length = 0;
  const auto* bytes = static_cast<const uint8_t*>(address);
  char first[32], last[32];
  addressText(bytes, first, sizeof first);
  addressText(bytes + length, last, sizeof last);
  trPrint("\nDumping Memory Range %s - %s (%d Bytes)\n\n", first, last, length);

  // A line holds "\n\n", an address, ": ", 255 x "XX " and blanks, four blanks
  // and 255 characters: well within the trace line.
  char line[messages::kTraceLineSize];
  size_t used = 0;
  line[0] = '\0';
  appendText(line, &used, "\n\n");
  appendText(line, &used, first);
  appendText(line, &used, ": ");
  for (int i = 0; i < length; ++i) {
    snprintf(line + used, sizeof line - used, "%02X ", bytes[i]);
    used += 3;
    if ((i + 1) % width == 0) {
      appendText(line, &used, "    ");
      appendChars(line, &used, bytes + i + 1 - width, width);
      if (i + 1 < length) {
        appendText(line, &used, "\n");
        trPrint("%s", line);
        used = 0;
        line[0] = '\0';
        char next[32];
        addressText(bytes + i + 1, next, sizeof next);
        appendText(line, &used, next);
        appendText(line, &used, ": ");
      }
    }
  }
  int rest = length % width;
  if (rest != 0) {
    for (int i = rest; i < width; ++i) appendText(line, &used, "   ");
    appendText(line, &used, "    ");
    appendChars(line, &used, bytes + length - rest, rest);
  }
  appendText(line, &used, "\n\n");
  trPrint("%s", line);
}
