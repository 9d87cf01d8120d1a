// The LAN-free relay's two listener threads: each is the only receiver on
// its outbound session and passes the peer's verbs to the client, except
// those of the relay's own conversation with that peer. They follow the
// verbs that end a transaction, a restore or the protocol, and keep the
// virtual server's copy of the server's policy set up to date.
#include <cstring>

#include "common/core/byte_buffer.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/policy_object.h"
#include "common/platform/big_endian.h"
#include "common/platform/threads.h"
#include "common/verbs/verb_framing.h"
#include "common/vserver/lanfree_protocol.h"
#include "common/vserver/lanfree_verb_codes.h"
#include "common/vserver/virtual_server.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_fields.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vserver_constants.h"

using namespace vserver::lanfree;

namespace {

constexpr unsigned kPolicySlot = 0;  // of the virtual server's anchor

// The verb a CRC verb announces; 0 for a CRC verb too short to say.
uint32_t announced(const uint8_t* verb) {
  // The length is tested before the read, so a verb shorter than kCrcLength is not read at
  // kCrcFollowingOffset.
  return verbs::verbLength(verb) >= kCrcLength ? GetFour(verb + kCrcFollowingOffset) : 0;
}

// The relay's own logon exchange with the storage agent.
bool isAgentLogonVerb(uint32_t type) {
  // The agent handler asks this both for a verb itself and for the verb a CRC verb announces. A
  // logon answer and its CRC are therefore withheld together, and the client does not get a CRC
  // with nothing behind it.
  switch (type) {
    case kAuthResult: case kSignOnAuth: case kSignOnResp: case kIdentifyResp: case kSignOnEResp:
    case kSignOnAuthEx: case kAuthResultEx:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Any value other than kListenAgent selects the server's slot. A return of 0 means only that the
// thread was created. Callers go on to waitListenerStarted before they rely on the listener.
int DccVsLanFreeProtocol::StartListenThread(int listener) {
  Listener& l = listeners[listener == kListenAgent ? kListenAgent : kListenServer];
  // The old handle is joined before it is overwritten, otherwise that thread could no longer be
  // joined. The call blocks until the old listener has returned.
  if (l.started) pthread_join(l.thread, nullptr);
  l.started = false;
  // Joinable: the relay waits for its listeners before it is freed.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
  ThreadCreate block;
  psThread_t id{};
  int detached = 1;
  block.threadIdP = &id;
  block.attributesP = &attributes;
  block.detachedP = &detached;
  block.startRoutine = listener == kListenAgent ? callListenOnStorageAgentInbound
                                                : callListenOnServerInbound;
  // The thread works on this raw pointer, so the relay has to outlive it.
  block.argument = this;
  int rc = psThreadCreate(&block);
  pthread_attr_destroy(&attributes);
  if (rc == 0) {
    // The handle is stored only after success, so started means that there is a thread to join.
    l.thread = id;
    l.started = true;
    pthread_setname_np(id, listener == kListenAgent ? "VS LF AgentIn" : "VS LF ServerIn");
  } else if (TR_SESSION) {
    trPrintf(__FILE__, __LINE__, "StartListenThread: Error %d starting %s\n", rc,
             listener == kListenAgent ? "VS LanFreeProtocol ListenOnStorageAgentInbound"
                                      : "VS LanFreeProtocol ListenOnServerInbound");
  }
  return rc;
}

void* DccVsLanFreeProtocol::callListenOnServerInbound(void* relay) {
  static_cast<DccVsLanFreeProtocol*>(relay)->ListenOnServerInbound();
  return nullptr;
}

void* DccVsLanFreeProtocol::callListenOnStorageAgentInbound(void* relay) {
  static_cast<DccVsLanFreeProtocol*>(relay)->ListenOnStorageAgentInbound();
  return nullptr;
}

// The loop both listeners share: receive, count, let the peer's handler
// decide, pass on or give back. True when it ended with a failure.
bool DccVsLanFreeProtocol::listenLoop(DccVirtualServerSession* sess, bool agent) {
  // Without a session the loop counts as failed. The caller then decides from the transaction's
  // destination whether the client is aborted.
  while (sess != nullptr) {
    uint8_t* verb = nullptr;
    if (sess->sessRecvVerb(&verb) != 0 || verb == nullptr) return true;
    uint32_t type = vserver::vsVerbCode(verb);
    uint32_t length = verbs::verbLength(verb);
    (agent ? agentBytesRecv : serverBytesRecv) += length;
    // The handler runs before the verb is passed on, so the client cannot react to, say, an EndTxn
    // before txnEnded and the destination have been updated.
    VerbOutcome outcome = agent ? onAgentVerb(sess, verb, type) : onServerVerb(sess, verb, type);
    if (outcome.pass) {
      int rc = passToClient(verb, length, agent);
      if (rc != 0) {
        if (TR_SESSION) {
          if (agent)
            trPrintf(__FILE__, __LINE__,
                     "ListenOnStorageAgentInbound(%p): Error %d sending verb to client.\n",
                     static_cast<void*>(this), rc);
          else
            trPrintf(__FILE__, __LINE__,
                     "ListenOnServerInbound(%p): Error %d sending verb %X to client.\n",
                     static_cast<void*>(this), rc, type);
        }
        // The buffer came from this session and goes back on the error path too, or the session
        // would have one fewer for later receives.
        sess->returnSessionBuffer(verb);
        return true;
      }
    }
    sess->returnSessionBuffer(verb);
    if (outcome.end) return outcome.failed;
  }
  return true;
}

// A Ping after the client's SignOff completes the sign-off: the real
// SignOff goes to the peer and the listener ends.
bool DccVsLanFreeProtocol::endOnPing(DccVirtualServerSession* sess) {
  // Without an earlier SignOff the Ping is an ordinary verb, and the callers pass it on to the
  // client.
  if (!signOffReceived.load()) return false;
  if (cu->vscuSendSignOff(sess) == 0) sess->sessFlush();
  if (TR_SESSION)
    trPrintf(__FILE__, __LINE__, "Received VB_Ping from SignOff condition; Protocol is ending.\n");
  return true;
}

DccVsLanFreeProtocol::VerbOutcome DccVsLanFreeProtocol::onServerVerb(
    DccVirtualServerSession* sess, uint8_t* verb, uint32_t type) {
  VerbOutcome outcome;
  // This is read anew for each verb because the IdentifyResp case below changes it. Later verbs
  // are decoded with the code page the server reported.
  uint8_t cs = sess->sessGetUint8(vsSessCodePage);
  switch (type) {
    case kSignOffEnhanced:
      if (TR_SESSION)
        trPrintf(__FILE__, __LINE__, "Received VB_SignOffEnhanced. Protocol is ending.\n");
      // Both listeners test this flag before they abort the client, so an announced end does not
      // tear down the client's session.
      protocolEnding = 1;
      outcome.pass = false;
      outcome.end = true;
      break;
    case kPing:
      if (endOnPing(sess)) {
        outcome.pass = false;
        outcome.end = true;
      }
      break;
    case kPSQryResp: {
      DFccBuffer data(vserver::kLanFreePolicyBuffer);
      auto* policy = GvsAnchorP != nullptr
                         ? static_cast<policyObject_t*>(GvsAnchorP->get(kPolicySlot))
                         : nullptr;
      // The tests run in order: the buffer and the policy object must exist before the verb is
      // decoded, and it must decode before the object is changed. The object receives
      // policyReceived as it stood, 0 for the first response after a reset and 1 after one was
      // stored. The verb goes to the client whichever test fails.
      if (data.dataStart != nullptr && policy != nullptr &&
          cu->vscuGetPSQryResp(sess, verb, &data) == 0 &&
          policy->psqSetObjectFromVerbPsDataBuf(policy, cs, data.dataStart,
                                                static_cast<uint16_t>(data.dataLen),
                                                policyReceived.load()) == 0)
        policyReceived = 1;
      break;
    }
    case kEndTxn:
    case kEndTxnEnhanced:
      // The next policy response counts as a first one again.
      policyReceived = 0;
      txnEnded = 1;
      break;
    case kIdentifyResp: {
      uint8_t charSet = 0;
      uint8_t funcMap[16] = {};
      if (cu->vscuGetIdentifyResp(sess, verb, nullptr, &charSet, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, funcMap, nullptr) == 0) {
        sess->sessSetUint8(vsSessCodePage, charSet);
        sess->sessSetFuncMap(vsSessPeerFuncMap, funcMap);
      }
      break;
    }
    case kSignOnAuthEx: {
      // The client's answer brings the verifier the relay's own logons use.
      DccVirtualServerSession* client = clientSess.load();
      // The request is sent from the handler, so it reaches the client's session ahead of the
      // SignOnAuthEx verb itself. A failed send is ignored and the verb is still passed on.
      if (client != nullptr && cu->vscuSendGetClientInfo(client) == 0) client->sessFlush();
      break;
    }
    case kProxyNodeOpResp: {
      uint16_t opRc = 0;
      (void)cu->vscuGetProxyNodeOpResp(sess, verb, cs, &opRc);
      break;
    }
    case kCrc: {
      uint32_t following = announced(verb);
      // The relay puts its own GetClientInfo in front of a SignOnAuthEx, so a CRC passed on here
      // would no longer stand directly before the verb it announces. The CRC of a Ping is withheld
      // even when the Ping itself is passed.
      if (following == kSignOffEnhanced || following == kSignOnAuthEx || following == kPing)
        outcome.pass = false;
      break;
    }
    default:
      break;
  }
  return outcome;
}

DccVsLanFreeProtocol::VerbOutcome DccVsLanFreeProtocol::onAgentVerb(
    DccVirtualServerSession* sess, uint8_t* verb, uint32_t type) {
  VerbOutcome outcome;
  switch (type) {
    case kSignOffEnhanced:
      if (TR_SESSION)
        trPrintf(__FILE__, __LINE__, "Received VB_SignOffEnhanced. Protocol is ending.\n");
      outcome.pass = false;
      outcome.end = true;
      break;
    case kCrc:
      if (isAgentLogonVerb(announced(verb))) outcome.pass = false;
      break;
    // This answers the ProxyNodeBegin that DoLogon sent, so the client must not see it. Either a
    // decoding error or a nonzero opRc ends the listener as failed. For example, rc 0 with opRc 5
    // makes listenLoop return true.
    case kProxyNodeOpResp: {
      uint16_t opRc = 0;
      int rc = cu->vscuGetProxyNodeOpResp(sess, verb, sess->sessGetUint8(vsSessCodePage), &opRc);
      outcome.pass = false;
      if (rc != 0 || opRc != 0) {
        if (TR_SESSION)
          trPrintf(__FILE__, __LINE__, "Received opRc %d rc %d. Protocol is ending.\n", opRc, rc);
        outcome.failed = true;
        outcome.end = true;
      }
      break;
    }
    case kEndTxn:
    case kEndTxnEnhanced:
      // During a restore the destination outlives the single transaction; only EndNoQueryRestore
      // clears it then.
      if (!restoreActive.load()) txnDest = kDestUnknown;
      txnEnded = 1;
      break;
    case kEndTxnResp:
      // From here on a failing agent listener leaves the client alone, while a failing server
      // listener aborts it.
      txnDest = kDestServer;
      break;
    case kEndNoQueryRestore:
      restoreActive = 0;
      txnDest = kDestUnknown;
      break;
    case kPing:
      if (endOnPing(sess)) {
        outcome.pass = false;
        outcome.end = true;
      }
      break;
    default:
      if (isAgentLogonVerb(type)) {
        if (TR_SESSION) trPrintf(__FILE__, __LINE__, "NOT proxying verb %X to client\n", type);
        outcome.pass = false;
      }
      break;
  }
  return outcome;
}

int DccVsLanFreeProtocol::ListenOnServerInbound() {
  // The flag is set before the post, so that a thread woken by the post finds it set.
  serverListening = 1;
  pkPostCb(&cond);
  policyReceived = 0;
  bool failed = listenLoop(serverSess, false);
  DccVirtualServerSession* client = clientSess.load();
  // An unknown destination also aborts the client here; only a transaction with the agent lets the
  // client outlive the loss of the server. The agent's listener is the reverse and aborts only
  // when the agent is the destination.
  if (failed && txnDest.load() != kDestAgent && !protocolEnding.load() && client != nullptr)
    client->sessAbort();
  serverListening = 0;
  pkPostCb(&cond);
  return 0;
}

int DccVsLanFreeProtocol::ListenOnStorageAgentInbound() {
  agentListening = 1;
  pkPostCb(&cond);
  bool failed = listenLoop(agentSess, true);
  DccVirtualServerSession* client = clientSess.load();
  // Loaded once, so the trace shows the same value the test below uses.
  int destination = txnDest.load();
  if (TR_SESSION)
    trPrintf(__FILE__, __LINE__, "proxyTxnDest %s, bProtocolEnding %s, clientSessP %x.\n",
             destination == kDestAgent    ? "ProxyDestStorAgent"
             : destination == kDestServer ? "ProxyDestServer   "
                                          : "unKnown           ",
             protocolEnding.load() ? "true" : "false",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(client)));
  if (failed && destination == kDestAgent && !protocolEnding.load() && client != nullptr)
    client->sessAbort();
  // CheckSession takes a cleared flag as the sign that this peer needs a new logon, so it is
  // cleared only when the loop and a possible abort are done.
  agentListening = 0;
  pkPostCb(&cond);
  return 0;
}
