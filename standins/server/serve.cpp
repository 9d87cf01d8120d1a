// vltserver serve: the listener, a thread per connection, the idle watch and
// the orderly end on SIGINT or SIGTERM.
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/comm/comm_object.h"
#include "common/comm/tcp_method.h"
#include "common/core/memory_pool.h"
#include "common/platform/threads.h"
#include "standins/server/admin_session.h"
#include "standins/server/catalogue.h"
#include "standins/server/object_store.h"
#include "standins/server/serve_constants.h"
#include "standins/server/server_listener.h"
#include "standins/server/server_log.h"
#include "standins/server/server_prompter.h"
#include "standins/server/server_session.h"
#include "standins/server/server_settings.h"

namespace server {

namespace {

// Rounds of 100 ms in which serve cuts the sessions still running when it stops.
constexpr int kStopRounds = 300;

// vltserver has no console: the accept wait's quit key is never pressed.
int noKey(char*) { return 0; }

struct LiveSession {
  Comm_p* connection = nullptr;
  int pool = 0;
  std::atomic<int64_t> lastActivity{0};
  int64_t acceptedAt = 0;                // steady seconds
  std::atomic<bool> signedOn{false};     // the sign-on is complete
  std::atomic<bool> owned{false};  // the session thread owns the connection
  std::atomic<bool> finished{false};
  std::thread thread;
};

// The sessions in progress. A connection is aborted (from another thread:
// its socket is shut down, which ends the session's receive) only while its
// entry is here, and the session removes nothing itself: the serving thread
// joins and frees finished entries, so that no abort meets a freed object.
class SessionTable {
 public:
  size_t live() {
    std::lock_guard<std::mutex> hold(lock);
    reapLocked();
    return sessions.size();
  }
  // Connections in progress that have not completed their sign-on.
  size_t pending() {
    std::lock_guard<std::mutex> hold(lock);
    reapLocked();
    size_t n = 0;
    for (LiveSession& entry : sessions)
      if (!entry.signedOn) ++n;
    return n;
  }
  void start(ServerShared& shared, Comm_p* connection, int pool) {
    std::lock_guard<std::mutex> hold(lock);
    sessions.emplace_back();
    LiveSession& entry = sessions.back();
    entry.connection = connection;
    entry.pool = pool;
    entry.lastActivity = steadySeconds();
    entry.acceptedAt = entry.lastActivity;
    LiveSession* e = &entry;
    entry.thread = std::thread([&shared, e] {
      // The TCP/IP method lets only its owner close a connection; another
      // thread's abort just shuts the socket down. The accepting thread
      // hands the connection over to this one.
      e->connection->tcp.owner = static_cast<pid_t>(syscall(SYS_gettid));
      e->owned = true;
      serveSession(shared, e->connection, &e->lastActivity, &e->signedOn);
      e->finished = true;
    });
  }
  // Cuts signed-on sessions idle for longer than idleSeconds and
  // connections not signed on within signOnSeconds of their accept.
  void cut(int64_t idleSeconds, int64_t signOnSeconds, ServerLog& log) {
    std::lock_guard<std::mutex> hold(lock);
    int64_t now = steadySeconds();
    for (LiveSession& entry : sessions) {
      if (entry.finished || !entry.owned) continue;
      int64_t idle = now - entry.lastActivity.load();
      if (!entry.signedOn && now - entry.acceptedAt > signOnSeconds) {
        log.write("cutting a connection not signed on after %lld seconds",
                  static_cast<long long>(now - entry.acceptedAt));
        entry.connection->commAbort(entry.connection);
      } else if (idle > idleSeconds) {
        log.write("cutting a session idle for %lld seconds", static_cast<long long>(idle));
        entry.connection->commAbort(entry.connection);
      }
    }
    reapLocked();
  }
  // Cuts every session still in progress.
  void cutAll() {
    std::lock_guard<std::mutex> hold(lock);
    for (LiveSession& entry : sessions)
      if (!entry.finished && entry.owned) entry.connection->commAbort(entry.connection);
    reapLocked();
  }
  void joinAll() {
    std::unique_lock<std::mutex> hold(lock);
    for (LiveSession& entry : sessions) {
      if (entry.thread.joinable()) {
        // The session may need the table's lock only through cut(), which
        // nobody calls any more.
        entry.thread.join();
      }
      vltpDestroy(entry.pool, __FILE__, __LINE__);
    }
    sessions.clear();
  }

 private:
  void reapLocked() {
    for (auto it = sessions.begin(); it != sessions.end();) {
      if (!it->finished) {
        ++it;
        continue;
      }
      it->thread.join();
      vltpDestroy(it->pool, __FILE__, __LINE__);
      it = sessions.erase(it);
    }
  }
  std::mutex lock;
  std::list<LiveSession> sessions;
};

}  // namespace

int vltserverServe(const ServeSettings& settings, Catalogue& catalogue, ServerLog& log) {
  ListenAddress address;
  address.family = settings.listenHost.find(':') != std::string::npos ? AF_INET6 : AF_INET;
  std::string text = address.family == AF_INET6
                         ? "[" + settings.listenHost + "]:" + std::to_string(settings.listenPort)
                         : settings.listenHost + ":" + std::to_string(settings.listenPort);
  if (!parseListenAddress(text, &address)) {
    fprintf(stderr, "VLS0101E vltserver cannot listen on %s: not a numeric address\n",
            settings.listenHost.c_str());
    return kExitUsage;
  }

  // SIGINT and SIGTERM are taken by one thread with sigwait; every other
  // thread, the sessions' among them, is started with them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  psSetThreadMode(1);
  commMutexInit();
  comm::tcpKeyhit = noKey;
  commInit(address.family == AF_INET6 ? kCommMethodTcpIpV6 : kCommMethodTcpIp);

  ServerListener listener;
  std::string error;
  if (listener.open(address, &error) != 0) {
    fprintf(stderr, "VLS0102E vltserver %s\n", error.c_str());
    log.write("serve: %s", error.c_str());
    return kExitFailed;
  }
  catalogue.setLog(&log);
  std::unique_ptr<ObjectStore> store = ObjectStore::open(catalogue, settings.dataDir, &error);
  if (store == nullptr) {
    fprintf(stderr, "VLS0103E vltserver %s\n", error.c_str());
    log.write("serve: %s", error.c_str());
    return kExitFailed;
  }
  store->setLog(&log);
  store->setCrashPointForTests(static_cast<CrashPoint>(settings.crashPoint));
  store->setVolumes(settings.volumes);
  // What a transaction cut short left behind goes before anyone is served;
  // a storage agent leaves that to its server, whose transactions are open.
  if (!settings.storageAgent && store->recover() != kCatOk) {
    fprintf(stderr, "VLS0104E vltserver cannot clean up the object files of %s\n",
            settings.dataDir.c_str());
    return kExitFailed;
  }
  ServerShared shared(settings, catalogue, *store, log);
  SessionTable table;
  // Connections the server makes itself are served until the end begins;
  // one made later is closed, so that no session starts while they are cut
  // and joined.
  std::atomic<bool> startingSessions{true};
  shared.startSession = [&shared, &table, &startingSessions](Comm_p* connection, int pool) {
    if (!startingSessions) {
      connection->commClose(connection);
      vltpDestroy(pool, __FILE__, __LINE__);
      return;
    }
    table.start(shared, connection, pool);
  };
  Prompter prompter(catalogue, log, shared.startSession);
  prompter.run();
  log.write("serve: listening on %s port %u, at most %u sessions at once and %u connections "
            "before their sign-on (cut after %u seconds)",
            address.host.c_str(), listener.port(), settings.maxSessions, settings.maxPending,
            settings.signOnLimitSeconds);
  printf("vltserver listening on %s port %u\n", address.host.c_str(), listener.port());
  fflush(stdout);

  std::atomic<bool> stopping{false};
  std::mutex stopLock;
  std::condition_variable stopWake;
  std::thread signals([&] {
    int which = 0;
    sigwait(&stopSignals, &which);
    log.write("serve: signal %d, stopping", which);
    {
      std::lock_guard<std::mutex> hold(stopLock);
      stopping = true;
    }
    stopWake.notify_all();
    // Console sessions send their end record before the sessions are cut.
    server::adminFeedsStop();
    listener.terminate();
  });
  std::thread idleWatch([&] {
    std::unique_lock<std::mutex> hold(stopLock);
    while (!stopping) {
      stopWake.wait_for(hold, std::chrono::seconds(1));
      if (stopping) break;
      hold.unlock();
      table.cut(settings.idleLimitSeconds, settings.signOnLimitSeconds, log);
      hold.lock();
    }
  });

  for (;;) {
    Comm_p* connection = nullptr;
    int pool = 0;
    int rc = listener.acceptOne(&connection, &pool);
    if (rc == kTcpRcListenerEnded || stopping) {
      if (connection != nullptr) {
        connection->commClose(connection);
        vltpDestroy(pool, __FILE__, __LINE__);
      }
      break;
    }
    if (rc != 0) {
      // A failure of one accept (no descriptors, a reset connection) is
      // retried after a pause rather than at once.
      log.write("serve: accept failed with %d", rc);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    // The signed-on sessions are limited at their sign-on (--max-sessions);
    // here only the connections still before it, so that idle connections
    // never take the place of a client that signs on.
    if (table.pending() >= settings.maxPending) {
      log.write("serve: a connection refused, %u connections are not signed on yet",
                settings.maxPending);
      connection->commClose(connection);
      vltpDestroy(pool, __FILE__, __LINE__);
      continue;
    }
    table.start(shared, connection, pool);
  }

  prompter.stop();
  startingSessions = false;
  // Ends every session that is still waiting on its client; one that has
  // not yet taken over its connection is cut at the next round.
  for (int round = 0; round < kStopRounds && table.live() > 0; ++round) {
    table.cutAll();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  table.joinAll();
  {
    std::lock_guard<std::mutex> hold(stopLock);
    stopping = true;
  }
  stopWake.notify_all();
  idleWatch.join();
  // The loop ends only through the signal thread's terminate.
  signals.join();
  log.write("serve: stopped");
  return kExitOk;
}

}  // namespace server
