// One change saved by the GUI's line model on a 5,000-line system options
// file (three stanzas, 1,000 include/exclude statements, 200 DOMAIN lines):
// the file read as lines, the option set in its stanza and the file replaced,
// against only reading its lines and writing them back with the same line
// reader. The ratio (ours / reading and writing) is printed after the table,
// from this one run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "bench/ratio_reporter.h"
#include "common/core/bounded_copy.h"
#include "common/core/common_startup.h"
#include "common/options/client_options.h"
#include "common/options/option_lines.h"
#include "libraries/guiopts/option_file.h"

namespace {

constexpr int kLines = 5000;

const std::string& directory() {
  static const std::string name = [] {
    char dir[] = "/tmp/vlt_bench_XXXXXX";
    return mkdtemp(dir) == nullptr ? std::string() : std::string(dir);
  }();
  return name;
}

std::string systemFile() { return directory() + "/vlt.sys"; }

// Stanzas A, B and C; the statements and domains spread over them, with
// comments, tabs and the settings a long-used client gathers.
bool writeFixture() {
  FILE* f = fopen(systemFile().c_str(), "w");
  if (f == nullptr) return false;
  int statements = 0, domains = 0, lines = 0;
  const char* servers[] = {"A", "B", "C"};
  for (int s = 0; s < 3; ++s) {
    fprintf(f, "SERVERNAME %s\n   TCPSERVERADDRESS %s.example\n   TCPPORT 1500\t* port\n",
            servers[s], servers[s]);
    lines += 3;
    int end = kLines * (s + 1) / 3;
    for (; lines < end; ++lines) {
      if (statements < 1000 && lines % 5 == 0)
        fprintf(f, "   EXCLUDE /home/u%d/.../*.o\n", statements++);
      else if (domains < 200 && lines % 5 == 1)
        fprintf(f, "   DOMAIN /data%d\n", domains++);
      else if (lines % 5 == 2)
        fprintf(f, "* note %d\n", lines);
      else
        fprintf(f, "   COMPRESSION yes\n");
    }
  }
  return fclose(f) == 0;
}

void BM_GuiSetOneOption(benchmark::State& state) {
  clientOptions options(CLBackup);
  core::copyBounded(options.dsDir, sizeof options.dsDir, directory().c_str());
  int port = 1600;
  for (auto _ : state) {
    optionSystemFileClass file(&options);
    char line[32];
    snprintf(line, sizeof line, "TCPPORT %d", port++ % 2 == 0 ? 1600 : 1601);
    if (file.getFile("r+") != 1 || file.setOptionString("B", line) != 1 || file.setFile() != 1) {
      state.SkipWithError("the file was not saved");
      break;
    }
  }
}
BENCHMARK(BM_GuiSetOneOption)->Unit(benchmark::kMillisecond);

void BM_ReadAndWriteLines(benchmark::State& state) {
  std::string copy = directory() + "/copy.sys";
  for (auto _ : state) {
    osListElement_t *head = nullptr, *tail = nullptr, *cursor = nullptr;
    int count = 0;
    FILE* in = fopen(systemFile().c_str(), "r");
    int rc = optGetFile(in, &head, &tail, &cursor, &count);
    if (in != nullptr) fclose(in);
    if (rc != 1 || optSetFile(fopen(copy.c_str(), "w"), head) != 1) {
      state.SkipWithError("the lines were not read and written");
      freeResources(&head, &tail, &cursor, &count);
      break;
    }
    freeResources(&head, &tail, &cursor, &count);
  }
  unlink(copy.c_str());
}
BENCHMARK(BM_ReadAndWriteLines)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setlocale(LC_ALL, "C.UTF-8");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (directory().empty() || !writeFixture()) {
    fprintf(stderr, "gui_option_file_bench: cannot write the options file\n");
    return 1;
  }
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  double base = reporter.times["BM_ReadAndWriteLines"];
  if (base > 0)
    printf("\nRatio (one option saved by the GUI / reading and writing the lines): %.1f\n",
           reporter.times["BM_GuiSetOneOption"] / base);
  unlink(systemFile().c_str());
  rmdir(directory().c_str());
  return 0;
}
