// The preparation of the restores that need more than an ordinary request:
// a NAS volume image or files of it, through the NAS object the session
// signed on with; a mail database through the mail-database front; a
// virtual machine's full image; a local snapshot; and the restore of the
// directory database's file into a staging directory.
#pragma once

#include <cstdint>

#include "common/core/dates.h"

#include "programs/vltagent/dicu/restore_verbs.h"

class Sess_o;
struct PrivDiRestData_t;
struct RestoreSpec_t;
struct nasObject_t;
struct fileSpec_t;
namespace agent {
class RestoreRunner;
}

// Fills the NAS object's restore fields and the request's source and
// destination; for files of an image (type 22) appends one entry to the
// object's restore chain (owned by the conversation data). 0; 163 for an
// empty file-space name; 102 when memory runs out; the missing-NAS-object
// code when the session holds none.
int PrepareForNasRestore(Sess_o* agentSess, const char* node, uint64_t objId, const char* fsName,
                         const char* destination, PrivDiRestData_t* data, RestoreSpec_t* spec,
                         const dicu::diRestoreRequest& req, uint8_t restoreType);
// The same on a given NAS object (null: the missing-object code).
int PrepareNasOn(nasObject_t* nas, uint64_t objId, const char* fsName, const char* destination,
                 PrivDiRestData_t* data, RestoreSpec_t* spec, const dicu::diRestoreRequest& req,
                 uint8_t restoreType);
// Frees a restore chain made by PrepareNasOn.
void FreeNasRestoreChain(void* chain);

// A mail-database request (types 26, 27): the front made and opened on the
// first one (its failure code returned, nothing kept), then the request's
// source, destination, parameters and one database entry of the data's
// list. 0; 102.
int PrepareMailRestore(Sess_o* sess, PrivDiRestData_t* data, RestoreSpec_t* spec,
                       dicu::diRestoreRequest& req, uint8_t restoreType, int replaceMode);
// A virtual machine's full image (type 36): source below "\KVD\VMFULL\"
// with the file space as volume, the destination the machine's restore
// directory below the request's. 0; 102; 3027 for a destination that
// cannot be parsed.
int PrepareVmRestore(Sess_o* sess, PrivDiRestData_t* data, RestoreSpec_t* spec,
                     const dicu::diRestoreRequest& req);
// A restore from a local snapshot (type 33): marks the request file-level
// unless an instant restore of the whole volume is asked, and gives it a
// description when it has none. 0; -1 when the source's file space is not
// a local file system; 102.
int PrepareForSnapshotRest(Sess_o* agentSess, RestoreSpec_t* spec, fileSpec_t* source,
                           fileSpec_t* dest, PrivDiRestData_t* data, agent::RestoreRunner* runner,
                           int instantRestore);
// Restores the directory database's file (ntds.dit) of the source into the
// staging directory "NTDS/agent", unless it is there already. 0; 14 when
// the restore stopped with reason 23; 102; the staging directory's, the
// parse's or the restore's code. The file's path goes to resultPath (1280
// bytes) whenever it is known.
int diRestoreNTDSDatabase(Sess_o* serverSess, Sess_o* agentSess, fileSpec_t* source, char* unused1,
                          uint64_t unused2, uint8_t unused3, uint8_t snapshotRestore,
                          nfDate pitDate, uint32_t unused4, char* resultPath);
