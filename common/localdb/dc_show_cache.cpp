/*
 * Prints the client cache as labelled text lines. dcShowCacheTo takes one use of the shared
 * object, writes the heading, then the summary, the entries or a single entry, and gives the use
 * back. To print all entries it follows the index that ShowCacheEntry returns, from the LRU top
 * towards the bottom. If this was the only use, giving it back also saves the database and frees
 * the object, so nothing may be read from it afterwards.
 */
#include "common/localdb/dc_show_cache.h"

#include <cinttypes>

#include "common/localdb/dc_object.h"
#include "common/localdb/delta_compression.h"
#include "common/platform/file_hooks.h"

// The -1 for an empty slot is also the link of the bottom entry, so a walk ends at either.
int ShowCacheEntry(dcObject* dc, int index, FILE* out) {
  ccHashEntry* e = dc->ccGetHashEntry(dc, index);
  if (e == nullptr) return -1;
  std::fprintf(out, "Hash Index    : %d (%#8.8x)\n", e->key, static_cast<unsigned>(e->key));
  std::fprintf(out, "Next Index    : %d\n", e->next);
  std::fprintf(out, "Prev Index    : %d\n", e->prev);
  std::fprintf(out, "Dirty         : %s\n", e->dirty != 0 ? "YES" : "no");
  std::fprintf(out, "Compression   : %f\n", static_cast<double>(e->compression));
  std::fprintf(out, "fsID          : %d\n", static_cast<int>(e->fsID));
  std::fprintf(out, "Base Epoch    : %d\n", static_cast<int>(e->baseEpoch));
  const char* type = e->type == kCcCachedFile    ? "CC_CACHED_FILE"
                     : e->type == kCcBlockedFile ? "CC_BLOCKED_FILE"
                                                 : "Unknown";
  std::fprintf(out, "File Type     : %s\n", type);
  // For a blocked file the base is a checksum file: 4 bytes of block size, then 32 bytes per
  // block. The lower limit of 36 ensures at least one block, so the division below cannot be by
  // zero.
  if (e->type == kCcBlockedFile && e->baseSize >= 4 + 32) {
    uint64_t blocks = (e->baseSize - 4) / 32;
    uint64_t block = e->fileBytes / blocks;
    auto g = static_cast<uint64_t>(psGetAllocationGranularity());
    // The last block may be short, so the quotient can lie under the real block size; it is raised
    // to the granularity divided by a whole number. With 4196 file bytes, a base size of 68 and a
    // granularity of 4096: 2 blocks, 2098 each, 4096 / 2098 = 1, so 4096 is printed. The tests for
    // zero have to come before the divisions they guard.
    if (g != 0 && block != 0 && g % block != 0 && g / block != 0) block = g / (g / block);
    std::fprintf(out, "Block Size    : %d\n", static_cast<int>(block));
  }
  std::fprintf(out, "Base Size     : %" PRIu64 "\n", e->baseSize);
  std::fprintf(out, "File Bytes    : %" PRIu64 "\n", e->fileBytes);
  std::fprintf(out, "Path Name     : %s\n", e->name != nullptr ? e->name : "");
  std::fprintf(out, "\n");
  return e->next;
}

int dcShowCacheTo(Sess_o* sess, int which, FILE* out) {
  int rc = 0;
  // The value 9 includes kDcNoReconcile, so showing the cache does not delete entries.
  dcObject* dc = new_dcObject(sess, kDcFlagShowCache, &rc);
  if (dc == nullptr) {
    std::fprintf(out, "Unable to create delta compression object.\n");
    return rc != 0 ? rc : 131;
  }
  std::fprintf(out, "delta compression client cache information\n");
  std::fprintf(out, "------------------------------------------\n");
  if (which == 0 || which == -1) {
    ccCacheHeader* h = dc->priv->header;
    std::fprintf(out, "Cache Path    : %s\n", dc->priv->cachePath);
    std::fprintf(out, "Cache Version : %#4.4x\n", h->version);
    std::fprintf(out, "Cache Entries : %d\n", h->slots);
    std::fprintf(out, "Num. Records  : %d\n", static_cast<int>(h->records));
    std::fprintf(out, "Cache Size    : %" PRIu64 "\n", h->cacheSize);
    std::fprintf(out, "Bytes Used    : %" PRIu64 "\n", h->bytesUsed);
    std::fprintf(out, "Current Epoch : %d\n", static_cast<int>(h->epoch));
    std::fprintf(out, "LRU Stack Top : %d\n", h->lruTop);
    std::fprintf(out, "LRU Stack Bot : %d\n", h->lruBottom);
    std::fprintf(out, "\n");
    if (which == 0) {
      int key = h->lruTop;
      // The step limit ends the walk even if the links form a circle.
      for (int steps = 0; key != -1 && steps < h->slots; ++steps) key = ShowCacheEntry(dc, key, out);
    }
  } else {
    // Slot 0 cannot be asked for alone, since 0 means everything. For an empty slot only the
    // heading appears.
    ShowCacheEntry(dc, which, out);
  }
  destroy_dcObject(dc);
  return 0;
}

int dcShowCache(Sess_o* sess, int which) { return dcShowCacheTo(sess, which, stdout); }
