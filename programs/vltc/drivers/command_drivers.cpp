// Least form: the PREVIEW driver is not built yet; it reports the command as
// unsupported (1184) and answers 4321.
#include "programs/vltc/drivers/command_drivers.h"

#include "programs/vltc/cli/command_dispatch.h"

int WqcPreview(Sess_o*) { return clcUnsupported("PREVIEW", ""); }
