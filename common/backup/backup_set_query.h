// The backup sets of a node that match a name: what the table-of-contents
// load and the front ends' browsers list.
#pragma once

#include <cstdint>

#include "common/core/dates.h"

class DccStatusOutput;
class Sess_o;
struct LinkedList_t;

// One backup set, allocated with its strings in one block: from the caller's
// pool when one is given (the list then needs no destructor), else from the
// tracked heap (freed by backupSetInfoDestructor).
struct backupSetInfo_t {
  char* nodeName;
  char* platform;       // the answer's second name
  uint32_t unset;       // a word this query leaves 0
  char* missingName;    // a name the answer does not carry: empty
  char* name;           // the object-set name
  uint8_t objectSetType;
  uint8_t tocExists;    // 1 when the set has a table of contents
  char* fsNameList;
  char* description;
  char* command;
  char* langAttr;
  uint32_t retention;
  nfDate generationDate;
  uint64_t objId;       // what the table-of-contents load loads by
  char* serverName;
  uint8_t formatVersion;
  uint8_t dataType;
  uint64_t baseObjId;
  char* nodeNameList;
  uint8_t baseDataType;
};

// The item destructor of a list of backupSetInfo_t made without a pool.
void backupSetInfoDestructor(void* data);

// The newest format of a backup set this client reads; a later one is left
// out of the list.
inline constexpr uint8_t kBackupSetFormatMax = 6;

// Queries the sets of node and owner (empty: any) named setName (a pattern)
// of setType and description, in a transaction of its own (server function
// 10, else 906), and appends one entry per set to sets. The four dates are
// set to the open ranges (any of them may be null). A server that asks for
// the set's volume is answered (mountChoice, volumeName; output asks the
// user where the server wants a mount). 0 after the end of the answers; 2
// when nothing matched; 101 when the user stopped; 102 when memory runs out;
// 131 when the user must be asked and there is no output; otherwise the
// verbs' code.
int hlQryBackupSet(Sess_o* sess, LinkedList_t* sets, int pool, const char* node, const char* owner,
                   const char* setName, uint8_t setType, const char* description,
                   nfDate* insLow, nfDate* insHigh, nfDate* expLow, nfDate* expHigh,
                   const char* volumeName, uint8_t mountChoice, uint8_t objSetDataType,
                   int tocReqd, DccStatusOutput* output);

namespace backup {

// hlQryBackupSet without its check of server function 10.
int hlQueryBackupSets(Sess_o* sess, LinkedList_t* sets, int pool, const char* node,
                      const char* owner, const char* setName, uint8_t setType,
                      const char* description, nfDate* insLow, nfDate* insHigh, nfDate* expLow,
                      nfDate* expHigh, const char* volumeName, uint8_t mountChoice,
                      uint8_t objSetDataType, int tocReqd, DccStatusOutput* output);

}  // namespace backup

// The table-of-contents load's call: no pool, no description, the data type
// of the set's volume, no output. The load checked the server's function for
// loading first, which stands for this one.
inline int hlQryBackupSet(Sess_o* sess, const char* node, const char* owner, const char* setName,
                          uint8_t setType, const char* volumeName, uint8_t objSetDataType,
                          uint8_t dataType, LinkedList_t* sets) {
  return backup::hlQueryBackupSets(sess, sets, 0, node, owner, setName, setType, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, volumeName, objSetDataType, dataType,
                                   1, nullptr);
}
