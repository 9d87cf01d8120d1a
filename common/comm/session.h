// Sess_o: one conversation of the client with a server.
// Incomplete: only the nested session lock; the connection, attributes,
// function maps, verb buffer and session table are still missing.
#pragma once

#include <cstdint>

struct MutexDesc;

enum sessLockType_t {
  TRYLOCK = 0,   // take the lock if it is free
  GETLOCK = 1,   // take the lock, waiting (nested: the owner may take it again)
  HAVELOCK = 2,  // whether the calling thread holds it
  FREELOCK = 3,  // release one level
};

class Sess_o {
 public:
  Sess_o();
  ~Sess_o();
  Sess_o(const Sess_o&) = delete;
  Sess_o& operator=(const Sess_o&) = delete;

  // The result of the nested-mutex call (0 when taken or released; for
  // HAVELOCK nonzero when held); -1 for any other action.
  int sessLock(sessLockType_t action);

 private:
  MutexDesc* sessMutex;  // nested per-session lock
};
