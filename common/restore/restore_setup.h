// Preparing a queued restore request for work: its completion on the
// consumer's restore object and the building of its restore list.
// Incomplete: each records its call and answers the code a test scripts
// (906 without one); the request processing comes with the restore
// specification and restore object.
#pragma once

struct RestoreSpec_t;

int rpSetupRestSpec(void* restObj, RestoreSpec_t* spec);
int rpPreRestoreProcessing(void* restObj, RestoreSpec_t* spec);
