// RESTORE (files, directories and groups) and RESTART RESTORE: the command's
// sources and destination become restore requests for the restore
// controller, each a no-query restore where nothing the user asked for
// needs the classic query.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/core/memory_pool.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/restore/restore_spec.h"
#include "libraries/console/console_errors.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/backup_frame.h"
#include "programs/vltc/drivers/group_restore_pick.h"
#include "programs/vltc/drivers/least_drivers.h"
#include "programs/vltc/drivers/restart_restore.h"
#include "programs/vltc/drivers/restore_helpers.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcFileListOpen = 104;
constexpr int kRcRestricted = 929;
constexpr int kRcGroupDownlevel = 58;
// Given when the run reached its end with a skipped entry or a failed request, and for a file list
// that names no source.
constexpr int kRcFailed = 4;

constexpr uint8_t kAttrOwnNode = 5;
constexpr uint8_t kAttrFromNode = 38;
// This bit is tested twice below: without it PITDATE is refused, and no request can become a
// no-query restore.
constexpr uint8_t kBitNoQueryRestore = 6;
constexpr uint8_t kBitGroups = 29;
constexpr uint8_t kBitRestricted = 31;
constexpr uint16_t kTsaDirectoryTree = 6;
constexpr char kSystemStateNull[] = "\\SystemState\\NULL\\";

// A null or empty operand does not count as a directory. "dir/" passes for every tsaType, while
// "dir\" passes only when tsaType is 0.
bool endsInDelimiter(const char* operand, uint16_t tsaType) {
  size_t n = operand != nullptr ? std::strlen(operand) : 0;
  if (n == 0) return false;
  char last = operand[n - 1];
  return last == '/' || (tsaType == 0 && last == '\\');
}

}  // namespace

// Refusals that need no controller come first, so a restricted server or a missing operand costs
// neither a pool nor a RestoreInit. After that one request is queued per source, and the driver
// waits once for all of them.
int WqcRestore(Sess_o* sess) {
  VltcGlobalCB_t* cb = &vltcCB;
  const bool group = cb->subCommand == kSubGroup;
  const bool restart = cb->restartRequested == 1;
  if (drivers::verbose()) nlprintf(11151);
  drivers::DriverRun run;
  // Whatever code the sign-on gives, the caller sees -1; the code itself goes into the message.
  if (int rc = SessionOpen(sess, cb->fromNode, cb->fromOwner); rc != 0) {
    ProcessError2(rc, nullptr, "", nullptr, nullptr, 0, __FILE__, __LINE__);
    return -1;
  }
  if (sess->sessTestFuncMap(kBitRestricted)) {
    nlprintf(1448, cb->commandText != nullptr ? cb->commandText : "");
    return kRcRestricted;
  }
  if (group && !sess->sessTestFuncMap(kBitGroups)) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "GROUP Downlevel Server\n");
    ProcessError2(kRcGroupDownlevel, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    return kRcGroupDownlevel;
  }
  // RESTART RESTORE takes what it restores from the server's list alone.
  const bool useFileList = !restart && cb->fileListGiven;
  if (useFileList) {
    if (!run.openFileList(cb->fileList)) {
      clErrPrintf(1081, cb->fileList);
      return kRcFileListOpen;
    }
    // Sources named in a list are not picked from, so this also keeps the group chooser below from
    // opening.
    cb->pick = 0;
  } else if (cb->numOperands == 0 && !restart) {
    nlprintf(1079);
    return -1;
  }
  run.pool = vltpCreate(1, __FILE__, __LINE__);
  if (run.pool == -1) {
    run.closeFileList();
    ProcessError2(kRcNoMemory, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    return kRcNoMemory;
  }
  int rc = RestoreInit(sess, sess, 1, &run.stopFlag, static_cast<cliFuncState_t>(5), 0,
                       cb->corrTable, 1, IsQuietModeSet(), cb->scheduleLogging, &run.controller,
                       &run.output);
  if (rc != 0) {
    run.closeFileList();
    ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    return -1;
  }
  drivers::RestoreEngine* controller = run.controller;
  InitRestGlobalData(controller->getRestGlobalDataObject());
  // Branches off before firstSource, so neither an operand nor a file list entry is read for a
  // restart.
  if (restart) {
    rc = HandleRestartRestore(sess, controller, run.pool);
    run.finish();
    return rc;
  }

  dsStruct64_t pickedGroupID{};
  std::string pickedGroupName;
  const char* source = run.firstSource();
  // The chooser runs once, ahead of the loop, and its name and ID are then put into the group's
  // request.
  if (group && cb->pick) {
    rc = WqcRestoreGroupPick(sess, source, &pickedGroupID, &pickedGroupName);
    if (rc != 0) {
      ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
      return rc;
    }
  }
  // With a file list the operands hold no source, so the destination is operand 0. One operand
  // without a list gives 1 > 1, which is false: no destination, and the restore is in place.
  const int destIndex = useFileList ? 0 : 1;
  const char* destOperand = cb->numOperands > destIndex && cb->operandList != nullptr
                                ? cb->operandList[destIndex]
                                : nullptr;
  // Counts skipped entries too, so a list of nothing but bad lines is not reported as an empty
  // one.
  int count = 0;
  uint32_t skipped = 0;
  bool failed = false;
  drivers::LastRequest last;
  char fsName[1025] = {};
  for (; source != nullptr; source = run.nextSource()) {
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
                                    sess, -1, count == 1, useFileList, kFuncRestore);
    // A bad line in a list costs that line alone, whereas a bad source operand ends the command.
    if (src == nullptr) {
      if (useFileList) {
        ++skipped;
        continue;
      }
      return -1;
    }
    if (group) {
      // The picked name replaces the operand's file name before the wildcard test, so the test
      // sees the name that will be restored.
      if (cb->pick) fmSetFileName(src, pickedGroupName.c_str());
      if (drivers::hasWildcard(fmGetFullName(src))) {
        nlprintf(994, fmGetFullName(src));
        fmDeleteFileSpec(src);
        return -1;
      }
    }
    if (useFileList) src->fromFileList = 1;
    fileSpec_t* dest = nullptr;
    if (destOperand != nullptr) {
      dest = ProcessDestination(src, destOperand, -1, useFileList, controller);
      if (dest == nullptr) {
        fmDeleteFileSpec(src);
        return -1;
      }
      if (group && !endsInDelimiter(destOperand, dest->tsaType)) {
        fmDeleteFileSpec(src);
        fmDeleteFileSpec(dest);
        nlprintf(1082, destOperand);
        return -1;
      }
    } else if (!group) {
      // In place: the file system the objects came from must be there.
      int follow = optionsP != nullptr && optionsP->followSymbolic == 1 ? 1 : 0;
      if (controller->checkDestinationFS(src, follow) != 0) {
        if (src->fs != nullptr && src->fs[0] != '\0') nlprintf(1395, src->fs);
        fmDeleteFileSpec(src);
        if (useFileList) {
          ++skipped;
          continue;
        }
        nlprintf(1058);
        return -1;
      }
    }
    bool rewritten = false;
    // Puts "*" before the directory part, so "\a" becomes "*\a". A part that holds "|" or starts
    // with two backslashes is left alone. The rewritten mark later keeps this source from becoming
    // a no-query restore.
    if (src->fs != nullptr && std::strstr(src->fs, kSystemStateNull) != nullptr &&
        src->hl != nullptr && src->hl[0] != '\0' && std::strchr(src->hl, '|') == nullptr &&
        std::strncmp(src->hl, "\\\\", 2) != 0) {
      fmSetPathName(src, (std::string("*") + src->hl).c_str());
      rewritten = true;
    }
    if (cb->pitDateGiven && !sess->sessTestFuncMap(kBitNoQueryRestore)) {
      nlprintf(1093);
      fmDeleteFileSpec(src);
      if (dest != nullptr) fmDeleteFileSpec(dest);
      return -1;
    }
    bool wholeFileSpace = (src->hl == nullptr || src->hl[0] == '\0') &&
                          (src->ll == nullptr || src->ll[0] == '\0');
    spec->initDefaultSpec(spec, sess, src, dest, kFuncRestore, 1);
    // The copy in the request does not carry the mark.
    if (useFileList && spec->fileSpec != nullptr) spec->fileSpec->fromFileList = 1;
    InitRestSpec(spec, fsName);
    spec->specType = kRsShapeOne;
    if (sess->sessTestFuncMap(kBitNoQueryRestore) && !spec->inactive && !spec->latest &&
        !spec->pick && !spec->fromDateSet && !spec->toDateSet && spec->wholeDir == 1 &&
        src->tsaType != kTsaDirectoryTree && !(optionsP != nullptr && optionsP->disableNQR) &&
        !useFileList && !rewritten && !cb->volInformation) {
      spec->noQueryRestore = 1;
      spec->specType = wholeFileSpace ? kRsShapeDirWithEntries : kRsShapeDirEntries;
    }
    if (group) {
      spec->groupRestore = 1;
      spec->corrTable = cb->corrTable;
      if (spec->fileSpec != nullptr) fmMPSetVolume(spec->memPool, spec->fileSpec, "");
      spec->pickedGroupID = pickedGroupID;
    }
    // Must come before addRequest: the error message below takes the file system name from here
    // and not from the queued spec.
    last.keep(spec);
    // The request holds its own copies since initDefaultSpec, so the originals end here on the
    // normal path.
    fmDeleteFileSpec(src);
    if (dest != nullptr) fmDeleteFileSpec(dest);
    // A request that cannot be queued marks the run as failed, but the sources after it are still
    // tried.
    if (int queued = controller->addRequest(spec, 0); queued != 0) {
      ProcessError2(queued, sess, last.fsName, nullptr, nullptr, 0, __FILE__, __LINE__);
      failed = true;
    }
  }
  if (useFileList && count == 0) {
    run.finish();
    nlprintf(1092);
    return kRcFailed;
  }
  // Skipped entries and failed requests both flow into this one result, which decides between 0
  // and 4.
  failed = drivers::waitForQueuedRequests(run, controller, last, skipped, failed);
  if (group && failed) nlprintf(7709);
  sess->sessFlushEvent();
  run.finish();
  return failed ? kRcFailed : 0;
}
