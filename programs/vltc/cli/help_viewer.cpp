#include "programs/vltc/cli/help_viewer.h"

#include "programs/vltc/cli/command_dispatch.h"

// Least form: there are no help texts yet, so HELP is refused (1184, 4321);
// the help viewer completes it.
int Help(int, int, char**) { return clcUnsupported("HELP", nullptr); }

void HelpCleanup(void) {}
