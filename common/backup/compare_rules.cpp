#include "common/backup/compare_rules.h"

#include <cstring>
#include <string>

#include "common/backup/backup_spec.h"
#include "common/backup/incr_backup.h"
#include "common/comm/session.h"
#include "common/core/memory_pool.h"
#include "common/files/attrib.h"
#include "common/files/dir_entries.h"
#include "common/files/file_access.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/localdb/dir_tree.h"
#include "common/operations/txn_producer.h"
#include "common/backup/hl_queries.h"
#include "common/backup/one_object_query.h"
#include "common/verbs/query_resp.h"
#include "common/backup/journal_notify.h"
#include "common/core/dates.h"
#include "common/core/keyword_match.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_answers.h"
#include "common/files/file_spec_names.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/func_spec_info.h"
#include "common/operations/txn_block.h"
#include "common/options/client_options.h"
#include "common/options/policy_object.h"
#include "common/platform/users.h"

namespace {

constexpr int kActSendFile = 1;
constexpr int kActSendDir = 2;
constexpr int kActSendLink = 4;
constexpr int kActExpire = 5;
constexpr int kActArchFile = 6;
constexpr int kActUpdateAttribs = 9;
constexpr int kActArchFileAlt = 25;
constexpr int kActArchDir = 29;
constexpr int kActSendLinkedDir = 30;
constexpr int kActArchLink = 31;
constexpr int kActArchLinkAlt = 32;
constexpr int kRcNotSent = 144;
constexpr int kRcGoOn = 140;
constexpr int kRcNoMemory = 102;
constexpr int kRcIncomplete = 119;
constexpr int kRcMarked118 = 118;
constexpr int kStatusFailed = 66;
constexpr int kStatusAssign = 96;
constexpr uint16_t kPlaceLinkedDir = 40;
constexpr uint16_t kPlaceMarked = 48;
constexpr uint16_t kPlaceMountDir = 32;
constexpr uint16_t kTypeSupported = 0x40;
constexpr uint16_t kTypeUnsupported = 0x80;
constexpr uint16_t kKindOther = 6;
constexpr uint8_t kSessServerDate = 27;
constexpr uint8_t kSessOwnerName = 8;
constexpr uint8_t kSessServerName = 34;
constexpr uint8_t kSessNodeName = 38;
constexpr uint8_t kSessNodeForQueries = 5;
constexpr uint8_t kSrvFuncOwnerDirs = 6;
constexpr uint8_t kCopyModeAbsolute = 2;
constexpr int kJnlAddEntry = 7;
constexpr int kAuditSkipped = 1659;
constexpr int kAuditExamined = 1661;
constexpr int kMsgBadFsType = 1749;
constexpr char kAnyRun = 24;
constexpr char kAnyOne = 25;

uint16_t kindOf(const Attrib* a) { return a->type & kAttrKindMask; }
uint16_t placeOf(const Attrib* a) { return a->type & kAttrPlaceMask; }

// The code of the directory scan's error mark, 0 when the object has none.
int markCode(const Attrib* a) {
  switch (a->type & 0xF000) {
    case 0x1000: return kRcIncomplete;
    case 0x2000: return 935;
    case 0x4000: return 438;
    case 0x8000: return 439;
    default: return 0;
  }
}
int reportMark(backupPrivObject_t* obj, fileSpec_t* spec, Attrib* attr, int code) {
  backup::reportFailure(obj, spec, attr, code);
  return 0;
}

policyObject_t* policyOf(backupPrivObject_t* obj) {
  return obj->sessP != nullptr ? obj->sessP->policyObject : nullptr;
}

int auditLevel() {
  clientOptions* options = optGetThreadOptionP();
  return options != nullptr ? options->auditLogging : 0;
}
void audit(int msgNum, const fileSpec_t* spec, const char* name) {
  char* line = nullptr;
  nlsprintf(line, msgNum, spec->fs != nullptr ? spec->fs : "", spec->hl != nullptr ? spec->hl : "",
            name != nullptr ? name : (spec->ll != nullptr ? spec->ll : ""));
  if (line == nullptr) return;
  LogAuditMsg(line);
  vltFree(line, __FILE__, __LINE__);
}

// The class a server version moves to when its own class has no backup copy
// group: the preferred class when it has one, else the grace-period class.
uint32_t fallbackClass(backupPrivObject_t* obj, S_mclass* preferred, Attrib* attr) {
  if (preferred != nullptr && preferred->backupCG != nullptr) {
    attr->copyGroup = preferred->backupCG->number;
    return preferred->number;
  }
  policyObject_t* policy = policyOf(obj);
  pmPolicyHdr* header = policy != nullptr ? policy->psqGetPolHdr(policy, 0) : nullptr;
  return header != nullptr ? header->gracePeriodNumber : 0;
}
S_mclass* defaultClass(backupPrivObject_t* obj) {
  policyObject_t* policy = policyOf(obj);
  return policy != nullptr ? policy->psqGetMC(policy, nullptr, 0) : nullptr;
}
S_mclass* dirClass(backupPrivObject_t* obj) {
  policyObject_t* policy = policyOf(obj);
  overRideMC* over = policy != nullptr ? policy->psqGetOverRideMC(policy, kPsqOverRideDirMC)
                                       : nullptr;
  if (over != nullptr && over->mcP != nullptr) return over->mcP;
  return defaultClass(obj);
}

int rebind(backupPrivObject_t* obj, fileSpec_t* spec, Attrib* attr, uint32_t mgmtClass) {
  return backup::incrScanCalls().backRebind(obj->producerP, spec, attr, mgmtClass);
}

bool matches(backupPrivObject_t* obj, backupSpec* bs, const char* name, int caseSensitive) {
  return bs->isEntireFilespace || IsMatch(obj, name, caseSensitive) == 1;
}

// Whole calendar days from the server version's backup date to the server's
// date of the session; 0 when the backup date is the later one.
int daysSince(backupPrivObject_t* obj, const Attrib* server) {
  const nfDate today = obj->sessP != nullptr ? obj->sessP->sessGetDate(kSessServerDate) : nfDate{};
  const int days = dateSub(&today, &server->insDate);
  return days > 0 ? days : 0;
}

// A server record whose file-system type the server could not keep.
bool badServerFsType(const Attrib* server) {
  return server->build == 18 && server->fs == 255 && server->mod != 2;
}

// Records that both sides hold an object of a group incremental that this
// run neither sent nor changed, and posts the assignment.
int assignToGroup(backupPrivObject_t* obj, fileSpec_t* spec, Attrib* local, uint64_t serverObjId) {
  const char* fsName = spec->useVolAlias && spec->actualVolName != nullptr ? spec->actualVolName
                                                                          : spec->fs;
  std::string path = std::string(fsName != nullptr ? fsName : "") + (spec->hl != nullptr ? spec->hl : "");
  int rc = fmSetPathName(spec, path.c_str());
  if (rc != 0) return rc;
  const uint64_t leader = (uint64_t{spec->groupObjId.hi} << 32) | spec->groupObjId.lo;
  rc = backup::incrScanCalls().insertObjId(obj->producerP, serverObjId, leader);
  if (obj->statusCallback != nullptr) {
    TxnBlock item{};
    item.action = kStatusAssign;
    item.fileSpec = spec;
    item.attrib = *local;
    obj->statusCallback(kStatusAssign, &item, obj->callbackData);
  }
  return rc;
}

// The tree walk's expire steps: one server object named by spec, or a
// directory with the members the server lists for it.
int expireOne(void* arg, backupSpec* bs, Attrib* attr, fileSpec_t* spec) {
  return baDeleteObjOnServer(static_cast<backupPrivObject_t*>(arg), bs, attr, spec);
}
int expireDir(void* arg, backupSpec* bs, Attrib* attr, fileSpec_t* spec) {
  auto* obj = static_cast<backupPrivObject_t*>(arg);
  if (kindOf(attr) == kAttrKindDirectory) return DeleteDirOnServer(obj, bs, attr, spec);
  return baDeleteObjOnServer(obj, bs, attr, spec);
}

// Only the server holds the object. With query method 1 the tree holds every
// server object of the file space, so it alone names what lies below; with
// method 2 it holds directories only and each one's members are fetched.
int serverOnly(backupPrivObject_t* obj, backupSpec* bs, fileSpec_t* copy, const char* serverName,
               Attrib* serverAttr, int isDir, bool matched) {
  int rc = fmSetFileName(copy, serverName);
  if (rc != 0) return rc;
  const bool tree = isDir && copy->longNameInfo != 4;
  const bool byMembers = bs->queryMethod == 2;
  auto walk = [&] { return dtWalk(obj->dirTreeP, copy, byMembers ? expireDir : expireOne, obj, bs); };
  if (!matched) return tree ? walk() : 0;
  if (!tree) return baDeleteObjOnServer(obj, bs, serverAttr, copy);
  rc = walk();
  if (rc != 0) return rc;
  return byMembers ? DeleteDirOnServer(obj, bs, serverAttr, copy)
                   : baDeleteObjOnServer(obj, bs, serverAttr, copy);
}

// Only the local disk holds the object.
int localOnly(backupPrivObject_t* obj, backupSpec* bs, fileSpec_t* copy, const char* localName,
              Attrib* localAttr, int caseSensitive) {
  if (localName == nullptr || localAttr == nullptr || !matches(obj, bs, localName, caseSensitive))
    return 0;
  const int mark = markCode(localAttr);
  if (mark != 0) return reportMark(obj, bs->fileSpecP, localAttr, mark);
  const int rc = BackupObjToServer(obj, bs, nullptr, localAttr, copy);
  return rc == kRcNotSent ? 0 : rc;
}

// The entry's file specification for the compare's steps: read from the
// walk's own, and copied (once) only for a step that sends, changes or
// expires something, which may alter what it is given. An unchanged entry,
// the common case, costs no copy.
class EntrySpec {
 public:
  explicit EntrySpec(fileSpec_t* walk) : walk(walk) {}
  ~EntrySpec() {
    if (own != nullptr) fmDeleteFileSpec(own);
  }
  EntrySpec(const EntrySpec&) = delete;
  EntrySpec& operator=(const EntrySpec&) = delete;
  const fileSpec_t* look() const { return own != nullptr ? own : walk; }
  // The copy; null when there is no memory for it.
  fileSpec_t* mine() {
    if (own == nullptr) own = fmFileSpecDup(walk);
    return own;
  }

 private:
  fileSpec_t* walk;
  fileSpec_t* own = nullptr;
};

enum class Outcome { kUnchanged, kChanged, kResult };

// What the compare of one object both sides hold reads off the two records
// and the local class's backup copy group (null: no class bound at all).
struct Judgement {
  int verdict;        // fioCmpAttribs: equal, attributes only, send again
  bool classChanged;  // the local class is not the server version's
  int days;           // since the server version's backup
  bool absolute;      // the copy group sends whatever changed
};
Judgement judge(backupPrivObject_t* obj, Attrib* serverAttr, Attrib* localAttr,
                const S_copyGroup* group) {
  const bool bound = localAttr->boundClass != nullptr;
  Judgement j{};
  j.verdict = fioCmpAttribs(serverAttr, localAttr, nullptr);
  if (bound) localAttr->copyGroup = group->number;
  j.classChanged = bound && serverAttr->mgmtClass != localAttr->mgmtClass;
  j.days = daysSince(obj, serverAttr);
  j.absolute = group->copyMode == kCopyModeAbsolute;
  return j;
}

// Both sides hold the object. Outcome kUnchanged covers what a group
// incremental assigns: unchanged, skipped by frequency, reported, or a send
// the producer declined.
Outcome bothSides(backupPrivObject_t* obj, backupSpec* bs, EntrySpec& entry, const char* localName,
                  Attrib* localAttr, const char* serverName, Attrib* serverAttr, int caseSensitive,
                  int* rc) {
  *rc = 0;
  fileSpec_t* copy = nullptr;
  // The copy for a step that acts: false (with 102 in *rc) without memory.
  auto own = [&] {
    copy = entry.mine();
    if (copy == nullptr) *rc = kRcNoMemory;
    return copy != nullptr;
  };
  if (localAttr == nullptr) return Outcome::kUnchanged;
  const int mark = markCode(localAttr);
  if (mark != 0 && mark != kRcIncomplete) {
    reportMark(obj, bs->fileSpecP, localAttr, mark);
    return Outcome::kUnchanged;
  }
  // Attributes bound to no class at all (no policy set was loaded) follow
  // the rules of a copy group without frequency in modified mode.
  static S_copyGroup unbound{};
  const bool bound = localAttr->boundClass != nullptr;
  S_copyGroup* group = bound ? localAttr->boundClass->backupCG : &unbound;
  if (group == nullptr) {
    if (serverAttr->mgmtClass == 0) return Outcome::kUnchanged;
    const uint32_t target = fallbackClass(obj, defaultClass(obj), serverAttr);
    if (own()) *rc = rebind(obj, copy, serverAttr, target);
    return Outcome::kResult;
  }
  const bool groupIncr = bs->backType == 32;
  const bool matched = matches(obj, bs, localName, caseSensitive);
  const Judgement j = judge(obj, serverAttr, localAttr, group);
  int verdict = j.verdict;
  const uint32_t ns = entry.look()->nameSpace;
  if (ns == 6 || ns == 8 || ns == 9)
    verdict = ATTRIBS_BACKUP;
  else if (verdict == ATTRIBS_UPDATE && (groupIncr || TEST_DISABLE_ATTRIB_UPDATE.on))
    verdict = ATTRIBS_BACKUP;
  if (caseSensitive != 1 && std::strcmp(localName, serverName) != 0) verdict = ATTRIBS_BACKUP;
  const bool classChanged = j.classChanged;
  const int days = j.days;
  const bool absolute = j.absolute;

  if (obj->jnlOutCommP != nullptr && bs->fileSpecP->journalNotify && verdict == ATTRIBS_EQUAL &&
      days < group->frequency && bs->isEntireFilespace) {
    // A later step acts on the entry as it was before the notice.
    if (!own()) return Outcome::kResult;
    const char* full = fmGetFullName(bs->fileSpecP);
    if (jnlNotify(obj->jnlOutCommP, obj->sessP->sessGetString(kSessServerName),
                  obj->sessP->sessGetString(kSessNodeName), full != nullptr ? full : "",
                  static_cast<long>(localAttr->dep.mtime), localAttr->type, kJnlAddEntry, 0) != 0)
      bs->fileSpecP->journalNotify = 0;
  }

  if (days < group->frequency) {
    if (verdict != ATTRIBS_EQUAL || absolute)
      TRACE_Fkt(__FILE__, __LINE__)(
          TR_INCR, "CompareIncr(): skip %s%s%s due to frequency %d > days since last backup %d\n",
          entry.look()->fs, entry.look()->hl, entry.look()->ll, group->frequency, days);
  } else if ((verdict == ATTRIBS_BACKUP || absolute || TEST_FULLINCR.on) && matched) {
    if (!own()) return Outcome::kResult;
    if (copy->longNameInfo == 4) {
      fmSwapAltName(copy);
      fmSetUseAltName(copy, 1);
    }
    *rc = BackupObjToServer(obj, bs, serverAttr, localAttr, copy);
    if (*rc != kRcNotSent) return Outcome::kChanged;
    *rc = 0;
    return Outcome::kUnchanged;
  } else if (verdict == ATTRIBS_UPDATE && matched) {
    if (!own()) return Outcome::kResult;
    *rc = backup::incrScanCalls().backObj(obj->producerP, kActUpdateAttribs, bs, localAttr, copy);
    if (*rc == 0 && !groupIncr && classChanged)
      *rc = rebind(obj, copy, localAttr, localAttr->mgmtClass);
    return Outcome::kChanged;
  }
  if (!groupIncr && matched && classChanged) {
    if (!own()) return Outcome::kResult;
    *rc = rebind(obj, copy, localAttr, localAttr->mgmtClass);
    return Outcome::kChanged;
  }
  return Outcome::kUnchanged;
}

}  // namespace

int IsMatch(backupPrivObject_t* obj, const char* name, int caseSensitive) {
  // A walk without a pattern is not narrowed by name.
  if (obj->encodedPattern == nullptr) return 1;
  if (name == nullptr) return 0;
  // A pattern upper-cased for a case-insensitive request is matched without
  // case whatever rule the entry's own specification has by now (asking the
  // platform about a copy marks it case-sensitive): compared with case, no
  // name would match and the request would back up nothing.
  const int ignoreCase = caseSensitive != 1 || obj->patternFolded != 0 ? 1 : 0;
  return Match(name, static_cast<int>(std::strlen(name)), obj->encodedPattern,
               static_cast<int>(std::strlen(obj->encodedPattern)), kAnyRun, kAnyOne,
               ignoreCase) != 0
             ? 1
             : 0;
}

int CompareIncr(backupPrivObject_t* obj, backupSpec* bs, const char* localName, Attrib* localAttr,
                const char* serverName, Attrib* serverAttr, int caseSensitive, int isDir,
                dsTriState_t* tri, uint64_t serverObjId) {
  fileSpec_t* spec = bs->fileSpecP;
  if (serverName != nullptr && serverAttr != nullptr && badServerFsType(serverAttr)) {
    const uint32_t t = spec->fsBasicType;
    if (t == 2 || t == 31 || t == 53 || t == 55)
      nlprintf(kMsgBadFsType, spec->fs != nullptr ? spec->fs : "", spec->hl != nullptr ? spec->hl : "",
               serverName);
  }
  char* treePath = nullptr;
  std::string dirPath;
  if ((spec->longNameInfo == 2 || spec->longNameInfo == 4) && serverName != nullptr &&
      obj->dirTreeP != nullptr && dtDirPath(obj->dirTreeP, &dirPath) == 0)
    treePath = dirPath.data();
  const int step = fioCmpObjectName(spec, serverName, localName, serverAttr, localAttr, treePath,
                                    caseSensitive);
  EntrySpec entry(spec);
  int rc = 0;
  if (step == 0) {
    *tri = kTriBoth;
    const Outcome outcome = bothSides(obj, bs, entry, localName, localAttr, serverName,
                                      serverAttr, caseSensitive, &rc);
    if (outcome == Outcome::kUnchanged && localAttr != nullptr && bs->resetArchiveAttribute) {
      fileSpec_t* copy = entry.mine();
      if (copy == nullptr) return kRcNoMemory;
      fioResetArchiveAttribute(localAttr, copy);
    }
    if (outcome == Outcome::kUnchanged) {
      if (auditLevel() >= 4) audit(kAuditExamined, entry.look(), entry.look()->ll);
      if (bs->backType == 32 && localAttr != nullptr && rc == 0) {
        fileSpec_t* copy = entry.mine();
        rc = copy != nullptr ? assignToGroup(obj, copy, localAttr, serverObjId) : kRcNoMemory;
      }
    }
  } else if (step > 0 && !bs->bDiskCache) {
    *tri = kTriServer;
    fileSpec_t* copy = entry.mine();
    if (copy == nullptr) return kRcNoMemory;
    rc = serverOnly(obj, bs, copy, serverName, serverAttr, isDir,
                    matches(obj, bs, serverName, caseSensitive));
  } else {
    *tri = kTriLocal;
    fileSpec_t* copy = entry.mine();
    if (copy == nullptr) return kRcNoMemory;
    rc = localOnly(obj, bs, copy, localName, localAttr, caseSensitive);
  }
  return rc;
}

int ComparePartIncr(backupPrivObject_t* obj, backupSpec* bs, const char* localName,
                    Attrib* localAttr, const char*, Attrib*, int caseSensitive, int,
                    nfDate* date, dsTriState_t* tri) {
  *tri = kTriLocal;
  if (localAttr == nullptr) return 0;
  const int mark = markCode(localAttr);
  if (mark != 0) return reportMark(obj, bs->fileSpecP, localAttr, mark);
  // Attributes bound to no class at all (no policy set) take the by-date rule.
  const bool bound = localAttr->boundClass != nullptr;
  S_copyGroup* group = bound ? localAttr->boundClass->backupCG : nullptr;
  if ((bound && group == nullptr) || !matches(obj, bs, localName, caseSensitive)) return 0;
  bool send = group != nullptr && group->copyMode == kCopyModeAbsolute;
  if (!send) {
    nfDate modified{};
    fioAttrToNfdate(localAttr, &modified, 1, 0);
    send = date == nullptr || dateCmp(&modified, date) > 0;
  }
  if (!send) return 0;
  const int rc = BackupObjToServer(obj, bs, nullptr, localAttr, nullptr);
  return rc == kRcNotSent ? 0 : rc;
}

int CompareSel(backupPrivObject_t* obj, backupSpec* bs, const char* localName, Attrib* localAttr,
               const char*, Attrib*, int caseSensitive, int, nfDate*, dsTriState_t* tri) {
  *tri = kTriLocal;
  if (IsMatch(obj, localName, caseSensitive) != 1) {
    // Only this entry is reported: the rest of the request goes on.
    if (localAttr != nullptr && markCode(localAttr) == kRcIncomplete)
      reportMark(obj, bs->fileSpecP, localAttr, kRcIncomplete);
    return 0;
  }
  if (localAttr == nullptr) return 0;
  const uint16_t place = placeOf(localAttr);
  const int mark = markCode(localAttr);
  const bool eligible = (place == kAttrPlaceOrdinary || place == kAttrPlaceSymLink ||
                         place == kPlaceLinkedDir) &&
                        kindOf(localAttr) != kKindOther && (localAttr->type & kTypeUnsupported) == 0 &&
                        mark == 0;
  if (!eligible) {
    if (place == kPlaceMarked) backup::postStatus(obj, kStatusFailed, bs->fileSpecP, localAttr, kRcMarked118);
    if (mark != 0) reportMark(obj, bs->fileSpecP, localAttr, mark);
    return 0;
  }
  int rc = 0;
  switch (bs->backType) {
    case 2:
    case 31:
    case 33:
    case 44: {
      bs->bProdFinished = 1;
      int action = kActSendFile;
      if (place == kAttrPlaceSymLink)
        action = kActSendLink;
      else if (place == kPlaceLinkedDir)
        action = kActSendLinkedDir;
      else if (kindOf(localAttr) == kAttrKindDirectory)
        action = kActSendDir;
      rc = backup::incrScanCalls().backObj(obj->producerP, action, bs, localAttr,
                                           action == kActSendFile ? nullptr : bs->fileSpecP);
      break;
    }
    case 4: {
      bs->bProdFinished = 1;
      int action = bs->archVariant ? kActArchFileAlt : kActArchFile;
      if (kindOf(localAttr) == kAttrKindDirectory && place != kAttrPlaceSymLink &&
          place != kPlaceLinkedDir)
        action = kActArchDir;
      else if (place == kAttrPlaceSymLink)
        action = bs->archVariant ? kActArchLinkAlt : kActArchLink;
      rc = backup::incrScanCalls().archFile(obj->producerP, action, bs, localAttr, nullptr,
                                            bs->archDescription, bs->fileSpecP);
      break;
    }
    default:
      return 0;
  }
  return rc == kRcNotSent ? 0 : rc;
}

int BackupObjToServer(backupPrivObject_t* obj, backupSpec* bs, Attrib* /*serverAttr*/,
                      Attrib* localAttr, fileSpec_t* spec) {
  fileSpec_t* target = spec != nullptr ? spec : bs->fileSpecP;
  const uint16_t place = placeOf(localAttr);
  const char* owner = backup::scanOwner(obj->sessP);
  int action = 0;
  if (obj->sessP != nullptr && !obj->sessP->sessTestFuncMap(kSrvFuncOwnerDirs) && owner[0] != '\0' &&
      kindOf(localAttr) == kAttrKindDirectory) {
    if (place == kAttrPlaceSymLink) {
      action = kActSendLink;
    } else if (place == kPlaceLinkedDir) {
      action = kActSendLinkedDir;
    } else {
      // A server without owner-kept directories would give them to this user.
      char name[kIdNameSize] = "";
      idObject_t* ids = tlGetIdObject(obj->producerP);
      if (ids == nullptr || idObjGetName(ids, localAttr->dep.uid, name, kIdUser) != 0 ||
          std::strcmp(name, owner) != 0)
        return 0;
    }
  }
  if (action == 0) {
    switch (place) {
      case kAttrPlaceOrdinary:
        if (kindOf(localAttr) == kAttrKindFile || kindOf(localAttr) == kAttrKindDevice)
          action = kActSendFile;
        else if (kindOf(localAttr) == kAttrKindDirectory)
          action = kActSendDir;
        break;
      case kAttrPlaceSymLink:
        action = kActSendLink;
        break;
      case kPlaceLinkedDir:
        action = kActSendLinkedDir;
        break;
      case kAttrPlaceMountPoint:
      case kPlaceMountDir:
        action = kActSendDir;
        break;
      default:
        break;
    }
  }
  if (action == 0) {
    // Skipped as the walk skips an object of a kind it cannot read; ending
    // the walk here would silently leave the rest of the file space out.
    if (auditLevel() >= 1) audit(kAuditSkipped, target, target->ll);
    TRACE_Fkt(__FILE__, __LINE__)(TR_INCR, "BackupObjToServer(): type 0x%x of %s%s%s is not sent\n",
                                  localAttr->type, target->fs, target->hl, target->ll);
    return 0;
  }
  return backup::incrScanCalls().backObj(obj->producerP, action, bs, localAttr,
                                         action == kActSendFile ? nullptr : spec);
}

int baDeleteObjOnServer(backupPrivObject_t* obj, backupSpec* bs, Attrib* serverAttr,
                        fileSpec_t* spec) {
  if (serverAttr->mgmtClass == 0) return 0;
  fileSpec_t* target = spec != nullptr ? spec : bs->fileSpecP;
  // A version bound to no class (no policy set was loaded) is expired as it is.
  if (serverAttr->boundClass != nullptr && serverAttr->boundClass->backupCG == nullptr) {
    // The expiry is ruled by the class's backup copy group: one is needed first.
    S_mclass* preferred = (serverAttr->type & kAttrKindDirectory) != 0 ? dirClass(obj)
                                                                       : defaultClass(obj);
    const uint32_t number = fallbackClass(obj, preferred, serverAttr);
    serverAttr->mgmtClass = number;
    const int rc = rebind(obj, target, serverAttr, number);
    if (rc != 0) return rc;
  }
  return backup::incrScanCalls().backObj(obj->producerP, kActExpire, bs, serverAttr, spec);
}

int DeleteDirOnServer(backupPrivObject_t* obj, backupSpec* bs, Attrib* serverAttr,
                      fileSpec_t* spec) {
  int pool = vltpCreate(31, __FILE__, __LINE__);
  if (pool < 0) return kRcNoMemory;
  fileSpec_t* copy = fmMPCopyFileSpec(pool, spec);
  if (copy == nullptr) {
    vltpDestroy(pool, __FILE__, __LINE__);
    return kRcNoMemory;
  }
  std::string path = std::string(copy->hl != nullptr ? copy->hl : "") +
                     (copy->ll != nullptr ? copy->ll : "");
  int rc = fmMPSetPathName(pool, copy, path.c_str());
  if (rc == 0) rc = fmMPSetFileName(pool, copy, "");
  S_DirEntNode* members = nullptr;
  if (rc == 0) {
    tlProducerSessLock(tlGetTxnQ(obj->producerP), obj->sessP);
    rc = GetServerDirList(obj, pool, copy, &members);
    if (obj->sessP != nullptr) obj->sessP->sessLock(FREELOCK);
  }
  for (S_DirEntNode* m = members; rc == 0 && m != nullptr; m = m->next) {
    rc = fmMPSetFileName(pool, copy, m->name);
    if (rc == 0) rc = baDeleteObjOnServer(obj, bs, &m->attributes, copy);
  }
  if (rc == 0) rc = baDeleteObjOnServer(obj, bs, serverAttr, spec);
  vltpDestroy(pool, __FILE__, __LINE__);
  return rc;
}

int DirFilter(backupPrivObject_t*, Attrib* attr) {
  return placeOf(attr) == kAttrPlaceOrdinary && (attr->type & 0x40) != 0 ? 0 : kRcNotSent;
}

// Entries with an error mark stay, so that the compare reports them.
int FileFilter(backupPrivObject_t* obj, Attrib* attr) {
  if (markCode(attr) != 0) return 0;
  const char* owner = backup::scanOwner(obj->sessP);
  if (owner[0] != '\0' && placeOf(attr) != kPlaceLinkedDir) {
    char name[kIdNameSize] = "";
    int rc = 109;
    if (attr->fs == 7) {
      rc = fioUnixNumToName(attr->dep.uid, name);
    } else if (idObject_t* ids = tlGetIdObject(obj->producerP); ids != nullptr) {
      rc = idObjGetName(ids, attr->dep.uid, name, kIdUser);
    }
    if (rc != 0 || std::strcmp(name, owner) != 0) return kRcNotSent;
  }
  // Without a policy nothing was bound, so nothing was excluded.
  const bool included = policyOf(obj) == nullptr || attr->inclExcl != 0;
  if (!included) return kRcNotSent;
  const uint16_t place = placeOf(attr);
  const bool plainFile = (attr->type & 0xF03F) == (kAttrKindFile | kAttrPlaceOrdinary);
  // An object of a kind no backup can read stays too: the walk reports it
  // as skipped (audit message 1659) instead of counting it as processed.
  if (plainFile || kindOf(attr) == kAttrKindDevice || kindOf(attr) == kKindOther ||
      place == kAttrPlaceSymLink || place == kPlaceLinkedDir)
    return 0;
  return kRcNotSent;
}

int fioCheckFileAccessExt(fileSpec_t* spec) {
  const int rc = fioCheckFileAccess(spec, 0);
  if ((rc == 104 || rc == 106) && fioIsSymlinkToNowhere(spec)) return 0;
  return rc;
}

int FilterObjList(backupPrivObject_t* obj, S_DirEntNode** head, const char* fsName,
                  const char* path, baObjFilter_t filter) {
  S_DirEntNode** link = head;
  while (*link != nullptr) {
    S_DirEntNode* node = *link;
    if ((node->flags & kDirEntUnreadable) != 0 || filter(obj, &node->attributes) == 0) {
      link = &node->next;
      continue;
    }
    fileSpec_t* report = fmNewFileSpec(fsName, path, "");
    int answer = backup::postStatus(obj, 68, report, &node->attributes, 0);
    fmDeleteFileSpec(report);
    if (answer != 140) return answer;
    int rc = FilesProcessedCheck(obj);
    if (rc != 0) return rc;
    *link = node->next;
  }
  return 0;
}

int CompareFile(backupPrivObject_t* obj, fileSpec_t* spec, uint64_t groupId, Attrib* localAttr,
                int* changed) {
  if (obj == nullptr || obj->sessP == nullptr || spec == nullptr || localAttr == nullptr ||
      changed == nullptr)
    return 109;
  *changed = 0;
  Sess_o* sess = obj->sessP;
  int rc = sess->sessLock(GETLOCK);
  if (rc != 0) return rc;
  fileSpec_t* copy = fmFileSpecDup(spec);
  if (copy == nullptr) {
    sess->sessLock(FREELOCK);
    return kRcNoMemory;
  }
  const char* actual = fmGetActualFileSpace(spec);
  if (actual != nullptr) rc = fmSetFileSpace(copy, actual);
  Attrib serverAttr{};
  ServerAttrib srv{};
  if (rc == 0)
    rc = hlQryOneGroupObj(sess, copy, sess->sessGetString(kSessNodeForQueries), "*", groupId,
                          &serverAttr, &srv);
  if (rc == kQryOneNotFound) {
    *changed = 1;  // the group holds no version of it yet
    rc = 0;
  } else if (rc == 0) {
    static S_copyGroup unbound{};
    const bool bound = localAttr->boundClass != nullptr;
    S_copyGroup* group = bound ? localAttr->boundClass->backupCG : &unbound;
    if (group != nullptr) {
      const Judgement j = judge(obj, &serverAttr, localAttr, group);
      if (j.days < group->frequency) {
        *changed = j.verdict == ATTRIBS_UPDATE || j.classChanged;
        if (*changed == 0 && (j.verdict == ATTRIBS_BACKUP || j.absolute))
          TRACE_Fkt(__FILE__, __LINE__)(
              TR_INCR, "CompareFile(): skip %s%s%s due to frequency %d > days since last backup %d\n",
              copy->fs, copy->hl, copy->ll, group->frequency, j.days);
      } else {
        *changed = j.verdict != ATTRIBS_EQUAL || j.absolute || j.classChanged;
      }
    }
  }
  fmDeleteFileSpec(copy);
  sess->sessLock(FREELOCK);
  return rc;
}
