#include "common/operations/status_messages.h"

#include <pthread.h>

#include <atomic>
#include <cassert>
#include <cstring>
#include <new>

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

// ---- Message pages -----------------------------------------------------------
//
// The raiser alone writes a page's data, `used` and `placed`; the destroyers
// only count down `outstanding`, on a line of its own. Before the raiser
// closes the page, `outstanding` is minus the messages destroyed so far; the
// close adds the messages placed, so the count reaches 0 exactly once, on
// the last of the close and the destroys, and that one gives the page back.

constexpr size_t kPageAlign = 64;
constexpr size_t kPlaceAlign = 16;
// Room kept behind a placed message for its names, so that they usually
// land in the same page.
constexpr size_t kNamesRoom = 512;
// Bytes of a page cleared at once ahead of the messages built in it.
constexpr size_t kClearRun = 4096;
// Pages the shared pages keep for reuse (4 MiB); more are freed.
constexpr size_t kPagesKeptMax = 64;

}  // namespace

namespace operations {

struct MsgPage {
  alignas(kPageAlign) std::atomic<int64_t> outstanding;
  alignas(kPageAlign) uint32_t used;
  uint32_t placed;
  MsgPage* next;  // in the shared pages
  // The data follows the header, to the end of the page's kMsgPageBytes.
};

}  // namespace operations

namespace {

using operations::MsgPage;

static_assert(sizeof(MsgPage) % kPlaceAlign == 0, "a page's data starts on a place bound");
constexpr size_t kPageData = operations::kMsgPageBytes - sizeof(MsgPage);

unsigned char* pageData(MsgPage* page) { return reinterpret_cast<unsigned char*>(page + 1); }

struct SharedPages {
  MsgPage* kept = nullptr;
  size_t count = 0;
};
// Under the shared shelf's mutex; never destroyed, as the shelf.
SharedPages sharedPages;

MsgPage* takePage() {
  MsgPage* page = nullptr;
  {
    platform::ExitDeferral hold;
    lockShared();
    page = sharedPages.kept;
    if (page != nullptr) {
      sharedPages.kept = page->next;
      --sharedPages.count;
    }
    unlockShared();
  }
  if (page == nullptr) {
    void* room = ::operator new(operations::kMsgPageBytes, std::align_val_t{kPageAlign}, std::nothrow);
    if (room == nullptr) return nullptr;
    page = static_cast<MsgPage*>(room);
    new (&page->outstanding) std::atomic<int64_t>(0);
  }
  page->used = 0;
  page->placed = 0;
  page->next = nullptr;
  return page;
}

void givePage(MsgPage* page) {
  bool kept = false;
  {
    platform::ExitDeferral hold;
    lockShared();
    if (sharedPages.count < kPagesKeptMax) {
      page->next = sharedPages.kept;
      sharedPages.kept = page;
      ++sharedPages.count;
      kept = true;
    }
    unlockShared();
  }
  if (!kept) ::operator delete(page, std::align_val_t{kPageAlign});
}

// Counts messages of the page as destroyed.
void releaseInPage(MsgPage* page, int64_t messages) {
  if (page->outstanding.fetch_sub(messages, std::memory_order_acq_rel) == messages) givePage(page);
}

bool inPage(const MsgPage* page, const void* at) {
  const auto first = reinterpret_cast<uintptr_t>(page + 1);
  const auto where = reinterpret_cast<uintptr_t>(at);
  return where >= first && where < first + kPageData;
}

// Room for a name of the message's page, when the page still has it.
char* pageText(MsgPage* page, size_t bytes) {
  if (page == nullptr || page->used + bytes > kPageData) return nullptr;
  char* text = reinterpret_cast<char*>(pageData(page) + page->used);
  page->used += static_cast<uint32_t>(bytes);
  return text;
}

// A name of a message: nothing to give back when it lies in the message's
// page (nor anything written: the message is going).
void releaseName(const DccTaskletMsg* msg, char*& text, size_t size) {
  if (text == nullptr || (msg->msgPage != nullptr && inPage(msg->msgPage, text))) return;
  releaseText(text, size);
}

// The size word of a name's copy: 0 (measured when it goes) for a long one.
uint16_t sizeWord(size_t bytes) {
  return bytes < DccTaskletMsgName::kNameSizeUnknown ? static_cast<uint16_t>(bytes) : 0;
}

// ccSetString that also tells the copy's size (0 when nothing was copied);
// the copy goes to the page when one is given and has room.
int setSizedString(const char* source, char** out, uint16_t* size, MsgPage* page = nullptr) {
  assert(*out == NULL && "*outStringP == NULL");
  *size = 0;
  if (source == nullptr) return kCcRcOk;
  const size_t bytes = strlen(source) + 1;
  char* copy = nullptr;
  if (!seamFails()) {
    copy = pageText(page, bytes);
    if (copy == nullptr) copy = static_cast<char*>(operations::msgBlockTake(bytes));
  }
  if (copy == nullptr) return kCcRcNoMemory;
  memcpy(copy, source, bytes);
  *out = copy;
  *size = sizeWord(bytes);
  return kCcRcOk;
}

// Heap messages carry their block's size in front of them.
struct BlockHead {
  size_t bytes;
  size_t unused;
};
static_assert(sizeof(BlockHead) == kPlaceAlign, "the head keeps a message's alignment");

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

MsgPageCursor::~MsgPageCursor() { close(); }

void* MsgPageCursor::place(size_t size, MsgPage** page) {
  const size_t at = current != nullptr ? (current->used + kPlaceAlign - 1) & ~(kPlaceAlign - 1) : 0;
  if (current == nullptr || at + size + kNamesRoom > kPageData) {
    if (size + kNamesRoom > kPageData) return nullptr;
    MsgPage* next = nextPage();
    if (next == nullptr) return nullptr;
    if (current != nullptr) {
      // The full page stays with the cursor, counted as one more message,
      // until its messages are gone and it is filled again.
      if (ownedCount == kMsgPagesOwned) {
        letGo(owned[0]);
        memmove(owned, owned + 1, (kMsgPagesOwned - 1) * sizeof owned[0]);
        --ownedCount;
      }
      keep(current);
      owned[ownedCount++] = current;
    }
    current = next;
    clearedTo = 0;
    return place(size, page);
  }
  // The lines ahead are cleared a run at a time before messages are built
  // in them: the run's writes take the lines from wherever they were last
  // (the loop read them) all at once, and the messages, their names and the
  // lock's release behind them then find them in this processor's cache.
  // The run after it is asked for, for writing, meanwhile. Names longer
  // than a run may have taken the page past the cleared lines: a run never
  // starts behind `at`, where the earlier messages live.
  if (at + size + kNamesRoom > clearedTo) {
    const size_t from = clearedTo > at ? clearedTo : at;
    const size_t end = from + kClearRun < kPageData ? from + kClearRun : kPageData;
    memset(pageData(current) + from, 0, end - from);
    clearedTo = end;
    const size_t aheadEnd = end + kClearRun < kPageData ? end + kClearRun : kPageData;
    for (size_t line = end; line < aheadEnd; line += 64) __builtin_prefetch(pageData(current) + line, 1);
  }
  unsigned char* room = pageData(current) + at;
  current->used = static_cast<uint32_t>(at + size);
  ++current->placed;
  *page = current;
  return room;
}

MsgPage* MsgPageCursor::nextPage() {
  for (size_t i = 0; i < ownedCount; ++i) {
    MsgPage* page = owned[i];
    // 1: only the cursor's own count is left. Every destroy of its messages
    // came before (acquire), and no other thread touches the page now.
    if (page->outstanding.load(std::memory_order_acquire) != 1) continue;
    memmove(owned + i, owned + i + 1, (ownedCount - i - 1) * sizeof owned[0]);
    --ownedCount;
    page->outstanding.store(0, std::memory_order_relaxed);
    page->used = 0;
    page->placed = 0;
    return page;
  }
  return takePage();
}

void MsgPageCursor::keep(MsgPage* page) {
  // Closed as any page, plus the cursor's own count.
  page->outstanding.fetch_add(static_cast<int64_t>(page->placed) + 1, std::memory_order_acq_rel);
}

void MsgPageCursor::letGo(MsgPage* page) {
  if (page->outstanding.fetch_sub(1, std::memory_order_acq_rel) == 1) givePage(page);
}

void MsgPageCursor::close() {
  for (size_t i = 0; i < ownedCount; ++i) letGo(owned[i]);
  ownedCount = 0;
  if (current == nullptr) return;
  const int64_t placed = current->placed;
  if (current->outstanding.fetch_add(placed, std::memory_order_acq_rel) + placed == 0) givePage(current);
  current = nullptr;
}

void MsgReleaser::releaseOther(DccTaskletMsg* msg) {
  MsgPage* at = msg->msgPage;
  if (at == nullptr) {
    delete msg;
    return;
  }
  if (at != page) {
    flush();
    page = at;
  }
  if (!msg->freesNothing) msg->~DccTaskletMsg();
  ++count;
}

void MsgReleaser::flush() {
  if (page != nullptr && count != 0) releaseInPage(page, count);
  page = nullptr;
  count = 0;
}

size_t msgPagesKept() {
  platform::ExitDeferral hold;
  lockShared();
  size_t count = sharedPages.count;
  unlockShared();
  return count;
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

DccTaskletMsg::~DccTaskletMsg() = default;

void* DccTaskletMsg::operator new(size_t size, const std::nothrow_t&) noexcept {
  const size_t bytes = size + sizeof(BlockHead);
  auto* head = static_cast<BlockHead*>(operations::msgBlockTake(bytes));
  if (head == nullptr) return nullptr;
  head->bytes = bytes;
  return head + 1;
}

void* DccTaskletMsg::operator new(size_t size) {
  void* block = operator new(size, std::nothrow);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void DccTaskletMsg::operator delete(DccTaskletMsg* msg, std::destroying_delete_t) noexcept {
  if (MsgPage* page = msg->msgPage; page != nullptr) {
    if (!msg->freesNothing) msg->~DccTaskletMsg();
    releaseInPage(page, 1);
    return;
  }
  BlockHead* head = reinterpret_cast<BlockHead*>(msg) - 1;
  const size_t bytes = head->bytes;
  msg->~DccTaskletMsg();
  operations::msgBlockGive(head, bytes);
}

void DccTaskletMsg::operator delete(void* block, size_t) noexcept {
  if (block == nullptr) return;
  BlockHead* head = static_cast<BlockHead*>(block) - 1;
  operations::msgBlockGive(head, head->bytes);
}

int DccTaskletMsg::ccSetString(const char* source, char** outStringP) {
  uint16_t size = 0;
  return setSizedString(source, outStringP, &size);
}

// ---- Name and its direct subclasses --------------------------------------------

DccTaskletMsgName::~DccTaskletMsgName() {
  releaseName(this, fsName, nameSizes[0]);
  releaseName(this, hlName, nameSizes[1]);
  releaseName(this, llName, nameSizes[2]);
}

int DccTaskletMsgName::ccSetFullName(const char* fs, const char* hl, const char* ll) {
  // A paged message with all three names and room for them in its page
  // takes them in one reservation, one after another (no allocation of the
  // test seam can fail here when it is off).
  if (msgPage != nullptr && fs != nullptr && hl != nullptr && ll != nullptr && fsName == nullptr &&
      hlName == nullptr && llName == nullptr &&
      allocsBeforeFailure.load(std::memory_order_relaxed) == 0) {
    const size_t fsBytes = strlen(fs) + 1;
    const size_t hlBytes = strlen(hl) + 1;
    const size_t llBytes = strlen(ll) + 1;
    if (char* text = pageText(msgPage, fsBytes + hlBytes + llBytes); text != nullptr) {
      fsName = static_cast<char*>(memcpy(text, fs, fsBytes));
      hlName = static_cast<char*>(memcpy(text + fsBytes, hl, hlBytes));
      llName = static_cast<char*>(memcpy(text + fsBytes + hlBytes, ll, llBytes));
      nameSizes[0] = sizeWord(fsBytes);
      nameSizes[1] = sizeWord(hlBytes);
      nameSizes[2] = sizeWord(llBytes);
      return kCcRcOk;
    }
  }
  int rc = setSizedString(fs, &fsName, &nameSizes[0], msgPage);
  if (rc == kCcRcOk) rc = setSizedString(hl, &hlName, &nameSizes[1], msgPage);
  if (rc == kCcRcOk) rc = setSizedString(ll, &llName, &nameSizes[2], msgPage);
  if (freesNothing) {
    for (const char* name : {fsName, hlName, llName})
      if (name != nullptr && !inPage(msgPage, name)) freesNothing = false;
  }
  return rc;
}

DccTaskletMsgStatus::DccTaskletMsgStatus(DccTaskletStatus* ownerP, uint16_t id)
    : DccTaskletMsgName(ownerP, id), values{0, 0, 0, 0}, texts{nullptr, nullptr, nullptr, nullptr} {}

DccTaskletMsgStatus::~DccTaskletMsgStatus() { releaseTexts(texts); }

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
  releaseName(this, srcFsName, 0);
  releaseName(this, srcHlName, 0);
  releaseName(this, srcLlName, 0);
  releaseText(extraName);
}

int DccTaskletMsgRestored::ccSetSrcFullName(const char* fs, const char* hl, const char* ll) {
  uint16_t size = 0;
  int rc = setSizedString(fs, &srcFsName, &size, msgPage);
  if (rc == kCcRcOk) rc = setSizedString(hl, &srcHlName, &size, msgPage);
  if (rc == kCcRcOk) rc = setSizedString(ll, &srcLlName, &size, msgPage);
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

// The messages of every object are built for each object a worker sends;
// their size is what the loop's and the raisers' caches carry.
static_assert(sizeof(DccTaskletMsg) <= 48, "a start message fits in 48 bytes");
static_assert(sizeof(DccTaskletMsgSent) <= 112, "a sent message fits in 112 bytes");
