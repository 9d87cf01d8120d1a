#include "programs/vltagent/shared/agent_hooks.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/core/anchor.h"
#include "common/messages/console.h"
#include "common/messages/log_files.h"
#include "common/messages/message_catalog.h"
#include "common/platform/errno_translate.h"
#include "programs/vltagent/shared/process_control.h"
#include "common/core/common_startup.h"
#include "common/core/cstring.h"
#include "common/core/tracked_memory.h"
#include "common/core/frontend_hooks.h"
#include "common/core/option_manager.h"
#include "common/files/file_subsystem.h"
#include "common/platform/files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "programs/vltagent/agent_state.h"
#include "programs/vltagent/shared/login_relay.h"

namespace {

constexpr int kArgumentMax = 1278;
constexpr int kRcInvalidOption = 400;
constexpr int kRcNoCheck = 408;

// Guards jgTempFileName (common start-up), the report file last named.
std::mutex reportLock;

// At least three characters of name, all a prefix of it.
bool abbreviates(const std::string& given, const char* name) {
  return given.size() >= 3 && strncmp(name, given.c_str(), given.size()) == 0;
}

clientOptions* processOptions() {
  Optmgr_t* mgr = GAnchorP != nullptr ? static_cast<Optmgr_t*>(GAnchorP->get(1)) : nullptr;
  return mgr != nullptr ? mgr->optmgrReturnOptBlock() : nullptr;
}

consoleObj_o* consoleObjectP = nullptr;
std::string webLogPath, webPrunePath;  // the log keeps a pointer to the prune path
constexpr const char* kDefaultLogDir = "/opt/morvane/kvd/client/ba/bin";

const char* consoleName(const dsInitInfo* info) { return info != nullptr && info->clientType == 6 ? "vltcad" : "vltagent"; }

int loginHook(int request, loginStruct_t* login) { return diLoginCallback(request, login); }

}  // namespace

void diRegisterHooks(void) {
  FrontEndHooks hooks{};
  hooks.clConsoleInit = diConsoleInit;
  hooks.clConsoleReset = diConsoleReset;
  hooks.clConsoleTerm = diConsoleTerm;
  hooks.clOutOfMemory = diOutOfMemory;
  hooks.clOverrideOptions = diOverrideOptions;
  hooks.clReportOptionError = diReportOptionError;
  hooks.clBetweenFiles = diBetweenFiles;
  hooks.gsLoginCallback = loginHook;
  hooks.pkPickHandler = diPickHandler;
  feRegisterHooks(&hooks);
}

int diBetweenFiles(int argc, char** argv) {
  if (argc <= 6 || argv == nullptr) return 0;
  if (argv[6] != nullptr && argv[6][0] == '\0') {
    agent::setHasOptionArguments(0);
    return 0;
  }
  for (int i = 6; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    agent::setHasOptionArguments(1);
    if (strlen(argv[i]) > static_cast<size_t>(kArgumentMax)) {
      nlfprintf(stderr, 1246, kArgumentMax + 1);
      return -1;
    }
    std::string arg = argv[i];
    size_t eq = arg.find('=');
    std::string name = arg.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
    for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (name.empty() || name[0] != '-') {
      nlfprintf(stderr, 267, argv[i]);
      return -1;
    }
    std::string bare = name.substr(1);
    const bool secret = abbreviates(bare, "PASSWORD");
    if (TR_GENERAL) {
      trPrintf(__FILE__, __LINE__, "Argument %d is: '%s'", i, name.c_str());
      if (eq != std::string::npos)
        trPrintf(__FILE__, __LINE__, "   value: %s\n", secret ? "****" : value.c_str());
      else
        trPrintf(__FILE__, __LINE__, "\n");
    }
    if (abbreviates(bare, "NOTRACE")) {
      trReset(1);
      continue;
    }
    if (secret && eq != std::string::npos) {
      // Process listings must not show it.
      memset(argv[i] + eq + 1, 0, strlen(argv[i] + eq + 1));
    }
    if (abbreviates(bare, "NODENAME")) {
      nlfprintf(stderr, 267, argv[i]);
      return -1;
    }
    if (abbreviates(bare, "OPTFILE")) continue;
    clientOptions* options = processOptions();
    int rc = options != nullptr ? options->optValidateOptionCL(value.c_str(), bare.c_str(), 0, 1, kOptSrcAppl) : 0;
    if (secret) {
      std::fill(value.begin(), value.end(), '\0');
    }
    if (rc != 0 && rc != kRcNoCheck) {
      nlfprintf(stderr, 267, argv[i]);
      return kRcInvalidOption;
    }
    if (bare == "CLUSTERNODE" && options != nullptr) options->optSetPreparsedClusterNode();
  }
  return 0;
}

void diOverrideOptions(clientOptions* options) {
  if (options == nullptr) return;
  options->nfsTimeout = 0;
  if (!agent::isLibrary.load()) options->passwordAccess = 1;
}

void diReportOptionError(optError* error) { diReportOptionErrorTo(error, nullptr); }

const char* diOptionReportFile(void) {
  std::lock_guard<std::mutex> hold(reportLock);
  static thread_local std::string copy;
  copy = jgTempFileName != nullptr ? jgTempFileName : "";
  return copy.c_str();
}

void diReportOptionErrorTo(optError* error, const char* reportFile) {
  if (error == nullptr) return;
  const int rc = static_cast<int>(error->rc);
  std::string fileName = error->fileName;
  if (!fileName.empty() && fileName.find('/') == std::string::npos) {
    std::string absolute(kCurrentDirMax + 2 + fileName.size() + 1, '\0');
    psBuildCurrentPath(absolute.data(), fileName.c_str());
    if (absolute[0] != '\0') fileName = absolute.c_str();
  }
  FILE* report = nullptr;
  {
    std::lock_guard<std::mutex> hold(reportLock);
    if (reportFile != nullptr && reportFile[0] != '\0' &&
        (jgTempFileName == nullptr || strcmp(jgTempFileName, reportFile) != 0)) {
      if (jgTempFileName != nullptr) vltFree(jgTempFileName, __FILE__, __LINE__);
      jgTempFileName = StrDup(reportFile);
    }
    if (jgTempFileName != nullptr && jgTempFileName[0] != '\0') report = fopen(jgTempFileName, "a");
  }
  const char* option = error->optionName;
  const char* second = error->line;
  const int line = static_cast<int>(error->lineNumber);
  auto key = [&](const char* text) {
    if (report != nullptr) fputs(text, report);
  };
  auto optionLines = [&]() {
    if (report != nullptr) fprintf(report, "COM_Options_Emsg\n%s\n%s\n%d\n%s\n", option, fileName.c_str(), line, second);
  };
  switch (rc) {
    case 102: nlprintf(1098); key("CLI_Terminate_No_Memory\n"); break;
    case 148: nlprintf(1041); key("COM_Patt_Must_Begin_With_Dir\n"); break;
    case 149: nlprintf(1042); key("COM_Patt_Missing_Delim\n"); break;
    case 162: nlprintf(1251, fileName.c_str()); key("CLI_FS_Not_Ready\n"); break;
    case 400: nlprintf(1036, option, fileName.c_str(), line, second); optionLines(); break;
    case 401:
      if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "RC_OPT_CLIENTOPT_MISSING ignored.\n");
      if (report != nullptr) fclose(report);
      return;
    case 402: nlprintf(1043); optionLines(); break;
    case 405: nlprintf(1218); key("CLI_Abort_No_Host_Addr\n"); break;
    case 406:
      nlprintf(1035, fileName.c_str());
      if (report != nullptr) fprintf(report, "COM_OptFileNotFound\n%s\n", fileName.c_str());
      break;
    case 408: nlprintf(1219); key("CLI_Abort_Machine_Same\n"); break;
    case 409: nlprintf(1217); key("CLI_Abort_No_Server\n"); break;
    case 410:
      nlprintf(1037);
      if (report != nullptr) fprintf(report, "COM_Invalid_Keyword\n%d\n", line);
      break;
    case 411: nlprintf(1039); key("COM_Patt_Too_Complex\n"); break;
    case 412: nlprintf(1040); key("COM_Patt_Missing_Bracket\n"); break;
    case 420: nlprintf(297); key("WQC_FILE_OPEN_FAILED\n"); break;
    case 421: nlprintf(1156, fileName.c_str()); key("COM_Invalid_Nodename\n"); break;
    case 600: nlprintf(1131); key("CLI_Dup_Label\n"); break;
    case 601: nlprintf(1130); key("CLI_No_Label\n"); break;
    case 4604: nlprintf(1480); key("CLI_Cluster_Service_Not_Enabled\n"); break;
    case 4606: {
      int code = fsubGetClusterRS();
      nlprintf(1482, std::to_string(code).c_str());
      if (report != nullptr) fprintf(report, "CLI_Cluster_Unknown_Error\n%d\n", code);
      break;
    }
    default: nlprintf(1236); key("CLI_Unexpected_Error\n"); break;
  }
  if (report != nullptr) {
    fputs("------\n", report);
    fflush(report);
    fclose(report);
  }
}

// ---- The web-client log --------------------------------------------------------

consoleObj_o* diConsole(void) { return consoleObjectP; }

void diConsoleMsgHandler(char* text) {
  if (consoleObjectP != nullptr && text != nullptr) consoleObjectP->writeMessage(consoleObjectP, text);
}

int diConsoleInit(dsInitInfo* info) {
  std::string path = info != nullptr && info->argc > 0 && info->argv != nullptr && info->argv[0] != nullptr
                         ? info->argv[0]
                         : "";
  size_t slash = path.rfind('/');
  path = slash == std::string::npos ? std::string("vltwebcl.log") : path.substr(0, slash + 1) + "vltwebcl.log";
  consoleObjectP = new_ConsoleObj(1, consoleName(info), path.c_str(), nullptr, 0);
  if (consoleObjectP == nullptr) return 102;
  if (nlsObject_t* nls = getNlsGlobalObjectHandle(); nls != nullptr)
    for (nlsOutFunc_t& slot : nls->outputCallbacks) slot = diConsoleMsgHandler;
  return 0;
}

void diConsoleTerm(void) {
  if (nlsObject_t* nls = getNlsGlobalObjectHandle(); nls != nullptr)
    for (nlsOutFunc_t& slot : nls->outputCallbacks)
      if (slot == diConsoleMsgHandler) slot = nullptr;
  delete_ConsoleObj(consoleObjectP);
  consoleObjectP = nullptr;
}

void diOutOfMemory(int line) {
  printf("CRITICAL ERROR: unable to allocate memory for initialization.\n");
  printf("                file (%s), line (%d)\n", "diinit", line);
  fflush(stdout);
}

int diConsoleReset(dsInitInfo* info) {
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "clConsoleReset() Entry\n");
  clientOptions* options = processOptions();
  std::string dir = options != nullptr ? options->logDir : "";
  if (dir.empty() || dir.find('/') == std::string::npos) {
    const char* pwd = getenv("PWD");
    dir = pwd != nullptr ? pwd : kDefaultLogDir;
  }
  if (!dir.empty() && dir.back() != '/') dir += "/";
  webPrunePath = dir + "vltwebcl.pru";
  webLogPath = dir + "vltwebcl.log";
  const uint32_t maxSize = options != nullptr ? options->schedLogMax : 0;
  const uint32_t days = options != nullptr ? options->schedLogRetention : 10000;
  const char letter = options != nullptr && options->schedLogRetentionDisp[0] == 'S' ? 'S' : 'D';
  webLogFile.InitializeLogFile(maxSize, webPrunePath.c_str(), days, letter, 0, 0);
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Opening cad console log: %s\n", webLogPath.c_str());
  FILE* stream = webLogFile.utOpenOutputFile(webLogPath.c_str());
  if (stream == nullptr) {
    int err = errno;
    int code = TransErrno(err, "fopen");
    if (info != nullptr) {
      info->errorShown = 1;
      info->rc = code;
    }
    if (TR_GENERAL)
      trPrintf(__FILE__, __LINE__, "Open failed for the web log, errno: %d, %sexitcode: %d\n", err, strerror(err),
               code);
    return -1;
  }
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "The web log file handle is: %p\n", static_cast<void*>(stream));
  if (consoleObjectP == nullptr) return 0;
  consoleObjectP->resetConsObj(consoleObjectP, consoleName(info), webLogPath.c_str(),
                               letter == 'S' ? webPrunePath.c_str() : nullptr, static_cast<uint16_t>(days));
  if (TEST_INSTALLCONSOLE.on) {
    if (TEST_INSTALLCONSOLE.value == 0) {
      consoleObjectP->installConsoleCallback(consoleObjectP, consolePrintfCallback, nullptr);
    } else if (TEST_INSTALLCONSOLE.value == 1) {
      if (psdiInstallConsoleCallback(consoleObjectP, info != nullptr ? info->clientType : 0) != 0)
        consoleObjectP->writeMessage(consoleObjectP, "Error installing console callback function.\n");
    } else {
      consoleObjectP->writeMessage(consoleObjectP, "Invalid value for INSTALLCONSOLE testflag.\n");
    }
  }
  return 0;
}
