// The option callbacks of the include/exclude statements (INCLUDE, EXCLUDE
// and their kin, kind 9) and of the include/exclude file options (INCLEXCL,
// DFSINCLEXCL). Signature of optCallback_t (option_table.h).
// Incomplete: both are stubs that compile nothing, store nothing and return
// 0; the statement lists are still missing.
#pragma once

#include <cstdint>

struct clientOptions;
struct optionEntry;

int mxIECallBack(clientOptions* options, char* value, const char* optName, int lineNumber,
                 const optionEntry* row, int store, uint8_t source);
int mxInclExclCallBack(clientOptions* options, char* value, const char* optName, int lineNumber,
                       const optionEntry* row, int store, uint8_t source);
