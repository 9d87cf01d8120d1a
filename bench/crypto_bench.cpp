// Cipher throughput: DES streams and one-shot calls against OpenSSL's
// DES-CBC, and AES through the crypto-library loader against direct EVP.
// After the runs, prints each of ours as a ratio of its OpenSSL twin (time
// per iteration, OpenSSL / ours: above 1 means we are faster).
//
// The crypto library is taken from <build>/bin (the directory beside this
// program's), or from the directory in the environment variable VLT_ZCX_DIR.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/comm/crypto.h"
#include "common/messages/trace_classes.h"

namespace {

// Each benchmark of our DES or AES code has an OpenSSL twin that does the same amount of work on
// the same input, so their times per iteration can be divided. Main loads the OpenSSL providers
// and the crypto library first, because the benchmarks fetch DES-CBC and test aesLoaded when they
// start. RatioReporter then records the time of each successful run under its benchmark name, and
// main looks the twins up by those names to print the ratios. A benchmark that lacks its cipher
// reports an error instead of a time, and its pair prints as not measured.
constexpr size_t kBig = 1 << 20;
// Not a multiple of either block size (8 for DES, 16 for AES), so the OpenSSL twins have to pad:
// 13 bytes become 16 with both ciphers.
constexpr size_t kSmall = 13;
// AES-128 takes all 16 bytes; OpenSSL's DES-CBC has an 8-byte key and reads only the first 8.
const unsigned char kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const unsigned char kZeroIv[16] = {};

// Repeatable bytes, the same for both twins: 7, 38, 69 and so on, wrapping modulo 256. As 31 is
// odd, the pattern repeats only after 256 bytes.
std::vector<unsigned char> input(size_t n) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<unsigned char>(i * 31 + 7);
  return v;
}

// Written once by main before the benchmarks run; the AES benchmarks read it to decide whether
// new_Crypto may be called.
bool aesLoaded = false;

// ---- DES -----------------------------------------------------------------------

void BM_DesEncData1MiB(benchmark::State& state) {
  DESCrypt des;
  // Done once, outside the timed loop, so the figure covers encData alone and the iterations all
  // feed the stream begun here.
  des.encDataInit(1, "BENCHMARK");
  auto in = input(kBig);
  std::vector<unsigned char> out(kBig + 8);
  uint32_t length = 0;
  for (auto _ : state) {
    des.encData(0, in.data(), kBig, out.data(), &length);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBig));
  // The total at the end of the run, not divided by the number of iterations.
  state.counters["schedule_builds"] = des.scheduleBuilds();
}

void BM_OpenSslDesCbc1MiB(benchmark::State& state) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr);
  // OpenSSL 3 keeps single DES in its legacy provider, so the fetch gives null if main could not
  // load it. The skip marks the run as failed, which keeps it out of the ratios.
  if (cipher == nullptr) {
    state.SkipWithError("DES-CBC needs OpenSSL's legacy provider");
    return;
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, cipher, nullptr, kKey, kZeroIv);
  // 1 MiB is exactly 131,072 DES blocks, so no padding is needed and no final call is made. Each
  // update continues the CBC chain of the one before, with the key set up only once.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  auto in = input(kBig);
  std::vector<unsigned char> out(kBig + 8);
  int length = 0;
  for (auto _ : state) {
    EVP_EncryptUpdate(ctx, out.data(), &length, in.data(), static_cast<int>(kBig));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBig));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
}

void BM_DesCipherData13(benchmark::State& state) {
  DESCrypt des;
  auto in = input(kSmall);
  unsigned char out[kSmall];
  uint32_t length = 0;
  for (auto _ : state) {
    // The key goes in with every call, so unlike the stream benchmark this one times the whole
    // one-shot path on one reused object.
    des.cipherData(1, kKey, in.data(), kSmall, out, &length);
    benchmark::DoNotOptimize(out);
  }
  // Items are calls here, so the report shows calls per second; at 13 bytes the cost per call
  // matters more than bytes per second.
  state.SetItemsProcessed(state.iterations());
  state.counters["schedule_builds"] = des.scheduleBuilds();
}

void BM_OpenSslDesCbc13(benchmark::State& state) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr);
  if (cipher == nullptr) {
    state.SkipWithError("DES-CBC needs OpenSSL's legacy provider");
    return;
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  auto in = input(kSmall);
  unsigned char out[kSmall + 8];
  int n = 0, m = 0;
  for (auto _ : state) {
    // Setting key and IV again inside the loop makes each iteration a complete message, to match
    // the one-shot call.
    EVP_EncryptInit_ex(ctx, cipher, nullptr, kKey, kZeroIv);
    EVP_EncryptUpdate(ctx, out, &n, in.data(), static_cast<int>(kSmall));
    // The update writes one block (n = 8) and keeps 5 bytes; the final call pads them with 3 and
    // writes 8 more at out + 8. The 16 bytes fit the 21-byte buffer.
    EVP_EncryptFinal_ex(ctx, out + n, &m);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
}

// ---- AES -----------------------------------------------------------------------------

void BM_AesEncData1MiB(benchmark::State& state) {
  int rc = 0;
  // new_Crypto is called only when main found the library loaded; otherwise the null pointer leads
  // to the same skip as a failed creation.
  Crypto* aes = aesLoaded ? new_Crypto(CRYPTO_AES128, &rc) : nullptr;
  if (aes == nullptr) {
    state.SkipWithError("the crypto library is not loaded");
    return;
  }
  aes->encDataInit(1, "BENCHMARK");
  auto in = input(kBig);
  std::vector<unsigned char> out(kBig + 16);
  uint32_t length = 0;
  for (auto _ : state) {
    aes->encData(0, in.data(), kBig, out.data(), &length);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBig));
  delete_Crypto(aes);
}

void BM_EvpAes1MiB(benchmark::State& state) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Padding stays at its default, which costs nothing here: 1 MiB is 65,536 whole AES blocks and
  // the final call is never made.
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, kZeroIv);
  auto in = input(kBig);
  std::vector<unsigned char> out(kBig + 16);
  int length = 0;
  for (auto _ : state) {
    EVP_EncryptUpdate(ctx, out.data(), &length, in.data(), static_cast<int>(kBig));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBig));
  EVP_CIPHER_CTX_free(ctx);
}

void BM_AesCipherData13(benchmark::State& state) {
  int rc = 0;
  Crypto* aes = aesLoaded ? new_Crypto(CRYPTO_AES128, &rc) : nullptr;
  if (aes == nullptr) {
    state.SkipWithError("the crypto library is not loaded");
    return;
  }
  auto in = input(kSmall);
  unsigned char out[kSmall + 16];
  uint32_t length = 0;
  for (auto _ : state) {
    aes->cipherData(1, kKey, in.data(), kSmall, out, &length);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
  delete_Crypto(aes);
}

void BM_EvpAes13(benchmark::State& state) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  auto in = input(kSmall);
  unsigned char out[kSmall + 16];
  int n = 0, m = 0;
  for (auto _ : state) {
    // Clears the cipher as well as the key, so each iteration pays for the full context setup. 13
    // bytes do not fill an AES block: the update writes nothing (n = 0) and the final call writes
    // all 16 bytes.
    EVP_CIPHER_CTX_reset(ctx);
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, kZeroIv);
    EVP_EncryptUpdate(ctx, out, &n, in.data(), static_cast<int>(kSmall));
    EVP_EncryptFinal_ex(ctx, out + n, &m);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
  EVP_CIPHER_CTX_free(ctx);
}

// Each is registered under its function name, which the pairs table in main repeats as a string.
// Arguments or options that add a suffix to the name would make the lookup miss.
BENCHMARK(BM_DesEncData1MiB);
BENCHMARK(BM_OpenSslDesCbc1MiB);
BENCHMARK(BM_DesCipherData13);
BENCHMARK(BM_OpenSslDesCbc13);
BENCHMARK(BM_AesEncData1MiB);
BENCHMARK(BM_EvpAes1MiB);
BENCHMARK(BM_AesCipherData13);
BENCHMARK(BM_EvpAes13);

// Keeps each run's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // The adjusted time is per iteration in the benchmark's own time unit, so twins must keep the
  // same unit for their ratio to mean anything. A later run of the same name replaces the earlier
  // one. The base call still prints the usual console table.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (!run.error_occurred) nsPerIteration[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> nsPerIteration;
};

// The environment variable is returned unchanged when set. Otherwise two path components are cut
// from the program's own path: /b/bench/crypto_bench becomes /b, and the result is /b/bin.
std::string cryptoDirectory() {
  if (const char* set = getenv("VLT_ZCX_DIR")) return set;
  char exe[PATH_MAX] = {};
  // readlink adds no terminating zero, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string path = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
  // <build>/bench/crypto_bench -> <build>/bin
  for (int i = 0; i < 2; i++) path = path.substr(0, path.rfind('/'));
  return path + "/bin";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Loading any provider explicitly turns off OpenSSL's automatic fallback to the default one, so
  // the default provider, which supplies AES, is loaded by name as well.
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");

  // Static because TEST_LOCALZCX keeps a bare pointer into this string, which must stay valid and
  // unmodified while the library uses it.
  static std::string directory = cryptoDirectory();
  TEST_LOCALZCX.on = 1;
  TEST_LOCALZCX.text = directory.data();
  // The directory has to be in TEST_LOCALZCX before this call. A failure is not fatal: the AES
  // benchmarks skip themselves and the DES ones still run.
  aesLoaded = zcxGlobalInit() == 0 && getEncryptionSupportMap() == 3;
  if (!aesLoaded) fprintf(stderr, "crypto library not loaded from %s\n", directory.c_str());

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const char* pairs[][3] = {
      {"DES encData, 1 MiB", "BM_DesEncData1MiB", "BM_OpenSslDesCbc1MiB"},
      {"DES cipherData, 13 bytes", "BM_DesCipherData13", "BM_OpenSslDesCbc13"},
      {"AES encData through the loader, 1 MiB", "BM_AesEncData1MiB", "BM_EvpAes1MiB"},
      {"AES cipherData through the loader, 13 bytes", "BM_AesCipherData13", "BM_EvpAes13"},
  };
  printf("\nSpeed relative to OpenSSL (OpenSSL time / our time):\n");
  for (const auto& pair : pairs) {
    // Either twin may be missing, through a skip or a benchmark filter on the command line; the
    // test for a positive time also guards the division.
    auto ours = reporter.nsPerIteration.find(pair[1]);
    auto theirs = reporter.nsPerIteration.find(pair[2]);
    if (ours == reporter.nsPerIteration.end() || theirs == reporter.nsPerIteration.end() ||
        ours->second <= 0) {
      printf("  %-45s  not measured\n", pair[0]);
      continue;
    }
    // With OpenSSL at 3.0 ms and ours at 2.0 ms this prints 1.50.
    printf("  %-45s  %.2f\n", pair[0], theirs->second / ours->second);
  }

  zcxGlobalCleanUp();
  if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
  if (standard != nullptr) OSSL_PROVIDER_unload(standard);
  benchmark::Shutdown();
  return 0;
}
