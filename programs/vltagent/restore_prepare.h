// The preparation of the restores that need more than an ordinary request:
// a NAS volume image or files of it, through the NAS object the session
// signed on with.
#pragma once

#include <cstdint>

#include "programs/vltagent/dicu/restore_verbs.h"

class Sess_o;
struct PrivDiRestData_t;
struct RestoreSpec_t;
struct nasObject_t;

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
