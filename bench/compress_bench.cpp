// Throughput of the LZW writer and reader (12-bit codes) against zlib's
// deflate and inflate at level 1 on the same data, and of the two CRC-32
// forms against zlib's crc32. Figures: bytes/s of uncompressed data, and
// "ratio" = compressed size / original size.
//
// The *Rounds runs put ours beside Unix compress (Debian package ncompress),
// the same algorithm at the same width, and zlib level 1 on the same 64 MiB of
// text, in five rounds that take the three in turn: compress is a child
// process reading a file from the page cache and writing to /dev/null, timed
// by the CPU time it used; ours and zlib by this thread's CPU time. Each
// figure is the fastest round. After the table the speed ratios (reference
// time / our time, above 1 means ours is faster) are printed from this run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/core/checksum.h"
#include "common/core/lzw.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr size_t kDataSize = 8 << 20;
constexpr size_t kPeerDataSize = 64 << 20;
constexpr uint32_t kInputPiece = 32764;  // the send path's read size
constexpr uint32_t kPeerOutput = 64 << 10;

enum Kind { kText, kRandom, kZeros };

Bytes textOf(size_t size) {
  static const char* const words[] = {"the ",     "backup ",  "archive ", "of ",    "file ",
                                      "space ",   "node ",    "server ",  "restore ", "object\n",
                                      "policy ",  "a ",       "version ", "data, ", "client ",
                                      "include ", "exclude ", "/home/",   "/usr/",  "2024-05-17 "};
  std::mt19937 rng(42);
  Bytes d;
  d.reserve(size + 16);
  while (d.size() < size) {
    const char* w = words[rng() % (sizeof words / sizeof words[0])];
    d.insert(d.end(), w, w + strlen(w));
  }
  d.resize(size);
  return d;
}

const Bytes& data(int kind) {
  static Bytes sets[3];
  Bytes& d = sets[kind];
  if (!d.empty()) return d;
  std::mt19937 rng(42);
  if (kind == kRandom) {
    d.resize(kDataSize);
    for (auto& c : d) c = static_cast<unsigned char>(rng());
  } else if (kind == kZeros) {
    d.assign(kDataSize, 0);
  } else {
    d = textOf(kDataSize);
  }
  return d;
}

const Bytes& text64() {
  static const Bytes d = textOf(kPeerDataSize);
  return d;
}

const char* kindName(int kind) { return kind == kText ? "text" : kind == kRandom ? "random" : "zeros"; }

// Runs one whole stream through an LZW operation; the output buffers are
// consumed by counting their bytes.
template <typename Handle, typename Op>
size_t runLzw(Handle* h, Op op, const Bytes& in, uint32_t pieceSize, Bytes& out, Bytes* keep) {
  size_t pos = 0, total = 0;
  uint32_t len = static_cast<uint32_t>(std::min<size_t>(pieceSize, in.size()));
  const unsigned char* piece = in.data();
  pos = len;
  for (;;) {
    uint32_t act = 0;
    int32_t status = 0;
    int rc = op(h, len ? piece : nullptr, len, out.data(), static_cast<uint32_t>(out.size()), &act, &status);
    if (rc != 0) break;
    if (status == CM_OUTPUT_FULL) {
      total += act;
      if (keep) keep->insert(keep->end(), out.data(), out.data() + act);
    } else {
      len = static_cast<uint32_t>(std::min<size_t>(pieceSize, in.size() - pos));
      piece = in.data() + pos;
      pos += len;
    }
  }
  return total;
}

void BM_LzwCompress(benchmark::State& state) {
  const Bytes& in = data(static_cast<int>(state.range(0)));
  Bytes out(static_cast<size_t>(state.range(1)));
  cmCompress_t* h = cmNewCompression();
  size_t compressed = 0;
  for (auto _ : state) {
    h->init(h, 12);
    compressed = runLzw(h, cmCompressData, in, kInputPiece, out, nullptr);
    benchmark::DoNotOptimize(compressed);
  }
  cmDeleteCompression(h);
  state.SetLabel(kindName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(in.size());
}

void BM_LzwExpand(benchmark::State& state) {
  const Bytes& original = data(static_cast<int>(state.range(0)));
  Bytes out(static_cast<size_t>(state.range(1)));
  Bytes stream;
  cmCompress_t* c = cmNewCompression();
  c->init(c, 12);
  runLzw(c, cmCompressData, original, kInputPiece, out, &stream);
  cmDeleteCompression(c);

  cmExpand_t* h = cmNewExpansion();
  for (auto _ : state) {
    h->init(h, 12);
    benchmark::DoNotOptimize(runLzw(h, cmExpandData, stream, kInputPiece, out, nullptr));
  }
  cmDeleteExpansion(h);
  state.SetLabel(kindName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * original.size()));
  state.counters["ratio"] = static_cast<double>(stream.size()) / static_cast<double>(original.size());
}

Bytes deflateAll(const Bytes& in) {
  uLongf size = compressBound(in.size());
  Bytes out(size);
  compress2(out.data(), &size, in.data(), in.size(), 1);
  out.resize(size);
  return out;
}

void BM_ZlibDeflate(benchmark::State& state) {
  const Bytes& in = data(static_cast<int>(state.range(0)));
  Bytes out(compressBound(in.size()));
  uLongf size = 0;
  for (auto _ : state) {
    size = out.size();
    compress2(out.data(), &size, in.data(), in.size(), 1);
    benchmark::DoNotOptimize(size);
  }
  state.SetLabel(kindName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(in.size());
}

void BM_ZlibInflate(benchmark::State& state) {
  const Bytes& original = data(static_cast<int>(state.range(0)));
  const Bytes stream = deflateAll(original);
  Bytes out(original.size());
  for (auto _ : state) {
    uLongf size = out.size();
    uncompress(out.data(), &size, stream.data(), stream.size());
    benchmark::DoNotOptimize(size);
  }
  state.SetLabel(kindName(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * original.size()));
  state.counters["ratio"] = static_cast<double>(stream.size()) / static_cast<double>(original.size());
}

void BM_KvdCrc32(benchmark::State& state) {
  const Bytes& in = data(kRandom);
  for (auto _ : state) {
    uint32_t crc = 0;
    kvd_crc_32(in.data(), static_cast<int32_t>(in.size()), &crc);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_CheckSumBuff(benchmark::State& state) {
  const Bytes& in = data(kRandom);
  for (auto _ : state) {
    uint32_t crc = 0;
    CheckSumBuff(in.data(), static_cast<uint32_t>(in.size()), &crc, 0xFFFFFFFF);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_ZlibCrc32(benchmark::State& state) {
  const Bytes& in = data(kRandom);
  for (auto _ : state) {
    uLong crc = crc32(0L, in.data(), static_cast<uInt>(in.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// ---------------------------------------------------------------------------
// The same 64 MiB of text through ours, Unix compress and zlib level 1, taken
// in turn in each round, so that a change in the machine's load falls on all
// three alike; each one's figure is its fastest round.

// The text and its compressed form as files for the peer program.
std::string peerText, peerStream;

bool writeFile(const std::string& path, const unsigned char* bytes, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(bytes, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

// Runs compress with stdin from inPath and stdout to outPath; the CPU
// seconds it used, or a negative value when it could not run or failed.
double runPeer(const char* const argv[], const std::string& inPath, const char* outPath) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(126);
    execvp(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

const char* const kPeerCompress[] = {"compress", "-b", "12", "-c", nullptr};
const char* const kPeerExpand[] = {"compress", "-d", "-c", nullptr};

// Writes the peer's input files once; false when compress cannot make its stream.
bool makePeerFiles() {
  char dir[] = "/tmp/vltlzwXXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  peerText = std::string(dir) + "/text";
  peerStream = std::string(dir) + "/text.Z";
  const Bytes& text = text64();
  if (!writeFile(peerText, text.data(), text.size())) return false;
  return runPeer(kPeerCompress, peerText, peerStream.c_str()) >= 0;
}

bool preparePeerFiles() {
  static const bool ready = makePeerFiles();
  return ready;
}

void removePeerFiles() {
  if (peerText.empty()) return;
  unlink(peerText.c_str());
  unlink(peerStream.c_str());
  rmdir(peerText.substr(0, peerText.rfind('/')).c_str());
}

// CPU seconds of this thread.
double threadSeconds() {
  timespec t {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

template <typename F>
double timed(F f) {
  const double start = threadSeconds();
  f();
  return threadSeconds() - start;
}

// Fastest round of each, in seconds: ours, compress, zlib.
struct Best {
  double ours = 1e9, peer = 1e9, zlib = 1e9;
  void take(double o, double p, double z) {
    ours = std::min(ours, o);
    peer = std::min(peer, p);
    zlib = std::min(zlib, z);
  }
};
Best compressBest, expandBest;

void report(benchmark::State& state, const Best& best) {
  const double mb = static_cast<double>(kPeerDataSize) / 1e6;
  state.counters["ours_MB/s"] = mb / best.ours;
  state.counters["compress_MB/s"] = mb / best.peer;
  state.counters["zlib1_MB/s"] = mb / best.zlib;
}

void BM_TextCompressRounds(benchmark::State& state) {
  if (!preparePeerFiles()) {
    state.SkipWithError("compress could not be run (Debian package ncompress)");
    return;
  }
  const Bytes& in = text64();
  Bytes out(kPeerOutput);
  Bytes deflated(compressBound(in.size()));
  cmCompress_t* h = cmNewCompression();
  Best best;
  for (auto _ : state) {
    double ours = timed([&] {
      h->init(h, 12);
      benchmark::DoNotOptimize(runLzw(h, cmCompressData, in, kInputPiece, out, nullptr));
    });
    double peer = runPeer(kPeerCompress, peerText, "/dev/null");
    double zlib = timed([&] {
      uLongf size = deflated.size();
      compress2(deflated.data(), &size, in.data(), in.size(), 1);
      benchmark::DoNotOptimize(size);
    });
    if (peer < 0) {
      state.SkipWithError("compress did not run (Debian package ncompress)");
      break;
    }
    best.take(ours, peer, zlib);
    state.SetIterationTime(ours);
  }
  cmDeleteCompression(h);
  compressBest = best;
  report(state, best);
}

void BM_TextExpandRounds(benchmark::State& state) {
  if (!preparePeerFiles()) {
    state.SkipWithError("compress could not be run (Debian package ncompress)");
    return;
  }
  const Bytes& original = text64();
  Bytes out(kPeerOutput);
  Bytes stream;
  cmCompress_t* c = cmNewCompression();
  c->init(c, 12);
  runLzw(c, cmCompressData, original, kInputPiece, out, &stream);
  cmDeleteCompression(c);
  const Bytes deflated = deflateAll(original);
  Bytes inflated(original.size());
  cmExpand_t* h = cmNewExpansion();
  Best best;
  for (auto _ : state) {
    size_t expanded = 0;
    double ours = timed([&] {
      h->init(h, 16);  // as the restore path does
      expanded = runLzw(h, cmExpandData, stream, kInputPiece, out, nullptr);
    });
    double peer = runPeer(kPeerExpand, peerStream, "/dev/null");
    double zlib = timed([&] {
      uLongf size = inflated.size();
      uncompress(inflated.data(), &size, deflated.data(), deflated.size());
      benchmark::DoNotOptimize(size);
    });
    if (expanded != original.size()) {
      state.SkipWithError("the stream did not expand to its text");
      break;
    }
    if (peer < 0) {
      state.SkipWithError("compress did not run (Debian package ncompress)");
      break;
    }
    best.take(ours, peer, zlib);
    state.SetIterationTime(ours);
  }
  cmDeleteExpansion(h);
  expandBest = best;
  report(state, best);
}

void lzwArgs(benchmark::internal::Benchmark* b) {
  for (int kind : {kText, kRandom, kZeros})
    for (int out : {4 << 10, 1 << 20}) b->Args({kind, out});
  b->ArgNames({"data", "out"})->Unit(benchmark::kMillisecond);
}

void zlibArgs(benchmark::internal::Benchmark* b) {
  for (int kind : {kText, kRandom, kZeros}) b->Arg(kind);
  b->ArgName("data")->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_LzwCompress)->Apply(lzwArgs);
BENCHMARK(BM_ZlibDeflate)->Apply(zlibArgs);
BENCHMARK(BM_LzwExpand)->Apply(lzwArgs);
BENCHMARK(BM_ZlibInflate)->Apply(zlibArgs);
BENCHMARK(BM_KvdCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckSumBuff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextCompressRounds)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextExpandRounds)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

namespace {

// Keeps each run's CPU time per iteration for the CRC ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (!run.error_occurred && run.run_type == Run::RT_Iteration)
        seconds[run.run_name.function_name] = run.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

void printRatio(const char* what, double ours, double theirs) {
  if (ours <= 0 || ours >= 1e9 || theirs >= 1e9)
    printf("  %-50s      n/a\n", what);
  else
    printf("  %-50s %8.2f\n", what, theirs / ours);
}

void printRatios(const std::map<std::string, double>& times) {
  printf("\nSpeed relative to the reference (reference time / our time, above 1 is faster):\n");
  printRatio("LZW compress, 64 MiB text, vs compress -b 12", compressBest.ours, compressBest.peer);
  printRatio("LZW expand, 64 MiB text, vs compress -d", expandBest.ours, expandBest.peer);
  printRatio("LZW compress vs zlib deflate level 1", compressBest.ours, compressBest.zlib);
  printRatio("LZW expand vs zlib inflate", expandBest.ours, expandBest.zlib);
  auto time = [&](const char* name) {
    auto it = times.find(name);
    return it == times.end() ? 1e9 : it->second;
  };
  printRatio("kvd_crc_32 vs zlib crc32", time("BM_KvdCrc32"), time("BM_ZlibCrc32"));
  printRatio("CheckSumBuff vs zlib crc32", time("BM_CheckSumBuff"), time("BM_ZlibCrc32"));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printRatios(reporter.seconds);
  removePeerFiles();
  return 0;
}
