// The name table: stores each distinct name once, so that equal names yield
// the same pointer. Buckets are chains of nodes {name, next}; the first node
// of each chain lives in the bucket array, the others in the table's own pool.
// A table takes no lock: one thread uses it at a time.
#pragma once

#include <cstdint>

struct hsNode_t {
  char* name;  // null while the bucket is empty
  hsNode_t* next;
};

struct hsTable_t {
  hsNode_t* buckets;
  int pool;  // the table's own pool: bucket array and chain nodes
  uint32_t bucketCount;
  uint32_t lookups;
  uint32_t collisions;  // nodes passed over by lookups
};

// A new table of bucketCount buckets (0 gives 499), or null.
hsTable_t* hsCreateHashTable(uint32_t bucketCount);

// The stored copy of name: the existing one (*inserted = 0) or a new copy made
// in namePool (*inserted = 1). Null when memory runs out or for a null table
// or name. inserted may be null.
char* hsHashName(hsTable_t* table, int namePool, const char* name, int* inserted);

// Frees the table and its pool; the name copies stay in the caller's pool.
void hsDestroyTable(hsTable_t* table);

// The sum of the name's bytes, each a signed 8-bit value, as an unsigned
// 32-bit number modulo bucketCount (0 for 0 buckets).
uint32_t computeHashIndex(uint32_t bucketCount, const char* name);
