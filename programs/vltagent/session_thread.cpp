#include "programs/vltagent/session_thread.h"

#include <atomic>

#include "common/comm/acceptor.h"
#include "common/comm/comm_object.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/anchor.h"
#include "common/core/memory_pool.h"
#include "common/core/option_manager.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/agent_state.h"
#include "programs/vltagent/session_manager.h"
#include "programs/vltagent/shared/agent_init.h"

namespace {

constexpr int kRcFileNotFound = 406;

void freeHandOff(acceptorHandOff* handOff, bool closeConnection) {
  if (handOff == nullptr) return;
  if (closeConnection && handOff->comm != nullptr) {
    commClose(handOff->comm);
    vltpDestroy(handOff->poolHandle, __FILE__, __LINE__);
  }
  vltFree(handOff, __FILE__, __LINE__);
}

// Step 4: the connection's own options, read from the files.
clientOptions* connectionOptions(Thread_o* mgr, Optmgr_t* optMgr, clientOptions* process,
                                 optError** error) {
  if (agent::hasOptionArguments()) {
    // Handlers write the options: each connection works on its own copy.
    clientOptions* copy = nullptr;
    if (ouCloneOptions(process, &copy) != 0 || copy == nullptr) {
      LogMsgf("Options initialization failed\n");
      return nullptr;
    }
    diMarkShadowOptions(copy);
    return copy;
  }
  clientOptions* options = optMgr->optmgrInit_opts();
  if (options == nullptr) {
    LogMsgf("Options initialization failed\n");
    return nullptr;
  }
  mgr->setTSD(mgr, options, kAgentKeyOptions);
  int dateFormat = process->dateFormat, timeFormat = process->timeFormat,
      numberFormat = process->numberFormat;
  int rc = optMgr->optmgrRead_opt(options);
  if (rc == kRcFileNotFound) {
    if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "vlt.opt file not found.  Resetting rc to RC_OK.\n");
    rc = 0;
  }
  if (rc == 0) rc = optMgr->optmgrRead_sys(options);
  if (rc != 0) {
    mgr->setResult(mgr, agent::kRcSetupFailed);
    LogMsgf("Error reading options file.\n");
    return nullptr;
  }
  if (options->dateFormat == 0) options->dateFormat = dateFormat;
  if (options->timeFormat == 0) options->timeFormat = timeFormat;
  if (options->numberFormat == 0) options->numberFormat = numberFormat;
  *error = new_optError();
  if (*error == nullptr || options->optPostProcessOptions(*error) != 0) {
    LogMsgf("Error post processing options.\n");
    return nullptr;
  }
  // Only the post-processing reports through it: a connection that is still
  // open when the agent shuts down holds none.
  delete_optError(*error);
  *error = nullptr;
  return options;
}

}  // namespace

int sessionThread(void* value) {
  auto* handOff = static_cast<acceptorHandOff*>(value);
  Thread_o* mgr = GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(0)) : nullptr;
  Optmgr_t* optMgr = GAnchorP != nullptr ? static_cast<Optmgr_t*>(GAnchorP->get(1)) : nullptr;
  clientOptions* process = optMgr != nullptr ? optMgr->optmgrReturnOptBlock() : nullptr;
  if (mgr == nullptr || process == nullptr) {
    LogMsgf("Options object loading failed\n");
    freeHandOff(handOff, true);
    return -1;
  }
  optError* error = nullptr;
  clientOptions* options = connectionOptions(mgr, optMgr, process, &error);
  if (options == nullptr) {
    delete_optError(error);
    freeHandOff(handOff, true);
    return -1;
  }
  mgr->setTSD(mgr, options, kAgentKeyOptions);

  // Step 5: the agent session is made without large buffers.
  int largeBuffers = options->useLargeBuffers;
  options->useLargeBuffers = 0;
  if (options->clientView == 1) options->localBackupSet = 0;
  Sess_o* agentSess = new_SessionObject(options, 0);
  options->useLargeBuffers = largeBuffers;
  if (agentSess == nullptr) {
    LogMsgf("New DI session allocate failed\n");
    delete_optError(error);
    freeHandOff(handOff, true);
    return agent::kRcNoMemory;
  }
  agentSess->sessSetUint8(51, 2);
  agentSess->sessSetUint8(61, 0);
  mgr->setTSD(mgr, agentSess, kAgentKeyAgentSession);
  agentSess->sessSetUint16(26, 1);
  if (agentSess->sessInit() != 0) {
    LogMsgf("sessInit failed\n");
    delete_optError(error);
    freeHandOff(handOff, true);
    return -1;
  }
  // Step 7: the session takes over the accepted connection.
  commCopyComm(handOff->comm, agentSess->commObj);
  {
    // Opening is adopting the connection already made.
    commOpen_t open = agentSess->commObj->commOpen;
    agentSess->commObj->commOpen = [](Comm_p*) { return 0; };
    int opened = agentSess->sessOpen();
    agentSess->commObj->commOpen = open;
    if (opened != 0) {
      LogMsgf("sessInit failed\n");
      delete_optError(error);
      freeHandOff(handOff, true);
      return -1;
    }
  }
  vltpDestroy(handOff->poolHandle, __FILE__, __LINE__);
  freeHandOff(handOff, false);

  Sess_o* serverSess = new_SessionObject(options, 1);
  if (serverSess == nullptr) {
    mgr->setResult(mgr, agent::kRcSetupFailed);
  } else {
    serverSess->sessSetBool(55, 1);
    mgr->setTSD(mgr, serverSess, kAgentKeyServerSession);
    Sess_o* vs = CreateVSSession(serverSess);
    if (vs == nullptr) {
      mgr->setResult(mgr, agent::kRcSetupFailed);
    } else {
      vs->sessSetBool(55, 1);
      mgr->setTSD(mgr, vs, kAgentKeyVSSession);
    }
  }
  int rc = diSessionManager(serverSess, agentSess);
  const char* user = agentSess->sessGetString(57);
  if (rc == 0 && user[0] != '\0') nlprintf(3003, user);
  delete_optError(error);
  return 0;
}
