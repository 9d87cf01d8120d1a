// The restore list against a std::vector of the same records: building a
// list of N entries from an answer stream held in memory (rpAdd, which
// interns the paths and copies the names into the list pool, against
// push_back of records holding std::string copies), then ordering it as a
// list of every version is ordered before it is worked (rpSortUnique,
// MakeUnique, SortRestList, DirSortRestList, MakeUnique) against std::sort
// on the same keys. Each side runs in a child process of its own, so that
// its peak RSS is its own. The name order is timed under C.UTF-8 and a
// collating UTF-8 locale. Prints times, peak RSS and ours/std ratios from
// one run. Usage: restore_list_bench [entries ...] (default 1000000 5000000)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/core/memory_pool.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_list_order.h"
#include "common/restore/restore_object.h"
#include "common/verbs/query_resp.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long peakKB() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// One answer of the stream: 100 files per directory, two versions of every
// tenth file, one directory object per directory; keys in random order.
struct Answer {
  std::string hl, ll;
  Attrib attrib;
  ServerAttrib srv;
};

std::vector<Answer> answers(long n) {
  std::vector<Answer> out;
  out.reserve(size_t(n));
  std::mt19937 random(7);
  char hl[64], ll[32];
  for (long i = 0; long(out.size()) < n; i++) {
    long dir = i / 100;
    snprintf(hl, sizeof hl, "/home/u%04ld/d%06ld", dir / 100, dir);
    bool isDir = i % 100 == 0;
    snprintf(ll, sizeof ll, isDir ? "/sub%02ld" : "/f%05ld", i % 100);
    int versions = i % 10 == 1 ? 2 : 1;
    for (int v = 0; v < versions && long(out.size()) < n; v++) {
      Answer a{hl, ll, {}, {}};
      a.attrib.type = isDir ? 2 : 1;
      a.attrib.insDate.year[0] = 0x07;
      a.attrib.insDate.year[1] = 0xE9;
      a.attrib.insDate.day = uint8_t(1 + v);
      a.srv.objId = out.size() + 1;
      a.srv.objType = isDir ? 2 : 1;
      a.srv.objState = v == 0 ? 1 : 2;
      for (uint32_t& w : a.srv.restoreOrder.word) w = random();
      out.push_back(std::move(a));
    }
  }
  return out;
}

struct Figures {
  double build = 0, order = 0, nameC = 0, nameCollating = 0;
  long peak = 0;
};

Figures runOurs(const std::vector<Answer>& in) {
  Figures f;
  RestorePrivObject_t* ro = new_RestoreObj(nullptr, 0, nullptr, nullptr);
  double t = now();
  for (const Answer& a : in)
    if (rpAdd(ro, nullptr, 1, "/home", a.hl.c_str(), a.ll.c_str(), nullptr, 0, 2, "/home",
              nullptr, nullptr, &a.attrib, &a.srv, 0) != 0)
      exit(2);
  f.build = now() - t;
  t = now();
  rpSortUnique(ro);
  MakeUnique(ro->restList, ro->listSize, 0);
  SortRestList(ro->restList, ro->listSize);
  DirSortRestList(ro);
  MakeUnique(ro->restList, ro->listSize, 1);
  f.order = now() - t;
  for (const char* loc : {"C.UTF-8", "en_US.UTF-8"}) {
    if (setlocale(LC_COLLATE, loc) == nullptr) continue;
    SortRestList(ro->restList, ro->listSize);
    t = now();
    rpSortUnique(ro);
    (loc[0] == 'C' ? f.nameC : f.nameCollating) = now() - t;
  }
  f.peak = peakKB();
  delete_RestoreObj(ro);
  return f;
}

struct Rec {
  uint64_t objId;
  dsUint160_t key;
  Attrib attrib;
  uint32_t fsID;
  std::string hl, ll;
  int done;
};

bool mediaLess(const Rec& a, const Rec& b) {
  bool da = (a.attrib.type & 7) == 2, db = (b.attrib.type & 7) == 2;
  if (da != db) return da;
  return std::lexicographical_compare(a.key.word, a.key.word + 5, b.key.word, b.key.word + 5);
}

bool nameLess(const Rec& a, const Rec& b) {
  if (a.fsID != b.fsID) return a.fsID < b.fsID;
  int c = strcoll(a.hl.c_str(), b.hl.c_str());
  if (c != 0) return c < 0;
  c = strcoll(a.ll.c_str(), b.ll.c_str());
  if (c != 0) return c < 0;
  return memcmp(&a.attrib.insDate, &b.attrib.insDate, sizeof(nfDate)) > 0;
}

void markRuns(std::vector<Rec>& v, bool dirsOnly) {
  for (size_t i = 1; i < v.size(); i++)
    if (v[i].fsID == v[i - 1].fsID && v[i].hl == v[i - 1].hl && v[i].ll == v[i - 1].ll &&
        (!dirsOnly || (v[i].attrib.type & 7) == 2))
      v[i].done = 1;
}

Figures runStd(const std::vector<Answer>& in) {
  Figures f;
  std::vector<Rec> v;
  double t = now();
  for (const Answer& a : in)
    v.push_back(Rec{a.srv.objId, a.srv.restoreOrder, a.attrib, 1, a.hl, a.ll, 0});
  f.build = now() - t;
  t = now();
  std::sort(v.begin(), v.end(), nameLess);
  markRuns(v, false);
  std::sort(v.begin(), v.end(), mediaLess);
  auto dirEnd = std::find_if(v.begin(), v.end(), [](const Rec& r) { return (r.attrib.type & 7) != 2; });
  std::sort(v.begin(), dirEnd, nameLess);
  f.order = now() - t;
  for (const char* loc : {"C.UTF-8", "en_US.UTF-8"}) {
    if (setlocale(LC_COLLATE, loc) == nullptr) continue;
    std::sort(v.begin(), v.end(), mediaLess);
    t = now();
    std::sort(v.begin(), v.end(), nameLess);
    (loc[0] == 'C' ? f.nameC : f.nameCollating) = now() - t;
  }
  f.peak = peakKB();
  return f;
}

// Runs one side in a child and reads its figures back through a pipe.
Figures inChild(Figures (*run)(const std::vector<Answer>&), long n) {
  int fds[2];
  if (pipe(fds) != 0) exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    mpPoolInit();
    std::vector<Answer> in = answers(n);
    long before = peakKB();
    Figures f = run(in);
    f.peak -= before;  // the answers themselves are not counted
    if (write(fds[1], &f, sizeof f) != ssize_t(sizeof f)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Figures f;
  if (read(fds[0], &f, sizeof f) != ssize_t(sizeof f)) fprintf(stderr, "a child failed\n");
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes;
  for (int i = 1; i < argc; i++) sizes.push_back(atol(argv[i]));
  if (sizes.empty()) sizes = {1000000, 5000000};
  for (long n : sizes) {
    Figures ours = inChild(runOurs, n);
    Figures ref = inChild(runStd, n);
    printf("%ld entries\n", n);
    printf("  %-34s %10s %10s %8s\n", "", "ours", "std", "ratio");
    auto row = [](const char* what, double a, double b) {
      printf("  %-34s %9.3fs %9.3fs %8.2f\n", what, a, b, b > 0 ? a / b : 0.0);
    };
    row("build", ours.build, ref.build);
    row("order (every-version list)", ours.order, ref.order);
    row("name order, C.UTF-8", ours.nameC, ref.nameC);
    row("name order, en_US.UTF-8", ours.nameCollating, ref.nameCollating);
    printf("  %-34s %8ldMB %8ldMB %8.2f\n", "peak RSS over the answers", ours.peak / 1024,
           ref.peak / 1024, ref.peak > 0 ? double(ours.peak) / double(ref.peak) : 0.0);
  }
  return 0;
}
