/*
 * Takes volumes through the steps of a snapshot by calling the entry points of a loaded plug-in
 * and turning its raw codes into client codes. After init has made the plug-in object,
 * initializeSnapshot adds one record per volume, holding its own copies of the volume and options;
 * the set initialisation, pre-start, start and post-start steps then walk those records in that
 * order. A record's state tells how far its volume has come, while setState tells how far the
 * whole group has, and a step that the group has already reached returns 0 without calling the
 * plug-in. Failures are logged with the error text that the plug-in gives for the handle.
 */
#include "common/sources/pi_snapshot.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_records.h"
#include "common/platform/client_util.h"
#include "common/platform/files.h"
#include "common/platform/plugin_table.h"
#include "common/platform/process.h"
#include "common/platform/threads.h"
#include "common/sources/snap_volume_list.h"
#include "common/sources/sources_constants.h"

namespace {

// Used as the raw code where a plug-in lacks an entry point, so a missing function goes through
// the same mapping as a failed call.
constexpr int kRawMissingEntry = sources::kSnapRawMissingEntry;

struct RcPair {
  int raw;
  int client;
};
// Searched from the front by raw code. Raw 9 maps to 0, so callers treat it as success. A code
// with no row, such as 20, becomes 653, the same as raw 5.
constexpr RcPair kRcMap[] = {
    {-1, -1},  {0, 0},     {1, 102},  {2, 109},  {3, 651},  {4, 652},  {5, 653},
    {6, 654},  {7, 659},   {8, 660},  {9, 0},    {10, 163}, {11, 162}, {12, 114},
    {13, 661}, {14, 656},  {15, 657}, {16, 658}, {17, 655}, {18, 662}, {19, 663},
    {21, 671}, {22, 673},  {26, 675}, {27, 676}, {28, 677}, {30, 268}, {32, 650},
    {33, 6122}, {34, 679}, {35, 680}, {36, 681}, {37, 6129}, {38, 683}};
constexpr int kRcUnlisted = 653;

const char* providerName(uint8_t provider) {
  switch (provider) {
    case 1: return "Quasnap";
    case 2: return "LINUX LVM";
    case 3: return "VSS";
    case 6: return "Ixora ZFX2";
    case 13: return "NONE";
    default: return "Unknown";
  }
}

const char* orNone(const char* text, const char* none) {
  return text != nullptr && text[0] != '\0' ? text : none;
}

// The result is never null, so it can go straight to a %s even for a record without a volume or
// name.
const char* volumeName(const snapControl* rec) {
  return rec->volume != nullptr ? orNone(rec->volume->srcVolName, "") : "";
}

// A tracked copy of text (null stays null): false when memory runs out.
bool dupText(const char* text, char** out) {
  *out = nullptr;
  // A null source counts as success, so optional texts can be copied without a test of their own;
  // false means only that memory ran out.
  if (text == nullptr) return true;
  size_t n = strlen(text) + 1;
  *out = static_cast<char*>(vltMalloc(n, __FILE__, __LINE__));
  if (*out == nullptr) return false;
  memcpy(*out, text, n);
  return true;
}

// Takes the pointer by reference and nulls it, so freeing the same field twice is harmless and the
// field can be filled again.
void freeText(char*& text) {
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  text = nullptr;
}

// Also works on a half-filled block, as long as the texts not yet copied are null. The caller's
// own pointer is not cleared.
void freeOptions(kvdSnapshotOptions_t* options) {
  if (options == nullptr) return;
  freeText(options->cacheLocation);
  freeText(options->preSnapshotCmd);
  freeText(options->postSnapshotCmd);
  vltFree(options, __FILE__, __LINE__);
}

// The record comes from new and its texts from the tracked allocator, so each goes back its own
// way. Call this directly only for a record that is not in the item list; a listed one goes
// through CleanSnapControl, which respects other holders.
void freeRecord(snapControl* rec) {
  freeSnapList(rec->volume, 1);
  freeOptions(rec->options);
  freeText(rec->snapVolName);
  freeText(rec->name2);
  freeText(rec->name3);
  freeText(rec->name4);
  delete rec;
}

void traceOptions(const kvdSnapVolumeList_t* volume, const kvdSnapshotOptions_t* o) {
  if (!TR_SNAPSHOT) return;
  trPrintf(__FILE__, __LINE__,
           "PrepareForSnapshot(): volume %s target %s cache size %u cache location %s\n",
           orNone(volume->srcVolName, ""), orNone(volume->tgtVolName, "<default>"), o->cacheSize,
           orNone(o->cacheLocation, "<none>"));
  trPrintf(__FILE__, __LINE__,
           "PrepareForSnapshot(): pre-snapshot command %s post-snapshot command %s\n",
           orNone(o->preSnapshotCmd, "<none>"), orNone(o->postSnapshotCmd, "<none>"));
  trPrintf(__FILE__, __LINE__,
           "PrepareForSnapshot(): idle wait %u minimum %u (set %d) retries %u type %u\n",
           o->fsIdleWait, o->idleWaitMin, o->idleMinSet, o->idleRetries, o->snapshotType);
}

void traceCriteria(const char* which, const piSnapCriteria_t* c) {
  if (TR_SNAPSHOT)
    trPrintf(__FILE__, __LINE__,
             "matchPluginCriteria(): %s stVersion %u stackPos %d snapProvider %d funcMap 0x%x "
             "fsMap 0x%x\n",
             which, c->stVersion, c->stackPos, c->snapProvider, c->funcMap, c->fsMap);
}

}  // namespace

// The two test switches replace the default delay and retry count for this object. The retry count
// is held in eight bits, so a switch value of 256 would give 0 retries.
DccPISnapshot::DccPISnapshot()
    : retryDelay(TEST_SETVSSDELAY.on ? TEST_SETVSSDELAY.value : sources::kSnapRetryDelaySeconds),
      maxRetries(TEST_SETVSSMAXRETRY.on ? static_cast<uint8_t>(TEST_SETVSSMAXRETRY.value)
                                        : sources::kSnapMaxRetries) {}

DccPISnapshot::~DccPISnapshot() { ReleaseResources(); }

int DccPISnapshot::mapSnapshotRc(int raw) {
  for (const RcPair& p : kRcMap)
    if (p.raw == raw) return p.client;
  return kRcUnlisted;
}

// Does its work once: an initialised object returns 0 without looking at the new handle. The
// handle and the flag are set last, so a failed call leaves the object uninitialised, and a later
// call reuses the item list if that was already made.
int DccPISnapshot::init(uint16_t handle, void* initArg, void* initOut) {
  lock();
  if (initialised) return returnUnlocked(0);
  piType = kPiTypeSnapshot;
  if (!supported) return returnUnlocked(kPiRcTypeUnsupported);
  if (itemList == nullptr) {
    // The list is given the counted release, not a plain delete, so a record taken out of it
    // survives while someone else still holds it.
    itemList = new (std::nothrow) DFcgLinkedList(CleanSnapControl);
    if (itemList == nullptr) return returnUnlocked(102);
  }
  if (plugin == nullptr) {
    piInitIn_t in;
    memset(&in, 0, sizeof in);
    in.stVersion = 1;
    in.clientUtil = ClientUtilP;
    in.initArg = initArg;
    piInitOut_t out;
    memset(&out, 0, sizeof out);
    out.stVersion = 1;
    int code = 0;
    plugin = new_PiObj(getPiGlobalTableHandle(), handle, &in, &out, &code);
    if (plugin == nullptr || code != 0) return returnUnlocked(mapSnapshotRc(code));
    // The caller's block must have room for a piInitOut_t. It is filled only when this call makes
    // the plug-in object, and stays untouched on failure.
    if (initOut != nullptr) memcpy(initOut, &out, sizeof out);
  }
  piHandle = handle;
  setInit(1);
  return returnUnlocked(0);
}

int DccPISnapshot::matchPluginCriteria(const void* requested, const void* available) {
  if (requested == nullptr || available == nullptr) {
    if (TR_SNAPSHOT) trPrintf(__FILE__, __LINE__, "matchPluginCriteria(): a block is missing\n");
    return 0;
  }
  const auto* r = static_cast<const piSnapCriteria_t*>(requested);
  const auto* a = static_cast<const piSnapCriteria_t*>(available);
  traceCriteria("requested", r);
  traceCriteria("available", a);
  // Versions must be equal, and a requested stack position or provider of 0 accepts any. For the
  // maps, every requested bit must be available: a request of 0x5 fits 0x7, since 0x7 & 0x5 is
  // 0x5, but not 0x4, which leaves only 0x4.
  return r->stVersion == a->stVersion && (r->stackPos == 0 || r->stackPos == a->stackPos) &&
                 (r->snapProvider == 0 || r->snapProvider == a->snapProvider) &&
                 (a->funcMap & r->funcMap) == r->funcMap && (a->fsMap & r->fsMap) == r->fsMap
             ? 1
             : 0;
}

void* DccPISnapshot::copyPluginCriteria(const void* available) {
  if (available == nullptr) return nullptr;
  // Allocated with the tracked allocator because cleanUpPluginInfo releases the criteria with
  // vltFree.
  void* copy = vltMalloc(sizeof(piSnapCriteria_t), __FILE__, __LINE__);
  if (copy != nullptr) memcpy(copy, available, sizeof(piSnapCriteria_t));
  return copy;
}

void DccPISnapshot::cleanUpPluginInfo(void* item) {
  auto* info = static_cast<pluginInfo*>(item);
  if (info == nullptr) return;
  if (info->criteria != nullptr) vltFree(info->criteria, __FILE__, __LINE__);
  vltFree(info, __FILE__, __LINE__);
}

// All or nothing: the two output pointers are written only once both copies are complete, and then
// belong to the caller. On failure whatever was copied is freed here and the outputs keep their
// old values.
int DccPISnapshot::PrepareForSnapshot(kvdSnapVolumeList_t* volume, kvdSnapshotOptions_t* options,
                                      kvdSnapVolumeList_t** volumeCopy,
                                      kvdSnapshotOptions_t** optionsCopy) {
  if (volume == nullptr || options == nullptr || volumeCopy == nullptr || optionsCopy == nullptr)
    return 109;
  kvdSnapVolumeList_t* vol = nullptr;
  int rc = CopySnapList(volume, &vol, 0);
  if (rc != 0) {
    if (TR_SNAPSHOT)
      trPrintf(__FILE__, __LINE__, "PrepareForSnapshot(): the volume list copy gave %d\n", rc);
    return rc;
  }
  // The zeroed block makes the text pointers null from the start, which lets freeOptions clean up
  // when a later text copy fails.
  auto* o = static_cast<kvdSnapshotOptions_t*>(
      vltCalloc(1, sizeof(kvdSnapshotOptions_t), __FILE__, __LINE__));
  if (o == nullptr) {
    freeSnapList(vol, 1);
    return 102;
  }
  // Copied field by field, because the texts need copies of their own that outlive the caller's
  // block. A field added to the options must be added here as well, or the copy holds 0 for it.
  o->version = options->version;
  o->cacheSize = options->cacheSize;
  o->fsIdleWait = options->fsIdleWait;
  o->idleWaitMin = options->idleWaitMin;
  o->idleMinSet = options->idleMinSet;
  o->idleRetries = options->idleRetries;
  o->snapshotType = options->snapshotType;
  if (!dupText(options->cacheLocation, &o->cacheLocation) ||
      !dupText(options->preSnapshotCmd, &o->preSnapshotCmd) ||
      !dupText(options->postSnapshotCmd, &o->postSnapshotCmd)) {
    freeOptions(o);
    freeSnapList(vol, 1);
    return 102;
  }
  traceOptions(volume, o);
  *volumeCopy = vol;
  *optionsCopy = o;
  return 0;
}

void DccPISnapshot::CleanSnapControl(void* record) {
  auto* rec = static_cast<snapControl*>(record);
  // fetch_sub gives the count before the subtraction, so 1 marks the last holder. With two holders
  // the first call only lowers the count to 1, and the second frees the record.
  if (rec != nullptr && rec->holders.fetch_sub(1) == 1) freeRecord(rec);
}

void DccPISnapshot::dropRecord(snapControl* record) { CleanSnapControl(record); }

// Counts by walking the list under the lock, and gives 0 before init has made the list. The inner
// block ends the iterator's life before the lock is released.
uint32_t DccPISnapshot::itemCount() {
  if (itemList == nullptr) return 0;
  lock();
  uint32_t n = 0;
  {
    DFcgLinkedListIterator it(itemList);
    for (it.First(); !it.IsDone(); it.Next()) ++n;
  }
  unlock();
  return n;
}

// Calls once, then again while the plug-in reports busy, at most maxRetries more times. With a
// limit of 3 and a plug-in that stays busy there are four calls and three waits, and the mapped
// busy code is returned. A lock held by the caller stays held during the waits. The callable must
// return a raw code, since the mapping is done here.
template <typename Call>
int DccPISnapshot::retried(const char* what, Call call) {
  int raw = call();
  for (uint8_t tries = 0; raw == sources::kSnapRawBusy && tries < maxRetries; ++tries) {
    if (TR_SNAPSHOT)
      trPrintf(__FILE__, __LINE__, "%s: the plug-in is busy; retry %d in %u seconds\n", what,
               tries + 1, retryDelay);
    // Sent before the sleep, with the delay in seconds as its value, so the wait can be shown
    // while it lasts.
    reportStatus(sources::kSnapStatusWait, static_cast<int32_t>(retryDelay), nullptr);
    psSuspendCPU(static_cast<int>(retryDelay));
    raw = call();
  }
  return mapSnapshotRc(raw);
}

void DccPISnapshot::reportStatus(int32_t subCode, int32_t value, const char* text) {
  if (cb == nullptr || cb->routine == nullptr) return;
  statusRec_t rec;
  memset(&rec, 0, sizeof rec);
  rec.lead1 = 1;
  rec.lead2 = 0;
  rec.kind = subCode;
  rec.value = value;
  rec.text = text;
  // The record lives on this stack frame and its text is borrowed, so the callback must use both
  // before it returns. The status code tells it that the item pointer is really a status record.
  cb->routine(sources::kSnapCbStatus, reinterpret_cast<TxnBlock*>(&rec), cb->tasklet);
}

// Takes over the text and frees it, so the caller must not touch it afterwards. A null text, when
// no message could be built, is accepted. The text is logged whether or not it is shown.
void DccPISnapshot::showAndLog(char* text, bool show) {
  if (text == nullptr) return;
  if (show) reportStatus(sources::kSnapStatusText, 0, text);
  LogMsg(text);
  vltFree(text, __FILE__, __LINE__);
}

// The line comes from the caller so that the message points at the failed step rather than at this
// helper. If the plug-in has no error entry, the zeroed block yields an empty text and the message
// is still written.
void DccPISnapshot::logFailure(const char* function, uint32_t handle, int rc, int line,
                               bool show) {
  kvdSnapshotErrorInfo_t info;
  memset(&info, 0, sizeof info);
  getSnapshotErrorInfo(handle, &info);
  // The plug-in fills this array, so the last byte is forced to zero before the text is used as a
  // string.
  info.errorText[sizeof info.errorText - 1] = '\0';
  char* text = nullptr;
  nlMessage(text, sources::kSnapMsgUnexpected, function, info.errorText, rc, __FILE__, line);
  showAndLog(text, show);
}

int DccPISnapshot::getSnapshotErrorInfo(uint32_t handle, kvdSnapshotErrorInfo_t* info) {
  if (!usable()) return 115;
  if (info == nullptr) return 109;
  auto fn = snapEntry<kvdSnapshotGetErrorInfo_t>(plugin, kSnapSlotErrorInfo);
  int rc = mapSnapshotRc(fn != nullptr ? fn(handle, info) : kRawMissingEntry);
  // The precision limits the print to the array's size, because the text has not been given a
  // terminator at this point.
  if (TR_SNAPSHOT)
    trPrintf(__FILE__, __LINE__, "getSnapshotErrorInfo(%u): %d '%.*s'\n", handle, rc,
             static_cast<int>(sizeof info->errorText), info->errorText);
  return rc;
}

// Registers one volume and initialises its snapshot. A volume name may have only one live record:
// an earlier one blocks the call with -1 unless it is terminated, in which case it is replaced. A
// failure after the new record is made removes that record again.
int DccPISnapshot::initializeSnapshot(kvdSnapVolumeList_t* volume, kvdSnapshotOptions_t* options,
                                      uint32_t* handle) {
  if (volume == nullptr || options == nullptr || handle == nullptr) return 109;
  if (!usable()) return 115;
  auto* rec = new (std::nothrow) snapControl();
  if (rec == nullptr) return 102;
  int rc = PrepareForSnapshot(volume, options, &rec->volume, &rec->options);
  if (rc != 0) {
    freeRecord(rec);
    return rc;
  }
  lock();
  DccPISnapshotVolNameCompare byName;
  const char* name = rec->volume != nullptr ? rec->volume->srcVolName : nullptr;
  auto* old = static_cast<snapControl*>(name != nullptr ? findListItem(name, &byName) : nullptr);
  if (old != nullptr) {
    if (old->state.load() != kSnapStateTerminated) {
      if (TR_SNAPSHOT)
        trPrintf(__FILE__, __LINE__, "initializeSnapshot(): %s has an active snapshot\n", name);
      freeRecord(rec);
      return returnUnlocked(-1);
    }
    psThreadDelay(sources::snapWaitMs());
    DFccAbstractCompare samePointer;
    delListItem(old, &samePointer);
  }
  rc = addListItem(rec);
  // The list did not take the record, so it is still owned here and is freed directly.
  if (rc != 0) {
    freeRecord(rec);
    return returnUnlocked(rc);
  }
  auto fn = snapEntry<kvdInitializeSnapshot_t>(plugin, kSnapSlotInitialize);
  rc = mapSnapshotRc(fn != nullptr ? fn(rec->volume, rec->options, kSnapModeSingle, handle, 0)
                                   : kRawMissingEntry);
  if (rc == 0) {
    rec->state.store(kSnapStateInit);
    rec->handle = *handle;
    snapshotType = options->snapshotType;
  } else {
    // The list owns the record by now, so it is taken out through the list; calling freeRecord
    // here would leave the list with a dangling pointer.
    DFccAbstractCompare samePointer;
    delListItem(rec, &samePointer);
  }
  return returnUnlocked(rc);
}

// Initialises all records in two passes: the first gets a handle for each, the second calls again
// with that handle. In set mode the passes are framed by set calls with phase 0 and phase 1, and a
// failure in the first pass ends the step. Otherwise a failing volume just keeps its code in
// lastRc and the rest go on. Needs at least one record, else 113.
int DccPISnapshot::initializeSnapshotSet(uint32_t setArg, uint32_t* setHandleP) {
  if (!usable()) return 113;
  lock();
  if (setState == kSnapStateInit) return returnUnlocked(0);
  uint32_t count = itemCount();
  if (count == 0) {
    if (TR_SNAPSHOT)
      trPrintf(__FILE__, __LINE__, "initializeSnapshotSet(): called out of sequence\n");
    return returnUnlocked(113);
  }
  // A caller without interest in the set handle gets a local one, so the code below can use the
  // pointer without testing it.
  uint32_t noSet = 0;
  if (setHandleP == nullptr) setHandleP = &noSet;
  auto initSet = snapEntry<kvdInitializeSnapshotSet_t>(plugin, kSnapSlotInitializeSet);
  auto initOne = snapEntry<kvdInitializeSnapshot_t>(plugin, kSnapSlotInitialize);
  // The blocks are built inside the retried call, so a retry starts from clean ones and not from
  // what a busy call left behind.
  auto setCall = [&](int phase) {
    return retried("kvdInitializeSnapshotSet", [&]() -> int {
      if (initSet == nullptr) return kRawMissingEntry;
      kvdSnapshotSetInfo_t info;
      memset(&info, 0, sizeof info);
      kvdSnapshotOptions_t o;
      memset(&o, 0, sizeof o);
      o.setArg = setArg;
      return initSet(&info, &o, phase, setHandleP);
    });
  };
  int rc = 0;
  if (setMode && (rc = setCall(0)) != 0) return returnUnlocked(rc);
  // Read after the phase 0 call, which is given the pointer and can store the set's handle there.
  // Reading it earlier would hand the volumes the old value.
  const uint32_t setValue = *setHandleP;
  // Makes one call for one record and stores the outcome in it. A failure resets the state and
  // handle, so the later steps, which look for an initialised record, pass it over.
  auto pass = [&](snapControl* rec, int mode, uint32_t* handleP) {
    int r = retried("kvdInitializeSnapshot", [&]() -> int {
      return initOne != nullptr ? initOne(rec->volume, rec->options, mode, handleP, setValue)
                                : kRawMissingEntry;
    });
    if (r == 0) {
      rec->state.store(kSnapStateInit);
      rec->handle = *handleP;
      rec->lastRc.store(0);
      rec->initInSet = 1;
    } else {
      rec->state.store(kSnapStateNone);
      rec->handle = 0;
      rec->lastRc.store(r);
      rec->initInSet = 0;
    }
    return r;
  };
  for (uint32_t i = 0; i < count; ++i) {
    auto* rec = static_cast<snapControl*>(getListItem(i));
    if (rec == nullptr) break;
    uint32_t h = 0;
    rc = pass(rec, kSnapModeSetFirst, &h);
    if (rc != 0 && setMode) return returnUnlocked(rc);
  }
  for (uint32_t i = 0; i < count; ++i) {
    auto* rec = static_cast<snapControl*>(getListItem(i));
    if (rec == nullptr) break;
    // Volumes that failed in the first pass have no handle to continue with.
    if (rec->lastRc.load() != 0 || rec->state.load() != kSnapStateInit) continue;
    if (rec->provider != 4) {
      char* text = nullptr;
      nlMessage(text, sources::kSnapMsgTaken, volumeName(rec), providerName(rec->provider));
      if (text != nullptr) {
        reportStatus(sources::kSnapStatusText, 0, text);
        vltFree(text, __FILE__, __LINE__);
      }
    }
    // The first pass's handle goes in as the starting value, and whatever the plug-in leaves there
    // becomes the record's handle.
    uint32_t h = rec->handle;
    rc = pass(rec, kSnapModeSetSecond, &h);
  }
  setState = kSnapStateInit;
  if (setMode) {
    int r = setCall(1);
    if (r != 0) return returnUnlocked(r);
  }
  return returnUnlocked(rc);
}

// The common entry check of the pre-start, start and post-start steps. Any result but kStepGoOn is
// the caller's return value, including 0 when the group is already at or past the step. It relies
// on the state constants rising in step order, and sets the count only when the checks before it
// pass.
int DccPISnapshot::stepGate(const void* data, uint8_t reached, uint32_t* count) {
  if (data == nullptr) return 109;
  if (!usable()) return 115;
  if (setState >= reached) return 0;
  *count = itemCount();
  return *count == 0 ? 113 : kStepGoOn;
}

// A nonzero handle pre-starts that one record and leaves setState alone; handle 0 takes them all.
// The loop stops at the first failure and setState does not move, so the step can be repeated: if
// the second of three volumes fails, the next call skips the first, already pre-started, and tries
// the second again.
int DccPISnapshot::preStartSnapshot(uint32_t handle, kvdSnapshotData_t* data) {
  uint32_t count = 0;
  int gate = stepGate(data, kSnapStatePreStarted, &count);
  if (gate != kStepGoOn) return gate;
  auto fn = snapEntry<kvdPreStartSnapshot_t>(plugin, kSnapSlotPreStart);
  auto call = [&](uint32_t h) {
    return mapSnapshotRc(fn != nullptr ? fn(h, data) : kRawMissingEntry);
  };
  if (handle != 0) {
    snapControl* rec = findSnapControl(handle);
    if (rec == nullptr || rec->state.load() != kSnapStateInit) return 115;
    int rc = call(handle);
    if (rc == 0) rec->state.store(kSnapStatePreStarted);
    return rc;
  }
  for (uint32_t i = 0; i < count; ++i) {
    auto* rec = static_cast<snapControl*>(getListItem(i));
    if (rec == nullptr) break;
    if (rec->state.load() != kSnapStateInit) {
      if (TR_SNAPSHOT)
        trPrintf(__FILE__, __LINE__, "preStartSnapshot(): %s skipped in state %d\n",
                 volumeName(rec), rec->state.load());
      continue;
    }
    int rc = call(rec->handle);
    if (rc == 0) {
      rec->state.store(kSnapStatePreStarted);
      continue;
    }
    // A failed pre-snapshot command gets a message naming the volume; for other codes the
    // plug-in's own error text is fetched.
    if (rc == sources::kSnapRcPreCmd) {
      char* text = nullptr;
      nlMessage(text, sources::kSnapMsgPreCmdFailed, volumeName(rec));
      showAndLog(text, true);
    } else {
      logFailure("preStartSnapshot", rec->handle, rc, __LINE__, true);
    }
    return rc;
  }
  setState = kSnapStatePreStarted;
  return 0;
}

namespace {
// Copies a name of the plug-in's data record into *field unless it is set.
bool takeName(char*& field, const char* name) {
  // The first name found is kept, so a record that already has one is not overwritten, and an
  // empty name is no failure.
  if (field != nullptr || name[0] == '\0') return true;
  // The source must be a full array of kSnapNameSize bytes. The local copy can be terminated
  // without changing the plug-in's record.
  char bounded[kSnapNameSize];
  memcpy(bounded, name, sizeof bounded);
  bounded[sizeof bounded - 1] = '\0';
  return dupText(bounded, &field);
}
}  // namespace

// Starts all waiting records whatever handle is passed, as the handle is only traced. The plug-in
// fills a block allocated here; the caller's data is tested for null and otherwise left alone. It
// stops at the first failure, with the records started so far keeping their started state.
int DccPISnapshot::startSnapshot(uint32_t handle, kvdSnapshotData_t* data) {
  uint32_t count = 0;
  int gate = stepGate(data, kSnapStateStarted, &count);
  if (gate != kStepGoOn) return gate;
  if (TR_SNAPSHOT) trPrintf(__FILE__, __LINE__, "startSnapshot(%u): every snapshot\n", handle);
  auto* local = static_cast<kvdSnapshotData_t*>(
      vltCalloc(1, sizeof(kvdSnapshotData_t), __FILE__, __LINE__));
  if (local == nullptr) return 102;
  local->version = 2;
  local->innerVersion = 1;
  auto fn = snapEntry<kvdStartSnapshot_t>(plugin, kSnapSlotStart);
  // Frees the local block and passes the code through, so the returns from here on must go through
  // it.
  auto done = [local](int rc) {
    vltFree(local, __FILE__, __LINE__);
    return rc;
  };
  // In set mode one call with the set handle comes first, retried while busy. The loop below still
  // calls the plug-in for each record, and those calls are not retried.
  if (setMode) {
    int rc = retried("kvdStartSnapshot", [&]() -> int {
      return fn != nullptr ? fn(setHandle, local) : kRawMissingEntry;
    });
    if (rc != 0) return done(rc);
  }
  for (uint32_t i = 0; i < count; ++i) {
    auto* rec = static_cast<snapControl*>(getListItem(i));
    if (rec == nullptr) return done(115);
    uint8_t state = rec->state.load();
    // Both states are accepted, so a volume can be started without having been pre-started.
    if (state != kSnapStateInit && state != kSnapStatePreStarted) continue;
    int rc = mapSnapshotRc(fn != nullptr ? fn(rec->handle, local) : kRawMissingEntry);
    if (rc != 0) {
      logFailure("startSnapshot", rec->handle, rc, __LINE__, false);
      return done(rc);
    }
    if (psValidOsLevel() == 1 && (rc = startSnapshotCB(rec->handle, rec)) != 0) return done(rc);
    rec->state.store(kSnapStateStarted);
    local->snapVolName[kSnapNameSize - 1] = '\0';
    if (local->snapVolName[0] != '\0') {
      freeText(rec->snapVolName);
      // The plug-in has already started this snapshot, so it is shut down before the memory error
      // is returned; otherwise it would go on running while the caller sees a failure.
      if (!dupText(local->snapVolName, &rec->snapVolName)) {
        shutdownSnapshot(rec->handle, 1, 0);
        return done(102);
      }
    }
    if (!takeName(rec->name2, local->name2) || !takeName(rec->name3, local->name3) ||
        !takeName(rec->name4, local->name4)) {
      shutdownSnapshot(rec->handle, 1, 0);
      return done(102);
    }
  }
  setState = kSnapStateStarted;
  return done(0);
}

// Unlike the earlier steps, handle 0 does not stop at a failure: the remaining volumes are still
// handled and the first error is returned. Results of 0, 661 and 653 give 661.
int DccPISnapshot::postStartSnapshot(uint32_t handle, kvdSnapshotData_t* data) {
  uint32_t count = 0;
  int gate = stepGate(data, kSnapStatePostStarted, &count);
  if (gate != kStepGoOn) return gate;
  auto fn = snapEntry<kvdPostStartSnapshot_t>(plugin, kSnapSlotPostStart);
  auto call = [&](snapControl* rec, uint32_t h) {
    if (rec->options == nullptr || rec->options->preSnapshotCmd == nullptr) data->flag = 0;
    return mapSnapshotRc(fn != nullptr ? fn(h, data) : kRawMissingEntry);
  };
  if (handle != 0) {
    snapControl* rec = findSnapControl(handle);
    if (rec == nullptr) return 115;
    // With a zero flag the record must be started. A nonzero flag lets the call through in other
    // states too, and if it is still set afterwards the record's state is not moved.
    if (data->flag == 0 && rec->state.load() != kSnapStateStarted) return 115;
    int rc = call(rec, handle);
    if (rc == 0 && data->flag == 0) rec->state.store(kSnapStatePostStarted);
    return rc;
  }
  int first = 0;
  for (uint32_t i = 0; i < count; ++i) {
    auto* rec = static_cast<snapControl*>(getListItem(i));
    if (rec == nullptr) break;
    if (rec->state.load() != kSnapStateStarted) continue;
    int rc = call(rec, rec->handle);
    if (rc != 0) {
      if (rc == sources::kSnapRcPostCmd) {
        char* text = nullptr;
        nlMessage(text, sources::kSnapMsgPostCmdFailed, volumeName(rec));
        showAndLog(text, true);
      } else {
        logFailure("postStartSnapshot", rec->handle, rc, __LINE__, false);
      }
      if (first == 0) first = rc;
    }
    // Set after a failure as well, so a repeated step does not run the volume again.
    rec->state.store(kSnapStatePostStarted);
  }
  setState = kSnapStatePostStarted;
  return first;
}

namespace {
// Sizes in 32-bit words, not bytes: 17 words are 68 bytes. The caller's blocks must be at least
// this large for the codes that copy them whole.
constexpr int kActionIn01Words = 17;
constexpr int kActionOut01Words = 8;
constexpr int kActionIn3Words = 3;
constexpr int kActionOut3Words = 6;
constexpr int kRawActionWarning = 36;
constexpr int kRcActionWarning = 681;
constexpr int kRcActionQuiet = 6129;

// The request's input and output blocks of an action code: false for a code
// the object does not know.
struct ActionBlocks {
  uint32_t* in = nullptr;
  uint32_t* out = nullptr;
  // False while the pointers are the caller's own, so the destructor leaves them alone.
  bool own = false;
  ~ActionBlocks() {
    if (!own) return;
    if (in != nullptr) vltFree(in, __FILE__, __LINE__);
    if (out != nullptr) vltFree(out, __FILE__, __LINE__);
  }
};

// Gives 0 with the blocks ready, 102 without memory, 109 when a code that copies its input gets
// none, and 115 for an unknown code.
int buildAction(uint8_t code, void* input, void* output, ActionBlocks* b) {
  const auto* from = static_cast<const uint32_t*>(input);
  auto words = [](int n) {
    return static_cast<uint32_t*>(vltCalloc(n, sizeof(uint32_t), __FILE__, __LINE__));
  };
  switch (code) {
    case 0:
    case 1:
      // Set before the allocations, so that if only one of them succeeds, the destructor still
      // frees it.
      b->own = true;
      b->in = words(kActionIn01Words);
      b->out = words(kActionOut01Words);
      if (b->in == nullptr || b->out == nullptr) return 102;
      if (from == nullptr) return 109;
      if (code == 1) {
        memcpy(b->in, from, kActionIn01Words * sizeof(uint32_t));
        // Only the low byte of this word is passed on: 0x1234 becomes 0x34.
        b->in[11] &= 0xFF;
      } else {
        // Code 0 hands over just words 0, 2 and 7, and the others stay 0. Of word 0 the low 16
        // bits count, so 0x12345 becomes 0x2345.
        b->in[0] = from[0] & 0xFFFF;
        b->in[2] = from[2];
        b->in[7] = from[7];
      }
      return 0;
    case 3:
      b->own = true;
      b->in = words(kActionIn3Words);
      b->out = words(kActionOut3Words);
      if (b->in == nullptr || b->out == nullptr) return 102;
      if (from == nullptr) return 109;
      memcpy(b->in, from, kActionIn3Words * sizeof(uint32_t));
      return 0;
    // The caller's blocks go to the plug-in directly. Null is accepted here, and nothing has to be
    // copied back afterwards.
    case 4:
      b->in = static_cast<uint32_t*>(input);
      b->out = static_cast<uint32_t*>(output);
      return 0;
    default:
      if (TR_SNAPSHOT) trPrintf(__FILE__, __LINE__, "snapshotAction(): invalid action type %u\n", code);
      return 115;
  }
}

// A null output means that the caller does not want the result. Otherwise it needs room for six
// words with code 3 and eight with 0 or 1; the upper bits of the first word are cleared after the
// copy.
void copyActionOutput(uint8_t code, const uint32_t* from, void* output) {
  auto* to = static_cast<uint32_t*>(output);
  if (to == nullptr || code == 4) return;
  if (code == 3) {
    memcpy(to, from, kActionOut3Words * sizeof(uint32_t));
    to[0] &= 0xFFFF;
    return;
  }
  memcpy(to, from, kActionOut01Words * sizeof(uint32_t));
  to[0] &= 0xFF;
}
}  // namespace

// Runs one action on a snapshot that has been initialised and not yet terminated. Without any
// records the answer is 113; an unknown handle or a record outside those states gives 115.
int DccPISnapshot::snapshotAction(uint32_t handle, uint8_t actionCode, void* input,
                                  void* output) {
  if (!usable()) return 115;
  if (itemCount() == 0) return 113;
  snapControl* rec = findSnapControl(handle);
  if (rec == nullptr || rec->state.load() == kSnapStateNone ||
      rec->state.load() >= kSnapStateTerminated) {
    if (TR_SNAPSHOT)
      trPrintf(__FILE__, __LINE__, "snapshotAction(%u): no snapshot to act on\n", handle);
    return 115;
  }
  // Its destructor frees the blocks made for the action on each return below, so the output must
  // be copied before the function ends.
  ActionBlocks blocks;
  int rc = buildAction(actionCode, input, output, &blocks);
  if (rc != 0) return rc;
  kvdSnapshotActionReq_t request;
  memset(&request, 0, sizeof request);
  request.version = 1;
  request.actionCode = actionCode;
  request.input = blocks.in;
  kvdSnapshotActionResp_t response;
  memset(&response, 0, sizeof response);
  response.output = blocks.out;
  auto fn = snapEntry<kvdSnapshotAction_t>(plugin, kSnapSlotAction);
  int raw = fn != nullptr ? fn(handle, &request, &response) : kRawMissingEntry;
  rc = raw == kRawActionWarning ? kRcActionWarning : mapSnapshotRc(raw);
  // The warning 681 counts as done: the output is copied and the state moved as for 0, but the
  // caller still receives 681.
  if (rc != 0 && rc != kRcActionWarning) {
    kvdSnapshotErrorInfo_t info;
    memset(&info, 0, sizeof info);
    getSnapshotErrorInfo(handle, &info);
    info.errorText[sizeof info.errorText - 1] = '\0';
    // How much is logged depends on the code: -1 gets a full message with function and code, 6129
    // gets nothing, and the others get the plug-in's text alone.
    if (rc == -1) {
      char* text = nullptr;
      nlMessage(text, sources::kSnapMsgUnexpected, "snapshotAction", info.errorText, rc, __FILE__,
                __LINE__);
      showAndLog(text, false);
    } else if (rc != kRcActionQuiet) {
      LogMsg(info.errorText);
    }
    return rc;
  }
  copyActionOutput(actionCode, blocks.out, output);
  // Action 3 takes the record back to initialised. The other accepted codes make it started, even
  // if it had already been post-started.
  rec->state.store(actionCode == 3 ? kSnapStateInit : kSnapStateStarted);
  return rc;
}
