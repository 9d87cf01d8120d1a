// The LZW reader: version-2 streams and the older version-1 layout (see
// lzw.h), codes of 9 up to the configured width (at most 16 bits).
#include <cassert>
#include <cstring>

#include "common/core/lzw.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

constexpr int32_t kClearCode = 256;
constexpr int32_t kFirstFreeCode = 257;
constexpr uint32_t kInitBits = 9;
constexpr uint32_t kGroupMax = CM_LZW_MAX_EXP_BITS;  // bytes of the widest group
constexpr int32_t kNeedMore = -1;                    // GetCode: the group is incomplete
constexpr int32_t kEndOfData = -2;                   // GetCode: no further code

enum : uint32_t {
  kWorking = 0,
  kStart = 1,
  kNeedInputFirst = 2,
  kNeedInput = 3,
  kOutputFull = 4,
  kFinished = 5,
};

}  // namespace

struct cmExpandState_t {
  uint32_t numBits;
  uint32_t maxBits;        // configured at initialisation, then the stream's
  uint32_t streamMaxBits;  // from the header
  uint32_t clearFlag;
  uint16_t* prefix;
  unsigned char* suffix;
  unsigned char* stack;
  // Bytes of each code's string, or 0 while it is not known to be whole: an
  // entry is trusted only when every entry on its prefix chain was made since
  // the stream started or last cleared (the slot filled behind a clear names a
  // code of the table before it, which a damaged stream can make a loop of).
  uint16_t* length;
  const unsigned char* inBuf;
  int32_t maxCode;     // largest code of the current width
  int32_t maxMaxCode;  // 2^streamMaxBits: no entries are added from there on
  int32_t freeEnt;
  uint32_t state;
  uint32_t inOffset;
  uint32_t inLen;
  uint32_t missing;  // bytes of the current group still to come
  uint32_t tableSize;
  int32_t groupSize;  // usable bit positions: a code may start below this
  int32_t bitOffset;
  uint32_t stackTop;
  int32_t finChar;
  int32_t oldCode;
  uint32_t outCount;
  // A group and three bytes behind it for the word load of its last code.
  unsigned char group[kGroupMax + 3];
  uint32_t groupBytes;  // bytes in group so far
  uint32_t version1;
  int32_t codesRead;
  // Version-1 extras: the last group of the widest codes before the table
  // filled, and the bytes of a cut clear group that belong to the groups after it.
  unsigned char saved[kGroupMax];
  uint32_t carryPos;
  uint32_t carryCount;
  uint32_t groupCount;  // groups started since the last width change or clear
  unsigned char header[3];
  uint32_t headerCount;
  uint32_t outOfSequence;  // codes tolerated under TEST_EXPANSIONRETRYLIMIT, this stream
  uint32_t afterClear;     // a clear was read, the code behind it not yet
};

namespace {

bool noInput(const cmExpandState_t* st) { return st->inBuf == nullptr || st->inLen == 0; }

void takeInput(cmExpandState_t* st, const unsigned char* in, uint32_t inLen) {
  st->inBuf = in;
  st->inLen = in == nullptr ? 0 : inLen;
  st->inOffset = 0;
}

// The group count at which a version-1 group of the widest codes is saved:
// the number of such groups before the table fills.
uint32_t saveAtGroup(const cmExpandState_t* st) {
  return st->maxBits >= kInitBits ? 1u << (st->maxBits - 4) : 0;
}

// Version 1: a writer may have cut the clear group after two bytes. If the
// rest of the group differs from the saved group, the writer wrote the next
// groups there, and those bytes are read again.
void checkClearGroupV1(cmExpandState_t* st) {
  uint32_t n = st->maxBits < st->groupBytes ? st->maxBits : st->groupBytes;
  if (n <= 2) return;
  if (memcmp(st->group + 2, st->saved + 2, n - 2) == 0) return;
  memmove(st->saved, st->group + 2, n - 2);
  st->carryPos = 0;
  st->carryCount = n - 2;
}

void startGroup(cmExpandState_t* st) {
  if (st->freeEnt > st->maxCode) {
    st->numBits++;
    st->maxCode = st->numBits == st->maxBits ? st->maxMaxCode : (1 << st->numBits) - 1;
    st->groupCount = 0;
  }
  if (st->clearFlag) {
    st->numBits = kInitBits;
    st->maxCode = (1 << kInitBits) - 1;
    st->clearFlag = 0;
    if (st->version1) {
      st->groupCount = 0;
      checkClearGroupV1(st);
    }
  }
  st->groupBytes = 0;
  st->bitOffset = 0;
  st->missing = st->numBits;
  st->groupCount++;
}

// Takes the group's missing bytes from the carry bytes, then from the input.
void fillGroup(cmExpandState_t* st) {
  while (st->missing > 0 && st->carryCount > 0) {
    st->group[st->groupBytes++] = st->saved[st->carryPos++];
    st->carryCount--;
    st->missing--;
  }
  if (st->missing > 0 && !noInput(st)) {
    uint32_t avail = st->inLen - st->inOffset;
    uint32_t n = avail < st->missing ? avail : st->missing;
    memcpy(st->group + st->groupBytes, st->inBuf + st->inOffset, n);
    st->groupBytes += n;
    st->inOffset += n;
    st->missing -= n;
  }
  if (st->missing > 0) return;
  st->groupSize = static_cast<int32_t>(st->groupBytes * 8 - st->numBits + 1);
  if (st->version1 && st->groupCount == saveAtGroup(st)) memcpy(st->saved, st->group, st->maxBits);
}

// A code of up to 16 bits at a shift of up to 7 lies within one 32-bit word.
[[gnu::always_inline]] inline int32_t extractCode(cmExpandState_t* st) {
  const unsigned char* p = st->group + (static_cast<uint32_t>(st->bitOffset) >> 3);
  const uint32_t word = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                        static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  const uint32_t code = (word >> (static_cast<uint32_t>(st->bitOffset) & 7u)) & ((1u << st->numBits) - 1);
  st->bitOffset += static_cast<int32_t>(st->numBits);
  return static_cast<int32_t>(code);
}

// The next code, kNeedMore when the input ran out inside a group, or
// kEndOfData. With the end of the data marked, an incomplete group is used
// with the bytes it has.
int32_t GetCode(cmExpandState_t* st) {
  st->codesRead++;
  if (st->missing == 0 &&
      (st->clearFlag || st->bitOffset >= st->groupSize || st->freeEnt > st->maxCode))
    startGroup(st);
  if (st->missing > 0) {
    fillGroup(st);
    if (st->missing > 0) {
      if (!noInput(st)) return kNeedMore;
      if (st->groupBytes == 0) return kEndOfData;
      st->missing = 0;
      st->groupSize = static_cast<int32_t>(st->groupBytes * 8) - static_cast<int32_t>(st->numBits) + 1;
    }
  }
  if (st->bitOffset >= st->groupSize) return kEndOfData;
  return extractCode(st);
}

// GetCode for the code that lies whole in the current group (seven codes in
// eight), inlined into the loop; every other case goes to GetCode.
[[gnu::always_inline]] inline int32_t nextCode(cmExpandState_t* st) {
  if (st->missing == 0 && !st->clearFlag && st->bitOffset < st->groupSize && st->freeEnt <= st->maxCode) {
    st->codesRead++;
    return extractCode(st);
  }
  return GetCode(st);
}

int answer(cmExpandState_t* st, uint32_t nextState, int32_t statusValue, uint32_t* outActSize,
           int32_t* status) {
  st->state = nextState;
  *status = statusValue;
  *outActSize = st->outCount;
  return 0;
}

int answerNoCode(cmExpandState_t* st, int32_t code, uint32_t* outActSize, int32_t* status) {
  if (code == kNeedMore) return answer(st, kNeedInput, CM_NEED_INPUT, outActSize, status);
  return answer(st, kFinished, CM_OUTPUT_FULL, outActSize, status);
}

void logOutOfSequence(const cmExpandState_t* st, int32_t code) {
  trLogPrintf(__FILE__, __LINE__, TR_COMPRESS,
              "The %ldth code was found to be out of sequence.\nThe code (%d) was greater than "
              "(%d), the next available slot in the string table.\n",
              static_cast<long>(st->codesRead), code, st->freeEnt);
}

// A code beyond the next free one cannot come from a writer: the object is
// damaged. Only the test flag keeps the old tolerance (replace the code and go
// on), up to its value per stream. Returns false when the call must end.
bool tolerateOutOfSequence(cmExpandState_t* st, int32_t code) {
  logOutOfSequence(st, code);
  if (!TEST_EXPANSIONRETRYLIMIT.on) return false;
  return ++st->outOfSequence <= TEST_EXPANSIONRETRYLIMIT.value;
}

bool push(cmExpandState_t* st, int32_t byte) {
  if (st->stackTop >= st->tableSize) return false;
  st->stack[st->stackTop++] = static_cast<unsigned char>(byte);
  return true;
}

// Every entry above the literals becomes untrusted (see length).
void forgetLengths(cmExpandState_t* st) {
  if (st->maxMaxCode > kClearCode)
    memset(st->length + kClearCode, 0, static_cast<size_t>(st->maxMaxCode - kClearCode) * sizeof(uint16_t));
}

// Writes the string of code, followed by the last first byte when the code is
// the one not yet in the table, straight to its place in the output, from its
// last byte back along the prefix chain. False, with nothing written, when the
// length is not known or the output has no room for it: the stack takes it.
[[gnu::always_inline]] inline bool writeString(cmExpandState_t* st, unsigned char* out, uint32_t outLen,
                                               int32_t code, bool withFinChar) {
  assert(st->stackTop == 0);
  const uint32_t len = st->length[code];
  const uint32_t total = len + (withFinChar ? 1 : 0);
  if (len == 0 || total > outLen - st->outCount) return false;
  const uint16_t* const prefix = st->prefix;
  const unsigned char* const suffix = st->suffix;
  unsigned char* const first = out + st->outCount;
  if (withFinChar) first[len] = static_cast<unsigned char>(st->finChar);
  uint32_t c = static_cast<uint32_t>(code);
  for (unsigned char* p = first + len - 1; p > first; p--) {
    const unsigned char byte = suffix[c];
    c = prefix[c];
    *p = byte;
  }
  assert(c < 256);
  *first = suffix[c];
  st->finChar = suffix[c];
  st->outCount += total;
  return true;
}

[[gnu::always_inline]] inline void addEntry(cmExpandState_t* st) {
  const int32_t e = st->freeEnt++;
  st->prefix[e] = static_cast<uint16_t>(st->oldCode);
  st->suffix[e] = static_cast<unsigned char>(st->finChar);
  // A trusted chain is strictly falling (each entry names an older one), so
  // the length stays below the code and fits.
  const uint16_t len = st->length[st->oldCode];
  st->length[e] = len == 0 ? 0 : static_cast<uint16_t>(len + 1);
}

int expandLoop(cmExpandState_t* st, unsigned char* out, uint32_t outLen, uint32_t* outActSize,
               int32_t* status) {
  st->state = kWorking;
  for (;;) {
    while (st->stackTop > 0 && st->outCount < outLen) out[st->outCount++] = st->stack[--st->stackTop];
    if (st->outCount >= outLen) return answer(st, kOutputFull, CM_OUTPUT_FULL, outActSize, status);

    int32_t code = nextCode(st);
    if (code < 0) return answerNoCode(st, code, outActSize, status);
    if (code == kClearCode && !st->afterClear) {
      for (int i = 0; i < 256; i++) st->prefix[i] = 0;
      st->clearFlag = 1;
      st->freeEnt = kFirstFreeCode - 1;  // the next code fills slot 256, a dummy
      forgetLengths(st);
      // The code behind a clear is never taken for another clear, also when
      // it comes in a later call.
      st->afterClear = 1;
      code = GetCode(st);
      if (code < 0) return answerNoCode(st, code, outActSize, status);
    }
    st->afterClear = 0;
    if (code > st->freeEnt) {
      if (!tolerateOutOfSequence(st, code)) return core::kCmRcCorrupt;
      code = st->freeEnt;
    }
    const int32_t inCode = code;
    const bool notYetInTable = code == st->freeEnt;
    if (notYetInTable) {
      // A writer adds no entry once the table is full, so it never sends the
      // free code then.
      if (st->freeEnt >= st->maxMaxCode) {
        logOutOfSequence(st, code);
        return core::kCmRcCorrupt;
      }
      code = st->oldCode;
    }
    if (!writeString(st, out, outLen, code, notYetInTable)) {
      if (notYetInTable && !push(st, st->finChar)) return core::kCmRcCorrupt;
      while (code >= 256) {
        if (!push(st, st->suffix[code])) return core::kCmRcCorrupt;
        code = st->prefix[code];
      }
      st->finChar = st->suffix[code];
      if (!push(st, st->finChar)) return core::kCmRcCorrupt;
    }
    if (st->freeEnt < st->maxMaxCode) addEntry(st);
    st->oldCode = inCode;
  }
}

int readFirstCode(cmExpandState_t* st, unsigned char* out, uint32_t outLen, uint32_t* outActSize,
                  int32_t* status) {
  int32_t code = GetCode(st);
  if (code == kNeedMore) return answer(st, kNeedInputFirst, CM_NEED_INPUT, outActSize, status);
  if (code == kEndOfData) return answer(st, kFinished, CM_OUTPUT_FULL, outActSize, status);
  // The first code of a stream is a literal byte.
  if (code > 255) {
    logOutOfSequence(st, code);
    return core::kCmRcCorrupt;
  }
  st->oldCode = code;
  st->finChar = code;
  st->stack[st->stackTop++] = static_cast<unsigned char>(code);
  return expandLoop(st, out, outLen, outActSize, status);
}

// Gathers the three header bytes, over several calls when needed, and checks
// them. Returns -1 when the call is answered with CM_NEED_INPUT or the end,
// 0 to go on reading behind the header, or an error code.
int readHeader(cmExpandState_t* st, uint32_t* outActSize, int32_t* status) {
  if (st->headerCount < 3) {
    if (noInput(st)) {
      // The data ended inside the header: not a stream of ours, unless empty.
      if (st->headerCount > 0) return core::kCmRcNotCompressed;
      answer(st, kFinished, CM_OUTPUT_FULL, outActSize, status);
      return -1;
    }
    uint32_t n = 3 - st->headerCount;
    if (st->inLen < n) n = st->inLen;
    memcpy(st->header + st->headerCount, st->inBuf, n);
    st->headerCount += n;
    st->inOffset = n;
    if (st->inOffset == st->inLen) {
      answer(st, kStart, CM_NEED_INPUT, outActSize, status);
      return -1;
    }
  }
  st->outOfSequence = 0;
  if (st->header[0] != 0xF1 || st->header[1] != 0xD9) return core::kCmRcNotCompressed;
  uint32_t bits = st->header[2] & 0x1Fu;
  st->version1 = (st->header[2] & 0x40) == 0;
  if (bits > st->maxBits) {
    if (TR_COMPRESSDETAIL)
      trPrintf(__FILE__, __LINE__, "cmExpandData: ERROR: %u bit expander unable to expand %u bit data.\n",
               st->maxBits, bits);
    return core::kCmRcTooManyBits;
  }
  st->streamMaxBits = bits;
  st->maxBits = bits;
  st->maxMaxCode = 1 << bits;
  for (int i = 0; i < 256; i++) {
    st->prefix[i] = 0;
    st->suffix[i] = static_cast<unsigned char>(i);
    st->length[i] = 1;
  }
  forgetLengths(st);
  st->freeEnt = kFirstFreeCode;
  return 0;
}

}  // namespace

cmExpand_t* cmNewExpansion(void) {
  auto* handle = static_cast<cmExpand_t*>(vltMalloc(sizeof(cmExpand_t), __FILE__, __LINE__));
  if (handle == nullptr) return nullptr;
  handle->priv =
      static_cast<cmExpandState_t*>(vltCalloc(1, sizeof(cmExpandState_t), __FILE__, __LINE__));
  if (handle->priv == nullptr) {
    vltFree(handle, __FILE__, __LINE__);
    return nullptr;
  }
  handle->init = cmInitExpand;
  handle->expand = cmExpandData;
  handle->end = cmEndExpand;
  return handle;
}

void cmDeleteExpansion(cmExpand_t* handle) {
  if (handle == nullptr) return;
  handle->end(handle);
  vltFree(handle->priv, __FILE__, __LINE__);
  vltFree(handle, __FILE__, __LINE__);
}

int cmInitExpand(cmExpand_t* handle, uint16_t maxBits) {
  cmExpandState_t* st = handle->priv;
  uint32_t bits = maxBits < kInitBits ? kInitBits : maxBits > CM_LZW_MAX_EXP_BITS ? CM_LZW_MAX_EXP_BITS : maxBits;
  uint32_t size = 1u << bits;
  // Kept across initialisations; a wider configuration needs larger tables.
  // Zeroed, so that a damaged stream can only ever reach defined entries.
  if (st->prefix == nullptr || st->tableSize < size) {
    cmEndExpand(handle);
    st->prefix = static_cast<uint16_t*>(vltCalloc(size, sizeof(uint16_t), __FILE__, __LINE__));
    st->suffix = static_cast<unsigned char*>(vltCalloc(size, 1, __FILE__, __LINE__));
    st->stack = static_cast<unsigned char*>(vltCalloc(size, 1, __FILE__, __LINE__));
    st->length = static_cast<uint16_t*>(vltCalloc(size, sizeof(uint16_t), __FILE__, __LINE__));
    if (st->prefix == nullptr || st->suffix == nullptr || st->stack == nullptr || st->length == nullptr) {
      cmEndExpand(handle);
      return core::kCmRcNoMemory;
    }
    st->tableSize = size;
  }
  st->maxBits = bits;
  st->streamMaxBits = 0;
  st->numBits = kInitBits;
  st->maxCode = (1 << kInitBits) - 1;
  st->freeEnt = kFirstFreeCode;
  st->clearFlag = 0;
  st->afterClear = 0;
  st->inBuf = nullptr;
  st->inOffset = 0;
  st->inLen = 0;
  st->missing = 0;
  st->groupSize = 0;
  st->bitOffset = 0;
  st->groupBytes = 0;
  st->stackTop = 0;
  st->outCount = 0;
  st->codesRead = 0;
  st->carryPos = 0;
  st->carryCount = 0;
  st->groupCount = 0;
  memset(st->saved, 0, sizeof st->saved);
  st->headerCount = 0;
  st->outOfSequence = 0;
  st->state = kStart;
  return 0;
}

int cmExpandData(cmExpand_t* handle, const unsigned char* in, uint32_t inLen, unsigned char* out,
                 uint32_t outLen, uint32_t* outActSize, int32_t* status) {
  if (handle == nullptr || outActSize == nullptr || status == nullptr) return core::kCmRcBadParameter;
  cmExpandState_t* st = handle->priv;
  if (st->state < kStart || st->state > kFinished) {
    trLogPrintf(__FILE__, __LINE__, TR_COMPRESS,
                "cmExpandData: invalid compress state: compressState = %d\n", static_cast<int>(st->state));
    return core::kCmRcInvalidState;
  }
  if (out == nullptr || outLen == 0) return core::kCmRcBadParameter;

  switch (st->state) {
    case kStart: {
      takeInput(st, in, inLen);
      st->outCount = 0;
      int rc = readHeader(st, outActSize, status);
      if (rc != 0) return rc < 0 ? 0 : rc;
      return readFirstCode(st, out, outLen, outActSize, status);
    }
    case kNeedInputFirst:
      takeInput(st, in, inLen);
      st->outCount = 0;
      return readFirstCode(st, out, outLen, outActSize, status);
    case kNeedInput:
      // The output buffer is handed over again and filled on from its count.
      if (st->outCount > outLen) return core::kCmRcBadParameter;
      takeInput(st, in, inLen);
      return expandLoop(st, out, outLen, outActSize, status);
    case kOutputFull:
      // The reader goes on in the input it holds.
      st->outCount = 0;
      return expandLoop(st, out, outLen, outActSize, status);
    default:  // kFinished
      if (TR_COMPRESSDETAIL) trPrintf(__FILE__, __LINE__, "cmExpandData: finished.\n");
      *outActSize = 0;
      *status = CM_FINISHED;
      return core::kCmRcNoMoreData;
  }
}

void cmEndExpand(cmExpand_t* handle) {
  cmExpandState_t* st = handle->priv;
  if (st->prefix != nullptr) vltFree(st->prefix, __FILE__, __LINE__);
  if (st->suffix != nullptr) vltFree(st->suffix, __FILE__, __LINE__);
  if (st->stack != nullptr) vltFree(st->stack, __FILE__, __LINE__);
  if (st->length != nullptr) vltFree(st->length, __FILE__, __LINE__);
  st->prefix = nullptr;
  st->suffix = nullptr;
  st->stack = nullptr;
  st->length = nullptr;
  st->tableSize = 0;
  // Without tables the handle must be initialised again before use.
  st->state = kWorking;
}
