// Request readers and response packers of the GUI's queries: backup
// objects, the file-space correlation table, directory entries and
// management classes. Offsets are from the start of the verb; the framing is
// agent_verb.h's, references point into the data area behind the fixed part.
//
//   verb              type     fixed  fields
//   diBackQry         0x11300  119    see BackQryRequest (offsets beside each)
//   diBackQryResp     0x11400  209    see BackQryRespInfo
//   diGetCorrTable    0x11500  47     14 fsName 18 fsQueryType(2) 20 confirms(2)
//                                     22 tableType 23 node 27 tocSetToken(4)
//   diCorrTableEntry  0x11600  129    see CorrTableEntryInfo
//   diGetDirEntries   0x11E00  50     14 confirms(2) 16 fs 20 hl 24 ll
//                                     28 dirsOnly 29 filesOnly 30 isWildcarded
//                                     31 isFullyWildcarded 32 subdirObjs 33 funcType
//   diDirEntryResp    0x11F00  88     see DirEntryRespInfo
//   diMCQry           0x13600  32     14 confirms(2)
//   diMCQryResp       0x13700  105    see dicuPackMCQryResp
//
// Readers: 0, or 136 for a wrong type, a short verb or a reference outside
// the verb; a text longer than its buffer is cut to it (on a character
// boundary). Packers: 0; 102 without a buffer; 109 for a text that does not
// convert; 136 for a response past the agent session's largest verb. Texts
// are cut to the characters each response field allows.
#pragma once

#include <cstdint>
#include <string>

#include "common/core/arith64.h"
#include "common/core/dates.h"

class Sess_o;
struct S_mclass;

inline constexpr uint32_t VB_diBackQry = 0x11300;
inline constexpr uint32_t VB_diBackQryResp = 0x11400;
inline constexpr uint32_t VB_diGetCorrTable = 0x11500;
inline constexpr uint32_t VB_diCorrTableEntry = 0x11600;
inline constexpr uint32_t VB_diGetDirEntries = 0x11E00;
inline constexpr uint32_t VB_diDirEntryResp = 0x11F00;
inline constexpr uint32_t VB_diMCQry = 0x13600;
inline constexpr uint32_t VB_diMCQryResp = 0x13700;

namespace dicu {

struct BackQryRequest {
  uint16_t confirms = 0;          // 14
  std::string node;               // 16
  std::string fs;                 // 20
  uint32_t fsID = 0;              // 24
  uint8_t objType = 0;            // 28
  std::string hl;                 // 29
  std::string ll;                 // 33
  uint32_t copyGroup = 0;         // 37
  uint32_t mgmtClass = 0;         // 41
  std::string owner;              // 45
  uint8_t objState = 0;           // 49 (50 defunct is not read)
  uint8_t ordering = 0;           // 51
  nfDate pitRestDate = {};        // 52
  uint16_t codePage = 0;          // 59
  uint32_t tocSetToken = 0;       // 61
  uint8_t groupType = 0;          // 65
  uint64_t groupObjId = 0;        // 66 high, 70 low
  uint8_t isQELGroupLeader = 0;   // 74
  uint32_t vssType = 0;           // 75
  uint8_t bIsNAS = 0;             // 79
  uint8_t backupType = 0;         // 80
  uint8_t backupDest = 0;         // 81
  std::string requestToken;       // 82
  nfDate fromDate = {};           // 86
  nfDate toDate = {};             // 93
  uint8_t isFromToSet = 0;        // 100
  uint8_t bIsFSCaseSensitive = 0; // 101
  uint8_t bIsMacHfsFS = 0;        // 102
};
int dicuGetBackQryRequest(const uint8_t* verb, BackQryRequest* out);

struct BackQryRespInfo {
  std::string node;              // 14
  std::string fsName;            // 18
  uint32_t fsID = 0;             // 22
  uint16_t type = 0;             // 26
  std::string hl, ll;            // 28, 32 (owner at 44 is always empty)
  uint32_t copyGroup = 0;        // 36
  uint32_t mgmtClass = 0;        // 40
  uint64_t versId = 0;           // 48, 52
  dsUint160_t restoreOrder = {}; // 56
  uint8_t mediaClass = 0;        // 76
  uint8_t objState = 0;          // 77
  nfDate insDate = {};           // 78
  nfDate expDate = {};           // 85
  nfDate backupDate = {};        // 92
  uint8_t defunct = 0;           // 99
  const uint8_t* objInfo = nullptr;  // 100
  uint32_t objInfoLength = 0;
  uint64_t fileSize = 0;         // 104, 108
  uint8_t inexstat = 0;          // 112
  nfDate createDate = {};        // 113
  nfDate lastAccessDate = {};    // 120
  nfDate lastModifiedDate = {};  // 127
  uint8_t groupType = 0;         // 134
  uint64_t groupObjId = 0;       // 135, 139
  const uint8_t* baseObjInfo = nullptr;  // 143
  uint32_t baseObjInfoLength = 0;
  dsUint160_t baseRestoreOrder = {};     // 147
  uint8_t isGroupLeader = 0;     // 167
  uint32_t fsType = 0;           // 168
  std::string mcName;            // 172
  uint8_t tocStatus = 0;         // 176
  uint32_t nlsMsgId = 0;         // 177
  uint8_t bVolMountPoint = 0;    // 181
  uint32_t vssType = 0;          // 182
  uint8_t backupType = 0;        // 186
  uint8_t backupDest = 0;        // 187
  std::string requestToken;      // 188
  std::string displayStr;        // 192
  uint8_t bSelected = 0;         // 196
};
int dicuPackBackQryResp(uint8_t* verb, const BackQryRespInfo& in);
int dicuSendBackQryResp(Sess_o* agentSess, const BackQryRespInfo& in);

struct CorrTableRequest {
  std::string fsName;
  uint16_t fsQueryType = 0;
  uint16_t confirms = 0;
  uint8_t tableType = 0;
  std::string node;
  uint32_t tocSetToken = 0;
};
int dicuGetCorrTableRequest(const uint8_t* verb, CorrTableRequest* out);

// Every field of diCorrTableEntry; the server table and the local table
// fill them their own way (dicuSendCorrTableResp, dicuSendCorrCTabResp).
struct CorrTableEntryInfo {
  std::string node;          // 14
  std::string fsName;        // 18
  std::string label;         // 22
  uint32_t fsID = 0;         // 26
  std::string fsType;        // 30
  const uint8_t* fsInfo = nullptr;  // 34
  uint32_t fsInfoLength = 0;
  uint8_t dirDelimiter = 0;  // 38
  uint16_t codePage = 0;     // 39
  nfDate backStartDate = {};     // 41
  nfDate backCompleteDate = {};  // 48
  uint64_t occupancy = 0;    // 55, 59
  uint64_t capacity = 0;     // 63, 67
  uint8_t driveLetter = 0;   // 71
  uint8_t isRemote = 0, isRemovable = 0, isAvailable = 0, isAliased = 0, fsIsVMP = 0;  // 72-76
  uint64_t fsInode = 0;      // 77, 81
  uint32_t fsBasicType = 0;  // 85
  uint8_t fsIsMSDfs = 0;     // 89
  uint32_t associatedFsID = 0;  // 90
  std::string fsAccess;      // 94
  std::string fsTrueName;    // 98
  std::string targetService; // 102
  uint8_t hasValidVolLabel = 0, bIsSystemDrive = 0, bIsClusterDisk = 0, fsHsmState = 0;  // 106-109
  uint8_t bIsNAS = 0;              // 110
  uint8_t bIsFSCaseSensitive = 0;  // 111
  std::string macHfsFsName;        // 112
  uint8_t bIsMacHfsFS = 0;         // 116
};
int dicuPackCorrTableEntry(uint8_t* verb, const CorrTableEntryInfo& in);
int dicuSendCorrTableEntry(Sess_o* agentSess, const CorrTableEntryInfo& in);

struct DirEntriesRequest {
  uint16_t confirms = 0;
  std::string fs, hl, ll;
  uint8_t dirsOnly = 0, filesOnly = 0, isWildcarded = 0, isFullyWildcarded = 0, subdirObjs = 0,
          funcType = 0;
};
int dicuGetDirEntriesRequest(const uint8_t* verb, DirEntriesRequest* out);

struct DirEntryRespInfo {
  std::string fs, hl, ll;            // 14, 18, 22
  uint8_t dirEmpty = 0;              // 26
  const uint8_t* objInfo = nullptr;  // 27
  uint32_t objInfoLength = 0;
  uint16_t type = 0;                 // 31
  uint64_t fileSize = 0;             // 33, 37
  uint8_t inexstat = 0;              // 41
  uint8_t ieSrcFile = 0;             // 42
  nfDate createDate = {};            // 43
  nfDate lastAccessDate = {};        // 50
  nfDate lastModifiedDate = {};      // 57
  uint32_t mcNum = 0;                // 64
  uint8_t bVolMountPoint = 0;        // 68
};
int dicuPackDirEntryResp(uint8_t* verb, const DirEntryRespInfo& in);

int dicuGetMCQryRequest(const uint8_t* verb, uint16_t* confirms);
// defaultMC is 1 when the class's name equals defaultName.
int dicuPackMCQryResp(uint8_t* verb, const S_mclass& mc, const char* defaultName);
int dicuSendMCQryResp(Sess_o* agentSess, const S_mclass& mc, const char* defaultName);

// The local text cut to at most maxChars characters (never inside one).
std::string cutToChars(const std::string& text, size_t maxChars);

}  // namespace dicu
