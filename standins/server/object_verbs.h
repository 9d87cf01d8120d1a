// The insert and delete verbs of the object store as vltserver reads them.
// Offsets count from the first byte of the verb; the fixed length (second
// number) includes the header and is where the data area starts; a reference
// is 2 bytes of offset into the data area and 2 of length; integers are
// big-endian.
//
//   BackIns            141  43  4 fsID, 8 objType, 9 hl (kind 1), 13 ll (kind 2),
//                               17 copyGroup, 21 mgmtClass, 25 owner (kind 8),
//                               29 objInfo, 33 sizeEstimateHi, 37 sizeEstimateLo,
//                               41 spaceWait, 42 mountWait
//   BackInsEnhanced    198  79  as BackIns, then 43 recogToken, 47 sendClientHdr,
//                               48 clientDataHdr
//   BackInsNorm        143  66  4 version, 5 nodeName, 9 platform, 13 domainName
//                               (kind 9), 17 fsName (kind 0), 21 objType, 22 hl,
//                               26 ll, 30 copyGroupName, 34 mgmtClassName (kind 9),
//                               38 owner, 42 objInfo, 46 sizeEstimateHi,
//                               50 sizeEstimateLo, 54 backupDate (7), 61 spaceWait,
//                               62 mountWait
//   BackInsNormEnhanced 197 104 as BackInsNorm, then 63 groupType, 64 groupObjIdHi,
//                               68 groupObjIdLo, 72 objBackState, 73 sendClientHdr,
//                               74 clientDataHdr, 78 recogToken, 82 clientEncrKey,
//                               86 bypassRecogToken
//   ArchIns            137  47  4 fsID, 8 objType, 9 hl, 13 ll, 17 copyGroup,
//                               21 mgmtClass, 25 owner, 29 descr (kind 3), 33 objInfo,
//                               37 sizeEstimateHi, 41 sizeEstimateLo, 45 spaceWait,
//                               46 mountWait
//   ArchInsNorm        146  70  4 version 0, 5 nodeName, 9 platform, 13 domainName,
//                      or 83    17 fsName, 21 objType, 22 hl, 26 ll, 30 copyGroupName,
//                               34 mgmtClassName, 38 owner, 42 descr, 46 objInfo,
//                               50 sizeEstimateHi, 54 sizeEstimateLo, 58 archiveDate,
//                               65 spaceWait, 66 mountWait; version 2 (83 bytes):
//                               67 clientEncrKey
//   BackDel            140  21  4 fsID, 8 objType, 9 hl (kind 1), 13 ll (kind 2),
//                               17 copyGroup
//   ArchDel            136  12  4 versIdHi, 8 versIdLo
//   Data                 7   4  payload behind the header
//   ExtData          0x100  12  payload behind the extended header
//
// Every parser checks the code, the fixed length and each reference against
// the bytes received before it writes any output: 136 otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace server {

inline constexpr uint8_t kBackInsCode = 141;
inline constexpr uint8_t kBackInsEnhancedCode = 198;
inline constexpr uint8_t kBackInsNormCode = 143;
inline constexpr uint8_t kBackInsNormEnhancedCode = 197;
inline constexpr uint8_t kArchInsCode = 137;
inline constexpr uint8_t kArchInsNormCode = 146;
inline constexpr uint8_t kArchDelCode = 136;
inline constexpr uint8_t kBackDelCode = 140;
inline constexpr uint8_t kDataCode = 7;
inline constexpr uint32_t kExtDataCode = 0x100;
inline constexpr uint32_t kStreamMarkerCode = 0x400;

inline constexpr uint32_t kBackInsLength = 43;
inline constexpr uint32_t kBackInsEnhancedLength = 79;
inline constexpr uint32_t kBackInsNormLength = 66;
inline constexpr uint32_t kBackInsNormEnhancedLength = 104;
inline constexpr uint32_t kArchInsLength = 47;
inline constexpr uint32_t kArchInsNormLength = 70;
inline constexpr uint32_t kArchInsNorm2Length = 83;
inline constexpr uint32_t kArchDelLength = 12;
inline constexpr uint32_t kBackDelLength = 21;
inline constexpr uint32_t kStreamMarkerLength = 13;

// Limits of the names an insert carries, in bytes.
inline constexpr uint32_t kMaxHlLength = 8192;
inline constexpr uint32_t kMaxLlLength = 8192;
inline constexpr uint32_t kMaxOwnerLength = 64;
inline constexpr uint32_t kMaxDescriptionLength = 255;
inline constexpr uint32_t kMaxObjInfoLength = 65535;

// An insert of any of the six forms. The numbered forms give fsId,
// mgmtClass and copyGroup; the normalised ones name the file space, class
// and group (normalised true).
struct InsertRequest {
  uint32_t code = 0;
  bool archive = false;
  bool normalised = false;
  uint8_t version = 0;
  std::string nodeName;
  std::string domainName;
  std::string fsName;
  uint32_t fsId = 0;
  uint8_t objType = 0;
  std::string hl;
  std::string ll;
  uint32_t copyGroup = 0;
  uint32_t mgmtClass = 0;
  std::string copyGroupName;
  std::string mgmtClassName;
  std::string owner;
  std::string description;
  std::string objInfo;
  uint64_t sizeEstimate = 0;
  uint8_t mountWait = 0;
  uint8_t groupType = 0;
  uint64_t groupObjId = 0;
  std::string clientDataHeader;
  // The subfile recognition token (32 bytes), empty when none came.
  std::string recogToken;
  // The key block as it arrived (under the session key when there is one).
  std::string clientEncrKey;
  ~InsertRequest();
};
int parseInsert(const uint8_t* verb, uint32_t received, InsertRequest* out);

struct BackDelRequest {
  uint32_t fsId = 0;
  uint8_t objType = 0;
  std::string hl;
  std::string ll;
  uint32_t copyGroup = 0;
};
int parseBackDel(const uint8_t* verb, uint32_t received, BackDelRequest* out);

// A StreamMarker verb whole: 0 when it is one, with its fixed part.
int checkStreamMarker(const uint8_t* verb, uint32_t received);

// The 64-bit id of an ArchDel.
int parseArchDel(const uint8_t* verb, uint32_t received, uint64_t* objId);

// The payload of a Data or ExtData verb, in place.
int dataPayload(const uint8_t* verb, uint32_t received, const uint8_t** payload, size_t* length);

}  // namespace server
