// A repository sign-on's work on the node, policy and proxy-rule database
// (add or update the node, add the proxy rules between it and every other
// node, query the node back) per second, for the last node of a database of
// N nodes (default 1,000) against the first node's in a database of one, as
// a ratio. Every query walks the whole store and the rules grow with the
// square of the nodes (N x (N - 1) rule entries of 1768 bytes: about 1.8 GB
// for 1,000 nodes), so the ratio shows what a large repository costs each
// sign-on.
// Usage: node_proxy_signon_bench [nodes] [sign-ons timed] [dir]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/platform/threads.h"
#include "common/repository/node_proxy_db.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void die(const char* what) {
  fprintf(stderr, "node_proxy_signon_bench: %s failed\n", what);
  exit(1);
}

std::string nodeName(int i) {
  char name[16];
  snprintf(name, sizeof name, "NODE%05d", i);
  return name;
}

// The sign-on's database work for one node.
void signOn(fmDbNodeProxyDatabase& db, const std::string& node) {
  if (db.fmDbNodeProxyDbAddUser(node.c_str(), 1, "Linux x86-64", "127.0.0.1", "1501", "STANDARD", 1) != 0)
    die("fmDbNodeProxyDbAddUser");
  if (db.fmDbNodeProxyDbAddProxyRulesForUser(node.c_str(), createBothRules) != 0)
    die("fmDbNodeProxyDbAddProxyRulesForUser");
  fmDbNodeQueryCriteria criteria{};
  snprintf(criteria.nodeName, sizeof criteria.nodeName, "%s", node.c_str());
  fmQueryHandle* handle = db.fmDbNodeProxyDbQueryBegin(fmDbQueryNode, &criteria);
  if (handle == nullptr) die("fmDbNodeProxyDbQueryBegin");
  void* result = nullptr;
  int found = 0;
  while (db.fmDbNodeProxyDbGetNextQueryResult(handle, &result) == 0) {
    ++found;
    db.fmDbNodeProxyDbFreeQueryResult(fmDbQueryNode, result);
  }
  db.fmDbNodeProxyDbQueryEnd(handle);
  if (found != 1) die("the node query");
}

// Sign-ons per second of the last of `nodes` nodes, the others and all
// their rules written first.
double signOnsPerSecond(const std::string& dir, int nodes, int timed) {
  fmDbNodeProxyDatabase db;
  if (db.fmDbNodeProxyDbInit(dir.c_str(), 7, 1) != 0) die("fmDbNodeProxyDbInit");
  if (db.fmDbNodeProxyDbOpen(1, 60, 0) != 0) die("fmDbNodeProxyDbOpen");
  // The database as N - 1 sign-ons leave it, without their queries.
  for (int i = 1; i < nodes; ++i) {
    std::string node = nodeName(i);
    if (db.fmDbNodeProxyDbAddUser(node.c_str(), 1, "Linux x86-64", "127.0.0.1", "1501", "STANDARD", 1) != 0)
      die("fmDbNodeProxyDbAddUser");
    for (int j = 1; j < i; ++j) {
      std::string other = nodeName(j);
      if (db.fmDbNodeProxyDbAddProxyRule(node.c_str(), other.c_str()) != 0 ||
          db.fmDbNodeProxyDbAddProxyRule(other.c_str(), node.c_str()) != 0)
        die("fmDbNodeProxyDbAddProxyRule");
    }
  }
  std::string last = nodeName(nodes);
  signOn(db, last);  // its first sign-on adds its rules; the timed ones rewrite them
  double start = now();
  for (int i = 0; i < timed; ++i) signOn(db, last);
  double seconds = now() - start;
  db.fmDbNodeProxyDbClose(1, 0);
  return timed / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int nodes = argc > 1 ? atoi(argv[1]) : 1000;
  int timed = argc > 2 ? atoi(argv[2]) : 5;
  std::string base = argc > 3 ? argv[3] : "/tmp";
  if (nodes < 2 || timed < 1) die("the arguments");
  psSetThreadMode(1);
  char pattern[4096];
  snprintf(pattern, sizeof pattern, "%s/node_proxy_signon_bench_XXXXXX", base.c_str());
  if (mkdtemp(pattern) == nullptr) die("mkdtemp");
  std::string dir = pattern;

  double first = signOnsPerSecond(dir + "/one", 1, timed * 10);
  double last = signOnsPerSecond(dir + "/many", nodes, timed);
  std::string clean = "rm -rf '" + dir + "'";
  if (system(clean.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());

  printf("repository sign-on (node add, proxy rules, node query) on the node database\n");
  char label[64];
  printf("  %-30s: %10.2f sign-ons/s\n", "node 1 of 1", first);
  snprintf(label, sizeof label, "node %d of %d", nodes, nodes);
  printf("  %-30s: %10.2f sign-ons/s\n", label, last);
  snprintf(label, sizeof label, "ratio (node %d / node 1)", nodes);
  printf("  %-30s: %10.5f\n", label, last / first);
  return 0;
}
