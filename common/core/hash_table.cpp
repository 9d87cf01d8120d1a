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
  auto* buckets = static_cast<hsNode_t*>(
      table != nullptr ? mpAlloc(pool, static_cast<size_t>(bucketCount) * sizeof(hsNode_t)) : nullptr);
  if (buckets == nullptr) {
    if (table != nullptr) vltFree(table, __FILE__, __LINE__);
    vltpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  memset(buckets, 0, static_cast<size_t>(bucketCount) * sizeof(hsNode_t));
  table->buckets = buckets;
  table->pool = pool;
  table->bucketCount = bucketCount;
  table->lookups = 0;
  table->collisions = 0;
  return table;
}

char* hsHashName(hsTable_t* table, int namePool, const char* name, int* inserted) {
  if (inserted != nullptr) *inserted = 0;
  if (table == nullptr || name == nullptr) return nullptr;
  ++table->lookups;
  hsNode_t* node = &table->buckets[computeHashIndex(table->bucketCount, name)];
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
    auto* added = static_cast<hsNode_t*>(mpAlloc(table->pool, sizeof(hsNode_t)));
    if (added == nullptr) return nullptr;
    added->next = nullptr;
    node->next = added;
    node = added;
  }
  node->name = copy;
  if (inserted != nullptr) *inserted = 1;
  return copy;
}

void hsDestroyTable(hsTable_t* table) {
  if (table == nullptr) return;
  if (TR_MEMORY) traceStatistics(table);
  vltpDestroy(table->pool, __FILE__, __LINE__);
  vltFree(table, __FILE__, __LINE__);
}
