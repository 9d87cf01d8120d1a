// The restore file writer against write(2): one large object written from
// an in-memory verb stream (plain, LZW, AES-128, LZW with AES) against
// write(2) of the same bytes in 1 MiB blocks, and many 4 KiB files against
// open/write/close of the same files. Each prints its ratio from one run.
//
// VLT_BENCH_OBJECT_MIB sets the object's size (default 1024 MiB),
// VLT_BENCH_FILES the number of small files (default 100,000) and
// VLT_ZCX_DIR the crypto library's directory (default <build>/bin).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "common/comm/crypto.h"
#include "common/core/lzw.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/messages/trace_classes.h"
#include "common/operations/restore_controller.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr size_t kMiB = 1024 * 1024;
constexpr char kKey[] = "benchmark key";

// An unset variable, text that does not start with a number, zero and a negative value all give
// the fallback, so callers get the fallback or a positive count.
size_t envSize(const char* name, size_t fallback) {
  const char* v = getenv(name);
  return v != nullptr && atol(v) > 0 ? static_cast<size_t>(atol(v)) : fallback;
}

size_t objectMiB() { return envSize("VLT_BENCH_OBJECT_MIB", 1024); }
size_t fileCount() { return envSize("VLT_BENCH_FILES", 100000); }

// mkdtemp replaces the X's inside the local array, so the array must be writable, and its text is
// copied into the returned string before it goes out of scope.
std::string scratch() {
  char pattern[] = "/tmp/vlt_writer_bench_XXXXXX";
  return mkdtemp(pattern) != nullptr ? pattern : "/tmp";
}

// One MiB of text-like content, repeated to make the object.
const Bytes& block() {
  // Built on the first call and shared after that. The generator starts from the fixed value 1, so
  // each run compresses, encrypts and writes the same bytes and ratios stay comparable.
  static Bytes b = [] {
    Bytes out(kMiB);
    const char* words[] = {"restore ", "object ", "stream ", "verb ", "header ", "data\n", "file "};
    uint32_t x = 1;
    for (size_t i = 0; i < out.size();) {
      x = x * 1103515245u + 12345u;
      // The word is picked from the generator's upper bits, because the low bits of such a
      // generator repeat after a short period. The 7 must match the number of words.
      const char* w = words[(x >> 16) % 7];
      // The second bound can cut the last word short, so that the block is exactly 1 MiB.
      for (const char* p = w; *p != '\0' && i < out.size(); ++p) out[i++] = static_cast<uint8_t>(*p);
    }
    return out;
  }();
  return b;
}

void putBE32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// Ten bytes: two fixed ones, then the 64-bit length with its high half first. A length of 4096
// ends in 00 00 10 00.
Bytes streamHeader(uint64_t length) {
  Bytes s{5, 2};
  putBE32(s, static_cast<uint32_t>(length >> 32));
  putBE32(s, static_cast<uint32_t>(length));
  return s;
}

// Ten bytes that stay outside compression and encryption. With a cipher, firstPlain must hold at
// least 10 bytes, since the checksum reads that many from the start of the data as it stands
// before encryption; without one it is not read and may be empty. Cipher 2 is stored as 0x82.
Bytes dataHeader(bool lzw, uint8_t cipher, const Bytes& firstPlain) {
  Bytes h{0x80, 3, static_cast<uint8_t>(lzw ? 2 : 0), static_cast<uint8_t>(cipher ? 0x80 | cipher : 0), 0x22, 0};
  putBE32(h, cipher ? Crypto::encChecksum(firstPlain.data(), 10) : 0);
  return h;
}

// An extended data verb (type 0x100, 12-byte header) around payload.
Bytes extVerb(const uint8_t* p, size_t n) {
  // The length field counts the 12 header bytes too: a payload of 1 MiB gives 0x0010000C.
  Bytes v{0, 0, 8, 0xA5, 0, 0, 1, 0};
  putBE32(v, static_cast<uint32_t>(n + 12));
  v.insert(v.end(), p, p + n);
  return v;
}

// The object's verbs: the logical stream (stream header, then the block
// repeated) compressed and encrypted as asked, cut into 1 MiB verbs.
class ObjectVerbs {
 public:
  // The plain object needs only two stored verbs, the headers and one block that at() hands out
  // again and again. A compressed or encrypted stream differs from verb to verb, so all of it is
  // built here and held in memory, outside the timed part.
  ObjectVerbs(size_t mib, bool lzw, uint8_t cipher) : mib_(mib), plainOnly_(!lzw && cipher == 0) {
    uint64_t length = static_cast<uint64_t>(mib) * kMiB;
    Bytes head = streamHeader(length);
    if (plainOnly_) {
      Bytes first = dataHeader(false, 0, head);
      first.insert(first.end(), head.begin(), head.end());
      first_ = extVerb(first.data(), first.size());
      middle_ = extVerb(block().data(), block().size());
      return;
    }
    cmCompress_t* comp = lzw ? cmNewCompression() : nullptr;
    if (comp != nullptr) comp->init(comp, CM_LZW_MAX_CMP_BITS);
    Crypto* crypt = nullptr;
    int rc = 0;
    if (cipher != 0) {
      crypt = new_Crypto(cipher, &rc);
      // Must be the key that useKey gives the writer, or the stream cannot be decrypted.
      crypt->encDataInit(1, kKey);
    }
    Bytes plainOut;  // compressed (or plain) bytes waiting for the cipher and the verbs
    // The compressor fills its output on across calls until it is full.
    Bytes out(256 * 1024);
    bool headerDone = false;
    // Cuts whole 1 MiB chunks and keeps the rest for later; with last set the rest goes out too,
    // so 2.5 MiB pending becomes chunks of 1, 1 and 0.5 MiB.
    auto flush = [&](bool last) {
      while (plainOut.size() >= kMiB || (last && !plainOut.empty())) {
        size_t n = std::min(plainOut.size(), kMiB);
        Bytes chunk(plainOut.begin(), plainOut.begin() + n);
        plainOut.erase(plainOut.begin(), plainOut.begin() + n);
        Bytes payload;
        // Only the first verb carries the data header. It is made from the chunk while that is
        // still unencrypted, as the checksum needs.
        if (!headerDone) {
          payload = dataHeader(lzw, cipher, chunk);
          headerDone = true;
        }
        if (crypt != nullptr) {
          // The output may be longer than the chunk, so there is room for the cipher's extra
          // bytes. outLen goes in as the capacity and comes back as the number of bytes to keep.
          Bytes enc(chunk.size() + crypt->encGetMaxResLen());
          uint32_t outLen = static_cast<uint32_t>(enc.size());
          // The chunk was already taken out of plainOut, so an empty plainOut during the last
          // flush means this is the final chunk, and only then is the cipher told to finish.
          crypt->encData(last && plainOut.empty() ? 1 : 0, chunk.data(), static_cast<uint32_t>(chunk.size()),
                         enc.data(), &outLen);
          payload.insert(payload.end(), enc.begin(), enc.begin() + outLen);
        } else {
          payload.insert(payload.end(), chunk.begin(), chunk.end());
        }
        verbs_.push_back(extVerb(payload.data(), payload.size()));
      }
    };
    auto feed = [&](const uint8_t* p, size_t n) {
      if (comp == nullptr) {
        plainOut.insert(plainOut.end(), p, p + n);
        flush(false);
        return;
      }
      const uint8_t* in = p;
      uint32_t inLen = static_cast<uint32_t>(n);
      bool ending = p == nullptr;
      for (;;) {
        uint32_t act = 0;
        int32_t status = 0;
        int r = comp->compress(comp, in, inLen, out.data(), static_cast<uint32_t>(out.size()), &act, &status);
        if (r != 0) break;
        // Bytes are taken from the buffer only when it is full. A partly filled one stays for the
        // next call, so nothing else may write to it between calls.
        if (status == CM_OUTPUT_FULL) {
          plainOut.insert(plainOut.end(), out.begin(), out.begin() + act);
          continue;
        }
        if (!ending) break;
        // The end was marked: keep calling until the compressor finishes.
      }
      flush(false);
    };
    // The stream header goes through the same path as the content, so it is compressed and
    // encrypted with it.
    feed(head.data(), head.size());
    for (size_t i = 0; i < mib; i++) feed(block().data(), block().size());
    if (comp != nullptr) feed(nullptr, 0);
    // Has to follow the compressor's end mark, which can still add output. With a cipher and no
    // LZW, a 1024 MiB object leaves just the 10 bytes of the stream header over, so this sends a
    // 1025th, short verb.
    flush(true);
    if (crypt != nullptr && crypt->encGetState() != encDone) {
      // The stream ended on a verb boundary: the cipher's last block alone.
      Bytes enc(crypt->encGetMaxResLen() + 16);
      uint32_t outLen = static_cast<uint32_t>(enc.size());
      crypt->encData(1, nullptr, 0, enc.data(), &outLen);
      verbs_.push_back(extVerb(enc.data(), outLen));
    }
    if (comp != nullptr) cmDeleteCompression(comp);
    delete_Crypto(crypt);
  }
  size_t count() const { return plainOnly_ ? mib_ + 1 : verbs_.size(); }
  // In plain mode each index above 0 returns the same buffer, so its bytes must stay unchanged
  // from one write to the next.
  Bytes& at(size_t i) { return plainOnly_ ? (i == 0 ? first_ : middle_) : verbs_[i]; }

 private:
  size_t mib_;
  bool plainOnly_;
  Bytes first_, middle_;
  std::vector<Bytes> verbs_;
};

// The restore object is given the address of the global data held here. The destructor deletes the
// object in its body, while that member still exists.
struct WriterRun {
  RestorePrivObject_t* o = nullptr;
  DccRestoreGlobalData global;
  WriterRun() {
    o = new_RestoreObj(nullptr, 0, nullptr, nullptr);
    rmSetRestGlobalData(o, &global);
    o->overWrite = 1;
    global.replaceMode = 2;
  }
  ~WriterRun() { delete_RestoreObj(o); }
};

// Owner and group are those of the running process, so setting them on the file needs no
// privilege.
Attrib fileAttrib() {
  Attrib a{};
  a.type = kAttrKindFile | kAttrPlaceOrdinary;
  a.dep.mode = S_IFREG | 0644;
  a.dep.uid = getuid();
  a.dep.gid = getgid();
  a.dep.mtime = a.dep.atime = 1500000000;
  return a;
}

// rd only borrows the verb's bytes: the vector must outlive their use and not be resized. verbLen
// includes the header, and a header of 12 bytes is what marks the extended form.
void fillVerb(RestoreData_t& rd, Bytes& v, uint32_t type, uint32_t hdrLen) {
  rd.verbType = type;
  rd.verbBufP = v.data();
  rd.verbLen = static_cast<uint32_t>(v.size());
  rd.extVerb = hdrLen == 12;
  rd.verbHdrLen = hdrLen;
}

// Writes one object from its verbs: 0 or the writer's code.
int writeObject(WriterRun& w, RestoreData_t& rd, ObjectVerbs& verbs, const std::string& dir,
                const std::string& name, bool compressedOrEncrypted) {
  fileSpec_t* dest = fmNewFileSpec(dir.c_str(), "", name.c_str());
  rd.destSpec = dest;
  rd.attrib = fileAttrib();
  rd.openPending = 1;
  rd.fileOpen = 1;
  Crypto* crypto = nullptr;
  int rc = 0;
  for (size_t i = 0; i < verbs.count() && rc == 0; i++) {
    fillVerb(rd, verbs.at(i), 0x100, 12);
    if (rd.openPending) {
      rc = rcInitDataTransformer(&rd, &w.o, &crypto, nullptr);
      // Two cases share this: an error ends the loop through its condition, while a partial header
      // skips the write and goes on to the next verb.
      if (rc != 0 || rd.fdbPartial) continue;
    }
    rc = rcWriteFile(w.o, nullptr, &rd, crypto, nullptr);
  }
  if (rc == 0 && compressedOrEncrypted) {
    // A short-form verb: total length 16 in the first two bytes, type 0x51 in the third, and 12
    // zero bytes after the 4-byte header.
    Bytes end{0, 16, 0x51, 0xA5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    fillVerb(rd, end, 0x51, 4);
    rd.lastBuff = 1;
    rc = rcWriteFile(w.o, nullptr, &rd, crypto, nullptr);
    // This code counts as success only in answer to the end verb; from a data verb it remains an
    // error.
    if (rc == 121) rc = 0;
  }
  // The file is closed after a failure too, and the earlier error is the one returned.
  int closeRc = rcCloseFileHandle(w.o, &rd);
  if (rc == 0) rc = closeRc;
  delete_Crypto(crypto);
  // Cleared before the spec is deleted, so rd, which the caller keeps, does not point at freed
  // memory.
  rd.destSpec = nullptr;
  fmDeleteFileSpec(dest);
  return rc;
}

// The key the ring would give: with no ring the writer asks nobody, so the
// benchmark hands the key in as the transparent key.
void useKey(RestoreData_t& rd) {
  rd.transparentKeyOn = 1;
  snprintf(rd.transparentKey, sizeof rd.transparentKey, "%s", kKey);
}

void BM_Write2Object(benchmark::State& state) {
  size_t mib = objectMiB();
  std::string dir = scratch();
  for (auto _ : state) {
    auto start = Clock::now();
    int fd = open((dir + "/object").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (size_t i = 0; i < mib; i++)
      if (write(fd, block().data(), block().size()) != static_cast<ssize_t>(block().size())) break;
    close(fd);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::filesystem::remove_all(dir);
  state.SetBytesProcessed(static_cast<int64_t>(mib * kMiB));
}
BENCHMARK(BM_Write2Object)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WriterObject(benchmark::State& state) {
  // Bit 0 asks for LZW and bit 1 for the cipher, so 0 to 3 mean plain, LZW, cipher and both, the
  // order of the names in main.
  bool lzw = state.range(0) & 1;
  uint8_t cipher = (state.range(0) & 2) ? 2 : 0;
  if (cipher != 0 && getEncryptionSupportMap() != 3) {
    state.SkipWithError("the crypto library is not loaded");
    return;
  }
  size_t mib = objectMiB();
  // Built before the clock starts, so compressing and encrypting are not timed, only the writer's
  // side.
  ObjectVerbs verbs(mib, lzw, cipher);
  std::string dir = scratch();
  for (auto _ : state) {
    WriterRun w;
    RestoreData_t rd;
    if (cipher != 0) useKey(rd);
    auto start = Clock::now();
    int rc = writeObject(w, rd, verbs, dir, "/object", lzw || cipher != 0);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (rc != 0) state.SkipWithError(("writer failed: " + std::to_string(rc)).c_str());
    struct stat st {};
    // Catches a writer that reports success but loses or adds bytes. The expected size leaves out
    // the 10-byte stream header; the content is not compared.
    if (stat((dir + "/object").c_str(), &st) != 0 || static_cast<size_t>(st.st_size) != mib * kMiB)
      state.SkipWithError("the object came back with another size");
  }
  std::filesystem::remove_all(dir);
  state.SetBytesProcessed(static_cast<int64_t>(mib * kMiB));
}
BENCHMARK(BM_WriterObject)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A 4 KiB file as one classic data verb behind its header.
Bytes smallFileVerb() {
  Bytes payload = dataHeader(false, 0, {});
  Bytes head = streamHeader(4096);
  payload.insert(payload.end(), head.begin(), head.end());
  payload.insert(payload.end(), block().begin(), block().begin() + 4096);
  // The short form has a two-byte length that includes its own 4 bytes: 10 + 10 + 4096 + 4 = 4120,
  // stored as 0x10 0x18.
  Bytes v{static_cast<uint8_t>((payload.size() + 4) >> 8), static_cast<uint8_t>(payload.size() + 4), 7, 0xA5};
  v.insert(v.end(), payload.begin(), payload.end());
  return v;
}

void BM_WriterSmallFiles(benchmark::State& state) {
  size_t n = fileCount();
  Bytes verb = smallFileVerb();
  std::string dir = scratch();
  for (auto _ : state) {
    WriterRun w;
    RestoreData_t rd;
    auto start = Clock::now();
    // One restore object and one rd serve all the files, so the fields that belong to a single
    // file are set again on each pass.
    for (size_t i = 0; i < n; i++) {
      std::string name = "/f" + std::to_string(i);
      fileSpec_t* dest = fmNewFileSpec(dir.c_str(), "", name.c_str());
      rd.destSpec = dest;
      rd.attrib = fileAttrib();
      rd.openPending = 1;
      rd.fileOpen = 1;
      fillVerb(rd, verb, 7, 4);
      int rc = rcInitDataTransformer(&rd, &w.o, nullptr, nullptr);
      if (rc == 0) rc = rcWriteFile(w.o, nullptr, &rd, nullptr, nullptr);
      if (rc == 0) rc = rcCloseFileHandle(w.o, &rd);
      rd.destSpec = nullptr;
      fmDeleteFileSpec(dest);
      if (rc != 0) {
        state.SkipWithError(("writer failed: " + std::to_string(rc)).c_str());
        break;
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriterSmallFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenWriteCloseSmallFiles(benchmark::State& state) {
  size_t n = fileCount();
  std::string dir = scratch();
  for (auto _ : state) {
    auto start = Clock::now();
    for (size_t i = 0; i < n; i++) {
      int fd = open((dir + "/f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (write(fd, block().data(), 4096) != 4096) break;
      close(fd);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OpenWriteCloseSmallFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Without the variable, the last two parts of the program's path are dropped: /b/bench/prog gives
// /b and then /b/bin. readlink adds no terminator, so its count sets the length.
std::string cryptoDirectory() {
  if (const char* set = getenv("VLT_ZCX_DIR")) return set;
  char exe[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string path = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
  for (int i = 0; i < 2; i++) path = path.substr(0, path.rfind('/'));
  return path + "/bin";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Static because TEST_LOCALZCX keeps a bare pointer into the string, which must stay unchanged
  // while the library may use it. Both fields are set before zcxGlobalInit.
  static std::string directory = cryptoDirectory();
  TEST_LOCALZCX.on = 1;
  TEST_LOCALZCX.text = directory.data();
  // A failed load does not stop the run: the plain and LZW cases need no cipher, and the encrypted
  // ones check for support themselves.
  if (zcxGlobalInit() != 0) fprintf(stderr, "crypto library not loaded from %s\n", directory.c_str());
  // One untimed write of the object's size first: the first run after start
  // otherwise pays for the kernel's page allocation and looks slow.
  {
    std::string dir = scratch();
    int fd = open((dir + "/warm").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (size_t i = 0; i < objectMiB() && fd >= 0; i++)
      if (write(fd, block().data(), block().size()) != static_cast<ssize_t>(block().size())) break;
    if (fd >= 0) close(fd);
    std::filesystem::remove_all(dir);
  }
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* names[] = {"plain", "LZW", "AES-128", "LZW with AES-128"};
  printf("\nThe writer's time over the baseline's (1.00 is as fast):\n");
  for (int i = 0; i < 4; i++) {
    // The key must equal the name the benchmark library builds from the registration, such as
    // BM_WriterObject/3/iterations:1/manual_time. Changing Iterations or UseManualTime there means
    // changing it here, or the ratio line silently disappears, as it does for a benchmark that was
    // filtered out.
    auto ours = reporter.times.find("BM_WriterObject/" + std::to_string(i) + "/iterations:1/manual_time");
    auto base = reporter.times.find("BM_Write2Object/iterations:1/manual_time");
    if (ours != reporter.times.end() && base != reporter.times.end() && base->second > 0)
      printf("  %zu MiB object, %-18s vs write(2)          %8.2f\n", objectMiB(), names[i], ours->second / base->second);
  }
  auto ours = reporter.times.find("BM_WriterSmallFiles/iterations:1/manual_time");
  auto base = reporter.times.find("BM_OpenWriteCloseSmallFiles/iterations:1/manual_time");
  if (ours != reporter.times.end() && base != reporter.times.end() && base->second > 0)
    printf("  %zu files of 4 KiB        vs open/write/close  %8.2f\n", fileCount(), ours->second / base->second);
  zcxGlobalCleanUp();
  benchmark::Shutdown();
  return 0;
}
