// The verbs of a GUI restore (integers big-endian after the 12-byte
// extended header; verbVersion 1 at 12 on every verb the agent sends;
// references are offset and length into the data area; texts UCS-2):
//
// diBeginRestoreResp 0x11800, fixed 54, data area at 53 (the byte behind
//   the texts travels as zero): 14 replace, 15 tapePrompt, 16 procSubDirs,
//   17 skipNTPermissions, 18 skipNTSecurity, 19-23 the same five forced by
//   the server, 24 arDelPermitted (1 byte each); 25 dfltEvtLogRestDest
//   (always (0, 0)); 29 imageIncremental, 30 imageDeleteFiles (0);
//   31 disableNQR, 32 disableNQRForced; 33 vmBackDir (text)
// diRestore 0x11900, fixed 297, from the GUI: the fields of
//   diRestoreRequest below at the offsets noted there
// diRestoreResp 0x11A00, fixed 73: 14 4 fsID; 18 srcHL, 22 srcLL,
//   26 destFS, 30 destHL, 34 destLL (texts); 38 8 fileSize; 46 2 type;
//   48 2 resultCode; 50 1 msgType; 51 reopenTime (text); 55 2 compGroupType;
//   57 genericString (text); 61 12 reserved
// diFileExist 0x12C00, fixed 81: 14 serverPath, 18 destFS, 22 destHL,
//   26 destLL (texts); 30 7 srcLastModDateTime; 37 8 srcFileSize;
//   45 replaceFile, 46 accessDenied, 47 bFileInUse (1 byte each);
//   48 7 destLastModDateTime; 55 8 destFileSize; 63 2 msgType; 65 16 reserved
// diMediaMount 0x12E00, fixed 63: 14 devClassName, 18 volumeName, 22 srcFS,
//   26 srcHL, 30 srcLL, 34 destFS, 38 destHL, 42 destLL (texts);
//   46 1 skipTapeVolumeSupported
// diGetVolumeInfo 0x15500, fixed 36: 14 1 volumeOrder; 15 1 volumeNumber
// diGetVolumeInfoResp 0x15600, from the GUI, data area at 41: 12 2 version
//   (must be 1); 14 1 volumeType; 15 volumeName (text); 19 2 resp
#pragma once

#include <cstdint>
#include <string>

#include "common/core/dates.h"

class DccRestoreGlobalData;
class Sess_o;
struct RestoreSpec_t;

inline constexpr uint32_t VB_diFileExist = 0x12C00;
inline constexpr uint32_t VB_diMediaMount = 0x12E00;
inline constexpr uint32_t VB_diGetVolumeInfo = 0x15500;
inline constexpr uint32_t VB_diGetVolumeInfoResp = 0x15600;

namespace dicu {

// The restore defaults diBeginRestoreResp carries.
struct BeginRestoreDefaults {
  uint8_t replace = 0, tapePrompt = 0, procSubDirs = 0, skipNTPermissions = 0,
          skipNTSecurity = 0;
  uint8_t replaceForced = 0, tapePromptForced = 0, procSubDirsForced = 0,
          skipNTPermsForced = 0, skipNTSecForced = 0;
  uint8_t arDelPermitted = 0, disableNQR = 0, disableNQRForced = 0;
  const char* vmBackDir = nullptr;
};

// Room of the request's texts (bytes, terminator included) and of its
// binary fields (bytes).
inline constexpr uint32_t kRestNodeSize = 64;
inline constexpr uint32_t kRestPathSize = 1024;
inline constexpr uint32_t kRestNameSize = 255;
inline constexpr uint32_t kRestDestinationSize = 2303;
inline constexpr uint32_t kRestDestinationLimit = 9213;  // bytes on the wire
inline constexpr uint32_t kRestObjectSetNameSize = 1280;
inline constexpr uint32_t kRestObjInfoSize = 1536;
inline constexpr uint32_t kRestBaseObjInfoSize = 1537;
inline constexpr uint32_t kRestQryRespDataSize = 3056;

// Every field of diRestore (offset in the verb). Texts are local text cut to
// their room less the terminator.
struct diRestoreRequest {
  std::string node;              // 14, 64
  uint16_t confirms = 0;         // 18
  std::string fsName;            // 20, 1024
  std::string hl;                // 24, 1024
  std::string ll;                // 28, 255
  std::string destination;       // 32, 2303; empty when refused
  uint8_t restoreType = 0;       // 36
  uint32_t vltObjectType = 0;    // 37
  uint8_t finished = 0;          // 41
  uint32_t fsID = 0;             // 42
  uint64_t versId = 0;           // 46
  uint32_t restoreOrder[5] = {}; // 54
  uint8_t objState = 0;          // 74
  std::string objInfo;           // 75, bytes, 1536
  uint8_t fullyWildcarded = 0, wildcarded = 0, procSubDirs = 0, restEntireFileSpace = 0,
          restoreVolInfo = 0, replaceFile = 0, overwrite = 0, restoreIfNewer = 0, dirsOnly = 0,
          filesOnly = 0, preservePath = 0;  // 79 to 89
  nfDate pitDate = {};           // 90
  uint8_t skipNTPermissions = 0, skipNTSecurity = 0, tapePrompt = 0;  // 97 to 99
  std::string descr;             // 100, 255
  uint32_t restHives = 0;        // 104
  uint32_t restHivesFiltered = 0;
  uint8_t regActivate = 0;       // 108
  uint64_t imageSize = 0;        // 109
  uint8_t imageIncremental = 0, imageDeleteFiles = 0;  // 117, 118
  nfDate imageInsertDate = {};   // 119
  std::string objectSetName;     // 126, 1280
  uint8_t bsIsLocal = 0, groupType = 0;  // 130, 131
  uint64_t groupObjId = 0;       // 132
  std::string baseObjInfo;       // 140, bytes, 1537
  uint32_t baseRestoreOrder[5] = {};  // 144
  nfDate insDate = {};           // 164
  uint8_t bIsGroupLeader = 0;    // 171
  uint32_t tocSetToken = 0;      // 172
  std::string groupPathName;     // 180, bytes as text, 1024
  uint8_t bActivatedb = 0, bApplyLogs = 0;  // 193, 194
  uint32_t actionType = 0;       // 195
  std::string vdmCfgPath;        // 199, 1280
  std::string qryRespData;       // 207, bytes, 3056
  uint32_t backDelType = 0;      // 211
  std::string virtualFS;         // 215, bytes as text, 1024
  std::string virtualHL;         // 219, bytes as text, 255
  uint8_t eventType = 0;         // 223
  std::string requestToken;      // 224, 255
  std::string vssRMSList;        // 232, 1024
  std::string vssRestOpts;       // 236, 1024
  nfDate fromDate = {}, toDate = {};  // 240, 247
  uint8_t isFromToSet = 0, bLockGroup = 0, bIsolateGroup = 0, bInplace = 0;  // 254 to 257
  std::string altKelbaseDbName;      // 258, bytes as text, 256
  std::string altKelbaseDbPath;      // 262, 2049
  std::string altKelbasedbLogPath;   // 266, 2049
  std::string altKelbasedbContPath;  // 270, 256
  std::string fromOwner;         // 276, bytes as text, 255
  uint8_t bInstantRestore = 0;   // 280
};

// Unpacks diRestore: 0; 113 for a verbVersion other than 1 (nothing read);
// 128 for a destination of kRestDestinationLimit bytes or more (every other
// field read); 136 for a malformed verb or a binary field longer than its
// room.
int dicuUnpackRestoreRequest(const uint8_t* verb, diRestoreRequest* req);

// dicuUnpackRestoreRequest of the verb the agent session has just received,
// then the request's own fields into spec (texts in its pool), replace and
// overwrite into the shared flags and SKIPNTPERMISSIONS, SKIPNTSECURITYCRC
// and TAPEPROMPT into the connection's options. On 113 or 136 nothing is
// written; on 128 everything but the destination is.
int dicuGetRestoreRequest(DccRestoreGlobalData* shared, RestoreSpec_t* spec, Sess_o* agentSess,
                          diRestoreRequest* req);

int dicuPackBeginRestoreResp(uint8_t* verb, const BeginRestoreDefaults& defaults);
// The defaults from the server session's options; when a forced-option
// look-up fails nothing is sent and the sum of the look-ups' codes is
// returned.
int dicuSendBeginRestoreResp(Sess_o* serverSess, Sess_o* agentSess, void* unused);

struct RestoreResp {
  uint16_t msgType = 0;
  uint32_t fsID = 0;
  const char* srcHL = nullptr;
  const char* srcLL = nullptr;
  const char* destFS = nullptr;
  const char* destHL = nullptr;  // shortened to 1024 characters when longer
  const char* destLL = nullptr;
  uint64_t size = 0;
  const char* reopenTime = nullptr;
  int resultCode = 0;
  uint16_t type = 0;
  uint16_t compGroupType = 0;
  const char* genericString = nullptr;
};

struct FileExist {
  const char* serverPath = nullptr;
  const char* destFS = nullptr;
  const char* destHL = nullptr;
  const char* destLL = nullptr;
  nfDate serverDate = {};
  uint64_t serverSize = 0;
  nfDate localDate = {};
  uint64_t localSize = 0;
  uint8_t replaceFile = 0, accessDenied = 0, inUse = 0;
  uint16_t msgType = 0;
};

struct MediaMount {
  const char* devClass = nullptr;
  const char* volume = nullptr;
  const char* srcFS = nullptr;
  const char* srcHL = nullptr;
  const char* srcLL = nullptr;
  const char* destFS = nullptr;
  const char* destHL = nullptr;
  const char* destLL = nullptr;
  uint8_t skipVolumeSupported = 0;
};

// Packers: 0, 109 for a text that does not convert, 136 for a verb that
// would not fit.
int dicuPackRestoreResp(uint8_t* verb, const RestoreResp& resp);
int dicuPackFileExist(uint8_t* verb, const FileExist& prompt);
int dicuPackMediaMount(uint8_t* verb, const MediaMount& prompt);
int dicuPackGetVolumeInfo(uint8_t* verb, uint8_t volumeOrder, uint8_t volumeNumber);
// volumeName: kRestPathSize bytes. 0; 113 for a version other than 1; 136
// for a malformed verb.
int dicuUnpackGetVolumeInfoResp(const uint8_t* verb, uint8_t* volumeType, char* volumeName,
                                int* response);

// Senders: the send's code. diRestoreResp is flushed after a good send.
int dicuSendRestoreResp(Sess_o* agentSess, const RestoreResp& resp);
int dicuSendFileExist(Sess_o* agentSess, const FileExist& prompt);
int dicuSendMediaMount(Sess_o* agentSess, const MediaMount& prompt);
int dicuGetVolumeInfoReq(Sess_o* agentSess, uint8_t volumeOrder, uint8_t volumeNumber);
// Receives the next verb and unpacks it; a negative receive code is 101.
int dicuGetVolumeInfoResp(Sess_o* agentSess, uint8_t* volumeType, char* volumeName,
                          int* response);

}  // namespace dicu
