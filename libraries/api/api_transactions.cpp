// Transactions of a handle: the begin, with the unload of the server's
// backup-set tables of contents that a transaction must not run beside, the
// end with the caller's vote and the server's answer, and the release of
// what a transaction holds.
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "common/backup/confirm_settings.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/files/corr_table.h"
#include "common/files/files_constants.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/verbs/txn_verbs.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_send.h"

namespace {

constexpr uint8_t kAttrLargeVerbs = 40;
constexpr uint8_t kAttrConfirmInterval = 42;
constexpr uint8_t kFuncConfirmInterval = 6;
constexpr uint8_t kFuncEndTxnEnhanced = 23;
constexpr uint8_t kTocUnload = 6;
constexpr uint8_t kTocQuery = 2;
constexpr uint8_t kTocComplete = 2;
constexpr int16_t kRcTocTooLong = 244;

// The FROMNODE and FROMOWNER values by options record: the parser keeps
// them for kvdBeginTxn, which refuses a transaction for another node.
pthread_mutex_t fromMutex = PTHREAD_MUTEX_INITIALIZER;
std::map<const clientOptions*, std::pair<std::string, std::string>>& fromValues() {
  static auto* values = new std::map<const clientOptions*, std::pair<std::string, std::string>>();
  return *values;
}

const char* tocStatusName(uint8_t status) {
  return status == 1 ? "RUNNING" : status == kTocComplete ? "COMPLETE" : "ERROR";
}

// Unloads the server's tables of contents and waits for the unload; each
// wait within 1-60 s, all of them within the limit of a load.
int16_t unloadTocs(vltHandle_t handle) {
  kvdLoadTocIn_t in{};
  in.stVersion = 2;
  in.action = kTocUnload;
  kvdLoadTocOut_t out{};
  out.stVersion = 1;
  int16_t rc = kvdLoadToc(handle, &in, &out);
  long waited = 0;
  while (rc == 0 && out.status != kTocComplete) {
    if (TR_API)
      trPrintf(__FILE__, __LINE__, "vltBeginTxn: unload status %s token %u percent %u delay %u\n",
               tocStatusName(out.status), out.tocSetToken, out.percentComplete, out.statusQryDelay);
    if (out.status != 1) return kRcTocTooLong;
    const int seconds = out.statusQryDelay < files::kTocWaitMinSeconds   ? files::kTocWaitMinSeconds
                        : out.statusQryDelay > files::kTocWaitMaxSeconds ? files::kTocWaitMaxSeconds
                                                                         : out.statusQryDelay;
    if (waited + seconds > files::kTocLoadLimitSeconds) return kRcTocTooLong;
    sleep(static_cast<unsigned>(seconds));
    waited += seconds;
    in.action = kTocQuery;
    in.tocSetToken = out.tocSetToken;
    rc = kvdLoadToc(handle, &in, &out);
  }
  return rc;
}

bool sameNode(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

}  // namespace

void apiSetFromValues(const clientOptions* options, const char* node, const char* owner) {
  pthread_mutex_lock(&fromMutex);
  auto& entry = fromValues()[options];
  if (node != nullptr) entry.first = node;
  if (owner != nullptr) entry.second = owner;
  pthread_mutex_unlock(&fromMutex);
}

void apiFromValues(const clientOptions* options, char* node, size_t nodeSize, char* owner,
                   size_t ownerSize) {
  node[0] = owner[0] = '\0';
  pthread_mutex_lock(&fromMutex);
  auto it = fromValues().find(options);
  if (it != fromValues().end()) {
    core::copyBounded(node, nodeSize, it->second.first.c_str());
    core::copyBounded(owner, ownerSize, it->second.second.c_str());
  }
  pthread_mutex_unlock(&fromMutex);
}

void apiForgetFromValues(const clientOptions* options) {
  pthread_mutex_lock(&fromMutex);
  fromValues().erase(options);
  pthread_mutex_unlock(&fromMutex);
}

int16_t apiEndTxn(DSDATA* data) {
  if (data == nullptr) return 0;
  apiFreeSendState(data);
  apiTxnBlock* txn = txnOf(data);
  if (txn == nullptr) return 0;
  dsDestroyConfirmSettings(txn->confirm);
  free(txn);
  data->txnBlock = nullptr;
  return 0;
}

extern "C" {

VLTAPI_EXPORT vltRC_t kvdBeginTxn(vltHandle_t handle) {
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  char fromNode[65], fromOwner[65];
  apiFromValues(d->options, fromNode, sizeof fromNode, fromOwner, sizeof fromOwner);
  if ((fromNode[0] != '\0' && !sameNode(fromNode, d->options->nodeName)) || fromOwner[0] != '\0') {
    if (TR_API) trPrintf(__FILE__, __LINE__, "vltBeginTxn FROMNODE or FROMOWNER not allowed for TXN operations.\n");
    return api::kRcFromNode;
  }
  if ((rc = anRunStateMachine(a, evBeginTxn)) != 0) return rc;
  if (d->sess == nullptr) return api::kRcNoSession;
  if ((rc = static_cast<int16_t>(CheckSession(d->sess, 0))) != 0) return rc;
  if (isValidTransparentOBjSet(d->sess) && (rc = unloadTocs(handle)) != 0) return rc;
  if (d->tocSetToken != 0) {
    d->tocSetToken = 0;
    if (d->corrTable != nullptr) delete_CorrSTable(d->corrTable);
    d->corrTable = nullptr;
    if ((rc = GetMyFSTable(d)) != 0) return rc;
  }
  apiEndTxn(d);
  auto* txn = static_cast<apiTxnBlock*>(calloc(1, sizeof(apiTxnBlock)));
  if (txn == nullptr) return api::kRcNoMemory;
  Sess_o* sess = d->sess;
  txn->confirmInterval = sess->sessTestFuncMap(kFuncConfirmInterval) ? sess->sessGetUint32(kAttrConfirmInterval) : 0;
  txn->confirm = dsCreateConfirmSettings(d->options->compression, txn->confirmInterval,
                                         sess->sessGetBool(kAttrLargeVerbs), nullptr);
  if (txn->confirm == nullptr) {
    free(txn);
    return api::kRcNoMemory;
  }
  dsSetupConfirmThresholds(txn->confirm);
  dsStartTxnConfirmTimer(txn->confirm);
  d->txnBlock = txn;
  if ((rc = static_cast<int16_t>(cuBeginTxn(sess))) != 0) {
    apiEndTxn(d);
    return rc;
  }
  return anFinishStateMachine(a);
}

VLTAPI_EXPORT vltRC_t vltBeginTxn(vltHandle_t handle) { return kvdBeginTxn(handle); }

VLTAPI_EXPORT vltRC_t kvdEndTxnEx(kvdEndTxnExIn_t* in, kvdEndTxnExOut_t* out) {
  if (in == nullptr || out == nullptr) return api::kRcBadArgument;
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(in->handle, &a);
  if (rc != 0) return rc;
  uint8_t vote = 0, reason = 0;
  int16_t event = 0;
  if (in->vote == kVoteCommit) {
    vote = kVoteCommit;
    event = evEndTxnCommit;
  } else if (in->vote == kVoteAbort) {
    vote = kVoteAbort;
    reason = 3;
    event = evEndTxnAbort;
  } else {
    return api::kRcBadVote;
  }
  if ((rc = anRunStateMachine(a, event)) != 0) return rc;
  DSDATA* d = a->dsData;
  apiTxnBlock* txn = txnOf(d);
  const uint16_t version = out->stVersion;
  memset(out, 0, sizeof *out);
  out->stVersion = version;
  int exchange = 0;
  uint16_t serverReason = 0;
  uint8_t serverVote = vote;
  if (d->sess == nullptr) {
    exchange = api::kRcNoSession;
  } else if (d->sess->sessTestFuncMap(kFuncEndTxnEnhanced) && txn != nullptr && txn->groupLeaderSent != 0) {
    uint16_t r16 = reason;
    uint8_t deferredVote = 0;
    uint16_t deferredReason = 0;
    uint64_t leader = 0;
    exchange = cuEndTxnEnhanced(d->sess, &serverVote, &r16, &deferredVote, &deferredReason, &leader);
    serverReason = r16;
    out->deferredVote = deferredVote;
    out->deferredReason = deferredReason;
    out->groupLeaderObjId = {static_cast<uint32_t>(leader >> 32), static_cast<uint32_t>(leader)};
  } else {
    uint8_t r8 = reason;
    exchange = cuEndTxn(d->sess, &serverVote, &r8);
    serverReason = r8;
  }
  if (exchange == 0) out->reason = serverReason;
  if (exchange == 0 && serverReason != 0 && TR_API)
    trPrintf(__FILE__, __LINE__, "cuEndTxn: rc = %d, reason code = %d\n", exchange, serverReason);
  int16_t result = static_cast<int16_t>(exchange);
  if (exchange == 0) result = serverVote == kVoteAbort ? api::kRcServerAborted : apiEndTxn(d);
  apiEndTxn(d);
  // The transaction is over whatever the outcome.
  rc = anFinishStateMachine(a);
  return result != 0 ? result : rc;
}

VLTAPI_EXPORT vltRC_t vltEndTxnEx(vltEndTxnExIn_t* in, vltEndTxnExOut_t* out) { return kvdEndTxnEx(in, out); }

VLTAPI_EXPORT vltRC_t kvdEndTxn(vltHandle_t handle, uint8_t vote, uint16_t* reason) {
  kvdEndTxnExIn_t in{1, handle, vote};
  kvdEndTxnExOut_t out{};
  out.stVersion = 1;
  int16_t rc = kvdEndTxnEx(&in, &out);
  if (reason != nullptr) *reason = out.reason;
  return rc;
}

VLTAPI_EXPORT vltRC_t vltEndTxn(vltHandle_t handle, uint8_t vote, uint16_t* reason) {
  return kvdEndTxn(handle, vote, reason);
}

}  // extern "C"
