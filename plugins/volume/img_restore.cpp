/*
 * Restores an image from the server onto a volume or into a file. piImgGet checks the request,
 * works out source and destination, opens the destination and points the control object at it;
 * LbGetDataObj then streams an object to that handle through a DataMover. For a grouped image,
 * GetExtObj first fetches the list of used extents, which says where each part of the stream
 * belongs, and the OBF objects follow the volume data. Transfers are tried at most twice, and a
 * failure marked final is not repeated. Each opened get session has to be ended before the next
 * begins.
 */
#include "plugins/volume/img_restore.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/platform/client_util.h"
#include "plugins/volume/disk_mapper.h"
#include "plugins/volume/img_control.h"
#include "plugins/volume/img_extents.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_objects.h"
#include "plugins/volume/img_platform.h"
#include "plugins/volume/img_query.h"
#include "plugins/volume/img_queue.h"
#include "plugins/volume/img_return_codes.h"
#include "plugins/volume/img_sender.h"
#include "plugins/volume/img_utilities.h"
#include "plugins/volume/img_volume.h"
#include "plugins/volume/volume_constants.h"

using volume::imgTracef;
using volume::kMsgNone;
using volume::putText;
using volume::formatMessage;

namespace {

constexpr int16_t kApiNotFound = 2;
constexpr int16_t kApiTxnAborted = 2302;
constexpr int16_t kApiNoRetryMessage = 3;
// Seek and read failures share one number. The seek constant only supplies trace text, since
// seekExtent returns the call's own code; verify() compares the read constant with what
// psGetBuffer gives.
constexpr int16_t kRcSeekFailed = 4161;
constexpr int16_t kRcReadFailed = 4161;
constexpr int16_t kRcWriteFailed = 4162;
constexpr int16_t kRcLarger = 4186;
constexpr int16_t kRcCallbackVersion = 4150;
// Used for the trace text only: a restore stopped through the callback returns 101, not 4151.
constexpr int16_t kRcUserAbort = 4151;
constexpr int16_t kRcInitRcv = 4164;
constexpr int16_t kRcTerminateRcv = 4130;
constexpr int16_t kRcUserStopped = 101;
constexpr int16_t kRcMoreRead = 4123;
constexpr uint32_t kNoSnapProvider = 13;
constexpr uint32_t kDetail = kTrImageDetail;

uint32_t hi(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint32_t lo(uint64_t v) { return static_cast<uint32_t>(v); }
// Joins the two halves of an API number: {1, 512} becomes 4294967808, and from64 splits it back
// into the same pair.
uint64_t to64(dsStruct64_t v) { return (uint64_t{v.hi} << 32) | v.lo; }
dsStruct64_t from64(uint64_t v) { return dsStruct64_t{hi(v), lo(v)}; }

// Null before the global object exists, so the places that log through it test the result first.
ClientUtil* services() {
  piImgGlobalObj* global = piImgglobalObjP.load();
  return global != nullptr ? global->GetClientUtil() : nullptr;
}

std::string codeText(int16_t rc) {
  char text[kImgRcTextSize];
  imgRCMsg(static_cast<uint16_t>(rc), text);
  return text;
}

// The id in the request. For an image without a group it names the data object itself; for a
// grouped one it names the leader by which QueryForObj finds the members.
dsStruct64_t leaderOf(const piImgGetIn* in) { return dsStruct64_t{in->objIdHi, in->objIdLo}; }

// A restore callback block with the fields every one carries.
piImgCallBackIn restoreBlock(const piImgGetIn* in, int32_t kind, int32_t cbKind) {
  piImgCallBackIn block{};
  block.stVersion = 1;
  block.cbType = kind;
  block.value = in->cbData;
  block.cbKind = cbKind;
  block.imageObj = in->imageObj;
  block.msgNum = static_cast<int16_t>(kMsgNone);
  return block;
}

// Hands the block to the callback: false without one; out gets the answer.
bool call(piImgCallBack_t callback, piImgCallBackIn* block, piImgCallBackOut* out) {
  // The answer is preset to version 1 and no abort, so a caller that ignores the result still
  // reads a defined answer when there is no callback.
  out->stVersion = 1;
  out->abort = 0;
  if (callback == nullptr) return false;
  callback(block, out);
  return true;
}

void setBytes(piImgCallBackIn* block, uint64_t bytes) {
  block->bytesProcessedHi = hi(bytes);
  block->bytesProcessedLo = lo(bytes);
}

void showMessage(piImgCallBack_t callback, const piImgGetIn* in, int msgNum, const char* insert) {
  char text[kSuNlsBufferSize];
  formatMessage(text, msgNum, insert);
  piImgUIMessage(callback, in->handle, in->cbKind, in->imageObj, text, 0, static_cast<uint16_t>(msgNum));
}

// Before the second attempt: 0 to go on, else the first attempt's code.
int16_t announceRetry(CtrlObject* ctrl, const piImgGetIn* in, piImgCallBack_t callback, const char* name,
                      int16_t rc) {
  // The code is handed back unchanged, which tells the caller to stop and is also what the caller
  // returns, so the reason for the first failure isn't lost.
  if (!retryPossible(rc)) {
    imgTracef(ctrl->apiHandle, kTrAppl, "%s(): Severe error, rc=%d; retry not possible", name, rc);
    if (rc != kApiNoRetryMessage) {
      char text[kSuNlsBufferSize];
      formatMessage(text, volume::kMsgNoRetry, in->srcFsName);
    }
    return rc;
  }
  char apiText[kSuNlsBufferSize];
  apiText[0] = '\0';
  kvdRCMsg(ctrl->apiHandle, rc, apiText);
  // The API's own text goes to the log and to the callback before the retry message, so the user
  // sees why the transfer starts again.
  if (ClientUtil* util = services()) util->suLogMsg(apiText);
  piImgUIMessage(callback, in->handle, in->cbKind, in->imageObj, apiText, 0, kMsgNone);
  imgTracef(ctrl->apiHandle, kTrAppl, "%s(): Retrying previous operation, retry = %d", name, 1);
  showMessage(callback, in, volume::kMsgRetrying, in->srcFsName);
  return 0;
}

// Opens a session for exactly one object. The list and the block live on the stack here, and objId
// belongs to the caller. After a 0 the session has to be ended, by endGetSession if the object
// itself was never opened and by CloseGet otherwise.
int16_t beginGet(const piImgGetIn* in, CtrlObject* ctrl, dsStruct64_t* objId) {
  kvdGetList list{};
  list.stVersion = volume::kGetListVersion;
  list.numObjId = 1;
  list.objId = objId;
  kvdBeginGetDataIn_t begin{};
  begin.stVersion = volume::kBeginGetVersion;
  begin.handle = ctrl->apiHandle;
  begin.mountWait = 1;
  begin.getType = 0;
  begin.objList = &list;
  begin.tocSetToken = in->tocSetToken;
  return kvdBeginGetDataEx(&begin);
}

// Ends a session with no object open in it. Its result is dropped because the callers already hold
// the earlier error that they want to report.
void endGetSession(uint32_t apiHandle) {
  kvdEndGetDataExIn_t end{volume::kEndGetVersion, apiHandle};
  kvdEndGetDataExOut_t out{};
  out.stVersion = volume::kEndGetVersion;
  kvdEndGetDataEx(&end, &out);
}

// The buffer stays the caller's and must hold length bytes until the call that fills it returns.
// Queries replace the version set here with their own.
DataBlk dataBlock(void* buffer, uint32_t length) {
  DataBlk block{};
  block.stVersion = volume::kSendDataVersion;
  block.bufferLen = length;
  block.bufferPtr = static_cast<char*>(buffer);
  return block;
}

// Counts what came over the connection: the compressed length where one is reported, else the
// plain one. It feeds progress and totals only; the amount to write is taken from numBytes.
uint32_t received(const DataBlk& block) {
  return block.numBytesCompressed != 0 ? block.numBytesCompressed : block.numBytes;
}

}  // namespace

// ---- Look-up ------------------------------------------------------------------

int16_t QueryForObj(const piImgGetIn* in, CtrlObject* ctrl, uint8_t objType, dsStruct64_t* objId,
                    uint8_t* objInfo, kvdQryRespBackupData* resp) {
  imgTracef(ctrl->apiHandle, kTrAppl, "QueryForObj entered");
  kvdObjName name{};
  // The names in the request and the object type together give the member's file space, which
  // narrows the group query to the wanted kind of object.
  int16_t rc = imgFillObjName(in->virtualFsName, in->virtualHlName, in->srcFsName, objType, &name);
  if (rc != 0) {
    imgTracef(ctrl->apiHandle, kTrAppl, "QueryForObj(): imgFillObjName() failed. rc  = %d", rc);
    return rc;
  }
  kvdQryBackupGroups query{};
  query.stVersion = volume::kGroupQueryVersion;
  query.groupType = volume::kImgGroupType;
  query.fsName = name.fs;
  query.owner = nullptr;
  query.groupLeaderObjId = leaderOf(in);
  query.objType = objType;
  query.tocSetToken = in->tocSetToken;
  query.fsID = in->fsID;
  rc = kvdBeginQuery(ctrl->apiHandle, qtBackupGroups, &query);
  if (rc != 0) {
    imgTracef(ctrl->apiHandle, kTrAppl, "QueryForObj(): kvdBeginquery() failed. rc  = %d", rc);
    return rc;
  }
  // Zeroed, so the estimate read further down is 0 and not garbage when the query brings no
  // record.
  auto* record = static_cast<kvdQryRespBackupData*>(calloc(1, sizeof(kvdQryRespBackupData)));
  if (record == nullptr) {
    kvdEndQuery(ctrl->apiHandle);
    return kImgRcNoMemory;
  }
  record->stVersion = volume::kQryRespBackupVersion;
  DataBlk block = dataBlock(record, sizeof *record);
  block.stVersion = volume::kQueryRespVersion;
  int16_t result = kvdGetNextQObj(ctrl->apiHandle, &block);
  // Either code may come with a record, so the byte count decides whether there is one. Only the
  // first record is used, and the query is ended after it.
  if ((result == volume::kApiFinished || result == volume::kApiMoreData) && block.numBytes != 0) {
    imgTracef(ctrl->apiHandle, kTrAppl, "QueryForObj(): found one object");
    imgTracef(ctrl->apiHandle, kTrAppl, "QueryForObj: Object's estimated size:hi=<%u> lo=<%u>.",
              record->sizeEstimate.hi, record->sizeEstimate.lo);
    if (objId != nullptr) *objId = record->objId;
    if (objInfo != nullptr) {
      // The length comes from the server, so the copy is limited to the field's own size; the
      // caller's buffer must be that large too.
      size_t n = record->objInfolen < sizeof record->objInfo ? record->objInfolen : sizeof record->objInfo;
      memcpy(objInfo, record->objInfo, n);
    }
    if (resp != nullptr) *resp = *record;
    result = 0;
  } else if (result == volume::kApiFinished) {
    result = 0;
  } else if (result != volume::kApiMoreData) {
    imgTracef(ctrl->apiHandle, kTrAppl, "QueryForObj(): kvdGetNextQObj() failed. rc = %d", result);
  }
  // Taken out before the record is freed, and stored in the control object only after the query
  // has ended without an error.
  const uint64_t estimate = to64(record->sizeEstimate);
  free(record);
  rc = kvdEndQuery(ctrl->apiHandle);
  if (rc != 0) {
    imgTracef(ctrl->apiHandle, kTrAppl, "QueryForObj(): kvdEndQuery() failed. rc = %d", rc);
    return rc;
  }
  checkTerminate(ctrl);
  imgTracef(ctrl->apiHandle, kTrAppl, "QueryForObj(): Returning with rc=%d.", result);
  // LbGetDataObj reads these as the expected size right after this call. Other object types leave
  // both values alone, which lets piImgGet set the OBF size itself for the extents object.
  if (result == 0) {
    if (objType == VLT_OBJ_IMAGE_VOL_DATA) ctrl->volDataSizeEstimate = estimate;
    if (objType == VLT_OBJ_IMAGE_OBF_DATA) ctrl->obfDataSizeEstimate = estimate;
  }
  return result;
}

// Ends the object first and the session second. If the object's end fails, the session is ended
// all the same, the first code is returned and out stays untouched; otherwise out receives the
// session's totals even when ending the session failed.
int16_t CloseGet(uint32_t apiHandle, const char* caller, kvdEndGetDataExOut_t* out) {
  imgTracef(apiHandle, kTrAppl, "CloseGet():  called by %s", caller);
  int16_t rc = kvdEndGetObj(apiHandle);
  if (rc != 0) {
    imgTracef(apiHandle, kTrAppl, "CloseGet():  kvdEndGetObj() failed.  rc = %d", rc);
    endGetSession(apiHandle);
    return rc;
  }
  kvdEndGetDataExIn_t end{volume::kEndGetVersion, apiHandle};
  kvdEndGetDataExOut_t endOut{};
  endOut.stVersion = volume::kEndGetVersion;
  rc = kvdEndGetDataEx(&end, &endOut);
  if (rc != 0) {
    imgTracef(apiHandle, kTrAppl, "CloseGet():  kvdEndGetDataEx() failed, rc=%d reason=%d.", rc,
              endOut.reason);
    // The code for an aborted transaction says little by itself, so the reason in the answer takes
    // its place.
    if (rc == kApiTxnAborted) rc = static_cast<int16_t>(endOut.reason);
  }
  if (out != nullptr) *out = endOut;
  imgTracef(apiHandle, kTrAppl, "CloseGet():  Exiting with rc = %d", rc);
  return rc;
}

// ---- Extent lists -------------------------------------------------------------

int16_t GetExtObj(const piImgGetIn* in, CtrlObject* ctrl, uint8_t objType, piImgCallBack_t callback,
                  DmUsedBlkList** list) {
  const uint32_t api = ctrl->apiHandle;
  imgTracef(api, kTrAppl, "GetExtObj entered");
  imgTracef(api, kTrAppl, "GetExtObj(): Getting %s extent list for %s",
            objType == VLT_OBJ_IMAGE_VOL_EXTENTS ? "volume" : "OBF", in->srcFsName);
  // The query gives two things: the id of the extents object, needed to fetch it, and the list's
  // header as kept in the object information, against which the stream is checked later.
  dsStruct64_t objId{0, 0};
  uint8_t storedInfo[sizeof(kvdQryRespBackupData::objInfo)] = {};
  int16_t rc = QueryForObj(in, ctrl, objType, &objId, storedInfo, nullptr);
  if (rc != 0) {
    imgTracef(api, kTrAppl, "GetExtObj(): QueryForObj failed: %s", codeText(rc).c_str());
    return rc;
  }
  nfExtentListHdr stored{};
  memcpy(stored.bytes, storedInfo, sizeof stored.bytes);
  ExtentListHdr head{};
  GetExtListHdr(&stored, &head);
  if (head.version != volume::kExtListVersion) {
    imgTracef(api, kTrAppl, "GetExtObj(): The extent list header version mismatch");
    return kImgRcInternal;
  }
  // Sizes the buffer for the whole list or one call's worth, whichever is less. With a limit of
  // 100, a list of 30 gets room for 30 and one of 250 room for 100. A count of 0 still gets one
  // record, as the buffer must not be empty.
  uint32_t capacity = head.numExt < volume::kExtRecordsPerCall ? head.numExt : volume::kExtRecordsPerCall;
  if (capacity == 0) capacity = 1;
  const uint32_t bufferLength = capacity * static_cast<uint32_t>(volume::kExtRecordSize);
  auto* buffer = static_cast<uint8_t*>(calloc(1, bufferLength));
  if (buffer == nullptr) {
    imgTracef(api, kTrAppl, "GetExtObj():No more memory left");
    return kImgRcNoMemory;
  }
  SharedUtil* util = services();
  rc = 0;
  // Two attempts, with the second made only when announceRetry allows it. A continue below leaves
  // its code in rc, so the next round can judge it and the function can return it.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    checkTerminate(ctrl);
    if (attempt == 2 && announceRetry(ctrl, in, callback, "GetExtObj", rc) != 0) {
      free(buffer);
      return rc;
    }
    rc = beginGet(in, ctrl, &objId);
    if (rc != 0) {
      imgTracef(api, kTrAppl, "GetExtObj():  kvdBeginGetData() failed.  rc = %d", rc);
      continue;
    }
    rc = kvdGetObj(api, &objId, nullptr);
    if (rc != volume::kApiMoreData) {
      imgTracef(api, kTrAppl, "GetExtObj():  kvdGetObj() failed.  rc = %d", rc);
      // No object was opened, so only the session is ended; the later failures go through
      // CloseGet, which ends both.
      endGetSession(api);
      continue;
    }
    imgTracef(api, kTrAppl, "GetExtObj(): Retrieving ExtListHdr for the object");
    // The head may come in pieces, like the records after it.
    nfExtentListHdr sent{};
    DataBlk block{};
    uint32_t headBytes = 0;
    uint64_t bytes = 0;
    do {
      // Each call asks for just the part still missing, placed behind the bytes already there, so
      // the loop can't read past the header into the records.
      block = dataBlock(sent.bytes + headBytes, static_cast<uint32_t>(sizeof sent.bytes) - headBytes);
      rc = kvdGetData(api, &block);
      headBytes += block.numBytes;
      bytes += received(block);
    } while (rc == volume::kApiMoreData && headBytes < sizeof sent.bytes && block.numBytes != 0);
    // The header must be complete and more data must follow it; a stream that already finishes
    // with the header is refused as well.
    if (rc != volume::kApiMoreData || headBytes != sizeof sent.bytes) {
      imgTracef(api, kTrAppl, "GetExtObj():  kvdGetData(ExtListHdr) failed.  rc = %d", rc);
      // A short head is a broken list, never a success.
      if (rc == volume::kApiMoreData || rc == volume::kApiFinished) rc = kImgRcInternal;
      CloseGet(api, "GetExtObj()", nullptr);
      continue;
    }
    // The header in the stream must agree with the one stored beside the object. A second transfer
    // would bring the same two headers, so this ends the restore without a retry.
    if (CompExtListHdrs(&stored, &sent) != 0) {
      CloseGet(api, "GetExtObj()", nullptr);
      imgTracef(api, kTrAppl, "GetExtObj(): Severe error, ExtLstHdrs do not match; retry not possible");
      showMessage(callback, in, volume::kMsgNoRetry, in->srcFsName);
      free(buffer);
      return kImgRcInternal;
    }
    imgTracef(api, kTrAppl, "GetExtObj():Retrieving ExtList for the object");
    // Built anew for each attempt, so records from a transfer that broke off don't mix with those
    // of the next.
    ExtentListReader reader(util, head);
    int16_t dataRc = volume::kApiMoreData;
    int16_t fail = 0;
    while (dataRc == volume::kApiMoreData) {
      checkTerminate(ctrl);
      block = dataBlock(buffer, bufferLength);
      dataRc = kvdGetData(api, &block);
      // The block that carries the finished code may still hold records, so it is added like the
      // others before the loop ends.
      if (dataRc != volume::kApiMoreData && dataRc != volume::kApiFinished) break;
      bytes += received(block);
      fail = reader.add(buffer, block.numBytes);
      if (fail != 0) break;
    }
    if (fail == kImgRcNoMemory) {
      imgTracef(api, kTrAppl, "GetExtObj():No more memory left");
      CloseGet(api, "GetExtObj()", nullptr);
      free(buffer);
      return kImgRcNoMemory;
    }
    // A failed transfer may be tried again. A failure in the records themselves goes past this
    // point, so that the session is closed first and the list is refused below.
    if (fail == 0 && dataRc != volume::kApiFinished) {
      imgTracef(api, kTrAppl, "GetExtObj():  kvdGetData() failed.  rc = %d", dataRc);
      CloseGet(api, "GetExtObj()", nullptr);
      rc = dataRc;
      continue;
    }
    kvdEndGetDataExOut_t endOut{};
    // The list is handed out only after the session has ended without an error; a failure here
    // discards the attempt.
    rc = CloseGet(api, "GetExtObj()", &endOut);
    if (rc != 0) {
      imgTracef(api, kTrAppl, "GetExtObj():  CloseGet() failed.  rc = %d", rc);
      continue;
    }
    // More records than the head counts, fewer, or a cut record: the list
    // the backup sent did not arrive whole.
    DmUsedBlkList* head64 = nullptr;
    if (fail != 0 || reader.finish(&head64) != 0) {
      imgTracef(api, kTrAppl, "GetExtObj(): the extent list does not match its header");
      free(buffer);
      return kImgRcInternal;
    }
    for (DmUsedBlkList* n = head64; n != nullptr; n = n->next)
      imgTracef(api, kDetail, "GetExtObj(): Extent- start block=<%u> <%u>, length=<%u> <%u>",
                hi(n->startBlock), lo(n->startBlock), hi(n->numBlocks), lo(n->numBlocks));
    const uint64_t lanFree = to64(endOut.totalLFBytesRecv);
    imgTracef(api, kDetail, "GetExtObj(): Bytes rcvd:hi=<%u>, lo=<%u> Lanfree bytes:hi=<%u>, lo=<%u>",
              hi(bytes), lo(bytes), hi(lanFree), lo(lanFree));
    if (callback != nullptr) {
      piImgCallBackOut answer{};
      piImgCallBackIn progress = restoreBlock(in, volume::kCbProgress, kImgCbRestore);
      setBytes(&progress, bytes);
      call(callback, &progress, &answer);
      // A separate report, because the LAN-free total is known only from the answer to the
      // session's end.
      piImgCallBackIn lanBlock = restoreBlock(in, volume::kReportObjectTotals, kImgCbRestore);
      lanBlock.bytes1 = lanFree;
      call(callback, &lanBlock, &answer);
    }
    *list = head64;
    free(buffer);
    imgTracef(api, kTrAppl, "GetExtObj(): Exiting okay...");
    return 0;
  }
  free(buffer);
  imgTracef(api, kTrAppl, "GetExtObj(): Exiting with rc = %d, after retries=%d.", rc, 1);
  return rc;
}

// ---- Data path ----------------------------------------------------------------

void AdjustSkipBlkWithUsedBlk(DmUsedBlkList** cursor, uint32_t srcBlkToSkip, uint64_t* discard) {
  imgTracef(0, kTrAppl, "AdjustSkipBlkWithUsedBlk():  srcBlkToSkip = %u", srcBlkToSkip);
  // With nothing to skip, cursor and discard are left as they were, so the caller has to set them
  // beforehand.
  if (srcBlkToSkip == 0) return;
  uint64_t dropped = 0;
  DmUsedBlkList* node = *cursor;
  // Example with 16 blocks to skip and extents {0, 8} and {10, 10}: the first ends at block 7 and
  // is passed over, adding 8. The second covers block 16, so 6 blocks are cut from its front,
  // leaving {16, 4}. The stream holds just the extents' data, so 14 blocks are to be discarded
  // from it, not 16.
  while (node != nullptr) {
    imgTracef(0, kDetail, "AdjustSkipBlkWithUsedBlk(): Start Blk Hi(%u) Lo(%u)  - Len Hi(%u) Lo(%u)",
              hi(node->startBlock), lo(node->startBlock), hi(node->numBlocks), lo(node->numBlocks));
    if (node->startBlock >= srcBlkToSkip) {
      imgTracef(0, kDetail,
                "AdjustSkipBlkWithUsedBlk(): starting  block #  is higher/equal than the blocks to skip");
      break;
    }
    if (node->numBlocks == 0 || node->startBlock + node->numBlocks - 1 < srcBlkToSkip) {
      imgTracef(0, kDetail, "AdjustSkipBlkWithUsedBlk(): This extent doesnt cover blocks to skip, remove it");
      dropped += node->numBlocks;
      node = node->next;
      imgTracef(0, kDetail, "AdjustSkipBlkWithUsedBlk(): Moving to next node. discardDataBlk - Hi(%u) Lo(%u) ",
                hi(dropped), lo(dropped));
      continue;
    }
    imgTracef(0, kDetail, "AdjustSkipBlkWithUsedBlk(): This ext covers the blocks to be skipped");
    const uint64_t d = srcBlkToSkip - node->startBlock;
    dropped += d;
    // Changes the node in place, so this must run once for a list and not again for each attempt.
    node->startBlock = srcBlkToSkip;
    node->numBlocks -= d;
    break;
  }
  *cursor = node;
  *discard = dropped;
}

namespace {

// One object's move onto the destination.
class DataMover {
 public:
  DataMover(const piImgGetIn* in, CtrlObject* ctrl, piImgCallBack_t callback, DmUsedBlkList* cursor,
            uint64_t discard, uint64_t expected, uint8_t* data, uint8_t* check)
      : in_(in), ctrl_(ctrl), callback_(callback), api_(ctrl->apiHandle), list_(cursor),
        discard_(discard), expected_(expected), data_(data), check_(check) {}

  // One attempt: 0, else the code; *final when it is not to be retried.
  int16_t attempt(dsStruct64_t* objId, bool* final);

 private:
  int16_t seekExtent();
  int16_t write(const uint8_t* at, uint32_t length);
  int16_t verify(const uint8_t* written, uint32_t length);
  // Ends the session before returning and marks the result as final, so the caller doesn't try
  // again. It is for errors that a new transfer would not cure, such as a failed write or a stop
  // by the user.
  int16_t fail(int16_t rc, bool* final) {
    volume::dsStopTimer(ctrl_->timer);
    CloseGet(api_, "LbGetDataObj()", nullptr);
    *final = true;
    return rc;
  }

  const piImgGetIn* in_;
  CtrlObject* ctrl_;
  piImgCallBack_t callback_;
  uint32_t api_;
  // The trimmed list, which belongs to the caller. It is not advanced, so each attempt can start
  // again from the first extent.
  DmUsedBlkList* list_;
  uint64_t discard_;
  uint64_t expected_;
  uint8_t* data_;
  uint8_t* check_;
  DmUsedBlkList* cursor_ = nullptr;
  // Bytes of the current extent that are still to be filled; 0 makes attempt() move on to the next
  // extent.
  uint64_t extentLeft_ = 0;
  bool withExtents_ = false;
  // False from the choice of an extent until its first write. The seek waits for that moment, and
  // later writes to the extent simply follow one another.
  bool positioned_ = false;
  bool firstExtent_ = false;
  uint64_t firstSeek_ = 0;
  bool mismatchSeen_ = false;
};

// The first extent of an attempt goes to firstSeek_, which takes account of different skips at
// source and destination; the ones after it go to their own start block. The flag is spent here,
// so it holds for one seek only.
int16_t DataMover::seekExtent() {
  int64_t to = firstExtent_ ? static_cast<int64_t>(firstSeek_)
                            : static_cast<int64_t>(cursor_->startBlock * volume::kSectorSize);
  firstExtent_ = false;
  int rc = psSetFilePtr(&ctrl_->fileHandle, to, 0);
  if (rc != 0) {
    imgTracef(api_, kTrAppl, "LbGetDataObj(%d): %s  rc = %d", __LINE__, codeText(kRcSeekFailed).c_str(), rc);
    return static_cast<int16_t>(rc);
  }
  positioned_ = true;
  return 0;
}

// Reads back what write() has just put down and compares it. It steps back by length from the
// current position and must leave the position at the end of the range again, because the next
// write relies on it.
int16_t DataMover::verify(const uint8_t* written, uint32_t length) {
  imgTracef(api_, kTrAppl, "LbGetDataObj(): verifying the data...");
  ImgFileHandle* handle = &ctrl_->fileHandle;
  int64_t start = 0;
  int rc = psSetFilePtr(handle, -static_cast<int64_t>(length), 1);
  if (rc == 0) rc = psGetFilePtr(handle, &start);
  if (rc != 0) {
    imgTracef(api_, kTrAppl, "LbGetDataObj(%d): Can't set volume pointer rc = %d", __LINE__, rc);
    return static_cast<int16_t>(rc);
  }
  // Cleared so that bytes a short read doesn't fill can't be left over from an earlier comparison.
  memset(check_, 0, length);
  uint32_t got = length;
  rc = psGetBuffer(ctrl_->snapProvider != kNoSnapProvider ? 1 : 0, in_->destFsName, handle, check_, &got);
  if (rc == kRcReadFailed) {
    imgTracef(api_, kTrAppl, "LbGetDataObj(%d): %s  rc = %d", __LINE__, codeText(kRcReadFailed).c_str(), rc);
    return kRcReadFailed;
  }
  // A short read leaves the position short of the written range's end.
  if (got != length) {
    rc = psSetFilePtr(handle, start + length, 0);
    if (rc != 0) return static_cast<int16_t>(rc);
  }
  if (memcmp(check_, written, length) == 0) return 0;
  imgTracef(api_, kTrAppl, "LbGetDataObj(): data on disk do not match data in buffer");
  char text[kSuNlsBufferSize];
  // The callback gets one message for each attempt, however many pieces differ; the block range
  // below is worked out for each of them.
  if (!mismatchSeen_) {
    mismatchSeen_ = true;
    formatMessage(text, volume::kMsgVerifyMismatch, in_->destFsName);
    piImgUIMessage(callback_, in_->handle, in_->cbKind, in_->imageObj, text, 0,
                   static_cast<uint16_t>(volume::kMsgVerifyMismatch));
  }
  // The range is given in whole sectors, both ends included: 8 sectors written at sector 100 give
  // 100 to 107.
  const uint64_t first = static_cast<uint64_t>(start) / volume::kSectorSize;
  const uint64_t last = first + length / volume::kSectorSize - 1;
  text[0] = '\0';
  if (ClientUtil* util = services())
    util->suNlsprintf(text, volume::kMsgVerifyRange, in_->destFsName, hi(first), lo(first), hi(last), lo(last));
  // A mismatch is reported but is not an error code, so the restore goes on with the next piece.
  return 0;
}

int16_t DataMover::write(const uint8_t* at, uint32_t length) {
  imgTracef(api_, kDetail, "LbGetDataObj(%d): Amount to write = %u", __LINE__, length);
  int rc = psPutBuffer(&ctrl_->fileHandle, at, length);
  if (rc != 0) {
    imgTracef(api_, kTrAppl, "LbGetDataObj(%d): %s  rc = %d", __LINE__, codeText(kRcWriteFailed).c_str(), rc);
    return static_cast<int16_t>(rc);
  }
  // Verifies each piece right after it is written, while its source bytes are still in the buffer.
  if (in_->restoreOptions == 1) return verify(at, length);
  return 0;
}

// Opens a session, settles where writing starts, then loops: take a buffer or the rest of one,
// drop bytes to skip, write what fits the current extent, move to the next extent. Then it reports
// the remaining progress and closes the session. Everything an earlier attempt changed is set
// again here, so a second call starts from the beginning.
int16_t DataMover::attempt(dsStruct64_t* objId, bool* final) {
  int16_t rc = beginGet(in_, ctrl_, objId);
  if (rc != 0) {
    imgTracef(api_, kTrAppl, "LbGetDataObj(): vltBeginGetData() failed. rc = %d", rc);
    return rc;
  }
  rc = kvdGetObj(api_, objId, nullptr);
  if (rc != volume::kApiMoreData) {
    imgTracef(api_, kTrAppl, "LbGetDataObj(): vltGetObj() failed. rc = %d", rc);
    endGetSession(api_);
    return rc;
  }
  volume::dsStartTimer(ctrl_->timer, in_->progressInterval);
  const uint64_t sector = volume::kSectorSize;
  uint64_t discard = 0;
  mismatchSeen_ = false;
  // If the skip removed each extent, the list is empty but discard_ is not zero; this must still
  // count as a restore by extents, or the data would be written in one run from the start.
  if (list_ != nullptr || discard_ != 0 || withExtents_) {
    withExtents_ = true;
    cursor_ = list_;
    discard = discard_;
    firstExtent_ = true;
    positioned_ = false;
    // With equal skips the first write goes to the first extent's own block. With different ones
    // it goes to the first block after the destination's skip, so data moves with the
    // destination's layout.
    firstSeek_ = ctrl_->srcBlkToSkip != ctrl_->dstBlkToSkip
                     ? uint64_t{ctrl_->dstBlkToSkip} * sector
                     : (cursor_ != nullptr ? cursor_->startBlock * sector : 0);
    extentLeft_ = cursor_ != nullptr ? cursor_->numBlocks * sector : 0;
    if (cursor_ != nullptr)
      imgTracef(api_, kDetail, "LbGetDataObj(): Start Hi(%u) Lo(%u) - Length Hi(%u) Lo(%u)",
                hi(cursor_->startBlock), lo(cursor_->startBlock), hi(cursor_->numBlocks),
                lo(cursor_->numBlocks));
  } else {
    // Without extents the stream is the whole volume in order: the source's skipped blocks are
    // dropped from it, and a single seek past the destination's skip serves all the writes.
    discard = ctrl_->srcBlkToSkip;
    int seek = psSetFilePtr(&ctrl_->fileHandle, static_cast<int64_t>(uint64_t{ctrl_->dstBlkToSkip} * sector), 0);
    if (seek != 0) return fail(static_cast<int16_t>(seek), final);
    positioned_ = true;
    extentLeft_ = 0;
  }
  uint64_t toSkip = discard * sector;
  imgTracef(api_, kDetail, "LbGetDataObj(): dataBlkToSkip Hi(%u) Lo(%u)  bytesToSkip hi(%u) Lo(%u)",
            hi(discard), lo(discard), hi(toSkip), lo(toSkip));
  bool needData = true;
  bool noExtentsLeft = false;
  const uint8_t* waitingAt = nullptr;
  uint32_t waitingBytes = 0;
  int16_t waitingRc = 0;
  uint64_t progress = 0, total = 0;
  for (;;) {
    checkTerminate(ctrl_);
    const uint8_t* at = data_;
    uint32_t toWrite = 0;
    int16_t code;
    if (needData) {
      DataBlk block = dataBlock(data_, static_cast<uint32_t>(in_->writeSize));
      code = kvdGetData(api_, &block);
      progress += received(block);
      total += received(block);
      toWrite = block.numBytes;
      if (toSkip > 0) {
        // The skip may span several buffers. With 5000 bytes to skip and buffers of 4096, the
        // first is dropped whole and leaves 904; the second is written from offset 904, which is
        // 3192 bytes.
        if (toWrite < toSkip) {
          toSkip -= toWrite;
          toWrite = 0;
        } else {
          at += toSkip;
          toWrite -= static_cast<uint32_t>(toSkip);
          toSkip = 0;
        }
      }
    } else {
      // Takes up the rest of the last buffer together with the code that came with it, so an end
      // of data isn't forgotten while bytes are still unwritten.
      at = waitingAt;
      toWrite = waitingBytes;
      code = waitingRc;
      waitingBytes = 0;
    }
    if (code != volume::kApiMoreData && code != volume::kApiFinished) {
      imgTracef(api_, kTrAppl, "LbGetDataObj(): kvdGetData() failed. rc = %d", code);
      volume::dsStopTimer(ctrl_->timer);
      CloseGet(api_, "LbGetDataObj()", nullptr);
      return code;
    }
    needData = true;
    if (toWrite > 0) {
      if (noExtentsLeft || (withExtents_ && cursor_ == nullptr)) {
        // Data for which there is no extent can be excess in the last buffer, which is dropped,
        // but not while more is still to come: then list and stream don't belong together.
        if (code == volume::kApiMoreData) {
          imgTracef(api_, kTrAppl, "LbGetDataObj(): Internal Error: Data left, but no extents");
          return fail(kImgRcInternal, final);
        }
        toWrite = 0;  // the surplus of the last buffer is dropped
      }
    }
    if (toWrite > 0) {
      uint32_t piece = toWrite;
      if (withExtents_) {
        // Example: 100 bytes are at hand and the extent lacks 60. Then 60 are written, 40 wait for
        // the next extent, and no new data is fetched in the next round. If the extent lacked 150,
        // all 100 would be written and 50 would stay open.
        if (toWrite > extentLeft_) {
          imgTracef(api_, kDetail, "LbGetDataObj(): Restore Case 1");
          piece = static_cast<uint32_t>(extentLeft_);
          waitingAt = at + piece;
          waitingBytes = toWrite - piece;
          waitingRc = code;
          needData = false;
          extentLeft_ = 0;
        } else if (toWrite < extentLeft_) {
          imgTracef(api_, kDetail, "LbGetDataObj(): Restore Case 2");
          extentLeft_ -= toWrite;
        } else {
          imgTracef(api_, kDetail, "LbGetDataObj(): Restore Case 3");
          extentLeft_ = 0;
        }
        if (!positioned_) {
          int16_t seek = seekExtent();
          if (seek != 0) return fail(seek, final);
        }
      }
      int16_t put = write(at, piece);
      if (put != 0) return fail(put, final);
    }
    // Moves on as soon as an extent is full, before the end test below, so a null cursor there
    // means that each extent has been filled.
    if (withExtents_ && cursor_ != nullptr && extentLeft_ == 0) {
      cursor_ = cursor_->next;
      if (cursor_ == nullptr) {
        if (code == volume::kApiMoreData) noExtentsLeft = true;
      } else {
        extentLeft_ = cursor_->numBlocks * sector;
        positioned_ = false;
        imgTracef(api_, kDetail, "LbGetDataObj(): New Extent...");
        imgTracef(api_, kDetail, "LbGetDataObj(): Start Hi(%u) Lo(%u) - Length Hi(%u) Lo(%u)",
                  hi(cursor_->startBlock), lo(cursor_->startBlock), hi(cursor_->numBlocks),
                  lo(cursor_->numBlocks));
      }
    }
    const bool waiting = !needData && waitingBytes > 0;
    // The end of the stream ends the loop only once no bytes wait, or when no extent is left to
    // take them.
    if (code == volume::kApiFinished && (!waiting || (withExtents_ && cursor_ == nullptr))) break;
    if (code == volume::kApiFinished && waiting)
      imgTracef(api_, kTrAppl, "LbGetDataObj(%d): Got All Data in One Call %u", __LINE__, waitingBytes);
    if (volume::dsHasTimerPopped(ctrl_->timer)) {
      imgTracef(api_, kDetail, "LbGetDataObj(): timer popped.");
      if (callback_ != nullptr) {
        piImgCallBackIn block = restoreBlock(in_, volume::kCbProgress, in_->cbKind);
        setBytes(&block, progress);
        piImgCallBackOut answer{};
        call(callback_, &block, &answer);
        // Each callback reports the bytes since the one before, not a running total, so the count
        // starts again; the last report after the loop brings the remainder.
        progress = 0;
        if (answer.stVersion > 1)
          imgTracef(api_, kTrAppl, "LbGetDataObj(): %s", codeText(kRcCallbackVersion).c_str());
        if (answer.abort == 1) {
          imgTracef(api_, kTrAppl, "LbGetDataObj(): %s", codeText(kRcUserAbort).c_str());
          return fail(kRcUserStopped, final);
        }
      }
    }
  }
  imgTracef(api_, kDetail,
            "LbGetDataObj(): Finished with: Object Size Hi(%u) Lo(%u) -Amount Restored: Hi(%u) Lo(%u)",
            hi(expected_), lo(expected_), hi(total), lo(total));
  // A difference is logged and doesn't fail the restore. The actual figure counts compressed
  // lengths where the API reports them, so it can differ from the size of the data.
  if (expected_ != total) {
    char text[200];
    snprintf(text, sizeof text,
             "IMG Restore Expected vs. Actual Diff: Expected Hi(%u) Lo(%u) - Actual: Hi(%u) Lo(%u)",
             hi(expected_), lo(expected_), hi(total), lo(total));
    if (ClientUtil* util = services()) util->suLogMsg(text);
  }
  // The stream ended before its extents were filled: part of the volume
  // was never written.
  const bool unfilled = withExtents_ && cursor_ != nullptr;
  if (unfilled) {
    char text[1300];
    snprintf(text, sizeof text, "LbGetDataObj(): the data of %s ended before its extents were filled",
             in_->srcFsName);
    imgTracef(api_, kTrAppl, "%s", text);
    if (ClientUtil* util = services()) util->suLogMsg(text);
  }
  if (callback_ != nullptr) {
    piImgCallBackIn block = restoreBlock(in_, volume::kCbProgress, in_->cbKind);
    setBytes(&block, progress);
    piImgCallBackOut answer{};
    call(callback_, &block, &answer);
  }
  volume::dsStopTimer(ctrl_->timer);
  kvdEndGetDataExOut_t endOut{};
  // Ended before the outcome is decided, so the session is closed for an incomplete stream too. A
  // failure to close is returned first and isn't marked final, which leaves it open to a retry.
  rc = CloseGet(api_, "LbGetDataObj()", &endOut);
  if (rc != 0) {
    imgTracef(api_, kTrAppl, "LbGetDataObj():  CloseGet() failed.  rc = %d", rc);
    return rc;
  }
  if (unfilled) {
    *final = true;
    return kImgRcInternal;
  }
  const uint64_t lanFree = to64(endOut.totalLFBytesRecv);
  imgTracef(api_, kDetail, "LbGetDataObj(): Lanfree bytes:hi=<%u>, lo=<%u>", hi(lanFree), lo(lanFree));
  if (callback_ != nullptr) {
    piImgCallBackIn block = restoreBlock(in_, volume::kReportObjectTotals, kImgCbRestore);
    block.bytes1 = lanFree;
    piImgCallBackOut answer{};
    call(callback_, &block, &answer);
  }
  return 0;
}

}  // namespace

int16_t LbGetDataObj(const piImgGetIn* in, piImgGetOut*, CtrlObject* ctrl, piImgCallBack_t callback,
                     lvAttrib* src, lvAttrib*, uint8_t objType) {
  const uint32_t api = ctrl->apiHandle;
  imgTracef(api, kTrAppl, "LbGetDataObj entered.");
  // A whole image is fetched by the id in the request. Group members have ids of their own, so the
  // query replaces this one and supplies the expected size as well.
  dsStruct64_t objId = leaderOf(in);
  uint64_t expected = to64(src->volSize);
  if (objType != VLT_OBJ_IMAGE) {
    int16_t rc = QueryForObj(in, ctrl, objType, &objId, nullptr, nullptr);
    if (rc != 0) {
      imgTracef(api, kTrAppl, "LbGetDataObj(): QueryForObj failed: %s", codeText(rc).c_str());
      return rc;
    }
    expected = objType == VLT_OBJ_IMAGE_VOL_DATA ? ctrl->volDataSizeEstimate : ctrl->obfDataSizeEstimate;
  }
  // A write size of zero or less gives no buffers and so ends in the out-of-memory code below.
  const size_t size = in->writeSize > 0 ? static_cast<size_t>(in->writeSize) : 0;
  auto* data = size != 0 ? static_cast<uint8_t*>(psAlignedMalloc(size)) : nullptr;
  // As large as the data buffer, since verify() reads back pieces of up to the full write size. It
  // is allocated whether or not verification was asked for.
  auto* check = data != nullptr ? static_cast<uint8_t*>(psAlignedMalloc(size)) : nullptr;
  if (check == nullptr) {
    imgTracef(api, kTrAppl, "LbGetDataObj(): %s", codeText(kImgRcNoMemory).c_str());
    if (data != nullptr) psAlignedFree(data, size);
    return kImgRcNoMemory;
  }
  imgTracef(api, kTrAppl, "LbGetDataObj(): Doing START callback with size:hi=<%u>, lo=<%u>", hi(expected),
            lo(expected));
  // Sent once, before the attempts, so a retry doesn't announce the object a second time.
  if (callback != nullptr) {
    piImgCallBackIn block = restoreBlock(in, volume::kReportStart, in->cbKind);
    block.objectSize = expected;
    setBytes(&block, 0);
    piImgCallBackOut answer{};
    call(callback, &block, &answer);
  }
  // Only this local pointer is moved past the skipped extents; src keeps the head, and the caller
  // frees the list through it.
  DmUsedBlkList* cursor = src->usedBlocks;
  uint64_t discard = 0;
  if (cursor != nullptr) AdjustSkipBlkWithUsedBlk(&cursor, ctrl->srcBlkToSkip, &discard);
  DataMover mover(in, ctrl, callback, cursor, discard, expected, data, check);
  int16_t rc = 0;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    checkTerminate(ctrl);
    if (attempt == 2 && announceRetry(ctrl, in, callback, "LbGetDataObj", rc) != 0) break;
    bool final = false;
    rc = mover.attempt(&objId, &final);
    // Success and final failures both end the loop. Whatever else happened is judged by
    // announceRetry before the second attempt.
    if (rc == 0 || final) break;
    if (attempt == 2)
      imgTracef(api, kTrAppl, "LbGetDataObj(): Exiting with rc = %d, after retries=%d.", rc, 1);
  }
  psAlignedFree(data, size);
  psAlignedFree(check, size);
  if (rc == 0) imgTracef(api, kTrAppl, "LbGetDataObj(): Returning okay...");
  return rc;
}

// ---- The driver ---------------------------------------------------------------

namespace {

void freeList(DmUsedBlkList** list) {
  DiskMapper::freeUsedBlockList(services(), *list);
}

// The control object's template of a restore writing through handle.
int16_t pointAt(CtrlObject* ctrl, const ImgFileHandle& handle, const lvAttrib& dst,
                uint16_t opKind = volume::kOpRestore) {
  // Builds a complete set of values and lets piUpdateImgCtrlObj apply it to ctrl, keeping the API
  // handle, query type and name area that ctrl already has. The data path writes through ctrl's
  // file handle, so this must succeed before LbGetDataObj is called for another destination.
  CtrlObject* templ = static_cast<CtrlObject*>(calloc(1, sizeof(CtrlObject)));
  if (templ == nullptr) return kImgRcNoMemory;
  templ->apiHandle = ctrl->apiHandle;
  templ->opKind = opKind;
  templ->fileHandle = handle;
  templ->volAttr = dst;
  templ->queryType = ctrl->queryType;
  templ->queryCursor = -1;
  templ->updateWord = ctrl->updateWord;
  memcpy(templ->nameArea, ctrl->nameArea, sizeof templ->nameArea);
  int16_t rc = piUpdateImgCtrlObj(templ, ctrl);
  free(templ);
  return rc;
}

int16_t openObfFile(CtrlObject* ctrl, const char* name, ImgFileHandle* handle) {
  // The flags travel in the handle, so they have to be set before the open.
  handle->openFlags = volume::kOpenCreateKeep;
  int rc = psOpen(name, handle, 0, 0);
  if (rc != 0)
    imgTracef(ctrl->apiHandle, kTrAppl, "piImgGet(): Error from psOpen(%s); %d. Terminating image", name, rc);
  return static_cast<int16_t>(rc);
}

// Once the restore has ended its destination, the handle is only open
// again: a later termination must not close or mount it a second time.
class RestoreState {
 public:
  explicit RestoreState(CtrlObject* ctrl) : ctrl_(ctrl) {}
  ~RestoreState() {
    // Runs on each return after the object was created, and so after the psTerminateRcv call made
    // on that path. It gives ctrl an empty file handle, empty attributes and the opened state.
    if (ctrl_ != nullptr) pointAt(ctrl_, ImgFileHandle{}, lvAttrib{}, volume::kOpOpened);
  }
  RestoreState(const RestoreState&) = delete;
  RestoreState& operator=(const RestoreState&) = delete;

 private:
  CtrlObject* ctrl_;
};

}  // namespace

int16_t piImgGet(piImgGetIn* in, piImgGetOut* out, piImgCallBack_t callback) {
  volume::traceApi("piImgGet entered");
  // Written before any check, so the caller finds a version in the output block even when the
  // request is refused.
  if (out != nullptr) *reinterpret_cast<uint16_t*>(out->bytes) = 1;
  if (in == nullptr) return volume::failEntry("piImgGet", kImgRcInternal);
  if (in->stVersion > volume::kGetInNewest) {
    volume::traceApi("piImgGet(): %s  rc = %d", codeText(kImgRcStructVersion).c_str(), kImgRcStructVersion);
    return kImgRcStructVersion;
  }
  if (in->handle < 1) {
    volume::traceApi("piImgGet(): %s  imgHandle = %d.", codeText(kImgRcBadHandle).c_str(),
                     static_cast<int>(in->handle));
    return kImgRcBadHandle;
  }
  CtrlObject* ctrl = imgCtrlObj(in->handle);
  if (ctrl == nullptr) {
    volume::traceApi("piImgGet(): %s  index = %d.", codeText(kImgRcBadHandle).c_str(),
                     static_cast<int>(in->handle));
    return kImgRcBadHandle;
  }
  HandleCall running(ctrl);
  const uint32_t api = ctrl->apiHandle;
  // Decides the whole course: a grouped image is restored from the members' extents and data, any
  // other from one object in a single run.
  const bool grouped = in->trailingFlag == 1;
  ImgObjInfo info = volume::decodeImgObjInfo(reinterpret_cast<const char*>(in->objInfo), in->objInfoLen);
  // Records below version 3 are passed on with the source's name and their version, so that the
  // attributes copied below come from the adjusted information.
  if (info.version < 3) psGetImgObjInfo(&info, in->srcFsName, info.version);
  lvAttrib src{};
  lvAttrib dst{};
  putText(src.fsName, in->srcFsName);
  src.volSize = info.volSize;
  src.readOnly = info.readOnly;
  src.fsType = info.fsType;
  src.rawDevice = info.isRaw;
  checkTerminate(ctrl);
  const bool toFile = in->destFileName != nullptr;
  int16_t rc = 0;
  // A file has no volume attributes to look up, so it gets just its name and the flag. Its size
  // stays zero.
  if (toFile) {
    dst.toFile = 1;
    putText(dst.fsName, in->destFileName);
  } else {
    rc = psGetVolAttrRcv(in, &src, &dst);
    if (rc != 0) {
      imgTracef(api, kTrAppl, "piImgGet(): Error from psGetVolAttrRcv %d. Terminating image", rc);
      return rc;
    }
  }
  // Fetched before the destination is opened, so an unusable extent list ends the restore while
  // the destination is still untouched.
  if (grouped) {
    rc = GetExtObj(in, ctrl, VLT_OBJ_IMAGE_VOL_EXTENTS, callback, &src.usedBlocks);
    if (rc != 0) {
      imgTracef(api, kTrAppl, "piImgGet(): Error from GetExtObj(vol). Terminating image");
      return rc;
    }
  }
  checkTerminate(ctrl);
  imgTracef(api, kTrAppl, "piImgGet(): Src Vol size: Hi(%u) Lo(%u)  Dest Vol size: Hi(%u) Lo(%u)",
            src.volSize.hi, src.volSize.lo, dst.volSize.hi, dst.volSize.lo);
  imgTracef(api, kTrAppl, "piImgGet(): sizeEstimate: Hi(%u) Lo(%u)", in->imageSizeHi, in->imageSizeLo);
  // The request's count serves both sides unless skipBlocks is 0 and the target is a volume; then
  // psGetSkipAmount may set a value of its own for each side.
  uint32_t srcSkip = static_cast<uint32_t>(in->skipBlockCount);
  uint32_t dstSkip = srcSkip;
  if (in->skipBlocks == 0 && !toFile) {
    psGetSkipAmount(&src, &srcSkip);
    psGetSkipAmount(&dst, &dstSkip);
  }
  ctrl->srcBlkToSkip = srcSkip;
  ctrl->dstBlkToSkip = dstSkip;
  imgTracef(api, kTrAppl,
            "piImgGet(): testflag IMGSKIPBLKONRESTORE: %s :%d Blks to skip : source - %d, dest - %d",
            in->skipBlocks == 1 ? "bTrue" : "bFalse", in->skipBlockCount, srcSkip, dstSkip);
  // Equal skips leave the sizes alone. With 0 at the source and 16 at the destination, only the
  // destination's size is reduced, by 16 sectors, so that the opening below gets what is really
  // available there.
  if (srcSkip != dstSkip) {
    if (srcSkip != 0) src.volSize = from64(to64(src.volSize) - uint64_t{srcSkip} * volume::kSectorSize);
    if (dstSkip != 0 && !toFile) dst.volSize = from64(to64(dst.volSize) - uint64_t{dstSkip} * volume::kSectorSize);
  }
  ImgFileHandle handle{};
  // Tried first without consent to a larger destination, which the last argument expresses. The
  // answer 4186 leads to the question to the callback, and only its agreement leads to the second
  // call with 1.
  rc = static_cast<int16_t>(psInitForRcv(&handle, &src, &dst, 0));
  if (rc == kRcLarger) {
    piImgCallBackIn block = restoreBlock(in, volume::kCbLargerDest, in->cbKind);
    block.objectSize = to64(info.volSize);
    setBytes(&block, to64(info.volSize));
    piImgCallBackOut answer{};
    // Without a callback, or with an answer of a newer form, nobody agreed
    // to the larger destination: it stays unopened.
    if (!call(callback, &block, &answer)) {
      freeList(&src.usedBlocks);
      return kRcLarger;
    }
    if (answer.stVersion > 1) {
      imgTracef(api, kTrAppl, "piImgGet(): %s", codeText(kRcCallbackVersion).c_str());
      freeList(&src.usedBlocks);
      return kRcCallbackVersion;
    }
    if (answer.abort == 1) {
      imgTracef(api, kTrAppl, "piImgGet(): %s", codeText(kRcUserAbort).c_str());
      volume::dsStopTimer(ctrl->timer);
      freeList(&src.usedBlocks);
      return kRcUserStopped;
    }
    checkTerminate(ctrl);
    rc = static_cast<int16_t>(psInitForRcv(&handle, &src, &dst, 1));
  }
  if (rc != 0) {
    imgTracef(api, kTrAppl, "piImgGet(): %s  rc = %d", codeText(kRcInitRcv).c_str(), rc);
    // Up to here only the extent list has to be given back. Once this call has succeeded, each way
    // out also has to end the destination with psTerminateRcv.
    freeList(&src.usedBlocks);
    return rc;
  }
  // The reduced size was for the opening only. The data path expects the full image size, since
  // the skipped blocks are part of the stream too.
  src.volSize = info.volSize;
  rc = pointAt(ctrl, handle, dst);
  if (rc != 0) {
    imgTracef(api, kTrAppl, "piImgGet(): piUpdateImgCtrlObj() failed. %s", codeText(rc).c_str());
    psTerminateRcv(&handle, &dst);
    freeList(&src.usedBlocks);
    return rc;
  }
  // Created after ctrl points at the destination and before any data moves, so that no later
  // return can leave the handle in ctrl.
  RestoreState restoring(ctrl);
  checkTerminate(ctrl);
  rc = LbGetDataObj(in, out, ctrl, callback, &src, &dst, grouped ? VLT_OBJ_IMAGE_VOL_DATA : VLT_OBJ_IMAGE);
  // Freed before the result is looked at, so success and failure are both covered, and src can
  // take the OBF list afterwards.
  freeList(&src.usedBlocks);
  if (rc != 0) {
    imgTracef(api, kTrAppl, "piImgGet(): Error from LbGetDataObj(%s), rc = %d\n", grouped ? "VOL_DATA" : "old vol",
              rc);
    psTerminateRcv(&handle, &dst);
    return rc;
  }
  checkTerminate(ctrl);
  if (grouped && in->writeObjToFile == 1) {
    imgTracef(api, kTrAppl, "piImgGet(): Starting OBF restore to file");
    ImgFileHandle obi{}, obd{};
    rc = openObfFile(ctrl, volume::kObiFileName, &obi);
    if (rc == 0) {
      checkTerminate(ctrl);
      rc = openObfFile(ctrl, volume::kObdFileName, &obd);
      // If the second file can't be opened, the first is closed here, because the closing calls
      // further down are not reached.
      if (rc != 0) psClose(&obi);
    }
    if (rc != 0) {
      psTerminateRcv(&handle, &dst);
      return rc;
    }
    // A copy, so that dst keeps describing the real destination, which psTerminateRcv still needs
    // at the end.
    lvAttrib fileAttr = dst;
    fileAttr.toFile = 1;
    struct Step {
      ImgFileHandle* file;
      uint8_t type;
      const char* name;
    } steps[] = {{&obi, VLT_OBJ_IMAGE_OBF_EXTENTS, "OBI"}, {&obd, VLT_OBJ_IMAGE_OBF_DATA, "OBD"}};
    for (const Step& step : steps) {
      // The same data path serves both files; what changes is the handle in ctrl, so it must be
      // switched before each object.
      rc = pointAt(ctrl, *step.file, fileAttr);
      if (rc != 0) {
        imgTracef(api, kTrAppl, "piImgGet(): piUpdateImgCtrlObj() failed. %s", codeText(rc).c_str());
        break;
      }
      // The extents object's size is its head's length, known once it is found.
      if (step.type == VLT_OBJ_IMAGE_OBF_EXTENTS) {
        uint8_t stored[sizeof(kvdQryRespBackupData::objInfo)] = {};
        if (QueryForObj(in, ctrl, step.type, nullptr, stored, nullptr) == 0) {
          nfExtentListHdr nf{};
          memcpy(nf.bytes, stored, sizeof nf.bytes);
          ExtentListHdr head{};
          GetExtListHdr(&nf, &head);
          // LbGetDataObj takes its expected size from this field, and its own query doesn't change
          // it for the extents object. The data object's query then replaces it with that object's
          // estimate.
          ctrl->obfDataSizeEstimate = head.length;
        }
      }
      rc = LbGetDataObj(in, out, ctrl, callback, &src, &dst, step.type);
      if (rc != 0) {
        imgTracef(api, kTrAppl, "piImgGet(): Error from LbGetDataObj(%s) rc = %d\n", step.name, rc);
        break;
      }
    }
    // Reached after success and after a break alike, so both files are closed exactly once before
    // the result is tested.
    psClose(&obi);
    psClose(&obd);
    if (rc != 0) {
      psTerminateRcv(&handle, &dst);
      return rc;
    }
    imgTracef(api, kTrAppl, "piImgGet(): OBF restore to filecompleted successfully");
  } else if (grouped) {
    rc = GetExtObj(in, ctrl, VLT_OBJ_IMAGE_OBF_EXTENTS, callback, &src.usedBlocks);
    // An image may have no OBF; then the volume data already restored is the whole result. Any
    // other error ends the destination and the restore.
    if (rc == kApiNotFound) {
      imgTracef(api, kTrAppl, "piImgGet(): No OBF found for image, ok");
    } else if (rc != 0) {
      imgTracef(api, kTrAppl, "piImgGet(): Error from GetExtObj(OBF). Terminating image");
      psTerminateRcv(&handle, &dst);
      return rc;
    } else {
      checkTerminate(ctrl);
      // The control object still points at the destination volume, so the OBF data goes onto it at
      // the places its own extents name, after the volume data.
      rc = LbGetDataObj(in, out, ctrl, callback, &src, &dst, VLT_OBJ_IMAGE_OBF_DATA);
      freeList(&src.usedBlocks);
      if (rc != 0) {
        imgTracef(api, kTrAppl, "piImgGet(): Error from LbGetDataObj(OBF) rc = %d\n", rc);
        psTerminateRcv(&handle, &dst);
        return rc;
      }
    }
  }
  // Set only once all data is in place, because psTerminateRcv below gets the destination's
  // attributes; the failing paths above end it without this step.
  dst.readOnly = src.readOnly;
  // The missing OBF may have left its code in rc, and that is not an error of the restore.
  rc = 0;
  int done = psTerminateRcv(&handle, &dst);
  if (done != 0) {
    imgTracef(api, kTrAppl, "piImgGet(): psTerminateRcv() failed. %s. rc = %d",
              codeText(static_cast<int16_t>(done)).c_str(), done);
    // The caller gets the fixed code 4130 for any failure to end the destination; the exact code
    // is found only in the trace.
    rc = kRcTerminateRcv;
  }
  imgTracef(api, kTrAppl, "piImgGet(): Returning with rc=%d.", rc);
  return rc;
}
