/*
 * Compares two extent-list heads and turns a stream of stored records into a linked used-block
 * list. A reader is built from a decoded head, add() takes the data in order, and finish() checks
 * the totals and hands the list to the caller. partial_ gathers one record at a time across calls,
 * while first_ and last_ keep the nodes in arrival order. The reader owns the nodes until finish()
 * succeeds.
 */
#include "plugins/volume/img_extents.h"

#include <cstring>

#include "plugins/volume/disk_mapper.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_return_codes.h"

int16_t CompExtListHdrs(const nfExtentListHdr* left, const nfExtentListHdr* right) {
  if (left == nullptr || right == nullptr) return kImgRcNoMemory;
  ExtentListHdr l{}, r{};
  GetExtListHdr(left, &l);
  GetExtListHdr(right, &r);
  struct Field {
    const char* format;
    uint32_t left, right;
  } fields[] = {{"CompExtListHdrs(): lMagic = %u, rMagic = %u", l.magic, r.magic},
                {"CompExtListHdrs(): lVersion = %u, rVersion = %u", l.version, r.version},
                {"CompExtListHdrs(): lLength = %u, rLength = %u", l.length, r.length},
                {"CompExtListHdrs(): lNumExt = %u, rNumExt = %u", l.numExt, r.numExt},
                {"CompExtListHdrs(): lBlockS = %u, rBlockS = %u", l.blockSize, r.blockSize}};
  for (const Field& f : fields) {
    // Tracing comes before comparing, so after a refusal the last line traced shows the field that
    // differs.
    volume::imgTracef(0, kTrAppl, f.format, f.left, f.right);
    if (f.left != f.right) return kImgRcInternal;
  }
  return 0;
}

ExtentListReader::ExtentListReader(SharedUtil* util, const ExtentListHdr& head)
    : util_(util), head_(head) {}

ExtentListReader::~ExtentListReader() { DiskMapper::freeUsedBlockList(util_, first_); }

int16_t ExtentListReader::add(const uint8_t* bytes, size_t length) {
  while (length > 0) {
    // With 16-byte records and 7-byte pieces, take is 7, 7, then 2; the 5 bytes left over start
    // the next record.
    size_t take = volume::kExtRecordSize - partialBytes_;
    if (take > length) take = length;
    memcpy(partial_ + partialBytes_, bytes, take);
    partialBytes_ += take;
    bytes += take;
    length -= take;
    if (partialBytes_ < volume::kExtRecordSize) break;
    partialBytes_ = 0;
    // Checked before a node is made, so the list never outgrows head_.numExt.
    if (records_ == head_.numExt) return kImgRcInternal;
    ExtentRecord record{};
    GetExtRecord(partial_, &record);
    DmUsedBlkList* node = DiskMapper::allocUsedBlockList(util_, record.startBlock, record.numBlocks);
    if (node == nullptr) return kImgRcNoMemory;
    if (last_ == nullptr)
      first_ = node;
    else
      last_->next = node;
    last_ = node;
    ++records_;
  }
  return 0;
}

int16_t ExtentListReader::finish(DmUsedBlkList** list) {
  // records_ is widened first so that the product can't wrap at 32 bits. Two records give 30 + 2 *
  // 16 = 62.
  const uint64_t received = volume::kExtListHdrSize + uint64_t{records_} * volume::kExtRecordSize;
  if (partialBytes_ != 0 || records_ != head_.numExt || received != head_.length) {
    volume::imgTracef(0, kTrAppl,
                      "GetExtObj(): %u of %u records arrived (%zu bytes of a record left)",
                      records_, head_.numExt, partialBytes_);
    DiskMapper::freeUsedBlockList(util_, first_);
    last_ = nullptr;
    return kImgRcInternal;
  }
  *list = first_;
  // Clearing both gives the list up, so the destructor has nothing of it left to free.
  first_ = last_ = nullptr;
  return 0;
}
