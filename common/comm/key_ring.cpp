/*
 * Keeps one process-wide linked list of encryption key texts and gives callers access objects that
 * step through it. Each access object holds its own position as an entry number, while the entries
 * and their valid marks are shared through keyRingP and guarded by its mutex. Keys come in through
 * an object's keyBuffer or, when the ring is empty and local saving is on, from the stored keys. A
 * caller usually fetches keys one by one, marks the one that worked as valid, and resets, which
 * drops the unmarked ones except the last. The ring has to be initialized before objects can find
 * or add keys.
 */
#include "common/comm/key_ring.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/comm/crypto.h"
#include "common/comm/session.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/secure_wipe.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/password_file.h"

keyRing_t* keyRingP = nullptr;

namespace {

constexpr uint8_t kNodeNameAttribute = 76;
constexpr int kPasswordAccessGenerate = 1;

// The storage calls are reached through these two pointers, so another key store can be put in at
// run time. Each read or write loads the pointer afresh.
std::atomic<comm::KeyStoreRead> storeRead{dsGetPassword};
std::atomic<comm::KeyStoreWrite> storeWrite{dsSetPassword};

// Holds the ring's mutex for one scope and does nothing when there is no ring. The mutex must be a
// nested one: keyGetKeyFromRing can reach keyAddKeyToRing and keySetKeyValid through
// loadStoredKeys, and each of them locks again on the same thread.
class RingLock {
 public:
  // The pointer is copied so that the destructor releases the same mutex that was acquired here,
  // even if keyRingP has changed in between.
  RingLock() : ring(keyRingP) {
    if (ring != nullptr) pkAcquireMutexNested(ring->mutex);
  }
  ~RingLock() {
    if (ring != nullptr) pkReleaseMutexNested(ring->mutex);
  }
  RingLock(const RingLock&) = delete;
  RingLock& operator=(const RingLock&) = delete;

 private:
  keyRing_t* ring;
};

// Wipes all kKeyTextSize bytes, so text must be a non-null block of at least that size from the
// vlt allocator.
void freeKeyText(char* text) {
  core::secureWipe(text, kKeyTextSize);
  vltFree(text, __FILE__, __LINE__);
}

// The entry with the number, or null (also when it was removed).
keyEntry* findByNumber(int32_t number) {
  // Zero means "no position"; entry numbers start at 1, so it can't match an entry.
  if (keyRingP == nullptr || number == 0) return nullptr;
  for (keyEntry* e = keyRingP->head; e != nullptr; e = e->next)
    if (e->number == number) return e;
  return nullptr;
}

// The first entry appended after the one with the number.
keyEntry* findAfter(int32_t number) {
  if (keyRingP == nullptr) return nullptr;
  // Numbers rise along the list, so the first larger one is the successor. This works even if the
  // entry at the position has been removed: from position 2, with entries 1 and 3 left, it finds
  // 3.
  for (keyEntry* e = keyRingP->head; e != nullptr; e = e->next)
    if (e->number > number) return e;
  return nullptr;
}

// Moves the object's position to the entry and returns the ring's own text, not a copy. The
// pointer is good only until that entry is removed or the ring is destroyed, and the caller must
// not free it.
char* obtained(keyRingObject* object, keyEntry* entry) {
  object->priv->currentEntry = entry->number;
  if (TR_ENCRYPT)
    trPrintf(__FILE__, __LINE__, "keyGetKeyFromRing(): obtained encrypt key(%d) from key ring.\n",
             entry->number);
  return entry->keyText;
}

// Step 3 of keyGetKeyFromRing: an empty ring takes the stored keys, each
// marked valid; the position is then the first of them.
char* loadStoredKeys(keyRingObject* object) {
  if (!object->saveLocally) return nullptr;
  char stored[kKeyStoreSize] = {};
  char* result = nullptr;
  // Becomes true if at least one slot starts with a character. When all are empty,
  // loadedFromStorage stays unset, so a key added later can still be written to storage.
  bool any = false;
  if (ReadLocalEncryptKey(object, stored) == 0)
    for (int slot = 0; slot < kKeyStoreSlots; slot++)
      any = any || stored[slot * kKeyStoreSlotSize] != '\0';
  if (any) {
    object->priv->loadedFromStorage = 1;  // so that adding does not write them back
    for (int slot = 0; slot < kKeyStoreSlots; slot++) {
      const char* text = stored + slot * kKeyStoreSlotSize;
      // A slot of 64 characters has no terminator of its own.
      size_t length = strnlen(text, kKeyStoreSlotSize);
      // Empty slots are skipped, so they use up no entry number: keys in the first and third slots
      // become entries 1 and 2 on an empty ring.
      if (length == 0) continue;
      // Clearing the whole buffer first supplies the terminator that a full slot lacks; this needs
      // kKeyTextSize to be larger than a slot.
      memset(object->keyBuffer, 0, kKeyTextSize);
      memcpy(object->keyBuffer, text, length);
      // Adding moves the position to the new entry, which is the one keySetKeyValid then looks up,
      // so the order matters.
      if (keyAddKeyToRing(object) != nullptr) keySetKeyValid(object);
    }
    // After the loop the position is at the last key added. With three stored keys it goes from 3
    // back to 1, so the next fetch returns key 2.
    if (keyRingP->head != nullptr) result = obtained(object, keyRingP->head);
  }
  core::secureWipe(stored, sizeof stored);
  return result;
}

// The password-file path and the identification both storage calls pass.
struct StoreIdentity {
  platform::PasswordOptions options;
  char path[kPswdPathSize];
};

void prepareStore(StoreIdentity* id) {
  id->options = platform::passwordOptions();
  psSetPswdFileOption(id->options.passwordDir.c_str(), id->options.clientDir.c_str(), id->path);
}

// Gives null for an object without a session; both storage calls are passed that null as it is.
pswdFileInfo* fileInfoOf(const keyRingObject* object) {
  return object->priv->sess != nullptr ? object->priv->sess->pswdFInfo : nullptr;
}

}  // namespace

namespace comm {
// A null argument puts the default function back for that direction.
void keySetKeyStore(KeyStoreRead read, KeyStoreWrite write) {
  storeRead.store(read != nullptr ? read : dsGetPassword);
  storeWrite.store(write != nullptr ? write : dsSetPassword);
}
}  // namespace comm

// ---- The ring -------------------------------------------------------------------------

void keyInitGlobalKeyRing(void) {
  // A second call keeps the existing ring and its keys. On failure keyRingP stays null, which the
  // other functions treat as "no ring".
  if (keyRingP != nullptr) return;
  auto* ring = static_cast<keyRing_t*>(vltCalloc(1, sizeof(keyRing_t), __FILE__, __LINE__));
  if (ring == nullptr) return;
  ring->mutex = pkCreateMutex();
  if (ring->mutex == nullptr) {
    if (TR_ENCRYPT) trPrintf(__FILE__, __LINE__, "keyInitGlobalKeyRing(): can't create mutex.\n");
    vltFree(ring, __FILE__, __LINE__);
    return;
  }
  keyRingP = ring;
}

void keyDestroyGlobalKeyRing(void) {
  keyRing_t* ring = keyRingP;
  if (ring == nullptr) return;
  pkAcquireMutexNested(ring->mutex);
  keyEntry* e = ring->head;
  while (e != nullptr) {
    // The successor is read before the entry is freed, since the link lives inside it.
    keyEntry* next = e->next;
    freeKeyText(e->keyText);
    vltFree(e, __FILE__, __LINE__);
    e = next;
  }
  ring->head = nullptr;
  keyRingP = nullptr;
  pkReleaseMutexNested(ring->mutex);
  pkDestroyMutex(ring->mutex);
  vltFree(ring, __FILE__, __LINE__);
}

// Allocates a zeroed entry and hangs it on the given link only after both allocations have
// succeeded, so a failure leaves the list as it was. The caller must pass the link at the list's
// end, or the entries behind it would be lost.
keyEntry* NewKeyEntry(keyEntry** link, int32_t previousNumber) {
  auto* entry = static_cast<keyEntry*>(vltCalloc(1, sizeof(keyEntry), __FILE__, __LINE__));
  if (entry == nullptr) return nullptr;
  entry->keyText = static_cast<char*>(vltCalloc(1, kKeyTextSize, __FILE__, __LINE__));
  if (entry->keyText == nullptr) {
    vltFree(entry, __FILE__, __LINE__);
    return nullptr;
  }
  entry->number = previousNumber + 1;
  *link = entry;
  return entry;
}

// Appends a copy of the text, numbered one above the last entry, or 1 on an empty ring. It takes
// no lock itself; keyAddKeyToRing holds it around the call. Equal texts are not merged, so a key
// added twice gets two entries.
keyEntry* PutKeyOnRing(const char* keyText) {
  if (keyRingP == nullptr || keyText == nullptr) return nullptr;
  keyEntry** link = &keyRingP->head;
  int32_t previous = 0;
  while (*link != nullptr) {
    previous = (*link)->number;
    link = &(*link)->next;
  }
  keyEntry* entry = NewKeyEntry(link, previous);
  if (entry == nullptr) return nullptr;
  // Copies at most kKeyTextSize - 1 characters; the zeroed block provides the terminator.
  memcpy(entry->keyText, keyText, strnlen(keyText, kKeyTextSize - 1));
  if (TR_ENCRYPT)
    trPrintf(__FILE__, __LINE__, "PutKeyOnRing(): placed key(%d) on encrypt key ring.\n",
             entry->number);
  return entry;
}

void DelKeyFromRing(keyRingObject* /*object*/, keyEntry* entry) {
  if (keyRingP == nullptr || entry == nullptr) return;
  // Walking the links rather than the entries lets the head be removed like any other entry. An
  // entry that is not on the ring is left untouched.
  for (keyEntry** link = &keyRingP->head; *link != nullptr; link = &(*link)->next) {
    if (*link != entry) continue;
    if (TR_ENCRYPT)
      trPrintf(__FILE__, __LINE__, "DelKeyFromRing(): removing key(%d) from ring.\n",
               entry->number);
    *link = entry->next;
    freeKeyText(entry->keyText);
    vltFree(entry, __FILE__, __LINE__);
    return;
  }
}

// ---- Access objects ------------------------------------------------------------------

keyRingObject* new_keyRingObject(Sess_o* sess, int saveLocally, int runAsService, int* rc) {
  int localRc = 0;
  if (rc == nullptr) rc = &localRc;
  *rc = kRcKeyNoMemory;
  auto* object =
      static_cast<keyRingObject*>(vltCalloc(1, sizeof(keyRingObject), __FILE__, __LINE__));
  if (object == nullptr) return nullptr;
  object->keyBuffer = static_cast<char*>(vltCalloc(1, kKeyTextSize, __FILE__, __LINE__));
  object->priv =
      static_cast<keyRingPrivate*>(vltCalloc(1, sizeof(keyRingPrivate), __FILE__, __LINE__));
  if (object->keyBuffer == nullptr || object->priv == nullptr) {
    // The delete function accepts a half-built object, so either member may still be null here.
    delete_keyRingObject(object);
    return nullptr;
  }
  object->keyAddKeyToRing = keyAddKeyToRing;
  object->keyGetKeyFromRing = keyGetKeyFromRing;
  object->keyResetKeyRing = keyResetKeyRing;
  object->keySetKeyValid = keySetKeyValid;
  object->keyDupKeyObject = keyDupKeyObject;
  object->mayPrompt = runAsService == 0;
  object->saveLocally = saveLocally != 0;
  object->priv->sess = sess;
  const char* node = sess != nullptr ? sess->sessGetString(kNodeNameAttribute) : nullptr;
  if (node != nullptr) memcpy(object->priv->nodeName, node, strnlen(node, kKeyTextSize - 1));
  // The node name must be in place first, because this call is given it for setting up cryptoKey.
  psSetUpCryptoKey(object->priv->cryptoKey, object->priv->nodeName);
  *rc = 0;
  return object;
}

// Frees the object and its private part, including the wiped cryptoKey. The session and the keys
// on the ring are left alone, as the object does not own them.
void delete_keyRingObject(keyRingObject* object) {
  if (object == nullptr) return;
  if (object->priv != nullptr) {
    core::secureWipe(object->priv, sizeof(keyRingPrivate));
    vltFree(object->priv, __FILE__, __LINE__);
  }
  if (object->keyBuffer != nullptr) freeKeyText(object->keyBuffer);
  vltFree(object, __FILE__, __LINE__);
}

// Carries over only the two settings; the copy starts with its own empty buffer and position 0,
// and belongs to the given session. mayPrompt is negated because the constructor takes the
// opposite sense, runAsService.
keyRingObject* keyDupKeyObject(keyRingObject* object, Sess_o* sess) {
  if (object == nullptr) return nullptr;
  int rc = 0;
  return new_keyRingObject(sess, object->saveLocally, !object->mayPrompt, &rc);
}

// Takes the key from keyBuffer, appends it and makes it the object's position. The returned text
// belongs to the ring.
char* keyAddKeyToRing(keyRingObject* object) {
  if (object == nullptr) return nullptr;
  RingLock lock;
  keyEntry* entry = PutKeyOnRing(object->keyBuffer);
  if (entry == nullptr) {
    if (TR_ENCRYPT) trPrintf(__FILE__, __LINE__, "keyAddKeyToRing(): PutKeyOnRing failed.\n");
    return nullptr;
  }
  object->priv->currentEntry = entry->number;
  if (object->saveLocally && psGetpswdA() && !object->priv->loadedFromStorage)
    WriteLocalEncryptKey(object);
  // Must come after the local write, which reads the key from this same buffer.
  core::secureWipe(object->keyBuffer, kKeyTextSize);
  return entry->keyText;
}

// Each call returns the next key after the object's position, or null at the end. The position
// then stays put, so a key appended later is found by the next call. Stored keys are read only
// when the position is 0 and the ring is empty.
char* keyGetKeyFromRing(keyRingObject* object) {
  if (object == nullptr) return nullptr;
  RingLock lock;
  if (keyRingP == nullptr) return nullptr;
  if (object->priv->currentEntry != 0) {
    keyEntry* next = findAfter(object->priv->currentEntry);
    return next != nullptr ? obtained(object, next) : nullptr;
  }
  if (keyRingP->head != nullptr) return obtained(object, keyRingP->head);
  return loadStoredKeys(object);
}

// Marks the first entry whose text equals the current one, not necessarily the current entry
// itself. With "a", "b", "a" as entries 1 to 3 and the position at 3, entry 1 is marked, and the
// later duplicate remains unmarked.
void keySetKeyValid(keyRingObject* object) {
  if (object == nullptr) return;
  RingLock lock;
  keyEntry* current = findByNumber(object->priv->currentEntry);
  keyEntry* found = nullptr;
  for (keyEntry* e = keyRingP != nullptr ? keyRingP->head : nullptr; current != nullptr && e;
       e = e->next) {
    if (strcmp(e->keyText, current->keyText) == 0) {
      found = e;
      break;
    }
  }
  if (found == nullptr) {
    if (TR_ENCRYPT) trPrintf(__FILE__, __LINE__, "keySetKeyValid(): can't find input key.\n");
    return;
  }
  if (!found->valid) {
    found->valid = 1;
    if (TR_ENCRYPT)
      trPrintf(__FILE__, __LINE__, "keySetKeyValid(): mark key(%d) valid.\n", found->number);
  }
}

// Sends this object back to the start and removes unmarked entries for all users of the ring. With
// 1 valid and 2 and 3 unmarked, only 2 goes. Keeping the last entry also keeps the numbering
// rising: the next key becomes 4, so positions held by other objects still compare correctly.
void keyResetKeyRing(keyRingObject* object) {
  if (object == nullptr) return;
  RingLock lock;
  object->priv->currentEntry = 0;
  if (keyRingP == nullptr) return;
  keyEntry* e = keyRingP->head;
  while (e != nullptr && e->next != nullptr) {  // the last entry stays
    keyEntry* next = e->next;
    if (!e->valid) DelKeyFromRing(object, e);
    e = next;
  }
}

// Runs once per process, using the session of the first caller. Storage is reached only through an
// ordinary fetch, so the ring must already exist and be empty, and options.encryptKey must be on.
// The key returned is ignored; what counts is the read made with migrate set.
void migrateEncryptKey(Sess_o* sess) {
  static std::once_flag migrated;
  std::call_once(migrated, [sess] {
    platform::PasswordOptions options = platform::passwordOptions();
    int rc = 0;
    keyRingObject* object = new_keyRingObject(sess, options.encryptKey, options.runAsService, &rc);
    if (object == nullptr) {
      if (TR_ENCRYPT)
        trPrintf(__FILE__, __LINE__, "migrateEncryptKey: error %d creating key ring object.\n", rc);
      return;
    }
    object->migrate = 1;
    keyGetKeyFromRing(object);
    delete_keyRingObject(object);
  });
}

// ---- Local storage ---------------------------------------------------------------------

int ReadLocalEncryptKey(keyRingObject* object, char* buffer) {
  StoreIdentity id;
  prepareStore(&id);
  memset(buffer, 0, kKeyStoreSize);
  if (!psGetpswdA()) {
    // The trusted agent keeps the file for a process that may not read it.
    Sess_o* sess = object->priv->sess;
    if (id.options.passwordAccess == kPasswordAccessGenerate && sess != nullptr &&
        sess->decryptHook != nullptr) {
      uint32_t length = kKeyStoreSize;
      int rc = sess->decryptHook(sess, nullptr, 0, reinterpret_cast<unsigned char*>(buffer),
                                 &length, 1, object->priv->cryptoKey);
      if (rc != 0) {
        core::secureWipe(buffer, kKeyStoreSize);
        return rc;
      }
      // Terminates the text at the returned length, held within the buffer: a length of
      // kKeyStoreSize or more puts the zero in the last byte.
      buffer[length < static_cast<uint32_t>(kKeyStoreSize) ? length : kKeyStoreSize - 1] = '\0';
    }
  } else {
    int rc = storeRead.load()(fileInfoOf(object), kPswdTypeEncryptKey, buffer,
                              object->priv->cryptoKey, nullptr, object->priv->nodeName,
                              id.options.serverName.c_str(), id.options.passwordDir.c_str(),
                              id.options.clientDir.c_str(), id.path, object->migrate);
    if (rc != 0) return rc;
  }
  if (TR_ENCRYPT)
    trPrintf(__FILE__, __LINE__,
             "ReadLocalEncryptKey(): read an encrypt key from local storage.\n");
  return 0;
}

int WriteLocalEncryptKey(keyRingObject* object) {
  StoreIdentity id;
  prepareStore(&id);
  auto* copy = static_cast<char*>(vltCalloc(1, kKeyTextSize, __FILE__, __LINE__));
  if (copy == nullptr) return kRcKeyWriteNoMemory;
  // The store gets its own copy, so keyBuffer stays unchanged whatever the write does with its
  // argument; the copy is wiped before it is freed.
  memcpy(copy, object->keyBuffer, strnlen(object->keyBuffer, kKeyTextSize - 1));
  int rc = storeWrite.load()(fileInfoOf(object), kPswdTypeEncryptKey, copy, object->priv->cryptoKey,
                             nullptr, object->priv->nodeName, id.options.serverName.c_str(),
                             id.options.passwordDir.c_str(), id.options.clientDir.c_str(), id.path);
  if (TR_ENCRYPT)
    trPrintf(__FILE__, __LINE__,
             "WriteLocalEncryptKey(): wrote encrypt key to local storage; rc=%d\n", rc);
  freeKeyText(copy);
  return rc;
}
