/*
 * Takes a volume snapshot through its life for an image backup by calling entries of a plug-in
 * object and mapping their raw answers to image codes. The control object carries the state
 * between the steps: the plug-in object, a handle each for the snapshot and its optional set, and
 * flags that tell the clean-up what is still to be undone. imgCreateSnapshotPlugin comes first,
 * then initialise, pre-start, start and post-start, later end and terminate;
 * imgCleanSnapshotPlugin undoes what the flags still show. A status thread may run beside the
 * steps and leaves its findings in a status block that TerminateSnapshot reads. snapGeneration
 * ties each thread to one snapshot, so that a late one stops writing.
 */
#include "plugins/volume/img_snapshot.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <string>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/platform/client_util.h"
#include "plugins/volume/disk_mapper.h"
#include "plugins/volume/img_control.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_objects.h"
#include "plugins/volume/img_platform.h"
#include "plugins/volume/img_return_codes.h"
#include "plugins/volume/img_threads.h"
#include "plugins/volume/img_volume.h"
#include "plugins/volume/volume_constants.h"

namespace {

// The pre-command, post-command and cache codes are compared with answers that imgMapSnapshotRc
// has already mapped, never with raw plug-in answers. The others are returned by the methods here
// directly.
constexpr int16_t kRcPreCommandFailed = 4193;
constexpr int16_t kRcPostCommandFailed = 4194;
constexpr int16_t kRcCacheLocation = 4153;
constexpr int16_t kRcNoObfExtents = 4139;
constexpr int16_t kRcThreadFailed = 4157;
constexpr int16_t kRcNoName = 4170;
// Either status ends the status thread's loop; 0 means that no end has been reported yet and keeps
// the loop going.
constexpr uint32_t kStatusError = 1;
constexpr uint32_t kStatusDone = 2;
// Stored in the status block like a raw plug-in answer, because TerminateSnapshot maps whatever it
// finds there.
constexpr int32_t kNoPluginCode = 5;

void (*sleeper)(unsigned) = nullptr;
// One count for the whole process, not per control object. It is raised before a thread is created
// and lowered as the thread's last act before it exits.
std::atomic<int> statusThreads{0};

// Overloads the pause() of unistd.h, which takes no argument; the seconds argument selects this
// one.
void pause(unsigned seconds) {
  if (sleeper != nullptr)
    sleeper(seconds);
  else
    sleep(seconds);
}

// The status threads' end, 10 s at most (a plug-in whose status call never
// comes back must not hold the clean-up for ever).
void waitForStatusThreads() {
  // The steady clock keeps the bound true when the system time is changed. As the count is
  // process-wide, status threads of other control objects also prolong the wait.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (statusThreads.load() != 0 && std::chrono::steady_clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A null services object is accepted quietly, because the status thread can run without one.
void message1259(ClientUtil* util, const char* insert) {
  if (util == nullptr) return;
  char text[kSuNlsBufferSize];
  util->suNlsprintf(text, volume::kMsgUnmappedSnapshot, insert);
}

Plugin_t* pluginOf(CtrlObject* ctrl) { return static_cast<Plugin_t*>(ctrl->snapPluginObj); }

// The common checks: 0 to go on. A missing plug-in object is 4103 after
// message 1259 and the step's trace.
int16_t check(CtrlObject* ctrl, ClientUtil* util, const char* op, const char* unavailable,
              bool needAttr = false, const lvAttrib* attr = nullptr) {
  // The null test has to come first, since the trace below reads the control object's apiHandle.
  if (ctrl == nullptr || util == nullptr || (needAttr && attr == nullptr)) return kImgRcNoMemory;
  if (ctrl->snapPluginObj == nullptr) {
    message1259(util, unavailable);
    volume::imgTracef(ctrl->apiHandle, kTrAppl,
                      "%s(): Snapshot Plugin unavailable during snapshot operation.", op);
    return kImgRcInternal;
  }
  return 0;
}

const char kNotInit[] = "piSnapObjP is not init";

// Calls the entry again after a pause while it answers busy, at most three
// times; the mapped code of the last answer.
template <typename Call>
int16_t withBusyRetry(CtrlObject* ctrl, ClientUtil* util, Call call) {
  // The busy test works on the raw answer, before the mapping. Answers 29, 29, 0 make three calls
  // and two pauses, 60 seconds in all; a plug-in that stays busy is called four times over 90
  // seconds, and its last 29 is mapped and returned.
  int16_t raw = call();
  for (int retry = 0; raw == volume::kSnapBusy && retry < volume::kSnapBusyRetries; ++retry) {
    volume::imgTracef(ctrl->apiHandle, kTrAppl,
                      "InitializeSnapshot(): kvdInitializeSnapshotSet returned %d.  Retrying in "
                      "'%d' seconds.\n",
                      raw, static_cast<int>(volume::kSnapBusyWaitSeconds));
    pause(volume::kSnapBusyWaitSeconds);
    raw = call();
  }
  return imgMapSnapshotRc(raw, util);
}

// A copy of a text, sized to it; null for null or empty.
char* copyText(const char* text, bool* failed) {
  // Null is returned both for nothing to copy and for lack of memory; only the failed flag tells
  // them apart. It is set but never cleared here, so several copies can share one flag and be
  // checked once at the end.
  if (text == nullptr || text[0] == '\0') return nullptr;
  char* copy = static_cast<char*>(malloc(strlen(text) + 1));
  if (copy == nullptr) {
    *failed = true;
    return nullptr;
  }
  strcpy(copy, text);
  return copy;
}

// Null members are fine for free, and the pointers are cleared afterwards, so half-filled options
// can be passed and a second call does nothing.
void freeOptionCopies(kvdSnapshotOptions_t* options) {
  free(options->cacheLocation);
  free(options->preSnapshotCmd);
  free(options->postSnapshotCmd);
  options->cacheLocation = options->preSnapshotCmd = options->postSnapshotCmd = nullptr;
}

// High word first: 5368709120 (hex 140000000) becomes 1 and 1073741824.
void put64(uint32_t pair[2], uint64_t value) {
  pair[0] = static_cast<uint32_t>(value >> 32);
  pair[1] = static_cast<uint32_t>(value);
}

// The zeroed block makes every field the plug-in leaves alone read as 0 or empty; StartSnapshot
// relies on this to see that no snapshot volume name was given. The caller frees the block.
kvdSnapshotData_t* freshStepBlock(int32_t flag) {
  auto* block = static_cast<kvdSnapshotData_t*>(calloc(1, sizeof(kvdSnapshotData_t)));
  if (block == nullptr) return nullptr;
  block->version = volume::kSnapDataVersion;
  block->flag = flag;
  block->innerVersion = volume::kSnapInfoVersion;
  return block;
}

// Puts the status back to 0. Without this, the next TerminateSnapshot would take the end of an
// earlier snapshot for its own and not wait for its thread.
void resetStatus(CtrlObject* ctrl) {
  imgSnapStatus* status = ctrl->snapStatus;
  if (status == nullptr) return;
  __atomic_store_n(&status->snapRc, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&status->status, 0u, __ATOMIC_RELEASE);
  __atomic_store_n(&status->stVersion, volume::kSnapStatusVersion, __ATOMIC_RELEASE);
}

// The code first, then the status, the version last: readers look at the
// status first.
void writeStatus(CtrlObject* ctrl, uint32_t status, int32_t code) {
  imgSnapStatus* block = ctrl->snapStatus;
  if (block == nullptr) return;
  __atomic_store_n(&block->snapRc, code, __ATOMIC_RELEASE);
  __atomic_store_n(&block->status, status, __ATOMIC_RELEASE);
  __atomic_store_n(&block->stVersion, volume::kSnapStatusVersion, __ATOMIC_RELEASE);
}

// The acquire load pairs with the release store in writeStatus: whoever sees a non-zero status
// here also sees the code stored before it. A control object without a status block reads as 0, no
// end reported.
uint32_t readStatus(const CtrlObject* ctrl) {
  return ctrl->snapStatus != nullptr ? __atomic_load_n(&ctrl->snapStatus->status, __ATOMIC_ACQUIRE)
                                     : 0;
}

}  // namespace

// The pointer is shared by all control objects and read without a lock, so it has to be set before
// any step runs.
void volume::setSnapshotSleep(void (*sleep)(unsigned)) { sleeper = sleep; }

int volume::snapshotStatusThreads() { return statusThreads.load(); }

// ---- The plug-in object ------------------------------------------------------

int16_t imgCreateSnapshotPlugin(CtrlObject* ctrl, ClientUtil* clientUtil) {
  if (ctrl == nullptr || clientUtil == nullptr) return kImgRcNoMemory;
  // Without a provider this succeeds and leaves no object behind, so a later step called on such a
  // handle stops in check().
  if (ctrl->snapProvider == volume::kSnapProviderNone) return 0;
  int code = 0;
  // The reason for a failure comes back through code, which is both traced as text and returned.
  // The object stays with the control object until imgCleanSnapshotPlugin destroys it.
  ctrl->snapPluginObj =
      clientUtil->suCreateSnapshotPluginObj(&code, static_cast<uint8_t>(ctrl->snapProvider));
  if (ctrl->snapPluginObj == nullptr) {
    char text[kImgRcTextSize];
    imgRCMsg(static_cast<uint16_t>(code), text);
    volume::imgTracef(ctrl->apiHandle, kTrAppl, "imgCreateSnapshotPlugin(): %s", text);
    return static_cast<int16_t>(code);
  }
  return 0;
}

void CleanSnapVolList(CtrlObject* ctrl) {
  if (ctrl == nullptr) return;
  auto* entry = static_cast<kvdSnapVolumeList_t*>(ctrl->snapVolList);
  while (entry != nullptr) {
    // The successor is read before the entry is freed, as the entry may not be touched afterwards.
    kvdSnapVolumeList_t* next = entry->next;
    free(entry->srcVolName);
    free(entry->tgtVolName);
    free(entry);
    entry = next;
  }
  // Clearing the head lets the list be cleaned again; InitializeSnapshot does so before it builds
  // a new one.
  ctrl->snapVolList = nullptr;
}

int16_t imgCleanSnapshotPlugin(CtrlObject* ctrl, ClientUtil* clientUtil) {
  if (ctrl == nullptr || ctrl->snapProvider == volume::kSnapProviderNone ||
      ctrl->snapPluginObj == nullptr)
    return 0;
  // Undone in the reverse order of the set-up: end, terminate, then the set. The answers are
  // ignored on purpose of the release: a failing step must not keep the later ones or the object's
  // destruction from running.
  if (ctrl->snapStarted == 1) EndSnapshot(ctrl, clientUtil);
  if (ctrl->snapInitialized == 1) TerminateSnapshot(ctrl, clientUtil);
  if (ctrl->snapSetInitialized == 1) TerminateSnapshotSet(ctrl, clientUtil);
  // A status thread still running (or not yet started) calls the plug-in
  // object: it stops at its next turn once the snapshot is no longer its
  // own, and the object goes only after it has (or after the bound).
  ctrl->snapGeneration.fetch_add(1);
  waitForStatusThreads();
  CleanSnapVolList(ctrl);
  if (clientUtil != nullptr) clientUtil->suDestroyPluginObj(pluginOf(ctrl));
  // With the pointer cleared, a second call returns at once and any step called later is refused
  // by check().
  ctrl->snapPluginObj = nullptr;
  return 0;
}

// ---- Initialisation ----------------------------------------------------------

int16_t PrepareSnapshotOptions(kvdSnapshotOptions_t* options, CtrlObject* ctrl) {
  if (options == nullptr || ctrl == nullptr) return kImgRcInternal;
  options->version = volume::kSnapOptionsVersion;
  options->cacheSize = ctrl->snapCacheSize;
  bool failed = false;
  // The options own copies of the texts, so the caller must release them with freeOptionCopies,
  // also when this returns kImgRcNoMemory: the copies that did succeed are then still set.
  options->cacheLocation = copyText(ctrl->snapCacheLocation, &failed);
  // A blocked command is passed as null, just like one that was never configured.
  options->preSnapshotCmd = ctrl->blockPreSnapCmd == 1 ? nullptr : copyText(ctrl->preSnapCmd, &failed);
  options->postSnapshotCmd =
      ctrl->blockPostSnapCmd == 1 ? nullptr : copyText(ctrl->postSnapCmd, &failed);
  options->fsIdleWait = ctrl->fsIdleWait;
  options->idleWaitMin = ctrl->fsIdleWaitMin;
  options->idleMinSet = static_cast<int32_t>(ctrl->fsIdleMinSet);
  options->idleRetries = ctrl->fsIdleRetries;
  options->snapshotType = volume::kSnapOptionsLastWord;
  return failed ? kImgRcNoMemory : 0;
}

namespace {

// Called twice around the volume's own initialisation: phase 0 before it, to obtain the set handle
// that the volume call takes, and phase 1 after it. The set's info and options are passed zeroed
// in both phases.
int16_t initializeSet(CtrlObject* ctrl, ClientUtil* util, int phase) {
  auto entry = snapEntry<kvdInitializeSnapshotSet_t>(pluginOf(ctrl), kSnapSlotInitializeSet);
  if (entry == nullptr) return kImgRcInternal;
  kvdSnapshotSetInfo_t info;
  memset(&info, 0, sizeof info);
  kvdSnapshotOptions_t setOptions;
  memset(&setOptions, 0, sizeof setOptions);
  int16_t rc = withBusyRetry(ctrl, util, [&] {
    return entry(&info, &setOptions, phase, &ctrl->snapSetHandle);
  });
  if (rc != 0) message1259(util, "kvdInitializeSnapshotSet");
  return rc;
}

}  // namespace

int16_t InitializeSnapshot(CtrlObject* ctrl, lvAttrib* attr, ClientUtil* clientUtil) {
  int16_t rc = check(ctrl, clientUtil, "InitializeSnapshot", "psSnapObjP is not init", true, attr);
  if (rc != 0) return rc;
  volume::imgTracef(ctrl->apiHandle, kTrAppl, "InitializeSnapshot(): entered...");
  // Cleared before anything can fail, so that a clean-up after an early return does not end or
  // terminate a snapshot on the strength of old flags and handles.
  ctrl->snapInitialized = 0;
  ctrl->snapSetInitialized = 0;
  ctrl->snapSetHandle = 0;

  char name[sizeof attr->devName];
  int nameRc = psGetVolNameToSnapshot(attr->fsName, name, attr);
  if (nameRc != 0) {
    message1259(clientUtil, "psGetVolNameToSnapshot");
    return static_cast<int16_t>(nameRc);
  }
  CleanSnapVolList(ctrl);
  auto* entry = static_cast<kvdSnapVolumeList_t*>(calloc(1, sizeof(kvdSnapVolumeList_t)));
  if (entry == nullptr) return kImgRcNoMemory;
  // Hung on the control object before it is filled: from here on each early return can leave the
  // entry to CleanSnapVolList.
  ctrl->snapVolList = entry;
  bool failed = false;
  entry->srcVolName = copyText(name, &failed);
  if (failed) return kImgRcNoMemory;
  // For this one provider pair1 keeps the zeros of calloc. Otherwise the two halves are joined and
  // split again: hi 1 and lo 5 give 4294967301, stored as 1 and 5.
  if (ctrl->snapProvider != volume::kSnapProviderZfx2)
    put64(entry->pair1, (uint64_t{attr->volSize.hi} << 32) | attr->volSize.lo);

  kvdSnapshotOptions_t options;
  memset(&options, 0, sizeof options);
  rc = PrepareSnapshotOptions(&options, ctrl);
  if (rc != 0) {
    message1259(clientUtil, "PrepareSnapshotOptions");
    freeOptionCopies(&options);
    return rc;
  }
  // A second copy of the location, because the options are freed before this method ends while the
  // volume entry stays on the control object.
  entry->tgtVolName = copyText(options.cacheLocation, &failed);
  put64(entry->pair2, options.cacheSize);
  if (failed) {
    freeOptionCopies(&options);
    return kImgRcNoMemory;
  }

  if (ctrl->useSnapshotSet == 1) {
    rc = initializeSet(ctrl, clientUtil, 0);
    if (rc != 0) {
      freeOptionCopies(&options);
      return rc;
    }
    // Set as soon as phase 0 succeeds, so that the clean-up terminates the set even if the
    // volume's own initialisation fails below.
    ctrl->snapSetInitialized = 1;
  }

  auto init = snapEntry<kvdInitializeSnapshot_t>(pluginOf(ctrl), kSnapSlotInitialize);
  if (init == nullptr) {
    freeOptionCopies(&options);
    return kImgRcInternal;
  }
  // Without a set the set handle passed here is the 0 from above. The plug-in writes the snapshot
  // handle that all later steps use.
  rc = withBusyRetry(ctrl, clientUtil, [&] {
    return init(entry, &options, kSnapModeSingle, &ctrl->snapHandle, ctrl->snapSetHandle);
  });
  // This adds a message that names the location; the general one for the failed call follows
  // below.
  if (rc == kRcCacheLocation) {
    char insert[2400];
    snprintf(insert, sizeof insert, "SNAPSHOTCACHELocation (%s)",
             entry->tgtVolName != nullptr ? entry->tgtVolName : "<default>");
    message1259(clientUtil, insert);
  }
  freeOptionCopies(&options);
  if (rc != 0) {
    message1259(clientUtil, "kvdInitializeSnapshot");
    return rc;
  }
  // Set before phase 1, so that a failure there still leaves the volume's snapshot marked for
  // termination.
  ctrl->snapInitialized = 1;

  if (ctrl->useSnapshotSet == 1) {
    rc = initializeSet(ctrl, clientUtil, 1);
    if (rc != 0) return rc;
  }
  volume::imgTracef(ctrl->apiHandle, kTrAppl, "InitializeSnapshot(): Exiting ok...");
  return 0;
}

// ---- Start and its commands --------------------------------------------------

int16_t PreStartSnapshot(CtrlObject* ctrl, lvAttrib* attr, piImgSendIn*, ClientUtil* clientUtil,
                         piImgCallBack_t) {
  int16_t rc = check(ctrl, clientUtil, "PreStartSnapshot", kNotInit, true, attr);
  if (rc != 0) return rc;
  auto entry = snapEntry<kvdPreStartSnapshot_t>(pluginOf(ctrl), kSnapSlotPreStart);
  kvdSnapshotData_t* block = freshStepBlock(0);
  if (block == nullptr) return kImgRcNoMemory;
  rc = entry != nullptr ? imgMapSnapshotRc(entry(ctrl->snapHandle, block), clientUtil)
                        : kImgRcInternal;
  // A failed pre-snapshot command is only traced, with the command's own result, and its code goes
  // back to the caller; other failures give message 1259. The block is read here and so is freed
  // only afterwards.
  if (rc == kRcPreCommandFailed) {
    volume::imgTracef(ctrl->apiHandle, kTrAppl,
                      "StartSnapshot(): PreSnapshotCmd failed with rc = %d; Stopping operation ",
                      block->cmdResult);
  } else if (rc != 0) {
    message1259(clientUtil, "kvdPreStartSnapshot");
  }
  free(block);
  return rc;
}

int16_t StartSnapshot(CtrlObject* ctrl, lvAttrib* attr, piImgSendIn* in, ClientUtil* clientUtil,
                      piImgCallBack_t callback) {
  int16_t rc = check(ctrl, clientUtil, "StartSnapshot", kNotInit, true, attr);
  if (rc != 0) return rc;
  // Stays 0 until the volume's start has succeeded, so the clean-up does not end a snapshot that
  // never started.
  ctrl->snapStarted = 0;
  auto entry = snapEntry<kvdStartSnapshot_t>(pluginOf(ctrl), kSnapSlotStart);
  if (entry == nullptr) return kImgRcInternal;
  // With a set, the same entry is called twice: first with the set handle, then below with the
  // volume's handle, each time with a fresh block.
  if (ctrl->useSnapshotSet == 1) {
    kvdSnapshotData_t* block = freshStepBlock(0);
    if (block == nullptr) return kImgRcNoMemory;
    rc = withBusyRetry(ctrl, clientUtil, [&] { return entry(ctrl->snapSetHandle, block); });
    free(block);
    if (rc != 0) {
      message1259(clientUtil, "kvdStartSnapshot");
      return rc;
    }
  }
  // The thread is launched before the volume's start call, so it can already be watching while
  // that call runs or waits out a busy answer.
  if (psNeedsSnapshotCallbackThread()) {
    volume::imgTracef(ctrl->apiHandle, kTrAppl, "StartSnapshot():  Starting Snapshot Callback Thread");
    rc = StartCallbackThread(ctrl, clientUtil, attr, in, callback);
    if (rc != 0) {
      volume::imgTracef(ctrl->apiHandle, kTrAppl, "StartSnapshot(): StartCallbackThread() failed with %d",
                        rc);
      message1259(clientUtil, "Unable to start CallbackThread");
      return kImgRcSnapshotUnmapped;
    }
  } else {
    volume::imgTracef(ctrl->apiHandle, kTrAppl, "StartSnapshot():  Snapshot Callback Thread is not needed");
  }
  kvdSnapshotData_t* block = freshStepBlock(0);
  if (block == nullptr) return kImgRcNoMemory;
  rc = withBusyRetry(ctrl, clientUtil, [&] { return entry(ctrl->snapHandle, block); });
  if (rc != 0) {
    free(block);
    message1259(clientUtil, "kvdStartSnapshot");
    return rc;
  }
  // Set before the volume name is examined: if the name turns out too long, the step fails but the
  // clean-up still ends the running snapshot.
  ctrl->snapStarted = 1;
  // The device is switched to the snapshot when no OBF has to be sent, or when snapFlag1 asks for
  // it. If the plug-in gave no name, the original device name stays.
  bool readSnapshot = !psNeedToSendObf() || (in != nullptr && in->snapFlag1 == 1);
  if (readSnapshot && block->snapVolName[0] != '\0') {
    // A cut name would read another device: a name without room fails.
    size_t length = strnlen(block->snapVolName, sizeof block->snapVolName);
    // strnlen is used as the name may fill its field without a terminator. The test is >= because
    // a name exactly as long as devName would leave no room for the final null.
    if (length >= sizeof attr->devName) {
      free(block);
      volume::imgTracef(ctrl->apiHandle, kTrAppl, "StartSnapshot(): snapshot volume name too long");
      message1259(clientUtil, "snapshot volume name too long");
      return kImgRcInternal;
    }
    // From here on the volume attributes name the snapshot's device, and onSnapshotDevice records
    // that the name was replaced.
    memcpy(attr->devName, block->snapVolName, length);
    attr->devName[length] = '\0';
    attr->onSnapshotDevice = 1;
  }
  free(block);
  volume::imgTracef(ctrl->apiHandle, kTrAppl, "StartSnapshot(): Exiting ok");
  return 0;
}

int16_t PostStartSnapshot(CtrlObject* ctrl, lvAttrib* attr, piImgSendIn* in,
                          ClientUtil* clientUtil, piImgCallBack_t callback, int32_t failed) {
  int16_t rc = check(ctrl, clientUtil, "PostStartSnapshot", kNotInit, true, attr);
  if (rc != 0) return rc;
  auto entry = snapEntry<kvdPostStartSnapshot_t>(pluginOf(ctrl), kSnapSlotPostStart);
  // The caller's failed value reaches the plug-in as the block's flag; the other steps pass 0.
  kvdSnapshotData_t* block = freshStepBlock(failed);
  if (block == nullptr) return kImgRcNoMemory;
  rc = entry != nullptr ? imgMapSnapshotRc(entry(ctrl->snapHandle, block), clientUtil)
                        : kImgRcInternal;
  if (rc == kRcPostCommandFailed) {
    volume::imgTracef(ctrl->apiHandle, kTrAppl,
                      "PostStartSnapshot(): PostSnapshotCmd finished with rc = %d; Continuing... ",
                      block->cmdResult);
    char text[kSuNlsBufferSize];
    clientUtil->suNlsprintf(text, volume::kMsgPostSnapshotFailed);
    if (in != nullptr)
      piImgUIMessage(callback, in->handle, in->cbKind, in->imageObj, text, 0,
                     static_cast<uint16_t>(volume::kMsgPostSnapshotFailed));
    // The snapshot already exists at this point, so a failed post-snapshot command is reported to
    // the user but does not fail the step. Without send data there is no handle to report to, and
    // the result is still 0.
    rc = 0;
  } else if (rc != 0) {
    message1259(clientUtil, "kvdPostStartSnapshot");
  }
  free(block);
  return rc;
}

// ---- End and terminate -------------------------------------------------------

int16_t EndSnapshot(CtrlObject* ctrl, ClientUtil* clientUtil) {
  int16_t rc = check(ctrl, clientUtil, "EndSnapshot", kNotInit);
  if (rc != 0) return rc;
  auto entry = snapEntry<kvdEndSnapshot_t>(pluginOf(ctrl), kSnapSlotEnd);
  rc = entry != nullptr ? imgMapSnapshotRc(entry(ctrl->snapHandle, 0), clientUtil) : kImgRcInternal;
  // Cleared whatever the plug-in answered, so the clean-up does not try to end the same snapshot
  // again.
  ctrl->snapStarted = 0;
  if (rc != 0) message1259(clientUtil, "kvdEndSnapshot");
  return rc;
}

int16_t TerminateSnapshot(CtrlObject* ctrl, ClientUtil* clientUtil) {
  int16_t rc = check(ctrl, clientUtil, "TerminateSnapshot", kNotInit);
  if (rc != 0) return rc;
  auto entry = snapEntry<kvdTerminateSnapshot_t>(pluginOf(ctrl), kSnapSlotTerminate);
  rc = entry != nullptr ? imgMapSnapshotRc(entry(ctrl->snapHandle), clientUtil) : kImgRcInternal;
  // Cleared also on failure, for the same reason as in EndSnapshot: one attempt, with no repeat by
  // the clean-up.
  ctrl->snapInitialized = 0;
  if (rc != 0) {
    message1259(clientUtil, "kvdTerminateSnapshot");
    return rc;
  }
  if (psNeedsSnapshotCallbackThread() && ctrl->snapStatus != nullptr) {
    // Waits for the thread's first non-zero status, at most 20 polls of one second. After that the
    // code in the block is used as it stands, even if no end was reported.
    for (int waited = 0; readStatus(ctrl) == 0 && waited < volume::kSnapStatusPolls; ++waited) {
      volume::imgTracef(ctrl->apiHandle, kTrAppl,
                        "TerminateSnapshot(): waiting for snapshot callback thread waitedFor == %d.",
                        waited);
      pause(1);
    }
    // The thread stores raw plug-in codes, so the mapping happens here. An error found by the
    // thread fails this step although the terminate call itself succeeded.
    rc = imgMapSnapshotRc(__atomic_load_n(&ctrl->snapStatus->snapRc, __ATOMIC_ACQUIRE), clientUtil);
    if (rc != 0) {
      volume::imgTracef(ctrl->apiHandle, kTrAppl,
                        "TerminateSnapshot(): Error from callback thread() rc = %d ", rc);
      return rc;
    }
  }
  // The status thread of this snapshot writes nothing more, however late it
  // ends: the block is the next snapshot's.
  ctrl->snapGeneration.fetch_add(1);
  resetStatus(ctrl);
  return 0;
}

int16_t TerminateSnapshotSet(CtrlObject* ctrl, ClientUtil* clientUtil) {
  int16_t rc = check(ctrl, clientUtil, "TerminateSnapshotSet", kNotInit);
  if (rc != 0) return rc;
  if (ctrl->useSnapshotSet == 1) {
    // A set has no terminate entry of its own: the volume's entry is called with the set handle
    // instead.
    auto entry = snapEntry<kvdTerminateSnapshot_t>(pluginOf(ctrl), kSnapSlotTerminate);
    rc = entry != nullptr ? imgMapSnapshotRc(entry(ctrl->snapSetHandle), clientUtil)
                          : kImgRcInternal;
    if (rc != 0) {
      message1259(clientUtil, "kvdTerminateSnapshot");
      return rc;
    }
  }
  // Unlike the volume's flag, this one is cleared only on success; after a failed call the set
  // still counts as initialised.
  ctrl->snapSetInitialized = 0;
  resetStatus(ctrl);
  return 0;
}

// ---- OBF information ---------------------------------------------------------

int16_t GetSnapshotOBFFileSize(const char* fileName, uint64_t* size) {
  // The caller's size is written only when the file could be opened and examined; on a failure it
  // keeps its old value.
  if (fileName == nullptr || size == nullptr) return kImgRcNoMemory;
  if (fileName[0] == '\0') return kRcNoName;
  ImgFileHandle file{};
  file.openFlags = volume::kOpenReadOnly;
  int rc = psOpen(fileName, &file, 0, 0);
  if (rc != 0) return static_cast<int16_t>(rc);
  // The size is the file's: a size of 0 would fail every OBF data object.
  struct stat st{};
  if (fstat(file.fd, &st) != 0) {
    psClose(&file);
    return static_cast<int16_t>(volume::TransErrno(errno, "fstat"));
  }
  *size = static_cast<uint64_t>(st.st_size);
  psClose(&file);
  return 0;
}

int16_t GetSnapshotOBFInfo(CtrlObject* ctrl, ClientUtil* clientUtil) {
  int16_t rc = check(ctrl, clientUtil, "GetSnapshotOBFInfo", kNotInit);
  if (rc != 0) return rc;
  if (ctrl->obfBuffer == nullptr) return kImgRcNoMemory;
  auto entry = snapEntry<kvdOBFGetInfo_t>(pluginOf(ctrl), kSnapSlotOBFGetInfo);
  auto* info = static_cast<kvdOBFInfo_t*>(calloc(1, sizeof(kvdOBFInfo_t)));
  if (info == nullptr) return kImgRcNoMemory;
  rc = entry != nullptr ? imgMapSnapshotRc(entry(ctrl->snapHandle, info), clientUtil)
                        : kImgRcInternal;
  if (rc != 0) {
    free(info);
    message1259(clientUtil, "kvdOBFGetInfo");
    return rc;
  }
  // The head is copied before it is checked, so obfBuffer has new contents even when the step then
  // fails on a mismatch or finds no extents.
  memcpy(ctrl->obfBuffer, info->obfExtListHdr, volume::kExtListHdrSize);
  ExtentListHdr hdr;
  GetExtListHdr(reinterpret_cast<const nfExtentListHdr*>(info->obfExtListHdr), &hdr);
  if (hdr.magic != volume::kExtListMagic || hdr.version != volume::kExtListVersion) {
    volume::imgTracef(ctrl->apiHandle, kTrAppl, "GetSnapshotOBFInfo(): Version/Magic mismatch");
    volume::imgTracef(ctrl->apiHandle, kTrAppl,
                      "GetSnapshotOBFInfo(): Curr Version (%d) /i OBI Version (%d)",
                      volume::kExtListVersion, hdr.version);
    message1259(clientUtil, "obfExtListHdr mismatch");
    free(info);
    return kImgRcInternal;
  }
  // No extents means there is no OBF object to send. This is told by a code of its own rather than
  // 0, so a caller has to distinguish it from a real failure.
  if (hdr.numExt == 0) {
    volume::imgTracef(ctrl->apiHandle, kTrAppl,
                      "GetSnapshotOBFInfo(): No extents generated; OBF object not needed.");
    free(info);
    return kRcNoObfExtents;
  }
  volume::putText(ctrl->obdFileName, info->obdFileName);
  volume::putText(ctrl->obiFileName, info->obiFileName);
  // The names have been copied to the control object, so the block can go; the lines below read
  // only those copies.
  free(info);
  volume::imgTracef(ctrl->apiHandle, kTrAppl, "GetSnapshotOBFInfo(): OBI(%s)", ctrl->obiFileName);
  volume::imgTracef(ctrl->apiHandle, kTrAppl, "GetSnapshotOBFInfo(): OBD(%s)", ctrl->obdFileName);
  rc = GetSnapshotOBFFileSize(ctrl->obdFileName, &ctrl->obdFileSize);
  if (rc != 0) {
    message1259(clientUtil, "GetSnapshotOBFFileSize(OBD)");
    return rc;
  }
  rc = GetSnapshotOBFFileSize(ctrl->obiFileName, &ctrl->obiFileSize);
  if (rc != 0) {
    message1259(clientUtil, "GetSnapshotOBFFileSize(OBI)");
    return rc;
  }
  volume::imgTracef(ctrl->apiHandle, kTrAppl, "GetSnapshotOBFInfo(): Exit ok");
  return 0;
}

// ---- The status thread -------------------------------------------------------

int16_t StartCallbackThread(CtrlObject* ctrl, ClientUtil* clientUtil, lvAttrib* attr,
                            piImgSendIn* in, piImgCallBack_t callback) {
  // Send data is required here, so on a platform that needs the thread, StartSnapshot fails
  // without it.
  if (ctrl == nullptr || clientUtil == nullptr || attr == nullptr || in == nullptr) {
    volume::imgTracef(0, kTrAppl, "StartCallbackThread(): unexpected NULL pointer");
    return kImgRcInternal;
  }
  // The block is allocated at the first start and filled again at each later one, which is why the
  // thread works on its own copy.
  if (ctrl->snapCbThreadData == nullptr) {
    ctrl->snapCbThreadData = calloc(1, sizeof(ImgSnapshotCallbackThrdData));
    if (ctrl->snapCbThreadData == nullptr) {
      volume::imgTracef(ctrl->apiHandle, kTrAppl,
                        "StartCallbackThread(): Not enough memory to allocate "
                        "ImgSnapshotCallbackThrdData.");
      return kImgRcNoMemory;
    }
  }
  auto* data = static_cast<ImgSnapshotCallbackThrdData*>(ctrl->snapCbThreadData);
  data->imgHandle = ctrl->imgHandle;
  data->volAttr = attr;
  data->sendIn = in;
  data->callback = callback;
  // fetch_add returns the old value, hence the + 1: a counter at 4 becomes 5 and the thread gets
  // 5. The next terminate or start moves it to 6, and the thread holding 5 stops watching and
  // writing.
  data->generation = ctrl->snapGeneration.fetch_add(1) + 1;
  volume::imgTracef(ctrl->apiHandle, kTrAppl, "StartCallbackThread(): Starting callback thread for %s",
                    attr->fsName);
  pthread_t id;
  // Counted before the thread exists, so a clean-up cannot miss one that was created but has not
  // run yet. If the creation fails, the count is taken back.
  statusThreads.fetch_add(1);
  int rc = psImgThreadCreate(id, 1, SnapshotStatusCallback, data);
  if (rc != 0) {
    statusThreads.fetch_sub(1);
    volume::imgTracef(ctrl->apiHandle, kTrAppl, "StartCallbackThread(): Unable to start thread;  rc = %d",
                      rc);
    return kRcThreadFailed;
  }
  sched_yield();
  return 0;
}

namespace {

void watchSnapshot(const ImgSnapshotCallbackThrdData* data) {
  // The control object is looked up by handle instead of being passed as a pointer; if there is
  // none for the handle, the thread ends without writing a status.
  CtrlObject* ctrl = imgCtrlObj(data->imgHandle);
  if (ctrl == nullptr) return;
  // A later snapshot on the control object owns the status block.
  auto writeStatus = [&](CtrlObject* c, uint32_t status, int32_t code) {
    // The leading :: reaches the function of the file; without it the name would mean this lambda
    // itself.
    if (c->snapGeneration.load() == data->generation) ::writeStatus(c, status, code);
  };
  ClientUtil* util = nullptr;
  if (piImgGlobalObj* global = piImgglobalObjP.load()) util = global->GetClientUtil();
  if (ctrl->snapPluginObj == nullptr) {
    writeStatus(ctrl, kStatusError, kNoPluginCode);
    message1259(util, kNotInit);
    return;
  }
  auto entry = snapEntry<kvdSnapshotStatusCallback_t>(pluginOf(ctrl), kSnapSlotStatus);
  // The text is borrowed from the caller's volume attributes, since the thread's copy holds only
  // the pointer. The attributes therefore have to outlive the thread.
  const char* fsName = data->volAttr != nullptr ? data->volAttr->fsName : "";
  // A snapshot terminated or released is no longer this thread's to watch.
  for (unsigned timesCalled = 1;
       entry != nullptr && ctrl->snapGeneration.load() == data->generation; ++timesCalled) {
    volume::imgTracef(ctrl->apiHandle, kTrAppl,
                      "SnapshotStatusCallback(): calling kvdSnapshotStatusCallback(%s); timesCalled = %u.",
                      fsName, timesCalled);
    // A fresh block for each turn, so nothing from an earlier answer is read as a new one. The
    // loop has no pause of its own; a turn lasts as long as the plug-in's call.
    kvdSnapshotStatus_t block{volume::kSnapStatusVersion, 0, 0};
    int16_t raw = entry(ctrl->snapHandle, &block);
    int16_t callRc = imgMapSnapshotRc(raw, util);
    int16_t blockRc = imgMapSnapshotRc(block.result, util);
    if (callRc != 0) {
      // The raw code is stored, not callRc, because TerminateSnapshot maps the value when it reads
      // it; mapping here too would do it twice.
      writeStatus(ctrl, kStatusError, raw);
      message1259(util, "kvdSnapshotStatusCallback");
      return;
    }
    // Written before the result is judged, so that a failing result also reaches the status block.
    writeStatus(ctrl, static_cast<uint32_t>(block.status), block.result);
    if (blockRc != 0) {
      char insert[96];
      snprintf(insert, sizeof insert, "SnapshotCallback: snapStatus = %d, snapRc = %d", block.status,
               block.result);
      message1259(util, insert);
      return;
    }
    volume::imgTracef(ctrl->apiHandle, kTrAppl,
                      "SnapshotStatusCallback(): Snapshot plugin callback returned with snapRc = %d, "
                      "snapStatus = %d",
                      block.result, block.status);
    if (block.status == static_cast<int32_t>(kStatusError) ||
        block.status == static_cast<int32_t>(kStatusDone)) {
      volume::imgTracef(ctrl->apiHandle, kTrAppl, "SnapshotStatusCallback(): Exiting, terminating thread...");
      return;
    }
    // Status 0 goes round again, any other unknown status ends the thread without a trace line.
    // Answers 0, 0, 2 make three calls, and the third ends in the branch above.
    if (block.status != 0) return;
  }
}

}  // namespace

// Thread entry started by StartCallbackThread. The count is lowered even for null data, as it was
// raised at the creation.
void* SnapshotStatusCallback(void* threadData) {
  if (threadData != nullptr) {
    // A copy: the control object's block is filled again by a later start.
    ImgSnapshotCallbackThrdData data = *static_cast<ImgSnapshotCallbackThrdData*>(threadData);
    watchSnapshot(&data);
  }
  // Once the count is down, a waiting clean-up may destroy the plug-in object, so nothing after
  // this line may touch it or the control object.
  statusThreads.fetch_sub(1);
  psImgThreadExit(nullptr);
}

// ---- The used-block lists in the trace -----------------------------------------

namespace {
// One line per extent: start high and low word, length high and low word.
void traceExtents(uint32_t apiHandle, const DmUsedBlkList* list) {
  // A start of 4294967298 with a length of 8 is traced as <1><2>:<0><8>. An empty list gives no
  // line.
  for (; list != nullptr; list = list->next)
    volume::imgTracef(apiHandle, kTrAppl, "<%u><%u>:<%u><%u>",
                      static_cast<unsigned>(list->startBlock >> 32),
                      static_cast<unsigned>(list->startBlock),
                      static_cast<unsigned>(list->numBlocks >> 32),
                      static_cast<unsigned>(list->numBlocks));
}
}  // namespace

int16_t DisplayUsedBlockLists(CtrlObject* ctrl, lvAttrib* attr, const DmUsedBlkList* before,
                              ClientUtil*) {
  if (ctrl == nullptr || attr == nullptr || before == nullptr || attr->usedBlocks == nullptr) {
    volume::imgTracef(0, kTrAppl, "DisplayUsedBlockLists():  Invalid pointer, unable  to display lists");
    return kImgRcInternal;
  }
  // The counts are compared first because the walk below stops at the end of the shorter list and
  // would not notice extra extents in the longer one.
  uint32_t beforeCount = imgCountExtents(before);
  uint32_t actualCount = imgCountExtents(attr->usedBlocks);
  bool differ = beforeCount != actualCount;
  for (const DmUsedBlkList *a = before, *b = attr->usedBlocks; !differ && a != nullptr && b != nullptr;
       a = a->next, b = b->next)
    differ = a->startBlock != b->startBlock || a->numBlocks != b->numBlocks;
  // A difference is only traced: the method returns 0 for it as well, so callers cannot learn of
  // it from the code.
  if (differ)
    volume::imgTracef(ctrl->apiHandle, kTrAppl, "DisplayUsedBlockLists(): Diff in used block lists for %s",
                      attr->fsName);
  // Skips the full listing, which writes one line per extent, when the trace flag is off.
  piImgGlobalObj* global = piImgglobalObjP.load();
  if (global == nullptr || global->GetTraceFlag(kTrAppl) == 0) return 0;
  const uint32_t h = ctrl->apiHandle;
  const std::string rule(61, '=');
  volume::imgTracef(h, kTrAppl, "%s", rule.c_str());
  volume::imgTracef(h, kTrAppl, "File system: %s", attr->fsName);
  volume::imgTracef(h, kTrAppl, "imageGapSize: %u", static_cast<unsigned>(ctrl->imageGapSize));
  volume::imgTracef(h, kTrAppl, "Before Start Snapshot count: %u", static_cast<unsigned>(beforeCount));
  volume::imgTracef(h, kTrAppl, "Actual Used for BKUP count: %u", static_cast<unsigned>(actualCount));
  volume::imgTracef(h, kTrAppl, "%s", rule.c_str());
  volume::imgTracef(h, kTrAppl, "Before Start Snapshot");
  // The underline is as long as its heading, 21 characters here and 20 for the second one; a
  // changed heading needs its number changed too.
  volume::imgTracef(h, kTrAppl, "%s", std::string(21, '=').c_str());
  traceExtents(h, before);
  volume::imgTracef(h, kTrAppl, "Actual Used for BKUP");
  volume::imgTracef(h, kTrAppl, "%s", std::string(20, '=').c_str());
  traceExtents(h, attr->usedBlocks);
  volume::imgTracef(h, kTrAppl, "%s", rule.c_str());
  return 0;
}
