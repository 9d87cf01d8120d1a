// Keyword abbreviation, wildcard matching of names and the yes/no words of
// option values.
#pragma once

// 1 when token abbreviates keyword, else 0. The two are compared, exactly
// (case counts), over max(length of token, minimum) characters with the
// terminator taking part: a token longer than minimum must be a leading part
// of the keyword, a shorter one must be the whole keyword. An empty token, a
// token longer than the keyword and a null argument give 0.
int Abbrev(const char* token, const char* keyword, int minimum);
int Abbrev(const wchar_t* token, const wchar_t* keyword, int minimum);

// 1 when the whole string matches the pattern, else 0. The lengths are in
// bytes (a negative length counts as 0); neither text needs a terminator.
// manyWild matches any run of characters (also none), oneWild exactly one;
// the include/exclude code passes 0x18 and 0x19. Characters are compared as
// wide characters of the current locale, both sides upper-cased (towupper)
// when ignoreCase is set. 0 when a work buffer cannot be allocated.
int Match(const char* string, int stringLength, const char* pattern, int patternLength,
          char manyWild, char oneWild, int ignoreCase);

// The yes value when text is one of the yes words (YES, Y, ON, TRUE, 1, ...),
// the no value for a no word (NO, N, OFF, FALSE, 0, ...), else -9999. Case
// does not count. Several words in list order also match (the test is a
// substring search of the blank-framed text); a text of more than 29
// characters, an empty text and null give -9999.
int utilParseToggle(const char* text, int yesValue, int noValue);
