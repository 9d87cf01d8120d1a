// The update of an object the server holds, without its data: the owner,
// the object information or the class of the active backup version, or the
// owner, object information or description of an archive copy. The call
// finds the object with a query of its own, then binds and updates it in a
// transaction of its own.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/core/client_helpers.h"
#include "common/core/cstring.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/policy_object.h"
#include "common/verbs/archive_verbs.h"
#include "common/verbs/backup_maint.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_send.h"

namespace {

// Reads what the server holds about an object, then sends an update verb that keeps those data
// settings. The vlt calls convert their records and the short forms fill in an Ex record, so the
// paths meet in kvdUpdateObjEx. There queryActive or queryArchive fills a StoredData, a
// transaction is begun, the management class is bound, and UpdateBackup or UpdateArchive sends the
// verb. The query has to come first, because objectInfo writes the stored compression, encryption
// and size into the new header. Once the transaction has begun, a failure goes through abortWith.
constexpr uint32_t kUpdateBits = VLT_UPDATE_OWNER | VLT_UPDATE_OBJINFO | VLT_UPDATE_MGMTCLASS;
constexpr uint8_t kEncryptionAes = 8;
constexpr uint8_t kEncryptionGeneratedKey = 2;
constexpr size_t kClassNameMax = 30;
constexpr uint16_t kAnswerVersionBackup = 6;
constexpr uint16_t kAnswerVersionArchive = 5;
constexpr uint8_t kVoteCommit = 1;
constexpr uint8_t kVoteAbort = 2;

using api::join64;
bool isBackup(uint32_t t) { return t == stBackup || t == stBackupMountWait; }
bool isArchive(uint32_t t) { return t == stArchive || t == stArchiveMountWait; }

// What the stored object says about its data.
struct StoredData {
  // Holds kCompressLzw or 0.
  uint8_t compressed = 0;
  // Holds 0 for plain data, else kEncrAes or kEncrDes, with kEncrGeneratedKey added where it
  // applies.
  uint8_t encryption = 0;
  // Filled by queryActive alone and used for a rebind; it stays 0 for an archive copy.
  uint32_t copyGroup = 0;
};

// Translates the query's codes into those of the object-information header. An encryptionType of
// 10 has bits 8 and 2 set and becomes kEncrAes with kEncrGeneratedKey; a value of 1 has neither
// and becomes plain kEncrDes.
void takeStored(StoredData* s, uint8_t compressObj, uint8_t encryptionType, const dsStruct64_t& size,
                kvdObjAttr* attr) {
  s->compressed = compressObj == 1 ? kCompressLzw : 0;
  s->encryption = 0;
  if (encryptionType != 0) {
    s->encryption = (encryptionType & kEncryptionAes) != 0 ? kEncrAes : kEncrDes;
    if ((encryptionType & kEncryptionGeneratedKey) != 0) s->encryption |= kEncrGeneratedKey;
  }
  // A size estimate given by the caller wins; the stored one only replaces a zero. The attribute
  // record is changed in place, which is how the value finds its way back to the caller.
  if (join64(attr->sizeEstimate) == 0) attr->sizeEstimate = size;
}

// kRcMoreData means that the record was filled and the loop should go on; other codes end the
// loops of both queries.
int16_t nextAnswer(vltHandle_t handle, void* record, uint32_t size) {
  DataBlk block{};
  block.stVersion = 2;
  block.bufferLen = size;
  block.bufferPtr = static_cast<char*>(record);
  return kvdGetNextQObj(handle, &block);
}

// The end of the answers: 121, or the server's "nothing matched".
bool answersEnded(int16_t rc) { return rc == api::kRcMoreNone || rc == api::kRcNoMatch; }

// The active version of the name: its data settings and copy group.
int16_t queryActive(vltHandle_t handle, const kvdObjName* name, kvdObjAttr* attr, StoredData* s) {
  // The query record wants a name it may write to, while this one is const, so a copy is handed
  // over.
  kvdObjName copy = *name;
  kvdQryBackupData q{};
  q.stVersion = 3;
  q.objName = &copy;
  q.owner = "";
  q.objState = VLT_ACTIVE;
  int16_t rc = kvdBeginQuery(handle, qtBackup, &q);
  if (rc != 0) return rc;
  auto answer = std::make_unique<kvdQryRespBackupData>();
  for (;;) {
    // The record is reused for each answer. Clearing it also wipes the version, so that is set
    // again before the next call.
    memset(answer.get(), 0, sizeof *answer);
    answer->stVersion = kAnswerVersionBackup;
    rc = nextAnswer(handle, answer.get(), sizeof *answer);
    if (rc != api::kRcMoreData) break;
    takeStored(s, answer->compressObj, answer->encryptionType, answer->sizeEstimate, attr);
    s->copyGroup = answer->copyGroup;
  }
  // The query is closed on both paths. After an error the code of the fetch is returned and that
  // of kvdEndQuery dropped; after a normal end the code of kvdEndQuery counts.
  if (!answersEnded(rc)) {
    kvdEndQuery(handle);
    return rc;
  }
  return kvdEndQuery(handle);
}

// The archive copy to update: the one with the id, else the last of the
// name; *id 0 when none.
int16_t queryArchive(vltHandle_t handle, const kvdObjName* name, uint64_t wanted, kvdObjAttr* attr,
                     StoredData* s, uint64_t* id) {
  kvdObjName copy = *name;
  kvdQryArchiveData q{};
  q.stVersion = 1;
  q.objName = &copy;
  q.owner = "";
  // The year bounds 0 to 65535 and the description "*" keep the query from narrowing by date or
  // description.
  q.insDateLowerBound.year = 0;
  q.insDateUpperBound.year = 65535;
  q.expDateLowerBound.year = 0;
  q.expDateUpperBound.year = 65535;
  q.descr = "*";
  int16_t rc = kvdBeginQuery(handle, qtArchive, &q);
  if (rc != 0) return rc;
  *id = 0;
  auto answer = std::make_unique<kvdQryRespArchiveData>();
  for (;;) {
    memset(answer.get(), 0, sizeof *answer);
    answer->stVersion = kAnswerVersionArchive;
    rc = nextAnswer(handle, answer.get(), sizeof *answer);
    if (rc != api::kRcMoreData) break;
    const uint64_t answerId = join64(answer->objId);
    // The loop does not stop at a match but reads on to the end of the answers. With ids 5 and 9
    // in the answers, wanted 5 skips the 9 and leaves 5, while wanted 0 takes both in turn and
    // leaves 9.
    if (wanted != 0 && answerId != wanted) continue;
    *id = answerId;
    takeStored(s, answer->compressObj, answer->encryptionType, answer->sizeEstimate, attr);
  }
  // An id of 0 serves as "nothing taken", which covers a wanted id that none of the answers
  // carried.
  if (*id == 0) {
    kvdEndQuery(handle);
    return api::kRcNoMatch;
  }
  if (!answersEnded(rc)) {
    kvdEndQuery(handle);
    return rc;
  }
  return kvdEndQuery(handle);
}

// The object-information field: the header and the caller's bytes.
std::vector<uint8_t> objectInfo(DSDATA* d, const kvdObjAttr* attr, const StoredData& s) {
  // Sized for the longest header first. ApiAttribToNet returns the length it really used, and the
  // resize trims the buffer so that the caller's bytes follow directly and info.size() is the
  // exact length to send.
  std::vector<uint8_t> info(VLTAPI_OBJINFO_HEADER_LENGTH + attr->objInfoLength);
  const uint16_t header = ApiAttribToNet(info.data(), attr->objInfoLength, join64(attr->sizeEstimate),
                                         d->applType, s.compressed, s.encryption);
  info.resize(header + attr->objInfoLength);
  if (attr->objInfoLength > 0 && attr->objInfo != nullptr)
    memcpy(info.data() + header, attr->objInfo, attr->objInfoLength);
  return info;
}

// An empty file space name is looked up as "/". Null stands for a missing table as well as an
// unknown file space, so callers need only one test.
corrSInfo_t* fileSpaceEntry(DSDATA* d, const kvdObjName* name) {
  const char* fs = name->fs[0] != '\0' ? name->fs : "/";
  return d->corrTable != nullptr ? d->corrTable->ctFindItem(d->corrTable, 0, fs) : nullptr;
}

// Sends either a rebind or an attribute update, never both. The file spec is made here and freed
// after the verb whatever its result, so no return may be put between the two.
int16_t UpdateBackup(S_DSANCHOR* a, const kvdObjName* name, const kvdObjAttr* attr, uint32_t action,
                     const StoredData& s) {
  DSDATA* d = a->dsData;
  corrSInfo_t* entry = fileSpaceEntry(d, name);
  if (entry == nullptr) return api::kRcFsNotFoundUpdate;
  std::vector<uint8_t> info = objectInfo(d, attr, s);
  fileSpec_t* spec = fmNewFileSpec(name->fs, name->hl, name->ll);
  if (spec == nullptr) return api::kRcNoMemory;
  fmSetfsID(spec, d->corrTable->ctGetfsID(d->corrTable, entry));
  fmSetFsCsType(spec, static_cast<uint8_t>(d->corrTable->ctGetFsCsType(d->corrTable, entry)));
  int rc;
  if ((action & VLT_UPDATE_MGMTCLASS) != 0) {
    char upper[kClassNameMax + 1] = "";
    // Class names are cut to 30 characters and upper-cased before the lookup. An empty name, a
    // missing policy or an unknown class gives kRcNoClass without sending a verb.
    core::copyBounded(upper, sizeof upper, attr->mcNameP != nullptr ? attr->mcNameP : "");
    StrUpper7Bit(upper);
    policyObject_t* policy = d->sess->policyObject;
    S_mclass* mc = policy != nullptr && upper[0] != '\0' ? policy->psqGetMC(policy, upper, 0) : nullptr;
    rc = mc == nullptr ? api::kRcNoClass
                       : cuBackRebind(d->sess, spec, name->objType, s.copyGroup, mc->number);
  } else {
    // The copy group comes from the session data's bind block here, not from the stored object as
    // in the rebind; 0 is used when there is no bind block.
    const uint32_t cg = d->bindBlock != nullptr ? d->bindBlock->cgNumber : 0;
    rc = cuBackUpd(d->sess, spec, name->objType, cg,
                   (action & VLT_UPDATE_OWNER) != 0 ? attr->owner : nullptr,
                   (action & VLT_UPDATE_OBJINFO) != 0 ? info.data() : nullptr,
                   (action & VLT_UPDATE_OBJINFO) != 0 ? static_cast<uint32_t>(info.size()) : 0,
                   static_cast<uint16_t>(action & 0xFFFF));
  }
  fmDeleteFileSpec(spec);
  return static_cast<int16_t>(rc);
}

// The object is addressed by the id that queryArchive found; the name serves only to find the
// code-set type of its file space. Fields whose bit is not set in action go out as null, with
// length 0 for the object information.
int16_t UpdateArchive(S_DSANCHOR* a, const kvdObjName* name, const kvdObjAttr* attr, uint64_t id,
                      const char* descr, uint32_t action, const StoredData& s) {
  DSDATA* d = a->dsData;
  corrSInfo_t* entry = fileSpaceEntry(d, name);
  if (entry == nullptr) return api::kRcFsNotFoundUpdate;
  const uint8_t csType = static_cast<uint8_t>(d->corrTable->ctGetFsCsType(d->corrTable, entry));
  std::vector<uint8_t> info = objectInfo(d, attr, s);
  return static_cast<int16_t>(cuArchUpd(
      d->sess, csType, id, (action & VLT_UPDATE_OWNER) != 0 ? attr->owner : nullptr,
      (action & VLT_UPDATE_OBJINFO) != 0 ? info.data() : nullptr,
      (action & VLT_UPDATE_OBJINFO) != 0 ? static_cast<uint32_t>(info.size()) : 0,
      (action & VLT_UPDATE_DESCRIPTION) != 0 ? descr : nullptr, static_cast<uint16_t>(action & 0xFFFF)));
}

// Votes to abort and hands back the code that caused it; the result and reason of kvdEndTxn are
// dropped so they cannot hide the first error.
int16_t abortWith(vltHandle_t handle, int16_t rc) {
  uint16_t reason = 0;
  kvdEndTxn(handle, kVoteAbort, &reason);
  return rc;
}

}  // namespace

extern "C" {

// The checks up to the update bits run before anything is sent. A failed query or kvdBeginTxn
// returns directly, as there is no transaction to end yet; from the bind onwards a failure must go
// through abortWith, or the transaction would stay open.
VLTAPI_EXPORT vltRC_t kvdUpdateObjEx(kvdUpdateObjExIn_t* in, kvdUpdateObjExOut_t* /*out*/) {
  if (in == nullptr) return api::kRcBadArgument;
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(in->handle, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  if (in->objName == nullptr) return api::kRcNoName;
  in->objName->dirDelimiter = d->dirDelimiter;
  // Wraps the description so that the common syntax check can look at it.
  kvdArchiveSendBuf sendBuf{1, in->descr};
  const uint32_t sendType = static_cast<uint32_t>(in->sendType);
  if (rc = apiParmSyntaxCheck(d, sendType, &sendBuf, in->objName, in->objAttr); rc != 0) return rc;
  if (!isBackup(sendType) && !isArchive(sendType)) return api::kRcSendType;
  if ((in->objUpdAct & kUpdateBits) == 0) return api::kRcNoUpdateBit;
  const vltHandle_t h = in->handle;
  StoredData stored;
  uint64_t id = 0;
  kvdMcBindKey key{};
  key.stVersion = 1;
  if (isBackup(sendType)) {
    if (rc = queryActive(h, in->objName, in->objAttr, &stored); rc != 0) return rc;
    if (rc = kvdBeginTxn(h); rc != 0) return rc;
    if (rc = kvdBindMC(h, in->objName, stBackup, &key); rc != 0) return abortWith(h, rc);
    if (rc = anRunStateMachine(a, evUpdateObj); rc != 0) return abortWith(h, rc);
    // A rebind changes nothing else.
    const uint32_t action = (in->objUpdAct & VLT_UPDATE_MGMTCLASS) != 0 ? VLT_UPDATE_MGMTCLASS : in->objUpdAct;
    rc = UpdateBackup(a, in->objName, in->objAttr, action, stored);
  } else {
    // An objId of 0 selects by name alone. The id found, not the one requested, goes on to
    // UpdateArchive.
    if (rc = queryArchive(h, in->objName, join64(in->objId), in->objAttr, &stored, &id); rc != 0) return rc;
    if (rc = kvdBeginTxn(h); rc != 0) return rc;
    if (rc = kvdBindMC(h, in->objName, stArchive, &key); rc != 0) return abortWith(h, rc);
    if (rc = anRunStateMachine(a, evUpdateObj); rc != 0) return abortWith(h, rc);
    rc = UpdateArchive(a, in->objName, in->objAttr, id, in->descr, in->objUpdAct, stored);
  }
  if (rc != 0) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "vltUpdateObj: rc = %d\n", static_cast<int>(rc));
    return abortWith(h, rc);
  }
  if (TR_API) {
    trPrintf(__FILE__, __LINE__, "vltUpdateObj: object = %s %s %s. type = %s\n", in->objName->fs,
             in->objName->hl, in->objName->ll, isBackup(sendType) ? "backup" : "archive");
    trPrintf(__FILE__, __LINE__, "vltUpdateObj: owner =%s, objInfoLen =%u sizeEst = %lu %lu info:'%p'\n",
             in->objAttr->owner, static_cast<unsigned>(in->objAttr->objInfoLength),
             static_cast<unsigned long>(in->objAttr->sizeEstimate.hi),
             static_cast<unsigned long>(in->objAttr->sizeEstimate.lo),
             static_cast<const void*>(in->objAttr->objInfo));
  }
  // The state machine step must be finished before the transaction is ended; if that fails, the
  // update is voted down although the verb succeeded.
  if (rc = anFinishStateMachine(a); rc != 0) return abortWith(h, rc);
  uint16_t reason = 0;
  return kvdEndTxn(h, kVoteCommit, &reason);
}

VLTAPI_EXPORT vltRC_t kvdUpdateObj(vltHandle_t handle, kvdSendType sendType, const char* descr,
                                   kvdObjName* objName, kvdObjAttr* objAttr, uint32_t objUpdAct) {
  kvdUpdateObjExIn_t in;
  // The short form has no object id. The memset leaves it 0, so an archive copy is chosen by name.
  memset(&in, 0, sizeof in);
  in.stVersion = 1;
  in.handle = handle;
  in.sendType = sendType;
  in.descr = descr;
  in.objName = objName;
  in.objAttr = objAttr;
  in.objUpdAct = objUpdAct;
  kvdUpdateObjExOut_t out{};
  return kvdUpdateObjEx(&in, &out);
}

// Converts the public name and attributes into local kvd records. The object information is not
// copied: attr points at the caller's bytes, which must stay valid during the call.
VLTAPI_EXPORT vltRC_t vltUpdateObjEx(vltUpdateObjExIn_t* in, vltUpdateObjExOut_t* out) {
  if (in == nullptr || in->objName == nullptr || in->objAttr == nullptr) return api::kRcBadArgument;
  kvdObjName name{};
  if (int16_t rc = objName2kvdObjName(&name, in->objName); rc != 0) return rc;
  kvdObjAttr attr{};
  attr.stVersion = 3;
  if (in->objAttr->owner[0] != '\0') core::copyBounded(attr.owner, sizeof attr.owner, in->objAttr->owner);
  attr.sizeEstimate = in->objAttr->sizeEstimate;
  attr.objCompressed = in->objAttr->objCompressed;
  attr.objInfoLength = in->objAttr->objInfoLength;
  attr.objInfo = in->objAttr->objInfo;
  // Must live as long as attr, which points to it. A name longer than 30 characters is cut;
  // without a name mcNameP stays null.
  char mcName[kClassNameMax + 1] = "";
  if (in->objAttr->mcNameP != nullptr && in->objAttr->mcNameP[0] != '\0') {
    core::copyBounded(mcName, sizeof mcName, in->objAttr->mcNameP);
    attr.mcNameP = mcName;
  }
  kvdUpdateObjExIn_t inner;
  memset(&inner, 0, sizeof inner);
  inner.stVersion = 1;
  inner.handle = in->handle;
  inner.sendType = in->sendType;
  // The description is passed on for stArchive only.
  inner.descr = in->sendType == stArchive ? in->descr : nullptr;
  inner.objName = &name;
  inner.objAttr = &attr;
  inner.objUpdAct = in->objUpdAct;
  inner.objId = in->objId;
  // The code is kept rather than returned at once, so the size estimate is copied back after a
  // failure too.
  int16_t rc = kvdUpdateObjEx(&inner, out);
  // The stored size estimate goes back to the caller's record too.
  in->objAttr->sizeEstimate = attr.sizeEstimate;
  return rc;
}

VLTAPI_EXPORT vltRC_t vltUpdateObj(vltHandle_t handle, kvdSendType sendType, const char* descr,
                                   S_vltObjName* objName, vltObjAttr* objAttr, uint32_t objUpdAct) {
  vltUpdateObjExIn_t in;
  // As in kvdUpdateObj, the cleared objId makes an archive update go by name.
  memset(&in, 0, sizeof in);
  in.stVersion = 1;
  in.handle = handle;
  in.sendType = sendType;
  in.descr = descr;
  in.objName = objName;
  in.objAttr = objAttr;
  in.objUpdAct = objUpdAct;
  vltUpdateObjExOut_t out{};
  return vltUpdateObjEx(&in, &out);
}

}  // extern "C"
