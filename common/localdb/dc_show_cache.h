// Printing of the subfile client cache (the show command of vltc).
#pragma once

#include <cstdio>

class Sess_o;
class dcObject;

// Prints the cache on stdout: for which 0 or -1 the summary (0 also every
// entry from the LRU top down), else the entry with that index. 0, or the
// code of new_dcObject when no object could be had.
int dcShowCache(Sess_o* sess, int which);
// The same on out.
int dcShowCacheTo(Sess_o* sess, int which, FILE* out);
// Prints one entry: its next index, or -1 when the slot holds none.
int ShowCacheEntry(dcObject* dc, int index, FILE* out);
