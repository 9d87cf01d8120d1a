// TextStoreClass: a text file held in memory as a chain of lines, and written
// back. Lines are reached by a zero-based index; the store remembers the line
// it reached last, so that reading the lines in ascending order costs one
// step per line.
//
// A store belongs to one thread at a time.
#pragma once

#include <cstdint>

// One line: its text (a copy the line owns; empty for null) and the next line.
class TextLineClass {
 public:
  explicit TextLineClass(const char* text);
  ~TextLineClass();
  TextLineClass(const TextLineClass&) = delete;
  TextLineClass& operator=(const TextLineClass&) = delete;

  void setText(const char* newText);

  char* text;
  TextLineClass* next;
};

class TextStoreClass {
 public:
  // Longest piece of a line that loadFromFile reads at once; a longer line
  // becomes several lines.
  static constexpr int kPieceMax = 2047;

  TextStoreClass();
  // Loads the file (see loadFromFile); a file that cannot be read leaves the
  // store empty.
  explicit TextStoreClass(const char* fileName);
  virtual ~TextStoreClass();
  TextStoreClass(const TextStoreClass&) = delete;
  TextStoreClass& operator=(const TextStoreClass&) = delete;

  // Appends the file's lines, without their line ends (LF and CR), after
  // those already held: 0, or -1 for a null name, a file that cannot be
  // opened, or a read error (then nothing is added).
  int loadFromFile(const char* fileName);
  // Writes every line followed by LF to a new file that then replaces the
  // named one (replacement_file.h): 0, or -1 for a null name or a file that
  // could not be written (the old file is then unchanged).
  int saveToFile(const char* fileName);

  int getNumberOfLines() const { return numberOfLines; }
  // The text of the line at index; null outside 0 to count - 1.
  const char* getLine(int index);
  // Replaces the line's text by a copy; nothing outside the range.
  void changeLine(int index, const char* text);
  void addLine(const char* text);
  // The new line gets the index; an index at or past the end appends, a
  // negative one does nothing.
  void insertLine(int index, const char* text);
  // Nothing outside the range.
  void deleteLine(int index);
  void deleteAllLines();
  // The count and every line, to standard error.
  void print();

  void clearAccess();
  void setAccess(TextLineClass* line, int index);

 private:
  TextLineClass* lineAt(int index);

  TextLineClass* firstLine;
  TextLineClass* lastLine;
  TextLineClass* accessLine;
  int32_t numberOfLines;
  int32_t accessIndex;  // -1: no line cached
};

// A copy of the text allocated as an array (delete[]); an empty text for
// null. The tag names the caller and has no effect.
char* NewString(const char* text, const char* tag);
