#include "common/comm/inter_client_verbs.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <vector>

#include "common/comm/c2c_session.h"
#include "common/comm/session.h"
#include "common/core/anchor.h"
#include "common/core/thread_manager.h"
#include "common/messages/code_set.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/big_endian.h"
#include "common/verbs/code_sets.h"

namespace {

// Fixed lengths (header included) and where the data areas start.
constexpr uint32_t kLenRequestConnection = 30;
constexpr uint32_t kLenRequestConnectionResp = 36;
constexpr uint32_t kLenIdentify = 46, kDataIdentify = 45;
constexpr uint32_t kLenIdentifyResp = 203;
constexpr uint32_t kLenSignOn = 72;
constexpr uint32_t kLenSignOnResp = 45;
constexpr uint32_t kLenSignOnAuthEx = 38;
constexpr uint32_t kLenAuthResultEx = 46;
constexpr uint32_t kLenPing = 30;
constexpr uint32_t kLenBeginTxn = 30;
constexpr uint32_t kLenEndTxn = 33;
constexpr uint32_t kLenResponse = 32;
constexpr uint32_t kLenKillProcess = 32;
constexpr uint32_t kLenDisconnect = 30;
constexpr uint32_t kLenBeginRestore = 30;
constexpr uint32_t kLenBeginRestoreResp = 54, kDataBeginRestoreResp = 53;
constexpr uint32_t kLenBackup = 186;
constexpr uint32_t kLenBackupResp = 66;
constexpr uint32_t kLenRestore = 297;
constexpr uint32_t kLenRestoreResp = 73;
constexpr uint32_t kLenStatsNew = 457;
constexpr uint32_t kStatsMiniStatStart = 185;
constexpr uint32_t kStatsMiniStatSize = 34;

constexpr uint32_t kMaxVerb = 32768;
constexpr uint8_t kExtendedCode = 8;
constexpr uint8_t kMagic = 0xA5;
constexpr int kRcBadText = -1;  // a text that does not convert, inside the packers

// Local text to UCS-2 big-endian units; false when it does not convert.
bool localToUcs2(const char* text, std::vector<uint8_t>* out) {
  out->clear();
  if (text == nullptr || text[0] == '\0') return true;
  size_t length = strlen(text);
  if (length > kMaxVerb) return false;
  std::vector<wchar_t> wide(length + 1);
  size_t bytes = 0;
  if (psLocalToUcs(text, length, wide.data(), wide.size() * sizeof(wchar_t), &bytes) != 0)
    return false;
  size_t chars = bytes / sizeof(wchar_t);
  std::vector<uint8_t> work(2 * chars + 2);
  Cvt2NfUcs(wide.data(), work.data());
  const auto* units = reinterpret_cast<const uint8_t*>(wide.data());
  out->assign(units, units + 2 * chars);
  return true;
}

// A verb being packed: the fixed part cleared, then the data area filled in
// field order.
class Packer {
 public:
  Packer(uint8_t* verb, uint32_t fixedLength, uint32_t dataStart)
      : verb_(verb), fixed_(fixedLength), dataStart_(dataStart) {
    memset(verb_, 0, fixedLength);
  }
  void u8(uint32_t at, uint8_t value) { verb_[at] = value; }
  void u16(uint32_t at, uint16_t value) { SetTwo(verb_ + at, value); }
  void u32(uint32_t at, uint32_t value) { SetFour(verb_ + at, value); }
  void date(uint32_t at, const nfDate& value) { memcpy(verb_ + at, &value, sizeof value); }
  void bytes(uint32_t at, const uint8_t* data, uint32_t length) {
    if (rc_ != 0) return;
    if (data == nullptr) length = 0;
    if (dataStart_ + used_ + length > kMaxVerb || used_ + length > 0xFFFF) {
      rc_ = kIccuRcProtocol;
      return;
    }
    SetTwo(verb_ + at, static_cast<uint16_t>(used_));
    SetTwo(verb_ + at + 2, static_cast<uint16_t>(length));
    if (length > 0) memcpy(verb_ + dataStart_ + used_, data, length);
    used_ += length;
  }
  void byteText(uint32_t at, const char* text) {
    bytes(at, reinterpret_cast<const uint8_t*>(text), text != nullptr ? strlen(text) : 0);
  }
  void text(uint32_t at, const char* local) {
    if (rc_ != 0) return;
    std::vector<uint8_t> units;
    if (!localToUcs2(local, &units)) {
      rc_ = kRcBadText;
      return;
    }
    bytes(at, units.data(), static_cast<uint32_t>(units.size()));
  }
  // Writes the header: 0, 109 for a text that did not convert, 113 for a
  // verb too long.
  int finish(uint32_t type) {
    if (rc_ == kRcBadText) return kIccuRcInvalid;
    if (rc_ != 0) return rc_;
    uint32_t total = fixed_ + used_;
    if (total > kMaxVerb) return kIccuRcProtocol;
    // A data area that starts inside the fixed part leaves the last bytes of
    // the total behind the data: they travel as zero.
    for (uint32_t at = dataStart_ + used_; at < total; ++at) verb_[at] = 0;
    verb_[0] = 0;
    verb_[1] = 0;
    verb_[2] = kExtendedCode;
    verb_[3] = kMagic;
    SetFour(verb_ + 4, type);
    SetFour(verb_ + 8, total);
    return 0;
  }

 private:
  uint8_t* verb_;
  uint32_t fixed_;
  uint32_t dataStart_;
  uint32_t used_ = 0;
  int rc_ = 0;
};

// A received verb being unpacked. Every read stays inside the verb's own
// length, which the constructor checks against the fixed part; a failed read
// sets the result and every later read is a no-op.
class Unpacker {
 public:
  Unpacker(const uint8_t* verb, uint32_t type, uint32_t fixedLength, uint32_t dataStart,
           int mismatchRc)
      : verb_(verb), dataStart_(dataStart) {
    if (verb == nullptr) {
      rc_ = kIccuRcInvalid;
      return;
    }
    if (verb[2] != kExtendedCode || GetFour(verb + 4) != type) {
      rc_ = mismatchRc;
      return;
    }
    length_ = GetFour(verb + 8);
    if (verb[3] != kMagic || length_ < fixedLength || length_ > kMaxLargeVerb) rc_ = kIccuRcProtocol;
  }
  int rc() const { return rc_; }
  bool ok() const { return rc_ == 0; }
  void fail(int rc) {
    if (rc_ == 0) rc_ = rc;
  }

  uint8_t u8(uint32_t at) const { return ok() ? verb_[at] : 0; }
  uint16_t u16(uint32_t at) const { return ok() ? GetTwo(verb_ + at) : 0; }
  uint32_t u32(uint32_t at) const { return ok() ? GetFour(verb_ + at) : 0; }
  uint64_t u64(uint32_t at) const {
    return (static_cast<uint64_t>(u32(at)) << 32) | u32(at + 4);
  }
  void date(uint32_t at, nfDate* out) const {
    if (ok()) memcpy(out, verb_ + at, sizeof *out);
  }
  void raw(uint32_t at, void* out, uint32_t length) const {
    if (ok()) memcpy(out, verb_ + at, length);
  }

  // The referenced bytes; null (and 113) when the reference leaves the verb.
  const uint8_t* ref(uint32_t at, uint16_t* length) {
    if (!ok()) return nullptr;
    uint32_t offset = GetTwo(verb_ + at);
    *length = GetTwo(verb_ + at + 2);
    if (dataStart_ + offset + *length > length_) {
      if (TR_C2C)
        trPrintf(__FILE__, __LINE__,
                 "iccu: reference at byte %u (offset %u, length %u) leaves the verb of %u bytes\n",
                 at, offset, *length, length_);
      fail(kIccuRcProtocol);
      return nullptr;
    }
    return verb_ + dataStart_ + offset;
  }
  // The referenced bytes with a terminator into out (room bytes).
  void byteText(uint32_t at, char* out, uint32_t room) {
    uint16_t length = 0;
    const uint8_t* field = ref(at, &length);
    if (field == nullptr) return;
    if (length >= room) {
      fail(kIccuRcProtocol);
      return;
    }
    memcpy(out, field, length);
    out[length] = '\0';
  }
  void bytes(uint32_t at, uint8_t* out, uint32_t room, uint16_t* outLength) {
    uint16_t length = 0;
    const uint8_t* field = ref(at, &length);
    if (field == nullptr) return;
    if (length > room) {
      fail(kIccuRcProtocol);
      return;
    }
    if (length > 0) memcpy(out, field, length);
    *outLength = length;
  }
  // UCS-2 text converted to local text into out (room bytes, terminator
  // included): 113 for an odd length, a text that does not convert or one
  // longer than the room.
  void text(uint32_t at, char* out, uint32_t room) {
    uint16_t length = 0;
    const uint8_t* field = ref(at, &length);
    if (field == nullptr) return;
    if (length % 2 != 0) {
      fail(kIccuRcProtocol);
      return;
    }
    uint32_t units = length / 2u;
    // The units, then a zero unit, widened in place by Cvt2PsUcs.
    std::vector<wchar_t> wide(units + 1, 0);
    memcpy(wide.data(), field, length);
    Cvt2PsUcs(wide.data());
    // The wide form stops at a zero unit inside the text: take what it kept.
    size_t chars = wcsnlen(wide.data(), units);
    std::vector<char> local(chars * MB_LEN_MAX + 1);
    if (psUcsToLocal(wide.data(), chars, local.data(), local.size()) != 0) {
      fail(kIccuRcProtocol);
      return;
    }
    size_t n = strlen(local.data());
    if (n >= room) {
      if (TR_C2C)
        trPrintf(__FILE__, __LINE__, "iccu: text at byte %u of %zu bytes exceeds its %u\n", at, n,
                 room);
      fail(kIccuRcProtocol);
      return;
    }
    memcpy(out, local.data(), n + 1);
  }

 private:
  static constexpr uint32_t kMaxLargeVerb = 0x100000;
  const uint8_t* verb_;
  uint32_t dataStart_;
  uint32_t length_ = 0;
  int rc_ = 0;
};

int packEmpty(uint8_t* verb, uint32_t type, uint32_t length, uint16_t version) {
  if (verb == nullptr) return kIccuRcInvalid;
  Packer p(verb, length, length);
  p.u16(12, version);
  return p.finish(type);
}

// Unpacks into a copy of the caller's record, so that a failure leaves the
// record as it was and a field the verb does not carry keeps its value.
template <typename Record, typename Fill>
int unpackInto(Record* out, Fill fill) {
  if (out == nullptr) return kIccuRcInvalid;
  std::unique_ptr<Record> work(new (std::nothrow) Record);
  if (work == nullptr) return kIccuRcNoMemory;
  memcpy(work.get(), out, sizeof(Record));
  int rc = fill(work.get());
  if (rc == 0) memcpy(out, work.get(), sizeof(Record));
  return rc;
}

}  // namespace

// ---- Packers ----------------------------------------------------------------------------------

int iccuPackConnectionRequest(uint8_t* verb) {
  return packEmpty(verb, VB_diRequestConnection, kLenRequestConnection, 0);
}
int iccuPackDisconnect(uint8_t* verb) { return packEmpty(verb, VB_diDisconnect, kLenDisconnect, 1); }
int iccuPackPing(uint8_t* verb) { return packEmpty(verb, VB_diPing, kLenPing, 1); }
int iccuPackBeginTxn(uint8_t* verb) { return packEmpty(verb, VB_diBeginTxn, kLenBeginTxn, 1); }
int iccuPackDiBeginRestore(uint8_t* verb) {
  return packEmpty(verb, VB_diBeginRestore, kLenBeginRestore, 0);
}

int iccuPackIdentify(uint8_t* verb, const char* nodeName, const char* multiNodeName) {
  if (verb == nullptr) return kIccuRcInvalid;
  Packer p(verb, kLenIdentify, kDataIdentify);
  p.u16(12, 1);
  p.u16(14, CS_ASCII);
  p.text(18, nodeName);
  p.text(22, multiNodeName);
  return p.finish(VB_diIdentify);
}

int iccuPackSignOn(uint8_t* verb, const char* id) {
  if (verb == nullptr) return kIccuRcInvalid;
  Packer p(verb, kLenSignOn, kLenSignOn);
  p.u16(12, 1);
  p.text(14, id);
  return p.finish(VB_diSignOn);
}

int iccuPackSignOnAuthEx(uint8_t* verb, const uint8_t* nodeMsg, uint16_t nodeMsgLength,
                         const uint8_t* userMsg, uint16_t userMsgLength) {
  if (verb == nullptr) return kIccuRcInvalid;
  Packer p(verb, kLenSignOnAuthEx, kLenSignOnAuthEx);
  p.bytes(14, nodeMsg, nodeMsgLength);
  p.bytes(18, userMsg, userMsgLength);
  return p.finish(VB_diSignOnAuthEx);
}

int iccuPackEndTxn(uint8_t* verb, uint8_t vote, uint16_t reason) {
  if (verb == nullptr) return kIccuRcInvalid;
  Packer p(verb, kLenEndTxn, kLenEndTxn);
  p.u16(12, 1);
  p.u8(14, vote);
  p.u16(15, reason);
  return p.finish(VB_diEndTxn);
}

int iccuPackResponse(uint8_t* verb, uint16_t resp) {
  if (verb == nullptr) return kIccuRcInvalid;
  Packer p(verb, kLenResponse, kLenResponse);
  p.u16(12, 1);
  p.u16(14, resp);
  return p.finish(VB_diResponse);
}

int iccuPackKillProcess(uint8_t* verb, uint16_t abortCode) {
  if (verb == nullptr) return kIccuRcInvalid;
  Packer p(verb, kLenKillProcess, kLenKillProcess);
  p.u16(12, 1);
  p.u16(14, abortCode);
  return p.finish(VB_diKillProcess);
}

int iccuPackDiBackup(uint8_t* verb, const diBackupReq_t* r) {
  if (verb == nullptr || r == nullptr) return kIccuRcInvalid;
  Packer p(verb, kLenBackup, kLenBackup);
  p.u16(12, 0);
  p.u16(14, r->confirms);
  p.text(16, r->node);
  p.text(20, r->fs);
  p.text(24, r->hl);
  p.text(28, r->ll);
  p.u8(32, r->backupType);
  p.u8(33, r->fullyWildcarded);
  p.u8(34, r->wildcarded);
  p.u8(35, r->isSubdirsIncluded);
  p.u8(36, r->backupVolInfo);
  p.u8(37, r->dirsOnly);
  p.u8(38, r->filesOnly);
  p.u8(39, r->journaled);
  p.u8(40, r->solveSparseTree);
  p.text(41, r->archDescription);
  p.u8(45, r->deleteAfterArchive);
  p.u8(46, r->isEntireFilespace);
  p.u8(47, r->isRootDir);
  p.u8(48, r->compression);
  p.u8(49, r->compressAlways);
  p.u8(50, r->skipNTPermissions);
  p.u8(51, r->skipNTSecurity);
  p.u8(52, r->incrSpeed);
  p.u8(53, r->tapePrompt);
  p.text(54, r->overrideInclExclList);
  p.u32(58, r->backHives);
  p.u8(62, r->backupRegistry);
  p.u32(63, r->objectType);
  p.u8(67, r->archSymLink);
  p.u8(68, r->imageTOC);
  p.u8(69, r->finished);
  p.u8(70, r->dRecover);
  p.u8(71, r->txnFilesOnly);
  p.text(72, r->DRImageDestination);
  p.text(76, r->driveLetter);
  p.u32(80, 0);             // xopType
  p.bytes(84, nullptr, 0);  // xopInstanceName
  p.u32(88, r->nlsMsgId);
  p.u8(92, r->bumpSpecsCount);
  p.u32(93, r->actionType);
  p.text(97, r->vdmCfgPath);
  p.text(101, r->optFilePath);
  p.text(105, r->virtualFS);
  p.text(109, r->virtualHL);
  p.u32(113, r->parentGroupIdHi);
  p.u32(117, r->parentGroupIdLo);
  p.u8(121, r->isRemoteNode);
  p.text(122, r->remoteNodeName);
  p.text(126, r->remoteNodeHlAddress);
  p.text(130, r->remoteNodeLlAddress);
  p.text(134, r->request);
  p.text(138, r->backupXML);
  p.text(142, r->providerId);
  p.u8(146, r->vssBackupType);
  p.u8(147, r->isPartialFileSupport);
  p.u8(148, r->backupDestination);
  p.u8(149, r->isBackupPreview);
  p.u8(150, r->isUseVSS);
  p.text(151, r->kvdMC);
  p.text(155, r->localMC);
  p.u32(159, r->vssBitMap);
  p.u8(163, r->bIsFSCaseSensitive);
  p.text(164, r->macHfsFsName);
  p.u8(168, r->bIsMacHfsFS);
  p.u8(169, r->diffSnapshotType);
  return p.finish(VB_diBackup);
}

int iccuPackDiRestore(uint8_t* verb, const diRestoreReq_t* r) {
  if (verb == nullptr || r == nullptr) return kIccuRcInvalid;
  Packer p(verb, kLenRestore, kLenRestore);
  p.u16(12, 1);
  p.text(14, r->node);
  p.u16(18, r->confirms);
  p.text(20, r->fsName);
  p.text(24, r->hl);
  p.text(28, r->ll);
  p.text(32, r->destination);
  p.u8(36, r->restoreType);
  p.u32(37, r->vltObjectType);
  p.u8(41, r->finished);
  p.u32(42, r->fsID);
  p.u32(46, r->versIdHi);
  p.u32(50, r->versIdLo);
  for (uint32_t i = 0; i < 5; ++i) p.u32(54 + 4 * i, r->restoreOrder[i]);
  p.u8(74, r->objState);
  p.bytes(75, r->objInfo, r->objInfoLength);
  p.u8(79, r->fullyWildcarded);
  p.u8(80, r->wildcarded);
  p.u8(81, r->procSubDirs);
  p.u8(82, r->restEntireFileSpace);
  p.u8(83, r->restoreVolInfo);
  p.u8(84, r->replaceFile);
  p.u8(85, r->overwrite);
  p.u8(86, r->restoreIfNewer);
  p.u8(87, r->dirsOnly);
  p.u8(88, r->filesOnly);
  p.u8(89, r->preservePath);
  p.date(90, r->pitDate);
  p.u8(97, r->skipNTPermissions);
  p.u8(98, r->skipNTSecurity);
  p.u8(99, r->tapePrompt);
  p.text(100, r->descr);
  p.u32(104, r->restHives);
  p.u8(108, r->regActivate);
  p.u32(109, r->imageSizeHi);
  p.u32(113, r->imageSizeLo);
  p.u8(117, r->imageIncremental);
  p.u8(118, r->imageDeleteFiles);
  p.date(119, r->imageInsertDate);
  p.text(126, r->objectSetName);
  p.u8(130, r->bsIsLocal);
  p.u8(131, r->groupType);
  p.u32(132, r->groupObjIdHi);
  p.u32(136, r->groupObjIdLo);
  p.text(140, r->baseObjInfo);
  for (uint32_t i = 0; i < 5; ++i) p.u32(144 + 4 * i, r->baseRestoreOrder[i]);
  p.date(164, r->insDate);
  p.u8(171, r->bIsGroupLeader);
  p.u32(172, r->tocSetToken);
  p.u32(176, r->nlsMsgId);
  p.byteText(180, r->groupPathName);
  p.u32(184, r->xopType);
  p.byteText(188, r->xopInstanceName);
  p.u8(192, r->bIsXopFile);
  p.u8(193, r->bActivatedb);
  p.u8(194, r->bApplyLogs);
  p.u32(195, r->actionType);
  p.text(199, r->vdmCfgPath);
  p.text(203, r->optFilePath);
  p.bytes(207, r->qryRespData, r->qryRespDataLength);
  p.u32(211, r->backDelType);
  p.byteText(215, r->virtualFS);
  p.byteText(219, r->virtualHL);
  p.u8(223, r->eventType);
  p.text(224, r->requestToken);
  p.u32(228, r->vssBitMap);
  p.text(232, r->vssRMSList);
  p.text(236, r->vssRestOpts);
  p.date(240, r->fromDate);
  p.date(247, r->toDate);
  p.u8(254, r->isFromToSet);
  p.u8(255, r->bLockGroup);
  p.u8(256, r->bIsolateGroup);
  p.u8(257, r->bInplace);
  p.byteText(258, r->altKelbaseDbName);
  p.byteText(262, r->altKelbaseDbPath);
  p.byteText(266, r->altKelbasedbLogPath);
  p.byteText(270, r->altKelbasedbContPath);
  p.u8(274, r->bIsFSCaseSensitive);
  p.u8(275, r->bIsMacHfsFS);
  p.byteText(276, r->fromOwner);
  p.u8(280, r->bInstantRestore);
  return p.finish(VB_diRestore);
}

// ---- Unpackers --------------------------------------------------------------------------------

int iccuUnpackConnectionResp(const uint8_t* verb, uint16_t* resultCode, char* connectionData) {
  if (resultCode == nullptr || connectionData == nullptr) return kIccuRcInvalid;
  Unpacker u(verb, VB_diRequestConnectionResp, kLenRequestConnectionResp,
             kLenRequestConnectionResp, kIccuRcSequence);
  char data[kIccuConnectionDataSize] = {};
  uint16_t code = u.u16(18);
  if (u.ok() && code == 0) u.text(14, data, sizeof data);
  if (!u.ok()) return u.rc();
  *resultCode = code;
  if (code == 0) memcpy(connectionData, data, sizeof data);
  return 0;
}

int iccuUnpackIdentifyResp(const uint8_t* verb, diIdentifyResp_t* resp) {
  return unpackInto(resp, [verb](diIdentifyResp_t* r) {
    // Another type is refused like every other unpacker refuses it, so that
    // no caller goes on with an empty identity.
    Unpacker u(verb, VB_diIdentifyResp, kLenIdentifyResp, kLenIdentifyResp, kIccuRcProtocol);
    if (!u.ok()) return u.rc();
    r->verbVersion = u.u16(12);
    r->version = u.u8(14);
    u.date(15, &r->serverDateTime);
    u.text(22, r->serverName, sizeof r->serverName);
    u.text(26, r->serverType, sizeof r->serverType);
    r->serverVer = u.u16(30);
    r->serverRel = u.u16(32);
    r->serverLev = u.u16(34);
    r->serverSubLev = u.u16(36);
    u.text(38, r->agentPlatformName, sizeof r->agentPlatformName);
    r->agentPathMax = u.u32(42);
    r->agentNameMax = u.u32(46);
    r->agentVolNameMax = u.u32(50);
    r->agentFSNameMax = u.u32(54);
    r->agentDirDelimiter = static_cast<char>(u.u8(58));
    r->agentVolDelimiter = static_cast<char>(u.u8(59));
    r->agentNDSDelimiter = static_cast<char>(u.u8(60));
    r->agentServerDelimiter = static_cast<char>(u.u8(61));
    r->casePreserving = u.u8(62);
    r->caseInsensitive = u.u8(63);
    r->useDriveLetters = u.u8(64);
    r->useFsName = u.u8(65);
    u.raw(66, r->agentFuncMap, sizeof r->agentFuncMap);
    u.raw(82, r->funcMap, sizeof r->funcMap);
    r->anyMatchChar = static_cast<char>(u.u8(98));
    r->exactMatchChar = static_cast<char>(u.u8(99));
    r->agentCharSet = u.u16(100);
    r->serverCharSet = u.u16(102);
    u.text(104, r->owner, sizeof r->owner);
    u.text(108, r->machineName, sizeof r->machineName);
    u.text(112, r->authNodeName, sizeof r->authNodeName);
    r->authentication = u.u8(116);
    r->resultCode = u.u16(117);
    u.text(119, r->win32ComputerName, sizeof r->win32ComputerName);
    u.text(123, r->win32UserName, sizeof r->win32UserName);
    r->win32LocalSystemAcct = u.u8(127);
    r->isClusterEnabled = u.u8(128);
    r->bClusterDisksOnly = u.u8(129);
    r->isWin2000 = u.u8(130);
    u.raw(131, r->isSupported, sizeof r->isSupported);
    r->isDotNET = u.u8(135);
    r->proxyState = u.u8(136);
    r->isLocalBackupset = u.u8(137);
    u.text(138, r->SAName, sizeof r->SAName);
    u.text(142, r->SAType, sizeof r->SAType);
    r->SAVer = u.u16(146);
    r->SARel = u.u16(148);
    r->SALev = u.u16(150);
    r->SASubLev = u.u16(152);
    r->isLanFreeMode = u.u8(154);
    r->agentBuild = u.u8(155);
    r->agentMod = u.u8(156);
    r->clientView = u.u8(157);
    u.date(158, &r->lastBackupDate);
    r->lastBackupFiles = u.u32(165);
    r->cViewUpgradePrompt = u.u8(169);
    r->isSupportTombstoneReanimation = u.u8(170);
    r->isSupportIADRestore = u.u8(171);
    r->isReadOnlyDomainController = u.u8(172);
    r->isDomainController = u.u8(173);
    r->isADDSRunning = u.u8(174);
    r->isTierwinInstalled = u.u8(175);
    r->bSupportVssAsr = u.u8(176);
    r->isLanFreeInRetry = u.u8(177);
    r->isOnIA64 = u.u8(178);
    r->isRunningAsAdministrator = u.u8(179);
    u.byteText(180, r->agentPlatformVariant, sizeof r->agentPlatformVariant);
    r->isRapidkeepHubInstalled = u.u8(184);
    r->isRapidkeepServerInstalled = u.u8(185);
    r->isBootDriveFound = u.u8(186);
    return u.rc();
  });
}

int iccuUnpackSignOnResp(const uint8_t* verb, diSignOnResp_t* resp) {
  return unpackInto(resp, [verb](diSignOnResp_t* r) {
    Unpacker u(verb, VB_diSignOnResp, kLenSignOnResp, kLenSignOnResp, kIccuRcProtocol);
    u.text(14, r->platform, sizeof r->platform);
    r->resultCode = u.u16(18);
    r->regMethod = u.u8(20);
    r->compression = u.u8(21);
    r->encryption = u.u8(22);
    r->archDel = u.u8(23);
    r->backDel = u.u8(24);
    r->disasterBackDel = u.u8(25);
    r->authorityLevel = u.u16(26);
    r->isUnicode = u.u8(28);
    return u.rc();
  });
}

int iccuUnPackSignOnAuthEx(const uint8_t* verb, uint8_t* nodeMsg, uint16_t* nodeMsgLength,
                           uint8_t* userMsg, uint16_t* userMsgLength) {
  if (nodeMsg == nullptr || nodeMsgLength == nullptr || userMsg == nullptr ||
      userMsgLength == nullptr)
    return kIccuRcInvalid;
  Unpacker u(verb, VB_diSignOnAuthEx, kLenSignOnAuthEx, kLenSignOnAuthEx, kIccuRcProtocol);
  uint8_t node[kIccuAuthMsgSize], user[kIccuAuthMsgSize];
  uint16_t nodeLength = 0, userLength = 0;
  u.bytes(14, node, sizeof node, &nodeLength);
  u.bytes(18, user, sizeof user, &userLength);
  if (!u.ok()) return u.rc();
  memcpy(nodeMsg, node, nodeLength);
  memcpy(userMsg, user, userLength);
  *nodeMsgLength = nodeLength;
  *userMsgLength = userLength;
  return 0;
}

int iccuUnpackAuthResultEx(const uint8_t* verb, nfDate* lastAccessNode, nfDate* lastAccessUserid,
                           uint8_t* resultCodeNode, uint8_t* resultCodeUserid) {
  if (lastAccessNode == nullptr || lastAccessUserid == nullptr || resultCodeNode == nullptr ||
      resultCodeUserid == nullptr)
    return kIccuRcInvalid;
  Unpacker u(verb, VB_diAuthResultEx, kLenAuthResultEx, kLenAuthResultEx, kIccuRcProtocol);
  if (!u.ok()) return u.rc();
  u.date(14, lastAccessNode);
  u.date(21, lastAccessUserid);
  *resultCodeNode = u.u8(28);
  *resultCodeUserid = u.u8(29);
  return 0;
}

int iccuUnpackEndTxn(const uint8_t* verb, uint8_t* vote, uint16_t* reason) {
  if (vote == nullptr || reason == nullptr) return kIccuRcInvalid;
  Unpacker u(verb, VB_diEndTxn, kLenEndTxn, kLenEndTxn, kIccuRcProtocol);
  if (!u.ok()) return u.rc();
  *vote = u.u8(14);
  *reason = u.u16(15);
  return 0;
}

int iccuUnpackDiBackupResp(const uint8_t* verb, diBackupResp_t* resp) {
  return unpackInto(resp, [verb](diBackupResp_t* r) {
    Unpacker u(verb, VB_diBackupResp, kLenBackupResp, kLenBackupResp, kIccuRcProtocol);
    u.text(14, r->fs, sizeof r->fs);
    u.text(18, r->hl, sizeof r->hl);
    u.text(22, r->ll, sizeof r->ll);
    r->fileSize = u.u64(26);
    r->type = u.u8(34);
    r->resultCode = u.u16(35);
    r->msgType = u.u8(37);
    u.text(38, r->reopenTime, sizeof r->reopenTime);
    return u.rc();
  });
}

int iccuUnpackDiBeginRestoreResp(const uint8_t* verb, diBeginRestoreResp_t* resp) {
  return unpackInto(resp, [verb](diBeginRestoreResp_t* r) {
    Unpacker u(verb, VB_diBeginRestoreResp, kLenBeginRestoreResp, kDataBeginRestoreResp,
               kIccuRcProtocol);
    r->replace = u.u8(14);
    r->tapePrompt = u.u8(15);
    r->procSubDirs = u.u8(16);
    r->skipNTPermissions = u.u8(17);
    r->skipNTSecurity = u.u8(18);
    r->replaceForced = u.u8(19);
    r->tapePromptForced = u.u8(20);
    r->procSubDirsForced = u.u8(21);
    r->skipNTPermsForced = u.u8(22);
    r->skipNTSecForced = u.u8(23);
    r->arDelPermitted = u.u8(24);
    u.text(25, r->dfltEvtLogRestDest, sizeof r->dfltEvtLogRestDest);
    r->imageIncremental = u.u8(29);
    r->imageDeleteFiles = u.u8(30);
    r->disableNQR = u.u8(31);
    r->disableNQRForced = u.u8(32);
    return u.rc();
  });
}

int iccuUnpackDiRestoreResp(const uint8_t* verb, diRestoreResp_t* resp) {
  return unpackInto(resp, [verb](diRestoreResp_t* r) {
    Unpacker u(verb, VB_diRestoreResp, kLenRestoreResp, kLenRestoreResp, kIccuRcProtocol);
    r->fsID = u.u32(14);
    u.text(18, r->srcHL, sizeof r->srcHL);
    u.text(22, r->srcLL, sizeof r->srcLL);
    u.text(26, r->destFS, sizeof r->destFS);
    u.text(30, r->destHL, sizeof r->destHL);
    u.text(34, r->destLL, sizeof r->destLL);
    r->fileSize = u.u64(38);
    r->type = u.u16(46);
    r->resultCode = u.u16(48);
    r->msgType = u.u8(50);
    u.text(51, r->reopenTime, sizeof r->reopenTime);
    r->compGroupType = u.u16(55);
    u.text(57, r->genericString, sizeof r->genericString);
    return u.rc();
  });
}

int iccuUnpackDiStatsNew(const uint8_t* verb, diStatsNew_t* stats) {
  if (verb == nullptr) return kIccuRcProtocol;
  return unpackInto(stats, [verb](diStatsNew_t* s) {
    Unpacker u(verb, VB_diStatsNew, kLenStatsNew, kLenStatsNew, kIccuRcProtocol);
    s->funcType = u.u8(14);
    s->objectsExamined = u.u32(15);
    s->objectsCompleted = u.u32(19);
    s->objectsFailed = u.u32(23);
    s->objectsDeleted = u.u32(27);
    u.date(31, &s->elapTime);
    s->transferRate = u.u64(38);
    s->aggrTransferRate = u.u64(46);
    s->aggrRateProgress = u.u32(54);
    s->networkRateProgress = u.u32(58);
    s->totalBytes = u.u64(62);
    u.text(70, s->lastErrMsg, sizeof s->lastErrMsg);
    u.text(74, s->statusMsg, sizeof s->statusMsg);
    s->validFlag = u.u32(78);
    s->completedFlag = u.u8(82);
    uint32_t count = u.u32(83);
    s->objectsExpired = u.u32(87);
    s->objectsRebound = u.u32(91);
    s->objectsUpdated = u.u32(95);
    s->postCompressBytes = u.u64(103);
    s->preCompressBytes = u.u64(111);
    s->compressRatio = u.u32(119);
    s->usingJournal = u.u8(127);
    if (s->usingJournal == 1) u.text(128, s->journaledFs, sizeof s->journaledFs);
    s->lanfreeEnabled = u.u8(132);
    if (s->lanfreeEnabled == 1) {
      s->VsAgntBytesSent = u.u64(133);
      s->VsAgntBytesRecv = u.u64(141);
      s->VsAgntDataBytesSent = u.u64(149);
      s->VsAgntDataBytesRecv = u.u64(157);
    }
    s->tsType = u.u8(184);
    // The fixed part has room for 8 records and the agent sends no more: a
    // larger count reads the 8 there are.
    if (count > kIccuMaxMiniStats) {
      if (TR_C2C)
        trPrintf(__FILE__, __LINE__, "iccuUnpackDiStatsNew(): %u tasklet records, reading %u\n",
                 count, kIccuMaxMiniStats);
      count = kIccuMaxMiniStats;
    }
    s->numMiniStat = count;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t at = kStatsMiniStatStart + i * kStatsMiniStatSize;
      iccuMiniStat_t& m = s->miniStatList[i];
      m.id = u.u32(at);
      m.value = u.u64(at + 4);
      u.text(at + 12, m.text1, sizeof m.text1);
      u.text(at + 16, m.text2, sizeof m.text2);
      u.text(at + 20, m.text3, sizeof m.text3);
      u.text(at + 24, m.text4, sizeof m.text4);
      m.value32 = u.u32(at + 28);
      m.flag1 = u.u8(at + 32);
      m.flag2 = u.u8(at + 33);
    }
    return u.rc();
  });
}

// ---- Requests -----------------------------------------------------------------------------

int icEndTxnC2C(C2C* c2c, int16_t handle, uint8_t vote, uint16_t reason) {
  if (c2c == nullptr) return kIccuRcInvalid;
  uint8_t* verb = c2c->C2CGetVerbBuffer(handle);
  if (verb == nullptr) return kC2CRcBadHandle;
  int rc = iccuPackEndTxn(verb, vote, reason);
  if (rc != 0) {
    if (TR_C2C)
      trPrintf(__FILE__, __LINE__, "%s Unable to pack VB_diEndTxn verb. RC: %d.\n", "icEndTxnC2C():",
               rc);
    return rc;
  }
  if (TR_C2C) trPrintf(__FILE__, __LINE__, "Sending the VB_diEndTxn verb. \n");
  rc = c2c->C2CSendVerbBuffer(handle);
  if (rc != 0 && TR_C2C)
    trPrintf(__FILE__, __LINE__, "%s Failed to send VB_diEndTxn verb. RC: %d.\n", "icEndTxnC2C():",
             rc);
  return rc;
}

int icEndTxn(Sess_o* sess, uint8_t vote, uint16_t reason) {
  if (sess == nullptr || sess->verbBuffer == nullptr) return kIccuRcInvalid;
  int rc = iccuPackEndTxn(sess->verbBuffer, vote, reason);
  if (rc != 0) {
    if (TR_C2C)
      trPrintf(__FILE__, __LINE__, "%s Unable to pack VB_diEndTxn verb. RC: %d.\n", "icEndTxn():",
               rc);
    return rc;
  }
  if (TR_C2C) trPrintf(__FILE__, __LINE__, "Sending the VB_diEndTxn verb. \n");
  rc = sess->sessSendVerb(sess->verbBuffer);
  if (rc == 0) rc = sess->sessFlushVerb();
  if (rc != 0 && TR_C2C)
    trPrintf(__FILE__, __LINE__, "%s Failed to send VB_diEndTxn verb. RC: %d.\n", "icEndTxn():",
             rc);
  return rc;
}

int icBackupSend(C2C* c2c, int16_t handle, const diBackupReq_t* request) {
  if (c2c == nullptr || request == nullptr) return kIccuRcInvalid;
  uint8_t* verb = c2c->C2CGetVerbBuffer(handle);
  if (verb == nullptr) return kC2CRcBadHandle;
  int rc = iccuPackBeginTxn(verb);
  if (rc == 0) rc = c2c->C2CSendVerbBuffer(handle);
  if (rc != 0) {
    if (TR_C2C)
      trPrintf(__FILE__, __LINE__, "icBackupSend(): C2CSendVerbBuffer() failed with rc=<%d>.\n", rc);
    return rc;
  }
  rc = iccuPackDiBackup(verb, request);
  if (rc == 0) {
    rc = c2c->C2CSendVerbBuffer(handle);
    if (rc != 0 && TR_C2C)
      trPrintf(__FILE__, __LINE__, "icBackupSend(): C2CSendVerbBuffer() failed with rc=<%d>.\n", rc);
  } else if (TR_C2C) {
    trPrintf(__FILE__, __LINE__, "icBackupSend(): iccuPackDiBackup() failed with rc=<%d>.\n", rc);
  }
  if (rc != 0) {
    int tempRc = icEndTxnC2C(c2c, handle, 2, static_cast<uint16_t>(rc));
    if (tempRc != 0 && TR_C2C)
      trPrintf(__FILE__, __LINE__, "icBackupSend(): icEndTxnC2C() failed, tempRc=<%d>.\n", tempRc);
  }
  return rc;
}

int icKillProcessSend(C2C* c2c, int16_t handle, uint16_t abortCode) {
  if (c2c == nullptr) return kIccuRcInvalid;
  uint8_t* verb = c2c->C2CGetVerbBuffer(handle);
  if (verb == nullptr) return kC2CRcBadHandle;
  int rc = iccuPackKillProcess(verb, abortCode);
  if (rc != 0) {
    if (TR_C2C)
      trPrintf(__FILE__, __LINE__, "icKillProcessSend(): iccuPackKillProcess() failed with rc=<%d>.\n",
               rc);
    return rc;
  }
  rc = c2c->C2CSendVerbBuffer(handle);
  if (rc != 0 && TR_C2C)
    trPrintf(__FILE__, __LINE__, "icKillProcessSend(): C2CSendVerbBuffer() failed with rc=<%d>.\n",
             rc);
  return rc;
}

int icGetAppAnchorObject(void** anchorObject) {
  if (anchorObject == nullptr) return kIccuRcInvalid;
  Thread_o* mgr = GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(0)) : nullptr;
  if (mgr == nullptr) return kIccuRcNoMemory;
  *anchorObject = mgr->returnTSD(mgr, 11);
  return 0;
}
