// Receiving ahead on a TCP connection: while a long run of verbs comes in
// (a restore's objects and their data), a thread of the connection's own
// takes the socket's bytes into a ring as they arrive, so that the reader's
// receives are copies from memory and its own work (creating and writing
// the files) runs beside the kernel's receive.
//
// The reader still sends its pending output before each read. The thread
// only receives: every write, flush and close stays with the owner, and the
// close stops the thread before the socket goes. Bytes received ahead and
// not yet read stay for the reads after a stop. A peer's close or a socket
// error reaches the reader once it has read every byte before it, as the
// same receive would have given it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

struct Comm_p;

namespace comm {

// The ring's size: a few of the largest data verbs of a restore.
inline constexpr size_t kTcpRecvAheadRing = 1u << 20;
// The thread receives again once this much of the ring is free, not for
// every few bytes the reader takes.
inline constexpr size_t kTcpRecvAheadRoom = 256u << 10;

class TcpRecvAhead {
 public:
  // What take gives besides a count of bytes.
  static constexpr int kPeerClosed = 0;  // the peer closed (error ECONNRESET)
  static constexpr int kFailed = -1;     // a receive failed (error its errno)
  static constexpr int kAborted = -2;    // the connection's abort flag is set
  static constexpr int kDrained = -3;    // stopped with nothing left: read the socket

  TcpRecvAhead(Comm_p* comm, size_t capacity);
  ~TcpRecvAhead();  // stops the thread
  TcpRecvAhead(const TcpRecvAhead&) = delete;
  TcpRecvAhead& operator=(const TcpRecvAhead&) = delete;

  // Starts the thread with held bytes (the connection's read-ahead buffer)
  // as the ring's first: false when no thread can be had.
  bool start(const uint8_t* held, uint32_t length);
  // Starts the thread again after a stop, behind the bytes still unread
  // (nothing once the peer's close or an error was seen): false when no
  // thread can be had.
  bool resume();
  // Ends the thread (a receive under way finishes first); the bytes it
  // received stay for take.
  void stop();
  // Up to length bytes in order, waiting while there are none: a count
  // above 0 or one of the codes above (*error for kPeerClosed and kFailed).
  int take(uint8_t* buffer, uint32_t length, int* error);

 private:
  void run();
  void end(int count, int error);
  size_t roomWanted() const {
    return capacity_ < kTcpRecvAheadRoom ? capacity_ : kTcpRecvAheadRoom;
  }

  Comm_p* comm_;
  size_t capacity_;
  std::unique_ptr<uint8_t[]> ring_;
  std::mutex lock_;
  std::condition_variable arrived_;  // bytes came or the thread ended
  std::condition_variable freed_;    // room came or a stop was asked
  size_t head_ = 0;                  // first unread byte
  size_t held_ = 0;                  // unread bytes from head_ on
  bool running_ = false;
  bool stopping_ = false;
  bool ended_ = false;  // the thread saw the peer's close, an error or the abort
  int endCount_ = 0;
  int endError_ = 0;
  bool readerWaits_ = false;
  bool receiverWaits_ = false;
  int wakeFd_ = -1;  // written by stop: ends the thread's poll
  std::thread thread_;
};

}  // namespace comm

// Starts receiving ahead on an open TCP connection without SSL (nothing for
// another method, or when it already runs): 0, or 102 when the ring or the
// thread cannot be had (the reads then go on as before).
int TcpRecvAheadStart(Comm_p* comm);
// Stops receiving ahead; what was received stays for the next reads.
void TcpRecvAheadStop(Comm_p* comm);
