// Test support for the server verb codec: a server session in stream mode
// over the in-memory wire of the session tests, lent a pool of buffers.
// A received verb is placed in a pool buffer (as the session would receive
// it), so that a test can tell whether a parser gave it back; what the
// session sent is read from the wire.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/session_test_support.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/core/byte_buffer.h"
#include "common/core/fifo_queue.h"
#include "common/messages/trace_test_support.h"
#include "common/platform/threads.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_session.h"

namespace vs_codec_test {

using verb_test::Bytes;
using verb_test::extendedVerb;
using verb_test::hex;
using verb_test::shortVerb;

inline Bytes one(uint32_t v) { return Bytes(1, static_cast<char>(v)); }
inline Bytes two(uint32_t v) { return Bytes{static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline Bytes four(uint32_t v) { return two(v >> 16) + two(v & 0xFFFF); }
inline Bytes eight(uint64_t v) { return four(static_cast<uint32_t>(v >> 32)) + four(static_cast<uint32_t>(v)); }
inline Bytes zeros(size_t n) { return Bytes(n, '\0'); }

// The strings of a verb's data area and the references to them, in order.
struct DataArea {
  Bytes data;
  Bytes ref(const Bytes& text) {
    Bytes r = two(static_cast<uint32_t>(data.size())) + two(static_cast<uint32_t>(text.size()));
    data += text;
    return r;
  }
};

inline const Bytes kUcs2Marker = hex("01 FF FE 11 FF FF FF FE");

// The server's side: a session and its pool, set up by open() and taken
// down by close().
struct ServerSide {
  static constexpr int kPoolBuffers = 4;

  void open() {
    psSetThreadMode(1);
    session_test::wire() = session_test::FakeWire{};
    commNewCommLoad(&comm);
    comm.method.open = session_test::fakeOpen;
    comm.method.read = session_test::fakeRead;
    comm.method.write = session_test::fakeWrite;
    comm.method.flush = session_test::fakeFlush;
    comm.method.close = session_test::fakeClose;
    ASSERT_EQ(allocateBufferPool(&comm, kPoolBuffers), 0);
    sess = std::make_unique<DccVirtualServerSession>(&comm, 1048576);
    sess->lendBuffers(comm.freeBufQueue, &cell);
    ASSERT_EQ(sess->sessInit(), 0);
    ASSERT_EQ(sess->sessSetOpenState(), 0);
    sess->sessSetUint8(vsSessCodePage, 21);
  }
  void close() {
    if (sess == nullptr) return;
    // A buffer a case left out (a verb a parser keeps, an answer not sent)
    // goes back, so that the pool is freed whole.
    std::set<void*> inPool;
    std::vector<void*> items;
    void* item = nullptr;
    while (fifoQreturnNumEntries(comm.freeBufQueue) > 0 &&
           fifoQFlushing(comm.freeBufQueue, &item) == 0)
      items.push_back(item);
    for (void* b : items) {
      inPool.insert(b);
      fifoQinsert(comm.freeBufQueue, b);
    }
    for (uint8_t* b : taken)
      if (inPool.count(b) == 0) sess->returnSessionBuffer(b);
    sess.reset();
    deallocateBufferPool(&comm);
  }

  int poolCount() { return static_cast<int>(fifoQreturnNumEntries(comm.freeBufQueue)); }
  // Null (and a failure) rather than a wait when the pool is empty.
  uint8_t* take() {
    if (poolCount() == 0) {
      ADD_FAILURE() << "the pool is empty";
      return nullptr;
    }
    uint8_t* buffer = sess->getSessionBuffer();
    if (buffer != nullptr) taken.insert(buffer);
    return buffer;
  }
  // The verb in a buffer taken from the pool, as a receive leaves it.
  uint8_t* received(const Bytes& verb) {
    uint8_t* buffer = take();
    if (buffer != nullptr) memcpy(buffer, verb.data(), verb.size());
    return buffer;
  }
  // A pool buffer, filled with 0xEE so that unwritten bytes show, that the
  // session's buffer object points at: where the builders that take no
  // buffer of their own make their answers.
  void answerInBufferObject() {
    uint8_t* buffer = take();
    ASSERT_NE(buffer, nullptr);
    memset(buffer, 0xEE, 70000);
    sess->getSessionBufferObject()->dataStart = buffer;
  }
  // What the session wrote since the last call.
  Bytes sent() {
    auto& out = session_test::wire().output;
    Bytes bytes(out.begin(), out.end());
    out.clear();
    return bytes;
  }

  Comm_p comm;
  uint8_t* cell = nullptr;
  std::set<uint8_t*> taken;
  std::unique_ptr<DccVirtualServerSession> sess;
};

class CodecCase : public trace_test::TraceCase, public ServerSide {
 protected:
  void SetUp() override {
    trace_test::TraceCase::SetUp();
    ServerSide::open();
  }
  void TearDown() override {
    ServerSide::close();
    trace_test::TraceCase::TearDown();
  }

  DccVirtualServerCU cu;
};

}  // namespace vs_codec_test
