#include "common/core/common_startup.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "common/comm/comm_object.h"
#include "common/comm/crypto.h"
#include "common/comm/key_ring.h"
#include "common/comm/session_table.h"
#include "common/core/anchor.h"
#include "common/core/bounded_copy.h"
#include "common/core/core_constants.h"
#include "common/core/cstring.h"
#include "common/core/environment_table.h"
#include "common/core/frontend_hooks.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/option_manager.h"
#include "common/core/product_level.h"
#include "common/core/return_code.h"
#include "common/core/thread_data.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_mutexes.h"
#include "common/files/file_subsystem.h"
#include "common/files/fs_statistics.h"
#include "common/localdb/delta_compression.h"
#include "common/messages/instrumentation.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_listener.h"
#include "common/options/client_options.h"
#include "common/options/keyword_table.h"
#include "common/options/option_ids.h"
#include "common/platform/client_util.h"
#include "common/platform/files.h"
#include "common/platform/password_file.h"
#include "common/platform/plugin_table.h"
#include "common/platform/process.h"
#include "common/platform/threads.h"
#include "common/sources/staging_directory.h"
#include "common/vserver/virtual_server.h"

char* jgTempFileName = nullptr;

namespace {

struct ClientTypeRow {
  const char* tag;
  bool accepted;
  int threadMode;  // 1 multi-threaded, 0 single-threaded
};

constexpr std::array<ClientTypeRow, 13> kClientTypes = {{
    {"[ctCLBackup  ]", true, 1},
    {"[ctCLAdmin   ]", true, 1},
    {"[ctGUIBackup ]", true, 1},
    {"[ctODBCDriver]", true, 0},
    {"[ctCLAPI     ]", false, 0},
    {"[ctCLSpaceMGT]", true, 0},
    {"[ctDICAD     ]", true, 1},
    {"[ctDIWebClien]", true, 1},
    {"[ctJBBDaemon ]", false, 0},
    {"[ctUtlAppl   ]", false, 0},
    {"[ctCLUtlAppl ]", false, 0},
    {"[ctGUIUtlAppl]", false, 0},
    {"[ctDIJavaGUI ]", true, 1},
}};

// Set by dsMiscInit, cleared by dsCoreCleanUp. Start-up and shutdown run on
// the main thread before other threads exist, so it takes no lock.
bool coreInitialised = false;

constexpr int kMaxPath = 1024;

// Anchor slots of the two managers.
constexpr unsigned kThreadMgrSlot = 0;
constexpr unsigned kOptionMgrSlot = 1;

// Thread data still held after the clean-ups: give the threads this long.
constexpr int kTsdSettleMs = 1000;

// Thread data key index 1 of the main thread: the process options.
constexpr int kOptionsKeyIndex = 1;

// Size of the catalogue's message cache.
constexpr uint32_t kMsgCacheEntries = 10;

// The user options file name that start-up hands to the prescan.
constexpr size_t kOptFileNameBufSize = 1280;

constexpr int kRcNoMemory = 102;
constexpr int kRcOptionInvalid = 400;
constexpr int kRcNoUserOptFile = 401;
constexpr int kRcOptFileMissing = 406;
constexpr int kRcErrorLogPair = 424;
constexpr int kRcSchedLogPair = 425;
constexpr int kRcTraceFileFailed = 426;
constexpr int kRcLogOpenFailed = 427;
constexpr int kRcLogBadFile = 959;
constexpr int kOptIdUnknown = 999;
constexpr uint16_t kLogKeepAllDays = 10000;
constexpr int kEncryptionAes128 = 1;
constexpr int kFsubNotAvailable = -303;

constexpr int kMsgOptionInvalid = 1107;
constexpr int kMsgFsubNotAvailable = 1403;
constexpr int kMsgFsubFailed = 1404;
constexpr int kMsgLogWriteFailed = 1520;
constexpr int kMsgAuditBanner = 13381;
constexpr int kSeverityError = 6;
constexpr int kSeveritySevere = 7;

core::StartupStepObserver stepObserver = nullptr;

void stepDone(const char* step) {
  if (stepObserver != nullptr) stepObserver(step);
}

// ---- Process-wide state of start-up -----------------------------------------------

// Paths that shutdown removes; from the first dsCommonInit to shutdown.
LinkedList_t* tempFileRegistry = nullptr;

// The raw values of the early options, in the list's order.
char* earlyOptFile = nullptr;
char* earlyServerName = nullptr;
char* earlyTraceFile = nullptr;
char* earlyTraceFlags = nullptr;
char* earlyTraceMax = nullptr;
char* earlyTraceSegSize = nullptr;
char* earlyTestFlags = nullptr;
char* earlyErrorLogName = nullptr;
char* earlyErrorLogRetention = nullptr;
char* earlyErrorLogMax = nullptr;
char* earlySchedLogName = nullptr;
char* earlySchedLogRetention = nullptr;
char* earlyAuditLogging = nullptr;
char* earlyAuditLogName = nullptr;
char* earlySchedLogMax = nullptr;

const earlyOption_t kEarlyOptions[] = {
    {options::kOptIdOptFile, &earlyOptFile},
    {options::kOptIdServerName, &earlyServerName},
    {options::kOptIdTraceFile, &earlyTraceFile},
    {375, &earlyTraceFlags},  // TRACEFLAGS
    {options::kOptIdTraceMax, &earlyTraceMax},
    {options::kOptIdTraceSegSize, &earlyTraceSegSize},
    {370, &earlyTestFlags},  // TESTFLAGS
    {options::kOptIdErrorLogName, &earlyErrorLogName},
    {options::kOptIdErrorLogRetention, &earlyErrorLogRetention},
    {options::kOptIdErrorLogMax, &earlyErrorLogMax},
    {options::kOptIdSchedLogName, &earlySchedLogName},
    {options::kOptIdSchedLogRetention, &earlySchedLogRetention},
    {208, &earlyAuditLogging},  // AUDITLOGGING
    {options::kOptIdAuditLogName, &earlyAuditLogName},
    {options::kOptIdSchedLogMax, &earlySchedLogMax},
    {kOptIdUnknown, nullptr},
};

// A user options file name that start-up handed back through optFileName.
char* reportedOptFileName = nullptr;

// Set once start-up has started the trace listener, so that shutdown stops
// only a listener that runs (a stop request to none would wait in vain).
bool traceListenerStarted = false;

void freeString(char*& text) {
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  text = nullptr;
}

// Step 41, and shutdown after a start-up that stopped before it.
void freeEarlyOptionValues() {
  for (const earlyOption_t* e = kEarlyOptions; e->id != kOptIdUnknown; ++e) freeString(*e->value);
}

void handBackOptFileName(dsInitInfo* info, const char* name) {
  char* copy = StrDup(name != nullptr ? name : "");
  freeString(reportedOptFileName);
  reportedOptFileName = copy;
  info->optFileName = reportedOptFileName;
}

// ---- Helpers of the steps ------------------------------------------------------------

// Stops the threads that are still running and runs the thread-data
// clean-ups, while the anchor still leads to both managers.
void stopThreads() {
  Thread_o* threadMgr = static_cast<Thread_o*>(GAnchorP->get(kThreadMgrSlot));
  void* optionMgr = GAnchorP->get(kOptionMgrSlot);
  if (threadMgr != nullptr && optionMgr != nullptr) {
    if (DccVirtualServer::ccCheckUsedVirtualServer()) DccVirtualServer::ccCheckStopVirtualServer();
    threadMgr->ExitAllThreads(threadMgr);
    pkTSD_callCleanUps();
    // The wait ends as soon as the last thread has let go of its data; a
    // thread that never does still has the full second.
    if (pkTSDscanTSD())
      core::tsdAwaitRelease(kTsdSettleMs);
    else if (TR_THREAD)
      trPrintf(__FILE__, __LINE__, "TSD clean, i is %d\n", 0);
  }
  pkTSDfinalCleanUps();
}

// The installation directory: VLT_DIR when it is set and not empty, else the
// fixed path.
void defaultInstallDir() {
  if (envVLT_DIR != nullptr && envVLT_DIR[0] != '\0') return;
  if (envVLT_DIR != nullptr) vltFree(envVLT_DIR, __FILE__, __LINE__);
  envVLT_DIR = StrDup(core::kDefaultInstallDir);
}

// A step of start-up failed: the result of dsCommonInitRemaining.
int fail(dsInitInfo* info, int rc, int errorShown) {
  info->rc = rc;
  if (errorShown) info->errorShown = 1;
  return -1;
}

// A step failed after the option manager was made but before the anchor that
// shutdown finds it through: release it and its options here.
int failWithoutAnchor(dsInitInfo* info, Optmgr_t* optionMgr, int rc, int errorShown) {
  optmgrCleanUpOpt(optionMgr->optmgrReturnOptBlock());
  optionMgr->optionsBlock = nullptr;
  optionsP = nullptr;
  delete_OptionMgrObject(optionMgr);
  return fail(info, rc, errorShown);
}

void reportOptionError(Optmgr_t* optionMgr, optError* error) {
  if (optionMgr->reportHook != nullptr && error != nullptr) optionMgr->reportHook(error);
}

// Message 1107 with the option as typed: into msgText and shown at once.
void showInvalidOption(dsInitInfo* info, const char* typedName) {
  char* text = nullptr;
  nlsprintf(text, kMsgOptionInvalid, typedName);
  if (text == nullptr) return;
  core::copyBounded(info->msgText, sizeof info->msgText, text);
  msgOut(kSeverityError, text);
  vltFree(text, __FILE__, __LINE__);
}

// Steps 16 and 34 (type 12): the last argument from the sixth on that names a
// file under /tmp/.
void rememberJavaGuiTempFile(const dsInitInfo* info) {
  if (info->clientType != DIJavaGUI || info->argc <= 5) return;
  freeString(jgTempFileName);
  for (int i = 5; i < info->argc; ++i)
    if (info->argv[i] != nullptr && strstr(info->argv[i], "/tmp/") != nullptr) {
      freeString(jgTempFileName);
      jgTempFileName = StrDup(info->argv[i]);
    }
}

// The code of a log that failed to open.
int logOpenFailure(const DLogFile& log) {
  return log.lastError == EBADF ? kRcLogBadFile : kRcLogOpenFailed;
}

// Step 17: the prescan of the user options file. 0 to go on, else the result.
// A missing user options file lets start-up go on with rc 406 (or 401), so
// that a front end can tell the user that no options file was found.
int prescanUserOptions(dsInitInfo* info, Optmgr_t* optionMgr, clientOptions* options,
                       const char* nameBuf, optError* e1, bool guiRun) {
  int c = options->optPrescanTrOpt(nameBuf, e1);
  if (c == 0) return 0;
  info->rc = c;
  e1->rc = static_cast<uint32_t>(c);
  if (c == kRcOptFileMissing && guiRun) {
    handBackOptFileName(info, options->optFileName);
    e1->reset(e1);
    if (options->optPostProcessOptions(e1) != 0) {
      int code = static_cast<int>(e1->rc);
      delete_optError(e1);
      return fail(info, code, 0);
    }
    return 0;
  }
  if (c == kRcOptFileMissing) {
    handBackOptFileName(info, e1->fileName);
    bool named = (envVLT_CONFIG != nullptr && envVLT_CONFIG[0] != '\0') || earlyOptFile != nullptr;
    if (!named)
      e1->rc = kRcNoUserOptFile;
    else
      info->errorShown = 1;
    reportOptionError(optionMgr, e1);
    return 0;
  }
  info->errorShown = 1;
  if (c != kRcTraceFileFailed) reportOptionError(optionMgr, e1);
  delete_optError(e1);
  return -1;
}

// Steps 23 to 25: the log objects, the error log and the audit log.
int openLogs(dsInitInfo* info, clientOptions* options) {
  errorLogFile.InitializeLogFile(options->errorLogMax, "vlterlog.pru", options->errorLogRetention,
                                 options->errorLogRetentionDisp[0], 0, 0);
  schedLogFile.InitializeLogFile(options->schedLogMax, "vltsched.pru", options->schedLogRetention,
                                 options->schedLogRetentionDisp[0], 0, 0);
  auditLogFile.InitializeLogFile(0, "vlterlog.pru", kLogKeepAllDays, 'D',
                                 static_cast<uint32_t>(options->auditLogging), 0);
  stepDone("log objects");

  if (errorLogFile.utOpenOutputFile(options->errorLogName) == nullptr)
    return fail(info, logOpenFailure(errorLogFile), 1);
  stepDone("error log");

  if (options->optIsAuditLoggingEnabled()) {
    // The system leaves the code of a failed audit log open to us: the one
    // the error log gives.
    if (auditLogFile.utOpenOutputFile(options->auditLogName) == nullptr)
      return fail(info, logOpenFailure(auditLogFile), 1);
    char* text = nullptr;
    nlsprintf(text, kMsgAuditBanner, 6, 1, 5, 0, " ");
    if (text != nullptr) {
      LogAuditMsg(text);
      vltFree(text, __FILE__, __LINE__);
    }
    stepDone("audit log");
  }
  return 0;
}

// Step 26: a set-up error the file subsystem deferred until the error log is
// open.
int reportDeferredFileError(dsInitInfo* info) {
  fileSybsystemInfo_t* fsub = getFileSubsystemInfoHandle();
  if (fsub->deferredRC == 0) return 0;
  char* text = nullptr;
  nlsprintf(text, fsub->deferredRC == kFsubNotAvailable ? kMsgFsubNotAvailable : kMsgFsubFailed,
            fsub->deferredName);
  if (text != nullptr) {
    LogMsg(text);
    vltFree(text, __FILE__, __LINE__);
  }
  return fail(info, fsub->deferredRC, 1);
}

// Steps 31 to 35: both option files and their post-processing.
int readOptionFiles(dsInitInfo* info, Optmgr_t* optionMgr, clientOptions* options) {
  int r = optionMgr->optmgrRead_opt(options, 1);
  if (r != 0) return fail(info, r, 1);
  stepDone("user options file");
  r = clBetweenFiles(info->argc, info->argv);
  if (r != 0) return fail(info, r, 1);
  stepDone("between the option files");
  r = optionMgr->optmgrRead_sys(options, 1);
  if (r != 0) return fail(info, r, 1);
  stepDone("system options file");

  optError* e2 = new_optError();
  if (e2 == nullptr) return fail(info, kRcNoMemory, 0);
  rememberJavaGuiTempFile(info);
  int c = info->clientType == CLAdmin ? options->optPostProcessAdminOptions()
                                      : options->optPostProcessOptions(e2);
  if (c != 0) {
    bool kept = c == kRcErrorLogPair || c == kRcSchedLogPair || (c >= 4600 && c <= 4606);
    reportOptionError(optionMgr, e2);
    delete_optError(e2);
    return fail(info, kept ? c : kRcOptionInvalid, 1);
  }
  delete_optError(e2);
  stepDone("option post-processing");
  return 0;
}

// Steps 37 to 42: instrumentation, crypto, system information, the file
// subsystem's completion, the early values and the trace listener.
int finishStartup(dsInitInfo* info, Thread_o* threadMgr, clientOptions* options) {
  int32_t type = info->clientType;
  if (TEST_INSTRUMENT.on && TEST_INSTRUMENT.value != 0) {
    instrObj.instrInit(options->errorLogName, TEST_INSTRUMENT.value, TEST_INSTRLOG.on);
    stepDone("instrumentation");
  }
  if (info->initCrypto != 0 && options->encryptionType == kEncryptionAes128) {
    int r = zcxGlobalInit();
    if (r != 0) return fail(info, r, 0);
    stepDone("crypto library");
  }
  dsGetSystemInfo();
  stepDone("system information");
  int r = FileSubsystemPostInit();
  if (r != 0) return fail(info, r, 0);
  stepDone("file subsystem completion");
  freeEarlyOptionValues();
  stepDone("early option values freed");

  if (type != DICAD && type != CLAdmin) {
    if (options->vltTraceListen) {
      if (TR_UTIL) trPrintf(__FILE__, __LINE__, "Starting listenForTraceNotification thread.\n");
      traceListenerStarted = startTraceListenThread(threadMgr) == 1;
      stepDone("trace listener");
    } else if (TR_UTIL) {
      trPrintf(__FILE__, __LINE__, "listenForTraceNotification thread will not be started.\n");
    }
  }
  return 0;
}

void closeLog(DLogFile& log) {
  if (log.stream != nullptr) fclose(log.stream);
  log.stream = nullptr;
  log.enabled = 0;
}

// Shutdown: a log that recorded a write error tells the system log.
void reportLogWriteError(const DLogFile& log) {
  if (log.lastError == 0) return;
  psLogNlsMsg(kMsgLogWriteFailed, kSeveritySevere, 1, log.lastError, strerror(log.lastError));
}

}  // namespace

const char* cliTypeTag(int32_t type) {
  if (type < 0 || type >= static_cast<int32_t>(kClientTypes.size())) return nullptr;
  return kClientTypes[type].tag;
}

int dsCommonInit(dsInitInfo* info) {
  info->rc = 0;
  if (tempFileRegistry == nullptr) {
    tempFileRegistry = new_LinkedList(StandardFreeDestructor, 0);
    if (tempFileRegistry == nullptr) {
      info->rc = kRcNoMemory;
      return -1;
    }
  }
  int r = dsCommonInitCore(info->clientType, info->outputCallbacks);
  if (r != 0) {
    info->rc = r;
    return -1;
  }
  r = dsCommonInitRemaining(info);
  if (r != 0) return r;
  baCleanupStagingDirectory();
  stepDone("staging directory");
  return 0;
}

int dsCommonInitCore(cliType_t type, nlsOutFunc_t* outputCallbacks) {
  int32_t t = type;
  if (t < 0 || t >= static_cast<int32_t>(kClientTypes.size()) || !kClientTypes[t].accepted)
    return -1;
  psSetThreadMode(kClientTypes[t].threadMode);
  int r = dsCoreInit(outputCallbacks, 1);
  if (r != 0) return r;
  euGetEnvironment(nullptr);
  return 0;
}

int dsCommonInitRemaining(dsInitInfo* info) {
  psSetArgcArgv(info->argc, info->argv);
  stepDone("arguments");
  defaultInstallDir();
  stepDone("installation directory");

  if (clConsoleInit(info) != 0) {
    clOutOfMemory(__LINE__);
    return fail(info, kRcNoMemory, 1);
  }

  if (new_TraceObject(info->clientType, core::tsdKernelThreadId(psThreadSelf()), trTIDProc) != 0) {
    clOutOfMemory(__LINE__);
    return fail(info, kRcNoMemory, 1);
  }
  stepDone("trace object");
  int32_t type = info->clientType;
  const bool guiRun = type == GUIBackup;
  if (type == DICAD || type == DIWebClient || type == DIJavaGUI) trSetNoStdout();

  int r = FileSubsystemInit();
  if (r != 0) return fail(info, r, 0);
  stepDone("file subsystem");

  Optmgr_t* optionMgr = new_OptionMgrObject(type, clOverrideOptions, clReportOptionError);
  if (optionMgr == nullptr) {
    clOutOfMemory(__LINE__);
    return fail(info, kRcNoMemory, 1);
  }
  stepDone("option manager");

  r = getNlsGlobalObjectHandle()->initMsgSys(nullptr, nullptr, type, kMsgCacheEntries,
                                             envVLT_DIR, nullptr);
  if (r != 0) return failWithoutAnchor(info, optionMgr, r, 1);
  info->msgSysReady = 1;
  stepDone("message catalogue");

  // The early values stay in their slots until step 41, or until shutdown
  // frees what a failed start-up left.
  r = ProcEarlyOpts(info, kEarlyOptions, type == DICAD ? 1 : 0);
  if (r != 0) return failWithoutAnchor(info, optionMgr, info->rc, 0);
  stepDone("early options");

  if (earlyOptFile != nullptr)
    optionMgr->optmgrSetOptFileName(earlyOptFile);
  else if (info->optFileName != nullptr)
    optionMgr->optmgrSetOptFileName(info->optFileName);
  char nameBuf[kOptFileNameBufSize] = "";
  core::copyBounded(nameBuf, sizeof nameBuf, optionMgr->optmgrGetOptFileName());
  stepDone("user options file name");

  r = pkTSDinit();
  if (r != 0) return failWithoutAnchor(info, optionMgr, r, 0);
  stepDone("thread-data keys");

  Thread_o* threadMgr = new_ThreadMgrObject(info->tsdCleanUpTable);
  if (threadMgr == nullptr) return failWithoutAnchor(info, optionMgr, kRcNoMemory, 0);
  stepDone("thread manager");

  info->anchorP = new DccAnchor();
  GAnchorP = info->anchorP;
  info->anchorP->store(kThreadMgrSlot, threadMgr);
  info->anchorP->store(kOptionMgrSlot, optionMgr);
  stepDone("anchor");

  r = psCommonInit(info);
  if (r != 0) return fail(info, r, 0);
  stepDone("platform");

  clientOptions* options = optionMgr->optmgrReturnOptBlock();
  optError* e1 = new_optError();
  if (e1 == nullptr) return fail(info, kRcNoMemory, 0);
  rememberJavaGuiTempFile(info);
  r = prescanUserOptions(info, optionMgr, options, nameBuf, e1, guiRun);
  if (r != 0) return r;
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Just did prescan for trace and log info.\n");
  stepDone("user options prescan");

  r = optionMgr->optmgrNlinit(info->msgText);
  if (r != 0) {
    delete_optError(e1);
    return fail(info, r, 1);
  }
  info->msgSysReady = 1;
  stepDone("language and formats");

  if (ClientUtilP == nullptr) ClientUtilP = new ClientUtil();
  stepDone("services object");

  int c = options->optPrescanSysOptFile(e1);
  if (c != 0) {
    info->rc = c;
    if (!guiRun) {
      e1->rc = static_cast<uint32_t>(c);
      reportOptionError(optionMgr, e1);
      info->errorShown = 1;
    }
    delete_optError(e1);
    return -1;
  }
  delete_optError(e1);
  stepDone("system options prescan");

  if (options->errorLogMax != 0 && options->errorLogRetention != kLogKeepAllDays)
    return fail(info, kRcErrorLogPair, 0);
  if (options->schedLogMax != 0 && options->schedLogRetention != kLogKeepAllDays)
    return fail(info, kRcSchedLogPair, 0);
  stepDone("log settings");

  r = openLogs(info, options);
  if (r != 0) return r;
  r = reportDeferredFileError(info);
  if (r != 0) return r;
  if (info->msgText[0] != '\0') {
    LogMsg(info->msgText);
    info->msgText[0] = '\0';
    stepDone("message text logged");
  }

  threadMgr->setTSD(threadMgr, options, kOptionsKeyIndex);
  stepDone("options as thread data");

  if (type != CLAdmin) {
    piInitGlobalPluginTable();
    stepDone("plug-in table");
  }

  r = dsMiscInit();
  if (r != 0) return fail(info, r, 1);
  stepDone("process-wide globals");

  r = readOptionFiles(info, optionMgr, options);
  if (r != 0) return r;

  r = clConsoleReset(info);
  if (r != 0) return r;

  r = finishStartup(info, threadMgr, options);
  if (r != 0) return r;

  // The services object has no plug-in environment record to fill here.
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Max Path: %d\n", kMaxPath);
  stepDone("done");
  return 0;
}

int ProcEarlyOpts(dsInitInfo* info, const earlyOption_t* list, int strict) {
  clientOptions* options = optionsP;
  for (int i = 1; i < info->argc; ++i) {
    const char* arg = info->argv[i];
    if (arg == nullptr || arg[0] != '-') continue;
    const char* equals = strchr(arg, '=');
    size_t nameLength = equals != nullptr ? static_cast<size_t>(equals - arg) : strlen(arg);
    const char* value = equals != nullptr ? equals + 1 : "";

    char typedName[kOptErrNameSize];
    core::copyBounded(typedName, std::min(sizeof typedName, nameLength + 1), arg);
    char name[kOptErrNameSize];
    core::copyBounded(name, sizeof name, typedName + 1);
    StrUpper7Bit(name);
    int id = optGetOptionId(name);

    if (strict && id == kOptIdUnknown) {
      info->rc = -1;
      info->errorShown = 1;
      showInvalidOption(info, typedName);
      return -1;
    }
    const earlyOption_t* entry = list;
    while (entry->id != kOptIdUnknown && entry->id != id) ++entry;
    if (entry->id == kOptIdUnknown) continue;

    char* copy = StrDup(value);
    if (copy == nullptr) {
      info->rc = kRcNoMemory;
      info->errorShown = 1;
      return kRcNoMemory;
    }
    freeString(*entry->value);
    *entry->value = copy;

    // A value with a blank reaches the validation as one quoted word.
    char* quoted = nullptr;
    if (strchr(value, ' ') != nullptr) {
      size_t n = strlen(value) + 3;
      quoted = static_cast<char*>(vltMalloc(n, __FILE__, __LINE__));
      if (quoted == nullptr) {
        info->rc = kRcNoMemory;
        info->errorShown = 1;
        return kRcNoMemory;
      }
      snprintf(quoted, n, "\"%s\"", value);
    }
    int code = options != nullptr
                   ? options->optValidateOptionCL(quoted != nullptr ? quoted : value, name, 0, 1, 8)
                   : kRcOptionInvalid;
    freeString(quoted);
    if (code != 0) {
      info->rc = code;
      info->errorShown = 1;
      showInvalidOption(info, typedName);
      return code;
    }
    if (id == options::kOptIdServerName)
      options->optSetPreparsedServerName();
    else if (id == options::kOptIdErrorLogName)
      options->optSetPreparsedErrLogName();
    else if (id == options::kOptIdSchedLogName)
      options->optSetPreparsedSchLogName();
    else if (id == options::kOptIdAuditLogName)
      options->optSetPreparsedAudLogName();
  }
  return 0;
}

int dsSaveKvdTempFileOrDir(const char* path) {
  if (tempFileRegistry == nullptr || path == nullptr) return kRcNoMemory;
  char* copy = StrDup(path);
  if (copy == nullptr) return kRcNoMemory;
  if (llInsertAtBottom(tempFileRegistry, copy) == nullptr) {
    vltFree(copy, __FILE__, __LINE__);
    return kRcNoMemory;
  }
  return 0;
}

void dsRemoveKvdTempFilesOrDirs(void) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "dsRemoveKvdTempFilesOrDirs(): enter.\n");
  if (tempFileRegistry == nullptr) return;
  for (llNode_t* node = llGetNextItem(tempFileRegistry, nullptr); node != nullptr;
       node = llGetNextItem(tempFileRegistry, node)) {
    const char* path = static_cast<const char*>(llGetData(tempFileRegistry, node));
    // A directory goes only when it is empty: never follow into what
    // someone else may have put there.
    if (psFileRemove(path, nullptr) != 0) psFileRemoveDir(path);
  }
  delete_LinkedList(tempFileRegistry);
  tempFileRegistry = nullptr;
}

int dsCoreInit(nlsOutFunc_t* outputCallbacks, int flag) {
  vltInitMemStatics();
  mpPoolInit();
  gRC = GlobalRC::Instance();
  if (newNlsGlobalObject(outputCallbacks, flag) == nullptr) return kRcNoMemory;
  return 0;
}

int dsMiscInit(void) {
  if (coreInitialised) return 0;
  commInitGlobalFuncTable();
  commMutexInit();
  fioMutexInit();
  pswdFMutexInit();
  pswdOpMutexInit();
  remoteFilesMutexInit();
  dcInitGlobalDeltaCompObj();
  keyInitGlobalKeyRing();
  vrlmVerify();
  sessGlobalInit();
  diSessGlobalInit();
  statsGlobalInit();
  coreInitialised = true;
  return 0;
}

int dsCommonExit(void) { return dsCommonExitEx(1, 1); }

int dsCommonExitEx(int fullCleanUp, int pluginsFirst) {
  dsRemoveKvdTempFilesOrDirs();
  Thread_o* threadMgr = nullptr;
  Optmgr_t* optionMgr = nullptr;
  if (GAnchorP != nullptr) {
    if (optionsP != nullptr && optionsP->vltTraceListen && traceListenerStarted)
      shutdownTraceListenThread(nullptr, 1);
    traceListenerStarted = false;
    if (pluginsFirst == 1) piGlobalTerminate();
    threadMgr = static_cast<Thread_o*>(GAnchorP->get(kThreadMgrSlot));
    optionMgr = static_cast<Optmgr_t*>(GAnchorP->get(kOptionMgrSlot));
    reportLogWriteError(errorLogFile);
    reportLogWriteError(schedLogFile);
    reportLogWriteError(webLogFile);
    stopThreads();
  }
  if (pluginsFirst == 0) piGlobalTerminate();
  delete_ThreadMgrObject(threadMgr);
  delete GAnchorP;
  GAnchorP = nullptr;

  FileSubsystemTerm();
  psCleanUpatExit();
  if (optionMgr != nullptr) {
    optmgrCleanUpOpt(optionMgr->optmgrReturnOptBlock());
    optionMgr->optionsBlock = nullptr;
  }
  optionsP = nullptr;
  delete_OptionMgrObject(optionMgr);
  euFreeEnvironment(nullptr);

  trClose(1);
  delete_TraceObject();
  nlterm();
  clConsoleTerm();

  // The audit log is closed too, so that a later start in this process opens
  // it afresh.
  closeLog(errorLogFile);
  closeLog(schedLogFile);
  closeLog(webLogFile);
  closeLog(auditLogFile);

  delete ClientUtilP;
  ClientUtilP = nullptr;

  // What a start-up that stopped half way left behind.
  freeEarlyOptionValues();
  freeString(jgTempFileName);
  freeString(reportedOptFileName);

  if (fullCleanUp == 1) dsCoreCleanUp();
  return 0;
}

int dsCoreCleanUp(void) {
  commGlobalTerminate();
  if (coreInitialised) {
    commMutexDestroy();
    fioMutexDestroy();
    pswdFMutexDestroy();
    pswdOpMutexDestroy();
    remoteFilesMutexDestroy();
    dcDestroyGlobalDeltaCompObj();
    keyDestroyGlobalKeyRing();
    zcxGlobalCleanUp();
    sessGlobalDestroy();
    diSessGlobalDestroy();
    statsGlobalDestroy();
    destroyNlsGlobalObject();
    delete gRC;  // the destructor clears the instance and the global pointer
  }
  int result = mpDestroyAll();
  pkDestroyAllMutex();
  coreInitialised = false;
  return result;
}

int dsPreProcessCommandLineOpts(int /*argc*/, char** /*argv*/, void* /*other*/, int* /*flag*/) {
  return 1;
}

void core::dsSetStartupStepObserver(StartupStepObserver observer) { stepObserver = observer; }
