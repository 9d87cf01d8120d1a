/*
 * Opens connections from the server to nodes' listeners. connectToNode does the network work, and
 * both connectBack and Prompter::round build on it, then hand the connection and its pool to the
 * start callback. connectBack runs and sleeps on its caller's thread, while round normally runs on
 * the thread that run() creates and stop() joins.
 */
#include "standins/server/server_prompter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/tcp_method.h"
#include "common/core/memory_pool.h"
#include "standins/server/catalogue.h"
#include "standins/server/schedule_catalogue.h"
#include "standins/server/schedule_verbs.h"
#include "standins/server/server_log.h"

namespace server {

namespace {

constexpr int32_t kConnectionBuffSize = 32768;
constexpr uint32_t kMaxConnectBackDelayMs = 30000;

// Adds 2288 bytes to the structure size and rounds up to whole KB: a size of 1000 gives 4311 /
// 1024 = 4.
int poolKB() { return (sizeofCommInfo() + 3311) / 1024; }

}  // namespace

// On success the caller takes over connection and pool; on failure they stay null and 0, and a
// pool created here is destroyed.
int connectToNode(const std::string& host, const std::string& port, const std::string& firstVerb,
                  Comm_p** connection, int* pool, std::string* why) {
  *connection = nullptr;
  *pool = 0;
  // atoi gives 0 for empty or non-numeric text, so the range check below refuses that too.
  int number = atoi(port.c_str());
  if (host.empty() || host.size() >= kTcpAddressSize || number <= 0 || number > 65535) {
    *why = "no usable address";
    return -1;
  }
  int p = vltpCreate(poolKB(), __FILE__, __LINE__);
  Comm_p* c = p > 0 ? commNewCommMethod(p) : nullptr;
  // The IPv6 method resolves either family.
  if (c == nullptr || c->commLoad(c, kCommMethodTcpIpV6) != 0) {
    if (p > 0) vltpDestroy(p, __FILE__, __LINE__);
    *why = "no memory for the connection";
    return kCommRcNoMemory;
  }
  c->ipv4Socket = -1;
  c->ipv6Socket = -1;
  TcpCommInfo& info = c->commInfo.tcp;
  snprintf(info.serverAddress, sizeof info.serverAddress, "%s", host.c_str());
  info.serverPort = number;
  info.buffSize = kConnectionBuffSize;
  c->largeBufferFlag = 1;
  int rc = commOpen(c);
  if (rc == 0 && !firstVerb.empty()) {
    std::vector<uint8_t> bytes(firstVerb.begin(), firstVerb.end());
    rc = commFlush(c, bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Only a connection that did open is closed; a failed commOpen goes straight to destroying the
    // pool.
    if (rc != 0) commClose(c);
  }
  if (rc != 0) {
    vltpDestroy(p, __FILE__, __LINE__);
    *why = "the connection failed with " + std::to_string(rc);
    return rc;
  }
  *connection = c;
  *pool = p;
  return 0;
}

bool connectBack(Catalogue& catalogue, ServerLog& log, const std::string& node, uint32_t delayMs,
                 const StartSession& start) {
  ScheduleCatalogue schedules(catalogue);
  NodeAddress address;
  if (schedules.findNodeAddress(node, &address) != kCatOk) {
    log.write("connect-back to %s: the node has registered no address", node.c_str());
    return false;
  }
  // A delay of 45000 becomes 30000, which bounds how long the caller is blocked.
  if (delayMs > kMaxConnectBackDelayMs) delayMs = kMaxConnectBackDelayMs;
  if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  // The explicit length matters: the literal starts with a zero byte, so without it the string
  // would be empty and connectToNode would send nothing.
  static const std::string kNewClientSession("\x00\x04\xA5\xA5", 4);
  Comm_p* connection = nullptr;
  int pool = 0;
  std::string why;
  if (connectToNode(address.host, address.port, kNewClientSession, &connection, &pool, &why) != 0) {
    log.write("connect-back to %s at %s port %s: %s", node.c_str(), address.host.c_str(),
              address.port.c_str(), why.c_str());
    return false;
  }
  log.write("connect-back to %s at %s port %s: NewClientSession sent", node.c_str(),
            address.host.c_str(), address.port.c_str());
  start(connection, pool);
  return true;
}

void Prompter::run() {
  thread = std::thread([this] {
    std::unique_lock<std::mutex> hold(lock);
    while (!stopping) {
      wake.wait_for(hold, std::chrono::seconds(1));
      if (stopping) break;
      // The lock is released for the round, so stop() can set its flag during a slow connect; its
      // join still waits for that round to finish.
      hold.unlock();
      round();
      hold.lock();
    }
  });
}

void Prompter::stop() {
  {
    // Setting the flag under the lock keeps the wake-up from falling between the thread's check
    // and its wait.
    std::lock_guard<std::mutex> hold(lock);
    stopping = true;
  }
  wake.notify_all();
  // Not joinable when run() was never called or stop() already ran, so the destructor may repeat
  // the call.
  if (thread.joinable()) thread.join();
}

// Uses prompted without the lock, so two rounds must not run at once.
void Prompter::round() {
  ScheduleCatalogue schedules(catalogue);
  std::vector<NodeAddress> addresses;
  if (schedules.listNodeAddresses(&addresses) != kCatOk) return;
  int64_t now = catalogue.currentTime();
  for (const NodeAddress& a : addresses) {
    if (!a.prompted) continue;
    PendingSchedule pending;
    if (schedules.pendingFor(a.node, now, &pending) != kCatOk) continue;
    // The end is exclusive: a window from 100 to 160 is prompted at 159 but not at 160.
    if (pending.window.start > now || pending.window.end <= now) continue;
    // With the window start in the key, the same schedule is prompted again in its next window.
    auto key = std::make_tuple(a.node, pending.schedule.name, pending.window.start);
    if (prompted.count(key) != 0) continue;
    Comm_p* connection = nullptr;
    int pool = 0;
    std::string why;
    if (connectToNode(a.host, a.port, schedPingVerb(a.node), &connection, &pool, &why) != 0) {
      log.write("prompt of %s for schedule %s at %s port %s: %s; tried again", a.node.c_str(),
                pending.schedule.name.c_str(), a.host.c_str(), a.port.c_str(), why.c_str());
      continue;
    }
    // Recorded only after the verb went out, so a failed connect leaves the key absent and the
    // next round retries.
    prompted.insert(key);
    log.write("prompt of %s for schedule %s at %s port %s: CSSchedPing sent", a.node.c_str(),
              pending.schedule.name.c_str(), a.host.c_str(), a.port.c_str());
    start(connection, pool);
  }
}

}  // namespace server
