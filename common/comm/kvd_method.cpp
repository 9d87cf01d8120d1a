#include "common/comm/kvd_method.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "common/comm/comm_constants.h"
#include "common/comm/comm_object.h"
#include "common/core/circular_queue.h"
#include "common/core/cstring.h"
#include "common/core/fifo_queue.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/threads.h"
#include "common/vserver/virtual_server.h"

static_assert(sizeof(ListenListItem_o::modeName) == kKvdModeNameSize);

namespace {

constexpr int kRcNotOpen = -71;
constexpr int kRcOtherSideGone = -72;
constexpr int kRcNoListener = -1;
constexpr int kRcListenerEnding = 121;

// A new queue holds at most its maximum plus one entry: a maximum of 0
// leaves room for exactly one buffer, and the queue-size flag's 10 more for
// eleven.
constexpr int32_t kOneEntryDelta = -100000;
constexpr int32_t kQueueSizeFlagDelta = 10;
// Raised at a close or an abort, so that no put blocks any longer.
constexpr int32_t kNoBlockDelta = 100000;
// Wakes the threads that wait for a free buffer of the opener's pool.
constexpr int kAbortPoolTokens = 3;

// The listen list and its lock. Openers search the list while listeners
// add and remove their items on other threads; every use of the list, of a
// listener's item handle and of an item's holder count is under the lock.
std::mutex kvdListMutex;
LinkedList_t* kvdListenList = nullptr;

// KvdInit and KvdEnd, one at a time (the server start may take the list's
// lock on other threads, so this lock is not that one).
std::mutex kvdInitMutex;

std::atomic<int> closeWaitMs{comm::kKvdCloseWaitMs};
std::atomic<int> closeSignalExitWaitMs{comm::kKvdCloseSignalExitWaitMs};
std::atomic<int> terminateInboundWaitMs{comm::kKvdTerminateInboundWaitMs};

std::atomic<kvd::NewListenList_t> newListenListSeam{nullptr};
std::atomic<kvd::StartVirtualServer_t> startServerSeam{nullptr};

// Trace texts show addresses with "%x": the low 32 bits of the address.
unsigned traceAddr(const void* p) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

bool isBuffer(void* item) { return item != nullptr && item != kDeathToken; }

// ---- Pipe records --------------------------------------------------------------

void freePipeRecord(KvdPipeRecord* rec) {
  deletefifoObject(rec->queueA);
  deletefifoObject(rec->queueB);
  pkDestroyMutex(rec->mutex);
  pkDeleteCb(&rec->closeCb);
  rec->~KvdPipeRecord();
  vltFree(rec, __FILE__, __LINE__);
}

KvdPipeRecord* newPipeRecord() {
  void* memory = vltMalloc(sizeof(KvdPipeRecord), __FILE__, __LINE__);
  if (memory == nullptr) return nullptr;
  auto* rec = new (memory) KvdPipeRecord();
  if (pkInitCb(&rec->closeCb, 0) != 0) {
    rec->~KvdPipeRecord();
    vltFree(memory, __FILE__, __LINE__);
    return nullptr;
  }
  rec->mutex = pkCreateMutex();
  rec->queueA = newfifoObject();
  rec->queueB = newfifoObject();
  if (rec->mutex == nullptr || rec->queueA == nullptr || rec->queueB == nullptr) {
    freePipeRecord(rec);
    return nullptr;
  }
  rec->openCount = 1;
  fifoQchangeMaxQSize(rec->queueA, kOneEntryDelta);
  fifoQchangeMaxQSize(rec->queueB, kOneEntryDelta);
  return rec;
}

void raiseMaxima(KvdPipeRecord* rec) {
  if (rec->queueA != nullptr) fifoQchangeMaxQSize(rec->queueA, kNoBlockDelta);
  if (rec->queueB != nullptr) fifoQchangeMaxQSize(rec->queueB, kNoBlockDelta);
}

// The buffers on a queue, in order; death tokens are dropped.
void takeBuffers(fifoObject* queue, std::vector<void*>& buffers) {
  if (queue == nullptr) return;
  void* item = nullptr;
  while (fifoQreturnNumEntries(queue) > 0 && fifoQFlushing(queue, &item) == 0)
    if (isBuffer(item)) buffers.push_back(item);
}

void returnBuffer(fifoObject* freeBufQueue, void* buffer) {
  if (TR_COMMDETAIL)
    trPrintf(__FILE__, __LINE__, "FreeBuffersOnQueue:returning BUFFER %x.\n", traceAddr(buffer));
  if (freeBufQueue != nullptr) fifoQpush(freeBufQueue, buffer, 1);
}

// The buffer in the object's current-buffer slot, unless it was found on a
// queue already (then it is not the owner's to give).
void* takeSlotBuffer(Comm_p* comm, const std::vector<void*>& seen) {
  if (comm->currentBuffer == nullptr || *comm->currentBuffer == nullptr) return nullptr;
  void* buffer = *comm->currentBuffer;
  *comm->currentBuffer = nullptr;
  if (!isBuffer(buffer) || std::find(seen.begin(), seen.end(), buffer) != seen.end())
    return nullptr;
  return buffer;
}

// The opener is still open, or is this side: the buffers go back to its pool.
void returnAllBuffers(Comm_p* comm, KvdPipeRecord* rec) {
  std::vector<void*> buffers;
  if (TR_COMMDETAIL) trPrintf(__FILE__, __LINE__, "FreeBuffersOnQueue\n");
  takeBuffers(rec->queueA, buffers);
  if (TR_COMMDETAIL) trPrintf(__FILE__, __LINE__, "FreeBuffersOnQueue\n");
  takeBuffers(rec->queueB, buffers);
  if (void* held = takeSlotBuffer(comm, buffers)) buffers.push_back(held);
  for (void* buffer : buffers) returnBuffer(rec->freeBufQueue, buffer);
}

// The opener left an orphaned record and its pool may be gone: the buffers
// left on the queues and the one this side holds are freed here, unless
// they lie in the opener's shared segment, which goes whole with its pool.
void freeOrphanedBuffers(Comm_p* comm, KvdPipeRecord* rec) {
  std::vector<void*> buffers;
  takeBuffers(rec->queueA, buffers);
  takeBuffers(rec->queueB, buffers);
  if (void* held = takeSlotBuffer(comm, buffers)) buffers.push_back(held);
  if (rec->shmAddr != nullptr) return;
  for (void* buffer : buffers) {
    if (TR_COMMDETAIL)
      trPrintf(__FILE__, __LINE__, "KvdClose: freeing orphaned BUFFER %x.\n", traceAddr(buffer));
    vltFree(buffer, __FILE__, __LINE__);
  }
}

// A record whose listener ended before accepting it. Its opener's receive
// ends with -72, and its close frees the record; a record whose opener has
// closed already is freed now.
void breakQueuedRecord(KvdPipeRecord* rec) {
  pkAcquireMutex(rec->mutex);
  rec->queued = 0;
  if (rec->orphaned) {
    pkReleaseMutex(rec->mutex);
    freePipeRecord(rec);
    return;
  }
  rec->closed = 1;
  rec->orphaned = 1;
  raiseMaxima(rec);
  fifoQpush(rec->queueA, kDeathToken, 1);
  fifoQpostProducer(rec->queueB);
  pkReleaseMutex(rec->mutex);
}

// ---- Listen items ----------------------------------------------------------------

// Under kvdListMutex.
void dropHold(ListenListItem_o* item) {
  if (--item->holders <= 0) DeleteListenItem(item);
}

// The list's item destructor: the list lets go of the item.
void dropListHold(void* data) {
  auto* item = static_cast<ListenListItem_o*>(data);
  if (item == nullptr) return;
  item->listed = 0;
  dropHold(item);
}

// ---- Close -------------------------------------------------------------------------

// The opener closes before any accept took the record: its buffers come
// back now, and whoever takes the record off the listener's queue frees it.
void closeUnaccepted(Comm_p* comm, KvdPipeRecord* rec) {
  returnAllBuffers(comm, rec);
  rec->orphaned = 1;
  pkReleaseMutex(rec->mutex);
}

// The other side has closed already (or left the record orphaned).
void closeLast(Comm_p* comm, KvdPipeRecord* rec) {
  if (rec->orphaned && comm->kvd.side == 0)
    freeOrphanedBuffers(comm, rec);
  else
    returnAllBuffers(comm, rec);
  deletefifoObject(rec->queueA);
  deletefifoObject(rec->queueB);
  rec->queueA = nullptr;
  rec->queueB = nullptr;
  if (rec->orphaned) {
    pkReleaseMutex(rec->mutex);
    freePipeRecord(rec);
    return;
  }
  // Posted while the record is still locked: the side waiting in its close
  // frees the record only once it holds the lock again, so nothing here
  // touches the record after the release.
  pkPostCb(&rec->closeCb);
  pkReleaseMutex(rec->mutex);
}

// The other side is still open: tell it, then wait for its close.
void closeFirst(Comm_p* comm, KvdPipeRecord* rec) {
  bool opener = comm->kvd.side == 1;
  fifoObject* other = opener ? rec->queueB : rec->queueA;
  fifoObject* own = opener ? rec->queueA : rec->queueB;
  fifoQinsert(other, kDeathToken);
  fifoQpostProducer(own);
  std::vector<void*> none;
  if (void* held = takeSlotBuffer(comm, none)) {
    if (rec->freeBufQueue != nullptr) fifoQpush(rec->freeBufQueue, held, 1);
  }
  if (rec->freeBufQueue != nullptr) fifoQinsert(rec->freeBufQueue, kDeathToken);

  if (bInSignalExit.load()) {
    pkReleaseMutex(rec->mutex);
    psThreadDelay(std::max(0, closeSignalExitWaitMs.load()));
    pkAcquireMutex(rec->mutex);
  } else {
    // The condition's mutex is taken before the record's is released, so
    // that the other side's post cannot come between.
    pkAcquireMutex(rec->closeCb.mutex);
    pkReleaseMutex(rec->mutex);
    pkTimedWaitCb(&rec->closeCb, std::max(0, closeWaitMs.load()));
    pkReleaseMutex(rec->closeCb.mutex);
    pkAcquireMutex(rec->mutex);
  }
  if (rec->openCount <= 0) {
    // The other side closed (and posted, under this lock): ours to free.
    pkReleaseMutex(rec->mutex);
    freePipeRecord(rec);
    return;
  }
  rec->orphaned = 1;
  if (TR_COMM)
    trPrintf(__FILE__, __LINE__, "KvdClose: sharedSessInfoP %x left to the other side.\n",
             traceAddr(rec));
  pkReleaseMutex(rec->mutex);
}

}  // namespace

// ---- Waits -----------------------------------------------------------------------------

comm::KvdWaits comm::kvdWaits() {
  KvdWaits waits;
  waits.closeMs = closeWaitMs.load();
  waits.closeSignalExitMs = closeSignalExitWaitMs.load();
  waits.terminateInboundMs = terminateInboundWaitMs.load();
  return waits;
}

void comm::commSetKvdWaits(const KvdWaits& waits) {
  closeWaitMs = std::max(0, waits.closeMs);
  closeSignalExitWaitMs = std::max(0, waits.closeSignalExitMs);
  terminateInboundWaitMs = std::max(0, waits.terminateInboundMs);
}

void kvd::setInitSeams(NewListenList_t newList, StartVirtualServer_t startServer) {
  newListenListSeam = newList;
  startServerSeam = startServer;
}

// ---- Process-wide ----------------------------------------------------------------

int KvdInit(uint16_t /*method*/) {
  std::lock_guard<std::mutex> once(kvdInitMutex);
  {
    std::lock_guard<std::mutex> hold(kvdListMutex);
    if (kvdListenList != nullptr) return 0;
    kvd::NewListenList_t newList = newListenListSeam.load();
    LinkedList_t* list = newList != nullptr ? newList(dropListHold, 0)
                                            : new_LinkedList(dropListHold, 0);
    if (list == nullptr) return kCommRcNoMemory;
    kvdListenList = list;
  }
  // The server's acceptors register their names while it starts.
  kvd::StartVirtualServer_t start = startServerSeam.load();
  DccVirtualServer* server =
      start != nullptr ? start() : DccVirtualServer::ccCheckStartVirtualServer();
  if (server != nullptr) return 0;
  std::lock_guard<std::mutex> hold(kvdListMutex);
  delete_LinkedList(kvdListenList);
  kvdListenList = nullptr;
  return kRcOtherSideGone;
}

int KvdEnd(uint16_t /*method*/) {
  std::lock_guard<std::mutex> once(kvdInitMutex);
  DccVirtualServer::ccCheckStopVirtualServer();
  std::lock_guard<std::mutex> hold(kvdListMutex);
  delete_LinkedList(kvdListenList);
  kvdListenList = nullptr;
  return 0;
}

// ---- Listening ------------------------------------------------------------------------

ListenListItem_o* CreateListenItem(const char* name) {
  void* memory = vltMalloc(sizeof(ListenListItem_o), __FILE__, __LINE__);
  if (memory == nullptr) return nullptr;
  auto* item = new (memory) ListenListItem_o();
  if (pkInitCb(&item->doneCb, 0) != 0) {
    item->~ListenListItem_o();
    vltFree(memory, __FILE__, __LINE__);
    return nullptr;
  }
  if (name != nullptr) {
    size_t n = strnlen(name, sizeof item->modeName - 1);
    memcpy(item->modeName, name, n);
  }
  item->connQueue = newfifoObject();
  if (item->connQueue == nullptr) {
    DeleteListenItem(item);
    return nullptr;
  }
  item->finished = 0;
  return item;
}

int DeleteListenItem(ListenListItem_o* item) {
  if (item == nullptr) return 0;
  if (item->connQueue != nullptr) {
    void* entry = nullptr;
    while (fifoQreturnNumEntries(item->connQueue) > 0 &&
           fifoQFlushing(item->connQueue, &entry) == 0)
      if (isBuffer(entry)) breakQueuedRecord(static_cast<KvdPipeRecord*>(entry));
    deletefifoObject(item->connQueue);
  }
  pkDeleteCb(&item->doneCb);
  item->~ListenListItem_o();
  vltFree(item, __FILE__, __LINE__);
  return 0;
}

dsCompare_t ListenListFindItem(const void* item, const void* name) {
  int rc = StrCmp(static_cast<const ListenListItem_o*>(item)->modeName,
                  static_cast<const char*>(name));
  return rc == 0 ? dsEQUAL : (rc > 0 ? dsGREATER : dsLESS);
}

int KvdInitInbound(Comm_p* comm, int /*flag*/) {
  KvdSessInfo& s = comm->kvd;
  s.side = 0;
  s.pipe = nullptr;
  ListenListItem_o* item = CreateListenItem(comm->commInfo.kvd.modeName);
  if (item == nullptr) return kRcNoListener;
  std::lock_guard<std::mutex> hold(kvdListMutex);
  llNode_t* node =
      kvdListenList != nullptr ? kvdListenList->InsertAtBottom(kvdListenList, item) : nullptr;
  if (node == nullptr) {
    DeleteListenItem(item);
    s.state = 0;
    return kRcNoListener;
  }
  item->holders = 2;  // the list and the listener
  item->listed = 1;
  s.listenItem = item;
  s.listenNode = node;
  s.state = 2;
  return 0;
}

int KvdAcceptInbound(Comm_p* listening, Comm_p** inbound, int /*flag*/, unsigned /*waitSeconds*/,
                     int /*flag2*/) {
  ListenListItem_o* item = nullptr;
  {
    std::lock_guard<std::mutex> hold(kvdListMutex);
    item = listening->kvd.listenItem;
    if (item == nullptr || listening->kvd.state.load() != 2 || inbound == nullptr ||
        *inbound == nullptr)
      return kRcListenerEnding;
    ++item->holders;
  }
  auto release = [item] {
    std::lock_guard<std::mutex> hold(kvdListMutex);
    dropHold(item);
  };
  for (;;) {
    void* entry = nullptr;
    int rc = fifoQget(item->connQueue, &entry);
    if (rc != 0) {
      trLogPrintf(__FILE__, __LINE__, TR_ERROR, "Error %d obtaining next inbound request.\n", rc);
      item->finished = 1;
      release();
      return kRcListenerEnding;
    }
    if (!isBuffer(entry)) {
      item->finished = 1;
      pkPostCb(&item->doneCb);
      release();
      return kRcListenerEnding;
    }
    auto* rec = static_cast<KvdPipeRecord*>(entry);
    pkAcquireMutex(rec->mutex);
    rec->queued = 0;
    if (rec->orphaned) {
      // Its opener closed while it waited here.
      pkReleaseMutex(rec->mutex);
      freePipeRecord(rec);
      continue;
    }
    MutexDesc* sideMutex = pkCreateMutex();
    if (sideMutex == nullptr) {
      pkReleaseMutex(rec->mutex);
      breakQueuedRecord(rec);
      continue;
    }
    Comm_p* in = *inbound;
    in->kvd.side = 0;
    in->kvd.pipe = rec;
    in->kvd.mutex = sideMutex;
    in->kvd.listenItem = nullptr;
    in->kvd.listenNode = nullptr;
    ++rec->openCount;
    in->largeBufferFlag = rec->largeBufferFlag;
    in->kvd.state = 2;
    pkReleaseMutex(rec->mutex);
    release();
    return 0;
  }
}

int KvdTerminateInbound(Comm_p* comm) {
  KvdSessInfo& s = comm->kvd;
  if (s.state.load() != 2) return 0;
  ListenListItem_o* item = nullptr;
  {
    std::lock_guard<std::mutex> hold(kvdListMutex);
    item = s.listenItem;  // the listener's hold keeps it while this runs
  }
  if (item == nullptr) {
    s.state = 0;
    return 0;
  }
  fifoQinsert(item->connQueue, kDeathToken);
  if (TR_COMM) trPrintf(__FILE__, __LINE__, "KvdTerminateInbound: Waiting till Acceptor is done\n");
  int waitMs = std::max(0, terminateInboundWaitMs.load());
  if (bInSignalExit.load()) {
    psThreadDelay(waitMs);
  } else {
    pkAcquireMutex(item->doneCb.mutex);
    if (!item->doneCb.posted) pkTimedWaitCb(&item->doneCb, waitMs);
    item->doneCb.posted = 0;
    pkReleaseMutex(item->doneCb.mutex);
  }
  if (TR_COMM)
    trPrintf(__FILE__, __LINE__, "KvdTerminateInbound: After the wait loop: isFinished = %s \n",
             item->finished.load() ? "True" : "False");
  {
    // An accept still running keeps the item until it has seen the token.
    std::lock_guard<std::mutex> hold(kvdListMutex);
    if (item->listed && kvdListenList != nullptr)
      kvdListenList->DeleteItem(kvdListenList, s.listenNode);
    s.listenItem = nullptr;
    s.listenNode = nullptr;
    dropHold(item);
  }
  s.state = 0;
  return 0;
}

// ---- Opening ---------------------------------------------------------------------------

int KvdOpen(Comm_p* comm) {
  KvdSessInfo& s = comm->kvd;
  s.side = 1;
  s.state = 2;
  if (TR_COMM) trPrintf(__FILE__, __LINE__, "KvdOpen: Opening com object %x.\n", traceAddr(comm));
  {
    std::lock_guard<std::mutex> hold(kvdListMutex);
    if (kvdListenList == nullptr) {
      if (TR_COMM) trPrintf(__FILE__, __LINE__, "KvdOpen: returning because init failed.\n");
      s.state = 0;
      return kRcOtherSideGone;
    }
  }
  s.mutex = pkCreateMutex();
  KvdPipeRecord* rec = s.mutex != nullptr ? newPipeRecord() : nullptr;
  auto fail = [&](int rc) {
    if (rec != nullptr) freePipeRecord(rec);
    pkDestroyMutex(s.mutex);
    s.mutex = nullptr;
    s.pipe = nullptr;
    s.state = 0;
    return rc;
  };
  if (rec == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_COMM, "Error allocating %d bytes of memory.\n",
                static_cast<int>(sizeof(KvdPipeRecord)));
    return fail(kCommRcNoMemory);
  }
  int rc = allocateBufferPool(comm, 17);
  if (rc != 0) return fail(rc);
  rec->largeBufferFlag = comm->largeBufferFlag;
  rec->freeBufQueue = comm->freeBufQueue;
  rec->shmId = comm->shmPoolId;
  rec->shmAddr = comm->shmPoolAddr;
  rec->closed = 0;
  rec->queued = 1;
  s.pipe = rec;

  std::lock_guard<std::mutex> hold(kvdListMutex);
  llNode_t* node = kvdListenList != nullptr
                       ? kvdListenList->FindItem(kvdListenList, comm->commInfo.kvd.modeName,
                                                 ListenListFindItem)
                       : nullptr;
  if (node == nullptr) return fail(kRcNoListener);
  auto* item = static_cast<ListenListItem_o*>(node->data);
  // Queued under the list's lock: the item cannot be deleted in between.
  rc = fifoQinsert(item->connQueue, rec);
  if (rc != 0) return fail(rc);
  return 0;
}

// ---- Moving buffers ---------------------------------------------------------------------

int KvdRead(Comm_p* /*comm*/, uint8_t* /*buffer*/, uint32_t /*length*/) { return -1; }

int KvdReadAvailable(Comm_p* /*comm*/, uint8_t* /*buffer*/, uint32_t /*length*/, int* rc) {
  if (rc != nullptr) *rc = -1;
  return -1;
}

int KvdRecvBuff(Comm_p* comm, uint8_t** buffer) {
  KvdSessInfo& s = comm->kvd;
  KvdPipeRecord* rec = s.pipe;
  if (s.state.load() != 2 || rec == nullptr) {
    if (TR_COMM)
      trPrintf(__FILE__, __LINE__, "KvdRecvData: Protocol violation, session not open.\n");
    return kRcNotOpen;
  }
  void* item = nullptr;
  int rc = fifoQget(s.side == 1 ? rec->queueA : rec->queueB, &item);
  if (rc != 0) return rc;
  if (!isBuffer(item)) {
    if (buffer != nullptr) *buffer = nullptr;
    s.state = 1;
    if (TR_COMM)
      trPrintf(__FILE__, __LINE__, "KvdRecvBuff: Communications abnormally terminated.\n");
    return kRcOtherSideGone;
  }
  if (buffer != nullptr) *buffer = static_cast<uint8_t*>(item);
  if (comm->currentBuffer != nullptr) *comm->currentBuffer = static_cast<uint8_t*>(item);
  return 0;
}

int KvdWrite(Comm_p* comm, uint8_t* buffer, uint32_t /*length*/) {
  KvdSessInfo& s = comm->kvd;
  KvdPipeRecord* rec = s.pipe;
  if (s.state.load() != 2 || rec == nullptr) {
    if (TR_COMM)
      trPrintf(__FILE__, __LINE__, "KvdWrite(%x):  Protocol violation, session not open.\n",
               traceAddr(comm));
    return kRcNotOpen;
  }
  if (rec->closed.load()) {
    if (TR_COMM)
      trPrintf(__FILE__, __LINE__,
               "KvdWrite(%x): The other side has aborted/closed the session.\n", traceAddr(comm));
    s.state = 1;
    return kRcOtherSideGone;
  }
  fifoObject* queue = s.side == 1 ? rec->queueB : rec->queueA;
  pkAcquireMutex(s.mutex);
  bool wider = comm->queueSizeFlag != 0;
  if (wider) {
    if (TR_COMMDETAIL) trPrintf(__FILE__, __LINE__, "Change fifo queue size\n");
    fifoQchangeMaxQSize(queue, kQueueSizeFlagDelta);
  }
  int rc = fifoQinsert(queue, buffer);
  if (wider) fifoQchangeMaxQSize(queue, -kQueueSizeFlagDelta);
  pkReleaseMutex(s.mutex);
  return rc;
}

int KvdFlush(Comm_p* /*comm*/, uint8_t* /*buffer*/, uint32_t /*length*/) { return 0; }

// ---- Ending ------------------------------------------------------------------------------

int KvdClose(Comm_p* comm) {
  KvdSessInfo& s = comm->kvd;
  if (s.state.load() == 0) return 0;
  KvdPipeRecord* rec = s.pipe;
  if (TR_COMM)
    trPrintf(__FILE__, __LINE__, "KvdClose: Closing com object %x, sharedSessInfoP %x.\n",
             traceAddr(comm), traceAddr(rec));
  if (rec == nullptr) {
    // A listener stays registered: KvdTerminateInbound ends it.
    std::lock_guard<std::mutex> hold(kvdListMutex);
    if (s.listenItem == nullptr) s.state = 0;
    return 0;
  }
  s.state = 0;
  rec->closed = 1;
  raiseMaxima(rec);
  pkAcquireMutex(rec->mutex);
  pkDestroyMutex(s.mutex);
  s.mutex = nullptr;
  s.pipe = nullptr;
  --rec->openCount;
  if (TR_COMM) trPrintf(__FILE__, __LINE__, "KvdClose: sessOpenCount %d.\n", rec->openCount);
  if (rec->queued)
    closeUnaccepted(comm, rec);
  else if (rec->openCount <= 0)
    closeLast(comm, rec);
  else
    closeFirst(comm, rec);
  return 0;
}

void KvdAbort(Comm_p* comm) {
  KvdSessInfo& s = comm->kvd;
  KvdPipeRecord* rec = s.pipe;
  if (rec == nullptr || s.state.load() == 0) return;
  s.state = 1;
  rec->closed = 1;
  raiseMaxima(rec);
  fifoQpush(rec->queueA, kDeathToken, 1);
  fifoQpush(rec->queueB, kDeathToken, 1);
  fifoQpostProducer(rec->queueA);
  fifoQpostProducer(rec->queueB);
  pkAcquireMutex(rec->mutex);
  // An accepting side whose opener has left must not touch the opener's pool.
  bool poolAlive = !(s.side == 0 && rec->orphaned) && rec->freeBufQueue != nullptr;
  if (poolAlive)
    for (int i = 0; i < kAbortPoolTokens; ++i) fifoQinsert(rec->freeBufQueue, kDeathToken);
  pkReleaseMutex(rec->mutex);
}

// ---- Options and values -----------------------------------------------------------------

int KvdGetValue(Comm_p* /*comm*/, uint8_t /*selector*/, void* /*output*/) { return 0; }

void KvdLoadCommObjOptions(Comm_p* comm, void* options) {
  if (options == nullptr) return;
  char* name = comm->commInfo.kvd.modeName;
  size_t n = strnlen(static_cast<const char*>(options), kKvdModeNameSize - 1);
  memcpy(name, options, n);
  memset(name + n, 0, kKvdModeNameSize - n);
}

int KvdSetCommObjOption(Comm_p* comm, uint8_t id, void* value) {
  if (id != 0 || value == nullptr) return 0;
  KvdLoadCommObjOptions(comm, value);
  return 1;
}

int KvdGetCommObjOption(Comm_p* comm, uint8_t id, void* value) {
  if (id != 0 || value == nullptr) return 0;
  memcpy(value, comm->commInfo.kvd.modeName, kKvdModeNameSize);
  return 1;
}

int KvdGetLastError(Comm_p* /*comm*/) { return 0; }

void FreeBuffersOnQueue(fifoObject* queue, fifoObject* freeBufQueue) {
  if (TR_COMMDETAIL) trPrintf(__FILE__, __LINE__, "FreeBuffersOnQueue\n");
  std::vector<void*> buffers;
  takeBuffers(queue, buffers);
  for (void* buffer : buffers) returnBuffer(freeBufQueue, buffer);
}
