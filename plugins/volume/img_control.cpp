#include "plugins/volume/img_control.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_device_table.h"
#include "plugins/volume/img_pending.h"
#include "plugins/volume/img_queue.h"
#include "plugins/volume/img_return_codes.h"
#include "plugins/volume/img_snapshot.h"
#include "plugins/volume/volume_constants.h"

namespace {

template <class T>
bool allBitsSet(const T& value) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
  for (size_t i = 0; i < sizeof value; ++i)
    if (bytes[i] != 0xFF) return false;
  return true;
}

imgConditionBundle* newBundle() {
  auto* bundle = new (std::nothrow) imgConditionBundle;
  if (bundle == nullptr) return nullptr;
  if (imgInitCb(bundle) != 0) {
    if (bundle->mutex != nullptr) imgDestroyMutex(bundle->mutex);
    delete bundle;
    return nullptr;
  }
  return bundle;
}

void deleteBundle(imgConditionBundle*& bundle) {
  if (bundle == nullptr) return;
  imgDeleteCb(bundle);
  delete bundle;
  bundle = nullptr;
}

void updCtrlObj(void* item, const void* data, int16_t) {
  auto* ctrl = static_cast<CtrlObject*>(item);
  const auto* templ = static_cast<const CtrlObject*>(data);
  if (templ->apiHandle != volume::kKeepField) ctrl->apiHandle = templ->apiHandle;
  if (templ->opKind != 0xFFFF) ctrl->opKind = templ->opKind;
  if (!allBitsSet(templ->fileHandle)) ctrl->fileHandle = templ->fileHandle;
  if (!allBitsSet(templ->volAttr)) ctrl->volAttr = templ->volAttr;
  if (templ->queryType != volume::kKeepField) ctrl->queryType = templ->queryType;
  if (templ->queryCursor != -1) ctrl->queryCursor = templ->queryCursor;
  ctrl->updateWord = templ->updateWord;
  memcpy(ctrl->nameArea, templ->nameArea, sizeof ctrl->nameArea);
}

}  // namespace

void AddCtrlObj(void* item, const void* data, int16_t index) {
  const auto* templ = static_cast<const CtrlObject*>(data);
  auto* ctrl = new (item) CtrlObject{};
  ctrl->imgHandle = static_cast<uint32_t>(index);
  ctrl->apiHandle = templ->apiHandle;
  ctrl->opKind = templ->opKind;
  ctrl->fileHandle = templ->fileHandle;
  ctrl->volAttr = templ->volAttr;
  ctrl->queryType = templ->queryType;
  ctrl->serverOption = templ->serverOption;
  ctrl->snapProvider = templ->snapProvider;
  ctrl->timer = volume::dsCreateTimer();
  ctrl->queryCursor = -1;
  ctrl->producerDone.store(1);
  ctrl->consumerDone.store(1);
  ctrl->obfBuffer = calloc(1, volume::kObfBufferSize);
  ctrl->snapStatus = new (std::nothrow) imgSnapStatus{volume::kSnapStatusVersion, 0, 0};
  ctrl->bUseCondition.store(1);
  ctrl->waitThreadCb = newBundle();
  ctrl->conThreadCb = newBundle();
  ctrl->prodThreadCb = newBundle();
}

void FreeCtrlObjParts(CtrlObject* ctrl) {
  if (ctrl == nullptr) return;
  if (ctrl->fsDevTable != nullptr) {
    psDestroyFsDevObj(ctrl->fsDevTable);
    ctrl->fsDevTable = nullptr;
  }
  free(ctrl->xferBuffer);
  ctrl->xferBuffer = nullptr;
  free(ctrl->obfBuffer);
  ctrl->obfBuffer = nullptr;
  deleteBundle(ctrl->waitThreadCb);
  deleteBundle(ctrl->conThreadCb);
  deleteBundle(ctrl->prodThreadCb);
  delete ctrl->snapStatus;
  ctrl->snapStatus = nullptr;
  free(ctrl->snapCallbackBlock);
  ctrl->snapCallbackBlock = nullptr;
  free(ctrl->snapCbThreadData);
  ctrl->snapCbThreadData = nullptr;
  CleanSnapVolList(ctrl);
  volume::dsFreeTimer(ctrl->timer);
  ctrl->timer = nullptr;
}

dsCompare_t SearchOnHandle(const void* item, const void* key) {
  uint32_t have = static_cast<const CtrlObject*>(item)->apiHandle;
  uint32_t want = *static_cast<const uint32_t*>(key);
  if (have == want) return dsEqual;
  return have > want ? dsGreater : dsSmaller;
}

int16_t piUpdateImgCtrlObj(const CtrlObject* templ, const CtrlObject* current) {
  piImgGlobalObj* global = piImgglobalObjP.load();
  if (global == nullptr || templ == nullptr || current == nullptr) return kImgRcInternal;
  char text[kImgRcTextSize];
  int rc = global->LockMutex();
  if (rc != 0) {
    imgRCMsg(kImgRcDeadlock, text);
    volume::traceApi("piUpdateImgCtrlObj(): %s rc = %d", text, rc);
    return kImgRcInternal;
  }
  int16_t updated = global->AccessctrlObj()->UpdateItem(
      templ, static_cast<int16_t>(current->imgHandle), updCtrlObj);
  global->UnLockMutex();
  if (updated != 0) {
    imgRCMsg(kImgRcBadHandle, text);
    volume::traceApi("piUpdateImgCtrlObj(): UpdateItem() failed. %s handle = %d", text,
                     static_cast<int>(current->imgHandle));
    return kImgRcBadHandle;
  }
  return 0;
}

CtrlObject* imgCtrlObj(uint32_t imgHandle) {
  piImgGlobalObj* global = piImgglobalObjP.load();
  if (global == nullptr || imgHandle == 0 || imgHandle > volume::kArrayMaxSlots) return nullptr;
  return static_cast<CtrlObject*>(global->AccessctrlObj()->GetItem(static_cast<int16_t>(imgHandle)));
}

// ---- piImgGlobalObj --------------------------------------------------------

piImgGlobalObj::piImgGlobalObj()
    : funcMap(volume::kInitialFuncMap),
      msgFile{},
      libVersion{volume::kLibVersion, volume::kLibRelease, volume::kLibLevel},
      apiVersion{},
      ctrlMutex{},
      initialized(0),
      traceFlags{},
      ctrlArray(new (std::nothrow) DFcgArray),
      clientUtil(nullptr),
      reserved(0),
      secondMutex{} {
  apiVersion.stVersion = 2;
  kvdQueryApiVersionEx(&apiVersion);
  if (psImgMutexInit(&ctrlMutex, nullptr) == 0) {
    if (psImgMutexInit(&secondMutex, nullptr) == 0)
      mutexesMade_ = true;
    else
      pthread_mutex_destroy(&ctrlMutex);
  }
}

piImgGlobalObj::~piImgGlobalObj() {
  if (ctrlArray != nullptr) {
    for (uint32_t i = 0; i < ctrlArray->Count(); ++i)
      FreeCtrlObjParts(static_cast<CtrlObject*>(ctrlArray->GetItem(static_cast<int16_t>(i))));
    delete ctrlArray;
  }
  if (mutexesMade_) {
    pthread_mutex_destroy(&ctrlMutex);
    pthread_mutex_destroy(&secondMutex);
  }
}

void piImgGlobalObj::SetMsgFile(const char* name) {
  snprintf(msgFile, sizeof msgFile, "%s", name != nullptr ? name : "");
}

void piImgGlobalObj::SetTraceFlags(const uint8_t flags[4]) { memcpy(traceFlags, flags, 4); }

int16_t piImgGlobalObj::CmppiImgLibVer(const piVersion_t& caller) const {
  uint32_t ours = piVersionNumber(libVersion.version, libVersion.release, libVersion.level);
  uint32_t theirs = piVersionNumber(caller.version, caller.release, caller.level);
  return ours < theirs ? kImgRcLibVersion : 0;
}

int piImgGlobalObj::LockMutex() { return psImgMutexLock(&ctrlMutex); }

void piImgGlobalObj::UnLockMutex() { psImgMutexUnlock(&ctrlMutex); }
