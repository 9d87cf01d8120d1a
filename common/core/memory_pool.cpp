#include "common/core/memory_pool.h"

#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/core/core_constants.h"
#include "common/core/secure_wipe.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/shared_memory.h"
#include "common/platform/threads.h"
#include "common/platform/word_lock.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

struct Chunk {
  uint32_t used;
  uint32_t free;
  Chunk* next;
};
static_assert(sizeof(Chunk) == core::kPoolChunkHeaderSize);

// The chunks of a pool with many of them, by free bytes, so that best fit
// finds its chunk without walking the list. A standard chunk's free bytes are
// its data size less items rounded to 8 bytes, an exact chunk's are 0: every
// value has a bucket of its own, and the buckets run in the order of their
// free bytes. A bucket keeps its chunks in the list's order, the chunk carved
// from last first; bit maps of the buckets in use (and of their words) find
// the first bucket with room. While a pool has its index, the index is the
// record of its order and the list is laid out from it when it is read.
//
// The chunk carved from last waits outside its bucket (hot) until a carve
// needs the buckets: it would go first in its bucket, so the buckets are the
// whole order once it is put there. While no chunk in the buckets has room
// for an item (the highest bucket in use, top, is below the item's) the hot
// chunk is the only place best fit can choose, and the item is carved from it
// without touching the buckets: the common case of a pool that fills its
// newest chunk while its older ones are full. Its used and free bytes are
// kept here meanwhile and written to its header when it is put back: the
// header, at the front of a chunk that the items fill from front to back,
// has left the processor's nearest cache by the time the chunk is half full.
struct ChunkNode {
  Chunk* chunk;
  int32_t newer;  // towards the bucket's first chunk; -1 at the first
  int32_t older;  // -1 at the last
};
struct ChunkBucket {
  int32_t first = -1;  // the chunk carved from last
  int32_t last = -1;
};
struct ChunkIndex {
  uint32_t pad = 0;  // (free + pad) / 8 is a bucket
  std::vector<ChunkNode> nodes;
  std::vector<ChunkBucket> buckets;
  std::vector<uint64_t> used;       // a bit per bucket holding chunks
  std::vector<uint64_t> usedWords;  // a bit per word of used that is not 0
  uint64_t usedGroups = 0;          // a bit per word of usedWords that is not 0
  int64_t top = -1;                 // the highest bucket holding chunks; -1 for none
  int32_t hot = -1;                 // the node carved from last, out of its bucket; -1 for none
  unsigned char* hotData = nullptr;  // the hot chunk's data, used and free bytes
  uint32_t hotUsed = 0;
  uint32_t hotFree = 0;
};
// A pool gets its index when it has this many chunks; fewer are walked.
constexpr int32_t kIndexedChunks = 16;
// Buckets the three levels of bits can name (chunks of up to 2 MB).
constexpr uint32_t kMaxBuckets = 64u * 64u * 64u;

// A pool's own lock: the platform mutex's rules (nothing is locked in
// single-thread mode or once the signal exit has begun, so that the exit
// never waits for a thread stopped while it held a pool) in one atomic
// exchange each way when no thread waits; a thread that finds it held spins
// a moment, then sleeps on the word until the holder wakes it.
using PoolLock = platform::WordLock;

// A pool's own lock guards every field but nextFree (the table mutex's) and
// full (atomic: any destroyed pool clears every pool's flag). Entries are
// aligned to a pair of cache lines (what the prefetcher fetches together), so
// that threads on different pools share no line.
struct alignas(128) PEntry {
  PoolLock mutex;
  int32_t incSize = 0;        // chunk size in bytes; 0 while the entry is free
  int32_t chunkDataSize = 0;  // data bytes of a standard chunk
  Chunk* chunkList = nullptr; // most free bytes first, ended by the sentinel (laid
                              // out from chunkIndex when read, while there is one)
  PEntry* nextFree = nullptr;
  int32_t shmFlag = 0;
  int32_t shmId = -1;  // -1 while a shared-memory pool has no segment
  int32_t wipeFlag = 0;  // 1: a secret was kept in the pool; zero it before it is freed
  std::atomic<int32_t> full{0};
  int32_t index = 0;
  int32_t chunkCount = 0;
  ChunkIndex* chunkIndex = nullptr;  // from kIndexedChunks chunks on; null without
  bool indexFailed = false;          // no memory for the index: the pool walks its list
  // A standard chunk the pool last destroyed on this entry gave back, kept
  // while the entry waits in its thread's stash for the thread's next pool,
  // whose first chunk of that size it becomes (no trip to the heap, and memory
  // the thread wrote a moment ago). Null otherwise; freed when the entry
  // leaves the stash.
  Chunk* spare = nullptr;
  uint32_t spareSize = 0;  // its data bytes (its header is out of bounds while it waits)
};

// The largest chunk size that an int holds.
constexpr int kMaxIncKB = INT32_MAX / 1024;
// The largest chunk kept as a spare: a thread's stash then holds at most
// kStashEntries of them.
constexpr uint32_t kMaxSpareBytes = 64 * 1024;
// Item sizes stay below this so that chunk sizes fit the 32-bit chunk fields.
constexpr size_t kMaxItemSize = INT32_MAX - core::kPoolItemRounding;

// The table is a row of blocks of entries that never move, so that a handle
// finds its entry without a lock while another thread grows the table. The
// blocks stay for the life of the process (mpDestroyAll empties them): a
// thread that still holds a handle then meets an entry not in use, never
// freed memory.
constexpr int kEntriesPerBlock = 512;
constexpr int kMaxBlocks = 16384;  // 8,388,608 entries
constexpr int kMaxEntries = kEntriesPerBlock * kMaxBlocks;

// The table mutex: growth, the free-entry list, the counts of pools, and
// every handle's passage between in use and free. It is taken before a
// pool's own mutex, never after.
psMutex_t poolMutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<PEntry*> entryBlocks[kMaxBlocks];
void* entryBlockMemory[kMaxBlocks];  // the tracked blocks behind them, as allocated
int entryCapacity = 0;               // entries in the blocks made so far
// Read by every pool call; kept off the lines that pool creation writes.
alignas(64) std::atomic<int> poolEntries{0};  // entries in the table
alignas(64) PEntry* freeEntries = nullptr;
// The pools in use and the entries the threads keep stashed (below): a
// destroy that stashes its entry and a create that takes one back leave it
// as it is, so that threads which make and destroy pools all the time write
// no line they share. On lines of their own.
alignas(64) std::atomic<int> poolsInUseCount{0};
alignas(64) std::atomic<int> peakPools{0};
// Counts mpDestroyAll calls: a destroy that let go of its pool's mutex
// returns the entry to the free list only when no mpDestroyAll came between.
std::atomic<int> tableEpoch{0};
std::atomic<int> memoryFull{0};
std::atomic<int> poolOverride{0};
// Ends every chunk list; its free count of 0 stops every walk.
Chunk sentinel = {0, 0, nullptr};
// Test seams: an observer of every chunk just before it is freed, and a count
// of the coming vltpCreate calls that fail.
std::atomic<core::PoolChunkFreeHook> chunkFreeHook{nullptr};
std::atomic<int> failingCreates{0};

class TableLock {
 public:
  TableLock() { psMutexLock(&poolMutex, 0); }
  ~TableLock() { psMutexUnlock(&poolMutex); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
};

class EntryLock {
 public:
  explicit EntryLock(PEntry* entry) : entry_(entry) {
    if (entry_ != nullptr) entry_->mutex.lock();
  }
  ~EntryLock() {
    if (entry_ != nullptr) entry_->mutex.unlock();
  }
  EntryLock(const EntryLock&) = delete;
  EntryLock& operator=(const EntryLock&) = delete;

 private:
  PEntry* entry_;
};

// Until catalogue messages can be traced: the text of message msgNum is given
// here and goes to the trace, or to the trace and the error log.
__attribute__((format(printf, 4, 5))) void poolMessage(bool toErrorLog, int line, int msgNum,
                                                       const char* text, ...) {
  (void)msgNum;
  char buffer[1024];
  va_list ap;
  va_start(ap, text);
  vsnprintf(buffer, sizeof buffer, text, ap);
  va_end(ap);
  if (toErrorLog)
    trLogPrintf(__FILE__, line, TR_MEMORY, "%s", buffer);
  else
    trPrintf(__FILE__, line, "%s", buffer);
}

PEntry* entryAt(int index) {
  return &entryBlocks[index / kEntriesPerBlock].load(std::memory_order_acquire)
              [index % kEntriesPerBlock];
}

// The entry of a handle inside the table, in use or not; null outside it.
PEntry* slotOf(int handle) {
  if (handle < 1 || handle >= poolEntries.load(std::memory_order_acquire)) return nullptr;
  return entryAt(handle);
}

unsigned char* chunkData(Chunk* chunk) {
  return reinterpret_cast<unsigned char*>(chunk) + core::kPoolChunkHeaderSize;
}

// A spare chunk's bytes are out of bounds to the address checker while it
// waits, as freed memory would be.
void parkSpare(Chunk* chunk) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(chunk, core::kPoolChunkHeaderSize + chunk->used + chunk->free);
#else
  (void)chunk;
#endif
}

void unparkSpare(Chunk* chunk, uint32_t dataSize) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(chunk, core::kPoolChunkHeaderSize + dataSize);
#else
  (void)chunk;
  (void)dataSize;
#endif
}

void freeSpare(PEntry* entry) {
  Chunk* chunk = entry->spare;
  if (chunk == nullptr) return;
  entry->spare = nullptr;
  unparkSpare(chunk, entry->spareSize);
  vltFree(chunk, __FILE__, __LINE__);
}

// With the entry's mutex held: the entry when it is a pool in use.
PEntry* inUse(PEntry* entry) { return entry != nullptr && entry->incSize >= 1 ? entry : nullptr; }

int growthStep() {
  if (TEST_MEMPOOLSIZE.on && TEST_MEMPOOLSIZE.value > 0 && TEST_MEMPOOLSIZE.value <= INT_MAX)
    return static_cast<int>(TEST_MEMPOOLSIZE.value);
  return core::kPoolTableGrowth;
}

void dropIndex(PEntry* entry) {
  delete entry->chunkIndex;
  entry->chunkIndex = nullptr;
}

void resetEntry(PEntry* entry) {
  dropIndex(entry);
  entry->chunkCount = 0;
  entry->indexFailed = false;
  entry->incSize = 0;
  entry->chunkDataSize = 0;
  entry->chunkList = &sentinel;
  entry->shmFlag = 0;
  entry->shmId = -1;
  entry->wipeFlag = 0;
  entry->full.store(0, std::memory_order_relaxed);
}

// Makes blocks of entries until the table can hold wanted entries.
bool reserveEntries(int wanted) {
  if (wanted > kMaxEntries) return false;
  while (entryCapacity < wanted) {
    int block = entryCapacity / kEntriesPerBlock;
    // Room to align the entries to a cache line.
    size_t bytes = sizeof(PEntry) * kEntriesPerBlock + alignof(PEntry);
    void* memory = vltMalloc(bytes, __FILE__, __LINE__);
    if (memory == nullptr) return false;
    auto at = (reinterpret_cast<uintptr_t>(memory) + alignof(PEntry) - 1) & ~(alignof(PEntry) - 1);
    auto* entries = reinterpret_cast<PEntry*>(at);
    for (int i = 0; i < kEntriesPerBlock; ++i) new (&entries[i]) PEntry();
    entryBlockMemory[block] = memory;
    entryBlocks[block].store(entries, std::memory_order_release);
    entryCapacity += kEntriesPerBlock;
  }
  return true;
}

// Creates or enlarges the table by one growth step and chains the new entries
// into the free list in index order. Entry 0 is never handed out. Called with
// the table mutex held and the free list empty.
bool growTable() {
  int entries = poolEntries.load(std::memory_order_relaxed);
  bool creating = entries == 0;
  int step = growthStep();
  int first = creating ? 1 : entries;
  int wanted = entries > INT_MAX - step ? -1 : entries + step;
  if (wanted != -1 && wanted < 2) wanted = 2;
  if (wanted == -1 || !reserveEntries(wanted)) {
    if (creating)
      poolMessage(true, __LINE__, 21150, "Memory pool table cannot be created: out of memory.\n");
    else
      poolMessage(true, __LINE__, 21152, "Memory pool table cannot be enlarged: out of memory.\n");
    return false;
  }
  for (int i = entries; i < wanted; ++i) {
    PEntry* entry = entryAt(i);
    EntryLock lock(entry);
    resetEntry(entry);
    entry->index = i;
    entry->nextFree = i != 0 && i + 1 < wanted ? entryAt(i + 1) : nullptr;
  }
  freeEntries = entryAt(first);
  poolEntries.store(wanted, std::memory_order_release);
  return true;
}

// A new chunk at the front of the list with room for dataSize bytes, or null
// (the pool and the process are then marked full).
Chunk* newChunk(PEntry* entry, uint32_t dataSize) {
  size_t bytes = static_cast<size_t>(dataSize) + core::kPoolChunkHeaderSize;
  Chunk* chunk = nullptr;
  if (entry->shmFlag) {
    // The pool's memory is the one segment a peer attaches by its id; a second
    // segment could never be seen by it nor released with the pool.
    if (entry->chunkList == &sentinel) {
      int id = -1;
      chunk = static_cast<Chunk*>(pkShmMalloc(static_cast<unsigned>(bytes), &id));
      if (chunk != nullptr) entry->shmId = id;
    }
  } else if (entry->spare != nullptr && entry->spareSize == dataSize &&
             poolOverride.load(std::memory_order_relaxed) == 0) {
    chunk = entry->spare;
    entry->spare = nullptr;
    unparkSpare(chunk, dataSize);
  } else {
    chunk = static_cast<Chunk*>(vltMalloc(bytes, __FILE__, __LINE__));
  }
  if (chunk == nullptr) {
    entry->full.store(1);
    memoryFull.store(1);
    return nullptr;
  }
  chunk->used = 0;
  chunk->free = dataSize;
  chunk->next = entry->chunkList;
  entry->chunkList = chunk;
  ++entry->chunkCount;
  return chunk;
}

// Keeps the list ordered by free bytes after chunk (behind prev, or first
// when prev is null) lost some.
void restoreOrder(PEntry* entry, Chunk* prev, Chunk* chunk) {
  if (chunk->next->free <= chunk->free) return;
  if (prev == nullptr)
    entry->chunkList = chunk->next;
  else
    prev->next = chunk->next;
  Chunk* after = chunk->next;
  while (after->next->free > chunk->free) after = after->next;
  chunk->next = after->next;
  after->next = chunk;
}

uint32_t bucketOf(const ChunkIndex* index, uint32_t free) { return (free + index->pad) >> 3; }

// Whether the index can hold a chunk with these free bytes.
bool fitsIndex(const ChunkIndex* index, uint32_t free) {
  return (free == 0 || ((free + index->pad) & 7) == 0) &&
         bucketOf(index, free) < index->buckets.size();
}

// The highest bucket holding chunks, -1 when none does.
int64_t highestBucket(const ChunkIndex* index) {
  if (index->usedGroups == 0) return -1;
  uint32_t group = 63u - static_cast<uint32_t>(__builtin_clzll(index->usedGroups));
  uint32_t word = (group << 6) + 63u - static_cast<uint32_t>(__builtin_clzll(index->usedWords[group]));
  return (static_cast<int64_t>(word) << 6) + 63 - __builtin_clzll(index->used[word]);
}

void markBucket(ChunkIndex* index, uint32_t bucket) {
  if (static_cast<int64_t>(bucket) > index->top) index->top = bucket;
  index->used[bucket >> 6] |= uint64_t{1} << (bucket & 63);
  index->usedWords[bucket >> 12] |= uint64_t{1} << ((bucket >> 6) & 63);
  index->usedGroups |= uint64_t{1} << (bucket >> 12);
}

void unmarkBucket(ChunkIndex* index, uint32_t bucket) {
  uint64_t& word = index->used[bucket >> 6];
  word &= ~(uint64_t{1} << (bucket & 63));
  if (word == 0) {
    uint64_t& words = index->usedWords[bucket >> 12];
    words &= ~(uint64_t{1} << ((bucket >> 6) & 63));
    if (words == 0) index->usedGroups &= ~(uint64_t{1} << (bucket >> 12));
  }
  if (static_cast<int64_t>(bucket) == index->top) index->top = highestBucket(index);
}

// The first bucket from bucket on that holds a chunk; -1 when none does.
int64_t bucketFrom(const ChunkIndex* index, uint32_t bucket) {
  if (bucket >= index->buckets.size()) return -1;
  uint32_t word = bucket >> 6;
  uint64_t bits = index->used[word] & (~uint64_t{0} << (bucket & 63));
  if (bits == 0) {
    uint32_t group = word >> 6;
    uint32_t within = (word & 63) + 1;
    uint64_t words = within == 64 ? 0 : index->usedWords[group] & (~uint64_t{0} << within);
    if (words == 0) {
      uint64_t groups = group + 1 >= 64 ? 0 : index->usedGroups & (~uint64_t{0} << (group + 1));
      if (groups == 0) return -1;
      group = static_cast<uint32_t>(__builtin_ctzll(groups));
      words = index->usedWords[group];
    }
    word = (group << 6) + static_cast<uint32_t>(__builtin_ctzll(words));
    bits = index->used[word];
  }
  return (static_cast<int64_t>(word) << 6) + __builtin_ctzll(bits);
}

// The node goes first in its bucket (it was carved from last).
void pushNewest(ChunkIndex* index, int32_t id) {
  ChunkNode& node = index->nodes[static_cast<size_t>(id)];
  uint32_t bucket = bucketOf(index, node.chunk->free);
  ChunkBucket& into = index->buckets[bucket];
  node.newer = -1;
  node.older = into.first;
  if (into.first != -1)
    index->nodes[static_cast<size_t>(into.first)].newer = id;
  else
    into.last = id;
  into.first = id;
  markBucket(index, bucket);
}

// The hot node goes first in its bucket, where it would have gone when it
// was carved.
void settleHot(ChunkIndex* index) {
  if (index->hot == -1) return;
  int32_t id = index->hot;
  index->hot = -1;
  Chunk* chunk = index->nodes[static_cast<size_t>(id)].chunk;
  chunk->used = index->hotUsed;
  chunk->free = index->hotFree;
  pushNewest(index, id);
}

// The node just carved from becomes the hot one.
void makeHot(ChunkIndex* index, int32_t id) {
  Chunk* chunk = index->nodes[static_cast<size_t>(id)].chunk;
  index->hot = id;
  index->hotData = reinterpret_cast<unsigned char*>(chunk) + core::kPoolChunkHeaderSize;
  index->hotUsed = chunk->used;
  index->hotFree = chunk->free;
}

// Takes the last (longest uncarved) node of a bucket out of it.
int32_t takeOldest(ChunkIndex* index, uint32_t bucket) {
  ChunkBucket& from = index->buckets[bucket];
  int32_t id = from.last;
  from.last = index->nodes[static_cast<size_t>(id)].newer;
  if (from.last != -1)
    index->nodes[static_cast<size_t>(from.last)].older = -1;
  else
    from.first = -1;
  if (from.first == -1) unmarkBucket(index, bucket);
  return id;
}

// Lays the list out from the index: buckets from the most free bytes down,
// each in its own order, then the sentinel.
void layOutList(PEntry* entry) {
  ChunkIndex* index = entry->chunkIndex;
  if (index == nullptr) return;
  settleHot(index);
  Chunk** link = &entry->chunkList;
  for (size_t word = index->used.size(); word-- > 0;) {
    for (uint64_t bits = index->used[word]; bits != 0;) {
      int top = 63 - __builtin_clzll(bits);
      bits &= ~(uint64_t{1} << top);
      const ChunkBucket& bucket = index->buckets[(word << 6) + static_cast<size_t>(top)];
      for (int32_t id = bucket.first; id != -1; id = index->nodes[static_cast<size_t>(id)].older) {
        Chunk* chunk = index->nodes[static_cast<size_t>(id)].chunk;
        *link = chunk;
        link = &chunk->next;
      }
    }
  }
  *link = &sentinel;
}

// Back to the list alone, laid out first: no memory for the index, or a
// chunk it cannot hold.
void leaveIndex(PEntry* entry) {
  layOutList(entry);
  dropIndex(entry);
  entry->indexFailed = true;
}

// The index of a pool that has reached kIndexedChunks chunks, built from its
// list; null while it has fewer, for a shared-memory pool, a pool of chunks
// too large for it and when there was no memory for it.
ChunkIndex* indexOf(PEntry* entry) {
  if (entry->chunkIndex != nullptr || entry->chunkCount < kIndexedChunks || entry->shmFlag ||
      entry->indexFailed)
    return entry->chunkIndex;
  auto* index = new (std::nothrow) ChunkIndex;
  if (index == nullptr) {
    entry->indexFailed = true;
    return nullptr;
  }
  entry->chunkIndex = index;
  uint32_t dataSize = static_cast<uint32_t>(entry->chunkDataSize);
  index->pad = (8 - (dataSize & 7)) & 7;
  uint32_t buckets = bucketOf(index, dataSize) + 1;
  try {
    if (buckets > kMaxBuckets) throw std::bad_alloc();
    index->buckets.resize(buckets);
    index->used.resize((buckets + 63) / 64);
    index->usedWords.resize((index->used.size() + 63) / 64);
    index->nodes.reserve(static_cast<size_t>(entry->chunkCount) * 2);
  } catch (const std::bad_alloc&) {
    dropIndex(entry);
    entry->indexFailed = true;
    return nullptr;
  }
  // The list's order within a bucket is the bucket's: each chunk goes last.
  for (Chunk* c = entry->chunkList; c != &sentinel; c = c->next) {
    if (!fitsIndex(index, c->free)) {
      dropIndex(entry);
      entry->indexFailed = true;
      return nullptr;
    }
    int32_t id = static_cast<int32_t>(index->nodes.size());
    index->nodes.push_back(ChunkNode{c, -1, -1});  // reserved above
    ChunkBucket& into = index->buckets[bucketOf(index, c->free)];
    if (into.last != -1) {
      index->nodes[static_cast<size_t>(into.last)].older = id;
      index->nodes[static_cast<size_t>(id)].newer = into.last;
    } else {
      into.first = id;
    }
    into.last = id;
    markBucket(index, bucketOf(index, c->free));
  }
  return index;
}

void traceCarve(const PEntry* entry, size_t size) {
  if (TR_MEMORY)
    poolMessage(false, __LINE__, 21158, "Allocated %lu bytes from memory pool %d.\n",
                static_cast<unsigned long>(size), entry->index);
}

void* carve(Chunk* chunk, uint32_t rounded) {
  void* item = chunkData(chunk) + chunk->used;
  chunk->used += rounded;
  chunk->free -= rounded;
  return item;
}

// A new chunk for an item of rounded bytes (size as asked), at the front of
// the list; null after message 21157.
Chunk* chunkFor(PEntry* entry, uint32_t rounded, size_t size, bool override) {
  uint32_t dataSize = rounded;
  if (!override && static_cast<uint32_t>(entry->chunkDataSize) > rounded)
    dataSize = static_cast<uint32_t>(entry->chunkDataSize);
  Chunk* chunk = newChunk(entry, dataSize);
  if (chunk == nullptr && (TR_MEMORY || TR_GENERAL))
    poolMessage(false, __LINE__, 21157,
                "Memory pool %d cannot get memory for %lu bytes; the pool is full.\n",
                entry->index, static_cast<unsigned long>(size));
  return chunk;
}

// poolGet through the index: the same chunk as the walk, and the same order.
void* indexedGet(PEntry* entry, ChunkIndex* index, uint32_t rounded, size_t size, bool override) {
  const uint32_t least = (rounded + index->pad + 7) >> 3;  // the first bucket with room for it
  if (!override && index->hot != -1 && index->top < static_cast<int64_t>(least) &&
      index->hotFree >= rounded) {
    void* item = index->hotData + index->hotUsed;
    index->hotUsed += rounded;
    index->hotFree -= rounded;
    return item;
  }
  settleHot(index);
  int64_t bucket = override ? -1 : bucketFrom(index, least);
  if (bucket != -1) {
    int32_t id = takeOldest(index, static_cast<uint32_t>(bucket));
    Chunk* chunk = index->nodes[static_cast<size_t>(id)].chunk;
    void* item = carve(chunk, rounded);
    makeHot(index, id);
    return item;
  }
  // newChunk puts the chunk first in the list, which is where the walk
  // would have it while the index is left.
  Chunk* chunk = chunkFor(entry, rounded, size, override);
  if (chunk == nullptr) return nullptr;
  void* item = carve(chunk, rounded);
  bool held = fitsIndex(index, chunk->free);
  if (held) {
    try {
      index->nodes.push_back(ChunkNode{chunk, -1, -1});
    } catch (const std::bad_alloc&) {
      held = false;
    }
  }
  if (!held) {
    // The list alone from now on; the new chunk takes its place by the walk.
    leaveIndex(entry);
    chunk->next = entry->chunkList;
    entry->chunkList = chunk;
    restoreOrder(entry, nullptr, chunk);
    return item;
  }
  makeHot(index, static_cast<int32_t>(index->nodes.size() - 1));
  return item;
}

// Carves an item from the chunk with the fewest free bytes that still fit
// (best fit; of chunks with as many free bytes the one carved from longest
// ago, the last in the list), or from a new chunk. The caller has checked
// handle and size. A pool of many chunks finds the place through its index
// instead of walking the list.
__attribute__((noinline)) void* poolGetSlow(PEntry* entry, size_t size) {
  if (entry->full.load(std::memory_order_relaxed)) return nullptr;
  bool override = poolOverride.load(std::memory_order_relaxed) != 0;
  uint32_t rounded = static_cast<uint32_t>((size + core::kPoolItemRounding - 1) &
                                           ~(core::kPoolItemRounding - 1));
  if (ChunkIndex* index = indexOf(entry)) {
    void* item = indexedGet(entry, index, rounded, size, override);
    if (item != nullptr) traceCarve(entry, size);
    return item;
  }
  Chunk* prev = nullptr;
  Chunk* chunk = entry->chunkList;
  if (!override && chunk->free >= rounded) {
    while (chunk->next->free >= rounded) {
      prev = chunk;
      chunk = chunk->next;
    }
  } else {
    chunk = chunkFor(entry, rounded, size, override);
    if (chunk == nullptr) return nullptr;
  }
  void* item = carve(chunk, rounded);
  restoreOrder(entry, prev, chunk);
  traceCarve(entry, size);
  return item;
}

// poolGetSlow's answer for an item of rounded bytes, carved in line where one
// chunk alone has room: the first of a pool without its index when the walk
// stops at it, or the hot chunk of an indexed pool while no chunk in its
// buckets has room (the common case of a pool that fills its newest chunk).
// Null where poolGetSlow must choose; nothing is traced.
inline void* poolGetHot(PEntry* entry, uint32_t rounded) {
  if (entry->full.load(std::memory_order_relaxed) ||
      poolOverride.load(std::memory_order_relaxed) != 0)
    return nullptr;
  void* item;
  if (ChunkIndex* index = entry->chunkIndex) {
    if (index->hot == -1 || index->hotFree < rounded ||
        index->top >= static_cast<int64_t>((rounded + index->pad + 7) >> 3))
      return nullptr;
    item = index->hotData + index->hotUsed;
    index->hotUsed += rounded;
    index->hotFree -= rounded;
  } else {
    Chunk* chunk = entry->chunkList;
    if (chunk->free < rounded || chunk->next->free >= rounded) return nullptr;
    item = carve(chunk, rounded);
    if (chunk->next->free > chunk->free) restoreOrder(entry, nullptr, chunk);
  }
  return item;
}

inline uint32_t roundedSize(size_t size) {
  return static_cast<uint32_t>((size + core::kPoolItemRounding - 1) &
                               ~(core::kPoolItemRounding - 1));
}

// poolGetSlow's answer, in line where poolGetHot has it.
inline void* poolGet(PEntry* entry, size_t size) {
  void* item = poolGetHot(entry, roundedSize(size));
  if (item == nullptr) return poolGetSlow(entry, size);
  if (TR_MEMORY) traceCarve(entry, size);
  return item;
}

// With the entry's mutex held (or no entry): the pool in use, or null after
// message 21156.
PEntry* checkedEntry(PEntry* entry, int handle) {
  if (inUse(entry) == nullptr) {
    poolMessage(true, __LINE__, 21156, "Memory pool %d is not valid or not in use.\n", handle);
    return nullptr;
  }
  return entry;
}

void traceStatistics(const PEntry* entry) {
  poolMessage(false, __LINE__, 21161, "Memory pool chunk size: %d bytes.\n", entry->incSize);
  unsigned long total = 0, capacity = 0, freeBytes = 0, used = 0;
  int number = 0;
  for (const Chunk* c = entry->chunkList; c != &sentinel; c = c->next) {
    ++number;
    poolMessage(false, __LINE__, 21162, "Chunk %d: capacity %u bytes, %u bytes free.\n", number,
                c->used + c->free, c->free);
    total += c->used + c->free + core::kPoolChunkHeaderSize;
    capacity += c->used + c->free;
    freeBytes += c->free;
    used += c->used;
  }
  poolMessage(false, __LINE__, 21163,
              "Memory pool totals: %lu bytes with chunk headers, capacity %lu, free %lu, used %lu.\n",
              total, capacity, freeBytes, used);
}

// With the entry's mutex held: frees the pool's chunks (or its segment) and
// marks the entry free. With keepSpare one standard chunk stays with the entry
// as its spare (the hook has seen it, zeroed when marked, as every chunk);
// without, any spare goes too.
void releaseChunks(PEntry* entry, const char* file, int line, bool keepSpare = false) {
  // The common end of a small pool, its one standard chunk kept as the spare
  // with nothing else to mind (no index, trace, hook, wipe, segment or
  // override): what the steps below do for it.
  Chunk* only = entry->chunkList;
  if (keepSpare && entry->chunkIndex == nullptr && only != &sentinel && only->next == &sentinel &&
      entry->spare == nullptr && entry->wipeFlag == 0 && entry->shmFlag == 0 && !TR_MEMORY &&
      chunkFreeHook.load(std::memory_order_relaxed) == nullptr &&
      poolOverride.load(std::memory_order_relaxed) == 0 &&
      only->used + only->free == static_cast<uint32_t>(entry->chunkDataSize) &&
      only->used + only->free <= kMaxSpareBytes) {
    only->free += only->used;
    only->used = 0;
    entry->spare = only;
    entry->spareSize = only->free;
    parkSpare(only);
    resetEntry(entry);
    return;
  }
  layOutList(entry);
  if (TR_MEMORY) {
    poolMessage(false, __LINE__, 21154, "Destroying memory pool %d. File %s, Line %d\n",
                entry->index, file, line);
    traceStatistics(entry);
  }
  core::PoolChunkFreeHook hook = chunkFreeHook.load();
  keepSpare = keepSpare && !entry->shmFlag && poolOverride.load(std::memory_order_relaxed) == 0;
  Chunk* kept = nullptr;
  Chunk* chunk = entry->chunkList;
  while (chunk != &sentinel) {
    Chunk* next = chunk->next;
    const uint32_t dataSize = chunk->used + chunk->free;
    size_t bytes = core::kPoolChunkHeaderSize + dataSize;
    if (entry->wipeFlag) core::secureWipe(chunk, bytes);
    if (hook != nullptr) hook(chunk, bytes);
    if (keepSpare && kept == nullptr && dataSize == static_cast<uint32_t>(entry->chunkDataSize) &&
        dataSize <= kMaxSpareBytes) {
      chunk->used = 0;
      chunk->free = dataSize;
      kept = chunk;
    } else if (!entry->shmFlag) {
      // A shared-memory pool has one chunk, its segment, released below.
      vltFree(chunk, __FILE__, __LINE__);
    }
    chunk = next;
  }
  if (kept != nullptr || !keepSpare) freeSpare(entry);
  if (kept != nullptr) {
    entry->spare = kept;
    entry->spareSize = kept->free;
    parkSpare(kept);
  }
  if (entry->shmFlag && entry->chunkList != &sentinel)
    pkReleaseShrMem(entry->shmId, entry->chunkList);
  resetEntry(entry);
}

// One destroyed pool lets every full pool try again.
void poolWasDestroyed() {
  // Read first: a write on every destroy would bounce the line between threads.
  if (memoryFull.load(std::memory_order_relaxed) != 0 && memoryFull.exchange(0) != 0) {
    int entries = poolEntries.load(std::memory_order_acquire);
    for (int i = 1; i < entries; ++i) entryAt(i)->full.store(0);
  }
}

// Each thread keeps the entries of the pools it destroyed last, newest on
// top, and hands them to its next creates without the table mutex: threads
// that make and destroy pools all the time meet at the table only once in
// kStashEntries / 2 calls. A full stash spills its older half to the head
// of the free list, so that on one thread freed handles still come back
// newest first. The entries belong to the table epoch they were freed in;
// after an mpDestroyAll they are dropped, and a thread that ends gives its
// entries back to the free list. Stashed entries stay in poolsInUseCount
// until they are spilled: the pools in use are that count less every
// thread's stash, which the stashes' list (under the table mutex) sums.
constexpr int kStashEntries = 32;

struct EntryStash;
EntryStash* stashes = nullptr;  // every thread's stash, under the table mutex

// A thread's stash lives on the heap, linked into the stashes' list until its
// thread ends: its key's destructor gives the entries back and frees it. A
// thread that ends without running that destructor leaves its stash in the
// list, still valid memory (its few entries are lost, not the table).
struct EntryStash {
  int epoch = -1;
  std::atomic<int> count{0};  // written by its thread only (and mpDestroyAll)
  PEntry* entries[kStashEntries];
  EntryStash* prev = nullptr;
  EntryStash* next = nullptr;

  // With the table mutex held: the count oldest entries to the free list,
  // the oldest deepest; they are no longer counted.
  void spillOldest(int spill) {
    int held = count.load(std::memory_order_relaxed);
    for (int i = 0; i < spill; ++i) {
      EntryLock own(entries[i]);
      freeSpare(entries[i]);
    }
    if (epoch == tableEpoch.load()) {
      for (int i = spill - 1; i >= 0; --i) {
        entries[i]->nextFree = freeEntries;
        freeEntries = entries[i];
      }
      poolsInUseCount.fetch_sub(spill);
    }
    held -= spill;
    memmove(entries, entries + spill, sizeof(PEntry*) * static_cast<size_t>(held));
    count.store(held, std::memory_order_relaxed);
  }
};

// The thread's stash: none yet, one, or kStashEnded once its thread's key
// destructor gave it up (destroys later in the thread's end go to the table).
EntryStash stashEnded;
thread_local EntryStash* threadStash = nullptr;
pthread_key_t stashKey;
bool stashKeyMade = false;
pthread_once_t stashKeyOnce = PTHREAD_ONCE_INIT;

void releaseStash(void* data) {
  auto* stash = static_cast<EntryStash*>(data);
  {
    TableLock lock;
    const int held = stash->count.load(std::memory_order_relaxed);
    if (held != 0) stash->spillOldest(held);
    if (stash->prev != nullptr) stash->prev->next = stash->next;
    else stashes = stash->next;
    if (stash->next != nullptr) stash->next->prev = stash->prev;
  }
  threadStash = &stashEnded;
  delete stash;
}

void makeStashKey() { stashKeyMade = pthread_key_create(&stashKey, releaseStash) == 0; }

// ownStash's first use in a thread: the stash made, or null.
__attribute__((noinline)) EntryStash* makeOwnStash() {
  EntryStash* stash = threadStash;
  if (stash == &stashEnded) return nullptr;
  if (stash != nullptr) return stash;
  pthread_once(&stashKeyOnce, makeStashKey);
  if (!stashKeyMade) return nullptr;
  stash = new (std::nothrow) EntryStash;
  if (stash == nullptr) return nullptr;
  {
    TableLock lock;
    stash->next = stashes;
    if (stashes != nullptr) stashes->prev = stash;
    stashes = stash;
  }
  if (pthread_setspecific(stashKey, stash) != 0) {
    // Without its destructor the stash would outlive the thread: it stays
    // listed and unused.
    threadStash = &stashEnded;
    return nullptr;
  }
  threadStash = stash;
  return stash;
}

// This thread's stash, made on first use; null when none can be had.
inline EntryStash* ownStash() {
  EntryStash* stash = threadStash;
  if (stash != nullptr && stash != &stashEnded) return stash;
  return makeOwnStash();
}

// With the table mutex held: the pools in use now.
int poolsInUseLocked() {
  int stashed = 0;
  for (const EntryStash* s = stashes; s != nullptr; s = s->next)
    stashed += s->count.load(std::memory_order_relaxed);
  return poolsInUseCount.load() - stashed;
}

// With the table mutex held: a new peak when the pools in use exceed it.
void raisePeakLocked() {
  int now = poolsInUseLocked();
  if (now > peakPools.load(std::memory_order_relaxed)) peakPools.store(now);
}

// An entry of this thread's stash, or null. A pool made from the stash is
// not weighed against the peak: on one thread the pools in use are then fewer
// than at the create that last took an entry from the table (whose count
// the peak holds), so the peak stays exact; with several threads it is the
// highest count those creates saw.
PEntry* takeStashed() {
  EntryStash* stash = threadStash;
  if (stash == nullptr || stash == &stashEnded) return nullptr;
  int held = stash->count.load(std::memory_order_relaxed);
  if (held == 0) return nullptr;
  if (stash->epoch != tableEpoch.load()) {
    stash->count.store(0, std::memory_order_relaxed);
    return nullptr;
  }
  stash->count.store(--held, std::memory_order_relaxed);
  return stash->entries[held];
}

// Keeps the released entry of the table epoch in this thread's stash (as
// ownStash gave it before the release), or gives it straight back to the
// table when the thread has none.
void stashEntry(PEntry* entry, int epoch, EntryStash* stash) {
  // An mpDestroyAll since the release has emptied the table already.
  if (epoch != tableEpoch.load()) return;
  if (stash == nullptr) {
    {
      TableLock lock;
      if (epoch == tableEpoch.load()) {
        entry->nextFree = freeEntries;
        freeEntries = entry;
        poolsInUseCount.fetch_sub(1);
      }
    }
    poolWasDestroyed();
    return;
  }
  if (stash->epoch != epoch) {
    stash->count.store(0, std::memory_order_relaxed);
    stash->epoch = epoch;
  }
  if (stash->count.load(std::memory_order_relaxed) == kStashEntries) {
    TableLock lock;
    stash->spillOldest(kStashEntries / 2);
  }
  int held = stash->count.load(std::memory_order_relaxed);
  stash->entries[held] = entry;
  stash->count.store(held + 1, std::memory_order_relaxed);
  poolWasDestroyed();
}

}  // namespace

void mpPoolInit(void) {
  // The table mutex is created by its static initialiser (and again by
  // mpDestroyAll), and every pool's mutex with its entry, so that they work in
  // either thread mode and before this call.
  TableLock lock;
  if (poolEntries.load(std::memory_order_relaxed) != 0) return;
  freeEntries = nullptr;
  sentinel = {0, 0, nullptr};
  memoryFull.store(0);
  poolOverride.store(0);
}

namespace {

// vltpCreate's entry, made a pool of its chunk size and left locked; null
// when no pool can be had. The caller lets the lock go and traces 21151.
PEntry* createLocked(int incKB, const char* file, int line) {
  if (incKB > kMaxIncKB) {
    trLogPrintf(__FILE__, __LINE__, TR_MEMORY,
                "vltpCreate: increment of %d KB is too large. File %s, Line %d\n", incKB, file,
                line);
    return nullptr;
  }
  for (int n = failingCreates.load(); n > 0;)
    if (failingCreates.compare_exchange_weak(n, n - 1)) return nullptr;
  PEntry* entry = takeStashed();
  if (entry == nullptr) {
    TableLock lock;
    if (freeEntries == nullptr && !growTable()) return nullptr;
    entry = freeEntries;
    freeEntries = entry->nextFree;
    if (++poolsInUseCount > peakPools.load(std::memory_order_relaxed)) raisePeakLocked();
  }
  entry->nextFree = nullptr;
  entry->mutex.lock();
  // The data size keeps 4 bytes per KB of increment spare, as it always has.
  int kb = incKB < 0 ? 0 : incKB;
  entry->incSize = incKB < 2 ? static_cast<int32_t>(core::kPoolMinChunkSize) : incKB * 1024;
  entry->chunkDataSize = ((entry->incSize - 13) & ~3) - 4 * kb;
  entry->chunkList = &sentinel;
  entry->shmFlag = 0;
  entry->shmId = -1;
  entry->wipeFlag = 0;
  entry->full.store(0, std::memory_order_relaxed);
  return entry;
}

void traceCreate(int handle, int chunkSize, const char* file, int line) {
  if (TR_MEMORY)
    poolMessage(false, __LINE__, 21151,
                "Memory pool %d created, chunk size %d bytes. File %s, Line %d\n", handle,
                chunkSize, file, line);
}

}  // namespace

int vltpCreate(int incKB, const char* file, int line) {
  PEntry* entry = createLocked(incKB, file, line);
  if (entry == nullptr) return -1;
  const int handle = entry->index;
  const int chunkSize = entry->incSize;
  entry->mutex.unlock();
  traceCreate(handle, chunkSize, file, line);
  return handle;
}


namespace {

// With the entry's mutex held: mpAlloc's carve after its checks.
void* checkedGet(PEntry* entry, int handle, size_t size) {
  if (size < 1 || size > kMaxItemSize) {
    poolMessage(true, __LINE__, 21155, "Memory pool %d: invalid item size requested.\n", handle);
    return nullptr;
  }
  return poolGet(entry, size);
}

// copyString's way where the carve is not made in line: poolGetSlow's
// choice (with its trace), or message 21159.
__attribute__((noinline)) char* copyStringSlow(PEntry* entry, int handle, const char* string,
                                               size_t length) {
  char* copy = length < kMaxItemSize ? static_cast<char*>(poolGetSlow(entry, length + 1)) : nullptr;
  if (copy == nullptr) {
    if (TR_MEMORY || TR_GENERAL)
      poolMessage(false, __LINE__, 21159, "Cannot copy string '%s' into memory pool %d.\n", string,
                  handle);
    return nullptr;
  }
  core::copyBytes(copy, string, length + 1);
  return copy;
}

// With the entry's mutex held: mpStrDup's copy after its handle check. The
// common case calls nothing but the copy; the rest goes the slow way.
char* copyString(PEntry* entry, int handle, const char* string) {
  if (string == nullptr) return nullptr;
  if (string[0] == '\0') return core::sharedEmptyString();
  const size_t length = core::textLength(string);
  void* copy = length < kMaxItemSize && !TR_MEMORY ? poolGetHot(entry, roundedSize(length + 1))
                                                   : nullptr;
  if (copy == nullptr) return copyStringSlow(entry, handle, string, length);
  core::copyBytes(copy, string, length + 1);
  return static_cast<char*>(copy);
}

}  // namespace

core::PoolHold::PoolHold(int handle) : entry_(nullptr), handle_(handle) {
  PEntry* slot = slotOf(handle);
  if (slot == nullptr) {
    checkedEntry(nullptr, handle);
    return;
  }
  slot->mutex.lock();
  if (checkedEntry(slot, handle) == nullptr) {
    slot->mutex.unlock();
    return;
  }
  entry_ = slot;
}

core::PoolHold::PoolHold(int incKB, const char* file, int line) : entry_(nullptr), handle_(-1) {
  PEntry* entry = createLocked(incKB, file, line);
  if (entry == nullptr) return;
  traceCreate(entry->index, entry->incSize, file, line);
  entry_ = entry;
  handle_ = entry->index;
}

core::PoolHold::~PoolHold() {
  if (entry_ != nullptr) static_cast<PEntry*>(entry_)->mutex.unlock();
}

void* core::PoolHold::alloc(size_t size) {
  return entry_ != nullptr ? checkedGet(static_cast<PEntry*>(entry_), handle_, size) : nullptr;
}

bool core::PoolHold::allocRun(const size_t* sizes, void** items, size_t count) {
  auto* entry = static_cast<PEntry*>(entry_);
  // In a pool without a chunk the first item makes a standard chunk, and
  // every item after it fits there when the run's rounded sizes do: the run
  // is one carve of their sum, split at the same places.
  if (entry != nullptr && count != 0 && entry->chunkList == &sentinel &&
      entry->chunkIndex == nullptr && !entry->full.load(std::memory_order_relaxed) &&
      poolOverride.load(std::memory_order_relaxed) == 0 && !TR_MEMORY) {
    // A short run: the loop stops at a refused size, which also keeps it
    // plain (set up for vectors it cost several times its work).
    uint64_t sum = 0;
    bool sized = true;
    for (size_t i = 0; i < count; ++i) {
      if (sizes[i] < 1 || sizes[i] > kMaxItemSize) {
        sized = false;
        break;
      }
      sum += (sizes[i] + core::kPoolItemRounding - 1) & ~(core::kPoolItemRounding - 1);
    }
    const uint32_t dataSize = static_cast<uint32_t>(entry->chunkDataSize);
    if (sized && sum <= dataSize) {
      unsigned char* at;
      Chunk* chunk = entry->spare;
      if (chunk != nullptr && entry->spareSize == dataSize && entry->shmFlag == 0) {
        // The spare is the standard chunk newChunk would take: taken here
        // with the run carved in the header's first writing.
        entry->spare = nullptr;
        unparkSpare(chunk, dataSize);
        chunk->used = static_cast<uint32_t>(sum);
        chunk->free = dataSize - static_cast<uint32_t>(sum);
        chunk->next = &sentinel;
        entry->chunkList = chunk;
        ++entry->chunkCount;
        at = chunkData(chunk);
      } else {
        chunk = chunkFor(entry, static_cast<uint32_t>(sum), sizes[0], false);
        if (chunk == nullptr) {
          for (size_t i = 0; i < count; ++i) items[i] = nullptr;
          return false;
        }
        at = static_cast<unsigned char*>(carve(chunk, static_cast<uint32_t>(sum)));
      }
      for (size_t i = 0; i < count; ++i) {
        items[i] = at;
        at += (sizes[i] + core::kPoolItemRounding - 1) & ~(core::kPoolItemRounding - 1);
      }
      return true;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    if ((items[i] = alloc(sizes[i])) != nullptr) continue;
    for (size_t k = i + 1; k < count; ++k) items[k] = nullptr;
    return false;
  }
  return true;
}

char* core::PoolHold::strDup(const char* string) {
  return entry_ != nullptr ? copyString(static_cast<PEntry*>(entry_), handle_, string) : nullptr;
}

void core::PoolHold::markWipe() {
  if (entry_ != nullptr) static_cast<PEntry*>(entry_)->wipeFlag = 1;
}

void* mpAlloc(int handle, size_t size) {
  PEntry* slot = slotOf(handle);
  EntryLock lock(slot);
  PEntry* entry = checkedEntry(slot, handle);
  if (entry == nullptr) return nullptr;
  return checkedGet(entry, handle, size);
}

char* mpStrDup(int handle, const char* string) {
  PEntry* slot = slotOf(handle);
  EntryLock lock(slot);
  PEntry* entry = checkedEntry(slot, handle);
  if (entry == nullptr) return nullptr;
  return copyString(entry, handle, string);
}


void vltpDestroy(int handle, const char* file, int line) {
  PEntry* entry = slotOf(handle);
  int epoch = -1;
  // The entry goes to this thread's stash when it has one, and a spare chunk
  // only with it.
  EntryStash* const stash = entry != nullptr ? ownStash() : nullptr;
  {
    EntryLock lock(entry);
    if (inUse(entry) != nullptr) {
      releaseChunks(entry, file, line, stash != nullptr);
      epoch = tableEpoch.load();
    }
  }
  if (epoch == -1) {
    if (TR_MEMORY || TR_GENERAL)
      poolMessage(false, __LINE__, 21153, "vltpDestroy: %d is not a memory pool in use.\n", handle);
    return;
  }
  stashEntry(entry, epoch, stash);
}

int mpDestroyAll(void) {
  {
    TableLock lock;
    int entries = poolEntries.load(std::memory_order_relaxed);
    for (int i = 1; i < entries; ++i) {
      PEntry* entry = entryAt(i);
      EntryLock own(entry);
      freeSpare(entry);
      if (inUse(entry) == nullptr) continue;
      releaseChunks(entry, __FILE__, __LINE__);
      --poolsInUseCount;
    }
    // The stashed entries go with the table (each thread drops its own).
    for (EntryStash* stash = stashes; stash != nullptr; stash = stash->next)
      poolsInUseCount.fetch_sub(stash->count.exchange(0));
    memoryFull.store(0);
    freeEntries = nullptr;
    poolEntries.store(0, std::memory_order_release);
    tableEpoch.fetch_add(1);
  }
  int rc = psMutexDestroy(&poolMutex);
  // Usable again (by a new mpPoolInit, or without one) in either thread mode.
  poolMutex = PTHREAD_MUTEX_INITIALIZER;
  return rc;
}

int mpStatus(int handle) {
  PEntry* entry = slotOf(handle);
  EntryLock lock(entry);
  if (inUse(entry) == nullptr) return -1;
  return entry->full.load() ? 1 : 0;
}

int mpGetPeakMP(void) {
  TableLock lock;
  return peakPools;
}

void mpPoolOverride(void) { poolOverride.store(1); }

void mpSetShmPoolBit(int handle) {
  PEntry* slot = slotOf(handle);
  EntryLock lock(slot);
  PEntry* entry = checkedEntry(slot, handle);
  if (entry != nullptr && entry->chunkList == &sentinel) entry->shmFlag = 1;
}

void mpSetWipeOnDestroy(int handle) {
  PEntry* slot = slotOf(handle);
  EntryLock lock(slot);
  PEntry* entry = checkedEntry(slot, handle);
  if (entry != nullptr) entry->wipeFlag = 1;
}

int mpGetWipeOnDestroy(int handle) {
  PEntry* entry = slotOf(handle);
  EntryLock lock(entry);
  return inUse(entry) != nullptr ? entry->wipeFlag : -1;
}

int mpGetShmPoolID(int handle) {
  PEntry* entry = slotOf(handle);
  EntryLock lock(entry);
  return inUse(entry) != nullptr && entry->shmFlag ? entry->shmId : -1;
}

void* mpGetShmPoolAddr(int handle) {
  PEntry* entry = slotOf(handle);
  EntryLock lock(entry);
  if (inUse(entry) == nullptr || !entry->shmFlag || entry->chunkList == &sentinel) return nullptr;
  return entry->chunkList;
}

namespace core {

char poolEmptyString[1] = {'\0'};

std::vector<PoolChunkState> poolChunks(int handle) {
  std::vector<PoolChunkState> chunks;
  PEntry* entry = slotOf(handle);
  EntryLock lock(entry);
  if (inUse(entry) == nullptr) return chunks;
  layOutList(entry);
  for (Chunk* c = entry->chunkList; c != &sentinel; c = c->next)
    chunks.push_back({chunkData(c), c->used, c->free});
  return chunks;
}

int poolChunkDataSize(int handle) {
  PEntry* entry = slotOf(handle);
  EntryLock lock(entry);
  return inUse(entry) != nullptr ? entry->chunkDataSize : -1;
}

int poolChunkSize(int handle) {
  PEntry* entry = slotOf(handle);
  EntryLock lock(entry);
  return inUse(entry) != nullptr ? entry->incSize : -1;
}

void setPoolChunkFreeHook(PoolChunkFreeHook hook) { chunkFreeHook.store(hook); }

void failNextPoolCreates(int count) { failingCreates.store(count > 0 ? count : 0); }

int poolTableEntries(void) { return poolEntries.load(std::memory_order_acquire); }

int poolsInUse(void) {
  TableLock lock;
  return poolsInUseLocked();
}

}  // namespace core
