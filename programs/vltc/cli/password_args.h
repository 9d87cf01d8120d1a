// Secrets given on the program's command line. Every argument "-NAME=VALUE"
// whose option name begins with "PAS" (PASSWORD, PASSWORDACCESS, and their
// abbreviations) has its value copied into private memory and blanked in
// place, so that the process's argument list (/proc/<pid>/cmdline) never
// shows it. The parser takes the value from here when it rebuilds the line.
#pragma once

#include <string>

// Called first thing in main: copies and blanks the values. Returns the
// number of arguments blanked.
int clcScrubPasswordArgs(int argc, char** argv);
// The saved value of argument index, null when that argument was not
// blanked.
const char* clcSavedArgValue(int index);
// Wipes and frees every saved value (registered with atexit).
void clcWipeSavedArgs(void);
// 1 when the option name (without the "-", any case) begins with "PAS".
int clcIsSecretOptionName(const char* name, size_t length);
// A copy of a command line fit for a trace, a log or the console: the value
// of every "-PAS...=" option reads "****", and with maskOperands every
// operand after the first two words (SET PASSWORD) reads "****".
std::string clcMaskedLine(const char* line, bool maskOperands);
