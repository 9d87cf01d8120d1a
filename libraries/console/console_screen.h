// Screen size, redirection tests and screen clearing for the command-line
// clients.
#pragma once

// 23 rows and 1024 columns when standard output is a regular file, a pipe,
// the null device or the system console; 23 by 79 on a terminal, replaced by
// the terminal's window size when it reports one of at least 1 by 1. Either
// pointer null: nothing is written.
void clUtGetScreenSize(int* rows, int* columns);
void clcGetScreenSize(int* rows, int* columns);
// 1 when the stream is not a terminal.
int clUtIsStdoutRedirected(void);
int clUtIsStdinRedirected(void);
// 1 when lines are read plainly (the EDITOR option is off or standard input
// is not a terminal) rather than through the line editor.
int clUtUseFget(void);
// Clears the terminal by writing the clear sequence itself (no shell).
void ClearScrn(void);
// 1: the signal thread may print its message.
int clUtCanPrintInCleanUp(void);
