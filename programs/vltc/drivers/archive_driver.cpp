// ARCHIVE: stores copies of what the operands name, each with the command's
// description (a dated default when none is given), and with DELETEFILES
// asks the engine to delete the local files once they are stored. An
// operand that cannot be parsed ends the driver at once.
#include <cstring>
#include <string>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_spec.h"
#include "common/comm/session.h"
#include "common/core/client_helpers.h"
#include "common/core/operand_parse.h"
#include "common/files/file_access.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/options/client_options.h"
#include "libraries/console/console_errors.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/backup_frame.h"
#include "programs/vltc/drivers/group_steps.h"
#include "programs/vltc/drivers/least_drivers.h"

using namespace drivers;

// The call below hands over only the buffer, without its size, so the bound is proved here at
// compile time.
static_assert(kDescriptionSize >= static_cast<int>(kClmArchDescriptionSize),
              "the default description fits the control block's field");

// Turns the operands one by one into requests to a single controller. A failed check before the
// loop, or an operand that does not parse, returns at once; a rejected operand only sets failed
// and the loop goes on; a refused request ends the loop. The last two answer kRcDriverFailed after
// the clean-up.
int WqcArchive(Sess_o* sess) {
  VltcGlobalCB_t* cb = &vltcCB;
  clientOptions* options = driverOptions(sess);
  if (!IsQuietModeSet()) nlprintf(11147);

  domainIterator_t it{};
  if (cb->fileListGiven) {
    it.current = cb->fileList;
  } else if (StartDomainIterator(&it, static_cast<uint32_t>(cb->numOperands), nullptr) != 0) {
    clErrPrintf(1079);
    return -1;
  }
  // Missing operands were refused above, before any sign-on.
  int rc = cli::checkSession(sess, 1);
  if (rc != 0) {
    bfReport(rc);
    return 1;
  }
  if (cb->fileListGiven) bfFileListSubdir(options);
  if (!bfHasCopyGroup(sess, true)) {
    clErrPrintf(1264);
    return -1;
  }
  // Kept in the control block: the description stays in force for the
  // rest of the command, and the requests point to it.
  if (cb->description[0] == '\0') GenDefaultArchDescription(cb->description);

  BackupRun run;
  rc = bfSetUp(sess, &run, kCliFuncArchive, {1, nullptr, nullptr, false});
  if (rc != 0) return rc;

  bool failed = false;
  for (;;) {
    // rc is still 0 here, so the break leads through the normal end below: what is already queued
    // is completed and waited for, and only then does the run answer as failed.
    if (bfAbortRequested()) {
      failed = true;
      break;
    }
    const char* name = it.current;
    int parseRc = 0;
    fileSpec_t* spec = parseBackOperand(name, &parseRc, 0);
    if (spec == nullptr) {
      // A null result without a code counts as out of memory, so the driver cannot answer 0 for
      // it.
      if (parseRc == 0) parseRc = kRcNoMemory;
      bfCleanup(&run);
      bfReport(parseRc, name);
      return parseRc;
    }
    bfCaseAndType(&run, spec);
    if (cb->fileListGiven && !bfIsRegularFile(spec)) {
      fmDeleteFileSpec(spec);
      bfCleanup(&run);
      return bfRefuseFileList(name);
    }
    if (cb->snapshotRootGiven) bfSetSnapshotRoot(spec, cb->snapshotRoot);
    const bool entire = bfEntireFileSpace(spec, name);
    const bool mountPoint = bfIsMountPoint(&run, spec);
    // A mount point is refused only for a special file system. A whole file space that is no mount
    // point gets 1081 before its type is looked at.
    int message = 0;
    if (mountPoint && fioCheckIsSpecialFS(spec) == kRcSpecialFs)
      message = 1578;
    else if (entire && !mountPoint)
      message = 1081;
    else if (!mountPoint && fioCheckIsSpecialFS(spec) == kRcSpecialFs)
      message = 1578;
    if (message != 0) {
      clErrPrintf(message, name);
      fmDeleteFileSpec(spec);
      failed = true;
      // The iterator has to move on before the continue; otherwise the same name would come round
      // again.
      if (GetNextDomain(&it) == kRcEndOfList) break;
      continue;
    }
    if (entire) fmSetFileName(spec, (std::string(1, spec->dirDelimiter) + "*").c_str());
    fmSetMountEntry(spec, run.mounts);
    backupSpec request = baInitDefaultSpec(spec, backup::kBackArchive);
    if (cb->fileListGiven) request.fileListKind = kFileListNames;
    const bool wildcarded = bfWildcarded(spec);
    request.isWildcarded = wildcarded ? 1 : 0;
    request.isFullyWildcarded = wildcarded && bfFullyWildcarded(spec) ? 1 : 0;
    request.isSubdirsIncluded = options != nullptr && options->subdir == 1 ? 1 : 0;
    if (IsPathValid(spec, static_cast<int>(request.isSubdirsIncluded), kPathModeFiles,
                    options != nullptr ? options->auditLogging : 0) != 0) {
      fmDeleteFileSpec(spec);
      failed = true;
      if (GetNextDomain(&it) == kRcEndOfList) break;
      continue;
    }
    if (options != nullptr) options->dirsOnly = cb->dirsOnly;
    request.dirsOnly = cb->dirsOnly != 0 ? 1 : 0;
    request.filesOnly = cb->filesOnly != 0 ? 1 : 0;
    // A pattern such as a* is wildcarded but not fully, so it takes files only, unless DIRSONLY
    // was given.
    if (wildcarded && request.isFullyWildcarded == 0 && cb->dirsOnly == 0) request.filesOnly = 1;
    request.archDescription = cb->description;
    request.deleteAfterArchive = cb->deleteFiles != 0 ? 1 : 0;
    // The second set of archive actions deletes each file once the server
    // committed it; V2ARCHIVE only sends the files, never their directories.
    request.archVariant = request.deleteAfterArchive;
    request.bTxnFilesOnly = cb->v2Archive != 0 ? 1 : 0;
    request.bSparseTree = 1;
    const bool noPath = spec->hl == nullptr || spec->hl[0] == '\0';
    request.isRootDir = noPath ? 1 : 0;
    request.bProcRoot = noPath || cb->volInformation != 0 ? 1 : 0;
    request.corrSTableP = run.serverTable;
    request.corrCTableP = run.clientTable;
    rc = backupCalls().request(run.controller, sess, &request);
    if (rc != 0) {
      // An accepted request takes the specification with it; a refused one leaves it to be deleted
      // here.
      fmDeleteFileSpec(spec);
      break;
    }
    if (GetNextDomain(&it) == kRcEndOfList) break;
  }

  if (rc == 0) {
    backupCalls().boolRequest(run.controller, bacSetSpecsComplete);
    rc = backupCalls().wait(run.controller, 1);
  }
  if (rc != 0) {
    // The failing specification comes from the controller, so it is reported before bfCleanup ends
    // the run.
    HandleRequestErrors(rc, backupCalls().errorFileSpec(run.controller), nullptr);
    failed = true;
  }
  // The requests can succeed as a whole while single objects failed, so rc alone does not decide
  // the result.
  if (bfObjectsFailed(&run)) failed = true;
  bfCleanup(&run);
  return failed ? kRcDriverFailed : 0;
}
