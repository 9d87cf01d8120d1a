// The process's delta-compression table of subfile backup.
// Incomplete: only the table's mutex; the table and its base-file entries
// come with the subfile backup issue.
#pragma once

struct MutexDesc;

// Creates the table once: 0, or -1 when its mutex cannot be made; a second
// call keeps what exists.
int dcInitGlobalDeltaCompObj(void);
// Destroys it; without one it does nothing.
void dcDestroyGlobalDeltaCompObj(void);
// The table's mutex, null while there is no table.
MutexDesc* dcGlobalDeltaCompMutex(void);
