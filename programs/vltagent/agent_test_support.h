// Test support: a thread manager in a test's own anchor, so that the main
// thread's slot can hold a connection's sessions, and an agent session over
// loopback TCP to a scripted GUI.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

#include "common/comm/comm_object.h"
#include "common/comm/session.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/core/anchor.h"
#include "common/core/thread_data.h"
#include "common/core/thread_manager.h"
#include "common/options/client_options.h"

namespace agent_test {

inline void noCleanUp(void*) {}

// The manager in anchor slot 0 while it lives; GAnchorP is restored after.
class ThreadSlots {
 public:
  bool start() {
    psSetThreadMode(1);
    pkTSDinit();
    for (int i = 3; i < kTsdCleanUpEntries; ++i) table_[i] = noCleanUp;
    mgr = new_ThreadMgrObject(table_);
    if (mgr == nullptr) return false;
    saved_ = GAnchorP;
    GAnchorP = &anchor;
    anchor.store(0, mgr);
    return true;
  }
  void stop() {
    if (mgr == nullptr) return;
    GAnchorP = saved_;
    pkTSD_callCleanUps();
    pkTSDfinalCleanUps();
    delete_ThreadMgrObject(mgr);
    mgr = nullptr;
  }

  DccAnchor anchor;
  Thread_o* mgr = nullptr;

 private:
  tsdCleanUp_t table_[kTsdCleanUpEntries] = {};
  DccAnchor* saved_ = nullptr;
};

// An agent session connected to the peer, which has accepted it; null on
// failure (reported).
inline Sess_o* openGuiSession(clientOptions& options, verb_test::VerbPeer& peer) {
  options.tcpBuffSize = 32768;
  snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "%s", peer.host());
  options.tcpPort = peer.port();
  Sess_o* sess = new_SessionObject(&options, 0);
  if (sess == nullptr) return nullptr;
  sess->sessSetUint16(26, kCommMethodTcpIp);
  if (sess->sessInit() != 0 || sess->sessOpen() != 0 || peer.acceptOne() < 0) {
    ADD_FAILURE() << "no loopback GUI connection";
    delete_SessionObject(sess);
    return nullptr;
  }
  return sess;
}

}  // namespace agent_test
