// Writing the GUI data back: every field of the edited record that differs
// from the current data becomes option lines in the file its mask allows;
// unchanged fields leave their lines as they stand. The files are replaced
// only at the end, and only when every change could be made.
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/core/bounded_copy.h"
#include "common/core/tracked_memory.h"
#include "common/files/client_corr_table.h"
#include "common/messages/log_files.h"
#include "common/options/client_options.h"
#include "common/options/domains.h"
#include "common/platform/password_file.h"
#include "libraries/guiopts/gui_data.h"

using core::copyBounded;
using namespace guiopts;

namespace {

// The attribute lets the compiler check the arguments against the format. It stands on a separate
// declaration because GCC does not accept it in this place on a definition.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  // Text beyond 8191 characters is cut off by vsnprintf. The largest limit passed in this file,
  // 6000 for VMLIST, still fits together with its keyword and quotes.
  char buffer[8192];
  va_list args;
  va_start(args, fmt);
  vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

bool sameText(const char* a, const char* b) {
  // A null pointer counts as the empty text, so a list that was never set and one that was emptied
  // compare equal.
  return strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

// The words of a blank-separated text.
std::vector<std::string> wordsOf(const char* text) {
  std::vector<std::string> words;
  if (text == nullptr) return words;
  const char* p = text;
  while (*p != '\0') {
    while (*p == ' ' || *p == '\t') ++p;
    const char* start = p;
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    // Trailing blanks leave p at start; the test keeps them from adding an empty word.
    if (p > start) words.emplace_back(start, p);
  }
  return words;
}

// Compares the words in order and ignores the spacing: "ann  bob" equals "ann bob", but "bob ann"
// is a change.
bool sameWords(const char* a, const char* b) { return wordsOf(a) == wordsOf(b); }

bool sameLines(const osListElement_t* a, const osListElement_t* b) {
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next)
    if (!sameText(a->text, b->text)) return false;
  // Both lists must end together, otherwise a list would equal a longer one that begins with it.
  return a == nullptr && b == nullptr;
}

bool sameDomains(const DomainEntryList* a, const DomainEntryList* b) {
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next)
    if (strcmp(a->name, b->name) != 0) return false;
  // As with the lines, the order counts and a shorter list is a difference.
  return a == nullptr && b == nullptr;
}

// Only 1 gives YES; any other value, negative ones included, is written as NO.
const char* yesNo(int value) { return value == 1 ? "YES" : "NO"; }

}  // namespace

// One save: the record, the object's current data and the two files.
class optGuiWriter {
 public:
  // The current data is held by reference, so each step of run() changes the owner's data at once.
  // The caller keeps a copy to undo that when a later step fails.
  optGuiWriter(optionCommonClass& owner, optCommonGuiData& edited)
      : o(owner), d(edited), c(owner.current) {}

  // Returns 1 on success and 0 at the first step that fails, like the helpers below. It edits the
  // loaded files in memory; setCommonGuiData() does the writing.
  int run();

 private:
  bool canWrite(uint8_t mask) const {
    return (mask & (SOURCE_UPDATE_USER | SOURCE_UPDATE_SYSTEM)) != 0;
  }
  // Read afresh for every line. Once run() has switched the server, later system-file lines go to
  // the new stanza, which is why the server name has to be the first step.
  const char* server() const { return c.currentServer; }

  // Routing of one line by its mask.
  int setLine(uint8_t mask, const std::string& line) {
    // Outside mode 1 there is just the user file, so either update bit opens it, the system bit
    // too.
    if (o.mode != 1) {
      if (!canWrite(mask)) return 1;
      // Marked before the call, here and in the other helpers, so the flag means that a change was
      // tried. setCommonGuiData() replaces a file only when its flag is set.
      userDirty = true;
      return o.userFile->setOptionString(line.c_str());
    }
    if (o.systemFile == nullptr) return 0;
    // The user file comes first: a mask with both bits changes the user file alone. append()
    // differs and writes to both.
    if (mask & SOURCE_UPDATE_USER) {
      userDirty = true;
      return o.userFile->setOptionString(line.c_str());
    }
    if (mask & SOURCE_UPDATE_SYSTEM) {
      systemDirty = true;
      return o.systemFile->setOptionString(server(), line.c_str());
    }
    // A mask without update bits is no error. No line is written and the save goes on, so one
    // locked option does not block the others.
    return 1;
  }
  // Routing by where the option already stands.
  int setLineByPresence(uint8_t mask, const char* keyword, const std::string& line) {
    if (o.mode != 1) return setLine(mask, line);
    if (!canWrite(mask)) return 1;
    int inUser = 0, inSystem = 0;
    isOptionInFile(keyword, &inUser, &inSystem);
    // The user file is tried first, and only when the mask opens it and the keyword already stands
    // there. This keeps a line in the file where it is in effect instead of adding a second one
    // elsewhere.
    if ((mask & SOURCE_UPDATE_USER) && inUser) {
      userDirty = true;
      return o.userFile->setOptionString(line.c_str());
    }
    if (inSystem) {
      systemDirty = true;
      return o.systemFile->setOptionString(server(), line.c_str());
    }
    return 1;
  }
  void isOptionInFile(const char* keyword, int* inUser, int* inSystem) {
    // Needed as an output argument by locateOption(); its value is not used here, the returned
    // position alone decides.
    int known = 0;
    *inUser = o.userFile->locateOption(keyword, &known) != nullptr ? 1 : 0;
    *inSystem = o.systemFile != nullptr &&
                        o.systemFile->locateOption(server(), keyword, &known) != nullptr
                    ? 1
                    : 0;
  }
  // Adds a line beside those already there, for keywords that may occur many times, such as DOMAIN
  // or USERS. Callers remove the old lines first, or each save would repeat them.
  int append(uint8_t mask, const std::string& line) {
    if (!canWrite(mask)) return 1;
    if (o.mode != 1) {
      userDirty = true;
      return o.userFile->appendOptionString(line.c_str());
    }
    if (o.systemFile == nullptr) return 0;
    // With both bits set the line goes to both files, and a failure in the user file ends the call
    // before the system file is touched.
    int rc = 1;
    if (mask & SOURCE_UPDATE_USER) {
      userDirty = true;
      rc = o.userFile->appendOptionString(line.c_str());
      if (rc != 1) return rc;
    }
    if (mask & SOURCE_UPDATE_SYSTEM) {
      systemDirty = true;
      rc = o.systemFile->appendOptionString(server(), line.c_str());
    }
    return rc;
  }
  // Removes the option's lines from the files the mask allows (both with
  // all); in the system file only before the first stanza and in the
  // current server's. An option the record may not change keeps its lines.
  void removeLines(uint8_t mask, const char* keyword, bool all = false) {
    // Must come first: with all set, the tests below no longer look at the mask, and a locked
    // option would lose its lines.
    if (!canWrite(mask)) return;
    if (o.mode != 1) {
      userDirty = true;
      o.userFile->removeLines(keyword);
      return;
    }
    if (o.systemFile == nullptr) return;
    // all is for keywords whose lines may stand in both files. A line left in the file the mask
    // does not name would bring the old value back.
    if (all || (mask & SOURCE_UPDATE_USER)) {
      userDirty = true;
      o.userFile->removeLines(keyword);
    }
    if (all || (mask & SOURCE_UPDATE_SYSTEM)) {
      systemDirty = true;
      o.systemFile->removeLines(server(), keyword);
    }
  }
  // Writes one text option if it changed, then takes it into the current data. The text must not
  // be null here: sameText() copes with that, strnlen() does not. The callers pass arrays inside
  // the record.
  int setGuiString(const char* keyword, const char* text, char* currentText, size_t currentSize,
                   uint8_t mask, size_t limit, bool quoted) {
    if (sameText(text, currentText)) return 1;
    // strnlen() stops at the limit, so a field without a terminator inside that range is not read
    // past it.
    std::string value(text, strnlen(text, limit));
    // Quotes keep a path with blanks together, as in STAGINGDIRECTORY "/tmp/my files". An empty
    // value gets no quotes, so the line is the keyword and a blank.
    std::string line = quoted && !value.empty() ? format("%s \"%s\"", keyword, value.c_str())
                                                : format("%s %s", keyword, value.c_str());
    if (setLine(mask, line) != 1) return 0;
    // Done after the line was accepted, so the current data does not claim a change the file
    // refused. The size is the smaller of the buffer and the option's limit.
    copyBounded(currentText, currentSize < limit ? currentSize : limit, value.c_str());
    return 1;
  }
  // Fills in the buffer size and the mask from the field itself, so a call cannot pair one field's
  // text with another's mask.
  template <int N>
  int guiString(const char* keyword, optGuiText<N>& edited, optGuiText<N>& now, size_t limit,
                bool quoted) {
    return setGuiString(keyword, edited.text, now.text, sizeof now.text, edited.mask, limit,
                        quoted);
  }
  // "KEYWORD YES" / "KEYWORD NO" when the flag changed.
  int flag(const char* keyword, optGuiFlag& edited, optGuiFlag& now) {
    // An unchanged flag returns before any file is touched, which leaves its line, or the lack of
    // one, as the user wrote it.
    if (edited.value == now.value) return 1;
    if (setLine(edited.mask, format("%s %s", keyword, yesNo(edited.value))) != 1) return 0;
    now.value = edited.value;
    return 1;
  }
  template <typename T>
  int number(const char* keyword, optGuiRange<T>& edited, optGuiRange<T>& now) {
    if (edited.value == now.value) return 1;
    // The range types differ in width, so each value is widened to long long to match %lld.
    if (setLine(edited.mask, format("%s %lld", keyword, static_cast<long long>(edited.value))) !=
        1)
      return 0;
    now.value = edited.value;
    return 1;
  }
  // For flag fields that hold a number, such as a delay or the resource utilization. flag() would
  // turn 10 into NO.
  int numberFlag(const char* keyword, optGuiFlag& edited, optGuiFlag& now) {
    if (edited.value == now.value) return 1;
    if (setLine(edited.mask, format("%s %d", keyword, edited.value)) != 1) return 0;
    now.value = edited.value;
    return 1;
  }
  // A word of the list for the value, when it changed.
  int choice(const char* keyword, optGuiFlag& edited, optGuiFlag& now, const char* const* words,
             int count, const char* otherwise) {
    if (edited.value == now.value) return 1;
    // The panel index picks the word. An index outside the list takes the fallback word, or none
    // when the caller passed null.
    const char* word = edited.value >= 0 && edited.value < count ? words[edited.value] : otherwise;
    // Without a word no line is written, but the current data still takes the value, so it is not
    // seen as a change again.
    if (word != nullptr && setLine(edited.mask, format("%s %s", keyword, word)) != 1) return 0;
    now.value = edited.value;
    return 1;
  }
  int divideInLinesAndAppend(const char* keyword, uint8_t mask, const char* text) {
    // Each word gets a line of its own: "ann bob" under USERS becomes USERS ann and USERS bob. An
    // empty text adds nothing, so after removeLines() the option is gone.
    std::vector<std::string> words = wordsOf(text);
    if (words.empty()) return 1;
    // A system-file line goes to the top of the stanza: the last word is
    // placed first, so the lines keep the order of the words.
    bool toTop = o.mode == 1 && !(mask & SOURCE_UPDATE_USER);
    for (size_t i = 0; i < words.size(); ++i) {
      // For "a b c" at the top of the stanza the calls place c, then b, then a, and the file reads
      // a, b, c.
      const std::string& word = toTop ? words[words.size() - 1 - i] : words[i];
      if (append(mask, format("%s %s", keyword, word.c_str())) != 1) return 0;
    }
    return 1;
  }
  int logFrame(const char* nameKw, const char* retentionKw, const char* maxKw, optLogFrame& e,
               optLogFrame& n);
  int statements();
  int domains();
  int users(const char* keyword, char*& edited, char*& now, uint8_t mask);
  int scheduleCommand(const char* waitKw, const char* noWaitKw, char* text, int waits,
                      int blocked, uint8_t mask, char* nowText, int& nowWaits, int& nowBlocked);
  int snapCommand(const char* keyword, optGuiCommand& e, optGuiCommand& n);
  int vmPassword();

  // The owner supplies the two files, the mode, the options and the session; this object owns none
  // of them.
  optionCommonClass& o;
  // The edited record. It is not const because run() clears its request to force the server name.
  optCommonGuiData& d;
  optCommonGuiData& c;

 public:
  bool userDirty = false;
  bool systemDirty = false;
  // What the current data held before this save replaced it.
  std::vector<char*> oldTexts;
  // Replaced lists wait here for the same reason as the texts: after a failed save the restored
  // current data points to them again.
  std::vector<osListElement_t*> oldLists;
};

// Serves the error log and the schedule log, which differ only in their keywords. Name, retention
// and size are compared apart, so changing the day count leaves the other two lines alone.
int optGuiWriter::logFrame(const char* nameKw, const char* retentionKw, const char* maxKw,
                           optLogFrame& e, optLogFrame& n) {
  // An empty name writes nothing and the line in the file stays, because a log needs a name.
  if (e.name[0] != '\0' &&
      setGuiString(nameKw, e.name, n.name, sizeof n.name, e.nameMask, 1280, true) != 1)
    return 0;
  if (e.retentionOn != n.retentionOn || e.retentionDays != n.retentionDays ||
      e.savePruned != n.savePruned) {
    // Three forms: "ERRORLOGRETENTION N" without pruning, "ERRORLOGRETENTION 7 S" when pruned
    // entries are saved, and "ERRORLOGRETENTION 7 D" when they are not.
    std::string line = !e.retentionOn   ? format("%s N", retentionKw)
                       : e.savePruned   ? format("%s %d S", retentionKw, e.retentionDays)
                                        : format("%s %d D", retentionKw, e.retentionDays);
    if (setLine(e.retentionMask, line) != 1) return 0;
    n.retentionOn = e.retentionOn;
    n.retentionDays = e.retentionDays;
    n.savePruned = e.savePruned;
  }
  // Switching wrapping on writes the size even if the number is the same as before, since no line
  // may stand in the file yet.
  if (e.wrappingOn && (e.maxSize != n.maxSize || !n.wrappingOn)) {
    if (setLine(e.maxSizeMask, format("%s %d", maxKw, e.maxSize)) != 1) return 0;
  } else if (!e.wrappingOn && n.wrappingOn) {
    // Wrapping has no keyword of its own: the size line stands for it, so switching it off means
    // removing that line.
    removeLines(e.maxSizeMask, maxKw);
  }
  n.wrappingOn = e.wrappingOn;
  n.maxSize = e.maxSize;
  return 1;
}

int optGuiWriter::users(const char* keyword, char*& edited, char*& now, uint8_t mask) {
  // Both texts are blank-separated names. Comparing words instead of characters avoids rewriting
  // the lines when just the spacing changed.
  if (sameWords(edited, now)) return 1;
  removeLines(mask, keyword);
  if (divideInLinesAndAppend(keyword, mask, edited) != 1) return 0;
  // The old text is freed once the save succeeded (a failed save puts it back).
  if (now != nullptr) oldTexts.push_back(now);
  // Cleared before the allocation. If that fails, the current data no longer points to the text
  // now kept in oldTexts, and the caller has nothing of its own to free.
  now = nullptr;
  if (edited != nullptr) {
    size_t length = strlen(edited);
    // The current data gets a copy, because the edited text belongs to the record and is freed
    // with it.
    now = static_cast<char*>(vltMalloc(length + 1, __FILE__, __LINE__));
    if (now == nullptr) return 0;
    memcpy(now, edited, length + 1);
  }
  return 1;
}

int optGuiWriter::statements() {
  // The statements are rewritten as one block, so it is enough to know that something changed: a
  // flag of the panel, the list itself, or one of the two file names handled below.
  bool changed = d.statementsChanged || !sameLines(d.inclExclOutList, c.inclExclOutList);
  if (d.memEffStatementsChanged) changed = true;
  if (!sameText(d.inclExcl.text, c.inclExcl.text)) {
    if (d.inclExcl.text[0] != '\0') {
      if (setLine(d.inclExcl.mask, format("INCLEXCL %s", d.inclExcl.text)) != 1) return 0;
    } else {
      // An emptied name removes the line; writing the keyword without a name would not switch the
      // option off.
      removeLines(d.inclExcl.mask, "INCLEXCL");
    }
    copyBounded(c.inclExcl.text, sizeof c.inclExcl.text, d.inclExcl.text);
    changed = true;
  }
  if (!sameText(d.inclExclDfs.text, c.inclExclDfs.text)) {
    if (d.inclExclDfs.text[0] != '\0') {
      if (setLine(d.inclExclDfs.mask, format("DFSINCLEXCL %s", d.inclExclDfs.text)) != 1)
        return 0;
    } else {
      removeLines(d.inclExclDfs.mask, "DFSINCLEXCL");
    }
    copyBounded(c.inclExclDfs.text, sizeof c.inclExclDfs.text, d.inclExclDfs.text);
    changed = true;
  }
  if (!changed || !canWrite(d.statementMask)) return 1;
  // The record has two edited lists. The one from the memory-efficient panel wins when its change
  // flag is set.
  const listElement_t* edited =
      d.memEffStatementsChanged ? d.memEffEditedStatements : d.inclExclOutList;
  if (o.mode != 1 || o.systemFile == nullptr) {
    // One file: its statements are replaced where they stood.
    int found = 0;
    userDirty = true;
    // Takes the old statements out and returns the place where they stood, so the new ones go back
    // there. Null means there were none.
    osListElement_t* at = o.userFile->removeInclExclStmt(nullptr, &found);
    if (at == nullptr) {
      if (edited == nullptr) return 1;
      // Without an old place the first statement is appended like any option. It then is the tail,
      // and the rest of the list is inserted behind it.
      if (o.userFile->appendOptionString(edited->text) != 1) return 0;
      return o.userFile->insertInclExclStmt(o.userFile->tail, edited->next);
    }
    // An empty edited list inserts nothing here, so the removal above is the whole change.
    return o.userFile->insertInclExclStmt(at, edited);
  }
  systemDirty = true;
  int found = 0;
  osListElement_t* at = o.systemFile->removeInclExclStmt(server(), &found);
  // A system file without earlier statements takes them at its first server line. If there is no
  // such line either, there is no place for them and the save fails.
  if (at == nullptr) at = o.systemFile->locateFirstServer();
  if (at == nullptr) return 0;
  if (o.systemFile->insertInclExclStmt(at, edited) != 1) return 0;
  return 1;
}

int optGuiWriter::domains() {
  // The names and the five ALL flags are one setting spread over many DOMAIN lines, so a change in
  // any of them rewrites the lot.
  bool changed = !sameDomains(d.domainList, c.domainList) || d.domainAllLocal != c.domainAllLocal ||
                 d.domainAllLofs != c.domainAllLofs || d.domainAllAutoLofs != c.domainAllAutoLofs ||
                 d.domainAllAutoNfs != c.domainAllAutoNfs || d.domainAllNfs != c.domainAllNfs;
  // Checked before removing: append() would accept a locked mask without writing, so the guard
  // keeps the work below to options that may change.
  if (!changed || !canWrite(d.domainMask)) return 1;
  // Goes through both files, since DOMAIN lines may stand in either and all of them add to the
  // domain.
  removeLines(d.domainMask, "DOMAIN", true);
  if (d.domainAllLocal && append(d.domainMask, "DOMAIN ALL-LOCAL") != 1) return 0;
  corrCTable_t* table = new_CorrCTable();
  if (table == nullptr) return 0;
  // Loads the table that the loop searches for the listed names. Any result but 0 is a failure,
  // and the table has to be deleted on that way out as well.
  if (table->ctGetTable(table, 1, nullptr, nullptr, nullptr, 0) != 0) {
    delete_CorrCTable(table);
    return 0;
  }
  int rc = 1;
  for (const DomainEntryList* e = d.domainList; e != nullptr && rc == 1; e = e->next) {
    // While ALL-LOCAL is written, a listed name that the table knows needs no line of its own.
    // Names it does not know still get one.
    if (d.domainAllLocal && table->ctFindItem(table, nullptr, e->name, nullptr) != nullptr)
      continue;
    rc = append(d.domainMask, format("DOMAIN \"%s\"", e->name));
  }
  delete_CorrCTable(table);
  if (rc != 1) return 0;
  const struct {
    int32_t value;
    const char* word;
  } flags[] = {{d.domainAllLofs, "ALL-LOFS"},
               {d.domainAllAutoLofs, "ALL-AUTO-LOFS"},
               {d.domainAllAutoNfs, "ALL-AUTO-NFS"},
               {d.domainAllNfs, "ALL-NFS"}};
  for (const auto& f : flags)
    if (f.value && append(d.domainMask, format("DOMAIN %s", f.word)) != 1) return 0;
  // The pointer is taken over, not a copy of the list. On a failed save the caller's restore puts
  // the old pointer back.
  c.domainList = d.domainList;
  c.domainAllLocal = d.domainAllLocal;
  c.domainAllLofs = d.domainAllLofs;
  c.domainAllAutoLofs = d.domainAllAutoLofs;
  c.domainAllAutoNfs = d.domainAllAutoNfs;
  c.domainAllNfs = d.domainAllNfs;
  return 1;
}

// One command has two keywords, one that waits for it to end and one that does not. Both are
// removed before one is written, so switching the wait flag cannot leave two commands in the file.
int optGuiWriter::scheduleCommand(const char* waitKw, const char* noWaitKw, char* text,
                                  int waits, int blocked, uint8_t mask, char* nowText,
                                  int& nowWaits, int& nowBlocked) {
  if (sameText(text, nowText) && waits == nowWaits && blocked == nowBlocked) return 1;
  removeLines(mask, waitKw);
  removeLines(mask, noWaitKw);
  // A command that has just been blocked loses its lines and gets no new one. A command that was
  // already blocked is written when its text or wait flag changes. An empty text also ends with no
  // line.
  if (!(blocked && !nowBlocked) && text[0] != '\0') {
    if (setLine(mask, format("%s \"%s\"", waits ? waitKw : noWaitKw, text)) != 1) return 0;
  }
  // The size is fixed at 1280 because the array arrives as a bare pointer, so nowText must have at
  // least that much room.
  copyBounded(nowText, 1280, text);
  nowWaits = waits;
  nowBlocked = blocked;
  return 1;
}

// The same rule as for the schedule commands, with a single keyword: the old line goes, and a new
// one is written unless the command was blocked just now or is empty.
int optGuiWriter::snapCommand(const char* keyword, optGuiCommand& e, optGuiCommand& n) {
  if (sameText(e.text, n.text) && e.blocked == n.blocked) return 1;
  removeLines(e.mask, keyword);
  if (!(e.blocked && !n.blocked) && e.text[0] != '\0' &&
      setLine(e.mask, format("%s \"%s\"", keyword, e.text)) != 1)
    return 0;
  copyBounded(n.text, sizeof n.text, e.text);
  n.blocked = e.blocked;
  return 1;
}

int optGuiWriter::vmPassword() {
  if (sameText(d.vmPassword.text, c.vmPassword.text)) return 1;
  // Neither an empty field nor the "****" placeholder is a password to store, so the password file
  // is not touched and the option line is removed.
  if (d.vmPassword.text[0] == '\0' || strcmp(d.vmPassword.text, "****") == 0) {
    removeLines(d.vmPassword.mask, "VMCPW");
    copyBounded(c.vmPassword.text, sizeof c.vmPassword.text, d.vmPassword.text);
    return 1;
  }
  clientOptions* opts = o.options;
  char host[256];
  // An empty host field on the panel falls back to the host of the current options, and the user
  // below does the same. The password is stored under this pair.
  copyBounded(host, sizeof host, d.vmHost.text[0] != '\0' ? d.vmHost.text : opts->vmcHost);
  // The host part of the key is stored in upper case, so vc1.lab and VC1.LAB give the same entry.
  // Only ASCII letters are changed.
  for (char* p = host; *p != '\0'; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  const char* user = d.vmUser.text[0] != '\0' ? d.vmUser.text : opts->vmcUser;
  // The password itself goes to the password file. The option file gets "****" in its place, and
  // only after the store reported 0.
  if (pswdFSetOtherPswd(o.sess, host, user, d.vmPassword.text, 4) == 0) {
    if (setGuiString("VMCPW", "****", c.vmPassword.text, sizeof c.vmPassword.text,
                     d.vmPassword.mask, 255, false) != 1)
      return 0;
  } else {
    // A password that could not be stored is logged and does not fail the save. The option line
    // and the current data keep their old state, so the next save finds the difference and tries
    // again.
    LogMsgf("Password for Backup VM VCB Host <%s> Userid <%s> Could not be saved encrypted to "
            "pwd file\n",
            host, user);
  }
  return 1;
}

int optGuiWriter::run() {
  // 1: the server name, and a stanza for a new one.
  if (strcasecmp(d.serverName.text, c.serverName.text) != 0 || d.serverNameForceWrite) {
    // The request holds for one save; left set, it would write the line again each time.
    d.serverNameForceWrite = 0;
    if (d.serverName.text[0] != '\0') {
      std::string line = format("SERVERNAME %s", d.serverName.text);
      userDirty = true;
      // Goes straight to the user file without asking a mask: this line is what selects the stanza
      // there.
      if (o.userFile->setOptionString(line.c_str()) != 1) return 0;
      // A server without a stanza gets one, made of the SERVERNAME line and a first address. The
      // stanza must exist before any later step writes options into it.
      if (o.mode == 1 && o.systemFile->locateServer(d.serverName.text) == nullptr) {
        systemDirty = true;
        if (o.systemFile->appendString(line.c_str()) != 1) return 0;
        if (o.systemFile->appendOptionString(d.serverName.text, "TCPSERVERADDRESS 127.0.0.1") != 1)
          return 0;
      }
    }
    copyBounded(c.serverName.text, sizeof c.serverName.text, d.serverName.text);
    // From here on server() returns the new name, and the remaining steps write into its stanza.
    copyBounded(c.currentServer, sizeof c.currentServer, d.serverName.text);
  }
  // 2 to 12: general.
  if (guiString("NODENAME", d.nodeName, c.nodeName, 65, false) != 1) return 0;
  if (guiString("ASNODENAME", d.asNodeName, c.asNodeName, 65, false) != 1) return 0;
  if (flag("TAPEPROMPT", d.promptBeforeMount, c.promptBeforeMount) != 1) return 0;
  {
    // The null fallback means that an index outside the three words writes no line.
    static const char* const words[] = {"NO", "YES", "PROMPT"};
    if (choice("AUTOFSRENAME", d.autoFsRename, c.autoFsRename, words, 3, nullptr) != 1) return 0;
  }
  if (flag("ENABLELANFREE", d.enableLanFree, c.enableLanFree) != 1) return 0;
  if (numberFlag("RESOURCEUTILIZATION", d.resourceUtilization, c.resourceUtilization) != 1)
    return 0;
  {
    // The panel asks whether to back the data up, the option whether to skip it, so the words are
    // turned round: panel 1 writes NO and panel 0 writes YES.
    static const char* const inverted[] = {"YES", "NO"};
    if (choice("SKIPNTSECURITYCRC", d.backupNtSecurityCrc, c.backupNtSecurityCrc, inverted, 2,
               "YES") != 1)
      return 0;
    if (choice("SKIPNTPERMISSIONS", d.backupNtPermissions, c.backupNtPermissions, inverted, 2,
               "YES") != 1)
      return 0;
  }
  if (flag("GUITREEVIEWAFTERBACKUP", d.treeViewAfterBackup, c.treeViewAfterBackup) != 1) return 0;
  {
    static const char* const words[] = {"STANDARD", "BRISKO"};
    if (choice("CLIENTVIEW", d.clientView, c.clientView, words, 2, "STANDARD") != 1) return 0;
  }
  // The field is already in the unit of the option, so 25600 on the panel is written as
  // TXNBYTELIMIT 25600 without conversion.
  if (number("TXNBYTELIMIT", d.transactionSize, c.transactionSize) != 1) return 0;
  // An empty directory is passed over, and a line already in the file stays. The pipe name, the
  // queue name and the server address below are treated alike.
  if (d.stagingDirectory.text[0] != '\0' &&
      guiString("STAGINGDIRECTORY", d.stagingDirectory, c.stagingDirectory, 1025, true) != 1)
    return 0;
  // 13 to 15: the error log.
  if (logFrame("ERRORLOGNAME", "ERRORLOGRETENTION", "ERRORLOGMAX", d.errorLog, c.errorLog) != 1)
    return 0;
  // 16 to 21: the command line.
  if (d.verbose.value != c.verbose.value) {
    // VERBOSE and QUIET are two keywords for one setting. The opposite one has to go first, or the
    // file would hold both.
    removeLines(d.verbose.mask, d.verbose.value ? "QUIET" : "VERBOSE");
    if (setLine(d.verbose.mask, d.verbose.value ? "VERBOSE" : "QUIET") != 1) return 0;
    c.verbose.value = d.verbose.value;
  }
  if (d.scrollPrompt.value != c.scrollPrompt.value ||
      d.scrollLines.value != c.scrollLines.value) {
    // Prompt and line count are written as a pair when either changed, each by its own mask.
    if (setLine(d.scrollPrompt.mask, format("SCROLLPROMPT %s", yesNo(d.scrollPrompt.value))) != 1)
      return 0;
    if (setLine(d.scrollLines.mask, format("SCROLLLINES %d", d.scrollLines.value)) != 1) return 0;
    c.scrollPrompt.value = d.scrollPrompt.value;
    c.scrollLines.value = d.scrollLines.value;
  }
  if (number("HTTPPORT", d.httpPort, c.httpPort) != 1) return 0;
  if (d.acceptorPort.value != c.acceptorPort.value || d.agentPort.value != c.agentPort.value) {
    // One option carries both ports, so a change of either writes both: 1581 and 1582 give
    // WEBPORTS 1581,1582. The mask of the first port decides the file.
    if (setLine(d.acceptorPort.mask,
                format("WEBPORTS %d,%d", d.acceptorPort.value, d.agentPort.value)) != 1)
      return 0;
    c.acceptorPort.value = d.acceptorPort.value;
    c.agentPort.value = d.agentPort.value;
  }
  {
    static const char* const words[] = {"NONE", "ACCESS"};
    if (choice("REVOKEREMOTEACCESS", d.revokeRemoteAccess, c.revokeRemoteAccess, words, 2,
               "NONE") != 1)
      return 0;
  }
  if (d.managedServices != c.managedServices) {
    // The value is two switches in one number: 1 is the schedule, 2 the web client, 3 both. The
    // null at 0 is not reached, because the range test below starts at 1.
    static const char* const words[] = {nullptr, "SCHEDULE", "WEBCLIENT", "SCHEDULE WEBCLIENT"};
    if (d.managedServices >= 1 && d.managedServices <= 3) {
      std::string line = format("MANAGEDSERVICES %s", words[d.managedServices]);
      int inUser = 0, inSystem = 0;
      isOptionInFile("MANAGEDSERVICES", &inUser, &inSystem);
      int rc;
      // Three cases: an option in neither file goes where the mask says, one in both files is set
      // in the user file, and one in a single file is changed where it stands.
      if (!inUser && !inSystem)
        rc = setLine(d.managedServicesMask, line);
      else if (inUser && inSystem && canWrite(d.managedServicesMask))
        rc = (userDirty = true, o.userFile->setOptionString(line.c_str()));
      else
        rc = setLineByPresence(d.managedServicesMask, "MANAGEDSERVICES", line);
      if (rc != 1) return 0;
    }
    c.managedServices = d.managedServices;
  }
  // 22 to 27: authorization.
  {
    static const char* const words[] = {"PROMPT", "GENERATE"};
    if (choice("PASSWORDACCESS", d.passwordAccess, c.passwordAccess, words, 2, "PROMPT") != 1)
      return 0;
  }
  if (guiString("PASSWORD", d.password, c.password, 64, false) != 1) return 0;
  if (guiString("PASSWORDDIR", d.passwordDir, c.passwordDir, 1024, true) != 1) return 0;
  // Users and groups are blank-separated texts on the panel but one line per name in the file.
  if (users("USERS", d.users, c.users, d.usersMask) != 1) return 0;
  if (users("GROUPS", d.groups, c.groups, d.groupsMask) != 1) return 0;
  {
    // 0 writes PROMPT and 1 writes SAVE; every other value is written as GENERATE, the fallback
    // word.
    static const char* const words[] = {"PROMPT", "SAVE"};
    if (choice("ENCRYPTKEY", d.encryptKey, c.encryptKey, words, 2, "GENERATE") != 1) return 0;
    static const char* const types[] = {"DES56", "AES128"};
    if (choice("ENCRYPTIONTYPE", d.encryptionType, c.encryptionType, types, 2, "AES128") != 1)
      return 0;
  }
  // 28: the memory-efficient method, always in the current stanza.
  if (!d.fileSpaceChoice && d.memoryefficient.value != c.memoryefficient.value &&
      canWrite(d.memoryefficient.mask)) {
    static const char* const words[] = {"NO", "YES", "DISKCACHEMETHOD"};
    int v = d.memoryefficient.value;
    // The range is checked by hand because the line does not go through choice(): a value outside
    // 0 to 2 is written as NO.
    std::string line = format("MEMORYEFFICIENTBACKUP %s", v >= 0 && v <= 2 ? words[v] : "NO");
    if (o.mode == 1) {
      // In mode 1 the line goes into the current stanza even when the mask names the user file;
      // the test above has made sure the option may be changed at all.
      systemDirty = true;
      if (o.systemFile->setOptionString(server(), line.c_str()) != 1) return 0;
    } else if (setLine(d.memoryefficient.mask, line) != 1) {
      return 0;
    }
    // The location belongs to the disk cache method alone. With any other method its lines are
    // removed so no unused path stays behind.
    if (v == 2 && d.diskCacheLocation.text[0] != '\0') {
      if (guiString("DISKCACHELOCATION", d.diskCacheLocation, c.diskCacheLocation, 1279, true) !=
          1)
        return 0;
    } else {
      removeLines(d.diskCacheLocation.mask, "DISKCACHELOCATION");
    }
    c.memoryefficient.value = v;
  }
  // 29 to 32: the statements.
  if (statements() != 1) return 0;
  // 33 to 38: backup.
  if (d.compression.value != c.compression.value) {
    if (flag("COMPRESSION", d.compression, c.compression) != 1) return 0;
    // A changed compression switch writes COMPRESSALWAYS along with it, even if that flag is the
    // same as before.
    if (setLine(d.compressAlways.mask,
                format("COMPRESSALWAYS %s", yesNo(d.compressAlways.value))) != 1)
      return 0;
    // Taken over here so that the flag() call that follows sees no difference and does not write
    // the line twice.
    c.compressAlways.value = d.compressAlways.value;
  }
  if (flag("COMPRESSALWAYS", d.compressAlways, c.compressAlways) != 1) return 0;
  if (flag("MEMORYEFFICIENTBACKUP", d.memoryEfficientBackup, c.memoryEfficientBackup) != 1)
    return 0;
  if (flag("BACKUPREGISTRY", d.backupRegistry, c.backupRegistry) != 1) return 0;
  if (flag("PRESERVELASTACCESSDATE", d.preserveLastAccessDate, c.preserveLastAccessDate) != 1)
    return 0;
  if (flag("RESETARCHIVEATTRIBUTE", d.resetArchiveAttribute, c.resetArchiveAttribute) != 1)
    return 0;
  if (flag("EFSDECRYPT", d.efsDecrypt, c.efsDecrypt) != 1) return 0;
  if (number("CHANGINGRETRIES", d.changingRetries, c.changingRetries) != 1) return 0;
  if (number("INCRTHRESHOLD", d.incrThreshold, c.incrThreshold) != 1) return 0;
  if (d.dirMC != nullptr && !sameText(d.dirMC, c.dirMC)) {
    if (setLine(d.dirMCMask, format("DIRMC %s", d.dirMC)) != 1) return 0;
  }
  // 39, 40: the domains.
  if (domains() != 1) return 0;
  if (!sameDomains(d.imageDomainList, c.imageDomainList) && canWrite(d.imageDomainMask)) {
    // As with the file domains, the lines are cleared from both files before the new ones are
    // appended, one quoted name to a line.
    removeLines(d.imageDomainMask, "DOMAIN.IMAGE", true);
    for (const DomainEntryList* e = d.imageDomainList; e != nullptr; e = e->next)
      if (append(d.imageDomainMask, format("DOMAIN.IMAGE \"%s\"", e->name)) != 1) return 0;
    c.imageDomainList = d.imageDomainList;
  }
  // 41 to 47.
  if (flag("AFSBACKUPMNTPNT", d.afsMountPointsOnly, c.afsMountPointsOnly) != 1) return 0;
  if (flag("DFSBACKUPMNTPNT", d.dfsMountPointsOnly, c.dfsMountPointsOnly) != 1) return 0;
  if (flag("ARCHSYMLINKASFILE", d.archiveSymLinksAsFiles, c.archiveSymLinksAsFiles) != 1)
    return 0;
  c.backupSymLinksAsFiles = d.backupSymLinksAsFiles;
  if (d.virtualMountPointsChanged && !sameLines(d.virtualMountPoints, c.virtualMountPoints) &&
      canWrite(d.virtualMountPointMask)) {
    removeLines(d.virtualMountPointMask, "VIRTUALMOUNTPOINT", true);
    // Set aside, not freed: if a later step fails, the restored current data points to this list
    // again.
    oldLists.push_back(c.virtualMountPoints);
    // The current data needs a list of its own, because the edited record keeps and later frees
    // the one it holds.
    c.virtualMountPoints = listElementListDuplicate(d.virtualMountPoints);
    if (d.virtualMountPointMask & SOURCE_UPDATE_SYSTEM)
      for (const osListElement_t* e = d.virtualMountPoints; e != nullptr; e = e->next)
        if (append(SOURCE_UPDATE_SYSTEM, format("VIRTUALMOUNTPOINT %s", e->text)) != 1) return 0;
  }
  if (flag("SUBFILEBACKUP", d.subfileBackup, c.subfileBackup) != 1) return 0;
  // Path and size are written only while subfile backup is on. Switching it off leaves their lines
  // in the file for the next time.
  if (d.subfileBackup.value) {
    if (guiString("SUBFILECACHEPATH", d.subfileCachePath, c.subfileCachePath, 1025, true) != 1)
      return 0;
    if (number("SUBFILECACHESIZE", d.subfileCacheSize, c.subfileCacheSize) != 1) return 0;
  }
  if (d.replace.value != c.replace.value || d.replaceReadOnly.value != c.replaceReadOnly.value) {
    // Choice and read-only flag together give one word: 1 is NO, 2 is YES, 2 with the flag is ALL,
    // and anything else is PROMPT. This is the reverse of how the record is derived.
    const char* word = d.replace.value == 1                                ? "NO"
                       : d.replace.value == 2 && d.replaceReadOnly.value ? "ALL"
                       : d.replace.value == 2                              ? "YES"
                                                                           : "PROMPT";
    if (setLine(d.replace.mask, format("REPLACE %s", word)) != 1) return 0;
    c.replace.value = d.replace.value;
    c.replaceReadOnly.value = d.replaceReadOnly.value;
  }
  if (flag("MAKESPARSEFILE", d.makeSparseFiles, c.makeSparseFiles) != 1) return 0;
  // 48 to 57: the scheduler.
  if (d.tcpClientAddress.text[0] != '\0' && strcasecmp(d.tcpClientAddress.text, "localhost") != 0 &&
      guiString("TCPCLIENTADDRESS", d.tcpClientAddress, c.tcpClientAddress, 65, false) != 1)
    return 0;
  if (number("TCPCLIENTPORT", d.tcpClientPort, c.tcpClientPort) != 1) return 0;
  {
    static const char* const words[] = {"CLIENT", "SERVERONLY"};
    if (choice("SESSIONINITIATION", d.sessionInitiation, c.sessionInitiation, words, 2,
               "CLIENT") != 1)
      return 0;
  }
  if (number("QUERYSCHEDPERIOD", d.queryHours, c.queryHours) != 1) return 0;
  {
    static const char* const words[] = {"POLLING", "PROMPTED"};
    if (choice("SCHEDMODE", d.scheduleMode, c.scheduleMode, words, 2, "POLLING") != 1) return 0;
  }
  if (number("RETRYPERIOD", d.retryPeriod, c.retryPeriod) != 1) return 0;
  if (number("MAXCMDRETRIES", d.maxCommandRetries, c.maxCommandRetries) != 1) return 0;
  if (scheduleCommand("POSTSCHEDULECMD", "POSTNSCHEDULECMD", d.postScheduleCmd,
                      d.postScheduleCmdWaits, d.postCmdBlocked, d.postScheduleCmdMask,
                      c.postScheduleCmd, c.postScheduleCmdWaits, c.postCmdBlocked) != 1)
    return 0;
  if (scheduleCommand("PRESCHEDULECMD", "PRENSCHEDULECMD", d.preScheduleCmd,
                      d.preScheduleCmdWaits, d.preCmdBlocked, d.preScheduleCmdMask,
                      c.preScheduleCmd, c.preScheduleCmdWaits, c.preCmdBlocked) != 1)
    return 0;
  if (flag("RUNASSERVICE", d.runAsService, c.runAsService) != 1) return 0;
  if (flag("SRVPREPOSTSCHEDDISABLED", d.srvPrePostSchedDisabled, c.srvPrePostSchedDisabled) != 1)
    return 0;
  if (flag("SCHEDCMDDISABLED", d.schedCmdDisabled, c.schedCmdDisabled) != 1) return 0;
  if (flag("SCHEDRESTRETRDISABLED", d.schedRestRetrDisabled, c.schedRestRetrDisabled) != 1)
    return 0;
  if (logFrame("SCHEDLOGNAME", "SCHEDLOGRETENTION", "SCHEDLOGMAX", d.scheduleLog,
               c.scheduleLog) != 1)
    return 0;
  // 58 to 67: images and snapshots.
  if (d.imageGapSize.value != c.imageGapSize.value || d.imageGapUnit != c.imageGapUnit) {
    // The size is held in kilobytes and written in the unit the panel shows: 5120 with unit 2
    // gives 5M, 2097152 with unit 3 gives 2G, and any other unit writes the kilobytes with K.
    uint32_t v = d.imageGapSize.value;
    std::string line = d.imageGapUnit == 2   ? format("IMAGEGAPSIZE %uM", v / 1024u)
                       : d.imageGapUnit == 3 ? format("IMAGEGAPSIZE %uG", v / 1048576u)
                                             : format("IMAGEGAPSIZE %uK", v);
    if (setLine(d.imageGapSize.mask, line) != 1) return 0;
    c.imageGapSize.value = v;
    c.imageGapUnit = d.imageGapUnit;
  }
  {
    static const char* const fs[] = {"NONE", "ZFX2", "Quasnap", "VSS"};
    if (choice("SNAPSHOTPROVIDERFS", d.snapProviderFs, c.snapProviderFs, fs, 4, "NONE") != 1)
      return 0;
    static const char* const image[] = {"NONE", "ZFX2", "LINUX_LVM", "Quasnap", "VSS"};
    // The list is in the order of the panel's choices, not of the option values. Null as the
    // fallback leaves the line alone when the index is outside the five words.
    if (choice("SNAPSHOTPROVIDERIMAGE", d.snapProviderImage, c.snapProviderImage, image, 5,
               nullptr) != 1)
      return 0;
  }
  if (number("SNAPSHOTFSIDLERETRIES", d.fsIdleRetries, c.fsIdleRetries) != 1) return 0;
  {
    optGuiIdleWait& e = d.fsIdleWait;
    optGuiIdleWait& n = c.fsIdleWait;
    if (e.value != n.value || e.unit != n.unit || e.minValue != n.minValue ||
        e.minUnit != n.minUnit || e.minGiven != n.minGiven) {
      // A value with unit 4 is held in milliseconds and written in seconds. 2000 with unit 4 and a
      // minimum of 500 with unit 5 give SNAPSHOTFSIDLEWAIT 2S,500MS. Negative values are written
      // as 0.
      auto shown = [](int32_t value, int32_t unit) {
        int32_t v = value > 0 ? value : 0;
        return unit == 4 ? v / 1000 : v;
      };
      auto unitWord = [](int32_t unit) { return unit == 5 ? "MS" : "S"; };
      std::string line =
          e.minGiven ? format("SNAPSHOTFSIDLEWAIT %u%s,%u%s", shown(e.value, e.unit),
                              unitWord(e.unit), shown(e.minValue, e.minUnit), unitWord(e.minUnit))
                     : format("SNAPSHOTFSIDLEWAIT %u%s", shown(e.value, e.unit), unitWord(e.unit));
      if (setLine(e.mask, line) != 1) return 0;
      // Copies the whole field, because value, unit and minimum are compared together above.
      // Leaving one out would make the next save write the line again.
      n = e;
    }
  }
  if (number("SNAPSHOTCACHESIZE", d.cacheSize, c.cacheSize) != 1) return 0;
  if (guiString("SNAPSHOTCACHELOCATION", d.cacheLoc, c.cacheLoc, 1025, true) != 1) return 0;
  if (snapCommand("PRESNAPSHOTCMD", d.preSnapCmd, c.preSnapCmd) != 1) return 0;
  if (snapCommand("POSTSNAPSHOTCMD", d.postSnapCmd, c.postSnapCmd) != 1) return 0;
  if (flag("SRVPREPOSTSNAPDISABLED", d.srvPrePostSnapDisabled, c.srvPrePostSnapDisabled) != 1)
    return 0;
  {
    static const char* const raw[] = {"NONE", "Quasnap", "VSS"};
    if (choice("SNAPSHOTPROVIDERFS", d.rawFsProvider, c.rawFsProvider, raw, 3, "NONE") != 1)
      return 0;
    if (choice("SNAPSHOTPROVIDERIMAGE", d.rawImageProvider, c.rawImageProvider, raw, 3, "NONE") !=
        1)
      return 0;
  }
  // 68 to 79: communication.
  {
    // The order is the panel's: index 1 is V6TCPIP, although the option object holds a number of
    // its own for that method.
    static const char* const words[] = {"TCPIP", "V6TCPIP", "NAMEDPIPES", "SHAREDMEM"};
    if (choice("COMMMETHOD", d.commMethod, c.commMethod, words, 4, "TCPIP") != 1) return 0;
  }
  if (flag("USEDIRECTORY", d.useDirectory, c.useDirectory) != 1) return 0;
  if (number("COMMRESTARTDURATION", d.restartDuration, c.restartDuration) != 1) return 0;
  if (number("COMMRESTARTINTERVAL", d.restartInterval, c.restartInterval) != 1) return 0;
  if (flag("LARGECOMMBUFFERS", d.largeBuffers, c.largeBuffers) != 1) return 0;
  if (d.namedPipeName.text[0] != '\0' &&
      guiString("NAMEDPIPENAME", d.namedPipeName, c.namedPipeName, 256, false) != 1)
    return 0;
  if (number("SHMPORT", d.shmPort, c.shmPort) != 1) return 0;
  if (d.shmQueueName.text[0] != '\0' &&
      guiString("SHMQUEUENAME", d.shmQueueName, c.shmQueueName, 32, false) != 1)
    return 0;
  if (number("TCPADMINPORT", d.tcpAdminPort, c.tcpAdminPort) != 1) return 0;
  if (number("TCPBUFFSIZE", d.tcpBuffSize, c.tcpBuffSize) != 1) return 0;
  if (flag("TCPNODELAY", d.tcpNoDelay, c.tcpNoDelay) != 1) return 0;
  if (flag("SSL", d.ssl, c.ssl) != 1) return 0;
  if (number("TCPPORT", d.tcpPort, c.tcpPort) != 1) return 0;
  if (d.tcpServerAddress.text[0] != '\0' &&
      guiString("TCPSERVERADDRESS", d.tcpServerAddress, c.tcpServerAddress, 65, false) != 1)
    return 0;
  if (number("TCPWINDOWSIZE", d.tcpWindowSize, c.tcpWindowSize) != 1) return 0;
  // The delays are plain numbers kept in flag fields, so they need numberFlag() and not flag().
  if (numberFlag("TCPSENDDELAY", d.tcpSendDelay, c.tcpSendDelay) != 1) return 0;
  if (numberFlag("TCPRECVDELAY", d.tcpRecvDelay, c.tcpRecvDelay) != 1) return 0;
  // 80, 81: national language.
  if (strcasecmp(d.languageAbbrev.text, c.languageAbbrev.text) != 0) {
    if (setLine(d.languageAbbrev.mask, format("LANGUAGE %s", d.languageAbbrev.text)) != 1)
      return 0;
    copyBounded(c.languageAbbrev.text, sizeof c.languageAbbrev.text, d.languageAbbrev.text);
  }
  {
    struct {
      const char* keyword;
      // References, so that the loop changes the current data itself and not a copy held in the
      // table.
      optGuiFlag& e;
      optGuiFlag& n;
      int highest;
    } formats[] = {{"DATEFORMAT", d.dateFormat, c.dateFormat, 4},
                   {"TIMEFORMAT", d.timeFormat, c.timeFormat, 3},
                   {"NUMBERFORMAT", d.numberFormat, c.numberFormat, 5}};
    for (auto& f : formats) {
      if (f.e.value == f.n.value) continue;
      // The panel counts from 0 and the option from 1: date choice 2 is written as DATEFORMAT 3. A
      // choice above the highest one, or a negative one, becomes 1.
      int code = f.e.value >= 0 && f.e.value <= f.highest ? f.e.value + 1 : 1;
      if (setLine(f.e.mask, format("%s %d", f.keyword, code)) != 1) return 0;
      f.n.value = f.e.value;
    }
  }
  // 82: tracing.
  {
    // Tracing has no switch of its own: it is on when both a file name and flags are given.
    // Clearing either one switches it off.
    bool on = d.traceFileName.text[0] != '\0' && d.traceFlags.text[0] != '\0';
    if (!on) {
      // The lines are removed only if tracing was on in the current data. If it was off already,
      // whatever stands in the files is left alone.
      if (c.tracingOn) {
        removeLines(d.traceFileName.mask, "TRACEFILE");
        removeLines(d.traceFlags.mask, "TRACEFLAGS");
        removeLines(d.tracemax.mask, "TRACEMAX");
        removeLines(d.tracesegments.mask, "TRACESEGSIZE");
        // The texts are emptied with the lines, so switching tracing on again with the same name
        // and flags counts as a change and writes them.
        c.traceFileName.text[0] = c.traceFlags.text[0] = '\0';
      }
    } else {
      if (guiString("TRACEFILE", d.traceFileName, c.traceFileName, 1279, true) != 1) return 0;
      if (guiString("TRACEFLAGS", d.traceFlags, c.traceFlags, 1279, false) != 1) return 0;
      if (!d.traceMaxSet) {
        // No limit on the panel means no line at all, not a line with 0. It is removed only when
        // one was set before.
        if (c.traceMaxSet) removeLines(d.tracemax.mask, "TRACEMAX");
      } else if (number("TRACEMAX", d.tracemax, c.tracemax) != 1) {
        return 0;
      }
      if (!d.traceSegSizeSet) {
        if (c.traceSegSizeSet) removeLines(d.tracesegments.mask, "TRACESEGSIZE");
      } else if (number("TRACESEGSIZE", d.tracesegments, c.tracesegments) != 1) {
        return 0;
      }
    }
    // Set after both branches, since the tests above need the state from before this save.
    c.tracingOn = on ? 1 : 0;
    c.traceMaxSet = d.traceMaxSet;
    c.traceSegSizeSet = d.traceSegSizeSet;
  }
  // 83 to 85: space management.
  if (number("CHECKTHRESHOLDS", d.checkThresholds, c.checkThresholds) != 1) return 0;
  if (number("RECONCILEINTERVAL", d.reconcileInterval, c.reconcileInterval) != 1) return 0;
  if (number("MAXRECALLDAEMONS", d.maxRecallDaemons, c.maxRecallDaemons) != 1) return 0;
  if (number("MINRECALLDAEMONS", d.minRecallDaemons, c.minRecallDaemons) != 1) return 0;
  if (number("MAXRECONCILEPROC", d.maxReconcileProc, c.maxReconcileProc) != 1) return 0;
  if (number("MAXTHRESHOLDPROC", d.maxThresholdProc, c.maxThresholdProc) != 1) return 0;
  if (number("MIGFILEEXPIRATION", d.migFileExpiration, c.migFileExpiration) != 1) return 0;
  {
    // Index 1 is the standard format; an index outside the list falls back to SHORT.
    static const char* const words[] = {"SHORT", "STANDARD"};
    if (choice("OPTIONFORMAT", d.standardOptionFormat, c.standardOptionFormat, words, 2,
               "SHORT") != 1)
      return 0;
  }
  if (flag("KERNELMESSAGES", d.kernelMessages, c.kernelMessages) != 1) return 0;
  if (flag("RESTOREMIGSTATE", d.restoreMigState, c.restoreMigState) != 1) return 0;
  if (flag("SKIPMIGRATED", d.skipMigrated, c.skipMigrated) != 1) return 0;
  if (flag("RESTOREMIGSTATE", d.restoreMigState2, c.restoreMigState2) != 1) return 0;
  if (flag("RESTORECHECKSTUBACCESS", d.restoreCheckStubAccess, c.restoreCheckStubAccess) != 1)
    return 0;
  // 86 to 90: virtual machines.
  auto textOrRemove = [&](const char* keyword, auto& e, auto& n, size_t limit, bool quoted) {
    if (sameText(e.text, n.text)) return 1;
    // Unlike the directory and address fields above, an emptied field here removes its line:
    // having no virtual machine list or host is a valid choice.
    if (e.text[0] == '\0') {
      removeLines(e.mask, keyword);
      n.text[0] = '\0';
      return 1;
    }
    return guiString(keyword, e, n, limit, quoted);
  };
  // The list of machines is by far the longest text, hence the limit of 6000. The line buffer in
  // format() has to stay larger than that.
  if (textOrRemove("VMLIST", d.vmList, c.vmList, 6000, true) != 1) return 0;
  if (textOrRemove("VMBACKDIR", d.vmBackDir, c.vmBackDir, 1024, true) != 1) return 0;
  {
    static const char* const words[] = {"FILE", "FULLVM"};
    if (choice("VMBACKUPTYPE", d.vmBackupType, c.vmBackupType, words, 2, "FILE") != 1) return 0;
  }
  if (textOrRemove("VMCHOST", d.vmHost, c.vmHost, 255, false) != 1) return 0;
  if (textOrRemove("VMCUSER", d.vmUser, c.vmUser, 255, false) != 1) return 0;
  if (vmPassword() != 1) return 0;
  if (flag("VMBACKNODELETE", d.vmBackNoDelete, c.vmBackNoDelete) != 1) return 0;
  // Every step passed. The changes are still in memory, and the two dirty flags tell the caller
  // which files to replace.
  return 1;
}

int optionCommonClass::setCommonGuiData(optCommonGuiData* data) {
  // In mode 1 both file objects are required, so the writer may use the system file there without
  // testing it at each step.
  if (data == nullptr || userFile == nullptr || (mode == 1 && systemFile == nullptr)) return 0;
  // From the first read to the last replacement no other save may run.
  std::lock_guard<std::mutex> hold(optionFilesMutex());
  // "r+" tells whether the file may be written. If not, it is loaded for reading, so a read-only
  // file does not stop the save, and it is left out of the replacement below.
  bool userUpdate = userFile->getFile("r+") == 1;
  if (!userUpdate && userFile->getFile("r") != 1) return 0;
  bool systemUpdate = false;
  if (mode == 1) {
    systemUpdate = systemFile->getFile("r+") == 1;
    if (!systemUpdate && systemFile->getFile("r") != 1) {
      // The user file is already loaded at this point and has to be given back before leaving.
      userFile->unGetFile();
      return 0;
    }
  }
  // The current data as it was: a save that fails writes nothing, so the
  // current data must not claim its changes either.
  optCommonGuiData before;
  // A shallow copy: its pointers are the ones in the current data. Comparing them later shows
  // which texts and lists the writer has replaced. The copy owns nothing and must not be freed.
  memcpy(&before, &current, sizeof before);
  optGuiWriter writer(*this, *data);
  int rc = writer.run();
  // The second option object is updated only after every line was accepted, and a failure here
  // undoes the save just like a failed line.
  if (rc == 1 && otherOptions != nullptr) rc = updateClientData(otherOptions, data);
  if (rc != 1) {
    // Frees what the writer allocated and nothing else. A pointer that is still the old one
    // belongs to the data about to be restored.
    if (current.users != before.users && current.users != nullptr)
      vltFree(current.users, __FILE__, __LINE__);
    if (current.groups != before.groups && current.groups != nullptr)
      vltFree(current.groups, __FILE__, __LINE__);
    if (current.virtualMountPoints != before.virtualMountPoints)
      listElementListDelete(current.virtualMountPoints);
    // Comes after the frees, because it overwrites the new pointers. The old texts and lists in
    // the writer are in use again from here, so this path does not free them.
    memcpy(&current, &before, sizeof current);
    userFile->unGetFile();
    if (systemFile != nullptr) systemFile->unGetFile();
    return 0;
  }
  // The save can no longer be undone from here on, so the replaced texts and lists may go.
  for (char* text : writer.oldTexts) vltFree(text, __FILE__, __LINE__);
  for (osListElement_t* list : writer.oldLists) listElementListDelete(list);
  int userRc = 1, systemRc = 1;
  // A file is replaced only if it could be opened for writing and a line in it was touched.
  // Otherwise its result stays 1 and does not spoil the total.
  if (userUpdate && writer.userDirty) userRc = userFile->setFile();
  // The wizard's temporary stanza must not outlive a save. Its removal is a change in itself, so
  // the flag is set even when no option went to the system file.
  if (systemUpdate && systemFile->locateServer(kWizardServerName) != nullptr) {
    systemFile->removeTemporaryServer();
    writer.systemDirty = true;
  }
  if (systemUpdate && writer.systemDirty) systemRc = systemFile->setFile();
  userFile->unGetFile();
  if (systemFile != nullptr) systemFile->unGetFile();
  // If both replacements fail, the user file's code is the one returned.
  rc = userRc == 1 ? systemRc : userRc;
  if (rc == 1 && refreshHolder != nullptr) {
    optError* error = new_optError();
    if (error == nullptr) return 0;
    // The files have changed, so the options are reset and read again from them. An error found
    // while reading makes the whole call return 0, although the files are already replaced. The
    // lock is still held and std::mutex is not recursive, so nothing called here may take it
    // again.
    options->optReset();
    refreshHolder = getClientOptions(error);
    rc = error->rc == 0 ? 1 : 0;
    delete_optError(error);
  }
  return rc;
}
