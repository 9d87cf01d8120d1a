// Hard-link chains of the classic restore list: whether a new entry is
// another name of a file already in the list.
// Incomplete: joins no chain (every object starts its own); the chains come
// with the link restore.
#pragma once

#include <cstdint>

struct Attrib;
struct RestorePrivObject_t;
struct RestoreSpec_t;

// *found 1 and *index the slot of the chain's first entry when the object
// joins a chain; 0 or 102.
int createHL(RestorePrivObject_t* restObj, RestoreSpec_t* spec, uint32_t fsID,
             const Attrib* attrib, int* index, int* found);
