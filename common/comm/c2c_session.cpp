#include "common/comm/c2c_session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/comm/crypto.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/anchor.h"
#include "common/core/fifo_queue.h"
#include "common/core/linked_list.h"
#include "common/core/secure_wipe.h"
#include "common/core/thread_manager.h"
#include "common/core/timers.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/big_endian.h"
#include "common/platform/password_file.h"

namespace comm {
std::atomic<int> c2cKeepAliveSecondsPerMinute{60};
}  // namespace comm

namespace {

constexpr int kPollMs = 100;
constexpr int kMonitorPeriodMs = 5000;
// A worker that does not end once its connection was shut down is left
// running (its record is then never freed) after this long.
constexpr int kWorkerEndBoundMs = 60000;
constexpr uint8_t kPathOtherClient = 3;
constexpr uint8_t kCipherDes56 = 1;
constexpr char kAgentPlatform[] = "SUN SOLARIS";

uint32_t completionPair(int16_t handle, int rc) {
  return (static_cast<uint32_t>(static_cast<uint16_t>(handle)) << 16) |
         static_cast<uint16_t>(static_cast<int16_t>(rc));
}
int16_t pairHandle(uint32_t pair) { return static_cast<int16_t>(pair >> 16); }
int pairCode(uint32_t pair) { return static_cast<int16_t>(pair & 0xFFFF); }

// A name fits its record field (room bytes with the terminator); a missing
// name is empty.
bool fits(const char* text, size_t room) { return text == nullptr || strnlen(text, room) < room; }
void copyName(char* field, size_t room, const char* text) {
  snprintf(field, room, "%s", text != nullptr ? text : "");
}

// The port text as a number: 1 to 65535, or 0 when it is not one.
int portNumber(const char* text) {
  if (text == nullptr || text[0] == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 65535) return 0;
  return static_cast<int>(value);
}

struct StartRecord {
  int (*routine)(void*);
  void* argument;
};

void* startTrampoline(void* start) {
  StartRecord record = *static_cast<StartRecord*>(start);
  delete static_cast<StartRecord*>(start);
  record.routine(record.argument);
  return nullptr;
}

void releaseRecord(void* data) {
  auto* record = static_cast<C2CWorkerStruct*>(data);
  if (record == nullptr) return;
  void* item = nullptr;
  if (record->workQueue != nullptr) {
    while (fifoQFlushing(record->workQueue, &item) == 0 && item != nullptr) {
    }
    deletefifoObject(record->workQueue);
  }
  if (record->replyQueue != nullptr) {
    while (fifoQFlushing(record->replyQueue, &item) == 0 && item != nullptr) {
    }
    deletefifoObject(record->replyQueue);
  }
  delete record;
}

// Sends the verb in buffer and flushes: 0 or the session's code.
int sendAndFlush(Sess_o* sess, uint8_t* buffer) {
  int rc = sess->sessSendVerb(buffer);
  if (rc == 0) rc = sess->sessFlushVerb();
  return rc;
}

// Sends the packed verb and receives the reply: 0 with the reply, or the
// session's code.
int exchange(Sess_o* sess, uint8_t** reply) {
  int rc = sendAndFlush(sess, sess->verbBuffer);
  if (rc == 0) rc = sess->sessRecvVerb(reply);
  return rc;
}

}  // namespace

void EndSession(Sess_o*& sess) {
  if (sess == nullptr) return;
  sess->sessClose();
  sess->sessTerminate();
  delete_SessionObject(sess);
  sess = nullptr;
}

// ---- Construction and destruction -------------------------------------------------------------

C2C::C2C() : sharedCompletions(1) {}
C2C::C2C(int) : sharedCompletions(0) {}

C2C::~C2C() {
  if (workerList != nullptr) {
    C2CWorkerStruct* monitor = monitorRecord();
    if (monitor != nullptr) monitor->userState.store(C2CUserEnded);
    uint32_t count = workerList->GetNumItems(workerList);
    for (uint32_t i = 1; i < count; ++i) {
      auto* record = static_cast<C2CWorkerStruct*>(
          workerList->GetData(workerList, workerList->GetItemAt(workerList, i)));
      if (record == nullptr || record->threadState.load() != C2CThrdRunning) continue;
      fifoQinsert(record->workQueue, kDeathToken);
      psThreadDelay(kPollMs);
    }
    while (monitor != nullptr && monitor->threadState.load() == C2CThrdRunning) psThreadDelay(kPollMs);
    bool leftRunning = false;
    for (uint32_t i = 1; i < count; ++i) {
      auto* record = static_cast<C2CWorkerStruct*>(
          workerList->GetData(workerList, workerList->GetItemAt(workerList, i)));
      if (record == nullptr || record->threadState.load() != C2CThrdRunning) continue;
      if (TR_C2C)
        trPrintf(__FILE__, __LINE__, "C2C::~C2C() - Force TcpShutDown for session on thread #%d\n",
                 record->handle);
      {
        std::lock_guard<std::mutex> lock(record->recordMutex);
        if (record->sess != nullptr) record->sess->sessTcpShutDown();
      }
      for (int waited = 0; record->threadState.load() == C2CThrdRunning; waited += kPollMs) {
        if (waited >= kWorkerEndBoundMs) {
          leftRunning = true;
          break;
        }
        psThreadDelay(kPollMs);
      }
    }
    // A worker that never ended still owns its record and may still post a
    // completion: the list and the shared queue are then left as they are
    // rather than freed under it.
    if (leftRunning) {
      if (TR_C2C) trPrintf(__FILE__, __LINE__, "C2C::~C2C() - a worker did not end; its records are kept\n");
      sharedCompletionQueue = nullptr;
    } else {
      delete_LinkedList(workerList);
    }
    workerList = nullptr;
  }
  if (sharedCompletionQueue != nullptr) {
    void* item = nullptr;
    while (fifoQFlushing(sharedCompletionQueue, &item) == 0 && item != nullptr) {
    }
    deletefifoObject(sharedCompletionQueue);
  }
  core::secureWipe(adminPassword, sizeof adminPassword);
}

// ---- Settings ----------------------------------------------------------------------------------

int C2C::C2CSetAdminCredentials(const char* userId, const char* password) {
  if (userId == nullptr || password == nullptr || userId[0] == '\0' || password[0] == '\0')
    return 0;
  if (!fits(userId, sizeof adminUserId) || !fits(password, sizeof adminPassword)) {
    if (TR_C2C)
      trPrintf(__FILE__, __LINE__,
               "C2C::C2CSetAdminCredentials(): user id or password over %zu characters\n",
               sizeof adminUserId - 1);
    return kC2CRcInvalid;
  }
  std::lock_guard<std::mutex> lock(startMutex);
  copyName(adminUserId, sizeof adminUserId, userId);
  copyName(adminPassword, sizeof adminPassword, password);
  return 0;
}

void C2C::C2CSetKeepAliveInterval(int16_t minutes) {
  if (minutes < 0) minutes = 0;
  if (minutes > kC2CMaxKeepAlive) minutes = kC2CMaxKeepAlive;
  keepAliveInterval.store(minutes);
}

// ---- Records and threads ----------------------------------------------------------------------

C2CWorkerStruct* C2C::monitorRecord() {
  std::lock_guard<std::mutex> lock(listMutex);
  if (workerList == nullptr) return nullptr;
  return static_cast<C2CWorkerStruct*>(
      workerList->GetData(workerList, workerList->GetItemAt(workerList, 0)));
}

C2CWorkerStruct* C2C::findRecord(int16_t handle) {
  std::lock_guard<std::mutex> lock(listMutex);
  if (workerList == nullptr || handle < 1 || handle > numSessions) return nullptr;
  auto* record = static_cast<C2CWorkerStruct*>(
      workerList->GetData(workerList, workerList->GetItemAt(workerList, handle)));
  if (record == nullptr || record->userState.load() != C2CUserInUse) return nullptr;
  return record;
}

int C2C::startThread(int (*routine)(void*), void* argument, const char* name) {
  Thread_o* mgr = GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(0)) : nullptr;
  if (mgr != nullptr) return mgr->BeginNamedThread(mgr, routine, argument, nullptr, name, 0);
  auto* start = new (std::nothrow) StartRecord{routine, argument};
  if (start == nullptr) return kC2CRcNoMemory;
  psThread_t id = 0;
  ThreadCreate block;
  block.threadIdP = &id;
  block.startRoutine = startTrampoline;
  block.argument = start;
  int rc = psThreadCreate(&block);
  if (rc != 0) delete start;
  return rc;
}

int C2C::startList() {
  if (sharedCompletions) {
    sharedCompletionQueue = newfifoObject();
    if (sharedCompletionQueue == nullptr) return kC2CRcNoMemory;
  }
  LinkedList_t* list = new_LinkedList(releaseRecord, 0);
  auto* monitor = new (std::nothrow) C2CWorkerStruct;
  if (list == nullptr || monitor == nullptr || list->InsertAtBottom(list, monitor) == nullptr) {
    delete monitor;
    delete_LinkedList(list);
    return kC2CRcNoMemory;
  }
  monitor->owner = this;
  monitor->threadState.store(C2CThrdRunning);
  monitor->userState.store(C2CUserInUse);
  {
    std::lock_guard<std::mutex> lock(listMutex);
    workerList = list;
  }
  int rc = startThread(C2CMonitorThread, this, "C2CMonitorThread");
  if (rc != 0) {
    monitor->threadState.store(C2CThrdEnded);
    monitor->userState.store(C2CUserEnded);
    if (TR_C2C) trPrintf(__FILE__, __LINE__, "C2C: the monitor thread did not start, rc = %d\n", rc);
  }
  return 0;
}

// ---- Starting a session -----------------------------------------------------------------------

int C2C::C2CInitSession(int16_t* handle, const char* localNodeName, const char* multiNodeName,
                        const char* remoteNodeName, const char* remoteAddress,
                        const char* remotePort, clientOptions* options, Sess_o* parent) {
  if (handle == nullptr) return kC2CRcInvalid;
  // The record's texts have fixed room: a longer name is refused, never cut.
  if (!fits(localNodeName, kC2CNameSize) || !fits(multiNodeName, kC2CNameSize) ||
      !fits(remoteNodeName, kC2CNameSize) || !fits(remoteAddress, kC2CNameSize) ||
      !fits(remotePort, kC2CPortSize)) {
    if (TR_C2C)
      trPrintf(__FILE__, __LINE__,
               "Exit C2C::C2CInitSession(): a name over 63 characters or a port over 31\n");
    return kC2CRcInvalid;
  }
  int port = portNumber(remotePort);
  if (port == 0) return kC2CRcInvalid;

  std::lock_guard<std::mutex> serialise(startMutex);
  if (workerList == nullptr) {
    int rc = startList();
    if (rc != 0) return rc;
  }

  Sess_o* sess = nullptr;
  int rc = AuthenticateSess(&sess, localNodeName, multiNodeName, remoteAddress, port, options,
                            parent, nullptr, 0);
  if (rc != 0) {
    EndSession(sess);
    if (TR_C2C)
      trPrintf(__FILE__, __LINE__,
               "Exit %s. Failed to authenticate with KVD Server through remote agent rc = %d\n",
               "C2C::C2CInitSession()", rc);
    return rc;
  }

  auto* record = new (std::nothrow) C2CWorkerStruct;
  if (record != nullptr) {
    record->workQueue = newfifoObject();
    record->keepAliveTimer = dsCreateTimer();
    if (!sharedCompletions) record->replyQueue = newfifoObject();
  }
  if (record == nullptr || record->workQueue == nullptr || record->keepAliveTimer == nullptr ||
      (!sharedCompletions && record->replyQueue == nullptr)) {
    if (record != nullptr) dsDestroyTimer(record->keepAliveTimer);
    releaseRecord(record);
    EndSession(sess);
    return kC2CRcNoMemory;
  }
  copyName(record->localNodeName, sizeof record->localNodeName, localNodeName);
  copyName(record->remoteMultiNodeName, sizeof record->remoteMultiNodeName, multiNodeName);
  copyName(record->remoteNodeName, sizeof record->remoteNodeName, remoteNodeName);
  copyName(record->remoteHostAddress, sizeof record->remoteHostAddress, remoteAddress);
  copyName(record->remotePort, sizeof record->remotePort, remotePort);
  record->sess = sess;
  record->verbBuffer = sess->verbBuffer;
  record->owner = this;

  llNode_t* node = nullptr;
  {
    std::lock_guard<std::mutex> lock(listMutex);
    node = workerList->InsertAtBottom(workerList, record);
    if (node != nullptr) record->handle = ++numSessions;
  }
  if (node == nullptr) {
    dsDestroyTimer(record->keepAliveTimer);
    releaseRecord(record);
    EndSession(sess);
    return kC2CRcNoMemory;
  }
  // The worker's states come up before it runs, so that nobody takes the
  // starting worker for an ended one.
  record->threadState.store(C2CThrdRunning);
  record->userState.store(C2CUserInUse);
  char name[kC2CNameSize + 24];
  // Remote host, the agent's port, handle.
  snprintf(name, sizeof name, "%s:%u:%d", record->remoteHostAddress, sess->sessGetUint32(78),
           record->handle);
  rc = startThread(C2CWorkerThread, record, name);
  if (rc != 0) {
    dsDestroyTimer(record->keepAliveTimer);
    EndSession(record->sess);
    std::lock_guard<std::mutex> lock(listMutex);
    workerList->DeleteItem(workerList, node);  // frees the record and its queues
    numSessions--;
    return rc;
  }
  while (record->txnState.load() != C2CTxnWaitWork && record->threadState.load() == C2CThrdRunning)
    psThreadDelay(kPollMs);
  *handle = record->handle;
  return 0;
}

int C2C::C2CVerifyRemoteClient(const char* localNodeName, const char* multiNodeName,
                               const char* remoteNodeName, const char* remoteAddress,
                               const char* remotePort, clientOptions* options,
                               diIdentifyResp_t* identifyResp) {
  if (identifyResp == nullptr) return kC2CRcInvalid;
  if (!fits(localNodeName, kC2CNameSize) || !fits(multiNodeName, kC2CNameSize) ||
      !fits(remoteNodeName, kC2CNameSize) || !fits(remoteAddress, kC2CNameSize) ||
      !fits(remotePort, kC2CPortSize))
    return kC2CRcInvalid;
  int port = portNumber(remotePort);
  if (port == 0) return kC2CRcInvalid;
  Sess_o* sess = nullptr;
  int rc = AuthenticateSess(&sess, localNodeName, multiNodeName, remoteAddress, port, options,
                            nullptr, identifyResp, 1);
  EndSession(sess);
  return rc;
}

namespace {

// Opens the session to the remote host's port as a session to another
// client (path 3), with the start-up data of the options.
int C2COpenSession(Sess_o* sess, const char* remoteAddress, int port, clientOptions* options,
                   const char* localNodeName) {
  sess->sessSetUint8(61, kPathOtherClient);
  sess->sessFillSCBstartUp(remoteAddress, port, options != nullptr ? options->nodeName : localNodeName,
                           static_cast<uint16_t>(options != nullptr ? options->commMethod : 1),
                           options != nullptr ? options->useLargeBuffers : 0,
                           options != nullptr ? options->language : "");
  sess->sessSetString(77, remoteAddress != nullptr ? remoteAddress : "");
  sess->sessSetUint32(78, static_cast<uint32_t>(port));
  int rc = sess->sessInit();
  if (rc == 0) rc = sess->sessOpen();
  return rc;
}

// The daemon starts an agent and names its port: 0 with the port, the
// daemon's result code, 113 for connection data that is not a port, or the
// session's code.
int C2CContactCAD(Sess_o* sess, int* agentPort) {
  uint8_t* reply = nullptr;
  uint16_t resultCode = 0;
  char connectionData[kIccuConnectionDataSize] = {};
  int rc = iccuPackConnectionRequest(sess->verbBuffer);
  if (rc == 0) rc = exchange(sess, &reply);
  if (rc == 0) rc = iccuUnpackConnectionResp(reply, &resultCode, connectionData);
  if (rc == 0 && resultCode != 0) rc = resultCode;
  if (rc == 0) {
    *agentPort = portNumber(connectionData);
    if (*agentPort == 0) rc = kIccuRcProtocol;
  }
  return rc;
}

// Identifies to the agent: 0 with its identity, its result code, or the
// session's code.
int C2CContactAgent(Sess_o* sess, const char* localNodeName, const char* multiNodeName,
                    diIdentifyResp_t* identifyResp) {
  uint8_t* reply = nullptr;
  int rc = iccuPackIdentify(sess->verbBuffer, localNodeName, multiNodeName);
  if (rc == 0) rc = exchange(sess, &reply);
  if (rc == 0) rc = iccuUnpackIdentifyResp(reply, identifyResp);
  if (rc == 0 && identifyResp->resultCode != 0) rc = identifyResp->resultCode;
  return rc;
}

// Signs on with the id: 0, the agent's result code, or the session's code.
int C2CSignOn(Sess_o* sess, const char* id) {
  auto signOnResp = std::unique_ptr<diSignOnResp_t>(new (std::nothrow) diSignOnResp_t{});
  if (signOnResp == nullptr) return kC2CRcNoMemory;
  uint8_t* reply = nullptr;
  int rc = iccuPackSignOn(sess->verbBuffer, id);
  if (rc == 0) rc = exchange(sess, &reply);
  if (rc == 0) rc = iccuUnpackSignOnResp(reply, signOnResp.get());
  if (rc == 0 && signOnResp->resultCode != 0) rc = signOnResp->resultCode;
  return rc;
}

}  // namespace

// Connecting and authenticating; with identifyOnly the steps end after the
// agent's identity (into identifyResp). The session goes to *sessOut as soon
// as it exists, and the caller ends it after a failure.
int C2C::AuthenticateSess(Sess_o** sessOut, const char* localNodeName, const char* multiNodeName,
                          const char* remoteAddress, int port, clientOptions* options,
                          Sess_o* parent, diIdentifyResp_t* identifyResp, int identifyOnly) {
  static const char* const kWho = "C2C::AuthenticateSess()";
  Sess_o* sess = new_SessionObject(options, 0);
  if (sess == nullptr) return kC2CRcNoMemory;
  *sessOut = sess;
  if (parent != nullptr) sess->frontEndContext = parent->frontEndContext;

  int agentPort = 0;
  int rc = C2COpenSession(sess, remoteAddress, port, options, localNodeName);
  if (rc == 0) rc = C2CContactCAD(sess, &agentPort);
  if (rc != 0) {
    if (TR_C2C) trPrintf(__FILE__, __LINE__, "%s: the acceptor daemon, rc = %d\n", kWho, rc);
    return rc;
  }
  sess->sessClose();
  sess->sessTerminate();
  rc = C2COpenSession(sess, remoteAddress, agentPort, options, localNodeName);
  if (rc != 0) {
    if (TR_C2C) trPrintf(__FILE__, __LINE__, "%s: open to the agent, rc = %d\n", kWho, rc);
    return rc;
  }

  std::unique_ptr<diIdentifyResp_t> own;
  if (identifyResp == nullptr) {
    own.reset(new (std::nothrow) diIdentifyResp_t{});
    if (own == nullptr) return kC2CRcNoMemory;
    identifyResp = own.get();
  }
  rc = C2CContactAgent(sess, localNodeName, multiNodeName, identifyResp);
  if (rc != 0 || identifyOnly) return rc;
  if (strcmp(identifyResp->agentPlatformName, kAgentPlatform) != 0) {
    if (iccuPackDisconnect(sess->verbBuffer) == 0) sendAndFlush(sess, sess->verbBuffer);
    if (TR_C2C)
      trPrintf(__FILE__, __LINE__, "Exit %s - remote Client's platform incompatible, rc = %d\n", kWho,
               kC2CRcPlatform);
    return kC2CRcPlatform;
  }
  sess->sessSetString(34, identifyResp->serverName);
  sess->sessSetUint8(10, static_cast<uint8_t>(identifyResp->agentCharSet));
  sess->sessSetUint8(79, kCipherDes56);
  if (identifyResp->authentication == 0) {
    if (TR_C2C) trPrintf(__FILE__, __LINE__, "Exit %s - remote agent has authentication off\n", kWho);
    return kC2CRcAuthOff;
  }

  // The administrator when one is stored, else the node.
  rc = C2CSignOn(sess, adminUserId[0] != '\0' ? adminUserId : localNodeName);
  if (rc != 0) {
    if (TR_C2C) trPrintf(__FILE__, __LINE__, "%s: sign-on, rc = %d\n", kWho, rc);
    return rc;
  }
  return C2CValidateCredentials(sess);
}

// The mutual challenge: K1 (the session key to be) and K2 go to the agent
// enciphered with the password; the agent proves it read them by sending K2
// back under K1, with a challenge of its own that the client answers under K1.
int C2C::C2CValidateCredentials(Sess_o* sess) {
  static const char* const kWho = "C2C::C2CValidateCredentials()";
  int rc = 0;
  Crypto* crypto = new_Crypto(sess->sessGetUint8(79), &rc);
  if (crypto == nullptr) return rc;
  const uint32_t k = crypto->getKeySize();
  const bool asAdmin = adminUserId[0] != '\0';
  unsigned char keys[32] = {};  // K1, then K2
  crypto->utRandKey(keys);
  crypto->utRandKey(keys + k);
  unsigned char message[kIccuAuthMsgSize] = {};
  uint32_t messageLength = sizeof message;
  if (asAdmin) {
    rc = encryptBufferWithPswd(sess->sessGetUint8(79), adminPassword, keys, 2 * k, message,
                               &messageLength, sess->sessGetUint8(10));
  } else if (sess->encryptHook != nullptr) {
    rc = sess->encryptHook(sess, keys, 2 * k, message, &messageLength, 0, nullptr);
  } else {
    rc = kC2CRcAuthFailed;
  }
  uint8_t* reply = nullptr;
  uint8_t nodeMsg[kIccuAuthMsgSize], userMsg[kIccuAuthMsgSize];
  uint16_t nodeLength = 0, userLength = 0;
  if (rc == 0) {
    rc = asAdmin ? iccuPackSignOnAuthEx(sess->verbBuffer, nullptr, 0, message,
                                        static_cast<uint16_t>(messageLength))
                 : iccuPackSignOnAuthEx(sess->verbBuffer, message,
                                        static_cast<uint16_t>(messageLength), nullptr, 0);
  }
  if (rc == 0) rc = exchange(sess, &reply);
  if (rc == 0) rc = iccuUnPackSignOnAuthEx(reply, nodeMsg, &nodeLength, userMsg, &userLength);

  // The agent's message of the same kind: its proof, then its challenge.
  unsigned char plain[kIccuAuthMsgSize] = {};
  uint32_t plainLength = sizeof plain;
  bool proofMatches = false;
  if (rc == 0) {
    const uint8_t* agentMsg = asAdmin ? userMsg : nodeMsg;
    uint16_t agentLength = asAdmin ? userLength : nodeLength;
    if (agentLength < 2 * k) {
      rc = kC2CRcAuthFailed;
    } else {
      rc = crypto->cipherData(0, keys, agentMsg, 2 * k, plain, &plainLength);
      if (rc != 0) rc = kC2CRcAuthFailed;
    }
  }
  if (rc == 0) {
    proofMatches = memcmp(plain, keys + k, k) == 0;
    unsigned char answer[kIccuAuthMsgSize] = {};
    uint32_t answerLength = sizeof answer;
    rc = crypto->cipherData(1, keys, plain + k, k, answer, &answerLength);
    if (rc != 0) rc = kC2CRcAuthFailed;
    if (rc == 0) {
      rc = asAdmin ? iccuPackSignOnAuthEx(sess->verbBuffer, nullptr, 0, answer,
                                          static_cast<uint16_t>(answerLength))
                   : iccuPackSignOnAuthEx(sess->verbBuffer, answer,
                                          static_cast<uint16_t>(answerLength), nullptr, 0);
    }
    core::secureWipe(answer, sizeof answer);
  }
  if (rc == 0) rc = exchange(sess, &reply);
  nfDate nodeDate = {}, userDate = {};
  uint8_t nodeResult = 1, userResult = 1;
  if (rc == 0) rc = iccuUnpackAuthResultEx(reply, &nodeDate, &userDate, &nodeResult, &userResult);
  if (rc == 0) {
    uint8_t result = asAdmin ? userResult : nodeResult;
    if (proofMatches && result == 0) {
      if (TR_C2C)
        trPrintf(__FILE__, __LINE__,
                 asAdmin ? "%s - Authenticated with remote client as admin\n"
                         : "%s - Authenticated with remote client as user\n",
                 kWho);
    } else {
      rc = kC2CRcAuthFailed;
    }
  }
  pswdFCleanUp(sess);
  delete_Crypto(crypto);
  if (rc == 0) {
    memset(sess->sessionKey, 0, sizeof sess->sessionKey);
    memcpy(sess->sessionKey, keys, k);
    sess->sessSetUint8(23, 1);
    sess->sessSetUint8(56, 1);
  }
  core::secureWipe(keys, sizeof keys);
  core::secureWipe(message, sizeof message);
  core::secureWipe(plain, sizeof plain);
  core::secureWipe(nodeMsg, sizeof nodeMsg);
  core::secureWipe(userMsg, sizeof userMsg);
  return rc;
}

// ---- The worker --------------------------------------------------------------------------------

int C2C::C2CWorkerThread(void* argument) {
  auto* record = static_cast<C2CWorkerStruct*>(argument);
  C2C* self = record->owner;
  Sess_o* sess = record->sess;
  // Thread and user state were set to 1 before the thread started, so that
  // an end asked for before it ran is not undone here.
  bool death = false;
  for (;;) {
    unsigned minutes = static_cast<unsigned>(self->keepAliveInterval.load());
    {
      std::lock_guard<std::mutex> lock(record->recordMutex);
      dsStartTimer(record->keepAliveTimer,
                   minutes * static_cast<unsigned>(comm::c2cKeepAliveSecondsPerMinute.load()));
    }
    record->txnState.store(C2CTxnWaitWork);
    void* item = nullptr;
    int rc = fifoQget(record->workQueue, &item);
    {
      std::lock_guard<std::mutex> lock(record->recordMutex);
      dsStopTimer(record->keepAliveTimer);
    }
    if (rc != 0) {
      record->completion.store(completionPair(record->handle, rc));
      break;
    }
    uintptr_t work = reinterpret_cast<uintptr_t>(item);
    if (item == kDeathToken) {
      record->userState.store(C2CUserEnded);
      death = true;
      break;
    }
    if (work == kC2CWorkPing) {
      uint8_t ping[64];
      record->txnState.store(C2CTxnSending);
      rc = iccuPackPing(ping);
      if (rc == 0) rc = sendAndFlush(sess, ping);
      if (rc != 0) {
        record->completion.store(completionPair(record->handle, rc));
        break;
      }
      continue;
    }
    if (work == kC2CWorkRecv) {
      record->txnState.store(C2CTxnReceiving);
      uint8_t* verb = nullptr;
      for (;;) {
        rc = sess->sessRecvVerb(&verb);
        if (rc != 0 || verb == nullptr || verb[2] != 8 || GetFour(verb + 4) != VB_diPing) break;
        if (TR_C2C)
          trPrintf(__FILE__, __LINE__,
                   "%s - recieved PING response from remote agent, ignore and get next verb\n",
                   "C2C::C2CWorkerThread()");
      }
      uint32_t pair = completionPair(record->handle, rc);
      record->completion.store(pair);
      fifoObject* queue = self->sharedCompletions ? self->sharedCompletionQueue : record->replyQueue;
      fifoQinsert(queue, reinterpret_cast<void*>(static_cast<uintptr_t>(pair)));
      if (rc != 0) break;
      continue;
    }
    record->txnState.store(C2CTxnSending);
    rc = sendAndFlush(sess, record->verbBuffer);
    record->completion.store(completionPair(record->handle, rc));
    if (rc != 0) break;
  }
  record->userState.store(C2CUserEnded);
  if (death) {
    uint8_t disconnect[64];
    if (iccuPackDisconnect(disconnect) == 0 && sess->sessGetState() == sSignedOn)
      sendAndFlush(sess, disconnect);
  }
  {
    std::lock_guard<std::mutex> lock(record->recordMutex);
    dsDestroyTimer(record->keepAliveTimer);
    record->keepAliveTimer = nullptr;
    EndSession(record->sess);
  }
  // The last touch of the record: after it the destructor may free it.
  record->threadState.store(C2CThrdEnded);
  return 0;
}

// ---- The monitor -------------------------------------------------------------------------------

int C2C::C2CMonitorThread(void* argument) {
  auto* self = static_cast<C2C*>(argument);
  C2CWorkerStruct* monitor = self->monitorRecord();
  // Its states were set to 1 before it started (see the worker).
  if (monitor == nullptr) return 0;
  while (monitor->userState.load() == C2CUserInUse) {
    // Five seconds, left early when the manager goes.
    for (int slept = 0; slept < kMonitorPeriodMs && monitor->userState.load() == C2CUserInUse;
         slept += kPollMs)
      psThreadDelay(kPollMs);
    if (monitor->userState.load() != C2CUserInUse) break;
    if (self->keepAliveInterval.load() == 0) {
      if (TR_C2C) trPrintf(__FILE__, __LINE__, "%s: keepAlive not active - nothing to be done\n",
                           "C2C::C2CMonitorThread()");
      continue;
    }
    int16_t count = 0;
    {
      std::lock_guard<std::mutex> lock(self->listMutex);
      count = self->numSessions;
    }
    for (int16_t handle = 1; handle <= count; ++handle) {
      C2CWorkerStruct* record = nullptr;
      {
        std::lock_guard<std::mutex> lock(self->listMutex);
        record = static_cast<C2CWorkerStruct*>(self->workerList->GetData(
            self->workerList, self->workerList->GetItemAt(self->workerList, handle)));
      }
      if (record == nullptr || record->threadState.load() != C2CThrdRunning) continue;
      bool popped = false;
      {
        std::lock_guard<std::mutex> lock(record->recordMutex);
        popped = record->keepAliveTimer != nullptr && dsHasTimerPopped(record->keepAliveTimer);
      }
      if (!popped) continue;
      // Only a worker that waits for work gets a ping, claimed like any other
      // item so that no caller's completion is taken for the ping's.
      int32_t waiting = C2CTxnWaitWork;
      if (!record->txnState.compare_exchange_strong(waiting, C2CTxnSending)) continue;
      if (TR_C2C)
        trPrintf(__FILE__, __LINE__,
                 "%s: Remote session handle=%d timer popped putting PING request on worker's queue\n",
                 "C2C::C2CMonitorThread()", handle);
      fifoQinsert(record->workQueue, reinterpret_cast<void*>(kC2CWorkPing));
    }
  }
  monitor->threadState.store(C2CThrdEnded);
  return 0;
}

// ---- Per-session operations -----------------------------------------------------------------------

bool C2C::claimWorker(C2CWorkerStruct* record, int32_t newState, const char* caller) {
  for (;;) {
    if (record->threadState.load() != C2CThrdRunning || record->userState.load() != C2CUserInUse) {
      if (TR_C2C) trPrintf(__FILE__, __LINE__, "%s thread#%d cleaned up\n", caller, record->handle);
      return false;
    }
    int32_t waiting = C2CTxnWaitWork;
    if (record->txnState.compare_exchange_strong(waiting, newState)) return true;
    psThreadDelay(kPollMs);
  }
}

uint8_t* C2C::C2CGetVerbBuffer(int16_t handle) {
  C2CWorkerStruct* record = findRecord(handle);
  return record != nullptr ? record->verbBuffer : nullptr;
}

int C2C::C2CSendVerbBuffer(int16_t handle) {
  C2CWorkerStruct* record = findRecord(handle);
  if (record == nullptr) return kC2CRcBadHandle;
  if (!claimWorker(record, C2CTxnSending, "C2C::C2CSendVerbBuffer()")) return kC2CRcBadHandle;
  fifoQinsert(record->workQueue, record->verbBuffer);
  while (record->txnState.load() == C2CTxnSending && record->threadState.load() == C2CThrdRunning)
    psThreadDelay(kPollMs);
  return pairCode(record->completion.load());
}

int C2C::C2CPutSessInRecvState(int16_t handle) {
  C2CWorkerStruct* record = findRecord(handle);
  if (record == nullptr) return kC2CRcBadHandle;
  if (!claimWorker(record, C2CTxnReceiving, "C2C::C2CPutSessInRecvState()")) return kC2CRcBadHandle;
  fifoQinsert(record->workQueue, reinterpret_cast<void*>(kC2CWorkRecv));
  return 0;
}

int C2C::C2CRecvVerbBuffer(int16_t handle) {
  if (sharedCompletions) return -1;
  C2CWorkerStruct* record = findRecord(handle);
  if (record == nullptr) {
    // A worker that failed its receive has ended, but its completion waits.
    std::lock_guard<std::mutex> lock(listMutex);
    if (workerList != nullptr && handle >= 1 && handle <= numSessions)
      record = static_cast<C2CWorkerStruct*>(
          workerList->GetData(workerList, workerList->GetItemAt(workerList, handle)));
  }
  if (record == nullptr || record->replyQueue == nullptr) return kC2CRcBadHandle;
  // Polled, so that a worker that ends without a completion ends the wait.
  for (;;) {
    if (fifoQreturnNumEntries(record->replyQueue) > 0) {
      void* item = nullptr;
      if (fifoQget(record->replyQueue, &item) != 0) return kC2CRcBadHandle;
      return pairCode(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(item)));
    }
    if (record->threadState.load() != C2CThrdRunning) return kC2CRcBadHandle;
    psThreadDelay(kPollMs);
  }
}

int C2C::C2CRecvVerbBuffer(int16_t* handle, int* code) {
  if (!sharedCompletions || sharedCompletionQueue == nullptr) return -1;
  for (;;) {
    if (fifoQreturnNumEntries(sharedCompletionQueue) > 0) {
      void* item = nullptr;
      if (fifoQget(sharedCompletionQueue, &item) != 0) return kC2CRcBadHandle;
      uint32_t pair = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(item));
      if (handle != nullptr) *handle = pairHandle(pair);
      if (code != nullptr) *code = pairCode(pair);
      return pairCode(pair);
    }
    bool anyRunning = false;
    {
      std::lock_guard<std::mutex> lock(listMutex);
      for (int16_t h = 1; workerList != nullptr && h <= numSessions; ++h) {
        auto* record = static_cast<C2CWorkerStruct*>(
            workerList->GetData(workerList, workerList->GetItemAt(workerList, h)));
        if (record != nullptr && record->threadState.load() == C2CThrdRunning) anyRunning = true;
      }
    }
    if (!anyRunning) return kC2CRcBadHandle;
    psThreadDelay(kPollMs);
  }
}

int C2C::C2CEndSession(int16_t handle) {
  std::lock_guard<std::mutex> serialise(startMutex);
  C2CWorkerStruct* record = findRecord(handle);
  if (record == nullptr) {
    if (TR_C2C)
      trPrintf(__FILE__, __LINE__, "Exit C2C::C2CEndSession() with rc = 0, session not initialized\n");
    return 0;
  }
  fifoQinsert(record->workQueue, kDeathToken);
  record->userState.store(C2CUserEnded);
  psThreadDelay(kPollMs);
  return 0;
}

void C2C::C2CGetLocalKvdNodeName(int16_t handle, char* out) {
  C2CWorkerStruct* record = findRecord(handle);
  if (record != nullptr && out != nullptr) copyName(out, kC2CNameSize, record->localNodeName);
}
void C2C::C2CGetRemoteMultiNodeName(int16_t handle, char* out) {
  C2CWorkerStruct* record = findRecord(handle);
  if (record != nullptr && out != nullptr) copyName(out, kC2CNameSize, record->remoteMultiNodeName);
}
void C2C::C2CGetRemoteNodeName(int16_t handle, char* out) {
  C2CWorkerStruct* record = findRecord(handle);
  if (record != nullptr && out != nullptr) copyName(out, kC2CNameSize, record->remoteNodeName);
}
void C2C::C2CGetRemoteHostIP(int16_t handle, char* out) {
  C2CWorkerStruct* record = findRecord(handle);
  if (record != nullptr && out != nullptr) copyName(out, kC2CNameSize, record->remoteHostAddress);
}
void C2C::C2CGetRemoteHostPortNum(int16_t handle, char* out) {
  C2CWorkerStruct* record = findRecord(handle);
  if (record != nullptr && out != nullptr) copyName(out, kC2CPortSize, record->remotePort);
}

// ---- Cipher -------------------------------------------------------------------------------------

void C2C::C2CCipherBuffer(int16_t handle, uint8_t direction, const uint8_t* input,
                          uint32_t inputLength, uint8_t** output, uint32_t* outputLength) {
  C2CWorkerStruct* record = findRecord(handle);
  if (record == nullptr) return;
  // The worker ends the session under the same lock.
  std::lock_guard<std::mutex> lock(record->recordMutex);
  if (record->sess == nullptr) return;
  CipherBuffer(record->sess, direction, input, inputLength, output, outputLength);
}

void C2C::CipherBuffer(Sess_o* sess, uint8_t direction, const uint8_t* input,
                       uint32_t inputLength, uint8_t** output, uint32_t* outputLength) {
  if (sess == nullptr || input == nullptr || input[0] == 0 || output == nullptr ||
      outputLength == nullptr)
    return;
  int rc = 0;
  Crypto* crypto = new_Crypto(sess->sessGetUint8(79), &rc);
  if (crypto == nullptr) return;
  auto* out = static_cast<uint8_t*>(calloc(1, inputLength + 16u));
  if (out == nullptr) {
    delete_Crypto(crypto);
    return;
  }
  uint32_t length = inputLength + 16u;
  rc = crypto->cipherData(direction, sess->sessionKey, input, inputLength, out, &length);
  delete_Crypto(crypto);
  if (rc != 0) {
    free(out);
    return;
  }
  *output = out;
  *outputLength = length;
}
