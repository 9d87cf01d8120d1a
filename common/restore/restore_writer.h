// The restore file writer: the working paths it builds.
// Incomplete: only the subfile cache's path; the writer comes later.
#pragma once

#include <cstddef>

// Writes "/~kvdtemp/", 8 hexadecimal digits of a hash of the seed ("SUBFILE"
// for none), 8 of the current time and the suffix into buffer, which holds
// size bytes. 0; 102 without a buffer; 109 when the path would not fit.
int rcBuildDcSubPath(char* buffer, size_t size, const char* seed, const char* suffix);
