// The registry rules of messages/README.md, checked over vltclientV3.msg and
// over the sources: every entry has the registry's form, and every message
// number passed as a literal to the message and log functions has an entry.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxEntryBytes = 2303;
constexpr size_t kMaxResponse = 14;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// gencat's escapes: \n \t \v \b \r \f \\ \" and one to three octal digits.
bool decode(const std::string& quoted, std::string* out, std::string* problem) {
  out->clear();
  for (size_t i = 0; i < quoted.size(); ++i) {
    char c = quoted[i];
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
    if (simple != nullptr && c != '\0') {
      static const char kValues[] = "\n\t\v\b\r\f\\\"";
      out->push_back(kValues[simple - "ntvbrf\\\""]);
      continue;
    }
    if (c < '0' || c > '7') {
      *problem = std::string("unknown escape \\") + c;
      return false;
    }
    int value = 0;
    for (int n = 0; n < 3 && i < quoted.size() && quoted[i] >= '0' && quoted[i] <= '7'; ++n, ++i)
      value = value * 8 + (quoted[i] - '0');
    --i;
    if (value > 0x7F) {
      *problem = "escape above \\177: write the character itself, in UTF-8";
      return false;
    }
    out->push_back(static_cast<char>(value));
  }
  return true;
}

bool validUtf8(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    if (n == 0 || c < 0xC2 || i + n >= bytes.size()) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

// Whether the body (after the marker) is a printf format the builders take:
// every '%' starts "%%" or one conversion, and none is %n.
bool bodyIsFormat(const std::string& body, std::string* problem) {
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '%') continue;
    size_t j = i + 1;
    if (j < body.size() && body[j] == '%') {
      i = j;
      continue;
    }
    while (j < body.size() && strchr("-+ #0'", body[j]) != nullptr) ++j;
    while (j < body.size() && (isdigit(static_cast<unsigned char>(body[j])) || body[j] == '*')) ++j;
    if (j < body.size() && body[j] == '.') ++j;
    while (j < body.size() && (isdigit(static_cast<unsigned char>(body[j])) || body[j] == '*')) ++j;
    while (j < body.size() && strchr("hlLqjzt", body[j]) != nullptr) ++j;
    if (j >= body.size() || strchr("diouxXcspeEfgGaA", body[j]) == nullptr) {
      *problem = "a '%' that starts no conversion";
      return false;
    }
    i = j;
  }
  return true;
}

struct Checked {
  std::vector<std::string> problems;
  std::set<int> numbers;
};

// Checks the whole .msg text.
Checked checkSource(const std::string& text) {
  Checked result;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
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
    if (!std::regex_match(line, m, entry)) {
      problem("not of the form NNNN \"text\"");
      continue;
    }
    if (!inSet) problem("entry before $set 1");
    int number = std::stoi(m[1].str());
    if (number <= last) problem("number not above the one before");
    last = number;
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
    snprintf(id, sizeof id, number < 10000 ? "VLM%04d" : "VLM%05d", number);
    const size_t idLen = strlen(id);
    if (number > 65535) problem("number above 65535");
    if (bytes.compare(0, idLen, id) != 0) {
      problem(std::string("identifier is not ") + id);
      continue;
    }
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
    if (bytes.find('\0') != std::string::npos) problem("holds a NUL");
    if (bytes.find('\020') != std::string::npos) problem("holds \\020 in a plain body");
    std::string body = bytes.substr(idLen + 3);
    size_t mark = body.find('\022');
    if (mark != std::string::npos) {
      std::string response = body.substr(mark + 1);
      if (response.size() > kMaxResponse || response.find('\022') != std::string::npos)
        problem("response letters: at most 14 after one \\022 at the end");
      body.resize(mark);
    }
    if (!bodyIsFormat(body, &why)) problem(why);
  }
  return result;
}

std::filesystem::path sourceDir() { return VLT_SOURCE_DIR; }

TEST(CatalogueSource, EveryEntryHasTheRegistryForm) {
  Checked checked = checkSource(readFile(sourceDir() / "messages" / "vltclientV3.msg"));
  EXPECT_FALSE(checked.numbers.empty());
  for (const std::string& p : checked.problems) ADD_FAILURE() << p;
}

TEST(CatalogueSource, TheCheckFindsEachBrokenRule) {
  const char* const head = "$quote \"\n$set 1\n";
  const struct {
    const char* entry;
    const char* why;
  } cases[] = {
      {"12 \"VLM12E \\001short number\"", "identifier"},
      {"12 \"VLM0013E \\001wrong number\"", "identifier"},
      {"12345 \"VLM2345E \\001four digits above 9999\"", "identifier"},
      {"12 \"VLM0012X \\001letter\"", "severity letter"},
      {"12 \"VLM0012E body without marker\"", "blank and \\001"},
      {"12 \"VLM0012E\\001no blank\"", "blank and \\001"},
      {"12 \"VLM0012E \\001cut\\000here\"", "\\000"},
      {"12 \"VLM0012E \\020\\020\\020\\020\\020\\020compiled\"", "blank and \\001"},
      {"12 \"VLM0012E \\001pseudo\\020null\"", "\\020"},
      {"12 \"VLM0012W \\001Go on?\\022abcdefghijklmno\"", "response"},
      {"12 \"VLM0012E \\001%n writes\"", "conversion"},
      {"12 \"VLM0012E \\001trailing %\"", "conversion"},
      {"12 \"VLM0012E \\001bad \\q escape\"", "escape"},
      {"12 VLM0012E unquoted", "form"},
      {"12 \"VLM0012E \\001Gr\\303\\266\\303\\237e\"", "escape above"},
      {"12 \"VLM0012E \\001Gr\xF6\xDF"
       "e in Latin-1\"",
       "UTF-8"},
  };
  for (const auto& c : cases) {
    Checked checked = checkSource(std::string(head) + c.entry + "\n");
    ASSERT_EQ(checked.problems.size(), 1u) << c.entry;
    EXPECT_NE(checked.problems[0].find(c.why), std::string::npos) << checked.problems[0];
  }
  std::string tooLong = std::string(head) + "12 \"VLM0012E \\001" + std::string(2300, 'x') + "\"\n";
  EXPECT_EQ(checkSource(tooLong).problems.size(), 1u);
  Checked order =
      checkSource(std::string(head) + "12 \"VLM0012I \\001b\"\n11 \"VLM0011I \\001a\"\n");
  ASSERT_EQ(order.problems.size(), 1u);
  EXPECT_NE(order.problems[0].find("not above"), std::string::npos);
  Checked good =
      checkSource(std::string(head) +
                  "$ a comment\n5 \"VLM0005W \\001Replace %s (%-10.3lu)? 100%%\\n\\022ynaq\"\n"
                  "10001 \"VLM10001T \\001trace %*d\"\n"
                  "10002 \"VLM10002Z \\001Gr\xC3\xB6\xC3\x9F"
                  "e\"\n");
  EXPECT_TRUE(good.problems.empty()) << good.problems[0];
}

// Literal message numbers in calls: the function, then the arguments before
// the number (as a pattern), then the number.
std::set<int> literalMessageNumbers(const std::string& code) {
  static const std::regex calls[] = {
      std::regex(
          R"(\b(?:nlprintf|nlapimsg|psLogNlsMsg|nlGetMsgSev|nlresponse)\s*\(\s*(\d+)\s*[,)])"),
      std::regex(
          R"(\b(?:nlfprintf|nlvfprintf|nlMessage|nlsprintf|nlvsprintf|nlEngsprintf|nlEngvsprintf|)"
          R"(nlLogMessage|nlLogsprintf|nlLogvsprintf)\s*\(\s*[^,();]+,\s*(\d+)\s*[,)])"),
      std::regex(R"(\btrNlsPrintf\s*\(\s*__FILE__\s*,\s*__LINE__\s*,\s*(\d+)\s*[,)])"),
      std::regex(
          R"(\btrNlsLogPrintf\s*\(\s*__FILE__\s*,\s*__LINE__\s*,\s*[^,();]+,\s*(\d+)\s*[,)])"),
  };
  std::set<int> numbers;
  // std::regex is slow: only texts that name one of the functions are searched.
  static const char* const kNames[] = {"nlprintf",   "nlapimsg",  "psLogNlsMsg", "nlGetMsgSev",
                                       "nlresponse", "nlfprintf", "nlvfprintf",  "nlMessage",
                                       "sprintf",    "nlLog",     "trNls"};
  bool named = false;
  for (const char* name : kNames) named = named || code.find(name) != std::string::npos;
  if (!named) return numbers;
  for (const std::regex& call : calls)
    for (std::sregex_iterator it(code.begin(), code.end(), call), end; it != end; ++it)
      numbers.insert(std::stoi((*it)[1].str()));
  return numbers;
}

TEST(CatalogueSource, ScannerFindsLiteralNumbersInCalls) {
  std::set<int> found = literalMessageNumbers(
      "nlprintf(1234, a);\n nlfprintf(stderr, 1075, __FILE__);\n nlMessage(text,\n  5250, f);\n"
      "trNlsPrintf(__FILE__, __LINE__, 20001);\n trNlsLogPrintf(__FILE__, __LINE__, TR_X, 20115, "
      "rc);\n"
      "nlprintf(kConstant);\n int nlprintf(int msgNum, ...);\n nlsprintf(p, 2);");
  EXPECT_EQ(found, (std::set<int>{2, 1075, 1234, 5250, 20001, 20115}));
}

TEST(CatalogueSource, EveryLiteralMessageNumberHasAnEntry) {
  std::set<int> registered =
      checkSource(readFile(sourceDir() / "messages" / "vltclientV3.msg")).numbers;
  for (const char* top : {"common", "libraries", "programs", "plugins", "standins"}) {
    std::filesystem::path root = sourceDir() / top;
    if (!std::filesystem::exists(root)) continue;
    for (const auto& file : std::filesystem::recursive_directory_iterator(root)) {
      if (!file.is_regular_file()) continue;
      std::string name = file.path().filename().string();
      std::string ext = file.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      // Tests build fixture catalogues of their own numbers.
      if (name.find("_test.cpp") != std::string::npos ||
          name.find("test_support") != std::string::npos)
        continue;
      for (int number : literalMessageNumbers(readFile(file.path())))
        EXPECT_TRUE(registered.count(number) == 1)
            << "message " << number << " used in " << file.path().string() << " has no entry";
    }
  }
}

}  // namespace
