/*
 * Sends one object's data to the server as a run of data verbs, optionally compressed and
 * encrypted. SendFileData opens the stream, picks the compressed or uncompressed loop, turns to
 * the uncompressed one if compression grew the data before a verb went out, and last checks
 * whether the object changed meanwhile. In both loops fioRead fills a buffer and raises flags in a
 * sendMarkerState, SendMarker turns a flag into a marker verb, and the first data verb of a part
 * starts with a data header. The progress callback can stop either loop, and a due Confirm is sent
 * along the way.
 */
#include "common/backup/data_stream.h"

#include <sys/time.h>

#include <algorithm>
#include <cstring>

#include "common/backup/confirm_settings.h"
#include "common/backup/net_attrib_header.h"
#include "common/backup/send_marker_state.h"
#include "common/comm/crypto.h"
#include "common/comm/session.h"
#include "common/core/lzw.h"
#include "common/core/timers.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/files/object_stream.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_records.h"
#include "common/options/client_options.h"
#include "common/options/policy_object.h"
#include "common/platform/big_endian.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_framing.h"

namespace {

constexpr int kRcNoBuffer = -72;
constexpr int kRcNoMemory = 102;
// Both fioRead and the compressor report their end with this code; the send loops turn it into
// success.
constexpr int kRcStreamEnd = 121;
// The only callback answer that lets a send continue. A different one ends the send and goes back
// to the caller as its result.
constexpr int kRcGoOn = 140;
constexpr int kRcObjectGone = 104;
constexpr int kRcObjectVanished = 152;
constexpr int kRcOpenNotFound = 116;
constexpr int kRcOpenFailed = 106;
constexpr int kRcBadState = 131;

constexpr uint8_t kHeaderMarker = 0x80;
constexpr uint8_t kHeaderVersion = 3;
constexpr uint8_t kHeaderBuild = 0x22;
constexpr uint32_t kDataVerbType = 7;
constexpr uint32_t kLargeDataVerbType = 0x100;
constexpr uint32_t kMarkerVerbType = 0x400;
constexpr uint8_t kAttribLargeVerbs = 40;
constexpr uint8_t kAttribBufferPool = 66;
constexpr uint8_t kAttribServerKey = 93;
constexpr uint8_t kStreamProtocolBit = 43;
constexpr uint16_t kLzwBits = 12;
constexpr int kEncryptKeyGenerate = 2;
constexpr uint16_t kPlaceMountPoint = 40;  // sub-kind 5: a directory stored as a link
constexpr uint16_t kOpenStatic = 8;
constexpr uint16_t kOpenRead = 1;
constexpr uint32_t kDiskBuffDefaultKB = 32;

bool largeVerbs(Sess_o* sess) { return sess->sessGetBool(kAttribLargeVerbs) != 0; }

uint32_t verbHeaderLength(Sess_o* sess) {
  return largeVerbs(sess) ? verbs::kExtendedHeaderLength : verbs::kShortHeaderLength;
}

// Ceiling for the payload alone; the verb header comes on top. Its length depends on the same
// session attribute, so both must follow largeVerbs.
uint32_t payloadLimit(Sess_o* sess) {
  return largeVerbs(sess) ? kLargeDataPayloadMax : kClassicDataPayloadMax;
}

// Gives 1 only when the session's function map has the bit and the test switch is off. With 0,
// SendMarker sends nothing and asks for no second data header.
uint32_t streamProtocol(Sess_o* sess) {
  return sess->sessTestFuncMap(kStreamProtocolBit) != 0 && !TEST_DISABLE_STREAM_PROTOCOL.on ? 1
                                                                                          : 0;
}

void traceHeader(const uint8_t* hdr, bool dataSpecific) {
  if (!TR_TXN) return;
  trPrintf(__FILE__, __LINE__,
           "%s fdb: vers: %d, build: %d, mod: %d, comp: %#2.2x, encr: %#2.2x, checksum: %#8.8x\n",
           dataSpecific ? "Data specific" : "General", hdr[1], hdr[4], hdr[5], hdr[2], hdr[3],
           GetFour(hdr + 6));
}

// Posts progress with code 67; the callback's answer (140 without one).
int postProgress(sdStatusCallback_t callback, void* data, int32_t kind, uint64_t bytes,
                 double seconds, uint8_t phase) {
  if (callback == nullptr) return kRcGoOn;
  _TimerMsg msg{};
  msg.timerKind = kind;
  msg.byteCount = bytes;
  msg.elapsed = seconds * 1e6;  // the status record counts microseconds
  msg.forCurrentObject = phase;
  return callback(67, reinterpret_cast<TxnBlock*>(&msg), data);
}

// A Confirm when the transaction timer has popped, so that the server does
// not time the transaction out while data flows. The journal daemon has no
// connection on this platform, so no ping precedes it.
int confirmIfDue(Sess_o* sess, dsConfirmSet* confirm, const char* failTrace) {
  // A Confirm is counted before it is sent, so a failed one is in the count too. The timer starts
  // again only after a success, which measures the next interval from the moment cuConfirm
  // returned.
  if (dsHasTxnConfirmTimerPopped(confirm) == 0) return 0;
  dsIncrNumberOfConfirmsDone(confirm);
  int rc = cuConfirm(sess);
  if (rc != 0) {
    if (TR_TXN) trPrintf(__FILE__, __LINE__, failTrace, rc);
    return rc;
  }
  dsStartTxnConfirmTimer(confirm);
  return 0;
}

// Takes the buffer out of the caller's hands: it goes back to the session if the header cannot be
// built, and to sessSendVerb otherwise. Callers must not return it after this call, whatever the
// result.
int sendDataVerb(Sess_o* sess, uint8_t* verb, uint32_t payloadLength, uint32_t* verbLength) {
  const uint32_t total = verbHeaderLength(sess) + payloadLength;
  int rc = verbs::setVerbHeader(verb, largeVerbs(sess) ? kLargeDataVerbType : kDataVerbType, total);
  if (rc != 0) {
    sess->sessRetBuffer(verb);
    return rc;
  }
  *verbLength = total;
  return sess->sessSendVerb(verb);
}

// A plaintext or staging buffer of the object's send, freed with the scope.
struct Buffer {
  // A size of 0 still allocates one byte, so a null pointer can only mean that memory was short.
  // Copying is deleted because two owners would free the same block twice.
  explicit Buffer(uint32_t size)
      : bytes(static_cast<uint8_t*>(vltMalloc(size == 0 ? 1 : size, __FILE__, __LINE__))) {}
  ~Buffer() {
    if (bytes != nullptr) vltFree(bytes, __FILE__, __LINE__);
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  uint8_t* bytes;
};

// Ends the cipher's stream when it reached its end; a stream that was set up
// again after a metadata part and never used has nothing to end.
void endCipher(Crypto* crypto) {
  if (crypto != nullptr && crypto->encGetState() == encDone) crypto->encDataTerm();
}

// Ends the metadata part's cipher stream and starts the data part's.
int restartCipher(Crypto* crypto, const char* key) {
  int rc = crypto->encDataTerm();
  if (rc == 0) rc = crypto->encDataInit(1, key);
  return rc;
}

}  // namespace

// Picks the copy group by action: the first list reads backupCG, the second archiveCG. An action
// in neither list, an unbound object or a missing group gives 0. A group's value outside 1 to 3
// becomes 4, so 0 in the group is told apart from having no group.
uint8_t sdCopySerialization(int action, const Attrib* attrib) {
  if (attrib == nullptr || attrib->boundClass == nullptr) return 0;
  const S_copyGroup* group = nullptr;
  switch (action) {
    case 1: case 2: case 4: case 9: case 23: case 30:
      group = attrib->boundClass->backupCG;
      break;
    case 6: case 24: case 25: case 28: case 29: case 32: case 36:
      group = attrib->boundClass->archiveCG;
      break;
    default:
      return 0;
  }
  if (group == nullptr) return 0;
  return group->copySerial >= 1 && group->copySerial <= 3 ? group->copySerial : 4;
}

uint32_t sdDataPayloadSize(Sess_o* sess) {
  const clientOptions* opts = sessOptionsInForce(sess);
  uint32_t kb = opts != nullptr && opts->diskBuffSize != 0 ? opts->diskBuffSize : kDiskBuffDefaultKB;
  // The product is formed in 64 bits because a large option would wrap in 32: 4194304 KB times
  // 1024 is exactly 2^32, which would become 0. The payload limit then brings the size back into
  // range, so the narrowing cast loses nothing.
  uint64_t bytes = static_cast<uint64_t>(kb) * 1024;
  uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(bytes, payloadLimit(sess)));
  if (TR_TXN)
    trPrintf(__FILE__, __LINE__, "SendFileData(): DataVerbSize is %lu Bytes, %lu KBytes.\n",
             static_cast<unsigned long>(size), static_cast<unsigned long>(size / 1024));
  return size;
}

// Fills ten bytes, for which the caller must have left room in front of the data. The checksum is
// stored only if encrType has bit 0x80: 0x82 keeps it, 0x02 writes zero in its place.
void sdWriteDataHeader(uint8_t* out, uint8_t compress, uint8_t encrType, uint32_t checksum) {
  out[0] = kHeaderMarker;
  out[1] = kHeaderVersion;
  out[2] = compress;
  out[3] = encrType;
  out[4] = kHeaderBuild;
  out[5] = 0;
  SetFour(out + 6, (encrType & 0x80) != 0 ? checksum : 0);
}

// Sends at most one marker per call, the metadata end before the data start; if both flags are up,
// the second waits for the next call. The flag is cleared before the send, so a failed marker is
// not repeated.
int SendMarker(Sess_o* sess, uint32_t* headerPending, sendMarkerState* sms) {
  if (sms->StreamProtocol == 0) return 0;
  uint8_t which;
  if (sms->MetadataMarker != 0) {
    *headerPending = kDataHeaderLength;
    // Goes with the header request above: the next header belongs to the data part, and the
    // uncompressed loop traces it as data specific.
    sms->bDataSpecificHdr = 1;
    sms->MetadataMarker = 0;
    which = kMarkerMetadataEnd;
  } else if (sms->DataMarker != 0) {
    sms->DataMarker = 0;
    which = kMarkerDataStart;
  } else {
    return 0;
  }
  // The send loops already hold the buffer of their data verb here, so a pooled session must
  // supply a second one at the same time. Without the pool the marker is built on the stack.
  const bool pooled = sess->sessGetBool(kAttribBufferPool) != 0;
  uint8_t own[kMarkerVerbLength];
  uint8_t* verb = pooled ? sess->sessGetBufferP() : own;
  if (verb == nullptr) return kRcNoBuffer;
  memset(verb, 0, kMarkerVerbLength);
  verbs::setVerbHeader(verb, kMarkerVerbType, kMarkerVerbLength);
  verb[12] = which;
  if (TR_TXN) trPrintf(__FILE__, __LINE__, "SendMarker(): marker %d\n", which);
  return sess->sessSendVerb(verb);
}

// ---- Uncompressed ------------------------------------------------------------------------

int UncompressedFileSend(Sess_o* sess, Crypto* crypto, void* stream, uint64_t,
                         sdStatusCallback_t callback, void* callbackData, uint64_t* bytesSent,
                         int, uint32_t dataVerbSize, dsConfirmSet* confirm, const char* key) {
  sendMarkerState sms{};
  sms.StreamProtocol = streamProtocol(sess);
  *bytesSent = 0;
  uint32_t pending = kDataHeaderLength;
  const uint32_t hdrLength = verbHeaderLength(sess);
  const uint32_t payloadMax = std::min(dataVerbSize, payloadLimit(sess));
  const uint32_t expansion = crypto != nullptr ? crypto->encGetMaxResLen() : 0;
  const uint32_t block = crypto != nullptr && crypto->getKeySize() != 0 ? crypto->getKeySize() : 1;
  const uint8_t encrType = crypto != nullptr ? crypto->encGetEncrType() : 0;
  Buffer plain(crypto != nullptr ? payloadMax : 0);
  if (crypto != nullptr && plain.bytes == nullptr) return kRcNoMemory;
  // Keeps the unsigned subtractions for want from wrapping, and leaves at least one whole cipher
  // block to read after the rounding. Otherwise a read of 0 bytes could be asked for.
  if (payloadMax <= expansion + kDataHeaderLength + block) return kRcBadState;

  uint64_t total = 0;
  bool cipherFinished = false;
  for (;;) {
    uint8_t* verb = sess->sessGetBufferP();
    if (verb == nullptr) return kRcNoBuffer;
    uint8_t* payload = verb + hdrLength;
    uint32_t want;
    uint8_t* into;
    if (crypto != nullptr) {
      want = payloadMax - expansion - pending;
      // Reads whole cipher blocks only. With a payload of 32768, an expansion of 16, a pending
      // header of 10 and blocks of 16, 32742 bytes are left and 32736 are read.
      want -= want % block;
      into = plain.bytes;
    } else {
      want = payloadMax - pending;
      into = payload + pending;
    }
    uint32_t got = 0;
    int rc = fioRead(stream, into, want, &got, &sms);
    bool end = false;
    if (rc == kRcStreamEnd) {
      got = 0;
      // With a finished cipher, or none, the end of the stream leaves nothing to send, so the
      // unused verb goes back to the session.
      if (crypto == nullptr || cipherFinished) {
        sess->sessRetBuffer(verb);
        break;
      }
      end = true;  // the empty read gives the cipher's final block
    } else if (rc != 0) {
      sess->sessRetBuffer(verb);
      return rc;
    } else if (got == 0) {
      // A read that neither ends nor yields would loop for ever.
      sess->sessRetBuffer(verb);
      return kRcBadState;
    }

    uint32_t length = got;
    if (crypto != nullptr) {
      const bool metadataEnd = sms.MetadataMarker != 0;
      // The cipher is told to finish at the metadata end, on the empty read at the end of the
      // stream, and on a chunk no longer than its expansion. With an expansion of 16, a chunk of
      // 16 bytes finishes it and one of 17 does not.
      const int last = metadataEnd || end || got < expansion + 1 ? 1 : 0;
      // Taken from up to ten bytes of plaintext before encryption, and only when this verb may
      // carry a header.
      uint32_t checksum = pending != 0 ? Crypto::encChecksum(plain.bytes, std::min(got, 10u)) : 0;
      rc = crypto->encData(last, plain.bytes, got, payload + pending, &length);
      if (rc == 0 && metadataEnd) rc = restartCipher(crypto, key);
      if (rc != 0) {
        sess->sessRetBuffer(verb);
        return rc;
      }
      // After a metadata end the cipher has just been started afresh for the data part. Counting
      // it as finished keeps a stream that ends right there from getting a final block for data
      // that does not exist.
      cipherFinished = metadataEnd || crypto->encGetState() == encDone;
      if (pending != 0 && length > 0) sdWriteDataHeader(payload, 0, encrType, checksum);
    } else if (pending != 0 && length > 0) {
      sdWriteDataHeader(payload, 0, 0, 0);
    }
    uint32_t payloadLength = length;
    if (pending != 0 && length > 0) {
      traceHeader(payload, sms.bDataSpecificHdr != 0);
      sms.bDataSpecificHdr = 0;
      payloadLength += pending;
      pending = 0;
    }
    // The cipher may take input and give nothing back yet. The verb is then returned unsent, and a
    // pending header stays pending for the next verb with output.
    if (payloadLength == 0) {
      sess->sessRetBuffer(verb);
      if (end) break;
      continue;
    }
    total += got;
    // Must follow the header handling above: a metadata marker sets pending again, which is meant
    // for the next data verb, the first of the data part. The marker goes out ahead of the verb
    // that holds the last metadata bytes.
    rc = SendMarker(sess, &pending, &sms);
    if (rc != 0) {
      sess->sessRetBuffer(verb);
      return rc;
    }
    uint32_t verbLength = 0;
    const double start = GetTodSeconds();
    rc = sendDataVerb(sess, verb, payloadLength, &verbLength);
    if (rc != 0) return rc;
    rc = postProgress(callback, callbackData, kTimerDataSent, verbLength, GetTodSeconds() - start, 1);
    if (rc != kRcGoOn) return rc;
    rc = confirmIfDue(sess, confirm, "UncompressedFileSend(): cuConfirm: rc=%d.\n");
    if (rc != 0) return rc;
    if (end) break;
  }
  endCipher(crypto);
  *bytesSent = total;
  return 0;
}

// ---- Compressed ---------------------------------------------------------------------------

namespace {

// The state of one compressed send. Output is gathered in two staging
// buffers: one full buffer waits until the compressor shows whether more
// output follows, so that the last buffer of a part is known when it is sent
// (its cipher block is the last, the metadata marker goes right before it).
struct CompressedSend {
  // CompressedFileSend fills the fields from here to key by position, so their order must match
  // its initializer.
  Sess_o* sess;
  Crypto* crypto;
  void* stream;
  uint8_t compress;
  int compressAlways;
  sdStatusCallback_t callback;
  void* callbackData;
  dsConfirmSet* confirm;
  const char* key;
  // Shared between reading and sending: fioRead raises the marker flags, SendMarker clears them.
  sendMarkerState sms{};
  cmCompress_t* cm = nullptr;
  uint32_t hdrLength = 0;
  uint32_t capacity = 0;  // compressed bytes a verb takes besides a header
  uint8_t* readBuf = nullptr;
  uint32_t readSize = 0;
  uint8_t* stage[2] = {nullptr, nullptr};
  uint64_t readTotal = 0;
  uint64_t compressedTotal = 0;
  uint64_t sentTotal = 0;  // compressed bytes and headers
  // A flag rather than a count: it becomes 1 once a data verb has gone out, after which
  // SendFileData can no longer start over uncompressed.
  int verbsSent = 0;
  bool metadataPart = false;  // the part being compressed ends with the metadata end
  int part = 0;               // 0 the first part of the object, 1 the data part after it

  // Frees whatever was allocated, so CompressedFileSend can return at any point, even with only
  // some of the buffers in place.
  ~CompressedSend() {
    if (cm != nullptr) cmDeleteCompression(cm);
    for (uint8_t* b : {readBuf, stage[0], stage[1]})
      if (b != nullptr) vltFree(b, __FILE__, __LINE__);
  }

  // The next chunk of the stream into the read buffer: 0 with *got bytes,
  // 121 at its end, or the failure.
  int readChunk(uint32_t* got) {
    *got = 0;
    int rc = fioRead(stream, readBuf, readSize, got, &sms);
    if (rc == kRcStreamEnd) return rc;
    if (rc != 0) return rc;
    if (*got == 0) return kRcBadState;
    readTotal += *got;
    // Makes sendPart flush the compressor after this chunk, so that metadata and data do not share
    // a compressed run.
    if (sms.MetadataMarker != 0) metadataPart = true;
    rc = postProgress(callback, callbackData, kTimerDataRead, *got, 0.0, 2);
    if (rc != kRcGoOn) return rc;
    return confirmIfDue(sess, confirm, "CompressedFileSend: received RC_WILL_ABORT.\n");
  }

  // Sends one staged buffer of compressed output; first: it starts a part
  // (the header goes in front), last: it ends one.
  // Output that outgrew the input it came from stops the compression; the
  // metadata part and COMPRESSALWAYS are exempt.
  int checkGrowth(uint32_t produced, uint64_t consumed) {
    compressedTotal += produced;
    // Equal sizes still pass: after 4096 bytes of input, 4096 bytes of output go on and 4097 stop.
    // The output is added to the total before the exemptions are looked at, so metadata output
    // counts in later checks.
    if (compressAlways || metadataPart || compressedTotal <= consumed) return 0;
    if (TR_TXN) trPrintf(__FILE__, __LINE__, "CompressedFileSend(): compression grew the data\n");
    return kRcCompressGrew;
  }

  // Builds and sends one verb: room for the header if first, then the staged bytes, encrypted or
  // copied. The length must fit the capacity, less the header when first, because the cipher's
  // growth is already set aside there.
  int emit(const uint8_t* out, uint32_t length, bool first, bool last) {
    uint8_t* verb = sess->sessGetBufferP();
    if (verb == nullptr) return kRcNoBuffer;
    uint8_t* payload = verb + hdrLength;
    const uint32_t headerRoom = first ? kDataHeaderLength : 0;
    uint32_t bodyLength = length;
    const uint8_t encrType = crypto != nullptr ? crypto->encGetEncrType() : 0;
    uint32_t checksum = 0;
    if (crypto != nullptr) {
      // Covers the compressed bytes as they are before encryption, unlike the uncompressed loop,
      // which takes the plain stream bytes.
      if (first) checksum = Crypto::encChecksum(out, std::min(length, 10u));
      int rc = crypto->encData(last ? 1 : 0, out, length, payload + headerRoom, &bodyLength);
      if (rc == 0 && last && metadataPart) rc = restartCipher(crypto, key);
      if (rc != 0) {
        if (TR_TXN)
          trPrintf(__FILE__, __LINE__, "EncryptData() with compression failed with rc = %d\n", rc);
        sess->sessRetBuffer(verb);
        return rc;
      }
    } else {
      memcpy(payload + headerRoom, out, length);
    }
    if (first) {
      sdWriteDataHeader(payload, compress, encrType, checksum);
      traceHeader(payload, part != 0);
      sentTotal += kDataHeaderLength;
    }
    // Adds the length before encryption, so cipher growth and verb headers stay out of the figure
    // that the caller compares with the bytes read.
    sentTotal += length;
    // The metadata marker waits for the last verb of the metadata part.
    if (sms.MetadataMarker == 0 || last) {
      uint32_t ignored = 0;
      // The header request goes into a throwaway variable, because here the first argument decides
      // about headers and sendPart sets it for each new part.
      int rc = SendMarker(sess, &ignored, &sms);
      if (rc != 0) {
        sess->sessRetBuffer(verb);
        return rc;
      }
    }
    uint32_t verbLength = 0;
    const double start = GetTodSeconds();
    int rc = sendDataVerb(sess, verb, headerRoom + bodyLength, &verbLength);
    if (rc != 0) return rc;
    verbsSent = 1;
    rc = postProgress(callback, callbackData, kTimerDataSent, verbLength, GetTodSeconds() - start, 3);
    return rc == kRcGoOn ? 0 : rc;
  }

  // Compresses one part of the stream, starting with the chunk of got bytes
  // in the read buffer, until the compressor has flushed it. *streamEnd: the
  // stream has nothing more.
  int sendPart(uint32_t got, uint64_t consumedBefore, bool* streamEnd) {
    // Each part starts the compressor anew, so the data part does not depend on the dictionary of
    // the metadata part.
    int rc = cm->init(cm, kLzwBits);
    if (rc != 0) return rc == kRcNoMemory ? kRcCompressNoMemory : rc;
    const uint8_t* in = readBuf;
    uint32_t inLength = got;
    bool flushing = false;
    // The two buffers swap roles on every full one. With outputs A, B and C, A waits while B is
    // filled, A is sent as first, B waits while C is filled, B is sent, and C goes out as last
    // when the compressor reports its end.
    int current = 0;        // staging buffer being filled
    bool waiting = false;   // the other buffer is full and not sent yet
    uint32_t waitingLength = 0;
    bool firstOfPart = true;
    uint64_t consumed = consumedBefore;
    for (;;) {
      // Only the very first buffer of a part leaves room for the header. Once it is waiting, the
      // other one gets the whole capacity, although firstOfPart is still true until the first is
      // sent.
      const uint32_t room = capacity - (firstOfPart && !waiting ? kDataHeaderLength : 0);
      uint32_t act = 0;
      int32_t status = 0;
      rc = cm->compress(cm, flushing ? nullptr : in, flushing ? 0 : inLength, stage[current], room,
                        &act, &status);
      if (rc == kRcStreamEnd) {
        // Everything is out: the waiting buffer is the last of the part.
        rc = checkGrowth(0, consumed + inLength);
        if (rc != 0) return rc;
        if (waiting) {
          rc = emit(stage[1 - current], waitingLength, firstOfPart, true);
          if (rc != 0) return rc;
        }
        cm->end(cm);
        return 0;
      }
      if (rc != 0) return rc;
      if (status == CM_OUTPUT_FULL) {
        // Until the chunk is used up, only the chunks before it count as input.
        rc = checkGrowth(act, flushing ? consumed + inLength : consumed);
        if (rc != 0) return rc;
        if (waiting) {
          rc = emit(stage[1 - current], waitingLength, firstOfPart, false);
          if (rc != 0) return rc;
          firstOfPart = false;
        }
        // The new buffer is held back even when it is not full, since only the next call shows
        // whether it is the last one. The input pointer stays as it is, and the compressor is
        // called again with the same chunk.
        waiting = true;
        waitingLength = act;
        current = 1 - current;
        continue;
      }
      // The compressor took all its input: the next chunk, or the end of
      // the part (metadata end, or end of the stream) flushes it.
      if (metadataPart) {
        // From here the compressor gets a null input of length 0, which asks for what it still
        // holds. No further chunk is read, since that would belong to the data part.
        flushing = true;
        continue;
      }
      // The chunk is used up and now counts as input in full. Setting inLength to 0 keeps the
      // checks above from adding it twice if the next read reports the end.
      consumed += inLength;
      inLength = 0;
      rc = readChunk(&got);
      if (rc == kRcStreamEnd) {
        *streamEnd = true;
        flushing = true;
        continue;
      }
      if (rc != 0) return rc;
      in = readBuf;
      inLength = got;
    }
  }
};

}  // namespace

int CompressedFileSend(Sess_o* sess, Crypto* crypto, void* stream, uint64_t, uint8_t compress,
                       int compressAlways, sdStatusCallback_t callback, void* callbackData,
                       uint64_t* bytesRead, uint64_t* bytesSent, int, uint32_t dataVerbSize,
                       dsConfirmSet* confirm, const char* key, int* verbsSent) {
  *bytesRead = 0;
  *bytesSent = 0;
  if (verbsSent != nullptr) *verbsSent = 0;
  CompressedSend s{sess, crypto, stream, compress, compressAlways, callback, callbackData, confirm,
                   key};
  s.sms.StreamProtocol = streamProtocol(sess);
  s.hdrLength = verbHeaderLength(sess);
  const uint32_t payloadMax = std::min(dataVerbSize, payloadLimit(sess));
  const uint32_t expansion = crypto != nullptr ? crypto->encGetMaxResLen() : 0;
  // Makes sure that a first buffer still has room for compressed output once the header and the
  // cipher's growth are taken off.
  if (payloadMax <= expansion + kDataHeaderLength + CM_LZW_MAX_CMP_BITS) return kRcBadState;
  s.capacity = payloadMax - expansion;
  s.readSize = largeVerbs(sess) ? payloadMax : kClassicDataPayloadMax;
  s.cm = cmNewCompression();
  s.readBuf = static_cast<uint8_t*>(vltMalloc(s.readSize, __FILE__, __LINE__));
  s.stage[0] = static_cast<uint8_t*>(vltMalloc(s.capacity, __FILE__, __LINE__));
  s.stage[1] = static_cast<uint8_t*>(vltMalloc(s.capacity, __FILE__, __LINE__));
  if (s.cm == nullptr || s.readBuf == nullptr || s.stage[0] == nullptr || s.stage[1] == nullptr)
    return kRcCompressNoMemory;

  int rc = 0;
  bool streamEnd = false;
  // One pass per part: a stream with a metadata end comes back for its data, a stream without one
  // is done after the first pass.
  while (!streamEnd) {
    uint32_t got = 0;
    rc = s.readChunk(&got);
    if (rc == kRcStreamEnd) break;  // nothing more, or a metadata part without data
    if (rc != 0) break;
    // readChunk has already added this chunk to readTotal, so it is taken off again. After 300
    // bytes of metadata and a data chunk of 4000, the total is 4300 and the part starts with 300
    // consumed.
    rc = s.sendPart(got, s.readTotal - got, &streamEnd);
    if (rc != 0) break;
    s.metadataPart = false;
    s.part = 1;
  }
  // Set on failure too, because the caller needs it to decide what to do when compression grew the
  // data.
  if (verbsSent != nullptr) *verbsSent = s.verbsSent;
  *bytesRead = s.readTotal;
  *bytesSent = s.sentTotal;
  if (TR_TXN)
    trPrintf(__FILE__, __LINE__,
             "CompressedFileSend(): StreamProtocol <%d> bHasMetadata <%d> bHasData <%d>\n",
             s.sms.StreamProtocol, s.sms.bHasMetadata, s.sms.bHasData);
  if (rc == kRcStreamEnd) rc = 0;
  if (rc == 0) endCipher(crypto);
  return rc;
}

// ---- The data step -----------------------------------------------------------------------

namespace {

// Whether the object changed while it was read: 0, 153 with the fresh
// attributes in attrib, or the failure of the attribute read.
int checkForChange(fileSpec_t* spec, Attrib* attrib, int followLinks, uint8_t serialization) {
  // Data read through a volume alias or a snapshot is not compared, unless the test switch asks
  // for it.
  if ((spec->useVolAlias != 0 || spec->snapshotRootSet != 0) && !TEST_SNAPSHOT_CMP_ATTRIB.on)
    return 0;
  SdAttrSave_t saved;
  SaveAttrState(&saved, attrib);
  Attrib fresh{};
  int rc = fioGetAttrib(spec, &fresh, followLinks);
  if (rc != 0) return rc == kRcObjectGone ? kRcObjectVanished : rc;
  // The saved state is put into the fresh attributes before the comparison, so that it also
  // survives when they replace the caller's.
  RestoreAttrState(&fresh, &saved);
  Attrib before = *attrib;
  int verdict = fioCmpAttribs(&before, &fresh, nullptr);
  if (verdict == ATTRIBS_EQUAL || (attrib->type & kAttrPlaceMask) == kPlaceMountPoint ||
      (fresh.type & kAttrPlaceMask) == kPlaceMountPoint)
    return 0;
  // A shrunken object, say from 500 to 300 bytes, is logged for serialization 2 only. The result
  // is the same as for other changes: the caller gets the fresh attributes and the changed code.
  if (serialization == 2 && fresh.size < attrib->size) {
    char* text = nullptr;
    nlLogMessage(text, 1829, fmGetFullName(spec));
    if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  }
  *attrib = fresh;
  return kRcFileChanged;
}

}  // namespace

int SendFileData(Sess_o* sess, fileSpec_t* spec, Attrib* attrib, void*, uint8_t compress,
                 int compressAlways, uint8_t encrType, char* key, sdStatusCallback_t callback,
                 void* callbackData, int followLinks, uint64_t sizeEstimate, uint64_t* bytesRead,
                 uint64_t* bytesSent, int action, dsConfirmSet* confirm) {
  *bytesRead = 0;
  *bytesSent = 0;
  Crypto* crypto = nullptr;
  const char* cipherKey = key;
  int rc = 0;
  if (encrType != 0) {
    // Bit 0x02 selects AES; a nonzero type without it means DES. So 0x82 gives AES and 0x81 gives
    // DES.
    const bool aes = (encrType & 0x02) != 0;
    if (TR_ENCRYPT)
      trPrintf(__FILE__, __LINE__, aes ? "SendFileData(): creating AES-128 encryption object.\n"
                                       : "SendFileData(): creating DES-56 encryption object.\n");
    crypto = new_Crypto(aes ? CRYPTO_AES128 : CRYPTO_DES56, &rc);
    if (crypto == nullptr) {
      if (TR_ENCRYPT) trPrintf(__FILE__, __LINE__, "error %d creating encrypt object.\n", rc);
      return rc != 0 ? rc : kRcNoMemory;
    }
    const clientOptions* opts = sessOptionsInForce(sess);
    // The session's key replaces the caller's only under this option. The choice is kept in
    // cipherKey because the cipher is started again with it after a metadata part and on the
    // uncompressed retry.
    if (opts != nullptr && opts->encryptKey == kEncryptKeyGenerate)
      cipherKey = sess->sessGetString(kAttribServerKey);
    rc = crypto->encDataInit(1, cipherKey);
    if (rc != 0) {
      delete_Crypto(crypto);
      return rc;
    }
  }
  const uint8_t serialization = sdCopySerialization(action, attrib);
  void* stream = nullptr;
  // Serialization 1 opens the object in static mode, the others in plain read mode. A not-found
  // result is reported below as a general open failure.
  rc = fioOpen(spec, attrib, serialization == 1 ? kOpenStatic : kOpenRead, nullptr, &stream);
  if (rc != 0) {
    if (rc == kRcOpenNotFound) rc = kRcOpenFailed;
    if (TR_TXN)
      trPrintf(__FILE__, __LINE__, "SendFileData(): Unabled to open: '%s'; rc=%d\n",
               fmGetFullName(spec), rc);
    delete_Crypto(crypto);
    return rc;
  }
  const uint32_t dataVerbSize = sdDataPayloadSize(sess);
  if (compress == 0) {
    rc = UncompressedFileSend(sess, crypto, stream, sizeEstimate, callback, callbackData,
                              bytesSent, serialization, dataVerbSize, confirm, cipherKey);
    *bytesRead = *bytesSent;
  } else {
    int verbsSent = 0;
    rc = CompressedFileSend(sess, crypto, stream, sizeEstimate, compress, compressAlways, callback,
                            callbackData, bytesRead, bytesSent, serialization, dataVerbSize,
                            confirm, cipherKey, &verbsSent);
    // Once a data verb has gone out, the growth code is returned to the caller instead, since the
    // server already has part of the compressed data. On the retry the cipher is set up again
    // because it may have consumed input, and the byte counts are those of the uncompressed send.
    if (rc == kRcCompressGrew && verbsSent == 0) {
      // Nothing went out yet: the same insert takes the data uncompressed.
      rc = fioGotoStart(stream);
      if (rc == 0 && crypto != nullptr) rc = crypto->encDataInit(1, cipherKey);
      if (rc == 0)
        rc = UncompressedFileSend(sess, crypto, stream, sizeEstimate, callback, callbackData,
                                  bytesSent, serialization, dataVerbSize, confirm, cipherKey);
      *bytesRead = *bytesSent;
    }
  }
  // The first failure is the one reported; the result of the close is dropped here. After a good
  // send, a failing close does fail the whole step.
  if (rc != 0) {
    fioClose(stream);
    delete_Crypto(crypto);
    return rc;
  }
  rc = fioClose(stream);
  delete_Crypto(crypto);
  if (rc != 0) return rc;
  // The test for zero bytes read avoids a division by zero. With 1000 bytes read, 250 sent shows
  // 75%, and 1100 sent shows -10%, which COMPRESSALWAYS makes possible.
  if (TR_TXN && compress != 0 && *bytesRead != 0)
    trPrintf(__FILE__, __LINE__, "SendFileData(): compression saved %d%%\n",
             static_cast<int>(100.0 - 100.0 * static_cast<double>(*bytesSent) /
                                          static_cast<double>(*bytesRead)));
  // Compared only after the stream is read and closed, so changes during the whole read are seen.
  // A changed object gives a nonzero result although its data has been sent.
  return checkForChange(spec, attrib, followLinks, serialization);
}
