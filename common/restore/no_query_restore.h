// The no-query restore: the client sends one request naming what to restore
// and the server streams every matching object (its start verb, its data,
// its end verb), possibly over several sessions. This side sends the
// request, reads the stream and hands every verb to its handler, answers
// the server's confirms, transactions, mounts and volume questions, restarts
// the request after a lost session, and at the end tells the server to drop
// the restart record it kept (EndSignal). The object-set form (a backup set)
// runs through the same verb loop.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "common/restore/restart_entry.h"

class Crypto;
struct Attrib;
struct RestoreData_t;
struct RestorePrivObject_t;
struct RestoreSpec_t;
struct fileSpec_t;
struct keyRingObject;
struct rCallBackData;

// A whole no-query restore of one request, with its restarts: 0 or a code.
int nqrNoQryRestore(void* restObj, RestoreSpec_t* spec);
// The verb loop of one stream. restartName (room for RestoreData_t's
// restartName) holds the restart item on entry and receives the object in
// hand when the loop ends on a failure.
int RestoreFiles(void* restObj, RestoreSpec_t* spec, timeval* start, char* restartName);
// The ObjectNoQueryRestore request of an object-set restore; last 1 on the
// last request, token the table of contents' token.
int nqrSendObjectNQRRequest(void* restObj, RestoreSpec_t* spec, int last, uint32_t token);
// Receives the stream that answers the object-set requests.
int nqrPerformObjectNQR(void* restObj, RestoreSpec_t* spec);
// EndSignal: the server drops its restart record. rc is the restore's own
// result; with report 1 the finished status goes out with the result.
int nqrNotifyEndOfNoQryRestore(void* restObj, RestoreSpec_t* spec, int rc, int report = 0);

// The option block of the request into buffer (kNqrOptionBlockMax bytes):
// 0 and its length, 128 when it would not fit (nothing written past the
// buffer), 109 for a missing argument.
int buildOptionsInfo(void* restObj, RestoreSpec_t* spec, uint8_t* buffer, uint16_t* length);
// The request's restart options: 0.
int InitOptionsInfo(void* restObj, RestoreSpec_t* spec, RestartOpts_t* opts);

// Answers MediaMount and GetVolumeInfo of the verb in hand.
namespace nqr {
int HandleMediaWaitCallBack(void* restObj, RestoreSpec_t* spec, RestoreData_t* rd);
}  // namespace nqr
int HandleGetVolumeCallBack(void* restObj, RestoreSpec_t* spec, RestoreData_t* rd);
// 0 when the stream goes on after an object failed with rc, else nonzero.
int HandleMapRestoreRC(void* restObj, RestoreData_t* rd, int rc);
// 1 when the object in hand is the restart item (or becomes it), else 0.
int IsThisTheRestartItem(void* restObj, RestoreData_t* rd);
// The callback record for the object in hand and its destination.
void SetupCallBack(void* restObj, RestoreSpec_t* spec, RestoreData_t* rd, fileSpec_t* dest);
void CopyCallBack(rCallBackData* to, const rCallBackData* from);

// ---- The object handlers ----------------------------------------------------

// The object-start verb in hand (BackInsNorm, BackInsNormEnhanced,
// ObjectInsNorm): 0 when the object was placed or deliberately skipped
// (fileOpen tells which), else a code for HandleMapRestoreRC.
int ProcessInsNormVerb(void* restObj, RestoreSpec_t* spec, RestoreData_t* rd);
// The destination of an object; null with *rc set when it must be skipped
// (128 a path over kNqrMaxDestPath, 136 with a partial or no-base path an
// object that does not lie in the request's source directory, 102).
fileSpec_t* SetDestination(RestoreSpec_t* spec, const char* fsName, const char* hl,
                           const char* ll, Attrib* attrib, const char* fsType, uint64_t groupId,
                           RestorePrivObject_t* restObj, int* rc);
// RestoreObjectInfo: keeps the time stamp and asks the monitor for a further
// session. 0 or 102.
int ProcessRestObjInfoVerb(void* restObj, RestoreSpec_t* spec, RestoreData_t* rd);
// The end verb of an object with a destination: 0 or a code.
int ProcessEndObjDataVerb(void* restObj, RestoreSpec_t* spec, RestoreData_t* rd, Crypto* crypto,
                          keyRingObject* keyRing);
