// The no-query restore: the server streams every object that matches the
// request, possibly over several sessions.
// Incomplete: each records its call and answers the code a test scripts
// (906 without one); the no-query restore itself comes later.
#pragma once

#include <cstdint>

struct RestoreSpec_t;

int nqrNoQryRestore(void* restObj, RestoreSpec_t* spec);
// One request of an object-set restore; last 1 on the last one, count the
// objects of the request's list.
int nqrSendObjectNQRRequest(void* restObj, RestoreSpec_t* spec, int last, uint32_t count);
int nqrPerformObjectNQR(void* restObj, RestoreSpec_t* spec);
// Tells the server the restore has ended, with the code of its sessions.
int nqrNotifyEndOfNoQryRestore(void* restObj, RestoreSpec_t* spec, int rc);
