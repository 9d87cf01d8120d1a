// Answering a prompt with one of a message's response letters.
#pragma once

// Reads one line of at most 79 characters from standard input, drops the
// line end and leading blanks, and copies at most n characters and a NUL
// into answer (n + 1 bytes). At end of input the answer is empty.
void ReadAnswer(char* answer, int n);
// Asks until the answer matches a response letter of message msgNum (the
// catalogue's letters, upper-cased): a one-letter answer equal to the k-th
// letter gives k (from 1), an empty answer the position of a newline letter,
// "*" any answer (copied to freeAnswer when given) as 256 plus its first
// character, "#" a number as its negative. A message without letters gives 0
// at once. Other answers print message 11165 with the letters and ask again;
// at end of input, where no letter can ever match, the result is 0.
int CheckResp(int msgNum, char* freeAnswer = nullptr);
// Message 11166, then 1 when the answer is its first letter (yes), else 0.
int PromptYN(void);
// A non-negative decimal number with nothing after it: 0 and the value, else 1.
int Num2Int(const char* text, int* value);
