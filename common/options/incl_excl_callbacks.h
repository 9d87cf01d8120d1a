// The option callbacks of the include/exclude statements (INCLUDE, EXCLUDE
// and their kin, kind 9) and of the include/exclude file options (INCLEXCL,
// DFSINCLEXCL). Signature of optCallback_t (option_table.h).
#pragma once

#include <cstdint>

struct clientOptions;
struct optionEntry;

// Parses, compiles and keeps one statement in the options' include/exclude
// object, stamped with the current source tag and the source byte. 0, 102,
// 109, 400, 402, 411, 412, 148, 149, or an option value's result; a
// statement that fails leaves no entry behind.
int mxIECallBack(clientOptions* options, char* value, const char* optName, int lineNumber,
                 const optionEntry* row, int store, uint8_t source);
// Reads the include/exclude file the value names, once per name, its
// statements tagged with the file's number plus 3. 0, 109, 402, or the first
// failing line's result (400 with 420 in the error record when the file
// cannot be opened). A check (store 0) reads nothing.
int mxInclExclCallBack(clientOptions* options, char* value, const char* optName, int lineNumber,
                       const optionEntry* row, int store, uint8_t source);
