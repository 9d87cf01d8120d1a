// Ordering of a built restore list before it is worked: directories first,
// then the server's media order (restore-order keys, unsigned, word by word);
// versions that must not be restored (older versions of one object,
// duplicates) are marked done 1. Nothing is allocated; pointers are
// reordered and the entries' done and baseSynced fields set.
#pragma once

#include <cstdint>

struct RestEntry_t;
struct dcListObj_t;

// Media order: a directory before any other kind, then the restore-order
// keys. -1, 0 or 1. The arguments point at entry pointers.
int SortCmp(const void* a, const void* b);
void SortRestList(RestEntry_t** list, uint32_t n);
// Orders the directory prefix of a media-sorted list by name and marks
// older versions of a directory.
void DirSortRestList(void* restObj);

// Name order: file-space id, path and name by the locale's collation, then
// the later insert date first.
int SortCmpUnique(const void* a, const void* b);
void rpSortUnique(void* restObj);

// Marks the later members of a hard-link chain that repeat its first name,
// and in each run of equal names every entry after the first one not yet
// marked (only directories when dirsOnly is 1).
void MakeUnique(RestEntry_t** list, uint32_t n, int dirsOnly);

// Hands each subfile delta's done to its base entry (the first later base
// entry whose objId is the delta's partnerId), for as many deltas as the
// subfile list holds items.
void SynchSubFileEntries(RestEntry_t** list, uint32_t n, dcListObj_t* subfiles);

// Media order of system-object requests: the catalogue-root entries first.
int CatCmp(const void* a, const void* b);
void SysObjSortRestList(RestEntry_t** list, uint32_t n);

// Media order of lists of directory-tree sources (TSA type 6): directories
// by name ignoring case, ".SCHEMA" first, the rest in media order.
int nwDirCmp(const void* a, const void* b);
int nwDirSort(const void* a, const void* b);
void nwSortRestList(RestEntry_t** list, uint32_t n);

// Trace dumps; they change nothing.
void TestRestList(RestEntry_t** list, uint32_t n);
void DebugRestEntry(const RestEntry_t* entry);
