// Library-owned data buffers: the caller fills a buffer of the library in
// place and hands it back to go out as one extended data verb, or reads the
// data of a received verb where it arrived. A buffer is known by its slot
// number and its data pointer, both given back unchanged.
//
// Send buffer: {u16 0, 8, 0xA5, u32 type 256, u32 total length} + data.
// Each buffer is a block of the library's own (the session's verb buffer is
// one, and the caller may hold several at once).
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "common/backup/data_stream.h"
#include "common/comm/session.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/big_endian.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_framing.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_send.h"

namespace {

constexpr uint8_t kAttrLargeVerbs = 40;
constexpr uint8_t kAttrBufferPool = 66;
constexpr uint32_t kExtDataType = 0x100;
constexpr uint32_t kClassicDataType = 7;
constexpr uint32_t kConfirmType = 9;
constexpr uint32_t kEndTxnType = 0x13;
constexpr uint32_t kEndObjDataType = 0x51;
constexpr uint8_t kVoteAbortByte = 2;
constexpr uint8_t kReasonEndOfStream = 5;
constexpr uint8_t kEncryptedMarker = 0x80;
constexpr uint32_t kHeaderVerbLength = VLTAPI_BUFFER_HEADER_LENGTH + 1 + VLTAPI_STREAM_HEADER_LENGTH;
constexpr uint8_t kStreamHeader[VLTAPI_STREAM_HEADER_LENGTH] = {0x02, 0x02, 0xFF, 0xFF, 0xFF,
                                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

class Lock {
 public:
  explicit Lock(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
  ~Lock() { pthread_mutex_unlock(m_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pthread_mutex_t* m_;
};

bool bufferMode(const DSDATA* d) { return d->useKvdBuffers != 0 && d->buffArray != nullptr && d->mutexesMade; }
bool sending(const DSDATA* d) { return bufferMode(d) && d->state == stInSendObject && d->sendState != nullptr; }
bool getting(const DSDATA* d) {
  return bufferMode(d) && (d->state == stInGetObject || d->state == stInGetObjectBound);
}

}  // namespace

// The data a library buffer takes: a whole extended verb of the session
// (a session without large verbs carries at most 32,768 bytes a verb).
uint32_t apiBufferCapacity(Sess_o* sess) {
  return sess->sessGetBool(kAttrLargeVerbs) != 0 ? kLargeDataPayloadMax
                                                 : verbs::kMaxVerbLength - VLTAPI_BUFFER_HEADER_LENGTH;
}

namespace {

// The object's first request: the marker and the stream header in a verb
// of their own.
int16_t sendStreamHeader(DSDATA* d, apiSendState* st) {
  uint8_t* verb = d->sess->sessGetBufferP();
  if (verb == nullptr) return api::kRcNoVerbBuffer;
  verbs::setVerbHeader(verb, kExtDataType, kHeaderVerbLength);
  uint8_t* data = verb + VLTAPI_BUFFER_HEADER_LENGTH;
  data[0] = 0;
  memcpy(data + 1, kStreamHeader, sizeof kStreamHeader);
  apiTestFileWrite(st, data, kHeaderVerbLength - VLTAPI_BUFFER_HEADER_LENGTH);
  int rc = d->sess->sessSendVerb(verb);
  if (rc != 0) return static_cast<int16_t>(rc);
  st->inTotal += kHeaderVerbLength - VLTAPI_BUFFER_HEADER_LENGTH;
  st->streamHeaderWritten = 1;
  st->reserveOwed = 0;
  return 0;
}

int16_t anchorOf(vltHandle_t handle, DSDATA** d) {
  S_DSANCHOR* a = nullptr;
  int16_t rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  *d = a->dsData;
  return 0;
}

// The slot of a buffer the caller holds, or null.
SESSBUFFBLOCK* heldSlot(DSDATA* d, uint8_t handle, char* data) {
  if (data == nullptr) return nullptr;
  SESSBUFFBLOCK* slot = sbFindBlock(d->buffArray, handle, data);
  return slot != nullptr && slot->inUse != 0 ? slot : nullptr;
}

// A session that sends from its method's buffers takes the verb in one of
// them; otherwise it goes out from the library's block.
int16_t sendOwnVerb(Sess_o* sess, uint8_t* verb, uint32_t length) {
  if (sess->sessGetBool(kAttrBufferPool) == 0) return static_cast<int16_t>(sess->sessSendVerb(verb));
  uint8_t* pooled = sess->sessGetBufferP();
  if (pooled == nullptr) return api::kRcNoVerbBuffer;
  memcpy(pooled, verb, length);
  return static_cast<int16_t>(sess->sessSendVerb(pooled));
}

// Frees the slot and the block it held.
int16_t dropSlot(DSDATA* d, uint8_t handle, char* data) {
  SESSBUFFBLOCK* slot = heldSlot(d, handle, data);
  void* block = slot != nullptr ? static_cast<void*>(slot->verb) : nullptr;
  int16_t rc = sbRemoveBlock(d->buffArray, handle, data);
  if (rc == 0) free(block);
  return rc;
}

}  // namespace

extern "C" {

VLTAPI_EXPORT vltRC_t kvdRequestBuffer(kvdRequestBufferIn_t* in, kvdRequestBufferOut_t* out) {
  if (in == nullptr || out == nullptr) return api::kRcBadArgument;
  DSDATA* d = nullptr;
  int16_t rc = anchorOf(in->handle, &d);
  if (rc != 0) return rc;
  if (!bufferMode(d)) return api::kRcSequence;
  Lock request(&d->mutex1);
  if (!sending(d)) return api::kRcSequence;
  apiSendState* st = d->sendState;
  if (st->sizeEstimate == 0) return api::kRcNoData;
  if (st->streamHeaderWritten == 0 && (rc = sendStreamHeader(d, st)) != 0) return rc;
  const uint32_t capacity = apiBufferCapacity(d->sess);
  auto* verb = static_cast<uint8_t*>(malloc(VLTAPI_BUFFER_HEADER_LENGTH + capacity));
  if (verb == nullptr) return api::kRcNoVerbBuffer;
  char* data = reinterpret_cast<char*>(verb + VLTAPI_BUFFER_HEADER_LENGTH);
  const uint8_t slot = sbCreateBlock(d->buffArray, reinterpret_cast<ExtDataVerb*>(verb), data,
                                     VLTAPI_BUFFER_HEADER_LENGTH, &rc);
  if (slot == 0) {
    free(verb);
    return rc != 0 ? rc : api::kRcBadBuffer;
  }
  if (!sending(d)) {
    dropSlot(d, slot, data);
    if (TR_API)
      trPrintf(__FILE__, __LINE__, "vltRequestBuffer FAIL: after wait state is not sendobj kvdHandle=%d \n",
               static_cast<int>(in->handle));
    return api::kRcNoVerbBuffer;
  }
  verbs::setVerbHeader(verb, kExtDataType, VLTAPI_BUFFER_HEADER_LENGTH);
  out->bufferHandle = slot;
  out->dataPtr = data;
  out->bufferLen = capacity;
  return 0;
}

VLTAPI_EXPORT vltRC_t kvdSendBufferData(kvdSendBufferDataIn_t* in) {
  if (in == nullptr) return api::kRcBadArgument;
  DSDATA* d = nullptr;
  int16_t rc = anchorOf(in->handle, &d);
  if (rc != 0) return rc;
  if (!bufferMode(d)) return api::kRcSequence;
  Lock send(&d->mutex2);
  if (!sending(d)) return api::kRcSequence;
  SESSBUFFBLOCK* slot = heldSlot(d, in->bufferHandle, in->dataPtr);
  if (slot == nullptr) return api::kRcBufferUnknown;
  if (in->numBytes > apiBufferCapacity(d->sess)) return api::kRcBufferTooLong;
  auto* verb = reinterpret_cast<uint8_t*>(slot->verb);
  slot->size = VLTAPI_BUFFER_HEADER_LENGTH + in->numBytes;
  verbs::setVerbHeader(verb, kExtDataType, slot->size);
  rc = sendOwnVerb(d->sess, verb, slot->size);
  if (rc != 0) {
    dropSlot(d, in->bufferHandle, in->dataPtr);
    return rc;
  }
  apiSendState* st = d->sendState;
  apiTestFileWrite(st, verb + VLTAPI_BUFFER_HEADER_LENGTH, in->numBytes);
  st->inTotal += in->numBytes;
  if ((rc = dropSlot(d, in->bufferHandle, in->dataPtr)) != 0) return rc;
  return apiConfirmIfDue(d);
}

VLTAPI_EXPORT vltRC_t kvdReleaseBuffer(kvdReleaseBufferIn_t* in) {
  if (in == nullptr) return api::kRcBadArgument;
  DSDATA* d = nullptr;
  int16_t rc = anchorOf(in->handle, &d);
  if (rc != 0) return rc;
  if (!bufferMode(d)) return api::kRcSequence;
  if (heldSlot(d, in->bufferHandle, in->dataPtr) == nullptr) return api::kRcBufferUnknown;
  return dropSlot(d, in->bufferHandle, in->dataPtr);
}

VLTAPI_EXPORT vltRC_t kvdGetBufferData(kvdGetBufferDataIn_t* in, kvdGetBufferDataOut_t* out) {
  if (in == nullptr || out == nullptr) return api::kRcBadArgument;
  out->bufferHandle = 0;
  out->dataPtr = nullptr;
  out->numBytes = 0;
  DSDATA* d = nullptr;
  int16_t rc = anchorOf(in->handle, &d);
  if (rc != 0) return rc;
  if (!bufferMode(d)) return api::kRcSequence;
  Lock request(&d->mutex1);
  if (!getting(d) || d->getBlock == nullptr || d->getBlock->objEnded != 0) return api::kRcSequence;
  Sess_o* sess = d->sess;
  apiGetBlock* get = d->getBlock;
  for (;;) {
    uint8_t* verb = nullptr;
    if ((rc = static_cast<int16_t>(sess->sessRecvVerb(&verb))) != 0) return rc;
    const uint32_t type = verbs::verbType(verb);
    const uint32_t length = verbs::verbLength(verb);
    if (type == kConfirmType) {
      if ((rc = static_cast<int16_t>(cuConfirmResp(sess, kRespYes, 0))) != 0) return rc;
      continue;
    }
    if (type == kEndTxnType) {
      get->objEnded = 1;
      if (length >= 6 && verb[4] == kVoteAbortByte && verb[5] != kReasonEndOfStream) {
        if (TR_API) trPrintf(__FILE__, __LINE__, "Server aborted transaction. Reason code: %d\n", verb[5]);
        return verb[5];
      }
      return api::kRcMoreNone;
    }
    if (type == kEndObjDataType) {
      get->objEnded = 1;
      return api::kRcMoreNone;
    }
    // A server that sends classic data verbs (4-byte header) is read the
    // same way.
    if (type != kExtDataType && type != kClassicDataType) {
      verbs::logOutOfSequence("vltGetBufferData", verb);
      return api::kRcBadState;
    }
    uint32_t skip = verbs::verbHeaderLength(verb);
    if (length < skip) return verbs::kVerbRcProtocol;
    if (get->dataSeen == 0) {
      const uint32_t payload = length - skip;
      if (payload >= 1 && verb[skip] == kEncryptedMarker) return api::kRcEncryptedObject;
      if (payload < 1 + VLTAPI_STREAM_HEADER_LENGTH) return verbs::kVerbRcProtocol;
      if (verb[skip] != 0) return api::kRcCompressedObject;
      skip += 1 + VLTAPI_STREAM_HEADER_LENGTH;
      get->dataSeen = 1;
    }
    // The caller keeps the data until it gives the buffer back; the
    // session's buffer takes the next verb.
    auto* copy = static_cast<uint8_t*>(malloc(length));
    if (copy == nullptr) return api::kRcNoMemory;
    memcpy(copy, verb, length);
    char* data = reinterpret_cast<char*>(copy + skip);
    const uint8_t slot = sbCreateBlock(d->buffArray, reinterpret_cast<ExtDataVerb*>(copy), data, length, &rc);
    if (slot == 0) {
      free(copy);
      return rc != 0 ? rc : api::kRcBadBuffer;
    }
    out->bufferHandle = slot;
    out->dataPtr = data;
    out->numBytes = length - skip;
    return api::kRcMoreData;
  }
}

VLTAPI_EXPORT vltRC_t vltRequestBuffer(vltRequestBufferIn_t* in, vltRequestBufferOut_t* out) {
  return kvdRequestBuffer(in, out);
}
VLTAPI_EXPORT vltRC_t vltSendBufferData(vltSendBufferDataIn_t* in) { return kvdSendBufferData(in); }
VLTAPI_EXPORT vltRC_t vltReleaseBuffer(vltReleaseBufferIn_t* in) { return kvdReleaseBuffer(in); }
VLTAPI_EXPORT vltRC_t vltGetBufferData(vltGetBufferDataIn_t* in, vltGetBufferDataOut_t* out) {
  return kvdGetBufferData(in, out);
}

}  // extern "C"
