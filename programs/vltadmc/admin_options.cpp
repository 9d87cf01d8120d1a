// Options and command words of the administrative client.
#include "programs/vltadmc/admin_options.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/options/client_options.h"
#include "common/options/keyword_table.h"
#include "common/options/option_table.h"
#include "programs/vltadmc/admin_constants.h"

// Turns the argument list into the process-wide settings in admc and supplies the quote-aware text
// helpers for command lines. ParseCommandLine makes one pass: options set fields until the first
// word that is not an option, and from there every word is appended to fullcmd. ID and PASSWORD
// therefore have to come before the command. The password and the output file live in file-level
// variables outside AdmcState, so resetting admc leaves both alone. The exit status is raised by
// compare-and-exchange because another thread may read it at the same time.
AdmcState admc;

void AdmcMaxRc::raise(int rc) {
  int now = load();
  // A failed exchange reloads now, so the comparison is made again with the current value. If
  // raise(8) starts at 3 and another thread stores 12 meanwhile, the loop ends and 12 stays.
  while (rc > now && !value.compare_exchange_weak(now, rc, std::memory_order_acq_rel)) {
  }
}

// Equal magnitudes keep what is there: -1 is not replaced by 1, while 8 gives way to -51.
void AdmcMaxRc::raiseMagnitude(int rc) {
  // Widened before negating, because the smallest int has no positive counterpart in int.
  auto magnitude = [](int v) { return v < 0 ? -static_cast<long>(v) : static_cast<long>(v); };
  int now = load();
  while (magnitude(rc) > magnitude(now) && !value.compare_exchange_weak(now, rc, std::memory_order_acq_rel)) {
  }
}

namespace {

// 64 characters, the longest value PASSWORD accepts, plus the terminating zero.
constexpr size_t kPasswordRoom = 65;
char gPassword[kPasswordRoom];
bool gWipeRegistered = false;
FILE* gOutFile = nullptr;

constexpr int kMaxArgument = 1500;

bool isQuote(char c) { return c == '"' || c == '\''; }

// Ignores quotes, unlike UpperCase. The cast to unsigned char is needed because toupper is
// undefined for negative values.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The value of a yes/no word: 1 yes, 0 no, -1 neither.
int yesNo(const std::string& value) {
  auto word = [](int msgNum, const char* fallback) {
    char* text = nullptr;
    // Copied into a string before the buffer is freed below; the fallback serves when the catalog
    // yields no text.
    std::string w = nlsprintf(text, msgNum) > 0 && text != nullptr ? text : fallback;
    if (text != nullptr) vltFree(text, __FILE__, __LINE__);
    while (!w.empty() && (w.back() == '\n' || w.back() == ' ')) w.pop_back();
    return upper(w);
  };
  // True when value is a leading part of full with at least least characters. The caller must pass
  // it in upper case, since full is upper case; an empty value matches nothing.
  auto abbreviates = [&](const std::string& full, size_t least) {
    return value.size() >= least && value.size() <= full.size() && full.compare(0, value.size(), value) == 0;
  };
  // Yes is tried first, so a letter that begins both words counts as yes. The catalog's word for
  // no needs two letters, the English one only one.
  if (abbreviates(word(11088, "YES"), 1) || abbreviates("YES", 1)) return 1;
  if (abbreviates(word(11089, "NO"), 2) || abbreviates("NO", 1)) return 0;
  return -1;
}

// Blanks the '=' and the value of argument arg.
void blankValue(char* arg) {
  char* eq = std::strchr(arg, '=');
  if (eq == nullptr) return;
  // Only the bytes before the terminator change, so the argument keeps its length: "-pa=Secret"
  // becomes "-pa" and seven blanks.
  std::memset(eq, ' ', std::strlen(eq));
}

}  // namespace

const char* admcPassword(void) { return gPassword; }

// explicit_bzero is used because the compiler may drop a plain memset of memory that is not read
// again.
void admcWipePassword(void) { explicit_bzero(gPassword, sizeof gPassword); }

void admcSetPassword(const char* value) {
  if (!gWipeRegistered) {
    std::atexit(admcWipePassword);
    gWipeRegistered = true;
  }
  // The wipe comes first so that a shorter password leaves no tail of the old one, and its zeros
  // terminate the copy below. For that reason value must not point into gPassword itself.
  admcWipePassword();
  size_t n = std::strlen(value);
  // Longer values are cut to 64 characters without a message.
  if (n >= kPasswordRoom) n = kPasswordRoom - 1;
  std::memcpy(gPassword, value, n);
}

FILE* admcOutputFile(void) { return gOutFile; }

std::string GetAToken(const std::string& text, int number, int longest) {
  size_t i = 0;
  std::string token;
  // Scans from the start of text on each call; a number below 1 gives an empty token.
  for (int k = 1; k <= number; ++k) {
    token.clear();
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size()) return std::string();
    if (isQuote(text[i])) {
      size_t close = text.find(text[i], i + 1);
      if (close == std::string::npos) {
        // An open quote swallows the rest of the text, so this token and the later ones are empty.
        i = text.size();
      } else {
        token = text.substr(i, close - i + 1);
        i = close + 1;
      }
    } else {
      // A bare word also ends at a quote: x"y" is two tokens, x and "y".
      size_t start = i;
      while (i < text.size() && std::isgraph(static_cast<unsigned char>(text[i])) && !isQuote(text[i])) ++i;
      token = text.substr(start, i - start);
      // Such a character counts as an empty token. Without the step, later token numbers would
      // stop at it again.
      if (i == start) ++i;  // a character that is neither blank nor printable
    }
  }
  // A limit of 5 turns "haltxyz" into "halt". The cut can take the closing quote of a quoted
  // token; a limit of 0 or less means none.
  if (longest > 0 && token.size() > static_cast<size_t>(longest - 1)) token.resize(static_cast<size_t>(longest - 1));
  return token;
}

int ParseString(std::string& dest, const std::string& source, int inMacro) {
  std::string out;
  char quote = 0;
  for (size_t i = 0; i < source.size(); ++i) {
    char c = source[i];
    // Inside quotes everything is copied, including comment marks and the other kind of quote.
    if (quote != 0) {
      out.push_back(c);
      if (c == quote) quote = 0;
      continue;
    }
    if (isQuote(c)) {
      quote = c;
      out.push_back(c);
      continue;
    }
    if (inMacro && c == '/' && i + 1 < source.size() && source[i + 1] == '*') {
      size_t end = source.find("*/", i + 2);
      if (end == std::string::npos) return -2;
      i = end + 1;
      continue;
    }
    out.push_back(c);
  }
  if (quote != 0) return -1;
  // Set only on success; after -1 or -2 dest keeps its old content.
  dest = out;
  return static_cast<int>(dest.size());
}

std::string UpperCase(const std::string& text) {
  std::string out = text;
  char quote = 0;
  for (char& c : out) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (isQuote(c)) {
      quote = c;
    } else if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

std::string stripChar(const std::string& source, char quote) {
  if (source.size() >= 3 && source.front() == quote && source.back() == quote)
    return source.substr(1, source.size() - 2);
  return source;
}

int ValidateParam(const char* text, const char* keyword, int shortest, int wantValue, int longest) {
  std::string copy = text;
  if (copy.size() >= static_cast<size_t>(kMaxArgument)) return 0;
  std::string checked;
  // Run only to refuse text with an open quote; the parsed copy is not used.
  if (ParseString(checked, copy, 0) < 0) return 0;
  copy = UpperCase(copy);
  // The first '=' divides name and value, so further ones belong to the value. Quotes count
  // towards the value's length.
  size_t eq = copy.find('=');
  std::string name;
  if (eq != std::string::npos) {
    if (!wantValue) return 0;
    size_t valueLength = copy.size() - eq - 1;
    if (valueLength == 0 || valueLength > static_cast<size_t>(longest)) return 0;
    name = copy.substr(0, eq);
  } else {
    if (wantValue) return 0;
    name = copy;
  }
  size_t kl = std::strlen(keyword);
  if (name.size() < static_cast<size_t>(shortest) || name.size() > kl) return 0;
  // Compares just the characters given: "PA=x" has the name PA, which is within 2 to 8 characters
  // and begins PASSWORD. The keyword must be passed in upper case.
  return std::strncmp(name.c_str(), keyword, name.size()) == 0 ? 1 : 0;
}

int OpenOutputFile(const char* name) {
  if (gOutFile != nullptr) std::fclose(gOutFile);
  gOutFile = nullptr;
  // O_CLOEXEC keeps the descriptor out of programs started later.
  int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) gOutFile = ::fdopen(fd, "w");
  if (gOutFile == nullptr) {
    // fdopen takes over the descriptor only when it succeeds, so here it still has to be closed.
    if (fd >= 0) ::close(fd);
    // Takes back the 1 that ParseCommandLine sets just before the call.
    admc.fileout = 0;
    nlprintf(8020, name);
    return 8;
  }
  std::setvbuf(gOutFile, nullptr, _IONBF, 0);
  return 0;
}

int admcDefaultGeneralOption(const std::string& name, const std::string& value) {
  int id = optGetOptionId(name.c_str());
  // Compares ids rather than spellings, so any name that resolves to one of these options is
  // refused too.
  if (id == 999 || id == optGetOptionId("LANGUAGE") || id == optGetOptionId("TCPPORT") ||
      id == optGetOptionId("TCPSERVERADDRESS"))
    return -1;
  if (optionsP == nullptr) return -1;
  return optionsP->optValidateOptionCL(value.c_str(), name.c_str(), 0, 1, kOptSrcAppl) == 0 ? 0 : -1;
}

int ParseCommandLine(int argc, char** argv, const AdmcGeneralOption& general) {
  int result = 0;
  bool afterMacro = false;
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    size_t length = std::strlen(arg);
    if (length > static_cast<size_t>(kMaxArgument)) {
      nlprintf(8016, i, std::string(arg, 1499).c_str());
      // Parsing goes on after a bad argument so that one run reports the others as well; the
      // result stays -1.
      result = -1;
      continue;
    }
    if (admc.mode == 0) {
      std::string piece(1, ' ');
      // The word after MACRO is wrapped in double quotes to stay one token: macro m1 y becomes
      // macro "m1" y.
      if (afterMacro) piece.push_back('"');
      piece.append(arg, length);
      if (afterMacro) piece.push_back('"');
      if (admc.fullcmd.size() + piece.size() > static_cast<size_t>(admin::kMaxCommand)) {
        nlprintf(8028, admin::kMaxCommand);
        return -1;
      }
      admc.fullcmd += piece;
      afterMacro = upper(arg) == "MACRO";
      continue;
    }
    if (arg[0] == '-' || arg[0] == '/') {
      const char* t = arg + 1;
      std::string value;
      const char* eq = std::strchr(t, '=');
      if (eq != nullptr) value = eq + 1;
      std::string uvalue = upper(value);
      if (ValidateParam(t, "ID", 2, 1, 32)) {
        admc.adminName = UpperCase(value);
        blankValue(arg);
      } else if (ValidateParam(t, "PASSWORD", 2, 1, 64)) {
        std::string p = UpperCase(value);
        // A value of blanks is one that main already took and blanked.
        bool hidden = p.find_first_not_of(' ') == std::string::npos && gPassword[0] != '\0';
        // Skipped for a blanked value, which would otherwise overwrite the real password with
        // blanks.
        if (!hidden) admcSetPassword(p.c_str());
        // Clears the three working copies made in this loop before their memory is released.
        explicit_bzero(p.data(), p.size());
        explicit_bzero(value.data(), value.size());
        explicit_bzero(uvalue.data(), uvalue.size());
        blankValue(arg);
      } else if (ValidateParam(t, "NOCONFIRM", 3, 0, 0)) {
        admc.justdoit = 1;
      } else if (ValidateParam(t, "NOTRACE", 3, 0, 0)) {
        admc.notrace = 1;
      } else if (ValidateParam(t, "CONSOLEMODE", 3, 0, 0)) {
        admc.mode = 2;
      } else if (ValidateParam(t, "MOUNTMODE", 5, 0, 0)) {
        admc.mode = 3;
      } else if (ValidateParam(t, "ITEMCOMMIT", 1, 0, 0)) {
        admc.itemcommit = 1;
      } else if (ValidateParam(t, "OUTFILE", 3, 1, 100)) {
        admc.outfile = value;
        // Must precede the open, which resets it to 0 on failure. A failed open shows in
        // fileopenrc only and does not change the result.
        admc.fileout = 1;
        admc.fileopenrc = OpenOutputFile(value.c_str());
      } else if (ValidateParam(t, "OUTFILE", 3, 0, 0)) {
        admc.batchRedirectOutput = 1;
      } else if (ValidateParam(t, "QUIET", 1, 0, 0)) {
        admc.quietmode = 1;
      } else if (ValidateParam(t, "ECHO", 4, 0, 0)) {
        admc.echoall = 1;
      } else if (ValidateParam(t, "COMMADELIMITED", 5, 0, 0)) {
        admc.commadelim = 1;
      } else if (ValidateParam(t, "TABDELIMITED", 3, 0, 0)) {
        admc.tabdelim = 1;
      } else if (ValidateParam(t, "DISPLAYMODE", 5, 1, 6) && uvalue.size() >= 3 &&
                 std::string("TABLE").compare(0, uvalue.size(), uvalue) == 0) {
        admc.displayMode = 1;
      } else if (ValidateParam(t, "DISPLAYMODE", 5, 1, 6) && uvalue.size() >= 3 &&
                 std::string("LIST").compare(0, uvalue.size(), uvalue) == 0) {
        admc.displayMode = 2;
      } else if (ValidateParam(t, "DATAONLY", 5, 1, 3) && yesNo(uvalue) >= 0) {
        // A word that is neither yes nor no fails the condition and ends in the general branch
        // below.
        admc.dataOnly = yesNo(uvalue);
      } else if (ValidateParam(t, "NEWLINEAFTERPROMPT", 13, 0, 0)) {
        admc.newlineAfterPrompt = 1;
      } else if (ValidateParam(t, "ALWAYSPROMPT", 7, 0, 0)) {
        admc.alwaysPrompt = 1;
      } else if (ValidateParam(t, "CHECKALIASHALT", 6, 0, 0)) {
        admc.checkAliasHalt = 1;
      } else {
        std::string whole = t;
        size_t at = whole.find('=');
        // Only the name is upper-cased; the value reaches the handler as typed.
        std::string name = upper(whole.substr(0, at));
        std::string v = at == std::string::npos ? "" : whole.substr(at + 1);
        if (name.empty() || general(name, v) != 0) {
          nlprintf(8017, i, arg);
          result = -1;
        }
        explicit_bzero(v.data(), v.size());
      }
      continue;
    }
    // The first word of a command.
    if (admc.mode == 2) {
      nlprintf(8018, arg);
      result = -1;
    } else if (admc.mode == 3) {
      nlprintf(8036, arg);
      result = -1;
    } else if (admc.adminName.empty() || gPassword[0] == '\0') {
      nlprintf(8019);
      result = -1;
    }
    // Set even after a refusal, so the remaining words are collected as command text instead of
    // being read as options.
    admc.mode = 0;
    admc.fullcmd = arg;
    afterMacro = upper(arg) == "MACRO";
  }
  return result;
}
