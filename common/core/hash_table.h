// The name table: stores each distinct name once, so that equal names yield
// the same pointer. Buckets are chains of nodes {name, next}; the first node
// of each chain lives in the bucket array, the others in the table's own pool.
// A table takes no lock: one thread uses it at a time.
//
// A name's bucket comes from a 64-bit mix of all its bytes (computeHashIndex,
// the byte sum, puts path names of one tree in a few thousand buckets at
// most). When the names outnumber the buckets, the bucket count doubles: the
// chain of bucket i splits into buckets 2i and 2i+1 with its order kept, so a
// chain always holds its names in the order they were inserted.
#pragma once

#include <cstdint>

struct hsNode_t {
  char* name;  // null while the bucket is empty
  hsNode_t* next;
};

struct hsTable_t {
  hsNode_t* buckets;  // from the tracked heap, replaced when the table grows
  int pool;           // the table's own pool: chain nodes
  uint32_t bucketCount;
  uint32_t lookups;
  uint32_t collisions;  // nodes passed over by lookups
  uint32_t names;       // names stored
  hsNode_t* spare;      // chain nodes left over from growing, used first
};

// A new table of bucketCount buckets (0 gives 499), or null.
hsTable_t* hsCreateHashTable(uint32_t bucketCount);

// The stored copy of name: the existing one (*inserted = 0) or a new copy made
// in namePool (*inserted = 1). Null when memory runs out or for a null table
// or name. inserted may be null. A table that cannot get memory to grow keeps
// its buckets and answers as before.
char* hsHashName(hsTable_t* table, int namePool, const char* name, int* inserted);

// Frees the table and its pool; the name copies stay in the caller's pool.
void hsDestroyTable(hsTable_t* table);

// The sum of the name's bytes, each a signed 8-bit value, as an unsigned
// 32-bit number modulo bucketCount (0 for 0 buckets). The table does not use
// it for its buckets.
uint32_t computeHashIndex(uint32_t bucketCount, const char* name);

namespace core {

// Inspection for tests: the bucket that name takes in a table of bucketCount
// buckets (0 for 0 buckets).
uint32_t hsBucketIndex(uint32_t bucketCount, const char* name);

}  // namespace core
