// The no-query restore requests, the restartable-restore list and its cancel
// against a raw verb peer on loopback: bytes laid out from the verb tables
// (one row per capability combination), the qualifier's names, the readers
// fed hand-built answers, and the refusals, which send nothing.
#include "common/verbs/restore_verbs.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/files/file_spec.h"
#include "common/messages/trace_classes.h"
#include "common/verbs/backup_verbs_test_support.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_call_test_support.h"

namespace {

using backup_verbs_test::four;
using backup_verbs_test::Layout;
using backup_verbs_test::SpecPtr;
using backup_verbs_test::two;
using verb_call_test::expectNothingMoreSent;
using verb_call_test::sentVerb;
using verb_session_test::SessionPtr;
using verb_session_test::setServerBits;
using verb_test::Bytes;
using verb_test::extendedVerb;
using verb_test::hex;
using verb_test::shortVerb;
using verb_test::VerbPeer;

// Supplies default names. The expected layouts also count on file space number 7, which the shared
// helper has to set; the qualified call keeps this function from calling itself.
SpecPtr newSpec(const char* fs = "/data", const char* hl = "/data/user", const char* ll = "/a.txt") {
  return backup_verbs_test::newSpec(fs, hl, ll);
}

const Bytes kOptions = "OPTS";
const nfDate kPit = {{0x07, 0xE9}, 3, 4, 5, 6, 7};
const nfDate kStamp = {{0x07, 0xEA}, 1, 2, 3, 4, 5};
// The verbs carry a date as its seven bytes in memory order, so the expected bytes are copied
// straight from the structure.
const Bytes kPitBytes(reinterpret_cast<const char*>(&kPit), 7);
const Bytes kStampBytes(reinterpret_cast<const char*>(&kStamp), 7);

// Takes the date from the library's own routine, so the test does not fix its byte values.
Bytes minusInfinite() {
  nfDate d{};
  dateSetMinusInfinite(&d);
  return Bytes(reinterpret_cast<const char*>(&d), 7);
}

// The two limits have four different bytes each and share none, so a wrong byte order or a swap of
// the two shows up in the comparison.
RestartOpts_t restartOpts() {
  RestartOpts_t o{};
  o.objType = 1;
  o.mountWait = 2;
  o.inclTopDir = 1;
  o.confirmReq = 2;
  o.aclReq = 1;
  o.maxTxnByteLimit = 0x01020304;
  o.minFileSize = 0x0A0B0C0D;
  return o;
}

// Both requests from their tables: s is 0 for NoQueryRestore and 9 for the
// enhanced form; lan says the server has bit 21.
Bytes noQueryRestore(bool enhanced, bool lan, const Bytes& hl = "/data/user/",
                     const Bytes& ll = "a.txt") {
  // Each field() call writes an offset and length into the fixed part and appends the name to the
  // data, so the order of the calls is the order of the data: node, owner, agent if sent,
  // qualifier, options.
  uint32_t s = enhanced ? 9 : 0;
  Layout l(enhanced ? 0x65200 : 83, enhanced ? 91 : 58);
  if (enhanced) l.byte(12, 1);
  l.field(4 + s, "NODE1").word(8 + s, 7).byte(12 + s, 1).field(13 + s, "bob");
  l.put(17 + s, kPitBytes).byte(24 + s, 0).byte(25 + s, 2).byte(26 + s, 1).byte(27 + s, 2);
  if (lan) {
    l.byte(46 + s, 3).put(47 + s, kStampBytes).field(54 + s, "STA1");
  }
  // qualifierStart is the size of the data so far, so it must be taken before the names are
  // appended: 8 behind NODE1 and bob, 12 when STA1 lies between.
  l.put(28 + s, two(1)).put(30 + s, two(static_cast<uint32_t>(l.data.size())));
  l.byte(32 + s, 1).byte(33 + s, 1).word(34 + s, 0x01020304).word(38 + s, 0x0A0B0C0D);
  // The default qualifier takes 2 + 11 + 2 + 5 = 20 bytes, which puts the options at offset 28, or
  // at 32 with the agent name.
  l.data += two(static_cast<uint32_t>(hl.size())) + hl + two(static_cast<uint32_t>(ll.size())) + ll;
  l.field(42 + s, kOptions);
  return l.verb();
}

// Where the qualifier's two names lie in a sent request.
struct Qualifier {
  Bytes hl, ll, rest;
};
// Works only on the two NoQueryRestore forms. It follows qualifierStart to the path's length,
// steps over the path to the file name's length, and keeps what lies behind as rest.
Qualifier qualifierOf(const Bytes& verb) {
  // A third byte of 8 marks the extended header; in the short form that byte is the verb number,
  // here 83.
  bool enhanced = static_cast<uint8_t>(verb[2]) == 8;
  size_t s = enhanced ? 9 : 0;
  size_t data = enhanced ? 91 : 58;
  size_t at = data + ((static_cast<uint8_t>(verb[30 + s]) << 8) | static_cast<uint8_t>(verb[31 + s]));
  // Lengths go high byte first: 0x01 0x2C is 300.
  auto len = [&](size_t p) {
    return (static_cast<uint8_t>(verb[p]) << 8) | static_cast<uint8_t>(verb[p + 1]);
  };
  Qualifier q;
  size_t hlLength = len(at);
  q.hl = verb.substr(at + 2, hlLength);
  size_t llAt = at + 2 + hlLength;
  size_t llLength = len(llAt);
  q.ll = verb.substr(llAt + 2, llLength);
  q.rest = verb.substr(llAt + 2 + llLength);
  return q;
}

class RestoreVerbs : public backup_verbs_test::BackupVerbCase {
 protected:
  SessionPtr open(VerbPeer& peer, std::initializer_list<int> bits) {
    return connectWithBits(peer, bits);
  }
  // Passes the LAN-free values whatever the server's bits are, so a test sees whether the builder
  // drops them. A null stamp asks for the builder's own default date.
  int request(Sess_o* sess, fileSpec_t* spec, const nfDate* stamp = &kStamp,
              const Bytes& options = kOptions) {
    RestartOpts_t opts = restartOpts();
    uint8_t lan = 3;
    return cuNoQryRestore(sess, spec, "node1", "bob", &opts, kNqrRestart,
                          reinterpret_cast<const uint8_t*>(options.data()),
                          static_cast<uint16_t>(options.size()), &kPit, &lan, stamp, "STA1");
  }
};

TEST_F(RestoreVerbs, TheServersCapabilitiesPickTheRequestAndItsLanFreeFields) {
  struct Case {
    const char* name;
    std::initializer_list<int> bits;
    // The rows without bit 21 expect zero LAN-free fields and no STA1 in the data, although
    // request() passes them. Bit 40 changes only the form, which is why the two bits are tried in
    // each combination.
    Bytes expected;
  } cases[] = {
      {"old server: NoQueryRestore, LAN-free fields zero", {}, noQueryRestore(false, false)},
      {"bit 21: NoQueryRestore with the LAN-free fields", {21}, noQueryRestore(false, true)},
      {"bit 40: NoQueryRestoreEnh", {40}, noQueryRestore(true, false)},
      {"bits 21, 40: NoQueryRestoreEnh with the LAN-free fields", {21, 40},
       noQueryRestore(true, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, c.bits);
    ASSERT_NE(sess, nullptr);
    SpecPtr spec = newSpec();
    ASSERT_EQ(request(sess.get(), spec.get()), 0);
    EXPECT_EQ(sentVerb(peer, sess.get()), c.expected);
  }
}

TEST_F(RestoreVerbs, TheEnhancedFormHoldsTheSameFieldsNineBytesOnAndItsDataFrom91) {
  Bytes plain = noQueryRestore(false, true);
  Bytes enhanced = noQueryRestore(true, true);
  // The forms differ in length only by their fixed parts, 91 - 58 = 33, because the data is the
  // same.
  ASSERT_EQ(enhanced.size(), plain.size() + 33);
  // Bytes 4 to 57 of the plain form must reappear at 13 to 66. The references among them match
  // too, since they count from the start of the data area and not of the verb.
  EXPECT_EQ(enhanced.substr(13, 54), plain.substr(4, 54));
  EXPECT_EQ(enhanced.substr(91), plain.substr(58));
  EXPECT_EQ(enhanced.substr(67, 24), Bytes(24, '\0'));
}

TEST_F(RestoreVerbs, TheQualifierNamesThePathAndTheFileName) {
  struct Case {
    const char* name;
    const char* hl;
    const char* ll;
    // On the wire '*' is 0x18 and '?' is 0x19. The path gets a closing delimiter unless it already
    // ends in one or in match-all, and the file name loses its leading delimiter, which the path
    // now carries.
    Bytes wantHl, wantLl;
  } cases[] = {
      {"delimiter appended, leading one dropped", "/data/user", "/a.txt", "/data/user/", "a.txt"},
      {"empty: the delimiter and match-all", "", "", "/", "\x18"},
      {"a path ending in match-all keeps it", "/data/*", "/b", "/data/\x18", "b"},
      {"a path ending in the delimiter", "/data/", "c?", "/data/", "c\x19"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, {});
    ASSERT_NE(sess, nullptr);
    SpecPtr spec = newSpec("/data", c.hl, c.ll);
    ASSERT_EQ(request(sess.get(), spec.get()), 0);
    Qualifier q = qualifierOf(sentVerb(peer, sess.get()));
    EXPECT_EQ(q.hl, c.wantHl);
    EXPECT_EQ(q.ll, c.wantLl);
    // Without bit 21 no agent name is sent, and the options come last, so the rest must be the
    // option bytes and nothing more.
    EXPECT_EQ(q.rest, kOptions);
  }
}

TEST_F(RestoreVerbs, ALongFileNameCarriesItsFullLengthWithTheOptionsRightBehind) {
  VerbPeer peer;
  SessionPtr sess = open(peer, {});
  ASSERT_NE(sess, nullptr);
  // 300 does not fit in one byte, so both bytes of the length count. The leading delimiter is the
  // 301st character and is dropped.
  std::string longName = "/" + std::string(300, 'n');
  SpecPtr spec = newSpec("/data", "/d", longName.c_str());
  ASSERT_EQ(request(sess.get(), spec.get()), 0);
  Bytes verb = sentVerb(peer, sess.get());
  Qualifier q = qualifierOf(verb);
  EXPECT_EQ(q.ll, std::string(300, 'n'));
  // Behind NODE1, bob and the path /d/ with its length.
  EXPECT_EQ(verb.find(two(300) + std::string(300, 'n') + kOptions), 58u + 5 + 3 + 2 + 3);
  EXPECT_EQ(q.rest, kOptions);
}

TEST_F(RestoreVerbs, WithoutATimeStampTheLanFreeFieldsCarryTheEarliestDate) {
  VerbPeer peer;
  SessionPtr sess = open(peer, {21});
  ASSERT_NE(sess, nullptr);
  SpecPtr spec = newSpec();
  // The null is the time stamp. processLAN is still passed, so the field group goes out and its
  // date needs some value.
  ASSERT_EQ(request(sess.get(), spec.get(), nullptr), 0);
  Bytes verb = sentVerb(peer, sess.get());
  EXPECT_EQ(verb.substr(47, 7), minusInfinite());
  EXPECT_EQ(static_cast<uint8_t>(verb[46]), 3);
}

TEST_F(RestoreVerbs, SystemStatePathsKeepTheirCaseBeforeTheBarOnlyInTheEnhancedForm) {
  struct Case {
    const char* name;
    std::initializer_list<int> bits;
    const char* hl;
    // The bar splits the path only in the enhanced form: Sys\Comp|Name becomes sys\comp in front
    // of it and NAME behind. The closing delimiter added is '/', even where the path itself uses
    // backslashes.
    Bytes wantHl;
  } cases[] = {
      {"enhanced: lower before '|', upper behind", {40}, "Sys\\Comp|Name", "sys\\comp|NAME/"},
      {"enhanced: a path starting with \\\\ lower-cased whole", {40}, "\\\\Srv\\Share",
       "\\\\srv\\share/"},
      {"enhanced: other paths upper-cased", {40}, "Plain\\Path", "PLAIN\\PATH/"},
      {"plain form: upper-cased whole", {}, "Sys\\Comp|Name", "SYS\\COMP|NAME/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, c.bits);
    ASSERT_NE(sess, nullptr);
    SpecPtr spec = newSpec("\\SystemState\\NULL\\System State", c.hl, "/f");
    // Turns case folding on for this file space; the specifications in the other tests are left
    // alone and their names go out as given. The file name /f shows the folding too, arriving as F
    // in both forms.
    fmSetFSCaseSensitivity(spec.get(), 0);
    ASSERT_EQ(request(sess.get(), spec.get()), 0);
    Qualifier q = qualifierOf(sentVerb(peer, sess.get()));
    EXPECT_EQ(q.hl, c.wantHl);
    EXPECT_EQ(q.ll, "F");
  }
}

TEST_F(RestoreVerbs, RequestsTheVerbCannotCarryAreRefusedAndNothingGoes) {
  VerbPeer peer;
  SessionPtr sess = open(peer, {});
  ASSERT_NE(sess, nullptr);
  SpecPtr spec = newSpec();
  spec->fsID = 0;
  EXPECT_EQ(request(sess.get(), spec.get()), 109);
  // The number is put back so that the next refusal can come only from the missing pitDate.
  spec->fsID = 7;
  RestartOpts_t opts = restartOpts();
  EXPECT_EQ(cuNoQryRestore(sess.get(), spec.get(), nullptr, nullptr, &opts, 0, nullptr, 0,
                           nullptr, nullptr, nullptr, nullptr),
            109);
  // A file name that takes the verb past the session's 32,768 bytes.
  std::string huge = "/" + std::string(40000, 'x');
  SpecPtr big = newSpec("/data", "/d", huge.c_str());
  EXPECT_EQ(request(sess.get(), big.get()), 109);
  // One check at the end covers the three refusals: had one of them sent a verb, it would be found
  // here.
  expectNothingMoreSent(peer, sess.get());
}

TEST_F(RestoreVerbs, TheObjectSetRequestFromItsTable) {
  VerbPeer peer;
  SessionPtr sess = open(peer, {});
  ASSERT_NE(sess, nullptr);
  SpecPtr spec = newSpec("/data", "/d", "/e");
  // The null owners are sent as match-all, while the node names and the object set name are
  // upper-cased.
  ASSERT_EQ(cuObjNoQryRestore(sess.get(), "setnode", nullptr, "bset.1", 3, "node1", nullptr, 1,
                              spec.get(), 1, 2, 0x11223344, 0x55667788, 1, 0x0A0B0C0D),
            0);
  Layout l(0x1600, 105);
  // Data offsets follow the order of the fields: SETNODE at 0, match-all at 7, BSET.1 at 8, NODE1
  // at 14, match-all at 19, /data at 20, /d/ at 25 and e at 28, 29 bytes in all.
  l.byte(12, 2).field(13, "SETNODE").field(17, "\x18").field(21, "BSET.1").byte(25, 3);
  l.field(26, "NODE1").field(30, "\x18").byte(34, 1).field(35, "/data").field(39, "/d/");
  l.field(43, "e").byte(54, 1).byte(55, 2).word(56, 0x11223344).word(60, 0x55667788);
  l.byte(64, 1).word(65, 0x0A0B0C0D);
  EXPECT_EQ(sentVerb(peer, sess.get()), l.verb());

  // No names at all: zero references, match-all owners and file space.
  SpecPtr none = newSpec("", "", "");
  // Null and empty strings are mixed on purpose: an empty owner must give match-all just as a null
  // one does above.
  ASSERT_EQ(cuObjNoQryRestore(sess.get(), nullptr, "", nullptr, 0, nullptr, "", 0, none.get(), 0,
                              0, 0, 0, 0, 0),
            0);
  Layout e(0x1600, 105);
  e.byte(12, 2).field(17, "\x18").field(30, "\x18").field(35, "\x18").field(39, "/");
  e.field(43, "\x18");
  // An absent name has offset and length both zero; it does not carry the offset that the data has
  // reached.
  e.put(13, four(0)).put(21, four(0)).put(26, four(0));
  EXPECT_EQ(sentVerb(peer, sess.get()), e.verb());
}

TEST_F(RestoreVerbs, TheRestartableRestoreQuery) {
  VerbPeer peer;
  SessionPtr sess = open(peer, {});
  ASSERT_NE(sess, nullptr);
  // A missing owner means match-all and is sent as such, whereas a missing node below leaves its
  // reference zero. The node is upper-cased, the owner keeps its case.
  ASSERT_EQ(cuRestQry(sess.get(), "nas1", nullptr), 0);
  EXPECT_EQ(sentVerb(peer, sess.get()), Layout(98, 20).field(4, "NAS1").field(8, "\x18").verb());
  ASSERT_EQ(cuRestQry(sess.get(), nullptr, "bob"), 0);
  EXPECT_EQ(sentVerb(peer, sess.get()), Layout(98, 20).field(8, "bob").verb());
}

// One restartable restore as the server describes it: the plain answer or
// the enhanced one, fields at their table's offsets.
Bytes restoreEntry(bool enhanced, const Bytes& node, const Bytes& owner,
                   const Bytes& options = "OPT") {
  uint32_t fixed = enhanced ? 75 : 65;
  Bytes v(fixed, '\0');
  auto put = [&](size_t at, const Bytes& b) { v.replace(at, b.size(), b); };
  size_t nodeAt = enhanced ? 12 : 4, ownerAt = enhanced ? 21 : 13;
  // The shift is not the same throughout: 8 bytes for the fields up to offset 34, but 10 from the
  // top directory byte on (39 becomes 49), so those further down are spelled out one by one.
  size_t s = enhanced ? 8 : 0;  // the fields behind the owner
  put(nodeAt, two(0) + two(static_cast<uint32_t>(node.size())));
  // The owner starts where the node ends, so its offset is the node's length: 5 for NODE1.
  put(ownerAt, two(static_cast<uint32_t>(node.size())) + two(static_cast<uint32_t>(owner.size())));
  v[enhanced ? 20 : 12] = 1;
  put(17 + s, kStampBytes);
  put(24 + s, kPitBytes);
  // The four bytes alternate between 1 and 2, so a reader that is off by one byte gets a wrong
  // value.
  v[31 + s] = 1;
  v[32 + s] = 2;
  v[33 + s] = 1;
  v[34 + s] = 2;
  v[(enhanced ? 49 : 39)] = 1;
  put(enhanced ? 51 : 41, four(0x01020304));
  put(enhanced ? 55 : 45, four(0x0A0B0C0D));
  // The option block lies behind both names: NODE1 and bob give offset 8.
  put(enhanced ? 59 : 49, two(static_cast<uint32_t>(node.size() + owner.size())) +
                              two(static_cast<uint32_t>(options.size())));
  put(enhanced ? 63 : 53, four(4711));
  Bytes all = v + node + owner + options;
  uint32_t total = static_cast<uint32_t>(all.size());
  // The header is written last because it holds the total length, known only once the names and
  // options are appended. The extended form has the verb number and the length in four bytes each,
  // the short form a two-byte length and a one-byte number.
  if (enhanced) {
    all.replace(0, 12, two(0) + Bytes{8, static_cast<char>(0xA5)} + four(0x65100) + four(total));
  } else {
    all.replace(0, 4, two(total) + Bytes{99, static_cast<char>(0xA5)});
  }
  return all;
}

// Keeps one session and one set of output buffers for a whole test, so several answers can be read
// in a row. send() queues an answer at the peer and read() then fetches it; without a queued
// answer read() would have nothing to take.
class RestQryReader : public RestoreVerbs {
 protected:
  void SetUp() override {
    RestoreVerbs::SetUp();
    if (HasFatalFailure()) return;
    sess = open(peer, {});
    ASSERT_NE(sess, nullptr);
  }
  int read() {
    return cuGetRestQryResp(sess.get(), node, owner, &opts, &block, &blockLength);
  }
  // A failed assertion here leaves only this helper; the calling test goes on.
  void send(const Bytes& bytes) { ASSERT_TRUE(peer.sendBytes(bytes)); }

  VerbPeer peer;
  SessionPtr sess;
  // One byte more than the longest name, for the terminator.
  char node[kRestQryNodeMax + 1] = {};
  char owner[kRestQryOwnerMax + 1] = {};
  RestartOpts_t opts{};
  // Points into the received verb and not to a copy, so it must be used before the next read().
  uint8_t* block = nullptr;
  uint16_t blockLength = 0;
};

TEST_F(RestQryReader, EitherAnswerFillsTheRestartOptionsAndPointsAtTheOptionBlock) {
  for (bool enhanced : {false, true}) {
    SCOPED_TRACE(enhanced ? "RestoreQryEnhResp" : "RestoreQryResp");
    // Cleared so that the second form cannot pass on values left by the first.
    opts = RestartOpts_t{};
    send(restoreEntry(enhanced, "NODE1", "bob"));
    ASSERT_EQ(read(), 0);
    EXPECT_STREQ(node, "NODE1");
    EXPECT_STREQ(owner, "bob");
    EXPECT_EQ(opts.objType, 1);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(&opts.restoreDate), 7), kStampBytes);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(&opts.pitDate), 7), kPitBytes);
    EXPECT_EQ(opts.reqMigr, 1);
    EXPECT_EQ(opts.confirmReq, 2);
    EXPECT_EQ(opts.aclReq, 1);
    EXPECT_EQ(opts.mountWait, 2);
    EXPECT_EQ(opts.inclTopDir, 1);
    EXPECT_EQ(opts.maxTxnByteLimit, 0x01020304u);
    EXPECT_EQ(opts.minFileSize, 0x0A0B0C0Du);
    EXPECT_EQ(opts.sessionNum, 4711u);
    ASSERT_EQ(blockLength, 3);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(block), 3), "OPT");
  }
}

TEST_F(RestQryReader, AnOwnerSentAsTheEncodedMatchAllComesBackAsAStar) {
  // The owner is the single byte 0x18, the wire form of '*', which the reader has to turn back.
  send(restoreEntry(false, "N", "\x18"));
  ASSERT_EQ(read(), 0);
  EXPECT_STREQ(owner, "*");
}

TEST_F(RestQryReader, TheListEndsWithTheServersEndTxn) {
  struct Case {
    const char* name;
    Bytes endTxn;
    int rc;
    // The fifth byte tells commit (1) from abort (2), the sixth is the reason. Reason 2 just means
    // that nothing matched, so it is returned without a log line.
    bool logged;
  } cases[] = {
      {"commit: the end", hex("00 06 13 A5 01 00"), 121, false},
      {"abort, no match: its reason, not logged", hex("00 06 13 A5 02 02"), 2, false},
      {"abort with another reason: logged", hex("00 06 13 A5 02 05"), 5, true},
      {"abort without a reason: a protocol error", hex("00 06 13 A5 02 00"), 136, true},
      {"an EndTxn too short for its reason", hex("00 05 13 A5 02"), 136, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    send(c.endTxn);
    EXPECT_EQ(read(), c.rc);
    // The reason is taken from the verb's last byte. The commit row and the abort without a reason
    // both end in 0 and look for the same line, the first expecting none, so the commit row has to
    // stay ahead. In the five-byte verb the last byte is the abort mark itself.
    std::string line = "The server ended the list, reason " +
                       std::to_string(static_cast<uint8_t>(c.endTxn.back())) + ".";
    EXPECT_EQ(log().find(line) != std::string::npos, c.logged);
  }
}

TEST_F(RestQryReader, BrokenOrUnexpectedAnswersAreProtocolErrors) {
  Bytes tooShort = restoreEntry(false, "N", "o").substr(0, 60);
  // The length in the header is cut along with the bytes; otherwise it would still promise 70
  // bytes when only 60 arrive.
  tooShort[1] = 60;
  Bytes pastEnd = restoreEntry(true, "N", "o");
  // Bytes 61 and 62 are the length half of the option block's reference. Offset 2 plus 200 runs
  // far beyond the 5 data bytes this verb has.
  pastEnd.replace(61, 2, two(200));  // option block length past the verb
  struct Case {
    const char* name;
    Bytes verb;
  } cases[] = {
      {"another verb", shortVerb(0x18, "")},
      {"shorter than its fixed part", tooShort},
      {"a node longer than the caller's buffer", restoreEntry(false, Bytes(65, 'N'), "o")},
      {"an owner longer than the caller's buffer", restoreEntry(true, "N", Bytes(65, 'o'))},
      {"an option block past the received verb", pastEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A marker for the reader's order of work: the checks come before the first write. The row
    // with the long owner has a valid node, and even that must not reach the buffer.
    strcpy(node, "kept");
    send(c.verb);
    // The same session serves each row, so a refused verb must also be taken off the line
    // completely, or the next row would start in the middle of it.
    EXPECT_EQ(read(), 136);
    EXPECT_STREQ(node, "kept");
  }
  EXPECT_NE(log().find("unexpected verb Ping (0x18)"), std::string::npos);
  // Names of the buffers' full size still fit.
  send(restoreEntry(false, Bytes(64, 'N'), Bytes(64, 'o')));
  EXPECT_EQ(read(), 0);
  // 64 characters and the terminator fill the buffer exactly; the 65 in the rows above are one too
  // many.
  EXPECT_EQ(strlen(node), 64u);
}

TEST_F(RestoreVerbs, CancelOpensItsTransactionAndReturnsTheServersReason) {
  struct Case {
    const char* name;
    Bytes endTxn;
    int rc;
  } cases[] = {
      {"commit", hex("00 06 13 A5 01 00"), 0},
      {"abort, reason 2", hex("00 06 13 A5 02 02"), 2},
      {"another verb in place of EndTxn", shortVerb(0x18, ""), 136},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, {});
    ASSERT_NE(sess, nullptr);
    // The answer is queued before the call because the cancel waits for it on this same thread.
    ASSERT_TRUE(peer.sendBytes(c.endTxn));
    // The verb carries just the session number and the restore date, so the rest of the entry can
    // stay zero.
    RestartEntry_t entry{};
    entry.restoreDate = kStamp;
    entry.sessionNum = 0x00010203;
    EXPECT_EQ(cuCancelRestore(sess.get(), &entry), c.rc);
    // The transaction is opened first, by a verb that is a bare four-byte header. Both verbs have
    // gone out before the answer is judged, so they are expected in the failing rows as well.
    EXPECT_EQ(peer.readVerb(), hex("00 04 12 A5"));
    EXPECT_EQ(peer.readVerb(), Layout(100, 26).word(4, 0x00010203).put(8, kStampBytes).verb());
  }
}

}  // namespace

namespace {

TEST_F(RestoreVerbs, WithoutAVerbBufferEveryBuilderGives136AndSendsNothing) {
  SpecPtr spec = newSpec();
  RestartOpts_t opts = restartOpts();
  struct Case {
    const char* name;
    // The arguments are otherwise complete, with a file space number and a pitDate, so the 136
    // comes from the missing buffer and not from a refusal of the request.
    std::function<int(Sess_o*)> call;
  } cases[] = {
      {"NoQueryRestore",
       [&](Sess_o* s) {
         return cuNoQryRestore(s, spec.get(), nullptr, nullptr, &opts, 0, nullptr, 0, &kPit,
                               nullptr, nullptr, nullptr);
       }},
      {"NoQueryRestoreEnh",
       [&](Sess_o* s) {
         // Called directly, because cuNoQryRestore passes on to this form only when the server has
         // bit 40.
         return cuNoQryRestoreEnh(s, spec.get(), nullptr, nullptr, &opts, 0, nullptr, 0, &kPit,
                                  nullptr, nullptr, nullptr);
       }},
      {"ObjectNoQueryRestore",
       [&](Sess_o* s) {
         return cuObjNoQryRestore(s, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                  spec.get(), 0, 0, 0, 0, 0, 0);
       }},
      {"RestoreQry", [](Sess_o* s) { return cuRestQry(s, nullptr, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    verb_call_test::expectNoBufferGives136(c.call);
  }
}

}  // namespace

namespace {

TEST_F(RestoreVerbs, FailedSendsOfTheRequestsAreLogged) {
  SpecPtr spec = newSpec();
  struct Case {
    const char* name;
    std::function<int(Sess_o*)> call;
    const char* logged;
  } cases[] = {
      {"NoQueryRestore",
       [&](Sess_o* s) {
         RestartOpts_t opts = restartOpts();
         return cuNoQryRestore(s, spec.get(), nullptr, nullptr, &opts, 0, nullptr, 0, &kPit,
                               nullptr, nullptr, nullptr);
       },
       "The no-query restore request could not be sent: rc -50"},
      {"RestoreQry", [](Sess_o* s) { return cuRestQry(s, nullptr, nullptr); },
       "The query of the restartable restores could not be sent: rc -50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    verb_call_test::PooledSession failing;
    ASSERT_TRUE(failing.open(2));
    // Makes the write fail with a code of its own, which the builder must hand back unchanged.
    session_test::wire().writeRc = -50;
    EXPECT_EQ(c.call(failing.get()), -50);
    // The wire is shared and outlives the session, so the failure is taken back before the session
    // closes and the next row starts.
    session_test::wire().writeRc = 0;
    EXPECT_NE(log().find(c.logged), std::string::npos) << log();
  }
}

TEST_F(RestoreVerbs, TheObjectSetRequestNamesAnHfsFileSpaceByItsHfsName) {
  VerbPeer peer;
  SessionPtr sess = open(peer, {});
  ASSERT_NE(sess, nullptr);
  SpecPtr spec = newSpec("/Volumes/Mac", "/d", "/e");
  // With this mark set, the HFS name replaces the mount path /Volumes/Mac in the file space field.
  fmSetBIsMacHfsFS(spec.get(), 1);
  fmSetMacHfsFsName(spec.get(), "Macintosh HD");
  ASSERT_EQ(cuObjNoQryRestore(sess.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0,
                              spec.get(), 0, 0, 0, 0, 0, 0),
            0);
  // Offset 35 holds the reference to the file space name and 105 is where the data area begins.
  // The name keeps its mixed case and its blank.
  EXPECT_EQ(backup_verbs_test::fieldOf(sentVerb(peer, sess.get()), 35, 105), "Macintosh HD");
}

}  // namespace
