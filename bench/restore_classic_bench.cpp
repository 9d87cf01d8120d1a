// A classic restore of a generated tree from vltserver on loopback: the tree
// is backed up once through the backup controller (not timed), then its
// latest versions are restored through the restore controller into an empty
// directory. Figures: wall time, files/s, MB/s and the ObjRtrv round trips
// (counted by a relay between the client and the server); the reference is
// `cp -a` of the same tree in the same run, and the ratio is ours over it
// (above 1 means ours is slower).
//
//   restore_classic_bench [files]   (default 5,000 files of 1 to 64 KiB in
//   100 directories, and 8 files of 4 MiB)
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/backup/incr_backup_test_support.h"
#include "common/files/file_mutexes.h"
#include "common/operations/op_clock_test_support.h"
#include "common/platform/threads.h"
#include "tests/e2e/restore_classic_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class Bench : public objectstore_test::SeededStoreCase {
 public:
  void TestBody() override {}
  void start() {
    SetUp();
    serve();
  }
  void finish() {
    sess.reset();
    server.reset();
    TearDown();
  }
  std::string scratch() { return root.path(); }
  // A session through the relay.
  serve_test::SessionPtr session(int port) {
    snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "127.0.0.1");
    options.tcpPort = port;
    serve_test::SessionPtr s(new_SessionObject(&options, 1));
    if (s == nullptr) return s;
    s->sessSetUint16(26, kCommMethodTcpIp);
    s->sessSetUint8(10, 21);
    if (s->sessInit() != 0 || s->sessOpen() != 0) return nullptr;
    if (signOn(s.get(), "ALPHA") != 0 || prove(s.get(), "Secret1") != 0) return nullptr;
    return s;
  }
  clientOptions& opts() { return options; }
  Sess_o* first() { return sess.get(); }
  int serverPort() { return server->port(); }
  uint32_t fileSpace(const std::string& name) { return addFileSpace(sess.get(), name.c_str()); }
};

// Files of 1 to 64 KiB of mixed content in 100 directories, and big files.
uint64_t makeTree(const std::string& top, int files) {
  mkdir(top.c_str(), 0755);
  uint64_t bytes = 0;
  std::string buf(4 << 20, '\0');
  uint32_t x = 12345;
  for (char& c : buf) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  for (int d = 0; d < 100; d++) mkdir((top + "/d" + std::to_string(d)).c_str(), 0755);
  for (int f = 0; f < files; f++) {
    size_t size = 1024 + (static_cast<size_t>(f) * 7919) % (63 * 1024);
    std::string path = top + "/d" + std::to_string(f % 100) + "/f" + std::to_string(f);
    FILE* out = fopen(path.c_str(), "w");
    if (out == nullptr) continue;
    fwrite(buf.data() + (f % 1000), 1, size, out);
    fclose(out);
    bytes += size;
  }
  for (int b = 0; b < 8; b++) {
    FILE* out = fopen((top + "/big" + std::to_string(b)).c_str(), "w");
    if (out == nullptr) continue;
    fwrite(buf.data(), 1, buf.size(), out);
    fclose(out);
    bytes += buf.size();
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  int files = argc > 1 ? atoi(argv[1]) : 5000;
  psSetThreadMode(1);
  Bench bench;
  bench.start();
  DccAnchor anchor;
  anchor.store(0, restore_classic_test::manager());
  GAnchorP = &anchor;
  optionsP = &bench.opts();
  fioMutexInit();
  op_test::InstantClock clock;
  op_test::ScopedClock useClock{&clock};

  const std::string tree = bench.scratch() + "/tree";
  uint64_t bytes = makeTree(tree, files);
  restore_classic_test::Scan sc;
  uint32_t fsId = bench.fileSpace(tree);
  int rc = restore_classic_test::backUpTree(bench.first(), tree, fsId, 0, &sc);
  if (rc != 0 || sc.rc != 0) {
    fprintf(stderr, "the backup failed: %d, scan %d\n", rc, sc.rc);
    return 1;
  }
  const long objects = static_cast<long>(sc.queued);

  incr_test::VerbRelay relay(bench.serverPort());
  serve_test::SessionPtr rs = bench.session(relay.port());
  if (rs == nullptr) {
    fprintf(stderr, "no session through the relay\n");
    return 1;
  }
  const std::string dest = bench.scratch() + "/dest";
  mkdir(dest.c_str(), 0755);
  relay.reset();
  auto start = Clock::now();
  rc = restore_classic_test::restoreTree(rs.get(), tree, fsId, dest);
  double ours = secondsSince(start);
  size_t retrievals = relay.count(0x48);
  if (rc != 0) fprintf(stderr, "the restore ended with %d\n", rc);

  const std::string copy = bench.scratch() + "/copy";
  start = Clock::now();
  int cp = system(("cp -a '" + tree + "' '" + copy + "'").c_str());
  double ref = secondsSince(start);
  if (cp != 0) fprintf(stderr, "cp -a failed\n");

  double mb = static_cast<double>(bytes) / 1e6;
  printf("classic restore of %ld objects (%.1f MB) from vltserver on loopback\n", objects, mb);
  printf("  ours:  %.3f s  %.0f files/s  %.1f MB/s  ObjRtrv round trips %zu\n", ours,
         objects / ours, mb / ours, retrievals);
  printf("  cp -a: %.3f s  %.0f files/s  %.1f MB/s\n", ref, objects / ref, mb / ref);
  printf("  ratio (ours / cp -a): %.2f\n", ours / ref);
  rs.reset();
  relay.stop();
  bench.finish();
  return 0;
}
