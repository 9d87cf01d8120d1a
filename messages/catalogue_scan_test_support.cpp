/*
 * Parses the text of a gencat message catalogue and, separately, scans C++ source for calls that
 * pass a message number, so that tests can compare the two. checkSource turns the catalogue text
 * into message bodies by number and a list of problems; messageCalls blanks comments, finds known
 * function names and splits their arguments into a number and inserts. insertMismatch joins both
 * sides: it reads the conversions of a body and holds them against the inserts of one call,
 * returning an empty string when they agree. The scanning works on plain text without a compiler,
 * so an argument whose type the text does not show counts as fitting. The functions share no
 * mutable state, and faults in a catalogue entry or an insert come back as text instead of
 * stopping the scan.
 */
#include "messages/catalogue_scan_test_support.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace catalogue_scan {

namespace {

// Counts decoded bytes of the whole entry: identifier, severity letter, \001, body and response
// letters. The problem texts in checkSource spell out 2303 and 14 themselves, so a new limit has
// to be changed there too.
constexpr size_t kMaxEntryBytes = 2303;
constexpr size_t kMaxResponse = 14;

// gencat's escapes: \n \t \v \b \r \f \\ \" and one to three octal digits.
bool decode(const std::string& quoted, std::string* out, std::string* problem) {
  // On failure out holds what was decoded up to the fault, so callers must look at the result
  // before using it.
  out->clear();
  for (size_t i = 0; i < quoted.size(); ++i) {
    char c = quoted[i];
    // The entry pattern in checkSource matches greedily up to the last quote of the line, so a
    // stray quote in the middle arrives here as part of the text.
    if (c == '"') {
      *problem = "unescaped quote inside the text";
      return false;
    }
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (++i == quoted.size()) {
      *problem = "text ends in a backslash";
      return false;
    }
    c = quoted[i];
    const char* simple = strchr("ntvbrf\\\"", c);
    // strchr also finds the terminating NUL of its list, so a NUL after the backslash has to be
    // excluded or it would index past the last real value.
    if (simple != nullptr && c != '\0') {
      static const char kValues[] = "\n\t\v\b\r\f\\\"";
      // The two strings run in parallel: 't' is at index 1 of the letters, and index 1 of kValues
      // is the tab. An escape added to one must be added to the other at the same place.
      out->push_back(kValues[simple - "ntvbrf\\\""]);
      continue;
    }
    if (c < '0' || c > '7') {
      *problem = std::string("unknown escape \\") + c;
      return false;
    }
    int value = 0;
    // Stops after three digits, so \0012 gives the byte 1 followed by the character '2', while \12
    // followed by a letter gives 10, a line feed.
    for (int n = 0; n < 3 && i < quoted.size() && quoted[i] >= '0' && quoted[i] <= '7'; ++n, ++i)
      value = value * 8 + (quoted[i] - '0');
    // The digit loop leaves i one past the last digit; stepping back lets the increment of the
    // outer loop land on the next unread character.
    --i;
    if (value > 0x7F) {
      *problem = "escape above \\177: write the character itself, in UTF-8";
      return false;
    }
    out->push_back(static_cast<char>(value));
  }
  return true;
}

// Checks lead and continuation bytes. For C3 A9, the lead gives n = 1 and A9 must have the top
// bits 10; the step is then two bytes.
bool validUtf8(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    // Refuses a continuation byte standing as a lead, the leads C0 and C1, which could only encode
    // ASCII in two bytes, and a sequence cut off by the end of the text.
    if (n == 0 || c < 0xC2 || i + n >= bytes.size()) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

// A text that says only that something failed and names a number in place
// of the cause ("... failed (condition 1234).").
bool isPlaceholder(const std::string& body) {
  static const std::regex placeholder(R"(\(condition \d+\))");
  return std::regex_search(body, placeholder);
}

}  // namespace

// A file that cannot be opened gives an empty string, not an error, so a caller that needs content
// has to check for it.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// VLT_SOURCE_DIR is a macro that no line here defines; the build has to supply it as the root of
// the source tree.
std::filesystem::path sourceDir() { return VLT_SOURCE_DIR; }

std::filesystem::path catalogueSource() { return sourceDir() / "messages" / "vltclientV3.msg"; }

// Reads printf conversions in their fixed order: flags, width, precision, length, letter.
// "%-*.*ld" gives stars = 2, length "ld" without its last letter, that is "l", and letter 'd'. On
// failure out keeps the conversions found before the bad one.
bool conversionsOf(const std::string& body, std::vector<Conversion>* out, std::string* problem) {
  out->clear();
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '%') continue;
    size_t j = i + 1;
    // "%%" prints a percent sign and reads no argument; moving i to the second '%' keeps that one
    // from starting a conversion.
    if (j < body.size() && body[j] == '%') {
      i = j;
      continue;
    }
    Conversion c;
    while (j < body.size() && strchr("-+ #0'", body[j]) != nullptr) ++j;
    // Serves width and precision alike. Digits are passed over, but a '*' is counted because it
    // takes an int argument of its own ahead of the value.
    auto digitsOrStar = [&] {
      while (j < body.size() && (isdigit(static_cast<unsigned char>(body[j])) || body[j] == '*')) {
        if (body[j] == '*') ++c.stars;
        ++j;
      }
    };
    digitsOrStar();
    if (j < body.size() && body[j] == '.') ++j;
    digitsOrStar();
    while (j < body.size() && strchr("hlLqjzt", body[j]) != nullptr) c.length.push_back(body[j++]);
    if (j >= body.size() || strchr("diouxXcspeEfgGaA", body[j]) == nullptr) {
      *problem = "a '%' that starts no conversion";
      return false;
    }
    c.letter = body[j];
    out->push_back(c);
    i = j;
  }
  return true;
}

// A conversion reads its value plus one int for each star, so "%*.*s" counts 3 and "%s %d" counts
// 2.
int argumentsRead(const std::vector<Conversion>& conversions) {
  int n = 0;
  for (const Conversion& c : conversions) n += c.stars + 1;
  return n;
}

// Goes through the text line by line. Some faults end the work on an entry, others are noted and
// the checks go on, so one line can yield several problems, and an entry with a problem may still
// have a body in the result.
Checked checkSource(const std::string& text) {
  Checked result;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  // Starts below zero so that a first entry numbered 0 is accepted.
  int last = -1;
  bool inSet = false;
  static const std::regex entry(R"re(^(\d+) "(.*)"$)re");
  auto problem = [&](const std::string& what) {
    result.problems.push_back("line " + std::to_string(lineNo) + ": " + what + ": " + line);
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty()) continue;
    if (line[0] == '$') {
      if (line == "$set 1") {
        if (inSet) problem("a second $set");
        inSet = true;
      } else if (line.rfind("$set", 0) == 0) {
        problem("only set 1 is used");
      } else if (line != "$quote \"" && line != "$" && line.rfind("$ ", 0) != 0) {
        problem("unknown directive");
      }
      continue;
    }
    std::smatch m;
    // The whole line must match, so a trailing blank or carriage return after the closing quote
    // makes the entry a problem.
    if (!std::regex_match(line, m, entry)) {
      problem("not of the form NNNN \"text\"");
      continue;
    }
    if (!inSet) problem("entry before $set 1");
    int number = std::stoi(m[1].str());
    if (number <= last) problem("number not above the one before");
    // Taken over even when the number was out of order: for 5, 3, 4 the 3 is reported and the 4 is
    // not, since it is compared with 3.
    last = number;
    // Recorded before the text is checked, so numbers can hold a message that has no body because
    // its text was refused further down.
    result.numbers.insert(number);
    if (m[2].str().find("\\000") != std::string::npos) {
      problem("\\000 cuts the text");
      continue;
    }
    std::string bytes, why;
    if (!decode(m[2].str(), &bytes, &why)) {
      problem(why);
      continue;
    }
    char id[16];
    // Pads to four digits at least: 42 gives VLM0042 and 20115 gives VLM20115. The length
    // therefore varies, and the offsets below are counted from idLen.
    snprintf(id, sizeof id, number < 10000 ? "VLM%04d" : "VLM%05d", number);
    const size_t idLen = strlen(id);
    if (number > 65535) problem("number above 65535");
    if (bytes.compare(0, idLen, id) != 0) {
      problem(std::string("identifier is not ") + id);
      continue;
    }
    // The size test comes first and covers the letter, the blank and \001, so the indexing here
    // and below stays inside the text. An empty body passes. The NUL test is needed because strchr
    // would find the end of its list.
    if (bytes.size() < idLen + 3 || strchr("ZTRKIWESLM", bytes[idLen]) == nullptr ||
        bytes[idLen] == '\0') {
      problem("no severity letter after the number");
      continue;
    }
    if (bytes[idLen + 1] != ' ' || bytes[idLen + 2] != '\001') {
      problem("the letter is not followed by a blank and \\001");
      continue;
    }
    if (bytes.size() > kMaxEntryBytes) problem("longer than 2303 bytes");
    if (!validUtf8(bytes)) problem("not UTF-8 text");
    // The spelling \000 was refused before decoding; this finds the shorter forms \0 and \00 and a
    // raw NUL byte.
    if (bytes.find('\0') != std::string::npos) problem("holds a NUL");
    if (bytes.find('\020') != std::string::npos) problem("holds \\020 in a plain body");
    std::string body = bytes.substr(idLen + 3);
    size_t mark = body.find('\022');
    // The body is cut at \022, so "Continue?\022YN" is stored as "Continue?" with the response
    // "YN". Cutting before conversionsOf runs keeps the response letters out of the conversions.
    if (mark != std::string::npos) {
      std::string response = body.substr(mark + 1);
      if (response.size() > kMaxResponse || response.find('\022') != std::string::npos)
        problem("response letters: at most 14 after one \\022 at the end");
      body.resize(mark);
    }
    std::vector<Conversion> conversions;
    if (!conversionsOf(body, &conversions, &why)) problem(why);
    if (isPlaceholder(body)) problem("a placeholder in place of the message's own text");
    // Stored even if the conversions were faulty; insertMismatch parses the body again and returns
    // the same problem. A number that occurs twice keeps the later body.
    result.bodies[number] = body;
  }
  return result;
}

namespace {

// The message and log functions and the wrappers that hand their inserts on:
// where the number stands among the arguments, and where the inserts begin
// (-1: no inserts, or a va_list).
struct CallShape {
  const char* name;
  int numberAt;
  int insertsAt;
};

// Positions count from 0. For trNlsLogPrintf the number is the fourth argument and inserts start
// at the fifth; psLogNlsMsg has two further arguments between its number and its inserts. A
// function that is not listed is passed over by the scan, so a new wrapper needs a row to be
// checked.
constexpr CallShape kShapes[] = {
    {"nlprintf", 0, 1},       {"nlapimsg", 0, -1},      {"psLogNlsMsg", 0, 3},
    {"nlGetMsgSev", 0, -1},   {"nlresponse", 0, -1},    {"nlfprintf", 1, 2},
    {"nlvfprintf", 1, -1},    {"nlMessage", 1, 2},      {"nlsprintf", 1, 2},
    {"nlvsprintf", 1, -1},    {"nlEngsprintf", 1, 2},   {"nlEngvsprintf", 1, -1},
    {"nlLogMessage", 1, 2},   {"nlLogsprintf", 1, 2},   {"nlLogvsprintf", 1, -1},
    {"trNlsPrintf", 2, 3},    {"trNlsLogPrintf", 3, 4}, {"clErrPrintf", 0, 1},
    {"suNlprintf", 0, 1},     {"suNlfprintf", 1, 2},    {"suNlsprintf", 1, 2},
    {"cuLogEvent", 2, 3},     {"OutMsg", 1, 2},         {"outMsg", 1, 2},
    {"reportMessage", 1, 2},  {"logMessage", 0, 1},     {"msgText", 0, 1},
    {"message", 0, 1},        {"say", 1, 2},            {"shownLength", 0, 1},
    {"report", 1, 2},         {"show", 1, 2},
};

// Compares whole names, so the order of the rows does not matter. The pointer leads into the
// static table, and null means the name is of no interest.
const CallShape* shapeOf(const std::string& name) {
  for (const CallShape& s : kShapes)
    if (name == s.name) return &s;
  return nullptr;
}

bool identChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Moves i past a string or character literal that starts at i (raw strings
// included); returns false when there is none there.
bool skipLiteral(const std::string& code, size_t* i) {
  // The caller must pass an index inside the text. On success the index may end up beyond the end
  // of the text, so callers compare it with the size before reading on.
  size_t p = *i;
  if (code[p] == 'R' && p + 1 < code.size() && code[p + 1] == '"') {
    size_t open = code.find('(', p);
    if (open == std::string::npos) return false;
    // Rebuilds the closing mark from the delimiter: a raw string opened with the delimiter re ends
    // at a parenthesis, re and a quote, so quotes and plain parentheses inside do not end it.
    std::string close = ")" + code.substr(p + 2, open - p - 2) + "\"";
    size_t end = code.find(close, open);
    *i = end == std::string::npos ? code.size() : end + close.size();
    return true;
  }
  if (code[p] != '"' && code[p] != '\'') return false;
  char quote = code[p++];
  while (p < code.size() && code[p] != quote) {
    if (code[p] == '\\') ++p;
    // An ordinary literal does not run past its line, so an unpaired quote hides the rest of that
    // line and the scan resumes on the next.
    if (code[p] == '\n') break;
    ++p;
  }
  *i = p + 1;
  return true;
}

// The code with comments turned into blanks (newlines kept, literals kept).
std::string withoutComments(const std::string& code) {
  // Blanking in place keeps every offset and newline, which lets messageCalls count line numbers
  // on the result.
  std::string out = code;
  for (size_t i = 0; i < out.size();) {
    size_t at = i;
    // Literals are passed over first, so two slashes inside a string are not taken for a comment.
    if (skipLiteral(out, &i) && i > at) continue;
    if (out.compare(i, 2, "//") == 0) {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (out.compare(i, 2, "/*") == 0) {
      size_t end = out.find("*/", i + 2);
      end = end == std::string::npos ? out.size() : end + 2;
      for (; i < end; ++i)
        if (out[i] != '\n') out[i] = ' ';
    } else {
      ++i;
    }
  }
  return out;
}

// The top-level arguments of the call whose '(' is at open; false when the
// call is not closed.
bool splitArguments(const std::string& code, size_t open, std::vector<std::string>* args) {
  // Starts on the opening parenthesis, which brings depth to 1. In "(a, g(b, c))" the first comma
  // is at depth 1 and ends "a"; the second is at depth 2 and stays inside "g(b, c)".
  args->clear();
  int depth = 0;
  size_t start = open + 1;
  for (size_t i = open; i < code.size();) {
    char c = code[i];
    // An R directly after an identifier character belongs to a longer name, so it does not open a
    // raw string.
    if ((c == '"' || c == '\'') || (c == 'R' && i + 1 < code.size() && code[i + 1] == '"' &&
                                    (i == 0 || !identChar(code[i - 1])))) {
      skipLiteral(code, &i);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) {
        std::string last = trim(code.substr(start, i - start));
        // An empty pair of parentheses gives no arguments, but an empty piece after a comma is
        // kept as an argument.
        if (!last.empty() || !args->empty()) args->push_back(last);
        return true;
      }
    } else if (c == ',' && depth == 1) {
      args->push_back(trim(code.substr(start, i - start)));
      start = i + 1;
    } else if (c == ';' && depth == 1) {
      return false;
    }
    ++i;
  }
  return false;
}

bool isDecimal(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The kind of an argument, as far as its text shows it: 's' a narrow string,
// 'S' a wide string, 'i' an int, 'l' a long, 'L' a long long, 'c' a
// character, 'f' a double, 'p' a null pointer, 0 unknown.
char kindOf(const std::string& arg) {
  // Group 2 holds the l suffix whose length picks the kind: 12 gives 'i', 3UL gives 'l' and 4LL
  // gives 'L'. The u may stand on either side and does not change the kind.
  static const std::regex integer(R"(^-?(?:0[xX][0-9a-fA-F]+|\d+)([uU]?)([lL]{0,2})[uU]?$)");
  static const std::regex real(R"(^-?\d+\.\d*(?:[eE][-+]?\d+)?$)");
  if (arg.empty()) return 0;
  if (arg[0] == '"' || arg.rfind("u8\"", 0) == 0 || arg.rfind("R\"", 0) == 0 ||
      arg == "__FILE__" || arg == "__func__")
    return 's';
  if (arg.rfind("L\"", 0) == 0) return 'S';
  if (arg.size() > 8 && arg.compare(arg.size() - 8, 8, ".c_str()") == 0) return 's';
  if (arg[0] == '\'') return 'c';
  if (arg == "__LINE__") return 'i';
  if (arg == "nullptr" || arg == "NULL") return 'p';
  std::smatch m;
  if (std::regex_match(arg, m, integer)) {
    size_t ls = m[2].length();
    return ls == 0 ? 'i' : ls == 1 ? 'l' : 'L';
  }
  if (std::regex_match(arg, real)) return 'f';
  return 0;
}

// Whether an argument of that kind may fill the conversion.
bool kindFits(char kind, const Conversion& c) {
  // A character passed through variable arguments is promoted to int, so %c and %d take the same
  // kinds.
  const bool integer = strchr("diouxXc", c.letter) != nullptr;
  switch (kind) {
    case 's': return c.letter == 's' && c.length.empty();
    case 'S': return (c.letter == 's' && c.length == "l") || c.letter == 'S';
    case 'i':
    case 'c': return integer && (c.length.empty() || c.length == "h" || c.length == "hh");
    // Lengths must agree exactly, because variable arguments are not converted: a long read by %d
    // is a mismatch even where both types have the same size.
    case 'l': return integer && c.length == "l";
    case 'L': return integer && (c.length == "ll" || c.length == "q");
    case 'f': return strchr("eEfgGaA", c.letter) != nullptr && c.length.empty();
    case 'p': return c.letter == 's' || c.letter == 'p';
    // Kind 0 fits everything, so a plain variable name is never reported for its kind, only
    // through the insert count.
    default: return true;
  }
}

}  // namespace

std::vector<Call> messageCalls(const std::string& code) {
  std::vector<Call> calls;
  std::string text = withoutComments(code);
  // Message numbers named once in the file ("constexpr int kMsgX = 1234;").
  std::map<std::string, int> named;
  static const std::regex constant(
      R"(\bconstexpr\s+(?:int|unsigned|uint16_t|uint32_t|int32_t)\s+(kMsg\w+)\s*=\s*(\d+)\s*;)");
  // std::regex is slow: only a text that names such a constant is searched.
  if (text.find("constexpr") != std::string::npos && text.find("kMsg") != std::string::npos)
    for (std::sregex_iterator it(text.begin(), text.end(), constant), end; it != end; ++it)
      named[(*it)[1].str()] = std::stoi((*it)[2].str());
  for (size_t i = 0; i < text.size();) {
    // Remembers where the name starts, since i moves on before the line number is worked out.
    size_t at = i;
    if (skipLiteral(text, &i) && i > at) continue;
    if (!identChar(text[i]) || (i > 0 && identChar(text[i - 1]))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && identChar(text[end])) ++end;
    std::string name = text.substr(i, end - i);
    // Scanning goes on right after the name, not after the call, so a listed call nested among the
    // arguments of another is found as well.
    i = end;
    const CallShape* shape = shapeOf(name);
    if (shape == nullptr) continue;
    size_t open = end;
    while (open < text.size() && isspace(static_cast<unsigned char>(text[open]))) ++open;
    if (open >= text.size() || text[open] != '(') continue;
    std::vector<std::string> args;
    if (!splitArguments(text, open, &args)) continue;
    if (static_cast<int>(args.size()) <= shape->numberAt) continue;
    const std::string& numberArg = args[shape->numberAt];
    auto constantHit = named.find(numberArg);
    // Drops calls whose number is a variable or an expression, and also declarations, where the
    // first parameter reads like "int msgNum". Past this line constantHit is valid whenever the
    // argument is not decimal.
    if (!isDecimal(numberArg) && constantHit == named.end()) continue;
    Call call;
    call.function = name;
    call.number = isDecimal(numberArg) ? std::stoi(numberArg) : constantHit->second;
    call.takesInserts = shape->insertsAt >= 0;
    if (call.takesInserts)
      for (size_t k = shape->insertsAt; k < args.size(); ++k) call.inserts.push_back(args[k]);
    call.line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
    calls.push_back(call);
  }
  return calls;
}

std::string insertMismatch(const Call& call, const std::string& body) {
  // A va_list hides its contents, so there is nothing to compare.
  if (!call.takesInserts) return "";
  for (const std::string& insert : call.inserts)
    if (insert.find("...") != std::string::npos) return "";  // a pack passed on whole
  std::vector<Conversion> conversions;
  std::string why;
  if (!conversionsOf(body, &conversions, &why)) return why;
  const int read = argumentsRead(conversions);
  const int given = static_cast<int>(call.inserts.size());
  // Equal counts are what keep the indexing below in range, as k advances once for each argument
  // the text reads.
  if (read != given)
    return "the text reads " + std::to_string(read) + " inserts, the call passes " +
           std::to_string(given);
  size_t k = 0;
  for (const Conversion& c : conversions) {
    // Stars come before their value: for "%*.*s" with w, p, name, the first two inserts must be
    // ints or unknown, and name is then held against %s.
    for (int s = 0; s < c.stars; ++s, ++k) {
      char kind = kindOf(call.inserts[k]);
      if (kind != 0 && kind != 'i')
        return "insert " + std::to_string(k + 1) + " (" + call.inserts[k] +
               ") fills a '*' width";
    }
    if (!kindFits(kindOf(call.inserts[k]), c))
      return "insert " + std::to_string(k + 1) + " (" + call.inserts[k] +
             ") does not fit conversion %" + c.length + c.letter;
    ++k;
  }
  return "";
}

// Returns the files in the order the directory iterator gives them, which is unspecified, so
// callers should not rely on it.
std::vector<std::filesystem::path> scannedSources() {
  std::vector<std::filesystem::path> files;
  for (const char* top : {"common", "libraries", "programs", "plugins", "standins"}) {
    std::filesystem::path root = sourceDir() / top;
    if (!std::filesystem::exists(root)) continue;
    for (const auto& file : std::filesystem::recursive_directory_iterator(root)) {
      if (!file.is_regular_file()) continue;
      std::string name = file.path().filename().string();
      std::string ext = file.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      // Tests and their support code may hold sample calls with invented numbers or deliberately
      // wrong inserts, which would show up as mismatches.
      if (name.find("_test.cpp") != std::string::npos ||
          name.find("test_support") != std::string::npos)
        continue;
      files.push_back(file.path());
    }
  }
  return files;
}

}  // namespace catalogue_scan
