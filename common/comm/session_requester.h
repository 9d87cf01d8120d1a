// The process-wide requester of server-initiated sessions: the scheduler
// sets it while it waits for the server to connect; null otherwise.
#pragma once

#include <atomic>

struct Comm_p;

struct sessRequester_t {
  // 1 while the requester waits for the server.
  int (*isWaiting)(void);
  // Gives the communication object the connection the server made: 0 or a
  // return code.
  int (*getConnection)(Comm_p* comm);
};

extern std::atomic<sessRequester_t*> sessRequester;
