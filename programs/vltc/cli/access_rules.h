// SET, QUERY and DELETE ACCESS (the rules by which other nodes and their
// users may restore or retrieve this node's objects), and the user names and
// passwords this client keeps for other kinds of server.
#pragma once

#include <cstdint>

class Sess_o;
struct fileSpec_t;
struct corrSTable_t;

// One listed rule. Server rules that show the same repository, node, owner
// and name form one record; deleting it deletes every one of them.
struct accessRule {
  char* node;
  char* owner;
  char* fullName;
  uint32_t ruleNum;
  uint32_t secondRuleNum;  // kNoRuleNum when the record stands for one rule
  uint8_t repository;      // 11 backup, 10 archive
  uint32_t* moreRuleNums;  // rules past the second (tracked heap), null when none
  uint32_t moreCount;
};
inline constexpr uint32_t kNoRuleNum = 0xFFFFFFFF;

// 0 when the two records show the same repository, node, owner and name.
int compareRule(const accessRule* a, const accessRule* b);
// Frees the record's strings and extra rule numbers and clears them.
void freeTheRule(accessRule* rule);

// 1 when name ends with the directory delimiter of spec ('/' without one).
int isADirectory(const char* name, fileSpec_t* spec);

int SetAccess(void);
// mode 0 QUERY ACCESS, 1 DELETE ACCESS.
int PrintAccess(int mode);

// Stores the user and password of another server (password types 3 to 5):
// operands server, user [password]. 0; -1 for a bad count, name or three
// failed entries; 173 for a password that cannot be read or is too long;
// or the password file's code.
int SetLogonInfo(char** operands, int count, Sess_o* sess, uint8_t type);

namespace cli {
// The check of a rule's object operand (buValidateAccess); tests replace it.
extern int (*validateAccess)(Sess_o* sess, char repository, fileSpec_t** spec,
                             corrSTable_t* table, char* operand);
// The no-echo password reader (clUtReadPasswordCS); tests replace it.
extern int (*readPassword)(char* buffer, uint16_t size);
}  // namespace cli
