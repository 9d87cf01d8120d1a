// BACKUP IMAGE: whole volumes, named by device path or mount point, as
// volume images (type 3), and with MODE=INCREMENTAL the file-level
// incremental of imaged volumes since their last image (type 10). One
// request per volume goes to the backup controller; the image path of the
// engine and the image front do the copying.
#include <cstring>
#include <string>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_spec.h"
#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/files/client_corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/platform/plugin_interface.h"
#include "common/platform/plugin_table.h"
#include "common/sources/image_object.h"
#include "libraries/console/console_errors.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/backup_frame.h"
#include "programs/vltc/drivers/group_steps.h"
#include "programs/vltc/drivers/image_nas_drivers.h"

using namespace drivers;

namespace {

constexpr int kRcVolumeRejected = 105;
constexpr int kRcUnknownFs = 124;
constexpr int32_t kImageIdentifierMarker = 2;  // the identifier is the snapshot root
constexpr int kEventLogType = 4;

int realPluginAvailable(uint8_t type) { return IsPluginAvailable(type); }

// The fields every volume's request shares.
backupSpec imageRequest(BackupRun* run, dsBackType_t type) {
  backupSpec request = baInitDefaultSpec(nullptr, type);
  request.objectType = 16;
  request.isFullyWildcarded = 1;
  request.isWildcarded = 1;
  request.isSubdirsIncluded = 1;
  request.bProcRoot = 1;
  request.isEntireFilespace = 1;
  request.isRootDir = 1;
  request.filesOnly = 0;
  // Follows filesOnly, which was just set to 0, so the sparse flag is 0 as well.
  request.bSparseTree = request.filesOnly;
  request.corrSTableP = run->serverTable;
  request.corrCTableP = run->clientTable;
  request.groupTableP = nullptr;
  return request;
}

// The request's option block holds the image options; it is not aligned
// for them, so they are copied in and out.
imgOptions_t imageOptions(const backupSpec* request) {
  // Stops the build if the image options outgrow the block, since the copies here and in
  // setImageOptions would then run past its end.
  static_assert(sizeof request->optionBlock >= sizeof(imgOptions_t));
  imgOptions_t opts;
  memcpy(&opts, request->optionBlock, sizeof opts);
  return opts;
}
void setImageOptions(backupSpec* request, const imgOptions_t& opts) {
  memcpy(request->optionBlock, &opts, sizeof opts);
}

// The file part of a whole volume: the delimiter and the match-all name.
void setWholeVolume(fileSpec_t* spec) {
  fmSetFileName(spec, (std::string(1, spec->dirDelimiter) + "*").c_str());
}

// Points the shared request at this volume. The options are read, changed in two fields and
// written back, so the other image options in the block survive. The request does not become the
// owner of the specification here.
void placeVolume(backupSpec* request, fileSpec_t* spec) {
  const VltcGlobalCB_t* cb = &vltcCB;
  setWholeVolume(spec);
  request->fileSpecP = spec;
  imgOptions_t opts = imageOptions(request);
  opts.dynamicImage = cb->dynamicImage;
  opts.dynamicImageByUser = cb->dynamicImageGiven != 0 ? 1 : 0;
  setImageOptions(request, opts);
}

// Quiet mode wins over the option, and without an option block the level is 1, so the start
// message is shown.
int verbosity(Sess_o* sess) {
  const clientOptions* options = driverOptions(sess);
  return IsQuietModeSet() ? 0 : (options != nullptr ? options->verbose : 1);
}

DomainEntryList* imageDomain(Sess_o* sess) {
  clientOptions* options = driverOptions(sess);
  return options != nullptr ? options->domainImageList : nullptr;
}

}  // namespace

namespace drivers {
int (*imagePluginAvailable)(uint8_t type) = realPluginAvailable;
}  // namespace drivers

// The specification made here has one owner at a time: this function until the controller accepts
// the request, the controller afterwards. Each failing path therefore deletes it, and the accepted
// path must not.
int DoImgBackup(Sess_o* sess, DccBackupController* controller, char* volume,
                backupSpec* request) {
  const VltcGlobalCB_t* cb = &vltcCB;
  clientOptions* options = driverOptions(sess);
  // A "/dev/" name given with a trailing slash is backed up, and reported,
  // under its name without it.
  const size_t len = strlen(volume);
  // The length test keeps "/dev/" itself, which has 5 characters, while "/dev/sdb1/" with 10
  // becomes "/dev/sdb1". It must run before the specification is built from the name.
  if (len > 5 && strncmp(volume, "/dev/", 5) == 0 && volume[len - 1] == '/') volume[len - 1] = '\0';
  fileSpec_t* spec = psCreateImgFileSpec(volume);
  if (spec == nullptr) {
    bfReport(kRcNoMemory, volume);
    return kRcNoMemory;
  }
  if (TEST_IMGVIRTUALFSNAME.on && cb->virtualFsNameGiven && cb->snapshotRoot[0] != '\0') {
    fmSetVirtualFSName(spec, cb->snapshotRoot);
    fmSetVirtualHLName(spec, "TESTNODE");
  }
  if (TEST_IMGGROUPLEADERID.on) {
    // Going through a signed 32-bit value extends the sign: 7 gives hi 0 and lo 7, while -1 sets
    // all bits in both halves.
    const uint64_t id = static_cast<uint64_t>(static_cast<int64_t>(
        static_cast<int32_t>(TEST_IMGGROUPLEADERID.value)));
    spec->groupLeaderObjId.hi = static_cast<uint32_t>(id >> 32);
    spec->groupLeaderObjId.lo = static_cast<uint32_t>(id);
  }
  // A volume that fails the check never reaches the controller, and WqcSelImage goes on with the
  // next one.
  if (IsPathValid(spec, 1, kPathModeVolumes, options != nullptr ? options->auditLogging : 0) != 0) {
    fmDeleteFileSpec(spec);
    return kRcVolumeRejected;
  }
  placeVolume(request, spec);
  if (cb->snapshotRootGiven) {
    if (TR_IMAGE)
      trPrintf(__FILE__, __LINE__,
               "DoImgBackup - Snapshotroot entered - setting as image-identifier = %s.\n",
               cb->snapshotRoot);
    // Reads back the block that placeVolume has just written, so the dynamic image settings are
    // kept beside the identifier.
    imgOptions_t opts = imageOptions(request);
    core::copyBounded(opts.snapshotName, sizeof opts.snapshotName, cb->snapshotRoot);
    opts.snapshotNameKind = kImageIdentifierMarker;
    setImageOptions(request, opts);
  }
  const int rc = backupCalls().request(controller, sess, request);
  if (rc != 0) {
    // The error handling is given the specification, so the delete has to come after it.
    HandleRequestErrors(rc, spec, request);
    // Refused: the file specification is still ours.
    fmDeleteFileSpec(spec);
  }
  // The request is used again for the next volume. By now the specification is either handed over
  // or deleted, so the pointer must not stay behind.
  request->fileSpecP = nullptr;
  return rc;
}

// Checks the preconditions in turn, then queues one request per volume and waits once for all of
// them. A volume that is rejected or refused does not end the loop or set the result by itself;
// the result comes from the wait, or is 102 when memory ran out.
int WqcSelImage(Sess_o* sess) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Enter WqcSelImage\n");
  VltcGlobalCB_t* cb = &vltcCB;
  clientOptions* options = driverOptions(sess);
  // Asked before the sign-on, so a missing plug-in ends the command without using the session.
  if (imagePluginAvailable(kPiTypeImage) != 1) {
    clErrPrintf(1168);
    return -1;
  }
  int rc = cli::checkSession(sess, 1);
  if (rc != 0) {
    bfReport(rc);
    return rc;
  }
  if (verbosity(sess) != 0) nlprintf(11359);
  if (!bfHasCopyGroup(sess, false)) {
    clErrPrintf(1263);
    return -1;
  }
  BackupRun run;
  const ClientTableLoad load = {1, nullptr, nullptr, false};
  rc = bfSetUp(sess, &run, kCliFuncImage, load);
  if (rc != 0) return rc;

  backupSpec request = imageRequest(&run, backup::kBackImage);
  domainIterator_t it{};
  if (StartDomainIterator(&it, static_cast<uint32_t>(cb->numOperands), imageDomain(sess)) != 0) {
    clErrPrintf(1155);
    // From a successful bfSetUp on, each way out has to go through bfCleanup.
    bfCleanup(&run);
    return -1;
  }
  int loopRc = 0;
  // The iterator already holds the first name when the loop starts, so the body runs before the
  // first GetNextDomain.
  for (;;) {
    char* name = it.current;
    printf("\n");
    // A "/dev/" name loses its trailing slash here, so the message shows
    // the name the volume is backed up under.
    const size_t len = strlen(name);
    if (len > 5 && strncmp(name, "/dev/", 5) == 0 && name[len - 1] == '/') name[len - 1] = '\0';
    nlprintf(11158, name);
    if (options != nullptr && options->eventLogging != 0)
      psLogNlsMsg(11158, kEventLogType, 1, name);
    if (DoImgBackup(sess, run.controller, name, &request) == kRcNoMemory) {
      loopRc = kRcNoMemory;
      break;
    }
    if (GetNextDomain(&it) == kRcEndOfList) break;
  }
  int waitRc = 0;
  if (loopRc == 0) {
    // Tells the controller that no more requests follow, and must come before the wait. After
    // running out of memory both are skipped.
    backupCalls().boolRequest(run.controller, bacSetSpecsComplete);
    waitRc = backupCalls().wait(run.controller, 1);
    // A rejected volume gets no further message here, but its code is still returned.
    if (waitRc != 0 && waitRc != kRcVolumeRejected)
      HandleRequestErrors(waitRc, backupCalls().errorFileSpec(run.controller), nullptr);
  }
  bfCleanup(&run);
  return loopRc != 0 ? loopRc : waitRc;
}

// Works like WqcSelImage with three differences: the image plug-in is not asked for, a refused
// request ends the loop, and failures of the loop or the wait are returned as kRcDriverFailed
// instead of their own code.
int WqcIncrByImageDate(Sess_o* sess) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Enter WqcIncrByImageDate\n");
  VltcGlobalCB_t* cb = &vltcCB;
  clientOptions* options = driverOptions(sess);
  int rc = cli::checkSession(sess, 1);
  if (rc != 0) {
    bfReport(rc);
    return rc;
  }
  if (verbosity(sess) != 0) nlprintf(11386);
  if (!bfHasCopyGroup(sess, false)) {
    clErrPrintf(1263);
    return -1;
  }
  BackupRun run;
  const ClientTableLoad load = {1, nullptr, nullptr, false};
  rc = bfSetUp(sess, &run, kCliFuncImageIncr, load);
  if (rc != 0) return rc;

  backupSpec request = imageRequest(&run, backup::kBackImageIncrByDate);
  domainIterator_t it{};
  if (StartDomainIterator(&it, static_cast<uint32_t>(cb->numOperands), imageDomain(sess)) != 0) {
    clErrPrintf(1079);
    bfCleanup(&run);
    return -1;
  }
  int queued = 0;
  int loopRc = 0;
  for (;;) {
    const char* name = it.current;
    fileSpec_t* spec = psCreateImgFileSpec(name);
    if (spec == nullptr) {
      bfReport(kRcNoMemory, name);
      loopRc = kRcNoMemory;
      break;
    }
    corrCTable_t* t = run.clientTable;
    ctEntry_p entry = t != nullptr ? t->ctFindItem(t, nullptr, spec->fs, nullptr) : nullptr;
    // Must precede the exclude check below, which compares names by the case rule stored in the
    // specification.
    if (entry != nullptr)
      fmSetFSCaseSensitivity(spec, static_cast<int>(t->ctGetBIsFSCaseSensitive(t, entry)));
    inclExclObj* ie = options != nullptr ? options->inclExcl : nullptr;
    // The exclusion is tested before the missing table entry, so an excluded volume is dropped
    // without the unknown file space message.
    if (ie != nullptr && ie->CheckFsExclude(spec->fs, fmIsCaseSensitive(spec)) == 0 &&
        bfEntireFileSpace(spec, name)) {
      fmDeleteFileSpec(spec);
    } else if (entry == nullptr) {
      bfReport(kRcUnknownFs, name);
      fmDeleteFileSpec(spec);
    } else {
      placeVolume(&request, spec);
      loopRc = backupCalls().request(run.controller, sess, &request);
      request.fileSpecP = nullptr;
      if (loopRc != 0) {
        fmDeleteFileSpec(spec);
        break;
      }
      ++queued;
    }
    if (GetNextDomain(&it) == kRcEndOfList) break;
  }
  // Also shown when the very first request was refused, in addition to that error's own message.
  if (queued == 0) clErrPrintf(1149);
  if (loopRc != 0) {
    HandleRequestErrors(loopRc, backupCalls().errorFileSpec(run.controller), nullptr);
    bfCleanup(&run);
    return kRcDriverFailed;
  }
  backupCalls().boolRequest(run.controller, bacSetSpecsComplete);
  // The wait takes place even when nothing was queued, so a run with only excluded or unknown
  // volumes can still return 0.
  const int waitRc = backupCalls().wait(run.controller, 1);
  if (waitRc != 0) HandleRequestErrors(waitRc, backupCalls().errorFileSpec(run.controller), nullptr);
  bfCleanup(&run);
  return waitRc == 0 ? 0 : kRcDriverFailed;
}
