#include "common/files/file_subsystem.h"

namespace {
fileSybsystemInfo_t fsubInfo{};
}  // namespace

fileSybsystemInfo_t* getFileSubsystemInfoHandle(void) { return &fsubInfo; }

int fsubIsClusterAvailable(void) { return static_cast<int>(fsubInfo.clusterAvailable); }

bool fsubIsClusterEnabled(void) { return fsubInfo.clusterNode != 0 && fsubInfo.clusterAvailable != 0; }

int fsubGetClusterRC(void) { return fsubInfo.clusterRC; }

int fsubGetClusterRS(void) { return fsubInfo.clusterRS; }

char* fsubGetClusterName(void) { return fsubInfo.clusterName; }
