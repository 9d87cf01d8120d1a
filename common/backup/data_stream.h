// The data step of one object: its stream (fioOpen / fioRead) framed into
// data verbs after its insert verb, LZW-compressed and enciphered where the
// item asks for it, with marker verbs between the metadata and the data
// parts on servers that take them, Confirm verbs when the transaction timer
// pops, and the change check that reports a file altered while it was read.
//
// Data header, at the start of the payload of an object's first data verb
// (and again at the start of the data part after a metadata marker), never
// compressed or enciphered:
//   0 u8  0x80          4 u8  build 0x22
//   1 u8  version 3     5 u8  modification level 0
//   2 u8  compression: 0, or the item's compress choice (2)
//   3 u8  encryption: 0, 0x81 DES-56, 0x82 AES-128
//   6 u32 big-endian key check value: encChecksum of the first 10 plaintext
//         bytes that are then enciphered; 0 when not enciphered
//
// Data verb: classic {u16 total length, 7, 0xA5, payload}, or with large
// verbs extended {u16 0, 8, 0xA5, u32 0x100, u32 total length, payload}.
// Marker verb: {u16 0, 8, 0xA5, u32 0x400, u32 13, byte 1 metadata end or
// 2 data start}, sent right before the data verb whose chunk raised it.
//
// No data verb is ever longer than the session takes: a payload holds at most
// kClassicDataPayloadMax bytes without large verbs, kLargeDataPayloadMax with
// them, whatever DISKBUFFSIZE asks for.
#pragma once

#include <cstdint>

class Crypto;
class Sess_o;
struct Attrib;
struct TxnBlock;
struct dsConfirmSet;
struct fileSpec_t;
struct sendMarkerState;

typedef int (*sdStatusCallback_t)(int code, TxnBlock* item, void* data);

inline constexpr uint32_t kDataHeaderLength = 10;
// A classic verb is at most 32,768 bytes, its header 4 of them.
inline constexpr uint32_t kClassicDataPayloadMax = 32764;
// An extended verb is at most 1,048,576 bytes, its header 12 of them.
inline constexpr uint32_t kLargeDataPayloadMax = 1048564;
inline constexpr uint32_t kMarkerVerbLength = 13;
inline constexpr uint8_t kMarkerMetadataEnd = 1;
inline constexpr uint8_t kMarkerDataStart = 2;

// Return codes of the data step besides those of its calls.
inline constexpr int kRcFileChanged = 153;
inline constexpr int kRcCompressGrew = 155;
inline constexpr int kRcCompressNoMemory = 154;

// The copy serialization that applies to the action: 1 Static, 2 Shared
// Static, 3 Shared Dynamic, 4 Dynamic, 0 when no copy group applies (the
// backup group for actions 1, 2, 4, 9, 23 and 30, the archive group for 6,
// 24, 25, 28, 29, 32 and 36).
uint8_t sdCopySerialization(int action, const Attrib* attrib);

// The payload bytes of one data verb on this session: DISKBUFFSIZE x 1,024,
// bounded by what the session's verbs can carry.
uint32_t sdDataPayloadSize(Sess_o* sess);

// The whole data step of one object: 0; 153 the object changed while it was
// read (attrib then holds the fresh attributes); 155 compression grew the
// data after verbs had gone out; -72 no verb buffer; else the failing call's
// code. bytesRead and bytesSent are set as the counters of the item.
int SendFileData(Sess_o* sess, fileSpec_t* spec, Attrib* attrib, void* context, uint8_t compress,
                 int compressAlways, uint8_t encrType, char* key, sdStatusCallback_t callback,
                 void* callbackData, int followLinks, uint64_t sizeEstimate, uint64_t* bytesRead,
                 uint64_t* bytesSent, int action, dsConfirmSet* confirm);

// The stream sent as it is read (enciphered when crypto is given, which
// key initialised). *bytesSent: the stream bytes sent.
int UncompressedFileSend(Sess_o* sess, Crypto* crypto, void* stream, uint64_t sizeEstimate,
                         sdStatusCallback_t callback, void* callbackData, uint64_t* bytesSent,
                         int serialization, uint32_t dataVerbSize, dsConfirmSet* confirm,
                         const char* key);

// The stream LZW-compressed (then enciphered when crypto is given).
// *bytesRead: stream bytes read; *bytesSent: compressed bytes and data
// headers. 155 when the output grew (unless compressAlways); *verbsSent
// (when given) says whether a data verb went out before.
int CompressedFileSend(Sess_o* sess, Crypto* crypto, void* stream, uint64_t sizeEstimate,
                       uint8_t compress, int compressAlways, sdStatusCallback_t callback,
                       void* callbackData, uint64_t* bytesRead, uint64_t* bytesSent,
                       int serialization, uint32_t dataVerbSize, dsConfirmSet* confirm,
                       const char* key, int* verbsSent = nullptr);

// Sends the pending marker verb, if any (none while StreamProtocol is 0); a
// metadata-end marker makes the next verb start with a data header
// (*headerPending = 10). 0, -72 without a buffer, or the send's code.
int SendMarker(Sess_o* sess, uint32_t* headerPending, sendMarkerState* sms);

// Writes the 10-byte data header at out.
void sdWriteDataHeader(uint8_t* out, uint8_t compress, uint8_t encrType, uint32_t checksum);
