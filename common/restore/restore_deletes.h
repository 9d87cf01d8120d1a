// Deletes and expiry of server objects, retention events and group deletes:
// each walks the restore list built for the request and sends the server one
// verb per object inside transactions, reporting every object's outcome
// through the restore object's status callback.
//
// Archive and backup deletes and retention events pack as many objects into
// one transaction as the server takes (session value 25, 1 when 0; at most
// 8,187 ids for an event) and send a refused transaction again one object per
// transaction; expiry and group deletes use one transaction per object.
// Every entry point answers 113 while the list is worked, and ends the list.
#pragma once

#include <cstdint>

struct RestEntry_t;
struct RestorePrivObject_t;
struct RestoreSpec_t;

int rpDoArDel(void* restObj, RestoreSpec_t* spec);
int rpDoBackDel(void* restObj, RestoreSpec_t* spec);
// Walks every name of a hard-linked file (each one's own active version).
int rpDoBackExpire(void* restObj, RestoreSpec_t* spec);
int rpDoRetentionEvent(void* restObj, RestoreSpec_t* spec);
int rpDoDeleteGroup(void* restObj, RestoreSpec_t* spec);

// Adds entry to the batch (flush 0) and commits it once full, or commits
// what the batch holds (flush 1). A refused batch is sent again one object
// per transaction. 0 or a code: a callback answer other than 140, a failed
// verb. In add mode a commit opens the next transaction.
int CheckArDelTxn(RestorePrivObject_t* restObj, uint16_t* count, uint16_t batchSize,
                  RestEntry_t* entry, RestEntry_t** batch, int flush);
// The same for backup versions, calling back with code (91 or 93).
int CheckBackDelTxn(RestorePrivObject_t* restObj, int code, uint16_t* count, uint16_t batchSize,
                    RestEntry_t* entry, RestEntry_t** batch, int flush);
// Sends the request's retention event for each batched object in a
// transaction of its own: 0 when every object was answered with 140.
int SubmitOneByOne(RestorePrivObject_t* restObj, RestEntry_t** batch, uint16_t count);
