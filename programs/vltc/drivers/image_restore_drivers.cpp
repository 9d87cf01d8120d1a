// RESTORE IMAGE brings volume images back onto a volume or into a file;
// DELETE BACKUP of images removes image backups. Both turn the operands, or
// the images picked from the image front's list, into requests for the
// restore controller, whose consumers hand them to the image front.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/core/cstring.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/operand_parse.h"
#include "common/core/return_code.h"
#include "common/core/tracked_memory.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/plugin_table.h"
#include "common/restore/restore_spec.h"
#include "common/sources/image_object.h"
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
constexpr int kRcNoMatch = 2;
constexpr int kRcFailed = 4;
constexpr uint8_t kAttrOwnNode = 5;
constexpr uint8_t kAttrFromOwner = 39;
constexpr uint8_t kAttrBackupDelete = 14;
constexpr uint8_t kNotPermitted = 2;
constexpr uint8_t kBitRestricted = 31;
constexpr cliFuncState_t kStateImageRestore = static_cast<cliFuncState_t>(22);
constexpr cliFuncState_t kStateImageDelete = static_cast<cliFuncState_t>(41);

int realLoad(Sess_o* sess, corrSTable_t* t) { return t->ctGetTable(sess, t); }

const ImageDriverCalls kReal = {new_ImageObject, delete_ImageObject, imgOpen, imgClose,
                                imgMakeImageList, realLoad};
ImageDriverCalls gCalls = kReal;

void report(int rc, const char* name = nullptr) { imgNasReport(rc, name); }
nfDate pitOrEnd() { return pitOrEndOfTime(); }

bool otherNode(Sess_o* sess) {
  const char* own = sess->sessGetString(kAttrOwnNode);
  return vltcCB.fromNode[0] != '\0' && own != nullptr && StriCmp(vltcCB.fromNode, own) != 0;
}

// The server table of the from-node, loaded: 0, or the code reported.
int loadTable(Sess_o* sess) {
  corrSTable_t* t = vltcCB.corrTable;
  if (t == nullptr) return 0;
  ctTempSetFromNode(t, vltcCB.fromNode);
  t->ctSetBackupSetDataType(t, 1);
  const int rc = gCalls.loadTable(sess, t);
  if (rc != 0) report(rc);
  return rc;
}

void applyVirtualName(fileSpec_t* spec) {
  if (TEST_IMGVIRTUALFSNAME.on && vltcCB.virtualFsNameGiven && vltcCB.snapshotRoot[0] != '\0') {
    fmSetVirtualFSName(spec, vltcCB.snapshotRoot);
    fmSetVirtualHLName(spec, "TESTNODE");
  }
}

// One request of the image restore (func 3) or delete (func 15). The
// record copy is the picked image's, or null.
RestoreSpec_t* imageRequest(Sess_o* sess, int pool, func_t func, const fileSpec_t* source,
                            const fileSpec_t* dest, const piImgGetQueryRespOut* record,
                            bool direct) {
  const VltcGlobalCB_t* cb = &vltcCB;
  RestoreSpec_t* spec = new_RestoreSpec(pool);
  if (spec == nullptr) return nullptr;
  fileSpec_t* src = fmNewFileSpec(source->fs, source->hl, source->ll);
  fileSpec_t* dst = dest != nullptr ? fmNewFileSpec(dest->fs, dest->hl, dest->ll) : nullptr;
  const bool made = src != nullptr && (dest == nullptr || dst != nullptr) &&
                    spec->initDefaultSpec(spec, sess, src, dst, func, 1) == 0;
  fmDeleteFileSpec(src);
  fmDeleteFileSpec(dst);
  if (!made) {
    delete_RestoreSpec(spec);
    return nullptr;
  }
  const bool restore = func == kFuncImageRestore;
  const bool backupSet = cb->backupSetName[0] != '\0';
  spec->inactive = cb->inactive;
  spec->pitDateSet = cb->pitDateGiven;
  spec->pitDate = cb->pitDate;
  spec->corrTable = cb->corrTable;
  spec->prompt = cb->noPrompt ? 0 : 1;
  if (restore) {
    spec->imgDeleteFiles = backupSet ? 1 : cb->deleteFiles;
    spec->imgReconcile = backupSet ? 1 : cb->incremental;
    spec->imgOption1 = direct ? cb->imageToFile : 0;
    spec->imgOption2 = cb->verifyImage;
    if (direct && backupSet) spec->setObjectSetName(spec, cb->backupSetName);
  } else {
    spec->imgDeleteFiles = 0;
    if (!direct) spec->imgReconcile = cb->incremental;
    spec->deleteSelect = static_cast<uint32_t>(cb->delType);
    if (direct) InitRestSpec(spec, source->fs);
  }
  if (record != nullptr) {
    void* copy = mpAlloc(pool, sizeof *record);
    if (copy == nullptr) {
      delete_RestoreSpec(spec);
      return nullptr;
    }
    memcpy(copy, record, sizeof *record);
    spec->imgInfo = copy;
  }
  return spec;
}

bool askRestore(const char* shownName, int messageNum) {
  nlprintf(11021);
  nlprintf(messageNum, shownName);
  // Read as a whole line, whatever mode the operation holds the terminal in.
  cli::CookedInput cooked;
  if (PromptYN() == 1) return true;
  nlprintf(1074);
  return false;
}

imgListEntry_t* entryAt(LinkedList_t* list, uint32_t i) { return pickEntryAt<imgListEntry_t>(list, i); }

// The image object of a pick, configured and opened: null with the code
// reported (and 1168 when it cannot be made).
imageObject_t* pickObject(Sess_o* sess, uint8_t state, int* rc) {
  const VltcGlobalCB_t* cb = &vltcCB;
  corrSTable_t* t = cb->corrTable;
  imageObject_t* image =
      gCalls.newObject(sess, rc, 0, nullptr, t != nullptr ? t->ctGetTocSetToken(t) : 0);
  if (image == nullptr) {
    if (*rc == 0) *rc = kRcNoMemory;
    report(*rc);
    nlprintf(1168);
    return nullptr;
  }
  image->objState = state;
  image->pitDate = pitOrEnd();
  image->tocMode = cb->tocGiven;
  core::copyBounded(image->fromNode, sizeof image->fromNode, cb->fromNode);
  const char* owner = sess->sessGetString(kAttrFromOwner);
  snprintf(image->fromOwner, sizeof image->fromOwner, "%s", owner != nullptr ? owner : "");
  image->queryType = 1;
  *rc = gCalls.open(image);
  if (*rc != 0) {
    report(*rc);
    gCalls.deleteObject(image);
    return nullptr;
  }
  return image;
}

void dropPick(imageObject_t* image, LinkedList_t*& list) {
  if (list != nullptr) delete_LinkedList(list);
  list = nullptr;
  if (image == nullptr) return;
  gCalls.close(image);
  fmDeleteFileSpec(image->fileSpec);
  fmDeleteFileSpec(image->destFileSpec);
  image->fileSpec = image->destFileSpec = nullptr;
  gCalls.deleteObject(image);
}

// The images of the volume (or of every file space of the table).
int queryImages(imageObject_t* image, LinkedList_t** list, const char* volume) {
  corrSTable_t* t = vltcCB.corrTable;
  image->fileSpec = volume != nullptr ? psCreateImgRestSrcFileSpec(volume, nullptr)
                                      : fmNewFileSpec("", "", "");
  if (image->fileSpec == nullptr) return kRcNoMemory;
  if (volume != nullptr || t == nullptr || t->ctGetNumEntries(t) == 0) {
    if (t != nullptr)
      if (corrSInfo_t* e = t->ctFindItem(t, 0, image->fileSpec->fs); e != nullptr)
        image->fsID = t->ctGetfsID(t, e);
    const int rc = gCalls.makeList(image, list);
    return rc == kRcNoMatch ? 0 : rc;
  }
  const unsigned n = t->ctGetNumEntries(t);
  corrSInfo_t** index = t->ctMakeIndexArray(t);
  if (index == nullptr) {
    clErrPrintf(1075, __FILE__, __LINE__);
    return kRcNoMemory;
  }
  int rc = 0;
  for (unsigned i = 0; i < n && rc == 0; ++i) {
    image->fsID = t->ctGetfsID(t, index[i]);
    fmSetFileSpace(image->fileSpec, t->ctGetFilespaceName(t, index[i]));
    rc = gCalls.makeList(image, list);
    if (rc == kRcNoMatch) rc = 0;
  }
  vltFree(index, __FILE__, __LINE__);
  return rc;
}

uint32_t countOf(LinkedList_t* list) { return list != nullptr ? list->GetNumItems(list) : 0; }

int imagePick(Sess_o* sess, DriverRun& run, LastRequest& last) {
  VltcGlobalCB_t* cb = &vltcCB;
  cb->imageToFile = 0;
  int rc = 0;
  imageObject_t* image = pickObject(sess, cb->inactive ? 0xFF : 1, &rc);
  if (image == nullptr) return rc;
  LinkedList_t* list = nullptr;
  const char* volume = cb->numOperands > 0 ? cb->operandList[0] : nullptr;
  rc = queryImages(image, &list, volume);
  if (rc != 0) {
    report(rc, volume);
    dropPick(image, list);
    return rc;
  }
  if (countOf(list) == 0) {
    report(kRcNoMatch);
    GlobalRC::Instance()->set(1081);
    dropPick(image, list);
    return kRcNoMatch;
  }
  const int picked = pkImgPickHandler(list, 0);
  if (picked == 0) {
    dropPick(image, list);
    return 0;
  }
  if (cb->numOperands >= 2 && picked > 1) {
    // A destination names one volume: refused, nothing queued.
    report(kRcBadArgument);
    dropPick(image, list);
    return kRcBadArgument;
  }
  const uint32_t n = countOf(list);
  for (uint32_t i = 0; i < n; ++i) {
    imgListEntry_t* e = entryAt(list, i);
    if (e == nullptr || e->mark == 0) continue;
    imgListEntry_t* chosen = pickActiveVersion<imgListEntry_t>(list, i);
    if (chosen == nullptr) {
      nlprintf(1059);
      dropPick(image, list);
      return -1;
    }
    image->queryResp = chosen->resp;
    const char* destName = cb->numOperands >= 2 ? cb->operandList[1] : chosen->resp.fsName;
    fileSpec_t* source = psCreateImgFileSpec(chosen->resp.fsName);
    fileSpec_t* dest = psCreateImgFileSpec(destName);
    if (source == nullptr || dest == nullptr) {
      fmDeleteFileSpec(source);
      fmDeleteFileSpec(dest);
      nlprintf(1082, destName);
      dropPick(image, list);
      return kRcNoMemory;
    }
    bool go = true;
    if (!TEST_IMAGENOPROMPT.on && !cb->noPrompt) go = askRestore(destName, 11321);
    RestoreSpec_t* spec =
        go ? imageRequest(sess, run.pool, kFuncImageRestore, source, dest, &chosen->resp, false)
           : nullptr;
    fmDeleteFileSpec(source);
    fmDeleteFileSpec(dest);
    if (!go) continue;
    if (spec == nullptr) {
      report(kRcNoMemory);
      dropPick(image, list);
      return kRcNoMemory;
    }
    last.keep(spec);
    if ((rc = run.controller->addRequest(spec, 1)) != 0) break;
  }
  dropPick(image, list);
  return rc;
}

int imageDirect(Sess_o* sess, DriverRun& run, LastRequest& last) {
  const VltcGlobalCB_t* cb = &vltcCB;
  if (cb->numOperands == 0) {
    nlprintf(1079);
    return -1;
  }
  if (cb->numOperands == 1 && otherNode(sess)) {
    nlprintf(1906, vltcCB.fromNode);
    return -1;
  }
  const char* operand = cb->operandList[0];
  char fsName[1025] = {};
  int parseRc = 0;
  // In a pool of its own: deleting it must not take the run's pool, which
  // holds the requests the consumer reads, with it.
  fileSpec_t* parsed = parseRestOperand(operand, cb->fromNode, fsName, cb->corrTable, sess,
                                        -1, 0, &parseRc);
  if (parsed == nullptr) {
    nlprintf(1049, operand);
    return -1;
  }
  fmDeleteFileSpec(parsed);
  if (fsName[0] == '\0') {
    nlprintf(1302);
    return -1;
  }
  fileSpec_t* source = psCreateImgRestSrcFileSpec(fsName, nullptr);
  if (source == nullptr) {
    report(kRcNoMemory);
    return kRcNoMemory;
  }
  applyVirtualName(source);
  const char* destOperand = cb->numOperands >= 2 ? cb->operandList[1] : operand;
  fileSpec_t* dest = psCreateImgRestDestFileSpec(destOperand, source, cb->imageToFile);
  auto done = [&](int result) {
    fmDeleteFileSpec(source);
    fmDeleteFileSpec(dest);
    return result;
  };
  if (dest == nullptr && cb->numOperands >= 2) {
    nlprintf(1082, destOperand);
    return done(-1);
  }
  bool exists = false;
  if (cb->imageToFile && dest != nullptr) {
    const char* name = fmGetFullName(dest);
    struct stat st {};
    exists = name != nullptr && stat(name, &st) == 0;
    if (dest->ll == nullptr || strlen(dest->ll) < 2 || (exists && S_ISDIR(st.st_mode))) {
      clErrPrintf(1049, destOperand);
      return done(-1);
    }
  }
  RestoreSpec_t* spec =
      imageRequest(sess, run.pool, kFuncImageRestore, source, dest, nullptr, true);
  if (spec == nullptr) {
    report(kRcNoMemory);
    return done(kRcNoMemory);
  }
  if (!TEST_IMAGENOPROMPT.on && !cb->noPrompt && !cb->scheduledRun) {
    bool go = true;
    if (!cb->imageToFile)
      go = askRestore(destOperand, 11321);
    else if (exists)
      go = askRestore(destOperand, 15548);
    if (!go) {
      delete_RestoreSpec(spec);
      return done(0);
    }
  }
  last.keep(spec);
  run.controller->addRequest(spec, 1);
  return done(0);
}

int finishRun(DriverRun& run, const LastRequest& last, int rc) {
  RestoreEngine* c = run.controller;
  c->boolRequest(kRcSetInputComplete);
  const int waitRc = c->waitTillComplete();
  if (waitRc != 0) reportResult(waitRc, last, true);
  const bool failed = waitRc != 0 || c->failedObjects() != 0;
  run.finish();
  if (rc != 0) return rc;
  return failed ? kRcFailed : 0;
}

}  // namespace

namespace drivers {
void setImageDriverCalls(const ImageDriverCalls* calls) {
  gCalls = kReal;
  if (calls == nullptr) return;
  if (calls->newObject != nullptr) gCalls.newObject = calls->newObject;
  if (calls->deleteObject != nullptr) gCalls.deleteObject = calls->deleteObject;
  if (calls->open != nullptr) gCalls.open = calls->open;
  if (calls->close != nullptr) gCalls.close = calls->close;
  if (calls->makeList != nullptr) gCalls.makeList = calls->makeList;
  if (calls->loadTable != nullptr) gCalls.loadTable = calls->loadTable;
}
}  // namespace drivers

int WqcImageRestore(Sess_o* sess) {
  VltcGlobalCB_t* cb = &vltcCB;
  if (!IsQuietModeSet()) nlprintf(11389);
  DriverRun run;
  run.pool = vltpCreate(1, __FILE__, __LINE__);
  if (run.pool == -1) {
    report(kRcNoMemory);
    return kRcNoMemory;
  }
  if (int rc = SessionOpen(sess, cb->fromNode, cb->fromOwner); rc != 0) {
    report(rc);
    return -1;
  }
  int rc = RestoreInit(sess, sess, 1, &run.stopFlag, kStateImageRestore, 0, cb->corrTable, 1,
                       IsQuietModeSet(), cb->scheduleLogging, &run.controller, &run.output);
  if (rc != 0) {
    report(rc);
    return rc;
  }
  if (loadTable(sess) != 0) {
    run.finish();
    return kRcFailed;
  }
  LastRequest last;
  rc = cb->pick ? imagePick(sess, run, last) : imageDirect(sess, run, last);
  if (rc == -1 && !cb->pick) {
    run.finish();
    return -1;
  }
  return finishRun(run, last, rc);
}

int WqcDeleteImage(Sess_o* sess) {
  VltcGlobalCB_t* cb = &vltcCB;
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Enter WqcDeleteImage\n");
  if (int rc = SessionOpen(sess, cb->fromNode, cb->fromOwner); rc != 0) {
    report(rc);
    return -1;
  }
  if (sess->sessTestFuncMap(kBitRestricted)) {
    nlprintf(1448, cb->commandText != nullptr ? cb->commandText : "");
    return kRcRestricted;
  }
  if (sess->sessGetUint8(kAttrBackupDelete) == kNotPermitted) {
    nlprintf(1519);
    return -1;
  }
  if (!IsQuietModeSet()) nlprintf(11461);
  if (cb->numOperands == 0) {
    nlprintf(1079);
    return -1;
  }
  DriverRun run;
  run.pool = vltpCreate(1, __FILE__, __LINE__);
  if (run.pool == -1) {
    report(kRcNoMemory);
    return kRcNoMemory;
  }
  int rc = RestoreInit(sess, sess, 1, &run.stopFlag, kStateImageDelete, 0, cb->corrTable, 1,
                       IsQuietModeSet(), cb->scheduleLogging, &run.controller, &run.output);
  if (rc != 0) {
    report(rc);
    return rc;
  }
  if (loadTable(sess) != 0) {
    run.finish();
    return kRcFailed;
  }
  LastRequest last;
  const char* operand = cb->operandList[0];
  if (!cb->pick) {
    if (cb->numOperands == 1 && otherNode(sess)) {
      nlprintf(1906, vltcCB.fromNode);
      run.finish();
      return -1;
    }
    fileSpec_t* source = psCreateImgRestSrcFileSpec(operand, nullptr);
    if (source == nullptr) {
      report(kRcNoMemory);
      run.finish();
      return kRcNoMemory;
    }
    applyVirtualName(source);
    RestoreSpec_t* spec = imageRequest(sess, run.pool, kFuncImageDelete, source, nullptr, nullptr, true);
    fmDeleteFileSpec(source);
    if (spec == nullptr) {
      report(kRcNoMemory);
      run.finish();
      return kRcNoMemory;
    }
    last.keep(spec);
    run.controller->addRequest(spec, 0);
  } else {
    cb->imageToFile = 0;
    const uint8_t state = cb->delType == 1 ? 2 : cb->delType == 2 ? 0xFF : 1;
    imageObject_t* image = pickObject(sess, state, &rc);
    if (image == nullptr) {
      run.finish();
      return rc;
    }
    LinkedList_t* list = nullptr;
    rc = queryImages(image, &list, operand);
    if (rc == 0 && countOf(list) == 0) {
      report(kRcNoMatch);
      GlobalRC::Instance()->set(1081);
      rc = kRcNoMatch;
    }
    if (rc != 0) {
      dropPick(image, list);
      run.finish();
      return rc;
    }
    const int picked = pkImgPickHandler(list, 1);
    for (uint32_t i = 0; picked > 0 && i < countOf(list); ++i) {
      imgListEntry_t* e = entryAt(list, i);
      if (e == nullptr || e->mark == 0) continue;
      fileSpec_t* source = psCreateImgFileSpec(e->resp.fsName);
      RestoreSpec_t* spec =
          source != nullptr
              ? imageRequest(sess, run.pool, kFuncImageDelete, source, nullptr, &e->resp, false)
              : nullptr;
      fmDeleteFileSpec(source);
      if (spec == nullptr) {
        report(kRcNoMemory);
        rc = kRcNoMemory;
        break;
      }
      last.keep(spec);
      if ((rc = run.controller->addRequest(spec, 0)) != 0) break;
    }
    dropPick(image, list);
    if (rc != 0) {
      run.finish();
      return rc;
    }
  }
  // The empty request that starts the work.
  run.controller->addRequest(nullptr, 1);
  return finishRun(run, last, 0);
}
