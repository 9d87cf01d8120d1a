// Showing and obtaining numbered messages.
//
// Printing a message raises the process return code (GlobalRC), copies the
// text to the schedule log in schedule mode, to the error log for severity 5
// and more (W, E, S, L) while it is open, and hands it to the output callback
// of its severity (msgOut); client type 4 (the API library) shows nothing.
// Texts handed back are allocated with vltMalloc; the caller frees them with
// vltFree.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cwchar>

class DccStatusBlock;
class Sess_o;

// 1 while the command-line client runs scheduled work.
extern int ScheduleMode;

// Each returns 0.
int nlprintf(int msgNum, ...);
int nlvfprintf(FILE* stream, int msgNum, va_list args);  // the stream is not used
int nlfprintf(FILE* stream, int msgNum, ...);

// The built text, null when there is none.
char* nlMessage(char*& result, int msgNum, ...);
wchar_t* nlMessage(wchar_t*& result, int msgNum, ...);

// The length of the built text (characters narrow, bytes wide), 0 when none.
int nlsprintf(char*& result, int msgNum, ...);
int nlsprintf(wchar_t*& result, int msgNum, ...);
int nlvsprintf(char*& result, int msgNum, va_list args);
int nlvsprintf(wchar_t*& result, int msgNum, va_list args);
// The same from the English catalogue, whatever the local one.
int nlEngsprintf(char*& result, int msgNum, ...);
int nlEngvsprintf(char*& result, int msgNum, va_list args);

// Passes a private copy of text to the output callback of severity.
void msgOut(int severity, const char* text);

// Copies the identifier and the insert-free text of msgNum into output
// (which holds 4864 bytes); english 1 reads the English catalogue. Without
// an entry output is untouched.
void nlapimsg(int msgNum, char* output, int english);

// Raises the return code with msgNum, builds and logs the message and hands
// it to psLogMsg: 0, or -1 when disabled or no text results.
int psLogNlsMsg(int msgNum, int severity, int enabled, ...);
// When enabled, writes a severity-7 text to the system log (LOG_ERR), as
// data and never as a format; other severities write nothing.
void psLogMsg(uint16_t severity, const char* text, int enabled);
// Does nothing on this platform; 0.
int psLogFinalStats(DccStatusBlock* status, Sess_o* sess);

// The system-log writer psLogMsg uses (priority, text); null restores
// syslog. Tests install their own, as no logger runs under CI.
typedef void (*psSysLogWriter_t)(int priority, const char* text);
void psSetSysLogWriter(psSysLogWriter_t writer);
