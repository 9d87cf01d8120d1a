/*
 * Manages the record that a transaction producer carries about its current operation. A caller
 * fills a zeroed template, tlCreateFuncSpecInfo turns it into a record with its own mutex and file
 * spec and hangs it on the producer, and the setters and getters then reach it through infoOf or
 * infoSpecOf. A producer without a record is tolerated throughout: getters return zero or null,
 * and setters do nothing or return an error. The return code and failure count are written under
 * the record's mutex.
 */
#include "common/operations/func_spec_info.h"

#include <cstring>

#include "common/core/mutex_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcBadArgument = 109;
constexpr int32_t kDefaultBackupType = 2;
constexpr uint8_t kDefaultImageKind = 2;

// The single way from a producer to its record. It gives null if the producer, its private part or
// the record is missing, so callers need just one test.
funcSpecInfo_t* infoOf(txnProducerObject_t* prod) {
  return prod == nullptr || prod->priv == nullptr ? nullptr : prod->priv->info;
}

fileSpec_t* infoSpecOf(txnProducerObject_t* prod) {
  funcSpecInfo_t* info = infoOf(prod);
  return info == nullptr ? nullptr : info->fileSpec;
}

// The counters the consumers share are written under the record's mutex.
class InfoLock {
 public:
  // Holds the mutex for the lifetime of the object, so each return path of the caller releases it.
  // Copying is deleted because two copies would release the same mutex twice.
  explicit InfoLock(funcSpecInfo_t* info) : mutex_(info->mutex) {
    if (mutex_ != nullptr) pkAcquireMutex(mutex_);
  }
  ~InfoLock() {
    if (mutex_ != nullptr) pkReleaseMutex(mutex_);
  }
  InfoLock(const InfoLock&) = delete;
  InfoLock& operator=(const InfoLock&) = delete;

 private:
  MutexDesc* mutex_;
};

// Pointers such as snapObj, vssObj and groupTable are copied as they are and stay the property of
// others; deleteFuncSpecInfo does not free them. The text, image information and block are copied
// by content, so the template may go away afterwards.
void copyTemplate(funcSpecInfo_t* info, const txnFuncSpec_t* t) {
  info->backupType = t->backupType;
  info->specValue = t->specValue;
  info->incrFamily = t->incrFamily;
  info->incremental = t->incremental;
  info->image = t->image;
  info->recoverType = t->recoverType;
  info->nasValue = t->nasValue;
  info->journalExpire = t->journalExpire;
  // Starts at 0 for each new record and is not taken from the template.
  info->journalNotified = 0;
  info->specValue13 = t->specValue13;
  info->nasOp = t->nasOp;
  info->snapObj = t->snapObj;
  info->vssObj = t->vssObj;
  info->specByte = t->specByte;
  info->sysObjBuffer = t->sysObjBuffer;
  info->sysObjSpec = t->sysObjSpec;
  info->specValue25 = t->specValue25;
  info->srvCorrTable = t->srvCorrTable;
  info->groupTable = t->groupTable;
  info->blockByte = t->blockByte;
  info->groupOpened = t->groupOpened;
  info->altMgmtClass1 = t->altMgmtClass1;
  info->altCopyGroup1 = t->altCopyGroup1;
  info->altMgmtClass2 = t->altMgmtClass2;
  info->altCopyGroup2 = t->altCopyGroup2;
  info->groupFsId = t->groupFsId;
  info->specValue37 = t->specValue37;
  info->specValue38 = t->specValue38;
  info->groupLeaderId = t->groupLeaderId;
  info->specValue40 = t->specValue40;
  info->specValue41 = t->specValue41;
  info->specValue42 = t->specValue42;
  info->specValue43 = t->specValue43;
  info->specValue44 = t->specValue44;
  info->specValue45 = t->specValue45;
  info->fsUpdateTimes = t->fsUpdateTimes;
  info->specValue48 = t->specValue48;
  info->eyeCatcher = kFuncSpecInfoEye;
  if (t->text != nullptr && t->text[0] != '\0') {
    // A template text of any length stays inside the field, terminated.
    operations::copyFixedField(info->text, sizeof info->text - 1, t->text);
    info->text[sizeof info->text - 1] = '\0';
  }
  if (t->imgInfo != nullptr) {
    info->imgInfo = *t->imgInfo;
  } else {
    // Without image information the record gets a zeroed one of the default kind, so readers need
    // no null test.
    memset(&info->imgInfo, 0, sizeof info->imgInfo);
    info->imgInfo.kind = kDefaultImageKind;
  }
  if (t->block != nullptr) {
    memcpy(info->block, t->block, sizeof info->block);
  } else {
    memset(info->block, 0, sizeof info->block);
  }
}

}  // namespace

// Must run before a template is filled in: fields that the caller leaves alone are then zero or
// null, except the backup type, which is 2.
void tlInitFuncSpecInfo(txnFuncSpec_t* tmpl) {
  if (tmpl == nullptr) return;
  memset(static_cast<void*>(tmpl), 0, sizeof *tmpl);
  tmpl->backupType = kDefaultBackupType;
}

// Returns 0, 109 for a missing template, producer or private part, or 102 when an allocation
// fails. A record the producer already holds is not freed here; tlResetFuncSpecInfo does that
// before calling.
int tlCreateFuncSpecInfo(txnFuncSpec_t* tmpl) {
  if (tmpl == nullptr || tmpl->producer == nullptr || tmpl->producer->priv == nullptr)
    return kRcBadArgument;
  txnPrivProducer_t* priv = tmpl->producer->priv;
  auto* info = static_cast<funcSpecInfo_t*>(vltMalloc(sizeof(funcSpecInfo_t), __FILE__, __LINE__));
  if (info == nullptr) return kRcNoMemory;
  memset(static_cast<void*>(info), 0, sizeof *info);
  info->mutex = pkCreateMutex();
  // Each failure path gives back what was made so far, here the memory and below also the mutex.
  if (info->mutex == nullptr) {
    vltFree(info, __FILE__, __LINE__);
    return kRcNoMemory;
  }
  if (tmpl->fileSpec != nullptr) {
    // The record owns a duplicate of the file spec, which it can change and delete without
    // touching the caller's.
    info->fileSpec = fmFileSpecDup(tmpl->fileSpec);
    if (info->fileSpec == nullptr) {
      pkDestroyMutex(info->mutex);
      vltFree(info, __FILE__, __LINE__);
      return kRcNoMemory;
    }
  }
  copyTemplate(info, tmpl);
  // Has to follow copyTemplate, which also sets sysObjSpec and would overwrite the value chosen
  // here.
  if (tmpl->fileSpec != nullptr && tmpl->fileSpec->fsNameGiven == 1 &&
      tmpl->fileSpec->systemObjectSpec != nullptr) {
    fmSetSystemObjectSpec(info->fileSpec, tmpl->fileSpec->systemObjectSpec);
    info->sysObjSpec = static_cast<fileSpec_t*>(tmpl->fileSpec->systemObjectSpec);
  }
  // Stored only once whole, so that a failure never leaves the producer
  // pointing at a half-built or freed record.
  priv->info = info;
  return 0;
}

// Fields without a parameter, such as the group and management class ones, return to the
// template's defaults. The spec must not be the old record's own, because that one is deleted
// before the new copy is made. If the creation fails, the producer is left without a record.
void tlResetFuncSpecInfo(txnProducerObject_t* prod, fileSpec_t* spec, uint32_t specValue,
                         int incrFamily, int incremental, int image, dRecoverType_t recoverType,
                         nasOpType_t nasOp, int nasValue, imgInfo_t* imgInfo,
                         DccPISnapshot* snapObj, void* vssObj) {
  if (prod == nullptr || prod->priv == nullptr) return;
  funcSpecInfo_t* old = prod->priv->info;
  // Detached before the deletion, so the producer does not point at freed memory.
  prod->priv->info = nullptr;
  operations::deleteFuncSpecInfo(old);
  txnFuncSpec_t t;
  tlInitFuncSpecInfo(&t);
  t.producer = prod;
  t.fileSpec = spec;
  t.specValue = specValue;
  t.incrFamily = incrFamily;
  t.incremental = incremental;
  t.image = image;
  t.recoverType = recoverType;
  t.nasOp = nasOp;
  t.nasValue = nasValue;
  t.imgInfo = imgInfo;
  t.snapObj = snapObj;
  t.vssObj = vssObj;
  tlCreateFuncSpecInfo(&t);
}

int tlResetFuncSpecFilespec(txnProducerObject_t* prod, fileSpec_t* spec) {
  fileSpec_t* own = infoSpecOf(prod);
  if (own == nullptr || spec == nullptr) return kRcBadArgument;
  // The one step whose failure is checked comes first, so running out of memory leaves the
  // correlation entry and the file space id unchanged. A null file space name is set as an empty
  // one.
  if (fmSetFileSpace(own, spec->fs == nullptr ? "" : spec->fs) != 0) return kRcNoMemory;
  fmSetCorrEntry(own, spec->corrEntry);
  fmSetfsID(own, spec->fsID);
  return 0;
}

int tlResetFuncSpecVssObj(txnProducerObject_t* prod, void* vssObj) {
  funcSpecInfo_t* info = infoOf(prod);
  if (info == nullptr) return kRcBadArgument;
  info->vssObj = vssObj;
  return 0;
}

void tlSetFuncSpecfsUpdateTimes(txnProducerObject_t* prod, int value) {
  if (funcSpecInfo_t* info = infoOf(prod)) info->fsUpdateTimes = value;
}

// The flag and the leader's id are set together, so an opened group has its leader recorded.
void tlSetGroupOpened(txnProducerObject_t* prod, uint64_t leaderId) {
  if (funcSpecInfo_t* info = infoOf(prod)) {
    info->groupOpened = 1;
    info->groupLeaderId = leaderId;
  }
}

void tlSetGroupFSID(txnProducerObject_t* prod, uint32_t fsID) {
  if (funcSpecInfo_t* info = infoOf(prod)) info->groupFsId = fsID;
}

void tlSetFuncSpecRC(txnProducerObject_t* prod, int rc) {
  funcSpecInfo_t* info = infoOf(prod);
  if (info == nullptr) return;
  InfoLock lock(info);
  info->rc = rc;
  // A return code implies at least one failure, yet a count already kept is not raised: 0 becomes
  // 1, and 3 stays 3.
  if (info->failCount == 0) info->failCount = 1;
}

// A producer without a record reads as 0, the same as a record in which no code was set.
int tlGetFuncSpecRC(txnProducerObject_t* prod) {
  funcSpecInfo_t* info = infoOf(prod);
  return info == nullptr ? 0 : info->rc;
}

uint32_t tlGetFuncSpecFileSpecSnapHandle(txnProducerObject_t* prod) {
  fileSpec_t* spec = infoSpecOf(prod);
  return spec == nullptr ? 0 : fmGetSnapHandle(spec);
}

int tlSetFuncSpecFileSpecSnapHandle(txnProducerObject_t* prod, uint32_t handle) {
  fileSpec_t* spec = infoSpecOf(prod);
  if (spec == nullptr) return kRcBadArgument;
  fmSetSnapHandle(spec, handle);
  return 0;
}

char* tlGetFuncSpecFileSpecVolNameAlias(txnProducerObject_t* prod) {
  fileSpec_t* spec = infoSpecOf(prod);
  return spec == nullptr ? nullptr : fmGetVolNameAlias(spec);
}

int tlSetFuncSpecFileSpecVolNameAlias(txnProducerObject_t* prod, const char* alias) {
  fileSpec_t* spec = infoSpecOf(prod);
  return spec == nullptr ? kRcBadArgument : fmSetVolNameAlias(spec, alias);
}

int tlFuncSpecFileSpecUseVolAlias(txnProducerObject_t* prod, int on) {
  fileSpec_t* spec = infoSpecOf(prod);
  return spec == nullptr ? kRcBadArgument : fmSetSpecUseVolAlias(spec, static_cast<uint32_t>(on));
}

// Counts one more failure without touching the return code. Called after tlSetFuncSpecRC it raises
// 1 to 2; called before it, the count stays at 1.
void AddFailCount(txnProducerObject_t* prod) {
  funcSpecInfo_t* info = infoOf(prod);
  if (info == nullptr) return;
  InfoLock lock(info);
  info->failCount += 1;
}

namespace operations {

// Frees the record with the file spec and mutex it owns. The mutex must not be held at this point,
// and the caller has to drop its own pointer to the record.
void deleteFuncSpecInfo(funcSpecInfo_t* info) {
  if (info == nullptr) return;
  fmDeleteFileSpec(info->fileSpec);
  if (info->mutex != nullptr) pkDestroyMutex(info->mutex);
  // A freed record must never pass the consumer's check.
  info->eyeCatcher = 0;
  vltFree(info, __FILE__, __LINE__);
}

// Fills the whole width: "ab" in a field of 4 becomes two letters and two zero bytes. A text of 4
// or more characters fills it with no terminator, which is why copyTemplate passes one byte less
// and ends the field itself. A null text clears the field.
void copyFixedField(char* field, size_t width, const char* text) {
  size_t n = text == nullptr ? 0 : strnlen(text, width);
  if (n > 0) memcpy(field, text, n);
  memset(field + n, 0, width - n);
}

}  // namespace operations
