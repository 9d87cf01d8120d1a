// Subfile backup: byte-level differencing of a 6 MiB file and block-level
// differencing of a 1 GiB file with 1 % changed, the rebuild of both, and
// the block checksum, each against a plain read of the same file and the
// MD5 digest, printed as ratios in one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "common/core/md5.h"
#include "common/localdb/delta_codec.h"
#include "common/localdb/subfile_test_support.h"

namespace {

using subfile_test::Bytes;

// Every path a run uses sits in one temporary directory. main() has prepare() fill in the paths
// and create the files and deltas behind them, and only then runs the benchmarks, which read those
// inputs and write their own results to other names in the same directory. The base and new files
// differ only in runs of 4096 bytes, so each delta comes from a known share of change. The
// directory is removed once the ratios are printed.
struct Files {
  std::string dir;
  std::string base6, new6, sums1g, base1g, new1g;
  std::string delta6, delta1g;
};

Files& files() {
  static Files f;
  return f;
}

// Two calls with the same size and seed give the same bytes except for the changed runs, which is
// how prepare() makes a base and its new version. A changedShare of 0 writes no changed runs.
void writeChunked(const std::string& path, uint64_t size, uint32_t seed, double changedShare) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const uint64_t chunk = 1 << 20;
  Bytes block = subfile_test::randomBytes(chunk, seed);
  Bytes changed = subfile_test::randomBytes(4096, seed + 1);
  // Distance between the starts of changed runs: for 0.01 it is 4096 / 0.01 = 409600, so a 6 MiB
  // file gets 16 runs, at 0, 409600 and so on up to 6144000.
  uint64_t every = changedShare > 0 ? static_cast<uint64_t>(4096 / changedShare) : 0;
  for (uint64_t at = 0; at < size; at += chunk) {
    Bytes piece = block;
    // Vary each chunk so that no two blocks are alike.
    for (size_t i = 0; i < piece.size(); i += 4096) piece[i] = static_cast<uint8_t>(at >> 20);
    // The first offset carries the spacing across chunk borders. For the second chunk at is
    // 1048576, at % every is 229376 and off starts at 180224, which is byte 1228800 of the file,
    // or 3 * 409600. With a share of 0.01 the offsets are multiples of 4096, so the last run still
    // ends within the chunk.
    if (every != 0)
      for (uint64_t off = (every - at % every) % every; off < chunk; off += every)
        std::copy(changed.begin(), changed.end(), piece.begin() + off);
    ssize_t put = write(fd, piece.data(), std::min<uint64_t>(chunk, size - at));
    (void)put;
  }
  close(fd);
}

void plainRead(const std::string& path) {
  // Static, so the buffer is allocated and cleared once and not on each timed pass.
  static std::vector<uint8_t> buffer(1 << 20);
  int fd = open(path.c_str(), O_RDONLY);
  while (read(fd, buffer.data(), buffer.size()) > 0) {
  }
  close(fd);
}

void rebuild(const std::string& base, const std::string& delta) {
  std::string out = files().dir + "/out";
  // Opened and closed at once just to leave an empty output file, so each rebuild starts without
  // the result of the one before.
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  close(fd);
  uint64_t written = 0;
  dcReconstruct(base.c_str(), delta.c_str(), out.c_str(), &written);
  benchmark::DoNotOptimize(written);
}

// Built on the first call, which prepare() makes after main() has called psSetSubfileSeam; the
// benchmarks then share this one object.
subfile_test::BareObject& object() {
  static subfile_test::BareObject dc(1024, 1 << 20);
  return dc;
}

void BM_PlainRead6M(benchmark::State& state) {
  for (auto _ : state) plainRead(files().new6);
}
void BM_HPCPDiff6M(benchmark::State& state) {
  // A name apart from delta6, so this benchmark never replaces the delta that BM_Reconstruct6M
  // reads, whichever of them runs.
  std::string delta = files().dir + "/d6";
  for (auto _ : state) {
    unlink(delta.c_str());
    object()->dcHPCPDiff(object().get(), files().base6.c_str(), files().new6.c_str(), delta.c_str());
  }
}
void BM_Reconstruct6M(benchmark::State& state) {
  for (auto _ : state) rebuild(files().base6, files().delta6);
}
void BM_PlainRead1G(benchmark::State& state) {
  for (auto _ : state) plainRead(files().new1g);
}
void BM_Block2Delta1G(benchmark::State& state) {
  std::string delta = files().dir + "/d1g";
  for (auto _ : state) {
    unlink(delta.c_str());
    // The old version enters only as its block sums; the path of base1g is not passed here.
    object()->dcBlock2Delta(object().get(), files().sums1g.c_str(), files().new1g.c_str(),
                            delta.c_str(), 0);
  }
}
void BM_Reconstruct1G(benchmark::State& state) {
  for (auto _ : state) rebuild(files().base1g, files().delta1g);
}

const Bytes& hashInput() {
  static Bytes data = subfile_test::randomBytes(64 << 20, 5);
  return data;
}
void BM_DsHash64(benchmark::State& state) {
  for (auto _ : state) {
    uint32_t s[8];
    dsHashStart(s);
    dsHash64(hashInput().data(), hashInput().size(), s);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * hashInput().size()));
}
void BM_MD5(benchmark::State& state) {
  for (auto _ : state) {
    MD5_CTX ctx;
    unsigned char digest[16];
    MD5Init(&ctx);
    // The length is cast to unsigned; 64 MiB is 67108864 and fits.
    MD5Update(&ctx, hashInput().data(), static_cast<unsigned>(hashInput().size()));
    MD5Final(digest, &ctx);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * hashInput().size()));
}

BENCHMARK(BM_PlainRead6M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HPCPDiff6M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reconstruct6M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead1G)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Block2Delta1G)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Reconstruct1G)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DsHash64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MD5)->Unit(benchmark::kMillisecond);

void prepare() {
  Files& f = files();
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char pattern[] = "/tmp/vlt_subfile_bench_XXXXXX";
  f.dir = mkdtemp(pattern);
  f.base6 = f.dir + "/base6";
  f.new6 = f.dir + "/new6";
  f.base1g = f.dir + "/base1g";
  f.new1g = f.dir + "/new1g";
  f.sums1g = f.dir + "/sums1g";
  f.delta6 = f.dir + "/delta6";
  f.delta1g = f.dir + "/delta1g";
  writeChunked(f.base6, 6 << 20, 11, 0);
  writeChunked(f.new6, 6 << 20, 11, 0.01);
  writeChunked(f.base1g, 1ull << 30, 13, 0);
  writeChunked(f.new1g, 1ull << 30, 13, 0.01);
  dcObject* dc = object().get();
  uint64_t written = 0;
  // The sums have to exist before dcBlock2Delta below can use them.
  dc->ccBlockCache(dc, f.base1g.c_str(), f.sums1g.c_str(), dc->ccGetBlockSize(dc, 1ull << 30), &written);
  dc->dcHPCPDiff(dc, f.base6.c_str(), f.new6.c_str(), f.delta6.c_str());
  dc->dcBlock2Delta(dc, f.sums1g.c_str(), f.new1g.c_str(), f.delta1g.c_str(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  psSetSubfileSeam(1);  // the engine runs only where the platform supports it
  benchmark::Initialize(&argc, argv);
  prepare();
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& t = reporter.times;
  std::printf("\nRatios (time over the baseline's):\n");
  bench::printPairRatios(t, "BM_HPCPDiff6M", "BM_PlainRead6M");
  bench::printPairRatios(t, "BM_Reconstruct6M", "BM_PlainRead6M");
  bench::printPairRatios(t, "BM_Block2Delta1G", "BM_PlainRead1G");
  bench::printPairRatios(t, "BM_Reconstruct1G", "BM_PlainRead1G");
  bench::printPairRatios(t, "BM_DsHash64", "BM_MD5");
  std::system(("rm -rf '" + files().dir + "'").c_str());
  return 0;
}
