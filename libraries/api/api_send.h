// The write side of a handle inside the library: the transaction record
// that kvdBeginTxn makes, the send state of the object being sent, and the
// data transfer that frames its bytes into data verbs.
//
// Data of one object, in its first data verb: a marker byte (0x00 plain,
// 0x02 LZW) or the 10-byte data header of an encrypted object, then the
// stream header 02 02 FF FF FF FF FF FF FF FF, then the caller's bytes (the
// stream header and the bytes compressed and enciphered as the object says).
#pragma once

#include <cstdint>

#include "libraries/api/api_internal.h"

class Crypto;
struct cmCompress_t;
struct dsConfirmSet;

namespace api {
inline constexpr int16_t kRcFromNode = 36;
inline constexpr int16_t kRcNoVerbBuffer = -72;
inline constexpr int16_t kRcBadState = 131;
inline constexpr int16_t kRcCompressNoMemory = 154;
inline constexpr int16_t kRcCompressGrew = 155;
inline constexpr int16_t kRcNoName = 2000;
inline constexpr int16_t kRcNoAttributes = 2004;
inline constexpr int16_t kRcBadVote = 2011;
inline constexpr int16_t kRcOwnerDiffers = 2019;
inline constexpr int16_t kRcSendType = 2022;
inline constexpr int16_t kRcDelType = 2023;
inline constexpr int16_t kRcBufferUnknown = 2042;
inline constexpr int16_t kRcBufferTooLong = 2043;
inline constexpr int16_t kRcDataBlkWithBuffers = 2046;
inline constexpr int16_t kRcCompressedObject = 2048;
inline constexpr int16_t kRcEncryptedObject = 2049;
inline constexpr int16_t kRcWildcard = 2050;
inline constexpr int16_t kRcTxnFull = 2070;
inline constexpr int16_t kRcCopyGroupZero = 2081;
inline constexpr int16_t kRcNoArchiveCopyGroup = 2082;
inline constexpr int16_t kRcDescrTooLong = 2100;
inline constexpr int16_t kRcObjInfoTooLong = 2101;
inline constexpr int16_t kRcHlTooLong = 2102;
inline constexpr int16_t kRcFsTooLong = 2104;
inline constexpr int16_t kRcLlTooLong = 2105;
inline constexpr int16_t kRcNoData = 2107;
inline constexpr int16_t kRcNotBound = 2301;
inline constexpr int16_t kRcServerAborted = 2302;
}  // namespace api

// The handle's encryption settings byte (DSDATA::encryptionChoice).
inline constexpr uint8_t kEncrConfigured = 0x80;
inline constexpr uint8_t kEncrGeneratedKey = 0x40;
inline constexpr uint8_t kEncrAes = 0x02;
inline constexpr uint8_t kEncrDes = 0x01;
inline constexpr uint8_t kCompressLzw = 2;

// The transaction record, from kvdBeginTxn to the end of the transaction.
struct apiTxnBlock {
  char uniqueGroupTag[1024];
  uint16_t objCount;
  char destination[31];   // of the first object with data; empty until then
  uint32_t confirmInterval;
  dsConfirmSet* confirm;
  uint32_t groupOpenPending;
  uint32_t groupLeaderSent;
};

// The send state of one object, from kvdSendObj to its end.
struct apiSendState {
  // The object send record.
  uint32_t sendType;
  uint8_t objType;
  kvdObjAttr attr;        // the caller's record, the fields of its version
  char* descr;            // archive description, copied
  uint8_t compressType;   // 0 or 2
  uint8_t mountWait;      // 1 or 2
  uint32_t compressAlwaysOverride;
  uint32_t encrypt;
  uint64_t sizeEstimate;
  uint8_t* objInfo;       // the object-information field of the insert verb
  uint16_t objInfoLength;
  // The transfer.
  uint32_t streamHeaderWritten;
  uint32_t reserveOwed;   // 1 (marker) or 10 (data header) until the first verb
  uint64_t inTotal;
  uint64_t outTotal;
  uint32_t callerTaken;   // bytes of the current caller buffer taken
  uint8_t* verb;          // the verb the compressed path fills across calls
  uint8_t* staging;       // compressor input
  uint32_t stagingLength;
  uint32_t stagingPending;  // the input the compressor still works on
  cmCompress_t* cm;
  Crypto* crypto;
  uint8_t* encBuffer;
  uint32_t cipherFinished;
  // Growth counters.
  uint32_t lastOutCount;
  uint32_t bytesCompressed;  // while the current caller buffer was processed
  uint32_t lastIncrement;
  uint32_t grewTraced;
  int testFd;             // TEST_APIDATAFILE output, -1 without
};

inline apiTxnBlock* txnOf(DSDATA* d) { return static_cast<apiTxnBlock*>(d->txnBlock); }

// The 22-byte object-information header (returns 22).
uint16_t ApiAttribToNet(uint8_t* out, uint16_t objInfoLength, uint64_t sizeEstimate,
                        const char* applType, uint8_t compressType, uint8_t encryption);
// The insert verb of the object and its first data: 0 or the failing code.
int16_t apiSendObj(S_DSANCHOR* anchor, apiSendState* st, fileSpec_t* spec, uint32_t mcNumber,
                   uint32_t cgNumber, const char* owner, DataBlk* block);
// One caller buffer of the object (null and 0: the flush at its end); the
// bytes taken are added to *consumed.
int16_t apiSendData(S_DSANCHOR* anchor, apiSendState* st, const uint8_t* buffer, uint32_t length,
                    uint32_t* consumed);
// The payload bytes a data verb of the session carries.
uint32_t apiDataCapacity(Sess_o* sess);
// The data bytes a library-owned buffer takes on this session.
uint32_t apiBufferCapacity(Sess_o* sess);
// A Confirm when the transaction's timer has popped: 0 or its code.
int16_t apiConfirmIfDue(DSDATA* d);
// Appends the bytes to the object's TEST_APIDATAFILE file, if any.
void apiTestFileWrite(apiSendState* st, const uint8_t* bytes, uint32_t length);
// Frees the send state and everything it holds.
void apiFreeSendState(DSDATA* d);
// The FROMNODE and FROMOWNER values the options of a handle were given.
void apiSetFromValues(const clientOptions* options, const char* node, const char* owner);
void apiFromValues(const clientOptions* options, char* node, size_t nodeSize, char* owner,
                   size_t ownerSize);
void apiForgetFromValues(const clientOptions* options);
// The checks of an object's name, attributes, description and send type
// before it is sent or updated: 0 or the first failing code.
int16_t apiParmSyntaxCheck(DSDATA* d, uint32_t sendType, const void* sendBuff, kvdObjName* name,
                           const kvdObjAttr* attr);
