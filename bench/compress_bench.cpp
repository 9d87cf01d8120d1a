// Throughput of the LZW writer and reader (12-bit codes) against zlib's
// deflate and inflate at level 1 on the same data, and of the two CRC-32
// forms against zlib's crc32. Figures: bytes/s of uncompressed data, and
// "ratio" = compressed size / original size.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/core/checksum.h"
#include "common/core/lzw.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr size_t kDataSize = 8 << 20;
constexpr uint32_t kInputPiece = 32764;  // the send path's read size

enum Kind { kText, kRandom, kZeros };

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
    static const char* const words[] = {"the ",     "backup ",  "archive ", "of ",    "file ",
                                        "space ",   "node ",    "server ",  "restore ", "object\n",
                                        "policy ",  "a ",       "version ", "data, ", "client ",
                                        "include ", "exclude ", "/home/",   "/usr/",  "2024-05-17 "};
    while (d.size() < kDataSize) {
      const char* w = words[rng() % (sizeof words / sizeof words[0])];
      d.insert(d.end(), w, w + strlen(w));
    }
    d.resize(kDataSize);
  }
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

BENCHMARK_MAIN();
