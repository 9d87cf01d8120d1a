// The image backup driver: piImgSend prepares the volume (class binding,
// attributes, the kind of backup, the snapshot, the used-block list and the
// device), sends the image's objects (the group leader and the extent list
// when the server keeps groups, then the data, then the snapshot's OBF
// objects where they are needed), remounts a static volume and closes the
// group.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "common/platform/client_util.h"
#include "plugins/volume/disk_mapper.h"
#include "plugins/volume/img_backup.h"
#include "plugins/volume/img_control.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_groups.h"
#include "plugins/volume/img_objects.h"
#include "plugins/volume/img_platform.h"
#include "plugins/volume/img_queue.h"
#include "plugins/volume/img_return_codes.h"
#include "plugins/volume/img_sender.h"
#include "plugins/volume/img_snapshot.h"
#include "plugins/volume/img_volume.h"
#include "plugins/volume/volume_constants.h"

namespace {

// The remount loop in sendObjects waits through this pointer, so a test can replace the wait
// without touching the loop.
void (*sleepCall)(unsigned) = [](unsigned seconds) { sleep(seconds); };

constexpr uint16_t kNewestSendVersion = 4;
constexpr uint16_t kSendOutVersion = 2;
constexpr int16_t kImgRcPrepareFailed = 4128;
constexpr int16_t kImgRcInitSendFailed = 4160;
constexpr int16_t kImgRcMountFailed = 4165;
constexpr int16_t kImgRcUnmountFailed = 4166;
constexpr int16_t kImgRcNoObfExtents = 4139;
constexpr int16_t kImgRcNoDevice = 4158;
constexpr int kMsgSnapshotUsed = 1011;
constexpr int kMsgStatic = 1012;
constexpr int kMsgDynamic = 1013;
constexpr int kMsgNotMounted = 1162;
constexpr int kMsgNotUnmounted = 1163;
constexpr int kMsgNoSnapshot = 1213;

uint64_t to64(dsStruct64_t v) { return (uint64_t{v.hi} << 32) | v.lo; }
// The upper 32 bits go to hi and the lower to lo: 5 GiB, 0x140000000, becomes hi 1 and lo
// 0x40000000. to64 is the inverse.
dsStruct64_t from64(uint64_t v) {
  return dsStruct64_t{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
}

void trace(uint32_t apiHandle, const char* format, const char* text, int rc) {
  volume::imgTracef(apiHandle, kTrAppl, format, text, rc);
}

const char* providerName(uint32_t provider) {
  switch (provider) {
    case 1: return "Quasnap";
    case 2: return "LINUX LVM";
    case 3: return "VSS";
    case 6: return "ZFX2";
    default: return "NONE";
  }
}

// Reads the provider from the control object at each call, so once PrepareSend falls back to no
// snapshot, the later steps of the same run skip their snapshot work too.
bool snapshotUsed(const CtrlObject* ctrl) { return ctrl->snapProvider != volume::kSnapProviderNone; }

ClientUtil* services() {
  piImgGlobalObj* global = piImgglobalObjP.load();
  return global != nullptr ? global->GetClientUtil() : nullptr;
}

// A message with two inserts (1011) to the front end.
void showProviderMessage(piImgCallBack_t callback, const piImgSendIn* in, const char* provider) {
  char text[kSuNlsBufferSize];
  // Without a client utility nothing is formatted, and the message then goes out with an empty
  // text instead of uninitialised bytes.
  text[0] = '\0';
  ClientUtil* util = services();
  if (util != nullptr) util->suNlsprintf(text, kMsgSnapshotUsed, provider, in->fsName);
  piImgUIMessage(callback, in->handle, in->cbKind, in->imageObj, text, 0, kMsgSnapshotUsed);
}

// The start of an object's data, with its size; the answer is not read.
void startReport(piImgSendIn* in, piImgCallBack_t callback, uint64_t size) {
  piImgCallBackIn cbIn = volume::reportBlock(in, volume::kReportStart);
  cbIn.objectSize = size;
  volume::report(callback, &cbIn);
}

// The time-stamp request before the snapshot: true when the front end says stop.
bool saveTimeStampRefused(piImgSendIn* in, piImgCallBack_t callback) {
  piImgCallBackIn cbIn = volume::reportBlock(in, volume::kReportSaveTimeStamp);
  return volume::report(callback, &cbIn);
}

// Closes the device once; a failed mount shows 1162.
int closeDevice(CtrlObject* ctrl, piImgSendIn* in, piImgCallBack_t callback) {
  int rc = psTerminateSend(&ctrl->fileHandle, &ctrl->volAttr, ctrl->isStatic);
  // Only the failed mount is shown here; the other codes are left to the caller.
  if (rc == kImgRcMountFailed) volume::showMessage(callback, in, kMsgNotMounted, in->fsName);
  return rc;
}

// Owns a mapper built in memory from the client utility's allocator. Because of the placement new,
// the destructor must be called by hand and the memory given back to the same utility, which is
// why util is kept beside the mapper.
struct MapperBlock {
  PsDiskMapper* mapper = nullptr;
  ClientUtil* util = nullptr;
  bool make(ClientUtil* services) {
    util = services;
    void* memory = util != nullptr ? util->suMemCalloc(1, sizeof(PsDiskMapper)) : nullptr;
    if (memory == nullptr) return false;
    mapper = new (memory) PsDiskMapper(util);
    return true;
  }
  void release() {
    // The pointer is null after the first release, so the destructor that follows an explicit
    // release does nothing.
    if (mapper == nullptr) return;
    mapper->~PsDiskMapper();
    util->suMemFree(mapper);
    mapper = nullptr;
  }
  ~MapperBlock() { release(); }
};

// Runs the snapshot steps in a fixed order: plugin, initialisation, pre-start, flush, the front
// end's time-stamp request, start, used-block list, post-start. The first failure returns its
// code. Nothing is undone here except after a failed used-block list; the plugin is cleaned up by
// SendRun when piImgSend returns.
int16_t prepareSnapshot(piImgSendIn* in, piImgCallBack_t callback, CtrlObject* ctrl, DiskMapper* mapper,
                        ImgFileHandle* fileHandle, lvAttrib* attr, MapperBlock& before,
                        DmUsedBlkList** beforeList, int16_t* beforeRc) {
  ClientUtil* util = services();
  uint32_t api = ctrl->apiHandle;
  int16_t rc = imgCreateSnapshotPlugin(ctrl, util);
  if (rc != 0) {
    char text[kImgRcTextSize];
    imgRCMsg(static_cast<uint16_t>(rc), text);
    volume::imgTracef(api, kTrAppl, "piImgSend(): %s", text);
    return rc;
  }
  rc = InitializeSnapshot(ctrl, attr, util);
  if (rc != 0) {
    volume::imgTracef(api, kTrAppl, "PrepareSend(): Error from InitializeSnapshot() %d.Terminating image", rc);
    return rc;
  }
  rc = PreStartSnapshot(ctrl, attr, in, util, callback);
  if (rc != 0) {
    volume::imgTracef(api, kTrAppl, "PrepareSend(): Error from PreStartSnapshot() %d. Terminating image", rc);
    return rc;
  }
  // Flushes before StartSnapshot; once the snapshot has been taken, a flush could no longer change
  // what it holds.
  psFlushBuffers(fileHandle, attr, 0);
  if (saveTimeStampRefused(in, callback)) {
    volume::imgTracef(api, kTrAppl, "PrepareSend(): Error from ImageCallback(cbMsg_FSUpdSaveTimeStamp). ");
    return kImgRcInternal;
  }
  volume::imgTracef(api, kTrAppl, "PrepareSend(): ImageCallBack(cbMsg_FSUpdSaveTimeStamp) succeeded. ");
  piImgGlobalObj* global = piImgglobalObjP.load();
  // The list from before the snapshot is made only when the application trace is on, because it
  // serves nothing but the comparison in DisplayUsedBlockLists. It needs its own mapper, since the
  // real list comes from the other one.
  if (global != nullptr && global->GetTraceFlag(kTrAppl) != 0) {
    if (!before.make(util)) {
      volume::imgTracef(api, kTrAppl, "piImgGet(): out of memory\n");
      return kImgRcNoMemory;
    }
    // Works on a copy with no list, so the attributes used for the backup stay untouched. The
    // result lands in beforeRc and is only traced: a failure here does not end the backup.
    lvAttrib copy = *attr;
    copy.usedBlocks = nullptr;
    *beforeRc = GetExtentMaps(&copy, before.mapper, nullptr, nullptr, beforeList, ctrl->imageGapSize);
  }
  rc = StartSnapshot(ctrl, attr, in, util, callback);
  if (rc != 0) {
    volume::imgTracef(api, kTrAppl, "PrepareSend(): Error from StartSnapshot() %d. Terminating image", rc);
    return rc;
  }
  rc = GetExtentMaps(attr, mapper, nullptr, nullptr, &attr->usedBlocks, ctrl->imageGapSize);
  if (rc != 0) {
    volume::imgTracef(api, kTrAppl, "PrepareSend(): Unexpected error from GetExtentMaps %d", rc);
    // The last argument is 1 after a failure and 0 on the normal path below. The answer is dropped
    // so that the caller gets the code of GetExtentMaps.
    PostStartSnapshot(ctrl, attr, in, util, callback, 1);
    return rc;
  }
  rc = PostStartSnapshot(ctrl, attr, in, util, callback, 0);
  if (rc != 0) {
    volume::imgTracef(api, kTrAppl, "PrepareSend(): Error from PostStartSnapshot() %d. Terminating image", rc);
    return rc;
  }
  return 0;
}

}  // namespace

void volume::setBackupSleep(void (*sleeper)(unsigned seconds)) {
  if (sleeper != nullptr)
    sleepCall = sleeper;
  else
    sleepCall = [](unsigned seconds) { sleep(seconds); };
}

// Leaves the device open and the used-block list made, and hands both to the control object, from
// which sendObjects works. On the way it fills the volume size in out, the class and copy
// destination in the request, and the object attributes. A failure after the device was opened
// closes it again before returning.
int16_t PrepareSend(piImgSendIn* in, piImgSendOut* out, piImgCallBack_t callback, CtrlObject* ctrl,
                    DiskMapper* mapperIn, ImgFileHandle* fileHandle, lvAttrib* attr, ImgObjInfo* info,
                    kvdObjAttr* objAttr) {
  const uint32_t api = ctrl->apiHandle;
  DiskMapper* mapper = mapperIn;
  volume::imgTracef(api, kTrAppl, "PrepareSend entered");
  checkTerminate(ctrl);
  kvdObjName name{};
  fillObjName(in->virtualFsName, in->virtualHlName, in->fsName, volume::kImageSuffix, "FULL",
              in->objType, &name);
  kvdMcBindKey key{};
  key.stVersion = volume::kBindKeyVersion;
  int16_t rc = kvdBindMC(api, &name, stBackup, &key);
  char text[kImgRcTextSize];
  if (rc != 0) {
    imgRCMsg(4125, text);
    trace(api, "PrepareSend(): %s rc = %d", text, rc);
    return rc;
  }
  // A class chosen by the caller stays; an empty one is replaced by the class just bound. The copy
  // destination is overwritten in both cases.
  if (in->mgmtClass[0] == '\0') snprintf(in->mgmtClass, sizeof in->mgmtClass, "%s", key.mcName);
  volume::imgTracef(api, kTrAppl, "PrepareSend(): Management Class Name : %s\n", in->mgmtClass);
  snprintf(in->copyDest, sizeof in->copyDest, "%s", key.backupCopyDest);

  rc = psGetVolAttr(in, attr);
  if (rc != 0) {
    volume::imgTracef(api, kTrAppl, "PrepareSend(): Error from psGetVolAttr %d. Terminating image", rc);
    return rc;
  }
  // Set this early, the volume size reaches the caller even when a later step fails.
  out->volumeSizeHi = attr->volSize.hi;
  out->volumeSizeLo = attr->volSize.lo;
  checkTerminate(ctrl);

  if (snapshotUsed(ctrl) && !psSnapshotOfVolumeSupported(attr)) {
    volume::imgTracef(api, kTrAppl, "PrepareSend(): Snapshot image backup is not possible for device %s",
                      in->fsName);
    // Formatted (and so logged) even without a callback.
    volume::showMessage(callback, in, kMsgNoSnapshot, in->fsName);
    // Clearing the provider turns the whole run into a static backup: the snapshot branches here,
    // in sendObjects and in SendRun test this field. The front end sees 1213 first and then 1012.
    ctrl->snapProvider = volume::kSnapProviderNone;
    ctrl->isStatic = 1;
    if (callback != nullptr) volume::showMessage(callback, in, kMsgStatic, in->fsName);
  } else if (snapshotUsed(ctrl)) {
    if (callback != nullptr) showProviderMessage(callback, in, providerName(ctrl->snapProvider));
  } else if (callback != nullptr) {
    volume::showMessage(callback, in, ctrl->isStatic == 1 ? kMsgStatic : kMsgDynamic, in->fsName);
  }
  // A null list is the mark for "not made yet" that the loop below tests; the snapshot path fills
  // it before the loop is reached.
  attr->usedBlocks = nullptr;

  MapperBlock before;
  DmUsedBlkList* beforeList = nullptr;
  int16_t beforeRc = -1;
  if (snapshotUsed(ctrl)) {
    rc = prepareSnapshot(in, callback, ctrl, mapper, fileHandle, attr, before, &beforeList, &beforeRc);
    if (rc != 0) {
        return rc;
    }
  }
  bool reversed = false;
  // Also true after the fallback above, so a given snapshot volume can still replace a refused
  // snapshot.
  if (!snapshotUsed(ctrl) && in->useExistingSnapshot == 1) {
    // A cut name would read another device: a name without room is refused.
    if (strnlen(in->snapshotName, sizeof in->snapshotName) >= sizeof attr->devName) {
      volume::imgTracef(api, kTrAppl, "PrepareSend(): the snapshot volume's name is too long");
      return kImgRcNoDevice;
    }
    snprintf(attr->devName, sizeof attr->devName, "%.*s", static_cast<int>(sizeof attr->devName - 1),
             in->snapshotName);
    attr->onSnapshotDevice = 1;
    // With a given snapshot volume the used-block list is made before the device is opened;
    // otherwise the device is opened first.
    reversed = true;
  }
  bool opened = false;
  bool firstPass = true;
  // Normally one pass does both: it opens the device and then makes the list. With reversed set,
  // the first pass only makes the list and the second only opens. After prepareSnapshot the list
  // already exists, and the single pass only opens.
  while (!opened || attr->usedBlocks == nullptr) {
    checkTerminate(ctrl);
    if (!(reversed && firstPass) && !opened) {
      volume::imgTracef(api, kTrAppl, "PrepareSend(): calling psInitForSend()");
      rc = static_cast<int16_t>(psInitForSend(fileHandle, ctrl->isStatic, attr));
      if (rc != 0) {
        imgRCMsg(kImgRcInitSendFailed, text);
        trace(api, "PrepareSend(): %s  rc = %d", text, rc);
            return rc;
      }
      opened = true;
    }
    if (attr->usedBlocks == nullptr) {
      volume::imgTracef(api, kTrAppl, "PrepareSend(): calling GetExtentMaps() for non-snapshot");
      rc = GetExtentMaps(attr, mapper, nullptr, nullptr, &attr->usedBlocks, ctrl->imageGapSize);
      if (rc != 0) {
        volume::imgTracef(api, kTrAppl, "PrepareSend(): Unexpected error from GetExtentMaps %d", rc);
        // On the first reversed pass the device is not open yet, and there is nothing to close.
        if (opened) {
          int trc = psTerminateSend(fileHandle, attr, ctrl->isStatic);
          if (trc == kImgRcMountFailed) volume::showMessage(callback, in, kMsgNotMounted, in->fsName);
        }
            return rc;
      }
    }
    firstPass = false;
  }
  if (snapshotUsed(ctrl) && beforeList != nullptr) {
    // Must come before the release below: the earlier list belongs to the mapper that is released
    // there.
    DisplayUsedBlockLists(ctrl, attr, beforeList, services());
  } else {
    volume::imgTracef(api, kTrAppl, "PrepareSend():  Did not call DisplayUsedBlockLists(): %d, %s",
                      beforeRc, snapshotUsed(ctrl) ? "SNAPSHOT" : "NON_SNAPSHOT");
  }
  before.release();

  // Carries the open device and the attributes over to the control object, together with the
  // identifying fields it already had. From here on the senders use ctrl's file handle, not the
  // local one; if the update fails, the local one is still closed here.
  CtrlObject templ{};
  templ.apiHandle = ctrl->apiHandle;
  templ.queryType = ctrl->queryType;
  memcpy(templ.nameArea, ctrl->nameArea, sizeof templ.nameArea);
  templ.opKind = volume::kOpBackup;
  templ.fileHandle = *fileHandle;
  templ.volAttr = *attr;
  templ.queryCursor = -1;
  templ.updateWord = ctrl->updateWord;
  rc = piUpdateImgCtrlObj(&templ, ctrl);
  if (rc != 0) {
    imgRCMsg(static_cast<uint16_t>(rc), text);
    volume::imgTracef(api, kTrAppl, "PrepareSend(): piUpdateImgCtrlObj() failed. %s", text);
    int trc = psTerminateSend(fileHandle, attr, ctrl->isStatic);
    if (trc == kImgRcMountFailed) volume::showMessage(callback, in, kMsgNotMounted, in->fsName);
    return rc;
  }
  BuildImgObjInfo(attr, info);
  info->isStatic = ctrl->isStatic;
  snprintf(info->mcName, sizeof info->mcName, "%s", in->mgmtClass);
  fillObjAttr(objAttr, info, attr, in->fromNode, in->mgmtClass);
  volume::imgTracef(api, kTrAppl, "PrepareSend(): Management Class Name : %s\n",
                    objAttr->mcNameP != nullptr ? objAttr->mcNameP : "");
  // Both overrides are two-valued: 1 in the request gives 1, and whatever else it holds gives 2.
  objAttr->compressOverride = in->compress == 1 ? 1 : 2;
  objAttr->compressAlwaysOverride = in->compressAlways == 1 ? 1 : 2;
  checkTerminate(ctrl);
  volume::imgTracef(api, kTrAppl, "PrepareSend Exiting okay...");
  return 0;
}

namespace {

// What one piImgSend owns after its step 5; the final clean-up.
struct SendRun {
  CtrlObject* ctrl;
  MapperBlock mapper;
  ~SendRun() {
    // The second condition catches a plugin object that is still there although the provider has
    // been reset to none.
    if (snapshotUsed(ctrl) || ctrl->snapPluginObj != nullptr) imgCleanSnapshotPlugin(ctrl, services());
    // The used-block list belongs to the mapper, which goes now.
    ctrl->volAttr.usedBlocks = nullptr;
    mapper.release();
  }
};

// Sends the objects in the order in which they depend on each other, then closes. Up to the end of
// the data object a failure must close the device before returning; afterwards the device is
// already closed, and a failure returns directly. A failure also skips CloseGroupLeader, so the
// group stays open with its tag in the control object.
int16_t sendObjects(piImgSendIn* in, piImgSendOut* out, piImgCallBack_t callback, CtrlObject* ctrl,
                    kvdObjAttr* objAttr) {
  const uint32_t api = ctrl->apiHandle;
  const bool grouped = ctrl->serverOption == volume::kServerOptionGrouped;
  int16_t rc = 0;
  if (grouped) {
    // The leader goes first because the members name its object id, and the extent list goes
    // before the data it describes.
    rc = SendGroupLeader(ctrl, in, out, callback, objAttr);
    if (rc == 0)
      rc = SendExtObj(ctrl, in, out, callback, ctrl->volAttr.usedBlocks, VLT_OBJ_IMAGE_VOL_EXTENTS);
    if (rc != 0) {
      closeDevice(ctrl, in, callback);
      return rc;
    }
  }
  checkTerminate(ctrl);
  uint64_t estimate = to64(objAttr->sizeEstimate);
  startReport(in, callback, estimate);
  volume::imgTracef(api, kTrAppl, "piImgSend(): Doing START callback with size:hi=<%u>, lo=<%u>",
                    objAttr->sizeEstimate.hi, objAttr->sizeEstimate.lo);
  // Replaces the total instead of adding to it, which drops the bytes the extent list had added: a
  // 64 MiB volume counts as 64 MiB, without the list's 46 bytes.
  ctrl->groupSizeTotal = objAttr->sizeEstimate;
  rc = LbSendDataObj(in, out, callback, ctrl, &ctrl->fileHandle, &ctrl->volAttr, objAttr,
                     grouped ? VLT_OBJ_IMAGE_VOL_DATA : VLT_OBJ_IMAGE);
  if (rc != 0) {
    // The result of closing is ignored, so the caller sees why the data failed.
    closeDevice(ctrl, in, callback);
    return rc;
  }

  checkTerminate(ctrl);
  // Only a failed unmount is tried again. With 3 attempts the device is closed at most three
  // times, with a wait after each failure, the last included. The count is taken down in the
  // caller's own request.
  for (;;) {
    rc = static_cast<int16_t>(psTerminateSend(&ctrl->fileHandle, &ctrl->volAttr, ctrl->isStatic));
    if (rc != kImgRcUnmountFailed) break;
    if (in->remountAttempts > 0) sleepCall(static_cast<unsigned>(in->remountInterval));
    // The count stops at 0: a request of 0 attempts makes one.
    if (in->remountAttempts > 0) in->remountAttempts -= 1;
    if (in->remountAttempts <= 0) break;
  }
  // The data is already on the server, so a failed mount or unmount is shown to the user but does
  // not fail the backup; rc is replaced below or dropped by the final return of 0.
  if (rc == kImgRcMountFailed) {
    volume::showMessage(callback, in, kMsgNotMounted, in->fsName);
  } else if (rc == kImgRcUnmountFailed) {
    volume::showMessage(callback, in, kMsgNotUnmounted, in->fsName);
  } else if (rc != 0) {
    volume::imgTracef(api, kTrAppl, "piImgSend(): psTerminateSend failed, rc1 = %d", rc);
    volume::imgTracef(api, kTrAppl, "piImgSend(): severe error. Exiting...");
    return rc;
  }
  ClientUtil* util = services();
  if (snapshotUsed(ctrl)) {
    rc = EndSnapshot(ctrl, util);
    if (rc != 0) return rc;
  }
  // Only a grouped image carries OBF objects: the restore reads them from
  // the group alone.
  if (snapshotUsed(ctrl) && grouped && psNeedToSendObf() && in->snapFlag1 == 0) {
    rc = GetSnapshotOBFInfo(ctrl, util);
    // Having no extents is a normal outcome: the OBF objects are left out and the group is closed
    // as usual.
    if (rc == kImgRcNoObfExtents) {
      volume::imgTracef(api, kTrAppl,
                        "piImgSend(): No extents generated by snapshot; No OBF objects needed.");
    } else if (rc != 0) {
      return rc;
    } else {
      rc = SendExtObj(ctrl, in, out, callback, nullptr, VLT_OBJ_IMAGE_OBF_EXTENTS);
      if (rc != 0) return rc;
      checkTerminate(ctrl);
      // An empty OBF file gets no start report, though the data object is still sent.
      if (ctrl->obdFileSize != 0) startReport(in, callback, ctrl->obdFileSize);
      objAttr->sizeEstimate = from64(ctrl->obdFileSize);
      // Added this time, so the group's total covers the volume data and the OBF data: 64 MiB and
      // 1 MiB make 65 MiB.
      ctrl->groupSizeTotal = from64(to64(ctrl->groupSizeTotal) + ctrl->obdFileSize);
      volume::imgTracef(api, kTrAppl, "piImgSend: OBD size High (%u) : Low (%u).",
                        objAttr->sizeEstimate.hi, objAttr->sizeEstimate.lo);
      // The first data object has already used both condition bundles, so the second gets new
      // ones. The old one is deleted and its pointer cleared before the new one is made; a failure
      // then leaves null and not a pointer to freed memory.
      imgConditionBundle** bundles[2] = {&ctrl->conThreadCb, &ctrl->prodThreadCb};
      const char* failures[2] = {"piImgSend(): OBF: Unable to create conThrdCb (%d).",
                                 "piImgSend(): OBF: Unable to reset prodThrdCb (%d)."};
      for (int i = 0; i < 2; ++i) {
        if (*bundles[i] != nullptr) {
          imgDeleteCb(*bundles[i]);
          delete *bundles[i];
          *bundles[i] = nullptr;
        }
        auto* fresh = new (std::nothrow) imgConditionBundle;
        if (fresh == nullptr || imgInitCb(fresh) != 0) {
          if (fresh != nullptr) {
            imgDeleteCb(fresh);
            delete fresh;
          }
          volume::imgTracef(api, kTrAppl, failures[i], kImgRcNoMemory);
          return kImgRcNoMemory;
        }
        *bundles[i] = fresh;
      }
      rc = LbSendDataObj(in, out, callback, ctrl, &ctrl->fileHandle, &ctrl->volAttr, objAttr,
                         VLT_OBJ_IMAGE_OBF_DATA);
      if (rc != 0) return rc;
    }
  }
  checkTerminate(ctrl);
  if (grouped) {
    rc = CloseGroupLeader(ctrl, in, objAttr);
    if (rc != 0) return rc;
  }
  if (snapshotUsed(ctrl)) {
    rc = TerminateSnapshot(ctrl, util);
    // The set is terminated only after the snapshot itself ended with 0.
    if (rc == 0) rc = TerminateSnapshotSet(ctrl, util);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

// Checks the request, copies its options into the control object, prepares the volume and sends
// the objects. The checks come first, so a refused request changes nothing in the control object.
int16_t piImgSend(piImgSendIn* in, piImgSendOut* out, piImgCallBack_t callback) {
  volume::imgTracef(0, kTrAppl, "piImgSend(): entered");
  psCreateDbgFile();
  imgTraceOnFlags();
  // Set before the checks, so that even a refused call returns a versioned structure.
  if (out != nullptr) out->stVersion = kSendOutVersion;
  char text[kImgRcTextSize];
  if (in == nullptr || out == nullptr) return volume::failEntry("piImgSend", kImgRcInternal);
  if (in->stVersion > kNewestSendVersion) {
    imgRCMsg(kImgRcStructVersion, text);
    volume::imgTracef(0, kTrAppl, "piImgSend(): %s", text);
    return kImgRcStructVersion;
  }
  // Handle 0 is refused without a lookup. Both the opened and the backup kind are accepted,
  // because a handle that has finished one backup keeps the backup kind and may start another.
  CtrlObject* ctrl = in->handle == 0 ? nullptr : imgCtrlObj(in->handle);
  if (ctrl == nullptr || (ctrl->opKind != volume::kOpOpened && ctrl->opKind != volume::kOpBackup)) {
    imgRCMsg(kImgRcBadHandle, text);
    volume::imgTracef(0, kTrAppl, "piImgSend(): %s", text);
    return kImgRcBadHandle;
  }
  HandleCall call(ctrl);
  ctrl->snapProvider = static_cast<uint32_t>(in->snapType);
  ctrl->isStatic = static_cast<uint32_t>(in->isStatic);
  ctrl->imageGapSize = static_cast<uint32_t>(in->imageGapSize);
  ctrl->snapCacheSize = static_cast<uint32_t>(in->cacheSize);
  ctrl->blockPreSnapCmd = static_cast<uint32_t>(in->preSnapBlocked);
  ctrl->blockPostSnapCmd = static_cast<uint32_t>(in->postSnapBlocked);
  ctrl->fsIdleRetries = static_cast<uint32_t>(in->FsIdleRetries);
  ctrl->fsIdleWait = static_cast<uint32_t>(in->FsIdleWait);
  ctrl->fsIdleWaitMin = static_cast<uint32_t>(in->FsIdleWaitMin);
  ctrl->fsIdleMinSet = static_cast<uint32_t>(in->FsIdleMinSet);
  ctrl->useSnapshotSet = static_cast<uint32_t>(in->vssFlag);
  ctrl->bUseCondition.store(static_cast<uint32_t>(in->bUseCondition));
  // The precision is the size of the request's field, so a command that fills it without a
  // terminator is not read past its end. The two copies below follow the same rule.
  snprintf(ctrl->preSnapCmd, sizeof ctrl->preSnapCmd, "%.*s", static_cast<int>(sizeof in->preSnapCmd),
           in->preSnapCmd);
  snprintf(ctrl->postSnapCmd, sizeof ctrl->postSnapCmd, "%.*s",
           static_cast<int>(sizeof in->postSnapCmd), in->postSnapCmd);
  snprintf(ctrl->snapCacheLocation, sizeof ctrl->snapCacheLocation, "%.*s",
           static_cast<int>(sizeof in->cacheLoc), in->cacheLoc);
  // A second backup on the same handle must not start from the first one's total.
  ctrl->groupSizeTotal = dsStruct64_t{0, 0};

  // Declared before the first step that can fail after the checks: its destructor runs on each
  // return below, also when the mapper could not be made.
  SendRun run{ctrl, {}};
  if (!run.mapper.make(services())) {
    volume::imgTracef(ctrl->apiHandle, kTrAppl, "piImgGet(): out of memory\n");
    return kImgRcNoMemory;
  }
  checkTerminate(ctrl);
  ImgFileHandle fileHandle{};
  lvAttrib attr{};
  ImgObjInfo info{};
  kvdObjAttr objAttr{};
  int16_t rc = PrepareSend(in, out, callback, ctrl, run.mapper.mapper, &fileHandle, &attr, &info, &objAttr);
  if (rc != 0) {
    // 4128 only selects the text for the trace; the caller receives PrepareSend's own code.
    imgRCMsg(kImgRcPrepareFailed, text);
    trace(ctrl->apiHandle, "piImgSend(): %s rc = %d", text, rc);
    return rc;
  }
  nfImgObjInfo network{};
  GetNFImgObjInfo(&info, &network);
  // objAttr points into network without copying, which holds because both live in this frame until
  // sendObjects has returned.
  objAttr.objInfo = reinterpret_cast<const char*>(network.bytes);
  objAttr.objInfoLength = kNfImgObjInfoSize;
  return sendObjects(in, out, callback, ctrl, &objAttr);
}
