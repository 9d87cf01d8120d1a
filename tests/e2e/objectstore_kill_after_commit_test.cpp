// vltserver killed (SIGKILL) right after it answered a commit: the next
// start finds every committed object whole, byte for byte, what a deletion
// of the same transaction took gone, and nothing of a transaction another
// session had not committed yet; the store then goes on committing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/verbs/txn_verbs.h"
#include "tests/e2e/objectstore_test_support.h"

namespace {

using objectstore_test::Bytes;
using objectstore_test::Names;
using objectstore_test::ObjectStoreCase;

// Bytes that differ along the object and from object to object.
Bytes contentOf(int seed, size_t size) {
  Bytes out(size, '\0');
  uint32_t x = 2463534242u + static_cast<uint32_t>(seed) * 7919u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

class ObjectStoreKillAfterCommit : public ObjectStoreCase {
 protected:
  // Inserts an object named ll whose data is content, sent in data verbs
  // of at most 30000 bytes.
  void insert(const std::string& ll, const Bytes& content) {
    Names n;
    n.ll = ll;
    ASSERT_EQ(send(objectstore_test::backIns(n)), 0);
    for (size_t at = 0; at < content.size(); at += 30000)
      ASSERT_EQ(send(objectstore_test::dataVerb(content.substr(at, 30000))), 0);
  }
  // Every object's stored data by its low-level name.
  std::map<std::string, std::string> storedByName() {
    std::map<std::string, std::string> out;
    auto l = look();
    if (l.store == nullptr) return out;
    for (const auto& r : l.objects) {
      int rc = 0;
      std::string data = objectstore_test::storedData(*l.store, r.objId, &rc);
      out[r.ll] = rc == 0 ? data : "<read failed " + std::to_string(rc) + ">";
    }
    return out;
  }
};

TEST_F(ObjectStoreKillAfterCommit, EveryCommittedObjectIsWholeAfterTheRestart) {
  // Sizes around the store's write batch (256 KiB) and its read-ahead.
  std::map<std::string, std::string> committed = {
      {"one", contentOf(1, 1)},
      {"small", contentOf(2, 4000)},
      {"batch", contentOf(3, 300000)},
      {"read-ahead", contentOf(4, 131072 + 7)},
  };
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  for (const char* name : {"one", "small", "batch", "doomed"})
    insert(name, name == std::string("doomed") ? contentOf(9, 50000) : committed[name]);
  ASSERT_EQ(endTxn(), std::make_pair(1, 0));
  // Another session's transaction sends its data, not its EndTxn: it
  // appends to the volume file the first transaction left (its bytes past
  // the batch are written at once, the second object's insert closes the
  // first).
  serve_test::SessionPtr other = signedOn(*server, "ALPHA", "Secret1");
  ASSERT_NE(other, nullptr);
  std::swap(sess, other);
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  insert("never", contentOf(5, 300000));
  insert("never either", contentOf(7, 100));
  ASSERT_EQ(cuConfirm(sess.get()), 0);  // its data has arrived
  std::swap(sess, other);
  // The last transaction before the kill adds an object and deletes one of
  // the first: its bytes are freed in place.
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  insert("read-ahead", committed["read-ahead"]);
  ASSERT_EQ(send(objectstore_test::objectDel(server::kRepositoryBackup,
                                             server::kFirstObjectId + 3)),
            0);
  ASSERT_EQ(endTxn(), std::make_pair(1, 0));
  server->killNow();
  other.reset();
  sess.reset();

  startServer({});
  if (HasFatalFailure()) return;
  EXPECT_EQ(storedByName(), committed);
  // No bytes of the unfinished transaction are left after the objects of
  // its volume file.
  for (const std::string& f : objectstore_test::dataFiles(dataDir))
    EXPECT_NE(f.compare(0, 8, "volumes/"), 0) << f;
  EXPECT_EQ(objectstore_test::dataFiles(dataDir).size(), committed.size());

  // The store goes on: a transaction after the restart commits beside them.
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  committed["after"] = contentOf(6, 90000);
  insert("after", committed["after"]);
  ASSERT_EQ(endTxn(), std::make_pair(1, 0));
  EXPECT_EQ(storedByName(), committed);
}

}  // namespace
