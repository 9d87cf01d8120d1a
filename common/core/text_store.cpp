/*
 * Keeps text lines in a singly linked chain and moves them between memory and files. Loading
 * appends through addLine, while reads, changes and the search for a predecessor go through
 * lineAt, which starts from the cached line when it can. Every insertion or deletion drops that
 * cache, because it may shift the index or free the line behind it.
 */
#include "common/core/text_store.h"

#include <cstdio>
#include <cstring>

#include "common/core/replacement_file.h"
#include "common/core/stream_wrappers.h"

char* NewString(const char* text, const char* /*tag*/) {
  if (text == nullptr) text = "";
  size_t length = strlen(text);
  char* copy = new char[length + 1];
  memcpy(copy, text, length + 1);
  return copy;
}

TextLineClass::TextLineClass(const char* text)
    : text(NewString(text, "TextLineClass")), next(nullptr) {}

TextLineClass::~TextLineClass() { delete[] text; }

void TextLineClass::setText(const char* newText) {
  // The copy is made before the old text is freed, so newText may point into this line's own text,
  // such as a result of getLine.
  char* copy = NewString(newText, "TextLineClass");
  delete[] text;
  text = copy;
}

TextStoreClass::TextStoreClass()
    : firstLine(nullptr),
      lastLine(nullptr),
      accessLine(nullptr),
      numberOfLines(0),
      accessIndex(-1) {}

TextStoreClass::TextStoreClass(const char* fileName) : TextStoreClass() { loadFromFile(fileName); }

TextStoreClass::~TextStoreClass() { deleteAllLines(); }

int TextStoreClass::loadFromFile(const char* fileName) {
  if (fileName == nullptr) return -1;
  FILE* in = pkFopen(fileName, "r");
  if (in == nullptr) return -1;
  int32_t countBefore = numberOfLines;
  char piece[kPieceMax + 1];
  while (pkFgets(piece, sizeof piece, in) != nullptr) {
    size_t length = strlen(piece);
    // Strips repeatedly, so "one\r\n" loses both characters and a blank line becomes an empty
    // text.
    while (length > 0 && (piece[length - 1] == '\n' || piece[length - 1] == '\r'))
      piece[--length] = '\0';
    addLine(piece);
  }
  // The read loop ends the same way at end of file and on an error; only the stream's error flag
  // tells them apart, and it must be read before fclose.
  bool failed = ferror(in) != 0;
  fclose(in);
  if (failed) {
    // A part of a file is worse than none: a later save would write it back.
    while (numberOfLines > countBefore) deleteLine(numberOfLines - 1);
    return -1;
  }
  return 0;
}

int TextStoreClass::saveToFile(const char* fileName) {
  if (fileName == nullptr) return -1;
  core::ReplacementFile replacement(fileName);
  FILE* out = replacement.file();
  if (out == nullptr) return -1;
  for (TextLineClass* line = firstLine; line != nullptr; line = line->next) {
    if (fprintf(out, "%s\n", line->text != nullptr ? line->text : "") < 0) return -1;
  }
  return replacement.commit() ? 0 : -1;
}

TextLineClass* TextStoreClass::lineAt(int index) {
  if (index < 0 || index >= numberOfLines) return nullptr;
  TextLineClass* line = firstLine;
  int at = 0;
  if (accessIndex >= 0 && accessIndex <= index && accessLine != nullptr) {
    line = accessLine;
    at = accessIndex;
  }
  for (; at < index; ++at) line = line->next;
  setAccess(line, index);
  return line;
}

const char* TextStoreClass::getLine(int index) {
  TextLineClass* line = lineAt(index);
  return line != nullptr ? line->text : nullptr;
}

void TextStoreClass::changeLine(int index, const char* text) {
  TextLineClass* line = lineAt(index);
  if (line != nullptr) line->setText(text);
}

void TextStoreClass::addLine(const char* text) {
  auto* line = new TextLineClass(text);
  if (lastLine == nullptr) {
    firstLine = line;
  } else {
    lastLine->next = line;
  }
  lastLine = line;
  ++numberOfLines;
  clearAccess();
}

void TextStoreClass::insertLine(int index, const char* text) {
  if (index < 0) return;
  // Also takes index 0 of an empty store. Since appends end here, the code below always inserts
  // before an existing line and lastLine stays right.
  if (index >= numberOfLines) {
    addLine(text);
    return;
  }
  auto* line = new TextLineClass(text);
  if (index == 0) {
    line->next = firstLine;
    firstLine = line;
  } else {
    TextLineClass* before = lineAt(index - 1);
    line->next = before->next;
    before->next = line;
  }
  ++numberOfLines;
  clearAccess();
}

void TextStoreClass::deleteLine(int index) {
  if (index < 0 || index >= numberOfLines) return;
  TextLineClass* before = index == 0 ? nullptr : lineAt(index - 1);
  TextLineClass* line = before == nullptr ? firstLine : before->next;
  if (before == nullptr) {
    firstLine = line->next;
  } else {
    before->next = line->next;
  }
  // Deleting the only line makes lastLine null, by which the next addLine knows to set firstLine.
  if (lastLine == line) lastLine = before;
  delete line;
  --numberOfLines;
  clearAccess();
}

void TextStoreClass::deleteAllLines() {
  while (firstLine != nullptr) {
    // The link must be read before its line is freed.
    TextLineClass* next = firstLine->next;
    delete firstLine;
    firstLine = next;
  }
  lastLine = nullptr;
  numberOfLines = 0;
  clearAccess();
}

void TextStoreClass::print() {
  fprintf(stderr, "Number of lines = %d\n", numberOfLines);
  int index = 0;
  for (TextLineClass* line = firstLine; line != nullptr; line = line->next, ++index) {
    if (line->text == nullptr) {
      fprintf(stderr, "%6d:(NULL)\n", index);
    } else {
      fprintf(stderr, "%6d:<%s>\n", index, line->text);
    }
  }
}

void TextStoreClass::clearAccess() {
  accessLine = nullptr;
  accessIndex = -1;
}

void TextStoreClass::setAccess(TextLineClass* line, int index) {
  accessLine = line;
  // A null line always goes with index -1, so lineAt never starts from half a cache.
  accessIndex = line != nullptr ? index : -1;
}
