// The entry points that bind, initialise and end the plug-in and open and
// close its handles, with the clean-up of one handle.
#include <sched.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "plugins/volume/img_control.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_groups.h"
#include "plugins/volume/img_pending.h"
#include "plugins/volume/img_volume.h"
#include "plugins/volume/img_platform.h"
#include "plugins/volume/img_queue.h"
#include "plugins/volume/img_return_codes.h"
#include "plugins/volume/img_snapshot.h"
#include "plugins/volume/volume_constants.h"

std::atomic<piImgGlobalObj*> piImgglobalObjP{nullptr};
std::atomic<uint32_t> terminating{0};

namespace {

template <size_t N>
void putText(char (&field)[N], const char* text) {
  snprintf(field, N, "%s", text);
}

// Copies a text field of a caller's record, read no further than the field
// and cut to fit: false when it was cut.
template <size_t N, size_t M>
bool copyField(char (&to)[N], const char (&from)[M]) {
  size_t length = strnlen(from, M);
  bool whole = length < N;
  if (!whole) length = N - 1;
  memcpy(to, from, length);
  to[length] = '\0';
  return whole;
}

// The texts of an open request, each ended within its field; the passwords
// are wiped when the copies go.
struct OpenTexts {
  char node[kImgNameSize], owner[kImgNameSize], password[kImgNameSize];
  char user[kImgNameSize], userPassword[kImgNameSize];
  char appType[kImgAppTypeSize];
  char options[kImgOptionsSize];
  explicit OpenTexts(const piImgOpenIn& in) {
    copyField(node, in.clientNode);
    copyField(owner, in.clientOwner);
    copyField(password, in.clientPassword);
    copyField(user, in.userName);
    copyField(userPassword, in.userPassword);
    copyField(appType, in.appType);
    copyField(options, in.options);
  }
  ~OpenTexts() {
    explicit_bzero(password, sizeof password);
    explicit_bzero(userPassword, sizeof userPassword);
  }
  OpenTexts(const OpenTexts&) = delete;
  OpenTexts& operator=(const OpenTexts&) = delete;
};

// The global object, made on first use; null when it cannot be made.
piImgGlobalObj* globalObject() {
  piImgGlobalObj* global = piImgglobalObjP.load();
  if (global != nullptr) return global;
  global = new (std::nothrow) piImgGlobalObj;
  if (global != nullptr && !global->ok()) {
    delete global;
    global = nullptr;
  }
  piImgglobalObjP.store(global);
  return global;
}

void traceCode(const char* format, int16_t code) {
  char text[kImgRcTextSize];
  imgRCMsg(static_cast<uint16_t>(code), text);
  volume::traceApi(format, text);
}

void traceLockFailure(const char* format, int rc) {
  char text[kImgRcTextSize];
  imgRCMsg(kImgRcDeadlock, text);
  volume::traceApi(format, text, rc);
}

// Step 7 of the initialisation: the API library set up for this process.
int16_t setUpApi(const piImgInitIn_t* init) {
  kvdEnvSetUp env;
  memset(&env, 0, sizeof env);
  env.stVersion = volume::kEnvSetUpVersion;
  // A path cut to fit would name another file: a name too long is refused.
  if (!copyField(env.vltiDir, init->installDir) || !copyField(env.vltiConfig, init->userOptionsFile) ||
      !copyField(env.vltiLog, init->logDir) || !copyField(env.logName, init->errorLogName)) {
    volume::traceApi("imginit(): a path of the init record is too long for the API set-up.");
    return kImgRcInternal;
  }
  env.argv = init->argv;
  env.matchCaseSensitive = volume::kCaseSensitive;
  env.repeatSetUpAllowed = volume::kRepeatSetUpAllowed;
  int16_t rc = kvdSetUp(volume::kMultiThreaded, &env);
  if (rc != 0) volume::traceApi("imginit(): vltSetUP failed.  rc = %d", rc);
  return rc;
}

// Inserts a control object built from the template under the handle-array
// mutex: its slot, or -1 with the code (traced as the entry's) in *rc.
int16_t insertCtrlObj(piImgGlobalObj* global, const CtrlObject& templ, const char* entry,
                      int16_t* rc) {
  char text[kImgRcTextSize];
  int lock = global->LockMutex();
  if (lock != 0) {
    imgRCMsg(kImgRcDeadlock, text);
    volume::traceApi("%s(): %s rc = %d", entry, text, kImgRcDeadlock);
    *rc = kImgRcInternal;
    return -1;
  }
  int16_t index = global->AccessctrlObj()->InsertItem(&templ, sizeof(CtrlObject), AddCtrlObj);
  global->UnLockMutex();
  if (index < 0) {
    imgRCMsg(kImgRcNoMemory, text);
    volume::traceApi("%s(): InsertItem() failed.  %s rc = %d", entry, text, kImgRcNoMemory);
    *rc = kImgRcNoMemory;
  }
  return index;
}

// Step 8: the init entry in slot 0.
int16_t insertInitEntry(piImgGlobalObj* global) {
  CtrlObject templ{};
  templ.apiHandle = 0;
  templ.opKind = volume::kOpInit;
  templ.queryType = volume::kQueryNone;
  int16_t rc = 0;
  return insertCtrlObj(global, templ, "imginit", &rc) < 0 ? rc : 0;
}

}  // namespace

int16_t piQueryApp(piQueryAppIn_t*, piQueryAppOut_t* out) {
  if (out == nullptr) return volume::failEntry("imgqapp", kImgRcInternal);
  memset(out, 0, sizeof *out);
  out->stVersion = volume::kQueryOutVersion;
  piImgGlobalObj* global = globalObject();
  if (global == nullptr) {
    traceCode("imgqapp(): %s", kImgRcNoMemory);
    return kImgRcNoMemory;
  }
  putText(out->piName, volume::kPluginName);
  putText(out->libName, volume::kLibraryName);
  std::string stars(volume::kDescriptionStars, '*');
  snprintf(out->description, sizeof out->description, "%s\n%s%s", stars.c_str(),
           volume::kDescriptionTitle, stars.c_str());
  piVersion_t version = global->GetLibVer();
  out->version = version.version;
  out->release = version.release;
  out->level = version.level;
  out->funcMap = global->GetFuncMap();
  out->piType = kPiTypeImage;
  out->specificBlock = nullptr;
  out->sublevel = 0;
  putText(out->versionText, volume::kVersionText);
  return 0;
}

int16_t piImgInit(void* in, void* out) {
  auto* initOut = static_cast<piImgInitOut_t*>(out);
  if (initOut != nullptr) initOut->stVersion = volume::kOutVersion;
  auto* generic = static_cast<piInitIn_t*>(in);
  if (generic == nullptr || generic->initArg == nullptr)
    return volume::failEntry("piImgInit", kImgRcInternal);
  const auto* init = static_cast<const piImgInitIn_t*>(generic->initArg);
  if (init->stVersion > volume::kNewestInVersion) {
    traceCode("piImgInit(): %s", kImgRcStructVersion);
    return kImgRcStructVersion;
  }
  piImgGlobalObj* global = globalObject();
  if (global == nullptr) {
    traceCode("imginit(): %s", kImgRcNoMemory);
    return kImgRcNoMemory;
  }
  kvdApiVersionEx api{};
  api.stVersion = 2;
  kvdQueryApiVersionEx(&api);
  if (piVersionNumber(api.version, api.release, api.level) < volume::kApiLevelRequired) {
    traceCode("piImgInit(): %s", kImgRcApiLevel);
    return kImgRcApiLevel;
  }
  if (global->GetInitialized() == 1) return 0;
  // The flag is set only once everything below has worked: a refused or
  // failed init leaves the next one to try again.
  piVersion_t caller{init->clientVersion, init->clientRelease, init->clientLevel};
  if (global->CmppiImgLibVer(caller) != 0) {
    traceCode("imginit(): %s", kImgRcLibVersion);
    return kImgRcLibVersion;
  }
  global->SetClientUtil(init->clientUtil);
  const uint8_t flags[4] = {init->trAppl, init->trImage, init->trImageThread, init->trImageDetail};
  global->SetTraceFlags(flags);
  if (initOut != nullptr) {
    piVersion_t ours = global->GetLibVer();
    initOut->libVersion = static_cast<uint16_t>(piVersionNumber(ours.version, ours.release, ours.level));
  }
  int16_t rc = setUpApi(init);
  if (rc != 0) return rc;
  rc = insertInitEntry(global);
  if (rc != 0) return rc;
  global->SetInitialized(1);
  return static_cast<int16_t>(psEnvSetUp());
}

int16_t piImgOpen(void* in, void* out) {
  auto* openOut = static_cast<piImgOpenOut*>(out);
  if (openOut != nullptr) openOut->stVersion = volume::kOutVersion;
  const auto* openIn = static_cast<const piImgOpenIn*>(in);
  if (openIn == nullptr || openOut == nullptr) return volume::failEntry("piImgOpen", kImgRcInternal);
  if (openIn->stVersion > volume::kNewestInVersion) {
    traceCode("piImgOpen(): %s", kImgRcStructVersion);
    return kImgRcStructVersion;
  }
  piImgGlobalObj* global = piImgglobalObjP.load();
  if (global == nullptr || global->GetInitialized() != 1)
    return volume::failEntry("piImgOpen", kImgRcInternal);

  OpenTexts texts(*openIn);
  kvdInitExIn_t initIn{};
  initIn.stVersion = volume::kInitExVersion;
  initIn.apiVersion = global->GetApiVer();
  initIn.nodeName = texts.node;
  initIn.ownerName = texts.owner;
  initIn.nodePassword = texts.password;
  initIn.userName = texts.user;
  initIn.userPassword = texts.userPassword;
  initIn.applType = texts.appType;
  initIn.options = texts.options;
  kvdInitExOut_t initOut{};
  initOut.stVersion = 1;
  vltHandle_t apiHandle = 0;
  int16_t rc = kvdInitEx(&apiHandle, &initIn, &initOut);
  if (rc != 0) {
    volume::traceApi("piImgOpen(): vltInitEx() failed.  rc = %d", rc);
    // A handle the library kept for a failed start is of no use to anyone.
    if (apiHandle != 0) kvdTerminate(apiHandle);
    return rc;
  }

  CtrlObject templ{};
  templ.apiHandle = apiHandle;
  templ.opKind = volume::kOpOpened;
  templ.queryType = volume::kQueryJustOpened;
  templ.serverOption = static_cast<uint32_t>(openIn->serverFunc23);
  int16_t index = insertCtrlObj(global, templ, "piImgOpen", &rc);
  if (index < 0) {
    kvdTerminate(apiHandle);
    return rc;
  }
  openOut->handle = static_cast<uint32_t>(index);
  return 0;
}

int16_t piImgClose(void* in, void* out) {
  if (out != nullptr) static_cast<piImgCloseOut*>(out)->stVersion = volume::kOutVersion;
  const auto* closeIn = static_cast<const piImgCloseIn*>(in);
  if (closeIn == nullptr) return volume::failEntry("piImgClose", kImgRcInternal);
  if (closeIn->stVersion > volume::kNewestInVersion) {
    traceCode("piImgClose(): %s", kImgRcStructVersion);
    return kImgRcStructVersion;
  }
  char text[kImgRcTextSize];
  imgRCMsg(kImgRcBadHandle, text);
  if (closeIn->handle == 0) {
    volume::traceApi("piImgClose(): %s  imgHandle = %d.", text, 0);
    return kImgRcBadHandle;
  }
  CtrlObject* ctrl = imgCtrlObj(closeIn->handle);
  if (ctrl == nullptr) {
    volume::traceApi("piImgClose(): %s  index = %d.", text, static_cast<int>(closeIn->handle));
    return kImgRcBadHandle;
  }
  piImgGlobalObj* global = piImgglobalObjP.load();
  int lock = global->LockMutex();
  if (lock != 0) {
    traceLockFailure("imgget(): %s rc = %d", lock);
    return kImgRcInternal;
  }
  int16_t rc = volume::cleanUp(ctrl->apiHandle, closeIn->handle);
  global->UnLockMutex();
  return rc;
}

int16_t volume::cleanUp(uint32_t apiHandle, uint32_t imgHandle) {
  traceApi("cleanUp: entered...");
  piImgGlobalObj* global = piImgglobalObjP.load();
  CtrlObject* ctrl = nullptr;
  if (global != nullptr && imgHandle <= kArrayMaxSlots)
    ctrl = static_cast<CtrlObject*>(global->AccessctrlObj()->GetItem(static_cast<int16_t>(imgHandle)));
  if (apiHandle == 0 || ctrl == nullptr) {
    traceApi("cleanUp: exiting, rc = %d", 0);
    return 0;
  }
  traceApi("cleanUp: Cleaning up local control object.");
  imgPostToConThread(ctrl);
  imgPostToProdThread(ctrl);
  sched_yield();
  if (terminating.load() == 0) {
    if (ctrl->groupTag[0] != '\0') {
      traceApi("cleanUp: Deleting open group");
      int16_t rc = deleteOpenGroup(ctrl, ctrl->groupLeaderId);
      if (rc != 0) {
        char text[kImgRcTextSize];
        imgRCMsg(static_cast<uint16_t>(rc), text);
        traceApi("cleanUp: deleteOpenGroup: %s", text);
      }
    }
  } else if (ctrl->activeCalls.load() != 0) {
    // Only a handle with an entry call in progress has a worker that parks.
    imgPostToWaitThread(ctrl);
    for (int yields = 0; ctrl->threadParked.load() == 0; ++yields) {
      if (yields == kParkYields) {
        traceApi("cleanUp: Can't bring image thread piImgHandle = %d to idle. Leave it  running",
                 static_cast<int>(imgHandle));
        traceApi("cleanUp: exiting, rc = %d", kImgRcInternal);
        return kImgRcInternal;
      }
      sched_yield();
    }
  }
  kvdTerminate(ctrl->apiHandle);
  FreeCtrlObjParts(ctrl);
  int16_t rc = global->AccessctrlObj()->DeleteItem(static_cast<int16_t>(imgHandle)) == 0
                   ? 0
                   : kImgRcBadHandle;
  traceApi("cleanUp: exiting, rc = %d", rc);
  return rc;
}

void piTerminate(void) {
  volume::traceApi("piTerminate: Entered for image...");
  terminating.store(1);
  bool complete = true;
  piImgGlobalObj* global = piImgglobalObjP.load();
  if (global != nullptr) {
    DFcgArray* array = global->AccessctrlObj();
    for (uint32_t i = 1; i < array->Count(); ++i) {
      auto* ctrl = static_cast<CtrlObject*>(array->GetItem(static_cast<int16_t>(i)));
      if (ctrl == nullptr) continue;
      if (ctrl->opKind == volume::kOpBackup)
        psPrepTerminateForSend(ctrl);
      else if (ctrl->opKind == volume::kOpRestore)
        psPrepTerminateForRecv(ctrl);
      if (ctrl->snapProvider != volume::kSnapProviderNone) {
        volume::traceApi("piTerminate: Calling imgCleanSnapshotPlugin()");
        int16_t rc = imgCleanSnapshotPlugin(ctrl, global->GetClientUtil());
        volume::traceApi("piTerminate: imgCreateSnapshotPlugin(): %d", rc);
      }
      if (global->LockMutex() != 0) {
        complete = false;
        continue;
      }
      if (volume::cleanUp(ctrl->apiHandle, i) != 0) complete = false;
      global->UnLockMutex();
    }
  }
  if (complete) {
    kvdCleanUp(volume::kMultiThreaded);
    if (global != nullptr) {
      piImgglobalObjP.store(nullptr);
      delete global;
    }
    psEnvCleanUp();
  }
  terminating.store(0);
}
