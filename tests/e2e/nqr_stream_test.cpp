// The no-query restore stream of vltserver end to end: a fixture tree backed
// up through the insert verbs, then restored through the stream by the
// test-side loop, and the two trees compared byte and attribute; what the
// request selects; and the end signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/nqr_test_support.h"

namespace {

using nqr_test::NqrCase;
using nqr_test::restartOptions;

class NqrStream : public NqrCase {};

TEST_F(NqrStream, ThePlainStreamRestoresTheTreeInMediaOrderAndForgetsItsRecord) {
  serve();
  backUp(5);
  ASSERT_EQ(request(sess.get(), kNqrNew, restartOptions()), 0);
  nqr_test::Seen seen = restorer(sess.get()).run();
  ASSERT_EQ(seen.rc, 0);
  EXPECT_EQ(seen.end, 0);
  EXPECT_EQ(nqr_test::listing(dst), nqr_test::listing(src));
  // Media order is the order of the commits: the order of the backup.
  std::vector<std::string> backedUp;
  for (const nqr_test::Entry& e : tree) backedUp.push_back("/data/" + e.path);
  EXPECT_EQ(seen.objects, backedUp);
  EXPECT_EQ(seen.endReasons["/data/empty"], 5);
  EXPECT_EQ(seen.endReasons["/data/sub"], 5);
  EXPECT_EQ(seen.endReasons["/data/big.bin"], 0);
  EXPECT_EQ(seen.fileSpaces["/data/big.bin"], "/data");
  EXPECT_EQ(seen.classes["/data/big.bin"], "STANDARD");
  // Classic Data verbs: at most 32,768 bytes each, big.bin in several.
  EXPECT_LE(seen.longestData, 32768u);
  EXPECT_GE(std::count(seen.order.begin(), seen.order.end(), 'D'), 4);
  // No transaction ends without a byte limit below the 256 objects.
  EXPECT_EQ(seen.order.find('T'), std::string::npos) << seen.order;
  // A completed stream keeps no restartable restore.
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  ASSERT_EQ(cuRestQry(sess.get(), nullptr, nullptr), 0);
  EXPECT_EQ(cuGetRestQryResp(sess.get(), nullptr, nullptr, nullptr, nullptr, nullptr), 2);
  // The end signal is answered 0 also when there is no record.
  ASSERT_EQ(request(sess.get(), kNqrEnd, restartOptions()), 0);
  EXPECT_EQ(restorer(sess.get()).run().end, 0);
}

TEST_F(NqrStream, TheRequestSelectsByQualifierObjectTypeAndTopDirectoryFlag) {
  serve();
  backUp(50);
  struct Case {
    const char* what;
    const char* path;
    const char* name;
    uint8_t objType, inclTopDir;
    std::vector<std::string> objects;
    int end;
  } cases[] = {
      {"one directory, any name", "/data/sub/deep/", "/*", 5, 2, {"/data/sub/deep/c.dat"}, 0},
      {"0x19 is one character", "/data/sub/", "/f?", 5, 2,
       {"/data/sub/f1", "/data/sub/f2", "/data/sub/f3", "/data/sub/f4", "/data/sub/f5",
        "/data/sub/f6", "/data/sub/f7", "/data/sub/f8", "/data/sub/f9"},
       0},
      {"0x18 takes '/' as well", "/data/*", "/c.*", 5, 2, {"/data/sub/deep/c.dat"}, 0},
      {"directories only", "/data/*", "/*", 2, 2, {"/data/sub", "/data/sub/deep", "/data/hollow"}, 0},
      {"includeTopDir 0 leaves the directories out", "/data/", "/*", 5, 0,
       {"/data/a.txt", "/data/big.bin", "/data/empty"}, 0},
      {"nothing matched", "/data/none/", "/*", 5, 2, {}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(request(sess.get(), kNqrNew, restartOptions(0, 2, 0, c.inclTopDir, c.objType), kBlock,
                      nullptr, c.path, c.name),
              0);
    nqr_test::Seen seen = restorer(sess.get()).run();
    ASSERT_EQ(seen.rc, 0);
    EXPECT_EQ(seen.end, c.end);
    EXPECT_EQ(seen.objects, c.objects);
  }
}

TEST_F(NqrStream, ARequestForANodeWithoutAGrantSeesNothingOfIt) {
  registerNode("BETA", "Secret2");
  serve();
  backUp(50);
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> spec(fmNewFileSpec("/data", "/data/*", "/*"),
                                                          fmDeleteFileSpec);
  spec->fsID = 1;
  nfDate pit{};
  dateSetMinusInfinite(&pit);
  RestartOpts_t opts = restartOptions();
  // BETA signed on asks for ALPHA's objects.
  serve_test::SessionPtr beta = signedOn(*server, "BETA", "Secret2");
  ASSERT_NE(beta, nullptr);
  ASSERT_EQ(cuNoQryRestore(beta.get(), spec.get(), "ALPHA", "ann", &opts, kNqrNew, nullptr, 0,
                           &pit, nullptr, nullptr, nullptr),
            0);
  ASSERT_EQ(beta->sessFlushVerb(), 0);
  nqr_test::Seen seen = restorer(beta.get()).run();
  EXPECT_EQ(seen.end, 2);
  EXPECT_TRUE(seen.objects.empty());
  // ALPHA naming itself is served.
  ASSERT_EQ(cuNoQryRestore(sess.get(), spec.get(), "ALPHA", "ann", &opts, kNqrNew, nullptr, 0,
                           &pit, nullptr, nullptr, nullptr),
            0);
  ASSERT_EQ(sess->sessFlushVerb(), 0);
  seen = restorer(sess.get()).run();
  EXPECT_EQ(seen.end, 0);
  EXPECT_EQ(seen.objects.size(), tree.size());
}

// A NoQueryRestore laid out from its table: no node, fsID 1, owner "ann",
// the qualifier at qualifierStart, then the option block.
nqr_test::Bytes rawRequest(uint16_t hlLength, const nqr_test::Bytes& options) {
  objectstore_test::Layout l(83, 58);
  l.word(8, 1).byte(12, 5).field(13, "ann").byte(32, 2);
  l.put(28, objectstore_test::two(1)).put(30, objectstore_test::two(static_cast<uint32_t>(l.data.size())));
  l.data += objectstore_test::two(hlLength) + "/data/" + objectstore_test::two(1) + "*";
  l.field(42, options);
  return l.verb();
}

TEST_F(NqrStream, AnUnreadableRequestEndsTheSession) {
  struct Case {
    const char* what;
    nqr_test::Bytes verb;
  } cases[] = {
      {"a qualifier length past the verb", rawRequest(400, "OPTS")},
      {"an option block over 3,594 bytes", rawRequest(6, nqr_test::Bytes(3595, 'o'))},
  };
  serve();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    serve_test::SessionPtr s = reconnect();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(send(s.get(), c.verb), 0);
    ASSERT_EQ(s->sessFlushVerb(), 0);
    uint8_t* verb = nullptr;
    EXPECT_NE(s->sessRecvVerb(&verb), 0);
  }
  EXPECT_NE(log().find("unreadable NoQueryRestore; ending the session"), std::string::npos);
  // The well-formed request of the same layout is served.
  serve_test::SessionPtr s = reconnect();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(send(s.get(), rawRequest(6, nqr_test::Bytes(3594, 'o'))), 0);
  ASSERT_EQ(s->sessFlushVerb(), 0);
  EXPECT_EQ(restorer(s.get()).run().end, 2);
}

}  // namespace
