#include "common/operations/status_messages.h"

#include <cassert>
#include <cstring>

#include "common/core/tracked_memory.h"

namespace {

// Allocations left before the one the test seam fails; 0 when none fails.
std::atomic<int> allocsBeforeFailure{0};

void* msgAlloc(size_t size) {
  int left = allocsBeforeFailure.load(std::memory_order_relaxed);
  while (left > 0 && !allocsBeforeFailure.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
  }
  if (left == 1) return nullptr;
  return vltMalloc(size, __FILE__, __LINE__);
}

void releaseText(char*& text) {
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  text = nullptr;
}

template <size_t N>
void releaseTexts(char* (&texts)[N]) {
  for (char*& text : texts) releaseText(text);
}

// Delivery of ids 0-57, from the id table of the messages.
using operations::MsgDelivery;
constexpr MsgDelivery kQ = MsgDelivery::queued;
constexpr MsgDelivery kW = MsgDelivery::waits;
constexpr MsgDelivery kN = MsgDelivery::none;
constexpr MsgDelivery kDeliveries[kMsgIdHighest + 1] = {
    kN,                                  // 0 invalid
    kQ, kQ, kQ, kN, kQ, kW, kQ, kW, kW,  // 1-9
    kQ, kQ, kN, kQ, kQ, kQ, kQ, kQ, kW,  // 10-18
    kW, kW, kW, kN, kQ, kQ, kQ, kQ, kQ,  // 19-27
    kQ, kW, kQ, kW, kW, kQ, kW, kW, kW,  // 28-36
    kQ, kW, kW, kW, kQ, kQ, kQ, kQ, kW,  // 37-45
    kW, kQ, kQ, kN, kQ, kQ, kW, kQ, kN,  // 46-54
    kN, kW, MsgDelivery::direct,         // 55-57
};

}  // namespace

namespace operations {

bool msgIdValid(uint16_t msgID) {
  return msgID >= 1 && msgID <= kMsgIdHighest && msgID != 49 && msgID != 54 && msgID != 55;
}

MsgDelivery msgDelivery(uint16_t msgID) {
  if (msgID > kMsgIdHighest) return MsgDelivery::none;
  return kDeliveries[msgID];
}

void msgFailAllocation(int nth) { allocsBeforeFailure.store(nth < 0 ? 0 : nth, std::memory_order_relaxed); }

}  // namespace operations

// ---- DccTaskletMsg ------------------------------------------------------------

DccTaskletMsg::DccTaskletMsg(DccTaskletStatus* ownerP, uint16_t id)
    : owner(ownerP), msgID(id), subState(0), statusKind(0), rc(0), replyWanted(0), answerTime(0.0) {}

DccTaskletMsg::~DccTaskletMsg() = default;

int DccTaskletMsg::ccSetString(const char* source, char** outStringP) {
  assert(*outStringP == NULL && "*outStringP == NULL");
  if (source == nullptr) return kCcRcOk;
  size_t size = strlen(source) + 1;
  char* copy = static_cast<char*>(msgAlloc(size));
  if (copy == nullptr) return kCcRcNoMemory;
  memcpy(copy, source, size);
  *outStringP = copy;
  return kCcRcOk;
}

// ---- Name and its direct subclasses --------------------------------------------

DccTaskletMsgName::DccTaskletMsgName(DccTaskletStatus* ownerP, uint16_t id)
    : DccTaskletMsg(ownerP, id), fsName(nullptr), hlName(nullptr), llName(nullptr) {}

DccTaskletMsgName::~DccTaskletMsgName() {
  releaseText(fsName);
  releaseText(hlName);
  releaseText(llName);
}

int DccTaskletMsgName::ccSetFullName(const char* fs, const char* hl, const char* ll) {
  int rc = ccSetString(fs, &fsName);
  if (rc == kCcRcOk) rc = ccSetString(hl, &hlName);
  if (rc == kCcRcOk) rc = ccSetString(ll, &llName);
  return rc;
}

DccTaskletMsgStatus::DccTaskletMsgStatus(DccTaskletStatus* ownerP, uint16_t id)
    : DccTaskletMsgName(ownerP, id), values{0, 0, 0, 0}, texts{nullptr, nullptr, nullptr, nullptr} {}

DccTaskletMsgStatus::~DccTaskletMsgStatus() { releaseTexts(texts); }

DccTaskletMsgSent::DccTaskletMsgSent(DccTaskletStatus* ownerP, uint16_t id)
    : DccTaskletMsgName(ownerP, id),
      retryNum(0),
      objKind(0),
      attrType(0),
      objSize(0),
      kindBits4(0),
      kindBits2(0),
      reportKind(kSentReportSent) {}

DccTaskletMsgKey::DccTaskletMsgKey(DccTaskletStatus* ownerP, uint16_t id)
    : DccTaskletMsgName(ownerP, id),
      keyContext(nullptr),
      answer(0),
      promptFs(nullptr),
      promptHl(nullptr),
      promptLl(nullptr) {}

DccTaskletMsgEncNotAuthorized::DccTaskletMsgEncNotAuthorized(DccTaskletStatus* ownerP, uint16_t id)
    : DccTaskletMsgName(ownerP, id), srcFs(nullptr), srcHl(nullptr), srcLl(nullptr) {}

DccTaskletMsgNamePrompt::DccTaskletMsgNamePrompt(DccTaskletStatus* ownerP, uint16_t id)
    : DccTaskletMsgName(ownerP, id), sizeHi(0), sizeLo(0), answer(0) {}

DccTaskletMsgWait::DccTaskletMsgWait(DccTaskletStatus* ownerP, uint16_t id)
    : DccTaskletMsgName(ownerP, id), volume(nullptr), text2(nullptr), waitFlag(0), mediaValue(0), answer(0) {}

DccTaskletMsgWait::~DccTaskletMsgWait() {
  releaseText(volume);
  releaseText(text2);
}

DccTaskletMsgFileError::DccTaskletMsgFileError(DccTaskletStatus* ownerP, uint16_t id)
    : DccTaskletMsgName(ownerP, id),
      localDate{},
      otherDate{},
      objSize(0),
      otherSize(0),
      replaceChoice(0),
      firstFlag(0),
      secondFlag(0),
      objTypeBits(0),
      msgText(nullptr),
      answer(0),
      statusCode(0) {
  dateSetMinusInfinite(&localDate);
  dateSetMinusInfinite(&otherDate);
}

DccTaskletMsgFileError::~DccTaskletMsgFileError() { releaseText(msgText); }

DccTaskletMsgRestored::DccTaskletMsgRestored(DccTaskletStatus* ownerP, uint16_t id)
    : DccTaskletMsgName(ownerP, id),
      srcFsName(nullptr),
      srcHlName(nullptr),
      srcLlName(nullptr),
      extraName(nullptr),
      objSize(0),
      objType(0),
      cbValue1(0),
      cbValue2(0),
      restStatus(0) {}

DccTaskletMsgRestored::~DccTaskletMsgRestored() {
  releaseText(srcFsName);
  releaseText(srcHlName);
  releaseText(srcLlName);
  releaseText(extraName);
}

int DccTaskletMsgRestored::ccSetSrcFullName(const char* fs, const char* hl, const char* ll) {
  int rc = ccSetString(fs, &srcFsName);
  if (rc == kCcRcOk) rc = ccSetString(hl, &srcHlName);
  if (rc == kCcRcOk) rc = ccSetString(ll, &srcLlName);
  return rc;
}

DccTaskletMsgFailed::DccTaskletMsgFailed(DccTaskletStatus* ownerP, uint16_t id)
    : DccTaskletMsgName(ownerP, id), detail(0), objText(nullptr), reasonText(nullptr), statusValue(0), attrBits(0) {}

DccTaskletMsgFailed::~DccTaskletMsgFailed() {
  releaseText(objText);
  releaseText(reasonText);
}

DccTaskletMsgFailedPrompt::DccTaskletMsgFailedPrompt(DccTaskletStatus* ownerP, uint16_t id)
    : DccTaskletMsgFailed(ownerP, id), answer(0), secondFlag(0) {}

// ---- Messages without names ------------------------------------------------------

DccTaskletMsgBackupset::DccTaskletMsgBackupset(DccTaskletStatus* ownerP, uint16_t id)
    : DccTaskletMsg(ownerP, id), payload(static_cast<DccBackupsetVolume*>(msgAlloc(sizeof(DccBackupsetVolume)))) {
  if (payload == nullptr) return;
  payload->answer = 0;
  payload->volName[0] = '\0';
  payload->volKind = 0;
  payload->volFlag = 0;
}

DccTaskletMsgBackupset::~DccTaskletMsgBackupset() {
  if (payload != nullptr) vltFree(payload, __FILE__, __LINE__);
  payload = nullptr;
}

DccTaskletMsgReopen::DccTaskletMsgReopen(DccTaskletStatus* ownerP, uint16_t id)
    : DccTaskletMsg(ownerP, id), text(nullptr) {}

DccTaskletMsgReopen::~DccTaskletMsgReopen() { releaseText(text); }

DccTaskletMsgPrompt::DccTaskletMsgPrompt(DccTaskletStatus* ownerP, uint16_t id)
    : DccTaskletMsg(ownerP, id), answer(0) {}

DccTaskletMsgFilesProcessed::DccTaskletMsgFilesProcessed(DccTaskletStatus* ownerP, uint16_t id)
    : DccTaskletMsg(ownerP, id), filesProcessed(0) {}

DccTaskletMsgRemoteOperation::DccTaskletMsgRemoteOperation(DccTaskletStatus* ownerP, uint16_t id)
    : DccTaskletMsg(ownerP, id),
      opNumber(0),
      startDate{},
      block(nullptr),
      byteValues1{0, 0},
      texts1{},
      count(0),
      texts2{},
      byteValues2{0, 0, 0} {
  dateSetMinusInfinite(&startDate);
}

DccTaskletMsgRemoteOperation::~DccTaskletMsgRemoteOperation() {
  if (block != nullptr) vltFree(block, __FILE__, __LINE__);
  block = nullptr;
  releaseTexts(texts1);
  releaseTexts(texts2);
}

int DccTaskletMsgRemoteOperation::ccSetBlock(const uint8_t* source) {
  assert(block == nullptr && "block == NULL");
  if (source == nullptr) return kCcRcOk;
  uint8_t* copy = static_cast<uint8_t*>(msgAlloc(kRemoteOpBlockSize));
  if (copy == nullptr) return kCcRcNoMemory;
  memcpy(copy, source, kRemoteOpBlockSize);
  block = copy;
  return kCcRcOk;
}

DccTaskletMsgLanFreeStats::DccTaskletMsgLanFreeStats(DccTaskletStatus* ownerP, uint16_t id)
    : DccTaskletMsg(ownerP, id), counters{0, 0, 0, 0} {}
