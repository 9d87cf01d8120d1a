// The server verb codec over the virtual server's own session: a stream
// session reading verbs into pool buffers and writing its answers, and an
// in-process session that receives the client's own buffers and answers in
// them; every buffer back in its pool afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/kvd_method.h"
#include "common/comm/session_test_support.h"
#include "common/core/byte_buffer.h"
#include "common/core/checksum.h"
#include "common/core/fifo_queue.h"
#include "common/messages/trace_test_support.h"
#include "common/platform/big_endian.h"
#include "common/platform/comm_loader.h"
#include "common/platform/threads.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_in_process_test_support.h"
#include "common/vserver/vs_session.h"

namespace {

using session_test::wire;
using Bytes = std::vector<uint8_t>;

constexpr int kPoolSize = 2;

// How many distinct buffers the pool holds (emptied and refilled).
int buffersIn(fifoObject* pool) {
  // Drains the queue into a vector and then puts the entries back in the order they came out.
  // Counting through a set matters when a buffer was returned twice: with two buffers, one queued
  // twice and the other missing gives 1, although two entries are queued. A kDeathToken taken out
  // here is dropped and not put back.
  std::vector<void*> buffers;
  void* item = nullptr;
  while (fifoQreturnNumEntries(pool) > 0 && fifoQFlushing(pool, &item) == 0)
    if (item != nullptr && item != kDeathToken) buffers.push_back(item);
  for (void* buffer : buffers) fifoQinsert(pool, buffer);
  return static_cast<int>(std::set<void*>(buffers.begin(), buffers.end()).size());
}

// A CRC verb (type 0x30000, 21 bytes) announcing the verb.
Bytes crcFor(const Bytes& verb) {
  // The checksum starts from 0 and runs over the whole announced verb, its header included, so a
  // change to any one byte of that verb no longer matches.
  uint32_t crc = 0;
  kvd_crc_32(verb.data(), static_cast<int32_t>(verb.size()), &crc);
  Bytes v(21, 0);
  // The extended header: 8 in the type byte and 0xA5 behind it, then the real code in four bytes
  // at offset 4 and the total length in four bytes at offset 8.
  v[2] = 8;
  v[3] = 0xA5;
  SetFour(v.data() + 4, 0x30000);
  SetFour(v.data() + 8, 21);
  SetFour(v.data() + 13, crc);
  SetFour(v.data() + 17, verb[2]);
  return v;
}

class VsCodecStreamTest : public trace_test::TraceCase {
 protected:
  void SetUp() override {
    trace_test::TraceCase::SetUp();
    psSetThreadMode(1);
    // The fake wire lives outside the fixture, so it is replaced here; otherwise input or output
    // of an earlier test would still be in it.
    wire() = session_test::FakeWire{};
    commNewCommLoad(&comm);
    comm.method.open = session_test::fakeOpen;
    comm.method.read = session_test::fakeRead;
    comm.method.write = session_test::fakeWrite;
    comm.method.flush = session_test::fakeFlush;
    comm.method.close = session_test::fakeClose;
    ASSERT_EQ(allocateBufferPool(&comm, kPoolSize), 0);
    sess = std::make_unique<DccVirtualServerSession>(&comm, 1048576);
    sess->lendBuffers(comm.freeBufQueue, &cell);
    ASSERT_EQ(sess->sessInit(), 0);
    ASSERT_EQ(sess->sessSetOpenState(), 0);
    // Taken once the session is open, so a buffer the session itself holds does not count as lost.
    pool = buffersIn(comm.freeBufQueue);
  }
  void TearDown() override {
    // The session works on the comm and its buffer queue, so it has to go before the pool is
    // freed.
    sess.reset();
    deallocateBufferPool(&comm);
    trace_test::TraceCase::TearDown();
  }
  // Appends, so verbs fed one after the other form one byte stream that the session must cut apart
  // by their lengths.
  void feed(const Bytes& bytes) {
    wire().input.insert(wire().input.end(), bytes.begin(), bytes.end());
  }

  Comm_p comm;
  uint8_t* cell = nullptr;
  std::unique_ptr<DccVirtualServerSession> sess;
  DccVirtualServerCU cu;
  int pool = 0;
};

TEST_F(VsCodecStreamTest, AVerbLoopParsesAndAnswersAndEveryBufferComesBack) {
  // Ten bytes (0x000A): the reference at offset 4 says offset 0, length 2, counted from the data
  // area at offset 8, which holds 5A 5B.
  const Bytes auth = {0x00, 0x0A, 0x16, 0xA5, 0x00, 0x00, 0x00, 0x02, 0x5A, 0x5B};
  const Bytes ping = {0x00, 0x04, 0x18, 0xA5};
  Bytes crc = crcFor(auth);
  feed(crc);
  feed(auth);
  feed(ping);

  DFccBuffer msg(64);
  // One call consumes two verbs: it reads the CRC verb, checks the next verb against it and parses
  // that one. The message is copied into msg, so the receive buffer can be back in the pool right
  // away.
  ASSERT_EQ(cu.vscuGetSignOnAuth(sess.get(), vsReceiveNow, &msg), 0);
  EXPECT_EQ(Bytes(msg.dataStart, msg.dataStart + msg.dataLen), (Bytes{0x5A, 0x5B}));
  EXPECT_EQ(buffersIn(comm.freeBufQueue), pool);

  uint8_t* verb = nullptr;
  ASSERT_EQ(DccVirtualServerCU::recvVerbSkippingCrc(sess.get(), &verb), 0);
  // vscuGetPingRequest takes no verb argument; it finds the verb through the session's buffer
  // object, which therefore has to name it first.
  sess->getSessionBufferObject()->dataStart = verb;
  ASSERT_EQ(cu.vscuGetPingRequest(sess.get()), 0);
  ASSERT_EQ(cu.vscuSendPingResp(sess.get()), 0);
  ASSERT_EQ(cu.vscuSendEndTxnResp(sess.get(), 17), 0);
  EXPECT_EQ(wire().output, (Bytes{0x00, 0x04, 0x18, 0xA5, 0x00, 0x06, 0x13, 0xA5, 0x02, 0x11}));
  EXPECT_EQ(buffersIn(comm.freeBufQueue), pool);

  // The connection's end: the receive's code, nothing kept.
  EXPECT_NE(cu.vscuGetSignOnAuth(sess.get(), vsReceiveNow, &msg), 0);
  EXPECT_EQ(buffersIn(comm.freeBufQueue), pool);
}

TEST_F(VsCodecStreamTest, ACrcMismatchOnTheWireEndsTheReceiveWithEveryBufferBack) {
  const Bytes auth = {0x00, 0x0A, 0x16, 0xA5, 0x00, 0x00, 0x00, 0x02, 0x5A, 0x5B};
  Bytes crc = crcFor(auth);
  Bytes changed = auth;
  // Turns the last byte from 0x5B into 0xDB. The length and the reference stay valid, so only the
  // checksum can reject the verb.
  changed[9] ^= 0x80;
  feed(crc);
  feed(changed);
  DFccBuffer msg(64);
  EXPECT_EQ(cu.vscuGetSignOnAuth(sess.get(), vsReceiveNow, &msg), 236);
  EXPECT_EQ(msg.dataLen, 0u);
  EXPECT_EQ(buffersIn(comm.freeBufQueue), pool);
}

}  // namespace

namespace {

// The challenge, the proof and an administrator's token are secrets: the
// trace names their verbs, never their bytes.
TEST_F(VsCodecStreamTest, TheVerbDumpShowsNoAuthenticationBytes) {
  traceToConsole();
  TR_VERBDETAIL = 1;
  // The data bytes C7 3E 91 5D are not used in any header or reference here, so finding them in
  // the trace means the data itself was dumped.
  const Bytes auth = {0x00, 0x0C, 0x16, 0xA5, 0x00, 0x00, 0x00, 0x04, 0xC7, 0x3E, 0x91, 0x5D};
  const Bytes authEx = {0x00, 0x24, 0x3A, 0xA5, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x02,
                        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                        0,    0,    0,    0,    0,    0,    0,    0,    0xC7, 0x3E, 0x91, 0x5D};
  feed(auth);
  feed(authEx);
  DFccBuffer msg(64), user(64);
  ASSERT_EQ(cu.vscuGetSignOnAuth(sess.get(), vsReceiveNow, &msg), 0);
  ASSERT_EQ(cu.vscuGetSignOnAuthEx(sess.get(), vsReceiveNow, &msg, &user), 0);
  ASSERT_EQ(cu.vscuSendSignOnAuth(sess.get(), &msg), 0);
  ASSERT_EQ(cu.vscuSendSignOnAuthEx(sess.get(), &msg, &user), 0);
  uint8_t* admin = sess->getSessionBuffer();
  ASSERT_NE(admin, nullptr);
  const Bytes asAdmin = {0x00, 0x18, 0x27, 0xA5, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x04, 0,    0,    0,    0,    0,    0,    0,    0,
                         0xC7, 0x3E, 0x91, 0x5D};
  memcpy(admin, asAdmin.data(), asAdmin.size());
  ASSERT_EQ(cu.vscuGetSignOnAsAdmin(sess.get(), admin), 0);
  TR_VERBDETAIL = 0;
  const std::string& text = trace_test::consoleText();
  // The verb names are looked for first: without them an empty trace would pass the checks below.
  EXPECT_NE(text.find("SignOnAuth"), std::string::npos) << text;
  EXPECT_NE(text.find("SignOnAsAdmin"), std::string::npos) << text;
  for (const char* shown : {"C7", "c7", "3E", "3e", "915D", "91 5D", "91 5d", "915d"})
    EXPECT_EQ(text.find(shown), std::string::npos) << shown << " in\n" << text;
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// An in-process connection: the client's end driven by hand, the server's
// end a virtual-server session that shares the client's pool.
class VsCodecInProcessTest : public ::testing::Test, public vs_test::InProcessPair {
 protected:
  static constexpr const char* kMode = "VS_CodecTestMode";

  void SetUp() override {
    openPair(kMode);
    // A failed ASSERT inside openPair only leaves openPair, so SetUp must stop here itself before
    // it uses sess.
    if (HasFatalFailure()) return;
    ASSERT_EQ(sess->sessSharesBuffers(), 1);
    pool = buffersIn(client.freeBufQueue);
  }
  void TearDown() override { closePair(20s); }
  // The verb written into the client's next buffer and sent.
  uint8_t* clientSends(const Bytes& verb) {
    // The buffer leaves the client's pool and goes to the server's end with the write. Its address
    // is returned so that a test can tell by pointer whether the same buffer comes back.
    uint8_t* b = comGetBuff(&client);
    if (b == nullptr) return nullptr;
    memcpy(b, verb.data(), verb.size());
    if (KvdWrite(&client, b, static_cast<uint32_t>(verb.size())) != 0) return nullptr;
    return b;
  }

  DccVirtualServerCU cu;
  int pool = 0;
};

TEST_F(VsCodecInProcessTest, TheClientsBufferIsParsedInPlaceAnsweredInPlaceAndComesBack) {
  const Bytes auth = {0x00, 0x0A, 0x16, 0xA5, 0x00, 0x00, 0x00, 0x02, 0x5A, 0x5B};
  ASSERT_NE(clientSends(auth), nullptr);
  DFccBuffer msg(64);
  ASSERT_EQ(cu.vscuGetSignOnAuth(sess.get(), vsReceiveNow, &msg), 0);
  EXPECT_EQ(Bytes(msg.dataStart, msg.dataStart + msg.dataLen), (Bytes{0x5A, 0x5B}));
  EXPECT_EQ(buffersIn(client.freeBufQueue), pool) << "the verb went back to the client's pool";

  uint8_t* ping = clientSends({0x00, 0x04, 0x18, 0xA5});
  ASSERT_NE(ping, nullptr);
  uint8_t* verb = nullptr;
  ASSERT_EQ(DccVirtualServerCU::recvVerbSkippingCrc(sess.get(), &verb), 0);
  EXPECT_EQ(verb, ping) << "no copy: the client's own buffer";
  sess->getSessionBufferObject()->dataStart = verb;
  ASSERT_EQ(cu.vscuGetPingRequest(sess.get()), 0);
  ASSERT_EQ(cu.vscuSendEndTxnResp(sess.get(), 17), 0);
  uint8_t* back = nullptr;
  ASSERT_EQ(KvdRecvBuff(&client, &back), 0);
  EXPECT_EQ(back, ping) << "the answer travels back in the same buffer";
  EXPECT_EQ(Bytes(back, back + 6), (Bytes{0x00, 0x06, 0x13, 0xA5, 0x02, 0x11}));
  // Cleared before the buffer is returned by hand, so the cell does not go on naming a buffer that
  // is already in the pool.
  clientCell = nullptr;
  comRetBuff(&client, back);

  // The next receive finds no held buffer to give back a second time.
  ASSERT_NE(clientSends({0x00, 0x04, 0x18, 0xA5}), nullptr);
  ASSERT_EQ(DccVirtualServerCU::recvVerbSkippingCrc(sess.get(), &verb), 0);
  sess->returnSessionBuffer(verb);
  EXPECT_EQ(buffersIn(client.freeBufQueue), pool);
}

}  // namespace
