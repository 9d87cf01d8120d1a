// The in-process queue method (method 5), through which the in-process
// server is reached. Nothing is copied: the two sides of a connection hand
// each other pointers to the 1,048,584-byte buffers of the opener's pool
// through two queues of one entry each (queue A read by the opener, queue B
// by the accepting side). A listener registers a mode name in the
// process-wide listen list; an opener finds the name and queues a pipe
// record that the listener's accept picks up. The last side to close frees
// the record and gives the buffers left on its queues back.
//
// Buffers: a received buffer is stored in the object's current-buffer slot;
// the owner clears the slot when it hands that buffer on with a write, since
// a close gives the buffer found there back to the opener's pool.
//
// One side is driven by one thread; KvdAbort may come from another thread,
// but not at the same time as that side's close.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/comm/comm_constants.h"
#include "common/core/linked_list.h"
#include "common/core/mutex_wrappers.h"

struct Comm_p;
struct fifoObject;
class DccVirtualServer;

// The record the two sides of one connection share. The mutex guards the
// open count, the orphaned and queued flags and the close hand-shake.
struct KvdPipeRecord {
  MutexDesc* mutex = nullptr;
  conditionBundle closeCb = {};  // posted by the last side to close
  int16_t openCount = 0;         // 1 at creation, +1 when accepted, -1 per close
  fifoObject* freeBufQueue = nullptr;  // the opener's pool
  fifoObject* queueA = nullptr;        // read by the opener, written by the acceptor
  fifoObject* queueB = nullptr;        // read by the acceptor, written by the opener
  int32_t largeBufferFlag = 0;         // the opener's
  int orphaned = 0;  // the side that gave up waiting in its close left the record
  int32_t shmId = -1;          // the opener's pool segment, when it has one
  void* shmAddr = nullptr;
  std::atomic<int> closed{0};  // set by the first close or an abort
  // Still on a listener's connection queue: whoever takes it off (an accept,
  // or the listener's end) owns it when the opener has closed meanwhile.
  int queued = 0;
};

// An entry of the listen list. The name comes first, so that the item's
// address is its name's.
struct ListenListItem_o {
  char modeName[comm::kKvdModeNameBlockSize] = {};
  fifoObject* connQueue = nullptr;  // pipe records waiting to be accepted
  std::atomic<int> finished{0};     // set when the accept loop ends
  conditionBundle doneCb = {};      // posted when the accept loop has ended
  // Holders, counted under the list's mutex: the list, the listener, and
  // each accept in progress. The last one deletes the item.
  int holders = 0;
  int listed = 0;  // still in the list (the node is valid)
};

// Process-wide: makes the listen list and starts the in-process virtual
// server. 0 (also when done already), 102 without memory, -72 when the
// server does not start (the list is deleted again).
int KvdInit(uint16_t method);
// Stops the virtual server and deletes the listen list; listeners still
// registered keep their items until they end. 0.
int KvdEnd(uint16_t method);
// Opens a connection to the listener under the object's mode name: 0; -72
// without KvdInit; 102; -1 when no one listens under the name; a pool error.
// Any failure leaves the object closed.
int KvdOpen(Comm_p* comm);
// -1: the method passes whole buffers only.
int KvdRead(Comm_p* comm, uint8_t* buffer, uint32_t length);
int KvdReadAvailable(Comm_p* comm, uint8_t* buffer, uint32_t length, int* rc);
// Waits for the next buffer from the other side: 0; -71 not open; -72 the
// other side is gone (the pointer is cleared); a queue error.
int KvdRecvBuff(Comm_p* comm, uint8_t** buffer);
// Hands the buffer to the other side, waiting while its queue is full (one
// entry, eleven with the queue-size flag); the length travels in the verb.
// 0 or the queue's error; -71 not open; -72 the other side closed.
int KvdWrite(Comm_p* comm, uint8_t* buffer, uint32_t length);
int KvdFlush(Comm_p* comm, uint8_t* buffer, uint32_t length);
// Ends this side; waits (kvdWaits) for the other side's close when that
// side is still open, then leaves the record to it. 0.
int KvdClose(Comm_p* comm);
// Breaks the connection: both sides' receives and writes end, and threads
// waiting for a free buffer of the opener's pool get none.
void KvdAbort(Comm_p* comm);
// Registers the object's mode name: 0, or -1 when the item cannot be made
// or added.
int KvdInitInbound(Comm_p* comm, int flag);
// Waits for the next opener and attaches it to *inbound: 0, or 121 when
// the listener is ending or its queue failed.
int KvdAcceptInbound(Comm_p* listening, Comm_p** inbound, int flag, unsigned waitSeconds,
                     int flag2);
// Ends the accept loop (waits for it, kvdWaits) and removes the name. 0.
int KvdTerminateInbound(Comm_p* comm);
int KvdGetValue(Comm_p* comm, uint8_t selector, void* output);
// A mode name, when one is given, replaces the block's.
void KvdLoadCommObjOptions(Comm_p* comm, void* options);
// Option 0, the mode name (64 bytes): 1; 0 for another id.
int KvdSetCommObjOption(Comm_p* comm, uint8_t id, void* value);
int KvdGetCommObjOption(Comm_p* comm, uint8_t id, void* value);
int KvdGetLastError(Comm_p* comm);

// Gives every buffer on the queue back to the front of the pool (death
// tokens are dropped).
void FreeBuffersOnQueue(fifoObject* queue, fifoObject* freeBufQueue);
// A new item with at most 63 characters of the name, or null.
ListenListItem_o* CreateListenItem(const char* name);
// Frees the item; records still waiting on its queue are broken (their
// openers' receives end with -72) or freed when their openers have closed.
// 0; null does nothing.
int DeleteListenItem(ListenListItem_o* item);
// Compares an item's name with a name (StrCmp).
dsCompare_t ListenListFindItem(const void* item, const void* name);

namespace kvd {

// Test seams of KvdInit: the list maker and the server start; null restores
// the system's own.
typedef LinkedList_t* (*NewListenList_t)(llItemDestructor_t destructor, int memPool);
typedef DccVirtualServer* (*StartVirtualServer_t)(void);
void setInitSeams(NewListenList_t newList, StartVirtualServer_t startServer);

}  // namespace kvd
