/*
 * Builds communication objects, forwards their operations to the loaded transport method, and
 * keeps the process-wide method hooks and each object's buffer pool. A caller goes through the
 * public table to a dispatcher here, which calls the function in the matching slot of the method
 * table or returns that slot's default. setCommInfo has to run before allocateBufferPool, because
 * it stores the extra-buffer count, the shared-segment flag and the current-buffer slot that the
 * pool code reads. Hook calls and opens share one nestable mutex, while reads, writes and closes
 * run without it.
 */
#include "common/comm/comm_object.h"

#include "common/comm/kvd_method.h"
#include "common/comm/shm_method.h"
#include "common/comm/tcp_method.h"

#include <cstring>
#include <new>

#include "common/core/fifo_queue.h"
#include "common/core/memory_pool.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/comm_loader.h"

namespace {

struct GlobalHook {
  commInit_t function;
  int skip;  // a set flag makes the call a no-op returning 0
};

// The method number is the row index and the hook type the column: commGlobalFunctionTable[6][1]
// is the terminate hook of TCP/IP over IPv6. Rows 0 and 4 have no method constant.
GlobalHook commGlobalFunctionTable[kCommMethodRows][2] = {};
MutexDesc* comm_mutex = nullptr;

// The mutex guards the hook table as well; without it (before
// commMutexInit) the calls run unlocked.
void lockComm() {
  // The nested form is required: commInit and commTerminate hold the mutex when commCallGlobalFunc
  // takes it again on the same thread.
  if (comm_mutex != nullptr) pkAcquireMutexNested(comm_mutex);
}
void unlockComm() {
  // The pointer is tested afresh, so the mutex must not be created or destroyed between a lockComm
  // and its unlockComm, or the two calls no longer pair up.
  if (comm_mutex != nullptr) pkReleaseMutexNested(comm_mutex);
}

}  // namespace

// ---- The object ------------------------------------------------------------------

Comm_p* commNewCommMethod(int poolHandle) {
  void* memory = mpAlloc(poolHandle, sizeof(Comm_p));
  if (memory == nullptr) return nullptr;
  memset(memory, 0, sizeof(Comm_p));
  // Construction must follow the zero fill, since some members start at a value other than 0: both
  // sockets and shmPoolId become -1, and 0 would be a valid descriptor.
  Comm_p* comm = new (memory) Comm_p();
  comm->poolHandle = poolHandle;
  commNewCommLoad(comm);
  return comm;
}

void commNewCommLoad(Comm_p* comm) {
  // Until a method is loaded, the dispatchers that look up a slot here return their defaults.
  // Calling this on a loaded object drops its method functions but leaves connection state, option
  // block and buffer pool as they are.
  comm->method = commFuncTable_t{};
  comm->commLoad = ::commLoad;
  comm->commInit = ::commInit;
  comm->commOpen = ::commOpen;
  comm->commRead = ::commRead;
  comm->commReadAvailable = ::commReadAvailable;
  comm->commRecvBuff = ::commRecvBuff;
  comm->commGetBuff = ::commGetBuff;
  comm->commRetBuff = ::commRetBuff;
  comm->commWrite = ::commWrite;
  comm->commWriteAsync = ::commWriteAsync;
  comm->commFlush = ::commFlush;
  comm->commClose = ::commClose;
  comm->commAbort = ::commAbort;
  comm->commTerminate = ::commTerminate;
  comm->commInitInbound = ::commInitInbound;
  comm->commAcceptInbound = ::commAcceptInbound;
  comm->commTerminateInbound = ::commTerminateInbound;
  comm->commGetValue = ::commGetValue;
  comm->commLoadCommOptions = ::commLoadCommOptions;
  comm->commSetCommOption = ::commSetCommOption;
  comm->commGetCommOption = ::commGetCommOption;
  comm->commGetLastError = ::commGetLastError;
}

// Neither the connection nor the buffer pool is released here; commClose and deallocateBufferPool
// have to come first, while the object can still reach them.
int commDestroyCommMethod(Comm_p* /*comm*/) { return 0; }

void* commGetCommInfo(Comm_p* comm) { return &comm->commInfo; }

int sizeofCommInfo(void) { return static_cast<int>(sizeof(commInfo_t)); }

// The fields are copied one by one because the atomics and the mutex inside the state cannot be
// assigned as a whole, so a new field has to be added here by hand. Pointers are copied, not what
// they point to. The method table, method number, buffer pool, recvAhead and the accept flags of
// the target stay its own.
void commCopyComm(Comm_p* from, Comm_p* to) {
  if (from == nullptr || to == nullptr || from == to) return;
  to->np = from->np;
  to->shm = from->shm;
  to->ipv4Socket = from->ipv4Socket;
  to->ipv6Socket = from->ipv6Socket;
  to->ipv4InUse = from->ipv4InUse;
  to->ipv6InUse = from->ipv6InUse;
  to->shutDown = from->shutDown;
  to->pollSeconds = from->pollSeconds;
  to->pollMilliseconds = from->pollMilliseconds;
  to->socketCallsLoaded = from->socketCallsLoaded;
  to->socketCalls = from->socketCalls;
  TcpSessInfo& a = from->tcp;
  TcpSessInfo& b = to->tcp;
  b.sendMutex = a.sendMutex;
  b.sendBuffer = a.sendBuffer;
  b.writePos = a.writePos;
  b.buffSize = a.buffSize;
  // Each atomic is loaded and stored separately, so the copy is no single snapshot; the source
  // should be idle while it is taken.
  b.abort.store(a.abort.load());
  b.quiet.store(a.quiet.load());
  b.open = a.open;
  b.maxRecvSize = a.maxRecvSize;
  // Buffer and both offsets travel together so that bytes received ahead are not lost: with
  // recvHead 10 and recvTail 50, the target still has 40 bytes to read.
  b.recvBuffer = a.recvBuffer;
  b.recvHead = a.recvHead;
  b.recvTail = a.recvTail;
  b.port = a.port;
  b.nonBlocking = a.nonBlocking;
  b.addrList = a.addrList;
  b.sslSock = a.sslSock;
  // The owner stays the thread recorded in the source, not the thread that makes this copy.
  b.owner.store(a.owner.load());
  to->kvd.side = from->kvd.side;
  to->kvd.state.store(from->kvd.state.load());
  to->kvd.mutex = from->kvd.mutex;
  to->kvd.pipe = from->kvd.pipe;
  to->kvd.listenItem = from->kvd.listenItem;
  to->kvd.listenNode = from->kvd.listenNode;
  to->commInfo = from->commInfo;
}

// ---- Option blocks -------------------------------------------------------------

namespace {

// Copies at most size - 1 characters and terminates.
void copyText(char* to, const char* from, size_t size) {
  if (size == 0) return;
  if (from == nullptr) from = "";
  size_t n = strnlen(from, size - 1);
  memcpy(to, from, n);
  // Clearing the whole tail both terminates the text and removes older characters. With size 5 and
  // "abcdef", n is 4, "abcd" is copied and the last byte becomes 0.
  memset(to + n, 0, size - n);
}

}  // namespace

void TcpLoadOptions(TcpCommInfo* block, const clientOptions* options, const char* hostOverride,
                    int portOverride) {
  if (block == nullptr || options == nullptr) return;
  block->serverPort = options->tcpPort;
  block->clientPort = options->tcpClientPort;
  block->windowSize = options->tcpWindowSize;
  block->buffSize = static_cast<int32_t>(options->tcpBuffSize);
  block->debug = options->tcpDebug;
  block->noDelay = options->tcpNoDelay;
  copyText(block->icssName, options->icssName, sizeof block->icssName);
  copyText(block->serverAddress, options->tcpServerAddress, sizeof block->serverAddress);
  copyText(block->clientAddress, options->tcpClientAddress, sizeof block->clientAddress);
  // The overrides come after the options so that they win. A port of 0 or below counts as no
  // override, but for the host only a null pointer does.
  if (portOverride > 0) block->serverPort = portOverride;
  if (hostOverride != nullptr)
    copyText(block->serverAddress, hostOverride, sizeof block->serverAddress);
}

// Only the pipe name is set; the caller must have prepared the other two fields. setCommInfo
// passes a zeroed block, so openWaitSeconds is 0 there.
void NpLoadOptions(NpCommInfo* block, const clientOptions* options) {
  if (block == nullptr || options == nullptr) return;
  copyText(block->pipeName, options->namedPipeName, sizeof block->pipeName);
}

// clientOwnsBuffers is not touched, because it comes from the caller of setCommInfo and not from
// the options.
void ShmLoadOptions(ShmCommInfo* block, const clientOptions* options) {
  if (block == nullptr || options == nullptr) return;
  copyText(block->queueName, options->shmQueueName, sizeof block->queueName);
  block->port = options->shmPort;
}

void KvdLoadOptions(KvdCommInfo* block) {
  if (block != nullptr) copyText(block->modeName, "VS_LANFreeMode", sizeof block->modeName);
}

void NpLoadCommObjOptions(Comm_p* comm, void* options) {
  // A full NpCommInfo is read from the pointer, so a bare pipe name must go through
  // NpSetCommObjOption instead. Null keeps the present block.
  if (options != nullptr) memcpy(&comm->commInfo.np, options, sizeof(NpCommInfo));
}

int NpSetCommObjOption(Comm_p* comm, uint8_t id, void* value) {
  if (id != 0 || value == nullptr) return 0;
  // A name longer than 255 characters is cut to fit, and the result is still 1.
  copyText(comm->commInfo.np.pipeName, static_cast<const char*>(value),
           sizeof comm->commInfo.np.pipeName);
  return 1;
}

int NpGetCommObjOption(Comm_p* comm, uint8_t id, void* value) {
  if (id != 0 || value == nullptr) return 0;
  // The whole 256-byte field is copied whatever the length of the name, so the caller's buffer
  // must hold 256 bytes.
  memcpy(value, comm->commInfo.np.pipeName, sizeof comm->commInfo.np.pipeName);
  return 1;
}

int setCommInfo(Comm_p* comm, clientOptions* options, uint16_t method, int sslFlag,
                const char* hostOverride, int portOverride, uint8_t extraBuffers, int shmPoolFlag,
                uint8_t** currentBuffer, int32_t* shmValue, const char* modeName) {
  if (TR_COMMDETAIL)
    trPrintf(__FILE__, __LINE__,
             "setCommInfo: Entry: Getting information for communication method %d.\n", method);
  // These fields are stored before the method number is examined, so they change even when the
  // call ends with 156.
  comm->shmPoolFlag = shmPoolFlag;
  comm->extraBuffers = extraBuffers;
  comm->currentBuffer = currentBuffer;
  comm->sslFlag = sslFlag;
  int rc = 0;
  switch (method) {
    case kCommMethodTcpIp:
    case kCommMethodTcpIpV6: {
      // Each case starts from a zeroed local block, so fields that the option loader does not set
      // have a known value when the block is handed to the object.
      TcpCommInfo block = {};
      TcpLoadOptions(&block, options, hostOverride, portOverride);
      TcpLoadCommObjOptions(comm, &block);
      break;
    }
    case kCommMethodNamedPipe: {
      NpCommInfo block = {};
      NpLoadOptions(&block, options);
      NpLoadCommObjOptions(comm, &block);
      break;
    }
    case kCommMethodSharedMemory: {
      ShmCommInfo block = {};
      ShmLoadOptions(&block, options);
      // This must follow ShmLoadOptions and precede the hand-over. The block keeps the pointer
      // itself, so the caller's integer has to outlive its use by the method.
      block.clientOwnsBuffers = shmValue;
      ShmLoadCommObjOptions(comm, &block);
      break;
    }
    case kCommMethodInProcess: {
      KvdCommInfo block = {};
      KvdLoadOptions(&block);
      // The default is stored first, so the block holds a mode name even when the caller gives
      // none.
      comm->commInfo.kvd = block;
      // A mode name given by the caller replaces the default.
      if (modeName != nullptr) KvdLoadCommObjOptions(comm, const_cast<char*>(modeName));
      break;
    }
    default:
      rc = kCommRcNotSupported;
      break;
  }
  if (TR_COMMDETAIL) trPrintf(__FILE__, __LINE__, "setCommInfo: Exit.\n");
  return rc;
}

// ---- Dispatchers -------------------------------------------------------------------

int commInit(uint16_t method) {
  // The mutex stays held while the hook runs, so initialisation and termination of methods cannot
  // overlap between threads once the mutex exists.
  lockComm();
  int rc = commCallGlobalFunc(method, kCommGlobalInit);
  unlockComm();
  return rc;
}

int commTerminate(uint16_t method) {
  lockComm();
  int rc = commCallGlobalFunc(method, kCommGlobalTerminate);
  unlockComm();
  return rc;
}

int commOpen(Comm_p* comm) {
  if (comm->method.open == nullptr) return 0;
  // The mutex is held for the whole open, so opens run one at a time across the process, and an
  // open that waits long also delays commInit, commTerminate and hook changes in other threads.
  lockComm();
  int rc = comm->method.open(comm);
  unlockComm();
  return rc;
}

int commRead(Comm_p* comm, uint8_t* buffer, uint32_t length) {
  return comm->method.read != nullptr ? comm->method.read(comm, buffer, length) : 0;
}

int commReadAvailable(Comm_p* comm, uint8_t* buffer, uint32_t length, int* rc) {
  // The code is preset so that a caller sees -1 in both places when the slot is empty, and not a
  // stale value.
  if (rc != nullptr) *rc = -1;
  if (comm->method.readAvailable == nullptr) return -1;
  return comm->method.readAvailable(comm, buffer, length, rc);
}

int commRecvBuff(Comm_p* comm, uint8_t** buffer) {
  // With an empty slot the result is 0 and *buffer is not written, so the caller should set it
  // beforehand.
  return comm->method.recvBuff != nullptr ? comm->method.recvBuff(comm, buffer) : 0;
}

uint8_t* commGetBuff(Comm_p* comm) {
  return comm->method.getBuff != nullptr ? comm->method.getBuff(comm) : nullptr;
}

void commRetBuff(Comm_p* comm, uint8_t* buffer) {
  if (comm->method.retBuff != nullptr) comm->method.retBuff(comm, buffer);
}

int commWrite(Comm_p* comm, uint8_t* buffer, uint32_t length) {
  return comm->method.write != nullptr ? comm->method.write(comm, buffer, length) : 0;
}

int commWriteAsync(Comm_p* comm, uint8_t* buffer, uint32_t length) {
  return comm->method.writeAsync != nullptr ? comm->method.writeAsync(comm, buffer, length) : 0;
}

int commFlush(Comm_p* comm, uint8_t* buffer, uint32_t length) {
  return comm->method.flush != nullptr ? comm->method.flush(comm, buffer, length) : 0;
}

int commClose(Comm_p* comm) { return comm->method.close != nullptr ? comm->method.close(comm) : 0; }

void commAbort(Comm_p* comm) {
  if (comm->method.abort != nullptr) comm->method.abort(comm);
}

int commInitInbound(Comm_p* comm, int flag) {
  return comm->method.initInbound != nullptr ? comm->method.initInbound(comm, flag) : 0;
}

int commAcceptInbound(Comm_p* listening, Comm_p** inbound, int flag, unsigned waitSeconds,
                      int flag2) {
  // Here too 0 comes back without *inbound being set; the result alone does not prove that there
  // is a connection.
  if (listening->method.acceptInbound == nullptr) return 0;
  return listening->method.acceptInbound(listening, inbound, flag, waitSeconds, flag2);
}

int commTerminateInbound(Comm_p* comm) {
  return comm->method.terminateInbound != nullptr ? comm->method.terminateInbound(comm) : 0;
}

int commGetValue(Comm_p* comm, uint8_t selector, void* output) {
  return comm->method.getValue != nullptr ? comm->method.getValue(comm, selector, output) : 0;
}

void commLoadCommOptions(Comm_p* comm, void* options) {
  if (comm->method.loadOptions != nullptr) comm->method.loadOptions(comm, options);
}

int commSetCommOption(Comm_p* comm, uint8_t id, void* value) {
  return comm->method.setOption != nullptr ? comm->method.setOption(comm, id, value) : 1;
}

int commGetCommOption(Comm_p* comm, uint8_t id, void* value) {
  // The default 1 equals the success result of NpGetCommObjOption, yet nothing is written to value
  // when the slot is empty.
  return comm->method.getOption != nullptr ? comm->method.getOption(comm, id, value) : 1;
}

int commGetLastError(Comm_p* comm) {
  return comm->method.getLastError != nullptr ? comm->method.getLastError(comm) : 0;
}

// ---- Method hooks and the communication mutex ---------------------------------------

void commInitGlobalFuncTable(void) {
  lockComm();
  // Installed hooks are dropped without being called, so termination has to run before the table
  // is emptied.
  for (int method = 1; method < kCommMethodRows; ++method)
    for (GlobalHook& hook : commGlobalFunctionTable[method]) hook = GlobalHook{nullptr, 0};
  unlockComm();
}

int commInstallGlobalFunc(uint16_t method, commGlobalFuncType_t type, commInit_t function) {
  // The type is checked as well as the method because it is used as the column index, and the
  // enum's int base can hold values other than 0 and 1.
  if (method >= kCommMethodRows || (type != kCommGlobalInit && type != kCommGlobalTerminate))
    return 0;
  lockComm();
  GlobalHook& hook = commGlobalFunctionTable[method][type];
  int stored = 0;
  // The first hook installed wins. To replace one, commRemoveGlobalFunc must be called first; the
  // result 0 tells the caller that its function was not stored.
  if (hook.function == nullptr) {
    hook.function = function;
    hook.skip = 0;
    stored = 1;
  }
  unlockComm();
  return stored;
}

void commRemoveGlobalFunc(uint16_t method, commGlobalFuncType_t type) {
  if (method >= kCommMethodRows || (type != kCommGlobalInit && type != kCommGlobalTerminate))
    return;
  lockComm();
  commGlobalFunctionTable[method][type] = GlobalHook{nullptr, 0};
  unlockComm();
}

int commCallGlobalFunc(uint16_t method, commGlobalFuncType_t type) {
  if (method >= kCommMethodRows || (type != kCommGlobalInit && type != kCommGlobalTerminate))
    return 0;
  lockComm();
  // The hook is copied before the call, so a hook that removes its own entry while it runs does
  // not disturb the call in progress.
  GlobalHook hook = commGlobalFunctionTable[method][type];
  // A result of 0 means either that the hook returned 0 or that none was run; callers cannot tell
  // the two apart.
  int rc = (hook.function == nullptr || hook.skip) ? 0 : hook.function(method);
  unlockComm();
  return rc;
}

int commGlobalTerminate(void) {
  int rc = 0;
  // A failing method does not stop the loop, and each result replaces the one before: if method 1
  // gives -1 and method 6 gives 0, the caller gets 0.
  for (uint16_t method = 1; method < kCommMethodRows; ++method) rc = commTerminate(method);
  return rc;
}

int commMutexInit(void) {
  // The test and the assignment are themselves unguarded, so the first call belongs before other
  // threads use these functions. Later calls keep the existing mutex.
  if (comm_mutex != nullptr) return 0;
  comm_mutex = pkCreateMutex();
  return comm_mutex != nullptr ? 0 : -1;
}

int commMutexDestroy(void) {
  MutexDesc* mutex = comm_mutex;
  // The pointer is cleared before the mutex is destroyed, so later calls of lockComm run unlocked
  // and do not touch a dead mutex. No thread may still hold it at this point.
  comm_mutex = nullptr;
  return mutex != nullptr ? pkDestroyMutex(mutex) : 0;
}

MutexDesc* commMutex(void) { return comm_mutex; }

// ---- The communication buffer pool ----------------------------------------------------

int allocateBufferPool(Comm_p* comm, int count) {
  int wanted = comm->extraBuffers + count;
  if (comm->freeBufQueue != nullptr) {
    // Opened again: the death tokens of the last close go, nothing is added.
    fifoObject* queue = comm->freeBufQueue;
    if (TR_COMMDETAIL) {
      fifoQdump(queue);
      trPrintf(__FILE__, __LINE__,
               "allocateBufferPool: Filtering out DEATHTOKENs from freeBufQueue\n");
    }
    // The count is fixed before the loop because kept buffers go back into the same queue. With A,
    // token, B the loop runs three times, puts A and B back and drops the token, leaving kept at
    // 2.
    uint32_t entries = fifoQreturnNumEntries(queue);
    int kept = 0;
    for (uint32_t i = 0; i < entries; ++i) {
      void* item = nullptr;
      if (fifoQFlushing(queue, &item) != 0) break;
      if (item == nullptr || item == kDeathToken) continue;
      fifoQinsert(queue, item);
      ++kept;
    }
    if (kept < wanted && TR_COMM)
      trPrintf(__FILE__, __LINE__, "allocateBufferPool: Got %d buffers in queue instead of %d\n",
               kept, wanted);
    return 0;
  }
  // No queue is made in this case, and comGetBuff then returns null at once instead of waiting.
  if (wanted <= 0) return 0;
  fifoObject* queue = newfifoObject();
  if (queue == nullptr) return kCommRcNoMemory;
  // The queue is attached before it is filled so that deallocateBufferPool can find whatever a
  // failed fill left behind. That call is needed before another attempt, since a non-null queue
  // takes the reopen path above.
  comm->freeBufQueue = queue;
  if (comm->shmPoolFlag) {
    int id = 0;
    // The product is formed in 64 bits because pkShmMalloc gets an unsigned size: 4095 buffers
    // need 4293951480 bytes and fit, 4096 need 4295000064 and are refused with 102.
    uint64_t bytes = static_cast<uint64_t>(wanted) * kCommBufferSize;
    uint8_t* segment = bytes <= UINT32_MAX
                           ? static_cast<uint8_t*>(pkShmMalloc(static_cast<unsigned>(bytes), &id))
                           : nullptr;
    if (segment == nullptr) return kCommRcNoMemory;
    // Id and address are recorded before the queue is filled, so the segment can still be released
    // if an insert fails.
    comm->shmPoolId = id;
    comm->shmPoolAddr = segment;
    if (TR_COMM) trPrintf(__FILE__, __LINE__, "allocateBUFFERPool: shmid %d.\n", id);
    for (int i = 0; i < wanted; ++i) {
      // Buffers lie back to back, buffer 2 starting at byte 2097168. They are slices of one
      // segment and must not be freed singly.
      uint8_t* buffer = segment + static_cast<size_t>(i) * kCommBufferSize;
      if (TR_COMMDETAIL)
        trPrintf(__FILE__, __LINE__, "allocateBufferPool: shared memory BUFFER %p.\n",
                 static_cast<void*>(buffer));
      int rc = fifoQinsert(queue, buffer);
      if (rc != 0) return rc;
    }
    return 0;
  }
  for (int i = 0; i < wanted; ++i) {
    void* buffer = vltMalloc(kCommBufferSize, __FILE__, __LINE__);
    if (buffer == nullptr) return kCommRcNoMemory;
    if (TR_COMMDETAIL)
      trPrintf(__FILE__, __LINE__, "allocateBufferPool: Allocated BUFFER %p.\n", buffer);
    int rc = fifoQinsert(queue, buffer);
    if (rc != 0) {
      // This buffer never reached the queue, so it is freed here; those inserted earlier stay
      // queued for deallocateBufferPool.
      vltFree(buffer, __FILE__, __LINE__);
      return rc;
    }
  }
  return 0;
}

void deallocateBufferPool(Comm_p* comm) {
  if (comm->keepPool || comm->freeBufQueue == nullptr) return;
  fifoObject* queue = comm->freeBufQueue;
  // The address decides how memory is given back: a shared segment goes in one call and its queue
  // entries are not freed, while heap buffers are freed one by one.
  if (comm->shmPoolAddr != nullptr) {
    if (TR_COMM)
      trPrintf(__FILE__, __LINE__, "deallocateBUFFERPool:Freeing shmid %d, shrMemP %p.\n",
               comm->shmPoolId, comm->shmPoolAddr);
    pkReleaseShrMem(comm->shmPoolId, comm->shmPoolAddr);
    comm->shmPoolId = -1;
    comm->shmPoolAddr = nullptr;
  } else {
    void* item = nullptr;
    // Checking the count first ends the loop on an empty queue. Death tokens are markers and not
    // allocations, so they are skipped and not freed.
    while (fifoQreturnNumEntries(queue) > 0 && fifoQFlushing(queue, &item) == 0) {
      if (item == nullptr || item == kDeathToken) continue;
      if (TR_COMMDETAIL)
        trPrintf(__FILE__, __LINE__, "deallocateBufferPool:Freeing BUFFER %p.\n", item);
      vltFree(item, __FILE__, __LINE__);
    }
    // A received buffer stored in this slot has left the queue, so the loop above cannot find it.
    // Clearing the slot keeps its holder from using or freeing it again.
    if (comm->currentBuffer != nullptr && *comm->currentBuffer != nullptr) {
      vltFree(*comm->currentBuffer, __FILE__, __LINE__);
      *comm->currentBuffer = nullptr;
    }
  }
  deletefifoObject(queue);
  // Null marks the pool as gone: comGetBuff then gives null, comRetBuff does nothing, and the next
  // allocateBufferPool builds a new pool.
  comm->freeBufQueue = nullptr;
}

uint8_t* comGetBuff(Comm_p* comm) {
  if (comm->freeBufQueue == nullptr) return nullptr;
  void* item = nullptr;
  // A death token ends the wait without a buffer, so callers must treat null as a stop and not
  // write through it.
  if (fifoQget(comm->freeBufQueue, &item) != 0 || item == kDeathToken) return nullptr;
  if (TR_SESSION)
    trPrintf(__FILE__, __LINE__, "comGetBuff(b/a side) got from fifo queue BUFFER %p\n", item);
  return static_cast<uint8_t*>(item);
}

void comRetBuff(Comm_p* comm, uint8_t* buffer) {
  if (comm->freeBufQueue == nullptr || buffer == nullptr) return;
  // Pushing to the front makes the buffer returned last the next one handed out, and puts it ahead
  // of any death token already queued.
  fifoQpush(comm->freeBufQueue, buffer, 1);
  if (TR_SESSION)
    trPrintf(__FILE__, __LINE__, "comRetBuff returned to fifo queue BUFFER %p\n",
             static_cast<void*>(buffer));
}
