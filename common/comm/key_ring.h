// The encryption key ring: the process-wide list of the key passwords known
// so far, in the order they became known, and the per-user access objects
// through which a backup or restore tries one key after the other.
//
// Entries are numbered 1, 2, ... in the order they were appended: a new
// entry gets one more than the last one, and a reset never removes the last
// entry, so numbers only grow along the ring. An access object keeps its
// position as the number of its current entry, which stays meaningful when
// another object's reset removes that entry.
//
// Key texts are at most 64 characters. Every text is wiped before its memory
// is freed; every change and reading of the ring holds the ring's nested
// mutex. An access object belongs to one thread.
#pragma once

#include <cstdint>

class Sess_o;
struct MutexDesc;
struct pswdFileInfo;

inline constexpr int kKeyTextSize = 65;  // 64 characters and the terminator
inline constexpr int kKeyStoreSlots = 3;
inline constexpr int kKeyStoreSlotSize = 64;
inline constexpr int kKeyStoreSize = kKeyStoreSlots * kKeyStoreSlotSize;  // 192
inline constexpr int kRcKeyNoMemory = 102;
inline constexpr int kRcKeyWriteNoMemory = 18;  // WriteLocalEncryptKey's copy

struct keyEntry {
  char* keyText;  // kKeyTextSize bytes, allocated separately
  int32_t number;
  int32_t valid;  // set when a restore proved the key right
  keyEntry* next;
};

struct keyRing_t {
  MutexDesc* mutex;  // nested
  keyEntry* head;
};

// Null before keyInitGlobalKeyRing and after keyDestroyGlobalKeyRing, and
// when the ring's mutex could not be made (keys are then not remembered).
extern keyRing_t* keyRingP;

struct keyRingPrivate {
  char nodeName[kKeyTextSize];  // session attribute 76
  Sess_o* sess;
  int32_t currentEntry;  // number of the current entry; 0 before the first
  int32_t loadedFromStorage;
  unsigned char cryptoKey[16];  // password-file key material of the node
};

struct keyRingObject {
  // Returns the text of the new entry made from keyBuffer, or null.
  char* (*keyAddKeyToRing)(keyRingObject* object);
  // Returns the next key text to try, or null when none is left.
  char* (*keyGetKeyFromRing)(keyRingObject* object);
  void (*keyResetKeyRing)(keyRingObject* object);
  void (*keySetKeyValid)(keyRingObject* object);
  keyRingObject* (*keyDupKeyObject)(keyRingObject* object, Sess_o* sess);
  int32_t mayPrompt;    // the process does not run as a service
  int32_t saveLocally;  // ENCRYPTKEY is not 0: keys go to and come from the password file
  char* keyBuffer;      // kKeyTextSize bytes: the user's new key text
  int32_t migrate;      // set only by migrateEncryptKey
  keyRingPrivate* priv;
};

// Creates the ring and its mutex once (start-up).
void keyInitGlobalKeyRing(void);
// Wipes and frees every key, destroys the mutex and frees the ring (shutdown).
void keyDestroyGlobalKeyRing(void);

// rc 0, or 102 when the object or a part of it cannot be allocated (null).
keyRingObject* new_keyRingObject(Sess_o* sess, int saveLocally, int runAsService, int* rc);
void delete_keyRingObject(keyRingObject* object);

char* keyAddKeyToRing(keyRingObject* object);
char* keyGetKeyFromRing(keyRingObject* object);
// Forgets the object's position and removes every entry not marked valid,
// except the last entry of the ring.
void keyResetKeyRing(keyRingObject* object);
// Marks the entry with the current entry's text valid.
void keySetKeyValid(keyRingObject* object);
keyRingObject* keyDupKeyObject(keyRingObject* object, Sess_o* sess);

// Loads the stored keys, once per process.
void migrateEncryptKey(Sess_o* sess);

// The stored keys into three 64-byte slots (kKeyStoreSize bytes), and the
// object's key buffer into the password file: 0 or the storage's code (18
// when the write's copy cannot be allocated).
int ReadLocalEncryptKey(keyRingObject* object, char* buffer);
int WriteLocalEncryptKey(keyRingObject* object);

// List helpers; the caller holds the ring's mutex.
keyEntry* PutKeyOnRing(const char* keyText);
void DelKeyFromRing(keyRingObject* object, keyEntry* entry);
keyEntry* NewKeyEntry(keyEntry** link, int32_t previousNumber);

namespace comm {
// Seam for tests: the record read and write of the password file that the
// local key storage uses (dsGetPassword and dsSetPassword by default; null
// restores them).
using KeyStoreRead = int (*)(pswdFileInfo* fileInfo, uint8_t type, char* slots,
                             const unsigned char* key, char* password, const char* node,
                             const char* server, const char* passwordDir, const char* secondPath,
                             const char* path, int convert);
using KeyStoreWrite = int (*)(pswdFileInfo* fileInfo, uint8_t type, const char* password,
                              const unsigned char* key, const char* password2, const char* node,
                              const char* server, const char* passwordDir, const char* secondPath,
                              const char* path);
void keySetKeyStore(KeyStoreRead read, KeyStoreWrite write);
}  // namespace comm
