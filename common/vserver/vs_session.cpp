#include "common/vserver/vs_session.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "common/comm/comm_object.h"
#include "common/comm/kvd_method.h"
#include "common/core/byte_buffer.h"
#include "common/core/fifo_queue.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/secure_wipe.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/big_endian.h"
#include "common/platform/platform_constants.h"
#include "common/vserver/pvr_session.h"
#include "common/vserver/vserver_constants.h"

namespace {

using vserver::kVsRcSessionError;

// Rows of the transition table, indexed by the current state; sTRANSERR
// marks a call the state does not allow.
constexpr sessStateType kInitRow[5] = {sInit, sTRANSERR, sTRANSERR, sTRANSERR, sInit};
constexpr sessStateType kOpenRow[5] = {sTRANSERR, sOpened, sTRANSERR, sTRANSERR, sTRANSERR};
constexpr sessStateType kDataRow[5] = {sTRANSERR, sInit, sOpened, sSignedOn, sTRANSERR};
constexpr sessStateType kCloseRow[5] = {sUninit, sInit, sInit, sInit, sTRANSERR};
constexpr sessStateType kTermRow[5] = {sUninit, sUninit, sTRANSERR, sTRANSERR, sTRANSERR};
constexpr sessStateType kAbortRow[5] = {sUninit, sInit, sOpened, sSignedOn, sTRANSERR};

// Trace texts show addresses with "%x": the low 32 bits of the address.
unsigned traceAddr(const void* p) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

// The nested session lock for the length of a scope.
class SessionLock {
 public:
  explicit SessionLock(MutexDesc* m) : mutex(m) {
    if (mutex != nullptr) pkAcquireMutexNested(mutex);
  }
  ~SessionLock() {
    if (mutex != nullptr) pkReleaseMutexNested(mutex);
  }
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

 private:
  MutexDesc* mutex;
};

struct VerbHeader {
  uint32_t length;
  uint32_t headerSize;
  uint8_t code;
  uint8_t magic;
};

// The header's fields; an extended verb's 8 further bytes must be there.
VerbHeader readHeader(const uint8_t* verb) {
  VerbHeader h{GetTwo(verb), vserver::kVerbHeaderSize, verb[2], verb[3]};
  if (h.code == vserver::kExtVerbCode) {
    h.headerSize = vserver::kExtVerbHeaderSize;
    h.length = GetFour(verb + 8);
  }
  return h;
}

void traceHeader(const char* format, const uint8_t* verb) {
  trPrintf(__FILE__, __LINE__, format, static_cast<unsigned>(GetTwo(verb)),
           static_cast<unsigned>(verb[2]), static_cast<unsigned>(verb[3]));
}

const char* sessStateName(sessStateType state) {
  return state >= sUninit && state <= sTRANSERR ? sessStateNames[state] : "unknown";
}

// The next non-null item of the pool, waiting at most waitMs for one; null
// with *timedOut set when none came in that time, null also when the queue
// fails. The bounded take shares the pool with the queue's blocking takers
// and ends as soon as a buffer is returned.
void* takePoolItem(fifoObject* pool, int waitMs, bool* timedOut) {
  void* item = nullptr;
  int rc = core::fifoQgetTimed(pool, &item, waitMs);
  if (rc == platform::kRcTimedOut) *timedOut = true;
  return rc == 0 ? item : nullptr;
}

void wipeString(DString& s) {
  int n = s.length();
  if (n > 0) {
    s.ensureCapacity(n + 1);  // its own buffer, which may then be written
    core::secureWipe(const_cast<char*>(s.getAsString()), static_cast<size_t>(n));
  }
  s.clear();
}

}  // namespace

// ---- DFccSession ------------------------------------------------------------------

DFccSession::DFccSession(Comm_p* connection, uint32_t /*size*/) : comm(connection) {
  KvdPipeRecord* rec = comm != nullptr ? comm->kvd.pipe : nullptr;
  if (rec != nullptr) {
    shareBuffers = 1;
    bufferPool = rec->freeBufQueue;
    shmId = rec->shmId;
    shmAddr = rec->shmAddr;
    comm->freeBufQueue = bufferPool;
    comm->shmPoolId = shmId;
    comm->shmPoolAddr = shmAddr;
    if (shmId != 0 && shmId != -1) comm->shmPoolFlag = 1;
    // The pool is the opener's: nothing on this side may free it.
    comm->keepPool = 1;
    ownRecvBuffer = nullptr;
    recvBufferCell = &ownRecvBuffer;
    comm->currentBuffer = recvBufferCell;
  }
  bufferObject = new (std::nothrow) DFccBuffer(0);
  lock = pkCreateMutex();
  if (bufferObject == nullptr || lock == nullptr || comm == nullptr) errorFlag = 1;
}

DFccSession::~DFccSession() {
  if (comm != nullptr && comm->currentBuffer == &ownRecvBuffer) {
    // Still open (the owner did not close it): the buffer held goes back
    // while the connection keeps the opener's pool alive.
    if (ownRecvBuffer != nullptr) returnSessionBuffer(ownRecvBuffer);
    comm->currentBuffer = nullptr;
  }
  pkDestroyMutex(lock);
  if (bufferObject != nullptr) {
    bufferObject->dataStart = nullptr;
    bufferObject->curPos = nullptr;
    delete bufferObject;
  }
}

void DFccSession::PrintTransition(const char* operation, sessStateType from, sessStateType to,
                                  int error) {
  static const char kFormat[] = "%s(%p): Transitioning: %s state ===> %s state.\n";
  if (error)
    trLogPrintf(__FILE__, __LINE__, TR_SESSION, kFormat, operation, static_cast<void*>(this),
                sessStateName(from), sessStateName(to));
  else if (TR_SESSION)
    trPrintf(__FILE__, __LINE__, kFormat, operation, static_cast<void*>(this),
             sessStateName(from), sessStateName(to));
}

int DFccSession::checkTransition(const char* operation, const sessStateType* row,
                                 sessStateType* target) {
  sessStateType current = state.load();
  sessStateType to = (current >= sUninit && current <= sTRANSERR) ? row[current] : sTRANSERR;
  if (to != sTRANSERR) {
    *target = to;
    return 0;
  }
  if (current != sTRANSERR) {
    trLogPrintf(__FILE__, __LINE__, TR_SESSION,
                "%s: Session state transition error, sessState: %s.\n", operation,
                sessStateName(current));
    PrintTransition(operation, current, sTRANSERR, 1);
    state = sTRANSERR;
  }
  return kVsRcSessionError;
}

int DFccSession::sessIsSignedOn() { return state.load() == sSignedOn ? 1 : 0; }

int DFccSession::sessInit() {
  SessionLock hold(lock);
  sessStateType to = sInit;
  if (int rc = checkTransition("sessInit", kInitRow, &to); rc != 0) return rc;
  PrintTransition("sessInit", state.load(), to, 0);
  state = to;
  return 0;
}

int DFccSession::sessTerm() {
  SessionLock hold(lock);
  sessStateType to = sUninit;
  if (int rc = checkTransition("sessTerm", kTermRow, &to); rc != 0) return rc;
  PrintTransition("sessTerm", state.load(), to, 0);
  state = to;
  return 0;
}

int DFccSession::sessOpen() {
  SessionLock hold(lock);
  errorFlag = 0;
  sessStateType to = sOpened;
  if (int rc = checkTransition("sessOpen", kOpenRow, &to); rc != 0) return rc;
  int rc = commOpen(comm);
  if (rc != 0) {
    if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Error %d opening session\n", rc);
    errorFlag = 1;
    return rc;
  }
  PrintTransition("sessOpen", state.load(), sOpened, 0);
  state = sOpened;
  PrintTransition("sessOpen", sOpened, sSignedOn, 0);
  state = sSignedOn;
  return 0;
}

int DFccSession::sessClose() {
  SessionLock hold(lock);
  if (TR_SESSION)
    trPrintf(__FILE__, __LINE__, "DFccSession::sessClose,  sessState: %s.\n",
             sessStateName(state.load()));
  sessStateType to = sInit;
  if (int rc = checkTransition("sessClose", kCloseRow, &to); rc != 0) return rc;
  sessStateType from = state.load();
  if (from != sOpened && from != sSignedOn) {
    state = to;
    return 0;
  }
  sessFlush();
  int rc = commClose(comm);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_SESSION, "Error %d closing session\n", rc);
    if (rc < 0) errorFlag = 1;
  }
  PrintTransition("sessClose", from, to, 0);
  state = to;
  return rc;
}

int DFccSession::sessSend(uint8_t* buffer, uint32_t length) {
  if (errorFlag.load()) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "DFccSession::sessSend returning buffer %x\n",
               traceAddr(buffer));
    returnSessionBuffer(buffer);
    return -1;
  }
  sessStateType to = sInit;
  if (int rc = checkTransition("sessSend", kDataRow, &to); rc != 0) {
    // Sharing buffers too: a buffer the peer never got would be lost to
    // the pool.
    returnSessionBuffer(buffer);
    return rc;
  }
  // Whether the buffer is the verb last received is settled before the
  // hand-over: once the peer has it, it may come back at once as the next
  // verb another thread of this session receives into the cell.
  bool fromCell = shareBuffers && recvBufferCell != nullptr && *recvBufferCell == buffer;
  if (fromCell) *recvBufferCell = nullptr;
  int rc = commWrite(comm, buffer, length);
  if (!shareBuffers) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "DFccSession::sessSend returning buffer %x\n",
               traceAddr(buffer));
    returnSessionBuffer(buffer);
  } else if (rc == 0) {
    if (fromCell && TR_SESSION)
      trPrintf(__FILE__, __LINE__, "DFccSession::sessSend clearing BUFFER addr %x\n",
               traceAddr(buffer));
  } else if (fromCell) {
    // Not handed over: it is the cell's again.
    *recvBufferCell = buffer;
  } else if (recvBufferCell != nullptr && *recvBufferCell == nullptr) {
    // Not handed over: the connection's close gives the buffer in the cell
    // back, or frees it when the opener has gone.
    *recvBufferCell = buffer;
  } else if (recvBufferCell == nullptr || *recvBufferCell != buffer) {
    returnSessionBuffer(buffer);
  }
  if (rc != 0) {
    if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Error %d sending request\n", rc);
    if (rc < 0) errorFlag = 1;
  }
  return rc;
}

int DFccSession::sessRecv(uint8_t* buffer, uint32_t length) {
  if (errorFlag.load()) return -1;
  sessStateType to = sInit;
  if (int rc = checkTransition("sessRecv", kDataRow, &to); rc != 0) return rc;
  if (length == 0) return 0;
  int rc = commRead(comm, buffer, length);
  if (rc != 0) {
    if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Error %d receiving request\n", rc);
    if (rc < 0) errorFlag = 1;
  }
  return rc;
}

int DFccSession::sessGetData(uint8_t** buffer) {
  if (errorFlag.load()) return -1;
  if (shareBuffers && recvBufferCell != nullptr && *recvBufferCell != nullptr)
    returnSessionBuffer(*recvBufferCell);
  sessStateType to = sInit;
  if (int rc = checkTransition("sessGetData", kDataRow, &to); rc != 0) return rc;
  int rc = commRecvBuff(comm, buffer);
  if (rc != 0) {
    if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Error %d receiving request\n", rc);
    if (rc < 0) errorFlag = 1;
  }
  return rc;
}

int DFccSession::sessFlush() {
  if (errorFlag.load()) return -1;
  SessionLock hold(lock);
  sessStateType to = sInit;
  if (int rc = checkTransition("sessFlush", kDataRow, &to); rc != 0) return rc;
  int rc = commFlush(comm, nullptr, 0);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_SESSION, "Error %d flushing response\n", rc);
    if (rc < 0) errorFlag = 1;
  }
  return rc;
}

int DFccSession::sessAbort() {
  SessionLock hold(lock);
  sessStateType to = sInit;
  if (int rc = checkTransition("sessAbort", kAbortRow, &to); rc != 0) return rc;
  errorFlag = 1;
  if (comm != nullptr) commAbort(comm);
  return 0;
}

int DFccSession::sessSetOpenState() {
  state = sOpened;
  return 0;
}

DFccBuffer* DFccSession::getSessionBufferObject() { return bufferObject; }

uint8_t* DFccSession::getSessionBuffer() {
  if (bufferPool == nullptr) return nullptr;
  bool timedOut = false;
  void* item = takePoolItem(bufferPool, bufferWaitMs.load(), &timedOut);
  if (timedOut)
    trLogPrintf(__FILE__, __LINE__, TR_SESSION,
                "DFccSession::getSessionBuffer: no free buffer within %d ms.\n",
                bufferWaitMs.load());
  if (reinterpret_cast<uintptr_t>(item) == vserver::kPoolEndToken) item = nullptr;
  if (TR_SESSION)
    trPrintf(__FILE__, __LINE__, "DFccSession::getSessionBuffer giving BUFFER %x\n",
             traceAddr(item));
  return static_cast<uint8_t*>(item);
}

void DFccSession::returnSessionBuffer(uint8_t* buffer) {
  if (recvBufferCell != nullptr && *recvBufferCell == buffer) *recvBufferCell = nullptr;
  if (buffer == nullptr || keepBuffers.load() != 0 || bufferPool == nullptr) return;
  if (TR_SESSION)
    trPrintf(__FILE__, __LINE__, "DFccSession::returnSessionBuffer returning BUFFER %x\n",
             traceAddr(buffer));
  fifoQpush(bufferPool, buffer, 1);
}

void DFccSession::clearCurRecvBufferP(uint8_t* buffer) {
  if (TR_SESSION)
    trPrintf(__FILE__, __LINE__, "DFccSession::clearCurRecvBufferP BUFFER %x\n",
             traceAddr(buffer));
  if (recvBufferCell != nullptr && *recvBufferCell == buffer) *recvBufferCell = nullptr;
}

void DFccSession::lendBuffers(fifoObject* pool, uint8_t** cell) {
  bufferPool = pool;
  recvBufferCell = cell;
}

// ---- DccVirtualServerSession ----------------------------------------------------------

DccVirtualServerSession::DccVirtualServerSession(Comm_p* connection, uint32_t size)
    : DFccSession(connection, size) {
  memcpy(serverFuncMap, vserver::kVsServerFuncMapDefault, sizeof serverFuncMap);
  largeVerbs = connection != nullptr && connection->largeBufferFlag != 0 ? 1 : 0;
}

DccVirtualServerSession::~DccVirtualServerSession() {
  if (!clientInfo.isEmpty()) wipeString(clientInfo);
  sessCleanFilterList();
  if (pvrSession != nullptr) {
    delete static_cast<DccPvrSession*>(pvrSession);
    pvrSession = nullptr;
  }
  core::secureWipe(sessKey, sizeof sessKey);
}

void DccVirtualServerSession::setServerFuncMap(const uint8_t* map) {
  if (map != nullptr) memcpy(serverFuncMap, map, sizeof serverFuncMap);
}

void DccVirtualServerSession::sessSetString(vsSessSetType_t attribute, const DString& value) {
  switch (attribute) {
    case vsSessNodeName:
      nodeName = value;
      return;
    case vsSessOwnerName:
      ownerName = value;
      return;
    case vsSessEnhNodeName:
      enhNodeName = value;
      return;
    case vsSessClientInfo:
      wipeString(clientInfo);
      clientInfo = value;
      return;
    case vsSessPlatform:
      platform = value;
      return;
    case vsSessSignOnName:
      signOnName = value;
      return;
    case vsSessProxyNodeName:
      proxyNodeName = value;
      proxyNodeSet = 1;
      return;
    default:
      assert(!"sessSetString: not a string attribute");
  }
}

DString* DccVirtualServerSession::sessGetString(vsSessSetType_t attribute) {
  switch (attribute) {
    case vsSessNodeName:
      return proxyActive ? &proxyNodeName : &nodeName;
    case vsSessSignedOnNode:
      return &nodeName;
    case vsSessOwnerName:
      return &ownerName;
    case vsSessEnhNodeName:
      return &enhNodeName;
    case vsSessClientInfo:
      return &clientInfo;
    case vsSessPlatform:
      return &platform;
    case vsSessSignOnName:
      return &signOnName;
    case vsSessProxyNodeName:
      return &proxyNodeName;
    default:
      assert(!"sessGetString: not a string attribute");
      wrongAttribute.clear();
      return &wrongAttribute;
  }
}

void DccVirtualServerSession::sessSetPointer(vsSessSetType_t attribute, void* value) {
  switch (attribute) {
    case vsSessFilterList:
      filterList = value;
      return;
    case vsSessPvrSession:
      pvrSession = value;
      return;
    default:
      assert(!"sessSetPointer: not a pointer attribute");
  }
}

void* DccVirtualServerSession::sessGetPointer(vsSessSetType_t attribute) {
  switch (attribute) {
    case vsSessFilterList:
      return filterList;
    case vsSessPvrSession:
      return pvrSession;
    default:
      assert(!"sessGetPointer: not a pointer attribute");
      return nullptr;
  }
}

void DccVirtualServerSession::sessSetUint8(vsSessSetType_t attribute, uint8_t value) {
  switch (attribute) {
    case vsSessCodePage:
      codePage = value;
      return;
    case vsSessSignOnType:
      signOnType = value;
      return;
    case vsSessAdminFlag:
      adminFlag = value;
      return;
    case vsSessSignOnOption:
      signOnOption = value;
      return;
    case vsSessEnhByte:
      enhByte = value;
      return;
    case vsSessCipherType:
      cipherType = value;
      return;
    case vsSessKeySet:
      keySet = value;
      return;
    default:
      assert(!"sessSetUint8: not a byte attribute");
  }
}

uint8_t DccVirtualServerSession::sessGetUint8(vsSessSetType_t attribute) {
  switch (attribute) {
    case vsSessCodePage:
      return codePage;
    case vsSessSignOnType:
      return signOnType;
    case vsSessAdminFlag:
      return adminFlag;
    case vsSessSignOnOption:
      return signOnOption;
    case vsSessEnhByte:
      return enhByte;
    case vsSessCipherType:
      return cipherType;
    case vsSessKeySet:
      return keySet;
    default:
      assert(!"sessGetUint8: not a byte attribute");
      return 0;
  }
}

void DccVirtualServerSession::sessSetUint16(vsSessSetType_t attribute, uint16_t value) {
  switch (attribute) {
    case vsSessEnhValue:
      enhValue = value;
      return;
    case vsSessProxyValue:
      proxyValue = value;
      return;
    default:
      assert(!"sessSetUint16: not a 16-bit attribute");
  }
}

uint16_t DccVirtualServerSession::sessGetUint16(vsSessSetType_t attribute) {
  switch (attribute) {
    case vsSessEnhValue:
      return enhValue;
    case vsSessProxyValue:
      return proxyValue;
    default:
      assert(!"sessGetUint16: not a 16-bit attribute");
      return 0;
  }
}

void DccVirtualServerSession::sessSetChar(vsSessSetType_t attribute, char value) {
  switch (attribute) {
    case vsSessSignOnChar1:
      signOnChar1 = value;
      return;
    case vsSessSignOnChar2:
      signOnChar2 = value;
      return;
    default:
      assert(!"sessSetChar: not a character attribute");
  }
}

char DccVirtualServerSession::sessGetChar(vsSessSetType_t attribute) {
  switch (attribute) {
    case vsSessSignOnChar1:
      return signOnChar1;
    case vsSessSignOnChar2:
      return signOnChar2;
    default:
      assert(!"sessGetChar: not a character attribute");
      return 0;
  }
}

void DccVirtualServerSession::sessSetBool(vsSessSetType_t attribute, int value) {
  switch (attribute) {
    case vsSessLargeVerbs:
      largeVerbs = value;
      return;
    case vsSessProxyNodeSet:
      proxyNodeSet = value;
      return;
    case vsSessProxyActive:
      proxyActive = value;
      return;
    case vsSessDbUnavailable:
      dbUnavailable = value;
      return;
    default:
      assert(!"sessSetBool: not a boolean attribute");
  }
}

int DccVirtualServerSession::sessGetBool(vsSessSetType_t attribute) {
  switch (attribute) {
    case vsSessLargeVerbs:
      return largeVerbs;
    case vsSessProxyNodeSet:
      return proxyNodeSet;
    case vsSessProxyActive:
      return proxyActive;
    case vsSessDbUnavailable:
      return dbUnavailable;
    default:
      assert(!"sessGetBool: not a boolean attribute");
      return 0;
  }
}

void DccVirtualServerSession::sessSetFuncMap(vsSessSetType_t attribute, const uint8_t* map) {
  uint8_t* target = sessGetFuncMap(attribute);
  if (target != nullptr && map != nullptr) memcpy(target, map, 16);
}

uint8_t* DccVirtualServerSession::sessGetFuncMap(vsSessSetType_t attribute) {
  switch (attribute) {
    case vsSessClientFuncMap:
      return clientFuncMap;
    case vsSessPeerFuncMap:
      return peerFuncMap;
    default:
      assert(!"sessGetFuncMap: not a function-map attribute");
      return nullptr;
  }
}

int DccVirtualServerSession::sessTestFuncMap(vsSessSetType_t attribute, int bit) {
  const uint8_t* map = attribute == vsSessClientFuncMap ? clientFuncMap
                       : attribute == vsSessPeerFuncMap ? peerFuncMap
                                                        : nullptr;
  // A map holds 128 bits; a bit past them is not announced.
  if (map == nullptr || bit < 0 || bit >= 128) return 0;
  return (map[bit / 8] & (0x80 >> (bit % 8))) != 0 ? 1 : 0;
}

void DccVirtualServerSession::sessSetSessKey(const uint8_t* key) {
  if (TR_SESSION) trPrintf(__FILE__, __LINE__, "sessSetSessKey(): storing the session key\n");
  if (key != nullptr) memcpy(sessKey, key, sizeof sessKey);
}

uint8_t* DccVirtualServerSession::sessGetSessKey() {
  if (TR_SESSION) trPrintf(__FILE__, __LINE__, "sessGetSessKey(): giving the session key\n");
  return sessKey;
}

void DccVirtualServerSession::sessCleanFilterList() {
  auto* item = static_cast<filterItem_t*>(filterList);
  while (item != nullptr) {
    filterItem_t* next = item->next;
    if (item->rawForm != nullptr) vltFree(item->rawForm, __FILE__, __LINE__);
    vltFree(item, __FILE__, __LINE__);
    item = next;
  }
  filterList = nullptr;
}

int DccVirtualServerSession::sessRecvVerb(uint8_t** verb) {
  if (verb == nullptr) return kVsRcSessionError;
  *verb = nullptr;
  int rc;
  if (shareBuffers) {
    rc = sessGetData(verb);
  } else {
    *verb = getSessionBuffer();
    rc = *verb != nullptr ? sessRecv(*verb, vserver::kVerbHeaderSize) : 0;
  }
  // A stream buffer goes back to the pool on any failure; a shared one
  // stays in the receive cell, which the next receive or the close empties.
  auto fail = [&](int code) {
    if (!shareBuffers) returnSessionBuffer(*verb);
    *verb = nullptr;
    return code;
  };
  if (rc != 0) return fail(rc);
  uint8_t* v = *verb;
  if (v == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_SESSVERB, "sessRecvVerb(): verbHdrP is null!\n");
    return kVsRcSessionError;
  }
  if (TR_SESSION) traceHeader("sessRecvVerb(): length=%04x, verb=%02x, magic=%02x\n", v);
  if (v[3] != vserver::kVerbMagic) {
    trLogPrintf(__FILE__, __LINE__, TR_SESSVERB, "sessRecvVerb(): Invalid verb received.\n");
    if (TR_SESSION) traceHeader("sessRecvVerb(): length=%04x, verb=%02x,magic=%02x\n", v);
    return fail(kVsRcSessionError);
  }
  if (!shareBuffers && v[2] == vserver::kExtVerbCode) {
    rc = sessRecv(v + vserver::kVerbHeaderSize,
                  vserver::kExtVerbHeaderSize - vserver::kVerbHeaderSize);
    if (rc != 0) return fail(rc);
  }
  VerbHeader h = readHeader(v);
  // The in-process peer's verb lies in one pool buffer; a stream verb must
  // fit the session's limit.
  uint32_t limit = shareBuffers ? kCommBufferSize
                   : largeVerbs ? vserver::kLargeVerbLimit
                                : vserver::kSmallVerbLimit;
  if (h.length > limit) {
    trLogPrintf(__FILE__, __LINE__, TR_SESSVERB, "sessRecvVerb(): Verb exceeds allowed length.\n");
    if (TR_SESSION) traceHeader("sessRecvVerb(): length=%04x, verb=%02x,magic=%02x\n", v);
    return fail(kVsRcSessionError);
  }
  if (h.length < h.headerSize) {
    trLogPrintf(__FILE__, __LINE__, TR_SESSVERB,
                "sessRecvVerb(): Verb length %u is shorter than its header.\n", h.length);
    return fail(kVsRcSessionError);
  }
  if (shareBuffers) return 0;
  rc = sessRecv(v + h.headerSize, h.length - h.headerSize);
  if (rc != 0) return fail(rc);
  return 0;
}

int DccVirtualServerSession::sessSendVerb(uint8_t* verb) {
  if (verb == nullptr) return kVsRcSessionError;
  VerbHeader h = readHeader(verb);
  if (h.length < h.headerSize || h.length > kCommBufferSize) {
    trLogPrintf(__FILE__, __LINE__, TR_SESSVERB,
                "sessSendVerb(): Verb length %u does not fit its buffer.\n", h.length);
    returnSessionBuffer(verb);
    return kVsRcSessionError;
  }
  return sessSend(verb, h.length);
}
