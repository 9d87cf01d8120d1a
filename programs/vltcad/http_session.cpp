/*
 * Runs one HTTP session on its own thread. The thread entry takes what it needs from the hand-off
 * block and the anchor, builds the protocol object over the connection, frees the block and runs
 * the protocol to its end. The protocol object lives in a record whose clean-up ends and deletes
 * it, either through the thread manager or directly.
 */
#include <atomic>
#include <string>

#include "common/comm/acceptor.h"
#include "common/comm/comm_object.h"
#include "common/core/anchor.h"
#include "common/core/memory_pool.h"
#include "common/core/option_manager.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/options/client_options.h"
#include "common/platform/process.h"
#include "programs/vltcad/cad_constants.h"
#include "programs/vltcad/cad_main.h"
#include "programs/vltcad/http_protocol.h"

namespace {

constexpr int kClientViewBrisko = 1;

// What the thread's clean-up releases.
struct HttpSessionRecord {
  DHttpProtocol* protocol;
};

void httpSessionThreadCleanup(void* value) {
  auto* record = static_cast<HttpSessionRecord*>(value);
  if (record == nullptr) return;
  if (record->protocol != nullptr) {
    record->protocol->EndProtocol();
    delete record->protocol;
  }
  delete record;
}

}  // namespace

int httpSessionThread(void* value) {
  auto* handOff = static_cast<acceptorHandOff*>(value);
  if (handOff == nullptr) {
    LogMsgf("htSessArgP != NULL\n");
    return -1;
  }
  Thread_o* mgr = GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(0)) : nullptr;
  auto* optMgr = GAnchorP != nullptr ? static_cast<Optmgr_t*>(GAnchorP->get(1)) : nullptr;
  clientOptions* options = optMgr != nullptr ? optMgr->optmgrReturnOptBlock() : nullptr;
  osSystemInfo_t* info = dsGetSystemInfo();
  const std::string installDir = info != nullptr && info->programDir != nullptr ? info->programDir : "";
  const std::string logDir = options != nullptr ? options->logDir : "";
  const int brisko = options != nullptr && options->clientView == kClientViewBrisko ? 1 : 0;
  // The port is read through an atomic cell in the hand-off; without a cell it is 0.
  auto* cell = static_cast<std::atomic<int32_t>*>(handOff->callerValue);
  const int tcpPort = cell != nullptr ? cell->load() : 0;

  htComm_o* comm = new_HtComm(handOff->comm, handOff->poolHandle);
  auto* record = new HttpSessionRecord{new DHttpProtocol(comm, installDir, logDir, tcpPort, brisko)};
  // Freed only after the connection, pool handle and port have been read from it; nothing below
  // may use it.
  vltFree(handOff, __FILE__, __LINE__);
  if (mgr != nullptr) {
    mgr->RegisterCleanUp(mgr, httpSessionThreadCleanup, record);
    return record->protocol->ExecuteProtocol();
  }
  // With no thread manager to hold the clean-up, it is called here, after the result is saved.
  int rc = record->protocol->ExecuteProtocol();
  httpSessionThreadCleanup(record);
  return rc;
}
