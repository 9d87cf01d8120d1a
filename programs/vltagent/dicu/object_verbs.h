// Request readers and response packers of the GUI's object-information,
// node-access and archive queries. Offsets from the start of the verb; the
// framing is agent_verb.h's.
//
//   verb                  type     fixed  fields
//   diObjInfoQry          0x13800  36     14 confirms(2) 16 objInfo (bytes)
//   diObjInfoQryResp      0x13900  79     verbVersion 0; 14 attributes 18 eaSize
//                                         22 aclSize 26 allocSize (4 each)
//                                         30 userName 34 groupName 38 changeDate
//                                         45 shortName 49 nameSpace(4)
//                                         53 bVolMountPoint 54 typeCode
//                                         58 creatorCode 62 bFileLock
//   diNodeAccessQry       0x18700  12     nothing but the header
//   diNodeAccessQryResp   0x18800  56     no verbVersion; 12 node 16 user
//                                         20 fileSpace 24 dirName 28 fileName
//                                         32 type 36 ruleNum(4)
//   diArchQry             0x10F00  99     see ArchQryRequest
//   diArchQryResp         0x11000  140    see ArchQryRespInfo
//   diArchDescQry         0x11100  60     14 confirms(2) 16 node 20 descr
//                                         24 owner 28, 35 insDate bounds
//                                         42 codePage(2)
//   diArchDescQryResp     0x11200  56     14 descr 18 fsName 22 fsID(4)
//                                         26 owner 30 insDate 37 descrVer
//                                         38 codePage(2)
//   diObjSetDescQry       0x14900  67     see ObjSetDescQryRequest
//   diObjSetDescQryResp   0x15000  55     14 descr 18 fsName 22 fsID(4) 26 owner
//                                         30 insDate 37 descrVer 38 dataType
//   diObjSetQry           0x15100  86     see ObjSetQryRequest
//   diObjSetQryResp       0x15200  94     see ObjSetRespInfo
//
// Codes as query_verbs.h: readers 0 or 136, packers 0, 102, 109 or 136.
#pragma once

#include <cstdint>
#include <string>

#include "common/core/arith64.h"
#include "common/core/dates.h"

struct PSObjInfo;

inline constexpr uint32_t VB_diArchQry = 0x10F00;
inline constexpr uint32_t VB_diArchQryResp = 0x11000;
inline constexpr uint32_t VB_diArchDescQry = 0x11100;
inline constexpr uint32_t VB_diArchDescQryResp = 0x11200;
inline constexpr uint32_t VB_diObjInfoQry = 0x13800;
inline constexpr uint32_t VB_diObjInfoQryResp = 0x13900;
inline constexpr uint32_t VB_diNodeAccessQry = 0x18700;
inline constexpr uint32_t VB_diNodeAccessQryResp = 0x18800;
inline constexpr uint32_t VB_diObjSetDescQry = 0x14900;
inline constexpr uint32_t VB_diObjSetDescQryResp = 0x15000;
inline constexpr uint32_t VB_diObjSetQry = 0x15100;
inline constexpr uint32_t VB_diObjSetQryResp = 0x15200;

namespace dicu {

// The room for objInfo: a longer one is refused (136), never cut.
inline constexpr uint32_t kObjInfoQryRoom = 1556;

// objInfo into buffer (kObjInfoQryRoom bytes); *length its bytes.
int dicuGetObjInfoQryRequest(const uint8_t* verb, uint16_t* confirms, uint8_t* buffer,
                             uint32_t* length);
int dicuPackObjInfoQryResp(uint8_t* verb, const PSObjInfo& info);

struct NodeAccessRespInfo {
  std::string node, user, fileSpace, dirName, fileName, type;
  uint32_t ruleNum = 0;
};
int dicuPackNodeAccessQryResp(uint8_t* verb, const NodeAccessRespInfo& in);

struct ArchQryRequest {
  uint16_t confirms = 0;            // 14
  std::string node;                 // 16
  uint32_t fsID = 0;                // 20
  uint8_t objType = 0;              // 24
  std::string hl, ll;               // 25, 29
  uint32_t copyGroup = 0;           // 33
  uint32_t mgmtClass = 0;           // 37
  std::string owner;                // 41
  uint8_t ordering = 0;             // 45
  nfDate insLower = {}, insUpper = {}, expLower = {}, expUpper = {};  // 46, 53, 60, 67
  std::string descr;                // 74 (78 defunct is not read)
  uint16_t codePage = 0;            // 79
  uint8_t bIsFSCaseSensitive = 0;   // 81
  uint8_t bIsMacHfsFS = 0;          // 82
};
int dicuGetArchQryRequest(const uint8_t* verb, ArchQryRequest* out);

struct ArchQryRespInfo {
  uint32_t fsID = 0;             // 14
  uint16_t type = 0;             // 18
  std::string hl, ll;            // 20, 24 (owner at 36 always empty)
  uint32_t copyGroup = 0;        // 28
  uint32_t mgmtClass = 0;        // 32
  uint64_t versId = 0;           // 40, 44
  dsUint160_t restoreOrder = {}; // 48
  nfDate insDate = {};           // 69 (68 mediaClass 0)
  nfDate expDate = {};           // 76
  std::string descr;             // 83 (87 defunct 0)
  const uint8_t* objInfo = nullptr;  // 88
  uint32_t objInfoLength = 0;
  uint64_t fileSize = 0;         // 92, 96
  uint8_t inexstat = 0;          // 100
  nfDate createDate = {};        // 101
  nfDate lastAccessDate = {};    // 108
  nfDate lastModifiedDate = {};  // 115
  uint8_t retentionInitiated = 0;  // 122
  uint8_t objHeld = 0;           // 123
};
int dicuPackArchQryResp(uint8_t* verb, const ArchQryRespInfo& in);

struct ArchDescQryRequest {
  uint16_t confirms = 0;
  std::string node, descr, owner;
  nfDate insLower = {}, insUpper = {};
  uint16_t codePage = 0;
};
int dicuGetArchDescQryRequest(const uint8_t* verb, ArchDescQryRequest* out);

struct ArchDescRespInfo {
  std::string descr, fsName, owner;
  uint32_t fsID = 0;
  nfDate insDate = {};
  uint8_t descrVer = 0;
  uint16_t codePage = 0;
};
int dicuPackArchDescQryResp(uint8_t* verb, const ArchDescRespInfo& in);

struct ObjSetDescQryRequest {
  uint16_t confirms = 0;     // 14
  std::string node;          // 16
  std::string descr;         // 20
  std::string location;      // 24 objsetLocation
  uint16_t nodeType = 0;     // 28
  uint8_t deviceType = 0;    // 30
  uint8_t queryType = 0;     // 31
  std::string owner;         // 32 (read, not used)
  nfDate insLower = {}, insUpper = {};  // 36, 43 (read, not used)
};
// Also checks a file location (deviceType 1, location given): 104 when it
// does not exist, 42 when it cannot be read.
int dicuGetObjSetDescQryRequest(const uint8_t* verb, ObjSetDescQryRequest* out);

struct ObjSetDescRespInfo {
  std::string descr, fsName;
  uint32_t fsID = 0;
  nfDate insDate = {};
  uint8_t descrVer = 0;
};
int dicuPackObjSetDescQryResp(uint8_t* verb, const ObjSetDescRespInfo& in);

struct ObjSetQryRequest {
  uint16_t confirms = 0;        // 14
  std::string node, owner, descr, location;  // 16, 20, 24, 28
  uint8_t deviceType = 0;       // 32
  std::string objectSetName;    // 33
  uint16_t nodeType = 0;        // 37
  uint8_t objectSetType = 0;    // 39
  nfDate insLower = {}, insUpper = {}, expLower = {}, expUpper = {};  // 40, 47, 54, 61
  uint8_t objectSetDataType = 0;  // 68
  uint8_t tocReqd = 0;          // 69
};
int dicuGetObjSetQryRequest(const uint8_t* verb, ObjSetQryRequest* out);

struct ObjSetRespInfo {
  std::string objectSetName;     // 14
  uint8_t objectSetType = 0;     // 18
  uint8_t tocExists = 0;         // 19
  std::string fsNameList;        // 20
  std::string command;           // 24
  std::string langAttr;          // 28
  uint32_t retention = 0;        // 32
  uint8_t objectSetDataType = 0; // 36
  nfDate generationDate = {};    // 37
  uint64_t objId = 0;            // 44, 48
  uint64_t baseObjId = 0;        // 52, 56
  std::string nodeNmList;        // 60
  uint8_t baseDataType = 0;      // 64
  std::string owner;             // 65
  std::string serverName;        // 69
  std::string descr;             // 73
  uint8_t protocol = 0;          // 77
};
int dicuPackObjSetQryResp(uint8_t* verb, const ObjSetRespInfo& in);

}  // namespace dicu
