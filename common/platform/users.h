// Users and groups: names of user and group ids over the system's password
// and group databases, a small cache of those translations for backup and
// restore, user records, the host's user and group lists, the check of a
// local user's password, and the search for the running program's file.
//
// A name handed out fits kIdNameSize bytes: names of up to 64 characters as
// they are, a longer one as its first 53 characters, '/' and the id in
// decimal. The first such name of the process is also written to the error
// log.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>

struct LinkedList_t;

inline constexpr int kIdNameMax = 64;
inline constexpr int kIdNameSize = kIdNameMax + 1;
// Nodes per ring of the id cache.
inline constexpr uint32_t kIdCacheMax = 128;
// Kinds of id.
inline constexpr int kIdUser = 0;
inline constexpr int kIdGroup = 1;

// Return codes.
inline constexpr int kRcIdBadParm = 109;
inline constexpr int kRcIdNoMemory = 102;
inline constexpr int kRcUnknownUser = 212;
inline constexpr int kRcPasswordMismatch = 928;

// The name of the user id into name (kIdNameSize bytes; null: nothing): uid 0
// is "root" whatever the database calls it, an id without an entry its
// decimal text.
void UidToName(uid_t uid, char* name);
// As UidToName for the group database, without the special case for 0.
void GidToName(gid_t gid, char* name);
// kind kIdUser or kIdGroup: 0; 109 for a null buffer or another kind.
int GetSingleIDName(uint32_t id, char* name, int kind);
// The name of the process's real user.
void psGetOwner(char* name);

// ---- The id-name cache ----------------------------------------------------
// Two rings (users, groups) of at most kIdCacheMax nodes each, circular and
// doubly linked, the most recently used node at the head. A hit on the head
// leaves the ring as it is; a hit elsewhere moves the node to the head; a miss
// on a full ring reuses the least recently used node (the head's
// predecessor). One mutex covers both rings.

struct S_IdNode {
  uint32_t id;
  char* name;  // own allocation
  S_IdNode* prev;
  S_IdNode* next;
};

struct idObjPrivate {
  pthread_mutex_t mutex;
  uint32_t userCount;
  uint32_t groupCount;
  S_IdNode* userHead;
  S_IdNode* groupHead;
};

struct idObject_t {
  int (*idObjGetName)(idObject_t* cache, uint32_t id, char* name, int kind);
  idObjPrivate* priv;
};

// Null when memory or the mutex cannot be had (nothing is left allocated).
idObject_t* new_idObject(void);
// Frees every node of both rings and the object; null is ignored.
void delete_idObject(idObject_t* cache);
// Copies the cached or newly translated name into name (kIdNameSize bytes):
// 0; 109 for a null cache or buffer or another kind; 102 without memory.
int idObjGetName(idObject_t* cache, uint32_t id, char* name, int kind);
// The ring step of idObjGetName, called under the cache's mutex: the node's
// name for the id, null when a node or name cannot be allocated.
char* GetId(S_IdNode** head, uint32_t id, uint32_t* count, int kind);

// ---- User records and lists -----------------------------------------------

struct osUserInfo_t {
  char* name;   // login name, own allocation
  char* home;   // home directory, own allocation
  char* shell;  // login shell, own allocation
  uid_t uid;
  gid_t gid;
};

// Null when the user is unknown or memory runs out.
osUserInfo_t* psGetUserInfo(uid_t uid);
osUserInfo_t* psGetUserInfo(const char* name);
// Frees the strings that are set and the record; null is ignored.
void psFreeUserInfo(osUserInfo_t* info);
// Every user (group) name of the database in database order, each an own
// copy that the list frees; null when memory runs out.
LinkedList_t* psGetUserList(void);
LinkedList_t* psGetGroupList(void);

// A null user: 109. Without a password: 0 when the user exists, else 212.
// With one: 928 unless the real user is root; then 0 when it matches the
// user's stored hash (the shadow entry where there is one), 928 when not, 212
// for an unknown user.
int psVerifyLocalUsernamePassword(const char* user, const char* password);

// Finds the file of the program started as program (its first argument): a
// name without '/' is looked up in the PATH directories (the first that holds
// an executable regular file wins), a relative result is made absolute with
// the working directory. 0 with an own copy (vltFree it) in *path; 0 and
// nothing for an empty name; -1 when the result is not an executable regular
// file (a result ending in '/' is not checked).
int psWhoAmI(const char* program, char** path);

namespace platform {

// The bounded form of a database name for the id into out (kIdNameSize
// bytes); a long name is traced and, the first time in the process, logged.
void boundIdName(const char* name, uint32_t id, int kind, char* out);
// 0 when the password's crypt under the stored hash as setting gives the
// hash, else 928 (also for an empty or locked hash).
int verifyPasswordHash(const char* password, const char* hash);

}  // namespace platform
