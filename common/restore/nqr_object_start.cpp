// The object-start verb of a no-query restore: the object's names,
// attributes and type are decoded, it is decided whether it is restored at
// all, its destination is built and the writer, the link handlers and the
// hard-link list are prepared for the data that follows.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/secure_wipe.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_access.h"
#include "common/files/file_spec.h"
#include "common/files/object_stream.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/fs_parse.h"
#include "common/restore/no_query_restore.h"
#include "common/restore/restore_stream_links.h"
#include "common/restore/nqr_stream_state.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_name_check.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"
#include "common/restore/restore_subfile_pairs.h"
#include "common/restore/restore_writer.h"
#include "common/sources/system_object_list.h"
#include "common/verbs/attrib_net.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/query_resp.h"

using restore::rcCallBack;

namespace {

constexpr int kCbFailed = 4, kCbExists = 5;
constexpr int kAnsAbort = 101;
constexpr int kRcWrongKey = 4580, kRcNotMounted = 285, kRcNoMemory = 102;
constexpr uint32_t kVbBackInsNorm = 0x8F, kVbBackInsNormEnh = 0xC5, kVbObjectInsNorm = 0x1000;
constexpr uint32_t kFixedBackIns = 66, kFixedBackInsEnh = 104, kFixedObjectIns = 149;
constexpr int32_t kClientApi = 2;
constexpr uint8_t kBitGroupLeaders = 29;

RestorePrivObject_t* obj(void* p) { return static_cast<RestorePrivObject_t*>(p); }

clientOptions* optionsOf(RestorePrivObject_t* o) {
  if (o == nullptr || o->sess == nullptr) return nullptr;
  return o->sess->shadowOptions != nullptr ? o->sess->shadowOptions : o->sess->sessOptions;
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint64_t hiLo(const uint8_t* p) { return (uint64_t{be32(p)} << 32) | be32(p + 4); }

bool iequals(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The fields of the verb in hand, every reference checked against what was
// received.
struct VerbView {
  const RestoreData_t* rd;
  uint32_t fixed;
  bool ok() const { return rd->verbLen >= fixed; }
  bool field(uint32_t at, const uint8_t** p, uint16_t* n) const {
    if (!ok() || at + 4 > fixed) return false;
    uint16_t off = be16(rd->verbBufP + at), len = be16(rd->verbBufP + at + 2);
    if (uint64_t{fixed} + off + len > rd->verbLen) return false;
    *p = rd->verbBufP + fixed + off;
    *n = len;
    return true;
  }
  uint8_t byte(uint32_t at) const { return rd->verbBufP[at]; }
};

int clientType(RestorePrivObject_t* o) {
  int32_t type = 0;
  clientOptions* opts = optionsOf(o);
  if (opts != nullptr) opts->optGetClientType(&type);
  return type;
}

int takeString(RestorePrivObject_t* o, const VerbView& v, uint32_t at, uint8_t kind, char* dest,
               size_t size) {
  const uint8_t* p = nullptr;
  uint16_t n = 0;
  if (!v.field(at, &p, &n) || n >= size) return kRsRcProtocol;
  return cuExtractVerb(kind, dest, const_cast<uint8_t*>(p), n, o->sess,
                       static_cast<cliType_t>(clientType(o)));
}
int takeString(RestorePrivObject_t* o, const VerbView& v, uint32_t at, uint8_t kind,
               std::string* out) {
  const uint8_t* p = nullptr;
  uint16_t n = 0;
  if (!v.field(at, &p, &n)) return kRsRcProtocol;
  std::vector<char> buf(size_t{n} + 1, '\0');
  int rc = cuExtractVerb(kind, buf.data(), const_cast<uint8_t*>(p), n, o->sess,
                         static_cast<cliType_t>(clientType(o)));
  if (rc == 0) *out = buf.data();
  return rc;
}

char delimiterOf(const RestoreSpec_t* spec) {
  const fileSpec_t* s = spec->fileSpec;
  char d = s != nullptr && s->dirDelimiter != '\0' ? s->dirDelimiter : '/';
  if (s != nullptr && s->bIsMacHfsFS && d == '/') d = ':';
  return d;
}

void joinName(RestoreData_t* rd) {
  snprintf(rd->objName, sizeof rd->objName, "%s%s", rd->hlName, rd->llName);
}

// The transparent key of BackInsNormEnhanced: 0, or 4580 for a key that
// may not be taken, or the decryption's failure.
int takeTransparentKey(RestorePrivObject_t* o, RestoreData_t* rd, const VerbView& v,
                       restore::NqrStream* st) {
  rd->transparentKeyOn = 0;
  const uint8_t* p = nullptr;
  uint16_t n = 0;
  if (!v.field(82, &p, &n)) return kRsRcProtocol;
  if (n == 0) return 0;
  if (n > kRsKeyBlockMax) {
    trPrintf(__FILE__, __LINE__,
             "ProcessInsNormVerb: received invalid encryptrion key length from the server!\n");
    st->keyLengthBad = 1;
    return 0;
  }
  uint8_t block[kRsKeyBlockMax + 1] = {};
  uint32_t blen = n;
  Sess_o* sess = o->sess;
  int rc = 0;
  if (sess->sessGetUint8(kRsAttrKeyDecrypt) == 1 && sess->decryptHook != nullptr) {
    uint8_t in[kRsKeyBlockMax];
    memcpy(in, p, n);
    blen = sizeof block - 1;
    rc = sess->decryptHook(sess, in, n, block, &blen, 0, nullptr);
    core::secureWipe(in, sizeof in);
  } else if (sess->sessGetUint16(kRsAttrCommMethod) == kRsCommInProcess) {
    memcpy(block, p, n);
  } else {
    // Without a session key the key would have crossed the wire in clear.
    rc = kRcWrongKey;
  }
  if (rc == 0 && (blen < 4 || memcmp(block, kRsKeyBlockCheck, 4) != 0 ||
                  blen - 4 >= sizeof rd->transparentKey))
    rc = kRcWrongKey;
  if (rc == 0) {
    memset(rd->transparentKey, 0, sizeof rd->transparentKey);
    memcpy(rd->transparentKey, block + 4, blen - 4);
    rd->transparentKeyOn = 1;
  } else {
    rd->fileOpen = 0;
  }
  core::secureWipe(block, sizeof block);
  return rc;
}

struct Membership {
  uint8_t type;
  uint64_t id;
};

std::vector<Membership> memberships(const VerbView& v) {
  std::vector<Membership> out;
  const uint8_t* p = nullptr;
  uint16_t n = 0;
  if (!v.field(125, &p, &n)) return out;
  for (uint16_t at = 0; at + 9 <= n; at += 9) out.push_back({p[at], hiLo(p + at + 1)});
  return out;
}

// The local destination's name against the names the server gave, beneath
// the destination's root whether or not the name could be marked with it.
int checkNames(RestoreSpec_t* spec, RestoreData_t* rd, fileSpec_t* dest) {
  rcMarkDestRoot(spec, dest);
  const char* full = fmGetFullName(dest);
  if (full == nullptr) return kRcNoMemory;
  std::string root = dest->destRootLen != 0
                         ? std::string(full, std::min<size_t>(dest->destRootLen, strlen(full)))
                         : restore::rcDestRoot(spec, dest);
  RsNameRefusal why = rsNameAccepted;
  int rc = rsCheckRestoreName(rd->fsName, rd->hlName, rd->llName, root, full, &why);
  if (rc != 0 && TR_RESTORE)
    trPrintf(__FILE__, __LINE__, "ProcessInsNormVerb: '%s' refused: %s\n", full,
             rsNameRefusalText(why));
  return rc;
}

// An object that this start finds still open: the server skipped its end.
bool objectLeftOpen(const RestoreData_t* rd) {
  return rd->destSpec != nullptr &&
         (rd->fileOpen || (rd->firstAliasFileSpec != nullptr && rd->firstAliasFound));
}

// The object left open is a protocol error: what it wrote is removed and it
// is counted failed, reported with its own names (the callback record is
// still its). The stream goes on with the object that starts. A file in use
// was being written to its private copy, which goes; the original stays.
void dropUnendedObject(RestorePrivObject_t* o, RestoreData_t* rd) {
  trLogPrintf(__FILE__, __LINE__, TR_RESTORE,
              "ProcessInsNormVerb: an object starts before the end of '%s'; that object fails.\n",
              rd->objName);
  rCallBackData* cb = o->cbData;
  const bool privateCopy = cb != nullptr && cb->rebootReplace;
  if (rd->outHandle != nullptr) {
    fioClose(rd->outHandle);
    rd->outHandle = nullptr;
  }
  if (rd->outputMade && (!rd->inUseHandled || privateCopy)) fioDelete(rd->destSpec);
  rd->outputMade = 0;
  if (cb != nullptr) {
    cb->rebootReplace = 0;
    cb->inUse = 0;
  }
  // A data header half gathered belongs to that object, not to the next.
  if (rd->fdbP != nullptr) vltFree(rd->fdbP, __FILE__, __LINE__);
  rd->fdbP = nullptr;
  rd->fdbPartial = 0;
  rd->fdbPartLen = 0;
  rd->fileOpen = 0;
  rcCallBack(o, kCbFailed, kRsRcProtocol);
}

// The destination of the object before goes, and with it every name of a
// destination in the callback record: until the object in hand has its own,
// it shows none.
void releaseDestination(RestorePrivObject_t* o, RestoreData_t* rd) {
  if (rCallBackData* cb = o->cbData) {
    cb->destSpec = nullptr;
    cb->destFsName = cb->destHl = cb->destLl = nullptr;
  }
  fmDeleteFileSpec(rd->destSpec);
  rd->destSpec = nullptr;
}

// An object refused before anything is made for it, reported with its own
// names: its destination's, else the server's.
void reportRefused(RestorePrivObject_t* o, RestoreSpec_t* spec, RestoreData_t* rd,
                   fileSpec_t* dest, int rc) {
  rd->fileOpen = 0;
  SetupCallBack(o, spec, rd, dest);
  if (dest == nullptr && o->cbData != nullptr) {
    o->cbData->destFsName = rd->fsName;
    o->cbData->destHl = rd->hlName;
    o->cbData->destLl = rd->llName;
  }
  rcCallBack(o, kCbFailed, rc);
}

}  // namespace

int ProcessInsNormVerb(void* restObj, RestoreSpec_t* spec, RestoreData_t* rd) {
  RestorePrivObject_t* o = obj(restObj);
  if (o == nullptr || spec == nullptr || rd == nullptr || spec->fileSpec == nullptr) return 109;
  restore::NqrStream fallback;
  restore::NqrStream* st = restore::nqrStream();
  if (st == nullptr) st = &fallback;
  restore::NqrRequestShare* share = restore::nqrShareOf(spec);
  if (share == nullptr) return kRcNoMemory;

  // 1. The object starts.
  if (objectLeftOpen(rd)) dropUnendedObject(o, rd);
  // This object's parent is walked afresh; the walk serves its later steps.
  files::forgetHeldParent();
  fmDeleteFileSpec(rd->firstAliasFileSpec);
  rd->firstAliasFileSpec = nullptr;
  rd->firstAliasFound = 0;
  releaseDestination(o, rd);
  rd->fileOpen = 1;
  rd->openPending = 0;
  rd->skipped = 0;
  rd->objFailed = 0;
  rd->outputMade = 0;
  rd->inUseHandled = 0;
  int cliType = clientType(o);
  memset(&rd->attrib, 0, sizeof rd->attrib);
  rcSetOverWrite(o);
  st->keyLengthBad = 0;
  st->groupRestore = 0;
  st->sysObjMember = 0;
  st->pairDone = 0;
  st->fsType.clear();
  st->hlFilter.clear();
  rd->subfileObj = rd->subfileDelta = 0;
  rd->dcItemP = nullptr;

  const uint32_t verb = rd->verbType;
  const bool objectIns = verb == kVbObjectInsNorm;
  VerbView v{rd, verb == kVbBackInsNorm ? kFixedBackIns
                 : verb == kVbBackInsNormEnh ? kFixedBackInsEnh
                                             : kFixedObjectIns};
  if (!v.ok() || (verb != kVbBackInsNorm && verb != kVbBackInsNormEnh && !objectIns))
    return kRsRcProtocol;
  const char delim = delimiterOf(spec);
  int rc = 0;
  std::vector<Membership> groups;
  uint64_t objId = 0;

  // 2. Names.
  if (!objectIns) {
    snprintf(rd->fsName, sizeof rd->fsName, "%s", spec->fileSpec->fs != nullptr ? spec->fileSpec->fs : "");
    if ((rc = takeString(o, v, 22, 1, rd->hlName, sizeof rd->hlName - 1)) != 0) return rc;
    if ((rc = takeString(o, v, 26, 2, rd->llName, sizeof rd->llName - 1)) != 0) return rc;
    cuExtractSlashHack(rd->hlName, rd->llName, delim);
    joinName(rd);
    if (verb == kVbBackInsNormEnh) {
      rc = takeTransparentKey(o, rd, v, st);
      if (rc != 0) return rc;
    }
  } else {
    if ((rc = takeString(o, v, 30, 11, &st->fsType)) != 0) return rc;
    if ((rc = takeString(o, v, 26, 5, rd->fsName, sizeof rd->fsName)) != 0) return rc;
    const uint8_t objType = v.byte(35);
    const bool proxy = o->sess->sessGetBool(74) != 0;
    const bool systemFs = iequals(st->fsType, "SYSTEM");
    const bool systemObjectFs = strcasecmp(rd->fsName, "SYSTEM OBJECT") == 0;
    objId = hiLo(rd->verbBufP + 83);
    if (objType == 8) {
      rd->fileOpen = 0;
      auto report = [&](int code) {
        if (o->cbData != nullptr) {
          o->cbData->destFsName = rd->fsName;
          o->cbData->destHl = "";
          o->cbData->destLl = "";
        }
        return code;
      };
      if (proxy) return systemFs || systemObjectFs ? report(5751) : 0;
      if (systemFs && (spec->fsName == nullptr || spec->fsName[0] == '\0' ||
                       strstr(spec->fsName, "\\SystemState\\NULL\\") == nullptr))
        return report(4221);
      return 0;
    }
    if (systemFs || (proxy && systemObjectFs)) {
      rd->fileOpen = 0;
      return 0;
    }
    groups = memberships(v);
    uint64_t base = groups.empty() ? 0 : groups[0].id;
    rd->baseIdHi = static_cast<uint32_t>(base >> 32);
    rd->baseIdLo = static_cast<uint32_t>(base);
    if (objType == 20 || objType == 21) {
      rd->fileOpen = 0;
      if (iequals(st->fsType, "VSS")) {
        if ((rc = takeString(o, v, 36, 1, rd->hlName, sizeof rd->hlName - 1)) != 0) return rc;
        if ((rc = takeString(o, v, 40, 2, rd->llName, sizeof rd->llName - 1)) != 0) return rc;
        const uint8_t* info = nullptr;
        uint16_t infoLen = 0;
        if (!v.field(56, &info, &infoLen)) return kRsRcProtocol;
        NetToAttrib(&rd->attrib, info, infoLen);
        if (o->sysObjList == nullptr) return 906;
        return o->sysObjList->addVssObject(o, rd->fsName, rd->hlName, rd->llName, &rd->attrib,
                                           spec->fileSpec, objId);
      }
      std::lock_guard<std::mutex> hold(share->lock);
      share->groups.push_back({{rd->fsName, objId, objId, 1}});
      return 0;
    }
    if ((rc = takeString(o, v, 36, 1, rd->hlName, sizeof rd->hlName - 1)) != 0) return rc;
    if ((rc = takeString(o, v, 40, 2, rd->llName, sizeof rd->llName - 1)) != 0) return rc;
    cuExtractSlashHack(rd->hlName, rd->llName, delim);
    if ((rc = takeString(o, v, 138, 1, &st->hlFilter)) != 0) return rc;
    joinName(rd);
    {
      std::lock_guard<std::mutex> hold(share->lock);
      for (const auto& list : share->groups) {
        if (!list.empty() && list[0].name == rd->fsName) {
          st->groupRestore = 1;
          break;
        }
      }
    }
  }

  // 3, 4. The restart position.
  if (rd->restartSkip && !IsThisTheRestartItem(o, rd)) {
    rd->fileOpen = 0;
    return 0;
  }
  snprintf(rd->restartName, sizeof rd->restartName, "%s", rd->objName);

  // 5. Attributes.
  int pending = 0;
  {
    const uint8_t* info = nullptr;
    uint16_t infoLen = 0;
    if (!v.field(objectIns ? 56 : 42, &info, &infoLen)) return kRsRcProtocol;
    pending = NetToAttrib(&rd->attrib, info, infoLen);
    if (cliType != kClientApi) CnvtName(info, infoLen, rd->hlName, rd->llName, rd->attrib.os);
  }
  // 6. A piece of a subfile pair (BackInsNormEnhanced: 21 objType, 64 groupObjId).
  if (verb == kVbBackInsNormEnh)
    restore::rsSubfileBeginNqr(o, rd, v.byte(21), hiLo(rd->verbBufP + 64));
  if (objectIns) {
    const uint8_t objType = v.byte(35);
    const uint8_t isLeader = v.byte(120);
    const uint8_t groupType = v.byte(109);
    const uint64_t groupObjId = hiLo(rd->verbBufP + 110);
    const uint64_t base = (uint64_t{rd->baseIdHi} << 32) | rd->baseIdLo;
    if (iequals(st->fsType, "VSS")) {
      std::lock_guard<std::mutex> hold(share->lock);
      if (objType != 22 && share->pendingComponent) {
        share->pendingComponent = 0;
        int r = o->sysObjList != nullptr ? o->sysObjList->startVssRequest(o, spec, rd->fsName) : 906;
        if (r != 0) return r;
      }
      if (objType == 22) share->pendingComponent = 1;
      share->groupFsName = rd->fsName;
    } else if (st->groupRestore) {
      std::lock_guard<std::mutex> hold(share->lock);
      if (isLeader == 1) {
        for (auto& list : share->groups) {
          if (!list.empty() && list[0].id == base) {
            list.push_back({rd->llName, objId, 0, 0});
            rd->fileOpen = 0;
            return 0;
          }
        }
        trPrintf(__FILE__, __LINE__, "ProcessInsNormVerb: no group list for a member of %s\n",
                 rd->fsName);
        return -1;
      }
      if (objType == 22 && !TEST_RESTOREFILELIST.on) {
        rd->fileOpen = 0;
        return 0;
      }
      bool matched = false;
      for (const auto& list : share->groups) {
        for (size_t i = 0; i < list.size() && !matched; ++i) {
          for (const Membership& m : groups) {
            if (m.id != list[i].id) continue;
            matched = true;
            std::string fs = i == 0 ? share->groupFsName : list[i].name;
            if (i == 0 && !TEST_RESTOREFILELIST.on) {
              rd->fileOpen = 0;
              return 0;
            }
            if (i == 0 && fs.empty()) {
              trPrintf(__FILE__, __LINE__, "Skipping %s%s\n", rd->hlName, rd->llName);
              rd->fileOpen = 0;
              return 0;
            }
            snprintf(rd->fsName, sizeof rd->fsName, "%s", fs.c_str());
            size_t cut = fs.size() < strlen(rd->hlName) ? fs.size() : strlen(rd->hlName);
            memmove(rd->hlName, rd->hlName + cut, strlen(rd->hlName + cut) + 1);
            joinName(rd);
            break;
          }
        }
        if (matched) break;
      }
    }
    rd->subfileObj = rd->subfileDelta = 0;
    rd->dcItemP = nullptr;
    if (groupType == 2 && !st->groupRestore && !iequals(st->fsType, "VSS")) {
      rd->objIdHi = static_cast<uint32_t>(groupObjId >> 32);
      rd->objIdLo = static_cast<uint32_t>(groupObjId);
      if (isLeader && o->sess->sessTestFuncMap(kBitGroupLeaders)) {
        rd->fileOpen = 0;
        return o->sysObjList != nullptr
                   ? o->sysObjList->addSystemObject(o, rd->fsName, spec->fileSpec, &rd->attrib,
                                                   objId)
                   : 906;
      }
      // No system-object group is known to this client yet: its members
      // are not restored.
      rd->fileOpen = 0;
      return 0;
    }
    if (!st->groupRestore) restore::rsSubfileBeginNqr(o, rd, objType, groupObjId);
  }

  // 7. The destination.
  std::string dirPart = rd->hlName;
  if (st->groupRestore && !st->sysObjMember && spec->destFileSpec != nullptr)
    dirPart = std::string(rd->fsName) + rd->hlName;
  if (!st->hlFilter.empty() && spec->destFileSpec != nullptr) {
    std::string cut = st->hlFilter;
    size_t at = cut.rfind(delim);
    if (at != std::string::npos) cut.resize(at);
    const char* path = spec->fileSpec->hl != nullptr ? spec->fileSpec->hl : "";
    if (cut != path) fmSetPathName(spec->fileSpec, cut.c_str());
  }
  uint64_t base = (uint64_t{rd->baseIdHi} << 32) | rd->baseIdLo;
  rc = 0;
  fileSpec_t* dest = SetDestination(spec, rd->fsName, dirPart.c_str(), rd->llName, &rd->attrib,
                                    objectIns ? st->fsType.c_str() : nullptr, base, o, &rc);
  if (dest == nullptr) {
    rd->fileOpen = 0;
    if (rc != kRpRcNameRefused) return rc;
    // Not in the request's source directory: the object fails, the stream
    // goes on.
    reportRefused(o, spec, rd, nullptr, rc);
    return 0;
  }
  rd->destSpec = dest;
  // The server's names pass the name check before anything is done with
  // the local name they give.
  if ((rc = checkNames(spec, rd, dest)) != 0) {
    reportRefused(o, spec, rd, dest, rc);
    return 0;
  }

  // 10, 11. The callback record; an unreadable attribute record.
  SetupCallBack(o, spec, rd, dest);
  if (pending == 122) {
    trPrintf(__FILE__, __LINE__,
             "ProcessInsNormVerb(): Unknown objInfo header format: fsID = %ld, hl = '%s', ll = '%s'\n",
             static_cast<long>(spec->fileSpec->fsID), rd->hlName, rd->llName);
    rd->fileOpen = 0;
    return pending;
  }
  if (pending == 287) {
    rd->fileOpen = 0;
    return pending;
  }

  // 13. EXCLUDE.RESTORE.
  SetRestInclExclStat(o->sess, spec->fileSpec, rd->hlName, rd->llName, &rd->attrib);
  if ((rd->attrib.inclExcl & 7) == 0) {
    rd->fileOpen = 0;
    pending = 0;
  } else if (rd->fileOpen && restore::rsSubfilePairDone(rd)) {
    rd->fileOpen = 0;
  }

  // 15. An inactive version is never restored; the local file may go.
  if (objectIns && v.byte(133) == 2) {
    const char* full = fmGetFullName(dest);
    if (spec->imgDeleteFiles && full != nullptr && strcmp(rd->objName, dest->dirDelimiterStr) != 0)
      fioDelete(dest);
    rd->fileOpen = 0;
    return pending;
  }

  // 17. Existing files.
  const int kind = rd->attrib.type & 7;
  const bool hardLinked = (rd->attrib.type & kAttrTypeHardLinked) != 0;
  if (rd->fileOpen && (kind == 1 || kind == 4 || hardLinked)) {
    if (spec->restoreIfNewer && (!rd->subfileObj || rd->subfileDelta)) {
      Attrib local{};
      if (fioGetAttrib(dest, &local, spec->func != 0 ? 1 : 0) == 0 &&
          !fioCmpforNewer(&rd->attrib, &local)) {
        rd->fileOpen = 0;
        rd->skipped = 1;
        if (o->cbData != nullptr) o->cbData->replaceMode = 3;
        int a = rcCallBack(o, kCbExists, 144);
        pending = a == kAnsAbort ? a : 0;
      }
    }
    if (rd->fileOpen && spec->func == kFuncBackupSet) {
      const char* fs = dest->fs != nullptr ? dest->fs : "";
      if (strcmp(fs, rd->nameBuf) == 0 && !rd->nqrFlags) {
        rcCallBack(o, kCbFailed, kRcNotMounted);
        return kRcNotMounted;
      }
      const char* full = fmGetFullName(dest);
      if (full == nullptr) return kRcNoMemory;
      std::vector<char> mount(strlen(full) + 2), rest(strlen(full) + 2);
      psParseLocalFS(full, mount.data(), rest.data(), nullptr, spec->followSymLinks, nullptr);
      rd->nqrFlags = 1;
      if (strcmp(mount.data(), fs) != 0) {
        trPrintf(__FILE__, __LINE__,
                 "ProcessInsNormVerb: Destination filespace%s is not mounted on system. Result code = %d\n",
                 fs, kRcNotMounted);
        snprintf(rd->nameBuf, sizeof rd->nameBuf, "%s", fs);
        rd->nqrFlags = 0;
        rcCallBack(o, kCbFailed, kRcNotMounted);
        return kRcNotMounted;
      }
    }
    if (rd->fileOpen && files::fioCheckExistsBeneath(dest) == 0) {
      if (o->overWrite == 0) pending = rcHandleFileExistsCallBack(o, spec, rd);
      if (!rd->fileOpen) goto done;
    } else if (rd->fileOpen && rd->subfileObj) {
      o->overWrite = 1;
    }
  } else if (rd->fileOpen && kind == 2) {
    if (!rcIsDirectoryNeeded(spec, dest->restoreDestFlag ? dest : nullptr, dest, rd->hlName,
                             rd->llName)) {
      rd->fileOpen = 0;
      goto done;
    }
  }
  if (!rd->fileOpen) goto done;

  // 18. The parent directory keeps its times.
  rc = o->parentAttrList != nullptr ? rcSetupParentFileSpecNoqry(rd, o, 0) : rcSetupParentFileSpec(rd);
  if (rc != 0) return rc;

  // 19. Links.
  if ((rd->attrib.type & 0x38) == 0x10) {
    rd->openPending = 1;
    return HandleSymLink(o, spec, rd);
  }
  if (hardLinked) {
    alignas(8) uint8_t srv[sizeof(ServerAttrib)] = {};
    int found = 0;
    rc = rpAddHL(o, spec, spec->fileSpec->fsID, rd->fsName, rd->hlName, rd->llName, dest,
                 &rd->attrib, reinterpret_cast<const ServerAttrib*>(srv), &found, &rd->firstAliasFileSpec);
    if (rc != 0) return rc;
    rd->firstAliasFound = found ? 1 : 0;
    if (found && rd->firstAliasFileSpec != nullptr) {
      const char* firstFs = rd->firstAliasFileSpec->fs != nullptr ? rd->firstAliasFileSpec->fs : "";
      const char* destFs = dest->fs != nullptr ? dest->fs : "";
      if (strcmp(firstFs, destFs) == 0) {
        // The link is made when the object ends; no data is written.
        rd->fileOpen = 0;
        return pending;
      }
      rd->firstAliasFullName = fmGetFullName(rd->firstAliasFileSpec);
      const char* mine = fmGetFullName(dest);
      trLogPrintf(__FILE__, __LINE__, TR_RESTORE,
                  "RestoreFiles: Can't restore cross filesystem hardlinks. Links will be broken.\n"
                  "First alias: %s\nRestoring alias: %s\n",
                  rd->firstAliasFullName != nullptr ? rd->firstAliasFullName : "",
                  mine != nullptr ? mine : "");
    }
  }

done:
  // 20.
  if (st->keyLengthBad) {
    rd->fileOpen = 0;
    return kRcWrongKey;
  }
  rd->openPending = 1;
  return pending;
}
