// Error-log entries per second (plain log and wrapping log) against fprintf
// plus fflush on the same kind of file, and psDateFormat against strftime.
// Each comparison prints "vs_baseline" = time per item / the baseline's time
// per item, measured in the same run (the baselines are registered, and so
// run, first).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/core/dates.h"
#include "common/messages/display_formats.h"
#include "common/messages/log_files.h"
#include "common/messages/message_catalog.h"
#include "common/platform/threads.h"

namespace {

double baselineLineNs[2];
double baselineDateNs;

struct Stopwatch {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  double nsPer(double items) const {
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start);
    return ns.count() / items;
  }
};

std::string& tempDir() {
  static std::string dir;
  if (dir.empty()) {
    char templ[] = "/tmp/vltlogbenchXXXXXX";
    if (mkdtemp(templ) != nullptr) dir = templ;
  }
  return dir;
}

std::string tempPath(const char* name) { return tempDir() + "/" + name; }

const std::string& text() {
  static const std::string t = "VLM1234E session " + std::string(60, 'x') + " failed.";
  return t;
}

// The entry as LogMsg writes it, with the date and time taken each time.
void BM_FprintfFflush(benchmark::State& state) {
  std::string path = tempPath("base.log");
  FILE* f = fopen(path.c_str(), "w");
  Stopwatch clock;
  for (auto _ : state) {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char date[32], clockText[32];
    strftime(date, sizeof date, "%m/%d/%Y", &local);
    strftime(clockText, sizeof clockText, "%H:%M:%S", &local);
    fprintf(f, "%s %s %s\n", date, clockText, text().c_str());
    fflush(f);
  }
  double ns = clock.nsPer(static_cast<double>(state.iterations()));
  baselineLineNs[0] = baselineLineNs[1] = ns;
  fclose(f);
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations());
}

// 0: plain log, 1: wrapping log of 1 MB.
void BM_LogMsg(benchmark::State& state) {
  std::string path = tempPath(state.range(0) ? "wrap.log" : "plain.log");
  errorLogFile.InitializeLogFile(state.range(0) ? 1048576 : 0, "vlterlog.pru", kLogKeepAll, 'D', 0,
                                 0);
  if (errorLogFile.utOpenOutputFile(path.c_str()) == nullptr) {
    state.SkipWithError("the log cannot be opened");
    return;
  }
  Stopwatch clock;
  for (auto _ : state) benchmark::DoNotOptimize(LogMsg(text().c_str()));
  double ns = clock.nsPer(static_cast<double>(state.iterations()));
  fclose(errorLogFile.stream);
  errorLogFile = DLogFile();
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) ? "wrap" : "plain");
  if (baselineLineNs[state.range(0)] > 0)
    state.counters["vs_baseline"] = ns / baselineLineNs[state.range(0)];
}

void BM_Strftime(benchmark::State& state) {
  struct tm fields {};
  fields.tm_year = 107;
  fields.tm_mon = 2;
  fields.tm_mday = 4;
  fields.tm_hour = 5;
  Stopwatch clock;
  for (auto _ : state) {
    char date[32], time[32];
    strftime(date, sizeof date, date_fmt_str, &fields);
    strftime(time, sizeof time, time_fmt_str, &fields);
    benchmark::DoNotOptimize(date);
    benchmark::DoNotOptimize(time);
  }
  baselineDateNs = clock.nsPer(static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}

void BM_PsDateFormat(benchmark::State& state) {
  nfDate d{};
  d.year[0] = 0x07;
  d.year[1] = 0xD7;
  d.mon = 3;
  d.day = 4;
  d.hour = 5;
  Stopwatch clock;
  for (auto _ : state) {
    char date[kDateTextSize], time[kDateTextSize];
    psDateFormat(&d, date, time);
    benchmark::DoNotOptimize(date);
    benchmark::DoNotOptimize(time);
  }
  double ns = clock.nsPer(static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
  if (baselineDateNs > 0) state.counters["vs_baseline"] = ns / baselineDateNs;
}

}  // namespace

BENCHMARK(BM_FprintfFflush);
BENCHMARK(BM_LogMsg)->DenseRange(0, 1);
BENCHMARK(BM_Strftime);
BENCHMARK(BM_PsDateFormat);

int main(int argc, char** argv) {
  // LogMsg takes the message mutex as in the multi-threaded programs; no
  // catalogue is needed (the log markers have built-in texts).
  psSetThreadMode(1);
  newNlsGlobalObject(nullptr, 1);
  nlInitMutex();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!tempDir().empty()) rmdir(tempDir().c_str());
  return 0;
}
