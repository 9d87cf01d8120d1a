#include "common/comm/tcp_recv_ahead.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>

#include "common/comm/comm_object.h"
#include "common/comm/tcp_method.h"

namespace comm {

namespace {

// A reader waiting for bytes looks at the abort flag this often, in case an
// abort came without the socket's shutdown that would end the receive.
constexpr auto kAbortLook = std::chrono::seconds(1);

int socketOf(const Comm_p* comm) {
  // As the socket calls choose: the IPv4 socket when its flag is set.
  if (comm->ipv4InUse) return comm->ipv4Socket;
  if (comm->ipv6InUse) return comm->ipv6Socket;
  return comm->ipv4Socket >= 0 ? comm->ipv4Socket : comm->ipv6Socket;
}

}  // namespace

TcpRecvAhead::TcpRecvAhead(Comm_p* comm, size_t capacity) : comm_(comm), capacity_(capacity) {}

TcpRecvAhead::~TcpRecvAhead() { stop(); }

bool TcpRecvAhead::start(const uint8_t* held, uint32_t length) {
  if (length > capacity_) return false;
  ring_.reset(new (std::nothrow) uint8_t[capacity_]);
  if (ring_ == nullptr) return false;
  if (length > 0) memcpy(ring_.get(), held, length);
  head_ = 0;
  held_ = length;
  return resume();
}

bool TcpRecvAhead::resume() {
  if (thread_.joinable() || ended_) return true;
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) return false;
  stopping_ = false;
  running_ = true;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    running_ = false;
    close(wakeFd_);
    wakeFd_ = -1;
    return false;
  }
  return true;
}

void TcpRecvAhead::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  freed_.notify_all();
  uint64_t one = 1;
  ssize_t written = write(wakeFd_, &one, sizeof one);
  (void)written;  // a full counter already wakes the poll
  thread_.join();
  close(wakeFd_);
  wakeFd_ = -1;
  std::lock_guard<std::mutex> hold(lock_);
  running_ = false;
  arrived_.notify_all();
}

void TcpRecvAhead::end(int count, int error) {
  std::lock_guard<std::mutex> hold(lock_);
  ended_ = true;
  endCount_ = count;
  endError_ = error;
  arrived_.notify_all();
}

void TcpRecvAhead::run() {
  const uint32_t cap = comm_->tcp.maxRecvSize != 0 ? comm_->tcp.maxRecvSize : kTcpMaxRecvSize;
  for (;;) {
    size_t tail = 0, room = 0;
    {
      std::unique_lock<std::mutex> hold(lock_);
      while (!stopping_ && capacity_ - held_ < roomWanted()) {
        receiverWaits_ = true;
        freed_.wait(hold);
      }
      receiverWaits_ = false;
      if (stopping_) return;
      // Only here, with nothing unread, may the ring start over.
      if (held_ == 0) head_ = 0;
      tail = head_ + held_;
      if (tail >= capacity_) {
        tail -= capacity_;
        room = head_ - tail;
      } else {
        room = capacity_ - tail;
      }
    }
    if (comm_->tcp.abort) return end(kAborted, 0);
    if (socketOf(comm_) < 0) return end(kFailed, EBADF);
    size_t want = room < cap ? room : cap;
    if (want > static_cast<size_t>(INT_MAX)) want = INT_MAX;
    errno = 0;
    int got = comm_->socketCalls.psTcpRecv(comm_, ring_.get() + tail, static_cast<int>(want),
                                           MSG_DONTWAIT);
    if (got > 0) {
      std::lock_guard<std::mutex> hold(lock_);
      held_ += static_cast<size_t>(got);
      if (readerWaits_) arrived_.notify_one();
      continue;
    }
    int error = errno;
    if (got < 0 && (error == EINTR || error == EAGAIN || error == EWOULDBLOCK)) {
      // Nothing yet: wait for the socket or the stop, without a time-out
      // (an abort from another thread shuts the socket down, which wakes it).
      pollfd wait[2] = {{socketOf(comm_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      if (poll(wait, 2, -1) < 0 && errno != EINTR) return end(kFailed, errno);
      continue;
    }
    if (comm_->tcp.abort) return end(kAborted, 0);
    if (got == 0) return end(kPeerClosed, ECONNRESET);
    return end(kFailed, error);
  }
}

int TcpRecvAhead::take(uint8_t* buffer, uint32_t length, int* error) {
  if (length == 0) return 0;
  std::unique_lock<std::mutex> hold(lock_);
  while (held_ == 0) {
    if (ended_) {
      if (error != nullptr) *error = endError_;
      return endCount_;
    }
    if (!running_) return kDrained;
    if (comm_->tcp.abort) return kAborted;
    readerWaits_ = true;
    arrived_.wait_for(hold, kAbortLook);
    readerWaits_ = false;
  }
  size_t n = held_ < length ? held_ : length;
  if (n > capacity_ - head_) n = capacity_ - head_;
  const size_t from = head_;
  // The thread writes only past the unread bytes, so the copy needs no lock.
  hold.unlock();
  memcpy(buffer, ring_.get() + from, n);
  hold.lock();
  head_ += n;
  if (head_ == capacity_) head_ = 0;
  held_ -= n;
  if (receiverWaits_ && capacity_ - held_ >= roomWanted()) freed_.notify_one();
  return static_cast<int>(n);
}

}  // namespace comm
