// The per-stream record of the restore file writer, the data header at the
// front of an object's data and the search for the key that decrypts it.
#include <cstring>
#include <new>

#include "common/comm/crypto.h"
#include "common/comm/key_ring.h"
#include "common/comm/session.h"
#include "common/core/lzw.h"
#include "common/core/secure_wipe.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/restore_controller.h"
#include "common/options/client_options.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_writer.h"
#include "common/verbs/txn_verbs.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcContinue = 140;
constexpr int kRcBadVersion = 150;
constexpr int kRcNoValidKey = 4580;
constexpr int kRcMayNotPrompt = 4581;
constexpr int kRcNoCipher = 4584;
constexpr int kStatusRestoring = 2;
constexpr int kStatusWrongKey = 83;
constexpr int kStatusKeyPrompt = 84;
constexpr uint32_t kVerbFramedData = 0x200;
constexpr uint32_t kFramedDataOffset = 51;
constexpr uint8_t kHeaderFlag = 0x80;
constexpr uint8_t kKeyCheckBit = 0x80;
constexpr uint32_t kCheckedBytes = 10;

uint32_t neededAfterFlag(uint8_t version) { return version == 3 ? 9 : 12; }

void parseHeader(rcDataHeader_t* h) {
  const uint8_t* r = h->raw;
  h->version = r[0];
  h->compression = r[1];
  h->encrType = r[2];
  if (h->version == 3) {
    h->build = r[3];
    h->mod = r[4];
    h->keyCheck = (uint32_t{r[5]} << 24) | (uint32_t{r[6]} << 16) | (uint32_t{r[7]} << 8) | r[8];
  } else {
    // The older form kept the check value in the writing host's order.
    h->build = 0;
    h->mod = 0;
    memcpy(&h->keyCheck, r + 8, sizeof h->keyCheck);
  }
  if (TR_ENCRYPT || TR_RESTORE)
    trPrintf(__FILE__, __LINE__,
             "rcInitDataTransformer: fdb: vers: %d, build: %d, mod: %d, comp: %#2.2x, encr: %#2.2x, "
             "checksum: %#8.8x\n",
             h->version, h->build, h->mod, h->compression, h->encrType, h->keyCheck);
}

int badVersion(uint8_t version) {
  if (TR_RESTORE || TR_ENCRYPT)
    trPrintf(__FILE__, __LINE__, "rcInitDataTransformer: unknown data header version %d\n", version);
  return kRcBadVersion;
}

int ensureHeader(RestoreData_t* rd) {
  if (rd->fdbP == nullptr) {
    rd->fdbP = static_cast<rcDataHeader_t*>(vltCalloc(1, sizeof(rcDataHeader_t), __FILE__, __LINE__));
    if (rd->fdbP == nullptr) return kRcNoMemory;
  } else {
    memset(rd->fdbP, 0, sizeof *rd->fdbP);
  }
  return 0;
}

// The ring's next key, else (when the ring may prompt) the user's: 0 with
// the key in cb->key, or the answer / 4580 / 4581.
int askForKey(RestorePrivObject_t* o, keyRingObject* ring, bool tellWrongKey) {
  rCallBackData* cb = o->cbData;
  if (ring == nullptr || !ring->mayPrompt || ring->keyBuffer == nullptr) return kRcMayNotPrompt;
  int answer = restore::rcCallBack(o, tellWrongKey ? kStatusWrongKey : kStatusRestoring, 0);
  if (answer != kRcContinue) return answer;
  ring->keyBuffer[0] = '\0';
  cb->key = ring->keyBuffer;
  cb->encrKey = ring->keyBuffer;
  answer = restore::rcCallBack(o, kStatusKeyPrompt, 0);
  cb->encrKey = nullptr;
  if (answer != kRcContinue) {
    cb->key = nullptr;
    return answer;
  }
  // An empty answer is no key: asking again would loop for ever.
  if (ring->keyBuffer[0] == '\0') {
    cb->key = nullptr;
    return kRcNoValidKey;
  }
  char* added = ring->keyAddKeyToRing != nullptr ? ring->keyAddKeyToRing(ring) : nullptr;
  cb->key = added != nullptr ? added : ring->keyBuffer;
  return 0;
}

}  // namespace

// Decrypts the copied bytes with key and compares the check value of the
// first ten bytes.
int restore::rcKeyMatches(uint8_t type, const char* key, const uint8_t* in, uint32_t length, uint32_t check,
               bool* match) {
  int rc = 0;
  Crypto* c = new_Crypto(type, &rc);
  if (c == nullptr) return rc != 0 ? rc : kRcNoMemory;
  uint32_t room = length + c->encGetMaxResLen();
  auto* out = static_cast<uint8_t*>(vltCalloc(1, room, __FILE__, __LINE__));
  if (out == nullptr) {
    delete_Crypto(c);
    return kRcNoMemory;
  }
  uint32_t outLen = room;
  rc = c->encDataInit(0, key);
  // Not as the last input: a block cipher with padding would refuse a cut
  // stream, and the first block is all the check needs.
  if (rc == 0) rc = c->encData(0, in, length, out, &outLen);
  c->encDataTerm();
  *match = rc == 0 && outLen >= kCheckedBytes && Crypto::encChecksum(out, kCheckedBytes) == check;
  core::secureWipe(out, room);
  vltFree(out, __FILE__, __LINE__);
  delete_Crypto(c);
  return rc;
}

namespace {

int drainAfter(RestorePrivObject_t* o, int rc) {
  if (o->sess != nullptr) {
    int flushRc = cuFlushServerStream(o->sess);
    if (flushRc != 0) return flushRc;
  }
  return rc;
}

}  // namespace

RestoreData_t::RestoreData_t() : RestoreDataFields{} {}

RestoreData_t::~RestoreData_t() {
  core::secureWipe(transparentKey, sizeof transparentKey);
  if (linkTargetP != nullptr) vltFree(linkTargetP, __FILE__, __LINE__);
  if (fdbP != nullptr) vltFree(fdbP, __FILE__, __LINE__);
  if (decryptBuf != nullptr) {
    core::secureWipe(decryptBuf, decryptBufSize);
    vltFree(decryptBuf, __FILE__, __LINE__);
  }
  fmDeleteFileSpec(parentSpec);
}

void rcSetupRestData(RestorePrivObject_t* o, RestoreSpec_t* spec, RestoreData_t* rd) {
  rd->dataSecs = 0;
  rd->outHandle = nullptr;
  rd->fdbSkip = 0;
  rd->compressed = 0;
  fmDeleteFileSpec(rd->parentSpec);
  rd->parentSpec = nullptr;
  rd->destSpec = nullptr;
  rd->openPending = 0;
  rd->fileOpen = 0;
  rd->restartReached = 0;
  rd->objFailed = 0;
  rd->verbBufP = nullptr;
  rd->framedVerbP = rd->extVerbP = rd->plainVerbP = nullptr;
  rd->fsName[0] = '\0';
  rd->restartName[0] = '\0';
  rd->firstAliasFound = 0;
  rd->objIdHi = rd->objIdLo = 0;
  rd->subfileDelta = 0;
  rd->subfileObj = 0;
  rd->dcItemP = nullptr;
  if (rd->fdbP != nullptr) vltFree(rd->fdbP, __FILE__, __LINE__);
  rd->fdbP = nullptr;
  rd->fdbPartLen = 0;
  rd->fdbPartial = 0;
  rd->transparentKeyOn = 0;
  core::secureWipe(rd->transparentKey, sizeof rd->transparentKey);
  rd->keyCheckSkipped = 0;
  rd->outputMade = 0;
  rd->inUseHandled = 0;
  rd->replaceByRename = 0;
  rd->fullDiskFailed = 0;
  rd->restartSkip = spec != nullptr && spec->restart != 0 ? 1 : 0;
  if (o == nullptr) return;
  o->overWrite = o->restGlobalData != nullptr ? o->restGlobalData->replaceAnswer.load() : 0;
  rCallBackData* cb = o->cbData;
  if (cb == nullptr) return;
  if (o->restGlobalData != nullptr) cb->replaceMode = o->restGlobalData->replaceMode.load();
  cb->sess = o->sess;
  cb->inUse = 0;
  cb->rebootReplace = 0;
  cb->ownName[0] = '\0';
  cb->tempName[0] = '\0';
  cb->lfBytesSent = cb->lfBytesRecv = cb->lfDataBytesSent = cb->lfDataBytesRecv = 0;
  clientOptions* opts = o->sess != nullptr ? o->sess->sessOptions : nullptr;
  cb->auditLogging = opts != nullptr ? opts->auditLogging : 0;
}

int rcInitDataTransformer(RestoreData_t* rd, RestorePrivObject_t** restObj, Crypto** crypto,
                          keyRingObject* keyRing) {
  RestorePrivObject_t* o = restObj != nullptr ? *restObj : nullptr;
  if (o == nullptr || rd == nullptr || rd->verbBufP == nullptr) return 109;
  uint32_t offset = rd->verbType == kVerbFramedData ? kFramedDataOffset : rd->verbHdrLen;
  rd->dataP = rd->verbBufP + (offset < rd->verbLen ? offset : rd->verbLen);
  rd->dataLen = rd->verbLen > offset ? rd->verbLen - offset : 0;

  if (rd->fdbPartial) {
    rcDataHeader_t* h = rd->fdbP;
    if (h == nullptr) return kRcNoMemory;
    if (rd->fdbPartLen == 0 && rd->dataLen > 0) {
      h->raw[0] = rd->dataP[0];
      if (h->raw[0] != 2 && h->raw[0] != 3) return badVersion(h->raw[0]);
      rd->fdbPartLen = 1;
      rd->dataP++;
      rd->dataLen--;
    }
    if (rd->fdbPartLen == 0) return 0;
    uint32_t need = neededAfterFlag(h->raw[0]);
    uint32_t take = need - rd->fdbPartLen;
    if (take > rd->dataLen) take = rd->dataLen;
    memcpy(h->raw + rd->fdbPartLen, rd->dataP, take);
    rd->fdbPartLen = static_cast<uint8_t>(rd->fdbPartLen + take);
    rd->dataP += take;
    rd->dataLen -= take;
    // Still short: the next verb goes on gathering.
    if (rd->fdbPartLen < need) return 0;
    parseHeader(h);
    rd->fdbPartLen = 0;
    rd->fdbSkip = 0;
    rd->fdbPartial = 0;
  } else {
    if (rd->dataLen == 0) return 0;
    int rc = ensureHeader(rd);
    if (rc != 0) return rc;
    rcDataHeader_t* h = rd->fdbP;
    uint8_t first = rd->dataP[0];
    if ((first & kHeaderFlag) == 0) {
      // The oldest form: one byte, 0 plain, any other value LZW.
      h->version = 1;
      h->compression = first;
      rd->fdbSkip = 1;
    } else if (rd->dataLen == 1) {
      rd->fdbPartLen = 0;
      rd->fdbPartial = 1;
      return 0;
    } else {
      uint8_t version = rd->dataP[1];
      if (version != 2 && version != 3) return badVersion(version);
      uint32_t need = neededAfterFlag(version);
      if (rd->dataLen < 1 + need) {
        memcpy(h->raw, rd->dataP + 1, rd->dataLen - 1);
        rd->fdbPartLen = static_cast<uint8_t>(rd->dataLen - 1);
        rd->fdbPartial = 1;
        return 0;
      }
      memcpy(h->raw, rd->dataP + 1, need);
      rd->fdbSkip = static_cast<int8_t>(1 + need);
      parseHeader(h);
    }
  }

  rcDataHeader_t* h = rd->fdbP;
  rd->compressed = h->compression != 0 ? 1 : 0;
  rd->lastBuff = 0;
  rd->keyCheckSkipped = 0;
  if (h->encrType != 0 && (h->encrType & getEncryptionSupportMap()) == 0) {
    if (TR_ENCRYPT || TR_RESTORE)
      trPrintf(__FILE__, __LINE__, "rcInitDataTransformer: encryption type %#x is not available\n",
               h->encrType);
    return kRcNoCipher;
  }
  if (rd->compressed) {
    int rc = o->expandObj != nullptr ? o->expandObj->init(o->expandObj, CM_LZW_MAX_EXP_BITS)
                                     : kRcNoMemory;
    rd->lastBuff = 0;
    if (rc != 0 && rc != kRcContinue) return rc;
  }
  if (h->encrType == 0) return 0;

  const char* key = rd->transparentKey;
  if (!rd->transparentKeyOn) {
    rCallBackData* cb = o->cbData;
    cb->key = nullptr;
    if (keyRing != nullptr) {
      keyRing->keyResetKeyRing(keyRing);
      cb->key = keyRing->keyGetKeyFromRing(keyRing);
    }
    if (cb->key == nullptr) {
      int rc = askForKey(o, keyRing, false);
      if (rc != 0) return rc;
    }
    key = cb->key;
  }
  if (crypto == nullptr) return 109;
  delete_Crypto(*crypto);
  int rc = 0;
  *crypto = new_Crypto(static_cast<uint8_t>(h->encrType & ~kKeyCheckBit), &rc);
  if (*crypto == nullptr) {
    if (TR_ENCRYPT) trPrintf(__FILE__, __LINE__, "rcInitDataTransformer: new_Crypto failed, rc=%d\n", rc);
    return rc != 0 ? rc : kRcNoMemory;
  }
  return (*crypto)->encDataInit(0, key);
}

int CheckKeyValidity(RestorePrivObject_t* o, RestoreData_t* rd, keyRingObject* keyRing,
                     int* keyValid, int* checkSkipped) {
  *keyValid = 0;
  *checkSkipped = 0;
  rcDataHeader_t* h = rd->fdbP;
  if (h == nullptr) return 109;
  uint8_t type = static_cast<uint8_t>(h->encrType & ~kKeyCheckBit);
  int rc = 0;
  Crypto* probe = new_Crypto(type, &rc);
  if (probe == nullptr) {
    if (TR_ENCRYPT) trPrintf(__FILE__, __LINE__, "CheckKeyValidity: new_Crypto failed, rc=%d\n", rc);
    return rc != 0 ? rc : kRcNoMemory;
  }
  uint32_t need = probe->encGetMaxResLen() + kCheckedBytes;
  delete_Crypto(probe);
  uint32_t skip = static_cast<uint32_t>(rd->fdbSkip);
  uint32_t avail = rd->dataLen > skip ? rd->dataLen - skip : 0;
  if (avail < need) {
    *keyValid = 1;
    *checkSkipped = 1;
    return 0;
  }
  const uint8_t* in = rd->dataP + skip;
  if (rd->transparentKeyOn) {
    bool match = false;
    rc = restore::rcKeyMatches(type, rd->transparentKey, in, need, h->keyCheck, &match);
    if (rc != 0) return drainAfter(o, rc);
    if (!match) {
      o->cbData->key = nullptr;
      return kRcContinue;
    }
    *keyValid = 1;
    return 0;
  }
  rCallBackData* cb = o->cbData;
  for (;;) {
    if (cb->key == nullptr && keyRing != nullptr) cb->key = keyRing->keyGetKeyFromRing(keyRing);
    if (cb->key == nullptr) {
      rc = askForKey(o, keyRing, true);
      if (rc != 0) return rc;
    }
    bool match = false;
    rc = restore::rcKeyMatches(type, cb->key, in, need, h->keyCheck, &match);
    // A wrong key can fail the cipher's last-block check: it is a wrong key.
    if (match) {
      if (keyRing != nullptr && keyRing->keySetKeyValid != nullptr) keyRing->keySetKeyValid(keyRing);
      *keyValid = 1;
      return 0;
    }
    if (rc == kRcNoMemory) return rc;
    cb->key = nullptr;
  }
}
