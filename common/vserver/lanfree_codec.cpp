// The server verb codec's storage-agent verbs: what the LAN-free relay sends
// as a client of the server and of the storage agent, the parsers of their
// answers, and the two answers the relay gives its own client (the agent's
// identity and the transfer statistics). Layouts are in vs_codec.h.
#include <cstring>

#include "common/core/byte_buffer.h"
#include "common/core/dates.h"
#include "common/core/dstring.h"
#include "common/core/secure_wipe.h"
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

using vserver::kVsRcNoMemory;
using vserver::kVsRcSessionError;

namespace {

constexpr int kRcBadParameter = 109;
constexpr int kRcAuthFailed = 137;

// The codes up to 0xFF travel in the 4-byte header. From kQueryConfigResp and kQueryConfig up to
// kCrc they need the 12-byte one, so the fixed fields of those verbs start at offset 12.
constexpr uint32_t kIdentify = 0x1D;
constexpr uint32_t kIdentifyResp = 0x1E;
constexpr uint32_t kSAIdentifyResp = 0xBB;
constexpr uint32_t kSignOn = 0x1A;
constexpr uint32_t kSignOnResp = 0x1C;
constexpr uint32_t kSignOnEnhanced = 0x1B;
constexpr uint32_t kSignOnEResp = 0x1F;
constexpr uint32_t kAuthResult = 0x11;
constexpr uint32_t kAuthResultEx = 0x3B;
constexpr uint32_t kQueryConfig = 0x9200;
constexpr uint32_t kQueryConfigResp = 0x9300;
constexpr uint32_t kGetClientInfo = 0x10002;
constexpr uint32_t kGetClientInfoResp = 0x10003;
constexpr uint32_t kGetStatsResp = 0x10005;
constexpr uint32_t kCrc = 0x30000;

// The fixed lengths count the header, so each is also the offset at which the verb's data area
// starts. The last fields written or read below must end at or before it.
constexpr uint32_t kIdentifyLength = 4;
constexpr uint32_t kIdentifyRespLength = 45;
constexpr uint32_t kSignOnLength = 42;
// This is the second size given to begin, larger than the fixed length. The string limit below is
// one less, as with 117 and 116 for the enhanced sign-on.
constexpr uint32_t kSignOnZeroed = 442;
constexpr uint32_t kSignOnStringMax = 441;
constexpr uint32_t kSignOnRespLength = 18;
constexpr uint32_t kSignOnEnhancedLength = 33;
constexpr uint32_t kSignOnEnhancedZeroed = 117;
constexpr uint32_t kSignOnEnhancedStringMax = 116;
constexpr uint32_t kSignOnERespLength = 29;
constexpr uint32_t kAuthResultLength = 12;
constexpr uint32_t kAuthResultExLength = 44;
constexpr uint32_t kQueryConfigLength = 29;
constexpr uint32_t kQueryConfigRespLength = 41;
// The longest string accepted in a QueryConfigResp. The check of the references and the
// extractions use the same limit and must stay in step.
constexpr uint32_t kQueryConfigWork = 72;
constexpr uint32_t kGetClientInfoLength = 33;
constexpr uint32_t kGetClientInfoRespLength = 37;
constexpr uint32_t kGetStatsRespLength = 81;
constexpr uint32_t kFuncMapSize = 16;

// The parsers call this only after the code, the fixed part and the references they use have been
// checked.
void traceVerb(const uint8_t* verb) {
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
}

// The verb a parser reads: the caller's, or the next one received (with a
// CRC verb in front of it skipped). 0, or the receive's code.
int takeVerb(DccVirtualServerSession* sess, uint8_t* given, uint8_t** verb) {
  *verb = given;
  // A verb supplied by the caller is used as it is, and nothing is read from the session.
  if (given != nullptr) return 0;
  return DccVirtualServerCU::recvVerbSkippingCrc(sess, verb);
}

// The code and the fixed part of a verb to be parsed: 0 with its view, else
// 136 (traced as out of sequence for another code).
int openExpected(uint8_t* verb, uint32_t code, uint32_t fixed, const char* who,
                 verbs::VerbView* view) {
  // The pointer from takeVerb arrives here untested, so null must be refused before the code is
  // read.
  if (verb == nullptr) return kVsRcSessionError;
  if (vserver::vsVerbCode(verb) != code) {
    if (TR_VERBINFO || TR_SESSION)
      trPrintf(__FILE__, __LINE__, "%s: Out of sequence verb received. Verb # %u: \n", who,
               vserver::vsVerbCode(verb));
    return kVsRcSessionError;
  }
  // The callers turn any failure from here into kVsRcSessionError, so the exact code does not
  // reach theirs.
  return vserver::vsOpenVerb(verb, fixed, view);
}

// Translates the result byte of an authentication verb into a return code: 1 becomes 0, 3 becomes
// 52 and 4 becomes 61. Any other value, 0 and 2 included, counts as a failed authentication, so an
// unknown code cannot pass for success.
int mapAuthResult(uint8_t code) {
  switch (code) {
    case 1: return 0;
    case 3: return 52;
    case 4: return 61;
    default: return kRcAuthFailed;
  }
}

// A builder's string argument, cut at maxBytes (the bounded copy).
const char* textOf(const DString& s) {
  // A null text becomes an empty string, so the callers can measure and append it without a test
  // of their own.
  const char* text = const_cast<DString&>(s).getAsString();
  return text != nullptr ? text : "";
}

// An upper-cased copy of a name, cut at maxBytes.
struct UpperName {
  // maxBytes must not exceed kSignOnStringMax, which sizes the work array; the two callers pass
  // 441 and 116. The terminator is set before vscuUpper, which is given no length and needs it to
  // find the end.
  UpperName(const DString& s, uint32_t maxBytes) {
    const char* text = textOf(s);
    size_t n = strnlen(text, maxBytes);
    memcpy(work, text, n);
    work[n] = 0;
    vscuUpper(work);
  }
  char work[kSignOnStringMax + 1];
};

}  // namespace

// ---- Identify and IdentifyResp --------------------------------------------------------

int DccVirtualServerCU::vscuSendIdentify(DccVirtualServerSession* sess) {
  if (sess == nullptr) return kVsRcSessionError;
  vserver::VsAnswer answer(sess, false);
  // The verb is its 4-byte header alone, so begin is followed at once by send.
  if (int rc = answer.begin(kIdentifyLength, kIdentifyLength, kVsRcSessionError); rc != 0)
    return rc;
  return answer.send(kIdentify);
}

// Reads the server's identity from the given verb or from the next one received. The checks and
// both extractions come before the first output is written, so a refused verb leaves the caller's
// values as they were. With rawCopy the whole verb is kept too, in the form
// vscuSendSAIdentifyResponse takes.
int DccVirtualServerCU::vscuGetIdentifyResp(DccVirtualServerSession* sess, uint8_t* given,
                                            uint8_t* version, uint8_t* charSet,
                                            nfDate* serverDate, DString* serverName,
                                            DString* serverType, uint16_t* serverVer,
                                            uint16_t* serverRel, uint16_t* serverLev,
                                            uint16_t* serverSubLev, uint8_t* funcMap,
                                            DFccBuffer* rawCopy) {
  uint8_t* verb = nullptr;
  if (int rc = takeVerb(sess, given, &verb); rc != 0) return rc;
  // The session is set only for a verb received here. A given verb still belongs to the caller,
  // and the null session marks it as not to be handed back.
  vserver::VsHandBack handBack{given == nullptr ? sess : nullptr, verb};
  verbs::VerbView view{};
  if (openExpected(verb, kIdentifyResp, kIdentifyRespLength, "vscuGetIdentifyResp", &view) != 0 ||
      vserver::vsCheckRefs(view, {{13}, {17}}) != 0)
    return kVsRcSessionError;
  // The copy is the whole verb: the client is sent what its length says.
  if (rawCopy != nullptr && (rawCopy->dataStart == nullptr || rawCopy->bufSize < view.length))
    return kVsRcSessionError;
  traceVerb(verb);
  // Both strings go into locals first, so a failure on the second cannot leave the caller with a
  // new name and an old type.
  DString name;
  DString type;
  if (int rc = vserver::vsExtractString(view, 13, kFieldName, 0, &name); rc != 0) return rc;
  if (int rc = vserver::vsExtractString(view, 17, kFieldName, 0, &type); rc != 0) return rc;
  vserver::vsPut(version, verb[4]);
  vserver::vsPut(charSet, verb[5]);
  // The date is copied in its wire form. It lies between the code set at byte 5 and the reference
  // at 13.
  if (serverDate != nullptr) memcpy(serverDate, verb + 6, sizeof(nfDate));
  if (serverName != nullptr) *serverName = name;
  if (serverType != nullptr) *serverType = type;
  vserver::vsPut(serverVer, GetTwo(verb + 21));
  vserver::vsPut(serverRel, GetTwo(verb + 23));
  vserver::vsPut(serverLev, GetTwo(verb + 25));
  vserver::vsPut(serverSubLev, GetTwo(verb + 27));
  // The map takes bytes 29 to 44 and ends the fixed part of 45 bytes exactly.
  if (funcMap != nullptr) memcpy(funcMap, verb + 29, kFuncMapSize);
  if (rawCopy != nullptr) {
    // The buffer's memory belongs to the caller. dataLen must be the verb's own length, because
    // the later sender compares the two, and curPos goes back to the start for whoever reads the
    // copy.
    memcpy(rawCopy->dataStart, verb, view.length);
    rawCopy->dataLen = view.length;
    rawCopy->curPos = rawCopy->dataStart;
  }
  return 0;
}

// Passes a saved IdentifyResp on under the code 0xBB, with the same fixed fields and strings. The
// saved buffer is only read, so it can serve again.
int DccVirtualServerCU::vscuSendSAIdentifyResponse(DccVirtualServerSession* sess,
                                                   const DFccBuffer* saved) {
  if (sess == nullptr || saved == nullptr || saved->dataStart == nullptr) return kVsRcSessionError;
  const uint8_t* bytes = saved->dataStart;
  // The size is tested first, so that the code byte and the length are read from bytes that exist.
  // The header's length must equal dataLen exactly: a copy cut short or with extra bytes behind it
  // is refused.
  if (saved->dataLen < kIdentifyRespLength || bytes[2] != kIdentifyResp ||
      verbs::verbLength(bytes) != saved->dataLen)
    return kVsRcSessionError;
  vserver::VsAnswer answer(sess, false);
  if (int rc = answer.begin(kIdentifyRespLength, kIdentifyRespLength, kVsRcSessionError); rc != 0)
    return rc;
  // The room is known only once begin has succeeded, so this test cannot move up to the others.
  if (saved->dataLen > answer.build()->capacity) return kVsRcSessionError;
  memcpy(answer.verb(), bytes, saved->dataLen);
  // The references in the copied fixed part already point into the copied data, so nothing is
  // appended and only the fill level is set. A saved verb of 60 bytes gives 60 - 45 = 15.
  answer.build()->dataLength = saved->dataLen - kIdentifyRespLength;
  return answer.send(kSAIdentifyResp);
}

// ---- SignOn and SignOnResp -----------------------------------------------------------

int DccVirtualServerCU::vscuSendSignOn(DccVirtualServerSession* sess, uint8_t cs, uint8_t version,
                                       const DString& platform, uint8_t sessType, uint8_t idType,
                                       const DString& id, const DString& owner,
                                       uint8_t matchMethod, const DString& language,
                                       char anyMatchChar, char exactMatchChar,
                                       const uint8_t* funcMap) {
  if (sess == nullptr) return kVsRcSessionError;
  vserver::VsAnswer answer(sess, false);
  if (int rc = answer.begin(kSignOnLength, kSignOnZeroed, kVsRcSessionError); rc != 0) return rc;
  uint8_t* verb = answer.verb();
  verb[4] = version;
  verb[9] = sessType;
  verb[10] = idType;
  verb[19] = matchMethod;
  // The id travels in upper case, cut at 441 bytes. Platform, owner and language go out in the
  // case they were given.
  UpperName upperId(id, kSignOnStringMax);
  // The order of the appends sets the order of the strings in the data area, while the first
  // argument is where each reference is stored: 5, 11, 15 and 20, between the single-byte fields
  // set above. The owner has a field kind of its own.
  if (int rc = answer.appendString(5, kFieldName, cs, textOf(platform), kSignOnStringMax); rc != 0)
    return rc;
  if (int rc = answer.appendString(11, kFieldName, cs, upperId.work, kSignOnStringMax); rc != 0)
    return rc;
  if (int rc = answer.appendString(15, kFieldOwner, cs, textOf(owner), kSignOnStringMax); rc != 0)
    return rc;
  if (int rc = answer.appendString(20, kFieldName, cs, textOf(language), kSignOnStringMax);
      rc != 0)
    return rc;
  // The two match characters sit in the fixed part, where appendString does not convert them. They
  // are converted here in a local pair, and only for idType 1; for other types they go out as
  // given.
  uint8_t match[2] = {static_cast<uint8_t>(anyMatchChar), static_cast<uint8_t>(exactMatchChar)};
  if (idType == 1) Cvt2ServerCS(cs, match, 2);
  verb[24] = match[0];
  verb[25] = match[1];
  // The map fills bytes 26 to 41, the end of the fixed part. Without one, those bytes stay as
  // begin left them.
  if (funcMap != nullptr) memcpy(verb + 26, funcMap, kFuncMapSize);
  return answer.send(kSignOn);
}

int DccVirtualServerCU::vscuGetSignOnResp(DccVirtualServerSession* sess, receiveVerb_t mode,
                                          uint8_t cs, DString* platform, uint8_t* regMethod,
                                          uint8_t* compression, uint8_t* encryption,
                                          uint8_t* archDel, uint8_t* backDel,
                                          uint8_t* disasterBackDel, uint8_t* authentication,
                                          uint16_t* txnGroupLimit) {
  // Only the immediate receive is served. Another mode is refused before anything is read, so the
  // answer stays in the session.
  if (mode != vsReceiveNow) return kRcBadParameter;
  uint8_t* verb = nullptr;
  if (int rc = takeVerb(sess, nullptr, &verb); rc != 0) return rc;
  // Set up directly after the receive, so that it covers each return below, the refusals included.
  vserver::VsHandBack handBack{sess, verb};
  verbs::VerbView view{};
  if (openExpected(verb, kSignOnResp, kSignOnRespLength, "vscuGetSignOnResp", &view) != 0 ||
      vserver::vsCheckRefs(view, {{4}}) != 0)
    return kVsRcSessionError;
  traceVerb(verb);
  DString name;
  // The string is extracted even when the caller does not want it, so a bad platform name fails
  // the call either way. It is read in the caller's code set, whereas vscuGetIdentifyResp passes
  // 0.
  if (int rc = vserver::vsExtractString(view, 4, kFieldName, cs, &name); rc != 0) return rc;
  if (platform != nullptr) *platform = name;
  vserver::vsPut(regMethod, verb[9]);
  vserver::vsPut(compression, verb[10]);
  vserver::vsPut(encryption, verb[11]);
  vserver::vsPut(archDel, verb[12]);
  vserver::vsPut(backDel, verb[13]);
  vserver::vsPut(disasterBackDel, verb[14]);
  vserver::vsPut(authentication, verb[15]);
  // The limit takes bytes 16 and 17, the last two of the 18 fixed bytes.
  vserver::vsPut(txnGroupLimit, GetTwo(verb + 16));
  return 0;
}

// ---- SignOnEnhanced and SignOnEResp --------------------------------------------------

int DccVirtualServerCU::vscuSendSignOnEnhanced(DccVirtualServerSession* sess, uint8_t cs,
                                               uint16_t version, uint16_t release,
                                               uint16_t level, uint16_t subLevel,
                                               const DString& osLevel, uint8_t applType,
                                               const DString& userId, uint16_t reqUseridAuths,
                                               uint16_t serverAffinityId) {
  if (sess == nullptr) return kVsRcSessionError;
  vserver::VsAnswer answer(sess, false);
  if (int rc = answer.begin(kSignOnEnhancedLength, kSignOnEnhancedZeroed, kVsRcSessionError);
      rc != 0)
    return rc;
  uint8_t* verb = answer.verb();
  // Four two-byte numbers fill bytes 4 to 11, directly before the reference to the OS level at 12.
  SetTwo(verb + 4, version);
  SetTwo(verb + 6, release);
  SetTwo(verb + 8, level);
  SetTwo(verb + 10, subLevel);
  verb[16] = applType;
  SetTwo(verb + 21, reqUseridAuths);
  // The last field set here ends at byte 24. The fixed part goes on to byte 32, and those bytes
  // stay as begin left them.
  SetTwo(verb + 23, serverAffinityId);
  UpperName upperUser(userId, kSignOnEnhancedStringMax);
  if (int rc = answer.appendString(12, kFieldName, cs, textOf(osLevel), kSignOnEnhancedStringMax);
      rc != 0)
    return rc;
  // The user id goes out in upper case, like the id of vscuSendSignOn, but is cut at 116 bytes.
  if (int rc = answer.appendString(17, kFieldName, cs, upperUser.work, kSignOnEnhancedStringMax);
      rc != 0)
    return rc;
  return answer.send(kSignOnEnhanced);
}

int DccVirtualServerCU::vscuGetSignOnEnhancedResp(DccVirtualServerSession* sess,
                                                  receiveVerb_t mode, uint8_t /*cs*/,
                                                  uint8_t* eventVector, uint16_t eventVectorSize,
                                                  uint16_t* eventVectorLength,
                                                  uint32_t* commTimeout, uint16_t* useridAuths,
                                                  uint16_t* serverAffinityId,
                                                  uint8_t* subfileBackup) {
  if (mode != vsReceiveNow) return kRcBadParameter;
  uint8_t* verb = nullptr;
  if (int rc = takeVerb(sess, nullptr, &verb); rc != 0) return rc;
  vserver::VsHandBack handBack{sess, verb};
  verbs::VerbView view{};
  if (openExpected(verb, kSignOnEResp, kSignOnERespLength, "vscuGetSignOnEnhancedResp", &view) !=
      0)
    return kVsRcSessionError;
  uint8_t* vector = nullptr;
  uint16_t length = 0;
  // The caller's size is the limit: a longer vector fails the call and is not cut. With a null
  // eventVector the reference is not looked at, and eventVectorLength is then not set either.
  if (eventVector != nullptr &&
      verbs::getVerbRef(view, 5, eventVectorSize, &vector, &length) != 0)
    return kVsRcSessionError;
  traceVerb(verb);
  if (eventVector != nullptr) {
    vserver::vsPut(eventVectorLength, length);
    // An empty vector leaves the caller's buffer as it was, so the length must be read before the
    // buffer is.
    if (length > 0) memcpy(eventVector, vector, length);
  }
  // These fixed fields are delivered whether or not the vector was asked for.
  vserver::vsPut(commTimeout, GetFour(verb + 9));
  vserver::vsPut(useridAuths, GetTwo(verb + 13));
  vserver::vsPut(serverAffinityId, GetTwo(verb + 15));
  vserver::vsPut(subfileBackup, verb[17]);
  return 0;
}

// ---- AuthResult and AuthResultEx -----------------------------------------------------

int DccVirtualServerCU::vscuGetAuthResult(DccVirtualServerSession* sess, receiveVerb_t mode,
                                          nfDate* lastAccess, int* result) {
  if (mode != vsReceiveNow) return kRcBadParameter;
  uint8_t* verb = nullptr;
  if (int rc = takeVerb(sess, nullptr, &verb); rc != 0) return rc;
  vserver::VsHandBack handBack{sess, verb};
  verbs::VerbView view{};
  if (openExpected(verb, kAuthResult, kAuthResultLength, "vscuGetAuthResult", &view) != 0)
    return kVsRcSessionError;
  traceVerb(verb);
  if (lastAccess != nullptr) memcpy(lastAccess, verb + 4, sizeof(nfDate));
  // The return value and the verdict are separate: 0 from this method says that the verb was read,
  // not that the sign-on was accepted. Code 3 gives a return of 0 with *result 52, so a caller
  // must look at both.
  vserver::vsPut(result, mapAuthResult(verb[11]));
  return 0;
}

// Reads the answer that carries one verdict for the node and one for the user, each with its date,
// and a key if the caller supplies a buffer for it. The key is checked before any output is
// written.
int DccVirtualServerCU::vscuGetAuthResultEx(DccVirtualServerSession* sess, receiveVerb_t mode,
                                            nfDate* nodeDate, nfDate* userDate, int* nodeResult,
                                            int* userResult, DFccBuffer* remoteKey) {
  if (mode != vsReceiveNow) return kRcBadParameter;
  uint8_t* verb = nullptr;
  if (int rc = takeVerb(sess, nullptr, &verb); rc != 0) return rc;
  vserver::VsHandBack handBack{sess, verb};
  verbs::VerbView view{};
  if (openExpected(verb, kAuthResultEx, kAuthResultExLength, "vscuGetAuthResultEx", &view) != 0)
    return kVsRcSessionError;
  uint8_t* key = nullptr;
  uint16_t keyLength = 0;
  // A buffer without memory is accepted only when its size is 0, and then only an empty key
  // passes. A key longer than bufSize is refused, so the copy below stays within the buffer.
  if (remoteKey != nullptr &&
      ((remoteKey->dataStart == nullptr && remoteKey->bufSize > 0) ||
       verbs::getVerbRef(view, 20, remoteKey->bufSize, &key, &keyLength) != 0))
    return kVsRcSessionError;
  traceVerb(verb);
  if (nodeDate != nullptr) memcpy(nodeDate, verb + 4, sizeof(nfDate));
  if (userDate != nullptr) memcpy(userDate, verb + 11, sizeof(nfDate));
  // The two verdicts are independent: bytes 18 and 19 holding 1 and 4 give 0 for the node and 61
  // for the user.
  vserver::vsPut(nodeResult, mapAuthResult(verb[18]));
  vserver::vsPut(userResult, mapAuthResult(verb[19]));
  if (remoteKey != nullptr) {
    if (keyLength > 0) memcpy(remoteKey->dataStart, key, keyLength);
    // The length is set for an empty key as well, so that a reused buffer does not present its
    // earlier contents as the key.
    remoteKey->dataLen = keyLength;
    remoteKey->curPos = remoteKey->dataStart;
  }
  return 0;
}

// ---- QueryConfig and QueryConfigResp -------------------------------------------------

int DccVirtualServerCU::vscuSendQueryConfig(DccVirtualServerSession* sess) {
  if (sess == nullptr) return kVsRcSessionError;
  vserver::VsAnswer answer(sess, false);
  if (int rc = answer.begin(kQueryConfigLength, kQueryConfigLength, kVsRcSessionError); rc != 0)
    return rc;
  // Byte 12 is the first one behind the extended header, which the code 0x9200 requires. It is the
  // only field this query sets.
  answer.verb()[12] = 1;
  return answer.send(kQueryConfig);
}

// Waits for the server's configuration answer and delivers two address parts and a name. It runs
// its own receive loop instead of takeVerb, tracing a failed receive and passing over CRC verbs
// until another verb comes.
int DccVirtualServerCU::vscuGetQueryConfigResp(DccVirtualServerSession* sess, uint8_t cs,
                                               DString* hlAddress, DString* llAddress,
                                               DString* ssName) {
  if (sess == nullptr) return kVsRcSessionError;
  uint8_t* verb = nullptr;
  for (;;) {
    int rc = sess->sessRecvVerb(&verb);
    if (rc != 0) {
      if (TR_SESSION) trPrintf(__FILE__, __LINE__, "Rc from sessRecv() = %d\n", rc);
      // The handBack guard does not exist yet at this point, so whatever the failed receive left
      // in verb is handed back by hand.
      vserver::vsHandBack(sess, verb);
      return rc;
    }
    if (verb == nullptr) return kVsRcSessionError;
    if (vserver::vsVerbCode(verb) != kCrc) break;
    // Each skipped verb is handed back before the next receive. The pointer is then cleared, since
    // a failing receive that left it unchanged would otherwise have the same buffer handed back
    // twice.
    vserver::vsHandBack(sess, verb);
    verb = nullptr;
  }
  vserver::VsHandBack handBack{sess, verb};
  verbs::VerbView view{};
  // The three references are held to 72 bytes each, so a longer string is refused here, before any
  // is extracted.
  if (openExpected(verb, kQueryConfigResp, kQueryConfigRespLength, "vscuGetQueryConfigResp",
                   &view) != 0 ||
      vserver::vsCheckRefs(view, {{13, kQueryConfigWork}, {17, kQueryConfigWork},
                                  {21, kQueryConfigWork}}) != 0)
    return kVsRcSessionError;
  traceVerb(verb);
  // As the three extractions can each fail, their results wait in locals and the caller gets all
  // of them or none.
  DString hl;
  DString ll;
  DString name;
  if (int rc = vserver::vsExtractString(view, 13, kFieldName, cs, &hl, kQueryConfigWork); rc != 0)
    return rc;
  if (int rc = vserver::vsExtractString(view, 17, kFieldName, cs, &ll, kQueryConfigWork); rc != 0)
    return rc;
  if (int rc = vserver::vsExtractString(view, 21, kFieldName, cs, &name, kQueryConfigWork);
      rc != 0)
    return rc;
  if (hlAddress != nullptr) *hlAddress = hl;
  if (llAddress != nullptr) *llAddress = ll;
  if (ssName != nullptr) *ssName = name;
  return 0;
}

// ---- GetClientInfo and GetClientInfoResp ---------------------------------------------

int DccVirtualServerCU::vscuSendGetClientInfo(DccVirtualServerSession* sess) {
  if (sess == nullptr) return kVsRcSessionError;
  vserver::VsAnswer answer(sess, false);
  // A request without fields of its own: the 21 bytes behind the 12-byte header stay as begin left
  // them.
  if (int rc = answer.begin(kGetClientInfoLength, kGetClientInfoLength, kVsRcSessionError);
      rc != 0)
    return rc;
  return answer.send(kGetClientInfo);
}

// Delivers the verifier and the options record from a given verb or the next one received. The
// record is copied as raw bytes into the caller's memory, so optionsSize must be the true size of
// what options points to.
int DccVirtualServerCU::vscuGetGetClientInfoResp(DccVirtualServerSession* sess, uint8_t* given,
                                                 uint8_t cs, DString* verifier, void* options,
                                                 uint32_t optionsSize) {
  uint8_t* verb = nullptr;
  if (int rc = takeVerb(sess, given, &verb); rc != 0) return rc;
  vserver::VsHandBack handBack{sess, verb};
  verbs::VerbView view{};
  uint8_t* record = nullptr;
  uint16_t recordLength = 0;
  // When the record is wanted, one longer than optionsSize is refused and not cut. When it is not,
  // the limit is 0xFFFF, the most a reference can state, so its size alone cannot fail the call.
  if (openExpected(verb, kGetClientInfoResp, kGetClientInfoRespLength, "vscuGetGetClientInfoResp",
                   &view) != 0 ||
      vserver::vsCheckRefs(view, {{13}}) != 0 ||
      verbs::getVerbRef(view, 17, options != nullptr ? optionsSize : 0xFFFF, &record,
                        &recordLength) != 0)
    return kVsRcSessionError;
  // The verb carries a password: its bytes are never dumped.
  if (TR_VERBDETAIL)
    trPrintf(__FILE__, __LINE__, "Verb GetClientInfoResp, length: %u, fields not shown\n",
             view.length);
  // These starting values are also what getVerbRef leaves behind when it refuses a reference.
  uint8_t* field = nullptr;
  uint16_t fieldLength = 0;
  (void)verbs::getVerbRef(view, 13, vserver::kVsStringMax, &field, &fieldLength);
  // The verifier is a password: its work copy is wiped.
  char work[vserver::kVsStringMax + 1];
  // The string is extracted straight into the local array, unlike in the other parsers, so that
  // this method holds the plain text where it can wipe it.
  int rc = cuExtractVerb(kFieldName, work, field, fieldLength, 0, cs);
  if (rc == 0 && verifier != nullptr) *verifier = work;
  // The wipe stands before the test of rc, so that it also runs when the extraction failed part of
  // the way. An early return above it would leave the text on the stack.
  core::secureWipe(work, sizeof work);
  if (rc != 0) return rc;
  if (options != nullptr) {
    // Clearing first gives a shorter record a defined rest: 100 bytes received into an area of 300
    // leave the last 200 zero.
    memset(options, 0, optionsSize);
    if (recordLength > 0) memcpy(options, record, recordLength);
  }
  return 0;
}

// ---- GetStatsResp --------------------------------------------------------------------

int DccVirtualServerCU::vscuGetStatsResp(DccVirtualServerSession* sess, uint64_t bytesSent,
                                         uint64_t bytesRecv, uint64_t dataBytesSent,
                                         uint64_t dataBytesRecv) {
  // Despite its name this method sends: it answers the relay's own client with the four counters
  // passed in.
  if (sess == nullptr) return kVsRcSessionError;
  vserver::VsAnswer answer(sess, false);
  if (int rc = answer.begin(kGetStatsRespLength, kGetStatsRespLength, kVsRcSessionError); rc != 0)
    return rc;
  uint8_t* verb = answer.verb();
  verb[12] = 1;
  // The counters stand 8 bytes apart, at 13, 21, 29 and 37, and end at byte 44. The rest of the 81
  // fixed bytes is not set here but is still part of the verb's length.
  vserver::vsSetHiLo(verb + 13, bytesSent);
  vserver::vsSetHiLo(verb + 21, bytesRecv);
  vserver::vsSetHiLo(verb + 29, dataBytesSent);
  vserver::vsSetHiLo(verb + 37, dataBytesRecv);
  return answer.send(kGetStatsResp);
}
