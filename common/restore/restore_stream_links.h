// Links of a no-query restore, as their objects stream in: a symbolic link
// is collected from its data verbs and made at its end verb; a further name
// of a file whose first name was already restored on the same file space
// gets no data and becomes a hard link to that first name at its end.
//
// The record is the stream's RestoreData_t: the verb in hand (verbBufP,
// verbLen), the object's attributes, its destination (destSpec), fileOpen
// and openPending as the object-start handler left them, and the link
// fields (linkTargetP, firstAliasFileSpec, firstAliasFullName).
#pragma once

#include <cstdint>

struct Attrib;
struct RestoreData_t;
struct RestoreSpec_t;
struct ServerAttrib;
struct fileSpec_t;

// Every verb of a symbolic-link object: the object-start verb (checks the
// destination), its data verbs (the target), its end verb (makes the link).
// At the end verb the record's destSpec is deleted and cleared. 0, 109
// without a record, 102, 115 for more target than the object's size, the
// link's code, or the status callback's answer.
int HandleSymLink(void* restObj, RestoreSpec_t* spec, RestoreData_t* rd);

// Makes the link of the object in hand from linkTargetP at the destination,
// with one attempt to make missing directories: 0, 109, 102, the link's code
// (reported with status 4), or the answer to that report.
int createSymLink(void* restObj, RestoreData_t* rd);

// Files an object with hard links in the restore object's list, behind the
// first name of its file when that was met before in this stream: *found 1
// and *firstAlias a new specification of that first name's destination (the
// caller deletes it), else *found 0 and *firstAlias null. The new entry's
// destination is dest's. 0, 109, 102 or the list's code (the list then
// released).
int rpAddHL(void* restObj, RestoreSpec_t* spec, uint32_t fsID, const char* fsName, const char* hl,
            const char* ll, fileSpec_t* dest, const Attrib* attrib, const ServerAttrib* srvAttrib,
            int* found, fileSpec_t** firstAlias);

// Makes the destination of the object in hand a hard link to its first name
// (firstAliasFileSpec), by the overwrite decision when something stands at
// the destination: 0, 109, the code of a failed link or directory creation,
// or the user's abort (101).
int HandleHardLink(void* restObj, RestoreSpec_t* spec, RestoreData_t* rd);
