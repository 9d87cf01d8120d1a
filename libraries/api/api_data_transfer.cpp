// The data of one object through the library: the object-information field
// of its insert verb, the insert verb itself, and the caller's buffers framed
// into data verbs on four paths (plain, LZW, enciphered, LZW then
// enciphered). The verb framing and the data header are the sender's
// (common/backup/data_stream.h); what differs here is the one-byte marker of
// an object that is not enciphered, and the stream header in front of the
// caller's first byte.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/backup/confirm_settings.h"
#include "common/backup/data_stream.h"
#include "common/comm/crypto.h"
#include "common/comm/session.h"
#include "common/core/lzw.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/big_endian.h"
#include "common/verbs/archive_verbs.h"
#include "common/verbs/backup_insert.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_framing.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_send.h"

namespace {

// Turns one object into an insert verb and a run of data verbs. apiSendObj settles compression and
// encryption, sends the insert and passes on a first block if there is one; apiSendData then takes
// later blocks and picks one of four send paths. What must survive between calls lives in
// apiSendState: whether the marker and the stream header are still owed, the compressor with its
// input, the cipher and the running totals. On the compressing and enciphering paths a null buffer
// means the end of the data and drives out what they still hold, so the object's data is complete
// after that call.
constexpr uint8_t kAttrLargeVerbs = 40;
constexpr uint32_t kDataVerbType = 7;
constexpr uint32_t kLargeDataVerbType = 0x100;
constexpr uint16_t kLzwBits = 12;
constexpr uint8_t kStreamHeader[VLTAPI_STREAM_HEADER_LENGTH] = {0x02, 0x02, 0xFF, 0xFF, 0xFF,
                                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kMarkerPlain = 0x00;

bool largeVerbs(Sess_o* sess) { return sess->sessGetBool(kAttrLargeVerbs) != 0; }
uint32_t headerLength(Sess_o* sess) {
  return largeVerbs(sess) ? verbs::kExtendedHeaderLength : verbs::kShortHeaderLength;
}

// The object's own override wins: 1 means always and 2 means never. Any other value leaves it to
// the client option, and without options the answer is no.
bool compressAlwaysApplies(DSDATA* d, const apiSendState* st) {
  if (st->compressAlwaysOverride == 1) return true;
  return st->compressAlwaysOverride != 2 && d->options != nullptr && d->options->compressAlways != 0;
}

// Sends the verb at verb with payload data bytes: 0 or the send's code.
int16_t sendVerb(DSDATA* d, apiSendState* st, uint8_t* verb, uint32_t payload) {
  Sess_o* sess = d->sess;
  const uint32_t hdr = headerLength(sess);
  // The length in a verb header includes the header itself. With a 12-byte extended header, 16
  // data bytes make a length of 28.
  int rc = verbs::setVerbHeader(verb, largeVerbs(sess) ? kLargeDataVerbType : kDataVerbType, hdr + payload);
  if (rc != 0) {
    // No send follows, so the buffer has to go back to the session here. After sessSendVerb it is
    // no longer touched, whatever the result.
    sess->sessRetBuffer(verb);
    return static_cast<int16_t>(rc);
  }
  // The test file gets the data without the verb header, and before the send, because the buffer
  // is given up there.
  apiTestFileWrite(st, verb + hdr, payload);
  return static_cast<int16_t>(sess->sessSendVerb(verb));
}

// Writes the stream header when it is still owed (only with room for it),
// then copies caller bytes: 121 when the caller's bytes are used up after the
// header step, else 0.
int ApiObjRead(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t space,
               uint32_t* produced, uint32_t* consumed, apiSendState* st) {
  *produced = 0;
  *consumed = 0;
  if (st->streamHeaderWritten == 0) {
    // The ten bytes are not split over two verbs. With less room nothing is written and the header
    // stays owed.
    if (space < VLTAPI_STREAM_HEADER_LENGTH) return 0;
    memcpy(dst, kStreamHeader, VLTAPI_STREAM_HEADER_LENGTH);
    st->streamHeaderWritten = 1;
    *produced = VLTAPI_STREAM_HEADER_LENGTH;
    dst += VLTAPI_STREAM_HEADER_LENGTH;
    space -= VLTAPI_STREAM_HEADER_LENGTH;
  }
  // This code can come with produced already at 10, when the header was written but no caller byte
  // was there to follow it. Callers have to look at both.
  if (srcLength == 0) return api::kRcMoreNone;
  const uint32_t n = std::min(srcLength, space);
  if (n > 0) memcpy(dst, src, n);
  *produced += n;
  *consumed = n;
  return 0;
}

// outCount is the fill of the current output area, not the bytes of one step, so the difference is
// added. Fills of 100 and then 250 add 100 and 150; a smaller count means a fresh area and is
// added whole.
void updateGrowth(apiSendState* st, uint32_t outCount) {
  const uint32_t increase = outCount >= st->lastOutCount ? outCount - st->lastOutCount : outCount;
  st->bytesCompressed += increase;
  st->lastIncrement = increase;
  st->lastOutCount = outCount;
}

// ---- plain ----

int16_t UncompressedObjSend(DSDATA* d, apiSendState* st, const uint8_t* buffer, uint32_t length,
                            uint32_t* consumed) {
  Sess_o* sess = d->sess;
  const uint32_t hdr = headerLength(sess);
  const uint32_t capacity = apiDataCapacity(sess);
  uint32_t pos = 0;
  for (;;) {
    // Each round takes a fresh verb, and the last round finds no caller bytes left and gives its
    // verb back. So bytes are not gathered over calls: every block with data leaves in at least
    // one verb of its own.
    uint8_t* verb = sess->sessGetBufferP();
    if (verb == nullptr) return api::kRcNoVerbBuffer;
    uint8_t* data = verb + hdr;
    const uint32_t reserve = st->reserveOwed;
    uint32_t produced = 0, taken = 0;
    int rc = ApiObjRead(buffer + pos, length - pos, data + reserve, capacity - reserve, &produced,
                        &taken, st);
    if (rc != 0) {
      sess->sessRetBuffer(verb);
      return rc == api::kRcMoreNone ? 0 : static_cast<int16_t>(rc);
    }
    // Until the first verb is out one byte in front is kept free for the marker. With 5 caller
    // bytes, that verb carries 1 + 10 + 5 = 16 data bytes, and all 16 go into inTotal.
    if (reserve != 0) {
      data[0] = kMarkerPlain;
      produced += reserve;
      st->reserveOwed = 0;
    }
    st->inTotal += produced;
    int16_t r = sendVerb(d, st, verb, produced);
    if (r != 0) return r;
    pos += taken;
    *consumed += taken;
    if ((r = apiConfirmIfDue(d)) != 0) return r;
  }
}

// ---- the compressor ----

int16_t startCompressor(apiSendState* st, uint32_t capacity) {
  // LZW codes refer back to earlier input, so one compressor serves the whole object and later
  // calls keep it.
  if (st->cm != nullptr) return 0;
  st->cm = cmNewCompression();
  if (st->cm == nullptr) return api::kRcCompressNoMemory;
  int rc = st->cm->init(st->cm, kLzwBits);
  if (rc != 0) return rc == api::kRcNoMemory ? api::kRcCompressNoMemory : static_cast<int16_t>(rc);
  // Staging holds input: the stream header and the caller's bytes are joined here, so the
  // compressor sees them as one stream.
  st->staging = static_cast<uint8_t*>(malloc(capacity));
  if (st->staging == nullptr) return api::kRcCompressNoMemory;
  return 0;
}

// The growth rules at a verb of compressed output. first: the object's
// first verb; verbLength: its data bytes.
int16_t checkGrowth(DSDATA* d, apiSendState* st, bool first, uint32_t output, uint32_t verbLength,
                    uint64_t inputTotal) {
  const bool always = compressAlwaysApplies(d, st);
  // output leaves out the marker byte, and equal sizes do not count as growth. With 110 input
  // bytes, a first verb of 110 compressed bytes passes and one of 111 fails unless compression is
  // forced.
  if (first && output > inputTotal) {
    if (!always) {
      if (TR_API)
        trPrintf(__FILE__, __LINE__,
                 "File grew while compressing BEFORE first buffer sent to server.\n"
                 "COMPRESSALways=NO: return error code\n");
      return api::kRcCompressGrew;
    }
    if (TR_API)
      trPrintf(__FILE__, __LINE__,
               "File grew while compressing BEFORE first buffersent to server.\n"
               "COMPRESSALways=YES: Continuing compressed file send\n");
  }
  // The running total counts everything in the verbs, marker and data header included. It is
  // raised before the verb goes out, so a verb that tips the total over the input is not sent when
  // the call ends with the error.
  st->outTotal += verbLength;
  if (st->outTotal > inputTotal) {
    if (!always) {
      if (TR_API)
        trPrintf(__FILE__, __LINE__,
                 "File grew while compressing AFTER data has been sent to server.\n"
                 "COMPRESSALways=NO: return error code\n");
      return api::kRcCompressGrew;
    }
    // The flag limits this trace to once per object, since the condition stays true for many later
    // verbs.
    if (st->grewTraced == 0 && TR_API)
      trPrintf(__FILE__, __LINE__,
               "File grew while compressing AFTER data has been sent to server.\n"
               "COMPRESSALways=YES: Continuing file send\n");
    st->grewTraced = 1;
  }
  return 0;
}

// The next input of the compressor into staging: 0, or 121 when the caller's
// buffer is used up. The flush marks the end of the data instead.
int nextInput(apiSendState* st, const uint8_t* buffer, uint32_t length, uint32_t* pos,
              uint32_t* consumed, uint32_t capacity, bool countHeader) {
  uint32_t produced = 0, taken = 0;
  // Taken before ApiObjRead sets the flag. With countHeader false, a first round with 100 caller
  // bytes adds 100 to inTotal and not 110.
  const uint32_t before = st->streamHeaderWritten;
  int rc = ApiObjRead(buffer + *pos, length - *pos, st->staging, capacity, &produced, &taken, st);
  st->stagingLength = produced;
  st->stagingPending = produced;
  if (rc == api::kRcMoreNone && produced == 0) return rc;
  // A header alone waits for the first caller byte to go with it; the flush
  // compresses it as it is.
  st->inTotal += countHeader || before != 0 ? produced : taken;
  *pos += taken;
  *consumed += taken;
  return rc == api::kRcMoreNone && buffer != nullptr ? rc : 0;
}

// What one run of the compressor came to.
enum class CompressStep { kFull, kEnded, kNeedCaller };

// Runs the compressor over staging, refilled from the caller's buffer, until
// its output area at out (space bytes) is full (*act bytes in it), it has
// ended after the flush, or the caller's buffer is used up (not in a flush,
// which marks the end of the data instead): 0 with *step, or the code.
int16_t compressStep(DSDATA* d, apiSendState* st, const uint8_t* buffer, uint32_t length, uint32_t* pos,
                     uint32_t* consumed, uint32_t capacity, bool countHeader, bool* ended, uint8_t* out,
                     uint32_t space, uint32_t* act, CompressStep* step) {
  // The callers signal the end of the data by the null buffer alone; an empty block with a real
  // pointer just asks for more data.
  const bool flush = buffer == nullptr;
  for (;;) {
    if (st->stagingPending == 0 && !*ended) {
      int rc = nextInput(st, buffer, length, pos, consumed, capacity, countHeader);
      if (rc == api::kRcMoreNone && !flush) {
        *step = CompressStep::kNeedCaller;
        return 0;
      }
      if (st->stagingPending == 0 && flush) *ended = true;
    }
    // Pending input drops to zero in one go and is not reduced step by step. After a full output
    // area the same start and length are passed again, and the compressor keeps its own place in
    // them.
    const uint8_t* in = *ended ? nullptr : st->staging + (st->stagingLength - st->stagingPending);
    const uint32_t inLength = *ended ? 0 : st->stagingPending;
    *act = 0;
    int32_t status = 0;
    int rc = st->cm->compress(st->cm, in, inLength, out, space, act, &status);
    if (rc == api::kRcMoreNone) {
      *step = CompressStep::kEnded;
      return 0;
    }
    if (rc != 0) return static_cast<int16_t>(rc);
    updateGrowth(st, *act);
    if (status == CM_NEED_INPUT) {
      st->stagingPending = 0;
      // Input that compresses well can run through many rounds without filling a verb, so the
      // confirm timer is checked here as well as after each send.
      if (int16_t r = apiConfirmIfDue(d); r != 0) return r;
      if (flush && *pos >= length) *ended = true;
      continue;
    }
    // The output area is full, or flushed at the end; after a full area the
    // compressor goes on in the same input.
    st->lastOutCount = 0;
    // An area with nothing in it makes no verb; the loop goes on until there is output or the
    // compressor reports its end.
    if (*act == 0) continue;
    *step = CompressStep::kFull;
    return 0;
  }
}

// ---- LZW ----

int16_t CompressedObjSend(DSDATA* d, apiSendState* st, const uint8_t* buffer, uint32_t length,
                          uint32_t* consumed) {
  Sess_o* sess = d->sess;
  const uint32_t hdr = headerLength(sess);
  const uint32_t capacity = apiDataCapacity(sess);
  int16_t r = startCompressor(st, capacity);
  if (r != 0) return r;
  uint32_t pos = 0;
  bool ended = false;  // the flush marked the end of the data
  for (;;) {
    // A partly filled verb stays in st->verb from one call to the next, so small blocks share a
    // verb here, unlike on the plain path.
    if (st->verb == nullptr) {
      st->verb = sess->sessGetBufferP();
      if (st->verb == nullptr) return api::kRcNoVerbBuffer;
    }
    uint8_t* data = st->verb + hdr;
    // The reserve changes only when a verb goes out, so the compressor
    // fills one verb at one place across its calls.
    const uint32_t reserve = st->reserveOwed;
    uint32_t act = 0;
    CompressStep step = CompressStep::kFull;
    r = compressStep(d, st, buffer, length, &pos, consumed, capacity, true, &ended, data + reserve,
                     capacity - reserve, &act, &step);
    if (r != 0) return r;
    // Compressor, staging and the verb wait for the next call.
    if (step == CompressStep::kNeedCaller) return 0;
    if (step == CompressStep::kEnded) {
      // The end is reported after the last output has gone out, so the verb at hand is empty and
      // goes back to the session.
      sess->sessRetBuffer(st->verb);
      st->verb = nullptr;
      return 0;
    }
    const bool first = st->reserveOwed != 0;
    // The compressor was given one byte less for the first verb, so with the marker added the verb
    // still fits the capacity.
    const uint32_t verbLength = act + (first ? 1 : 0);
    if ((r = checkGrowth(d, st, first, act, verbLength, st->inTotal)) != 0) return r;
    if (first) {
      data[0] = kCompressLzw;
      st->reserveOwed = 0;
    }
    uint8_t* verb = st->verb;
    // Cleared before the send, because sendVerb gives the buffer away on success and on failure
    // alike. A pointer left here would let the next call write into a buffer it no longer owns.
    st->verb = nullptr;
    if ((r = sendVerb(d, st, verb, verbLength)) != 0) return r;
    if ((r = apiConfirmIfDue(d)) != 0) return r;
  }
}

// ---- the cipher ----

int16_t startCipher(DSDATA* d, apiSendState* st, uint32_t capacity) {
  // The cipher carries its state through the whole object, so a second one must not be started in
  // the middle.
  if (st->crypto != nullptr) return 0;
  const uint8_t settings = d->encryptionChoice;
  int rc = 0;
  st->crypto = new_Crypto((settings & kEncrAes) != 0 ? CRYPTO_AES128 : CRYPTO_DES56, &rc);
  if (st->crypto == nullptr) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "error %d creating encrypt object.\n", rc);
    return static_cast<int16_t>(rc != 0 ? rc : api::kRcNoMemory);
  }
  // The same choice byte selects both the cipher and the key: kEncrAes picks AES128 over DES56,
  // and kEncrGeneratedKey picks the generated key over the one in encryptionKey.
  const bool generated = (settings & kEncrGeneratedKey) != 0;
  if (TR_API)
    trPrintf(__FILE__, __LINE__, "Encryption Type :>%s<\n", generated ? "CLIENTENCRKEY" : "USERENCRYPT");
  rc = st->crypto->encDataInit(1, generated ? d->generatedKey : d->encryptionKey);
  if (rc != 0) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "Error initializing encryption object %d\n", rc);
    // The pointer has to be null again, since the test at the top would otherwise take a cipher
    // without a key for a ready one.
    delete_Crypto(st->crypto);
    st->crypto = nullptr;
    return static_cast<int16_t>(rc);
  }
  st->encBuffer = static_cast<uint8_t*>(malloc(capacity));
  if (st->encBuffer == nullptr) {
    delete_Crypto(st->crypto);
    st->crypto = nullptr;
    return api::kRcCompressNoMemory;
  }
  return 0;
}

// ---- enciphered ----

int16_t EncrUncompressedObjSend(DSDATA* d, apiSendState* st, const uint8_t* buffer,
                                uint32_t length, uint32_t* consumed) {
  Sess_o* sess = d->sess;
  const uint32_t hdr = headerLength(sess);
  const uint32_t capacity = apiDataCapacity(sess);
  int16_t r = startCipher(d, st, capacity);
  if (r != 0) return r;
  Crypto* crypto = st->crypto;
  // The cipher can put out more than it takes in, so this many bytes are held back from the room
  // offered to the caller's data.
  const uint32_t space = capacity - crypto->encGetMaxResLen();
  const bool flush = buffer == nullptr;
  uint32_t pos = 0;
  for (;;) {
    // The final block may be made once. A second flush of the same object ends here and sends
    // nothing.
    if (st->cipherFinished != 0) return 0;
    if (!flush && pos >= length) return 0;
    uint8_t* verb = sess->sessGetBufferP();
    if (verb == nullptr) return api::kRcNoVerbBuffer;
    uint8_t* data = verb + hdr;
    const bool first = st->reserveOwed != 0;
    uint32_t off = first ? kDataHeaderLength : 0;
    uint32_t out = 0;
    int rc = 0;
    // The stream header goes through the cipher ahead of the caller's first byte, while the data
    // header in front of it stays in clear. A first block of 100 bytes thus adds 10 + 10 + 100 =
    // 120 to inTotal.
    if (st->streamHeaderWritten == 0) {
      rc = crypto->encData(0, kStreamHeader, VLTAPI_STREAM_HEADER_LENGTH, data + off, &out);
      st->streamHeaderWritten = 1;
      st->inTotal += kDataHeaderLength + VLTAPI_STREAM_HEADER_LENGTH;
    }
    uint32_t produced = out;
    const uint32_t room = space - off - produced;
    const uint32_t take = flush ? 0 : std::min(length - pos, room);
    if (rc == 0) {
      // encData may run twice for one verb. out is reset for the second run, and produced keeps
      // the sum, which is also the place where the second output goes.
      out = 0;
      rc = crypto->encData(flush ? 1 : 0, buffer + pos, take, data + off + produced, &out);
      produced += out;
    }
    if (rc != 0) {
      if (TR_API)
        trPrintf(__FILE__, __LINE__, flush ? "Error encrypting last bytes %d\n" : "Error on EncrApiObjRead %d\n", rc);
      sess->sessRetBuffer(verb);
      return static_cast<int16_t>(rc);
    }
    if (flush) {
      st->cipherFinished = 1;
      if (TR_API) trPrintf(__FILE__, __LINE__, "Encrypted last %u bytes of user data\n", produced);
    }
    pos += take;
    *consumed += take;
    st->inTotal += take;
    // A block cipher can keep a short input back and return nothing. The bytes are already counted
    // as taken, so the verb is dropped and the loop moves on; a first verb goes out even so,
    // because it carries the data header.
    if (produced == 0 && !first) {
      if (TR_API) trPrintf(__FILE__, __LINE__, "SendData: bytesSent is 0. Break out of while loop\n");
      sess->sessRetBuffer(verb);
      if (flush) return 0;
      continue;
    }
    if (first) {
      // The check value is taken over the stream header in clear, the first ten bytes that went
      // into the cipher.
      sdWriteDataHeader(data, 0, d->encryptionChoice,
                        Crypto::encChecksum(kStreamHeader, VLTAPI_STREAM_HEADER_LENGTH));
      st->reserveOwed = 0;
    }
    st->outTotal += off + produced;
    if ((r = sendVerb(d, st, verb, off + produced)) != 0) return r;
    if ((r = apiConfirmIfDue(d)) != 0) return r;
  }
}

// The cipher's last block, in a verb of its own at the end of the object.
int16_t sendCipherEnd(DSDATA* d, apiSendState* st, uint32_t hdr) {
  if (st->cipherFinished != 0) return 0;
  Sess_o* sess = d->sess;
  uint8_t* verb = sess->sessGetBufferP();
  if (verb == nullptr) return api::kRcNoVerbBuffer;
  uint32_t out = 0;
  const bool first = st->reserveOwed != 0;
  const uint32_t off = first ? kDataHeaderLength : 0;
  int rc = st->crypto->encData(1, nullptr, 0, verb + hdr + off, &out);
  // Set before the result is looked at, so a failed final step is not tried again on a cipher that
  // has already been finished.
  st->cipherFinished = 1;
  if (rc != 0) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "Error encrypting last bytes %d\n", rc);
    sess->sessRetBuffer(verb);
    return static_cast<int16_t>(rc);
  }
  if (TR_API) trPrintf(__FILE__, __LINE__, "Encrypted last %u bytes of user data\n", out);
  if (out == 0 && !first) {
    sess->sessRetBuffer(verb);
    return 0;
  }
  // Reached with the header still owed when the compressed data ended before any verb went out.
  // The data header then goes in front of the last block, with a check value of 0.
  if (first) {
    sdWriteDataHeader(verb + hdr, kCompressLzw, d->encryptionChoice, 0);
    st->reserveOwed = 0;
  }
  st->outTotal += off + out;
  return sendVerb(d, st, verb, off + out);
}

int16_t EncrCompressedObjSend(DSDATA* d, apiSendState* st, const uint8_t* buffer, uint32_t length,
                              uint32_t* consumed) {
  Sess_o* sess = d->sess;
  const uint32_t hdr = headerLength(sess);
  const uint32_t capacity = apiDataCapacity(sess);
  int16_t r = startCompressor(st, capacity);
  if (r == 0) r = startCipher(d, st, capacity);
  if (r != 0) return r;
  Crypto* crypto = st->crypto;
  const uint32_t usable = capacity - crypto->encGetMaxResLen();
  // The data header's room is taken off for every verb, not just the first, so the output area
  // keeps one size over all calls. With out at most act plus the cipher's extra bytes, even the
  // first verb stays within the capacity.
  const uint32_t space = usable - kDataHeaderLength;
  uint32_t pos = 0;
  bool ended = false;
  for (;;) {
    uint32_t act = 0;
    CompressStep step = CompressStep::kFull;
    r = compressStep(d, st, buffer, length, &pos, consumed, capacity, false, &ended,
                     st->encBuffer + kDataHeaderLength, space, &act, &step);
    if (r != 0) return r;
    if (step == CompressStep::kNeedCaller) return 0;
    // The compressor must end first: its last codes have gone through the cipher by now, and only
    // then may the cipher close its final block.
    if (step == CompressStep::kEnded) return sendCipherEnd(d, st, hdr);
    if (act > space) {
      if (TR_API) trPrintf(__FILE__, __LINE__, "Data size to be encrypted exceeds the buffer Size\n");
      return api::kRcBadState;
    }
    const bool first = st->reserveOwed != 0;
    uint8_t* verb = sess->sessGetBufferP();
    if (verb == nullptr) return api::kRcNoVerbBuffer;
    uint8_t* data = verb + hdr;
    const uint32_t off = first ? kDataHeaderLength : 0;
    uint32_t out = 0;
    int rc = crypto->encData(0, st->encBuffer + kDataHeaderLength, act, data + off, &out);
    if (rc != 0) {
      if (TR_API) trPrintf(__FILE__, __LINE__, "EncryptData() with compression failed with rc = %d\n", rc);
      sess->sessRetBuffer(verb);
      return static_cast<int16_t>(rc);
    }
    if (first) {
      // Here the check value covers the compressed bytes in clear, at most ten of them: with act
      // at 4 it covers 4.
      const uint32_t check = (d->encryptionChoice & kEncrConfigured) != 0
                                 ? Crypto::encChecksum(st->encBuffer + kDataHeaderLength, std::min(act, 10u))
                                 : 0;
      sdWriteDataHeader(data, kCompressLzw, d->encryptionChoice, check);
    }
    // The cipher may hold back a part block: a verb without cipher text waits.
    if (out == 0 && !first) {
      sess->sessRetBuffer(verb);
      continue;
    }
    // The check needs the length after the cipher, so it comes late but still ahead of the send.
    // The first-verb test uses act, the size before the cipher, and the running total uses off +
    // out.
    r = checkGrowth(d, st, first, act, off + out, st->inTotal);
    if (r != 0) {
      sess->sessRetBuffer(verb);
      return r;
    }
    // The data header counts as delivered once the growth check has passed.
    st->reserveOwed = 0;
    if ((r = sendVerb(d, st, verb, off + out)) != 0) return r;
    if ((r = apiConfirmIfDue(d)) != 0) return r;
  }
}

}  // namespace

uint32_t apiDataCapacity(Sess_o* sess) {
  return largeVerbs(sess) ? kLargeDataPayloadMax : kClassicDataPayloadMax;
}

// Does nothing without a transaction or before the timer has run out, so the send loops can call
// it after every step. The count and the timer change after a confirm that worked; a failed one
// returns its code and leaves both as they were.
int16_t apiConfirmIfDue(DSDATA* d) {
  apiTxnBlock* txn = txnOf(d);
  if (txn == nullptr || dsHasTxnConfirmTimerPopped(txn->confirm) == 0) return 0;
  int rc = cuConfirm(d->sess);
  if (rc != 0) return static_cast<int16_t>(rc);
  dsIncrNumberOfConfirmsDone(txn->confirm);
  dsStartTxnConfirmTimer(txn->confirm);
  return 0;
}

// A negative descriptor turns the copy off. The loop picks up after short writes, and a write
// error ends the copy without a word, so the test file cannot make a send fail.
void apiTestFileWrite(apiSendState* st, const uint8_t* bytes, uint32_t length) {
  if (st == nullptr || st->testFd < 0) return;
  while (length > 0) {
    ssize_t n = write(st->testFd, bytes, length);
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<uint32_t>(n);
  }
}

// Fills exactly VLTAPI_OBJINFO_HEADER_LENGTH bytes, so out must have room for 22. objInfoLength is
// the length of the caller's part alone, without this header.
uint16_t ApiAttribToNet(uint8_t* out, uint16_t objInfoLength, uint64_t sizeEstimate,
                        const char* applType, uint8_t compressType, uint8_t encryption) {
  const bool nas = applType != nullptr && strcmp(applType, "KVDNAS") == 0;
  out[0] = 8;
  out[1] = 9;
  out[2] = VLTAPI_OBJINFO_HEADER_LENGTH;
  SetTwo(out + 3, objInfoLength);
  out[5] = nas ? 24 : 12;
  out[6] = nas ? 0x2D : 0xFF;
  out[7] = nas ? 3 : 2;
  // The estimate goes out as two 32-bit halves, the high one first. 3000000 is hex 2DC6C0, so the
  // high half is 0 and the low half is 002DC6C0.
  SetFour(out + 8, static_cast<uint32_t>(sizeEstimate >> 32));
  SetFour(out + 12, static_cast<uint32_t>(sizeEstimate));
  SetTwo(out + 16, 1);
  uint8_t flags = 0, details = 0;
  if (compressType != 0) flags |= 0x20;
  // The detail bits have a meaning only together with the encryption flag, so they are set inside
  // this branch. A compressed object under AES with a generated key gets flags A0 and details 03.
  if ((encryption & kEncrConfigured) != 0) {
    flags |= 0x80;
    if ((encryption & kEncrGeneratedKey) != 0) details |= 0x01;
    if ((encryption & kEncrAes) != 0) details |= 0x02;
  }
  out[18] = flags;
  out[19] = details;
  out[20] = 0x22;
  out[21] = 0;
  return VLTAPI_OBJINFO_HEADER_LENGTH;
}

// Adds to *consumed and does not reset it, so the caller starts it at 0. The path must stay the
// same for the whole object, because the marker sent first tells how all of its data is coded.
int16_t apiSendData(S_DSANCHOR* anchor, apiSendState* st, const uint8_t* buffer, uint32_t length,
                    uint32_t* consumed) {
  DSDATA* d = anchor->dsData;
  if (st->encrypt != 0 && st->compressType == kCompressLzw)
    return EncrCompressedObjSend(d, st, buffer, length, consumed);
  if (st->encrypt != 0) return EncrUncompressedObjSend(d, st, buffer, length, consumed);
  if (st->compressType == kCompressLzw) return CompressedObjSend(d, st, buffer, length, consumed);
  return UncompressedObjSend(d, st, buffer, length, consumed);
}

int16_t apiSendObj(S_DSANCHOR* anchor, apiSendState* st, fileSpec_t* spec, uint32_t mcNumber,
                   uint32_t cgNumber, const char* owner, DataBlk* block) {
  DSDATA* d = anchor->dsData;
  // An object announced as empty carries no data, so both settings are dropped before anything is
  // derived from them: the reserve, the flags in the object information and the key step below.
  if (st->sizeEstimate == 0) {
    st->encrypt = 0;
    st->compressType = 0;
  }
  // The reserve is the room for what opens the object's data: the data header when it is
  // enciphered, else the one-byte marker. Each send path clears it when that has been written.
  st->reserveOwed = st->encrypt != 0 ? kDataHeaderLength : 1;
  const uint16_t infoLength = st->attr.objInfoLength;
  // The state may still hold the object information of an earlier object, and free accepts null
  // for the first one.
  free(st->objInfo);
  st->objInfo = static_cast<uint8_t*>(malloc(VLTAPI_OBJINFO_HEADER_LENGTH + infoLength));
  if (st->objInfo == nullptr) return api::kRcNoMemory;
  ApiAttribToNet(st->objInfo, infoLength, st->sizeEstimate, d->applType, st->compressType,
                 st->encrypt != 0 ? d->encryptionChoice : 0);
  if (infoLength > 0 && st->attr.objInfo != nullptr)
    memcpy(st->objInfo + VLTAPI_OBJINFO_HEADER_LENGTH, st->attr.objInfo, infoLength);
  st->objInfoLength = static_cast<uint16_t>(VLTAPI_OBJINFO_HEADER_LENGTH + infoLength);
  const uint8_t t = st->objType;
  // Allowed are 1, 2, 6 and 13 to 18; the check comes ahead of the insert, so a wrong type leaves
  // nothing on the session.
  if (!(t == 1 || t == 2 || t == 6 || (t >= 13 && t <= 18))) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "vltSendObj: invalid objType: 0%x\n", t);
    return api::kRcBadObjType;
  }
  // The generated key is put into spec before the insert is built from it.
  if (st->encrypt != 0 && (d->encryptionChoice & kEncrGeneratedKey) != 0) {
    int rc = fmSetClientEncrKey(spec, d->generatedKey);
    if (rc != 0) return static_cast<int16_t>(rc);
  }
  int rc = 0;
  if (st->sendType == stArchive || st->sendType == stArchiveMountWait) {
    rc = cuArchIns(d->sess, spec, t, mcNumber, cgNumber, owner, st->descr, st->objInfo,
                   st->objInfoLength, st->sizeEstimate, st->mountWait);
  } else {
    apiTxnBlock* txn = txnOf(d);
    // The first backup object after a group was opened becomes its temporary leader and gets a
    // longer path: /db turns into /db///KVD_TEMP_GROUP_LEADER followed by the tag. That adds 24
    // characters and the tag to the path. The change stays in the caller's spec.
    if (txn != nullptr && txn->groupOpenPending != 0) {
      const char delimiter = d->dirDelimiter;
      std::string hl = spec->hl != nullptr ? spec->hl : "";
      hl += delimiter == '/' ? std::string("///") : std::string(3, delimiter);
      hl += VLTAPI_OPEN_GROUP_MARKER;
      hl += txn->uniqueGroupTag;
      // The close renames the leader through a name whose path holds 1024.
      if (hl.size() > 1024) return api::kRcBadArgument;
      if (TR_API) trPrintf(__FILE__, __LINE__, "apiSendObj: uniqueGroupTag is %s\n", txn->uniqueGroupTag);
      fmSetPathName(spec, hl.c_str());
      // Cleared here so that the next object of the group keeps its own path.
      txn->groupOpenPending = 0;
      txn->groupLeaderSent = 1;
    }
    rc = cuBackInsEnh(d->sess, spec, t, mcNumber, cgNumber, owner, st->objInfo, st->objInfoLength,
                      st->sizeEstimate, st->mountWait, nullptr, nullptr, 0, nullptr, 0);
  }
  if (rc != 0) return static_cast<int16_t>(rc);
  if (st->sizeEstimate != 0 && block != nullptr && block->bufferLen != 0 && block->bufferPtr != nullptr) {
    uint32_t taken = 0;
    int16_t r = apiSendData(anchor, st, reinterpret_cast<const uint8_t*>(block->bufferPtr),
                            block->bufferLen, &taken);
    // The bytes taken are recorded even when the send failed, so callerTaken tells how far the
    // block was used.
    st->callerTaken = taken;
    return r;
  }
  st->callerTaken = 0;
  return 0;
}
