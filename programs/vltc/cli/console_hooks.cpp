#include "programs/vltc/cli/console_hooks.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/comm/logon.h"
#include "common/core/dates.h"
#include "common/core/frontend_hooks.h"
#include "common/core/timers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/platform/files.h"
#include "common/platform/process.h"
#include "libraries/console/console_errors.h"
#include "libraries/console/console_password.h"
#include "programs/vltagent/console_relay.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/scheduler/session_requestor.h"

namespace {

constexpr int kGoOn = 140;
constexpr int kStopWaiting = 101;
constexpr int kNoPassword = 137;
constexpr int kTerminalFailed = 173;

void upper7Bit(char* text) {
  for (char* p = text; *p != '\0'; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
}

int askNodeName(loginStruct_t* login) {
  if (login->nodeBuffer == nullptr || login->nodeCapacity == 0) return 0;
  if (login->nodeBuffer[0] != '\0') {
    nlprintf(11084, login->nodeBuffer);
    fflush(stdout);
    return 0;
  }
  clErrPrintf(11083);
  char line[66] = "";
  if (fgets(line, sizeof line, stdin) == nullptr) line[0] = '\0';
  size_t length = strlen(line);
  if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
  upper7Bit(line);
  snprintf(login->nodeBuffer, login->nodeCapacity, "%s", line);
  fputs("\n", stderr);
  return 0;
}

int askPassword(loginStruct_t* login) {
  fflush(stdout);
  fflush(stderr);
  if (!psCanPrompt()) {
    nlprintf(2050);
    return kNoPassword;
  }
  if (login->passwordBuffer == nullptr || login->passwordCapacity == 0) return kNoPassword;
  memset(login->passwordBuffer, 0, login->passwordCapacity);
  const char* user = login->name != nullptr ? login->name : "";
  if (login->userIdFlag)
    clErrPrintf(11219, user);
  else
    clErrPrintf(11085, user);
  uint16_t size = login->passwordCapacity > 0xFFFF ? 0xFFFF
                                                   : static_cast<uint16_t>(login->passwordCapacity);
  int rc = clUtReadPassword(login->passwordBuffer, size);
  fputs("\n\n", stderr);
  if (rc != 0) {
    printf("\n");
    nlprintf(1839);
    return kTerminalFailed;
  }
  return login->passwordBuffer[0] != '\0' ? 0 : kNoPassword;
}

int showSignOn(loginStruct_t* login) {
  if (!login->connected) return 0;
  char date[kDateTextSize], time[kDateTextSize], date2[kDateTextSize], time2[kDateTextSize];
  dateFmt(&login->serverDate, date, time);
  dateFmt(&login->lastAccessDate, date2, time2);
  nlprintf(11109);
  nlprintf(11110, login->serverName != nullptr ? login->serverName : "",
           login->serverType != nullptr ? login->serverType : "");
  nlprintf(11111, login->serverVersion, login->serverRelease, login->serverLevel,
           login->serverSublevel);
  if (login->compression == 1) nlprintf(11114);
  if (login->compression == 2) nlprintf(11115);
  nlprintf(11112, date, time);
  nlprintf(11113, date2, time2);
  fflush(stdout);
  return 0;
}

// The notices of a password change, on standard error; the other notices
// show nothing here.
int showNotice(const loginStruct_t* login) {
  switch (login->statusCode) {
    case kLoginStatusChanged:
      clErrPrintf(11313);
      break;
    case kLoginStatusChangedAuthOff:
      clErrPrintf(1144);
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace

int clcConsoleInitHook(dsInitInfo*) { return clUtConsoleInit(); }

void clcConsoleTermHook(void) { clUtConsoleTerm(); }

int vltcLoginCallback(int request, loginStruct_t* login) {
  if (login == nullptr) return 0;
  switch (request) {
    case kLoginLogIn:
      return askNodeName(login);
    case kLoginAskPassword:
      return askPassword(login);
    case kLoginConnected:
      return showSignOn(login);
    case kLoginReportStatus:
      return showNotice(login);
    case kLoginConnectionInfo:
      return DoConnectionInfo(login);
    default:
      return 0;
  }
}

int clcPickHandler(void*, const char*, int) {
  const std::string command = std::string(clcCommandWord()) + " -PICK";
  return clcUnsupported(command.c_str(), nullptr);
}

void clRegisterVltcHooks(void) {
  FrontEndHooks hooks{};
  hooks.clConsoleInit = clcConsoleInitHook;
  hooks.clConsoleTerm = clcConsoleTermHook;
  hooks.clReportOptionError = clUtReportOptionError;
  hooks.clOutOfMemory = clUtOutOfMemory;
  hooks.gsLoginCallback = vltcLoginCallback;
  hooks.pkPickHandler = clcPickHandler;
  feRegisterHooks(&hooks);
}

int clcSleepCallbackFunc(uint16_t event, void* timer, void* controlBlock) {
  const VltcGlobalCB_t* cb = static_cast<const VltcGlobalCB_t*>(controlBlock);
  bool show = cb != nullptr && !cb->outputRedirected && cb->verbose;
  switch (event) {
    case 0:
      if (show) {
        nlprintf(11073);
        fflush(stdout);
      }
      return kGoOn;
    case 1: {
      char key = 0;
      if (cb != nullptr && !cb->outputRedirected && psKeyhit(&key) && (key == 'q' || key == 'Q'))
        return kStopWaiting;
      return kGoOn;
    }
    case 2: {
      if (!show || timer == nullptr) return kGoOn;
      int hours = 0, minutes = 0, seconds = 0;
      dsFormatTime(dsTimeRemaining(static_cast<dsTimer_t*>(timer)), &hours, &minutes, &seconds);
      char* text = nullptr;
      if (nlMessage(text, 11074, hours, minutes, seconds) != nullptr) {
        int written = putString(text);
        doBackSpace(written, 0);
        vltFree(text, __FILE__, __LINE__);
      }
      fflush(stdout);
      return kGoOn;
    }
    case 3:
      if (show) {
        nlprintf(11347);
        fflush(stdout);
      }
      return kGoOn;
    case 5:
      psSuspendCPU(1);
      return kGoOn;
    default:
      return kGoOn;
  }
}
