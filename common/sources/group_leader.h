// The group leader on the server: creating a leader inside a transaction,
// moving a top-level leader from its temporary to its final name once its
// members are all sent, updating it, assigning and removing members, and
// deleting a group that could not be completed; and the run-level steps of a
// group backup that use them (opening the run's group, closing it, and the
// open groups a GUI backup keeps until its end).
//
// While a top-level group is built its leader is stored under the group's
// path name with kTempLeaderSuffix appended; an active object under that name
// is the leader of an incomplete group, which the next beginGroup of the same
// names deletes. Every function is given a signed-on session whose use the
// caller serialises and returns 0 or a code: a verb's code, or the server's
// reason after a vote other than commit.
#pragma once

#include <cstdint>

class Sess_o;
struct Attrib;
struct LinkedList_t;
struct backupSpec;
struct corrSTable_t;
struct fileSpec_t;

inline constexpr char kTempLeaderSuffix[] = "///KVD_TEMP_GROUP_LEADER";

// Object types of leaders.
inline constexpr uint8_t kObjTypeGroupBase = 20;  // a full group
inline constexpr uint8_t kObjTypeGroupDiff = 21;  // a differential group
inline constexpr uint8_t kObjTypeSubgroup = 2;    // the subgroup of one file space
// The object type that asks the server for the temporary leaders of a name.
inline constexpr uint8_t kObjTypeTempLeaders = 251;

// Codes of the group functions beside the verbs' and the server's.
inline constexpr int kRcGroupNoMemory = 102;
inline constexpr int kRcGroupBadArg = 109;
inline constexpr int kRcNoBaseForDifferential = 983;
inline constexpr int kRcGroupSystemState = 987;
inline constexpr int kRcGroupChanged = 990;

// The object information block of a leader (at most 1,536 bytes): the
// attribute record (header and platform part) and, for a file space that is
// not case-sensitive, the case maps of copy's path (behind one length byte,
// or 0xFF and a big-endian u32 for a path over 1,024 bytes) and file name,
// whose names are upper-cased in the process. 0 with *length, or 109.
int baGroupObjInfo(fileSpec_t* copy, const Attrib* attrib, uint8_t* block, uint32_t* length);

// Creates a leader of objType for spec (a top-level group when parentId is
// 0: under its temporary name, after deleting the groups an earlier run left
// incomplete; a subgroup under its final names, or the parent's existing
// subgroup of the name with nothing sent) and stores its id in *leaderId,
// whose value on entry is the group id the BEGIN carries. With members, a
// top-level group's list receives the members of its active full group.
int beginGroup(Sess_o* sess, fileSpec_t* spec, Attrib* attrib, uint64_t parentId,
               uint64_t* leaderId, uint8_t objType, LinkedList_t* members);
// beginGroup without a member list and, under a parent, the new leader's
// assignment to it: 109 for a null spec, 102, or the first failure,
// a refused or unconfirmed assignment included.
int baCreateGroupLeader(Sess_o* sess, fileSpec_t* spec, Attrib* attrib, uint64_t parentId,
                        uint64_t* leaderId, uint8_t objType);
// Checks that the temporary name holds no other leader than leaderId (990),
// rebinds the leader when the server's class (not 0) differs from mgmtClass,
// and renames it to its final names (1975 printed for a refusal).
int baCloseGroupLeader(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint64_t leaderId,
                       uint32_t mgmtClass, uint32_t copyGroup);
// Sends new attributes for the leader spec names.
int baUpdateGroupLeader(Sess_o* sess, fileSpec_t* spec, uint8_t objType, Attrib* attrib);
// members: a list whose items point to uint64_t object ids.
int baAssignMembersToGroup(Sess_o* sess, uint8_t groupType, uint64_t* groupId,
                           LinkedList_t* members);
int baRemoveMemberFromGroup(Sess_o* sess, uint8_t groupType, uint64_t* parentId,
                            uint64_t* memberId);
// Deletes the group whose leader has the id, with the members no other
// group holds.
int GroupRecoveryProcess(Sess_o* sess, uint64_t leaderId);

// Opens the run's group: the leader groupSpec names (object type 20 full,
// 21 differential) under its temporary name, its entry in the request's
// group table, for a differential the full group's subgroups in the prior
// table, and the leader's id, file space and the open flag in the request.
// With attribList and fileListName the list's files are remembered for the
// close. 987 for the file space SYSTEM STATE of a specification that is no
// system object; 983 for a differential without a full group (the new
// leader's id is left in the request).
int baOpenGroup(Sess_o* sess, backupSpec* request, fileSpec_t* groupSpec, Attrib* attrib,
                uint8_t objectType, LinkedList_t* attribList, const char* fileListName);
// Closes the run's group: 990 when the file list changed since the open
// (with attribList and fileListName) or the temporary name holds another
// leader; else the leader is rebound when needed, renamed to "/" + groupName
// and given attrib. 0, or the first failure; a failed rename is returned and
// leaves the leader under its temporary name.
int baCloseGroup(Sess_o* sess, uint32_t fsId, const char* groupName, const char* virtualFsName,
                 uint8_t csType, uint8_t objectType, uint32_t mgmtClass, uint32_t copyGroup,
                 Attrib* attrib, uint64_t leaderId, LinkedList_t* attribList,
                 const char* fileListName);

// One open group of a GUI backup, kept until the backup ends.
struct groupRequest_t {
  char* groupName;        // tracked allocation
  char* virtualFsName;    // tracked allocation
  uint64_t leaderId;
  uint32_t mgmtClass;
  uint32_t copyGroup;
  corrSTable_t* serverTable;  // not owned
};
// Appends the request's open group to list: 0, or 102.
int InsertGroupReqEntry(backupSpec* request, LinkedList_t* list);
// The item destructor of request lists: 0.
int DeleteGroupReqEntry(groupRequest_t* entry);
void DeleteGroupReqEntryData(void* entry);
// Closes each group of the list in order: the last close's code, 0 for an
// empty list (no server contact).
int DoCloseGroup(Sess_o* sess, LinkedList_t* list);
// Deletes each group of the list: 0.
int DoRemoveGroup(Sess_o* sess, LinkedList_t* list);
