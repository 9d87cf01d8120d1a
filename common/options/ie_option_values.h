// The option values an INCLUDE.FS, INCLUDE.IMAGE, INCLUDE.FS.NAS or
// INCLUDE.SIZE statement carries behind its pattern (and its class), as
// name=value pairs.
// Incomplete: no pair is parsed yet; every statement with pairs is refused
// with 400.
#pragma once

#include <cstdint>
#include <cstdio>

struct mxInclExcl;

// Parses the pairs left at *cursor into the entry's option values, adding
// each pair to the statement text. 0, 102, 400, 402, or the code of the
// option validation of a value.
int mxParseOptionValues(char** cursor, mxInclExcl* entry, char* statementText);
// Frees the entry's option values; 0.
int CleanUpOptValues(mxInclExcl* entry);
// Traces the entry's values when traceFlag is set; 0, or 102 for no entry.
int TraceIEOptValues(int traceFlag, const mxInclExcl* entry);
// Writes the entry's values below its line in the detailed listing; 0.
int PrintIEDetails(const mxInclExcl* entry, FILE* out);
