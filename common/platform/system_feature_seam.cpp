/*
 * Copies a caller's feature words over the shared system information block; each call replaces all
 * eight, so a field left at 0 clears what an earlier call set.
 */
#include "common/platform/system_feature_seam.h"

#include "common/platform/process.h"

namespace platform {

void psSetSystemFeatureWords(const systemFeatureWords* words) {
  const systemFeatureWords none;
  const systemFeatureWords& w = words != nullptr ? *words : none;
  osSystemInfo_t* info = dsGetSystemInfo();
  info->sysObjFlag = w.sysObj;
  info->sysStateFlag = w.sysState;
  info->asrFlag = w.asr;
  info->machineAsrFlag = w.machineAsr;
  info->vssFlag = w.vss;
  info->dirServiceFlag = w.dirService;
  info->sysStateCheckFlag = w.sysStateCheck;
  info->sysStateHostFlag = w.sysStateHost;
}

}  // namespace platform
