// Restore of a built list in the order of the server's media, and the
// reboot and restart notices a restored object asks for.
// Incomplete: each records its call and answers the code a test scripts
// (906 without one); the retrieval in batches comes later.
#pragma once

#include <cstdint>

struct RestoreSpec_t;

int rpDoIt(void* restObj, RestoreSpec_t* spec);
// msg is the reboot notice asked for (956 or 957).
int SetRebootMsg(void* restObj, RestoreSpec_t* spec, int32_t msg);
int SetRestartMsg(void* restObj, RestoreSpec_t* spec);
