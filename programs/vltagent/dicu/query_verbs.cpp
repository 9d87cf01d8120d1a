/*
 * Translates between the GUI's query verbs and plain structs, in both directions. Each request
 * reader fills a local struct through an AgentVerbReader, asks for the reader's status once at the
 * end, and copies to the caller's output only on success. Each packer lays fixed fields at literal
 * offsets and lets the AgentVerbWriter append texts and byte strings to the data area in call
 * order, so the order of those calls shapes the bytes sent. The send functions pack into the
 * session's own buffer, then trace and send it only if packing returned 0.
 */
#include "programs/vltagent/dicu/query_verbs.h"

#include <climits>
#include <cstring>
#include <cwchar>

#include "common/comm/session.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/options/policy_object.h"
#include "common/platform/big_endian.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/dicu/agent_verb.h"

namespace dicu {

namespace {

constexpr uint32_t kLenBackQry = 119;
constexpr uint32_t kLenBackQryResp = 209;
constexpr uint32_t kLenGetCorrTable = 47;
constexpr uint32_t kLenCorrTableEntry = 129;
constexpr uint32_t kLenGetDirEntries = 50;
constexpr uint32_t kLenDirEntryResp = 88;
// Only a minimum for the reader: a verb with a 32-byte fixed part passes too, while one of 14
// bytes, which ends before confirms, is refused.
constexpr uint32_t kLenMCQry = 16;  // the header, verbVersion and confirms
constexpr uint32_t kLenMCQryResp = 105;
// Room for any UCS-2 text of one verb.
constexpr uint32_t kAnyChars = kMaxAgentVerb / 2;

// The writer's code for a verb past the largest one is the queries' 136.
int packed(AgentVerbWriter& w, uint32_t type) {
  // Other codes pass through unchanged, so a text that does not convert still reports its own code
  // to the caller.
  int rc = w.finish(type);
  return rc == 113 ? agent::kRcBadVerb : rc;
}

// Empty texts and byte strings take no bytes and leave their reference 0.
void text(AgentVerbWriter& w, uint32_t at, const std::string& value, size_t maxChars) {
  if (value.empty()) return;
  // The limit counts characters, not bytes of the local text. The writer sends two bytes for a
  // character such as 'n', so 260 of them take 520 bytes in the verb.
  std::string cut = cutToChars(value, maxChars);
  w.text(at, cut.c_str());
}
void bytes(AgentVerbWriter& w, uint32_t at, const uint8_t* data, uint32_t length) {
  // A null pointer counts as no data whatever the length says, so callers can leave both members
  // of a response struct at their defaults.
  if (data == nullptr || length == 0) return;
  w.bytes(at, data, length);
}
void u64(AgentVerbWriter& w, uint32_t at, uint64_t value) {
  // The high half goes first: 0x0000000A0000000B is sent as 0x0A and then 0x0B.
  w.u32(at, static_cast<uint32_t>(value >> 32));
  w.u32(at + 4, static_cast<uint32_t>(value));
}
void order(AgentVerbWriter& w, uint32_t at, const dsUint160_t& value) {
  // Five words, word[0] first, take 20 bytes. An order at 56 therefore ends at 75, right before
  // the next field at 76.
  for (int i = 0; i < 5; ++i) w.u32(at + 4 * static_cast<uint32_t>(i), value.word[i]);
}

// The reader's text, cut to a buffer of the given bytes (terminator counted).
std::string readText(AgentVerbReader& r, uint32_t at, uint32_t buffer) {
  std::string value;
  // Read with room for the longest text a verb can hold, so that an overlong one is cut below and
  // does not fail the request.
  r.text(at, &value, kAnyChars);
  // Strictly less, because the buffer size includes the terminator: 63 bytes fit a buffer of 64,
  // but 64 bytes do not.
  if (value.size() < buffer) return value;
  size_t keep = 0;
  mbstate_t state = {};
  while (keep < value.size()) {
    size_t n = mbrlen(value.data() + keep, value.size() - keep, &state);
    // A zero byte, an invalid sequence or an incomplete one advances by a single byte. Without
    // this the loop would stand still on 0 or add a huge value for the two error results.
    if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) n = 1;
    // Tested before the character is added, so one that does not fit is dropped whole. With a
    // buffer of 64 and 62 bytes kept, a three-byte character would reach 65, past 63, and the text
    // ends at 62.
    if (keep + n > buffer - 1) break;
    keep += n;
  }
  return value.substr(0, keep);
}

uint32_t u32(const AgentVerbReader& r, const uint8_t* verb, uint32_t at) {
  // Reads the verb directly, past the reader's own accessors, so it must ask for the status first:
  // a refused verb may be too short to hold this offset. The 0 returned then goes no further,
  // since the request functions discard their struct on failure.
  return r.ok() ? GetFour(verb + at) : 0;
}

int unpacked(const AgentVerbReader& r, const char* function) {
  // The trace depends on its class being on, but the reader's code is returned either way.
  if (!r.ok() && TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "%s: Invalid field(s) in a verb\n", function);
  return r.rc();
}

int sendBuilt(Sess_o* agentSess, uint8_t* verb) {
  // Traced before the send, so a verb whose sending fails still shows up in the trace.
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  return agentSess->sessSendVerb(verb);
}

}  // namespace

std::string cutToChars(const std::string& value, size_t maxChars) {
  size_t at = 0, chars = 0;
  // mbrlen follows the current locale, so what counts as one character depends on the process's
  // LC_CTYPE setting.
  mbstate_t state = {};
  while (at < value.size() && chars < maxChars) {
    size_t n = mbrlen(value.data() + at, value.size() - at, &state);
    if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
      n = 1;
      // After an invalid sequence the conversion state is unspecified, so it starts afresh. The
      // offending byte counts as one character and is kept, which guarantees progress and lets the
      // following bytes be measured normally.
      state = mbstate_t{};
    }
    at += n;
    ++chars;
  }
  return value.substr(0, at);
}

// ---- Backup objects ----------------------------------------------------------------------

int dicuGetBackQryRequest(const uint8_t* verb, BackQryRequest* out) {
  AgentVerbReader r(verb, VB_diBackQry, kLenBackQry, kLenBackQry);
  // Filled in place of *out, so a request that fails halfway leaves the caller's struct as it was.
  BackQryRequest got;
  got.confirms = r.u16(14);
  got.node = readText(r, 16, agent::kQryNodeBuffer);
  got.fs = readText(r, 20, agent::kQryFsBuffer);
  got.fsID = u32(r, verb, 24);
  got.objType = r.u8(28);
  got.hl = readText(r, 29, agent::kQryHlBuffer);
  got.ll = readText(r, 33, agent::kQryLlBuffer);
  got.copyGroup = u32(r, verb, 37);
  got.mgmtClass = u32(r, verb, 41);
  got.owner = readText(r, 45, agent::kQryOwnerBuffer);
  got.objState = r.u8(49);
  got.ordering = r.u8(51);
  got.pitRestDate = r.date(52);
  got.codePage = r.u16(59);
  got.tocSetToken = u32(r, verb, 61);
  got.groupType = r.u8(65);
  // The cast comes before the shift, since shifting a 32-bit value by 32 is undefined. A 1 at 66
  // and a 2 at 70 give 0x0000000100000002.
  got.groupObjId = (static_cast<uint64_t>(u32(r, verb, 66)) << 32) | u32(r, verb, 70);
  got.isQELGroupLeader = r.u8(74);
  got.vssType = u32(r, verb, 75);
  got.bIsNAS = r.u8(79);
  got.backupType = r.u8(80);
  got.backupDest = r.u8(81);
  got.requestToken = readText(r, 82, agent::kQryTokenBuffer);
  got.fromDate = r.date(86);
  got.toDate = r.date(93);
  got.isFromToSet = r.u8(100);
  got.bIsFSCaseSensitive = r.u8(101);
  got.bIsMacHfsFS = r.u8(102);
  // One check covers the header and all the reads above, because the reader keeps a failure once
  // it has met one. A bad requestToken reference at 82 thus refuses the whole request.
  if (unpacked(r, "dicuGetBackQryRequest") != 0) return r.rc();
  *out = got;
  return 0;
}

int dicuPackBackQryResp(uint8_t* verb, const BackQryRespInfo& in) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenBackQryResp, kLenBackQryResp);
  // References are offsets into the data area, handed out in call order: node "N" takes bytes 0
  // and 1, so fsName starts at 2. Moving a text or bytes call changes the verb even though its
  // field offset stays the same.
  text(w, 14, in.node, agent::kRespNodeChars);
  text(w, 18, in.fsName, agent::kRespNameChars);
  w.u32(22, in.fsID);
  w.u16(26, in.type);
  text(w, 28, in.hl, agent::kRespNameChars);
  text(w, 32, in.ll, agent::kRespNameChars);
  w.u32(36, in.copyGroup);
  w.u32(40, in.mgmtClass);
  // 44: owner, always empty.
  u64(w, 48, in.versId);
  order(w, 56, in.restoreOrder);
  w.u8(76, in.mediaClass);
  w.u8(77, in.objState);
  w.date(78, in.insDate);
  w.date(85, in.expDate);
  w.date(92, in.backupDate);
  w.u8(99, in.defunct);
  // Copied as raw bytes with no character conversion, so 136 bytes in are 136 bytes in the verb.
  bytes(w, 100, in.objInfo, in.objInfoLength);
  u64(w, 104, in.fileSize);
  w.u8(112, in.inexstat);
  w.date(113, in.createDate);
  w.date(120, in.lastAccessDate);
  w.date(127, in.lastModifiedDate);
  w.u8(134, in.groupType);
  u64(w, 135, in.groupObjId);
  bytes(w, 143, in.baseObjInfo, in.baseObjInfoLength);
  order(w, 147, in.baseRestoreOrder);
  w.u8(167, in.isGroupLeader);
  w.u32(168, in.fsType);
  text(w, 172, in.mcName, agent::kRespMcNameChars);
  w.u8(176, in.tocStatus);
  w.u32(177, in.nlsMsgId);
  w.u8(181, in.bVolMountPoint);
  w.u32(182, in.vssType);
  w.u8(186, in.backupType);
  w.u8(187, in.backupDest);
  text(w, 188, in.requestToken, agent::kRespNameChars);
  text(w, 192, in.displayStr, agent::kRespNameChars);
  w.u8(196, in.bSelected);
  return packed(w, VB_diBackQryResp);
}

int dicuSendBackQryResp(Sess_o* agentSess, const BackQryRespInfo& in) {
  uint8_t* verb = agentSess->sessGetBufferP();
  // A session without a buffer is answered by the packer's null check, and nothing is sent.
  int rc = dicuPackBackQryResp(verb, in);
  return rc != 0 ? rc : sendBuilt(agentSess, verb);
}

// ---- Correlation table -------------------------------------------------------------------

int dicuGetCorrTableRequest(const uint8_t* verb, CorrTableRequest* out) {
  AgentVerbReader r(verb, VB_diGetCorrTable, kLenGetCorrTable, kLenGetCorrTable);
  CorrTableRequest got;
  got.fsName = readText(r, 14, agent::kQryCorrFsBuffer);
  got.fsQueryType = r.u16(18);
  got.confirms = r.u16(20);
  got.tableType = r.u8(22);
  got.node = readText(r, 23, agent::kQryNodeBuffer);
  got.tocSetToken = u32(r, verb, 27);
  if (unpacked(r, "dicuGetCorrTableRequest") != 0) return r.rc();
  *out = got;
  return 0;
}

int dicuPackCorrTableEntry(uint8_t* verb, const CorrTableEntryInfo& in) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenCorrTableEntry, kLenCorrTableEntry);
  text(w, 14, in.node, agent::kRespNodeChars);
  text(w, 18, in.fsName, agent::kRespNameChars);
  text(w, 22, in.label, agent::kRespNameChars);
  w.u32(26, in.fsID);
  text(w, 30, in.fsType, agent::kRespFsTypeChars);
  bytes(w, 34, in.fsInfo, in.fsInfoLength);
  w.u8(38, in.dirDelimiter);
  w.u16(39, in.codePage);
  w.date(41, in.backStartDate);
  w.date(48, in.backCompleteDate);
  u64(w, 55, in.occupancy);
  u64(w, 63, in.capacity);
  w.u8(71, in.driveLetter);
  w.u8(72, in.isRemote);
  w.u8(73, in.isRemovable);
  w.u8(74, in.isAvailable);
  w.u8(75, in.isAliased);
  w.u8(76, in.fsIsVMP);
  u64(w, 77, in.fsInode);
  w.u32(85, in.fsBasicType);
  w.u8(89, in.fsIsMSDfs);
  w.u32(90, in.associatedFsID);
  text(w, 94, in.fsAccess, agent::kRespNameChars);
  text(w, 98, in.fsTrueName, agent::kRespNameChars);
  text(w, 102, in.targetService, agent::kRespNameChars);
  w.u8(106, in.hasValidVolLabel);
  w.u8(107, in.bIsSystemDrive);
  w.u8(108, in.bIsClusterDisk);
  w.u8(109, in.fsHsmState);
  w.u8(110, in.bIsNAS);
  w.u8(111, in.bIsFSCaseSensitive);
  text(w, 112, in.macHfsFsName, agent::kRespNameChars);
  // The last field written; bytes 117 to 128 of the fixed part stay zero.
  w.u8(116, in.bIsMacHfsFS);
  return packed(w, VB_diCorrTableEntry);
}

int dicuSendCorrTableEntry(Sess_o* agentSess, const CorrTableEntryInfo& in) {
  uint8_t* verb = agentSess->sessGetBufferP();
  int rc = dicuPackCorrTableEntry(verb, in);
  return rc != 0 ? rc : sendBuilt(agentSess, verb);
}

// ---- Directory entries -------------------------------------------------------------------

int dicuGetDirEntriesRequest(const uint8_t* verb, DirEntriesRequest* out) {
  AgentVerbReader r(verb, VB_diGetDirEntries, kLenGetDirEntries, kLenGetDirEntries);
  DirEntriesRequest got;
  got.confirms = r.u16(14);
  got.fs = readText(r, 16, agent::kQryFsBuffer);
  got.hl = readText(r, 20, agent::kQryHlBuffer);
  got.ll = readText(r, 24, agent::kQryLlBuffer);
  got.dirsOnly = r.u8(28);
  got.filesOnly = r.u8(29);
  got.isWildcarded = r.u8(30);
  got.isFullyWildcarded = r.u8(31);
  got.subdirObjs = r.u8(32);
  got.funcType = r.u8(33);
  if (unpacked(r, "dicuGetDirEntriesRequest") != 0) return r.rc();
  *out = got;
  return 0;
}

int dicuPackDirEntryResp(uint8_t* verb, const DirEntryRespInfo& in) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenDirEntryResp, kLenDirEntryResp);
  text(w, 14, in.fs, agent::kRespNameChars);
  text(w, 18, in.hl, agent::kRespNameChars);
  // The last name part has a limit of its own here, unlike fs and hl, which share the general one.
  text(w, 22, in.ll, agent::kRespDirLlChars);
  w.u8(26, in.dirEmpty);
  bytes(w, 27, in.objInfo, in.objInfoLength);
  w.u16(31, in.type);
  u64(w, 33, in.fileSize);
  w.u8(41, in.inexstat);
  w.u8(42, in.ieSrcFile);
  w.date(43, in.createDate);
  w.date(50, in.lastAccessDate);
  w.date(57, in.lastModifiedDate);
  w.u32(64, in.mcNum);
  w.u8(68, in.bVolMountPoint);
  // 69 migState, 70 migRestriction: 0.
  return packed(w, VB_diDirEntryResp);
}

// ---- Management classes ------------------------------------------------------------------

int dicuGetMCQryRequest(const uint8_t* verb, uint16_t* confirms) {
  AgentVerbReader r(verb, VB_diMCQry, kLenMCQry, kLenMCQry);
  // Held locally until the status is known, so a refused verb does not overwrite the caller's
  // count.
  uint16_t got = r.u16(14);
  if (unpacked(r, "dicuGetMCQryRequest") != 0) return r.rc();
  *confirms = got;
  return 0;
}

namespace {
// Building a std::string from a null pointer is undefined, so null becomes the empty text, which
// takes no data and leaves its reference 0.
std::string textOf(const char* value) { return value != nullptr ? value : ""; }
}  // namespace

int dicuPackMCQryResp(uint8_t* verb, const S_mclass& mc, const char* defaultName) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenMCQryResp, kLenMCQryResp);
  text(w, 14, textOf(mc.name), agent::kRespMcNameChars);
  text(w, 18, textOf(mc.description), agent::kRespMcDescrChars);
  w.u32(22, mc.number);
  // Both names must be present before strcmp may look at them; a class without a name is never
  // marked as the default. The comparison is case-sensitive.
  w.u8(26, mc.name != nullptr && defaultName != nullptr && strcmp(mc.name, defaultName) == 0);
  // Byte 27 tells the receiver that a backup group follows. Without one, 27 to 54 stay zero, which
  // sets a missing group apart from a group whose values are all 0.
  if (const S_copyGroup* b = mc.backupCG; b != nullptr) {
    w.u8(27, 1);
    text(w, 28, textOf(b->name), agent::kRespMcNameChars);
    w.u32(32, b->number);
    w.u16(36, b->frequency);
    w.u16(38, b->verDataExists);
    w.u16(40, b->verDataDeleted);
    w.u16(42, b->retainExtra);
    w.u16(44, b->retainOnly);
    w.u8(46, b->copySerial);
    w.u8(47, b->copyMode);
    text(w, 48, textOf(b->destination), agent::kRespMcNameChars);
    w.u8(52, b->flag4120);
    w.u8(54, b->nasDest);
  }
  // The same scheme from 55 on, but not a shifted copy of the backup layout: retainVers takes four
  // bytes at 66, so the offsets after frequency have to be taken one by one.
  if (const S_copyGroup* a = mc.archiveCG; a != nullptr) {
    w.u8(55, 1);
    text(w, 56, textOf(a->name), agent::kRespMcNameChars);
    w.u32(60, a->number);
    w.u16(64, a->frequency);
    w.u32(66, a->retainVers);
    w.u16(70, a->value4140);
    w.u32(72, a->value4150);
    w.u8(76, a->copySerial);
    w.u8(77, a->copyMode);
    text(w, 78, textOf(a->destination), agent::kRespMcNameChars);
    w.u8(82, a->flag4120);
    w.u8(84, a->nasDest);
  }
  return packed(w, VB_diMCQryResp);
}

int dicuSendMCQryResp(Sess_o* agentSess, const S_mclass& mc, const char* defaultName) {
  uint8_t* verb = agentSess->sessGetBufferP();
  int rc = dicuPackMCQryResp(verb, mc, defaultName);
  return rc != 0 ? rc : sendBuilt(agentSess, verb);
}

}  // namespace dicu
