// vlttrace: the trace utility's start-up and command dispatch. It runs as
// root only, on one thread (the platform's mutexes do nothing), one command
// per run; the exit code is the process return code that the catalogue
// messages of the run raised. Internal failures are "VLM9999E" lines that
// raise nothing.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/core/common_startup.h"
#include "common/core/cstring.h"
#include "common/core/dates.h"
#include "common/core/return_code.h"
#include "common/core/stream_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/locale.h"
#include "common/messages/message_catalog.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/threads.h"
#include "programs/vlttrace/vlttrace.h"
#include "programs/vlttrace/vlttrace_constants.h"

namespace {

constexpr int kExitStartFailed = 12;

[[noreturn]] void finish(int code) {
  fflush(stdout);
  trClose(0);
  exit(code);
}

// A catalogue text without its line end, or null.
char* noticeText(int msgNum, const char* insert) {
  char* text = nullptr;
  if (insert != nullptr)
    nlsprintf(text, msgNum, insert);
  else
    nlsprintf(text, msgNum);
  if (text == nullptr) return nullptr;
  size_t length = strlen(text);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) text[--length] = '\0';
  return text;
}

void printBanner() {
  char date[kDateTimeTextSize] = {};
  psDateTimeToString(time(nullptr), date);
  nlprintf(15002, 6, 1, 5, 0, " ", date);
  char* notice = noticeText(15755, vlttrace::kNoticeYear);
  char* rights = noticeText(15756, nullptr);
  if (notice != nullptr && rights != nullptr) pkPrintf(0, "%s %s\n\n", notice, rights);
  if (notice != nullptr) vltFree(notice, __FILE__, __LINE__);
  if (rights != nullptr) vltFree(rights, __FILE__, __LINE__);
}

// Step 3: VLT_DIR, else the installed directory.
const char* installDirectory() {
  const char* dir = getenv("VLT_DIR");
  return dir != nullptr && dir[0] != '\0' ? dir : vlttrace::kDefaultInstallDir;
}

int dispatch(std::vector<std::string>& args, vlttrace::requesterParms* parms) {
  using namespace vlttrace;
  parms->cmd = GetCmd(args[0].c_str());
  switch (parms->cmd) {
    case cmdEnable:
      parms->cmdName = "ENABLE";
      return HandleEnable(args, parms);
    case cmdDisable:
      parms->cmdName = "DISABLE";
      return HandleDisable(args, parms);
    case cmdQuery:
      return HandleQuery(args, parms);
    case cmdHelp:
      for (size_t i = 1; i < args.size(); ++i) nlprintf(1108, args[i].c_str(), "HELP");
      DisplayHelp();
      return 0;
    case cmdUnknown:
      nlprintf(1141, args[0].c_str());
      DisplayHelp();
      return 0;
    case cmdError:
      break;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  psSetThreadMode(0);
  // A target that goes away while we write must give a failed write, not
  // end the utility.
  signal(SIGPIPE, SIG_IGN);
  if (dsCoreInit(nullptr, 1) != 0) {
    pkPrintf(0, "VLM9999E %s(%d): newNlsGlobalObject() returned NULL. Program cannot continue.\n",
             __FILE__, __LINE__);
    return kExitStartFailed;
  }
  int rc = new_TraceObject(UtlAppl, platform::traceThreadId(), nullptr);
  if (rc != 0) {
    pkPrintf(0, "VLM9999E %s(%d): new_TraceObject() rc = %d\n", __FILE__, __LINE__, rc);
    return kExitStartFailed;
  }
  // A utility names its catalogue file; the directory of the user's
  // language is chosen by the message system.
  char repository[kNlsPathLimit] = {};
  getDefaultLangRepos(repository, 0, installDirectory());
  rc = nlinit(repository, vlttrace::kMessageCacheSize, installDirectory(), CLUtlAppl, 0, 0, 0,
              nullptr, nullptr);
  if (rc != 0) {
    pkPrintf(0, "VLM9999E %s(%d): nlinit() rc = %d\n", __FILE__, __LINE__, rc);
    return kExitStartFailed;
  }
  printBanner();
  if (getuid() != 0) {
    nlprintf(351);
    pkPrintf(0, "\n");
    finish(kExitStartFailed);
  }
  if (argc < 2) {
    vlttrace::DisplayHelp();
    finish(GlobalRC::Instance()->get());
  }

  std::vector<std::string> args;
  bool debug = false;
  for (int i = 1; i < argc; ++i) {
    if (StriCmp(argv[i], "-DEBUG") == 0)
      debug = true;
    else
      args.emplace_back(argv[i]);
  }
  if (debug) {
    trEnable(vlttrace::kDebugTraceClasses, 1);
    trBegin(vlttrace::kDebugTraceFile, 1);
  }
  vlttrace::requesterParms parms;
  // "-DEBUG" alone leaves no command: the usage says what there is.
  if (args.empty())
    vlttrace::DisplayHelp();
  else
    dispatch(args, &parms);
  pkPrintf(0, "\n");
  finish(GlobalRC::Instance()->get());
}
