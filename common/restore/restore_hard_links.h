// Links of the classic restore list: whether a new entry is another name of
// a file already in the list, the linking of a chain's later names after its
// first was restored, and the restore of one symbolic-link entry.
// Incomplete: createHL joins no chain (every object starts its own);
// HardLinkRestore and RestoreSymLink answer 906 until the link restore.
#pragma once

#include <cstdint>

struct Attrib;
struct RestEntry_t;
struct RestorePrivObject_t;
struct RestoreSpec_t;
struct fileSpec_t;

// *found 1 and *index the slot of the chain's first entry when the object
// joins a chain; 0 or 102.
int createHL(RestorePrivObject_t* restObj, RestoreSpec_t* spec, uint32_t fsID,
             const Attrib* attrib, int* index, int* found);
// Links or restores every later name of the chain behind first, given the
// result of working first.
int HardLinkRestore(RestorePrivObject_t* restObj, RestoreSpec_t* spec, RestEntry_t* first,
                    int rc);
// Retrieves one symbolic-link entry and creates the link at dest.
int RestoreSymLink(RestorePrivObject_t* restObj, RestoreSpec_t* spec, RestEntry_t* entry,
                   fileSpec_t* dest);
