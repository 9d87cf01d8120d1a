// Listings of the trace tables and of what is switched on.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/core/tracked_memory.h"
#include "common/messages/instrumentation.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_internal.h"

namespace {

// Status text into the caller's buffer (cut to kTrStatusBufferSize) or onto
// standard output.
class StatusOut {
 public:
  explicit StatusOut(char* buffer) : buffer(buffer) {}

  void put(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    if (buffer == nullptr) {
      vprintf(format, args);
    } else {
      size_t used = strnlen(buffer, kTrStatusBufferSize - 1);
      vsnprintf(buffer + used, kTrStatusBufferSize - used, format, args);
    }
    va_end(args);
  }

  void message(int msgNum) {
    if (buffer == nullptr) {
      nlprintf(msgNum);
      return;
    }
    char* text = nullptr;
    nlsprintf(text, msgNum);
    if (text != nullptr) {
      put("%s", text);
      vltFree(text, __FILE__, __LINE__);
    }
  }

 private:
  char* buffer;
};

}  // namespace

int trQueryTraceFlags(void) {
  fputs("Trace Class Table:\n", stdout);
  for (int i = 0; ClassTable[i].name != nullptr; ++i)
    printf("%s%s", i > 0 ? ", " : "", ClassTable[i].name);
  fputs("\n\n", stdout);
  fputs("Trace Aggregate Table:\n", stdout);
  for (int i = 0; AggrTable[i].name != nullptr; ++i)
    printf("%s = %s\n", AggrTable[i].name, AggrTable[i].members);
  return 0;
}

int trQueryTestFlags(void) {
  fputs("Test Class Table:\n", stdout);
  for (int i = 0; TestClassTable[i].name != nullptr; ++i)
    printf("%s%s", i > 0 ? ", " : "", TestClassTable[i].name);
  fputs("\n", stdout);
  return 0;
}

int trQuery(void) {
  if (!trCanOutPut()) return 0;
  trPrintf(__FILE__, __LINE__, "Current trace classes enabled: ");
  int listed = 0;
  for (int i = 0; ClassTable[i].name != nullptr; ++i) {
    if (*ClassTable[i].flag != 1) continue;
    trPrint(listed == 0 ? "\n %s" : ", %s", ClassTable[i].name);
    ++listed;
  }
  if (listed == 0) {
    trPrint("\nNone\n\nTracing not active.\n");
    return 0;
  }
  trPrint("\n\n");
  FILE* out = traceObj->output;
  if (out == stderr)
    trPrint("Tracing is active to standard error.\n");
  else if (out == stdout)
    trPrint("Tracing is active to standard output.\n");
  else
    trPrint("Tracing is active to file '%s'.\n", traceObj->fileName);
  return 0;
}

int trStatus(int kind, char* buffer) {
  StatusOut out(buffer);
  TraceObject* t = traceObj;
  if (buffer != nullptr || trCanOutPut()) {
    out.put("  TRACEFILE:    %s\n", t != nullptr ? t->baseName : "");
    out.put("  TRACEMAX :    %u\n", t != nullptr ? t->maxSize : 0);
    out.put("  TRACESEGSIZE: %u\n", t != nullptr ? t->segSize : 0);
    out.put("  TRACE STATUS: %s\n\n", t != nullptr && t->started ? "Enabled" : "Disabled");
  }
  switch (kind) {
    case kTrStatusOn:
      out.message(11230);
      for (int i = 0; ClassTable[i].name != nullptr; ++i)
        if (*ClassTable[i].flag != 0) out.put("  %s\n", ClassTable[i].name);
      break;
    case kTrStatusOff:
      out.message(11231);
      for (int i = 0; ClassTable[i].name != nullptr; ++i)
        if (*ClassTable[i].flag == 0) out.put("  %s\n", ClassTable[i].name);
      break;
    case kTrStatusAll:
      out.message(11232);
      for (int i = 0; ClassTable[i].name != nullptr; ++i) {
        out.put("  %-23s%s", ClassTable[i].name, *ClassTable[i].flag != 0 ? "ON " : "OFF");
        out.put("%s", i % 2 == 0 ? "     " : "\n");
      }
      out.put("\n");
      break;
    default:
      break;
  }
  return 0;
}

int trPrintEnabledTestFlags(void) {
  if (!trCanOutPut()) return 0;
  trPrintf(__FILE__, __LINE__, "Current testflags enabled: \n");
  for (int i = 0; TestClassTable[i].name != nullptr; ++i) {
    const TestFlag_t* flag = TestClassTable[i].flag;
    if (!flag->on) continue;
    const char* name = TestClassTable[i].name;
    if (flag == &TEST_INSTRUMENT) {
      char names[100] = "";
      size_t used = 0;
      for (int c = 0; c < kInstrClasses; ++c) {
        if ((flag->value & iClasses[c].bit) == 0) continue;
        int n = snprintf(names + used, sizeof names - used, "%s ", iClasses[c].shortName);
        if (n < 0 || static_cast<size_t>(n) >= sizeof names - used) break;
        used += static_cast<size_t>(n);
      }
      trPrint("%s:%s\n", name, names);
    } else if (flag->value == 0 && flag->text == nullptr) {
      trPrint("%s\n", name);
    } else if (flag->value == 0) {
      trPrint("%s:%s\n", name, flag->text);
    } else {
      trPrint("%s:%d\n", name, static_cast<int>(flag->value));
    }
  }
  return 0;
}
