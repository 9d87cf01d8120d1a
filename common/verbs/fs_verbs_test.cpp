// The file-space verbs against a raw verb peer on loopback: the builders'
// bytes laid out from the verb tables inside their transaction, the
// refusals that send nothing, and the two readers fed answers built byte by
// byte, with wrong, short and over-long ones.
#include "common/verbs/fs_verbs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/comm/session_test_support.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_test_support.h"
#include "common/verbs/backup_verbs_test_support.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_call_test_support.h"

namespace {

using backup_verbs_test::dateBytes;
using backup_verbs_test::eight;
using backup_verbs_test::endTxn;
using backup_verbs_test::four;
using backup_verbs_test::Layout;
using backup_verbs_test::two;
using verb_call_test::expectNothingMoreSent;
using verb_call_test::sentVerb;
using verb_session_test::SessionPtr;
using verb_session_test::setServerBits;
using verb_test::Bytes;
using verb_test::hex;
using verb_test::VerbPeer;

// The first two bytes are the verb's length, here 4, so nothing follows the header.
const Bytes kBeginTxn = hex("00 04 12 A5");
// Byte 4 is the vote and byte 5 the reason. The same six bytes serve both ways: the builder sends
// them to end its transaction, and the peer sends them back as the commit vote.
const Bytes kEndTxnCommit = hex("00 06 13 A5 01 00");


// The dates all differ, so a reader that takes one of them from a neighbour's offset fails the
// comparison. Start and completion share their first four bytes and differ only in the last three.
const nfDate kStart = {{0x07, 0xEA}, 1, 2, 3, 4, 5};
const nfDate kComplete = {{0x07, 0xEA}, 1, 2, 6, 7, 8};
const nfDate kImage = {{0x07, 0xEA}, 3, 4, 5, 6, 7};
const nfDate kDeleted = {{0x07, 0xEB}, 9, 10, 11, 12, 13};
// Neither zero nor one of the answer's dates, so a date the reader cleared can be told from one it
// never wrote.
const nfDate kUntouched = {{0x11, 0x11}, 0x11, 0x11, 0x11, 0x11, 0x11};
const nfDate kZeroDate = {};

// An FSQryResp (180, 53) or, enhanced, an FSQryRespEnhanced (181, 76) as the
// tables lay them out.
Layout fsAnswer(bool enhanced, const Bytes& name, uint32_t id, const Bytes& type,
                const Bytes& info, uint16_t codePage) {
  // The fixed length matters beyond the size: it is where the data area starts, and the offsets in
  // the references count from there. The fields are therefore added in the data order of the
  // table: name, type, info.
  Layout l(enhanced ? 181 : 180, enhanced ? 76 : 53);
  l.field(4, name).word(8, id).field(12, type).field(16, info).byte(20, '/');
  l.put(21, two(codePage)).put(23, dateBytes(kStart)).put(30, dateBytes(kComplete));
  // Each half of the two figures holds a different number from 1 to 4, so a reader that swaps the
  // words, or occupancy with capacity, is caught.
  l.put(37, eight(0x0000000100000002ULL)).put(45, eight(0x0000000300000004ULL));
  if (enhanced) {
    // These offsets exist only past the 53 bytes of the plain answer, so they may be written only
    // into the enhanced layout.
    l.put(53, dateBytes(kImage)).byte(60, 7).put(61, dateBytes(kDeleted));
    l.word(68, 4096).word(72, 12345);
  }
  return l;
}

class FsVerbs : public backup_verbs_test::ConnectedVerbCase {
 protected:
  void TearDown() override {
    TR_FS = 0;
    TR_API = 0;
    ConnectedVerbCase::TearDown();
  }

  // Reader outputs, set to values no answer carries.
  void resetOutputs() {
    // The text buffers are filled to the end without a terminator, so a terminator found later was
    // put there by the reader.
    memset(name, 'x', sizeof name);
    memset(type, 'x', sizeof type);
    memset(info, 0xEE, sizeof info);
    infoLength = 0xFFFF;
    // The answers in these tests carry 5 or 6, so a number still 0 after a read shows that no file
    // space was delivered.
    fsId = 0;
    delimiter = '?';
    codePage = 0xFFFF;
    start = complete = image = deleted = kUntouched;
    renameState = 0x5A;
    maxPath = objects = 0xFFFFFFFF;
    occupancy = capacity = 0;
    // The flag can only become 0 or 1, so -1 means the reader left it alone.
    unicode = -1;
  }
  // The default room of 16 is half of info, so bytes written past the room land in the 0xEE
  // filling and can be seen there instead of damaging other members.
  int read(uint16_t room = 16) {
    return cuGetFSQryResp(sess.get(), name, &fsId, type, info, room, &infoLength, &delimiter,
                          &codePage, &start, &complete, &image, &renameState, &deleted, &maxPath,
                          &objects);
  }
  // This reader has no outputs for the delimiter, the code page, the path length or the object
  // count, so those members keep their reset values after it.
  int readApi(uint16_t room = 16) {
    return apicuGetFSQryResp(sess.get(), name, &fsId, type, info, room, &infoLength, &occupancy,
                             &capacity, &start, &complete, &image, &renameState, &unicode,
                             &deleted);
  }

  // The readers take no size for the name and type buffers and rely on the caller for the full
  // maximum plus the terminator. A smaller array here would be overrun.
  char name[kFsNameMax + 1];
  char type[kFsTypeMax + 1];
  uint8_t info[32];
  uint16_t infoLength;
  uint32_t fsId;
  char delimiter;
  uint16_t codePage;
  nfDate start, complete, image, deleted;
  uint8_t renameState;
  uint32_t maxPath, objects;
  uint64_t occupancy, capacity;
  int unicode;
};

TEST_F(FsVerbs, BuildersInTheirTransactionsAsTheTablesLayThemOut) {
  const uint8_t record[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes recordBytes(reinterpret_cast<const char*>(record), 8);
  // One figure is passed as capacity and the other as occupancy, and their four words are all
  // different, so any exchange of words or fields changes the expected bytes.
  const uint64_t big = 0x0000000100000002ULL, small = 0x0000000300000004ULL;
  const char slash = '/';
  const uint32_t maxPath = 4096, count = 77;
  struct Case {
    const char* name;
    std::function<int(Sess_o*)> call;
    Bytes verb;
    bool ends;  // the builder ends its transaction and reads the vote
  } cases[] = {
      {"FSAdd: '*' travels as 0x18, capacity and occupancy in their own words",
       [&](Sess_o* s) { return cuFSAdd(s, "/h*me", "EXT4", record, 8, '/', 819, big, small); },
       Layout(176, 35).field(4, "/h\x18me").field(8, "EXT4").field(12, recordBytes)
           .byte(16, '/').put(17, two(819)).put(19, eight(small)).put(27, eight(big)).verb(),
       true},
      {"FSAdd without a type: a zero fsType reference",
       [&](Sess_o* s) { return cuFSAdd(s, "/home", nullptr, record, 8, '/', 0, 0, 0); },
       Layout(176, 35).field(4, "/home").field(12, recordBytes).byte(16, '/').verb(),
       true},
      {"FSUpd mask 0x0002 without a name: a zero fsName reference",
       [&](Sess_o* s) {
         // The '?' in the type is expected as 0x19, just as '*' becomes 0x18. The mask 0x0002 asks
         // for the type alone, so the missing name is accepted.
         return cuFSUpd(s, 9, 0x0002, nullptr, "N?S", nullptr, 0, nullptr, nullptr, nullptr, 0);
       },
       Layout(177, 39).word(4, 9).put(8, two(2)).field(14, "N\x19S").verb(), true},
      {"FSUpd of every field",
       [&](Sess_o* s) {
         // 0xE5 is 0x80 + 0x40 + 0x20 + 0x04 + 0x01 and lacks the type bit 0x02, yet the type is
         // expected in the verb. A field travels whenever it is given; the mask only tells the
         // server which ones to take over.
         return cuFSUpd(s, 9, 0x00E5, "/n*w", "NSS", record, 8, &big, &small, &slash, 0);
       },
       Layout(177, 39).word(4, 9).put(8, two(0xE5)).field(10, "/n\x18w").field(14, "NSS")
           .field(18, recordBytes).byte(22, '/').put(23, eight(small)).put(31, eight(big))
           .verb(),
       true},
      {"FSUpdEx 0x0800 with 4,096: 4,096 at 47, zero at 51",
       [&](Sess_o* s) {
         // Only the path length is given. The null object count must leave zero at 51, which the
         // comparison of the whole verb checks along with the value at 47.
         return cuFSUpdEx(s, 9, 0x0800, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                          0, &maxPath, nullptr);
       },
       Layout(135, 63).word(4, 9).put(8, two(0x0800)).word(47, 4096).verb(), true},
      {"FSUpdEx 0x1000 with the object count at 51",
       [&](Sess_o* s) {
         // The counterpart of the case before: the path length is null, so the word at 47 has to
         // stay zero while 77 goes to 51.
         return cuFSUpdEx(s, 9, 0x1000, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                          0, nullptr, &count);
       },
       Layout(135, 63).word(4, 9).put(8, two(0x1000)).word(51, 77).verb(), true},
      {"FSDel: 9 bytes, no data area",
       [](Sess_o* s) { return cuFSDel(s, 0x01020304, 11); },
       Layout(178, 9).word(4, 0x01020304).byte(8, 11).verb(), true},
      {"FSQry: the node upper-cased in 7 bits and sent as it is, '*' as 0x18",
       [](Sess_o* s) { return cuFSQry(s, "node1*\xE9", "/h*", 0); },
       Layout(179, 12).field(4, "NODE1*\xE9").field(8, "/h\x18").verb(), false},
      {"FSQry without node and name: 12 bytes",
       [](Sess_o* s) { return cuFSQry(s, nullptr, "", 0); }, Layout(179, 12).verb(), false},
      {"FSQryEnhanced: version 1 and the token",
       [](Sess_o* s) { return cuFSQryEnhanced(s, "alpha", "/*", 0, 0xA1B2C3D4); },
       Layout(0x2F100, 41).byte(12, 1).field(13, "ALPHA").field(17, "/\x18")
           .word(21, 0xA1B2C3D4).verb(),
       false},
  };
  // Each case gets a peer and a session of its own, because the query cases leave a transaction
  // open and unread bytes of one case would be taken for the next one's verbs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer casePeer;
    SessionPtr s = connect(casePeer);
    ASSERT_NE(s, nullptr);
    if (c.ends) {
      // The vote must already be waiting when the builder runs, since the builder reads it before
      // it returns and this thread can do nothing in between.
      ASSERT_TRUE(casePeer.sendBytes(kEndTxnCommit));
    }
    ASSERT_EQ(c.call(s.get()), 0);
    EXPECT_EQ(sentVerb(casePeer, s.get()), kBeginTxn);
    // The verb is compared whole, so fields that were not given are proved zero and the length is
    // proved to include the data area.
    EXPECT_EQ(casePeer.readVerb(), c.verb);
    if (c.ends) {
      EXPECT_EQ(casePeer.readVerb(), kEndTxnCommit);
    }
  }
}

TEST_F(FsVerbs, EmptyNamesAndNullFileSpacesAreRefusedBeforeAnythingIsSent) {
  const char* empty = "";
  struct Case {
    const char* name;
    std::function<int(Sess_o*)> call;
    int rc;
  } cases[] = {
      {"FSAdd with an empty name",
       [&](Sess_o* s) { return cuFSAdd(s, empty, "EXT4", nullptr, 0, '/', 0, 0, 0); }, 935},
      {"FSAdd without a name",
       [](Sess_o* s) { return cuFSAdd(s, nullptr, nullptr, nullptr, 0, '/', 0, 0, 0); }, 935},
      {"FSUpd 0x0201 without a name",
       [](Sess_o* s) {
         // 0x0201 sets both renaming bits at once; the cases after it set one of them each, as
         // either is enough to require a name.
         return cuFSUpd(s, 9, 0x0201, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0);
       },
       935},
      {"FSUpd 0x0200 with an empty name",
       [&](Sess_o* s) {
         // A name that is present but empty counts as missing.
         return cuFSUpd(s, 9, 0x0200, empty, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0);
       },
       935},
      {"FSUpdEx 0x0001 without a name",
       [](Sess_o* s) {
         return cuFSUpdEx(s, 9, 0x0001, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                          0, nullptr, nullptr);
       },
       935},
      {"FSUpd of file space 0",
       [](Sess_o* s) {
         // The mask does not rename, so the check for a name lets this call through and the 109
         // can only come from the file space number 0.
         return cuFSUpd(s, 0, 0x0002, nullptr, "X", nullptr, 0, nullptr, nullptr, nullptr, 0);
       },
       109},
      {"FSDel of file space 0", [](Sess_o* s) { return cuFSDel(s, 0, 1); }, 109},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer casePeer;
    SessionPtr s = connect(casePeer);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(c.call(s.get()), c.rc);
    // Not even a BeginTxn may go out. A refusal after it would leave the session inside a
    // transaction that the caller does not know about.
    expectNothingMoreSent(casePeer, s.get());
  }
}

TEST_F(FsVerbs, TheServersAbortVoteIsReturnedAsItsReason) {
  // Vote 2 is an abort, and the reason behind it, 19, becomes the builder's return code.
  send(endTxn(2, 19));
  EXPECT_EQ(cuFSAdd(sess.get(), "/home", nullptr, nullptr, 0, '/', 0, 0, 0), 19);
  // The same session is used again, so this also shows that an aborted transaction does not stop
  // the next one from being begun. Reason 2 has no special meaning for a builder.
  send(endTxn(2, 2));
  EXPECT_EQ(cuFSDel(sess.get(), 4, 1), 2);
}

TEST_F(FsVerbs, AnFSQryRespYieldsTheEarliestDatesAndNoStatistics) {
  resetOutputs();
  send(fsAnswer(false, "/home", 5, "EXT4", "12345678", 819).verb());
  ASSERT_EQ(read(), 0);
  EXPECT_STREQ(name, "/home");
  EXPECT_EQ(fsId, 5u);
  EXPECT_STREQ(type, "EXT4");
  EXPECT_EQ(infoLength, 8);
  // Nine bytes are compared although eight were sent: the ninth must still be 0xEE, because fsInfo
  // is plain bytes and gets no terminator.
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(info), 9), "12345678\xEE");
  EXPECT_EQ(delimiter, '/');
  EXPECT_EQ(codePage, 819);
  EXPECT_EQ(memcmp(&start, &kStart, 7), 0);
  EXPECT_EQ(memcmp(&complete, &kComplete, 7), 0);
  // The plain answer has no such date, so the reader writes zeros over the 0x11 filling. Leaving
  // the output alone would let the caller see the date of the file space read before.
  EXPECT_EQ(memcmp(&image, &kZeroDate, 7), 0);
  EXPECT_EQ(memcmp(&deleted, &kZeroDate, 7), 0);
  EXPECT_EQ(maxPath, 0u);
  EXPECT_EQ(objects, 0u);
  // Unlike the dates and the counts, the rename state is not cleared, so a caller has to set it
  // before each read.
  EXPECT_EQ(renameState, 0x5A);

  resetOutputs();
  // The code page is the Unicode one on purpose: the flag must stay at -1 below even though the
  // answer would justify a 1.
  send(fsAnswer(false, "/home", 5, "EXT4", "", 0x7000).verb());
  ASSERT_EQ(readApi(), 0);
  EXPECT_EQ(occupancy, 0x0000000100000002ULL);
  EXPECT_EQ(capacity, 0x0000000300000004ULL);
  EXPECT_EQ(memcmp(&image, &kZeroDate, 7), 0);
  EXPECT_EQ(memcmp(&deleted, &kZeroDate, 7), 0);
  EXPECT_EQ(unicode, -1);  // only the enhanced answer sets the flag
  EXPECT_EQ(renameState, 0x5A);
  // An empty fsInfo still sets the length, replacing the 0xFFFF from the reset.
  EXPECT_EQ(infoLength, 0);
}

TEST_F(FsVerbs, AnFSQryRespEnhancedYieldsEveryFieldAndTheRenameStateOnlyUnderBit19) {
  // Both rounds read the same answer, with 7 at offset 60. Only the server's function bit differs,
  // so the bit alone decides whether the 7 reaches the caller or 0x5A stays.
  for (bool bit19 : {false, true}) {
    SCOPED_TRACE(bit19 ? "bit 19" : "no bit 19");
    setServerBits(sess.get(), bit19 ? std::initializer_list<int>{19}
                                    : std::initializer_list<int>{});
    resetOutputs();
    send(fsAnswer(true, "/data", 6, "XFS", "abcdefgh", 0x7000).verb());
    ASSERT_EQ(read(), 0);
    EXPECT_STREQ(name, "/data");
    EXPECT_EQ(fsId, 6u);
    EXPECT_EQ(codePage, 0x7000);
    EXPECT_EQ(memcmp(&image, &kImage, 7), 0);
    EXPECT_EQ(memcmp(&deleted, &kDeleted, 7), 0);
    EXPECT_EQ(maxPath, 4096u);
    EXPECT_EQ(objects, 12345u);
    EXPECT_EQ(renameState, bit19 ? 7 : 0x5A);

    resetOutputs();
    // A read consumes its answer, so the second reader needs one of its own.
    send(fsAnswer(true, "/data", 6, "XFS", "abcdefgh", 0x7000).verb());
    ASSERT_EQ(readApi(), 0);
    EXPECT_EQ(unicode, 1);
    EXPECT_EQ(occupancy, 0x0000000100000002ULL);
    EXPECT_EQ(capacity, 0x0000000300000004ULL);
    EXPECT_EQ(memcmp(&image, &kImage, 7), 0);
    EXPECT_EQ(renameState, bit19 ? 7 : 0x5A);
  }
  resetOutputs();
  // With code page 819 the flag must become 0, which differs from the -1 of an answer that never
  // sets it.
  send(fsAnswer(true, "/data", 6, "XFS", "", 819).verb());
  ASSERT_EQ(readApi(), 0);
  EXPECT_EQ(unicode, 0);
}

TEST_F(FsVerbs, AnFsInfoLongerThanTheCallersRoomIsCutAndItsLengthReported) {
  const Bytes twenty = "ABCDEFGHIJKLMNOPQRST";
  resetOutputs();
  send(fsAnswer(true, "/data", 6, "XFS", twenty, 819).verb());
  ASSERT_EQ(read(16), 0);
  // The length is the one the server sent, not the number of bytes copied. A caller must take the
  // smaller of it and its room: here 16 of 20 bytes are valid.
  EXPECT_EQ(infoLength, 20);
  // The seventeenth byte, the first one past the room, must be untouched.
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(info), 17), "ABCDEFGHIJKLMNOP\xEE");
  resetOutputs();
  send(fsAnswer(false, "/data", 6, "XFS", twenty, 819).verb());
  // A room of 4 with the plain answer covers the same cut in the other reader: four bytes copied,
  // 20 reported.
  ASSERT_EQ(readApi(4), 0);
  EXPECT_EQ(infoLength, 20);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(info), 5), "ABCD\xEE");
}

TEST_F(FsVerbs, TheEndsOfTheList) {
  // An abort with reason 0 has to become 136, because returning the 0 would tell the caller that a
  // file space had arrived. The last case is an EndTxn of five bytes, which ends after the vote
  // and so has no reason to return.
  struct Case {
    const char* name;
    Bytes answer;
    int rc;
    // Holds for cuGetFSQryResp alone; the API reader returns the same codes but logs nothing.
    bool logged;
  } cases[] = {
      {"commit", endTxn(1, 0), 121, false},
      {"no file space matched", endTxn(2, 2), 2, false},
      {"another abort reason", endTxn(2, 5), 5, true},
      {"an abort without a reason", endTxn(2, 0), 136, true},
      {"an EndTxn cut short", hex("00 05 13 A5 02"), 136, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is compared with its state before each read, so entries of earlier cases do not
    // count.
    std::string before = log();
    send(c.answer);
    resetOutputs();
    EXPECT_EQ(read(), c.rc);
    EXPECT_EQ(log() != before, c.logged);
    EXPECT_EQ(fsId, 0u);  // nothing delivered
    send(c.answer);
    EXPECT_EQ(readApi(), c.rc);
  }
  std::string before = log();
  // Reason 2 is the ordinary result of a query that matches nothing.
  send(endTxn(2, 2));
  EXPECT_EQ(readApi(), 2);
  EXPECT_EQ(log(), before);
}

TEST_F(FsVerbs, AnswersOfTheWrongKindOrPastTheirBuffersAre136) {
  // One character over the maximum, 1025 and 65, is the shortest length that must be refused.
  Bytes longName(kFsNameMax + 1, 'n');
  Bytes longType(kFsTypeMax + 1, 't');
  Bytes pastTheVerb = fsAnswer(true, "/data", 6, "XFS", "abc", 819).verb();
  // The fsInfo reference lies at 16, with its length in bytes 18 and 19. The data area holds 5 + 3
  // + 3 = 11 bytes and fsInfo starts at offset 8 in it, so a length of 9 would reach to 17.
  pastTheVerb[19] = 9;  // fsInfo 9 bytes long, 3 arrived
  Bytes shortFixed = fsAnswer(true, "/data", 6, "XFS", "", 819).verb().substr(0, 60);
  // The length in the header is cut to match the 60 bytes sent. With the old value the receive
  // would wait for bytes that never come, and the check against the fixed 76 would not be reached.
  shortFixed[1] = 60;
  struct Case {
    const char* name;
    Bytes answer;
  } cases[] = {
      {"a BackQryResp", Layout(14, 66).verb()},
      {"a name longer than the buffer", fsAnswer(false, longName, 6, "XFS", "", 0).verb()},
      {"a type longer than the buffer", fsAnswer(true, "/d", 6, longType, "", 0).verb()},
      {"a reference past the verb", pastTheVerb},
      {"an enhanced answer shorter than its fixed part", shortFixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = log();
    resetOutputs();
    send(c.answer);
    EXPECT_EQ(read(), 136);
    EXPECT_NE(log(), before);
    EXPECT_EQ(fsId, 0u);
    // Nothing was copied, even where the name itself was good and only the type or fsInfo was not.
    // The bounds of the fields are checked before the first output is written.
    EXPECT_EQ(name[0], 'x');
    before = log();
    send(c.answer);
    EXPECT_EQ(readApi(), 136);
    // The API reader returns the same 136 but must leave the log as it was.
    EXPECT_EQ(log(), before);
    EXPECT_EQ(name[0], 'x');
  }
}

// A NUL would cut the name to that of another file space.
TEST_F(FsVerbs, AFileSpaceNameHoldingANulIs136) {
  // The length is given explicitly, since a string built from the literal alone would end at the
  // NUL and lose the part that matters.
  Bytes cut("/data\0x", 7);
  std::string before = log();
  resetOutputs();
  // Both forms are sent together, and each reader takes one. The second read also shows that a
  // refused answer was consumed whole and the session is still at a verb boundary.
  send(fsAnswer(true, cut, 6, "XFS", "", 0).verb() + fsAnswer(false, cut, 6, "XFS", "", 0).verb());
  EXPECT_EQ(read(), 136);
  EXPECT_NE(log(), before);
  EXPECT_EQ(fsId, 0u);
  // Here the name is emptied, whereas a field past its buffer leaves the old contents. The caller
  // is thus not left with "/data", which may name a different file space.
  EXPECT_EQ(name[0], '\0');
  resetOutputs();
  EXPECT_EQ(readApi(), 136);
  EXPECT_EQ(fsId, 0u);
  EXPECT_EQ(name[0], '\0');
}

TEST_F(FsVerbs, NullOutputsAreSkipped) {
  // The end of the list is sent along with the file space, so the second call with the same null
  // outputs also covers the 121.
  send(fsAnswer(true, "/data", 6, "XFS", "abc", 0x7000).verb() + endTxn(1, 0));
  EXPECT_EQ(cuGetFSQryResp(sess.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr),
            0);
  EXPECT_EQ(cuGetFSQryResp(sess.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr),
            121);
  send(fsAnswer(false, "/data", 6, "XFS", "abc", 0x7000).verb());
  EXPECT_EQ(apicuGetFSQryResp(sess.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr),
            0);
}

TEST_F(FsVerbs, VerbInformationTracingReadsTheAnswerWithoutChangingIt) {
  // The switches are raised before the answer is read, and the outputs must be those of an
  // untraced read.
  TR_VERBINFO = 1;
  TR_VERBDETAIL = 1;
  resetOutputs();
  send(fsAnswer(true, "/data", 6, "XFS", "abcdefgh", 819).verb());
  ASSERT_EQ(read(), 0);
  EXPECT_STREQ(name, "/data");
  EXPECT_STREQ(type, "XFS");
  EXPECT_EQ(infoLength, 8);
}

TEST_F(FsVerbs, WithoutABufferOrWithAFailingSendTheBuildersReturnTheCodeAndLogIt) {
  traceToConsole();
  {
    verb_call_test::PooledSession empty;
    ASSERT_TRUE(empty.open(0));
    // This pool leaves the builder no verb buffer, which it notices only when it builds its own
    // verb, after the BeginTxn.
    EXPECT_EQ(cuFSDel(empty.get(), 4, 1), -72);
  }
  struct Case {
    std::function<int(Sess_o*)> call;
    // The text expected in the log. The enhanced query reports under the name cuFSQry, so a search
    // for cuFSQryEnhanced would not find its message.
    const char* logged;
  } cases[] = {
      {[](Sess_o* s) { return cuFSAdd(s, "/d", nullptr, nullptr, 0, '/', 0, 0, 0); },
       "cuFSAdd: the transaction could not be begun: rc -50"},
      {[](Sess_o* s) {
         return cuFSUpd(s, 4, 2, nullptr, "X", nullptr, 0, nullptr, nullptr, nullptr, 0);
       },
       "cuFSUpd: the transaction could not be begun: rc -50"},
      {[](Sess_o* s) { return cuFSDel(s, 4, 1); },
       "cuFSDel: the transaction could not be begun: rc -50"},
      {[](Sess_o* s) { return cuFSQryEnhanced(s, nullptr, nullptr, 0, 0); },
       "cuFSQry: the transaction could not be begun: rc -50"},
  };
  // Raised only after the -72 call, so session tracing covers just the failing sends.
  TR_SESSION = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    verb_call_test::expectFailedSendTraced(c.call, c.logged);
  }
}

}  // namespace
