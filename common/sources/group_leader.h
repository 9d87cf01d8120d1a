// The group leader on the server: opening a group before its members are
// sent, closing it once they all are, and deleting a group that could not
// be completed.
#pragma once

#include <cstdint>

class Sess_o;
struct Attrib;
struct LinkedList_t;
struct backupSpec;
struct fileSpec_t;

inline constexpr int kRcGroupNotBuilt = 906;

// Creates the leader of the group that groupSpec names (object type 20
// full, 21 differential) and leaves its id and file space in the request:
// 0 or the failing code; 983 when a differential has no full group to refer
// to.
// Least form: the server side of groups is not built yet; answers 906.
int baOpenGroup(Sess_o* sess, backupSpec* request, fileSpec_t* groupSpec, Attrib* attrib,
                uint8_t objectType, LinkedList_t* attribList, const char* fileListName);
// Moves the leader from its temporary to its final name once every member
// is sent: 0 or the failing code.
// Least form: the server side of groups is not built yet; answers 906.
int baCloseGroup(Sess_o* sess, uint32_t fsId, const char* groupName, const char* virtualFsName,
                 uint8_t csType, uint8_t objectType, uint32_t mgmtClass, uint32_t copyGroup,
                 Attrib* attrib, uint64_t leaderId, LinkedList_t* attribList,
                 const char* fileListName);
// Deletes the group whose leader has the id: 0 or the failing code.
// Least form: the server side of groups is not built yet; answers 906.
int GroupRecoveryProcess(Sess_o* sess, uint64_t leaderId);
