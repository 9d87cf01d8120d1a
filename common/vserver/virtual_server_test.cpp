#include "common/vserver/virtual_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/kvd_method.h"
#include "common/core/anchor.h"
#include "common/core/byte_buffer.h"
#include "common/core/fifo_queue.h"
#include "common/core/thread_data.h"
#include "common/core/thread_manager.h"
#include "common/messages/trace_test_support.h"
#include "common/platform/threads.h"
#include "common/repository/fm_session_manager.h"
#include "common/vserver/lanfree_protocol.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vs_session_manager.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The trace lines of every thread (the server's threads trace while they
// start and end), gathered under a lock.
std::mutex gTraceLock;
std::string gTraced;
int lockedCapture(trConsoleMsg_t code, const char* text, void*) {
  std::lock_guard<std::mutex> hold(gTraceLock);
  if (code == trConsoleText && text != nullptr) gTraced += text;
  return 0;
}
std::string consoleText() {
  std::lock_guard<std::mutex> hold(gTraceLock);
  return gTraced;
}
void clearTraced() {
  std::lock_guard<std::mutex> hold(gTraceLock);
  gTraced.clear();
}

constexpr auto kBound = 20s;  // any step on a loaded machine; only a fault outlasts it

template <typename Pred>
bool waitFor(Pred pred) {
  auto deadline = Clock::now() + kBound;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// How many distinct buffers the pool holds (death tokens are dropped).
int buffersIn(fifoObject* pool) {
  std::vector<void*> buffers;
  void* item = nullptr;
  while (fifoQreturnNumEntries(pool) > 0 && fifoQFlushing(pool, &item) == 0)
    if (item != nullptr && item != kDeathToken) buffers.push_back(item);
  for (void* buffer : buffers) fifoQinsert(pool, buffer);
  return static_cast<int>(std::set<void*>(buffers.begin(), buffers.end()).size());
}

// A client of one mode: the opener's end of an in-process connection.
struct Client {
  Comm_p comm;
  uint8_t* cell = nullptr;
  int lastWrite = 0;
  explicit Client(const char* mode) {
    commNewCommLoad(&comm);
    KvdLoadOptions(&comm.commInfo.kvd);
    KvdLoadCommObjOptions(&comm, const_cast<char*>(mode));
    comm.currentBuffer = &cell;
  }
  ~Client() {
    KvdClose(&comm);
    deallocateBufferPool(&comm);
  }
  // A Ping verb in the client's next buffer, handed over.
  uint8_t* sendPing() {
    uint8_t* b = comGetBuff(&comm);
    if (b == nullptr) return nullptr;
    memcpy(b, "\x00\x04\x18\xA5", 4);
    lastWrite = KvdWrite(&comm, b, 4);
    if (lastWrite == 0) return b;
    comRetBuff(&comm, b);  // not handed over
    return nullptr;
  }
  // The next buffer from the server; -72 once the server has ended.
  int receive(uint8_t** got) {
    auto f = std::async(std::launch::async, [&] { return KvdRecvBuff(&comm, got); });
    if (f.wait_for(kBound) != std::future_status::ready) {
      KvdAbort(&comm);
      f.wait();
      return -999;
    }
    return f.get();
  }
};

// What the session hook saw, one entry per session.
struct Seen {
  int mode;
  std::string threadName;
  uint8_t* received;
  int sharesBuffers;
};
std::mutex gSeenLock;
std::vector<Seen> gSeen;
Thread_o* gMgr = nullptr;

// Echoes the first verb in the very buffer it came in.
int echoSession(int mode, DccVirtualServerSession* sess) {
  Seen seen{mode, gMgr != nullptr ? gMgr->returnThreadName(gMgr) : "", nullptr,
            sess->sessSharesBuffers()};
  uint8_t* verb = nullptr;
  int rc = sess->sessRecvVerb(&verb);
  if (rc == 0) {
    seen.received = verb;
    rc = sess->sessSendVerb(verb);
  }
  std::lock_guard<std::mutex> hold(gSeenLock);
  gSeen.push_back(seen);
  return rc;
}

// Waits for a verb that never comes, until its connection ends.
std::atomic<int> gWaitingResult{0};
std::atomic<int> gWaiting{0};
int waitingSession(int, DccVirtualServerSession* sess) {
  ++gWaiting;
  uint8_t* verb = nullptr;
  gWaitingResult = sess->sessRecvVerb(&verb);
  return gWaitingResult;
}

const char* gFailingMode = nullptr;
int failNamedAcceptor(const char* listenName) {
  return gFailingMode != nullptr && strcmp(listenName, gFailingMode) == 0 ? 1 : 0;
}

class VirtualServerTest : public trace_test::TraceCase {
 protected:
  void SetUp() override {
    trace_test::TraceCase::SetUp();
    psSetThreadMode(1);
    alarm(240);  // a case that hangs ends its process instead of holding the run
    mgr = processManager();
    ASSERT_NE(mgr, nullptr);
    gMgr = mgr;
    savedAnchor = GAnchorP;
    anchor = std::make_unique<DccAnchor>();
    anchor->store(0, mgr);
    GAnchorP = anchor.get();
    gSeen.clear();
    gWaiting = 0;
  }
  void TearDown() override {
    KvdEnd(kCommMethodInProcess);
    vserver::setAcceptorStartSeam(nullptr);
    vserver::setSessionRunSeam(nullptr);
    kvd::setInitSeams(nullptr, nullptr);
    TR_THREAD = 0;
    TR_SESSION = 0;
    EXPECT_TRUE(waitFor([&] { return core::thrdLiveThreads(mgr) == 1; }))
        << core::thrdLiveThreads(mgr) << " threads still live";
    GAnchorP = savedAnchor;
    anchor.reset();
    gMgr = nullptr;
    alarm(0);
    trace_test::TraceCase::TearDown();
  }
  // Thread creations traced from here on.
  void traceThreads() {
    traceToConsole();
    trInstallConsoleCallback(lockedCapture, nullptr);
    TR_THREAD = 1;
    clearTraced();
  }
  // Threads of that name whose creation was traced (the new thread's name
  // ends the line).
  int created(const char* name) { return countOf(consoleText(), std::string("(") + name + ")\n"); }

  // One manager for the whole program: a thread that has left the live
  // count may still be releasing its descriptor under the manager's lock.
  static Thread_o* processManager() {
    static tsdCleanUp_t cleanUps[kTsdCleanUpEntries] = {};
    static Thread_o* manager = [] {
      pkTSDinit();
      return new_ThreadMgrObject(cleanUps);
    }();
    return manager;
  }

  Thread_o* mgr = nullptr;
  std::unique_ptr<DccAnchor> anchor;
  DccAnchor* savedAnchor = nullptr;
};

// ---- Start and stop ------------------------------------------------------------------------

TEST_F(VirtualServerTest, ASecondStartGivesTheSameServerAndStartsNothing) {
  traceThreads();
  ASSERT_EQ(KvdInit(kCommMethodInProcess), 0);
  DccVirtualServer* first = DccVirtualServer::ccCheckStartVirtualServer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 1);
  EXPECT_EQ(DccVirtualServer::ccCheckStartVirtualServer(), first);
  TR_THREAD = 0;
  EXPECT_EQ(created("Virtual Server"), 1) << consoleText();
  EXPECT_EQ(created("Virtual Server KVD Acceptor"), 3) << consoleText();
  // main, the server thread and three accept threads
  EXPECT_EQ(core::thrdLiveThreads(mgr), 5);
  // The server's anchor holds its policy object in slot 0, no owner in 1.
  ASSERT_NE(GvsAnchorP, nullptr);
  EXPECT_NE(GvsAnchorP->get(0), nullptr);
  EXPECT_EQ(GvsAnchorP->get(1), nullptr);
  EXPECT_NE(first->vsGetSessionManager(), nullptr);
}

TEST_F(VirtualServerTest, StopWithoutAServerReturnsAtOnce) {
  DccVirtualServer::ccCheckStopVirtualServer();
  EXPECT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 0);
  EXPECT_EQ(GvsAnchorP, nullptr);
}

TEST_F(VirtualServerTest, StopThenStartGivesANewServerANewAnchorAndNewAcceptors) {
  ASSERT_EQ(KvdInit(kCommMethodInProcess), 0);
  ASSERT_NE(GvsAnchorP, nullptr);
  int marker = 0;
  GvsAnchorP->store(5, &marker);
  EXPECT_EQ(KvdEnd(kCommMethodInProcess), 0);
  EXPECT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 0);
  EXPECT_EQ(GvsAnchorP, nullptr);
  ASSERT_TRUE(waitFor([&] { return core::thrdLiveThreads(mgr) == 1; }));

  traceThreads();
  ASSERT_EQ(KvdInit(kCommMethodInProcess), 0);
  TR_THREAD = 0;
  ASSERT_NE(GvsAnchorP, nullptr);
  EXPECT_EQ(GvsAnchorP->get(5), nullptr);  // not the old anchor
  EXPECT_EQ(created("Virtual Server"), 1);
  EXPECT_EQ(created("Virtual Server KVD Acceptor"), 3);
  // Clients reach all three names again.
  vserver::setSessionRunSeam(echoSession);
  for (const char* mode : {"VS_ObjectSetMode", "VS_LANFreeMode", "VS_FMMode"}) {
    SCOPED_TRACE(mode);
    Client client(mode);
    ASSERT_EQ(KvdOpen(&client.comm), 0);
    uint8_t* sent = client.sendPing();
    ASSERT_NE(sent, nullptr);
    uint8_t* back = nullptr;
    EXPECT_EQ(client.receive(&back), 0);
    EXPECT_EQ(back, sent);
  }
}

TEST_F(VirtualServerTest, AFailingAcceptorUndoesTheOthersAndKvdInitGivesMinus72) {
  struct Case {
    const char* failing;
    int acceptorsBefore;  // started, then cleaned up again
    const char* message;
  };
  const Case cases[] = {
      {"VS_ObjectSetMode", 0, "Error -1 starting object set accept thread.\n"},
      {"VS_LANFreeMode", 1, "Error -1 starting lanfree accept thread.\n"},
      {"VS_FMMode", 2, "Error -1 starting blink manager virtual server accept thread.\n"},
  };
  traceThreads();
  TR_SESSION = 1;
  vserver::setAcceptorStartSeam(failNamedAcceptor);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    clearTraced();
    gFailingMode = c.failing;
    EXPECT_EQ(KvdInit(kCommMethodInProcess), -72);
    EXPECT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 0);
    EXPECT_EQ(GvsAnchorP, nullptr);
    std::string traced = consoleText();
    EXPECT_EQ(countOf(traced, c.message), 1) << traced;
    EXPECT_EQ(created("Virtual Server KVD Acceptor"), c.acceptorsBefore);
    // The server thread and every accept thread that started have ended.
    EXPECT_TRUE(waitFor([&] { return core::thrdLiveThreads(mgr) == 1; }));
    // The list went with the failed start: no name can be opened.
    Client client(c.failing);
    EXPECT_EQ(KvdOpen(&client.comm), -72);
  }
  gFailingMode = nullptr;
  vserver::setAcceptorStartSeam(nullptr);
  EXPECT_EQ(KvdInit(kCommMethodInProcess), 0);
  EXPECT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 1);
}

// ---- Sessions --------------------------------------------------------------------------------

TEST_F(VirtualServerTest, EachConnectionRunsInASessionFunctionThreadOverTheClientsOwnBuffers) {
  ASSERT_EQ(KvdInit(kCommMethodInProcess), 0);
  vserver::setSessionRunSeam(echoSession);
  struct Mode {
    const char* name;
    int mode;
  };
  const Mode modes[] = {{"VS_ObjectSetMode", 0}, {"VS_LANFreeMode", 1}, {"VS_FMMode", 2},
                        {"VS_ObjectSetMode", 0}};
  // All four at once: each has its own thread.
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<uint8_t*> sent;
  for (const Mode& m : modes) {
    clients.push_back(std::make_unique<Client>(m.name));
    ASSERT_EQ(KvdOpen(&clients.back()->comm), 0);
  }
  for (auto& client : clients) {
    sent.push_back(client->sendPing());
    ASSERT_NE(sent.back(), nullptr);
  }
  for (size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(modes[i].name);
    uint8_t* back = nullptr;
    ASSERT_EQ(clients[i]->receive(&back), 0);
    EXPECT_EQ(back, sent[i]);  // the client's own buffer, both ways
  }
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> hold(gSeenLock);
    return gSeen.size() == clients.size();
  }));
  std::lock_guard<std::mutex> hold(gSeenLock);
  std::multiset<int> modesSeen;
  std::set<uint8_t*> received;
  for (const Seen& s : gSeen) {
    EXPECT_EQ(s.threadName, "Session Function");
    EXPECT_EQ(s.sharesBuffers, 1);
    modesSeen.insert(s.mode);
    received.insert(s.received);
  }
  EXPECT_EQ(modesSeen, (std::multiset<int>{0, 0, 1, 2}));
  EXPECT_EQ(received, std::set<uint8_t*>(sent.begin(), sent.end()));
}

TEST_F(VirtualServerTest, StopEndsASessionThatStillWaitsForItsClient) {
  ASSERT_EQ(KvdInit(kCommMethodInProcess), 0);
  vserver::setSessionRunSeam(waitingSession);
  Client client("VS_ObjectSetMode");
  ASSERT_EQ(KvdOpen(&client.comm), 0);
  ASSERT_TRUE(waitFor([] { return gWaiting.load() == 1; }));
  auto stop = std::async(std::launch::async, [] { return KvdEnd(kCommMethodInProcess); });
  ASSERT_EQ(stop.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 0);
  EXPECT_EQ(gWaitingResult.load(), -72);  // its connection was aborted
  uint8_t* got = nullptr;
  EXPECT_EQ(client.receive(&got), -72);
}

// The managers of the three modes, as the session threads run them.
class ModeManagerTest : public VirtualServerTest {};

TEST_F(ModeManagerTest, TheLeastManagersEndTheConversationAndGiveEveryBufferBack) {
  ASSERT_EQ(KvdInit(kCommMethodInProcess), 0);
  Client client("VS_LANFreeMode");
  ASSERT_EQ(KvdOpen(&client.comm), 0);
  const int poolSize = buffersIn(client.comm.freeBufQueue);
  ASSERT_NE(client.sendPing(), nullptr);
  uint8_t* got = nullptr;
  EXPECT_EQ(client.receive(&got), -72);  // the server closed: no answer yet
  EXPECT_EQ(KvdClose(&client.comm), 0);
  EXPECT_EQ(buffersIn(client.comm.freeBufQueue), poolSize);
}

// The first repository session makes the repository owner (its staging
// directory below the working directory), whose manager answers a Ping
// and, at a verb it does not know, ends the conversation.
TEST_F(ModeManagerTest, TheFirstRepositorySessionMakesTheOwnerAndIsAnswered) {
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  struct Back {
    const char* to;
    ~Back() { (void)!chdir(to); }
  } back{saved};
  ASSERT_EQ(KvdInit(kCommMethodInProcess), 0);
  Client client("VS_FMMode");
  ASSERT_EQ(KvdOpen(&client.comm), 0);
  const int poolSize = buffersIn(client.comm.freeBufQueue);
  uint8_t* ping = client.sendPing();
  ASSERT_NE(ping, nullptr);
  uint8_t* got = nullptr;
  ASSERT_EQ(client.receive(&got), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 4), std::string("\x00\x04\x18\xA5", 4));
  client.cell = nullptr;
  comRetBuff(&client.comm, got);
  struct stat st {};
  EXPECT_EQ(stat((dir.path() + "/\\ovra.sys\\vss_staging/.KvdFmDatabases").c_str(), &st), 0);
  uint8_t* b = comGetBuff(&client.comm);
  ASSERT_NE(b, nullptr);
  memcpy(b, "\x00\x04\x77\xA5", 4);
  ASSERT_EQ(KvdWrite(&client.comm, b, 4), 0);
  EXPECT_EQ(client.receive(&got), -72);
  EXPECT_EQ(KvdClose(&client.comm), 0);
  EXPECT_EQ(buffersIn(client.comm.freeBufQueue), poolSize);
}

// The backup-set manager answers a Ping in the start state in the client's
// own buffer, and ends the conversation at a verb the state does not take.
TEST_F(ModeManagerTest, TheBackupSetManagerAnswersAPingAndEndsAtAVerbOutOfItsState) {
  ASSERT_EQ(KvdInit(kCommMethodInProcess), 0);
  Client client("VS_ObjectSetMode");
  ASSERT_EQ(KvdOpen(&client.comm), 0);
  const int poolSize = buffersIn(client.comm.freeBufQueue);
  uint8_t* ping = client.sendPing();
  ASSERT_NE(ping, nullptr);
  uint8_t* got = nullptr;
  ASSERT_EQ(client.receive(&got), 0);
  EXPECT_EQ(got, ping);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 4), std::string("\x00\x04\x18\xA5", 4));
  client.cell = nullptr;  // the answer's buffer goes back by hand
  comRetBuff(&client.comm, got);
  // SignOn before Identify: 113, the server's side ends.
  uint8_t* b = comGetBuff(&client.comm);
  ASSERT_NE(b, nullptr);
  memcpy(b, "\x00\x04\x1A\xA5", 4);
  ASSERT_EQ(KvdWrite(&client.comm, b, 4), 0);
  EXPECT_EQ(client.receive(&got), -72);
  EXPECT_EQ(KvdClose(&client.comm), 0);
  EXPECT_EQ(buffersIn(client.comm.freeBufQueue), poolSize);
}

}  // namespace
