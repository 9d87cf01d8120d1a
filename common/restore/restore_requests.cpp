/*
 * Files prepared specifications in the restore object's request list and later works them off in
 * batches by kind. AddRequestToList runs the setup that fits a specification's function, and only
 * one whose setup succeeds enters the list. ProcessRequests then passes through the handlers in a
 * fixed order, and a failure in one does not keep the next from running. DefaultRequestHandler
 * works in two passes: it builds the list part of its specifications first, then starts one
 * operation picked from the last of them. The request list, rpType and the callback data belong to
 * the restore object, so these steps share them and filing has to come before processing.
 */
#include "common/restore/restore_requests.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/restore/restore_callback_data.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/operations/restore_controller.h"
#include "common/restore/no_query_restore.h"
#include "common/restore/restore_deletes.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_media_order.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_setup.h"
#include "common/restore/restore_spec.h"
#include "common/restore/special_restores.h"

namespace {

// Result for a function that cannot be filed or worked here, and for a restore object without a
// request list.
constexpr int kRcSystemError = 131;

// The cast is unchecked: the opaque handle must point to a RestorePrivObject_t.
RestorePrivObject_t* obj(void* restObj) { return static_cast<RestorePrivObject_t*>(restObj); }

// Must accept the same functions as the switch in AddRequestToList, which turns others away before
// this is called; otherwise -1 would be filed as a kind.
int kindOf(func_t func) {
  switch (func) {
    case 0: case 1: case 2: case 8: case 11: case 12: case 13: case 17: return 0;
    case 3: case 6: case 15: return 1;
    case 4: return 2;
    case 5: return 3;
    case 7: return 4;
    case 14: return 6;
    case 19: case 20: return 8;
    default: return -1;
  }
}

// Works in place. The cast to unsigned char is needed because toupper is undefined for negative
// values, which bytes above 127 become where char is signed.
void upperCase(char* s) {
  if (s == nullptr || s[0] == '\0') return;
  for (; *s != '\0'; s++) *s = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
}

// Builds the list part of one specification: 0, 2 (nothing found) or a failure.
int buildOne(void* restObj, RestoreSpec_t* spec) {
  RestorePrivObject_t* ro = obj(restObj);
  // The change stays in the specification, so the second switch of DefaultRequestHandler sees the
  // new function as well.
  if (spec->func == kFuncSystemObject) spec->func = kFuncRestore;
  // Set on the shared restore object and not set back here, so it also holds for the
  // specifications built after this one.
  if (spec->func == 1 || spec->func == 2 || spec->func == 12) ro->rpType = 1;
  // For this type the no-query request is dropped. Clearing the flag, rather than just passing
  // over it, also makes DefaultRequestHandler pick rpDoIt later.
  if (spec->fileSpec != nullptr && spec->fileSpec->tsaType == 6) {
    spec->noQueryRestore = 0;
  } else if (spec->noQueryRestore) {
    // There is nothing to list: nqrNoQryRestore does its work in the second pass.
    return 0;
  }
  // AddRequestToList clears this flag, so a filed specification comes here only if it was set
  // again afterwards. This path leaves the case of the names as it is.
  if (spec->singleObject) {
    return rpBuildOneFile(restObj, spec, spec->objAttrib, spec->baseAttrib, spec->srvAttrib, 0);
  }
  // The names are folded before the list is built from them, and fullNameValid is reset because a
  // full name put together earlier would still have the old spelling.
  if (spec->fileSpec != nullptr && !spec->fileSpec->bIsFSCaseSensitive) {
    upperCase(spec->fileSpec->hl);
    upperCase(spec->fileSpec->ll);
    spec->fileSpec->fullNameValid = 0;
  }
  if (spec->groupRestore) {
    return spec->specType == 134217728 ? rpBuildVssXmlFileList(restObj, spec)
                                       : rpBuildGroupList(restObj, spec);
  }
  return rpBuildRestList(restObj, spec);
}

}  // namespace

// The specification is not read when process is nonzero, so it may be null then.
int rpRequestHandler(void* restObj, RestoreSpec_t* spec, int process) {
  return process == 0 ? AddRequestToList(restObj, spec) : ProcessRequests(restObj);
}

// Returns the first failing step's code, and the specification is then not filed. It may have been
// changed all the same, since singleObject is cleared before the function is even looked at.
int AddRequestToList(void* restObj, RestoreSpec_t* spec) {
  RestorePrivObject_t* ro = obj(restObj);
  spec->singleObject = 0;
  int rc = 0;
  switch (spec->func) {
    case 0: case 1: case 2: case 8: case 11: case 12: case 13: case 17: case 7:
      rmSetSpecByObjType(spec, spec->specType);
      DefaultSetupRestSpec(restObj, spec);
      // Function 7 gets the same default setup as its neighbours but no file space preparation.
      if (spec->func != 7) rc = restore::prepareFileSpace(restObj, spec);
      break;
    case 3: case 6: case 15: ImageSetupRestSpec(restObj, spec); break;
    case 4: BackupSetSetupRestSpec(restObj, spec); break;
    case 5:
      SystemObjectsSetupRestSpec(restObj, spec);
      rc = restore::prepareFileSpace(restObj, spec);
      break;
    case 14: VdmSetupRestSpec(restObj, spec); break;
    case 19: case 20: break;
    default: return kRcSystemError;
  }
  if (rc != 0) return rc;
  rc = rmInitFinalSpec(restObj, spec);
  if (rc != 0) return rc;
  if (ro->reqListObj == nullptr) return kRcSystemError;
  return ro->reqListObj->addRequestItem(ro->reqListObj, spec, kindOf(spec->func));
}

// A failure does not stop the loop, and the finish runs once, with the last item, whenever there
// was an item. Results 12 and 0 with a finish of 0 give 12.
int ImageRequestHandler(void* restObj) {
  RequestListObj_t* lists = obj(restObj)->reqListObj;
  uint32_t n = lists->getNumRequestItems(lists, 1);
  // The first failure is the handler's result; a later success does not hide it.
  int rc = 0;
  for (uint32_t i = 0; i < n; i++) {
    int one = DoImageRestore(restObj, lists->getRequestItem(lists, i, 1));
    if (rc == 0) rc = one;
  }
  if (n > 0) {
    int finish = FinishImageRestore(restObj, lists->getRequestItem(lists, n - 1, 1));
    if (rc == 0) rc = finish;
  }
  return rc;
}

int BackupSetRequestHandler(void* restObj) {
  RequestListObj_t* lists = obj(restObj)->reqListObj;
  uint32_t n = lists->getNumRequestItems(lists, 2);
  if (n == 0) return 0;
  int rc = 0;
  for (uint32_t i = 0; i < n; i++) {
    // The flag i + 1 == n marks the final request: with two items it is false, then true. Each
    // send overwrites rc.
    rc = nqrSendObjectNQRRequest(restObj, lists->getRequestItem(lists, i, 2), i + 1 == n, n);
  }
  // Only the last send decides: the objects come after it.
  if (rc != 0) return rc;
  return nqrPerformObjectNQR(restObj, lists->getRequestItem(lists, n - 1, 2));
}

int SystemObjectsRequestHandler(void* restObj) { return DefaultRequestHandler(restObj, 3); }

namespace {

// A line of the local copy restore's report as status text (88).
void copyReport(RestorePrivObject_t* ro, const std::string& text) {
  // Without a callback or its data the line is dropped silently.
  if (ro->callback == nullptr || ro->cbData == nullptr) return;
  // Points into the caller's string, valid only during the callback, so it is cleared right after.
  ro->cbData->msgText = text.c_str();
  ro->callback(88, ro->cbData, ro->cbUserData, 0, 0, 0.0, 0);
  ro->cbData->msgText = nullptr;
}

std::string messageText(int number, const char* insert = nullptr) {
  char* message = nullptr;
  if (insert != nullptr)
    nlMessage(message, number, insert);
  else
    nlMessage(message, number);
  std::string text = message != nullptr ? message : "";
  // The text has been copied by now, so the buffer nlMessage handed out can be released.
  if (message != nullptr) vltFree(message, __FILE__, __LINE__);
  return text;
}

// The specifications' file-level copies, with their report.
int fileCopies(void* restObj, RequestListObj_t* lists, uint32_t n, int kind) {
  RestorePrivObject_t* ro = obj(restObj);
  // Level 2 gives the summary and the notice, any other nonzero level the notice alone; failures
  // are reported at every level.
  const uint8_t level = ro->restCont != nullptr ? ro->restCont->getCopyReportLevel() : 0;
  uint32_t copies = 0;
  for (uint32_t i = 0; i < n; i++) copies += lists->getRequestItem(lists, i, kind)->fileCopyRequest ? 1 : 0;
  if (level == 2) {
    copyReport(ro, messageText(13058));
    copyReport(ro, messageText(13060));
    char line[256];
    // The number of entries to copy, not a fixed figure.
    snprintf(line, sizeof line, "%s \t\t%5u\n", messageText(13062).c_str(), copies);
    copyReport(ro, line);
    copyReport(ro, messageText(13063));
  }
  int rc = 0;
  bool first = true;
  for (uint32_t i = 0; i < n; i++) {
    RestoreSpec_t* s = lists->getRequestItem(lists, i, kind);
    if (!s->fileCopyRequest) continue;
    if (first && level != 0) copyReport(ro, messageText(13061));
    first = false;
    const int copied = rpDoFileCopy(restObj, s);
    // Later copies still run after a failure, but the first failing code is kept.
    if (copied != 0 && rc == 0) rc = copied;
    if (copied != 0) {
      const std::string failed = messageText(5266, s->snapName != nullptr ? s->snapName : "");
      LogMsg(failed.c_str());
      copyReport(ro, failed);
    }
  }
  return rc;
}

}  // namespace

// The last specification's function and flags decide for the whole batch, so specifications filed
// under one kind should agree on them.
int DefaultRequestHandler(void* restObj, int kind) {
  RequestListObj_t* lists = obj(restObj)->reqListObj;
  uint32_t n = lists->getNumRequestItems(lists, kind);
  if (n == 0) return 0;
  int rc = 0;
  RestoreSpec_t* last = nullptr;
  for (uint32_t i = 0; i < n; i++) {
    last = lists->getRequestItem(lists, i, kind);
    switch (last->func) {
      case 0: case 1: case 2: case 5: case 7: case 8: case 11: case 12: case 13: case 17:
        rc = buildOne(restObj, last);
        // 2 means nothing was found for this specification, which must not stop the others; any
        // other failure ends the handler before an operation starts.
        if (rc != 0 && rc != 2) return rc;
        break;
      default: rc = kRcSystemError; break;
    }
  }
  if (rc == kRcSystemError) return rc;
  switch (last->func) {
    case 0: case 1: case 5: case 7: case 17:
      if (last->localCopyKind == 1) {
        rc = fileCopies(restObj, lists, n, kind);
      } else {
        rc = last->noQueryRestore ? nqrNoQryRestore(restObj, last) : rpDoIt(restObj, last);
      }
      if (rc == 0) {
        for (uint32_t i = 0; i < n; i++) {
          RestoreSpec_t* s = lists->getRequestItem(lists, i, kind);
          bool systemState = s->fileSpec != nullptr && s->fileSpec->systemObjectType != 0;
          // Reboot and restart messages are for system state only, and are held back when any of
          // the three state bits is set.
          if ((s->vssState1 & (16 | 32 | 64)) == 0 && (systemState || s->specType == 32)) {
            if (s->specType == 32 && s->fileSpec != nullptr) s->fileSpec->systemObjectType = 32;
            SetRebootMsg(restObj, s, 956);
            SetRestartMsg(restObj, s);
          }
          if ((s->vssState1 & 8) != 0) rc = 0;
        }
      }
      return rc;
    case 2: return rpDoArDel(restObj, last);
    case 8: return rpDoBackExpire(restObj, last);
    case 11: return rpDoDeleteGroup(restObj, last);
    case 12: return rpDoRetentionEvent(restObj, last);
    case 13: return rpDoBackDel(restObj, last);
    default: return kRcSystemError;
  }
}

int ProcessRequests(void* restObj) {
  // A braced list is evaluated left to right, so images come first and kind 4 last.
  int results[] = {ImageRequestHandler(restObj), BackupSetRequestHandler(restObj),
                   SystemObjectsRequestHandler(restObj), DefaultRequestHandler(restObj, 0),
                   DefaultRequestHandler(restObj, 4)};
  return std::max(0, *std::max_element(std::begin(results), std::end(results)));
}
