// vltserver's side of prompted scheduling: the connections it makes to a
// node's listener.
//
// - Each second the prompter looks at every prompted node (its listener
//   registered by CSQryPending with addressType 1, or by set-node-address)
//   whose pending window has opened and has not been prompted yet: it
//   connects (IPv4 or IPv6, bounded) and sends CSSchedPing with the node
//   name; the connection is then served like any session. A failed connect
//   is tried again at the next second while the window is open.
// - OpenClientSession on a signed-on session: after --connect-back-delay
//   milliseconds vltserver connects to the node's listener, sends
//   NewClientSession (00 04 A5 A5) and serves a session there.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>

struct Comm_p;

namespace server {

class Catalogue;
class ServerLog;

// Starts serving a connection of its own pool (the session table's start).
using StartSession = std::function<void(Comm_p* connection, int pool)>;

// Connects to host and port and sends firstVerb: 0 with the connection (in
// a pool of its own), or a code with the reason in *why.
int connectToNode(const std::string& host, const std::string& port, const std::string& firstVerb,
                  Comm_p** connection, int* pool, std::string* why);

// Connects back to the node for OpenClientSession and starts a session
// there: true when the connection was made.
bool connectBack(Catalogue& catalogue, ServerLog& log, const std::string& node, uint32_t delayMs,
                 const StartSession& start);

class Prompter {
 public:
  Prompter(Catalogue& catalogue, ServerLog& log, StartSession start)
      : catalogue(catalogue), log(log), start(std::move(start)) {}
  ~Prompter() { stop(); }
  void run();
  void stop();
  // One round: prompts what is due now (the thread calls it each second).
  void round();

 private:
  Catalogue& catalogue;
  ServerLog& log;
  StartSession start;
  std::thread thread;
  std::mutex lock;
  std::condition_variable wake;
  bool stopping = false;
  // (node, schedule, window start) prompted already.
  std::set<std::tuple<std::string, std::string, int64_t>> prompted;
};

}  // namespace server
