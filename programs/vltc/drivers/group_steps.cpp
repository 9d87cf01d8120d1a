/*
 * Takes a group backup through three steps that a driver calls in order: prepare, open, close. The
 * prepare step fills the request's group fields, open creates the leader object and opens the
 * group, and close ends the group or rolls it back. A GroupRun carries the leader's ID, attributes
 * and type from open to close, while the group and file space names are read from vltcCB at each
 * step. Calls into the group layer go through a replaceable table shared by all runs and guarded
 * by a mutex.
 */
#include "programs/vltc/drivers/group_steps.h"

#include <cstring>
#include <mutex>
#include <string>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_spec.h"
#include "common/comm/session.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/files/file_spec_names.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_block.h"
#include "common/operations/task_status.h"
#include "common/options/client_options.h"
#include "common/options/policy_object.h"
#include "common/sources/group_leader.h"
#include "common/sources/group_members.h"
#include "libraries/console/console_errors.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/backup_frame.h"

namespace drivers {

namespace {

constexpr uint32_t kObjGroupMember = 33;
constexpr int kPartServer = 7;  // fmConCat: the server part of the name
constexpr int kEventInfo = 4;
constexpr int kEventWarning = 5;

const GroupCalls kRealGroupCalls = {baOpenGroup, baCloseGroup, GroupRecoveryProcess, pbFileBind};
std::mutex groupMutex;
GroupCalls groupCalls = kRealGroupCalls;

// Returns a copy, so the lock is not held while the group layer works and one open or close uses
// the same table from start to end.
GroupCalls groupCallsNow() {
  std::lock_guard<std::mutex> lock(groupMutex);
  return groupCalls;
}

const char* virtualFsName() { return vltcCB.snapshotRoot; }

int eventLogging() {
  clientOptions* o = optionsP;
  return o != nullptr && o->eventLogging != 0 ? 1 : 0;
}

}  // namespace

// The table is taken over whole, so a null member is not filled in from the real calls.
void setGroupCalls(const GroupCalls* calls) {
  std::lock_guard<std::mutex> lock(groupMutex);
  groupCalls = calls != nullptr ? *calls : kRealGroupCalls;
}

// A missing session, policy object or policy header counts as no copy group.
bool bfHasCopyGroup(Sess_o* sess, bool archive) {
  policyObject_t* policy = sess != nullptr ? sess->policyObject : nullptr;
  pmPolicyHdr* header = policy != nullptr ? policy->psqGetPolHdr(policy, 0) : nullptr;
  if (header == nullptr) return false;
  return (archive ? header->hasArchiveCG : header->hasBackupCG) != 0;
}

GroupRun::~GroupRun() {
  fmDeleteFileSpec(member);
  fmDeleteFileSpec(leader);
}

int GroupRun::prepare(BackupRun* /*run*/, Sess_o* /*sess*/, backupSpec* request, fileSpec_t* spec,
                      const char* name, const char* driver) {
  if (!first) return -1;
  request->groupName = vltcCB.groupName;
  request->groupFsName = vltcCB.snapshotRoot;
  if (int rc = fmSetVirtualFSName(spec, virtualFsName()); rc != 0) return rc;
  member = fmFileSpecDup(spec);
  if (member == nullptr) return kRcNoMemory;
  // The member copy names no file list and marks the group's objects.
  member->fromFileList = 0;
  member->groupKind = kObjGroupMember;
  if (member->tsaType == 0) fmConCat(member, "", kPartServer);
  if (int rc = fmSetVirtualFSName(member, virtualFsName()); rc != 0) return rc;
  if (TR_GROUPS)
    trPrintf(__FILE__, __LINE__, "%s processing group %s in virtual file system %s\n", driver,
             vltcCB.groupName, virtualFsName());
  // Only the pointer is kept, and close logs it, so the operand's text must outlive the run. The
  // first flag falls last, so a prepare that failed does not use up the single operand.
  operand = name;
  first = false;
  return 0;
}

int GroupRun::open(Sess_o* sess, backupSpec* request, fileSpec_t* spec, cliFuncState_t funcState,
                   bool differential) {
  fmDeleteFileSpec(leader);
  leader = fmFileSpecDup(spec);
  if (leader == nullptr) return kRcNoMemory;
  fmSetPathName(leader, "/");
  fmSetFileName(leader, "");
  // The attributes are read under the path "/" and an empty file name, before the leader gets its
  // virtual name.
  fioGetAttrib(leader, &leaderAttrib, 1);
  // The leader lives in the virtual file space under the group's name.
  if (int rc = baSetGroupFileSpecName(leader, virtualFsName(), "", vltcCB.groupName); rc != 0)
    return rc;
  // With the root "/vfs" and the group "g1" the class is bound to "/vfs/g1".
  std::string leaderName = std::string(virtualFsName()) + "/" + vltcCB.groupName;
  if (leader->tsaType != 0) {
    const char* full = fmGetFullName(leader);
    if (full != nullptr) leaderName = full;
  }
  const GroupCalls calls = groupCallsNow();
  calls.bind(sess != nullptr ? sess->policyObject : nullptr, leaderName.c_str(), &leaderAttrib,
             funcState, 0, 0);
  // The binding answers through the attributes: no class there means nothing may be opened, and
  // isOpen stays false.
  if (leaderAttrib.boundClass == nullptr) return kRcNoClass;
  type = differential ? kGroupTypeDifferential : kGroupTypeFull;
  const uint32_t backType = differential ? backup::kBackGroupIncremental : backup::kBackSelective2;
  request->backType = backType;
  spec->groupKind = backType;
  int rc = calls.open(sess, request, leader, &leaderAttrib, type, nullptr, nullptr);
  if (differential && rc == kRcNoBaseForDifferential) {
    // No full group to refer to: this run makes one.
    calls.recover(sess, request->groupLeaderId);
    request->backType = backup::kBackSelective2;
    spec->groupKind = backup::kBackSelective2;
    clErrPrintf(1958, vltcCB.groupName);
    type = kGroupTypeFull;
    rc = calls.open(sess, request, leader, &leaderAttrib, type, nullptr, nullptr);
  }
  if (rc != 0) return rc;
  request->groupOpened = 1;
  leaderId = request->groupLeaderId;
  isOpen = true;
  return 0;
}

// A group that was never opened takes the failure path too, and so does one whose close call
// fails.
bool GroupRun::close(BackupRun* run, Sess_o* sess, bool failed, uint8_t /*closeType*/) {
  const GroupCalls calls = groupCallsNow();
  DccTaskStatus* task =
      run->controller != nullptr ? backupCalls().taskObject(run->controller) : nullptr;
  DccStatusBlock* block = task != nullptr ? task->ccGetStatusBlock() : nullptr;
  int rc = failed || !isOpen ? -1 : 0;
  if (rc == 0) {
    // Both stay 0 when there is no server table or it lacks the file space.
    uint32_t fsId = 0;
    uint8_t csType = 0;
    if (corrSTable_t* t = run->serverTable; t != nullptr) {
      if (corrSInfo_t* e = t->ctFindItem(t, 0, virtualFsName()); e != nullptr) {
        fsId = t->ctGetfsID(t, e);
        csType = static_cast<uint8_t>(t->ctGetFsCsType(t, e));
      }
    }
    leaderAttrib.size = block != nullptr ? block->bytesTransferred : 0;
    rc = calls.close(sess, fsId, vltcCB.groupName, virtualFsName(), csType, type,
                     leaderAttrib.mgmtClass, leaderAttrib.copyGroup, &leaderAttrib, leaderId,
                     nullptr, nullptr);
  }
  if (rc == 0) {
    nlprintf(1955, vltcCB.groupName);
    psLogNlsMsg(1955, kEventInfo, eventLogging(), operand);
  } else {
    if (isOpen) calls.recover(sess, leaderId);
    // The whole group failed: none of its objects counts as stored.
    if (block != nullptr) {
      // With 10 objects processed and 8 completed, the result is 10 failed and 0 completed.
      block->objectsFailed = block->objectsProcessed;
      block->objectsAssigned = 0;
      block->objectsCompleted = 0;
    }
    nlprintf(1954, vltcCB.groupName);
    psLogNlsMsg(1954, kEventWarning, eventLogging(), operand);
    failed = true;
  }
  // Comes after the counters are corrected, so the final statistics show the rollback.
  if (task != nullptr) task->ccFinalStats();
  return failed;
}

}  // namespace drivers
