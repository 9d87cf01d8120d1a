// Memory pools: many small items carved from large chunks and released only
// all at once, when the pool is destroyed. A pool is named by a handle, an
// index into the process-wide pool table; handles start at 1. Each pool has a
// lock of its own (with the platform mutex's rules: none in single-thread mode
// or during the signal exit), so a pool may be shared by threads and threads
// on different pools do not wait for each other; a table mutex guards
// creating and destroying pools (and is taken before a pool's, never after).
//
// Chunk layout in memory: a 16-byte header {used bytes (32 bits), free bytes
// (32 bits), next chunk (pointer)} followed by the data bytes. Items are
// carved in order from the data and round up to 8 bytes, so an item that
// starts a chunk's data is 16-byte aligned and every item is 8-byte aligned.
// Carving is best fit over a list kept in order of free bytes; a pool of many
// chunks finds the chunk through an index by free bytes instead of a walk,
// with the same result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Creates the pool mutex and an empty table when no table exists; called at
// start-up.
void mpPoolInit(void);

// A new pool whose chunks are incKB KB (2 KB at least); -1 when the table
// cannot grow (logged) or incKB is too large for a chunk.
int vltpCreate(int incKB, const char* file, int line);

// An item of size bytes that lives until the pool is destroyed; null for an
// invalid handle or size (logged), for a full pool, or when memory runs out
// (the pool is then full until some pool is destroyed).
void* mpAlloc(int handle, size_t size);

// A copy of string in the pool, null on failure. The empty string gives a
// shared empty string that belongs to no pool and must never be written.
char* mpStrDup(int handle, const char* string);

// Frees every chunk of the pool and makes its handle free; an invalid handle
// is only traced. Any destroyed pool lets the pools that were full try again.
void vltpDestroy(int handle, const char* file, int line);

// Destroys every pool, empties the table and destroys the table mutex; the
// result is that of the mutex destruction. The table's entries themselves stay
// allocated (and are used again), so that a thread that still holds a handle
// is told it is not a pool instead of touching freed memory.
int mpDestroyAll(void);

// 1 when the pool failed to get memory, 0 otherwise, -1 for an invalid handle.
int mpStatus(int handle);

// The highest number of pools in use at once; never reset. It is weighed
// when a create takes a new entry from the table (not one the thread kept
// from its own destroys): exact while one thread makes the pools; with
// several, the highest count those creates saw.
int mpGetPeakMP(void);

// From now on every item gets a chunk of its own, so the tracked allocator's
// guards catch an overwrite past an item. Lasts until the table is rebuilt.
void mpPoolOverride(void);

// Marks a pool that has no chunk yet as a shared-memory pool: its memory is one
// private segment that another process can attach. Such a pool is full once
// its one chunk is; a pool that has chunks already is left as it is.
void mpSetShmPoolBit(int handle);
// The segment id of a shared-memory pool, -1 when it has none or the handle is
// invalid.
int mpGetShmPoolID(int handle);
// The address of the pool's segment, null when it has none.
void* mpGetShmPoolAddr(int handle);

// Marks the pool as holding a secret: destroying it (vltpDestroy, or
// mpDestroyAll) zeroes every chunk before the memory goes back to the heap.
// The mark lasts until the pool is destroyed.
void mpSetWipeOnDestroy(int handle);
// 1 when the pool is marked, 0 when not, -1 for an invalid handle.
int mpGetWipeOnDestroy(int handle);

namespace core {

// Holds one pool's mutex over a run of carves: alloc and strDup give what
// mpAlloc and mpStrDup would, in the same places, for one lock instead of
// one each. While it is held no other call may name the same pool (it would
// wait for the mutex this thread holds).
class PoolHold {
 public:
  // An invalid handle or a pool not in use gets message 21156 here, once;
  // every carve then gives null.
  explicit PoolHold(int handle);
  // Creates a pool as vltpCreate does and holds it from the start: handle()
  // is the new pool, -1 when none could be made (every carve then gives null).
  PoolHold(int incKB, const char* file, int line);
  ~PoolHold();
  PoolHold(const PoolHold&) = delete;
  PoolHold& operator=(const PoolHold&) = delete;
  void* alloc(size_t size);
  // items[i] of sizes[i] for each of count items, each where alloc would put
  // it in turn (a pool without a chunk yet carves a run that fits its first
  // chunk at once); false when any is null.
  bool allocRun(const size_t* sizes, void** items, size_t count);
  char* strDup(const char* string);
  // mpSetWipeOnDestroy.
  void markWipe();
  int handle() const { return handle_; }

 private:
  void* entry_;  // the pool's entry, locked; null when the handle names no pool
  int handle_;
};

// The shared empty string mpStrDup gives for "" (never to be written).
extern char poolEmptyString[1];
inline char* sharedEmptyString() { return poolEmptyString; }

// strlen's answer, in line for the short names a pool mostly holds: the
// text's first 64 bytes are looked at in the aligned blocks of 16 that hold
// them (an aligned block never reaches into a page the text does not touch;
// the bytes read past the NUL are never used, which is why the address and
// thread checkers are kept out), and a longer text goes to strlen.
#if defined(__SSE2__)
__attribute__((no_sanitize_address, no_sanitize_thread)) inline size_t textLength(
    const char* text) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(text);
  const auto* block = reinterpret_cast<const __m128i*>(at & ~uintptr_t{15});
  const __m128i zero = _mm_setzero_si128();
  unsigned nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(block), zero)));
  nul >>= at & 15;
  if (nul != 0) return static_cast<size_t>(__builtin_ctz(nul));
  for (int i = 0; i < 3; ++i) {
    ++block;
    nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(block), zero)));
    if (nul != 0)
      return static_cast<size_t>(reinterpret_cast<const char*>(block) - text) +
             static_cast<size_t>(__builtin_ctz(nul));
  }
  ++block;
  return static_cast<size_t>(reinterpret_cast<const char*>(block) - text) +
         strlen(reinterpret_cast<const char*>(block));
}
#else
inline size_t textLength(const char* text) { return strlen(text); }
#endif

// The first and the last sizeof(Word) bytes of `bytes` (from sizeof(Word)
// to twice that) moved as two words that may overlap, each reading and
// writing only bytes of the two ranges.
template <typename Word>
inline void copyHeadAndTail(unsigned char* d, const unsigned char* s, size_t bytes) {
  Word head, tail;
  memcpy(&head, s, sizeof head);
  memcpy(&tail, s + bytes - sizeof tail, sizeof tail);
  memcpy(d, &head, sizeof head);
  memcpy(d + bytes - sizeof tail, &tail, sizeof tail);
}

// memcpy's work, in line for up to 32 bytes; more go to memcpy.
inline void copyBytes(void* to, const void* from, size_t bytes) {
  struct Block16 {
    unsigned char b[16];
  };
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  if (bytes > 32) {
    memcpy(d, s, bytes);
  } else if (bytes >= 16) {
    copyHeadAndTail<Block16>(d, s, bytes);
  } else if (bytes >= 8) {
    copyHeadAndTail<uint64_t>(d, s, bytes);
  } else if (bytes >= 4) {
    copyHeadAndTail<uint32_t>(d, s, bytes);
  } else {
    for (size_t i = 0; i < bytes; ++i) d[i] = s[i];
  }
}

// Inspection for tests and benchmarks.
struct PoolChunkState {
  const void* data;  // first data byte
  uint32_t used;
  uint32_t free;
};
// The pool's chunks in list order (most free bytes first); empty for an
// invalid handle.
std::vector<PoolChunkState> poolChunks(int handle);
// Data bytes of a standard chunk of the pool; -1 for an invalid handle.
int poolChunkDataSize(int handle);
// Chunk size in bytes of the pool; -1 for an invalid handle.
int poolChunkSize(int handle);
// Test seams. The hook sees every chunk (its header first, bytes in all) just
// before it is freed, after a marked pool's chunks are zeroed; null removes it.
typedef void (*PoolChunkFreeHook)(const void* chunk, size_t bytes);
void setPoolChunkFreeHook(PoolChunkFreeHook hook);
// The next count calls of vltpCreate fail (-1) without touching the table.
void failNextPoolCreates(int count);
// Entries in the pool table (0 when there is none).
int poolTableEntries(void);
// Pools in use now.
int poolsInUse(void);

}  // namespace core
