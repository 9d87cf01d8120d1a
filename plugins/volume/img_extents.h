// The restore side's reading of an extent list: the check of the stored
// head against the head in the data, and the records turned into a
// used-block list as the data arrives, in pieces of any size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/volume/img_objects.h"

class SharedUtil;
struct DmUsedBlkList;

// 0 when magic, version, length, number of extents and block size agree;
// 4103 at the first that differs; 4169 for a null head.
int16_t CompExtListHdrs(const nfExtentListHdr* left, const nfExtentListHdr* right);

// The records of one extent list, after its head, in the order received. A
// record cut between two pieces is completed by the next piece.
class ExtentListReader {
 public:
  ExtentListReader(SharedUtil* util, const ExtentListHdr& head);
  ~ExtentListReader();
  ExtentListReader(const ExtentListReader&) = delete;
  ExtentListReader& operator=(const ExtentListReader&) = delete;

  // 0; 4169 when a node cannot be had; 4103 past the records the head counts.
  int16_t add(const uint8_t* bytes, size_t length);
  // At the end of the data: 0 with the list handed over when the head's
  // number of records and its length arrived whole; else 4103 (the list
  // is freed).
  int16_t finish(DmUsedBlkList** list);
  uint32_t records() const { return records_; }

 private:
  SharedUtil* util_;
  ExtentListHdr head_;
  DmUsedBlkList* first_ = nullptr;
  DmUsedBlkList* last_ = nullptr;
  uint8_t partial_[volume::kExtRecordSize];
  size_t partialBytes_ = 0;
  uint32_t records_ = 0;
};
