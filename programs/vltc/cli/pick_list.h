// The full-screen pick list: candidates shown one per line, scrolled and
// marked by the user's answers.
#pragma once

#include <cstdint>

// One line of a pick list; arrays of them come from vltCalloc and their
// texts from vltMalloc.
struct pickTextEntry {
  int selected;  // 1 when the line is marked
  int locked;    // a bare number does not toggle the line
  char* text;
};

inline constexpr int kPickHeaderSize = 130;
struct pickHeader_t {
  char title[kPickHeaderSize];
  char columns[kPickHeaderSize];
};

// List modes: the commands allowed and the instructions shown.
enum scrollFunc_t : int {
  kScrollStandard = 0,
  kScrollFsDelete = 1,
  kScrollFsQuery = 2,
  kScrollKelbaseDb = 3,
  kScrollKelbasePart = 4,
  kScrollVssVersions = 5,
  kScrollVssComponents = 6,
};

// Runs the dialogue: 0 cancelled (also at end of input, or when the screen
// is too small: message 1828), 1 accepted, 2 as the mode says (E in modes 3
// and 5, O in mode 6).
int ProcessPick(pickTextEntry* entries, uint32_t count, pickHeader_t* header, int mode,
                int singleSelect);
// Draws one screen of rows lines and columns columns; the number of list
// rows drawn (entries and fillers).
int DisplayList(pickTextEntry* entries, uint32_t count, uint32_t first, int rows, int columns,
                int offset, pickHeader_t* header, int mode, int outOfRange);
// Applies a selection answer: 1 when a number lay beyond the list, else
// previous.
int ProcessAnswer(pickTextEntry* entries, uint32_t count, const char* answer, int singleSelect,
                  int previous);
// action 0 clears, 1 marks, 2 toggles line (1-based); others are ignored.
void pkHighlightEntry(pickTextEntry* entries, uint32_t count, int line, int action);
// The part of text from character start that fills at most width columns (a
// character of more than one byte counts as two) into out, which holds
// 2 * width + 2 bytes. A null text gives "", one shorter than start " ".
char* FitStringToScreenSize(char* out, const char* text, int start, int width);
// Frees the texts up to the first null one, then the array.
void DeletePickArray(pickTextEntry* entries, uint32_t count);
// The text of message msgNum (with the text insert when one is given), its
// line ends dropped, into out (kPickHeaderSize bytes); empty when it has none.
void pkHeaderText(int msgNum, char* out, const char* insert = nullptr);
// A vltMalloc copy of text as the line's text: false when memory runs out.
bool pkSetEntryText(pickTextEntry* entry, const char* text);
