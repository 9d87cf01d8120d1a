// What connects the pick list to the objects: line builders and the
// handlers that run the dialogue and carry the marks back.
#pragma once

#include <cstdint>

#include "programs/vltc/cli/pick_list.h"

struct Attrib;
struct LinkedList_t;
struct groupMember_t;

// Pick types of the restore-list pick.
inline constexpr int kPickRestore = 0;
inline constexpr int kPickRetrieve = 1;
inline constexpr int kPickArchDelete = 2;

// The restore list's pick, registered as vltc's pick hook: 0 accepted or
// nothing to pick, 101 cancelled, 102 out of memory. Every version of an
// object is its own line; an unmarked line's entry is not worked.
int clcPickHandler(void* restObj, const char* fsName, int pickType);
// The restore list's own array while the flat one of the pick stands in.
struct RestEntry_t;
struct pkListSave_t {
  RestEntry_t** list;
  uint32_t size;
  RestEntry_t** flat;  // vltMalloc
};
// Builds the lines of the restore list, one per entry and per further
// version that is not a group member, sorted by name: the number built, 0
// when nothing can be picked, -1 when memory runs out. With lines built and
// saved given, the flat array of the entries stays in the list's place and
// saved holds the list's own (the caller puts it back and frees flat);
// otherwise the list is left as it was.
int pkInitEntries(void* restObj, int pickType, const char* name, pickTextEntry** entries,
                  pickHeader_t* header, pkListSave_t* saved = nullptr);
// Carries the marks of an accepted pick into the (flat) list: an entry's
// skip flag (done) is 1 when its line is not marked; a leader's goes to the
// group object and to its member entry.
void pkApplyRestoreMarks(void* restObj, const pickTextEntry* entries, uint32_t count);
// One pick-list line into output (at least 1024 bytes).
void pkFormatEntry(int pickType, int active, const Attrib* attrib, const char* extra,
                   const char* fsName, const char* hl, const char* ll, char* output,
                   uint8_t groupType);
// "API UNKNOWN " for an unknown size, else "API " and the scaled size.
void ScaleFileSizeForPick(uint64_t size, char* output);

// The group pick: the members sorted by high-level name, low-level name
// (the locale's collation) and date, newest first; single selection. The
// chosen member's object id and its low-level name in outName (kPickNameSize
// bytes); 0 when none was chosen. Several marked lines show the list again.
inline constexpr int kPickNameSize = 1280;
uint64_t pkPickTopGroup(LinkedList_t* list, const char* fsName, char* outName);
int CmpMember(const groupMember_t* a, const groupMember_t* b);
