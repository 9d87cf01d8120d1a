// The operations of the NAS front that make the server act on a filer: an
// image backup of one filer file system (nasSelective), the restore of a
// chosen NAS image (nasRestorePick), the delete of a NAS file space, the
// table-of-contents load, and the progress routine a reporting plug-in
// calls. The data never passes through the client: the plug-in asks the
// server to start a remote operation, and its report becomes status codes of
// the run; on the command line the monitor may follow it to its end.
#include <cstring>

#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/core/dates.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_records.h"
#include "common/platform/plugin_table.h"
#include "common/operations/txn_block.h"
#include "common/restore/restore_callback_data.h"
#include "common/sources/nas_object.h"
#include "common/sources/remote_monitor.h"
#include "common/sources/sources_constants.h"

namespace {

using sources::nasJoin;

// The array size N is deduced from the field, so the bound cannot drift from the declaration. This
// works only on real arrays; a plain char pointer does not compile. A null source is copied as an
// empty string.
template <size_t N>
void putText(char (&field)[N], const char* src) {
  core::copyBounded(field, N, src != nullptr ? src : "");
}

// The fields are handed over by position, year to second, so their order must match dsDate_t. The
// result starts zeroed before dateDsdateToNfdate fills it.
nfDate startDate(const piNasDate_t& d) {
  dsDate_t ds{d.year, d.month, d.day, d.hour, d.minute, d.second};
  nfDate out{};
  dateDsdateToNfdate(&ds, &out);
  return out;
}

// Answers 140 when no backup callback is set, a value verdict treats as "go on", so a run without
// a callback is not stopped. The record is whatever the code calls for: code 87 passes a
// remoteOpRec_t and code 67 a _TimerMsg, both cast to TxnBlock, so a callback has to look at the
// code before it reads the record.
int post(nasObject_t* nas, int code, TxnBlock* record) {
  if (nas->backupCallback == nullptr) return 140;
  return nas->backupCallback(code, record, nas->cbData);
}

// The restore counterpart of post, with the same 140 for a missing callback. The restore data goes
// ahead of cbData in the argument list, and the floating-point argument is a constant 0.0.
int call(nasObject_t* nas, int code, int rc, uint64_t value, int flag) {
  if (nas->restoreCallback == nullptr) return 140;
  return nas->restoreCallback(code, nas->rcbData, nas->cbData, rc, value, 0.0, flag);
}

// A failed backup: the block carries the code and the request record.
int postFailed(nasObject_t* nas, TxnBlock* block, int rc) {
  // The code and the request record go into the block before the post, because the callback reads
  // them from there. The callback's own answer is dropped and the caller gets rc back, which lets
  // a failing path end in a single return.
  block->rc = rc;
  txnSetFailInfo(block, nas->funcSpecInfo);
  post(nas, 66, block);
  return rc;
}

// Gives an empty string for a missing spec or a missing name, so callers need no null test. The
// pointer is the spec's own text and is not to be freed here.
const char* specName(const fileSpec_t* spec) {
  return spec != nullptr && spec->fs != nullptr ? spec->fs : "";
}

// 0 and 140 go on; anything else stops the plug-in.
int32_t verdict(int rc) {
  // Example: a callback answer of 0, or the 140 of a missing callback, gives 0; an answer of 5 is
  // traced and gives 1, which NasCallback stores as the abort flag.
  if (rc == 0 || rc == 140) return 0;
  TRACE_Fkt(__FILE__, __LINE__)(TR_NAS, "Action Aborted because or rc = %d from user\n", rc);
  return 1;
}

int monitor(nasObject_t* nas, funcSpecInfo_t* opRecord) {
  // The spec is filled by position, so a change in the field order of monProcSpec_t must be
  // followed here. It takes the callbacks, their data and txnBlock from the object as they stand
  // at this moment, so they must be in place before the call.
  monProcSpec_t spec{nas->session,         nas->cbData,     nas->rcbData, nas->backupCallback,
                     nas->restoreCallback, opRecord,        nas->txnBlock};
  return monitorProcess(&spec);
}

}  // namespace

void nasSetCallback(nasObject_t* nas, nasBackupCallback_t callback) {
  if (nas != nullptr) nas->backupCallback = callback;
}

// Writes the same cbData field as nasSetRCallback, so whichever of the two is called last decides
// what both callbacks receive.
void nasSetCBData(nasObject_t* nas, void* data) {
  if (nas != nullptr) nas->cbData = data;
}

// Sets callback, data and restore data together. The object keeps only the pointers, so rcbData
// has to outlive the restore that fills it.
void nasSetRCallback(nasObject_t* nas, nasRestoreCallback_t callback, void* data,
                     rCallBackData* rcbData) {
  if (nas == nullptr) return;
  nas->restoreCallback = callback;
  nas->cbData = data;
  nas->rcbData = rcbData;
}

// ---- Backup ---------------------------------------------------------------------------

int nasSelective(nasObject_t* nas) {
  if (nas == nullptr || nas->session == nullptr) return kNasRcBadArgument;
  auto send = reinterpret_cast<piNasSendFunc_t>(sources::nasEntry(nas, nas_slot::kSend));
  if (send == nullptr) return kPiRcNoSuchPlugin;
  const cliType_t clientType = cuGetClientType(nas->session);
  TxnBlock local{};
  // The local block stands in when the object has none, so that failures and the monitor still
  // have a block to report through. It lives to the end of this function, and no longer.
  TxnBlock* block = nas->txnBlock != nullptr ? nas->txnBlock : &local;
  char fsName[kNasFsNameSize];
  putText(fsName, specName(nas->fileSpec));

  // The query type is overwritten for the lookup and not put back. The lookup also fills filer,
  // whose type, occupancy and capacity go into the request below.
  nas->queryType = kNasQueryFilerFs;
  piNasGetQueryRespOut filer{};
  if (nasIsFileSystemValid(nas, fsName, &filer) != 0)
    return postFailed(nas, block, kNasRcNoFileSystem);

  auto* in = static_cast<piNasSendIn*>(vltCalloc(1, sizeof(piNasSendIn), __FILE__, __LINE__));
  auto* out = static_cast<piNasSendOut*>(vltCalloc(1, sizeof(piNasSendOut), __FILE__, __LINE__));
  if (in == nullptr || out == nullptr) {
    // Only one of the two allocations may have failed, so both pointers are released.
    vltFree(in, __FILE__, __LINE__);
    vltFree(out, __FILE__, __LINE__);
    return postFailed(nas, block, kNasRcNoMemory);
  }
  in->stVersion = 1;
  in->handle = nas->pluginHandle;
  putText(in->fsName, fsName);
  putText(in->hlName, "/NAS");
  putText(in->llName, "/IMAGE");
  putText(in->fsType, filer.fsType);
  // The callers give mode 1 (full) or 2 (differential); any other is full.
  const int32_t mode = nas->funcSpecInfo != nullptr ? nas->funcSpecInfo->nasOp : 1;
  // Example: nasOp 2 gives a differential backup, while 1, 7 or a missing request record gives a
  // full one.
  in->backupType = mode == 2 ? kNasBackupDifferential : kNasBackupFull;
  in->fsOccupancyHi = filer.fsOccupancyHi;
  in->fsOccupancyLo = filer.fsOccupancyLo;
  in->fsCapacityHi = filer.fsCapacityHi;
  in->fsCapacityLo = filer.fsCapacityLo;
  putText(in->nodeName, nas->nasNodeName);
  in->tocOption = nas->tocOption;
  in->tocGiven = nas->tocGiven;
  // No callback is handed over here, unlike the restore, which passes NasCallback to its entry.
  int rc = send(in, out, nullptr);
  vltFree(in, __FILE__, __LINE__);
  if (rc != 0) {
    // The plug-in's own code is posted and returned unchanged, whereas a failed file system lookup
    // above is replaced by kNasRcNoFileSystem.
    vltFree(out, __FILE__, __LINE__);
    return postFailed(nas, block, rc);
  }

  remoteOpRec_t rec{};
  rec.opNumber = static_cast<int32_t>(out->processId);
  rec.startDate = startDate(out->startTime);
  // The token is copied into the object because it is needed again for the monitor, after the
  // plug-in's answer has been freed.
  memcpy(nas->remoteOpToken, out->opToken, sizeof nas->remoteOpToken);
  rec.block = nas->remoteOpToken;
  rec.byteValues1[0] = out->moverType;
  rec.byteValues1[1] = out->opType;
  // The texts of the record point into out, not at copies, so out must stay allocated until the
  // post of code 87 has returned. A callback that wants to keep them has to copy them.
  rec.texts1[0] = out->srcFsName;
  rec.texts1[1] = out->srcHlName;
  rec.texts1[2] = out->srcLlName;
  rec.texts1[3] = "";
  rec.texts1[4] = "";
  rec.texts1[5] = "";
  rec.count = nasJoin(out->totalBytesHi, out->totalBytesLo);
  rec.texts2[0] = out->nodeName;
  rec.texts2[1] = out->adminName;
  rec.byteValues2[0] = out->status;
  rec.byteValues2[1] = out->abortReasonCode;
  rec.byteValues2[2] = out->status3;
  post(nas, 87, reinterpret_cast<TxnBlock*>(&rec));
  // Read before out is freed; the monitor's request record needs it further down.
  const uint8_t mover = out->moverType;
  vltFree(out, __FILE__, __LINE__);

  // Without the monitor, 0 means that the server has started the operation, not that the backup
  // has finished.
  if (clientType != CLBackup || nas->monitor == 0) return 0;
  post(nas, 64, block);
  funcSpecInfo_t fallback{};
  fallback.fileSpec = nas->fileSpec;
  // The caller's request record is used, and changed, when there is one: the token and mover type
  // are written into it. The fallback carries just the file spec and those two values.
  funcSpecInfo_t* opRecord = nas->funcSpecInfo != nullptr ? nas->funcSpecInfo : &fallback;
  memcpy(opRecord->opToken, nas->remoteOpToken, sizeof opRecord->opToken);
  opRecord->remoteMoverType = mover;
  TxnBlock* saved = nas->txnBlock;
  // The monitor takes its block from the object, so the chosen one is put there for the call. The
  // old pointer must come back afterwards, or the object would be left pointing at the local
  // block.
  nas->txnBlock = block;
  rc = monitor(nas, opRecord);
  nas->txnBlock = saved;
  return rc;
}

// ---- Restore ---------------------------------------------------------------------------

namespace {

// The report of a started restore, kept in the object: the restore data
// points at these copies.
void storeReport(nasObject_t* nas, const piNasGetOut* out) {
  // The texts are copied into the object because the caller frees out right after this. The
  // object's copies are made even without restore data; the pointers set below stay valid as long
  // as the object does, but the next report overwrites what they show.
  rCallBackData* d = nas->rcbData;
  memcpy(nas->remoteOpToken, out->opToken, sizeof nas->remoteOpToken);
  putText(nas->reportSrcFs, out->srcFsName);
  putText(nas->reportSrcHl, out->srcHlName);
  putText(nas->reportSrcLl, out->srcLlName);
  putText(nas->reportDestFs, out->destFsName);
  putText(nas->reportDestHl, out->destHlName);
  putText(nas->reportDestLl, out->destLlName);
  putText(nas->reportNode, out->nodeName);
  putText(nas->reportAdmin, out->adminName);
  if (d == nullptr) return;
  d->opNumber = static_cast<int32_t>(out->processId);
  d->opBlock = nas->remoteOpToken;
  d->opBytes1[0] = out->moverType;
  d->opBytes1[1] = out->opType;
  d->fsName = nas->reportSrcFs;
  d->hl = nas->reportSrcHl;
  d->ll = nas->reportSrcLl;
  d->destFsName = nas->reportDestFs;
  d->destHl = nas->reportDestHl;
  d->destLl = nas->reportDestLl;
  d->opTexts[0] = nas->reportNode;
  d->opTexts[1] = nas->reportAdmin;
  d->opStartDate = startDate(out->startTime);
  d->opCount = nasJoin(out->totalBytesHi, out->totalBytesLo);
  d->opBytes2[0] = out->status;
  d->opBytes2[1] = out->abortReasonCode;
  d->opBytes2[2] = out->status3;
}

// Builds the request from queryResp, so the chosen image must already be stored there. The
// destination, node name and restore chain come from the object itself.
void fillGet(nasObject_t* nas, piNasGetIn* in) {
  const piNasGetQueryRespOut& image = nas->queryResp;
  in->stVersion = 1;
  in->handle = nas->pluginHandle;
  putText(in->srcFsName, image.fsName);
  const char* dest = specName(nas->destFileSpec);
  // With no destination given, the image goes back under its own name: a source of /vol/vol1 and
  // an empty destination give /vol/vol1.
  putText(in->destFsName, dest[0] != '\0' ? dest : image.fsName);
  in->mark1 = 'X';
  in->mark2 = 'X';
  in->objIdHi = image.objIdHi;
  in->objIdLo = image.objIdLo;
  // The length is capped at the size of the buffer before it serves as the copy length, so an
  // overlong value cannot make memcpy run past objInfo.
  in->objInfoLen = image.objInfoLen <= kNasObjInfoSize ? image.objInfoLen : kNasObjInfoSize;
  memcpy(in->objInfo, image.objInfo, in->objInfoLen);
  in->cbData = nas->cbData;
  in->cbKind = kNasCbRestore;
  in->one = 1;
  // NasCallback has no other way to find its object than this pointer, so the object must live as
  // long as the plug-in may report.
  in->nasObj = nas;
  in->bufferSize = sources::kNasRestoreBufferSize;
  in->sizeEstimateHi = image.sizeEstimateHi;
  in->sizeEstimateLo = image.sizeEstimateLo;
  putText(in->nodeName, nas->nasNodeName);
  in->restoreChain = nas->restoreChain;
}

}  // namespace

int nasRestorePick(nasObject_t* nas) {
  if (nas == nullptr || nas->session == nullptr) return kNasRcBadArgument;
  auto get = reinterpret_cast<piNasGetFunc_t>(sources::nasEntry(nas, nas_slot::kGet));
  if (get == nullptr) return kPiRcNoSuchPlugin;
  const cliType_t clientType = cuGetClientType(nas->session);
  auto* in = static_cast<piNasGetIn*>(vltCalloc(1, sizeof(piNasGetIn), __FILE__, __LINE__));
  auto* out = static_cast<piNasGetOut*>(vltCalloc(1, sizeof(piNasGetOut), __FILE__, __LINE__));
  if (in == nullptr || out == nullptr) {
    vltFree(in, __FILE__, __LINE__);
    vltFree(out, __FILE__, __LINE__);
    return kNasRcNoMemory;
  }
  fillGet(nas, in);
  const uint64_t size = nasJoin(in->sizeEstimateHi, in->sizeEstimateLo);
  rCallBackData* d = nas->rcbData;
  // The name is copied into the object because in is freed before the later callbacks, which still
  // read it through the restore data.
  putText(nas->reportSrcFs, in->srcFsName);
  if (d != nullptr) {
    d->fsName = nas->reportSrcFs;
    if (d->attrib != nullptr) d->attrib->size = size;
  }

  int rc = 0;
  nas->queryType = kNasQueryFilerFs;
  piNasGetQueryRespOut filer{};
  // Three gates in order: the destination must exist, the image must fit, and the plug-in must
  // accept the start. The callback hears the lookup's own code, while the caller gets
  // kNasRcNoFileSystem. An image exactly as large as the capacity passes; just a larger one is
  // refused.
  if ((rc = nasIsFileSystemValid(nas, in->destFsName, &filer)) != 0) {
    putText(nas->reportDestFs, in->destFsName);
    if (d != nullptr) d->fsName = nas->reportDestFs;
    call(nas, 4, rc, size, 1);
    rc = kNasRcNoFileSystem;
  } else if (size > nasJoin(filer.fsCapacityHi, filer.fsCapacityLo)) {
    call(nas, 4, kNasRcTooSmall, size, 1);
    rc = kNasRcTooSmall;
  } else if ((rc = get(in, out, NasCallback)) != 0) {
    call(nas, 4, rc, size, 1);
  }
  vltFree(in, __FILE__, __LINE__);
  if (rc != 0) {
    vltFree(out, __FILE__, __LINE__);
    return rc;
  }
  // The report has to be stored before code 47 is posted, since the callback reads it from the
  // restore data, and before out is freed.
  storeReport(nas, out);
  const uint8_t mover = out->moverType;
  vltFree(out, __FILE__, __LINE__);
  call(nas, 47, 0, size, 1);
  if (clientType != CLBackup || nas->monitor == 0) return 0;
  call(nas, 1, 0, size, 1);
  call(nas, 2, 0, size, 1);
  // A fresh record carries the token and mover type to the monitor; unlike the backup, the
  // object's own funcSpecInfo is left alone.
  funcSpecInfo_t opRecord{};
  memcpy(opRecord.opToken, nas->remoteOpToken, sizeof opRecord.opToken);
  opRecord.remoteMoverType = mover;
  return monitor(nas, &opRecord);
}

// ---- The progress routine ----------------------------------------------------------

void NasCallback(piNasCallBackIn* in, piNasCallBackOut* out) {
  if (out == nullptr) return;
  // The answer is set to "go on" before anything else is tested, so a notice without a record or
  // an object does not stop the plug-in.
  out->stVersion = 1;
  out->abort = 0;
  if (in == nullptr || in->nasObj == nullptr) return;
  nasObject_t* nas = in->nasObj;
  const uint64_t bytes = nasJoin(in->bytesProcessedHi, in->bytesProcessedLo);
  const uint64_t size = nasJoin(in->objSizeHi, in->objSizeLo);
  if (in->cbType == 3 && in->cbKind == kNasCbBackup) {
    // Without the backup's block there is nothing the start could name.
    if (nas->txnBlock != nullptr) {
      // The attributes are cleared first so that nothing of an earlier object shows beside the new
      // size. The callback's answer is not used here, so a start cannot abort the run.
      nas->txnBlock->attrib = Attrib{};
      nas->txnBlock->attrib.size = size;
      post(nas, 64, nas->txnBlock);
    }
    return;
  }
  if (in->cbKind == kNasCbBackup) {
    // Every backup notice other than type 3 counts as progress. The timer lives on the stack, so
    // the callback may use it only during the call; its answer decides whether the plug-in stops.
    _TimerMsg timer{};
    timer.timerKind = kTimerDataSent;
    timer.byteCount = bytes;
    timer.elapsed = sources::kNasProgressElapsed;
    timer.forCurrentObject = 1;
    out->abort = verdict(post(nas, 67, reinterpret_cast<TxnBlock*>(&timer)));
    return;
  }
  // Anything not marked as a backup is handled as a restore. Progress, type 0, can set the abort
  // flag; type 1 names a new object and ignores the callback's answer; other types leave the
  // answer at "go on".
  switch (in->cbType) {
    case 0:
      out->abort = verdict(call(nas, 10, 0, bytes, 1));
      break;
    case 1:
      // The name is copied into the object, since the restore data keeps pointing at it after this
      // notice has returned.
      putText(nas->reportObjName, in->objName);
      if (nas->rcbData != nullptr) {
        nas->rcbData->fsName = nas->reportObjName;
        if (nas->rcbData->attrib != nullptr) nas->rcbData->attrib->size = size;
      }
      call(nas, 3, 0, size, 1);
      break;
    default:
      break;
  }
}

// ---- Delete and table of contents -----------------------------------------------------

int nasDelete(nasObject_t* nas) {
  auto del = reinterpret_cast<piFunc_t>(sources::nasEntry(nas, nas_slot::kDelete));
  if (del == nullptr) return kPiRcNoSuchPlugin;
  auto* in = static_cast<piNasDeleteIn_t*>(vltCalloc(1, sizeof(piNasDeleteIn_t), __FILE__, __LINE__));
  if (in == nullptr) return kNasRcNoMemory;
  in->stVersion = 1;
  in->handle = nas->pluginHandle;
  putText(in->fsName, specName(nas->fileSpec));
  in->deleteType = nas->deleteType;
  in->repository = nas->repository;
  piNasDeleteOut_t out{};
  // The answer record is required by the entry but not read; the return code alone tells the
  // outcome.
  int rc = del(in, &out);
  vltFree(in, __FILE__, __LINE__);
  return rc;
}

int nasLoadToc(nasObject_t* nas, uint8_t action, LinkedList_t* list, uint32_t* tocSetToken,
               uint8_t* status, uint16_t* abortReasonCode, uint8_t* percentComplete,
               uint16_t* statusQryDelay, uint32_t passValue) {
  // Zeroed up front, so the results copied out at the end are defined even when the plug-in has no
  // such entry.
  piNasLoadTocOut_t out{};
  int rc = kPiRcNoSuchPlugin;
  if (auto load = reinterpret_cast<piFunc_t>(sources::nasEntry(nas, nas_slot::kLoadToc))) {
    piNasLoadTocIn_t in{};
    in.stVersion = 1;
    in.handle = nas->pluginHandle;
    in.action = action;
    in.list = list;
    // The token goes both ways: the caller's value is read here and replaced after the call.
    // Example: a token of 7 comes back as 0 when the entry is missing, so a caller that needs the
    // old value must keep its own copy.
    in.tocSetToken = tocSetToken != nullptr ? *tocSetToken : 0;
    in.passValue = passValue;
    rc = load(&in, &out);
  }
  // Whatever the code: a failed call hands back the zeros it was given.
  if (status != nullptr) *status = out.status;
  if (abortReasonCode != nullptr) *abortReasonCode = out.abortReasonCode;
  if (percentComplete != nullptr) *percentComplete = out.percentComplete;
  if (statusQryDelay != nullptr) *statusQryDelay = out.statusQryDelay;
  if (tocSetToken != nullptr) *tocSetToken = out.tocSetToken;
  return rc;
}
