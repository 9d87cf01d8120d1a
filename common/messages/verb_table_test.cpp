// The verb catalogue against its listed contents: every row's code, fixed
// length and name in table order, the field lists given for some verbs, and
// the field offsets they lead to.
#include "common/messages/verb_table.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

// The catalogue as listed, name (code, fixed length), in table order.
const char* const kListedVerbs =
    "ArchDel (0x88, 12), ArchIns (0x89, 47), ArchMigr (0x8b, 43), ArchUpd (0x8a, 26), "
    "BackDel (0x8c, 21), BackIns (0x8d, 43), BackInsEnhanced (0xc6, 79), BackMigr (0x8e, 39), "
    "BackInsNorm (0x8f, 66), BackInsNormEnhanced (0xc5, 104), BackRebind (0x90, 25), "
    "BackUpd (0x91, 31), ArchInsNorm (0x92, 83), MigrInsNorm (0x93, 73), BackUpdAttr (0x94, 43), "
    "VirtVolDel (0x95, 8), BackRename (0x96, 25), BackRenameEnhanced (0x97, 43), "
    "ArchRename (0x98, 42), ObjectDel (0x9a, 30), BeginBaseObjData (0x99, 28), "
    "ArchQry (0x46, 67), ArchDescQry (0x45, 46), ObjectDescQry (0xb8, 48), "
    "BackActiveQry (0x60, 9), BackQry (0x47, 43), PITReconQry (0x4a, 44), ObjRtrv (0x48, 10), "
    "ObjRtrvPartial (0x49, 10), BackQryGroups (0x4e, 43), NoQueryRestore (0x53, 58), "
    "EndNoQueryRestore (0x55, 5), PSQry (0xa0, 8), PSQryResp (0xa1, 8), OptQry (0xa2, 16), "
    "OptQryResp (0xa3, 20), FSAdd (0xb0, 35), FSUpd (0xb1, 39), FSDel (0xb2, 9), "
    "FSQry (0xb3, 12), FSQryResp (0xb4, 53), FSQryRespEnhanced (0xb5, 76), "
    "FSObjectSetQry (0xba, 49), CSQryPending (0x20, 20), CSQryPendResp (0x21, 49), "
    "CSStartOp (0x22, 19), CSResults (0x23, 25), CSQrySchedules (0x24, 8), "
    "CSQrySchedResp (0x25, 61), CSSchedPing (0x26, 8), OpenClientSession (0xa4, 4), "
    "NewClientSession (0xa5, 4), CSEndSchedPing (0xa6, 4), CSQrySchedRespEnh (0xa7, 95), "
    "MigrIns (0x30, 50), MigrUpd (0x31, 38), MigrRebind (0x32, 32), MigrDel (0x33, 28), "
    "MigrQryAll (0x34, 26), MigrQryItem (0x35, 25), MigrQryResp (0x36, 57), "
    "MigrQryRespEnhanced2 (0x29, 69), MigrRtrv (0x37, 30), MigrBeginData (0x38, 24), "
    "MigrEndData (0x39, 25), MigrRtrvPartial (0x40, 46), AuthResult (0x11, 12), "
    "BeginTxn (0x12, 4), EndTxn (0x13, 6), BeginTxnEnhanced (0xc4, 20), EndTxnResp (0x54, 6), "
    "Identify (0x1d, 4), IdentifyResp (0x1e, 45), Ping (0x18, 4), SignOff (0x14, 4), "
    "SignOffEnhanced (0x10, 6), SignOn (0x1a, 42), SignOnEnhanced (0x1b, 33), "
    "SignOnEnhanced2 (0x2a, 41), SignOnAuth (0x16, 8), SignOnResp (0x1c, 18), "
    "SignOnEResp (0x1f, 29), ServerQry (0x2b, 8), ServerQryResp (0x2c, 12), "
    "ServerVerify (0x2d, 10), ServerVerifyResp (0x2e, 5), ServerUpdKey (0x2f, 8), "
    "SignOnAsAdmin (0x27, 20), SignOnAsAdminResp (0x28, 16), SignOnAuthEx (0x3a, 32), "
    "AuthResultEx (0x3b, 44), EndTxnEnhanced (0x3c, 28), ArchQryResp (0xd, 69), "
    "ArchQryRespEnhanced2 (0xc3, 97), ArchDescQryResp (0xf, 44), ObjectDescQryResp (0xb9, 38), "
    "AuthDef (0xc1, 25), AuthDefEnhanced (0xc8, 44), AuthDel (0x3, 8), AuthQry (0x4, 4), "
    "AuthQryResp (0xc2, 29), AuthQryRespEnhanced (0xc7, 48), BackActiveQryResp (0x61, 36), "
    "BackQryResp (0xe, 66), BackQryRespEnhanced2 (0x59, 94), BackQryRespEnhanced3 (0x4d, 131), "
    "PITReconQryResp (0x4b, 61), PITReconQryRespEnh (0x4c, 99), Confirm (0x9, 4), "
    "ConfirmResp (0xa, 5), ConfirmRespNum (0x56, 7), MediaMount (0x57, 36), "
    "MediaMountResp (0x58, 5), RestoreQry (0x62, 20), RestoreQryResp (0x63, 65), "
    "CancelRestore (0x64, 26), Data (0x7, 4), BeginObjData (0x50, 12), EndObjData (0x51, 13), "
    "PartialObjData (0x52, 4), ProxyClient (0x5e, 9), TimeQry (0xb6, 4), TimeQryResp (0xb7, 18), "
    "SAIdentifyResp (0xbb, 45), OpenReg (0xdd, 12), VerUpd (0xda, 12), AdmCmd (0xf0, 10), "
    "AdmCmdResp (0xf1, 4), EventLog (0xe0, 30), ExtData (0x100, 12), FramedData (0x200, 51), "
    "EndFramedData (0x300, 52), StreamMarker (0x400, 13), ObjectInsNorm (0x1000, 149), "
    "ObjectSetInsNorm (0x1100, 122), ObjectSetTOC (0x1200, 170), ObjectSetTOCIndex (0x1300, 36), "
    "ObjectSetQuery (0x1400, 90), ObjectSetContentsQuery (0x1500, 79), "
    "ObjectNoQueryRestore (0x1600, 105), EndObjectNoQueryRestore (0x1700, 29), "
    "ObjectSetVol (0x1800, 29), ObjectSetMTOC (0x1900, 77), ObjectSetMTOCIndex (0x1a00, 36), "
    "GroupHandler (0x3e00, 47), BackQryEnhanced3 (0x3f00, 80), RestoreObjectInfo (0x7200, 48), "
    "PSQryEnhanced (0x9100, 37), QueryConfig (0x9200, 29), QueryConfigResp (0x9300, 41), "
    "StgPoolInfoRequest (0x9500, 32), StgPoolInfoResponse (0x9600, 51), "
    "UpdateStgPoolInfoRequest (0x9700, 31), BackRenameEx (0x9900, 33), "
    "BackRenameEnhancedEx (0x9a00, 51), FSUpdEx (0x87, 63), GetVolumeInfo (0x10000, 35), "
    "GetVolumeInfoResp (0x10001, 38), GetClientInfo (0x10002, 33), "
    "GetClientInfoResp (0x10003, 37), GetStats (0x10004, 33), GetStatsResp (0x10005, 81), "
    "VsTxnMcSetting (0x10006, 41), diRequestConnection (0x10200, 30), "
    "diRequestConnectionResp (0x10300, 36), diIdentify (0x10400, 46), "
    "diIdentifyResp (0x10500, 203), diSignOn (0x10600, 72), diSignOnResp (0x10700, 45), "
    "diSignOnAuth (0x10800, 34), diAuthResult (0x10900, 38), diPing (0x10a00, 30), "
    "diBeginTxn (0x10b00, 30), diEndTxn (0x10c00, 33), diConfirm (0x10d00, 30), "
    "diKillProcess (0x10e00, 32), diArchQry (0x10f00, 99), diArchQryResp (0x11000, 140), "
    "diArchDescQry (0x11100, 60), diArchDescQryResp (0x11200, 56), diBackQry (0x11300, 119), "
    "diBackQryResp (0x11400, 209), diGetCorrTable (0x11500, 47), "
    "diCorrTableEntry (0x11600, 129), diBeginRestore (0x11700, 30), "
    "diBeginRestoreResp (0x11800, 54), diRestore (0x11900, 297), diRestoreResp (0x11a00, 73), "
    "diDisconnect (0x11b00, 30), diGetDirEntries (0x11e00, 50), diDirEntryResp (0x11f00, 88), "
    "diResponse (0x12000, 32), diBeginBackup (0x12300, 30), diBeginBackupResp (0x12400, 52), "
    "diBackup (0x12500, 186), diBackupResp (0x12600, 66), diFSDelete (0x12800, 169), "
    "diFileExist (0x12c00, 81), diMediaMount (0x12e00, 63), diGetRestartList (0x13000, 38), "
    "diRestartEntry (0x13100, 85), diStats (0x13200, 77), diBeginVerUpd (0x13300, 30), "
    "diVerUpd (0x13400, 38), diVerUpdResp (0x13500, 32), diMCQry (0x13600, 32), "
    "diMCQryResp (0x13700, 105), diObjInfoQry (0x13800, 37), diObjInfoQryResp (0x13900, 79), "
    "diStatsNew (0x13a00, 457), diSignOnAuthEx (0x14000, 38), diAuthResultEx (0x14100, 46), "
    "diVSSQry (0x14400, 32), diVSSQryResp (0x14500, 38), diKtoQry (0x14600, 34), "
    "diKtoQryResp (0x14700, 38), diInclExcl (0x14800, 16423), diObjSetDescQry (0x14900, 67), "
    "diPreview (0x14a00, 69), diQryNodes (0x14b00, 38), diQryNodesResp (0x14c00, 52), "
    "diCRemovableDrQry (0x14d00, 14), diCRemovableDrQryResp (0x14e00, 19), "
    "diObjSetDescQryResp (0x15000, 55), diObjSetQry (0x15100, 86), "
    "diObjSetQryResp (0x15200, 94), diEncryptKey (0x15300, 43), diEncryptKeyResp (0x15400, 37), "
    "diGetVolumeInfo (0x15500, 36), diGetVolumeInfoResp (0x15600, 41), "
    "diAutoFsRename (0x15700, 34), diGetIEInfo (0x15800, 16425), "
    "diGetIEInfoResp (0x15900, 32811), diHsmSysControl (0x16000, 32), "
    "diHsmSysControlResp (0x16100, 38), diHsmAddUpdFs (0x16200, 59), "
    "diHsmAddUpdFsResp (0x16300, 34), diHsmFSGetInfo (0x16400, 34), "
    "diHsmFSInfoResp (0x16500, 130), diReconcile (0x16600, 38), diReconcileResp (0x16700, 34), "
    "diReconcileStats (0x16800, 151), diHsmRemoveFs (0x16900, 34), "
    "diHsmRemoveFsResp (0x16a00, 35), diBeginMigrate (0x16b00, 30), "
    "diBeginMigrateResp (0x16c00, 33), diMigrate (0x16d00, 49), diMigrateResp (0x16e00, 54), "
    "diBeginRecall (0x16f00, 30), diBeginRecallResp (0x17000, 32), diRecall (0x17100, 62), "
    "diRecallResp (0x17200, 57), diHsmQryCandidates (0x17300, 34), "
    "diHsmQryCandidatesResp (0x17400, 51), diQryAuthNodes (0x17500, 32), "
    "diQryAuthNodesResp (0x17600, 34), diRemoteOpBeginResp (0x17700, 90), "
    "diRemoteOpProgress (0x17800, 37), diRemoteOpCancel (0x17900, 35), "
    "diRemoteOpQry (0x17a00, 36), diRemoteOpQryResp (0x17b00, 102), "
    "diRemoteOpCancelResp (0x17c00, 40), diSignOnThruApi (0x17d00, 36), "
    "diSignOnThruApiResp (0x17e00, 31), diGetPref (0x17f00, 17), diGetPrefResp (0x18000, 17), "
    "diSetPref (0x18100, 17), diSetPrefResp (0x18200, 17), diLoadToc (0x18300, 57), "
    "diLoadTocResp (0x18400, 56), diPolicyInfoQry (0x18500, 13), "
    "diPolicyInfoQryResp (0x18600, 49), diNodeAccessQry (0x18700, 11), "
    "diNodeAccessQryResp (0x18800, 56), diGetLoginInfo (0x18b00, 451), "
    "diGetLoginInfoResp (0x18c00, 1091), diQueryDataBase (0x18d00, 53), "
    "diQueryDataBaseResp (0x18e00, 106), diQueryDTNFormat (0x18f00, 22), "
    "diQueryDTNFormatResp (0x19000, 30), diShutdownAgent (0x19100, 22), "
    "diSetupAction (0x1d200, 17), diSetupActionResp (0x1d300, 17), diSetupResult (0x1d600, 17), "
    "diSetupResultResp (0x1d700, 17), diBackupDb (0x1a000, 22), diBackupDbResp (0x1a100, 23), "
    "diQueryVdmNodes (0x1a200, 22), diQueryVdmNodesResp (0x1a300, 46), "
    "diVSSQryComponents (0x1a400, 32), diVSSQryComponentsResp (0x1a500, 59), "
    "diQryADObjects (0x1a600, 45), diQryADObjectResp (0x1a700, 54), "
    "diVSSQryManagedCapacity (0x1a800, 32), diVSSQryManagedCapacityResp (0x1a900, 42), "
    "icInitApp (0x1b000, 67), icInitAppResp (0x1b100, 36), icTermApp (0x1b200, 31), "
    "icTermAppResp (0x1b300, 30), icQryApp (0x1b400, 36), icQryAppResp (0x1b500, 59), "
    "icQryKelbaseResp (0x1b600, 66), icQryCfg (0x1b700, 81), icQryCfgFSResp (0x1b800, 82), "
    "icQryCfgHWResp (0x1b900, 56), icPerformAction (0x1ba00, 44), "
    "icPerformActionResp (0x1bb00, 44), icPerformActionKelbaseResp (0x1bc00, 54), "
    "icPerformActionLunResp (0x1bd00, 42), icPerformActionInitSnapResp (0x1be00, 48), "
    "icPerformActionHwResp (0x1bf00, 48), icPerformActionVmResp (0x1c000, 54), "
    "dicwAppInit (0x1c400, 37), dicwAppInitResp (0x1c500, 42), dicwAppTerm (0x1c600, 41), "
    "dicwAppTermResp (0x1c700, 34), diProcessOptions (0x1c800, 46), "
    "diProcessOptionsResp (0x1c900, 38), diSendOption (0x1d000, 40), "
    "diSendOptionResp (0x1d100, 15), diSnapshot (0x1d800, 45), diSnapshotResp (0x1d900, 54), "
    "diSnapshotQry (0x1da00, 73), diSnapshotQryResp (0x1db00, 87), QryAuthNodes (0x20000, 48), "
    "QryAuthNodesResp (0x20100, 67), QryRemoteFS (0x20200, 51), QryRemoteFSResp (0x20300, 70), "
    "RemoteOpInit (0x20400, 57), RemoteOpInitResp (0x20500, 49), RemoteOpEndDef (0x20600, 51), "
    "RemoteOpEndDefResp (0x20700, 106), RemoteOpProgress (0x20800, 51), "
    "RemoteOpProgressResp (0x20900, 73), RemoteOpQry (0x20a00, 51), "
    "RemoteOpQryResp (0x20b00, 117), RemoteRefNDMPBck (0x20c00, 47), "
    "RemoteRefNDMPRst (0x20d00, 58), RemoteDataRef (0x21000, 50), RemoteOpCancel (0x21200, 51), "
    "LoadToc (0x22200, 56), LoadTocResp (0x22300, 56), ImageObjRtrv (0x22400, 73), "
    "QryNodes (0x22500, 52), QryNodesResp (0x22600, 68), ObjectSetforFSQuery (0x2f000, 38), "
    "FSQryEnhanced (0x2f100, 41), ObjectRtrv (0x2f200, 40), ObjectRtrvPartial (0x2f300, 40), "
    "ObjRtrvEnhanced (0x2f400, 40), CRC (0x30000, 21), ProxyNodeBegin (0x31100, 31), "
    "ProxyNodeOpResp (0x31200, 50), ProxyNodeEnd (0x31300, 25), ProxyNodeQry (0x31400, 26), "
    "ProxyNodeQryResp (0x31500, 48), RegisterCad (0x31600, 38), RegisterCadResp (0x31700, 33), "
    "SignOnByStgAgent (0x40060, 49), ObjectSignal (0x50000, 38), "
    "BeginObjDataEnhanced (0x50100, 41), ClientTraceEnableCmd (0x60000, 50), "
    "ClientTraceDisableCmd (0x60100, 46), ClientTraceQueryCmd (0x60200, 51), "
    "ClientTraceCmdResp (0x60300, 64), ClientTraceSignOn (0x60400, 50), "
    "ClientTraceSignOnResp (0x60500, 55), ClientTraceShutdown (0x60600, 46), "
    "RestoreQryEnhResp (0x65100, 75), NoQueryRestoreEnh (0x65200, 91)";


// The field lists as listed: the verb (code, fixed length) and its fields,
// each "type name", with "(n bytes)" after an inline field's name; "none"
// for a verb that has only its header.
struct ListedFields {
  const char* verb;
  const char* fields;
};

const ListedFields kListedFieldLists[] = {
    {"Identify (0x1d, 4)",
     "none"},
    {"IdentifyResp (0x1e, 45)",
     "1 version, 1 charSet, 5 serverDateTime, 6 serverName, 6 serverType, 2 serverVer, "
     "2 serverRel, 2 serverLev, 2 serverSubLev, 10 funcMap (16 bytes)"},
    {"SignOn (0x1a, 42)",
     "1 version, 6 platform, 1 sessType, 1 idType, 6 id, 6 owner, 1 matchMethod, 6 language, "
     "10 anyMatchChar (1 byte), 10 exactMatchChar (1 byte), 10 funcMap (16 bytes)"},
    {"BeginTxn (0x12, 4)",
     "none"},
    {"EndTxn (0x13, 6)",
     "1 vote, 1 abortReasonCode"},
    {"EndTxnEnhanced (0x3c, 28)",
     "1 vote, 2 abortReasonCode, 1 deferredVote, 2 deferredAbortReasonCode, 2 txnTune, "
     "2 version, 3 grpLeaderHi, 3 grpLeaderLo"},
    {"BackIns (0x8d, 43)",
     "3 fsID, 1 objType, 6 hl, 6 ll, 3 copyGroup, 3 mgmtClass, 6 owner, 7 objInfo, "
     "3 sizeEstimateHi, 3 sizeEstimateLo, 1 spaceWait, 1 mountWait"},
    {"ObjRtrv (0x48, 10)",
     "1 repository, 1 mountWait, 7 versIdList"},
    {"FSQryResp (0xb4, 53)",
     "6 fsName, 3 fsID, 6 fsType, 7 fsInfo, 10 dirDelimiter (1 byte), 2 codePage, "
     "5 backStartDate, 5 backCompleteDate, 3 occupancyHi, 3 occupancyLo, 3 capacityHi, "
     "3 capacityLo"},
    {"EventLog (0xe0, 30)",
     "2 eventNum, 1 severity, 2 numInserts, 1 charSet, 7 inserts, 6 msgText, 6 sourceTrail"},
    {"CRC (0x30000, 21)",
     "1 crcVer, 3 crcValue, 3 vbFollowing"},
    {"RemoteOpInit (0x20400, 57)",
     "2 verbVersion, 1 remoteMoverType, 1 operation, 1 mountWait, 6 destinationPool, 6 nodeName, "
     "11 diskList"},
    {"NoQueryRestore (0x53, 58)",
     "6 node, 3 fsID, 1 objType, 6 owner, 5 pitRestDate, 1 requestMigrInfo, 1 confirmsRequested, "
     "1 aclInfoRequested, 1 mountWait, 2 qualifierCount, 2 qualifierStart, 1 includeTopDir, "
     "1 restart, 3 maxTxnByteLimit, 3 minFileSize, 7 options, 1 processLAN, 5 timeStamp, "
     "6 stAgentName"},
    {"EndNoQueryRestore (0x55, 5)",
     "1 abortReasonCode"},
    {"RestoreQry (0x62, 20)",
     "6 node, 6 owner"},
    {"RestoreQryResp (0x63, 65)",
     "6 node, 3 fsID, 1 objType, 6 owner, 5 restStartTime, 5 pitRestDate, 1 requestMigrInfo, "
     "1 confirmsRequested, 1 aclInfoRequested, 1 mountWait, 2 qualifierCount, 2 qualifierStart, "
     "1 includeTopDir, 1 restart, 3 maxTxnByteLimit, 3 minFileSize, 7 options, 3 sessionNum"},
    {"CancelRestore (0x64, 26)",
     "3 sessionNum, 5 restStartTime"},
    {"ObjectNoQueryRestore (0x1600, 105)",
     "1 version, 6 setNode, 6 setOwner, 6 objectSetName, 1 objectSetType, 6 node, 6 owner, "
     "1 objType, 6 fsName, 6 hl, 6 ll, 5 pitDate, 1 includeTopDir, 1 confirmsRequested, "
     "3 minFileSize, 3 maxTxnByteLimit, 1 lastRequested, 3 tocSetToken, 1 dataType"},
    {"EndObjectNoQueryRestore (0x1700, 29)",
     "1 abortReasonCode"},
    {"QryAuthNodes (0x20000, 48)",
     "2 verbVersion, 1 nodeType"},
    {"QryAuthNodesResp (0x20100, 67)",
     "2 verbVersion, 6 nodeName, 6 platform, 6 policyDomain, 3 daysSinceLastAccess, "
     "3 daysSincePasswordSet, 1 locked"},
    {"QryRemoteFS (0x20200, 51)",
     "2 verbVersion, 6 nodeName"},
    {"QryRemoteFSResp (0x20300, 70)",
     "2 verbVersion, 6 fsName, 6 fsType, 3 capacityHi, 3 capacityLo, 3 occupancyHi, 3 occupancyLo"},
    {"RemoteOpInitResp (0x20500, 49)",
     "2 verbVersion, 2 resultCode, 7 handleList"},
    {"RemoteOpEndDef (0x20600, 51)",
     "2 verbVersion, 6 nodeName"},
    {"RemoteOpEndDefResp (0x20700, 106)",
     "2 verbVersion, 3 processID, 5 procStartTime, 7 procToken, 1 remoteMoverType, "
     "1 operationType, 6 sourceFsName, 6 sourceHL, 6 sourceLL, 6 destFsName, 6 destHL, 6 destLL, "
     "3 totalBytesInOpHi, 3 totalBytesInOpLo, 6 nodeName, 6 initiatingAdmin, 1 status, "
     "1 abortReasonCode, 1 valuesToIgnore"},
    {"RemoteOpProgress (0x20800, 51)",
     "2 verbVersion, 7 procToken"},
    {"RemoteOpProgressResp (0x20900, 73)",
     "2 verbVersion, 3 processID, 5 procEndTime, 3 elapsedTime, 3 bytesMovedHi, 3 bytesMovedLo, "
     "1 status, 1 abortReasonCode, 1 percentComplete, 2 statusQryDelay"},
    {"RemoteOpQry (0x20a00, 51)",
     "2 verbVersion, 6 nodeName, 1 remoteMoverType"},
    {"RemoteOpQryResp (0x20b00, 117)",
     "2 verbVersion, 7 procToken, 3 processID, 5 procStartTime, 1 remoteMoverType, "
     "1 operationType, 6 sourceFsName, 6 sourceHL, 6 sourceLL, 6 destFsName, 6 destHL, 6 destLL, "
     "3 elapsedTime, 3 bytesMovedHi, 3 bytesMovedLo, 3 totalBytesInOpHi, 3 totalBytesInOpLo, "
     "6 nodeName, 1 status, 1 percentComplete, 6 initiatingAdmin, 1 valuesToIgnore"},
    {"RemoteRefNDMPBck (0x20c00, 47)",
     "2 verbVersion"},
    {"RemoteRefNDMPRst (0x20d00, 58)",
     "2 verbVersion, 6 destFsName, 6 destHL, 6 destLL"},
    {"RemoteDataRef (0x21000, 50)",
     "2 verbVersion, 7 extentList"},
    {"RemoteOpCancel (0x21200, 51)",
     "2 verbVersion, 7 procToken"},
    {"LoadToc (0x22200, 56)",
     "2 verbVersion, 1 action, 7 idList, 3 tocSetToken, 1 mergeActive"},
    {"LoadTocResp (0x22300, 56)",
     "2 verbVersion, 3 tocSetToken, 1 status, 2 abortReasonCode, 1 percentComplete, "
     "2 statusQryDelay"},
    {"ImageObjRtrv (0x22400, 73)",
     "2 verbVersion, 3 fsID, 1 objType, 6 hl, 6 ll, 3 objIdHi, 3 objIdLo, 1 objState, "
     "3 tocSetToken"},
    {"RestoreQryEnhResp (0x65100, 75)",
     "6 node, 3 fsID, 1 objType, 6 owner, 5 restStartTime, 5 pitRestDate, 1 requestMigrInfo, "
     "1 confirmsRequested, 1 aclInfoRequested, 1 mountWait, 2 qualifierCount, 3 qualifierStart, "
     "1 includeTopDir, 1 restart, 3 maxTxnByteLimit, 3 minFileSize, 7 options, 3 sessionNum"},
    {"NoQueryRestoreEnh (0x65200, 91)",
     "1 version, 6 node, 3 fsID, 1 objType, 6 owner, 5 pitRestDate, 1 requestMigrInfo, "
     "1 confirmsRequested, 1 aclInfoRequested, 1 mountWait, 2 qualifierCount, 2 qualifierStart, "
     "1 includeTopDir, 1 restart, 3 maxTxnByteLimit, 3 minFileSize, 7 options, 1 processLAN, "
     "5 timeStamp, 6 stAgentName"},
    {"ClientTraceEnableCmd (0x60000, 50)",
     "2 verbVersion, 6 traceSettings"},
    {"ClientTraceCmdResp (0x60300, 64)",
     "2 verbVersion, 1 resp, 3 traceMax, 3 traceSegSize, 1 traceEnabled, 6 traceFileName, 6 msg"},
    {"BeginTxnEnhanced (0xc4, 20)",
     "3 txnBytesHi, 3 txnBytesLo, 1 txnFilesOnly"},
    {"Confirm (0x9, 4)",
     "none"},
    {"ConfirmResp (0xa, 5)",
     "1 resp"},
    {"ConfirmRespNum (0x56, 7)",
     "1 resp, 2 nextConfirm"},
    {"MediaMount (0x57, 36)",
     "6 devClassName, 6 volumeName, 6 hl, 6 ll, 3 versIdHi, 3 versIdLo"},
    {"MediaMountResp (0x58, 5)",
     "1 resp"},
    {"EndTxnResp (0x54, 6)",
     "1 resp, 1 confirmReq"},
    {"ObjRtrvEnhanced (0x2f400, 40)",
     "2 verbVersion, 1 repository, 1 mountWait, 3 tocSetToken, 7 versIdList"},
    {"ObjectDel (0x9a, 30)",
     "1 version, 1 repository, 3 versIdHi, 3 versIdLo"},
    {"OpenReg (0xdd, 12)",
     "6 verifier, 6 contact"},
    {"GetStats (0x10004, 33)",
     "1 version"},
    {"GetStatsResp (0x10005, 81)",
     "1 version, 3 VsAgntBytesSentHi, 3 VsAgntBytesSentLo, 3 VsAgntBytesRecvHi, "
     "3 VsAgntBytesRecvLo, 3 VsAgntDataBytesSentHi, 3 VsAgntDataBytesSentLo, "
     "3 VsAgntDataBytesRecvHi, 3 VsAgntDataBytesRecvLo"},
    {"VsTxnMcSetting (0x10006, 41)",
     "3 copyGroup, 3 mgmtClass, 1 txnType"},
    {"QryNodes (0x22500, 52)",
     "2 verbVersion, 6 nodeName, 1 nodeType"},
    {"QryNodesResp (0x22600, 68)",
     "2 verbVersion, 6 nodeName, 1 nodeType, 6 platform, 6 policyDomain, "
     "3 daysSinceLastAccess, 3 daysSincePasswordSet, 1 locked"},
    {"PSQry (0xa0, 8)",
     "6 node"},
    {"PSQryResp (0xa1, 8)",
     "7 psData"},
    {"OptQry (0xa2, 16)",
     "none"},
    {"OptQryResp (0xa3, 20)",
     "7 optData"},
    {"AuthDef (0xc1, 25)",
     "1 repository, 6 node, 6 owner, 3 fsId, 6 hl, 6 ll"},
    {"AuthDefEnhanced (0xc8, 44)",
     "1 repository, 1 version, 2 codePage, 6 node, 6 owner, 3 fsId, 6 hl, 6 ll"},
    {"AuthDel (0x3, 8)",
     "3 ruleNum"},
    {"AuthQry (0x4, 4)",
     "none"},
    {"AuthQryResp (0xc2, 29)",
     "3 ruleNum, 1 repository, 6 node, 6 owner, 3 fsId, 6 hl, 6 ll"},
    {"AuthQryRespEnhanced (0xc7, 48)",
     "1 version, 3 ruleNum, 1 repository, 6 node, 6 owner, 2 codePage, 3 fsId, 6 hl, 6 ll"},
    {"ProxyNodeBegin (0x31100, 31)",
     "1 proxBegVer, 6 targetNode, 6 platform, 2 serverAffinityID"},
    {"ProxyNodeOpResp (0x31200, 50)",
     "1 verbVer, 1 opType, 2 opRc, 6 nodeName, 6 platform, 1 compression, 1 encryption, "
     "1 archDel, 1 backDel, 1 disasterBackDel, 2 txnGroupLimit, 1 subfileBackup, "
     "1 autofsrename, 2 maxNumMP, 1 protocol, 7 eventVector, 2 serverAffinityID"},
    {"ProxyNodeEnd (0x31300, 25)",
     "1 proxEndVer"},
    {"ProxyNodeQry (0x31400, 26)",
     "1 proxQryVer, 1 qryType, 6 targetNode"},
    {"ProxyNodeQryResp (0x31500, 48)",
     "1 proxQryRVer, 2 opRc, 6 authTargetNode, 6 peerTargetNode, 6 hlAddress, 6 llAddress, "
     "1 addrType"},
    {"RegisterCad (0x31600, 38)",
     "1 registerCadVer, 6 hlAddress, 6 llAddress, 1 addrType"},
    {"RegisterCadResp (0x31700, 33)",
     "1 regCadRespVer, 3 opRC"},
    {"GetClientInfo (0x10002, 33)",
     "1 version"},
    {"GetClientInfoResp (0x10003, 37)",
     "1 version, 6 verifier, 7 lanFreeOptionsStruct"},
    {"NewClientSession (0xa5, 4)",
     "none"},
    {"SAIdentifyResp (0xbb, 45)",
     "1 version, 1 charSet, 5 serverDateTime, 6 serverName, 6 serverType, 2 serverVer, "
     "2 serverRel, 2 serverLev, 2 serverSubLev, 10 funcMap (16 bytes)"},
    {"SignOnEnhanced (0x1b, 33)",
     "2 clntVersion, 2 clntRelease, 2 clntLevel, 2 clntSubLevel, 6 clntOSLevel, 1 applType, "
     "6 userid, 2 reqUseridAuths, 2 serverAffinityID"},
    {"SignOnEnhanced2 (0x2a, 41)",
     "2 version, 2 dataOffset, 2 clntVersion, 2 clntRelease, 2 clntLevel, 2 clntSubLevel, "
     "6 clntOSLevel, 1 applType, 6 userid, 2 reqUseridAuths, 2 serverAffinityID, 6 tcpipName, "
     "6 tcpipAddr, 7 guid"},
    {"SignOnResp (0x1c, 18)",
     "6 platform, 1 resultCode, 1 regMethod, 1 compression, 1 encryption, 1 archDel, 1 backDel, "
     "1 disasterBackDel, 1 authentication, 2 txnGroupLimit"},
    {"SignOnEResp (0x1f, 29)",
     "1 resultCode, 7 eventVector, 3 commTimeout, 2 useridAuths, 2 serverAffinityID, "
     "1 subfileBackup, 1 autofsrename, 1 protocol, 2 maxNumMP"},
    {"SignOnAsAdmin (0x27, 20)",
     "6 adminName, 7 adminToken"},
    {"SignOnAsAdminResp (0x28, 16)",
     "2 authority, 1 authentication, 1 resultCode"},
    {"SignOnAuth (0x16, 8)",
     "7 authMsg"},
    {"SignOnAuthEx (0x3a, 32)",
     "7 authMsgNode, 7 authMsgUserid"},
    {"AuthResult (0x11, 12)",
     "5 lastAccess, 1 resultCode"},
    {"AuthResultEx (0x3b, 44)",
     "5 lastAccessNode, 5 lastAccessUserid, 1 resultCodeNode, 1 resultCodeUserid, "
     "7 remoteClientSessKey"},
    {"Ping (0x18, 4)",
     "none"},
    {"TimeQry (0xb6, 4)",
     "none"},
    {"TimeQryResp (0xb7, 18)",
     "5 serverDate, 5 gmtDate"},
    {"VerUpd (0xda, 12)",
     "7 oldVerifier, 7 newVerifier"},
    {"CSSchedPing (0x26, 8)",
     "6 nodeName"},
    // Backup insert, maintenance and query verbs and the query answers.
    {"BackInsEnhanced (0xc6, 79)",
     "3 fsID, 1 objType, 6 hl, 6 ll, 3 copyGroup, 3 mgmtClass, 6 owner, 7 objInfo, "
     "3 sizeEstimateHi, 3 sizeEstimateLo, 1 spaceWait, 1 mountWait, 7 recogToken, "
     "1 sendClientHdr, 7 clientDataHdr"},
    {"BackInsNorm (0x8f, 66)",
     "1 version, 6 nodeName, 6 platform, 6 domainName, 6 fsName, 1 objType, 6 hl, 6 ll, "
     "6 copyGroupName, 6 mgmtClassName, 6 owner, 7 objInfo, 3 sizeEstimateHi, "
     "3 sizeEstimateLo, 5 backupDate, 1 spaceWait, 1 mountWait"},
    {"BackInsNormEnhanced (0xc5, 104)",
     "1 version, 6 nodeName, 6 platform, 6 domainName, 6 fsName, 1 objType, 6 hl, 6 ll, "
     "6 copyGroupName, 6 mgmtClassName, 6 owner, 7 objInfo, 3 sizeEstimateHi, "
     "3 sizeEstimateLo, 5 backupDate, 1 spaceWait, 1 mountWait, 1 groupType, 3 groupObjIdHi, "
     "3 groupObjIdLo, 1 objBackState, 1 sendClientHdr, 7 clientDataHdr, 7 recogToken, "
     "7 clientEncrKey, 1 bypassRecogToken"},
    {"BackDel (0x8c, 21)",
     "3 fsID, 1 objType, 6 hl, 6 ll, 3 copyGroup"},
    {"BackUpd (0x91, 31)",
     "3 fsID, 1 objType, 6 hl, 6 ll, 3 copyGroup, 2 actionVector, 6 owner, 7 objInfo"},
    {"BackRebind (0x90, 25)",
     "3 fsID, 1 objType, 6 hl, 6 ll, 3 copyGroup, 3 newMgmtClass"},
    {"BackRename (0x96, 25)",
     "3 fsID, 1 objType, 6 hl, 6 ll, 6 newhl, 6 newll"},
    {"BackRenameEnhanced (0x97, 43)",
     "1 version, 3 fsID, 1 objType, 6 hl, 6 ll, 6 newhl, 6 newll, 1 merge, 1 forceMerge"},
    {"GroupHandler (0x3e00, 47)",
     "2 action, 1 groupType, 1 version, 3 leaderIdHi, 3 leaderIdLo, 3 objCount, 7 objList"},
    {"BackActiveQry (0x60, 9)",
     "3 fsID, 1 objType"},
    {"BackQry (0x47, 43)",
     "6 node, 3 fsID, 1 objType, 6 hl, 6 ll, 3 copyGroup, 3 mgmtClass, 6 owner, 1 objState, "
     "1 defunct, 1 ordering, 5 pitRestDate"},
    {"BackQryEnhanced3 (0x3f00, 80)",
     "6 node, 3 fsID, 1 objType, 6 hl, 6 ll, 3 copyGroup, 3 mgmtClass, 6 owner, 1 objState, "
     "5 pitRestDate, 3 versIdHi, 3 versIdLo, 1 groupType, 1 defunct, 1 ordering, 3 tocSetToken"},
    {"BackQryGroups (0x4e, 43)",
     "1 version, 6 node, 3 fsID, 6 owner, 1 groupType, 3 grpLeaderHi, 3 grpLeaderLo, "
     "1 objType, 6 hl, 1 objState, 3 tocSetToken"},
    {"PITReconQry (0x4a, 44)",
     "6 node, 3 fsID, 1 objType, 1 action, 5 fromDate, 5 toDate"},
    {"BackQryResp (0xe, 66)",
     "3 fsID, 1 objType, 6 hl, 6 ll, 3 copyGroup, 3 mgmtClass, 6 owner, 3 versIdHi, "
     "3 versIdLo, 3 restoreOrderHi, 3 restoreOrderLo, 1 mediaClass, 1 objState, 5 insDate, "
     "5 expDate, 1 defunct, 7 objInfo"},
    {"BackQryRespEnhanced2 (0x59, 94)",
     "3 fsID, 1 objType, 6 hl, 6 ll, 3 copyGroup, 3 mgmtClass, 6 owner, 3 versIdHi, "
     "3 versIdLo, 3 restoreOrder1, 3 restoreOrder2, 3 restoreOrder3, 3 restoreOrder4, "
     "3 restoreOrder5, 1 mediaClass, 1 objState, 5 insDate, 5 expDate, 1 defunct, 7 objInfo"},
    {"BackQryRespEnhanced3 (0x4d, 131)",
     "3 fsID, 1 objType, 6 hl, 6 ll, 3 copyGroup, 3 mgmtClass, 6 owner, 3 versIdHi, "
     "3 versIdLo, 3 restoreOrder1, 3 restoreOrder2, 3 restoreOrder3, 3 restoreOrder4, "
     "3 restoreOrder5, 1 mediaClass, 1 objState, 5 insDate, 5 expDate, 1 defunct, 7 objInfo, "
     "1 groupType, 3 groupObjIdHi, 3 groupObjIdLo, 3 baseRestoreOrder1, 3 baseRestoreOrder2, "
     "3 baseRestoreOrder3, 3 baseRestoreOrder4, 3 baseRestoreOrder5, 7 baseObjInfo, "
     "1 isGroupLeader, 1 tocStatus, 7 groupInfo"},
    {"BackActiveQryResp (0x61, 36)",
     "6 hl, 6 ll, 3 copyGroup, 3 mgmtClass, 6 owner, 5 insDate, 1 defunct, 7 objInfo"},
    {"ArchQryResp (0xd, 69)",
     "3 fsID, 1 objType, 6 hl, 6 ll, 3 copyGroup, 3 mgmtClass, 6 owner, 3 versIdHi, "
     "3 versIdLo, 3 restoreOrderHi, 3 restoreOrderLo, 1 mediaClass, 5 insDate, 5 expDate, "
     "6 descr, 1 defunct, 7 objInfo"},
    {"ArchQryRespEnhanced2 (0xc3, 97)",
     "3 fsID, 1 objType, 6 hl, 6 ll, 3 copyGroup, 3 mgmtClass, 6 owner, 3 versIdHi, "
     "3 versIdLo, 3 restoreOrder1, 3 restoreOrder2, 3 restoreOrder3, 3 restoreOrder4, "
     "3 restoreOrder5, 1 mediaClass, 5 insDate, 5 expDate, 6 descr, 1 defunct, 7 objInfo, "
     "1 retentionInitiated, 1 objHeld"},
    {"PITReconQryResp (0x4b, 61)",
     "1 action, 6 hl, 6 ll, 3 objIdHi, 3 objIdLo, 3 restoreOrder1, 3 restoreOrder2, "
     "3 restoreOrder3, 3 restoreOrder4, 3 restoreOrder5, 7 objInfo"},
    {"PITReconQryRespEnh (0x4c, 99)",
     "1 action, 6 hl, 6 ll, 3 objIdHi, 3 objIdLo, 3 restoreOrder1, 3 restoreOrder2, "
     "3 restoreOrder3, 3 restoreOrder4, 3 restoreOrder5, 7 objInfo, 1 objType, 1 groupType, "
     "3 groupObjIdHi, 3 groupObjIdLo, 3 baseRestoreOrder1, 3 baseRestoreOrder2, "
     "3 baseRestoreOrder3, 3 baseRestoreOrder4, 3 baseRestoreOrder5, 7 baseObjInfo"},
    {"FSAdd (0xb0, 35)",
     "6 fsName, 6 fsType, 7 fsInfo, 10 dirDelimiter (1 byte), 2 codePage, 3 occupancyHi, "
     "3 occupancyLo, 3 capacityHi, 3 capacityLo"},
    {"FSUpd (0xb1, 39)",
     "3 fsID, 2 actionVector, 6 fsName, 6 fsType, 7 fsInfo, 10 dirDelimiter (1 byte), "
     "3 occupancyHi, 3 occupancyLo, 3 capacityHi, 3 capacityLo"},
    {"FSUpdEx (0x87, 63)",
     "3 fsID, 2 actionVector, 6 fsName, 6 fsType, 7 fsInfo, 10 dirDelimiter (1 byte), "
     "3 occupancyHi, 3 occupancyLo, 3 capacityHi, 3 capacityLo, 5 dateTimeStamp, "
     "1 dateTimeInGMT, 3 maxPathLength, 3 objectCount"},
    {"FSDel (0xb2, 9)",
     "3 fsID, 1 repository"},
    {"FSQry (0xb3, 12)",
     "6 node, 6 fsName"},
    {"FSQryEnhanced (0x2f100, 41)",
     "1 version, 6 node, 6 fsName, 3 tocSetToken"},
    {"FSQryRespEnhanced (0xb5, 76)",
     "6 fsName, 3 fsID, 6 fsType, 7 fsInfo, 10 dirDelimiter (1 byte), 2 codePage, "
     "5 backStartDate, 5 backCompleteDate, 3 occupancyHi, 3 occupancyLo, 3 capacityHi, "
     "3 capacityLo, 5 incrImageDate, 1 fsRenameState, 5 deletionDate, 3 maxPathLength, "
     "3 objectCount"},
    {"ObjectDescQry (0xb8, 48)",
     "1 version, 6 node, 6 descr, 6 owner, 5 insDateLowerBound, 5 insDateUpperBound, "
     "1 objectSetType, 1 objectSetDataType"},
    {"ObjectSetQuery (0x1400, 90)",
     "1 version, 6 node, 6 owner, 6 objectSetName, 1 objectSetType, 6 descr, "
     "5 insDateLowerBound, 5 insDateUpperBound, 5 expDateLowerBound, 5 expDateUpperBound, "
     "1 objectSetDataType, 1 tocReqd"},
    {"ObjectSetContentsQuery (0x1500, 79)",
     "1 version, 6 setNode, 6 setOwner, 6 objectSetName, 1 objectSetType, 6 node, 6 owner, "
     "1 objType, 6 fsName, 6 hl, 6 ll"},
    {"FSObjectSetQry (0xba, 49)",
     "6 node, 6 fsName, 6 objSetName, 1 volType, 1 dataType"},
    {"ObjectSetforFSQuery (0x2f000, 38)",
     "2 verbVersion, 6 node, 6 fsName"},
    {"GetVolumeInfoResp (0x10001, 38)",
     "1 version, 1 volumeType, 6 volumeName, 7 recSpecs"},
    {"ArchDescQryResp (0xf, 44)",
     "6 descr, 6 fsName, 3 fsId, 6 owner, 5 insDate, 1 descrVer, 2 codePage"},    {"ArchDel (0x88, 12)",
     "3 versIdHi, 3 versIdLo"},
    {"ArchIns (0x89, 47)",
     "3 fsID, 1 objType, 6 hl, 6 ll, 3 copyGroup, 3 mgmtClass, 6 owner, 6 descr, 7 objInfo, "
     "3 sizeEstimateHi, 3 sizeEstimateLo, 1 spaceWait, 1 mountWait"},
    {"ArchUpd (0x8a, 26)",
     "3 versIdHi, 3 versIdLo, 2 actionVector, 6 owner, 7 objInfo, 6 descr"},
    {"ArchInsNorm (0x92, 83)",
     "1 version, 6 nodeName, 6 platform, 6 domainName, 6 fsName, 1 objType, 6 hl, 6 ll, "
     "6 copyGroupName, 6 mgmtClassName, 6 owner, 6 descr, 7 objInfo, 3 sizeEstimateHi, "
     "3 sizeEstimateLo, 5 archiveDate, 1 spaceWait, 1 mountWait, 7 clientEncrKey"},
    {"ArchRename (0x98, 42)",
     "1 version, 3 fsID, 1 objType, 3 versIdHi, 3 versIdLo, 6 newhl, 6 newll"},
    {"ArchQry (0x46, 67)",
     "6 node, 3 fsID, 1 objType, 6 hl, 6 ll, 3 copyGroup, 3 mgmtClass, 6 owner, 1 ordering, "
     "5 insDateLowerBound, 5 insDateUpperBound, 5 expDateLowerBound, 5 expDateUpperBound, "
     "6 descr, 1 defunct"},
    {"ArchDescQry (0x45, 46)",
     "6 node, 6 descr, 6 owner, 5 insDateLowerBound, 5 insDateUpperBound"},
    {"ObjectSignal (0x50000, 38)",
     "1 version, 1 signalType, 7 versIdList"},
};

struct ListedVerb {
  std::string name;
  uint32_t code;
  uint32_t fixedLength;
};

// Reads "Name (0xcode, length)" items separated by ", "; a text that does
// not read whole fails the test.
std::vector<ListedVerb> readVerbs(const std::string& text) {
  static const std::regex item(R"((\w+) \((0x[0-9a-f]+), (\d+)\))");
  std::vector<ListedVerb> verbs;
  size_t at = 0;
  for (std::sregex_iterator m(text.begin(), text.end(), item), end; m != end; ++m) {
    EXPECT_EQ(static_cast<size_t>(m->position()), at == 0 ? 0 : at + 2) << m->str();
    verbs.push_back({(*m)[1].str(), static_cast<uint32_t>(std::stoul((*m)[2].str(), nullptr, 16)),
                     static_cast<uint32_t>(std::stoul((*m)[3].str()))});
    at = static_cast<size_t>(m->position() + m->length());
  }
  EXPECT_EQ(at, text.size());
  return verbs;
}

struct ListedField {
  uint8_t type;
  std::string name;
  uint16_t length;  // of an inline field, else 0
};

// Reads "type name" or "type name (n byte[s])" items separated by ", ".
std::vector<ListedField> readFields(const std::string& text) {
  std::vector<ListedField> fields;
  if (text == "none") return fields;
  static const std::regex item(R"((\d+) (\w+)(?: \((\d+) bytes?\))?(, |$))");
  size_t at = 0;
  for (std::sregex_iterator m(text.begin(), text.end(), item), end; m != end; ++m) {
    EXPECT_EQ(static_cast<size_t>(m->position()), at) << m->str();
    uint16_t length = (*m)[3].matched ? static_cast<uint16_t>(std::stoul((*m)[3].str())) : 0;
    fields.push_back({static_cast<uint8_t>(std::stoul((*m)[1].str())), (*m)[2].str(), length});
    at = static_cast<size_t>(m->position() + m->length());
  }
  EXPECT_EQ(at, text.size());
  return fields;
}

TEST(VerbTable, EveryRowAsListedWithTheGivenFieldLists) {
  std::vector<ListedVerb> listed = readVerbs(kListedVerbs);
  ASSERT_EQ(listed.size(), static_cast<size_t>(kVerbTableRows));
  std::map<std::string, const ListedFields*> given;
  for (const ListedFields& f : kListedFieldLists) {
    std::vector<ListedVerb> heading = readVerbs(f.verb);
    ASSERT_EQ(heading.size(), 1u) << f.verb;
    given[heading[0].name] = &f;
  }
  size_t fieldListsSeen = 0;
  for (size_t i = 0; i < listed.size(); ++i) {
    const ListedVerb& want = listed[i];
    const verbTableEntry_t& row = verbTable[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(row.code, want.code);
    EXPECT_EQ(row.fixedLength, want.fixedLength);
    EXPECT_STREQ(row.name, want.name.c_str());
    // Every listed code is listed once, so each row is the one its code finds.
    EXPECT_STREQ(trVerbType(want.code), want.name.c_str());

    auto fieldList = given.find(want.name);
    if (fieldList == given.end()) continue;
    ++fieldListsSeen;
    ListedVerb heading = readVerbs(fieldList->second->verb)[0];
    EXPECT_EQ(heading.code, want.code);
    EXPECT_EQ(heading.fixedLength, want.fixedLength);
    std::vector<ListedField> fields = readFields(fieldList->second->fields);
    ASSERT_NE(row.fields, nullptr);
    size_t n = 0;
    for (; row.fields[n].type != kVerbFieldEnd && n < fields.size(); ++n) {
      SCOPED_TRACE(fields[n].name);
      EXPECT_EQ(row.fields[n].type, fields[n].type);
      EXPECT_STREQ(row.fields[n].name, fields[n].name.c_str());
      EXPECT_EQ(row.fields[n].length, fields[n].length);
    }
    EXPECT_EQ(n, fields.size());
    EXPECT_EQ(row.fields[n].type, kVerbFieldEnd);
  }
  EXPECT_EQ(fieldListsSeen, given.size());
  EXPECT_STREQ(trVerbType(0x77), "Unknown");
  EXPECT_STREQ(trVerbType(0x65300), "Unknown");
}

TEST(VerbTable, NoFieldListIsWiderThanItsFixedPart) {
  int described = 0;
  for (const verbTableEntry_t& row : verbTable) {
    if (row.fields == nullptr) continue;
    ++described;
    uint32_t end = row.code > 0xFF ? 12 : 4;
    for (const verbField_t* f = row.fields; f->type != kVerbFieldEnd; ++f) end += verbFieldSize(*f);
    EXPECT_LE(end, row.fixedLength) << row.name;
  }
  // Every described row is one of the lists pinned above.
  EXPECT_EQ(described, static_cast<int>(std::size(kListedFieldLists)));
}

TEST(VerbTable, FieldOffsetsOfTheDescribedVerbs) {
  auto offsets = [](const char* name) {
    std::vector<uint32_t> at;
    for (const verbTableEntry_t& row : verbTable) {
      if (std::string(row.name) != name) continue;
      uint32_t pos = row.code > 0xFF ? 12 : 4;
      for (const verbField_t* f = row.fields; f->type != kVerbFieldEnd; ++f) {
        at.push_back(pos);
        pos += verbFieldSize(*f);
      }
    }
    return at;
  };
  EXPECT_EQ(offsets("ClientTraceCmdResp"), (std::vector<uint32_t>{12, 14, 15, 19, 23, 24, 28}));
  EXPECT_EQ(offsets("EventLog"), (std::vector<uint32_t>{4, 6, 7, 9, 10, 14, 18}));
  // Offsets of the insert, query and answer tables.
  EXPECT_EQ(offsets("BackInsNormEnhanced").back(), 86u);  // bypassRecogToken
  EXPECT_EQ(offsets("BackInsNormEnhanced")[24], 82u);     // clientEncrKey
  EXPECT_EQ(offsets("BackQry"),
            (std::vector<uint32_t>{4, 8, 12, 13, 17, 21, 25, 29, 33, 34, 35, 36}));
  EXPECT_EQ(offsets("BackQryEnhanced3"),
            (std::vector<uint32_t>{12, 16, 20, 21, 25, 29, 33, 37, 41, 42, 49, 53, 57, 58, 59, 60}));
  EXPECT_EQ(offsets("BackQryGroups"),
            (std::vector<uint32_t>{4, 5, 9, 13, 17, 18, 22, 26, 27, 31, 32}));
  EXPECT_EQ(offsets("PITReconQry"), (std::vector<uint32_t>{4, 8, 12, 13, 14, 21}));
  EXPECT_EQ(offsets("GroupHandler"), (std::vector<uint32_t>{12, 14, 15, 16, 20, 24, 28}));
  EXPECT_EQ(offsets("BackRenameEnhanced"),
            (std::vector<uint32_t>{4, 5, 9, 10, 14, 18, 22, 26, 27}));
  EXPECT_EQ(offsets("BackActiveQryResp"), (std::vector<uint32_t>{4, 8, 12, 16, 20, 24, 31, 32}));
  EXPECT_EQ(offsets("BackQryRespEnhanced3").back(), 113u);  // groupInfo
  EXPECT_EQ(offsets("BackQryRespEnhanced3")[20], 78u);      // groupType
  EXPECT_EQ(offsets("ArchQryRespEnhanced2").back(), 82u);   // objHeld
  EXPECT_EQ(offsets("PITReconQryRespEnh").back(), 75u);     // baseObjInfo
  EXPECT_EQ(offsets("ArchDescQryResp"), (std::vector<uint32_t>{4, 8, 12, 16, 20, 27, 28}));
  // Offsets of the file-space and object-set tables.
  EXPECT_EQ(offsets("FSAdd"), (std::vector<uint32_t>{4, 8, 12, 16, 17, 19, 23, 27, 31}));
  EXPECT_EQ(offsets("FSUpdEx")[12], 47u);  // maxPathLength
  EXPECT_EQ(offsets("FSQryRespEnhanced")[13], 60u);  // fsRenameState
  EXPECT_EQ(offsets("FSQryRespEnhanced").back(), 72u);  // objectCount
  EXPECT_EQ(offsets("ObjectDescQry"), (std::vector<uint32_t>{4, 5, 9, 13, 17, 24, 31, 32}));
  EXPECT_EQ(offsets("ObjectSetQuery").back(), 59u);  // tocReqd
  EXPECT_EQ(offsets("ObjectSetContentsQuery").back(), 43u);  // ll
  EXPECT_EQ(offsets("ObjectSetforFSQuery"), (std::vector<uint32_t>{12, 14, 18}));
  EXPECT_EQ(offsets("GetVolumeInfoResp"), (std::vector<uint32_t>{12, 13, 14, 18}));
  EXPECT_EQ(offsets("ArchInsNorm").back(), 67u);  // clientEncrKey
  EXPECT_EQ(offsets("ArchInsNorm")[15], 58u);     // archiveDate
  EXPECT_EQ(offsets("ArchQry"),
            (std::vector<uint32_t>{4, 8, 12, 13, 17, 21, 25, 29, 33, 34, 41, 48, 55, 62, 66}));
  EXPECT_EQ(offsets("ArchRename"), (std::vector<uint32_t>{4, 5, 9, 10, 14, 18, 22}));
  EXPECT_EQ(offsets("ObjectSignal"), (std::vector<uint32_t>{12, 13, 14}));
}

}  // namespace
