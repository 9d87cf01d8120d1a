// The members of a group as the server lists them, the names of a group's
// file specification, and the check that a group's file list still names the
// files it named when the group was opened.
#pragma once

#include <cstdint>

#include "common/files/attrib.h"

class Sess_o;
struct LinkedList_t;
struct ServerAttrib;
struct fileSpec_t;

// One member of a group (tracked allocation, freed by gtDeleteGroupItem).
// Our own 64-bit record.
struct groupMember_t {
  char* fileName;          // the member's low-level name as answered
  char* pathName;          // its high-level name; null when the answer's was empty
  uint64_t groupId;        // the group that was queried
  uint64_t objId;          // the member's own object id
  int isGroupLeader;       // 1 when the member leads a group of its own (a subgroup)
  ServerAttrib* srvAttrib;  // a copy of the answer's server attributes (no group list)
  Attrib* attrib;          // a copy of the answer's attributes
};

// One file of an attribute list: the token the file list named it by and its
// attributes when the list was read (tracked allocation).
inline constexpr int kAttrListNameSize = 1280;
struct fileAttrEntry_t {
  char fileName[kAttrListNameSize];
  Attrib attrib;
};

// Gives spec the file space fsName (in the file specification's own pool), the
// path hl (empty for null) and the name "/" + name: 0, 102 without memory,
// 109 for a null argument.
int baSetGroupFileSpecName(fileSpec_t* spec, const char* fsName, const char* hl, const char* name);

// Appends one groupMember_t per member of the group groupId to list (whose
// item destructor is gtDeleteGroupItem); with leadersOnly only the members
// that lead groups of their own. 0 once the whole list was read (the server
// ended it or found nothing), else CheckSession's, the query's or the code
// that broke the answers off; the members read before a break stay listed.
int baQueryGroupLeaders(Sess_o* sess, const char* node, const char* owner, uint32_t fsId,
                        uint64_t groupId, uint8_t csType, int caseSensitive, uint8_t objType,
                        LinkedList_t* list, int leadersOnly, uint32_t token);
// Frees a member and what it holds; null is ignored. 0.
int gtDeleteGroupItem(groupMember_t* member);
// The same as an item destructor of lists.
void gtDeleteGroupItemData(void* member);
namespace sources {
// A member from one answer of a group query (hl and ll as answered, the
// answer's records copied without their group list); null without memory.
groupMember_t* gtNewGroupItem(const char* hl, const char* ll, uint64_t groupId, int leader,
                              const ServerAttrib& srv, const Attrib& attrib);
}  // namespace sources

// Appends one fileAttrEntry_t per line of the file list (first token of the
// line, attributes following symbolic links): 0; 104 when the list cannot be
// opened; 102 without memory; the code of the first entry that cannot be
// parsed or examined (the entries made before it stay in the list).
int BuildAttribList(const char* fileListName, LinkedList_t* list);
// 0 when the file list names the same files with the same attributes as the
// snapshot, 990 when it does not, another code when it cannot be read.
int CompareLists(LinkedList_t* snapshot, const char* fileListName);
// Compares two name-sorted arrays of list nodes of fileAttrEntry_t: 0 or 990.
// Lists of different lengths always differ.
int CompareArrays(void** longer, uint32_t longCount, void** shorter, uint32_t shortCount);
// The order of the arrays: StrCmp of the two nodes' entry names.
int fileCompare(const void* a, const void* b);
// The order of members by file name (the items' first fields).
int GroupSortOnFilespace(const void* a, const void* b);

namespace sources {

// One answer of a backup query as the group functions read it.
struct GroupQueryAnswer {
  const char* hl;
  const char* ll;
  const Attrib* attrib;       // its management class is the object's
  const ServerAttrib* server;
  int isGroupLeader;
};
// Reads the answers of the query just sent, handing each to take (false
// stops taking; the rest is still read, so that the session is left between
// verbs). 0 when the server ended the answers (commit, or "nothing found"),
// else the code that broke them off.
int readGroupQueryAnswers(Sess_o* sess, uint8_t csType, int caseSensitive,
                          bool (*take)(const GroupQueryAnswer& answer, void* context),
                          void* context);

}  // namespace sources
