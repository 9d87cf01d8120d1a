// The server's list of restartable restores of a node, as the backup
// consumer reads it when a pending restore blocks a backup.
// Incomplete: only the entries' restore identity and source operand;
// rmGetRestartList refuses with kRestartListMissing until the reading of the
// restore's option block lands with the restore specification.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/restore/restart_entry.h"

class Sess_o;

inline constexpr int kRestartListMissing = 131;

struct RestartListEntry_t {
  RestartEntry_t entry;  // what CancelRestore names
  std::string source;    // the restore's source operand
};

struct RestartList_t {
  std::vector<RestartListEntry_t> entries;
};

// Null when memory is short.
RestartList_t* new_RestartList(void);
// Null is accepted.
void delete_RestartList(RestartList_t* list);
uint16_t GetNumEntries(const RestartList_t* list);
// Null past the end.
RestartListEntry_t* GetItemAt(RestartList_t* list, uint16_t index);
// Appends an entry; null when memory is short.
RestartListEntry_t* AddRestartItem(RestartList_t* list, const RestartEntry_t& entry,
                                   const char* source);
// Fills the list with the restartable restores of node and owner: 0, 2 when
// there is none, or the verb's code.
int rmGetRestartList(Sess_o* sess, const char* node, const char* owner, RestartList_t* list);
