// One change saved by the GUI's line model on a 5,000-line system options
// file (three stanzas, 1,000 include/exclude statements, 200 DOMAIN lines):
// the file read as lines, the option set in its stanza and the file replaced,
// against only reading its lines and writing them back with the same line
// reader. The ratio (ours / reading and writing) is printed after the table,
// from this one run.
//
// Second pair: the GUI record of both option files derived and one changed
// field saved back (getCommonGuiData plus setCommonGuiData), against reading
// and writing the lines of both files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "bench/ratio_reporter.h"
#include "common/core/bounded_copy.h"
#include "common/core/common_startup.h"
#include "common/core/environment_table.h"
#include "common/core/tracked_memory.h"
#include "common/options/client_options.h"
#include "common/options/option_lines.h"
#include "libraries/guiopts/gui_data.h"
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
std::string userFile() { return directory() + "/vlt.opt"; }

bool writeUserFixture() {
  FILE* f = fopen(userFile().c_str(), "w");
  if (f == nullptr) return false;
  fprintf(f, "* user options\nSERVERNAME B\nVERBOSE\nDATEFORMAT 1\n");
  return fclose(f) == 0;
}

// Stanzas A, B and C; the statements and domains spread over them, with
// comments, tabs and the settings a long-used client gathers.
bool writeFixture() {
  FILE* f = fopen(systemFile().c_str(), "w");
  if (f == nullptr) return false;
  int statements = 0, domains = 0, lines = 0;
  const char* servers[] = {"A", "B", "C"};
  for (int s = 0; s < 3; ++s) {
    fprintf(f, "SERVERNAME %s\n   TCPSERVERADDRESS %s.example\n\t* port\n   TCPPORT 1500\n",
            servers[s], servers[s]);
    lines += 4;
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

// Reading and writing the lines of one file with the line reader.
bool copyLines(const std::string& from, const std::string& to) {
  osListElement_t *head = nullptr, *tail = nullptr, *cursor = nullptr;
  int count = 0;
  FILE* in = fopen(from.c_str(), "r");
  int rc = optGetFile(in, &head, &tail, &cursor, &count);
  if (in != nullptr) fclose(in);
  bool done = rc == 1 && optSetFile(fopen(to.c_str(), "w"), head) == 1;
  freeResources(&head, &tail, &cursor, &count);
  return done;
}

void BM_GuiGetAndSetCommonData(benchmark::State& state) {
  clientOptions source(CLBackup);
  source.optEnvVarInit();
  optError* error = new_optError();
  int port = 1600;
  for (auto _ : state) {
    optionCommonClass common(1, &source, 0);
    error->reset(error);
    optCommonGuiData* data = common.getCommonGuiData(error);
    if (data == nullptr) {
      fprintf(stderr, "option %s in error (%u)\n", error->optionName, error->rc);
      state.SkipWithError("the GUI record was not read");
      break;
    }
    data->tcpPort.value = port++ % 2 == 0 ? 1600 : 1601;
    int rc = common.setCommonGuiData(data);
    freeCommonGuiData(data);
    if (rc != 1) {
      state.SkipWithError("the GUI record was not saved");
      break;
    }
  }
  delete_optError(error);
}
BENCHMARK(BM_GuiGetAndSetCommonData)->Unit(benchmark::kMillisecond);

void BM_ReadAndWriteBothFiles(benchmark::State& state) {
  std::string userCopy = directory() + "/copy.opt";
  std::string systemCopy = directory() + "/copy.sys";
  for (auto _ : state) {
    if (!copyLines(userFile(), userCopy) || !copyLines(systemFile(), systemCopy)) {
      state.SkipWithError("the lines were not read and written");
      break;
    }
  }
  unlink(userCopy.c_str());
  unlink(systemCopy.c_str());
}
BENCHMARK(BM_ReadAndWriteBothFiles)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setlocale(LC_ALL, "C.UTF-8");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (directory().empty() || !writeFixture() || !writeUserFixture()) {
    fprintf(stderr, "gui_option_file_bench: cannot write the options file\n");
    return 1;
  }
  setenv("VLT_DIR", directory().c_str(), 1);
  euGetEnvironment(nullptr);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  double base = reporter.times["BM_ReadAndWriteLines"];
  if (base > 0)
    printf("\nRatio (one option saved by the GUI / reading and writing the lines): %.1f\n",
           reporter.times["BM_GuiSetOneOption"] / base);
  double both = reporter.times["BM_ReadAndWriteBothFiles"];
  if (both > 0)
    printf("Ratio (the GUI record read and one field saved / reading and writing both files): "
           "%.1f\n",
           reporter.times["BM_GuiGetAndSetCommonData"] / both);
  unlink(systemFile().c_str());
  unlink(userFile().c_str());
  rmdir(directory().c_str());
  return 0;
}
