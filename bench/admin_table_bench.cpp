// vltadmc's table formatting: a 100,000-row, six-column table reply fed from
// memory and formatted to /dev/null, against printf of the same cells.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "programs/vltadmc/admin_reply.h"

namespace {

// Builds one large table reply in memory, formats it through admin::ProcessCommandResponse, and
// compares the time with fprintf of the same values. The byte helpers append to one buffer, which
// buildReply then cuts into verbs. reply() keeps those verbs for the whole process, and a callback
// feeds them to the formatter one at a time. Both benchmarks write to /dev/null, so terminal and
// disk speed stay out of the ratio.
constexpr int kRows = 100000;
using Bytes = std::vector<uint8_t>;

// High byte first: 10 becomes 00 0A. Bits above the lower sixteen are dropped, so a length passed
// here must stay below 65,536.
void u16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
// Six bytes precede the data: type, two zeros, places and a two-byte length. "Linux" with type 1
// becomes 1 0 0 0 0 5 and its five letters, 11 bytes in all.
void item(Bytes& b, uint8_t type, const std::string& data, uint8_t places = 0) {
  b.insert(b.end(), {type, 0, 0, places});
  u16(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
}
std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string nodeName(int i) { return "NODE" + std::to_string(i); }

// The reply stream, cut into verbs of at most 65,531 payload bytes.
std::vector<Bytes> buildReply() {
  Bytes b{2};
  const char* headings[6] = {"Node Name", "Platform", "Domain", "Files", "Days", "Size (MB)"};
  const int widths[6] = {12, 10, 10, 12, 6, 10};
  u16(b, 6);
  u16(b, 0);
  for (int c = 0; c < 6; ++c) {
    u16(b, static_cast<uint32_t>(widths[c]));
    b.push_back(c >= 3 ? 2 : 1);
    u16(b, static_cast<uint32_t>(std::string(headings[c]).size()));
    b.insert(b.end(), headings[c], headings[c] + std::string(headings[c]).size());
  }
  for (int i = 0; i < kRows; ++i) {
    item(b, 1, nodeName(i));
    item(b, 1, "Linux");
    item(b, 1, "STANDARD");
    // The largest value is 99,999 * 37 = 3,699,963, well within 32 bits.
    item(b, 2, be32(static_cast<uint32_t>(i) * 37u));
    item(b, 3, be32(static_cast<uint32_t>(i % 400)));
    item(b, 4, std::to_string(i) + ".25", 1);
  }
  item(b, 0xFF, "");
  b.insert(b.end(), {0xFF, 0, 0, 0, 0, 0, 0});
  std::vector<Bytes> verbs;
  // The cut ignores item boundaries, so an item may begin in one verb and end in the next. The
  // last verb holds whatever remains.
  for (size_t at = 0; at < b.size(); at += 65531)
    verbs.emplace_back(b.begin() + static_cast<long>(at),
                       b.begin() + static_cast<long>(std::min(b.size(), at + 65531)));
  return verbs;
}

// The static is built on the first call. main makes that call before the benchmarks start, which
// keeps the building out of the single timed iteration.
const std::vector<Bytes>& reply() {
  static std::vector<Bytes> r = buildReply();
  return r;
}

void BM_FormatTable(benchmark::State& state) {
  FILE* null = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    size_t next = 0;
    // next starts at 0 in each iteration, so each one reads the whole reply. Once the verbs are
    // used up the callback returns 136 instead of 0.
    admin::RespStream stream([&](std::vector<uint8_t>& payload) {
      if (next >= reply().size()) return 136;
      payload = reply()[next++];
      return 0;
    });
    admin::ReplyOutput out;
    out.rows = 0;
    out.columns = 79;
    out.dataOnly = 1;
    out.out = [&](const std::string& text, int) { std::fwrite(text.data(), 1, text.size(), null); };
    int rc = admin::ProcessCommandResponse(stream, out);
    if (rc != 0) state.SkipWithError("the reply did not format");
  }
  std::fclose(null);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PrintfCells(benchmark::State& state) {
  FILE* null = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    for (int i = 0; i < kRows; ++i) {
      // The node name is built anew for each row, so that string's cost counts towards the
      // reference time.
      std::fprintf(null, "%-12s  %-10s  %-10s  %'12u  %6d  %10.1f\n", nodeName(i).c_str(), "Linux", "STANDARD",
                   static_cast<unsigned>(i) * 37u, i % 400, i + 0.25);
    }
  }
  std::fclose(null);
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_FormatTable)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PrintfCells)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  reply();
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printf("\nRatio (ours / printf of the same cells, one run):\n");
  bench::printPairRatios(reporter.times, "BM_FormatTable", "BM_PrintfCells");
  return 0;
}
