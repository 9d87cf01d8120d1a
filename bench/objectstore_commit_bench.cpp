// Committing objects into vltserver's object store over loopback: N small
// objects (default 10,000 of 1 KiB, in transactions of 256) and one large
// object (default 1 GiB, in classic Data verbs), each transaction's data
// appended to a volume file, synced once and its rows committed, against
// `cp -a` of the same files plus `sync`. Prints objects/s and MB/s of both
// and the ratio of the times from one run.
//
//   objectstore_commit_bench [COUNT [SIZE [BIG_MIB]]]
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/session.h"
#include "common/options/client_options.h"
#include "common/platform/threads.h"
#include "common/verbs/auth_verbs.h"
#include "common/verbs/fs_verbs.h"
#include "common/verbs/session_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "bench/vltserver_bench_support.h"

namespace {

using vltserver_bench::Clock;
using Bytes = std::string;

// Stores the low 16 bits, high byte first: 819 becomes 03 33. It overwrites bytes in place, so the
// buffer must already extend past at + 1.
void putTwo(Bytes& out, size_t at, uint32_t v) {
  out[at] = static_cast<char>(v >> 8);
  out[at + 1] = static_cast<char>(v);
}
void putFour(Bytes& out, size_t at, uint32_t v) {
  putTwo(out, at, v >> 16);
  putTwo(out, at + 2, v & 0xFFFF);
}

// BackIns from its table: file space 1, class 1, group 1.
Bytes backIns(const std::string& hl, const std::string& ll) {
  // The verb is a fixed part of 43 bytes followed by the variable data. Each ref stores an offset
  // and a length, two bytes each, with the offset counted from the end of the fixed part. For
  // "/bench/" and "f12" the pairs are 0,7 and 7,3; the two empty strings both get 10,0, and the
  // verb is 53 bytes long.
  Bytes fixed(43, '\0');
  Bytes data;
  auto ref = [&](size_t offset, const Bytes& b) {
    putTwo(fixed, offset, static_cast<uint32_t>(data.size()));
    putTwo(fixed, offset + 2, static_cast<uint32_t>(b.size()));
    data.append(b);
  };
  putFour(fixed, 4, 1);
  fixed[8] = 1;
  ref(9, hl);
  ref(13, ll);
  putFour(fixed, 17, 1);
  putFour(fixed, 21, 1);
  ref(25, "");
  ref(29, "");
  Bytes out = fixed;
  out.append(data);
  // The length covers the whole verb, header included, so it can be filled in only after the data
  // is appended.
  putTwo(out, 0, static_cast<uint32_t>(out.size()));
  out[2] = static_cast<char>(141);
  out[3] = static_cast<char>(0xA5);
  return out;
}

// The two-byte length includes the four header bytes, which limits a payload to 65531 bytes. The
// largest one used here is 32764, giving a verb of 32768.
Bytes dataVerb(const Bytes& payload) {
  Bytes out(4, '\0');
  putTwo(out, 0, static_cast<uint32_t>(payload.size() + 4));
  out[2] = 7;
  out[3] = static_cast<char>(0xA5);
  out.append(payload);
  return out;
}

// A session from new_SessionObject has to go back through delete_SessionObject. As the deleter of
// the unique_ptr, this covers each early return of main as well.
struct SessionDeleter {
  void operator()(Sess_o* s) const { delete_SessionObject(s); }
};

// The verb is copied into a buffer obtained from the session for each send. sessSendVerb gets no
// length, so the one in the verb's header has to be right.
bool sendVerb(Sess_o* sess, const Bytes& verb) {
  uint8_t* buffer = sess->sessGetBufferP();
  if (buffer == nullptr) return false;
  memcpy(buffer, verb.data(), verb.size());
  return sess->sessSendVerb(buffer) == 0;
}

// A return of 0 is not enough: the vote goes in as 1 and must still be 1 afterwards, otherwise the
// transaction counts as not committed.
bool endTxn(Sess_o* sess) {
  uint8_t vote = 1, reason = 0;
  return cuEndTxn(sess, &vote, &reason) == 0 && vote == 1;
}

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? strtoul(argv[1], nullptr, 10) : 10000;
  const size_t size = argc > 2 ? strtoul(argv[2], nullptr, 10) : 1024;
  const size_t bigMiB = argc > 3 ? strtoul(argv[3], nullptr, 10) : 1024;
  // Each small object travels in a single Data verb, so its size plus the header has to fit the
  // two-byte length.
  if (size == 0 || size > 32000) {
    fprintf(stderr, "SIZE is 1 to 32000 bytes\n");
    return 2;
  }
  char pattern[] = "/tmp/objectstore_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  const std::string dataDir = root + "/data";
  // Declared before the server and the session, so it is destroyed after both and the directory is
  // removed last. The error code keeps remove_all from throwing out of the destructor.
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } cleanup{root};

  if (vltserver_bench::runCommand({VLTSERVER_PROGRAM, "register-node", "--data-dir", dataDir, "BENCH"},
                 "Bench1\n") != 0) {
    fprintf(stderr, "register-node failed\n");
    return 1;
  }
  vltserver_bench::Server server;
  if (!server.start(dataDir, {"--auth", "off"})) {
    fprintf(stderr, "vltserver did not start\n");
    return 1;
  }
  psSetThreadMode(1);
  commMutexInit();
  clientOptions options{CLBackup};
  options.tcpBuffSize = 262144;
  snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "127.0.0.1");
  // The port is known only once the server has started, so the options are completed here, before
  // the session is created from them.
  options.tcpPort = server.port;
  std::unique_ptr<Sess_o, SessionDeleter> sess(new_SessionObject(&options, 1));
  if (sess == nullptr) return 1;
  sess->sessSetUint16(26, kCommMethodTcpIp);
  sess->sessSetUint8(10, 21);
  nfDate last;
  // The steps depend on each other in this order, and the && chain stops at the first that fails.
  bool signedOn = sess->sessInit() == 0 && sess->sessOpen() == 0 && cuIdentify(sess.get()) == 0 &&
                  cuIdentifyResp(sess.get()) == 0;
  if (signedOn) {
    sess->sessSetString(5, "BENCH");
    sess->sessSetString(7, "Linux");
    sess->sessSetUint8(19, 1);
    sess->sessSetUint8(22, 2);
    signedOn = cuSignOn(sess.get()) == 0;
    // The extra exchange runs only if the server's first function byte has bit 0x02: 0x03 has it,
    // 0x05 does not. It has to come between cuSignOn and cuSignOnResp.
    if (signedOn && (sess->serverFuncMap[0] & 0x02) != 0)
      signedOn = cuSignOnEnhanced(sess.get()) == 0 && cuSignOnEResp(sess.get()) == 0;
    signedOn = signedOn && cuSignOnResp(sess.get()) == 0 && cuGetAuthResult(sess.get(), &last) == 0;
  }
  // backIns names file space 1, and this is the only file space added, so it has to exist before
  // the first object is sent.
  if (!signedOn || cuFSAdd(sess.get(), "/bench", "EXT4", nullptr, 0, '/', 819, 0, 0) != 0) {
    fprintf(stderr, "sign-on or FSAdd failed\n");
    return 1;
  }

  // Ours: the small objects, 256 to a transaction.
  const Bytes payload(size, 'x');
  const Bytes data = dataVerb(payload);
  auto start = Clock::now();
  // Only the inner loop advances i. With 10,000 objects that makes 39 transactions of 256 and a
  // last one of 16, so 40 commits fall within the timed span.
  for (size_t i = 0; i < count;) {
    if (cuBeginTxn(sess.get()) != 0) return 1;
    for (size_t k = 0; k < 256 && i < count; ++k, ++i) {
      char name[32];
      snprintf(name, sizeof name, "f%zu", i);
      if (!sendVerb(sess.get(), backIns("/bench/", name)) ||
          !sendVerb(sess.get(), data))
        return 1;
    }
    if (!endTxn(sess.get())) {
      fprintf(stderr, "a commit failed\n");
      return 1;
    }
  }
  double smallOurs = seconds(start);

  // Ours: one large object.
  const Bytes chunk = dataVerb(Bytes(32764, 'y'));
  const uint64_t bigBytes = static_cast<uint64_t>(bigMiB) << 20;
  start = Clock::now();
  if (bigBytes > 0) {
    if (cuBeginTxn(sess.get()) != 0 || !sendVerb(sess.get(), backIns("/bench/", "big"))) return 1;
    // For 1 MiB this sends 32 full chunks, 1,048,448 bytes, and then one of 128. The subtraction
    // cannot wrap, because the loop condition keeps sent below bigBytes.
    for (uint64_t sent = 0; sent < bigBytes; sent += 32764) {
      // One branch is a named object and the other a temporary, so the result is a temporary that
      // the const reference keeps alive for this iteration.
      const Bytes& verb =
          bigBytes - sent >= 32764 ? chunk : dataVerb(Bytes(bigBytes - sent, 'y'));
      if (!sendVerb(sess.get(), verb)) return 1;
    }
    if (!endTxn(sess.get())) return 1;
  }
  double bigOurs = seconds(start);
  // Ends the session after the last timing is taken and before the reference copies start.
  sess.reset();

  // The reference: the same files copied with cp -a and synced.
  const std::string source = root + "/source";
  std::filesystem::create_directories(source + "/small");
  for (size_t i = 0; i < count; ++i) {
    char name[32];
    snprintf(name, sizeof name, "/small/f%zu", i);
    std::ofstream(source + name, std::ios::binary) << payload;
  }
  start = Clock::now();
  vltserver_bench::runCommand({"cp", "-a", source + "/small", root + "/copy-small"}, "");
  vltserver_bench::runCommand({"sync"}, "");
  double smallRef = seconds(start);
  double bigRef = 0;
  if (bigBytes > 0) {
    {
      // The inner scope closes the stream, and so flushes it, before the sync. That sync runs
      // ahead of the timer, so writing out the source file is not charged to the copy.
      std::ofstream big(source + "/big", std::ios::binary);
      const Bytes block(1 << 20, 'y');
      for (size_t m = 0; m < bigMiB; ++m) big << block;
    }
    vltserver_bench::runCommand({"sync"}, "");
    start = Clock::now();
    vltserver_bench::runCommand({"cp", "-a", source + "/big", root + "/copy-big"}, "");
    vltserver_bench::runCommand({"sync"}, "");
    bigRef = seconds(start);
  }

  // MB is 10^6 bytes: the default 10,000 objects of 1024 bytes are 10.24 MB.
  double mb = static_cast<double>(count * size) / 1e6;
  printf("%zu objects of %zu bytes: vltserver %.0f objects/s (%.2f MB/s), cp -a + sync %.0f "
         "objects/s (%.2f MB/s), time ratio %.2f\n",
         count, size, count / smallOurs, mb / smallOurs, count / smallRef, mb / smallRef,
         smallOurs / smallRef);
  if (bigBytes > 0) {
    double bigMb = static_cast<double>(bigBytes) / 1e6;
    printf("one object of %zu MiB: vltserver %.1f MB/s, cp -a + sync %.1f MB/s, time ratio %.2f\n",
           bigMiB, bigMb / bigOurs, bigMb / bigRef, bigOurs / bigRef);
  }
  return 0;
}
