// The restore file writer: the working paths it builds.
// Incomplete: only the subfile cache's path; the writer comes later.
#pragma once

#include <cstddef>

struct RestoreSpec_t;
struct fileSpec_t;

// Writes "/~kvdtemp/", 8 hexadecimal digits of a hash of the seed ("SUBFILE"
// for none), 8 of the current time and the suffix into buffer, which holds
// size bytes. 0; 102 without a buffer; 109 when the path would not fit.
int rcBuildDcSubPath(char* buffer, size_t size, const char* seed, const char* suffix);

// 1 when a directory object (server path hl, name ll, destination destSpec)
// must be restored for the request; requestDest is the destination the
// caller built from the request's own destination, or null when it has none.
int rcIsDirectoryNeeded(const RestoreSpec_t* request, const fileSpec_t* requestDest,
                        const fileSpec_t* destSpec, const char* hl, const char* ll);
