// The drivers of the operating-system objects (system objects, ASR, system
// state, machine ASR, shadow copies and the directory service) and of the
// block-level backup product.
//
// This platform announces none of those objects (the feature words of
// dsGetSystemInfo are 0): the dispatchers refuse them before a driver runs,
// and only BACKUP and RESTORE VSS and the block-level commands reach a
// driver. The restore drivers below do their work where the words are set.
#pragma once

#include <cstddef>
#include <cstdint>

class Sess_o;

// RESTORE SYSTEMOBJECT and its single types (codes 40 to 51): 0; 4; -1;
// 102; a RestoreInit code.
int WqcRestoreSystemObject(Sess_o* sess, int subCommand);
// RESTORE ASR: 0; 4; -1; 102; a RestoreInit code.
int WqcRestoreAsr(Sess_o* sess);
// RESTORE SYSTEMSTATE: -1; 2 (no system-state file space); a session or
// table code.
int WqcRestoreSystemState(Sess_o* sess);
// RESTORE MACHINEASR: the controller's result; -1; 102; a session, table
// or RestoreInit code.
int WqcRestoreMachineAsr(Sess_o* sess);
// The directory-service objects (kind 4) or the database path (kind 7, into
// path of pathSize bytes when given).
int RestoreADObjects(Sess_o* sess, int kind, char* path, size_t pathSize);
int WqcRestoreADObjects(Sess_o* sess);
int WqcRestoreADDatabase(Sess_o* sess, char* path, size_t pathSize);
// The deleted directory-service objects.
int WqcRestoreTombstoneObjects(Sess_o* sess);
// BACKUP and ARCHIVE RAPIDKEEP (mode 1 backup, 2 archive): -1 here.
int WqcRapidkeep(Sess_o* sess, int mode);
