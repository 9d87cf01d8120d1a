#include "common/backup/plugin_backup_drivers.h"

#include <cstring>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_drivers.h"
#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/backup/incr_backup.h"
#include "common/comm/session.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/func_spec_info.h"
#include "common/operations/txn_block.h"
#include "common/operations/txn_producer.h"
#include "common/verbs/auth_verbs.h"

namespace {

constexpr int kRcNoMemory = 102;

int unlockSession(Sess_o* sess) { return sess->sessLock(FREELOCK); }

int realFileSpaceDates(Sess_o* sess, backupSpec* spec, nfDate* imageDate, nfDate* completeDate) {
  corrSTable_t* t = new_CorrSTable(sess->sessGetString(5), nullptr, 0, 0, nullptr, 0);
  if (t == nullptr) return kRcNoMemory;
  int rc = t->ctGetTable(sess, t);
  if (rc == 0) {
    fileSpec_t* fs = spec->fileSpecP;
    if (corrSInfo_t* e = t->ctFindItem(t, fs->fsID, fs->fs)) {
      *imageDate = t->ctGetIncrImageDate(t, e);
      *completeDate = t->ctGetBackCompleteDate(t, e);
    }
  }
  delete_CorrSTable(t);
  return rc;
}

int askServerTime(Sess_o* sess) {
  nfDate server{}, gmt{};
  return cuGetServerTime(sess, &server, &gmt);
}

const backup::PluginDriverCalls kReal = {tlSetTxnType,     tlSetTxnFilesOnly, tlSetPluginObjP,
                                         tlBackImage,      tlBackVdm,         tlBackKelbase,
                                         tlProducerSessLock, unlockSession,   realFileSpaceDates,
                                         askServerTime};
backup::PluginDriverCalls gCalls = kReal;

template <typename F>
void take(F& slot, F given) {
  if (given != nullptr) slot = given;
}

// The common start of a plug-in send: a new batch of the request.
int startBatch(backupPrivObject_t* obj, backupSpec* spec) {
  return backup::incrScanCalls().init(obj->producerP, static_cast<int>(spec->prodInitValue));
}

bool isSet(const nfDate& date) {
  nfDate minus;
  dateSetMinusInfinite(&minus);
  return dateCmp(&date, &minus) != 0;
}

}  // namespace

namespace backup {

void setPluginDriverCalls(const PluginDriverCalls* calls) {
  gCalls = kReal;
  if (calls == nullptr) return;
  take(gCalls.setTxnType, calls->setTxnType);
  take(gCalls.setTxnFilesOnly, calls->setTxnFilesOnly);
  take(gCalls.setPluginObjP, calls->setPluginObjP);
  take(gCalls.backImage, calls->backImage);
  take(gCalls.backVdm, calls->backVdm);
  take(gCalls.backKelbase, calls->backKelbase);
  take(gCalls.producerSessLock, calls->producerSessLock);
  take(gCalls.sessUnlock, calls->sessUnlock);
  take(gCalls.fileSpaceDates, calls->fileSpaceDates);
  take(gCalls.serverTime, calls->serverTime);
}

}  // namespace backup

int baImgSelective(backupPrivObject_t* obj, backupSpec* spec) {
  spec->bProdFinished = 1;
  int rc = startBatch(obj, spec);
  if (rc != 0) return rc;
  gCalls.setTxnType(obj->producerP, static_cast<uint8_t>(kTxnTypeImage));
  gCalls.setTxnFilesOnly(obj->producerP, spec->bTxnFilesOnly);
  return gCalls.backImage(obj->producerP, kTxnActImage);
}

int baNasSelective(backupPrivObject_t* obj, backupSpec* spec) {
  spec->bProdFinished = 1;
  int rc = startBatch(obj, spec);
  if (rc != 0) return rc;
  gCalls.setTxnType(obj->producerP, static_cast<uint8_t>(kTxnTypeNas));
  gCalls.setPluginObjP(obj->producerP, spec->pluginObjP);
  return gCalls.backImage(obj->producerP, kTxnActNas);
}

int baVdmSend(backupPrivObject_t* obj, backupSpec* spec) {
  gCalls.producerSessLock(tlGetTxnQ(obj->producerP), obj->sessP);
  spec->bProdFinished = 1;
  int rc = startBatch(obj, spec);
  if (rc == 0) {
    if (spec->backType == backup::kBackVdmSend)
      gCalls.setTxnType(obj->producerP, static_cast<uint8_t>(kTxnTypeSelective));
    gCalls.setPluginObjP(obj->producerP, spec->pluginObjP);
    gCalls.setTxnFilesOnly(obj->producerP, spec->bTxnFilesOnly);
    rc = gCalls.backVdm(obj->producerP, kTxnActVdm);
  }
  gCalls.sessUnlock(obj->sessP);
  return rc;
}

int baKelbaseSend(backupPrivObject_t* obj, backupSpec* spec) {
  TRACE_Fkt(__FILE__, __LINE__)(TR_ENTER, "Enter: function %s()\n", "baKelbaseSend");
  gCalls.producerSessLock(tlGetTxnQ(obj->producerP), obj->sessP);
  // A database send leaves bProdFinished as the request has it.
  int rc = startBatch(obj, spec);
  if (rc == 0) rc = gCalls.backKelbase(obj->producerP, kTxnActKelbase);
  gCalls.sessUnlock(obj->sessP);
  return rc;
}

int baIncrByImageDate(backupPrivObject_t* obj, backupSpec* spec) {
  nfDate imageDate, completeDate;
  dateSetMinusInfinite(&imageDate);
  dateSetMinusInfinite(&completeDate);
  spec->bDiskCache = 0;
  int rc = gCalls.fileSpaceDates(obj->sessP, spec, &imageDate, &completeDate);
  if (rc != 0) return rc;
  // A file space that already has file-level backups is not changed over to
  // image-based ones.
  if (isSet(completeDate)) return backup::kRcFileLevelBackupExists;
  const backup::baDriverTable drivers = backup::baGetDriverTable();
  fileSpec_t* fs = spec->fileSpecP;
  if (!isSet(imageDate)) {
    // No image of the file space yet: a full image backup of the volume.
    if (fs->useVolAlias != 0 && fs->snapHandle != 0) {
      fmSetSpecUseVolAlias(fs, 0);
      tlFuncSpecFileSpecUseVolAlias(obj->producerP, 0);
    }
    fmSetFileName(fs, "");
    return drivers.imgSelective(obj, spec);
  }
  gCalls.serverTime(obj->sessP);
  spec->backType = backup::kBackIncrByDate;
  // The function specification of the file-level incremental since the image.
  alignas(imgInfo_t) uint8_t options[backup::kOptionBlockSize];
  static_assert(sizeof options >= sizeof(imgInfo_t));
  memcpy(options, spec->optionBlock, sizeof options);
  tlResetFuncSpecInfo(obj->producerP, fs, spec->objectType, 0, 1, 1, 0, 0,
                      static_cast<int>(spec->isEntireFilespace),
                      reinterpret_cast<imgInfo_t*>(options), tlGetSnapObjP(obj->producerP),
                      spec->vssObject);
  if (tlGetInfoP(obj->producerP) == nullptr) return kRcNoMemory;
  return drivers.partIncremental(obj, spec, &imageDate);
}
