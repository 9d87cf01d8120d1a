// What one image backup stores on the server: the object types with their
// low-level words, the extent list that tells where each run of the volume
// data belongs, and the attribute and closing steps of every image object.
//
// nfExtentListHdr, the head of an extent list (30 bytes, big-endian); it is
// both the list object's object information and the first 30 bytes of its
// data:
//   0 1 magic 0xED     1 1 version 1     2 4 length: 30 + 16 x numExt
//   6 4 numExt         10 4 blockSize 512 (the unit of the records)
//   14 16 reserved, 0
// An extent record (16 bytes, big-endian): 0 8 start block, 8 8 length in
// blocks, blocks of 512 bytes from the start of the volume.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/volume/img_utilities.h"
#include "plugins/volume/volume_types.h"

struct DmUsedBlkList;

inline constexpr uint8_t VLT_OBJ_IMAGE = 6;
inline constexpr uint8_t VLT_OBJ_IMAGE_VOL_EXTENTS = 15;
inline constexpr uint8_t VLT_OBJ_IMAGE_VOL_DATA = 16;
inline constexpr uint8_t VLT_OBJ_IMAGE_OBF_EXTENTS = 17;
inline constexpr uint8_t VLT_OBJ_IMAGE_OBF_DATA = 18;

namespace volume {

inline constexpr size_t kExtListHdrSize = 30;
inline constexpr size_t kExtRecordSize = 16;
inline constexpr uint8_t kExtListMagic = 0xED;
inline constexpr uint8_t kExtListVersion = 1;
inline constexpr uint32_t kExtBlockSize = 512;
// Image object information: its server form's length and version.
inline constexpr uint16_t kImgObjInfoVersion = 3;
inline constexpr uint16_t kObjAttrVersion = 3;
// Object groups: the group type, the leader's and a member's type.
inline constexpr uint8_t kImgGroupType = 2;
inline constexpr uint8_t kImgGroupLeader = 1;
inline constexpr uint8_t kImgGroupMember = 2;

// The low-level word of an image object type, or null for another type.
const char* imgObjLlWord(uint8_t objType);

}  // namespace volume

struct nfExtentListHdr {
  uint8_t bytes[volume::kExtListHdrSize];
};

// The extent-list head in memory.
struct ExtentListHdr {
  uint8_t magic;
  uint8_t version;
  uint32_t length;
  uint32_t numExt;
  uint32_t blockSize;
};

// One extent in memory, in 512-byte blocks.
struct ExtentRecord {
  uint64_t startBlock;
  uint64_t numBlocks;
};

// The head of a list of numExt extents: magic, version, length, block size.
ExtentListHdr imgExtListHdrFor(uint32_t numExt);
void GetNFExtListHdr(const ExtentListHdr* in, nfExtentListHdr* out);
void GetExtListHdr(const nfExtentListHdr* in, ExtentListHdr* out);
void GetNFExtRecord(const ExtentRecord* in, uint8_t out[volume::kExtRecordSize]);
void GetExtRecord(const uint8_t in[volume::kExtRecordSize], ExtentRecord* out);
// The number of extents of a used-block list.
uint32_t imgCountExtents(const DmUsedBlkList* list);
// Writes the list's head and records into out, which holds
// 30 + 16 x imgCountExtents(list) bytes; the bytes written.
size_t imgWriteExtList(const DmUsedBlkList* list, uint8_t* out);

struct ImgObjInfo;

// Fills the image object information of the volume: version 3, read-only,
// type, size, the local time, raw; the static flag and the class are the
// caller's. The record starts zeroed.
void BuildImgObjInfo(const lvAttrib* attr, ImgObjInfo* info);
// Fills an image object's API attributes; attr, owner and mcName may be null.
void fillObjAttr(kvdObjAttr* objAttr, const ImgObjInfo* info, const lvAttrib* attr,
                 const char* owner, const char* mcName);
// The size estimate: the used blocks x 512, or the volume's size when they
// add up to 0.
void fillObjSize(const lvAttrib* attr, kvdObjAttr* objAttr);
// Ends the object being sent and its transaction with the vote; the
// transaction's code (an abort's reason in place of 2302). out, when given,
// receives the object's end block.
int16_t closeSend(uint32_t apiHandle, uint8_t vote, const char* caller,
                  kvdEndSendObjExOut_t* out);
