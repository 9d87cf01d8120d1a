// Remote operations: work the server runs for a NAS file server under a
// data mover (NDMP backup and restore), which the client defines, starts,
// follows and cancels; the naming of the image objects of a remote restore;
// and the queries of the nodes, file spaces and operations they touch.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/ie_option_values.h"
#include "common/options/incl_excl.h"
#include "common/verbs/remote_op_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_query.h"
#include "libraries/api/api_send.h"

namespace {

// The server's function-map bit of the NDMP backup modes.
constexpr uint8_t kFuncNdmpModes = 29;
// The include/exclude function of INCLUDE.FS.NAS statements, and the
// statement source whose value overrides the application's choice.
constexpr uint8_t kIEFuncNasFs = 16;
constexpr uint8_t kIESourceForcing = 4;
constexpr int kMsgBeginTxnFailed = 20115;

// The handle's remote block: the last accepted initialisation.
struct apiRemoteBlock {
  uint8_t moverType;
  uint8_t operation;
};

// The six names of an operation as the readers fill them (each up to a
// path's length), copied into the caller's shorter fields afterwards.
struct OperationNames {
  char n[6][kRemoteOpPathMax + 1];
  template <typename R>
  void copyTo(R* r) const {
    core::copyBounded(r->sourceFsName, sizeof r->sourceFsName, n[0]);
    core::copyBounded(r->sourceHL, sizeof r->sourceHL, n[1]);
    core::copyBounded(r->sourceLL, sizeof r->sourceLL, n[2]);
    core::copyBounded(r->destFsName, sizeof r->destFsName, n[3]);
    core::copyBounded(r->destHL, sizeof r->destHL, n[4]);
    core::copyBounded(r->destLL, sizeof r->destLL, n[5]);
  }
};

using api::split64;

int16_t remoteEntry(vltHandle_t handle, int16_t event, S_DSANCHOR** a) {
  int16_t rc = anFindAnchor(handle, a);
  if (rc == 0) rc = anRunStateMachine(*a, event);
  if (rc != 0) return rc;
  if ((*a)->dsData->sess == nullptr) return api::kRcNoSession;
  return static_cast<int16_t>(CheckSession((*a)->dsData->sess, 0));
}

// The NDMP mode an INCLUDE.FS.NAS statement sets for node and file space.
uint8_t modeFromOptions(DSDATA* d, const kvdRemoteInitIn_t* in, uint8_t mode) {
  inclExclObj* ie = d->options != nullptr ? d->options->inclExcl : nullptr;
  if (ie == nullptr || ie->fileInExList == nullptr) return mode;
  char name[sizeof in->nodeName + sizeof in->fsName] = "";
  core::copyBounded(name, sizeof name, in->nodeName);
  strncat(name, in->fsName, sizeof name - strlen(name) - 1);
  int found = 0;
  void* values = ie->checkIncludeExcludeForOptValues(ie->fileInExList, name, kIEFuncNasFs, 0, &found);
  if (found == 1 && values != nullptr) {
    const auto* nas = static_cast<const DccIEOptValNAS*>(values);
    if (nas->entered != 0 && (nas->optSource == kIESourceForcing || in->modeGiven == 0)) mode = nas->toc;
  }
  options::ieReleaseOptValues(kIEFuncNasFs, values);
  return mode;
}

int16_t beginTxnLogged(Sess_o* sess) {
  int rc = cuBeginTxn(sess);
  if (rc != 0 && TR_API)
    trPrintf(__FILE__, __LINE__, "remote query: BeginTxn failed (message %d): rc = %d\n", kMsgBeginTxnFailed, rc);
  return static_cast<int16_t>(rc);
}

int16_t roomFor(DataBlk* block, uint32_t size) {
  if (block == nullptr) return api::kRcNoDataBlk;
  if (block->bufferPtr == nullptr || block->bufferLen < size) return api::kRcSmallBuffer;
  return 0;
}

}  // namespace

int16_t beginQueryAuthNodes(S_DSANCHOR* anchor, kvdQryAuthNodesData* r) {
  Sess_o* sess = anchor->dsData->sess;
  if (int16_t rc = beginTxnLogged(sess); rc != 0) return rc;
  return static_cast<int16_t>(cuSendQryAuthNodes(sess, r->nodeType));
}

int16_t beginQueryRemoteFS(S_DSANCHOR* anchor, kvdQryRemoteFSData* r) {
  Sess_o* sess = anchor->dsData->sess;
  if (int16_t rc = beginTxnLogged(sess); rc != 0) return rc;
  char node[sizeof r->nodeName];
  core::copyBounded(node, sizeof node, r->nodeName);
  return static_cast<int16_t>(cuSendQryRemoteFS(sess, node));
}

int16_t beginQueryRemoteProcess(S_DSANCHOR* anchor, kvdQryRemoteProcessData* r) {
  Sess_o* sess = anchor->dsData->sess;
  if (int16_t rc = beginTxnLogged(sess); rc != 0) return rc;
  char node[sizeof r->nodeName];
  core::copyBounded(node, sizeof node, r->nodeName);
  if (TR_API) trPrintf(__FILE__, __LINE__, "beginQueryRemoteProcess: cuSendQryRemoteprocess node = %s\n", node);
  return static_cast<int16_t>(cuSendRemoteOpQry(sess, node, r->remoteMoverType));
}

int16_t getNextAuthNode(S_DSANCHOR* anchor, DataBlk* block) {
  if (int16_t rc = roomFor(block, VLTAPI_AUTH_NODE_RESP_SIZE); rc != 0) return rc;
  kvdQryRespAuthNodeData r{};
  memcpy(&r.stVersion, block->bufferPtr, sizeof r.stVersion);
  int locked = 0;
  int rc = cuGetQryAuthNodesResp(anchor->dsData->sess, r.nodeName, r.platform, r.policyDomain,
                                 &r.daysSinceLastAccess, &r.daysSincePasswordSet, &locked);
  if (rc != 0) return static_cast<int16_t>(rc);
  r.locked = locked != 0 ? 1 : 0;
  memcpy(block->bufferPtr, &r, sizeof r);
  block->numBytes = VLTAPI_AUTH_NODE_RESP_SIZE;
  return 0;
}

int16_t getNextRemoteFS(S_DSANCHOR* anchor, DataBlk* block) {
  if (int16_t rc = roomFor(block, VLTAPI_REMOTE_FS_RESP_SIZE); rc != 0) return rc;
  auto r = static_cast<kvdQryRespRemoteFSData*>(calloc(1, sizeof(kvdQryRespRemoteFSData)));
  if (r == nullptr) return api::kRcNoMemory;
  memcpy(&r->stVersion, block->bufferPtr, sizeof r->stVersion);
  uint64_t occupancy = 0, capacity = 0;
  int rc = cuGetQryRemoteFSResp(anchor->dsData->sess, r->fsName, r->fsType, &occupancy, &capacity);
  if (rc == 0) {
    r->occupancy = split64(occupancy);
    r->capacity = split64(capacity);
    memcpy(block->bufferPtr, r, sizeof *r);
    block->numBytes = VLTAPI_REMOTE_FS_RESP_SIZE;
  }
  free(r);
  return static_cast<int16_t>(rc);
}

int16_t getNextRemoteProcess(S_DSANCHOR* anchor, DataBlk* block) {
  if (int16_t rc = roomFor(block, VLTAPI_REMOTE_PROCESS_RESP_SIZE); rc != 0) return rc;
  auto r = static_cast<kvdQryRespRemoteProcessData*>(calloc(1, sizeof(kvdQryRespRemoteProcessData)));
  if (r == nullptr) return api::kRcNoMemory;
  memcpy(&r->stVersion, block->bufferPtr, sizeof r->stVersion);
  nfDate start{};
  uint8_t token[kRemoteOpTokenSize] = {};
  uint64_t moved = 0, total = 0;
  uint8_t ignore = 0;
  auto names = std::make_unique<OperationNames>();
  int rc = cuGetRemoteOpQryResp(anchor->dsData->sess, &r->processID, &start, token, &r->remoteMoverType,
                                &r->operationType, names->n[0], names->n[1], names->n[2],
                                names->n[3], names->n[4], names->n[5], &r->elapsedTime, &moved, &total,
                                r->nodeName, &r->status, &r->percentComplete, r->initiatingAdmin,
                                &ignore);
  if (rc == 0) {
    names->copyTo(r);
    memcpy(r->procToken, token + 1, token[0] < sizeof r->procToken ? token[0] : sizeof r->procToken - 1);
    if (r->stVersion >= 2) r->valuesToIgnore = ignore;
    Date2VltDate(&r->procStartTime, &start);
    r->bytesMoved = split64(moved);
    r->totalBytesInOp = split64(total);
    memcpy(block->bufferPtr, r, sizeof *r);
    block->numBytes = VLTAPI_REMOTE_PROCESS_RESP_SIZE;
  }
  free(r);
  return static_cast<int16_t>(rc);
}

extern "C" {

VLTAPI_EXPORT vltRC_t kvdRemoteInit(vltHandle_t handle, kvdRemoteInitIn_t* in, kvdRemoteInitOut_t* out) {
  if (in == nullptr || out == nullptr) return api::kRcBadArgument;
  S_DSANCHOR* a = nullptr;
  int16_t rc = remoteEntry(handle, evRemoteInit, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  const bool ndmpBackup = in->stVersion >= 3 && in->remoteMoverType == VLT_REMOTE_MOVER_NDMP &&
                          (in->operation == 1 || in->operation == 2);
  if (ndmpBackup) {
    const uint8_t mode = modeFromOptions(d, in, in->mode);
    if (d->sess->sessTestFuncMap(kFuncNdmpModes)) {
      const uint8_t second = mode == 2 ? 1 : 0;
      in->operation = static_cast<uint8_t>(in->operation == 1 ? 5 + second : 7 + second);
    }
  }
  char pool[sizeof in->destinationPool];
  char node[sizeof in->nodeName];
  core::copyBounded(pool, sizeof pool, in->destinationPool);
  core::copyBounded(node, sizeof node, in->nodeName);
  rc = static_cast<int16_t>(cuSendRemoteOpInit(d->sess, in->remoteMoverType, in->operation, in->mountWait,
                                               pool, node, 0, nullptr));
  if (rc != 0) return rc;
  int handles = 0;
  rc = static_cast<int16_t>(cuGetRemoteOpInitResp(d->sess, &out->resultCode, &handles, 0, nullptr));
  if (rc != 0) return rc;
  if (out->resultCode == 0) {
    auto* block = static_cast<apiRemoteBlock*>(d->remoteBlock);
    if (block == nullptr) block = static_cast<apiRemoteBlock*>(calloc(1, sizeof(apiRemoteBlock)));
    if (block == nullptr) return api::kRcNoMemory;
    block->moverType = in->remoteMoverType;
    block->operation = in->operation;
    d->remoteBlock = block;
  }
  return anFinishStateMachine(a);
}

VLTAPI_EXPORT vltRC_t kvdRemoteRef(vltHandle_t handle, kvdRemoteRefIn_t* in) {
  if (in == nullptr) return api::kRcBadArgument;
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(handle, &a);
  if (rc == 0) rc = anRunStateMachine(a, evRemoteRef);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  if (d->sess == nullptr) return api::kRcNoSession;
  if (in->remoteMoverType == VLT_REMOTE_MOVER_NDMP) {
    int verb = 0;
    if (in->operation == 1 || in->operation == 2) {
      verb = cuSendRemoteRefNDMPBck(d->sess);
    } else if (in->operation == 3 || in->operation == 4) {
      char fs[sizeof in->destFsName];
      core::copyBounded(fs, sizeof fs, in->destFsName);
      verb = cuSendRemoteRefNDMPRst(d->sess, fs, nullptr, nullptr);
    }
    if (verb != 0) return static_cast<int16_t>(verb);
    if (TR_API) trPrintf(__FILE__, __LINE__, "kvdRemoteRef for NDMP\n");
  }
  return anFinishStateMachine(a);
}

VLTAPI_EXPORT vltRC_t kvdRemoteBegin(vltHandle_t handle, kvdRemoteBeginIn_t* in, kvdRemoteBeginOut_t* out) {
  if (in == nullptr || out == nullptr) return api::kRcBadArgument;
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  free(d->remoteBlock);
  d->remoteBlock = nullptr;
  if (rc = remoteEntry(handle, evRemoteBegin, &a); rc != 0) return rc;
  char node[sizeof in->nodeName];
  core::copyBounded(node, sizeof node, in->nodeName);
  if (rc = static_cast<int16_t>(cuSendRemoteOpEndDef(d->sess, node)); rc != 0) return rc;
  nfDate start{};
  uint8_t token[kRemoteOpTokenSize] = {};
  uint64_t total = 0;
  uint8_t ignore = 0;
  auto names = std::make_unique<OperationNames>();
  rc = static_cast<int16_t>(cuGetRemoteOpEndDefResp(
      d->sess, &out->processID, &start, token, &out->remoteMoverType, &out->operationType,
      names->n[0], names->n[1], names->n[2], names->n[3], names->n[4], names->n[5], &total,
      out->nodeName, out->initiatingAdmin, &out->status, &out->abortReasonCode, &ignore));
  if (rc != 0) return rc;
  names->copyTo(out);
  memset(out->procToken, 0, sizeof out->procToken);
  memcpy(out->procToken, token + 1, token[0] < sizeof out->procToken ? token[0] : sizeof out->procToken - 1);
  if (out->stVersion >= 2) out->valuesToIgnore = ignore;
  // A failed operation is never a success, whatever reason it carries.
  if (out->status == VLT_REMOTE_STATUS_FAILED)
    return out->abortReasonCode != 0 ? out->abortReasonCode : api::kRcServerAborted;
  Date2VltDate(&out->procStartTime, &start);
  out->totalBytesInOp = split64(total);
  if (TR_API) trPrintf(__FILE__, __LINE__, "kvdRemoteBegin processIDP = %d \n", static_cast<int>(out->processID));
  return anFinishStateMachine(a);
}

VLTAPI_EXPORT vltRC_t kvdRemoteCancel(vltHandle_t handle, kvdRemoteCancelIn_t* in) {
  if (in == nullptr) return api::kRcBadArgument;
  S_DSANCHOR* a = nullptr;
  int16_t rc = remoteEntry(handle, evRemoteCancel, &a);
  if (rc != 0) return rc;
  uint8_t token[kRemoteOpTokenSize] = {};
  const size_t n = strnlen(in->procToken, kRemoteOpTokenMax);
  token[0] = static_cast<uint8_t>(n);
  memcpy(token + 1, in->procToken, n);
  rc = static_cast<int16_t>(cuRemoteOpCancel(a->dsData->sess, token));
  if (rc != 0) return rc;
  return anFinishStateMachine(a);
}

VLTAPI_EXPORT vltRC_t kvdRemoteProgress(vltHandle_t handle, kvdRemoteProgressIn_t* in,
                                        kvdRemoteProgressOut_t* out) {
  if (in == nullptr || out == nullptr) return api::kRcBadArgument;
  S_DSANCHOR* a = nullptr;
  int16_t rc = remoteEntry(handle, evRemoteProgress, &a);
  if (rc != 0) return rc;
  uint8_t token[kRemoteOpTokenSize] = {};
  const size_t n = strnlen(in->procToken, kRemoteOpTokenMax);
  token[0] = static_cast<uint8_t>(n);
  memcpy(token + 1, in->procToken, n);
  Sess_o* sess = a->dsData->sess;
  if (rc = static_cast<int16_t>(cuSendRemoteOpProgress(sess, token)); rc != 0) return rc;
  nfDate end{};
  uint64_t moved = 0;
  uint16_t delay = 0;
  rc = static_cast<int16_t>(cuGetRemoteOpProgressResp(sess, &out->processID, &end, &out->elapsedTime,
                                                      &moved, &out->status, &out->abortReasonCode,
                                                      &out->percentComplete, &delay));
  if (rc == 0) {
    Date2VltDate(&out->procEndTime, &end);
    out->bytesMoved = split64(moved);
  }
  int16_t frc = anFinishStateMachine(a);
  return rc != 0 ? rc : frc;
}

VLTAPI_EXPORT vltRC_t kvdSendImageObjRtrv(vltHandle_t handle, kvdImageObjRtrvIn_t* in) {
  if (in == nullptr) return api::kRcBadArgument;
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(handle, &a);
  if (rc == 0) rc = anRunStateMachine(a, evSendImageObjRtrv);
  if (rc != 0) return rc;
  Sess_o* sess = a->dsData->sess;
  if (sess == nullptr) return api::kRcNoSession;
  char hl[sizeof in->hl];
  char ll[sizeof in->ll];
  core::copyBounded(hl, sizeof hl, in->hl);
  core::copyBounded(ll, sizeof ll, in->ll);
  return static_cast<int16_t>(cuSendImageObjRtrv(sess, in->fsID, in->objType, hl, ll, in->objId.hi,
                                                 in->objId.lo, in->objState, in->tocSetToken));
}

}  // extern "C"
