// Moving verbs through a session: the verb buffer, send, receive, flush and
// the CRC verb that may precede a verb.
//
// Verb header (big-endian):
//   offset 0  length, 16 bits (the whole verb)   short form, 4 bytes
//   offset 2  code, 8 bits (8: extended form)
//   offset 3  magic 0xA5
//   offset 4  type, 32 bits                      extended form, 12 bytes
//   offset 8  length, 32 bits (the whole verb)
//
// CRC verb (type 0x30000, always 21 bytes): the extended header, then
//   offset 12 crcVer, 8 bits (0)
//   offset 13 crcValue, 32 bits: CRC-32 of the following verb, header included
//   offset 17 vbFollowing, 32 bits: the type of the following verb
#include <sys/time.h>

#include <cstdarg>
#include <cstdio>

#include <cstring>

#include "common/comm/comm_object.h"
#include "common/comm/session.h"
#include "common/comm/tcp_recv_ahead.h"
#include "common/core/checksum.h"
#include "common/core/timers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/platform/big_endian.h"

namespace {

constexpr int kRcProtocolError = 136;
constexpr int kRcCrcTypeMismatch = 113;
constexpr int kRcCrcMismatch = 236;
constexpr int kRcNoMessage = -72;  // a send failure reported without message 20028
constexpr uint8_t kMagic = 0xA5;
constexpr uint8_t kExtendedCode = 8;
constexpr uint32_t kShortHeader = 4;
constexpr uint32_t kExtendedHeader = 12;
constexpr uint32_t kMaxVerb = 32768;
constexpr uint32_t kMaxLargeVerb = 1048576;
constexpr uint32_t kTypeCrc = 0x30000;
constexpr uint32_t kCrcVerbLength = 21;
constexpr uint32_t kTypeData = 7;
constexpr uint32_t kTypeExtData = 0x100;
constexpr uint32_t kTypeRemoteDataRef = 0x21000;
constexpr uint8_t kServerBitCrc = 23;

// In the short form the one-byte code is itself the type; code 8 moves the type to offset 4. A
// header with code 7 gives 7, while code 8 with 0x00000100 at offset 4 gives 0x100. With code 8,
// twelve bytes must be readable, not four.
uint32_t verbType(const uint8_t* header) {
  return header[2] == kExtendedCode ? GetFour(header + 4) : header[2];
}

uint32_t verbLength(const uint8_t* header) {
  return header[2] == kExtendedCode ? GetFour(header + 8) : GetTwo(header);
}

bool isDataVerb(uint32_t type) {
  return type == kTypeData || type == kTypeExtData || type == kTypeRemoteDataRef;
}

// The sum starts from 0 and takes in the header, so any change to a header after this call makes
// the receiver's sum differ.
uint32_t crcOf(const uint8_t* verb, uint32_t length) {
  uint32_t crc = 0;
  kvd_crc_32(verb, static_cast<int32_t>(length), &crc);
  return crc;
}

void logNumbered(int msgNum, ...) {
  char* text = nullptr;
  va_list args;
  va_start(args, msgNum);
  nlLogvsprintf(text, msgNum, args);
  va_end(args);
  vltFree(text, __FILE__, __LINE__);
}

void traceProxyStatus(const Sess_o* sess) {
  if (!TR_PROXY) return;
  trPrintf(__FILE__, __LINE__,
           "\nProxy status       :  %s \nAuthorizing Node Name:  %s \nCurrent Node         :  %s "
           "\nFromNode             :  %s \nAsNode               :  %s \n",
           sess->sessGetBool(74) ? "YES" : "NO", sess->sessGetString(76), sess->sessGetString(5),
           sess->sessGetString(38), sess->sessGetString(75));
}

}  // namespace

// A missing row or field list counts as not secret. The walk stops at the kVerbFieldEnd entry, so
// a catalogue row must end with one.
bool sessVerbIsSecret(const verbTableEntry_t* row) {
  if (row == nullptr || row->fields == nullptr) return false;
  for (const verbField_t* field = row->fields; field->type != kVerbFieldEnd; ++field)
    if (field->secret) return true;
  return false;
}

namespace comm {
// A replaceable pointer, so that a test can add catalogue rows of its own. Sending and receiving
// both look up secrecy through it.
const verbTableEntry_t* (*sessVerbRowFind)(uint32_t type) = verbTableFind;
}  // namespace comm

static bool secretType(uint32_t type) { return sessVerbIsSecret(comm::sessVerbRowFind(type)); }

// waitEnd clears just the waiting mark; the start time stays until the next tracked wait
// overwrites it.
void Sess_o::waitStart() {
  if (noWaitTracking) return;
  struct timeval now = {};
  GetTod(&now);
  waitStartSeconds = static_cast<uint32_t>(now.tv_sec);
  waitStartMicroseconds = static_cast<uint32_t>(now.tv_usec);
  waiting = 1;
}

void Sess_o::waitEnd() { waiting = 0; }

// The abort flag is set first so that sessClose runs with it already set. The code comes back
// unchanged, which lets callers fail and return in one statement.
int Sess_o::transportFailed(int rc) {
  abortFlag = 1;
  sessClose();
  return rc;
}

// Outside pool mode each call yields the same verbBuffer, so a new verb overwrites the previous
// one. In pool mode the caller takes over a buffer that has to go back through commRetBuff. A null
// result means the session has already been closed.
uint8_t* Sess_o::sessGetBufferP() {
  uint8_t* buffer = bufferPoolMode ? commObj->commGetBuff(commObj) : verbBuffer;
  if (buffer == nullptr) {
    abortFlag = 1;
    sessClose();
    return nullptr;
  }
  if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Address of buffer is  %p\n", static_cast<void*>(buffer));
  return buffer;
}

void Sess_o::sessRetBuffer(uint8_t* buffer) {
  if (bufferPoolMode && buffer != nullptr) commObj->commRetBuff(commObj, buffer);
}

// Forgets the received buffer without returning it to the pool. The next receive will then not
// give it back, so whoever calls this takes over the duty to return it.
int Sess_o::sessResetVerbP() {
  heldRecvBuffer = nullptr;
  return 0;
}

int Sess_o::sessSendVerb(uint8_t* verb) {
  if (transitionCheck(kSessOpTransport, "sessSendVerb") != 0) return kRcProtocolError;
  waitStart();
  // Length and type are read before the write because in pool mode the buffer may be given back
  // before this method ends.
  uint32_t length = verbLength(verb);
  uint32_t type = verbType(verb);
  // The CRC verb's write may push out what waits in the send buffer.
  if (secretType(type)) secretPending = 1;
  // secretPending outlives this verb and is cleared by a successful flush. If a secret verb is
  // followed by an ordinary one with no flush between them, both writes carry the mark, since the
  // second may push out bytes of the first.
  commObj->secretVerb = secretPending;
  SendCRC(verb);
  traceProxyStatus(this);
  if (TR_VERBINFO) {
    trPrintf(__FILE__, __LINE__, "sessSendVerb: length=%u, type=%x (%s)\n", length, type,
             trVerbType(type));
  }
  int rc = commObj->commWrite(commObj, verb, length);
  commObj->secretVerb = 0;
  waitEnd();
  // Ownership of the verb: with a pool and no direct buffers it goes back whatever the result;
  // with direct buffers it goes back here on failure alone. This happens before transportFailed
  // closes the session.
  if (bufferPoolMode && !directBufferMode)
    commObj->commRetBuff(commObj, verb);
  else if (directBufferMode && rc != 0)
    commObj->commRetBuff(commObj, verb);
  if (rc == 0) return 0;
  if (TR_SESSION) trPrintf(__FILE__, __LINE__, "sessSendVerb: commWrite returned %d\n", rc);
  return transportFailed(rc);
}

int Sess_o::sessFlushVerb() {
  if (transitionCheck(kSessOpTransport, "sessFlushVerb") != 0) return kRcProtocolError;
  waitStart();
  commObj->secretVerb = secretPending;
  int rc = commObj->commFlush(commObj, nullptr, 0);
  commObj->secretVerb = 0;
  waitEnd();
  // A failed flush leaves secretPending set, as the secret bytes may not have left the send
  // buffer.
  if (rc == 0) {
    secretPending = 0;
    return 0;
  }
  if (TR_SESSION) trPrintf(__FILE__, __LINE__, "sessFlushVerb: commFlush returned %d\n", rc);
  return transportFailed(rc);
}

int Sess_o::sessRecvAhead(int on) {
  if (commObj == nullptr) return 0;
  if (on == 0) {
    TcpRecvAheadStop(commObj);
    return 0;
  }
  return TcpRecvAheadStart(commObj);
}

// A verb the peer framed wrongly: the connection cannot be trusted further.
static int rejectVerb(Sess_o* sess, const char* why, const uint8_t* header) {
  LogMsgf("sessRecvVerb(): %s\n", why);
  LogMsgf("sessRecvVerb(): length=%04x, verb=%02x,magic=%02x\n", GetTwo(header), header[2],
          header[3]);
  sess->sessSetUint8(31, 1);
  sess->sessClose();
  return kRcProtocolError;
}

// Reads in up to three steps, because byte 2 decides how long the header is. An extended verb of
// 100 bytes is read as 4, then 8, then 88 bytes; a short one of 100 as 4, then 96.
int Sess_o::readVerb(uint8_t* buffer, uint32_t capacity, int /*depth*/) {
  int rc = commObj->commRead(commObj, buffer, kShortHeader);
  if (rc != 0) return transportFailed(rc);
  if (TR_VERBDETAIL) {
    trPrintf(__FILE__, __LINE__, "sessRecvVerb(): length=%04x, verb=%02x, magic=%02x\n",
             GetTwo(buffer), buffer[2], buffer[3]);
  }
  // Checked before the extended part is read, so that a garbled code byte cannot make the session
  // wait for eight more bytes.
  if (buffer[3] != kMagic) return rejectVerb(this, "Invalid verb received.", buffer);
  uint32_t header = kShortHeader;
  if (buffer[2] == kExtendedCode) {
    rc = commObj->commRead(commObj, buffer + kShortHeader, kExtendedHeader - kShortHeader);
    if (rc != 0) return transportFailed(rc);
    header = kExtendedHeader;
  }
  uint32_t length = verbLength(buffer);
  uint32_t maximum = commObj->largeBufferFlag ? kMaxLargeVerb : kMaxVerb;
  if (length > maximum) return rejectVerb(this, "Verb exceeds allowed length.", buffer);
  // Keeps the unsigned subtraction below from wrapping: an extended verb claiming length 5 would
  // otherwise ask for 5 - 12, which is 4294967289 bytes.
  if (length < header) return rejectVerb(this, "Verb shorter than its header.", buffer);
  // A separate test from the maximum, which rises to 1048576 with largeBufferFlag whatever the
  // size of the buffer in hand.
  if (length > capacity) return rejectVerb(this, "Verb exceeds the caller's buffer.", buffer);
  // A verb that is just a header has no body, and the read is skipped. The secret mark can be set
  // no earlier than here, since the type comes from the header.
  if (length > header) {
    commObj->secretVerb = secretType(verbType(buffer));
    rc = commObj->commRead(commObj, buffer + header, length - header);
    commObj->secretVerb = 0;
    if (rc != 0) return transportFailed(rc);
  }
  return 0;
}

int Sess_o::sessRecvVerb(uint8_t** verb) { return recvVerb(verb, 0); }

// Whole verbs of the method's buffers are received by recvVerb's
// direct-buffer branch, so that a CRC verb's check carries its depth there too.
int Sess_o::sessRecvBuff(uint8_t** verb) { return recvVerb(verb, 0); }

// Depth is 0 for a caller's request and 1 for the verb behind a CRC verb. On success *verb points
// to the following verb, so callers do not see the CRC verb itself.
int Sess_o::recvVerb(uint8_t** verb, int depth) {
  if (verb == nullptr) return kRcProtocolError;
  bool whole = directBufferMode && bufferPoolMode;

  // The method hands over a buffer that holds one complete verb.
  auto receiveWhole = [&]() -> int {
    // The buffer from the previous receive goes back before the next is requested, so a caller's
    // pointer to the last verb ends here unless sessResetVerbP was called. This also applies to a
    // CRC verb when its following verb is fetched.
    if (heldRecvBuffer != nullptr) {
      if (TR_SESSION)
        trPrintf(__FILE__, __LINE__, "sessRecvBuff returned BUFFER to fifo %p\n",
                 static_cast<void*>(heldRecvBuffer));
      commObj->commRetBuff(commObj, heldRecvBuffer);
      heldRecvBuffer = nullptr;
    }
    if (transitionCheck(kSessOpTransport, "sessRecvBuff") != 0) return kRcProtocolError;
    waitStart();
    int rc = commObj->commRecvBuff(commObj, verb);
    waitEnd();
    if (rc != 0) return transportFailed(rc);
    uint8_t* buffer = *verb;
    if (buffer == nullptr) return transportFailed(kRcProtocolError);
    heldRecvBuffer = buffer;
    if (buffer[3] != kMagic) {
      LogMsgf("sessRecvBuff(): Invalid verb received.\n");
      LogMsgf("sessRecvBuff(): length=%04x, verb=%02x, magic=%02x\n", GetTwo(buffer), buffer[2],
              buffer[3]);
      abortFlag = 1;
      sessClose();
      return kRcProtocolError;
    }
    return 0;
  };

  // The verb is read from the stream into a session or caller buffer.
  auto receiveStream = [&]() -> int {
    if (transitionCheck(kSessOpTransport, "sessRecvVerb") != 0) return kRcProtocolError;
    if (bufferPoolMode && heldRecvBuffer != nullptr) {
      if (TR_SESSION)
        trPrintf(__FILE__, __LINE__, "sessRecvVerb returned BUFFER to fifo %p\n",
                 static_cast<void*>(heldRecvBuffer));
      commObj->commRetBuff(commObj, heldRecvBuffer);
      heldRecvBuffer = nullptr;
    }
    uint8_t* buffer = nullptr;
    if (!callerBuffer) {
      buffer = sessGetBufferP();
      if (buffer == nullptr) return kRcProtocolError;
      *verb = buffer;
      heldRecvBuffer = bufferPoolMode ? buffer : nullptr;
    } else {
      // Here *verb is an input: the caller's own buffer. A verb that follows a CRC verb is read
      // over it in the same place.
      buffer = *verb;
      if (buffer == nullptr) return kRcProtocolError;
    }
    waitStart();
    traceProxyStatus(this);
    // Caller buffers are sized for the largest verb.
    int rc = readVerb(buffer, kSessVerbBufferSize, depth);
    waitEnd();
    if (rc != 0) return rc;
    if (TR_VERBINFO) {
      trPrintf(__FILE__, __LINE__, "sessRecvVerb: length=%u, type=%x (%s)\n", verbLength(buffer),
               verbType(buffer), trVerbType(verbType(buffer)));
    }
    return 0;
  };

  int rc = whole ? receiveWhole() : receiveStream();
  if (rc != 0) return rc;
  if (verbType(*verb) != kTypeCrc) return 0;
  // A CRC verb announces one verb that is not a CRC verb itself: a chain
  // of them would let a peer drive the receive as deep as it likes.
  if (depth > 0) {
    if (!whole) return kRcCrcTypeMismatch;
    LogMsgf("sessRecvBuff(): CRC verb received after a CRC verb.\n");
    abortFlag = 1;
    sessClose();
    return kRcProtocolError;
  }
  return checkCrc(verb, depth);
}

// Entry for a caller that already holds a CRC verb in *verb; it receives and checks the verb
// behind it.
int Sess_o::CheckCRC(uint8_t** verb) { return checkCrc(verb, 0); }

int Sess_o::checkCrc(uint8_t** verb, int depth) {
  const uint8_t* crcVerb = *verb;
  if (verbLength(crcVerb) != kCrcVerbLength) {
    // Its fields would be read past the verb.
    LogMsgf("sessRecvVerb(): CRC verb of length %u received.\n", verbLength(crcVerb));
    abortFlag = 1;
    sessClose();
    return kRcProtocolError;
  }
  // The three fields are copied out now because recvVerb may reuse or return the buffer that
  // crcVerb points to.
  uint8_t version = crcVerb[12];
  uint32_t expectedCrc = GetFour(crcVerb + 13);
  uint32_t expectedType = GetFour(crcVerb + 17);
  // With an unknown version the following verb is received unchecked. Clearing crcMode also stops
  // SendCRC from sending, and keeps message 1871 from repeating while the mode stays 0.
  if (version != 0) {
    if (crcMode != 0) {
      crcMode = 0;
      logNumbered(1871, static_cast<int>(version));
    }
    return recvVerb(verb, depth + 1);
  }
  int rc = recvVerb(verb, depth + 1);
  if (rc != 0) return rc;
  const uint8_t* next = *verb;
  uint32_t type = verbType(next);
  // Tested before the sum, so a wrong type yields 113 and not 236. Neither mismatch closes the
  // session here; that is left to the caller.
  if (type != expectedType) {
    logNumbered(1867, trVerbType(expectedType), trVerbType(type));
    return kRcCrcTypeMismatch;
  }
  uint32_t crc = crcOf(next, verbLength(next));
  if (crc != expectedCrc) {
    LogMsgf("Server CRC: %x, Client CRC: %x, Verb type: %s\n", expectedCrc, crc, trVerbType(type));
    if (TR_GENERAL || TR_SESSION) trPrintVerb(__FILE__, __LINE__, next);
    return kRcCrcMismatch;
  }
  return 0;
}

int Sess_o::SendCRC(const uint8_t* header) {
  // Bits count from the high end of each byte: bit 23 is in byte 2 under mask 0x80 >> 7, that is
  // 0x01. If it is clear, no CRC verb is sent in any mode.
  if ((serverFuncMap[kServerBitCrc / 8] & (0x80 >> (kServerBitCrc % 8))) == 0) return 0;
  uint32_t type = verbType(header);
  // Mode 1 covers data verbs, mode 2 covers every type, and other values send nothing.
  if (crcMode == 1) {
    if (!isDataVerb(type)) return 0;
  } else if (crcMode != 2) {
    return 0;
  }
  uint8_t local[kCrcVerbLength];
  uint8_t* crcVerb = local;
  if (bufferPoolMode) {
    crcVerb = commObj->commGetBuff(commObj);
    if (crcVerb == nullptr) return 0;
  }
  // Computed before TestlfagCRC runs, so that a byte corrupted in the verb shows up as a mismatch
  // at the receiver.
  uint32_t crc = crcOf(header, verbLength(header));
  memset(crcVerb, 0, kCrcVerbLength);
  crcVerb[2] = kExtendedCode;
  crcVerb[3] = kMagic;
  SetFour(crcVerb + 4, kTypeCrc);
  SetFour(crcVerb + 8, kCrcVerbLength);
  crcVerb[12] = 0;
  SetFour(crcVerb + 13, crc);
  SetFour(crcVerb + 17, type);
  TestlfagCRC(crcVerb, const_cast<uint8_t*>(header));
  if (TR_VERBDETAIL) trPrintf(__FILE__, __LINE__, "Calculated CRC value: %x\n", crc);
  // The caller's own write follows and reports the connection's state.
  int rc = commObj->commWrite(commObj, crcVerb, kCrcVerbLength);
  if (bufferPoolMode && (!directBufferMode || rc != 0)) commObj->commRetBuff(commObj, crcVerb);
  return 0;
}

// The test value (TEST_CRC_OFFSET): bits 0-15 n, 16-23 the XOR mask (1 when
// 0), 24-27 the moment, 28-31 the target.
int Sess_o::TestlfagCRC(uint8_t* crcVerb, uint8_t* header) {
  if (!TEST_CRC.on || TEST_CRC.value != 1) return 0;
  // For example, 0x10010005 splits into n 5, mask 1, moment 0 and target 1: every fifth data verb
  // has its crcValue changed.
  uint32_t test = TEST_CRC_OFFSET.value;
  uint32_t n = test & 0xFFFF;
  uint8_t mask = static_cast<uint8_t>((test >> 16) & 0xFF);
  if (mask == 0) mask = 1;
  uint32_t moment = (test >> 24) & 0xF;
  uint32_t target = (test >> 28) & 0xF;
  uint32_t type = verbType(header);
  bool corrupt = false;
  const char* when = "every data verb";
  switch (moment) {
    case 1:
      when = "verb type";
      corrupt = type == n;
      break;
    case 2: {
      when = "timer";
      struct timeval now = {};
      GetTod(&now);
      // The first verb just starts the clock. The first one at least n seconds later is corrupted
      // and resets it, so the verb after that starts a new interval.
      if (crcTestTimerStart == 0) {
        crcTestTimerStart = now.tv_sec;
      } else if (now.tv_sec - crcTestTimerStart >= static_cast<int64_t>(n)) {
        corrupt = true;
        crcTestTimerStart = 0;
      }
      break;
    }
    case 4:
      when = "every n-th verb";
      crcTestCount++;
      // The test for 0 guards the modulo; the n-th data verb case below has it in its own
      // condition.
      corrupt = n != 0 && crcTestCount % n == 0;
      break;
    default:
      if (moment == 0 && n != 0) {
        when = "every n-th data verb";
        if (isDataVerb(type)) {
          crcTestCount++;
          corrupt = crcTestCount % n == 0;
        }
      } else {
        corrupt = isDataVerb(type);
      }
      break;
  }
  const char* what = "verb";
  if (corrupt) {
    switch (target) {
      case 1:
        what = "crcValue";
        // Changes the most significant byte: with mask 1, 0x12345678 becomes 0x13345678.
        crcVerb[13] ^= mask;
        break;
      case 2:
        what = "vbFollowing";
        crcVerb[17] ^= mask;
        break;
      case 4:
        what = "crcVer";
        // The version becomes nonzero, which leads a receiver using checkCrc to skip the check and
        // turn its CRC mode off.
        crcVerb[12] ^= mask;
        break;
      default: {
        uint32_t length = verbLength(header);
        // Flips bits in the last byte of the caller's verb in place, so the write that follows
        // sends the changed byte.
        if (length > 0) header[length - 1] ^= mask;
        break;
      }
    }
  }
  if (TR_VERBINFO) {
    trPrintf(__FILE__, __LINE__,
             "Corrupted this verb? %s Testflag is when: %s, what: %s, mask: %x, n or time: %d "
             "verb count: %d\n",
             corrupt ? "yes" : "no", when, what, mask, static_cast<int>(n),
             static_cast<int>(crcTestCount));
  }
  return corrupt ? 1 : 0;
}
