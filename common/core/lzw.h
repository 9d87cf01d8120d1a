// Resumable LZW compression and expansion of object data.
//
// Stream layout (bits numbered least significant first):
//   byte 0   0xF1
//   byte 1   0xD9
//   byte 2   flags: bits 0-4 the widest code of the stream (maxBits); 0x40 set
//            for the version-2 layout, clear for version 1; the writer writes
//            0xC0 | maxBits and the reader ignores bits 5 and 7
//   byte 3.. code groups: eight codes of n bits packed into n bytes, code k of
//            the group at bits k*n .. k*n+n-1 (bit b is bit b%8 of byte b/8)
// Codes 0-255 are literal bytes, 256 clears the table, 257 is the first free
// code. Widths run from 9 to maxBits and back to 9 after a clear. At every
// width change the current group is written whole at its old width; the last
// group of the stream is cut to the bytes that hold its codes. Version 1
// (read only) may cut the group holding a clear code after two bytes.
//
// Calling protocol, both directions: after CM_OUTPUT_FULL take outActSize
// bytes and call again with a fresh output buffer and the same input buffer
// and length (kept alive and unchanged). After CM_NEED_INPUT call with the next
// input, or with none (null or length 0) to mark the end of the data, passing
// the same output buffer again: it is filled on from where it stopped. Once
// every byte has been handed over with a last CM_OUTPUT_FULL, the next call
// answers CM_FINISHED with result 121.
#pragma once

#include <cstdint>

// Status values written to the caller's status word.
inline constexpr int32_t CM_NO_ERROR = 1;
inline constexpr int32_t CM_NEED_INPUT = 2;
inline constexpr int32_t CM_OUTPUT_FULL = 3;
inline constexpr int32_t CM_FINISHED = 4;

// The widest code the writer uses, and the least output buffer it accepts.
inline constexpr uint32_t CM_LZW_MAX_CMP_BITS = 12;
// The widest code the reader can be configured for.
inline constexpr uint32_t CM_LZW_MAX_EXP_BITS = 16;

namespace core {
// Results of the operations besides 0.
inline constexpr int kCmRcNoMemory = 102;
inline constexpr int kCmRcBadParameter = 109;  // output buffer missing or too small
inline constexpr int kCmRcInvalidState = 114;
inline constexpr int kCmRcNoMoreData = 121;
inline constexpr int kCmRcNotCompressed = 129;  // no 0xF1 0xD9 magic
inline constexpr int kCmRcTooManyBits = 130;
inline constexpr int kCmRcCorrupt = 176;  // stack overflow or out-of-sequence code
}  // namespace core

struct cmCompressState_t;
struct cmExpandState_t;

struct cmCompress_t {
  // Clamps maxBits to 9..12 and starts a new stream: 0, or 102.
  int (*init)(cmCompress_t* handle, uint16_t maxBits);
  int (*compress)(cmCompress_t* handle, const unsigned char* in, uint32_t inLen,
                  unsigned char* out, uint32_t outLen, uint32_t* outActSize, int32_t* status);
  void (*end)(cmCompress_t* handle);
  cmCompressState_t* priv;
};

struct cmExpand_t {
  // Clamps maxBits to 9..16 and starts a new stream: 0, or 102.
  int (*init)(cmExpand_t* handle, uint16_t maxBits);
  int (*expand)(cmExpand_t* handle, const unsigned char* in, uint32_t inLen, unsigned char* out,
                uint32_t outLen, uint32_t* outActSize, int32_t* status);
  void (*end)(cmExpand_t* handle);
  cmExpandState_t* priv;
};

// A new writer with zeroed state (init must run before use), or null when
// memory is short.
cmCompress_t* cmNewCompression(void);
// Runs the end operation, then frees the state and the handle (not null).
void cmDeleteCompression(cmCompress_t* handle);

int cmInitCompress(cmCompress_t* handle, uint16_t maxBits);
// 0 with *status and *outActSize (bytes now in the current output buffer); 121
// with CM_FINISHED for an empty stream or after the end; 109 for an output
// buffer that is null or shorter than CM_LZW_MAX_CMP_BITS (nothing written);
// 114 for a handle in no valid state (not initialised).
int cmCompressData(cmCompress_t* handle, const unsigned char* in, uint32_t inLen,
                   unsigned char* out, uint32_t outLen, uint32_t* outActSize, int32_t* status);
// Frees the tables; the handle may be initialised again.
void cmEndCompress(cmCompress_t* handle);

cmExpand_t* cmNewExpansion(void);
// Accepts null.
void cmDeleteExpansion(cmExpand_t* handle);

int cmInitExpand(cmExpand_t* handle, uint16_t maxBits);
// As cmCompressData; besides: 129 no LZW magic (or fewer than three bytes
// before the end), 130 the stream is wider than configured, 176 damaged
// stream, 109 a null or empty output buffer. After CM_OUTPUT_FULL the input
// arguments are ignored: the reader goes on in the input it holds.
int cmExpandData(cmExpand_t* handle, const unsigned char* in, uint32_t inLen, unsigned char* out,
                 uint32_t outLen, uint32_t* outActSize, int32_t* status);
void cmEndExpand(cmExpand_t* handle);
