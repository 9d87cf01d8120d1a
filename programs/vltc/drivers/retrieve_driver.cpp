// RETRIEVE: archive copies named by the command's sources (or a file list)
// come back, to their place or to the destination operand. Always the
// classic road: an archive has no no-query restore.
#include <cstdio>

#include "common/comm/session.h"
#include "common/core/memory_pool.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/restore/restore_spec.h"
#include "libraries/console/console_errors.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/backup_frame.h"
#include "programs/vltc/drivers/command_drivers.h"
#include "programs/vltc/drivers/restore_helpers.h"

namespace {

// Runs one retrieve command from its sources to its return code. It opens the file list or takes
// the first operand, creates the pool, signs on and starts the controller, then loops over the
// sources, queuing one request for each that passes the checks. Bad file-list entries are mostly
// skipped and counted, while a bad operand ends the command. The DriverRun object holds the list,
// pool, controller and output, so each return releases them.
constexpr int kRcNoMemory = 102;
constexpr int kRcFileListOpen = 104;
constexpr int kRcFailed = 4;
constexpr uint8_t kAttrOwnNode = 5;
// Has to match the number under which SessionOpen stores the from-node, because the loop reads it
// back from the session.
constexpr uint8_t kAttrFromNode = 38;

}  // namespace

int WqcRetrieve(Sess_o* sess) {
  VltcGlobalCB_t* cb = &vltcCB;
  if (drivers::verbose()) nlprintf(11152);
  drivers::DriverRun run;
  const bool useFileList = cb->fileListGiven != 0;
  if (useFileList) {
    if (!run.openFileList(cb->fileList)) {
      clErrPrintf(1081, cb->fileList);
      return kRcFileListOpen;
    }
    // A file list already names its objects, so a pick request is dropped before InitRestSpec
    // copies the flag.
    cb->pick = 0;
  } else if (cb->numOperands == 0) {
    nlprintf(1079);
    return -1;
  }
  run.pool = vltpCreate(1, __FILE__, __LINE__);
  if (run.pool == -1) {
    run.closeFileList();
    ProcessError2(kRcNoMemory, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    return kRcNoMemory;
  }
  if (int rc = SessionOpen(sess, cb->fromNode, cb->fromOwner); rc != 0) {
    run.closeFileList();
    ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    return -1;
  }
  // The outputs go straight into run, so its destructor also releases them when the initialisation
  // fails. The same session serves as both first and second.
  int rc = RestoreInit(sess, sess, 1, &run.stopFlag, static_cast<cliFuncState_t>(6), 1,
                       cb->corrTable, 1, IsQuietModeSet(), cb->scheduleLogging, &run.controller,
                       &run.output);
  if (rc != 0) {
    run.closeFileList();
    ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    return -1;
  }
  drivers::RestoreEngine* controller = run.controller;
  InitRestGlobalData(controller->getRestGlobalDataObject());

  // With a file list the operands hold no source, so the destination is operand 0; otherwise
  // operand 0 is the source and operand 1 the destination.
  const int destIndex = useFileList ? 0 : 1;
  const char* destOperand = cb->numOperands > destIndex && cb->operandList != nullptr
                                ? cb->operandList[destIndex]
                                : nullptr;
  int count = 0;
  uint32_t skipped = 0;
  bool failed = false;
  drivers::LastRequest last;
  char fsName[1025] = {};
  for (const char* source = run.firstSource(); source != nullptr; source = run.nextSource()) {
    // Overlong and refused entries count too: only the first entry read is flagged as the first
    // operand, and a count of 0 later means the list had no entries.
    ++count;
    if (run.entryTooLong()) {
      drivers::refuseLongLine(run.entry);
      ++skipped;
      continue;
    }
    RestoreSpec_t* spec = new_RestoreSpec(run.pool);
    if (spec == nullptr) {
      run.closeFileList();
      ProcessError2(kRcNoMemory, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
      return kRcNoMemory;
    }
    fileSpec_t* src = ProcessSource(source, cb->numOperands, sess->sessGetString(kAttrFromNode),
                                    sess->sessGetString(kAttrOwnNode), fsName, cb->corrTable,
                                    sess, -1, count == 1, useFileList, kFuncRetrieve);
    if (src == nullptr) {
      if (useFileList) {
        ++skipped;
        continue;
      }
      return -1;
    }
    if (useFileList) src->fromFileList = 1;
    fileSpec_t* dest = nullptr;
    if (destOperand != nullptr) {
      dest = ProcessDestination(src, destOperand, -1, useFileList, controller);
      // Unlike a bad source, a refused destination ends the run even with a file list. Leaving
      // through run's destructor still lets requests queued earlier complete.
      if (dest == nullptr) {
        fmDeleteFileSpec(src);
        return -1;
      }
    } else if (controller->checkDestinationFS(src, 0) != 0) {
      nlprintf(1395, src->fs != nullptr ? src->fs : "");
      fmDeleteFileSpec(src);
      if (useFileList) {
        ++skipped;
        continue;
      }
      nlprintf(1058);
      return -1;
    }
    // Comes before InitRestSpec, which reads the source from the request and overrides defaults
    // with the command's options.
    spec->initDefaultSpec(spec, sess, src, dest, kFuncRetrieve, 1);
    // The copy in the request does not carry the mark.
    if (useFileList && spec->fileSpec != nullptr) spec->fileSpec->fromFileList = 1;
    InitRestSpec(spec, fsName);
    spec->specType = kRsShapeOne;
    last.keep(spec);
    // The request works with its own copies, so both originals are freed here, whether or not
    // queuing succeeds.
    fmDeleteFileSpec(src);
    if (dest != nullptr) fmDeleteFileSpec(dest);
    // A refused request has already been deleted, so the message uses the name kept in last. The
    // loop goes on, and the failure shows in the return code.
    if (int queued = controller->addRequest(spec, 0); queued != 0) {
      ProcessError2(queued, sess, last.fsName, nullptr, nullptr, 0, __FILE__, __LINE__);
      failed = true;
    }
  }
  // A list of only blank or comment lines ends here; finish runs first, so the controller is done
  // before the message appears.
  if (useFileList && count == 0) {
    run.finish();
    nlprintf(1092);
    return kRcFailed;
  }
  failed = drivers::waitForQueuedRequests(run, controller, last, skipped, failed);
  sess->sessFlushEvent();
  run.finish();
  return failed ? kRcFailed : 0;
}
