// Session start of a handle (kvdInitEx and its classic forms), the helpers
// it shares with the administrative sign-on, the close of a handle, and the
// library's answers to the common code's call-backs.
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/comm/crypto.h"
#include "common/comm/key_ring.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/core/tracked_memory.h"
#include "common/core/cstring.h"
#include "common/core/frontend_hooks.h"
#include "common/core/secure_wipe.h"
#include "common/files/corr_table.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/password_file.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_send.h"

namespace {

// A session starts in ApiInitEx, which vltInit reaches directly and vltInitEx through kvdInitEx,
// both after rewriting their arguments as a kvdInitExIn_t. It opens an anchor, fills the anchor's
// DSDATA, builds options and session, signs on through CheckSession, then settles encryption and
// loads the file space table before the state becomes stSignedOn. The handle number ties the
// call-backs to this data: apiSessionPrep stores it in the session as frontEndContext, and
// apiLoginCallback uses it to find the stored password. A single-threaded program works on the
// global optionsP itself, while other programs get a separate options object for each handle.
constexpr uint8_t kAttrPlatform = 7;
constexpr uint8_t kAttrOwner = 8;
constexpr uint8_t kAttrClientType = 0x13;
constexpr uint8_t kAttrTrustedAgent = 0x18;
constexpr uint8_t kAttrServerName = 0x22;
constexpr uint8_t kAttrAuthorities = 0x31;
constexpr uint8_t kAttrStopRetrying = 0x34;
constexpr uint8_t kAttrUserAuth = 0x37;
constexpr uint8_t kAttrUserId = 0x39;
constexpr uint8_t kAttrPath = 0x3d;
constexpr uint8_t kAttrBufferCount = 0x48;
constexpr uint8_t kAttrFlag50 = 0x50;
constexpr uint8_t kAttrResult19 = 0x2d;
constexpr uint8_t kAttrFromNode = 0x26;
constexpr uint8_t kAttrNodeName = 5;
constexpr uint8_t kFuncClientEncryptKey = 0x21;
constexpr uint8_t kClientMapVersion2 = 9;
constexpr uint8_t kClientMapCrossPlatform = 0x0e;
constexpr uint8_t kClientMapNas = 0x19;
constexpr int kApiClientType = 4;
constexpr int kEncryptKeyPrompt = 0;
constexpr int kEncryptKeySave = 1;
constexpr int kEncryptKeyGenerate = 2;
constexpr int kPasswordAccessGenerate = 1;
constexpr int kInfoRcResult19 = 69;
constexpr int kMsgOutOfMemory = 1098;
// These bits are combined into DSDATA's encryptionChoice. A caller's key with AES gives 0x80 |
// 0x02 = 0x82, and a generated key with DES gives 0x80 | 0x01 | 0x40 = 0xc1.
constexpr uint8_t kChoiceEncrypt = 0x80;
constexpr uint8_t kChoiceDes = 0x01;
constexpr uint8_t kChoiceAes = 0x02;
constexpr uint8_t kChoiceGenerated = 0x40;
// A mask to be combined with & against the support map, not a bit position.
constexpr int kCryptoAesBit = 2;
// Room for 64 characters and the terminator, which matches the limit of 64 that ApiInitEx checks
// on the node password.
constexpr size_t kPasswordBuffer = 65;

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }
bool given(const char* text) { return text != nullptr && text[0] != '\0'; }

// Takes the mutex when constructed and gives it back when the scope ends, so each return path of a
// session start releases it. Copying is deleted because a copy would unlock the same mutex twice.
class Unlocker {
 public:
  explicit Unlocker(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
  ~Unlocker() { pthread_mutex_unlock(m_); }
  Unlocker(const Unlocker&) = delete;
  Unlocker& operator=(const Unlocker&) = delete;

 private:
  pthread_mutex_t* m_;
};



// Step 24: the encryption choice and key of the handle.
int16_t settleEncryption(DSDATA* d, const kvdInitExIn_t* in) {
  // Cleared first and set from the local choice only at the end, so a return with an error leaves
  // the handle with no encryption chosen.
  d->encryptionChoice = 0;
  clientOptions* o = d->options;
  keyInitGlobalKeyRing();
  // AES needs both the option value 1 and the AES bit in the support map. With either one absent
  // the cipher falls back to DES.
  const uint8_t cipher =
      o->encryptionType == 1 && (getEncryptionSupportMap() & kCryptoAesBit) != 0 ? kChoiceAes
                                                                               : kChoiceDes;
  uint8_t choice = 0;
  // The encryption fields are read only from structures of version 4 or later; for an older one
  // the switch counts as off.
  const bool keyEnabled = in->stVersion >= 4 && in->bEncryptKeyEnabled == 1;
  // Either option asks for a generated key, and that excludes both a caller's key and a saved one.
  // The function map of the session is asked first, so a session without this function ends with
  // the reason code before any key is made.
  if (o->enableClientEncryptKey || o->encryptKey == kEncryptKeyGenerate) {
    if (!d->sess->sessTestFuncMap(kFuncClientEncryptKey))
      return static_cast<int16_t>(d->sess->sessFuncMapReasonRCToRC(0, kFuncClientEncryptKey));
    choice = kChoiceEncrypt | cipher | kChoiceGenerated;
    if (keyEnabled) {
      if (TR_API) trPrintf(__FILE__, __LINE__, "enableClientEncryptKey and bEncryptKeyEnabled specified\n");
      return api::kRcKeyConflict;
    }
    // Only enableClientEncryptKey can lead here, since encryptKey holds one value and cannot be
    // GENERATE and SAVE at once.
    if (o->encryptKey == kEncryptKeySave) {
      if (TR_API) trPrintf(__FILE__, __LINE__, "enableClientEncryptKey and ENCRYPTKEY SAVE specified\n");
      return api::kRcKeyConflict;
    }
    char work[kPasswordBuffer] = "";
    int rc = pswdFGeneratePswd(work);
    if (rc != 0) return static_cast<int16_t>(rc);
    core::copyBounded(d->generatedKey, VLTAPI_GENERATED_KEY_MAX + 1, work);
    // The handle now has its own copy of the key, so the one on the stack is wiped.
    core::secureWipe(work, sizeof work);
  }
  // A generated key cannot be in play here, because that branch has already returned when
  // keyEnabled was set. The choice therefore carries no kChoiceGenerated bit.
  if (keyEnabled) {
    choice = kChoiceEncrypt | cipher;
    // There are three cases. A given key without SAVE is used as it is and the key ring is not
    // touched. A given key with SAVE, or no key with a setting other than PROMPT, goes through the
    // key ring. No key with PROMPT is an error, because the library has nobody to ask.
    if (given(in->encryptionKey) && o->encryptKey != kEncryptKeySave) {
      core::copyBounded(d->encryptionKey, sizeof d->encryptionKey, in->encryptionKey);
    } else if (given(in->encryptionKey) || o->encryptKey != kEncryptKeyPrompt) {
      int rc = 0;
      // A given key reaches this line only under SAVE, so 1 equals the option's value in that
      // case; without a key the option's own value is passed on.
      const int save = given(in->encryptionKey) ? 1 : o->encryptKey;
      keyRingObject* ring = new_keyRingObject(d->sess, save, o->runAsService, &rc);
      if (ring == nullptr) {
        if (TR_API) trPrintf(__FILE__, __LINE__, "error %d creating keyRing.\n", rc);
        return static_cast<int16_t>(rc);
      }
      // A key already in the ring wins over the one the caller gave, which is then neither stored
      // nor used. The text is copied into the handle before the ring object is deleted.
      const char* stored = ring->keyGetKeyFromRing(ring);
      if (stored != nullptr && stored[0] != '\0') {
        core::copyBounded(d->encryptionKey, sizeof d->encryptionKey, stored);
      } else if (given(in->encryptionKey)) {
        // Only when the ring has no key does the caller's key enter it. The key must be in
        // keyBuffer before keyAddKeyToRing and WriteLocalEncryptKey run, as both are handed
        // nothing but the ring object. The 65 bytes hold the longest key ApiInitEx accepts, 64
        // characters, and its terminator.
        core::copyBounded(ring->keyBuffer, 65, in->encryptionKey);
        ring->keyAddKeyToRing(ring);
        WriteLocalEncryptKey(ring);
        core::copyBounded(d->encryptionKey, sizeof d->encryptionKey, in->encryptionKey);
      } else {
        // This return leaves before the common delete below, so it has to free the ring object
        // itself.
        delete_keyRingObject(ring);
        if (TR_API) trPrintf(__FILE__, __LINE__, "No encryption password in keyRing\n");
        return api::kRcKeyMissing;
      }
      delete_keyRingObject(ring);
    } else {
      if (TR_API) trPrintf(__FILE__, __LINE__, "Required encryption key not provided\n");
      return api::kRcKeyMissing;
    }
  }
  d->encryptionChoice = choice;
  return 0;
}

const char* encryptKeyName(int value) {
  switch (value) {
    case kEncryptKeySave: return "SAVE";
    case kEncryptKeyPrompt: return "PROMPT";
    case kEncryptKeyGenerate: return "GENERATE";
    default: return "NONE";
  }
}

// Step 25: the session's settings, without any secret.
void traceStarted(const S_DSANCHOR* a, const char* node, const char* owner) {
  // Returns before anything is read, so the session is not queried when API tracing is off.
  if (!TR_API) return;
  const DSDATA* d = a->dsData;
  trPrintf(__FILE__, __LINE__,
           "vltInit Session started Handle = %d. Use TrustedAgent = %s.\n node >%s< owner >%s<\n"
           " useKvdBuffers %d numKvdBuffers %d encryption 0x%02x ENCRYPTKEY %s unicode %d\n",
           static_cast<int>(a->handle), d->sess->sessGetBool(kAttrTrustedAgent) ? "Yes" : "No",
           orEmpty(node), orEmpty(owner), static_cast<int>(d->useKvdBuffers),
           static_cast<int>(d->numKvdBuffers), d->encryptionChoice,
           encryptKeyName(d->options->encryptKey), static_cast<int>(d->useUnicode));
}

void apiOutOfMemory(int /*line*/) {
  // The host program goes on: the call that ran short answers 102.
  char* text = nullptr;
  nlsprintf(text, kMsgOutOfMemory);
  // The text may be absent when memory is short, so it is logged and freed only if one was made.
  if (text != nullptr) {
    LogMsg(text);
    vltFree(text, __FILE__, __LINE__);
  }
}
int apiConsoleInit(dsInitInfo*) { return 0; }
void apiConsoleTerm(void) {}
void apiReportOptionError(optError*) {}

}  // namespace

// The console hooks and the option error hook do nothing here, as a library has no console of its
// own. The hooks structure starts zeroed, so a hook not set below is registered as null.
void apiRegisterHooks(void) {
  FrontEndHooks hooks{};
  hooks.clConsoleInit = apiConsoleInit;
  hooks.clOutOfMemory = apiOutOfMemory;
  hooks.clReportOptionError = apiReportOptionError;
  hooks.clConsoleTerm = apiConsoleTerm;
  hooks.gsLoginCallback = apiLoginCallback;
  feRegisterHooks(&hooks);
}

// Lets a single-threaded program start a session without a set-up call of its own. It does nothing
// once globalSetup is set, or in a multi-threaded program. Options that exist while globalSetup is
// still 0 mean the calls came in the wrong order, and are answered with kRcSequence. A set-up that
// fails halfway is cleaned up before its code is returned.
int16_t apiImplicitSetUp(const char* configFile, const char* optionString, const char* name) {
  if (!apiIsSingleThread() || globalSetup != 0) return 0;
  if (optionsP != nullptr) return api::kRcSequence;
  int16_t rc = ApiSetUp(0, nullptr, orEmpty(configFile), orEmpty(optionString), name);
  if (rc != 0) ApiCleanUp(nullptr, rc);
  return rc;
}

// The handle is written only on success. On failure there is no anchor to close, so the clean-up
// runs without a handle.
int16_t apiOpenHandle(vltHandle_t* handle, S_DSANCHOR** anchor) {
  int16_t rc = anCreateAnchor(anchor);
  if (rc != 0) {
    ApiCleanUp(nullptr, rc);
    return rc;
  }
  *handle = (*anchor)->handle;
  return 0;
}

int16_t apiHandleOptions(DSDATA* d, const char* configFile, const char* optionString) {
  if (apiIsSingleThread()) {
    // The handle borrows the global object here, so later changes to d->options, such as the node
    // name set by CheckNodeName, are changes to the global options as well.
    d->options = optionsP;
    return 0;
  }
  d->options = new (std::nothrow) clientOptions(CLAPI);
  if (d->options == nullptr) return api::kRcNoMemory;
  clientOptions* o = d->options;
  // The directories and file names found by the set-up are copied in before SetAPIConfigOptions
  // runs, so the caller's configuration file and option string are processed on top of them.
  core::copyBounded(o->dsDir, sizeof o->dsDir, optionsP->dsDir);
  core::copyBounded(o->optFileName, sizeof o->optFileName, optionsP->optFileName);
  core::copyBounded(o->logDir, sizeof o->logDir, optionsP->logDir);
  core::copyBounded(o->errorLogName, sizeof o->errorLogName, optionsP->errorLogName);
  return SetAPIConfigOptions(o, orEmpty(configFile), orEmpty(optionString));
}

int apiLoginCallback(int request, loginStruct_t* login) {
  // Goes from the session's frontEndContext, which is the handle number, to the anchor and its
  // password. It yields null when the anchor, its data or the password is absent.
  auto storedPassword = [login]() -> const char* {
    S_DSANCHOR* a = nullptr;
    if (login == nullptr || anFindAnchor(login->frontEndContext, &a) != 0) return nullptr;
    return a->dsData != nullptr ? a->dsData->password : nullptr;
  };
  switch (request) {
    case kLoginLogIn: {
      const char* p = storedPassword();
      // A missing password is no error for this request: the buffer stays as it was and the answer
      // is still 0. The capacity does not count the terminator, hence the + 1.
      if (p != nullptr && login->passwordBuffer != nullptr)
        core::copyBounded(login->passwordBuffer, login->passwordCapacity + 1, p);
      return 0;
    }
    case kLoginPasswordExpired: return api::kRcPasswordExpired;
    case kLoginAskPassword: {
      const char* p = storedPassword();
      // Unlike the log-in request, this one fails without a stored password, because the library
      // cannot prompt a user for it.
      if (p == nullptr || p[0] == '\0' || login->passwordBuffer == nullptr) return api::kRcAuthFailure;
      core::copyBounded(login->passwordBuffer, login->passwordCapacity + 1, p);
      return 0;
    }
    case kLoginOpenRegistration: return 53;
    default: return 0;
  }
}

int16_t apiSessionPrep(S_DSANCHOR* anchor, const char* owner, const char* applType,
                       uint32_t crossPlatform) {
  DSDATA* d = anchor->dsData;
  Sess_o* sess = d->sess;
  // Must be set before sign-on, since apiLoginCallback finds the handle's password through this
  // value.
  sess->frontEndContext = anchor->handle;
  if (sess->sessGetBool(kAttrTrustedAgent)) IxoraUnblockSigcld();
  // With PASSWORDACCESS GENERATE the owner is not taken from the caller; CheckNodeName refuses
  // that pairing with its own code.
  if (given(owner) && d->options->passwordAccess != kPasswordAccessGenerate)
    sess->sessSetString(kAttrOwner, owner);
  if (given(applType)) {
    sess->sessSetString(kAttrPlatform, applType);
    // The test is on the type that is sent, not on d->applType. ApiInitEx replaces KVDIMG before
    // the call but passes KVDNAS through unchanged.
    if (strcmp(applType, "KVDNAS") == 0) {
      sess->sessResetClientFuncMap(kClientMapNas);
      sess->sessSetBool(kAttrFlag50, 1);
    }
  }
  if (crossPlatform != 0) {
    // Cross-platform use and Unicode exclude each other; the call is refused before the function
    // map is changed.
    if (d->useUnicode != 0) return api::kRcBadArgument;
    sess->sessResetClientFuncMap(kClientMapCrossPlatform);
  }
  return 0;
}

// Stores a given node name, upper-cased, in the options and then checks it against PASSWORDACCESS
// GENERATE. The name is already stored when one of the later checks refuses the call. With
// GENERATE an owner is refused for every application type, a node for every type except KVDNAS.
int16_t CheckNodeName(S_DSANCHOR* anchor, const char* node, const char* owner) {
  DSDATA* d = anchor->dsData;
  clientOptions* o = d->options;
  if (given(node)) {
    if (strlen(node) > 64) return api::kRcBadOption;
    core::copyBounded(o->nodeName, sizeof o->nodeName, node);
    StrUpper7Bit(o->nodeName);
    // An explicit node name takes the place of a virtual one, so the virtual setting is switched
    // off.
    if (o->virtualNodeName == 1) o->virtualNodeName = 0;
  }
  if (given(owner) && o->passwordAccess == kPasswordAccessGenerate) return api::kRcOwnerWithGenerate;
  if (given(node) && o->passwordAccess == kPasswordAccessGenerate &&
      strcmp(d->applType, "KVDNAS") != 0)
    return api::kRcNodeWithGenerate;
  return 0;
}

int16_t GetMyFSTable(DSDATA* d) {
  // The table object is made once per handle and kept; a later call reuses it and only fetches its
  // contents again.
  if (d->corrTable == nullptr) {
    d->corrTable = new_CorrSTable(d->sess->sessGetString(kAttrNodeName), nullptr, d->tocSetToken, 0,
                                  nullptr, 0);
    if (d->corrTable == nullptr) return api::kRcNoMemory;
  }
  // FROMNODE: the file spaces are that node's, as its rules show them.
  char fromNode[65] = "", fromOwner[65] = "";
  if (d->options != nullptr) apiFromValues(d->options, fromNode, sizeof fromNode, fromOwner, sizeof fromOwner);
  if (fromNode[0] != '\0') {
    d->sess->sessSetString(kAttrFromNode, fromNode);
    // The node has to be set on both the session and the table before ctGetTable runs, because the
    // fetch uses both.
    ctTempSetFromNode(d->corrTable, fromNode);
  }
  if (strcmp(d->applType, "KVDIMG") != 0) d->corrTable->ctSetCaseSensitivity(d->corrTable, 1);
  return static_cast<int16_t>(d->corrTable->ctGetTable(d->sess, d->corrTable));
}

// Ends the open transaction, closes the session and then deletes the anchor, in that order, since
// the first two steps need the data the anchor leads to. The rc argument only feeds the trace and
// does not change what is done. An unknown handle returns the lookup's code and leaves the
// caller's handle as it was.
int16_t apiCloseHandle(vltHandle_t* handle, int16_t rc) {
  if (rc != 0 && TR_API) {
    trPrintf(__FILE__, __LINE__, "ApiCleanUp was called because of rc = %d \n", rc);
    const char* cause = nullptr;
    switch (rc) {
      case 52: cause = "the password expired"; break;
      case 102: cause = "memory ran out"; break;
      case 137: cause = "the authentication failed"; break;
      case 2032: cause = "an owner was given with PASSWORDACCESS GENERATE"; break;
      case 2033: cause = "a node was given with PASSWORDACCESS GENERATE"; break;
      case 2103: cause = "a password or key is too long"; break;
      default: break;
    }
    if (cause != nullptr) trPrintf(__FILE__, __LINE__, "ApiCleanUp: %s\n", cause);
  }
  S_DSANCHOR* a = nullptr;
  int16_t r = anFindAnchor(*handle, &a);
  if (r != 0) return r;
  DSDATA* d = a->dsData;
  int16_t ended = apiEndTxn(d);
  // A transaction that could not be ended is only traced; the close goes on so that the session
  // and the anchor are still released.
  if (ended != 0 && TR_API)
    trPrintf(__FILE__, __LINE__, "ApiCleanUp: the open transaction was not ended, rc = %d\n", ended);
  // The session may be null, as a start can fail before one was made. sessClose runs only for a
  // signed-on session, while sessTerminate runs in any state.
  if (d->sess != nullptr) {
    if (d->sess->sessGetState() == sSignedOn) d->sess->sessClose();
    d->sess->sessTerminate();
  }
  anDeleteAnchor(*handle);
  *handle = 0;
  return 0;
}

int16_t ApiInitEx(vltHandle_t* handle, kvdInitExIn_t* in, kvdInitExOut_t* out, int extended) {
  if (handle == nullptr || in == nullptr || out == nullptr) return api::kRcBadArgument;
  if (in->apiVersion == nullptr) return api::kRcNoVersion;
  *handle = 0;
  int16_t rc = apiImplicitSetUp(in->configfile, in->options, extended ? "vltInitEx" : "vltInit");
  if (rc != 0) return rc;
  // Structures up to version 2 have no runAsService field to read. The value goes into the global
  // options here and, once the handle has its own, into those too.
  if (in->stVersion > 2 && optionsP != nullptr) optionsP->runAsService = static_cast<int32_t>(in->runAsService);

  S_DSANCHOR* a = nullptr;
  rc = apiOpenHandle(handle, &a);
  if (rc != 0) return rc;
  DSDATA* d = a->dsData;
  if (in->nodePassword != nullptr && strlen(in->nodePassword) > 64) return apiFailStart(handle, api::kRcTooLong);
  if (in->nodePassword != nullptr) {
    // The password must be stored before CheckSession, as the login call-back reads it from here.
    // The length was checked above, so 64 characters and the terminator fit in the 65 bytes.
    d->password = static_cast<char*>(calloc(1, kPasswordBuffer));
    if (d->password == nullptr) return apiFailStart(handle, api::kRcNoMemory);
    core::copyBounded(d->password, kPasswordBuffer, in->nodePassword);
  }
  if (in->applType != nullptr && strlen(in->applType) > 16) return apiFailStart(handle, api::kRcApplTypeTooLong);
  core::copyBounded(d->applType, sizeof d->applType, orEmpty(in->applType));
  d->dirDelimiter = in->dirDelimiter != 0 ? in->dirDelimiter : '/';
  d->useUnicode = in->useUnicode;
  rc = apiHandleOptions(d, in->configfile, in->options);
  if (rc != 0) return apiFailStart(handle, rc);
  clientOptions* o = d->options;
  if (in->stVersion > 2) o->runAsService = static_cast<int32_t>(in->runAsService);
  const bool enhanced = extended && given(in->userName) && given(in->userPassword);
  // Signing on with a user name and password replaces PASSWORDACCESS GENERATE for this start. It
  // has to happen before CheckNodeName, which would otherwise refuse a given node or owner.
  if (enhanced) o->passwordAccess = 0;

  d->sess = new_SessionObject(o, 0);
  if (in->stVersion >= 4) {
    d->useKvdBuffers = in->useKvdBuffers;
    d->numKvdBuffers = in->numKvdBuffers;
    // Library buffers cannot be combined with any form of encryption, and at least one buffer must
    // be asked for. These checks come before the array and mutexes are made. mutexesMade is set
    // last, once both mutexes exist.
    if (in->useKvdBuffers != 0) {
      if (in->bEncryptKeyEnabled == 1 || o->enableClientEncryptKey ||
          o->encryptKey == kEncryptKeyGenerate)
        return apiFailStart(handle, api::kRcBuffersWithEncryption);
      if (in->numKvdBuffers == 0) return apiFailStart(handle, api::kRcBadArgument);
      d->buffArray = new_sbArray(in->numKvdBuffers, &rc);
      if (d->buffArray == nullptr) return apiFailStart(handle, rc);
      pthread_mutex_init(&d->mutex1, nullptr);
      pthread_mutex_init(&d->mutex2, nullptr);
      d->mutexesMade = 1;
    }
  }
  if (d->sess == nullptr) return apiFailStart(handle, api::kRcNoMemory);
  Sess_o* sess = d->sess;
  if (d->useKvdBuffers != 0) sess->sessSetUint8(kAttrBufferCount, d->numKvdBuffers);
  sess->sessSetUint8(kAttrClientType, kApiClientType);
  if (o->enableLanFree) {
    // The LAN-free path is refused in a single-threaded program instead of being quietly ignored.
    if (apiIsSingleThread()) {
      if (TR_API) trPrintf(__FILE__, __LINE__, "ENABLELANFREE is not valid for single-threaded applications.\n");
      return apiFailStart(handle, api::kRcBadArgument);
    }
    sess->sessSetUint8(kAttrPath, 1);
  }
  if (in->apiVersion->version == 2) sess->sessResetClientFuncMap(kClientMapVersion2);
  rc = CheckNodeName(a, in->nodeName, in->ownerName);
  if (rc != 0) return apiFailStart(handle, rc);
  if (in->stVersion >= 4 && in->encryptionKey != nullptr && strlen(in->encryptionKey) > 64)
    return apiFailStart(handle, api::kRcTooLong);
  if (TR_API) {
    // The option string may hold a password, so the trace shows a masked copy. The extra 64 bytes
    // leave room for masked text longer than the original, and keep the buffer non-empty when no
    // options were given.
    std::string masked(strlen(orEmpty(in->options)) + 64, '\0');
    apiMaskOptionString(orEmpty(in->options), masked.data(), masked.size());
    trPrintf(__FILE__, __LINE__,
             "vltInitEx ENTRY: caller's ver/rel/lev = %d/%d/%d/%d  library's ver/rel/lev = %d/%d/%d/%d. \n"
             " applType >%s< configfile >%s< options >%s<\n",
             in->apiVersion->version, in->apiVersion->release, in->apiVersion->level,
             in->apiVersion->subLevel, VLTAPI_VERSION, VLTAPI_RELEASE, VLTAPI_LEVEL, VLTAPI_SUBLEVEL,
             d->applType, orEmpty(in->configfile), masked.c_str());
  }
  // The image application signs on as the platform; the handle keeps its name.
  const char* sentType = strcmp(d->applType, "KVDIMG") == 0 ? "SUN SOLARIS" : d->applType;
  rc = apiSessionPrep(a, in->ownerName, sentType, in->crossPlatform);
  if (rc != 0) return apiFailStart(handle, rc);
  if (enhanced) {
    sess->sessSetBool(kAttrUserAuth, 1);
    sess->sessSetString(kAttrUserId, in->userName);
    char copy[kPasswordBuffer] = "";
    core::copyBounded(copy, sizeof copy, in->userPassword);
    sess->sessSetPassword(copy);
    core::secureWipe(copy, sizeof copy);
    if (TR_API) trPrintf(__FILE__, __LINE__, "Use Enhanced Auth userName >%s<\n", in->userName);
  }
  sess->sessSetBool(kAttrStopRetrying, 1);
  // Signs on, so the attributes, owner, node name and password have to be in place by now.
  rc = static_cast<int16_t>(CheckSession(sess, 1));
  // Filled before the result is looked at, so a caller whose sign-on failed still gets what the
  // session knows of the server.
  if (out->stVersion > 1) {
    core::copyBounded(out->serverName, sizeof out->serverName, sess->sessGetString(kAttrServerName));
    sess->sessGetServerLevel(&out->serverVer, &out->serverRel, &out->serverLev, &out->serverSubLev);
  }
  // An expired password does not go through apiFailStart: the caller gets the code and keeps the
  // handle with its session.
  if (rc == api::kRcPasswordExpired) return rc;
  if (rc != 0) return apiFailStart(handle, rc);

  rc = settleEncryption(d, in);
  if (rc != 0) return rc;
  traceStarted(a, in->nodeName, in->ownerName);
  rc = GetMyFSTable(d);
  if (rc != 0) return apiFailStart(handle, rc);
  // Set only after the file space table has loaded, so a start that failed earlier never shows
  // this state.
  d->state = stSignedOn;
  out->userAuthority = sess->sessGetUint16(kAttrAuthorities);
  if (out->stVersion > 1) out->infoRC = sess->sessGetBool(kAttrResult19) ? kInfoRcResult19 : 0;
  return 0;
}

extern "C" {

VLTAPI_EXPORT vltRC_t kvdInitEx(vltHandle_t* handle, kvdInitExIn_t* in, kvdInitExOut_t* out) {
  if (handle == nullptr || in == nullptr || out == nullptr) return api::kRcBadArgument;
  if (in->apiVersion == nullptr) return api::kRcNoVersion;
  // The session-start mutex exists from the set-up on; an implicit set-up
  // makes it inside the worker, which then serialises nothing else.
  if (optionsP == nullptr) return ApiInitEx(handle, in, out, 1);
  Unlocker lock(&vltInit_mutex);
  return ApiInitEx(handle, in, out, 1);
}

VLTAPI_EXPORT vltRC_t vltInitEx(vltHandle_t* handle, vltInitExIn_t* in, vltInitExOut_t* out) {
  if (handle == nullptr || in == nullptr || out == nullptr) return api::kRcBadArgument;
  if (in->apiVersion == nullptr) return api::kRcNoVersion;
  // A local copy of the version; x points to it, and it outlives the call below.
  kvdApiVersionEx version = *in->apiVersion;
  kvdInitExIn_t x;
  memset(&x, 0, sizeof x);
  x.stVersion = 4;
  x.apiVersion = &version;
  x.nodeName = in->nodeName;
  x.ownerName = in->ownerName;
  x.nodePassword = in->nodePassword;
  x.userName = in->userName;
  x.userPassword = in->userPassword;
  x.applType = in->applType;
  x.configfile = in->configfile;
  x.options = in->options;
  x.dirDelimiter = '/';
  // Each group of fields is read only if the caller's structure is new enough to contain it, as
  // reading further would run past an older one. A version 3 caller, for example, has
  // dirDelimiter, crossPlatform and runAsService taken over, while the encryption and buffer
  // fields stay zero.
  if (in->stVersion >= 2) {
    x.dirDelimiter = in->dirDelimiter;
    x.crossPlatform = in->crossPlatform;
  }
  if (in->stVersion >= 3) x.runAsService = in->runAsService;
  if (in->stVersion >= 4) {
    x.bEncryptKeyEnabled = in->bEncryptKeyEnabled;
    x.encryptionKey = in->encryptionKey;
    x.useKvdBuffers = in->useKvdBuffers;
    x.numKvdBuffers = in->numKvdBuffers;
  }
  kvdInitExOut_t y;
  // Zeroed because the results are copied out below whatever the return code; a start that fails
  // early then hands back zeros and an empty server name.
  memset(&y, 0, sizeof y);
  // Version 2 has the worker fill in the server fields, which are passed on only if the caller's
  // own structure has them.
  y.stVersion = 2;
  int16_t rc = kvdInitEx(handle, &x, &y);
  out->userAuthority = y.userAuthority;
  if (out->stVersion > 1) {
    out->infoRC = y.infoRC;
    // Copies the whole array by the size of the destination, so the two serverName fields must
    // stay the same length.
    memcpy(out->serverName, y.serverName, sizeof out->serverName);
    out->serverVer = y.serverVer;
    out->serverRel = y.serverRel;
    out->serverLev = y.serverLev;
    out->serverSubLev = y.serverSubLev;
  }
  return rc;
}

// Calls the worker directly with extended as 0, so a user name and password sign-on cannot happen
// and the trace names vltInit. The output structure is local and dropped: the caller learns only
// the return code and the handle.
VLTAPI_EXPORT vltRC_t vltInit(vltHandle_t* handle, vltApiVersion* version, const char* nodeName,
                              const char* ownerName, const char* password, const char* applType,
                              const char* configfile, const char* options) {
  if (handle == nullptr) return api::kRcBadArgument;
  if (version == nullptr) return api::kRcNoVersion;
  kvdApiVersionEx v;
  // The classic version structure has no sub-level to copy, so it stays 0 and is traced as such.
  memset(&v, 0, sizeof v);
  v.stVersion = 2;
  v.version = version->version;
  v.release = version->release;
  v.level = version->level;
  kvdInitExIn_t x;
  memset(&x, 0, sizeof x);
  x.stVersion = 4;
  x.apiVersion = &v;
  x.nodeName = nodeName;
  x.ownerName = ownerName;
  x.nodePassword = password;
  x.applType = applType;
  x.configfile = configfile;
  x.options = options;
  x.dirDelimiter = '/';
  kvdInitExOut_t y;
  memset(&y, 0, sizeof y);
  y.stVersion = 1;
  // Without options the set-up has not run and the mutex may not exist yet, so the worker is
  // entered unlocked, as in kvdInitEx.
  if (optionsP == nullptr) return ApiInitEx(handle, &x, &y, 0);
  Unlocker lock(&vltInit_mutex);
  return ApiInitEx(handle, &x, &y, 0);
}

}  // extern "C"
