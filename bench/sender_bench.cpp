// The object sender's data path against plain system calls, one run each:
//   SendFileData of one large file (1 GiB unless VLT_SENDER_BENCH_MB says
//   otherwise), plain, LZW, AES and both, to a loopback peer that drops the
//   verbs and answers Confirm; beside it read(2) of the same file into 1 MiB
//   buffers, and write(2) of as many bytes to a discarding loopback socket;
//   sdSendObj of 100,000 files of 1 KiB (VLT_SENDER_BENCH_FILES) to the
//   same peer, objects per second, against open/read/close of each file.
// Figures: MB/s (or objects/s) and the ratio of ours to the baseline's time
// (above 1 means ours is slower).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_bench_support.h"
#include "common/backup/confirm_settings.h"
#include "common/backup/data_stream.h"
#include "common/backup/object_sender.h"
#include "common/comm/comm_object.h"
#include "common/comm/crypto.h"
#include "common/comm/session.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/files/file_mutexes.h"
#include "common/files/file_spec.h"
#include "common/messages/trace_classes.h"
#include "common/operations/txn_block.h"
#include "common/options/client_options.h"
#include "common/platform/users.h"

namespace {

using Peer = loopback_bench::LoopbackPeer;

// The crypto library of the build: <build>/bench/sender_bench -> <build>/bin,
// or the directory in VLT_ZCX_DIR.
std::string cryptoDirectory() {
  if (const char* set = getenv("VLT_ZCX_DIR")) return set;
  char exe[4096] = {};
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string path = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
  for (int i = 0; i < 2; i++) path = path.substr(0, path.rfind('/'));
  return path + "/bin";
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Text runs and noise in turn: LZW has work of both kinds.
void writeBigFile(const std::string& path, uint64_t bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<uint8_t> block(1 << 20);
  uint32_t x = 12345;
  for (size_t i = 0; i < block.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    block[i] = (i / 8192) % 2 == 0 ? static_cast<uint8_t>("text of a log line\n"[i % 19])
                                   : static_cast<uint8_t>(x);
  }
  for (uint64_t done = 0; done < bytes; done += block.size())
    if (::write(fd, block.data(), block.size()) < 0) break;
  ::close(fd);
}

double readBaseline(const std::string& path) {
  std::vector<uint8_t> buffer(1 << 20);
  double t = now();
  int fd = ::open(path.c_str(), O_RDONLY);
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
  return now() - t;
}

}  // namespace

int main() {
  const char* mbText = getenv("VLT_SENDER_BENCH_MB");
  const uint64_t mb = mbText != nullptr ? strtoull(mbText, nullptr, 10) : 1024;
  const char* filesText = getenv("VLT_SENDER_BENCH_FILES");
  const int files = filesText != nullptr ? atoi(filesText) : 100000;
  const std::string dir = std::filesystem::temp_directory_path() / "vlt_sender_bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/small");

  clientOptions options(CLBackup);
  options.diskBuffSize = 1023;
  optionsP = &options;
  if (fioMutexInit() != 0) return 1;
  static std::string zcx = cryptoDirectory();
  TEST_LOCALZCX.on = 1;
  TEST_LOCALZCX.text = zcx.data();
  if (zcxGlobalInit() != 0) printf("(the crypto library did not load: AES rows fail)\n");

  const std::string big = dir + "/big";
  writeBigFile(big, mb << 20);
  const double readTime = readBaseline(big);
  const double socketTime = loopback_bench::socketWriteSeconds(mb << 20);
  printf("SendFileData of %llu MiB, large verbs of %u KiB:\n",
         static_cast<unsigned long long>(mb), options.diskBuffSize);
  printf("  read(2) into 1 MiB buffers        %9.1f MB/s\n", (mb << 20) / 1e6 / readTime);
  printf("  write(2) to a loopback socket     %9.1f MB/s\n", (mb << 20) / 1e6 / socketTime);
  struct Row {
    const char* name;
    uint8_t compress;
    uint8_t encr;
  } rows[] = {{"plain", 0, 0}, {"LZW", 2, 0}, {"AES", 0, 0x82}, {"LZW and AES", 2, 0x82}};
  for (const Row& row : rows) {
    Peer peer;
    if (!peer.open(&options, 1)) return 1;
    dsConfirmSet* confirm = dsCreateConfirmSettings(row.compress, 60, 1, nullptr);
    dsSetupConfirmThresholds(confirm);
    dsStartTxnConfirmTimer(confirm);
    fileSpecPtr spec(fmNewFileSpec(dir.c_str(), "", "/big"));
    Attrib attr{};
    fioGetAttrib(spec.get(), &attr, 0);
    uint64_t bytesRead = 0, bytesSent = 0;
    double t = now();
    int rc = SendFileData(peer.sess, spec.get(), &attr, nullptr, row.compress, 1, row.encr,
                          const_cast<char*>("bench key"), nullptr, nullptr, 0, attr.size,
                          &bytesRead, &bytesSent, 1, confirm);
    t = now() - t;
    printf("  %-32s  %9.1f MB/s  rc %d  confirms %u  vs read %.2f  vs socket write %.2f\n",
           row.name, attr.size / 1e6 / t, rc, dsGetTotalConfirmsDone(confirm), t / readTime,
           t / socketTime);
    dsDestroyConfirmSettings(confirm);
  }

  // Many small files: the per-object verbs and the stream's open and close.
  std::string block(1024, 'k');
  for (int i = 0; i < files; ++i) {
    int fd = ::open((dir + "/small/f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0600);
    if (::write(fd, block.data(), block.size()) < 0) break;
    ::close(fd);
  }
  std::vector<uint8_t> buffer(4096);
  double base = now();
  for (int i = 0; i < files; ++i) {
    struct stat st {};
    ::lstat((dir + "/small/f" + std::to_string(i)).c_str(), &st);
    int fd = ::open((dir + "/small/f" + std::to_string(i)).c_str(), O_RDONLY);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
  }
  base = now() - base;
  {
    Peer peer;
    options.diskBuffSize = 32;
    if (!peer.open(&options, 0)) return 1;
    idObject_t* ids = new_idObject();
    int failed = 0;
    double t = now();
    for (int i = 0; i < files; ++i) {
      fileSpecPtr spec(
          fmNewFileSpec(dir.c_str(), "/small", ("/f" + std::to_string(i)).c_str()));
      spec->fsID = 1;
      TxnBlock item{};
      item.action = 1;
      item.fileSpec = spec.get();
      fioGetAttrib(spec.get(), &item.attrib, 0);
      item.attrib.mgmtClass = 1;
      item.attrib.copyGroup = 1;
      if (sdSendObj(peer.sess, &item, nullptr, nullptr, nullptr, 0, ids, nullptr, nullptr, 0, 0,
                    nullptr) != 0)
        ++failed;
    }
    t = now() - t;
    printf("sdSendObj of %d files of 1 KiB:   %9.0f objects/s  failed %d\n", files, files / t,
           failed);
    printf("  lstat/open/read/close of each     %9.0f files/s  ratio %.2f\n", files / base,
           t / base);
    delete_idObject(ids);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
