// The tracked allocator: every block carries a guard value in front of and
// behind the caller's bytes, and every call takes the caller's source file and
// line for its trace and log lines.
//
// Block layout in memory (host order; see core_constants.h):
//   offset  0  total block size, 64 bits (requested size + kTrackedOverhead)
//   offset  8  4 spare bytes (zero)
//   offset 12  guard 0xABCDDCBA
//   offset 16  the caller's bytes (the address handed out, 16-byte aligned)
//   then       guard 0xABCDDCBA, unaligned, right after the caller's bytes
#pragma once

#include <cstddef>

// Null when the C heap is exhausted (or count * size overflows); the
// no-memory handler is consulted for nonzero sizes. A size of 0 gives a valid
// block.
void* vltMalloc(size_t size, const char* file, int line);
void* vltCalloc(size_t count, size_t size, const char* file, int line);
// Null leaves the old block valid; a damaged old block gives null.
void* vltRealloc(void* block, size_t size, const char* file, int line);
// A block with a damaged guard is logged and never released.
void vltFree(void* block, const char* file, int line);

// 0 when both guards are intact (and for null), -1 otherwise (logged).
int chkSnake(void* block, const char* file, int line);

typedef int (*vltMemHook_t)(void);
// The no-memory handler's result 2 calls the abort handler.
void vltSetNoMemHandler(vltMemHook_t handler);
void vltSetAbortHandler(vltMemHook_t handler);

// The plain C heap, for memory that other code frees; free ignores null.
void* vltNativeMalloc(size_t size);
void vltNativeFree(void* block);

// Entry points other platforms fill; nothing to do here.
void vltCheckMemory(void);
void vltInitMemStatics(void);
void vltFreeMemoryList(void);
void VltPoolCheck(void);
