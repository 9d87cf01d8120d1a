#include "common/backup/name_limits.h"

#include "common/backup/backup_constants.h"
#include "common/backup/backup_spec.h"
#include "common/comm/session.h"
#include "common/core/tracked_memory.h"
#include "common/files/dir_entries.h"
#include "common/files/fs_statistics.h"
#include "common/messages/trace_classes.h"

int SetNameLimits(Sess_o* sess, backupSpec* spec) {
  if (sess == nullptr || spec == nullptr) return backup::kRcBadArg;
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

// Least form: the incremental backup adds the longest-path and count updates to the server.
int DumpFSStats(backupPrivObject_t* /*obj*/, backupSpec* spec) {
  if (spec == nullptr || spec->fsStatsP == nullptr) return 0;
  spec->fsStatsP->DumpStatsToIniFile();
  return 0;
}
