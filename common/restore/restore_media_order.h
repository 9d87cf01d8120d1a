// Restore of a built list in the order of the server's media: the list is
// ordered, cut into batches the server returns with one retrieval verb
// each, and the stream of every batch is handed to the file writer; single
// objects, symbolic links and batches that fail go one object at a time.
// Also the media-wait dialogue and the reboot and restart notices.
#pragma once

#include <cstdint>

struct RestEntry_t;
struct RestoreData_t;
struct RestorePrivObject_t;
struct RestoreSpec_t;
struct fileSpec_t;

// 0 or a code; 113 while the list is worked; 980 when nothing was processed.
// Every exit ends the list and clears listCursor.
int rpDoIt(void* restObj, RestoreSpec_t* spec);
// Ends the list (array, name table, pool): 0, or 113 while it is worked.
int rpAbort(void* restObj, RestoreSpec_t* spec);
// msg is the reboot notice asked for (956 or 957).
int SetRebootMsg(void* restObj, RestoreSpec_t* spec, int32_t msg);
int SetRestartMsg(void* restObj, RestoreSpec_t* spec);

// Retrieves count entries with one verb: 0 or a code.
int ProcessBatchList(RestorePrivObject_t* restObj, RestoreSpec_t* spec, RestEntry_t** batch,
                     uint32_t count);
// Restores one entry with its own verb: 0 or a code.
int ProcessFile(RestorePrivObject_t* restObj, RestoreSpec_t* spec, RestEntry_t* entry);
// The one-object retrieval; *secs receives the seconds the data took.
int RestoreFile(RestorePrivObject_t* restObj, RestoreSpec_t* spec, void* unused,
                RestEntry_t* entry, fileSpec_t* dest, double* secs, int hasCallback, int unused2);
// Consumes the server's verbs of one retrieval; *index names the entry of
// the object in hand (-1 before the first).
int ReceiveAndProcessVerbs(RestorePrivObject_t* restObj, RestoreSpec_t* spec, RestoreData_t* rd,
                           RestEntry_t** batch, uint32_t count, int* index);
// Fills the callback record for an entry.
void SetupCallback(RestorePrivObject_t* restObj, RestoreSpec_t* spec, RestEntry_t* entry);
// The answer of the media-wait dialogue for a mount the server needs.
int HandleMediaWaitCallBack(RestorePrivObject_t* restObj, int rc);

namespace restore {
// The one-object result map and the batch result map, as outcomes: what
// ProcessFile returns for a retrieval result (callback answers 140), and
// for a batch whether the entries fall back to one at a time.
enum rpBatchOutcome { kBatchReturn, kBatchReport0, kBatchReportAnswer, kBatchMarkFirstAlone,
                      kBatchReportAlone, kBatchAlone };
rpBatchOutcome rpBatchOutcomeOf(int rc);
// Drops the first of the first pair of adjacent backslashes of a path that
// names a network share ("\\host\share..."); other paths are left alone, as
// a backslash is a name character here.
void rpFixUncPath(char* path);
}  // namespace restore
