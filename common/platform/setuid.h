// Set-uid privilege. A client program installed set-uid reaches root-only
// resources (the password file) for its ordinary users: at start-up the
// process records its ids and its program file's owner and set-uid bit, drops
// its effective uid to the real uid, and raises it to the owner only around
// the operations that need it. Raises nest: only the outermost pair switches.
//
// The effective uid belongs to the whole process, so every thread runs with
// the raised uid while a raise is outstanding; raise and drop are serialised
// by one lock, and a drop without a raise is traced and ignored.
#pragma once

#include <sys/types.h>

#include <cstdint>

// The process's privilege record (eleven 32-bit fields, in this order). One
// per process, held by the system information (process.h).
struct extPerms {
  uid_t realUid;            // getuid at start-up
  gid_t realGid;            // getgid
  uid_t effUid;             // geteuid at start-up, restored at shutdown
  gid_t effGid;             // getegid
  uid_t ownerUid;           // owner of the program file
  gid_t ownerGid;           // group of the program file
  int32_t nestCount;        // outstanding psExtPEnable calls
  int32_t suidBit;          // 1 when the program file has the set-uid bit
  int32_t switchNeeded;     // 1 when privileged operations switch the effective uid
  int32_t pswdAuthorized;   // 1 when the process may read and write stored passwords
  int32_t privDropped;      // 1 once the constructor set the effective uid to the real uid
};
static_assert(sizeof(extPerms) == 44, "eleven 32-bit fields");

// A new record (tracked memory) for the program at path. When path names a
// regular file, its owner and set-uid bit are recorded, the effective uid is
// dropped to the real uid and path is cut in place behind its last '/',
// leaving the program's directory. A null or empty path leaves the record
// with the ids only. Null when memory runs out.
extPerms* psExtPConstructor(char* path);
// 1 when this call raised the effective uid to the program's owner, else 0.
int psExtPEnable(void);
// 1 when this call dropped the effective uid back to the real uid, else 0.
int psExtPDisable(void);
// The record's password-access flag; 0 while there is no record.
int psGetpswdA(void);
// Sets the password-access flag (the administrative client calls it at
// start-up); makes the record when there is none.
void psSetpswdA(void);

namespace platform {

// Clears the password-access flag when there is a record.
void clearPswdA(void);
// Copies the process's record into out: false (out untouched) when there is
// none.
bool extPermsSnapshot(extPerms* out);
// Makes a zeroed record when the process has none.
void ensureExtPerms(void);
// Makes fresh the process's record (null for none) and returns the one it
// replaces, which the caller frees; serialised with raise and drop.
extPerms* replaceExtPerms(extPerms* fresh);

}  // namespace platform
