/*
 * Turns backup, database backup, include-exclude and preview verbs into request structs, and packs
 * and sends the answers to some of them. Each unpacker reads into a local struct through an
 * AgentVerbReader, which remembers a failure, and hands the struct over only if the whole verb was
 * good. Packers write through an AgentVerbWriter and return the code of its finish. The send
 * functions pack straight into the session's buffer, so they need a live session, and they send
 * nothing when packing fails.
 */
#include "programs/vltagent/dicu/backup_verbs.h"

#include "common/comm/session.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/dicu/answer_verbs.h"

namespace dicu {

namespace {

constexpr uint32_t kLenBeginBackupResp = 52;
constexpr uint32_t kLenBackup = 186;
constexpr uint32_t kDataBackupDb = 21;
constexpr uint32_t kLenBackupDbResp = 23;
constexpr uint32_t kDataGetIEInfo = 38;
constexpr uint32_t kDataInclExcl = 36;
constexpr uint32_t kLenPreview = 69;

// Joins two big-endian halves, so 0x0001 and 0x0002 give 0x00010002. The cast comes before the
// shift because a high half of 0x8000 or more would overflow a signed int.
uint32_t u32(const AgentVerbReader& r, uint32_t at) {
  return (static_cast<uint32_t>(r.u16(at)) << 16) | r.u16(at + 2);
}

// Reduces any nonzero byte to 1, so 255 and 1 read the same. Bytes that carry more than yes or no,
// such as backupType, are read with u8 and keep their value.
uint8_t flag(const AgentVerbReader& r, uint32_t at) { return r.u8(at) != 0 ? 1 : 0; }

// Ends each unpacker: reports the reader's collected result and traces the failure under the given
// name. Reads after a failure need no check of their own because the result is examined here.
int finishUnpack(const AgentVerbReader& r, const char* function) {
  if (!r.ok() && TR_VERBINFO) trPrintf(__FILE__, __LINE__, "%s(): invalid verb\n", function);
  return r.rc();
}

// Completes the verb and changes one code on the way: a protocol violation from the writer becomes
// kRcBadVerb, and other results pass through unchanged.
int finished(AgentVerbWriter& w, uint32_t type, uint32_t total = 0) {
  int rc = w.finish(type, total);
  return rc == agent::kRcProtocolViolation ? agent::kRcBadVerb : rc;
}

// Shared path of the send functions. The argument goes through an untyped pointer, so the pack
// function must cast it back to exactly the type the caller passed. It is used before this
// returns, so a caller's local is enough.
int sendPacked(Sess_o* agentSess, int (*pack)(uint8_t*, const void*), const void* arg,
               bool flush) {
  uint8_t* verb = agentSess != nullptr ? agentSess->sessGetBufferP() : nullptr;
  // A missing session and a session without a buffer give the same code, and pack is not called.
  if (verb == nullptr) return agent::kRcDisconnected;
  int rc = pack(verb, arg);
  if (rc == 0) rc = dicuSendVerb(agentSess, verb);
  // Reached only after a successful send, so an earlier error code is not overwritten by the
  // flush.
  if (rc == 0 && flush) rc = agentSess->sessFlushVerb();
  return rc;
}

}  // namespace

int dicuPackBeginBackupResp(uint8_t* verb, const BeginBackupResp& p) {
  AgentVerbWriter w(verb, kLenBeginBackupResp, kLenBeginBackupResp);
  w.u8(14, p.compression);
  w.u8(15, p.compressAlways);
  w.u8(16, p.skipNTPermissions);
  w.u8(17, p.skipNTSecurity);
  w.u8(18, p.incrSpeed);
  w.u8(19, p.tapePrompt);
  w.u8(20, p.backupRegistry);
  // Texts enter the data area in the order of these calls, so domainList comes before
  // archDescription.
  w.text(21, p.domainList.c_str());
  // The eight flags fill 25 to 32, right up to the next reference at 33.
  for (int i = 0; i < 8; ++i) w.u8(25 + static_cast<uint32_t>(i), p.forced[i]);
  w.text(33, p.archDescription.c_str());
  w.u8(37, p.archSymLink);
  w.u8(38, 0);
  w.u8(39, p.snapProviderFs);
  return finished(w, VB_diBeginBackupResp);
}

// Fixed offsets are read one by one; a text takes four bytes there, a 16-bit offset and a 16-bit
// length. The last field read is at 169, and the fixed part runs on to 186.
int dicuUnpackBackupRequest(const uint8_t* verb, BackupRequest* out) {
  AgentVerbReader r(verb, VB_diBackup, kLenBackup, kLenBackup);
  BackupRequest g;
  g.confirms = r.u16(14);
  r.text(16, &g.node, 65);
  r.text(20, &g.fs, 1025);
  r.text(24, &g.hl, 1025);
  r.text(28, &g.ll, 256);
  g.backupType = r.u8(32);
  g.fullyWildcarded = flag(r, 33);
  g.wildcarded = flag(r, 34);
  g.isSubdirsIncluded = flag(r, 35);
  g.backupVolInfo = flag(r, 36);
  g.dirsOnly = flag(r, 37);
  g.filesOnly = flag(r, 38);
  g.journaled = flag(r, 39);
  g.solveSparseTree = flag(r, 40);
  r.text(41, &g.archDescription, 256);
  g.deleteAfterArchive = flag(r, 45);
  g.isEntireFilespace = flag(r, 46);
  g.isRootDir = flag(r, 47);
  g.compression = flag(r, 48);
  g.compressAlways = flag(r, 49);
  g.skipNTPermissions = flag(r, 50);
  g.skipNTSecurity = flag(r, 51);
  g.incrSpeed = r.u8(52);
  g.tapePrompt = flag(r, 53);
  // The class name is read only when it holds more than one byte.
  if (r.ok() && r.u16(56) > 1) r.text(54, &g.overrideInclExclList, 31);
  g.backHives = u32(r, 58);
  g.backupRegistry = flag(r, 62);
  g.objectType = u32(r, 63);
  g.archSymLink = r.u8(67);
  g.imageTOC = flag(r, 68);
  g.finished = flag(r, 69);
  g.dRecover = flag(r, 70);
  g.txnFilesOnly = r.u8(71);
  r.text(72, &g.DRImageDestination, 1025);
  r.text(76, &g.driveLetter, 256);
  g.qelType = u32(r, 80);
  r.text(84, &g.qelInstanceName, 65);
  g.nlsMsgId = u32(r, 88);
  g.bumpSpecsCount = r.u8(92);
  g.actionType = u32(r, 93);
  r.text(97, &g.vdmCfgPath, 1280);
  r.text(101, &g.optFilePath, 1280);
  r.text(105, &g.virtualFS, 1025);
  r.text(109, &g.virtualHL, 1025);
  // The two halves of the group id stay separate here and are not joined into a 64-bit value.
  g.parentGroupIdHi = u32(r, 113);
  g.parentGroupIdLo = u32(r, 117);
  g.isRemoteNode = flag(r, 121);
  r.text(122, &g.remoteNodeName, 1025);
  r.text(126, &g.remoteNodeHlAddress, 1025);
  r.text(130, &g.remoteNodeLlAddress, 1025);
  r.text(134, &g.request, 1025);
  r.text(138, &g.backupXML, 1025);
  r.text(142, &g.providerId, 1025);
  g.vssBackupType = r.u8(146);
  g.isPartialFileSupport = flag(r, 147);
  g.backupDestination = r.u8(148);
  g.isBackupPreview = flag(r, 149);
  g.isUseVSS = flag(r, 150);
  r.text(151, &g.kvdMC, 31);
  r.text(155, &g.localMC, 31);
  g.vssBitMap = u32(r, 159);
  g.bIsFSCaseSensitive = flag(r, 163);
  r.text(164, &g.macHfsFsName, 256);
  g.bIsMacHfsFS = flag(r, 168);
  g.diffSnapshotType = r.u8(169);
  // The caller's struct is assigned only past this point, so after a failure it keeps what it held
  // before.
  if (finishUnpack(r, "dicuGetBackupRequest") != 0) return r.rc();
  *out = std::move(g);
  return 0;
}

int dicuUnpackBackupDbRequest(const uint8_t* verb, BackupDbRequest* out) {
  AgentVerbReader r(verb, VB_diBackupDb, kDataBackupDb, kDataBackupDb);
  BackupDbRequest g;
  r.text(14, &g.dbConfigName, 255);
  g.backupType = r.u8(18);
  g.copyType = r.u8(19);
  g.preview = r.u8(20) != 0 ? 1 : 0;
  if (finishUnpack(r, "dicuGetBackupDbRequest") != 0) return r.rc();
  *out = std::move(g);
  return 0;
}

int dicuPackBackupDbResp(uint8_t* verb, uint64_t total) {
  AgentVerbWriter w(verb, kLenBackupDbResp, kLenBackupDbResp);
  // The total goes out high word first: 0x300000004 puts 3 at 14 and 4 at 18.
  w.u32(14, static_cast<uint32_t>(total >> 32));
  w.u32(18, static_cast<uint32_t>(total));
  return finished(w, VB_diBackupDbResp);
}

int dicuUnpackGetIEInfo(const uint8_t* verb, IEInfoRequest* out) {
  AgentVerbReader r(verb, VB_diGetIEInfo, kDataGetIEInfo, kDataGetIEInfo);
  IEInfoRequest g;
  g.fsType = r.u8(14);
  g.type = r.u8(15);
  g.funcType = r.u8(16);
  g.nodeType = r.u8(17);
  r.text(18, &g.fullName, 1280);
  if (finishUnpack(r, "dicuGetIEInfoRequest") != 0) return r.rc();
  *out = std::move(g);
  return 0;
}

int dicuPackGetIEInfoResp(uint8_t* verb, const char* pattern, const char* srcFile) {
  // The length is the fixed part and the texts: the session's verbs end at
  // 32,768 bytes, so no larger length is claimed.
  AgentVerbWriter w(verb, kDataGetIEInfo, kDataGetIEInfo);
  w.text(14, pattern);
  w.text(18, srcFile);
  return finished(w, VB_diGetIEInfoResp);
}

int dicuUnpackInclExcl(const uint8_t* verb, InclExclRequest* out) {
  AgentVerbReader r(verb, VB_diInclExcl, kDataInclExcl, kDataInclExcl);
  InclExclRequest g;
  g.mode = r.u8(14);
  g.function = r.u8(15);
  r.text(16, &g.pattern, 9728);
  if (finishUnpack(r, "dicuGetInclExclRequest") != 0) return r.rc();
  *out = std::move(g);
  return 0;
}

// Many fields match those of the backup request but lie at other offsets. There is no confirms
// count, so node is at 14 instead of 16, and dirsOnly is at 34 instead of 37. Offsets must not be
// copied from one to the other.
int dicuUnpackPreview(const uint8_t* verb, PreviewRequest* out) {
  AgentVerbReader r(verb, VB_diPreview, kLenPreview, kLenPreview);
  PreviewRequest g;
  r.text(14, &g.node, 65);
  r.text(18, &g.fs, 1025);
  r.text(22, &g.hl, 1025);
  r.text(26, &g.ll, 256);
  g.backupType = r.u8(30);
  g.fullyWildcarded = flag(r, 31);
  g.wildcarded = flag(r, 32);
  g.isSubdirsIncluded = flag(r, 33);
  g.dirsOnly = flag(r, 34);
  g.filesOnly = flag(r, 35);
  g.solveSparseTree = flag(r, 36);
  g.isEntireFilespace = flag(r, 37);
  g.objectType = u32(r, 38);
  g.finished = flag(r, 42);
  r.text(43, &g.driveLetter, 256);
  g.filter = r.u8(47);
  g.isFirst = flag(r, 48);
  r.text(49, &g.prevFileName, 1024);
  if (finishUnpack(r, "dicuGetPreviewRequest") != 0) return r.rc();
  *out = std::move(g);
  return 0;
}

int dicuSendBeginBackupResp(Sess_o* agentSess, const BeginBackupResp& resp) {
  return sendPacked(
      agentSess,
      [](uint8_t* v, const void* a) {
        return dicuPackBeginBackupResp(v, *static_cast<const BeginBackupResp*>(a));
      },
      &resp, true);
}

// The only send here that does not flush, so a caller that needs the answer to leave at once must
// flush the session itself.
int dicuSendBackupDbResp(Sess_o* agentSess, uint64_t total) {
  return sendPacked(
      agentSess,
      [](uint8_t* v, const void* a) {
        return dicuPackBackupDbResp(v, *static_cast<const uint64_t*>(a));
      },
      &total, false);
}

int dicuSendGetIEInfoResp(Sess_o* agentSess, const char* pattern, const char* srcFile) {
  // The pack function takes a single pointer, so the two texts travel together. Only their
  // addresses are held, and the strings must last until the call returns.
  struct Texts {
    const char* pattern;
    const char* srcFile;
  } texts{pattern, srcFile};
  return sendPacked(
      agentSess,
      [](uint8_t* v, const void* a) {
        const auto* t = static_cast<const Texts*>(a);
        return dicuPackGetIEInfoResp(v, t->pattern, t->srcFile);
      },
      &texts, true);
}

}  // namespace dicu
