#include "common/core/hash_table.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/core/core_constants.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

// Chains longer than this are counted in the statistics.
constexpr uint32_t kLongChain = 5;

// Until catalogue messages can be traced: the text of message msgNum is given
// here and goes to the trace.
__attribute__((format(printf, 3, 4))) void hashMessage(int line, int msgNum, const char* text,
                                                       ...) {
  (void)msgNum;
  char buffer[256];
  va_list ap;
  va_start(ap, text);
  vsnprintf(buffer, sizeof buffer, text, ap);
  va_end(ap);
  trPrintf(__FILE__, line, "%s", buffer);
}

void traceStatistics(const hsTable_t* table) {
  hashMessage(__LINE__, 21650, "Hash table: %u buckets, %u lookups, %u collisions.\n",
              table->bucketCount, table->lookups, table->collisions);
  uint32_t empty = 0, longChains = 0;
  for (uint32_t i = 0; i < table->bucketCount; ++i) {
    uint32_t length = 0;
    for (const hsNode_t* n = &table->buckets[i]; n != nullptr && n->name != nullptr; n = n->next)
      ++length;
    hashMessage(__LINE__, 21651, "Bucket %u: chain length %u.\n", i, length);
    if (length == 0) ++empty;
    if (length > kLongChain) ++longChains;
  }
  hashMessage(__LINE__, 21652, "%u buckets empty; chains longer than %u in %u buckets.\n", empty,
              kLongChain, longChains);
}

// A 64-bit hash of the whole name, eight bytes at a time: each word is folded
// in with a 64x64->128-bit multiply whose halves are xor-ed, so every input
// bit reaches every output bit. The words are read in host order; the value
// never leaves the process.
constexpr uint64_t kMixA = 0x9E3779B97F4A7C15ULL;
constexpr uint64_t kMixB = 0xBF58476D1CE4E5B9ULL;

uint64_t mix(uint64_t a, uint64_t b) {
  unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

uint64_t nameHash(const char* name, size_t length) {
  uint64_t h = mix(length ^ kMixA, kMixB);
  for (; length >= 8; name += 8, length -= 8) {
    uint64_t word;
    memcpy(&word, name, 8);
    h = mix(h ^ word, kMixA);
  }
  uint64_t tail = 0;
  memcpy(&tail, name, length);
  return mix(h ^ tail ^ kMixB, kMixA);
}

// The bucket of a hash: its high bits scaled to the bucket count. When the
// count doubles, bucket i becomes 2i or 2i+1, which lets growth split chains.
uint32_t bucketOf(uint64_t hash, uint32_t bucketCount) {
  return static_cast<uint32_t>((static_cast<unsigned __int128>(hash) * bucketCount) >> 64);
}

hsNode_t* newBuckets(uint32_t count) {
  return static_cast<hsNode_t*>(vltCalloc(count, sizeof(hsNode_t), __FILE__, __LINE__));
}

// Doubles the bucket count once the names outnumber the buckets. Each chain
// splits into its two new buckets in order; the nodes it leaves over go to
// the spare list. A table that cannot grow stays as it is.
void growIfFull(hsTable_t* table) {
  if (table->names <= table->bucketCount || table->bucketCount > UINT32_MAX / 2) return;
  uint32_t count = table->bucketCount * 2;
  hsNode_t* grown = newBuckets(count);
  if (grown == nullptr) return;
  for (uint32_t i = 0; i < table->bucketCount; ++i) {
    hsNode_t* old = &table->buckets[i];
    if (old->name == nullptr) continue;
    hsNode_t* tails[2] = {&grown[2 * i], &grown[2 * i + 1]};
    auto place = [&](char* name, hsNode_t* node) {
      hsNode_t*& tail = tails[bucketOf(nameHash(name, strlen(name)), count) - 2 * i];
      if (tail->name == nullptr) {
        tail->name = name;  // the new bucket's first node, in the array
        if (node != nullptr) {
          node->next = table->spare;
          table->spare = node;
        }
        return;
      }
      node->name = name;
      node->next = nullptr;
      tail->next = node;
      tail = node;
    };
    // The first name finds both new buckets empty, so only chain nodes are
    // ever moved.
    place(old->name, nullptr);
    for (hsNode_t* node = old->next; node != nullptr;) {
      hsNode_t* next = node->next;
      place(node->name, node);
      node = next;
    }
  }
  vltFree(table->buckets, __FILE__, __LINE__);
  table->buckets = grown;
  table->bucketCount = count;
}

}  // namespace

uint32_t computeHashIndex(uint32_t bucketCount, const char* name) {
  if (bucketCount == 0 || name == nullptr) return 0;
  uint32_t sum = 0;
  for (const char* p = name; *p != '\0'; ++p) sum += static_cast<uint32_t>(static_cast<int8_t>(*p));
  return sum % bucketCount;
}

hsTable_t* hsCreateHashTable(uint32_t bucketCount) {
  if (bucketCount == 0) bucketCount = core::kHashDefaultBuckets;
  int pool = vltpCreate(1, __FILE__, __LINE__);
  if (pool == -1) return nullptr;
  auto* table = static_cast<hsTable_t*>(vltMalloc(sizeof(hsTable_t), __FILE__, __LINE__));
  // The bucket array is not carved from the pool: a pool frees nothing until
  // it goes, and every growth would leave the old array in it.
  hsNode_t* buckets = table != nullptr ? newBuckets(bucketCount) : nullptr;
  if (buckets == nullptr) {
    if (table != nullptr) vltFree(table, __FILE__, __LINE__);
    vltpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  table->buckets = buckets;
  table->pool = pool;
  table->bucketCount = bucketCount;
  table->lookups = 0;
  table->collisions = 0;
  table->names = 0;
  table->spare = nullptr;
  return table;
}

char* hsHashName(hsTable_t* table, int namePool, const char* name, int* inserted) {
  if (inserted != nullptr) *inserted = 0;
  if (table == nullptr || name == nullptr) return nullptr;
  ++table->lookups;
  size_t length = strlen(name);
  hsNode_t* node = &table->buckets[bucketOf(nameHash(name, length), table->bucketCount)];
  if (node->name != nullptr) {
    for (;;) {
      if (strcmp(node->name, name) == 0) return node->name;
      ++table->collisions;
      if (node->next == nullptr) break;
      node = node->next;
    }
  }
  char* copy = mpStrDup(namePool, name);
  if (copy == nullptr) return nullptr;
  if (node->name != nullptr) {
    hsNode_t* added = table->spare;
    if (added != nullptr)
      table->spare = added->next;
    else
      added = static_cast<hsNode_t*>(mpAlloc(table->pool, sizeof(hsNode_t)));
    if (added == nullptr) return nullptr;
    added->next = nullptr;
    node->next = added;
    node = added;
  }
  node->name = copy;
  if (inserted != nullptr) *inserted = 1;
  ++table->names;
  growIfFull(table);
  return copy;
}

void hsDestroyTable(hsTable_t* table) {
  if (table == nullptr) return;
  if (TR_MEMORY) traceStatistics(table);
  vltpDestroy(table->pool, __FILE__, __LINE__);
  vltFree(table->buckets, __FILE__, __LINE__);
  vltFree(table, __FILE__, __LINE__);
}

namespace core {

uint32_t hsBucketIndex(uint32_t bucketCount, const char* name) {
  if (name == nullptr) return 0;
  return bucketOf(nameHash(name, strlen(name)), bucketCount);
}

}  // namespace core
