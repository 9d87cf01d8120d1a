// Session starts of the client API library against vltserver beside a bare
// Logon and Logoff of a session object, and the session information call on
// 1 and 16 threads. One run; the ratios say what the library's own work
// costs on top of the sign-on it drives.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/api_bench_support.h"
#include "bench/ratio_reporter.h"
#include "bench/vltserver_bench_support.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/options/client_options.h"
#include "libraries/api/vltapi.h"

namespace {

using vltserver_bench::BenchDir;
using vltserver_bench::Server;

// main sets this once before any benchmark runs and nothing writes it afterwards, so the 16
// benchmark threads read it without a lock. While it is false, each benchmark reports an error
// instead of a time.
bool ready = false;

using api_bench::startSession;

void BM_apiInitExTerminate(benchmark::State& state) {
  if (!ready) {
    state.SkipWithError("no server");
    return;
  }
  for (auto _ : state) {
    vltHandle_t h = 0;
    if (startSession(&h) != 0) {
      state.SkipWithError("kvdInitEx failed");
      return;
    }
    kvdTerminate(h);
  }
}

void BM_bareLogonLogoff(benchmark::State& state) {
  if (!ready) {
    state.SkipWithError("no server");
    return;
  }
  for (auto _ : state) {
    Sess_o* sess = new_SessionObject(optionsP, 0);
    // The password the API's start takes from its caller.
    if (sess != nullptr) sess->sessSetPassword("SECRET1");
    if (sess == nullptr || Logon(sess) != 0) {
      delete_SessionObject(sess);
      state.SkipWithError("Logon failed");
      return;
    }
    // The session is logged off, then terminated, then deleted, since both calls still need the
    // object. All three are timed, as kvdTerminate is in the API's loop.
    Logoff(sess);
    sess->sessTerminate();
    delete_SessionObject(sess);
  }
}

// Each benchmark thread runs this whole function, so 16 threads hold 16 handles and share none.
// Starting and ending the session lie outside the loop and stay out of the time per call.
void BM_apiQuerySessInfo(benchmark::State& state) {
  vltHandle_t h = 0;
  if (!ready || startSession(&h) != 0) {
    state.SkipWithError("no session");
    return;
  }
  kvdApiSessInfo info{};
  info.stVersion = 3;
  for (auto _ : state) benchmark::DoNotOptimize(kvdQuerySessInfo(h, &info));
  kvdTerminate(h);
}

// Wall time is measured because the server works in another process, whose CPU time this process
// would not be charged for.
BENCHMARK(BM_apiInitExTerminate)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bareLogonLogoff)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_apiQuerySessInfo)->UseRealTime()->Threads(1)->Threads(16)->Unit(benchmark::kNanosecond);


}  // namespace

int main(int argc, char** argv) {
  // A write to a connection the server has closed then fails with an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);
  BenchDir dir("api_session_bench");
  const std::string data = dir.path + "/data";
  Server child;
  int port = 0;
  // The password goes in on standard input and must equal the one BM_bareLogonLogoff sets. If
  // registration fails, port stays 0 and no server is started.
  if (vltserver_bench::runCommand({VLTSERVER_PROGRAM, "register-node", "--data-dir", data, "ALPHA",
                                   "--password-file", "-"},
                                  "SECRET1\n") == 0)
    port = api_bench::startOnOptionsPort(child, data);
  kvdEnvSetUp setUp{};
  setUp.stVersion = 4;
  // The order matters: the install step needs the port, and kvdSetUp runs only once the install
  // has succeeded.
  ready = port != 0 && api_bench::install(dir.path + "/install", port) && kvdSetUp(1, &setUp) == 0;
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printf("\nkvdInitEx + kvdTerminate against a bare Logon + Logoff (one run; above 1: the library costs more):\n");
  bench::printPairRatios(reporter.times, "BM_apiInitExTerminate", "BM_bareLogonLogoff");
  auto one = reporter.times.find("BM_apiQuerySessInfo/real_time/threads:1");
  auto many = reporter.times.find("BM_apiQuerySessInfo/real_time/threads:16");
  // A benchmark left out by a command-line filter has no entry, so both are looked for first.
  // Times of 300 and 600 ns print 2.00.
  if (one != reporter.times.end() && many != reporter.times.end() && one->second > 0)
    printf("kvdQuerySessInfo on 16 threads against 1 (time per call): %.2f\n", many->second / one->second);
  if (ready) kvdCleanUp(1);
  return 0;
}
