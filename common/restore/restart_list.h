// The server's list of restartable restores of a node: read once from the
// server, shown, one entry chosen, and the list deleted. Entries live in the
// list's own pool and die with it.
#pragma once

#include <cstdint>

#include "common/restore/restart_entry.h"

class DccRestoreGlobalData;
class Sess_o;
struct LinkedList_t;
struct RestoreSpec_t;
struct corrSTable_t;
struct RestartList_t;

struct RestartListPriv_t {
  LinkedList_t* entries;  // no destructor, no pool
  int32_t pool;           // the entries' pool; -1 once it is gone
};

struct RestartList_t {
  uint16_t (*GetNumEntries)(RestartList_t* list);
  RestartEntry_t* (*GetItemAt)(RestartList_t* list, uint16_t index);
  RestartEntry_t* (*AddRestartItem)(RestartList_t* list, const RestartOpts_t* opts,
                                    const uint8_t* block, uint16_t blockLength, const char* node,
                                    const char* owner);
  RestartListPriv_t* priv;
};

// Null when memory is short.
RestartList_t* new_RestartList(void);
// Null is accepted.
void delete_RestartList(RestartList_t* list);
// Destroys the entries' pool (every entry goes with it) and empties the list: 0.
int RemTable(RestartList_t* list);
uint16_t GetNumEntries(RestartList_t* list);
// Null past the end.
RestartEntry_t* GetItemAt(RestartList_t* list, uint16_t index);
// Builds the entry and appends it; null when the pool is exhausted or the
// option block or a name does not fit the entry (see reOptionBlockFits).
RestartEntry_t* AddRestartItem(RestartList_t* list, const RestartOpts_t* opts,
                               const uint8_t* block, uint16_t blockLength, const char* node,
                               const char* owner);
RestartEntry_t* createRestartEntry(RestartList_t* list, const RestartOpts_t* opts,
                                   const uint8_t* block, uint16_t blockLength, const char* node,
                                   const char* owner);
// True when every length in the option block stays inside it and every
// string fits its field of the entry, and node and owner fit theirs.
bool reOptionBlockFits(const uint8_t* block, uint16_t blockLength, const char* node,
                       const char* owner);
// Fills the list with the restartable restores of node and owner: 0; 2 when
// there is none; -1 when the entries' pool is exhausted (the list is then
// deleted); or the query's code. An entry that does not fit is left out
// (error-log message 5250) and the others are read.
int rmGetRestartList(Sess_o* sess, const char* node, const char* owner, RestartList_t* list);
// Turns a chosen entry into a specification (zeroed, from new_RestoreSpec)
// that resumes the restore: 0; 133 when the source names no file space the
// server has; 109 when the destination does not parse. The subfile path, when
// the entry has one, goes to subPath (1025 bytes).
int rmInitRestartObjs(Sess_o* sess, DccRestoreGlobalData* global, RestoreSpec_t* spec,
                      const RestartEntry_t* entry, corrSTable_t* table, char* subPath);
// The same for a restore object (its session, global data and subfile path,
// which must hold 1025 bytes when set): the destination's name stays as
// parsed, the object type and the media wait follow the entry, and the
// request stays a classic one (noQueryRestore untouched).
int rmInitRestartObjs(void* restObj, RestoreSpec_t* spec, const RestartEntry_t* entry,
                      corrSTable_t* table);
