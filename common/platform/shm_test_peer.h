// Test code: the server side of the shared-memory transport, in the test's own
// process. It listens on 127.0.0.1 (port 0), answers the hand-shake that
// shared_memory.h describes, makes its segment and four message queues with
// keys of its own, and serves the queues on request or from a thread. Every
// segment and queue it made is removed when it is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "common/platform/shared_memory.h"

namespace shm_test {

struct PeerConfig {
  uint32_t offeredProtocols = 7;    // the bits answered to the negotiation bytes
  int busyConnections = 0;          // connections told to connect again (-1: every one)
  bool closeOnNegotiation = false;  // the first usable connection closes after the three bytes
  uint32_t status = 0;              // the status word sent to the client
  uint32_t ownerUid = 0;            // answered to protocol 4
  int serverBuffers = 4;            // buffers of the peer's segment that it sends in
  int clientBuffers = 4;            // buffers of the peer's segment that the client fills
  uint32_t closeWord = 0x5EED;      // sent by sendCloseWord
};

// What the client said in the hand-shake.
struct Handshake {
  bool done = false;        // the client's status word arrived
  bool negotiated = false;  // the three bytes arrived on the connection used
  int connections = 0;      // connections accepted
  uint32_t protocol = 0;    // 0 after the fallback connection
  uint32_t euid = 0;
  int32_t clientSegment = -1;
  uint32_t bufferSize = 0;
  int32_t clientStatus = 0;
};

class ShmTestPeer {
 public:
  explicit ShmTestPeer(const PeerConfig& config = PeerConfig());
  ~ShmTestPeer();
  ShmTestPeer(const ShmTestPeer&) = delete;
  ShmTestPeer& operator=(const ShmTestPeer&) = delete;

  // 0 when the listening socket could not be made.
  uint16_t port() const { return port_; }
  // Waits for the hand-shake to end (true when the client's status arrived).
  bool waitHandshake(int timeoutMs);
  const Handshake& handshake() const { return handshake_; }
  // Connections accepted so far (also while the hand-shake runs).
  int connections() const { return connections_.load(); }

  // The queues, by their role: -1 before the hand-shake made them.
  int srvFull() const { return queues_[0]; }
  int srvEmpty() const { return queues_[1]; }
  int cliFull() const { return queues_[2]; }
  int cliEmpty() const { return queues_[3]; }
  // Messages waiting on a queue.
  int queued(int queue) const;
  // Sends one message of the raw payload.
  bool post(int queue, const ShmQueueMsg& msg);
  // Takes one message without waiting beyond timeoutMs.
  bool take(int queue, ShmQueueMsg* msg, int timeoutMs);

  // One buffer the client posted as full: its message and its bytes. With
  // giveBack the buffer goes back on the client-empty queue.
  bool receive(ShmQueueMsg* msg, std::vector<uint8_t>* data, int timeoutMs, bool giveBack = true);
  // Fills one empty server buffer (at most its size) and posts it as full.
  bool send(const void* data, uint32_t length, int timeoutMs);

  // Ends the loopback connection as a server that dies does; its queues and
  // segment stay.
  void dropConnection();

  // The word the client echoes at close, and the echo.
  bool sendCloseWord();
  bool readEcho(uint32_t* word, int timeoutMs);

  // A thread that takes every full client buffer and gives it back, counting
  // the bytes, until stopSink.
  void startSink();
  uint64_t stopSink();
  // A thread that sends total bytes in buffers of up to chunk bytes.
  void startSource(uint64_t total, uint32_t chunk);
  void joinSource();

  // The base of the segment that buffers lie in (the peer's own, or the
  // client's for protocol 4).
  uint8_t* base() const { return base_; }

 private:
  void serve();
  bool answer(int sock, bool fallback);
  bool makeQueues();
  void removeAll();

  PeerConfig config_;
  int listenSocket_ = -1;
  int clientSocket_ = -1;
  std::atomic<int> current_{-1};  // the connection the hand-shake is on
  uint16_t port_ = 0;
  std::thread server_;
  std::thread sink_;
  std::thread source_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::atomic<uint64_t> sunk_{0};
  std::atomic<int> connections_{0};
  Handshake handshake_;
  int queues_[4] = {-1, -1, -1, -1};
  int32_t keys_[4] = {0, 0, 0, 0};
  int segment_ = -1;  // the peer's own segment
  uint8_t* base_ = nullptr;
  bool attachedClient_ = false;
};

}  // namespace shm_test
