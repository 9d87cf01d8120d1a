/*
 * Holds an option file in memory as a linked list with one element per line read, so that it can
 * be edited, checked and written back with its line ends intact. optGetFile() builds the list,
 * newElement() and optCommentOutString() supply changes, and optSetFile() writes the result and
 * closes the stream. optGetNextErrorString() walks the same list from a cursor and stops at the
 * first line that fails validation, so a caller repeats it to collect further errors. Elements and
 * their texts are separate vltMalloc() blocks owned by the list. Two helpers for comma-separated
 * text and sorted unique lists stand apart from this flow.
 */
#include "common/options/option_lines.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <cwchar>

#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/option_files.h"
#include "common/options/option_ids.h"

using namespace options;

namespace {

// The source need not be terminated at length, which lets optGetFile() drop a line end by passing
// a shorter length. The caller owns the copy; null means the allocation failed.
char* copyText(const char* text, size_t length) {
  char* copy = static_cast<char*>(vltMalloc(length + 1, __FILE__, __LINE__));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Frees the text of a line; a password line is wiped first.
void freeText(char* text) {
  if (text == nullptr) return;
  // The extra byte covers the terminator. The test reads the text, so it has to come before the
  // release.
  if (optIsSecretLine(text)) optWipeSecret(text, strlen(text) + 1);
  vltFree(text, __FILE__, __LINE__);
}

// The line as a trace may show it: a password value masked.
void traceLine(const char* format, const char* text) {
  // Masking goes into a local buffer because the list's own text must keep the real value for
  // writing.
  char shown[kOptErrLineSize];
  optMaskSecretLine(text, shown, sizeof shown);
  trPrintf(__FILE__, __LINE__, format, shown);
}

}  // namespace

// ---- Line lists ------------------------------------------------------------------------

void listElementListDelete(osListElement_t* head) {
  while (head != nullptr) {
    // The link is read before the element is released. A null head is a valid empty list, which
    // optGetFile() relies on when its very first allocation fails.
    osListElement_t* next = head->next;
    freeText(head->text);
    vltFree(head, __FILE__, __LINE__);
    head = next;
  }
}

// Each argument may be null. Tail and cursor are only cleared, since they point into the list that
// head owns; clearing head makes a second call harmless.
void freeResources(osListElement_t** head, osListElement_t** tail, osListElement_t** cursor,
                   int* count) {
  if (head != nullptr) {
    listElementListDelete(*head);
    *head = nullptr;
  }
  if (tail != nullptr) *tail = nullptr;
  if (cursor != nullptr) *cursor = nullptr;
  if (count != nullptr) *count = 0;
}

// The old list is released before anything is read, and the new one is built in locals and handed
// over only at the end. A return of 0 therefore leaves the caller with an empty list, not a
// partial one. An empty file gives 1 with a null head and a count of 0.
int optGetFile(FILE* file, osListElement_t** head, osListElement_t** tail, osListElement_t** cursor,
               int* count) {
  freeResources(head, tail, cursor, count);
  if (file == nullptr || head == nullptr) return 0;
  osListElement_t* first = nullptr;
  osListElement_t* last = nullptr;
  int lines = 0;
  char buffer[kOptLineChunk + 1];
  bool heldSecret = false;
  // A line longer than kOptLineChunk arrives in several pieces, each becoming an element and
  // counting as a line. Pieces before the last have terminator 0, so writing them back joins them
  // again.
  while (fgets(buffer, sizeof buffer, file) != nullptr) {
    // Stays set once true: a later, shorter line overwrites only the front of the buffer, so bytes
    // of a password could remain behind it.
    if (optIsSecretLine(buffer)) heldSecret = true;
    size_t length = strlen(buffer);
    char terminator = 0;
    // Cuts one character at most: "ab\n" gives length 2 and terminator '\n', while "ab\r\n" keeps
    // its '\r' in the text. A last line without a line end keeps terminator 0.
    if (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r'))
      terminator = buffer[--length];
    osListElement_t* element =
        static_cast<osListElement_t*>(vltMalloc(sizeof(osListElement_t), __FILE__, __LINE__));
    char* text = element != nullptr ? copyText(buffer, length) : nullptr;
    if (text == nullptr) {
      if (element != nullptr) vltFree(element, __FILE__, __LINE__);
      listElementListDelete(first);
      if (heldSecret) optWipeSecret(buffer, sizeof buffer);
      return 0;
    }
    element->next = nullptr;
    element->text = text;
    element->terminator = terminator;
    if (last == nullptr)
      first = element;
    else
      last->next = element;
    last = element;
    ++lines;
  }
  if (heldSecret) optWipeSecret(buffer, sizeof buffer);
  *head = first;
  if (tail != nullptr) *tail = last;
  // A cursor on the first element counts as having delivered it, so getNextString() continues with
  // the second. It must be null to start at the head.
  if (cursor != nullptr) *cursor = first;
  if (count != nullptr) *count = lines;
  return 1;
}

int optWriteFile(FILE* file, osListElement_t* head) {
  if (file == nullptr) return 0;
  for (osListElement_t* element = head; element != nullptr; element = element->next) {
    if (element->text == nullptr) continue;
    // Terminator 0 writes no line end, so a split long line or an unterminated last line comes out
    // as it was read.
    if (element->terminator != 0)
      fprintf(file, "%s%c", element->text, element->terminator);
    else
      fprintf(file, "%s", element->text);
    if (TR_CONFIG) traceLine("setFile(): Wrote: '%s'\n", element->text);
  }
  return ferror(file) == 0 ? 1 : 0;
}

// Takes over the stream, which is closed on return and must not be used again. The list stays with
// the caller.
int optSetFile(FILE* file, osListElement_t* head) {
  if (file == nullptr) return 0;
  optWriteFile(file, head);
  fflush(file);
  fclose(file);
  return 1;
}

// Returns an unlinked element that the caller must link or release. Null text becomes an empty
// line. Linked behind an element with terminator 0, its text would continue that element's line in
// the file.
osListElement_t* newElement(const char* text) {
  if (text == nullptr) text = "";
  osListElement_t* element =
      static_cast<osListElement_t*>(vltMalloc(sizeof(osListElement_t), __FILE__, __LINE__));
  if (element == nullptr) return nullptr;
  element->text = copyText(text, strlen(text));
  if (element->text == nullptr) {
    vltFree(element, __FILE__, __LINE__);
    return nullptr;
  }
  element->next = nullptr;
  element->terminator = '\n';
  if (TR_CONFIG) traceLine("newElement(): Added: '%s'\n", element->text);
  return element;
}

char* getNextString(osListElement_t* head, osListElement_t** cursor) {
  if (cursor == nullptr) return nullptr;
  if (*cursor == nullptr) {
    if (head == nullptr || head->text == nullptr) return nullptr;
    *cursor = head;
    return head->text;
  }
  // At the end the cursor stays on the last element instead of becoming null, so the next call
  // does not restart at the head and will find a line appended meanwhile.
  osListElement_t* next = (*cursor)->next;
  if (next == nullptr) return nullptr;
  *cursor = next;
  return next->text;
}

// Replaces the element's text, so pointers to the old text become invalid; the returned one still
// belongs to the element. If the allocation fails, the line is unchanged.
char* optCommentOutString(osListElement_t** element) {
  if (element == nullptr || *element == nullptr) return nullptr;
  osListElement_t* e = *element;
  const char* old = e->text != nullptr ? e->text : "";
  size_t length = strlen(old);
  // Two extra bytes hold the star and the terminator: "ab" needs 4 for "*ab".
  char* text = static_cast<char*>(vltMalloc(length + 2, __FILE__, __LINE__));
  if (text == nullptr) return nullptr;
  text[0] = '*';
  memcpy(text + 1, old, length + 1);
  // Only now may the old text go, because old still pointed at it during the copy.
  freeText(e->text);
  e->text = text;
  return text;
}

// ---- Text helpers ------------------------------------------------------------------------

void replaceNonQuotedCommas(char* text) {
  if (text == nullptr) return;
  char quote = '\0';
  mbstate_t state{};
  while (*text != '\0') {
    // Multibyte characters are skipped whole, so a trailing byte that equals a quote or comma is
    // not taken for one. The result depends on the current locale.
    size_t length = mbrlen(text, MB_LEN_MAX, &state);
    if (length != static_cast<size_t>(-1) && length != static_cast<size_t>(-2) && length > 1) {
      text += length;
      continue;
    }
    // After a bad or incomplete sequence the conversion state cannot be reused; it is reset and
    // the byte is handled as a single character.
    if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2)) state = mbstate_t{};
    // Only the quote that opened a section closes it: a,"b,c",d becomes a "b,c" d. An unclosed
    // quote protects commas to the end.
    if (quote != '\0') {
      if (*text == quote) quote = '\0';
    } else if (*text == '"' || *text == '\'') {
      quote = *text;
    } else if (*text == ',') {
      *text = ' ';
    }
    ++text;
  }
}

int OptSortCompare(const void* a, const void* b, void* /*argument*/) {
  const char* left = static_cast<const char*>(static_cast<const llNode_t*>(a)->data);
  const char* right = static_cast<const char*>(static_cast<const llNode_t*>(b)->data);
  // Null data sorts before text, and two nulls compare equal: null against "a" gives 0 - 1 = -1.
  if (left == nullptr || right == nullptr) return (left != nullptr) - (right != nullptr);
  return strcmp(left, right);
}

// Sorting puts equal entries next to each other, so comparing neighbours is enough. The original
// order is lost.
void OptMakeListUnique(LinkedList_t* list) {
  if (list == nullptr || list->GetNumItems(list) < 2) return;
  list->SortList(list, OptSortCompare, nullptr);
  llNode_t* node = list->head;
  while (node != nullptr && node->next != nullptr) {
    llNode_t* next = node->next;
    // The earlier of two equals goes, so next remains valid: with a, a, b the first a is deleted
    // and the second is then compared with b.
    if (OptSortCompare(node, next, nullptr) == 0) list->DeleteItem(list, node);
    node = next;
  }
}

// ---- Checking an edited image ----------------------------------------------------------

namespace {

// One element split into keyword and value; false for a comment or a blank
// line. The value's white space runs become single blanks (quoted text
// included), as the editors write values back.
bool splitElement(const osListElement_t* element, char* text, char* keyword, size_t keywordSize,
                  char** value) {
  if (element->text == nullptr) return false;
  // Works on a copy cut to kOptErrLineSize - 1 characters, so the element stays untouched; text
  // must have room for kOptErrLineSize bytes.
  size_t length = strnlen(element->text, kOptErrLineSize - 1);
  memcpy(text, element->text, length);
  text[length] = '\0';
  optSplitLine(text, keyword, keywordSize, value);
  if (keyword[0] == '\0' || keyword[0] == '*') return false;
  // Compacts in place: out can never overtake in, since a run of blanks writes one character. "a
  // \t b" becomes "a b".
  char* out = *value;
  for (char* in = *value; *in != '\0';) {
    if (*in == ' ' || *in == '\t' || *in == '\n') {
      *out++ = ' ';
      while (isspace(static_cast<unsigned char>(*in))) ++in;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
  return true;
}

}  // namespace

// Resumes behind *cursor, or at the head if it is null. A nonzero result puts the cursor on the
// offending line; 0 puts it at the end of the search. *lineNumber must match the incoming cursor,
// starting at 0, because it is counted up from there.
int clientOptions::optGetNextErrorString(osListElement_t* head, osListElement_t* tail,
                                         osListElement_t** cursor, int* lineNumber, int keepMode,
                                         int systemFile) {
  if (cursor == nullptr || lineNumber == nullptr) return kOptRcBadParm;
  ieSourceTag = 0;
  uint8_t savedMode = validMode;
  if (!keepMode) validMode = kOptModeWholeFile;
  const uint8_t source = readerSource();
  // Exits after this point go through here, so the validMode changed for the check does not
  // outlast the call.
  auto finish = [&](int rc, osListElement_t* at) {
    *cursor = at;
    validMode = savedMode;
    return rc;
  };
  char text[kOptErrLineSize];
  char keyword[kOptErrNameSize];
  char* value = nullptr;

  if (!systemFile) {
    for (osListElement_t* e = *cursor != nullptr ? (*cursor)->next : head; e != nullptr;
         e = e->next) {
      ++*lineNumber;
      if (!splitElement(e, text, keyword, sizeof keyword, &value)) continue;
      int rc = optValidateOption(value, keyword, *lineNumber, 1, source);
      if (rc != 0) return finish(rc, e);
    }
    return finish(0, tail);
  }

  // A system file image. The cursor lies inside the chosen stanza once a
  // SERVERNAME line stands at or before it.
  auto isServerLine = [&](const osListElement_t* e) {
    char t[kOptErrLineSize];
    char k[kOptErrNameSize];
    char* v = nullptr;
    return splitElement(e, t, k, sizeof k, &v) && optGetOptionId(k) == kOptIdServerName;
  };
  bool inStanza = false;
  if (*cursor != nullptr) {
    for (osListElement_t* e = head; e != nullptr; e = e->next) {
      // Tested before the break, so a cursor on the SERVERNAME line itself counts as inside.
      if (isServerLine(e)) inStanza = true;
      if (e == *cursor) break;
    }
  }
  validMode = kOptModeSysFile;
  osListElement_t* stanza = *cursor;
  if (!inStanza) {
    if (*cursor != nullptr && (*cursor)->next == nullptr) return finish(0, *cursor);
    osListElement_t* e = *cursor != nullptr ? (*cursor)->next : head;
    for (; e != nullptr; e = e->next) {
      ++*lineNumber;
      if (!splitElement(e, text, keyword, sizeof keyword, &value)) continue;
      int id = optGetOptionId(keyword);
      // Must precede the tests below. Above the first stanza an unknown keyword gives
      // kOptRcInvalid and a known but non-global option 410.
      if (id == kOptIdServerName) break;
      if (id <= 0 || id >= highestId) return finish(kOptRcInvalid, e);
      if (!optIsGlobalSysOption(id)) return finish(410, e);
      if (optValidateOption(value, keyword, *lineNumber, 1, source) != 0)
        return finish(kOptRcInvalid, e);
    }
    if (e != nullptr) {
      // The names filled in here stay in the object, so later calls search for the same stanza.
      // Without a default server, migrateServer takes the name of the first stanza, whose line
      // value still holds.
      if (serverName[0] == '\0' && defaultServer[0] != '\0')
        snprintf(serverName, sizeof serverName, "%s", defaultServer);
      if (migrateServer[0] == '\0') {
        char name[kOptNameSize];
        if (defaultServer[0] != '\0') {
          snprintf(migrateServer, sizeof migrateServer, "%s", defaultServer);
        } else {
          if (!optStanzaName(value, name)) return finish(kOptRcInvalid, e);
          snprintf(migrateServer, sizeof migrateServer, "%s", name);
        }
      }
    }
    // Search the chosen stanza from the head.
    *lineNumber = 0;
    stanza = nullptr;
    for (e = head; e != nullptr; e = e->next) {
      ++*lineNumber;
      if (!splitElement(e, text, keyword, sizeof keyword, &value)) continue;
      if (optGetOptionId(keyword) != kOptIdServerName) continue;
      char name[kOptNameSize];
      if (!optStanzaName(value, name)) return finish(kOptRcInvalid, e);
      // With no server chosen, the first stanza's name is adopted and matches at once.
      if (serverName[0] == '\0') snprintf(serverName, sizeof serverName, "%s", name);
      if (strcmp(name, serverName) == 0) {
        stanza = e;
        break;
      }
    }
    // No stanza bears the chosen name, or there is no SERVERNAME line at all.
    if (stanza == nullptr) return finish(409, tail);
  }
  // Covers only the chosen stanza, up to the next SERVERNAME line; options of other stanzas are
  // not validated. On a resumed call, stanza is the cursor itself.
  for (osListElement_t* e = stanza->next; e != nullptr; e = e->next) {
    ++*lineNumber;
    if (!splitElement(e, text, keyword, sizeof keyword, &value)) continue;
    if (optGetOptionId(keyword) == kOptIdServerName) break;
    int rc = optValidateOption(value, keyword, *lineNumber, 1, source);
    if (rc != 0) return finish(rc, e);
  }
  return finish(0, tail);
}
