/*
 * Runs one client session from creation to teardown: it holds the session's settings, drives the
 * communication object and keeps a process-wide table of live sessions. Objects come from
 * new_SessionObject and go through delete_SessionObject, which counts sharers under the table
 * mutex. The normal order is sessInit, OpenSess (sessOpen, then the negotiation hook), sessClose
 * and sessTerminate, with each step checked against one transition table. Numbered attribute
 * accessors and the fill routines move negotiated values in and out. Clone data carries identity
 * and passwords from one session to another.
 */
#include "common/comm/session.h"

#include <cstdlib>
#include <cstring>

#include "common/comm/comm_object.h"
#include "common/comm/crypto.h"
#include "common/comm/key_ring.h"
#include "common/comm/logon.h"
#include "common/comm/session_requester.h"
#include "common/comm/session_table.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/core/bounded_copy.h"
#include "common/core/cstring.h"
#include "common/core/memory_pool.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/secure_wipe.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/option_copies.h"
#include "common/options/policy_object.h"
#include "common/platform/password_file.h"
#include "common/platform/big_endian.h"
#include "common/platform/process.h"
#include "common/platform/setuid.h"
#include "common/platform/threads.h"
#include "common/platform/trusted_agent.h"
#include "common/verbs/session_verbs.h"

namespace {
// The session's memory pool grows by this much.
constexpr int kSessionPoolKB = 2058;
// The protocol error: no connection, or no way to make one.
constexpr int kRcProtocolError = 136;
constexpr int32_t kPasswordAccessGenerate = 1;
constexpr int32_t kEncryptKeyGenerate = 2;

// Rises only when a constructor runs to its end and falls only for an object whose constructed
// mark is non-zero, so failed constructions leave it unchanged. It is atomic because it is read
// and changed outside sessGlobalMutex.
std::atomic<int> numServerSessions{0};
std::atomic<int> sessionThreshold{5};

// An attribute number that the accessor does not know: a programming error.
void attributeFault(const char* accessor, uint8_t attribute) {
  // The fault is traced and control returns, so each accessor still needs its own fallback: the
  // string getter then answers an empty string, the numeric ones 0, and a setter changes nothing.
  trPrintf(__FILE__, __LINE__, "%s(%u): assertion failed: bFalse\n", accessor,
           static_cast<unsigned>(attribute));
}

// The size comes from the array's type, so a call cannot pass a wrong bound, and a plain pointer
// does not compile. A null value leaves the field as it was, which differs from copying an empty
// string.
template <size_t N>
void copyFixed(char (&field)[N], const char* value) {
  if (value == nullptr) return;
  core::copyBounded(field, N, value);
}

// Pool strings stay null until someone sets them; the getters pass them through here so that
// callers can read the result without a null test.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// Rows are operations and columns are current states. For example, sessOpen in sInit finds sOpened
// and may go on, while sessOpen in sOpened finds sTRANSERR and is refused. The verb row leaves
// every state it accepts unchanged. Within the table, sessInit is the one way out of sTRANSERR.
// The row and column order must match the operation and state enumerations.
const sessStateType sessTransition[kSessOperations][kSessStates] = {
    // from:  sUninit   sInit      sOpened    sSignedOn  sTRANSERR
    {sInit, sTRANSERR, sTRANSERR, sTRANSERR, sInit},             // sessInit
    {sTRANSERR, sOpened, sTRANSERR, sTRANSERR, sTRANSERR},       // sessOpen, before opening
    {sTRANSERR, sTRANSERR, sSignedOn, sTRANSERR, sTRANSERR},     // sessOpen, after opening
    {sTRANSERR, sInit, sOpened, sSignedOn, sTRANSERR},           // verb transport
    {sUninit, sInit, sInit, sInit, sTRANSERR},                   // sessClose
    {sUninit, sUninit, sTRANSERR, sTRANSERR, sTRANSERR},         // sessTerminate
};

// Indexed by the state value, so the order must stay that of the table's columns.
const char* const sessStateNames[kSessStates] = {"sUninit", "sInit", "sOpened", "sSignedOn",
                                                 "sTRANSERR"};

// ---- Construction and the session table ---------------------------------------------------

Sess_o::Sess_o(clientOptions* options, int serverSessionFlag) {
  // The pool comes first because the strings, the verb buffer and the communication object are
  // allocated from it. With memPool at 0 the destructor knows there is no pool to destroy.
  memPool = vltpCreate(kSessionPoolKB, __FILE__, __LINE__);
  if (memPool <= 0) {
    memPool = 0;
    return;
  }
  serverSession = serverSessionFlag != 0 ? 1 : 0;
  sessMutex = pkCreateMutex();
  state = sUninit;
  sessOptions = options;
  if (options != nullptr) {
    int32_t type = CLBackup;
    if (options->optGetClientType(&type) == 0) clientType = static_cast<cliType_t>(type);
  }
  // Created here and owned by this session until sessCopyCloneData replaces it with another
  // session's policy and sets borrowedPolicy.
  policyObject = new_PolicyObject(options);

  path = options != nullptr && options->enableLanFree != 0 ? 1 : 0;
  if (options != nullptr) setAsNodeName(options->asNodeName);
  setPoolString(platformName, "SUN SOLARIS");
  buildClientFuncMap();

  if (options != nullptr && options->encryptKey == kEncryptKeyGenerate &&
      psEncryptionSupported()) {
    // The generated key exists in clear on the stack, so the local copy is wiped whether or not
    // the generation succeeded. On failure encryptKeyPassword keeps its earlier content.
    char generated[65] = {};
    if (pswdFGeneratePswd(generated) == 0) copyFixed(encryptKeyPassword, generated);
    core::secureWipe(generated, sizeof generated);
  }

  // The default hooks must be in place before sessNewpswdFI runs further down: it hands
  // savedGetPasswordHook to the password file record and may replace getPasswordHook.
  getPasswordHook = GetPassword;
  savedGetPasswordHook = GetPassword;
  negotiateHook = NegotiateSession;
  encryptHook = scPswdEncrypt;
  decryptHook = scPswdDecrypt;
  passwordExpiredHook = PasswordExpiredGenerate;
  spareHook = nullptr;

  verbBuffer = static_cast<uint8_t*>(mpAlloc(memPool, kSessVerbBufferSize));
  if (verbBuffer == nullptr) return;
  commObj = commNewCommMethod(memPool);
  if (commObj == nullptr) return;

  // The result is ignored on purpose of the flow here: without a password file record the session
  // is still built and keeps the default password hook.
  if (options != nullptr && options->passwordAccess == kPasswordAccessGenerate) sessNewpswdFI();

  bool entered = false;
  psMutexLock(&sessGlobalMutex, 1);
  // Takes the first free slot. If the table is full the constructor ends without setting the
  // constructed mark, and new_SessionObject then returns null.
  for (Sess_o*& slot : globalSessionArray) {
    if (slot == nullptr) {
      slot = this;
      entered = true;
      break;
    }
  }
  psMutexUnlock(&sessGlobalMutex);
  if (!entered) return;

  if (serverSession) numServerSessions.fetch_add(1);
  // Set last, so each early return above leaves the object marked as not constructed.
  constructed = 1;
}

// Tears down in dependency order: out of the table, connection closed, mutex, policy and options
// released, secrets wiped, pool destroyed. It also has to handle an object whose constructor
// stopped half way, which is why most steps test their member first.
Sess_o::~Sess_o() {
  bool known = false;
  psMutexLock(&sessGlobalMutex, 1);
  for (Sess_o*& slot : globalSessionArray) {
    if (slot == this) {
      slot = nullptr;
      known = true;
      break;
    }
  }
  psMutexUnlock(&sessGlobalMutex);
  // The constructed mark has three values: 0 for an object that was not finished, 1 for one that
  // belongs in the table, and 2 for one that delete_SessionObject has already taken out. Only the
  // value 1 makes a missing slot an error; the object is then left untouched apart from the trace.
  if (!known && constructed == 1) {
    trPrintf(__FILE__, __LINE__, "Attempt to delete unknown session object %p.\n",
             static_cast<void*>(this));
    return;
  }
  if (commObj != nullptr) {
    // The error state refuses the close, yet the connection must not outlive
    // the object (its socket, and the method's send buffer and mutex, would
    // be lost with the pool): it is closed as after a transport failure.
    if (state == sTRANSERR) {
      commObj->abortFlag = 1;
      commObj->commClose(commObj);
    }
    // From an open session the close leads to sInit, and only from there, or from sUninit, is the
    // terminate legal. Swapping the two calls would put the session into sTRANSERR.
    sessClose();
    sessTerminate();
    deallocateBufferPool(commObj);  // also after an illegal terminate
  }
  if (sessMutex != nullptr) {
    // A release by a thread that does not hold the lock does nothing.
    pkReleaseMutexNested(sessMutex);
    pkReleaseMutexNested(sessMutex);
    pkDestroyMutex(sessMutex);
  }
  // Only a policy object that this session owns is deleted; a secondary session or one with a
  // borrowed policy merely drops the pointer.
  if (policyObject != nullptr && !secondarySession && !borrowedPolicy)
    delete_PolicyObject(policyObject);
  policyObject = nullptr;
  if (shadowOptions != nullptr) ouDeleteShadowOpts(&shadowOptions);
  // Any non-zero mark counts, because delete_SessionObject changes it from 1 to 2 before it gets
  // here.
  if (constructed && serverSession) numServerSessions.fetch_sub(1);
  core::secureWipe(password, sizeof password);
  core::secureWipe(encryptKeyPassword, sizeof encryptKeyPassword);
  core::secureWipe(sessionKey, sizeof sessionKey);
  // Must stay last: the communication object, the verb buffer and the pool strings were allocated
  // from this pool and are gone afterwards.
  if (memPool > 0) vltpDestroy(memPool, __FILE__, __LINE__);
}

// Turns a half-built object into a null result. Its mark is 0, so the destructor does not report
// it as unknown and releases whatever the constructor had obtained.
Sess_o* new_SessionObject(clientOptions* options, int serverSession) {
  Sess_o* sess = new (std::nothrow) Sess_o(options, serverSession);
  if (sess != nullptr && !sess->sessConstructed()) {
    delete sess;
    return nullptr;
  }
  return sess;
}

// Gives up one holder's share. With two holders the first call lowers the count to 1 and leaves
// both the object and the caller's pointer as they are; the second deletes the object and nulls
// the pointer it was given.
void delete_SessionObject(Sess_o*& sess) {
  if (sess == nullptr) return;
  // The count falls and the slot empties in one step under the table mutex,
  // so that no share can be granted to an object on its way out.
  bool last = false;
  psMutexLock(&sessGlobalMutex, 1);
  if (--sess->useCount == 0) {
    last = true;
    for (Sess_o*& slot : globalSessionArray) {
      if (slot == sess) {
        slot = nullptr;
        break;
      }
    }
  }
  // The mutex is released before the delete because the destructor locks the same mutex itself and
  // then closes the connection, which should not hold up other users of the table.
  psMutexUnlock(&sessGlobalMutex);
  if (!last) return;
  // Out of the table already: the destructor must not take it for unknown.
  sess->constructed = sess->constructed ? 2 : 0;
  delete sess;
  sess = nullptr;
}

// Grants a share only if the object is found in the table, which is decided by comparing pointers
// before useCount is touched. A result of 0 must be matched by one delete_SessionObject call; -1
// means that no share was taken.
int Sess_o::sessRequestToShare() {
  if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Attempting to share session %p\n", this);
  int rc = -1;
  psMutexLock(&sessGlobalMutex, 1);
  for (Sess_o* slot : globalSessionArray) {
    if (slot == this) {
      useCount++;
      rc = 0;
      break;
    }
  }
  psMutexUnlock(&sessGlobalMutex);
  if (TR_SESSION) trPrintf(__FILE__, __LINE__, "sessRequestToShare: returning with rc %d\n", rc);
  return rc;
}

int getnumServerSessions(void) { return numServerSessions.load(); }
int getsessionThreshold(void) { return sessionThreshold.load(); }

// Picks the first set of options that exists: the session's shadow copy, then the options it was
// created with, then the global ones. A null session gets the global options.
const clientOptions* sessOptionsInForce(const Sess_o* sess) {
  if (sess != nullptr && sess->shadowOptions != nullptr) return sess->shadowOptions;
  if (sess != nullptr && sess->sessOptions != nullptr) return sess->sessOptions;
  return optionsP;
}
void setsessionThreshold(int threshold) { sessionThreshold.store(threshold); }

int Sess_o::sessLock(sessLockType_t action) {
  static const char* const kActionNames[] = {"TRYLOCK", "GETLOCK", "HAVELOCK", "FREELOCK"};
  // Checked before the trace so that an action outside the enumeration does not index past the
  // name array; the name order must follow the enumeration.
  bool known = action >= TRYLOCK && action <= FREELOCK;
  if (TR_SESSION) {
    trPrintf(__FILE__, __LINE__, "Sess (%p) %s lock action by thread (%x):\n",
             static_cast<void*>(this), known ? kActionNames[action] : "ERROR",
             platform::traceThreadId());
  }
  // A session without a mutex answers -1, as an unknown action does; otherwise the result is that
  // of the mutex routine, whose meaning depends on the action.
  if (sessMutex == nullptr) return -1;
  switch (action) {
    case TRYLOCK:
      return pkTryMutexNested(sessMutex);
    case GETLOCK:
      return pkAcquireMutexNested(sessMutex);
    case HAVELOCK:
      return pkDoIhaveMutex(sessMutex);
    case FREELOCK:
      return pkReleaseMutexNested(sessMutex);
  }
  return -1;
}

// ---- Attributes ---------------------------------------------------------------------------

void Sess_o::setPoolString(char*& field, const char* value) {
  // A null value keeps the old string. The copy is made before the field changes, so a failed
  // allocation keeps the old string too. A replaced string is not freed singly; it stays in the
  // pool until the destructor destroys it.
  if (value == nullptr || memPool <= 0) return;
  char* copy = mpStrDup(memPool, value);
  if (copy != nullptr) field = copy;
}

// An empty value, or the node name itself, clears the as-node name and
// leaves proxy pending as the proxy is (74); any other name makes it pending.
void Sess_o::setAsNodeName(const char* value) {
  // The comparison uses the node name at the time of the call. Setting attribute 5 later does not
  // repeat it.
  if (value == nullptr || value[0] == '\0' || strcmp(value, orEmpty(nodeName)) == 0) {
    asNodeName[0] = '\0';
    proxyPending = proxyActive;
    return;
  }
  copyFixed(asNodeName, value);
  proxyPending = 1;
}

// Attributes 5 and 38 depend on the proxy: once it is active both give the as-node name, while 76
// still gives the session's own node name and 75 the as-node name. Attributes 41 and 48 are maps
// returned through a cast, not text. The pointers refer to the session's own storage and end with
// it.
const char* Sess_o::sessGetString(uint8_t attribute) const {
  switch (attribute) {
    case 5: return proxyActive ? asNodeName : orEmpty(nodeName);
    case 6: return orEmpty(language);
    case 7: return orEmpty(platformName);
    case 8: return signOnOwner;
    case 9: return orEmpty(connAddress);
    case 33: return serverType;
    case 34: return serverName;
    case 35: return serverPlatform;
    case 38: return proxyActive ? asNodeName : policyNodeName;
    case 39: return queryOwner;
    case 41: return reinterpret_cast<const char*>(clientFuncMap);
    case 48: return reinterpret_cast<const char*>(serverFuncMap);
    case 57: return userId;
    case 63: return apiNodeName;
    case 75: return asNodeName;
    case 76: return orEmpty(nodeName);
    case 77: return peerHost;
    case 84: return saName;
    case 85: return saType;
    case 93: return encryptKeyPassword;
    default:
      attributeFault("sessGetString", attribute);
      return "";
  }
}

void Sess_o::sessSetString(uint8_t attribute, const char* value) {
  if (value == nullptr) return;
  switch (attribute) {
    case 5:
      // Setting the node name also resets the policy node name, so a different value for attribute
      // 38 has to be set after attribute 5. Attribute 8 does the same to the query owner,
      // attribute 39.
      setPoolString(nodeName, value);
      copyFixed(policyNodeName, value);
      break;
    case 6: setPoolString(language, value); break;
    case 7: setPoolString(platformName, value); break;
    case 8:
      copyFixed(signOnOwner, value);
      copyFixed(queryOwner, value);
      break;
    case 9: setPoolString(connAddress, value); break;
    case 33: copyFixed(serverType, value); break;
    case 34: copyFixed(serverName, value); break;
    case 35: copyFixed(serverPlatform, value); break;
    case 38: copyFixed(policyNodeName, value); break;
    case 39: copyFixed(queryOwner, value); break;
    case 57: copyFixed(userId, value); break;
    case 63: copyFixed(apiNodeName, value); break;
    case 75: setAsNodeName(value); break;
    case 77: copyFixed(peerHost, value); break;
    case 84: copyFixed(saName, value); break;
    case 85: copyFixed(saType, value); break;
    case 93: copyFixed(encryptKeyPassword, value); break;
    default: attributeFault("sessSetString", attribute); break;
  }
}

// Attribute numbers are only meaningful together with the accessor's type: 36 is the waiting flag
// here, but the start time of the wait in sessGetUint32.
int Sess_o::sessGetBool(uint8_t attribute) const {
  switch (attribute) {
    case 17: return passwordFromFile;
    case 24: return useTrustedAgent;
    case 36: return waiting;
    case 40: return largeVerbs;
    case 43: return restoreFlag;
    case 45: return signOnResult19;
    case 50: return noWaitTracking;
    case 52: return stopRetrying;
    case 55: return userAuthentication;
    case 58: return secondarySession;
    case 66: return bufferPoolMode;
    case 67: return noPassword;
    case 69: return serverPrompted;
    case 70: return canPrompt;
    case 73: return proxyPending;
    case 74: return proxyActive;
    case 80: return noAes;
    case 88: return lanFreeFailureReported;
    case 90: return identifyOnly;
    default:
      attributeFault("sessGetBool", attribute);
      return 0;
  }
}

void Sess_o::sessSetBool(uint8_t attribute, int value) {
  // Reduces any non-zero value to 1, so that the getters return exactly 0 or 1 for flags set here.
  int flag = value != 0 ? 1 : 0;
  switch (attribute) {
    case 17: passwordFromFile = flag; break;
    case 24: useTrustedAgent = flag; break;
    case 36: waiting = flag; break;
    case 40: largeVerbs = flag; break;
    case 43: restoreFlag = flag; break;
    case 45: signOnResult19 = flag; break;
    case 50: noWaitTracking = flag; break;
    case 52: stopRetrying = flag; break;
    case 55: userAuthentication = flag; break;
    case 58: secondarySession = flag; break;
    case 67: noPassword = flag; break;
    case 68: callerBuffer = flag; break;
    case 69: serverPrompted = flag; break;
    case 70: canPrompt = flag; break;
    case 73: proxyPending = flag; break;
    case 74: proxyActive = flag; break;
    case 80: noAes = flag; break;
    case 88: lanFreeFailureReported = flag; break;
    case 90: identifyOnly = flag; break;
    default: attributeFault("sessSetBool", attribute); break;
  }
}

uint8_t Sess_o::sessGetUint8(uint8_t attribute) const {
  switch (attribute) {
    case 4: return startedBy;
    case 10: return serverCodeSet;
    case 11: return encryption;
    case 12: return matchMethod;
    case 13: return archDel;
    case 14: return backDel;
    case 15: return disasterBackDel;
    case 16: return authentication;
    case 18: return serverVersionField;
    case 19: return sessionType;
    case 20: return compression;
    case 21: return regMethod;
    case 22: return identityType;
    case 23: return sessionKeyUsed;
    case 31: return abortFlag;
    case 32: return static_cast<uint8_t>(state);
    case 51: return agentConfirm;
    case 53: return identityKind;
    case 54: return authIdentity;
    case 56: return signOnDetail;
    // The test switch overrides the stored setting: while it is on, callers see 2 whatever
    // sessFillSCBsignonE or sessFillSCBproxyResp put there.
    case 60: return TEST_DELTACOMPRESS.on ? 2 : subfile;
    case 61: return path;
    case 62: return fsRename;
    case 79: return sessionCipher;
    case 81: return saCodeSet;
    case 83: return saVersion;
    case 86: return funcMapReason;
    default:
      attributeFault("sessGetUint8", attribute);
      return 0;
  }
}

void Sess_o::sessSetUint8(uint8_t attribute, uint8_t value) {
  switch (attribute) {
    case 4: startedBy = value; break;
    case 10: serverCodeSet = value; break;
    case 13: archDel = value; break;
    case 14: backDel = value; break;
    case 16: authentication = value; break;
    case 18: serverVersionField = value; break;
    case 19: sessionType = value; break;
    case 22: identityType = value; break;
    case 23: sessionKeyUsed = value; break;
    case 31: abortFlag = value; break;
    case 32:
      // Sets the state directly, without consulting the transition table. The range test matters
      // because state is used as an index into that table and into the state names; a larger value
      // is ignored.
      if (value < kSessStates) state = static_cast<sessStateType>(value);
      break;
    case 51: agentConfirm = value; break;
    case 53: identityKind = value; break;
    case 54: authIdentity = value; break;
    case 56: signOnDetail = value; break;
    case 61: path = value; break;
    case 62: fsRename = value; break;
    case 64: crcMode = value; break;
    case 72: bufferCount = value; break;
    case 79: sessionCipher = value; break;
    case 81: saCodeSet = value; break;
    case 83: saVersion = value; break;
    case 86: funcMapReason = value; break;
    default: attributeFault("sessSetUint8", attribute); break;
  }
}

uint16_t Sess_o::sessGetUint16(uint8_t attribute) const {
  switch (attribute) {
    case 25: return txnGroupLimit;
    case 26: return commMethod;
    case 49: return userAuthorities;
    case 59: return serverAffinity;
    case 65: return maxMountPoints;
    case 87: return proxyAffinity;
    default:
      attributeFault("sessGetUint16", attribute);
      return 0;
  }
}

void Sess_o::sessSetUint16(uint8_t attribute, uint16_t value) {
  switch (attribute) {
    case 26: commMethod = value; break;
    case 49: userAuthorities = value; break;
    case 59: serverAffinity = value; break;
    case 65: maxMountPoints = value; break;
    case 87: proxyAffinity = value; break;
    default: attributeFault("sessSetUint16", attribute); break;
  }
}

uint32_t Sess_o::sessGetUint32(uint8_t attribute) const {
  switch (attribute) {
    case 36: return waitStartSeconds;
    // The same number as the waiting flag of sessGetBool, but a separate field; setting one does
    // not change the other.
    case 42: return commTimeout;
    case 46: return reconnections;
    case 78: return peerPort;
    default:
      attributeFault("sessGetUint32", attribute);
      return 0;
  }
}

void Sess_o::sessSetUint32(uint8_t attribute, uint32_t value) {
  switch (attribute) {
    case 36: waitStartSeconds = value; break;
    case 46: reconnections = value; break;
    case 78: peerPort = value; break;
    default: attributeFault("sessSetUint32", attribute); break;
  }
}

nfDate Sess_o::sessGetDate(uint8_t attribute) const {
  switch (attribute) {
    case 27: return serverDate;
    case 30: return lastAccessDate;
    case 82: return saDate;
    default: return nfDate{};
  }
}

void Sess_o::sessSetDate(uint8_t attribute, const nfDate* value) {
  if (value == nullptr) return;
  switch (attribute) {
    case 27: serverDate = *value; break;
    case 30: lastAccessDate = *value; break;
    case 82: saDate = *value; break;
    default: attributeFault("sessSetDate", attribute); break;
  }
}

void* Sess_o::sessGetVoid(uint8_t attribute) const {
  return attribute == 71 ? schedulePing : nullptr;
}

void Sess_o::sessSetVoid(uint8_t attribute, void* value) {
  if (attribute == 71)
    schedulePing = value;
  else
    attributeFault("sessSetVoid", attribute);
}

char Sess_o::sessGetChar(uint8_t attribute) const {
  switch (attribute) {
    case 1: return anyMatch;
    case 2: return exactMatch;
    default:
      attributeFault("sessGetChar", attribute);
      return 0;
  }
}

void Sess_o::sessGetServerLevel(uint16_t* version, uint16_t* release, uint16_t* level,
                                uint16_t* sublevel) const {
  // A caller passes null for each part it does not need.
  if (version != nullptr) *version = serverLevel[0];
  if (release != nullptr) *release = serverLevel[1];
  if (level != nullptr) *level = serverLevel[2];
  if (sublevel != nullptr) *sublevel = serverLevel[3];
}

void Sess_o::sessSetServerLevel(uint16_t version, uint16_t release, uint16_t level,
                                uint16_t sublevel) {
  serverLevel[0] = version;
  serverLevel[1] = release;
  serverLevel[2] = level;
  serverLevel[3] = sublevel;
}

void Sess_o::sessGetSALevel(uint16_t* version, uint16_t* release, uint16_t* level,
                            uint16_t* sublevel) const {
  if (version != nullptr) *version = saLevel[0];
  if (release != nullptr) *release = saLevel[1];
  if (level != nullptr) *level = saLevel[2];
  if (sublevel != nullptr) *sublevel = saLevel[3];
}

void Sess_o::sessSetSALevel(uint16_t version, uint16_t release, uint16_t level,
                            uint16_t sublevel) {
  saLevel[0] = version;
  saLevel[1] = release;
  saLevel[2] = level;
  saLevel[3] = sublevel;
}

// ---- Event vector -------------------------------------------------------------------------

void Sess_o::sessSetEventVector(const unsigned char* bytes, int length) {
  // Cleared before the check, so a null pointer or a wrong length leaves no event enabled instead
  // of keeping the previous vector.
  memset(eventVector, 0, sizeof eventVector);
  if (bytes == nullptr || length != kSessEventVectorSize) {
    if (TR_SESSION) {
      trPrintf(__FILE__, __LINE__,
               "Unable to set event vector, vector size %d does not agree with passed size %d\n",
               kSessEventVectorSize, length);
    }
    return;
  }
  memcpy(eventVector, bytes, sizeof eventVector);
}

// One bit per event number from 14000 to 14999, highest bit first in each byte; numbers outside
// that range count as not set. Event 14010 gives bit 10, which is byte 1 with mask 0x80 >> 2 =
// 0x20.
int Sess_o::sessTestEventVector(int eventNumber) const {
  if (eventNumber < 14000 || eventNumber > 14999) return 0;
  int bit = eventNumber - 14000;
  return (eventVector[bit / 8] & (0x80 >> (bit % 8))) != 0 ? 1 : 0;
}

// ---- Password -------------------------------------------------------------------------------

void Sess_o::sessSetPassword(const char* text) {
  // Wiped first so that the tail of a longer old password cannot remain behind a shorter new one,
  // and so that null simply clears it. The text must therefore not point into the password field
  // itself. The stored form is upper case.
  core::secureWipe(password, sizeof password);
  if (text == nullptr) return;
  core::copyBounded(password, sizeof password, text);
  StrUpper7Bit(password);
}

// Also drops the mark that the password came from the file, since there is no longer a password it
// could describe.
void Sess_o::sessClearPassword() {
  core::secureWipe(password, sizeof password);
  passwordFromFile = 0;
}

void Sess_o::sessClearEncryptKey() { core::secureWipe(encryptKeyPassword, sizeof encryptKeyPassword); }

// Sets up the password file record and chooses how passwords are fetched: through the trusted
// agent if the record asks for it, otherwise through pswdFGetPassword. Returns 102 if there is no
// pool or no record, and then pswdFInfo and the hooks stay as they were. A record kept here also
// makes OpenSess raise its rights during the negotiation.
int Sess_o::sessNewpswdFI() {
  psMutexLock(&pswdFMutex, 1);
  pswdFileInfo* record = memPool > 0 ? psSetUpPswdFI(this, memPool) : nullptr;
  if (record != nullptr) {
    useTrustedAgent = pswdFIgetneedTA(record);
    if (useTrustedAgent) {
      psPtrsInitTCA(this);
    } else {
      // Passes the saved hook and not the current one: on a second call getPasswordHook may
      // already be pswdFGetPassword, which would then be registered as the routine behind itself.
      pswdFISetGetVer(record, savedGetPasswordHook);
      getPasswordHook = pswdFGetPassword;
    }
    pswdFInfo = record;
  }
  psMutexUnlock(&pswdFMutex);
  return record != nullptr ? 0 : 102;
}

// ---- Clone data ------------------------------------------------------------------------------

sessCloneData* Sess_o::sessExtractCloneData() {
  // The caller owns the block. It holds both passwords in clear, so it should be released through
  // delete_sessCloneData, which wipes them before freeing. The policy object is passed as a
  // pointer only and remains the source session's.
  auto* clone = static_cast<sessCloneData*>(calloc(1, sizeof(sessCloneData)));
  if (clone == nullptr) return nullptr;
  clone->userAuthentication = userAuthentication;
  clone->identityKind = identityKind;
  clone->authIdentity = authIdentity;
  clone->noPassword = noPassword;
  clone->serverAffinity = serverAffinity;
  clone->path = path;
  clone->policyObject = policyObject;
  copyFixed(clone->userId, userId);
  copyFixed(clone->password, password);
  copyFixed(clone->apiNodeName, apiNodeName);
  copyFixed(clone->asNodeName, asNodeName);
  clone->proxyActive = proxyActive;
  clone->proxyAffinity = proxyAffinity;
  copyFixed(clone->encryptKeyPassword, encryptKeyPassword);
  return clone;
}

// Takes over the identity of another session from its clone data; the block itself is not changed
// and stays the caller's. Strings are copied, but the policy object is shared, so the source
// session must live as long as this one uses it.
void Sess_o::sessCopyCloneData(const sessCloneData* clone) {
  if (clone == nullptr) return;
  userAuthentication = clone->userAuthentication;
  identityKind = clone->identityKind;
  authIdentity = clone->authIdentity;
  noPassword = clone->noPassword;
  serverAffinity = clone->serverAffinity;
  path = static_cast<uint8_t>(clone->path);
  // If both sessions already point to the same policy object nothing is released and the ownership
  // mark is left alone. Otherwise the session's own object is deleted before the borrowed one
  // takes its place.
  if (clone->policyObject != policyObject) {
    if (policyObject != nullptr && !secondarySession && !borrowedPolicy)
      delete_PolicyObject(policyObject);
    policyObject = clone->policyObject;
    // The clone's policy object stays the source session's, which frees it.
    borrowedPolicy = 1;
  }
  copyFixed(userId, clone->userId);
  sessSetPassword(clone->password);
  copyFixed(apiNodeName, clone->apiNodeName);
  setAsNodeName(clone->asNodeName);
  // Must follow setAsNodeName, which sets proxyPending itself: a new as-node name makes it 1, yet
  // here the source's active proxy decides. With a name but no active proxy in the source the
  // result is 0.
  proxyPending = clone->proxyActive != 0 ? 1 : 0;
  proxyAffinity = clone->proxyAffinity;
  // An empty key in the clone does not erase the one this session has, for instance the one
  // generated by the constructor.
  if (clone->encryptKeyPassword[0] != '\0') copyFixed(encryptKeyPassword, clone->encryptKeyPassword);
}

void Sess_o::sessClearCloneDataPwd(sessCloneData* clone) {
  if (clone == nullptr) return;
  core::secureWipe(clone->password, sizeof clone->password);
  core::secureWipe(clone->encryptKeyPassword, sizeof clone->encryptKeyPassword);
}

void delete_sessCloneData(sessCloneData* clone) {
  if (clone == nullptr) return;
  Sess_o::sessClearCloneDataPwd(clone);
  free(clone);
}

// ---- Event cache, fillers and the communication object's values ---------------------------

int Sess_o::sessCacheEvent(uint8_t* verb) {
  // Only the pointer is stored, so the verb must remain valid and unchanged until sessFlushEvent
  // has copied it.
  if (verb != nullptr) eventCache.push_back(verb);
  return 0;
}

// Sends the cached events in the order they were added, each copied into a fresh send buffer. The
// count of events passed on tells which leading entries to drop if the buffers run out; with three
// cached and one sent, the last two remain.
int Sess_o::sessFlushEvent() {
  size_t sent = 0;
  for (uint8_t* event : eventCache) {
    uint8_t* buffer = sessGetBufferP();
    if (buffer == nullptr) {
      // Out of buffers: the events not sent stay for a later flush.
      eventCache.erase(eventCache.begin(), eventCache.begin() + static_cast<long>(sent));
      return 0;
    }
    // Verbs come with two header forms. A third byte of 8 means a four-byte length at offset 8;
    // otherwise the first two bytes are the length, so a verb that starts 00 30 is 48 bytes long.
    // The copy is limited to kSessVerbBufferSize.
    uint32_t length = event[2] == 8 ? GetFour(event + 8) : GetTwo(event);
    memcpy(buffer, event, length <= kSessVerbBufferSize ? length : kSessVerbBufferSize);
    sessSendVerb(buffer);
    sent++;
  }
  eventCache.clear();
  return 0;
}

void Sess_o::sessFillSCBstartUp(const char* address, int port, const char* node,
                                uint16_t method, int large, const char* languageName) {
  // The given address is used for TCP/IP only. Shared memory records this computer's name instead,
  // and for other methods the stored address does not change.
  if (method == kCommMethodTcpIp || method == kCommMethodTcpIpV6) {
    setPoolString(connAddress, address);
  } else if (method == kCommMethodSharedMemory) {
    char host[256] = {};
    psGetComputerName(host);
    setPoolString(connAddress, host);
  }
  startUpPort = port;
  sessSetString(5, node);
  // Once the session is set to the in-process method, the start-up values do not replace it.
  if (commMethod != kCommMethodInProcess) commMethod = method;
  largeVerbs = large != 0 ? 1 : 0;
  setPoolString(language, languageName);
}

void Sess_o::sessFillSCBadmin(char anyMatchChar, char exactMatchChar, uint8_t match) {
  anyMatch = anyMatchChar;
  exactMatch = exactMatchChar;
  matchMethod = match;
}

void Sess_o::sessFillSCBsignon(uint8_t reg, uint8_t compress, uint8_t encrypt,
                               uint8_t archDelete, uint8_t backDelete,
                               uint8_t disasterBackDelete, uint8_t authenticate,
                               uint16_t txnLimit) {
  regMethod = reg;
  compression = compress;
  encryption = encrypt;
  archDel = archDelete;
  backDel = backDelete;
  disasterBackDel = disasterBackDelete;
  authentication = authenticate;
  txnGroupLimit = txnLimit;
}

void Sess_o::sessFillSCBsignonE(uint32_t timeout, uint8_t subfileSetting) {
  commTimeout = timeout;
  subfile = subfileSetting;
}

void Sess_o::sessFillSCBlastCall(uint16_t a, uint16_t b, uint16_t c) {
  lastCall[0] = a;
  lastCall[1] = b;
  lastCall[2] = c;
}

// Replaces the sign-on values with those granted to the proxy. The registration method and
// authentication set by sessFillSCBsignon are not among them and keep their values.
void Sess_o::sessFillSCBproxyResp(uint8_t compress, uint8_t encrypt, uint8_t archDelete,
                                  uint8_t backDelete, uint8_t disasterBackDelete,
                                  uint16_t txnLimit, uint8_t subfileSetting, uint8_t rename,
                                  uint16_t mountPoints, uint8_t crc) {
  compression = compress;
  encryption = encrypt;
  archDel = archDelete;
  backDel = backDelete;
  disasterBackDel = disasterBackDelete;
  txnGroupLimit = txnLimit;
  subfile = subfileSetting;
  fsRename = rename;
  maxMountPoints = mountPoints;
  crcMode = crc;
}

// The buffer's size is not passed on, so the caller must provide enough room; sessOpen uses 256
// bytes. The communication object must exist.
int Sess_o::sessGetCommAddrString(char* buffer) {
  return commObj->commGetValue(commObj, 3, buffer);
}

int Sess_o::sessGetSSLInfo(char* buffer) { return commObj->commGetValue(commObj, 6, buffer); }

void Sess_o::sessTcpShutDown() { psTcpShutDown(commObj); }

void Sess_o::sessDisplayOpt(clientOptions* options) {
  // The options are displayed once. A call refused for a secondary session or for null options
  // leaves the mark pending, so that a later call can still display them.
  if (!optionsDisplayPending || secondarySession || options == nullptr) return;
  optionsDisplayPending = 0;
  options->optDisplay();
}

// ---- Life cycle -------------------------------------------------------------------------------

int Sess_o::transitionCheck(sessOperation_t operation, const char* what) {
  // No legal step leads to sTRANSERR, so the value marks the illegal cells.
  if (sessTransition[operation][state] != sTRANSERR) return 0;
  if (state != sTRANSERR && TR_SESSION) {
    trPrintf(__FILE__, __LINE__, "%s: illegal in state %s; transition %s -> %s\n", what,
             sessStateNames[state], sessStateNames[state], sessStateNames[sTRANSERR]);
  }
  state = sTRANSERR;
  return kRcProtocolError;
}

// Chooses the communication method from the path and loads it. Paths 1 and 2 run in process, path
// 3 uses TCP/IP to the peer in attributes 77 and 78, which must be set beforehand, and path 0
// keeps the configured method unless a server session's options select in-process operation.
int Sess_o::sessInit() {
  if (transitionCheck(kSessOpInit, "sessInit") != 0) return kRcProtocolError;
  shmControl = 0;
  bool shmServerCtl = TEST_SHM_SERVER_CTL.on != 0;
  if (path == 1 || path == 2) {
    commMethod = kCommMethodInProcess;
    shmControl = sessOptions != nullptr && sessOptions->lanFreeCommMethod == 3 && !shmServerCtl;
  } else if (path == 0 && serverSession && sessOptions != nullptr &&
             sessOptions->optIsBlinkcopyManager()) {
    commMethod = kCommMethodInProcess;
    shmControl = sessOptions->lanFreeCommMethod == 3 && !shmServerCtl;
  } else if (path == 3) {
    commMethod = sessOptions != nullptr && sessOptions->commMethod == kCommMethodTcpIpV6
                     ? kCommMethodTcpIpV6
                     : kCommMethodTcpIp;
  } else {
    shmControl = commMethod == kCommMethodSharedMemory && !shmServerCtl;
  }
  const char* host = path == 3 ? peerHost : nullptr;
  int port = path == 3 ? static_cast<int>(peerPort) : 0;
  if (setCommInfo(commObj, sessOptions, commMethod, sslFlag, host, port, 0, 0, nullptr, nullptr,
                  nullptr) != 0 &&
      TR_SESSION)
    trPrintf(__FILE__, __LINE__, "Error returned from setCommInfo().\n");
  commObj->largeBufferFlag = largeVerbs;
  // Passed on before it is cleared below, so commLoad still sees whether the previous connection
  // was aborted.
  commObj->abortFlag = abortFlag;
  int rc = commObj->commLoad(commObj, commMethod);
  if (rc != 0) {
    if (TR_SESSION) trPrintf(__FILE__, __LINE__, "sessInit(): commLoad returned %d.\n", rc);
    // The state has not been advanced, so after a failed load sessOpen is still refused unless the
    // session was already in sInit, and sessInit can be tried again from sUninit or sTRANSERR.
    abortFlag = 1;
    return rc;
  }
  abortFlag = 0;
  schedulePing = nullptr;
  startedBy = 0;
  // Advanced only after the load succeeded; from either sUninit or sTRANSERR it becomes sInit.
  state = sessTransition[kSessOpInit][state];
  return 0;
}

// Connects in one of three ways: it uses a connection the server has already made, asks a waiting
// requester for one, or calls the method's own open routine. The buffer modes must be settled
// before setCommInfo, which receives them along with the connection details.
int Sess_o::sessOpen() {
  if (transitionCheck(kSessOpOpenBefore, "sessOpen") != 0) return kRcProtocolError;
  heldRecvBuffer = nullptr;
  if (bufferCount == 0 && TEST_FORCEBUFFPOOL.on) {
    bufferCount = static_cast<uint8_t>(TEST_FORCEBUFFPOOL.value);
    if (bufferCount > 0)
      bufferPoolMode = 1;
    else
      directBufferMode = 0;
  }
  // The pointer is read once, and so is the waiting state, so that the buffer mode chosen here and
  // the connection route taken below rest on the same answer.
  sessRequester_t* requester = sessRequester.load();
  bool requesterWaits = requester != nullptr && requester->isWaiting != nullptr &&
                        requester->isWaiting() != 0;
  // Can still be overridden: paths 1 and 2 and the VS_FMMode case switch the buffer pool on again
  // below.
  if (requesterWaits) bufferPoolMode = 0;
  const char* modeText = nullptr;
  const char* host = nullptr;
  int port = 0;
  if (path == 1 || path == 2) {
    modeText = path == 1 ? "VS_LANFreeMode" : "VS_ObjectSetMode";
    directBufferMode = 1;
    bufferPoolMode = 1;
  } else if (path == 3) {
    bufferPoolMode = 0;
    host = peerHost;
    port = static_cast<int>(peerPort);
  } else if (path == 0) {
    if (sessOptions != nullptr && sessOptions->ssl != 0 &&
        (commMethod == kCommMethodTcpIp || commMethod == kCommMethodTcpIpV6))
      sslFlag = 1;
    if (serverSession && sessOptions != nullptr && sessOptions->optIsBlinkcopyManager()) {
      modeText = "VS_FMMode";
      directBufferMode = 1;
      bufferPoolMode = 1;
    }
  }
  // The shared-memory method reads the direct-buffer flag through the
  // pointer while the connection lives.
  int rc = setCommInfo(commObj, sessOptions, commMethod, sslFlag, host, port, bufferCount,
                       shmControl, &heldRecvBuffer, &directBufferMode, modeText);
  if (rc != 0) {
    if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Error returned from setCommInfo().\n");
    // Only a connection the server made already depends on the block.
    if (schedulePing == nullptr) rc = 0;
  }

  if (rc != 0) {
    // The open fails below.
  } else if (schedulePing != nullptr) {
    // The server connected to this client already.
  } else if (requesterWaits) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "sessOpen(): requesting a server-initiated connection\n");
    rc = requester->getConnection != nullptr ? requester->getConnection(commObj)
                                             : kCommRcNotSupported;
    if (rc != 0) {
      if (TR_SESSION)
        trPrintf(__FILE__, __LINE__, "sessOpen(): getConnection() failed with rc(%d)\n", rc);
    } else {
      rc = cuGetNewClientSession(this);
      if (rc != 0) {
        if (TR_SESSION)
          trPrintf(__FILE__, __LINE__,
                   "sessOpen(): cuGetNewClientSession() failed with rc(%d)\n", rc);
      } else {
        // Marks the session as started through the requester; sessInit resets this to 0. The
        // address is read only now, because it belongs to the connection just obtained.
        startedBy = 2;
        char address[256] = {};
        if (sessGetCommAddrString(address) == 0) setPoolString(connAddress, address);
      }
    }
  } else {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__,
               "sessOpen(): calling the communication specific open routine\n");
    rc = commObj->commOpen(commObj);
    // Tested after the open because the communication method was given a pointer to this flag and
    // may have changed it.
    if (directBufferMode) bufferPoolMode = 1;
  }
  if (rc != 0) {
    char* text = nullptr;
    nlLogMessage(text, 9020, rc);
    vltFree(text, __FILE__, __LINE__);
    // This method has not yet advanced the state from sInit, so the close takes its short branch:
    // no SignOff and no commClose, only the buffers and modes are reset. The session can then be
    // opened again without a new sessInit.
    sessClose();
    return rc;
  }
  state = sOpened;
  // Both steps are taken at once, so sessOpen ends in sSignedOn. That state shows the transport is
  // ready; the negotiation in OpenSess is still to come.
  state = sessTransition[kSessOpOpenAfter][state];
  abortFlag = 0;
  return 0;
}

// Ends the connection but keeps the method loaded: an open session returns to sInit and can be
// opened again. A server session that was not aborted says SignOff first; other sessions go
// straight to commClose. Closing a session that is not open is legal and just resets the buffer
// modes.
int Sess_o::sessClose() {
  if (transitionCheck(kSessOpClose, "sessClose") != 0) return kRcProtocolError;
  if (state == sOpened || state == sSignedOn) {
    if (!abortFlag && serverSession) {
      uint8_t* signOff = sessGetBufferP();
      if (signOff == nullptr) return kRcProtocolError;
      // SignOff: length 4, code 20, magic.
      signOff[0] = 0x00;
      signOff[1] = 0x04;
      signOff[2] = 0x14;
      signOff[3] = 0xA5;
      if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "sessClose(): sending SignOff\n");
      commObj->closing = 1;
      sessSendVerb(signOff);
      if (state == sOpened || state == sSignedOn) sessFlushVerb();
      // A failed send or flush closed the session already (the failure
      // rule); that close's result is this one's.
      if (state != sOpened && state != sSignedOn) return closeRc;
    }
    if (state == sOpened || state == sSignedOn) {
      // Changed before commClose is called, so a close reached again from inside it finds sInit
      // and does not close the connection twice.
      state = sessTransition[kSessOpClose][state];
      commObj->abortFlag = abortFlag;
      int rc = commObj->commClose(commObj);
      // Kept in the object because a send or flush may run this method from within; the outer call
      // then returns the inner one's result.
      closeRc = rc;
      if (rc != 0) {
        if (TR_SESSION) trPrintf(__FILE__, __LINE__, "sessClose(): commClose returned %d\n", rc);
        abortFlag = 1;
        commObj->closing = 0;
        return rc;
      }
    }
  } else {
    state = sessTransition[kSessOpClose][state];
  }
  // Has to come before the resets below, which clear both the pointer and the mode that decides
  // whether the buffer goes back to the pool.
  if (heldRecvBuffer != nullptr && bufferPoolMode) commObj->commRetBuff(commObj, heldRecvBuffer);
  heldRecvBuffer = nullptr;
  bufferPoolMode = 0;
  directBufferMode = 0;
  commObj->closing = 0;
  secretPending = 0;  // the send buffer went with the connection
  return 0;
}

int Sess_o::sessTerminate() {
  // Legal only from sInit or sUninit, so an open session must be closed first.
  if (transitionCheck(kSessOpTerminate, "sessTerminate") != 0) return kRcProtocolError;
  // The destructor releases the buffer pool again after this call, so the release has to tolerate
  // being run twice.
  if (commObj != nullptr) deallocateBufferPool(commObj);
  state = sessTransition[kSessOpTerminate][state];
  reconnections = 0;
  return 0;
}

// ---- Opening with the negotiation, and stand-ins of the session verbs ---------------------------

int OpenSess(Sess_o* sess) {
  if (sess == nullptr) return 109;
  int rc = sess->sessOpen();
  if (rc != 0) return rc;
  // The password file may need the program owner's rights during the
  // negotiation; they are given back whatever the hook answers.
  bool raised = sess->pswdFInfo != nullptr;
  // The decision was stored before the hook runs, so enable and disable stay paired even if the
  // negotiation changes pswdFInfo.
  if (raised) psExtPEnable();
  if (sess->negotiateHook != nullptr) rc = sess->negotiateHook(sess);
  if (raised) psExtPDisable();
  if (rc != 0) return rc;
  // The query owner defaults to the sign-on owner, but only after a successful negotiation and
  // only if nothing has filled it yet.
  if (sess->sessGetString(39)[0] == '\0') sess->sessSetString(39, sess->sessGetString(8));
  if (sess->sessOptions != nullptr && sess->sessOptions->migrateEncryptKey && psGetpswdA())
    migrateEncryptKey(sess);
  return 0;
}

// A null session is reported as CLBackup, the same type the constructor starts from when it asks
// the options.
cliType_t cuGetClientType(Sess_o* sess) { return sess != nullptr ? sess->clientType : CLBackup; }
