// The shared-memory transport (communication method 3) and the private
// System V segments of the communication buffer pool and the memory pools.
//
// Hand-shake, over a TCP connection to 127.0.0.1 at the shared-memory port;
// every word is a 4-byte integer in host byte order:
//   server: a word; non-zero asks the client to connect again
//   client: the bytes 0x74 0xCA 0xFE           server: the protocol bits it offers (1, 2, 4)
//   client: the protocol chosen; for 2 and 4 its effective user id; for 4 the
//           id of its own segment, and the server answers with a user id
//           that is to own that segment (0: none)
//   client: the buffer size, 1 048 576        server: a status word (0: success)
//   server: unless protocol 4, the id of its segment
//   server: the keys of four message queues: server-full, server-empty,
//           client-full, client-empty
//   client: its own status word (0: success)
// A server that answers the three bytes by closing the connection is spoken
// to again on a new connection without them (no protocol: the server's
// segment, as in protocols 1 and 2). At close the client waits up to five
// seconds for a word and echoes it.
//
// A read or write that needs a buffer from the server waits for it at most
// the connection's data wait (platform::kShmDataWaitSeconds unless the
// object sets its own), and not at all once the server's end of the loopback
// connection has closed (the server has gone: its queues stay, but nobody
// posts on them). Either ends the call with -1 and marks the transport
// broken, and is written to the error log.
//
// Buffers lie in one segment: the server's (protocols 0, 1, 2) or the
// client's communication buffer pool (protocol 4). A queue message (type 1)
// has a 16-byte payload of four 32-bit host-order words behind its long type
// field: sequence, offset of the buffer from the segment base, buffer size,
// data length. Client-to-server data circulates through the client pool
// (client-empty, filled, client-full), server-to-client data through the
// server pool (server-full, read, server-empty). A message whose buffer does
// not lie within the segment, or whose length exceeds its buffer, marks the
// transport broken.
//
// Return codes: 0; 102 no memory for the state; -450 the loopback socket or
// connection failed (also after ten connections without a zero first word);
// -451 the negotiation or a later step failed; -452 the server's segment may
// not be attached (EACCES); -1 from the data functions.
#pragma once

#include <cstdint>

struct Comm_p;
struct MutexDesc;
struct fifoObject;

inline constexpr int kShmRcNoMemory = 102;
inline constexpr int kShmRcConnectFailed = -450;
inline constexpr int kShmRcFailed = -451;
inline constexpr int kShmRcAttachRefused = -452;

inline constexpr uint32_t kShmBufferSize = 1048576;
inline constexpr uint8_t kShmNegotiateBytes[3] = {0x74, 0xCA, 0xFE};
inline constexpr uint32_t kShmProtocolServerBuffers = 1;
inline constexpr uint32_t kShmProtocolServerBuffersUid = 2;
inline constexpr uint32_t kShmProtocolClientBuffers = 4;

// The payload of a queue message.
struct ShmQueueMsg {
  uint32_t seq;
  uint32_t offset;  // of the buffer from the segment base
  uint32_t size;    // of the buffer
  uint32_t len;     // of the data in it
};
static_assert(sizeof(ShmQueueMsg) == 16, "the queue payload is 16 bytes");

// A queue message as msgsnd and msgrcv see it.
struct ShmQueueBuf {
  long mtype;  // always 1
  ShmQueueMsg msg;
};

// The state of one shared-memory connection, zeroed when created, owned by
// the communication object and freed at close.
struct SHM_GV {
  int32_t broken;    // set by a failed queue operation: every later one fails at once
  uint32_t sendPos;  // next free byte of the buffer being filled
  uint32_t recvPos;  // next unread byte of the buffer being read
  int32_t sendHeld;
  int32_t recvHeld;
  uint8_t* segBase;
  ShmQueueMsg sendMsg;
  ShmQueueMsg recvMsg;
  int32_t srvFullKey;
  int32_t srvEmptyKey;
  int32_t cliFullKey;
  int32_t cliEmptyKey;
  int32_t* srvPool;  // {full queue id, empty queue id}, tracked memory
  int32_t* cliPool;
  int32_t role;  // 0 client; 1 would be the server, which swaps the pools
  uint32_t bufSize;
  int32_t protocol;            // 1, 2 or 4; 0 after the fallback connection
  int32_t* clientOwnsBuffers;  // the option block's flag
  fifoObject* bufferPool;      // the communication buffer pool
  uint8_t* remembered[4];      // buffers now with the other side
  uint64_t segSize;            // bytes of the segment (IPC_STAT)
  int32_t serverSegmentId;     // the server's segment (not for protocol 4)
  int32_t peerSocket;          // the loopback connection, watched for the server's end
  int32_t waitSeconds;         // longest wait for a buffer from the server
};

// The shared-memory state at the head of a communication object.
struct ShmSessInfo {
  MutexDesc* mutex = nullptr;  // the channel's nestable mutex
  int socket = -1;             // the loopback connection, -1 when closed
  SHM_GV* gv = nullptr;
  // The longest wait for a buffer from the server, in seconds, taken at the
  // open; 0 is platform::kShmDataWaitSeconds.
  int dataWaitSeconds = 0;
};

// Makes the connection from the object's option block (port) and sets up
// the state; 0 or a code above.
int psShmOpen(Comm_p* comm);
// Flushes pending output (its failure is returned), then reads exactly length
// bytes: the length, or -1.
int psShmRead(Comm_p* comm, void* buffer, uint32_t length);
// Hands the caller a whole received buffer of the communication buffer pool,
// which the caller then owns: 0 or -1.
int psShmRecv(Comm_p* comm, uint8_t** buffer);
// Sends length bytes under the channel's mutex; with protocol 4 the data must
// lie in a buffer of the object's segment. 0 or -1.
int psShmWrite(Comm_p* comm, const void* buffer, uint32_t length);
// Posts a partly filled send buffer. 0 or -1.
int psShmFlush(Comm_p* comm);
// Ends the connection; nothing to do when it is closed already. 0.
int psShmClose(Comm_p* comm);

// A new segment of size bytes, owned by the caller's real user (mode 0600)
// and attached; its id is stored in *segmentId. Null (id 0) when the segment
// cannot be created or attached (logged).
void* pkShmMalloc(unsigned size, int* segmentId);
// Detaches address and removes the segment; an id of -1 does nothing.
void pkReleaseShrMem(int segmentId, void* address);
// Nothing to remove on this platform.
void pkDeleteSemaphores(void* semaphores);

namespace platform {

// The name pkShmMalloc logs for a shmget error: "ENOENT", "ENOMEM", "EACCES",
// "EEXIST", "EINVAL", "EIDRM", or the number. Returns text (16 bytes).
const char* shmErrnoName(int error, char* text);

}  // namespace platform
