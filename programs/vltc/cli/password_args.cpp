#include "programs/vltc/cli/password_args.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

#include "common/core/keyword_match.h"
#include "common/core/secure_wipe.h"
#include "common/core/token_scan.h"
#include "programs/vltc/cli/command_tables.h"

namespace {

constexpr const char* kMask = "****";
// The longest option name compared; a longer one names no secret option.
constexpr size_t kNameLimit = 32;

// One blanked argument: its whole text as given (malloc'd, wiped before it is
// freed) and where its secret begins.
struct SavedArg {
  char* text;
  size_t valueOffset;
};

// Argument index to its private copy.
std::map<int, SavedArg>& saved() {
  static std::map<int, SavedArg>* table = new std::map<int, SavedArg>;
  return *table;
}

bool wipeRegistered = false;

void forget(SavedArg& entry) {
  core::secureWipe(entry.text, strlen(entry.text));
  free(entry.text);
  entry.text = nullptr;
}

// Keeps a copy of argument index and blanks it from offset on.
void saveAndBlank(int index, char* arg, size_t offset) {
  char* copy = strdup(arg);
  if (copy == nullptr) abort();  // nothing may run with the secret still visible
  auto found = saved().find(index);
  if (found != saved().end()) forget(found->second);
  saved()[index] = SavedArg{copy, offset};
  for (char* p = arg + offset; *p != '\0'; ++p) *p = ' ';
}

// The program's line begins with SET PASSWORD (the parser takes the command
// and its subcommand from the first two words only).
bool isSetPasswordLine(int argc, char** argv) {
  if (argc < 3 || argv[1] == nullptr || argv[2] == nullptr) return false;
  int index = -1;
  if (ParseCommand(argv[1], &index, 0) != kCmdSet || index < 0) return false;
  return ParseSubCommand(argv[2], cmdTable[index].subTable, nullptr) == kSubPassword;
}

}  // namespace

int clcIsSecretOptionName(const char* name, size_t length) {
  if (name == nullptr || length < 3) return 0;
  auto upper = [](char c) { return static_cast<char>(toupper(static_cast<unsigned char>(c))); };
  if (upper(name[0]) == 'P' && upper(name[1]) == 'A' && upper(name[2]) == 'S') return 1;
  if (length > kNameLimit) return 0;
  char word[kNameLimit + 1];
  for (size_t i = 0; i < length; ++i) word[i] = upper(name[i]);
  word[length] = '\0';
  // The other options whose value is a password, abbreviated as the option
  // table allows.
  return Abbrev(word, "VMCPW", 4) || Abbrev(word, "ICATPASSWORD", 8) ? 1 : 0;
}

int clcScrubPasswordArgs(int argc, char** argv) {
  int blanked = 0;
  bool setPassword = argv != nullptr && isSetPasswordLine(argc, argv);
  for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
    char* arg = argv[i];
    if (arg[0] == '-') {
      char* equals = strchr(arg, '=');
      if (equals == nullptr ||
          !clcIsSecretOptionName(arg + 1, static_cast<size_t>(equals - arg - 1)))
        continue;
      saveAndBlank(i, arg, static_cast<size_t>(equals + 1 - arg));
    } else if (setPassword && i > 2) {
      saveAndBlank(i, arg, 0);
    } else {
      continue;
    }
    ++blanked;
  }
  if (!wipeRegistered) {
    wipeRegistered = true;
    atexit(clcWipeSavedArgs);
  }
  return blanked;
}

const char* clcSavedArgValue(int index) {
  auto found = saved().find(index);
  return found != saved().end() ? found->second.text + found->second.valueOffset : nullptr;
}

const char* clcSavedArgText(int index) {
  auto found = saved().find(index);
  return found != saved().end() ? found->second.text : nullptr;
}

void clcWipeSavedArgs(void) {
  for (auto& entry : saved()) forget(entry.second);
  saved().clear();
}

std::string clcMaskedLine(const char* line, bool maskOperands) {
  std::string out;
  if (line == nullptr) return out;
  const char* p = line;
  int word = 0;
  while (*p != '\0') {
    while (*p == ' ' || *p == '\t') out += *p++;
    if (*p == '\0') break;
    const char* start = p;
    char token[kMaxQuotedToken + 1];
    const char* position = p;
    if (GetQuotedToken(&position, token) != 0 || position == p) {
      // Unreadable rest: show none of it, it may hold a secret.
      out += kMask;
      break;
    }
    p = position;
    size_t span = static_cast<size_t>(p - start);
    // GetQuotedToken also passes one delimiter after the token.
    bool delimiter = span > 0 && (start[span - 1] == ' ' || start[span - 1] == '\t');
    std::string text(start, delimiter ? span - 1 : span);
    ++word;
    if (text[0] == '-') {
      size_t equals = text.find('=');
      if (equals != std::string::npos && clcIsSecretOptionName(text.c_str() + 1, equals - 1))
        text = text.substr(0, equals + 1) + kMask;
    } else if (maskOperands && word > 2) {
      text = kMask;
    }
    out += text;
    if (delimiter) out += start[span - 1];
  }
  return out;
}
