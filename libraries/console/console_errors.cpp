#include "libraries/console/console_errors.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "common/comm/logon.h"
#include "common/core/return_code.h"
#include "common/core/secure_wipe.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_subsystem.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/rc_log.h"
#include "common/operations/rc_map.h"
#include "common/options/client_options.h"
#include "common/platform/process.h"

namespace {

constexpr int kGrowBy = 20;
constexpr int kMsgFrame = 11315;

// The follow-up message of an option error code, 0 for none.
int followUp(int rc) {
  switch (rc) {
    case 148: return 1041;
    case 149: return 1042;
    case 400: return 1038;
    case 402: return 1043;
    case 408: return 1219;
    case 410: return 1037;
    case 411: return 1039;
    case 412: return 1040;
    case 420: return 297;
    default: return 0;
  }
}

void raiseRC(int msgNum) {
  GlobalRC* rc = GlobalRC::Instance();
  if (rc != nullptr) rc->set(msgNum);
}

}  // namespace

void clErrPrintf(int msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  char* text = nullptr;
  nlvsprintf(text, msgNum, args);
  va_end(args);
  if (text != nullptr) {
    fputs(text, stderr);
    fflush(stderr);
    vltFree(text, __FILE__, __LINE__);
  }
  raiseRC(msgNum);
}

void ProcessError2(int rc, Sess_o* sess, const char* text1, const char* text2,
                   const char* text3, int number, const char* file, uint16_t line) {
  if (TR_GENERAL)
    trPrintf(__FILE__, __LINE__, "ProcessError2: rc=%d, from=%s(%d)\n", rc,
             file != nullptr ? file : "", static_cast<int>(line));
  int msgNum = DccRCMap::ccMap(rc);
  raiseRC(msgNum);
  switch (rc) {
    case 0:
    case 121:
    case 144:
    case 159:
      return;
    case 168:
      clErrPrintf(1503, optionsP != nullptr ? optionsP->serverName : "");
      return;
    default:
      break;
  }
  // 15: shown on standard output with its line end, the error log and the
  // server's event log.
  DccRCLog::ccLog(sess, 15, msgNum, rc, text1, text2, text3, number);
  if (rc == 102) psOutOfMemoryAbort();
}

void clUtReportOptionError(optError* error) {
  if (error == nullptr) return;
  int rc = static_cast<int>(error->rc);
  switch (rc) {
    case 102: nlprintf(1098); return;
    case 162: nlprintf(1251, error->fileName); return;
    case 401: nlprintf(990, error->fileName); return;
    case 405: nlprintf(1218); return;
    case 406: nlprintf(1035, error->fileName); return;
    case 409: nlprintf(1217); return;
    case 421: nlprintf(1156, error->fileName); return;
    case 424: nlprintf(1465); return;
    case 425: nlprintf(1466); return;
    case 600: nlprintf(1131); return;
    case 601: nlprintf(1130); return;
    case 4606: nlprintf(1482, fsubGetClusterRS()); return;
    default: break;
  }
  if (rc >= 4600 && rc <= 4605) {
    nlprintf(1476 + (rc - 4600));
    return;
  }
  nlprintf(1036, error->optionName, error->fileName, static_cast<int>(error->lineNumber),
           error->line);
  int next = followUp(rc);
  if (next != 0) nlprintf(next);
}

void ReportOptionErrorEx(int rc, int lineNumber, const char* optionName, const char* statement,
                         const char* sourceName) {
  const char* source = sourceName != nullptr ? sourceName : "";
  clErrPrintf(kMsgFrame);
  switch (rc) {
    case 406: clErrPrintf(1035, source); break;
    case 409: clErrPrintf(1217); break;
    case 419: clErrPrintf(262); break;
    case 405: clErrPrintf(1218); break;
    case 102: clErrPrintf(1098); break;
    case 600: clErrPrintf(1131); break;
    case 601: clErrPrintf(1130); break;
    case 162: clErrPrintf(1251, source); break;
    case 421: clErrPrintf(1156, source); break;
    case 4604: clErrPrintf(1480); break;
    default: {
      clErrPrintf(1036, optionName != nullptr ? optionName : "", source, lineNumber,
                  statement != nullptr ? statement : "Not Supplied");
      int next = followUp(rc);
      if (next == 297)
        nlprintf(next);
      else if (next != 0)
        clErrPrintf(next);
      break;
    }
  }
  clErrPrintf(kMsgFrame);
}

void ReportOptionError(int rc, int lineNumber, const char* optionName, const char* statement,
                       const char* sourceName) {
  if (optionName == nullptr) return;
  char* name = strdup(optionName);
  if (name == nullptr) return;
  ReportOptionErrorEx(rc, lineNumber, name, statement, sourceName);
  free(name);
}

void clUtOutOfMemory(int line) {
  printf("CRITICAL ERROR: unable to allocate memory for initialization.\n");
  printf("                file (%s), line (%d)\n", __FILE__, line);
  fflush(stdout);
  vltFreeMemoryList();
  exit(12);
}

int clGetParsingSpace(char*** array, int* count, int* capacity, int freeElements) {
  if (*array == nullptr) {
    *array = static_cast<char**>(vltCalloc(kGrowBy, sizeof(char*), __FILE__, __LINE__));
    if (*array == nullptr) return 102;
    *capacity = kGrowBy;
    return 0;
  }
  if (*count < *capacity) return 0;
  int grown = *capacity + kGrowBy;
  char** bigger = static_cast<char**>(
      vltRealloc(*array, static_cast<size_t>(grown) * sizeof(char*), __FILE__, __LINE__));
  if (bigger == nullptr) {
    if (freeElements)
      for (int i = 0; i < *count; ++i)
        if ((*array)[i] != nullptr) vltFree((*array)[i], __FILE__, __LINE__);
    vltFree(*array, __FILE__, __LINE__);
    *array = nullptr;
    *count = 0;
    return 102;
  }
  for (int i = *count; i < grown; ++i) bigger[i] = nullptr;
  *array = bigger;
  *capacity = grown;
  return 0;
}

void clUtExit(int code) { exit(code); }

int SetPassword(int /*clientType*/, char** operands, uint16_t count, Sess_o* sess) {
  if (count > 2) {
    clErrPrintf(1102);
    return 1;
  }
  char* oldPassword = count >= 1 && operands != nullptr ? operands[0] : nullptr;
  char* newPassword = count >= 2 && operands != nullptr ? operands[1] : nullptr;
  if (oldPassword != nullptr)
    for (char* p = oldPassword; *p != '\0'; ++p)
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  if (newPassword != nullptr)
    for (char* p = newPassword; *p != '\0'; ++p)
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  return NewPassword(sess, oldPassword, newPassword);
}

int clUtExitingNotification(int /*rc*/) { return 0; }
