/*
 * Runs the key ring against a fresh ring and a temporary password directory for each test. The
 * fixture sets the password options and makes the ring; the tests then drive it through access
 * objects and check the returned texts and the entries' numbers and flags. Tests that call useFake
 * swap the password file's read and write for functions that serve and count from a FakeStore; the
 * others keep the default storage. Ring, options and store functions are process-wide, so TearDown
 * puts all three back before the next test.
 */
#include "common/comm/key_ring.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/session.h"
#include "common/comm/session_test_support.h"
#include "common/core/temp_dir_test_support.h"
#include "common/platform/password_file.h"
#include "common/platform/threads.h"

namespace {

// The fake key store: what a read hands back, and how often each ran.
struct FakeStore {
  // Three slots at offsets 0, 64 and 128. All zero at the start, so a test fills just the slots it
  // needs and the rest count as empty.
  char slots[kKeyStoreSize] = {};
  int readRc = 0;
  int writeRc = 0;
  int reads = 0;
  int writes = 0;
  std::string lastWritten;
};
// The seam takes plain function pointers, which cannot carry the fixture along, so the fakes reach
// the running test's store through this pointer. It must be set before either fake runs.
FakeStore* fake = nullptr;

int fakeRead(pswdFileInfo*, uint8_t type, char* slots, const unsigned char*, char*, const char*,
             const char*, const char*, const char*, const char*, int) {
  fake->reads++;
  EXPECT_EQ(type, 1);
  // Copies the slots even when readRc reports a failure, so a test can show that the code, not the
  // buffer's content, decides whether keys are loaded.
  memcpy(slots, fake->slots, kKeyStoreSize);
  return fake->readRc;
}

int fakeWrite(pswdFileInfo*, uint8_t type, const char* password, const unsigned char*, const char*,
              const char*, const char*, const char*, const char*, const char*) {
  fake->writes++;
  EXPECT_EQ(type, 1);
  fake->lastWritten = password;
  return fake->writeRc;
}

class KeyRing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp.path().empty());
    dir = tmp.path();
    platform::PasswordOptions options;
    options.passwordDir = dir;
    options.serverName = "SERVER1";
    options.passwordAuthorized = 1;
    platform::setPasswordOptions(options);
    sess.sessSetString(5, "NODE1");
    keyInitGlobalKeyRing();
    // The helpers below dereference keyRingP without a check; a fatal failure here keeps the test
    // body from running.
    ASSERT_NE(keyRingP, nullptr);
  }
  // Runs before the fixture's destructor, so the access objects are deleted when the ring is
  // already gone. The default store functions are restored before fake becomes null, so neither
  // fake can be called with a null store.
  void TearDown() override {
    keyDestroyGlobalKeyRing();
    comm::keySetKeyStore(nullptr, nullptr);
    platform::setPasswordOptions(platform::PasswordOptions{});
    fake = nullptr;
  }

  void useFake() {
    fake = &store;
    comm::keySetKeyStore(fakeRead, fakeWrite);
  }

  // The fixture keeps each object until its destructor, so a test may hold several at once and
  // must not delete them itself.
  keyRingObject* object(int saveLocally = 0) {
    int rc = -1;
    keyRingObject* o = new_keyRingObject(&sess, saveLocally, 0, &rc);
    EXPECT_EQ(rc, 0);
    owned.push_back(o);
    return o;
  }
  static char* add(keyRingObject* o, const char* text) {
    snprintf(o->keyBuffer, kKeyTextSize, "%s", text);
    return o->keyAddKeyToRing(o);
  }
  // Walks the list without the ring's mutex, so it may be called only while no other thread uses
  // the ring.
  static std::vector<int> numbers() {
    std::vector<int> n;
    for (keyEntry* e = keyRingP->head; e != nullptr; e = e->next) n.push_back(e->number);
    return n;
  }
  static std::vector<int> validFlags() {
    std::vector<int> v;
    for (keyEntry* e = keyRingP->head; e != nullptr; e = e->next) v.push_back(e->valid);
    return v;
  }

  // Deletes the objects in the destructor's body, before the members are destroyed, so the session
  // they were made with still exists.
  ~KeyRing() override {
    for (keyRingObject* o : owned) delete_keyRingObject(o);
  }

  core_test::TempDir tmp;
  std::string dir;
  session_test::ScopedSession sessOwner;
  Sess_o& sess = *sessOwner;
  FakeStore store;
  std::vector<keyRingObject*> owned;
};

TEST_F(KeyRing, NumbersGrowAndAreNotReusedAfterARemoval) {
  keyRingObject* o = object();
  char* first = add(o, "FIRST");
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "FIRST");
  EXPECT_STREQ(o->keyBuffer, "") << "the key buffer is wiped";
  add(o, "SECOND");
  EXPECT_EQ(numbers(), (std::vector<int>{1, 2}));
  o->keyResetKeyRing(o);  // neither is valid; the last one stays
  EXPECT_EQ(numbers(), (std::vector<int>{2}));
  // The new number comes from the surviving last entry: 2 + 1 = 3. Had the reset emptied the ring,
  // numbering would have started again and an older position could match a different key.
  add(o, "THIRD");
  EXPECT_EQ(numbers(), (std::vector<int>{2, 3}));
}

TEST_F(KeyRing, GetWalksTheRingInOrder) {
  keyRingObject* writer = object();
  add(writer, "A");
  add(writer, "B");
  add(writer, "C");
  keyRingObject* reader = object();
  std::vector<std::string> seen;
  for (char* k = reader->keyGetKeyFromRing(reader); k != nullptr;
       k = reader->keyGetKeyFromRing(reader))
    seen.push_back(k);
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(reader->keyGetKeyFromRing(reader), nullptr) << "stays at the end";
}

TEST_F(KeyRing, ResetKeepsValidEntriesAndTheLast) {
  keyRingObject* o = object();
  add(o, "VALID");
  add(o, "WRONG");
  add(o, "NEWEST");
  keyRingObject* restore = object();
  ASSERT_STREQ(restore->keyGetKeyFromRing(restore), "VALID");
  restore->keySetKeyValid(restore);
  restore->keyResetKeyRing(restore);
  // Entry 1 stays because it is valid and entry 3 because it is last, although its flag is 0; only
  // entry 2 meets neither condition.
  EXPECT_EQ(numbers(), (std::vector<int>{1, 3}));
  EXPECT_EQ(validFlags(), (std::vector<int>{1, 0}));
  EXPECT_STREQ(restore->keyGetKeyFromRing(restore), "VALID") << "the position was cleared";
}

TEST_F(KeyRing, APositionSurvivesTheRemovalOfItsEntry) {
  keyRingObject* o = object();
  add(o, "ONE");
  add(o, "TWO");
  add(o, "THREE");
  keyRingObject* walker = object();
  walker->keyGetKeyFromRing(walker);
  ASSERT_STREQ(walker->keyGetKeyFromRing(walker), "TWO");
  keyRingObject* other = object();
  other->keyGetKeyFromRing(other);
  other->keySetKeyValid(other);
  other->keyResetKeyRing(other);  // removes TWO, on which walker stands
  ASSERT_EQ(numbers(), (std::vector<int>{1, 3}));
  walker->keySetKeyValid(walker);  // its entry is gone: nothing is marked
  EXPECT_EQ(validFlags(), (std::vector<int>{1, 0}));
  // The walker still holds number 2, so it goes on to 3 instead of starting over or ending.
  EXPECT_STREQ(walker->keyGetKeyFromRing(walker), "THREE");
}

TEST_F(KeyRing, EmptyRingWithoutSaveLocallyReadsNothing) {
  useFake();
  // A key is waiting in the store, so a read made by mistake would show up as a returned key as
  // well as in the count.
  snprintf(store.slots, kKeyStoreSlotSize, "STORED");
  keyRingObject* o = object(0);
  EXPECT_EQ(o->keyGetKeyFromRing(o), nullptr);
  EXPECT_EQ(store.reads, 0);
}

TEST_F(KeyRing, StoredSlotsOneAndThreeLoadAsValidKeys) {
  useFake();
  snprintf(store.slots, kKeyStoreSlotSize, "FIRSTKEY");
  // Offset 128 is the third slot; the second stays empty. An empty slot uses up no number, so
  // THIRDKEY becomes entry 2, not 3.
  snprintf(store.slots + 2 * kKeyStoreSlotSize, kKeyStoreSlotSize, "THIRDKEY");
  keyRingObject* o = object(1);
  EXPECT_STREQ(o->keyGetKeyFromRing(o), "FIRSTKEY");
  EXPECT_EQ(store.reads, 1);
  EXPECT_EQ(numbers(), (std::vector<int>{1, 2}));
  EXPECT_EQ(validFlags(), (std::vector<int>{1, 1}));
  EXPECT_EQ(store.writes, 0) << "keys from storage are not written back";
  EXPECT_STREQ(o->keyGetKeyFromRing(o), "THIRDKEY");
  EXPECT_EQ(o->keyGetKeyFromRing(o), nullptr);
}

TEST_F(KeyRing, ASixtyFourCharacterSlotHasNoTerminatorOfItsOwn) {
  useFake();
  // Reading this slot as an ordinary string would run on into the next one and give 64 K's
  // followed by SECOND, 70 characters in all.
  memset(store.slots, 'K', kKeyStoreSlotSize);  // runs straight into slot two
  snprintf(store.slots + kKeyStoreSlotSize, kKeyStoreSlotSize, "SECOND");
  keyRingObject* o = object(1);
  EXPECT_EQ(std::string(o->keyGetKeyFromRing(o)), std::string(64, 'K'));
  EXPECT_STREQ(o->keyGetKeyFromRing(o), "SECOND");
}

TEST_F(KeyRing, StorageFailuresGiveNoKeyAndKeepTheNewOneInMemory) {
  useFake();
  snprintf(store.slots, kKeyStoreSlotSize, "IGNORED");
  store.readRc = 168;
  keyRingObject* o = object(1);
  EXPECT_EQ(o->keyGetKeyFromRing(o), nullptr);
  EXPECT_EQ(keyRingP->head, nullptr);

  // The add must still return the text and leave the entry on the ring: a failed write costs only
  // the stored copy.
  store.writeRc = -1;
  EXPECT_STREQ(add(o, "NEWKEY"), "NEWKEY");
  EXPECT_EQ(store.writes, 1);
  EXPECT_EQ(store.lastWritten, "NEWKEY");
  EXPECT_EQ(numbers(), (std::vector<int>{1}));
}

TEST_F(KeyRing, WrittenOnlyWhenSavingLocallyAndAuthorised) {
  useFake();
  add(object(0), "NOTSAVED");
  EXPECT_EQ(store.writes, 0);
  platform::PasswordOptions options = platform::passwordOptions();
  options.passwordAuthorized = 0;
  platform::setPasswordOptions(options);
  // This object does save locally, so the missing authorisation alone must stop the write; in the
  // first add it was the object's own flag.
  add(object(1), "NOTAUTHORISED");
  EXPECT_EQ(store.writes, 0);
}

TEST_F(KeyRing, RoundTripThroughThePasswordFile) {
  keyRingObject* o = object(1);
  ASSERT_STREQ(add(o, "MY SECRET KEY"), "MY SECRET KEY");
  std::string file = dir + "/KVD.PWD";
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The mask leaves only the permission bits: the owner may read and write, nobody else has
  // access.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A new process: an empty ring that loads the stored key.
  keyDestroyGlobalKeyRing();
  keyInitGlobalKeyRing();
  keyRingObject* later = object(1);
  EXPECT_STREQ(later->keyGetKeyFromRing(later), "MY SECRET KEY");
  // The earlier entry and its flag went with the old ring, so this 1 was set by loading from
  // storage.
  EXPECT_EQ(validFlags(), (std::vector<int>{1}));
}

int agentAnswer(Sess_o*, unsigned char* in, uint32_t inLength, unsigned char* out,
                uint32_t* outLength, uint8_t flag, unsigned char* key) {
  EXPECT_EQ(in, nullptr);
  EXPECT_EQ(inLength, 0u);
  EXPECT_EQ(flag, 1);
  EXPECT_NE(key, nullptr);
  // A length past the buffer must not be trusted.
  memset(out, 'A', *outLength);
  *outLength = 5000;
  return 0;
}

int agentFails(Sess_o*, unsigned char*, uint32_t, unsigned char*, uint32_t*, uint8_t,
               unsigned char*) {
  return 137;
}

TEST_F(KeyRing, WithoutFileAccessTheSessionHookIsAsked) {
  platform::PasswordOptions options = platform::passwordOptions();
  options.passwordAuthorized = 0;
  options.passwordAccess = 1;
  platform::setPasswordOptions(options);
  sess.decryptHook = agentAnswer;
  char buffer[kKeyStoreSize + 1];
  // One byte past the 192 that the read may fill; it must still be X afterwards, although the hook
  // reports a length of 5000.
  buffer[kKeyStoreSize] = 'X';
  keyRingObject* o = object(1);
  EXPECT_EQ(ReadLocalEncryptKey(o, buffer), 0);
  EXPECT_EQ(buffer[kKeyStoreSize - 1], '\0');
  EXPECT_EQ(buffer[kKeyStoreSize], 'X');

  sess.decryptHook = agentFails;
  EXPECT_EQ(ReadLocalEncryptKey(o, buffer), 137);

  // The failing hook is still installed, so a result of 0 instead of 137 shows that it was not
  // asked.
  options.passwordAccess = 0;  // prompt: nothing stored to ask for
  platform::setPasswordOptions(options);
  EXPECT_EQ(ReadLocalEncryptKey(o, buffer), 0);
  EXPECT_EQ(buffer[0], '\0');
}

TEST_F(KeyRing, MigrationLoadsOncePerProcess) {
  useFake();
  snprintf(store.slots, kKeyStoreSlotSize, "MIGRATED");
  migrateEncryptKey(&sess);
  migrateEncryptKey(&sess);
  EXPECT_EQ(store.reads, 1);
  ASSERT_NE(keyRingP->head, nullptr);
  EXPECT_STREQ(keyRingP->head->keyText, "MIGRATED");
}

TEST_F(KeyRing, DuplicateKeepsTheFlags) {
  int rc = -1;
  // Passes 2 to show that any nonzero saveLocally is stored as 1; the service argument of 1 turns
  // mayPrompt off.
  keyRingObject* service = new_keyRingObject(&sess, 2, 1, &rc);
  ASSERT_NE(service, nullptr);
  owned.push_back(service);
  EXPECT_EQ(service->mayPrompt, 0);
  EXPECT_EQ(service->saveLocally, 1);
  session_test::ScopedSession otherOwner;
  Sess_o& other = *otherOwner;
  other.sessSetString(5, "NODE2");
  keyRingObject* copy = service->keyDupKeyObject(service, &other);
  ASSERT_NE(copy, nullptr);
  owned.push_back(copy);
  EXPECT_EQ(copy->mayPrompt, 0);
  EXPECT_EQ(copy->saveLocally, 1);
  EXPECT_STREQ(copy->priv->nodeName, "NODE2");
}

TEST_F(KeyRing, ThreadsShareTheRing) {
  psSetThreadMode(1);
  constexpr int kThreads = 8, kKeys = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    // Each thread makes and deletes its own object, since an object belongs to one thread; only
    // the ring and the session are shared.
    threads.emplace_back([this, t] {
      int rc = 0;
      keyRingObject* o = new_keyRingObject(&sess, 0, 0, &rc);
      for (int i = 0; i < kKeys; i++) {
        snprintf(o->keyBuffer, kKeyTextSize, "T%d-%d", t, i);
        EXPECT_NE(o->keyAddKeyToRing(o), nullptr);
        // Mixes walks with the adds, so lists are read while other threads append to them.
        o->keyGetKeyFromRing(o);
      }
      delete_keyRingObject(o);
    });
  }
  // All threads must have ended before the ring is read below without its mutex.
  for (auto& th : threads) th.join();
  std::vector<int> n = numbers();
  ASSERT_EQ(n.size(), static_cast<size_t>(kThreads * kKeys));
  // 8 threads with 50 keys each must give 1 to 400 in list order; two adds that read the same last
  // entry would show as a repeated number or a lost entry.
  for (size_t i = 0; i < n.size(); i++) EXPECT_EQ(n[i], static_cast<int>(i + 1));
  std::set<std::string> texts;
  for (keyEntry* e = keyRingP->head; e != nullptr; e = e->next) texts.insert(e->keyText);
  // Each text names its thread and index, so 400 different texts mean that no key was lost or
  // stored twice.
  EXPECT_EQ(texts.size(), n.size());
}

}  // namespace
