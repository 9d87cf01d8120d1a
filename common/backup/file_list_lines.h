// What the two file-list drivers share: one line of a list turned into a
// file specification, the checks of an entry, and the registration of an
// entry's file space as a member group of the request's group.
#pragma once

#include "common/backup/backup_request.h"
#include "common/core/token_scan.h"

struct fileSpec_t;

namespace backup {

// A list line is read into a buffer of this size (newline included).
inline constexpr int kListLineSize = 1537;

// Parses one line: 0 with *entry made (marked as a list entry); 102 without
// memory; otherwise the code the line fails with (128 a token over the
// parser's limit, 119 or 128 from the name checks, else 104), with token
// holding the text to report, cut to kMaxQuotedToken characters.
int parseListLine(char* line, char (&token)[kMaxQuotedToken + 1], fileSpec_t** entry);

// Posts status 66 with code for a line that never became an entry, named by
// its token, and counts one failure.
void reportListLine(backupPrivObject_t* obj, backupSpec* bs, const char* token, int code);

// An entry the list cannot back up: a wildcard, no file space, or an object
// that is not there (a symbolic link to nowhere is there). Under
// TEST_WILDCARDSARELITERALS every entry is taken.
bool listEntryUnacceptable(fileSpec_t* entry);
// A group holds objects of file systems only: a directory-tree or
// server-information entry is refused (237).
bool listEntryRefusedInGroup(const fileSpec_t* entry);

// Turns groupSpec into the group's entry for the file space of entry (the
// virtual file space groupFsName, no path, "/" + the file space), binds the
// attributes of the entry's directory and adds the group to the request's
// group table: 0 or the code.
int registerGroupEntry(backupPrivObject_t* obj, backupSpec* bs, fileSpec_t* groupSpec,
                       fileSpec_t* entry);

}  // namespace backup
