// Secrets given on the program's command line. Every argument "-NAME=VALUE"
// whose option carries a secret (a name that begins with "PAS": PASSWORD,
// PASSWORDACCESS and their abbreviations; VMCPW and ICATPASSWORD and theirs)
// has its value copied into private memory and blanked in place, and so has
// every operand of SET PASSWORD (the old and the new password, or the user
// and password of another system), so that the process's argument list
// (/proc/<pid>/cmdline) never shows them. The parser takes the text from
// here when it rebuilds the line.
#pragma once

#include <string>

// Called first thing in main: copies and blanks the values. Returns the
// number of arguments blanked.
int clcScrubPasswordArgs(int argc, char** argv);
// The saved value of argument index (behind the "=" of an option, the whole
// operand otherwise), null when that argument was not blanked.
const char* clcSavedArgValue(int index);
// The whole argument index as it was given, null when it was not blanked.
const char* clcSavedArgText(int index);
// Wipes and frees every saved value (registered with atexit).
void clcWipeSavedArgs(void);
// 1 when the option name (without the "-", any case) names an option that
// carries a secret.
int clcIsSecretOptionName(const char* name, size_t length);
// A copy of a command line fit for a trace, a log or the console: the value
// of every secret option reads "****", and with maskOperands every operand
// after the first two words (SET PASSWORD) reads "****".
std::string clcMaskedLine(const char* line, bool maskOperands);
