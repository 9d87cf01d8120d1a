// The console writers of the login and console relay, shared with vltc:
// a progress indicator is written and then backed over, so that the next
// one overwrites it.
#pragma once

// Writes text to standard output character by character; the number of
// characters written (0 for null).
int putString(const char* text);
// Writes count back-spaces to standard output; with erase each is
// back-space, blank, back-space, so that the characters are wiped as well.
void doBackSpace(int count, int erase);
