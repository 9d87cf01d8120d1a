// DStringTokenizer: splits a DString into tokens at any character of a
// delimiter set. Without the return-delimiters flag a run of delimiters is one
// separator and leading delimiters are passed over; with it every delimiter
// character is a token of its own.
//
// The tokenizer shares the caller's string buffer (a DString copy), so a later
// change of the caller's string goes to a private copy and leaves the tokens
// alone. It belongs to one thread.
#pragma once

#include <cstdint>

#include "common/core/dstring.h"

class DStringTokenizer {
 public:
  DStringTokenizer(const DString& string, const DString& delimiters, int returnDelims = 0);
  virtual ~DStringTokenizer();

  // The next token, the position then behind it (and, without the flag,
  // behind the delimiters that follow); an empty string when none is left.
  DString nextToken();
  // The number of tokens of the whole string, wherever this tokenizer stands.
  int countTokens();
  // 1 when the byte at position is the first byte of a delimiter character.
  int isDelim(const char* position);

  DString str;
  DString delimiters;
  int32_t returnDelims;
  // Into the narrow text of str; at its terminator when no token is left.
  const char* currentPosition;

 private:
  // Moves past the next token; returns its start, its character count in
  // *chars.
  const char* advance(int* chars);
};
