/*
 * Exercises a server session with GoogleTest in two settings: over a fake in-memory wire with a
 * pool of two buffers, and over an in-process connection where client and server pass buffer
 * pointers to each other. A typical test brings the session to a state, makes a call, and checks
 * the return code, the state or error flag, and what the wire saw. Many then count the pool,
 * because a buffer taken from it must come back on success and on failure alike. The fake wire and
 * the abort counter are globals that the stream fixture resets before a test. The session borrows
 * the pool and a receive cell, so it is destroyed before the pool.
 */
#include "common/vserver/vs_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/kvd_method.h"
#include "common/comm/session_test_support.h"
#include "common/core/byte_buffer.h"
#include "common/core/fifo_queue.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace_test_support.h"
#include "common/platform/comm_loader.h"
#include "common/platform/threads.h"
#include "common/repository/fm_session_manager.h"
#include "common/vserver/pvr_session.h"
#include "common/vserver/vs_in_process_test_support.h"
#include "common/vserver/vs_session_manager.h"

namespace {

using namespace std::chrono_literals;
using session_test::wire;
using trace_test::consoleText;

const char* sessStateName(int state) { return sessStateNames[state]; }

constexpr auto kBound = 20s;  // any step of a loaded machine; a fault never ends

int gAborts = 0;
void fakeAbort(Comm_p*) { ++gAborts; }

// Empties the pool queue and puts the buffers back: how many distinct
// buffers it holds.
int buffersIn(fifoObject* pool) {
  // The queue is drained completely before anything goes back, or the loop would keep meeting its
  // own insertions. Null entries and death tokens are dropped here and not reinserted. The set
  // makes a buffer queued twice count once, though both entries are put back. While this runs the
  // pool is short of its buffers, so call it when no other thread is taking from it.
  std::vector<void*> buffers;
  void* item = nullptr;
  while (fifoQreturnNumEntries(pool) > 0 && fifoQFlushing(pool, &item) == 0)
    if (item != nullptr && item != kDeathToken) buffers.push_back(item);
  for (void* buffer : buffers) fifoQinsert(pool, buffer);
  return static_cast<int>(std::set<void*>(buffers.begin(), buffers.end()).size());
}

// Looks for one buffer by emptying the queue and refilling it. Unlike buffersIn it puts back
// whatever it took, null entries and death tokens included.
bool inPool(fifoObject* pool, void* buffer) {
  std::vector<void*> buffers;
  void* item = nullptr;
  while (fifoQreturnNumEntries(pool) > 0 && fifoQFlushing(pool, &item) == 0)
    buffers.push_back(item);
  bool found = false;
  for (void* b : buffers) {
    // The loop does not stop at a match, because the remaining entries still have to be
    // reinserted.
    found = found || b == buffer;
    fifoQinsert(pool, b);
  }
  return found;
}

// A stream session over the in-memory wire of the session tests, lent a
// pool of two buffers.
class StreamSession : public trace_test::TraceCase {
 protected:
  void SetUp() override {
    trace_test::TraceCase::SetUp();
    psSetThreadMode(1);
    wire() = session_test::FakeWire{};
    gAborts = 0;
    // The load comes before the method assignments, so that the fakes are what the session finds
    // in the method table. The pool must exist before the session is lent its queue.
    commNewCommLoad(&comm);
    comm.method.open = session_test::fakeOpen;
    comm.method.read = session_test::fakeRead;
    comm.method.write = session_test::fakeWrite;
    comm.method.flush = session_test::fakeFlush;
    comm.method.close = session_test::fakeClose;
    comm.method.abort = fakeAbort;
    comm.method.recvBuff = session_test::fakeRecvBuff;
    ASSERT_EQ(allocateBufferPool(&comm, 2), 0);
    sess = std::make_unique<DccVirtualServerSession>(&comm, 1048576);
    sess->lendBuffers(comm.freeBufQueue, &cell);
  }
  void TearDown() override {
    // Switches the trace off here too, since a failed ASSERT can leave a test before its own
    // reset.
    TR_SESSION = 0;
    // The session was lent the pool's queue and the cell, so it goes first; the pool is released
    // only after nothing can return a buffer to it.
    sess.reset();
    deallocateBufferPool(&comm);
    trace_test::TraceCase::TearDown();
  }
  void open() {
    // Leaves the session in sOpened. A failing ASSERT returns from this helper only, so the
    // calling test carries on and reports its own failures after it.
    ASSERT_EQ(sess->sessInit(), 0);
    ASSERT_EQ(sess->sessSetOpenState(), 0);
  }
  void feed(const std::vector<uint8_t>& bytes) {
    wire().input.insert(wire().input.end(), bytes.begin(), bytes.end());
  }

  Comm_p comm;
  uint8_t* cell = nullptr;
  std::unique_ptr<DccVirtualServerSession> sess;
};

// A verb of the given total length: 16-bit header, or extended (code 8)
// when type is not 0; the body counts up from 1.
std::vector<uint8_t> verbOf(uint32_t length, uint32_t type = 0, uint8_t magic = 0xA5) {
  // At least 12 bytes are allocated so that the header writes stay in bounds for lengths such as 0
  // or 3. The final resize cuts the vector to the length, but never below the header: verbOf(3)
  // yields the four bytes 00 03 18 A5, a complete header that states an impossible length.
  std::vector<uint8_t> v(length < 12 ? 12 : length);
  if (type == 0) {
    v[0] = static_cast<uint8_t>(length >> 8);
    v[1] = static_cast<uint8_t>(length);
    v[2] = 0x18;
  } else {
    // In the extended form bytes 0 and 1 stay zero, the type is in bytes 4 to 7 and the length in
    // bytes 8 to 11, high byte first. For verbOf(40, 0x30000) these are 00 03 00 00 and 00 00 00
    // 28.
    v[2] = 8;
    v[4] = static_cast<uint8_t>(type >> 24);
    v[5] = static_cast<uint8_t>(type >> 16);
    v[6] = static_cast<uint8_t>(type >> 8);
    v[7] = static_cast<uint8_t>(type);
    v[8] = static_cast<uint8_t>(length >> 24);
    v[9] = static_cast<uint8_t>(length >> 16);
    v[10] = static_cast<uint8_t>(length >> 8);
    v[11] = static_cast<uint8_t>(length);
  }
  v[3] = magic;
  size_t header = type == 0 ? 4 : 12;
  // A body byte holds its own index modulo 256, so the body starts with 4 after a short header and
  // with 12 after an extended one. A chunk read to the wrong offset therefore fails the later
  // memcmp.
  for (size_t i = header; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i);
  v.resize(length < header ? header : length);
  return v;
}

// ---- States -------------------------------------------------------------------------

// Brings a fresh session into the state: sUninit as made, sInit by sessInit,
// sOpened by the open-state call, sSignedOn by an open, sTRANSERR by a
// second sessInit.
void reach(DccVirtualServerSession& s, sessStateType state) {
  if (state == sUninit) return;
  ASSERT_EQ(s.sessInit(), 0);
  if (state == sOpened) {
    ASSERT_EQ(s.sessSetOpenState(), 0);
  } else if (state == sSignedOn) {
    ASSERT_EQ(s.sessOpen(), 0);
  } else if (state == sTRANSERR) {
    ASSERT_EQ(s.sessInit(), 136);
  }
  ASSERT_EQ(s.sessState(), state);
}

// Runs eight operations from each of five states, 40 combinations, with a new session for each.
// One rule covers the return codes: if the expected end state is sTRANSERR the call must give 136,
// otherwise 0. So sessInit from sInit ends in sTRANSERR with 136, while sessInit from sTRANSERR
// returns to sInit with 0.
TEST_F(StreamSession, EveryOperationMovesByTheTransitionTable) {
  struct Op {
    const char* name;
    int (*call)(DccVirtualServerSession&);
    // The state value itself is the index, so the columns must stay in the order of the
    // enumeration from sUninit to sTRANSERR. A new state or a changed order means reworking each
    // row.
    sessStateType to[5];  // by the state before: sUninit, sInit, sOpened, sSignedOn, sTRANSERR
  };
  // Static, because the lambdas must capture nothing to convert to plain function pointers, and a
  // static variable can be used without a capture.
  static uint8_t byte[4];
  const Op ops[] = {
      {"sessInit", [](DccVirtualServerSession& s) { return s.sessInit(); },
       {sInit, sTRANSERR, sTRANSERR, sTRANSERR, sInit}},
      {"sessOpen", [](DccVirtualServerSession& s) { return s.sessOpen(); },
       {sTRANSERR, sSignedOn, sTRANSERR, sTRANSERR, sTRANSERR}},
      {"sessRecv", [](DccVirtualServerSession& s) { return s.sessRecv(byte, 1); },
       {sTRANSERR, sInit, sOpened, sSignedOn, sTRANSERR}},
      {"sessGetData",
       [](DccVirtualServerSession& s) {
         uint8_t* got = nullptr;
         return s.sessGetData(&got);
       },
       {sTRANSERR, sInit, sOpened, sSignedOn, sTRANSERR}},
      {"sessFlush", [](DccVirtualServerSession& s) { return s.sessFlush(); },
       {sTRANSERR, sInit, sOpened, sSignedOn, sTRANSERR}},
      {"sessClose", [](DccVirtualServerSession& s) { return s.sessClose(); },
       {sUninit, sInit, sInit, sInit, sTRANSERR}},
      {"sessTerm", [](DccVirtualServerSession& s) { return s.sessTerm(); },
       {sUninit, sUninit, sTRANSERR, sTRANSERR, sTRANSERR}},
      {"sessAbort", [](DccVirtualServerSession& s) { return s.sessAbort(); },
       {sUninit, sInit, sOpened, sSignedOn, sTRANSERR}},
  };
  for (const Op& op : ops) {
    for (int from = sUninit; from <= sTRANSERR; ++from) {
      SCOPED_TRACE(std::string(op.name) + " from " +
                   sessStateName(from));
      // Gives the receiving calls something to take, so that in the states that allow them they
      // end with 0 and do not fail for lack of data. The reset keeps one combination from seeing
      // what another left behind.
      wire() = session_test::FakeWire{};
      wire().input.assign(8, 0);
      wire().recvQueue.push_back(nullptr);
      DccVirtualServerSession s(&comm, 0);
      reach(s, static_cast<sessStateType>(from));
      int rc = op.call(s);
      sessStateType want = op.to[from];
      EXPECT_EQ(s.sessState(), want);
      if (want == sTRANSERR)
        EXPECT_EQ(rc, 136);
      else
        EXPECT_EQ(rc, 0);
    }
  }
}

TEST_F(StreamSession, ASecondInitIsATransitionErrorLoggedOnceAndAThirdInitRecovers) {
  traceToConsole();
  TR_SESSION = 1;
  ASSERT_EQ(sess->sessInit(), 0);
  // Drops the messages of the first sessInit, so that the searches below can match only what the
  // second call wrote. The error message names the state in which the call was made, sInit, and
  // the transition line follows the move to sTRANSERR.
  consoleText().clear();
  EXPECT_EQ(sess->sessInit(), 136);
  EXPECT_EQ(sess->sessState(), sTRANSERR);
  std::string logged = consoleText();
  EXPECT_NE(logged.find("sessInit: Session state transition error, sessState: sInit.\n"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("Transitioning: sInit state ===> sTRANSERR state.\n"), std::string::npos)
      << logged;
  // From the error state the calls refuse without a further message.
  consoleText().clear();
  EXPECT_EQ(sess->sessFlush(), 136);
  EXPECT_EQ(sess->sessClose(), 136);
  EXPECT_EQ(consoleText().find("transition error"), std::string::npos) << consoleText();
  EXPECT_EQ(sess->sessInit(), 0);
  EXPECT_EQ(sess->sessState(), sInit);
  TR_SESSION = 0;
}

TEST_F(StreamSession, OpenGoesThroughOpenedToSignedOnAndAFailedOpenKeepsTheState) {
  ASSERT_EQ(sess->sessInit(), 0);
  // The failed open returns the wire's own code and leaves the session in sInit, so the second
  // sessOpen needs no new sessInit. The count of two opens at the end shows that the failed
  // attempt reached the connection as well.
  wire().openRc = -50;
  EXPECT_EQ(sess->sessOpen(), -50);
  EXPECT_EQ(sess->sessState(), sInit);
  EXPECT_EQ(sess->sessErrorFlag(), 1);
  EXPECT_EQ(sess->sessIsSignedOn(), 0);
  wire().openRc = 0;
  EXPECT_EQ(sess->sessOpen(), 0);  // clears the error flag
  EXPECT_EQ(sess->sessErrorFlag(), 0);
  EXPECT_EQ(sess->sessIsSignedOn(), 1);
  EXPECT_EQ(wire().opens, 2);
}

TEST_F(StreamSession, CloseTouchesTheConnectionOnlyWhenItIsOpen) {
  // In sInit a close is a successful call that neither flushes nor closes the wire.
  ASSERT_EQ(sess->sessInit(), 0);
  EXPECT_EQ(sess->sessClose(), 0);
  EXPECT_EQ(wire().closes, 0);
  EXPECT_EQ(wire().flushes, 0);
  EXPECT_EQ(sess->sessState(), sInit);
  ASSERT_EQ(sess->sessSetOpenState(), 0);
  // A close that fails on the wire still moves the session to sInit. The caller learns of the
  // failure from the returned -3 and the error flag, not from the state.
  wire().closeRc = -3;
  EXPECT_EQ(sess->sessClose(), -3);
  EXPECT_EQ(wire().flushes, 1);  // flushed before the close
  EXPECT_EQ(wire().closes, 1);
  EXPECT_EQ(sess->sessState(), sInit);
  EXPECT_EQ(sess->sessErrorFlag(), 1);
}

TEST_F(StreamSession, ANegativeResultSetsTheErrorFlagAndThenEveryTransferFailsWithMinusOne) {
  open();
  uint8_t byte[1];
  // The first failure passes on the wire's code, -50. Once the flag is set, the transfers below
  // answer -1 instead, which tells a caller that the session had already failed before this call.
  EXPECT_EQ(sess->sessRecv(byte, 1), -50);  // the wire holds nothing
  ASSERT_EQ(sess->sessErrorFlag(), 1);
  uint8_t* buffer = sess->getSessionBuffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffersIn(comm.freeBufQueue), 1);
  // sessSend takes over the buffer whatever the result. A caller that returned it again after the
  // -1 would put it into the pool twice.
  EXPECT_EQ(sess->sessSend(buffer, 4), -1);
  EXPECT_EQ(buffersIn(comm.freeBufQueue), 2);  // the buffer is back in the pool
  EXPECT_TRUE(wire().output.empty());
  uint8_t* got = nullptr;
  EXPECT_EQ(sess->sessGetData(&got), -1);
  EXPECT_EQ(sess->sessFlush(), -1);
  EXPECT_EQ(sess->sessRecv(byte, 1), -1);
  EXPECT_EQ(sess->sessRecvVerb(&got), -1);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(buffersIn(comm.freeBufQueue), 2);
  // Closing and opening again clears the flag; a positive code is reported
  // but leaves the flag alone.
  EXPECT_EQ(sess->sessClose(), 0);
  // The error flag does not block sessClose, which returns the session to sInit, the state from
  // which sessOpen is allowed. The successful open is what clears the flag.
  ASSERT_EQ(sess->sessOpen(), 0);
  EXPECT_EQ(sess->sessErrorFlag(), 0);
  wire().flushRc = 7;
  EXPECT_EQ(sess->sessFlush(), 7);
  EXPECT_EQ(sess->sessErrorFlag(), 0);
}

// An abort leaves the state alone, as the transition table shows, and works through the error
// flag: the session is still sOpened, yet the next receive gives -1.
TEST_F(StreamSession, AbortSetsTheErrorFlagAndAbortsTheConnection) {
  open();
  EXPECT_EQ(sess->sessAbort(), 0);
  EXPECT_EQ(gAborts, 1);
  EXPECT_EQ(sess->sessErrorFlag(), 1);
  uint8_t byte[1];
  EXPECT_EQ(sess->sessRecv(byte, 1), -1);
}

TEST_F(StreamSession, SendInAStateThatForbidsItGivesTheBufferBack) {
  // A buffer can be taken before sessInit. The refused send must still return it, because the
  // caller has given it up with the call.
  uint8_t* buffer = sess->getSessionBuffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(sess->sessSend(buffer, 4), 136);  // still sUninit
  EXPECT_EQ(buffersIn(comm.freeBufQueue), 2);
}

// ---- Stream verbs --------------------------------------------------------------------

TEST_F(StreamSession, AStreamVerbIsReadWholeWithinTheLimitAndRefusedPastItOrBelowItsHeader) {
  // Without the large-verb attribute the limit is 32,768 bytes for both header forms; with it,
  // 1,048,576. The cases sit on both sides of each limit and of the smallest lengths, 4 and 12. A
  // refused verb shows no read for its body, so the length is judged before any body byte is
  // fetched.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int largeVerbs;
    int rc;
    std::vector<uint32_t> reads;  // the read calls the session made
  };
  // The expected reads trace the stages: 4 bytes of header, 8 more if it is extended, then the
  // rest. The extended verb of 40 bytes gives 4, 8 and 28, and the one of 1,048,576 gives 4, 8 and
  // 1,048,564. A verb that is all header, of 4 or 12 bytes, must not cause a further read of zero
  // bytes.
  const Case cases[] = {
      {"a 16-bit verb", verbOf(20), 0, 0, {4, 16}},
      {"the 4-byte header alone", verbOf(4), 0, 0, {4}},
      {"32,768 bytes without attribute 18", verbOf(32768), 0, 0, {4, 32764}},
      {"32,769 bytes without attribute 18", verbOf(32769), 0, 136, {4}},
      {"32,769 bytes with attribute 18", verbOf(32769), 1, 0, {4, 32765}},
      {"an extended verb", verbOf(40, 0x30000), 0, 0, {4, 8, 28}},
      {"an extended verb of exactly its header", verbOf(12, 0x30000), 0, 0, {4, 8}},
      {"1 MiB extended with attribute 18", verbOf(1048576, 0x1600), 1, 0, {4, 8, 1048564}},
      {"1 MiB + 1 extended with attribute 18", verbOf(1048577, 0x1600), 1, 136, {4, 8}},
      {"40,000 bytes extended without attribute 18", verbOf(40000, 0x1600), 0, 136, {4, 8}},
      {"a length of 3", verbOf(3), 0, 136, {4}},
      {"a length of 0", verbOf(0), 0, 136, {4}},
      {"an extended length of 11", verbOf(11, 0x1600), 1, 136, {4, 8}},
      {"a bad magic", verbOf(20, 0, 0x5A), 0, 136, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wire() = session_test::FakeWire{};
    feed(c.bytes);
    DccVirtualServerSession s(&comm, 0);
    uint8_t* cellOfCase = nullptr;
    s.lendBuffers(comm.freeBufQueue, &cellOfCase);
    ASSERT_EQ(s.sessInit(), 0);
    ASSERT_EQ(s.sessSetOpenState(), 0);
    s.sessSetBool(vsSessLargeVerbs, c.largeVerbs);
    // Starts as a non-null value, so that the null expected after a refusal can only have been
    // written by the call.
    uint8_t* verb = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(s.sessRecvVerb(&verb), c.rc);
    EXPECT_EQ(wire().readSizes, c.reads);
    // On success the buffer belongs to the caller, who has to return it. On a refusal the session
    // returns it itself and hands out null. Either way the pool holds both buffers again at the
    // end of the case.
    if (c.rc == 0) {
      ASSERT_NE(verb, nullptr);
      EXPECT_EQ(memcmp(verb, c.bytes.data(), c.bytes.size()), 0);
      EXPECT_EQ(buffersIn(comm.freeBufQueue), 1);  // the caller holds it
      s.returnSessionBuffer(verb);
    } else {
      EXPECT_EQ(verb, nullptr);
    }
    EXPECT_EQ(buffersIn(comm.freeBufQueue), 2);
  }
}

TEST_F(StreamSession, TheLargeVerbAttributeStartsAsTheConnectionsLargeBufferSetting) {
  EXPECT_EQ(sess->sessGetBool(vsSessLargeVerbs), 0);
  // The flag is set before the second session is constructed, since the attribute takes its
  // starting value from the connection. The fixture's session was made while the flag was off and
  // reads 0.
  comm.largeBufferFlag = 1;
  DccVirtualServerSession large(&comm, 0);
  EXPECT_EQ(large.sessGetBool(vsSessLargeVerbs), 1);
  comm.largeBufferFlag = 0;
}

TEST_F(StreamSession, ReceivingWithoutAFreeBufferIsANullVerb) {
  open();
  uint8_t* a = sess->getSessionBuffer();
  uint8_t* b = sess->getSessionBuffer();
  // Both buffers are out, so without the token the receive would wait for one until the session's
  // bound ran out. With no buffer to be had it fails before touching the wire, and the verb fed
  // below stays unread.
  fifoQinsert(comm.freeBufQueue, kDeathToken);  // the pool is ending
  feed(verbOf(8));
  uint8_t* verb = nullptr;
  EXPECT_EQ(sess->sessRecvVerb(&verb), 136);
  EXPECT_EQ(verb, nullptr);
  EXPECT_TRUE(wire().readSizes.empty());
  sess->returnSessionBuffer(a);
  sess->returnSessionBuffer(b);
}

// Every buffer of the pool is out and none comes back: the wait for one
// ends at the session's bound with no buffer, and a receive then fails with
// the session error without reading the wire.
TEST_F(StreamSession, AnEmptyPoolEndsTheWaitForABufferAtTheBound) {
  open();
  uint8_t* a = sess->getSessionBuffer();
  uint8_t* b = sess->getSessionBuffer();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Short against kBound, so that two waits of about 200 ms each end long before the test gives up
  // after 20 s.
  sess->setBufferWaitMs(200);
  feed(verbOf(8));
  // The waits run on another thread so that a hang can be reported. The failure branch inserts two
  // tokens, one for each wait in this lambda, and lets the thread finish; a future from std::async
  // would otherwise block in its destructor.
  auto waiter = std::async(std::launch::async, [&] {
    uint8_t* none = sess->getSessionBuffer();
    uint8_t* verb = nullptr;
    int rc = sess->sessRecvVerb(&verb);
    return std::make_tuple(none, rc, verb);
  });
  if (waiter.wait_for(kBound) != std::future_status::ready) {
    // Both waits may hang: end them so that the test can fail and go.
    fifoQinsert(comm.freeBufQueue, kDeathToken);
    fifoQinsert(comm.freeBufQueue, kDeathToken);
    waiter.wait();
    ADD_FAILURE() << "the wait for a free buffer did not end";
  } else {
    auto [none, rc, verb] = waiter.get();
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(rc, 136);
    EXPECT_EQ(verb, nullptr);
    EXPECT_TRUE(wire().readSizes.empty());
  }
  sess->returnSessionBuffer(a);
  sess->returnSessionBuffer(b);
  EXPECT_EQ(buffersIn(comm.freeBufQueue), 2);
}

// A buffer given back while a taker waits is the one handed to it.
TEST_F(StreamSession, ABufferGivenBackDuringTheWaitIsHandedOut) {
  uint8_t* a = sess->getSessionBuffer();
  uint8_t* b = sess->getSessionBuffer();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::promise<void> waiting;
  auto taker = std::async(std::launch::async, [&] {
    // The promise tells only that the taker has started, not that it is already waiting. Both
    // orders are fine: the pool is empty until b is returned, so b is the one buffer the taker can
    // get.
    waiting.set_value();
    return sess->getSessionBuffer();
  });
  waiting.get_future().wait();
  sess->returnSessionBuffer(b);
  ASSERT_EQ(taker.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(taker.get(), b);
  sess->returnSessionBuffer(a);
  sess->returnSessionBuffer(b);
  EXPECT_EQ(buffersIn(comm.freeBufQueue), 2);
}

TEST_F(StreamSession, SendVerbWritesTheHeadersLengthAndGivesTheBufferBack) {
  open();
  // One verb for each header form, because sessSendVerb gets no length argument and has to find
  // it: 9 in bytes 0 and 1 of the first, 30 in bytes 8 to 11 of the second. The 0xEE bytes placed
  // behind the verb would show up in the output if too much were written.
  const std::vector<uint8_t> verbs[] = {verbOf(9), verbOf(30, 0x10000)};
  for (const auto& bytes : verbs) {
    wire().output.clear();
    uint8_t* buffer = sess->getSessionBuffer();
    ASSERT_NE(buffer, nullptr);
    memcpy(buffer, bytes.data(), bytes.size());
    memset(buffer + bytes.size(), 0xEE, 16);  // what follows the verb stays home
    EXPECT_EQ(sess->sessSendVerb(buffer), 0);
    EXPECT_EQ(wire().output, bytes);
    EXPECT_EQ(buffersIn(comm.freeBufQueue), 2);
  }
  // A header that cannot be right is not sent.
  uint8_t* buffer = sess->getSessionBuffer();
  auto bad = verbOf(12, 0x10000);
  // Changes the extended length from 12 to 3, less than the 12-byte header itself. The send gives
  // 136, writes nothing and still returns the buffer.
  bad[11] = 3;
  memcpy(buffer, bad.data(), bad.size());
  wire().output.clear();
  EXPECT_EQ(sess->sessSendVerb(buffer), 136);
  EXPECT_TRUE(wire().output.empty());
  EXPECT_EQ(buffersIn(comm.freeBufQueue), 2);
}

TEST_F(StreamSession, KeepBuffersStopsReturnsToThePool) {
  uint8_t* buffer = sess->getSessionBuffer();
  // While this is set, returnSessionBuffer leaves the pool untouched and the buffer stays with its
  // holder. That is why returning the same buffer again after the reset is its first real return,
  // not a second one.
  sess->setKeepBuffers(1);
  sess->returnSessionBuffer(buffer);
  EXPECT_EQ(buffersIn(comm.freeBufQueue), 1);
  sess->setKeepBuffers(0);
  sess->returnSessionBuffer(buffer);
  EXPECT_EQ(buffersIn(comm.freeBufQueue), 2);
}

// ---- Attributes --------------------------------------------------------------------------

TEST_F(StreamSession, TheNodeNameReadsAsTheProxyTargetWhileTheProxyIsActive) {
  sess->sessSetString(vsSessNodeName, DString("NODEA"));
  EXPECT_EQ(sess->sessGetBool(vsSessProxyNodeSet), 0);
  // Storing the proxy's name raises vsSessProxyNodeSet by itself but does not yet change what
  // vsSessNodeName reads; vsSessProxyActive does that. The original name is not overwritten:
  // vsSessSignedOnNode still gives it, and it reappears once the proxy is switched off.
  sess->sessSetString(vsSessProxyNodeName, DString("TARGET"));
  EXPECT_EQ(sess->sessGetBool(vsSessProxyNodeSet), 1);
  EXPECT_STREQ(sess->sessGetString(vsSessNodeName)->getAsString(), "NODEA");
  sess->sessSetBool(vsSessProxyActive, 1);
  EXPECT_STREQ(sess->sessGetString(vsSessNodeName)->getAsString(), "TARGET");
  EXPECT_STREQ(sess->sessGetString(vsSessSignedOnNode)->getAsString(), "NODEA");
  sess->sessSetBool(vsSessProxyActive, 0);
  EXPECT_STREQ(sess->sessGetString(vsSessNodeName)->getAsString(), "NODEA");
}

TEST_F(StreamSession, EachAttributeKeepsItsOwnValue) {
  // Distinct values in every attribute, read back after all were written:
  // two attributes sharing storage would show here.
  const vsSessSetType_t strings[] = {vsSessNodeName, vsSessOwnerName, vsSessEnhNodeName,
                                     vsSessClientInfo, vsSessPlatform, vsSessSignOnName,
                                     vsSessProxyNodeName};
  const vsSessSetType_t bytes[] = {vsSessSignOnType, vsSessAdminFlag, vsSessSignOnOption,
                                   vsSessCodePage,   vsSessEnhByte,   vsSessCipherType,
                                   vsSessKeySet};
  // vsSessProxyActive is left out on purpose: while it is set, vsSessNodeName reads as the proxy's
  // name and the comparison of the strings would fail. This group is also written after the
  // strings, since storing the proxy name sets vsSessProxyNodeSet, which must end up with its own
  // value here.
  const vsSessSetType_t bools[] = {vsSessLargeVerbs, vsSessProxyNodeSet, vsSessDbUnavailable};
  for (auto a : strings) sess->sessSetString(a, DString(std::to_string(100 + a).c_str()));
  for (auto a : bytes) sess->sessSetUint8(a, static_cast<uint8_t>(a));
  for (auto a : bools) sess->sessSetBool(a, 1000 + a);
  sess->sessSetUint16(vsSessEnhValue, 0x1234);
  sess->sessSetUint16(vsSessProxyValue, 0xABCD);
  sess->sessSetChar(vsSessSignOnChar1, 'x');
  sess->sessSetChar(vsSessSignOnChar2, 'y');
  uint8_t mapA[16], mapB[16];
  for (int i = 0; i < 16; ++i) {
    mapA[i] = static_cast<uint8_t>(i);
    mapB[i] = static_cast<uint8_t>(0xF0 | i);
  }
  sess->sessSetFuncMap(vsSessClientFuncMap, mapA);
  sess->sessSetFuncMap(vsSessPeerFuncMap, mapB);
  int marker1 = 0;
  sess->sessSetPointer(vsSessFilterList, nullptr);
  sess->sessSetPointer(vsSessPvrSession, &marker1);
  EXPECT_EQ(sess->sessGetPointer(vsSessPvrSession), &marker1);
  // The session deletes the volume session it holds when it is destroyed. marker1 lives on the
  // stack, so the pointer has to be taken out before TearDown.
  sess->sessSetPointer(vsSessPvrSession, nullptr);  // not a real volume session

  for (auto a : strings)
    EXPECT_EQ(std::string(sess->sessGetString(a)->getAsString()), std::to_string(100 + a)) << a;
  for (auto a : bytes) EXPECT_EQ(sess->sessGetUint8(a), static_cast<uint8_t>(a)) << a;
  EXPECT_EQ(sess->sessGetBool(vsSessLargeVerbs), 1000 + vsSessLargeVerbs);
  EXPECT_EQ(sess->sessGetBool(vsSessProxyNodeSet), 1000 + vsSessProxyNodeSet);
  EXPECT_EQ(sess->sessGetBool(vsSessDbUnavailable), 1000 + vsSessDbUnavailable);
  EXPECT_EQ(sess->sessGetBool(vsSessProxyActive), 0);
  EXPECT_EQ(sess->sessGetUint16(vsSessEnhValue), 0x1234);
  EXPECT_EQ(sess->sessGetUint16(vsSessProxyValue), 0xABCD);
  EXPECT_EQ(sess->sessGetChar(vsSessSignOnChar1), 'x');
  EXPECT_EQ(sess->sessGetChar(vsSessSignOnChar2), 'y');
  EXPECT_EQ(memcmp(sess->sessGetFuncMap(vsSessClientFuncMap), mapA, 16), 0);
  EXPECT_EQ(memcmp(sess->sessGetFuncMap(vsSessPeerFuncMap), mapB, 16), 0);
}

TEST_F(StreamSession, AttributesStartEmptyAndTheMapsAndKeyAsSixteenZeros) {
  const uint8_t zeros[16] = {};
  EXPECT_EQ(memcmp(sess->sessGetFuncMap(vsSessClientFuncMap), zeros, 16), 0);
  EXPECT_EQ(memcmp(sess->sessGetFuncMap(vsSessPeerFuncMap), zeros, 16), 0);
  EXPECT_EQ(memcmp(sess->sessGetSessKey(), zeros, 16), 0);
  EXPECT_EQ(sess->sessGetString(vsSessNodeName)->isEmpty(), 1);
  EXPECT_EQ(sess->sessGetPointer(vsSessFilterList), nullptr);
  EXPECT_EQ(sess->sessGetPointer(vsSessPvrSession), nullptr);
  EXPECT_EQ(sess->sessGetUint8(vsSessCodePage), 0);
  EXPECT_EQ(sess->sessState(), sUninit);
}

TEST_F(StreamSession, TheServerMapAnnouncesItsTwelveBitsMostSignificantFirst) {
  // Bits 0, 1, 2, 3, 5, 6, 7, 9, 10, 12, 30 and 126.
  const uint8_t expected[16] = {0xF7, 0x68, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
  // Bit n is the mask 0x80 shifted right by n modulo 8, in byte n / 8. Bits 0 to 3 and 5 to 7 make
  // 0xF7; bits 9, 10 and 12 make 0x40 + 0x20 + 0x08 = 0x68 in byte 1; bit 30 is 0x02 in byte 3 and
  // bit 126 is 0x02 in byte 15.
  EXPECT_EQ(memcmp(sess->getServerFuncMap(), expected, 16), 0);
  uint8_t other[16];
  memset(other, 0x5C, sizeof other);
  sess->setServerFuncMap(other);
  EXPECT_EQ(memcmp(sess->getServerFuncMap(), other, 16), 0);
}

TEST_F(StreamSession, FuncMapBitsAreTestedMostSignificantFirstInMapsElevenAndTwelveOnly) {
  uint8_t map[16] = {};
  // Bit 126 lands in byte 15 as 0x80 shifted right by 6, which is 0x02. Its neighbours 125 and 127
  // are tested as well, so counting from the wrong end or being off by one shows.
  map[126 / 8] = 0x80 >> (126 % 8);
  map[0] = 0x80;
  sess->sessSetFuncMap(vsSessPeerFuncMap, map);
  // Besides clear bits, three kinds of request must give 0: a bit outside 0 to 127, such as 128 or
  // -1, an attribute that is not a function map, and a client map that has not been set yet. The
  // last becomes 1 when the same map is stored there after the loop.
  struct Case {
    vsSessSetType_t attribute;
    int bit;
    int want;
  };
  const Case cases[] = {
      {vsSessPeerFuncMap, 126, 1},   {vsSessPeerFuncMap, 127, 0},   {vsSessPeerFuncMap, 125, 0},
      {vsSessPeerFuncMap, 0, 1},     {vsSessPeerFuncMap, 1, 0},     {vsSessClientFuncMap, 126, 0},
      {vsSessSignOnType, 126, 0},    {vsSessPeerFuncMap, 128, 0},   {vsSessPeerFuncMap, 255, 0},
      {vsSessPeerFuncMap, -1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sess->sessTestFuncMap(c.attribute, c.bit), c.want)
        << "attribute " << c.attribute << " bit " << c.bit;
  sess->sessSetFuncMap(vsSessClientFuncMap, map);
  EXPECT_EQ(sess->sessTestFuncMap(vsSessClientFuncMap, 126), 1);
}

TEST_F(StreamSession, TheSessionKeyComesBackWholeAndNeverReachesTheTrace) {
  traceToConsole();
  TR_SESSION = 1;
  const uint8_t key[16] = {0xC3, 0x5A, 0x7E, 0x19, 0x42, 0xB6, 0x0D, 0xE1,
                           0x9F, 0x24, 0x68, 0xAC, 0x31, 0x57, 0xD8, 0x8B};
  sess->sessSetSessKey(key);
  EXPECT_EQ(memcmp(sess->sessGetSessKey(), key, 16), 0);
  TR_SESSION = 0;
  std::string traced = consoleText();
  // Without this check the searches below would prove nothing, since an empty trace contains no
  // key either.
  EXPECT_NE(traced.find("sessSetSessKey"), std::string::npos) << traced;  // the call is traced
  // Neither the bytes nor their hexadecimal text, in any case.
  for (const char* format : {"%02x", "%02X", "%02x ", "%02X "}) {
    // Builds the text of the first three key bytes in one format: six digits in a row, or three
    // pairs each followed by a space. Three bytes are long enough that a chance match in ordinary
    // trace text is unlikely.
    std::string text;
    char two[4];
    for (int i = 0; i < 3; ++i) {
      snprintf(two, sizeof two, format, key[i]);
      text += two;
    }
    EXPECT_EQ(traced.find(text), std::string::npos) << traced;
  }
  // Looks for short runs of raw bytes, so that a partial copy of the key in the trace would be
  // found too. The length is passed explicitly because the key has no terminator.
  for (size_t i = 0; i + 3 < sizeof key; ++i)
    EXPECT_EQ(traced.find(std::string(reinterpret_cast<const char*>(key + i), 3)),
              std::string::npos);
}

// A volume session that counts its destruction.
int gPvrDestroyed = 0;
class CountingPvr : public DccPvrSession {
 public:
  CountingPvr() : DccPvrSession(nullptr) {}
  // The base destructor is virtual, so the count goes up even when the session deletes the object
  // through a pointer to the base class.
  ~CountingPvr() override { ++gPvrDestroyed; }
};

TEST_F(StreamSession, DestructionFreesTheFilterListAndTheVolumeSession) {
  // The items and texts are tracked memory: a leak shows under the
  // leak checker, a double free under the address checker.
  auto* session = new DccVirtualServerSession(&comm, 0);
  filterItem_t* head = nullptr;
  for (int i = 0; i < 3; ++i) {
    // Items and texts must come from vltMalloc, because the session takes ownership of the list
    // and frees both. The list is built head first, and the session is given only the head.
    auto* item =
        static_cast<filterItem_t*>(vltMalloc(sizeof(filterItem_t) + 32, __FILE__, __LINE__));
    item->next = head;
    item->modeInclExcl = 1;
    item->source = 0;
    item->rawForm = static_cast<char*>(vltMalloc(8, __FILE__, __LINE__));
    strcpy(item->rawForm, "/a/*");
    head = item;
  }
  session->sessSetPointer(vsSessFilterList, head);
  session->sessCleanFilterList();
  EXPECT_EQ(session->sessGetPointer(vsSessFilterList), nullptr);
  // The first list was freed by sessCleanFilterList, which also reset the pointer. This second one
  // is left for the destructor, and its text pointer is null, so freeing an item has to cope with
  // a missing text.
  auto* again = static_cast<filterItem_t*>(vltMalloc(sizeof(filterItem_t), __FILE__, __LINE__));
  *again = filterItem_t{nullptr, 2, 0, nullptr};
  session->sessSetPointer(vsSessFilterList, again);
  gPvrDestroyed = 0;
  session->sessSetPointer(vsSessPvrSession, new CountingPvr());
  session->sessSetString(vsSessClientInfo, DString("verifier"));
  delete session;
  EXPECT_EQ(gPvrDestroyed, 1);
}

// ---- Buffer sharing over the in-process method ----------------------------------------------

// A client connection and the server session over the accepted side.
class SharedSession : public ::testing::Test, public vs_test::InProcessPair {
 protected:
  static constexpr const char* kMode = "VS_SessionTestMode";

  void SetUp() override {
    // By default SIGALRM ends the process, so a receive or close that blocks forever cannot hang
    // the whole run. The alarm is cleared only after closePair, which keeps the closing under the
    // same limit.
    alarm(180);
    openPair(kMode);
  }
  void TearDown() override {
    closePair(kBound);
    alarm(0);
  }
  // The client's next buffer filled with a Ping-sized verb of the length.
  uint8_t* clientVerb(uint16_t length) {
    // Writes just the four header bytes; whatever the buffer held behind them stays. The caller
    // owns the buffer until KvdWrite passes it on, and gets null if the pool gives none.
    uint8_t* b = comGetBuff(&client);
    if (b == nullptr) return nullptr;
    b[0] = static_cast<uint8_t>(length >> 8);
    b[1] = static_cast<uint8_t>(length);
    b[2] = 0x18;
    b[3] = 0xA5;
    return b;
  }

};

TEST_F(SharedSession, TheServerReceivesTheClientsOwnBufferAndAnswersInABufferOfTheClientsPool) {
  EXPECT_EQ(sess->sessSharesBuffers(), 1);
  const int poolSize = buffersIn(client.freeBufQueue);
  uint8_t* sent = clientVerb(4);
  ASSERT_NE(sent, nullptr);
  ASSERT_EQ(KvdWrite(&client, sent, 4), 0);
  uint8_t* got = nullptr;
  ASSERT_EQ(sess->sessRecvVerb(&got), 0);
  EXPECT_EQ(got, sent);  // no copy: the very buffer
  // The answer comes from the same pool and travels back by pointer.
  uint8_t* answer = sess->getSessionBuffer();
  ASSERT_NE(answer, nullptr);
  EXPECT_NE(answer, sent);
  memcpy(answer, "\x00\x04\x18\xA5", 4);
  ASSERT_EQ(sess->sessSendVerb(answer), 0);
  uint8_t* back = nullptr;
  ASSERT_EQ(KvdRecvBuff(&client, &back), 0);
  EXPECT_EQ(back, answer);
  // The buffer is returned by hand on the next line, so the client's cell is emptied first; a cell
  // that still named it could lead to a second return.
  clientCell = nullptr;
  comRetBuff(&client, back);
  // The next receive gives the verb still held back to the pool.
  EXPECT_EQ(buffersIn(client.freeBufQueue), poolSize - 1);
  // At this point sent is the one buffer missing from the pool: the answer has made its round trip
  // and is back. Receiving a new verb is what releases it.
  uint8_t* second = clientVerb(4);
  ASSERT_EQ(KvdWrite(&client, second, 4), 0);
  ASSERT_EQ(sess->sessRecvVerb(&got), 0);
  EXPECT_EQ(got, second);
  EXPECT_TRUE(inPool(client.freeBufQueue, sent));
}

TEST_F(SharedSession, AVerbTakenOverStaysWithTheServerUntilItIsSentBack) {
  uint8_t* sent = clientVerb(4);
  ASSERT_EQ(KvdWrite(&client, sent, 4), 0);
  uint8_t* got = nullptr;
  ASSERT_EQ(sess->sessRecvVerb(&got), 0);
  // Takes the verb out of the session's receive cell, so the next receive does not return it to
  // the pool. From here on the caller is responsible for it, hence the explicit
  // returnSessionBuffer at the end.
  sess->clearCurRecvBufferP(got);
  uint8_t* second = clientVerb(4);
  ASSERT_EQ(KvdWrite(&client, second, 4), 0);
  uint8_t* next = nullptr;
  ASSERT_EQ(sess->sessRecvVerb(&next), 0);
  EXPECT_FALSE(inPool(client.freeBufQueue, got));  // still the server's
  // Sending the received verb itself hands it back and empties the cell.
  ASSERT_EQ(sess->sessSendVerb(next), 0);
  uint8_t* back = nullptr;
  ASSERT_EQ(KvdRecvBuff(&client, &back), 0);
  EXPECT_EQ(back, second);
  clientCell = nullptr;
  comRetBuff(&client, back);
  sess->returnSessionBuffer(got);
  EXPECT_TRUE(inPool(client.freeBufQueue, got));
}

TEST_F(SharedSession, AnInProcessVerbWhoseLengthCannotBeRightIsRefused) {
  struct Case {
    const char* name;
    uint8_t header[12];
  };
  // The write always passes 12 bytes, so it is the length in the header that is judged. In the
  // last case bytes 8 to 11 give 0x00100009, or 1,048,585, one more than the 1,048,584 of the verb
  // accepted after the loop.
  const Case cases[] = {
      {"a bad magic", {0x00, 0x04, 0x18, 0x00}},
      {"a length below the header", {0x00, 0x02, 0x18, 0xA5}},
      {"an extended length below its header", {0, 0, 8, 0xA5, 0, 1, 0, 0, 0, 0, 0, 11}},
      {"an extended length past the buffer", {0, 0, 8, 0xA5, 0, 1, 0, 0, 0, 0x10, 0, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t* b = comGetBuff(&client);
    ASSERT_NE(b, nullptr);
    memcpy(b, c.header, sizeof c.header);
    ASSERT_EQ(KvdWrite(&client, b, 12), 0);
    uint8_t* got = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(sess->sessRecvVerb(&got), 136);
    EXPECT_EQ(got, nullptr);
  }
  // The largest extended verb a buffer holds is taken.
  uint8_t* b = comGetBuff(&client);
  const uint8_t fits[12] = {0, 0, 8, 0xA5, 0, 1, 0, 0, 0, 0x10, 0, 8};
  memcpy(b, fits, sizeof fits);
  ASSERT_EQ(KvdWrite(&client, b, 12), 0);
  uint8_t* got = nullptr;
  EXPECT_EQ(sess->sessRecvVerb(&got), 0);
  EXPECT_EQ(got, b);
}

TEST_F(SharedSession, TheClientsCloseEndsTheServersReceive) {
  auto receive = std::async(std::launch::async, [&] {
    uint8_t* got = nullptr;
    return sess->sessRecvVerb(&got);
  });
  // KvdClose on the client waits for the server's close, so it needs a thread of its own. The
  // server's receive ends with -72, and sessClose must come before waiting on closing, or neither
  // side would finish.
  auto closing = std::async(std::launch::async, [&] { return KvdClose(&client); });
  ASSERT_EQ(receive.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(receive.get(), -72);
  EXPECT_EQ(sess->sessErrorFlag(), 1);
  EXPECT_EQ(sess->sessClose(), 0);
  ASSERT_EQ(closing.wait_for(kBound), std::future_status::ready);
  sess.reset();
}

TEST_F(SharedSession, AnAnswerTheClosedClientNeverGotGoesBackToItsPool) {
  const int poolSize = buffersIn(client.freeBufQueue);
  uint8_t* answer = sess->getSessionBuffer();
  ASSERT_NE(answer, nullptr);
  memcpy(answer, "\x00\x04\x18\xA5", 4);
  // The client closes first and waits for the server's close.
  KvdPipeRecord* rec = accepted.kvd.pipe;
  auto closing = std::async(std::launch::async, [&] { return KvdClose(&client); });
  auto deadline = std::chrono::steady_clock::now() + kBound;
  // Waits until the client's close is visible, since a send made earlier could still succeed. The
  // loop has a deadline, so a close that never shows leads to a failed expectation rather than an
  // endless wait.
  while (!rec->closed.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(sess->sessSendVerb(answer), -72);  // not handed over
  EXPECT_EQ(sess->sessErrorFlag(), 1);
  EXPECT_EQ(sess->sessClose(), 0);
  ASSERT_EQ(closing.wait_for(kBound), std::future_status::ready);
  // The pool is counted once the session is gone, so that anything it still held has been given
  // back. The count must equal the one taken before the answer was drawn.
  sess.reset();
  EXPECT_EQ(buffersIn(client.freeBufQueue), poolSize);
}

// One thread sends on the session while another receives on it (the LAN-free
// relay's listeners and its client loop): the client may give the sent
// buffer back and send it again as its next verb before the send returns.
// That verb, now in the receive cell, stays there for the next receive to
// give back.
Comm_p* gEchoAccepted = nullptr;
int writeThenReceiveAgain(Comm_p* comm, uint8_t* buffer, uint32_t length) {
  int rc = KvdWrite(comm, buffer, length);
  // Plays the other thread's part inside the write itself, so the overlap happens on every run
  // without real threads. The cell is filled after the buffer was handed over but before
  // sessSendVerb gets control back. A send that emptied the cell after its write would wipe out
  // this new verb.
  if (rc == 0 && gEchoAccepted != nullptr && gEchoAccepted->currentBuffer != nullptr)
    *gEchoAccepted->currentBuffer = buffer;  // the other thread's receive
  return rc;
}

TEST_F(SharedSession, ABufferSentBackAsTheNextVerbStaysInTheReceiveCell) {
  uint8_t* answer = sess->getSessionBuffer();
  ASSERT_NE(answer, nullptr);
  memcpy(answer, "\x00\x04\x18\xA5", 4);
  gEchoAccepted = &accepted;
  accepted.method.write = writeThenReceiveAgain;
  EXPECT_EQ(sess->sessSendVerb(answer), 0);
  // Both are restored before the checks, so that the remaining traffic uses the plain write and no
  // longer touches the cell.
  gEchoAccepted = nullptr;
  accepted.method.write = KvdWrite;
  EXPECT_EQ(*accepted.currentBuffer, answer);
  uint8_t* back = nullptr;
  ASSERT_EQ(KvdRecvBuff(&client, &back), 0);
  EXPECT_EQ(back, answer);
  clientCell = nullptr;
  // The next receive gives the buffer of the cell back to the pool.
  uint8_t* next = clientVerb(4);
  ASSERT_NE(next, nullptr);
  ASSERT_EQ(KvdWrite(&client, next, 4), 0);
  uint8_t* got = nullptr;
  ASSERT_EQ(sess->sessRecvVerb(&got), 0);
  EXPECT_TRUE(inPool(client.freeBufQueue, answer));
}

// ---- The least mode manager ------------------------------------------------------------------

TEST_F(SharedSession, TheRepositoryManagerWithoutAnOwnerGives131BeforeReadingAVerb) {
  uint8_t* sent = clientVerb(4);
  ASSERT_EQ(KvdWrite(&client, sent, 4), 0);
  // The manager stores its function map and code page before it fails for want of an owner, so
  // both can be checked after the 131. Byte 4 covers bits 32 to 39, which makes 0x40 bit 33; in
  // the map of a new session that byte is 0.
  EXPECT_EQ(DccFMVirtualServerSessionManager(nullptr).smExecuteSession(sess.get()), 131);
  // The repository's own map bit and the local character set.
  EXPECT_EQ(sess->getServerFuncMap()[4], 0x40);
  EXPECT_EQ(sess->sessGetUint8(vsSessCodePage), 21);
  uint8_t* got = nullptr;
  ASSERT_EQ(sess->sessRecvVerb(&got), 0);  // still there: nothing was read
  EXPECT_EQ(got, sent);
}

}  // namespace
