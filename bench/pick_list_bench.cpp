// The restore-list pick over 100,000 entries, accepted at once: sorting by
// name, the lines, one screen to /dev/null and the marks carried back;
// against std::sort of the same entries by the same names. The ratio
// (ours / std::sort, real time) follows the table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "common/messages/message_catalog.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_object.h"
#include "programs/vltc/cli/pick_handlers.h"

namespace {

constexpr uint32_t kEntries = 100000;

// The body ignores Severity; the parameter only yields a separate function for each slot of the
// callback table in main.
template <int Severity>
void toStdout(char* text) {
  std::fputs(text, stdout);
}

// The entries point into names, and order points into entries, so neither vector may reallocate
// once filling starts. A name has at most 15 characters and may be stored inside its string
// object, so moving the strings would leave ll dangling. The fixed seed gives the same list on
// each run.
struct List {
  List() {
    std::mt19937 pick(7);
    names.reserve(kEntries);
    entries.resize(kEntries);
    for (uint32_t i = 0; i < kEntries; ++i) {
      names.push_back("/file" + std::to_string(pick() % 1000000) + ".dat");
      RestEntry_t& e = entries[i];
      e = RestEntry_t{};
      e.fsName = const_cast<char*>("/home");
      e.hl = const_cast<char*>("/user/projects");
      e.ll = names.back().data();
      e.active = 1;
      e.attrib.size = 4096u + i;
      order.push_back(&e);
    }
  }
  std::vector<std::string> names;
  std::vector<RestEntry_t> entries;
  std::vector<RestEntry_t*> order;
};

List* list = nullptr;
int devNull = -1;

// Standard input holds the answer "O" for the next pick.
void answerAccept() {
  // The two bytes fit in the pipe without a reader, and closing the write end gives end of file
  // after the answer. The purge drops input buffered from an earlier pipe, and clearerr resets an
  // end-of-file mark that would stop further reads.
  int p[2];
  if (pipe(p) != 0) return;
  (void)!write(p[1], "O\n", 2);
  close(p[1]);
  dup2(p[0], 0);
  close(p[0]);
  __fpurge(stdin);
  clearerr(stdin);
}

void BM_pickHandler(benchmark::State& state) {
  std::vector<RestEntry_t*> work;
  int saved = dup(1);
  // Flushed before each switch of descriptor 1, so earlier text still reaches the real output and
  // the handler's text stays in /dev/null.
  std::fflush(stdout);
  dup2(devNull, 1);
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration starts from the unsorted order; otherwise later ones would be handed an
    // already sorted list.
    work = list->order;
    RestorePrivObject_t restObj{};
    restObj.restList = work.data();
    restObj.listSize = kEntries;
    answerAccept();
    state.ResumeTiming();
    benchmark::DoNotOptimize(clcPickHandler(&restObj, "/home", 0));
  }
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
}

void BM_stdSort(benchmark::State& state) {
  std::vector<RestEntry_t*> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = list->order;
    state.ResumeTiming();
    // All entries share one hl, so ll decides. The comparison is by bytes, not by number:
    // "/file10.dat" sorts before "/file9.dat".
    std::sort(work.begin(), work.end(), [](const RestEntry_t* a, const RestEntry_t* b) {
      int c = std::strcmp(a->hl, b->hl);
      return c != 0 ? c < 0 : std::strcmp(a->ll, b->ll) < 0;
    });
    benchmark::DoNotOptimize(work.data());
  }
}

}  // namespace

// The iteration count becomes part of the reported name, and main looks the times up as
// "/iterations:5", so the two must change together.
BENCHMARK(BM_pickHandler)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stdSort)->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  static nlsOutFunc_t callbacks[kNlsSeverities] = {toStdout<0>, toStdout<1>, toStdout<2>,
                                                   toStdout<3>, toStdout<4>, toStdout<5>,
                                                   toStdout<6>, toStdout<7>, toStdout<8>};
  newNlsGlobalObject(callbacks, 1);
  if (getNlsGlobalObjectHandle()->initMsgSys(nullptr, nullptr, 0, 10, VLT_CATALOG_DIR, nullptr) != 0) {
    std::fprintf(stderr, "cannot open the message catalogue in %s\n", VLT_CATALOG_DIR);
    return 1;
  }
  devNull = open("/dev/null", O_WRONLY);
  if (devNull < 0) return 1;
  List entries;
  // Both benchmarks read the list through this pointer, so it is set before they run, and the
  // object lives until main returns.
  list = &entries;
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const std::string ours = "BM_pickHandler/iterations:5", base = "BM_stdSort/iterations:5";
  // A benchmark filter on the command line can leave either one out. A missing base reads as 0
  // from the map, so the second test also prevents a division by zero.
  if (reporter.times.count(ours) != 0 && reporter.times[base] > 0)
    std::printf("\nRatio (pick / std::sort, real time): %.2f\n", reporter.times[ours] / reporter.times[base]);
  return 0;
}
