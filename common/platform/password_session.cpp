// The session-level operations of the password file: the access record a
// session binds itself to, its password getter and clean-up, credentials of
// other systems and generated passwords.
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/comm/crypto.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/checksum.h"
#include "common/core/frontend_hooks.h"
#include "common/core/memory_pool.h"
#include "common/core/secure_wipe.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/password_file.h"
#include "common/platform/process.h"
#include "common/platform/setuid.h"

psMutex_t pswdFMutex = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
psMutex_t pswdOpMutex = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
psMutex_t cryptBufMutex = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;

namespace {

// Session attributes.
constexpr uint8_t kAttrNodeName = 76;
constexpr uint8_t kAttrServerName = 34;
constexpr uint8_t kAttrFromFile = 17;
constexpr uint8_t kAttrSessionType = 19;
constexpr uint8_t kAttrIdentityKind = 53;
constexpr uint8_t kAttrAuthIdentity = 54;
constexpr uint8_t kAttrUserAuth = 55;
constexpr uint8_t kAttrSignOnDetail = 56;
constexpr uint8_t kAttrNoPassword = 67;
// Server function: sign-on with a user id.
constexpr uint8_t kFuncUserSignOn = 10;
// Spare bytes behind a record's file name: eight digits and ".PWD".
constexpr size_t kServerSuffixRoom = 12;

constexpr char kPasswordAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-+&";
constexpr size_t kAlphabetSize = sizeof kPasswordAlphabet - 1;  // 41
// Random bytes from this value up are dropped, so each character is equally
// likely (246 = 6 * 41).
constexpr unsigned kRandomLimit = 256 - 256 % kAlphabetSize;
constexpr int kGeneratedLength = 63;

// The options of the session, else of the process.
const clientOptions* optionsOf(Sess_o* sess) {
  return sess != nullptr && sess->sessOptions != nullptr ? sess->sessOptions : optionsP;
}

const char* text(const char* value) { return value != nullptr ? value : ""; }

// The server name of type-0 and type-1 records.
const char* serverOf(Sess_o* sess, const clientOptions* options) {
  return text(psGetServerName(sess->sessGetString(kAttrServerName),
                              options != nullptr ? options->serverName : ""));
}

class PswdFLock {
 public:
  PswdFLock() { psMutexLock(&pswdFMutex, 1); }
  ~PswdFLock() { psMutexUnlock(&pswdFMutex); }
  PswdFLock(const PswdFLock&) = delete;
  PswdFLock& operator=(const PswdFLock&) = delete;
};

const char* yesNo(bool value) { return value ? "Yes" : "No"; }

void traceAccessRecord(const extPerms& perms, const pswdFileInfo* record) {
  trPrintf(__FILE__, __LINE__,
           "psSetUpPswdFI: \n"
           "   real uid = %u, real gid = %u, effective uid = %u, effective gid = %u\n"
           "   file owner uid = %u, file owner gid = %u\n"
           "   Is pswdAuthorized?  %s\n"
           "   Need Switch UID     %s\n"
           "   Is the 's' bit on?  %s\n"
           "   Use Trusted Agent   %s\n"
           "   cryptoKey OK?       %s\n"
           "   password file       %s\n",
           static_cast<unsigned>(perms.realUid), static_cast<unsigned>(perms.realGid),
           static_cast<unsigned>(perms.effUid), static_cast<unsigned>(perms.effGid),
           static_cast<unsigned>(perms.ownerUid), static_cast<unsigned>(perms.ownerGid),
           yesNo(perms.pswdAuthorized), yesNo(perms.switchNeeded), yesNo(perms.suidBit),
           yesNo(record->needTA), yesNo(record->keyReady), record->fileName);
}

// Calls the prompt routine that the session used before the file.
int prompt(pswdFileInfo* record, Sess_o* sess) {
  if (record == nullptr || record->promptRoutine == nullptr) return kRcPswdAuthFailed;
  return record->promptRoutine(sess);
}

}  // namespace

// ---- Mutexes ----------------------------------------------------------------------------

int pswdFMutexInit(void) { return psMutexInit(&pswdFMutex, nullptr, "pswdFMutex"); }
int pswdFMutexDestroy(void) { return psMutexDestroy(&pswdFMutex); }

int pswdOpMutexInit(void) {
  int rc = psMutexInit(&pswdOpMutex, nullptr, "pswdOpMutex");
  return rc != 0 ? rc : psMutexInit(&cryptBufMutex, nullptr, "cryptBufMutex");
}

int pswdOpMutexDestroy(void) {
  int rc = psMutexDestroy(&pswdOpMutex);
  int rc2 = psMutexDestroy(&cryptBufMutex);
  return rc != 0 ? rc : rc2;
}

// ---- The access record ------------------------------------------------------------------

pswdFileInfo* pswdFIconstructor(Sess_o* /*sess*/, int pool, const char* fileName,
                                const unsigned char* key, int needTA, int suidBit, long ownerUid,
                                long ownerGid, int keyReady) {
  if (pool <= 0 || fileName == nullptr) return nullptr;
  auto* record = static_cast<pswdFileInfo*>(mpAlloc(pool, sizeof(pswdFileInfo)));
  if (record == nullptr) return nullptr;
  memset(record, 0, sizeof *record);
  size_t size = strlen(fileName) + 1 + kServerSuffixRoom;
  record->fileName = static_cast<char*>(mpAlloc(pool, size));
  if (record->fileName == nullptr) return nullptr;
  snprintf(record->fileName, size, "%s", fileName);
  if (key != nullptr) memcpy(record->key, key, sizeof record->key);
  record->needTA = needTA;
  record->suidBit = suidBit;
  record->ownerUid = ownerUid;
  record->ownerGid = ownerGid;
  record->keyReady = keyReady;
  return record;
}

pswdFileInfo* psSetUpPswdFI(Sess_o* sess, int pool) {
  extPerms perms{};
  if (!platform::extPermsSnapshot(&perms)) {
    perms.realUid = getuid();
    perms.realGid = getgid();
    perms.effUid = geteuid();
    perms.effGid = getegid();
  }
  const clientOptions* options = optionsOf(sess);
  char path[kPswdPathSize];
  psSetPswdFileOption(options != nullptr ? options->passwordDir : "", "", path);
  int needTA = perms.realUid != 0 && !perms.suidBit;
  // The node's key; without an options object the session's node name.
  const char* node = options != nullptr && options->nodeName[0] != '\0'
                         ? options->nodeName
                         : (sess != nullptr ? text(sess->sessGetString(kAttrNodeName)) : "");
  unsigned char key[16];
  int keyReady = psSetUpCryptoKey(key, node);
  pswdFileInfo* record = pswdFIconstructor(sess, pool, path, key, needTA, perms.suidBit,
                                           static_cast<long>(perms.ownerUid),
                                           static_cast<long>(perms.ownerGid), keyReady);
  core::secureWipe(key, sizeof key);
  if (record != nullptr && TR_TRUSTED) traceAccessRecord(perms, record);
  return record;
}

int pswdFIgetneedTA(pswdFileInfo* record) { return record != nullptr ? record->needTA : 0; }

void pswdFIsetWritePswd(pswdFileInfo* record) {
  if (record != nullptr) record->writePswd = 1;
}

void pswdFISetGetVer(pswdFileInfo* record, int (*routine)(Sess_o* sess)) {
  if (record != nullptr) record->promptRoutine = routine;
}

void pswdFGetPswdFileName(Sess_o* sess, char* out) {
  if (out == nullptr) return;
  pswdFileInfo* record = sess != nullptr ? sess->pswdFInfo : nullptr;
  snprintf(out, kPswdPathSize, "%s", record != nullptr ? record->fileName : "");
}

void pswdFAddserverName(Sess_o* sess) {
  pswdFileInfo* record = sess != nullptr ? sess->pswdFInfo : nullptr;
  if (record == nullptr || record->fileName == nullptr) return;
  size_t length = strlen(record->fileName);
  if (length == 0 || record->fileName[length - 1] != '/') return;
  const char* server = serverOf(sess, optionsOf(sess));
  if (TR_PASSWORD) trPrintf(__FILE__, __LINE__, "Hashing %s to a long.", server);
  char hashed[16] = {};
  utGenerateHashedName(server, hashed);
  snprintf(record->fileName + length, kServerSuffixRoom + 1, "%.8s.PWD", hashed);
}

// ---- The session's password ---------------------------------------------------------------

int pswdFGetPassword(Sess_o* sess) {
  if (TR_PASSWORD) trPrintf(__FILE__, __LINE__, "Entering pswdFGetPassword()\n");
  if (sess == nullptr) return kRcPswdBadParm;
  pswdFileInfo* record = sess->pswdFInfo;
  if (sess->sessPasswordBuffer()[0] != '\0') return 0;

  const bool userSignOn = sess->sessGetBool(kAttrUserAuth) && sess->sessTestFuncMap(kFuncUserSignOn);
  const bool mayUseFile = psGetpswdA() != 0;
  const uint8_t kind = sess->sessGetUint8(kAttrIdentityKind);
  const uint8_t authenticated = sess->sessGetUint8(kAttrAuthIdentity);
  if (userSignOn && mayUseFile && !sess->sessGetBool(kAttrNoPassword) &&
      (kind != 1 || authenticated == 2 || authenticated == 3)) {
    // A user id signs on: its password is not the node's stored one.
    int rc = prompt(record, sess);
    if (rc != 0) return rc;
    if (kind == 3) pswdFIsetWritePswd(record);
    return 0;
  }

  const clientOptions* options = optionsOf(sess);
  int rc;
  {
    PswdFLock lock;
    char user[kPswdFieldSize];
    rc = dsGetPassword(record, kPswdTypeServer, user, nullptr, sess->sessPasswordBuffer(),
                       text(sess->sessGetString(kAttrNodeName)), serverOf(sess, options),
                       options != nullptr ? options->passwordDir : "",
                       options != nullptr ? options->dsDir : "",
                       record != nullptr ? record->fileName : "", 0);
  }
  if (rc == 0) {
    sess->sessSetBool(kAttrFromFile, 1);
    return 0;
  }
  if (!mayUseFile) return rc;

  const uint8_t sessionType = sess->sessGetUint8(kAttrSessionType);
  if (sessionType != 3 && sessionType != 8 && userSignOn &&
      sess->sessGetUint8(kAttrSignOnDetail) != 0) {
    sess->sessClose();
    sess->sessSetUint8(kAttrSignOnDetail, 0);
    return rc == kRcPswdNotFound ? kRcPswdNotFound : kRcPswdAuthFailed;
  }
  int promptRc = prompt(record, sess);
  if (promptRc == 0) {
    pswdFIsetWritePswd(record);
    return 0;
  }
  if (promptRc == kRcPswdAuthFailed && cuGetClientType(sess) == CLAPI && rc == kRcPswdNotFound)
    return kRcPswdNotFound;
  return promptRc;
}

int pswdFCleanUp(Sess_o* sess) {
  if (sess == nullptr) return 0;
  pswdFileInfo* record = sess->pswdFInfo;
  int rc = 0;
  if (record != nullptr && record->writePswd) {
    const clientOptions* options = optionsOf(sess);
    const char* node = text(sess->sessGetString(kAttrNodeName));
    const char* server = serverOf(sess, options);
    const char* dir = options != nullptr ? options->passwordDir : "";
    const char* dsDir = options != nullptr ? options->dsDir : "";
    {
      PswdFLock lock;
      dsDeletePasswordRecord(record, kPswdTypeServer, nullptr, node, server, dir, dsDir,
                             record->fileName);
      rc = dsSetPassword(record, kPswdTypeServer, sess->sessPasswordBuffer(), nullptr, "", node,
                         server, dir, dsDir, record->fileName);
    }
    record->writePswd = 0;
    if (rc != 0) {
      // Tells the user that the password could not be kept.
      loginStruct_t login{};
      login.name = record->fileName;
      login.statusCode = kLoginStatusPswdFileNotWritten;
      gsLoginCallback(kLoginReportStatus, &login);
    }
  }
  if (sess->sessGetBool(kAttrFromFile)) sess->sessClearPassword();
  return rc;
}

int pswdFGeneratePswd(char* out) {
  if (out == nullptr) return kRcPswdBadParm;
  int length = kGeneratedLength;
  if (TEST_MINPWLENGTH.on && TEST_MINPWLENGTH.value >= 8 &&
      TEST_MINPWLENGTH.value <= static_cast<uint32_t>(kGeneratedLength))
    length = static_cast<int>(TEST_MINPWLENGTH.value);
  if (TR_PASSWORD)
    trPrintf(__FILE__, __LINE__, "pswdFGeneratePswd: %d characters from getrandom()\n", length);
  unsigned char random[64];
  int made = 0;
  while (made < length) {
    comm::cryptoRandomBytes(random, sizeof random);
    for (size_t i = 0; i < sizeof random && made < length; i++)
      if (random[i] < kRandomLimit) out[made++] = kPasswordAlphabet[random[i] % kAlphabetSize];
  }
  out[made] = '\0';
  core::secureWipe(random, sizeof random);
  return 0;
}

// ---- Credentials of other systems -----------------------------------------------------------

namespace {

// The common start of both: the session's record and the entity's key, or
// a code.
int prepareOther(const char* function, Sess_o* sess, const char* entity, unsigned char* key,
                 const clientOptions** options) {
  if (sess == nullptr) {
    if (TR_PASSWORD) trPrintf(__FILE__, __LINE__, "%s: sessP cannot be NULL.\n", function);
    return kRcPswdBadParm;
  }
  *options = optionsOf(sess);
  if (*options == nullptr) {
    if (TR_PASSWORD) trPrintf(__FILE__, __LINE__, "%s: optP cannot be NULL.\n", function);
    return kRcPswdBadParm;
  }
  if ((*options)->passwordAccess != kPwGenerate) sess->sessNewpswdFI();
  if (sess->pswdFInfo == nullptr) {
    if (TR_PASSWORD) trPrintf(__FILE__, __LINE__, "%s: pFIp cannot be NULL.\n", function);
    return -1;
  }
  if (!psSetUpCryptoKey(key, text(entity))) {
    if (TR_PASSWORD)
      trPrintf(__FILE__, __LINE__, "%s: failed to generate encryption key.\n", function);
    return -1;
  }
  return 0;
}

}  // namespace

int pswdFSetOtherPswd(Sess_o* sess, const char* entity, const char* user, const char* password,
                      uint8_t type) {
  static const char kFunction[] = "pswdFSetOtherPswd";
  if (TR_PASSWORD) trPrintf(__FILE__, __LINE__, "%s: ENTER\n", kFunction);
  unsigned char key[16];
  const clientOptions* options = nullptr;
  int rc = prepareOther(kFunction, sess, entity, key, &options);
  if (rc == 0) {
    PswdFLock lock;
    rc = dsSetPassword(sess->pswdFInfo, type, password, key, password, text(user), text(entity),
                       options->passwordDir, options->dsDir, sess->pswdFInfo->fileName);
  }
  core::secureWipe(key, sizeof key);
  if (TR_PASSWORD) trPrintf(__FILE__, __LINE__, "%s: EXIT, rc = %d.\n", kFunction, rc);
  return rc;
}

int pswdFGetOtherPswd(Sess_o* sess, const char* entity, char* user, char* password, uint8_t type) {
  static const char kFunction[] = "pswdFGetOtherPswd";
  if (TR_PASSWORD)
    trPrintf(__FILE__, __LINE__, "%s: ENTER. Getting password for server <%s>.\n", kFunction,
             text(entity));
  if (user == nullptr || password == nullptr) return kRcPswdBadParm;
  unsigned char key[16];
  const clientOptions* options = nullptr;
  int rc = prepareOther(kFunction, sess, entity, key, &options);
  if (rc == 0) {
    PswdFLock lock;
    rc = dsGetPassword(sess->pswdFInfo, type, user, key, password, "", text(entity),
                       options->passwordDir, options->dsDir, sess->pswdFInfo->fileName, 0);
  }
  core::secureWipe(key, sizeof key);
  if (TR_PASSWORD) trPrintf(__FILE__, __LINE__, "%s: EXIT, rc=%d.\n", kFunction, rc);
  return rc;
}

// ---- The key ring's option values -------------------------------------------------------------

namespace {

std::mutex& storedOptionsMutex() {
  static std::mutex mutex;
  return mutex;
}
platform::PasswordOptions& storedOptions() {
  static platform::PasswordOptions options;
  return options;
}

}  // namespace

namespace platform {

PasswordOptions passwordOptions() {
  PasswordOptions result;
  {
    std::lock_guard<std::mutex> lock(storedOptionsMutex());
    result = storedOptions();
  }
  if (optionsP != nullptr) {
    result.passwordDir = optionsP->passwordDir;
    result.clientDir = optionsP->dsDir;
    result.serverName = optionsP->serverName;
    result.passwordAccess = optionsP->passwordAccess;
    result.encryptKey = optionsP->encryptKey;
    result.runAsService = optionsP->runAsService;
  }
  result.passwordAuthorized = psGetpswdA();
  return result;
}

void setPasswordOptions(const PasswordOptions& options) {
  {
    std::lock_guard<std::mutex> lock(storedOptionsMutex());
    storedOptions() = options;
  }
  if (options.passwordAuthorized)
    psSetpswdA();
  else
    clearPswdA();
}

}  // namespace platform
