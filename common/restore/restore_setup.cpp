/*
 * Completes a restore request for its function, then builds the list of objects it will work on.
 * rpSetupRestSpec picks a setup step by function code, resolves the file space where needed and
 * ends in rmInitFinalSpec, which derives query state and object type. rpPreRestoreProcessing runs
 * second, on those results: it calls at most one list builder and may offer the pick list. The
 * request and the restore object carry the state between the two stages.
 */
#include "common/restore/restore_setup.h"

#include <cctype>
#include <climits>
#include <string>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/frontend_hooks.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/restore/restore_callback_data.h"
#include "common/files/file_spec.h"
#include "common/files/file_subsystem.h"
#include "common/files/fs_register.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/restore_controller.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"

namespace {

constexpr int kRcSystemError = 131;
constexpr int kRcNothingFound = 2;
// The answer of the call record that lets the real work run: the restore
// controller's tests stand in for these two calls by scripting them.
constexpr int kRunTheWork = INT_MIN;

RestorePrivObject_t* obj(void* restObj) { return static_cast<RestorePrivObject_t*>(restObj); }

// dirsOnly is tested first, so a request with both flags set yields 2; with neither it yields 255.
uint8_t objTypeOf(const RestoreSpec_t* spec) {
  return spec->dirsOnly == 1 ? 2 : spec->filesOnly == 1 ? 1 : 255;
}

// The pick code of a function, -1 for a function that offers no pick list.
int pickCode(const RestoreSpec_t* spec) {
  switch (spec->func) {
    case kFuncRestore: return 0;
    case kFuncRetrieve: return 1;
    case kFuncArchDelete: return 2;
    case kFuncBackExpire: return 4;
    case kFuncDeleteGroup: return 6;
    // A retention event has one code per event type, and a type outside the three named ones is
    // passed through: event 2 gives 10, while event 5 gives 5.
    case kFuncRetentionEvent:
      switch (spec->retEventType) {
        case kRsEventActivate: return 9;
        case kRsEventHold: return 10;
        case kRsEventRelease: return 11;
        default: return spec->retEventType;
      }
    case kFuncBackDelete: return 12;
    default: return spec->func;  // 7 and 17 pass their own number
  }
}

void upperCase(char* s) {
  if (s == nullptr || s[0] == '\0') return;  // the shared empty string is never written
  // toupper is defined for unsigned char values and EOF, so a byte above 127 has to be cast before
  // the call.
  for (; *s != '\0'; s++) *s = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
}

// Message 13057 as status text (88) before the file list of a snapshot is
// built.
void announceFileList(RestorePrivObject_t* ro, RestoreSpec_t* spec) {
  if (ro->callback == nullptr || ro->cbData == nullptr) return;
  char* message = nullptr;
  nlMessage(message, 13057, spec->snapName != nullptr ? spec->snapName : "", "KVD");
  if (message == nullptr) return;
  ro->cbData->msgText = message;
  ro->callback(88, ro->cbData, ro->cbUserData, 0, 0, 0.0, 0);
  // The record outlives this call, so its text pointer is cleared before the message is freed.
  ro->cbData->msgText = nullptr;
  vltFree(message, __FILE__, __LINE__);
}

}  // namespace

namespace restore {

int prepareFileSpace(void* restObj, RestoreSpec_t* spec) {
  RestorePrivObject_t* ro = static_cast<RestorePrivObject_t*>(restObj);
  char* name = nullptr;
  int rc = fsPrepareFilespaceForRestore(ro->sess, spec->corrTable,
                                        static_cast<corrSInfo_t*>(spec->fsPrepareContext),
                                        spec->fileSpec, &name);
  if (rc != 0) return rc;
  // Without a returned name the request keeps the fsName it had. A returned name is copied into
  // the request's pool and lives as long as that pool.
  if (name != nullptr) {
    spec->fsName = mpStrDup(spec->memPool, name);
    if (spec->fsName == nullptr) return 102;
  }
  return 0;
}

}  // namespace restore

int DefaultSetupRestSpec(void*, RestoreSpec_t*) { return 0; }
int ImageSetupRestSpec(void*, RestoreSpec_t*) { return 0; }
int VdmSetupRestSpec(void*, RestoreSpec_t*) { return 0; }
int BackupSetSetupRestSpec(void*, RestoreSpec_t* spec) {
  spec->objectSetType = 7;
  return 0;
}
int SystemObjectsSetupRestSpec(void*, RestoreSpec_t* spec) {
  fsubSetCaseSensitiveAware(0);
  // The true selects the processing variant: type 2048 then takes the row {1, 0, 1, 0} rather than
  // {0, 1, 1, 0}, and a known type also loses restoreDirTree and inclDirObject.
  rsApplySysObjPresets(spec, spec->specType, true);
  return 0;
}

int rpSetupRestSpec(void* restObj, RestoreSpec_t* spec) {
  int scripted = restore::rsRecord("rpSetupRestSpec", restObj, spec, 0, kRunTheWork);
  if (scripted != kRunTheWork) return scripted;
  RestorePrivObject_t* ro = obj(restObj);
  // A restart leaves with the object type and the mount wait set; file space, point-in-time state
  // and final completion are passed over. Missing global data counts as no prompt, which gives the
  // quiet wait.
  if (spec->restart == 1) {
    ro->objType = objTypeOf(spec);
    bool ask = ro->restGlobalData != nullptr && ro->restGlobalData->tapePrompt.load() == 1;
    if (ro->sess != nullptr) ro->sess->sessSetBool(43, ask ? 1 : 0);
    ro->mountWaitState = ask ? kRsMountWaitAsk : kRsMountWaitQuiet;
    return 0;
  }
  if (spec->pitDateSet == 1) ro->objState = 255;
  int rc = 0;
  // Functions 7, 8 and 11 share the default setup but skip the file space preparation; 14 and 16
  // are accepted and return before the final completion, so the restore object gets no type from
  // them.
  switch (spec->func) {
    case 0: case 1: case 2: case 12: case 13: case 17:
      DefaultSetupRestSpec(restObj, spec);
      rc = restore::prepareFileSpace(ro, spec);
      break;
    case 5:
      SystemObjectsSetupRestSpec(restObj, spec);
      rc = restore::prepareFileSpace(ro, spec);
      break;
    case 7: case 8: case 11: DefaultSetupRestSpec(restObj, spec); break;
    case 3: case 6: case 15: ImageSetupRestSpec(restObj, spec); break;
    case 4: BackupSetSetupRestSpec(restObj, spec); break;
    case 9: case 10: case 19: case 20: break;
    case 14: case 16: return 0;
    default:
      if (TR_GENERAL)
        trPrintf(__FILE__, __LINE__,
                 "%s(): restoreSpecP->func set to invalid value %d.  Aborting with "
                 "rc=RC_SYSTEM_ERROR (131)\n",
                 "rpSetupRestSpec", spec->func);
      return kRcSystemError;
  }
  if (rc != 0) return rc;
  return rmInitFinalSpec(restObj, spec);
}

int rpPreRestoreProcessing(void* restObj, RestoreSpec_t* spec) {
  int scripted = restore::rsRecord("rpPreRestoreProcessing", restObj, spec, 0, kRunTheWork);
  if (scripted != kRunTheWork) return scripted;
  RestorePrivObject_t* ro = obj(restObj);
  switch (spec->func) {
    case 0: case 7: case 8: case 11: case 13: case 17: break;
    // The rewrite stays in the request, so everything after this line sees a plain restore: the
    // pick code becomes 0, where an untouched 5 would have been passed through as 5.
    case 5: spec->func = kFuncRestore; break;
    case 1: case 2: case 12: ro->rpType = 1; break;
    default: return kRcSystemError;
  }
  // This replaces the 11 that rmInitFinalSpec sets for a group query.
  if (spec->groupQuery) ro->objType = 12;
  int rc;
  // Declared outside the branches because the report at the end hands out pointers into these
  // strings.
  struct {
    std::string fs, hl, ll;
  } given;
  if (spec->fileSpec != nullptr && spec->fileSpec->tsaType == 6) {
    spec->noQueryRestore = 0;
    spec->singleObject = 0;
  }
  if (spec->noQueryRestore) return 0;
  if (spec->singleObject) {
    rc = rpBuildOneFile(restObj, spec, spec->objAttrib, spec->baseAttrib, spec->srvAttrib, 0);
  } else {
    // The names as the user gave them, for the report of a file-list
    // entry that matched nothing.
    if (spec->fileSpec != nullptr) {
      given.fs = spec->fileSpec->fs != nullptr ? spec->fileSpec->fs : "";
      given.hl = spec->fileSpec->hl != nullptr ? spec->fileSpec->hl : "";
      given.ll = spec->fileSpec->ll != nullptr ? spec->fileSpec->ll : "";
    }
    // Only the path and the file name are upper-cased, in place in the request. The full name is
    // marked stale so that it is not used with the old case.
    if (spec->fileSpec != nullptr && !spec->fileSpec->bIsFSCaseSensitive) {
      upperCase(spec->fileSpec->hl);
      upperCase(spec->fileSpec->ll);
      spec->fileSpec->fullNameValid = 0;
    }
    if (spec->groupRestore == 1 && spec->func == kFuncVss) {
      if (spec->specType == 134217728) {
        rc = rpBuildVssXmlFileList(restObj, spec);
      } else if (spec->specType == 4194304) {
        rc = rpBuildVssComponentFileList(restObj, spec, spec->vssCompList);
      } else {
        if (spec->localCopyKind == 2) announceFileList(ro, spec);
        rc = rpBuildVssFileList(restObj, spec, spec->vssCompList);
      }
    } else if (spec->groupRestore == 1) {
      rc = rpBuildGroupList(restObj, spec);
    } else {
      rc = rpBuildRestList(restObj, spec);
    }
    if (!spec->objFound) {
      rc = kRcNothingFound;
    } else if (rc == 0 && spec->pick == 1) {
      // Quiet mode is forced on while the pick list is up, and the former value is put back
      // whatever the answer.
      DccRestoreController* controller = ro->restCont;
      int quiet = controller != nullptr ? controller->getQuietMode() : 0;
      if (controller != nullptr) controller->setQuietMode(1);
      int answer = 0;
      // A group restore without pickGroup skips the list; its answer stays 0 and it goes straight
      // to the session check. A nonzero answer ends the request before that check.
      if (!(spec->groupRestore && !spec->pickGroup)) {
        const char* fs = spec->fileSpec != nullptr ? spec->fileSpec->fs : nullptr;
        answer = pkPickHandler(restObj, fs, pickCode(spec));
      }
      if (controller != nullptr) controller->setQuietMode(quiet);
      rc = answer != 0 ? answer : CheckSession(ro->sess, 0);
    }
  }
  if (rc != kRcNothingFound) return rc;
  if (spec->fileSpec != nullptr && spec->fileSpec->fromFileList && ro->callback != nullptr) {
    rCallBackData* cb = ro->cbData;
    cb->fsName = given.fs.c_str();
    cb->destFsName = given.fs.c_str();
    cb->destHl = given.hl.c_str();
    cb->destLl = given.ll.c_str();
    cb->msgText = given.fs.c_str();
    ro->callback(kRpCbObjectFailed, cb, ro->cbUserData, kRcNothingFound, 0, 0.0, 0);
    // The record must not point into this frame once it returns.
    cb->fsName = cb->destFsName = cb->destHl = cb->destLl = cb->msgText = nullptr;
  }
  return 0;
}
