// The command grammar of the trace utility: keyword tables, flag parsing and
// the usage text.
#include <cstring>
#include <string>

#include "common/core/cstring.h"
#include "common/core/keyword_match.h"
#include "common/core/stream_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_listener.h"
#include "programs/vlttrace/vlttrace.h"
#include "programs/vlttrace/vlttrace_constants.h"

namespace vlttrace {

namespace {

// Turns command-line words into command, query and flag codes, and fills the requester record from
// the flags. All three kinds of word go through one table search, where a row's minimum decides
// how far the keyword may be shortened. ParseFlags then keeps a flag for the utility itself, adds
// it to the list for the target, or refuses it, depending on the command and query type already in
// the record. The caller must therefore set cmd, qType and cmdName before parsing.
constexpr int kRcInvalid = 400;
constexpr int kRcNoMemory = 102;

// Keywords are stored in capitals because lookUp upper-cases the typed word before it compares.
// The minimum counts the letters an abbreviation must have.
struct keywordRow {
  const char* keyword;
  int value;
  int minimum;
};

constexpr keywordRow cmdTable[] = {
    {"ENABLE", cmdEnable, 1},
    {"DISABLE", cmdDisable, 1},
    {"HELP", cmdHelp, 1},
    {"QUERY", cmdQuery, 1},
};

constexpr keywordRow qtTable[] = {
    {"PIDS", qtPids, 1},
    {"TRACE", qtTrace, 1},
};

// The minimums also decide what reaches the target: "-PIPEN=x" sets the prefix, but "-PIPE=x" has
// four letters where five are needed, stays unknown and is passed on. FILTER needs one letter, so
// "-F=x" with ENABLE is refused rather than passed on.
constexpr keywordRow rfTable[] = {
    {"DEBUG", rfDebug, 3},
    {"FILTER", rfFilter, 1},
    {"PIPENAMEPREFIX", rfPipeNamePrefix, 5},
};

template <size_t N>
int lookUp(const keywordRow (&table)[N], const char* word, int unknown) {
  // Works on a copy, since the upper-casing is done in place and messages show the word as typed.
  std::string upper = word != nullptr ? word : "";
  StrUpper7Bit(upper.data());
  for (const keywordRow& row : table)
    if (Abbrev(upper.c_str(), row.keyword, row.minimum) == 1) return row.value;
  return unknown;
}

// The query type counts for QUERY alone; ENABLE and DISABLE leave it at qtUnknown.
bool talksToTarget(command cmd, queryType qt) {
  return cmd == cmdEnable || cmd == cmdDisable || (cmd == cmdQuery && qt == qtTrace);
}

bool isQueryPids(const requesterParms* parms) {
  return parms->cmd == cmdQuery && parms->qType == qtPids;
}

// "-ON" becomes four bytes, its zero included. ParseFlags adds the closing zero, so a list of that
// one flag has length 5.
void appendTargetFlag(requesterParms* parms, const std::string& arg) {
  parms->targetFlags.insert(parms->targetFlags.end(), arg.begin(), arg.end());
  parms->targetFlags.push_back(0);
}

// A flag with a value that only some commands take: 0 and the value kept,
// 400 after 1107 (no value, parsing stops: *stop) or 1108 (another command).
int takeValue(const std::string& arg, const char* value, bool allowed, std::string* into,
              const requesterParms* parms, bool* stop) {
  // Tested before the value, so a flag of another command gets 1108 even when its value is missing
  // too, and parsing goes on.
  if (!allowed) {
    nlprintf(1108, arg.c_str(), parms->cmdName);
    return kRcInvalid;
  }
  if (value == nullptr) {
    nlprintf(1107, arg.c_str());
    *stop = true;
    return kRcInvalid;
  }
  *into = value;
  return 0;
}

}  // namespace

// A null word gives cmdError, a word that matches no row cmdUnknown; the dispatcher shows the
// usage for the second.
command GetCmd(const char* word) {
  if (word == nullptr) return cmdError;
  return static_cast<command>(lookUp(cmdTable, word, cmdUnknown));
}

queryType GetQueryType(const char* word) {
  if (word == nullptr) return qtError;
  return static_cast<queryType>(lookUp(qtTable, word, qtUnknown));
}

requesterFlag GetRequesterFlag(const char* name) {
  if (name == nullptr) return rfError;
  return static_cast<requesterFlag>(lookUp(rfTable, name, rfUnknown));
}

int ParseFlags(const std::vector<std::string>& args, size_t first, requesterParms* parms) {
  int result = 0;
  bool toTarget = talksToTarget(parms->cmd, parms->qType);
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Stays unknown for a word without a leading "-" and for a lone "-", which are then passed on
    // or refused like any unknown flag.
    requesterFlag flag = rfUnknown;
    char* name = nullptr;
    char* value = nullptr;
    if (arg.size() >= 2 && arg[0] == '-') {
      int split = getFlagAndValue(arg.c_str() + 1, &name, &value);
      if (split != 0) {
        nlprintf(1107, arg.c_str());
        return split;
      }
      flag = GetRequesterFlag(name);
    }
    if (TR_UTIL)
      trPrintf(__FILE__, __LINE__, "argument '%s': flag %d, value '%s'\n", arg.c_str(),
               static_cast<int>(flag), value != nullptr ? value : "<none>");
    bool stop = false;
    int rc = 0;
    switch (flag) {
      case rfDebug:
        parms->debug = 1;
        break;
      case rfFilter:
        rc = takeValue(arg, value, isQueryPids(parms), &parms->filter, parms, &stop);
        break;
      case rfPipeNamePrefix:
        rc = takeValue(arg, value, toTarget, &parms->pipeNamePrefix, parms, &stop);
        break;
      case rfUnknown:
        if (toTarget) {
          appendTargetFlag(parms, arg);
        } else {
          nlprintf(1108, arg.c_str(), parms->cmdName);
          rc = kRcInvalid;
        }
        break;
      case rfError:
        break;
    }
    if (name != nullptr) vltFree(name, __FILE__, __LINE__);
    if (value != nullptr) vltFree(value, __FILE__, __LINE__);
    // Keeps the failure while the loop goes on, so that later refused flags get their messages in
    // the same run.
    if (rc != 0) result = rc;
    if (stop) return rc;
  }
  // The closing zero of the list.
  parms->targetFlags.push_back(0);
  // The size includes the closing zero: 2048 passes, 2049 does not. The test comes before the cast
  // to 16 bits, so the stored length is the true one. This 102 replaces an earlier 400.
  if (parms->targetFlags.size() > kTargetFlagsMax) {
    nlprintf(1075, __FILE__, __LINE__);
    return kRcNoMemory;
  }
  parms->targetFlagsLen = static_cast<uint16_t>(parms->targetFlags.size());
  return result;
}

void DisplayHelp(void) {
  static const char* const lines[] = {
      "",
      "Usage: vlttrace Enable <pid> <options>",
      "",
      "                <pid>: client process ID",
      "                <options>: client trace options",
      "",
      "                   -PIPENameprefix=<pipe name prefix>",
      "                   -TRACEFIle=<trace file name>",
      "                   -TRACEFLags=<trace flags>",
      "                   -TRACEMax=<maximum trace size>",
      "                   -TRACESegsize=<maximum trace segement size",
      "",
      "       vlttrace Disable <pid>",
      "",
      "                <pid>: client process ID",
      "                <options>:",
      "",
      "                   -PIPENameprefix=<pipe name prefix>",
      "",
      "       vlttrace Query Pids [-Filter=[<spec>][*]]",
      "",
      "                <spec>: matches process names beginning with <spec>",
      "                *: matches 0 or more characters",
      "",
      "       vlttrace Query Trace <pid> [-ALl | -ON | -OFf | -BASic]",
      "",
      "                <pid>: client process ID",
      "                <options>:",
      "",
      "                   -PIPENameprefix=<pipe name prefix>",
      "",
  };
  for (const char* line : lines) pkPrintf(0, "%s\n", line);
  for (const char* line : kUsageClosing) pkPrintf(0, "%s\n", line);
}

}  // namespace vlttrace
