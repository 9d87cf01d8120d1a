// Test aid: a communication method over byte strings in memory, so that a
// session can be opened, fed verbs and watched sending them without a peer.
// One wire per process: the tests of one binary run one after another.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/session.h"
#include "common/messages/verb_table.h"

namespace session_test {

struct FakeWire {
  std::vector<uint8_t> input;   // what the peer sends, read in order
  size_t readPos = 0;
  std::vector<uint8_t> output;  // what the session wrote
  std::vector<uint32_t> readSizes;  // the length of every read call
  int openRc = 0;
  int writeRc = 0;
  int flushRc = 0;
  int closeRc = 0;
  int opens = 0, flushes = 0, closes = 0;
  uint8_t abortAtClose = 0;  // the object's abort flag when it was closed
  // A buffer pool of the method: getBuff hands out the next of these,
  // retBuff records what came back, recvBuff gives the next of recvQueue.
  std::vector<uint8_t*> pool;
  std::vector<uint8_t*> returned;
  std::vector<uint8_t*> recvQueue;
  // The session's wait flag during the last read, when a session is given.
  Sess_o* watched = nullptr;
  int waitingDuringRead = -1;
  // The object's secret and closing marks at every call.
  std::vector<int> secretAtRead, secretAtWrite, secretAtFlush, closingAtWrite;
};

inline FakeWire& wire() {
  static FakeWire instance;
  return instance;
}

inline int fakeOpen(Comm_p*) {
  wire().opens++;
  return wire().openRc;
}
// A read takes exactly the length asked for; a peer with less has closed.
inline int fakeRead(Comm_p* comm, uint8_t* buffer, uint32_t length) {
  FakeWire& w = wire();
  w.readSizes.push_back(length);
  w.secretAtRead.push_back(comm->secretVerb);
  if (w.watched != nullptr) w.waitingDuringRead = w.watched->sessGetBool(36);
  if (w.input.size() - w.readPos < length) return -50;
  memcpy(buffer, w.input.data() + w.readPos, length);
  w.readPos += length;
  return 0;
}
inline int fakeWrite(Comm_p* comm, uint8_t* buffer, uint32_t length) {
  wire().secretAtWrite.push_back(comm->secretVerb);
  wire().closingAtWrite.push_back(comm->closing);
  if (wire().writeRc != 0) return wire().writeRc;
  wire().output.insert(wire().output.end(), buffer, buffer + length);
  return 0;
}
inline int fakeFlush(Comm_p* comm, uint8_t*, uint32_t) {
  wire().flushes++;
  wire().secretAtFlush.push_back(comm->secretVerb);
  return wire().flushRc;
}
inline int fakeClose(Comm_p* comm) {
  wire().closes++;
  wire().abortAtClose = comm->abortFlag;
  return wire().closeRc;
}

inline uint8_t* fakeGetBuff(Comm_p*) {
  FakeWire& w = wire();
  if (w.pool.empty()) return nullptr;
  uint8_t* buffer = w.pool.back();
  w.pool.pop_back();
  return buffer;
}
inline void fakeRetBuff(Comm_p*, uint8_t* buffer) { wire().returned.push_back(buffer); }
inline int fakeRecvBuff(Comm_p*, uint8_t** buffer) {
  FakeWire& w = wire();
  if (w.recvQueue.empty()) return -50;
  *buffer = w.recvQueue.front();
  w.recvQueue.erase(w.recvQueue.begin());
  return 0;
}

// A fresh wire, and the session initialised over it (state sInit).
inline int initOverFakeWire(Sess_o* sess) {
  wire() = FakeWire{};
  sess->sessSetUint16(26, kCommMethodTcpIp);
  int rc = sess->sessInit();
  if (rc != 0) return rc;
  commFuncTable_t& method = sess->commObj->method;
  method = commFuncTable_t{};
  method.open = fakeOpen;
  method.read = fakeRead;
  method.write = fakeWrite;
  method.flush = fakeFlush;
  method.close = fakeClose;
  method.getBuff = fakeGetBuff;
  method.retBuff = fakeRetBuff;
  method.recvBuff = fakeRecvBuff;
  return 0;
}

}  // namespace session_test

namespace session_test {

// A session made by new_SessionObject and given back at the end of the scope.
class ScopedSession {
 public:
  explicit ScopedSession(clientOptions* options = nullptr, int serverSession = 0)
      : sess(new_SessionObject(options, serverSession)) {
    if (sess == nullptr) abort();  // the test cannot go on without it
  }
  ~ScopedSession() { delete_SessionObject(sess); }
  ScopedSession(const ScopedSession&) = delete;
  ScopedSession& operator=(const ScopedSession&) = delete;
  Sess_o& operator*() { return *sess; }

 private:
  Sess_o* sess;
};

}  // namespace session_test

namespace session_test {

// A catalogue row of the test's own: code 0x33 with a secret text field
// behind an ordinary one (no real row has a secret field yet).
inline constexpr uint8_t kSecretCode = 0x33;
inline const verbField_t kSecretFields[] = {
    {kVerbFieldTwo, "version", 0, 0},
    {kVerbFieldText, "verifier", 0, 1},
    {kVerbFieldEnd, nullptr, 0, 0},
};
inline const verbTableEntry_t kSecretRow = {kSecretCode, 10, "SecretTest", kSecretFields};

inline const verbTableEntry_t* findWithSecretRow(uint32_t type) {
  return type == kSecretCode ? &kSecretRow : verbTableFind(type);
}

// The session finds the secret row for code 0x33 while this lives.
class SecretRowInstalled {
 public:
  SecretRowInstalled() : saved(comm::sessVerbRowFind) { comm::sessVerbRowFind = findWithSecretRow; }
  ~SecretRowInstalled() { comm::sessVerbRowFind = saved; }
  SecretRowInstalled(const SecretRowInstalled&) = delete;
  SecretRowInstalled& operator=(const SecretRowInstalled&) = delete;

 private:
  const verbTableEntry_t* (*saved)(uint32_t);
};

}  // namespace session_test
