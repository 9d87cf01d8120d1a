// Editing the include/exclude statements one object at a time, for the
// front ends: the statement that decides an object, adding an INCLUDE or
// EXCLUDE statement, withdrawing a directory exclusion. Each change is made
// in the option file that holds the statement (the current server's stanza
// of vlt.sys, or an INCLEXCL file) and in the options object's lists, and
// the two are kept in step: when the file cannot be changed, memory is left
// (or put back) as it was.
//
// A file is rewritten whole through core::ReplacementFile: every line that
// is not touched keeps its bytes and its own terminator, and a crash leaves
// the old file or the new one. Patterns that hold a double quote, CR or LF
// are refused (109) before anything changes, as they would write lines of
// their own into the file.
//
// Not re-entrant: callers run one edit at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>

struct clientOptions;
struct policyObject_t;

// Include/exclude codes and the object kinds of ieGetPattern.
inline constexpr uint8_t kIECodeInclude = 1;
inline constexpr uint8_t kIECodeExclude = 2;
inline constexpr uint8_t kIEObjectFile = 1;
inline constexpr uint8_t kIEObjectDir = 2;

// Results besides 0.
inline constexpr int kIERcBadPattern = 109;
inline constexpr int kIERcCannotOpen = 152;
inline constexpr int kIERcCannotRewrite = 165;    // after an add (message 9779)
inline constexpr int kIERcCannotRewriteDel = 942; // after a deletion
inline constexpr int kIERcNotFound = 970;

// The statement deciding the object into out (outSize bytes; empty when
// none decides) and its source tag into source. function is the function
// state of policy_bind.h (3 archive), kind 1 a file, 2 a directory.
void ieGetPattern(policyObject_t* policy, const wchar_t* name, uint8_t fsType, uint16_t fsFlags,
                  uint8_t function, uint8_t kind, char* out, size_t outSize, uint32_t& source);
void ieGetPattern(policyObject_t* policy, const char* name, uint8_t fsType, uint16_t fsFlags,
                  uint8_t function, uint8_t kind, char* out, size_t outSize, uint32_t& source);

// Adds the statement for pattern (code 2, or code 1 with a kind other than
// 6) or withdraws the EXCLUDE.DIR statement that pattern holds whole
// (code 1, kind 6: EXCLUDE.DIR "pattern"; the cut is made in pattern, and
// altPattern, when not empty, is tried when the file lacks the first).
// 0; 109; 152; 165; 942; 970; an in-memory add's code.
int iePrepareStatement(clientOptions* options, policyObject_t* policy, char* pattern,
                       const char* altPattern, uint8_t code, uint8_t kind);
// Writes keyword "pattern" into the current server's stanza of vlt.sys,
// replacing the statements of the same family and pattern there.
int ieWriteToOptFile(clientOptions* options, const char* keyword, const wchar_t* pattern);
int ieWriteToOptFile(clientOptions* options, const char* keyword, const char* pattern);
// Deletes every keyword "pattern" line from the file of the source tag
// (0 vlt.sys, the stanza only; 4 on the INCLEXCL files, the whole file).
int ieRemoveExcludeDirFromFile(clientOptions* options, const char* keyword, const wchar_t* pattern,
                               uint32_t source);
int ieRemoveExcludeDirFromFile(clientOptions* options, const char* keyword, const char* pattern,
                               uint32_t source);
// Reads the open file into the module's line list and deletes the matching
// lines from it (found becomes 1 when one was); the caller writes the list
// back. 0, or 152 when the file cannot be read.
int searchAndRemoveFromFile(FILE* file, clientOptions* options, int stanzaAware,
                            const char* keyword, const char* pattern, int& found);
