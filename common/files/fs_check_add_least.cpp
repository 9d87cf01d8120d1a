// Least form of file-space registration, weak so that the registration
// module's full fsCheckAdd replaces it: it only queries the name and, when the
// server lacks it, adds it with its drive letter and no figures.
#include <cstring>

#include "common/comm/session.h"
#include "common/files/corr_table.h"
#include "common/verbs/fs_verbs.h"

namespace {

// 0 with the file space read into info, 2 when the server has none, or the code.
int queryOne(Sess_o* sess, fileSpaceInfo_t* info) {
  int rc = cuFSQry(sess, sess->sessGetString(5), info->fsName, 0);
  if (rc != 0) return rc;
  char type[kFsTypeMax + 1] = {};
  rc = cuGetFSQryResp(sess, info->fsName, &info->fsID, type,
                      reinterpret_cast<uint8_t*>(info->fsInfo), kFsInfoInfoSize - 1,
                      &info->fsInfoLen, &info->delimiter, &info->codePage, &info->backStartDate,
                      &info->backCompleteDate, &info->incrImageDate, &info->renameState,
                      &info->deleteDate, &info->maxPathLength, &info->objectCount);
  if (rc != 0) return rc;
  if (strlen(type) >= kFsInfoTypeSize) return 136;
  strcpy(info->fsType, type);
  int end = cuGetFSQryResp(sess, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  return end == 121 ? 0 : 136;
}

}  // namespace

__attribute__((weak)) int fsCheckAdd(Sess_o* sess, fileSpaceInfo_t* info, fileSpec_t* /*spec*/) {
  if (sess == nullptr || info == nullptr || info->fsName == nullptr) return 109;
  int rc = queryOne(sess, info);
  if (rc == 0) {
    info->added = 0;
    return 0;
  }
  if (rc != 2) return rc;
  uint8_t block[8] = {};
  block[7] = static_cast<uint8_t>(info->driveLetter);
  rc = cuFSAdd(sess, info->fsName, "", block, sizeof block, info->delimiter, 0, 0, 0);
  if (rc != 0 && rc != 19) return rc;
  rc = queryOne(sess, info);
  if (rc != 0) return rc;
  info->added = 1;
  info->backStartDate = info->backCompleteDate = info->incrImageDate = nfDate{};
  return 0;
}
