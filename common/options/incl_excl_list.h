// For people who read or edit the include/exclude statements: the name a
// system-object type is listed under, and the matcher that tells the
// include/exclude editor whether one options-file line holds a statement.
// The listing itself is inclExclObj::DispInclExclList (incl_excl.h).
#pragma once

#include <cstdint>
#include <cwchar>

struct clientOptions;

// Results of matchOptionValue.
inline constexpr int kIEMatchStatement = 966;  // the line holds the statement
// The line holds a statement of the same kind with another pattern (any-mode
// flag set), or names an include/exclude file.
inline constexpr int kIEMatchSameKind = 967;
inline constexpr int kIEMatchStanza = 968;  // the line's first word may begin a stanza
inline constexpr int kIEMatchNone = 969;

// Copies into name the table name of the system object whose type bit is
// objectType; name is left as it is when there is none. 0.
int sysObjDisplayPattern(uint32_t objectType, char* name);

// Whether line holds the statement keyword (upper case, such as INCLUDE or
// EXCLUDE.DIR) with pattern, the pattern given as the listing renders it.
// anyMode 1 counts an include and an exclude of the same kind as one
// keyword. kIEMatchStatement, kIEMatchSameKind, kIEMatchStanza or
// kIEMatchNone; a line that cannot be read gives kIEMatchNone.
int matchOptionValue(clientOptions* options, const char* line, const char* keyword,
                     const char* pattern, int anyMode);
int matchOptionValue(const wchar_t* line, const char* keyword, const wchar_t* pattern, int anyMode);
