// The instruction emitters, the pending-copy queue and the two differencing
// methods of subfile backup.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/core/tracked_memory.h"
#include "common/localdb/dc_object.h"
#include "common/localdb/delta_codec.h"
#include "common/localdb/localdb_constants.h"
#include "common/localdb/subfile_io.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcBadArgument = 109;
constexpr int kRcDeltaExists = 4504;
constexpr int kRcMapFailed = 4515;
constexpr int kRcSumFileShort = 4517;
constexpr int kRcDeltaWrite = 4519;
constexpr int kRcTooLarge = 4539;
constexpr uint64_t k4GiB = 0x100000000ull;
// All bits set, so filling the table bytewise with 0xFF marks its slots empty. A stored offset
// stays below it, as files of 4 GiB or more are refused.
constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;
constexpr uint8_t kFixupAdd = 0;
constexpr uint8_t kFixupCopy = 1;
constexpr uint8_t kFixupFree = 0xFF;
constexpr uint32_t kMaxAdd = 127;

// The queue is a ring, and end points at its last entry, not past it, so the step after end leads
// back to base.
fixupBuffer* nextFixup(fixupQueue* q, fixupBuffer* e) { return e == q->end ? q->base : e + 1; }
fixupBuffer* prevFixup(fixupQueue* q, fixupBuffer* e) { return e == q->base ? q->end : e - 1; }

int writeHeader(int fd, const char* caller) {
  const uint8_t header[2] = {kDeltaMagic, kDeltaVersion};
  int rc = 0;
  size_t put = localdb::dcWriteAll(fd, header, 2, &rc);
  if (put != 2) {
    SUBFILE_TRACE("%s(): ERROR dsFileWrite() bytes '%d' != deltaFileHdrSize '%d'; rc=%d\n", caller,
           static_cast<int>(put), 2, rc);
    return kRcDeltaWrite;
  }
  return 0;
}

// Karp-Rabin hash of one window: base 256 modulo q.
uint32_t krHash(const uint8_t* p, uint32_t w, uint32_t q) {
  uint32_t h = 0;
  for (uint32_t i = 0; i < w; ++i) h = (h * 256u + p[i]) % q;
  return h;
}

// 256^w mod q.
uint32_t krInit(uint32_t w, uint32_t q) {
  uint64_t p = 1;
  // Reduced at each step, so the product stays within 64 bits. For w 2 and q 1048576 the result is
  // 65536; for w 16 it is 0, as 2^128 is a multiple of 2^20.
  for (uint32_t i = 0; i < w; ++i) p = (p * 256u) % q;
  return static_cast<uint32_t>(p);
}

// Rolls the hash one byte on: takes away out, weighted by P, and appends in. The sum wraps at
// 2^32, which keeps the remainder right when q is a power of two, as the default 1048576 is.
inline uint32_t krHashInc(uint32_t h, uint8_t out, uint8_t in, uint32_t P, uint32_t q) {
  uint32_t outPart = static_cast<uint32_t>((static_cast<uint64_t>(out) * P) % q);
  return (static_cast<uint32_t>(in) - outPart + 256u * h) % q;
}

// Fills q entries with the lowest base offset of every window hash; the last
// window (at baseLength - w) is not entered.
int buildHashList(uint32_t** table, const uint8_t* base, uint64_t baseLength, uint32_t w,
                  uint32_t q, uint32_t P) {
  if (*table != nullptr) return kRcBadArgument;
  auto* t = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * q));
  if (t == nullptr) return kRcNoMemory;
  std::memset(t, 0xFF, sizeof(uint32_t) * q);
  *table = t;
  // Too short a base leaves a table of empty slots, and base is not read, so it may be null here.
  if (baseLength <= w) return 0;
  uint32_t h = krHash(base, w, q);
  for (uint64_t i = 0; i < baseLength - w; ++i) {
    if (i > 0) h = krHashInc(h, base[i - 1], base[i + w - 1], P, q);
    if (t[h] == kEmptySlot) t[h] = static_cast<uint32_t>(i);
  }
  return 0;
}

// What one run of dcHPCPDiff holds. The -1 and null defaults mean not acquired, so a single
// clean-up at its end serves a failure at whichever step.
struct DiffFiles {
  int baseFd = -1;
  int newFd = -1;
  int deltaFd = -1;
  localdb::dcMapping base;
  localdb::dcMapping fresh;
  uint32_t* table = nullptr;
};

// On failure the descriptor stays in fd for the caller to close. A nonzero failure replaces the
// mapping's own error, but not one from opening or sizing.
int mapWhole(const char* name, int* fd, localdb::dcMapping* map, uint64_t* length,
             int failure) {
  int rc = 0;
  *fd = localdb::dcOpenRead(name, &rc);
  if (*fd < 0) return rc;
  rc = localdb::dcFdSize(*fd, length);
  if (rc != 0) return rc;
  if (*length >= k4GiB) return kRcTooLarge;
  rc = localdb::dcMapRange(*fd, 0, *length, map);
  return rc != 0 ? (failure != 0 ? failure : rc) : 0;
}

int createDelta(const char* deltaFile, int* fd) {
  int rc = 0;
  bool existed = false;
  *fd = localdb::dcCreateExclusive(deltaFile, &rc, &existed);
  if (*fd >= 0) return 0;
  if (existed) {
    SUBFILE_TRACE("dcHPCPDiff: ERROR - delta file %s already exists!\n", deltaFile);
    return kRcDeltaExists;
  }
  return rc;
}

// The scan of byte-level differencing over the mapped files.
int scanNewFile(dcObject* dc, const uint8_t* base, uint64_t baseLength, const uint8_t* fresh,
                uint64_t newLength, const uint32_t* table, uint32_t w, uint32_t q, uint32_t P,
                int fd, fixupQueue* queue) {
  // New-file bytes before lastEnd are covered by commands already queued or written; those from
  // lastEnd to pos are literals still owed. hashedAt is the position h belongs to.
  uint64_t pos = 0;
  uint64_t lastEnd = 0;
  uint64_t hashedAt = UINT64_MAX;
  uint32_t h = 0;
  int rc = 0;
  // The last window is not looked up, so the final bytes become literals unless a match from
  // earlier runs over them. A new file of w bytes or fewer skips the loop.
  while (newLength > w && pos < newLength - w) {
    // Rolling needs the hash of the position just before. The jump over a copy breaks that chain,
    // and the window is then hashed afresh.
    if (hashedAt != UINT64_MAX && pos == hashedAt + 1)
      h = krHashInc(h, fresh[pos - 1], fresh[pos + w - 1], P, q);
    else
      h = krHash(fresh + pos, w, q);
    hashedAt = pos;
    uint32_t off = table[h];
    if (off == kEmptySlot) {
      ++pos;
      continue;
    }
    // The hash only nominates an offset; the bytes decide. The match runs forward as far as it
    // goes, and one shorter than w came from a colliding hash.
    uint64_t k = 0;
    while (pos + k < newLength && off + k < baseLength && fresh[pos + k] == base[off + k]) ++k;
    if (k < w) {
      ++pos;
      continue;
    }
    if (lastEnd < pos) {
      // Pending copies come before these literals in the new file, so they must reach the delta
      // first. With lastEnd 40 and pos 65, the queue is written out and then an ADD of 25 bytes
      // from offset 40.
      rc = dc->dcFlushFixup(dc, queue, fresh, fd);
      if (rc == 0)
        rc = dc->dcEmitAdd(dc, static_cast<uint32_t>(lastEnd),
                           static_cast<uint32_t>(pos - lastEnd), fresh, fd);
      if (rc != 0) return rc;
    }
    rc = dc->dcCacheCommand(dc, kFixupCopy, off, static_cast<uint32_t>(k),
                            static_cast<uint32_t>(pos), fresh, base, fd, queue);
    if (rc != 0) return rc;
    pos += k;
    lastEnd = pos;
  }
  rc = dc->dcFlushFixup(dc, queue, fresh, fd);
  if (rc == 0 && lastEnd < newLength)
    rc = dc->dcEmitAdd(dc, static_cast<uint32_t>(lastEnd),
                       static_cast<uint32_t>(newLength - lastEnd), fresh, fd);
  if (rc == 0) rc = dc->dcEmitEnd(dc, fd);
  return rc;
}

}  // namespace

// ---- Emitters ----------------------------------------------------------------

int dcEmitAdd(dcObject* dc, uint32_t offset, uint32_t length, const uint8_t* buffer, int fd) {
  if (dc == nullptr || buffer == nullptr || fd < 0) return kRcBadArgument;
  // Longer literals are cut into pieces of 127: a length of 300 goes out as 127, 127 and 46. A
  // length of 127 needs no cut and falls through to the write below.
  while (length >= 128) {
    int rc = dc->dcEmitAdd(dc, offset, kMaxAdd, buffer, fd);
    if (rc != 0) return rc;
    offset += kMaxAdd;
    length -= kMaxAdd;
  }
  // A length byte of 0 would read as the end mark, so an empty literal writes nothing.
  if (length == 0) return 0;
  uint8_t piece[1 + kMaxAdd];
  piece[0] = static_cast<uint8_t>(length);
  std::memcpy(piece + 1, buffer + offset, length);
  int rc = 0;
  size_t put = localdb::dcWriteAll(fd, piece, length + 1, &rc);
  if (put != length + 1) {
    SUBFILE_TRACE("%s(): dsFileWrite() bytes '%d' < 0, rc=%d\n", "dcEmitAdd", static_cast<int>(put), rc);
    return kRcDeltaWrite;
  }
  return 0;
}

// The literal path of the block method: it reads through the descriptor and takes a 64-bit offset,
// so literals may lie past 4 GiB.
int dcBlockEmitAdd(dcObject* dc, uint64_t offset, uint32_t length, int newFd, int deltaFd) {
  if (dc == nullptr || newFd < 0 || deltaFd < 0) return kRcBadArgument;
  if (length == 0) return 0;
  // The range is read once and goes out as ADDs of at most 127 bytes; the
  // delta file's gathering makes them one write.
  static thread_local uint8_t data[65536];
  while (length > 0) {
    uint32_t part = length < sizeof data ? length : static_cast<uint32_t>(sizeof data);
    ssize_t got = pread(newFd, data, part, static_cast<off_t>(offset));
    if (got != static_cast<ssize_t>(part)) return kRcSumFileShort;
    for (uint32_t at = 0; at < part;) {
      uint32_t n = part - at < kMaxAdd ? part - at : kMaxAdd;
      uint8_t piece[1 + kMaxAdd];
      piece[0] = static_cast<uint8_t>(n);
      std::memcpy(piece + 1, data + at, n);
      int rc = 0;
      size_t put = localdb::dcWriteAll(deltaFd, piece, n + 1, &rc);
      if (put != n + 1) {
        SUBFILE_TRACE("%s(): dsFileWrite() bytes '%d' < 0, rc=%d\n", "dcBlockEmitAdd",
               static_cast<int>(put), rc);
        return kRcDeltaWrite;
      }
      at += n;
    }
    offset += part;
    length -= part;
  }
  return 0;
}

// The offset and length pick one of four forms, shortest first. The first byte carries the top
// bit, two bits for the form and the low five bits of the length; the offset follows, high byte
// first.
int dcEmitCopy(dcObject* dc, uint64_t offset, uint32_t length, int fd) {
  if (dc == nullptr || fd == -1) return kRcBadArgument;
  // The widest form has four offset bytes. In the block method, a matching block at 4 GiB or
  // beyond therefore ends the run with 4519.
  if (offset >= k4GiB) {
    SUBFILE_TRACE("%s(): ERROR offest hi = %d\n", "dcEmitCopy", static_cast<int>(offset >> 32));
    return kRcDeltaWrite;
  }
  auto off = static_cast<uint32_t>(offset);
  uint8_t bytes[8];
  size_t n = 0;
  uint8_t low = static_cast<uint8_t>(length & 0x1F);
  uint32_t high = length >> 5;
  // Three bytes: offset 0x1234 with length 20 gives 94 12 34.
  if (off <= 0xFFFF && length <= 31) {
    bytes[n++] = static_cast<uint8_t>(0x80 | low);
    bytes[n++] = static_cast<uint8_t>(off >> 8);
    bytes[n++] = static_cast<uint8_t>(off);
  } else if (off <= 0xFFFF && length <= 8191) {
    // Four bytes, with length bits 5 to 12 in the last: length 100 is 3 * 32 + 4, so offset 0x1234
    // gives A4 12 34 03.
    bytes[n++] = static_cast<uint8_t>(0xA0 | low);
    bytes[n++] = static_cast<uint8_t>(off >> 8);
    bytes[n++] = static_cast<uint8_t>(off);
    bytes[n++] = static_cast<uint8_t>(high);
  } else if (off <= 0xFFFFFF && length <= 8191) {
    bytes[n++] = static_cast<uint8_t>(0xC0 | low);
    bytes[n++] = static_cast<uint8_t>(off >> 16);
    bytes[n++] = static_cast<uint8_t>(off >> 8);
    bytes[n++] = static_cast<uint8_t>(off);
    bytes[n++] = static_cast<uint8_t>(high);
  } else {
    // Eight bytes, also taken for a small offset when the length exceeds 8191. Offset 0x01000000
    // with length 10000 gives F0 01 00 00 00 00 01 38.
    bytes[n++] = static_cast<uint8_t>(0xE0 | low);
    bytes[n++] = static_cast<uint8_t>(off >> 24);
    bytes[n++] = static_cast<uint8_t>(off >> 16);
    bytes[n++] = static_cast<uint8_t>(off >> 8);
    bytes[n++] = static_cast<uint8_t>(off);
    bytes[n++] = static_cast<uint8_t>(length >> 21);
    bytes[n++] = static_cast<uint8_t>(length >> 13);
    bytes[n++] = static_cast<uint8_t>(length >> 5);
  }
  int rc = 0;
  size_t put = localdb::dcWriteAll(fd, bytes, n, &rc);
  if (put != n) {
    SUBFILE_TRACE("%s(): ERROR dsFileWrite() bytes '%d' < 0, rc=%d\n", "dcEmitCopy",
           static_cast<int>(put), rc);
    return kRcDeltaWrite;
  }
  return 0;
}

int dcEmitEnd(dcObject* dc, int fd) {
  if (dc == nullptr || fd < 0) return kRcBadArgument;
  // Zero cannot open another command: an ADD starts with 1 to 127 and a copy with 128 or more.
  const uint8_t end = 0;
  int rc = 0;
  size_t put = localdb::dcWriteAll(fd, &end, 1, &rc);
  if (put != 1) {
    SUBFILE_TRACE("%s(): ERROR dsFileWrite() bytes '%d' != '%d', rc=%d\n", "dcEmitEnd",
           static_cast<int>(put), 1, rc);
    return kRcDeltaWrite;
  }
  return 0;
}

// ---- Pending-copy queue --------------------------------------------------------

int dcInitFixup(dcObject* dc, fixupQueue* q) {
  if (dc == nullptr || q == nullptr) return kRcBadArgument;
  auto* buffer = static_cast<fixupBuffer*>(
      vltMalloc(sizeof(fixupBuffer) * localdb::kDcFixupEntries, __FILE__, __LINE__));
  if (buffer == nullptr) return kRcNoMemory;
  for (unsigned i = 0; i < localdb::kDcFixupEntries; ++i) buffer[i] = {kFixupFree, 0, 0, 0};
  q->base = q->first = q->last = buffer;
  q->end = buffer + localdb::kDcFixupEntries - 1;
  return 0;
}

// Copies still pending are dropped, not written, so a successful run must flush first. The queue
// is cleared, so a second call frees nothing.
int dcTerminateFixup(dcObject* dc, fixupQueue* q) {
  if (dc == nullptr || q == nullptr) return kRcBadArgument;
  if (q->base != nullptr) vltFree(q->base, __FILE__, __LINE__);
  *q = fixupQueue{};
  return 0;
}

// An entry is freed only after its write succeeded. For a copy, a is a base offset; for an ADD, an
// offset into newData. c is not written.
int dcFlushFixupEntry(dcObject* dc, fixupBuffer* e, const uint8_t* newData, int fd) {
  if (dc == nullptr || e == nullptr) return kRcBadArgument;
  int rc = 0;
  if (e->type == kFixupCopy)
    rc = dc->dcEmitCopy(dc, static_cast<uint64_t>(e->a), e->b, fd);
  else if (e->type == kFixupAdd)
    rc = dc->dcEmitAdd(dc, e->a, e->b, newData, fd);
  if (rc != 0) return rc;
  e->type = kFixupFree;
  return 0;
}

int dcFlushFixup(dcObject* dc, fixupQueue* q, const uint8_t* newData, int fd) {
  if (dc == nullptr || q == nullptr || q->base == nullptr || newData == nullptr)
    return kRcBadArgument;
  fixupBuffer* e = q->first;
  if (e->type == kFixupFree) return 0;
  for (unsigned n = 0; n < localdb::kDcFixupEntries && e->type != kFixupFree; ++n) {
    int rc = dc->dcFlushFixupEntry(dc, e, newData, fd);
    if (rc != 0) {
      q->first = e;
      return rc;
    }
    e = nextFixup(q, e);
  }
  q->first = q->last = e;
  return 0;
}

// Holds a command back so that a later copy can still absorb it; it is written when the ring is
// full or flushed. For a copy, c is its position in the new file. Pending copies must adjoin
// there, which scanNewFile ensures by flushing before literals.
int dcCacheCommand(dcObject* dc, uint8_t type, uint32_t a, uint32_t b, uint32_t c,
                   const uint8_t* newData, const uint8_t* baseData, int fd, fixupQueue* q) {
  if (dc == nullptr || newData == nullptr || baseData == nullptr || q == nullptr ||
      q->base == nullptr)
    return kRcBadArgument;
  if (type == kFixupCopy) {
    // A copy absorbs the pending copies before it whose bytes the base also
    // holds right before the new copy's offset.
    while (q->last->type == kFixupCopy) {
      fixupBuffer* e = q->last;
      uint32_t m = e->b;
      // The whole pending copy must fit below a and have equal bytes there. Say 20 bytes from 100
      // are pending and 40 from 500 arrive: if base bytes 480 to 499 equal 100 to 119, both become
      // one copy of 60 from 480.
      if (a < m || std::memcmp(baseData + (a - m), baseData + e->a, m) != 0) break;
      a -= m;
      b += m;
      c -= m;
      e->type = kFixupFree;
      // The oldest entry was just absorbed; its freed slot takes the merged copy.
      if (q->last == q->first) break;
      q->last = prevFixup(q, q->last);
    }
  }
  if (q->last->type != kFixupFree) {
    q->last = nextFixup(q, q->last);
    // last moves on only from an entry in use. If the next one is in use too, the ring is full and
    // that entry is first: it is written to make room.
    if (q->last->type != kFixupFree) {
      int rc = dc->dcFlushFixupEntry(dc, q->first, newData, fd);
      if (rc != 0) return rc;
      q->first = nextFixup(q, q->first);
    }
  }
  *q->last = {type, a, b, c};
  return 0;
}

// ---- Byte-level differencing ---------------------------------------------------

int dcHPCPDiff(dcObject* dc, const char* baseFile, const char* newFile, const char* deltaFile) {
  if (dc == nullptr || baseFile == nullptr || newFile == nullptr || deltaFile == nullptr)
    return kRcBadArgument;
  fixupQueue queue{};
  int rc = dc->dcInitFixup(dc, &queue);
  if (rc != 0) return rc;
  uint32_t w = 16;
  uint32_t q = 1048576;
  dc->ccGetCacheField(dc, kCcFieldWindow, &w);
  dc->ccGetCacheField(dc, kCcFieldTableSize, &q);
  DiffFiles f;
  uint64_t baseLength = 0;
  uint64_t newLength = 0;
  rc = mapWhole(baseFile, &f.baseFd, &f.base, &baseLength, kRcMapFailed);
  if (rc == 0) rc = mapWhole(newFile, &f.newFd, &f.fresh, &newLength, 0);
  if (rc == 0) rc = createDelta(deltaFile, &f.deltaFd);
  if (rc == 0) rc = writeHeader(f.deltaFd, "dcHPCPDiff");
  if (rc == 0) localdb::dcGather(f.deltaFd);
  uint32_t P = krInit(w, q);
  if (rc == 0) rc = buildHashList(&f.table, f.base.data, baseLength, w, q, P);
  if (rc == 0 && (f.base.data == nullptr || f.fresh.data == nullptr)) {
    // An empty file: nothing to look up; the whole new file is literal.
    static const uint8_t none = 0;
    const uint8_t* fresh = f.fresh.data != nullptr ? f.fresh.data : &none;
    if (newLength > 0) rc = dc->dcEmitAdd(dc, 0, static_cast<uint32_t>(newLength), fresh, f.deltaFd);
    if (rc == 0) rc = dc->dcEmitEnd(dc, f.deltaFd);
  } else if (rc == 0) {
    rc = scanNewFile(dc, f.base.data, baseLength, f.fresh.data, newLength, f.table, w, q, P,
                     f.deltaFd, &queue);
  }
  // Gathered bytes may still be unwritten, so this runs before the descriptor closes, on failure
  // too, and its own error counts if none came earlier.
  int gatherRc = localdb::dcEndGather();
  if (rc == 0 && gatherRc != 0) rc = kRcDeltaWrite;
  dc->dcTerminateFixup(dc, &queue);
  localdb::dcUnmap(&f.base);
  localdb::dcUnmap(&f.fresh);
  std::free(f.table);
  if (f.baseFd >= 0) close(f.baseFd);
  if (f.newFd >= 0) close(f.newFd);
  bool created = f.deltaFd >= 0;
  if (created) close(f.deltaFd);
  if (rc != 0) {
    SUBFILE_TRACE("dcHPCPDiff: Exiting with rc = %d\n", rc);
    // Only a delta file of this call goes; one that existed is left alone.
    if (created) unlink(deltaFile);
  }
  return rc;
}

// ---- Block-level differencing ----------------------------------------------------

namespace {

// The checksum file, read sequentially in large pieces.
struct SumReader {
  int fd;
  uint8_t buffer[65536];
  size_t have = 0;
  size_t at = 0;
  // The bytes of the next record copied to out: 32, fewer at the end.
  size_t next(uint32_t* out) {
    if (have - at < 32) {
      std::memmove(buffer, buffer + at, have - at);
      have -= at;
      at = 0;
      int rc = 0;
      have += localdb::dcReadAll(fd, buffer + have, sizeof buffer - have, &rc);
    }
    size_t n = have - at < 32 ? have - at : 32;
    std::memcpy(out, buffer + at, n);
    at += n;
    return n;
  }
};

// Walks the new file block by block against the stored checksums.
int diffBlocks(dcObject* dc, int sumFd, int newFd, uint64_t size, uint32_t blockSize,
               int deltaFd) {
  // Must be a whole number of blocks, unless it spans the file; otherwise the blocks of the next
  // window would start off the grid the checksums follow.
  uint32_t window = dc->ccGetMappingSize(dc, blockSize, size);
  // Kept off the stack for its 64 KiB buffer, and one per thread. It survives between calls, so
  // its position is reset here to drop a previous file's bytes.
  static thread_local SumReader sums{};
  sums.fd = sumFd;
  sums.have = sums.at = 0;
  bool sumsLeft = true;
  uint64_t offset = 0;
  while (offset < size) {
    uint64_t span = size - offset < window ? size - offset : window;
    localdb::dcMapping map;
    if (localdb::dcMapRange(newFd, offset, span, &map) != 0) return kRcMapFailed;
    int rc = 0;
    for (uint64_t at = 0; at < span && rc == 0; at += blockSize) {
      // The file's last block may be short: 10000 bytes in blocks of 4096 give 4096, 4096 and
      // 1808.
      uint32_t length = static_cast<uint32_t>(span - at < blockSize ? span - at : blockSize);
      uint32_t state[8];
      dsHashStart(state);
      dsHash64(map.data + at, length, state);
      uint32_t stored[8];
      bool same = false;
      if (sumsLeft) {
        // One record is taken per block, in file order. When they run out at a record boundary,
        // the remaining blocks go out as literals; a partial record is an error.
        size_t got = sums.next(stored);
        if (got == 0) {
          sumsLeft = false;
        } else if (got != sizeof stored) {
          SUBFILE_TRACE("dcBlock2Delta: read bad block from base file; size = %d\n",
                 static_cast<int>(got));
          rc = kRcSumFileShort;
          break;
        } else {
          same = dc->ccHashValuesEqual(dc, stored, state) != 0;
        }
      }
      if (same) {
        // Equal checksums stand for equal bytes, as the base is not read. The copy's offset is the
        // same in both files.
        rc = dc->dcEmitCopy(dc, offset + at, length, deltaFd);
        if (rc != 0) SUBFILE_TRACE("dcBlock2Delta: copy emit returned rc=%d\n", rc);
      } else {
        rc = dc->dcBlockEmitAdd(dc, offset + at, length, newFd, deltaFd);
        if (rc != 0) SUBFILE_TRACE("dcBlock2Delta: block emit returned rc=%d\n", rc);
      }
    }
    localdb::dcUnmap(&map);
    if (rc != 0) return rc;
    offset += span;
  }
  return 0;
}

}  // namespace

int dcBlock2Delta(dcObject* dc, const char* sumFile, const char* newFile, const char* deltaFile,
                  uint64_t /*size*/) {
  if (dc == nullptr || sumFile == nullptr || newFile == nullptr || deltaFile == nullptr)
    return kRcBadArgument;
  int rc = 0;
  int deltaFd = -1;
  int newFd = -1;
  int sumFd = localdb::dcOpenRead(sumFile, &rc);
  // A missing checksum file is one too short for its block size.
  if (sumFd < 0) rc = kRcSumFileShort;
  if (rc == 0) rc = createDelta(deltaFile, &deltaFd);
  if (rc == 0) rc = writeHeader(deltaFd, "dcBlock2Delta");
  if (rc == 0) newFd = localdb::dcOpenRead(newFile, &rc);
  uint32_t blockSize = 0;
  if (rc == 0) {
    int readRc = 0;
    // The block size comes first in the checksum file, and the records follow. Zero is refused,
    // because the block loop would then not advance.
    if (localdb::dcReadAll(sumFd, &blockSize, 4, &readRc) != 4 || blockSize == 0)
      rc = kRcSumFileShort;
  }
  // The file's own size, never the size given: a mapping past the end of a
  // file that shrank meanwhile would fault.
  uint64_t size = 0;
  if (rc == 0) rc = localdb::dcFdSize(newFd, &size);
  if (rc == 0) localdb::dcGather(deltaFd);
  if (rc == 0) rc = diffBlocks(dc, sumFd, newFd, size, blockSize, deltaFd);
  if (rc == 0) rc = dc->dcEmitEnd(dc, deltaFd);
  int gatherRc = localdb::dcEndGather();
  if (rc == 0 && gatherRc != 0) rc = kRcDeltaWrite;
  if (sumFd >= 0) close(sumFd);
  if (newFd >= 0) close(newFd);
  bool created = deltaFd >= 0;
  if (created) close(deltaFd);
  if (rc != 0) {
    SUBFILE_TRACE("dcBlock2Delta: Exiting with rc = %d\n", rc);
    if (created) unlink(deltaFile);
  }
  return rc;
}
