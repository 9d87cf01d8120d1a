// The in-memory directory tree against a std::map<std::string, Attrib> keyed
// by the full name, on the load an incremental backup gives it: 10,000
// directories of 100 files each (1 M files), inserted in name order as the
// server sends them, then every file found in ascending order. Prints the
// time of each phase, the heap bytes per file entry (mallinfo2 before and
// after) and ours/std::map ratios from one run. Usage: dir_tree_bench [dirs]
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/core/memory_pool.h"
#include "common/files/attrib.h"
#include "common/localdb/dir_tree.h"

namespace {

constexpr int kFilesPerDir = 100;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

size_t heapInUse() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

struct Names {
  std::vector<std::string> dirs;   // "/home/u0007/d00042"
  std::vector<std::string> files;  // "/f00017"
};

Names makeNames(int dirCount) {
  Names n;
  char buf[64];
  for (int d = 0; d < dirCount; ++d) {
    snprintf(buf, sizeof buf, "/home/u%04d/d%05d", d / 100, d);
    n.dirs.push_back(buf);
  }
  for (int f = 0; f < kFilesPerDir; ++f) {
    snprintf(buf, sizeof buf, "/f%05d", f);
    n.files.push_back(buf);
  }
  return n;
}

struct Result {
  double insert = 0;
  double find = 0;
  size_t bytes = 0;
  long found = 0;
};

Result runTree(const Names& n) {
  Result r;
  Attrib a{};
  a.type = 1;
  size_t before = heapInUse();
  double t0 = now();
  PrivDirTree* tree = dtCreate(1, "/home");
  for (const std::string& d : n.dirs) {
    dtInsDir(tree, d.c_str(), &a, nullptr, 0);
    for (const std::string& f : n.files) {
      a.size += 1;
      dtInsFile(tree, d.c_str(), f.c_str(), &a, a.size);
    }
  }
  double t1 = now();
  r.bytes = heapInUse() - before;
  dtInitFindFile(tree);
  for (const std::string& d : n.dirs) {
    for (const std::string& f : n.files) {
      Attrib out{};
      r.found += dtFindFile(tree, d.c_str(), f.c_str(), &out, 1);
    }
  }
  double t2 = now();
  dtDestroy(tree);
  r.insert = t1 - t0;
  r.find = t2 - t1;
  return r;
}

Result runMap(const Names& n) {
  Result r;
  Attrib a{};
  a.type = 1;
  size_t before = heapInUse();
  double t0 = now();
  auto* m = new std::map<std::string, Attrib>();
  std::string key;
  for (const std::string& d : n.dirs) {
    m->emplace_hint(m->end(), d, a);
    for (const std::string& f : n.files) {
      a.size += 1;
      key.assign(d).append(f);
      m->emplace_hint(m->end(), key, a);
    }
  }
  double t1 = now();
  r.bytes = heapInUse() - before;
  for (const std::string& d : n.dirs) {
    for (const std::string& f : n.files) {
      key.assign(d).append(f);
      auto it = m->find(key);
      r.found += it != m->end() ? 1 : 0;
    }
  }
  double t2 = now();
  delete m;
  r.insert = t1 - t0;
  r.find = t2 - t1;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int dirs = argc > 1 ? atoi(argv[1]) : 10000;
  mpPoolInit();
  Names n = makeNames(dirs);
  const double files = double(dirs) * kFilesPerDir;
  Result ours = runTree(n);
  Result ref = runMap(n);
  printf("%d directories, %.0f files (found: tree %ld, map %ld)\n", dirs, files, ours.found,
         ref.found);
  printf("  %-28s %10s %10s %14s\n", "", "insert s", "find s", "bytes/file");
  printf("  %-28s %10.3f %10.3f %14.1f\n", "dir tree", ours.insert, ours.find,
         ours.bytes / files);
  printf("  %-28s %10.3f %10.3f %14.1f\n", "std::map<string, Attrib>", ref.insert, ref.find,
         ref.bytes / files);
  printf("  ratio ours/std::map: insert %.2f, find %.2f, bytes %.2f\n", ours.insert / ref.insert,
         ours.find / ref.find, double(ours.bytes) / double(ref.bytes));
  return 0;
}
