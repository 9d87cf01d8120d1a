/*
 * Settles how long names and paths may be for a request, and which file-space statistics survive
 * it. The limits follow from the functions that the server and client offer and are kept in an
 * object attached to the request. For the statistics, this run's figures are weighed against those
 * set aside earlier, the adopted ones are reported to the server under the session lock, and the
 * result is written to the ini file. A failed report is traced and does not stop that write.
 */
#include "common/backup/name_limits.h"

#include <cstring>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/files/file_spec.h"
#include "common/operations/func_spec_info.h"
#include "common/verbs/fs_verbs.h"
#include "common/messages/trace.h"
#include "common/comm/session.h"
#include "common/core/tracked_memory.h"
#include "common/files/dir_entries.h"
#include "common/files/fs_statistics.h"
#include "common/messages/trace_classes.h"

int SetNameLimits(Sess_o* sess, backupSpec* spec) {
  if (sess == nullptr || spec == nullptr) return backup::kRcBadArg;
  // The object stays attached to the request. A later call allocates nothing but works both limits
  // out again from the session it is given.
  if (spec->nameLimitsP == nullptr) {
    spec->nameLimitsP =
        static_cast<fileNameLimits*>(vltCalloc(1, sizeof(fileNameLimits), __FILE__, __LINE__));
    if (spec->nameLimitsP == nullptr) return backup::kRcNoMemory;
  }
  fileNameLimits* limits = spec->nameLimitsP;
  if (!sess->sessTestFuncMap(backup::kSrvFuncLongNames)) {
    limits->maxNameLength = backup::kNameMaxShort;
    limits->maxPathLength = backup::kPathMaxShort;
    return 0;
  }
  limits->maxNameLength = backup::kNameMaxLong;
  const bool longPaths = sess->sessTestFuncMap(backup::kSrvFuncLongPaths) &&
                         sess->sessTestClientFuncMap(backup::kCliFuncLongPaths) &&
                         spec->backType != backup::kBackArchive && !TEST_DISABLE_LONG_NAME.on;
  limits->maxPathLength = longPaths ? backup::kPathMaxLong : backup::kPathMaxShort;
  return 0;
}

namespace {
constexpr uint8_t kSrvFuncFsMaxPath = 38;
constexpr uint16_t kUpdMaxPath = 0x800;
constexpr uint16_t kUpdObjectCount = 0x1000;

// Tells the server one figure of the file space, under the session lock;
// only a server of function 38 keeps them, and only for a known file space.
void reportToServer(backupPrivObject_t* obj, backupSpec* spec, uint16_t mask, uint32_t value) {
  Sess_o* sess = obj != nullptr ? obj->sessP : nullptr;
  fileSpec_t* fs = spec->fileSpecP;
  if (sess == nullptr || fs == nullptr || fs->fsID == 0 || !sess->sessTestFuncMap(kSrvFuncFsMaxPath))
    return;
  sess->sessLock(GETLOCK);
  // The mask decides which of the last two arguments carries the value; the other stays null.
  int rc = cuFSUpdEx(sess, fs->fsID, mask, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                     fs->fsCsType, mask == kUpdMaxPath ? &value : nullptr,
                     mask == kUpdObjectCount ? &value : nullptr);
  sess->sessLock(FREELOCK);
  if (rc != 0)
    TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "DumpFSStats(): cuFSUpdEx(0x%x) rc %d.\n", mask, rc);
}
}  // namespace

int DumpFSStats(backupPrivObject_t* obj, backupSpec* spec) {
  if (spec == nullptr || spec->fsStatsP == nullptr) return 0;
  fsStatsObject* s = spec->fsStatsP;
  const int funcRc = obj != nullptr ? tlGetFuncSpecRC(obj->producerP) : 0;
  // The incremental keeps the stored figures aside (work1 to work3, marked by
  // work4) while the scan counts this run's; without it the stored longest
  // path is the file's.
  const bool kept = s->work4 == 1;
  const uint32_t storedMax = kept ? s->work1 : s->loadUint32Stat(fsStatMaxPath);
  const uint32_t runMax = s->maxPath;
  // Three things must hold before this run's figures replace the stored ones outright: figures
  // were set aside, work5 is 1, and the producer reports no failure.
  const bool fullIncr = kept && s->work5 == 1 && funcRc == 0;
  // With 300 stored and 200 found, a successful full incremental lowers the figure to 200, while
  // another run keeps 300; finding 350 raises it in both cases. A run maximum of 0 means no path
  // was measured, so the stored figure stays.
  if (runMax != 0 && (fullIncr || runMax > storedMax)) {
    s->maxPath = runMax;
    reportToServer(obj, spec, kUpdMaxPath, runMax);
  } else {
    s->maxPath = storedMax;
  }
  if (fullIncr) {
    // The count and the directory's name change together, so that both describe the same
    // directory.
    if (s->workDirCount > s->maxDirCount) {
      s->maxDirCount = s->workDirCount;
      memcpy(s->maxDirName, s->workDirName, sizeof s->maxDirName);
    }
    s->workDirCount = 0;
    reportToServer(obj, spec, kUpdObjectCount, s->totalLocalFiles + s->totalLocalDirs);
  } else if (kept) {
    // The counts of a run that failed or did not cover the whole file space say nothing about its
    // total, so the ones set aside come back.
    s->totalLocalFiles = s->work2;
    s->totalLocalDirs = s->work3;
  }
  // Clearing the mark keeps a later call from taking these set-aside figures for current ones.
  s->work4 = 0;
  s->DumpStatsToIniFile();
  return 0;
}
