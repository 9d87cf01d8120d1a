/*
 * Answers both slots for an object without a subfile cache: ccMarkEntry refuses marks outside 1 to
 * 4 with 109; otherwise both trace the key and return kSubfileCacheMissing.
 */
#include "common/localdb/subfile_cache_marks.h"

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

int ccMarkEntry(dcObject*, int key, uint8_t mark) {
  if (mark < kCacheMarkClean || mark > kCacheMarkNotBusy) return 109;
  if (TR_DELTA) trPrintf(__FILE__, __LINE__, "ccMarkEntry: no subfile cache for key %d\n", key);
  return kSubfileCacheMissing;
}

int ccUpdateCompression(dcObject*, uint64_t, uint64_t, int key) {
  if (TR_DELTA)
    trPrintf(__FILE__, __LINE__, "ccUpdateCompression: no subfile cache for key %d\n", key);
  return kSubfileCacheMissing;
}
