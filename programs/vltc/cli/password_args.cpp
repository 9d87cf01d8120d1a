#include "programs/vltc/cli/password_args.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

#include "common/core/secure_wipe.h"
#include "common/core/token_scan.h"

namespace {

constexpr const char* kMask = "****";

// Argument index to its private copy (malloc'd, wiped before it is freed).
std::map<int, char*>& saved() {
  static std::map<int, char*>* table = new std::map<int, char*>;
  return *table;
}

bool wipeRegistered = false;

}  // namespace

int clcIsSecretOptionName(const char* name, size_t length) {
  if (name == nullptr || length < 3) return 0;
  return toupper(static_cast<unsigned char>(name[0])) == 'P' &&
                 toupper(static_cast<unsigned char>(name[1])) == 'A' &&
                 toupper(static_cast<unsigned char>(name[2])) == 'S'
             ? 1
             : 0;
}

int clcScrubPasswordArgs(int argc, char** argv) {
  int blanked = 0;
  for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
    char* arg = argv[i];
    if (arg[0] != '-') continue;
    char* equals = strchr(arg, '=');
    if (equals == nullptr || !clcIsSecretOptionName(arg + 1, static_cast<size_t>(equals - arg - 1)))
      continue;
    char* copy = strdup(equals + 1);
    if (copy == nullptr) abort();  // nothing may run with the secret still visible
    auto found = saved().find(i);
    if (found != saved().end()) {
      core::secureWipe(found->second, strlen(found->second));
      free(found->second);
    }
    saved()[i] = copy;
    for (char* p = equals + 1; *p != '\0'; ++p) *p = ' ';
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
  return found != saved().end() ? found->second : nullptr;
}

void clcWipeSavedArgs(void) {
  for (auto& entry : saved()) {
    core::secureWipe(entry.second, strlen(entry.second));
    free(entry.second);
  }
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
