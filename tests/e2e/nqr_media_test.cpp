// The no-query restore stream's questions to the client end to end: confirms
// answered send, skip and drain, and the next-confirm count; media mounts
// under --volumes with every answer; the volume question of --ask-volume;
// client keys, which travel only sealed under a session key; and the
// stream split over several sessions by --nqr-paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "common/comm/crypto.h"
#include "tests/e2e/nqr_test_support.h"

namespace {

using nqr_test::Bytes;
using nqr_test::NqrCase;
using nqr_test::restartOptions;
using nqr_test::Seen;

// Holds the steps the cases share. Each case starts a server with its own switches, stores the
// tree, sends a request on a session and lets a Restorer answer the stream's questions; the
// returned Seen is what the checks read.
class NqrMedia : public NqrCase {
 protected:
  // The server starts first, so the switches are already in force while the tree is stored, not
  // only during the restores; a case with --volumes 3 stores its objects under that setting.
  void backUpThenServe(size_t perTxn, const std::vector<std::string>& switches) {
    serve(switches);
    backUp(perTxn);
  }
  // The restartable restores of ALPHA listed in a transaction of their own.
  int listed() {
    EXPECT_EQ(cuBeginTxn(sess.get()), 0);
    EXPECT_EQ(cuRestQry(sess.get(), nullptr, nullptr), 0);
    // Counts successful responses and stops at the first nonzero code, so an empty list gives 0
    // and the code that ended the loop is not told apart.
    int n = 0;
    while (cuGetRestQryResp(sess.get(), nullptr, nullptr, nullptr, nullptr, nullptr) == 0) ++n;
    return n;
  }
  // Names follow the order of the fixture tree. Cases that compare this directly with seen.objects
  // therefore check the order of the stream too; cases with several volumes sort both sides or use
  // a multiset.
  std::vector<std::string> all() {
    std::vector<std::string> out;
    for (const nqr_test::Entry& e : tree) out.push_back("/data/" + e.path);
    return out;
  }
};

TEST_F(NqrMedia, ConfirmAnswersSendOrSkipTheDataAndTheCountSpacesTheConfirms) {
  backUpThenServe(5, {});
  {
    SCOPED_TRACE("every object confirmed, big.bin skipped");
    ASSERT_EQ(request(sess.get(), kNqrNew, restartOptions(1)), 0);
    nqr_test::Restorer r = restorer(sess.get());
    // Answer 1 has the object's data sent and 3 skips it; answer 2, used in the drain case, ends
    // the stream.
    r.confirm = [](const std::string& name) -> uint8_t { return name == "/data/big.bin" ? 3 : 1; };
    Seen seen = r.run();
    ASSERT_EQ(seen.end, 0);
    EXPECT_EQ(seen.confirms, static_cast<int>(tree.size()));
    EXPECT_EQ(seen.objects, all());
    // A skipped object still gets an end, with reason 40, while the stream as a whole ends with 0.
    EXPECT_EQ(seen.endReasons["/data/big.bin"], 40);
    // Three directories, a.txt with its data; big.bin skipped: its object
    // start, its confirm, its end and nothing between.
    EXPECT_EQ(seen.order.substr(0, 23), "ICEICEICEICDEICEICEICDE") << seen.order;
    // The skipped file must be the only difference between the trees, so it is taken out of the
    // expected listing and all else has to match.
    auto restored = nqr_test::listing(dst), source = nqr_test::listing(src);
    source.erase("/big.bin");
    EXPECT_EQ(restored, source);
  }
  {
    SCOPED_TRACE("a next-confirm count of 3");
    ASSERT_EQ(request(sess.get(), kNqrNew, restartOptions(1)), 0);
    nqr_test::Restorer r = restorer(sess.get());
    r.nextConfirm = 3;
    Seen seen = r.run();
    ASSERT_EQ(seen.end, 0);
    // Objects 1, 4, 7, 10, 13 and 16 of the 17.
    EXPECT_EQ(seen.confirms, 6);
    // Reduces the order string to one letter per object start: C if a confirm follows at once, a
    // dash if not. With 17 objects and a count of 3 that is five groups of "C--" and a last "C-",
    // which also shows where the confirms fell, not just that there were six.
    std::string starts;
    for (size_t i = 0; i + 1 < seen.order.size(); ++i)
      if (seen.order[i] == 'I') starts += seen.order[i + 1] == 'C' ? 'C' : '-';
    EXPECT_EQ(starts, "C--C--C--C--C--C-");
  }
}

TEST_F(NqrMedia, TheClientsDrainEndsTheStreamWith101AndKeepsTheRecord) {
  backUpThenServe(5, {});
  {
    SCOPED_TRACE("ConfirmRespNum 2");
    ASSERT_EQ(request(sess.get(), kNqrNew, restartOptions(1)), 0);
    nqr_test::Restorer r = restorer(sess.get());
    r.confirm = [](const std::string& name) -> uint8_t { return name == "/data/a.txt" ? 2 : 1; };
    Seen seen = r.run();
    EXPECT_EQ(seen.end, 101);
    // The drained object has been started, so it is the last name seen, but the order ends at its
    // confirm: neither data nor an object end follows.
    EXPECT_EQ(seen.objects.back(), "/data/a.txt");
    EXPECT_EQ(seen.order.back(), 'C');
    EXPECT_EQ(listed(), 1);
  }
  {
    SCOPED_TRACE("EndTxnResp 2");
    // Confirms are off here, so the drain comes from the transaction answer instead. The narrower
    // source leaves a record beside the one from the first block, which is why the count below
    // rises from 1 to 2.
    ASSERT_EQ(request(sess.get(), kNqrNew, restartOptions(0, 2, 1), kBlock, nullptr, "/data/sub/*"),
              0);
    nqr_test::Restorer r = restorer(sess.get());
    r.endTxnResp = 2;
    Seen seen = r.run();
    EXPECT_EQ(seen.end, 101);
    EXPECT_EQ(seen.order.back(), 'T');
    EXPECT_EQ(listed(), 2);
  }
}

TEST_F(NqrMedia, MountsAreAskedPerVolumeAndEachAnswerActs) {
  backUpThenServe(6, {"--volumes", "3", "--mount-delay", "20"});
  // The baseline: every mount answered 1, on a session of its own.
  sess = reconnect();
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(request(sess.get(), kNqrNew, restartOptions(0, 1)), 0);
  Seen base = restorer(sess.get()).run();
  ASSERT_EQ(base.end, 0);
  EXPECT_EQ(base.mounts, (std::vector<std::string>{"VLT0001", "VLT0002", "VLT0003"}));
  // Objects come volume by volume, which need not be the order of the tree, so both lists are
  // sorted before they are compared.
  std::vector<std::string> sorted = base.objects, expected = all();
  std::sort(sorted.begin(), sorted.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);
  EXPECT_EQ(nqr_test::listing(dst), nqr_test::listing(src));
  // Mounts belong to the session: its next stream asks no more.
  ASSERT_EQ(request(sess.get(), kNqrNew, restartOptions(0, 1)), 0);
  EXPECT_TRUE(restorer(sess.get()).run().mounts.empty());

  // Expected questions and results for each scripted answer. With {3}, the first question skips
  // one object, the default 1 then answers the repeat for VLT0001 and the two other volumes: four
  // questions and one object fewer than the baseline.
  struct Case {
    const char* what;
    uint8_t mountWait;
    std::vector<uint8_t> answers;  // in order of the questions; then 1
    std::vector<std::string> mounts;
    int end;
    size_t objects;
  } cases[] = {
      {"4: mounted, and no more questions", 1, {4}, {"VLT0001"}, 0, base.objects.size()},
      {"3: the object is skipped and the next one of the volume asks again", 1, {3},
       {"VLT0001", "VLT0001", "VLT0002", "VLT0003"}, 0, base.objects.size() - 1},
      {"2: the stream is cancelled", 1, {2}, {"VLT0001"}, 101, 0},
      {"mountWait 2 never asks", 2, {}, {}, 0, base.objects.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row needs a new session, because volumes mounted in an earlier row would not be asked
    // about again.
    sess = reconnect();
    ASSERT_NE(sess, nullptr);
    ASSERT_EQ(request(sess.get(), kNqrNew, restartOptions(0, c.mountWait)), 0);
    nqr_test::Restorer r = restorer(sess.get());
    size_t asked = 0;
    // Plays the scripted answers in order and answers 1 once they run out, so a row lists only the
    // answers that matter to it.
    r.mount = [&](const std::string&) -> uint8_t {
      return asked < c.answers.size() ? c.answers[asked++] : 1;
    };
    Seen seen = r.run();
    EXPECT_EQ(seen.end, c.end);
    EXPECT_EQ(seen.mounts, c.mounts);
    EXPECT_EQ(seen.objects.size(), c.objects);
    // Only the row that loses one object gets here. The missing one must be the baseline's first,
    // since the question it was skipped on came before any object.
    if (c.objects + 1 == base.objects.size()) {
      EXPECT_EQ(std::find(seen.objects.begin(), seen.objects.end(), base.objects[0]),
                seen.objects.end());
    }
  }
}

TEST_F(NqrMedia, AskVolumeSendsGetVolumeInfoBeforeTheKthObjectAndTheStreamGoesOn) {
  backUpThenServe(5, {"--ask-volume", "3"});
  ASSERT_EQ(request(sess.get(), kNqrNew, restartOptions()), 0);
  Seen seen = restorer(sess.get()).run();
  ASSERT_EQ(seen.end, 0);
  EXPECT_EQ(seen.volumeQuestions, 1);
  // Two objects start and end without data or confirms, then the question comes: with --ask-volume
  // 3 it stands before the third object.
  EXPECT_EQ(seen.order.substr(0, 5), "IEIEV") << seen.order;
  EXPECT_EQ(seen.objects, all());
  EXPECT_NE(log().find("GetVolumeInfoResp: volume type 2, volume \"BSET01\""), std::string::npos);
}

// The key block is made with the session's own encryption, stored with one object, and restored
// first where it can travel. The same catalogue is then served in two ways where it cannot, and
// there the object must be withheld without ending the stream.
TEST_F(NqrMedia, AStoredKeyTravelsOnlySealedUnderTheSessionKey) {
  serve();
  backUp(50);
  // One object with a client key, backed up with its key block.
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  objectstore_test::Names n;
  n.hl = "/data/";
  n.ll = "keyed";
  n.owner = "ann";
  n.objInfo = "TA" + objectstore_test::four(0600) + objectstore_test::eight(1700009000);
  Bytes plain = Bytes(4, static_cast<char>(0xA5)) + "transparent-key";
  unsigned char out[128];
  // Goes in as the size of the buffer and comes back as the length of the encrypted block, which
  // is what the key block is cut to below.
  uint32_t length = sizeof out;
  ASSERT_EQ(scPswdEncrypt(sess.get(), reinterpret_cast<unsigned char*>(plain.data()),
                          static_cast<uint32_t>(plain.size()), out, &length, 0, nullptr),
            0);
  n.keyBlock = Bytes(reinterpret_cast<char*>(out), length);
  ASSERT_EQ(send(sess.get(), objectstore_test::backInsNormEnhanced(n)), 0);
  ASSERT_EQ(send(sess.get(), objectstore_test::dataVerb("ciphered bytes")), 0);
  ASSERT_EQ(endTxn(), 1);

  ASSERT_EQ(request(sess.get(), kNqrNew, restartOptions(), kBlock, nullptr, "/data/", "/keyed"),
            0);
  Seen seen = restorer(sess.get()).run();
  ASSERT_EQ(seen.end, 0);
  ASSERT_EQ(seen.objects, std::vector<std::string>{"/data/keyed"});
  EXPECT_EQ(seen.endReasons["/data/keyed"], 0);
  // The plain block has 4 + 15 = 19 bytes, so the length received must be at least 19.
  EXPECT_GT(seen.keyLengths["/data/keyed"], plain.size() - 1);
  EXPECT_EQ(seen.order, "IDE");

  struct Case {
    const char* what;
    std::vector<std::string> switches;
    uint32_t startCode;
  } cases[] = {
      {"a session without a session key", {"--auth", "off"}, 0xC5},
      {"a server without logical grouping sends BackInsNorm", {"--funcmap", "F77ABF6EF690"}, 0x8F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The session goes before the server it is connected to. The new server opens the same data
    // directory, so the keyed object stored above is still there to restore.
    sess.reset();
    server->stop();
    server = std::make_unique<serve_test::ServerProcess>(dataDir);
    ASSERT_TRUE(server->start(c.switches));
    // Without authentication the session is opened and signed on step by step here, and the
    // sign-on result has to be read before the first request is sent.
    if (c.switches[0] == "--auth") {
      sess = open(*server);
      ASSERT_NE(sess, nullptr);
      ASSERT_EQ(signOn(sess.get(), "ALPHA"), 0);
      nfDate last;
      ASSERT_EQ(cuGetAuthResult(sess.get(), &last), 0);
    } else {
      sess = reconnect();
      ASSERT_NE(sess, nullptr);
    }
    // Asks for everything directly under /data/, so the withheld object shares its stream with
    // ordinary ones. The keyed object must come last, as the checks on the last start code and the
    // last two order letters rely on it.
    ASSERT_EQ(request(sess.get(), kNqrNew, restartOptions(), kBlock, nullptr, "/data/", "/*"), 0);
    seen = restorer(sess.get()).run();
    ASSERT_EQ(seen.end, 0);
    ASSERT_EQ(seen.objects.back(), "/data/keyed");
    EXPECT_EQ(seen.startCodes.back(), c.startCode);
    // The object is announced and ended with reason 40, with no key and no data between, while
    // a.txt still ends with 0.
    EXPECT_EQ(seen.endReasons["/data/keyed"], 40);
    EXPECT_EQ(seen.keyLengths["/data/keyed"], 0u);
    EXPECT_EQ(seen.order.substr(seen.order.size() - 2), "IE");
    EXPECT_EQ(seen.endReasons["/data/a.txt"], 0);
    EXPECT_NE(log().find("has a client key that cannot travel"), std::string::npos);
  }
}

TEST_F(NqrMedia, ASplitStreamSendsEachObjectOnceOverItsSessions) {
  backUpThenServe(6, {"--volumes", "3", "--nqr-paths", "2"});
  {
    SCOPED_TRACE("a stream left alone sends them all");
    sess = reconnect();
    ASSERT_NE(sess, nullptr);
    // A mountWait of 2 keeps mount questions out of the stream, so only the split affects its
    // order.
    ASSERT_EQ(request(sess.get(), kNqrNew, restartOptions(0, 2)), 0);
    Seen seen = restorer(sess.get()).run();
    ASSERT_EQ(seen.end, 0);
    // Offered again at its second volume, after which it waits (bounded)
    // for a further stream before it goes on alone.
    EXPECT_EQ(seen.objectInfos, 2);
    EXPECT_NE(log().find("no further stream of the split came"), std::string::npos);
    EXPECT_EQ(seen.lanPath, 2);
    // Right after the first object.
    EXPECT_EQ(seen.order.find('R'), seen.order.find('E') + 1) << seen.order;
    EXPECT_EQ(seen.objects.size(), tree.size());
  }
  // The first stream waits at its second object's confirm while a second
  // session joins with the stamp; it takes the volumes not yet claimed.
  sess = reconnect();
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(request(sess.get(), kNqrNew, restartOptions(1, 2)), 0);
  nqr_test::Restorer first = restorer(sess.get());
  // Makes run() return with -3 at the repeated offer, with one object received and the stream
  // still open. The stamp seen so far is what the second session needs to join.
  first.stopAtObjectInfo = true;
  Seen head = first.run();
  ASSERT_EQ(head.rc, -3);
  ASSERT_EQ(head.objects.size(), 1u);
  serve_test::SessionPtr other = reconnect();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(request(other.get(), kNqrNew, restartOptions(1, 2), kBlock, &head.stamp), 0);
  nqr_test::Restorer joined = restorer(other.get());
  Seen second = joined.run();
  ASSERT_EQ(second.rc, 0);
  EXPECT_EQ(second.end, 0);
  // A joining stream is not offered further paths itself.
  EXPECT_EQ(second.objectInfos, 0);
  // Picks up the stopped stream where it was left. This result holds only the objects after the
  // stop, so head and rest together are the first session's share.
  Seen rest = first.run();
  ASSERT_EQ(rest.rc, 0);
  EXPECT_EQ(rest.end, 0);
  // Both sessions write into the same tree, and creating a file changes its directory's
  // modification time, so the directories are finished only after both streams have ended and
  // before the listings are compared.
  first.finishDirectories();
  joined.finishDirectories();

  // A multiset keeps duplicates, so an object sent by both sessions fails the comparison just as a
  // missing one does; a plain set would hide it.
  std::multiset<std::string> sent(head.objects.begin(), head.objects.end());
  sent.insert(rest.objects.begin(), rest.objects.end());
  // Without this check the case would also pass if the first session had sent every object alone.
  EXPECT_FALSE(second.objects.empty());
  sent.insert(second.objects.begin(), second.objects.end());
  std::vector<std::string> everything = all();
  EXPECT_EQ(sent, std::multiset<std::string>(everything.begin(), everything.end()));
  EXPECT_EQ(nqr_test::listing(dst), nqr_test::listing(src));
}

}  // namespace
