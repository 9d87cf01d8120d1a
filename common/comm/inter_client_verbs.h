// The verbs one client speaks to another client's web-client agent: the
// iccu packers and unpackers, and the ic requests that send them over a
// client-to-client session (c2c_session.h) or a plain session.
//
// Every verb here has the extended header (all integers big-endian):
//   0  2  0
//   2  1  8
//   3  1  magic 0xA5
//   4  4  verb type
//   8  4  total length, header included: the fixed length plus the data
// then its fixed fields from byte 12 (the tables in inter_client_verbs.cpp
// give each verb's offsets), then the data area. A reference is 2 bytes of
// offset (from the start of the data area) and 2 of length. A text reference
// carries UCS-2 big-endian without terminator; a byte reference carries bytes
// as they are. The data area starts at the fixed length, except for
// diIdentify (fixed 46, data at 45) and diBeginRestoreResp (fixed 54, data at
// 53); the total still counts the whole fixed length.
//
// Packers clear the fixed part, so every field they do not set is 0, and
// append the referenced data in field order. Unpackers check the type, the
// length against the fixed part and every reference against the received
// verb before they read it; a failure leaves every output as it was.
#pragma once

#include <cstdint>

#include "common/comm/comm_constants.h"
#include "common/core/dates.h"

class C2C;
class Sess_o;

// Verb types.
inline constexpr uint32_t VB_diRequestConnection = 0x10200;
inline constexpr uint32_t VB_diRequestConnectionResp = 0x10300;
inline constexpr uint32_t VB_diIdentify = 0x10400;
inline constexpr uint32_t VB_diIdentifyResp = 0x10500;
inline constexpr uint32_t VB_diSignOn = 0x10600;
inline constexpr uint32_t VB_diSignOnResp = 0x10700;
inline constexpr uint32_t VB_diPing = 0x10A00;
inline constexpr uint32_t VB_diBeginTxn = 0x10B00;
inline constexpr uint32_t VB_diEndTxn = 0x10C00;
inline constexpr uint32_t VB_diKillProcess = 0x10E00;
inline constexpr uint32_t VB_diBeginRestore = 0x11700;
inline constexpr uint32_t VB_diBeginRestoreResp = 0x11800;
inline constexpr uint32_t VB_diRestore = 0x11900;
inline constexpr uint32_t VB_diRestoreResp = 0x11A00;
inline constexpr uint32_t VB_diDisconnect = 0x11B00;
inline constexpr uint32_t VB_diResponse = 0x12000;
inline constexpr uint32_t VB_diBackup = 0x12500;
inline constexpr uint32_t VB_diBackupResp = 0x12600;
inline constexpr uint32_t VB_diStatsNew = 0x13A00;
inline constexpr uint32_t VB_diSignOnAuthEx = 0x14000;
inline constexpr uint32_t VB_diAuthResultEx = 0x14100;

// Room of the unpackers' text outputs and messages (comm_constants.h).
using comm::kIccuAuthMsgSize;
using comm::kIccuConnectionDataSize;
using comm::kIccuMiniStatShortTextSize;
using comm::kIccuMiniStatTextSize;
using comm::kIccuTextSize;
// Tasklet records a diStatsNew has room for.
inline constexpr uint32_t kIccuMaxMiniStats = 8;

// Return codes.
inline constexpr int kIccuRcInvalid = 109;    // a missing buffer or a text that does not convert
inline constexpr int kIccuRcProtocol = 113;   // wrong type, short verb, bad reference, text too long
inline constexpr int kIccuRcSequence = 136;   // diRequestConnectionResp of another type
inline constexpr int kIccuRcNoMemory = 102;

// ---- Records --------------------------------------------------------------------------------

// What iccuUnpackIdentifyResp fills: every field of the verb; one-byte flags
// widened to 32 bits, the maps and the support array byte for byte.
struct diIdentifyResp_t {
  uint16_t verbVersion;
  uint32_t version;
  nfDate serverDateTime;
  char serverName[kIccuTextSize];
  char serverType[kIccuTextSize];
  uint16_t serverVer, serverRel, serverLev, serverSubLev;
  char agentPlatformName[kIccuTextSize];
  uint32_t agentPathMax, agentNameMax, agentVolNameMax, agentFSNameMax;
  char agentDirDelimiter, agentVolDelimiter, agentNDSDelimiter, agentServerDelimiter;
  uint32_t casePreserving, caseInsensitive, useDriveLetters, useFsName;
  unsigned char agentFuncMap[16];
  unsigned char funcMap[16];
  char anyMatchChar, exactMatchChar;
  uint16_t agentCharSet, serverCharSet;
  char owner[kIccuTextSize];
  char machineName[kIccuTextSize];
  char authNodeName[kIccuTextSize];
  uint32_t authentication;
  uint16_t resultCode;
  char win32ComputerName[kIccuTextSize];
  char win32UserName[kIccuTextSize];
  uint32_t win32LocalSystemAcct, isClusterEnabled, bClusterDisksOnly, isWin2000;
  unsigned char isSupported[4];
  uint32_t isDotNET, proxyState, isLocalBackupset;
  char SAName[kIccuTextSize];
  char SAType[kIccuTextSize];
  uint16_t SAVer, SARel, SALev, SASubLev;
  uint32_t isLanFreeMode, agentBuild, agentMod, clientView;
  nfDate lastBackupDate;
  uint32_t lastBackupFiles;
  uint32_t cViewUpgradePrompt, isSupportTombstoneReanimation, isSupportIADRestore,
      isReadOnlyDomainController, isDomainController, isADDSRunning, isTierwinInstalled,
      bSupportVssAsr, isLanFreeInRetry, isOnIA64, isRunningAsAdministrator;
  char agentPlatformVariant[kIccuTextSize];  // a byte reference, taken as text
  uint32_t isRapidkeepHubInstalled, isRapidkeepServerInstalled, isBootDriveFound;
};

struct diSignOnResp_t {
  char platform[kIccuTextSize];
  uint16_t resultCode;
  uint8_t regMethod, compression, encryption, archDel, backDel, disasterBackDel;
  uint16_t authorityLevel;
  uint8_t isUnicode;
};

// The backup request. Texts are local text (null travels as empty); each
// field goes to the verb field of the same name. xopType and xopInstanceName
// always travel as 0.
struct diBackupReq_t {
  uint16_t confirms;
  const char* node;
  const char* fs;
  const char* hl;
  const char* ll;
  uint8_t backupType, fullyWildcarded, wildcarded, isSubdirsIncluded, backupVolInfo, dirsOnly,
      filesOnly, journaled, solveSparseTree;
  const char* archDescription;
  uint8_t deleteAfterArchive, isEntireFilespace, isRootDir, compression, compressAlways,
      skipNTPermissions, skipNTSecurity, incrSpeed, tapePrompt;
  const char* overrideInclExclList;
  uint32_t backHives;
  uint8_t backupRegistry;
  uint32_t objectType;
  uint8_t archSymLink, imageTOC, finished, dRecover, txnFilesOnly;
  const char* DRImageDestination;
  const char* driveLetter;
  uint32_t nlsMsgId;
  uint8_t bumpSpecsCount;
  uint32_t actionType;
  const char* vdmCfgPath;
  const char* optFilePath;
  const char* virtualFS;
  const char* virtualHL;
  uint32_t parentGroupIdHi, parentGroupIdLo;
  uint8_t isRemoteNode;
  const char* remoteNodeName;
  const char* remoteNodeHlAddress;
  const char* remoteNodeLlAddress;
  const char* request;
  const char* backupXML;
  const char* providerId;
  uint8_t vssBackupType, isPartialFileSupport, backupDestination, isBackupPreview, isUseVSS;
  const char* kvdMC;
  const char* localMC;
  uint32_t vssBitMap;
  uint8_t bIsFSCaseSensitive;
  const char* macHfsFsName;
  uint8_t bIsMacHfsFS, diffSnapshotType;
};

// The restore request. Text fields travel as UCS-2, the fields marked bytes
// as their bytes; objInfo and qryRespData are raw with their lengths.
struct diRestoreReq_t {
  const char* node;
  uint16_t confirms;
  const char* fsName;
  const char* hl;
  const char* ll;
  const char* destination;
  uint8_t restoreType;
  uint32_t vltObjectType;
  uint8_t finished;
  uint32_t fsID, versIdHi, versIdLo;
  uint32_t restoreOrder[5];
  uint8_t objState;
  const uint8_t* objInfo;
  uint16_t objInfoLength;
  uint8_t fullyWildcarded, wildcarded, procSubDirs, restEntireFileSpace, restoreVolInfo,
      replaceFile, overwrite, restoreIfNewer, dirsOnly, filesOnly, preservePath;
  nfDate pitDate;
  uint8_t skipNTPermissions, skipNTSecurity, tapePrompt;
  const char* descr;
  uint32_t restHives;
  uint8_t regActivate;
  uint32_t imageSizeHi, imageSizeLo;
  uint8_t imageIncremental, imageDeleteFiles;
  nfDate imageInsertDate;
  const char* objectSetName;
  uint8_t bsIsLocal, groupType;
  uint32_t groupObjIdHi, groupObjIdLo;
  const char* baseObjInfo;
  uint32_t baseRestoreOrder[5];
  nfDate insDate;
  uint8_t bIsGroupLeader;
  uint32_t tocSetToken, nlsMsgId;
  const char* groupPathName;  // bytes
  uint32_t xopType;
  const char* xopInstanceName;  // bytes
  uint8_t bIsXopFile, bActivatedb, bApplyLogs;
  uint32_t actionType;
  const char* vdmCfgPath;
  const char* optFilePath;
  const uint8_t* qryRespData;
  uint16_t qryRespDataLength;
  uint32_t backDelType;
  const char* virtualFS;  // bytes
  const char* virtualHL;  // bytes
  uint8_t eventType;
  const char* requestToken;
  uint32_t vssBitMap;
  const char* vssRMSList;
  const char* vssRestOpts;
  nfDate fromDate, toDate;
  uint8_t isFromToSet, bLockGroup, bIsolateGroup, bInplace;
  const char* altKelbaseDbName;      // bytes
  const char* altKelbaseDbPath;      // bytes
  const char* altKelbasedbLogPath;   // bytes
  const char* altKelbasedbContPath;  // bytes
  uint8_t bIsFSCaseSensitive, bIsMacHfsFS;
  const char* fromOwner;  // bytes
  uint8_t bInstantRestore;
};

struct diBackupResp_t {
  char fs[kIccuTextSize];
  char hl[kIccuTextSize];
  char ll[kIccuTextSize];
  uint64_t fileSize;
  uint8_t type;
  uint16_t resultCode;
  uint8_t msgType;
  char reopenTime[kIccuTextSize];
};

struct diBeginRestoreResp_t {
  uint8_t replace, tapePrompt, procSubDirs, skipNTPermissions, skipNTSecurity, replaceForced,
      tapePromptForced, procSubDirsForced, skipNTPermsForced, skipNTSecForced, arDelPermitted;
  char dfltEvtLogRestDest[kIccuTextSize];
  uint8_t imageIncremental, imageDeleteFiles, disableNQR, disableNQRForced;
};

struct diRestoreResp_t {
  uint32_t fsID;
  char srcHL[kIccuTextSize];
  char srcLL[kIccuTextSize];
  char destFS[kIccuTextSize];
  char destHL[kIccuTextSize];
  char destLL[kIccuTextSize];
  uint64_t fileSize;
  uint16_t type;
  uint16_t resultCode;
  uint8_t msgType;
  char reopenTime[kIccuTextSize];
  uint16_t compGroupType;
  char genericString[kIccuTextSize];
};

// One tasklet record of diStatsNew.
struct iccuMiniStat_t {
  uint32_t id;
  uint64_t value;
  char text1[kIccuMiniStatTextSize];
  char text2[kIccuMiniStatTextSize];
  char text3[kIccuMiniStatTextSize];
  char text4[kIccuMiniStatShortTextSize];
  uint32_t value32;
  uint8_t flag1, flag2;
};

// What iccuUnpackDiStatsNew fills. journaledFs only when usingJournal is 1,
// the four storage-agent counters only when lanfreeEnabled is 1; the cache
// counters, the subfile counter and ratio and the server-free fields are not
// read. numMiniStat is the number of records read: at most 8, whatever the
// verb claims.
struct diStatsNew_t {
  uint8_t funcType;
  uint32_t objectsExamined, objectsCompleted, objectsFailed, objectsDeleted;
  nfDate elapTime;
  uint64_t transferRate, aggrTransferRate;
  uint32_t aggrRateProgress, networkRateProgress;
  uint64_t totalBytes;
  char lastErrMsg[kIccuTextSize];
  char statusMsg[kIccuTextSize];
  uint32_t validFlag;
  uint8_t completedFlag;
  uint32_t numMiniStat;
  uint32_t objectsExpired, objectsRebound, objectsUpdated;
  uint64_t postCompressBytes, preCompressBytes;
  uint32_t compressRatio;
  uint8_t usingJournal;
  char journaledFs[kIccuTextSize];
  uint8_t lanfreeEnabled;
  uint64_t VsAgntBytesSent, VsAgntBytesRecv, VsAgntDataBytesSent, VsAgntDataBytesRecv;
  uint8_t tsType;
  iccuMiniStat_t miniStatList[kIccuMaxMiniStats];
};

// ---- Packers: 0, 109 for a missing buffer or a text that does not convert,
// 113 when the verb would pass 32,768 bytes.
int iccuPackConnectionRequest(uint8_t* verb);
int iccuPackDisconnect(uint8_t* verb);
int iccuPackPing(uint8_t* verb);
int iccuPackIdentify(uint8_t* verb, const char* nodeName, const char* multiNodeName);
int iccuPackSignOn(uint8_t* verb, const char* id);
// Either message may be absent (null or length 0): its reference is (0, 0).
int iccuPackSignOnAuthEx(uint8_t* verb, const uint8_t* nodeMsg, uint16_t nodeMsgLength,
                         const uint8_t* userMsg, uint16_t userMsgLength);
int iccuPackBeginTxn(uint8_t* verb);
int iccuPackEndTxn(uint8_t* verb, uint8_t vote, uint16_t reason);
int iccuPackResponse(uint8_t* verb, uint16_t resp);
int iccuPackKillProcess(uint8_t* verb, uint16_t abortCode);
int iccuPackDiBeginRestore(uint8_t* verb);
int iccuPackDiBackup(uint8_t* verb, const diBackupReq_t* request);
int iccuPackDiRestore(uint8_t* verb, const diRestoreReq_t* request);

// ---- Unpackers: 0, or the verb's type-mismatch code (136 for
// diRequestConnectionResp, 113 for the others), 113 for a bad length,
// reference or over-long text, 109 for a missing output, 102 without memory;
// the outputs change only on 0.
// connectionData: kIccuConnectionDataSize bytes; written only when the
// result code is 0.
int iccuUnpackConnectionResp(const uint8_t* verb, uint16_t* resultCode, char* connectionData);
int iccuUnpackIdentifyResp(const uint8_t* verb, diIdentifyResp_t* resp);
int iccuUnpackSignOnResp(const uint8_t* verb, diSignOnResp_t* resp);
// Messages: kIccuAuthMsgSize bytes each; the lengths the verb gives.
int iccuUnPackSignOnAuthEx(const uint8_t* verb, uint8_t* nodeMsg, uint16_t* nodeMsgLength,
                           uint8_t* userMsg, uint16_t* userMsgLength);
int iccuUnpackAuthResultEx(const uint8_t* verb, nfDate* lastAccessNode, nfDate* lastAccessUserid,
                           uint8_t* resultCodeNode, uint8_t* resultCodeUserid);
int iccuUnpackEndTxn(const uint8_t* verb, uint8_t* vote, uint16_t* reason);
int iccuUnpackDiBackupResp(const uint8_t* verb, diBackupResp_t* resp);
int iccuUnpackDiStatsNew(const uint8_t* verb, diStatsNew_t* stats);
int iccuUnpackDiBeginRestoreResp(const uint8_t* verb, diBeginRestoreResp_t* resp);
int iccuUnpackDiRestoreResp(const uint8_t* verb, diRestoreResp_t* resp);

// ---- Requests over a client-to-client session (handle of c2c) or a plain
// session. Send failures are returned unchanged.
// diBeginTxn, then diBackup; when packing or sending diBackup fails the
// transaction is ended with vote 2 and the failure code, which is returned.
int icBackupSend(C2C* c2c, int16_t handle, const diBackupReq_t* request);
int icKillProcessSend(C2C* c2c, int16_t handle, uint16_t abortCode);
int icEndTxnC2C(C2C* c2c, int16_t handle, uint8_t vote, uint16_t reason);
// Packs diEndTxn into the session's verb buffer, sends and flushes it.
int icEndTxn(Sess_o* sess, uint8_t vote, uint16_t reason);

// The application anchor object: entry 11 of the calling thread's data
// under the thread manager of the process anchor. 0, or 102 when the
// anchor or its thread manager is missing.
int icGetAppAnchorObject(void** anchorObject);
