#include "common/backup/object_sender.h"

#include <cstring>
#include <string>

#include "common/backup/data_stream.h"
#include "common/backup/link_data.h"
#include "common/backup/net_attrib_header.h"
#include "common/comm/session.h"
#include "common/core/string_utils.h"
#include "common/files/attrib.h"
#include "common/files/file_answers.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/files/file_spec_names.h"
#include "common/localdb/dc_object.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/txn_block.h"
#include "common/options/client_options.h"
#include "common/platform/file_hooks.h"
#include "common/platform/files.h"
#include "common/platform/users.h"
#include "common/verbs/archive_verbs.h"
#include "common/verbs/attrib_net.h"
#include "common/verbs/backup_insert.h"
#include "common/verbs/backup_maint.h"
#include "common/verbs/query_resp.h"

namespace {

constexpr uint64_t kLargeFileRefresh = 104857600;  // 100 MiB
constexpr uint64_t kEstimateUnit = 1024;
constexpr uint64_t kEstimateRetryExtra = 102400;
constexpr uint64_t kLinkRetryExtra = 1024;
constexpr uint32_t kLongPathMap = 1024;
constexpr uint8_t kObjFile = 1;
constexpr uint8_t kObjDirectory = 2;
constexpr uint8_t kObjGroupLeader = 11;
constexpr uint16_t kFlagBit6 = 0x0040;
constexpr uint16_t kFlagCompressed = 0x0020;
constexpr uint16_t kFlagEncrypted = 0x0180;  // bits 7 and 8: every encrypted object
constexpr uint16_t kFlagAes = 0x0200;
constexpr uint16_t kFlagRealFsInHl = 0x0400;
constexpr uint16_t kArchUpdKind = 8;
constexpr uint16_t kBackUpdKind = 3;
constexpr uint8_t kFsTypeLinkLess = 57;  // its link size counts a terminating NUL
constexpr uint8_t kFsTypeDfs = 7;
constexpr uint8_t kAttribOwner = 8;
constexpr uint8_t kAttribOwnerAttribute = 39;
constexpr uint8_t kClientTypeNoCaseMap = 4;
constexpr uint8_t kRenameBit = 18;
constexpr uint8_t kObjDelta = 9;
constexpr uint8_t kSessDeltaCompression = 60;
constexpr uint8_t kSessDeltaAllowed = 2;
constexpr int kRcDeltaNotBuilt = 642;
constexpr int kRcDeltaCacheNotUpdated = 643;
constexpr int kRcDiskFull = 111;
constexpr int kMsgDeltaNotBuilt = 1328;
constexpr int kMsgCacheDiskFull = 1684;

bool isArchiveInsert(int action) {
  return action == 6 || action == 25 || action == 29 || action == 32;
}

bool isKnownAction(int action) {
  switch (action) {
    case 1: case 2: case 4: case 6: case 9: case 21: case 23: case 24: case 25: case 28:
    case 29: case 30: case 31: case 32: case 36:
      return true;
    default:
      return false;
  }
}

// 24 and 28 are archived when the migration server is another server than
// the one of the session's stanza.
bool migrationArchives(Sess_o* sess) {
  const clientOptions* opts = sessOptionsInForce(sess);
  if (opts == nullptr) return false;
  return strcmp(opts->migrateServer, opts->serverName) != 0;
}

bool sessionOwnerRow(int action) {
  return action == 6 || action == 24 || action == 25 || action == 28 || action == 29 ||
         action == 32;
}

// The owner name the verb carries; empty for action 36, which sends none.
std::string ownerOf(Sess_o* sess, int action, const Attrib* attrib, idObject_t* idObj) {
  if (action == 36) return std::string();
  if (action == 30) {
    const char* owner = sess->sessGetString(kAttribOwnerAttribute);
    return owner != nullptr ? owner : "";
  }
  if (sessionOwnerRow(action)) {
    const char* owner = sess->sessGetString(kAttribOwner);
    return owner != nullptr && owner[0] != '\0' ? owner : "root";
  }
  char name[kIdNameSize] = "";
  if (idObj != nullptr)
    idObjGetName(idObj, attrib->dep.uid, name, kIdUser);
  else
    GetSingleIDName(attrib->dep.uid, name, kIdUser);
  if (attrib->fs == kFsTypeDfs && action != 31) {
    char other[kIdNameSize] = "";
    if (fioUnixNumToName(attrib->dep.uid, other) == 0 && other[0] != '\0')
      memcpy(name, other, sizeof name);
  }
  return name;
}

void setFlags(TxnBlock* item) {
  uint16_t flags = item->attrib.flags & ~kFlagBit6;
  if (item->encrType != 0) {
    flags |= kFlagEncrypted;
    if ((item->encrType & 0x02) != 0)
      flags |= kFlagAes;
    else
      flags &= ~kFlagAes;
  } else {
    flags &= ~(kFlagEncrypted | kFlagAes);
  }
  if (item->compress != 0)
    flags |= kFlagCompressed;
  else
    flags &= ~kFlagCompressed;
  // No specification of this platform carries its real file-space name in
  // its path (no virtual file-space names here).
  flags &= ~kFlagRealFsInHl;
  item->attrib.flags = flags;
}

// Object type 2 for a directory (class 2 with sub-kind 8, or sub-kind 24), else 1.
uint8_t updateObjType(uint16_t type, bool mountPointCounts) {
  if ((type & kAttrKindMask) == kAttrKindDirectory && (type & kAttrPlaceMask) == kAttrPlaceOrdinary)
    return kObjDirectory;
  if (mountPointCounts && (type & kAttrPlaceMask) == kAttrPlaceMountPoint) return kObjDirectory;
  return kObjFile;
}

int renameStep(Sess_o* sess, fileSpec_t* spec, const Attrib* attrib) {
  const uint8_t type = updateObjType(attrib->type, false);
  if (sess->sessTestFuncMap(kRenameBit) != 0 && spec->doRenameAlways != 0)
    return cuBackRenameEnhanced(sess, spec->fsCsType, spec->fsID, type, spec->hl, spec->ll,
                                spec->newPathName, spec->newFileName, 1, '/');
  return cuBackRename(sess, spec->fsID, type, spec->hl, spec->ll, spec->newPathName,
                      spec->newFileName);
}

void zeroCounters(TxnBlock* item) {
  item->bytesSent = 0;
  item->bytesCompressed = 0;
}

// Swaps the alternate names in for the verb and back, once each.
struct AltNames {
  explicit AltNames(fileSpec_t* spec) : spec(spec), swapped(spec->useAltName != 0) {
    if (swapped) fmSwapAltName(spec);
  }
  void restore() {
    if (swapped) fmSwapAltName(spec);
    swapped = false;
  }
  ~AltNames() { restore(); }
  fileSpec_t* spec;
  bool swapped;
};

int sendLink(Sess_o* sess, TxnBlock* item, const char* fullName, txnCb callback, void* data) {
  uint64_t size = item->attrib.size;
  if (item->attrib.fs == kFsTypeLinkLess && size > 0) size--;
  uint64_t sent = 0;
  int rc = SendSymData(sess, fullName, callback, data, size, &sent);
  item->bytesSent = sent;
  item->bytesCompressed = sent;
  return rc;
}

// Sends the object with its verb and data once its object type is known.
int sendObject(Sess_o* sess, TxnBlock* item, txnCb callback, void* callbackData,
               dsConfirmSet* confirm, int compressAlways, fileSpec_t* altSpec, int useAlternate,
               uint8_t objType, int follow, const std::string& owner, const uint8_t* info,
               uint32_t infoLength, const uint8_t* token, AltNames& alt);

// Subfile processing of a file: asks the subfile object whether to send a
// delta, builds it (the file specification then names the delta file and is in
// subfile state 1) or keeps the file as a new base (state 2). 0, 642 when
// the delta cannot be built (message 1328 issued), 643 when the cache
// cannot record it.
int subfileStep(dcObject* dc, TxnBlock* item, const std::string& fullName, int useAlternate,
                int noSubfile, uint8_t* objType, uint8_t* token) {
  fileSpec_t* spec = item->fileSpec;
  const Attrib& a = item->attrib;
  std::memset(token, 0, kRecogTokenLength);
  int key = static_cast<int>(spec->deltaCacheKey);
  int rc = 0;
  uint8_t answer = dc->ccShouldDeltaEncode(dc, fullName.c_str(), useAlternate, &key, &rc,
                                           reinterpret_cast<uint32_t*>(token), static_cast<int>(spec->bIsFSCaseSensitive),
                                           fioIsEncrypted(&item->attrib), a.size, noSubfile);
  spec->deltaCacheKey = static_cast<uint32_t>(key);
  if (answer == 1) {
    char base[kPathMax + 64];
    char delta[kPathMax + 64];
    rc = dc->ccBaseName(dc, key, base, sizeof base);
    if (rc == 0) rc = dc->ccGetDeltaFileName(dc, delta, sizeof delta);
    if (rc == 0)
      rc = dc->ccGetFileType(dc, key) == kCcBlockedFile
               ? dc->dcBlock2Delta(dc, base, fullName.c_str(), delta, a.size)
               : dc->dcHPCPDiff(dc, base, fullName.c_str(), delta);
    if (rc != 0) {
      nlprintf(kMsgDeltaNotBuilt, fullName.c_str(), rc);
      return kRcDeltaNotBuilt;
    }
    uint64_t deltaSize = 0;
    dc->ccGetFileSize(dc, delta, &deltaSize);
    dc->ccMutexLock(dc, 1);
    rc = dc->ccUpdateCompression(dc, deltaSize, a.size, key);
    dc->ccMutexLock(dc, 0);
    if (rc < 0 || rc == 109) {
      if (TR_TXN) trPrintf(__FILE__, __LINE__, "Failed to update cache database %d\n", rc);
      if (!TEST_SAVEDELTAFILE.on) psFileRemove(delta, nullptr);
      return kRcDeltaCacheNotUpdated;
    }
    spec->deltaSent = 1;
    spec->deltaSize.hi = static_cast<uint32_t>(deltaSize >> 32);
    spec->deltaSize.lo = static_cast<uint32_t>(deltaSize);
    fmSetDeltaFileName(spec, delta);
    *objType = kObjDelta;
    return 0;
  }
  if (answer == 2) {
    rc = dc->ccAddFile(dc, fullName.c_str(), fullName.c_str(), "", 1, a.size, a.type, spec->fsID,
                       key, reinterpret_cast<uint32_t*>(token));
    if (rc == 0) {
      spec->deltaSent = 2;
    } else {
      if (rc == kRcDiskFull) nlprintf(kMsgCacheDiskFull, fullName.c_str());
      spec->deltaSent = 0;
    }
  }
  return 0;
}

// Removes the delta file a subfile object was sent from.
void removeDeltaFile(fileSpec_t* spec) {
  if (spec->deltaSent != 1 || spec->deltaFileName == nullptr || TEST_SAVEDELTAFILE.on) return;
  psFileRemove(spec->deltaFileName, nullptr);
}

// The case map of name: its mask, UpperCase over a copy (the names of the
// specification stay as they are: the local object is found by them).
std::string caseMap(const char* name) {
  std::string copy = name != nullptr ? name : "";
  std::string mask(copy.size() / 8 + 2, '\0');
  int length = UpperCase(copy.data(), reinterpret_cast<uint8_t*>(mask.data()), nullptr, 0);
  mask.resize(static_cast<size_t>(length));
  return mask;
}

}  // namespace

// Header, platform part and, for a specification that ignores case, the case
// maps of path and file name. 0 with *length, or 109 when it passes the
// 1,536 bytes an object information holds.
uint32_t sdPackAttributes(const Attrib* attrib, uint8_t* out) {
  NetAttribHdr hdr;
  AttribToNet(&hdr, attrib);
  int dep = AttribDepToNetDep(out + sizeof hdr, &attrib->dep);
  if (dep != 114) AttribSetDepAttribSize(&hdr, dep);
  memcpy(out, &hdr, sizeof hdr);
  return static_cast<uint32_t>(sizeof hdr) + static_cast<uint32_t>(dep);
}

int sdBuildObjInfo(fileSpec_t* spec, const Attrib* attrib, int32_t clientType, uint8_t* info,
                   uint32_t* length) {
  uint32_t used = sdPackAttributes(attrib, info);
  if (fmIsCaseSensitive(spec) == 0 && clientType != kClientTypeNoCaseMap) {
    std::string pathMap = caseMap(spec->hl);
    std::string fileMap = caseMap(spec->ll);
    const bool longPath = spec->hl != nullptr && strlen(spec->hl) > kLongPathMap;
    const uint32_t prefix = longPath ? 5 : 1;
    if (used + prefix + pathMap.size() + fileMap.size() > kMaxObjInfoSize) {
      if (TR_TXN) trPrintf(__FILE__, __LINE__, "sdSendObj: object information too long\n");
      return 109;
    }
    if (longPath) {
      info[used++] = 0xFF;
      const auto n = static_cast<uint32_t>(pathMap.size());
      info[used++] = static_cast<uint8_t>(n >> 24);
      info[used++] = static_cast<uint8_t>(n >> 16);
      info[used++] = static_cast<uint8_t>(n >> 8);
      info[used++] = static_cast<uint8_t>(n);
    } else {
      info[used++] = static_cast<uint8_t>(pathMap.size());
    }
    memcpy(info + used, pathMap.data(), pathMap.size());
    used += static_cast<uint32_t>(pathMap.size());
    memcpy(info + used, fileMap.data(), fileMap.size());
    used += static_cast<uint32_t>(fileMap.size());
  }
  *length = used;
  return 0;
}


int sdSendObj(Sess_o* sess, TxnBlock* item, txnCb callback, void* callbackData,
              dsConfirmSet* confirm, int compressAlways, idObject_t* idObj, dcObject* subfileObj,
              fileSpec_t* altSpec, int useAlternate, int noSubfile, void*) {
  if (sess == nullptr || item == nullptr || item->fileSpec == nullptr) return 109;
  const int action = item->action;
  fileSpec_t* spec = item->fileSpec;
  if (!isKnownAction(action)) {
    // Its object type would be undefined: nothing is sent.
    if (TR_TXN) trPrintf(__FILE__, __LINE__, "sdSendObj: invalid TBTxn.type: %o\n", action);
    return kRcUnknownAction;
  }
  std::string fullName = fmGetFullName(spec) != nullptr ? fmGetFullName(spec) : "";
  int32_t clientType = 0;
  const clientOptions* opts = sessOptionsInForce(sess);
  if (opts != nullptr) opts->optGetClientType(&clientType);

  // Follow-link choice: a directory reached through a link is sent as the
  // directory it names.
  int follow = 0;
  if (action == 2) {
    Attrib fresh{};
    int rc = fioGetAttrib(spec, &fresh, 0);
    if (rc != 0) return rc;
    if ((fresh.type & kAttrPlaceMask) == kAttrPlaceSymLink) follow = 1;
  } else if (action == 6 || action == 25 || action == 29) {
    follow = 1;
  }

  const uint8_t serialization = sdCopySerialization(action, &item->attrib);
  const bool systemObject = spec->bIsSystemObject != 0;
  const bool refresh =
      follow != 0 ||
      (!systemObject && ((serialization != 0 && serialization != 4 &&
                          item->attrib.size > kLargeFileRefresh) ||
                         TEST_ENABLEGETFILSIZE.on));
  if (refresh) {
    SdAttrSave_t saved;
    SaveAttrState(&saved, &item->attrib);
    int rc = fioGetAttrib(spec, &item->attrib, follow);
    RestoreAttrState(&item->attrib, &saved);
    if (rc != 0) {
      if (TR_TXN)
        trPrintf(__FILE__, __LINE__, "sdSendObj: fioGetAttrib(%s) failed with (%d).\n",
                 fullName.c_str(), rc);
      return rc;
    }
  }

  if (action == 30) {
    item->attrib.type = static_cast<uint16_t>((item->attrib.type ^ 0x28) | 0x10);
    item->attrib.dep.mode = (item->attrib.dep.mode ^ 0x4000) | 0xA000;
  }
  const std::string owner = ownerOf(sess, action, &item->attrib, idObj);
  setFlags(item);
  int rc = psModAttrToSend(spec, &item->attrib);
  if (rc != 0) {
    if (TR_TXN)
      trPrintf(__FILE__, __LINE__, "psModAttrToSend failed for file '%s', rc='%d'\n",
               fullName.c_str(), rc);
    return rc;
  }
  uint8_t info[kMaxObjInfoSize];
  uint32_t infoLength = 0;
  rc = sdBuildObjInfo(spec, &item->attrib, clientType, info, &infoLength);
  if (rc != 0) return rc;

  const Attrib& a = item->attrib;
  const uint8_t mountWait = static_cast<uint8_t>(item->mountWait);
  AltNames alt(spec);

  switch (action) {
    case 4:
    case 31:
    case 32: {
      const uint64_t estimate = a.size + (item->sizeExceeded != 0 ? kLinkRetryExtra : 0);
      rc = action == 4
               ? cuBackInsEnh(sess, spec, kObjFile, a.mgmtClass, a.copyGroup, owner.c_str(), info,
                              infoLength, estimate, mountWait, nullptr, altSpec, useAlternate,
                              nullptr, 0)
               : cuArchIns(sess, spec, kObjFile, a.mgmtClass, a.copyGroup, owner.c_str(),
                           item->description, info, infoLength, estimate, mountWait);
      if (rc != 0) return rc;
      alt.restore();
      zeroCounters(item);
      if (a.size == 0) return 0;
      return sendLink(sess, item, fullName.c_str(), callback, callbackData);
    }
    case 9: {
      rc = cuBackUpd(sess, spec, updateObjType(a.type, true), a.copyGroup, owner.c_str(), info,
                     infoLength, kBackUpdKind);
      alt.restore();
      zeroCounters(item);
      if (rc != 0) return rc;
      return spec->doRename != 0 ? renameStep(sess, spec, &a) : 0;
    }
    case 30: {
      const uint64_t estimate = a.size + (item->sizeExceeded != 0 ? kLinkRetryExtra : 0);
      rc = cuBackInsEnh(sess, spec, kObjFile, a.mgmtClass, a.copyGroup, owner.c_str(), info,
                        infoLength, estimate, mountWait, nullptr, altSpec, useAlternate, nullptr,
                        0);
      if (rc != 0) return rc;
      alt.restore();
      zeroCounters(item);
      if (a.size == 0) return 0;
      uint64_t sent = 0;
      rc = SendMntData(sess, spec->fs, spec->hl, spec->ll, callback, callbackData, &sent, a.fs);
      item->bytesSent = sent;
      item->bytesCompressed = sent;
      return rc;
    }
    default:
      break;
  }

  uint8_t objType = kObjFile;
  if (action == 2 || action == 29 || action == 36) objType = kObjDirectory;
  alignas(uint32_t) uint8_t token[kRecogTokenLength] = {};
  const bool subfile = action == 1 && subfileObj != nullptr && opts != nullptr &&
                       opts->subfileBackup != 0 &&
                       sess->sessGetUint8(kSessDeltaCompression) == kSessDeltaAllowed;
  // Each send of the object decides afresh: the delta an earlier attempt
  // sent is gone (its file removed after that send), so a send that builds
  // none reads the file itself.
  spec->deltaSent = 0;
  if (subfile && item->retries > 2) {
    if (TR_TXN)
      trPrintf(__FILE__, __LINE__, "Too many retries, set object type to OBJ_FILE for transmit.\n");
  } else if (subfile && useAlternate == 0) {
    rc = subfileStep(subfileObj, item, fullName, useAlternate, noSubfile, &objType, token);
    if (rc != 0) return rc;
  }
  rc = sendObject(sess, item, callback, callbackData, confirm, compressAlways, altSpec,
                  useAlternate, objType, follow, owner, info, infoLength, token, alt);
  removeDeltaFile(spec);
  return rc;
}

namespace {

int sendObject(Sess_o* sess, TxnBlock* item, txnCb callback, void* callbackData,
               dsConfirmSet* confirm, int compressAlways, fileSpec_t* altSpec, int useAlternate,
               uint8_t objType, int follow, const std::string& owner, const uint8_t* info,
               uint32_t infoLength, const uint8_t* token, AltNames& alt) {
  const int action = item->action;
  fileSpec_t* spec = item->fileSpec;
  const Attrib& a = item->attrib;
  const uint8_t mountWait = static_cast<uint8_t>(item->mountWait);
  int rc = 0;

  uint64_t estimate = fioApproxSize(&a);
  if (estimate != 0) {
    estimate = (estimate + 1 + kEstimateUnit - 1) / kEstimateUnit * kEstimateUnit;
    if (item->sizeExceeded != 0) estimate += kEstimateRetryExtra;
  }
  if (TEST_NO_DATA.on) estimate = 0;

  if (action == 36) {
    if (item->srvAttrib == nullptr) return 109;
    rc = cuArchUpd(sess, spec->fsCsType, item->srvAttrib->objId, nullptr, nullptr, 0, nullptr,
                   kArchUpdKind);
    zeroCounters(item);
    return rc;
  }
  if (isArchiveInsert(action) || ((action == 24 || action == 28) && migrationArchives(sess)))
    rc = cuArchIns(sess, spec, objType, a.mgmtClass, a.copyGroup, owner.c_str(), item->description,
                   info, infoLength, estimate, mountWait);
  else
    rc = cuBackInsEnh(sess, spec, objType, a.mgmtClass, a.copyGroup, owner.c_str(), info,
                      infoLength, estimate, mountWait,
                      CuIsEmptyRecogToken(token) ? nullptr : token, altSpec, useAlternate,
                      nullptr, 0);
  if (rc != 0) return rc;
  alt.restore();
  zeroCounters(item);
  if (estimate == 0) return 0;
  uint64_t bytesRead = 0, bytesSent = 0;
  rc = SendFileData(sess, spec, &item->attrib, nullptr, item->compress, compressAlways,
                    item->encrType, static_cast<char*>(item->key), callback, callbackData, follow,
                    estimate, &bytesRead, &bytesSent, action, confirm);
  item->bytesSent = bytesSent;
  item->bytesCompressed = bytesRead;
  if (rc != 0) return rc;
  return spec->doRename != 0 ? renameStep(sess, spec, &item->attrib) : 0;
}

}  // namespace

int sdSendGroupLeader(Sess_o* sess, fileSpec_t* spec, Attrib* attrib, uint64_t size) {
  if (sess == nullptr || spec == nullptr || attrib == nullptr) return 109;
  attrib->size = size;
  uint8_t info[kMaxObjInfoSize];
  const uint32_t infoLength = sdPackAttributes(attrib, info);
  int rc = cuGroupHandler(sess, kGroupActionClose, kGroupTypePeer, nullptr, nullptr);
  if (rc != 0) return rc;
  const char* owner = sess->sessGetString(kAttribOwnerAttribute);
  return cuBackInsEnh(sess, spec, kObjGroupLeader, attrib->mgmtClass, attrib->copyGroup,
                      owner != nullptr ? owner : "", info, infoLength, 0, 1,
                      nullptr, spec, 1, nullptr, 0);
}
