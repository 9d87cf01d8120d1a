// Stanza files: small text files of named sections, each holding lines of the
// form name=value.
//
//   [Stanza Name]          header: "[" name "]" anywhere in the line after
//                          leading white space; the name matches without
//                          regard to ASCII case
//   ; comment              first character after white space ";"
//   name=value             the name runs from the first non-blank character
//                          up to the first "=" (blanks before "=" belong to
//                          it); the value loses its trailing white space
//   name=${VAR}/more       "${VAR}" is replaced, when read, by the variable's
//                          value from the environment, or by nothing
//
// A stanza's body runs from the line after its header up to the next line
// whose first character after white space is "[". A line holds at most
// kStanzaLineMax characters before its line end (LF); a longer line stops the
// read with a console line. The last line of a file may lack its line end.
//
// A write never changes the file in place: the new content goes to a new file
// beside it, which then replaces it (replacement_file.h), so that a crash
// leaves the old file or the new one; a file that is a link or is another
// user's is refused there and the write fails. The functions take no lock;
// callers that share a file serialise their access.
#pragma once

#include <cstddef>
#include <cstdio>

#include "common/core/core_constants.h"

namespace core {

// Characters of a line before its line end, and the bytes of the buffer that
// holds a line (the characters, the line end, the terminator).
inline constexpr int kStanzaLineMax = 1060;
inline constexpr int kStanzaLineBufferSize = 1062;

// Results of psGetStanzaStrings.
inline constexpr int kStanzaRcNotFound = 104;      // no stanza, or no lines in it
inline constexpr int kStanzaRcTooManyLines = 146;  // more lines than the maximum
inline constexpr int kStanzaRcNoMemory = 102;

}  // namespace core

// A new tracked string (the caller frees it with vltFree) holding the entry's
// value, or the default when the file, the stanza or the entry is missing,
// with environment references expanded; null when that text is empty or a
// line of the stanza is too long.
char* psGetStanzaStringValue(const char* stanza, const char* name, const char* defaultValue,
                             const char* file);

// Fills array (room for maximum + 1 pointers) with new tracked strings, one
// per non-blank, non-comment line of the stanza (trimmed at both ends,
// environment references expanded), ends it with a null pointer and stores
// their number in *count. 0; kStanzaRcNotFound when the stanza is missing or
// has no such line; kStanzaRcTooManyLines when it has more than maximum
// lines; kStanzaRcNoMemory. On any code but 0 the array holds no strings and
// *count is 0.
int psGetStanzaStrings(const char* file, const char* stanza, char** array, int* count, int maximum);

// Writes name=value as the first entry of the stanza, replacing the entry of
// that name, keeping every other line; creates the file or appends the stanza
// when missing. 1; 0 when an argument is null or empty, when the line would be
// longer than kStanzaLineMax or hold a line end, or when the file could not be
// read or written (the file is then unchanged).
int psPutStanzaStringValue(const char* stanza, const char* name, const char* value,
                           const char* file);

// Replaces the stanza's lines by the strings of the null-terminated array,
// keeping the old lines that begin with ";"; creates the file or appends the
// stanza when missing. 1; 0 as psPutStanzaStringValue.
int psPutStanzaStrings(const char* file, const char* stanza, const char* const* array);

// Copies the entry's value (or the default, cut to fit) into result, which
// holds at least kStanzaLineBufferSize bytes, and returns its length; 0 with
// an empty result after a line that is too long in the stanza's body.
// Nothing is expanded.
int GetPrivateProfileString(const char* stanza, const char* name, const char* defaultValue,
                            char* result, const char* file);

// Stores tracked copies of the stanza's lines (trimmed, not expanded) in
// array, ended by a null pointer, and returns their number: 0 when the file or
// the stanza is missing or a line is too long, maximum + 1 when the stanza has
// more lines, -1 when memory runs out; in each of these cases the array holds
// no strings.
int GetPrivateProfileSection(const char* stanza, char** array, const char* file, int maximum);

// Reads the file from its position on to the line after the stanza's header:
// 1 when the header was found, 0 when it was not, a line before it was too
// long, or a read failed.
int FindStanza(const char* stanza, FILE* file);

// Writes the text with its environment references expanded into result (size
// bytes, always terminated); what does not fit is cut.
void ExpandEnvironmentStrings(const char* text, char* result,
                              size_t size = core::kStanzaExpandBufferSize);

// Writes the new content of a stanza (after its header) to file.
typedef int (*stanzaWriter_t)(FILE* file, const char* name, const void* content);

// The rewriting under both writes. Takes over the open file (positioned at
// its start), closes it, and replaces the file named fileName: the stanza's
// header, then the writer's content, then the old body (all of it but the
// entry called name; only its lines beginning with ";" when name is null).
// A missing stanza is appended at the end. The writer's result, or 0 when
// the file could not be read or replaced.
int InsertStanzaStuff(const char* fileName, const char* stanza, FILE* file, const char* name,
                      const void* content, stanzaWriter_t writer);

// Writers: every string of a null-terminated array (const char* const*)
// followed by a line end; "%s=%s\n" of the name and the value (const char*).
// Each returns 1.
int ArrayInsert(FILE* file, const char* ignored, const void* array);
int ValueInsert(FILE* file, const char* name, const void* value);
