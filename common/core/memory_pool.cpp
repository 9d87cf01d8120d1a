#include "common/core/memory_pool.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/core/core_constants.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/shared_memory.h"
#include "common/platform/threads.h"

namespace {

struct Chunk {
  uint32_t used;
  uint32_t free;
  Chunk* next;
};
static_assert(sizeof(Chunk) == core::kPoolChunkHeaderSize);

struct PEntry {
  int32_t incSize;        // chunk size in bytes; 0 while the entry is free
  int32_t chunkDataSize;  // data bytes of a standard chunk
  Chunk* chunkList;       // most free bytes first, ended by the sentinel
  PEntry* nextFree;       // the table moves only while this list is empty
  int32_t shmFlag;
  int32_t shmId;  // -1 while a shared-memory pool has no segment
  int32_t full;
  int32_t index;
};

// The largest chunk size that an int holds.
constexpr int kMaxIncKB = INT32_MAX / 1024;
// Item sizes stay below this so that chunk sizes fit the 32-bit chunk fields.
constexpr size_t kMaxItemSize = INT32_MAX - core::kPoolItemRounding;

psMutex_t poolMutex = PTHREAD_MUTEX_INITIALIZER;
PEntry* poolTable = nullptr;
int poolEntries = 0;
PEntry* freeEntries = nullptr;
int poolsInUseCount = 0;
int peakPools = 0;
int memoryFull = 0;
int poolOverride = 0;
// Ends every chunk list; its free count of 0 stops every walk.
Chunk sentinel = {0, 0, nullptr};
char sharedEmptyString[1] = {'\0'};

class PoolLock {
 public:
  PoolLock() { psMutexLock(&poolMutex, 0); }
  ~PoolLock() { psMutexUnlock(&poolMutex); }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;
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

unsigned char* chunkData(Chunk* chunk) {
  return reinterpret_cast<unsigned char*>(chunk) + core::kPoolChunkHeaderSize;
}

PEntry* entryInUse(int handle) {
  if (handle < 1 || handle >= poolEntries || poolTable[handle].incSize < 1) return nullptr;
  return &poolTable[handle];
}

int growthStep() {
  if (TEST_MEMPOOLSIZE.on && TEST_MEMPOOLSIZE.value > 0 && TEST_MEMPOOLSIZE.value <= INT_MAX)
    return static_cast<int>(TEST_MEMPOOLSIZE.value);
  return core::kPoolTableGrowth;
}

void resetEntry(PEntry* entry) {
  entry->incSize = 0;
  entry->chunkDataSize = 0;
  entry->chunkList = &sentinel;
  entry->shmFlag = 0;
  entry->shmId = -1;
  entry->full = 0;
}

// Creates or enlarges the table by one growth step and chains the new entries
// into the free list in index order. Entry 0 is never handed out.
bool growTable() {
  bool creating = poolTable == nullptr;
  int step = growthStep();
  int first = creating ? 1 : poolEntries;
  int wanted = poolEntries > INT_MAX - step ? -1 : poolEntries + step;
  if (wanted != -1 && wanted < 2) wanted = 2;
  PEntry* table = nullptr;
  if (wanted != -1) {
    table = creating ? static_cast<PEntry*>(
                           vltCalloc(static_cast<size_t>(wanted), sizeof(PEntry), __FILE__, __LINE__))
                     : static_cast<PEntry*>(vltRealloc(
                           poolTable, static_cast<size_t>(wanted) * sizeof(PEntry), __FILE__, __LINE__));
  }
  if (table == nullptr) {
    if (creating)
      poolMessage(true, __LINE__, 21150, "Memory pool table cannot be created: out of memory.\n");
    else
      poolMessage(true, __LINE__, 21152, "Memory pool table cannot be enlarged: out of memory.\n");
    return false;
  }
  for (int i = creating ? 0 : poolEntries; i < wanted; ++i) {
    resetEntry(&table[i]);
    table[i].index = i;
    table[i].nextFree = i + 1 < wanted ? &table[i + 1] : nullptr;
  }
  table[0].nextFree = nullptr;
  poolTable = table;
  poolEntries = wanted;
  freeEntries = &table[first];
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
  } else {
    chunk = static_cast<Chunk*>(vltMalloc(bytes, __FILE__, __LINE__));
  }
  if (chunk == nullptr) {
    entry->full = 1;
    memoryFull = 1;
    return nullptr;
  }
  chunk->used = 0;
  chunk->free = dataSize;
  chunk->next = entry->chunkList;
  entry->chunkList = chunk;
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

// Carves an item from the chunk with the fewest free bytes that still fit
// (best fit), or from a new chunk. The caller has checked handle and size.
void* poolGet(PEntry* entry, size_t size) {
  if (entry->full) return nullptr;
  uint32_t rounded = static_cast<uint32_t>((size + core::kPoolItemRounding - 1) &
                                           ~(core::kPoolItemRounding - 1));
  Chunk* prev = nullptr;
  Chunk* chunk = entry->chunkList;
  if (!poolOverride && chunk->free >= rounded) {
    while (chunk->next->free >= rounded) {
      prev = chunk;
      chunk = chunk->next;
    }
  } else {
    uint32_t dataSize = rounded;
    if (!poolOverride && static_cast<uint32_t>(entry->chunkDataSize) > rounded)
      dataSize = static_cast<uint32_t>(entry->chunkDataSize);
    chunk = newChunk(entry, dataSize);
    if (chunk == nullptr) {
      if (TR_MEMORY || TR_GENERAL)
        poolMessage(false, __LINE__, 21157,
                    "Memory pool %d cannot get memory for %lu bytes; the pool is full.\n",
                    entry->index, static_cast<unsigned long>(size));
      return nullptr;
    }
  }
  void* item = chunkData(chunk) + chunk->used;
  chunk->used += rounded;
  chunk->free -= rounded;
  restoreOrder(entry, prev, chunk);
  if (TR_MEMORY)
    poolMessage(false, __LINE__, 21158, "Allocated %lu bytes from memory pool %d.\n",
                static_cast<unsigned long>(size), entry->index);
  return item;
}

PEntry* checkedEntry(int handle) {
  PEntry* entry = entryInUse(handle);
  if (entry == nullptr)
    poolMessage(true, __LINE__, 21156, "Memory pool %d is not valid or not in use.\n", handle);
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

void destroyEntry(PEntry* entry, const char* file, int line) {
  if (TR_MEMORY) {
    poolMessage(false, __LINE__, 21154, "Destroying memory pool %d. File %s, Line %d\n",
                entry->index, file, line);
    traceStatistics(entry);
  }
  if (entry->shmFlag) {
    if (entry->chunkList != &sentinel) pkReleaseShrMem(entry->shmId, entry->chunkList);
  } else {
    Chunk* chunk = entry->chunkList;
    while (chunk != &sentinel) {
      Chunk* next = chunk->next;
      vltFree(chunk, __FILE__, __LINE__);
      chunk = next;
    }
  }
  resetEntry(entry);
  entry->nextFree = freeEntries;
  freeEntries = entry;
  --poolsInUseCount;
  if (memoryFull) {
    for (int i = 1; i < poolEntries; ++i) poolTable[i].full = 0;
    memoryFull = 0;
  }
}

}  // namespace

void mpPoolInit(void) {
  // The pool mutex is created by its static initialiser (and again by
  // mpDestroyAll), so that it works in either thread mode and before this call.
  PoolLock lock;
  if (poolTable != nullptr) return;
  poolEntries = 0;
  freeEntries = nullptr;
  sentinel = {0, 0, nullptr};
  memoryFull = 0;
  poolOverride = 0;
}

int vltpCreate(int incKB, const char* file, int line) {
  if (incKB > kMaxIncKB) {
    trLogPrintf(__FILE__, __LINE__, TR_MEMORY,
                "vltpCreate: increment of %d KB is too large. File %s, Line %d\n", incKB, file,
                line);
    return -1;
  }
  int handle;
  {
    PoolLock lock;
    if (freeEntries == nullptr && !growTable()) return -1;
    PEntry* entry = freeEntries;
    freeEntries = entry->nextFree;
    entry->nextFree = nullptr;
    // The data size keeps 4 bytes per KB of increment spare, as it always has.
    int kb = incKB < 0 ? 0 : incKB;
    entry->incSize = incKB < 2 ? static_cast<int32_t>(core::kPoolMinChunkSize) : incKB * 1024;
    entry->chunkDataSize = ((entry->incSize - 13) & ~3) - 4 * kb;
    entry->chunkList = &sentinel;
    entry->shmFlag = 0;
    entry->shmId = -1;
    entry->full = 0;
    handle = entry->index;
    if (TR_MEMORY)
      poolMessage(false, __LINE__, 21151, "Memory pool %d created, chunk size %d bytes. File %s, Line %d\n",
                  handle, entry->incSize, file, line);
    if (++poolsInUseCount > peakPools) peakPools = poolsInUseCount;
  }
  return handle;
}

void* mpAlloc(int handle, size_t size) {
  PoolLock lock;
  PEntry* entry = checkedEntry(handle);
  if (entry == nullptr) return nullptr;
  if (size < 1 || size > kMaxItemSize) {
    poolMessage(true, __LINE__, 21155, "Memory pool %d: invalid item size requested.\n", handle);
    return nullptr;
  }
  return poolGet(entry, size);
}

char* mpStrDup(int handle, const char* string) {
  PoolLock lock;
  PEntry* entry = checkedEntry(handle);
  if (entry == nullptr || string == nullptr) return nullptr;
  if (string[0] == '\0') return sharedEmptyString;
  size_t length = strlen(string);
  char* copy = length < kMaxItemSize ? static_cast<char*>(poolGet(entry, length + 1)) : nullptr;
  if (copy == nullptr) {
    if (TR_MEMORY || TR_GENERAL)
      poolMessage(false, __LINE__, 21159, "Cannot copy string '%s' into memory pool %d.\n", string,
                  handle);
    return nullptr;
  }
  memcpy(copy, string, length + 1);
  return copy;
}

void vltpDestroy(int handle, const char* file, int line) {
  PoolLock lock;
  PEntry* entry = entryInUse(handle);
  if (entry == nullptr) {
    if (TR_MEMORY || TR_GENERAL)
      poolMessage(false, __LINE__, 21153, "vltpDestroy: %d is not a memory pool in use.\n", handle);
    return;
  }
  destroyEntry(entry, file, line);
}

int mpDestroyAll(void) {
  {
    PoolLock lock;
    for (int i = 1; i < poolEntries; ++i)
      if (poolTable[i].incSize > 0) destroyEntry(&poolTable[i], __FILE__, __LINE__);
    if (poolTable != nullptr) vltFree(poolTable, __FILE__, __LINE__);
    poolTable = nullptr;
    poolEntries = 0;
    freeEntries = nullptr;
  }
  int rc = psMutexDestroy(&poolMutex);
  // Usable again (by a new mpPoolInit, or without one) in either thread mode.
  poolMutex = PTHREAD_MUTEX_INITIALIZER;
  return rc;
}

int mpStatus(int handle) {
  PoolLock lock;
  PEntry* entry = entryInUse(handle);
  if (entry == nullptr) return -1;
  return entry->full ? 1 : 0;
}

int mpGetPeakMP(void) {
  PoolLock lock;
  return peakPools;
}

void mpPoolOverride(void) {
  PoolLock lock;
  poolOverride = 1;
}

void mpSetShmPoolBit(int handle) {
  PoolLock lock;
  PEntry* entry = checkedEntry(handle);
  if (entry != nullptr && entry->chunkList == &sentinel) entry->shmFlag = 1;
}

int mpGetShmPoolID(int handle) {
  PoolLock lock;
  PEntry* entry = entryInUse(handle);
  return entry != nullptr && entry->shmFlag ? entry->shmId : -1;
}

void* mpGetShmPoolAddr(int handle) {
  PoolLock lock;
  PEntry* entry = entryInUse(handle);
  if (entry == nullptr || !entry->shmFlag || entry->chunkList == &sentinel) return nullptr;
  return entry->chunkList;
}

namespace core {

std::vector<PoolChunkState> poolChunks(int handle) {
  PoolLock lock;
  std::vector<PoolChunkState> chunks;
  PEntry* entry = entryInUse(handle);
  if (entry == nullptr) return chunks;
  for (Chunk* c = entry->chunkList; c != &sentinel; c = c->next)
    chunks.push_back({chunkData(c), c->used, c->free});
  return chunks;
}

int poolChunkDataSize(int handle) {
  PoolLock lock;
  PEntry* entry = entryInUse(handle);
  return entry != nullptr ? entry->chunkDataSize : -1;
}

int poolChunkSize(int handle) {
  PoolLock lock;
  PEntry* entry = entryInUse(handle);
  return entry != nullptr ? entry->incSize : -1;
}

int poolTableEntries(void) {
  PoolLock lock;
  return poolEntries;
}

int poolsInUse(void) {
  PoolLock lock;
  return poolsInUseCount;
}

}  // namespace core
