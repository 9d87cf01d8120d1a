// Point-in-time reconcile: after a volume image is back, brings the file
// system from the image's date to a later point in time with the file-level
// backups of the same file space. The server names what changed between the
// two dates; objects gone at the later date are deleted locally (deepest
// directories first) and objects new or changed by then are restored through
// an ordinary restore list, replacing local files without asking.
//
// Every local delete goes by a name the server gave: it is checked with the
// restore name check and removed only beneath the destination's file space
// (unlinkat on a parent opened beneath it, never through a symbolic link);
// a refused name is reported (message 20328, status 4 with 136) and kept.
// An object whose path or name is longer than the reconcile keeps (1,024 and
// 256 bytes) fails alone with message 14018: it is neither deleted nor
// restored.
#pragma once

#include <cstdint>

#include "common/core/dates.h"

struct fileSpec_t;

// 0, -1 when the session cannot be checked (nothing done), 102 when memory
// runs out, or the code of a failing query or of the restore. The source and
// destination are not changed (dest null: the source's own file space).
int rpDoPitRecon(void* restObj, const char* nodeName, fileSpec_t* source, fileSpec_t* dest,
                 uint32_t fsID, nfDate fromDate, nfDate toDate, int deleteFlag, uint8_t csType);

// The deletion order of directories, for qsort over an array of list nodes
// (llNode_t*) whose data is a fileSpec_t*: fewer delimiters in the full name
// first, equal counts by the full names.
int nodeCompare(const void* a, const void* b);
