// The answers of a running query: one response record per kvdGetNextQObj,
// written in the layout of the version the caller set, and kvdEndQuery,
// which reads away what the server has not sent yet.
//
// Every answer is read into a whole record of the newest version, made from
// the caller's bytes, and the caller's version's part is copied back: the
// fields the caller's version lacks (the open-group flag of the group
// filters among them) are still there to read.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/core/tracked_memory.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/policy_object.h"
#include "common/verbs/access_verbs.h"
#include "common/verbs/attrib_net.h"
#include "common/verbs/objset_verbs.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/remote_op_verbs.h"
#include "common/comm/logon.h"
#include "common/verbs/txn_verbs.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_query.h"
#include "libraries/api/api_restore.h"

namespace {

// The verb layer's "no answer yet" code: the query stays open.
constexpr int16_t kRcWouldBlock = 5722;
constexpr uint32_t kOptionValueSize = 1282;
// The server's abort reason of a backup-set query that matched nothing.
constexpr int kRcNoSetMatched = 42;

using api::split64;

vltUint160_t toOrder(const dsUint160_t& o) { return {o.word[0], o.word[1], o.word[2], o.word[3], o.word[4]}; }

// Encryption of a stored object as the records give it: 1 the
// application's key or 2 the generated key, plus 4 DES-56 or 8 AES-128.
uint8_t encryptionTypeOf(uint8_t serverFlags) {
  if (serverFlags == 0) return 0;
  uint8_t key = (serverFlags & 0x40) != 0 ? 2 : 1;
  return static_cast<uint8_t>(key | ((serverFlags & 0x02) != 0 ? 8 : 4));
}

// The size of a backup record version, 0 for one the query does not take.
uint32_t backupSize(uint16_t v) {
  switch (v) {
    case 2: return VLTAPI_BACK_RESP_V2_SIZE;
    case 3: return VLTAPI_BACK_RESP_V3_SIZE;
    case 4: return VLTAPI_BACK_RESP_V4_SIZE;
    case 5: return VLTAPI_BACK_RESP_V5_SIZE;
    case 6: return VLTAPI_BACK_RESP_V6_SIZE;
    default: return 0;
  }
}
uint32_t archiveSize(uint16_t v) {
  if (v == 2) return VLTAPI_ARCH_RESP_V2_SIZE;
  return v >= 3 && v <= 5 ? VLTAPI_ARCH_RESP_SIZE : 0;
}

// What one backup or archive answer carries beside the record.
struct Answer {
  uint32_t fsId = 0;
  std::string hl = std::string(kQryHlMax + 1, '\0');
  std::string ll = std::string(kQryLlMax + 1, '\0');
  std::vector<uint8_t> info = std::vector<uint8_t>(kMaxObjInfoSize);
  std::vector<uint8_t> baseInfo = std::vector<uint8_t>(kMaxObjInfoSize);
  std::string descr = std::string(kQryDescrMax + 1, '\0');
  ApiReturnAttrib attrib{};
  ApiReturnAttrib baseAttrib{};
  ServerAttrib server{};
  ApiQueryResp resp{};
  int groupLeader = 0;
  uint8_t tocStatus = 0;
  Answer() {
    attrib.objInfo = info.data();
    baseAttrib.objInfo = baseInfo.data();
  }
  ~Answer() {
    if (server.groupList != nullptr) vltFree(server.groupList, __FILE__, __LINE__);
  }
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
};

uint8_t specCsType(const apiQueryBlock* q) { return q->fileSpec != nullptr ? q->fileSpec->fsCsType : 0; }

// The answer's names into a record's object name; 2103 when a name is longer
// than its field.
int16_t copyNames(kvdObjName* out, const char* fs, const Answer& a, char delimiter) {
  const char* hl = a.hl.c_str();
  const char* ll = a.ll.c_str();
  if (strlen(fs) >= sizeof out->fs || strlen(hl) >= sizeof out->hl || strlen(ll) >= sizeof out->ll)
    return api::kRcTooLong;
  core::copyBounded(out->fs, sizeof out->fs, fs);
  core::copyBounded(out->hl, sizeof out->hl, hl);
  core::copyBounded(out->ll, sizeof out->ll, ll);
  out->objType = a.server.objType;
  out->dirDelimiter = delimiter;
  return 0;
}

// The file-space name of an answer's id: 2090 without a table, 2061 for an
// id the table does not hold.
int16_t fsNameOf(DSDATA* d, uint32_t fsId, const char** name) {
  if (d->corrTable == nullptr) return api::kRcBadQueryType;
  corrSInfo_t* entry = d->corrTable->ctFindItem(d->corrTable, fsId, nullptr);
  if (entry == nullptr) return api::kRcFsNotFoundUpdate;
  *name = d->corrTable->ctGetFilespaceName(d->corrTable, entry);
  return 0;
}

void copyInfo(char* out, uint16_t* outLen, size_t room, const ApiReturnAttrib& attrib) {
  size_t n = attrib.objInfoLength < room ? attrib.objInfoLength : room;
  memcpy(out, attrib.objInfo, n);
  *outLen = static_cast<uint16_t>(n);
}

void copyClass(char* out, size_t room, const ApiQueryResp& resp) {
  if (resp.mcP != nullptr && resp.mcP->name != nullptr) core::copyBounded(out, room, resp.mcP->name);
}

int16_t ArchQueryRespOne(S_DSANCHOR* anchor, kvdQryRespArchiveData* r) {
  DSDATA* d = anchor->dsData;
  Answer a;
  int16_t rc = apicuGetArchQryResp(d->sess, &a.fsId, a.hl.data(), a.ll.data(), &a.attrib, &a.server,
                                   a.descr.data(), &a.resp, specCsType(d->queryBlock));
  if (rc != 0) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "apicuGetArchQryResp: rc= %d\n", rc);
    return rc;
  }
  const char* fs = nullptr;
  if ((rc = fsNameOf(d, a.fsId, &fs)) != 0) return rc;
  if ((rc = copyNames(&r->objName, fs, a, d->dirDelimiter)) != 0) return rc;
  r->copyGroup = a.resp.copyGroup;
  copyClass(r->mcName, sizeof r->mcName, a.resp);
  core::copyBounded(r->owner, sizeof r->owner, a.resp.owner);
  r->objId = split64(a.server.objId);
  memcpy(r->restoreOrder, &a.server.restoreOrder.word[3], sizeof r->restoreOrder);
  r->mediaClass = a.resp.mediaClass;
  Date2VltDate(&r->insDate, &a.server.insDate);
  Date2VltDate(&r->expDate, &a.server.expDate);
  core::copyBounded(r->descr, sizeof r->descr, a.descr.c_str());
  copyInfo(r->objInfo, &r->objInfolen, sizeof r->objInfo, a.attrib);
  r->restoreOrderExt = toOrder(a.server.restoreOrder);
  r->sizeEstimate = {a.resp.sizeHi, a.resp.sizeLo};
  r->compressObj = a.attrib.compressed == kApiCompressed ? 1 : 0;
  r->retentionInitiated = a.server.retentionInitiated;
  r->objHeld = a.server.objHeld;
  r->encryptionType = encryptionTypeOf(a.attrib.encrypt);
  return 0;
}

// The open-group marker: three delimiters and the leader's text. A path
// holding it is cut there.
uint32_t cutOpenGroup(char* hl, char delimiter) {
  std::string marker(3, delimiter);
  marker += VLTAPI_OPEN_GROUP_MARKER;
  char* at = strstr(hl, marker.c_str());
  if (at == nullptr) return 0;
  *at = '\0';
  return 1;
}

// The group information of an answer into the query block's array, which
// replaces the one handed out before.
int16_t keepGroupInfo(apiQueryBlock* q, kvdQryRespBackupData* r, const ServerAttrib& server) {
  if (r->requestGroupInfo == 0 || server.groupCount == 0 || server.groupList == nullptr) return 0;
  free(q->groupInfo);
  q->groupInfo = static_cast<kvdGroupInfo*>(calloc(server.groupCount, sizeof(kvdGroupInfo)));
  r->groupInfo = q->groupInfo;
  if (q->groupInfo == nullptr) return api::kRcNoMemory;
  for (uint16_t i = 0; i < server.groupCount; ++i) {
    q->groupInfo[i].type = server.groupList[i].groupType;
    q->groupInfo[i].objId = split64(server.groupList[i].memberId);
  }
  r->numGroupInfo = server.groupCount;
  return 0;
}

// One backup answer into a whole record; fsName null takes the file space
// from the answer's id.
int16_t BackQueryRespOne(S_DSANCHOR* anchor, kvdQryRespBackupData* r, const char* fsName,
                         uint8_t csType, bool groupInfo) {
  DSDATA* d = anchor->dsData;
  Answer a;
  int16_t rc = apicuGetBackQryResp(d->sess, &a.fsId, a.hl.data(), a.ll.data(), &a.attrib, &a.server,
                                   &a.resp, csType, &a.baseAttrib, &a.groupLeader, &a.tocStatus,
                                   groupInfo && r->requestGroupInfo != 0 ? 1 : 0);
  if (rc != 0) return rc;
  const char* fs = fsName;
  if (fs == nullptr && (rc = fsNameOf(d, a.fsId, &fs)) != 0) return rc;
  if ((rc = copyNames(&r->objName, fs, a, d->dirDelimiter)) != 0) return rc;
  r->copyGroup = a.resp.copyGroup;
  copyClass(r->mcName, sizeof r->mcName, a.resp);
  core::copyBounded(r->owner, sizeof r->owner, a.resp.owner);
  r->objId = split64(a.server.objId);
  r->mediaClass = a.resp.mediaClass;
  r->objState = a.server.objState;
  Date2VltDate(&r->insDate, &a.server.insDate);
  Date2VltDate(&r->expDate, &a.server.expDate);
  copyInfo(r->objInfo, &r->objInfolen, sizeof r->objInfo, a.attrib);
  r->restoreOrderExt = toOrder(a.server.restoreOrder);
  r->sizeEstimate = {a.resp.sizeHi, a.resp.sizeLo};
  r->groupLeaderObjId = split64(a.server.groupObjId);
  copyInfo(r->baseObjInfo, &r->baseObjInfolen, sizeof r->baseObjInfo, a.baseAttrib);
  r->baseRestoreOrder = toOrder(a.server.baseRestoreOrder);
  r->fsID = a.fsId;
  r->compressObj = a.attrib.compressed == kApiCompressed ? 1 : 0;
  r->isGroupLeader = a.groupLeader != 0 ? 1 : 0;
  r->bIsOpenGroup = cutOpenGroup(r->objName.hl, d->dirDelimiter);
  r->tocStatus = a.tocStatus;
  r->encryptionType = encryptionTypeOf(a.attrib.encrypt);
  if (groupInfo && (rc = keepGroupInfo(d->queryBlock, r, a.server)) != 0) return rc;
  if (TR_API_DETAIL)
    trPrintf(__FILE__, __LINE__,
             "apicuGetBackQryResp: owner >%s< Name fs=>%s< hl=>%s< ll=>%s< state >%d< id hi:%u lo:%u \n",
             r->owner, r->objName.fs, r->objName.hl, r->objName.ll, r->objState, r->objId.hi,
             r->objId.lo);
  return 0;
}

int16_t ABackQueryRespOne(S_DSANCHOR* anchor, kvdQryARespBackupData* r) {
  DSDATA* d = anchor->dsData;
  const auto* keep = static_cast<const apiActiveQuery*>(d->queryBlock->response);
  Answer a;
  int16_t rc = apicuGetBackQryResp(d->sess, &a.fsId, a.hl.data(), a.ll.data(), &a.attrib, &a.server,
                                   &a.resp, specCsType(d->queryBlock), nullptr, nullptr, nullptr, 0);
  if (rc != 0) return rc;
  if (d->corrTable == nullptr) return api::kRcBadQueryType;
  // The active answer names no file space: it is the query's.
  if ((rc = copyNames(&r->objName, keep->fs, a, d->dirDelimiter)) != 0) return rc;
  r->objName.objType = keep->objType;
  r->copyGroup = a.resp.copyGroup;
  copyClass(r->mcName, sizeof r->mcName, a.resp);
  core::copyBounded(r->owner, sizeof r->owner, a.resp.owner);
  Date2VltDate(&r->insDate, &a.resp.insDate);
  copyInfo(r->objInfo, &r->objInfolen, sizeof r->objInfo, a.attrib);
  return 0;
}

// Reads the backup answers of kinds 1, 9 and 10, the group filters reading
// on past the answers they drop.
int16_t nextBackup(S_DSANCHOR* anchor, kvdQryRespBackupData* whole) {
  apiQueryBlock* q = anchor->dsData->queryBlock;
  int16_t rc;
  do {
    rc = BackQueryRespOne(anchor, whole, nullptr, specCsType(q), true);
  } while (rc == 0 && ((q->kind == qtBackupGroups && whole->bIsOpenGroup != 0) ||
                       (q->kind == qtOpenGroups && whole->bIsOpenGroup == 0)));
  return rc;
}

int16_t GetNextProxyNodeResp(S_DSANCHOR* anchor, kvdQryRespProxyNodeData* r) {
  int rc = cuProxyNodeQryResp(anchor->dsData->sess, r->targetNodeName, r->peerNodeName,
                              r->hlAddress, r->llAddress);
  if (rc != 0) return static_cast<int16_t>(rc);
  if (TR_API_DETAIL)
    trPrintf(__FILE__, __LINE__,
             "apicuGetProxyNodeQryResp: target >%s< Peer=>%s< hlAd=>%s< llAd=>%s< \n",
             r->targetNodeName, r->peerNodeName, r->hlAddress, r->llAddress);
  return 0;
}

int16_t GetNextBackupSetResp(S_DSANCHOR* anchor, kvdQryRespBackupSetData* r) {
  auto resp = std::make_unique<objSetQryResp_t>();
  int rc = cuGetObjectSetQryResp(anchor->dsData->sess, resp.get());
  // The server's "no object set matched".
  if (rc == kRcNoSetMatched) return api::kRcNoMatch;
  if (rc != 0) return static_cast<int16_t>(rc);
  if (resp->fsNameList != nullptr) vltFree(resp->fsNameList, __FILE__, __LINE__);
  core::copyBounded(r->nodeName, sizeof r->nodeName, resp->nodeName);
  core::copyBounded(r->platform, sizeof r->platform, resp->platform);
  core::copyBounded(r->domainName, sizeof r->domainName, resp->domainName);
  core::copyBounded(r->bkSetName, sizeof r->bkSetName, resp->objectSetName);
  r->baseDataType = resp->baseDataType;
  r->tocExists = resp->tocExists == 1 ? 1 : 0;
  core::copyBounded(r->descr, sizeof r->descr, resp->descr);
  Date2VltDate(&r->insDate, &resp->generationDate);
  r->objId = split64(resp->objId);
  r->retention = resp->retention;
  return 0;
}

// Reads one answer of the running query into the caller's record.
int16_t nextByKind(S_DSANCHOR* anchor, DataBlk* block, uint32_t* size, bool* read) {
  apiQueryBlock* q = anchor->dsData->queryBlock;
  if (block->bufferPtr == nullptr || block->bufferLen < sizeof(uint16_t)) {
    if (q->kind == qtOptions) return api::kRcSmallBuffer;
    if (block->bufferPtr == nullptr) return api::kRcNoBuffer;
  }
  uint16_t version = 0;
  if (block->bufferLen >= sizeof version) memcpy(&version, block->bufferPtr, sizeof version);
  switch (q->kind) {
    case qtArchive: {
      *size = archiveSize(version);
      if (*size == 0) return api::kRcNoVersion;
      if (block->bufferLen < *size) return api::kRcSmallBuffer;
      auto whole = std::make_unique<kvdQryRespArchiveData>();
      memcpy(whole.get(), block->bufferPtr, *size);
      *read = true;
      int16_t rc = ArchQueryRespOne(anchor, whole.get());
      if (rc == 0) memcpy(block->bufferPtr, whole.get(), *size);
      return rc;
    }
    case qtBackup:
    case qtBackupGroups:
    case qtOpenGroups:
    case qtTocBackup: {
      *size = backupSize(version);
      if (*size == 0 || (q->kind == qtTocBackup && version != 6)) return api::kRcNoVersion;
      if (block->bufferLen < *size) return api::kRcSmallBuffer;
      auto whole = std::make_unique<kvdQryRespBackupData>();
      memcpy(whole.get(), block->bufferPtr, *size);
      if (version < 5) whole->requestGroupInfo = 0;
      *read = true;
      int16_t rc;
      if (q->kind == qtTocBackup) {
        // Table-of-contents answers name the file space of the query.
        rc = BackQueryRespOne(anchor, whole.get(), q->savedName != nullptr ? q->savedName->fs : "",
                              1, false);
      } else {
        rc = nextBackup(anchor, whole.get());
      }
      if (rc == 0) memcpy(block->bufferPtr, whole.get(), *size);
      return rc;
    }
    case qtBackupActive: {
      *size = VLTAPI_ABACK_RESP_SIZE;
      if (version != 1) return api::kRcNoVersion;
      if (block->bufferLen < *size) return api::kRcSmallBuffer;
      kvdQryARespBackupData whole;
      memcpy(&whole, block->bufferPtr, *size);
      *read = true;
      int16_t rc = ABackQueryRespOne(anchor, &whole);
      if (rc == 0) memcpy(block->bufferPtr, &whole, *size);
      return rc;
    }
    case qtFilespace: return getNextFS(anchor, block, size, read);
    case qtMC: {
      int16_t rc = GetNextMC(anchor, block, size);
      // The class list is the session's own: its end is the end.
      *read = rc == 0 || rc == api::kRcMoreNone;
      return rc;
    }
    case qtOptions:
      *size = kOptionValueSize;
      *read = true;
      return getNextOptionValue(anchor, block->bufferPtr, block->bufferLen);
    case qtProxyNodeTarget:
    case qtProxyNodePeer: {
      *size = VLTAPI_PROXY_RESP_SIZE;
      if (block->bufferLen < *size) return api::kRcSmallBuffer;
      kvdQryRespProxyNodeData whole{};
      whole.stVersion = version;
      *read = true;
      int16_t rc = GetNextProxyNodeResp(anchor, &whole);
      if (rc == 0) memcpy(block->bufferPtr, &whole, *size);
      return rc;
    }
    case qtBackupSet:
    case qtFSinBackupSet: {
      *size = VLTAPI_BACKUPSET_RESP_SIZE;
      if (version != 1) return api::kRcNoVersion;
      if (block->bufferLen < *size) return api::kRcSmallBuffer;
      auto whole = std::make_unique<kvdQryRespBackupSetData>();
      whole->stVersion = 1;
      *read = true;
      int16_t rc = GetNextBackupSetResp(anchor, whole.get());
      if (rc == 0) memcpy(block->bufferPtr, whole.get(), *size);
      return rc;
    }
    case qtProxyNodeAuth:
    case qtRemoteFS:
    case qtRemoteProcess: {
      *size = q->kind == qtProxyNodeAuth ? VLTAPI_AUTH_NODE_RESP_SIZE
              : q->kind == qtRemoteFS    ? VLTAPI_REMOTE_FS_RESP_SIZE
                                         : VLTAPI_REMOTE_PROCESS_RESP_SIZE;
      if (block->bufferLen < *size) return api::kRcSmallBuffer;
      *read = true;
      if (q->kind == qtProxyNodeAuth) return getNextAuthNode(anchor, block);
      if (q->kind == qtRemoteFS) return getNextRemoteFS(anchor, block);
      return getNextRemoteProcess(anchor, block);
    }
    default: return api::kRcBadQueryType;
  }
}

}  // namespace

int16_t apiNextQObjEntry(vltHandle_t handle, DataBlk* block, S_DSANCHOR** anchor,
                         apiQueryBlock** query) {
  int16_t rc = anFindAnchor(handle, anchor);
  if (rc == 0) rc = anRunStateMachine(*anchor, evGetNextQObj);
  if (rc != 0) return rc;
  if (block == nullptr) return api::kRcNoDataBlk;
  if (block->stVersion != 1 && block->stVersion != 2) return api::kRcNoVersion;
  block->numBytes = 0;
  *query = (*anchor)->dsData->queryBlock;
  return *query == nullptr ? api::kRcSequence : 0;
}

extern "C" {

VLTAPI_EXPORT vltRC_t kvdGetNextQObj(vltHandle_t handle, DataBlk* block) {
  S_DSANCHOR* a = nullptr;
  apiQueryBlock* q = nullptr;
  int16_t rc = apiNextQObjEntry(handle, block, &a, &q);
  if (rc != 0) return rc;
  uint32_t size = 0;
  bool read = false;
  rc = nextByKind(a, block, &size, &read);
  if (rc == 0) {
    rc = api::kRcMoreData;
    block->numBytes = size;
  }
  // A refusal before any answer was read leaves the stream open for
  // kvdEndQuery to read away.
  if (read && rc != api::kRcMoreData && rc != kRcWouldBlock) q->ended = 1;
  if (rc == api::kRcMoreData || rc == api::kRcMoreNone) {
    int16_t frc = anFinishStateMachine(a);
    if (frc != 0) return frc;
  }
  return rc;
}

VLTAPI_EXPORT vltRC_t kvdEndQuery(vltHandle_t handle) {
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(handle, &a);
  if (rc == 0) rc = anRunStateMachine(a, evEndQuery);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  apiQueryBlock* q = d->queryBlock;
  if (q != nullptr) {
    apiFreeQueryResponse(q);
    // The class and option queries read the session's own copies.
    if (q->ended == 0 && q->kind != qtMC && q->kind != qtOptions && d->sess != nullptr) {
      rc = static_cast<int16_t>(cuFlushServerStream(d->sess));
      if (rc != 0) return rc;
      q->ended = 1;
    }
  }
  rc = anFinishStateMachine(a);
  if (TR_API) trPrintf(__FILE__, __LINE__, "vltEndQuery: completed\n");
  return rc;
}

// The load of a backup set's table of contents runs beside the state
// machine; only an answer stream still open would mix with its verbs.
VLTAPI_EXPORT vltRC_t kvdLoadToc(vltHandle_t handle, kvdLoadTocIn_t* in, kvdLoadTocOut_t* out) {
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  if (in == nullptr || out == nullptr) return api::kRcBadArgument;
  DSDATA* d = a->dsData;
  const bool inQuery = d->state == stInQuery || d->state == stInQueryBound;
  if (inQuery && d->queryBlock != nullptr && d->queryBlock->ended == 0 &&
      d->queryBlock->kind != qtMC && d->queryBlock->kind != qtOptions)
    return api::kRcSequence;
  // Nor the objects of a get.
  if (apiGetStreamOpen(d)) return api::kRcSequence;
  if (d->sess == nullptr) return api::kRcNoSession;
  rc = static_cast<int16_t>(CheckSession(d->sess, 0));
  if (rc != 0) return rc;
  rc = static_cast<int16_t>(cuSendLoadToc(d->sess, in->action, in->idList, in->tocSetToken,
                                          in->mergeActive != 0 ? 1 : 0));
  if (rc != 0) return rc;
  return static_cast<int16_t>(cuGetLoadTocResp(d->sess, &out->tocSetToken, &out->status,
                                               &out->abortReasonCode, &out->percentComplete,
                                               &out->statusQryDelay));
}

}  // extern "C"
