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

namespace {

constexpr int kActSendFile = 1;
constexpr int kActSendDir = 2;
constexpr int kActSendLink = 4;
constexpr int kActExpire = 5;
constexpr int kActSendLinkedDir = 30;
constexpr int kRcNotSent = 144;
constexpr int kRcCannotSend = 140;
constexpr int kRcNoMemory = 102;
constexpr uint16_t kPlaceLinkedDir = 40;

uint16_t kindOf(const Attrib* a) { return a->type & kAttrKindMask; }
uint16_t placeOf(const Attrib* a) { return a->type & kAttrPlaceMask; }

// The tree walk's expire step: one server object named by spec.
int expireOne(void* arg, backupSpec* bs, Attrib* attr, fileSpec_t* spec) {
  return baDeleteObjOnServer(static_cast<backupPrivObject_t*>(arg), bs, attr, spec);
}
int expireDir(void* arg, backupSpec* bs, Attrib* attr, fileSpec_t* spec) {
  auto* obj = static_cast<backupPrivObject_t*>(arg);
  if (kindOf(attr) == kAttrKindDirectory) return DeleteDirOnServer(obj, bs, attr, spec);
  return baDeleteObjOnServer(obj, bs, attr, spec);
}

// Only the server holds the object. A directory's contents go first: from the
// tree when it holds every server object (query method 1), else fetched from
// the server directory by directory.
int serverOnly(backupPrivObject_t* obj, backupSpec* bs, const char* serverName, Attrib* serverAttr,
               int isDir) {
  fileSpec_t* copy = fmFileSpecDup(bs->fileSpecP);
  if (copy == nullptr) return kRcNoMemory;
  int rc = fmSetFileName(copy, serverName);
  if (rc == 0) {
    if (isDir && bs->queryMethod == 1) {
      rc = dtWalk(obj->dirTreeP, copy, expireOne, obj, bs);
      if (rc == 0) rc = baDeleteObjOnServer(obj, bs, serverAttr, copy);
    } else if (isDir) {
      rc = dtWalk(obj->dirTreeP, copy, expireDir, obj, bs);
      if (rc == 0) rc = DeleteDirOnServer(obj, bs, serverAttr, copy);
    } else {
      rc = baDeleteObjOnServer(obj, bs, serverAttr, copy);
    }
  }
  fmDeleteFileSpec(copy);
  return rc;
}

}  // namespace

// Least form: no policy, frequency, rebind, match pattern, marks or groups.
int CompareIncr(backupPrivObject_t* obj, backupSpec* bs, const char* localName, Attrib* localAttr,
                const char* serverName, Attrib* serverAttr, int caseSensitive, int isDir,
                dsTriState_t* tri, uint64_t /*serverObjId*/) {
  int step = fioCmpObjectName(bs->fileSpecP, serverName, localName, serverAttr, localAttr, nullptr,
                              caseSensitive);
  if (step == 0) {
    *tri = kTriBoth;
    if (localAttr == nullptr) return 0;
    int verdict = fioCmpAttribs(serverAttr, localAttr, nullptr);
    if (verdict == ATTRIBS_EQUAL) return 0;
    if (verdict == ATTRIBS_UPDATE)
      return backup::incrScanCalls().backObj(obj->producerP, 9, bs, localAttr, nullptr);
    int rc = BackupObjToServer(obj, bs, serverAttr, localAttr, nullptr);
    return rc == kRcNotSent ? 0 : rc;
  }
  if (step > 0 && !bs->bDiskCache) {
    *tri = kTriServer;
    return serverOnly(obj, bs, serverName, serverAttr, isDir);
  }
  *tri = kTriLocal;
  if (localName == nullptr || localAttr == nullptr) return 0;
  int rc = BackupObjToServer(obj, bs, nullptr, localAttr, nullptr);
  return rc == kRcNotSent ? 0 : rc;
}

// Least form: the by-date rule comes with the by-date incremental.
int ComparePartIncr(backupPrivObject_t*, backupSpec*, const char*, Attrib*, const char*, Attrib*,
                    int, int, nfDate*, dsTriState_t* tri) {
  *tri = kTriLocal;
  return 906;
}

// Least form: every local object is sent; archives come with the selective backup.
int CompareSel(backupPrivObject_t* obj, backupSpec* bs, const char* /*localName*/,
               Attrib* localAttr, const char*, Attrib*, int, int, nfDate*, dsTriState_t* tri) {
  *tri = kTriLocal;
  if (localAttr == nullptr) return 0;
  if (bs->backType == 4) return 906;
  bs->bProdFinished = 1;
  int rc = BackupObjToServer(obj, bs, nullptr, localAttr, nullptr);
  return rc == kRcNotSent ? 0 : rc;
}

// Least form: the owner rules of a non-root user and the journal come with the compare rules.
int BackupObjToServer(backupPrivObject_t* obj, backupSpec* bs, Attrib* /*serverAttr*/,
                      Attrib* localAttr, fileSpec_t* spec) {
  int action = 0;
  switch (placeOf(localAttr)) {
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
    case 32:
      action = kActSendDir;
      break;
    default:
      break;
  }
  if (action == 0) return kRcCannotSend;
  return backup::incrScanCalls().backObj(obj->producerP, action, bs, localAttr,
                                         action == kActSendFile ? nullptr : spec);
}

// Least form: the rebind of a server object without a backup copy group comes with the compare rules.
int baDeleteObjOnServer(backupPrivObject_t* obj, backupSpec* bs, Attrib* serverAttr,
                        fileSpec_t* spec) {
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

// Least form: keeps what the binding did not exclude (without a policy, everything); the owner rule comes with the compare rules.
int FileFilter(backupPrivObject_t* obj, Attrib* attr) {
  if (obj->sessP == nullptr || obj->sessP->policyObject == nullptr) return 0;
  return attr->inclExcl != 0 ? 0 : kRcNotSent;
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
