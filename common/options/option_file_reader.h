// Opening and reading the files the option readers take lines from: the
// user and system options files and the include/exclude files.
//
// Only a regular file is read: a FIFO would hold the reader until some
// writer came, and a device such as /dev/zero would never end. A line is
// read whole: it holds at most kOptFileLineMax bytes before its line feed (a
// carriage return right before the line feed aside); a longer line, or one
// that holds a NUL byte, is refused whole, since a cut part of it read as a line
// of its own would be taken as an option the file does not hold.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>

namespace options {

inline constexpr int kOptFileLineMax = 3584;

// Opens name for reading when it names a regular file (a symbolic link is
// followed). Anything else is not opened and is named in message 1694. Null
// when the file is refused (errno EINVAL) or cannot be opened (errno from
// the attempt).
FILE* optOpenRegularFile(const char* name);
// True when optOpenRegularFile's null result, with the errno it left, means
// the file was refused rather than missing or unreadable.
inline bool optFileWasRefused(int errorNumber) { return errorNumber == EINVAL; }

// False, with message 1694, when name is there and is not a regular file
// (a symbolic link is followed); true otherwise: a name that is not there is
// left to whoever opens it. For the files other readers take lines from, such
// as file lists.
bool optCheckRegularFile(const char* name);

// What optReadFileLine found.
enum optFileLine_e {
  optLineRead = 0,     // a line in the buffer that is neither blank nor a comment
  optLineEnd = 1,      // the end of the file, or a failed read
  optLineTooLong = 2,  // a line longer than size - 1 bytes: the buffer holds its start
  optLineHasNul = 3,   // a line with a NUL byte: the buffer holds its text up to there
};

// Reads lines into buffer (size bytes, 2 or more) until one is neither blank
// nor a comment (first non-blank character '*'), counting every line read in
// *lineCount (may be null). The line feed that ends a line is removed, and a
// carriage return that ends the file's last line; other white space stays.
// Reading stops at a refused line, which is counted: the rest of it is left
// unread.
int optReadFileLine(FILE* file, char* buffer, size_t size, int* lineCount);

// Message 1692 (too long, with the limit of a buffer of size bytes) or 1693
// (NUL byte) for a refused line of the named file; nothing for any other
// result.
void optReportFileLine(int result, const char* fileName, int lineNumber, size_t size);

}  // namespace options
