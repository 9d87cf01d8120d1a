// SELECTIVE (and BACKUP with file operands, BACKUP GROUP other than
// differential): backs up exactly what the operands name, changed or not.
// Each operand is checked against the mount points; the first request the
// controller refuses ends the loop.
#include <cstring>
#include <string>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_spec.h"
#include "common/comm/session.h"
#include "common/core/operand_parse.h"
#include "common/files/file_access.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/policy_object.h"
#include "common/sources/group_table.h"
#include "libraries/console/console_errors.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/backup_frame.h"
#include "programs/vltc/drivers/command_drivers.h"
#include "programs/vltc/drivers/group_steps.h"

using namespace drivers;

// Turns the operands, or the one file list given in their place, into requests for a single backup
// controller and waits for them together. The group flag picks the function state and backup type
// first, because bfSetUp and the requests depend on them. Several operand errors only set failed
// and move on, while a nonzero rc left by the loop skips the completion call and the wait and goes
// to HandleRequestErrors. Once bfSetUp has succeeded, each return passes through bfCleanup.
int WqcSelBack(Sess_o* sess) {
  groupTable_t groupTables[2];
  VltcGlobalCB_t* cb = &vltcCB;
  clientOptions* options = driverOptions(sess);
  int rc = cli::checkSession(sess, 1);
  if (rc != 0) {
    bfReport(rc);
    return 1;
  }
  if (int refused = bfRestricted(sess); refused != 0) return refused;

  const bool group = cb->groupNameGiven != 0;
  cliFuncState_t funcState = kCliFuncBackup;
  dsBackType_t backType = backup::kBackSelective;
  if (group) {
    if (sess->sessTestFuncMap(kBitGroups) == 0) {
      if (TR_GROUPS) trPrintf(__FILE__, __LINE__, "Group Downlevel Server\n");
      bfReport(kRcDownlevel);
      return kRcDownlevel;
    }
    funcState = kCliFuncGroupFull;
    backType = backup::kBackSelective2;
    if (!IsQuietModeSet()) nlprintf(1953, "GROUP", "FULL");
  } else if (!IsQuietModeSet()) {
    nlprintf(11149);
  }

  domainIterator_t it{};
  if (cb->fileListGiven) {
    it.current = cb->fileList;
    bfFileListSubdir(options);
  } else if (StartDomainIterator(&it, static_cast<uint32_t>(cb->numOperands), nullptr) != 0) {
    clErrPrintf(1079);
    return -1;
  }

  // The last check before bfSetUp: up to here nothing of the run exists, so this return and those
  // above need no bfCleanup.
  if (!bfHasCopyGroup(sess, false)) {
    clErrPrintf(1263);
    return -1;
  }

  BackupRun run;
  const ClientTableLoad load = {static_cast<uint16_t>(TEST_NAS_OFS.on ? 3 : 1), nullptr, nullptr,
                                false};
  rc = bfSetUp(sess, &run, funcState, load);
  if (rc != 0) return rc;

  bool failed = false;
  GroupRun groupRun(groupTables);
  int index = 0;
  for (;; ++index) {
    // An abort leaves rc at 0, so the block after the loop still marks the input complete and
    // waits for the requests already queued; only failed carries the abort to the result.
    if (bfAbortRequested()) {
      failed = true;
      break;
    }
    const char* name = it.current;
    if (TR_GENERAL) trNlsPrintf(__FILE__, __LINE__, 21952, name, index);
    int parseRc = 0;
    fileSpec_t* spec = parseBackOperand(name, &parseRc, 0);
    if (spec == nullptr) {
      if (parseRc == kRcNoMemory) {
        bfCleanup(&run);
        bfReport(kRcNoMemory);
        return kRcNoMemory;
      }
      failed = true;
      // A null result with parseRc 0 becomes kRcNoMemory, so rc is nonzero in either case and the
      // code after the loop reports it instead of waiting.
      rc = parseRc != 0 ? parseRc : kRcNoMemory;
      break;
    }
    if (cb->snapshotRootGiven) bfSetSnapshotRoot(spec, cb->snapshotRoot);
    const std::string fsType = bfCaseAndType(&run, spec);
    const bool entire = bfEntireFileSpace(spec, name);
    if (cb->fileListGiven && !bfIsRegularFile(spec)) {
      fmDeleteFileSpec(spec);
      bfCleanup(&run);
      return bfRefuseFileList(name);
    }
    const bool mountPoint = bfIsMountPoint(&run, spec);
    bool skip = false;
    // Of the three refusals, RAW alone leaves failed as it is, so it does not by itself turn the
    // result into kRcDriverFailed; the other two do. skip keeps the deletion of spec in one place.
    if (fsType == "RAW") {
      if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Selective backup is not allowed on RAW volume\n");
      bfReport(kRcRawVolume, name);
      skip = true;
    } else if (entire && !mountPoint) {
      clErrPrintf(1081, name);
      failed = skip = true;
    } else if (fioCheckIsSpecialFS(spec) == kRcSpecialFs) {
      clErrPrintf(1578, name);
      failed = skip = true;
    }
    if (skip) {
      fmDeleteFileSpec(spec);
      if (GetNextDomain(&it) == kRcEndOfList) break;
      continue;
    }
    // A mount point given as a whole: every object of its root directory.
    if (entire) fmSetFileName(spec, (std::string(1, spec->dirDelimiter) + "*").c_str());
    fmSetMountEntry(spec, run.mounts);
    backupSpec request = baInitDefaultSpec(spec, backType);
    if (cb->fileListGiven) request.fileListKind = kFileListNames;
    if (group) {
      rc = groupRun.prepare(&run, sess, &request, spec, name, "WqcSelBack");
      if (rc != 0) {
        // A group backup takes one operand.
        fmDeleteFileSpec(spec);
        bfCleanup(&run);
        bfReport(rc == -1 ? 0 : rc);
        return rc;
      }
    }
    // Tested after the file name may have become the delimiter and an asterisk, so a mount point
    // given as a whole is judged by that pattern.
    const bool wildcarded = bfWildcarded(spec);
    request.isWildcarded = wildcarded ? 1 : 0;
    request.isFullyWildcarded = wildcarded && bfFullyWildcarded(spec) ? 1 : 0;
    request.isSubdirsIncluded = options != nullptr && options->subdir == 1 ? 1 : 0;
    if (IsPathValid(spec, static_cast<int>(request.isSubdirsIncluded), kPathModeFiles,
                    options != nullptr ? options->auditLogging : 0) != 0) {
      failed = true;
      fmDeleteFileSpec(spec);
      if (GetNextDomain(&it) == kRcEndOfList) break;
      continue;
    }
    if (options != nullptr) options->dirsOnly = cb->dirsOnly;
    request.dirsOnly = cb->dirsOnly != 0 ? 1 : 0;
    request.filesOnly = cb->filesOnly != 0 ? 1 : 0;
    // A pattern that is wildcarded but not fully selects files only, unless directories only were
    // asked for. This must precede bSparseTree, which falls back on filesOnly: without
    // subdirectories such a pattern gives filesOnly 1 and so bSparseTree 1.
    if (wildcarded && request.isFullyWildcarded == 0 && cb->dirsOnly == 0) request.filesOnly = 1;
    request.bSparseTree =
        request.isSubdirsIncluded != 0 && request.isFullyWildcarded == 0 ? 1 : request.filesOnly;
    const bool noPath = spec->hl == nullptr || spec->hl[0] == '\0';
    request.isRootDir = noPath ? 1 : 0;
    request.bProcRoot = noPath || cb->volInformation != 0 ? 1 : 0;
    request.corrSTableP = run.serverTable;
    request.corrCTableP = run.clientTable;
    request.groupTableP = group ? &groupTables[0] : nullptr;
    if (group) {
      rc = groupRun.open(sess, &request, spec, kCliFuncGroupFull, false);
      if (rc != 0) {
        fmDeleteFileSpec(spec);
        bfCleanup(&run);
        bfReport(rc);
        return rc;
      }
    }
    rc = backupCalls().request(run.controller, sess, &request);
    if (rc != 0) {
      // Refused: the file specification is still ours.
      fmDeleteFileSpec(spec);
      break;
    }
    if (GetNextDomain(&it) == kRcEndOfList) break;
  }

  if (rc == 0) {
    // The controller is told that no more specifications follow before the driver waits for it.
    // This is also reached when every operand was skipped, as rc is then 0.
    backupCalls().boolRequest(run.controller, bacSetSpecsComplete);
    rc = backupCalls().wait(run.controller, group ? 0 : 1);
  }
  if (rc != 0) {
    HandleRequestErrors(rc, backupCalls().errorFileSpec(run.controller), nullptr);
    failed = true;
  }
  // A wait result of 0 does not settle the outcome, so failed objects are asked for separately.
  // close then takes the combined flag and its answer replaces failed; it works on the run and so
  // comes before bfCleanup.
  if (bfObjectsFailed(&run)) failed = true;
  if (group) failed = groupRun.close(&run, sess, failed, groupTypeFull());
  bfCleanup(&run);
  return failed ? kRcDriverFailed : 0;
}
