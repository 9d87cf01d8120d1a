#include "common/core/string_tokenizer.h"

#include "common/core/cstring.h"

DStringTokenizer::DStringTokenizer(const DString& string, const DString& delims,
                                   int returnDelimiters)
    : str(string),
      delimiters(delims),
      returnDelims(returnDelimiters),
      currentPosition(str.getAsString()) {
  if (!returnDelims) {
    while (*currentPosition != '\0' && isDelim(currentPosition)) {
      currentPosition = CharAdv(currentPosition);
    }
  }
}

DStringTokenizer::~DStringTokenizer() = default;

int DStringTokenizer::isDelim(const char* position) {
  if (position == nullptr) return 0;
  for (const char* d = delimiters.getAsString(); *d != '\0'; d = CharAdv(d)) {
    if (*position == *d) return 1;
  }
  return 0;
}

const char* DStringTokenizer::advance(int* chars) {
  const char* start = currentPosition;
  *chars = 0;
  if (*currentPosition == '\0') return start;
  if (isDelim(currentPosition)) {
    // Only with the flag: the delimiter character is the token.
    currentPosition = CharAdv(currentPosition);
    *chars = 1;
    return start;
  }
  while (*currentPosition != '\0' && !isDelim(currentPosition)) {
    currentPosition = CharAdv(currentPosition);
    ++*chars;
  }
  if (!returnDelims) {
    while (*currentPosition != '\0' && isDelim(currentPosition)) {
      currentPosition = CharAdv(currentPosition);
    }
  }
  return start;
}

DString DStringTokenizer::nextToken() {
  int chars = 0;
  const char* start = advance(&chars);
  if (chars == 0) return DString();
  return DString(start, 0, chars);
}

int DStringTokenizer::countTokens() {
  DStringTokenizer counter(str, delimiters, returnDelims);
  int count = 0;
  int chars = 0;
  while (*counter.currentPosition != '\0') {
    counter.advance(&chars);
    ++count;
  }
  return count;
}
