// The restore side of the image, NAS and mail-database fronts: each call
// copies the request's choices into the front object, gives it a callback
// record of its own that forwards to the restore object's status callback,
// and starts the operation. After an image restore of a file system the
// files are brought back to the image's point in time.
#include "common/restore/image_nas_restores.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/core/cstring.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/restore_controller.h"
#include "common/options/client_options.h"
#include "common/restore/no_query_restore.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_pit_recon.h"
#include "common/restore/restore_spec.h"
#include "common/restore/special_restores.h"
#include "common/sources/image_object.h"
#include "common/sources/mail_front.h"
#include "common/sources/nas_object.h"
#include "common/verbs/query_resp.h"
#include "common/backup/backup_constants.h"

namespace {

// Runs image, NAS and mail-database restores, and turns an image delete into entries of the
// restore list. Each Do function first asks rsRecord for a scripted result and ends there if it
// gets one; otherwise it works through gCalls, a table of front functions that can be replaced.
// The order matters: the file specs are set before the callback record copies names from them, the
// callback is registered before the front starts work, and the record outlives the front's last
// report. An image restore that succeeded may go on to a reconcile, which needs the image's specs
// and so comes before they are dropped.
constexpr int kRcNoMemory = 102;
constexpr int kRcNoMatch = 2;
// Answered with one more attempt when the session has LAN-free enabled; a second 143 goes to the
// caller.
constexpr int kRcRetryLanFree = 143;
constexpr int kRcFsUnknown = 124;
// DoImageRestore returns this in place of 124 once the image object exists; DoImageDelete hands
// 124 on unchanged.
constexpr int kRcFsUnknownRestore = 266;
constexpr uint8_t kAttrNodeName = 38;
constexpr uint8_t kStateActive = 1;
constexpr uint8_t kStateInactive = 2;
constexpr uint8_t kStateAny = 255;
constexpr uint8_t kObjectSetWholeFs = 7;
constexpr uint32_t kPreserveCompletePath = 2;
constexpr uint8_t kOverwriteAll = 2;
constexpr uint8_t kReplaceAll = 4;
// File-system type words of an image that holds no file system.
constexpr uint32_t kFsTypeNone = 0;
constexpr uint32_t kFsTypeRaw = 47;

// A missing session or missing options count as LAN-free off, which rules out the second attempt.
int realLanFree(Sess_o* sess) {
  const clientOptions* o = sess != nullptr ? sess->sessOptions : nullptr;
  return o != nullptr ? o->enableLanFree : 0;
}
int realCheckSession(Sess_o* sess, int load) {
  return CheckSession(sess, static_cast<sessLoadPolicy_t>(load));
}

// Filled by position, so the order must match the fields of FrontCalls; two neighbours of the same
// signature could be swapped without a compile error.
const restore::FrontCalls kReal = {
    new_ImageObject,  delete_ImageObject, imgOpen,          imgClose,
    imgSetRCallback,  imgRecover,         imgGetImageInfo,  imgRestorePick,
    imgMakeImageList, rpDoPitRecon,       realCheckSession, nqrSendObjectNQRRequest,
    nqrPerformObjectNQR, nasSetRCallback, nasRestorePick,   nasClose,
    delete_NasObject, vdmSetRCallback,    vdmRecv,          realLanFree};
// A plain table without a lock: change it only while no restore or delete is running.
restore::FrontCalls gCalls = kReal;
std::atomic<int> gRecordFailures{0};

template <typename T>
void keep(T& slot, T given) {
  // A null entry leaves the real function in place, so a caller's table may fill just the calls it
  // wants to replace.
  if (given != nullptr) slot = given;
}

char* dupOrNull(const char* text) { return text != nullptr ? StrDup(text) : nullptr; }

// The front's callback record and the attribute record hung in it: both, or
// neither (102).
struct FrontRecord {
  // Null before make succeeds and again after release, which is how release knows there is nothing
  // to free.
  rCallBackData* data = nullptr;
  bool make(uint8_t attribClass) {
    // Counts forced failures down: after setFrontRecordFailures(2) the next two calls return false
    // and the third allocates.
    if (gRecordFailures.load() > 0) {
      gRecordFailures.fetch_sub(1);
      return false;
    }
    data = static_cast<rCallBackData*>(calloc(1, sizeof(rCallBackData)));
    Attrib* attrib = static_cast<Attrib*>(calloc(1, sizeof(Attrib)));
    if (data == nullptr || attrib == nullptr) {
      // One of the two may have been allocated; free accepts null, so both can be passed without
      // asking which.
      free(data);
      free(attrib);
      data = nullptr;
      return false;
    }
    attrib->client = attribClass;
    data->attrib = attrib;
    return true;
  }
  // Fills the record through its setup routine, keeping the attribute record.
  // The names it copies are kept here: the fronts point the record's names
  // at their own report buffers while they run, and those are not ours.
  template <typename F>
  void fill(F setup) {
    // The setup routines zero the whole record, which would lose the attribute record, so its
    // pointer is saved and put back.
    Attrib* attrib = data->attrib;
    setup(data);
    data->attrib = attrib;
    // The order of this array fixes the indexes in owned: the destination file space is fourth,
    // which is kDestFs = 3.
    const char* names[] = {data->fsName, data->hl, data->ll, data->destFsName, data->destHl, data->destLl};
    for (size_t i = 0; i < kNames; ++i) owned[i] = names[i];
  }
  // Frees the names through owned and not through the record, whose pointers a front may have
  // moved. Copies from StrDup go back through vltFree, calloc memory through free. A second call,
  // such as the destructor's after an explicit release, returns at once.
  void release() {
    if (data == nullptr) return;
    for (const char*& p : owned) {
      if (p != nullptr) vltFree(const_cast<char*>(p), __FILE__, __LINE__);
      p = nullptr;
    }
    free(data->attrib);
    free(data);
    data = nullptr;
  }
  // A destination file space named after the fill: the copy replaces ours.
  void setDestFsName(const char* name) {
    // Keeps owned and the record pointing at the same copy. A null name leaves both null.
    if (owned[kDestFs] != nullptr) vltFree(const_cast<char*>(owned[kDestFs]), __FILE__, __LINE__);
    owned[kDestFs] = data->destFsName = dupOrNull(name);
  }
  static constexpr size_t kNames = 6;
  static constexpr size_t kDestFs = 3;
  const char* owned[kNames] = {};
  // Covers the early returns, where the front object may already be gone. That does no harm
  // because release does not follow the borrowed destSpec and sess pointers.
  ~FrontRecord() { release(); }
};

const char* textOr(const char* text) { return text != nullptr ? text : ""; }

// Stands in for a point in time the request did not give, so no date lies beyond the limit.
nfDate endOfTime() {
  nfDate d{};
  dateSetPlusInfinite(&d);
  return d;
}

// Converts the response's separate date fields into the form that dateCmp and the reconcile take.
nfDate imageDate(const piImgGetQueryRespOut& r) {
  dsDate_t ds{};
  ds.year = r.insYear;
  ds.month = r.insMonth;
  ds.day = r.insDay;
  ds.hour = r.insHour;
  ds.minute = r.insMinute;
  ds.second = r.insSecond;
  nfDate out{};
  dateDsdateToNfdate(&ds, &out);
  return out;
}

uint64_t imageObjectId(const piImgGetQueryRespOut& r) {
  // The high word is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 2 give 4294967298.
  return (static_cast<uint64_t>(r.objIdHi) << 32) | r.objIdLo;
}

// The correlation entry of the source's file space, or null.
corrSInfo_t* sourceEntry(RestoreSpec_t* spec) {
  corrSTable_t* t = spec->corrTable;
  // Callers take null as "not known": the reconcile and the list entries then use file space ID 0,
  // and an image restore leaves the image's ID alone.
  if (t == nullptr || spec->fileSpec == nullptr) return nullptr;
  return t->ctFindItem(t, 0, textOr(spec->fileSpec->fs));
}

// The destination the image object restores to: the request's, or the
// source's own file space with the source's path and name.
fileSpec_t* destinationOf(RestoreSpec_t* spec) {
  fileSpec_t* src = spec->fileSpec;
  // A given destination is taken whole: a path or name missing from it becomes an empty string and
  // is not filled in from the source. Either way the result is a new spec that the caller must
  // free or hand over.
  if (spec->destFileSpec != nullptr)
    return fmNewFileSpec(textOr(spec->destFileSpec->fs), textOr(spec->destFileSpec->hl),
                         textOr(spec->destFileSpec->ll));
  return fmNewFileSpec(textOr(src->fs), textOr(src->hl), textOr(src->ll));
}

// A copy of the request's source, owned by the image object.
fileSpec_t* sourceCopy(RestoreSpec_t* spec) {
  // The request must have a source spec here; missing parts of it become empty strings.
  fileSpec_t* src = spec->fileSpec;
  return fmNewFileSpec(textOr(src->fs), textOr(src->hl), textOr(src->ll));
}

// Frees both specs and clears the pointers before the delete call, so that call cannot reach freed
// specs. Callers close an opened image first.
void dropImage(imageObject_t* image) {
  if (image == nullptr) return;
  fmDeleteFileSpec(image->fileSpec);
  fmDeleteFileSpec(image->destFileSpec);
  image->fileSpec = nullptr;
  image->destFileSpec = nullptr;
  gCalls.deleteImage(image);
}

// The callback record's destSpec still points at the old spec after this, so the caller must
// repoint it before the front runs again.
void replaceDestination(imageObject_t* image, fileSpec_t* dest) {
  fmDeleteFileSpec(image->destFileSpec);
  image->destFileSpec = dest;
}

// The reconcile of a backup-set image: an object no-query restore of the
// whole file space, replacing everything.
int reconcileBackupSet(void* restObj, RestoreSpec_t* spec, imageObject_t* image, uint32_t token) {
  fileSpec_t* copy = sourceCopy(spec);
  if (copy == nullptr) return kRcNoMemory;
  auto* ro = static_cast<RestorePrivObject_t*>(restObj);
  int rc = gCalls.checkSession(ro != nullptr ? ro->sess : nullptr, 0);
  if (rc == 0) {
    // An empty path with the match-all name, together with procSubDirs below, widens the copy from
    // the image's own name to the whole file space.
    fmSetPathName(copy, "");
    fmSetFileName(copy, gStrOSAnyMatch);
    fmSetFsCsType(copy, 0);
    // The request borrows the copy for the query. Its own spec is put back, and fsName cleared,
    // before the copy is freed; otherwise the request would be left pointing at freed memory.
    fileSpec_t* own = spec->fileSpec;
    spec->fileSpec = copy;
    spec->procSubDirs = 1;
    spec->objectSetType = kObjectSetWholeFs;
    spec->fsName = copy->fs;
    spec->preservePath = kPreserveCompletePath;
    if (ro != nullptr && ro->restGlobalData != nullptr) {
      // Answers the replace question in advance for the whole restore, so existing files are
      // overwritten without a prompt.
      ro->restGlobalData->replaceAnswer.store(kOverwriteAll);
      ro->restGlobalData->replaceMode.store(kReplaceAll);
    }
    rc = gCalls.nqrSend(restObj, spec, 1, token);
    if (rc == 0) {
      rc = gCalls.nqrPerform(restObj, spec);
      // No match means the set holds no files for this file space, so there is nothing to bring
      // back and the restore still counts as successful.
      if (rc == kRcNoMatch) rc = 0;
    }
    spec->fsName = nullptr;
    spec->fileSpec = own;
  }
  fmDeleteFileSpec(copy);
  (void)image;
  return rc;
}

int reconcile(void* restObj, RestoreSpec_t* spec, imageObject_t* image, uint32_t token) {
  // A nonzero token marks an image from a backup set, which is reconciled by a no-query restore;
  // with token 0 the point-in-time reconcile below does it.
  if (token != 0) return reconcileBackupSet(restObj, spec, image, token);
  auto* ro = static_cast<RestorePrivObject_t*>(restObj);
  Sess_o* sess = ro != nullptr ? ro->sess : nullptr;
  corrSTable_t* t = spec->corrTable;
  corrSInfo_t* e = sourceEntry(spec);
  const uint32_t fsID = e != nullptr ? t->ctGetfsID(t, e) : 0;
  const uint8_t csType = e != nullptr ? static_cast<uint8_t>(t->ctGetFsCsType(t, e)) : 0;
  const nfDate toDate = spec->pitDateSet ? spec->pitDate : endOfTime();
  // The span reaches from the image's own insert date to the requested point in time, or to the
  // end of time when none was requested. Without a session the node name is null.
  return gCalls.pitRecon(restObj, sess != nullptr ? sess->sessGetString(kAttrNodeName) : nullptr,
                         image->fileSpec, image->destFileSpec, fsID, imageDate(image->queryResp),
                         toDate, spec->imgDeleteFiles, csType);
}

// The file-system type word of the image (the first word of its object
// information).
uint32_t imageFsType(const imageObject_t* image) {
  uint32_t word = 0;
  // Copied bytewise, so the object information needs no alignment; the word is read in the host's
  // byte order.
  memcpy(&word, image->queryResp.objInfo, sizeof word);
  return word;
}

}  // namespace

void rpSetupImgRCBData(imageObject_t* image, rCallBackData* data) {
  // Clears everything, the attribute pointer included, so call it through FrontRecord::fill. The
  // names set below are copies that the record's owner frees; sess and destSpec are borrowed from
  // the image.
  memset(data, 0, sizeof *data);
  data->fsID = image->fsID;
  if (fileSpec_t* s = image->fileSpec; s != nullptr) {
    data->fsName = dupOrNull(s->fs);
    data->hl = dupOrNull(s->hl);
    data->ll = dupOrNull(s->ll);
  }
  if (fileSpec_t* d = image->destFileSpec; d != nullptr) {
    data->destFsName = dupOrNull(d->fs);
    data->destHl = dupOrNull(d->hl);
    data->destLl = dupOrNull(d->ll);
  }
  data->sess = image->sess;
  data->destSpec = image->destFileSpec;
}

void rpSetupNasRCBData(nasObject_t* nas, rCallBackData* data) {
  // Unlike the image setup this leaves fsID zero and the source file space name null.
  memset(data, 0, sizeof *data);
  if (fileSpec_t* s = nas->fileSpec; s != nullptr) {
    data->hl = dupOrNull(s->hl);
    data->ll = dupOrNull(s->ll);
  }
  if (fileSpec_t* d = nas->destFileSpec; d != nullptr) {
    data->destFsName = dupOrNull(d->fs);
    data->destHl = dupOrNull(d->hl);
    data->destLl = dupOrNull(d->ll);
  }
  data->sess = nas->session;
  data->destSpec = nas->destFileSpec;
}

// Does not look at the object, so DoVdmRestore can call it before testing its front for null.
void rpSetupVdmRCBData(vdmObject_t*, rCallBackData* data) { memset(data, 0, sizeof *data); }

namespace restore {

void setFrontCalls(const FrontCalls* calls) {
  // Starting from the real table each time keeps an earlier replacement from staying mixed in, and
  // makes null the way to undo one.
  gCalls = kReal;
  if (calls == nullptr) return;
  keep(gCalls.newImage, calls->newImage);
  keep(gCalls.deleteImage, calls->deleteImage);
  keep(gCalls.imgOpen, calls->imgOpen);
  keep(gCalls.imgClose, calls->imgClose);
  keep(gCalls.imgSetRCallback, calls->imgSetRCallback);
  keep(gCalls.imgRecover, calls->imgRecover);
  keep(gCalls.imgGetImageInfo, calls->imgGetImageInfo);
  keep(gCalls.imgRestorePick, calls->imgRestorePick);
  keep(gCalls.imgMakeImageList, calls->imgMakeImageList);
  keep(gCalls.pitRecon, calls->pitRecon);
  keep(gCalls.checkSession, calls->checkSession);
  keep(gCalls.nqrSend, calls->nqrSend);
  keep(gCalls.nqrPerform, calls->nqrPerform);
  keep(gCalls.nasSetRCallback, calls->nasSetRCallback);
  keep(gCalls.nasRestorePick, calls->nasRestorePick);
  keep(gCalls.nasClose, calls->nasClose);
  keep(gCalls.deleteNas, calls->deleteNas);
  keep(gCalls.vdmSetRCallback, calls->vdmSetRCallback);
  keep(gCalls.vdmRecv, calls->vdmRecv);
  keep(gCalls.lanFree, calls->lanFree);
}

void setFrontRecordFailures(int count) { gRecordFailures.store(count); }

}  // namespace restore

int DoImageRestore(void* restObj, RestoreSpec_t* spec) {
  // kRsRcUnscripted is passed as the default answer: getting it back means no result was scripted
  // and the real work follows.
  if (int scripted = restore::rsRecord("DoImageRestore", restObj, spec, 0, kRsRcUnscripted);
      scripted != kRsRcUnscripted)
    return scripted;
  auto* ro = static_cast<RestorePrivObject_t*>(restObj);
  Sess_o* sess = ro != nullptr ? ro->sess : nullptr;
  corrSTable_t* t = spec->corrTable;
  const uint32_t token = t != nullptr ? t->ctGetTocSetToken(t) : 0;
  int rc = 0;
  imageObject_t* image = gCalls.newImage(sess, &rc, 0, nullptr, token);
  // The front's own code wins; 102 is used when it failed without giving one.
  if (image == nullptr) return rc != 0 ? rc : kRcNoMemory;
  FrontRecord record;
  // Asking for inactive versions widens the choice to any state (255); it does not limit it to
  // inactive ones.
  const uint8_t state = spec->inactive ? kStateAny : kStateActive;
  image->restoreKind = spec->imgRestoreMode;
  image->objState = state;
  image->noPrompt = spec->prompt == 0 ? 1 : 0;
  image->fileSpec = sourceCopy(spec);
  image->destFileSpec = destinationOf(spec);
  image->restoreToFile = spec->imgOption1;
  image->restoreOptions = spec->imgOption2;
  image->tocSetToken = token;
  if (corrSInfo_t* e = sourceEntry(spec); e != nullptr) image->fsID = t->ctGetfsID(t, e);
  // One test covers three allocations. dropImage frees whichever spec was made, and make leaves
  // nothing behind when it fails.
  if (image->fileSpec == nullptr || image->destFileSpec == nullptr ||
      !record.make(restore::kFrontAttribImage)) {
    dropImage(image);
    return kRcNoMemory;
  }
  // Must follow the specs and fsID above, since the setup copies from them.
  record.fill([&](rCallBackData* d) { rpSetupImgRCBData(image, d); });
  gCalls.imgSetRCallback(image, ro != nullptr ? ro->callback : nullptr,
                         ro != nullptr ? ro->cbUserData : nullptr, record.data);
  rc = gCalls.imgOpen(image);
  // An image that did not open is dropped without a close; from here on each exit with the image
  // open closes it first.
  if (rc != 0) {
    dropImage(image);
    return rc == kRcFsUnknown ? kRcFsUnknownRestore : rc;
  }
  // Stored again after the open, so the state in force for the restore is the request's, whatever
  // imgOpen left there.
  image->objState = state;
  image->pitDate = spec->pitDateSet ? spec->pitDate : endOfTime();

  // Modes 1 and 2 go straight to the recover call, without an image query or a new destination.
  if (spec->imgRestoreMode == 1 || spec->imgRestoreMode == 2) {
    rc = gCalls.imgRecover(image, spec->imgRecoverList);
  } else {
    if (spec->imgInfo != nullptr) {
      // The request already carries the answer for the chosen image, so the server is not asked
      // again.
      memcpy(&image->queryResp, spec->imgInfo, sizeof image->queryResp);
    } else if ((rc = gCalls.imgGetImageInfo(image)) != 0) {
      gCalls.imgClose(image);
      dropImage(image);
      return rc == kRcFsUnknown ? kRcFsUnknownRestore : rc;
    }
    // Made before the old destination is freed: if memory runs out, the image still holds a valid
    // spec for dropImage to free.
    fileSpec_t* dest = destinationOf(spec);
    if (dest == nullptr) {
      gCalls.imgClose(image);
      dropImage(image);
      return kRcNoMemory;
    }
    replaceDestination(image, dest);
    record.setDestFsName(dest->fs);
    // Together with the name above this moves the record to the new destination; the spec it
    // pointed at has just been freed.
    record.data->destSpec = dest;
    rc = gCalls.imgRestorePick(image);
    // Both conditions are needed: a 143 without LAN-free enabled is a plain failure. The second
    // attempt reopens the image with retry set and keeps the query answer and destination.
    if (rc == kRcRetryLanFree && gCalls.lanFree(sess) == 1) {
      // The storage agent could not serve the restore: once more over the LAN.
      gCalls.imgClose(image);
      image->retry = 1;
      rc = gCalls.imgOpen(image);
      if (rc != 0) {
        dropImage(image);
        return rc == kRcFsUnknown ? kRcFsUnknownRestore : rc;
      }
      rc = gCalls.imgRestorePick(image);
    }
  }
  gCalls.imgClose(image);
  const uint32_t fsType = imageFsType(image);
  // Runs just for an image that holds a file system, when asked for and after a clean restore:
  // types 0 and 47 have no files to reconcile. A reconcile failure becomes the result of the whole
  // restore.
  if (rc == 0 && fsType != kFsTypeNone && fsType != kFsTypeRaw && spec->imgReconcile != 0)
    rc = reconcile(restObj, spec, image, token);
  record.release();
  // Comes after the reconcile, which still reads the image's specs and query answer.
  dropImage(image);
  return rc == kRcFsUnknown ? kRcFsUnknownRestore : rc;
}

namespace {

// Adds one image object to the restore list, its destination the source's
// file space.
int addImage(void* restObj, RestoreSpec_t* spec, const char* fsName, const char* hl,
             const char* ll, uint64_t objId, const nfDate* insDate) {
  fileSpec_t* src = spec->fileSpec;
  corrSTable_t* t = spec->corrTable;
  corrSInfo_t* e = sourceEntry(spec);
  const uint32_t fsID = e != nullptr ? t->ctGetfsID(t, e) : 0;
  Attrib attrib{};
  ServerAttrib server{};
  server.objId = objId;
  // Without a date the insert date stays zero; the object ID still names the exact image.
  if (insDate != nullptr) server.insDate = *insDate;
  // The destination is the source's own file space with null path and name, whatever destination
  // the request has.
  return rpAdd(restObj, spec, fsID, fsName, hl, ll, src->connection, src->tsaType,
               src->nameSpace, textOr(src->fs), nullptr, nullptr, &attrib, &server, 0);
}

uint8_t deleteState(uint32_t deleteSelect) {
  switch (deleteSelect) {
    case 0: return kStateActive;
    case 1: return kStateInactive;
    case 2: return kStateAny;
    // An unknown selector falls back to active images, the same as 0.
    default: return kStateActive;
  }
}

}  // namespace

int DoImageDelete(void* restObj, RestoreSpec_t* spec) {
  if (int scripted = restore::rsRecord("DoImageDelete", restObj, spec, 0, kRsRcUnscripted);
      scripted != kRsRcUnscripted)
    return scripted;
  fileSpec_t* src = spec->fileSpec;
  if (src == nullptr) return kRcNoMemory;
  // Three ways to find the images, the most exact first: an image the caller chose, an object ID
  // in the server attributes, or a query filtered by date. The first two add one entry and need no
  // image object.
  if (spec->imgInfo != nullptr) {
    piImgGetQueryRespOut chosen{};
    memcpy(&chosen, spec->imgInfo, sizeof chosen);
    return addImage(restObj, spec, chosen.fsName, textOr(src->hl), textOr(src->ll),
                    imageObjectId(chosen), nullptr);
  }
  if (spec->srvAttrib != nullptr)
    return addImage(restObj, spec, textOr(src->fs), textOr(src->hl), textOr(src->ll),
                    spec->srvAttrib->objId, nullptr);

  auto* ro = static_cast<RestorePrivObject_t*>(restObj);
  int rc = 0;
  imageObject_t* image = gCalls.newImage(ro != nullptr ? ro->sess : nullptr, &rc, 0, nullptr, 0);
  if (image == nullptr) return rc != 0 ? rc : kRcNoMemory;
  FrontRecord record;
  image->restoreKind = spec->imgRestoreMode;
  image->noPrompt = spec->prompt == 0 ? 1 : 0;
  image->objState = deleteState(spec->deleteSelect);
  image->fileSpec = sourceCopy(spec);
  image->destFileSpec = destinationOf(spec);
  image->restoreToFile = 0;
  image->restoreOptions = 0;
  if (image->fileSpec == nullptr || image->destFileSpec == nullptr ||
      !record.make(restore::kFrontAttribImage)) {
    dropImage(image);
    return kRcNoMemory;
  }
  record.fill([&](rCallBackData* d) { rpSetupImgRCBData(image, d); });
  gCalls.imgSetRCallback(image, ro != nullptr ? ro->callback : nullptr,
                         ro != nullptr ? ro->cbUserData : nullptr, record.data);
  LinkedList_t* list = nullptr;
  rc = gCalls.imgOpen(image);
  if (rc == 0) {
    rc = gCalls.imgMakeImageList(image, &list);
    // An open that succeeded needs its close even when the list could not be made; a failed open
    // does not.
    if (rc != 0) gCalls.imgClose(image);
  }
  if (rc != 0) {
    // The list call may have left a partial list behind when it failed.
    if (list != nullptr) delete_LinkedList(list);
    dropImage(image);
    return rc;
  }
  int addRc = 0;
  const uint32_t n = list != nullptr ? list->GetNumItems(list) : 0;
  // Stops at the first entry that cannot be added; entries added before it stay in the restore
  // list.
  for (uint32_t i = 0; i < n && addRc == 0; ++i) {
    llNode_t* node = list->GetItemAt(list, i);
    if (node == nullptr) break;
    const auto* entry = static_cast<const imgListEntry_t*>(list->GetData(list, node));
    const nfDate date = imageDate(entry->resp);
    // The limits are inclusive and each counts only when set. From the 10th to the 20th, an image
    // of the 9th compares below the start and is skipped, while one dated exactly at either limit
    // is kept.
    if (spec->pitDateSet && dateCmp(&date, &spec->pitDate) > 0) continue;
    if (spec->fromDateSet && dateCmp(&date, &spec->fromDate) < 0) continue;
    if (spec->toDateSet && dateCmp(&date, &spec->toDate) > 0) continue;
    addRc = addImage(restObj, spec, entry->resp.fsName, textOr(src->hl), textOr(src->ll),
                     imageObjectId(entry->resp), &date);
  }
  if (list != nullptr) delete_LinkedList(list);
  const int closeRc = gCalls.imgClose(image);
  dropImage(image);
  // A failed add outranks the close code, which is returned when all adds worked.
  return addRc != 0 ? addRc : closeRc;
}

int DoNasRestore(void* restObj, RestoreSpec_t* spec) {
  if (int scripted = restore::rsRecord("DoNasRestore", restObj, spec, 0, kRsRcUnscripted);
      scripted != kRsRcUnscripted)
    return scripted;
  auto* ro = static_cast<RestorePrivObject_t*>(restObj);
  // Takes over the front object: on each path below it is closed, deleted and cleared from the
  // request, so the caller must not use it afterwards.
  auto* nas = static_cast<nasObject_t*>(spec->frontObj);
  if (nas == nullptr) return kRcNoMemory;
  auto fail = [&]() {
    gCalls.nasClose(nas);
    gCalls.deleteNas(nas);
    spec->frontObj = nullptr;
    return kRcNoMemory;
  };
  nas->inactive = spec->inactive;
  const char* srcFs = spec->fileSpec != nullptr ? textOr(spec->fileSpec->fs) : "";
  // Without a destination spec the volume goes back to its source file space.
  const char* destFs = spec->destFileSpec != nullptr ? textOr(spec->destFileSpec->fs) : srcFs;
  // Just the file space comes from the request; the path and name are fixed for both specs.
  fileSpec_t* source = fmNewFileSpec(srcFs, "/NAS", "/IMAGE");
  fileSpec_t* dest = fmNewFileSpec(destFs, "/NAS", "/IMAGE");
  if (source == nullptr || dest == nullptr) {
    fmDeleteFileSpec(source);
    fmDeleteFileSpec(dest);
    return fail();
  }
  // The old specs are freed only now that both new ones exist, so a failure above leaves the front
  // object with the specs it came with.
  fmDeleteFileSpec(nas->fileSpec);
  fmDeleteFileSpec(nas->destFileSpec);
  nas->fileSpec = source;
  nas->destFileSpec = dest;
  FrontRecord record;
  if (!record.make(restore::kFrontAttribOther)) return fail();
  record.fill([&](rCallBackData* d) { rpSetupNasRCBData(nas, d); });
  gCalls.nasSetRCallback(nas, ro != nullptr ? ro->callback : nullptr,
                         ro != nullptr ? ro->cbUserData : nullptr, record.data);
  nas->inactive = spec->inactive;
  // The NAS front reports each volume through the callback.
  (void)gCalls.nasRestorePick(nas);
  gCalls.nasClose(nas);
  // Released after the close and before the front is deleted; the record's session and spec
  // pointers are borrowed from that front.
  record.release();
  gCalls.deleteNas(nas);
  spec->frontObj = nullptr;
  // Means the operation was run, not that each volume succeeded.
  return 0;
}

int DoVdmRestore(void* restObj, RestoreSpec_t* spec) {
  if (int scripted = restore::rsRecord("DoVdmRestore", restObj, spec, 0, kRsRcUnscripted);
      scripted != kRsRcUnscripted)
    return scripted;
  auto* ro = static_cast<RestorePrivObject_t*>(restObj);
  // Borrowed, unlike the NAS front: it is neither closed nor deleted here and stays in the
  // request.
  auto* vdm = static_cast<vdmObject_t*>(spec->frontObj);
  FrontRecord record;
  if (!record.make(restore::kFrontAttribOther)) return kRcNoMemory;
  record.fill([&](rCallBackData* d) { rpSetupVdmRCBData(vdm, d); });
  char text[restore::kVdmMessageSize] = "";
  // The buffer is a local, so the record must not be used after this function returns.
  record.data->msgText = text;
  LinkedList_t* dbs = spec->vdmParm5;
  const uint32_t n = dbs != nullptr ? dbs->GetNumItems(dbs) : 0;
  // Tested before the front object: an empty or missing list succeeds even without one.
  if (n == 0) return 0;
  if (vdm == nullptr) return kRcNoMemory;
  gCalls.vdmSetRCallback(vdm, ro != nullptr ? ro->callback : nullptr,
                         ro != nullptr ? ro->cbUserData : nullptr, record.data);
  int rc = 0;
  for (uint32_t i = 0; i < n; ++i) {
    llNode_t* node = dbs->GetItemAt(dbs, i);
    if (node == nullptr) break;
    auto* db = static_cast<vdmRestoreDb_t*>(dbs->GetData(dbs, node));
    if (db == nullptr) continue;
    if (TR_VDM) trPrintf(__FILE__, __LINE__, "DoVdmRestore: database %s\n", textOr(db->dbName));
    // A fresh buffer for each database, so one database's message is not reported again for the
    // next.
    char message[restore::kVdmMessageSize] = "";
    // The last argument marks the final database: with three in the list it is 1 for index 2 and 0
    // before that. A failure does not end the loop; the remaining databases are still received.
    rc = gCalls.vdmRecv(vdm, db->restoreType, db->dbName, db->newName, db->backupData,
                        sizeof message, message, spec->vdmParm1, spec->vdmParm2, spec->vdmParm3,
                        spec->vdmParm4, spec->pitDate, spec->procSubDirs, db->names[0],
                        db->names[1], db->names[2], db->names[3], db->values[0], db->values[1],
                        i + 1 == n ? 1 : 0);
    // Forces an end to the text in case the front filled the whole buffer, since it is read as a
    // string next.
    message[sizeof message - 1] = '\0';
    if (message[0] != '\0' && TR_GENERAL)
      trPrintf(__FILE__, __LINE__, "Restore for %s terminated with msg \n %s\n",
               textOr(db->dbName), message);
  }
  return rc;
}
