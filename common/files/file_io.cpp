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

int fioBuildPath(const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  std::string built;
  const char* p = path;
  while (*p != '\0') {
    const char* next = strchr(p + 1, '/');
    size_t length = next != nullptr ? static_cast<size_t>(next - path) : strlen(path);
    built.assign(path, length);
    p = next != nullptr ? next : path + length;
    if (built.empty() || built == "/") continue;
    struct stat st {};
    if (stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    int rc = psFileCreateDir(built.c_str(), nullptr);
    if (rc != 0 && !(stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return rc;
  }
  return 0;
}

int fioFsIsCaseSensitive(uint16_t /*fsType*/, const char* /*fsTypeName*/) { return 1; }

int fioCheckDirExclude(policyObject_t* policy, const char* path, uint32_t fsType,
                       uint32_t systemObjectType, uint32_t* rule) {
  constexpr int kNotExcluded = 3;
  if (systemObjectType != 0 && systemObjectType != 0x20 && systemObjectType != 0x40)
    return kNotExcluded;
  if (policy == nullptr || path == nullptr) return kNotExcluded;
  // Set 12 for every directory: the NAS set belongs to NAS statements only.
  static const specialchars set = [] {
    specialchars s{};
    mxSetSpecialChars(12, &s);
    return s;
  }();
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
