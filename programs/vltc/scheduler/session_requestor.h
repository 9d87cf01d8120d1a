// The server-prompted session requestor of the prompted scheduler: a
// listener for the server's connections and the main session on which the
// server pings the client.
//
// Not persistent (SESSIONINITIATION CLIENT): a ping only tells the
// scheduler to query; the connection is closed. Persistent (SERVERONLY):
// the client signs on over the server's connection, keeps that main session
// signed on and pings it once a second from a monitor thread; every new
// session of the client is asked of the server over the main session
// (OpenClientSession) and accepted on the listener.
//
// Verbs on the main session (length, code, 0xA5):
//   CSSchedPing        0x26  8  4 nodeName (server to client)
//   OpenClientSession  0xA4  4  (client to server: open a session to me)
//   CSEndSchedPing     0xA6  4  (client to server: the main session ends)
//   NewClientSession   0xA5  4  (server to client, on the new connection)
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "programs/vltc/scheduler/scheduler_constants.h"

class Sess_o;
struct Comm_p;
struct acceptorObj_o;
struct clientOptions;


class DccSessionRequestor {
 public:
  DccSessionRequestor(clientOptions* options, int persistent, uint32_t nonBlocking);
  // Stops and joins the monitor before the main session and the listener go.
  virtual ~DccSessionRequestor();
  DccSessionRequestor(const DccSessionRequestor&) = delete;
  DccSessionRequestor& operator=(const DccSessionRequestor&) = delete;

  // Starts the listener and creates the main session: 0, the acceptor's
  // code, or 102.
  virtual int srInit();
  // 1 the listener's address, 2 its port, as text (at least 65 bytes):
  // non-zero on success.
  virtual int acceptorGetValue(uint8_t which, char* out);
  // Accepts one connection of the server into comm; with ask 1 it first
  // sends OpenClientSession on the main session and waits at most
  // askWaitSeconds. 136 without a send buffer; the acceptor's code.
  virtual int getConnection(Comm_p* comm, int ask);
  // Waits for the server's schedule ping and handles it: 0, 101 when the
  // user ended the wait, or the code that ended it.
  virtual int waitForServerTap();
  virtual int startMonitorThread();
  // The monitor thread's body: a ping every second while the main session
  // is up, until the requestor is being destroyed.
  virtual void Monitor();
  // Sends CSEndSchedPing and ends the main session when it is up: 0, or
  // 136 without a send buffer.
  virtual int closeMainSession();
  virtual int pingMainSession();
  virtual int isPersistent();
  virtual void setServCharSet(uint8_t code);

  Sess_o* mainSessionForTests() const { return mainSession; }
  bool mainSessionUpForTests() const { return mainSessionUp.load() != 0; }
  // Pings answered by the server; monitor threads started.
  uint32_t pingsAnswered() const { return pingCount.load(); }
  uint32_t monitorStarts() const { return monitorStartCount.load(); }
  // Tests shorten the wait of an asked connection.
  unsigned askWaitSeconds = sched::kRequestorAskWaitSeconds;

 private:
  int commMethod = 0;
  clientOptions* options = nullptr;
  int persistent = 0;
  uint32_t nonBlocking = 0;
  std::atomic<uint32_t> mainSessionUp{0};
  std::atomic<uint32_t> monitorRunning{0};
  Sess_o* mainSession = nullptr;
  acceptorObj_o* acceptor = nullptr;
  std::mutex requestorMutex;

  std::thread monitor;
  std::mutex stopLock;
  std::condition_variable stopWake;
  bool stopping = false;  // under stopLock
  std::atomic<uint32_t> pingCount{0};
  std::atomic<uint32_t> monitorStartCount{0};
};

// The process's one requestor, or null. Set and cleared only by the
// scheduler's thread through srReplace; the session layer reaches it
// through sessRequester while it exists.
extern DccSessionRequestor* srP;
// Makes requestor the process's (null for none), deleting the one before.
void srReplace(DccSessionRequestor* requestor);

struct loginStruct_t;
// Prints the connection information of request 8 of the login callback
// (its connectionInfo is a sessConnectionInfo_t): 0.
int DoConnectionInfo(loginStruct_t* login);
