// The help viewer: the help file of the user's language (its table of
// contents read once), command sections and message explanations, paged on
// the console.
//
// Help file layout (UTF-8 lines of up to 1000 characters):
//   preamble       every line before the first one containing "1.0"
//   contents       from that line to the next whose first token is "1.0";
//                  each line: section number, first and second topic word
//   body           sections, each from the line whose first token is its
//                  number up to the next listed section
//   marker         the first line that begins with 50 '-'
//   messages       each from a line whose first token begins with the
//                  message identifier up to the next line holding 50 '-'
#include "programs/vltc/cli/help_viewer.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/messages/code_set.h"
#include "common/messages/message_output.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "libraries/console/console_errors.h"
#include "libraries/console/console_prompts.h"
#include "libraries/console/console_screen.h"

namespace {

// Looks up command sections and message explanations in a help text file and pages them on the
// console. Help keeps one helpObj in theHelp until HelpCleanup, so the open file, the contents and
// the offsets are reused by later calls. The order of the steps matters: InitHelp opens the file,
// DoTableOfContents sets bodyStart, and locateMessages searches from there. After that Help loops:
// a look-up fills lines, displayText shows them, and kLookAgain means that operands now holds the
// user's next request, where an empty list asks for the contents.
constexpr int kDone = 0;
constexpr int kQuit = 101;
constexpr int kNoMemory = 102;
constexpr int kLookAgain = 140;
constexpr int kReadError = 152;
constexpr int kNotFound = 630;
constexpr int kIncomplete = 631;
constexpr int kWordTooLong = 632;
constexpr int kNoMessages = 633;

constexpr size_t kLineMax = 1000;
constexpr size_t kWordMax = 64;
constexpr int kOperandSlots = 3;
// Closes the contents so that the last real section has a next number to stop at. It holds one
// token, so tocTokens rejects it and no topic can match it.
constexpr const char* kSentinel = "99.99.99";
const std::string kDashes(50, '-');

std::string firstToken(const std::string& line) {
  size_t a = line.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = line.find_first_of(" \t\r\n", a);
  return line.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// Section number and two topic words; quotes group words. False when the
// entry does not hold three tokens.
bool tocTokens(const std::string& line, std::string out[3]) {
  size_t i = 0;
  for (int t = 0; t < 3; ++t) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) return false;
    std::string token;
    // A quoted word may hold blanks: 3.2 "Query Backup" Options gives 3.2, Query Backup and
    // Options. A quote without its partner rejects the entry.
    if (line[i] == '"') {
      size_t end = line.find('"', i + 1);
      if (end == std::string::npos) return false;
      token = line.substr(i + 1, end - i - 1);
      i = end + 1;
    } else {
      size_t end = line.find_first_of(" \t", i);
      if (end == std::string::npos) end = line.size();
      token = line.substr(i, end - i);
      i = end;
    }
    out[t] = token;
  }
  return true;
}

// An empty prefix matches any text, so callers test for empty words where that matters.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// The language directory from LANG: letters, digits, '_', '-' and '@' only,
// so that LANG cannot lead the path elsewhere.
std::string languageDirectory() {
  const char* lang = getenv("LANG");
  if (lang == nullptr || *lang == '\0') return "EN_US";
  std::string value = lang;
  if (value == "C" || value == "POSIX") return "EN_US";
  // The one value with a directory in mixed case; other accepted names are put in upper case, so
  // de_DE.UTF-8 becomes DE_DE.
  if (value == "zh_TW.BIG5") return "Zh_TW";
  value = value.substr(0, value.find('.'));
  if (value.empty()) return "EN_US";
  for (char c : value)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '@')
      return "EN_US";
  return upper(value);
}

struct helpObj {
  std::string topic;
  std::vector<std::string> operands;
  std::vector<std::string> toc;
  std::vector<std::string> lines;
  std::string path;
  FILE* file = nullptr;
  // Offset of the first body line, taken before that line was read.
  long bodyStart = 0;
  // 0 means not searched for yet.
  long messagesStart = 0;
  bool messagesMissing = false;  // the end of the file stands for the messages part
  int rows = 0;
  int columns = 0;
  int pageSize = 0;
  // An empty stopNumber lets a section run to the messages part or the end of the file.
  std::string startNumber, stopNumber;

  ~helpObj() {
    if (file != nullptr) fclose(file);
  }

  int InitHelp();
  int DoTableOfContents();
  int locateMessages();
  int getTocStartStop();
  int DoHelpReference();
  int DoHelpForMessage();
  int displayText(const std::vector<std::string>& text);
  int handleNoTopic(int msgNum);
  int parseResponse(const std::string& answer);
  bool readLine(std::string* line);
  int storeLine(std::string line);
};

// Created by the first Help call and owned here until HelpCleanup.
helpObj* theHelp = nullptr;

bool helpControlled() { return TEST_HELPCONTROL.on != 0; }

bool helpObj::readLine(std::string* line) {
  line->clear();
  // Room for 1000 characters, the newline and the terminator, so a line of full length is read in
  // one go.
  char buffer[kLineMax + 2];
  if (fgets(buffer, sizeof buffer, file) == nullptr) return false;
  *line = buffer;
  // The rest of an over-long line is no line of its own.
  if (!line->empty() && line->back() != '\n' && !feof(file)) {
    // Reads and drops the remainder; otherwise the next call would return it as a line, and its
    // first word could pass for a section number.
    int c;
    while ((c = fgetc(file)) != EOF && c != '\n') {
    }
  }
  return true;
}

// Stores one line without its newline, converted to the local code set.
int helpObj::storeLine(std::string line) {
  // The newline goes first, then a carriage return, which clears both kinds of line end.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  try {
    // Without an open conversion handle the line is stored as it was read.
    if (psNlsInfo != nullptr && psHandleOpen(psNlsInfo->cdUtf8ToLocal)) {
      char converted[kLineMax + 1];
      size_t count = 0;
      int rc = psUTF8ToLocal(line.data(), line.size(), converted, sizeof converted, &count);
      if (rc != 0) return rc;
      line = converted;
    }
    lines.push_back(line);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  return 0;
}

int helpObj::InitHelp() {
  // The file stays open between calls, so the screen size is also read just once.
  if (file != nullptr) return 0;
  clUtGetScreenSize(&rows, &columns);
  // Ten rows are kept free: 24 rows give pages of 14 lines, and fewer than 12 rows are refused.
  pageSize = rows - 10;
  if (pageSize < 2) {
    clErrPrintf(1123);
    return -1;
  }
  std::string dir = optionsP != nullptr ? optionsP->dsDir : "";
  if (!dir.empty() && dir.back() != '/') dir += '/';
  const std::string language = languageDirectory();
  path = dir + language + "/vltc.hlp";
  if (language != "EN_US" && access(path.c_str(), R_OK) != 0) {
    clErrPrintf(1110, path.c_str());
    // path is replaced as well, so later messages name the file that is really in use.
    path = dir + "EN_US/vltc.hlp";
  }
  file = fopen(path.c_str(), "r");
  if (file == nullptr) {
    clErrPrintf(1110, path.c_str());
    return -1;
  }
  return 0;
}

int helpObj::DoTableOfContents() {
  // A filled contents list counts as complete and is not read again.
  if (!toc.empty()) return 0;
  rewind(file);
  std::string line;
  bool inToc = false;
  for (;;) {
    // Taken before the read, so that bodyStart can point at the beginning of the line that opens
    // the body.
    long position = ftell(file);
    if (!readLine(&line)) {
      if (ferror(file)) {
        clErrPrintf(1097);
        return kReadError;
      }
      // A partial list must not stay, or the next call would take it for the finished one.
      toc.clear();
      clErrPrintf(1187, path.c_str());
      return kIncomplete;
    }
    if (!inToc) {
      // The first line with "1.0" is itself an entry and is stored below. The next line whose
      // first token is "1.0" is the same section's heading in the body and ends the contents.
      if (line.find("1.0") == std::string::npos) continue;
      inToc = true;
    } else if (firstToken(line) == "1.0") {
      bodyStart = position;
      break;
    }
    while (!line.empty() && isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (!line.empty()) toc.push_back(line);
  }
  toc.push_back(kSentinel);
  return 0;
}

int helpObj::locateMessages() {
  // A failed search also leaves an offset behind, so later calls return 0 here and the notice
  // about missing messages appears once. messagesMissing still remembers the failure.
  if (messagesStart != 0) return 0;
  fseek(file, bodyStart, SEEK_SET);
  std::string line;
  while (readLine(&line)) {
    if (startsWith(line, kDashes)) {
      messagesStart = ftell(file);
      return 0;
    }
  }
  fseek(file, 0, SEEK_END);
  messagesStart = ftell(file);
  messagesMissing = true;
  return kNoMessages;
}

int helpObj::getTocStartStop() {
  const std::string first = upper(operands[0]);
  const std::string second = operands.size() > 1 ? upper(operands[1]) : "";
  bool numeric = isdigit(static_cast<unsigned char>(first[0])) != 0;
  size_t match = toc.size();
  for (size_t i = 0; i < toc.size(); ++i) {
    std::string t[3];
    if (!tocTokens(toc[i], t)) continue;
    std::string word1 = upper(t[1]), word2 = upper(t[2]);
    // Topic words may be shortened, and the first entry that fits wins: "Q F" finds Query
    // Filespace unless an earlier entry fits too.
    bool hit = startsWith(word1, first) && (second.empty() || startsWith(word2, second));
    // A section number has to match in full: 3.1 does not find 3.10.
    if (numeric && t[0] == first) hit = true;
    if (hit) {
      match = i;
      break;
    }
  }
  if (match == toc.size()) return kNotFound;
  std::string t[3];
  tocTokens(toc[match], t);
  startNumber = t[0];
  stopNumber.clear();
  // One topic word covers all the sections that follow with the same first word. With 3.1 Query
  // Backup, 3.2 Query Filespace and 4.0 Restore, "QUERY" starts at 3.1 and stops at 4.0; "QUERY
  // BACKUP" stops at 3.2.
  bool widen = !numeric && second.empty();
  for (size_t i = match + 1; i < toc.size(); ++i) {
    std::string next = firstToken(toc[i]);
    if (next.empty() || !isdigit(static_cast<unsigned char>(next[0]))) continue;
    std::string n[3];
    if (widen && tocTokens(toc[i], n) && startsWith(upper(n[1]), first)) continue;
    stopNumber = next;
    break;
  }
  return 0;
}

// Copies the text between the two numbers set by getTocStartStop into lines. The search starts at
// bodyStart, as the contents hold the same numbers and would match first.
int helpObj::DoHelpReference() {
  int rc = getTocStartStop();
  if (rc != 0) return rc;
  lines.clear();
  fseek(file, bodyStart, SEEK_SET);
  std::string line;
  bool found = false;
  while (readLine(&line)) {
    if (startsWith(line, kDashes)) break;
    if (firstToken(line) == startNumber) {
      found = true;
      break;
    }
  }
  if (!found) return kNotFound;
  // line already holds the section's heading, so it is stored before the next one is read.
  do {
    if (startsWith(line, kDashes)) break;
    if (!stopNumber.empty() && firstToken(line) == stopNumber) break;
    if ((rc = storeLine(line)) != 0) return rc;
  } while (readLine(&line));
  return 0;
}

int helpObj::DoHelpForMessage() {
  // Without a messages part, messagesStart is the end of the file and there is nothing to search.
  if (messagesStart == 0 || messagesMissing) return kNotFound;
  lines.clear();
  const std::string topicUpper = upper(operands[0]);
  std::vector<std::string> candidates;
  if (isdigit(static_cast<unsigned char>(topicUpper[0]))) {
    // A bare number is tried with each prefix and as typed, so 1079 can find VLM1079E. The
    // explanation that comes first in the file wins, whatever the order of the prefixes.
    for (const char* prefix : {"QNE", "QNR", "VLM"}) {
      std::string candidate = prefix + topicUpper;
      // The prefix takes three of the ten characters, so an operand that begins with a digit may
      // have at most seven.
      if (candidate.size() > 10) return kNotFound;
      candidates.push_back(candidate);
    }
  }
  candidates.push_back(topicUpper);
  fseek(file, messagesStart, SEEK_SET);
  std::string line;
  while (readLine(&line)) {
    std::string token = firstToken(line);
    bool hit = false;
    for (const std::string& c : candidates)
      if (!token.empty() && startsWith(token, c)) hit = true;
    if (!hit) continue;
    do {
      // An explanation ends at a line with the dashes anywhere in it, while the marker of the
      // messages part must begin with them.
      if (line.find(kDashes) != std::string::npos) break;
      if (int rc = storeLine(line); rc != 0) return rc;
    } while (readLine(&line));
    return 0;
  }
  return kNotFound;
}

// Takes up to two words from the answer and ignores the rest. A blank answer succeeds and leaves
// operands empty, which stands for the contents.
int helpObj::parseResponse(const std::string& answer) {
  std::vector<std::string> words;
  size_t i = 0;
  while (words.size() < 2) {
    i = answer.find_first_not_of(" \t", i);
    if (i == std::string::npos) break;
    size_t end = answer.find_first_of(" \t", i);
    std::string word = answer.substr(i, end == std::string::npos ? std::string::npos : end - i);
    if (word.size() > kWordMax) return kWordTooLong;
    words.push_back(word);
    if (end == std::string::npos) break;
    i = end;
  }
  // Assigned last, so a word that is too long leaves the former operands in place.
  operands = words;
  return 0;
}

int helpObj::displayText(const std::vector<std::string>& text) {
  bool redirected = clUtIsStdoutRedirected() != 0;
  int page = pageSize;
  // Under test control the page size is the controlled value less four, and prompting goes on
  // although the output is redirected.
  if (redirected) page = helpControlled() ? static_cast<int>(TEST_HELPCONTROL.value) - 4 : 999;
  if (page < 1) page = 1;
  if (text.empty()) return kQuit;
  size_t start = 0;
  for (;;) {
    if (!redirected) ClearScrn();
    size_t end = start + static_cast<size_t>(page);
    if (end > text.size()) end = text.size();
    for (size_t i = start; i < end; ++i) {
      printf("%s\n", text[i].c_str());
      fflush(stdout);
    }
    bool atEnd = end >= text.size();
    // Nobody can answer prompts for redirected output, so the viewer ends after this page.
    if (redirected && !helpControlled()) return kQuit;
    for (;;) {
      printf("\n");
      int msgNum = atEnd ? 11164 : 11162;
      nlprintf(msgNum);
      fflush(stdout);
      char answer[2560] = "";
      int choice = CheckResp(msgNum, answer);
      // No answer can come any more: HELP ends.
      if (feof(stdin) && (choice == 0 || answer[0] == '\0')) return kQuit;
      if (choice == 1) return kQuit;
      if (choice == 2 || (choice == 5 && !atEnd)) {
        if (!atEnd) start = end >= 3 ? end - 3 : 0;
        break;
      }
      if (choice == 3) {
        // Steps back by a page less the same three lines, 11 for a page of 14, and not past the
        // first line.
        size_t back = page > 3 ? static_cast<size_t>(page - 3) : 1;
        start = start > back ? start - back : 0;
        break;
      }
      // Choice 5 turns the page while there is more text; at the end it leads to the contents, as
      // choice 4 does.
      if (choice == 4 || choice == 5) {
        operands.clear();
        return kLookAgain;
      }
      std::string typed = answer;
      if (parseResponse(typed) == 0 && !operands.empty()) {
        topic = operands[0];
        return kLookAgain;
      }
      // Stays in the inner loop: the prompt is repeated without drawing the page again.
      clErrPrintf(1185, typed.c_str());
    }
  }
}

// Shows the message and reads what to do next: 1 or the end of the input leaves, 4 leads to the
// contents, and other text becomes the new operands. A word that is too long also ends HELP.
int helpObj::handleNoTopic(int msgNum) {
  clErrPrintf(msgNum, topic.c_str());
  topic.clear();
  if (clUtIsStdoutRedirected() && !helpControlled()) return kDone;
  char answer[2560] = "";
  ReadAnswer(answer, sizeof answer - 1);
  std::string typed = answer;
  if (typed.empty() && feof(stdin)) return kDone;
  if (typed == "1") return kDone;
  if (typed == "4") {
    operands.clear();
    return kLookAgain;
  }
  if (parseResponse(typed) != 0) {
    clErrPrintf(1185, typed.c_str());
    return kDone;
  }
  return kLookAgain;
}

// Separates message numbers from sections: 1079 and VLM1079E are messages, 3.2 is a section
// because of its point, and VLM alone is a topic word.
bool isMessageId(const std::string& operand) {
  std::string u = upper(operand);
  for (const char* prefix : {"QNR", "QNE", "VLM"})
    if (startsWith(u, prefix) && u.size() > 3 && isdigit(static_cast<unsigned char>(u[3])))
      return true;
  return isdigit(static_cast<unsigned char>(u[0])) && u.find('.') == std::string::npos;
}

}  // namespace

int Help(int /*mode*/, int count, char** operandList) {
  if (theHelp == nullptr) {
    theHelp = new (std::nothrow) helpObj();
    if (theHelp == nullptr) {
      ProcessError2(kNoMemory, nullptr, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
      return -1;
    }
  }
  helpObj& help = *theHelp;
  // A failed start leaves theHelp in place with no open file, so the next call tries again.
  if (help.InitHelp() != 0) return -1;
  int rc = help.DoTableOfContents();
  if (rc == kNoMemory) ProcessError2(kNoMemory, nullptr, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
  if (rc != 0) return -1;
  // When the messages part is missing the user is told first and may leave; kDone then keeps the
  // loop below from running.
  rc = help.locateMessages() != 0 ? help.handleNoTopic(1186) : kLookAgain;
  // Only three operand places exist: the rest are not looked at.
  help.operands.clear();
  for (int i = 0; i < count && i < kOperandSlots; ++i) {
    const char* operand = operandList != nullptr && operandList[i] != nullptr ? operandList[i] : "";
    if (strlen(operand) > kWordMax) {
      clErrPrintf(1185, operand);
      return 0;
    }
    help.operands.push_back(operand);
  }
  while (rc == kLookAgain) {
    if (help.operands.empty()) {
      // The last entry is the sentinel, which DoTableOfContents always adds, so it is left out and
      // end() - 1 is valid.
      std::vector<std::string> shown(help.toc.begin(), help.toc.end() - 1);
      rc = help.displayText(shown);
      continue;
    }
    help.topic = help.operands[0];
    int found;
    if (help.operands.size() == 1 && isMessageId(help.operands[0])) {
      found = help.DoHelpForMessage();
    } else {
      if (help.operands.size() >= 2) help.topic = help.operands[0] + " " + help.operands[1];
      found = help.DoHelpReference();
    }
    switch (found) {
      case kDone: rc = help.displayText(help.lines); break;
      case kNotFound: rc = help.handleNoTopic(11488); break;
      case kIncomplete:
        clErrPrintf(1187, help.path.c_str());
        return -1;
      case kWordTooLong:
        clErrPrintf(1185, help.topic.c_str());
        return 0;
      case kNoMemory:
        ProcessError2(kNoMemory, nullptr, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
        return kNoMemory;
      default:
        // Covers the remaining codes, such as a failed conversion in storeLine.
        return -1;
    }
  }
  // Quitting is a normal end, so 101 is turned into 0.
  return rc == kQuit ? 0 : rc;
}

// Closes the file through the destructor. The pointer is cleared so that a later Help call builds
// a new viewer and reads LANG and the file afresh.
void HelpCleanup(void) {
  delete theHelp;
  theHelp = nullptr;
}

namespace cli {
// Makes the function of the unnamed namespace reachable from other source files.
std::string helpLanguageDirectory() { return languageDirectory(); }
}  // namespace cli
