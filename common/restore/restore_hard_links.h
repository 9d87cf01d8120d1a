// Links of the classic restore list: whether a new entry is another name of
// a file already in the list, the linking of a chain's later names after its
// first was restored, and the restore of one symbolic-link entry.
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

// The code of a failed link creation by errno (by name, never by number).
int rpLinkErrno(int error, const char* target);
// symlink(2); the link's permission bits are the system's (0777 here).
int rpCreateSymlink(const char* target, const char* name, unsigned mode, unsigned char platform);
// Gives a link just made its recorded owner (as root) and its own times,
// never those of its target.
void rpSetLinkAttrib(const char* name, const Attrib& attrib);
// 1 when attrib on file space fsID is another name of entry's file.
int SameLink(const RestEntry_t* entry, const Attrib* attrib, uint32_t fsID);
// A new specification of the entry's destination; the caller deletes it.
fileSpec_t* GetDestName(const RestEntry_t* entry);
