/*
 * Exchanges the verbs that identify a session and sign it on, plus two header-only requests.
 * Builders fill the session's verb buffer: beginVerb, then fixed fields at literal offsets, then
 * strings appended to the data area, and finally sendBuilt. Parsers receive a verb, check its type
 * and fixed length, and only then read offsets and store the results as numbered session
 * attributes. Identification has to come first, because the character set and function map it
 * stores decide how sign-on strings are converted, which enhanced form is sent and which reply
 * fields cuSignOnEResp believes.
 */
#include "common/verbs/session_verbs.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/comm/comm_object.h"
#include "common/comm/session.h"
#include "common/comm/tcp_method.h"
#include "common/core/cstring.h"
#include "common/core/dates.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/options/client_options.h"
#include "common/platform/big_endian.h"
#include "common/platform/process.h"
#include "common/platform/users.h"
#include "common/verbs/client_info.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/verb_framing.h"

namespace {

using verbs::kVerbRcProtocol;

// Built verbs start their data area at these lengths and received ones must reach them, so a
// length changes only together with the offsets used below.
constexpr uint32_t kIdentifyLength = 4;
constexpr uint32_t kIdentifyRespLength = 45;
constexpr uint32_t kSignOnLength = 42;
constexpr uint32_t kSignOnEnhancedLength = 33;
constexpr uint32_t kSignOnEnhanced2Length = 41;
constexpr uint32_t kSignOnRespLength = 18;
constexpr uint32_t kSignOnERespLength = 29;

// Limits on the data bytes accepted from the server; the character arrays that receive the strings
// are one byte larger for the terminator.
constexpr uint32_t kServerNameMax = 64;
constexpr uint32_t kServerTypeMax = 32;
constexpr uint32_t kServerPlatformMax = 16;
constexpr uint32_t kEventVectorMax = 313;

// Capability bits of the server's map that these verbs test.
constexpr uint8_t kServerBitUnicode = 4;
constexpr uint8_t kServerBitVersion35 = 10;
constexpr uint8_t kServerBitVersion51 = 23;
constexpr uint8_t kServerBitEnhanced2SignOn = 26;
constexpr uint8_t kServerBitAes = 34;
// Bits of the client's map that the sign-on takes back.
constexpr uint8_t kClientBitUnicode = 6;
constexpr uint8_t kClientBitExtendedData = 7;
constexpr uint8_t kClientBitAes = 25;

// The client level the enhanced sign-on announces.
constexpr uint16_t kClientLevel[4] = {6, 1, 5, 0};
// The user-id authorities asked for when a user id signs on as well.
constexpr uint16_t kReqUseridAuths = 14;
// Stands in for the mount-point limit when the server's map lacks bit 23 and the reply's own
// number is not read.
constexpr uint16_t kNoMountPointLimit = 999;

constexpr uint8_t kPathLanFree = 1;
// The field kind of the host name and address: sent as the client holds them.
constexpr uint8_t kFieldHostName = 11;
constexpr char kNasPlatform[] = "KVDNAS";

// The message is logged whatever is being traced; only the dump of the verb depends on a trace
// class. The returned code ends the caller's exchange.
int unexpectedVerb(const char* function, const uint8_t* verb) {
  uint32_t type = verbs::verbType(verb);
  LogMsgf("%s: Out of sequence verb received. Verb # %u (%s)\n", function, type, trVerbType(type));
  if (TR_VERBDETAIL || TR_GENERAL) trPrintVerb(__FILE__, __LINE__, verb);
  return kVerbRcProtocol;
}

int invalidFields(const char* function) {
  if (TR_SESSVERB || TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "%s: Invalid field(s) in a verb\n", function);
  return kVerbRcProtocol;
}

// A received verb of a short code: its fixed part must have arrived whole.
bool hasFixedPart(const uint8_t* verb, uint32_t fixedLength) {
  // An extended verb keeps its type from byte 4 on, where a short verb already has fields, so
  // reading it with the short offsets would take header bytes for data.
  return verb[2] != verbs::kExtendedVerbCode && verbs::verbLength(verb) >= fixedLength;
}

// The session's own options win over the process-wide ones. The result can still be null, so
// callers test it before use.
const clientOptions* optionsOf(Sess_o* sess) {
  return sess->sessOptions != nullptr ? sess->sessOptions : optionsP;
}

// finishVerb has to succeed before the verb is traced or sent; its failure is returned with
// nothing sent. The flush is left to the caller.
int sendBuilt(Sess_o* sess, verbs::VerbBuild* build, uint32_t type) {
  int rc = verbs::finishVerb(build, type);
  if (rc != 0) return rc;
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, build->verb);
  return sess->sessSendVerb(build->verb);
}

// Maps the server's result byte to a return code: 0 stays 0 and 2 becomes 52. Result 19 sets flag
// 45 and counts as success while flag 58 is clear; with flag 58 set it fails as 69.
int signOnResult(const char* function, Sess_o* sess, uint8_t result) {
  if (result == 0) return 0;
  if (result == kSignOnResultTakenOver && !sess->sessGetBool(58)) {
    sess->sessSetBool(45, 1);
    return 0;
  }
  if (TR_SESSVERB || TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "%s: sign-on result code %u\n", function, result);
  return result + kSignOnRcBase;
}

// ---- Identification --------------------------------------------------------------------

// The fields IdentifyResp and SAIdentifyResp share.
struct Identity {
  uint8_t version = 0;
  uint8_t charSet = 0;
  nfDate date = {};
  char name[kServerNameMax + 1] = {};
  char type[kServerTypeMax + 1] = {};
  uint16_t level[4] = {};
  // Points into the verb given to readIdentity, so it must be copied into the session while that
  // verb is still in place.
  const uint8_t* funcMap = nullptr;
};

// Reads the fixed fields and the two strings; the strings are converted from
// the server's set as the session holds it at the call.
int readIdentity(Sess_o* sess, uint8_t* verb, Identity* id) {
  // Has to pass before any fixed offset is read: the last field, the function map, fills bytes 29
  // to 44.
  if (!hasFixedPart(verb, kIdentifyRespLength)) return invalidFields("cuIdentifyResp");
  verbs::VerbView view{verb, verbs::verbLength(verb), kIdentifyRespLength};
  id->version = verb[4];
  id->charSet = verb[5];
  memcpy(&id->date, verb + 6, sizeof id->date);
  // References count from byte 45. One that leaves the verb or exceeds its limit fails here,
  // before either caller has stored a name, date, level or map.
  if (verbs::extractString(view, 13, kFieldName, id->name, kServerNameMax, sess) != 0 ||
      verbs::extractString(view, 17, kFieldName, id->type, kServerTypeMax, sess) != 0) {
    return invalidFields("cuIdentifyResp");
  }
  for (int i = 0; i < 4; ++i) id->level[i] = GetTwo(verb + 21 + 2 * i);
  id->funcMap = verb + 29;
  return 0;
}

// The storage agent's identification; its strings are read as the client
// information is sent, with a server set other than ASCII or EBCDIC taken
// as ASCII.
int storeAgentIdentity(Sess_o* sess, uint8_t* verb) {
  uint8_t serverCS = sess->sessGetUint8(10);
  if (serverCS != 21 && serverCS != 22) sess->sessSetUint8(10, 21);
  Identity agent;
  int rc = readIdentity(sess, verb, &agent);
  // Put back before the result is tested, so a failed read also leaves the session with the set it
  // had.
  sess->sessSetUint8(10, serverCS);
  if (rc != 0) return rc;
  // The agent's values get attributes of their own, so the server identification that follows does
  // not overwrite them. Its character set goes to 81 and does not become the set used for
  // conversion.
  sess->sessSetUint8(83, agent.version);
  sess->sessSetUint8(81, agent.charSet);
  sess->sessSetDate(82, &agent.date);
  sess->sessSetString(84, agent.name);
  sess->sessSetString(85, agent.type);
  sess->sessCopySAFuncMap(agent.funcMap);
  sess->sessSetSALevel(agent.level[0], agent.level[1], agent.level[2], agent.level[3]);
  return 0;
}

int storeServerIdentity(Sess_o* sess, uint8_t* verb) {
  // Checked here as well as in readIdentity, because bytes 4 and 5 are used before that call.
  if (!hasFixedPart(verb, kIdentifyRespLength)) return invalidFields("cuIdentifyResp");
  // The strings that follow are in the server's own set.
  sess->sessSetUint8(18, verb[4]);
  // Must precede readIdentity, which converts the name and type from the set held in attribute 10.
  sess->sessSetUint8(10, verb[5]);
  Identity server;
  int rc = readIdentity(sess, verb, &server);
  if (rc != 0) return rc;
  // A test switch moves the server's date by whole days before it is stored: with a value of 1, 31
  // December 2026 becomes 1 January 2027.
  if (TEST_BUMP_DAYS.on) {
    nfDate bumped;
    dateIncr(&server.date, static_cast<int32_t>(TEST_BUMP_DAYS.value), &bumped);
    server.date = bumped;
  }
  sess->sessSetDate(27, &server.date);
  sess->sessSetString(34, server.name);
  sess->sessSetString(33, server.type);
  // The map has to be in the session before the AES test below, which asks the session and not the
  // verb.
  sess->sessCopyFuncMap(server.funcMap);
  sess->sessSetServerLevel(server.level[0], server.level[1], server.level[2], server.level[3]);
  // On path 1 without server bit 34 the client's AES bit is cleared in the session's own map, so a
  // cuSignOn that follows no longer offers it. Flag 80 records that this happened.
  if (!sess->sessTestFuncMap(kServerBitAes) && sess->sessGetUint8(61) == kPathLanFree) {
    sess->sessResetClientFuncMap(kClientBitAes);
    sess->sessSetBool(80, 1);
  }
  sess->sessSetUint8(79, 1);
  return 0;
}

// ---- Sign-on ---------------------------------------------------------------------------

// The owner the sign-on names, stored as attribute 8 where the rules make
// one.
std::string signOnOwner(Sess_o* sess) {
  const clientOptions* options = optionsOf(sess);
  std::string current = sess->sessGetString(8);
  // An API client with passwordAccess 0 keeps the owner it already has; an empty one falls through
  // to the rules below.
  if (cuGetClientType(sess) == CLAPI && options != nullptr && options->passwordAccess == 0 &&
      !current.empty()) {
    return current;
  }
  // On this platform the owner is used as it stands, even when empty, and attribute 8 is not
  // rewritten.
  if (strcmp(sess->sessGetString(7), kNasPlatform) == 0) return current;
  std::string owner;
  // Flag 24 or a virtual node name leaves the owner empty. The empty string is stored as well, so
  // an owner from before does not survive.
  if (!sess->sessGetBool(24) && (options == nullptr || options->virtualNodeName == 0)) {
    char name[kIdNameSize] = {};
    psGetOwner(name);
    // Root acts for nobody: with its name as the owner every object of
    // another user would be refused, as the start-up's empty owner intends.
    if (strcmp(name, "root") != 0) owner = name;
  }
  sess->sessSetString(8, owner.c_str());
  return owner;
}

// API clients give 3 and space management 2; the remaining types, administrator and GUI among
// them, give 1.
uint8_t applType(Sess_o* sess) {
  cliType_t type = cuGetClientType(sess);
  return type == CLAPI ? 3 : type == CLSpaceMGT ? 2 : 1;
}

// The user id signs on beside the node only where the server knows user-id
// authorities and the identity is more than the node.
bool sendsUserId(Sess_o* sess) {
  return sess->sessGetBool(55) && sess->sessTestFuncMap(kServerBitVersion35) &&
         sess->sessGetUint8(53) != 1;
}

// Bits count from the high end of byte 0. Bit 6 uses mask 0x80 >> 6 = 0x02, so a first byte of
// 0xFF becomes 0xFD.
void clearBit(uint8_t* map, uint8_t bit) {
  map[bit / 8] &= static_cast<uint8_t>(~(0x80 >> (bit % 8)));
}

// A field not sent: no bytes, at the running offset.
void leaveOut(verbs::VerbBuild* build, uint32_t refOffset) {
  // The reference still has to be written: after 5 data bytes it holds offset 5 and length 0,
  // which the reader sees as an empty string.
  verbs::appendBinary(build, refOffset, nullptr, 0);
}

void putClientLevel(uint8_t* at) {
  for (int i = 0; i < 4; ++i) SetTwo(at + 2 * i, kClientLevel[i]);
}

// The fields both enhanced forms share: OS level, user id and its
// authorities, affinity; refs and offsets by form.
struct EnhancedOffsets {
  // Positions in the fixed part, given by the callers in this order without names. osLevel and
  // userid are four-byte references, reqAuths and affinity two-byte numbers, applType a single
  // byte.
  uint32_t osLevel, applType, userid, reqAuths, affinity;
};

// Appends the OS level first and the user id second, so whatever the caller appends later lies
// behind both in the data area.
int putEnhancedCommon(Sess_o* sess, verbs::VerbBuild* build, const EnhancedOffsets& at) {
  std::string osLevel = dsGetSystemInfo()->osText;
  int rc = verbs::appendString(build, at.osLevel, kFieldName, NOENCODE, osLevel.data(), sess, 0);
  if (rc != 0) return rc;
  build->verb[at.applType] = applType(sess);
  if (sendsUserId(sess)) {
    std::string userId = sess->sessGetString(57);
    // Upper-cased in a local copy; attribute 57 keeps the spelling it was given.
    StrUpper7Bit(userId.data());
    rc = verbs::appendString(build, at.userid, kFieldName, NOENCODE, userId.data(), sess, 0);
    if (rc != 0) return rc;
    SetTwo(build->verb + at.reqAuths, kReqUseridAuths);
  } else {
    // No authorities are asked for without a user id: that field is not written and goes out as
    // zero.
    leaveOut(build, at.userid);
  }
  // Hands back the affinity that an earlier cuSignOnEResp left in the session, or zero when there
  // is none.
  SetTwo(build->verb + at.affinity, sess->sessGetUint16(59));
  return 0;
}

// The address of this end of the connection as text, empty when the method
// is not TCP/IP or cannot tell.
std::string localAddress(Sess_o* sess) {
  uint16_t method = sess->sessGetUint16(26);
  if (method != kCommMethodTcpIp && method != kCommMethodTcpIpV6) return {};
  if (sess->commObj == nullptr || sess->commObj->commGetValue == nullptr) return {};
  // An address already in the buffer would be handed back as it is.
  char address[kTcpAddressSize] = {};
  // The getter reports success with 1; any other answer is treated as no address, and the sign-on
  // goes out without one.
  if (sess->commObj->commGetValue(sess->commObj, kTcpValueLocalAddress, address) != 1) return {};
  address[sizeof address - 1] = '\0';
  return address;
}

}  // namespace

int cuIdentify(Sess_o* sess) {
  uint8_t* buffer = sess->sessGetBufferP();
  if (buffer == nullptr) return kVerbRcProtocol;
  verbs::VerbBuild build{buffer, kSessVerbBufferSize, kIdentifyLength};
  int rc = verbs::beginVerb(&build);
  return rc != 0 ? rc : sendBuilt(sess, &build, kIdentifyCode);
}

// Loops because GetClientInfo and SAIdentifyResp may arrive ahead of the server's identification,
// in any order and number. The request must be answered inside the loop, since a relay may hold
// back the identification until it has the answer. A failed step or another verb type ends the
// loop.
int cuIdentifyResp(Sess_o* sess) {
  for (;;) {
    uint8_t* verb = nullptr;
    int rc = sess->sessRecvVerb(&verb);
    if (rc != 0) return rc;
    uint32_t type = verbs::verbType(verb);
    if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
    if (type == kGetClientInfoType) {
      rc = answerGetClientInfo(sess, verb);
      if (rc != 0) return rc;
      continue;
    }
    if (type == kSAIdentifyRespCode) {
      rc = storeAgentIdentity(sess, verb);
      if (rc != 0) return rc;
      continue;
    }
    if (type != kIdentifyRespCode) return unexpectedVerb("cuIdentifyResp", verb);
    return storeServerIdentity(sess, verb);
  }
}

int cuSignOn(Sess_o* sess) {
  uint8_t* buffer = sess->sessGetBufferP();
  if (buffer == nullptr) return kVerbRcProtocol;
  verbs::VerbBuild build{buffer, kSessVerbBufferSize, kSignOnLength};
  int rc = verbs::beginVerb(&build);
  if (rc != 0) return rc;
  // Attribute 22 equal to 1 means an administrator; it selects the version byte and how the match
  // characters are encoded.
  bool admin = sess->sessGetUint8(22) == 1;
  // This may rewrite attribute 8 before anything is sent, and the new owner stays there even if
  // the sign-on fails later.
  std::string owner = signOnOwner(sess);
  std::string platform = sess->sessGetString(7);
  std::string id = sess->sessGetString(5);
  StrUpper7Bit(id.data());
  std::string language = sess->sessGetString(6);

  buffer[4] = admin ? 0x67 : 0x66;
  buffer[9] = sess->sessGetUint8(19);
  buffer[10] = sess->sessGetUint8(22);
  buffer[19] = sess->sessGetUint8(12);
  // Each character gets its own terminator so that cuInsertVerb can take it as a string of length
  // one.
  char match[2][2] = {{sess->sessGetChar(1), 0}, {sess->sessGetChar(2), 0}};
  for (int i = 0; i < 2; ++i) {
    if (!admin) {
      buffer[24 + i] = static_cast<uint8_t>(match[i][0]);
      continue;
    }
    // An administrator's match characters travel in the server's set.
    uint16_t written = 0;
    // Converts straight into the fixed part, one byte at 24 or 25. For a server in set 22, '*'
    // goes out as 0x5C instead of 0x2A.
    rc = cuInsertVerb(kFieldName, NOENCODE, match[i], buffer + 24 + i, &written, sess, 0,
                      cuGetClientType(sess), 0);
    if (rc != 0) return rc;
  }
  // Taken back in the verb only: the session's own map stays whole for a
  // later sign-on to another server.
  memcpy(buffer + 26, sess->clientFuncMap, kSessFuncMapSize);
  // Unicode is offered only with server bit 4, extended data only with flag 40. A first map byte
  // of 0xFF goes out as 0xFC when both are missing.
  if (!sess->sessTestFuncMap(kServerBitUnicode)) clearBit(buffer + 26, kClientBitUnicode);
  if (!sess->sessGetBool(40)) clearBit(buffer + 26, kClientBitExtendedData);

  // The order of these calls is the order in the data area, and the first failure stops the chain.
  // With Linux86, NODE1, no owner and AMENG the offsets are 0, 7, 12 and 12, and the verb is 42 +
  // 17 = 59 bytes long.
  if ((rc = verbs::appendString(&build, 5, kFieldName, NOENCODE, platform.data(), sess, 0)) != 0 ||
      (rc = verbs::appendString(&build, 11, kFieldName, NOENCODE, id.data(), sess, 0)) != 0 ||
      (rc = verbs::appendString(&build, 15, kFieldOwner, NOENCODE, owner.data(), sess, 0)) != 0 ||
      (rc = verbs::appendString(&build, 20, kFieldName, NOENCODE, language.data(), sess, 0)) != 0) {
    return rc;
  }
  return sendBuilt(sess, &build, kSignOnCode);
}

int cuSignOnEnhanced(Sess_o* sess) {
  // Bit 26 comes from the server's identification, so calling this before cuIdentifyResp would
  // choose the form from a map not yet filled.
  if (!sess->sessTestFuncMap(kServerBitEnhanced2SignOn)) return cuSignOnEnhancedPrev(sess);
  uint8_t* buffer = sess->sessGetBufferP();
  if (buffer == nullptr) return kVerbRcProtocol;
  verbs::VerbBuild build{buffer, kSessVerbBufferSize, kSignOnEnhanced2Length};
  int rc = verbs::beginVerb(&build);
  if (rc != 0) return rc;
  SetTwo(buffer + 4, 1);
  // Tells the receiver where the data area begins; it must equal the fixed length given to
  // VerbBuild above.
  SetTwo(buffer + 6, kSignOnEnhanced2Length);
  putClientLevel(buffer + 8);
  rc = putEnhancedCommon(sess, &build, {16, 20, 21, 25, 27});
  if (rc != 0) return rc;

  const clientOptions* options = optionsOf(sess);
  bool virtualNode = options != nullptr && options->virtualNodeName != 0;
  std::string address;
  // A virtual node and the NAS platform name neither host nor address: the address string stays
  // empty and its reference is left out further down.
  if (!virtualNode && strcmp(sess->sessGetString(7), kNasPlatform) != 0) {
    char host[64] = {};
    psGetComputerName(host);
    rc = verbs::appendString(&build, 29, kFieldHostName, NOENCODE, host, sess, 0);
    if (rc != 0) return rc;
    address = localAddress(sess);
  } else {
    leaveOut(&build, 29);
  }
  if (!address.empty()) {
    if (TR_SESSVERB || TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "cuSignOnEhanched(): ipString %s\n", address.c_str());
    rc = verbs::appendString(&build, 33, kFieldHostName, NOENCODE, address.data(), sess, 0);
    if (rc != 0) return rc;
  } else {
    leaveOut(&build, 33);
  }
  const unsigned char* guid = dsGetSystemInfo()->guid;
  static const unsigned char kNoGuid[16] = {};
  // Sixteen zero bytes count as no GUID; anything else is appended raw, without character
  // conversion.
  if (memcmp(guid, kNoGuid, sizeof kNoGuid) != 0) {
    rc = verbs::appendBinary(&build, 37, guid, sizeof kNoGuid);
    if (rc != 0) return rc;
  } else {
    leaveOut(&build, 37);
  }
  return sendBuilt(sess, &build, kSignOnEnhanced2Code);
}

int cuSignOnEnhancedPrev(Sess_o* sess) {
  uint8_t* buffer = sess->sessGetBufferP();
  if (buffer == nullptr) return kVerbRcProtocol;
  verbs::VerbBuild build{buffer, kSessVerbBufferSize, kSignOnEnhancedLength};
  int rc = verbs::beginVerb(&build);
  if (rc != 0) return rc;
  putClientLevel(buffer + 4);
  // The older form ends its named fields with the affinity at 23; bytes 25 to 32 of its fixed part
  // go out as zero.
  rc = putEnhancedCommon(sess, &build, {12, 16, 17, 21, 23});
  return rc != 0 ? rc : sendBuilt(sess, &build, kSignOnEnhancedCode);
}

int cuSignOnResp(Sess_o* sess) {
  uint8_t* verb = nullptr;
  int rc = sess->sessRecvVerb(&verb);
  if (rc != 0) return rc;
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  if (verbs::verbType(verb) != kSignOnRespCode) return unexpectedVerb("cuSignOnResp", verb);
  if (!hasFixedPart(verb, kSignOnRespLength)) return invalidFields("cuSignOnResp");
  verbs::VerbView view{verb, verbs::verbLength(verb), kSignOnRespLength};
  char platform[kServerPlatformMax + 1] = {};
  if (verbs::extractString(view, 4, kFieldName, platform, kServerPlatformMax, sess) != 0)
    return invalidFields("cuSignOnResp");
  // The platform and settings are stored before the result is judged, so a refused sign-on leaves
  // them in the session too.
  sess->sessSetString(35, platform);
  sess->sessFillSCBsignon(verb[9], verb[10], verb[11], verb[12], verb[13], verb[14], verb[15],
                          GetTwo(verb + 16));
  sess->sessFillSCBlastCall(0, 0, 0);
  rc = signOnResult("cuSignOnResp", sess, verb[8]);
  // A failed sign-on forgets the affinity, so the next enhanced sign-on does not send it. A
  // takeover that signOnResult turned into 0 keeps it.
  if (rc != 0) sess->sessSetUint16(59, 0);
  return rc;
}

int cuSignOnEResp(Sess_o* sess) {
  uint8_t* verb = nullptr;
  int rc = sess->sessRecvVerb(&verb);
  if (rc != 0) return rc;
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  if (verbs::verbType(verb) != kSignOnERespCode) return unexpectedVerb("cuSignOnEResp", verb);
  if (!hasFixedPart(verb, kSignOnERespLength)) return invalidFields("cuSignOnEResp");
  verbs::VerbView view{verb, verbs::verbLength(verb), kSignOnERespLength};
  uint8_t* events = nullptr;
  uint16_t eventsLength = 0;
  // Checked before the first attribute is stored, so a vector that is too long or out of bounds
  // changes nothing in the session.
  if (verbs::getVerbRef(view, 5, kEventVectorMax, &events, &eventsLength) != 0)
    return invalidFields("cuSignOnEResp");

  // The protocol and mount-point fields are believed only with bit 23; without it attribute 64
  // keeps its value and the limit becomes 999.
  if (sess->sessTestFuncMap(kServerBitVersion51)) {
    sess->sessSetUint8(64, verb[19]);
    sess->sessSetUint16(65, GetTwo(verb + 20));
  } else {
    sess->sessSetUint16(65, kNoMountPointLimit);
  }
  if (sess->sessTestFuncMap(kServerBitVersion35)) {
    // An identity of kind 1 gets authorities 2 whatever the reply says.
    sess->sessSetUint16(49, sess->sessGetUint8(53) == 1 ? 2 : GetTwo(verb + 13));
    // The first affinity wins: a session holding 0x44 keeps it when the reply says 0x33.
    if (sess->sessGetUint16(59) == 0) sess->sessSetUint16(59, GetTwo(verb + 15));
  } else {
    sess->sessSetUint16(49, 2);
  }
  sess->sessSetUint8(62, 2);
  // An empty vector leaves the one the session already has.
  if (eventsLength > 0) sess->sessSetEventVector(events, eventsLength);
  sess->sessFillSCBsignonE(GetFour(verb + 9), verb[17]);
  // Unlike cuSignOnResp, a failure here leaves the affinity in place.
  return signOnResult("cuSignOnEResp", sess, verb[4]);
}

namespace {

// Flushes at once, unlike the builders above, which leave the verb for the caller to flush. A null
// session is accepted and gives 136.
int sendHeaderOnly(Sess_o* sess, uint8_t code) {
  if (sess == nullptr) return kVerbRcProtocol;
  uint8_t* verb = sess->sessGetBufferP();
  if (verb == nullptr) return kVerbRcProtocol;
  verbs::setVerbHeader(verb, code, verbs::kShortHeaderLength);
  int rc = sess->sessSendVerb(verb);
  if (rc == 0) rc = sess->sessFlushVerb();
  return rc;
}

}  // namespace

int cuOpenClientSession(Sess_o* sess) { return sendHeaderOnly(sess, kOpenClientSessionCode); }

int cuEndSchedPing(Sess_o* sess) { return sendHeaderOnly(sess, kCSEndSchedPingCode); }

int cuGetNewClientSession(Sess_o* sess) {
  uint8_t* verb = nullptr;
  int rc = sess->sessRecvVerb(&verb);
  if (rc != 0) return rc;
  // The type is all there is to check, as this verb has no body.
  if (verbs::verbType(verb) != kNewClientSessionCode)
    return unexpectedVerb("cuGetNewClientSession", verb);
  return 0;
}
