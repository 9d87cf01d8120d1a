// Output routing of the administrative client: the console, the OUTFILE
// file, QUIET, and the banner and closing lines written through it.
#pragma once

#include <string>

// Writes text: to standard output unless QUIET or command mode with an
// output file open (the console then stays silent), and to the output
// file when one is open. Redirection by '>' is the command loop's.
#include <cstdarg>

// The catalogue text of a message with its inserts ("" when it has none).
std::string vmessage(int msgNum, va_list args);
std::string message(int msgNum, ...);

void OutText(const std::string& text, int redirectable);
// The catalogue message with its inserts, through OutText.
void OutMsg(int redirectable, int msgNum, ...);
// The banner (18000, then 15755 and 15756 on one line and an empty line)
// and the closing lines (11281, 8002 with rc, 11281); neither with
// DATAONLY=YES.
void admcBanner(void);
void admcClosingLines(int rc);
