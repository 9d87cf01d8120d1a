/*
 * Wraps the C heap so that a block records its own size and has a guard word on both sides of the
 * caller's bytes. vltMalloc, vltCalloc and vltRealloc get raw memory and pass it through
 * markBlock, which turns the raw base into the caller's address. vltRealloc, vltFree and chkSnake
 * go back through blockBase, so an address from plain malloc must not reach them. vltRealloc and
 * vltFree run chkSnake before they hand a block to the C heap. The two handler pointers are
 * globals shared by all callers.
 */
#include "common/core/tracked_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/core/core_constants.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/threads.h"

namespace {

vltMemHook_t noMemHandler = nullptr;
vltMemHook_t abortHandler = nullptr;

// Offsets within the block header; see tracked_memory.h.
constexpr size_t kSizeOffset = 0;
constexpr size_t kSpareOffset = 8;
constexpr size_t kFrontGuardOffset = 12;
static_assert(kFrontGuardOffset + sizeof(uint32_t) == core::kTrackedHeaderSize);

// Class flag for trLogPrintf that puts the line in the trace whatever the
// trace classes: guard damage and heap failures are always worth a trace line.
constexpr unsigned char kAlwaysTrace = 1;

// The largest caller size whose block size still fits in a size_t.
constexpr size_t kMaxRequest = SIZE_MAX - core::kTrackedOverhead;

// Valid just for an address markBlock returned: the base lies 16 bytes lower, and that is the
// address realloc and free need.
unsigned char* blockBase(void* block) {
  return static_cast<unsigned char*>(block) - core::kTrackedHeaderSize;
}

// Copies the bytes instead of casting, since the rear guard may sit at any alignment: for a block
// of 3 bytes it starts 19 bytes after the base.
uint32_t readWord(const unsigned char* at) {
  uint32_t word;
  memcpy(&word, at, sizeof word);
  return word;
}

// Writes size, spare bytes and both guards around the caller's bytes; returns
// the caller's address.
void* markBlock(unsigned char* base, size_t size) {
  // The stored total includes the overhead of 20, so a request for 10 bytes is stored as 30.
  // chkSnake subtracts the overhead again to find the rear guard.
  uint64_t total = static_cast<uint64_t>(size) + core::kTrackedOverhead;
  memcpy(base + kSizeOffset, &total, sizeof total);
  memset(base + kSpareOffset, 0, kFrontGuardOffset - kSpareOffset);
  memcpy(base + kFrontGuardOffset, &core::kGuardValue, sizeof core::kGuardValue);
  unsigned char* caller = base + core::kTrackedHeaderSize;
  memcpy(caller + size, &core::kGuardValue, sizeof core::kGuardValue);
  return caller;
}

// The no-memory handler is told only about requests for some bytes; its
// answer 2 asks for the orderly end of the program.
void consultNoMemHandler(size_t size) {
  if (size == 0 || noMemHandler == nullptr) return;
  // If the abort handler returns, control comes back here and the allocation call still gives
  // null.
  if (noMemHandler() == 2 && abortHandler != nullptr) abortHandler();
}

}  // namespace

void* vltMalloc(size_t size, const char* file, int line) {
  platform::ExitDeferral heap;
  // The size is compared before the overhead is added: SIZE_MAX - 8 plus 20 would wrap to 11, and
  // malloc would return a block far too small.
  void* base = size <= kMaxRequest ? malloc(size + core::kTrackedOverhead) : nullptr;
  if (base == nullptr) {
    if (TR_MEMORY)
      trPrintf(__FILE__, __LINE__, "Alloc failed: Size %ld File %s Line %d\n",
               static_cast<long>(size), file, line);
    consultNoMemHandler(size);
    return nullptr;
  }
  void* block = markBlock(static_cast<unsigned char*>(base), size);
  if (TR_MEMORY)
    trPrintf(__FILE__, __LINE__, "VLTEM(+) Addr %p Size %ld File %s Line %d\n", block,
             static_cast<long>(size), file, line);
  return block;
}

void* vltCalloc(size_t count, size_t size, const char* file, int line) {
  platform::ExitDeferral heap;
  size_t bytes = 0;
  // The overflow test must come first, as bytes holds a wrapped product after an overflow.
  bool fits = !__builtin_mul_overflow(count, size, &bytes) && bytes <= kMaxRequest;
  void* base = fits ? calloc(1, bytes + core::kTrackedOverhead) : nullptr;
  if (base == nullptr) {
    trLogPrintf(__FILE__, __LINE__, kAlwaysTrace, "calloc() failed: Size %ld File %s Line %d\n",
                static_cast<long>(size), file, line);
    // A wrapped product can be 0 (2^63 * 4 is), which would keep the handler from being told. size
    // cannot be 0 here, because a product with 0 always fits.
    consultNoMemHandler(fits ? bytes : size);
    return nullptr;
  }
  void* block = markBlock(static_cast<unsigned char*>(base), bytes);
  if (TR_MEMORY)
    trPrintf(__FILE__, __LINE__, "VLTEM(c+) Addr %p Size %ld Count %ld File %s Line %d\n", block,
             static_cast<long>(size), static_cast<long>(count), file, line);
  return block;
}

void* vltRealloc(void* block, size_t size, const char* file, int line) {
  platform::ExitDeferral heap;
  // A null block passes this check, and realloc then acts like malloc. For a damaged block the
  // no-memory handler is not consulted, since memory has not run out.
  if (chkSnake(block, file, line) != 0) return nullptr;
  void* base = nullptr;
  if (size <= kMaxRequest)
    base = realloc(block != nullptr ? blockBase(block) : nullptr, size + core::kTrackedOverhead);
  // realloc leaves the old memory alone when it fails, and markBlock has not run yet, so the old
  // size and guards still match.
  if (base == nullptr) {
    trLogPrintf(__FILE__, __LINE__, kAlwaysTrace,
                "Realloc failed: Old addr %p New Size %ld File %s Line %d\n", block,
                static_cast<long>(size), file, line);
    consultNoMemHandler(size);
    return nullptr;
  }
  // The old header has moved along with the content but still holds the old size, and the rear
  // guard belongs in a new place, so both are written again.
  void* moved = markBlock(static_cast<unsigned char*>(base), size);
  if (TR_MEMORY)
    trPrintf(__FILE__, __LINE__, "VLTEM(r+) naddr %p oaddr %p nsize %ld File %s Line %d\n", moved,
             block, static_cast<long>(size), file, line);
  return moved;
}

void vltFree(void* block, const char* file, int line) {
  platform::ExitDeferral heap;
  if (block == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_MEMORY, "Attempt to free NULL pointer. File %s Line %d\n",
                file, line);
    return;
  }
  // A damaged block stays allocated: releasing it could corrupt the C heap.
  if (chkSnake(block, file, line) != 0) return;
  free(blockBase(block));
  if (TR_MEMORY)
    trPrintf(__FILE__, __LINE__, "VLTEM(-) Addr %p File %s Line %d\n", block, file, line);
}

int chkSnake(void* block, const char* file, int line) {
  if (block == nullptr) return 0;
  const unsigned char* base = blockBase(block);
  uint64_t total;
  memcpy(&total, base + kSizeOffset, sizeof total);
  // A size below the overhead cannot be ours: do not follow it to a trailer.
  if (readWord(base + kFrontGuardOffset) != core::kGuardValue || total < core::kTrackedOverhead) {
    trLogPrintf(__FILE__, __LINE__, kAlwaysTrace,
                "Block header invalid, possible memory overwrite. Addr %p, File %s, Line %d\n",
                block, file, line);
    return -1;
  }
  // The position comes from the stored total, which is why the header is checked first. A total of
  // 30 puts the guard 10 bytes after the caller's address.
  const unsigned char* trailer = static_cast<const unsigned char*>(block) +
                                 (total - core::kTrackedOverhead);
  if (readWord(trailer) != core::kGuardValue) {
    trLogPrintf(__FILE__, __LINE__, kAlwaysTrace,
                "Block trailer invalid, possible memory overwrite. Addr %p, File %s, Line %d\n",
                block, file, line);
    return -1;
  }
  return 0;
}

void vltSetNoMemHandler(vltMemHook_t handler) { noMemHandler = handler; }

void vltSetAbortHandler(vltMemHook_t handler) { abortHandler = handler; }

// Adds no header, so the block must go back through vltNativeFree: vltFree would look for a header
// in front of it.
void* vltNativeMalloc(size_t size) { return malloc(size); }

void vltNativeFree(void* block) {
  if (block != nullptr) free(block);
}

void vltCheckMemory(void) {}

void vltInitMemStatics(void) {}

void vltFreeMemoryList(void) {}

void VltPoolCheck(void) {}
