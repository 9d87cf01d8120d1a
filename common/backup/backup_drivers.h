// The drivers that baProcessRequest routes a request to, by its backup type,
// and the request services that preparation calls. Each takes the producer
// thread's backup object and its own copy of the request, and returns 0, 140
// (a failure already reported; the request is skipped) or an error code.
#pragma once

#include <cstdint>

#include "common/backup/backup_request.h"

class DccIEOptValFs;
struct clientOptions;
struct nfDate;

// Types 0 and 32, and the walk of a snapshot difference.
int baIncremental(backupPrivObject_t* obj, backupSpec* spec);
// Type 1: what changed since the date (lastBackupDate).
int baPartIncremental(backupPrivObject_t* obj, backupSpec* spec, nfDate* date);
// Types 0, 32 (date null) and 1 (lastBackupDate) for a request naming a file list.
int baFileListIncremental(backupPrivObject_t* obj, backupSpec* spec, nfDate* date);
// Types 2, 4, 31, 33: selective backup and archive.
int baSelective(backupPrivObject_t* obj, backupSpec* spec);
int baFileListSelective(backupPrivObject_t* obj, backupSpec* spec);
// Type 7: a system object whole.
int baFull(backupPrivObject_t* obj, backupSpec* spec);
// Types 3 and 28: an image.
int baImgSelective(backupPrivObject_t* obj, backupSpec* spec);
// Type 10: an image incremental by date.
int baIncrByImageDate(backupPrivObject_t* obj, backupSpec* spec);
// Type 18: system-object enumeration.
int baPSObjEnum(backupPrivObject_t* obj, backupSpec* spec);
// Types 23 and 24: a NAS image.
int baNasSelective(backupPrivObject_t* obj, backupSpec* spec);
// Type 34: a mail-server database.
int baVdmSend(backupPrivObject_t* obj, backupSpec* spec);
// Type 35: a database.
int baKelbaseSend(backupPrivObject_t* obj, backupSpec* spec);
// Type 36: object enumeration.
int BaObjEnum(backupPrivObject_t* obj, backupSpec* spec);
// Type 0 with the journal in use.
int BaJournaled(backupPrivObject_t* obj, backupSpec* spec);
// Type 44 with a snapshot-difference database.
int ProcessSnapDiffDB(backupPrivObject_t* obj, backupSpec* spec);
// Any request the server started (bRemote).
int baHandleRemote(backupPrivObject_t* obj, backupSpec* spec);

// Request services of preparation.
// The Unicode file-space rename step: 0, 101 when the user cancels, or a code.
int baHandleFsRename(Sess_o* sess, backupSpec* spec, txnCallback_t callback, void* cbData);
// The option values of the file space's INCLUDE.FS statement, or null.
DccIEOptValFs* baHandleFileSpaceInclExcl(clientOptions* options, fileSpec_t* spec);

namespace backup {

// The drivers baProcessRequest calls; tests put their own in, a null record
// (or member) puts the real ones back. Set it before any request runs.
struct baDriverTable {
  int (*incremental)(backupPrivObject_t*, backupSpec*);
  int (*partIncremental)(backupPrivObject_t*, backupSpec*, nfDate*);
  int (*fileListIncremental)(backupPrivObject_t*, backupSpec*, nfDate*);
  int (*selective)(backupPrivObject_t*, backupSpec*);
  int (*fileListSelective)(backupPrivObject_t*, backupSpec*);
  int (*full)(backupPrivObject_t*, backupSpec*);
  int (*imgSelective)(backupPrivObject_t*, backupSpec*);
  int (*incrByImageDate)(backupPrivObject_t*, backupSpec*);
  int (*psObjEnum)(backupPrivObject_t*, backupSpec*);
  int (*nasSelective)(backupPrivObject_t*, backupSpec*);
  int (*vdmSend)(backupPrivObject_t*, backupSpec*);
  int (*kelbaseSend)(backupPrivObject_t*, backupSpec*);
  int (*objEnum)(backupPrivObject_t*, backupSpec*);
  int (*journaled)(backupPrivObject_t*, backupSpec*);
  int (*snapDiff)(backupPrivObject_t*, backupSpec*);
  int (*remote)(backupPrivObject_t*, backupSpec*);
  int (*procMonitor)(backupPrivObject_t*, backupSpec*);
};
void baSetDriverTable(const baDriverTable* table);
// The table in force: the real drivers where the test set none.
baDriverTable baGetDriverTable();

// The session, file-space and option calls of the session check and the
// preparation; the same rule as the driver table.
struct baPrepareCalls {
  int (*checkSession)(Sess_o* sess, int loadPolicy);
  int (*ping)(Sess_o* sess);
  int (*reopen)(Sess_o* sess, int (*callback)(Sess_o*, int, void*, const char*), void* data);
  int (*prepareFilespace)(Sess_o* sess, corrCTable_t* ct, corrSTable_t* st, fileSpec_t* spec,
                          char* fsNameOut);
  int (*incrDateUpdate)(Sess_o* sess, uint32_t fsID, char* fsName, uint16_t kind, nfDate* dateOut);
  DccIEOptValFs* (*fsInclExcl)(clientOptions* options, fileSpec_t* spec);
};
void baSetPrepareCalls(const baPrepareCalls* calls);

}  // namespace backup
