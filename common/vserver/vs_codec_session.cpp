// The server verb codec: the rules every codec operation follows (taking a
// verb from the session, recognising its code, reading and writing fixed
// and variable fields) and the session-level verbs: Identify, the sign-on
// forms, the authentication exchange, sign-off, ping, confirm and the
// transaction verbs. Layouts are in vs_codec.h.
//
// A received verb is never trusted past what its header says arrived: its
// length is checked against the fixed part and the largest verb, and every
// reference against the data area, before the first output is written.
#include <cstdio>
#include <cstring>

#include "common/core/byte_buffer.h"
#include "common/core/checksum.h"
#include "common/core/dates.h"
#include "common/core/dstring.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/platform/big_endian.h"
#include "common/verbs/code_sets.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/verb_framing.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_fields.h"
#include "common/vserver/vs_session.h"

namespace {

constexpr int kRcBadParameter = 109;
constexpr int kRcCrcTypeMismatch = 113;
constexpr int kRcProtocol = 136;
constexpr int kRcCrcMismatch = 236;
constexpr int kRcNoBuffer = -72;

// Verb codes.
constexpr uint32_t kIdentify = 0x1D;
constexpr uint32_t kIdentifyResp = 0x1E;
constexpr uint32_t kSignOn = 0x1A;
constexpr uint32_t kSignOnResp = 0x1C;
constexpr uint32_t kSignOnEnhanced = 0x1B;
constexpr uint32_t kSignOnEnhanced2 = 0x2A;
constexpr uint32_t kSignOnEResp = 0x1F;
constexpr uint32_t kSignOnAsAdminResp = 0x28;
constexpr uint32_t kSignOnAuth = 0x16;
constexpr uint32_t kSignOnAuthEx = 0x3A;
constexpr uint32_t kAuthResult = 0x11;
constexpr uint32_t kAuthResultEx = 0x3B;
constexpr uint32_t kSignOff = 0x14;
constexpr uint32_t kSignOffEnhanced = 0x10;
constexpr uint32_t kPing = 0x18;
constexpr uint32_t kConfirm = 0x09;
constexpr uint32_t kConfirmResp = 0x0A;
constexpr uint32_t kConfirmRespNum = 0x56;
constexpr uint32_t kBeginTxn = 0x12;
constexpr uint32_t kBeginTxnEnhanced = 0xC4;
constexpr uint32_t kEndTxn = 0x13;
constexpr uint32_t kEndTxnEnhanced = 0x3C;
constexpr uint32_t kCrc = 0x30000;

// Fixed lengths, header included.
constexpr uint32_t kNoFieldsLength = 4;
constexpr uint32_t kIdentifyRespLength = 45;
constexpr uint32_t kSignOnLength = 42;
constexpr uint32_t kSignOnRespLength = 18;
constexpr uint32_t kSignOnEnhancedLength = 33;
constexpr uint32_t kSignOnEnhanced2Length = 41;
constexpr uint32_t kSignOnERespLength = 29;
constexpr uint32_t kSignOnAsAdminRespLength = 16;
constexpr uint32_t kSignOnAuthLength = 8;
constexpr uint32_t kSignOnAuthExLength = 32;
constexpr uint32_t kAuthResultLength = 12;
constexpr uint32_t kAuthResultExLength = 44;
constexpr uint32_t kSignOffEnhancedLength = 6;
constexpr uint32_t kConfirmRespLength = 5;
constexpr uint32_t kConfirmRespNumLength = 7;
constexpr uint32_t kBeginTxnEnhancedLength = 20;
constexpr uint32_t kEndTxnLength = 6;
constexpr uint32_t kEndTxnEnhancedLength = 28;
constexpr uint32_t kCrcLength = 21;

constexpr uint8_t kVoteCommit = 1;
constexpr uint8_t kVoteAbort = 2;
constexpr uint8_t kConfirmRespNo = 2;

// A string field is extracted into a work area of this many characters and
// the terminator; a longer field is refused.
constexpr uint32_t kStringWorkChars = 8192;
// Every verb buffer of a session (a pool buffer of 1 MiB + 8 bytes) holds at
// least a verb of the small limit, the largest any builder here writes.
constexpr uint32_t kBuildCapacity = verbs::kMaxVerbLength;
// The longest verb a parser takes: the large-verb limit, so that a header
// claiming more than a pool buffer holds is refused, not read past.
constexpr uint32_t kMaxParsedLength = verbs::kMaxLargeVerbLength;
constexpr uint32_t kFuncMapSize = 16;

// ---- Parsing ----------------------------------------------------------------

// Step 2 of every parse: the code, and a length that covers the fixed part
// and lies within what a buffer can hold. 0 with the view, else 136.
int viewVerb(uint8_t* verb, uint32_t code, uint32_t fixedLength, verbs::VerbView* view) {
  if (verb == nullptr || verbs::verbType(verb) != code) return kRcProtocol;
  uint32_t length = verbs::verbLength(verb);
  if (length < verbs::verbHeaderLength(verb) || length < fixedLength || length > kMaxParsedLength)
    return kRcProtocol;
  *view = verbs::VerbView{verb, length, fixedLength};
  return 0;
}

void traceVerb(const uint8_t* verb) {
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
}

// The authentication messages are a challenge and its proof, and an
// administrator's token is an enciphered password: for their verbs the
// trace names the verb and its length, never their bytes.
void traceAuthVerb(const uint8_t* verb) {
  if (TR_VERBDETAIL)
    trPrintf(__FILE__, __LINE__, "Verb (%#x) %s, length: %u, fields not shown\n",
             verbs::verbType(verb), trVerbType(verbs::verbType(verb)), verbs::verbLength(verb));
}

// A string field of a verb layout: where its reference is, its field kind,
// and the caller's output (null: not wanted).
struct StringField {
  uint32_t refOffset;
  uint8_t kind;
  DString* out;
  uint8_t* bytes = nullptr;
  uint16_t length = 0;
};

// Resolves every reference before any output is written: 0, or 136 for a
// reference outside the verb or a field over the work area.
int resolveStrings(const verbs::VerbView& view, StringField* fields, int count) {
  for (int i = 0; i < count; ++i) {
    if (verbs::getVerbRef(view, fields[i].refOffset, kStringWorkChars, &fields[i].bytes,
                          &fields[i].length) != 0)
      return kRcProtocol;
  }
  return 0;
}

// Step 4: each wanted string through the work area into its DString. A
// conversion error is returned at once; strings assigned before it stay.
int extractStrings(const StringField* fields, int count, uint8_t clientCS) {
  char work[kStringWorkChars + 1];
  for (int i = 0; i < count; ++i) {
    if (fields[i].out == nullptr) continue;
    int rc = cuExtractVerb(fields[i].kind, work, fields[i].bytes, fields[i].length, 0, clientCS);
    if (rc != 0) return rc;
    *fields[i].out = work;
  }
  return 0;
}

void setU8(uint8_t* out, const uint8_t* verb, uint32_t offset) {
  if (out != nullptr) *out = verb[offset];
}
void setU16(uint16_t* out, const uint8_t* verb, uint32_t offset) {
  if (out != nullptr) *out = GetTwo(verb + offset);
}

// A match character of SignOn: one byte in the client's set, given back as
// a string of that one character.
void setMatchChar(DString* out, const uint8_t* verb, uint32_t offset, uint8_t clientCS) {
  if (out == nullptr) return;
  uint8_t text[2] = {verb[offset], 0};
  Cvt2ClientCS(clientCS, text, 1);
  *out = reinterpret_cast<const char*>(text);
}

// The verb the session holds: the data of its buffer object.
uint8_t* currentVerb(DccVirtualServerSession* sess) {
  if (sess == nullptr) return nullptr;
  DFccBuffer* object = sess->getSessionBufferObject();
  return object != nullptr ? object->dataStart : nullptr;
}

// Step 3 of a receive-and-parse: the verb is not the one expected.
int outOfSequence(DccVirtualServerSession* sess, const char* who, uint8_t* verb) {
  if (TR_VERBINFO || TR_SESSION)
    trPrintf(__FILE__, __LINE__, "%s: Out of sequence verb received. Verb # %hd: \n", who,
             static_cast<short>(verb[2]));
  trLogVerb(__FILE__, __LINE__, 0, verb);
  vserver::vsHandBack(sess, verb);
  return kRcProtocol;
}

// ---- Building ---------------------------------------------------------------

// A verb under construction and where its buffer came from.
struct Answer {
  verbs::VerbBuild build{nullptr, kBuildCapacity, 0};
  bool ownBuffer = false;  // taken from the pool here: back to it when not sent
};

// Step 1: the session's buffer object's data, or, when that names no
// buffer (it was handed back or sent), a buffer of the pool. 0, or 136.
int takeAnswerBuffer(DccVirtualServerSession* sess, uint32_t fixedLength, Answer* answer) {
  if (sess == nullptr) return kRcProtocol;
  uint8_t* buffer = currentVerb(sess);
  if (buffer == nullptr) {
    buffer = sess->getSessionBuffer();
    if (buffer == nullptr) return kRcProtocol;
    answer->ownBuffer = true;
  }
  answer->build.verb = buffer;
  answer->build.dataStart = fixedLength;
  return verbs::beginVerb(&answer->build);
}

// Step 1 for the builders that always take a fresh buffer of the pool: 0,
// or noBufferRc.
int takePoolBuffer(DccVirtualServerSession* sess, uint32_t fixedLength, Answer* answer,
                   int noBufferRc) {
  uint8_t* buffer = sess != nullptr ? sess->getSessionBuffer() : nullptr;
  if (buffer == nullptr) return noBufferRc;
  answer->ownBuffer = true;
  answer->build.verb = buffer;
  answer->build.dataStart = fixedLength;
  return verbs::beginVerb(&answer->build);
}

// A build that failed: its buffer goes back to the pool, the held verb's
// too, so that after any builder call the caller holds no buffer.
int dropAnswer(DccVirtualServerSession* sess, Answer* answer, int rc) {
  if (answer->build.verb != nullptr) {
    if (answer->ownBuffer) {
      sess->returnSessionBuffer(answer->build.verb);
    } else {
      vserver::vsHandBack(sess, answer->build.verb);
    }
  }
  answer->build.verb = nullptr;
  return rc;
}

// Step 3: a text appended to the data area unconverted (pattern encoding
// off) in the set of its field kind. maxLength bounds what the client keeps.
int appendText(Answer* answer, uint32_t refOffset, uint8_t kind, const char* text,
               uint32_t maxLength, uint8_t cs) {
  if (text == nullptr) text = "";
  size_t length = strlen(text);
  verbs::VerbBuild& b = answer->build;
  if (length > maxLength || b.dataStart + b.dataLength + length > b.capacity ||
      b.dataLength + length > 0xFFFF)
    return kRcProtocol;
  // The insertion works on a copy: it may rewrite its source.
  char copy[kStringWorkChars + 1];
  if (length > kStringWorkChars) return kRcProtocol;
  memcpy(copy, text, length + 1);
  uint16_t written = 0;
  int rc = cuInsertVerb(kind, NOENCODE, copy, b.verb + b.dataStart + b.dataLength, &written, 0, cs);
  if (rc != 0) return rc;
  verbs::setVerbRef(b.verb + refOffset, static_cast<uint16_t>(b.dataLength), written);
  b.dataLength += written;
  return 0;
}

// Steps 4 and 5: header, trace, send. A buffer sent from the buffer object
// is the peer's or back in the pool afterwards, so the object lets go of it.
int sendAnswer(DccVirtualServerSession* sess, Answer* answer, uint32_t code) {
  int rc = verbs::finishVerb(&answer->build, code);
  if (rc != 0) return dropAnswer(sess, answer, rc);
  uint8_t* verb = answer->build.verb;
  if (code == kSignOnAuth || code == kSignOnAuthEx) {
    traceAuthVerb(verb);
  } else {
    traceVerb(verb);
  }
  vserver::vsLetGo(sess, verb);
  return sess->sessSendVerb(verb);
}

// A verb without fields of its own, in a fresh buffer of the pool.
int sendBareVerb(DccVirtualServerSession* sess, uint32_t code, int noBufferRc) {
  Answer answer;
  int rc = takePoolBuffer(sess, kNoFieldsLength, &answer, noBufferRc);
  if (rc != 0) return dropAnswer(sess, &answer, rc);
  return sendAnswer(sess, &answer, code);
}

void putDate(uint8_t* field, const nfDate* date) {
  if (date != nullptr) memcpy(field, date, sizeof(nfDate));
}

// An authentication message of the caller: its bytes and length.
bool messageOf(const DFccBuffer* msg, const uint8_t** bytes, uint32_t* length) {
  *bytes = nullptr;
  *length = 0;
  if (msg == nullptr || msg->dataLen == 0) return true;
  if (msg->dataStart == nullptr) return false;
  *bytes = msg->dataStart;
  *length = msg->dataLen;
  return true;
}

// Copies a received message into the caller's buffer, whose bufSize bounds it.
void copyMessage(DFccBuffer* msg, const uint8_t* bytes, uint16_t length) {
  if (msg == nullptr) return;
  if (length > 0) memcpy(msg->dataStart, bytes, length);
  msg->dataLen = length;
  msg->curPos = msg->dataStart;
}

uint32_t roomOf(const DFccBuffer* msg) {
  if (msg == nullptr) return 0xFFFF;  // not wanted: any length that fits a verb
  return msg->dataStart != nullptr ? msg->bufSize : 0;
}

}  // namespace

// ---- Receiving ----------------------------------------------------------------

int DccVirtualServerCU::recvVerbSkippingCrc(DccVirtualServerSession* sess, uint8_t** verb) {
  if (verb == nullptr) return kRcBadParameter;
  *verb = nullptr;
  if (sess == nullptr) return kRcProtocol;
  uint8_t* received = nullptr;
  int rc = sess->sessRecvVerb(&received);
  if (rc != 0) {
    if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Rc from sessRecv() = %d\n", rc);
    vserver::vsHandBack(sess, received);
    return rc;
  }
  if (received == nullptr) return kRcProtocol;
  if (verbs::verbType(received) != kCrc) {
    *verb = received;
    return 0;
  }
  // Its fields would lie past a shorter verb.
  if (verbs::verbLength(received) != kCrcLength) {
    if (TR_SESSION)
      trPrintf(__FILE__, __LINE__, "CRC verb of length %u received.\n",
               verbs::verbLength(received));
    vserver::vsHandBack(sess, received);
    return kRcProtocol;
  }
  // The CRC verb's buffer may be the pool's again once handed back.
  uint8_t version = received[12];
  uint32_t expectedCrc = GetFour(received + 13);
  uint32_t expectedType = GetFour(received + 17);
  vserver::vsHandBack(sess, received);

  received = nullptr;
  rc = sess->sessRecvVerb(&received);
  if (rc != 0) {
    if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Rc from sessRecv() = %d\n", rc);
    vserver::vsHandBack(sess, received);
    return rc;
  }
  if (received == nullptr) return kRcProtocol;
  uint32_t type = verbs::verbType(received);
  // One CRC verb announces one verb: a chain would let a peer keep the
  // receive going as long as it likes.
  if (type == kCrc) {
    vserver::vsHandBack(sess, received);
    return kRcCrcTypeMismatch;
  }
  if (version == 0) {
    uint32_t length = verbs::verbLength(received);
    if (length < verbs::verbHeaderLength(received) || length > kMaxParsedLength) {
      vserver::vsHandBack(sess, received);
      return kRcProtocol;
    }
    if (type != expectedType) {
      if (TR_SESSION)
        trPrintf(__FILE__, __LINE__, "CRC verb announced %s, %s followed.\n",
                 trVerbType(expectedType), trVerbType(type));
      vserver::vsHandBack(sess, received);
      return kRcCrcTypeMismatch;
    }
    uint32_t crc = 0;
    kvd_crc_32(received, static_cast<int32_t>(length), &crc);
    if (crc != expectedCrc) {
      if (TR_SESSION)
        trPrintf(__FILE__, __LINE__, "Client CRC: %x, Server CRC: %x, Verb type: %s\n",
                 expectedCrc, crc, trVerbType(type));
      vserver::vsHandBack(sess, received);
      return kRcCrcMismatch;
    }
  }
  *verb = received;
  return 0;
}

// ---- Identify ---------------------------------------------------------------------

int DccVirtualServerCU::vscuGetIdentifyRequest(DccVirtualServerSession* sess) {
  verbs::VerbView view{};
  uint8_t* verb = currentVerb(sess);
  if (viewVerb(verb, kIdentify, kNoFieldsLength, &view) != 0) return kRcProtocol;
  traceVerb(verb);
  return 0;
}

int DccVirtualServerCU::vscuSendIdentifyResp(DccVirtualServerSession* sess,
                                             const vscuServerIdentity* identity) {
  vscuServerIdentity defaults;
  if (identity == nullptr) identity = &defaults;
  Answer answer;
  int rc = takeAnswerBuffer(sess, kIdentifyRespLength, &answer);
  if (rc != 0) return dropAnswer(sess, &answer, rc);
  uint8_t* verb = answer.build.verb;
  verb[4] = vserver::kIdentifyVersion;
  verb[5] = vserver::kIdentifyCharSet;
  nfDate now;
  dateLocal(&now);
  putDate(verb + 6, &now);
  rc = appendText(&answer, 13, 11, identity->serverName, vserver::kMaxServerNameLength, CS_ASCII);
  if (rc == 0)
    rc = appendText(&answer, 17, 11, identity->serverType, vserver::kMaxServerTypeLength,
                    CS_ASCII);
  if (rc != 0) return dropAnswer(sess, &answer, rc);
  SetTwo(verb + 21, identity->serverVer);
  SetTwo(verb + 23, identity->serverRel);
  SetTwo(verb + 25, identity->serverLev);
  SetTwo(verb + 27, identity->serverSubLev);
  memcpy(verb + 29, sess->getServerFuncMap(), kFuncMapSize);
  return sendAnswer(sess, &answer, kIdentifyResp);
}

// ---- SignOn and SignOnResp ------------------------------------------------------------

int DccVirtualServerCU::vscuGetSignOn(DccVirtualServerSession* /*sess*/, uint8_t* verb,
                                      uint8_t clientCS, uint8_t* version, DString* platform,
                                      uint8_t* sessType, uint8_t* idType, DString* id,
                                      DString* owner, uint8_t* matchMethod, DString* language,
                                      DString* anyMatchChar, DString* exactMatchChar,
                                      uint8_t* funcMap) {
  verbs::VerbView view{};
  if (viewVerb(verb, kSignOn, kSignOnLength, &view) != 0) return kRcProtocol;
  StringField strings[] = {{5, kFieldName, platform},
                           {11, kFieldName, id},
                           {15, kFieldOwner, owner},
                           {20, kFieldName, language}};
  if (resolveStrings(view, strings, 4) != 0) return kRcProtocol;
  traceVerb(verb);
  setU8(version, verb, 4);
  setU8(sessType, verb, 9);
  setU8(idType, verb, 10);
  setU8(matchMethod, verb, 19);
  setMatchChar(anyMatchChar, verb, 24, clientCS);
  setMatchChar(exactMatchChar, verb, 25, clientCS);
  if (funcMap != nullptr) memcpy(funcMap, verb + 26, kFuncMapSize);
  return extractStrings(strings, 4, clientCS);
}

int DccVirtualServerCU::vscuSendSignOnResp(DccVirtualServerSession* sess, uint8_t authentication,
                                           char resultCode, const vscuServerIdentity* identity) {
  vscuServerIdentity defaults;
  if (identity == nullptr) identity = &defaults;
  Answer answer;
  int rc = takeAnswerBuffer(sess, kSignOnRespLength, &answer);
  if (rc == 0)
    rc = appendText(&answer, 4, 11, identity->platform, vserver::kMaxPlatformLength, CS_ASCII);
  if (rc != 0) return dropAnswer(sess, &answer, rc);
  uint8_t* verb = answer.build.verb;
  verb[8] = static_cast<uint8_t>(resultCode);
  verb[9] = identity->regMethod;
  verb[10] = identity->compression;
  verb[11] = identity->encryption;
  verb[12] = identity->archDel;
  verb[13] = identity->backDel;
  verb[14] = identity->disasterBackDel;
  verb[15] = authentication;
  SetTwo(verb + 16, identity->txnGroupLimit);
  return sendAnswer(sess, &answer, kSignOnResp);
}

// ---- SignOnEnhanced, SignOnEnhanced2 and SignOnEResp ---------------------------------

namespace {

// The fields the two enhanced forms share, at their own offsets.
struct EnhancedLayout {
  uint32_t code;
  uint32_t fixedLength;
  uint32_t levels;  // the four u16 level numbers start here
  uint32_t osLevel;
  uint32_t applType;
  uint32_t userid;
  uint32_t reqUseridAuths;
  uint32_t serverAffinityId;
};
constexpr EnhancedLayout kEnhanced = {kSignOnEnhanced, kSignOnEnhancedLength, 4, 12, 16, 17, 21,
                                      23};
constexpr EnhancedLayout kEnhanced2 = {kSignOnEnhanced2, kSignOnEnhanced2Length, 8, 16, 20, 21, 25,
                                       27};
constexpr uint32_t kEnhanced2TcpipName = 29;

int getSignOnEnhanced(const EnhancedLayout& layout, uint8_t* verb, uint8_t clientCS,
                      uint16_t* version, uint16_t* release, uint16_t* level, uint16_t* subLevel,
                      DString* osLevel, uint8_t* applType, DString* userId,
                      uint16_t* reqUseridAuths, uint16_t* serverAffinityId, DString* tcpipName) {
  verbs::VerbView view{};
  if (viewVerb(verb, layout.code, layout.fixedLength, &view) != 0) return kRcProtocol;
  StringField strings[] = {{layout.osLevel, kFieldName, osLevel},
                           {layout.userid, kFieldName, userId},
                           {kEnhanced2TcpipName, 11, tcpipName}};
  // Only the second form has a TCP/IP name.
  int count = layout.code == kSignOnEnhanced2 ? 3 : 2;
  if (resolveStrings(view, strings, count) != 0) return kRcProtocol;
  traceVerb(verb);
  setU16(version, verb, layout.levels);
  setU16(release, verb, layout.levels + 2);
  setU16(level, verb, layout.levels + 4);
  setU16(subLevel, verb, layout.levels + 6);
  setU8(applType, verb, layout.applType);
  setU16(reqUseridAuths, verb, layout.reqUseridAuths);
  setU16(serverAffinityId, verb, layout.serverAffinityId);
  return extractStrings(strings, count, clientCS);
}

}  // namespace

int DccVirtualServerCU::vscuGetSignOnEnhanced(DccVirtualServerSession* /*sess*/, uint8_t* verb,
                                              uint8_t clientCS, uint16_t* version,
                                              uint16_t* release, uint16_t* level,
                                              uint16_t* subLevel, DString* osLevel,
                                              uint8_t* applType, DString* userId,
                                              uint16_t* reqUseridAuths,
                                              uint16_t* serverAffinityId) {
  return getSignOnEnhanced(kEnhanced, verb, clientCS, version, release, level, subLevel, osLevel,
                           applType, userId, reqUseridAuths, serverAffinityId, nullptr);
}

int DccVirtualServerCU::vscuGetSignOnEnhanced2(DccVirtualServerSession* /*sess*/, uint8_t* verb,
                                               uint8_t clientCS, uint16_t* version,
                                               uint16_t* release, uint16_t* level,
                                               uint16_t* subLevel, DString* osLevel,
                                               uint8_t* applType, DString* userId,
                                               uint16_t* reqUseridAuths,
                                               uint16_t* serverAffinityId, DString* tcpipName) {
  return getSignOnEnhanced(kEnhanced2, verb, clientCS, version, release, level, subLevel, osLevel,
                           applType, userId, reqUseridAuths, serverAffinityId, tcpipName);
}

int DccVirtualServerCU::vscuSendSignOnEnhancedResp(DccVirtualServerSession* sess, char resultCode,
                                                   const vscuServerIdentity* identity) {
  vscuServerIdentity defaults;
  if (identity == nullptr) identity = &defaults;
  Answer answer;
  int rc = takeAnswerBuffer(sess, kSignOnERespLength, &answer);
  if (rc == 0 && (identity->eventVectorLength > vserver::kMaxEventVectorLength ||
                  (identity->eventVectorLength > 0 && identity->eventVector == nullptr)))
    rc = kRcProtocol;
  if (rc == 0)
    rc = verbs::appendBinary(&answer.build, 5, identity->eventVector,
                             identity->eventVectorLength);
  if (rc != 0) return dropAnswer(sess, &answer, rc);
  uint8_t* verb = answer.build.verb;
  verb[4] = static_cast<uint8_t>(resultCode);
  SetFour(verb + 9, identity->commTimeout);
  SetTwo(verb + 13, identity->useridAuths);
  SetTwo(verb + 15, identity->serverAffinityID);
  verb[17] = identity->subfileBackup;
  verb[18] = identity->autofsrename;
  verb[19] = identity->protocol;
  SetTwo(verb + 20, identity->maxNumMP);
  return sendAnswer(sess, &answer, kSignOnEResp);
}

// ---- SignOnAsAdmin ------------------------------------------------------------------

int DccVirtualServerCU::vscuGetSignOnAsAdmin(DccVirtualServerSession* sess, uint8_t* verb) {
  // Its fields are never read, so its length is not checked either.
  if (verb != nullptr) traceAuthVerb(verb);
  vserver::vsHandBack(sess, verb);
  return 0;
}

int DccVirtualServerCU::vscuSendSignOnAsAdminResp(DccVirtualServerSession* sess, uint16_t authority,
                                                  uint8_t authentication, uint8_t resultCode) {
  Answer answer;
  int rc = takeAnswerBuffer(sess, kSignOnAsAdminRespLength, &answer);
  if (rc != 0) return dropAnswer(sess, &answer, rc);
  uint8_t* verb = answer.build.verb;
  SetTwo(verb + 4, authority);
  verb[6] = authentication;
  verb[7] = resultCode;
  return sendAnswer(sess, &answer, kSignOnAsAdminResp);
}

// ---- SignOnAuth and SignOnAuthEx ---------------------------------------------------

int DccVirtualServerCU::vscuSendSignOnAuth(DccVirtualServerSession* sess, DFccBuffer* msg) {
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  if (!messageOf(msg, &bytes, &length)) return kRcProtocol;
  Answer answer;
  int rc = takePoolBuffer(sess, kSignOnAuthLength, &answer, kRcProtocol);
  if (rc == 0) rc = verbs::appendBinary(&answer.build, 4, bytes, length);
  if (rc != 0) return dropAnswer(sess, &answer, rc);
  return sendAnswer(sess, &answer, kSignOnAuth);
}

int DccVirtualServerCU::vscuSendSignOnAuthEx(DccVirtualServerSession* sess, DFccBuffer* nodeMsg,
                                             DFccBuffer* userMsg) {
  const uint8_t* nodeBytes = nullptr;
  const uint8_t* userBytes = nullptr;
  uint32_t nodeLength = 0;
  uint32_t userLength = 0;
  if (!messageOf(nodeMsg, &nodeBytes, &nodeLength) || !messageOf(userMsg, &userBytes, &userLength))
    return kRcProtocol;
  Answer answer;
  int rc = takePoolBuffer(sess, kSignOnAuthExLength, &answer, kRcProtocol);
  if (rc == 0) rc = verbs::appendBinary(&answer.build, 4, nodeBytes, nodeLength);
  if (rc == 0) rc = verbs::appendBinary(&answer.build, 8, userBytes, userLength);
  if (rc != 0) return dropAnswer(sess, &answer, rc);
  return sendAnswer(sess, &answer, kSignOnAuthEx);
}

int DccVirtualServerCU::vscuGetSignOnAuth(DccVirtualServerSession* sess, receiveVerb_t mode,
                                          DFccBuffer* msg) {
  if (mode != vsReceiveNow) return kRcBadParameter;
  uint8_t* verb = nullptr;
  int rc = recvVerbSkippingCrc(sess, &verb);
  if (rc != 0) return rc;
  verbs::VerbView view{};
  if (verbs::verbType(verb) != kSignOnAuth)
    return outOfSequence(sess, "vscuGetSignOnAuth", verb);
  uint8_t* bytes = nullptr;
  uint16_t length = 0;
  if (viewVerb(verb, kSignOnAuth, kSignOnAuthLength, &view) != 0 ||
      verbs::getVerbRef(view, 4, roomOf(msg), &bytes, &length) != 0) {
    vserver::vsHandBack(sess, verb);
    return kRcProtocol;
  }
  traceAuthVerb(verb);
  copyMessage(msg, bytes, length);
  vserver::vsHandBack(sess, verb);
  return 0;
}

int DccVirtualServerCU::vscuGetSignOnAuthEx(DccVirtualServerSession* sess, receiveVerb_t mode,
                                            DFccBuffer* nodeMsg, DFccBuffer* userMsg) {
  if (mode != vsReceiveNow) return kRcBadParameter;
  uint8_t* verb = nullptr;
  int rc = recvVerbSkippingCrc(sess, &verb);
  if (rc != 0) return rc;
  verbs::VerbView view{};
  if (verbs::verbType(verb) != kSignOnAuthEx)
    return outOfSequence(sess, "vscuGetSignOnAuthEx", verb);
  uint8_t* nodeBytes = nullptr;
  uint8_t* userBytes = nullptr;
  uint16_t nodeLength = 0;
  uint16_t userLength = 0;
  if (viewVerb(verb, kSignOnAuthEx, kSignOnAuthExLength, &view) != 0 ||
      verbs::getVerbRef(view, 4, roomOf(nodeMsg), &nodeBytes, &nodeLength) != 0 ||
      verbs::getVerbRef(view, 8, roomOf(userMsg), &userBytes, &userLength) != 0) {
    vserver::vsHandBack(sess, verb);
    return kRcProtocol;
  }
  traceAuthVerb(verb);
  copyMessage(nodeMsg, nodeBytes, nodeLength);
  copyMessage(userMsg, userBytes, userLength);
  vserver::vsHandBack(sess, verb);
  return 0;
}

// ---- AuthResult and AuthResultEx -----------------------------------------------------

int DccVirtualServerCU::vscuSendAuthResult(DccVirtualServerSession* sess,
                                           const nfDate* lastAccess, int result) {
  Answer answer;
  int rc = takeAnswerBuffer(sess, kAuthResultLength, &answer);
  if (rc != 0) return dropAnswer(sess, &answer, rc);
  uint8_t* verb = answer.build.verb;
  putDate(verb + 4, lastAccess);
  verb[11] = static_cast<uint8_t>(result & 0xFF);
  return sendAnswer(sess, &answer, kAuthResult);
}

int DccVirtualServerCU::vscuSendAuthResultEx(DccVirtualServerSession* sess, const nfDate* nodeDate,
                                             const nfDate* userDate, int nodeResult,
                                             int userResult, const uint8_t* remoteKey,
                                             uint16_t remoteKeyLength) {
  Answer answer;
  int rc = takeAnswerBuffer(sess, kAuthResultExLength, &answer);
  if (rc == 0 && remoteKeyLength > 0)
    rc = remoteKey != nullptr ? verbs::appendBinary(&answer.build, 20, remoteKey, remoteKeyLength)
                              : kRcProtocol;
  if (rc != 0) return dropAnswer(sess, &answer, rc);
  uint8_t* verb = answer.build.verb;
  putDate(verb + 4, nodeDate);
  putDate(verb + 11, userDate);
  verb[18] = static_cast<uint8_t>(nodeResult & 0xFF);
  verb[19] = static_cast<uint8_t>(userResult & 0xFF);
  // remoteClientSessKey at 20: the empty reference unless a key is given.
  return sendAnswer(sess, &answer, kAuthResultEx);
}

// ---- SignOff, Ping, Confirm -------------------------------------------------------------

int DccVirtualServerCU::vscuSendSignOff(DccVirtualServerSession* sess) {
  return sendBareVerb(sess, kSignOff, kRcProtocol);
}

int DccVirtualServerCU::vscuSendSignOffEnhanced(DccVirtualServerSession* sess) {
  Answer answer;
  int rc = takePoolBuffer(sess, kSignOffEnhancedLength, &answer, kRcProtocol);
  if (rc != 0) return dropAnswer(sess, &answer, rc);
  answer.build.verb[4] = 1;  // version
  answer.build.verb[5] = 1;  // signOffType
  return sendAnswer(sess, &answer, kSignOffEnhanced);
}

int DccVirtualServerCU::vscuGetPingRequest(DccVirtualServerSession* sess) {
  verbs::VerbView view{};
  uint8_t* verb = currentVerb(sess);
  if (viewVerb(verb, kPing, kNoFieldsLength, &view) != 0) return kRcProtocol;
  traceVerb(verb);
  return 0;
}

int DccVirtualServerCU::vscuSendPingResp(DccVirtualServerSession* sess) {
  Answer answer;
  int rc = takeAnswerBuffer(sess, kNoFieldsLength, &answer);
  if (rc != 0) return dropAnswer(sess, &answer, rc);
  return sendAnswer(sess, &answer, kPing);
}

int DccVirtualServerCU::vscuSendPing(DccVirtualServerSession* sess) {
  return sendBareVerb(sess, kPing, kRcNoBuffer);
}

int DccVirtualServerCU::vscuSendConfirmRequest(DccVirtualServerSession* sess) {
  return sendBareVerb(sess, kConfirm, kRcNoBuffer);
}

int DccVirtualServerCU::vscuGetConfirmNumResponse(DccVirtualServerSession* sess, int* accepted) {
  if (accepted != nullptr) *accepted = 0;
  uint8_t* verb = nullptr;
  int rc = recvVerbSkippingCrc(sess, &verb);
  if (rc != 0) return rc;
  verbs::VerbView view{};
  if (viewVerb(verb, kConfirmRespNum, kConfirmRespNumLength, &view) != 0) {
    vserver::vsHandBack(sess, verb);
    return kRcProtocol;
  }
  traceVerb(verb);
  if (accepted != nullptr) *accepted = verb[4] != kConfirmRespNo ? 1 : 0;
  vserver::vsHandBack(sess, verb);
  return 0;
}

int DccVirtualServerCU::vscuSendConfirmResp(DccVirtualServerSession* sess) {
  Answer answer;
  int rc = takePoolBuffer(sess, kConfirmRespLength, &answer, kRcProtocol);
  if (rc != 0) return dropAnswer(sess, &answer, rc);
  answer.build.verb[4] = 1;
  return sendAnswer(sess, &answer, kConfirmResp);
}

// ---- Transactions --------------------------------------------------------------------------

int DccVirtualServerCU::vscuGetBeginTxnRequest(DccVirtualServerSession* sess) {
  // The code is read before the buffer goes back: after that it may be the
  // peer's again.
  uint8_t* verb = currentVerb(sess);
  verbs::VerbView view{};
  int rc = viewVerb(verb, kBeginTxn, kNoFieldsLength, &view);
  if (rc != 0 && verb != nullptr && TR_SESSION)
    trPrintf(__FILE__, __LINE__, "vscuGetBeginTxnRequest expected VB_BeginTxn got %d\n",
             static_cast<int>(verbs::verbType(verb)));
  if (rc == 0) traceVerb(verb);
  vserver::vsHandBack(sess, verb);
  return rc;
}

int DccVirtualServerCU::vscuGetBeginTxnEnhanced(DccVirtualServerSession* sess, uint64_t* txnBytes,
                                                int* filesOnly) {
  uint8_t* verb = currentVerb(sess);
  verbs::VerbView view{};
  int rc = viewVerb(verb, kBeginTxnEnhanced, kBeginTxnEnhancedLength, &view);
  if (rc == 0) {
    traceVerb(verb);
    if (txnBytes != nullptr)
      *txnBytes = vserver::vsGetHiLo(verb + 4);
    if (filesOnly != nullptr) *filesOnly = verb[12] != 0 ? 1 : 0;
  }
  vserver::vsHandBack(sess, verb);
  return rc;
}

int DccVirtualServerCU::vscuSendEndTxnResp(DccVirtualServerSession* sess, int reason) {
  Answer answer;
  int rc = takeAnswerBuffer(sess, kEndTxnLength, &answer);
  if (rc != 0) return dropAnswer(sess, &answer, rc);
  uint8_t* verb = answer.build.verb;
  verb[4] = reason == 0 ? kVoteCommit : kVoteAbort;
  verb[5] = static_cast<uint8_t>(reason & 0xFF);
  return sendAnswer(sess, &answer, kEndTxn);
}

int DccVirtualServerCU::vscuSendEndTxnEnhancedResp(DccVirtualServerSession* sess, int reason,
                                                   uint8_t deferredVote, uint64_t groupLeader) {
  return vscuSendEndTxnEnhancedResp(sess, reason == 0 ? kVoteCommit : kVoteAbort, reason,
                                    deferredVote, 0, groupLeader);
}

int DccVirtualServerCU::vscuSendEndTxnEnhancedResp(DccVirtualServerSession* sess, uint8_t vote,
                                                   int reason, uint8_t deferredVote,
                                                   uint16_t deferredReason, uint64_t groupLeader) {
  Answer answer;
  int rc = takeAnswerBuffer(sess, kEndTxnEnhancedLength, &answer);
  if (rc != 0) return dropAnswer(sess, &answer, rc);
  uint8_t* verb = answer.build.verb;
  verb[4] = vote;
  SetTwo(verb + 5, static_cast<uint16_t>(reason & 0xFFFF));
  verb[7] = deferredVote;
  SetTwo(verb + 8, deferredReason);
  SetFour(verb + 14, static_cast<uint32_t>(groupLeader >> 32));
  SetFour(verb + 18, static_cast<uint32_t>(groupLeader & 0xFFFFFFFFu));
  return sendAnswer(sess, &answer, kEndTxnEnhanced);
}

// ---- Verb names ------------------------------------------------------------------------------

const char* DccVirtualServerCU::GetVerbName(uint32_t code) {
  // 0xB3 names FSObjectSetQry although that verb's code is 0xBA: the session
  // managers trace it by this number.
  static constexpr struct {
    uint32_t code;
    const char* name;
  } kNames[] = {
      {0xB3, "FSObjectSetQry"},       {0x200, "FramedData"},
      {0x300, "EndFramedData"},       {0x1000, "ObjectInsNorm"},
      {0x1100, "ObjectSetInsNorm"},   {0x1200, "ObjectSetTOC"},
      {0x1300, "ObjectSetTOCIndex"},  {0x1900, "ObjectSetMTOC"},
      {0x1A00, "ObjectSetMTOCIndex"}, {0x9100, "PSQryEnhanced"},
      {0x9200, "QueryConfig"},        {0x10002, "GetClientInfo"},
  };
  for (const auto& entry : kNames)
    if (entry.code == code) return entry.name;
  return "Unknown";
}
