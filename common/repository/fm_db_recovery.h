// The recovery check of the repository databases: at the first open of a
// database file in a process the database asks whether the file was left
// open by its last user or is damaged, and if so the file's saved copy
// (".SaveDb") takes its place, the damaged file being kept as ".CorruptDb".
// Both copies go to a temporary file beside their target, synced, and are
// renamed over it, so a failure part-way leaves the old file in place.
#pragma once

#include "common/core/linked_list.h"
#include "common/localdb/cache_object.h"
#include "common/repository/fm_db_frame.h"

// Reads the repository control record of a file that is not open. 0; -1 for
// a missing name, record or state; 104 when the file does not exist; 226 for
// another repository version; 227 for a wrong magic; or the store's code
// (224, 225 down-level, 227, 228 corrupt, 152 read error, another open
// error). Files are reached through fs (the POSIX form when null).
int bmDbReadCtrlRec(const char* fileName, fmDbCntrlRecord* record, dbState_t* state,
                    localdb::btFileSystem* fs = nullptr);

// 0 when nothing had to be done or the file was recovered (*recovered 1);
// -1 for a missing name; 230 when recovery was needed but there is no good
// saved copy or a copy failed; the read's code for a down-level file or an
// unreadable one that is not corrupt. With force 1 a cleanly closed file is
// recovered too. A file a database object of this process holds open is
// logged and left as it is (0, *recovered 0), forced or not.
int bmDbCheckRecovery(const char* fileName, int* recovered, int force, localdb::cacheFileSystem* fs = nullptr);

// StrCmp of two texts: 0 equal, 1 the first greater, 2 the first less.
dsCompare_t bmDbListCmpCB(const void* a, const void* b);
