// The backups whose objects come from an enumeration instead of a walk of a
// directory tree: the platform's system-object scan (type 18) and object
// enumerations over snapshot volumes (type 36), with the check that sends a
// group only when one of its members changed since its previous version;
// and four small request services.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/backup/backup_drivers.h"
#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/backup/compare_rules.h"
#include "common/backup/incr_backup.h"
#include "common/backup/object_enum_backup.h"
#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/core/operand_parse.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/dir_entries.h"
#include "common/files/file_answers.h"
#include "common/files/file_spec.h"
#include "common/files/file_subsystem.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/func_spec_info.h"
#include "common/operations/txn_block.h"
#include "common/operations/txn_producer.h"
#include "common/options/client_options.h"
#include "common/options/ie_option_values.h"
#include "common/options/incl_excl.h"
#include "common/options/policy_bind.h"
#include "common/options/policy_object.h"
#include "common/platform/platform_stubs.h"
#include "common/sources/group_leader.h"
#include "common/sources/object_enum.h"
#include "common/verbs/event_log.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcNotFound = 104;
constexpr int kRcAlreadySent = 144;
constexpr int kRcGoOn = 140;
constexpr int kRcQueueStopped = 101;
constexpr int kRcMemberUnreadable = 920;
constexpr int kStatusFailed = 66;
constexpr int kStatusProcessed = 68;
constexpr int kStatusMessage = 83;
constexpr int kSubCodeGroupCheck = 40;
constexpr int kStatusAssigned = 96;
constexpr int kStatusProcessedGroup = 102;
constexpr int kMsgStopped = 1074;
constexpr int kMsgNotFound = 5279;
constexpr int kMsgMemberMissing = 14251;
constexpr int kActionFile = 1;
constexpr int kActionDirectory = 2;
constexpr uint8_t kGroupTypePeer = 2;
constexpr auto kFuncStateEnumerated = static_cast<cliFuncState_t>(25);
// fioGetAttrib: only the ACL query failed, the record is whole.
constexpr int kRcAclOnly1 = 438;
constexpr int kRcAclOnly2 = 439;

unsigned hiOf(uint64_t id) { return static_cast<unsigned>(id >> 32); }
unsigned loOf(uint64_t id) { return static_cast<unsigned>(id & 0xFFFFFFFFu); }
// Turns null into an empty string, for uses such as strlen and printf-style formats that need a
// real one.
const char* text(const char* s) { return s != nullptr ? s : ""; }

// Message 5250 to the error log and the trace: code.
int internalError(const char* function, const std::string& what, int code, int line) {
  // The line comes from the caller, so the message points to the place of the failure and not to
  // this helper.
  return sources::objEnumInternalError(function, what.c_str(), code, __FILE__, line);
}

std::string named(const char* format, const char* name) {
  // snprintf cuts a text that does not fit, so a very long name is shortened in the message.
  char buffer[2 * kObjEnumNameSize];
  std::snprintf(buffer, sizeof buffer, format, name);
  return buffer;
}

// Posts a status with a block of its own: the callback's answer (140 when
// there is none).
int post(backupPrivObject_t* obj, int code, int action, fileSpec_t* spec, const Attrib* attr,
         int rc, uint64_t count) {
  if (obj == nullptr || obj->statusCallback == nullptr) return kRcGoOn;
  // The attributes are copied into the block but the file specification is only pointed to, and
  // the block itself ends with the call. A callback that wants either for longer has to copy it.
  TxnBlock block{};
  block.action = action;
  block.fileSpec = spec;
  if (attr != nullptr) block.attrib = *attr;
  block.rc = rc;
  block.bytesSent = count;
  return obj->statusCallback(code, &block, obj->callbackData);
}

bool attribsRead(int rc) { return rc == 0 || rc == kRcAclOnly1 || rc == kRcAclOnly2; }
// The low three bits of the type word hold the kind of object: 0x0209 gives 1, which is no
// directory.
bool isDirectory(const Attrib& a) { return (a.type & 0x07) == 2; }

// A missing member told on screen and to the server's event log.
void reportMissing(Sess_o* sess, const objEnum_t* e, const char* name) {
  nlfprintf(stderr, kMsgMemberMissing, text(e->enumName), name);
  cuLogEvent(kEventToServer, sess, kMsgMemberMissing, text(e->enumName), name);
}

// The object preparation both walks share.
void prepareObject(backupSpec* bs, objEnum_t* e, fileSpec_t* spec, const char* volName,
                   uint8_t destination, bool record) {
  // The volume name delivered by the enumeration becomes the actual one, while the name parsed
  // from the object is kept as the alias.
  if (e->bUseVolAlias != 0) {
    fmSetActualVolName(spec, volName);
    fmSetVolNameAlias(spec, spec->fs);
    spec->useVolAlias = 1;
  }
  // Members take over the file-space identity of the request, because parsing their name alone
  // does not supply it.
  const fileSpec_t* own = bs->fileSpecP;
  if (own != nullptr) {
    fmSetSystemObjectType(spec, own->systemObjectType);
    fmSetfsID(spec, own->fsID);
    fmSetVirtualFSName(spec, own->virtualFSName);
    fmSetFsCsType(spec, own->fsCsType);
    // Only the sending walk asks for this; the group check leaves the request unchanged here. The
    // request borrows the string from its own file specification and does not own it.
    if (record) bs->virtualFsName = own->virtualFSName;
  }
  spec->groupKind = bs->backType;
  spec->groupObjId = {hiOf(e->groupObjId), loOf(e->groupObjId)};
  spec->backupDest = e->backupDest;
  // A destination delivered with the single object overrides that of the enumeration; 0 means that
  // none was given.
  if (destination != 0) spec->backupDest = destination;
}

// Whether the object is passed over before anything is read: the product's
// temporary files, and names under skipPrefix while hard links are checked.
bool passedOver(const backupSpec* bs, const fileSpec_t* spec) {
  const char* ll = text(spec->ll);
  // Temporary files are dropped whatever the settings, so this test comes before those that depend
  // on hard-link checking.
  if (psIsKVDTmpFile(ll) != 0) return true;
  if (bs->bCheckHardLinks == 0 || bs->skipPrefix == nullptr || bs->skipPrefix[0] == '\0')
    return false;
  // Compares just the prefix's length and ignores case, so a prefix of "\tmp" also catches
  // "\TMPFILES".
  return strncasecmp(ll, bs->skipPrefix, std::strlen(bs->skipPrefix)) == 0;
}

// The binding of an enumerated object, with the leader's class when asked.
void bindMember(Sess_o* sess, backupSpec* bs, objEnum_t* e, fileSpec_t* spec, Attrib* attr) {
  policyObject_t* policy = sess != nullptr ? sess->policyObject : nullptr;
  // The ordinary binding runs first in each case; the leader's class then replaces its result when
  // the enumeration asks for that.
  pbFileBind(policy, fmGetFullName(spec), attr, kFuncStateEnumerated, spec->systemObjectType, 1);
  if (e->bUseLeaderMc == 0) return;
  // Each pair holds the management class and then the copy group. It is chosen by the
  // enumeration's destination, not by one delivered for a single object.
  const uint32_t* pair = e->backupDest == 1 ? bs->leaderMcBindingDest1 : bs->leaderMcBinding;
  attr->mgmtClass = pair[0];
  attr->copyGroup = pair[1];
  attr->boundClass = policy != nullptr ? policy->psqGetMC_N(policy, pair[0], 0) : nullptr;
}

// Holds a scan handle for a scope.
struct Scan {
  // The walks below return from many places, and the destructor ends the scan on each of them. If
  // the scan could not begin, objEnumScanEnd is called with whatever the handle then holds, null
  // unless it was set.
  objEnumScanHandle_t* handle = nullptr;
  ~Scan() { objEnumScanEnd(handle); }
};

// A scan over the request's snapshot volumes: 0, or the code (reported).
int startScan(const char* function, backupSpec* bs, Scan* scan) {
  int rc = objEnumScanBegin(&scan->handle, bs->objEnumVolListP);
  return rc == 0 ? 0 : internalError(function, "objEnumScanBegin() failed.", rc, __LINE__);
}

// The enumerated object's file specification; null with *rc (reported).
fileSpecPtr parseMember(const char* function, const char* name, int* rc) {
  int parsed = 0;
  fileSpecPtr spec(parseBackOperand(name, &parsed, 0));
  if (spec == nullptr)
    *rc = internalError(function, named("parseBackOperand for file '%s' failed.", name),
                        parsed != 0 ? parsed : kRcNoMemory, __LINE__);
  return spec;
}

// Re-attaches the group's previous version to the parent in place of the
// new group: 0, or the code.
int reassign(backupPrivObject_t* obj, objEnum_t* e) {
  static const char kFunction[] = "DoesBackupGroupNeeded";
  Sess_o* sess = obj->sessP;
  int rc = sess->sessLock(GETLOCK);
  if (rc != 0)
    return internalError(kFunction, "unable to obtain session lock to do reassign operation.", rc,
                         __LINE__);
  // The list receives the address of a local variable, so it is made without a destructor and
  // deleted before this function returns.
  LinkedList_t* list = new_LinkedList(nullptr, 0);
  if (list == nullptr) {
    sess->sessLock(FREELOCK);
    return kRcNoMemory;
  }
  uint64_t prev = e->prevGroupId, parent = e->parentGroupId, group = e->groupObjId;
  list->InsertAtBottom(list, &prev);
  // The previous version is attached before the new group is removed. If attaching fails, the
  // parent still has the new group.
  rc = baAssignMembersToGroup(sess, kGroupTypePeer, &parent, list);
  delete_LinkedList(list);
  char what[256];
  if (rc != 0) {
    std::snprintf(what, sizeof what,
                  "baAssignMembersToGroup() group %u.%u to parent group %u.%u returned rc=%d",
                  hiOf(prev), loOf(prev), hiOf(parent), loOf(parent), rc);
    sess->sessLock(FREELOCK);
    return internalError(kFunction, what, rc, __LINE__);
  }
  // Set as soon as the previous version is attached, so it stays 1 even when the removal below
  // fails.
  e->bReassigned = 1;
  rc = baRemoveMemberFromGroup(sess, kGroupTypePeer, &parent, &group);
  if (rc != 0) {
    std::snprintf(what, sizeof what,
                  "baRemoveMemberFromGroup() group %u.%u from parent group %u.%u returned rc=%d",
                  hiOf(group), loOf(group), hiOf(parent), loOf(parent), rc);
    sess->sessLock(FREELOCK);
    return internalError(kFunction, what, rc, __LINE__);
  }
  // The callback runs with the session lock still held. An answer other than 140 becomes the
  // result, although both changes on the server have been made by then.
  const int answer = post(obj, kStatusAssigned, kStatusAssigned, nullptr, nullptr, 0, 0);
  sess->sessLock(FREELOCK);
  return answer == kRcGoOn ? 0 : answer;
}

int PrivPSObjEnumBack(backupPrivObject_t* obj, backupSpec* bs) {
  const auto& calls = backup::incrScanCalls();
  Attrib objectAttr{};
  int rc = fioGetObjectAttrib(bs->fileSpecP, &objectAttr);
  if (rc == 0) rc = fioSetGroupAttrib(bs->fileSpecP, bs->altAttribP);
  if (rc != 0) return rc;
  void* scan = fioObjScanBegin(bs->objScanType, nullptr);
  if (scan == nullptr) return -1;
  char entry[kObjEnumNameSize];
  // A zero from fioGetNextObj ends the walk with rc still 0, which is the normal way out. An error
  // from any step of the body ends it too, through rc or a break.
  while (rc == 0 && fioGetNextObj(scan, entry, bs->objScanType) != 0) {
    if (entry[0] == '\0') continue;
    fileSpecPtr spec(parseBackOperand(entry, &rc, 0));
    if (spec == nullptr) break;
    fmSetSystemObjectType(spec.get(), bs->objectType);
    spec->groupKind = bs->backType;
    Attrib attr{};
    rc = fioGetAttrib(spec.get(), &attr, 0);
    // Codes 438 and 439 pass this test and do not end the loop, because the result of backObj
    // replaces them before the condition is tested again.
    if (!attribsRead(rc)) break;
    pbFileBind(obj->sessP != nullptr ? obj->sessP->policyObject : nullptr, fmGetFullName(spec.get()),
               &attr, kCliFuncBackup, spec->systemObjectType, 0);
    post(obj, kStatusProcessed, 1, spec.get(), &attr, 0, 0);
    rc = calls.backObj(obj->producerP, kActionFile, bs, &attr, spec.get());
  }
  // Every way out of the loop leads here, so the scan is closed after a failure as well.
  fioObjScanClose(scan);
  return rc;
}

// Setup shared by both drivers: 0 with the session lock freed, or the code.
int setUp(backupPrivObject_t* obj, backupSpec* bs) {
  Sess_o* sess = obj->sessP;
  tlProducerSessLock(tlGetTxnQ(obj->producerP), sess);
  tlSetTxnType(obj->producerP, 2);
  // Each later step runs only while rc is 0, so bProdFinished is set only when the whole setup has
  // succeeded.
  int rc = backup::initGroupBatch(obj, bs);
  if (rc == 0) {
    tlSetTxnFilesOnly(obj->producerP, bs->bTxnFilesOnly);
    rc = BindGroupPolicy(bs, sess);
  }
  if (rc == 0) {
    tlSetSparseTree(obj->producerP, static_cast<int>(bs->bSparseTree));
    bs->bProdFinished = 1;
  }
  // Releases the lock after a failed setup too, so neither driver has to do it before returning.
  if (sess != nullptr) sess->sessLock(FREELOCK);
  return rc;
}

}  // namespace

// Compares the group's members with its previous version until one has changed. A changed member
// sets *needed to 1; when the walk finds none, the previous version is attached to the parent
// again and *needed stays 0. A non-zero return leaves the question open, and *needed is then not
// to be relied on.
int DoesBackupGroupNeeded(backupPrivObject_t* obj, backupSpec* bs, objEnum_t* e, int* needed,
                          TxnBlock* block) {
  static const char kFunction[] = "DoesBackupGroupNeeded";
  post(obj, kStatusMessage, 1, nullptr, nullptr, kSubCodeGroupCheck, 0);
  *needed = 0;
  uint64_t examined = 0;
  if (block != nullptr) block->bytesSent = 0;
  const clientOptions* options = optGetThreadOptionP();
  const bool skipMissing = options != nullptr && options->skipMissingSysWFiles == 1;
  Scan scan;
  int rc = startScan(kFunction, bs, &scan);
  if (rc != 0) return rc;
  char name[kObjEnumNameSize], volName[kObjEnumVolumeSize];
  uint8_t destination = 0;
  while ((rc = objEnumGetNextObj(scan.handle, e, name, volName, &destination)) == 0) {
    fileSpecPtr spec = parseMember(kFunction, name, &rc);
    if (spec == nullptr) break;
    // Objects passed over here do not enter the examined count.
    if (passedOver(bs, spec.get())) continue;
    prepareObject(bs, e, spec.get(), volName, destination, false);
    spec->groupEnumerated = 1;
    Attrib attr{};
    const int attrRc = fioGetAttrib(spec.get(), &attr, 0);
    const char* full = text(fmGetFullName(spec.get()));
    if (attribsRead(attrRc)) {
      // Directories and the two special kinds of file are counted but not compared, so a change in
      // them alone does not cause the group to be sent.
      if (!isDirectory(attr) && psIsCatRootFile(full) == 0 && psIsWPAFile(full) == 0) {
        if (bs->bCheckHardLinks != 0) {
          const int hard = CheckRedundancy(spec.get(), bs->hardLinksList);
          // A further link to a file already seen is left out of both the comparison and the
          // count.
          if (hard == kRcAlreadySent) continue;
          if (hard != 0) return hard;
        }
        bindMember(obj->sessP, bs, e, spec.get(), &attr);
        int changed = 0;
        if (CompareFile(obj, spec.get(), e->prevGroupId, &attr, &changed) == 0 && changed != 0) {
          *needed = 1;
          // One changed member settles the matter, so the rest are not read. The count covers the
          // members finished before it: if the third is the first to differ, 2 is reported.
          if (block != nullptr) block->bytesSent = examined;
          return 0;
        }
      }
    } else if (e->bContinueOnError != 0) {
      if (attrRc == kRcNotFound)
        reportMissing(obj->sessP, e, full);
      else
        internalError(kFunction, named("fioGetAttrib failed for file '%s'", full), attrRc, __LINE__);
    } else {
      if (attrRc == kRcNotFound && e->bLogMissing != 0) reportMissing(obj->sessP, e, full);
      // With the option set, a missing member neither ends the check nor enters the count, though
      // it may have been logged just above.
      if (attrRc == kRcNotFound && skipMissing) continue;
      if (attrRc != kRcNotFound)
        internalError(kFunction, named("fioGetAttrib failed for file '%s'", full), attrRc, __LINE__);
      // A missing member keeps its own code, 104; other read failures are merged into 920.
      rc = attrRc == kRcNotFound ? kRcNotFound : kRcMemberUnreadable;
      break;
    }
    ++examined;
  }
  if (block != nullptr) block->bytesSent = examined;
  if (rc != kObjEnumRcDone) {
    internalError(kFunction, "objEnumGetNextObj() failed.", rc, __LINE__);
    if (e->bContinueOnError == 0) return rc;
  }
  return reassign(obj, e);
}

int PrivObjEnumBack(backupPrivObject_t* obj, backupSpec* bs) {
  static const char kFunction[] = "PrivObjEnumBack";
  const auto& calls = backup::incrScanCalls();
  if (bs->bCheckHardLinks != 0) {
    if (bs->hardLinksList != nullptr) {
      if (TR_OBJENUM) trPrintf(__FILE__, __LINE__, "%s(): a hard links list is replaced\n", kFunction);
      delete_LinkedList(bs->hardLinksList);
    }
    // The list owns its entries through the destructor given here. BaObjEnum deletes it after the
    // walk, whatever the result.
    bs->hardLinksList = new_LinkedList(StandardFreeDestructor, 0);
    if (bs->hardLinksList == nullptr)
      return internalError(kFunction, "Unable to allocate memory for a backupspec hard links list.",
                           kRcNoMemory, __LINE__);
  }
  LinkedList_t* list = bs->objEnumGroupList;
  if (list == nullptr) return 0;
  for (llNode_t* n = list->GetNextItem(list, nullptr); n != nullptr; n = list->GetNextItem(list, n)) {
    auto* e = static_cast<objEnum_t*>(n->data);
    if (e->bCheckNeeded != 0) {
      int needed = 0;
      TxnBlock block{};
      int rc = DoesBackupGroupNeeded(obj, bs, e, &needed, &block);
      // Any non-zero code from the check, including a callback answer other than 140, ends the
      // whole walk and not just this group.
      if (rc != 0) return rc;
      if (needed == 0) {
        // The caller learns that the group was dealt with and how many members were examined,
        // although none of them is sent.
        post(obj, kStatusProcessedGroup, 1, bs->fileSpecP, nullptr, 0, block.bytesSent);
        continue;
      }
    }
    // Declared inside the loop, so each group has its own scan, ended before the next group
    // starts.
    Scan scan;
    int rc = startScan(kFunction, bs, &scan);
    if (rc != 0) return rc;
    char name[kObjEnumNameSize], volName[kObjEnumVolumeSize];
    uint8_t destination = 0;
    while ((rc = objEnumGetNextObj(scan.handle, e, name, volName, &destination)) == 0) {
      fileSpecPtr spec = parseMember(kFunction, name, &rc);
      if (spec == nullptr) return rc;
      if (passedOver(bs, spec.get())) continue;
      prepareObject(bs, e, spec.get(), volName, destination, true);
      Attrib attr{};
      const int attrRc = fioGetAttrib(spec.get(), &attr, 0);
      const char* full = text(fmGetFullName(spec.get()));
      if (!attribsRead(attrRc)) {
        // Unlike the group check, this walk returns 920 for a missing member as well as for an
        // unreadable one.
        if (e->bContinueOnError == 0) {
          if (attrRc == kRcNotFound)
            nlfprintf(stderr, kMsgNotFound, full);
          else
            internalError(kFunction, named("fioGetAttrib failed for file '%s'", full), attrRc, __LINE__);
          return kRcMemberUnreadable;
        }
        if (attrRc == kRcNotFound && e->bLogMissing != 0)
          reportMissing(obj->sessP, e, full);
        else if (attrRc == kRcNotFound)
          nlfprintf(stderr, kMsgNotFound, full);
        else
          internalError(kFunction, named("fioGetAttrib failed for file '%s'", full), attrRc, __LINE__);
        continue;
      }
      // Directories are kept out of the hard-link test.
      if (!isDirectory(attr) && bs->bCheckHardLinks != 0) {
        const int hard = CheckRedundancy(spec.get(), bs->hardLinksList);
        if (hard == kRcAlreadySent) continue;
        if (hard != 0) return hard;
      }
      // Added before the size-only test, so that mode still produces a total: members of 100 and
      // 250 bytes add 350 to the field. Repeated hard links have already been left out.
      e->totalSize += attr.size;
      if (e->bSizeOnly != 0) continue;
      bindMember(obj->sessP, bs, e, spec.get(), &attr);
      post(obj, kStatusProcessed, 1, spec.get(), &attr, 0, 0);
      const int queued = calls.backObj(obj->producerP, isDirectory(attr) ? kActionDirectory : kActionFile,
                                       bs, &attr, spec.get());
      // A stopped queue ends the walk even when errors are to be passed over, since nothing more
      // can be queued. Other queue failures end it only when bContinueOnError is 0.
      if (queued == kRcQueueStopped) {
        nlfprintf(stderr, kMsgStopped);
        return queued;
      }
      if (queued != 0 && e->bContinueOnError == 0)
        return internalError(kFunction, "tlBackFile() failed.", queued, __LINE__);
    }
    // The enumeration signals its normal end with a code of its own, not with 0. Anything else is
    // reported, and with bContinueOnError set the walk goes on to the next group.
    if (rc != kObjEnumRcDone) {
      internalError(kFunction, "objEnumGetNextObj() failed.", rc, __LINE__);
      if (e->bContinueOnError == 0) return rc;
    }
  }
  return 0;
}

int baPSObjEnum(backupPrivObject_t* obj, backupSpec* bs) {
  const auto& calls = backup::incrScanCalls();
  int rc = setUp(obj, bs);
  // A failed setup returns without ending or aborting the batch; those steps belong to a walk that
  // has started.
  if (rc != 0) return rc;
  rc = PrivPSObjEnumBack(obj, bs);
  if (rc == 0) return calls.end(obj->producerP);
  // The batch is discarded and the walk's code goes back to the caller, where BaObjEnum below
  // returns 0 instead.
  calls.abort(obj->producerP);
  return rc;
}

int BaObjEnum(backupPrivObject_t* obj, backupSpec* bs) {
  const auto& calls = backup::incrScanCalls();
  int rc = setUp(obj, bs);
  if (rc != 0) return rc;
  rc = PrivObjEnumBack(obj, bs);
  // Done before the result is looked at, so success and failure both release the list. The
  // pointers are cleared because the request outlives this call.
  if (bs->hardLinksList != nullptr) {
    delete_LinkedList(bs->hardLinksList);
    bs->hardLinksList = nullptr;
    // The prefix is released only together with the list; a request without hard-link checking
    // keeps it.
    if (bs->skipPrefix != nullptr) {
      vltFree(bs->skipPrefix, __FILE__, __LINE__);
      bs->skipPrefix = nullptr;
    }
  }
  if (rc == 0) return calls.end(obj->producerP);
  // A failed walk is the request's failure, not the run's: reported,
  // counted, and the batch discarded.
  Attrib attr{};
  // Read just to fill in the status message. Its return code is ignored so that the walk's own
  // failure is the one reported.
  fioGetObjectAttrib(bs->fileSpecP, &attr);
  post(obj, kStatusFailed, 1, bs->fileSpecP, &attr, rc, 0);
  AddFailCount(obj->producerP);
  calls.abort(obj->producerP);
  return 0;
}

DccIEOptValFs* baHandleFileSpaceInclExcl(clientOptions* options, fileSpec_t* spec) {
  if (options == nullptr || spec == nullptr || options->inclExcl == nullptr) return nullptr;
  // A specification without a delimiter gets a slash. The name looked up is then, for a file space
  // "/home", "/home/IE_FS/IE_FS".
  const char delimiter = spec->dirDelimiter != '\0' ? spec->dirDelimiter : '/';
  std::string name = text(spec->fs);
  name += delimiter;
  name += "IE_FS";
  name += delimiter;
  name += "IE_FS";
  int found = 0;
  void* values = options->inclExcl->checkIncludeExcludeForOptValues(nullptr, name.c_str(), kIEFuncFs,
                                                                   1, &found);
  if (found == 0 || values == nullptr) return nullptr;
  // The statement's entry keeps its values; the request reads them while
  // it is prepared.
  options::ieReleaseOptValues(kIEFuncFs, values);
  return static_cast<DccIEOptValFs*>(values);
}

int baResetVssParms(backupSpec* bs) {
  if (bs == nullptr) return 0;
  // The pointers are dropped and nothing is freed, so memory that only they refer to must be
  // released before this call.
  bs->groupTableP = nullptr;
  bs->virtualFsName = nullptr;
  bs->objEnumGroupList = nullptr;
  bs->objEnumVolListP = nullptr;
  bs->hardLinksList = nullptr;
  bs->vssObject = nullptr;
  return 0;
}

void baSetErrMsgId(backupSpec* bs, const char* id) {
  // The first id stays: later calls change nothing once one is stored.
  if (bs == nullptr || id == nullptr || bs->errMsgId != nullptr) return;
  const size_t length = std::strlen(id);
  // The extra byte holds the terminator, which the copy below includes. If the allocation fails
  // the field stays null, and a later call can still set it.
  bs->errMsgId = static_cast<char*>(vltMalloc(length + 1, __FILE__, __LINE__));
  if (bs->errMsgId != nullptr) std::memcpy(bs->errMsgId, id, length + 1);
}

void PrintDirList(S_DirEntNode* first) {
  // A null first node prints nothing. No trace class is tested here, so that choice is left to the
  // caller.
  for (S_DirEntNode* n = first; n != nullptr; n = n->next)
    trPrintf(__FILE__, __LINE__, "\t%s\n", n->name);
}
