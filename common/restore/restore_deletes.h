// Deletes and expiry of server objects, retention events and group deletes.
// Incomplete: each records its call and answers the code a test scripts
// (906 without one); the operations come later.
#pragma once

struct RestoreSpec_t;

int rpDoArDel(void* restObj, RestoreSpec_t* spec);
int rpDoBackDel(void* restObj, RestoreSpec_t* spec);
int rpDoBackExpire(void* restObj, RestoreSpec_t* spec);
int rpDoRetentionEvent(void* restObj, RestoreSpec_t* spec);
int rpDoDeleteGroup(void* restObj, RestoreSpec_t* spec);
