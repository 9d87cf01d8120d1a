// The entry points that bind, initialise and end the NAS plug-in and open and
// close its handles.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "plugins/filer/filer_constants.h"
#include "plugins/filer/nas_frame.h"
#include "plugins/filer/nas_return_codes.h"
#include "plugins/volume/img_utilities.h"

namespace {

// The texts of an open request, each ended within its field; the passwords
// are wiped when the copies go.
struct OpenTexts {
  // The buffers lie inside the object, so the API can be given pointers into them and the
  // destructor can wipe them in place. The object must outlive the call that uses those pointers.
  char node[kNasNameSize], owner[kNasNameSize], password[kNasNameSize];
  char user[kNasNameSize], userPassword[kNasNameSize];
  char appType[kNasAppTypeSize];
  char options[kNasOptionsSize];
  explicit OpenTexts(const piNasOpenIn& in) {
    filer::copyText(node, in.clientNode);
    filer::copyText(owner, in.clientOwner);
    filer::copyText(password, in.clientPassword);
    filer::copyText(user, in.userName);
    filer::copyText(userPassword, in.userPassword);
    filer::copyText(appType, in.appType);
    filer::copyText(options, in.options);
  }
  ~OpenTexts() {
    // A plain memset just before the object dies could be dropped as a dead store; explicit_bzero
    // is kept.
    explicit_bzero(password, sizeof password);
    explicit_bzero(userPassword, sizeof userPassword);
  }
  OpenTexts(const OpenTexts&) = delete;
  OpenTexts& operator=(const OpenTexts&) = delete;
};

// The global object, made on first use; null when it cannot be made.
piNasGlobalObj* globalObject() {
  piNasGlobalObj* global = piNasglobalObjP.load();
  if (global != nullptr) return global;
  global = new (std::nothrow) piNasGlobalObj;
  // An object that could not be fully set up is deleted and not published. Null is then stored, so
  // the next call tries again.
  if (global != nullptr && !global->ok()) {
    delete global;
    global = nullptr;
  }
  piNasglobalObjP.store(global);
  return global;
}

// The format must hold exactly one %s, for the text of the code. Handing the code back lets a
// caller log and return in one statement.
int16_t failCode(const char* format, int16_t code) {
  char text[kNasRcTextSize];
  filer::failNas(format, filer::rcText(code, text));
  return code;
}

// The API library set up for this process from the init record.
int16_t setUpApi(const piNasInitIn_t* init) {
  kvdEnvSetUp env;
  // Clears the fields that are not set below, so the library does not read stray stack contents.
  memset(&env, 0, sizeof env);
  env.stVersion = filer::kEnvSetUpVersion;
  // A path cut to fit would name another file: a name too long is refused.
  if (!filer::copyText(env.vltiDir, init->installDir) ||
      !filer::copyText(env.vltiConfig, init->userOptionsFile) ||
      !filer::copyText(env.vltiLog, init->logDir) ||
      !filer::copyText(env.logName, init->errorLogName)) {
    filer::failNas("nasinit(): a path of the init record is too long for the API set-up.");
    return kNasRcInternal;
  }
  env.argv = init->argv;
  env.matchCaseSensitive = filer::kCaseSensitive;
  env.repeatSetUpAllowed = filer::kRepeatSetUpAllowed;
  // The library's own code goes back to the caller untranslated, unlike the plug-in's codes for
  // the checks above.
  int16_t rc = kvdSetUp(filer::kMultiThreaded, &env);
  if (rc != 0) filer::failNas("nasinit(): vltSetUP failed.  rc = %d", rc);
  return rc;
}

// The clean-up of one handle (close and termination): 0 for API handle 0;
// else the session ended and the slot freed (4106 when it was free already).
int16_t cleanUp(piNasGlobalObj* global, uint32_t apiHandle, uint32_t nasHandle) {
  // The control object made by piNasInit has API handle 0, so closing it reports success and
  // leaves its slot in use. For other handles the session is ended first, whatever then happens to
  // the slot. Both callers hold the global mutex.
  if (apiHandle == 0) return 0;
  vltTerminate(apiHandle);
  if (nasHandle > filer::kArrayMaxSlots) return kNasRcBadHandle;
  return global->AccessctrlObj()->DeleteItem(static_cast<int16_t>(nasHandle)) == 0
             ? 0
             : kNasRcBadHandle;
}

}  // namespace

// Works before piNasInit, since it makes the global object itself if need be. The request block is
// not read.
int16_t piQueryApp(piQueryAppIn_t*, piQueryAppOut_t* out) {
  if (out == nullptr) return failCode("nasqapp(): %s", kNasRcInternal);
  memset(out, 0, sizeof *out);
  out->stVersion = filer::kQueryOutVersion;
  piNasGlobalObj* global = globalObject();
  if (global == nullptr) return failCode("nasqapp(): %s", kNasRcNoMemory);
  volume::putText(out->piName, filer::kPluginName);
  volume::putText(out->libName, filer::kLibraryName);
  std::string stars(filer::kDescriptionStars, '*');
  // The title ends in its own newline, so the format needs none before the closing row of stars.
  snprintf(out->description, sizeof out->description, "%s\n%s%s", stars.c_str(),
           filer::kDescriptionTitle, stars.c_str());
  piVersion_t version = global->GetLibVer();
  out->version = version.version;
  out->release = version.release;
  out->level = version.level;
  out->funcMap = global->GetFuncMap();
  out->piType = kPiTypeNas;
  out->specificBlock = nullptr;
  out->sublevel = 0;
  volume::putText(out->versionText, filer::kVersionText);
  return 0;
}

int16_t piNasInit(void* in, void* out) {
  auto* initOut = static_cast<piNasInitOut_t*>(out);
  // The answer's version is written before any check, so a refused call still returns a block with
  // its version set.
  if (initOut != nullptr) initOut->stVersion = filer::kOutVersion;
  auto* generic = static_cast<piInitIn_t*>(in);
  if (generic == nullptr || generic->initArg == nullptr)
    return failCode("piNasInit(): %s", kNasRcInternal);
  const auto* init = static_cast<const piNasInitIn_t*>(generic->initArg);
  if (init->stVersion > filer::kNewestInVersion)
    return failCode("piNasInit(): %s", kNasRcStructVersion);
  piNasGlobalObj* global = globalObject();
  if (global == nullptr) return failCode("nasinit(): %s", kNasRcNoMemory);
  kvdApiVersionEx api{};
  api.stVersion = 2;
  vltQueryApiVersionEx(&api);
  // The API library is tested on every call, even when the plug-in is already initialised: level
  // 6.1.4 gives 614 and is refused, 6.1.5 gives 615 and passes.
  if (piVersionNumber(api.version, api.release, api.level) < filer::kApiLevelRequired)
    return failCode("piNasInit(): %s", kNasRcApiLevel);
  // A repeated init stops here, so the API is not set up twice and no second init slot is taken.
  if (global->GetInitialized() == 1) return 0;
  // The flag is set only once everything below has worked: a refused or
  // failed init leaves the next one to try again.
  piVersion_t caller{init->clientVersion, init->clientRelease, init->clientLevel};
  if (global->CmppiNasLibVer(caller) != 0) return failCode("nasinit(): %s", kNasRcLibVersion);
  if (initOut != nullptr) {
    piVersion_t ours = global->GetLibVer();
    // The three parts are packed into one number: 6.1.5 is reported as 615.
    initOut->libVersion =
        static_cast<uint16_t>(piVersionNumber(ours.version, ours.release, ours.level));
  }
  int16_t rc = setUpApi(init);
  if (rc != 0) return rc;
  NasCtrlObject templ{};
  // There is no session yet. The zero also tells cleanUp that there is nothing to terminate.
  templ.apiHandle = 0;
  templ.opKind = filer::kOpInit;
  templ.queryType = filer::kQueryNone;
  if (insertNasCtrlObj(templ, "nasinit", &rc) < 0) return rc;
  global->SetInitialized(1);
  return 0;
}

int16_t piNasOpen(void* in, void* out) {
  auto* openOut = static_cast<piNasOpenOut*>(out);
  if (openOut != nullptr) openOut->stVersion = filer::kOutVersion;
  const auto* openIn = static_cast<const piNasOpenIn*>(in);
  if (openIn == nullptr || openOut == nullptr) return failCode("piNasOpen(): %s", kNasRcInternal);
  if (openIn->stVersion > filer::kNewestInVersion)
    return failCode("piNasOpen(): %s", kNasRcStructVersion);
  piNasGlobalObj* global = piNasglobalObjP.load();
  // Opening does not make the global object; a piNasInit that succeeded must come first.
  if (global == nullptr || global->GetInitialized() != 1)
    return failCode("nasopen(): %s", kNasRcInternal);

  // Lives until the function returns, so the pointers stored in initIn stay valid through
  // kvdInitEx and the passwords are wiped on each return after this point.
  OpenTexts texts(*openIn);
  kvdInitExIn_t initIn{};
  initIn.stVersion = filer::kInitExVersion;
  initIn.apiVersion = global->GetApiVer();
  initIn.nodeName = texts.node;
  initIn.ownerName = texts.owner;
  initIn.nodePassword = texts.password;
  initIn.userName = texts.user;
  initIn.userPassword = texts.userPassword;
  initIn.applType = texts.appType;
  initIn.options = texts.options;
  initIn.dirDelimiter = '/';
  initIn.useUnicode = 0;
  initIn.crossPlatform = 1;
  kvdInitExOut_t initOut{};
  initOut.stVersion = 1;
  vltHandle_t apiHandle = 0;
  int16_t rc = kvdInitEx(&apiHandle, &initIn, &initOut);
  if (rc != 0) {
    filer::failNas("piNasOpen(): vltInitEx() failed.  rc = %d", rc);
    // A handle the library kept for a failed start is of no use to anyone.
    if (apiHandle != 0) vltTerminate(apiHandle);
    // The API's own code is returned, so a caller can tell a sign-on refusal from the plug-in's
    // errors.
    return rc;
  }
  NasCtrlObject templ{};
  templ.apiHandle = apiHandle;
  templ.opKind = filer::kOpOpened;
  templ.queryType = filer::kQueryJustOpened;
  int16_t index = insertNasCtrlObj(templ, "nasopen", &rc);
  if (index < 0) {
    // Without a control object no handle would lead to this session, so it is ended here to avoid
    // leaking it.
    vltTerminate(apiHandle);
    return rc;
  }
  // The slot index is the handle the caller passes to later calls; it is set only on success.
  openOut->handle = static_cast<uint32_t>(index);
  return 0;
}

int16_t piNasClose(void* in, void* out) {
  if (out != nullptr) static_cast<piNasVersionOut*>(out)->stVersion = filer::kOutVersion;
  const auto* closeIn = static_cast<const piNasHandleIn*>(in);
  if (closeIn == nullptr) return failCode("piNasClose(): %s", kNasRcInternal);
  if (closeIn->stVersion > filer::kNewestInVersion)
    return failCode("piNasClose(): %s", kNasRcStructVersion);
  NasCtrlObject* ctrl = nullptr;
  // Also covers the global object: a lookup succeeds only when the pointer was set, which is why
  // it is used below without a null test.
  int16_t rc = filer::checkHandle("piNasClose", closeIn->handle, &ctrl);
  if (rc != 0) return rc;
  piNasGlobalObj* global = piNasglobalObjP.load();
  if (global->LockMutex() != 0) {
    char text[kNasRcTextSize];
    filer::failNas("piNasClose(): %s rc = %d", filer::rcText(kNasRcDeadlock, text), kNasRcDeadlock);
    return kNasRcInternal;
  }
  // The API handle is passed by value, so it is read from the control object before the slot is
  // freed.
  rc = cleanUp(global, ctrl->apiHandle, closeIn->handle);
  global->UnLockMutex();
  if (rc != 0) {
    char text[kNasRcTextSize];
    filer::failNas("piNasClose(): %s  nasHandle = %d.", filer::rcText(rc, text),
                   static_cast<int>(closeIn->handle));
  }
  return rc;
}

// Ends the remaining sessions, then the API library, then the global object; without one the call
// does nothing. A later piNasInit starts afresh with a new object.
void piTerminate(void) {
  piNasGlobalObj* global = piNasglobalObjP.load();
  if (global == nullptr) return;
  DFcgArray* array = global->AccessctrlObj();
  // Starts at 1 because 0 is not a valid handle.
  for (uint32_t i = 1; i < array->Count(); ++i) {
    auto* ctrl = static_cast<NasCtrlObject*>(array->GetItem(static_cast<int16_t>(i)));
    // A free slot has no control object and is passed over.
    if (ctrl == nullptr) continue;
    if (global->LockMutex() != 0) continue;
    cleanUp(global, ctrl->apiHandle, i);
    global->UnLockMutex();
  }
  // Comes after the loop, since ending a session still needs the library.
  vltCleanUp(filer::kMultiThreaded);
  // The pointer is cleared before the delete, so a later load finds null and not a freed object.
  piNasglobalObjP.store(nullptr);
  delete global;
}
