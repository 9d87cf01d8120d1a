/*
 * Turns the verbs of a GUI's sign-on conversation into structs and back. An unpacker reads the
 * fields through an AgentVerbReader, which remembers a failure, so finishUnpack checks once after
 * the reads and the results are handed out after that. A packer refuses a null buffer, places the
 * fields at fixed offsets through an AgentVerbWriter and lets finish complete the verb under its
 * type. Nothing is sent or received here and no state is kept between calls; the caller supplies
 * the buffers and moves the bytes.
 */
#include "programs/vltagent/dicu/signon_verbs.h"

#include <cstring>

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/dicu/agent_verb.h"

namespace dicu {

namespace {

// The kLen values give the fixed part of a verb, the kData values the offset at which its data
// area starts. Where one number serves as both, the texts and byte strings follow directly behind
// the fixed part.
constexpr uint32_t kLenIdentify = 46, kDataIdentify = 45;
constexpr uint32_t kLenIdentifyResp = 203;
constexpr uint32_t kLenSignOn = 72;
constexpr uint32_t kLenSignOnResp = 45;
constexpr uint32_t kLenSignOnAuth = 34;
constexpr uint32_t kLenSignOnAuthEx = 38;
// A verb may be longer than its last field needs. The result code of diAuthResult sits at 21, yet
// the verb is 38 bytes long and the bytes between travel as zero.
constexpr uint32_t kLenAuthResult = 38;
constexpr uint32_t kLenAuthResultEx = 46;
constexpr uint32_t kLenVerUpd = 38;
constexpr uint32_t kLenVerUpdResp = 32;
constexpr uint32_t kLenGetLoginInfo = 451, kDataGetLoginInfo = 66;
constexpr uint32_t kLenGetLoginInfoResp = 68;
constexpr uint32_t kLenSignOnThruApi = 35;
constexpr uint32_t kLenSignOnThruApiResp = 31;
constexpr uint32_t kLenSendOption = 40;
// 16, not 15: with 15 the receiver loses the low byte of rc.
constexpr uint32_t kLenSendOptionResp = 16;
constexpr uint32_t kLenPing = 30;

void traceInvalid(const char* function) {
  if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "%s: Invalid field(s) in a verb\n", function);
}

// The single check after a run of reads: the reader holds on to a failure, so the field reads need
// no test of their own. Callers must return before using what they read when this is not 0.
int finishUnpack(const AgentVerbReader& r, const char* function) {
  if (!r.ok()) traceInvalid(function);
  return r.rc();
}

}  // namespace

int dicuGetIdentifyRequest(const uint8_t* verb, IdentifyRequest* out) {
  // The reader gets 45 as least length and as start of the data area, so a verb of 40 bytes is
  // refused and the name references count from byte 45.
  AgentVerbReader r(verb, VB_diIdentify, kDataIdentify, kDataIdentify);
  IdentifyRequest got;
  got.charSet = r.u16(14);
  got.forceDES = r.u8(17);
  r.text(18, &got.nodeName, agent::kNameMax);
  r.text(22, &got.multiNodeName, agent::kNameMax);
  got.isStandAloneMode = r.u8(28);
  if (finishUnpack(r, "dicuGetIdentifyRequest") != 0) return r.rc();
  if (TR_VERBINFO) {
    trPrintf(__FILE__, __LINE__, "dicuGetIdentifyRequest(): charSet=%u\n", got.charSet);
    if (got.forceDES)
      trPrintf(__FILE__, __LINE__,
               "dicuGetIdentifyRequest() - forceDES is bTrue. agent-server session will be "
               "forced to use DES\n");
  }
  *out = got;
  return 0;
}

int dicuPackIdentifyResp(uint8_t* verb, const dicuIdentifyInfo& in) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenIdentifyResp, kLenIdentifyResp, kMaxAgentVerb);
  w.u8(14, in.version);
  w.date(15, in.serverDateTime);
  // Texts land in the data area in the order of these calls, each leaving a 4-byte offset and
  // length at its place, so reordering calls moves the strings on the wire. With "VLTSERVER" (18
  // bytes) and "Linux" (10) ahead of it, the platform name starts at data offset 28.
  w.text(22, in.serverName.c_str());
  w.text(26, in.serverType.c_str());
  w.u16(30, in.serverVer);
  w.u16(32, in.serverRel);
  w.u16(34, in.serverLev);
  w.u16(36, in.serverSubLev);
  w.text(38, agent::kAgentPlatformName);
  w.u32(42, agent::kAgentPathMax);
  w.u32(46, agent::kAgentNameMax);
  w.u32(50, agent::kAgentVolNameMax);
  w.u32(54, agent::kAgentFSNameMax);
  w.u8(58, '/');
  w.u8(59, '/');
  w.u8(60, '.');
  w.u8(61, '\\');
  w.u8(62, 1);  // casePreserving; caseInsensitive, useDriveLetters, useFsName stay 0
  // The two 16-byte maps lie back to back, 66 to 81 and 82 to 97. Bits count from the high end of
  // each byte, so server bit 33 is 0x40 in byte 82 + 4 = 86.
  w.raw(66, in.agentFuncMap, 16);
  w.raw(82, in.funcMap, 16);
  w.u8(98, '*');
  w.u8(99, '?');
  w.u16(100, agent::kAgentCharSet);
  w.u16(102, in.serverCharSet);
  w.text(104, in.owner.c_str());
  w.text(108, in.machineName.c_str());
  w.text(112, in.authNodeName.c_str());
  w.u8(116, in.authentication);
  w.u16(117, in.resultCode);
  w.text(119, in.win32ComputerName.c_str());
  w.text(123, in.win32UserName.c_str());
  w.u8(127, in.win32LocalSystemAcct);
  w.u8(128, in.isClusterEnabled);
  w.u8(129, in.bClusterDisksOnly);
  w.u8(130, agent::kIsWin2000);
  w.raw(131, in.isSupported, 4);
  w.u8(135, agent::kIsDotNET);
  w.u8(136, in.proxyState);
  w.u8(137, in.isLocalBackupset);
  // Any value other than 1 skips the block, and bytes 138 to 154 stay zero even if the caller
  // filled the SA fields. The flag at 154 tells the GUI that the block is present.
  if (in.isLanFreeMode == 1) {
    w.text(138, in.SAName.c_str());
    w.text(142, in.SAType.c_str());
    w.u16(146, in.SAVer);
    w.u16(148, in.SARel);
    w.u16(150, in.SALev);
    w.u16(152, in.SASubLev);
    w.u8(154, 1);
  }
  w.u8(155, agent::kAgentBuild);
  w.u8(156, agent::kAgentMod);
  w.u8(157, in.clientView);
  w.date(158, in.lastBackupDate);
  w.u32(165, in.lastBackupFiles);
  w.u8(169, in.cViewUpgradePrompt);
  // Five neighbouring one-byte flags share the same constant.
  for (uint32_t at = 170; at <= 174; ++at) w.u8(at, agent::kDirectoryServiceFlag);
  w.u8(176, agent::kSupportVssAsr);
  w.u8(177, in.isLanFreeInRetry);
  w.u8(179, in.isRunningAsAdministrator);
  w.text(180, "");  // agentPlatformVariant
  w.u8(186, in.isBootDriveFound);
  return w.finish(VB_diIdentifyResp);
}

int dicuGetSignOnRequest(const uint8_t* verb, const char* agentToken, uint8_t* certificate,
                         uint32_t capacity, SignOnRequest* out) {
  AgentVerbReader r(verb, VB_diSignOn, kLenSignOn, kLenSignOn);
  // The token first: a GUI without it learns nothing from the other checks.
  std::string token;
  r.text(52, &token, agent::kTokenMax);
  // A null agentToken counts as an empty one. A token that cannot be read and one that differs
  // give the same code, so the answer does not tell the two apart.
  if (!r.ok() || token != (agentToken != nullptr ? agentToken : "")) {
    if (r.ok() && TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "invalid agent token '%s'\n", token.c_str());
    traceInvalid("dicuGetSignOnRequest");
    return agent::kRcBadVerb;
  }
  SignOnRequest got;
  r.text(14, &got.id, agent::kNameMax);
  uint32_t length = 0;
  // Without a buffer the capacity drops to 0 and scratch merely gives the reader somewhere to
  // point. An empty certificate then still fits, while one of a single byte is refused with 136.
  if (certificate == nullptr) capacity = 0;
  uint8_t scratch[1];
  r.bytes(18, certificate != nullptr ? certificate : scratch, capacity, &length);
  if (finishUnpack(r, "dicuGetSignOnRequest") != 0) return r.rc();
  got.certificateLength = length;
  *out = got;
  return 0;
}

int dicuPackSignOnResp(uint8_t* verb, const SignOnRespInfo& in) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenSignOnResp, kLenSignOnResp, kMaxAgentVerb);
  // At most 68 bytes of UCS-2: 34 characters.
  std::string platform = in.platform.substr(0, 34);
  w.text(14, platform.c_str());
  w.u16(18, in.resultCode);
  w.u8(20, in.regMethod);
  w.u8(21, in.compression);
  w.u8(22, in.encryption);
  w.u8(23, in.archDel);
  w.u8(24, in.backDel);
  w.u8(25, in.disasterBackDel);
  w.u16(26, in.authorityLevel);
  w.u8(28, 0);  // isUnicode
  return w.finish(VB_diSignOnResp);
}

int dicuPackSignOnAuth(uint8_t* verb, const uint8_t* msg, uint32_t length) {
  if (verb == nullptr) return agent::kRcNoMemory;
  // Tested before the writer exists, so a message that is too long leaves the caller's buffer
  // untouched.
  if (length > agent::kAuthMsgMax) return agent::kRcBadVerb;
  AgentVerbWriter w(verb, kLenSignOnAuth, kLenSignOnAuth);
  w.bytes(14, msg, length);
  return w.finish(VB_diSignOnAuth);
}

int dicuGetSignOnAuthRequest(const uint8_t* verb, uint8_t* msg, uint32_t* length) {
  AgentVerbReader r(verb, VB_diSignOnAuth, kLenSignOnAuth, kLenSignOnAuth);
  // A failed reader can mean a damaged verb or simply the wrong one; this branch picks out the
  // second and traces it without asking for the verb trace class. The return code still comes from
  // finishUnpack below.
  if (!r.ok() && verb != nullptr && r.receivedType() != VB_diSignOnAuth)
    trPrintf(__FILE__, __LINE__,
             "dicuGetSignOnAuthRequest: Out of sequence verb received. Verb # %hd: \n",
             static_cast<short>(verb[2]));
  uint32_t n = 0;
  r.bytes(14, msg, agent::kAuthMsgMax, &n);
  if (finishUnpack(r, "dicuGetSignOnAuthRequest") != 0) return r.rc();
  *length = n;
  return 0;
}

int dicuPackSignOnAuthEx(uint8_t* verb, const uint8_t* nodeMsg, uint32_t nodeLength,
                         const uint8_t* userMsg, uint32_t userLength) {
  if (verb == nullptr) return agent::kRcNoMemory;
  // One message over the limit refuses the whole verb, even if the other would fit.
  if (nodeLength > agent::kAuthMsgMax || userLength > agent::kAuthMsgMax)
    return agent::kRcBadVerb;
  AgentVerbWriter w(verb, kLenSignOnAuthEx, kLenSignOnAuthEx);
  w.bytes(14, nodeMsg, nodeLength);
  w.bytes(18, userMsg, userLength);
  return w.finish(VB_diSignOnAuthEx);
}

int dicuGetSignOnAuthExRequest(const uint8_t* verb, uint8_t* nodeMsg, uint32_t* nodeLength,
                               uint8_t* userMsg, uint32_t* userLength) {
  AgentVerbReader r(verb, VB_diSignOnAuthEx, kLenSignOnAuthEx, kLenSignOnAuthEx);
  if (!r.ok() && verb != nullptr && r.receivedType() != VB_diSignOnAuthEx)
    trPrintf(__FILE__, __LINE__,
             "dicuGetSignOnAuthExRequest: Out of sequence verb received. Verb # %hd: \n",
             static_cast<short>(verb[2]));
  uint32_t n = 0, u = 0;
  r.bytes(14, nodeMsg, agent::kAuthMsgMax, &n);
  r.bytes(18, userMsg, agent::kAuthMsgMax, &u);
  // Both lengths are set together or not at all, so a caller never sees the new node length beside
  // an old user length.
  if (finishUnpack(r, "dicuGetSignOnAuthExRequest") != 0) return r.rc();
  *nodeLength = n;
  *userLength = u;
  return 0;
}

int dicuPackAuthResult(uint8_t* verb, const nfDate& lastAccess, uint8_t resultCode) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenAuthResult, kLenAuthResult);
  w.date(14, lastAccess);
  w.u8(21, resultCode);
  return w.finish(VB_diAuthResult);
}

// The results come before the dates in the arguments but behind them in the verb: two 7-byte dates
// at 14 and 21, then the codes at 28 and 29.
int dicuPackAuthResultEx(uint8_t* verb, uint8_t nodeResult, uint8_t userResult,
                         const nfDate& nodeLastAccess, const nfDate& userLastAccess) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenAuthResultEx, kLenAuthResultEx);
  w.date(14, nodeLastAccess);
  w.date(21, userLastAccess);
  w.u8(28, nodeResult);
  w.u8(29, userResult);
  return w.finish(VB_diAuthResultEx);
}

int dicuGetBeginVerUpdRequest(const uint8_t* verb) {
  // This verb has no field, so the check of its type and header is the whole unpacking.
  AgentVerbReader r(verb, VB_diBeginVerUpd, kHeaderSize, kHeaderSize);
  return finishUnpack(r, "dicuGetBeginVerUpdRequest");
}

int dicuGetVerUpdRequest(const uint8_t* verb, uint8_t* oldVerifier, uint32_t oldCapacity,
                         uint32_t* oldLength, uint8_t* newVerifier, uint32_t newCapacity,
                         uint32_t* newLength) {
  // The zero test must come before the reads: they pass capacity - 1, which for an unsigned 0
  // would wrap to the largest 32-bit value and lift the limit.
  if (oldVerifier == nullptr || newVerifier == nullptr || oldCapacity == 0 || newCapacity == 0)
    return agent::kRcMissingArgument;
  AgentVerbReader r(verb, VB_diVerUpd, kLenVerUpd, kLenVerUpd);
  uint32_t o = 0, n = 0;
  // With a capacity of 65 a verifier of 64 bytes passes and one of 65 is refused, which leaves the
  // caller one spare byte.
  r.bytes(14, oldVerifier, oldCapacity - 1, &o);
  r.bytes(18, newVerifier, newCapacity - 1, &n);
  if (finishUnpack(r, "dicuGetVerUpdRequest") != 0) return r.rc();
  *oldLength = o;
  *newLength = n;
  return 0;
}

int dicuPackVerUpdResp(uint8_t* verb, uint16_t resultCode) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenVerUpdResp, kLenVerUpdResp);
  w.u16(14, resultCode);
  return w.finish(VB_diVerUpdResp);
}

int dicuPackGetLoginInfo(uint8_t* verb, uint16_t loginMsg, const char* nodeName,
                         uint16_t nodeNameMax, const char* userId, uint16_t userIdMax,
                         uint16_t verifierMax, uint16_t contactInfoMax, uint8_t enablePassword,
                         uint8_t useEAuth) {
  if (verb == nullptr) return agent::kRcNoMemory;
  // Here the data area starts at 66, inside the 451 bytes. For "NODE1" and "ADMIN" the names fill
  // bytes 66 to 85 and 86 to 450 stay zero. The length passed to finish keeps the total at 451
  // instead of ending the verb behind the names.
  AgentVerbWriter w(verb, kLenGetLoginInfo, kDataGetLoginInfo);
  w.u16(14, loginMsg);
  w.text(16, nodeName);
  w.u16(20, nodeNameMax);
  w.text(22, userId);
  w.u16(26, userIdMax);
  w.u16(28, verifierMax);
  w.u16(30, contactInfoMax);
  w.u8(32, enablePassword);
  w.u8(33, useEAuth);
  // The verb is always 451 bytes long: the names sit inside it.
  return w.finish(VB_diGetLoginInfo, kLenGetLoginInfo);
}

int dicuGetGetLoginInfoResp(const uint8_t* verb, LoginInfoResp* out) {
  AgentVerbReader r(verb, VB_diGetLoginInfoResp, kLenGetLoginInfoResp, kLenGetLoginInfoResp);
  // The type is judged before anything else because a GUI that leaves sends diDisconnect in place
  // of its answer, and that short verb must give 101 rather than count as malformed.
  if (verb != nullptr && r.receivedType() != VB_diGetLoginInfoResp) {
    trPrintf(__FILE__, __LINE__, "dicuGetGetLoginInfoResp: Invalid verbType = 0x%08x\n",
             r.receivedType());
    return r.receivedType() == VB_diDisconnect ? agent::kRcDisconnected : agent::kRcBadVerb;
  }
  uint16_t rc = r.u16(14);
  // A refusal from the GUI ends the unpacking before the texts are read, so *out keeps its old
  // content. The code counts only if it was read from a well-formed verb.
  if (r.ok() && rc != 0) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__,
               "Exiting dicuGetGetLoginInfoResp(), got login rc from Java = <%d>\n", rc);
    return rc;
  }
  LoginInfoResp got;
  r.text(16, &got.nodeName, agent::kNameMax);
  r.text(20, &got.userId, agent::kNameMax);
  r.text(24, &got.verifier, agent::kNameMax);
  r.text(28, &got.newVerifier, agent::kNameMax);
  r.text(32, &got.contactInfo, agent::kContactInfoMax);
  if (finishUnpack(r, "dicuGetGetLoginInfoResp") != 0) return r.rc();
  *out = got;
  return 0;
}

int dicuGetSignOnThruApiRequest(const uint8_t* verb, uint8_t* pluginType, std::string* nodeName) {
  AgentVerbReader r(verb, VB_diSignOnThruApi, kLenSignOnThruApi, kLenSignOnThruApi);
  uint8_t type = r.u8(14);
  std::string node;
  // The node name is read for type 1 alone; for other types a reference at 15 is ignored and
  // *nodeName is set to empty.
  if (type == 1) r.text(15, &node, agent::kNameMax);
  if (finishUnpack(r, "dicuGetSignOnThruApiRequest") != 0) return r.rc();
  // Comes after finishUnpack so that a name that is too long gives 136 and only a well-formed verb
  // with an empty name gives 113.
  if (type == 1 && node.empty()) return agent::kRcProtocolViolation;
  *pluginType = type;
  *nodeName = node;
  return 0;
}

int dicuPackSignOnThruApiResp(uint8_t* verb) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenSignOnThruApiResp, kLenSignOnThruApiResp);
  return w.finish(VB_diSignOnThruApiResp);
}

int dicuGetOptionRequest(const uint8_t* verb, OptionRequest* out) {
  AgentVerbReader r(verb, VB_diSendOption, kLenSendOption, kLenSendOption);
  OptionRequest got;
  got.optionType = r.u16(14);
  // The limit is one less than the room of an option text, for the key and the value alike; a
  // longer text is refused, not cut.
  r.text(16, &got.key, agent::kOptionTextSize - 1);
  r.text(20, &got.value, agent::kOptionTextSize - 1);
  if (finishUnpack(r, "dicuGetOptionRequest") != 0) return r.rc();
  *out = got;
  return 0;
}

int dicuPackOptionResp(uint8_t* verb, uint16_t rc) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenSendOptionResp, kLenSendOptionResp);
  // rc fills bytes 14 and 15, the last two of the verb.
  w.u16(14, rc);
  return w.finish(VB_diSendOptionResp);
}

int dicuPackPingResp(uint8_t* verb) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenPing, kLenPing);
  return w.finish(VB_diPing);
}

}  // namespace dicu
