/*
 * Carries a client session to a server on the same machine over System V shared memory. psShmOpen
 * shakes hands on a loopback socket, settles whose segment holds the buffers and opens a full and
 * an empty queue for each direction. Data stays in the segment while queue messages name it: a
 * sender takes an empty buffer, fills it and posts it as full, and the receiver posts it back as
 * empty. The socket stays open to show that the server is there and to carry the closing word. A
 * failed queue operation sets broken, after which transfers fail at once.
 */
#include "common/platform/shared_memory.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/comm/comm_object.h"
#include "common/core/fifo_queue.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/platform_constants.h"

namespace {

// IPC_CREAT with permissions 0600: the flag word 01600.
constexpr int kSegmentFlags = IPC_CREAT | 0600;
// Pauses between two looks at a queue that has no message, in microseconds.
constexpr long kFirstPauseUs = 20;
// The pause doubles from 20 to 40, 80 and so on up to 5120, then stays at 10000, so a closed
// connection is noticed about 10 ms after it happens at the latest.
constexpr long kLongestPauseUs = 10000;

using Clock = std::chrono::steady_clock;

// ---- Pools and their queues -----------------------------------------------------

// The pool the client fills (client-to-server data) and the one it reads.
int32_t* sendPool(SHM_GV* gv) { return gv->role == 0 ? gv->cliPool : gv->srvPool; }
// The mirror of sendPool: what one side sends through, the other receives through. psShmOpen sets
// role 0, the client's.
int32_t* recvPool(SHM_GV* gv) { return gv->role == 0 ? gv->srvPool : gv->cliPool; }

// Notes a buffer that has been posted on a queue and so is out of the client's hands. With client
// buffers, psShmClose pushes the noted ones back into the pool. Four slots match the two buffers
// that open_buffer_pool posts for each of the two pools; with no free slot nothing is noted.
void rememberBuffer(SHM_GV* gv, uint8_t* buffer, const char* who) {
  for (int i = 0; i < 4; ++i) {
    if (gv->remembered[i] == nullptr) {
      gv->remembered[i] = buffer;
      if (TR_COMMDETAIL)
        trPrintf(__FILE__, __LINE__, "%s, saving BUFFER %p in index %d\n", who,
                 static_cast<void*>(buffer), i);
      return;
    }
  }
}

// The counterpart of rememberBuffer, for a buffer just taken off a queue. A buffer that is in no
// slot is passed over, as with those the server posted first.
void forgetBuffer(SHM_GV* gv, uint8_t* buffer, const char* who) {
  for (int i = 0; i < 4; ++i) {
    if (gv->remembered[i] == buffer) {
      gv->remembered[i] = nullptr;
      if (TR_COMMDETAIL)
        trPrintf(__FILE__, __LINE__, "%s,  nulling BUFFER %p in index %d\n", who,
                 static_cast<void*>(buffer), i);
      return;
    }
  }
}

// A message from the other side names a buffer of the segment.
bool messageFits(const SHM_GV* gv, const ShmQueueMsg& msg) {
  // Added in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits and pass the
  // test.
  uint64_t end = static_cast<uint64_t>(msg.offset) + msg.size;
  return msg.size > 0 && end <= gv->segSize && msg.len <= msg.size;
}

// The server's end of the loopback connection has closed: it has gone.
// Bytes waiting on the connection (a closing word) say that it is there.
bool serverGone(const SHM_GV* gv) {
  if (gv->peerSocket < 0) return false;
  uint8_t byte;
  // MSG_PEEK leaves the byte on the connection, where psShmClose still has to read it as part of
  // the closing word. MSG_DONTWAIT keeps an idle connection from blocking the retry loop.
  ssize_t got = recv(gv->peerSocket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got > 0) return false;
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  return true;
}

// Runs one queue operation (a call of System V's with IPC_NOWAIT) until it
// succeeds, fails otherwise than with `busy`, the server goes, or the data
// wait runs out: a server that stopped reading or posting cannot hold the
// client. System V queues have no timed send or receive: the operation is
// tried again after pauses that grow from kFirstPauseUs to kLongestPauseUs,
// so that a queue that frees soon is used soon. `gone` and `expired` are the
// trace's texts; each is given the queue and then the data wait in seconds
// (a text may leave the wait out).
template <class Operation>
bool retryWithin(SHM_GV* gv, int queue, int busy, const char* call, const char* gone,
                 const char* expired, Operation operation) {
  // Set at the first busy answer, so the data wait counts from there. The operation is tried
  // before the server is looked at, so a message already on the queue is still taken after the
  // server has closed.
  Clock::time_point end;
  bool waiting = false;
  long pauseUs = kFirstPauseUs;
  for (;;) {
    if (operation()) return true;
    int error = errno;
    // A signal is no reason to give up or to pause: the operation is tried again at once, unless
    // the session has been marked broken.
    if (error == EINTR && !gv->broken) continue;
    if (error != busy) {
      if (TR_COMM)
        trPrintf(__FILE__, __LINE__, "shm: %s on queue %d failed, errno %d\n", call, queue, error);
      return false;
    }
    Clock::time_point now = Clock::now();
    if (!waiting) {
      waiting = true;
      end = now + std::chrono::seconds(gv->waitSeconds);
    }
    if (serverGone(gv)) {
      trLogPrintf(__FILE__, __LINE__, TR_COMM, gone, queue, static_cast<int>(gv->waitSeconds));
      return false;
    }
    if (now >= end) {
      trLogPrintf(__FILE__, __LINE__, TR_COMM, expired, queue, static_cast<int>(gv->waitSeconds));
      return false;
    }
    // The last pause is cut to the time left, so there is one more try at the deadline before the
    // wait counts as expired.
    long leftUs = std::chrono::duration_cast<std::chrono::microseconds>(end - now).count();
    std::this_thread::sleep_for(std::chrono::microseconds(std::min(pauseUs, leftUs)));
    pauseUs = std::min(pauseUs * 2, kLongestPauseUs);
  }
}

// Posts the message, waiting while the queue is full for the server to take
// messages off it.
bool queueSend(SHM_GV* gv, int queue, const ShmQueueMsg& msg) {
  if (gv->broken) return false;
  // The 1 is the message type: System V demands a positive one, and receiveWithin asks for type 1.
  // The size given to msgsnd leaves the type out.
  ShmQueueBuf buf = {1, msg};
  if (retryWithin(gv, queue, EAGAIN, "msgsnd",
                  "shm: the server closed its connection while queue %d was full.\n",
                  "shm: queue %d stayed full for %d seconds; the server does not answer.\n",
                  [&] { return msgsnd(queue, &buf, sizeof buf.msg, IPC_NOWAIT) == 0; }))
    return true;
  // After a failed send it is no longer known which side has which buffer, so the session is given
  // up as a whole.
  gv->broken = 1;
  return false;
}

// Takes the next message of the queue, waiting for the server to post one.
bool receiveWithin(SHM_GV* gv, int queue, ShmQueueBuf* buf) {
  return retryWithin(
      gv, queue, ENOMSG, "msgrcv",
      "shm: the server closed its connection while queue %d had no buffer.\n",
      "shm: no buffer on queue %d within %d seconds; the server does not answer.\n", [&] {
        // MSG_NOERROR cuts a message that is too long instead of failing with E2BIG. Success is
        // any count from 0 up.
        return msgrcv(queue, buf, sizeof buf->msg, 1, MSG_NOERROR | IPC_NOWAIT) >= 0;
      });
}

bool queueReceive(SHM_GV* gv, int queue, ShmQueueMsg* msg) {
  if (gv->broken) return false;
  ShmQueueBuf buf;
  if (!receiveWithin(gv, queue, &buf)) {
    gv->broken = 1;
    return false;
  }
  // The values come from the other process, so they are checked before an address is formed from
  // them. *msg is written after the check and keeps its old content on failure.
  if (!messageFits(gv, buf.msg)) {
    trLogPrintf(
        __FILE__, __LINE__, TR_COMM,
        "shm: queue %d names buffer offset %u size %u length %u outside the segment of %llu "
        "bytes\n",
        queue, buf.msg.offset, buf.msg.size, buf.msg.len,
        static_cast<unsigned long long>(gv->segSize));
    gv->broken = 1;
    return false;
  }
  *msg = buf.msg;
  return true;
}

// Element 1 of a pool is its empty queue and element 0 its full queue. The message is kept in
// gv->sendMsg, which put_full_buffer later posts with its length filled in; the buffer is the
// client's until then.
int get_empty_buffer(SHM_GV* gv) {
  int32_t* pool = sendPool(gv);
  if (gv->broken || pool == nullptr) return 0;
  if (!queueReceive(gv, pool[1], &gv->sendMsg)) return 0;
  forgetBuffer(gv, gv->segBase + gv->sendMsg.offset, "get_empty_buffer");
  return 1;
}

// The buffer is noted after the post has succeeded; on failure it is not on the queue and must not
// count as the server's.
int put_full_buffer(SHM_GV* gv) {
  int32_t* pool = sendPool(gv);
  if (gv->broken || pool == nullptr) return 0;
  if (!queueSend(gv, pool[0], gv->sendMsg)) return 0;
  rememberBuffer(gv, gv->segBase + gv->sendMsg.offset, "put_full_buffer");
  return 1;
}

// The receiving counterpart of get_empty_buffer: the message goes to gv->recvMsg, whose len says
// how many bytes the server put in.
int get_full_buffer(SHM_GV* gv) {
  int32_t* pool = recvPool(gv);
  if (gv->broken || pool == nullptr) return 0;
  if (!queueReceive(gv, pool[0], &gv->recvMsg)) return 0;
  forgetBuffer(gv, gv->segBase + gv->recvMsg.offset, "get_full_buffer");
  return 1;
}

int put_empty_buffer(SHM_GV* gv) {
  int32_t* pool = recvPool(gv);
  if (gv->broken || pool == nullptr) return 0;
  // A copy is posted with length 0; sequence number, offset and size are those in recvMsg.
  // shm_recv_buff relies on this when it puts another buffer's offset there first.
  ShmQueueMsg empty = gv->recvMsg;
  empty.len = 0;
  if (!queueSend(gv, pool[1], empty)) return 0;
  rememberBuffer(gv, gv->segBase + gv->recvMsg.offset, "put_empty_buffer");
  return 1;
}

void removeQueue(int32_t id) {
  if (id >= 0) msgctl(id, IPC_RMID, nullptr);
}

// Takes a buffer of the communication buffer pool without waiting for one.
uint8_t* takePoolBuffer(fifoObject* pool) {
  if (pool == nullptr || fifoQreturnNumEntries(pool) == 0) return nullptr;
  void* item = nullptr;
  if (fifoQget(pool, &item) != 0) return nullptr;
  // The token is a marker and not a buffer. It goes back on the queue so that others who look
  // there find it too.
  if (item == kDeathToken) {
    fifoQpush(pool, item, 1);
    return nullptr;
  }
  return static_cast<uint8_t*>(item);
}

bool inSegment(const SHM_GV* gv, const uint8_t* buffer, uint64_t length) {
  // The lower bound is tested before the subtraction, which would otherwise give a huge unsigned
  // offset. The offset must also fit the 32-bit field of a queue message.
  if (buffer < gv->segBase) return false;
  uint64_t offset = static_cast<uint64_t>(buffer - gv->segBase);
  return offset <= UINT32_MAX && offset + length <= gv->segSize;
}

int32_t* open_buffer_pool(SHM_GV* gv, int server) {
  int32_t fullKey = server ? gv->srvFullKey : gv->cliFullKey;
  int32_t emptyKey = server ? gv->srvEmptyKey : gv->cliEmptyKey;
  // Flag 0 opens an existing queue and creates none: the queues must be there under the keys the
  // server sent.
  int full = msgget(fullKey, 0);
  if (full < 0) {
    int error = errno;
    trNlsPrintf(__FILE__, __LINE__, 21136, 1);
    trNlsPrintf(__FILE__, __LINE__, 21129, strerror(error));
    return nullptr;
  }
  int empty = msgget(emptyKey, 0);
  if (empty < 0) {
    int error = errno;
    trNlsPrintf(__FILE__, __LINE__, 21136, 2);
    trNlsPrintf(__FILE__, __LINE__, 21129, strerror(error));
    return nullptr;
  }
  int32_t* pair = static_cast<int32_t*>(vltMalloc(2 * sizeof(int32_t), __FILE__, __LINE__));
  if (pair == nullptr) {
    removeQueue(full);
    removeQueue(empty);
    return nullptr;
  }
  // This order is what the buffer functions and psShmClose rely on: 0 is the full queue, 1 the
  // empty one.
  pair[0] = full;
  pair[1] = empty;
  if (TR_COMM)
    trPrintf(__FILE__, __LINE__, "open_buffer_pool, %s full msgID %x, empty %d \n",
             server ? "server" : "client", static_cast<unsigned>(full), empty);
  // With the server's buffers there is nothing for the client to post, and the pair is complete.
  if (gv->protocol != static_cast<int32_t>(kShmProtocolClientBuffers)) return pair;

  // The client's buffers: two of them wait on the pool's empty queue.
  for (uint32_t seq = 0; seq < 2; ++seq) {
    uint8_t* buffer = takePoolBuffer(gv->bufferPool);
    // A queue message can name a buffer by its offset in the segment alone, so one from elsewhere
    // cannot be lent to the server and goes back to the pool.
    if (buffer == nullptr || !inSegment(gv, buffer, gv->bufSize)) {
      if (buffer != nullptr) fifoQpush(gv->bufferPool, buffer, 1);
      removeQueue(full);
      removeQueue(empty);
      vltFree(pair, __FILE__, __LINE__);
      return nullptr;
    }
    ShmQueueMsg msg = {seq, static_cast<uint32_t>(buffer - gv->segBase), gv->bufSize, 0};
    if (TR_COMM)
      trPrintf(__FILE__, __LINE__, "open_buffer_pool, msgsnd queue id %d, bufShmOffset %x\n", empty,
               msg.offset);
    // On failure the buffer in hand is pushed back here. Those posted earlier are in the
    // remembered slots, and psShmOpen returns them to the pool.
    if (!queueSend(gv, empty, msg)) {
      fifoQpush(gv->bufferPool, buffer, 1);
      vltFree(pair, __FILE__, __LINE__);
      return nullptr;
    }
    rememberBuffer(gv, buffer, "open_buffer_pool");
  }
  return pair;
}

// ---- Data movement ---------------------------------------------------------------

int shm_send(SHM_GV* gv, const uint8_t* data, uint32_t length) {
  if (TR_COMMDETAIL)
    trPrintf(__FILE__, __LINE__, "shm_send: sending %d bytes\n", static_cast<int>(length));
  if (gv->broken) return -1;
  if (length == 0) return 0;
  if (gv->protocol == static_cast<int32_t>(kShmProtocolClientBuffers)) {
    // The data is in a buffer of the client's segment already.
    if (!inSegment(gv, data, length)) return -1;
    // One buffer comes in for each that goes out. The spare from the empty queue goes to the pool,
    // and the caller's buffer travels in its place without a copy; after success it is the
    // server's and must not be written to.
    if (!get_empty_buffer(gv)) return -1;
    uint8_t* spare = gv->segBase + gv->sendMsg.offset;
    if (gv->bufferPool != nullptr) fifoQpush(gv->bufferPool, spare, 1);
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "shm_send returned to fifo queue BUFFER %p\n",
               static_cast<void*>(spare));
    gv->sendMsg.offset = static_cast<uint32_t>(data - gv->segBase);
    // Keeps len within size for data longer than bufSize; shorter data still names a whole buffer.
    gv->sendMsg.size = length > gv->bufSize ? length : gv->bufSize;
    gv->sendMsg.len = length;
    return put_full_buffer(gv) ? 0 : -1;
  }
  // Copies into the server's buffers. A partly filled buffer stays held between calls, so small
  // writes gather in one buffer until it is full or shm_flush posts it.
  while (length > 0) {
    if (!gv->sendHeld) {
      if (!get_empty_buffer(gv)) return -1;
      gv->sendHeld = 1;
      gv->sendPos = 0;
    } else if (gv->sendPos > 0 && length >= gv->sendMsg.size) {
      // A write of at least a whole buffer does not top up a partial one. With size 100, 30 bytes
      // held and 250 to send, the 30 are posted, then 100 and 100, and 50 stay held.
      gv->sendMsg.len = gv->sendPos;
      gv->sendHeld = 0;
      gv->sendPos = 0;
      if (!put_full_buffer(gv)) return -1;
      continue;
    }
    uint32_t room = gv->sendMsg.size - gv->sendPos;
    uint32_t n = length < room ? length : room;
    memcpy(gv->segBase + gv->sendMsg.offset + gv->sendPos, data, n);
    gv->sendPos += n;
    data += n;
    length -= n;
    // A full buffer is posted at once, so a held buffer has room for at least one byte.
    if (gv->sendPos == gv->sendMsg.size) {
      gv->sendMsg.len = gv->sendPos;
      gv->sendHeld = 0;
      gv->sendPos = 0;
      if (!put_full_buffer(gv)) return -1;
    }
  }
  return 0;
}

int shm_flush(SHM_GV* gv) {
  if (TR_COMMDETAIL) trPrintf(__FILE__, __LINE__, "shm_flush: flushing...\n");
  if (gv->broken) return -1;
  // With client buffers sendHeld is never set, since shm_send posts directly, and the flush has
  // nothing to do.
  if (gv->sendHeld && gv->sendPos > 0) {
    if (TR_COMMDETAIL) trPrintf(__FILE__, __LINE__, "shm_flush: putting full buffer\n");
    gv->sendMsg.len = gv->sendPos;
    gv->sendHeld = 0;
    gv->sendPos = 0;
    if (!put_full_buffer(gv)) {
      if (TR_COMM) trPrintf(__FILE__, __LINE__, "shm_flush: put full failed\n");
      return -1;
    }
  }
  return 0;
}

int shm_recv(SHM_GV* gv, uint8_t* destination, uint32_t length) {
  if (TR_COMMDETAIL)
    trPrintf(__FILE__, __LINE__, "shm_recv: receiving %d bytes\n", static_cast<int>(length));
  if (gv->broken) return -1;
  uint32_t done = 0;
  // A request may span buffers and a buffer may serve several requests. With two buffers of 100
  // bytes and a request for 150, the first is used up and posted back, and the second stays held
  // with recvPos 50 for the next call.
  while (done < length) {
    if (!gv->recvHeld) {
      if (!get_full_buffer(gv)) {
        if (TR_COMM) trPrintf(__FILE__, __LINE__, "shm_recv: Error getting full buffer\n");
        return -1;
      }
      gv->recvHeld = 1;
      gv->recvPos = 0;
    }
    uint32_t available = gv->recvMsg.len - gv->recvPos;
    uint32_t n = length - done < available ? length - done : available;
    memcpy(destination + done, gv->segBase + gv->recvMsg.offset + gv->recvPos, n);
    gv->recvPos += n;
    done += n;
    // A buffer goes back as soon as it is read to its end, so the server can fill it again. A
    // message with length 0 ends up here as well and the loop goes on to the next one.
    if (gv->recvPos >= gv->recvMsg.len) {
      gv->recvHeld = 0;
      gv->recvPos = 0;
      if (!put_empty_buffer(gv)) return -1;
    }
  }
  return static_cast<int>(length);
}

int shm_recv_buff(SHM_GV* gv, uint8_t** out) {
  if (TR_COMMDETAIL) trPrintf(__FILE__, __LINE__, "shm_recv_buff: enter\n");
  // A buffer that shm_recv has partly read cannot be handed over whole, so a held one makes this
  // call fail.
  if (gv->broken || gv->recvHeld || !get_full_buffer(gv)) {
    if (TR_COMM) trPrintf(__FILE__, __LINE__, "shm_recv_buff: Error getting full buffer\n");
    return -1;
  }
  uint8_t* received = gv->segBase + gv->recvMsg.offset;
  uint8_t* exchange = takePoolBuffer(gv->bufferPool);
  if (exchange == nullptr) {
    if (TR_COMM) trPrintf(__FILE__, __LINE__, "shm_recv_buff: no buffer in the pool\n");
    // The received buffer is already off its queue and nothing can replace it, so the exchange
    // with the server cannot go on.
    gv->broken = 1;
    return -1;
  }
  if (gv->protocol == static_cast<int32_t>(kShmProtocolClientBuffers)) {
    // The received buffer is the caller's now; a pool buffer takes its place.
    if (!inSegment(gv, exchange, gv->bufSize)) {
      fifoQpush(gv->bufferPool, exchange, 1);
      gv->broken = 1;
      return -1;
    }
    // recvMsg is pointed at the pool buffer before put_empty_buffer, which posts and remembers
    // what recvMsg names. The received buffer was forgotten when it was taken, so closing will not
    // push it into the pool while the caller has it.
    gv->recvMsg.offset = static_cast<uint32_t>(exchange - gv->segBase);
    gv->recvMsg.size = gv->bufSize;
    if (!put_empty_buffer(gv)) return -1;
    *out = received;
    return 0;
  }
  // The server's buffers never leave its segment: the caller gets a copy in
  // a pool buffer and the segment buffer goes back at once.
  if (gv->recvMsg.len > kCommBufferSize) {
    fifoQpush(gv->bufferPool, exchange, 1);
    gv->broken = 1;
    return -1;
  }
  memcpy(exchange, received, gv->recvMsg.len);
  if (!put_empty_buffer(gv)) {
    fifoQpush(gv->bufferPool, exchange, 1);
    return -1;
  }
  *out = exchange;
  return 0;
}

// ---- The hand-shake ----------------------------------------------------------------

// Reads a 4-byte word within the hand-shake's bound: 4, 0 at the end of the
// stream, -1 on an error or time-out.
int readWord(int sock, uint32_t* word) {
  uint8_t bytes[4];
  size_t done = 0;
  while (done < sizeof bytes) {
    pollfd entry = {sock, POLLIN, 0};
    // The bound applies to each wait, not to the whole word: every piece that arrives starts it
    // again.
    int ready = poll(&entry, 1, platform::kShmHandshakeTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    ssize_t got = recv(sock, bytes + done, sizeof bytes - done, 0);
    if (got < 0 && errno == EINTR) continue;
    // A reset before the first byte counts as end of stream, as a server that drops the connection
    // may cause either. After a partial word both are errors.
    if (got < 0) return done == 0 && errno == ECONNRESET ? 0 : -1;
    if (got == 0) return done == 0 ? 0 : -1;
    done += static_cast<size_t>(got);
  }
  // The bytes are taken in the machine's own order, and sendWord writes them so: both ends run on
  // the same machine.
  memcpy(word, bytes, sizeof bytes);
  return 4;
}

bool sendBytes(int sock, const void* data, size_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (length > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // could end the process. A short send goes on with the rest.
    ssize_t put = send(sock, bytes, length, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    length -= static_cast<size_t>(put);
  }
  return true;
}

bool sendWord(int sock, uint32_t word) { return sendBytes(sock, &word, sizeof word); }

void closeSocket(ShmSessInfo& shm) {
  if (shm.socket >= 0) close(shm.socket);
  // The -1 makes a second call do nothing and is what psShmClose takes as already closed.
  shm.socket = -1;
}

// Step 2: a new loopback connection; 0 or -450.
int connectLoopback(ShmSessInfo& shm, uint16_t port) {
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_COMM, 21125);
    return kShmRcConnectFailed;
  }
  if (TR_COMM) {
    trNlsPrintf(__FILE__, __LINE__, 21126);
    trNlsPrintf(__FILE__, __LINE__, 21127, static_cast<int>(port));
  }
  sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc;
  do {
    rc = connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Kept before tracing, which may change errno.
    int error = errno;
    if (TR_COMM) {
      trNlsPrintf(__FILE__, __LINE__, 21128);
      trNlsPrintf(__FILE__, __LINE__, 21129, strerror(error));
    }
    close(sock);
    return kShmRcConnectFailed;
  }
  if (TR_COMM) trNlsPrintf(__FILE__, __LINE__, 21130);
  // Stored once connected; from here failOpen or psShmClose closes it.
  shm.socket = sock;
  return 0;
}

// Frees memory alone: queues must be removed and the segment detached beforehand, because their
// ids and address are lost with gv.
void freeState(ShmSessInfo& shm) {
  SHM_GV* gv = shm.gv;
  if (gv == nullptr) return;
  if (gv->srvPool != nullptr) vltFree(gv->srvPool, __FILE__, __LINE__);
  if (gv->cliPool != nullptr) vltFree(gv->cliPool, __FILE__, __LINE__);
  vltFree(gv, __FILE__, __LINE__);
  shm.gv = nullptr;
}

// Step 14 on failure.
int failOpen(ShmSessInfo& shm, int rc) {
  // Each part is released if it is there, so every step of psShmOpen can fail through here. The
  // code passes through unchanged for the caller to return.
  closeSocket(shm);
  freeState(shm);
  if (shm.mutex != nullptr) {
    pkDestroyMutex(shm.mutex);
    shm.mutex = nullptr;
  }
  return rc;
}

bool segmentSize(int segmentId, uint64_t* size) {
  shmid_ds status;
  if (shmctl(segmentId, IPC_STAT, &status) != 0) return false;
  *size = status.shm_segsz;
  return true;
}

// Steps 2 to 4: a connection whose first word is 0 and, unless the server
// refused the negotiation bytes, the protocol bits it offers. 0 or a code.
int connectAndNegotiate(Comm_p* comm, uint16_t port, bool* fallback, uint32_t* offered) {
  ShmSessInfo& shm = comm->shm;
  *fallback = false;
  // Each new connection counts towards the limit, whether the last was turned away by a nonzero
  // first word or closed on the negotiation bytes.
  for (int connection = 1;; ++connection) {
    if (connection > platform::kShmMaxConnections) {
      trLogPrintf(__FILE__, __LINE__, TR_COMM,
                  "psShmOpen: no usable connection to port %d after %d attempts.\n",
                  static_cast<int>(port), platform::kShmMaxConnections);
      return kShmRcConnectFailed;
    }
    int rc = connectLoopback(shm, port);
    if (rc != 0) return rc;
    uint32_t word = 0;
    if (readWord(shm.socket, &word) != 4) return kShmRcFailed;
    if (word != 0) {
      closeSocket(shm);
      continue;
    }
    // On a connection made after a refusal the bytes are not sent again. offered stays 0 and
    // psShmOpen skips chooseProtocol.
    if (*fallback) return 0;
    if (!sendBytes(shm.socket, kShmNegotiateBytes, sizeof kShmNegotiateBytes)) return kShmRcFailed;
    int got = readWord(shm.socket, offered);
    // End of stream in place of the protocol bits means that the server does not take the
    // negotiation bytes. The next connection goes without them.
    if (got == 0) {
      if (TR_COMM)
        trPrintf(__FILE__, __LINE__, "Shared memory negotiate error, bytes Read: %d\n", got);
      closeSocket(shm);
      *fallback = true;
      continue;
    }
    if (got != 4) return kShmRcFailed;
    if (TR_COMM)
      trPrintf(__FILE__, __LINE__, "Shared memory negotiate bytes Read: %d protocol: %x\n", got,
               *offered);
    return 0;
  }
}

// Steps 5 to 7. 0 or a code.
int chooseProtocol(Comm_p* comm, uint32_t offered) {
  ShmSessInfo& shm = comm->shm;
  SHM_GV* gv = shm.gv;
  if (TEST_SHM_SERVER_CTL.on) offered &= ~kShmProtocolClientBuffers;
  bool clientBuffers = false;
  if (offered & kShmProtocolClientBuffers) {
    // The client's pool is made on demand when shmPoolFlag asks for it. If there is still no pool
    // address afterwards, the server's buffers are used although client buffers were offered.
    if (comm->shmPoolAddr == nullptr && comm->shmPoolFlag) {
      int rc = allocateBufferPool(comm, 8);
      if (rc != 0) return rc;
    }
    clientBuffers = comm->shmPoolAddr != nullptr;
  }
  if (clientBuffers) {
    gv->protocol = static_cast<int32_t>(kShmProtocolClientBuffers);
    if (gv->clientOwnsBuffers != nullptr) *gv->clientOwnsBuffers = 1;
    gv->segBase = static_cast<uint8_t*>(comm->shmPoolAddr);
    // Asked of the kernel, because messageFits and inSegment measure every offset against the real
    // size.
    if (!segmentSize(comm->shmPoolId, &gv->segSize)) return kShmRcFailed;
  } else {
    gv->protocol =
        static_cast<int32_t>((offered & kShmProtocolServerBuffersUid) ? kShmProtocolServerBuffersUid
                                                                      : kShmProtocolServerBuffers);
    comm->shmPoolFlag = 0;
    if (comm->extraBuffers != 0) {
      int rc = allocateBufferPool(comm, 8);
      if (rc != 0) return rc;
    }
  }
  // Read again here, since allocateBufferPool may have run after psShmOpen first copied the
  // pointer.
  gv->bufferPool = comm->freeBufQueue;

  // How much follows depends on the protocol: plain server buffers send this word alone, the uid
  // form adds the effective uid, and client buffers add the segment id and then read an owner.
  // Both ends must keep to this order or later words are misread.
  if (!sendWord(shm.socket, static_cast<uint32_t>(gv->protocol))) return kShmRcFailed;
  if (gv->protocol == static_cast<int32_t>(kShmProtocolServerBuffers)) return 0;
  if (!sendWord(shm.socket, static_cast<uint32_t>(geteuid()))) return kShmRcFailed;
  if (gv->protocol != static_cast<int32_t>(kShmProtocolClientBuffers)) return 0;
  if (!sendWord(shm.socket, static_cast<uint32_t>(comm->shmPoolId))) return kShmRcFailed;
  if (TR_COMM) trPrintf(__FILE__, __LINE__, "Sent shmid %d to server \n", comm->shmPoolId);
  uint32_t owner = 0;
  if (readWord(shm.socket, &owner) != 4) return kShmRcFailed;
  // Hands the client's segment to the uid the server named; 0 leaves the owner as it is. The
  // status is read first because IPC_SET also writes the group and mode. A failure is traced and
  // does not end the open.
  if (owner != 0) {
    shmid_ds status;
    if (shmctl(comm->shmPoolId, IPC_STAT, &status) == 0) {
      status.shm_perm.uid = owner;
      if (shmctl(comm->shmPoolId, IPC_SET, &status) != 0 && TR_COMM)
        trPrintf(__FILE__, __LINE__, "shmctl: %s\n", strerror(errno));
    } else if (TR_COMM) {
      trPrintf(__FILE__, __LINE__, "shmctl: %s\n", strerror(errno));
    }
  }
  return 0;
}

}  // namespace

namespace platform {

const char* shmErrnoName(int error, char* text) {
  const char* name = nullptr;
  switch (error) {
    case ENOENT:
      name = "ENOENT";
      break;
    case ENOMEM:
      name = "ENOMEM";
      break;
    case EACCES:
      name = "EACCES";
      break;
    case EEXIST:
      name = "EEXIST";
      break;
    case EINVAL:
      name = "EINVAL";
      break;
    case EIDRM:
      name = "EIDRM";
      break;
    default:
      break;
  }
  // text must have room for 16 bytes, which is enough for the names above and for any int in
  // decimal.
  if (name != nullptr)
    snprintf(text, 16, "%s", name);
  else
    snprintf(text, 16, "%d", error);
  return text;
}

}  // namespace platform

// ---- Connection ----------------------------------------------------------------------

int psShmOpen(Comm_p* comm) {
  ShmSessInfo& shm = comm->shm;
  // Step 1.
  shm.mutex = pkCreateMutex();
  SHM_GV* gv = static_cast<SHM_GV*>(vltCalloc(1, sizeof(SHM_GV), __FILE__, __LINE__));
  // gv is not in shm yet, so failOpen would not find it and it is freed here; the mutex is left to
  // failOpen.
  if (shm.mutex == nullptr || gv == nullptr) {
    if (gv != nullptr) vltFree(gv, __FILE__, __LINE__);
    return failOpen(shm, kShmRcNoMemory);
  }
  shm.gv = gv;
  gv->role = 0;
  gv->bufSize = kShmBufferSize;
  gv->serverSegmentId = -1;
  gv->clientOwnsBuffers = comm->commInfo.shm.clientOwnsBuffers;
  gv->bufferPool = comm->freeBufQueue;
  gv->peerSocket = -1;
  gv->waitSeconds = shm.dataWaitSeconds > 0 ? shm.dataWaitSeconds : platform::kShmDataWaitSeconds;
  uint16_t port = static_cast<uint16_t>(comm->commInfo.shm.port);

  // Steps 2 to 4.
  bool fallback = false;
  uint32_t offered = 0;
  int rc = connectAndNegotiate(comm, port, &fallback, &offered);
  if (rc != 0) return failOpen(shm, rc);

  // Steps 5 to 7.
  if (!fallback) {
    rc = chooseProtocol(comm, offered);
    if (rc != 0) return failOpen(shm, rc);
  } else {
    // Nothing was negotiated: no protocol word is sent, and the steps below take the server's
    // segment.
    gv->protocol = 0;
  }
  bool clientBuffers = gv->protocol == static_cast<int32_t>(kShmProtocolClientBuffers);

  // Steps 8 to 10.
  uint32_t status = 0;
  uint32_t keys[4];
  uint32_t serverSegment = 0;
  // The server answers the buffer size with a status, its segment id unless the client owns the
  // buffers, and four keys. A nonzero status is acted on after the keys are read, so the stream
  // stays in step for the result word.
  if (!sendWord(shm.socket, kShmBufferSize) || readWord(shm.socket, &status) != 4 ||
      (!clientBuffers && readWord(shm.socket, &serverSegment) != 4))
    return failOpen(shm, kShmRcFailed);
  for (uint32_t& key : keys)
    if (readWord(shm.socket, &key) != 4) return failOpen(shm, kShmRcFailed);
  gv->srvFullKey = static_cast<int32_t>(keys[0]);
  gv->srvEmptyKey = static_cast<int32_t>(keys[1]);
  gv->cliFullKey = static_cast<int32_t>(keys[2]);
  gv->cliEmptyKey = static_cast<int32_t>(keys[3]);
  if (TR_COMM)
    trPrintf(__FILE__, __LINE__,
             "psshmopen received srvFullKey %x, srvEmptyKey %x, cliFullKey %x, cliEmptyKey %x\n",
             keys[0], keys[1], keys[2], keys[3]);

  // Step 11.
  int failure = status == 0 ? 0 : kShmRcFailed;
  bool attached = false;
  if (failure == 0 && !clientBuffers) {
    gv->serverSegmentId = static_cast<int32_t>(serverSegment);
    void* base = shmat(gv->serverSegmentId, nullptr, 0);
    if (base == reinterpret_cast<void*>(-1)) {
      int error = errno;
      // A refused attach gets a code of its own, so the caller can tell missing permission from
      // other failures.
      failure = error == EACCES ? kShmRcAttachRefused : kShmRcFailed;
      if (TR_COMM) {
        trNlsPrintf(__FILE__, __LINE__, 21137);
        trNlsPrintf(__FILE__, __LINE__, 21129, strerror(error));
      }
    } else {
      gv->segBase = static_cast<uint8_t*>(base);
      // Marks a segment that this function must detach if a later step fails. With client buffers
      // segBase is the pool's own address and stays attached.
      attached = true;
      if (!segmentSize(gv->serverSegmentId, &gv->segSize)) failure = kShmRcFailed;
    }
  }

  // Step 12.
  gv->peerSocket = shm.socket;
  if (failure == 0) {
    gv->srvPool = open_buffer_pool(gv, 1);
    // The second pool is tried after the first has opened, so a failure is not followed by more
    // queue messages.
    gv->cliPool = gv->srvPool != nullptr ? open_buffer_pool(gv, 0) : nullptr;
    if (gv->srvPool == nullptr || gv->cliPool == nullptr) {
      gv->broken = 1;
      failure = kShmRcFailed;
    }
  }
  if (failure != 0 && attached) {
    shmdt(gv->segBase);
    gv->segBase = nullptr;
  }
  // Buffers already posted for the server go back to the pool, which would otherwise have lost
  // them for good.
  if (failure != 0 && clientBuffers && gv->bufferPool != nullptr) {
    for (uint8_t*& buffer : gv->remembered) {
      if (buffer != nullptr) fifoQpush(gv->bufferPool, buffer, 1);
      buffer = nullptr;
    }
  }

  // Steps 13 and 14.
  bool told = sendWord(shm.socket, static_cast<uint32_t>(failure));
  if (failure == 0 && !told) {
    if (attached) shmdt(gv->segBase);
    failure = kShmRcFailed;
  }
  if (failure != 0) return failOpen(shm, failure);
  return 0;
}

int psShmRead(Comm_p* comm, void* buffer, uint32_t length) {
  SHM_GV* gv = comm->shm.gv;
  if (gv == nullptr) return -1;
  // Buffered output goes first: a request still held in a partial buffer would leave the server
  // waiting for it and this side waiting for the answer.
  int rc = psShmFlush(comm);
  if (rc != 0) return rc;
  if (length == 0) return 0;
  // Runs outside the mutex, so a reader waiting for data does not hold up psShmWrite on another
  // thread.
  return shm_recv(gv, static_cast<uint8_t*>(buffer), length);
}

int psShmRecv(Comm_p* comm, uint8_t** buffer) {
  SHM_GV* gv = comm->shm.gv;
  if (gv == nullptr || buffer == nullptr) return -1;
  // No flush comes first, unlike in psShmRead; output still held has to be flushed by the caller.
  return shm_recv_buff(gv, buffer);
}

int psShmWrite(Comm_p* comm, const void* buffer, uint32_t length) {
  SHM_GV* gv = comm->shm.gv;
  if (gv == nullptr) return -1;
  // Guards the held send buffer and its position, which psShmFlush changes too, also when
  // psShmRead calls it.
  pkAcquireMutexNested(comm->shm.mutex);
  int rc = shm_send(gv, static_cast<const uint8_t*>(buffer), length);
  pkReleaseMutexNested(comm->shm.mutex);
  return rc;
}

int psShmFlush(Comm_p* comm) {
  SHM_GV* gv = comm->shm.gv;
  if (gv == nullptr) return -1;
  pkAcquireMutexNested(comm->shm.mutex);
  int rc = shm_flush(gv);
  pkReleaseMutexNested(comm->shm.mutex);
  return rc;
}

int psShmClose(Comm_p* comm) {
  ShmSessInfo& shm = comm->shm;
  // The socket doubles as the mark of an open session, so a second close does nothing.
  if (shm.socket == -1) return 0;
  SHM_GV* gv = shm.gv;
  if (gv != nullptr) {
    bool clientBuffers = gv->protocol == static_cast<int32_t>(kShmProtocolClientBuffers);
    // The server's segment was attached by psShmOpen and is detached here. The client's own
    // belongs to the buffer pool, which outlives the session.
    if (!clientBuffers && gv->segBase != nullptr) shmdt(gv->segBase);
    // Return_empty_buffers: what the server still holds of ours goes back
    // into the pool.
    if (clientBuffers && gv->bufferPool != nullptr) {
      for (int i = 0; i < 4; ++i) {
        if (gv->remembered[i] == nullptr) continue;
        if (TR_COMMDETAIL)
          trPrintf(__FILE__, __LINE__, "Return_empty_buffers, returning BUFFER %p in index %d\n",
                   static_cast<void*>(gv->remembered[i]), i);
        fifoQpush(gv->bufferPool, gv->remembered[i], 1);
        gv->remembered[i] = nullptr;
      }
    }
    // After an abort or a failed transfer the server is not waited for. System V queues outlast
    // the processes that use them, so they are removed here.
    bool removeQueues = comm->abortFlag != 0 || gv->broken != 0;
    if (!removeQueues) {
      pollfd entry = {shm.socket, POLLIN, 0};
      int ready;
      do {
        ready = poll(&entry, 1, platform::kShmCloseWaitMs);
      } while (ready < 0 && errno == EINTR);
      uint32_t word = 0;
      // An orderly close is the server's word echoed back to it. If none arrives in time, the
      // queues are removed from this side instead.
      if (ready > 0 && readWord(shm.socket, &word) == 4)
        sendWord(shm.socket, word);
      else
        removeQueues = true;
    }
    if (removeQueues) {
      for (int32_t* pool : {gv->srvPool, gv->cliPool}) {
        if (pool == nullptr) continue;
        removeQueue(pool[0]);
        removeQueue(pool[1]);
      }
    }
  }
  // Comes after the removal, since the queue ids are in the pools that this frees.
  freeState(shm);
  closeSocket(shm);
  if (shm.mutex != nullptr) {
    pkDestroyMutex(shm.mutex);
    shm.mutex = nullptr;
  }
  return 0;
}

// ---- Private segments -------------------------------------------------------------------

void* pkShmMalloc(unsigned size, int* segmentId) {
  // IPC_PRIVATE gives a new segment at each call, so it can be reached by its id and not by a key.
  int id = shmget(IPC_PRIVATE, size, kSegmentFlags);
  if (id == -1) {
    int error = errno;
    char name[16];
    trLogPrintf(__FILE__, __LINE__, TR_COMM,
                "Error allocating Shared Memory block: errno(%s), reason(%s), shmflg(%o)\n",
                platform::shmErrnoName(error, name), strerror(error),
                static_cast<unsigned>(kSegmentFlags));
    if (segmentId != nullptr) *segmentId = 0;
    return nullptr;
  }
  // A privileged creator hands the segment to the user it works for.
  shmid_ds status;
  if (shmctl(id, IPC_STAT, &status) == 0) {
    status.shm_perm.uid = getuid();
    shmctl(id, IPC_SET, &status);
  }
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    trLogPrintf(__FILE__, __LINE__, TR_COMM, "Unable to attach shared memory block, errno = %d.\n",
                errno);
    // A segment does not vanish with its creator, so one that could not be attached is removed at
    // once.
    shmctl(id, IPC_RMID, nullptr);
    if (segmentId != nullptr) *segmentId = 0;
    return nullptr;
  }
  if (TR_COMM || TR_GENERAL)
    trPrintf(__FILE__, __LINE__, "Value of shrMemP (sys-client): %p\n", address);
  if (segmentId != nullptr) *segmentId = id;
  return address;
}

void pkReleaseShrMem(int segmentId, void* address) {
  if (segmentId == -1) return;
  shmdt(address);
  // Removal takes effect when the last process detaches, so a server that is still attached keeps
  // its view until then.
  shmctl(segmentId, IPC_RMID, nullptr);
}

void pkDeleteSemaphores(void* /*semaphores*/) {}
