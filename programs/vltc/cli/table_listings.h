// The listings of vltc's own vocabulary: LIST (clcPrintTable, declared with
// the other printers) and SHOW OPTTABLE (clcShowOptTable), and their pieces.
#pragma once

#include <cstdint>

struct cmdtab;

// The keyword with its first minAbbrev characters in upper case and the
// rest in lower case, in out (at least 65 bytes); "<ERROR>" after a printed
// complaint for a keyword over 64 characters or a minimum beyond its length.
const char* PrintMinAbbrev(const char* keyword, int minAbbrev, char* out);
// The case-insensitive order of two rows' keywords.
int CommandCompare(const cmdtab* a, const cmdtab* b);
// The rows of a command or subcommand table, sorted and spelled, wrapped at
// the screen width; rows of other platforms only with DETAIL. 0 or 102.
int SortAndPrintCmdTable(const cmdtab* table);
// The keywords of a 0-terminated list of option ids, synonyms together; 0.
int PrintOptTable(const uint16_t* ids);
