#include "programs/vltagent/shared/agent_hooks.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/core/anchor.h"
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
#include "programs/vltagent/session_thread.h"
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

int loginHook(int request, loginStruct_t* login) { return diLoginCallback(request, login); }

}  // namespace

void diRegisterHooks(void) {
  FrontEndHooks hooks{};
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
