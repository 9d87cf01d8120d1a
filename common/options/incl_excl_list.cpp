#include "common/options/incl_excl_list.h"

#include <cstring>
#include <memory>
#include <new>
#include <shared_mutex>
#include <string>

#include "common/core/cstring.h"
#include "common/core/shared_buffer.h"
#include "common/core/token_scan.h"
#include "common/messages/message_output.h"
#include "common/operations/rc_map.h"
#include "common/options/ie_option_values.h"
#include "common/options/incl_excl.h"
#include "common/options/pattern_match.h"

namespace {

// Buffers of the statement matcher: the first word of a line (1279
// characters and the terminator) and the program an editor's pattern is
// compiled into.
constexpr int kWordSize = 1280;
constexpr int kEditProgramSize = 9729;

// The rendering of a program. The listing's 1279 bytes (four counted per
// character) hold 318 characters, while a statement's program holds some
// 500 and its ranges are written out: a text that does not fit is rendered
// again into a larger buffer, so that no statement in force drops out of the
// listing for its length alone.
constexpr int kRenderSize = 1279;
constexpr int kRenderLimit = 1 << 22;

int renderPattern(const void* program, std::string* text) {
  for (int size = kRenderSize;; size = size * 2 > kRenderLimit ? kRenderLimit : size * 2) {
    std::unique_ptr<char[]> out(new (std::nothrow) char[size]);
    if (!out) return kMxRcNoMemory;
    int rc = mxDisplayPattern(program, out.get(), size);
    if (rc == 0) {
      try {
        text->assign(out.get());
      } catch (const std::bad_alloc&) {
        return kMxRcNoMemory;
      }
      return 0;
    }
    if (rc != kMxRcTooLong || size == kRenderLimit) return rc;
  }
}

// A narrow text as wide characters, sized from the text; null when it holds
// bytes that start no character.
std::unique_ptr<wchar_t[]> widened(const char* text) {
  size_t bytes = strlen(text);
  std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[bytes + 1]);
  if (!wide) return nullptr;
  size_t consumed = 0;
  core::narrowToWide(wide.get(), bytes + 1, text, bytes, &consumed);
  if (consumed != bytes) return nullptr;
  return wide;
}

std::wstring widenedKeyword(const char* keyword) {
  std::wstring out;
  for (const char* p = keyword; *p != '\0'; ++p)
    out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  return out;
}

// Step 2 for the first word, which failed to match one spelling: whether it
// ends the comparison, and with what.
bool wordEndsComparison(const wchar_t* word, int* result) {
  if (wcsstr(word, L".DIR") != nullptr) {
    *result = kIEMatchNone;
    return true;
  }
  if (wcsstr(word, L"CLUDE") != nullptr) return false;
  // No include/exclude keyword: a stanza's beginning (the empty word occurs
  // in SERVERNAME too), a file of statements, or anything else.
  if (wcsstr(L"SERVERNAME", word) != nullptr)
    *result = kIEMatchStanza;
  else if (wcslen(word) >= 8 && StrniCmp(word, L"INCLEXCL", 8) == 0)
    *result = kIEMatchSameKind;
  else
    *result = kIEMatchNone;
  return true;
}

// Step 2: the keyword's spellings against the upper-cased first word.
int compareKeyword(const wchar_t* word, const char* keyword, int anyMode) {
  // INCLUDE... or EXCLUDE... compared from the third character on, so that
  // an include and an exclude of one kind count as one keyword.
  bool fromThird = anyMode != 0 && wcslen(word) >= 7 && wcsncmp(word + 2, L"CLUDE", 5) == 0;
  const std::wstring k = widenedKeyword(keyword);
  const std::wstring spellings[] = {k, k + L".File", k + L".File.Backup", k + L".Backup"};
  for (const std::wstring& s : spellings) {
    size_t skip = fromThird && s.size() >= 2 ? 2 : 0;
    if (StriCmp(word + skip, s.c_str() + skip) == 0) return 0;
    int result = kIEMatchNone;
    if (wordEndsComparison(word, &result)) return result;
  }
  return kIEMatchNone;
}

// Step 3: the statement's pattern without the quotes and blanks around it.
wchar_t* strippedPattern(wchar_t* value) {
  size_t n = wcslen(value);
  while (n > 0 && (value[n - 1] == L'"' || value[n - 1] == L' ' || value[n - 1] == L'\t'))
    value[--n] = L'\0';
  return value[0] == L'"' ? value + 1 : value;
}

// Step 6: the line's pattern as the listing renders it, against the pattern
// asked for.
bool renderedMatches(const wchar_t* value, const wchar_t* pattern) {
  std::unique_ptr<uint32_t[]> program(
      new (std::nothrow) uint32_t[(kEditProgramSize + sizeof(uint32_t) - 1) / sizeof(uint32_t)]);
  if (!program) return false;
  int length = 0;
  specialchars set{};
  if (mxCompile(value, program.get(), kEditProgramSize, &length, &set, 0) != 0) return false;
  std::string rendered;
  if (renderPattern(program.get(), &rendered) != 0) return false;
  return StriCmp(rendered.c_str(), pattern) == 0;
}

// ---- The listing ------------------------------------------------------------

constexpr int kMsgNoMemory = 1075;
constexpr int kMsgHeadingTitle = 11424;
constexpr int kMsgHeadingColumns = 11425;
constexpr int kMsgHeadingRule = 11426;
constexpr int kMsgNoAltFileStatements = 11427;
constexpr int kMsgNoFileStatements = 11428;
constexpr int kMsgNoFsExcludes = 11436;
constexpr int kMsgNoDirExcludes = 11437;
constexpr int kMsgPatternRendered = 11438;

constexpr int kPatternProgramSize = 1024;      // a pattern shown on request
constexpr int kRcUnterminatedStatement = 412;  // the statement reader's code for 147
constexpr int kWordBuf = 32;                   // the longest mode or function word and more

constexpr const char kLineFormat[] = "%s %-9s %-30s %s\n";

// What one entry's line shows as its pattern: 0, or the rendering's code.
int entryPattern(const mxInclExcl* e, std::string* text) {
  char name[kWordBuf] = "";
  switch (e->function) {
    case kIEFuncSystemObject:
      sysObjDisplayPattern(e->sysObjType, name);
      *text = name;
      return 0;
    case kIEFuncSystemState:
      *text = "ALL";
      return 0;
    case kIEFuncSystemService:
      *text = e->ownText != 0 && e->iePattern != nullptr ? e->iePattern : "ALL";
      return 0;
    default:
      return renderPattern(e->program(), text);
  }
}

class Listing {
 public:
  Listing(inclExclObj* lists, int detail, FILE* out) : lists_(lists), detail_(detail), out_(out) {}

  // Each returns false once the listing has to end.
  bool directoryList(const mxDirExcl* list, const char* function, int emptyMsg) {
    if (list == nullptr) {
      nlfprintf(out_, emptyMsg);
      return true;
    }
    for (const mxDirExcl* e = list; e != nullptr; e = e->next) {
      std::string pattern;
      int rc = renderPattern(e->program(), &pattern);
      if (rc == kMxRcNoMemory) return outOfMemory();
      if (rc == 0) line("Excl", function, pattern, e->sourceTag);
    }
    return true;
  }

  // emptyMsg 0: nothing is shown for an empty list.
  bool statementList(const mxInclExcl* list, int emptyMsg) {
    if (list == nullptr) {
      if (emptyMsg != 0) nlfprintf(out_, emptyMsg);
      return true;
    }
    for (const mxInclExcl* e = list; e != nullptr; e = e->next) {
      std::string pattern;
      int rc = entryPattern(e, &pattern);
      if (rc == kMxRcNoMemory) return outOfMemory();
      if (rc != 0) continue;
      char mode[kWordBuf];
      char function[kWordBuf];
      mxGetDisplayMode(e->mode, mode);
      mxGetDisplayFunction(e->function, function);
      line(mode, function, pattern, e->sourceTag);
      if (detail_ != 0) PrintIEDetails(e, out_);
    }
    return true;
  }

 private:
  void line(const char* mode, const char* function, const std::string& pattern, uint32_t tag) {
    char name[sizeof lists_->nameBuf];
    const char* source = lists_->GetIEFileName(tag, name, sizeof name);
    fprintf(out_, kLineFormat, mode, function, pattern.c_str(), source != nullptr ? source : "");
  }

  bool outOfMemory() {
    nlfprintf(out_, kMsgNoMemory, __FILE__, __LINE__);
    return false;
  }

  inclExclObj* lists_;
  int detail_;
  FILE* out_;
};

// The one pattern a user asked about, as the compiler understands it.
void showPattern(const specialchars& objectSet, const char* pattern, FILE* out) {
  alignas(uint32_t) unsigned char program[kPatternProgramSize];
  int length = 0;
  specialchars set = objectSet;
  int rc = mxCompile(pattern, program, sizeof program, &length, &set, 0);
  std::string rendered;
  if (rc == 0) rc = renderPattern(program, &rendered);
  if (rc == 0) {
    nlfprintf(out, kMsgPatternRendered, rendered.c_str());
    return;
  }
  // The map knows an unterminated pattern by the statement reader's code.
  if (rc == kMxRcUnterminated) rc = kRcUnterminatedStatement;
  nlfprintf(out, DccRCMap::ccMap(rc), rc);
}

}  // namespace

void inclExclObj::DispInclExclList(const char* pattern, int detail, FILE* out) {
  if (out == nullptr) return;
  if (pattern != nullptr) {
    showPattern(specialChars, pattern, out);
    return;
  }
  nlfprintf(out, kMsgHeadingTitle);
  nlfprintf(out, kMsgHeadingColumns);
  nlfprintf(out, kMsgHeadingRule);
  std::shared_lock<std::shared_mutex> walk(walkLock);
  Listing listing(this, detail, out);
  // Every list from its head: the order in which its statements are tried.
  if (!listing.directoryList(fsExList, "Filespace", kMsgNoFsExcludes)) return;
  if (!listing.directoryList(dirExList, "Directory", kMsgNoDirExcludes)) return;
  if (!listing.statementList(fileInExList, kMsgNoFileStatements)) return;
  if (!listing.statementList(dfsFileInExList, kMsgNoAltFileStatements)) return;
  listing.statementList(sizeInclList, 0);
}

int matchOptionValue(const wchar_t* line, const char* keyword, const wchar_t* pattern,
                     int anyMode) {
  if (line == nullptr || keyword == nullptr || pattern == nullptr) return kIEMatchNone;
  wchar_t word[kWordSize];
  wchar_t* cursor = const_cast<wchar_t*>(line);
  GetToken(&cursor, word, kWordSize);
  if (word[0] == L'*') return kIEMatchNone;  // a comment
  StrUpper(word);

  int rc = compareKeyword(word, keyword, anyMode);
  if (rc != 0) return rc;

  wchar_t token[kMaxQuotedToken + 1];
  if (GetQuotedToken(&cursor, token) != 0) return kIEMatchNone;
  const wchar_t* value = strippedPattern(token);

  // A drive wildcard ("*:" or "?:") in front of the line's pattern stands
  // for the leading '*' of the pattern asked for.
  if (strstr("EXCLUDE.DIR \"", keyword) != nullptr && pattern[0] == L'*' &&
      (value[0] == L'*' || value[0] == L'?') && value[1] == L':') {
    value += 2;
    pattern += 1;
  }

  if (StriCmp(value, pattern) == 0) return kIEMatchStatement;
  if (anyMode != 0) return kIEMatchSameKind;
  if ((wcsstr(value, L"...") != nullptr ||
       (wcschr(value, L'[') != nullptr && wcschr(value, L']') != nullptr)) &&
      renderedMatches(value, pattern))
    return kIEMatchStatement;
  return kIEMatchNone;
}

int matchOptionValue(clientOptions* /*options*/, const char* line, const char* keyword,
                     const char* pattern, int anyMode) {
  if (line == nullptr || keyword == nullptr || pattern == nullptr) return kIEMatchNone;
  std::unique_ptr<wchar_t[]> wideLine = widened(line);
  std::unique_ptr<wchar_t[]> widePattern = widened(pattern);
  if (!wideLine || !widePattern) return kIEMatchNone;
  return matchOptionValue(wideLine.get(), keyword, widePattern.get(), anyMode);
}
