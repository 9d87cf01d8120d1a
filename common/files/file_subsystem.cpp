#include "common/files/file_subsystem.h"

#include <cstring>

#include "common/core/bounded_copy.h"
#include "common/platform/platform_stubs.h"

namespace {
fileSybsystemInfo_t fsubInfo{};
}  // namespace

fileSybsystemInfo_t* getFileSubsystemInfoHandle(void) { return &fsubInfo; }

int fsubIsClusterAvailable(void) { return static_cast<int>(fsubInfo.clusterAvailable); }

bool fsubIsClusterEnabled(void) { return fsubInfo.clusterNode != 0 && fsubInfo.clusterAvailable != 0; }

int fsubGetClusterRC(void) { return fsubInfo.clusterRC; }

int fsubGetClusterRS(void) { return fsubInfo.clusterRS; }

char* fsubGetClusterName(void) { return fsubInfo.clusterName; }

int FileSubsystemInit(void) {
  fsubInfo = fileSybsystemInfo_t{};
  int rc = psFileSubsystemInit();
  if (rc == 0) fsubInfo.initDone = 1;
  return rc;
}

int FileSubsystemPostInit(void) { return fsubInfo.initDone == 1 ? psFileSubsystemPostInit() : 0; }

int FileSubsystemTerm(void) {
  psFileSubsystemTerm();
  return 0;
}

void fsubSetDeferredError(int32_t code, const char* name) {
  fsubInfo.deferredRC = code;
  core::copyBounded(fsubInfo.deferredName, sizeof fsubInfo.deferredName,
                    code != 0 && name != nullptr ? name : "");
}
