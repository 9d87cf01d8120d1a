// Process set-up and clean-up of the library: the explicit set-up of the
// caller (kvdSetUp), the implicit one of a single-threaded session start
// (ApiSetUp), the final clean-up and the library's message sink.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/comm/crypto.h"
#include "common/core/bounded_copy.h"
#include "common/core/tracked_memory.h"
#include "common/core/common_startup.h"
#include "common/core/environment_table.h"
#include "common/core/thread_data.h"
#include "common/files/file_subsystem.h"
#include "common/messages/instrumentation.h"
#include "common/messages/log_files.h"
#include "common/messages/message_catalog.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_listener.h"
#include "common/options/client_options.h"
#include "common/options/pattern_match.h"
#include "common/platform/process.h"
#include "common/platform/threads.h"
#include "common/vserver/virtual_server.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_internal.h"

std::atomic<int> globalSetup{0};
pthread_mutex_t anchor_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t vltInit_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t message_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr int kMsgLogOpenFailed = 1398;
constexpr uint32_t kMsgCacheEntries = 10;
constexpr int kInstrWaitingOnApp = 24;
constexpr unsigned short kInstrClassApi = 2;
constexpr int kEncryptionAes128 = 1;
constexpr int kVirtualServerStopWaitMs = 1000;

// Set by the set-up that made the mutexes, so that a clean-up after a set-up
// that stopped before them destroys nothing.
bool mutexesMade = false;
// The trace listener was started by this set-up.
bool traceListenerStarted = false;
char traceFifoPrefix[1025] = "";
traceListenArg_t traceListenArg;
psThread_t traceListenThread;

// The nine output hooks of the message object: every message goes to the
// error log, never to a console of the host program.
nlsOutFunc_t apiOutputHooks[9] = {ApiLogMsg, ApiLogMsg, ApiLogMsg, ApiLogMsg, ApiLogMsg,
                                  ApiLogMsg, ApiLogMsg, ApiLogMsg, ApiLogMsg};

void traceEntry(uint32_t mtFlag, const char* callerName, const kvdEnvSetUp* setUp) {
  if (!TR_API) return;
  clientOptions* o = optionsP;
  trPrintf(__FILE__, __LINE__, "%s ENTRY: mtFlag is %d \n", callerName, static_cast<int>(mtFlag));
  trPrintf(__FILE__, __LINE__, "  vltiDir >%s<\n  vltiConfig >%s<\n  vltiLog >%s<\n  logName >%s<\n",
           o->dsDir, o->optFileName, o->logDir, o->errorLogName);
  if (setUp != nullptr && setUp->argv != nullptr && setUp->argv[0] != nullptr)
    trPrintf(__FILE__, __LINE__, "  argv[0] >%s<\n", setUp->argv[0]);
}

// Steps 8 and 9: the record's paths, the environment, the system
// information and the platform's initialisation.
int applyRecordAndEnvironment(const kvdEnvSetUp* setUp) {
  clientOptions* o = optionsP;
  if (setUp != nullptr) {
    if (setUp->vltiDir[0] != '\0') core::copyBounded(o->dsDir, sizeof o->dsDir, setUp->vltiDir);
    if (setUp->vltiConfig[0] != '\0')
      core::copyBounded(o->optFileName, sizeof o->optFileName, setUp->vltiConfig);
    if (setUp->vltiLog[0] != '\0') core::copyBounded(o->logDir, sizeof o->logDir, setUp->vltiLog);
    if (setUp->stVersion > 1 && setUp->logName[0] != '\0') {
      core::copyBounded(o->errorLogName, sizeof o->errorLogName, setUp->logName);
      o->optSetPreparsedErrLogName();
    }
  }
  o->optEnvVarInit();
  osSystemInfo_t* info = dsGetSystemInfo();
  if (setUp != nullptr && setUp->argv != nullptr) {
    info->argv = setUp->argv;
    return psInitialization(setUp->argv);
  }
  static char programName[kOptDirSize + 2];
  static char* argv[2] = {programName, nullptr};
  core::copyBounded(programName, sizeof programName, o->dsDir);
  size_t n = strlen(programName);
  if (n + 1 < sizeof programName) {
    programName[n] = '/';
    programName[n + 1] = '\0';
  }
  return psInitialization(argv);
}

// Steps 14 and 15: the error and schedule logs.
int openErrorLog(void) {
  clientOptions* o = optionsP;
  errorLogFile.InitializeLogFile(o->errorLogMax, "vlterlog.pru", o->errorLogRetention,
                                 o->errorLogRetentionDisp[0], 0, 0);
  schedLogFile.InitializeLogFile(o->schedLogMax, "vltsched.pru", o->schedLogRetention,
                                 o->schedLogRetentionDisp[0], 0, 0);
  if (errorLogFile.utOpenOutputFile(o->errorLogName) != nullptr) return 0;
  int error = errorLogFile.lastError;
  char* text = nullptr;
  // The message goes to the error log, which is not open: the trace keeps it.
  if (nlsprintf(text, kMsgLogOpenFailed, o->errorLogName, error, strerror(error)) > 0 && TR_API)
    trPrintf(__FILE__, __LINE__, "%s\n", text);
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  return error == EBADF ? api::kRcLogIsLink : api::kRcLogOpenFailed;
}

void startTraceListener(uint32_t mtFlag) {
  if (mtFlag != 1 || !optionsP->vltTraceListen) {
    if (TR_UTIL)
      trPrintf(__FILE__, __LINE__, "listenForTraceNotification thread will not be started.\n");
    return;
  }
  core::copyBounded(traceFifoPrefix, sizeof traceFifoPrefix, VLTAPI_TRACE_FIFO_PREFIX);
  traceListenArg = traceListenArg_t{};
  traceListenArg.prefix = traceFifoPrefix;
  traceListenArg.pid = static_cast<int>(getpid());
  ThreadCreate block;
  block.threadIdP = &traceListenThread;
  block.startRoutine = listenForTraceNotificationEntry;
  block.argument = &traceListenArg;
  int rc = startAPITraceListenThread(&block, "listenForTraceNotification");
  traceListenerStarted = rc == 1;
  if (!traceListenerStarted && TR_API)
    trPrintf(__FILE__, __LINE__, "listenForTraceNotification thread not started, rc = %d.\n", rc);
}

void finalCleanUp(void) {
  if (TR_API) trPrintf(__FILE__, __LINE__, "ApiCleanUp : Final exit \n");
  IxoraResetSigs();
  instrObj.instrStop(kInstrClassApi);
  if (DccVirtualServer::ccCheckUsedVirtualServer() == 1) {
    DccVirtualServer::ccCheckStopVirtualServer();
    psThreadDelay(kVirtualServerStopWaitMs);
  }
  if (!apiIsSingleThread() && optionsP->vltTraceListen && traceListenerStarted)
    shutdownTraceListenThread(traceFifoPrefix, 1);
  traceListenerStarted = false;
  psCleanUpatExit();
  clientOptions* o = optionsP;
  optionsP = nullptr;
  delete o;
  trClose(1);
  nlterm();
  if (errorLogFile.stream != nullptr) fclose(errorLogFile.stream);
  errorLogFile.stream = nullptr;
  errorLogFile.enabled = 0;
  if (schedLogFile.stream != nullptr) fclose(schedLogFile.stream);
  schedLogFile.stream = nullptr;
  schedLogFile.enabled = 0;
  delete_TraceObject();
  if (mutexesMade) {
    anMutexDestroy();
    vltInitMutexDestroy();
    msgMutexDestroy();
    mutexesMade = false;
  }
  FileSubsystemTerm();
  euFreeEnvironment(nullptr);
  dsCoreCleanUp();
  APIcaseInSensitive = 1;
  psSetThreadMode(0);
}

}  // namespace

int anMutexInit(void) { return pthread_mutex_init(&anchor_mutex, nullptr); }
int anMutexDestroy(void) { return pthread_mutex_destroy(&anchor_mutex); }
int vltInitMutexInit(void) { return pthread_mutex_init(&vltInit_mutex, nullptr); }
int vltInitMutexDestroy(void) { return pthread_mutex_destroy(&vltInit_mutex); }
int msgMutexInit(void) { return pthread_mutex_init(&message_mutex, nullptr); }
int msgMutexDestroy(void) { return pthread_mutex_destroy(&message_mutex); }

int apiIsSingleThread(void) { return bIsSingleThread.load() != 0 ? 1 : 0; }

void ApiLogMsg(char* text) {
  if (text != nullptr) LogMsg(text);
}

int16_t ApiSetUp(uint32_t mtFlag, kvdEnvSetUp* setUp, const char* configFile,
                 const char* optionString, const char* callerName) {
  if (mtFlag == 1 && optionsP != nullptr) return 0;
  apiRegisterHooks();
  int rc = dsCoreInit(apiOutputHooks, getenv("VLTI_LOCALE_OVERRIDE") != nullptr ? 0 : 1);
  if (rc != 0) return static_cast<int16_t>(rc);
  euGetEnvironment(nullptr);
  if (!mutexesMade) {
    anMutexInit();
    vltInitMutexInit();
    msgMutexInit();
    mutexesMade = true;
  }
  if (new_TraceObject(CLAPI, core::tsdKernelThreadId(psThreadSelf()), trTIDProc) != 0)
    return api::kRcNoMemory;
  trSetNoStdout();
  rc = FileSubsystemInit();
  if (rc != 0) return static_cast<int16_t>(rc);
  if (setUp != nullptr && setUp->stVersion > 2 && setUp->matchCaseSensitive != 0)
    APIcaseInSensitive = 0;

  clientOptions* options = new (std::nothrow) clientOptions(CLAPI);
  if (options == nullptr) return api::kRcNoMemory;
  optionsP = options;
  rc = applyRecordAndEnvironment(setUp);
  if (rc != 0) return static_cast<int16_t>(rc);

  optError* error = new_optError();
  if (error == nullptr) return api::kRcOptionErrorRecord;
  dsMiscInit();
  nlsReturnInfo_t info{};
  rc = nlinit(options->language, kMsgCacheEntries, options->dsDir, CLAPI, options->dateFormat,
              options->timeFormat, options->numberFormat, &info, nullptr);
  if (rc != 0) {
    delete_optError(error);
    return static_cast<int16_t>(rc);
  }
  core::copyBounded(options->language, sizeof options->language, info.language);
  options->dateFormat = info.dateFormat;
  options->timeFormat = info.timeFormat;
  options->numberFormat = info.numberFormat;

  char userFile[kOptPathSize];
  core::copyBounded(userFile, sizeof userFile, options->optFileName);
  options->optPrescanTrOpt(userFile, error);
  error->reset(error);
  rc = options->optPrescanSysOptFile(error);
  delete_optError(error);
  if (rc != 0) return static_cast<int16_t>(rc);

  rc = openErrorLog();
  if (rc != 0) return static_cast<int16_t>(rc);
  rc = SetAPIConfigOptions(options, configFile, optionString);
  if (rc != 0) return static_cast<int16_t>(rc);

  if (TEST_INSTRUMENT.on && TEST_INSTRUMENT.value != 0) {
    instrObj.instrInit(options->errorLogName, TEST_INSTRUMENT.value, TEST_INSTRLOG.on);
    instrObj.instrStart(kInstrClassApi);
  }
  traceEntry(mtFlag, callerName, setUp);
  if (options->encryptionType == kEncryptionAes128) {
    rc = zcxGlobalInit();
    if (rc != 0) return static_cast<int16_t>(rc);
  }
  rc = FileSubsystemPostInit();
  if (rc != 0) return static_cast<int16_t>(rc);
  startTraceListener(mtFlag);
  if (TR_API) trPrintf(__FILE__, __LINE__, "ApiSetUp : completed successfully\n");
  return 0;
}

int16_t ApiCleanUp(vltHandle_t* handle, int16_t rc) {
  int16_t result = 0;
  if (handle != nullptr && *handle != 0) result = apiCloseHandle(handle, rc);
  if (optionsP == nullptr) {
    // A set-up that stopped before its options object still made the core.
    if (globalSetup == 0 && mutexesMade) {
      delete_TraceObject();
      anMutexDestroy();
      vltInitMutexDestroy();
      msgMutexDestroy();
      mutexesMade = false;
      euFreeEnvironment(nullptr);
      dsCoreCleanUp();
      psSetThreadMode(0);
    }
    return result;
  }
  if (globalSetup == 0 && anListEmpty()) finalCleanUp();
  return result;
}

extern "C" {

VLTAPI_EXPORT vltRC_t kvdSetUp(uint32_t mtFlag, kvdEnvSetUp* setUp) {
  if (mtFlag == 1) psSetThreadMode(1);
  if (globalSetup != 0 || optionsP != nullptr) {
    if (setUp != nullptr && setUp->stVersion >= 4 && setUp->repeatSetUpAllowed != 0) return 0;
    return api::kRcSequence;
  }
  int16_t rc = ApiSetUp(mtFlag, setUp, nullptr, nullptr, "vltSetUp");
  if (rc != 0) {
    ApiCleanUp(nullptr, rc);
    return rc;
  }
  globalSetup = 1;
  instrObj.chgCategory(kInstrWaitingOnApp);
  if (TR_API) trPrintf(__FILE__, __LINE__, "%s EXIT: rc = >%d<.\n", "vltSetUp", 0);
  return 0;
}

VLTAPI_EXPORT vltRC_t vltSetUp(uint32_t mtFlag, vltEnvSetUp* setUp) {
  kvdEnvSetUp record;
  memset(&record, 0, sizeof record);
  record.stVersion = 4;
  if (setUp != nullptr) {
    record.argv = setUp->argv;
    if (setUp->vltiDir[0] != '\0')
      core::copyBounded(record.vltiDir, sizeof record.vltiDir, setUp->vltiDir);
    if (setUp->vltiConfig[0] != '\0')
      core::copyBounded(record.vltiConfig, sizeof record.vltiConfig, setUp->vltiConfig);
    if (setUp->vltiLog[0] != '\0')
      core::copyBounded(record.vltiLog, sizeof record.vltiLog, setUp->vltiLog);
    if (setUp->stVersion > 1 && setUp->logName[0] != '\0')
      core::copyBounded(record.logName, sizeof record.logName, setUp->logName);
    if (setUp->stVersion > 2) record.matchCaseSensitive = setUp->matchCaseSensitive;
    if (setUp->stVersion > 3) record.repeatSetUpAllowed = setUp->repeatSetUpAllowed;
  }
  return kvdSetUp(mtFlag, &record);
}

VLTAPI_EXPORT vltRC_t kvdCleanUp(uint32_t mtFlag) {
  if (globalSetup == 0) return 0;
  if (TR_API) trPrintf(__FILE__, __LINE__, "vltCleanUp ENTRY: mtFlag = %d. \n", static_cast<int>(mtFlag));
  if (!anListEmpty()) {
    instrObj.chgCategory(kInstrWaitingOnApp);
    return api::kRcSequence;
  }
  globalSetup = 0;
  ApiCleanUp(nullptr, 0);
  return 0;
}

VLTAPI_EXPORT vltRC_t vltCleanUp(uint32_t mtFlag) { return kvdCleanUp(mtFlag); }

}  // extern "C"
