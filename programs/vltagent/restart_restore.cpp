/*
 * Lists the restores the server can restart, and restarts or cancels one of them. Both handlers
 * read the GUI's request before they touch the server session, so a request that cannot be read is
 * refused without any traffic to the server. Results go through the local endTxn, which turns a
 * code into a vote and a reason. The restart itself builds a restore specification from the chosen
 * entry, hands it to a restore controller and waits until it is complete.
 */
#include "programs/vltagent/restart_restore.h"

#include <pwd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/timers.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/restore/restart_list.h"
#include "common/restore/restore_spec.h"
#include "common/verbs/restore_verbs.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/dicu/restart_verbs.h"
#include "programs/vltagent/dicu/txn_verbs.h"
#include "programs/vltagent/restore_handler.h"
#include "programs/vltagent/status_output.h"

namespace {

// The server's empty list of restartable restores.
constexpr int kRcNoRestartable = 2;

// Returns the result of sending, not rc: a request refused with 113 goes out as an abort vote with
// reason 113, and the handler still returns 0. The flush is skipped if the send failed, but the
// server session's event is flushed either way.
int endTxn(Sess_o* serverSess, Sess_o* agentSess, int rc) {
  int sent = rc == 0 ? dicu::dicuSendEndTxnResp(agentSess, dicu::kVoteCommit, 0)
                     : dicu::dicuSendEndTxnResp(agentSess, dicu::kVoteAbort,
                                                static_cast<uint16_t>(rc));
  if (sent == 0) sent = agentSess->sessFlushVerb();
  if (serverSess != nullptr) serverSess->sessFlushEvent();
  return sent;
}

bool localUser(const std::string& name) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // getpwnam_r also returns 0 when the name does not exist, so the result pointer has to be tested
  // as well.
  return getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
         found != nullptr;
}

}  // namespace

int diGetRestartList(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diGetRestartList\n");
  std::string node, owner;
  int rc = dicu::dicuGetRestartListRequest(agentSess, &node, &owner);
  if (rc != 0) return endTxn(serverSess, agentSess, rc);
  // A session an earlier restore lost is signed on again first.
  rc = CheckSession(serverSess, 0);
  if (rc != 0) return endTxn(serverSess, agentSess, rc);
  RestartList_t* list = new_RestartList();
  if (list != nullptr) {
    // Root, or a name no local user has, lists every owner's restores.
    if (owner == "root" || !localUser(owner)) owner.clear();
    rc = rmGetRestartList(serverSess, node.c_str(), owner.c_str(), list);
    // Having nothing to restart is a normal answer: the GUI gets no entries and a commit vote.
    if (rc == kRcNoRestartable) rc = 0;
    if (rc != 0) {
      delete_RestartList(list);
      return endTxn(serverSess, agentSess, rc);
    }
    uint16_t count = list->GetNumEntries(list);
    for (uint16_t i = 0; i < count && rc == 0; ++i) {
      RestartEntry_t* entry = list->GetItemAt(list, i);
      if (entry != nullptr) rc = dicu::dicuSendRestartEntry(agentSess, *entry);
    }
    delete_RestartList(list);
    // Here the send to the GUI failed, so no end verb is tried on the same session and the code
    // goes to the caller.
    if (rc != 0) return rc;
  }
  return endTxn(serverSess, agentSess, 0);
}

int diProcessRestart(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diProcessRestart\n");
  RestartEntry_t entry;
  uint16_t confirms = 0;
  int cancel = 0, restart = 0;
  int rc = dicu::dicuGetRestartEntry(agentSess, &entry, &confirms, &cancel, &restart);
  if (rc == 0 && restart == 1) rc = RestartRestore(serverSess, agentSess, &entry, confirms);
  // With both flags set, the cancel runs even after a failed restart, and its code replaces the
  // restart's. With neither flag nothing is done and the vote is commit.
  if ((rc == 0 || restart == 1) && cancel == 1) {
    rc = CheckSession(serverSess, 0);
    if (rc == 0) rc = cuCancelRestore(serverSess, &entry);
  }
  return endTxn(serverSess, agentSess, rc);
}

// Until the controller accepts the specification, data->current marks it as still owned here. A
// failure at any step before that leads to the common release at the end.
int RestartRestore(Sess_o* serverSess, Sess_o* agentSess, const RestartEntry_t* entry,
                   uint16_t confirms) {
  PrivDiRestData_t* data = nullptr;
  if (Initialize(serverSess, agentSess, &data) == nullptr) return agent::kRcNoMemory;
  RestoreSpec_t* spec = new_RestoreSpec(data->memPool);
  int rc = spec == nullptr ? agent::kRcNoMemory : 0;
  if (rc == 0) {
    spec->initDefaultSpec(spec, serverSess, nullptr, nullptr, 0, 1);
    data->current = spec;
    char subPath[1026] = {};
    rc = rmInitRestartObjs(serverSess, data->controller->getRestGlobalDataObject(), spec, entry,
                           data->corrTable, subPath);
  }
  if (rc == 0) {
    data->statusOutput->initBStatusOutput(confirms);
    dsStartTimer(data->timer, 1);
    rc = data->controller->addRequest(spec, 1);
    if (rc == 0) {
      // The controller has accepted the specification, so it must not be deleted below.
      data->current = nullptr;
      // No further request follows; the controller has to know this before the wait.
      data->controller->boolRequest(kRcSetInputComplete);
      rc = data->controller->waitTillComplete();
    }
  }
  // The specification was made with data's memory pool, so it is released before data is cleaned
  // up.
  if (data->current != nullptr) delete_RestoreSpec(data->current);
  data->current = nullptr;
  diCleanUpRestObjects(data);
  return rc;
}
