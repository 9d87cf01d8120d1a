// The repository's QUERY FILESPACE against its DUMP over the same
// repository, in one run: N registered nodes with F file spaces each;
//   query   "*KVD* QUERY FILESPACE" through ProcessAdminCommand on a session
//           over the in-memory wire: its records per second and the time to
//           its last record;
//   dump    "*KVD* DUMP" of the same databases into a file.
// Prints both times and the ratio (query / dump).
// Usage: repository_admin_bench [nodes] [file-spaces-per-node] [dir]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/fake_wire_session_support.h"
#include "common/comm/comm_object.h"
#include "common/comm/session_test_support.h"
#include "common/core/dstring.h"
#include "common/platform/threads.h"
#include "common/repository/fm_db_filespace.h"
#include "common/repository/fm_session_manager.h"
#include "common/repository/node_proxy_db.h"
#include "common/repository/repository_constants.h"
#include "common/repository/vsfm.h"
#include "common/vserver/vs_session.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void die(const char* what) {
  fprintf(stderr, "repository_admin_bench: %s failed\n", what);
  exit(1);
}

// The nodes and their file spaces, written straight into the databases (a
// registration through the command would add a proxy rule for every pair).
void fill(VSFM& owner, int nodes, int perNode) {
  fmDbNodeProxyDatabase* np = owner.getNodeProxyDb();
  if (np->fmDbNodeProxyDbOpen(1, 60, 0) != 0) die("node-proxy open");
  for (int n = 0; n < nodes; ++n) {
    char node[32];
    snprintf(node, sizeof node, "NODE%05d", n);
    if (np->fmDbNodeProxyDbAddUser(node, 0, nullptr, nullptr, nullptr, "STANDARD", 1) != 0) die("node add");
  }
  np->fmDbNodeProxyDbClose(0, 0);
  fmDbFilespaceDatabase* fs = owner.getFilespaceDb();
  for (int n = 0; n < nodes; ++n) {
    char node[32];
    snprintf(node, sizeof node, "NODE%05d", n);
    if (fs->fmDbFSDbOpen(node, 1, 60, 0) != 0) die("file-space open");
    for (int f = 0; f < perNode; ++f) {
      char name[32];
      snprintf(name, sizeof name, "/filespace%02d", f);
      if (fs->fmDbFSDbAdd(name, "EXT4", '/', 21, 0, 0, 0, nullptr) == 0) die("file-space add");
    }
    fs->fmDbFSDbClose(0, 0);
  }
}

// The AdmCmdResp verbs on the wire (each a short verb).
size_t recordsOn(const std::vector<uint8_t>& out) {
  size_t n = 0;
  for (size_t at = 0; at + 4 <= out.size(); ++n) {
    size_t length = size_t(out[at]) << 8 | out[at + 1];
    if (length < 4) break;
    at += length;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int nodes = argc > 1 ? atoi(argv[1]) : 1000;
  int perNode = argc > 2 ? atoi(argv[2]) : 10;
  char pattern[] = "/tmp/repository_admin_bench_XXXXXX";
  const bool ownDir = argc <= 3 && mkdtemp(pattern) != nullptr;
  std::string dir = argc > 3 ? argv[3] : (ownDir ? pattern : ".");
  if (nodes <= 0 || perNode <= 0) die("arguments");
  psSetThreadMode(1);
  std::string alt = dir + "/repository";
  std::string staging = alt + repository::kStagingDirName;
  if (mkdir(staging.c_str(), 0700) != 0) die("staging directory");
  if (chdir(dir.c_str()) != 0) die("working directory");
  auto ownerP = std::make_unique<VSFM>(alt.c_str());
  VSFM& owner = *ownerP;
  if (owner.getInitResult() != 0) die("repository owner");
  double fillStart = now();
  fill(owner, nodes, perNode);
  printf("filled %d nodes with %d file spaces each in %.1f s\n", nodes, perNode, now() - fillStart);

  Comm_p comm;
  uint8_t* cell = nullptr;
  std::unique_ptr<DccVirtualServerSession> sess = bench_wire::openSession(&comm, &cell);
  if (sess == nullptr) die("session");
  auto manager = std::make_unique<DccFMVirtualServerSessionManager>(&owner);

  auto& out = session_test::wire().output;
  out.clear();
  unsigned short result = 0;
  double start = now();
  int rc = manager->ProcessAdminCommand(sess.get(), DString("*KVD* QUERY FILESPACE"), result);
  double querySeconds = now() - start;
  if (rc != 0 || result != 0) die("QUERY FILESPACE");
  size_t records = recordsOn(std::vector<uint8_t>(out.begin(), out.end()));
  out.clear();

  start = now();
  rc = manager->ProcessAdminCommand(sess.get(), DString("*KVD* DUMP BENCH.TXT"), result);
  double dumpSeconds = now() - start;
  if (rc != 0 || result != 0) die("DUMP");
  struct stat st {};
  stat("BENCH.TXT", &st);

  printf("QUERY FILESPACE: %zu records, %.0f records/s, last record after %.3f s\n", records,
         records / querySeconds, querySeconds);
  printf("DUMP:            %lld bytes in %.3f s\n", static_cast<long long>(st.st_size), dumpSeconds);
  printf("ratio (query / dump): %.3f\n", querySeconds / dumpSeconds);
  manager.reset();
  sess.reset();
  deallocateBufferPool(&comm);
  ownerP.reset();
  // The repository of a run is large (about 160 MB for 1,000 nodes).
  if (ownDir) std::filesystem::remove_all(dir);
  return 0;
}
