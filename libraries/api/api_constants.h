/*
 * Choices of the client API library made once: the x86_64 layouts of the
 * caller's records (natural alignment; the fields in their order and widths),
 * pinned here in C and C++ alike, and the library's fixed numbers.
 */
#ifndef VLTAPI_API_CONSTANTS_H
#define VLTAPI_API_CONSTANTS_H

#include <stddef.h>

#include "libraries/api/vltapi.h"

#ifdef __cplusplus
/* Stops the build when a record of the public interface changes its shape, and names sizes and
   limits that the library's code shares. Callers are compiled on their own against these records,
   so a moved field would make the two sides read different bytes with no error at run time. Each
   pin compares a literal with sizeof or offsetof, so a deliberate change of a record means
   changing its pin too. The record sizes further down are literals as well, and many equal the
   offset where a later version's fields begin, so pins and size macros have to move together. */
#define VLTAPI_PIN(cond, what) static_assert(cond, what)
#else
#define VLTAPI_PIN(cond, what) _Static_assert(cond, what)
#endif

VLTAPI_PIN(sizeof(kvdEnvSetUp) == 4120, "kvdEnvSetUp size");
/* The three path fields start 1280 bytes apart, at 2, 1282 and 2562. A change of the path length
   therefore shows up in several pins at once, not in the size alone. */
VLTAPI_PIN(offsetof(kvdEnvSetUp, vltiDir) == 2, "vltiDir");
VLTAPI_PIN(offsetof(kvdEnvSetUp, vltiConfig) == 1282, "vltiConfig");
VLTAPI_PIN(offsetof(kvdEnvSetUp, vltiLog) == 2562, "vltiLog");
/* 3848 is a multiple of 8, as a pointer needs on x86_64, and the 8 bytes of argv lead straight to
   logName at 3856. */
VLTAPI_PIN(offsetof(kvdEnvSetUp, argv) == 3848, "argv");
VLTAPI_PIN(offsetof(kvdEnvSetUp, logName) == 3856, "logName");
VLTAPI_PIN(offsetof(kvdEnvSetUp, matchCaseSensitive) == 4112, "matchCaseSensitive");
/* The last switch fills the four bytes from 4116 to the size of 4120, which is itself a multiple
   of 8, so no padding follows it. */
VLTAPI_PIN(offsetof(kvdEnvSetUp, repeatSetUpAllowed) == 4116, "repeatSetUpAllowed");

VLTAPI_PIN(sizeof(kvdApiVersionEx) == 16, "kvdApiVersionEx size");
VLTAPI_PIN(offsetof(kvdApiVersionEx, reserved) == 12, "kvdApiVersionEx offset 12");
VLTAPI_PIN(sizeof(vltApiVersion) == 6, "vltApiVersion size");

VLTAPI_PIN(sizeof(kvdInitExIn_t) == 120, "kvdInitExIn_t size");
VLTAPI_PIN(offsetof(kvdInitExIn_t, apiVersion) == 8, "apiVersion");
VLTAPI_PIN(offsetof(kvdInitExIn_t, options) == 72, "options");
VLTAPI_PIN(offsetof(kvdInitExIn_t, dirDelimiter) == 80, "dirDelimiter");
VLTAPI_PIN(offsetof(kvdInitExIn_t, useUnicode) == 84, "useUnicode");
VLTAPI_PIN(offsetof(kvdInitExIn_t, bEncryptKeyEnabled) == 96, "bEncryptKeyEnabled");
VLTAPI_PIN(offsetof(kvdInitExIn_t, encryptionKey) == 104, "encryptionKey");
/* The offset is pinned as well as the size, because a small field slipped into padding would move
   nothing in sizeof. Here the record ends at 120, so up to four bytes at its tail could change
   unnoticed by the size pin. */
VLTAPI_PIN(offsetof(kvdInitExIn_t, numKvdBuffers) == 116, "numKvdBuffers");

VLTAPI_PIN(sizeof(kvdInitExOut_t) == 80, "kvdInitExOut_t size");
VLTAPI_PIN(offsetof(kvdInitExOut_t, serverName) == 6, "serverName");
/* serverVer takes the six bytes from 72 up to serverSubLev at 78. */
VLTAPI_PIN(offsetof(kvdInitExOut_t, serverVer) == 72, "serverVer");
VLTAPI_PIN(offsetof(kvdInitExOut_t, serverSubLev) == 78, "serverSubLev");

VLTAPI_PIN(sizeof(kvdSignOnOut_t) == 4, "kvdSignOnOut_t size");
VLTAPI_PIN(sizeof(kvdSignOnAuthEx_t) == 144, "kvdSignOnAuthEx_t size");
/* In this record length1, data2 and length2 lie at 68, 72 and 136; in kvdSoAuthResultIn_t the same
   names lie four bytes later, at 72, 76 and 140. Code that copies between the two must go field by
   field and not copy one block over the other. */
VLTAPI_PIN(offsetof(kvdSignOnAuthEx_t, length1) == 68, "length1");
VLTAPI_PIN(offsetof(kvdSignOnAuthEx_t, data2) == 72, "data2");
VLTAPI_PIN(offsetof(kvdSignOnAuthEx_t, length2) == 136, "length2");
VLTAPI_PIN(offsetof(kvdSignOnAuthEx_t, formOrRc) == 140, "formOrRc");
VLTAPI_PIN(offsetof(kvdSoAuthResultIn_t, form) == 4, "form");
VLTAPI_PIN(offsetof(kvdSoAuthResultIn_t, data1) == 8, "result data1");
VLTAPI_PIN(offsetof(kvdSoAuthResultIn_t, length1) == 72, "result length1");
VLTAPI_PIN(offsetof(kvdSoAuthResultIn_t, data2) == 76, "result data2");
VLTAPI_PIN(offsetof(kvdSoAuthResultIn_t, length2) == 140, "result length2");
VLTAPI_PIN(offsetof(kvdSoAuthResultOut_t, date1) == 6, "date1");
/* The dates lie 8 bytes apart, the pinned size of a vltDate. */
VLTAPI_PIN(offsetof(kvdSoAuthResultOut_t, date2) == 14, "date2");

VLTAPI_PIN(sizeof(kvdOptionValues) == 3732, "kvdOptionValues size");
VLTAPI_PIN(offsetof(kvdOptionValues, serverName) == 2562, "option serverName");
VLTAPI_PIN(offsetof(kvdOptionValues, commMethod) == 2628, "option commMethod");
VLTAPI_PIN(offsetof(kvdOptionValues, serverAddress) == 2630, "option serverAddress");
/* The server address has 1024 bytes, from 2630 to 3654. */
VLTAPI_PIN(offsetof(kvdOptionValues, nodeName) == 3654, "option nodeName");
VLTAPI_PIN(offsetof(kvdOptionValues, compression) == 3720, "option compression");
VLTAPI_PIN(offsetof(kvdOptionValues, passwordAccess) == 3728, "option passwordAccess");
/* The classic record has the same size as kvdOptionValues but not the same layout: commMethod and
   nodeName lie two bytes lower, at 2626 and 3652, while compression is at 3720 in both. Equal
   sizes therefore do not make the two interchangeable, and a cast would read the middle fields two
   bytes off. */
VLTAPI_PIN(sizeof(vltOptionValues) == 3732, "vltOptionValues size");
VLTAPI_PIN(offsetof(vltOptionValues, commMethod) == 2626, "classic commMethod");
VLTAPI_PIN(offsetof(vltOptionValues, nodeName) == 3652, "classic nodeName");
VLTAPI_PIN(offsetof(vltOptionValues, compression) == 3720, "classic compression");

VLTAPI_PIN(sizeof(vltDate) == 8, "vltDate size");
VLTAPI_PIN(sizeof(kvdApiSessInfo) == 1740, "kvdApiSessInfo size");
VLTAPI_PIN(offsetof(kvdApiSessInfo, serverPort) == 68, "serverPort");
VLTAPI_PIN(offsetof(kvdApiSessInfo, serverDate) == 70, "serverDate");
VLTAPI_PIN(offsetof(kvdApiSessInfo, serverType) == 78, "serverType");
VLTAPI_PIN(offsetof(kvdApiSessInfo, serverVer) == 112, "info serverVer");
VLTAPI_PIN(offsetof(kvdApiSessInfo, applType) == 120, "applType");
VLTAPI_PIN(offsetof(kvdApiSessInfo, fsDelimiter) == 137, "fsDelimiter");
VLTAPI_PIN(offsetof(kvdApiSessInfo, backupDelete) == 141, "backupDelete");
VLTAPI_PIN(offsetof(kvdApiSessInfo, txnByteLimit) == 144, "txnByteLimit");
VLTAPI_PIN(offsetof(kvdApiSessInfo, txnObjectLimit) == 148, "txnObjectLimit");
/* The two names start 65 bytes apart, at 150 and 215, and text follows at 280, again 65 bytes on.
   text then runs for 1280 bytes up to reservedZero at 1560. */
VLTAPI_PIN(offsetof(kvdApiSessInfo, authNodeName) == 150, "id");
VLTAPI_PIN(offsetof(kvdApiSessInfo, owner) == 215, "owner");
VLTAPI_PIN(offsetof(kvdApiSessInfo, text) == 280, "text");
VLTAPI_PIN(offsetof(kvdApiSessInfo, reservedZero) == 1560, "reservedZero");
/* An odd offset is right here: reservedZero is a single byte at 1560, and character arrays need no
   alignment. */
VLTAPI_PIN(offsetof(kvdApiSessInfo, domainName) == 1561, "domainName");
VLTAPI_PIN(offsetof(kvdApiSessInfo, policySetName) == 1592, "policySetName");
/* The date's 8 bytes end at 1632, exactly where defaultMCName starts. */
VLTAPI_PIN(offsetof(kvdApiSessInfo, policyActivationDate) == 1624, "policyActivationDate");
VLTAPI_PIN(offsetof(kvdApiSessInfo, defaultMCName) == 1632, "defaultMCName");
VLTAPI_PIN(offsetof(kvdApiSessInfo, policyValue1) == 1664, "policyValue1");
VLTAPI_PIN(offsetof(kvdApiSessInfo, policyValue2) == 1666, "policyValue2");
VLTAPI_PIN(offsetof(kvdApiSessInfo, serverName) == 1668, "serverName");
VLTAPI_PIN(offsetof(kvdApiSessInfo, archiveRetentionProtection) == 1736, "retention");

VLTAPI_PIN(offsetof(vltRCMsgExIn_t, handle) == 4, "rcmsg handle");
/* rc has the two bytes from 8 to 10, so the return code passes through this record as a 16-bit
   value. */
VLTAPI_PIN(offsetof(vltRCMsgExIn_t, rc) == 8, "rcmsg rc");
VLTAPI_PIN(offsetof(vltRCMsgExIn_t, english) == 10, "rcmsg english");
VLTAPI_PIN(offsetof(vltRCMsgExOut_t, msg) == 8, "rcmsg out msg");

VLTAPI_PIN(offsetof(kvdTraceExIn_t, text) == 8, "trace text");
VLTAPI_PIN(offsetof(kvdTraceExIn_t, traceOn) == 16, "trace switch");
VLTAPI_PIN(offsetof(vltTraceOpsIn_t, operation) == 2, "trace operation");
VLTAPI_PIN(offsetof(vltTraceOpsIn_t, fileName) == 8, "trace file");
VLTAPI_PIN(offsetof(vltTraceOpsIn_t, classList) == 16, "trace classes");

/* The total-bytes field of kvdEndSendObjExOut_t is pinned at offset 4, which natural alignment
   would not allow for a plain 8-byte integer. Such counts are handled as separate halves, as the
   buffer test does when it reads totalBytesSent.lo. */
VLTAPI_PIN(sizeof(dsStruct64_t) == 8, "dsStruct64_t");
VLTAPI_PIN(offsetof(kvdRegFSData, fsName) == 8, "register fsName");
VLTAPI_PIN(offsetof(kvdRegFSData, occupancy) == 24, "register occupancy");
VLTAPI_PIN(offsetof(kvdRegFSData, fsInfoLength) == 40, "register fsInfoLength");
VLTAPI_PIN(offsetof(kvdRegFSData, fsInfo) == 42, "register fsInfo");
VLTAPI_PIN(sizeof(kvdRegFSData) == 544, "kvdRegFSData size");
/* In the update record occupancy, fsInfo and the size are each 8 less than in the registration
   record: 16 for 24, 34 for 42 and 536 for 544. The fields have to be carried across by name. */
VLTAPI_PIN(offsetof(kvdFSUpd, occupancy) == 16, "update occupancy");
VLTAPI_PIN(offsetof(kvdFSUpd, fsInfo) == 34, "update fsInfo");
VLTAPI_PIN(sizeof(kvdFSUpd) == 536, "kvdFSUpd size");

/* The marker in front of an API file space's information: seven "3", a
 * zero, the writer (3 registration, 4 update) and three bytes of the
 * application kind. */
#define VLTAPI_FS_MARKER_LENGTH 12
/* Both maxima fit the information field of their record: registration leaves 544 - 42 = 502 bytes
   and update 536 - 34 = 502. The marker is 7 + 1 + 1 + 3 = 12 bytes long, so 480 bytes with a
   marker in front make 492. */
#define VLTAPI_FS_INFO_REGISTER_MAX 480
#define VLTAPI_FS_INFO_UPDATE_MAX 500

/* The modulus of the pass-phrase keys: 2^27 - 39, a prime. Keys stored by
 * applications depend on it. */
#define VLTAPI_KEY_MODULUS 134217689

/* Eye-catchers of the anchor and of its session data. */
#define VLTAPI_ANCHOR_MAGIC 0x22222222u
#define VLTAPI_SESSDATA_MAGIC 0x11111111u

/* Prefix of the trace listener's FIFO names. */
#define VLTAPI_TRACE_FIFO_PREFIX "/tmp/KvdTraceTargetAPI"

/* A return-code line is cut to this many bytes plus its terminator. */
#define VLTAPI_RC_LINE_MAX 1023

/* The generated client encryption key keeps at most this many characters. */
#define VLTAPI_GENERATED_KEY_MAX 59

/* Query responses: the size of each record version, the bytes a caller must
 * offer and numBytes after a record. */
VLTAPI_PIN(sizeof(kvdObjName) == 2309, "kvdObjName size");
VLTAPI_PIN(offsetof(kvdQryRespArchiveData, copyGroup) == 2312, "archive copyGroup");
VLTAPI_PIN(offsetof(kvdQryRespArchiveData, descr) == 2446, "archive descr");
VLTAPI_PIN(offsetof(kvdQryRespArchiveData, restoreOrderExt) == 2960, "archive restoreOrderExt");
/* compressObj is the field that version 2 of the archive record does not have, so its offset of
   2988 is also the size of that version. */
VLTAPI_PIN(offsetof(kvdQryRespArchiveData, compressObj) == 2988, "archive compressObj");
VLTAPI_PIN(sizeof(kvdQryRespArchiveData) == 2992, "kvdQryRespArchiveData size");
VLTAPI_PIN(offsetof(kvdQryRespBackupData, objState) == 2429, "backup objState");
/* The backup record grew by adding fields at the end. The offset of the first field of a new
   version is the size of the version before it: 2732, 3024, 3036 and 3056 are the ends of versions
   2 to 5. A field inserted in the middle would break callers that use an earlier version. */
VLTAPI_PIN(offsetof(kvdQryRespBackupData, groupLeaderObjId) == 2732, "backup version 2 end");
VLTAPI_PIN(offsetof(kvdQryRespBackupData, fsID) == 3020, "backup fsID");
VLTAPI_PIN(offsetof(kvdQryRespBackupData, compressObj) == 3024, "backup version 3 end");
VLTAPI_PIN(offsetof(kvdQryRespBackupData, bIsOpenGroup) == 3032, "backup bIsOpenGroup");
VLTAPI_PIN(offsetof(kvdQryRespBackupData, tocStatus) == 3036, "backup version 4 end");
VLTAPI_PIN(offsetof(kvdQryRespBackupData, groupInfo) == 3048, "backup groupInfo");
VLTAPI_PIN(offsetof(kvdQryRespBackupData, encryptionType) == 3056, "backup version 5 end");
VLTAPI_PIN(sizeof(kvdQryRespBackupData) == 3064, "kvdQryRespBackupData size");
VLTAPI_PIN(sizeof(kvdGroupInfo) == 12, "kvdGroupInfo size");
VLTAPI_PIN(offsetof(kvdQryARespBackupData, insDate) == 2412, "active insDate");
VLTAPI_PIN(sizeof(kvdQryARespBackupData) == 2680, "kvdQryARespBackupData size");
VLTAPI_PIN(offsetof(kvdQryRespFSData, fsInfo) == 1078, "file space fsInfo");
/* Here too a version ends where the next one's first field begins. Version 2 adds 16 bytes, from
   1580 to 1596, and versions 3 and 4 add 8 each, to 1604 and 1612. */
VLTAPI_PIN(offsetof(kvdQryRespFSData, backStartDate) == 1580, "file space version 1 end");
VLTAPI_PIN(offsetof(kvdQryRespFSData, incrImageDate) == 1596, "file space version 2 end");
VLTAPI_PIN(offsetof(kvdQryRespFSData, bIsUnicode) == 1604, "file space version 3 end");
VLTAPI_PIN(sizeof(kvdQryRespFSData) == 1612, "kvdQryRespFSData size");
VLTAPI_PIN(sizeof(kvdQryRespProxyNodeData) == 262, "kvdQryRespProxyNodeData size");
VLTAPI_PIN(offsetof(kvdQryRespProxyNodeData, llAddress) == 197, "proxy llAddress");
VLTAPI_PIN(offsetof(kvdQryRespBackupSetData, platform) == 132, "backup set platform");
VLTAPI_PIN(offsetof(kvdQryRespBackupSetData, bkSetName) == 1174, "backup set bkSetName");
VLTAPI_PIN(offsetof(kvdQryRespBackupSetData, baseDataType) == 2199, "backup set baseDataType");
VLTAPI_PIN(offsetof(kvdQryRespBackupSetData, tocExists) == 2200, "backup set tocExists");
VLTAPI_PIN(offsetof(kvdQryRespBackupSetData, insDate) == 2460, "backup set insDate");
VLTAPI_PIN(offsetof(kvdQryRespBackupSetData, objId) == 2468, "backup set objId");
VLTAPI_PIN(offsetof(kvdQryRespBackupSetData, retention) == 2508, "backup set retention");
VLTAPI_PIN(sizeof(kvdQryRespBackupSetData) == 2512, "kvdQryRespBackupSetData size");

/* Each size from here to the file space sizes repeats a number pinned above, either an offset or a
   whole record. Writing through the full struct for a caller with an older version would run past
   the end of that caller's memory, so the size of the version is what counts. */
#define VLTAPI_ARCH_RESP_V2_SIZE 2988
#define VLTAPI_ARCH_RESP_SIZE 2992
#define VLTAPI_BACK_RESP_V2_SIZE 2732
#define VLTAPI_BACK_RESP_V3_SIZE 3024
#define VLTAPI_BACK_RESP_V4_SIZE 3036
#define VLTAPI_BACK_RESP_V5_SIZE 3056
#define VLTAPI_BACK_RESP_V6_SIZE 3064
#define VLTAPI_ABACK_RESP_SIZE 2680
#define VLTAPI_PROXY_RESP_SIZE 262
#define VLTAPI_BACKUPSET_RESP_SIZE 2512
#define VLTAPI_FS_RESP_V1_SIZE 1580
#define VLTAPI_FS_RESP_V2_SIZE 1596
#define VLTAPI_FS_RESP_V3_SIZE 1604
#define VLTAPI_FS_RESP_V4_SIZE 1612
/* The classic archive and backup records of version 1 end after objInfo. */
#define VLTAPI_CLASSIC_ARCH_RESP_V1_SIZE 2960
#define VLTAPI_CLASSIC_BACK_RESP_V1_SIZE 2704
/* One byte shorter than kvdObjName with its 2309 bytes, so arrays or enclosing records of the two
   name types do not line up. */
VLTAPI_PIN(sizeof(S_vltObjName) == 2308, "S_vltObjName size");
/* An 8-byte date at 26 ends at 34, and tocSetToken starts at 36, the next multiple of 4. The
   classic backup query has its pitDate at 26 as well. */
VLTAPI_PIN(offsetof(kvdQryBackupData, pitDate) == 26, "backup pitDate");
VLTAPI_PIN(offsetof(kvdQryBackupData, tocSetToken) == 36, "backup tocSetToken");
VLTAPI_PIN(offsetof(kvdQryBackupGroups, tocSetToken) == 36, "groups tocSetToken");
VLTAPI_PIN(offsetof(kvdQryArchiveData, insDateLowerBound) == 24, "archive insDateLowerBound");
VLTAPI_PIN(offsetof(vltQryArchiveData, descr) == 56, "classic archive descr");
VLTAPI_PIN(offsetof(vltQryBackupData, pitDate) == 26, "classic backup pitDate");
VLTAPI_PIN(offsetof(vltQryBackupGroups, objType) == 32, "classic groups objType");

VLTAPI_PIN(sizeof(kvdMcBindKey) == 108, "kvdMcBindKey size");
VLTAPI_PIN(offsetof(kvdMcBindKey, backupCgExists) == 36, "backupCgExists");
VLTAPI_PIN(offsetof(kvdMcBindKey, archiveCopyDest) == 75, "archiveCopyDest");
VLTAPI_PIN(sizeof(kvdQryRespMCData) == 290, "kvdQryRespMCData size");
VLTAPI_PIN(offsetof(kvdQryRespMCDetailData, archDet.retainInit) == 372, "archive retainInit");
VLTAPI_PIN(offsetof(kvdQryRespMCDetailData, archDet.retainMin) == 374, "archive retainMin");
VLTAPI_PIN(offsetof(kvdQryRespMCDetailData, backupDet.destName) == 420, "backup destName");
VLTAPI_PIN(offsetof(kvdQryRespMCDetailData, backupDet.bLanFreeDest) == 452, "backup bLanFreeDest");
VLTAPI_PIN(sizeof(kvdQryRespMCDetailData) == 460, "kvdQryRespMCDetailData size");
VLTAPI_PIN(offsetof(kvdLoadTocIn_t, tocSetToken) == 16, "load tocSetToken");
VLTAPI_PIN(sizeof(kvdLoadTocIn_t) == 24, "kvdLoadTocIn_t size");
VLTAPI_PIN(offsetof(kvdLoadTocOut_t, abortReasonCode) == 10, "load abortReasonCode");
VLTAPI_PIN(offsetof(kvdLoadTocOut_t, statusQryDelay) == 14, "load statusQryDelay");
VLTAPI_PIN(sizeof(kvdLoadTocOut_t) == 16, "kvdLoadTocOut_t size");
#define VLTAPI_MC_RESP_SIZE 290
/* 436 and 448 both fall between the pinned offsets 420 and 452 of the current record, so unlike
   the backup sizes they cannot be read off the offsets above. 460 is the size of the whole current
   record. */
#define VLTAPI_MC_DETAIL_V1_SIZE 436
#define VLTAPI_MC_DETAIL_V2_SIZE 448
#define VLTAPI_MC_DETAIL_V3_SIZE 460

/* The records of the transaction calls. */
VLTAPI_PIN(sizeof(DataBlk) == 32, "DataBlk size");
/* bufferPtr takes the 8 bytes from 16 to 24, and numBytesCompressed follows directly. The size of
   32 keeps arrays of blocks aligned for the pointer. */
VLTAPI_PIN(offsetof(DataBlk, bufferPtr) == 16, "DataBlk bufferPtr");
VLTAPI_PIN(offsetof(DataBlk, numBytesCompressed) == 24, "DataBlk numBytesCompressed");
VLTAPI_PIN(offsetof(kvdObjAttr, sizeEstimate) == 68, "attr sizeEstimate");
VLTAPI_PIN(offsetof(kvdObjAttr, objInfoLength) == 80, "attr objInfoLength");
VLTAPI_PIN(offsetof(kvdObjAttr, objInfo) == 88, "attr objInfo");
VLTAPI_PIN(offsetof(kvdObjAttr, mcNameP) == 96, "attr mcNameP");
/* The classic vltObjAttr has 104 bytes and so ends exactly where this field begins. The overrides
   at 104 and 108 may be read from a record of the newer version and not from a classic one, where
   they would lie behind its end. */
VLTAPI_PIN(offsetof(kvdObjAttr, compressOverride) == 104, "attr compressOverride");
VLTAPI_PIN(offsetof(kvdObjAttr, compressAlwaysOverride) == 108, "attr compressAlwaysOverride");
VLTAPI_PIN(sizeof(kvdObjAttr) == 112, "kvdObjAttr size");
VLTAPI_PIN(sizeof(vltObjAttr) == 104, "vltObjAttr size");
VLTAPI_PIN(offsetof(kvdEndSendObjExOut_t, totalBytesSent) == 4, "end totalBytesSent");
VLTAPI_PIN(offsetof(kvdEndSendObjExOut_t, encryptionType) == 32, "end encryptionType");
VLTAPI_PIN(offsetof(kvdEndTxnExOut_t, groupLeaderObjId) == 4, "end txn leader");
VLTAPI_PIN(offsetof(kvdRequestBufferOut_t, dataPtr) == 8, "request dataPtr");
/* The buffer test fills this record by position: version, handle, buffer handle, pointer, count. A
   reordering of fields would mix up the values there, even where the types still let it compile. */
VLTAPI_PIN(offsetof(kvdSendBufferDataIn_t, numBytes) == 24, "send numBytes");
VLTAPI_PIN(sizeof(kvdDelInfo) == 24, "kvdDelInfo size");
VLTAPI_PIN(offsetof(kvdDelArch, objId) == 4, "delete objId");
VLTAPI_PIN(offsetof(kvdDelBack, copyGroup) == 16, "delete copyGroup");

/* The classic attribute record ends before the two version-3 fields. */
#define VLTAPI_CLASSIC_ATTR_SIZE 104
/* The object-information header in front of the caller's objInfo. */
#define VLTAPI_OBJINFO_HEADER_LENGTH 22
/* The stream header in front of an object's first data byte, and the
 * marker byte (or 10-byte data header) in front of it. */
#define VLTAPI_STREAM_HEADER_LENGTH 10
/* A library-owned send buffer is one extended data verb: the data behind a
 * 12-byte header. */
#define VLTAPI_BUFFER_HEADER_LENGTH 12

/* The text that marks the path of an open group's temporary leader, behind
 * three directory delimiters. */
#define VLTAPI_OPEN_GROUP_MARKER "KVD_TEMP_GROUP_LEADER"

/* The records of password change, events, access rules, groups, updates,
 * remote operations and their queries. */
VLTAPI_PIN(offsetof(kvdLogExIn_t, logFlags) == 16, "log logFlags");
VLTAPI_PIN(offsetof(kvdLogExIn_t, appName) == 32, "log appName");
VLTAPI_PIN(offsetof(kvdQryRespAccessData, objName) == 132, "access objName");
/* From objName at 132 there are 2312 bytes up to here, room for a kvdObjName of 2309 bytes and the
   padding up to a multiple of 4. */
VLTAPI_PIN(offsetof(kvdQryRespAccessData, accessType) == 2444, "access accessType");
VLTAPI_PIN(sizeof(kvdQryRespAccessData) == 2452, "kvdQryRespAccessData size");
VLTAPI_PIN(sizeof(vltQryRespAccessData) == 2448, "vltQryRespAccessData size");
VLTAPI_PIN(offsetof(kvdRenameIn_t, newHl) == 24, "rename newHl");
VLTAPI_PIN(offsetof(kvdRemoteInitIn_t, nodeName) == 36, "remote init nodeName");
VLTAPI_PIN(offsetof(kvdRemoteInitIn_t, fsName) == 108, "remote init fsName");
/* mode follows fsName after 1025 bytes, 108 + 1025 = 1133. Three bytes later modeGiven starts at
   1136, a multiple of 4, and fills the record to 1140. */
VLTAPI_PIN(offsetof(kvdRemoteInitIn_t, mode) == 1133, "remote init mode");
VLTAPI_PIN(offsetof(kvdRemoteInitIn_t, modeGiven) == 1136, "remote init modeGiven");
VLTAPI_PIN(sizeof(kvdRemoteInitIn_t) == 1140, "kvdRemoteInitIn_t size");
VLTAPI_PIN(offsetof(kvdRemoteBeginOut_t, procToken) == 16, "begin procToken");
VLTAPI_PIN(offsetof(kvdRemoteBeginOut_t, totalBytesInOp) == 4664, "begin totalBytesInOp");
VLTAPI_PIN(offsetof(kvdRemoteBeginOut_t, status) == 4802, "begin status");
VLTAPI_PIN(offsetof(kvdRemoteBeginOut_t, valuesToIgnore) == 4804, "begin valuesToIgnore");
VLTAPI_PIN(offsetof(kvdRemoteRefIn_t, destFsName) == 6, "ref destFsName");
VLTAPI_PIN(offsetof(kvdRemoteProgressOut_t, bytesMoved) == 20, "progress bytesMoved");
VLTAPI_PIN(offsetof(kvdRemoteProgressOut_t, percentComplete) == 30, "progress percent");
VLTAPI_PIN(sizeof(kvdRemoteProgressOut_t) == 32, "kvdRemoteProgressOut_t size");
VLTAPI_PIN(offsetof(kvdImageObjRtrvIn_t, objId) == 1292, "image objId");
VLTAPI_PIN(sizeof(kvdImageObjRtrvIn_t) == 1308, "kvdImageObjRtrvIn_t size");
VLTAPI_PIN(offsetof(kvdQryRespAuthNodeData, policyDomain) == 84, "auth node domain");
VLTAPI_PIN(sizeof(kvdQryRespAuthNodeData) == 128, "kvdQryRespAuthNodeData size");
VLTAPI_PIN(offsetof(kvdQryRespRemoteFSData, occupancy) == 1060, "remote fs occupancy");
VLTAPI_PIN(sizeof(kvdQryRespRemoteFSData) == 1076, "kvdQryRespRemoteFSData size");
VLTAPI_PIN(offsetof(kvdQryRemoteProcessData, remoteMoverType) == 67, "remote process mover");
VLTAPI_PIN(offsetof(kvdQryRespRemoteProcessData, elapsedTime) == 4664, "process elapsed");
VLTAPI_PIN(offsetof(kvdQryRespRemoteProcessData, nodeName) == 4684, "process nodeName");
VLTAPI_PIN(offsetof(kvdQryRespRemoteProcessData, initiatingAdmin) == 4751, "process admin");
VLTAPI_PIN(offsetof(kvdQryRespRemoteProcessData, valuesToIgnore) == 4817, "process ignore");
VLTAPI_PIN(sizeof(kvdQryRespRemoteProcessData) == 4820, "kvdQryRespRemoteProcessData size");
/* These three sizes equal the sizeof pins of their records above, 128, 1076 and 4820. */
#define VLTAPI_AUTH_NODE_RESP_SIZE 128
#define VLTAPI_REMOTE_FS_RESP_SIZE 1076
#define VLTAPI_REMOTE_PROCESS_RESP_SIZE 4820
/* The version of the rule entries kvdQueryAccess hands out. */
#define VLTAPI_ACCESS_ENTRY_VERSION 1

#endif /* VLTAPI_API_CONSTANTS_H */
