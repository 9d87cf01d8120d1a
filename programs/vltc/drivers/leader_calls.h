// The group-leader operations the database-product, shadow-copy and
// group-list drivers call on the server; tests replace them.
#pragma once

#include <cstdint>

class Sess_o;
struct Attrib;
struct LinkedList_t;
struct fileSpec_t;

namespace drivers {

struct LeaderCalls {
  int (*createLeader)(Sess_o* sess, fileSpec_t* spec, Attrib* attrib, uint64_t parentId,
                      uint64_t* leaderId, uint8_t objType);
  int (*closeLeader)(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint64_t leaderId,
                     uint32_t mgmtClass, uint32_t copyGroup);
  int (*assignMembers)(Sess_o* sess, uint8_t groupType, uint64_t* groupId, LinkedList_t* members);
};
// Null puts baCreateGroupLeader, baCloseGroupLeader and
// baAssignMembersToGroup back.
void setLeaderCalls(const LeaderCalls* calls);
const LeaderCalls& leaderCalls(void);

}  // namespace drivers
