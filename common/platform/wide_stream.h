// Character-at-a-time input and output in the process locale's multibyte
// code set, for the interactive line editor.
#pragma once

#include <cstdio>
#include <cwchar>

// Reads bytes until they form one character of the locale and returns it; a
// newline byte inside an unfinished sequence gives L'\n'. WEOF at end of file
// or on a read error (feof / ferror then tell which), and WEOF with neither
// set when the bytes form no character.
wint_t psGetwc(FILE* stream);
// Writes the character's multibyte form; a character the locale cannot
// express is written as '?'. The character, or WEOF when the write fails.
wint_t psPutwc(wchar_t wc, FILE* stream);
