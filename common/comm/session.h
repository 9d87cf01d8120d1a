// Sess_o: one conversation of the client with a server, the in-process
// virtual server or another client. The object owns a memory pool, a nested
// per-session lock, one verb buffer, a communication object, a policy object,
// the session state, a store of typed attributes addressed by a one-byte
// number, the capability maps of client, server and storage agent, and the
// server's event vector.
//
// Our own 64-bit layout: only the wire forms the session sends are
// byte-exact.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/core/common_startup.h"
#include "common/core/dates.h"

struct MutexDesc;
struct pswdFileInfo;
struct clientOptions;
struct policyObject_t;
struct Comm_p;
struct verbTableEntry_t;
class Sess_o;

// The encrypt and decrypt hooks: session, input, input length, output,
// output length (in/out), flag, key material.
typedef int (*sessCryptHook_t)(Sess_o* sess, unsigned char* in, uint32_t inLength,
                               unsigned char* out, uint32_t* outLength, uint8_t flag,
                               unsigned char* key);
// The password hooks that take the session alone (getter, prompt, expiry,
// negotiation, reopen).
typedef int (*sessPswdHook_t)(Sess_o* sess);

enum sessLockType_t {
  TRYLOCK = 0,   // take the lock if it is free
  GETLOCK = 1,   // take the lock, waiting (nested: the owner may take it again)
  HAVELOCK = 2,  // whether the calling thread holds it
  FREELOCK = 3,  // release one level
};

enum sessStateType : int32_t {
  sUninit = 0,
  sInit = 1,
  sOpened = 2,
  sSignedOn = 3,
  sTRANSERR = 4,  // also the mark of an illegal transition in sessTransition
};

// Rows of sessTransition, one per operation.
enum sessOperation_t : int {
  kSessOpInit = 0,
  kSessOpOpenBefore = 1,
  kSessOpOpenAfter = 2,
  kSessOpTransport = 3,  // send, receive, flush, receive-buffer
  kSessOpClose = 4,
  kSessOpTerminate = 5,
};
inline constexpr int kSessOperations = 6;
inline constexpr int kSessStates = 5;
extern const sessStateType sessTransition[kSessOperations][kSessStates];
extern const char* const sessStateNames[kSessStates];

// Bytes of the verb buffer: the largest verb (1 MiB) and an extended header's 8.
inline constexpr uint32_t kSessVerbBufferSize = 1048584;
inline constexpr int kSessEventVectorSize = 125;  // event numbers 14000 to 14999
inline constexpr int kSessFuncMapSize = 16;

// A signed-on session's identity, carried to a new session (zero-filled
// heap block; sessClearCloneDataPwd wipes its passwords).
struct sessCloneData {
  int32_t userAuthentication;  // 55
  uint8_t identityKind;        // 53
  uint8_t authIdentity;        // 54
  int32_t noPassword;          // 67
  uint16_t serverAffinity;     // 59
  int32_t path;                // 61
  policyObject_t* policyObject;
  char userId[65];
  char password[65];
  char apiNodeName[65];
  char asNodeName[65];
  int32_t proxyActive;         // 74
  uint16_t proxyAffinity;      // 87
  char encryptKeyPassword[65];  // 93
};

class Sess_o {
 public:
  // Constructs in place (Part of new_SessionObject); construction that did
  // not complete leaves sessConstructed() 0, and the object must then only be
  // destroyed.
  explicit Sess_o(clientOptions* options = nullptr, int serverSession = 0);
  ~Sess_o();
  Sess_o(const Sess_o&) = delete;
  Sess_o& operator=(const Sess_o&) = delete;

  int sessConstructed() const { return constructed; }
  // 0 and one more user when the object is in globalSessionArray, -1 when not.
  int sessRequestToShare();

  // The result of the nested-mutex call (0 when taken or released; for
  // HAVELOCK nonzero when held); -1 for any other action.
  int sessLock(sessLockType_t action);

  // ---- Attributes (numbers and meanings in session.cpp). A number that an
  // accessor does not know traces "bFalse" and reads as empty, 0, a zero date
  // or null.
  const char* sessGetString(uint8_t attribute) const;
  void sessSetString(uint8_t attribute, const char* value);
  int sessGetBool(uint8_t attribute) const;
  void sessSetBool(uint8_t attribute, int value);
  uint8_t sessGetUint8(uint8_t attribute) const;
  void sessSetUint8(uint8_t attribute, uint8_t value);
  uint16_t sessGetUint16(uint8_t attribute) const;
  void sessSetUint16(uint8_t attribute, uint16_t value);
  uint32_t sessGetUint32(uint8_t attribute) const;
  void sessSetUint32(uint8_t attribute, uint32_t value);
  nfDate sessGetDate(uint8_t attribute) const;
  void sessSetDate(uint8_t attribute, const nfDate* value);
  void* sessGetVoid(uint8_t attribute) const;
  void sessSetVoid(uint8_t attribute, void* value);
  char sessGetChar(uint8_t attribute) const;

  // Server and storage-agent levels: version, release, level, sublevel.
  void sessGetServerLevel(uint16_t* version, uint16_t* release, uint16_t* level,
                          uint16_t* sublevel) const;
  void sessSetServerLevel(uint16_t version, uint16_t release, uint16_t level, uint16_t sublevel);
  void sessGetSALevel(uint16_t* version, uint16_t* release, uint16_t* level,
                      uint16_t* sublevel) const;
  void sessSetSALevel(uint16_t version, uint16_t release, uint16_t level, uint16_t sublevel);

  // ---- Capability maps (capability_maps.cpp): 1 or 0 for a bit, most
  // significant bit of byte 0 first.
  int sessTestFuncMap(uint8_t bit);
  int sessTestSAFuncMap(uint8_t bit) const;
  int sessTestClientFuncMap(uint8_t bit) const;
  void sessResetClientFuncMap(uint8_t bit);
  void sessCopyFuncMap(const unsigned char* map);
  void sessCopySAFuncMap(const unsigned char* map);
  // The return code that reports a failed capability test of the bit with
  // the reason (attribute 86): 994 to 998, 0 for any other reason; reasons 2
  // to 4 are logged with the bit's name and the levels of both peers.
  int sessFuncMapReasonRCToRC(uint8_t reason, uint8_t bit);
  // Prints the capabilities of the connection and of the client.
  void sessShowSess();

  // ---- Event vector: exactly 125 bytes are taken, any other length leaves
  // every event disabled.
  void sessSetEventVector(const unsigned char* bytes, int length);
  int sessTestEventVector(int eventNumber) const;

  // The session password: at most 64 characters, upper-cased (7-bit).
  void sessSetPassword(const char* password);
  // Wipes the password and attribute 17.
  void sessClearPassword();
  // Wipes attribute 93.
  void sessClearEncryptKey();
  // The 65-byte password buffer, which the password file reads into.
  char* sessPasswordBuffer() { return password; }

  // Binds the session to the password file: its access record (in the
  // session's pool) and the hooks that reach the file or the trusted agent.
  // 0, or 102 when the record cannot be made.
  int sessNewpswdFI();

  // ---- Life cycle. An operation not allowed in the current state (the
  // table sessTransition) answers 136 and leaves sTRANSERR, from which only
  // sessInit leads out.
  // Loads the communication method: 0 (sInit) or the load's code (the state
  // stays, the abort flag is set).
  int sessInit();
  // Opens the transport: 0 (sSignedOn, abort flag cleared) or the open's
  // code after message 9020 and a close.
  int sessOpen();
  // From sOpened or sSignedOn a server session whose abort flag is clear
  // sends SignOff first; then the transport closes. 0, 136 without a buffer
  // for SignOff, or the close's code.
  int sessClose();
  // Releases the communication buffer pool: 0 (sUninit).
  int sessTerminate();

  // ---- Verb transport (session_transport.cpp). Every transport failure sets
  // the abort flag and closes the session, so that no SignOff goes over a
  // broken connection; the transport's code is returned.
  // A buffer for one verb; null (abort flag set, session closed) when there
  // is none.
  uint8_t* sessGetBufferP();
  void sessRetBuffer(uint8_t* buffer);
  // Forgets the held receive buffer without giving it back: 0.
  int sessResetVerbP();
  // Sends the complete verb at the pointer (its header gives the length),
  // after a CRC verb when the CRC mode asks for one.
  int sessSendVerb(uint8_t* verb);
  // Receives one complete verb and stores its address (valid until the next
  // receive, close or reset). 136 for a bad magic byte, a length outside the
  // header and the maximum (32,768 or, with large verbs, 1,048,576); 113 or
  // 236 when a CRC verb does not match what follows.
  int sessRecvVerb(uint8_t** verb);
  // The same for a method that hands over whole verbs in its own buffers.
  int sessRecvBuff(uint8_t** verb);
  int sessFlushVerb();
  // While on, a TCP connection's bytes are received ahead of the verbs
  // read, on a thread of the connection (a long stream of verbs, as a
  // restore's); off keeps what was received for the next reads. Nothing
  // for other methods; 0, or 102 when the thread cannot be had (the
  // receives then go on as before).
  int sessRecvAhead(int on);
  int SendCRC(const uint8_t* header);
  int CheckCRC(uint8_t** verb);
  // The CRC test aid of TEST_CRC: may corrupt one byte of the CRC verb or
  // of the verb that follows it; 1 when it did.
  int TestlfagCRC(uint8_t* crcVerb, uint8_t* header);

  // ---- Clone data. A new block (null when memory runs out; freed with
  // delete_sessCloneData), and its application to this session: the policy
  // object is replaced by the clone's, the password set, the as-node name
  // written by its rules, the source's proxy-active flag becomes this
  // session's proxy pending, the encryption-key password taken only when set.
  sessCloneData* sessExtractCloneData();
  void sessCopyCloneData(const sessCloneData* clone);
  static void sessClearCloneDataPwd(sessCloneData* clone);

  // ---- Event cache: sessCacheEvent keeps the pointer of a built event verb
  // (the caller's); sessFlushEvent sends a copy of each and empties the
  // cache, or stops and keeps it when no buffer is left. Both 0.
  int sessCacheEvent(uint8_t* verb);
  int sessFlushEvent();

  // ---- Filling from start-up and sign-on data.
  void sessFillSCBstartUp(const char* address, int port, const char* node, uint16_t method,
                          int largeVerbs, const char* languageName);
  void sessFillSCBadmin(char anyMatchChar, char exactMatchChar, uint8_t match);
  void sessFillSCBsignon(uint8_t reg, uint8_t compress, uint8_t encrypt, uint8_t archDelete,
                         uint8_t backDelete, uint8_t disasterBackDelete, uint8_t authenticate,
                         uint16_t txnLimit);
  void sessFillSCBsignonE(uint32_t timeout, uint8_t subfileSetting);
  void sessFillSCBlastCall(uint16_t a, uint16_t b, uint16_t c);
  void sessFillSCBproxyResp(uint8_t compress, uint8_t encrypt, uint8_t archDelete,
                            uint8_t backDelete, uint8_t disasterBackDelete, uint16_t txnLimit,
                            uint8_t subfileSetting, uint8_t rename, uint16_t mountPoints,
                            uint8_t crc);

  // The peer address (value 3) and the SSL information (value 6) of the
  // communication object.
  int sessGetCommAddrString(char* buffer);
  int sessGetSSLInfo(char* buffer);
  void sessTcpShutDown();
  int sessIsUnicodeEnabled() const { return 0; }
  // Prints the options once per session, never for a secondary session.
  void sessDisplayOpt(clientOptions* options);

  sessStateType sessGetState() const { return state; }

  sessPswdHook_t reopenHook = nullptr;            // after a scheduled session was reopened
  sessPswdHook_t getPasswordHook = nullptr;       // obtains the password before sign-on
  sessPswdHook_t savedGetPasswordHook = nullptr;  // the prompt routine the password file falls back to
  sessCryptHook_t encryptHook = nullptr;  // scPswdEncrypt, or the trusted agent's
  sessCryptHook_t decryptHook = nullptr;  // scPswdDecrypt, or the trusted agent's
  sessPswdHook_t passwordExpiredHook = nullptr;  // PasswordExpiredGenerate, or the agent's
  sessPswdHook_t negotiateHook = nullptr;        // NegotiateSession, after the transport opened
  void* spareHook = nullptr;                     // always null
  pswdFileInfo* pswdFInfo = nullptr;     // password-file access record, null without one
  clientOptions* sessOptions = nullptr;  // the options the session was created for
  clientOptions* shadowOptions = nullptr;  // a per-session copy, when present
  policyObject_t* policyObject = nullptr;
  Comm_p* commObj = nullptr;               // created with the session
  uint8_t* verbBuffer = nullptr;           // kSessVerbBufferSize bytes from the pool
  cliType_t clientType = CLBackup;         // taken from the options at construction
  int memPool = 0;                         // the session's memory pool
  uint32_t frontEndContext = 0;            // the front end's value for the login callback
  unsigned char sessionKey[16] = {};       // set by each authentication
  unsigned char clientFuncMap[kSessFuncMapSize] = {};  // 41
  unsigned char serverFuncMap[kSessFuncMapSize] = {};  // 48
  unsigned char saFuncMap[kSessFuncMapSize] = {};

 private:
  friend void delete_SessionObject(Sess_o*& sess);
  void buildClientFuncMap();
  void setAsNodeName(const char* value);
  // Duplicates into the pool; a null value or a failed copy keeps the old one.
  void setPoolString(char*& field, const char* value);
  // 0, or 136 with the state sTRANSERR when the operation is not allowed now.
  int transitionCheck(sessOperation_t operation, const char* what);
  void waitStart();
  void waitEnd();
  // The failure rule: abort flag, close, the code.
  int transportFailed(int rc);
  // Reads one verb into buffer; 0, 136 or the transport's code.
  int readVerb(uint8_t* buffer, uint32_t capacity, int depth);
  int recvVerb(uint8_t** verb, int depth);
  int checkCrc(uint8_t** verb, int depth);

  int useCount = 1;  // guarded by sessGlobalMutex
  int constructed = 0;
  int serverSession = 0;
  MutexDesc* sessMutex = nullptr;  // nested per-session lock
  sessStateType state = sUninit;

  char* nodeName = nullptr;      // 5, 76 (pool)
  char* platformName = nullptr;  // 7 (pool)
  char* language = nullptr;      // 6 (pool)
  char* connAddress = nullptr;   // 9 (pool)
  char serverName[65] = {};      // 34
  char serverType[33] = {};      // 33
  char serverPlatform[17] = {};  // 35
  char policyNodeName[65] = {};  // 38
  char queryOwner[65] = {};      // 39
  char signOnOwner[65] = {};     // 8
  char asNodeName[65] = {};      // 75
  char userId[65] = {};          // 57
  char password[65] = {};
  char apiNodeName[68] = {};     // 63
  char peerHost[68] = {};        // 77
  char saName[65] = {};          // 84
  char saType[65] = {};          // 85
  char encryptKeyPassword[65] = {};  // 93

  int userAuthentication = 0;  // 55
  uint8_t signOnDetail = 1;    // 56
  uint8_t identityKind = 1;    // 53
  uint8_t authIdentity = 0;    // 54
  int noPassword = 0;          // 67
  int startUpPort = 0;
  uint8_t identityType = 2;   // 22
  uint8_t sessionType = 4;    // 19
  uint8_t startedBy = 0;      // 4
  uint16_t commMethod = 0;    // 26
  uint8_t matchMethod = 0;    // 12
  char anyMatch = 0;          // 1
  char exactMatch = 0;        // 2
  int useTrustedAgent = 0;    // 24
  int passwordFromFile = 0;   // 17
  int sslFlag = 0;

  uint8_t serverVersionField = 0;  // 18
  uint8_t serverCodeSet = 0;       // 10
  nfDate serverDate = {};          // 27
  uint16_t serverLevel[4] = {};
  uint16_t serverAffinity = 0;     // 59
  uint8_t regMethod = 0;           // 21
  uint8_t compression = 0;         // 20
  uint8_t subfile = 0;             // 60
  uint8_t encryption = 0;          // 11
  uint8_t archDel = 0;             // 13
  uint8_t backDel = 0;             // 14
  uint8_t disasterBackDel = 0;     // 15
  uint8_t authentication = 0;      // 16
  uint8_t crcMode = 0;             // 64
  uint16_t txnGroupLimit = 0;      // 25
  uint16_t maxMountPoints = 0;     // 65
  uint16_t userAuthorities = 0;    // 49
  unsigned char eventVector[kSessEventVectorSize] = {};

  uint8_t fsRename = 2;            // 62
  uint32_t commTimeout = 0;        // 42
  nfDate lastAccessDate = {};      // 30
  int largeVerbs = 0;              // 40
  uint8_t sessionKeyUsed = 0;      // 23
  uint8_t sessionCipher = 0;       // 79
  int noAes = 0;                   // 80

  uint8_t abortFlag = 0;           // 31
  int callerBuffer = 0;            // 68
  uint32_t waitStartSeconds = 0;   // 36 (32-bit)
  uint32_t waitStartMicroseconds = 0;
  int waiting = 0;                 // 36 (boolean)
  int noWaitTracking = 0;          // 50
  int restoreFlag = 0;             // 43
  int signOnResult19 = 0;          // 45
  uint32_t reconnections = 0;      // 46
  uint8_t agentConfirm = 0;        // 51
  uint32_t peerPort = 0;           // 78
  int stopRetrying = 0;            // 52
  int secondarySession = 0;        // 58
  uint8_t path = 0;                // 61
  int lanFreeFailureReported = 0;  // 88
  int bufferPoolMode = 0;          // 66
  int directBufferMode = 0;
  uint8_t bufferCount = 0;         // 72
  int shmControl = 0;
  uint8_t* heldRecvBuffer = nullptr;
  int optionsDisplayPending = 1;
  int serverPrompted = 0;          // 69
  int canPrompt = 0;               // 70
  int identifyOnly = 0;            // 90
  void* schedulePing = nullptr;    // 71
  int proxyActive = 0;             // 74
  int proxyPending = 0;            // 73
  uint16_t proxyAffinity = 0;      // 87
  uint8_t saVersion = 0;           // 83
  uint8_t saCodeSet = 0;           // 81
  nfDate saDate = {};              // 82
  uint16_t saLevel[4] = {};
  uint8_t funcMapReason = 0;       // 86
  uint16_t lastCall[3] = {};       // stored, never read by the client
  std::vector<uint8_t*> eventCache;  // verbs of sessCacheEvent, oldest first
  int borrowedPolicy = 0;          // the policy object came with clone data
  int closeRc = 0;                 // the result of the last transport close
  uint32_t crcTestCount = 0;       // verbs counted by the CRC test
  int64_t crcTestTimerStart = 0;   // seconds, 0 when no timer runs
  // A verb with a secret field was written and may wait in the method's
  // send buffer: writes and flushes stay marked until a flush has gone out.
  int secretPending = 0;
};

// True when the catalogue row names a field marked secret (a password,
// verifier or key); false for a null row or one without fields.
bool sessVerbIsSecret(const verbTableEntry_t* row);

namespace comm {
// The catalogue row of a verb type as the session looks it up
// (verbTableFind); tests replace it to hand the session rows of their own.
extern const verbTableEntry_t* (*sessVerbRowFind)(uint32_t type);
}  // namespace comm

// A constructed session, or null when construction did not complete (its
// pool, verb buffer, communication object or a slot of the session table).
Sess_o* new_SessionObject(clientOptions* options, int serverSession);
// One user less; the last destroys the object and sets the pointer to null.
// A null pointer is ignored.
void delete_SessionObject(Sess_o*& sess);

// Wipes the passwords and frees the block; null is ignored.
void delete_sessCloneData(sessCloneData* clone);

// The options a session works under: its own copy, else those it was made
// for, else the process's (also for a null session).
const clientOptions* sessOptionsInForce(const Sess_o* sess);

// Live sessions constructed as server sessions.
int getnumServerSessions(void);
// The limit on concurrent server sessions of the backup controller (5).
int getsessionThreshold(void);
void setsessionThreshold(int threshold);

// Opens the session (sessOpen) and runs its negotiate hook, with the
// process's privileges raised around it when the password file is in use:
// 0 or a return code. On success the query owner (39) is set from the owner
// (8) when empty, and MIGRATEENCRYPTKEY migrates the stored key when the
// process may reach the password file.
int OpenSess(Sess_o* sess);
// The client type of the session.
cliType_t cuGetClientType(Sess_o* sess);
