// Sess_o: one conversation of the client with a server.
// Incomplete: only the nested session lock; the connection, attributes,
// function maps, verb buffer and session table are still missing.
#pragma once

#include <cstdint>
#include <cstdio>

struct MutexDesc;
struct pswdFileInfo;
class Sess_o;

// The encrypt and decrypt hooks: session, input, input length, output,
// output length (in/out), flag, key material.
typedef int (*sessCryptHook_t)(Sess_o* sess, unsigned char* in, uint32_t inLength,
                               unsigned char* out, uint32_t* outLength, uint8_t flag,
                               unsigned char* key);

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

  // Incomplete: of the attribute store only the node name (attribute 5,
  // read also as 76), and of the fields the two below, which the key ring
  // reads.
  const char* sessGetString(uint8_t attribute) const {
    return (attribute == 5 || attribute == 76) ? nodeName : nullptr;
  }
  void sessSetString(uint8_t attribute, const char* value) {
    if (attribute == 5) snprintf(nodeName, sizeof nodeName, "%s", value != nullptr ? value : "");
  }
  pswdFileInfo* pswdFInfo = nullptr;      // password-file access record, null without one
  sessCryptHook_t decryptHook = nullptr;  // scPswdDecrypt, or the trusted agent's

 private:
  MutexDesc* sessMutex;  // nested per-session lock
  char nodeName[65] = {};
};
