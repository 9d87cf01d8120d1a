// The command drivers DoFunc calls directly are in files of their own:
// incremental_driver.cpp, selective_driver.cpp, retrieve_driver.cpp,
// delete_drivers.cpp and preview_driver.cpp.
#include "programs/vltc/drivers/command_drivers.h"
