// The records of a backup-set volume and the data records their parsers
// fill. A volume is a stream of extended verbs (0 0 8 A5, type u32 at 4,
// total length u32 at 8, fixed fields from 12, the data area at the fixed
// length; a ref is u16 offset into the data area and u16 length):
//
//   ObjectInsNorm      0x1000  149  12 version, 13 entryType, 14 nodeName,
//                                   18 platform, 22 domainName, 26 fsName,
//                                   30 fsType, 34 dirDelim, 35 objType, 36 hl,
//                                   40 ll, 44 copyGroupName, 48 mgmtClassName,
//                                   52 owner, 56 objInfo, 60 sizeEstimate (8),
//                                   68 insertDate, 75 seqNo (8), 83 objId (8),
//                                   91 langAttr, 95 spaceWait, 96 mountWait,
//                                   97 descr, 101 extObjId, 105 alias,
//                                   109 groupType, 110 groupObjId (8),
//                                   118 codepage (2), 120 isGroupLeader,
//                                   121 groupCount (4), 125 groupInfo,
//                                   129 clientEncrKey, 133 objState,
//                                   134 clientDataHdr, 138 hlFilter
//   ObjectSetInsNorm   0x1100  122  12 version, 13 nodeName, 17 platform,
//                                   21 domainName, 25 objectSetName,
//                                   29 objectSetType, 30 tocExists,
//                                   31 fsNameList, 35 descr, 39 command,
//                                   43 langAttr, 47 retention (4),
//                                   51 generationDate, 58 objId (8), 66 owner,
//                                   70 copyGroupName, 74 mgmtClassName,
//                                   78 serverName, 82 protocol, 83 dataType,
//                                   84 baseObjId (8), 92 nodeNmList,
//                                   96 baseDataType, 97 skipMTOC
//   ObjectSetTOC       0x1200  170  12 version, 13 entryType, 14 nodeName,
//                                   18 platform, 22 domainName, 26 fsName,
//                                   30 fsType, 34 volumeID (4), 38 fsInfo,
//                                   42 dirDelim, 43 objType, 44 hl, 48 ll,
//                                   52 objInfo, 56 backStartDate,
//                                   63 backCompleteDate, 70 occupancy (8),
//                                   78 capacity (8), 86 insertDate, 93 objId,
//                                   101 seqNo, 109 offset (8 each),
//                                   117 groupType, 118 groupObjId (8),
//                                   126 groupObjInfo, 130 copyGroupName,
//                                   134 mgmtClassName, 138 sizeEstimate (8),
//                                   146 position
//   ObjectSetTOCIndex  0x1300   36  12 tocIndexHi, 16 tocIndexLo
//   ObjectSetVol       0x1800   29  12 version, 13 dataOffset (4),
//                                   17 devClassName, 21 volCount (4), 25 volList
//   ObjectSetMTOC      0x1900   77  17 nodeName, 51 dataType,
//                                   61 objectSetVolIdx (4), 69 objSetTocVolIdx (4)
//   ObjectSetMTOCIndex 0x1A00   36  12 mtocIndexHi, 16 mtocIndexLo
//   FramedData          0x200   51  12 version, 13 flags (2), 15 seqNo (4),
//                                   19 crc (4), 23 objIdHi, 27 objIdLo,
//                                   31 blockPos, 35 offsetPos; the data follow
//   EndFramedData       0x300   52  12 version, 13 flags, 15 seqNo, 19 crc,
//                                   23 abortReasonCode, 24 objIdHi, 28 objIdLo,
//                                   32 blockPos, 36 offsetPos
#pragma once

#include <cstdint>

#include "common/core/dates.h"
#include "common/core/dstring.h"

namespace vserver {

inline constexpr uint32_t kVbObjectInsNorm = 0x1000;
inline constexpr uint32_t kVbObjectSetInsNorm = 0x1100;
inline constexpr uint32_t kVbObjectSetTOC = 0x1200;
inline constexpr uint32_t kVbObjectSetTOCIndex = 0x1300;
inline constexpr uint32_t kVbObjectSetQuery = 0x1400;
inline constexpr uint32_t kVbObjectSetContentsQuery = 0x1500;
inline constexpr uint32_t kVbObjectNoQueryRestore = 0x1600;
inline constexpr uint32_t kVbEndObjectNoQueryRestore = 0x1700;
inline constexpr uint32_t kVbObjectSetVol = 0x1800;
inline constexpr uint32_t kVbObjectSetMTOC = 0x1900;
inline constexpr uint32_t kVbObjectSetMTOCIndex = 0x1A00;
inline constexpr uint32_t kVbFramedData = 0x200;
inline constexpr uint32_t kVbEndFramedData = 0x300;

inline constexpr uint32_t kObjectInsNormFixed = 149;
inline constexpr uint32_t kObjectSetInsNormFixed = 122;
inline constexpr uint32_t kObjectSetTOCFixed = 170;
inline constexpr uint32_t kObjectSetTOCIndexFixed = 36;
inline constexpr uint32_t kObjectSetVolFixed = 29;
inline constexpr uint32_t kObjectSetMTOCFixed = 77;
inline constexpr uint32_t kFramedDataFixed = 51;
inline constexpr uint32_t kEndFramedDataFixed = 52;

// An object's type byte that marks a file-space record.
inline constexpr uint8_t kObjTypeFileSpace = 8;

}  // namespace vserver

struct ObjectSetInsNormData {
  uint8_t version = 0;
  DString nodeName;
  uint8_t protocol = 0;
  uint8_t dataType = 0;
};

struct ObjectSetTOCData {
  uint8_t entryType = 0;
  DString nodeName, platform, domainName, fsName, fsType;
  uint32_t volumeID = 0;
  uint8_t dirDelim = 0;
  uint8_t objType = 0;
  DString hl, ll;
  nfDate backStartDate{}, backCompleteDate{};
  uint32_t occupancyHi = 0, occupancyLo = 0, capacityHi = 0, capacityLo = 0;
  nfDate insertDate{};
  uint32_t objIdHi = 0, objIdLo = 0, seqNoHi = 0, seqNoLo = 0, offsetHi = 0, offsetLo = 0;
  uint8_t groupType = 0;
  uint32_t groupObjIdHi = 0, groupObjIdLo = 0;
  DString copyGroupName, mgmtClassName;
  uint32_t sizeEstimateHi = 0, sizeEstimateLo = 0;
  uint8_t ucs2 = 0;  // the file-space name ends with the UCS-2 marker
};

struct ObjectSetTOCIndexData {
  uint32_t indexHi = 0, indexLo = 0;
};
using ObjectSetMTOCIndexData = ObjectSetTOCIndexData;

struct ObjectSetMTOCData {
  DString nodeName;
  uint8_t dataType = 0;
  uint32_t objectSetVolIdx = 0;
  uint32_t objSetTocVolIdx = 0;
};

struct ObjectSetVolData {};

struct ObjectInsNormData {
  uint8_t version = 0;
  DString nodeName, fsName;
  uint8_t objType = 0;
  DString hl, ll;
  uint16_t codepage = 0;
};

struct FramedDataData {
  uint32_t objIdHi = 0, objIdLo = 0;
};
using EndFramedDataData = FramedDataData;

// The no-query restore request of a backup set. Each text field holds its
// size less one byte; a longer string is refused, never cut.
struct ObjectNoQueryRestoreData {
  char objectSetName[55];
  char node[65];
  char owner[65];
  uint8_t objType;  // 0xFF: any type
  char fsName[1024];
  char hl[1024];
  char ll[255];
  uint8_t lastRequested;
  uint32_t status;
  uint8_t dataType;
};
