/*
 * Answers both cluster queries without looking anything up, and skips an output whose pointer is
 * null.
 */
#include "common/platform/cluster.h"

namespace {
constexpr int kNoClusterServices = 4605;
}  // namespace

void* psGetClusterHandle(int* rc) {
  if (rc != nullptr) *rc = kNoClusterServices;
  return nullptr;
}

int psGetClusterName(void* /*handle*/, char* /*name*/, int* length) {
  if (length != nullptr) *length = 0;
  return kNoClusterServices;
}
