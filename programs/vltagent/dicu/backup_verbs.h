// The verbs of the agent's backups, previews and include/exclude requests
// (integers big-endian after the 12-byte extended header; verbVersion at
// 12; a reference is 2 bytes of offset into the data area and 2 of length;
// texts are UCS-2 big-endian).
//
// diBeginBackupResp 0x12400, fixed 52, data area at 52, to the GUI:
//   14 compression, 15 compressAlways, 16 skipNTPermissions, 17 skipNTSecurity,
//   18 incrSpeed (1, or 2 under MEMORYEFFICIENTBACKUP), 19 tapePrompt,
//   20 backupRegistry (1 byte each); 21 domainList (text: each entry then
//   "\/"); 25-32 the forced bytes of the eight options in that order
//   (domain last); 33 archDescription (text: today's date); 37 archSymLink;
//   38 backupImageTOC (0); 39 snapProviderFs; 40 12 reserved.
// diBackup 0x12500, fixed 186, data area at 186, from the GUI: the fields
//   of BackupRequest below at the offsets beside them.
// diBackupDb 0x1A000, data area at 21, from the GUI: 14 dbConfigName
//   (text), 18 backupType, 19 copyType, 20 bPreview.
// diBackupDbResp 0x1A100, fixed 23: 14 totalDataHi, 18 totalDataLo, 22 0.
// diGetIEInfo 0x15800, data area at 38, from the GUI: 14 fsType, 15 type,
//   16 funcType, 17 nodeType, 18 fullName (text).
// diGetIEInfoResp 0x15900, data area at 38: 14 iePattern, 18 srcFile
//   (texts); its length is 38 plus the texts.
// diInclExcl 0x14800, data area at 36, from the GUI: 14 mode, 15 function,
//   16 pattern (text).
// diPreview 0x14A00, fixed 69, data area at 69, from the GUI: 14 node,
//   18 fs, 22 hl, 26 ll (texts); 30 backupType; 31 fullyWildcarded,
//   32 wildcarded, 33 isSubdirsIncluded, 34 dirsOnly, 35 filesOnly,
//   36 solveSparseTree, 37 isEntireFilespace; 38 objectType (4); 42 finished;
//   43 driveLetter (text); 47 filter; 48 isFirst; 49 prevFileName (text).
#pragma once

#include <cstdint>
#include <string>

class Sess_o;

inline constexpr uint32_t VB_diBeginBackup = 0x12300;
inline constexpr uint32_t VB_diBeginBackupResp = 0x12400;
inline constexpr uint32_t VB_diBackupDb = 0x1A000;
inline constexpr uint32_t VB_diBackupDbResp = 0x1A100;
inline constexpr uint32_t VB_diGetIEInfo = 0x15800;
inline constexpr uint32_t VB_diGetIEInfoResp = 0x15900;
inline constexpr uint32_t VB_diInclExcl = 0x14800;
inline constexpr uint32_t VB_diPreview = 0x14A00;
inline constexpr uint32_t VB_diSnapshot = 0x1D800;
inline constexpr uint32_t VB_diSnapshotQry = 0x1DA00;
inline constexpr uint32_t VB_diQryADObjects = 0x1A600;
inline constexpr uint32_t VB_diSetupAction = 0x1D200;

namespace dicu {

// What diBeginBackupResp carries; forced[] in the order of the table above.
struct BeginBackupResp {
  uint8_t compression = 0;
  uint8_t compressAlways = 0;
  uint8_t skipNTPermissions = 0;
  uint8_t skipNTSecurity = 0;
  uint8_t incrSpeed = 1;
  uint8_t tapePrompt = 0;
  uint8_t backupRegistry = 0;
  std::string domainList;
  uint8_t forced[8] = {};
  std::string archDescription;
  uint8_t archSymLink = 1;
  uint8_t snapProviderFs = 0;
};
int dicuPackBeginBackupResp(uint8_t* verb, const BeginBackupResp& resp);

// The fields of a received diBackup (offset in the verb beside each).
struct BackupRequest {
  uint16_t confirms = 0;          // 14
  std::string node;               // 16, 65
  std::string fs;                 // 20, 1025
  std::string hl;                 // 24, 1025
  std::string ll;                 // 28, 256
  uint8_t backupType = 0;         // 32
  uint8_t fullyWildcarded = 0, wildcarded = 0, isSubdirsIncluded = 0, backupVolInfo = 0,
          dirsOnly = 0, filesOnly = 0, journaled = 0, solveSparseTree = 0;  // 33-40
  std::string archDescription;    // 41, 256
  uint8_t deleteAfterArchive = 0, isEntireFilespace = 0, isRootDir = 0;  // 45-47
  uint8_t compression = 0, compressAlways = 0, skipNTPermissions = 0, skipNTSecurity = 0;  // 48-51
  uint8_t incrSpeed = 0, tapePrompt = 0;  // 52, 53
  std::string overrideInclExclList;  // 54, 31: only when its length is over 1
  uint32_t backHives = 0;         // 58
  uint8_t backupRegistry = 0;     // 62
  uint32_t objectType = 0;        // 63
  uint8_t archSymLink = 0, imageTOC = 0, finished = 0, dRecover = 0, txnFilesOnly = 0;  // 67-71
  std::string DRImageDestination; // 72, 1025
  std::string driveLetter;        // 76, 256
  uint32_t qelType = 0;           // 80
  std::string qelInstanceName;    // 84, 65
  uint32_t nlsMsgId = 0;          // 88
  uint8_t bumpSpecsCount = 0;     // 92
  uint32_t actionType = 0;        // 93
  std::string vdmCfgPath;         // 97, 1280
  std::string optFilePath;        // 101, 1280
  std::string virtualFS;          // 105, 1025
  std::string virtualHL;          // 109, 1025
  uint32_t parentGroupIdHi = 0, parentGroupIdLo = 0;  // 113, 117
  uint8_t isRemoteNode = 0;       // 121
  std::string remoteNodeName, remoteNodeHlAddress, remoteNodeLlAddress;  // 122, 126, 130
  std::string request, backupXML, providerId;  // 134, 138, 142
  uint8_t vssBackupType = 0, isPartialFileSupport = 0, backupDestination = 0,
          isBackupPreview = 0, isUseVSS = 0;  // 146-150
  std::string kvdMC;              // 151, 31
  std::string localMC;            // 155, 31
  uint32_t vssBitMap = 0;         // 159
  uint8_t bIsFSCaseSensitive = 0; // 163
  std::string macHfsFsName;       // 164, 256
  uint8_t bIsMacHfsFS = 0, diffSnapshotType = 0;  // 168, 169
};
// Unpacks the diBackup in the buffer: 0, or 136 for a malformed verb or a
// text past its limit.
int dicuUnpackBackupRequest(const uint8_t* verb, BackupRequest* out);

struct BackupDbRequest {
  std::string dbConfigName;
  uint8_t backupType = 0;
  uint8_t copyType = 0;
  int preview = 0;
};
int dicuUnpackBackupDbRequest(const uint8_t* verb, BackupDbRequest* out);
int dicuPackBackupDbResp(uint8_t* verb, uint64_t total);

struct IEInfoRequest {
  uint8_t fsType = 0, type = 0, funcType = 0, nodeType = 0;
  std::string fullName;
};
int dicuUnpackGetIEInfo(const uint8_t* verb, IEInfoRequest* out);
int dicuPackGetIEInfoResp(uint8_t* verb, const char* pattern, const char* srcFile);

struct InclExclRequest {
  uint8_t mode = 0, function = 0;
  std::string pattern;
};
int dicuUnpackInclExcl(const uint8_t* verb, InclExclRequest* out);

struct PreviewRequest {
  std::string node, fs, hl, ll;
  uint8_t backupType = 0;
  uint8_t fullyWildcarded = 0, wildcarded = 0, isSubdirsIncluded = 0, dirsOnly = 0,
          filesOnly = 0, solveSparseTree = 0, isEntireFilespace = 0;
  uint32_t objectType = 0;
  uint8_t finished = 0;
  std::string driveLetter;
  uint8_t filter = 0;
  uint8_t isFirst = 0;
  std::string prevFileName;
};
int dicuUnpackPreview(const uint8_t* verb, PreviewRequest* out);

// Packs into the agent session's buffer and sends; the send's code (101
// without a buffer). Flushed where the name says so.
int dicuSendBeginBackupResp(Sess_o* agentSess, const BeginBackupResp& resp);
int dicuSendBackupDbResp(Sess_o* agentSess, uint64_t total);
int dicuSendGetIEInfoResp(Sess_o* agentSess, const char* pattern, const char* srcFile);

}  // namespace dicu
