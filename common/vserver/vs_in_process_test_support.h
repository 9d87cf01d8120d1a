// Test support: an in-process connection under a mode name of the test's
// own. The client's end is driven by hand (its buffers come from its pool);
// the server's end is a virtual-server session over the accepted object,
// sharing that pool. openPair() and closePair() belong in a case's SetUp and
// TearDown; closePair() bounds the server session's close by the given time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "common/comm/comm_constants.h"
#include "common/comm/comm_object.h"
#include "common/comm/kvd_method.h"
#include "common/platform/comm_loader.h"
#include "common/platform/threads.h"
#include "common/vserver/vs_session.h"

namespace vs_test {

struct InProcessPair {
  void openPair(const char* mode) {
    psSetThreadMode(1);
    ASSERT_EQ(KvdInit(kCommMethodInProcess), 0);
    for (Comm_p* c : {&listener, &client, &accepted}) {
      commNewCommLoad(c);
      KvdLoadOptions(&c->commInfo.kvd);
      KvdLoadCommObjOptions(c, const_cast<char*>(mode));
    }
    client.currentBuffer = &clientCell;
    // The server session goes through the dispatchers.
    commMutexInit();
    commInitGlobalFuncTable();
    ASSERT_EQ(commLoad(&accepted, kCommMethodInProcess), 0);
    ASSERT_EQ(KvdInitInbound(&listener, 0), 0);
    ASSERT_EQ(KvdOpen(&client), 0);
    Comm_p* inbound = &accepted;
    ASSERT_EQ(KvdAcceptInbound(&listener, &inbound, 0, 0, 0), 0);
    sess = std::make_unique<DccVirtualServerSession>(&accepted, 1048576);
    ASSERT_EQ(sess->sessInit(), 0);
    ASSERT_EQ(sess->sessSetOpenState(), 0);
  }

  void closePair(std::chrono::seconds bound) {
    if (sess != nullptr) {
      auto closing = std::async(std::launch::async, [&] { return sess->sessClose(); });
      KvdClose(&client);
      EXPECT_EQ(closing.wait_for(bound), std::future_status::ready);
      sess.reset();
    }
    deallocateBufferPool(&client);
    // No accept loop runs on the listener: its end need not wait for one.
    comm::KvdWaits noAcceptLoop;
    noAcceptLoop.terminateInboundMs = 0;
    comm::commSetKvdWaits(noAcceptLoop);
    KvdTerminateInbound(&listener);
    comm::commSetKvdWaits(comm::KvdWaits{});
    KvdEnd(kCommMethodInProcess);
    commInitGlobalFuncTable();
  }

  Comm_p listener, client, accepted;
  uint8_t* clientCell = nullptr;
  std::unique_ptr<DccVirtualServerSession> sess;
};

}  // namespace vs_test
