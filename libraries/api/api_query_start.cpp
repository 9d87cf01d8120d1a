// The start of a query on a handle: the checks of the caller's record, the
// file specification and owner the object queries share, and the query verb
// that leaves the server's answer stream open for kvdGetNextQObj.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/verbs/access_verbs.h"
#include "common/verbs/archive_verbs.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/fs_verbs.h"
#include "common/verbs/objset_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_query.h"
#include "libraries/api/api_send.h"

namespace {

constexpr uint8_t kAttrNodeName = 5;
constexpr uint8_t kAttrOwner = 8;
constexpr uint8_t kAttrQueryNode = 38;
constexpr size_t kNameField = 65;
constexpr uint32_t kFastQueryNo = 2;
// The server's function-map bit of proxy operations.
constexpr int kFuncMapProxy = 33;
// The object-set type of a backup set.
constexpr uint8_t kObjectSetBackup = 7;

// The object types the backup, active, group and table-of-contents queries
// accept.
bool backupTypeAccepted(uint8_t t) {
  return t == 1 || t == 2 || t == 6 || (t >= 13 && t <= 18) || t >= 0xFC;
}
bool archiveTypeAccepted(uint8_t t) { return t == 1 || t == 2 || t == 0xFF; }
bool stateAccepted(uint8_t s) { return s == 1 || s == 2 || s == 0xFF; }

// The accepted record versions of a query type.
bool versionAccepted(uint32_t type, uint16_t v) {
  switch (type) {
    case qtBackup: return v == 2 || v == 3;
    case qtBackupGroups:
    case qtOpenGroups: return v == 1 || v == 2;
    default: return v == 1;
  }
}

// The FROMNODE and FROMOWNER values of the handle's options ("" when unset).
struct FromValues {
  char node[kNameField] = "";
  char owner[kNameField] = "";
};
FromValues fromValuesOf(const DSDATA* d) {
  FromValues v;
  if (d->options != nullptr) apiFromValues(d->options, v.node, sizeof v.node, v.owner, sizeof v.owner);
  return v;
}

// The query node of the session: FROMNODE when it is set (the session's
// query node then names it too), else the session's query node, else the
// signed-on node.
std::string queryNode(DSDATA* d) {
  FromValues from = fromValuesOf(d);
  if (from.node[0] != '\0') {
    d->sess->sessSetString(kAttrQueryNode, from.node);
    return from.node;
  }
  const char* node = d->sess->sessGetString(kAttrQueryNode);
  node = node != nullptr && node[0] != '\0' ? node : d->sess->sessGetString(kAttrNodeName);
  return node != nullptr ? node : "";
}

bool isNas(const DSDATA* d) { return strcmp(d->applType, "KVDNAS") == 0; }

// A point in time: a year that is set and not later than this one.
nfDate pointInTime(const vltDate& pit) {
  nfDate out{};
  time_t now = time(nullptr);
  struct tm local{};
  localtime_r(&now, &local);
  if (pit.year != 0 && pit.year <= local.tm_year + 1900)
    VltDate2Date(&out, &pit);
  else
    dateSetMinusInfinite(&out);
  return out;
}

// An archive bound: year 0 opens a lower bound, 65535 an upper one.
nfDate archiveBound(const vltDate& d, bool lower) {
  nfDate out{};
  if (lower && d.year == 0)
    dateSetMinusInfinite(&out);
  else if (!lower && d.year == 0xFFFF)
    dateSetPlusInfinite(&out);
  else
    VltDate2Date(&out, &d);
  return out;
}

struct CommonOut {
  char owner[kNameField] = "";
  char node[kNameField] = "";
};

// FROMOWNER, when set, replaces the owner of every query; "root" asks for
// every owner's objects.
void applyFromOwner(const DSDATA* d, CommonOut* out) {
  FromValues from = fromValuesOf(d);
  if (from.owner[0] == '\0') return;
  if (strcmp(from.owner, "root") == 0)
    out->owner[0] = '\0';
  else
    core::copyBounded(out->owner, sizeof out->owner, from.owner);
}

// The shared preparation of the object queries: the name checked, the
// file space found, the owner chosen and the file specification rebuilt.
int16_t CommonQueryActions(S_DSANCHOR* anchor, uint32_t type, kvdObjName* name,
                           const char* fsName, const char* recordOwner, CommonOut* out) {
  DSDATA* d = anchor->dsData;
  apiQueryBlock* q = d->queryBlock;
  // A backup-set query names no object and no file space.
  const bool objectQuery = type != qtBackupSet;
  const char *fs = fsName, *hl = "", *ll = "";
  if (name != nullptr) {
    name->dirDelimiter = d->dirDelimiter;
    if (int16_t rc = checkDirDel(name); rc != 0) return rc;
    fs = name->fs;
    hl = name->hl;
    ll = name->ll;
  }
  corrSInfo_t* entry = objectQuery && d->corrTable != nullptr && fs != nullptr
                           ? d->corrTable->ctFindItem(d->corrTable, 0, fs)
                           : nullptr;
  if (objectQuery && entry == nullptr) return api::kRcFsUnknown;
  const char* sessOwner = d->sess->sessGetString(kAttrOwner);
  if (type != qtBackupGroups && recordOwner != nullptr && recordOwner[0] != '\0')
    core::copyBounded(out->owner, sizeof out->owner, recordOwner);
  else if (type != qtBackupGroups && sessOwner != nullptr && sessOwner[0] != '\0' && !isNas(d))
    core::copyBounded(out->owner, sizeof out->owner, sessOwner);
  fmDeleteFileSpec(q->fileSpec);
  q->fileSpec = nullptr;
  if (!objectQuery) {
    applyFromOwner(d, out);
    core::copyBounded(out->node, sizeof out->node, queryNode(d).c_str());
    if (TR_API)
      trPrintf(__FILE__, __LINE__, "%s : node name used = >%s< owner = >%s<\n",
               "CommonQueryActions", out->node, out->owner);
    return 0;
  }
  q->fileSpec = fmNewFileSpec(fs, hl, ll);
  if (q->fileSpec == nullptr) return api::kRcNoMemory;
  fmGetFullName(q->fileSpec);
  fmSetfsID(q->fileSpec, d->corrTable->ctGetfsID(d->corrTable, entry));
  fmSetFsCsType(q->fileSpec, static_cast<uint8_t>(d->corrTable->ctGetFsCsType(d->corrTable, entry)));
  fmSetDirDelimiter(q->fileSpec, d->dirDelimiter);
  applyFromOwner(d, out);
  core::copyBounded(out->node, sizeof out->node, queryNode(d).c_str());
  if (TR_API)
    trPrintf(__FILE__, __LINE__, "%s : node name used = >%s< owner = >%s<\n", "CommonQueryActions",
             out->node, out->owner);
  return 0;
}

// Keeps the caller's three names for the answers of the query.
int16_t saveObjectName(apiQueryBlock* q, const kvdObjName* name) {
  if (q->savedName == nullptr) {
    q->savedName = static_cast<kvdObjName*>(calloc(1, sizeof(kvdObjName)));
    if (q->savedName == nullptr) return api::kRcNoMemory;
  }
  memcpy(q->savedName->fs, name->fs, sizeof name->fs);
  memcpy(q->savedName->hl, name->hl, sizeof name->hl);
  memcpy(q->savedName->ll, name->ll, sizeof name->ll);
  return 0;
}

int16_t BeginQueryArchive(S_DSANCHOR* anchor, kvdQryArchiveData* r) {
  if (r->objName == nullptr) return api::kRcBadArgument;
  if (!archiveTypeAccepted(r->objName->objType)) return api::kRcBadObjType;
  nfDate insLow = archiveBound(r->insDateLowerBound, true);
  nfDate insHigh = archiveBound(r->insDateUpperBound, false);
  nfDate expLow = archiveBound(r->expDateLowerBound, true);
  nfDate expHigh = archiveBound(r->expDateUpperBound, false);
  CommonOut c;
  if (int16_t rc = CommonQueryActions(anchor, qtArchive, r->objName, nullptr, r->owner, &c); rc != 0)
    return rc;
  Sess_o* sess = anchor->dsData->sess;
  if (int rc = cuBeginTxn(sess); rc != 0) return static_cast<int16_t>(rc);
  return static_cast<int16_t>(cuArchQry(sess, c.node, anchor->dsData->queryBlock->fileSpec,
                                        r->objName->objType, 0, 0, c.owner, 1, &insLow, &insHigh,
                                        &expLow, &expHigh, r->descr));
}

// The file space's id inside the handle's table of contents: one answer,
// then the end.
int16_t fsIdInToc(DSDATA* d, const char* node, fileSpec_t* spec, uint32_t token, uint32_t* id) {
  int rc = cuFSQryEnhanced(d->sess, node, spec->fs, spec->fsCsType, token);
  if (rc != 0) return static_cast<int16_t>(rc);
  for (int expected : {0, static_cast<int>(api::kRcMoreNone)}) {
    int16_t r = apicuGetFSQryResp(d->sess, nullptr, expected == 0 ? id : nullptr, nullptr, nullptr, 0,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr);
    if (r != expected) {
      if (TR_API) trPrintf(__FILE__, __LINE__, "RegisterFS: apicuGetFSQryResp rc = %d\n", r);
      return r;
    }
  }
  return 0;
}

int16_t BeginQueryBackup(S_DSANCHOR* anchor, kvdQryBackupData* r) {
  if (r->objName == nullptr) return api::kRcBadArgument;
  if (!stateAccepted(r->objState)) return api::kRcBadObjState;
  if (!backupTypeAccepted(r->objName->objType)) return api::kRcBadObjType;
  nfDate pit = pointInTime(r->pitDate);
  CommonOut c;
  if (int16_t rc = CommonQueryActions(anchor, qtBackup, r->objName, nullptr, r->owner, &c); rc != 0)
    return rc;
  DSDATA* d = anchor->dsData;
  fileSpec_t* spec = d->queryBlock->fileSpec;
  uint32_t token = 0;
  if (r->stVersion == 3 && r->tocSetToken != 0) {
    fmSetfsID(spec, r->fsIdInToc);
    token = r->tocSetToken;
  } else if (d->tocSetToken != 0 && (r->objState == 0xFF || r->objState == 2)) {
    token = d->tocSetToken;
    uint32_t id = 0;
    if (int16_t rc = fsIdInToc(d, c.node, spec, token, &id); rc != 0) return rc;
    fmSetfsID(spec, id);
  }
  if (int rc = cuBeginTxn(d->sess); rc != 0) return static_cast<int16_t>(rc);
  int rc = cuBackQryEnh(d->sess, c.node, spec, r->objName->objType, 0, 0, c.owner, r->objState, 1,
                        &pit, 0, token);
  if (rc != 0) return static_cast<int16_t>(rc);
  return saveObjectName(d->queryBlock, r->objName);
}

int16_t BeginActiveQueryBackup(S_DSANCHOR* anchor, kvdQryABackupData* r) {
  DSDATA* d = anchor->dsData;
  const char* owner = d->sess->sessGetString(kAttrOwner);
  if (owner != nullptr && owner[0] != '\0' && !isNas(d)) return api::kRcNoPasswordAccess;
  if (r->objName == nullptr) return api::kRcBadArgument;
  if (!backupTypeAccepted(r->objName->objType)) return api::kRcBadObjType;
  r->objName->dirDelimiter = d->dirDelimiter;
  if (int16_t rc = checkDirDel(r->objName); rc != 0) return rc;
  apiQueryBlock* q = d->queryBlock;
  auto* keep = static_cast<apiActiveQuery*>(calloc(1, sizeof(apiActiveQuery)));
  if (keep == nullptr) return api::kRcNoMemory;
  memcpy(keep->fs, r->objName->fs, sizeof keep->fs);
  keep->objType = r->objName->objType;
  q->response = keep;
  corrSInfo_t* entry =
      d->corrTable != nullptr ? d->corrTable->ctFindItem(d->corrTable, 0, r->objName->fs) : nullptr;
  if (entry == nullptr) return api::kRcFsUnknown;
  uint32_t id = d->corrTable->ctGetfsID(d->corrTable, entry);
  if (int rc = cuBeginTxn(d->sess); rc != 0) return static_cast<int16_t>(rc);
  return static_cast<int16_t>(cuBackActiveQry(d->sess, id, r->objName->objType));
}

int16_t BeginQueryBackupGroups(S_DSANCHOR* anchor, kvdQryBackupGroups* r) {
  if (!backupTypeAccepted(r->objType)) return api::kRcBadObjType;
  CommonOut c;
  if (int16_t rc = CommonQueryActions(anchor, qtBackupGroups, nullptr, r->fsName, nullptr, &c);
      rc != 0)
    return rc;
  DSDATA* d = anchor->dsData;
  uint32_t fsID = d->queryBlock->fileSpec->fsID;
  uint32_t token = 0;
  if (r->stVersion >= 2) {
    if (r->fsID != 0) fsID = r->fsID;
    token = r->tocSetToken;
  }
  if (int rc = cuBeginTxn(d->sess); rc != 0) return static_cast<int16_t>(rc);
  uint64_t leader = api::join64(r->groupLeaderObjId);
  return static_cast<int16_t>(cuBackQryGroups(d->sess, c.node, c.owner, fsID, r->groupType, leader,
                                              r->objType, nullptr, 0xFF, token));
}

int16_t BeginQueryTocBackup(S_DSANCHOR* anchor, kvdQryTocBackupData* r) {
  if (r->objName == nullptr) return api::kRcBadArgument;
  if (!stateAccepted(r->objState)) return api::kRcBadObjState;
  if (!backupTypeAccepted(r->objName->objType)) return api::kRcBadObjType;
  nfDate pit = pointInTime(r->pitDate);
  CommonOut c;
  if (int16_t rc = CommonQueryActions(anchor, qtTocBackup, r->objName, nullptr, nullptr, &c);
      rc != 0)
    return rc;
  DSDATA* d = anchor->dsData;
  if (int rc = cuBeginTxn(d->sess); rc != 0) return static_cast<int16_t>(rc);
  fileSpec_t* spec = d->queryBlock->fileSpec;
  const uint8_t csType = spec->fsCsType;
  fmSetFsCsType(spec, 1);
  int rc = cuBackQryEnh(d->sess, c.node, spec, r->objName->objType, 0, 0, c.owner, r->objState, 1,
                        &pit, 0, r->tocSetToken);
  fmSetFsCsType(spec, csType);
  if (rc != 0) return static_cast<int16_t>(rc);
  return saveObjectName(d->queryBlock, r->objName);
}

int16_t BeginQueryProxyNode(S_DSANCHOR* anchor, uint32_t type, kvdQryProxyNodeData* r) {
  Sess_o* sess = anchor->dsData->sess;
  if (!sess->sessTestFuncMap(kFuncMapProxy)) return api::kRcNoProxyOperations;
  if (int rc = cuBeginTxn(sess); rc != 0) return static_cast<int16_t>(rc);
  const bool peers = type == qtProxyNodePeer;
  return static_cast<int16_t>(
      cuProxyNodeQry(sess, peers ? 1 : 0, peers ? r->targetNodeName : nullptr));
}

int16_t BeginQueryBackupSet(S_DSANCHOR* anchor, kvdQryBackupSetData* r) {
  CommonOut c;
  if (int16_t rc = CommonQueryActions(anchor, qtBackupSet, nullptr, nullptr, r->owner, &c); rc != 0)
    return rc;
  Sess_o* sess = anchor->dsData->sess;
  if (int rc = cuBeginTxn(sess); rc != 0) return static_cast<int16_t>(rc);
  nfDate insLow{}, insHigh{}, expLow{}, expHigh{};
  VltDate2Date(&insLow, &r->insDateLowerBound);
  VltDate2Date(&insHigh, &r->insDateUpperBound);
  VltDate2Date(&expLow, &r->expDateLowerBound);
  VltDate2Date(&expHigh, &r->expDateUpperBound);
  return static_cast<int16_t>(cuObjectSetQuery(sess, c.node, c.owner, r->bkSetName, kObjectSetBackup,
                                               r->descr, &insLow, &insHigh, &expLow, &expHigh,
                                               r->objectSetDataType,
                                               static_cast<uint8_t>(r->tocReqd)));
}

int16_t beginQueryFSinBackupSet(S_DSANCHOR* anchor, kvdQryFSData* r) {
  DSDATA* d = anchor->dsData;
  const char* fs = r->fsName != nullptr ? r->fsName : "";
  uint8_t csType = 0;
  if (strcmp(fs, "*") != 0) {
    corrSInfo_t* entry =
        d->corrTable != nullptr ? d->corrTable->ctFindItem(d->corrTable, 0, fs) : nullptr;
    if (entry != nullptr) csType = static_cast<uint8_t>(d->corrTable->ctGetFsCsType(d->corrTable, entry));
  } else if (d->useUnicode != 0 && d->sess->sessIsUnicodeEnabled()) {
    csType = 1;
  }
  if (TR_UNICODE)
    trPrintf(__FILE__, __LINE__, "beginQueryFSinBackupSet: code set %s\n",
             csType == 1 ? "DS_FS_CS_UCS2" : "DS_FS_CS_MB");
  return static_cast<int16_t>(cuObjectSetforFSQuery(d->sess, queryNode(d).c_str(), fs, csType));
}

// The low-level names of a database application's backup-set objects.
bool namesBackupSetObject(const kvdObjName* name) {
  if (name == nullptr) return false;
  const std::string marks(22, '?');
  for (const char* stem : {"\\full.", "\\difffull.", "\\log."})
    if (strcmp(name->ll, (std::string(stem) + marks).c_str()) == 0) return true;
  return false;
}

// The object name of the record of a query type that carries one.
kvdObjName* objectNameOf(uint32_t type, void* record) {
  if (record == nullptr) return nullptr;
  switch (type) {
    case qtArchive: return static_cast<kvdQryArchiveData*>(record)->objName;
    case qtBackup: return static_cast<kvdQryBackupData*>(record)->objName;
    case qtBackupActive: return static_cast<kvdQryABackupData*>(record)->objName;
    case qtTocBackup: return static_cast<kvdQryTocBackupData*>(record)->objName;
    default: return nullptr;
  }
}

// Before a backup query of inactive versions, the tables of contents of
// the node's backup sets are loaded when the server keeps them as object
// sets: their versions then answer too.
int16_t loadTocsBeforeQuery(S_DSANCHOR* anchor, uint32_t type, void* record) {
  DSDATA* d = anchor->dsData;
  const bool justSet = strncmp(d->applType, "DGX MSSQL", 9) == 0 &&
                       namesBackupSetObject(objectNameOf(type, record));
  if (justSet) d->SQLinBackup = 1;
  if (type != qtBackup || justSet || d->SQLinBackup != 0 || record == nullptr || d->sess == nullptr)
    return 0;
  auto* r = static_cast<kvdQryBackupData*>(record);
  const bool testLoad = TEST_BACKUPSET_APPL_LOAD_TOC.on && TEST_BACKUPSET_APPL_LOAD_TOC.value >= 1;
  if (!(isValidTransparentOBjSet(d->sess) || testLoad) || (r->objState != 0xFF && r->objState != 2))
    return 0;
  if (TEST_BACKUPSET_APPL_LOAD_TOC.on && TEST_BACKUPSET_APPL_LOAD_TOC.value == 0) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "TEST_BACKUPSET_APPL_LOAD_TOC set to 0 do not load TOC\n");
    return 0;
  }
  uint32_t token = 0;
  int16_t rc = LoadAllBackupSetTocs(anchor, r->objName, &token);
  if (rc != 0) return rc;
  globalTocSetToken = token;
  d->tocSetToken = token;
  return 0;
}

// The query block of the handle, made on first use and reset.
int16_t InitQueryInfo(DSDATA* d) {
  if (d->queryBlock == nullptr) {
    d->queryBlock = static_cast<apiQueryBlock*>(calloc(1, sizeof(apiQueryBlock)));
    if (d->queryBlock == nullptr) return api::kRcNoMemory;
  }
  apiQueryBlock* q = d->queryBlock;
  apiFreeQueryResponse(q);
  q->kind = 0;
  q->ended = 0;
  return 0;
}

int16_t startByType(S_DSANCHOR* anchor, uint32_t type, void* record) {
  switch (type) {
    case qtArchive: return BeginQueryArchive(anchor, static_cast<kvdQryArchiveData*>(record));
    case qtBackup: return BeginQueryBackup(anchor, static_cast<kvdQryBackupData*>(record));
    case qtBackupActive:
      return BeginActiveQueryBackup(anchor, static_cast<kvdQryABackupData*>(record));
    case qtFilespace: return beginQueryFS(anchor, static_cast<kvdQryFSData*>(record));
    case qtMC: return BeginQueryMC(anchor, static_cast<kvdQryMCData*>(record));
    case qtOptions:
      return beginQueryOption(anchor, static_cast<const char*>(record) + sizeof(uint16_t));
    case qtBackupGroups:
    case qtOpenGroups:
      return BeginQueryBackupGroups(anchor, static_cast<kvdQryBackupGroups*>(record));
    case qtTocBackup: return BeginQueryTocBackup(anchor, static_cast<kvdQryTocBackupData*>(record));
    case qtProxyNodeTarget:
    case qtProxyNodePeer:
      return BeginQueryProxyNode(anchor, type, static_cast<kvdQryProxyNodeData*>(record));
    case qtBackupSet: return BeginQueryBackupSet(anchor, static_cast<kvdQryBackupSetData*>(record));
    case qtFSinBackupSet: return beginQueryFSinBackupSet(anchor, static_cast<kvdQryFSData*>(record));
    case qtProxyNodeAuth: return beginQueryAuthNodes(anchor, static_cast<kvdQryAuthNodesData*>(record));
    case qtRemoteFS: return beginQueryRemoteFS(anchor, static_cast<kvdQryRemoteFSData*>(record));
    case qtRemoteProcess:
      return beginQueryRemoteProcess(anchor, static_cast<kvdQryRemoteProcessData*>(record));
    default:
      return api::kRcBadQueryType;
  }
}

}  // namespace

std::atomic<uint32_t> globalTocSetToken{0};

void apiFreeQueryResponse(apiQueryBlock* q) {
  apiFreeMcQuery(q);
  free(q->response);
  q->response = nullptr;
}

extern "C" {

VLTAPI_EXPORT vltRC_t kvdBeginQuery(vltHandle_t handle, kvdQueryType queryType, void* record) {
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  const uint32_t type = static_cast<uint32_t>(queryType);
  rc = loadTocsBeforeQuery(a, type, record);
  if (rc != 0) return rc;
  rc = anRunStateMachine(a, evBeginQuery);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  if (type == qtBackup && record != nullptr) {
    auto* r = static_cast<kvdQryBackupData*>(record);
    if (r->stVersion > 2 && r->tocSetToken != 0) d->tocSetToken = r->tocSetToken;
  }
  if ((type == qtBackupGroups || type == qtOpenGroups) && record != nullptr) {
    auto* r = static_cast<kvdQryBackupGroups*>(record);
    if (r->stVersion > 1 && r->tocSetToken != 0) d->tocSetToken = r->tocSetToken;
  }
  if (d->sess == nullptr) return api::kRcNoSession;
  rc = static_cast<int16_t>(CheckSession(d->sess, type == qtMC ? 1 : 0));
  if (rc != 0) return rc;
  if (d->options != nullptr && static_cast<uint32_t>(d->options->fastQueryBackup) == kFastQueryNo) {
    if ((isValidTransparentOBjSet(d->sess) || d->tocSetToken != 0) && d->corrTable != nullptr) {
      delete_CorrSTable(d->corrTable);
      d->corrTable = nullptr;
    }
    rc = GetMyFSTable(d);
    if (rc != 0) return rc;
  }
  rc = InitQueryInfo(d);
  if (rc != 0) return rc;
  if (type > qtFSinBackupSet) return api::kRcBadQueryType;
  if (record == nullptr) return api::kRcBadArgument;
  if (!versionAccepted(type, *static_cast<const uint16_t*>(record))) return api::kRcNoVersion;
  rc = startByType(a, type, record);
  if (rc != 0) return rc;
  d->queryBlock->kind = type;
  d->queryBlock->ended = 0;
  return anFinishStateMachine(a);
}

}  // extern "C"
