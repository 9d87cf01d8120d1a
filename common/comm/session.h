// Sess_o: one conversation of the client with a server.
// Incomplete: only the nested session lock, the attributes and hooks that the
// key ring, the password file and the trusted-agent hand-off use, and stand-in
// hooks for opening the session and for the password-change verb; the
// connection, the other attributes, the verb buffer and the session table are
// still missing.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/core/common_startup.h"

struct MutexDesc;
struct pswdFileInfo;
struct clientOptions;
class Sess_o;

// The encrypt and decrypt hooks: session, input, input length, output,
// output length (in/out), flag, key material.
typedef int (*sessCryptHook_t)(Sess_o* sess, unsigned char* in, uint32_t inLength,
                               unsigned char* out, uint32_t* outLength, uint8_t flag,
                               unsigned char* key);
// The password hooks that take the session alone (getter, prompt, expiry).
typedef int (*sessPswdHook_t)(Sess_o* sess);
// Stand-in for the password-change verb exchange (see cuSendVerUpdVerb).
typedef int (*sessVerUpdHook_t)(Sess_o* sess, const unsigned char* oldVerifier, uint16_t oldLength,
                                const unsigned char* newVerifier, uint16_t newLength);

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

  // Incomplete: of the attribute store only these numbers; any other reads
  // as empty or 0 and is not stored. Strings: 5 node name (read also as
  // 76), 34 server name. One-byte: 10 server code set, 19 session type
  // (default 4), 23 session key in use, 53 identity kind (default 1), 54
  // authenticated identity, 56 sign-on result detail (default 1), 79 session
  // cipher. Boolean: 17 password from the password file, 24 password file
  // through the trusted agent, 55 user authentication, 67 no password.
  const char* sessGetString(uint8_t attribute) const;
  void sessSetString(uint8_t attribute, const char* value);
  uint8_t sessGetUint8(uint8_t attribute) const;
  void sessSetUint8(uint8_t attribute, uint8_t value);
  int sessGetBool(uint8_t attribute) const;
  void sessSetBool(uint8_t attribute, int value);
  // Bit number of the server's function map, most significant bit first.
  int sessTestFuncMap(uint8_t bit) const;

  // The session password: at most 64 characters, upper-cased (7-bit).
  void sessSetPassword(const char* password);
  // Wipes the password and attribute 17.
  void sessClearPassword();
  // The 65-byte password buffer, which the password file reads into.
  char* sessPasswordBuffer() { return password; }

  // Binds the session to the password file: its access record (in the
  // session's pool) and the hooks that reach the file or the trusted agent.
  // 0, or 102 when the record cannot be made.
  int sessNewpswdFI();
  // Closes the connection that OpenSess opened: 0. A session that is not
  // open answers its error instead: the code its last open failed with, or
  // 136 when it was never opened; success is never reported for a close
  // that closed nothing the caller could have used.
  // Incomplete: no connection yet; only the open state is kept.
  int sessClose();

  pswdFileInfo* pswdFInfo = nullptr;      // password-file access record, null without one
  sessPswdHook_t getPasswordHook = nullptr;       // obtains the password before sign-on
  sessPswdHook_t savedGetPasswordHook = nullptr;  // the prompt routine the password file falls back to
  sessCryptHook_t encryptHook = nullptr;  // scPswdEncrypt, or the trusted agent's
  sessCryptHook_t decryptHook = nullptr;  // scPswdDecrypt, or the trusted agent's
  sessPswdHook_t passwordExpiredHook = nullptr;   // PasswordExpiredGenerate, or the agent's
  clientOptions* sessOptions = nullptr;   // the options the session was created for
  cliType_t clientType = CLBackup;        // taken from the options at construction
  int memPool = 0;                        // the session's memory pool; 0 until first needed
  unsigned char sessionKey[16] = {};      // set by each authentication
  unsigned char serverFuncMap[16] = {};   // from the server's identification
  // Stand-ins until the transport and the session verbs exist: OpenSess and
  // cuSendVerUpdVerb call these when they are set.
  sessPswdHook_t openHook = nullptr;
  sessVerUpdHook_t verUpdHook = nullptr;

 private:
  MutexDesc* sessMutex;  // nested per-session lock
  char nodeName[65] = {};
  char serverName[65] = {};
  char password[65] = {};
  friend int OpenSess(Sess_o* sess);
  bool opened = false;             // OpenSess succeeded and no close since
  int openError = 136;             // what a close of a session not open answers
  uint8_t serverCodeSet = 0;       // 10
  uint8_t sessionType = 4;         // 19
  uint8_t sessionKeyUsed = 0;      // 23
  uint8_t identityKind = 1;        // 53
  uint8_t authIdentity = 0;        // 54
  uint8_t signOnDetail = 1;        // 56
  uint8_t sessionCipher = 0;       // 79
  int passwordFromFile = 0;        // 17
  int useTrustedAgent = 0;         // 24
  int userAuthentication = 0;      // 55
  int noPassword = 0;              // 67
};

// Opens the session's connection and signs it on: 0 or a return code.
// Incomplete: no transport yet; the result of the session's open hook, 136
// without one (nothing can be opened).
int OpenSess(Sess_o* sess);
// The client type of the session.
cliType_t cuGetClientType(Sess_o* sess);
// Opens a transaction, sends the verifier update with the old and the new
// verifier and ends the transaction proposing commit: 0, the server's abort
// reason when it votes abort, or the send's code.
// Incomplete: the session verbs do not exist yet; the result of the
// session's verb stand-in hook, 136 without one.
int cuSendVerUpdVerb(Sess_o* sess, const unsigned char* oldVerifier, uint16_t oldLength,
                     const unsigned char* newVerifier, uint16_t newLength);
