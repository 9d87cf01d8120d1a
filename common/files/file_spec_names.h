// The names made from the parts of a file specification: the full name, the
// directory path, the server-qualified (NTW) name and the braced name for
// messages, the names on the saved real volume while a volume alias is in
// use, and the edits that append to, move, swap, upper-case and reverse the
// parts. The builders cache their results in the record (fullName, fullPath,
// ntwFullName with their valid flags); the setters clear those flags when a
// part changes.
//
// Results of the builders are strings in the record's pool, owned by it and
// freed with it. Functions returning int give 0, 102 when memory is short or
// 109 for a null record.
#pragma once

#include <cstddef>
#include <cstdint>

struct fileSpec_t;

// Which part fmConCat and fmMPConCat append to (fmMPConCat knows the first
// three only and leaves the parts alone for any other value).
inline constexpr int kConCatFileSpace = 0;
inline constexpr int kConCatPathName = 1;
inline constexpr int kConCatFileName = 2;
inline constexpr int kConCatAltPathName = 5;
inline constexpr int kConCatAltFileName = 6;
// The file space becomes delimiter, server, server delimiter, old file space.
inline constexpr int kConCatServerFileSpace = 7;

// ---- Name builders (null for a null record or when memory is short; the
// cache then stays invalid) --------------------------------------------------

// The full name of the object (file space, hl, ll), cached.
char* fmGetFullName(fileSpec_t* spec);
// The directory of the object (no ll), cached.
char* fmGetFullPath(fileSpec_t* spec);
// The server-qualified name, cached.
char* fmGetNTWFullName(fileSpec_t* spec);
// "{file space}hl ll", a new string on every call; never cached.
char* fmGetFullBracedName(fileSpec_t* spec);
// The names on the saved real volume while the alias is in use (a new string
// on every call, kept in actualFullName / actualFullPath), else the same as
// fmGetFullName / fmGetFullPath.
char* fmGetActualFullName(fileSpec_t* spec);
char* fmGetActualFullPath(fileSpec_t* spec);

// ---- Name editing -----------------------------------------------------------

// Appends s (null as "") to the part that which names; the old string stays in
// the pool. 102 leaves the record unchanged.
int fmConCat(fileSpec_t* spec, const char* s, int which);
int fmMPConCat(int pool, fileSpec_t* spec, const char* s, int which);
// The last directory component of hl becomes ll; nothing when hl has none.
int fmMoveHLtoLL(fileSpec_t* spec);
// Exchanges hl and ll with altPathName and altFileName.
int fmSwapAltName(fileSpec_t* spec);
// Switches the names to the volume alias (on 1) or back (on 0), then stores
// on; asked for the state the record is in already, it only clears the caches.
int fmSetSpecUseVolAlias(fileSpec_t* spec, uint32_t on);
// Upper-cases hl and ll in place; multi-byte characters stay as they are.
int fmUpperCaseFullName(fileSpec_t* spec);
// Volume and server information from the platform's parse of fs, unless the
// file-space name was given as it is, the alias is in use, the volume is
// known already or fs is empty.
int fmParseUncName(fileSpec_t* spec, int followLinks);
// Reverses the order of the dot-delimited components of name in place (a dot
// after a single backslash stays inside its component); 102 leaves the name as
// it was.
int fmNDSReverse(char* name);

// ---- Delimiter recognition ----------------------------------------------------

// 1 when the character at p (within the string that starts at start) is the
// delimiter and not escaped by esc (an escaped escape does not escape; an
// escape that starts the string does not either); else 0. esc 0: every
// delimiter counts.
int fmIsDelimiterCheck(const char* start, const char* p, char delim, char esc);
// The positions of s that pass the check; 0 for null. Multi-byte characters
// are never split.
unsigned fmCountDelimiters(const char* s, char delim, char esc);
// n 0: the first occurrence of delim; else the n-th position that passes the
// check (1 the first); null when there are fewer or s is null.
char* fmDirectoryAtCount(char* s, unsigned n, char delim, char esc);
// Replaces every byte from by to in the first len bytes of s (fewer when the
// string ends first).
int fmConvertCharacter(char* s, size_t len, char from, char to);
