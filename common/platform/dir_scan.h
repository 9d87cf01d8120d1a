// Reading directories and removing directory trees.
#pragma once

#include <dirent.h>

// The next entry of the stream, copied into entry: 0 with *result = entry,
// 0 with *result null at the end, or the error number (with *result null).
// A null stream gives -1. Safe for different streams in different threads.
int psReadDir(DIR* dirp, struct dirent* entry, struct dirent** result);

// Removes the directory and everything below it. 0 when done, also for a
// null or empty path and for a path that is missing or not a directory
// (nothing is removed then); the first failure otherwise: the translated
// error of a file ("unlink"), or -1 when a directory cannot be removed.
// The walk never follows a symbolic link, not even one swapped in while it
// runs: a link (also the top path itself) is removed as a link and what it
// points to is left alone.
int psFileRemoveDirEx(const char* path);
