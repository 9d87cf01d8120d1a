// Switching trace classes by name (TRACEFLAGS, the trace listener) and
// setting test flags (TESTFLAGS).
#include <cstdio>
#include <cstring>

#include "common/core/cstring.h"
#include "common/core/token_scan.h"
#include "common/core/tracked_memory.h"
#include "common/messages/instrumentation.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_internal.h"

namespace {

// Tokens of both option values are read up to 1279 characters.
constexpr int kTokenSize = kMaxQuotedToken + 1;
// Aggregates name aggregates; a table passed in that names itself in a loop
// ends here instead of recursing without end.
constexpr int kMaxAggregateDepth = 32;

int resolve(const char* text, int enable, int quiet, const TrClass* classTable,
            const TrAggrClass* aggrTable, int depth) {
  if (text == nullptr) return 0;
  const char* position = text;
  char token[kTokenSize];
  for (;;) {
    GetToken(&position, token, sizeof token);
    if (token[0] == '\0') return 0;
    StrUpper7Bit(token);
    bool negated = token[0] == '-';
    const char* name = negated ? token + 1 : token;
    unsigned char value = enable && !negated ? 1 : 0;

    if (strcmp(name, "ALL") == 0) {
      for (int i = 0; classTable[i].name != nullptr; ++i)
        if (strcmp(classTable[i].name, "TIMESTAMP") != 0 && strcmp(classTable[i].name, "PREFIX") != 0)
          *classTable[i].flag = value;
      continue;
    }
    int row = FindAggregate(name, aggrTable);
    if (row >= 0) {
      if (depth >= kMaxAggregateDepth ||
          resolve(aggrTable[row].members, value, quiet, classTable, aggrTable, depth + 1) != 0)
        return -1;
      continue;
    }
    row = FindSimple(name, classTable);
    if (row >= 0) {
      *classTable[row].flag = value;
      continue;
    }
    if (!quiet) printf("Invalid trace flag: %s\n", name);
    return -1;
  }
}

// Sets a record: on, the value and a copy of the text (or none). false when
// the copy cannot be had.
bool setTestFlag(TestFlag_t* flag, uint32_t value, const char* text) {
  char* copy = nullptr;
  if (text != nullptr) {
    size_t size = strlen(text) + 1;
    copy = static_cast<char*>(vltMalloc(size, __FILE__, __LINE__));
    if (copy == nullptr) return false;
    memcpy(copy, text, size);
  }
  if (flag->text != nullptr) vltFree(flag->text, __FILE__, __LINE__);
  flag->text = copy;
  flag->value = value;
  flag->on = 1;
  return true;
}

// "DETAIL/API/DBOPS" in any case, into the OR of their masks.
bool instrumentMask(const char* list, uint32_t* mask) {
  char names[kTokenSize];
  strncpy(names, list, sizeof names - 1);
  names[sizeof names - 1] = '\0';
  *mask = 0;
  char* name = names;
  for (;;) {
    char* slash = strchr(name, '/');
    if (slash != nullptr) *slash = '\0';
    int i = 0;
    while (i < kInstrClasses && StriCmp(name, iClasses[i].shortName) != 0) ++i;
    if (i == kInstrClasses) return false;
    *mask |= iClasses[i].bit;
    if (slash == nullptr) return true;
    name = slash + 1;
  }
}

}  // namespace

int FindSimple(const char* name, const TrClass* classTable) {
  if (name == nullptr || classTable == nullptr) return -1;
  for (int i = 0; classTable[i].name != nullptr; ++i)
    if (strcmp(classTable[i].name, name) == 0) return i;
  return -1;
}

int FindAggregate(const char* name, const TrAggrClass* aggrTable) {
  if (name == nullptr || aggrTable == nullptr) return -1;
  for (int i = 0; aggrTable[i].name != nullptr; ++i)
    if (strcmp(aggrTable[i].name, name) == 0) return i;
  return -1;
}

int FindSimple(const char* name, const TestClass* testTable) {
  if (name == nullptr || testTable == nullptr) return -1;
  for (int i = 0; testTable[i].name != nullptr; ++i)
    if (strcmp(testTable[i].name, name) == 0) return i;
  return -1;
}

int ResolveName(const char* text, int enable, int quiet, const TrClass* classTable,
                const TrAggrClass* aggrTable) {
  return resolve(text, enable, quiet, classTable, aggrTable, 0);
}

int trEnable(const char* text, int quiet, const TrClass* classTable, const TrAggrClass* aggrTable) {
  messages::ErrnoKeeper keep;
  TraceObject* t = traceObj;
  if (t != nullptr && t->firstEnable) {
    TR_PREFIX = 1;
    TR_TIMESTAMP = 1;
    t->firstEnable = 0;
  }
  int rc = ResolveName(text, 1, quiet, classTable, aggrTable);
  if (t != nullptr) {
    int comm = 0;
    for (int i = 1; classTable[i].name != nullptr; ++i)
      if (*classTable[i].flag == 1 && classTable[i].comm) comm = 1;
    t->commTracing = comm;
    t->active = 1;
  }
  return rc;
}

int trEnable(const char* text, int quiet) { return trEnable(text, quiet, ClassTable, AggrTable); }

int trProcTestFlags(const char* text, const TestClass* testTable) {
  if (text == nullptr || testTable == nullptr) return 0;
  const char* position = text;
  char token[kTokenSize];
  for (;;) {
    GetToken(&position, token, sizeof token);
    if (token[0] == '\0') return 0;
    uint32_t value = 0;
    const char* valueText = nullptr;
    char quoted[kTokenSize];
    char* colon = strchr(token, ':');
    if (colon != nullptr) *colon = '\0';
    StrUpper7Bit(token);
    if (colon != nullptr) {
      const char* given = colon + 1;
      if (strcmp(token, "INSTRUMENT") == 0) {
        if (!instrumentMask(given, &value)) return -1;
      } else if (given[0] == '"') {
        const char* p = given;
        if (GetQuotedToken(&p, quoted) != 0) return -1;
        valueText = quoted;
      } else {
        char* end = nullptr;
        long number = StrToL(given, &end, 10);
        if (end == nullptr || *end != '\0') return -1;
        value = static_cast<uint32_t>(number);
      }
    }
    if (strcmp(token, "ALL") == 0) {
      for (int i = 0; testTable[i].name != nullptr; ++i)
        if (!setTestFlag(testTable[i].flag, value, valueText)) return -1;
      continue;
    }
    int row = FindSimple(token, testTable);
    if (row < 0 || !setTestFlag(testTable[row].flag, value, valueText)) return -1;
    // Consistent return codes off: the schedule commands' codes are ignored
    // and the consistent-code display goes off with them.
    if (testTable == TestClassTable && TEST_DISABLECONSISTENTRC.on) {
      TEST_IGNOREPRESCHEDULECMD.on = 1;
      TEST_IGNOREPOSTSCHEDULECMD.on = 1;
      TEST_SHOWALLCONSISTENTRC.on = 0;
    }
  }
}

int trProcTestFlags(const char* text) { return trProcTestFlags(text, TestClassTable); }
