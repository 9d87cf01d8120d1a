// DELETE ARCHIVE, DELETE BACKUP and EXPIRE: one restore-controller request
// per source; the restore engine deletes or inactivates, and asks the
// user's confirmation through the console status output.
#include <cstdio>
#include <string>

#include "common/comm/session.h"
#include "common/core/memory_pool.h"
#include "common/core/operand_parse.h"
#include "common/files/client_corr_table.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/restore/restore_spec.h"
#include "libraries/console/console_errors.h"
#include "libraries/console/console_prompts.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/backup_frame.h"
#include "programs/vltc/drivers/command_drivers.h"
#include "programs/vltc/drivers/least_drivers.h"
#include "programs/vltc/drivers/restore_helpers.h"

namespace {

// Deletes archived and backed-up objects, expires backups, sends retention events and deletes
// groups by queueing requests at the restore engine. Archive delete, backup delete and retention
// events share openSources and runDelete and differ in a small table of codes; expire and group
// delete have sequences of their own. Options and operands come from the global control block,
// while the engine, the status output and the open file list belong to the run object. Requests
// are queued first, then the input is declared complete, and only then is the engine waited for.
constexpr int kRcNoMemory = 102;
constexpr int kRcFileListOpen = 104;
constexpr int kRcRestricted = 929;
constexpr int kRcFailed = 4;

constexpr uint8_t kAttrOwnNode = 5;
constexpr uint8_t kAttrServerName = 34;
constexpr uint8_t kAttrFromNode = 38;
// Permission attributes of the session. Only the value kNotPermitted refuses the command; other
// values let it go on.
constexpr uint8_t kAttrArchiveDelete = 13;
constexpr uint8_t kAttrBackupDelete = 14;
constexpr uint8_t kNotPermitted = 2;
// This bit refuses a command when it is set, whereas kBitEventRetention refuses one when it is
// clear.
constexpr uint8_t kBitRestricted = 31;
constexpr uint16_t kAllFsKinds = 0xFFFF;
constexpr int kDelTypeAll = 2;
constexpr uint8_t kBitEventRetention = 30;
constexpr uint8_t kEventActivate = 1;
constexpr uint8_t kEventRelease = 3;
constexpr int kDeleteGroupState = 29;
constexpr int kRetentionEventState = 35;
// Group delete returns this when deletion is not permitted; backup delete returns -1 for the same
// attribute.
constexpr int kRcNoBackupDelete = 27;
constexpr size_t kFsNameSize = 1025;

// Reads the function map, so the session must be open. Returns 0 when the command may go on, else
// 929 after the message.
int restricted(Sess_o* sess) {
  if (!sess->sessTestFuncMap(kBitRestricted)) return 0;
  nlprintf(1448, vltcCB.commandText != nullptr ? vltcCB.commandText : "");
  return kRcRestricted;
}

// The shared body of the two deletes, from the file list or operand check
// on: what differs is the function, the function state and the process type.
struct DeleteKind {
  func_t func;
  int funcState;
  rpType_t restType;
  // Turns on the checks of the delete type, which the other kinds ignore.
  bool backup;
  uint8_t eventType = 0;  // a retention event's kind (1 to 3), else 0
};

// Expects openSources to have succeeded, so that the pool exists and a given file list is open.
// Returns 0 or 4 after the wait, and -1 or 102 when it stops earlier.
int runDelete(Sess_o* sess, const DeleteKind& kind, drivers::DriverRun* run) {
  VltcGlobalCB_t* cb = &vltcCB;
  int rc = RestoreInit(sess, sess, 1, &run->stopFlag, static_cast<cliFuncState_t>(kind.funcState),
                       kind.restType, cb->corrTable, 1, IsQuietModeSet(), cb->scheduleLogging,
                       &run->controller, &run->output);
  if (rc != 0) {
    run->closeFileList();
    ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    return -1;
  }
  drivers::RestoreEngine* controller = run->controller;
  InitRestGlobalData(controller->getRestGlobalDataObject());
  // The open list decides, not the flag in the control block.
  const bool useFileList = run->fileList != nullptr;
  int count = 0;
  uint32_t skipped = 0;
  bool failed = false;
  char fsName[1025] = {};
  for (const char* source = run->firstSource(); source != nullptr; source = run->nextSource()) {
    ++count;
    // An overlong entry is refused and the run goes on. It was already counted, so a list of
    // nothing but such entries is not taken for an empty one.
    if (run->entryTooLong()) {
      drivers::refuseLongLine(run->entry);
      ++skipped;
      continue;
    }
    // Made in the run's pool, so the skips and returns below do not delete it one by one.
    RestoreSpec_t* spec = new_RestoreSpec(run->pool);
    if (spec == nullptr) {
      run->closeFileList();
      ProcessError2(kRcNoMemory, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
      return kRcNoMemory;
    }
    fileSpec_t* src = ProcessSource(source, cb->numOperands, sess->sessGetString(kAttrFromNode),
                                    sess->sessGetString(kAttrOwnNode), fsName, cb->corrTable,
                                    sess, -1, count == 1, useFileList, kind.func);
    // A bad list entry is skipped and counted, while a bad operand ends the command.
    if (src == nullptr) {
      if (useFileList) {
        ++skipped;
        continue;
      }
      return -1;
    }
    if (useFileList) src->fromFileList = 1;
    spec->initDefaultSpec(spec, sess, src, nullptr, kind.func, 1);
    // The copy in the request does not carry the mark.
    if (useFileList && spec->fileSpec != nullptr) spec->fileSpec->fromFileList = 1;
    InitRestSpec(spec, fsName);
    // The request works on its own copy, so the parsed source can go before queueing.
    fmDeleteFileSpec(src);
    // Must come after the initialisers, since wholeDir is read from the prepared request.
    if (kind.backup) {
      spec->deleteSelect = static_cast<uint32_t>(cb->delType);
      // Every version of everything named: only below a directory or of a
      // whole file space, never of single objects by name.
      if (cb->delType == kDelTypeAll && spec->wholeDir != 1) {
        nlprintf(1598, source);
        return -1;
      }
    }
    // Zero, as the two deletes pass, or a value above 3 leaves the field as the initialisers set
    // it.
    if (kind.eventType >= kEventActivate && kind.eventType <= kEventRelease)
      spec->retEventType = kind.eventType;
    // The confirmation belongs to each request here; expire and group delete ask one question
    // before they queue anything.
    spec->prompt = cb->noPrompt ? 0 : 1;
    // A request that cannot be queued marks the run as failed, but the remaining sources are still
    // tried.
    if (int queued = controller->addRequest(spec, 0); queued != 0) {
      ProcessError2(queued, sess, fsName, nullptr, nullptr, 0, __FILE__, __LINE__);
      failed = true;
    }
  }
  // Skipped entries join the engine's own count, and the next test then sees them. Two bad lines
  // among five make the count at least 2, so the result is 4 even if the other three succeed.
  if (skipped > 0) controller->addFailedObjects(skipped);
  if (controller->failedObjects() > 0) failed = true;
  // The null request and the completion code both come before the wait and tell the engine that
  // nothing more follows.
  controller->addRequest(nullptr, 1);
  controller->boolRequest(kRcSetInputComplete);
  rc = controller->waitTillComplete();
  if (rc != 0) {
    // The typed nulls pick the overload for restore requests; plain ones would fit the backup
    // overload as well.
    HandleRequestErrors(rc, static_cast<fileSpec_t*>(nullptr), static_cast<RestoreSpec_t*>(nullptr));
    failed = true;
  }
  // Reached with an empty file list. The engine was already started, so it is brought to its end
  // first and the empty list is reported afterwards.
  if (count == 0) {
    nlprintf(1081, "");
    failed = true;
  }
  run->finish();
  return failed ? kRcFailed : 0;
}

// FILELIST or the operand, then the pool: 0 or the early result.
int openSources(Sess_o* sess, drivers::DriverRun* run) {
  VltcGlobalCB_t* cb = &vltcCB;
  if (cb->fileListGiven) {
    if (!run->openFileList(cb->fileList)) {
      clErrPrintf(1081, cb->fileList);
      return kRcFileListOpen;
    }
    // Switches PICK off in the shared control block, where the later steps read it.
    cb->pick = 0;
  } else if (cb->numOperands == 0) {
    nlprintf(1079);
    return -1;
  }
  run->pool = vltpCreate(1, __FILE__, __LINE__);
  if (run->pool == -1) {
    run->closeFileList();
    ProcessError2(kRcNoMemory, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    return kRcNoMemory;
  }
  return 0;
}

}  // namespace

namespace drivers {
// A variable rather than a direct call, so another maker can be put in its place. Expire releases
// whatever it returns with delete_CorrCTable, so a replacement must return a table that this
// function can free.
corrCTable_t* (*newClientTable)(void) = new_CorrCTable;
}  // namespace drivers

// Opens the sources before the session, unlike the other drivers here, so a missing operand or
// list is refused without contacting the server.
int WqcDeleteArchive(Sess_o* sess) {
  drivers::DriverRun run;
  if (int rc = openSources(sess, &run); rc != 0) return rc;
  if (int rc = SessionOpen(sess, "", ""); rc != 0) {
    run.closeFileList();
    ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    return -1;
  }
  // The permission is an attribute of the session and is read only once SessionOpen has succeeded.
  if (sess->sessGetUint8(kAttrArchiveDelete) == kNotPermitted) {
    nlprintf(1127);
    return -1;
  }
  return runDelete(sess, {kFuncArchDelete, 4, 1, false}, &run);
}

// The restriction and the permission are checked before the sources are opened, so a refused
// command never touches the file list.
int WqcDeleteBackup(Sess_o* sess) {
  if (int rc = SessionOpen(sess, "", ""); rc != 0) {
    ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    return -1;
  }
  if (int rc = restricted(sess); rc != 0) return rc;
  if (sess->sessGetUint8(kAttrBackupDelete) == kNotPermitted) {
    nlprintf(1519);
    return -1;
  }
  drivers::DriverRun run;
  if (int rc = openSources(sess, &run); rc != 0) return rc;
  // The last value switches on the delete-type checks in runDelete.
  return runDelete(sess, {kFuncBackDelete, 36, 0, true}, &run);
}

// Makes no pool, so requests and the client table are released one by one. It needs that table to
// turn away journaled file systems, and loads it through the engine's journal connection, which is
// why the engine is started first.
int WqcBackExpire(Sess_o* sess) {
  VltcGlobalCB_t* cb = &vltcCB;
  if (int rc = SessionOpen(sess, "", ""); rc != 0) {
    ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    return -1;
  }
  if (int rc = restricted(sess); rc != 0) return rc;
  if (drivers::verbose()) nlprintf(1883);
  const bool useFileList = cb->fileListGiven != 0;
  // Also ensures that the first operand exists when it is copied below as the run's name.
  if (!useFileList && cb->numOperands == 0) {
    nlprintf(1079);
    return -1;
  }
  drivers::DriverRun run;
  int rc = RestoreInit(sess, sess, 1, &run.stopFlag, static_cast<cliFuncState_t>(16), 0,
                       cb->corrTable, 1, IsQuietModeSet(), cb->scheduleLogging, &run.controller,
                       &run.output);
  if (rc != 0) {
    ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    return rc;
  }
  drivers::RestoreEngine* controller = run.controller;
  InitRestGlobalData(controller->getRestGlobalDataObject());
  if (useFileList && !run.openFileList(cb->fileList)) {
    clErrPrintf(1081, cb->fileList);
    return kRcFileListOpen;
  }
  // The name the summary gives the run.
  std::string runName = useFileList ? cb->fileList : cb->operandList[0];
  corrCTable_t* clientTable = drivers::newClientTable();
  if (clientTable == nullptr) {
    run.finish();
    ProcessError2(kRcNoMemory, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    return kRcNoMemory;
  }
  // Frees the table on each later return, including the one after a declined question.
  struct TableOwner {
    corrCTable_t* table;
    ~TableOwner() { delete_CorrCTable(table); }
  } owner{clientTable};
  // Which file systems the journal daemon tracks comes with the table.
  rc = clientTable->ctGetTable(clientTable, kAllFsKinds, sess->sessGetString(kAttrServerName),
                               sess->sessGetString(kAttrFromNode), controller->getJournalP(), 0);
  // The code is passed on without a message from this function.
  if (rc != 0) return rc;
  // Asked once for the whole run, before the first request. Declining gives message 1074 and 0,
  // since it does not count as a failure.
  if (!cb->noPrompt) {
    nlprintf(1887);
    if (!PromptYN()) {
      nlprintf(1074);
      return 0;
    }
  }
  // This number goes into the summary, while failed decides the result. Refused sources raise only
  // this one.
  int problems = 0;
  int count = 0;
  bool failed = false;
  bool stopQueueing = false;
  int lastQueueRc = 0;
  char fsName[1025] = {};
  for (const char* source = run.firstSource(); source != nullptr; source = run.nextSource()) {
    ++count;
    if (run.entryTooLong()) {
      drivers::refuseLongLine(run.entry);
      ++problems;
      continue;
    }
    // No pool is used, so each skip below has to delete the request itself.
    RestoreSpec_t* spec = new_RestoreSpec(-1);
    if (spec == nullptr) {
      lastQueueRc = kRcNoMemory;
      stopQueueing = true;
      break;
    }
    fileSpec_t* src = parseRestOperand(source, sess->sessGetString(kAttrFromNode), fsName,
                                       cb->corrTable, sess, -1, count == 1, nullptr);
    // Neither a path nor a file part is left, so the source would cover a whole file space; such a
    // source is refused below.
    bool wholeFs = src != nullptr && (src->hl == nullptr || src->hl[0] == '\0') &&
                   (src->ll == nullptr || src->ll[0] == '\0');
    // Wildcards are refused only in list entries; an operand may hold them. The null test comes
    // before the fields of src are read, and an fsID of 0 is refused as well.
    if ((useFileList && drivers::hasWildcard(source)) || src == nullptr || src->fsID == 0 ||
        wholeFs) {
      nlprintf(1081, source);
      ++problems;
      if (src != nullptr) fmDeleteFileSpec(src);
      delete_RestoreSpec(spec);
      continue;
    }
    // A file space without an entry in the client table is treated as not journaled.
    ctEntry_p item = clientTable->ctFindItem(clientTable, nullptr, src->fs, nullptr);
    if (item != nullptr && clientTable->ctIsJournaled(clientTable, item)) {
      nlprintf(1892, src->fs);
      ++problems;
      fmDeleteFileSpec(src);
      delete_RestoreSpec(spec);
      continue;
    }
    spec->initDefaultSpec(spec, sess, src, nullptr, kFuncBackExpire, 1);
    InitRestSpec(spec, fsName);
    if (useFileList) {
      // The mark goes straight onto the request's copy, because a mark on the parsed source would
      // not be carried over.
      if (spec->fileSpec != nullptr) spec->fileSpec->fromFileList = 1;
      spec->pick = 0;
    }
    fmDeleteFileSpec(src);
    lastQueueRc = controller->addRequest(spec, 1);
    if (lastQueueRc != 0) {
      ProcessError2(lastQueueRc, sess, source, nullptr, nullptr, 0, __FILE__, __LINE__);
      failed = true;
    }
  }
  if (!stopQueueing && lastQueueRc == 0) {
    controller->boolRequest(kRcSetInputComplete);
    rc = controller->waitTillComplete();
  } else {
    rc = lastQueueRc;
  }
  if (rc != 0) {
    HandleRequestErrors(rc, static_cast<fileSpec_t*>(nullptr), static_cast<RestoreSpec_t*>(nullptr));
    failed = true;
  }
  // Read after the wait, when the engine's count also holds objects that failed while it ran.
  // These raise both the number and the failure mark.
  uint32_t objectFailures = controller->failedObjects();
  problems += static_cast<int>(objectFailures);
  if (objectFailures > 0) failed = true;
  if (count == 0) {
    nlprintf(1081, "");
    ++problems;
  }
  // Two refused sources and three failed objects give 1885 with 5 and the result 4. Two refused
  // sources alone give 1885 with 2 and the result 0. A failed request without a counted problem is
  // shown as 1.
  if (problems > 0)
    nlprintf(1885, runName.c_str(), problems);
  else if (failed)
    nlprintf(1885, runName.c_str(), 1);
  else
    nlprintf(1884, runName.c_str());
  run.finish();
  return failed ? kRcFailed : 0;
}

// Uses the shared delete path although nothing is deleted: the function code and the event kind
// make the difference. The session comes first, because the function map is read from it.
int WqcSetRetentionEvent(Sess_o* sess) {
  VltcGlobalCB_t* cb = &vltcCB;
  if (int rc = SessionOpen(sess, "", ""); rc != 0) {
    ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    return -1;
  }
  // Checked before the file list is read: nothing of it is needed then.
  if (!sess->sessTestFuncMap(kBitEventRetention)) {
    nlprintf(1448, cb->commandText != nullptr ? cb->commandText : "");
    return kRcRestricted;
  }
  drivers::DriverRun run;
  if (int rc = openSources(sess, &run); rc != 0) return rc;
  // The event kind is narrowed to one byte here; runDelete puts it into the request only when it
  // is from 1 to 3.
  return runDelete(sess,
                   {kFuncRetentionEvent, kRetentionEventState, 1, false,
                    static_cast<uint8_t>(cb->eventType)},
                   &run);
}

namespace {

// Steps 8 and 9 of DELETE GROUP: the group operand as a request source, or
// null after its message (994 for a wildcard without PICK or a file space
// the server does not know, ProcessError2 102 when memory ran out).
fileSpec_t* groupSource(Sess_o* sess, const char* operand, char* fsName, bool* noMemory) {
  // When the result is null, noMemory tells the caller whether a report is still due: the 994
  // cases have printed theirs, the memory case has not.
  VltcGlobalCB_t* cb = &vltcCB;
  *noMemory = false;
  fileSpec_t* src = parseRestOperand(operand, sess->sessGetString(kAttrFromNode), fsName,
                                     cb->corrTable, sess, -1, 1, nullptr);
  if (src == nullptr) {
    // An operand no file space of the server matches.
    nlprintf(994, operand);
    return nullptr;
  }
  const bool wholeFs = (src->hl == nullptr || src->hl[0] == '\0') &&
                       (src->ll == nullptr || src->ll[0] == '\0');
  // The parser looks the file space up only for a name below it.
  if (wholeFs && src->fsID == 0 && src->fs != nullptr && cb->corrTable != nullptr) {
    // For a bare file space such as /home the id is still 0 at this point. A match in the server
    // table supplies it; without one it stays 0 and the operand is refused below.
    corrSInfo_t* item = cb->corrTable->ctFindItem(cb->corrTable, 0, src->fs);
    if (item != nullptr) fmSetfsID(src, cb->corrTable->ctGetfsID(cb->corrTable, item));
  }
  // Without PICK an empty path becomes "*", so that the request covers the groups below the file
  // space. The assignment happens inside the condition, and the block is entered only when it
  // fails.
  if (!cb->pick && (src->hl == nullptr || src->hl[0] == '\0') && fmSetPathName(src, "*") != 0) {
    fmDeleteFileSpec(src);
    *noMemory = true;
    return nullptr;
  }
  // The operand as typed is tested, not the source, because the source may now hold the "*" set
  // just above and would be refused for it.
  if (src->fsID == 0 || (!cb->pick && drivers::hasWildcard(operand))) {
    nlprintf(994, operand);
    fmDeleteFileSpec(src);
    return nullptr;
  }
  return src;
}

}  // namespace

// Handles one operand with one request and one question. Refusals return -1, 929 or 27, a declined
// question 0, and a run that reached the engine's queue 0 or 4.
int WqcDeleteGroup(Sess_o* sess) {
  VltcGlobalCB_t* cb = &vltcCB;
  drivers::DriverRun run;
  if (int rc = SessionOpen(sess, "", ""); rc != 0) {
    ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    return -1;
  }
  if (int rc = restricted(sess); rc != 0) return rc;
  // The list and its first entry are tested as well as the count, because the entry is copied into
  // a string next.
  if (cb->numOperands == 0 || cb->operandList == nullptr || cb->operandList[0] == nullptr) {
    nlprintf(1079);
    return -1;
  }
  const std::string operand = cb->operandList[0];
  if (drivers::verbose()) nlprintf(1290);
  if (sess->sessGetUint8(kAttrBackupDelete) == kNotPermitted) {
    nlprintf(1126);
    return kRcNoBackupDelete;
  }
  int rc = RestoreInit(sess, sess, 1, &run.stopFlag, static_cast<cliFuncState_t>(kDeleteGroupState),
                       0, cb->corrTable, 1, IsQuietModeSet(), cb->scheduleLogging, &run.controller,
                       &run.output);
  if (rc != 0) {
    ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    return rc;
  }
  drivers::RestoreEngine* controller = run.controller;
  InitRestGlobalData(controller->getRestGlobalDataObject());
  // Comes before the operand is parsed, so a declined question leaves nothing to release but the
  // run itself.
  if (!cb->noPrompt) {
    nlprintf(1294);
    if (!PromptYN()) {
      nlprintf(1074);
      return 0;
    }
  }
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  if (spec == nullptr) {
    ProcessError2(kRcNoMemory, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
    return kRcNoMemory;
  }
  char fsName[kFsNameSize] = {};
  bool noMemory = false;
  fileSpec_t* src = groupSource(sess, operand.c_str(), fsName, &noMemory);
  if (src == nullptr) {
    // The request was made without a pool and has not been queued, so it is deleted here.
    delete_RestoreSpec(spec);
    // Only the memory case is reported here; groupSource has already printed the others.
    if (noMemory) {
      ProcessError2(kRcNoMemory, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
      return kRcNoMemory;
    }
    return -1;
  }
  const char* fullName = fmGetFullName(src);
  // An own copy for the summary, which is printed after the wait. The typed operand stands in when
  // no full name can be built.
  const std::string shownName = fullName != nullptr ? fullName : operand;
  spec->initDefaultSpec(spec, sess, src, nullptr, kFuncDeleteGroup, 1);
  InitRestSpec(spec, fsName);
  // The one question above stands for every group the operand names.
  spec->prompt = 0;
  bool failed = false;
  // The wait takes place only after a successful queueing; otherwise control goes straight to the
  // summary.
  if (int queued = controller->addRequest(spec, 1); queued != 0) {
    ProcessError2(queued, sess, operand.c_str(), nullptr, nullptr, 0, __FILE__, __LINE__);
    failed = true;
  } else {
    controller->boolRequest(kRcSetInputComplete);
    rc = controller->waitTillComplete();
    if (rc != 0) {
      HandleRequestErrors(rc, static_cast<fileSpec_t*>(nullptr),
                          static_cast<RestoreSpec_t*>(nullptr));
      failed = true;
    }
  }
  // Failed objects are shown with their number. A failure of the request itself, with no object
  // counted, is shown as 1.
  const uint32_t objectFailures = controller->failedObjects();
  if (objectFailures > 0) {
    nlprintf(1292, shownName.c_str(), static_cast<int>(objectFailures));
    failed = true;
  } else if (failed) {
    nlprintf(1292, shownName.c_str(), 1);
  } else {
    nlprintf(1291, shownName.c_str());
  }
  // The parsed source is kept until the wait is over, whereas the other drivers free it before
  // queueing.
  fmDeleteFileSpec(src);
  run.finish();
  return failed ? kRcFailed : 0;
}
