// Preparing a queued restore request for work on the consumer's restore
// object: its completion for its function, and the building of its restore
// list with the user's pick. Both run on a consumer thread that holds its
// session's lock. A request whose source came from a file list and found
// nothing is reported as a failed object (nothing found) through the
// restore object's callback.
#pragma once

struct RestoreSpec_t;

// 0, 131 for a function without setup, or the failing step's code.
int rpSetupRestSpec(void* restObj, RestoreSpec_t* spec);
// 0 (also when nothing was found), 131, the pick list's answer, or the list
// building's code.
int rpPreRestoreProcessing(void* restObj, RestoreSpec_t* spec);

// The setup family, each 0.
int DefaultSetupRestSpec(void* restObj, RestoreSpec_t* spec);
int ImageSetupRestSpec(void* restObj, RestoreSpec_t* spec);
int VdmSetupRestSpec(void* restObj, RestoreSpec_t* spec);
int BackupSetSetupRestSpec(void* restObj, RestoreSpec_t* spec);
int SystemObjectsSetupRestSpec(void* restObj, RestoreSpec_t* spec);

namespace restore {
// The file-space preparation of a request against the server's table: 0 or
// the preparation's code.
int prepareFileSpace(void* restObj, RestoreSpec_t* spec);
}  // namespace restore
