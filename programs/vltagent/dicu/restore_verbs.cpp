/*
 * Carries the restore dialogue between the agent and its session partner. A restore request is
 * unpacked into a diRestoreRequest and then spread over the restore spec, the shared replace
 * settings and the options of the connection. In the other direction, defaults, results,
 * file-exists prompts, mount prompts and volume queries are packed into verbs and flushed at once.
 * Requests are read from, and answers built in, the buffer that sessGetBufferP returns, so finish
 * with a request before packing an answer. Packing and unpacking need no session; the Get and Send
 * functions add it.
 */
#include "programs/vltagent/dicu/restore_verbs.h"

#include <cstring>
#include <cwchar>
#include <vector>

#include "common/comm/inter_client_verbs.h"
#include "common/comm/session.h"
#include "common/core/memory_pool.h"
#include "common/core/string_utils.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/restore_controller.h"
#include "common/options/client_options.h"
#include "common/platform/big_endian.h"
#include "common/restore/restore_spec.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/dicu/answer_verbs.h"
#include "programs/vltagent/shared/process_control.h"

namespace dicu {

namespace {

constexpr uint32_t kLenBeginRestoreResp = 54, kDataBeginRestoreResp = 53;
constexpr uint32_t kLenRestore = 297;
constexpr uint32_t kLenRestoreResp = 73;
constexpr uint32_t kLenFileExist = 81;
constexpr uint32_t kLenMediaMount = 63;
constexpr uint32_t kLenGetVolumeInfo = 36;
constexpr uint32_t kDataGetVolumeInfoResp = 41;
constexpr uint32_t kAnyLength = kMaxAgentVerb;  // a text read whole, then cut
// The one non-zero code after which the unpacked request is still filled in and usable.
constexpr int kRcDestinationTooLong = 128;

constexpr int kOptReplace = 334, kOptTapePrompt = 361, kOptSubdir = 356,
              kOptSkipNTPermissions = 430, kOptSkipNTSecurityCrc = 431, kOptDisableNQR = 761;
constexpr uint8_t kAttrArchiveDelete = 13;

// A null or empty text writes nothing, so its reference stays as the writer set it up.
void optionalText(AgentVerbWriter& w, uint32_t at, const char* text) {
  if (text != nullptr && text[0] != '\0') w.text(at, text);
}

// Separates a verb that could not be built from one received wrongly: the writer's protocol
// violation becomes kRcBadVerb, and other codes pass through.
int finished(AgentVerbWriter& w, uint32_t type) {
  int rc = w.finish(type);
  return rc == agent::kRcProtocolViolation ? agent::kRcBadVerb : rc;
}

// High word first: 0x100000002 is stored as 1 at at and 2 at at + 4. u64() is the inverse.
void hiLo(AgentVerbWriter& w, uint32_t at, uint64_t value) {
  w.u32(at, static_cast<uint32_t>(value >> 32));
  w.u32(at + 4, static_cast<uint32_t>(value));
}

// These two read past the reader, straight from the buffer, so call them only once r.ok() has
// confirmed the fixed part.
uint32_t u32(const uint8_t* verb, uint32_t at) { return GetFour(verb + at); }
uint64_t u64(const uint8_t* verb, uint32_t at) {
  // The cast must come before the shift, because shifting a 32-bit value by 32 is undefined. Words
  // 1 and 2 give 4294967298.
  return (static_cast<uint64_t>(GetFour(verb + at)) << 32) | GetFour(verb + at + 4);
}

// The first bytes of text that fit size - 1, never splitting a character.
void cutToRoom(std::string* text, uint32_t size) {
  // size counts the terminator and must be at least 1. A text that already fits is left as it is.
  if (text->size() < size) return;
  mbstate_t state = {};
  size_t at = 0;
  while (at < text->size()) {
    // Character lengths follow the current locale's multibyte encoding.
    size_t n = mbrlen(text->data() + at, text->size() - at, &state);
    // An invalid or incomplete sequence, or a NUL, counts as one byte, so the loop moves forward
    // on damaged text too.
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) n = 1;
    // With size 5 and "abc" followed by a two-byte character, at is 3 and 3 + 2 exceeds 4, so the
    // text ends as "abc" rather than with half a character.
    if (at + n > size - 1) break;
    at += n;
  }
  text->resize(at);
}

// Reading with the widest limit first means a text over size is shortened instead of failing the
// whole verb.
void readText(AgentVerbReader& r, uint32_t at, std::string* out, uint32_t size) {
  r.text(at, out, kAnyLength);
  cutToRoom(out, size);
}

// A reference to local bytes taken as text.
void readByteText(AgentVerbReader& r, uint32_t at, std::string* out, uint32_t size) {
  std::vector<uint8_t> bytes(kMaxAgentVerb);
  uint32_t length = 0;
  r.bytes(at, bytes.data(), static_cast<uint32_t>(bytes.size()), &length);
  // Takes the bytes up to the first NUL or up to length, whichever comes first, so the sender may
  // include a terminator or leave it out.
  out->assign(reinterpret_cast<const char*>(bytes.data()), strnlen(
      reinterpret_cast<const char*>(bytes.data()), length));
  cutToRoom(out, size);
}

// Raw bytes of at most room; a longer field makes the verb malformed.
void readBinary(AgentVerbReader& r, uint32_t at, std::string* out, uint32_t room) {
  std::vector<uint8_t> bytes(room);
  uint32_t length = 0;
  r.bytes(at, bytes.data(), room, &length);
  // Assigned by length, so embedded NULs survive. After a failed read out keeps its former
  // content.
  if (r.ok()) out->assign(reinterpret_cast<const char*>(bytes.data()), length);
}

// A date whose bytes are all zero stands for "not given"; dicuGetRestoreRequest() uses this to
// decide whether a date is set in the spec.
bool isMinusInfinity(const nfDate& date) {
  static const nfDate kZero = {};
  return memcmp(&date, &kZero, sizeof date) == 0;
}

// The copy comes from the spec's own pool, so the spec does not depend on the lifetime of the
// request's strings. Empty text becomes null, which is how the spec shows an absent value.
char* poolCopy(RestoreSpec_t* spec, const std::string& text) {
  return text.empty() ? nullptr : mpStrDup(spec->memPool, text.c_str());
}

int sendAndFlush(Sess_o* agentSess, uint8_t* verb) {
  int rc = dicuSendVerb(agentSess, verb);
  if (rc == 0) rc = agentSess->sessFlushVerb();
  return rc;
}

}  // namespace

// Works on a local request and moves it to *q only at the end, so a malformed verb leaves *q
// untouched. With kRcDestinationTooLong *q is filled in, but its destination is empty.
int dicuUnpackRestoreRequest(const uint8_t* verb, diRestoreRequest* q) {
  AgentVerbReader r(verb, VB_diRestore, kLenRestore, kLenRestore);
  if (!r.ok()) return r.rc();
  if (r.u16(12) != 1) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "dicuGetRestoreRequest(): verbVersion %u is not 1\n",
               static_cast<unsigned>(r.u16(12)));
    return agent::kRcProtocolViolation;
  }
  diRestoreRequest req;
  readText(r, 14, &req.node, kRestNodeSize);
  req.confirms = r.u16(18);
  readText(r, 20, &req.fsName, kRestPathSize);
  readText(r, 24, &req.hl, kRestPathSize);
  readText(r, 28, &req.ll, kRestNameSize);
  int rc = 0;
  // Offset 34 is the length half of the reference at 32, in bytes as sent. It is tested before
  // reading because a shortened destination would name another place; unlike other texts it is
  // refused, not cut. Parsing goes on so the caller still gets the remaining fields.
  if (GetTwo(verb + 34) >= kRestDestinationLimit) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "dicuGetRestoreRequest(): a destination of %u bytes\n",
               static_cast<unsigned>(GetTwo(verb + 34)));
    rc = kRcDestinationTooLong;
  } else {
    readText(r, 32, &req.destination, kRestDestinationSize);
  }
  req.restoreType = r.u8(36);
  req.vltObjectType = u32(verb, 37);
  req.finished = r.u8(41);
  req.fsID = u32(verb, 42);
  req.versId = u64(verb, 46);
  // Five words at 54, 58, 62, 66 and 70; the last ends at 73, just before objState.
  for (uint32_t i = 0; i < 5; ++i) req.restoreOrder[i] = u32(verb, 54 + 4 * i);
  req.objState = r.u8(74);
  readBinary(r, 75, &req.objInfo, kRestObjInfoSize);
  req.fullyWildcarded = r.u8(79);
  req.wildcarded = r.u8(80);
  req.procSubDirs = r.u8(81);
  req.restEntireFileSpace = r.u8(82);
  req.restoreVolInfo = r.u8(83);
  req.replaceFile = r.u8(84);
  req.overwrite = r.u8(85);
  req.restoreIfNewer = r.u8(86);
  req.dirsOnly = r.u8(87);
  req.filesOnly = r.u8(88);
  req.preservePath = r.u8(89);
  req.pitDate = r.date(90);
  req.skipNTPermissions = r.u8(97);
  req.skipNTSecurity = r.u8(98);
  req.tapePrompt = r.u8(99);
  readText(r, 100, &req.descr, kRestNameSize);
  req.restHives = u32(verb, 104);
  psFilterRegistryFlags();  // nothing to filter on this platform
  req.restHivesFiltered = req.restHives;
  req.regActivate = r.u8(108);
  req.imageSize = u64(verb, 109);
  req.imageIncremental = r.u8(117);
  req.imageDeleteFiles = r.u8(118);
  req.imageInsertDate = r.date(119);
  readText(r, 126, &req.objectSetName, kRestObjectSetNameSize);
  req.bsIsLocal = r.u8(130);
  req.groupType = r.u8(131);
  req.groupObjId = u64(verb, 132);
  readBinary(r, 140, &req.baseObjInfo, kRestBaseObjInfoSize);
  for (uint32_t i = 0; i < 5; ++i) req.baseRestoreOrder[i] = u32(verb, 144 + 4 * i);
  req.insDate = r.date(164);
  req.bIsGroupLeader = r.u8(171);
  req.tocSetToken = u32(verb, 172);
  // Offsets 176 to 179 and 184 to 192 are not read, so a field's place cannot be worked out by
  // adding up the sizes before it. Names read with readByteText() arrive as local bytes, not as
  // converted text.
  readByteText(r, 180, &req.groupPathName, kRestPathSize);
  req.bActivatedb = r.u8(193);
  req.bApplyLogs = r.u8(194);
  req.actionType = u32(verb, 195);
  readText(r, 199, &req.vdmCfgPath, kRestObjectSetNameSize);
  readBinary(r, 207, &req.qryRespData, kRestQryRespDataSize);
  req.backDelType = u32(verb, 211);
  readByteText(r, 215, &req.virtualFS, kRestPathSize);
  readByteText(r, 219, &req.virtualHL, kRestNameSize);
  req.eventType = r.u8(223);
  readText(r, 224, &req.requestToken, kRestNameSize);
  readText(r, 232, &req.vssRMSList, kRestPathSize);
  readText(r, 236, &req.vssRestOpts, kRestPathSize);
  req.fromDate = r.date(240);
  req.toDate = r.date(247);
  req.isFromToSet = r.u8(254);
  req.bLockGroup = r.u8(255);
  req.bIsolateGroup = r.u8(256);
  req.bInplace = r.u8(257);
  // The sizes include a terminator: 256 keeps at most 255 bytes and 2049 at most 2048.
  readByteText(r, 258, &req.altKelbaseDbName, 256);
  readByteText(r, 262, &req.altKelbaseDbPath, 2049);
  readByteText(r, 266, &req.altKelbasedbLogPath, 2049);
  readByteText(r, 270, &req.altKelbasedbContPath, 256);
  readByteText(r, 276, &req.fromOwner, kRestNameSize);
  req.bInstantRestore = r.u8(280);
  // Errors of all the reads above are collected here. A malformed verb therefore wins over a
  // destination that is too long.
  if (!r.ok()) return r.rc();
  *q = std::move(req);
  return rc;
}

// spec and shared may each be null, and their part is then skipped. A destination that is too long
// does not stop the copying; its code is returned at the end, when everything else is in place.
int dicuGetRestoreRequest(DccRestoreGlobalData* shared, RestoreSpec_t* spec, Sess_o* agentSess,
                          diRestoreRequest* req) {
  int rc = dicuUnpackRestoreRequest(agentSess->sessGetBufferP(), req);
  if (rc != 0 && rc != kRcDestinationTooLong) return rc;
  if (spec != nullptr) {
    spec->nodeName = poolCopy(spec, req->node);
    spec->fsName = poolCopy(spec, req->fsName);
    spec->specType = req->vltObjectType;
    spec->procSubDirs = req->procSubDirs;
    spec->hasWildcard = req->wildcarded;
    spec->restoreIfNewer = req->restoreIfNewer;
    spec->dirsOnly = req->dirsOnly;
    spec->filesOnly = req->filesOnly;
    spec->preservePath = req->preservePath;
    spec->versId.hi = static_cast<uint32_t>(req->versId >> 32);
    spec->versId.lo = static_cast<uint32_t>(req->versId);
    // Only state 2 sets the flag; for other states the spec keeps the value it came with.
    if (req->objState == 2) spec->inactive = 1;
    if (!isMinusInfinity(req->pitDate)) {
      spec->pitDate = req->pitDate;
      spec->pitDateSet = 1;
    }
    if (!isMinusInfinity(req->imageInsertDate)) {
      spec->fromDate = req->imageInsertDate;
      spec->fromDateSet = 1;
    }
    // Must follow the imageInsertDate step, since both write fromDate: when a request carries
    // both, the explicit range wins.
    if (req->isFromToSet != 0) {
      spec->fromDate = req->fromDate;
      spec->toDate = req->toDate;
      spec->fromDateSet = 1;
      spec->toDateSet = 1;
    }
    spec->description = poolCopy(spec, req->descr);
    spec->imgReconcile = req->imageIncremental;
    spec->imgDeleteFiles = req->imageDeleteFiles;
    spec->owner = poolCopy(spec, req->fromOwner);
    // The setter is a function pointer in the spec and may be null; the name is then dropped
    // without an error.
    if (!req->objectSetName.empty() && spec->setObjectSetName != nullptr)
      spec->setObjectSetName(spec, req->objectSetName.c_str());
  }
  if (shared != nullptr) {
    shared->replaceMode = req->replaceFile;
    shared->replaceAnswer = req->overwrite;
  }
  // The connection works on its own options object (session_thread.cpp).
  auto* options = const_cast<clientOptions*>(sessOptionsInForce(agentSess));
  if (options != nullptr) {
    // Each request rewrites all three options, so nothing from an earlier request on this
    // connection lingers.
    options->skipNTPermissions = req->skipNTPermissions;
    options->skipNTSecurityCrc = req->skipNTSecurity;
    options->tapePrompt = req->tapePrompt;
  }
  return rc;
}

int dicuPackBeginRestoreResp(uint8_t* verb, const BeginRestoreDefaults& d) {
  // The data area starts one byte before the end of the fixed part; the
  // byte behind the texts is cleared with it.
  AgentVerbWriter w(verb, kLenBeginRestoreResp, kDataBeginRestoreResp, kMaxAgentVerb);
  w.u8(14, d.replace);
  w.u8(15, d.tapePrompt);
  w.u8(16, d.procSubDirs);
  w.u8(17, d.skipNTPermissions);
  w.u8(18, d.skipNTSecurity);
  w.u8(19, d.replaceForced);
  w.u8(20, d.tapePromptForced);
  w.u8(21, d.procSubDirsForced);
  w.u8(22, d.skipNTPermsForced);
  w.u8(23, d.skipNTSecForced);
  w.u8(24, d.arDelPermitted);
  // The flags jump from 24 to 31; the bytes between are not set here.
  w.u8(31, d.disableNQR);
  w.u8(32, d.disableNQRForced);
  optionalText(w, 33, d.vmBackDir);
  return finished(w, VB_diBeginRestoreResp);
}

// The defaults come from the options of the server session, which must have some in force, but the
// verb goes out on the agent session.
int dicuSendBeginRestoreResp(Sess_o* serverSess, Sess_o* agentSess, void*) {
  const clientOptions* o = sessOptionsInForce(serverSess);
  BeginRestoreDefaults d;
  // forced[i] belongs to ids[i], and the assignments below use these positions as fixed indexes. A
  // new option must keep both in step.
  int forced[6] = {};
  const int ids[6] = {kOptReplace, kOptTapePrompt, kOptSubdir, kOptSkipNTPermissions,
                      kOptSkipNTSecurityCrc, kOptDisableNQR};
  int sum = 0;
  // All six look-ups run before the test, and their codes are added: two that each give 2 return
  // 4. A non-zero result is thus a sign of failure, not necessarily one look-up's code, and no
  // verb is sent.
  for (int i = 0; i < 6; ++i) sum += o->optIsOptServerForced(ids[i], &forced[i]);
  if (sum != 0) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "dicuSendBeginRestoreResp(): forced-option look-ups gave %d\n",
               sum);
    return sum;
  }
  d.replace = static_cast<uint8_t>(o->replace);
  d.tapePrompt = static_cast<uint8_t>(o->tapePrompt);
  d.procSubDirs = static_cast<uint8_t>(o->subdir);
  d.skipNTPermissions = static_cast<uint8_t>(o->skipNTPermissions);
  d.skipNTSecurity = static_cast<uint8_t>(o->skipNTSecurityCrc);
  d.replaceForced = static_cast<uint8_t>(forced[0]);
  d.tapePromptForced = static_cast<uint8_t>(forced[1]);
  d.procSubDirsForced = static_cast<uint8_t>(forced[2]);
  d.skipNTPermsForced = static_cast<uint8_t>(forced[3]);
  d.skipNTSecForced = static_cast<uint8_t>(forced[4]);
  // Exactly 1 grants the permission; any other attribute value is sent as 0.
  d.arDelPermitted = serverSess->sessGetUint8(kAttrArchiveDelete) == 1 ? 1 : 0;
  d.disableNQR = static_cast<uint8_t>(o->disableNQR);
  d.disableNQRForced = static_cast<uint8_t>(forced[5]);
  // Only the pointer is taken, so the options must stay alive until the verb is packed below.
  d.vmBackDir = o->vmBackDir;
  uint8_t* verb = agentSess->sessGetBufferP();
  if (verb == nullptr) return agent::kRcDisconnected;
  int rc = dicuPackBeginRestoreResp(verb, d);
  return rc != 0 ? rc : sendAndFlush(agentSess, verb);
}

// Only destHL is fitted to a limit here; the other texts go to the writer as given. Null texts are
// allowed throughout.
int dicuPackRestoreResp(uint8_t* verb, const RestoreResp& p) {
  std::string destHL = p.destHL != nullptr ? p.destHL : "";
  if (destHL.size() > agent::kAgentPathMax) {
    // The path is compressed in place, which needs a writable, terminated copy instead of the
    // caller's string.
    std::vector<char> path(destHL.begin(), destHL.end());
    path.push_back('\0');
    strCompressPathName(path.data(), static_cast<int>(agent::kAgentPathMax));
    destHL.assign(path.data());
    // The + 1 is for the terminator that cutToRoom() counts, so up to kAgentPathMax bytes remain.
    cutToRoom(&destHL, agent::kAgentPathMax + 1);  // a path that would not compress
  }
  AgentVerbWriter w(verb, kLenRestoreResp, kLenRestoreResp);
  w.u32(14, p.fsID);
  optionalText(w, 18, p.srcHL);
  optionalText(w, 22, p.srcLL);
  optionalText(w, 26, p.destFS);
  optionalText(w, 30, destHL.c_str());
  optionalText(w, 34, p.destLL);
  hiLo(w, 38, p.size);
  w.u16(46, p.type);
  // Only the low 16 bits travel, so a result of -1 goes out as 65535.
  w.u16(48, static_cast<uint16_t>(p.resultCode));
  w.u8(50, static_cast<uint8_t>(p.msgType));
  optionalText(w, 51, p.reopenTime);
  w.u16(55, p.compGroupType);
  optionalText(w, 57, p.genericString);
  return finished(w, VB_diRestoreResp);
}

int dicuPackFileExist(uint8_t* verb, const FileExist& p) {
  AgentVerbWriter w(verb, kLenFileExist, kLenFileExist);
  optionalText(w, 14, p.serverPath);
  optionalText(w, 18, p.destFS);
  optionalText(w, 22, p.destHL);
  optionalText(w, 26, p.destLL);
  // The server copy's date and size are at 30 and 37, the local copy's at 48 and 55, in the same
  // layout, so the receiver can set them side by side.
  w.date(30, p.serverDate);
  hiLo(w, 37, p.serverSize);
  w.u8(45, p.replaceFile);
  w.u8(46, p.accessDenied);
  w.u8(47, p.inUse);
  w.date(48, p.localDate);
  hiLo(w, 55, p.localSize);
  w.u16(63, p.msgType);
  return finished(w, VB_diFileExist);
}

int dicuPackMediaMount(uint8_t* verb, const MediaMount& p) {
  AgentVerbWriter w(verb, kLenMediaMount, kLenMediaMount);
  optionalText(w, 14, p.devClass);
  optionalText(w, 18, p.volume);
  optionalText(w, 22, p.srcFS);
  optionalText(w, 26, p.srcHL);
  optionalText(w, 30, p.srcLL);
  optionalText(w, 34, p.destFS);
  optionalText(w, 38, p.destHL);
  optionalText(w, 42, p.destLL);
  w.u8(46, p.skipVolumeSupported);
  return finished(w, VB_diMediaMount);
}

int dicuPackGetVolumeInfo(uint8_t* verb, uint8_t volumeOrder, uint8_t volumeNumber) {
  AgentVerbWriter w(verb, kLenGetVolumeInfo, kLenGetVolumeInfo);
  w.u8(14, volumeOrder);
  w.u8(15, volumeNumber);
  return finished(w, VB_diGetVolumeInfo);
}

// volumeName needs room for kRestPathSize bytes, as the name is cut to one less and then
// terminated. The outputs are written only after all checks, so a failure leaves them unchanged.
int dicuUnpackGetVolumeInfoResp(const uint8_t* verb, uint8_t* volumeType, char* volumeName,
                                int* response) {
  AgentVerbReader r(verb, VB_diGetVolumeInfoResp, kDataGetVolumeInfoResp, kDataGetVolumeInfoResp);
  // Tested before r.ok() so that a different verb is reported as a protocol violation, whatever
  // code the reader would give.
  if (r.receivedType() != VB_diGetVolumeInfoResp) return agent::kRcProtocolViolation;
  if (!r.ok()) return r.rc();
  if (r.u16(12) != 1) return agent::kRcProtocolViolation;
  std::string name;
  readText(r, 15, &name, kRestPathSize);
  if (!r.ok()) return r.rc();
  *volumeType = r.u8(14);
  memcpy(volumeName, name.c_str(), name.size() + 1);
  *response = r.u16(19);
  return 0;
}

// A missing buffer is taken as a lost connection and tested before packing, which writes to it.
// The senders below follow the same pattern, and a packing error sends nothing.
int dicuSendRestoreResp(Sess_o* agentSess, const RestoreResp& resp) {
  uint8_t* verb = agentSess->sessGetBufferP();
  if (verb == nullptr) return agent::kRcDisconnected;
  int rc = dicuPackRestoreResp(verb, resp);
  return rc != 0 ? rc : sendAndFlush(agentSess, verb);
}

int dicuSendFileExist(Sess_o* agentSess, const FileExist& prompt) {
  uint8_t* verb = agentSess->sessGetBufferP();
  if (verb == nullptr) return agent::kRcDisconnected;
  int rc = dicuPackFileExist(verb, prompt);
  return rc != 0 ? rc : sendAndFlush(agentSess, verb);
}

int dicuSendMediaMount(Sess_o* agentSess, const MediaMount& prompt) {
  uint8_t* verb = agentSess->sessGetBufferP();
  if (verb == nullptr) return agent::kRcDisconnected;
  int rc = dicuPackMediaMount(verb, prompt);
  return rc != 0 ? rc : sendAndFlush(agentSess, verb);
}

// Sends the question only; call dicuGetVolumeInfoResp() afterwards to collect the answer.
int dicuGetVolumeInfoReq(Sess_o* agentSess, uint8_t volumeOrder, uint8_t volumeNumber) {
  uint8_t* verb = agentSess->sessGetBufferP();
  if (verb == nullptr) return agent::kRcDisconnected;
  int rc = dicuPackGetVolumeInfo(verb, volumeOrder, volumeNumber);
  return rc != 0 ? rc : sendAndFlush(agentSess, verb);
}

int dicuGetVolumeInfoResp(Sess_o* agentSess, uint8_t* volumeType, char* volumeName,
                          int* response) {
  uint8_t* verb = nullptr;
  int rc = agentSess->sessRecvVerb(&verb);
  // A negative receive code becomes kRcDisconnected and a positive one is passed on as it is. On 0
  // the verb must be the volume answer; any other type ends as a protocol violation.
  if (rc < 0) return agent::kRcDisconnected;
  if (rc > 0) return rc;
  return dicuUnpackGetVolumeInfoResp(verb, volumeType, volumeName, response);
}

}  // namespace dicu
