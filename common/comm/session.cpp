#include "common/comm/session.h"

#include "common/comm/crypto.h"
#include "common/core/bounded_copy.h"
#include "common/core/cstring.h"
#include "common/core/memory_pool.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/secure_wipe.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/password_file.h"
#include "common/platform/threads.h"
#include "common/platform/trusted_agent.h"

namespace {
// The session's memory pool grows by this much.
constexpr int kSessionPoolKB = 2058;
// The protocol error: no connection, or no way to make one.
constexpr int kRcProtocolError = 136;
}  // namespace

Sess_o::Sess_o() : sessMutex(pkCreateMutex()) {}

Sess_o::~Sess_o() {
  core::secureWipe(password, sizeof password);
  core::secureWipe(sessionKey, sizeof sessionKey);
  pkDestroyMutex(sessMutex);
  if (memPool > 0) vltpDestroy(memPool, __FILE__, __LINE__);
}

int Sess_o::sessLock(sessLockType_t action) {
  static const char* const kActionNames[] = {"TRYLOCK", "GETLOCK", "HAVELOCK", "FREELOCK"};
  bool known = action >= TRYLOCK && action <= FREELOCK;
  if (TR_SESSION) {
    trPrintf(__FILE__, __LINE__, "Sess (%p) %s lock action by thread (%x):\n",
             static_cast<void*>(this), known ? kActionNames[action] : "ERROR",
             platform::traceThreadId());
  }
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

const char* Sess_o::sessGetString(uint8_t attribute) const {
  switch (attribute) {
    case 5:
    case 76:
      return nodeName;
    case 34:
      return serverName;
    default:
      return nullptr;
  }
}

void Sess_o::sessSetString(uint8_t attribute, const char* value) {
  const char* text = value != nullptr ? value : "";
  if (attribute == 5)
    snprintf(nodeName, sizeof nodeName, "%s", text);
  else if (attribute == 34)
    snprintf(serverName, sizeof serverName, "%s", text);
}

uint8_t Sess_o::sessGetUint8(uint8_t attribute) const {
  switch (attribute) {
    case 10:
      return serverCodeSet;
    case 19:
      return sessionType;
    case 23:
      return sessionKeyUsed;
    case 53:
      return identityKind;
    case 54:
      return authIdentity;
    case 56:
      return signOnDetail;
    case 79:
      return sessionCipher;
    default:
      return 0;
  }
}

void Sess_o::sessSetUint8(uint8_t attribute, uint8_t value) {
  switch (attribute) {
    case 10:
      serverCodeSet = value;
      break;
    case 19:
      sessionType = value;
      break;
    case 23:
      sessionKeyUsed = value;
      break;
    case 53:
      identityKind = value;
      break;
    case 54:
      authIdentity = value;
      break;
    case 56:
      signOnDetail = value;
      break;
    case 79:
      sessionCipher = value;
      break;
    default:
      break;
  }
}

int Sess_o::sessGetBool(uint8_t attribute) const {
  switch (attribute) {
    case 17:
      return passwordFromFile;
    case 24:
      return useTrustedAgent;
    case 55:
      return userAuthentication;
    case 67:
      return noPassword;
    default:
      return 0;
  }
}

void Sess_o::sessSetBool(uint8_t attribute, int value) {
  int flag = value != 0 ? 1 : 0;
  switch (attribute) {
    case 17:
      passwordFromFile = flag;
      break;
    case 24:
      useTrustedAgent = flag;
      break;
    case 55:
      userAuthentication = flag;
      break;
    case 67:
      noPassword = flag;
      break;
    default:
      break;
  }
}

int Sess_o::sessTestFuncMap(uint8_t bit) const {
  if (bit >= 8 * sizeof serverFuncMap) return 0;
  return (serverFuncMap[bit / 8] & (0x80 >> (bit % 8))) != 0 ? 1 : 0;
}

// ---- Password -------------------------------------------------------------------------------

void Sess_o::sessSetPassword(const char* text) {
  core::secureWipe(password, sizeof password);
  if (text == nullptr) return;
  core::copyBounded(password, sizeof password, text);
  StrUpper7Bit(password);
}

void Sess_o::sessClearPassword() {
  core::secureWipe(password, sizeof password);
  passwordFromFile = 0;
}

int Sess_o::sessNewpswdFI() {
  psMutexLock(&pswdFMutex, 1);
  if (memPool <= 0) memPool = vltpCreate(kSessionPoolKB, __FILE__, __LINE__);
  pswdFileInfo* record = memPool > 0 ? psSetUpPswdFI(this, memPool) : nullptr;
  if (record != nullptr) {
    useTrustedAgent = pswdFIgetneedTA(record);
    if (useTrustedAgent) {
      psPtrsInitTCA(this);
    } else {
      pswdFISetGetVer(record, savedGetPasswordHook);
      getPasswordHook = pswdFGetPassword;
    }
    pswdFInfo = record;
  }
  psMutexUnlock(&pswdFMutex);
  return record != nullptr ? 0 : 102;
}

int Sess_o::sessClose() {
  if (!opened) return openError;
  opened = false;
  openError = 0;  // closed after a good open: a second close has nothing to report
  return 0;
}

// ---- Stand-ins of the transport and the session verbs ----------------------------------------

int OpenSess(Sess_o* sess) {
  if (sess == nullptr) return 109;
  int rc = sess->openHook != nullptr ? sess->openHook(sess) : kRcProtocolError;
  sess->opened = rc == 0;
  sess->openError = rc;
  return rc;
}

cliType_t cuGetClientType(Sess_o* sess) { return sess != nullptr ? sess->clientType : CLBackup; }

int cuSendVerUpdVerb(Sess_o* sess, const unsigned char* oldVerifier, uint16_t oldLength,
                     const unsigned char* newVerifier, uint16_t newLength) {
  if (sess == nullptr || sess->verUpdHook == nullptr) return kRcProtocolError;
  return sess->verUpdHook(sess, oldVerifier, oldLength, newVerifier, newLength);
}
