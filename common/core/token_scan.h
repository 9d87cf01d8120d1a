// Token scanners of the option, command and trace-setting parsers, and the
// line reader of option files. Every scanner calls the front end's yield
// hook (SwitchProcess) before and after it copies a token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A quoted token holds at most this many characters; its output buffer holds
// one more.
inline constexpr int kMaxQuotedToken = 1279;

// Return codes of GetQuotedToken.
inline constexpr int kRcMalformedQuotes = 177;
inline constexpr int kRcTokenTooLong = 937;

// Skips white space at *position, copies the characters up to the next white
// space or the end (at most size - 1 of them) into token and terminates it;
// *position is left on the character that stopped the copy, so the rest of an
// over-long token comes with the next call. The token is empty when only
// white space is left or size is 1 (nothing is written for a size below 1).
// The narrow form skips white space by whole multibyte characters and copies
// byte by byte.
void GetToken(char** position, char* token, int size);
void GetToken(const char** position, char* token, int size);
void GetToken(wchar_t** position, wchar_t* token, int size);

// The next blank-delimited token into token (room for kMaxQuotedToken + 1
// characters). A token that starts with " or ' runs to the same quote, which
// must be followed by white space or the end, and comes without its quotes.
// In any other token a quote right behind '=' opens a value (name='a b') that
// may hold blanks, must be closed by the same quote followed by a blank or the
// end, and stays in the token with its quotes. 0; kRcMalformedQuotes for a
// quote that is not closed, not followed as required, or that is the last
// character of an unquoted token at the end of the text; kRcTokenTooLong for
// more than kMaxQuotedToken characters (also when the quotes are malformed).
// On success *position moves past the token and, unless the text ends there,
// past one more character (the closing quote, or the white space behind the
// token); on failure the token is empty and *position unchanged.
int GetQuotedToken(char** position, char* token);
int GetQuotedToken(const char** position, char* token);
int GetQuotedToken(wchar_t** position, wchar_t* token);

// Opens a text file for utGetNextLine (pkFopen) and sets *lineCount and, when
// given, *second to 0: the line counter of the reader, or the wide-text flag
// and byte-order-mark length of the callers that ask for them (text files are
// always narrow here). Null when the file cannot be opened.
FILE* utFileOpen(const char* name, const char* mode, int* lineCount, int* second = nullptr);

// Reads lines (pkFgets, at most size - 1 bytes each) until one is neither
// empty nor blank nor a comment (first non-blank character '*'), counting
// every line read in *lineCount. One final line feed or carriage return is
// removed (so "\r\n" keeps its '\r'); leading white space stays. The buffer,
// or null at the end of the file. The last two arguments are not used.
char* utGetNextLine(char* buffer, int size, FILE* stream, int* lineCount, int wide = 0,
                    int markLength = 0);

// The length of text when every byte of it is ASCII, else kNotAscii. ASCII
// bytes are the same characters in every code page the platform runs with,
// so such a text needs no conversion to wide characters.
inline constexpr size_t kNotAscii = SIZE_MAX;
size_t AsciiLength(const char* text);
