// The trace utility: switches the trace of a running client process on and
// off, asks it for its trace state, and lists the client processes of the
// host. One command per run, on one thread.
//
// Command line (keywords in any case, abbreviated down to their minimum):
//   ENABLE <pid> [flags]        DISABLE <pid> [flags]
//   QUERY TRACE <pid> [flags]   QUERY PIDS [-FILTER=<pattern>]   HELP
// "-DEBUG" anywhere is taken out before the command is read and starts the
// utility's own trace into vlttrace.dbg.
//
// Target-flag list, sent unchanged in the enable and query verbs: every
// argument meant for the target, with its leading "-", each ended by a zero
// byte, the list ended by one more zero byte; at most 2048 bytes in all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct LinkedList_t;

namespace vlttrace {

enum command : int {
  cmdEnable = 0,
  cmdDisable = 1,
  cmdHelp = 2,
  cmdQuery = 3,
  cmdUnknown = 4,
  cmdError = 5,
};

enum queryType : int {
  qtPids = 0,
  qtTrace = 1,
  qtUnknown = 2,
  qtError = 3,
};

enum requesterFlag : int {
  rfDebug = 0,
  rfFilter = 1,
  rfPipeNamePrefix = 2,
  rfUnknown = 3,
  rfError = 4,
};

// The run's record. An empty prefix or filter is none: a flag that names
// one without a value is refused.
struct requesterParms {
  command cmd = cmdUnknown;
  const char* cmdName = "";  // "ENABLE", "DISABLE", "QUERY PIDS" or "QUERY TRACE"
  int debug = 0;
  queryType qType = qtUnknown;
  uint16_t targetFlagsLen = 0;  // the list's length, closing zero included
  std::string pipeNamePrefix;
  std::string pid;  // as typed
  std::string filter;
  std::vector<uint8_t> targetFlags;  // the list, closed once parsing is done
};

// Keyword lookups: the word is upper-cased and tried against the table's
// rows in order (Abbrev with each row's minimum).
command GetCmd(const char* word);
queryType GetQueryType(const char* word);
requesterFlag GetRequesterFlag(const char* name);

// Parses args[first..] into the record for its command. 0, 400 (a flag that
// the command does not take, or one without its value) or 102 (the target
// flags pass 2048 bytes, or no memory), after the messages that say why.
int ParseFlags(const std::vector<std::string>& args, size_t first, requesterParms* parms);

// The usage text, to standard output.
void DisplayHelp(void);

// ENABLE, DISABLE and QUERY TRACE: one conversation with the target's trace
// listener. args holds the command words. The result is for the trace;
// the exit code follows the messages issued on the way.
int HandleEnable(const std::vector<std::string>& args, requesterParms* parms);
int HandleDisable(const std::vector<std::string>& args, requesterParms* parms);
int HandleQueryTrace(const std::vector<std::string>& args, requesterParms* parms);

// QUERY: chooses between PIDS and TRACE.
int HandleQuery(const std::vector<std::string>& args, requesterParms* parms);

// ---- The process list ------------------------------------------------------------

// One listed process; the texts are owned, the description points into the
// client-program table (null when the program is not there).
struct processEntry {
  char* pid;
  char* cmdLine;
  char* user;
  const char* description;
};

struct processData {
  size_t maxPid = 0;
  size_t maxCmdLine = 0;
  size_t maxUser = 0;
  size_t maxDescription = 0;
  LinkedList_t* list = nullptr;  // owns its entries (ProcessEntryDestructor)
};

void ProcessEntryDestructor(void* entry);
// Ascending by command line, letter case ignored.
int ProcessEntryCompare(const void* a, const void* b, void* argument);

// The description of a client program (case ignored), null when none.
const char* FindProgramDescription(const char* programName);

// Runs the process status command into a new temporary file and gathers its
// processes (psParseProcessOutput). 0, -1 when the temporary file cannot be
// made or read, or 102.
int psGetProcessData(processData* data, const char* filter);
// Gathers the processes of process status output (the first line is its
// header). Without a filter (null or empty) only the client programs are
// kept; with one, the programs whose name matches it, case counting. A
// command column that cannot be read as a token is skipped. 0 or 102.
int psParseProcessOutput(processData* data, FILE* output, const char* filter);
// Prints the list in four columns, or message 2800 when it is empty.
void DisplayProcessData(processData* data);

}  // namespace vlttrace
