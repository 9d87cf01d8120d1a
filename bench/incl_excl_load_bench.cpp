// Loading a 10,000-line include/exclude file (every line parsed, compiled,
// checked against the statements before it and linked) against two
// references: only reading its lines with the same line reader, and the
// statements' work done with the standard library (each line split into
// keyword, pattern and class, the keyword looked up in a std::unordered_map,
// the statement and its text kept in std::vectors, repeats found with a
// std::unordered_set; no pattern is compiled). Both ratios (ours / the
// reference) are printed after the table, from this one run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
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

}  // namespace

int main(int argc, char** argv) {
  setlocale(LC_ALL, "C.UTF-8");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (fileName().empty()) {
    fprintf(stderr, "incl_excl_load_bench: cannot write the include/exclude file\n");
    return 1;
  }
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
  std::string dir = fileName().substr(0, fileName().rfind('/'));
  unlink(fileName().c_str());
  rmdir(dir.c_str());
  return 0;
}
