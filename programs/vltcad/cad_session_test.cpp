// The session thread of one accepted TCP verb connection, run as the daemon
// runs it: a managed thread in an anchor holding the thread manager and the
// option manager, handed a connection accepted by the TCP/IP method, the
// peer a plain socket. Answers are read from the peer byte for byte.
#include "programs/vltcad/cad_session.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "common/comm/acceptor.h"
#include "common/comm/comm_object.h"
#include "common/core/anchor.h"
#include "common/core/environment_table.h"
#include "common/core/memory_pool.h"
#include "common/core/option_manager.h"
#include "common/core/common_startup.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/thread_data.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace_classes.h"
#include "common/platform/process.h"
#include "common/comm/tcp_method.h"
#include "common/options/client_options.h"
#include <thread>
#include "programs/vltagent/shared/agent_init.h"
#include "programs/vltcad/cad_constants.h"
#include "programs/vltcad/cad_verbs.h"

namespace {

using Bytes = std::vector<uint8_t>;

void noCleanUp(void*) {}

const Bytes kRequestConnection = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x02, 0x00,
                                  0x00, 0x00, 0x00, 0x0C};
const Bytes kPing = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x0C};

Bytes schedPing(const std::string& name, uint16_t offset = 0) {
  uint16_t length = static_cast<uint16_t>(8 + name.size());
  Bytes verb = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x26, 0xA5,
                static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
                static_cast<uint8_t>(name.size() >> 8), static_cast<uint8_t>(name.size())};
  verb.insert(verb.end(), name.begin(), name.end());
  return verb;
}

// diRequestConnectionResp from its table: result and port text.
Bytes connectionAnswer(uint16_t result, const std::string& port) {
  const uint32_t total = 36 + 2 * static_cast<uint32_t>(port.size());
  Bytes b = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x03, 0x00,
             static_cast<uint8_t>(total >> 24), static_cast<uint8_t>(total >> 16),
             static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total),
             0x00, 0x01, 0x00, 0x00,
             static_cast<uint8_t>((2 * port.size()) >> 8), static_cast<uint8_t>(2 * port.size()),
             static_cast<uint8_t>(result >> 8), static_cast<uint8_t>(result)};
  b.resize(36, 0);
  for (char c : port) {
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(c));
  }
  return b;
}

// Everything the peer reads until the daemon closes (or 20 s pass); closed
// tells which.
Bytes readToClose(int fd, bool* closed) {
  Bytes all;
  *closed = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    uint8_t chunk[512];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      *closed = true;
      break;
    }
    all.insert(all.end(), chunk, chunk + n);
  }
  return all;
}

struct SessionRun {
  acceptorHandOff* handOff;
  std::promise<int> result;
};

int runSession(void* argument) {
  auto* run = static_cast<SessionRun*>(argument);
  run->result.set_value(sessionThread(run->handOff));
  return 0;
}

class CadSession : public ::testing::Test {
 protected:
  void SetUp() override {
    messages_test::clearLocaleEnvironment();
    messages_test::captured().clear();
    nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    install = root.path() + "/install/";
    ASSERT_EQ(mkdir(install.c_str(), 0755), 0);
    std::ofstream(install + "vlt.sys") << "SERVERNAME local\n  NODENAME NODE1\n"
                                       << "  TCPSERVERADDRESS 127.0.0.1\n  TCPPORT 1500\n"
                                       << "  ERRORLOGNAME " << root.path() << "/vlterror.log\n";
    savedVltDir = envVLT_DIR;
    envVLT_DIR = const_cast<char*>(install.c_str());
    // The daemon starts the agent from its own directory: none is there.
    info = dsGetSystemInfo();
    savedProgramDir = info->programDir;
    info->programDir = install.data();

    psSetThreadMode(1);
    pkTSDinit();
    for (int i = 3; i < kTsdCleanUpEntries; ++i) table[i] = noCleanUp;
    table[kAgentKeyOptions] = diCleanUpOptions;
    table[kAgentKeyAgentSession] = diCleanUpDiSess;
    mgr = new_ThreadMgrObject(table);
    ASSERT_NE(mgr, nullptr);
    optMgr = new_OptionMgrObject(DICAD, nullptr, nullptr);
    ASSERT_NE(optMgr, nullptr);
    savedAnchor = GAnchorP;
    GAnchorP = &anchor;
    anchor.store(0, mgr);
    anchor.store(1, optMgr);
    cell.store(1501);
  }
  void TearDown() override {
    cad::setVerbReceiveSeconds(0);
    TEST_DIAGENTTCPPORT.on = 0;
    setCadWaitingStatus(0);
    if (acceptorP != nullptr) {
      acceptorP->acceptorTerm(acceptorP);
      delete_AcceptorObj(acceptorP);
    }
    if (mgr != nullptr) {
      // Managed threads end before the manager goes.
      for (int i = 0; i < 200 && core::thrdLiveThreads(mgr) > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    GAnchorP = savedAnchor;
    if (optMgr != nullptr) {
      optmgrCleanUpOpt(optMgr->optmgrReturnOptBlock());
      delete_OptionMgrObject(optMgr);
    }
    if (mgr != nullptr) {
      pkTSD_callCleanUps();
      pkTSDfinalCleanUps();
      delete_ThreadMgrObject(mgr);
    }
    if (info != nullptr) info->programDir = savedProgramDir;
    envVLT_DIR = savedVltDir;
    nlterm();
    destroyNlsGlobalObject();
  }

  // The hand-off the TCP/IP listener gives its session thread: a connection
  // it accepted, in a pool of its own, with the listener's port cell. The
  // peer's socket through *peer.
  acceptorHandOff* acceptedConnection(int* peer) {
    *peer = -1;
    if (acceptorP == nullptr) {
      acceptorP = new_AcceptorObj(sessionThread, &cell, kCommMethodTcpIp, 0, 1, 0, nullptr);
      if (acceptorP == nullptr) return nullptr;
      block = TcpCommInfo{};
      block.clientPort = 0;
      block.buffSize = 32768;
      ::testing::internal::CaptureStderr();  // the listener's port search
      int rc = acceptorP->acceptorInit(acceptorP, &block);
      ::testing::internal::GetCapturedStderr();
      if (rc != 0) return nullptr;
    }
    char text[64] = {};
    if (acceptorP->acceptorGetValue(acceptorP, 2, text) != 1) return nullptr;
    Comm_p* inbound = nullptr;
    int pool = 0;
    if (createInboundCommObject(acceptorP->priv, &inbound, &pool, &block) != 0) return nullptr;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(atoi(text)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        acceptorP->acceptOne(acceptorP, inbound, 10, 1) != 0) {
      close(fd);
      vltpDestroy(pool, __FILE__, __LINE__);
      return nullptr;
    }
    auto* handOff =
        static_cast<acceptorHandOff*>(vltMalloc(sizeof(acceptorHandOff), __FILE__, __LINE__));
    *handOff = acceptorHandOff{inbound, pool, &cell};
    *peer = fd;
    return handOff;
  }

  // Runs the session thread over a new connection, the peer sending the
  // bytes (none: silent; closeFirst: the peer closes at once). The thread's
  // result, what the peer read and whether the daemon closed.
  struct Outcome {
    int rc = -9999;
    Bytes answer;
    bool closed = false;
  };
  Outcome converse(const Bytes& verb, bool closeFirst = false) {
    Outcome out;
    int peer = -1;
    acceptorHandOff* handOff = acceptedConnection(&peer);
    if (handOff == nullptr) {
      ADD_FAILURE() << "no accepted connection";
      return out;
    }
    SessionRun run{handOff, {}};
    std::future<int> result = run.result.get_future();
    if (mgr->BeginNamedThread(mgr, runSession, &run, nullptr, "Session Function", 0) != 0) {
      ADD_FAILURE() << "no session thread";
      close(peer);
      return out;
    }
    if (closeFirst) {
      close(peer);
      peer = -1;
    } else if (!verb.empty()) {
      EXPECT_EQ(send(peer, verb.data(), verb.size(), 0), static_cast<ssize_t>(verb.size()));
    }
    if (peer >= 0) out.answer = readToClose(peer, &out.closed);
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the session thread did not end";
      if (peer >= 0) close(peer);
      return out;
    }
    out.rc = result.get();
    if (peer >= 0) close(peer);
    return out;
  }

  core_test::TempDir root;
  nlsObject_t* nls = nullptr;
  std::string install;
  char* savedVltDir = nullptr;
  osSystemInfo_t* info = nullptr;
  char* savedProgramDir = nullptr;
  tsdCleanUp_t table[kTsdCleanUpEntries] = {};
  Thread_o* mgr = nullptr;
  Optmgr_t* optMgr = nullptr;
  DccAnchor anchor;
  DccAnchor* savedAnchor = nullptr;
  std::atomic<int32_t> cell{0};
  acceptorObj_o* acceptorP = nullptr;
  TcpCommInfo block{};
};

// One verb per connection: what each verb gets, and that the connection is
// closed after it.
TEST_F(CadSession, EachVerbGetsItsAnswerOrNoneAndTheConnectionEnds) {
  struct Case {
    const char* what;
    Bytes verb;
    int waiting;
    bool diagentPort;
    int rc;
    Bytes answer;
    int waitingAfter;
  } cases[] = {
      // No vltagent in the daemon's directory: 3026 with the cell's port.
      {"request without an agent", kRequestConnection, 0, false, cad::kRcAgentNotStarted,
       connectionAnswer(0x0BD2, "1501"), 0},
      {"request with TEST_DIAGENTTCPPORT", kRequestConnection, 0, true, cad::kRcAgentNotStarted,
       connectionAnswer(0x0BD2, "2222"), 0},
      {"another verb", kPing, 0, false, cad::kRcBadVerb, {}, 0},
      {"ping while the timer does not wait", schedPing("NODE1"), 0, false, 0, {}, 0},
      {"ping for another node", schedPing("NODE2"), 1, false, cad::kRcBadPing, {}, 1},
      {"ping with offset 1", schedPing("NODE1", 1), 1, false, cad::kRcBadPing, {}, 1},
      {"ping with a 65-byte name", schedPing(std::string(65, 'N')), 1, false, cad::kRcBadPing, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setCadWaitingStatus(c.waiting);
    TEST_DIAGENTTCPPORT.on = c.diagentPort ? 1 : 0;
    TEST_DIAGENTTCPPORT.value = 2222;
    cell.store(1501);
    Outcome out = converse(c.verb);
    EXPECT_EQ(out.rc, c.rc);
    EXPECT_EQ(out.answer, c.answer);
    EXPECT_TRUE(out.closed);
    EXPECT_EQ(getCadWaitingStatus(), c.waitingAfter);
  }
}

// A ping for the node while the timer waits wakes it: the flag is cleared,
// nothing is answered, and the thread ends after one poll interval.
TEST_F(CadSession, APingForTheNodeWakesTheWaitingTimer) {
  setCadWaitingStatus(1);
  Outcome out = converse(schedPing("NODE1"));
  EXPECT_EQ(out.rc, 0);
  EXPECT_TRUE(out.answer.empty());
  EXPECT_TRUE(out.closed);
  EXPECT_EQ(getCadWaitingStatus(), 0);
}

// A peer that sends nothing does not hold the thread: it ends unanswered
// when the receive time runs out; a peer that hangs up ends it at once.
TEST_F(CadSession, SilentOrVanishedPeersEndTheThreadUnanswered) {
  cad::setVerbReceiveSeconds(1);
  Outcome silent = converse({});
  EXPECT_NE(silent.rc, 0);
  EXPECT_TRUE(silent.answer.empty());
  EXPECT_TRUE(silent.closed);

  cad::setVerbReceiveSeconds(0);
  Outcome gone = converse({}, true);
  EXPECT_NE(gone.rc, 0);
  EXPECT_NE(gone.rc, -9999);
}

// Without its anchor the thread closes the connection and ends with -1.
TEST_F(CadSession, WithoutTheAnchorTheConnectionIsClosed) {
  int peer = -1;
  acceptorHandOff* handOff = acceptedConnection(&peer);
  ASSERT_NE(handOff, nullptr);
  GAnchorP = nullptr;
  int rc = sessionThread(handOff);
  GAnchorP = &anchor;
  EXPECT_EQ(rc, -1);
  bool closed = false;
  EXPECT_TRUE(readToClose(peer, &closed).empty());
  EXPECT_TRUE(closed);
  close(peer);
}

}  // namespace
