/*
 * Turns a typed line into one small number for the caller. CheckResp fetches a message's response
 * letters, then loops: ReadAnswer takes a line from standard input, the letters are tried in
 * catalogue order, and a line that matches none brings the retry message and another read.
 * Positions count from 1, free answers start at 256 and numbers come back negated. PromptYN prints
 * its question and goes through the same loop.
 */
#include "libraries/console/console_prompts.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/core/tracked_memory.h"
#include "common/messages/message_catalog.h"
#include "common/messages/message_output.h"

namespace {

constexpr int kLineLimit = 79;
constexpr int kAnswerLimit = 81;
constexpr int kMsgRetry = 11165;
constexpr int kMsgYesNo = 11166;
constexpr int kMsgNewlineName = 11292;

// The letters as the retry message shows them: ", " between them, a newline
// letter as the text of message 11292.
std::string displayList(const char* letters) {
  std::string list;
  for (const char* p = letters; *p != '\0'; ++p) {
    if (!list.empty()) list += ", ";
    if (*p == '\n') {
      char* text = nullptr;
      if (nlMessage(text, kMsgNewlineName) != nullptr) {
        std::string word = text;
        while (!word.empty() && (word.back() == '\n' || word.back() == ' ')) word.pop_back();
        list += word;
        vltFree(text, __FILE__, __LINE__);
      } else {
        list += "Enter";
      }
    } else {
      list += *p;
    }
  }
  return list;
}

}  // namespace

void ReadAnswer(char* answer, int n) {
  // Room for 79 characters, the line end and the NUL; a full buffer without a line end means that
  // the rest is still to be read.
  char line[kLineLimit + 2];
  if (answer == nullptr || n < 0) return;
  answer[0] = '\0';
  if (fgets(line, sizeof line, stdin) == nullptr) return;
  size_t length = strlen(line);
  if (length > 0 && line[length - 1] == '\n') {
    line[--length] = '\0';
  } else if (length == sizeof line - 1) {
    // The rest of an over-long line is no part of the next answer.
    int c;
    while ((c = getchar()) != EOF && c != '\n') {
    }
  }
  const char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  size_t keep = strnlen(p, static_cast<size_t>(n));
  memcpy(answer, p, keep);
  answer[keep] = '\0';
}

int Num2Int(const char* text, int* value) {
  if (text == nullptr || value == nullptr || *text == '\0') return 1;
  // strtol alone would accept leading blanks and a sign, so a digit is asked for first.
  if (!isdigit(static_cast<unsigned char>(*text))) return 1;
  errno = 0;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0 || v > INT_MAX) return 1;
  *value = static_cast<int>(v);
  return 0;
}

int CheckResp(int msgNum, char* freeAnswer) {
  fflush(stdout);
  char letters[kNlsMaxResponse + 2] = {};
  if (nlresponse(msgNum, letters) != 0 || letters[0] == '\0') return 0;
  for (char* p = letters; *p != '\0'; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  std::string shown = displayList(letters);
  for (;;) {
    char answer[kAnswerLimit + 1];
    // A last line without a line end is still matched, because end of input is looked at only
    // after the letters.
    ReadAnswer(answer, kAnswerLimit);
    size_t length = strlen(answer);
    // Letters are tried in order: a digit that is itself a letter wins over a later # and gives
    // its position.
    for (int i = 0; letters[i] != '\0'; ++i) {
      char letter = letters[i];
      if (length == 1 && toupper(static_cast<unsigned char>(answer[0])) == letter) return i + 1;
      if (letter == '\n' && length == 0) return i + 1;
      if (letter == '*') {
        // Copied without a length check: 82 bytes, the size of answer, are enough. An empty answer
        // then returns exactly 256.
        if (freeAnswer != nullptr) strcpy(freeAnswer, answer);
        return 256 + static_cast<unsigned char>(answer[0]);
      }
      if (letter == '#' && isdigit(static_cast<unsigned char>(answer[0]))) {
        int number = 0;
        if (Num2Int(answer, &number) == 0) return -number;
        break;
      }
    }
    // No answer can come any more: asking again would never end.
    if (feof(stdin)) return 0;
    nlprintf(kMsgRetry, shown.c_str());
    fflush(stdout);
  }
}

int PromptYN(void) {
  nlprintf(kMsgYesNo);
  fflush(stdout);
  return CheckResp(kMsgYesNo) == 1 ? 1 : 0;
}
