// Least forms: these drivers are not built yet; each reports its command and
// object as unsupported (1184) and answers 4321.
#include "programs/vltc/drivers/least_drivers.h"

#include "programs/vltc/cli/command_dispatch.h"

namespace {
int least() { return clcUnsupported(clcCommandWord(), clcObjectWord()); }
}  // namespace

int TestVmBackup(Sess_o*) { return least(); }
