// The option files as the GUI edits them: one file held in memory as the list
// of its lines (osListElement_t, common/options/option_lines.h), so that an
// option line can be found, replaced, inserted, appended or removed while
// every other line (comments, blank lines, tabs, abbreviated keywords,
// unknown options, its own line end) is written back exactly as it was read.
//
// optionUserFileClass edits the user options file (vlt.opt);
// optionSystemFileClass the system options file (vlt.sys), whose options are
// grouped in stanzas opened by a SERVERNAME line. Keywords are resolved
// through the options object's keyword table; values are never read here
// except for the include/exclude statements.
//
// A line is read whole whatever its length. A line without a line end (the
// last of a file) takes the line end of the line before it, LF when it is the
// first; a CR-LF line keeps its CR at the end of its text, and a line this
// model rebuilds or adds beside it keeps the same line end. No line this model
// writes holds a CR or LF inside it: such a line is refused (0). setFile
// replaces the file through core::ReplacementFile, so the file holds its old
// content or the new one, never a part of either.
//
// Every operation reports success as 1 and failure as 0 or null; nothing is
// thrown. An object is used by one thread at a time.
#pragma once

#include <cstdio>
#include <mutex>

#include "common/options/option_lines.h"
#include "libraries/guiopts/guiopts_constants.h"

struct clientOptions;
struct optSharedOptionTableEntry_t;

class optionFileClass {
 public:
  explicit optionFileClass(clientOptions* options);
  virtual ~optionFileClass();
  optionFileClass(const optionFileClass&) = delete;
  optionFileClass& operator=(const optionFileClass&) = delete;

  // The stream open between getFile and setFile, or null.
  FILE* getFileP() const { return file; }
  // Reads the whole file into lines through openFile with mode ("r+" or
  // "r"); 0 without options object or mode, when the file cannot be opened
  // or memory runs out (the object is then empty). The stream stays open.
  // "r+" also fails for a file without any write bit: such a file is
  // read-only for every user, the super-user included.
  int getFile(const char* mode);
  // Writes every line that has a text to a new file beside the old one and
  // renames it over it; closes the stream. 0 when the file cannot be written
  // (no path, no write access, a failed write): the old file is then whole.
  int setFile();
  int unGetFile() {
    freeResources();
    return 1;
  }
  // Not supported.
  int createFile() { return 0; }
  // 1 and the path copied into buffer (kOptFilePathSize bytes) when known.
  int getPathFileName(char* buffer) const;
  // The lines' texts in order; the walk ends at the first blanked line.
  char* getFirstString();
  char* getNextString();
  // The text of the line holding the option, or null.
  char* getOptionString(const char* keyword);
  // Replaces the option's line or appends the line ("KEYWORD value"): 0 for
  // an unknown keyword, a line the option reader refuses, a comment or a
  // line holding CR or LF.
  int setOptionString(const char* line);
  // Rebuilds *text as line, keeping the old indent, trailing comment and CR;
  // "NODENAME ", "ASNODENAME ", "TRACEFILE " and "TRACEFLAGS " blank it.
  int replaceOptionString(char** text, const char* line);
  int getStringCount() const { return lineCount; }
  void freeResources();
  // The line holding the option (the last match; for NODENAME the first),
  // or null; *known = 1 when the keyword is in the keyword table.
  osListElement_t* locateOption(const char* keyword, int* known);
  // Unlinks and frees line (ignored when not in the list).
  void removeElement(osListElement_t* line);
  // Unlinks and frees every line holding the keyword's option.
  void removeLines(const char* keyword);
  // Blanks every include/exclude statement of the file: the first blanked
  // line, or the last line when none (*found says which).
  osListElement_t* removeInclExclStmt(osListElement_t* unused, int* found);
  // Links copies of the statements after line, EXCLUDE.FS statements with
  // "..." left out: 0 for a null line or a statement holding CR or LF, else 1.
  int insertInclExclStmt(osListElement_t* line, const osListElement_t* statements);
  // 1 when text is an EXCLUDE.FS statement containing "...".
  static int isDfsExclude(const char* text);

  osListElement_t* head = nullptr;
  osListElement_t* tail = nullptr;

 protected:
  virtual FILE* openFile(const char* mode) = 0;

  // The keyword table row the keyword resolves to, or null.
  const optSharedOptionTableEntry_t* resolveKeyword(const char* keyword) const;
  // 1 when the line's first word abbreviates the row's keyword.
  static int lineHoldsOption(const osListElement_t* line, const optSharedOptionTableEntry_t* row);
  // 1 when the line opens a stanza.
  int isServerLine(const osListElement_t* line) const;
  // 1 when the line is an include/exclude statement.
  int isStatementLine(const osListElement_t* line) const;
  // Blanks the statements from the line on (up to the next stanza when
  // withinStanza): the first blanked line or null; *found says which.
  osListElement_t* blankStatements(osListElement_t* from, bool withinStanza, int* found);
  // A new line with text and the line end of neighbour (null: LF).
  static osListElement_t* newLineLike(const char* text, const osListElement_t* neighbour);
  void appendLine(osListElement_t* line);
  void insertAfter(osListElement_t* position, osListElement_t* line);
  int validateLine(const char* line, const optSharedOptionTableEntry_t** row, char* firstWord);

  FILE* file = nullptr;
  int lineCount = 0;
  char path[guiopts::kOptFilePathSize] = {};
  osListElement_t* cursor = nullptr;
  clientOptions* options;
};

class optionUserFileClass : public optionFileClass {
 public:
  // fileName, when not empty, names the file to open.
  optionUserFileClass(clientOptions* options, const char* fileName);
  // Appends the line at the end when its first word is neither empty nor a
  // comment and it holds no CR or LF.
  int appendOptionString(const char* line);

 protected:
  FILE* openFile(const char* mode) override;

 private:
  char presetName[guiopts::kOptFilePathSize] = {};
};

class optionSystemFileClass : public optionFileClass {
 public:
  explicit optionSystemFileClass(clientOptions* options);
  using optionFileClass::getOptionString;
  using optionFileClass::locateOption;
  using optionFileClass::removeInclExclStmt;
  using optionFileClass::removeLines;
  using optionFileClass::setOptionString;

  char* getOptionString(const char* server, const char* keyword);
  // Replaces the option in the server's stanza or inserts it right under its
  // SERVERNAME line, appending "servername <server>" and an empty line at the
  // end of the file when the stanza is missing.
  int setOptionString(const char* server, const char* line);
  // Inserts the line under the stanza's SERVERNAME line (the stanza made when
  // missing), without validation or search.
  int appendOptionString(const char* server, const char* line);
  // Appends the line at the end of the file (an empty text refused).
  int appendString(const char* line);
  // The last line of the stanza holding the option, or null.
  osListElement_t* locateOption(const char* server, const char* keyword, int* known);
  // The stanza's SERVERNAME line (names compare without regard to case).
  osListElement_t* locateServer(const char* name);
  osListElement_t* locateFirstServer();
  // Drops the TCPSERVERADDRESS and SERVERNAME lines of the wizard's stanza.
  void removeTemporaryServer();
  // Blanks the stanza's statements: the first blanked line (*found 1), or
  // the SERVERNAME line (*found 0); the whole file when there is no stanza.
  osListElement_t* removeInclExclStmt(const char* server, int* found);
  // Blanks every line of the stanza holding the option of that id.
  void removeOptionStmt(const char* server, unsigned id);
  // Unlinks and frees the lines holding the keyword's option before the
  // first stanza and in the server's stanza; other stanzas stay.
  void removeLines(const char* server, const char* keyword);

 protected:
  FILE* openFile(const char* mode) override;

 private:
  // The stanza's SERVERNAME line, made at the end of the file when missing;
  // *position is the line a new option goes after.
  osListElement_t* stanzaForInsert(const char* server, osListElement_t** position);
};

// A new list with a copy of every text of source, in order (a text that
// cannot be copied is left out); the first argument only names the type.
osListElement_t* listElementListDuplicate(const osListElement_t* tag,
                                          const osListElement_t* source);
osListElement_t* listElementListDuplicate(const osListElement_t* source);
// The same from the options object's text list (VIRTUALMOUNTPOINT).
struct optTextList_t;
osListElement_t* listElementListDuplicate(const osListElement_t* tag, const optTextList_t* source);

namespace guiopts {
// Held by whoever reads the two option files to change them, from the first
// read to the last replacement, so that two saves (two GUI connections) do
// not mix their changes; the line model itself takes no lock.
std::mutex& optionFilesMutex();
// The writer setFile uses (optWriteFile); tests put a failing one in.
using LineWriter = int (*)(FILE* file, osListElement_t* head);
void setLineWriter(LineWriter writer);
// 1 when text holds a CR or LF.
int holdsLineBreak(const char* text);
// 1 when the first word of text is an include/exclude statement keyword (or
// its abbreviation), as isStatementLine tests a line of the files.
int isStatementText(const char* text);
}  // namespace guiopts
