#include "common/core/common_startup.h"

#include <array>

#include "common/comm/comm_object.h"
#include "common/comm/crypto.h"
#include "common/comm/key_ring.h"
#include "common/core/anchor.h"
#include "common/core/core_constants.h"
#include "common/core/cstring.h"
#include "common/core/environment_table.h"
#include "common/core/frontend_hooks.h"
#include "common/core/memory_pool.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/option_manager.h"
#include "common/core/return_code.h"
#include "common/core/thread_data.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/password_file.h"
#include "common/platform/process.h"
#include "common/platform/threads.h"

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

// Stops the threads that are still running and runs the thread-data
// clean-ups, while the anchor still leads to both managers.
void stopThreads() {
  Thread_o* threadMgr = static_cast<Thread_o*>(GAnchorP->get(kThreadMgrSlot));
  void* optionMgr = GAnchorP->get(kOptionMgrSlot);
  if (threadMgr != nullptr && optionMgr != nullptr) {
    threadMgr->ExitAllThreads(threadMgr);
    pkTSD_callCleanUps();
    if (pkTSDscanTSD())
      psThreadDelay(kTsdSettleMs);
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

// Thread data key index 1 of the main thread: the process options.
constexpr int kOptionsKeyIndex = 1;

// Size of the catalogue's message cache.
constexpr uint32_t kMsgCacheEntries = 10;

core::StartupStepObserver stepObserver = nullptr;

void stepDone(const char* step) {
  if (stepObserver != nullptr) stepObserver(step);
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

}  // namespace

const char* cliTypeTag(int32_t type) {
  if (type < 0 || type >= static_cast<int32_t>(kClientTypes.size())) return nullptr;
  return kClientTypes[type].tag;
}

int dsCommonInit(dsInitInfo* info) {
  info->rc = 0;
  int r = dsCommonInitCore(info->clientType, info->outputCallbacks);
  if (r != 0) {
    info->rc = r;
    return -1;
  }
  r = dsCommonInitRemaining(info);
  if (r != 0) return r;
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
    return fail(info, 102, 1);
  }

  if (new_TraceObject(info->clientType, core::tsdKernelThreadId(psThreadSelf()), trTIDProc) != 0) {
    clOutOfMemory(__LINE__);
    return fail(info, 102, 1);
  }
  stepDone("trace object");
  int32_t type = info->clientType;
  if (type == DICAD || type == DIWebClient || type == DIJavaGUI) trSetNoStdout();

  // Still missing: the file subsystem.

  Optmgr_t* optionMgr = new_OptionMgrObject(type, clOverrideOptions, clReportOptionError);
  if (optionMgr == nullptr) {
    clOutOfMemory(__LINE__);
    return fail(info, 102, 1);
  }
  stepDone("option manager");

  int r = getNlsGlobalObjectHandle()->initMsgSys(nullptr, nullptr, type, kMsgCacheEntries,
                                                 envVLT_DIR, nullptr);
  if (r != 0) return failWithoutAnchor(info, optionMgr, r, 1);
  info->msgSysReady = 1;
  stepDone("message catalogue");

  // Still missing: the early command-line options and the user options file
  // they name.

  r = pkTSDinit();
  if (r != 0) return failWithoutAnchor(info, optionMgr, r, 0);
  stepDone("thread-data keys");

  Thread_o* threadMgr = new_ThreadMgrObject(info->tsdCleanUpTable);
  if (threadMgr == nullptr) return failWithoutAnchor(info, optionMgr, 102, 0);
  stepDone("thread manager");

  info->anchorP = new DccAnchor();
  GAnchorP = info->anchorP;
  info->anchorP->store(kThreadMgrSlot, threadMgr);
  info->anchorP->store(kOptionMgrSlot, optionMgr);
  stepDone("anchor");

  r = psCommonInit(info);
  if (r != 0) return fail(info, r, 0);
  stepDone("platform");

  // Still missing: the prescan of the user options file for the trace and
  // log options.

  r = optionMgr->optmgrNlinit(info->msgText);
  if (r != 0) return fail(info, r, 1);
  info->msgSysReady = 1;
  stepDone("language and formats");

  // Still missing: the plug-in services object, the system options prescan,
  // the log settings and logs.

  threadMgr->setTSD(threadMgr, optionMgr->optmgrReturnOptBlock(), kOptionsKeyIndex);
  stepDone("options as thread data");

  // Still missing: the plug-in table.

  r = dsMiscInit();
  if (r != 0) return fail(info, r, 1);
  stepDone("process-wide globals");

  // Still missing: reading the option files and post-processing them.

  r = clConsoleReset(info);
  if (r != 0) return r;

  // Still missing: instrumentation, crypto, system information, the file
  // subsystem's completion and the trace listener.

  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Max Path: %d\n", kMaxPath);
  stepDone("done");
  return 0;
}

int dsCoreInit(nlsOutFunc_t* outputCallbacks, int flag) {
  vltInitMemStatics();
  mpPoolInit();
  gRC = GlobalRC::Instance();
  if (newNlsGlobalObject(outputCallbacks, flag) == nullptr) return 102;
  return 0;
}

int dsMiscInit(void) {
  if (coreInitialised) return 0;
  commInitGlobalFuncTable();
  commMutexInit();
  // Still missing: the file I/O global.
  pswdFMutexInit();
  pswdOpMutexInit();
  // Still missing: the remote-file and delta-compression globals.
  keyInitGlobalKeyRing();
  // Still missing: the product level check, the session and statistics
  // globals.
  coreInitialised = true;
  return 0;
}

int dsCommonExit(void) { return dsCommonExitEx(1, 1); }

int dsCommonExitEx(int fullCleanUp, int /*pluginsFirst*/) {
  // Still missing: temporary files, trace listener, plug-ins and log write
  // errors before the threads stop.
  Thread_o* threadMgr = nullptr;
  Optmgr_t* optionMgr = nullptr;
  if (GAnchorP != nullptr) {
    threadMgr = static_cast<Thread_o*>(GAnchorP->get(kThreadMgrSlot));
    optionMgr = static_cast<Optmgr_t*>(GAnchorP->get(kOptionMgrSlot));
    stopThreads();
  }
  delete_ThreadMgrObject(threadMgr);
  delete GAnchorP;
  GAnchorP = nullptr;

  // Still missing: the file subsystem.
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
  if (fullCleanUp == 1) dsCoreCleanUp();
  return 0;
}

int dsCoreCleanUp(void) {
  commGlobalTerminate();
  if (coreInitialised) {
    commMutexDestroy();
    // Still missing: the file I/O global.
    pswdFMutexDestroy();
    pswdOpMutexDestroy();
    // Still missing: the remote-file and delta-compression globals.
    keyDestroyGlobalKeyRing();
    zcxGlobalCleanUp();
    // Still missing: the session and statistics globals.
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
