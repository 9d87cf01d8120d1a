#include "common/vserver/pvr_session.h"

#include <cstring>
#include <new>

#include "common/core/byte_buffer.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/big_endian.h"
#include "common/vserver/pvr_reader.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_nqr.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vserver_constants.h"

using namespace vserver;

namespace {

// The volume questions take buffers of their own: the verb the session's
// buffer object names (a record being read) is set aside meanwhile, so
// that no builder answers in it and no hand-back forgets it.
class SetAside {
 public:
  explicit SetAside(DccVirtualServerSession* sess)
      : object(sess != nullptr ? sess->getSessionBufferObject() : nullptr) {
    if (object == nullptr) return;
    start = object->dataStart;
    pos = object->curPos;
    length = object->dataLen;
    size = object->bufSize;
    object->dataStart = object->curPos = nullptr;
    object->dataLen = 0;
  }
  ~SetAside() {
    if (object == nullptr) return;
    object->dataStart = start;
    object->curPos = pos;
    object->dataLen = length;
    object->bufSize = size;
  }
  SetAside(const SetAside&) = delete;
  SetAside& operator=(const SetAside&) = delete;

 private:
  DFccBuffer* object;
  uint8_t* start = nullptr;
  uint8_t* pos = nullptr;
  uint32_t length = 0;
  uint32_t size = 0;
};

}  // namespace

DccPvrSession::DccPvrSession(DccVirtualServerSession* conversation)
    : reader(new (std::nothrow) DccPvrObj()),
      sess(conversation),
      cu(new (std::nothrow) DccVirtualServerCU()),
      lookAhead(new (std::nothrow) DFccBuffer(kLargeVerbLimit)) {}

DccPvrSession::~DccPvrSession() {
  releaseVolume();
  delete reader;
  delete cu;
  delete lookAhead;
}

bool DccPvrSession::ready() const {
  return reader != nullptr && cu != nullptr && lookAhead != nullptr &&
         lookAhead->dataStart != nullptr;
}

int DccPvrSession::writeVerb(DFccBuffer* /*buffer*/) { return -1; }

int DccPvrSession::releaseVolume() {
  if (mounted && reader != nullptr) {
    reader->pvrDisMountVolume();
    mounted = 0;
  }
  return 0;
}

int DccPvrSession::getVolume(DccVirtualServerSession* conversation, const char* /*name*/,
                             uint8_t kind, uint8_t sequence) {
  if (reader == nullptr || cu == nullptr) return kVsRcNoMemory;
  if (conversation != nullptr) sess = conversation;
  if (mounted && sequence == curSeq) {
    if (lookAhead != nullptr) lookAhead->dataLen = 0;
    pendingRc = 0;
    return reader->pvrGoToHomePosition();
  }
  releaseVolume();
  if (lookAhead != nullptr) lookAhead->dataLen = 0;
  pendingRc = 0;
  SetAside setAside(sess);
  if (sequence >= 2) {
    if (int rc = cu->vscuSendConfirmRequest(sess); rc != 0) return rc;
    int accepted = 0;
    if (int rc = cu->vscuGetConfirmNumResponse(sess, &accepted); rc != 0) return rc;
    if (accepted == 0) return kPvrRcUserAbort;
  }
  if (int rc = vscuSendGetVolumeInfoRequest(sess, kind, sequence); rc != 0) return rc;
  pvrDeviceClass_t deviceClass = pvrDevFile;
  pvrSpecs_t specs{};
  pvrDevOpen_t request{};
  if (int rc = vscuGetGetVolumeInfoResp(sess, &deviceClass, &specs, request.volName,
                                        sizeof request.volName);
      rc != 0)
    return rc;
  request.devClass = deviceClass;
  request.openFlag = 0;
  request.volSeqNum = sequence;
  // A size of 0 takes the device's default.
  request.defBlockSize = static_cast<int32_t>(GetFour(specs.bytes));
  request.blockSize = static_cast<int32_t>(GetFour(specs.bytes + 4));
  request.defNumBuffers = static_cast<int32_t>(GetFour(specs.bytes + 8));
  request.numBuffers = static_cast<int32_t>(GetFour(specs.bytes + 12));
  int rc = reader->pvrMountVolume(&request);
  if (rc == 0) {
    mounted = 1;
    curSeq = sequence;
  }
  return rc;
}

int DccPvrSession::ReadRequestedAmount(DFccBuffer* target, uint32_t count,
                                       uint32_t* fromCurrent) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering ReadRequestedAmount() for %d bytes\n", count);
  *fromCurrent = 0;
  if (reader == nullptr) return kVsRcNoMemory;
  bool changed = false;
  while (count > 0) {
    if (target->BytesLeftToWrite() < count) return kPvrRcBadVerb;
    uint32_t n = 0;
    int rc = reader->pvrRead(target->curPos, count, &n);
    if (TR_PVR) trPrintf(__FILE__, __LINE__, "Just read from pvrRead() %d bytes\n", n);
    target->curPos += n;
    target->dataLen += n;
    count -= n;
    if (!changed) *fromCurrent += n;
    if (rc == kPvrRcEndOfVolume) {
      if (count == 0) return kPvrRcEndOfVolume;
      if (curSeq == 0xFF) return kPvrRcEndOfVolume;
      rc = getVolume(sess, nullptr, 2, static_cast<uint8_t>(curSeq + 1));
      if (rc != 0) return rc;
      changed = true;
      continue;
    }
    if (rc != 0) return rc;
  }
  return 0;
}

// Steps 3 to 5 of a read: the header, then the rest of the verb behind what
// the target holds. *spanned when part of it came from a later volume.
int DccPvrSession::readOne(DFccBuffer* target, bool* spanned) {
  const uint8_t startSeq = curSeq;
  *spanned = false;
  uint32_t n = 0;
  auto more = [&](uint32_t upTo) -> int {
    if (target->dataLen >= upTo) return 0;
    int rc = ReadRequestedAmount(target, upTo - target->dataLen, &n);
    return rc == kPvrRcEndOfVolume ? 0 : rc;
  };
  if (int rc = more(kVerbHeaderSize); rc != 0) return rc;
  uint8_t* v = target->dataStart;
  if (v[3] != kVerbMagic) {
    if (TR_SESSVERB || TR_SESSION) {
      trPrintf(__FILE__, __LINE__, "sessRecvVerb(): Invalid verb received.\n");
      trPrintf(__FILE__, __LINE__, "sessRecvVerb(): length=%04x, verb=%02x, magic=%02x\n",
               GetTwo(v), v[2], v[3]);
    }
    *spanned = curSeq != startSeq;
    return kPvrRcBadVerb;
  }
  const bool extended = v[2] == kExtVerbCode;
  const uint32_t header = extended ? kExtVerbHeaderSize : kVerbHeaderSize;
  if (int rc = more(header); rc != 0) return rc;
  const uint32_t total = extended ? GetFour(v + 8) : GetTwo(v);
  // The length is the volume's word: it must hold the header and fit the
  // buffer before anything is read for it.
  if (total < header || total > target->bufSize) return kPvrRcBadVerb;
  if (int rc = more(total); rc != 0) return rc;
  *spanned = curSeq != startSeq;
  target->curPos = target->dataStart;
  if (!*spanned && TR_SESSION)
    trPrintf(__FILE__, __LINE__, "readVerb(): length=%04x, verb=%02x, magic=%02x\n", total, v[2],
             v[3]);
  return 0;
}

int DccPvrSession::readVerb(DFccBuffer* target) {
  target->ResetBuffer();
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Entering readVerb()\n");
  if (reader == nullptr || lookAhead == nullptr) return kVsRcNoMemory;
  if (lookAhead->dataLen > 0) {
    if (lookAhead->dataLen > target->bufSize) return kPvrRcBadVerb;
    memcpy(target->dataStart, lookAhead->dataStart, lookAhead->dataLen);
    target->dataLen = lookAhead->dataLen;
    target->curPos = target->dataStart;
    lookAhead->dataLen = 0;
    return 0;
  }
  if (pendingRc != 0) {
    int rc = pendingRc;
    pendingRc = 0;
    return rc;
  }
  // A verb that goes on past its volume and fails there gets one more try
  // of the later volume (the client may have named a wrong one); then its
  // code stands.
  bool retried = false;
  for (;;) {
    bool spanned = false;
    int rc = readOne(target, &spanned);
    if (rc == 0 && !spanned) return 0;
    if (rc == 0) {
      // The verb came whole from two volumes: the next one is read ahead, so
      // that a later volume that cannot go on is met now; its failure is
      // handed out after this verb.
      lookAhead->ResetBuffer();
      bool laterSpanned = false;
      int laterRc = readOne(lookAhead, &laterSpanned);
      if (laterRc != 0) {
        lookAhead->dataLen = 0;
        pendingRc = laterRc;
      }
      return 0;
    }
    if (!spanned || retried || rc == kPvrRcUserAbort) return rc;
    retried = true;
    const uint8_t again = curSeq;
    curSeq = static_cast<uint8_t>(curSeq - 1);
    if (int getRc = getVolume(sess, nullptr, 2, again); getRc != 0) return getRc;
    // What the target holds stays; reading goes on behind it.
    target->curPos = target->dataStart + target->dataLen;
  }
}
