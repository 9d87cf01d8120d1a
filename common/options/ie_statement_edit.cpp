/*
 * Adds and removes include and exclude statements, both in the option file and in the in-memory
 * lists, and looks up the pattern that decides a name. iePrepareStatement is the way in for a
 * front end and calls ieWriteToOptFile or ieRemoveExcludeDirFromFile. Both read a file into the
 * shared gList, edit the lines there, write the list back through a replacement file and empty
 * gList again before they return. Only one edit at a time may use gList. The editing functions
 * return 0 or an error code, and the wide-character overloads convert the text and forward it.
 */
#include "common/options/ie_statement_edit.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "common/core/cstring.h"
#include "common/core/linked_list.h"
#include "common/core/replacement_file.h"
#include "common/core/shared_buffer.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/options/incl_excl_list.h"
#include "common/options/option_fields.h"
#include "common/options/option_lines.h"
#include "common/options/policy_bind.h"
#include "common/options/policy_object.h"

namespace {

// The statement keywords, each ending in a blank and an opening quote as
// the statement line begins; cut at the blank before use.
constexpr char kKwInclude[] = "INCLUDE \"";
constexpr char kKwExclude[] = "EXCLUDE \"";
constexpr char kKwInclArchive[] = "INCLUDE.ARCHIVE \"";
constexpr char kKwExclArchive[] = "EXCLUDE.ARCHIVE \"";
constexpr char kKwExclDir[] = "EXCLUDE.DIR \"";

// Cuts at the first blank, so the constant for EXCLUDE.DIR loses its blank and its quote. A word
// without a blank passes unchanged, which lets callers give either form.
std::string bare(const char* keyword) {
  std::string k = keyword;
  const size_t blank = k.find(' ');
  return blank == std::string::npos ? k : k.substr(0, blank);
}

// An include for a directory would get the plain INCLUDE keyword here, but iePrepareStatement
// deals with that combination before it asks.
const char* keywordFor(uint8_t code, uint8_t kind) {
  if (code == kIECodeInclude) return kind == kIEFuncArchive ? kKwInclArchive : kKwInclude;
  if (kind == kIEFuncArchive) return kKwExclArchive;
  return kind == kIEFuncDir ? kKwExclDir : kKwExclude;
}

// The module's one line list.
struct LineList {
  osListElement_t* head = nullptr;
  osListElement_t* tail = nullptr;
  osListElement_t* cursor = nullptr;
  int count = 0;
  ~LineList() { freeResources(&head, &tail, &cursor, &count); }
};

// A pattern that would end the statement line or its quotes early.
bool unsafePattern(const char* pattern) {
  // Null counts as unsafe, so callers need no separate null test.
  return pattern == nullptr || strpbrk(pattern, "\"\r\n") != nullptr;
}

std::string toNarrow(const wchar_t* wide) {
  if (wide == nullptr) return std::string();
  const size_t units = wcslen(wide);
  std::string out(units * MB_LEN_MAX + 1, '\0');
  const size_t bytes = core::wideToNarrow(out.data(), out.size(), wide, units);
  out.resize(bytes);
  return out;
}

bool blankLine(const char* text) {
  if (text == nullptr) return true;
  for (const char* p = text; *p != '\0'; ++p)
    if (!isspace(static_cast<unsigned char>(*p))) return false;
  return true;
}

// The first two blank-separated words of a line.
void twoWords(const char* text, std::string* first, std::string* second) {
  first->clear();
  second->clear();
  const char* p = text;
  for (std::string* word : {first, second}) {
    while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
    while (*p != '\0' && !isspace(static_cast<unsigned char>(*p))) *word += *p++;
  }
}

// Whether the line opens the stanza of server: its first word, upper-cased,
// is part of SERVERNAME and its second is the server's name in any case.
bool opensStanza(const char* text, const char* server) {
  std::string first, second;
  twoWords(text, &first, &second);
  // strstr finds an empty string in any text, so without this test a line with no words would pass
  // the keyword part.
  if (first.empty() || server == nullptr || server[0] == '\0') return false;
  for (char& c : first) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return strstr("SERVERNAME", first.c_str()) != nullptr && strcasecmp(second.c_str(), server) == 0;
}

osListElement_t* findStanza(osListElement_t* head, const char* server) {
  for (osListElement_t* e = head; e != nullptr; e = e->next)
    if (e->text != nullptr && opensStanza(e->text, server)) return e;
  return nullptr;
}

// Unlinks and frees the element after prev (prev null: the head).
osListElement_t* unlinkAfter(LineList& list, osListElement_t* prev) {
  // Returns the element that followed the removed one, so a walk goes on from there with prev
  // unchanged.
  osListElement_t* gone = prev != nullptr ? prev->next : list.head;
  if (gone == nullptr) return nullptr;
  osListElement_t* next = gone->next;
  if (prev != nullptr)
    prev->next = next;
  else
    list.head = next;
  // Removing the last line moves the tail back to prev, or to null when the list is now empty.
  if (list.tail == gone) list.tail = prev;
  gone->next = nullptr;
  listElementListDelete(gone);
  --list.count;
  return next;
}

// Links element after prev (prev null: append at the end). A line without a
// terminator that gets a successor takes a newline.
void linkAfter(LineList& list, osListElement_t* prev, osListElement_t* element) {
  if (prev == nullptr) prev = list.tail;
  if (prev == nullptr) {
    list.head = list.tail = element;
  } else {
    if (prev->terminator == 0) prev->terminator = '\n';
    // The new element takes over prev's successor before prev is pointed at it; the other way
    // round the rest of the list would be lost.
    element->next = prev->next;
    prev->next = element;
    if (list.tail == prev) list.tail = element;
  }
  ++list.count;
}

// Writes the list over path through a replacement file: true when done.
bool rewrite(const char* path, osListElement_t* head) {
  core::ReplacementFile replacement(path);
  if (replacement.file() == nullptr) return false;
  // The commit is reached only when the whole list was written, so a failed write is not committed
  // over path.
  if (optWriteFile(replacement.file(), head) != 1) return false;
  return replacement.commit();
}

// Walk of searchAndRemoveFromFile over the list from start (the head for null).
void removeMatching(LineList& list, clientOptions* options, osListElement_t* after,
                    const char* keyword, const char* pattern, int& found) {
  // With a start element the walk begins behind it, because the stanza's own line could end the
  // walk at once. found is only ever set to 1 here, so the caller has to clear it.
  osListElement_t* prev = after;
  osListElement_t* e = after != nullptr ? after->next : list.head;
  while (e != nullptr) {
    if (blankLine(e->text)) {
      prev = e;
      e = e->next;
      continue;
    }
    const int m = matchOptionValue(options, e->text, keyword, pattern, 0);
    if (m == kIEMatchStanza) break;
    if (m == kIEMatchStatement) {
      found = 1;
      e = unlinkAfter(list, prev);
      continue;
    }
    prev = e;
    e = e->next;
  }
}

LineList gList;

int readList(FILE* file) {
  // Frees the lines of the previous read first, so two edits must not overlap.
  freeResources(&gList.head, &gList.tail, &gList.cursor, &gList.count);
  return optGetFile(file, &gList.head, &gList.tail, &gList.cursor, &gList.count) == 1 ? 0
                                                                                        : kIERcCannotOpen;
}

void dropList() { freeResources(&gList.head, &gList.tail, &gList.cursor, &gList.count); }

}  // namespace

// ---- Looking up ---------------------------------------------------------------------

void ieGetPattern(policyObject_t* policy, const char* name, uint8_t fsType, uint16_t fsFlags,
                  uint8_t function, uint8_t kind, char* out, size_t outSize, uint32_t& source) {
  if (out == nullptr || outSize == 0) return;
  // Emptied first, so a null name, or a kind that is neither file nor directory, leaves an empty
  // string. source is not written in those cases.
  out[0] = '\0';
  if (name == nullptr) return;
  const auto state = static_cast<cliFuncState_t>(function);
  // Directories under archive go through the file patterns; for the other functions they are
  // matched against the directory patterns.
  if (kind == kIEObjectFile || (kind == kIEObjectDir && state == kCliFuncArchive)) {
    pbGetIEFilePattern(policy, name, state, fsType, fsFlags, out, outSize, &source);
  } else if (kind == kIEObjectDir) {
    pbGetIEDirPattern(policy, name, state, fsType, fsFlags, out, outSize, &source);
  }
}

void ieGetPattern(policyObject_t* policy, const wchar_t* name, uint8_t fsType, uint16_t fsFlags,
                  uint8_t function, uint8_t kind, char* out, size_t outSize, uint32_t& source) {
  // Tested before converting, since toNarrow turns null into an empty name, which would then be
  // looked up.
  if (name == nullptr) {
    if (out != nullptr && outSize > 0) out[0] = '\0';
    return;
  }
  ieGetPattern(policy, toNarrow(name).c_str(), fsType, fsFlags, function, kind, out, outSize,
               source);
}

// ---- Writing a statement --------------------------------------------------------------

int ieWriteToOptFile(clientOptions* options, const char* keyword, const char* pattern) {
  if (options == nullptr || keyword == nullptr || unsafePattern(pattern)) return kIERcBadPattern;
  const std::string word = bare(keyword);
  char path[kOptPathSize] = {};
  FILE* in = options->optOpenSystemOptionFile(path, "r");
  if (in == nullptr) return kIERcCannotOpen;
  const int read = readList(in);
  fclose(in);
  if (read != 0) {
    dropList();
    return read;
  }
  const int family = word.find(".DIR") == std::string::npos ? 1 : 0;
  osListElement_t* place = nullptr;  // append at the end
  // With no stanza for this server the line goes to the end of the file, and no older statements
  // are removed.
  if (osListElement_t* stanza = findStanza(gList.head, options->serverName)) {
    // Two positions are kept: prev follows blank lines too, for unlinking, while lastText stays on
    // the last line with text. For SERVERNAME a, INCLUDE "x", a blank line and SERVERNAME b,
    // lastText ends on the include, so the new line goes between it and the blank. A stanza
    // without statements leaves it on the SERVERNAME line.
    osListElement_t* lastText = stanza;
    osListElement_t* prev = stanza;
    osListElement_t* e = stanza->next;
    bool nextStanza = false;
    while (e != nullptr) {
      if (blankLine(e->text)) {
        prev = e;
        e = e->next;
        continue;
      }
      const int m = matchOptionValue(options, e->text, word.c_str(), pattern, family);
      if (m == kIEMatchStatement) {
        // A statement that matches is taken out, so that the new line replaces it instead of
        // standing beside it.
        e = unlinkAfter(gList, prev);
        continue;
      }
      if (m == kIEMatchStanza) {
        nextStanza = true;
        break;
      }
      lastText = prev = e;
      e = e->next;
    }
    // The line goes after the stanza's last statement, before the blank lines
    // that part it from the next stanza.
    if (nextStanza || lastText->next != nullptr) place = lastText;
  }
  const std::string line = word + " \"" + pattern + "\"";
  osListElement_t* element = newElement(line.c_str());
  if (element == nullptr) {
    dropList();
    return 102;
  }
  linkAfter(gList, place, element);
  if (!rewrite(path, gList.head)) {
    if (TR_CONFIG)
      trPrintf(__FILE__, __LINE__,
               "ieWriteToOptFile: ERROR: %s file could not be reopened for writing.\n", path);
    dropList();
    char* text = nullptr;
    nlLogMessage(text, 9779, path);
    if (text != nullptr) vltFree(text, __FILE__, __LINE__);
    return kIERcCannotRewrite;
  }
  dropList();
  return 0;
}

int ieWriteToOptFile(clientOptions* options, const char* keyword, const wchar_t* pattern) {
  if (pattern == nullptr) return kIERcBadPattern;
  return ieWriteToOptFile(options, keyword, toNarrow(pattern).c_str());
}

// ---- Deleting statements ------------------------------------------------------------

int searchAndRemoveFromFile(FILE* file, clientOptions* options, int stanzaAware,
                            const char* keyword, const char* pattern, int& found) {
  // On 0 the edited lines stay in gList for the caller to write back or drop; the file itself is
  // not changed here.
  if (readList(file) != 0) return kIERcCannotOpen;
  const std::string word = bare(keyword);
  if (stanzaAware != 0) {
    osListElement_t* stanza = findStanza(gList.head, options->serverName);
    // A server without a stanza is no error here: found stays as it was, and
    // ieRemoveExcludeDirFromFile turns that into kIERcNotFound.
    if (stanza == nullptr) return 0;
    removeMatching(gList, options, stanza, word.c_str(), pattern, found);
  } else {
    removeMatching(gList, options, nullptr, word.c_str(), pattern, found);
  }
  return 0;
}

int ieRemoveExcludeDirFromFile(clientOptions* options, const char* keyword, const char* pattern,
                               uint32_t source) {
  if (options == nullptr || keyword == nullptr || unsafePattern(pattern)) return kIERcBadPattern;
  char path[kOptPathSize] = {};
  FILE* in = nullptr;
  int stanzaAware = 0;
  // The source tells which file to edit. In the system option file the search keeps to this
  // server's stanza; a file named by GetIEFileName is walked from its first line. A source that
  // fits neither branch opens nothing and ends in kIERcCannotOpen.
  if (source == kIESrcOptFile) {
    in = options->optOpenSystemOptionFile(path, "r");
    stanzaAware = 1;
  } else if (source >= kIESrcFirstFile && options->inclExcl != nullptr) {
    char name[kOptPathSize] = {};
    if (options->inclExcl->GetIEFileName(source, name, sizeof name) != nullptr) {
      std::string file = name;
      if (!file.empty() && file.front() == '"') file.erase(0, 1);
      if (!file.empty() && file.back() == '"') file.pop_back();
      snprintf(path, sizeof path, "%s", file.c_str());
      if (path[0] != '\0') in = fopen(path, "r");
    }
  }
  if (in == nullptr) return kIERcCannotOpen;
  std::string lower = pattern;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  int found = 0;
  const int rc = searchAndRemoveFromFile(in, options, stanzaAware, keyword, lower.c_str(), found);
  fclose(in);
  if (rc != 0) {
    dropList();
    return rc;
  }
  if (found == 0) {
    dropList();
    return kIERcNotFound;
  }
  if (!rewrite(path, gList.head)) {
    if (TR_CONFIG)
      trPrintf(__FILE__, __LINE__,
               "ieRemoveExcludeDirFromFile: ERROR: %s file could not be reopened for writing.\n",
               path);
    dropList();
    return kIERcCannotRewriteDel;
  }
  dropList();
  return 0;
}

int ieRemoveExcludeDirFromFile(clientOptions* options, const char* keyword,
                               const wchar_t* pattern, uint32_t source) {
  if (pattern == nullptr) return kIERcBadPattern;
  return ieRemoveExcludeDirFromFile(options, keyword, toNarrow(pattern).c_str(), source);
}

// ---- The front end's entry -------------------------------------------------------------

int iePrepareStatement(clientOptions* options, policyObject_t* policy, char* pattern,
                       const char* altPattern, uint8_t code, uint8_t kind) {
  if (options == nullptr || options->inclExcl == nullptr || pattern == nullptr)
    return kIERcBadPattern;
  inclExclObj* lists = options->inclExcl;
  if (code == kIECodeInclude && kind == kIEFuncDir) {
    // The whole statement: keyword, blank, the pattern in quotes.
    char* blank = strchr(pattern, ' ');
    // For INCLUDE.DIR "/a" n is 16: the blank is at index 11, the pattern starts at 13 and the
    // closing quote is at 15. With empty quotes n is 14, and start and closing quote are both 13,
    // which the last test refuses.
    const size_t n = strlen(pattern);
    if (blank == nullptr || blank[1] != '"' || n < 2 || pattern[n - 1] != '"' ||
        blank + 2 >= pattern + n - 1)
      return kIERcBadPattern;
    // The caller's buffer is cut in place, so it must be writable, and it does not get its closing
    // quote back.
    pattern[n - 1] = '\0';
    char* bareText = blank + 2;
    if (unsafePattern(bareText) || (altPattern != nullptr && unsafePattern(altPattern)))
      return kIERcBadPattern;
    // A value that is unchanged after the call means that no list entry was removed.
    uint32_t source = 0xFFFFFFFFu;
    // The lists come first because they supply the source, and with it the file to edit. If the
    // file cannot be changed, the entry is put back under the same source further down.
    lists->RemoveExcludeDir(options, bareText, &source);
    if (source == 0xFFFFFFFFu) return kIERcNotFound;
    int rc = ieRemoveExcludeDirFromFile(options, kKwExclDir, bareText, source);
    // The second spelling is tried only when the file lacks the first, not after a file error.
    if (rc == kIERcNotFound && altPattern != nullptr && altPattern[0] != '\0')
      rc = ieRemoveExcludeDirFromFile(options, kKwExclDir, altPattern, source);
    if (rc != 0) lists->AddExcludeDir(options, bareText, source);
    return rc;
  }
  if (unsafePattern(pattern)) return kIERcBadPattern;
  const char* keyword = keywordFor(code, kind);
  if (TR_INCLEXCL)
    trPrintf(__FILE__, __LINE__, "Adding pattern: \"%s %s\"\n", bare(keyword).c_str(), pattern);
  // The file comes first: if it cannot be written, the lists are not touched.
  const int rc = ieWriteToOptFile(options, keyword, pattern);
  if (rc != 0) return rc;
  int added;
  if (kind == kIEFuncDir) {
    added = lists->AddExcludeDir(options, pattern, kIESrcOptFile);
  } else {
    added = lists->AddIncludeExcludeEntry(options, 1, pattern, code, kind, 8, 1, kIESrcOptFile);
  }
  if (added != 0) return added;
  if (code == kIECodeInclude && policy != nullptr) {
    // Binds the first list entry that came from the option file to the class the policy returns,
    // and stops there.
    for (mxInclExcl* e = lists->fileInExList; e != nullptr; e = e->next) {
      if (e->sourceTag != kIESrcOptFile) continue;
      e->mcBound = policy->psqGetMC(policy, nullptr, 0);
      break;
    }
  }
  return rc;
}
