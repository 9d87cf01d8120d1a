// The image plug-in's producer and consumer threads moving a file (4 GiB of
// written bytes by default; the first argument is the size in MiB, a second
// argument "sparse" leaves the file a hole) through the
// ring into a kvdSendData that discards, against dd copying the same file to
// /dev/null in 256 KiB blocks: MB/s and CPU seconds per GiB of each, and
// ours over dd's, from one run.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/image_plugin_bench_support.h"
#include "plugins/volume/img_control.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_movers.h"
#include "plugins/volume/img_queue.h"
#include "plugins/volume/img_volume.h"
#include "plugins/volume/testing/fake_vltapi.h"

// Times two ways of reading one temporary file and prints their rates and ratios. main makes the
// file, runs dd, the movers and dd up to twice more, and unlinks the file before it judges the
// results. ours and dd each fill a Figures with wall and CPU seconds, which print turns into
// rates. The movers are two threads that share one request block and one queue hung on the
// handle's control object. Their run counts only if both end with 0 and the in-memory API took in
// as many bytes as the file holds.
extern char** environ;

namespace {

constexpr int32_t kBufferSize = 262144;

struct Figures {
  double seconds = 0;
  double cpu = 0;
};

double cpuOf(const rusage& u) {
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool ours(const std::string& path, uint64_t size, Figures* f) {
  {
    // The braces release the lock before the plug-in is opened; std::mutex is not recursive, so it
    // must not be held across calls that may take it again.
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    fake_api::state().keepData = false;
    fake_api::state().keepTraces = false;
  }
  uint32_t handle = 0;
  handle = bench::openImageHandle();
  if (handle == 0) return false;
  CtrlObject* ctrl = imgCtrlObj(handle);
  setenv(volume::kStatusVariable, "NONE", 1);
  lvAttrib attr{};
  snprintf(attr.devName, sizeof attr.devName, "%s", path.c_str());
  // High word first, then low: 4 GiB is 2^32 and becomes {1, 0}.
  attr.volSize = dsStruct64_t{static_cast<uint32_t>(size >> 32), static_cast<uint32_t>(size)};
  ImgFileHandle file{};
  if (psOpen(path.c_str(), &file, 0, 0) != 0) return false;
  piImgSendIn in{};
  in.handle = handle;
  in.readSize = kBufferSize;
  in.progressInterval = 1;
  piImgSendOut out{};
  // Holds the addresses of locals and goes to both threads, so this function must not return
  // before both are joined.
  ImgThreadData data{handle, &in, &out, nullptr, &file, &attr};

  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  // The clock runs from before the queue is allocated until after it is deleted, so the ring's
  // set-up and tear-down count as part of the movers' time. Opening the plug-in and the file does
  // not.
  auto start = std::chrono::steady_clock::now();
  auto* queue = new DFcgQueue;
  queue->InitializeQueue(kBufferSize);
  // The queue and the cleared flags must be in place before either thread starts, as the threads
  // get at them through the handle.
  ctrl->queueObjP = queue;
  ctrl->producerDone.store(0);
  ctrl->consumerDone.store(0);
  pthread_t prod{}, cons{};
  psImgThreadCreate(prod, 0, ProduceDataFromDev, &data);
  psImgThreadCreate(cons, 0, ConsumeDataToOvra, &data);
  // Both joins come before the clean-up: a thread that is still running could be using the queue.
  pthread_join(prod, nullptr);
  pthread_join(cons, nullptr);
  queue->CleanUpQueue();
  delete queue;
  ctrl->queueObjP = nullptr;
  f->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // RUSAGE_SELF covers all threads of the process, joined ones included, so the work of both
  // movers is in the difference.
  getrusage(RUSAGE_SELF, &after);
  f->cpu = cpuOf(after) - cpuOf(before);
  psClose(&file);
  uint64_t moved;
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    moved = fake_api::state().sentBytes;
  }
  bool ok = ctrl->producerRc.load() == 0 && ctrl->consumerRc.load() == 0 && moved == size;
  if (!ok)
    fprintf(stderr, "the movers ended with %d/%d after %llu bytes\n", ctrl->producerRc.load(),
            ctrl->consumerRc.load(), static_cast<unsigned long long>(moved));
  piTerminate();
  return ok;
}

// RUSAGE_CHILDREN counts a child only once it has been waited for, so the second snapshot must
// follow waitpid. Taking the difference leaves out the dd runs that went before.
bool dd(const std::string& path, Figures* f) {
  std::string input = "if=" + path;
  const char* argv[] = {"dd", input.c_str(), "of=/dev/null", "bs=256K", "status=none", nullptr};
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "dd", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
    return false;
  int status = 0;
  waitpid(pid, &status, 0);
  f->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_CHILDREN, &after);
  f->cpu = cpuOf(after) - cpuOf(before);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void print(const char* what, const Figures& f, uint64_t size) {
  double mb = size / 1e6, gib = size / double(1ull << 30);
  printf("  %-34s %9.1f MB/s %8.3f CPU s/GiB\n", what, mb / f.seconds, f.cpu / gib);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = argc > 1 ? strtoull(argv[1], nullptr, 10) : 4096;
  uint64_t size = mib << 20;
  // A writable array, because mkstemp puts the chosen name in place of the X's; from then on it is
  // the file's path.
  char pattern[] = "/tmp/vlt_image_bench_XXXXXX";
  bool sparse = argc > 2 && strcmp(argv[2], "sparse") == 0;
  int fd = mkstemp(pattern);
  // ftruncate alone gives the file its full length as a hole, which is all the sparse case needs.
  bool made = fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
  if (made && !sparse) {
    // Written bytes: reading a hole only clears the reader's buffer.
    std::string chunk(1 << 20, '\0');
    // i * 131 repeats every 256 bytes and would make all 4 KiB pages alike. Adding the page number
    // makes the 256 pages of the chunk differ: page 3 starts with byte 3.
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + (i >> 12));
    // The size is a whole number of MiB, so the last chunk ends exactly at it. A short or failed
    // write clears made and ends the loop.
    for (uint64_t at = 0; made && at < size; at += chunk.size())
      made = pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(at)) ==
             static_cast<ssize_t>(chunk.size());
  }
  if (fd >= 0) close(fd);
  if (!made) {
    unlink(pattern);
    fprintf(stderr, "cannot make the %llu MiB file\n", static_cast<unsigned long long>(mib));
    return 1;
  }
  std::string path = pattern;
  Figures mine, theirs;
  // A first dd brings the file into the page cache; both measured runs read
  // it from there, ours between two of dd's, of which the faster counts.
  Figures warm, again;
  bool okDd = dd(path, &warm);
  bool okOurs = ours(path, size, &mine);
  // A failed dd skips those after it and leaves their figures at zero; the comparison below may
  // then pick zeros, but the check of okDd returns before they are printed.
  okDd = okDd && dd(path, &theirs) && dd(path, &again);
  if (again.seconds < theirs.seconds) theirs = again;
  unlink(path.c_str());
  if (!okDd || !okOurs) return 1;
  printf("image data movers, %llu MiB %s file, 256 KiB buffers\n",
         static_cast<unsigned long long>(mib), sparse ? "sparse" : "written");
  print("producer + consumer -> kvdSendData", mine, size);
  print("dd bs=256K of=/dev/null", theirs, size);
  printf("  time ratio (ours / dd)          %8.2f\n", mine.seconds / theirs.seconds);
  // A dd whose CPU time reads as zero prints 0.00 instead of dividing by zero.
  printf("  CPU ratio  (ours / dd)          %8.2f\n", theirs.cpu > 0 ? mine.cpu / theirs.cpu : 0.0);
  return 0;
}
