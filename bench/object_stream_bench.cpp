// The object data stream over a real file: fioRead of a file into 256 KiB
// buffers against read(2) into the same buffer; fioWrite of its stream in
// 256 KiB pieces against write(2); a file of zeros restored with
// MAKESPARSEFILE on against plain writes. One run each; MB/s and the ratio
// ours / reference (above 1: slower).
//   object_stream_bench [MiB, default 1024] [directory, default $TMPDIR or /tmp]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/backup/send_marker_state.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/files/object_stream.h"
#include "common/options/client_options.h"

namespace {

constexpr uint32_t kPiece = 256 * 1024;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// MB here is 10^6 bytes while the size argument is in MiB, so 1024 MiB counts as 1073.7 MB. Both
// times are seconds for the same byte count, which is why their quotient alone gives the ratio.
void row(const char* what, uint64_t bytes, double ours, double ref) {
  double mb = static_cast<double>(bytes) / 1e6;
  std::printf("%-34s ours %8.1f MB/s  reference %8.1f MB/s  ratio %.2f\n", what, mb / ours,
              mb / ref, ours / ref);
}

// A short write counts as failure, just like an error. The last piece is cut to what remains: 300
// KiB goes out as 256 KiB and then 44 KiB.
bool writeFile(const std::string& path, uint64_t size, bool zeros) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  std::vector<uint8_t> buf(kPiece);
  uint32_t x = 12345;
  for (uint64_t done = 0; done < size;) {
    // The generator starts from a fixed value, so each run gets the same bytes, and x carries on
    // from piece to piece, so the pieces differ. The shift takes bits 16 to 23 because the low
    // bits of such a generator repeat after short periods. Zeros need no fill, as the vector
    // starts zeroed.
    if (!zeros)
      for (auto& b : buf) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, size - done));
    if (write(fd, buf.data(), n) != static_cast<ssize_t>(n)) {
      close(fd);
      return false;
    }
    done += n;
  }
  close(fd);
  return true;
}

// Open and close are inside the timed span because streamOf times fioOpen and fioClose as well.
double plainRead(const std::string& path) {
  std::vector<uint8_t> buf(kPiece);
  auto t = std::chrono::steady_clock::now();
  int fd = open(path.c_str(), O_RDONLY);
  while (read(fd, buf.data(), kPiece) > 0) {
  }
  close(fd);
  return seconds(t);
}

// The data is already in memory and nothing is synced, so the time covers handing the bytes to the
// kernel, not their arrival on disk.
double plainWrite(const std::string& path, const std::vector<uint8_t>& stream) {
  auto t = std::chrono::steady_clock::now();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  for (size_t at = 0; at < stream.size(); at += kPiece)
    (void)!write(fd, stream.data() + at, std::min<size_t>(kPiece, stream.size() - at));
  close(fd);
  return seconds(t);
}

// Passes the path in three parts: the directory, an empty middle and the name with a leading
// slash. The caller owns the result and releases it with fmDeleteFileSpec.
fileSpec_t* specOf(const std::string& dir, const char* name) {
  return fmNewFileSpec(dir.c_str(), "", (std::string("/") + name).c_str());
}

// The whole stream of the file, read through fioRead; rc of a failure.
int streamOf(const std::string& dir, const char* name, std::vector<uint8_t>* stream, double* secs) {
  // With a null stream the bytes are read and dropped, which leaves the cost of growing a vector
  // out of the time. When the open fails, secs is left untouched.
  fileSpec_t* spec = specOf(dir, name);
  void* h = nullptr;
  auto t = std::chrono::steady_clock::now();
  int rc = fioOpen(spec, nullptr, 1, nullptr, &h);
  if (rc != 0) {
    fmDeleteFileSpec(spec);
    return rc;
  }
  std::vector<uint8_t> buf(kPiece);
  // One state object, zeroed once, is handed to each fioRead of the file and must outlive the
  // loop.
  sendMarkerState sms{};
  for (;;) {
    uint32_t got = 0;
    rc = fioRead(h, buf.data(), kPiece, &got, &sms);
    if (rc != 0) break;
    if (stream != nullptr) stream->insert(stream->end(), buf.begin(), buf.begin() + got);
  }
  int crc = fioClose(h);
  *secs = seconds(t);
  fmDeleteFileSpec(spec);
  // The loop leaves on any nonzero rc. 121 is the normal end of the stream, so the result of the
  // close is returned then; any other code is a read failure and wins over it.
  return rc == 121 ? crc : rc;
}

int restore(const std::string& dir, const char* name, const std::vector<uint8_t>& stream,
            bool sparse, double* secs) {
  fileSpec_t* spec = specOf(dir, name);
  Attrib attr{};
  attr.type = 1 | 8;
  attr.size = stream.size();
  // A regular file with mode 0600, owned by the user running the benchmark, so restoring the
  // ownership asks for no extra privilege.
  attr.dep.mode = 0100600;
  attr.dep.uid = getuid();
  attr.dep.gid = getgid();
  // A sparse restore sets two switches: this flag on the object and makeSparseFile in the options,
  // which main turns on.
  if (sparse) attr.flags = kAttribFlagSparse;
  void* h = nullptr;
  auto t = std::chrono::steady_clock::now();
  int rc = fioOpen(spec, &attr, 2, nullptr, &h);
  for (size_t at = 0; rc == 0 && at < stream.size(); at += kPiece) {
    uint32_t used = 0;
    rc = fioWrite(h, const_cast<uint8_t*>(stream.data()) + at,
                  static_cast<uint32_t>(std::min<size_t>(kPiece, stream.size() - at)), &used);
  }
  // The handle is closed after a failed write too, and the first error is the one kept. The close
  // is part of the measured time.
  if (h != nullptr) {
    int crc = fioClose(h);
    if (rc == 0) rc = crc;
  }
  *secs = seconds(t);
  fmDeleteFileSpec(spec);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const char* tmp = std::getenv("TMPDIR");
  std::string base = argc > 2 ? argv[2] : (tmp != nullptr ? tmp : "/tmp");
  std::string dir = base + "/object_stream_bench." + std::to_string(getpid());
  if (mkdir(dir.c_str(), 0700) != 0) {
    std::perror("mkdir");
    return 0;
  }
  static clientOptions options;
  // Set before the first fio call and cleared after the last one, so the options must live through
  // all of them.
  optionsP = &options;
  uint64_t size = mib << 20;
  std::printf("object data stream, %llu MiB, pieces of %u KiB, in %s\n",
              static_cast<unsigned long long>(mib), kPiece / 1024, dir.c_str());
  std::string src = dir + "/source";
  if (!writeFile(src, size, false)) {
    std::printf("cannot write the source file\n");
    return 0;
  }
  double ref = plainRead(src);
  double ours = 0;
  std::vector<uint8_t> stream;
  stream.reserve(size + 64);
  int rc = streamOf(dir, "source", nullptr, &ours);
  if (rc != 0) {
    std::printf("fioRead: the file layer answered %d; nothing measured\n", rc);
  } else {
    row("fioRead vs read", size, ours, ref);
    // The timed figure is already printed, so this second pass may overwrite it. It only collects
    // the stream that both writers below are given.
    streamOf(dir, "source", &stream, &ours);
    double w = 0;
    rc = restore(dir, "restored", stream, false, &w);
    double wref = plainWrite(dir + "/plain", stream);
    if (rc != 0)
      std::printf("fioWrite: answered %d\n", rc);
    else
      row("fioWrite vs write", size, w, wref);
  }
  // Zeros, restored with and without holes.
  std::vector<uint8_t> zeros;
  // A ten-byte header precedes the zeros: two single bytes, then the size in eight bytes, most
  // significant first. For 1 GiB those eight are 00 00 00 00 40 00 00 00.
  zeros.push_back(5);
  zeros.push_back(2);
  for (int i = 7; i >= 0; i--) zeros.push_back(static_cast<uint8_t>(size >> (8 * i)));
  zeros.resize(zeros.size() + size, 0);
  options.makeSparseFile = 1;
  double sparse = 0;
  rc = restore(dir, "sparse", zeros, true, &sparse);
  // Skips the ten header bytes, so the plain file receives exactly the size bytes of zeros.
  std::vector<uint8_t> raw(zeros.begin() + 10, zeros.end());
  double plain = plainWrite(dir + "/zeros", raw);
  if (rc != 0)
    std::printf("sparse restore: the file layer answered %d; nothing measured\n", rc);
  else
    row("zeros, MAKESPARSEFILE vs write", size, sparse, plain);
  // Files that a failed step never created just make unlink fail, which is ignored. The directory
  // has to be empty before rmdir can remove it.
  for (const char* f : {"source", "restored", "plain", "sparse", "zeros"})
    unlink((dir + "/" + f).c_str());
  rmdir(dir.c_str());
  optionsP = nullptr;
  return 0;
}
