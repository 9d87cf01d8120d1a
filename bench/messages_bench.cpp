// Building a numbered message: nlsprintf of a cached two-insert message and
// of a cache miss (the entry read from the catalogue again), against
// snprintf of the same format.
//
// Code-set conversion of file names, on 1 and on 8 threads: a round trip of
// EUC-JP names through the wide form in the two-step set-up (psLocalToUcs,
// then psUcsToLocal), and UTF-8 names to ISO 8859-1 (psUTF8ToLocal), each
// against the same conversion made with plain iconv calls through handles
// the thread opened beforehand. Each conversion figure is the median of five
// runs, the machine being shared with other work.
//
// After the usual table the figures are repeated as ratios to their
// reference (above 1 means ours is slower), and the conversions' scaling from
// 1 to 8 threads (names per second on 8 / on 1) follows.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/core/tracked_memory.h"
#include "common/messages/code_set.h"
#include "common/messages/locale.h"
#include "common/messages/message_catalog.h"
#include "common/messages/message_output.h"
#include "bench/ratio_reporter.h"

namespace {

constexpr int kMsg = 1;
const char kFormat[] = "VLM0001I Copied %s: %d bytes\n";

void discard(char*) {}

// A catalogue of one message in a temporary installation directory.
std::string makeCatalogue() {
  char templ[] = "/tmp/vltbenchXXXXXX";
  const char* dir = mkdtemp(templ);
  if (dir == nullptr) return "";
  std::filesystem::create_directories(std::string(dir) + "/EN_US");
  std::string source = std::string(dir) + "/EN_US/bench.msg";
  std::ofstream(source) << "$quote \"\n$set 1\n1 \"VLM0001I \\001Copied %s: %d bytes\\n\"\n";
  std::string command =
      "LC_ALL=C.UTF-8 gencat '" + std::string(dir) + "/EN_US/vltclientV3.cat' '" + source + "'";
  if (system(command.c_str()) != 0) return "";
  return dir;
}

void BM_nlsprintfCached(benchmark::State& state) {
  for (auto _ : state) {
    char* text = nullptr;
    benchmark::DoNotOptimize(nlsprintf(text, kMsg, "report.txt", 4096));
    vltFree(text, __FILE__, __LINE__);
  }
}
BENCHMARK(BM_nlsprintfCached);

void BM_nlsprintfMiss(benchmark::State& state) {
  for (auto _ : state) {
    destroyNlsGlobalCache();
    char* text = nullptr;
    benchmark::DoNotOptimize(nlsprintf(text, kMsg, "report.txt", 4096));
    vltFree(text, __FILE__, __LINE__);
  }
}
BENCHMARK(BM_nlsprintfMiss);

void BM_snprintf(benchmark::State& state) {
  char buf[128];
  for (auto _ : state)
    benchmark::DoNotOptimize(snprintf(buf, sizeof buf, kFormat, "report.txt", 4096));
}
BENCHMARK(BM_snprintf);

// ---- Code-set conversion of names -------------------------------------------------

constexpr int kNames = 1024;
constexpr int kRepetitions = 5;
std::vector<std::string> eucNames;   // EUC-JP
std::vector<std::string> utf8Names;  // UTF-8 with Latin-1 letters
char savedCodePage[kLocaleNameSize];
char savedLanguage[kLocaleNameSize];

void makeNames() {
  for (int i = 0; i < kNames; ++i) {
    char name[96];
    // "Japan" in EUC-JP, then an ASCII tail.
    snprintf(name, sizeof name, "/export/home/\xC6\xFC\xCB\xDC/project%d/report_%04d.txt", i % 7,
             i);
    eucNames.emplace_back(name);
    snprintf(name, sizeof name, "/export/home/Gr\xC3\xB6\xC3\x9F" "e/project%d/report_%04d.txt",
             i % 7, i);
    utf8Names.emplace_back(name);
  }
}

// Replaces the conversion record by one for the given code set; the first
// thread does it before the timed loop's start barrier.
void useCodeSet(const char* codeSet, const char* language) {
  psNlsTerm();
  strcpy(CodePage, codeSet);
  strcpy(Language, language);
  psNlsInit();
}

void restoreCodeSet() {
  psNlsTerm();
  strcpy(CodePage, savedCodePage);
  strcpy(Language, savedLanguage);
  psNlsInit();
}

void BM_nameRoundTrip(benchmark::State& state) {
  if (state.thread_index() == 0) useCodeSet("EUC-JP", "ja_JP");
  size_t i = static_cast<size_t>(state.thread_index()) * 131;
  wchar_t wide[256];
  char back[256];
  size_t bytes = 0;
  if (state.thread_index() == 0 &&
      (psLocalToUcs(eucNames[0].data(), eucNames[0].size(), wide, sizeof wide, &bytes) != 0 ||
       psUcsToLocal(wide, bytes / sizeof(wchar_t), back, sizeof back) != 0 ||
       eucNames[0] != back))
    state.SkipWithError("the names do not convert");
  for (auto _ : state) {
    const std::string& name = eucNames[i % kNames];
    benchmark::DoNotOptimize(psLocalToUcs(name.data(), name.size(), wide, sizeof wide, &bytes));
    benchmark::DoNotOptimize(psUcsToLocal(wide, bytes / sizeof(wchar_t), back, sizeof back));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) restoreCodeSet();
}
BENCHMARK(BM_nameRoundTrip)
    ->Threads(1)->Threads(8)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

size_t plainConvert(iconv_t cd, const char* in, size_t inLen, char* out, size_t outCap) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* inP = const_cast<char*>(in);
  char* outP = out;
  iconv(cd, &inP, &inLen, &outP, &outCap);
  return static_cast<size_t>(outP - out);
}

// The same two steps each way with the thread's own handles and stack areas.
void BM_plainIconvRoundTrip(benchmark::State& state) {
  iconv_t toUtf8 = iconv_open("UTF-8", "EUC-JP");
  iconv_t toWide = iconv_open("WCHAR_T", "UTF-8");
  iconv_t fromWide = iconv_open("UTF-8", "WCHAR_T");
  iconv_t toLocal = iconv_open("EUC-JP", "UTF-8");
  size_t i = static_cast<size_t>(state.thread_index()) * 131;
  char utf8[512];
  wchar_t wide[256];
  char back[256];
  for (auto _ : state) {
    const std::string& name = eucNames[i % kNames];
    size_t n = plainConvert(toUtf8, name.data(), name.size(), utf8, sizeof utf8);
    size_t w = plainConvert(toWide, utf8, n, reinterpret_cast<char*>(wide), sizeof wide);
    n = plainConvert(fromWide, reinterpret_cast<char*>(wide), w, utf8, sizeof utf8);
    benchmark::DoNotOptimize(plainConvert(toLocal, utf8, n, back, sizeof back));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  for (iconv_t cd : {toUtf8, toWide, fromWide, toLocal}) iconv_close(cd);
}
BENCHMARK(BM_plainIconvRoundTrip)
    ->Threads(1)->Threads(8)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

void BM_utf8NameToLocal(benchmark::State& state) {
  if (state.thread_index() == 0) useCodeSet("ISO-8859-1", "de_DE");
  size_t i = static_cast<size_t>(state.thread_index()) * 131;
  char out[256];
  size_t count = 0;
  if (state.thread_index() == 0 &&
      (psUTF8ToLocal(utf8Names[0].data(), utf8Names[0].size(), out, sizeof out, &count) != 0 ||
       strstr(out, "Gr\xF6\xDF" "e") == nullptr))
    state.SkipWithError("the names do not convert");
  for (auto _ : state) {
    const std::string& name = utf8Names[i % kNames];
    benchmark::DoNotOptimize(psUTF8ToLocal(name.data(), name.size(), out, sizeof out, &count));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) restoreCodeSet();
}
BENCHMARK(BM_utf8NameToLocal)
    ->Threads(1)->Threads(8)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

void BM_plainIconvUtf8ToLocal(benchmark::State& state) {
  iconv_t cd = iconv_open("ISO-8859-1", "UTF-8");
  size_t i = static_cast<size_t>(state.thread_index()) * 131;
  char out[256];
  for (auto _ : state) {
    const std::string& name = utf8Names[i % kNames];
    benchmark::DoNotOptimize(plainConvert(cd, name.data(), name.size(), out, sizeof out - 1));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  iconv_close(cd);
}
BENCHMARK(BM_plainIconvUtf8ToLocal)
    ->Threads(1)->Threads(8)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

using bench::RatioReporter;

}  // namespace

int main(int argc, char** argv) {
  std::string dir = makeCatalogue();
  if (dir.empty()) {
    fprintf(stderr, "cannot build the benchmark catalogue\n");
    return 1;
  }
  nlsOutFunc_t quiet[kNlsSeverities] = {discard, discard, discard, discard, discard,
                                        discard, discard, discard, discard};
  newNlsGlobalObject(quiet, 1);
  if (getNlsGlobalObjectHandle()->initMsgSys(nullptr, nullptr, 0, kNlsCacheCapacity, dir.c_str(),
                                             nullptr) != 0) {
    fprintf(stderr, "cannot open the benchmark catalogue\n");
    return 1;
  }
  strcpy(savedCodePage, CodePage);
  strcpy(savedLanguage, Language);
  makeNames();
  // The repetitions of all runs in a random order, so that a change of the
  // machine's load falls on ours and the reference alike; a flag on the
  // command line overrides it.
  std::vector<char*> arguments(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleave);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::map<std::string, double>& times = reporter.times;
  double base = times["BM_snprintf"];
  printf("\nRatios (ours / reference, real time):\n");
  for (const char* name : {"BM_nlsprintfCached", "BM_nlsprintfMiss"})
    if (base > 0 && times.count(name) != 0)
      printf("  %-44s %8.2f\n", name, times[name] / base);
  const struct {
    const char* ours;
    const char* reference;
  } kConversions[] = {{"BM_nameRoundTrip", "BM_plainIconvRoundTrip"},
                      {"BM_utf8NameToLocal", "BM_plainIconvUtf8ToLocal"}};
  for (const auto& c : kConversions)
    for (const char* threads : {"1", "8"}) {
      std::string suffix = std::string("/real_time/threads:") + threads;
      double ours = times[c.ours + suffix];
      double reference = times[c.reference + suffix];
      if (ours > 0 && reference > 0)
        printf("  %-44s %8.2f\n", (c.ours + suffix).c_str(), ours / reference);
    }
  printf("\nScaling (names per second on 8 threads / on 1 thread):\n");
  for (const auto& c : kConversions)
    for (const char* name : {c.ours, c.reference}) {
      double one = times[std::string(name) + "/real_time/threads:1"];
      double eight = times[std::string(name) + "/real_time/threads:8"];
      if (one > 0 && eight > 0) printf("  %-44s %8.2f\n", name, one / eight);
    }

  nlterm();
  destroyNlsGlobalObject();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
