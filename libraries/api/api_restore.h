// The read side of a handle inside the library: the get record that
// kvdBeginGetDataEx makes and kvdEndGetDataEx releases, and the pieces of
// the restore that the tests reach.
//
// Data of one object as the server streams it: BeginObjData (or
// BeginObjDataEnhanced with the object's generated key, or ObjectInsNorm in
// front of FramedData verbs), its data verbs, then EndObjData. The first
// data byte is the marker (0x00 plain, 0x02 LZW) or the 10-byte data header
// of an enciphered object; behind it, deciphered and expanded, the stream:
// the version byte 2, then blocks of a 9-byte header (type, 64-bit length)
// and their bytes, which are what the caller receives. PartialObjData verbs
// carry the bytes of a range as they are.
#pragma once

#include <cstdint>

#include "libraries/api/api_internal.h"

class Crypto;
struct cmExpand_t;

namespace api {
inline constexpr int16_t kRcProtocol = 136;
inline constexpr int16_t kRcUnknownStream = 150;
inline constexpr int16_t kRcTooManyIds = 2029;
inline constexpr int16_t kRcBufferLenZero = 2008;
inline constexpr int16_t kRcBufferPtrNull = 2009;
inline constexpr int16_t kRcPartialWithBuffers = 2051;
inline constexpr int16_t kRcNoObjIds = 2063;
inline constexpr int16_t kRcNoPartialSupport = 2231;
inline constexpr int16_t kRcWrongKey = 4580;
inline constexpr int16_t kRcUnsupportedEncryption = 4584;
}  // namespace api

// The most ids one request takes, and with ranges.
inline constexpr uint32_t kGetMaxIds = 4080;
inline constexpr uint32_t kGetMaxPartialIds = 1300;
// What the library adds in front of a plain object's data (marker and
// stream header), and of an enciphered one's (data header and stream
// header): a range's offset counts from the first, the totals of
// kvdEndGetDataEx take off either.
inline constexpr uint32_t kGetPlainFraming = 11;
inline constexpr uint32_t kGetEncryptedFraming = 20;
// The bytes of each object of the requests.
inline constexpr uint32_t kRtrvIdBytes = 8;
inline constexpr uint32_t kRtrvPartialBytes = 24;
inline constexpr uint32_t kRtrvHeaderBytes = 10;
// The server's function-map bit for ranges.
inline constexpr uint8_t kFuncPartialRestore = 3;

// The get record of a handle (in apiGetBlock::buffer).
struct apiGetRecord {
  uint8_t mountWait;  // the in record's flag
  uint8_t txnOpen;    // no EndTxn came yet
  uint16_t serverReason;
  uint64_t overheadTotal;  // framing of the objects ended so far
  uint32_t verbMax;        // 32768, or 1048564 with large verbs
  // The object in hand.
  uint64_t objId;
  uint8_t inObject;
  uint8_t firstData;  // its first data verb is still to come
  uint8_t ended;      // its end verb came
  uint8_t finished;   // the cipher's and the expander's last output taken
  int16_t endRc;      // what the end verb says: 121 or the server's reason
  uint8_t compressType;
  uint8_t encrypted;
  uint8_t settings;  // encryption settings byte of the data header
  uint8_t partial;   // range bytes, delivered as they are
  uint8_t hdr[10];
  uint8_t hdrLen;
  uint8_t framedKept;  // ObjectInsNorm gave the header of the FramedData
  uint8_t framedType;
  uint8_t framedCompress;
  // The stream.
  uint8_t versionRead;
  uint8_t blockHdr[9];
  uint8_t blockHdrLen;
  uint64_t blockLeft;
  // Received bytes after deciphering, in a buffer of the record's own.
  uint8_t* src;
  uint32_t srcCap, srcLen, srcPos;
  // The expander and the output it handed over.
  cmExpand_t* cm;
  uint8_t* exp;
  uint32_t expCap, expLen, expPos;
  int32_t cmStatus;
  uint8_t cmEnded;
  // The cipher and the object's generated key (never traced).
  Crypto* crypto;
  char key[96];
  uint16_t keyLen;
  int testFd;  // TEST_APIDATAFILE output, -1 without
};

inline apiGetRecord* getRecordOf(DSDATA* d) {
  return d->getBlock != nullptr ? static_cast<apiGetRecord*>(d->getBlock->buffer) : nullptr;
}
// True while the server streams the objects of a get (no EndTxn yet).
bool apiGetStreamOpen(DSDATA* d);
// Builds the retrieve request of the list and sends it: 0 or the code.
int16_t ApiObjRtrv(Sess_o* sess, const kvdGetList* list, uint8_t kind, uint8_t mountWait,
                   uint32_t tocSetToken);
