#include "common/operations/status_messages.h"

#include <pthread.h>

#include <atomic>
#include <cassert>
#include <cstring>

#include "common/core/tracked_memory.h"
#include "common/platform/threads.h"

namespace {

// Allocations left before the one the test seam fails; 0 when none fails.
std::atomic<int> allocsBeforeFailure{0};

// True when the test seam fails this allocation.
bool seamFails() {
  int left = allocsBeforeFailure.load(std::memory_order_relaxed);
  while (left > 0 && !allocsBeforeFailure.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
  }
  return left == 1;
}

void* msgAlloc(size_t size) {
  if (seamFails()) return nullptr;
  return vltMalloc(size, __FILE__, __LINE__);
}

void releaseText(char*& text) {
  if (text != nullptr) operations::msgBlockGive(text, strlen(text) + 1);
  text = nullptr;
}

// As releaseText, of a copy whose size (its length and NUL) is known: the
// copy itself is not read again (0: unknown, measured).
void releaseText(char*& text, size_t size) {
  if (text != nullptr) operations::msgBlockGive(text, size != 0 ? size : strlen(text) + 1);
  text = nullptr;
}

// ccSetString that also tells the copy's size (0 when nothing was copied).
int setSizedString(const char* source, char** out, uint32_t* size) {
  assert(*out == NULL && "*outStringP == NULL");
  *size = 0;
  if (source == nullptr) return kCcRcOk;
  const size_t bytes = strlen(source) + 1;
  char* copy = seamFails() ? nullptr : static_cast<char*>(operations::msgBlockTake(bytes));
  if (copy == nullptr) return kCcRcNoMemory;
  memcpy(copy, source, bytes);
  *out = copy;
  *size = static_cast<uint32_t>(bytes);
  return kCcRcOk;
}

// ---- Message blocks -----------------------------------------------------------
//
// Shelves hold pointers to free blocks, never links inside them: a block
// freed on another thread is not read again until its new owner writes it.

constexpr size_t kGrain = 32;
constexpr size_t kClasses = operations::kMsgBlockLargest / kGrain;
constexpr int kBatch = 32;  // blocks a thread trades at once
// Bytes of blocks the shared shelf keeps per class: a backlog of messages
// (the loop behind its raisers) comes back here rather than to the heap,
// which would take it on the wrong thread again.
constexpr size_t kSharedBytes = 2 * 1024 * 1024;

size_t classOf(size_t size) { return size == 0 ? 0 : (size - 1) / kGrain; }
size_t classBytes(size_t c) { return (c + 1) * kGrain; }
int sharedBatchesMax(size_t c) { return static_cast<int>(kSharedBytes / (classBytes(c) * kBatch)); }

struct Batch {
  void* blocks[kBatch];
  Batch* next;
};

struct SharedShelf {
  pthread_mutex_t mutex;
  Batch* batches[kClasses];
  // Changed under the mutex; read without it to pass by an empty shelf.
  std::atomic<int> batchCount[kClasses];
  Batch* spare;  // emptied batches, for the next one shared
};
// Never destroyed: threads give their blocks back while the process ends.
SharedShelf shared = {PTHREAD_MUTEX_INITIALIZER, {}, {}, nullptr};

// A child of fork starts with the shelf's lock free, whoever held it.
void lockShared() { pthread_mutex_lock(&shared.mutex); }
void unlockShared() { pthread_mutex_unlock(&shared.mutex); }
void resetSharedInChild() { pthread_mutex_init(&shared.mutex, nullptr); }
[[maybe_unused]] const int forkHandlers = pthread_atfork(lockShared, unlockShared, resetSharedInChild);

void freeBlocks(void* const* blocks, int count) {
  for (int i = 0; i < count; ++i) vltFree(blocks[i], __FILE__, __LINE__);
}

// Hands kBatch blocks to the shared shelf; frees them when the shelf is full.
void shareBatch(size_t c, void* const* blocks) {
  platform::ExitDeferral hold;
  Batch* batch = nullptr;
  lockShared();
  const bool room = shared.batchCount[c] < sharedBatchesMax(c);
  if (room && shared.spare != nullptr) {
    batch = shared.spare;
    shared.spare = batch->next;
  }
  unlockShared();
  if (room && batch == nullptr) batch = static_cast<Batch*>(vltNativeMalloc(sizeof(Batch)));
  if (batch == nullptr) {
    freeBlocks(blocks, kBatch);
    return;
  }
  memcpy(batch->blocks, blocks, sizeof batch->blocks);
  lockShared();
  const bool kept = shared.batchCount[c] < sharedBatchesMax(c);
  if (kept) {
    batch->next = shared.batches[c];
    shared.batches[c] = batch;
    ++shared.batchCount[c];
  } else {
    batch->next = shared.spare;
    shared.spare = batch;
  }
  unlockShared();
  if (!kept) freeBlocks(blocks, kBatch);
}

// Fills blocks with a batch from the shared shelf; false when it has none.
bool takeBatch(size_t c, void** blocks) {
  // An empty shelf is passed by without its lock: the heap serves then.
  if (shared.batchCount[c].load(std::memory_order_relaxed) == 0) return false;
  platform::ExitDeferral hold;
  lockShared();
  Batch* batch = shared.batches[c];
  if (batch != nullptr) {
    shared.batches[c] = batch->next;
    --shared.batchCount[c];
    memcpy(blocks, batch->blocks, sizeof batch->blocks);
    batch->next = shared.spare;
    shared.spare = batch;
  }
  unlockShared();
  return batch != nullptr;
}

struct LocalShelves {
  void* slots[kClasses][2 * kBatch] = {};
  int count[kClasses] = {};

  LocalShelves() = default;
  LocalShelves(const LocalShelves&) = delete;
  LocalShelves& operator=(const LocalShelves&) = delete;
  // The thread ends: its blocks are freed.
  ~LocalShelves() {
    for (size_t c = 0; c < kClasses; ++c) {
      freeBlocks(slots[c], count[c]);
      count[c] = 0;
    }
  }
};

LocalShelves& local() {
  thread_local LocalShelves shelves;
  return shelves;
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

void* msgBlockTake(size_t size) {
  if (size > kMsgBlockLargest) return vltMalloc(size, __FILE__, __LINE__);
  const size_t c = classOf(size);
  LocalShelves& mine = local();
  if (mine.count[c] == 0 && takeBatch(c, mine.slots[c])) mine.count[c] = kBatch;
  if (mine.count[c] == 0) return vltMalloc(classBytes(c), __FILE__, __LINE__);
  void* block = mine.slots[c][--mine.count[c]];
  // The next block of the class was last written on another thread (the
  // loop's, which freed it): it is fetched for writing now, while this one
  // is filled, so that the next message does not wait for it.
  if (mine.count[c] != 0) {
    const char* next = static_cast<const char*>(mine.slots[c][mine.count[c] - 1]);
    for (size_t line = 0; line < classBytes(c); line += 64) __builtin_prefetch(next + line, 1);
  }
  return block;
}

void msgBlockGive(void* block, size_t size) {
  if (block == nullptr) return;
  if (size > kMsgBlockLargest) {
    vltFree(block, __FILE__, __LINE__);
    return;
  }
  const size_t c = classOf(size);
  LocalShelves& mine = local();
  mine.slots[c][mine.count[c]++] = block;
  if (mine.count[c] == 2 * kBatch) {
    // The count drops first: a thread cut off while it shares leaves no
    // block on its shelf twice.
    mine.count[c] = kBatch;
    shareBatch(c, &mine.slots[c][kBatch]);
  }
}

size_t msgBlocksShared(size_t size) {
  if (size > kMsgBlockLargest) return 0;
  platform::ExitDeferral hold;
  lockShared();
  size_t blocks = static_cast<size_t>(shared.batchCount[classOf(size)]) * kBatch;
  unlockShared();
  return blocks;
}

}  // namespace operations

// ---- DccTaskletMsg ------------------------------------------------------------

DccTaskletMsg::DccTaskletMsg(DccTaskletStatus* ownerP, uint16_t id)
    : owner(ownerP), msgID(id), subState(0), statusKind(0), rc(0), replyWanted(0), answerTime(0.0) {}

DccTaskletMsg::~DccTaskletMsg() = default;

void* DccTaskletMsg::operator new(size_t size) {
  void* block = operations::msgBlockTake(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* DccTaskletMsg::operator new(size_t size, const std::nothrow_t&) noexcept {
  return operations::msgBlockTake(size);
}

void DccTaskletMsg::operator delete(void* block, size_t size) noexcept {
  operations::msgBlockGive(block, size);
}

int DccTaskletMsg::ccSetString(const char* source, char** outStringP) {
  uint32_t size = 0;
  return setSizedString(source, outStringP, &size);
}

// ---- Name and its direct subclasses --------------------------------------------

DccTaskletMsgName::DccTaskletMsgName(DccTaskletStatus* ownerP, uint16_t id)
    : DccTaskletMsg(ownerP, id), fsName(nullptr), hlName(nullptr), llName(nullptr), nameSizes{0, 0, 0} {}

DccTaskletMsgName::~DccTaskletMsgName() {
  releaseText(fsName, nameSizes[0]);
  releaseText(hlName, nameSizes[1]);
  releaseText(llName, nameSizes[2]);
}

int DccTaskletMsgName::ccSetFullName(const char* fs, const char* hl, const char* ll) {
  int rc = setSizedString(fs, &fsName, &nameSizes[0]);
  if (rc == kCcRcOk) rc = setSizedString(hl, &hlName, &nameSizes[1]);
  if (rc == kCcRcOk) rc = setSizedString(ll, &llName, &nameSizes[2]);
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
