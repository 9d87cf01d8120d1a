// RESTORE NAS: a NAS volume image back onto the filer, named directly or
// picked from the node's images. Each request carries a NAS object of its
// own, which the restore consumer hands to the NAS front. The question
// before each restore is always asked: NOPROMPT does not answer it.
#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/restore/restore_spec.h"
#include "common/sources/nas_object.h"
#include "libraries/console/console_errors.h"
#include "libraries/console/console_prompts.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/image_nas_pick.h"
#include "programs/vltc/cli/keyboard_hold.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/backup_frame.h"
#include "programs/vltc/drivers/image_nas_drivers.h"
#include "programs/vltc/drivers/least_drivers.h"
#include "programs/vltc/drivers/restore_helpers.h"

using namespace drivers;

namespace {

constexpr int kRcBadArgument = 109;
constexpr int kRcFailed = 4;
constexpr cliFuncState_t kFuncNasRestore = static_cast<cliFuncState_t>(20);

void report(int rc, const char* name = nullptr) { imgNasReport(rc, name); }
nfDate pitOrEnd() { return pitOrEndOfTime(); }

// A NAS object with the point in time, INACTIVE and the administrator,
// opened: null with the code reported (and 1445 for a failed creation).
nasObject_t* openNas(Sess_o* sess, const char* fsName, int* rc, bool errorStream) {
  const NasDriverCalls& c = nasDriverCalls();
  nasObject_t* nas = c.newObject(sess, rc);
  if (nas == nullptr) {
    if (*rc == 0) *rc = kRcNoMemory;
    report(*rc);
    if (errorStream)
      clErrPrintf(1445);
    else
      nlprintf(1445);
    return nullptr;
  }
  nas->session = sess;
  nas->pitDate = pitOrEnd();
  nas->inactive = vltcCB.inactive;
  nasGiveCredentials(sess, nas);
  *rc = c.open(nas);
  if (*rc != 0) {
    report(*rc, fsName);
    c.deleteObject(nas);
    return nullptr;
  }
  return nas;
}

void freeNas(nasObject_t* nas) {
  if (nas == nullptr) return;
  fmDeleteFileSpec(nas->fileSpec);
  fmDeleteFileSpec(nas->destFileSpec);
  nas->fileSpec = nas->destFileSpec = nullptr;
  nasDriverCalls().deleteObject(nas);
}

int setNames(nasObject_t* nas, const fileSpec_t* source, const fileSpec_t* dest) {
  fmDeleteFileSpec(nas->fileSpec);
  fmDeleteFileSpec(nas->destFileSpec);
  nas->fileSpec = fmNewFileSpec(source->fs, source->hl, source->ll);
  nas->destFileSpec = fmNewFileSpec(dest->fs, dest->hl, dest->ll);
  return nas->fileSpec != nullptr && nas->destFileSpec != nullptr ? 0 : kRcNoMemory;
}

// The request of one NAS restore; null when memory is short (reported).
RestoreSpec_t* nasRequest(Sess_o* sess, int pool, const fileSpec_t* source,
                          const fileSpec_t* dest) {
  RestoreSpec_t* spec = new_RestoreSpec(pool);
  if (spec == nullptr) {
    report(kRcNoMemory);
    return nullptr;
  }
  fileSpec_t* src = fmNewFileSpec(source->fs, source->hl, source->ll);
  fileSpec_t* dst = fmNewFileSpec(dest->fs, dest->hl, dest->ll);
  if (src == nullptr || dst == nullptr ||
      spec->initDefaultSpec(spec, sess, src, dst, kFuncNas, 1) != 0) {
    fmDeleteFileSpec(src);
    fmDeleteFileSpec(dst);
    delete_RestoreSpec(spec);
    report(kRcNoMemory);
    return nullptr;
  }
  fmDeleteFileSpec(src);
  fmDeleteFileSpec(dst);
  spec->inactive = vltcCB.inactive;
  spec->pitDateSet = vltcCB.pitDateGiven;
  spec->pitDate = vltcCB.pitDate;
  spec->imgInfo = nullptr;
  spec->imgOption1 = vltcCB.incremental;
  spec->corrTable = vltcCB.corrTable;
  return spec;
}

// Messages 11021 and 11348 and the question: true for yes.
bool confirm(const char* destFs) {
  nlprintf(11021);
  nlprintf(11348, destFs);
  // Read as a whole line, whatever mode the operation holds the terminal in.
  cli::CookedInput cooked;
  if (PromptYN() == 1) return true;
  nlprintf(1074);
  return false;
}

nasListEntry_t* entryAt(LinkedList_t* list, uint32_t i) { return pickEntryAt<nasListEntry_t>(list, i); }

}  // namespace

int NasPick(Sess_o* sess, DclBStatusOutput*, int pool, RestoreEngine* controller,
            fileSpec_t* source, fileSpec_t* dest) {
  const NasDriverCalls& c = nasDriverCalls();
  int rc = 0;
  nasObject_t* query = openNas(sess, source->fs, &rc, true);
  if (query == nullptr) return rc;
  query->queryType = kNasQueryImages;
  LinkedList_t* list = nullptr;
  rc = setNames(query, source, dest);
  if (rc == 0) rc = c.makeList(query, &list);
  if (rc != 0) {
    report(rc, source->fs);
    if (list != nullptr) delete_LinkedList(list);
    c.close(query);
    freeNas(query);
    return rc;
  }
  const int picked = pkNasPickHandler(list);
  auto done = [&](int result) {
    if (list != nullptr) delete_LinkedList(list);
    c.close(query);
    freeNas(query);
    return result;
  };
  if (picked == 0) return done(0);
  // A destination names one volume: one image at most.
  if (vltcCB.numOperands >= 2 && picked > 1) return done(kRcBadArgument);
  const uint32_t n = list->GetNumItems(list);
  for (uint32_t i = 0; i < n; ++i) {
    nasListEntry_t* e = entryAt(list, i);
    if (e == nullptr || e->mark == 0) continue;
    nasListEntry_t* chosen = pickActiveVersion<nasListEntry_t>(list, i);
    if (chosen == nullptr) {
      clErrPrintf(1059);
      return done(-1);
    }
    query->queryResp = chosen->resp;
    fmSetFileSpace(source, chosen->resp.fsName);
    if (vltcCB.numOperands < 2) fmSetFileSpace(dest, chosen->resp.fsName);
    if (!confirm(dest->fs)) continue;
    RestoreSpec_t* spec = nasRequest(sess, pool, source, dest);
    if (spec == nullptr) return done(kRcNoMemory);
    nasObject_t* nas = openNas(sess, source->fs, &rc, false);
    if (nas == nullptr) {
      delete_RestoreSpec(spec);
      return done(rc);
    }
    if ((rc = setNames(nas, source, dest)) != 0) {
      report(rc);
      c.close(nas);
      freeNas(nas);
      delete_RestoreSpec(spec);
      return done(rc);
    }
    nas->queryResp = chosen->resp;
    nas->monitor = vltcCB.monitor;
    spec->frontObj = nas;
    rc = controller->addRequest(spec, 1);
    if (rc != 0) return done(rc);
  }
  return done(0);
}

int WqcNasRestore(Sess_o* sess) {
  VltcGlobalCB_t* cb = &vltcCB;
  if (!IsQuietModeSet()) nlprintf(9785);
  if (cb->numOperands == 0) {
    nlprintf(1079);
    return -1;
  }
  int rc = nasDriverCalls().initialize(sess);
  if (rc != 0) return rc;
  DriverRun run;
  run.pool = vltpCreate(1, __FILE__, __LINE__);
  if (run.pool == -1) {
    report(kRcNoMemory);
    return kRcNoMemory;
  }
  rc = RestoreInit(sess, sess, 1, &run.stopFlag, kFuncNasRestore, 0, cb->corrTable, 1,
                   IsQuietModeSet(), cb->scheduleLogging, &run.controller, &run.output);
  if (rc != 0) {
    report(rc);
    return rc;
  }
  RestoreEngine* controller = run.controller;
  const char* first = cb->operandList[0];
  const char* second = cb->numOperands >= 2 ? cb->operandList[1] : first;
  fileSpec_t* source = fmNewFileSpec(first, "/NAS", "/IMAGE");
  fileSpec_t* dest = fmNewFileSpec(second, "/NAS", "/IMAGE");
  auto finish = [&](int result) {
    fmDeleteFileSpec(source);
    fmDeleteFileSpec(dest);
    run.finish();
    return result;
  };
  if (source == nullptr || dest == nullptr) {
    report(kRcNoMemory);
    return finish(kRcNoMemory);
  }
  if (first[0] == '\0' || second[0] == '\0') {
    clErrPrintf(1081, first[0] == '\0' ? first : second);
    return finish(-1);
  }
  if (cb->pick) {
    rc = NasPick(sess, nullptr, run.pool, controller, source, dest);
    if (rc != 0) return finish(rc);
  } else {
    RestoreSpec_t* spec = nasRequest(sess, run.pool, source, dest);
    if (spec == nullptr) return finish(kRcNoMemory);
    nasObject_t* nas = openNas(sess, source->fs, &rc, false);
    if (nas == nullptr) {
      delete_RestoreSpec(spec);
      return finish(rc);
    }
    nas->queryType = kNasQueryImages;
    rc = setNames(nas, source, dest);
    if (rc == 0) rc = nasDriverCalls().getInfo(nas);
    if (rc != 0) {
      report(rc, source->fs);
      nasDriverCalls().close(nas);
      freeNas(nas);
      delete_RestoreSpec(spec);
      return finish(rc);
    }
    nas->monitor = cb->monitor;
    spec->frontObj = nas;
    if (confirm(dest->fs)) {
      controller->addRequest(spec, 1);
    } else {
      nasDriverCalls().close(nas);
      freeNas(nas);
      spec->frontObj = nullptr;
      delete_RestoreSpec(spec);
    }
  }
  controller->boolRequest(kRcSetInputComplete);
  rc = controller->waitTillComplete();
  if (rc != 0) HandleRequestErrors(rc, nullptr, static_cast<RestoreSpec_t*>(nullptr));
  const bool failed = rc != 0 || controller->failedObjects() != 0;
  return finish(failed ? kRcFailed : 0);
}
