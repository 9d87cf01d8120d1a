// The client's staging directory of snapshot and special-source work.
// Incomplete: the clean-up finds nothing to remove yet; the staging
// directory's use and its clean-up come with the special backup sources.
#pragma once

// Removes what earlier runs left in the staging directory: 0.
int baCleanupStagingDirectory(void);
