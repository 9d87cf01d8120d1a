/*
 * Drives the acceptor from outside, with loopback clients and an in-process opener, and from
 * inside, by replacing entries in the listening object's method table. In the served cases the
 * accept loop runs on a thread of its own, and the session functions note what they were handed in
 * a shared record that the test polls under its lock. The scripted cases run the loop on the
 * test's own thread and end it with a scripted 121. Pool counts taken once the acceptor listens,
 * and compared after the loop has returned, show that no connection left a pool behind. A served
 * case has to terminate the listener, collect the loop's result and delete the acceptor, in that
 * order.
 */
#include "common/comm/acceptor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/comm_test_support.h"
#include "common/comm/kvd_method.h"
#include "common/comm/tcp_method.h"
#include "common/core/memory_pool.h"
#include "common/core/thread_data.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_test_support.h"
#include "common/options/client_options.h"
#include "common/platform/comm_loader.h"
#include "common/platform/threads.h"
#include "common/vserver/virtual_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = 20s;

// The predicate is tested before the clock, so a condition that already holds succeeds whatever
// the limit. Predicates that read the session record take its lock themselves; nothing is locked
// here during the sleep.
template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = kWait) {
  auto deadline = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" in "aaa" is
// found at 0 and at 1 and gives 2.
int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A loopback client of the test's own; reads wait at most 20 seconds.
int connectTo(int family, int port) {
  int fd = socket(family, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval limit = {20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  int rc;
  if (family == AF_INET6) {
    sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// TCP may deliver an answer in pieces, so it reads until the count is reached. With a count of 4
// and 3 bytes received, the next recv asks for 1 and cannot take bytes beyond the answer. A closed
// peer, an error or the receive timeout ends the loop, and the short text then fails the caller's
// comparison instead of hanging the test.
std::string readSome(int fd, size_t count) {
  std::string got;
  char chunk[64];
  while (got.size() < count) {
    ssize_t n = recv(fd, chunk, std::min(sizeof chunk, count - got.size()), 0);
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}

// What each session thread saw, filled by sessionMain.
struct Seen {
  // Kept for comparing addresses. The session destroys the pool holding the object before it
  // counts itself finished, so the pointer must not be followed afterwards.
  Comm_p* comm;
  int pool;
  void* callerValue;
  std::string threadName;
  size_t stackBytes;
  uint8_t* received = nullptr;  // the buffer an in-process session got
};

// The lock guards the list and the counter, which session threads change while the test polls
// them. The manager pointer is set before a loop starts and is read without the lock.
struct Sessions {
  std::mutex lock;
  std::vector<Seen> seen;
  int finished = 0;
  Thread_o* mgr = nullptr;
};

// The current case's (the callers' value points to it too). It outlives the
// cases, so that a detached session thread may still be leaving it.
Sessions* gSessions = nullptr;
Sessions& theSessions() {
  // Allocated once and not deleted, so no static destructor can take the mutex away from a thread
  // that is still unlocking it at process exit.
  static Sessions* sessions = new Sessions();
  return *sessions;
}

// The session thread the owners write: it owns the record, the object and
// the pool. It echoes four bytes reversed, then closes and releases all.
int sessionMain(void* argument) {
  auto* handOff = static_cast<acceptorHandOff*>(argument);
  Sessions* s = gSessions;
  Seen seen{handOff->comm, handOff->poolHandle, handOff->callerValue, "", 0};
  if (s->mgr != nullptr) seen.threadName = s->mgr->returnThreadName(s->mgr);
  pthread_attr_t attributes;
  // Asks for the attributes of the running thread, which shows the stack it really got and not the
  // one requested. The attribute object has to be destroyed after a successful call.
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &seen.stackBytes);
    pthread_attr_destroy(&attributes);
  }
  {
    // Recorded before the read that blocks for data. The test waits for two records before it
    // sends anything, so recording after the read would leave both sides waiting for each other.
    std::lock_guard<std::mutex> hold(s->lock);
    s->seen.push_back(seen);
  }
  uint8_t data[4] = {};
  // The reversed echo, "abcd" to "dcba", shows that the bytes passed through this session. A
  // failed read skips the echo but still goes through the release below.
  if (commRead(handOff->comm, data, 4) == 0) {
    uint8_t back[4] = {data[3], data[2], data[1], data[0]};
    commWrite(handOff->comm, back, 4);
    commFlush(handOff->comm, nullptr, 0);
  }
  // The object lives in the pool, so it is closed before the pool is destroyed.
  commClose(handOff->comm);
  vltpDestroy(handOff->poolHandle, __FILE__, __LINE__);
  vltFree(handOff, __FILE__, __LINE__);
  // Counted last, once the pool and the record are gone, so a test that has seen the count may
  // compare the number of pools in use.
  std::lock_guard<std::mutex> hold(s->lock);
  ++s->finished;
  return 0;
}

// An in-process session: it takes the buffer the opener handed over, marks
// it and hands the very buffer back, then closes (waiting for the opener's
// close) and releases all.
int kvdSessionMain(void* argument) {
  auto* handOff = static_cast<acceptorHandOff*>(argument);
  Sessions* s = gSessions;
  Seen seen{handOff->comm, handOff->poolHandle, handOff->callerValue, "", 0};
  if (s->mgr != nullptr) seen.threadName = s->mgr->returnThreadName(s->mgr);
  uint8_t* slot = nullptr;
  // The object refers to this local slot from here on, so the slot has to stay in scope until
  // commClose below has returned.
  handOff->comm->currentBuffer = &slot;
  uint8_t* buffer = nullptr;
  if (commRecvBuff(handOff->comm, &buffer) == 0 && buffer != nullptr) {
    seen.received = buffer;
    // The opener's "verb" fills indexes 0 to 3, so the mark lands at index 4 and the 5 bytes
    // written back read "verbS".
    buffer[4] = 'S';
    slot = nullptr;  // handed on: the close must not give it back as well
    commWrite(handOff->comm, buffer, 5);
  }
  {
    // Recorded after the exchange, unlike in sessionMain, because the received buffer is known by
    // then. It still comes before the finished count, so a test that waited for the count finds
    // this session at the end of the list.
    std::lock_guard<std::mutex> hold(s->lock);
    s->seen.push_back(seen);
  }
  commClose(handOff->comm);
  vltpDestroy(handOff->poolHandle, __FILE__, __LINE__);
  vltFree(handOff, __FILE__, __LINE__);
  std::lock_guard<std::mutex> hold(s->lock);
  ++s->finished;
  return 0;
}

// The scripted accept and last error that a case puts in the listening
// object's method table in place of the method's.
struct ScriptStep {
  int rc;
  int error;
};
// The script state has no lock: the cases that install the scripted accept call the acceptor on
// the test's own thread.
std::vector<ScriptStep> gScript;
size_t gStep = 0;
int gLastError = 0;
std::vector<int> gAcceptPools;     // the pool of the object each accept was given
int gConnectedFd = -1;             // handed to a successful scripted accept

// The first field receives the acceptor's own acceptArg, the other two the wait and the flag of
// the call, in the order commAcceptInbound passes them on.
struct AcceptArgs {
  int flag;
  unsigned wait;
  int flag2;
};
AcceptArgs gLastArgs = {};

int scriptedAccept(Comm_p* /*listening*/, Comm_p** inbound, int flag, unsigned wait, int flag2) {
  gLastArgs = AcceptArgs{flag, wait, flag2};
  gAcceptPools.push_back(inbound != nullptr && *inbound != nullptr ? (*inbound)->poolHandle : -1);
  // Past the end of the script the answer is 121, the listener's shutdown, so a loop that asks
  // more often than planned ends instead of spinning.
  ScriptStep step = gStep < gScript.size() ? gScript[gStep++] : ScriptStep{121, 0};
  gLastError = step.error;
  if (step.rc == 0 && gConnectedFd >= 0) {
    // A connection as the TCP/IP accept leaves it.
    Comm_p* comm = *inbound;
    comm->ipv4Socket = gConnectedFd;
    comm->ipv4InUse = 1;
    comm->tcp.open = 1;
    // The descriptor now belongs to the inbound object, whose close closes it. Clearing the global
    // keeps a second successful step from giving the same descriptor to another object.
    gConnectedFd = -1;
  }
  return step.rc;
}
int scriptedLastError(Comm_p* /*comm*/) { return gLastError; }

// The trace, as the console callback gets it from every thread at once.
std::mutex gTraceLock;
std::string gTrace;
int lockedCapture(trConsoleMsg_t code, const char* text, void* /*data*/) {
  std::lock_guard<std::mutex> hold(gTraceLock);
  if (code == trConsoleText && text != nullptr) gTrace += text;
  return 0;
}
void clearTrace() {
  std::lock_guard<std::mutex> hold(gTraceLock);
  gTrace.clear();
}

int gValueCalls = 0;
// Writes the selector into the text and returns 1, so a caller can tell that its selector reached
// the table and that text and result came back unchanged. The 32-byte limit is within the 64-byte
// buffer the test passes.
int countingGetValue(Comm_p* /*comm*/, uint8_t selector, void* output) {
  ++gValueCalls;
  snprintf(static_cast<char*>(output), 32, "value %d", selector);
  return 1;
}

// Refuses without running the start function, so nobody takes over the hand-off record and
// handOffConnection has to release everything itself. The 11 turns up again in the traced message.
int failingBegin(Thread_o*, thrdStartFunc_t, void*, pthread_attr_t*, const char*, unsigned int) {
  return 11;
}

class AcceptorTest : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be asked
    // for here before going on.
    if (HasFatalFailure()) return;
    alarm(180);  // a loop that never ends ends the process instead of holding the run
    traceToConsole();
    trInstallConsoleCallback(lockedCapture, nullptr);
    clearTrace();
    // Several expected texts, such as the one for an accepted connection, are traced only while
    // this class is on.
    TR_COMM = 1;
    sessions.seen.clear();
    sessions.finished = 0;
    sessions.mgr = nullptr;
    gSessions = &sessions;
    gScript.clear();
    gStep = 0;
    gAcceptPools.clear();
    gValueCalls = 0;
  }
  // Also ends cases that left early or that leave the acceptor to it: a pointer that is still set
  // is terminated and deleted. The trace classes and the stack option are globals and would
  // otherwise carry over into the next case.
  void TearDown() override {
    TR_COMM = 0;
    TR_GENERAL = 0;
    TEST_THREADSTACKSIZE.on = 0;
    TEST_THREADSTACKSIZE.value = 0;
    if (acceptorP != nullptr) {
      acceptorP->acceptorTerm(acceptorP);
      delete_AcceptorObj(acceptorP);
    }
    if (mgr != nullptr) {
      // The manager may be deleted only after its session threads have left it, so this waits
      // until a single live thread remains.
      EXPECT_TRUE(waitFor([&] { return core::thrdLiveThreads(mgr) == 1; }));
      pkTSD_callCleanUps();
      pkTSDfinalCleanUps();
      delete_ThreadMgrObject(mgr);
    }
    comm_test::CatalogueCase::TearDown();
    alarm(0);
  }

  void startManager() {
    pkTSDinit();
    // The clean-up table is a member of the fixture, so it is still there when TearDown deletes
    // the manager.
    mgr = new_ThreadMgrObject(cleanUps);
    ASSERT_NE(mgr, nullptr);
    sessions.mgr = mgr;
  }

  // An acceptor listening on any port of the method's loopback.
  void listen(uint16_t method, bool withOptionBlock = true) {
    // The fifth argument, 1, asks for an inbound object per connection; with any other value the
    // accept loop returns 109 at once.
    acceptorP = new_AcceptorObj(sessionMain, &sessions, method, 0, 1, 0, nullptr);
    ASSERT_NE(acceptorP, nullptr);
    block = TcpCommInfo{};
    // Port 0 lets the system pick a free port, so runs side by side do not collide. boundPort then
    // asks which one it was.
    block.clientPort = 0;
    block.buffSize = 32768;
    ::testing::internal::CaptureStderr();  // the listener's port search
    int rc = acceptorP->acceptorInit(acceptorP, withOptionBlock ? &block : nullptr);
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, 0);
  }

  int boundPort() {
    char text[64];
    // Filled with a non-digit, so an answer that writes nothing is read as 0, and the callers'
    // checks for a port above 0 fail.
    memset(text, 'x', sizeof text);
    if (acceptorP->acceptorGetValue(acceptorP, 2, text) != 1) return -1;
    return atoi(text);
  }

  // The future of std::async waits in its destructor until the loop has returned. A case therefore
  // has to call acceptorTerm before the future goes out of scope.
  std::future<int> runLoop(Thread_o* threads) {
    return std::async(std::launch::async,
                      [this, threads] { return acceptorP->acceptor(acceptorP, threads, &block); });
  }

  Comm_p* listening() { return acceptorP->priv->listening; }

  std::string trace() {
    std::lock_guard<std::mutex> hold(gTraceLock);
    return gTrace;
  }

  tsdCleanUp_t cleanUps[kTsdCleanUpEntries] = {};
  Thread_o* mgr = nullptr;
  Sessions& sessions = theSessions();
  TcpCommInfo block = {};
  acceptorObj_o* acceptorP = nullptr;
};

// ---- Serving TCP/IP ------------------------------------------------------------

struct ServeCase {
  // Method and family have to agree, since the client connects to the loopback address of the
  // family: 1 goes with AF_INET, 6 with AF_INET6.
  uint16_t method;
  int family;
  bool manager;
};

TEST_F(AcceptorTest, EachConnectionGetsASessionThreadWithItsOwnObjectPoolAndTheCallersValue) {
  for (const ServeCase& c : {ServeCase{1, AF_INET, true}, ServeCase{6, AF_INET6, true},
                             ServeCase{1, AF_INET, false}}) {
    SCOPED_TRACE(std::to_string(c.method) + (c.manager ? " with the manager" : " detached"));
    // Made in the first turn with a manager and kept for the later ones; TearDown deletes it.
    if (c.manager && mgr == nullptr) startManager();
    TEST_THREADSTACKSIZE.on = c.manager ? 1 : 0;
    TEST_THREADSTACKSIZE.value = 512;  // KB
    sessions.seen.clear();
    sessions.finished = 0;
    clearTrace();
    listen(c.method);
    // An ASSERT inside listen returns from listen alone, so the caller has to check before it uses
    // the acceptor.
    if (HasFatalFailure()) return;
    // Taken after listening, so the acceptor's own pool is included. If it is 5, the loop's spare
    // object makes 6 and two live sessions 8. After the loop has ended it must be 5 again, and 4
    // once the acceptor is deleted.
    int pools = core::poolsInUse();
    int port = boundPort();
    ASSERT_GT(port, 0);
    std::future<int> loop = runLoop(c.manager ? mgr : nullptr);

    int first = connectTo(c.family, port);
    int second = connectTo(c.family, port);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // Both sessions are alive at once before either gets its data.
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard<std::mutex> hold(sessions.lock);
      return sessions.seen.size() == 2;
    }));
    ASSERT_EQ(send(first, "abcd", 4, 0), 4);
    ASSERT_EQ(send(second, "wxyz", 4, 0), 4);
    EXPECT_EQ(readSome(first, 4), "dcba");
    EXPECT_EQ(readSome(second, 4), "zyxw");
    close(first);
    close(second);
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard<std::mutex> hold(sessions.lock);
      return sessions.finished == 2;
    }));

    std::set<Comm_p*> objects;
    std::set<int> ownPools;
    for (const Seen& seen : sessions.seen) {
      objects.insert(seen.comm);
      ownPools.insert(seen.pool);
      EXPECT_EQ(seen.callerValue, &sessions);
      EXPECT_NE(seen.comm, listening());
      EXPECT_NE(seen.pool, acceptorP->priv->poolHandle);
      if (c.manager) {
        EXPECT_EQ(seen.threadName, "Session Function");
        // The option is in KB: 512 gives 524288 bytes. The system may round a stack up, so
        // anything from there to below 1048576 passes, while a default stack, expected to be at
        // least that large, does not.
        EXPECT_GE(seen.stackBytes, 512u * 1024);
        EXPECT_LT(seen.stackBytes, 1024u * 1024);
      } else {
        EXPECT_GE(seen.stackBytes, 1024u * 1024);  // the default stack
      }
    }
    // Both sessions were alive together, so neither address nor handle can have been reused. Two
    // distinct values therefore mean two separate objects and pools.
    EXPECT_EQ(objects.size(), 2u);
    EXPECT_EQ(ownPools.size(), 2u);
    EXPECT_EQ(countOf(trace(), "Incoming connection accepted"), 2);

    ASSERT_EQ(acceptorP->acceptorTerm(acceptorP), 0);
    ASSERT_EQ(loop.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(loop.get(), 0);
    EXPECT_NE(trace().find("Accept thread ending; Shutdown signaled"), std::string::npos);
    // The pool made for the connection that never came went with the loop.
    EXPECT_EQ(core::poolsInUse(), pools);
    delete_AcceptorObj(acceptorP);
    acceptorP = nullptr;
    EXPECT_EQ(core::poolsInUse(), pools - 1);
  }
}

TEST_F(AcceptorTest, TerminateEndsAWaitingLoopClosesTheListenerAndKeepsNoPool) {
  for (const ServeCase& c : {ServeCase{1, AF_INET, false}, ServeCase{6, AF_INET6, false}}) {
    SCOPED_TRACE(c.method);
    listen(c.method);
    if (HasFatalFailure()) return;
    int pools = core::poolsInUse();
    int port = boundPort();
    ASSERT_GT(port, 0);
    // Fetched before the terminate, which sets the object's descriptors to -1. The inode is kept
    // as well, to recognise the socket should its number be reused.
    int listenFd = c.method == 6 ? listening()->ipv6Socket : listening()->ipv4Socket;
    struct stat before;
    ASSERT_EQ(fstat(listenFd, &before), 0);
    std::future<int> loop = runLoop(nullptr);
    // The loop runs: a probe connection is served. The terminate then finds
    // the next accept waiting or about to begin; either ends with 121.
    int probe = connectTo(c.family, port);
    ASSERT_GE(probe, 0);
    ASSERT_EQ(send(probe, "ping", 4, 0), 4);
    EXPECT_EQ(readSome(probe, 4), "gnip");
    close(probe);
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard<std::mutex> hold(sessions.lock);
      return sessions.finished == 1;
    }));
    EXPECT_EQ(acceptorP->acceptorTerm(acceptorP), 0);
    ASSERT_EQ(loop.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(loop.get(), 0);
    EXPECT_EQ(core::poolsInUse(), pools);
    EXPECT_EQ(listening()->ipv4Socket, -1);
    EXPECT_EQ(listening()->ipv6Socket, -1);
    // The listening socket is gone (its number may name another file now).
    struct stat after;
    EXPECT_TRUE(fstat(listenFd, &after) != 0 || after.st_ino != before.st_ino);
    // A loop started on the ended listener returns at once.
    EXPECT_EQ(acceptorP->acceptor(acceptorP, nullptr, &block), 0);
    // Even that loop made an inbound object and its pool before the accept answered 121, so the
    // count is checked once more.
    EXPECT_EQ(core::poolsInUse(), pools);
    delete_AcceptorObj(acceptorP);
    acceptorP = nullptr;
    // The next turn waits for exactly 1. A count left over from this turn would satisfy that wait
    // before the new session had finished.
    sessions.finished = 0;
  }
}

// ---- Serving the in-process queue ---------------------------------------------------

TEST_F(AcceptorTest, InProcessConnectionGetsASessionThreadAndTheVeryBufferTheOpenerWrote) {
  ASSERT_EQ(KvdInit(kCommMethodInProcess), 0);
  // The listen list stays; the virtual server's own listeners and their
  // pools go, so that the pools counted here are this acceptor's.
  DccVirtualServer::ccCheckStopVirtualServer();
  startManager();
  char mode[] = "VS_AcceptorTestMode";
  acceptorP = new_AcceptorObj(kvdSessionMain, &sessions, kCommMethodInProcess, 0, 1, 0, nullptr);
  ASSERT_NE(acceptorP, nullptr);
  ASSERT_EQ(acceptorP->acceptorInit(acceptorP, mode), 0);
  EXPECT_STREQ(listening()->commInfo.kvd.modeName, mode);
  int pools = core::poolsInUse();
  // The loop gets no option block: for method 5 an inbound object takes no mode name, and
  // loadOptionBlock returns 0 before it looks at the block.
  std::future<int> loop = std::async(std::launch::async, [this] {
    return acceptorP->acceptor(acceptorP, mgr, nullptr);
  });

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Comm_p client;
    commNewCommLoad(&client);
    ASSERT_EQ(commLoad(&client, kCommMethodInProcess), 0);
    KvdLoadCommObjOptions(&client, mode);
    uint8_t* slot = nullptr;
    client.currentBuffer = &slot;
    ASSERT_EQ(commOpen(&client), 0);
    uint8_t* buffer = commGetBuff(&client);
    ASSERT_NE(buffer, nullptr);
    memcpy(buffer, "verb", 4);
    ASSERT_EQ(commWrite(&client, buffer, 4), 0);
    uint8_t* back = nullptr;
    ASSERT_EQ(commRecvBuff(&client, &back), 0);
    // The addresses are compared, not just the bytes: the buffer the session marked is the one the
    // opener wrote, so nothing was copied on the way.
    EXPECT_EQ(back, buffer);
    EXPECT_EQ(memcmp(back, "verbS", 5), 0);
    // The session's own close waits for this one, so the wait for the finished count has to come
    // after it.
    EXPECT_EQ(commClose(&client), 0);
    deallocateBufferPool(&client);  // the pool, and the buffer in the slot
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard<std::mutex> hold(sessions.lock);
      return sessions.finished == round + 1;
    }));
    // Held to the end of the round and released before the next client opens, whose session needs
    // the lock to record itself.
    std::lock_guard<std::mutex> hold(sessions.lock);
    const Seen& seen = sessions.seen.back();
    EXPECT_EQ(seen.received, buffer);
    EXPECT_EQ(seen.threadName, "Session Function");
    EXPECT_EQ(seen.callerValue, &sessions);
    EXPECT_NE(seen.comm, listening());
    EXPECT_NE(seen.pool, acceptorP->priv->poolHandle);
  }

  ASSERT_EQ(acceptorP->acceptorTerm(acceptorP), 0);
  ASSERT_EQ(loop.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(loop.get(), 0);
  EXPECT_NE(trace().find("Accept thread ending; Shutdown signaled"), std::string::npos);
  EXPECT_EQ(countOf(trace(), "Incoming connection accepted"), 2);
  EXPECT_EQ(core::poolsInUse(), pools);
  // Nobody listens under the name any more.
  Comm_p late;
  commNewCommLoad(&late);
  ASSERT_EQ(commLoad(&late, kCommMethodInProcess), 0);
  KvdLoadCommObjOptions(&late, mode);
  EXPECT_EQ(commOpen(&late), -1);
  deallocateBufferPool(&late);
  delete_AcceptorObj(acceptorP);
  acceptorP = nullptr;
  KvdEnd(kCommMethodInProcess);
}

TEST_F(AcceptorTest, InitFromTheOptionsObjectListensOnItsClientPort) {
  // The acceptor keeps a pointer to this local and outlives it until TearDown. That is possible
  // because terminating and deleting do not read the options.
  clientOptions options(CLBackup);
  options.tcpClientPort = 0;
  options.tcpBuffSize = 32768;
  acceptorP = new_AcceptorObj(sessionMain, &sessions, 1, 0, 1, 0, &options);
  ASSERT_NE(acceptorP, nullptr);
  ASSERT_EQ(acceptorP->acceptorInit(acceptorP, nullptr), 0);
  EXPECT_EQ(listening()->commInfo.tcp.buffSize, 32768);
  EXPECT_GT(boundPort(), 0);
}

// ---- Refusals ------------------------------------------------------------------------

TEST_F(AcceptorTest, InitRefusesWhatItCannotServe) {
  struct Case {
    const char* what;
    uint16_t method;
    bool block;
    int rc;
    const char* logged;  // in the trace, or null
  };
  // The refusals come from different steps. Without a block and without options, loadOptionBlock
  // gives 109. Method 2 already fails in commLoad, which acceptorInit logs. loadOptionBlock itself
  // answers 156 for any method other than 1, 5 and 6.
  const Case cases[] = {
      {"neither a block nor options", 1, false, 109, nullptr},
      {"a method the loader refuses", 2, true, 156,
       "acceptorInit: Error 156 loading comm object."},
      {"a method without inbound connections", 3, true, 156, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearTrace();
    acceptorP = new_AcceptorObj(sessionMain, &sessions, c.method, 0, 1, 0, nullptr);
    ASSERT_NE(acceptorP, nullptr);
    EXPECT_EQ(acceptorP->acceptorInit(acceptorP, c.block ? &block : nullptr), c.rc);
    if (c.logged != nullptr) {
      EXPECT_NE(trace().find(c.logged), std::string::npos) << trace();
    }
    EXPECT_EQ(listening()->ipv4Socket, -1);  // not listening
    // A refused acceptorInit frees nothing, so the acceptor with its pool still has to be deleted.
    delete_AcceptorObj(acceptorP);
    acceptorP = nullptr;
  }
}

TEST_F(AcceptorTest, LoopThatCannotMakeItsInboundObjectReturnsAtOnceWithTheCode) {
  listen(1);
  if (HasFatalFailure()) return;
  int pools = core::poolsInUse();
  // The private fields are changed on a listening acceptor to reach both early exits. With 0 the
  // loop returns 109 before it makes a pool. With method 2 the loader fails after the pool was
  // made, so the unchanged pool count shows that the failure path destroyed it.
  acceptorP->priv->perConnection = 0;
  EXPECT_EQ(acceptorP->acceptor(acceptorP, nullptr, &block), 109);
  acceptorP->priv->perConnection = 1;
  acceptorP->priv->method = 2;  // the loader refuses it for every new object
  EXPECT_EQ(acceptorP->acceptor(acceptorP, nullptr, &block), 156);
  EXPECT_NE(trace().find("acceptor() exits: unable to create inbound comm object, rc = 156"),
            std::string::npos);
  EXPECT_EQ(core::poolsInUse(), pools);
  acceptorP->priv->method = 1;
}

// ---- Accept errors and thread start failures, through the method table ---------------

TEST_F(AcceptorTest, AcceptErrorsAreTracedAndTheLoopGoesOnButOnlyAnErrorNumberShowsMessage9959) {
  listen(1);
  if (HasFatalFailure()) return;
  int pools = core::poolsInUse();
  // Replaced after listening, so the listener is real and the table's other entries, which
  // TearDown relies on, stay in place.
  listening()->method.acceptInbound = scriptedAccept;
  listening()->method.getLastError = scriptedLastError;
  // Traced through the loop: -50 with error 0 is traced only, -50 with 104 also shows message
  // 9959, -51 is traced only, and 121 ends the loop with 0. The loop pauses after each of the
  // three errors, so this case takes a few seconds.
  gScript = {{-50, 0}, {-50, 104}, {-51, 0}, {121, 0}};
  ::testing::internal::CaptureStdout();
  int rc = acceptorP->acceptor(acceptorP, nullptr, &block);
  std::string shown = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(gStep, 4u);
  std::string text = trace();
  EXPECT_EQ(countOf(text, "acceptor(): error -50 on accept, errno = 0"), 1);
  EXPECT_EQ(countOf(text, "acceptor(): error -50 on accept, errno = 104"), 1);
  EXPECT_EQ(countOf(text, "acceptor(): error -51 on accept, errno = 0"), 1);
  EXPECT_EQ(countOf(shown, "VLM9959W"), 1) << shown;
  EXPECT_NE(shown.find("error number 104, return code -50"), std::string::npos) << shown;
  // Every accept had a fresh object in a pool of its own, and none is kept.
  ASSERT_EQ(gAcceptPools.size(), 4u);
  // The handles are not compared with one another, because each pool is destroyed before the next
  // turn makes its own and a number may come back.
  for (int pool : gAcceptPools) {
    EXPECT_GT(pool, 0);
    EXPECT_NE(pool, acceptorP->priv->poolHandle);
  }
  EXPECT_EQ(core::poolsInUse(), pools);
}

TEST_F(AcceptorTest, ConnectionWhoseThreadCannotStartIsClosedAndReleased) {
  listen(1);
  if (HasFatalFailure()) return;
  int pools = core::poolsInUse();
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // One end plays the accepted connection and goes into the inbound object; the test keeps the
  // other to see whether it gets closed.
  gConnectedFd = pair[0];
  listening()->method.acceptInbound = scriptedAccept;
  gScript = {{0, 0}, {121, 0}};
  // Everything but the start function is zero, which is enough because startSessionThread calls
  // nothing else of the manager.
  Thread_o refusing = {};
  refusing.BeginNamedThread = failingBegin;
  TR_GENERAL = 1;
  EXPECT_EQ(acceptorP->acceptor(acceptorP, &refusing, &block), 0);
  EXPECT_NE(trace().find("Error 11 starting session thread."), std::string::npos) << trace();
  // The connection was closed: the peer reads its end.
  timeval limit = {20, 0};
  setsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte;
  // 0 is the end of the stream. Had the descriptor stayed open, the receive would give up after 20
  // seconds with -1.
  EXPECT_EQ(recv(pair[1], &byte, 1, 0), 0);
  close(pair[1]);
  EXPECT_EQ(core::poolsInUse(), pools);
  EXPECT_TRUE(sessions.seen.empty());
}

TEST_F(AcceptorTest, AcceptOneFillsTheCallersObjectWithTheNextConnection) {
  listen(1);
  if (HasFatalFailure()) return;
  Comm_p* inbound = nullptr;
  int pool = 0;
  // acceptOne makes no object of its own: the caller supplies one and keeps it, which is why the
  // test closes it and destroys its pool below.
  ASSERT_EQ(createInboundCommObject(acceptorP->priv, &inbound, &pool, &block), 0);
  EXPECT_EQ(inbound->poolHandle, pool);
  EXPECT_EQ(inbound->commInfo.tcp.buffSize, block.buffSize);
  // The system completes the connection in the listener's queue, so connect succeeds before anyone
  // accepts and one thread can play both sides.
  int client = connectTo(AF_INET, boundPort());
  ASSERT_GE(client, 0);
  ASSERT_EQ(acceptorP->acceptOne(acceptorP, inbound, 10, 1), 0);
  EXPECT_EQ(inbound->tcp.open, 1);
  ASSERT_EQ(send(client, "1234", 4, 0), 4);
  uint8_t got[4] = {};
  ASSERT_EQ(commRead(inbound, got, 4), 0);
  EXPECT_EQ(memcmp(got, "1234", 4), 0);
  commClose(inbound);
  vltpDestroy(pool, __FILE__, __LINE__);
  close(client);

  // The acceptor's own argument goes first, the caller's wait and flag after.
  acceptorP->priv->acceptArg = 7;
  listening()->method.acceptInbound = scriptedAccept;
  gScript = {{-50, 0}};
  Comm_p spare;
  EXPECT_EQ(acceptorP->acceptOne(acceptorP, &spare, 30, 2), -50);
  EXPECT_EQ(gLastArgs.flag, 7);
  EXPECT_EQ(gLastArgs.wait, 30u);
  EXPECT_EQ(gLastArgs.flag2, 2);
  EXPECT_NE(trace().find("acceptOne: Error -50 accepting inbound connection"), std::string::npos);
}

// ---- Values ---------------------------------------------------------------------------

TEST_F(AcceptorTest, OnlySelectorsOneAndTwoAskTheListeningObject) {
  listen(1);
  if (HasFatalFailure()) return;
  listening()->method.getValue = countingGetValue;
  char text[64] = "untouched";
  // Selectors other than 1 and 2 give 0 without reaching the method table: the text stays as it
  // was and the call count stays 0.
  EXPECT_EQ(acceptorP->acceptorGetValue(acceptorP, 3, text), 0);
  EXPECT_EQ(acceptorP->acceptorGetValue(acceptorP, 0, text), 0);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(gValueCalls, 0);
  EXPECT_EQ(acceptorP->acceptorGetValue(acceptorP, 1, text), 1);
  EXPECT_STREQ(text, "value 1");
  EXPECT_EQ(acceptorP->acceptorGetValue(acceptorP, 2, text), 1);
  EXPECT_STREQ(text, "value 2");
  EXPECT_EQ(gValueCalls, 2);
}

}  // namespace
