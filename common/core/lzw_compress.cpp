// The LZW writer: always writes the version-2 layout (see lzw.h), with codes
// of 9 to 12 bits.
#include <array>
#include <cassert>
#include <cstring>

#include "common/core/lzw.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

// The dictionary is an open-addressing hash table of 16-bit codes, 0 for an
// empty slot (no entry has a code below 257), beside a table of each code's key
// (prefix code << 8 | byte). Eight slots to a code (64 KiB at 12 bits) keep
// the table under an eighth full, so that few probes go past their first
// slot, also for data that makes a new code at nearly every byte; the next
// prefix comes straight from the slot while its key is checked beside it.
//
// Hashing is by a table of one well-mixed random word per byte (tabulation):
// the first slot is the prefix code XOR the byte's word, and the probe goes on
// by a stride, odd, taken from other bits of the same word (double hashing).
// The pairs of one byte never share a first slot, so the long runs of codes
// that repetitive data makes (each prefix the code just made) fill separate
// slots; pairs of different bytes that meet part at once along their own
// strides, where a probe by single steps would walk along such a run. The
// prefix code reaches the slot by one XOR, which keeps the chain of dependent
// operations from byte to byte short.
static_assert(CM_LZW_MAX_CMP_BITS <= 16, "a slot holds the code of the widest stream");

uint32_t hashSlots(uint32_t maxBits) { return 8u << maxBits; }

// The finaliser of a 64-bit mixing function, taken down to 32 bits.
constexpr uint32_t mixWord(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return static_cast<uint32_t>((x ^ (x >> 31)) >> 32);
}

// Bits 0-14 place the byte's pairs; bits 16-30 give their stride.
constexpr std::array<uint32_t, 256> byteWords() {
  std::array<uint32_t, 256> t{};
  for (uint32_t c = 0; c < 256; c++) t[c] = mixWord(c);
  return t;
}
constexpr std::array<uint32_t, 256> kByteWord = byteWords();
constexpr uint32_t kStrideShift = 16;

constexpr int32_t kClearCode = 256;
constexpr int32_t kFirstFreeCode = 257;
constexpr int32_t kFlushCode = -1;  // OutputCode: write what the group holds
constexpr uint32_t kInitBits = 9;

enum : uint32_t {
  kWorking = 0,
  kStart = 1,
  kResumeFull = 2,
  kResumeClearOwed = 3,
  kResumeFlushOwed = 4,
  kNeedInput = 5,
  kFinished = 6,
};

}  // namespace

struct cmCompressState_t {
  uint32_t hashSize;  // slots of htab, a power of two
  uint32_t numBits;
  uint32_t maxBits;
  int32_t maxCode;     // largest code of the current width
  int32_t maxMaxCode;  // 2^maxBits: the table is full when the next free code reaches it
  int32_t freeEnt;
  unsigned char* outBuf;
  uint32_t inOffset;
  uint32_t outOffset;
  uint32_t outLen;
  uint8_t bitOffset;  // bits used in the group
  uint16_t* htab;     // a code, 0 when the slot is empty
  uint32_t* codeKey;  // by code: its key
  uint32_t pending;  // the group buffer holds bytes that did not fit the last output buffer
  uint32_t compressState;
  int32_t prefix;
  // The group as it goes out. Its bytes behind the last code keep what earlier
  // groups left there, and show in the stream when a group is written whole
  // before it is full, so only the bytes that codes reach are ever stored.
  unsigned char groupBuf[CM_LZW_MAX_CMP_BITS];
  uint32_t tabCapacity;  // slots allocated in htab
  // The group's codes are gathered in a word and stored four bytes at a time:
  // groupBuf holds the first groupStored bytes, groupBits the bits behind them.
  uint64_t groupBits;
  uint32_t groupStored;
};

namespace {

void clearHashTable(cmCompressState_t* st) { memset(st->htab, 0, st->hashSize * sizeof(uint16_t)); }

uint32_t roomLeft(const cmCompressState_t* st) { return st->outLen - st->outOffset; }

void copyGroup(cmCompressState_t* st, uint32_t count) {
  memcpy(st->outBuf + st->outOffset, st->groupBuf, count);
  st->outOffset += count;
}

// The group's bytes as the codes placed so far (bitOffset bits) leave them,
// in two steps: gatherCode adds a code to the bits gathered behind the
// groupStored bytes already in the buffer and stores four more bytes once they
// are whole (a code reaches at most 12 bits past the 31 gathered before it);
// storeGathered writes the gathered bits' bytes, the last one with zeros above
// its bits, and nothing beyond.
[[gnu::always_inline]] inline void gatherCode(unsigned char* groupBuf, uint64_t& groupBits,
                                              uint32_t& groupStored, uint32_t bitOffset, uint32_t numBits,
                                              uint32_t code) {
  const uint32_t gathered = bitOffset - groupStored * 8;
  groupBits |= static_cast<uint64_t>(code) << gathered;
  if (gathered + numBits < 32) return;
  unsigned char* p = groupBuf + groupStored;
  p[0] = static_cast<unsigned char>(groupBits);
  p[1] = static_cast<unsigned char>(groupBits >> 8);
  p[2] = static_cast<unsigned char>(groupBits >> 16);
  p[3] = static_cast<unsigned char>(groupBits >> 24);
  groupBits >>= 32;
  groupStored += 4;
}

[[gnu::always_inline]] inline void storeGathered(unsigned char* groupBuf, uint64_t groupBits,
                                                 uint32_t groupStored, uint32_t bitOffset) {
  const uint32_t end = (bitOffset + 7u) / 8u;
  for (uint32_t i = groupStored; i < end; i++, groupBits >>= 8)
    groupBuf[i] = static_cast<unsigned char>(groupBits);
}

// A whole group (9 to 12 bytes) as two overlapping 8-byte copies.
[[gnu::always_inline]] inline void copyWholeGroup(unsigned char* out, const unsigned char* groupBuf,
                                                  uint32_t n) {
  memcpy(out, groupBuf, 8);
  memcpy(out + n - 8, groupBuf + n - 8, 8);
}

void copyWholeGroup(cmCompressState_t* st) {
  copyWholeGroup(st->outBuf + st->outOffset, st->groupBuf, st->numBits);
  st->outOffset += st->numBits;
}

void startGroup(cmCompressState_t* st) {
  st->bitOffset = 0;
  st->groupBits = 0;
  st->groupStored = 0;
}

void storeGroup(cmCompressState_t* st) {
  storeGathered(st->groupBuf, st->groupBits, st->groupStored, st->bitOffset);
}

// Bytes held over from the last output buffer go first; they always fit,
// since they are at most one group and every output buffer holds one.
[[gnu::always_inline]] inline void copyPendingGroup(cmCompressState_t* st) {
  if (!st->pending) return;
  uint32_t count = (st->bitOffset + 7u) / 8u;
  assert(count <= roomLeft(st));
  copyGroup(st, count);
  startGroup(st);
  st->pending = 0;
}

void placeCode(cmCompressState_t* st, int32_t code) {
  gatherCode(st->groupBuf, st->groupBits, st->groupStored, st->bitOffset, st->numBits,
             static_cast<uint32_t>(code));
  st->bitOffset = static_cast<uint8_t>(st->bitOffset + st->numBits);
}

void changeWidth(cmCompressState_t* st, bool clear) {
  if (clear) {
    st->numBits = kInitBits;
    st->maxCode = (1 << kInitBits) - 1;
    return;
  }
  st->numBits++;
  st->maxCode = st->numBits == st->maxBits ? st->maxMaxCode : (1 << st->numBits) - 1;
  if (TR_COMPRESSDETAIL) trPrintf(__FILE__, __LINE__, "OutputCode: increasing numBits to %u\n", st->numBits);
}

// The end-of-stream flush: the group's used bytes only.
int32_t flushGroup(cmCompressState_t* st) {
  copyPendingGroup(st);
  if (st->bitOffset == 0) return st->pending ? CM_OUTPUT_FULL : CM_NO_ERROR;
  storeGroup(st);
  uint32_t count = (st->bitOffset + 7u) / 8u;
  if (roomLeft(st) > count) {
    copyGroup(st, count);
    startGroup(st);
    st->pending = 0;
    return CM_NO_ERROR;
  }
  st->pending = 1;
  return CM_OUTPUT_FULL;
}

// Writes one code into the group buffer and the group to the output when it
// is due and fits (the room must exceed the bytes to copy); CM_OUTPUT_FULL
// when bytes are held over for the next output buffer.
int32_t OutputCode(cmCompressState_t* st, int32_t code) {
  if (code == kFlushCode) return flushGroup(st);
  copyPendingGroup(st);
  placeCode(st, code);
  uint32_t groupBits = st->numBits * 8;
  if (st->bitOffset == groupBits) {
    storeGroup(st);
    if (roomLeft(st) > st->numBits) {
      copyWholeGroup(st);
      startGroup(st);
    } else {
      st->pending = 1;
    }
  }
  if (st->freeEnt > st->maxCode || code == kClearCode) {
    // A width change writes the group whole at its old width.
    if (st->bitOffset > 0) {
      storeGroup(st);
      if (roomLeft(st) > st->numBits) {
        copyWholeGroup(st);
        startGroup(st);
      } else {
        st->pending = 1;
        st->bitOffset = static_cast<uint8_t>(groupBits);
      }
    }
    changeWidth(st, code == kClearCode);
  }
  return st->pending ? CM_OUTPUT_FULL : CM_NO_ERROR;
}

int answer(cmCompressState_t* st, int32_t statusValue, uint32_t* outActSize, int32_t* status) {
  *status = statusValue;
  *outActSize = st->outOffset;
  return 0;
}

// The fields the main loop changes for most codes, kept in registers; the
// codes that change the width, meet a held-over group or end a group that
// does not fit go through OutputCode on the state.
struct HotFields {
  int32_t freeEnt;
  int32_t maxCode;
  uint32_t numBits;
  uint32_t bitOffset;
  uint32_t groupStored;
  uint64_t groupBits;
  uint32_t outOffset;
  uint32_t outLen;
  bool pending;

  explicit HotFields(const cmCompressState_t* st) { load(st); }
  void load(const cmCompressState_t* st) {
    freeEnt = st->freeEnt;
    maxCode = st->maxCode;
    numBits = st->numBits;
    bitOffset = st->bitOffset;
    groupStored = st->groupStored;
    groupBits = st->groupBits;
    outOffset = st->outOffset;
    outLen = st->outLen;
    pending = st->pending != 0;
  }
  void save(cmCompressState_t* st) const {
    st->freeEnt = freeEnt;
    st->bitOffset = static_cast<uint8_t>(bitOffset);
    st->groupStored = groupStored;
    st->groupBits = groupBits;
    st->outOffset = outOffset;
  }
  // OutputCode for a code that leaves the width as it is, with no group held
  // over and, when it ends its group, room for it: false leaves the code to
  // OutputCode.
  bool placeInGroup(cmCompressState_t* st, uint32_t code) {
    const uint32_t next = bitOffset + numBits;
    const bool ends = next == 8 * numBits;
    if (pending || freeEnt > maxCode || (ends && outLen - outOffset <= numBits)) return false;
    gatherCode(st->groupBuf, groupBits, groupStored, bitOffset, numBits, code);
    bitOffset = next;
    if (!ends) return true;
    storeGathered(st->groupBuf, groupBits, groupStored, bitOffset);
    copyWholeGroup(st->outBuf + outOffset, st->groupBuf, numBits);
    outOffset += numBits;
    bitOffset = 0;
    groupStored = 0;
    groupBits = 0;
    return true;
  }
  int32_t outputCode(cmCompressState_t* st, int32_t code) {
    save(st);
    const int32_t result = OutputCode(st, code);
    load(st);
    return result;
  }
};

int mainLoop(cmCompressState_t* st, const unsigned char* in, uint32_t inLen, uint32_t* outActSize,
             int32_t* status) {
  st->compressState = kWorking;
  uint16_t* const htab = st->htab;
  uint32_t* const codeKey = st->codeKey;
  const uint32_t mask = st->hashSize - 1;
  const int32_t maxMaxCode = st->maxMaxCode;
  uint32_t prefix = static_cast<uint32_t>(st->prefix);
  const unsigned char* p = in + st->inOffset;
  const unsigned char* const end = in + inLen;
  HotFields hot(st);
  while (p < end) {
    const uint32_t c = *p++;
    const uint32_t word = kByteWord[c];
    const uint32_t key = prefix << 8 | c;
    // Both below the table size, so that the slot needs no mask.
    uint32_t slot = prefix ^ (word & mask);
    uint32_t entry;
    while ((entry = htab[slot]) != 0 && codeKey[entry] != key)
      slot = (slot + ((word >> kStrideShift) | 1)) & mask;
    if (entry != 0) {
      prefix = entry;
      continue;
    }

    bool full = false;
    if (!hot.placeInGroup(st, prefix))
      full = hot.outputCode(st, static_cast<int32_t>(prefix)) == CM_OUTPUT_FULL;
    prefix = c;
    bool clearOwed = false;
    if (hot.freeEnt < maxMaxCode) {
      const int32_t code = hot.freeEnt++;
      codeKey[code] = key;
      htab[slot] = static_cast<uint16_t>(code);
    } else {
      // The table is full: start a new one at once (no ratio check).
      clearHashTable(st);
      hot.freeEnt = kFirstFreeCode;
      if (full)
        clearOwed = true;
      else
        full = hot.outputCode(st, kClearCode) == CM_OUTPUT_FULL;
    }
    if (full) {
      hot.save(st);
      st->prefix = static_cast<int32_t>(prefix);
      st->inOffset = static_cast<uint32_t>(p - in);
      st->compressState = clearOwed ? kResumeClearOwed : kResumeFull;
      return answer(st, CM_OUTPUT_FULL, outActSize, status);
    }
  }
  hot.save(st);
  st->prefix = static_cast<int32_t>(prefix);
  st->inOffset = static_cast<uint32_t>(p - in);
  st->compressState = kNeedInput;
  return answer(st, CM_NEED_INPUT, outActSize, status);
}

void takeOutput(cmCompressState_t* st, unsigned char* out, uint32_t outLen) {
  st->outBuf = out;
  st->outLen = outLen;
  st->outOffset = 0;
}

int finishStream(cmCompressState_t* st, uint32_t* outActSize, int32_t* status) {
  if (OutputCode(st, st->prefix) == CM_OUTPUT_FULL || OutputCode(st, kFlushCode) == CM_OUTPUT_FULL)
    st->compressState = kResumeFlushOwed;
  else
    st->compressState = kFinished;
  return answer(st, CM_OUTPUT_FULL, outActSize, status);
}

}  // namespace

cmCompress_t* cmNewCompression(void) {
  auto* handle = static_cast<cmCompress_t*>(vltMalloc(sizeof(cmCompress_t), __FILE__, __LINE__));
  if (handle == nullptr) return nullptr;
  handle->priv =
      static_cast<cmCompressState_t*>(vltCalloc(1, sizeof(cmCompressState_t), __FILE__, __LINE__));
  if (handle->priv == nullptr) {
    vltFree(handle, __FILE__, __LINE__);
    return nullptr;
  }
  handle->init = cmInitCompress;
  handle->compress = cmCompressData;
  handle->end = cmEndCompress;
  return handle;
}

void cmDeleteCompression(cmCompress_t* handle) {
  if (handle == nullptr) return;
  handle->end(handle);
  vltFree(handle->priv, __FILE__, __LINE__);
  vltFree(handle, __FILE__, __LINE__);
}

int cmInitCompress(cmCompress_t* handle, uint16_t maxBits) {
  cmCompressState_t* st = handle->priv;
  uint32_t bits = maxBits < 10 ? kInitBits : maxBits >= CM_LZW_MAX_CMP_BITS ? CM_LZW_MAX_CMP_BITS : maxBits;
  uint32_t size = hashSlots(bits);
  // The tables are kept across initialisations, but grow when a wider stream
  // needs larger ones than those kept.
  if (st->htab == nullptr || st->tabCapacity < size) {
    cmEndCompress(handle);
    st->htab = static_cast<uint16_t*>(vltMalloc(size * sizeof(uint16_t), __FILE__, __LINE__));
    st->codeKey = static_cast<uint32_t*>(vltMalloc((1u << bits) * sizeof(uint32_t), __FILE__, __LINE__));
    if (st->htab == nullptr || st->codeKey == nullptr) {
      cmEndCompress(handle);
      return core::kCmRcNoMemory;
    }
    st->tabCapacity = size;
  }
  st->hashSize = size;
  st->maxBits = bits;
  st->numBits = kInitBits;
  st->maxCode = (1 << kInitBits) - 1;
  st->maxMaxCode = 1 << bits;
  st->freeEnt = kFirstFreeCode;
  st->outOffset = 0;
  // A stream left unfinished still has codes gathered; they go where the
  // group buffer would have had them (a held-over group is stored already).
  if (!st->pending) storeGroup(st);
  startGroup(st);
  st->pending = 0;
  st->compressState = kStart;
  clearHashTable(st);
  return 0;
}

int cmCompressData(cmCompress_t* handle, const unsigned char* in, uint32_t inLen,
                   unsigned char* out, uint32_t outLen, uint32_t* outActSize, int32_t* status) {
  if (handle == nullptr || outActSize == nullptr || status == nullptr)
    return core::kCmRcBadParameter;
  cmCompressState_t* st = handle->priv;
  if (st->compressState < kStart || st->compressState > kFinished) {
    trLogPrintf(__FILE__, __LINE__, TR_COMPRESS,
                "cmCompressData: invalid compress state: compressState = %d\n",
                static_cast<int>(st->compressState));
    return core::kCmRcInvalidState;
  }
  // A held-over group or the header would overrun a smaller buffer.
  if (out == nullptr || outLen < CM_LZW_MAX_CMP_BITS) return core::kCmRcBadParameter;
  const bool noInput = in == nullptr || inLen == 0;

  switch (st->compressState) {
    case kStart:
      if (noInput) {
        st->compressState = kFinished;
        *outActSize = 0;
        *status = CM_FINISHED;
        return core::kCmRcNoMoreData;
      }
      takeOutput(st, out, outLen);
      st->outBuf[0] = 0xF1;
      st->outBuf[1] = 0xD9;
      st->outBuf[2] = static_cast<unsigned char>(0xC0 | st->maxBits);
      st->outOffset = 3;
      st->prefix = in[0];
      st->inOffset = 1;
      return mainLoop(st, in, inLen, outActSize, status);

    case kResumeFull:
      takeOutput(st, out, outLen);
      return mainLoop(st, in, inLen, outActSize, status);

    case kResumeClearOwed:
      takeOutput(st, out, outLen);
      // The held-over group and the clear group may not both fit a small
      // buffer: then the clear group waits for the next one.
      if (OutputCode(st, kClearCode) == CM_OUTPUT_FULL) {
        st->compressState = kResumeFull;
        return answer(st, CM_OUTPUT_FULL, outActSize, status);
      }
      return mainLoop(st, in, inLen, outActSize, status);

    case kResumeFlushOwed: {
      takeOutput(st, out, outLen);
      [[maybe_unused]] int32_t flushed = OutputCode(st, kFlushCode);
      assert(flushed == CM_NO_ERROR);
      st->compressState = kFinished;
      return answer(st, CM_OUTPUT_FULL, outActSize, status);
    }

    case kNeedInput:
      // The output buffer is handed over again and filled on from its offset.
      if (st->outOffset > outLen) return core::kCmRcBadParameter;
      st->outBuf = out;
      st->outLen = outLen;
      if (noInput) return finishStream(st, outActSize, status);
      st->inOffset = 0;
      return mainLoop(st, in, inLen, outActSize, status);

    default:  // kFinished
      *outActSize = 0;
      *status = CM_FINISHED;
      return core::kCmRcNoMoreData;
  }
}

void cmEndCompress(cmCompress_t* handle) {
  cmCompressState_t* st = handle->priv;
  if (st->htab != nullptr) vltFree(st->htab, __FILE__, __LINE__);
  if (st->codeKey != nullptr) vltFree(st->codeKey, __FILE__, __LINE__);
  st->htab = nullptr;
  st->codeKey = nullptr;
  st->tabCapacity = 0;
  // Without tables the handle must be initialised again before use.
  st->compressState = kWorking;
}
