/*
 * libvltapi: the client API library. A program links it to open sessions
 * with the storage-management server through numbered handles.
 *
 * Every call returns a 16-bit return code (0 for success). Every record
 * starts with its structure version, which the caller sets. Layouts are
 * those of x86_64 with natural alignment; api_constants.h pins them.
 *
 * This header compiles alone as C11 and as C++.
 */
#ifndef VLTAPI_H
#define VLTAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VLTAPI_EXPORT __attribute__((visibility("default")))

typedef int16_t vltRC_t;
typedef uint32_t vltHandle_t;

/* The library's version. */
#define VLTAPI_VERSION 6
#define VLTAPI_RELEASE 1
#define VLTAPI_LEVEL 5
#define VLTAPI_SUBLEVEL 0

#define VLT_PATH_LENGTH 1280
#define VLT_MSG_LENGTH 1024

/* ---- Process set-up ---------------------------------------------------- */

/* Set-up record, versions 1 to 4. An empty text means "not given". */
typedef struct {
  uint16_t stVersion;
  char vltiDir[VLT_PATH_LENGTH];    /* the library's own files (catalogue) */
  char vltiConfig[VLT_PATH_LENGTH]; /* the client user options file */
  char vltiLog[VLT_PATH_LENGTH];    /* directory of the log files */
  char** argv;                      /* the caller's arguments, or null */
  char logName[256];                /* version 2: error log file name */
  uint32_t matchCaseSensitive;      /* version 3: case-sensitive include/exclude */
  uint32_t repeatSetUpAllowed;      /* version 4: a second set-up is a no-op */
} kvdEnvSetUp;
typedef kvdEnvSetUp vltEnvSetUp;

/* mtFlag 1: the caller is multi-threaded. 0, or 2041 when already set up
 * (unless a version 4 record allows the repeat), or the failing step's code. */
VLTAPI_EXPORT vltRC_t kvdSetUp(uint32_t mtFlag, kvdEnvSetUp* setUp);
VLTAPI_EXPORT vltRC_t vltSetUp(uint32_t mtFlag, vltEnvSetUp* setUp);
/* 0, or 2041 while handles are open. */
VLTAPI_EXPORT vltRC_t kvdCleanUp(uint32_t mtFlag);
VLTAPI_EXPORT vltRC_t vltCleanUp(uint32_t mtFlag);

/* ---- Versions ----------------------------------------------------------- */

typedef struct {
  uint16_t version;
  uint16_t release;
  uint16_t level;
} vltApiVersion;

typedef struct {
  uint16_t stVersion;
  uint16_t version;
  uint16_t release;
  uint16_t level;
  uint16_t subLevel;
  uint32_t reserved; /* cleared by the library when stVersion is above 1 */
} kvdApiVersionEx;

VLTAPI_EXPORT void vltQueryApiVersion(vltApiVersion* version);
VLTAPI_EXPORT void vltQueryApiVersionEx(kvdApiVersionEx* version);
VLTAPI_EXPORT void kvdQueryApiVersionEx(kvdApiVersionEx* version);

/* ---- Session start ------------------------------------------------------ */

typedef struct {
  uint16_t stVersion;           /* 1 to 4 */
  kvdApiVersionEx* apiVersion;  /* required */
  const char* nodeName;         /* null or empty: from the options */
  const char* ownerName;
  const char* nodePassword;     /* at most 64 characters */
  const char* userName;         /* administrative user for the enhanced sign-on */
  const char* userPassword;
  const char* applType;         /* at most 16 characters */
  const char* configfile;
  const char* options;          /* "-NAME=value ..." */
  char dirDelimiter;            /* 0: '/' */
  uint32_t useUnicode;
  uint32_t crossPlatform;
  uint32_t runAsService;        /* version 3 */
  uint32_t bEncryptKeyEnabled;  /* version 4 */
  const char* encryptionKey;    /* version 4, at most 64 characters */
  uint32_t useKvdBuffers;       /* version 4 */
  uint8_t numKvdBuffers;        /* version 4, 1 to 255 */
} kvdInitExIn_t;
typedef kvdInitExIn_t vltInitExIn_t;

typedef struct {
  uint16_t stVersion;     /* 2 or more asks for the fields after userAuthority */
  uint16_t userAuthority;
  uint16_t infoRC;
  char serverName[65];
  uint16_t serverVer;
  uint16_t serverRel;
  uint16_t serverLev;
  uint16_t serverSubLev;
} kvdInitExOut_t;
typedef kvdInitExOut_t vltInitExOut_t;

VLTAPI_EXPORT vltRC_t kvdInitEx(vltHandle_t* handle, kvdInitExIn_t* in, kvdInitExOut_t* out);
VLTAPI_EXPORT vltRC_t vltInitEx(vltHandle_t* handle, vltInitExIn_t* in, vltInitExOut_t* out);
VLTAPI_EXPORT vltRC_t vltInit(vltHandle_t* handle, vltApiVersion* version, const char* nodeName,
                              const char* ownerName, const char* password, const char* applType,
                              const char* configfile, const char* options);

/* Administrative sign-on. */
typedef struct {
  uint16_t stVersion;
  const char* nodeName;
  const char* ownerName;
  const char* reserved1;
  const char* userName;
  const char* reserved2;
  const char* applType;
  const char* configfile;
  const char* options;
  char dirDelimiter;
  uint32_t useUnicode;
  uint32_t crossPlatform;
} kvdSignOnIn_t;

typedef struct {
  uint16_t stVersion;
  uint16_t userAuthority;
} kvdSignOnOut_t;

VLTAPI_EXPORT vltRC_t kvdSignOnAsAdmin(vltHandle_t* handle, kvdSignOnIn_t* in,
                                       kvdSignOnOut_t* out);

/* The caller-driven authentication exchange. */
typedef struct {
  uint16_t stVersion;
  unsigned char data1[64];
  uint32_t length1;
  unsigned char data2[64];
  uint32_t length2;
  uint32_t formOrRc; /* in: 1 single-buffer form, 0 two-buffer form; out: the code */
} kvdSignOnAuthEx_t;

typedef struct {
  uint16_t stVersion;
  uint32_t form; /* 1 single-buffer, 0 two-buffer */
  unsigned char data1[64];
  uint32_t length1;
  unsigned char data2[64];
  uint32_t length2;
} kvdSoAuthResultIn_t;

typedef struct {
  uint16_t stVersion;
  uint16_t reason1;
  uint16_t reason2;
  unsigned char date1[8];
  unsigned char date2[8];
} kvdSoAuthResultOut_t;

typedef struct {
  uint32_t stVersion;
  const char* nodeName;
  uint32_t noSignOn; /* 1: do not sign on again */
} kvdBeginVerifierUpdateIn_t;

VLTAPI_EXPORT vltRC_t kvdSignOnAuthEx(vltHandle_t handle, kvdSignOnAuthEx_t* in,
                                      kvdSignOnAuthEx_t* out);
VLTAPI_EXPORT vltRC_t kvdSoAuthResult(vltHandle_t* handle, kvdSoAuthResultIn_t* in,
                                      kvdSoAuthResultOut_t* out);
VLTAPI_EXPORT vltRC_t kvdBeginVerifierUpdate(vltHandle_t handle, kvdBeginVerifierUpdateIn_t* in,
                                             uint16_t* out);
VLTAPI_EXPORT vltRC_t kvdVerifierUpdate(vltHandle_t handle, kvdSignOnAuthEx_t* in,
                                        uint16_t* out);

/* ---- Options -------------------------------------------------------------- */

typedef struct {
  uint16_t stVersion;
  char libraryDir[VLT_PATH_LENGTH];
  char configFile[VLT_PATH_LENGTH];
  char serverName[66];
  uint16_t commMethod; /* 1 TCP/IP, 2 named pipes, 3 shared memory */
  char serverAddress[1024];
  char nodeName[66];
  uint32_t compression;
  uint32_t compressAlways;
  uint32_t passwordAccess; /* 1 generate, 0 prompt */
} kvdOptionValues;

typedef struct {
  char libraryDir[VLT_PATH_LENGTH];
  char configFile[VLT_PATH_LENGTH];
  char serverName[66];
  uint16_t commMethod;
  char serverAddress[1024];
  char nodeName[68];
  uint32_t compression;
  uint32_t compressAlways;
  uint32_t passwordAccess;
} vltOptionValues;

VLTAPI_EXPORT vltRC_t kvdQuerySessOptions(vltHandle_t handle, kvdOptionValues* values);
VLTAPI_EXPORT vltRC_t vltQuerySessOptions(vltHandle_t handle, vltOptionValues* values);
VLTAPI_EXPORT vltRC_t kvdQueryCliOptions(kvdOptionValues* values);
VLTAPI_EXPORT vltRC_t vltQueryCliOptions(vltOptionValues* values);

/* ---- Session information and terminate --------------------------------- */

typedef struct {
  uint16_t year; /* host order */
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
} vltDate;

typedef struct {
  uint16_t stVersion;
  char serverAddress[66];
  uint16_t serverPort;
  vltDate serverDate;
  char serverType[34];
  uint16_t serverVer;
  uint16_t serverRel;
  uint16_t serverLev;
  uint16_t serverSubLev;
  char applType[17];
  char fsDelimiter;
  char dirDelimiter;
  uint8_t compression;
  uint8_t archiveDelete;
  uint8_t backupDelete;
  uint32_t txnByteLimit;
  uint16_t txnObjectLimit;
  char authNodeName[65];
  char owner[65];
  char text[VLT_PATH_LENGTH];
  uint8_t reservedZero;
  char domainName[31];
  char policySetName[32];
  vltDate policyActivationDate;
  char defaultMCName[32];
  uint16_t policyValue1;
  uint16_t policyValue2;
  char serverName[65];
  uint32_t archiveRetentionProtection; /* version 3 */
} kvdApiSessInfo;
typedef kvdApiSessInfo vltApiSessInfo;

VLTAPI_EXPORT vltRC_t kvdQuerySessInfo(vltHandle_t handle, kvdApiSessInfo* info);
VLTAPI_EXPORT vltRC_t vltQuerySessInfo(vltHandle_t handle, vltApiSessInfo* info);
/* 0; 2014 for an unknown handle; 2044 while library buffers are held. */
VLTAPI_EXPORT vltRC_t kvdTerminate(vltHandle_t handle);
VLTAPI_EXPORT vltRC_t vltTerminate(vltHandle_t handle);

/* ---- Return-code messages --------------------------------------------------- */

typedef struct {
  uint16_t stVersion;
  vltHandle_t handle;
  int16_t rc;
  uint8_t english; /* 0 the catalogue's language, 1 English */
} vltRCMsgExIn_t;

typedef struct {
  uint32_t stVersion;
  char* msg; /* at least VLT_MSG_LENGTH bytes */
} vltRCMsgExOut_t;

/* The line "VLMnnnnS (RCcode) text" into msg (VLT_MSG_LENGTH bytes). */
VLTAPI_EXPORT vltRC_t kvdRCMsg(vltHandle_t handle, int16_t rc, char* msg);
VLTAPI_EXPORT vltRC_t vltRCMsg(vltHandle_t handle, int16_t rc, char* msg);
VLTAPI_EXPORT vltRC_t vltRCMsgEx(vltRCMsgExIn_t* in, vltRCMsgExOut_t* out);

/* ---- Trace, cipher and key helpers --------------------------------------- */

/* A line of the caller's own in the library's trace. */
typedef struct {
  uint32_t stVersion;
  vltHandle_t handle;
  const char* text;
  uint8_t traceOn; /* non-zero: write the line whatever the trace classes */
} kvdTraceExIn_t;

/* Tracing at run time: 1 start into fileName and enable classList,
 * 2 close the trace, 3 enable classList. */
typedef struct {
  uint16_t stVersion;
  uint8_t operation;
  const char* fileName;
  const char* classList;
} vltTraceOpsIn_t;

/* 2041 before kvdSetUp (handle 0), the handle's code otherwise. */
VLTAPI_EXPORT vltRC_t vltTrace(vltHandle_t handle, const char* text);
VLTAPI_EXPORT vltRC_t kvdTrace(vltHandle_t handle, const char* text);
VLTAPI_EXPORT vltRC_t kvdTraceEx(kvdTraceExIn_t* in);
/* 109 for an incomplete operation. */
VLTAPI_EXPORT vltRC_t vltTraceOps(vltTraceOpsIn_t* ops);
VLTAPI_EXPORT vltRC_t kvdTraceOps(vltTraceOpsIn_t* ops);

/* DES under an 8-byte key: a text of 1 to 64 characters into 65 bytes of
 * cipher text (109 and a zeroed output otherwise), and back. */
VLTAPI_EXPORT vltRC_t vltEncryptEx(const unsigned char* key, const char* clearText,
                                   unsigned char* cipherText);
VLTAPI_EXPORT vltRC_t vltDecryptEx(const unsigned char* key, const unsigned char* cipherText,
                                   char* clearText);
/* kind 1 DES-56, 2 AES-128; direction 1 encipher, 0 decipher. The cipher's code. */
VLTAPI_EXPORT vltRC_t vltCipherEx(uint8_t kind, uint8_t direction, const unsigned char* key,
                                  const unsigned char* in, uint32_t inLength, unsigned char* out,
                                  uint32_t* outLength);
/* Keys from a pass phrase: 8 characters, and 16 for the 16-byte form. */
VLTAPI_EXPORT void vltCreateDesKeyEx(unsigned char* key, const char* passPhrase);
VLTAPI_EXPORT void vltCreateCryptoKeyEx(unsigned char* key, const char* passPhrase);

/* ---- File spaces ------------------------------------------------------------ */

#ifndef VLT_DSSTRUCT64_DEFINED
#define VLT_DSSTRUCT64_DEFINED
typedef struct dsStruct64_t {
  uint32_t hi;
  uint32_t lo;
} dsStruct64_t;
#endif

/* Registration: the name begins with the handle's delimiter; at most 480
 * bytes of information. */
typedef struct {
  uint16_t stVersion; /* 1 */
  const char* fsName;
  const char* fsType;
  dsStruct64_t occupancy;
  dsStruct64_t capacity;
  uint16_t fsInfoLength;
  char fsInfo[500];
} kvdRegFSData;
typedef kvdRegFSData vltRegFSData;

/* Update: the fields that the action bits name (0x04 the information, at
 * most 500 bytes). */
typedef struct {
  uint16_t stVersion; /* 1 */
  const char* fsType;
  dsStruct64_t occupancy;
  dsStruct64_t capacity;
  uint16_t fsInfoLength;
  char fsInfo[500];
} kvdFSUpd;
typedef kvdFSUpd vltFSUpd;

/* 0, or 2062 when the file space exists. */
VLTAPI_EXPORT vltRC_t kvdRegisterFS(vltHandle_t handle, kvdRegFSData* data);
VLTAPI_EXPORT vltRC_t vltRegisterFS(vltHandle_t handle, vltRegFSData* data);
/* repository: 1 all, 10 archive, 11 backup. */
VLTAPI_EXPORT vltRC_t kvdDeleteFS(vltHandle_t handle, const char* fsName, uint8_t repository);
VLTAPI_EXPORT vltRC_t vltDeleteFS(vltHandle_t handle, const char* fsName, uint8_t repository);
VLTAPI_EXPORT vltRC_t kvdUpdateFS(vltHandle_t handle, const char* fsName, kvdFSUpd* update,
                                  uint32_t fsUpdAct);
VLTAPI_EXPORT vltRC_t vltUpdateFS(vltHandle_t handle, const char* fsName, vltFSUpd* update,
                                  uint32_t fsUpdAct);

/* ---- Object names and data buffers ------------------------------------------ */

/* An object's name: file space, path (high level) and name (low level). */
typedef struct kvdObjName {
  char fs[1025];
  char hl[1025];
  char ll[257];
  uint8_t objType; /* 1 file, 2 directory, ... */
  char dirDelimiter; /* 0 from the classic form */
} kvdObjName;
typedef struct S_vltObjName {
  char fs[1025];
  char hl[1025];
  char ll[257];
  uint8_t objType;
} S_vltObjName;

/* The caller's buffer: bufferLen bytes at bufferPtr, numBytes of them used. */
typedef struct {
  uint16_t stVersion; /* 1 or 2 */
  uint32_t bufferLen;
  uint32_t numBytes;
  char* bufferPtr;
  uint32_t numBytesCompressed; /* version 2 */
} DataBlk;

/* ---- Queries ------------------------------------------------------------- */

typedef enum {
  qtArchive = 0,
  qtBackup = 1,
  qtBackupActive = 2,
  qtFilespace = 3,
  qtMC = 4,
  qtProxyNodeAuth = 5,
  qtRemoteFS = 6,
  qtRemoteProcess = 7,
  qtOptions = 8,
  qtBackupGroups = 9,
  qtOpenGroups = 10,
  qtTocBackup = 11,
  qtProxyNodeTarget = 12,
  qtProxyNodePeer = 13,
  qtBackupSet = 14,
  qtFSinBackupSet = 15,
  qtTypeLimit = 0x7FFFFFFF /* a 32-bit value: callers may pass any */
} kvdQueryType;

/* Object states of a query. */
#define VLT_ACTIVE 0x01
#define VLT_INACTIVE 0x02
#define VLT_ANY_MATCH 0xFF

/* Type 0: archive copies; a lower date of year 0 and an upper one of year
 * 65535 leave that side open. */
typedef struct {
  uint16_t stVersion; /* 1 */
  kvdObjName* objName;
  const char* owner;
  vltDate insDateLowerBound;
  vltDate insDateUpperBound;
  vltDate expDateLowerBound;
  vltDate expDateUpperBound;
  const char* descr;
} kvdQryArchiveData;

/* Type 1: backup versions; a pitDate of year 0 asks for no point in time. */
typedef struct {
  uint16_t stVersion; /* 2 or 3 */
  kvdObjName* objName;
  const char* owner;
  uint8_t objState;
  vltDate pitDate;
  uint32_t tocSetToken; /* version 3 */
  uint32_t fsIdInToc;   /* version 3 */
} kvdQryBackupData;

/* Type 2: the active versions of one file space (objName's fs and type). */
typedef struct {
  uint16_t stVersion; /* 1 */
  kvdObjName* objName;
} kvdQryABackupData;

/* Types 9 and 10: group members. */
typedef struct {
  uint16_t stVersion; /* 1 or 2 */
  uint8_t groupType;
  const char* fsName;
  const char* owner; /* not used */
  dsStruct64_t groupLeaderObjId;
  uint8_t objType;
  uint32_t tocSetToken; /* version 2 */
  uint32_t fsID;        /* version 2 */
} kvdQryBackupGroups;

/* Type 11: backup versions in a backup set's table of contents. */
typedef struct {
  uint16_t stVersion; /* 1 */
  kvdObjName* objName;
  const char* owner; /* not used */
  uint8_t objState;
  vltDate pitDate;
  uint32_t tocSetToken;
} kvdQryTocBackupData;

/* Type 3: "*" lists every file space of the node; type 15 the file spaces
 * the node's backup sets hold. */
typedef struct {
  uint16_t stVersion; /* 1 */
  const char* fsName;
} kvdQryFSData;

/* Types 12 and 13: the nodes this node may act for, and the peers of the
 * proxy target targetNodeName (type 13 only). */
typedef struct {
  uint16_t stVersion; /* 1 */
  const char* targetNodeName;
} kvdQryProxyNodeData;

/* Type 14: backup sets by name and description (both patterns); the last
 * two dates are not used. */
typedef struct {
  uint16_t stVersion; /* 1 */
  const char* owner;
  const char* bkSetName;
  const char* descr;
  vltDate insDateLowerBound;
  vltDate insDateUpperBound;
  vltDate expDateLowerBound;
  vltDate expDateUpperBound;
  vltDate reserved1;
  vltDate reserved2;
  uint8_t objectSetDataType;
  uint32_t tocReqd;
} kvdQryBackupSetData;

/* An answer of types 12 and 13 (262 bytes). */
typedef struct {
  uint16_t stVersion;
  char targetNodeName[65];
  char peerNodeName[65];
  char hlAddress[65];
  char llAddress[65];
} kvdQryRespProxyNodeData;

typedef struct {
  uint32_t top;
  uint32_t hi_hi;
  uint32_t hi_lo;
  uint32_t lo_hi;
  uint32_t lo_lo;
} vltUint160_t;

/* An archive copy; versions 2 (to sizeEstimate) to 5. */
typedef struct {
  uint16_t stVersion;
  kvdObjName objName;
  uint32_t copyGroup;
  char mcName[31];
  char owner[65];
  dsStruct64_t objId;
  char restoreOrder[8];
  uint8_t mediaClass;
  vltDate insDate;
  vltDate expDate;
  char descr[256];
  uint16_t objInfolen;
  char objInfo[256];
  vltUint160_t restoreOrderExt;
  dsStruct64_t sizeEstimate;
  uint8_t compressObj;        /* version 3 on */
  uint8_t retentionInitiated; /* version 4 on */
  uint8_t objHeld;            /* version 4 on */
  uint8_t encryptionType;     /* version 5 */
} kvdQryRespArchiveData;

/* One member of a backup response's group information. */
typedef struct {
  uint8_t type;
  dsStruct64_t objId;
} kvdGroupInfo;

/* A backup version; versions 2 (to sizeEstimate) to 6. */
typedef struct {
  uint16_t stVersion;
  kvdObjName objName;
  uint32_t copyGroup;
  char mcName[31];
  char owner[65];
  dsStruct64_t objId;
  char restoreOrder[8];
  uint8_t mediaClass;
  uint8_t objState;
  vltDate insDate;
  vltDate expDate;
  uint16_t objInfolen;
  char objInfo[256];
  vltUint160_t restoreOrderExt;
  dsStruct64_t sizeEstimate;
  dsStruct64_t groupLeaderObjId; /* version 3 on */
  uint16_t baseObjInfolen;
  char baseObjInfo[256];
  vltUint160_t baseRestoreOrder;
  uint32_t fsID;
  uint8_t compressObj;   /* version 4 on */
  uint32_t isGroupLeader;
  uint32_t bIsOpenGroup; /* the path held the open-group marker */
  uint8_t tocStatus;     /* version 5 on */
  uint32_t requestGroupInfo; /* input: non-zero asks for groupInfo */
  uint16_t numGroupInfo;
  kvdGroupInfo* groupInfo; /* the library's, valid to the next response */
  uint8_t encryptionType;  /* version 6 */
} kvdQryRespBackupData;

/* An answer of types 14 and 15, version 1 (2512 bytes). */
typedef struct {
  uint16_t stVersion; /* 1 */
  char nodeName[65];
  char reserved1[65];
  char platform[17];
  char domainName[1025];
  char bkSetName[1025];
  uint8_t baseDataType;
  uint32_t tocExists; /* 1 when the server holds a table of contents */
  char descr[256];
  vltDate insDate; /* the backup set's generation date */
  dsStruct64_t objId;
  char reserved2[32];
  uint32_t retention;
} kvdQryRespBackupSetData;

/* An active backup version (type 2). */
typedef struct {
  uint16_t stVersion; /* 1 */
  kvdObjName objName;
  uint32_t copyGroup;
  char mcName[31];
  char owner[65];
  vltDate insDate;
  uint16_t objInfolen;
  char objInfo[256];
} kvdQryARespBackupData;

/* A file space; versions 1 (to fsInfo) to 4. */
typedef struct {
  uint16_t stVersion;
  char fsName[1025];
  char fsType[33];
  dsStruct64_t occupancy;
  dsStruct64_t capacity;
  uint16_t fsInfolen;
  char fsInfo[500];
  uint16_t reserved;
  vltDate backStartDate;    /* version 2 on */
  vltDate backCompleteDate; /* version 2 on */
  vltDate incrImageDate;    /* version 3 on */
  uint32_t bIsUnicode;      /* version 4 */
  uint32_t fsID;            /* version 4 */
} kvdQryRespFSData;

/* Starts a query; then kvdGetNextQObj while it gives 2200, and kvdEndQuery
 * (allowed at any point). One query per handle at a time (2041). */
VLTAPI_EXPORT vltRC_t kvdBeginQuery(vltHandle_t handle, kvdQueryType type, void* record);
/* 2200 with one record written (numBytes its size), 121 at the end. */
VLTAPI_EXPORT vltRC_t kvdGetNextQObj(vltHandle_t handle, DataBlk* block);
/* Ends the query, reading away what the server has not yet sent. */
VLTAPI_EXPORT vltRC_t kvdEndQuery(vltHandle_t handle);

/* ---- Management classes and binding ----------------------------------- */

typedef enum {
  stBackup = 0,
  stArchive = 1,
  stBackupMountWait = 2,
  stArchiveMountWait = 3,
  stSendTypeLimit = 0x7FFFFFFF
} kvdSendType;

/* The class an object is bound to and its destinations. */
typedef struct {
  uint16_t stVersion; /* 1 */
  char mcName[31];
  uint32_t backupCgExists;
  uint32_t archiveCgExists;
  char backupCopyDest[31];
  char archiveCopyDest[31];
} kvdMcBindKey;
typedef kvdMcBindKey vltMcBindKey;

/* Binds the object to its class before it is sent: 185 excluded from
 * backup, 184 or 186 when the class has no backup or archive copy group. */
VLTAPI_EXPORT vltRC_t kvdBindMC(vltHandle_t handle, kvdObjName* objName, kvdSendType sendType,
                                kvdMcBindKey* key);
VLTAPI_EXPORT vltRC_t vltBindMC(vltHandle_t handle, S_vltObjName* objName, kvdSendType sendType,
                                vltMcBindKey* key);

/* Type 4: the classes of the active policy set; mcName null or empty for
 * all (the caller's text is not changed). */
typedef struct {
  uint16_t stVersion; /* 1 */
  const char* mcName;
  uint32_t mcDetail; /* 1: detail records */
} kvdQryMCData;
typedef kvdQryMCData vltQryMCData;

typedef struct {
  uint16_t stVersion; /* 1 */
  char mcName[31];
  char mcDescription[257];
} kvdQryRespMCData;

/* The detail record of version 3 (436 bytes for version 1 and 448 for
 * version 2 have the copy groups at their own offsets; api_constants.h). */
typedef struct {
  uint16_t stVersion;
  char mcName[31];
  char mcDescription[257];
  struct {
    char cgName[32];
    uint16_t frequency;
    uint16_t retainVers;
    uint8_t copySer;
    uint8_t copyMode;
    char destName[32];
    uint32_t bLanFreeDest;
    uint32_t reserved;
    uint8_t retainInit; /* 0 at creation, else at an event */
    uint16_t retainMin;
  } archDet;
  struct {
    char cgName[32];
    uint16_t frequency;
    uint16_t verDataExst;
    uint16_t verDataDltd;
    uint16_t retXtraVers;
    uint16_t retOnlyVers;
    uint8_t copySer;
    uint8_t copyMode;
    char destName[32];
    uint32_t bLanFreeDest;
    uint32_t reserved;
  } backupDet;
} kvdQryRespMCDetailData;
typedef kvdQryRespMCData vltQryRespMCData;
typedef kvdQryRespMCDetailData vltQryRespMCDetailData;

/* ---- Transactions and object send ------------------------------------- */

/* The attributes of an object to send; versions 2 and 3 (the classic
 * record is version 2 without the last two fields). */
typedef struct {
  uint16_t stVersion;
  char owner[65];            /* empty: the session's owner */
  dsStruct64_t sizeEstimate; /* 0: the object has no data */
  uint32_t objCompressed;    /* the caller's data is compressed already */
  uint16_t objInfoLength;    /* at most 255 */
  const char* objInfo;
  const char* mcNameP;       /* a class for this object, or null or empty */
  uint32_t compressOverride;       /* version 3: 1 compress, 2 do not, else COMPRESSION */
  uint32_t compressAlwaysOverride; /* version 3: 1 go on when data grows, 2 fail, else COMPRESSALWAYS */
} kvdObjAttr;

typedef struct {
  uint16_t stVersion;
  char owner[65];
  dsStruct64_t sizeEstimate;
  uint32_t objCompressed;
  uint16_t objInfoLength;
  const char* objInfo;
  const char* mcNameP;
} vltObjAttr;

/* The description of an archive copy (send types 1 and 3). */
typedef struct {
  uint16_t stVersion;  /* 1 */
  const char* descr;   /* at most 255 characters; null: empty */
} kvdArchiveSendBuf;

typedef struct {
  uint16_t stVersion;
  vltHandle_t handle;
  uint8_t vote; /* 1 commit, 2 abort */
} kvdEndTxnExIn_t;
typedef struct {
  uint16_t stVersion;
  uint16_t reason;  /* the server's reason, 0 when none */
  dsStruct64_t groupLeaderObjId;
  uint8_t deferredVote;
  uint16_t deferredReason;
} kvdEndTxnExOut_t;

typedef struct {
  uint16_t stVersion;
  vltHandle_t handle;
} kvdEndSendObjExIn_t;
typedef struct {
  uint16_t stVersion;
  dsStruct64_t totalBytesSent;    /* the caller's data bytes */
  uint32_t objCompressed;         /* the data went compressed */
  dsStruct64_t totalCompressSize; /* bytes after compression and encryption */
  dsStruct64_t totalLFBytesSent;  /* bytes moved LAN-free */
  uint8_t encryptionType; /* 1 user key, 2 generated key, plus 4 DES-56 or 8 AES-128; 0 none */
} kvdEndSendObjExOut_t;
typedef kvdEndTxnExIn_t vltEndTxnExIn_t;
typedef kvdEndTxnExOut_t vltEndTxnExOut_t;
typedef kvdEndSendObjExIn_t vltEndSendObjExIn_t;
typedef kvdEndSendObjExOut_t vltEndSendObjExOut_t;

/* Opens a transaction: 36 while FROMNODE or FROMOWNER name another node. */
VLTAPI_EXPORT vltRC_t kvdBeginTxn(vltHandle_t handle);
VLTAPI_EXPORT vltRC_t vltBeginTxn(vltHandle_t handle);
/* Sends one object, bound by kvdBindMC just before, and its first data
 * (block may be null); block->numBytes the bytes taken. */
VLTAPI_EXPORT vltRC_t kvdSendObj(vltHandle_t handle, kvdSendType sendType, void* sendBuff,
                                 kvdObjName* objName, kvdObjAttr* objAttr, DataBlk* block);
VLTAPI_EXPORT vltRC_t vltSendObj(vltHandle_t handle, kvdSendType sendType, void* sendBuff,
                                 S_vltObjName* objName, vltObjAttr* objAttr, DataBlk* block);
/* Further data of the object: numBytes (and numBytesCompressed in version 2). */
VLTAPI_EXPORT vltRC_t kvdSendData(vltHandle_t handle, DataBlk* block);
VLTAPI_EXPORT vltRC_t vltSendData(vltHandle_t handle, DataBlk* block);
VLTAPI_EXPORT vltRC_t kvdEndSendObj(vltHandle_t handle);
VLTAPI_EXPORT vltRC_t vltEndSendObj(vltHandle_t handle);
VLTAPI_EXPORT vltRC_t kvdEndSendObjEx(kvdEndSendObjExIn_t* in, kvdEndSendObjExOut_t* out);
VLTAPI_EXPORT vltRC_t vltEndSendObjEx(vltEndSendObjExIn_t* in, vltEndSendObjExOut_t* out);
/* 2302 when the server aborted (its reason in *reason); the transaction
 * ends in any case but for a vote other than 1 or 2 (2011). */
VLTAPI_EXPORT vltRC_t kvdEndTxn(vltHandle_t handle, uint8_t vote, uint16_t* reason);
VLTAPI_EXPORT vltRC_t vltEndTxn(vltHandle_t handle, uint8_t vote, uint16_t* reason);
VLTAPI_EXPORT vltRC_t kvdEndTxnEx(kvdEndTxnExIn_t* in, kvdEndTxnExOut_t* out);
VLTAPI_EXPORT vltRC_t vltEndTxnEx(vltEndTxnExIn_t* in, vltEndTxnExOut_t* out);

/* ---- Library-owned data buffers ---------------------------------------- */

typedef struct {
  uint16_t stVersion;
  vltHandle_t handle;
} kvdRequestBufferIn_t;
typedef struct {
  uint16_t stVersion;
  uint8_t bufferHandle;
  char* dataPtr;
  uint32_t bufferLen;
} kvdRequestBufferOut_t;
typedef struct {
  uint16_t stVersion;
  vltHandle_t handle;
  uint8_t bufferHandle;
  char* dataPtr;
  uint32_t numBytes;
} kvdSendBufferDataIn_t;
typedef struct {
  uint16_t stVersion;
  vltHandle_t handle;
  uint8_t bufferHandle;
  char* dataPtr;
} kvdReleaseBufferIn_t;
typedef struct {
  uint16_t stVersion;
  vltHandle_t handle;
} kvdGetBufferDataIn_t;
typedef struct {
  uint16_t stVersion;
  uint8_t bufferHandle;
  char* dataPtr;
  uint32_t numBytes;
} kvdGetBufferDataOut_t;
typedef kvdRequestBufferIn_t vltRequestBufferIn_t;
typedef kvdRequestBufferOut_t vltRequestBufferOut_t;
typedef kvdSendBufferDataIn_t vltSendBufferDataIn_t;
typedef kvdReleaseBufferIn_t vltReleaseBufferIn_t;
typedef kvdGetBufferDataIn_t vltGetBufferDataIn_t;
typedef kvdGetBufferDataOut_t vltGetBufferDataOut_t;

/* A buffer of the library to fill in place; waits while all are held. */
VLTAPI_EXPORT vltRC_t kvdRequestBuffer(kvdRequestBufferIn_t* in, kvdRequestBufferOut_t* out);
/* Sends numBytes of the buffer as one verb and gives the buffer back. */
VLTAPI_EXPORT vltRC_t kvdSendBufferData(kvdSendBufferDataIn_t* in);
/* Gives a buffer back unsent: 2042 for a wrong handle or pointer. */
VLTAPI_EXPORT vltRC_t kvdReleaseBuffer(kvdReleaseBufferIn_t* in);
/* 2200 with the data of the next received verb, 121 at the object's end. */
VLTAPI_EXPORT vltRC_t kvdGetBufferData(kvdGetBufferDataIn_t* in, kvdGetBufferDataOut_t* out);
VLTAPI_EXPORT vltRC_t vltRequestBuffer(vltRequestBufferIn_t* in, vltRequestBufferOut_t* out);
VLTAPI_EXPORT vltRC_t vltSendBufferData(vltSendBufferDataIn_t* in);
VLTAPI_EXPORT vltRC_t vltReleaseBuffer(vltReleaseBufferIn_t* in);
VLTAPI_EXPORT vltRC_t vltGetBufferData(vltGetBufferDataIn_t* in, vltGetBufferDataOut_t* out);

/* ---- Object delete ------------------------------------------------------ */

typedef enum {
  dtArchive = 0,  /* one archive copy by id */
  dtBackup = 1,   /* the backup object of a name in a copy group */
  dtBackupID = 2, /* one backup version by id */
  dtTypeLimit = 0x7FFFFFFF
} kvdDelType;

typedef struct {
  uint16_t stVersion; /* 1 */
  dsStruct64_t objId;
} kvdDelArch;
typedef struct {
  uint16_t stVersion; /* 1 */
  kvdObjName* objName;
  uint32_t copyGroup;
} kvdDelBack;
typedef struct {
  uint16_t stVersion; /* 1 */
  dsStruct64_t objId;
} kvdDelBackID;
typedef union {
  kvdDelArch archInfo;
  kvdDelBack backInfo;
  kvdDelBackID backIDInfo;
} kvdDelInfo;

typedef struct {
  uint16_t stVersion;
  S_vltObjName* objName;
  uint32_t copyGroup;
} vltDelBack;
typedef union {
  kvdDelArch archInfo;
  vltDelBack backInfo;
  kvdDelBackID backIDInfo;
} vltDelInfo;

/* Deletes one object inside the caller's transaction; it counts as one
 * object of the transaction. */
VLTAPI_EXPORT vltRC_t kvdDeleteObj(vltHandle_t handle, kvdDelType delType, kvdDelInfo delInfo);
VLTAPI_EXPORT vltRC_t vltDeleteObj(vltHandle_t handle, kvdDelType delType, vltDelInfo delInfo);

/* ---- Backup-set tables of contents ------------------------------------ */

struct LinkedList_t;
/* action 5 loads the tables of contents of the backup sets whose 64-bit
 * object ids idList holds, 2 asks for the state of the load of tocSetToken,
 * 6 unloads it. */
typedef struct {
  uint16_t stVersion;
  uint8_t action;
  struct LinkedList_t* idList;
  uint32_t tocSetToken;
  uint32_t mergeActive;
} kvdLoadTocIn_t;
typedef struct {
  uint16_t stVersion;
  uint32_t tocSetToken;
  uint8_t status; /* 1 running, 2 complete, else an error */
  uint16_t abortReasonCode;
  uint8_t percentComplete;
  uint16_t statusQryDelay; /* seconds before the next status request */
} kvdLoadTocOut_t;

/* Runs in every state of a handle but while a query's answers are still
 * coming (2041); 109 without its records. */
VLTAPI_EXPORT vltRC_t kvdLoadToc(vltHandle_t handle, kvdLoadTocIn_t* in, kvdLoadTocOut_t* out);

/* ---- Classic query forms ------------------------------------------------ */
/* The classic records: the kvd fields at the same offsets, the classic
 * object name in place of kvdObjName. Their response records have the
 * layouts of the kvd records of the same version (the classic object name
 * ends where the kvd one has its delimiter, which the classic form leaves
 * 0); the archive and backup records also have a version 1, ending after
 * objInfo. */
typedef struct {
  uint16_t stVersion;
  S_vltObjName* objName;
  const char* owner;
  vltDate insDateLowerBound;
  vltDate insDateUpperBound;
  vltDate expDateLowerBound;
  vltDate expDateUpperBound;
  const char* descr;
} vltQryArchiveData;
typedef struct {
  uint16_t stVersion;
  S_vltObjName* objName;
  const char* owner;
  uint8_t objState;
  vltDate pitDate;
} vltQryBackupData;
typedef struct {
  uint16_t stVersion;
  S_vltObjName* objName;
} vltQryABackupData;
typedef struct {
  uint16_t stVersion;
  uint8_t groupType;
  const char* fsName;
  const char* owner;
  dsStruct64_t groupLeaderObjId;
  uint8_t objType;
} vltQryBackupGroups;
typedef kvdQryFSData vltQryFSData;
typedef kvdQryRespArchiveData vltQryRespArchiveData;
typedef kvdQryRespBackupData vltQryRespBackupData;
typedef kvdQryARespBackupData vltQryARespBackupData;
typedef kvdQryRespFSData vltQryRespFSData;

/* kvdBeginQuery's code; 0 and nothing done for types 5 to 8, 11 and above
 * 13. */
VLTAPI_EXPORT vltRC_t vltBeginQuery(vltHandle_t handle, uint32_t queryType, void* record);
/* As kvdGetNextQObj into a classic record (2210 before anything is read). */
VLTAPI_EXPORT vltRC_t vltGetNextQObj(vltHandle_t handle, DataBlk* block);
VLTAPI_EXPORT vltRC_t vltEndQuery(vltHandle_t handle);


/* ---- Password change, stored password and event logging --------------- */

/* Changes the node's password on the server and in the password file:
 * 2031 without an old password, 2030 without a new one, 2103 for one
 * longer than 64 characters, 2300 when this process may not write the
 * password file and no virtual node name is in effect. */
VLTAPI_EXPORT vltRC_t kvdChangePW(vltHandle_t handle, const char* oldPW, const char* newPW);
VLTAPI_EXPORT vltRC_t vltChangePW(vltHandle_t handle, const char* oldPW, const char* newPW);
/* The node's password for the server in the password file, without a
 * session; key is 16 bytes of key material. 1 found (or stored), else 0;
 * password (65 bytes) is cleared first. */
VLTAPI_EXPORT int vltGetPassword(const char* nodeName, const char* serverName,
                                 const unsigned char* key, char* password);
VLTAPI_EXPORT int vltSetPassword(const char* nodeName, const char* serverName,
                                 const unsigned char* key, const char* password);

/* Severities of an event. */
#define VLT_SEV_INFO 0
#define VLT_SEV_WARNING 1
#define VLT_SEV_ERROR 2
#define VLT_SEV_SEVERE 3
#define VLT_SEV_LICENSE 4
#define VLT_SEV_TRYBUY 5
/* Where the event goes. */
#define VLT_LOG_SERVER 0
#define VLT_LOG_CLIENT 1
#define VLT_LOG_BOTH 2
/* The longest message text. */
#define VLT_EVENT_MSG_MAX 1014

typedef struct {
  uint16_t stVersion;   /* 1 or 2 */
  uint32_t severity;    /* VLT_SEV_... */
  char appmsgID[8];     /* at most 7 characters */
  uint32_t logFlags;    /* VLT_LOG_... */
  const char* message;  /* at most 1014 characters */
  char appName[16];     /* version 2, severities 4 and 5 */
  char osPlatform[16];
  char appVersion[16];
} kvdLogExIn_t;
typedef kvdLogExIn_t vltLogExIn_t;
typedef struct {
  uint16_t stVersion;   /* not written */
} kvdLogExOut_t;
typedef kvdLogExOut_t vltLogExOut_t;
typedef struct {
  const char* message;
  uint32_t logFlags;
} vltLogInfo;

/* 2120 for a text longer than 1014 characters; 2065 for a record of
 * version 1 of severity 4 or 5 to a server with numbered events; handle 0
 * with VLT_LOG_CLIENT writes the client's log only (2041 before kvdSetUp). */
VLTAPI_EXPORT vltRC_t kvdLogEventEx(vltHandle_t handle, kvdLogExIn_t* in, kvdLogExOut_t* out);
VLTAPI_EXPORT vltRC_t vltLogEventEx(vltHandle_t handle, vltLogExIn_t* in, vltLogExOut_t* out);
/* Severity 0 with the message identifier "QNE4991". */
VLTAPI_EXPORT vltRC_t vltLogEvent(vltHandle_t handle, vltLogInfo* info);

/* ---- Access rules ------------------------------------------------------- */

/* Access types. */
#define VLT_ACCESS_BACKUP 0
#define VLT_ACCESS_ARCHIVE 1

/* One rule as kvdQueryAccess hands it out (version 1). */
typedef struct {
  uint16_t stVersion;
  char node[65];
  char owner[65];      /* "root" when the rule names none */
  kvdObjName objName;
  uint32_t accessType; /* VLT_ACCESS_... */
  uint32_t ruleNumber;
} kvdQryRespAccessData;
typedef struct {
  uint16_t stVersion;
  char node[65];
  char owner[65];
  S_vltObjName objName;
  uint32_t accessType;
  uint32_t ruleNumber;
} vltQryRespAccessData;

/* Grants node (and owner, "root" or null for any) the objects under the
 * name's file space ("*" for all), path and name pattern: 109 for an access
 * type other than 0 or 1, 2114 without a node, 124 for a file space that
 * is not the node's or nothing stored there, 2112 (backup) or 2113
 * (archive) when no stored object matches. */
VLTAPI_EXPORT vltRC_t kvdSetAccess(vltHandle_t handle, uint32_t accessType, kvdObjName* objName,
                                   const char* node, const char* owner);
VLTAPI_EXPORT vltRC_t vltSetAccess(vltHandle_t handle, uint32_t accessType, S_vltObjName* objName,
                                   const char* node, const char* owner);
VLTAPI_EXPORT vltRC_t kvdDeleteAccess(vltHandle_t handle, uint32_t ruleNumber);
VLTAPI_EXPORT vltRC_t vltDeleteAccess(vltHandle_t handle, uint32_t ruleNumber);
/* The rules: *rules points into the handle's list, valid to the next query
 * or the end of the handle. */
VLTAPI_EXPORT vltRC_t kvdQueryAccess(vltHandle_t handle, kvdQryRespAccessData** rules,
                                     uint16_t* count);
/* The classic array is allocated with malloc; the caller frees it. */
VLTAPI_EXPORT vltRC_t vltQueryAccess(vltHandle_t handle, vltQryRespAccessData** rules,
                                     uint16_t* count);

/* ---- Object groups ------------------------------------------------------ */

/* Group actions. */
#define VLT_GROUP_OPEN 2
#define VLT_GROUP_CLOSE 3
#define VLT_GROUP_ADD 4
#define VLT_GROUP_ASSIGNTO 5
#define VLT_GROUP_REMOVE 6
/* The most member ids one action carries. */
#define VLT_GROUP_MEMBERS_MAX 256

typedef struct {
  uint16_t stVersion;
  uint32_t numObjId;
  dsStruct64_t* objId;
} kvdObjList;
typedef struct {
  uint16_t stVersion;
  vltHandle_t handle;
  uint8_t groupType;          /* 0 to 4 */
  uint8_t actionType;         /* VLT_GROUP_... */
  uint8_t memberType;
  dsStruct64_t leaderObjId;   /* the member actions */
  const char* uniqueGroupTagP;/* at most 1023 characters, or null */
  kvdObjName* objNameP;       /* open and close: the leader's final name */
  kvdObjList memberObjList;   /* the member actions */
  void* reserved;
} kvdGroupHandlerIn_t;
typedef struct {
  uint16_t stVersion;
  vltHandle_t handle;
  uint8_t groupType;
  uint8_t actionType;
  uint8_t memberType;
  dsStruct64_t leaderObjId;
  const char* uniqueGroupTagP;
  S_vltObjName* objNameP;
  kvdObjList memberObjList;
  void* reserved;
} vltGroupHandlerIn_t;

/* Inside a transaction: open (the next backup object sent leads the group
 * under a temporary name), close (the leader gets objNameP), and the member
 * actions by id. 109 for a missing name or leader, an unknown action or a
 * leader name longer than 1024 characters; 2041 for a second open; 2070 for
 * more members than the server takes or than 256. */
VLTAPI_EXPORT vltRC_t kvdGroupHandler(kvdGroupHandlerIn_t* in);
VLTAPI_EXPORT vltRC_t vltGroupHandler(vltGroupHandlerIn_t* in);

/* ---- Object update, rename and retention events -------------------------- */

/* Update actions: backup 0x01 owner, 0x02 object information, 0x04 the
 * class of objAttr's mcNameP (alone); archive 0x01 owner, 0x02 object
 * information, 0x04 description. */
#define VLT_UPDATE_OWNER 0x01
#define VLT_UPDATE_OBJINFO 0x02
#define VLT_UPDATE_MGMTCLASS 0x04
#define VLT_UPDATE_DESCRIPTION 0x04

typedef struct {
  uint16_t stVersion;   /* 1 */
  vltHandle_t handle;
  kvdSendType sendType; /* 0 or 2 backup, 1 or 3 archive */
  const char* descr;
  kvdObjName* objName;
  kvdObjAttr* objAttr;  /* a size estimate of 0 gets the stored one back */
  uint32_t objUpdAct;
  dsStruct64_t objId;   /* archive: the copy; 0 the last one of the name */
} kvdUpdateObjExIn_t;
typedef struct {
  uint16_t stVersion;
} kvdUpdateObjExOut_t;
typedef struct {
  uint16_t stVersion;
  vltHandle_t handle;
  kvdSendType sendType;
  const char* descr;
  S_vltObjName* objName;
  vltObjAttr* objAttr;
  uint32_t objUpdAct;
  dsStruct64_t objId;
} vltUpdateObjExIn_t;
typedef kvdUpdateObjExOut_t vltUpdateObjExOut_t;

/* From a signed-on handle: a query, a transaction and the update. 2022 for
 * another send type, 2012 without an action bit, 2 when no archive copy
 * matches. */
VLTAPI_EXPORT vltRC_t kvdUpdateObjEx(kvdUpdateObjExIn_t* in, kvdUpdateObjExOut_t* out);
VLTAPI_EXPORT vltRC_t kvdUpdateObj(vltHandle_t handle, kvdSendType sendType, const char* descr,
                                   kvdObjName* objName, kvdObjAttr* objAttr, uint32_t objUpdAct);
VLTAPI_EXPORT vltRC_t vltUpdateObjEx(vltUpdateObjExIn_t* in, vltUpdateObjExOut_t* out);
VLTAPI_EXPORT vltRC_t vltUpdateObj(vltHandle_t handle, kvdSendType sendType, const char* descr,
                                   S_vltObjName* objName, vltObjAttr* objAttr, uint32_t objUpdAct);

typedef struct {
  uint16_t stVersion;
  vltHandle_t handle;
  uint8_t repository;   /* 11 backup, else archive */
  kvdObjName* objName;  /* archive: its file space and type only */
  char newHl[1025];
  char newLl[257];
  uint32_t merge;       /* backup */
  dsStruct64_t objId;   /* archive */
} kvdRenameIn_t;
typedef struct {
  uint16_t stVersion;
  vltHandle_t handle;
  uint8_t repository;
  S_vltObjName* objName;
  char newHl[1025];
  char newLl[257];
  uint32_t merge;
  dsStruct64_t objId;
} vltRenameIn_t;

/* Inside a transaction. 2050 for a wildcard in a name of a backup rename,
 * 2061 for a file space the node does not have. */
VLTAPI_EXPORT vltRC_t kvdRenameObj(kvdRenameIn_t* in);
VLTAPI_EXPORT vltRC_t vltRenameObj(vltRenameIn_t* in);

/* Retention events. */
#define VLT_EVENT_ACTIVATE 0
#define VLT_EVENT_HOLD 1
#define VLT_EVENT_RELEASE 2

typedef struct {
  uint16_t stVersion;
  vltHandle_t handle;
  uint32_t eventType;   /* VLT_EVENT_... */
  uint32_t reserved;
  uint32_t numObjId;
  dsStruct64_t* objIdList;
} kvdRetentionEventIn_t;
typedef kvdRetentionEventIn_t vltRetentionEventIn_t;

/* Inside a transaction, which only its end may follow: 109 for another
 * event type, 249 for more ids than the server takes a transaction. */
VLTAPI_EXPORT vltRC_t kvdRetentionEvent(kvdRetentionEventIn_t* in);
VLTAPI_EXPORT vltRC_t vltRetentionEvent(vltRetentionEventIn_t* in);

/* ---- Remote operations -------------------------------------------------- */

#define VLT_REMOTE_MOVER_NDMP 1
#define VLT_REMOTE_STATUS_FAILED 6

typedef struct {
  uint16_t stVersion;       /* 3 uses mode and modeGiven */
  uint8_t remoteMoverType;
  uint8_t operation;        /* 1 and 2 backup, 3 and 4 restore; may be rewritten */
  uint8_t mountWait;
  char destinationPool[31];
  char nodeName[65];
  char reserved1[7];
  char fsName[1025];
  uint8_t mode;             /* 1 or 2 */
  uint32_t modeGiven;       /* the application chose the mode */
} kvdRemoteInitIn_t;
typedef struct {
  uint16_t stVersion;
  uint16_t resultCode;      /* the server's answer, 0 accepted */
} kvdRemoteInitOut_t;

typedef struct {
  uint16_t stVersion;
  char nodeName[65];
} kvdRemoteBeginIn_t;
typedef struct {
  uint16_t stVersion;       /* 1 or 2 */
  uint32_t processID;
  vltDate procStartTime;
  char procToken[33];
  uint8_t remoteMoverType;
  uint8_t operationType;
  char sourceFsName[1025];
  char sourceHL[1025];
  char sourceLL[256];
  char destFsName[1025];
  char destHL[1025];
  char destLL[257];
  dsStruct64_t totalBytesInOp;
  char nodeName[65];
  char initiatingAdmin[65];
  uint8_t status;
  uint8_t abortReasonCode;
  uint8_t valuesToIgnore;   /* version 2 */
} kvdRemoteBeginOut_t;

typedef struct {
  uint16_t stVersion;
  uint8_t remoteMoverType;
  uint8_t operation;
  char reserved1[2];
  char destFsName[1025];    /* the restore operations */
} kvdRemoteRefIn_t;

typedef struct {
  uint16_t stVersion;
  char procToken[33];
} kvdRemoteCancelIn_t;
typedef kvdRemoteCancelIn_t kvdRemoteProgressIn_t;
typedef struct {
  uint16_t stVersion;
  uint32_t processID;
  vltDate procEndTime;
  uint32_t elapsedTime;
  dsStruct64_t bytesMoved;
  uint8_t status;
  uint8_t abortReasonCode;
  uint8_t percentComplete;
} kvdRemoteProgressOut_t;

typedef struct {
  uint16_t stVersion;
  uint32_t fsID;
  uint8_t objType;
  char hl[1025];
  char ll[257];
  dsStruct64_t objId;
  uint8_t objState;
  uint32_t tocSetToken;
} kvdImageObjRtrvIn_t;

/* A non-zero resultCode is the server's answer, not the call's: 0. */
VLTAPI_EXPORT vltRC_t kvdRemoteInit(vltHandle_t handle, kvdRemoteInitIn_t* in,
                                    kvdRemoteInitOut_t* out);
/* 2302 when the operation failed without a reason, else its reason. */
VLTAPI_EXPORT vltRC_t kvdRemoteBegin(vltHandle_t handle, kvdRemoteBeginIn_t* in,
                                     kvdRemoteBeginOut_t* out);
VLTAPI_EXPORT vltRC_t kvdRemoteRef(vltHandle_t handle, kvdRemoteRefIn_t* in);
VLTAPI_EXPORT vltRC_t kvdRemoteCancel(vltHandle_t handle, kvdRemoteCancelIn_t* in);
VLTAPI_EXPORT vltRC_t kvdRemoteProgress(vltHandle_t handle, kvdRemoteProgressIn_t* in,
                                        kvdRemoteProgressOut_t* out);
/* Inside a transaction only. */
VLTAPI_EXPORT vltRC_t kvdSendImageObjRtrv(vltHandle_t handle, kvdImageObjRtrvIn_t* in);

/* Query type 5: the nodes that granted this one proxy authority. */
typedef struct {
  uint16_t stVersion; /* 1 */
  uint8_t nodeType;
} kvdQryAuthNodesData;
typedef struct {
  uint16_t stVersion;
  char nodeName[65];
  char platform[17];
  char policyDomain[32];
  uint32_t daysSinceLastAccess;
  uint32_t daysSincePasswordSet;
  uint32_t locked;
} kvdQryRespAuthNodeData;
/* Type 6: a node's file spaces. */
typedef struct {
  uint16_t stVersion; /* 1 */
  char nodeName[65];
} kvdQryRemoteFSData;
typedef struct {
  uint16_t stVersion;
  char fsName[1025];
  char fsType[33];
  dsStruct64_t occupancy;
  dsStruct64_t capacity;
} kvdQryRespRemoteFSData;
/* Type 7: a node's remote operations. */
typedef struct {
  uint16_t stVersion; /* 1 */
  char nodeName[65];
  uint8_t remoteMoverType;
} kvdQryRemoteProcessData;
typedef struct {
  uint16_t stVersion;       /* 1 or 2 */
  uint32_t processID;
  vltDate procStartTime;
  char procToken[33];
  uint8_t remoteMoverType;
  uint8_t operationType;
  char sourceFsName[1025];
  char sourceHL[1025];
  char sourceLL[256];
  char destFsName[1025];
  char destHL[1025];
  char destLL[257];
  uint32_t elapsedTime;
  dsStruct64_t bytesMoved;
  dsStruct64_t totalBytesInOp;
  char nodeName[65];
  uint8_t status;
  char reserved1;
  char initiatingAdmin[65];
  uint8_t percentComplete;
  uint8_t valuesToIgnore;   /* version 2 */
} kvdQryRespRemoteProcessData;

/* ---- Restore and retrieve ---------------------------------------------- */

/* A byte range of an object's plain data. */
typedef struct {
  uint16_t stVersion;
  dsStruct64_t partialObjOffset;
  dsStruct64_t partialObjLength;
} PartialObjData;

/* The objects to bring back, in the order the server is to send them;
 * version 3 may give a range of each (partialObjData, numObjId records). */
typedef struct {
  uint16_t stVersion;
  uint32_t numObjId;
  dsStruct64_t* objId;
  PartialObjData* partialObjData; /* version 3 */
} kvdGetList;

typedef struct {
  uint16_t stVersion;
  vltHandle_t handle;
  uint8_t mountWait;   /* nonzero: the server waits for mounts */
  uint32_t getType;    /* 0 backup objects, any other archive objects */
  kvdGetList* objList;
  uint32_t tocSetToken; /* 0 without a loaded backup set */
} kvdBeginGetDataIn_t;

typedef struct {
  uint16_t stVersion;
  vltHandle_t handle;
} kvdEndGetDataExIn_t;

typedef struct {
  uint16_t stVersion;
  uint16_t reason;               /* the server's abort reason */
  dsStruct64_t totalLFBytesRecv; /* bytes received LAN-free */
} kvdEndGetDataExOut_t;

typedef kvdGetList vltGetList;
typedef kvdEndGetDataExIn_t vltEndGetDataExIn_t;
typedef kvdEndGetDataExOut_t vltEndGetDataExOut_t;

/* Asks the server for the objects of the list (2029 too many, 2063 none,
 * 2065 a list version outside 1..3, 2051 ranges with library buffers,
 * 2231 ranges the server cannot serve; nothing is sent on any of these). */
VLTAPI_EXPORT vltRC_t kvdBeginGetDataEx(kvdBeginGetDataIn_t* in);
VLTAPI_EXPORT vltRC_t kvdBeginGetData(vltHandle_t handle, uint8_t mountWait, uint32_t getType,
                                      kvdGetList* objList);
VLTAPI_EXPORT vltRC_t vltBeginGetData(vltHandle_t handle, uint8_t mountWait, uint32_t getType,
                                      vltGetList* objList);
/* Finds the object (passing over the data of those before it) and, with a
 * block, reads its first data: 2200 more data, 121 the object is complete. */
VLTAPI_EXPORT vltRC_t kvdGetObj(vltHandle_t handle, dsStruct64_t* objId, DataBlk* block);
VLTAPI_EXPORT vltRC_t vltGetObj(vltHandle_t handle, dsStruct64_t* objId, DataBlk* block);
/* The object's next bytes into the caller's buffer: 2200 or 121. */
VLTAPI_EXPORT vltRC_t kvdGetData(vltHandle_t handle, DataBlk* block);
VLTAPI_EXPORT vltRC_t vltGetData(vltHandle_t handle, DataBlk* block);
VLTAPI_EXPORT vltRC_t kvdEndGetObj(vltHandle_t handle);
VLTAPI_EXPORT vltRC_t vltEndGetObj(vltHandle_t handle);
VLTAPI_EXPORT vltRC_t kvdEndGetDataEx(kvdEndGetDataExIn_t* in, kvdEndGetDataExOut_t* out);
VLTAPI_EXPORT vltRC_t vltEndGetDataEx(vltEndGetDataExIn_t* in, vltEndGetDataExOut_t* out);
VLTAPI_EXPORT vltRC_t kvdEndGetData(vltHandle_t handle);
VLTAPI_EXPORT vltRC_t vltEndGetData(vltHandle_t handle);

#ifdef __cplusplus
}
#endif

#endif /* VLTAPI_H */
