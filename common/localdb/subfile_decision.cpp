// The subfile decision (send a delta, send whole and cache, or send whole)
// and the caching of a base: the full copy of byte-level entries, the block
// checksum file of block-level entries and the meta file that proves a
// cached base unchanged.
//
// Checksum file (".base" of a block-level entry): u32 block size, then 32
// bytes per block (eight native-order u32 of dsHash32, seeded).
// Meta file (".meta"): "Pemo" | 32-byte dsHash64 of the ".base" file | u32
// base epoch | u32 name length n | n bytes of name | 3 zero bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/core/arith64.h"
#include "common/localdb/dc_object.h"
#include "common/localdb/delta_codec.h"
#include "common/localdb/localdb_constants.h"
#include "common/localdb/subfile_cache_store.h"
#include "common/localdb/subfile_io.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/platform/errno_translate.h"
#include "common/platform/file_hooks.h"

namespace {

constexpr int kRcBadArgument = 109;
constexpr int kRcExcluded = 196;
constexpr int kRcNotAllowed = 906;
constexpr int kRcDeltaTooLarge = 4501;
constexpr int kRcDirty = 4505;
constexpr int kRcNoBaseName = 4514;
constexpr int kRcMapFailed = 4515;
constexpr int kRcShortWrite = 4519;
constexpr int kRcNoSlot = 4521;
constexpr int kRcMetaEntryMissing = 4522;
constexpr int kRcMetaShort = 4523;
constexpr int kRcNotReplaced = 4524;
constexpr int kRcEntryGone = 4536;
constexpr int kRcKeyNoEntry = 4537;
constexpr int kRcTooSmall = 4538;
constexpr int kRcTooLarge = 4539;
// Answers of ccFindKey rather than failures: the name is under the key, or the key is free for it.
// ccAddFile also returns kRcKeyFound when it may not overwrite a filled entry.
constexpr int kRcKeyFound = 4540;
constexpr int kRcKeyFree = 4541;
constexpr int kRcInconsistent = 4542;
constexpr int kRcNotRegular = 4543;
constexpr int kRcMetaMagic = 4546;
constexpr int kRcNoPermission = 4548;
constexpr int kRcSameEpoch = 4549;

constexpr uint64_t kSmallest = 1024;
constexpr uint64_t k4GiB = 0x100000000ull;
// Upper bound for caching a full copy; in a small cache ccAddFile lowers it to a third of the
// cache size.
constexpr uint64_t kByteLevelMax = 3145728;      // 3 MiB
// Applies to the current size of a file whose base was cached as a full copy, so such a file may
// grow from 3 to 6 MiB before its base is replaced.
constexpr uint64_t kByteDeltaMax = 6291456;      // 6 MiB
constexpr uint64_t kBlockLevelMax = 2147483648;  // 2 GiB
// Compared with >=, so a delta of 40 percent already fails. ccUpdateCompression stores cut whole
// percents, so 39.9 percent is kept as 0.39 and still passes.
constexpr float kCompressionLimit = 0.4f;
constexpr uint32_t kCopyPiece = 65536;
constexpr char kMetaMagic[4] = {'P', 'e', 'm', 'o'};

int hi(uint64_t v) { return static_cast<int>(v >> 32); }
int lo(uint64_t v) { return static_cast<int>(v & 0xFFFFFFFFu); }

// Without options for the thread, or without an include-exclude object in them, nothing is
// excluded.
bool excludedFromSubfile(const char* name) {
  clientOptions* options = optGetThreadOptionP();
  if (options == nullptr || options->inclExcl == nullptr) return false;
  inclExclObj* ie = options->inclExcl;
  return ie->checkIncludeExclude(ie->fileInExList, name, kIEFuncSubfile, 1) == kIEModeExclude;
}

// Creates a cache file of the entry afresh: a stale one of the same name is
// the cache's own and goes first.
int createCacheFile(const char* name, int* rc) {
  // The result is ignored because normally there is nothing to remove. Without this step a
  // leftover file would make the exclusive create fail.
  unlink(name);
  return localdb::dcCreateExclusive(name, rc, nullptr);
}

// The decision on an entry found under the key: 1 (delta) or the code that
// sends the file whole.
int judgeEntry(dcObject* dc, ccHashEntry** slotEntry, uint64_t size, uint32_t* checksum) {
  ccHashEntry* e = *slotEntry;
  uint32_t epoch = 0;
  dc->ccGetCacheField(dc, kCcFieldEpoch, &epoch);
  // Dirty is set when a delta is chosen and stays until mark 1 clears it, so a base whose last
  // send was not settled is not differenced against.
  if (e->dirty != 0) {
    SUBFILE_TRACE("ccShouldDeltaEncode: dirty entry in hash table.\n");
    return kRcDirty;
  }
  if (e->compression >= kCompressionLimit) {
    SUBFILE_TRACE("ccShouldDeltaEncode: compression value %f exceeds compression limit %f\n",
           static_cast<double>(e->compression), static_cast<double>(kCompressionLimit));
    return kRcDeltaTooLarge;
  }
  if (e->type == kCcCachedFile && size > kByteDeltaMax) {
    SUBFILE_TRACE(
        "ccShouldDeltaEncode: file originally slated for byte diff now too large, sending full "
        "base\n");
    return kRcDeltaTooLarge;
  }
  if (e->baseEpoch == epoch) {
    SUBFILE_TRACE("ccShouldDeltaEncode: same epoch.\n");
    return kRcSameEpoch;
  }
  // On failure this can free the entry and set *slotEntry to null. From here on e must not be
  // used, and the caller has to look the key up again.
  if (dc->ccDbMakeConsistent(dc, slotEntry, checksum) != 0) {
    SUBFILE_TRACE("ccShouldDeltaEncode: db inconsistent.\n");
    return kRcInconsistent;
  }
  // 0 stands for "send a delta"; ccShouldDeltaEncode turns it into its result 1.
  return 0;
}

// Step 9 of the decision: send the full base under the key.
uint8_t sendFullBase(dcObject* dc, int key, int* rc) {
  ccHashEntry* e = dc->ccGetHashEntry(dc, key);
  if (e != nullptr) {
    dc->ccMarkEntry(dc, key, 3);
    return 2;
  }
  int allocRc = dc->ccAllocateHashEntry(dc, key);
  if (allocRc != 0) {
    *rc = allocRc;
    return 0;
  }
  return 2;
}

}  // namespace

// Returns 1 for a delta against the cached base, 2 to send the file whole and cache it under *key,
// and 0 to send it whole without caching. *rc is 0 only with result 1; with 2 it says why no delta
// was possible, for example 4541 for a file not cached yet. The refusals before the mutex touch
// neither the table nor *key. With result 1, checksum receives the hash of the verified base.
uint8_t ccShouldDeltaEncode(dcObject* dc, const char* name, int groupFlag, int* key, int* rc,
                            uint32_t* checksum, int /*flag*/, int encrypted, uint64_t size,
                            int dataFlag) {
  int ignored = 0;
  if (rc == nullptr) rc = &ignored;
  if (dc == nullptr || name == nullptr || key == nullptr) {
    *rc = kRcBadArgument;
    return 0;
  }
  SUBFILE_TRACE("ccShouldDeltaEncode: processing %s\n", name);
  if (groupFlag != 0) {
    SUBFILE_TRACE("ccShouldDeltaEncode: cannot use with logical file groups.\n");
    *rc = kRcNotAllowed;
    return 0;
  }
  if (dataFlag != 0) {
    SUBFILE_TRACE("ccShouldDeltaEncode: not allow with this data.\n");
    *rc = kRcNotAllowed;
    return 0;
  }
  if (encrypted != 0 && !TEST_ENABLEEFSSUBFILE.on) {
    SUBFILE_TRACE("ccShouldDeltaEncode: don't support files encrypted by local file system.\n");
    *rc = kRcNotAllowed;
    return 0;
  }
  if (excludedFromSubfile(name)) {
    SUBFILE_TRACE("ccShouldDeltaEncode: file (%s) excluded from subfile backup.\n", name);
    *rc = kRcExcluded;
    return 0;
  }
  if (size < kSmallest) {
    SUBFILE_TRACE("ccShouldDeltaEncode: file now too small; size = %d\n", lo(size));
    *rc = kRcTooSmall;
    return 0;
  }
  if (size >= k4GiB) {
    SUBFILE_TRACE("ccShouldDeltaEncode: file now too big; size = %d\n", lo(size));
    *rc = kRcTooLarge;
    return 0;
  }
  // One hold covers the lookup, the judgement and the marks, so the entry cannot be replaced in
  // between by a thread that also takes the mutex. No path between here and the unlock may return
  // early.
  dc->ccMutexLock(dc, 1);
  uint8_t result = 0;
  int found = dc->ccFindKey(dc, name, key);
  if (found == kRcKeyFree) {
    SUBFILE_TRACE("ccShouldDeltaEncode: file not cached.\n");
    *rc = found;
    result = sendFullBase(dc, *key, rc);
  } else if (found == kRcNoSlot) {
    // The result stays 0: with no slot to be had, the file is sent whole and not cached.
    SUBFILE_TRACE("ccShouldDeltaEncode: no action - no hash entry available.\n");
    *rc = found;
  } else if (found != kRcKeyFound) {
    SUBFILE_TRACE("ccShouldDeltaEncode: file not cached.\n");
    *rc = found;
  } else {
    ccHashEntry* e = dc->ccGetHashEntry(dc, *key);
    if (e == nullptr) {
      *rc = kRcKeyNoEntry;
      SUBFILE_TRACE("ccShouldDeltaEncode: file not cached.\n");
      result = sendFullBase(dc, *key, rc);
    } else {
      // A separate pointer, since judgeEntry may set it to null; afterwards only the key is used.
      ccHashEntry* slotEntry = e;
      int judged = judgeEntry(dc, &slotEntry, size, checksum);
      if (judged == 0) {
        *rc = 0;
        SUBFILE_TRACE("ccShouldDeltaEncode: YES\n");
        // Mark 3 sets busy and mark 2 sets dirty. Until they are cleared by marks 4 and 1,
        // reclaiming passes over the entry and a second decision on the same file answers 4505.
        dc->ccMarkEntry(dc, *key, 3);
        dc->ccMarkEntry(dc, *key, 2);
        result = 1;
      } else {
        *rc = judged;
        result = sendFullBase(dc, *key, rc);
      }
    }
  }
  dc->ccMutexLock(dc, 0);
  return result;
}

// ---- Caching a file ------------------------------------------------------------------

namespace {

// Steps 4 to 6 of ccAddFile, under the cache mutex: replace, reclaim, enter.
int enterFile(dcObject* dc, const char* entryName, uint8_t flags, uint64_t size, uint32_t fsID,
              int key, bool blockLevel) {
  ccHashEntry* e = dc->ccGetHashEntry(dc, key);
  // Three cases: a filled entry is replaced if allowed, an empty one reserved by sendFullBase is
  // used as it is, and a free key gets a new entry.
  if (e != nullptr && dc->ccIsHashEntryEmpty(dc, key) == 0) {
    // Bit 0x01 of flags permits replacing a filled entry.
    if ((flags & 0x01) == 0) {
      SUBFILE_TRACE("ccAddFile: Hash key %#8.8x already exists; overwrite not specified.\n", key);
      return kRcKeyFound;
    }
    uint64_t freed = 0;
    int rc = dc->ccLruDestroyVictim(dc, key, &freed, 1);
    if (rc != 0) {
      SUBFILE_TRACE("ccAddFile: Error %d removing key %#8.8x\n", rc, key);
      return kRcNotReplaced;
    }
  } else if (e == nullptr) {
    int rc = dc->ccAllocateHashEntry(dc, key);
    if (rc != 0) return rc;
  }
  uint64_t needed = size;
  if (blockLevel) {
    uint32_t block = dc->ccGetBlockSize(dc, size);
    // Size of the checksum file: 32 bytes per block, the last one counted even if partial, plus 4
    // for the block size. 3670016 bytes in blocks of 4096 make 896 blocks, so 28676 bytes are
    // needed.
    needed = 32 * ((size + block - 1) / block) + 4;
  }
  uint64_t over = dc->ccLruSpaceNeeded(dc, needed);
  if (over != 0) {
    uint64_t cacheSize = 0;
    dc->ccGetCacheUint64(dc, kCcFieldCacheSize, &cacheSize);
    // Only traced; whether enough room can be made is decided by ccReclaim below.
    if (over > cacheSize) SUBFILE_TRACE("ccAddFile: File needs more space than available on cache.\n");
    int rc = dc->ccReclaim(dc, over);
    if (rc != 0) {
      SUBFILE_TRACE("ccAddFile: Error %d in ccReclaim().\n", rc);
      return rc;
    }
  }
  int rc = dc->ccNewEntry(dc, entryName, size, fsID, key);
  if (rc != 0) return rc;
  SUBFILE_TRACE("ccAddFile: added new hash key: %#8.8x for path: %s\n", key, entryName);
  return 0;
}

// Takes the mutex itself, so ccAddFile calls it after letting go of it. A failure here is only
// traced, and ccAddFile returns the error that led to the drop.
void dropEntry(dcObject* dc, int key, const char* source, bool blockLevel) {
  dc->ccMutexLock(dc, 1);
  int rc = localdb::ccKillEntry(dc, key);
  dc->ccMutexLock(dc, 0);
  if (rc == 0) return;
  if (blockLevel) SUBFILE_TRACE("ccAddFile: Failed to clean database entry.\n");
  else SUBFILE_TRACE("ccAddFile: Failed to clean database entry for file %s\n", source);
}

}  // namespace

// Works in three stages: enter the file in the table under the mutex, write the base without it,
// then take it again to record size and type, and write the meta file last. A failure while
// writing the base or the meta file drops the entry. On success the entry is left dirty and busy;
// the sender clears both once the object is settled. The entry is filed under entryName, while the
// bytes are read from altSource if that is not empty, otherwise from source.
int ccAddFile(dcObject* dc, const char* source, const char* entryName, const char* altSource,
              uint8_t flags, uint64_t size, uint16_t attributes, uint32_t fsID, int key,
              uint32_t* checksum) {
  if (dc == nullptr || source == nullptr || entryName == nullptr) return kRcBadArgument;
  // Bit 0x40 must be set and the low three bits must be 1: 0x41 passes, 0x01 gives 4548 and 0x42
  // gives 4543.
  if ((attributes & 0x40) == 0) {
    SUBFILE_TRACE("ccAddFile: Unable to add file %s to cache; incorrect permissions.\n", source);
    return kRcNoPermission;
  }
  if ((attributes & 0x07) != 1) {
    SUBFILE_TRACE("ccAddFile: Unable to add file %s to cache; invalid file type.\n", source);
    return kRcNotRegular;
  }
  uint64_t cacheSize = 0;
  dc->ccGetCacheUint64(dc, kCcFieldCacheSize, &cacheSize);
  // The smaller of a third of the cache and 3 MiB, so that one full copy cannot fill a small
  // cache. A 6 MiB cache gives 2 MiB, a 10 MiB cache 3 MiB. A file of exactly this size is still
  // copied whole.
  uint64_t boundary = cacheSize / 3 < kByteLevelMax ? cacheSize / 3 : kByteLevelMax;
  if (size < kSmallest) {
    SUBFILE_TRACE("ccAddFile: Unable to add file %s to cache; file too small.\n", source);
    return kRcTooSmall;
  }
  bool blockLevel = false;
  if (TEST_BLOCKLIMIT.on) {
    // The test value is in KiB and replaces the computed boundary.
    boundary = static_cast<uint64_t>(TEST_BLOCKLIMIT.value) * 1024;
    blockLevel = size > boundary;
    if (blockLevel)
      SUBFILE_TRACE("ccAddFile: blocking file: external  cache boundry = %d.%d\n", hi(boundary),
             lo(boundary));
  } else if (size > boundary || size > kByteLevelMax) {
    uint64_t limit = TEST_SUBFILE_4G.on ? 4294967295ull : kBlockLevelMax;
    if (size > limit) {
      SUBFILE_TRACE("ccAddFile: Unable to add file %s to cache; file too large.\n", source);
      return kRcTooLarge;
    }
    blockLevel = true;
    SUBFILE_TRACE("ccAddFile: blocking file: cacheBoundry = %d.%d\n", hi(boundary), lo(boundary));
  }
  SUBFILE_TRACE("ccAddFile: processing %s with method: %s\n", source,
         blockLevel ? "block differential" : "byte differential");

  // Held only while the table changes, so that copying a large file does not block other users of
  // the cache.
  dc->ccMutexLock(dc, 1);
  int rc = enterFile(dc, entryName, flags, size, fsID, key, blockLevel);
  dc->ccMutexLock(dc, 0);
  if (rc != 0) return rc;

  // An empty altSource counts as none.
  const char* from = altSource != nullptr && altSource[0] != '\0' ? altSource : source;
  uint64_t copied = 0;
  rc = blockLevel ? dc->ccBlockCopy(dc, from, key, size, &copied) : dc->ccCopy(dc, from, key, &copied);
  // The entry is already in the table at this point, so it must be dropped, or it would stand for
  // a base that does not exist.
  if (rc != 0) {
    if (blockLevel) SUBFILE_TRACE("ccAddFile: Error %d from ccBlockCopy().\n", rc);
    else SUBFILE_TRACE("ccAddFile: Unable to copy file %s into client cache.\n", source);
    dropEntry(dc, key, source, blockLevel);
    return rc;
  }

  dc->ccMutexLock(dc, 1);
  // The mutex was free during the copy, so the entry has to be looked up and checked against the
  // name again before it is written to.
  ccHashEntry* e = dc->ccGetHashEntry(dc, key);
  if (dc->ccVerifyHashEntry(dc, key, entryName, e) == 0) {
    dc->ccMutexLock(dc, 0);
    SUBFILE_TRACE("ccAddFile: entry at key %#8.8x no longer valid.\n", key);
    return kRcEntryGone;
  }
  // Adds what was really written, not the estimate used for reclaiming. It shares one hold with
  // baseSize so that the total and the entry agree.
  dc->ccIncrCacheField(dc, kCcFieldBytesUsed, 0, copied);
  e->type = blockLevel ? kCcBlockedFile : kCcCachedFile;
  e->baseSize = copied;
  dc->ccMutexLock(dc, 0);

  // Comes last because it hashes the finished base. Without a matching meta file the next decision
  // would discard the entry as inconsistent.
  rc = dc->ccUpdateMetaFile(dc, key, checksum);
  if (rc != 0) {
    SUBFILE_TRACE("ccAddFile: Error %d updating metafile for key %d\n", rc, key);
    dropEntry(dc, key, source, blockLevel);
    return rc;
  }
  return 0;
}

// Sets *copied only on success; on failure the partial base is removed.
int ccCopy(dcObject* dc, const char* source, int key, uint64_t* copied) {
  if (dc == nullptr || source == nullptr || copied == nullptr) return kRcBadArgument;
  char base[4200];
  if (dc->ccGetLocalName(dc, key, 1, base, sizeof base) != 0) return kRcNoBaseName;
  int rc = 0;
  int in = localdb::dcOpenRead(source, &rc);
  if (in < 0) return rc;
  int out = createCacheFile(base, &rc);
  if (out < 0) {
    close(in);
    return rc;
  }
  // Keeps 64 KiB off the stack, and gives each thread its own buffer because copies run without
  // the cache mutex.
  static thread_local uint8_t piece[kCopyPiece];
  for (;;) {
    size_t got = localdb::dcReadAll(in, piece, sizeof piece, &rc);
    if (rc != 0 || got == 0) break;
    if (localdb::dcWriteAll(out, piece, got, &rc) != got) break;
  }
  uint64_t size = 0;
  // Measured on the written file, so the space accounting matches the disk even if the source
  // changed size meanwhile.
  if (rc == 0) rc = localdb::dcFdSize(out, &size);
  close(in);
  close(out);
  if (rc != 0) {
    unlink(base);
    return rc;
  }
  *copied = size;
  return 0;
}

// The block size is written first, then one independent checksum per block. 10000 bytes in blocks
// of 4096 give three checksums, the last over 1808 bytes, and a file of 4 + 96 = 100 bytes.
// *written counts along and is only meaningful when 0 is returned.
int ccBlockCache(dcObject* dc, const char* source, const char* sumFile, uint32_t blockSize,
                 uint64_t* written) {
  if (dc == nullptr || source == nullptr || sumFile == nullptr || written == nullptr ||
      blockSize == 0)
    return kRcBadArgument;
  *written = 0;
  int rc = 0;
  int out = createCacheFile(sumFile, &rc);
  if (out < 0) {
    SUBFILE_TRACE("ccBlockCache: Failed to open file %s for block cache operation.", sumFile);
    return rc;
  }
  int in = localdb::dcOpenRead(source, &rc);
  uint64_t size = 0;
  // If the source cannot be opened, rc keeps that error and the steps up to the clean-up are
  // skipped.
  if (in >= 0) rc = localdb::dcFdSize(in, &size);
  if (rc == 0) {
    if (localdb::dcWriteAll(out, &blockSize, 4, &rc) != 4) {
      SUBFILE_TRACE("%s(): ERROR dsFileWrite() bytes '%d' != blocksize '%d' rc=%d\n", "ccBlockCache", 0,
             4, rc);
      rc = kRcShortWrite;
    } else {
      *written = 4;
    }
  }
  // A whole number of blocks when the file needs more than one mapping, so no block straddles two
  // of them.
  uint32_t window = dc->ccGetMappingSize(dc, blockSize, size);
  for (uint64_t offset = 0; rc == 0 && offset < size;) {
    uint64_t span = size - offset < window ? size - offset : window;
    localdb::dcMapping map;
    if (localdb::dcMapRange(in, offset, span, &map) != 0) {
      rc = kRcMapFailed;
      break;
    }
    for (uint64_t at = 0; at < span; at += blockSize) {
      uint32_t length = static_cast<uint32_t>(span - at < blockSize ? span - at : blockSize);
      uint32_t state[8];
      // The state is seeded anew for each block, so a block's checksum does not depend on those
      // before it.
      dsHashStart(state);
      dsHash32(map.data + at, length, state);
      if (TR_DELTASTAT)
        trPrintf(__FILE__, __LINE__,
                 "ccBlockCache: generated checksum: %#8.8x %#8.8x ... %#8.8x\n", state[0],
                 state[1], state[7]);
      if (localdb::dcWriteAll(out, state, sizeof state, &rc) != sizeof state) {
        SUBFILE_TRACE("%s(): ERROR dsFileWrite() bytes '%d' != state '%d' rc=%d\n", "ccBlockCache", 0,
               32, rc);
        rc = kRcShortWrite;
        // Leaves only the inner loop, so the range is still unmapped; the outer loop then stops on
        // rc.
        break;
      }
      *written += sizeof state;
    }
    localdb::dcUnmap(&map);
    offset += span;
  }
  if (in >= 0) close(in);
  close(out);
  // A partial checksum file must not stay behind as a base.
  if (rc != 0) unlink(sumFile);
  return rc;
}

int ccBlockCopy(dcObject* dc, const char* source, int key, uint64_t size, uint64_t* copied) {
  if (dc == nullptr || copied == nullptr) return kRcBadArgument;
  char base[4200];
  if (dc->ccGetLocalName(dc, key, 1, base, sizeof base) != 0) return kRcNoBaseName;
  int rc = dc->ccBlockCache(dc, source, base, dc->ccGetBlockSize(dc, size), copied);
  if (rc != 0) SUBFILE_TRACE("ccBlockCopy: Error %d from ccBlockCache().\n", rc);
  return rc;
}

// Maps the whole file at once. checksum is seeded even when measuring or mapping failed, so it
// holds a file's hash only when 0 is returned.
int ccHashFile(dcObject* dc, const char* file, uint32_t* checksum) {
  if (dc == nullptr || file == nullptr || checksum == nullptr) return kRcBadArgument;
  int rc = 0;
  int fd = localdb::dcOpenRead(file, &rc);
  if (fd < 0) return rc;
  uint64_t size = 0;
  rc = localdb::dcFdSize(fd, &size);
  localdb::dcMapping map;
  if (rc == 0) rc = localdb::dcMapRange(fd, 0, size, &map);
  dsHashStart(checksum);
  static const uint8_t none = 0;
  // An empty file may have no mapped data; the hash then gets a valid pointer with length 0.
  if (rc == 0) dsHash64(map.data != nullptr ? map.data : &none, size, checksum);
  localdb::dcUnmap(&map);
  close(fd);
  return rc;
}

// A null on either side counts as unequal.
int ccHashValuesEqual(dcObject*, const uint32_t* one, const uint32_t* other) {
  if (one == nullptr || other == nullptr) return 0;
  for (int i = 0; i < 8; ++i)
    if (one[i] != other[i]) return 0;
  return 1;
}

// Ties the base file to its entry by storing the base's hash together with the entry's epoch and
// name; ccVerifyMetaFile compares all three. The base must be complete and baseEpoch set before
// the call.
int ccUpdateMetaFile(dcObject* dc, int key, uint32_t* checksum) {
  if (dc == nullptr) return kRcBadArgument;
  ccHashEntry* e = dc->ccGetHashEntry(dc, key);
  if (e == nullptr || e->name == nullptr) return kRcMetaEntryMissing;
  char base[4200];
  char meta[4200];
  if (dc->ccGetLocalName(dc, key, 1, base, sizeof base) != 0 ||
      dc->ccGetLocalName(dc, key, 2, meta, sizeof meta) != 0)
    return kRcNoBaseName;
  uint32_t sum[8];
  int rc = dc->ccHashFile(dc, base, sum);
  if (rc != 0) {
    SUBFILE_TRACE("ccUpdateMetaFile: Unable to hash flie %s\n", base);
    return rc;
  }
  // Filled before the meta file is written, so the caller has the hash even if that write fails.
  if (checksum != nullptr) std::memcpy(checksum, sum, sizeof sum);
  int fd = createCacheFile(meta, &rc);
  if (fd < 0) {
    SUBFILE_TRACE("ccUpdateMetaFile: unable to open meta file %s\n", meta);
    return rc;
  }
  uint32_t n = e->nameLen;
  // A name of 10 bytes makes 44 + 10 + 3 = 57 bytes. The last three are never set below and stay
  // zero from calloc.
  size_t total = 44 + n + 3;
  auto* bytes = static_cast<uint8_t*>(std::calloc(1, total));
  if (bytes == nullptr) {
    close(fd);
    unlink(meta);
    return 102;
  }
  std::memcpy(bytes, kMetaMagic, 4);
  std::memcpy(bytes + 4, sum, 32);
  std::memcpy(bytes + 36, &e->baseEpoch, 4);
  std::memcpy(bytes + 40, &n, 4);
  std::memcpy(bytes + 44, e->name, n);
  size_t put = localdb::dcWriteAll(fd, bytes, total, &rc);
  std::free(bytes);
  close(fd);
  if (put != total) {
    SUBFILE_TRACE("%s(): ERROR dsFileWrite() written %d != bytes '%d', rc=%d\n", "ccUpdateMetaFile",
           static_cast<int>(put), static_cast<int>(total), rc);
    unlink(meta);
    return kRcShortWrite;
  }
  return 0;
}

namespace {

// CcGetMetaFileData: the checksum, epoch and name of a meta file.
int readMetaFile(const char* meta, uint32_t* sum, uint32_t* epoch, char** name) {
  int rc = 0;
  int fd = localdb::dcOpenRead(meta, &rc);
  if (fd < 0) return kRcBadArgument;
  uint8_t head[44];
  size_t got = localdb::dcReadAll(fd, head, sizeof head, &rc);
  // Tested before the length: a short file with a wrong start gives 4546, one with the right start
  // that is cut off gives 4523.
  if (got >= 4 && std::memcmp(head, kMetaMagic, 4) != 0) {
    close(fd);
    return kRcMetaMagic;
  }
  if (got != sizeof head) {
    close(fd);
    return kRcMetaShort;
  }
  std::memcpy(sum, head + 4, 32);
  std::memcpy(epoch, head + 36, 4);
  uint32_t n = 0;
  std::memcpy(&n, head + 40, 4);
  // An entry's name length is a u16, so a larger value cannot come from a real entry. The test
  // also bounds the allocation, as n is read from disk.
  if (n > 0xFFFF) {
    close(fd);
    return kRcMetaShort;
  }
  *name = static_cast<char*>(std::calloc(1, n + 1u));
  if (*name == nullptr) {
    close(fd);
    return 102;
  }
  got = localdb::dcReadAll(fd, *name, n, &rc);
  close(fd);
  return got == n ? 0 : kRcMetaShort;
}

}  // namespace

// Hashes the whole base file anew. checksum is written only when hash, epoch and name all match,
// so on error the caller's buffer is unchanged.
int ccVerifyMetaFile(dcObject* dc, ccHashEntry* e, uint32_t* checksum) {
  if (dc == nullptr || e == nullptr || e->name == nullptr) return kRcBadArgument;
  char base[4200];
  char meta[4200];
  if (dc->ccGetLocalName(dc, e->key, 1, base, sizeof base) != 0 ||
      dc->ccGetLocalName(dc, e->key, 2, meta, sizeof meta) != 0)
    return kRcNoBaseName;
  uint32_t stored[8];
  uint32_t epoch = 0;
  char* name = nullptr;
  int rc = readMetaFile(meta, stored, &epoch, &name);
  if (rc == 0) {
    uint32_t actual[8];
    rc = dc->ccHashFile(dc, base, actual);
    if (rc == 0 && (dc->ccHashValuesEqual(dc, stored, actual) == 0 || epoch != e->baseEpoch ||
                    std::strcmp(name, e->name) != 0))
      rc = kRcInconsistent;
    if (rc == 0 && checksum != nullptr) std::memcpy(checksum, actual, sizeof actual);
  }
  std::free(name);
  return rc;
}

// Removes an entry that fails verification for whatever reason, even a read error; the price is
// one full send. Whenever an entry is freed, *entry becomes null, and other pointers to it are
// invalid.
int ccDbMakeConsistent(dcObject* dc, ccHashEntry** entry, uint32_t* checksum) {
  if (dc == nullptr || entry == nullptr || *entry == nullptr) {
    SUBFILE_TRACE("ccDbMakeConsistent: Can not check consistency of non-present record\n");
    return kRcBadArgument;
  }
  ccHashEntry* e = *entry;
  // A negative key addresses no slot, so the entry is freed directly instead of through
  // ccKillEntry.
  if (e->key < 0) {
    SUBFILE_TRACE("ccDbMakeConsistent: Invalid entry index=%d found.\n", e->key);
    std::free(e->name);
    std::free(e);
    *entry = nullptr;
    return kRcBadArgument;
  }
  if (dc->ccVerifyMetaFile(dc, e, checksum) == 0) return 0;
  // Saved first, since e is gone after ccKillEntry.
  int key = e->key;
  localdb::ccKillEntry(dc, key);
  *entry = nullptr;
  SUBFILE_TRACE("ccDbMakeConsistent: Removed inconsistent key %d\n", key);
  return kRcEntryGone;
}

// Records how large the last delta was relative to the file; judgeEntry reads it at the next
// decision. 40 of 100 bytes gives 0.40 and forces a new base, 399 of 1000 gives 0.39 and does not.
int ccUpdateCompression(dcObject* dc, uint64_t deltaSize, uint64_t fileSize, int key) {
  ccHashEntry* e = dc != nullptr ? dc->ccGetHashEntry(dc, key) : nullptr;
  if (e == nullptr) return kRcBadArgument;
  uint32_t percent = Percent64(deltaSize, fileSize);
  e->compression = static_cast<float>(percent) / 100.0f;
  return 0;
}

int ccGetFileSize(dcObject*, const char* file, uint64_t* size) {
  if (file == nullptr || size == nullptr) return kRcBadArgument;
  struct stat st {};
  if (stat(file, &st) != 0) {
    *size = 0;
    // A file that does not exist is reported as size 0 with success; other stat errors are
    // translated.
    return errno == ENOENT ? 0 : TransErrno(errno, "stat");
  }
  *size = static_cast<uint64_t>(st.st_size);
  return 0;
}

uint32_t ccGetBlockSize(dcObject*, uint64_t size) {
  uint64_t b = 4096;
  uint64_t m = 65536;
  if (TEST_DELTABLOCKSIZE.on && TEST_DELTABLOCKSIZE.value != 0) {
    b = TEST_DELTABLOCKSIZE.value;
    m = 1048576;
  }
  // Blocks stay at b while the checksums fit in m bytes, then grow with the file. 8 MiB needs
  // exactly 65536 bytes and keeps 4096; 20 MiB would need 163840, so the block becomes 10241.
  uint64_t block = 32 * size / b <= m ? b : 32 * size / m + 1;
  // Keeps a block within one 64 KiB window; a larger one would make ccGetMappingSize return 0, and
  // the loop in ccBlockCache would never advance.
  if (block > 65536) block = 65536;
  if (size > 65536) {
    auto g = static_cast<uint64_t>(psGetAllocationGranularity());
    // Larger files are mapped in several windows, whose offsets must be multiples of the
    // granularity. With 4096, a block of 10241 is rounded down to 8192. If the granularity is
    // larger than the block, the block grows until it divides it, at the latest when both are
    // equal.
    if (g != 0 && g < block) {
      block -= block % g;
    } else if (g != 0 && g > block) {
      while (g % block != 0) ++block;
    }
  }
  return static_cast<uint32_t>(block);
}

// A file up to 64 KiB is mapped in one go. Otherwise the window is the largest multiple of the
// block within 64 KiB: 65536 for blocks of 4096, 61440 for 12288.
uint32_t ccGetMappingSize(dcObject*, uint32_t blockSize, uint64_t size) {
  if (size <= 65536) return static_cast<uint32_t>(size);
  if (blockSize == 0) return 65536;
  return 65536 - (65536 % blockSize);
}
