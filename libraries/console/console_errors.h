// Reports of return codes and option errors, the start-up out-of-memory
// exit, the operand array of the parser and the SET PASSWORD command.
#pragma once

#include <cstdint>
#include <cstdio>

class Sess_o;
struct optError;

// Builds message msgNum with its inserts and writes it to standard error,
// raising the process return code as printing it would.
void clErrPrintf(int msgNum, ...);
// Maps rc to its message and raises the process return code with it; codes
// 0, 121, 144 and 159 show nothing more, 168 shows message 1503 naming
// SERVERNAME on standard error, every other code the mapped message with
// the texts given (102 then ends the process through the out-of-memory hook).
void ProcessError2(int rc, Sess_o* sess, const char* text1, const char* text2,
                   const char* text3, int number, const char* file, uint16_t line);
// An error in an option file or on the command line, as the option manager
// hands it to the program.
void clUtReportOptionError(optError* error);
// Command-line option errors of the parser, to standard error between two
// lines of message 11315.
void ReportOptionErrorEx(int rc, int lineNumber, const char* optionName, const char* statement,
                         const char* sourceName);
void ReportOptionError(int rc, int lineNumber, const char* optionName, const char* statement,
                       const char* sourceName);
// Prints the start-up failure with the line and exits with 12.
[[noreturn]] void clUtOutOfMemory(int line);
// Grows a pointer array 20 slots at a time: 0, or 102 (the array is then
// freed, its elements too when freeElements is set).
int clGetParsingSpace(char*** array, int* count, int* capacity, int freeElements);
[[noreturn]] void clUtExit(int code);
// SET PASSWORD: more than two operands give message 1102 and 1; else the
// operands, upper-cased, go to NewPassword.
int SetPassword(int clientType, char** operands, uint16_t count, Sess_o* sess);
// Nothing to do on this platform: 0.
int clUtExitingNotification(int rc);
