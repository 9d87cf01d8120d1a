#include "common/platform/automount.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/nfs_safe_stat.h"
#include "common/platform/process.h"

namespace {

constexpr char kDaemonProbe[] = "ps -e | grep automoun > /dev/null";

int runWithCmdExecute(const char* command) { return psCmdExecute(command, 1, nullptr); }

std::atomic<platform::automountCommand_t> commandRunner{runWithCmdExecute};

const optNameList_t* autoMountNames(void) {
  return optionsP != nullptr ? optionsP->autoMounts : nullptr;
}

}  // namespace

int isAutomountedFS(const char* path) {
  if (path == nullptr) return 0;
  for (const optNameList_t* n = autoMountNames(); n != nullptr; n = n->next)
    if (strcmp(n->name, path) == 0) return 1;
  return 0;
}

int look4AutomountDemon(void) {
  platform::automountCommand_t run = commandRunner.load();
  return run(kDaemonProbe) == 0 ? 0 : kRcNoAutomounter;
}

int mountAutoFS(const char* path) {
  if (path == nullptr || path[0] == '\0') return 109;
  if (look4AutomountDemon() != 0) return kRcNoAutomounter;
  size_t length = strlen(path);
  const char* suffix = path[length - 1] == '/' ? "." : "/.";
  size_t size = length + strlen(suffix) + 1;
  auto* probe = static_cast<char*>(vltMalloc(size, __FILE__, __LINE__));
  if (probe == nullptr) return 102;
  snprintf(probe, size, "%s%s", path, suffix);
  struct stat st {};
  int error = 0;
  int rc = vltNFSsyscalls(probe, 0, &st, kNfsOpStat, error);
  if (TR_FSPS)
    trPrintf(__FILE__, __LINE__, "mountAutoFS: tried to mount autoFS(%s), rc(%d), errno(%d)\n",
             probe, rc, error);
  vltFree(probe, __FILE__, __LINE__);
  return rc != 0 ? kRcAutomountFailed : 0;
}

void mountAllAutoFS(void) {
  for (const optNameList_t* n = autoMountNames(); n != nullptr; n = n->next) {
    int rc = mountAutoFS(n->name);
    if (rc != 0 && rc != 109 && TR_FSPS) trNlsPrintf(__FILE__, __LINE__, 11108, n->name);
  }
}

namespace platform {

void setAutomountCommandRunner(automountCommand_t runner) {
  commandRunner.store(runner != nullptr ? runner : runWithCmdExecute);
}

}  // namespace platform
