// The backup-set server's no-query restore from file volumes, in process: a
// set of 100,000 files and 1 GiB (BSET_BENCH_FILES, BSET_BENCH_MB to
// change) on volumes of 256 MiB, streamed whole to a client half that drops
// the data, against cat of the volumes into /dev/null; and the time to the
// first object of a set that lies at the end of a volume (behind a set of a
// quarter of the size), against cat of that volume. Ratios from one run.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/comm/comm_constants.h"
#include "common/comm/comm_object.h"
#include "common/comm/kvd_method.h"
#include "common/platform/comm_loader.h"
#include "common/platform/threads.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vs_session_manager.h"
#include "standins/server/backup_set_export.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::string;
using namespace server::bset_export;

constexpr uint64_t kVolumeBytes = uint64_t{256} << 20;
constexpr const char* kMode = "VS_BsetBenchMode";

// An unset or empty variable gives the fallback. Text without leading digits gives 0, which main
// allows for when it divides by the file count.
uint64_t envOr(const char* name, uint64_t fallback) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' ? strtoull(v, nullptr, 10) : fallback;
}

// The volumes of a stream of records, cut at kVolumeBytes.
struct Volumes {
  explicit Volumes(std::string base) : base(std::move(base)) {}
  std::string base;
  std::vector<std::string> names;
  // -1 means no volume is open. The first write creates the first file, so a stream without bytes
  // leaves names empty.
  int fd = -1;
  uint64_t inVolume = 0;
  bool ok = true;
  // Records are cut wherever a volume fills: with 30 bytes of room, a 100-byte record puts 30 in
  // this volume and 70 in the next. After a failure ok stays false and later calls write nothing.
  void write(const Bytes& b) {
    size_t at = 0;
    while (ok && at < b.size()) {
      // The full volume is noticed only when more bytes arrive, so a stream that ends exactly on
      // the boundary leaves no empty file behind it.
      if (fd < 0 || inVolume == kVolumeBytes) {
        if (fd >= 0) close(fd);
        // Names run base, base.2, base.3. Each is recorded before the open, so main's clean-up
        // also reaches a file whose writing failed.
        names.push_back(names.empty() ? base : base + "." + std::to_string(names.size() + 1));
        fd = open(names.back().c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        inVolume = 0;
        ok = fd >= 0;
        if (!ok) return;
      }
      size_t n = b.size() - at;
      if (n > kVolumeBytes - inVolume) n = static_cast<size_t>(kVolumeBytes - inVolume);
      // The system call may take fewer bytes than asked, so the position moves by its result. The
      // leading colons are needed because this member function hides it.
      ssize_t w = ::write(fd, b.data() + at, n);
      if (w <= 0) {
        ok = false;
        return;
      }
      at += static_cast<size_t>(w);
      inVolume += static_cast<uint64_t>(w);
    }
  }
  // Nothing else closes the last volume, so each stream must end with this call.
  void finish() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// One object set: its header, one file space, count files of size bytes.
void writeSet(Volumes* v, const std::string& node, uint8_t version, uint64_t count, size_t size) {
  SetHeader h;
  h.node = node;
  h.setName = "BENCH";
  Bytes header = objectSetInsNorm(h);
  // The version is patched into the encoded header at byte 12, so it must happen before the header
  // is written out.
  header[12] = static_cast<char>(version);
  v->write(header);
  FileSpace fs;
  fs.node = node;
  fs.name = "/bench";
  fs.type = "EXT4";
  v->write(fileSpaceInsNorm(fs));
  // All files share this content. The pattern starts 7, 138, 13 and goes through all 256 byte
  // values before it repeats.
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
  for (uint64_t i = 0; i < count && v->ok; ++i) {
    Object o;
    o.node = node;
    o.fsName = "/bench";
    o.objType = 2;
    // A new directory starts every 1000 files: index 2500 becomes /d2/f2500 with object id 2501.
    o.hl = "/d" + std::to_string(i / 1000);
    o.ll = "/f" + std::to_string(i);
    o.objId = i + 1;
    v->write(objectInsNorm(o));
    // The object's record, its data and the end mark follow one another under the same id.
    v->write(framedData(o.objId, 1, data.data(), static_cast<uint32_t>(size)));
    v->write(endFramedData(o.objId, 1));
  }
  v->write(tocEntry(fs));
  v->write(tocIndex(0));
}

// High byte first: 0x1234 becomes 12 34. Bits above the low 16 are dropped, so lengths passed here
// must stay below 65536.
Bytes two(uint32_t x) { return Bytes{static_cast<char>(x >> 8), static_cast<char>(x)}; }
Bytes four(uint32_t x) { return two(x >> 16) + two(x & 0xFFFF); }
// The length counts the four header bytes too: code 0x56 with a 3-byte body starts 00 07 56 A5.
Bytes shortVerb(uint8_t code, const Bytes& body) {
  return two(static_cast<uint32_t>(4 + body.size())) + static_cast<char>(code) +
         static_cast<char>(0xA5) + body;
}
// Builds the long form: a zeroed fixed part, then the texts. Each ref stores a text's offset,
// counted from the end of the fixed part, and its length. In answerVolume the 16 zero bytes get
// offset 0 and the name offset 16, so a 20-byte name makes 38 + 16 + 20 = 74 bytes.
Bytes extVerb(uint32_t type, uint32_t fixed, std::vector<std::pair<uint32_t, Bytes>> refs,
              std::vector<std::pair<uint32_t, uint8_t>> bytes) {
  Bytes v(fixed, '\0');
  v[2] = 8;
  v[3] = static_cast<char>(0xA5);
  v.replace(4, 4, four(type));
  Bytes data;
  for (auto& [at, text] : refs) {
    v.replace(at, 4, two(static_cast<uint32_t>(data.size())) + two(static_cast<uint32_t>(text.size())));
    data += text;
  }
  for (auto& [at, b] : bytes) v[at] = static_cast<char>(b);
  v += data;
  // The total length can be filled in only after the texts are appended.
  v.replace(8, 4, four(static_cast<uint32_t>(v.size())));
  return v;
}

// An 8 in byte 2 marks the long form, whose code is the four bytes from 4 on. Otherwise byte 2 is
// itself the code.
uint32_t codeOf(const uint8_t* v) {
  if (v[2] != 8) return v[2];
  return (uint32_t{v[4]} << 24) | (uint32_t{v[5]} << 16) | (uint32_t{v[6]} << 8) | v[7];
}
uint32_t lengthOf(const uint8_t* v) {
  return v[2] == 8 ? (uint32_t{v[8]} << 24) | (uint32_t{v[9]} << 16) | (uint32_t{v[10]} << 8) | v[11]
                   : (uint32_t{v[0]} << 8) | v[1];
}

// The manager on its own thread and the client's end of an in-process
// connection.
struct Conversation {
  Comm_p listener, client, accepted;
  // client.currentBuffer points at this member, so it has to live as long as the client end is in
  // use.
  uint8_t* clientCell = nullptr;
  std::unique_ptr<DccVirtualServerSession> sess;
  DccVirtualServerSessionManager manager;
  std::future<int> running;
  // Set as the last step of the constructor. Each early return leaves it false, and restore checks
  // it before using the connection.
  bool ok = false;

  Conversation() {
    psSetThreadMode(1);
    if (KvdInit(kCommMethodInProcess) != 0) return;
    for (Comm_p* c : {&listener, &client, &accepted}) {
      commNewCommLoad(c);
      KvdLoadOptions(&c->commInfo.kvd);
      KvdLoadCommObjOptions(c, const_cast<char*>(kMode));
    }
    client.currentBuffer = &clientCell;
    commMutexInit();
    commInitGlobalFuncTable();
    if (commLoad(&accepted, kCommMethodInProcess) != 0 || KvdInitInbound(&listener, 0) != 0 ||
        KvdOpen(&client) != 0)
      return;
    Comm_p* inbound = &accepted;
    // Listener, client open and accept run one after another on this thread; the manager's thread
    // starts only once the connection stands.
    if (KvdAcceptInbound(&listener, &inbound, 0, 0, 0) != 0) return;
    sess = std::make_unique<DccVirtualServerSession>(&accepted, 1048576);
    if (sess->sessInit() != 0 || sess->sessSetOpenState() != 0) return;
    // The async policy forces a real thread. A deferred call would not run until get or wait,
    // while the client half waits for its answers. The lambda uses this object, so the destructor
    // must wait for it.
    running = std::async(std::launch::async, [this] { return manager.smExecuteSession(sess.get()); });
    ok = true;
  }
  ~Conversation() {
    // The future is still valid only if restore left before taking its result. The abort comes
    // before the wait so that the manager does not go on waiting for a client that has stopped.
    if (running.valid()) {
      KvdAbort(&client);
      running.wait();
    }
    // The session is closed only after the manager's thread has ended, because that thread works
    // on it.
    if (sess != nullptr) {
      KvdClose(&client);
      sess->sessClose();
      sess.reset();
    }
    deallocateBufferPool(&client);
    KvdTerminateInbound(&listener);
    KvdEnd(kCommMethodInProcess);
    commInitGlobalFuncTable();
  }
  bool send(const Bytes& verb) {
    uint8_t* b = comGetBuff(&client);
    if (b == nullptr) return false;
    memcpy(b, verb.data(), verb.size());
    return KvdWrite(&client, b, static_cast<uint32_t>(verb.size())) == 0;
  }
  // The next verb's code and what f takes of it; 0 when the connection ended.
  template <typename F>
  uint32_t receive(F&& f) {
    uint8_t* back = nullptr;
    if (KvdRecvBuff(&client, &back) != 0 || back == nullptr) return 0;
    // The code is read and f is run before the buffer goes back, so f must copy what it wants and
    // keep no pointer into it.
    uint32_t code = codeOf(back);
    f(back);
    clientCell = nullptr;
    comRetBuff(&client, back);
    return code;
  }
  uint32_t receive() {
    return receive([](const uint8_t*) {});
  }
  // The exchange is strictly ordered: 0x1D is answered by 0x1E, then two verbs go out together and
  // 0x1F, 0x1C and 0x3B must come back in turn. The first mismatch or failed send ends it with
  // false.
  bool signOn() {
    Bytes signOnBody = Bytes(1, 1) + four(0) + Bytes{1, 0} + four(5) + four(0) + Bytes(1, 0) +
                       four(0) + "*?" + Bytes(16, '\0') + "BENCH";
    Bytes enhanced = two(8) + two(1) + two(0) + two(0) + four(0) + Bytes(1, 1) + four(0) +
                     two(0) + two(0) + Bytes(8, '\0');
    return send(shortVerb(0x1D, "")) && receive() == 0x1E && send(shortVerb(0x1A, signOnBody)) &&
           send(shortVerb(0x1B, enhanced)) && receive() == 0x1F && receive() == 0x1C &&
           receive() == 0x3B;
  }
  bool answerVolume(const std::string& name) {
    Bytes resp = extVerb(0x10001, 38, {{18, Bytes(16, '\0')}, {14, name}}, {{12, 2}, {13, 1}});
    return send(resp);
  }
};

struct Figures {
  bool ok = false;
  uint64_t objects = 0, bytes = 0;
  double seconds = 0, firstObject = 0;
};

// Restores the set of node from the volumes, dropping the data.
Figures restore(const std::vector<std::string>& volumes, const std::string& node) {
  Figures f;
  // Each restore gets its own connection, torn down by the destructor on every return below.
  Conversation c;
  if (!c.ok || !c.signOn()) return f;
  Bytes request = extVerb(0x1600, 105, {{21, "BENCH"}, {26, node}, {35, "*"}, {39, "/*"}, {43, "*"}},
                          {{12, 2}, {34, 5}, {69, 0xFF}});
  // The clock starts after sign-on, so both the total and the time to the first object count from
  // the request.
  const auto start = Clock::now();
  if (!c.send(request)) return f;
  size_t nextVolume = 0;
  for (;;) {
    uint32_t type = 0, length = 0;
    uint32_t code = c.receive([&](const uint8_t* v) {
      length = lengthOf(v);
      // The type byte is read only from a 0x1000 verb long enough to hold it; anything else
      // reports type 0.
      type = v[2] == 8 && codeOf(v) == 0x1000 && length > 35 ? v[35] : 0;
    });
    if (code == 0) return f;
    if (code == 0x10000) {
      // Each request for a volume gets the next name in writing order. A request beyond the last
      // one ends the restore with ok false.
      if (nextVolume >= volumes.size() || !c.answerVolume(volumes[nextVolume++])) return f;
    } else if (code == 0x09) {
      if (!c.send(shortVerb(0x56, Bytes(1, 1) + two(0)))) return f;
    } else if (code == 0x1000 && type != 8) {
      // The counter is raised after the comparison, so only the first object records its time.
      // Objects of type 8 are not counted.
      if (f.objects++ == 0)
        f.firstObject = std::chrono::duration<double>(Clock::now() - start).count();
    } else if (code == 0x200) {
      // 51 bytes of each data verb are not file content: a verb of 10,788 bytes adds 10,737.
      f.bytes += length - 51;
    } else if (code == 0x13) {
      if (!c.send(shortVerb(0x54, Bytes{1, 0}))) return f;
    } else if (code == 0x1700) {
      break;
    }
  }
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  c.send(shortVerb(0x14, ""));
  // get waits for the manager to finish and empties the future, so the destructor then skips the
  // abort.
  f.ok = c.running.get() == 0;
  return f;
}

// The time includes starting the shell and cat. A failed command gives -1, which both callers
// catch by testing for a result of 0 or less.
double catVolumes(const std::vector<std::string>& volumes) {
  std::string command = "cat";
  for (const std::string& v : volumes) command += " '" + v + "'";
  command += " > /dev/null";
  const auto start = Clock::now();
  int rc = system(command.c_str());
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return rc == 0 ? seconds : -1;
}

}  // namespace

int main() {
  const uint64_t files = envOr("BSET_BENCH_FILES", 100000);
  const uint64_t megabytes = envOr("BSET_BENCH_MB", 1024);
  // The division rounds down: 1 GiB over 100,000 files gives 10,737 bytes each. With the framing
  // around each object the stream just passes four volumes and needs a fifth.
  const size_t size = static_cast<size_t>((megabytes << 20) / (files == 0 ? 1 : files));
  char pattern[] = "/tmp/bset_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 0;
  const std::string dir = pattern;
  printf("No-query restore of a backup set from file volumes, in process, against cat (one run)\n");

  Volumes whole(dir + "/set1");
  writeSet(&whole, "NODE1", 1, files, size);
  whole.finish();
  if (whole.ok) {
    Figures ours = restore(whole.names, "NODE1");
    double reference = catVolumes(whole.names);
    if (!ours.ok || ours.objects != files || reference <= 0) {
      printf("  the restore ended early: %llu objects\n",
             static_cast<unsigned long long>(ours.objects));
    } else {
      const double mb = static_cast<double>(ours.bytes) / 1e6;
      printf("  %llu files of %zu bytes on %zu volumes\n", static_cast<unsigned long long>(files),
             size, whole.names.size());
      printf("  backup-set restore %9.1f MB/s %10.0f objects/s\n", mb / ours.seconds,
             files / ours.seconds);
      printf("  cat > /dev/null    %9.1f MB/s\n", mb / reference);
      printf("  time ratio %5.2f (above 1: the restore is slower)\n", ours.seconds / reference);
    }
  }
  for (const std::string& v : whole.names) unlink(v.c_str());

  // A set at the end of a volume: the walk reads past the set before it.
  Volumes two(dir + "/sets");
  // The local variable two hides the helper function of that name for the rest of main. With the
  // default sizes, set A alone runs just past one volume, so B starts in the second.
  writeSet(&two, "A", 2, files / 4, size);
  writeSet(&two, "B", 2, 1, size);
  two.write(extVerb(0x1900, 77, {{17, "A"}}, {}));
  two.write(extVerb(0x1A00, 36, {}, {}));
  two.finish();
  if (two.ok) {
    Figures ours = restore(two.names, "B");
    double reference = catVolumes(two.names);
    // Exactly one object must arrive; more would mean that objects of set A were sent as well.
    if (!ours.ok || ours.objects != 1 || reference <= 0)
      printf("  the second set was not found\n");
    else
      printf("  first object of the last set %8.3f s, cat of its volumes %8.3f s, ratio %5.2f\n",
             ours.firstObject, reference, ours.firstObject / reference);
  }
  for (const std::string& v : two.names) unlink(v.c_str());
  rmdir(dir.c_str());
  return 0;
}
