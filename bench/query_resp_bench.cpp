// The backup query reader over an in-memory stream: 1 M BackQryRespEnhanced3
// and 1 M BackActiveQryResp responses read by cuGetBackQryResp, against a
// memcpy of the same bytes. Prints verbs per second, heap allocations per
// verb (malloc through the common library, and operator new) and the ratio
// of our time to memcpy's, from one run (above 1 means ours costs more).
//
// The session's method serves the one response again and again, so that
// the figures show the session's receive and the reader, not a transport.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "bench/query_stream_bench_support.h"
#include "common/comm/comm_object.h"
#include "common/comm/session.h"
#include "common/files/attrib.h"
#include "common/verbs/attrib_net.h"
#include "common/verbs/query_resp.h"

namespace {

size_t allocations = 0;

}  // namespace

// The common library is linked statically with --wrap=malloc, so each of
// its mallocs (vltMalloc's included) passes here.
extern "C" void* __real_malloc(size_t size);
extern "C" void* __wrap_malloc(size_t size) {
  ++allocations;
  return __real_malloc(size);
}
void* operator new(size_t size) {
  ++allocations;
  void* p = malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }

namespace {

constexpr size_t kVerbs = 1000000;

using query_stream_bench::finish;
using query_stream_bench::put4;
using query_stream_bench::ref;

std::string record() {
  std::string r(136, '\0');
  r[0] = 8, r[1] = 9, r[2] = 22, r[4] = 114, r[5] = 12, r[6] = 7, r[7] = 1;
  put4(r, 12, 123456);
  r[17] = 1;
  r[22] = 8;
  return r;
}

std::string enhanced3() {
  std::string v(131, '\0');
  v[2] = 0x4D;
  v[3] = static_cast<char>(0xA5);
  put4(v, 4, 5);
  v[8] = 1;
  put4(v, 17, 3);
  put4(v, 21, 4);
  put4(v, 33, 99);
  v[57] = 0x30;
  v[58] = 1;
  v[59] = 0x07, v[60] = static_cast<char>(0xEA), v[61] = 1, v[62] = 2;
  ref(v, 131, 9, "/home/user/projects/");
  ref(v, 131, 13, "report-2026.txt");
  ref(v, 131, 25, "alice");
  ref(v, 131, 74, record());
  finish(v);
  return v;
}

std::string active() {
  std::string v(36, '\0');
  v[2] = 0x61;
  v[3] = static_cast<char>(0xA5);
  put4(v, 12, 3);
  put4(v, 16, 4);
  ref(v, 36, 4, "/home/user/projects/");
  ref(v, 36, 8, "report-2026.txt");
  ref(v, 36, 20, "alice");
  ref(v, 36, 32, record());
  finish(v);
  return v;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Figures {
  double seconds = 0;
  double allocsPerVerb = 0;
  size_t setUpAllocs = 0;
  bool ok = false;
};

Figures readAll(const std::string& verb) {
  Figures f;
  size_t setUp = allocations;
  Sess_o* sess = query_stream_bench::openCycleSession(verb);
  if (sess == nullptr) return f;
  static char hl[kQryHlMax + 1], ll[kQryLlMax + 1];
  static Attrib attrib, base;
  static ServerAttrib server;
  static uint8_t raw[kMaxObjInfoSize];
  uint32_t fsId = 0;
  int caseSensitive = 0, leader = 0;
  uint16_t rawLength = 0;
  uint8_t media = 0;
  f.setUpAllocs = allocations - setUp;  // shows that the count sees the library's
  size_t before = allocations;
  double start = now();
  f.ok = true;
  for (size_t i = 0; i < kVerbs; ++i) {
    if (cuGetBackQryResp(sess, &fsId, hl, ll, &attrib, &base, &server, 0, &caseSensitive, &leader,
                         0, 0, raw, &rawLength, &media) != 0) {
      f.ok = false;
      break;
    }
  }
  f.seconds = now() - start;
  f.allocsPerVerb = static_cast<double>(allocations - before) / kVerbs;
  delete_SessionObject(sess);
  return f;
}

Figures copyAll(const std::string& verb) {
  static uint8_t sink[65536];
  Figures f;
  size_t before = allocations;
  double start = now();
  for (size_t i = 0; i < kVerbs; ++i) {
    memcpy(sink, verb.data(), verb.size());
    asm volatile("" : : "r"(sink) : "memory");
  }
  f.seconds = now() - start;
  f.allocsPerVerb = static_cast<double>(allocations - before) / kVerbs;
  f.ok = true;
  return f;
}

void report(const char* name, const std::string& verb) {
  Figures ours = readAll(verb);
  Figures base = copyAll(verb);
  if (!ours.ok) {
    printf("%-22s the reader failed\n", name);
    return;
  }
  printf("%-22s %4zu bytes  cuGetBackQryResp %11.0f verbs/s %5.2f allocs/verb | memcpy %12.0f "
         "verbs/s %5.2f allocs/verb | time ratio %.1f (session set-up: %zu allocs)\n",
         name, verb.size(), kVerbs / ours.seconds, ours.allocsPerVerb, kVerbs / base.seconds,
         base.allocsPerVerb, ours.seconds / base.seconds, ours.setUpAllocs);
}

}  // namespace

int main() {
  report("BackQryRespEnhanced3", enhanced3());
  report("BackActiveQryResp", active());
  return 0;
}
