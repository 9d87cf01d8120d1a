// The LZW writer: always writes the version-2 layout (see lzw.h), with codes
// of 9 to 12 bits.
#include <cassert>
#include <cstring>

#include "common/core/lzw.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

// Hash-table sizes (primes) by maxBits - 9; the writer uses the first four.
constexpr uint32_t tabSizeArr[] = {631, 1277, 2503, 5003, 10007, 20011, 40031, 80071};

// rightBitMask[n] keeps the low n bits of a byte, leftBitMask[n] the rest.
constexpr unsigned char rightBitMask[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};
constexpr unsigned char leftBitMask[9] = {0xFF, 0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80, 0x00};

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
  uint32_t hashSize;
  uint32_t numBits;
  uint32_t maxBits;
  int32_t maxCode;     // largest code of the current width
  int32_t maxMaxCode;  // 2^maxBits: the table is full when the next free code reaches it
  int32_t freeEnt;
  unsigned char* outBuf;
  uint32_t inOffset;
  uint32_t outOffset;
  uint32_t outLen;
  uint8_t bitOffset;  // bits used in the group buffer
  int32_t* htab;      // key (byte << 16 | prefix code), -1 when the slot is empty
  uint16_t* codetab;
  uint32_t pending;  // the group buffer holds bytes that did not fit the last output buffer
  uint32_t compressState;
  uint32_t hashShift;
  int32_t prefix;
  unsigned char groupBuf[CM_LZW_MAX_CMP_BITS];
  uint32_t tabCapacity;  // entries allocated in htab and codetab
};

namespace {

void clearHashTable(cmCompressState_t* st) {
  memset(st->htab, 0xFF, st->hashSize * sizeof(int32_t));
}

uint32_t roomLeft(const cmCompressState_t* st) { return st->outLen - st->outOffset; }

void copyGroup(cmCompressState_t* st, uint32_t count) {
  memcpy(st->outBuf + st->outOffset, st->groupBuf, count);
  st->outOffset += count;
}

// Bytes held over from the last output buffer go first; they always fit,
// since they are at most one group and every output buffer holds one.
void copyPendingGroup(cmCompressState_t* st) {
  if (!st->pending) return;
  uint32_t count = (st->bitOffset + 7u) / 8u;
  assert(count <= roomLeft(st));
  copyGroup(st, count);
  st->bitOffset = 0;
  st->pending = 0;
}

void placeCode(cmCompressState_t* st, int32_t code) {
  uint32_t bits = st->numBits;
  uint32_t value = static_cast<uint32_t>(code);
  uint32_t shift = st->bitOffset & 7u;
  unsigned char* bp = st->groupBuf + (st->bitOffset >> 3);
  *bp = static_cast<unsigned char>((*bp & rightBitMask[shift]) | ((value << shift) & leftBitMask[shift]));
  bp++;
  bits -= 8 - shift;
  value >>= 8 - shift;
  if (bits >= 8) {
    *bp++ = static_cast<unsigned char>(value);
    value >>= 8;
    bits -= 8;
  }
  if (bits > 0) *bp = static_cast<unsigned char>(value);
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
  uint32_t count = (st->bitOffset + 7u) / 8u;
  if (roomLeft(st) > count) {
    copyGroup(st, count);
    st->bitOffset = 0;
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
    if (roomLeft(st) > st->numBits) {
      copyGroup(st, st->numBits);
      st->bitOffset = 0;
    } else {
      st->pending = 1;
    }
  }
  if (st->freeEnt > st->maxCode || code == kClearCode) {
    // A width change writes the group whole at its old width.
    if (st->bitOffset > 0) {
      if (roomLeft(st) > st->numBits) {
        copyGroup(st, st->numBits);
        st->bitOffset = 0;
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

// Looks the pair (prefix, c) up; true with its slot's code as the new prefix
// when found, else false with *slot the empty slot for it.
bool findString(cmCompressState_t* st, int32_t key, uint32_t c, uint32_t* slot) {
  int32_t i = static_cast<int32_t>((c << st->hashShift) ^ static_cast<uint32_t>(st->prefix));
  const int32_t size = static_cast<int32_t>(st->hashSize);
  if (st->htab[i] == key) {
    st->prefix = st->codetab[i];
    return true;
  }
  if (st->htab[i] >= 0) {
    int32_t step = i == 0 ? 1 : size - i;
    do {
      i -= step;
      if (i < 0) i += size;
      if (st->htab[i] == key) {
        st->prefix = st->codetab[i];
        return true;
      }
    } while (st->htab[i] >= 0);
  }
  *slot = static_cast<uint32_t>(i);
  return false;
}

int mainLoop(cmCompressState_t* st, const unsigned char* in, uint32_t inLen, uint32_t* outActSize,
             int32_t* status) {
  st->compressState = kWorking;
  while (st->inOffset < inLen) {
    uint32_t c = in[st->inOffset++];
    int32_t key = static_cast<int32_t>((c << 16) | static_cast<uint32_t>(st->prefix));
    uint32_t slot = 0;
    if (findString(st, key, c, &slot)) continue;

    bool full = OutputCode(st, st->prefix) == CM_OUTPUT_FULL;
    st->prefix = static_cast<int32_t>(c);
    bool clearOwed = false;
    if (st->freeEnt < st->maxMaxCode) {
      st->codetab[slot] = static_cast<uint16_t>(st->freeEnt++);
      st->htab[slot] = key;
    } else {
      // The table is full: start a new one at once (no ratio check).
      clearHashTable(st);
      st->freeEnt = kFirstFreeCode;
      if (full)
        clearOwed = true;
      else
        full = OutputCode(st, kClearCode) == CM_OUTPUT_FULL;
    }
    if (full) {
      st->compressState = clearOwed ? kResumeClearOwed : kResumeFull;
      return answer(st, CM_OUTPUT_FULL, outActSize, status);
    }
  }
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
  uint32_t size = tabSizeArr[bits - kInitBits];
  // The tables are kept across initialisations, but grow when a wider stream
  // needs a larger hash table than the one kept.
  if (st->htab == nullptr || st->tabCapacity < size) {
    cmEndCompress(handle);
    st->htab = static_cast<int32_t*>(vltMalloc(size * sizeof(int32_t), __FILE__, __LINE__));
    st->codetab = static_cast<uint16_t*>(vltMalloc(size * sizeof(uint16_t), __FILE__, __LINE__));
    if (st->htab == nullptr || st->codetab == nullptr) {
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
  st->bitOffset = 0;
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
      st->hashShift = st->maxBits - 8;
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
  if (st->codetab != nullptr) vltFree(st->codetab, __FILE__, __LINE__);
  st->htab = nullptr;
  st->codetab = nullptr;
  st->tabCapacity = 0;
  // Without tables the handle must be initialised again before use.
  st->compressState = kWorking;
}
