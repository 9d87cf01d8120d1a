#include "common/platform/shm_test_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

namespace shm_test {

namespace {

constexpr int kIoTimeoutMs = 10000;
// A message with this sequence on the client-full queue ends the sink.
constexpr uint32_t kStopSequence = 0xFFFFFFFF;

bool readAll(int sock, void* data, size_t length) {
  uint8_t* bytes = static_cast<uint8_t*>(data);
  while (length > 0) {
    pollfd entry = {sock, POLLIN, 0};
    if (poll(&entry, 1, kIoTimeoutMs) <= 0) return false;
    ssize_t got = recv(sock, bytes, length, 0);
    if (got <= 0) return false;
    bytes += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

bool writeAll(int sock, const void* data, size_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (length > 0) {
    ssize_t put = send(sock, bytes, length, MSG_NOSIGNAL);
    if (put <= 0) return false;
    bytes += put;
    length -= static_cast<size_t>(put);
  }
  return true;
}

bool readWord(int sock, uint32_t* word) { return readAll(sock, word, sizeof *word); }
bool writeWord(int sock, uint32_t word) { return writeAll(sock, &word, sizeof word); }

bool queueSend(int queue, const ShmQueueMsg& msg) {
  ShmQueueBuf buf = {1, msg};
  while (msgsnd(queue, &buf, sizeof buf.msg, 0) != 0)
    if (errno != EINTR) return false;
  return true;
}

}  // namespace

ShmTestPeer::ShmTestPeer(const PeerConfig& config) : config_(config) {
  listenSocket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenSocket_ < 0) return;
  sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(listenSocket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenSocket_, 16) != 0 ||
      getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listenSocket_);
    listenSocket_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
  server_ = std::thread([this] { serve(); });
}

ShmTestPeer::~ShmTestPeer() {
  stop_ = true;
  if (sink_.joinable()) stopSink();
  // Removing the queues wakes a thread blocked on one of them; the segment
  // goes only when no thread can touch it any more.
  for (int& queue : queues_) {
    if (queue >= 0) msgctl(queue, IPC_RMID, nullptr);
    queue = -1;
  }
  if (listenSocket_ >= 0) shutdown(listenSocket_, SHUT_RDWR);
  int current = current_.load();
  if (current >= 0) shutdown(current, SHUT_RDWR);
  if (server_.joinable()) server_.join();
  if (source_.joinable()) source_.join();
  removeAll();
  if (listenSocket_ >= 0) close(listenSocket_);
  if (clientSocket_ >= 0) close(clientSocket_);
}

void ShmTestPeer::removeAll() {
  for (int& queue : queues_) {
    if (queue >= 0) msgctl(queue, IPC_RMID, nullptr);
    queue = -1;
  }
  if (base_ != nullptr) shmdt(base_);
  base_ = nullptr;
  if (segment_ >= 0) shmctl(segment_, IPC_RMID, nullptr);
  segment_ = -1;
}

bool ShmTestPeer::waitHandshake(int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!finished_ && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (finished_ && server_.joinable()) server_.join();
  return handshake_.done;
}

bool ShmTestPeer::makeQueues() {
  std::random_device device;
  std::mt19937 random(device() ^ static_cast<unsigned>(getpid()));
  for (int i = 0; i < 4; ++i) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      int32_t key = static_cast<int32_t>(random() & 0x7FFFFFFF);
      if (key == IPC_PRIVATE) continue;
      int id = msgget(key, IPC_CREAT | IPC_EXCL | 0600);
      if (id >= 0) {
        queues_[i] = id;
        keys_[i] = key;
        break;
      }
      if (errno != EEXIST) return false;
    }
    if (queues_[i] < 0) return false;
  }
  return true;
}

void ShmTestPeer::serve() {
  bool fallback = false;
  int busy = config_.busyConnections;
  while (!stop_) {
    int sock = accept(listenSocket_, nullptr, nullptr);
    if (sock < 0) break;
    current_ = sock;
    handshake_.connections = ++connections_;
    bool tellBusy = busy != 0;
    if (busy > 0) --busy;
    if (!writeWord(sock, tellBusy ? 1u : 0u) || tellBusy) {
      current_ = -1;
      close(sock);
      continue;
    }
    if (!fallback && config_.closeOnNegotiation) {
      uint8_t bytes[3];
      readAll(sock, bytes, sizeof bytes);
      current_ = -1;
      close(sock);
      fallback = true;
      continue;
    }
    clientSocket_ = sock;
    answer(sock, fallback);
    break;
  }
  finished_ = true;
}

bool ShmTestPeer::answer(int sock, bool fallback) {
  Handshake& h = handshake_;
  uint32_t protocol = 0;
  if (!fallback) {
    uint8_t bytes[3];
    if (!readAll(sock, bytes, sizeof bytes) || memcmp(bytes, kShmNegotiateBytes, 3) != 0)
      return false;
    h.negotiated = true;
    if (!writeWord(sock, config_.offeredProtocols) || !readWord(sock, &protocol)) return false;
    if (protocol == kShmProtocolServerBuffersUid || protocol == kShmProtocolClientBuffers)
      if (!readWord(sock, &h.euid)) return false;
    if (protocol == kShmProtocolClientBuffers) {
      uint32_t id = 0;
      if (!readWord(sock, &id) || !writeWord(sock, config_.ownerUid)) return false;
      h.clientSegment = static_cast<int32_t>(id);
    }
  }
  h.protocol = protocol;
  if (!readWord(sock, &h.bufferSize) || !writeWord(sock, config_.status)) return false;
  uint32_t size = h.bufferSize;
  if (protocol != kShmProtocolClientBuffers) {
    size_t bytes = static_cast<size_t>(config_.serverBuffers + config_.clientBuffers) * size;
    segment_ = shmget(IPC_PRIVATE, bytes > 0 ? bytes : size, IPC_CREAT | 0600);
    void* address = segment_ >= 0 ? shmat(segment_, nullptr, 0) : reinterpret_cast<void*>(-1);
    base_ = address != reinterpret_cast<void*>(-1) ? static_cast<uint8_t*>(address) : nullptr;
    if (!writeWord(sock, static_cast<uint32_t>(segment_))) return false;
  } else {
    void* address = shmat(h.clientSegment, nullptr, 0);
    if (address != reinterpret_cast<void*>(-1)) {
      base_ = static_cast<uint8_t*>(address);
      attachedClient_ = true;
    }
  }
  if (!makeQueues()) return false;
  for (int32_t key : keys_)
    if (!writeWord(sock, static_cast<uint32_t>(key))) return false;
  if (protocol != kShmProtocolClientBuffers) {
    // The peer's segment: server buffers first, then the client's.
    uint32_t index = 0;
    for (int i = 0; i < config_.serverBuffers; ++i, ++index)
      queueSend(srvEmpty(), ShmQueueMsg{index, index * size, size, 0});
    for (int i = 0; i < config_.clientBuffers; ++i, ++index)
      queueSend(cliEmpty(), ShmQueueMsg{index, index * size, size, 0});
  }
  uint32_t status = 0;
  if (!readWord(sock, &status)) return false;
  h.clientStatus = static_cast<int32_t>(status);
  h.done = true;
  return true;
}

int ShmTestPeer::queued(int queue) const {
  msqid_ds status;
  if (queue < 0 || msgctl(queue, IPC_STAT, &status) != 0) return -1;
  return static_cast<int>(status.msg_qnum);
}

bool ShmTestPeer::post(int queue, const ShmQueueMsg& msg) { return queueSend(queue, msg); }

bool ShmTestPeer::take(int queue, ShmQueueMsg* msg, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  ShmQueueBuf buf;
  for (;;) {
    if (msgrcv(queue, &buf, sizeof buf.msg, 1, IPC_NOWAIT | MSG_NOERROR) >= 0) {
      *msg = buf.msg;
      return true;
    }
    if (errno != ENOMSG && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool ShmTestPeer::receive(ShmQueueMsg* msg, std::vector<uint8_t>* data, int timeoutMs,
                          bool giveBack) {
  if (base_ == nullptr || !take(cliFull(), msg, timeoutMs)) return false;
  if (data != nullptr) data->assign(base_ + msg->offset, base_ + msg->offset + msg->len);
  if (!giveBack) return true;
  ShmQueueMsg empty = *msg;
  empty.len = 0;
  return queueSend(cliEmpty(), empty);
}

bool ShmTestPeer::send(const void* data, uint32_t length, int timeoutMs) {
  ShmQueueMsg msg;
  if (base_ == nullptr || !take(srvEmpty(), &msg, timeoutMs)) return false;
  uint32_t n = length < msg.size ? length : msg.size;
  memcpy(base_ + msg.offset, data, n);
  msg.len = n;
  return queueSend(srvFull(), msg);
}

void ShmTestPeer::dropConnection() {
  if (clientSocket_ >= 0) close(clientSocket_);
  clientSocket_ = -1;
}

bool ShmTestPeer::sendCloseWord() {
  return clientSocket_ >= 0 && writeWord(clientSocket_, config_.closeWord);
}

bool ShmTestPeer::readEcho(uint32_t* word, int timeoutMs) {
  if (clientSocket_ < 0) return false;
  pollfd entry = {clientSocket_, POLLIN, 0};
  if (poll(&entry, 1, timeoutMs) <= 0) return false;
  return recv(clientSocket_, word, sizeof *word, MSG_WAITALL) == static_cast<ssize_t>(sizeof *word);
}

void ShmTestPeer::startSink() {
  sunk_ = 0;
  int full = cliFull();
  int empty = cliEmpty();
  sink_ = std::thread([this, full, empty] {
    ShmQueueBuf buf;
    for (;;) {
      if (msgrcv(full, &buf, sizeof buf.msg, 1, MSG_NOERROR) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (buf.msg.seq == kStopSequence) return;
      sunk_ += buf.msg.len;
      buf.msg.len = 0;
      if (!queueSend(empty, buf.msg)) return;
    }
  });
}

uint64_t ShmTestPeer::stopSink() {
  if (sink_.joinable()) {
    queueSend(cliFull(), ShmQueueMsg{kStopSequence, 0, 0, 0});
    sink_.join();
  }
  return sunk_;
}

void ShmTestPeer::startSource(uint64_t total, uint32_t chunk) {
  int full = srvFull();
  int empty = srvEmpty();
  uint8_t* base = base_;
  source_ = std::thread([=, this] {
    uint64_t left = total;
    ShmQueueBuf buf;
    while (left > 0 && !stop_) {
      if (msgrcv(empty, &buf, sizeof buf.msg, 1, MSG_NOERROR) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      uint32_t n = static_cast<uint32_t>(left < chunk ? left : chunk);
      if (n > buf.msg.size) n = buf.msg.size;
      memset(base + buf.msg.offset, static_cast<int>(left & 0xFF), n);
      buf.msg.len = n;
      if (!queueSend(full, buf.msg)) return;
      left -= n;
    }
  });
}

void ShmTestPeer::joinSource() {
  if (source_.joinable()) source_.join();
}

}  // namespace shm_test
