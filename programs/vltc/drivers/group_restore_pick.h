// RESTORE GROUP with PICK: the user chooses one backup group of the server's
// list of group leaders; the restore driver then restores that group.
#pragma once

#include <cstdint>
#include <string>

#include "common/files/file_spec.h"

class Sess_o;
struct LinkedList_t;
struct groupMember_t;

// 0 with *leaderId and *groupName set (and *member filled when given; its
// texts and records are the caller's, freed with gtDeleteGroupItem's
// parts); 101 when nothing was chosen; -1 after 1081 or 1084 for an operand
// that names no group file space, or 1091 when the query cannot be sent;
// another code that ended the server's answers.
int WqcRestoreGroupPick(Sess_o* sess, const char* operand, dsStruct64_t* leaderId,
                        std::string* groupName, groupMember_t* member = nullptr);

namespace drivers {
// The full-screen group pick (pkPickTopGroup); tests replace it.
extern uint64_t (*pickTopGroup)(LinkedList_t* list, const char* fsName, char* outName);
}  // namespace drivers
