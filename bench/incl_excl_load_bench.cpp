// Loading a 10,000-line include/exclude file (every line parsed, compiled,
// checked against the statements before it and linked) against three
// references: only reading its lines with the same line reader, the
// statements' work done with the standard library (each line split into
// keyword, pattern and class, the keyword looked up in a std::unordered_map,
// the statement and its text kept in std::vectors, repeats found with a
// std::unordered_set; no pattern is compiled), and the tightest plain-C form
// of the same work as ours (the pattern compiled to the same program too),
// whose ratio to the line reading is the floor of the load against it. The
// ratios (ours / each reference) are printed after the table, from this one
// run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench/ratio_reporter.h"
#include "common/core/common_startup.h"
#include "common/core/token_scan.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/options/pattern_match.h"

namespace {

constexpr int kLines = 10000;

// A file of distinct statements of the kinds a site writes: excludes with
// directory wildcards, includes with a class, directory excludes, comments.
const std::string& fileName() {
  static const std::string name = [] {
    char dir[] = "/tmp/vlt_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) return std::string();
    std::string path = std::string(dir) + "/big.excl";
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr) return std::string();
    for (int i = 0; i < kLines; ++i) {
      switch (i % 5) {
        case 0:
          fprintf(f, "EXCLUDE /home/u%d/.../*.o\n", i);
          break;
        case 1:
          fprintf(f, "INCLUDE /home/u%d/*/src/*.[ch] CLASS%d\n", i, i % 7);
          break;
        case 2:
          fprintf(f, "EXCLUDE.DIR /scratch/u%d/tmp\n", i);
          break;
        case 3:
          fprintf(f, "* user %d keeps the rest\n", i);
          break;
        default:
          fprintf(f, "INCLUDE.ENCRYPTION \"/data/u%d/private files/*\"\n", i);
          break;
      }
    }
    fclose(f);
    return path;
  }();
  return name;
}

void BM_LoadInclExclFile(benchmark::State& state) {
  clientOptions options(CLBackup);
  options.optSetValidMode(kOptModeSysFile);
  size_t entries = 0;
  for (auto _ : state) {
    options.inclExcl->ResetIncludeExcludeList();
    int rc = options.optValidateOption(fileName().c_str(), "INCLEXCL", 0, 1, kOptSrcFile);
    if (rc != 0) {
      state.SkipWithError("the file was not read");
      break;
    }
    entries = 0;
    for (const mxInclExcl* e = options.inclExcl->fileInExList; e != nullptr; e = e->next) ++entries;
  }
  state.counters["entries"] = double(entries);
}
BENCHMARK(BM_LoadInclExclFile)->Unit(benchmark::kMillisecond);

void BM_ReadLines(benchmark::State& state) {
  char line[kOptErrLineSize];
  size_t lines = 0;
  for (auto _ : state) {
    int count = 0;
    FILE* f = utFileOpen(fileName().c_str(), "r", &count);
    if (f == nullptr) {
      state.SkipWithError("the file cannot be opened");
      break;
    }
    lines = 0;
    while (utGetNextLine(line, sizeof line, f, &count) != nullptr) ++lines;
    fclose(f);
    benchmark::DoNotOptimize(line);
  }
  state.counters["lines"] = double(lines);
}
BENCHMARK(BM_ReadLines)->Unit(benchmark::kMillisecond);

// The standard library's form of the statements' work: the keyword's mode
// and function, the pattern taken from its quotes, an include's class upper-
// cased, the text the option editor shows, the pattern widened as the matcher
// reads it, the statements kept in order and a repeat of mode, function and
// pattern (letters in either case) counted.
struct StdStatement {
  int mode;
  int function;
  std::string pattern;
  std::wstring wide;
  std::string mcName;
};

struct StdKind {
  int mode;
  int function;
};

const std::unordered_map<std::string, StdKind>& stdKeywords() {
  static const std::unordered_map<std::string, StdKind> table = {
      {"INCLUDE", {1, 1}},          {"EXCLUDE", {2, 1}},          {"INCLUDE.ARCHIVE", {1, 2}},
      {"EXCLUDE.ARCHIVE", {2, 2}},  {"INCLUDE.BACKUP", {1, 3}},   {"EXCLUDE.BACKUP", {2, 3}},
      {"EXCLUDE.SPACEMGMT", {2, 4}}, {"EXCLUDE.DIR", {2, 6}},     {"INCLUDE.FILE", {1, 7}},
      {"EXCLUDE.FILE", {2, 7}},     {"EXCLUDE.FILE.BACKUP", {2, 8}},
      {"EXCLUDE.FILE.SPACEMGMT", {2, 9}}, {"INCLUDE.FS", {1, 10}}, {"EXCLUDE.FS", {2, 10}},
      {"INCLUDE.IMAGE", {1, 11}},   {"EXCLUDE.IMAGE", {2, 11}},   {"INCLUDE.ENCRYPTION", {1, 12}},
      {"EXCLUDE.ENCRYPTION", {2, 12}}, {"INCLUDE.COMPRESSION", {1, 13}},
      {"EXCLUDE.COMPRESSION", {2, 13}}, {"INCLUDE.SUBFILE", {1, 14}}, {"EXCLUDE.SUBFILE", {2, 14}},
      {"INCLUDE.FS.NAS", {1, 16}},  {"EXCLUDE.FS.NAS", {2, 16}},  {"EXCLUDE.RESTORE", {2, 17}},
      {"INCLUDE.ATTRIBUTE.SYMLINK", {1, 20}}, {"EXCLUDE.ATTRIBUTE.SYMLINK", {2, 20}},
      {"INCLUDE.SIZE", {1, 21}},
  };
  return table;
}

bool stdBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The next token at *at: a quoted one loses its quotes.
std::string stdToken(const std::string& line, size_t* at) {
  size_t p = *at;
  while (p < line.size() && stdBlank(line[p])) ++p;
  size_t begin = p, end = p;
  if (p < line.size() && (line[p] == '"' || line[p] == '\'')) {
    size_t close = line.find(line[p], p + 1);
    begin = p + 1;
    end = close == std::string::npos ? line.size() : close;
    p = close == std::string::npos ? line.size() : close + 1;
  } else {
    while (p < line.size() && !stdBlank(line[p])) ++p;
    end = p;
  }
  *at = p;
  return line.substr(begin, end - begin);
}

void BM_StdStatements(benchmark::State& state) {
  size_t statements = 0, repeats = 0;
  for (auto _ : state) {
    std::vector<StdStatement> kept;
    std::vector<std::string> texts;
    std::unordered_set<std::string> seen;
    std::ifstream in(fileName());
    if (!in) {
      state.SkipWithError("the file cannot be opened");
      break;
    }
    repeats = 0;
    std::string line;
    while (std::getline(in, line)) {
      size_t at = line.find_first_not_of(" \t\r");
      if (at == std::string::npos || line[at] == '*') continue;
      std::string keyword = stdToken(line, &at);
      for (char& c : keyword) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      auto kind = stdKeywords().find(keyword);
      if (kind == stdKeywords().end()) continue;
      StdStatement st{kind->second.mode, kind->second.function, stdToken(line, &at), {}, {}};
      std::string text = keyword + " \"" + st.pattern + "\" ";
      if (st.mode == 1) {
        st.mcName = stdToken(line, &at);
        text += st.mcName;
        for (char& c : st.mcName) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      }
      st.wide.assign(st.pattern.begin(), st.pattern.end());
      std::string key;
      key.reserve(st.pattern.size() + 2);
      key += static_cast<char>(st.mode);
      key += static_cast<char>(st.function);
      for (char c : st.pattern) key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      if (!seen.insert(std::move(key)).second) ++repeats;
      texts.push_back(std::move(text));
      kept.push_back(std::move(st));
    }
    statements = kept.size();
    benchmark::DoNotOptimize(kept.data());
    benchmark::DoNotOptimize(texts.data());
  }
  state.counters["entries"] = double(statements);
  state.counters["repeats"] = double(repeats);
}
BENCHMARK(BM_StdStatements)->Unit(benchmark::kMillisecond);


// The tightest plain-C form of the statements' work: each line read with
// fgets, split into keyword, pattern and class (quotes as the option reader
// takes them), the keyword upper-cased and looked up in a hash of the
// statement keywords, the pattern compiled to the same match program
// mxCompile makes (checked in main), an include's class upper-cased, the
// statement put in one allocation with its program, pattern and class, a
// repeat of mode, function and pattern (ASCII letters folded) found through
// a hash of the statements before it, and the statement linked at the head
// of its list; the list is freed at the end, as a reset frees ours. ASCII
// text only: nothing is widened and no locale is asked.
struct PlainStatement {
  PlainStatement* next;
  const char* pattern;
  const char* mcName;  // null on an exclude
  uint64_t key;
  uint16_t mode;
  uint8_t function;
  uint32_t words;  // program length in words; the program follows
};

struct PlainKeyword {
  const char* name;
  uint16_t mode;
  uint8_t function;
};

constexpr PlainKeyword kPlainKeywords[] = {
    {"INCLUDE", 1, 1}, {"EXCLUDE", 2, 1}, {"INCLUDE.ARCHIVE", 1, 2}, {"EXCLUDE.ARCHIVE", 2, 2},
    {"INCLUDE.BACKUP", 1, 3}, {"EXCLUDE.BACKUP", 2, 3}, {"EXCLUDE.SPACEMGMT", 2, 4},
    {"EXCLUDE.DIR", 2, 6}, {"INCLUDE.FILE", 1, 7}, {"EXCLUDE.FILE", 2, 7},
    {"EXCLUDE.FILE.BACKUP", 2, 8}, {"EXCLUDE.FILE.SPACEMGMT", 2, 9}, {"INCLUDE.FS", 1, 10},
    {"EXCLUDE.FS", 2, 10}, {"INCLUDE.IMAGE", 1, 11}, {"EXCLUDE.IMAGE", 2, 11},
    {"INCLUDE.ENCRYPTION", 1, 12}, {"EXCLUDE.ENCRYPTION", 2, 12}, {"INCLUDE.COMPRESSION", 1, 13},
    {"EXCLUDE.COMPRESSION", 2, 13}, {"INCLUDE.SUBFILE", 1, 14}, {"EXCLUDE.SUBFILE", 2, 14},
    {"INCLUDE.SYSTEMOBJECT", 1, 15}, {"EXCLUDE.SYSTEMOBJECT", 2, 15}, {"INCLUDE.FS.NAS", 1, 16},
    {"EXCLUDE.FS.NAS", 2, 16}, {"EXCLUDE.RESTORE", 2, 17}, {"INCLUDE.SYSTEMSTATE", 1, 18},
    {"EXCLUDE.SYSTEMSERVICE", 2, 19}, {"INCLUDE.ATTRIBUTE.SYMLINK", 1, 20},
    {"EXCLUDE.ATTRIBUTE.SYMLINK", 2, 20}, {"INCLUDE.SIZE", 1, 21},
};

// Whole words; the callers' buffers reach at least 7 bytes past the text.
uint64_t plainHash(const char* s, size_t n, uint64_t seed) {
  uint64_t h = seed ^ (n * 0x9E3779B97F4A7C15ull);
  for (size_t i = 0; i < n; i += 8) {
    uint64_t w;
    memcpy(&w, s + i, 8);
    if (n - i < 8) w &= ~uint64_t{0} >> (64 - 8 * (n - i));
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  return h;
}

// The keywords by hash, 64 slots.
struct PlainKeywordTable {
  const PlainKeyword* slot[64] = {};
  PlainKeywordTable() {
    for (const PlainKeyword& k : kPlainKeywords) {
      char name[64] = {};
      memcpy(name, k.name, strlen(k.name));
      size_t at = plainHash(name, strlen(k.name), 0) & 63;
      while (slot[at] != nullptr) at = (at + 1) & 63;
      slot[at] = &k;
    }
  }
  const PlainKeyword* find(const char* name, size_t n) const {
    for (size_t at = plainHash(name, n, 0) & 63; slot[at] != nullptr; at = (at + 1) & 63)
      if (strncmp(slot[at]->name, name, n) == 0 && slot[at]->name[n] == '\0') return slot[at];
    return nullptr;
  }
};

bool plainBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The pattern language of sets 12 (nas false) and 24, ASCII patterns: the
// same words mxCompile writes. 0, 146, 147, 148, 149.
int plainCompile(const char* p, uint32_t* out, size_t room, size_t* words, bool nas) {
  enum { kOutside, kLiteral, kAfterOpen, kInClass, kAfterDirWild } state = kOutside;
  size_t used = 1, run = 0, cls = 0;
  int minLength = 0, backtracks = 0;
  bool lastDelim = false;
#define PLAIN_PUT(w)                   \
  do {                                 \
    if (used >= room) return 146;      \
    out[used++] = (w);                 \
  } while (0)
  if (!nas && p[0] != '/') {
    if (used + 7 > room) return 146;
    const uint32_t prefix[] = {128, 1, '/', 4, 128, 1, '/'};
    memcpy(out + used, prefix, sizeof prefix);
    run = used + 5;
    used += 7;
    backtracks = 1;
    state = kLiteral;
    lastDelim = true;
  }
  for (const char* c = p; *c != '\0'; ++c) {
    const uint32_t ch = static_cast<unsigned char>(*c);
    if (state == kOutside || state == kLiteral) {
      if (ch == '*') {
        PLAIN_PUT(8);
        ++backtracks;
        state = kOutside;
        lastDelim = false;
      } else if (ch == '?') {
        PLAIN_PUT(32);
        ++minLength;
        state = kOutside;
        lastDelim = false;
      } else if (ch == '[') {
        ++minLength;
        PLAIN_PUT(64);
        cls = used;
        PLAIN_PUT(0);
        PLAIN_PUT(0);
        state = kAfterOpen;
        lastDelim = false;
      } else if (ch == '.' && c[1] == '.' && c[2] == '.') {
        if (!(c == p && nas)) {
          if (!lastDelim) return 149;
          --minLength;
        }
        PLAIN_PUT(4);
        ++backtracks;
        c += 2;
        state = kAfterDirWild;
        lastDelim = false;
      } else {
        if (state != kLiteral) {
          PLAIN_PUT(128);
          run = used;
          PLAIN_PUT(0);
          state = kLiteral;
        }
        // The plain characters behind it go in one run.
        uint32_t last = ch;
        size_t added = 1;
        PLAIN_PUT(ch);
        for (;;) {
          const uint32_t next = static_cast<unsigned char>(c[1]);
          if (next == 0 || next == '*' || next == '?' || next == '[' ||
              (next == '.' && c[2] == '.' && c[3] == '.'))
            break;
          PLAIN_PUT(next);
          last = next;
          ++added;
          ++c;
        }
        out[run] += static_cast<uint32_t>(added);
        minLength += static_cast<int>(added);
        lastDelim = last == '/';
      }
    } else if (state == kAfterOpen || state == kInClass) {
      uint32_t member = ch;
      if (ch == '\\') {
        if (*++c == '\0') return 147;
        member = static_cast<unsigned char>(*c);
      } else if (state == kInClass && ch == ']') {
        state = kOutside;
        continue;
      } else if (state == kInClass && ch == '-' && out[cls] != 0) {
        if (*++c == '\0') return 147;
        if (*c == '\\' && *++c == '\0') return 147;
        uint32_t upper = static_cast<unsigned char>(*c);
        if (upper == '/') continue;
        const uint32_t k = out[cls] - 1;
        if (k >= 32) return 146;
        out[cls + 1] |= 0x80000000u >> k;
        if (upper < out[used - 1]) {
          const uint32_t lower = out[used - 1];
          out[used - 1] = upper;
          upper = lower;
        }
        member = upper;
      }
      state = kInClass;
      if (member == '/') continue;
      PLAIN_PUT(member);
      ++out[cls];
    } else {
      if (ch != '/') return 148;
      PLAIN_PUT(128);
      run = used;
      PLAIN_PUT(1);
      PLAIN_PUT('/');
      ++minLength;
      lastDelim = true;
      state = kLiteral;
    }
  }
#undef PLAIN_PUT
  if (state != kOutside && state != kLiteral) return 147;
  if (used >= room) return 146;
  out[used++] = 0;
  const int16_t header[2] = {static_cast<int16_t>(minLength), static_cast<int16_t>(backtracks)};
  memcpy(out, header, sizeof header);
  *words = used;
  return 0;
}

// The next token at *at into its start and length; a quoted one loses its
// quotes and must be followed by a blank or the end. False on a bad quote.
bool plainToken(const char** at, const char** start, size_t* length) {
  const char* p = *at;
  while (plainBlank(*p)) ++p;
  if (*p == '"' || *p == '\'') {
    const char* close = strchr(p + 1, *p);
    if (close == nullptr || (close[1] != '\0' && !plainBlank(close[1]))) return false;
    *start = p + 1;
    *length = static_cast<size_t>(close - p - 1);
    *at = close[1] != '\0' ? close + 2 : close + 1;
    return true;
  }
  const char* end = p;
  while (*end != '\0' && !plainBlank(*end)) ++end;
  *start = p;
  *length = static_cast<size_t>(end - p);
  *at = *end != '\0' ? end + 1 : end;
  return true;
}

// The statements' key: mode, function and pattern with ASCII letters folded.
uint64_t plainKey(uint16_t mode, uint8_t function, const char* pattern, size_t n, char* folded) {
  for (size_t i = 0; i < n; ++i) {
    const char c = pattern[i];
    folded[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return plainHash(folded, n, (uint64_t{mode} << 8 | function) + 1);
}

bool plainSame(const PlainStatement* a, const PlainStatement* b) {
  if (a->mode != b->mode || a->function != b->function) return false;
  const char *x = a->pattern, *y = b->pattern;
  for (;; ++x, ++y) {
    char cx = *x >= 'A' && *x <= 'Z' ? static_cast<char>(*x - 'A' + 'a') : *x;
    char cy = *y >= 'A' && *y <= 'Z' ? static_cast<char>(*y - 'A' + 'a') : *y;
    if (cx != cy) return false;
    if (cx == '\0') return true;
  }
}

void BM_PlainStatements(benchmark::State& state) {
  static const PlainKeywordTable keywords;
  size_t statements = 0, repeats = 0;
  for (auto _ : state) {
    FILE* f = fopen(fileName().c_str(), "r");
    if (f == nullptr) {
      state.SkipWithError("the file cannot be opened");
      break;
    }
    // Open addressing over the statements by key, at most half full.
    struct Slot {
      uint64_t key;
      PlainStatement* statement;
    };
    size_t slots = 1024, kept = 0;
    auto* seen = static_cast<Slot*>(calloc(slots, sizeof(Slot)));
    PlainStatement* head = nullptr;
    repeats = 0;
    char line[kOptErrLineSize];
    char keyword[72], folded[1100];
    uint32_t program[512];
    while (fgets_unlocked(line, sizeof line, f) != nullptr) {
      size_t n = strlen(line);
      if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
      const char* at = line;
      while (plainBlank(*at)) ++at;
      if (*at == '\0' || *at == '*') continue;
      const char* word;
      size_t wordLength;
      plainToken(&at, &word, &wordLength);
      if (wordLength >= 64) continue;
      for (size_t i = 0; i < wordLength; ++i)
        keyword[i] = word[i] >= 'a' && word[i] <= 'z' ? static_cast<char>(word[i] - 32) : word[i];
      const PlainKeyword* kind = keywords.find(keyword, wordLength);
      if (kind == nullptr) continue;
      const char *pattern, *mc = nullptr;
      size_t patternLength, mcLength = 0;
      if (!plainToken(&at, &pattern, &patternLength) || patternLength > 1024) continue;
      if (kind->mode == 1 && !plainToken(&at, &mc, &mcLength)) continue;
      char text[1100];
      memcpy(text, pattern, patternLength);
      text[patternLength] = '\0';
      size_t words = 0;
      if (plainCompile(text, program, 512, &words, kind->function == 16) != 0) continue;
      auto* s = static_cast<PlainStatement*>(
          malloc(sizeof(PlainStatement) + words * 4 + patternLength + mcLength + 2));
      memcpy(s + 1, program, words * 4);
      char* own = reinterpret_cast<char*>(s + 1) + words * 4;
      memcpy(own, text, patternLength + 1);
      s->pattern = own;
      s->mcName = nullptr;
      if (mc != nullptr) {
        char* name = own + patternLength + 1;
        for (size_t i = 0; i < mcLength; ++i)
          name[i] = mc[i] >= 'a' && mc[i] <= 'z' ? static_cast<char>(mc[i] - 32) : mc[i];
        name[mcLength] = '\0';
        s->mcName = name;
      }
      s->mode = kind->mode;
      s->function = kind->function;
      s->words = static_cast<uint32_t>(words);
      s->key = plainKey(s->mode, s->function, own, patternLength, folded);
      size_t mask = slots - 1, i = s->key & mask;
      bool repeat = false;
      for (; seen[i].statement != nullptr; i = (i + 1) & mask)
        if (seen[i].key == s->key && plainSame(seen[i].statement, s)) repeat = true;
      if (repeat) {
        ++repeats;
      } else {
        seen[i] = Slot{s->key, s};
        if (++kept * 2 > slots) {
          auto* grown = static_cast<Slot*>(calloc(slots * 2, sizeof(Slot)));
          for (size_t j = 0; j < slots; ++j) {
            if (seen[j].statement == nullptr) continue;
            size_t k = seen[j].key & (slots * 2 - 1);
            while (grown[k].statement != nullptr) k = (k + 1) & (slots * 2 - 1);
            grown[k] = seen[j];
          }
          free(seen);
          seen = grown;
          slots *= 2;
        }
      }
      s->next = head;
      head = s;
    }
    fclose(f);
    statements = 0;
    while (head != nullptr) {
      PlainStatement* next = head->next;
      free(head);
      head = next;
      ++statements;
    }
    free(seen);
  }
  state.counters["entries"] = double(statements);
  state.counters["repeats"] = double(repeats);
}
BENCHMARK(BM_PlainStatements)->Unit(benchmark::kMillisecond);

// Whether plainCompile writes mxCompile's program for each pattern of the
// file and for the language's corners.
bool plainCompilesTheSame() {
  const char* patterns[] = {
      "/home/u1/.../*.o", "/home/u1/*/src/*.[ch]", "/scratch/u2/tmp", "/data/u4/private files/*",
      "core", "*.o", "/a/.../b", "[z-a]x", "/x/[]x]", "/x/[-a]", "/[a/b]", "/[a\\]]", "/[a-\\z]",
      "/[/-a]", "/a?b*c", "/x/[a-/]", "/[", "/x...", "/.../", "...", "/a/...b", "/[a\\",
  };
  for (const char* p : patterns) {
    for (bool nas : {false, true}) {
      uint32_t ours[512] = {}, plain[512] = {};
      int length = 0;
      size_t words = 0;
      int rc = mxCompile(p, ours, sizeof ours, &length, nullptr, nas ? kMxSelectNas : 0);
      int plainRc = plainCompile(p, plain, 512, &words, nas);
      if (rc != plainRc) return false;
      if (rc == 0 && (static_cast<size_t>(length) != words * 4 || memcmp(ours, plain, length) != 0))
        return false;
    }
  }
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  setlocale(LC_ALL, "C.UTF-8");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (fileName().empty()) {
    fprintf(stderr, "incl_excl_load_bench: cannot write the include/exclude file\n");
    return 1;
  }
  if (!plainCompilesTheSame())
    printf("Note: the plain-C compiler's programs differ from mxCompile's\n");
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  double base = reporter.times["BM_ReadLines"];
  if (base > 0)
    printf("\nRatio (loading the statements / reading the lines): %.1f\n",
           reporter.times["BM_LoadInclExclFile"] / base);
  double statements = reporter.times["BM_StdStatements"];
  if (statements > 0)
    printf("Ratio (loading the statements / the statements' work with std::): %.2f\n",
           reporter.times["BM_LoadInclExclFile"] / statements);
  double plain = reporter.times["BM_PlainStatements"];
  if (plain > 0 && base > 0) {
    printf("Ratio (loading the statements / the statements' work in plain C): %.2f\n",
           reporter.times["BM_LoadInclExclFile"] / plain);
    printf("Ratio (the statements' work in plain C / reading the lines): %.1f\n", plain / base);
  }
  std::string dir = fileName().substr(0, fileName().rfind('/'));
  unlink(fileName().c_str());
  rmdir(dir.c_str());
  return 0;
}
