// vltserver's maintenance of stored objects: the catalogue steps that the
// maintenance verbs stage in a transaction (object_maint.cpp serves the verbs
// themselves, declared with the other object verbs in object_queries.h).
// Each step runs inside the transaction's SQLite transaction and returns a
// CatRc; a failing one rolls the whole transaction back.
#pragma once

#include <cstdint>
#include <vector>

struct sqlite3;

namespace server {

// Makes leaderId the leader of a group of groupType and joins the members
// (objects of nodeId that lead no group themselves): kCatNotFound when the
// leader or a member is not there.
int groupAssignStep(sqlite3* db, int64_t nodeId, uint64_t leaderId, uint8_t groupType,
                    const std::vector<uint64_t>& members);
// Takes the member out of the leader's group; its group fields then name
// another group it is in, or none. kCatNotFound when it was not a member.
int groupRemoveStep(sqlite3* db, int64_t nodeId, uint64_t leaderId, uint64_t memberId);
// What a delete of the object takes with it when it leads a group: the ids
// of its members that no other group holds, in *members (empty for an
// object that leads none). kCatInvalid when the object or one of those
// members is held: a held object is never deleted, and the delete's
// transaction fails. Run inside the delete's SQLite transaction, before the
// rows go, so that the answer and the delete see the same groups.
int leaderDeletionStep(sqlite3* db, uint64_t objId, std::vector<uint64_t>* members);

}  // namespace server
