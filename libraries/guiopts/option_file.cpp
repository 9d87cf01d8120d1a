// The option-file line model: see option_file.h.
#include "libraries/guiopts/option_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/core/bounded_copy.h"
#include "common/core/cstring.h"
#include "common/core/keyword_match.h"
#include "common/core/replacement_file.h"
#include "common/core/token_scan.h"
#include "common/core/tracked_memory.h"
#include "common/options/client_options.h"
#include "common/options/keyword_table.h"
#include "common/options/option_fields.h"
#include "common/options/option_ids.h"

using core::copyBounded;
using options::kOptIdNodeName;
using options::kOptIdServerName;
using options::kOptIdTcpServerAddress;

namespace guiopts {
namespace {

// setFile writes the list through this pointer, so setLineWriter can put another writer in. It is
// never null, which is why setFile calls it without a test.
LineWriter gLineWriter = optWriteFile;

// The statement keywords, in the order they are tested.
const char* const kStatementKeywords[] = {
    "EXCLUDE",          "EXCLUDE.BACKUP",         "EXCLUDE.RESTORE",     "EXCLUDE.COMPRESSION",
    "EXCLUDE.DIR",      "EXCLUDE.ENCRYPTION",     "EXCLUDE.FILE",        "EXCLUDE.FILE.BACKUP",
    "EXCLUDE.FILE.SPACEMGMT", "EXCLUDE.FS",       "EXCLUDE.IMAGE",       "EXCLUDE.SPACEMGMT",
    "EXCLUDE.SUBFILE",  "EXCLUDE.ARCHIVE",        "EXCLUDE.FS.NAS",      "INCLUDE",
    "INCLUDE.COMPRESSION", "INCLUDE.FILE",        "INCLUDE.IMAGE",       "INCLUDE.FS",
    "INCLUDE.BACKUP",   "INCLUDE.ENCRYPTION",     "INCLUDE.SUBFILE",     "INCLUDE.SYSTEMOBJECT",
    "INCLUDE.SYSTEMSTATE", "INCLUDE.FS.NAS",      "INCLUDE.ARCHIVE",     "INCLEXCL",
    "EXCLUDE.SYSTEMSERVICE"};

// Lines whose empty value removes the option instead of setting it.
const char* const kEmptyValueLines[] = {"NODENAME ", "ASNODENAME ", "TRACEFILE ", "TRACEFLAGS "};

// The match is exact, with upper case and the one trailing blank: "NODENAME " counts, while
// "nodename " and "NODENAME" do not and are validated like other lines.
bool isEmptyValueLine(const char* line) {
  for (const char* empty : kEmptyValueLines)
    if (strcmp(line, empty) == 0) return true;
  return false;
}

// The first word of text, upper-cased in its 7-bit letters; *rest is left
// after it. Empty for a blanked line.
void firstWordOf(const char* text, char* word, const char** rest = nullptr) {
  // Set first, so that a null text gives the empty word, which isCommentWord counts as a comment.
  // *rest then stays as the caller set it. word needs room for kOptWordSize characters.
  word[0] = '\0';
  if (text == nullptr) return;
  const char* position = text;
  GetToken(&position, word, kOptWordSize);
  StrUpper7Bit(word);
  if (rest != nullptr) *rest = position;
}

// Empty lines, blanked lines and comments all count, so none of them is taken for an option. Only
// the first character matters: "*NODENAME" is a comment just as "* NODENAME" is.
bool isCommentWord(const char* word) { return word[0] == '\0' || word[0] == '*'; }

// In a CR-LF file the CR is the last character of the text and LF is the terminator, so this test
// tells which line end a new or changed line needs.
bool endsInCr(const char* text) {
  size_t length = text != nullptr ? strlen(text) : 0;
  return length > 0 && text[length - 1] == '\r';
}

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// The row of the keyword table whose keyword is exactly word.
const optSharedOptionTableEntry_t* rowOfKeyword(const optSharedOptionTableEntry_t* table,
                                                const char* word) {
  // The row with id 999 ends the table and is not compared itself; a table without it would be
  // read past its end.
  for (const optSharedOptionTableEntry_t* row = table; row->id != 999; ++row)
    if (strcmp(row->keyword, word) == 0) return row;
  return nullptr;
}

// The value words of an option line (after its first word, up to a comment
// word or the end) in one blank-separated string, for comparing two lines
// white space aside.
void valueWords(const char* rest, char* out, size_t size) {
  // For "  /a   /b  * note" the result is "/a /b": runs of blanks shrink to one and the comment is
  // left off.
  size_t used = 0;
  out[0] = '\0';
  char word[kOptWordSize];
  const char* position = rest;
  for (;;) {
    GetToken(&position, word, sizeof word);
    if (word[0] == '\0' || word[0] == '*') break;
    size_t length = strlen(word);
    // Counts the word, the blank before it and the closing null. A word that does not fit ends the
    // copying, and out is still terminated from the round before.
    if (used + length + 2 > size) break;
    if (used > 0) out[used++] = ' ';
    memcpy(out + used, word, length + 1);
    used += length;
  }
}

// 1 when the file may be replaced: the caller has write access and the file
// keeps a write bit for someone. A file whose owner took every write bit
// away is read-only for every user, the super-user included.
bool mayReplace(const char* path) {
  // access alone is not enough, as it lets the super-user write whatever the mode bits say. With
  // mode 0444 the mask below leaves 0 and the answer is false; with 0640 it leaves 0200 and the
  // answer is true. A path that does not exist fails here already, so setFile replaces a file but
  // does not create one.
  if (access(path, W_OK) != 0) return false;
  struct stat st {};
  if (stat(path, &st) != 0) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace

std::mutex& optionFilesMutex() {
  // Built at the first call and then shared by all callers, so it does not depend on the order in
  // which static objects are built.
  static std::mutex lock;
  return lock;
}

// Null puts the standard writer back, which keeps the pointer usable at all times.
void setLineWriter(LineWriter writer) { gLineWriter = writer != nullptr ? writer : optWriteFile; }

// A CR alone counts too, so a text that already carries the line end of a CR-LF file is refused;
// newLineLike and replaceOptionString add the CR themselves. Null holds no break.
int holdsLineBreak(const char* text) {
  return text != nullptr && strpbrk(text, "\r\n") != nullptr ? 1 : 0;
}

}  // namespace guiopts

using namespace guiopts;

// ---- construction, reading and writing ---------------------------------------------

optionFileClass::optionFileClass(clientOptions* options) : options(options) {}

optionFileClass::~optionFileClass() { freeResources(); }

// Puts the object back to the state before getFile. getFile uses it before loading and after a
// failed load, so neither a half-read list nor a path for setFile to write to is left.
void optionFileClass::freeResources() {
  if (file != nullptr) fclose(file);
  file = nullptr;
  listElementListDelete(head);
  head = tail = cursor = nullptr;
  lineCount = 0;
  path[0] = '\0';
}

// Loads the file in three steps: openFile of the derived class opens it and fills path, optGetFile
// splits it into elements, and the loop below joins pieces and completes the last line. On success
// the file stays open until setFile, another getFile or freeResources closes it.
int optionFileClass::getFile(const char* mode) {
  if (options == nullptr || mode == nullptr) return 0;
  freeResources();
  file = openFile(mode);
  if (file == nullptr) {
    // openFile may have filled path although the opening failed, and a path left here would let
    // setFile write an empty list over that file.
    path[0] = '\0';
    return 0;
  }
  // A mode with "+" also asks for write access, so a read-only file is refused here and not only
  // when setFile comes to save the changes.
  if (strchr(mode, '+') != nullptr && !mayReplace(path)) {
    freeResources();
    return 0;
  }
  int count = 0;
  if (optGetFile(file, &head, &tail, &cursor, &count) == 0) {
    freeResources();
    return 0;
  }
  // The reader hands a long line over in pieces; a piece is an element that
  // did not end in LF (a CR in front of the LF may close a piece too, as the
  // reader stops only at LF or a full buffer). Join them into one line.
  count = 0;
  // The last finished line. The inner loop leaves a line that has a successor only when it ends in
  // LF, so this one's terminator is LF.
  osListElement_t* before = nullptr;
  for (osListElement_t* line = head; line != nullptr; line = line->next) {
    // "EXCLUDE /a" with terminator 0 and "bc" with LF become "EXCLUDE /abc" with LF. The joined
    // line takes the terminator of the piece, so a line in three pieces is done in two rounds.
    while (line->terminator != '\n' && line->next != nullptr) {
      osListElement_t* piece = line->next;
      size_t first = strlen(line->text);
      size_t second = strlen(piece->text);
      // The CR is held in the terminator and not in the text, so it has to be put back between the
      // pieces: "ab", CR and "cd" take 2 + 1 + 2 + 1 = 6 bytes with the closing null.
      size_t middle = line->terminator == '\r' ? 1 : 0;
      char* joined =
          static_cast<char*>(vltMalloc(first + middle + second + 1, __FILE__, __LINE__));
      if (joined == nullptr) {
        freeResources();
        return 0;
      }
      memcpy(joined, line->text, first);
      if (middle) joined[first] = '\r';
      memcpy(joined + first + middle, piece->text, second + 1);
      vltFree(line->text, __FILE__, __LINE__);
      line->text = joined;
      line->terminator = piece->terminator;
      line->next = piece->next;
      // The piece is freed below, so tail must not go on pointing at it. Its next is cut before
      // the delete, which would otherwise take the rest of the list along.
      if (tail == piece) tail = line;
      piece->next = nullptr;
      listElementListDelete(piece);
    }
    if (line->terminator == 0) {
      // A last line without line end takes the one of the line before it.
      if (before != nullptr && endsInCr(before->text) && !endsInCr(line->text)) {
        size_t length = strlen(line->text);
        char* withCr = static_cast<char*>(vltMalloc(length + 2, __FILE__, __LINE__));
        if (withCr == nullptr) {
          freeResources();
          return 0;
        }
        memcpy(withCr, line->text, length);
        memcpy(withCr + length, "\r", 2);
        vltFree(line->text, __FILE__, __LINE__);
        line->text = withCr;
      }
      // A single line without line end gets LF. newLineLike copies the terminator of its
      // neighbour, so a line added at the end would otherwise take over the 0.
      line->terminator = before != nullptr ? before->terminator : '\n';
    }
    before = line;
    ++count;
  }
  lineCount = count;
  cursor = head;
  return 1;
}

// Writes the list to a replacement file; commit is the step that puts it in place, so a return
// before it keeps the old contents. The list and path stay, so further changes can be saved by
// another call. Without a successful getFile the path is empty and the result is 0.
int optionFileClass::setFile() {
  if (file != nullptr) fclose(file);
  file = nullptr;
  // Tested again because getFile asks only for modes with "+", and the permissions may have
  // changed since.
  if (path[0] == '\0' || !mayReplace(path)) return 0;
  core::ReplacementFile replacement(path);
  if (replacement.file() == nullptr) return 0;
  if (gLineWriter(replacement.file(), head) == 0) return 0;
  return replacement.commit() ? 1 : 0;
}

// The buffer needs room for kOptFilePathSize characters. With no file loaded it is left untouched
// and the result is 0.
int optionFileClass::getPathFileName(char* buffer) const {
  if (buffer == nullptr || path[0] == '\0') return 0;
  copyBounded(buffer, kOptFilePathSize, path);
  return 1;
}

char* optionFileClass::getFirstString() {
  cursor = head;
  return cursor != nullptr ? cursor->text : nullptr;
}

// Null comes back at the end of the list and also at a blanked line. From either place the cursor
// does not move on until getFirstString sets it back to the head.
char* optionFileClass::getNextString() {
  if (cursor == nullptr || cursor->text == nullptr) return nullptr;
  cursor = cursor->next;
  return cursor != nullptr ? cursor->text : nullptr;
}

// ---- keywords and lines --------------------------------------------------------------

const optSharedOptionTableEntry_t* optionFileClass::resolveKeyword(const char* keyword) const {
  if (options == nullptr || keyword == nullptr || *keyword == '\0') return nullptr;
  const optSharedOptionTableEntry_t* table =
      options->keywordTable != nullptr ? options->keywordTable : optSharedOptionTable;
  // The first row that accepts the word wins, so the order of the table decides between keywords
  // with a common beginning. A table set in the options takes the place of the shared one.
  for (const optSharedOptionTableEntry_t* row = table; row->id != 999; ++row)
    if (Abbrev(keyword, row->keyword, row->minAbbrev)) return row;
  return nullptr;
}

int optionFileClass::lineHoldsOption(const osListElement_t* line,
                                     const optSharedOptionTableEntry_t* row) {
  if (line->text == nullptr) return 0;
  char word[kOptWordSize];
  firstWordOf(line->text, word);
  // A comment that mentions a keyword does not hold the option, and an empty word is kept away
  // from the abbreviation test.
  if (isCommentWord(word)) return 0;
  return Abbrev(word, row->keyword, row->minAbbrev);
}

// These lines divide the system file into stanzas, and all stanza methods rest on this test.
// Without options or their table no line counts, so no stanza is found.
int optionFileClass::isServerLine(const osListElement_t* line) const {
  if (line->text == nullptr || options == nullptr || options->optGetShTabP() == nullptr) return 0;
  char word[kOptWordSize];
  firstWordOf(line->text, word);
  if (isCommentWord(word)) return 0;
  return options->optGetShTabP()->optSTAbbrev(word, kOptIdServerName) ? 1 : 0;
}

int optionFileClass::isStatementLine(const osListElement_t* line) const {
  if (line->text == nullptr || options == nullptr) return 0;
  char word[kOptWordSize];
  firstWordOf(line->text, word);
  if (isCommentWord(word)) return 0;
  const optSharedOptionTableEntry_t* table =
      options->keywordTable != nullptr ? options->keywordTable : optSharedOptionTable;
  // A keyword with a row in the table matches in the short forms that its row allows. One without
  // a row has to match in full, so the statement is still recognised when the table lacks it.
  for (const char* keyword : kStatementKeywords) {
    const optSharedOptionTableEntry_t* row = rowOfKeyword(table, keyword);
    if (row != nullptr ? Abbrev(word, row->keyword, row->minAbbrev) != 0
                       : strcmp(word, keyword) == 0)
      return 1;
  }
  return 0;
}

// Makes a line with the line end of its neighbour, so that a file keeps one kind of line end. Next
// to "A 1\r" the text "B 2" becomes "B 2\r" and takes the neighbour's terminator. With no
// neighbour, as in an empty file, it stays as given. The result is not linked yet, and null means
// that there was no memory.
osListElement_t* optionFileClass::newLineLike(const char* text,
                                              const osListElement_t* neighbour) {
  if (neighbour == nullptr || !endsInCr(neighbour->text) || endsInCr(text)) {
    osListElement_t* line = newElement(text);
    if (line != nullptr && neighbour != nullptr) line->terminator = neighbour->terminator;
    return line;
  }
  size_t length = strlen(text);
  // Two bytes more than the text: one for the CR and one for the closing null.
  char* withCr = static_cast<char*>(vltMalloc(length + 2, __FILE__, __LINE__));
  if (withCr == nullptr) return nullptr;
  memcpy(withCr, text, length);
  withCr[length] = '\r';
  withCr[length + 1] = '\0';
  osListElement_t* line = newElement(withCr);
  // Freed as soon as the element is made, so the element must hold a copy of its own.
  vltFree(withCr, __FILE__, __LINE__);
  if (line != nullptr) line->terminator = neighbour->terminator;
  return line;
}

// The list takes the line over. Its next has to be null already, as it is not reset here and walks
// end on it.
void optionFileClass::appendLine(osListElement_t* line) {
  if (tail == nullptr)
    head = line;
  else
    tail->next = line;
  tail = line;
}

void optionFileClass::insertAfter(osListElement_t* position, osListElement_t* line) {
  line->next = position->next;
  position->next = line;
  // Without this a later appendLine would link its line behind the old tail and cut off the one
  // added here.
  if (tail == position) tail = line;
}

// Takes one element out and frees it. Null, or an element of another list, changes nothing, so the
// result of a search can be passed without a test.
void optionFileClass::removeElement(osListElement_t* line) {
  if (line == nullptr) return;
  osListElement_t* before = nullptr;
  for (osListElement_t* walk = head; walk != nullptr; before = walk, walk = walk->next) {
    if (walk != line) continue;
    if (before == nullptr)
      head = walk->next;
    else
      before->next = walk->next;
    // Both pointers have to leave the element before it is freed. The cursor moves on to the line
    // after it, and tail becomes null when the only line goes.
    if (tail == walk) tail = before;
    if (cursor == walk) cursor = walk->next;
    // Cut off first, since deleting an element frees the ones that follow it as well.
    walk->next = nullptr;
    listElementListDelete(walk);
    return;
  }
}

// For most options the last line in the file counts, so the walk goes to the end; for NODENAME the
// first one does. *known tells an unknown keyword (0) from a known one that no line holds (1 with
// a null result).
osListElement_t* optionFileClass::locateOption(const char* keyword, int* known) {
  if (known != nullptr) *known = 0;
  const optSharedOptionTableEntry_t* row = resolveKeyword(keyword);
  if (row == nullptr) return nullptr;
  if (known != nullptr) *known = 1;
  bool firstWins = strcmp(row->keyword, "NODENAME") == 0;
  osListElement_t* found = nullptr;
  for (osListElement_t* line = head; line != nullptr; line = line->next) {
    if (!lineHoldsOption(line, row)) continue;
    if (firstWins) return line;
    found = line;
  }
  return found;
}

// The text still belongs to the list, so the pointer holds only until the line is changed, removed
// or freed.
char* optionFileClass::getOptionString(const char* keyword) {
  int known = 0;
  osListElement_t* line = locateOption(keyword, &known);
  return line != nullptr ? line->text : nullptr;
}

void optionFileClass::removeLines(const char* keyword) {
  const optSharedOptionTableEntry_t* row = resolveKeyword(keyword);
  if (row == nullptr) return;
  osListElement_t* line = head;
  while (line != nullptr) {
    // Saved first, as removeElement may free the line.
    osListElement_t* next = line->next;
    if (lineHoldsOption(line, row)) removeElement(line);
    line = next;
  }
}

// ---- setting options -------------------------------------------------------------------

// Steps 1 to 4 of a set: the line's row and first word, or 0.
int optionFileClass::validateLine(const char* line, const optSharedOptionTableEntry_t** row,
                                  char* firstWord) {
  if (options == nullptr || line == nullptr || *line == '\0' || holdsLineBreak(line)) return 0;
  firstWordOf(line, firstWord);
  // A comment or blank line can be set by no keyword, so it is refused before the table is
  // searched.
  if (isCommentWord(firstWord)) return 0;
  *row = resolveKeyword(firstWord);
  if (*row == nullptr) return 0;
  // A keyword with no value only removes its line: there is no value to check.
  if (isEmptyValueLine(line)) return 1;
  // Any answer other than 0 means that the value was rejected. The list has not been changed at
  // this point, so a refused line leaves no trace in it.
  if (options->optValidateAnyOptionStr(line, 0, kOptSourceOptionFile) != 0) return 0;
  return 1;
}

namespace {

// 1 when the option line text already carries the value of line (white
// space aside; server and node names without regard to case).
bool sameValue(const char* text, const char* line, const optSharedOptionTableEntry_t* row) {
  char word[kOptWordSize];
  const char* oldRest = nullptr;
  const char* newRest = nullptr;
  // The first words are read only to get past them and are not compared, so a short form of the
  // keyword with the same value still counts as equal. Both rests are set, as the callers pass a
  // line found with text and a validated one.
  firstWordOf(text, word, &oldRest);
  firstWordOf(line, word, &newRest);
  // Kept per thread and off the stack, so two threads comparing lines do not overwrite each
  // other's words.
  static thread_local char oldValue[8192];
  static thread_local char newValue[8192];
  // A value too long for the buffers counts as different, so its line is rewritten and not judged
  // by a cut text.
  if (strlen(oldRest) >= sizeof oldValue || strlen(newRest) >= sizeof newValue) return false;
  valueWords(oldRest, oldValue, sizeof oldValue);
  valueWords(newRest, newValue, sizeof newValue);
  if (row->id == kOptIdServerName || row->id == kOptIdNodeName)
    return StriCmp(oldValue, newValue) == 0;
  return strcmp(oldValue, newValue) == 0;
}

}  // namespace

// Validates the line, then looks for the line that holds the option now: it is changed in place,
// or a new one is added at the end. The search uses the first word of the line, so a short form
// finds the full keyword too.
int optionFileClass::setOptionString(const char* line) {
  const optSharedOptionTableEntry_t* row = nullptr;
  char word[kOptWordSize];
  if (!validateLine(line, &row, word)) return 0;
  int known = 0;
  osListElement_t* found = locateOption(word, &known);
  if (found != nullptr) {
    // An equal value is a success without a change, which keeps the old spelling, spacing and
    // comment of the line.
    if (!isEmptyValueLine(line) && sameValue(found->text, line, row)) return 1;
    return replaceOptionString(&found->text, line);
  }
  // The option is to be removed and no line holds it, so nothing is left to do.
  if (isEmptyValueLine(line)) return 1;
  osListElement_t* added = newLineLike(line, tail);
  if (added == nullptr) return 0;
  appendLine(added);
  return 1;
}

// Puts the new line into the old one's place, keeping its indent, trailing comment and CR. For "
// NODENAME old  * note\r" the indent is 2 and the comment starts at 14, where the blanks before
// "*" begin. *text is freed and replaced, so pointers got from it earlier no longer hold.
int optionFileClass::replaceOptionString(char** text, const char* line) {
  if (text == nullptr || line == nullptr || holdsLineBreak(line)) return 0;
  const char* old = *text != nullptr ? *text : "";
  size_t oldLength = strlen(old);
  bool cr = endsInCr(old);
  // The CR is taken out of the length, so it is not copied as part of the comment; it is put back
  // at the very end.
  if (cr) --oldLength;
  size_t indent = 0;
  while (indent < oldLength && isBlankOrTab(old[indent])) ++indent;
  // The comment starts at the blanks before the first word that begins with
  // "*"; a quoted word is passed over whole.
  size_t comment = oldLength;
  size_t position = indent;
  while (position < oldLength) {
    size_t wordEnd = position;
    size_t start = position;
    while (start < oldLength && isBlankOrTab(old[start])) ++start;
    if (start >= oldLength) break;
    if (old[start] == '*') {
      comment = wordEnd;
      break;
    }
    size_t end = start;
    if (old[start] == '"' || old[start] == '\'') {
      const char* close = static_cast<const char*>(
          memchr(old + start + 1, old[start], oldLength - start - 1));
      // Without a closing quote the rest of the line counts as quoted, so a "*" in it is taken as
      // part of the value.
      end = close != nullptr ? static_cast<size_t>(close - old) + 1 : oldLength;
    }
    while (end < oldLength && !isBlankOrTab(old[end])) ++end;
    position = end;
  }
  size_t commentLength = oldLength - comment;
  if (commentLength > static_cast<size_t>(kOptCommentChars))
    commentLength = kOptCommentChars;
  // The element stays in the list with a null text, so the links and pointers to it hold. The
  // searches pass over it like a comment.
  if (isEmptyValueLine(line)) {
    if (*text != nullptr) vltFree(*text, __FILE__, __LINE__);
    *text = nullptr;
    return 1;
  }
  size_t lineLength = strlen(line);
  // With "NODENAME new" in the example above this is 2 + 12 + (1 + 8) + 1 = 24 bytes; the closing
  // null is added in the allocation. A line without a comment gets no extra blank either.
  size_t total = indent + lineLength + (commentLength > 0 ? 1 + commentLength : 0) + (cr ? 1 : 0);
  char* rebuilt = static_cast<char*>(vltMalloc(total + 1, __FILE__, __LINE__));
  if (rebuilt != nullptr) {
    char* out = rebuilt;
    memcpy(out, old, indent);
    out += indent;
    memcpy(out, line, lineLength);
    out += lineLength;
    if (commentLength > 0) {
      *out++ = ' ';
      memcpy(out, old + comment, commentLength);
      out += commentLength;
    }
    if (cr) *out++ = '\r';
    *out = '\0';
  }
  // Freed only now, as the indent and the comment are copied out of the old text.
  if (*text != nullptr) vltFree(*text, __FILE__, __LINE__);
  *text = rebuilt;
  return rebuilt != nullptr ? 1 : 0;
}

// ---- include/exclude statements ------------------------------------------------------

osListElement_t* optionFileClass::blankStatements(osListElement_t* from, bool withinStanza,
                                                  int* found) {
  // The elements keep their place and lose only their text, so the first of them can serve as the
  // position for the new statements. Within a stanza the walk stops at the next server line.
  osListElement_t* first = nullptr;
  for (osListElement_t* line = from; line != nullptr; line = line->next) {
    if (withinStanza && isServerLine(line)) break;
    if (!isStatementLine(line)) continue;
    vltFree(line->text, __FILE__, __LINE__);
    line->text = nullptr;
    if (first == nullptr) first = line;
  }
  if (found != nullptr) *found = first != nullptr ? 1 : 0;
  return first;
}

// Gives the place where insertInclExclStmt is to put the new statements: the first blanked line
// or, if there was none, the last line. It is null only when the list is empty, and
// insertInclExclStmt then answers 0. The first parameter is not used.
osListElement_t* optionFileClass::removeInclExclStmt(osListElement_t*, int* found) {
  osListElement_t* first = blankStatements(head, false, found);
  return first != nullptr ? first : tail;
}

int optionFileClass::insertInclExclStmt(osListElement_t* line,
                                        const osListElement_t* statements) {
  if (line == nullptr) return 0;
  if (statements == nullptr) return 1;
  // All statements are tested before the first is put in, so one with a line break leaves the list
  // as it was.
  for (const osListElement_t* s = statements; s != nullptr; s = s->next)
    if (holdsLineBreak(s->text)) return 0;
  // The first argument only selects the overload; the second is the list that is copied.
  osListElement_t* copies = listElementListDuplicate(statements, statements);
  osListElement_t* position = line;
  while (copies != nullptr) {
    osListElement_t* copy = copies;
    copies = copies->next;
    // Cut loose from the rest, as either delete below would otherwise free the copies still to
    // come.
    copy->next = nullptr;
    if (copy->text == nullptr || isDfsExclude(copy->text)) {
      listElementListDelete(copy);
      continue;
    }
    // A copy takes the line end of the line it follows (CR-LF files).
    osListElement_t* like = newLineLike(copy->text, position);
    listElementListDelete(copy);
    if (like == nullptr) continue;
    insertAfter(position, like);
    // The next statement goes behind this one, which keeps the given order. With a fixed position
    // they would end up reversed.
    position = like;
  }
  return 1;
}

int optionFileClass::isDfsExclude(const char* text) {
  if (text == nullptr) return 0;
  char word[kOptWordSize];
  firstWordOf(text, word);
  return strcmp(word, "EXCLUDE.FS") == 0 && strstr(text, "...") != nullptr ? 1 : 0;
}

// ---- the user file ---------------------------------------------------------------------

optionUserFileClass::optionUserFileClass(clientOptions* options, const char* fileName)
    : optionFileClass(options) {
  if (fileName != nullptr) copyBounded(presetName, sizeof presetName, fileName);
}

FILE* optionUserFileClass::openFile(const char* mode) {
  char name[kOptPathSize];
  // Works on a copy, as the options may write the name they used into the buffer; presetName stays
  // the same for the next getFile.
  copyBounded(name, sizeof name, presetName);
  FILE* opened = options->optOpenUserOptionFile(name, mode);
  if (name[0] != '\0') copyBounded(path, sizeof path, name);
  return opened;
}

// Adds the line without looking the keyword up or validating it, and without searching for an
// older line of the same option. Comments and blank lines are refused.
int optionUserFileClass::appendOptionString(const char* line) {
  if (line == nullptr || holdsLineBreak(line)) return 0;
  char word[kOptWordSize];
  firstWordOf(line, word);
  if (isCommentWord(word)) return 0;
  osListElement_t* added = newLineLike(line, tail);
  if (added == nullptr) return 0;
  appendLine(added);
  return 1;
}

// ---- the system file -------------------------------------------------------------------

optionSystemFileClass::optionSystemFileClass(clientOptions* options)
    : optionFileClass(options) {}

FILE* optionSystemFileClass::openFile(const char* mode) {
  char name[kOptPathSize] = "";
  FILE* opened = options->optOpenSystemOptionFile(name, mode);
  // Copied even when the opening failed; getFile then clears the path again.
  copyBounded(path, sizeof path, name);
  return opened;
}

// Gives the first stanza whose name matches without regard to case, so a second one with the same
// name is never reached.
osListElement_t* optionSystemFileClass::locateServer(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  char wanted[kOptServerNameChars + 1];
  copyBounded(wanted, sizeof wanted, name);
  StrUpper7Bit(wanted);
  for (osListElement_t* line = head; line != nullptr; line = line->next) {
    if (!isServerLine(line)) continue;
    char word[kOptWordSize];
    const char* rest = nullptr;
    firstWordOf(line->text, word, &rest);
    // rest stands behind the keyword here, so the next word is the server name. It is set because
    // isServerLine accepts only lines that have a text.
    GetToken(&rest, word, sizeof word);
    StrUpper7Bit(word);
    if (strcmp(word, wanted) == 0) return line;
  }
  return nullptr;
}

osListElement_t* optionSystemFileClass::locateFirstServer() {
  for (osListElement_t* line = head; line != nullptr; line = line->next)
    if (isServerLine(line)) return line;
  return nullptr;
}

// Looks only between the server line and the next one, and the last matching line counts, for
// NODENAME too. Unlike the search through the whole file, it needs a place for known and gives
// null without one.
osListElement_t* optionSystemFileClass::locateOption(const char* server, const char* keyword,
                                                     int* known) {
  if (server == nullptr || *server == '\0' || keyword == nullptr || *keyword == '\0' ||
      known == nullptr)
    return nullptr;
  *known = 0;
  const optSharedOptionTableEntry_t* row = resolveKeyword(keyword);
  if (row == nullptr) return nullptr;
  *known = 1;
  osListElement_t* stanza = locateServer(server);
  if (stanza == nullptr) return nullptr;
  osListElement_t* found = nullptr;
  for (osListElement_t* line = stanza->next; line != nullptr && !isServerLine(line);
       line = line->next)
    if (lineHoldsOption(line, row)) found = line;
  return found;
}

char* optionSystemFileClass::getOptionString(const char* server, const char* keyword) {
  int known = 0;
  osListElement_t* line = locateOption(server, keyword, &known);
  return line != nullptr ? line->text : nullptr;
}

// Finds the line behind which an option of the server goes, and makes the stanza when there is
// none. Null means that there was no memory.
osListElement_t* optionSystemFileClass::stanzaForInsert(const char* server,
                                                         osListElement_t** position) {
  osListElement_t* stanza = locateServer(server);
  if (stanza != nullptr) {
    *position = stanza;
    return stanza;
  }
  // A new stanza: "servername <server>", then an empty line, at the end.
  std::string opener = std::string("servername ") + server;
  // Both lines are made before either is linked, so a failure leaves the list unchanged. Both take
  // their line end from the same old last line.
  osListElement_t* line = newLineLike(opener.c_str(), tail);
  if (line == nullptr) return nullptr;
  osListElement_t* blank = newLineLike("", tail);
  if (blank == nullptr) {
    listElementListDelete(line);
    return nullptr;
  }
  appendLine(line);
  appendLine(blank);
  *position = blank;
  return line;
}

int optionSystemFileClass::setOptionString(const char* server, const char* line) {
  if (server == nullptr || *server == '\0' || holdsLineBreak(server)) return 0;
  const optSharedOptionTableEntry_t* row = nullptr;
  char word[kOptWordSize];
  if (!validateLine(line, &row, word)) return 0;
  int known = 0;
  osListElement_t* found = locateOption(server, word, &known);
  if (found != nullptr) {
    if (!isEmptyValueLine(line) && sameValue(found->text, line, row)) return 1;
    return replaceOptionString(&found->text, line);
  }
  // Options go directly behind the position, so later ones come first. For a new server, option A
  // gives the server line, the empty line and A; a following B finds the stanza and goes between
  // the server line and the empty line.
  osListElement_t* position = nullptr;
  if (stanzaForInsert(server, &position) == nullptr) return 0;
  osListElement_t* added = newLineLike(line, position);
  if (added == nullptr) return 0;
  insertAfter(position, added);
  return 1;
}

// Adds the line to the stanza even if it already holds the option, and without validating it. The
// tests come before stanzaForInsert, so a refused line does not leave a new stanza behind.
int optionSystemFileClass::appendOptionString(const char* server, const char* line) {
  if (server == nullptr || *server == '\0' || holdsLineBreak(server) || line == nullptr ||
      holdsLineBreak(line))
    return 0;
  char word[kOptWordSize];
  firstWordOf(line, word);
  if (isCommentWord(word)) return 0;
  osListElement_t* position = nullptr;
  if (stanzaForInsert(server, &position) == nullptr) return 0;
  osListElement_t* added = newLineLike(line, position);
  if (added == nullptr) return 0;
  insertAfter(position, added);
  return 1;
}

// Takes any non-empty line, comments included, and puts it at the end of the file whatever stanza
// is there.
int optionSystemFileClass::appendString(const char* line) {
  if (line == nullptr || *line == '\0' || holdsLineBreak(line)) return 0;
  osListElement_t* added = newLineLike(line, tail);
  if (added == nullptr) return 0;
  appendLine(added);
  return 1;
}

void optionSystemFileClass::removeTemporaryServer() {
  osListElement_t* stanza = locateServer(kWizardServerName);
  if (stanza == nullptr || options == nullptr || options->optGetShTabP() == nullptr) return;
  const char* keyword = options->optGetShTabP()->optSTGetKeyWord(kOptIdTcpServerAddress);
  int known = 0;
  // The address goes first, because locateOption finds it through the server line that is removed
  // next. If there is no address line, removeElement gets null and does nothing.
  if (keyword != nullptr) removeElement(locateOption(kWizardServerName, keyword, &known));
  removeElement(stanza);
}

// Limits the blanking to the server's stanza and gives its server line as the position when it has
// no statement. For an unknown server the whole file is treated.
osListElement_t* optionSystemFileClass::removeInclExclStmt(const char* server, int* found) {
  osListElement_t* stanza = locateServer(server);
  if (stanza == nullptr) return optionFileClass::removeInclExclStmt(nullptr, found);
  osListElement_t* first = blankStatements(stanza->next, true, found);
  return first != nullptr ? first : stanza;
}

void optionSystemFileClass::removeOptionStmt(const char* server, unsigned id) {
  osListElement_t* stanza = locateServer(server);
  // The options need no null test of their own: a stanza is found only when isServerLine had both
  // them and their table.
  if (stanza == nullptr || options->optGetShTabP() == nullptr) return;
  for (osListElement_t* line = stanza->next; line != nullptr && !isServerLine(line);
       line = line->next) {
    char word[kOptWordSize];
    firstWordOf(line->text, word);
    if (isCommentWord(word)) continue;
    if (options->optGetShTabP()->optSTAbbrev(word, static_cast<int>(id))) {
      // Blanked and not removed, so the walk can go on from the same element.
      vltFree(line->text, __FILE__, __LINE__);
      line->text = nullptr;
    }
  }
}

// Removes the option from the lines before the first stanza and from the given server's own. For
// an unknown server stanza is null, and only the lines before the first stanza are in scope.
void optionSystemFileClass::removeLines(const char* server, const char* keyword) {
  const optSharedOptionTableEntry_t* row = resolveKeyword(keyword);
  if (row == nullptr) return;
  osListElement_t* stanza = locateServer(server);
  bool inScope = true;  // the lines before the first stanza
  osListElement_t* line = head;
  while (line != nullptr) {
    osListElement_t* next = line->next;
    // Compares the element and not the name, so each server line switches the scope on or off. The
    // server lines themselves are never removed here, whatever the keyword.
    if (isServerLine(line)) inScope = line == stanza;
    else if (inScope && lineHoldsOption(line, row)) removeElement(line);
    line = next;
  }
}

// ---- list copies -----------------------------------------------------------------------

namespace {

// Copies the texts in their order, for each source type whose elements have text and next. Blanked
// elements and ones that cannot be copied are left out, so the copy may be shorter than the
// source. Terminators are not taken over.
template <typename Source>
osListElement_t* duplicateTexts(const Source* source) {
  osListElement_t* first = nullptr;
  osListElement_t* last = nullptr;
  for (const Source* element = source; element != nullptr; element = element->next) {
    if (element->text == nullptr) continue;
    osListElement_t* copy = newElement(element->text);
    if (copy == nullptr) continue;
    if (last == nullptr)
      first = copy;
    else
      last->next = copy;
    last = copy;
  }
  return first;
}

}  // namespace

// The unnamed first parameter plays no part in the copying; the second is the source.
osListElement_t* listElementListDuplicate(const osListElement_t*, const osListElement_t* source) {
  return duplicateTexts(source);
}

osListElement_t* listElementListDuplicate(const osListElement_t* source) {
  return duplicateTexts(source);
}

osListElement_t* listElementListDuplicate(const osListElement_t*, const optTextList_t* source) {
  return duplicateTexts(source);
}

namespace guiopts {

int isStatementText(const char* text) {
  if (text == nullptr) return 0;
  char word[kOptWordSize];
  firstWordOf(text, word);
  if (word[0] == '\0' || isCommentWord(word)) return 0;
  for (const char* keyword : kStatementKeywords) {
    // Uses the shared table directly, so a table set in some options object has no effect here.
    const optSharedOptionTableEntry_t* row = rowOfKeyword(optSharedOptionTable, keyword);
    if (row != nullptr ? Abbrev(word, row->keyword, row->minAbbrev) != 0 : strcmp(word, keyword) == 0)
      return 1;
  }
  return 0;
}

}  // namespace guiopts
