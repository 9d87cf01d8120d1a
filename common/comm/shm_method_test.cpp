/*
 * Runs the shared-memory method through the comm dispatchers against a live test peer and checks
 * return codes, data and trace text. SetUp loads the method, gives it the peer's port, opens it
 * and waits for the handshake, so a case starts with a working connection. The trace switches are
 * global and the console text builds up, so the cases switch tracing off before checking, and the
 * one that loops clears the text first.
 */
#include "common/comm/shm_method.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/comm_test_support.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_test_support.h"
#include "common/platform/comm_loader.h"
#include "common/platform/shared_memory.h"
#include "common/platform/shm_test_peer.h"

namespace {

using shm_test::PeerConfig;
using shm_test::ShmTestPeer;

constexpr int kWaitMs = 20000;

// Moves on by one character after a match, so overlapping matches count too.
int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A method-3 object opened through the dispatchers against the test peer,
// with the real catalogue and console tracing.
class ShmMethodTest : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // for here.
    if (HasFatalFailure()) return;
    alarm(120);  // a case that hangs ends its process instead of holding the run
    traceToConsole();
    peer = std::make_unique<ShmTestPeer>(PeerConfig());
    ASSERT_NE(peer->port(), 0);
    comm = std::make_unique<Comm_p>();
    commNewCommLoad(comm.get());
    ASSERT_EQ(commLoad(comm.get(), kCommMethodSharedMemory), 0);
    // The port and the buffer option go in after the load and before the open that uses them.
    comm->commInfo.shm.port = peer->port();
    comm->commInfo.shm.clientOwnsBuffers = &ownsBuffers;
    comm->extraBuffers = 1;  // a pool for the received buffers
    ASSERT_EQ(commOpen(comm.get()), 0);
    ASSERT_TRUE(peer->waitHandshake(kWaitMs));
  }
  void TearDown() override {
    TR_COMM = 0;
    TR_COMMDETAIL = 0;
    TR_COMMFULL = 0;
    // SetUp may have stopped before the object was made. The transport is closed before its pool
    // is freed and before the peer goes away.
    if (comm != nullptr) {
      comm->abortFlag = 1;  // no five-second wait for a closing word
      psShmClose(comm.get());
      deallocateBufferPool(comm.get());
    }
    peer.reset();
    comm_test::CatalogueCase::TearDown();
    alarm(0);
  }
  std::string trace() { return trace_test::consoleText(); }

  int ownsBuffers = 0;
  std::unique_ptr<ShmTestPeer> peer;
  std::unique_ptr<Comm_p> comm;
};

TEST_F(ShmMethodTest, ReadTracesItsRequestAndTheDumpShowsTheFirst96BytesUnlessTheVerbIsSecret) {
  struct Case {
    const char* what;
    bool detail;
    bool full;
    bool secret;
    bool dumped;
  };
  const Case cases[] = {
      {"COMM alone", false, false, false, false},
      {"COMMDETAIL", true, false, false, true},
      {"COMMFULL", false, true, false, true},
      {"a verb with a secret", true, true, true, false},
  };
  // 96 bytes of 0x11, then bytes of 0xEE that no dump may show.
  std::vector<uint8_t> data(200, 0xEE);
  std::fill(data.begin(), data.begin() + 96, 0x11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the text of the case before, whose dump would otherwise be found again.
    trace_test::consoleText().clear();
    ASSERT_TRUE(peer->send(data.data(), static_cast<uint32_t>(data.size()), kWaitMs));
    TR_COMM = 1;
    TR_COMMDETAIL = c.detail ? 1 : 0;
    TR_COMMFULL = c.full ? 1 : 0;
    comm->secretVerb = c.secret ? 1 : 0;
    std::vector<uint8_t> got(data.size());
    EXPECT_EQ(commRead(comm.get(), got.data(), static_cast<uint32_t>(got.size())), 0);
    TR_COMM = TR_COMMDETAIL = TR_COMMFULL = 0;
    comm->secretVerb = 0;
    EXPECT_EQ(got, data);
    std::string text = trace();
    EXPECT_NE(text.find("Shared memory: reading 200 bytes."), std::string::npos) << text;
    EXPECT_EQ(text.find("failed"), std::string::npos) << text;
    // Bytes 97 to 200 are 0xEE, so a single one in the text means that the dump went past its
    // limit.
    EXPECT_EQ(text.find("EE "), std::string::npos) << text;
    if (c.dumped) {
      EXPECT_NE(text.find("(96 Bytes)"), std::string::npos) << text;
      EXPECT_NE(text.find("11 11 11"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("11 11"), std::string::npos) << text;
    }
    // Both dump classes are on in the secret case, yet the notice must appear once, not once for
    // each class.
    EXPECT_EQ(countOf(text, "<200 bytes not shown>"), c.secret ? 1 : 0) << text;
  }
}

TEST_F(ShmMethodTest, EveryFailedTransferGives451WithItsTraceAndTheCloseIsTraced) {
  peer->dropConnection();  // a server that died: nobody posts any more
  TR_COMM = 1;
  uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(commRead(comm.get(), data, sizeof data), kShmRcFailed);
  // The transport is broken now: every later call fails at once.
  EXPECT_EQ(commWrite(comm.get(), data, sizeof data), kShmRcFailed);
  EXPECT_EQ(commFlush(comm.get(), nullptr, 0), kShmRcFailed);
  uint8_t* buffer = reinterpret_cast<uint8_t*>(&data);
  EXPECT_EQ(commRecvBuff(comm.get(), &buffer), kShmRcFailed);
  EXPECT_EQ(commClose(comm.get()), 0);
  TR_COMM = 0;
  std::string text = trace();
  // The trace shows the transport's own -1, while the caller gets kShmRcFailed.
  EXPECT_EQ(countOf(text, "Shared memory: the read of 10 bytes failed (-1)."), 1) << text;
  EXPECT_EQ(countOf(text, "Shared memory: the write of 10 bytes failed (-1)."), 1) << text;
  EXPECT_EQ(countOf(text, "Shared memory: the flush failed (-1)."), 1) << text;
  EXPECT_EQ(countOf(text, "ShmRecvBuff returned -1"), 1) << text;
  EXPECT_EQ(countOf(text, "Shared memory: the connection is closed."), 1) << text;
  EXPECT_EQ(comm->currentBuffer, nullptr);
}

TEST_F(ShmMethodTest, ReceivedBufferGoesToTheCallerAndToTheCurrentBufferSlotOnlyWhenThereIsOne) {
  for (bool withSlot : {false, true}) {
    SCOPED_TRACE(withSlot ? "with a slot" : "without a slot");
    uint8_t* slot = nullptr;
    comm->currentBuffer = withSlot ? &slot : nullptr;
    // The fill differs between the rounds, so data left over from the first one cannot pass for
    // the second.
    std::vector<uint8_t> data(3000, withSlot ? 0x5A : 0xA5);
    ASSERT_TRUE(peer->send(data.data(), static_cast<uint32_t>(data.size()), kWaitMs));
    uint8_t* buffer = nullptr;
    ASSERT_EQ(commRecvBuff(comm.get(), &buffer), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + data.size()), data);
    EXPECT_EQ(slot, withSlot ? buffer : nullptr);
    // The receive stores through the slot pointer and must not change the pointer itself.
    EXPECT_EQ(comm->currentBuffer, withSlot ? &slot : nullptr);
    // The owner gives the buffer back and empties the slot.
    comRetBuff(comm.get(), buffer);
    slot = nullptr;
    // The slot is local to this round, so the object must not keep its address.
    comm->currentBuffer = nullptr;
  }
}

}  // namespace
