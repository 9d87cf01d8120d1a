// The trace facility: prefixed diagnostic lines, written only while their
// class flag is on (callers test the flag first).
// Incomplete: no trace object, trace file or line prefix yet; trPrintf formats
// and discards, trLogPrintf sends its line to the error log.
#pragma once

// Returns the length of the formatted message.
int trPrintf(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Always writes the line to the error log; to the trace as well when TR_ERROR
// is on or classFlag is neither 0 nor 2. Returns the length of the line.
int trLogPrintf(const char* file, int line, unsigned char classFlag, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
