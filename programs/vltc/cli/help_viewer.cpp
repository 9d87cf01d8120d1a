#include "programs/vltc/cli/help_viewer.h"

// Least form: no help text is shown yet; the help viewer completes it.
int Help(int, int, char**) { return 0; }

void HelpCleanup(void) {}
