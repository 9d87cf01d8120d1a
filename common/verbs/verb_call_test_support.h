// Test support for the transaction, retrieval and agent verbs: what a
// send-only call wrote, a proof that nothing else went out, a call that ends
// or fails in bounded time, and a session whose verbs travel in the buffers
// of a method in memory.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/comm/session_test_support.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/messages/trace_test_support.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_session_test_support.h"

namespace verb_call_test {

using verb_test::Bytes;
using verb_test::VerbPeer;

// The verb a send-only call wrote (the method holds writes until a flush or
// a read).
inline Bytes sentVerb(VerbPeer& peer, Sess_o* sess) {
  EXPECT_EQ(sess->sessFlushVerb(), 0);
  return peer.readVerb();
}

// Proves that nothing else went out before: the next verb the peer reads is
// the BeginTxn sent now.
inline void expectNothingMoreSent(VerbPeer& peer, Sess_o* sess) {
  ASSERT_EQ(cuBeginTxn(sess), 0);
  EXPECT_EQ(sentVerb(peer, sess), verb_test::hex("00 04 12 A5"));
}

// A client call that reads several verbs runs here; when it has not ended in
// time the peer drops the connection, so that the call ends and the test
// fails instead of hanging.
class Background {
 public:
  Background(VerbPeer& peer, std::function<int()> call)
      : peer_(peer), result_(std::async(std::launch::async, std::move(call))) {}
  int result() {
    if (result_.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the call did not end";
      peer_.closeConnection();
    }
    return result_.get();
  }

 private:
  VerbPeer& peer_;
  std::future<int> result_;
};

// A session on the LAN-free path over a wire in memory whose method hands
// out the given number of buffers: verbs travel in the method's buffers
// (attribute 66). What the session wrote is in written().
class PooledSession {
 public:
  bool open(int poolBuffers) {
    sess.reset(new_SessionObject(nullptr, 0));
    if (sess == nullptr) return false;
    if (session_test::initOverFakeWire(sess.get()) != 0) return false;
    sess->sessSetUint8(61, 1);
    storage.assign(poolBuffers, std::vector<uint8_t>(4096));
    for (auto& b : storage) session_test::wire().pool.push_back(b.data());
    return sess->sessOpen() == 0 && sess->sessGetBool(66) == 1;
  }
  Bytes written() const {
    const auto& out = session_test::wire().output;
    return Bytes(out.begin(), out.end());
  }
  Sess_o* get() const { return sess.get(); }

 private:
  verb_session_test::SessionPtr sess;
  std::vector<std::vector<uint8_t>> storage;
};

// A session without verb buffers: the call gives 136 and sends nothing.
inline void expectNoBufferGives136(const std::function<int(Sess_o*)>& call) {
  // Running out of buffers closes the session: one session per call.
  PooledSession pooled;
  ASSERT_TRUE(pooled.open(0));
  EXPECT_EQ(call(pooled.get()), 136);
  EXPECT_TRUE(session_test::wire().output.empty());
}

// A session whose writes fail with -50: the call gives that code and the
// trace on the console has the line logged.
inline void expectFailedSendTraced(const std::function<int(Sess_o*)>& call,
                                   const std::string& logged) {
  PooledSession failing;
  ASSERT_TRUE(failing.open(2));
  session_test::wire().writeRc = -50;
  trace_test::consoleText().clear();
  EXPECT_EQ(call(failing.get()), -50);
  EXPECT_NE(trace_test::consoleText().find(logged), std::string::npos)
      << trace_test::consoleText();
}

}  // namespace verb_call_test
