// The policy, proxy-node, register-daemon and administrative-command verbs
// of the server verb codec.
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/comm/crypto.h"
#include "common/core/byte_buffer.h"
#include "common/core/dstring.h"
#include "common/core/secure_wipe.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/options/policy_object.h"
#include "common/platform/big_endian.h"
#include "common/verbs/field_encoding.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_fields.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vserver_constants.h"

using namespace vserver;

namespace {

// Codes up to 0xFF fit the type byte of the short header. The larger ones go out under the
// extended header, for example 0x9100 as 00 00 91 00 at offset 4.
constexpr uint32_t kPSQry = 0xA0;
constexpr uint32_t kPSQryResp = 0xA1;
constexpr uint32_t kPSQryEnhanced = 0x9100;
constexpr uint32_t kProxyNodeBegin = 0x31100;
constexpr uint32_t kProxyNodeOpResp = 0x31200;
constexpr uint32_t kProxyNodeEnd = 0x31300;
constexpr uint32_t kProxyNodeQry = 0x31400;
constexpr uint32_t kProxyNodeQryResp = 0x31500;
constexpr uint32_t kRegisterCadResp = 0x31700;
constexpr uint32_t kAdmCmdResp = 0xF1;
constexpr uint32_t kCSQryPending = 0x20;

// The length of each verb's fixed part. The data area begins there, and references count their
// offsets from it: in a PSQry with reference (0,5) the name is in bytes 8 to 12.
constexpr uint32_t kPSQryFixed = 8;
constexpr uint32_t kPSQryEnhancedFixed = 37;
constexpr uint32_t kPSQryEnhancedZeroed = 165;
constexpr uint32_t kProxyNodeBeginFixed = 31;
constexpr uint32_t kProxyNodeOpRespFixed = 50;
constexpr uint32_t kProxyNodeEndFixed = 25;
constexpr uint32_t kProxyNodeQryFixed = 26;
constexpr uint32_t kProxyNodeQryRespFixed = 48;
constexpr uint32_t kProxyNodeQryRespZeroed = 272;
constexpr uint32_t kRegisterCadFixed = 38;
constexpr uint32_t kRegisterCadRespFixed = 33;
constexpr uint32_t kAdmCmdFixed = 10;
constexpr uint32_t kCSQryPendingFixed = 20;
constexpr uint32_t kCSQryPendingZeroed = 180;

constexpr uint32_t kProxyQryNameMax = 271;
constexpr uint32_t kProxyBeginNameMax = 110;
constexpr uint32_t kCadAddressMax = 71;  // a 72-byte work area with its terminator
constexpr uint32_t kAdmTextMax = 32763;
// Added to the peer's non-zero result code, so 3 is reported as 5704.
constexpr int kProxyRcBase = 5701;

// A management class looked up by the name a verb carries, with the copy
// group the verb stores into.
enum class McGroup { none, backup, archive };

// Where vscuReadMCFromVerb finds the class in one verb. A row with dataStart 0 has ready numbers
// at fixed offsets, as 0x89 with the class at 21 and the group at 17. The other rows hold a
// reference to a class name, as 0x8F with the reference at 34 and its data from 66, and need the
// policy to turn that name into numbers.
struct McRow {
  uint32_t code;
  uint32_t mcOffset;   // a u32 class, or the class-name reference
  uint32_t cgOffset;   // a u32 copy group; 0 when not set
  uint32_t dataStart;  // not 0: mcOffset is a name reference into this data area
  // Used only with a class name: it picks which copy group of the class found supplies the number.
  McGroup group;
  int flag;
};

// The insert verbs whose class the LAN-free relay needs.
constexpr McRow kMcRows[] = {
    {0x30, 12, 0, 0, McGroup::none, 0},          // MigrIns
    {0x89, 21, 17, 0, McGroup::none, 1},         // ArchIns
    {0x8D, 21, 17, 0, McGroup::none, 0},         // BackIns
    {0xC6, 21, 17, 0, McGroup::none, 0},         // BackInsEnhanced
    {0x8F, 34, 0, 66, McGroup::backup, 1},       // BackInsNorm
    {0x92, 34, 0, 83, McGroup::archive, 1},      // ArchInsNorm (70 for version 0)
    {0x93, 25, 0, 73, McGroup::none, 1},         // MigrInsNorm
    {0xC5, 34, 0, 104, McGroup::backup, 1},      // BackInsNormEnhanced
};
constexpr uint32_t kArchInsNorm = 0x92;
constexpr uint32_t kArchInsNormOldData = 70;
constexpr uint32_t kVsTxnMcSetting = 0x10006;

int wrongCode(const char* op, uint32_t code) {
  if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "%s: unexpected verb %#x\n", op, code);
  return kVsRcSessionError;
}

void traceVerb(const uint8_t* verb) {
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
}

}  // namespace

// The verb stays with the caller on every path. The reference is checked before the string is
// taken out, so a malformed verb leaves node as it was.
int DccVirtualServerCU::vscuGetPSQry(DccVirtualServerSession* /*sess*/, uint8_t clientCS,
                                     uint8_t* verb, DString* node) {
  verbs::VerbView view;
  if (vsOpenVerb(verb, kPSQryFixed, &view) != 0) return kVsRcSessionError;
  if (vsVerbCode(verb) != kPSQry) return wrongCode("vscuGetPSQry", vsVerbCode(verb));
  traceVerb(verb);
  if (vsCheckRefs(view, {{4}}) != 0) return kVsRcSessionError;
  return vsExtractString(view, 4, kFieldName, clientCS, node);
}

// The caller has already put length bytes of policy data at buffer + 8, so only the reference and
// the header are filled in. The buffer is given up here: it is sent, or handed back when the verb
// cannot be finished. With a length of 6 the verb is 14 bytes long.
int DccVirtualServerCU::vscuSendPSQryResp(DccVirtualServerSession* sess, uint8_t* buffer,
                                          uint16_t length) {
  if (buffer == nullptr) return kVsRcNotStarted;
  verbs::VerbBuild build{buffer, vsSendCapacity(sess), kPSQryFixed, length};
  verbs::setVerbRef(buffer + 4, 0, length);
  if (verbs::finishVerb(&build, kPSQryResp) != 0) {
    vsHandBack(sess, buffer);
    return kVsRcSessionError;
  }
  traceVerb(buffer);
  return sess->sessSendVerb(buffer);
}

int DccVirtualServerCU::vscuGetPSQryResp(DccVirtualServerSession* /*sess*/, uint8_t* verb,
                                         DFccBuffer* psData) {
  verbs::VerbView view;
  if (vsOpenVerb(verb, kPSQryFixed, &view) != 0) return kVsRcSessionError;
  if (vsVerbCode(verb) != kPSQryResp) return wrongCode("vscuGetPSQryResp", vsVerbCode(verb));
  traceVerb(verb);
  // The reference may be no longer than the caller's buffer: three bytes for a buffer of two are
  // refused, not cut, and dataLen keeps its value. Without a buffer the call still checks the
  // reference.
  uint32_t room = psData == nullptr ? 0xFFFF : psData->bufSize;
  uint8_t* field = nullptr;
  uint16_t length = 0;
  if (verbs::getVerbRef(view, 4, room, &field, &length) != 0) return kVsRcSessionError;
  if (psData == nullptr) return 0;
  if (length > 0) memcpy(psData->dataStart, field, length);
  psData->dataLen = length;
  return 0;
}

int DccVirtualServerCU::vscuSendPSQryEnhanced(DccVirtualServerSession* sess, uint8_t cs,
                                              DString& node, DString& ssName) {
  VsAnswer answer(sess, false);
  if (int rc = answer.begin(kPSQryEnhancedFixed, kPSQryEnhancedZeroed, kVsRcNotStarted); rc != 0)
    return rc;
  answer.verb()[12] = 1;
  // Both strings are changed in place, so the caller sees them in upper case afterwards.
  node.toUpper();
  ssName.toUpper();
  // Each append puts the text at the end of the data area and its offset and length at the given
  // position. NODEA and SS give (0,5) at 13 and (5,2) at 17, and a verb of 37 + 7 = 44 bytes.
  if (int rc = answer.appendString(13, kFieldName, cs, node.getAsString()); rc != 0) return rc;
  if (int rc = answer.appendString(17, kFieldName, cs, ssName.getAsString()); rc != 0) return rc;
  return answer.send(kPSQryEnhanced);
}

// Both numbers are zeroed first, so they are 0 on an error and wherever no class is found. The
// return code 0 therefore does not mean a class was found; the caller has to look at mcId.
int DccVirtualServerCU::vscuReadMCFromVerb(DccVirtualServerSession* /*sess*/, uint8_t* verb,
                                           uint8_t clientCS, policyObject_t* policy,
                                           uint32_t* mcId, uint32_t* cgId, int* flag) {
  *mcId = 0;
  *cgId = 0;
  verbs::VerbView view;
  if (vsOpenVerb(verb, verbs::kShortHeaderLength, &view) != 0) return kVsRcSessionError;
  uint32_t code = vsVerbCode(verb);
  // This verb carries numbers already looked up: the group at 12, the class at 16 and the flag
  // byte at 20, hence the 21 bytes. Any non-zero flag byte is reported as 1.
  if (code == kVsTxnMcSetting) {
    if (view.length < 21) return kVsRcSessionError;
    *mcId = GetFour(verb + 16);
    *cgId = GetFour(verb + 12);
    if (flag != nullptr) *flag = verb[20] != 0 ? 1 : 0;
    return 0;
  }
  const McRow* row = nullptr;
  for (const McRow& r : kMcRows)
    if (r.code == code) row = &r;
  // A code without a row is no error: the result is 0 with both numbers 0, and flag is not
  // written.
  if (row == nullptr) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "vscuReadMCFromVerb:Error Do not know verb %d. Set mc=%d cg=%d.\n",
               code, 0, 0);
    return 0;
  }
  if (row->dataStart == 0) {
    // This one check also covers the copy group, because every row that has one keeps it in front
    // of the class: 17 + 4 = 21. A new row with the group behind the class would need its own
    // check.
    if (view.length < row->mcOffset + 4) return kVsRcSessionError;
    *mcId = GetFour(verb + row->mcOffset);
    if (row->cgOffset != 0) *cgId = GetFour(verb + row->cgOffset);
    if (flag != nullptr) *flag = row->flag;
    return 0;
  }
  uint32_t dataStart = row->dataStart;
  // The row's 83 holds for a non-zero byte 4; with 0 there the data area starts 13 bytes earlier,
  // and an offset counted from 83 would read the wrong bytes.
  if (code == kArchInsNorm && view.length > 4 && verb[4] == 0) dataStart = kArchInsNormOldData;
  verbs::VerbView named{verb, view.length, dataStart};
  if (view.length < dataStart || vsCheckRefs(named, {{row->mcOffset}}) != 0)
    return kVsRcSessionError;
  if (flag != nullptr) *flag = row->flag;
  DString name;
  // A conversion error leaves the name as far as it came; the look-up goes on.
  (void)vsExtractString(named, row->mcOffset, kFieldName, clientCS, &name);
  // Without a policy object, or for a name the policy does not know, the call ends with 0 and both
  // numbers still 0, but with flag already set.
  S_mclass* mc = policy == nullptr ? nullptr : policy->psqGetMC(policy, name.getAsString(), 1);
  if (mc == nullptr) return 0;
  S_copyGroup* group = nullptr;
  if (row->group == McGroup::backup) group = mc->backupCG;
  if (row->group == McGroup::archive) group = mc->archiveCG;
  // A class without the copy group the verb stores into binds nothing.
  if (row->group != McGroup::none && group == nullptr) return 0;
  *mcId = mc->number;
  if (group != nullptr) *cgId = group->number;
  return 0;
}

int DccVirtualServerCU::vscuGetProxyNodeQry(DccVirtualServerSession* sess, uint8_t* verb,
                                            DString* targetNode) {
  verbs::VerbView view;
  if (vsOpenVerb(verb, kProxyNodeQryFixed, &view) != 0) return kVsRcSessionError;
  if (vsVerbCode(verb) != kProxyNodeQry) return wrongCode("vscuGetProxyNodeQry", vsVerbCode(verb));
  traceVerb(verb);
  if (vsCheckRefs(view, {{14}}) != 0) return kVsRcSessionError;
  return vsExtractString(view, 14, kFieldName, sess->sessGetUint8(vsSessCodePage), targetNode);
}

int DccVirtualServerCU::vscuSendProxyNodeQryResp(DccVirtualServerSession* sess, uint8_t cs,
                                                 DString& authTargetNode,
                                                 DString& peerTargetNode, DString& hlAddress,
                                                 DString& llAddress) {
  VsAnswer answer(sess, false);
  if (int rc = answer.begin(kProxyNodeQryRespFixed, kProxyNodeQryRespZeroed, kVsRcSessionError);
      rc != 0)
    return rc;
  answer.verb()[12] = 1;
  answer.verb()[31] = 1;
  const DString* names[] = {&authTargetNode, &peerTargetNode, &hlAddress, &llAddress};
  for (int i = 0; i < 4; ++i) {
    if (int rc = answer.appendString(15 + 4 * i, kFieldName, cs, names[i]->getAsString(),
                                     kProxyQryNameMax);
        rc != 0)
      return rc;
  }
  return answer.send(kProxyNodeQryResp);
}

int DccVirtualServerCU::vscuGetProxyNodeBegin(DccVirtualServerSession* sess, uint8_t* verb,
                                              DString* targetNode, DString* platform,
                                              uint16_t* serverAffinityID) {
  verbs::VerbView view;
  // The steps run through rc instead of returning early, so that every path reaches the hand-back
  // at the end. Both references are checked before the first string is written.
  int rc = vsOpenVerb(verb, kProxyNodeBeginFixed, &view);
  if (rc == 0) rc = vsCheckRefs(view, {{13}, {17}});
  if (rc == 0) {
    traceVerb(verb);
    uint8_t cs = sess->sessGetUint8(vsSessCodePage);
    rc = vsExtractString(view, 13, kFieldName, cs, targetNode);
    if (rc == 0) rc = vsExtractString(view, 17, kFieldName, cs, platform);
    if (rc == 0 && serverAffinityID != nullptr) *serverAffinityID = GetTwo(verb + 21);
  }
  // The verb's buffer is given up here, on errors too, so everything needed from it has to be read
  // before, and the caller must not use it afterwards.
  vsHandBack(sess, verb);
  return rc;
}

int DccVirtualServerCU::vscuSendProxyNodeOpResp(DccVirtualServerSession* sess, uint16_t opRc,
                                                uint8_t opType, DString& nodeName,
                                                DString& platform, uint8_t compression,
                                                uint8_t encryption, uint8_t archDel,
                                                uint8_t backDel, uint8_t disasterBackDel,
                                                uint16_t serverAffinityID) {
  // With true the answer is built in the buffer of the verb being answered; if the session holds
  // none, one is taken from the pool.
  VsAnswer answer(sess, true);
  if (int rc = answer.begin(kProxyNodeOpRespFixed, kProxyNodeOpRespFixed, kVsRcSessionError);
      rc != 0)
    return rc;
  uint8_t* v = answer.verb();
  v[12] = 1;
  v[13] = opType;
  SetTwo(v + 14, opRc);
  v[24] = compression;
  v[25] = encryption;
  v[26] = archDel;
  v[27] = backDel;
  v[28] = disasterBackDel;
  SetTwo(v + 40, serverAffinityID);
  uint8_t cs = sess->sessGetUint8(vsSessCodePage);
  if (int rc = answer.appendString(16, kFieldName, cs, nodeName.getAsString()); rc != 0) return rc;
  if (int rc = answer.appendString(20, kFieldName, cs, platform.getAsString()); rc != 0) return rc;
  return answer.send(kProxyNodeOpResp);
}

int DccVirtualServerCU::vscuSendProxyNodeBegin(DccVirtualServerSession* sess, DString& targetNode,
                                               uint16_t serverAffinityID) {
  VsAnswer answer(sess, false);
  if (int rc = answer.begin(kProxyNodeBeginFixed, kProxyNodeBeginFixed, kVsRcSessionError);
      rc != 0)
    return rc;
  answer.verb()[12] = 1;
  uint8_t cs = sess->sessGetUint8(vsSessCodePage);
  // With no target its reference stays (0,0) and the platform becomes the first text, at offset 0.
  if (!targetNode.isEmpty()) {
    // The upper-casing is done on a copy, so the caller's string stays as it is. The copy holds at
    // most 110 bytes and a terminator; a longer name is cut.
    char target[kProxyBeginNameMax + 1];
    snprintf(target, sizeof target, "%s", targetNode.getAsString());
    vscuUpper(target);
    if (int rc = answer.appendString(13, kFieldName, cs, target, kProxyBeginNameMax); rc != 0)
      return rc;
  }
  if (int rc = answer.appendString(17, kFieldName, cs,
                                   sess->sessGetString(vsSessPlatform)->getAsString(),
                                   kProxyBeginNameMax);
      rc != 0)
    return rc;
  SetTwo(answer.verb() + 21, serverAffinityID);
  return answer.send(kProxyNodeBegin);
}

int DccVirtualServerCU::vscuGetProxyNodeOpResp(DccVirtualServerSession* sess, uint8_t* verb,
                                               uint8_t cs, uint16_t* opRc) {
  verbs::VerbView view;
  // A null verb or another code gives kVsRcWrongState, not the session error used for a malformed
  // verb. The verb stays with the caller on every path.
  if (verb == nullptr || vsVerbCode(verb) != kProxyNodeOpResp) return kVsRcWrongState;
  if (vsOpenVerb(verb, kProxyNodeOpRespFixed, &view) != 0) return kVsRcSessionError;
  traceVerb(verb);
  if (vsCheckRefs(view, {{16}}) != 0) return kVsRcSessionError;
  uint16_t result = GetTwo(verb + 14);
  if (opRc != nullptr) *opRc = result;
  // A refusal by the peer: both opRc and the return value carry the shifted code, and the
  // session's proxy attributes are not touched.
  if (result != 0) {
    if (opRc != nullptr) *opRc = static_cast<uint16_t>(result + kProxyRcBase);
    return result + kProxyRcBase;
  }
  // Taken into a local first, so that a failed conversion returns before any of the three session
  // attributes is set.
  DString nodeName;
  if (int rc = vsExtractString(view, 16, kFieldName, cs, &nodeName); rc != 0) return rc;
  sess->sessSetBool(vsSessProxyActive, 1);
  sess->sessSetString(vsSessProxyNodeName, nodeName);
  sess->sessSetUint16(vsSessProxyValue, GetTwo(verb + 40));
  return 0;
}

int DccVirtualServerCU::vscuSendProxyNodeEnd(DccVirtualServerSession* sess) {
  VsAnswer answer(sess, false);
  if (int rc = answer.begin(kProxyNodeEndFixed, kProxyNodeEndFixed, kVsRcSessionError); rc != 0)
    return rc;
  answer.verb()[12] = 1;
  return answer.send(kProxyNodeEnd);
}

int DccVirtualServerCU::vscuGetRegisterCad(DccVirtualServerSession* sess, uint8_t* verb,
                                           DString* hlAddress, DString* llAddress) {
  verbs::VerbView view;
  int rc = vsOpenVerb(verb, kRegisterCadFixed, &view);
  if (rc == 0) rc = vsCheckRefs(view, {{13, kCadAddressMax}, {17, kCadAddressMax}});
  if (rc == 0) {
    traceVerb(verb);
    uint8_t cs = sess->sessGetUint8(vsSessCodePage);
    rc = vsExtractString(view, 13, kFieldName, cs, hlAddress, kCadAddressMax);
    if (rc == 0) rc = vsExtractString(view, 17, kFieldName, cs, llAddress, kCadAddressMax);
  }
  vsHandBack(sess, verb);
  return rc;
}

int DccVirtualServerCU::vscuSendRegisterCadResp(DccVirtualServerSession* sess, uint32_t opRc) {
  VsAnswer answer(sess, true);
  if (int rc = answer.begin(kRegisterCadRespFixed, kRegisterCadRespFixed, kVsRcSessionError);
      rc != 0)
    return rc;
  answer.verb()[12] = 1;
  SetFour(answer.verb() + 13, opRc);
  return answer.send(kRegisterCadResp);
}

int DccVirtualServerCU::vscuGetAdmCmd(DccVirtualServerSession* sess, uint8_t* verb,
                                      DString* command, uint8_t* impliedCommit,
                                      uint8_t* confirmation) {
  verbs::VerbView view;
  if (vsOpenVerb(verb, kAdmCmdFixed, &view) != 0) return kVsRcSessionError;
  uint8_t* field = nullptr;
  uint16_t length = 0;
  if (verbs::getVerbRef(view, 4, kVsStringMax, &field, &length) != 0) return kVsRcSessionError;
  traceVerb(verb);
  uint8_t keyType = sess->sessGetUint8(vsSessCipherType);
  // Both flags are written once the reference is known to be good, but before deciphering: if the
  // cipher fails they are set although command is unchanged.
  if (impliedCommit != nullptr) *impliedCommit = verb[8];
  if (confirmation != nullptr) *confirmation = verb[9];
  if (command == nullptr) return 0;
  auto work = std::make_unique<char[]>(kVsStringMax + 1);
  memcpy(work.get(), field, length);
  work[length] = 0;
  if (sess->sessGetUint8(vsSessKeySet) != 1) {
    *command = work.get();
    return 0;
  }
  int rc = 0;
  Crypto* crypto = new_Crypto(keyType, &rc);
  if (crypto == nullptr) {
    // If new_Crypto gives no object but leaves rc at 0, the caller must not see that as success.
    if (rc == 0) rc = kVsRcNoMemory;
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "vscuGetAdmCmd: new_Crypto failed RC:%d\n", rc);
    return rc;
  }
  if (TR_VERBDETAIL)
    trPrintf(__FILE__, __LINE__, "vscuGetAdmCmd: key type %u, key size %d\n", keyType,
             crypto->getKeySize());
  // Deciphering never grows the text, but AES output rounds up to a block:
  // the clear area has a block to spare beyond the command's own limit.
  constexpr uint32_t kClearRoom = kVsStringMax + 16;
  auto clear = std::make_unique<unsigned char[]>(kClearRoom + 1);
  uint32_t clearLength = 0;
  rc = crypto->cipherData(0, sess->sessGetSessKey(), reinterpret_cast<unsigned char*>(work.get()),
                          length, clear.get(), &clearLength);
  if (rc == 0 && clearLength > kVsStringMax) rc = kVsRcSessionError;
  if (rc == 0) {
    // The result is taken as a string up to its first zero byte, which drops zero padding: 19
    // bytes padded to 24 come back as 19. On a failure command keeps its value.
    clear[clearLength] = 0;
    *command = reinterpret_cast<char*>(clear.get());
  } else if (TR_VERBINFO) {
    trPrintf(__FILE__, __LINE__, "vscuGetAdmCmd: cipherData failed RC:%d\n", rc);
  }
  // Runs on success and failure alike and covers the whole area, so no deciphered text is left in
  // it when it is freed.
  core::secureWipe(clear.get(), kClearRoom + 1);
  delete_Crypto(crypto);
  return rc;
}

int DccVirtualServerCU::vscuSendAdmCmdResp(DccVirtualServerSession* sess, uint8_t recordType,
                                           uint16_t rc, DString& text) {
  // Checked before a buffer is touched, so a wrong type sends nothing and leaves the held verb
  // alone. The rc argument is used only for 0xFF and text only for 1.
  if (recordType != 1 && recordType != 0xFF) return kVsRcBadParameter;
  VsAnswer answer(sess, true);
  // This rc hides the parameter of the same name inside the if statement only; the one written
  // below is the caller's.
  if (int rc = answer.begin(verbs::kShortHeaderLength, 0, kVsRcSessionError); rc != 0) return rc;
  uint8_t* v = answer.verb();
  if (recordType == 1) {
    // A longer line is cut: at most 32,763 bytes, and no more than the
    // session's verbs hold.
    uint32_t n = static_cast<uint32_t>(text.length());
    if (n > kAdmTextMax) n = kAdmTextMax;
    if (n + 8 > vsSendCapacity(sess)) n = vsSendCapacity(sess) - 8;
    v[4] = 1;
    SetTwo(v + 5, static_cast<uint16_t>(n));
    memcpy(v + 7, text.getAsString(), n);
    v[7 + n] = 0;
    // The terminator is written but not counted: for "ok" the length is 4 + 3 + 2 = 9.
    answer.build()->dataLength = 3 + n;
  } else {
    v[4] = 0xFF;
    SetTwo(v + 5, rc);
    memset(v + 7, 0, 4);
    answer.build()->dataLength = 7;
  }
  return answer.send(kAdmCmdResp);
}

int DccVirtualServerCU::vscuGetCSQryPending(DccVirtualServerSession* /*sess*/, uint8_t clientCS,
                                            uint8_t* verb, DString* nodeName,
                                            uint32_t* addressType, DString* hlAddress,
                                            DString* llAddress, int* withAddress) {
  verbs::VerbView view;
  if (vsOpenVerb(verb, kCSQryPendingFixed, &view) != 0) return kVsRcSessionError;
  if (vsVerbCode(verb) != kCSQryPending) return wrongCode("vscuGetCSQryPending", vsVerbCode(verb));
  uint32_t type = GetFour(verb + 8);
  // The address references are checked only when they will be read; for any other type they may
  // point anywhere, and hlAddress and llAddress are not written.
  int rc = type == 1 ? vsCheckRefs(view, {{4}, {12}, {16}}) : vsCheckRefs(view, {{4}});
  if (rc != 0) return rc;
  traceVerb(verb);
  if (withAddress != nullptr) *withAddress = 0;
  if ((rc = vsExtractString(view, 4, kFieldName, clientCS, nodeName)) != 0) return rc;
  if (addressType != nullptr) *addressType = type;
  if (type != 1) return 0;
  if (withAddress != nullptr) *withAddress = 1;
  if ((rc = vsExtractString(view, 12, kFieldName, clientCS, hlAddress)) != 0) return rc;
  return vsExtractString(view, 16, kFieldName, clientCS, llAddress);
}

int DccVirtualServerCU::vscuSendCSQryPending(DccVirtualServerSession* sess, uint8_t cs,
                                             DString& nodeName, uint32_t addressType,
                                             DString& hlAddress, DString& llAddress) {
  VsAnswer answer(sess, false);
  if (int rc = answer.begin(kCSQryPendingFixed, kCSQryPendingZeroed, kVsRcNotStarted); rc != 0)
    return rc;
  if (int rc = answer.appendString(4, kFieldName, cs, nodeName.getAsString()); rc != 0) return rc;
  SetFour(answer.verb() + 8, addressType);
  // For other types the two references stay 0 and the addresses passed in are not sent. With type
  // 1, N1, h and l give (0,2), (2,1), (3,1) and 24 bytes.
  if (addressType == 1) {
    if (int rc = answer.appendString(12, kFieldName, cs, hlAddress.getAsString()); rc != 0)
      return rc;
    if (int rc = answer.appendString(16, kFieldName, cs, llAddress.getAsString()); rc != 0)
      return rc;
  }
  return answer.send(kCSQryPending);
}
