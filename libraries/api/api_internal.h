// The library's inside: the handle anchors and their session data, the
// per-handle state machine, the library-owned buffer slots and the workers
// that the exported calls share. Nothing here is exported.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "common/core/dates.h"
#include "libraries/api/vltapi.h"

class Sess_o;
struct clientOptions;
struct corrSTable_t;
struct optError;
struct LinkedList_t;
struct fileSpec_t;
struct loginStruct_t;

// ---- the two halves of a 64-bit number in the caller's records ----
namespace api {
inline uint64_t join64(const dsStruct64_t& v) { return (static_cast<uint64_t>(v.hi) << 32) | v.lo; }
inline dsStruct64_t split64(uint64_t v) { return {static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }
}  // namespace api

// ---- return codes used across the library ----
namespace api {
inline constexpr int16_t kRcOk = 0;
inline constexpr int16_t kRcNoMatch = 2;
inline constexpr int16_t kRcOptionErrorRecord = 18;
inline constexpr int16_t kRcPasswordExpired = 52;
inline constexpr int16_t kRcNoMemory = 102;
inline constexpr int16_t kRcLogOpenFailed = 106;
inline constexpr int16_t kRcBadArgument = 109;
inline constexpr int16_t kRcNoPendingState = 115;
inline constexpr int16_t kRcMoreNone = 121;
inline constexpr int16_t kRcFsUnknown = 124;
inline constexpr int16_t kRcNoBackupGroup = 184;
inline constexpr int16_t kRcExcluded = 185;
inline constexpr int16_t kRcNoArchiveGroup = 186;
inline constexpr int16_t kRcAuthFailure = 137;
inline constexpr int16_t kRcOpenQuote = 177;
inline constexpr int16_t kRcBadOption = 400;
inline constexpr int16_t kRcCatalogueMissing = 610;
inline constexpr int16_t kRcNotBuilt = 1184;
inline constexpr int16_t kRcLogIsLink = 959;
inline constexpr int16_t kRcNoDataBlk = 2001;
inline constexpr int16_t kRcNoBuffer = 2002;
inline constexpr int16_t kRcNoSession = 2006;
inline constexpr int16_t kRcNoPolicySet = 2007;
inline constexpr int16_t kRcBadHandle = 2014;
inline constexpr int16_t kRcBadFsName = 2016;
inline constexpr int16_t kRcBadPath = 2017;
inline constexpr int16_t kRcBadLlName = 2018;
inline constexpr int16_t kRcBadHlName = 2028;
inline constexpr int16_t kRcBadRepository = 2015;
inline constexpr int16_t kRcBadObjType = 2010;
inline constexpr int16_t kRcBadObjState = 2024;
inline constexpr int16_t kRcBadQueryType = 2090;
inline constexpr int16_t kRcMoreData = 2200;
inline constexpr int16_t kRcNoFsName = 2027;
inline constexpr int16_t kRcBadSendType = 2020;
inline constexpr int16_t kRcNoClass = 2025;
inline constexpr int16_t kRcNoUpdateBit = 2012;
inline constexpr int16_t kRcFsNotFoundDelete = 2060;
inline constexpr int16_t kRcFsNotFoundUpdate = 2061;
inline constexpr int16_t kRcFsExists = 2062;
inline constexpr int16_t kRcFsInfoTooLong = 2106;
inline constexpr int16_t kRcNoPasswordAccess = 2300;
inline constexpr int16_t kRcOwnerWithGenerate = 2032;
inline constexpr int16_t kRcNodeWithGenerate = 2033;
inline constexpr int16_t kRcSequence = 2041;
inline constexpr int16_t kRcBuffersHeld = 2044;
inline constexpr int16_t kRcBadBuffer = 2045;
inline constexpr int16_t kRcBuffersWithEncryption = 2047;
inline constexpr int16_t kRcKeyMissing = 2052;
inline constexpr int16_t kRcKeyConflict = 2053;
inline constexpr int16_t kRcNoVersion = 2065;
inline constexpr int16_t kRcTooLong = 2103;
inline constexpr int16_t kRcApplTypeTooLong = 2120;
inline constexpr int16_t kRcSmallBuffer = 2210;
inline constexpr int16_t kRcSysOptFile = 2230;
inline constexpr int16_t kRcNoProxyOperations = 3030;
}  // namespace api

// ---- states and events of a handle ----
enum apiState_t : int16_t {
  stTerminated = 1,
  stInGetData = 2,
  stInGetDataBound = 3,
  stInGetObject = 4,
  stInGetObjectBound = 5,
  stInQuery = 6,
  stInQueryBound = 7,
  stInSendObject = 8,
  stSignedOn = 9,
  stSignedOnBound = 10,
  stInTxn = 11,
  stInTxnBound = 12,
  stTxnRetention = 14,
  stTxnRetentionBound = 15,
  stTerminating = 16,
};

enum apiEvent_t : int16_t {
  evBeginGetData = 1,
  evBeginQuery = 2,
  evBeginTxn = 3,
  evBindMC = 4,
  evChangePW = 5,
  evDeleteFS = 6,
  evDeleteObj = 7,
  evEndGetData = 8,
  evEndGetObj = 9,
  evEndQuery = 10,
  evEndSendObj = 11,
  evEndTxnCommit = 12,
  evGetData = 13,
  evGetNextQObj = 14,
  evGetObj = 15,
  evRegisterFS = 18,
  evSendData = 19,
  evSendObj = 20,
  evTerminate = 21,
  evUpdateFS = 22,
  evEndTxnAbort = 24,
  evUpdateObj = 25,
  evLogEvent = 26,
  evQuerySessOptions = 28,
  evSetAccess = 29,
  evQueryAccess = 30,
  evDeleteAccess = 31,
  evRenameObj = 32,
  evRemoteInit = 33,
  evRemoteBegin = 34,
  evRemoteRef = 35,
  evRemoteCancel = 36,
  evRemoteProgress = 37,
  evGroupHandler = 38,
  evSendImageObjRtrv = 39,
  evRetentionEvent = 40,
  evTerminateBuffersHeld = 41,
};

// One row of the state table; the table ends with a row of three -1.
struct sTableRow {
  int16_t state;
  int16_t event;
  int16_t next;
};
extern const sTableRow sTable[];

// ---- library-owned buffers ----
struct ExtDataVerb;
struct SESSBUFFBLOCK {
  uint32_t inUse;
  ExtDataVerb* verb;
  char* data;
  uint32_t size;
};
struct SESSBUFFARRAY {
  uint8_t numSlots;  // buffers asked for plus 1; slot 0 is never handed out
  uint8_t numFree;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  SESSBUFFBLOCK* slots;  // numSlots + 1 entries
};

// ---- the session data of a handle ----
struct apiQueryBlock {
  uint32_t kind;      // the kvdQueryType of the running query
  uint32_t ended;     // 1 once the server's answers have ended
  void* response;     // the running query's own buffer; of kind 4 it holds a further buffer
  void* buffer;
  fileSpec_t* fileSpec;    // the file specification of the object queries
  kvdObjName* savedName;   // the names of the last backup query as the caller gave them
  kvdGroupInfo* groupInfo; // handed out with the last backup response that had group information
  void* buffer2;
  uint16_t optionId;  // option-value query: the option
  void* nextNode;     // option-value query: the next list entry
};
// The handle's last binding (kvdBindMC).
struct apiBindBlock {
  void* copyGroup;
  void* buffer;
  kvdObjName name;     // the bound object's name and type
  uint32_t mcNumber;
  char mcName[31];
  uint32_t verdict;    // the include/exclude verdict of the binding
  uint32_t hasCopyGroup;  // 0: the class has no group for the last send type
  uint32_t cgNumber;
  char cgName[31];
  char cgDest[31];
};
struct apiGetBlock {
  void* expansion;
  void* buffer;
  uint32_t dataSeen;  // library buffers: the object's first data verb came
  uint32_t objEnded;  // library buffers: the object's end came
};
struct apiSendState;
struct apiSendBlock {
  void* buffer1;
  void* buffer2;
};

struct DSDATA {
  uint32_t eyeCatcher;
  uint16_t state;
  uint16_t pendingState;
  char* text;
  char* password;  // 65 bytes, wiped before it is freed
  Sess_o* sess;
  corrSTable_t* corrTable;
  apiBindBlock* bindBlock;
  apiGetBlock* getBlock;
  apiSendBlock* sendBlock;
  apiQueryBlock* queryBlock;
  clientOptions* options;
  void* txnBlock;     // apiTxnBlock (api_send.h)
  apiSendState* sendState;
  void* accessRules;
  char applType[17];
  char dirDelimiter;
  uint32_t useUnicode;
  void* remoteBlock;
  uint8_t encryptionChoice;
  char encryptionKey[65];
  char generatedKey[60];
  uint32_t useKvdBuffers;
  uint8_t numKvdBuffers;
  SESSBUFFARRAY* buffArray;
  pthread_mutex_t mutex1;
  pthread_mutex_t mutex2;
  int mutexesMade;
  void* c2cObject;
  LinkedList_t* list;
  uint32_t tocSetToken;
  // A database application's backup query named its backup-set objects:
  // no table of contents is loaded until the next object send ends.
  uint32_t SQLinBackup;
};

struct S_DSANCHOR {
  uint32_t eyeCatcher;
  uint32_t handle;
  DSDATA* dsData;
  S_DSANCHOR* next;
  S_DSANCHOR* prev;
};

// ---- process-wide state (api_setup.cpp) ----
extern std::atomic<int> globalSetup;
extern pthread_mutex_t anchor_mutex;
extern pthread_mutex_t vltInit_mutex;
extern pthread_mutex_t message_mutex;

int anMutexInit(void);
int anMutexDestroy(void);
int vltInitMutexInit(void);
int vltInitMutexDestroy(void);
int msgMutexInit(void);
int msgMutexDestroy(void);

// 1 for a single-threaded caller (the platform's thread mode).
int apiIsSingleThread(void);

int16_t ApiSetUp(uint32_t mtFlag, kvdEnvSetUp* setUp, const char* configFile,
                 const char* optionString, const char* callerName);
// Closes the handle when it is non-zero and, when globalSetup is 0, runs the
// final process clean-up. *handle becomes 0.
int16_t ApiCleanUp(vltHandle_t* handle, int16_t rc);
// A start that failed after its handle was opened: the handle is cleaned up
// and closed, and the failure's code returned.
inline int16_t apiFailStart(vltHandle_t* handle, int16_t rc) {
  ApiCleanUp(handle, rc);
  return rc;
}
void ApiLogMsg(char* text);

// ---- anchors (api_anchors.cpp) ----
int16_t anCreateAnchor(S_DSANCHOR** anchor);
int16_t anFindAnchor(vltHandle_t handle, S_DSANCHOR** anchor);
int16_t anDeleteAnchor(vltHandle_t handle);
int16_t anRunStateMachine(S_DSANCHOR* anchor, int16_t event);
int16_t anFinishStateMachine(S_DSANCHOR* anchor);
// Zeros the password (65 bytes) and both encryption keys of a handle; the
// blocks stay allocated.
void apiWipeSessionSecrets(DSDATA* data);
// True when no handle is open.
bool anListEmpty(void);

SESSBUFFARRAY* new_sbArray(uint8_t numBuffers, int16_t* rc);
void delete_sbArray(SESSBUFFARRAY* array);
// The buffer handle, or 0 with *rc 2045 when no slot is free and none can be
// (single-threaded: nobody else could free one, so it does not wait).
uint8_t sbCreateBlock(SESSBUFFARRAY* array, ExtDataVerb* verb, char* data, uint32_t size,
                      int16_t* rc = nullptr);
int16_t sbRemoveBlock(SESSBUFFARRAY* array, uint8_t handle, char* data);
SESSBUFFBLOCK* sbFindBlock(SESSBUFFARRAY* array, uint8_t handle, char* data);

void Date2VltDate(vltDate* out, const nfDate* in);
void VltDate2Date(nfDate* out, const vltDate* in);

int16_t objName2kvdObjName(kvdObjName* out, const S_vltObjName* in);
int16_t kvdObjName2objName(S_vltObjName* out, const kvdObjName* in);

int isValidTransparentOBjSet(Sess_o* sess);
int16_t IxoraUnblockSigcld(void);
int16_t IxoraResetSigs(void);

// ---- options (api_options.cpp) ----
int16_t SetAPIConfigOptions(clientOptions* options, const char* configFile,
                            const char* optionString);
int16_t ParseOptString(clientOptions* options, char* optionString, optError* error);
int16_t GetFullToken(char** position, char* token);
void ApiReportOptionError(int16_t rc, optError* error);
// The option string as traces and error records show it: the value of every
// secret option replaced by "****" (size bytes, cut to fit).
void apiMaskOptionString(const char* optionString, char* out, size_t size);
int16_t beginQueryOption(S_DSANCHOR* anchor, const char* optionName);
int16_t getNextOptionValue(S_DSANCHOR* anchor, char* buffer, uint32_t bufferLen);

// ---- sessions (api_session.cpp) ----
int16_t ApiInitEx(vltHandle_t* handle, kvdInitExIn_t* in, kvdInitExOut_t* out, int extended);
// The handle branch of ApiCleanUp.
int16_t apiCloseHandle(vltHandle_t* handle, int16_t rc);
// The administrative sign-on of a session: 0, or the sign-on code.
int16_t ApiIssueSignOn(Sess_o* sess, clientOptions* options);
// A single-threaded caller that never called kvdSetUp: the library set up
// for this session (2041 while the process options exist, a set-up failure
// cleaned up and returned); otherwise 0 and nothing done.
int16_t apiImplicitSetUp(const char* configFile, const char* optionString, const char* name);
// A new anchor whose number goes to the caller at once; a failure cleans up
// an implicit set-up and is returned.
int16_t apiOpenHandle(vltHandle_t* handle, S_DSANCHOR** anchor);
// The options of a new handle: the process options single-threaded, else a
// copy of their paths with the caller's configuration file and option string
// applied (SetAPIConfigOptions' code).
int16_t apiHandleOptions(DSDATA* data, const char* configFile, const char* optionString);
int16_t apiSessionPrep(S_DSANCHOR* anchor, const char* owner, const char* applType,
                       uint32_t crossPlatform);
int16_t CheckNodeName(S_DSANCHOR* anchor, const char* node, const char* owner);
int16_t GetMyFSTable(DSDATA* data);
int apiLoginCallback(int request, loginStruct_t* login);
// The console hooks of the common code, pointed at the library's answers.
void apiRegisterHooks(void);

// ---- transactions ----
// Releases the transaction record and the send state of an object never
// ended; 0. Nothing is sent.
int16_t apiEndTxn(DSDATA* data);

// ---- return-code messages (api_rc_messages.cpp) ----
// The catalogue message of an API return code: the library's own map, else
// the client's general map (its catch-all becomes 322).
uint16_t apiRcMessageNumber(int rc);
// The message of the library's own map (code 0 included), 0 for a code it
// leaves to the general map.
uint16_t apiOwnRcMessage(int rc);
int16_t apiRCMsg(vltHandle_t handle, int16_t rc, char* msg, int english);
void ItoA(int16_t number, char* digits);
void SwapMsgNumWithRC(int16_t rc, char* text);

// ---- paths and platform hooks (api_helpers.cpp) ----
// The joined name, its one trailing delimiter dropped; flag 0 collapses runs
// of delimiters. 109 without output, 2017 for a path that does not start with
// the name's delimiter. out holds 2308 bytes.
int16_t getFullPath(char* out, const kvdObjName* name, S_DSANCHOR* anchor, int flag);
// 2016, 2028, 2018 for a file-space, high-level or low-level name whose
// delimiters are wrong (the name's own delimiter, '/' when it has none); 0.
int16_t checkDirDel(const kvdObjName* name);
// The common code's entry check: every entry is allowed. 0.
int psIsEntryAllowed(int entryKind);

// ---- restore and retrieve (api_restore.cpp) ----
// Frees the handle's get record and everything it holds; the object's
// generated key is wiped first. Nothing is sent.
void apiFreeGetRecord(DSDATA* data);
