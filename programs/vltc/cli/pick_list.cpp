/*
 * Shows a scrolling list of text lines on the terminal and lets the user mark some of them.
 * ProcessPick holds the view (first line, sideways offset, out-of-range notice) and loops: it
 * draws a page with DisplayList, reads one answer, and either carries out a command letter or
 * hands the text to ProcessAnswer. Marks are set directly in the caller's entries and stay there
 * after a cancel too, so a caller must check the return value before using them. The entries own
 * their texts, set with pkSetEntryText and freed with DeletePickArray.
 */
#include "programs/vltc/cli/pick_list.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/cstring.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/options/client_options.h"
#include "libraries/console/console_prompts.h"
#include "libraries/console/console_screen.h"
#include "programs/vltc/cli/keyboard_hold.h"

namespace {

constexpr int kMaxWidth = 1280;
constexpr int kMaxOffset = 1280;
// Columns that L and R move when no number is given.
constexpr int kShift = 20;
constexpr int kAnswerSize = 255;

std::string fitted(const char* text, int start, int width) {
  if (width < 0) width = 0;
  // A multibyte character takes two columns, so twice the width holds characters of up to four
  // bytes. The 2 extra bytes leave room for the single blank and its terminator even at width 0.
  std::vector<char> out(static_cast<size_t>(width) * 2 + 2);
  FitStringToScreenSize(out.data(), text, start, width);
  return out.data();
}

// Dashes with the column number at each tenth column: "0---------10--------20" and so on up to
// 1270. The line is longer than the largest offset plus the largest width, so the substr in
// DisplayList stays in range.
const std::string& ruler() {
  static const std::string line = [] {
    std::string s(kMaxWidth + kMaxOffset + 16, '-');
    for (int column = 0; column <= 1277; column += 10) {
      std::string number = std::to_string(column);
      s.replace(static_cast<size_t>(column), number.size(), number);
    }
    return s;
  }();
  return line;
}

void instruction(int msgNum, int width) {
  char* text = nullptr;
  if (nlMessage(text, msgNum) == nullptr) return;
  // The message's own newlines are removed and the text is cut to the width, so that an
  // instruction takes one screen row.
  std::string line = text;
  vltFree(text, __FILE__, __LINE__);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  printf("%s\n", fitted(line.c_str(), 0, width).c_str());
}

void showInstructions(int mode, int width, int outOfRange) {
  // The modes without a prompt of their own keep this one.
  int prompt = 11303;
  switch (mode) {
    case kScrollFsDelete:
      instruction(11307, width);
      instruction(11314, width);
      if (outOfRange) instruction(10896, width);
      prompt = 11392;
      break;
    case kScrollFsQuery:
      instruction(11307, width);
      prompt = 11399;
      break;
    case kScrollKelbaseDb:
    case kScrollVssVersions:
      instruction(11300, width);
      instruction(12084, width);
      break;
    case kScrollKelbasePart:
    case kScrollVssComponents:
      instruction(11300, width);
      instruction(12085, width);
      break;
    default:
      instruction(11300, width);
      instruction(11301, width);
      instruction(11302, width);
      break;
  }
  nlprintf(prompt);
}

// Characters that end a number. For '+', '-' and ':' ProcessAnswer also looks at which of them it
// was.
bool isSeparator(char c) {
  return c == ' ' || c == '+' || c == '-' || c == ':' || c == ',' || c == '\t' || c == '\n';
}

// The first number after the command letter, or fallback.
int numberAfterLetter(const char* answer, int fallback) {
  // "G 12" gives 12 and a bare "L" the fallback. A minus sign is not skipped, so "L -5" gives -5,
  // which the caller ignores.
  const char* p = answer + 1;
  while (*p == ' ' || *p == ':' || *p == ',' || *p == '\t' || *p == '\n') ++p;
  if (*p == '\0') return fallback;
  return atoi(p);
}

}  // namespace

// Copies the part of text that fits into width columns, leaving out the first start characters.
// The start counts characters, the width counts columns. A text that ends before start yields a
// single blank.
char* FitStringToScreenSize(char* out, const char* text, int start, int width) {
  out[0] = '\0';
  if (text == nullptr) return out;
  const char* p = text;
  for (int i = 0; i < start; ++i) {
    if (*p == '\0') {
      strcpy(out, " ");
      return out;
    }
    p = CharAdv(p);
  }
  size_t used = 0;
  int columns = 0;
  while (*p != '\0') {
    const char* next = CharAdv(p);
    size_t bytes = static_cast<size_t>(next - p);
    int cost = bytes > 1 ? 2 : 1;
    // A character is never split: of three double-width characters, width 5 takes two (4 columns),
    // since the third would need 6.
    if (columns + cost > width) break;
    memcpy(out + used, p, bytes);
    used += bytes;
    columns += cost;
    p = next;
  }
  out[used] = '\0';
  return out;
}

// Line numbers start at 1, and a line outside the list is ignored. Action 0 clears the mark, 1
// sets it, 2 toggles it.
void pkHighlightEntry(pickTextEntry* entries, uint32_t count, int line, int action) {
  if (entries == nullptr || line < 1 || static_cast<uint32_t>(line) > count) return;
  pickTextEntry& e = entries[line - 1];
  if (action == 0) e.selected = 0;
  else if (action == 1) e.selected = 1;
  else if (action == 2) e.selected = e.selected ? 0 : 1;
}

int ProcessAnswer(pickTextEntry* entries, uint32_t count, const char* answer, int singleSelect,
                  int previous) {
  int result = previous;
  long pending = -1;
  const char* p = answer;
  while (p != nullptr && *p != '\0') {
    while (*p != '\0' && isSeparator(*p)) ++p;
    if (*p == '\0') break;
    const char* end = p;
    while (*end != '\0' && !isSeparator(*end)) ++end;
    long number = atol(p);
    char ender = *end;
    if (ender == ':') {
      pending = number;
    } else if (ender == '+' || ender == '-') {
      // Without a start given by ':' the range is the one line itself.
      long from = pending >= 0 ? pending : number;
      // A range that reaches beyond the list is dropped whole: with 10 lines, "3:99+" marks
      // nothing.
      if (number > static_cast<long>(count) || from > static_cast<long>(count)) {
        result = 1;
      } else {
        for (long line = from; line <= number; ++line)
          pkHighlightEntry(entries, count, static_cast<int>(line), ender == '+' ? 1 : 0);
        pending = -1;
      }
    } else if (number > static_cast<long>(count)) {
      // A word that is no number reads as 0 and falls through both conditions without effect.
      result = 1;
    } else if (number >= 1) {
      // The other marks are cleared before the toggle, so picking a line that is already marked
      // leaves it marked.
      if (singleSelect)
        for (uint32_t i = 0; i < count; ++i) entries[i].selected = 0;
      if (!entries[number - 1].locked) pkHighlightEntry(entries, count, static_cast<int>(number), 2);
    }
    p = end;
  }
  return result;
}

int DisplayList(pickTextEntry* entries, uint32_t count, uint32_t first, int rows, int columns,
                int offset, pickHeader_t* header, int mode, int outOfRange) {
  // The caller must give at least 20 columns, because the widths below are reduced by 8 and
  // converted to unsigned.
  int width = columns < kMaxWidth ? columns : kMaxWidth;
  ClearScrn();
  printf("%s\n\n", fitted(header != nullptr ? header->title : "", 0, width).c_str());
  // The column heading moves sideways with the entries; the title stays.
  printf("     #    %s\n", fitted(header != nullptr ? header->columns : "", offset, width - 10).c_str());
  printf("        %s\n", std::string(static_cast<size_t>(width - 8), '-').c_str());
  int available = rows - 4;
  int drawn = 0;
  uint32_t index = first;
  // Draws rows - 8 lines and leaves the rest of the screen to the heading, the ruler and the
  // instructions. With rows 23 that is 15 lines.
  while (available > 4) {
    if (index < count) {
      printf("%c%5d. | %s\n", entries[index].selected ? 'x' : ' ', static_cast<int>(index + 1),
             fitted(entries[index].text, offset, width - 12).c_str());
      ++index;
    } else {
      // Blank rows fill a short page, so the ruler and the prompt stay at the same height.
      printf("        | \n");
    }
    --available;
    ++drawn;
  }
  printf("        %s\n", ruler().substr(static_cast<size_t>(offset), static_cast<size_t>(width - 8)).c_str());
  showInstructions(mode, width, outOfRange);
  fflush(stdout);
  // Blank rows are counted too: this is the page size by which D and U move.
  return drawn;
}

int ProcessPick(pickTextEntry* entries, uint32_t count, pickHeader_t* header, int mode,
                int singleSelect) {
  uint32_t first = 0;
  int offset = 0;
  int outOfRange = 0;
  for (;;) {
    int rows = 0, columns = 0;
    clcGetScreenSize(&rows, &columns);
    if ((mode == kScrollFsDelete || mode == kScrollFsQuery) && optionsP != nullptr &&
        optionsP->scrollPrompt) {
      int lines = static_cast<int>(count);
      if (optionsP->scrollLines < lines) lines = optionsP->scrollLines;
      // Nine more than the lines wanted: one goes off in the call below and eight in DisplayList,
      // so 12 lines give rows 21 and 12 lines drawn.
      rows = lines + 9;
    }
    // At 10 rows one entry line is still drawn. A smaller screen answers 0, the same as a cancel.
    if (columns < 20 || rows < 10) {
      nlprintf(1828);
      return 0;
    }
    int drawn = DisplayList(entries, count, first, rows - 1, columns, offset, header, mode, outOfRange);
    // The notice has been drawn once and goes away unless the next answer is out of range again.
    outOfRange = 0;
    char answer[kAnswerSize + 1];
    {
      // An operation may hold the terminal in its polling mode, whose reads
      // never wait: the answer is read as a whole line.
      cli::CookedInput cooked;
      ReadAnswer(answer, kAnswerSize);
    }
    // No answer can come any more: the pick is cancelled.
    if (answer[0] == '\0' && feof(stdin)) return 0;
    char command = static_cast<char>(toupper(static_cast<unsigned char>(answer[0])));
    switch (command) {
      case '+':
        // Marks each line even under single selection, so a caller that wants one line has to
        // count the marks.
        if (mode == kScrollStandard)
          for (uint32_t i = 0; i < count; ++i) entries[i].selected = 1;
        break;
      case '-':
        if (mode == kScrollStandard)
          for (uint32_t i = 0; i < count; ++i) entries[i].selected = 0;
        break;
      case 'D':
        // With 40 lines and 15 drawn, the first line goes from 0 to 15 to 30 and then stays, as 45
        // is past the end.
        if (first + static_cast<uint32_t>(drawn) < count) first += static_cast<uint32_t>(drawn);
        break;
      case 'U':
        // Compared before subtracting, because the unsigned difference would wrap around below
        // zero.
        first = first > static_cast<uint32_t>(drawn) ? first - static_cast<uint32_t>(drawn) : 0;
        break;
      case 'T':
        if (mode == kScrollStandard) first = 0;
        break;
      case 'B':
        // The condition also makes sure that count exceeds drawn, so the subtraction stays
        // positive: 40 lines with 15 drawn start at 25.
        if (mode == kScrollStandard && first + static_cast<uint32_t>(drawn) < count)
          first = count - static_cast<uint32_t>(drawn);
        break;
      case 'G':
        if (mode == kScrollStandard) {
          int n = numberAfterLetter(answer, 0);
          // The user counts from 1, the view from 0. A missing or out-of-range number leaves the
          // view where it is.
          if (n > 0 && static_cast<uint32_t>(n) <= count) first = static_cast<uint32_t>(n - 1);
        }
        break;
      case 'L': {
        int n = numberAfterLetter(answer, kShift);
        if (n >= 0) offset = offset > n ? offset - n : 0;
        break;
      }
      case 'R': {
        int n = numberAfterLetter(answer, kShift);
        if (n >= 0) offset = offset + n > kMaxOffset ? kMaxOffset : offset + n;
        break;
      }
      case 'O':
        // In kScrollVssComponents mode accepting answers 2 instead of 1.
        return mode == kScrollVssComponents ? 2 : 1;
      case 'C':
      case 'Q':
        return 0;
      case 'E':
        if (mode == kScrollKelbaseDb || mode == kScrollVssVersions) return 2;
        break;
      default:
        // In kScrollFsQuery mode numbers have no effect: that list can be looked at but not
        // marked.
        if (mode != kScrollFsQuery)
          outOfRange = ProcessAnswer(entries, count, answer, singleSelect, 0);
        break;
    }
  }
}

void DeletePickArray(pickTextEntry* entries, uint32_t count) {
  if (entries == nullptr) return;
  // The first entry without text ends the loop, so the entries must have been filled from the
  // front.
  for (uint32_t i = 0; i < count && entries[i].text != nullptr; ++i)
    vltFree(entries[i].text, __FILE__, __LINE__);
  vltFree(entries, __FILE__, __LINE__);
}

// The out buffer must hold kPickHeaderSize bytes. It is left empty when the message cannot be
// built, and a longer text is cut.
void pkHeaderText(int msgNum, char* out, const char* insert) {
  out[0] = '\0';
  char* text = nullptr;
  if ((insert != nullptr ? nlMessage(text, msgNum, insert) : nlMessage(text, msgNum)) == nullptr)
    return;
  snprintf(out, kPickHeaderSize, "%s", text);
  vltFree(text, __FILE__, __LINE__);
  size_t n = strlen(out);
  while (n > 0 && out[n - 1] == '\n') out[--n] = '\0';
}

bool pkSetEntryText(pickTextEntry* entry, const char* text) {
  size_t n = strlen(text) + 1;
  // The pointer is overwritten, so the entry must not own a text yet. On failure it stays null,
  // which DeletePickArray takes as the end of the filled entries.
  entry->text = static_cast<char*>(vltMalloc(n, __FILE__, __LINE__));
  if (entry->text == nullptr) return false;
  memcpy(entry->text, text, n);
  return true;
}
