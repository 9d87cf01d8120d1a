// The repository session manager's insert path against the backup-object
// database's own, in one run:
//   session    N BackInsNormEnhanced verbs in transactions of T through a
//              repository session over the in-memory wire, each EndTxn
//              enforcing the version policy of its objects (objects/s);
//   database   N fmDbObjDbInsertObject calls on a database of its own.
// Prints both rates and the ratio (session / database; 1 would mean the
// session costs nothing over the database).
// Usage: repository_session_bench [objects] [per-transaction] [dir]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "bench/fake_wire_session_support.h"
#include "common/comm/comm_object.h"
#include "common/comm/logon.h"
#include "common/comm/session_test_support.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/platform/threads.h"
#include "common/repository/fm_db_filespace.h"
#include "common/repository/fm_session_manager.h"
#include "common/repository/object_db.h"
#include "common/repository/repository_constants.h"
#include "common/repository/vsfm.h"
#include "common/vserver/vs_session.h"

namespace repository {

// The manager's sign-on state, set directly: the benchmark measures the
// verbs after sign-on.
struct SessionManagerPeer {
  static void signOn(DccFMVirtualServerSessionManager& m) { m.signedOn = 1; }
};

}  // namespace repository

namespace {

using verb_test::Bytes;
using verb_test::shortVerb;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void die(const char* what) {
  // exit runs no destructors of local objects, so databases and sessions still open at this point
  // are not closed in order.
  fprintf(stderr, "repository_session_bench: %s failed\n", what);
  exit(1);
}

// High byte first: 300 becomes the bytes 1 and 44. Anything above 65535 loses its upper bits.
Bytes two(uint32_t v) { return Bytes{char(v >> 8), char(v)}; }
Bytes eight(uint64_t v) {
  Bytes b;
  for (int s = 56; s >= 0; s -= 8) b += char(v >> s);
  return b;
}
struct DataArea {
  Bytes data;
  // The offset is taken before the append and counts from the start of data, not of the verb:
  // "/fs" followed by "EXT4" gives offset 0, length 3 and then offset 3, length 4.
  Bytes ref(const Bytes& text) {
    Bytes r = two(uint32_t(data.size())) + two(uint32_t(text.size()));
    data += text;
    return r;
  }
};

Bytes insertVerb(int i) {
  char ll[32];
  snprintf(ll, sizeof ll, "/f%08d", i);
  DataArea a;
  // The compiler may evaluate these ref calls in any order. That does no harm, since each
  // reference carries the offset of its own text, but a.data may be appended only in a later
  // statement, once every call has run.
  Bytes body = Bytes(1, 1) + a.ref("NODE1") + a.ref("Linux86") + a.ref("STANDARD") + a.ref("/fs") +
               Bytes(1, 1) + a.ref("/dir") + a.ref(ll) + a.ref("STANDARD") + a.ref("DEFAULT") +
               a.ref("root") + a.ref(Bytes(64, '\x01')) + eight(0) + Bytes(7, 0) + Bytes(3, 0) +
               eight(0) + Bytes(14, 0) + a.ref("") + Bytes(14, 0);
  return shortVerb(0xC5, body + a.data);
}
Bytes fsAddVerb() {
  DataArea a;
  Bytes body = a.ref("/fs") + a.ref("EXT4") + a.ref("") + "/" + two(0) + eight(0) + eight(0);
  return shortVerb(0xB0, body + a.data);
}

double sessionRate(const std::string& dir, int objects, int perTxn) {
  std::string alt = dir + "/session";
  std::string staging = alt + repository::kStagingDirName;
  // mkdir fails on an existing directory, so a directory passed on the command line must not hold
  // an earlier run's output.
  if (mkdir(staging.c_str(), 0700) != 0) die("staging directory");
  VSFM owner(alt.c_str());
  if (owner.getInitResult() != 0) die("repository owner");
  DccFMVirtualServerSessionManager manager(&owner);
  repository::SessionManagerPeer::signOn(manager);

  Comm_p comm;
  uint8_t* cell = nullptr;
  std::unique_ptr<DccVirtualServerSession> sess = bench_wire::openSession(&comm, &cell);
  if (sess == nullptr) die("session");
  // The same node name stands in each insert verb and in the ObjDbLockAndOpen call that counts the
  // result.
  sess->sessSetString(vsSessNodeName, DString("NODE1"));

  auto& in = session_test::wire().input;
  auto queue = [&](const Bytes& v) { in.insert(in.end(), v.begin(), v.end()); };
  // The file space gets a transaction of its own, ahead of the first object that names it.
  queue(shortVerb(0x12, ""));
  queue(fsAddVerb());
  queue(shortVerb(0x13, Bytes(2, 0)));
  for (int i = 0; i < objects; ++i) {
    // With 250 objects in transactions of 100, one opens before objects 0, 100 and 200 and closes
    // after 99, 199 and 249; the test for the last object closes the short one.
    if (i % perTxn == 0) queue(shortVerb(0x12, ""));
    queue(insertVerb(i));
    if (i % perTxn == perTxn - 1 || i == objects - 1) queue(shortVerb(0x13, Bytes(2, 0)));
  }
  // The whole input is queued by now, so building the verbs is not timed.
  double start = now();
  manager.smExecuteSession(sess.get());  // ends when the queued verbs do
  double seconds = now() - start;
  if (owner.ObjDbLockAndOpen("NODE1") != 0) die("object database");
  // Each object has a distinct name, so the count should equal objects; a difference is reported,
  // but the rate still uses the requested number.
  uint64_t stored = owner.getObjectDb()->getNumObjects();
  owner.ObjDbUnlock();
  if (stored != uint64_t(objects)) fprintf(stderr, "stored %llu of %d\n", (unsigned long long)stored, objects);
  // The session was opened on comm, so it is destroyed before comm's buffers are released.
  sess.reset();
  deallocateBufferPool(&comm);
  return objects / seconds;
}

double databaseRate(const std::string& dir, int objects) {
  std::string base = dir + "/database";
  if (mkdir(base.c_str(), 0700) != 0) die("database directory");
  fmDbNodeProxyDatabase nodes;
  fmDbFilespaceDatabase spaces;
  fmDbObjectDatabase db;
  if (nodes.fmDbNodeProxyDbInit(base.c_str(), 7, 1) != 0 || spaces.fmDbFSDbInit(base.c_str(), 7, 1) != 0 ||
      db.fmDbObjDbInit(base.c_str(), 7, 1) != 0)
    die("database init");
  // db is declared after the two databases it shares, and is therefore destroyed before them.
  db.fmDbObjDbShareDatabases(&nodes, &spaces);
  if (spaces.fmDbFSDbOpen("NODE1", 1, 60, 0) != 0) die("file-space open");
  spaces.fmDbFSDbAdd("/fs", "EXT4", '/', 0, 0, 0, 0, nullptr);
  spaces.fmDbFSDbClose(0, 0);
  if (db.fmDbObjDbOpen("NODE1", "", 1, 0, 60, 0) != 0) die("object open");
  // As long as the 64-byte field in insertVerb, so both sides pass equally large object data.
  const uint8_t info[64] = {1};
  double start = now();
  for (int i = 0; i < objects; ++i) {
    char ll[32];
    snprintf(ll, sizeof ll, "/f%08d", i);
    // Here 0 means failure, unlike the open and init calls above.
    if (db.fmDbObjDbInsertObject("/fs", "/dir", ll, 1, 0, 0, 0, sizeof info, "root", "STANDARD", "STANDARD",
                                 "STANDARD", info) == 0)
      die("insert");
  }
  double seconds = now() - start;
  db.fmDbObjDbClose(0, 0);
  return objects / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int objects = argc > 1 ? atoi(argv[1]) : 10000;
  int perTxn = argc > 2 ? atoi(argv[2]) : 100;
  char pattern[] = "/tmp/repository_session_bench_XXXXXX";
  // mkdtemp overwrites the X's in place, which is why pattern is a writable array.
  std::string dir = argc > 3 ? argv[3] : (mkdtemp(pattern) != nullptr ? pattern : ".");
  if (objects <= 0 || perTxn <= 0) die("arguments");
  psSetThreadMode(1);
  double session = sessionRate(dir, objects, perTxn);
  double database = databaseRate(dir, objects);
  printf("repository session: %d inserts in transactions of %d, %.0f objects/s\n", objects, perTxn, session);
  printf("object database:    %d inserts, %.0f objects/s\n", objects, database);
  // Rates are divided here, not times, so a slower session gives less than 1: 5,000 against 20,000
  // objects/s prints 0.250.
  printf("ratio (session / database): %.3f\n", session / database);
  return 0;
}
