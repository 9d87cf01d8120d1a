// Management classes for the application: the binding of an object name to
// its class before a send (kept in the handle's binding record), and the
// query of the active policy set's classes, read from the session's copy of
// the policy without a verb.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/files/attrib.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/policy_bind.h"
#include "common/options/policy_object.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_query.h"

namespace {

constexpr uint8_t kAttrNodeName = 5;
constexpr psqCallType kPolicyCallApi = 0;

policyObject_t* policyOf(DSDATA* d) { return d->sess != nullptr ? d->sess->policyObject : nullptr; }

bool isArchiveSend(uint32_t sendType) { return sendType == stArchive || sendType == stArchiveMountWait; }

// The path the include/exclude statements see.
int16_t bindPath(S_DSANCHOR* anchor, const kvdObjName* name, std::string* path) {
  DSDATA* d = anchor->dsData;
  if (strcmp(d->applType, "KVDNAS") == 0) {
    *path = std::string(d->sess->sessGetString(kAttrNodeName)) + name->fs;
    return 0;
  }
  char full[2308];
  if (int16_t rc = getFullPath(full, name, anchor, 0); rc != 0) return rc;
  *path = full;
  if (d->dirDelimiter != '/')
    for (char& c : *path)
      if (c == d->dirDelimiter) c = '/';
  return 0;
}

// The binding record of the handle, made on first use.
apiBindBlock* bindBlockOf(DSDATA* d) {
  if (d->bindBlock == nullptr) d->bindBlock = static_cast<apiBindBlock*>(calloc(1, sizeof(apiBindBlock)));
  return d->bindBlock;
}

void fillKey(kvdMcBindKey* key, const S_mclass* mc) {
  core::copyBounded(key->mcName, sizeof key->mcName, mc != nullptr && mc->name != nullptr ? mc->name : "");
  const S_copyGroup* backup = mc != nullptr ? mc->backupCG : nullptr;
  const S_copyGroup* archive = mc != nullptr ? mc->archiveCG : nullptr;
  key->backupCgExists = backup != nullptr ? 1 : 0;
  key->archiveCgExists = archive != nullptr ? 1 : 0;
  key->backupCopyDest[0] = key->archiveCopyDest[0] = '\0';
  if (backup != nullptr && backup->destination != nullptr)
    core::copyBounded(key->backupCopyDest, sizeof key->backupCopyDest, backup->destination);
  if (archive != nullptr && archive->destination != nullptr)
    core::copyBounded(key->archiveCopyDest, sizeof key->archiveCopyDest, archive->destination);
}

// The save area of the class query.
struct McQuery {
  uint32_t detail;
  uint32_t done;
  char name[32];
  char** list;  // the class names, when no name was asked for
  uint32_t next;
};

// Offsets of the detail fields by record version (1 to 3).
struct DetailLayout {
  uint32_t aName, aFreq, aRetain, aSer, aMode, aDest, aLanFree, aRetInit, aRetMin;
  uint32_t bName, bFreq, bVerExst, bVerDltd, bRetXtra, bRetOnly, bSer, bMode, bDest, bLanFree;
  uint32_t size;
};
constexpr DetailLayout kDetail[3] = {
    {290, 322, 324, 326, 327, 328, 0, 0, 0, 360, 392, 394, 396, 398, 400, 402, 403, 404, 0,
     VLTAPI_MC_DETAIL_V1_SIZE},
    {292, 324, 326, 328, 329, 330, 364, 0, 0, 368, 400, 402, 404, 406, 408, 410, 411, 412, 444,
     VLTAPI_MC_DETAIL_V2_SIZE},
    {292, 324, 326, 328, 329, 330, 364, 372, 374, 376, 408, 410, 412, 414, 416, 418, 419, 420, 452,
     VLTAPI_MC_DETAIL_V3_SIZE},
};

void put16(char* record, uint32_t at, uint16_t v) { memcpy(record + at, &v, sizeof v); }
void put32(char* record, uint32_t at, uint32_t v) { memcpy(record + at, &v, sizeof v); }
void putText(char* record, uint32_t at, size_t room, const char* text) {
  memset(record + at, 0, room);
  if (text != nullptr) core::copyBounded(record + at, room, text);
}

void putDetail(char* record, const DetailLayout& l, const S_mclass* mc) {
  if (const S_copyGroup* a = mc->archiveCG; a != nullptr) {
    putText(record, l.aName, 32, a->name);
    put16(record, l.aFreq, a->frequency);
    put16(record, l.aRetain, a->retainVers);
    record[l.aSer] = static_cast<char>(a->copySerial);
    record[l.aMode] = static_cast<char>(a->copyMode);
    putText(record, l.aDest, 32, a->destination);
    if (l.aLanFree != 0) put32(record, l.aLanFree, 0);
    if (l.aRetInit != 0) record[l.aRetInit] = static_cast<char>(a->value4140);
    if (l.aRetMin != 0) put16(record, l.aRetMin, a->value4150);
  }
  if (const S_copyGroup* b = mc->backupCG; b != nullptr) {
    putText(record, l.bName, 32, b->name);
    put16(record, l.bFreq, b->frequency);
    put16(record, l.bVerExst, b->verDataExists);
    put16(record, l.bVerDltd, b->verDataDeleted);
    put16(record, l.bRetXtra, b->retainExtra);
    put16(record, l.bRetOnly, b->retainOnly);
    record[l.bSer] = static_cast<char>(b->copySerial);
    record[l.bMode] = static_cast<char>(b->copyMode);
    putText(record, l.bDest, 32, b->destination);
    if (l.bLanFree != 0) put32(record, l.bLanFree, 0);
  }
}

}  // namespace

int16_t BeginQueryMC(S_DSANCHOR* anchor, kvdQryMCData* record) {
  DSDATA* d = anchor->dsData;
  auto* save = static_cast<McQuery*>(calloc(1, sizeof(McQuery)));
  if (save == nullptr) return api::kRcNoMemory;
  save->detail = record->mcDetail;
  // A copy is upper-cased: the caller's text may be a literal.
  if (record->mcName != nullptr) core::copyBounded(save->name, sizeof save->name, record->mcName);
  for (char* c = save->name; *c != '\0'; ++c) *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
  if (save->name[0] == '\0') {
    policyObject_t* policy = policyOf(d);
    save->list = policy != nullptr ? policy->psqGetMCList(policy, kPolicyCallApi) : nullptr;
    if (save->list == nullptr) {
      if (TR_API) trPrintf(__FILE__, __LINE__, "BeginQueryMC: psqGetMCList no list returned\n");
      free(save);
      return api::kRcNoPolicySet;
    }
  }
  d->queryBlock->response = save;
  return 0;
}

uint32_t apiMcRecordSize(const apiQueryBlock* q, uint16_t version) {
  const auto* save = static_cast<const McQuery*>(q->response);
  if (save == nullptr) return 0;
  if (save->detail != 0) return version >= 1 && version <= 3 ? kDetail[version - 1].size : 0;
  return version == 1 ? VLTAPI_MC_RESP_SIZE : 0;
}

void apiFreeMcQuery(apiQueryBlock* q) {
  if (q->kind != qtMC || q->response == nullptr) return;
  free(static_cast<McQuery*>(q->response)->list);
  static_cast<McQuery*>(q->response)->list = nullptr;
}

int16_t GetNextMC(S_DSANCHOR* anchor, DataBlk* block, uint32_t* size) {
  DSDATA* d = anchor->dsData;
  auto* save = static_cast<McQuery*>(d->queryBlock->response);
  if (save == nullptr) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "GetNextMC: Save area not set up\n");
    return api::kRcSequence;
  }
  if (block == nullptr) return api::kRcNoDataBlk;
  if (block->bufferPtr == nullptr) return api::kRcNoBuffer;
  uint16_t version = 0;
  if (block->bufferLen >= sizeof version) memcpy(&version, block->bufferPtr, sizeof version);
  if (save->detail != 0) {
    if (version < 1 || version > 3) return api::kRcNoVersion;
    *size = kDetail[version - 1].size;
    if (block->bufferLen < *size) return api::kRcSmallBuffer;
  } else {
    *size = VLTAPI_MC_RESP_SIZE;
    if (block->bufferLen < *size) return api::kRcSmallBuffer;
    if (version != 1) return api::kRcNoVersion;
  }
  const char* name = save->name[0] != '\0' ? save->name : save->list[save->next];
  if (name == nullptr || save->done != 0) return api::kRcMoreNone;
  policyObject_t* policy = policyOf(d);
  S_mclass* mc = policy != nullptr ? policy->psqGetMC(policy, name, kPolicyCallApi) : nullptr;
  if (mc == nullptr) return api::kRcNoClass;
  char* r = block->bufferPtr;
  putText(r, 2, 31, mc->name);
  putText(r, 33, 257, mc->description);
  if (save->detail != 0) putDetail(r, kDetail[version - 1], mc);
  if (TR_API) trPrintf(__FILE__, __LINE__, "GetNextMC: mcName = %s\n", mc->name);
  if (save->name[0] != '\0' || save->list[++save->next] == nullptr) save->done = 1;
  return 0;
}

extern "C" {

VLTAPI_EXPORT vltRC_t kvdBindMC(vltHandle_t handle, kvdObjName* objName, kvdSendType sendType,
                                kvdMcBindKey* key) {
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(handle, &a);
  if (rc == 0) rc = anRunStateMachine(a, evBindMC);
  if (rc != 0) return rc;
  if (key == nullptr || objName == nullptr) return api::kRcBadArgument;
  if (key->stVersion != 1) return api::kRcNoVersion;
  DSDATA* d = a->dsData;
  objName->dirDelimiter = d->dirDelimiter;
  if ((rc = checkDirDel(objName)) != 0) return rc;
  std::string path;
  if ((rc = bindPath(a, objName, &path)) != 0) return rc;
  const uint32_t send = static_cast<uint32_t>(sendType);
  if (send > stArchiveMountWait) return api::kRcBadSendType;
  const bool archive = isArchiveSend(send);
  const cliFuncState_t state = archive ? kCliFuncArchive : kCliFuncBackup;
  policyObject_t* policy = policyOf(d);
  Attrib attrib{};
  switch (objName->objType) {
    case 1: pbFileBind(policy, path.c_str(), &attrib, state, kPbObjFile, 0); break;
    case 2: pbDirBind(policy, &attrib, state); break;
    case 6:
    case 15:
    case 16:
    case 17:
    case 18: pbFileBind(policy, path.c_str(), &attrib, kCliFuncImage, kPbObjFile, 0); break;
    case 13:
    case 14: pbFileBind(policy, path.c_str(), &attrib, kCliFuncNas, kPbObjFile, 0); break;
    default: return api::kRcBadObjType;
  }
  // Only a backup can be excluded; an implicit exclusion counts as one.
  if (!archive && (attrib.inclExcl == 0 || attrib.inclExcl == 4)) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "vltBindMC: object is excluded.\n");
    return api::kRcExcluded;
  }
  apiBindBlock* b = bindBlockOf(d);
  if (b == nullptr) return api::kRcNoMemory;
  memcpy(&b->name, objName, sizeof b->name);
  const S_mclass* mc = attrib.boundClass;
  b->mcNumber = mc != nullptr ? mc->number : 0;
  core::copyBounded(b->mcName, sizeof b->mcName, mc != nullptr && mc->name != nullptr ? mc->name : "");
  if (mc != nullptr && TR_API) trPrintf(__FILE__, __LINE__, "The managment class is >%s< \n", b->mcName);
  const S_copyGroup* cg = mc == nullptr ? nullptr : archive ? mc->archiveCG : mc->backupCG;
  if (cg == nullptr) {
    b->hasCopyGroup = 0;
    if (archive) {
      if (TR_API)
        trPrintf(__FILE__, __LINE__,
                 "An appropriate copy group was NOT found for this management class\n");
      return api::kRcNoArchiveGroup;
    }
    return api::kRcNoBackupGroup;
  }
  b->hasCopyGroup = 1;
  b->verdict = attrib.inclExcl;
  b->cgNumber = cg->number;
  core::copyBounded(b->cgName, sizeof b->cgName, cg->name != nullptr ? cg->name : "");
  core::copyBounded(b->cgDest, sizeof b->cgDest, cg->destination != nullptr ? cg->destination : "");
  fillKey(key, mc);
  rc = anFinishStateMachine(a);
  if (rc != 0) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "Got a bad RC running the state machine, rc is %d\n", rc);
    return rc;
  }
  if (TR_API) trPrintf(__FILE__, __LINE__, "vltBindMC: ended successfully.mcName = %s\n", key->mcName);
  return 0;
}

VLTAPI_EXPORT vltRC_t vltBindMC(vltHandle_t handle, S_vltObjName* objName, kvdSendType sendType,
                                vltMcBindKey* key) {
  if (objName == nullptr || key == nullptr) return api::kRcBadArgument;
  kvdObjName name{};
  if (int16_t rc = objName2kvdObjName(&name, objName); rc != 0) return rc;
  kvdMcBindKey inner{};
  inner.stVersion = 1;
  int16_t rc = kvdBindMC(handle, &name, sendType, &inner);
  memcpy(key->mcName, inner.mcName, sizeof key->mcName);
  key->backupCgExists = inner.backupCgExists;
  key->archiveCgExists = inner.archiveCgExists;
  memcpy(key->backupCopyDest, inner.backupCopyDest, sizeof key->backupCopyDest);
  memcpy(key->archiveCopyDest, inner.archiveCopyDest, sizeof key->archiveCopyDest);
  return rc;
}

}  // extern "C"
