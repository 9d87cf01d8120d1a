// The scheduling mode (polling, or prompted with the session requestor or
// under the acceptor daemon) and the scheduler's side of the timer file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/comm/comm_object.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/process.h"
#include "common/platform/tcp_sockets.h"
#include "programs/vltc/scheduler/scheduler_constants.h"
#include "programs/vltc/scheduler/scheduler_private.h"
#include "programs/vltc/scheduler/session_requestor.h"
#include "programs/vltc/scheduler/timer_file.h"

namespace {

constexpr int32_t kSessionServerOnly = 2;
constexpr int kRcRequestorFailed = -50;
constexpr int kOptIdTcpClientPort = 364;

void logFileError(const char* format, const char* path, int error) {
  LogMsgf(format, path, error, strerror(error));
}

// The reason the SCHEDULE command ends with 12, on the console as well.
void reportUnreadable(const char* path, int error) { nlprintf(11339, path, strerror(error)); }

void copyText(char* to, size_t size, const std::string& from) {
  snprintf(to, size, "%s", from.c_str());
}

// Prompted mode with the scheduler's own listener.
int startRequestor(privSched_tag* priv, clientOptions* options) {
  bool serverOnly = options->sessionInitiation == kSessionServerOnly;
  uint32_t nonBlocking = psUseNonBlockingSockets(1) != 0 && !TEST_DISABLE_NONBLOCKING.on ? 1 : 0;
  auto* requestor = new (std::nothrow) DccSessionRequestor(options, serverOnly ? 1 : 0, nonBlocking);
  int rc = requestor != nullptr ? requestor->srInit() : 102;
  if (rc != 0) {
    delete requestor;
    srReplace(nullptr);
    if (serverOnly) {
      nlprintf(1017);
      return kRcRequestorFailed;
    }
    nlprintf(11335);
    priv->ClientSchedMode = sched::kModePolling;
    return 0;
  }
  srReplace(requestor);
  priv->ClientSchedMode = sched::kModePrompted;
  char address[1025] = {}, port[1025] = {};
  if (requestor->acceptorGetValue(1, address) == 0 || requestor->acceptorGetValue(2, port) == 0) {
    srReplace(nullptr);
    nlprintf(11276);
    return kRcRequestorFailed;
  }
  copyText(priv->hlAddress, sizeof priv->hlAddress, address);
  copyText(priv->llAddress, sizeof priv->llAddress, port);
  int listening = atoi(priv->llAddress);
  uint8_t source = 0;
  bool explicitPort = options->optGetSourceEntry(kOptIdTcpClientPort, &source) != 0 && source != 0;
  if (explicitPort && options->tcpClientPort != listening) {
    srReplace(nullptr);
    nlprintf(1018, static_cast<int>(options->tcpClientPort));
    return kRcRequestorFailed;
  }
  nlprintf(991, listening);
  return 0;
}

}  // namespace

int InitSchedulerMode(SchedObj_t* scheduler, clientOptions* options) {
  privSched_tag* priv = scheduler->priv;
  if (options->schedMode == sched::kModePolling) {
    srReplace(nullptr);
    priv->ClientSchedMode = sched::kModePolling;
    return 0;
  }
  if (options->schedMode != sched::kModePrompted) {
    srReplace(nullptr);
    nlprintf(1816);
    nlprintf(11335);
    priv->ClientSchedMode = sched::kModePolling;
    return 0;
  }
  if (options->commMethod != kCommMethodTcpIp && options->commMethod != kCommMethodTcpIpV6) {
    // Polling keeps no listener: a requestor from an earlier mode goes.
    srReplace(nullptr);
    nlprintf(11334);
    nlprintf(11335);
    priv->ClientSchedMode = sched::kModePolling;
    return 0;
  }
  if (priv->usingExternalTimer == 1) {
    // The daemon listens for the server, not the scheduler.
    srReplace(nullptr);
    priv->ClientSchedMode = sched::kModePrompted;
    return ReadSocketDetails(priv->timerFileName, priv->hlAddress, priv->llAddress);
  }
  return startRequestor(priv, options);
}

int UseExternalTimer(SchedObj_t* scheduler, const char* timerFile) {
  privSched_tag* priv = scheduler->priv;
  if (psStoreSchedIDforCad() != 0) return -1;
  priv->usingExternalTimer = 1;
  delete[] priv->timerFileName;
  size_t length = strlen(timerFile);
  priv->timerFileName = new (std::nothrow) char[length + 1];
  if (priv->timerFileName == nullptr) return -1;
  memcpy(priv->timerFileName, timerFile, length + 1);
  priv->executeOnQuery = 0;
  std::string line;
  int error = timerfile::readFirstLine(timerFile, timerfile::kFirstTokenRead, &line);
  if (error != 0 && error != EIO) {
    logFileError("UseExternalTimer:  Unable to open timer file '%s', errno=%d, error:%s", timerFile,
                 error);
    reportUnreadable(timerFile, error);
    return -1;
  }
  LogSchedMsg("The Scheduler is under the control of the KVD Scheduler Daemon\n");
  if (error == EIO) {
    logFileError("UseExternalTimer:  Unable to read timer file '%s',errno=%d, error:%s", timerFile,
                 error);
    reportUnreadable(timerFile, error);
    return -1;
  }
  if (timerfile::firstTokenIsExecute(line)) priv->executeOnQuery = 1;
  return 0;
}

int ReadSocketDetails(const char* timerFile, char* hlAddress, char* llAddress) {
  if (timerFile == nullptr) return -1;
  std::string line;
  int error = timerfile::readFirstLine(timerFile, timerfile::kSocketLineRead, &line);
  if (error != 0 && error != EIO) {
    logFileError("ReadSocketDetails:  Unable to open timer file '%s', errno=%d, error:%s", timerFile,
                 error);
    reportUnreadable(timerFile, error);
    return -1;
  }
  if (error == EIO) {
    logFileError("ReadSocketDetails:  Unable to read timer file '%s', errno=%d, error:%s", timerFile,
                 error);
    reportUnreadable(timerFile, error);
    return -1;
  }
  std::string port, address;
  if (!timerfile::parseSocketDetails(line, &port, &address)) {
    nlprintf(11349, timerFile);
    return -1;
  }
  copyText(llAddress, timerfile::kPortMax + 1, port);
  copyText(hlAddress, timerfile::kAddressMax + 1, address);
  return 0;
}

std::string schedTimerText(privSched_tag* priv) {
  timerfile::SchedulerAnswer answer;
  answer.prompted = priv->agreedSchedMode == sched::kModePrompted;
  answer.sleepMinutes = priv->sleepMinutes;
  answer.execute = priv->executeOnQuery == 1;
  const ScheduledCmd& cmd = priv->currentSched;
  if (cmd.nameLen >= 1) {
    answer.name = cmd.schedName;
    answer.action = cmd.actionName;
    answer.objects = cmd.objects;
    answer.options = cmd.options;
    char dateText[kDateTextSize] = "";
    dateFmt(&cmd.startDate, dateText, nullptr);
    // A short date is padded with blanks for the console's columns.
    for (size_t n = strlen(dateText); n > 0 && dateText[n - 1] == ' '; --n) dateText[n - 1] = '\0';
    char start[kDateTimeTextSize + 16];
    snprintf(start, sizeof start, "%02d:%02d:%02d %s", cmd.startDate.hour, cmd.startDate.min,
             cmd.startDate.sec, dateText);
    answer.start = start;
  }
  return timerfile::schedulerText(answer);
}

void HandleWriteSleep(privSched_tag* priv, schedState_t* next) {
  *next = schedStop;
  if (priv->timerFileName == nullptr) return;
  int error = timerfile::replaceFile(priv->timerFileName, schedTimerText(priv));
  if (error == ELOOP || error == EINVAL || error == EACCES || error == ENOENT || error == EEXIST) {
    logFileError("HandleWriteSleep:  Unable to create timer file '%s', errno=%d, error:%s",
                 priv->timerFileName, error);
  } else if (error != 0) {
    logFileError("HandleWriteSleep: Error writing timer file '%s', errno=%d, error:%s",
                 priv->timerFileName, error);
  }
}
