/*
 * Turns the GUI's query verbs into plain structs and packs the answers back into verbs. A request
 * reader collects its fields through an AgentVerbReader, asks once at the end through unpacked
 * whether they were valid, and only then copies them to the caller. A response packer refuses a
 * null verb, puts its fields at fixed offsets through an AgentVerbWriter and closes with packed,
 * which has to come last. Texts and byte strings are 4-byte references in the fixed part, with
 * their data behind it. No state is kept between calls.
 */
#include "programs/vltagent/dicu/object_verbs.h"

#include <climits>
#include <cstring>
#include <cwchar>

#include "common/files/file_access.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/attrib_translate.h"
#include "common/platform/big_endian.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/dicu/query_verbs.h"

namespace dicu {

namespace {

// Lengths of the fixed parts; the data of texts starts right behind. A diObjInfoQryResp with two
// names of 8 bytes each is thus 79 + 16 = 95 bytes long.
constexpr uint32_t kLenObjInfoQry = 36;
constexpr uint32_t kLenObjInfoQryResp = 79;
constexpr uint32_t kLenNodeAccessQryResp = 56;
constexpr uint32_t kLenArchQry = 99;
constexpr uint32_t kLenArchQryResp = 140;
constexpr uint32_t kLenArchDescQry = 60;
constexpr uint32_t kLenArchDescQryResp = 56;
constexpr uint32_t kLenObjSetDescQry = 67;
constexpr uint32_t kLenObjSetDescQryResp = 55;
constexpr uint32_t kLenObjSetQry = 86;
constexpr uint32_t kLenObjSetQryResp = 94;
// The Buffer sizes count bytes including a terminator, so readText keeps at most 8704 bytes of a
// location. The Chars limits count characters and are applied by cutToChars.
constexpr uint32_t kLocationBuffer = 8705;
constexpr uint32_t kSetNameBuffer = 54;
constexpr uint32_t kSetNameChars = 220;
constexpr uint32_t kCommandChars = 6004;
constexpr uint32_t kLangAttrChars = 1028;
constexpr int kRcNoSet = 42;
constexpr int kRcNotFound = 104;
constexpr int kRcUnreadable = 106;
// Characters take two bytes in a verb, so this limit is as good as none.
constexpr uint32_t kAnyChars = kMaxAgentVerb / 2;

// Closes the verb and turns the writer's 113 into kRcBadVerb; other codes, 0 included, pass
// through unchanged.
int packed(AgentVerbWriter& w, uint32_t type) {
  int rc = w.finish(type);
  return rc == 113 ? agent::kRcBadVerb : rc;
}
// An empty value leaves its reference zero, with no data added. The limit is in characters, so a
// multibyte text may hold more bytes than maxChars.
void text(AgentVerbWriter& w, uint32_t at, const std::string& value, size_t maxChars) {
  if (value.empty()) return;
  std::string cut = cutToChars(value, maxChars);
  w.text(at, cut.c_str());
}
// High word first: 0x0000000500000006 at 40 puts 5 at 40 and 6 at 44.
void u64(AgentVerbWriter& w, uint32_t at, uint64_t value) {
  w.u32(at, static_cast<uint32_t>(value >> 32));
  w.u32(at + 4, static_cast<uint32_t>(value));
}
// Reads the whole text, then cuts it to what a C buffer of that many bytes would hold beside its
// terminator. The cut falls between characters of the current locale: with a 54-byte buffer, 60
// single-byte letters become 53, but a two-byte character starting at byte 52 is dropped whole,
// leaving 52.
std::string readText(AgentVerbReader& r, uint32_t at, uint32_t buffer) {
  std::string value;
  r.text(at, &value, kAnyChars);
  if (value.size() < buffer) return value;
  size_t keep = 0;
  mbstate_t state = {};
  while (keep < value.size()) {
    size_t n = mbrlen(value.data() + keep, value.size() - keep, &state);
    // A null, invalid or incomplete character counts as one byte, so the loop moves on whatever
    // the text holds.
    if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) n = 1;
    if (keep + n > buffer - 1) break;
    keep += n;
  }
  return value.substr(0, keep);
}
// Reads the verb directly, so it must not touch it once the reader has failed. The 0 given then
// goes no further, as unpacked makes the caller return an error.
uint32_t u32(const AgentVerbReader& r, const uint8_t* verb, uint32_t at) {
  return r.ok() ? GetFour(verb + at) : 0;
}
// Called after the last field, since the reader remembers a failure from any earlier one. The
// trace line depends on TR_VERBINFO, the result does not.
int unpacked(const AgentVerbReader& r, const char* function) {
  if (!r.ok() && TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "%s: Invalid field(s) in a verb\n", function);
  return r.rc();
}

}  // namespace

// On failure confirms and length keep their old values. The buffer is handed straight to the
// reader, so its content counts only after a 0.
int dicuGetObjInfoQryRequest(const uint8_t* verb, uint16_t* confirms, uint8_t* buffer,
                             uint32_t* length) {
  AgentVerbReader r(verb, VB_diObjInfoQry, kLenObjInfoQry, kLenObjInfoQry);
  uint16_t got = r.u16(14);
  uint32_t n = 0;
  r.bytes(16, buffer, kObjInfoQryRoom, &n);
  if (unpacked(r, "dicuGetObjInfoQryRequest") != 0) return r.rc();
  *confirms = got;
  *length = n;
  return 0;
}

// Sets just the names and the change date; the other fields of the fixed part go out as zero.
int dicuPackObjInfoQryResp(uint8_t* verb, const PSObjInfo& info) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenObjInfoQryResp, kLenObjInfoQryResp);
  text(w, 30, info.userName, agent::kRespNodeChars);
  text(w, 34, info.groupName, agent::kRespNodeChars);
  w.date(38, info.changeDate);
  int rc = packed(w, VB_diObjInfoQryResp);
  // Has to follow packed, because finishing the verb writes a version at 12.
  if (rc == 0) SetTwo(verb + 12, 0);  // this verb carries verbVersion 0
  return rc;
}

int dicuPackNodeAccessQryResp(uint8_t* verb, const NodeAccessRespInfo& in) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenNodeAccessQryResp, kLenNodeAccessQryResp);
  text(w, 12, in.node, agent::kRespNodeChars);
  text(w, 16, in.user, agent::kRespNodeChars);
  text(w, 20, in.fileSpace, agent::kRespNameChars);
  text(w, 24, in.dirName, agent::kRespNameChars);
  text(w, 28, in.fileName, agent::kRespNameChars);
  text(w, 32, in.type, agent::kRespNameChars);
  w.u32(36, in.ruleNum);
  // The writer puts verbVersion at 12, where this verb has its node
  // reference: keep the reference.
  uint8_t nodeRef[2] = {verb[12], verb[13]};
  int rc = packed(w, VB_diNodeAccessQryResp);
  // Only the offset half of the 4-byte reference is overwritten. For a node that comes first it is
  // 0; a version of 1 left there would point one byte into the text.
  if (rc == 0) memcpy(verb + 12, nodeRef, 2);
  return rc;
}

// Fields are packed without padding: the byte at 24 puts the reference of hl at 25 and that of ll
// at 29, and four 7-byte dates from 46 end at 74, where descr begins.
int dicuGetArchQryRequest(const uint8_t* verb, ArchQryRequest* out) {
  AgentVerbReader r(verb, VB_diArchQry, kLenArchQry, kLenArchQry);
  ArchQryRequest got;
  got.confirms = r.u16(14);
  got.node = readText(r, 16, agent::kQryNodeBuffer);
  got.fsID = u32(r, verb, 20);
  got.objType = r.u8(24);
  got.hl = readText(r, 25, agent::kQryHlBuffer);
  got.ll = readText(r, 29, agent::kQryLlBuffer);
  got.copyGroup = u32(r, verb, 33);
  got.mgmtClass = u32(r, verb, 37);
  got.owner = readText(r, 41, agent::kQryOwnerBuffer);
  got.ordering = r.u8(45);
  got.insLower = r.date(46);
  got.insUpper = r.date(53);
  got.expLower = r.date(60);
  got.expUpper = r.date(67);
  got.descr = readText(r, 74, agent::kQryLlBuffer);
  got.codePage = r.u16(79);
  got.bIsFSCaseSensitive = r.u8(81);
  got.bIsMacHfsFS = r.u8(82);
  if (unpacked(r, "dicuGetArchQryRequest") != 0) return r.rc();
  *out = got;
  return 0;
}

int dicuPackArchQryResp(uint8_t* verb, const ArchQryRespInfo& in) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenArchQryResp, kLenArchQryResp);
  w.u32(14, in.fsID);
  w.u16(18, in.type);
  text(w, 20, in.hl, agent::kRespNameChars);
  text(w, 24, in.ll, agent::kRespDirLlChars);
  w.u32(28, in.copyGroup);
  w.u32(32, in.mgmtClass);
  u64(w, 40, in.versId);
  // Five words fill 48 to 67; byte 68 is left alone and the date starts at 69.
  for (uint32_t i = 0; i < 5; ++i) w.u32(48 + 4 * i, in.restoreOrder.word[i]);
  w.date(69, in.insDate);
  w.date(76, in.expDate);
  text(w, 83, in.descr, agent::kRespDirLlChars);
  // Without data the reference stays zero. The bytes belong to the caller and must stay valid
  // during the call.
  if (in.objInfo != nullptr && in.objInfoLength > 0) w.bytes(88, in.objInfo, in.objInfoLength);
  u64(w, 92, in.fileSize);
  w.u8(100, in.inexstat);
  w.date(101, in.createDate);
  w.date(108, in.lastAccessDate);
  w.date(115, in.lastModifiedDate);
  w.u8(122, in.retentionInitiated);
  w.u8(123, in.objHeld);
  return packed(w, VB_diArchQryResp);
}

int dicuGetArchDescQryRequest(const uint8_t* verb, ArchDescQryRequest* out) {
  AgentVerbReader r(verb, VB_diArchDescQry, kLenArchDescQry, kLenArchDescQry);
  ArchDescQryRequest got;
  got.confirms = r.u16(14);
  got.node = readText(r, 16, agent::kQryNodeBuffer);
  got.descr = readText(r, 20, agent::kQryLlBuffer);
  got.owner = readText(r, 24, agent::kQryOwnerBuffer);
  got.insLower = r.date(28);
  got.insUpper = r.date(35);
  got.codePage = r.u16(42);
  if (unpacked(r, "dicuGetArchDescQryRequest") != 0) return r.rc();
  *out = got;
  return 0;
}

int dicuPackArchDescQryResp(uint8_t* verb, const ArchDescRespInfo& in) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenArchDescQryResp, kLenArchDescQryResp);
  text(w, 14, in.descr, agent::kRespDirLlChars);
  text(w, 18, in.fsName, agent::kRespNameChars);
  w.u32(22, in.fsID);
  text(w, 26, in.owner, agent::kRespNodeChars);
  w.date(30, in.insDate);
  w.u8(37, in.descrVer);
  w.u16(38, in.codePage);
  return packed(w, VB_diArchDescQryResp);
}

// The struct is filled before the location is checked, so after 104 or 42 the caller still has the
// request, while after a malformed verb it is untouched.
int dicuGetObjSetDescQryRequest(const uint8_t* verb, ObjSetDescQryRequest* out) {
  AgentVerbReader r(verb, VB_diObjSetDescQry, kLenObjSetDescQry, kLenObjSetDescQry);
  ObjSetDescQryRequest got;
  got.confirms = r.u16(14);
  got.node = readText(r, 16, agent::kQryNodeBuffer);
  got.descr = readText(r, 20, agent::kQryLlBuffer);
  got.location = readText(r, 24, kLocationBuffer);
  got.nodeType = r.u16(28);
  got.deviceType = r.u8(30);
  got.queryType = r.u8(31);
  got.owner = readText(r, 32, agent::kQryOwnerBuffer);
  got.insLower = r.date(36);
  got.insUpper = r.date(43);
  if (unpacked(r, "dicuGetObjSetDescQryRequest") != 0) return r.rc();
  *out = got;
  // Other device types, or an empty location, skip the check: a missing path gives 104 with
  // deviceType 1 but 0 with deviceType 2.
  if (got.deviceType == 1 && !got.location.empty()) {
    int rc = 0;
    if (fioFileExists(got.location.c_str(), &rc) == 0) return kRcNotFound;
    // Looked at only for a file that exists; any other code from the check is ignored and the
    // request succeeds.
    if (rc == kRcUnreadable) return kRcNoSet;
  }
  return 0;
}

int dicuPackObjSetDescQryResp(uint8_t* verb, const ObjSetDescRespInfo& in) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenObjSetDescQryResp, kLenObjSetDescQryResp);
  text(w, 14, in.descr, agent::kRespDirLlChars);
  text(w, 18, in.fsName, agent::kRespNameChars);
  w.u32(22, in.fsID);
  // 26 owner: always empty; 38 objectSetDataType: always 0.
  w.date(30, in.insDate);
  w.u8(37, in.descrVer);
  return packed(w, VB_diObjSetDescQryResp);
}

// Unlike dicuGetObjSetDescQryRequest, this hands the location on without looking for the file.
int dicuGetObjSetQryRequest(const uint8_t* verb, ObjSetQryRequest* out) {
  AgentVerbReader r(verb, VB_diObjSetQry, kLenObjSetQry, kLenObjSetQry);
  ObjSetQryRequest got;
  got.confirms = r.u16(14);
  got.node = readText(r, 16, agent::kQryNodeBuffer);
  got.owner = readText(r, 20, agent::kQryOwnerBuffer);
  got.descr = readText(r, 24, agent::kQryLlBuffer);
  got.location = readText(r, 28, kLocationBuffer);
  got.deviceType = r.u8(32);
  got.objectSetName = readText(r, 33, kSetNameBuffer);
  got.nodeType = r.u16(37);
  got.objectSetType = r.u8(39);
  got.insLower = r.date(40);
  got.insUpper = r.date(47);
  got.expLower = r.date(54);
  got.expUpper = r.date(61);
  got.objectSetDataType = r.u8(68);
  got.tocReqd = r.u8(69);
  if (unpacked(r, "dicuGetObjSetQryRequest") != 0) return r.rc();
  *out = got;
  return 0;
}

// The two lists get kAnyChars, while the other texts are cut to their own limits. Both object
// numbers are split into high and low words by u64.
int dicuPackObjSetQryResp(uint8_t* verb, const ObjSetRespInfo& in) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenObjSetQryResp, kLenObjSetQryResp);
  text(w, 14, in.objectSetName, kSetNameChars);
  w.u8(18, in.objectSetType);
  w.u8(19, in.tocExists);
  text(w, 20, in.fsNameList, kAnyChars);  // the lists travel whole
  text(w, 24, in.command, kCommandChars);
  text(w, 28, in.langAttr, kLangAttrChars);
  w.u32(32, in.retention);
  w.u8(36, in.objectSetDataType);
  w.date(37, in.generationDate);
  u64(w, 44, in.objId);
  u64(w, 52, in.baseObjId);
  text(w, 60, in.nodeNmList, kAnyChars);
  w.u8(64, in.baseDataType);
  text(w, 65, in.owner, agent::kRespNodeChars);
  text(w, 69, in.serverName, agent::kRespNodeChars);
  text(w, 73, in.descr, agent::kRespDirLlChars);
  w.u8(77, in.protocol);
  return packed(w, VB_diObjSetQryResp);
}

}  // namespace dicu
