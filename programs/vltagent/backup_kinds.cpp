// The kinds of backup of the agent (see backup_kinds.h).
#include "programs/vltagent/backup_kinds.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_spec.h"
#include "common/backup/object_enum_backup.h"
#include "common/comm/session.h"
#include "common/core/client_helpers.h"
#include "common/core/cstring.h"
#include "common/core/linked_list.h"
#include "common/core/operand_parse.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/platform/platform_stubs.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/agent_state.h"
#include "programs/vltagent/backup_handler.h"
#include "programs/vltagent/dicu/answer_verbs.h"

namespace {

// The loops below compare GetNextDomain only with 0, so this code ends an iteration without
// becoming the result of the backup.
constexpr int kRcEndOfList = 121;
constexpr int kRcNoLocalFs = 124;
constexpr int kRcNotAFileSystem = 163;
constexpr int kRcNoDomain = 3003;
constexpr int kRcNotSignedOn = 3004;
// A mask is a set of object types, one per bit. This one has bits 5 to 9, 11 to 18 and 21 set, so
// it takes in kMaskRegistry (bit 17) and kObjTypeSystemRecovery (bit 11) but not kMaskSystemState
// (bit 26).
constexpr uint32_t kMaskSystemObject = 0x27FBE0;
constexpr uint32_t kMaskSystemState = 0x4000000;
constexpr uint32_t kMaskRegistry = 0x20000;
constexpr uint32_t kObjTypeSystemRecovery = 0x800;
constexpr uint8_t kFuncSystemState = 29;
// The limit counts the terminating null, so a name keeps at most 1279 characters.
constexpr size_t kVdmNameMax = 1280;

const char* textOr(const char* text) { return text != nullptr ? text : ""; }
bool empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// The backup kinds hand their requests to the controller through this one call. A non-zero result
// is a refusal, and the callers then report it, release the file specification they made, or both.
int queue(DccBackupController* controller, Sess_o* sess, backupSpec* spec) {
  return agent::backupCalls().request(controller, sess, spec);
}

// The request names only a file space that is a UNC name or the root: every
// file of its top directory.
void completeBareFileSpace(fileSpec_t* fs) {
  if (fs == nullptr || !empty(fs->hl) || !empty(fs->ll)) return;
  const bool root = fs->fs != nullptr && std::strcmp(fs->fs, fs->dirDelimiterStr) == 0;
  if (fs->fsIsUncName == 0 && !root) return;
  const char name[3] = {fs->dirDelimiter, '*', '\0'};
  fmSetFileName(fs, name);
}

// The name parsed from a domain entry names a whole file space.
bool wholeFileSpace(const fileSpec_t* fs, const char* name) {
  if (!empty(fs->hl)) return false;
  if (empty(fs->ll)) return true;
  const bool all = fs->ll[0] == fs->dirDelimiter && std::strcmp(fs->ll + 1, "*") == 0;
  return all && fs->fs != nullptr && std::strcmp(fs->fs, name) == 0;
}

bool allFileSystemsKeyword(const clientOptions* o) {
  return o != nullptr && (o->allLocal || o->allNfs || o->allAutoNfs || o->allLofs ||
                          o->allAutoLofs || o->implicitLocal);
}

// Whatever a queued name leaves: the controller's error code for a 0, a
// report for a refusal; the message id is freed.
int afterQueued(Sess_o* agentSess, backupSpec* spec, int rc, const char* generic) {
  // A request that was accepted can still have left an error in the controller, so a 0 is replaced
  // by the controller's own code before the decision to report.
  if (rc == 0 && spec->controllerP != nullptr) rc = spec->controllerP->bacGetRc();
  if (rc != 0) agent::reportRefusedRequest(agentSess, spec, rc, generic);
  // The report passes this id on, so it may be freed only after the report. Clearing the pointer
  // keeps the next name of the same request from reporting or freeing it again.
  if (spec->errMsgId != nullptr) {
    vltFree(spec->errMsgId, __FILE__, __LINE__);
    spec->errMsgId = nullptr;
  }
  return rc;
}

// System-object processing of one domain keyword: the request is put back
// whole afterwards.
int systemObjects(uint32_t mask, DccBackupController* controller, backupSpec* spec,
                  Sess_o* serverSess) {
  // ProcessSystemObjects replaces the file specification in the request and has baInitSysObjSpec
  // prepare the request for each type. The later names of the domain reuse the same request, so
  // they must find it as it was.
  backupSpec saved = *spec;
  int rc = ProcessSystemObjects(mask, controller, spec, serverSess);
  *spec = saved;
  return rc;
}

}  // namespace

// ---- Domain iterator ------------------------------------------------------------

int StartDomainIterator(domainIterator_t* it, const char* operand, DomainEntryList* list) {
  // A non-empty operand wins over the list and yields exactly one name. Without an operand the
  // list's first node supplies the first name, so current is valid as soon as this returns 0. A
  // missing list gives -1, which the callers turn into kRcNoDomain or, when tracing, into no
  // output.
  if (it == nullptr) return -1;
  *it = domainIterator_t{};
  if (!empty(operand)) {
    it->operand = operand;
    it->current = operand;
    it->onOperand = true;
    return 0;
  }
  if (list == nullptr) return -1;
  it->node = list;
  it->current = list->name;
  return 0;
}

// Made for the tail of a do-while loop, as the first name is already in place after the start. For
// a list of /a and /b it returns 0 once, with /b, and then kRcEndOfList. An operand ends at the
// first call. At the end the iterator is emptied, so further calls give the same code.
int GetNextDomain(domainIterator_t* it) {
  if (it == nullptr || it->onOperand || it->node == nullptr || it->node->next == nullptr) {
    if (it != nullptr) {
      it->current.clear();
      it->onOperand = false;
      it->node = nullptr;
    }
    return kRcEndOfList;
  }
  it->node = it->node->next;
  it->current = it->node->name;
  return 0;
}

// Uses an iterator of its own, so tracing does not move the caller's position in the list.
void TraceDomainList(const char* operand, DomainEntryList* list) {
  domainIterator_t it;
  if (StartDomainIterator(&it, operand, list) != 0) return;
  trNlsPrintf(__FILE__, __LINE__, 21950);
  do {
    trNlsPrintf(__FILE__, __LINE__, 21951, it.current.c_str());
  } while (GetNextDomain(&it) == 0);
}

namespace agent {

// The response borrows its strings from the request and its file specification, so callers must
// report before they delete or free either. A null request or file specification is allowed and
// sends null names. The return value is that of the send, not the refusal code.
int reportRefusedRequest(Sess_o* agentSess, backupSpec* spec, int rc, const char* generic) {
  fileSpec_t* fs = spec != nullptr ? spec->fileSpecP : nullptr;
  dicu::BackupResp resp;
  resp.fs = fs != nullptr ? fs->fs : nullptr;
  resp.hl = fs != nullptr ? fs->hl : nullptr;
  resp.ll = fs != nullptr ? fs->ll : nullptr;
  resp.size = 0;
  resp.type = 255;
  resp.resultCode = rc;
  resp.msgType = 66;
  resp.errMsgId = spec != nullptr ? spec->errMsgId : nullptr;
  resp.genericString = generic;
  return dicu::dicuSendBackupResp(agentSess, resp);
}

}  // namespace agent

// ---- Incremental ------------------------------------------------------------------

int CheckOptionsConsistency(Sess_o* serverSess, backupSpec* spec, std::string* generic) {
  generic->clear();
  // Only snapshot-difference backups are restricted; for the other types the result is 0 and
  // generic stays empty.
  if (spec->backType != backup::kBackSnapDiff) return 0;
  clientOptions* o = agent::sessionOptions(serverSess);
  if (o == nullptr) return 0;
  // Each test overwrites the one before, so a single option is named even if several conflict.
  // With virtual mount points and subfile backup both set, the answer names SUBFILEBACKUP.
  if (o->virtualMountPoints != nullptr || o->vmpOptList != nullptr) *generic = "VIRTUALMOUNTPOINT";
  if (o->subfileBackup == 1) *generic = "SUBFILEBACKUP";
  if (o->snapshotProviderFs != 0) *generic = "SNAPSHOTPROVIDERFS";
  if (generic->empty()) return 0;
  // The request owns its message id, so an earlier one is freed before the new copy takes its
  // place. In the incremental, afterQueued frees that copy once it has been reported.
  if (spec->errMsgId != nullptr) vltFree(spec->errMsgId, __FILE__, __LINE__);
  spec->errMsgId = StrDup("CLI_InconsistentOptions");
  return -1;
}

namespace {

// One name of the incremental in operand or domain mode: the consistency
// check, then the queue.
int queueIncremental(Sess_o* serverSess, Sess_o* agentSess, backupSpec* spec,
                     DccBackupController* controller) {
  std::string generic;
  int rc = CheckOptionsConsistency(serverSess, spec, &generic);
  if (rc == 0) {
    spec->bSparseTree = spec->filesOnly;
    rc = queue(controller, serverSess, spec);
  }
  // Runs after a failed check too, so an option conflict is answered with its message id and the
  // option's name, just as a refusal by the controller is.
  return afterQueued(agentSess, spec, rc, generic.c_str());
}

}  // namespace

namespace {
// Declared ahead because BackIncr calls it before its definition.
int incremental(Sess_o* serverSess, Sess_o* agentSess, backupSpec* spec,
                DccBackupController* controller);
}  // namespace

int BackIncr(Sess_o* serverSess, Sess_o* agentSess, backupSpec* spec,
             DccBackupController* controller, controllerInfo_t* /*info*/) {
  int rc = incremental(serverSess, agentSess, spec, controller);
  // The refusals of the names were reported as they came; the kind's own
  // failures are reported here.
  if (rc == kRcNoLocalFs || rc == kRcNoDomain || rc == kRcNotSignedOn ||
      rc == agent::kRcNoMemory)
    agent::reportRefusedRequest(agentSess, spec, rc, nullptr);
  return rc;
}

namespace {

int incremental(Sess_o* serverSess, Sess_o* agentSess, backupSpec* spec,
                DccBackupController* controller) {
  clientOptions* o = agent::sessionOptions(serverSess);
  fileSpec_t* requestSpec = spec->fileSpecP;
  // The mount entry and the name are taken out first, because domain mode deletes the request's
  // file specification and still needs the mount entry for each file space it builds.
  void* mountEntry = requestSpec != nullptr ? requestSpec->mountEntry : nullptr;
  const std::string fsName = requestSpec != nullptr ? textOr(requestSpec->fs) : "";
  const bool domainMode = fsName.empty();
  if (domainMode) {
    // The local file systems have to be obtained before the domain list is walked. A failure
    // returns while the request still has its file specification.
    if (allFileSystemsKeyword(o) && o->optGetLocalFS(0) != 0) return kRcNoLocalFs;
    fmDeleteFileSpec(requestSpec);
    spec->fileSpecP = nullptr;
  }
  // Excluded entries must go before the iterator starts, since the iterator keeps a pointer to a
  // node of this list.
  if (o != nullptr) o->optDomainRemoveEntries(o->domainExclList, &o->domainList);
  // This platform offers no snapshot service, so the system state is never
  // backed up first.
  domainIterator_t it;
  if (StartDomainIterator(&it, domainMode ? nullptr : fsName.c_str(),
                          o != nullptr ? o->domainList : nullptr) != 0)
    return kRcNoDomain;
  if (TR_GENERAL) TraceDomainList(domainMode ? nullptr : fsName.c_str(), o->domainList);

  int rc = 0;
  do {
    const std::string name = it.current;
    // Checked anew for each name, so a sign-on lost halfway stops the remaining names; those
    // already queued are not taken back.
    if (agent::backupCalls().signedOn(serverSess) == 0) return kRcNotSignedOn;
    if (name == "SYSTEMOBJECT") {
      rc = psIsSysObjValidDomain() ? systemObjects(kMaskSystemObject, controller, spec, serverSess) : 0;
      // In a do-while loop, continue jumps to the condition, so GetNextDomain still runs and the
      // loop moves on to the next name.
      continue;
    }
    if (strcasecmp(name.c_str(), "SYSTEMSTATE") == 0) {
      // Two conditions apply: the platform must accept the system state as a domain, and the
      // session's function map must have entry 29. Otherwise a message is logged and the name
      // counts as successful.
      if (psIsSysStateValidDomain() && serverSess->sessTestFuncMap(kFuncSystemState) != 0) {
        rc = systemObjects(kMaskSystemState, controller, spec, serverSess);
      } else {
        trNlsLogPrintf(__FILE__, __LINE__, TR_GENERAL, 5186);
        rc = 0;
      }
      continue;
    }
    if (name == "REGISTRY") {
      rc = systemObjects(kMaskRegistry, controller, spec, serverSess);
      continue;
    }
    if (!domainMode) {
      // The request's own file specification is queued here, with the flags its sender set. The
      // iterator holds just the operand, so the loop ends after this pass.
      rc = queueIncremental(serverSess, agentSess, spec, controller);
      continue;
    }
    int parseRc = 0;
    fileSpec_t* fs = parseBackOperand(name.c_str(), &parseRc, 0);
    // Running out of memory ends the whole incremental. An entry that cannot be parsed for another
    // reason is passed over and leaves rc from the previous name.
    if (fs == nullptr) {
      if (parseRc == agent::kRcNoMemory) return agent::kRcNoMemory;
      continue;
    }
    const bool whole = wholeFileSpace(fs, name.c_str());
    inclExclObj* ie = o != nullptr ? o->inclExcl : nullptr;
    // A 0 from CheckFsExclude means the file space is excluded. It is then dropped without a
    // report and without changing rc.
    if (whole && ie != nullptr && ie->CheckFsExclude(fs->fs, fmIsCaseSensitive(fs)) == 0) {
      fmDeleteFileSpec(fs);
      continue;
    }
    if (!whole) {
      // A domain entry names a file system, never a path or a file in it.
      nlprintf(1071, name.c_str());
      fmDeleteFileSpec(fs);
      rc = kRcNotAFileSystem;
      continue;
    }
    fmSetMountEntry(fs, mountEntry);
    spec->fileSpecP = fs;
    // The request is shared by all names of the domain, so the marks for a complete file space
    // with its subdirectories are set again for each one.
    spec->isSubdirsIncluded = 1;
    spec->isEntireFilespace = 1;
    spec->bProcRoot = 1;
    spec->isFullyWildcarded = 1;
    spec->isWildcarded = 1;
    rc = queueIncremental(serverSess, agentSess, spec, controller);
    // Queued, the file specification is the controller's; refused, ours.
    if (rc != 0) fmDeleteFileSpec(fs);
    // Cleared on both paths: the specification now belongs to the controller or has just been
    // deleted, and the next name brings its own.
    spec->fileSpecP = nullptr;
  } while (GetNextDomain(&it) == 0);
  return rc;
}

}  // namespace

// ---- Selective, archive, image, NAS, mail server, other --------------------------

int BackSelArch(Sess_o* serverSess, Sess_o* agentSess, backupSpec* spec,
                DccBackupController* controller) {
  completeBareFileSpace(spec->fileSpecP);
  // The full system-object mask as object type is a request for the whole group, which is split
  // into one queued request per type. Any other type goes to the queue as a single request.
  int rc = spec->objectType == kMaskSystemObject
               ? ProcessSystemObjects(kMaskSystemObject, controller, spec, serverSess)
               : queue(controller, serverSess, spec);
  if (rc != 0) agent::reportRefusedRequest(agentSess, spec, rc, nullptr);
  return rc;
}

int BackImage(Sess_o* serverSess, Sess_o* agentSess, backupSpec* spec,
              DccBackupController* controller, const std::string& virtualFS,
              const std::string& virtualHL, uint64_t parentGroupId) {
  clientOptions* thread = optGetThreadOptionP();
  // Options set for the current thread take precedence over those of the session.
  clientOptions* o = thread != nullptr ? thread : agent::sessionOptions(serverSess);
  fileSpec_t* own = spec->fileSpecP;
  const std::string operand = own != nullptr ? textOr(own->fs) : "";
  if (operand.empty()) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "BackImage(): specFS[0] is empty; domain image\n");
  } else {
    if (TR_GENERAL)
      trPrintf(__FILE__, __LINE__, "BackImage(): specFS[0] is not empty; filespace entered\n");
  }
  domainIterator_t it;
  // An empty operand makes the iterator fall back to the image domain list, so a named file space
  // and a domain image share the loop below.
  if (StartDomainIterator(&it, operand.c_str(), o != nullptr ? o->domainImageList : nullptr) != 0)
    return kRcNoDomain;
  int rc = 0;
  do {
    if (agent::backupCalls().signedOn(serverSess) == 0) {
      rc = kRcNotSignedOn;
      break;
    }
    fileSpec_t* fs = fmNewFileSpec(it.current.c_str(), "", "");
    if (fs == nullptr) {
      rc = agent::kRcNoMemory;
      break;
    }
    // The request has no field yet for the image mode (2) and the explicit
    // mark (a named file space, never type 10): the image front adds them.
    if (!virtualFS.empty()) fmSetVirtualFSName(fs, virtualFS.c_str());
    if (!virtualHL.empty()) fmSetVirtualHLName(fs, virtualHL.c_str());
    if (parentGroupId != 0) {
      // The 64-bit group id is split into two 32-bit halves: 0x0000000500000007 gives hi 5 and lo
      // 7. An id of 0 means no group leader, and the fields are left alone.
      fs->groupLeaderObjId.hi = static_cast<uint32_t>(parentGroupId >> 32);
      fs->groupLeaderObjId.lo = static_cast<uint32_t>(parentGroupId);
    }
    std::string all = fs->dirDelimiterStr;
    all += gStrOSAnyMatch;
    fmSetFileName(fs, all.c_str());
    spec->fileSpecP = fs;
    rc = queue(controller, serverSess, spec);
    if (rc != 0) {
      // The report reads the names through the request, so it comes before the delete. Unlike the
      // incremental, the first refusal ends the loop and the remaining file spaces are not tried.
      agent::reportRefusedRequest(agentSess, spec, rc, nullptr);
      fmDeleteFileSpec(fs);
      break;
    }
  } while (GetNextDomain(&it) == 0);
  // The caller gets its own file specification back on every way out of the loop, including an
  // early break.
  spec->fileSpecP = own;
  return rc;
}

int BackNas(Sess_o* serverSess, Sess_o* agentSess, backupSpec* spec,
            DccBackupController* controller, const char* /*node*/) {
  // The NAS object comes from the state kept for the connection, not from the request, so it must
  // have been set there before this call.
  nasObject_t* nas = agent::connectionMarks().nas;
  if (nas == nullptr) {
    // The connection's NAS queries have left no NAS object to back up with.
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "BackNas(): no NAS object on the connection\n");
    agent::reportRefusedRequest(agentSess, spec, agent::kRcNoNasObject, nullptr);
    return agent::kRcNoNasObject;
  }
  spec->pluginObjP = nas;
  int rc = queue(controller, serverSess, spec);
  if (rc != 0) agent::reportRefusedRequest(agentSess, spec, rc, nullptr);
  return rc;
}

// Called once per name: each call adds one name to info->vdmList, and only the call with finished
// equal to 1 queues the collected list as one request. Until then a return of 0 means just that
// the name was stored.
int BackVerdmail(Sess_o* serverSess, Sess_o* agentSess, backupSpec* spec,
                 DccBackupController* controller, controllerInfo_t* info, int finished) {
  fileSpec_t* fs = spec->fileSpecP;
  completeBareFileSpace(fs);
  std::string name;
  if (fs != nullptr && !empty(fs->hl)) {
    name = fs->hl;
    // A file name that begins with the delimiter is not given a second one.
    if (empty(fs->ll) || fs->ll[0] != fs->dirDelimiter) name += fs->dirDelimiterStr;
  }
  if (fs != nullptr) name += textOr(fs->ll);
  if (name.size() >= kVdmNameMax) name.resize(kVdmNameMax - 1);
  if (info->vdmList == nullptr) {
    info->vdmList = new_LinkedList(StandardFreeDestructor, 0);
    if (info->vdmList == nullptr) return agent::kRcNoMemory;
  }
  char* copy = StrDup(name.c_str());
  // Once inserted, the copy belongs to the list, which was created with a freeing destructor. If
  // the insertion fails, the copy is still ours and is freed here.
  if (copy == nullptr || info->vdmList->InsertAtBottom(info->vdmList, copy) == nullptr) {
    if (copy != nullptr) vltFree(copy, __FILE__, __LINE__);
    return agent::kRcNoMemory;
  }
  if (TR_GENERAL)
    trPrintf(__FILE__, __LINE__, "BackVerdmail(): added '%s', finished = %d\n", name.c_str(),
             finished);
  if (finished != 1) return 0;
  spec->objEnumGroupList = info->vdmList;
  int rc = queue(controller, serverSess, spec);
  if (rc != 0) agent::reportRefusedRequest(agentSess, spec, rc, nullptr);
  return rc;
}

int BackOther(Sess_o* serverSess, Sess_o* agentSess, backupSpec* spec,
              DccBackupController* controller) {
  int rc = queue(controller, serverSess, spec);
  if (rc != 0) agent::reportRefusedRequest(agentSess, spec, rc, nullptr);
  return rc;
}

// Turns the request into a selective backup of the system recovery object, overwriting its type
// and file specification. Failures are only returned, with no answer sent to the agent session,
// which is why ProcessVssRequest can pass a null one.
int BackASR(Sess_o* serverSess, Sess_o* /*agentSess*/, backupSpec* spec,
            DccBackupController* controller) {
  baResetVssParms(spec);
  fileSpec_t* fs = fmNewFileSpec("", "", "");
  if (fs == nullptr) return agent::kRcNoMemory;
  spec->fileSpecP = fs;
  spec->objectType = kObjTypeSystemRecovery;
  spec->backType = backup::kBackSelective;
  int rc = baInitSysObjSpec(spec, kObjTypeSystemRecovery);
  if (rc != 0) {
    fmDeleteFileSpec(fs);
    spec->fileSpecP = nullptr;
    // Code 109 from the initialisation is translated into the agent's own out-of-memory code;
    // other codes pass through unchanged.
    return rc == 109 ? agent::kRcNoMemory : rc;
  }
  rc = queue(controller, serverSess, spec);
  if (rc != 0) {
    fmDeleteFileSpec(fs);
    spec->fileSpecP = nullptr;
  }
  return rc;
}

// Queues one request per type bit, from the lowest up; kMaskRegistry, for example, gives a single
// pass at bit 17. Each request needs a new file specification, because a queued one stays with the
// controller. The first failure ends the walk, while types queued before it remain queued.
int ProcessSystemObjects(uint32_t mask, DccBackupController* controller, backupSpec* spec,
                         Sess_o* serverSess) {
  for (int bit = 0; bit < 32; ++bit) {
    const uint32_t type = 1u << bit;
    // A type for which the check returns non-zero is skipped silently, so the result can be 0 with
    // nothing queued.
    if ((mask & type) == 0 || clmCheckSysObjectType(type, serverSess) != 0) continue;
    fileSpec_t* fs = fmNewFileSpec("", "", "");
    if (fs == nullptr) return agent::kRcNoMemory;
    spec->fileSpecP = fs;
    int rc = baInitSysObjSpec(spec, type);
    if (rc == 0) rc = queue(controller, serverSess, spec);
    if (rc != 0) {
      fmDeleteFileSpec(fs);
      // The specification has just been deleted, so the pointer is cleared before callers such as
      // BackSelArch report the refusal through the same request.
      spec->fileSpecP = nullptr;
      return rc;
    }
  }
  return 0;
}

int ProcessVssRequest(DccBackupController* controller, backupSpec* spec, Sess_o* serverSess,
                      const char* /*ignored*/, int queueIt) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "%s(): Entering\n", "ProcessVssRequest");
  spec->controllerP = controller;
  // With queueIt at 0 the request itself is not queued and rc starts at 0, so the system recovery
  // backup follows directly. If queueing fails, that step is left out and the failure is returned.
  int rc = queueIt ? queue(controller, serverSess, spec) : 0;
  // No snapshot service on this platform reports a follow-up.
  if (rc == 0) rc = BackASR(serverSess, nullptr, spec, controller);
  if (TR_EXIT) trPrintf(__FILE__, __LINE__, "%s(): Exiting with rc=%d\n", "ProcessVssRequest", rc);
  return rc;
}
