#include "common/backup/backup_spec.h"

backupSpec baInitDefaultSpec(fileSpec_t* spec, dsBackType_t type) {
  backupSpec request{};
  request.fileSpecP = spec;
  request.backupType = type;
  return request;
}
