// The backup-set session manager in process, against a client half driven
// by hand over an in-process connection: the conversation's states,
// sign-on, transactions, the volume questions of the volume session, the
// object-set queries and the no-query restore over file volumes built
// from the records' layouts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/kvd_method.h"
#include "common/core/byte_buffer.h"
#include "common/platform/tape_device.h"
#include "common/verbs/code_sets.h"
#include "common/core/tracked_memory.h"
#include "common/vserver/pvr_session.h"
#include "common/vserver/vs_bset_test_support.h"
#include "common/vserver/vs_in_process_test_support.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vs_session_manager.h"

namespace {

using namespace std::chrono_literals;
using bset_test::Bytes;
using bset_test::Record;
using verb_test::extendedVerb;
using verb_test::shortVerb;

// Gives the low 16 bits of the value, high byte first, so two(0x0105) is the bytes 01 05; higher
// bits are dropped.
Bytes two(uint32_t v) { return Bytes{static_cast<char>(v >> 8), static_cast<char>(v)}; }

// A verb with 8 in byte 2 has the extended header and its code in bytes 4 to 7, high byte first;
// otherwise byte 2 is the code itself. Fewer than four bytes give 0, so the empty answer of a
// timed-out receive matches no expected code.
uint32_t codeOf(const Bytes& v) {
  if (v.size() < 4) return 0;
  if (static_cast<uint8_t>(v[2]) != 8) return static_cast<uint8_t>(v[2]);
  return (static_cast<uint32_t>(static_cast<uint8_t>(v[4])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(v[5])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(v[6])) << 8) | static_cast<uint8_t>(v[7]);
}

// The strings of a classic verb's data area, with their references.
struct Area {
  Bytes data;
  // The offset is taken before the text is appended. If "Linux" goes in first and "NODE1" second,
  // their references are 0,5 and 5,5, and an empty text then gets 10,0 and adds nothing.
  Bytes ref(const Bytes& text) {
    Bytes r = two(static_cast<uint32_t>(data.size())) + two(static_cast<uint32_t>(text.size()));
    data += text;
    return r;
  }
};

Bytes identify() { return shortVerb(0x1D, ""); }
Bytes ping() { return shortVerb(0x18, ""); }
Bytes signOn(const Bytes& node) {
  Area a;
  // C++ leaves the order in which the operands of + are evaluated open, so the texts may enter the
  // area in another order than written. That is harmless, since each reference carries its own
  // offset.
  Bytes body = Bytes(1, 1) + a.ref("Linux") + Bytes(1, 1) + Bytes(1, 0) + a.ref(node) +
               a.ref("") + Bytes(1, 0) + a.ref("") + "*?" + Bytes(16, '\0');
  // The area is appended in a statement of its own, after the body is complete: inside the body's
  // expression a.data could be read before the ref calls have filled it.
  return shortVerb(0x1A, body + a.data);
}
Bytes signOnEnhanced(const Bytes& user) {
  Area a;
  Bytes body = two(8) + two(1) + two(0) + two(0) + a.ref("") + Bytes(1, 1) + a.ref(user) +
               two(0) + two(0) + Bytes(8, '\0');
  return shortVerb(0x1B, body + a.data);
}
Bytes beginTxn() { return shortVerb(0x12, ""); }
Bytes endTxn() { return shortVerb(0x13, Bytes{1, 0}); }
Bytes signOff() { return shortVerb(0x14, ""); }
Bytes fsQuery(const Bytes& node, const Bytes& fs) {
  Area a;
  Bytes body = a.ref(node) + a.ref(fs) + a.ref("SET1") + Bytes(1, 1) + Bytes(1, 0) +
               Bytes(31, '\0');
  return shortVerb(0xBA, body + a.data);
}
// The u8 and ref calls name the field's position first and then its value. The text fields are the
// node, the file space, and the high and low parts of the path, which the manager combines into
// one filter.
Bytes noQueryRestore(const Bytes& node, const Bytes& fs, const Bytes& hl, const Bytes& ll,
                     uint8_t dataType = 0) {
  return Record(0x1600, 105)
      .u8(12, 2)
      .ref(21, "SET1")
      .ref(26, node)
      .u8(34, 5)
      .ref(35, fs)
      .ref(39, hl)
      .ref(43, ll)
      .u8(69, dataType);
}
// The type tells the server how to open the name: 1, the default, for an ordinary file, and 2 for
// a tape.
Bytes volumeInfoResp(const Bytes& name, uint8_t type = 1) {
  return Record(0x10001, 38).u8(12, 2).u8(13, type).ref(18, Bytes(16, '\0')).ref(14, name);
}
// The tests send 1 to go on to the next volume and 2 to decline it.
Bytes confirmRespNum(uint8_t resp) { return shortVerb(0x56, Bytes(1, resp) + two(0)); }
Bytes endTxnResp() { return shortVerb(0x54, Bytes{1, 0}); }

// The server half runs smExecuteSession on its own thread while the test body plays the client,
// one verb at a time. Verbs must be received in exactly the order the server sends them: one left
// unread is taken for the answer to the next step.
class SessionManager : public ::testing::Test, public vs_test::InProcessPair {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/vs_bset_XXXXXX";
    dir = mkdtemp(pattern);
    openPair("VS_BsetTestMode");
    // A fatal assertion inside openPair only leaves openPair, so the failure is checked here
    // before the thread is started on a session that may not exist.
    if (HasFatalFailure()) return;
    running = std::async(std::launch::async, [this] { return manager.smExecuteSession(sess.get()); });
  }
  void TearDown() override {
    // The future is still valid only when the test never called get, for instance after a failed
    // assertion. The server may then be waiting for a verb that will not come, so the connection
    // is aborted to make it return.
    if (running.valid() && running.wait_for(0s) != std::future_status::ready) KvdAbort(&client);
    if (running.valid()) {
      EXPECT_EQ(running.wait_for(20s), std::future_status::ready);
    }
    // The pair is closed after the wait for the server thread, because that thread works on the
    // session and the connection.
    closePair(20s);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string volume(const std::string& name, const Bytes& content) {
    std::string p = dir + "/" + name;
    // The stream is a temporary that is closed at the end of this statement, so the whole content
    // is in the file before its path can reach the server. Zero bytes in the content are written
    // like others.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // The ASSERT lines leave only this helper; the test goes on after a failure here and then
  // usually fails at its next receive. The verb has to fit into the buffer that comGetBuff hands
  // out.
  void send(const Bytes& verb) {
    uint8_t* b = comGetBuff(&client);
    ASSERT_NE(b, nullptr);
    memcpy(b, verb.data(), verb.size());
    ASSERT_EQ(KvdWrite(&client, b, static_cast<uint32_t>(verb.size())), 0);
  }
  // The server's next verb, waited for at most 20 s ("" when none came).
  Bytes receive() {
    // KvdRecvBuff blocks without a limit, so it runs on a second thread and the test thread waits
    // for that one with a time limit.
    auto next = std::async(std::launch::async, [this] {
      uint8_t* back = nullptr;
      if (KvdRecvBuff(&client, &back) != 0 || back == nullptr) return Bytes();
      // The extended header has a 32-bit length in bytes 8 to 11, the short one a 16-bit length in
      // bytes 0 and 1, both high byte first: 01 2C is 300 bytes. The length counts the header too,
      // as the copy starts at byte 0.
      uint32_t length = back[2] == 8 ? (static_cast<uint32_t>(back[8]) << 24) |
                                           (static_cast<uint32_t>(back[9]) << 16) |
                                           (static_cast<uint32_t>(back[10]) << 8) | back[11]
                                     : (static_cast<uint32_t>(back[0]) << 8) | back[1];
      // The verb is copied out before the buffer is given back, since the buffer is not ours to
      // read after comRetBuff.
      Bytes verb(reinterpret_cast<const char*>(back), length);
      clientCell = nullptr;
      comRetBuff(&client, back);
      return verb;
    });
    if (next.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "no answer in 20 s";
      // The abort ends the blocked receive, and the wait lets the helper thread finish before this
      // method returns, as it still uses the client connection.
      KvdAbort(&client);
      next.wait();
      return Bytes();
    }
    return next.get();
  }
  uint32_t receiveCode() { return codeOf(receive()); }
  // Takes the conversation from state 0 to state 2. Both sign-on verbs are sent before an answer
  // is read; the answers then come in order as 0x1F, 0x1C and the authentication result, whose
  // code the caller passes as auth.
  void signOnAs(const Bytes& node, const Bytes& user, uint32_t auth) {
    send(identify());
    ASSERT_EQ(receiveCode(), 0x1Eu);
    send(signOn(node));
    send(signOnEnhanced(user));
    EXPECT_EQ(receiveCode(), 0x1Fu);
    EXPECT_EQ(receiveCode(), 0x1Cu);
    Bytes result = receive();
    EXPECT_EQ(codeOf(result), auth);
    // The two kinds of result hold the checked value 1 at different places: byte 11 in the plain
    // one, byte 18 in the extended one.
    if (auth == 0x11) {
      EXPECT_EQ(static_cast<uint8_t>(result[11]), 1);
    }
    if (auth == 0x3B) {
      EXPECT_EQ(static_cast<uint8_t>(result[18]), 1);
    }
  }
  // Answers the volume question that must come next.
  void answerVolume(const std::string& path, uint8_t order, uint8_t number) {
    Bytes q = receive();
    ASSERT_EQ(codeOf(q), 0x10000u);
    EXPECT_EQ(static_cast<uint8_t>(q[13]), order);
    EXPECT_EQ(static_cast<uint8_t>(q[14]), number);
    send(volumeInfoResp(path));
  }
  void confirm(uint8_t resp) {
    ASSERT_EQ(receiveCode(), 0x09u);
    send(confirmRespNum(resp));
  }
  // The EndTxn that must come next: its vote and reason.
  std::pair<int, int> endOfTxn() {
    Bytes v = receive();
    EXPECT_EQ(codeOf(v), 0x13u);
    // The pair -1, -1 cannot equal an expected result, because real votes and reasons are bytes
    // from 0 to 255.
    if (v.size() < 6) return {-1, -1};
    return {static_cast<uint8_t>(v[4]), static_cast<uint8_t>(v[5])};
  }
  // Has to be the last step of a conversation. The get call leaves the future invalid, which tells
  // TearDown that there is no thread left to wait for.
  int finish() {
    send(signOff());
    EXPECT_EQ(running.wait_for(20s), std::future_status::ready);
    return running.get();
  }

  DccVirtualServerSessionManager manager;
  // Declared after manager and therefore destroyed before it. The destructor of a future made by
  // std::async waits for its thread, so the manager outlives the thread that runs in it.
  std::future<int> running;
  std::string dir;
};

TEST_F(SessionManager, ASignOnBeforeIdentifyEndsTheConversationWith113) {
  send(ping());
  EXPECT_EQ(receiveCode(), 0x18u) << "a Ping is answered in the start state";
  send(signOn("NODE1"));
  // The server ends by itself here, so the result is read directly; finish would send a SignOff to
  // a conversation that is already over.
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(running.get(), 113);
}

TEST_F(SessionManager, EqualNamesGetTheExtendedAuthenticationResult) {
  signOnAs("NODE1", "NODE1", 0x3B);
  send(beginTxn());
  send(endTxn());
  EXPECT_EQ(endOfTxn(), std::make_pair(1, 0));
  EXPECT_EQ(finish(), 0);
}

TEST_F(SessionManager, ASignOnEnhancedWithoutAUserIsTheNodesOwn) {
  // The empty user travels as a reference of length 0 and gets the same extended result, 0x3B, as
  // a user equal to the node name.
  signOnAs("NODE1", "", 0x3B);
  EXPECT_EQ(finish(), 0);
}

TEST_F(SessionManager, DifferentNamesGetThePlainAuthenticationResult) {
  signOnAs("NODE1", "root", 0x11);
  send(ping());
  EXPECT_EQ(receiveCode(), 0x18u);
  EXPECT_EQ(finish(), 0);
}

TEST_F(SessionManager, AVerbOutsideItsStateAndOutsideATransactionIs113) {
  signOnAs("NODE1", "NODE1", 0x3B);
  // Identify belongs to state 0, while the sign-on has already moved the conversation to state 2.
  send(identify());
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(running.get(), 113);
}

// The file-space answers of one query, the first one (the delimiter alone)
// left out; the EndTxn that ends them.
std::vector<Bytes> fileSpacesUntilEnd(SessionManager* c, std::pair<int, int>* end) {
  std::vector<Bytes> names;
  Bytes first = c->receive();
  EXPECT_EQ(codeOf(first), 0xB5u);
  if (first.size() >= 76) {
    EXPECT_EQ(first[20], '\\') << "the delimiter alone";
    EXPECT_EQ(first.substr(4, 4), Bytes(4, '\0')) << "no name";
  }
  // The limit stops the loop if the server keeps sending file spaces. A timeout also ends it,
  // because the empty verb has code 0 and not 0xB5.
  for (int i = 0; i < 50; ++i) {
    Bytes v = c->receive();
    if (codeOf(v) != 0xB5) {
      EXPECT_EQ(codeOf(v), 0x13u);
      // The pair stays as the caller set it when the last verb is too short, which is why callers
      // start with -1, -1.
      if (v.size() >= 6) *end = {static_cast<uint8_t>(v[4]), static_cast<uint8_t>(v[5])};
      break;
    }
    // Bytes 4 to 7 are the reference of the name, counted from the data area at byte 76. With
    // offset 0 and length 3 the name is the three bytes from 76 on, such as "/fx".
    uint16_t off = (static_cast<uint8_t>(v[4]) << 8) | static_cast<uint8_t>(v[5]);
    uint16_t len = (static_cast<uint8_t>(v[6]) << 8) | static_cast<uint8_t>(v[7]);
    names.push_back(v.substr(76 + off, len));
  }
  return names;
}

TEST_F(SessionManager, FileSpaceQueryListsTheNonUnicodeFileSpacesAndAsksForVolume1Once) {
  // The /wide record lies between the two others, so the expected list also shows that the scan
  // goes on after a record it leaves out. The records from the object onwards give no answers.
  const std::string v1 = volume(
      "set1", bset_test::objectSetInsNorm("NODE1") + bset_test::fileSpaceRecord("/fx") +
                  bset_test::fileSpaceRecord("/wide", "EXT4", 2, 0x7000) +
                  bset_test::fileSpaceRecord("/fy") +
                  bset_test::objectRecord("/fx", "/d", "/f") + bset_test::framedData("x") +
                  bset_test::endFramedData() + bset_test::tocEntry("/fx") + bset_test::tocIndex());
  signOnAs("NODE1", "NODE1", 0x3B);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    send(beginTxn());
    send(fsQuery("NODE1", "*"));
    // The second query rewinds volume 1: no question.
    if (round == 0) answerVolume(v1, 1, 1);
    std::pair<int, int> end{-1, -1};
    EXPECT_EQ(fileSpacesUntilEnd(this, &end), (std::vector<Bytes>{"/fx", "/fy"}));
    EXPECT_EQ(end, std::make_pair(1, 0));
  }
  send(beginTxn());
  // Volume 1 is still mounted, so no volume question is answered here either. If one came, it
  // would fail the check for 0xB5 on the first answer.
  send(fsQuery("NODE1", "/fy"));
  std::pair<int, int> end{-1, -1};
  EXPECT_EQ(fileSpacesUntilEnd(this, &end), (std::vector<Bytes>{"/fy"}));
  // A volume of one set (version 1) holds the set whatever name is asked.
  send(beginTxn());
  send(fsQuery("SOMEONE", "*"));
  EXPECT_EQ(fileSpacesUntilEnd(this, &end), (std::vector<Bytes>{"/fx", "/fy"}));
  EXPECT_EQ(finish(), 0);
}

TEST_F(SessionManager, FileSpaceQueryAnswersWhatIsNotThere) {
  // A volume that was found stays mounted for the next request; the others
  // are released and asked for again.
  struct Case {
    const char* name;
    Bytes volume;
    Bytes node;
    std::pair<int, int> end;
    bool firstAnswer;
  } cases[] = {
      {"a set not on a volume of two sets",
       bset_test::objectSetInsNorm("A", 2) + bset_test::fileSpaceRecord("/fx") +
           bset_test::tocEntry("/fx") + bset_test::tocIndex() + bset_test::objectSetInsNorm("B", 2) +
           bset_test::tocIndex() + bset_test::mtoc("A") + bset_test::mtocIndex(),
       "C", {2, 42}, false},
      {"a first record that is no set header",
       bset_test::objectRecord("/fx", "/d", "/f") + bset_test::tocIndex(), "NODE1", {2, 253},
       false},
      {"no file-space record", bset_test::objectSetInsNorm("NODE1") +
                                   bset_test::objectRecord("/fx", "/d", "/f") +
                                   bset_test::tocIndex(),
       "NODE1", {2, 2}, true},
  };
  signOnAs("NODE1", "NODE1", 0x3B);
  int n = 0;
  // The order of the cases matters: each one expects a volume question, and after a volume on
  // which the set was found there is none. The case that finds its set must therefore stay last.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = volume("v" + std::to_string(n++), c.volume);
    send(beginTxn());
    send(fsQuery(c.node, "*"));
    answerVolume(path, 1, 1);
    if (c.firstAnswer) {
      std::pair<int, int> end{-1, -1};
      EXPECT_TRUE(fileSpacesUntilEnd(this, &end).empty());
      EXPECT_EQ(end, c.end);
    } else {
      EXPECT_EQ(endOfTxn(), c.end);
    }
  }
  EXPECT_EQ(finish(), 0);
}

// A record the scan meets that is no verb: without the magic, with a length
// below its own header, or longer than the 1 MiB buffer. The set's header
// was found; the scan ends with 49 (reason 1) after the first answer.
class SessionManagerBadRecords : public SessionManager,
                                 public ::testing::WithParamInterface<int> {};

TEST_P(SessionManagerBadRecords, EndTheScanWith49) {
  Bytes bad = bset_test::fileSpaceRecord("/fy");
  // The length is in bytes 8 to 11. A value of 8 is less than the 12 bytes of the extended header,
  // and 00 20 00 00 is 2097152, twice the 1048576 bytes of the buffer.
  switch (GetParam()) {
    case 0:
      bad[3] = 0x5A;  // no magic
      break;
    case 1:
      bad.replace(8, 4, Bytes{0, 0, 0, 8});  // below the extended header
      break;
    default:
      bad.replace(8, 4, Bytes{0, 0x20, 0, 0});  // 2 MiB
      break;
  }
  const std::string path = volume("bad", bset_test::objectSetInsNorm("NODE1") +
                                             bset_test::fileSpaceRecord("/fx") + bad +
                                             Bytes(64, '\0'));
  signOnAs("NODE1", "NODE1", 0x3B);
  send(beginTxn());
  send(fsQuery("NODE1", "*"));
  answerVolume(path, 1, 1);
  std::pair<int, int> end{-1, -1};
  EXPECT_EQ(fileSpacesUntilEnd(this, &end), std::vector<Bytes>{"/fx"});
  // The result 49 has no reason byte of its own, so RcToAbortCode turns it into the general reason
  // 1, sent with vote 2.
  EXPECT_EQ(end, std::make_pair(2, 1));
  EXPECT_EQ(finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(NoMagicShortAndLong, SessionManagerBadRecords, ::testing::Values(0, 1, 2));

TEST(PvrSession, WritingIsNotSupported) {
  DccPvrSession pvr(nullptr);
  DFccBuffer buffer(16);
  EXPECT_EQ(pvr.writeVerb(&buffer), -1);
}

// The no-query restore's stream up to its end: the records, the EndTxn
// (answered), the end verb's reason.
struct Stream {
  std::vector<Bytes> records;
  std::pair<int, int> endTxn{-1, -1};
  int reason = -1;
};
Stream restoreStream(SessionManager* c) {
  Stream s;
  // The limit of 200 verbs and the check for an empty one keep a faulty server from holding the
  // test in this loop.
  for (int i = 0; i < 200; ++i) {
    Bytes v = c->receive();
    if (v.empty()) break;
    if (codeOf(v) == 0x13) {
      s.endTxn = {static_cast<uint8_t>(v[4]), static_cast<uint8_t>(v[5])};
      // The EndTxn is answered before the end verb is awaited. If a verb is missing or too short,
      // reason stays at -1, which no byte can equal.
      c->send(endTxnResp());
      Bytes end = c->receive();
      EXPECT_EQ(codeOf(end), 0x1700u);
      if (end.size() > 12) s.reason = static_cast<uint8_t>(end[12]);
      break;
    }
    s.records.push_back(v);
  }
  return s;
}

TEST_F(SessionManager, NoQueryRestoreSendsTheSelectedFilesWithAllTheirData) {
  const Bytes header = bset_test::objectSetInsNorm("NODE1");
  const Bytes fs = bset_test::fileSpaceRecord("/fx");
  const Bytes a = bset_test::objectRecord("/fx", "/dir", "/a");
  const Bytes b = bset_test::objectRecord("/fx", "/other", "/b");
  const Bytes c = bset_test::objectRecord("/fx", "/dir/sub", "/c");
  const Bytes a1 = bset_test::framedData("a-one", 1), a2 = bset_test::framedData("a-two", 1);
  const Bytes b1 = bset_test::framedData("b-one", 2), c1 = bset_test::framedData("c-one", 3);
  const Bytes path = volume(
      "set1", header + fs + a + a1 + a2 + bset_test::endFramedData(1) + b + b1 +
                  bset_test::endFramedData(2) + c + c1 + bset_test::endFramedData(3) +
                  bset_test::tocEntry("/fx") + bset_test::tocIndex());
  signOnAs("NODE1", "NODE1", 0x3B);
  // "*", "/fx/dir/*", "*": the filter /fx/dir/.../* (every file below
  // /fx/dir).
  send(noQueryRestore("NODE1", "*", "/fx/dir/*", "*"));
  answerVolume(path, 1, 1);
  Stream s = restoreStream(this);
  EXPECT_EQ(s.records, (std::vector<Bytes>{header, fs, a, a1, a2, bset_test::endFramedData(1), c,
                                           c1, bset_test::endFramedData(3)}));
  EXPECT_EQ(s.endTxn, std::make_pair(1, 0));
  EXPECT_EQ(s.reason, 0);
  EXPECT_EQ(finish(), 0);
}

TEST_F(SessionManager, ASetOfAnUplevelServerIsRefusedAfterItsHeader) {
  // The last argument is 7, where the set for node B in the next test is built with 6 and
  // accepted. The header still reaches the client; the file space behind it does not.
  const Bytes header = bset_test::objectSetInsNorm("NODE1", 1, 7);
  const std::string path = volume("set1", header + bset_test::fileSpaceRecord("/fx") +
                                              bset_test::tocIndex());
  signOnAs("NODE1", "NODE1", 0x3B);
  send(noQueryRestore("NODE1", "*", "/*", "*"));
  answerVolume(path, 1, 1);
  Stream s = restoreStream(this);
  EXPECT_EQ(s.records, std::vector<Bytes>{header});
  EXPECT_EQ(s.endTxn, std::make_pair(2, 1));
  EXPECT_EQ(s.reason, 1);
  EXPECT_EQ(finish(), 0);
}

TEST_F(SessionManager, OnAVolumeOfTwoSetsTheSecondIsFoundByItsNode) {
  const Bytes headerB = bset_test::objectSetInsNorm("B", 2, 6, 1);
  const Bytes fsB = bset_test::fileSpaceRecord("/fb");
  const std::string path = volume(
      "sets", bset_test::objectSetInsNorm("A", 2) + bset_test::fileSpaceRecord("/fa") +
                  bset_test::objectRecord("/fa", "/d", "/f") + bset_test::framedData("x") +
                  bset_test::endFramedData() + bset_test::tocEntry("/fa") +
                  bset_test::tocIndex() + headerB + fsB + bset_test::tocEntry("/fb") +
                  bset_test::tocIndex() + bset_test::mtoc("A") + bset_test::mtocIndex());
  signOnAs("NODE1", "NODE1", 0x3B);
  // The server has to pass over all records of set A, its table of contents included, before it
  // reaches the header for node B. None of them may show up in the stream.
  send(noQueryRestore("B", "*", "/*", "*", 0xFF));
  answerVolume(path, 1, 1);
  Stream s = restoreStream(this);
  EXPECT_EQ(s.records, (std::vector<Bytes>{headerB, fsB}));
  EXPECT_EQ(s.reason, 0);
  EXPECT_EQ(finish(), 0);
}

TEST_F(SessionManager, AVerbContinuingOnVolume2ComesWholeAfterTheClientConfirmsIt) {
  const Bytes header = bset_test::objectSetInsNorm("NODE1");
  const Bytes fs = bset_test::fileSpaceRecord("/fx");
  const Bytes a = bset_test::objectRecord("/fx", "/dir", "/a");
  const Bytes data = bset_test::framedData(Bytes(3000, 'z'));
  const Bytes whole = header + fs + a + data + bset_test::endFramedData() +
                      bset_test::tocEntry("/fx") + bset_test::tocIndex();
  // Volume 1 ends 1000 bytes into the FramedData record, and volume 2 starts with the next byte of
  // that record, without a header of its own.
  const size_t cut = header.size() + fs.size() + a.size() + 1000;  // inside the FramedData
  const std::string v1 = volume("set1", whole.substr(0, cut));
  const std::string v2 = volume("set1.2", whole.substr(cut));
  signOnAs("NODE1", "NODE1", 0x3B);
  send(noQueryRestore("NODE1", "/fx", "/dir/", "*"));
  answerVolume(v1, 1, 1);
  // The header, the file space and the object come before the question.
  for (const Bytes& expected : {header, fs, a}) EXPECT_EQ(receive(), expected);
  confirm(1);
  answerVolume(v2, 2, 2);
  Stream s = restoreStream(this);
  // An ASSERT, since the next line reads the first element and must not run on an empty vector.
  ASSERT_GE(s.records.size(), 1u);
  EXPECT_EQ(s.records[0], data) << "the record whole";
  EXPECT_EQ(s.reason, 0);

  // Volume 1 asked again after volume 2: released, asked for, mounted.
  send(beginTxn());
  send(fsQuery("NODE1", "*"));
  answerVolume(v1, 1, 1);
  std::pair<int, int> end{-1, -1};
  EXPECT_EQ(fileSpacesUntilEnd(this, &end), std::vector<Bytes>{"/fx"});
  EXPECT_EQ(finish(), 0);
}

TEST_F(SessionManager, ADeclinedOrTruncatedNextVolumeEndsTheRestoreWithoutAHang) {
  const Bytes header = bset_test::objectSetInsNorm("NODE1");
  const Bytes fs = bset_test::fileSpaceRecord("/fx");
  const Bytes a = bset_test::objectRecord("/fx", "/dir", "/a");
  const Bytes whole = header + fs + a + bset_test::framedData(Bytes(3000, 'z')) +
                      bset_test::endFramedData() + bset_test::tocIndex();
  const size_t cut = header.size() + fs.size() + a.size() + 1000;
  const std::string v1 = volume("set1", whole.substr(0, cut));
  // The second volume ends inside the record it continues.
  const std::string v2 = volume("set1.2", whole.substr(cut, 500));
  signOnAs("NODE1", "NODE1", 0x3B);
  // The client declines volume 2: reason 3.
  send(noQueryRestore("NODE1", "/fx", "/dir/", "*"));
  answerVolume(v1, 1, 1);
  for (int i = 0; i < 3; ++i) receive();
  confirm(2);
  Stream s = restoreStream(this);
  EXPECT_TRUE(s.records.empty());
  // Declining gives the result 101, which RcToAbortCode turns into reason 3. The EndTxn and the
  // end verb both carry it.
  EXPECT_EQ(s.endTxn, std::make_pair(2, 3));
  EXPECT_EQ(s.reason, 3);

  // A truncated volume 2: volume 3 is asked for, the client declines it.
  send(noQueryRestore("NODE1", "/fx", "/dir/", "*"));
  // The question for volume 1 comes again, as the declined restore did not leave it mounted.
  answerVolume(v1, 1, 1);
  for (int i = 0; i < 3; ++i) receive();
  confirm(1);
  answerVolume(v2, 2, 2);
  confirm(2);
  s = restoreStream(this);
  EXPECT_EQ(s.endTxn, std::make_pair(2, 3));
  EXPECT_EQ(finish(), 0);
}

// A volume on a tape (the tape layer's fake): the client's answer names
// volume type 2; the labels are read, then the records from blocks of 4 KiB.
TEST_F(SessionManager, ATapeVolumeIsReadBehindItsLabels) {
  // Four bytes, high byte first. The fake tape's file holds this length in front of each block,
  // labels included.
  auto word = [](uint32_t v) {
    return Bytes{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                 static_cast<char>(v)};
  };
  auto label = [&](std::string text) {
    text.resize(80, ' ');
    Bytes out;
    // The loop variable is unsigned because it is the index into the translation table; a plain
    // char may be negative. The text is padded to 80 characters first, so the padding is
    // translated as well.
    for (unsigned char c : text) out += static_cast<char>(asciitoebcdic[c]);
    return word(80) + out;
  };
  const Bytes records = bset_test::objectSetInsNorm("NODE1") + bset_test::fileSpaceRecord("/fx") +
                        bset_test::objectRecord("/fx", "/d", "/f") +
                        bset_test::framedData(Bytes(9000, 'q')) + bset_test::endFramedData() +
                        bset_test::tocEntry("/fx") + bset_test::tocIndex();
  Bytes tape = label("VOL1BSET01") + label("HDR1") + label("HDR2F04096") + label("UHL1");
  // Cuts the records into blocks without regard to where a record ends. The 9000-byte payload
  // alone fills more than two blocks, so the reader has to join a record from several. The last
  // block is shorter, and min gives its true length.
  for (size_t at = 0; at < records.size(); at += 4096)
    tape += word(static_cast<uint32_t>(std::min<size_t>(4096, records.size() - at))) +
            records.substr(at, 4096);
  const std::string path = volume("tape0", tape);
  // Has to be switched on before the server opens the volume, and off again at the end so that
  // later tests do not get the fake.
  platform::setFakeTape(true);
  signOnAs("NODE1", "NODE1", 0x3B);
  send(beginTxn());
  send(fsQuery("NODE1", "*"));
  Bytes q = receive();
  ASSERT_EQ(codeOf(q), 0x10000u);
  // Sent by hand, because answerVolume replies with the default type 1.
  send(volumeInfoResp(path, 2));
  std::pair<int, int> end{-1, -1};
  EXPECT_EQ(fileSpacesUntilEnd(this, &end), std::vector<Bytes>{"/fx"});
  EXPECT_EQ(end, std::make_pair(1, 0));
  EXPECT_EQ(finish(), 0);
  // Checked after finish, because a volume on which the set was found stays mounted until the
  // conversation ends.
  EXPECT_EQ(platform::fakeTapeOpenCount(), 0) << "the volume was released";
  platform::setFakeTape(false);
}

// ---- Without a conversation -----------------------------------------------------

TEST(SessionManagerRules, AbortCodesOfResults) {
  // The results 2, 42 and 253 are passed on unchanged and 101 becomes 3. One group of codes, such
  // as 109 and 4203, becomes 43, while 136, 4208 and 4218 end up as 1.
  struct Case {
    int rc, abort;
  } cases[] = {{0, 0},    {2, 2},     {42, 42},   {101, 3},   {109, 43},  {114, 43},
               {253, 253}, {4203, 43}, {4207, 43}, {4208, 1},  {4210, 43}, {4218, 1},
               {136, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(DccVirtualServerSessionManager::RcToAbortCode(c.rc), c.abort) << c.rc;
}

TEST(SessionManagerRules, FiltersKeepOneOfEachAndTheNewestDecides) {
  filterItem_t* head = nullptr;
  ASSERT_EQ(DccVirtualServerSessionManager::AddFilterItem(&head, L"/fx/dir/.../*", 1), 0);
  ASSERT_EQ(DccVirtualServerSessionManager::AddFilterItem(&head, L"/fx/dir/.../*", 1), 0);
  int items = 0;
  for (filterItem_t* i = head; i != nullptr; i = i->next) ++items;
  EXPECT_EQ(items, 1);
  struct Case {
    const char* name;
    int want;
  } cases[] = {{"/fx/dir/a", 1}, {"/fx/dir/sub/c", 1}, {"/fx/other/b", 0}, {"/fy/dir/a", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(DccVirtualServerSessionManager::WantObject(head, c.name), c.want) << c.name;
  // Mode 2 excludes. The new item stands at the head and matches /fx/dir/sub/c, so that name is
  // refused although the older item includes it; /fx/dir/a does not match it and falls through to
  // the older one.
  ASSERT_EQ(DccVirtualServerSessionManager::AddFilterItem(&head, L"/fx/dir/sub/*", 2), 0);
  EXPECT_EQ(DccVirtualServerSessionManager::WantObject(head, "/fx/dir/sub/c"), 0);
  EXPECT_EQ(DccVirtualServerSessionManager::WantObject(head, "/fx/dir/a"), 1);
  // An empty list selects nothing, so a caller that wants everything has to add a pattern for it.
  EXPECT_EQ(DccVirtualServerSessionManager::WantObject(nullptr, "/fx/dir/a"), 0);
  // The pattern of the file-space query with "*": every file space.
  filterItem_t* all = nullptr;
  ASSERT_EQ(DccVirtualServerSessionManager::AddFilterItem(&all, L"/.../*", 1), 0);
  // The names end with a slash here, so the pattern's last part has to match an empty text.
  EXPECT_EQ(DccVirtualServerSessionManager::WantObject(all, "/fx/"), 1);
  EXPECT_EQ(DccVirtualServerSessionManager::WantObject(all, "/home/data/"), 1);
  for (filterItem_t* list : {head, all}) {
    while (list != nullptr) {
      // The link is read before the item is freed. The pattern text in rawForm is a separate
      // allocation and goes first, as its pointer is lost with the item.
      filterItem_t* next = list->next;
      vltFree(list->rawForm, __FILE__, __LINE__);
      vltFree(list, __FILE__, __LINE__);
      list = next;
    }
  }
}

}  // namespace
