// QUERY PIDS: the client processes of the host, from the process status
// command, in four aligned columns.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/core/cstring.h"
#include "common/core/keyword_match.h"
#include "common/core/linked_list.h"
#include "common/core/stream_wrappers.h"
#include "common/core/token_scan.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/process.h"
#include "programs/vlttrace/vlttrace.h"
#include "programs/vlttrace/vlttrace_constants.h"

namespace vlttrace {

namespace {

constexpr int kRcNoMemory = 102;

struct pgmNameAndDesc {
  const char* name;
  const char* description;
};

// The client programs of the product family on its several platforms.
constexpr pgmNameAndDesc pgmNameAndDescTable[] = {
    {"vltc.exe", "Backup-Archive Client (CLI)"},
    {"vlt.exe", "Backup-Archive Client (GUI)"},
    {"vltagent.exe", "Remote Client Agent"},
    {"vltcad.exe", "Client Acceptor"},
    {"vltcsvc.exe", "Scheduler Service"},
    {"kvdjbbd.exe", "Journal Service"},
    {"vltagent.nlm", "Remote Client Agent"},
    {"vltc.nlm", "Backup-Archive Client (CLI)"},
    {"vltcad.nlm", "Client Acceptor"},
    {"vltc", "Backup-Archive Client (CLI)"},
    {"vltagent", "Remote Client Agent"},
    {"vltcad", "Client Acceptor"},
    {"VLTC", "Backup-Archive Client (CLI)"},
    {"KVD BACKUP", "Backup-Archive Client (GUI)"},
    {"VLTAGENT", "Remote Client Agent"},
    {"VLTCAD", "Client Acceptor"},
    {"vdmvlt.exe", "Shieldkeep for Verdmail (GUI)"},
    {"vdmvltc.exe", "Shieldkeep for Verdmail (CLI)"},
    {"dgxexc.exe", "Shieldkeep for Microsoft Exchange (GUI)"},
    {"dgxexcc.exe", "Shieldkeep for Microsoft Exchange (CLI)"},
    {"dgxsql.exe", "Shieldkeep for Microsoft SQL Server (GUI)"},
    {"dgxsqlc.exe", "Shieldkeep for Microsoft SQL Server (CLI)"},
    {" vdmvltc", "Shieldkeep for Verdmail (CLI)"},
};

const char kEmptyCommand[] = "Empty command column.";

char* copyText(const char* text, size_t length) {
  char* copy = static_cast<char*>(vltMalloc(length + 1, __FILE__, __LINE__));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// One output line of at most kProcessLineMax characters, without its line
// end; the rest of a longer line is read and dropped, so that its tail is
// never taken for a process. False at the end of the output.
bool readLine(FILE* output, std::string* line) {
  line->clear();
  int ch;
  bool any = false;
  while ((ch = fgetc(output)) != EOF) {
    any = true;
    if (ch == '\n') break;
    if (line->size() < static_cast<size_t>(kProcessLineMax)) line->push_back(static_cast<char>(ch));
  }
  return any;
}

// The next blank-delimited word at *cursor: its start and length.
size_t nextWord(const char** cursor, const char** start) {
  const char* p = *cursor;
  while (*p == ' ' || *p == '\t') ++p;
  *start = p;
  while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
  *cursor = p;
  return static_cast<size_t>(p - *start);
}

// Gathers one line: 0 (kept or skipped) or 102.
int gatherLine(processData* data, const std::string& line, const char* filter) {
  const char* cursor = line.c_str();
  const char* pid = nullptr;
  const char* user = nullptr;
  size_t pidLength = nextWord(&cursor, &pid);
  size_t userLength = nextWord(&cursor, &user);
  if (pidLength == 0) return 0;
  while (*cursor == ' ' || *cursor == '\t') ++cursor;
  const char* commandColumn = *cursor != '\0' ? cursor : kEmptyCommand;

  char token[kMaxQuotedToken + 1];
  const char* position = commandColumn;
  int rc = GetQuotedToken(&position, token);
  if (rc != 0) {
    // One unreadable command line hides only its own process.
    if (TR_UTIL)
      trPrintf(__FILE__, __LINE__, "Process %.*s skipped: its command column gives %d.\n",
               static_cast<int>(pidLength), pid, rc);
    return 0;
  }
  const char* slash = strrchr(token, '/');
  const char* program = slash != nullptr ? slash + 1 : token;
  const char* description = FindProgramDescription(program);
  if (filter == nullptr) {
    if (description == nullptr) return 0;
  } else if (Match(program, static_cast<int>(strlen(program)), filter,
                   static_cast<int>(strlen(filter)), '*', '?', 0) != 1) {
    return 0;
  }

  processEntry* entry = static_cast<processEntry*>(vltCalloc(1, sizeof(processEntry), __FILE__, __LINE__));
  if (entry != nullptr) {
    entry->pid = copyText(pid, pidLength);
    entry->user = copyText(user, userLength);
    entry->cmdLine = copyText(commandColumn, strlen(commandColumn));
    entry->description = description;
  }
  if (entry == nullptr || entry->pid == nullptr || entry->user == nullptr ||
      entry->cmdLine == nullptr || data->list->InsertAtBottom(data->list, entry) == nullptr) {
    ProcessEntryDestructor(entry);
    nlprintf(1075, __FILE__, __LINE__);
    return kRcNoMemory;
  }
  data->maxPid = std::max(data->maxPid, pidLength);
  data->maxUser = std::max(data->maxUser, userLength);
  data->maxCmdLine = std::max(data->maxCmdLine, strlen(entry->cmdLine));
  if (description != nullptr) data->maxDescription = std::max(data->maxDescription, strlen(description));
  return 0;
}

// The shell word of a path: in single quotes, each quote of its own written
// as '\''.
std::string shellQuoted(const char* path) {
  std::string quoted = "'";
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\'')
      quoted += "'\\''";
    else
      quoted += *p;
  }
  return quoted + "'";
}

std::string temporaryDirectory() {
  const char* dir = getenv("TMPDIR");
  if (dir == nullptr || dir[0] != '/') dir = "/tmp";
  std::string text = dir;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

void ProcessEntryDestructor(void* data) {
  processEntry* entry = static_cast<processEntry*>(data);
  if (entry == nullptr) return;
  if (entry->pid != nullptr) vltFree(entry->pid, __FILE__, __LINE__);
  if (entry->cmdLine != nullptr) vltFree(entry->cmdLine, __FILE__, __LINE__);
  if (entry->user != nullptr) vltFree(entry->user, __FILE__, __LINE__);
  vltFree(entry, __FILE__, __LINE__);
}

int ProcessEntryCompare(const void* a, const void* b, void* /*argument*/) {
  const processEntry* first = static_cast<const processEntry*>(static_cast<const llNode_t*>(a)->data);
  const processEntry* second = static_cast<const processEntry*>(static_cast<const llNode_t*>(b)->data);
  return StriCmp(first->cmdLine, second->cmdLine);
}

const char* FindProgramDescription(const char* programName) {
  for (const pgmNameAndDesc& row : pgmNameAndDescTable)
    if (StriCmp(programName, row.name) == 0) return row.description;
  return nullptr;
}

int psParseProcessOutput(processData* data, FILE* output, const char* filter) {
  if (filter != nullptr && filter[0] == '\0') filter = nullptr;
  std::string line;
  if (!readLine(output, &line)) return 0;  // the header
  while (readLine(output, &line)) {
    int rc = gatherLine(data, line, filter);
    if (rc != 0) return rc;
  }
  return 0;
}

int psGetProcessData(processData* data, const char* filter) {
  data->maxPid = data->maxCmdLine = data->maxUser = data->maxDescription = 0;
  // A new file of its own (mode 0600), never one that is already there.
  std::string path = temporaryDirectory() + "/vlttraceXXXXXX";
  int fd = mkstemp(path.data());
  if (fd < 0) {
    // Said, and counted as an error: an empty listing would read as "no
    // client runs".
    int error = errno;
    std::string why = "No temporary file can be made as " + path + ": " + strerror(error) + ".\n";
    nlprintf(9999, __FILE__, __LINE__, why.c_str());
    return -1;
  }
  std::string command = std::string(kProcessStatusCommand) + " > " + shellQuoted(path.c_str());
  int status = psCmdExecute(command.c_str(), 1, nullptr);
  if (TR_UTIL) trPrintf(__FILE__, __LINE__, "'%s' returned %d.\n", command.c_str(), status);
  // The shell wrote through a descriptor of its own: ours still reads from
  // the start.
  FILE* output = fdopen(fd, "r");
  int rc = -1;
  if (output != nullptr) {
    rc = psParseProcessOutput(data, output, filter);
    fclose(output);
  } else {
    close(fd);
  }
  unlink(path.c_str());
  return rc;
}

void DisplayProcessData(processData* data) {
  if (data->list == nullptr || data->list->IsEmpty(data->list)) {
    nlprintf(2800);
    return;
  }
  static const char kPid[] = "PROCESS ID";
  static const char kOwner[] = "PROCESS OWNER";
  static const char kDescription[] = "DESCRIPTION";
  static const char kExecutable[] = "EXECUTABLE NAME";
  int pidWidth = static_cast<int>(std::max(data->maxPid, strlen(kPid)));
  int userWidth = static_cast<int>(std::max(data->maxUser, strlen(kOwner)));
  int descWidth = static_cast<int>(std::max(data->maxDescription, strlen(kDescription)));
  int cmdWidth = static_cast<int>(std::max(data->maxCmdLine, strlen(kExecutable)));
  const char* format = "%*s   %-*s   %-*s   %-*s\n";
  pkPrintf(0, format, pidWidth, kPid, userWidth, kOwner, descWidth, kDescription, cmdWidth,
           kExecutable);
  for (llNode_t* node = data->list->GetNextItem(data->list, nullptr); node != nullptr;
       node = data->list->GetNextItem(data->list, node)) {
    const processEntry* entry = static_cast<const processEntry*>(node->data);
    pkPrintf(0, format, pidWidth, entry->pid, userWidth, entry->user, descWidth,
             entry->description != nullptr ? entry->description : "", cmdWidth, entry->cmdLine);
  }
  fflush(stdout);
}

int HandleQuery(const std::vector<std::string>& args, requesterParms* parms) {
  if (args.size() < 2) {
    nlprintf(2807, "QUERY");
    return -1;
  }
  parms->qType = GetQueryType(args[1].c_str());
  switch (parms->qType) {
    case qtTrace:
      parms->cmdName = "QUERY TRACE";
      return HandleQueryTrace(args, parms);
    case qtPids: {
      parms->cmdName = "QUERY PIDS";
      processData data;
      data.list = new_LinkedList(ProcessEntryDestructor, 0);
      if (data.list == nullptr) {
        nlprintf(1075, __FILE__, __LINE__);
        return kRcNoMemory;
      }
      int rc = ParseFlags(args, 2, parms);
      if (rc == 0) rc = psGetProcessData(&data, parms->filter.c_str());
      if (rc == 0) {
        data.list->SortList(data.list, ProcessEntryCompare, nullptr);
        DisplayProcessData(&data);
      }
      delete_LinkedList(data.list);
      return rc;
    }
    case qtUnknown: {
      std::string typed = args[0] + " " + args[1];
      nlprintf(1141, typed.c_str());
      return -1;
    }
    case qtError:
      break;
  }
  return -1;
}

}  // namespace vlttrace
