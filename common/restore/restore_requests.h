// The self-contained request handler: one call files a prepared
// specification in the restore object's request list under its kind, another
// works every filed specification kind by kind. Exported for front ends that
// drive a restore object themselves.
// Incomplete: the local-copy report messages of the default handler come
// with the local copy restore.
#pragma once

struct RestoreSpec_t;

// AddRequestToList when process is 0, else ProcessRequests.
int rpRequestHandler(void* restObj, RestoreSpec_t* spec, int process);
int AddRequestToList(void* restObj, RestoreSpec_t* spec);
// The largest of 0 and the handlers' results.
int ProcessRequests(void* restObj);
int ImageRequestHandler(void* restObj);
int BackupSetRequestHandler(void* restObj);
int SystemObjectsRequestHandler(void* restObj);
int DefaultRequestHandler(void* restObj, int kind);
