// The LAN-free relay's two outbound sessions: the client's Identify makes
// the relay ask the storage agent where the server is, report the agent to
// the client and connect to the server; the client's sign-on verbs pass to
// the server and are kept on the client session, so that the relay can
// later sign on to either peer by itself, the challenge-response
// authentication included.
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/comm/comm_object.h"
#include "common/comm/crypto.h"
#include "common/comm/logon.h"
#include "common/comm/shm_method.h"
#include "common/comm/tcp_method.h"
#include "common/core/byte_buffer.h"
#include "common/core/dates.h"
#include "common/core/fifo_queue.h"
#include "common/core/tracked_memory.h"
#include "common/core/secure_wipe.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/big_endian.h"
#include "common/platform/comm_loader.h"
#include "common/platform/process.h"
#include "common/platform/trusted_agent.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/verb_framing.h"
#include "common/vserver/lanfree_protocol.h"
#include "common/vserver/lanfree_verb_codes.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vserver_constants.h"

using namespace vserver::lanfree;

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcAuthFailed = 137;
constexpr int kRcListenerNotStarted = -1;
constexpr uint8_t kCipherDes = 1;
constexpr uint32_t kAuthBufferSize = 64;
constexpr uint32_t kSignOnEnhanced2Fixed = 41;
constexpr uint32_t kTcpipAddrRef = 33;
constexpr uint8_t kFieldBinaryText = 11;
constexpr uint16_t kEventVectorRoom = 1024;
constexpr uint32_t kSavedIdentifyRoom = 65535;
constexpr int kPortTextMax = 31;

uint8_t codePageOf(DccVirtualServerSession* sess) {
  // Without a session the answer is 21, the same value DoLogon assumes until the peer has
  // identified itself.
  return sess != nullptr ? sess->sessGetUint8(vsSessCodePage) : 21;
}

// Copies at most maxChars characters and at most room - 1, and always ends the result with a zero.
// The source may lack a terminator within maxChars. With room 65 and maxChars 64, up to 64
// characters are copied. Room must be at least 1, since room - 1 would wrap at 0.
void copyField(char* to, size_t room, const char* from, size_t maxChars) {
  size_t n = strnlen(from, maxChars < room - 1 ? maxChars : room - 1);
  memcpy(to, from, n);
  to[n] = 0;
}

// The TCP options of an outbound connection, from the client's settings.
TcpCommInfo tcpOptionsFrom(const lanFreeOptions& o, const char* address, int port, int window) {
  TcpCommInfo block{};
  block.serverPort = port;
  block.clientPort = o.tcpClientPort;
  copyField(block.serverAddress, sizeof block.serverAddress, address, 64);
  block.windowSize = window;
  block.buffSize = static_cast<int32_t>(o.tcpBuffSize);
  block.debug = o.tcpDebug;
  block.noDelay = o.tcpNoDelay;
  // The option may fill its whole array without a terminator, hence the bounded length. The field
  // in the block needs one byte more than the option for the zero.
  size_t icss = strnlen(o.icssName, sizeof o.icssName);
  memcpy(block.icssName, o.icssName, icss);
  block.icssName[icss] = 0;
  return block;
}

// Key, challenge and answers of one authentication: wiped when done.
struct AuthWork {
  // Wiping in the destructor covers every early return of Authenticate.
  ~AuthWork() {
    core::secureWipe(key, sizeof key);
    core::secureWipe(challenge, sizeof challenge);
    core::secureWipe(plain, sizeof plain);
    core::secureWipe(password, sizeof password);
  }
  unsigned char key[16] = {};
  unsigned char challenge[16] = {};
  unsigned char plain[2][kAuthBufferSize] = {};
  char password[8193] = {};
};

// Owns the cipher object, so that each return of Authenticate deletes it; deleting null is
// harmless.
struct CryptoHolder {
  ~CryptoHolder() { delete crypto; }
  Crypto* crypto = nullptr;
};

}  // namespace

// ---- Outbound sessions -------------------------------------------------------------

int DccVsLanFreeProtocol::newOutboundSession(const char* who, Comm_p** comm,
                                             DccVirtualServerSession** sess,
                                             OutboundBuffers* buffers) {
  // An existing session is kept as it is and not opened here. When a later step fails, what was
  // made so far stays in the caller's pointers, and freeOutboundSession can release it because it
  // tests each for null.
  if (*sess != nullptr) return 0;
  if (memPool <= 0) return kRcNoMemory;
  *comm = commNewCommMethod(memPool);
  if (*comm == nullptr) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__,
               "%s: Error: Insufficient memory to allocate comm object.\n", who);
    return kRcNoMemory;
  }
  if (buffers->pool == nullptr) {
    buffers->pool = newfifoObject();
    if (buffers->pool == nullptr) return kRcNoMemory;
    for (int i = 0; i < vserver::kLanFreeSessionBuffers; ++i) {
      auto* buffer = static_cast<uint8_t*>(vltMalloc(kCommBufferSize, __FILE__, __LINE__));
      if (buffer == nullptr) return kRcNoMemory;
      // Each buffer is recorded as owned before it enters the queue. The queue only lends buffers
      // out, while the owned list is what they are freed from.
      buffers->owned.push_back(buffer);
      fifoQinsert(buffers->pool, buffer);
    }
  }
  // The peers' verbs may be as large as the client's.
  (*comm)->largeBufferFlag = 1;
  *sess = new (std::nothrow) DccVirtualServerSession(*comm, vserver::kSessionSize);
  if (*sess == nullptr) return kRcNoMemory;
  (*sess)->lendBuffers(buffers->pool, &buffers->recvCell);
  (*sess)->sessSetBool(vsSessLargeVerbs, 1);
  return 0;
}

void DccVsLanFreeProtocol::freeOutboundSession(Comm_p** comm, DccVirtualServerSession** sess,
                                               OutboundBuffers* buffers) {
  // The order matters: the session uses the comm object and the lent buffers, so it is closed,
  // terminated and deleted before either of them goes.
  if (*sess != nullptr) {
    (*sess)->sessClose();
    (*sess)->sessTerm();
    delete *sess;
    *sess = nullptr;
  }
  if (*comm != nullptr) {
    commDestroyCommMethod(*comm);  // its memory goes with the pool
    *comm = nullptr;
  }
  if (buffers->pool != nullptr) {
    deletefifoObject(buffers->pool);
    buffers->pool = nullptr;
  }
  // Freeing goes through the owned list and not the queue, so a buffer that was out on loan when
  // the session ended is released as well.
  for (uint8_t* b : buffers->owned) vltFree(b, __FILE__, __LINE__);
  buffers->owned.clear();
}

static int openSession(DccVirtualServerSession* sess) {
  // Initialisation happens only in state sUninit, so a session that has been initialised before is
  // just opened again.
  if (sess->sessState() == sUninit) {
    if (int rc = sess->sessInit(); rc != 0) return rc;
  }
  return sess->sessOpen();
}

int DccVsLanFreeProtocol::setAgentWindowSize(int windowSize) {
  // Only the default window is replaced for the agent; any other value the client chose is used
  // unchanged.
  return windowSize == vserver::kLanFreeDefaultWindow ? vserver::kLanFreeAgentWindow : windowSize;
}

int DccVsLanFreeProtocol::CreateSessionToStorageAgent() {
  int rc = newOutboundSession("CreateSessiontoStorageAgent", &agentComm, &agentSess,
                              &agentBuffers);
  if (rc != 0) return rc;
  const lanFreeOptions& o = lanFreeOpts;
  int method = o.lanFreeCommMethod;
  // Each branch loads the method first and then hands over its options, and both come before
  // openSession. A failed load returns at once, with the session object left in place.
  switch (method) {
    case kCommMethodTcpIp:
    case kCommMethodTcpIpV6: {
      if ((rc = agentComm->commLoad(agentComm, static_cast<uint16_t>(method))) != 0) return rc;
      // One byte larger than the option, which may fill its field without a terminator.
      // tcpOptionsFrom then takes at most 64 characters of it.
      char address[sizeof o.lanFreeTcpServerAddress + 1] = {};
      copyField(address, sizeof address, o.lanFreeTcpServerAddress,
                sizeof o.lanFreeTcpServerAddress);
      TcpCommInfo block =
          tcpOptionsFrom(o, address, o.lanFreeTcpPort, setAgentWindowSize(o.tcpWindowSize));
      TcpLoadCommObjOptions(agentComm, &block);
      break;
    }
    case kCommMethodNamedPipe: {
      if ((rc = agentComm->commLoad(agentComm, kCommMethodNamedPipe)) != 0) return rc;
      NpCommInfo block{};
      copyField(block.pipeName, sizeof block.pipeName, vserver::kLanFreePipeName, 16);
      NpLoadCommObjOptions(agentComm, &block);
      break;
    }
    case kCommMethodSharedMemory: {
      if ((rc = agentComm->commLoad(agentComm, kCommMethodSharedMemory)) != 0) return rc;
      ShmCommInfo block{};
      block.port = o.lanFreeShmPort;
      ShmLoadCommObjOptions(agentComm, &block);
      break;
    }
    default:
      if (TR_SESSION)
        trPrintf(__FILE__, __LINE__, "Invalid lanfree comm method %d specified.\n", method);
      // Without a method the open would succeed on no connection at all.
      return kCommRcNotSupported;
  }
  return openSession(agentSess);
}

int DccVsLanFreeProtocol::CreateSessionToServer() {
  int rc = newOutboundSession("CreateSessionToServer", &serverComm, &serverSess, &serverBuffers);
  if (rc != 0) return rc;
  const lanFreeOptions& o = lanFreeOpts;
  // Anything but TCP/IP version 6 becomes plain TCP/IP. A client that is set to shared memory, for
  // example, still gets a TCP connection to the server, because the agent reports the server as an
  // address and a port.
  uint16_t method = o.commMethod == kCommMethodTcpIpV6 ? kCommMethodTcpIpV6 : kCommMethodTcpIp;
  if ((rc = serverComm->commLoad(serverComm, method)) != 0) return rc;
  // The port arrives from the agent as text. The copy is bounded to 31 characters, and atoi turns
  // text that does not begin with a number into 0.
  char port[kPortTextMax + 1] = {};
  serverPort.copyTo(port, sizeof port);
  TcpCommInfo block =
      tcpOptionsFrom(o, serverAddress.getAsString(), atoi(port), o.tcpWindowSize);
  TcpLoadCommObjOptions(serverComm, &block);
  return openSession(serverSess);
}

int DccVsLanFreeProtocol::GetServerConnectionInfoFromStorageAgent(DFccBuffer* identify) {
  int rc = cu->vscuSendIdentify(agentSess);
  // The request must be flushed before the answer is awaited, or both sides could wait for each
  // other.
  if (rc == 0) rc = agentSess->sessFlush();
  if (rc != 0) return rc;
  uint8_t charSet = 0;
  uint8_t funcMap[16] = {};
  // No verb is passed in, so this call reads the answer from the session itself. That works
  // because no listener is receiving on the agent's session yet. The identify buffer is filled for
  // DoIdentify, which reports the agent to the client with it.
  rc = cu->vscuGetIdentifyResp(agentSess, nullptr, nullptr, &charSet, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, funcMap, identify);
  if (rc != 0) return rc;
  // The code page is taken over before the configuration is queried, since the address, port and
  // agent name below are decoded with the same charSet.
  agentSess->sessSetUint8(vsSessCodePage, charSet);
  agentSess->sessSetFuncMap(vsSessPeerFuncMap, funcMap);
  rc = cu->vscuSendQueryConfig(agentSess);
  if (rc == 0) rc = agentSess->sessFlush();
  if (rc == 0)
    rc = cu->vscuGetQueryConfigResp(agentSess, charSet, &serverAddress, &serverPort, &agentName);
  if (rc != 0) return rc;
  if (TR_SESSION)
    trPrintf(__FILE__, __LINE__,
             "GetServerConnectionInfoFromStorageAgent: server %s port %s, storage agent %s\n",
             serverAddress.getAsString(), serverPort.getAsString(), agentName.getAsString());
  // The needed answers are already in hand, so a failed sign-off is ignored. The session is closed
  // but not deleted, and DoLogon can open the same object later.
  if (cu->vscuSendSignOff(agentSess) == 0) agentSess->sessFlush();
  agentSess->sessClose();
  return 0;
}

// ---- Identify and the client's sign-on ---------------------------------------------

int DccVsLanFreeProtocol::DoIdentify(DccVirtualServerSession* client,
                                     DccVirtualServerSession* /*server*/, uint8_t* verb) {
  // The Identify is forwarded only as the last step, after another verb has been received on the
  // client's session. The copy keeps its bytes independent of the receive buffer.
  std::vector<uint8_t> identify(verb, verb + verbs::verbLength(verb));
  // This exchange has to come first: it fills lanFreeOpts, from which both outbound connections
  // take their method, ports and windows.
  int rc = cu->vscuSendGetClientInfo(client);
  if (rc == 0) rc = client->sessFlush();
  if (rc != 0) return rc;
  DString verifier;
  rc = cu->vscuGetGetClientInfoResp(client, nullptr, 21, &verifier, &lanFreeOpts,
                                    sizeof lanFreeOpts);
  if (rc != 0) return rc;
  keepVerifier(client, &verifier);
  if ((rc = CreateSessionToStorageAgent()) != 0) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "DoIdentify: Error %d connecting to the storage agent.\n", rc);
    return rc;
  }
  DFccBuffer agentIdentify(kSavedIdentifyRoom);
  if ((rc = GetServerConnectionInfoFromStorageAgent(&agentIdentify)) != 0) return rc;
  // The client gets the agent's identification before the server's, which can only follow once the
  // Identify has been forwarded below.
  rc = cu->vscuSendSAIdentifyResponse(client, &agentIdentify);
  if (rc == 0) rc = client->sessFlush();
  if (rc != 0) return rc;
  if ((rc = CreateSessionToServer()) != 0) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "DoIdentify: Error %d connecting to the server.\n", rc);
    return rc;
  }
  pkAcquireMutex(cond.mutex);
  // Cleared before the thread starts. A post left over from earlier would end the wait too soon,
  // and clearing after the start could erase the new listener's own post.
  cond.posted = 0;
  pkReleaseMutex(cond.mutex);
  if ((rc = StartListenThread(kListenServer)) != 0) return rc;
  // A created thread is not yet a receiving one. The Identify is sent only after the listener has
  // reported in, because nothing else would take the server's answer.
  if (!waitListenerStarted(kListenServer)) {
    if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Error starting listen thread\n");
    return kRcListenerNotStarted;
  }
  // The server's IdentifyResp reaches the client through the listener.
  return ProxyVerbToServer(client, identify.data(), nullptr);
}

int DccVsLanFreeProtocol::DoSignOn(DccVirtualServerSession* client,
                                   DccVirtualServerSession* server, uint8_t* verb) {
  uint8_t version = 0, sessType = 0, idType = 0, matchMethod = 0;
  DString platform, id, owner, language, anyMatch, exactMatch;
  uint8_t funcMap[16] = {};
  // Everything is decoded into locals first. A verb that does not decode changes nothing on the
  // client's session and is not forwarded.
  int rc = cu->vscuGetSignOn(server, verb, codePageOf(server), &version, &platform, &sessType,
                             &idType, &id, &owner, &matchMethod, &language, &anyMatch,
                             &exactMatch, funcMap);
  if (rc != 0) return rc;
  client->sessSetString(vsSessNodeName, id);
  client->sessSetString(vsSessOwnerName, owner);
  client->sessSetString(vsSessPlatform, platform);
  client->sessSetUint8(vsSessSignOnType, sessType);
  client->sessSetUint8(vsSessAdminFlag, idType);
  client->sessSetUint8(vsSessSignOnOption, matchMethod);
  client->sessSetString(vsSessSignOnName, language);
  // Only the first character of each is kept, and an empty string becomes 0, so charAt is not
  // called on an empty string. DoLogon sends both characters again.
  client->sessSetChar(vsSessSignOnChar1, anyMatch.isEmpty() ? 0 : anyMatch.charAt(0));
  client->sessSetChar(vsSessSignOnChar2, exactMatch.isEmpty() ? 0 : exactMatch.charAt(0));
  client->sessSetFuncMap(vsSessClientFuncMap, funcMap);
  return ProxyVerbToServer(client, verb, nullptr);
}

int DccVsLanFreeProtocol::DoSignOnEnhanced(DccVirtualServerSession* client,
                                           DccVirtualServerSession* server, uint8_t* verb) {
  uint8_t applType = 0;
  uint16_t reqUseridAuths = 0;
  DString userId;
  // The null arguments are fields the relay does not keep. The three it reads are what DoLogon
  // needs to repeat this sign-on.
  int rc = cu->vscuGetSignOnEnhanced(server, verb, codePageOf(server), nullptr, nullptr, nullptr,
                                     nullptr, nullptr, &applType, &userId, &reqUseridAuths,
                                     nullptr);
  if (rc != 0) return rc;
  keepEnhancedSignOn(client, userId, applType, reqUseridAuths);
  return ProxyVerbToServer(client, verb, nullptr);
}

void DccVsLanFreeProtocol::keepEnhancedSignOn(DccVirtualServerSession* client,
                                              const DString& userId, uint8_t applType,
                                              uint16_t reqUseridAuths) {
  // DoLogon reads these three back. An empty userId stored here later means that only the node
  // authenticates.
  client->sessSetString(vsSessEnhNodeName, userId);
  client->sessSetUint8(vsSessEnhByte, applType);
  client->sessSetUint16(vsSessEnhValue, reqUseridAuths);
}

int DccVsLanFreeProtocol::DoSignOnEnhanced2(DccVirtualServerSession* client,
                                            DccVirtualServerSession* server, uint8_t* verb) {
  uint8_t applType = 0;
  uint16_t reqUseridAuths = 0;
  DString userId;
  uint8_t cs = codePageOf(server);
  int rc = cu->vscuGetSignOnEnhanced2(server, verb, cs, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, &applType, &userId, &reqUseridAuths, nullptr,
                                      nullptr);
  if (rc != 0) return rc;
  keepEnhancedSignOn(client, userId, applType, reqUseridAuths);
  // The sign-on data has already been kept at this point, so the client's session is updated even
  // when -1 is returned.
  if (server == nullptr || !server->sessIsSignedOn()) return -1;
  // The relay's own address on its server connection goes behind the verb.
  char address[256] = {};
  rc = psTcpGetIpString(serverComm, address);
  uint32_t length = verbs::verbLength(verb);
  uint32_t added = static_cast<uint32_t>(strnlen(address, sizeof address));
  // In four cases the verb goes on unchanged: the address could not be found, it is empty, the
  // verb has the extended code at offset 2, or the sum does not fit the two-byte length written
  // below. For example, 65530 bytes plus an address of 12 make 65542, more than 65535.
  if (rc != 0 || added == 0 || verb[2] == vserver::kExtVerbCode ||
      length + added > 0xFFFF) {
    if (rc != 0 && TR_SESSION)
      trPrintf(__FILE__, __LINE__, "Failed to resolve host for SignOnEnhanced2 verb, rc = %d\n",
               rc);
    return ProxyVerbToServer(client, verb, nullptr);
  }
  uint8_t* buffer = server->getSessionBuffer();
  if (buffer == nullptr) return -72;
  // The address is appended to a copy, so the client's verb stays intact for the fallback below.
  // The copy lives in a buffer of the server's session, which the fallback has to give back.
  memcpy(buffer, verb, length);
  uint16_t written = 0;
  rc = cuInsertVerb(kFieldBinaryText, NOENCODE, address, buffer + length, &written,
                    client->sessGetUint8(vsSessAdminFlag) == 1 ? 1 : 0, cs);
  // The length is tested again with what cuInsertVerb really wrote, which need not equal the
  // length of the address text.
  if (rc != 0 || length + written > 0xFFFF) {
    server->returnSessionBuffer(buffer);
    return ProxyVerbToServer(client, verb, nullptr);
  }
  // The reference holds an offset counted from the end of the 41 fixed bytes, then a length. For a
  // verb of 120 bytes and 12 bytes written, the offset is 79, the length is 12 and the whole verb
  // becomes 132. The total must be rewritten too, or the peer would take the verb to end before
  // the address.
  SetTwo(buffer + kTcpipAddrRef, static_cast<uint16_t>(length - kSignOnEnhanced2Fixed));
  SetTwo(buffer + kTcpipAddrRef + 2, written);
  SetTwo(buffer, static_cast<uint16_t>(length + written));
  rc = server->sessSendVerb(buffer);
  if (rc == 0) {
    countSent(server, verb, length + written);
    rc = server->sessFlush();
  }
  return rc;
}

// ---- The relay's own logon -----------------------------------------------------------

int DccVsLanFreeProtocol::CheckSession(int destination) {
  bool agent = destination == kDestAgent;
  // A running listener is the proof that the session is usable, so nothing is done then. Otherwise
  // the session is logged on again with the client's kept sign-on data.
  if ((agent ? agentListening : serverListening).load()) return 0;
  DccVirtualServerSession* sess = agent ? agentSess : serverSess;
  // Only the agent's session can be created here. A missing server session is reported as
  // kRcNoMemory.
  if (sess == nullptr) {
    int rc = agent ? newOutboundSession("CreateSessiontoStorageAgent", &agentComm, &agentSess,
                                        &agentBuffers)
                   : kRcNoMemory;
    if (rc != 0) return rc;
    sess = agentSess;
  }
  // A listener that ended is joined before its successor starts.
  joinListener(&listeners[agent ? kListenAgent : kListenServer]);
  // A session that is still signed on but has no listener is closed first, so that DoLogon starts
  // its conversation from the beginning. If the close fails, no logon is tried.
  if (sess->sessIsSignedOn()) {
    if (int rc = sess->sessClose(); rc != 0) return rc;
  }
  return DoLogon(agent ? kDestAgent : kDestServer, agent ? kListenAgent : kListenServer, sess);
}

// Runs as a chain on rc: the first failure skips all later steps and falls through to the cleanup
// and the trace at the end. It reads the peer's answers itself, so no listener may be running on
// this session when it is called.
int DccVsLanFreeProtocol::DoLogon(int destination, int listener, DccVirtualServerSession* sess) {
  DccVirtualServerSession* client = clientSess.load();
  if (client == nullptr || sess == nullptr) return -1;
  bool agent = destination == kDestAgent;
  int rc = openSession(sess);
  // 1: identify, and learn the peer's code set and function map.
  if (rc == 0) rc = cu->vscuSendIdentify(sess);
  if (rc == 0) rc = sess->sessFlush();
  uint8_t charSet = 21;
  uint8_t funcMap[16] = {};
  if (rc == 0)
    rc = cu->vscuGetIdentifyResp(sess, nullptr, nullptr, &charSet, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, funcMap, nullptr);
  if (rc == 0) {
    sess->sessSetUint8(vsSessCodePage, charSet);
    sess->sessSetFuncMap(vsSessPeerFuncMap, funcMap);
  }
  // 2 and 3: the client's own sign-on, from what its verbs left.
  uint8_t idType = client->sessGetUint8(vsSessAdminFlag);
  uint8_t sessType = client->sessGetUint8(vsSessSignOnType);
  // A session type of 5 is presented to the agent as 4, while the server gets the client's type
  // unchanged.
  if (agent && sessType == 5) sessType = 4;
  DString id = *client->sessGetString(vsSessNodeName);
  DString userId = *client->sessGetString(vsSessEnhNodeName);
  if (rc == 0)
    rc = cu->vscuSendSignOn(
        sess, charSet,
        idType == 1 ? vserver::kLanFreeSignOnVersionAdmin : vserver::kLanFreeSignOnVersionNode,
        *client->sessGetString(vsSessPlatform), sessType, idType, id,
        *client->sessGetString(vsSessOwnerName), client->sessGetUint8(vsSessSignOnOption),
        *client->sessGetString(vsSessSignOnName), client->sessGetChar(vsSessSignOnChar1),
        client->sessGetChar(vsSessSignOnChar2), client->sessGetFuncMap(vsSessClientFuncMap));
  if (rc == 0) {
    DString osLevel(dsGetSystemInfo()->osText);
    rc = cu->vscuSendSignOnEnhanced(
        sess, charSet, vserver::kLanFreeClientVersion, vserver::kLanFreeClientRelease,
        vserver::kLanFreeClientLevel, vserver::kLanFreeClientSubLevel, osLevel,
        client->sessGetUint8(vsSessEnhByte), userId, client->sessGetUint16(vsSessEnhValue), 0);
  }
  // Both sign-on verbs go out with one flush. Their answers are then read in a fixed order, the
  // enhanced one first.
  if (rc == 0) rc = sess->sessFlush();
  // 4: the answers, and the authentication they ask for.
  uint8_t eventVector[kEventVectorRoom];
  uint16_t eventLength = 0;
  uint8_t authentication = 0;
  if (rc == 0)
    rc = cu->vscuGetSignOnEnhancedResp(sess, vsReceiveNow, charSet, eventVector,
                                       sizeof eventVector, &eventLength, nullptr, nullptr,
                                       nullptr, nullptr);
  if (rc == 0)
    rc = cu->vscuGetSignOnResp(sess, vsReceiveNow, charSet, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, &authentication, nullptr);
  // Decides which slots take part. With id NODE1, an empty userId gives the node only, userId
  // NODE1 gives both, and userId ADMIN gives the user only. Authenticate repeats the same test,
  // and the two must agree, or a result would be checked for a slot that sent no proof.
  bool withUser = !userId.isEmpty();
  bool withNode = !withUser || userId.compareTo(id) == 0;
  // Any other value skips the exchange, but the result verb below is still awaited.
  if (rc == 0 && authentication == 1)
    rc = Authenticate(id, userId, *client->sessGetString(vsSessClientInfo), sess);
  // 5: the result of every slot that took part.
  if (rc == 0) {
    // Both start as failed, so a result the verb does not fill in cannot pass for success.
    int nodeResult = kRcAuthFailed;
    int userResult = kRcAuthFailed;
    rc = cu->vscuGetAuthResultEx(sess, vsReceiveNow, nullptr, nullptr, &nodeResult, &userResult,
                                 nullptr);
    // Only slots that took part are judged. If both failed, the node's code is the one returned.
    if (rc == 0 && withNode && nodeResult != 0) rc = nodeResult;
    if (rc == 0 && withUser && userResult != 0) rc = userResult;
  }
  // 6: the agent acts for the node the server session acts for.
  if (rc == 0 && agent && serverSess != nullptr && serverSess->sessGetBool(vsSessProxyNodeSet)) {
    DString target = *serverSess->sessGetString(vsSessProxyNodeName);
    rc = cu->vscuSendProxyNodeBegin(sess, target, 0);
    if (rc == 0) rc = sess->sessFlush();
  }
  // 7: the listener of this session.
  if (rc == 0) {
    pkAcquireMutex(cond.mutex);
    // The flag is reset before the start, as in DoIdentify. Every read of this logon has to be
    // finished by now, because the listener takes whatever arrives next.
    cond.posted = 0;
    pkReleaseMutex(cond.mutex);
    rc = StartListenThread(listener);
    if (rc == 0 && !waitListenerStarted(listener)) {
      if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Error starting listen thread\n");
      rc = kRcListenerNotStarted;
    }
  }
  // After a failure the session is closed only if no listener is running, since a running one is
  // still receiving on it.
  if (rc != 0 && sess->sessIsSignedOn() && !(agent ? agentListening : serverListening).load())
    sess->sessClose();
  if (TR_SESSION) trPrintf(__FILE__, __LINE__, "DoLogon: ProxyDest = %d, rc = %d\n", destination, rc);
  return rc;
}

// The relay sends a random key and challenge encrypted for each slot. The peer shows that it could
// read them by returning the challenge under that key, together with data of its own, which the
// relay sends back under the same key. A return of 0 means that this last answer was sent; whether
// the peer accepts it is learned in DoLogon from the result verb.
int DccVsLanFreeProtocol::Authenticate(const DString& id, const DString& userId,
                                       const DString& verifier, DccVirtualServerSession* sess) {
  bool withUser = !userId.isEmpty();
  bool withNode = !withUser || userId.compareTo(id) == 0;
  AuthWork work;
  const lanFreeOptions& o = lanFreeOpts;
  bool trusted = o.useTrustedAgent != 0;
  if (!trusted) {
    // Without the trusted agent the password is the only basis for the encryption, so an empty one
    // fails before anything is sent.
    if (verifier.isEmpty()) return kRcAuthFailed;
    verifier.copyTo(work.password, sizeof work.password);
  }
  int rc = 0;
  CryptoHolder holder;
  holder.crypto = new_Crypto(kCipherDes, &rc);
  // A null object fails even when rc was left at 0, in which case 102 is returned.
  if (holder.crypto == nullptr) return rc != 0 ? rc : kRcNoMemory;
  Crypto* crypto = holder.crypto;
  // Key and challenge each have this size. It must not exceed 16, the size of the two arrays and
  // half of the message. With a size of 8, bytes 0 to 7 of the message are the key and bytes 8 to
  // 15 the challenge.
  uint32_t k = crypto->getKeySize();
  crypto->utRandKey(work.key);
  crypto->utRandKey(work.challenge);
  unsigned char message[32] = {};
  memcpy(message, work.key, k);
  memcpy(message + k, work.challenge, k);
  DFccBuffer slots[2] = {DFccBuffer(kAuthBufferSize), DFccBuffer(kAuthBufferSize)};
  bool takes[2] = {withNode, withUser};
  uint8_t cs = codePageOf(sess);
  // Slot 0 is the node and slot 1 the user. Both are always sent, and one that does not take part
  // goes out with length 0.
  for (int i = 0; i < 2; ++i) {
    slots[i].dataLen = 0;
    if (!takes[i]) continue;
    // Room on entry and the resulting length on return, so it is set afresh for each slot.
    uint32_t outLength = kAuthBufferSize;
    if (trusted) {
      rc = encryptNonRootBuffer(kCipherDes, o.clientType, o.installDir, o.passwordDir,
                                o.serverName, o.serverName, "", o.language, o.errorLogName,
                                i == 0 ? id.getAsString() : userId.getAsString(), cs, message,
                                2 * k, slots[i].dataStart, &outLength, 0);
    } else {
      rc = encryptBufferWithPswd(kCipherDes, work.password, message, 2 * k, slots[i].dataStart,
                                 &outLength, cs);
    }
    if (rc != 0) {
      // The message holds the key in the clear and is not part of AuthWork, so it is wiped by
      // hand, here and after the loop.
      core::secureWipe(message, sizeof message);
      return rc;
    }
    slots[i].dataLen = outLength;
  }
  core::secureWipe(message, sizeof message);
  // The same two slots carry the request and then receive the peer's answer, so the encrypted
  // message is overwritten.
  rc = cu->vscuSendSignOnAuthEx(sess, &slots[0], &slots[1]);
  if (rc == 0) rc = sess->sessFlush();
  if (rc == 0) rc = cu->vscuGetSignOnAuthEx(sess, vsReceiveNow, &slots[0], &slots[1]);
  if (rc != 0) return rc;
  // Every slot that took part must prove that the peer knows its password.
  DFccBuffer tokens[2] = {DFccBuffer(kAuthBufferSize), DFccBuffer(kAuthBufferSize)};
  for (int i = 0; i < 2; ++i) {
    tokens[i].dataLen = 0;
    if (!takes[i]) continue;
    uint32_t plainLength = kAuthBufferSize;
    rc = crypto->cipherData(0, work.key, slots[i].dataStart, slots[i].dataLen, work.plain[i],
                            &plainLength);
    // The decrypted answer must hold at least two parts of size k, 16 bytes for a size of 8, and
    // the first must equal the challenge sent. The length is tested before the comparison, so a
    // short answer is rejected without comparing leftover zeros. One bad slot fails the whole
    // logon before any token is sent.
    if (rc != 0 || plainLength < 2 * k || memcmp(work.plain[i], work.challenge, k) != 0) {
      if (TR_SESSION)
        trPrintf(__FILE__, __LINE__, "Authenticate: the peer's proof does not match\n");
      return kRcAuthFailed;
    }
    uint32_t tokenLength = kAuthBufferSize;
    // The peer's own part follows the echoed challenge. Encrypting just these k bytes with the key
    // proves to the peer that the relay could read its answer.
    rc = crypto->cipherData(1, work.key, work.plain[i] + k, k, tokens[i].dataStart, &tokenLength);
    if (rc != 0) return kRcAuthFailed;
    tokens[i].dataLen = tokenLength;
  }
  rc = cu->vscuSendSignOnAuthEx(sess, &tokens[0], &tokens[1]);
  if (rc == 0) rc = sess->sessFlush();
  // The full bufSize is wiped and not just dataLen, because the slots held two messages and the
  // earlier one may have been longer.
  for (auto* b : {&slots[0], &slots[1], &tokens[0], &tokens[1]})
    core::secureWipe(b->dataStart, b->bufSize);
  return rc;
}
