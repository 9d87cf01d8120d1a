// BACKUP NAS: a full (type 24) or differential (type 23) image of each
// volume of a NAS filer. The server moves the data; the driver names the
// volumes, gives each request a NAS object of its own, queues it and waits.
#include <cstring>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_spec.h"
#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/sources/nas_object.h"
#include "libraries/console/console_errors.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/backup_frame.h"
#include "programs/vltc/drivers/image_nas_drivers.h"

using namespace drivers;

namespace {

constexpr uint8_t kAttrNasUser = 57;
constexpr uint8_t kAttrNasNode = 63;
constexpr int kModeFull = 3;
constexpr uint32_t kNasObjectType = 0x80000;
char kAllNas[] = "/ALL-NAS";
char kDomainNas[] = "DOMAIN.NAS";

const NasDriverCalls kRealCalls = {WqcInitializeNas, new_NasObject,     nasOpen,
                                   nasClose,         delete_NasObject,  nasGetOptionValue,
                                   nasGetAllLocal,   nasMakeNasList,    nasGetNasInfo};
NasDriverCalls gCalls = kRealCalls;

void dropList(LinkedList_t*& list) {
  if (list != nullptr) delete_LinkedList(list);
  list = nullptr;
}

}  // namespace

namespace drivers {

void setNasDriverCalls(const NasDriverCalls* calls) {
  gCalls = kRealCalls;
  if (calls == nullptr) return;
  if (calls->initialize != nullptr) gCalls.initialize = calls->initialize;
  if (calls->newObject != nullptr) gCalls.newObject = calls->newObject;
  if (calls->open != nullptr) gCalls.open = calls->open;
  if (calls->close != nullptr) gCalls.close = calls->close;
  if (calls->deleteObject != nullptr) gCalls.deleteObject = calls->deleteObject;
  if (calls->optionValue != nullptr) gCalls.optionValue = calls->optionValue;
  if (calls->allLocal != nullptr) gCalls.allLocal = calls->allLocal;
  if (calls->makeList != nullptr) gCalls.makeList = calls->makeList;
  if (calls->getInfo != nullptr) gCalls.getInfo = calls->getInfo;
}
const NasDriverCalls& nasDriverCalls(void) { return gCalls; }

void imgNasReport(int rc, const char* name) {
  ProcessError2(rc, vltcCB.sess, name, nullptr, nullptr, 0, __FILE__, __LINE__);
}

nfDate pitOrEndOfTime(void) {
  nfDate d = vltcCB.pitDate;
  if (!vltcCB.pitDateGiven) dateSetPlusInfinite(&d);
  return d;
}

// Gives a NAS object the administrator the NAS preparation signed on as.
void nasGiveCredentials(Sess_o* sess, nasObject_t* nas) {
  const char* user = sess->sessGetString(kAttrNasUser);
  if (user == nullptr || user[0] == '\0') return;
  snprintf(nas->userName, sizeof nas->userName, "%s", user);
  snprintf(nas->userPassword, sizeof nas->userPassword, "%s", sess->sessPasswordBuffer());
}

}  // namespace drivers

int DoNasBackup(Sess_o* sess, DccBackupController* controller, char* volume, backupSpec* request) {
  const VltcGlobalCB_t* cb = &vltcCB;
  int rc = 0;
  nasObject_t* nas = gCalls.newObject(sess, &rc);
  if (nas == nullptr) {
    if (rc == 0) rc = kRcNoMemory;
    bfReport(rc, volume);
    return rc;
  }
  nas->session = sess;
  nasGiveCredentials(sess, nas);
  rc = gCalls.open(nas);
  if (rc != 0) {
    gCalls.deleteObject(nas);
    bfReport(rc, volume);
    return rc;
  }
  nas->monitor = cb->monitor;
  nas->tocOption = cb->tocValue;
  nas->tocGiven = cb->tocGiven;
  request->pluginObjP = nas;
  fileSpec_t* spec = fmNewFileSpec(volume, "", "");
  if (spec == nullptr) {
    gCalls.close(nas);
    gCalls.deleteObject(nas);
    request->pluginObjP = nullptr;
    bfReport(kRcNoMemory, volume);
    return kRcNoMemory;
  }
  request->fileSpecP = spec;
  rc = backupCalls().request(controller, sess, request);
  if (rc != 0) {
    HandleRequestErrors(rc, spec, request);
    // Refused: the file specification and the NAS object are still ours.
    fmDeleteFileSpec(spec);
    gCalls.close(nas);
    gCalls.deleteObject(nas);
  }
  request->fileSpecP = nullptr;
  request->pluginObjP = nullptr;
  return rc;
}

int WqcSelNas(Sess_o* sess) {
  if (TR_NAS) trPrintf(__FILE__, __LINE__, "Enter WqcSelNas\n");
  VltcGlobalCB_t* cb = &vltcCB;
  int rc = gCalls.initialize(sess);
  if (rc != 0) return rc;
  const bool full = cb->mode == kModeFull;
  if (!IsQuietModeSet()) nlprintf(full ? 1280 : 1281);

  BackupRun run;
  const ClientTableLoad load = {1, nullptr, nullptr, false};
  if (bfSetUp(sess, &run, kCliFuncNas, load) != 0) return -1;

  backupSpec request = baInitDefaultSpec(nullptr, full ? backup::kBackNasFullImage
                                                       : backup::kBackNasDiffImage);
  request.objectType = kNasObjectType;
  request.isFullyWildcarded = request.isWildcarded = request.isSubdirsIncluded = 1;
  request.bProcRoot = request.isEntireFilespace = request.isRootDir = 1;
  request.filesOnly = 0;
  request.bSparseTree = request.filesOnly;
  request.corrSTableP = run.serverTable;
  request.corrCTableP = run.clientTable;

  LinkedList_t* list = nullptr;
  nasListSearchEnum_t field = kNasSearchOptionValue;
  if (cb->numOperands == 0) {
    rc = gCalls.optionValue(sess, &list, kDomainNas);
    if (rc != 0 && rc != 2) {
      bfReport(rc);
      dropList(list);
      bfCleanup(&run);
      return -1;
    }
    const bool empty = list == nullptr || list->GetNumItems(list) == 0;
    if (empty || SearchFSInList(list, kAllNas, 1, kNasSearchOptionValue) == 1) {
      dropList(list);
      rc = gCalls.allLocal(sess, &list);
      if (rc != 0 && rc != 2) {
        bfReport(rc);
        dropList(list);
        bfCleanup(&run);
        return -1;
      }
      field = kNasSearchFsName;
    }
  }
  char* first = cb->numOperands > 0 ? cb->operandList[0] : nullptr;
  char nodeName[kNasNameSize] = "";
  if (const char* node = sess->sessGetString(kAttrNasNode); node != nullptr)
    snprintf(nodeName, sizeof nodeName, "%s", node);
  nasDomainIterator_t it{};
  rc = StartNasDomainIterator(&it, static_cast<unsigned>(cb->numOperands), CLBackup,
                              cb->operandList, nodeName, first, list, field);
  if (rc != 0) {
    if (rc == kNasRcEmptyOperand)
      clErrPrintf(1081, first != nullptr ? first : "");
    else
      clErrPrintf(1079);
    dropList(list);
    bfCleanup(&run);
    return -1;
  }
  int result = 0;
  bool ended = false;
  for (;;) {
    if (rc == kNasRcEmptyOperand) {
      clErrPrintf(1081, it.current);
    } else {
      DoNasBackup(sess, run.controller, it.current, &request);
    }
    rc = GetNextNasDomain(&it);
    if (rc == kNasRcNoMore) {
      ended = true;
      break;
    }
    if (rc == -1) {
      result = -1;
      break;
    }
  }
  if (ended) {
    backupCalls().boolRequest(run.controller, bacSetSpecsComplete);
    result = backupCalls().wait(run.controller, 1);
  }
  dropList(list);
  bfCleanup(&run);
  return result;
}
