#include "plugins/volume/img_objects.h"

#include <cstring>

#include "plugins/volume/disk_mapper.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_return_codes.h"

namespace {

constexpr uint16_t kEndSendInVersion = 1;
constexpr uint16_t kEndSendOutVersion = 2;
constexpr uint16_t kEndTxnVersion = 1;
// The API's answer that the server aborted the transaction: see the reason.
constexpr int16_t kApiTxnAborted = 2302;
constexpr int16_t kImgRcEndSendFailed = 4127;

void put32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v >> 24);
  at[1] = static_cast<uint8_t>(v >> 16);
  at[2] = static_cast<uint8_t>(v >> 8);
  at[3] = static_cast<uint8_t>(v);
}

void put64(uint8_t* at, uint64_t v) {
  put32(at, static_cast<uint32_t>(v >> 32));
  put32(at + 4, static_cast<uint32_t>(v));
}

uint32_t get32(const uint8_t* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

uint64_t get64(const uint8_t* at) { return (uint64_t{get32(at)} << 32) | get32(at + 4); }

}  // namespace

const char* volume::imgObjLlWord(uint8_t objType) {
  switch (objType) {
    case VLT_OBJ_IMAGE:
      return "FULL";
    case VLT_OBJ_IMAGE_VOL_EXTENTS:
      return "VOL_EXTENTS";
    case VLT_OBJ_IMAGE_VOL_DATA:
      return "VOL_DATA";
    case VLT_OBJ_IMAGE_OBF_EXTENTS:
      return "OBF_EXTENTS";
    case VLT_OBJ_IMAGE_OBF_DATA:
      return "OBF_DATA";
    default:
      return nullptr;
  }
}

ExtentListHdr imgExtListHdrFor(uint32_t numExt) {
  return ExtentListHdr{volume::kExtListMagic, volume::kExtListVersion,
                       static_cast<uint32_t>(volume::kExtListHdrSize +
                                             volume::kExtRecordSize * numExt),
                       numExt, volume::kExtBlockSize};
}

void GetNFExtListHdr(const ExtentListHdr* in, nfExtentListHdr* out) {
  memset(out->bytes, 0, sizeof out->bytes);
  out->bytes[0] = in->magic;
  out->bytes[1] = in->version;
  put32(out->bytes + 2, in->length);
  put32(out->bytes + 6, in->numExt);
  put32(out->bytes + 10, in->blockSize);
}

void GetExtListHdr(const nfExtentListHdr* in, ExtentListHdr* out) {
  out->magic = in->bytes[0];
  out->version = in->bytes[1];
  out->length = get32(in->bytes + 2);
  out->numExt = get32(in->bytes + 6);
  out->blockSize = get32(in->bytes + 10);
}

void GetNFExtRecord(const ExtentRecord* in, uint8_t out[volume::kExtRecordSize]) {
  put64(out, in->startBlock);
  put64(out + 8, in->numBlocks);
}

void GetExtRecord(const uint8_t in[volume::kExtRecordSize], ExtentRecord* out) {
  out->startBlock = get64(in);
  out->numBlocks = get64(in + 8);
}

uint32_t imgCountExtents(const DmUsedBlkList* list) {
  uint32_t n = 0;
  for (; list != nullptr; list = list->next) ++n;
  return n;
}

size_t imgWriteExtList(const DmUsedBlkList* list, uint8_t* out) {
  ExtentListHdr hdr = imgExtListHdrFor(imgCountExtents(list));
  nfExtentListHdr nf;
  GetNFExtListHdr(&hdr, &nf);
  memcpy(out, nf.bytes, sizeof nf.bytes);
  size_t at = volume::kExtListHdrSize;
  for (; list != nullptr; list = list->next, at += volume::kExtRecordSize) {
    ExtentRecord rec{list->startBlock, list->numBlocks};
    GetNFExtRecord(&rec, out + at);
  }
  return at;
}

// ---- Attributes ------------------------------------------------------------

void BuildImgObjInfo(const lvAttrib* attr, ImgObjInfo* info) {
  if (attr == nullptr || info == nullptr) return;
  memset(info, 0, sizeof *info);
  info->version = volume::kImgObjInfoVersion;
  info->readOnly = attr->readOnly;
  info->fsType = attr->fsType;
  info->volSize = attr->volSize;
  fillTime(&info->backupTime.year, &info->backupTime.month, &info->backupTime.day,
           &info->backupTime.hour, &info->backupTime.minute, &info->backupTime.second);
  info->isRaw = attr->rawDevice;
}

void fillObjSize(const lvAttrib* attr, kvdObjAttr* objAttr) {
  if (attr == nullptr || objAttr == nullptr) return;
  uint64_t blocks = 0;
  for (const DmUsedBlkList* e = attr->usedBlocks; e != nullptr; e = e->next) blocks += e->numBlocks;
  if (blocks == 0) {
    objAttr->sizeEstimate = attr->volSize;
    return;
  }
  uint64_t bytes = blocks * volume::kExtBlockSize;
  objAttr->sizeEstimate = dsStruct64_t{static_cast<uint32_t>(bytes >> 32),
                                       static_cast<uint32_t>(bytes)};
}

void fillObjAttr(kvdObjAttr* objAttr, const ImgObjInfo* info, const lvAttrib* attr,
                 const char* owner, const char* mcName) {
  if (objAttr == nullptr) return;
  objAttr->stVersion = volume::kObjAttrVersion;
  volume::putText(objAttr->owner, owner);
  if (attr != nullptr)
    fillObjSize(attr, objAttr);
  else if (info != nullptr)
    objAttr->sizeEstimate = info->volSize;
  objAttr->objCompressed = 0;
  objAttr->objInfoLength = kNfImgObjInfoSize;
  objAttr->mcNameP = mcName != nullptr && mcName[0] != '\0' ? mcName : nullptr;
}

int16_t closeSend(uint32_t apiHandle, uint8_t vote, const char* caller,
                  kvdEndSendObjExOut_t* out) {
  volume::imgTracef(apiHandle, kTrAppl, "closeSend():  called by %s",
                    caller != nullptr ? caller : "");
  kvdEndSendObjExIn_t sendIn{};
  sendIn.stVersion = kEndSendInVersion;
  sendIn.handle = apiHandle;
  kvdEndSendObjExOut_t sendOut{};
  sendOut.stVersion = kEndSendOutVersion;
  int16_t rc = kvdEndSendObjEx(&sendIn, &sendOut);
  if (rc != 0) {
    char text[kImgRcTextSize];
    imgRCMsg(kImgRcEndSendFailed, text);
    volume::imgTracef(apiHandle, kTrAppl, "closeSend(): %s  rc = %d", text, rc);
  }
  if (out != nullptr) memcpy(out, &sendOut, sizeof sendOut);

  kvdEndTxnExIn_t txnIn{};
  txnIn.stVersion = kEndTxnVersion;
  txnIn.handle = apiHandle;
  txnIn.vote = vote;
  kvdEndTxnExOut_t txnOut{};
  txnOut.stVersion = kEndTxnVersion;
  rc = kvdEndTxnEx(&txnIn, &txnOut);
  if (rc != 0) {
    volume::imgTracef(apiHandle, kTrAppl, "closeSend(): kvdEndTxnEx failed. rc = %d, reason=%d", rc,
                      txnOut.reason);
    if (rc == kApiTxnAborted) rc = static_cast<int16_t>(txnOut.reason);
  }
  volume::imgTracef(apiHandle, kTrAppl, "closeSend(): Exiting with RC= %d", rc);
  return rc;
}
