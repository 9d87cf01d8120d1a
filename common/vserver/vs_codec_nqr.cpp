/*
 * Translates the verbs of a no-query restore, and the backup-set volume question, between wire
 * bytes and C++ values. Parsers match the code, open the verb against its fixed length and check
 * what it refers to before they write an output, so a refused verb leaves the caller's values
 * alone. Builders begin a VsAnswer of the fixed length, put scalars at their offsets, append the
 * variable data and send last, so a failed step returns with nothing sent. The order of the append
 * calls is the order of the bytes in the data area. No state is kept here between calls.
 */
#include "common/vserver/vs_codec_nqr.h"

#include <cstring>

#include "common/platform/big_endian.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/verb_framing.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_fields.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vserver_constants.h"

namespace vserver {

namespace {

// Each code is paired with the length of its verb's fixed part, header included; the data area
// starts behind it. EndNoQueryRestore, for example, has its one field at offset 4 and so is 5
// bytes long.
constexpr uint32_t kNoQueryRestore = 0x53;
constexpr uint32_t kNoQueryRestoreFixed = 58;
// Codes are held in 32 bits because this one does not fit into 16.
constexpr uint32_t kNoQueryRestoreEnh = 0x65200;
// More than the plain form's 58 plus the shift of 9, which is 67. The parser below reads nothing
// from the 24 bytes between 67 and 91, but a verb without them is still refused.
constexpr uint32_t kNoQueryRestoreEnhFixed = 91;
// NoQueryRestoreEnh has its fields 9 bytes further on than NoQueryRestore.
constexpr uint32_t kEnhShift = 9;
constexpr uint32_t kEndNoQueryRestore = 0x55;
constexpr uint32_t kEndNoQueryRestoreFixed = 5;
constexpr uint32_t kRestoreQryResp = 0x63;
constexpr uint32_t kRestoreQryRespFixed = 65;
constexpr uint32_t kCancelRestore = 0x64;
constexpr uint32_t kCancelRestoreFixed = 26;
constexpr uint32_t kMediaMount = 0x57;
constexpr uint32_t kMediaMountFixed = 36;
constexpr uint32_t kMediaMountResp = 0x58;
constexpr uint32_t kMediaMountRespFixed = 5;
constexpr uint32_t kConfirmRespNum = 0x56;
constexpr uint32_t kConfirmRespNumFixed = 7;
constexpr uint32_t kEndTxnResp = 0x54;
constexpr uint32_t kEndTxnRespFixed = 6;
constexpr uint32_t kRestoreObjectInfo = 0x7200;
constexpr uint32_t kRestoreObjectInfoFixed = 48;
constexpr uint32_t kGetVolumeInfo = 0x10000;
constexpr uint32_t kGetVolumeInfoFixed = 35;
constexpr uint8_t kGetVolumeInfoVersion = 1;
constexpr uint32_t kGetVolumeInfoResp = 0x10001;
constexpr uint32_t kGetVolumeInfoRespFixed = 38;
constexpr uint32_t kBackInsNorm = 0x8F;
constexpr uint32_t kBackInsNormFixed = 66;
constexpr uint32_t kBackInsNormEnhanced = 0xC5;
constexpr uint32_t kBackInsNormEnhancedFixed = 104;
constexpr uint32_t kKeyBlockMax = 81;
constexpr uint8_t kLocalCS = 21;

// Copies by length, so zero bytes inside a field are kept and the string stays valid once the
// verb's buffer is reused.
std::string bytesOf(const uint8_t* field, uint16_t length) {
  return std::string(reinterpret_cast<const char*>(field), length);
}

// A null string is appended as an empty field, so callers need not test their optional fields. Any
// failure of the append becomes kVsRcSessionError, unlike appendString, whose own code the
// builders pass on.
int appendRaw(verbs::VerbBuild* build, uint32_t refOffset, const std::string* bytes) {
  const uint8_t* data = bytes != nullptr ? reinterpret_cast<const uint8_t*>(bytes->data()) : nullptr;
  uint32_t length = bytes != nullptr ? static_cast<uint32_t>(bytes->size()) : 0;
  return verbs::appendBinary(build, refOffset, data, length) == 0 ? 0 : kVsRcSessionError;
}

// Bytes appended to the data area without a reference of their own.
bool appendLoose(verbs::VerbBuild* build, const uint8_t* bytes, uint32_t length) {
  // Two limits apply: the end of the buffer, and 0xFFFF because offsets into the data area are two
  // bytes wide. With 65530 bytes present, 5 more are accepted and 6 are refused. A refusal changes
  // nothing in the build.
  if (build->dataStart + build->dataLength + length > build->capacity ||
      build->dataLength + length > 0xFFFF)
    return false;
  // The pointer may be null when the length is 0, as for a missing name, and memcpy must not be
  // given a null pointer even then.
  if (length > 0) memcpy(build->verb + build->dataStart + build->dataLength, bytes, length);
  build->dataLength += length;
  return true;
}

// A length-prefixed name of the qualifier: its 2-byte length, then the bytes.
bool appendCounted(verbs::VerbBuild* build, const std::string* text) {
  // The text "/a" becomes 00 02 2F 61, and a null text becomes 00 00. If the text does not fit,
  // its length has already been appended, so after false the caller must give up the whole verb.
  uint8_t length[2];
  size_t n = text != nullptr ? text->size() : 0;
  // Has to come before the cast to 16 bits, which would silently cut a larger size down.
  if (n > 0xFFFF) return false;
  SetTwo(length, static_cast<uint16_t>(n));
  return appendLoose(build, length, 2) &&
         appendLoose(build, text != nullptr ? reinterpret_cast<const uint8_t*>(text->data())
                                            : nullptr,
                     static_cast<uint32_t>(n));
}

}  // namespace

// Collects everything in a local struct and moves it to *out as the last step, so no failure can
// leave a half-filled request behind.
int vscuGetNoQueryRestore(uint8_t* verb, vscuNoQryRestore_t* out) {
  if (verb == nullptr || out == nullptr) return kVsRcSessionError;
  const uint32_t code = vsVerbCode(verb);
  if (code != kNoQueryRestore && code != kNoQueryRestoreEnh) return kVsRcSessionError;
  const bool enhanced = code == kNoQueryRestoreEnh;
  // Added to the plain form's offsets throughout: the node reference is at 4 in the plain form and
  // at 13 in the enhanced one.
  const uint32_t shift = enhanced ? kEnhShift : 0;
  verbs::VerbView view;
  if (vsOpenVerb(verb, enhanced ? kNoQueryRestoreEnhFixed : kNoQueryRestoreFixed, &view) != 0)
    return kVsRcSessionError;
  uint8_t *node, *owner, *options, *agent;
  uint16_t nodeLength, ownerLength, optionsLength, agentLength;
  // The option block has its own, separate limit; the three names share kVsStringMax.
  if (verbs::getVerbRef(view, 4 + shift, kVsStringMax, &node, &nodeLength) != 0 ||
      verbs::getVerbRef(view, 13 + shift, kVsStringMax, &owner, &ownerLength) != 0 ||
      verbs::getVerbRef(view, 42 + shift, kNqrOptionBlockMax, &options, &optionsLength) != 0 ||
      verbs::getVerbRef(view, 54 + shift, kVsStringMax, &agent, &agentLength) != 0)
    return kVsRcSessionError;
  // With the base moved once, the plain offsets serve both forms: f[12] is byte 12 of the plain
  // verb and byte 21 of the enhanced one.
  const uint8_t* f = verb + shift;
  const uint16_t count = GetTwo(f + 28);
  const uint16_t start = GetTwo(f + 30);
  // The loop below reads exactly one pair of names, so any other count is refused before the data
  // is walked.
  if (count != 1) return kVsRcSessionError;
  // The qualifier: two names, each behind its own 2-byte length, all inside
  // the verb.
  const uint32_t dataLength = view.length - view.dataStart;
  const uint8_t* data = verb + view.dataStart;
  // An offset into the data area, not into the verb. It is 32 bits wide, so adding to the largest
  // two-byte start cannot wrap.
  uint32_t at = start;
  std::string names[2];
  for (std::string& name : names) {
    // Room for the length itself is checked before it is read. For the data 00 03 "/d/" 00 01 "f"
    // and start 0, the position goes 2, 5, 7, 8 and ends exactly at the data length of 8.
    if (at + 2 > dataLength) return kVsRcSessionError;
    uint32_t n = GetTwo(data + at);
    at += 2;
    // Compared with the bytes that remain; the check above keeps the position within the data, so
    // the subtraction cannot go below zero. Were the last length in that example 2, only 1 byte
    // would remain and the verb would be refused.
    if (n > dataLength - at) return kVsRcSessionError;
    name = bytesOf(data + at, static_cast<uint16_t>(n));
    at += n;
  }
  vscuNoQryRestore_t r;
  r.enhanced = enhanced;
  // Read from the verb itself and not through f, since this byte lies before the shifted fields.
  // In the plain form byte 12 is the object type, so the version is given as 0.
  r.version = enhanced ? verb[12] : 0;
  r.node = bytesOf(node, nodeLength);
  r.fsID = GetFour(f + 8);
  r.objType = f[12];
  r.owner = bytesOf(owner, ownerLength);
  // The date must take exactly seven bytes, 17..23, because the next field starts at 24. Copying
  // also avoids reading a struct at an address that may not suit its alignment.
  memcpy(&r.pitRestDate, f + 17, sizeof r.pitRestDate);
  r.requestMigrInfo = f[24];
  r.confirmsRequested = f[25];
  r.aclInfoRequested = f[26];
  r.mountWait = f[27];
  r.qualifierCount = count;
  r.qualifierStart = start;
  r.includeTopDir = f[32];
  r.restart = f[33];
  r.maxTxnByteLimit = GetFour(f + 34);
  r.minFileSize = GetFour(f + 38);
  r.options = bytesOf(options, optionsLength);
  r.processLAN = f[46];
  memcpy(&r.timeStamp, f + 47, sizeof r.timeStamp);
  r.stAgentName = bytesOf(agent, agentLength);
  r.hl = std::move(names[0]);
  r.ll = std::move(names[1]);
  *out = std::move(r);
  return 0;
}

int vscuSendEndNoQueryRestore(DccVirtualServerSession* sess, uint8_t reason) {
  VsAnswer answer(sess, true);
  if (int rc = answer.begin(kEndNoQueryRestoreFixed, kEndNoQueryRestoreFixed, kVsRcSessionError);
      rc != 0)
    return rc;
  answer.verb()[4] = reason;
  return answer.send(kEndNoQueryRestore);
}

// The scalars go in first, then node, owner and options, each with a reference in the fixed part.
// The qualifier comes last because it has no reference and is found only through its start offset.
int vscuSendRestoreQryResp(DccVirtualServerSession* sess, const vscuRestoreQryResp_t& r) {
  VsAnswer answer(sess, true);
  if (int rc = answer.begin(kRestoreQryRespFixed, kRestoreQryRespFixed, kVsRcSessionError);
      rc != 0)
    return rc;
  uint8_t* v = answer.verb();
  SetFour(v + 8, r.fsID);
  v[12] = r.objType;
  memcpy(v + 17, &r.restStartTime, sizeof r.restStartTime);
  memcpy(v + 24, &r.pitRestDate, sizeof r.pitRestDate);
  v[31] = r.requestMigrInfo;
  v[32] = r.confirmsRequested;
  v[33] = r.aclInfoRequested;
  v[34] = r.mountWait;
  // One qualifier, the only count that vscuGetNoQueryRestore accepts in a request as well.
  SetTwo(v + 35, 1);
  v[39] = r.includeTopDir;
  v[40] = r.restart;
  SetFour(v + 41, r.maxTxnByteLimit);
  SetFour(v + 45, r.minFileSize);
  SetFour(v + 53, r.sessionNum);
  if (int rc = answer.appendString(4, kFieldName, kLocalCS, r.node); rc != 0) return rc;
  if (int rc = answer.appendString(13, kFieldOwner, kLocalCS, r.owner); rc != 0) return rc;
  if (int rc = appendRaw(answer.build(), 49, r.options); rc != 0) return rc;
  // Must stay between the three appends and the qualifier: the data length at this moment is the
  // offset where the qualifier will begin. If node, owner and options took 16 bytes, the start is
  // 16.
  SetTwo(v + 37, static_cast<uint16_t>(answer.build()->dataLength));
  if (!appendCounted(answer.build(), r.hl) || !appendCounted(answer.build(), r.ll))
    return kVsRcSessionError;
  return answer.send(kRestoreQryResp);
}

int vscuGetCancelRestore(uint8_t* verb, uint32_t* sessionNum, nfDate* restStartTime) {
  verbs::VerbView view;
  // The order matters: null is ruled out before the code is read, and the code before the verb is
  // opened against this verb's length.
  if (verb == nullptr || vsVerbCode(verb) != kCancelRestore ||
      vsOpenVerb(verb, kCancelRestoreFixed, &view) != 0)
    return kVsRcSessionError;
  vsPut(sessionNum, GetFour(verb + 4));
  // The start time may be passed as null and is then skipped. Nothing after the checks can fail,
  // so the outputs are written directly.
  if (restStartTime != nullptr) memcpy(restStartTime, verb + 8, sizeof *restStartTime);
  return 0;
}

int vscuSendMediaMount(DccVirtualServerSession* sess, const char* devClassName,
                       const char* volumeName, const std::string& hl, const std::string& ll,
                       uint64_t versId) {
  VsAnswer answer(sess, true);
  if (int rc = answer.begin(kMediaMountFixed, kMediaMountFixed, kVsRcSessionError); rc != 0)
    return rc;
  // Splits the id into two four-byte words, high first: 0x0000000100000005 puts 1 at offset 20 and
  // 5 at 24.
  vsSetHiLo(answer.verb() + 20, versId);
  if (int rc = answer.appendString(4, kFieldName, kLocalCS, devClassName); rc != 0) return rc;
  if (int rc = answer.appendString(8, kFieldName, kLocalCS, volumeName); rc != 0) return rc;
  // The qualifier parts go as address and length and not as C strings, so a zero byte inside them
  // does not cut them short.
  if (int rc = appendRaw(answer.build(), 12, &hl); rc != 0) return rc;
  if (int rc = appendRaw(answer.build(), 16, &ll); rc != 0) return rc;
  return answer.send(kMediaMount);
}

int vscuGetStreamAnswer(uint8_t* verb, uint32_t* code, uint8_t* resp, uint16_t* next) {
  if (verb == nullptr) return kVsRcSessionError;
  const uint32_t type = vsVerbCode(verb);
  uint32_t fixed = 0;
  // The code decides the required length, so it has to be known before the verb is opened. Any
  // other code is refused here.
  switch (type) {
    case kConfirmRespNum: fixed = kConfirmRespNumFixed; break;
    case kEndTxnResp: fixed = kEndTxnRespFixed; break;
    case kMediaMountResp: fixed = kMediaMountRespFixed; break;
    default: return kVsRcSessionError;
  }
  verbs::VerbView view;
  if (vsOpenVerb(verb, fixed, &view) != 0) return kVsRcSessionError;
  vsPut(code, type);
  vsPut(resp, verb[4]);
  // The width differs by verb: two bytes at 5 for ConfirmRespNum, one byte at 5 for EndTxnResp.
  // MediaMountResp ends at byte 4, so nothing further is read and 0 is reported. ConfirmRespNum
  // with 00 0A at offset 5 gives 10.
  uint16_t n = 0;
  if (type == kConfirmRespNum) n = GetTwo(verb + 5);
  if (type == kEndTxnResp) n = verb[5];
  vsPut(next, n);
  return 0;
}

int vscuSendRestoreObjectInfo(DccVirtualServerSession* sess, uint16_t lanFreePath,
                              uint16_t lanPath, const nfDate& timeStamp) {
  VsAnswer answer(sess, true);
  if (int rc = answer.begin(kRestoreObjectInfoFixed, kRestoreObjectInfoFixed, kVsRcSessionError);
      rc != 0)
    return rc;
  // The two 16-bit values fill bytes 13..16 and the date follows directly at 17. There is no
  // variable data, so the verb goes out as its fixed part alone.
  uint8_t* v = answer.verb();
  SetTwo(v + 13, lanFreePath);
  SetTwo(v + 15, lanPath);
  memcpy(v + 17, &timeStamp, sizeof timeStamp);
  return answer.send(kRestoreObjectInfo);
}

int vscuSendBackInsNorm(DccVirtualServerSession* sess, const vscuBackInsNorm_t& o,
                        bool enhanced) {
  const uint32_t fixed = enhanced ? kBackInsNormEnhancedFixed : kBackInsNormFixed;
  // Checked before a verb is begun. A block of 81 bytes passes and one of 82 is refused; the plain
  // form does not carry the key, so its size does not matter there.
  if (enhanced && o.clientEncrKey != nullptr && o.clientEncrKey->size() > kKeyBlockMax)
    return kVsRcSessionError;
  VsAnswer answer(sess, true);
  if (int rc = answer.begin(fixed, fixed, kVsRcSessionError); rc != 0) return rc;
  uint8_t* v = answer.verb();
  v[21] = o.objType;
  vsSetHiLo(v + 46, o.sizeEstimate);
  // These offsets exist only in the longer fixed part. In the plain form, which ends at 66, the
  // eight bytes written at 64 would run on into the data area.
  if (enhanced) {
    v[63] = o.groupType;
    vsSetHiLo(v + 64, o.groupObjId);
    v[72] = o.objBackState;
  }
  // The data follows in this order, with the key block last when there is one. Names go through
  // appendString with their field kind; hl, ll, owner and objInfo are appended as plain bytes.
  if (int rc = answer.appendString(5, kFieldName, kLocalCS, o.node); rc != 0) return rc;
  if (int rc = answer.appendString(9, kFieldName, kLocalCS, o.platform); rc != 0) return rc;
  if (int rc = answer.appendString(13, kFieldName, kLocalCS, o.domain); rc != 0) return rc;
  if (int rc = answer.appendString(17, kFieldFsName, kLocalCS, o.fsName); rc != 0) return rc;
  if (int rc = appendRaw(answer.build(), 22, o.hl); rc != 0) return rc;
  if (int rc = appendRaw(answer.build(), 26, o.ll); rc != 0) return rc;
  if (int rc = answer.appendString(30, kFieldName, kLocalCS, o.copyGroupName); rc != 0) return rc;
  if (int rc = answer.appendString(34, kFieldName, kLocalCS, o.mgmtClassName); rc != 0) return rc;
  if (int rc = appendRaw(answer.build(), 38, o.owner); rc != 0) return rc;
  if (int rc = appendRaw(answer.build(), 42, o.objInfo); rc != 0) return rc;
  if (enhanced) {
    if (int rc = appendRaw(answer.build(), 82, o.clientEncrKey); rc != 0) return rc;
  }
  // The code must follow the same flag as the fixed length chosen at the top, or the receiver
  // would look for the data area in the wrong place.
  return answer.send(enhanced ? kBackInsNormEnhanced : kBackInsNorm);
}

int vscuSendGetVolumeInfoRequest(DccVirtualServerSession* sess, uint8_t volumeOrder,
                                 uint8_t volumeNumber) {
  VsAnswer answer(sess, true);
  if (int rc = answer.begin(kGetVolumeInfoFixed, kGetVolumeInfoFixed, kVsRcSessionError); rc != 0)
    return rc;
  // The version takes the first byte behind the longer header, with the two question bytes right
  // after it.
  answer.verb()[12] = kGetVolumeInfoVersion;
  answer.verb()[13] = volumeOrder;
  answer.verb()[14] = volumeNumber;
  return answer.send(kGetVolumeInfo);
}

// Unlike the other parsers this one receives its verb itself, so it also has to return it to the
// session.
int vscuGetGetVolumeInfoResp(DccVirtualServerSession* sess, pvrDeviceClass_t* deviceClass,
                             pvrSpecs_t* specs, char* name, uint32_t capacity) {
  uint8_t* verb = nullptr;
  if (int rc = DccVirtualServerCU::recvVerbSkippingCrc(sess, &verb); rc != 0) return rc;
  // Set up only after a successful receipt, so that each return below gives the verb back. The
  // pointers taken from the verb must not outlive this function, which is why name and
  // specifications are copied out.
  VsHandBack handBack{sess, verb};
  verbs::VerbView view;
  if (vsVerbCode(verb) != kGetVolumeInfoResp ||
      vsOpenChecked(verb, kGetVolumeInfoRespFixed, {{14}, {18, 0xFFFF}}, &view) != 0)
    return kVsRcSessionError;
  uint8_t *volume, *recSpecs;
  uint16_t volumeLength, specsLength;
  // The results are not tested because vsOpenChecked has already checked both references.
  verbs::getVerbRef(view, 14, kVsStringMax, &volume, &volumeLength);
  verbs::getVerbRef(view, 18, 0xFFFF, &recSpecs, &specsLength);
  // Decided before the name buffer is looked at, so an empty volume name gives 101 even when name
  // is null.
  if (volumeLength == 0) return 101;
  // Equal is already too long, because the terminator needs a byte: a capacity of 8 holds a name
  // of at most 7.
  if (name == nullptr || volumeLength >= capacity) return kVsRcSessionError;
  vsPut(deviceClass, verb[13] == 2 ? pvrDevTape : pvrDevFile);
  if (specs != nullptr) {
    // Cleared first so that a short record leaves zeros behind it: 6 bytes received leave bytes
    // 6..15 zero, while of 20 received only the first 16 are kept.
    memset(specs->bytes, 0, sizeof specs->bytes);
    memcpy(specs->bytes, recSpecs, specsLength < sizeof specs->bytes ? specsLength : sizeof specs->bytes);
  }
  memcpy(name, volume, volumeLength);
  name[volumeLength] = '\0';
  return 0;
}

}  // namespace vserver
