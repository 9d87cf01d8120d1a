#include "common/comm/acceptor.h"

#include "common/comm/comm_constants.h"
#include "common/comm/comm_object.h"
#include "common/comm/kvd_method.h"
#include "common/comm/tcp_method.h"
#include "common/core/memory_pool.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/threads.h"

namespace {

// Chunks of the acceptor's pool and of each connection's: the option
// block's size plus 3,311 bytes, in KB rounded down (an object larger than
// a chunk gets a chunk of its own).
int poolKB() { return (sizeofCommInfo() + 3311) / 1024; }

// Fills the object's option block: a given block for methods 5 (its mode
// name, which an inbound object does not take) and 1 or 6; else the options
// object through setCommInfo.
int loadOptionBlock(acceptorObjPriv* priv, Comm_p* comm, void* optionBlock, bool inbound) {
  uint16_t method = priv->method;
  if (method != kCommMethodInProcess && method != kCommMethodTcpIp &&
      method != kCommMethodTcpIpV6)
    return kCommRcNotSupported;
  if (method == kCommMethodInProcess && inbound) return 0;
  if (optionBlock != nullptr) {
    if (method == kCommMethodInProcess)
      KvdLoadCommObjOptions(comm, optionBlock);
    else
      TcpLoadCommObjOptions(comm, optionBlock);
    return 0;
  }
  if (priv->optP == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_COMM,
                "Neither an option block nor an options object for the comm object.\n");
    return comm::kAcceptorRcBadCall;
  }
  return setCommInfo(comm, priv->optP, method, 0, nullptr, 0, 0, 0, nullptr, nullptr, nullptr);
}

// What a thread started without a manager runs: the caller's function with
// the hand-off record.
int startSessionThread(acceptorObjPriv* priv, Thread_o* threadMgr, acceptorHandOff* handOff) {
  if (threadMgr != nullptr) {
    unsigned stack = TEST_THREADSTACKSIZE.on ? TEST_THREADSTACKSIZE.value * 1024u : 0u;
    return threadMgr->BeginNamedThread(threadMgr, priv->sessionFunc, handOff, nullptr,
                                       "Session Function", stack);
  }
  int rc = psThreadStartDetached(priv->sessionFunc, handOff);
  return rc == -1 ? kCommRcNoMemory : rc;
}

// One accepted connection goes to its session thread, which then owns the
// record, the object and the pool. On failure the connection is closed and
// everything made for it goes.
void handOffConnection(acceptorObjPriv* priv, Thread_o* threadMgr, Comm_p* inbound, int pool) {
  if (TR_COMM) trPrintf(__FILE__, __LINE__, "Incoming connection accepted\n");
  auto* handOff =
      static_cast<acceptorHandOff*>(vltMalloc(sizeof(acceptorHandOff), __FILE__, __LINE__));
  if (handOff == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_COMM, "Error allocating %d bytes of memory.\n",
                static_cast<int>(sizeof(acceptorHandOff)));
    // The connection is open: closing it keeps its socket from leaking.
    if (inbound != nullptr) commClose(inbound);
    vltpDestroy(pool, __FILE__, __LINE__);
    return;
  }
  *handOff = acceptorHandOff{inbound, pool, priv->callerValue};
  int rc = startSessionThread(priv, threadMgr, handOff);
  if (rc == 0) return;
  if (inbound != nullptr) commClose(inbound);
  vltpDestroy(pool, __FILE__, __LINE__);
  vltFree(handOff, __FILE__, __LINE__);
  trLogPrintf(__FILE__, __LINE__, TR_GENERAL, "Error %d starting session thread.\n", rc);
}

}  // namespace

acceptorObj_o* new_AcceptorObj(acceptorSessionFunc_t sessionFunc, void* callerValue,
                               uint16_t method, int acceptArg, int perConnection, int inboundArg,
                               clientOptions* options) {
  int pool = vltpCreate(poolKB(), __FILE__, __LINE__);
  if (pool <= 0) {
    trLogPrintf(__FILE__, __LINE__, TR_COMM, "new_AcceptorObj: Error allocating memory pool\n");
    return nullptr;
  }
  void* memory =
      vltMalloc(sizeof(acceptorObj_o) + sizeof(acceptorObjPriv), __FILE__, __LINE__);
  if (memory == nullptr) {
    vltpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  auto* acceptorP = static_cast<acceptorObj_o*>(memory);
  auto* priv = reinterpret_cast<acceptorObjPriv*>(static_cast<char*>(memory) +
                                                  sizeof(acceptorObj_o));
  *priv = acceptorObjPriv{nullptr, sessionFunc, callerValue, pool, method,
                          acceptArg, perConnection, inboundArg, options};
  *acceptorP = acceptorObj_o{::acceptorInit, ::acceptOne, ::acceptor, ::acceptorTerm,
                             ::acceptorGetValue, priv};
  priv->listening = commNewCommMethod(pool);
  if (priv->listening == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_COMM,
                "new_AcceptorObj: Error: Insufficient memory to allocate comm object.\n");
    vltpDestroy(pool, __FILE__, __LINE__);
    vltFree(memory, __FILE__, __LINE__);
    return nullptr;
  }
  priv->listening->ipv4Socket = -1;
  priv->listening->ipv6Socket = -1;
  return acceptorP;
}

void delete_AcceptorObj(acceptorObj_o* acceptorP) {
  if (acceptorP == nullptr) return;
  if (acceptorP->priv != nullptr && acceptorP->priv->poolHandle > 0)
    vltpDestroy(acceptorP->priv->poolHandle, __FILE__, __LINE__);
  vltFree(acceptorP, __FILE__, __LINE__);
}

int acceptorInit(acceptorObj_o* acceptorP, void* optionBlock) {
  acceptorObjPriv* priv = acceptorP->priv;
  Comm_p* listening = priv->listening;
  int rc = listening->commLoad(listening, priv->method);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_COMM, "acceptorInit: Error %d loading comm object.\n", rc);
    return rc;
  }
  rc = loadOptionBlock(priv, listening, optionBlock, false);
  if (rc != 0) return rc;
  rc = commInitInbound(listening, priv->inboundArg);
  if (rc != 0)
    trLogPrintf(__FILE__, __LINE__, TR_COMM, "acceptorInit: Error %d initializing comm object.\n",
                rc);
  return rc;
}

int acceptOne(acceptorObj_o* acceptorP, Comm_p* inbound, unsigned waitSeconds, int flag) {
  acceptorObjPriv* priv = acceptorP->priv;
  int rc = commAcceptInbound(priv->listening, &inbound, priv->acceptArg, waitSeconds, flag);
  if (rc != 0)
    trLogPrintf(__FILE__, __LINE__, TR_COMM, "acceptOne: Error %d accepting inbound connection\n",
                rc);
  return rc;
}

int acceptor(acceptorObj_o* acceptorP, Thread_o* threadMgr, void* optionBlock) {
  acceptorObjPriv* priv = acceptorP->priv;
  // Every method's accept fills an object made for it; without one per
  // connection no accept could succeed and the loop would never wait.
  if (priv->perConnection != 1) {
    trLogPrintf(__FILE__, __LINE__, TR_COMM,
                "acceptor() exits: no inbound comm object per connection\n");
    return comm::kAcceptorRcBadCall;
  }
  for (;;) {
    // A kill that came while the last turn held the heap or a log ends the
    // thread here, before it blocks in the next accept.
    platform::endIfKilled();
    Comm_p* inbound = nullptr;
    int pool = 0;
    int rc = createInboundCommObject(priv, &inbound, &pool, optionBlock);
    if (rc != 0) {
      if (TR_COMM)
        trPrintf(__FILE__, __LINE__,
                 "acceptor() exits: unable to create inbound comm object, rc = %d\n", rc);
      return rc;
    }
    rc = commAcceptInbound(priv->listening, &inbound, priv->acceptArg, 0, 0);
    if (rc == kAcceptorRcShutdown) {
      vltpDestroy(pool, __FILE__, __LINE__);
      if (TR_COMM) trPrintf(__FILE__, __LINE__, "Accept thread ending; Shutdown signaled\n");
      return 0;
    }
    if (rc != 0) {
      int error = commGetLastError(priv->listening);
      if (TR_COMM)
        trPrintf(__FILE__, __LINE__, "acceptor(): error %d on accept, errno = %d\n", rc, error);
      if (error != 0) nlprintf(9959, error, rc);
      vltpDestroy(pool, __FILE__, __LINE__);
      psThreadDelay(comm::kAcceptorErrorPauseMs);
      continue;
    }
    handOffConnection(priv, threadMgr, inbound, pool);
  }
}

int acceptorTerm(acceptorObj_o* acceptorP) {
  int rc = commTerminateInbound(acceptorP->priv->listening);
  if (rc != 0)
    trLogPrintf(__FILE__, __LINE__, TR_COMM, "acceptorTerm: Error %d terminating connection\n",
                rc);
  return rc;
}

int acceptorGetValue(acceptorObj_o* acceptorP, uint8_t selector, void* output) {
  if (selector != 1 && selector != 2) return 0;
  return commGetValue(acceptorP->priv->listening, selector, output);
}

int createInboundCommObject(acceptorObjPriv* priv, Comm_p** commOut, int* poolOut,
                            void* optionBlock) {
  *commOut = nullptr;
  *poolOut = 0;
  int pool = vltpCreate(poolKB(), __FILE__, __LINE__);
  if (pool <= 0) {
    trLogPrintf(__FILE__, __LINE__, TR_COMM,
                "createInboundCommObject: Error allocating memory pool\n");
    return kCommRcNoMemory;
  }
  Comm_p* comm = commNewCommMethod(pool);
  if (comm == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_COMM,
                "createInboundCommObject: Error: Insufficient memory to allocate comm object.\n");
    vltpDestroy(pool, __FILE__, __LINE__);
    return kCommRcNoMemory;
  }
  // Loaded the way the listener was: an owner that loads its listener
  // without the method's hooks keeps its accept loop off them too.
  commLoad_t load = priv->listening != nullptr && priv->listening->commLoad != nullptr
                        ? priv->listening->commLoad
                        : comm->commLoad;
  int rc = load(comm, priv->method);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_COMM,
                "createInboundCommObject: Error %d loading comm object.\n", rc);
    vltpDestroy(pool, __FILE__, __LINE__);
    return rc;
  }
  rc = loadOptionBlock(priv, comm, optionBlock, true);
  if (rc != 0) {
    vltpDestroy(pool, __FILE__, __LINE__);
    return rc;
  }
  *commOut = comm;
  *poolOut = pool;
  return 0;
}
