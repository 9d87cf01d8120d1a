/*
 * Drives the client side of the shared-memory transport against a ShmTestPeer that plays the
 * server on loopback, and checks return codes, the SHM_GV state and the message counts of the four
 * queues. The fixture's open() starts the peer, puts its port into a new Comm_p and calls
 * psShmOpen; clientToPeer and peerToClient then move data each way. Queue counts show which side
 * holds a buffer, so many cases take a count before and after a call. TearDown closes with the
 * abort flag set, and some cases call it midway to start a second connection. The last group tests
 * the private segments without a peer.
 */
#include "common/platform/shared_memory.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/shm_method.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/trace_classes.h"
#include "common/platform/shm_test_peer.h"
#include "common/platform/threads.h"

namespace {

using shm_test::PeerConfig;
using shm_test::ShmTestPeer;

// Milliseconds, unlike dataWaitSeconds; it bounds the test's waits on the peer, not the
// transport's own wait.
constexpr int kWaitMs = 5000;

// The multiplier makes neighbouring bytes differ, and the shifted term changes each 2048-byte
// block, where i * 7 alone would repeat: with seed 1, byte 0 is 1, and byte 2048 is 1 + 14336 + 1,
// which is 2 modulo 256.
std::vector<uint8_t> pattern(size_t length, uint8_t seed) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 11));
  return bytes;
}

// The error log in a file of its own for the test's time.
class LogCapture {
 public:
  // The message system is set up before the log's stream is replaced. The name must be a writable
  // array, because mkstemp puts the real file name into it; path keeps that name for text() and
  // for the unlink.
  LogCapture() {
    log_capture::ensureMessageSystem();
    char name[] = "/tmp/vltshmlogXXXXXX";
    int fd = mkstemp(name);
    path = name;
    file = fdopen(fd, "w+");
    errorLogFile.stream = file;
    errorLogFile.enabled = 1;
  }
  // The log lets go of the stream before fclose, so that no later message is written to a closed
  // FILE. The log is left disabled, not put back to an earlier stream.
  ~LogCapture() {
    errorLogFile.stream = nullptr;
    errorLogFile.enabled = 0;
    fclose(file);
    unlink(path.c_str());
  }
  // Flushes first, since messages may still sit in the stdio buffer, then reads through a second
  // stream. The writing position stays where it was, so this can be called again while logging
  // goes on.
  std::string text() {
    fflush(file);
    std::string all;
    FILE* in = fopen(path.c_str(), "r");
    char chunk[512];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, in)) > 0) all.append(chunk, got);
    fclose(in);
    return all;
  }

 private:
  std::string path;
  FILE* file;
};

// A communication object aimed at the peer's port.
class ShmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psSetThreadMode(1);
    alarm(120);  // a case that hangs ends its process instead of holding the run
  }
  // Also called inside a test before a second open. Such a test then resets comm, so that the run
  // at the test's end sees either nothing or the newer object. The close comes before the pool is
  // freed, because with protocol 4 the transport works in the pool's segment.
  void TearDown() override {
    if (comm != nullptr) {
      comm->abortFlag = 1;  // no five-second wait for a closing word
      psShmClose(comm.get());
      deallocateBufferPool(comm.get());
    }
    // The flag is global, so left set it would keep protocol 4 from the tests that run later in
    // this process.
    TEST_SHM_SERVER_CTL.on = 0;
    alarm(0);
  }

  // Opens against a new peer; the open's result.
  int open(const PeerConfig& config, bool clientBuffers = false, int waitMs = kWaitMs) {
    // The peer comes first because its port goes into the option block that psShmOpen reads.
    peer = std::make_unique<ShmTestPeer>(config);
    // A value outside the transport's return codes, so a peer without a port is not mistaken for a
    // result of psShmOpen.
    if (peer->port() == 0) return -9999;
    comm = std::make_unique<Comm_p>();
    // Has to be set before the open, which takes the value over; a change to the fixture's member
    // affects the next open only.
    comm->shm.dataWaitSeconds = dataWaitSeconds;
    comm->commInfo.shm.port = peer->port();
    comm->commInfo.shm.clientOwnsBuffers = &ownsBuffers;
    comm->shmPoolFlag = clientBuffers ? 1 : 0;
    int rc = psShmOpen(comm.get());
    // Lets the peer finish its side, so that the handshake record and the queue ids can be read. A
    // wait of 0 is for a peer that never completes a handshake.
    if (waitMs > 0) peer->waitHandshake(waitMs);
    return rc;
  }

  // Null after a failed open and after a close, so use it only while the connection is open.
  SHM_GV* gv() { return comm->shm.gv; }

  // The client writes length bytes (in a pool buffer for protocol 4) and
  // flushes; the peer's view of them.
  std::vector<uint8_t> clientToPeer(const std::vector<uint8_t>& data) {
    const uint8_t* source = data.data();
    // Protocol 4 sends offsets into the client's own segment, so the data is first copied into a
    // pool buffer. The copy has no length check: data must fit in one buffer.
    if (gv()->protocol == 4) {
      uint8_t* buffer = comGetBuff(comm.get());
      EXPECT_NE(buffer, nullptr);
      if (buffer == nullptr) return {};
      memcpy(buffer, data.data(), data.size());
      source = buffer;
    }
    EXPECT_EQ(psShmWrite(comm.get(), source, static_cast<uint32_t>(data.size())), 0);
    EXPECT_EQ(psShmFlush(comm.get()), 0);
    ShmQueueMsg msg;
    std::vector<uint8_t> got;
    // Takes a single message, so this helper suits data of at most one buffer; longer data would
    // arrive in several.
    EXPECT_TRUE(peer->receive(&msg, &got, kWaitMs));
    return got;
  }

  // The peer posts before the client reads, so both steps can run on one thread without the read
  // having to wait for data.
  std::vector<uint8_t> peerToClient(const std::vector<uint8_t>& data) {
    EXPECT_TRUE(peer->send(data.data(), static_cast<uint32_t>(data.size()), kWaitMs));
    std::vector<uint8_t> got(data.size());
    EXPECT_EQ(psShmRead(comm.get(), got.data(), static_cast<uint32_t>(got.size())),
              static_cast<int>(got.size()));
    return got;
  }

  // The option block points here, and the open writes the outcome: 1 when protocol 4 was chosen,
  // else 0. It is declared before comm and therefore outlives the object that holds its address.
  int ownsBuffers = 0;
  int dataWaitSeconds = 0;  // the object's wait for a buffer from the server
  std::unique_ptr<ShmTestPeer> peer;
  std::unique_ptr<Comm_p> comm;
};

// One offer of protocol bits and the protocol the client must pick from it. The highest usable bit
// wins: 3 (1 and 2) gives 2, and 7 gives 4 with client buffers but 2 without them.
struct ProtocolCase {
  uint32_t offered;
  bool clientBuffers;
  int32_t chosen;
};

// GoogleTest finds this by argument-dependent lookup and prints the case with it instead of
// dumping the struct's bytes.
void PrintTo(const ProtocolCase& c, std::ostream* os) {
  *os << "offered " << c.offered << (c.clientBuffers ? " with client buffers" : "");
}

class ShmProtocolTest : public ShmTest, public ::testing::WithParamInterface<ProtocolCase> {};

TEST_P(ShmProtocolTest, OpensMovesDataBothWaysAndClosesWithTheEcho) {
  const ProtocolCase& c = GetParam();
  PeerConfig config;
  config.offeredProtocols = c.offered;
  ASSERT_EQ(open(config, c.clientBuffers), 0);
  ASSERT_TRUE(peer->handshake().done);
  EXPECT_TRUE(peer->handshake().negotiated);
  EXPECT_EQ(peer->handshake().protocol, static_cast<uint32_t>(c.chosen));
  EXPECT_EQ(peer->handshake().bufferSize, kShmBufferSize);
  EXPECT_EQ(peer->handshake().clientStatus, 0);
  EXPECT_EQ(gv()->protocol, c.chosen);
  // Protocol 1 sends no user id, so there is nothing to compare for it.
  if (c.chosen != 1) {
    EXPECT_EQ(peer->handshake().euid, static_cast<uint32_t>(geteuid()));
  }
  if (c.chosen == 4) {
    EXPECT_EQ(peer->handshake().clientSegment, comm->shmPoolId);
    EXPECT_EQ(ownsBuffers, 1);
    EXPECT_EQ(gv()->segBase, comm->shmPoolAddr);
  } else {
    EXPECT_EQ(ownsBuffers, 0);
  }

  std::vector<uint8_t> up = pattern(5000, 1);
  EXPECT_EQ(clientToPeer(up), up);
  std::vector<uint8_t> down = pattern(7000, 2);
  EXPECT_EQ(peerToClient(down), down);

  // Sent before the close, so the client finds the word waiting and echoes it instead of sitting
  // out its five seconds.
  ASSERT_TRUE(peer->sendCloseWord());
  EXPECT_EQ(psShmClose(comm.get()), 0);
  uint32_t echo = 0;
  ASSERT_TRUE(peer->readEcho(&echo, kWaitMs));
  EXPECT_EQ(echo, PeerConfig().closeWord);
  EXPECT_EQ(comm->shm.socket, -1);
  EXPECT_EQ(comm->shm.gv, nullptr);
  // The queues stay for the server after an orderly close.
  EXPECT_GE(peer->queued(peer->srvFull()), 0);
  // A second close has nothing to do.
  EXPECT_EQ(psShmClose(comm.get()), 0);
}

INSTANTIATE_TEST_SUITE_P(Protocols, ShmProtocolTest,
                         ::testing::Values(ProtocolCase{1, false, 1}, ProtocolCase{3, false, 2},
                                           ProtocolCase{7, false, 2}, ProtocolCase{7, true, 4}),
                         [](const ::testing::TestParamInfo<ProtocolCase>& info) {
                           // GoogleTest wants unique names made of letters and digits, for example
                           // Offered7WithClientBuffersChooses4.
                           return "Offered" + std::to_string(info.param.offered) +
                                  (info.param.clientBuffers ? "WithClientBuffers" : "") +
                                  "Chooses" + std::to_string(info.param.chosen);
                         });

// Client buffers are asked for, yet without the three bytes no protocol is negotiated, so the
// request has no effect and the protocol stays 0.
TEST_F(ShmTest, ServerThatClosesOnTheNegotiationBytesGetsASecondConnectionWithoutThem) {
  PeerConfig config;
  config.closeOnNegotiation = true;
  ASSERT_EQ(open(config, true), 0);
  EXPECT_EQ(peer->handshake().connections, 2);
  EXPECT_FALSE(peer->handshake().negotiated);
  EXPECT_EQ(gv()->protocol, 0);
  // The server's segment carries the data, as in protocols 1 and 2.
  EXPECT_EQ(ownsBuffers, 0);
  std::vector<uint8_t> down = pattern(300, 3);
  EXPECT_EQ(peerToClient(down), down);
  std::vector<uint8_t> up = pattern(300, 4);
  EXPECT_EQ(clientToPeer(up), up);
}

TEST_F(ShmTest, ServerControlFlagTakesProtocolFourAwayFromAnOfferOfSeven) {
  // Set before the open, where the choice is made. With bit 4 out of play the offer of 7 counts as
  // 3, so the client takes 2 and drops its request for a pool.
  TEST_SHM_SERVER_CTL.on = 1;
  PeerConfig config;
  config.offeredProtocols = 7;
  ASSERT_EQ(open(config, true), 0);
  EXPECT_EQ(peer->handshake().protocol, 2u);
  EXPECT_EQ(ownsBuffers, 0);
  EXPECT_EQ(comm->shmPoolFlag, 0);
  EXPECT_EQ(comm->shmPoolAddr, nullptr);
}

TEST_F(ShmTest, ServerAskingForAnotherConnectionIsAnsweredAndTheAttemptsAreBounded) {
  PeerConfig twice;
  twice.busyConnections = 2;
  EXPECT_EQ(open(twice), 0);
  // Two connections were told to try again and the third was accepted.
  EXPECT_EQ(peer->handshake().connections, 3);

  TearDown();
  comm.reset();
  PeerConfig always;
  always.busyConnections = -1;
  // This peer turns each connection away, so no handshake completes, and the wait for one is left
  // out with 0. The client gives up after its tenth attempt.
  EXPECT_EQ(open(always, false, 0), kShmRcConnectFailed);
  EXPECT_EQ(peer->connections(), 10);
  EXPECT_EQ(comm->shm.socket, -1);
  EXPECT_EQ(comm->shm.gv, nullptr);
}

TEST_F(ShmTest, NoListenerAtThePortIsAConnectionFailure) {
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 here, so the system picks a free one; getsockname then tells which, and
  // closing the socket leaves that port without a listener.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(sock);  // nobody listens there now
  Comm_p local;
  local.commInfo.shm.port = ntohs(address.sin_port);
  EXPECT_EQ(psShmOpen(&local), kShmRcConnectFailed);
  EXPECT_EQ(local.shm.socket, -1);
  EXPECT_EQ(local.shm.gv, nullptr);
}

TEST_F(ShmTest, ServerStatusOtherThanZeroFailsTheOpenAndIsAnswered) {
  PeerConfig config;
  config.status = 5;
  EXPECT_EQ(open(config), kShmRcFailed);
  EXPECT_TRUE(peer->handshake().done);
  // The client does not just hang up on a bad status: it sends its own status word, here -451, and
  // then frees its state.
  EXPECT_EQ(peer->handshake().clientStatus, kShmRcFailed);
  EXPECT_EQ(comm->shm.socket, -1);
  EXPECT_EQ(comm->shm.gv, nullptr);
}

// A write posts full buffers as it goes and keeps the remainder: 3000000 - 2 * 1048576 = 902848
// bytes stay in the held buffer, which is also the value of sendPos.
TEST_F(ShmTest, WriteOfThreeMillionBytesPostsTwoBuffersAndHoldsTheRestUntilTheFlush) {
  ASSERT_EQ(open(PeerConfig()), 0);
  std::vector<uint8_t> data = pattern(3000000, 5);
  ASSERT_EQ(psShmWrite(comm.get(), data.data(), static_cast<uint32_t>(data.size())), 0);
  EXPECT_EQ(peer->queued(peer->cliFull()), 2);
  EXPECT_EQ(gv()->sendHeld, 1);
  EXPECT_EQ(gv()->sendPos, 902848u);

  ASSERT_EQ(psShmFlush(comm.get()), 0);
  EXPECT_EQ(peer->queued(peer->cliFull()), 3);
  EXPECT_EQ(gv()->sendHeld, 0);
  std::vector<uint8_t> all;
  std::vector<uint32_t> lengths;
  for (int i = 0; i < 3; ++i) {
    ShmQueueMsg msg;
    std::vector<uint8_t> part;
    ASSERT_TRUE(peer->receive(&msg, &part, kWaitMs));
    lengths.push_back(msg.len);
    all.insert(all.end(), part.begin(), part.end());
  }
  EXPECT_EQ(lengths, (std::vector<uint32_t>{1048576, 1048576, 902848}));
  EXPECT_EQ(all, data);
  // A flush with nothing held posts nothing.
  EXPECT_EQ(psShmFlush(comm.get()), 0);
  EXPECT_EQ(peer->queued(peer->cliFull()), 0);
}

// The 200 gathered bytes go out as a short buffer of their own; the large write is not split to
// fill that buffer up. The whole buffer needs no flush, so both messages are there to receive.
TEST_F(ShmTest, SmallWritesGatherInOneBufferAndAWholeBufferAfterThemPostsThePartFirst) {
  ASSERT_EQ(open(PeerConfig()), 0);
  std::vector<uint8_t> small = pattern(100, 6);
  ASSERT_EQ(psShmWrite(comm.get(), small.data(), 100), 0);
  ASSERT_EQ(psShmWrite(comm.get(), small.data(), 100), 0);
  EXPECT_EQ(peer->queued(peer->cliFull()), 0);
  EXPECT_EQ(gv()->sendPos, 200u);
  std::vector<uint8_t> whole = pattern(kShmBufferSize, 7);
  ASSERT_EQ(psShmWrite(comm.get(), whole.data(), kShmBufferSize), 0);
  ShmQueueMsg first;
  ShmQueueMsg second;
  ASSERT_TRUE(peer->receive(&first, nullptr, kWaitMs));
  ASSERT_TRUE(peer->receive(&second, nullptr, kWaitMs));
  EXPECT_EQ(first.len, 200u);
  EXPECT_EQ(second.len, kShmBufferSize);
}

TEST_F(ShmTest, ReadOfTenFromAHundredHoldsTheRestAndTheNextNinetyGiveTheBufferBack) {
  ASSERT_EQ(open(PeerConfig()), 0);
  // Free server buffers wait in this queue. The peer's send takes one off, and the count returns
  // to this value only when the client gives the buffer back.
  int empties = peer->queued(peer->srvEmpty());
  std::vector<uint8_t> data = pattern(100, 8);
  ASSERT_TRUE(peer->send(data.data(), 100, kWaitMs));
  EXPECT_EQ(peer->queued(peer->srvEmpty()), empties - 1);

  std::vector<uint8_t> got(100);
  ASSERT_EQ(psShmRead(comm.get(), got.data(), 10), 10);
  EXPECT_EQ(gv()->recvHeld, 1);
  EXPECT_EQ(gv()->recvPos, 10u);
  EXPECT_EQ(peer->queued(peer->srvEmpty()), empties - 1);

  ASSERT_EQ(psShmRead(comm.get(), got.data() + 10, 90), 90);
  EXPECT_EQ(gv()->recvHeld, 0);
  EXPECT_EQ(peer->queued(peer->srvEmpty()), empties);
  EXPECT_EQ(got, data);
}

// A read is not bound to message limits: 100 bytes are asked for, the first buffer yields 60 and
// the second the other 40.
TEST_F(ShmTest, ReadSpanningBuffersTakesTheNextFullBufferWhenOneIsExhausted) {
  ASSERT_EQ(open(PeerConfig()), 0);
  std::vector<uint8_t> a = pattern(60, 9);
  std::vector<uint8_t> b = pattern(40, 10);
  ASSERT_TRUE(peer->send(a.data(), 60, kWaitMs));
  ASSERT_TRUE(peer->send(b.data(), 40, kWaitMs));
  std::vector<uint8_t> got(100);
  ASSERT_EQ(psShmRead(comm.get(), got.data(), 100), 100);
  std::vector<uint8_t> want = a;
  want.insert(want.end(), b.begin(), b.end());
  EXPECT_EQ(got, want);
}

TEST_F(ShmTest, AfterAFailedQueueSendEveryLaterCallFailsWithoutTouchingTheQueues) {
  ASSERT_EQ(open(PeerConfig()), 0);
  // The client-full queue disappears under the client.
  ASSERT_EQ(msgctl(peer->cliFull(), IPC_RMID, nullptr), 0);
  // A whole buffer makes the write itself post to the missing queue. A smaller one would only be
  // held, and the error would not show until a flush.
  std::vector<uint8_t> whole = pattern(kShmBufferSize, 11);
  EXPECT_EQ(psShmWrite(comm.get(), whole.data(), kShmBufferSize), -1);
  EXPECT_EQ(gv()->broken, 1);

  std::vector<uint8_t> data = pattern(10, 12);
  // Leaves a message that a working read would take. That srvFull still holds 1 at the end shows
  // that neither read nor receive reached the queue.
  ASSERT_TRUE(peer->send(data.data(), 10, kWaitMs));
  int empties = peer->queued(peer->cliEmpty());
  EXPECT_EQ(psShmWrite(comm.get(), data.data(), 10), -1);
  EXPECT_EQ(psShmFlush(comm.get()), -1);
  std::vector<uint8_t> got(10);
  EXPECT_EQ(psShmRead(comm.get(), got.data(), 10), -1);
  uint8_t* buffer = nullptr;
  EXPECT_EQ(psShmRecv(comm.get(), &buffer), -1);
  EXPECT_EQ(peer->queued(peer->srvFull()), 1);
  EXPECT_EQ(peer->queued(peer->cliEmpty()), empties);
}

TEST_F(ShmTest, ServerThatStallsEndsAReadAndAWriteWithinTheDataWait) {
  // The server stays connected and keeps its queues, but posts nothing: no
  // full buffer for the read, and after the four empty ones no empty buffer
  // for the write.
  LogCapture log;
  dataWaitSeconds = 1;
  ASSERT_EQ(open(PeerConfig()), 0);
  uint8_t got[10];
  // Goes through ShmRead, which reports the transport's -1 as kShmRcFailed.
  EXPECT_EQ(ShmRead(comm.get(), got, sizeof got), kShmRcFailed);
  EXPECT_EQ(gv()->broken, 1);
  EXPECT_NE(log.text().find("within 1 seconds; the server does not answer."), std::string::npos)
      << log.text();
  EXPECT_EQ(peer->queued(peer->srvFull()), 0);

  TearDown();
  comm.reset();
  ASSERT_EQ(open(PeerConfig()), 0);
  std::vector<uint8_t> data = pattern(kShmBufferSize, 16);
  // Each whole-buffer write uses up one empty client buffer, and the peer receives none of them,
  // so none comes back. The next write finds the client-empty queue bare and has to wait.
  for (int i = 0; i < PeerConfig().clientBuffers; ++i)
    ASSERT_EQ(ShmWrite(comm.get(), data.data(), kShmBufferSize), 0);
  EXPECT_EQ(ShmWrite(comm.get(), data.data(), kShmBufferSize), kShmRcFailed);
  EXPECT_EQ(gv()->broken, 1);
}

TEST_F(ShmTest, ServerThatStopsTakingBuffersOffAFullQueueEndsAWriteWithinTheDataWait) {
  // The server stays connected but takes nothing off the client-full queue,
  // which holds one message and has it: posting a filled buffer cannot go on.
  LogCapture log;
  dataWaitSeconds = 1;
  ASSERT_EQ(open(PeerConfig()), 0);
  msqid_ds queue;
  ASSERT_EQ(msgctl(peer->cliFull(), IPC_STAT, &queue), 0);
  // The limit counts payload bytes without the type field, so 16 bytes are room for exactly one
  // queue message.
  queue.msg_qbytes = sizeof(ShmQueueMsg);
  ASSERT_EQ(msgctl(peer->cliFull(), IPC_SET, &queue), 0);
  ASSERT_TRUE(peer->post(peer->cliFull(), ShmQueueMsg{9, 0, 16, 0}));

  std::vector<uint8_t> data = pattern(kShmBufferSize, 17);
  std::promise<int> written;
  std::future<int> result = written.get_future();
  // The write runs on a thread of its own, so that the test can still act if the write stays
  // blocked in the queue call.
  std::thread writer([&] { written.set_value(ShmWrite(comm.get(), data.data(), kShmBufferSize)); });
  bool ended = result.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // A write that still waits is freed by taking its queue away.
  if (!ended) msgctl(peer->cliFull(), IPC_RMID, nullptr);
  // Joined before the assertion, which may leave the function: destroying a thread that is still
  // joinable would end the process. The join also makes it safe to read gv() afterwards.
  writer.join();
  ASSERT_TRUE(ended) << "the write still waited on the full queue after 30 seconds";
  EXPECT_EQ(result.get(), kShmRcFailed);
  EXPECT_EQ(gv()->broken, 1);
  EXPECT_NE(log.text().find("stayed full for 1 seconds; the server does not answer."),
            std::string::npos)
      << log.text();
}

TEST_F(ShmTest, ServerWhoseConnectionClosedIsNotWaitedFor) {
  // A server that died: its queues stay, nobody posts on them. With the
  // default wait of an hour only its closed connection ends the read.
  LogCapture log;
  ASSERT_EQ(open(PeerConfig()), 0);
  // The wait is left at its default here, so a read that overlooked the closed connection would
  // run into the fixture's 120-second alarm.
  peer->dropConnection();
  uint8_t got[10];
  EXPECT_EQ(psShmRead(comm.get(), got, sizeof got), -1);
  EXPECT_EQ(gv()->broken, 1);
  EXPECT_NE(log.text().find("the server closed its connection"), std::string::npos) << log.text();
}

struct BadMessage {
  const char* name;
  // Multiplied by the buffer size in 32 bits, so it must stay below 4096 to avoid wrapping: 1000
  // buffers give 1048576000, which fits.
  uint32_t offsetBuffers;  // in buffers from the segment base
  uint32_t size;
  uint32_t len;
};

// Each row breaks one bound of the queue message. The second, for instance, starts at buffer 7 and
// claims two, so it would need a segment of nine buffers.
TEST_F(ShmTest, MessageNamingABufferOutsideTheSegmentMarksTheTransportBroken) {
  const BadMessage cases[] = {
      {"offset past the end", 1000, kShmBufferSize, 10},
      {"buffer running past the end", 7, 2 * kShmBufferSize, 10},
      {"length above the buffer size", 0, 100, 101},
      {"empty buffer", 0, 0, 0},
  };
  for (const BadMessage& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(open(PeerConfig()), 0);
    ASSERT_TRUE(peer->post(peer->srvFull(),
                           ShmQueueMsg{0, c.offsetBuffers * kShmBufferSize, c.size, c.len}));
    std::vector<uint8_t> got(10);
    EXPECT_EQ(psShmRead(comm.get(), got.data(), 10), -1);
    EXPECT_EQ(gv()->broken, 1);
    // The broken mark lasts as long as the connection, so each row gets a new peer and a new
    // object.
    TearDown();
    comm.reset();
    peer.reset();
  }
}

TEST_F(ShmTest, ReceiveBufferHandsOverACopyOfTheServersBufferAndGivesThatBack) {
  // Built by hand instead of through open(), because extraBuffers must be set on the object before
  // psShmOpen runs. It provides a buffer pool although the data travels in the server's segment.
  comm = std::make_unique<Comm_p>();
  PeerConfig config;
  peer = std::make_unique<ShmTestPeer>(config);
  comm->commInfo.shm.port = peer->port();
  comm->extraBuffers = 1;
  ASSERT_EQ(psShmOpen(comm.get()), 0);
  ASSERT_NE(comm->freeBufQueue, nullptr);
  int empties = peer->queued(peer->srvEmpty());
  std::vector<uint8_t> data = pattern(4096, 13);
  ASSERT_TRUE(peer->send(data.data(), 4096, kWaitMs));
  uint8_t* buffer = nullptr;
  ASSERT_EQ(psShmRecv(comm.get(), &buffer), 0);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4096), data);
  // Not a pointer into the server's segment, which got its buffer back.
  EXPECT_FALSE(buffer >= gv()->segBase && buffer < gv()->segBase + gv()->segSize);
  EXPECT_EQ(peer->queued(peer->srvEmpty()), empties);
  // The caller owns a received buffer and has to return it to the pool.
  comRetBuff(comm.get(), buffer);
}

TEST_F(ShmTest, ReceiveBufferWithClientBuffersHandsOutTheSegmentBufferAndPostsAPoolBuffer) {
  ASSERT_EQ(open(PeerConfig(), true), 0);
  ASSERT_EQ(gv()->protocol, 4);
  std::vector<uint8_t> data = pattern(2048, 14);
  ASSERT_TRUE(peer->send(data.data(), 2048, kWaitMs));
  // Counted after the peer's send, unlike in the copying case. The received buffer stays with the
  // caller, so the client posts another pool buffer in its place, and the count rises by one.
  int empties = peer->queued(peer->srvEmpty());
  uint8_t* buffer = nullptr;
  ASSERT_EQ(psShmRecv(comm.get(), &buffer), 0);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 2048), data);
  EXPECT_TRUE(buffer >= gv()->segBase && buffer < gv()->segBase + gv()->segSize);
  EXPECT_EQ(peer->queued(peer->srvEmpty()), empties + 1);
  comRetBuff(comm.get(), buffer);
}

TEST_F(ShmTest, WriteWithClientBuffersRefusesDataOutsideTheSegment) {
  ASSERT_EQ(open(PeerConfig(), true), 0);
  // The vector's memory is outside the shared segment, so it has no offset that a queue message
  // could carry. The write is refused before anything is posted.
  std::vector<uint8_t> data = pattern(10, 15);
  EXPECT_EQ(psShmWrite(comm.get(), data.data(), 10), -1);
  EXPECT_EQ(peer->queued(peer->cliFull()), 0);
}

TEST_F(ShmTest, AbortedCloseRemovesTheQueuesAtOnce) {
  ASSERT_EQ(open(PeerConfig()), 0);
  // The id is kept for the check after the close, where a count of -1 means that the queue is
  // gone; an orderly close leaves it in place.
  int queue = peer->srvFull();
  comm->abortFlag = 1;
  EXPECT_EQ(psShmClose(comm.get()), 0);
  EXPECT_EQ(peer->queued(queue), -1);
  EXPECT_EQ(comm->shm.socket, -1);
}

TEST_F(ShmTest, ServerChosenOwnerOfTheClientSegmentIsApplied) {
  // Null both when the test does not run as root and when the account is missing, so one check
  // skips either case.
  const passwd* user = geteuid() == 0 ? getpwnam("vlttest") : nullptr;
  if (user == nullptr) GTEST_SKIP() << "needs root and the non-root test user vlttest";
  PeerConfig config;
  // The peer sends this id in answer to the client's segment id, a step that exists only in
  // protocol 4; hence the open with client buffers.
  config.ownerUid = user->pw_uid;
  ASSERT_EQ(open(config, true), 0);
  shmid_ds status;
  ASSERT_EQ(shmctl(comm->shmPoolId, IPC_STAT, &status), 0);
  EXPECT_EQ(status.shm_perm.uid, user->pw_uid);
}

// ---- Private segments ----------------------------------------------------------

TEST(PrivateSegmentTest, SegmentBelongsToTheRealUserWithMode0600AndIsRemovedOnRelease) {
  // A start value that is no valid id, so the later check proves that the call stored one.
  int id = -5;
  void* address = pkShmMalloc(65536, &id);
  ASSERT_NE(address, nullptr);
  ASSERT_GE(id, 0);
  // Touches the full length, which would fault if the segment were not attached writable.
  memset(address, 0x5A, 65536);
  shmid_ds status;
  ASSERT_EQ(shmctl(id, IPC_STAT, &status), 0);
  EXPECT_EQ(status.shm_perm.uid, getuid());
  // The mask drops the status bits that the system keeps above the permission bits.
  EXPECT_EQ(status.shm_perm.mode & 0777, 0600u);
  EXPECT_GE(status.shm_segsz, 65536u);
  pkReleaseShrMem(id, address);
  // The id stops working only once the segment is both marked for removal and detached, so this
  // covers both halves of the release.
  EXPECT_NE(shmctl(id, IPC_STAT, &status), 0);
}

TEST(PrivateSegmentTest, SegmentThatCannotBeMadeIsLoggedWithTheErrnoNameAndTheFlagWord) {
  LogCapture log;
  int id = -5;
  // A size of 0 is below the smallest segment (EINVAL).
  EXPECT_EQ(pkShmMalloc(0, &id), nullptr);
  EXPECT_EQ(id, 0);
  std::string text = log.text();
  EXPECT_NE(text.find("Error allocating Shared Memory block: errno(EINVAL), reason("),
            std::string::npos)
      << text;
  // The flags are logged in octal: IPC_CREAT (01000) together with mode 0600 gives 1600.
  EXPECT_NE(text.find("shmflg(1600)"), std::string::npos) << text;
}

TEST(PrivateSegmentTest, ErrnoNamesAndTheNumberForAnyOther) {
  struct Row {
    int error;
    const char* name;
  };
  // The last row stands for errors without a name of their own; ENOSPC is 28 on Linux and comes
  // back as decimal text.
  const Row rows[] = {{ENOENT, "ENOENT"}, {ENOMEM, "ENOMEM"}, {EACCES, "EACCES"},
                      {EEXIST, "EEXIST"}, {EINVAL, "EINVAL"}, {EIDRM, "EIDRM"},
                      {ENOSPC, "28"}};
  for (const Row& row : rows) {
    char text[16];
    EXPECT_STREQ(platform::shmErrnoName(row.error, text), row.name);
  }
}

// Passes when both calls simply return; the null pointers would show an attempt to use them.
TEST(PrivateSegmentTest, ReleaseOfIdMinusOneDoesNothing) {
  pkReleaseShrMem(-1, nullptr);
  pkDeleteSemaphores(nullptr);
}

}  // namespace
