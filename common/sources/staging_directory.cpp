#include "common/sources/staging_directory.h"

int baCleanupStagingDirectory(void) { return 0; }
