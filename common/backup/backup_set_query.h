// The backup sets of a node that match a name, as the table-of-contents load
// needs them.
#pragma once

#include <cstdint>

class Sess_o;
struct LinkedList_t;

// One backup set (tracked heap, freed by backupSetInfoDestructor).
struct backupSetInfo_t {
  char* name;         // tracked heap
  uint8_t tocExists;  // 1 when the set has a table of contents
  uint64_t objId;
};

// The item destructor of a list of backupSetInfo_t.
void backupSetInfoDestructor(void* data);

// Queries the sets of node and owner whose name matches setName (a pattern)
// and of setType, in a transaction of its own, and appends one
// backupSetInfo_t per set to sets. volumeName and objSetDataType name the
// volume of a local set; dataType goes with the query. 0 after the end of the
// list, 42 when no set matched, 102 when memory runs out, or the verbs' code.
// Least form: the dispatch of backup requests completes it.
int hlQryBackupSet(Sess_o* sess, const char* node, const char* owner, const char* setName,
                   uint8_t setType, const char* volumeName, uint8_t objSetDataType,
                   uint8_t dataType, LinkedList_t* sets);
