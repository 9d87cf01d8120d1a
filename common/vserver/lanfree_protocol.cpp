// The LAN-free relay's client loop: each verb of the client is forwarded to
// the server or to the storage agent, kept, rewritten or answered here; a
// transaction is deferred at BeginTxn and settled by its first object verb.
// The end of the loop signs the peers off and takes the connections down.
#include "common/vserver/lanfree_protocol.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "common/comm/comm_object.h"
#include "common/core/byte_buffer.h"
#include "common/core/dates.h"
#include "common/core/fifo_queue.h"
#include "common/core/memory_pool.h"
#include "common/core/return_code.h"
#include "common/core/secure_wipe.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/policy_object.h"
#include "common/platform/big_endian.h"
#include "common/platform/process.h"
#include "common/verbs/verb_framing.h"
#include "common/vserver/lanfree_verb_codes.h"
#include "common/vserver/virtual_server.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_fields.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vserver_constants.h"

using namespace vserver::lanfree;

namespace vserver {

namespace {

// The values are positional, so their order must follow the fields of LanFreeWaits: step, listener
// start, agent end, listeners end, destructor.
constexpr LanFreeWaits kDefaultWaits = {kLanFreeWaitStepMs, kLanFreeListenerStartMs,
                                        kLanFreeAgentEndMs, kLanFreeListenersEndMs,
                                        kLanFreeDestructorMs};
// Guards currentWaits as a whole, so a reader gets one complete set of waits and not a mix of old
// and new fields. Readers take a copy, so a change reaches the next call of lanFreeWaits() and
// leaves a wait already under way with its old limits.
std::mutex waitsLock;
LanFreeWaits currentWaits = kDefaultWaits;

}  // namespace

LanFreeWaits lanFreeWaits() {
  std::lock_guard<std::mutex> hold(waitsLock);
  return currentWaits;
}

void setLanFreeWaits(const LanFreeWaits& waits) {
  std::lock_guard<std::mutex> hold(waitsLock);
  currentWaits = waits;
}

void resetLanFreeWaits() { setLanFreeWaits(kDefaultWaits); }

}  // namespace vserver

namespace {

constexpr unsigned kPolicySlot = 0;  // of the virtual server's anchor
// Both local codes are negative, and handlePing relies on that: a negative result makes it reopen
// the session and send again, while a positive one goes straight back to the loop.
constexpr int kRcNotSignedOn = -1;
constexpr int kRcNoBuffer = -72;

bool isDataVerb(uint32_t type) { return type == kData || type == kExtData; }

// The verbs whose CRC verb the relay drops: it handles them itself.
bool relayHandles(uint32_t type) {
  switch (type) {
    case kPing: case kBeginTxn: case kBeginTxnEnhanced: case kGetStats: case kIdentify:
    case kGetClientInfoResp: case kSignOff:
      return true;
    default:
      return false;
  }
}

// Accepts a null session and then answers 21, so DoGetClientInfoResp can ask before there is a
// server session.
uint8_t codePageOf(DccVirtualServerSession* sess) {
  return sess != nullptr ? sess->sessGetUint8(vsSessCodePage) : 21;
}

void traceMessage(int msgNum) {
  if (!TR_SESSION) return;
  char* text = nullptr;
  if (nlMessage(text, msgNum) != nullptr) {
    // The message is passed as an argument to "%s" and not as the format, so a percent sign in its
    // text is harmless. The text is allocated for this call and has to be freed here.
    trPrintf(__FILE__, __LINE__, "%s", text);
    vltFree(text, __FILE__, __LINE__);
  }
}

}  // namespace

// ---- Construction ----------------------------------------------------------------------

DccVsLanFreeProtocol::DccVsLanFreeProtocol() : cu(new (std::nothrow) DccVirtualServerCU()) {
  // Room for the two communication objects.
  int kb = static_cast<int>((2 * sizeof(Comm_p)) / 1024 + 8);
  // The division drops any remainder below 1024 bytes; the 8 added on top covers it and leaves
  // room to spare.
  memPool = vltpCreate(kb, __FILE__, __LINE__);
  if (memPool <= 0 && TR_SESSION)
    trPrintf(__FILE__, __LINE__, "DoIdentify: Error allocating memory pool\n");
  // A failed pool, condition or cu does not stop construction. ExecuteProtocol checks all three
  // and refuses to run, and the destructor frees only what was really set up.
  condReady = pkInitCb(&cond, 0) == 0;
}

DccVsLanFreeProtocol::~DccVsLanFreeProtocol() {
  // Set before the connections go down, so that the flag already stands when a listener's receive
  // is broken off.
  protocolEnding = 1;
  // A listener blocked in a receive ends when its connection goes down.
  if (serverComm != nullptr && listeners[kListenServer].started) psTcpShutDown(serverComm);
  if (agentComm != nullptr && listeners[kListenAgent].started) psTcpShutDown(agentComm);
  vserver::LanFreeWaits waits = vserver::lanFreeWaits();
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waits.destructorMs);
  // This wait only decides whether 9999 is reported; the joins below have no time limit and wait
  // as long as a listener runs. With destructorMs at 500 the flags are polled every 10 ms, from
  // 1000 upwards once a second, so the limit can be overrun by about one sleep.
  while ((serverListening.load() || agentListening.load()) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(waits.destructorMs < 1000 ? 10 : 1000));
  if (serverListening.load()) {
    nlprintf(9999, __FILE__, __LINE__, "Server listen thread could not be shut down.\n");
    GlobalRC::Instance()->set(9999);
  }
  if (agentListening.load()) {
    nlprintf(9999, __FILE__, __LINE__, "Storage agent listen thread could not be shut down.\n");
    GlobalRC::Instance()->set(9999);
  }
  // Never freed under a running listener: it is waited for.
  joinListener(&listeners[kListenServer]);
  joinListener(&listeners[kListenAgent]);
  if (TR_VERBINFO)
    trPrintf(__FILE__, __LINE__,
             "~DccVsLanFreeProtocol: Transfer statistics:\n"
             "  agent:  sent %llu (data %llu), received %llu (data %llu)\n"
             "  client: sent %llu (data %llu), received %llu (data %llu)\n"
             "  server: sent %llu (data %llu), received %llu (data %llu)\n",
             (unsigned long long)agentBytesSent.load(), (unsigned long long)agentDataSent.load(),
             (unsigned long long)agentBytesRecv.load(), (unsigned long long)agentDataRecv.load(),
             (unsigned long long)clientBytesSent.load(), (unsigned long long)clientDataSent.load(),
             (unsigned long long)clientBytesRecv.load(), (unsigned long long)clientDataRecv.load(),
             (unsigned long long)serverBytesSent.load(), (unsigned long long)serverDataSent.load(),
             (unsigned long long)serverBytesRecv.load(), (unsigned long long)serverDataRecv.load());
  freeOutboundSession(&serverComm, &serverSess, &serverBuffers);
  freeOutboundSession(&agentComm, &agentSess, &agentBuffers);
  // The pool has room for the communication objects, so it goes only after both sessions are
  // freed. The condition likewise outlives the listeners, which have been joined by now.
  if (memPool > 0) vltpDestroy(memPool, __FILE__, __LINE__);
  delete cu;
  if (condReady) pkDeleteCb(&cond);
  core::secureWipe(&lanFreeOpts, sizeof lanFreeOpts);
}

// Clearing started makes a second call do nothing. That matters because shutDownSession may have
// joined the thread before the destructor gets here, and joining a thread twice is undefined.
void DccVsLanFreeProtocol::joinListener(Listener* listener) {
  if (!listener->started) return;
  pthread_join(listener->thread, nullptr);
  listener->started = false;
}

// ---- Sending -----------------------------------------------------------------------

void DccVsLanFreeProtocol::countSent(DccVirtualServerSession* sess, const uint8_t* verb,
                                     uint32_t length) {
  uint32_t type = vserver::vsVerbCode(verb);
  bool data = isDataVerb(type);
  uint32_t header = verbs::verbHeaderLength(verb);
  // A session that is not the agent's counts as the server's. The data figures differ in kind: a
  // data verb of 1000 bytes with, say, a 4-byte header adds 996 to agentDataSent but 1000 to
  // serverDataSent. passToClient keeps the same difference for received data.
  if (sess == agentSess && sess != nullptr) {
    agentBytesSent += length;
    if (data) agentDataSent += length - header;
  } else {
    serverBytesSent += length;
    if (data) serverDataSent += length;
  }
}

// Sends a copy in a buffer of the target session, because the verb itself lies in a buffer of
// another session or in one of the kept vectors. Without flush the verb waits for a later one that
// is flushed, which lets BeginTxn and the group verb travel ahead of the first object verb.
int DccVsLanFreeProtocol::sendCopy(DccVirtualServerSession* sess, const uint8_t* verb,
                                   uint32_t length, bool flush) {
  if (sess == nullptr) return kRcNotSignedOn;
  uint8_t* buffer = sess->getSessionBuffer();
  if (buffer == nullptr) return kRcNoBuffer;
  if (length > kCommBufferSize) {
    // The buffer was taken but never reaches sessSendVerb, so it has to be given back here.
    sess->returnSessionBuffer(buffer);
    return vserver::kVsRcSessionError;
  }
  memcpy(buffer, verb, length);
  int rc = sess->sessSendVerb(buffer);
  // Counted once the session has accepted the verb, before the flush, so a verb whose flush fails
  // is still in the statistics.
  if (rc == 0) countSent(sess, verb, length);
  if (rc == 0 && flush) rc = sess->sessFlush();
  return rc;
}

int DccVsLanFreeProtocol::passToClient(const uint8_t* verb, uint32_t length, bool fromAgent) {
  DccVirtualServerSession* client = clientSess.load();
  if (client == nullptr) return kRcNotSignedOn;
  uint8_t* buffer = client->getSessionBuffer();
  if (buffer == nullptr) return kRcNoBuffer;
  memcpy(buffer, verb, length);
  uint32_t type = vserver::vsVerbCode(verb);
  int rc = client->sessSendVerb(buffer);
  // Over the in-process connection the verb is the client's once sent: the
  // flush only pushes a stream connection's bytes.
  if (rc == 0 && !client->sessSharesBuffers()) rc = client->sessFlush();
  // Data received from a peer is counted here, and only after the client got it: a data verb that
  // could not be passed on is missing from agentDataRecv or serverDataRecv.
  if (rc == 0) {
    clientBytesSent += length;
    if (isDataVerb(type)) {
      clientDataSent += length;
      uint32_t header = verbs::verbHeaderLength(verb);
      if (fromAgent) {
        agentDataRecv += length - header;
      } else {
        serverDataRecv += length;
      }
    }
  }
  return rc;
}

int DccVsLanFreeProtocol::ProxyVerbToServer(DccVirtualServerSession* /*clientSess*/,
                                            uint8_t* verb, void* /*unused*/) {
  if (serverSess == nullptr || !serverSess->sessIsSignedOn()) return kRcNotSignedOn;
  return sendCopy(serverSess, verb, verbs::verbLength(verb), true);
}

int DccVsLanFreeProtocol::ProxyVerbToStorageAgent(DccVirtualServerSession* /*clientSess*/,
                                                  uint8_t* verb, void* /*unused*/) {
  if (agentSess == nullptr || !agentSess->sessIsSignedOn()) return kRcNotSignedOn;
  return sendCopy(agentSess, verb, verbs::verbLength(verb), true);
}

// Everything but kDestAgent goes to the server, including kDestUnknown. A Ping that arrives
// between BeginTxn and the first object verb therefore goes to the server and leaves the
// transaction deferred.
int DccVsLanFreeProtocol::forward(uint8_t* verb) {
  DccVirtualServerSession* client = clientSess.load();
  return txnDest.load() == kDestAgent ? ProxyVerbToStorageAgent(client, verb, nullptr)
                                      : ProxyVerbToServer(client, verb, nullptr);
}

// ---- Transactions ------------------------------------------------------------------

int DccVsLanFreeProtocol::settleOnServer() {
  // For verbs that give no reason to choose the agent. The kept BeginTxn must reach the server
  // before the verb does; if the transaction is already settled, nothing is sent and its
  // destination stands.
  return deferred.load() ? SetTxnDestination(kDestServer) : 0;
}

// Ends the deferral: picks the peer, sends it the kept BeginTxn and, if one is pending, the kept
// group verb. Once deferred is 0 further calls do nothing, so one transaction is not split by a
// later choice. An agent that cannot be reached is no error here, and callers must read txnDest
// afterwards instead of assuming they got the agent.
int DccVsLanFreeProtocol::SetTxnDestination(int destination) {
  if (!deferred.load()) return 0;
  if (destination == kDestAgent && CheckSession(kDestAgent) != 0) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__,
               "SetTxnDestination: the storage agent cannot be reached; the transaction goes "
               "to the server.\n");
    destination = kDestServer;
  }
  if (destination != kDestAgent) destination = kDestServer;
  deferred = 0;
  txnDest = destination;
  // Read and cleared once, before the first attempt. The local copy keeps the answer, so the
  // second attempt on the server sends the group verb too.
  bool withGroup = groupPending.exchange(0) != 0;
  auto sendKept = [&](DccVirtualServerSession* sess) {
    int rc = sendCopy(sess, keptBeginTxn.data(), static_cast<uint32_t>(keptBeginTxn.size()),
                      false);
    if (rc == 0 && withGroup)
      rc = sendCopy(sess, keptGroupHandler.data(),
                    static_cast<uint32_t>(keptGroupHandler.size()), false);
    return rc;
  };
  int rc = sendKept(destination == kDestAgent ? agentSess : serverSess);
  // CheckSession can succeed and the send still fail. The server then gets the whole kept sequence
  // from the start, BeginTxn first; only a failure there is returned.
  if (rc != 0 && destination == kDestAgent) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__,
               "SetTxnDestination: Error %d sending to the storage agent; the transaction goes "
               "to the server.\n", rc);
    txnDest = kDestServer;
    rc = sendKept(serverSess);
  }
  return rc;
}

// Looks up the management class the verb names and reads its LAN-free setting. A missing policy,
// class or copy group leaves the setting at 0, which means the server. For example, a backup
// insert whose backupCG has flag4120 equal to kLanFreeDestinationOn goes to the agent, and without
// a backupCG to the server.
int DccVsLanFreeProtocol::chooseDestinationFromClass(uint8_t* verb, uint32_t type) {
  auto* policy = GvsAnchorP != nullptr
                     ? static_cast<policyObject_t*>(GvsAnchorP->get(kPolicySlot))
                     : nullptr;
  uint32_t mcId = 0;
  uint32_t cgId = 0;
  int archive = 0;
  int rc = cu->vscuReadMCFromVerb(serverSess, verb, codePageOf(serverSess), policy, &mcId, &cgId,
                                  &archive);
  if (rc != 0) return rc;
  S_mclass* mc = policy != nullptr ? policy->psqGetMC_N(policy, mcId, 1) : nullptr;
  bool migrate = type == kMigrIns || type == kMigrInsNorm;
  uint8_t setting = 0;
  if (mc != nullptr) {
    S_copyGroup* group = nullptr;
    // This verb serves backup and archive alike, so the archive flag read from it selects the
    // group; for the inserts the verb type does. Migration uses no copy group but a flag of the
    // class itself.
    if (type == kVsTxnMcSetting) {
      group = archive ? mc->archiveCG : mc->backupCG;
    } else if (type == kArchIns || type == kArchInsNorm) {
      group = mc->archiveCG;
    } else if (!migrate) {
      group = mc->backupCG;
    }
    setting = migrate ? mc->flag3080 : group != nullptr ? group->flag4120 : 0;
  }
  bool toAgent = TEST_FORCELANFREEDEST.on || setting == vserver::kLanFreeDestinationOn;
  // Applies even when the test flag forces the agent: without this bit in the server's function
  // map, migrated objects stay on the server.
  if (toAgent && migrate &&
      (serverSess == nullptr || !serverSess->sessTestFuncMap(vsSessPeerFuncMap, kMapLanFreeMigrate)))
    toAgent = false;
  if (!toAgent) return SetTxnDestination(kDestServer);
  if (lanFreeReported.exchange(1) == 0) traceMessage(13380);
  return SetTxnDestination(kDestAgent);
}

// ---- Verb handlers -----------------------------------------------------------------

int DccVsLanFreeProtocol::handlePing(uint8_t* verb) {
  // Kept before the first send, because the same Ping is sent once more if the session has to be
  // reopened. If reopening fails, the result of the first attempt is returned and ends the loop.
  keptPing.assign(verb, verb + verbs::verbLength(verb));
  int rc = forward(verb);
  if (rc >= 0) return rc;
  int destination = txnDest.load();
  if (CheckSession(destination) != 0) return rc;
  DccVirtualServerSession* sess = destination == kDestAgent ? agentSess : serverSess;
  return sendCopy(sess, keptPing.data(), static_cast<uint32_t>(keptPing.size()), true);
}

int DccVsLanFreeProtocol::handleSignOff(uint8_t* verb) {
  // Must come before the tests below, since AllowPingFromSignOff requires this flag. It also keeps
  // endClientLoop from sending the server a second farewell.
  signOffReceived = 1;
  if (serverSess == nullptr || !serverSess->sessIsSignedOn()) return 0;
  int rc = 0;
  if (serverSess->sessTestFuncMap(vsSessPeerFuncMap, kMapSignOffEnhanced)) {
    rc = cu->vscuSendSignOffEnhanced(serverSess);
  } else if (AllowPingFromSignOff(clientSess.load())) {
    // The server's answer makes the server listener send the real SignOff.
    rc = cu->vscuSendPing(serverSess);
  } else {
    return ProxyVerbToServer(clientSess.load(), verb, nullptr);
  }
  if (rc == 0) rc = serverSess->sessFlush();
  return rc;
}

int DccVsLanFreeProtocol::handleCrc(uint8_t* verb) {
  // The type of the following verb is read from inside this one, so a shorter verb is refused
  // before the read.
  if (verbs::verbLength(verb) < kCrcLength) return vserver::kVsRcSessionError;
  uint32_t following = GetFour(verb + kCrcFollowingOffset);
  // While the transaction is deferred its peer has not seen BeginTxn, and forward would send the
  // CRC verb ahead of it to the server. So it is dropped.
  if (deferred.load() || relayHandles(following)) return 0;
  return forward(verb);
}

int DccVsLanFreeProtocol::handleGroupHandler(uint8_t* verb) {
  uint32_t length = verbs::verbLength(verb);
  // The action is the two bytes at offsets 12 and 13, hence at least 14 bytes.
  if (length < 14) return vserver::kVsRcSessionError;
  uint16_t action = GetTwo(verb + 12);
  if (action == kGroupAssignTo || action == kGroupRemove) {
    int rc = settleOnServer();
    return rc != 0 ? rc : forward(verb);
  }
  keptGroupHandler.assign(verb, verb + length);
  // With BeginTxn still held back, the group verb has to wait too; SetTxnDestination sends it
  // right behind BeginTxn. A second one before that replaces the first. In a settled transaction
  // it goes out at once but unflushed, along with the next flushed verb.
  if (deferred.load()) {
    groupPending = 1;
    return 0;
  }
  return sendCopy(txnDest.load() == kDestAgent ? agentSess : serverSess, verb, length, false);
}

// A restore picks its own peer, without the deferral of transactions. An older server or a restart
// value of 2 sends the verb unchanged to the server; otherwise the date read from the verb
// decides, and the verb is extended with the agent's name before it goes out.
int DccVsLanFreeProtocol::routeRestore(uint8_t* verb) {
  restoreActive = 1;
  DccVirtualServerSession* client = clientSess.load();
  if (serverSess == nullptr || !serverSess->sessTestFuncMap(vsSessPeerFuncMap, kMapServerV42)) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "ExecuteProtocol(%p): server is not MAP_SERVER_V42 or higher.\n",
               static_cast<void*>(this));
    txnDest = kDestServer;
    return ProxyVerbToServer(client, verb, nullptr);
  }
  uint8_t processLAN = 0;
  uint8_t restart = 0;
  nfDate stamp{};
  int rc = cu->vscuReadRestInfoFromVerb(serverSess, verb, &processLAN, &restart, &stamp);
  if (rc != 0) return rc;
  if (restart == 2) {
    (void)CheckSession(kDestServer);
    return ProxyVerbToServer(client, verb, nullptr);
  }
  nfDate minusInfinite{};
  dateSetMinusInfinite(&minusInfinite);
  // A stamp of minus infinity means the server, any other date the agent, and the test flag forces
  // the agent. The comparison is bytewise, which is why both dates start out zero-initialised.
  int destination = memcmp(&stamp, &minusInfinite, sizeof stamp) == 0 && !TEST_FORCELANFREEDEST.on
                        ? kDestServer
                        : kDestAgent;
  // Unlike in SetTxnDestination there is no fallback: if the agent cannot be reached, the error is
  // returned and the client loop ends.
  if (destination == kDestAgent && (rc = CheckSession(kDestAgent)) != 0) return rc;
  txnDest = destination;
  DccVirtualServerSession* sess = destination == kDestAgent ? agentSess : serverSess;
  if (sess == nullptr || !sess->sessIsSignedOn()) return kRcNotSignedOn;
  uint8_t* buffer = sess->getSessionBuffer();
  if (buffer == nullptr) return kRcNoBuffer;
  uint32_t length = verbs::verbLength(verb);
  memcpy(buffer, verb, length);
  DString name = agentName;
  rc = cu->vscuInsertRestInfoIntoVerb(sess, buffer, codePageOf(sess), &processLAN, &name);
  if (rc != 0) {
    sess->returnSessionBuffer(buffer);
    return rc;
  }
  // The insertion can change the verb's length in the buffer, so it is read again and not taken
  // from the client's verb.
  uint32_t grown = verbs::verbLength(buffer);
  rc = sess->sessSendVerb(buffer);
  if (rc == 0) {
    countSent(sess, verb, grown);
    rc = sess->sessFlush();
  }
  return rc;
}

// The client's query is not passed on. Its node name is read out and a new, enhanced query is sent
// that also carries the agent's name.
int DccVsLanFreeProtocol::DoPSQry(DccVirtualServerSession* /*clientSess*/,
                                  DccVirtualServerSession* server, uint8_t* verb) {
  if (server == nullptr || !server->sessIsSignedOn()) return kRcNotSignedOn;
  DString node;
  uint8_t cs = codePageOf(server);
  int rc = cu->vscuGetPSQry(server, cs, verb, &node);
  if (rc != 0) return rc;
  DString name = agentName;
  rc = cu->vscuSendPSQryEnhanced(server, cs, node, name);
  if (rc == 0) rc = server->sessFlush();
  return rc;
}

int DccVsLanFreeProtocol::DoCSQryPending(DccVirtualServerSession* client,
                                         DccVirtualServerSession* server, uint8_t* verb) {
  if (server == nullptr || !server->sessIsSignedOn()) return kRcNotSignedOn;
  uint8_t cs = codePageOf(server);
  DString node;
  DString hl;
  DString ll;
  uint32_t addressType = 0;
  int withAddress = 0;
  int rc = cu->vscuGetCSQryPending(server, cs, verb, &node, &addressType, &hl, &ll, &withAddress);
  if (rc != 0) return rc;
  // Without an address there is nothing to resolve, and the client's verb goes to the server as it
  // came. A host that cannot be resolved takes the same way out below.
  if (!withAddress || hl.isEmpty()) return ProxyVerbToServer(client, verb, nullptr);
  char ip[256] = {};
  // The array is both input and output: it goes in with the host name and comes back with the IP
  // address that the new query carries.
  hl.copyTo(ip, sizeof ip);
  rc = psTcpGetIpString(serverComm, ip);
  if (rc != 0) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "DoCSQryPending: failed to resolve host %s, rc = %d\n",
               hl.getAsString(), rc);
    return ProxyVerbToServer(client, verb, nullptr);
  }
  if (TR_SESSION) trPrintf(__FILE__, __LINE__, "DoCSQryPending: will use %s ip address\n", ip);
  DString address(ip);
  rc = cu->vscuSendCSQryPending(server, cs, node, addressType, address, ll);
  if (rc == 0) rc = server->sessFlush();
  return rc;
}

// The answer stays in the relay: the options go into lanFreeOpts, which the destructor wipes, and
// the verifier into the client session. It is not forwarded to either peer.
int DccVsLanFreeProtocol::DoGetClientInfoResp(DccVirtualServerSession* client,
                                              DccVirtualServerSession* server, uint8_t* verb) {
  DString verifier;
  int rc = cu->vscuGetGetClientInfoResp(client, verb, codePageOf(server), &verifier, &lanFreeOpts,
                                        sizeof lanFreeOpts);
  if (rc == 0) keepVerifier(client, &verifier);
  return rc;
}

void DccVsLanFreeProtocol::keepVerifier(DccVirtualServerSession* client, DString* verifier) {
  // An empty verifier must not overwrite one that the client session already holds.
  if (verifier->isEmpty()) return;
  client->sessSetString(vsSessClientInfo, *verifier);
  // The local copy of the password goes at once.
  verifier->ensureCapacity(verifier->length() + 1);
  core::secureWipe(const_cast<char*>(verifier->getAsString()),
                   static_cast<size_t>(verifier->length()));
  verifier->clear();
}

int DccVsLanFreeProtocol::doGetStats(DccVirtualServerSession* client,
                                     DccVirtualServerSession* /*server*/, uint8_t* /*verb*/) {
  // Reading and resetting is one atomic step, so bytes counted by another thread meanwhile are not
  // lost but fall into the next answer. Each answer covers the time since the last one, and the
  // destructor's trace shows only what came after it.
  uint64_t sent = agentBytesSent.exchange(0);
  uint64_t received = agentBytesRecv.exchange(0);
  uint64_t dataSent = agentDataSent.exchange(0);
  uint64_t dataReceived = agentDataRecv.exchange(0);
  int rc = cu->vscuGetStatsResp(client, sent, received, dataSent, dataReceived);
  if (rc == 0) rc = client->sessFlush();
  return rc;
}

// True only for sign-on types 4 and 5, after a SignOff and with the last transaction ended.
// BeginTxn clears txnEnded, so a SignOff in the middle of a transaction gets false and the plain
// SignOff is used.
bool DccVsLanFreeProtocol::AllowPingFromSignOff(DccVirtualServerSession* client) {
  if (client == nullptr) return false;
  uint8_t type = client->sessGetUint8(vsSessSignOnType);
  return (type == 4 || type == 5) && signOffReceived.load() && txnEnded.load();
}

// ---- The client loop -----------------------------------------------------------------

int DccVsLanFreeProtocol::ExecuteProtocol(DccVirtualServerSession* client) {
  // Returns before clientSess is set and without the closing steps, since no verb has been handled
  // yet.
  if (client == nullptr || cu == nullptr || memPool <= 0 || !condReady)
    return vserver::kVsRcNoMemory;
  clientSess = client;
  int rc = 0;
  for (;;) {
    uint8_t* verb = nullptr;
    rc = client->sessRecvVerb(&verb);
    if (rc != 0) break;
    uint32_t type = vserver::vsVerbCode(verb);
    uint32_t length = verbs::verbLength(verb);
    clientBytesRecv += length;
    if (isDataVerb(type)) clientDataRecv += length;
    bool signOff = false;
    switch (type) {
      case kIdentify:
        rc = DoIdentify(client, serverSess, verb);
        break;
      case kSignOn:
        rc = DoSignOn(client, serverSess, verb);
        break;
      case kSignOnEnhanced:
        rc = DoSignOnEnhanced(client, serverSess, verb);
        break;
      case kSignOnEnhanced2:
        rc = DoSignOnEnhanced2(client, serverSess, verb);
        break;
      case kCSQryPending:
        rc = DoCSQryPending(client, serverSess, verb);
        break;
      case kPSQry:
        rc = settleOnServer();
        if (rc == 0) rc = DoPSQry(client, serverSess, verb);
        break;
      case kGetClientInfoResp:
        rc = DoGetClientInfoResp(client, serverSess, verb);
        break;
      case kGetStats:
        rc = doGetStats(client, serverSess, verb);
        break;
      case kBeginTxn:
      case kBeginTxnEnhanced:
        // Nothing is sent yet. Example: BeginTxn is kept, a BackIns chooses the agent, which then
        // gets BeginTxn and BackIns, and EndTxn follows to the agent through txnDest. The bytes
        // are copied because the verb pointer holds only until the next receive.
        keptBeginTxn.assign(verb, verb + length);
        deferred = 1;
        txnDest = kDestUnknown;
        txnEnded = 0;
        break;
      case kEndTxn:
      case kEndTxnEnhanced:
        // A transaction without any object verb is still deferred here. It is settled on the
        // server, which so gets BeginTxn before EndTxn.
        rc = settleOnServer();
        if (rc == 0) rc = forward(verb);
        txnEnded = 1;
        break;
      case kPing:
        rc = handlePing(verb);
        break;
      case kSignOff:
        rc = handleSignOff(verb);
        signOff = true;
        break;
      case kBackIns: case kBackInsNorm: case kBackInsEnhanced: case kBackInsNormEnhanced:
      case kArchIns: case kArchInsNorm: case kMigrIns: case kMigrInsNorm: case kData:
      case kExtData:
        if (deferred.load()) rc = chooseDestinationFromClass(verb, type);
        if (rc == 0) rc = forward(verb);
        break;
      case kObjRtrv:
      case kObjRtrvPartial:
        // A retrieve names no management class to look up, so the agent is tried first. forward
        // then follows txnDest, which is the server if the agent failed.
        if (deferred.load()) rc = SetTxnDestination(kDestAgent);
        if (rc == 0) rc = forward(verb);
        break;
      case kMigrRtrv:
      case kMigrRtrvPartial:
        if (deferred.load()) rc = SetTxnDestination(kDestAgent);
        if (rc == 0) {
          bool toAgent = serverSess != nullptr &&
                         serverSess->sessTestFuncMap(vsSessPeerFuncMap, kMapLanFreeMigrate) &&
                         txnDest.load() == kDestAgent;
          rc = toAgent ? ProxyVerbToStorageAgent(client, verb, nullptr)
                       : ProxyVerbToServer(client, verb, nullptr);
        }
        break;
      case kNoQueryRestore:
      case kNoQueryRestoreEnh:
        rc = routeRestore(verb);
        break;
      case kGroupHandler:
        rc = handleGroupHandler(verb);
        break;
      case kVsTxnMcSetting:
        // Only chooses the destination: the peers never see it.
        if (deferred.load()) rc = chooseDestinationFromClass(verb, type);
        break;
      case kCrc:
        rc = handleCrc(verb);
        break;
      default:
        // An unknown verb must not overtake the kept BeginTxn. Outside a transaction it follows
        // txnDest, which EndTxn leaves as it was.
        rc = settleOnServer();
        if (rc == 0) rc = forward(verb);
        break;
    }
    if (rc != 0) {
      if (TR_SESSION)
        trPrintf(__FILE__, __LINE__, "ExecuteProtocol(%p): verb %X ends the relay with %d.\n",
                 static_cast<void*>(this), type, rc);
      break;
    }
    if (signOff) break;
  }
  // Reached on every way out of the loop: SignOff, a failed receive or a failed verb. The result
  // of the loop is returned, not that of the closing steps.
  endClientLoop();
  wipeVerifier();
  return rc;
}

void DccVsLanFreeProtocol::wipeVerifier() {
  DccVirtualServerSession* client = clientSess.load();
  // Setting the attribute wipes the verifier it held.
  if (client != nullptr) client->sessSetString(vsSessClientInfo, DString());
}

// The flag decides, not the post: a post merely wakes the loop early for another look. Because
// each wait lasts at most stepMs, a missed post costs one step and not the whole limit. False
// means that the listener did not report in time.
bool DccVsLanFreeProtocol::waitListenerStarted(int listener) {
  const std::atomic<int>& flag = listener == kListenAgent ? agentListening : serverListening;
  vserver::LanFreeWaits waits = vserver::lanFreeWaits();
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waits.listenerStartMs);
  while (!flag.load() && std::chrono::steady_clock::now() < end) {
    pkAcquireMutex(cond.mutex);
    if (!cond.posted) pkTimedWaitCb(&cond, waits.stepMs);
    cond.posted = 0;
    pkReleaseMutex(cond.mutex);
  }
  return flag.load() != 0;
}

// Returns nothing: the time may have run out with a listener still running, so shutDownSession
// checks the flags again.
void DccVsLanFreeProtocol::waitListenersEnd(int milliseconds) {
  vserver::LanFreeWaits waits = vserver::lanFreeWaits();
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while ((serverListening.load() || agentListening.load()) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(waits.stepMs));
}

void DccVsLanFreeProtocol::shutDownSession(DccVirtualServerSession* sess, Comm_p* comm) {
  if (sess == nullptr) return;
  bool agent = sess == agentSess;
  const std::atomic<int>& flag = agent ? agentListening : serverListening;
  // Has to be set before the shut-down, while the listener may still be using the session's
  // buffers.
  if (flag.load()) sess->setKeepBuffers(1);
  if (comm != nullptr && sess->sessIsSignedOn()) psTcpShutDown(comm);
  // The close frees what a running listener still reads: a listener that
  // does not end after the shut-down leaves the close to the destructor.
  vserver::LanFreeWaits waits = vserver::lanFreeWaits();
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waits.listenersEndMs);
  while (flag.load() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Neither joined nor closed in this case. The thread stays marked as started, so the destructor
  // joins it before freeing the session.
  if (flag.load()) return;
  joinListener(&listeners[agent ? kListenAgent : kListenServer]);
  sess->sessClose();
}

// Says goodbye to the agent, then to the server if the client left without a SignOff, and only
// then takes the connections down. The waits add up: with listenersEndMs at 2000, listeners that
// hang cost 2 seconds here and 2 more in each shutDownSession, besides agentEndMs.
void DccVsLanFreeProtocol::endClientLoop() {
  protocolEnding = 1;
  DccVirtualServerSession* client = clientSess.load();
  vserver::LanFreeWaits waits = vserver::lanFreeWaits();
  if (agentSess != nullptr && agentSess->sessIsSignedOn()) {
    pkAcquireMutex(cond.mutex);
    // Cleared before the send, so an old post is not taken for the agent's reaction. A post that
    // comes between the send and the wait stays visible, because posted is tested under the mutex.
    cond.posted = 0;
    pkReleaseMutex(cond.mutex);
    int rc = 0;
    if (agentSess->sessTestFuncMap(vsSessPeerFuncMap, kMapSignOffEnhanced)) {
      rc = cu->vscuSendSignOffEnhanced(agentSess);
    } else if (AllowPingFromSignOff(client)) {
      rc = cu->vscuSendPing(agentSess);
    } else {
      rc = cu->vscuSendSignOff(agentSess);
    }
    if (rc == 0) agentSess->sessFlush();
    pkAcquireMutex(cond.mutex);
    // Without a running agent listener nobody would read the agent's answer, so there is nothing
    // to wait for.
    if (!cond.posted && agentListening.load()) pkTimedWaitCb(&cond, waits.agentEndMs);
    pkReleaseMutex(cond.mutex);
  }
  if (!signOffReceived.load() && serverSess != nullptr && serverSess->sessIsSignedOn() &&
      client != nullptr) {
    uint8_t type = client->sessGetUint8(vsSessSignOnType);
    if (type == 4 || type == 5) {
      // Set before the Ping, so that the flag already stands when the server's answer arrives. It
      // is also set after the agent's farewell above, which therefore did not use the Ping if the
      // client sent no SignOff.
      signOffReceived = 1;
      if (cu->vscuSendPing(serverSess) == 0) serverSess->sessFlush();
    }
  }
  waitListenersEnd(waits.listenersEndMs);
  shutDownSession(serverSess, serverComm);
  shutDownSession(agentSess, agentComm);
}
