// Test support for the verb builders and parsers: a session over the real
// TCP/IP method, opened against a raw verb peer on loopback, with the real
// catalogue and the communication mutex (comm_test::CatalogueCase).
//
// A call that sends one verb and reads one answer needs no thread: the peer
// queues its canned answer first (it waits in the socket), the call runs on
// the test thread, and the peer then reads what the call sent. A call that
// reads several answers, each depending on what it sent, runs on a
// ClientCall thread while the test thread plays the server.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>

#include "common/comm/comm_object.h"
#include "common/comm/comm_test_support.h"
#include "common/comm/session.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/options/client_options.h"

namespace verb_session_test {

using verb_test::Bytes;
using verb_test::VerbPeer;

struct SessionDeleter {
  void operator()(Sess_o* sess) const { delete_SessionObject(sess); }
};
using SessionPtr = std::unique_ptr<Sess_o, SessionDeleter>;

// A 16-byte capability map with exactly the given bits set (bit n in byte
// n/8 under 0x80 >> n%8).
inline void setBits(unsigned char* map, std::initializer_list<int> bits) {
  for (int i = 0; i < 16; ++i) map[i] = 0;
  for (int bit : bits) map[bit / 8] |= static_cast<unsigned char>(0x80 >> (bit % 8));
}
inline void setServerBits(Sess_o* sess, std::initializer_list<int> bits) {
  unsigned char map[16];
  setBits(map, bits);
  sess->sessCopyFuncMap(map);
}

// The bytes of a verb the session holds (its header gives the length).
inline Bytes verbBytes(const uint8_t* verb) {
  uint32_t length = (static_cast<uint32_t>(verb[0]) << 8) | verb[1];
  if (verb[2] == 8)
    length = (static_cast<uint32_t>(verb[8]) << 24) | (static_cast<uint32_t>(verb[9]) << 16) |
             (static_cast<uint32_t>(verb[10]) << 8) | verb[11];
  return Bytes(reinterpret_cast<const char*>(verb), length);
}

// A client call on a thread of its own; result() waits for it.
class ClientCall {
 public:
  explicit ClientCall(std::function<int()> call)
      : thread_([this, call] { rc_ = call(); }) {}
  ~ClientCall() {
    if (thread_.joinable()) thread_.join();
  }
  ClientCall(const ClientCall&) = delete;
  ClientCall& operator=(const ClientCall&) = delete;
  int result() {
    if (thread_.joinable()) thread_.join();
    return rc_;
  }

 private:
  int rc_ = -1;
  std::thread thread_;
};

class VerbSessionCase : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    if (HasFatalFailure()) return;
    options.tcpBuffSize = 32768;
  }

  // A session opened over TCP/IP to the peer (the peer has accepted it), an
  // ASCII server (attribute 10 = 21); null when the open failed.
  SessionPtr connect(VerbPeer& peer, int largeVerbs = 0) {
    snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "%s", peer.host());
    options.tcpPort = peer.port();
    SessionPtr sess(new_SessionObject(&options, 1));
    if (sess == nullptr) return sess;
    sess->sessSetUint16(26, kCommMethodTcpIp);
    sess->sessSetBool(40, largeVerbs);
    sess->sessSetUint8(10, 21);
    if (sess->sessInit() != 0 || sess->sessOpen() != 0 || peer.acceptOne() < 0) return nullptr;
    return sess;
  }

  clientOptions options{CLBackup};
};

}  // namespace verb_session_test
