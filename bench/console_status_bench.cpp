// One million "sent" messages through the console status output, to
// /dev/null and to a pseudo-terminal, in QUIET and VERBOSE, against fputs
// of the same formatted lines. Ratios (ours / reference) follow the table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "bench/ratio_reporter.h"
#include "common/messages/message_catalog.h"
#include "common/messages/message_output.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"
#include "programs/vltc/cli/console_status_output.h"

namespace {

constexpr int64_t kMessages = 1000000;

template <int Severity>
void toStdout(char* text) {
  std::fputs(text, stdout);
}

// Standard output goes to the sink for the time of one run.
class Redirect {
 public:
  // Flushes before switching descriptor 1, so text already buffered in stdout still reaches the
  // old target and not the sink.
  explicit Redirect(int sink) : saved(dup(1)) {
    std::fflush(stdout);
    dup2(sink, 1);
  }
  // The run's last buffered lines must be flushed while descriptor 1 is still the sink; after the
  // dup2 they would land in the real output.
  ~Redirect() {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }

 private:
  int saved;
};

int devNull = -1;
int ptyMaster = -1, ptySlave = -1;
std::atomic<bool> draining{true};

int sinkOf(int which) { return which == 0 ? devNull : ptySlave; }

void BM_consoleSent(benchmark::State& state) {
  int sink = sinkOf(static_cast<int>(state.range(0)));
  bool quiet = state.range(1) != 0;
  Redirect redirect(sink);
  DclBStatusOutput out;
  out.ccSetQuietMode(quiet ? 1 : 0);
  DccStatusBlock block(kCliFuncBackup, nullptr);
  DccTaskletMsgSent sent(nullptr, kMsgSent);
  sent.ccSetFullName("/home", "/user/projects/", "report.txt");
  sent.objKind = 1;
  sent.objSize = 123456;
  for (auto _ : state) benchmark::DoNotOptimize(out.ccStatusOutput(&block, &sent));
}

void BM_fputsLines(benchmark::State& state) {
  int sink = sinkOf(static_cast<int>(state.range(0)));
  Redirect redirect(sink);
  // A fixed line with the same path and size as the message in BM_consoleSent, so this loop pays
  // for the stream write but not for any formatting.
  const char* line = "Normal File-->           123,456 /home/user/projects/report.txt [Sent]\n";
  for (auto _ : state) benchmark::DoNotOptimize(std::fputs(line, stdout));
}

}  // namespace

// Four runs, each sink with quiet off and on. The argument names and the fixed iteration count
// become part of the run names that main looks up.
BENCHMARK(BM_consoleSent)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"pty", "quiet"})
    ->Iterations(kMessages);
BENCHMARK(BM_fputsLines)->Arg(0)->Arg(1)->ArgNames({"pty"})->Iterations(kMessages);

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
  if (devNull < 0 || openpty(&ptyMaster, &ptySlave, nullptr, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "cannot open /dev/null or a pseudo-terminal\n");
    return 1;
  }
  // A pseudo-terminal buffers only a limited amount, so without a reader on the master side the
  // benchmark's writes to the slave would block. The thread must therefore run before the
  // benchmarks start.
  std::thread drain([] {
    char buffer[65536];
    while (draining.load() && read(ptyMaster, buffer, sizeof buffer) > 0) {
    }
  });
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nRatios (ours / fputs of the same lines, real time):\n");
  for (const char* pty : {"0", "1"})
    for (const char* quiet : {"0", "1"}) {
      // Must match the registered name exactly, for example
      // BM_consoleSent/pty:1/quiet:0/iterations:1000000, so a change to kMessages or the argument
      // names has to be made here too. A run that was filtered out prints no line.
      std::string ours = std::string("BM_consoleSent/pty:") + pty + "/quiet:" + quiet + "/iterations:1000000";
      std::string base = std::string("BM_fputsLines/pty:") + pty + "/iterations:1000000";
      if (reporter.times.count(ours) != 0 && reporter.times[base] > 0)
        std::printf("  %-55s %8.2f\n", ours.c_str(), reporter.times[ours] / reporter.times[base]);
    }
  // The flag alone cannot wake a thread blocked in read. Closing the last slave descriptor makes
  // that read fail, which ends the loop; the master stays open until the join because the thread
  // still uses it.
  draining = false;
  close(ptySlave);
  drain.join();
  close(ptyMaster);
  return 0;
}
