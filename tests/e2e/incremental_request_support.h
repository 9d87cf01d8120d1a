// The real incremental of a whole file space as a backup controller's
// request scan: past the preparation (which reads the server's file-space
// table), the walk, the server's answers into the tree, the compare rules
// and the producer.
#pragma once

#include <cstdint>
#include <string>

#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/files/file_spec.h"

namespace e2e_test {

// The request's result (102 when the file-space name cannot be made).
inline int incrementalOfFileSpace(backupPrivObject_t* obj, backupSpec* spec,
                                  const std::string& root, uint32_t fsId) {
  fileSpec_t* fs = fmNewFileSpec(root.c_str(), "/", "/*");
  if (fs == nullptr) return 102;
  fs->fsID = fsId;
  backupSpec bs = baInitDefaultSpec(fs, 0);
  bs.isEntireFilespace = 1;
  bs.isFullyWildcarded = 1;
  bs.isWildcarded = 1;
  bs.isSubdirsIncluded = 1;
  bs.bUseJournal = 0;
  bs.queryMethod = 1;
  bs.controllerP = spec->controllerP;
  // Routed by its type, as a prepared request is: the request's record,
  // the walk, and the producer told that the request ended.
  int rc = baProcessRequest(obj, &bs);
  fmDeleteFileSpec(fs);
  return rc;
}

}  // namespace e2e_test
