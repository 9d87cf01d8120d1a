// ImageCallback: the routine the image plug-in reports through while it
// backs a volume up or restores one. The common steps (the process return
// code, the answer's version) run first; the backup kinds are handled here,
// the restore kinds in image_restore.cpp.
#include <cstring>

#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/core/return_code.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/rc_map.h"
#include "common/operations/status_records.h"
#include "common/operations/txn_block.h"
#include "common/sources/image_object.h"

namespace {

// The elapsed time of a progress record: one second between two reports, in
// the microseconds the status record counts.
constexpr double kProgressElapsed = 1.0e6;
constexpr int kIncrImageDateKind = 1024;

int post(imageObject_t* image, int code, TxnBlock* record) {
  if (image->callback == nullptr) return 140;
  return image->callback(code, record, image->callbackContext);
}

// 0 or 140 from the status routine goes on; anything else aborts.
int32_t verdict(int rc, int cbType) {
  if (rc == 0 || rc == 140) return 0;
  TRACE_Fkt(__FILE__, __LINE__)(TR_IMAGE, "ImageCallback(): callback type %d answered %d, abort\n",
                                cbType, rc);
  return 1;
}

uint64_t bytesProcessed(const piImgCallBackIn* in) {
  return (uint64_t{in->bytesProcessedHi} << 32) | in->bytesProcessedLo;
}

int postProgress(imageObject_t* image, const piImgCallBackIn* in) {
  _TimerMsg timer{};
  timer.timerKind = kTimerDataSent;
  timer.byteCount = bytesProcessed(in);
  timer.elapsed = kProgressElapsed;
  timer.forCurrentObject = 1;
  return post(image, 67, reinterpret_cast<TxnBlock*>(&timer));
}

int postStatus(imageObject_t* image, int kind, const char* text) {
  statusRec_t rec{};
  rec.lead1 = image->item->action;
  rec.kind = kind;
  rec.fileSpec = image->fileSpec;
  rec.text = text;
  return post(image, 83, reinterpret_cast<TxnBlock*>(&rec));
}

int postRemoteOperation(imageObject_t* image, const piImgRemoteOpReport* report) {
  if (report == nullptr) return 140;
  remoteOpRec_t rec{};
  rec.opNumber = static_cast<int32_t>(report->processId);
  dsDate_t start{report->startYear, report->startMonth, report->startDay, report->startHour,
                 report->startMinute, report->startSecond};
  dateDsdateToNfdate(&start, &rec.startDate);
  rec.block = report->opToken;
  rec.byteValues1[0] = report->moverType;
  rec.byteValues1[1] = report->opType;
  rec.texts1[0] = image->fileSpec != nullptr ? image->fileSpec->fs : nullptr;
  rec.texts1[1] = "";
  rec.texts1[2] = "";
  rec.count = report->totalBytes;
  rec.texts2[0] = report->nodeName;
  rec.texts2[1] = report->adminName;
  rec.byteValues2[0] = report->status1;
  rec.byteValues2[1] = report->status2;
  return post(image, 87, reinterpret_cast<TxnBlock*>(&rec));
}

// Type 15: the file space's image backup date recorded on the server.
int32_t saveTimeStamp(imageObject_t* image) {
  int rc = sources::imgCalls().checkSession(image->sess, 0);
  if (rc != 0 && rc != 140) return verdict(rc, 15);
  fileSpec_t* spec = image->fileSpec;
  rc = sources::imgCalls().incrDateUpdate(image->sess, spec != nullptr ? spec->fsID : 0,
                                          spec != nullptr ? spec->fs : nullptr,
                                          kIncrImageDateKind, nullptr);
  return verdict(rc, 15);
}

void addCounts(imageObject_t* image, uint64_t first, uint64_t second, uint64_t third) {
  pthread_mutex_lock(&image->counterMutex);
  TxnBlock* item = image->item;
  item->bytesSent += first;
  item->bytesCompressed += second;
  item->serverStats[2] += third;
  pthread_mutex_unlock(&image->counterMutex);
}

void backupCallback(imageObject_t* image, piImgCallBackIn* in, piImgCallBackOut* out) {
  TxnBlock* item = image->item;
  out->abort = 0;
  if (item == nullptr) return;
  switch (in->cbType) {
    case 0:
      out->abort = verdict(postProgress(image, in), 0);
      break;
    case 5:
      addCounts(image, in->bytes1, in->bytes2, 0);
      out->abort = verdict(postProgress(image, in), 5);
      break;
    case 8:
      item->attrib = Attrib{};
      item->attrib.size = in->objectSize;
      post(image, 64, item);
      break;
    case 9:
      if (item->rc != 1) {
        item->rc = 1;
        out->abort = verdict(post(image, 70, item), 9);
      }
      break;
    case 10:
      out->abort = verdict(postStatus(image, 10, nullptr), 10);
      break;
    case 11:
      item->rc = -1;
      txnSetFailInfo(item, image->info);
      item->fileSpec = image->fileSpec;
      out->abort = verdict(post(image, 66, item), 11);
      break;
    case 12:
      out->abort = verdict(
          postRemoteOperation(image, static_cast<const piImgRemoteOpReport*>(in->value)), 12);
      break;
    case 13:
      out->abort = verdict(postStatus(image, 11, static_cast<const char*>(in->value)), 13);
      break;
    case 14:
      addCounts(image, in->bytes1, in->bytes2, in->bytes3);
      break;
    case 15:
      out->abort = saveTimeStamp(image);
      break;
    default:
      break;
  }
}

}  // namespace

void ImageCallback(piImgCallBackIn* in, piImgCallBackOut* out) {
  if (out == nullptr) return;
  out->stVersion = 1;
  out->abort = 0;
  if (in == nullptr || in->imageObj == nullptr) {
    out->abort = 1;
    return;
  }
  imageObject_t* image = in->imageObj;
  // A report's message number is raised as the highest return code (1112,
  // the plain end, is not); a report without one raises its return code's
  // message instead.
  if (in->msgNum > 0 && in->msgNum != 1112) {
    GlobalRC::Instance()->set(in->msgNum);
  } else if (in->rc != 0) {
    const uint16_t mapped = DccRCMap::ccMap(in->rc);
    if (mapped != 1112) GlobalRC::Instance()->set(mapped);
  }
  if (in->cbKind == kImgCbBackup)
    backupCallback(image, in, out);
  else
    sources::imgRestoreCallback(image, in, out);
}
