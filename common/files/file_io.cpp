#include "common/files/file_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/incl_excl.h"
#include "common/options/policy_object.h"
#include "common/platform/errno_translate.h"
#include "common/platform/files.h"
#include "common/platform/nfs_safe_stat.h"

int fioFsIsCaseSensitive(uint16_t /*fsType*/, const char* /*fsTypeName*/) { return 1; }

int fioCheckDirExclude(policyObject_t* policy, const char* path, uint32_t fsType,
                       uint32_t systemObjectType, uint32_t* rule) {
  constexpr int kNotExcluded = 3;
  if (systemObjectType != 0 && systemObjectType != 0x20 && systemObjectType != 0x40)
    return kNotExcluded;
  if (policy == nullptr || path == nullptr) return kNotExcluded;
  // Set 12 for every directory, chosen on every call as binding does: the
  // NAS set belongs to NAS statements only, and a set fixed at first use
  // would keep whatever the first caller's process state gave it.
  specialchars set{};
  mxSetSpecialChars(12, &set);
  if (TR_INCLEXCL)
    TRACE_Fkt(__FILE__, __LINE__)(TR_INCLEXCL, "fioCheckDirEclude() calls fioFsIsCaseSensitive()\n");
  int caseSensitive = fioFsIsCaseSensitive(static_cast<uint16_t>(fsType), nullptr);
  std::shared_lock<std::shared_mutex> walk;
  if (policy->ieObject != nullptr)
    walk = std::shared_lock<std::shared_mutex>(policy->ieObject->walkLock);
  // The distributed file system's own list serves only clustered systems,
  // which this platform never reports.
  for (const mxDirExcl* e = policy->psqGetDirExcl(policy, kPsqDirExclList); e != nullptr;
       e = e->next) {
    if (mxMatch(e->program(), path, set, caseSensitive) == 1) {
      if (rule != nullptr) *rule = e->sourceTag;
      return 0;
    }
  }
  return kNotExcluded;
}
