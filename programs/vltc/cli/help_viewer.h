// The help viewer of the HELP command: the table of contents, the command
// sections and the explanation of a message by its number, paged on the
// console, from <installation directory>/<language>/vltc.hlp.
#pragma once

#include <string>

// HELP with its operands (the first three are used): 0, or -1 when the help
// file cannot be had or is not valid (102 when memory runs out).
int Help(int mode, int count, char** operands);
// Closes the help file and forgets its table of contents.
void HelpCleanup(void);

namespace cli {
// The language directory LANG selects ("EN_US" for C, POSIX, none, or a
// value with other characters than letters, digits, '_', '-' and '@').
std::string helpLanguageDirectory();
}  // namespace cli
