// What the leader functions and the run-level group steps share.
#pragma once

#include <cstdint>

class Sess_o;
struct Attrib;
struct fileSpec_t;

namespace sources {

// Session strings the group functions read: the node and the owner that
// queries name, and the owner a leader is inserted under.
inline constexpr uint8_t kSessQueryNode = 38;
inline constexpr uint8_t kSessQueryOwner = 39;
inline constexpr uint8_t kSessOwnerName = 8;
// The halves of an object id as traces and messages show them.
inline unsigned long hiOf(uint64_t id) { return static_cast<unsigned long>(id >> 32); }
inline unsigned long loOf(uint64_t id) { return static_cast<unsigned long>(id & 0xFFFFFFFFu); }

// The object type of a member query that takes every member.
inline constexpr uint8_t kObjTypeAnyMember = 0xFF;

// Checks the temporary name of spec's leader, rebinds and renames it to
// spec's (final) names: 0, 990 for another leader under the temporary name,
// the failing verb's code or the server's reason (1975 printed for a
// refused rename). spec's path is the final one again on return.
int closeGroupLeader(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint64_t leaderId,
                     uint32_t mgmtClass, uint32_t copyGroup);
// Ends a transaction the client gives up after a failed verb, so that the
// session is left between transactions. Its own result adds nothing.
void abandonTxn(Sess_o* sess);
// BackUpd of the leader's object information in a transaction of its own.
int updateLeader(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t copyGroup,
                 const uint8_t* block, uint32_t length, const char* who);
// The attribute record (22-byte header and platform part, no case maps)
// into record: 0 with *length.
int attribRecord(const Attrib* attrib, uint8_t* record, uint32_t* length);

}  // namespace sources
