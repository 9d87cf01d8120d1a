// The command drivers DoFunc calls directly are in files of their own.
#include "programs/vltc/drivers/command_drivers.h"

#include "programs/vltc/cli/command_dispatch.h"

