// The remote-operation verbs against a raw verb peer on loopback: requests
// laid out from their tables (the data areas that start one byte early
// included), the readers fed hand-built answers of the right and the wrong
// type, version and length, and the refusals, which send nothing.
#include "common/verbs/remote_op_verbs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/platform/big_endian.h"
#include "common/verbs/backup_verbs_test_support.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_call_test_support.h"

namespace {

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

// A request whose data area starts one byte before the end of its fixed
// part: fixed - 1 bytes, the data, one zero byte; the length counts them all.
Bytes early(const Layout& l) {
  // The layout's fixed length here is the offset where the data begins, one less than the
  // request's own fixed length. QryRemoteFS passes 50, so "NAS1" gives 50 + 4 + 1 = 55 bytes and
  // an empty node gives 51.
  Bytes out = l.fixed + l.data + Bytes(1, '\0');
  // Written once the data and the zero byte are in place, because the length must count both.
  out.replace(8, 4, four(static_cast<uint32_t>(out.size())));
  // Eight bytes replace eight (two zeros, 8, 0xA5 and the four-byte type), so the fields behind
  // the header keep their offsets.
  out.replace(0, 8, two(0) + Bytes{8, static_cast<char>(0xA5)} + four(l.type));
  return out;
}

// An answer of the given type with its fixed fields and data.
Bytes answer(uint32_t type, uint32_t fixed, const std::vector<std::pair<size_t, Bytes>>& fields,
             const Bytes& data = "") {
  // Fields are placed by their offset in the whole verb, while the references inside them count
  // from the start of the data. A field at 18 holding ref(4, 5) therefore names bytes 4 to 8 of
  // the data.
  Layout l(type, fixed);
  for (const auto& f : fields) l.put(f.first, f.second);
  l.data = data;
  return l.verb();
}

// A reference is four bytes, offset first: ref(4, 5) over "NAS1SUNOSDOM" names "SUNOS".
Bytes ref(uint32_t offset, uint32_t length) { return two(offset) + two(length); }

// The first byte counts the text behind it, here the 8 bytes of "token-08"; the initialiser leaves
// the remaining 23 bytes zero.
const uint8_t kToken8[32] = {8, 't', 'o', 'k', 'e', 'n', '-', '0', '8'};

using RemoteOpVerbs = backup_verbs_test::ConnectedVerbCase;

// The node is given in lower case and must arrive in upper case. The single checks come before the
// whole comparison so that a failure shows which part moved: the size, the reference at 14, the
// text at 50 or the closing zero.
TEST_F(RemoteOpVerbs, QryRemoteFSCarriesTheNodeInItsEarlyDataArea) {
  ASSERT_EQ(cuSendQryRemoteFS(sess.get(), "nas1"), 0);
  Bytes verb = sent();
  ASSERT_EQ(verb.size(), 55u);
  EXPECT_EQ(verb.substr(14, 4), ref(0, 4));
  EXPECT_EQ(verb.substr(50, 4), "NAS1");
  EXPECT_EQ(verb[54], '\0');
  Layout l(0x20200, 50);
  l.put(12, two(1)).field(14, "NAS1");
  EXPECT_EQ(verb, early(l));

  // A null node and an empty one both leave the reference at 14 zero and add no data, so only the
  // 50 bytes and the closing zero remain.
  ASSERT_EQ(cuSendQryRemoteFS(sess.get(), nullptr), 0);
  EXPECT_EQ(sent(), early(Layout(0x20200, 50).put(12, two(1))));
  ASSERT_EQ(cuSendQryRemoteFS(sess.get(), ""), 0);
  EXPECT_EQ(sent().size(), 51u);
}

// In these requests the data begins at the fixed length, so the plain layout is compared and no
// zero byte follows the data.
TEST_F(RemoteOpVerbs, RequestsWithoutEarlyDataFromTheirTables) {
  ASSERT_EQ(cuSendQryAuthNodes(sess.get(), 3), 0);
  EXPECT_EQ(sent(), Layout(0x20000, 48).put(12, two(1)).byte(14, 3).verb());
  ASSERT_EQ(cuSendRemoteRefNDMPBck(sess.get()), 0);
  EXPECT_EQ(sent(), Layout(0x20C00, 47).put(12, two(1)).verb());
  // The null third name adds nothing and leaves its reference zero. The other two share the data
  // area: "/vol/fs" takes bytes 0 to 6 and "/dir/" follows at offset 7.
  ASSERT_EQ(cuSendRemoteRefNDMPRst(sess.get(), "/vol/fs", "/dir/", nullptr), 0);
  EXPECT_EQ(sent(),
            Layout(0x20D00, 58).put(12, two(1)).field(14, "/vol/fs").field(18, "/dir/").verb());
  // The extents are binary: the 3 in the call is their length in bytes, and they must arrive
  // unchanged behind the reference at 14.
  const uint8_t extents[3] = {1, 2, 3};
  ASSERT_EQ(cuSendRemoteDataRef(sess.get(), 3, extents), 0);
  EXPECT_EQ(sent(), Layout(0x21000, 50).put(12, two(1)).field(14, "\x01\x02\x03").verb());
  // The node of the process query is a pattern: its wildcards travel encoded.
  ASSERT_EQ(cuSendRemoteOpQry(sess.get(), "nas*", 1), 0);
  // The text is upper-cased and '*' becomes the single byte 0x18, so the pattern still takes four
  // bytes of data.
  EXPECT_EQ(sent(), Layout(0x20A00, 51).put(12, two(1)).field(14, "NAS\x18").byte(18, 1).verb());
}

// The body of the request is the same in both cases; only the two version bytes at 12 differ. The
// second case also relies on bits replacing the set of the first, or bit 22 would still be on.
TEST_F(RemoteOpVerbs, RemoteOpInitTakesItsVersionFromBit22) {
  struct Case {
    const char* name;
    // Each braced list lives as long as the array of cases it initialises, so the cases can hold
    // it. A Case copied out of this test would be left with a dangling list.
    std::initializer_list<int> bits;
    uint16_t version;
  } cases[] = {{"bit 22: version 1", {22}, 1}, {"without: version 2", {}, 2}};
  const uint8_t disks[4] = {9, 8, 7, 6};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bits(c.bits);
    ASSERT_EQ(cuSendRemoteOpInit(sess.get(), 1, 3, 2, "pool1", "nas1", 4, disks), 0);
    Layout l(0x20400, 57);
    // The three one-byte arguments have different values (1, 3, 2), so two of them swapped on the
    // way to bytes 14 to 16 would show.
    l.put(12, two(c.version)).byte(14, 1).byte(15, 3).byte(16, 2);
    l.field(17, "POOL1").field(21, "NAS1").field(25, "\x09\x08\x07\x06");
    EXPECT_EQ(sent(), l.verb());
  }
  // An empty pool, a null node and no disks leave the three references zero and the data area
  // empty. Version 2 is expected because the last case above left the server without bit 22.
  ASSERT_EQ(cuSendRemoteOpInit(sess.get(), 1, 1, 1, "", nullptr, 0, nullptr), 0);
  EXPECT_EQ(sent(), Layout(0x20400, 57).put(12, two(2)).byte(14, 1).byte(15, 1).byte(16, 1).verb());
}

// The length byte of a token decides how many bytes are sent, but is itself not part of the data;
// the reference carries the length instead.
TEST_F(RemoteOpVerbs, TokensTravelByTheirLengthByte) {
  ASSERT_EQ(cuSendRemoteOpProgress(sess.get(), kToken8), 0);
  Bytes verb = sent();
  // 50 bytes before the data, 8 of text and the closing zero make 59.
  ASSERT_EQ(verb.size(), 59u);
  EXPECT_EQ(verb.substr(50, 8), "token-08");
  EXPECT_EQ(early(Layout(0x20800, 50).put(12, two(1)).field(14, "token-08")), verb);

  ASSERT_EQ(cuSendRemoteOpEndDef(sess.get(), "nas1"), 0);
  EXPECT_EQ(sent(), early(Layout(0x20600, 50).put(12, two(1)).field(14, "NAS1")));

  // The length byte claims 32 bytes of text, one more than the 31 that fit a 32-byte token behind
  // its length. The array has 33 bytes, so the claimed text would still lie inside it.
  uint8_t tooLong[33] = {32};
  EXPECT_EQ(cuSendRemoteOpProgress(sess.get(), tooLong), 109);
  // The refusal must come before the send: a 109 returned after the verb had left would pass the
  // line above and fail here.
  expectNothingMoreSent(peer, sess.get());
}

// The ids are binary data behind the reference at 15, eight bytes each, most significant byte
// first.
TEST_F(RemoteOpVerbs, LoadTocListsItsIdsHighWordFirst) {
  ASSERT_EQ(cuSendLoadToc(sess.get(), 2, nullptr, 0x01020304, 1), 0);
  Bytes verb = sent();
  // Without a list the reference is zero in both halves, and the verb is the 55 bytes before the
  // data plus the closing zero.
  ASSERT_EQ(verb.size(), 56u);
  EXPECT_EQ(verb, early(Layout(0x22200, 55)
                            .put(12, two(2))
                            .byte(14, 2)
                            .put(15, ref(0, 0))
                            .word(19, 0x01020304)
                            .byte(23, 1)));

  LinkedList_t* list = new_LinkedList(nullptr, 0);
  ASSERT_NE(list, nullptr);
  // The two halves of each id differ, so swapped words would show; the last one has every bit of
  // its high word set and none in its low word.
  uint64_t ids[3] = {0x0000000100000002ULL, 0x0000000300000004ULL, 0xFFFFFFFF00000000ULL};
  for (uint64_t& id : ids) ASSERT_NE(llInsertAtBottom(list, &id), nullptr);
  ASSERT_EQ(cuSendLoadToc(sess.get(), 5, list, 0, 0), 0);
  verb = sent();
  // Three ids of 8 bytes give 55 + 24 + 1 = 80.
  ASSERT_EQ(verb.size(), 80u);
  EXPECT_EQ(verb.substr(15, 4), ref(0, 24));
  EXPECT_EQ(verb.substr(55, 24), four(1) + four(2) + four(3) + four(4) + four(0xFFFFFFFF) + four(0));
  EXPECT_EQ(verb[79], '\0');
  // The list remains the caller's: the builder reads it, and the test deletes it after the send.
  delete_LinkedList(list);
}

// Two separate limits are tested. 8,192 ids take 65,536 bytes, one more than a reference's length
// can say, even with large verbs on. 4,090 ids take 32,720 bytes, which a reference can hold, but
// with the 56 fixed bytes they make 32,776, past the 32,768 of a session without large verbs;
// 4,089 would make exactly 32,768.
TEST_F(RemoteOpVerbs, LoadTocRefusesIdsNoReferenceOrVerbCanHold) {
  struct Case {
    const char* name;
    uint32_t count;
    int large;
  } cases[] = {
      {"8,192 ids: more than a 16-bit length", 8192, 1},
      {"4,090 ids: past the session's 32,768 bytes", 4090, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Attribute 40 lets the session send large verbs. The first case turns it on so that the
    // 16-bit length, and not the ordinary verb size, is what stands in the way.
    sess->sessSetBool(40, c.large);
    LinkedList_t* list = new_LinkedList(nullptr, 0);
    ASSERT_NE(list, nullptr);
    // Only the number of ids matters here, so they all have the same value.
    std::vector<uint64_t> ids(c.count, 7);
    for (uint64_t& id : ids) ASSERT_NE(llInsertAtBottom(list, &id), nullptr);
    EXPECT_EQ(cuSendLoadToc(sess.get(), 5, list, 0, 0), 109);
    delete_LinkedList(list);
  }
  sess->sessSetBool(40, 0);
  expectNothingMoreSent(peer, sess.get());
}

// The path and the name arrive as "/dir" and "/f*". The delimiter that led the name ends the path
// in the verb, giving "/dir/" and "f" followed by 0x18, the encoded '*'.
TEST_F(RemoteOpVerbs, ImageObjRtrvMovesTheDelimiterAndNeedsAFileName) {
  ASSERT_EQ(cuSendImageObjRtrv(sess.get(), 7, 1, "/dir", "/f*", 1, 2, 3, 9), 0);
  Layout l(0x22400, 72);
  l.put(12, two(1)).word(14, 7).byte(18, 1).field(19, "/dir/").field(23, "f\x18");
  l.word(27, 1).word(31, 2).byte(35, 3).word(36, 9);
  EXPECT_EQ(sent(), early(l));
  // A missing file name has a code of its own, 935, and like the other refusals it leaves nothing
  // on the wire.
  EXPECT_EQ(cuSendImageObjRtrv(sess.get(), 7, 1, "/dir", nullptr, 1, 2, 3, 9), 935);
  expectNothingMoreSent(peer, sess.get());
}

// The server's vote decides the result: a commit gives 0, an abort gives the reason byte.
TEST_F(RemoteOpVerbs, CancelReturnsTheServersReason) {
  struct Case {
    const char* name;
    Bytes endTxn;
    int rc;
  } cases[] = {
      {"commit", hex("00 06 13 A5 01 00"), 0},
      {"abort, reason 2", hex("00 06 13 A5 02 02"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is queued before the call because the cancel sends its verbs and then waits for
    // the EndTxn within the same call; sent afterwards, it would come too late.
    send(c.endTxn);
    EXPECT_EQ(cuRemoteOpCancel(sess.get(), kToken8), c.rc);
    // Two verbs leave in this order: the four-byte one of code 0x12 that opens the transaction,
    // then the cancel with the token's text.
    EXPECT_EQ(peer.readVerb(), hex("00 04 12 A5"));
    EXPECT_EQ(peer.readVerb(), early(Layout(0x21200, 50).put(12, two(1)).field(14, "token-08")));
  }
}

// ---- Readers --------------------------------------------------------------

Bytes authNode(uint8_t locked, uint16_t version = 1) {
  // The three names share one data area without separators: "NAS1" at 0, "SUNOS" at 4 and "DOM" at
  // 9. Only their references tell them apart.
  return answer(0x20100, 67,
                {{12, two(version)}, {14, ref(0, 4)}, {18, ref(4, 5)}, {22, ref(9, 3)},
                 {26, four(10)}, {30, four(20)}, {34, Bytes(1, static_cast<char>(locked))}},
                "NAS1SUNOSDOM");
}

TEST_F(RemoteOpVerbs, AuthorisedNodesAreReadUntilTheServersEndTxn) {
  char node[kRemoteOpNameMax + 1], platform[kRemoteOpNameMax + 1], domain[kRemoteOpNameMax + 1];
  uint32_t access = 0, password = 0;
  int locked = -1;
  // Each call writes to the same variables, so a value checked after a later call must have been
  // written again by it.
  auto read = [&] {
    return cuGetQryAuthNodesResp(sess.get(), node, platform, domain, &access, &password, &locked);
  };
  send(authNode(1));
  ASSERT_EQ(read(), 0);
  EXPECT_STREQ(node, "NAS1");
  EXPECT_STREQ(platform, "SUNOS");
  EXPECT_STREQ(domain, "DOM");
  EXPECT_EQ(access, 10u);
  EXPECT_EQ(password, 20u);
  EXPECT_EQ(locked, 1);
  // The lock byte is not passed on as it stands: 1 reads as locked, and 2 must give 0, not 2.
  send(authNode(2));
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(locked, 0);

  // An EndTxn closes the list: a commit gives 121, an abort gives its reason. The last two cases
  // break different limits. ref(2, 4) runs to byte 6 of four bytes of data, while the 65-byte name
  // lies wholly inside its verb and is refused only because the buffer is too small.
  struct Case {
    const char* name;
    Bytes verb;
    int rc;
  } cases[] = {
      {"EndTxn vote 2 reason 2: no match", hex("00 06 13 A5 02 02"), 2},
      {"EndTxn vote 1: the end", hex("00 06 13 A5 01 00"), 121},
      {"EndTxn vote 2 reason 9", hex("00 06 13 A5 02 09"), 9},
      {"version 2", authNode(1, 2), 113},
      {"another verb", answer(0x20300, 70, {{12, two(1)}}), 113},
      {"a name past the verb",
       answer(0x20100, 67, {{12, two(1)}, {14, ref(2, 4)}}, "NAS1"), 113},
      {"a name longer than its buffer",
       answer(0x20100, 67, {{12, two(1)}, {14, ref(0, 65)}}, Bytes(65, 'N')), 113},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    send(c.verb);
    EXPECT_EQ(read(), c.rc);
  }
}

// The verb holds the capacity at 22 and the occupancy at 30, each as two words with the high one
// first, while the call takes the occupancy before the capacity. The four different words show a
// swap of either kind.
TEST_F(RemoteOpVerbs, RemoteFileSpacesGiveTheirNamesAndSizes) {
  send(answer(0x20300, 70,
              {{12, two(1)}, {14, ref(0, 5)}, {18, ref(5, 4)}, {22, four(1)}, {26, four(2)},
               {30, four(3)}, {34, four(4)}},
              "/vol1WAFL"));
  char fsName[kRemoteOpPathMax + 1], fsType[kRemoteOpNameMax + 1];
  uint64_t occupancy = 0, capacity = 0;
  ASSERT_EQ(cuGetQryRemoteFSResp(sess.get(), fsName, fsType, &occupancy, &capacity), 0);
  EXPECT_STREQ(fsName, "/vol1");
  EXPECT_STREQ(fsType, "WAFL");
  EXPECT_EQ(capacity, 0x0000000100000002ULL);
  EXPECT_EQ(occupancy, 0x0000000300000004ULL);
  send(hex("00 06 13 A5 02 02"));
  // The names may be null here, as the list ends without an entry to copy.
  EXPECT_EQ(cuGetQryRemoteFSResp(sess.get(), nullptr, nullptr, &occupancy, &capacity), 2);
  send(hex("00 06 13 A5 02 07"));
  EXPECT_EQ(cuGetQryRemoteFSResp(sess.get(), nullptr, nullptr, &occupancy, &capacity), 7);
  // Reason 7 is written to the log as well as returned.
  EXPECT_NE(log().find("The server ended the list, reason 7."), std::string::npos);
}

Bytes initResp(uint16_t version, uint16_t result, const Bytes& handles) {
  Bytes v = answer(0x20500, 49,
                   {{12, two(version)}, {14, two(result)},
                    {16, ref(0, static_cast<uint32_t>(handles.size()))}});
  // The list is read from byte 48, inside the fixed length's last byte.
  v = v.substr(0, 48) + handles + Bytes(1, '\0');
  // Cutting the 49 bytes to 48 and adding handles changes the size, so the length is written
  // again: "HHHH" gives 48 + 4 + 1 = 53, no handles give 49.
  v.replace(8, 4, four(static_cast<uint32_t>(v.size())));
  return v;
}

// The server's bits decide which version of the reply is accepted. With bit 23 version 2 passes
// and 1 is refused; with bit 22 alone 1 passes and 0 is refused; with neither bit even 0 passes.
TEST_F(RemoteOpVerbs, RemoteOpInitReplyByVersionAndHandleList) {
  struct Case {
    const char* name;
    std::initializer_list<int> bits;
    Bytes verb;
    int capacity;
    int rc;
  } cases[] = {
      {"bit 23, version 2: its result code", {22, 23}, initResp(2, 5, ""), 0, 0},
      {"bit 23, version 1: refused", {22, 23}, initResp(1, 0, ""), 0, 113},
      {"bit 22, version 1", {22}, initResp(1, 0, ""), 0, 0},
      {"bit 22, version 0: refused", {22}, initResp(0, 0, ""), 0, 113},
      {"old server, version 0", {}, initResp(0, 0, ""), 0, 0},
      {"a handle list of 4 bytes with capacity 0", {}, initResp(1, 0, "HHHH"), 0, 151},
      {"a handle list past the verb", {}, initResp(1, 0, "HHHH").substr(0, 50), 8, 113},
      {"another verb", {}, answer(0x20700, 106, {{12, two(1)}}), 8, 113},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bits(c.bits);
    Bytes verb = c.verb;
    // The cut reply has two of its four handle bytes left. Its header must say 50 as well, so that
    // the verb arrives whole and only the reference in it is wrong. The other replies are 49, 53
    // or 106 bytes long and keep their headers.
    if (verb.size() == 50) verb.replace(8, 4, four(50));
    send(verb);
    // These starting values cannot come from the replies below, so a result that was never stored
    // would be noticed.
    uint16_t result = 0xFFFF;
    int length = -1;
    uint8_t handles[8] = {};
    EXPECT_EQ(cuGetRemoteOpInitResp(sess.get(), &result, &length, c.capacity, handles), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(result, GetTwo(reinterpret_cast<const uint8_t*>(verb.data()) + 14));
      EXPECT_EQ(length, -1);  // no list: nothing reported
    }
  }
  bits({});
  // With room for 8 bytes the same 4-byte list that gave 151 at capacity 0 is accepted, and the
  // length reported is that of the list, not of the buffer.
  send(initResp(1, 0, "HHHH"));
  uint16_t result = 9;
  int length = 0;
  uint8_t handles[8] = {};
  ASSERT_EQ(cuGetRemoteOpInitResp(sess.get(), &result, &length, 8, handles), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(handles), 4), "HHHH");
}

Bytes progressResp(uint16_t version = 1, uint32_t type = 0x20900) {
  // The braces at 37 list three neighbouring bytes: status 4, reason 0 and percent 50. The
  // server's own delay of 12 follows at 40.
  return answer(type, 73,
                {{12, two(version)}, {14, four(77)}, {18, Bytes(7, '\x01')}, {25, four(30)},
                 {29, four(1)}, {33, four(2)}, {37, Bytes{4, 0, 50}}, {40, two(12)}});
}

// The reply is the same in both cases and carries 12 at offset 40. Without bit 29 that field must
// be ignored and 3 reported.
TEST_F(RemoteOpVerbs, ProgressReportsTheServersDelayOnlyWithBit29) {
  struct Case {
    const char* name;
    std::initializer_list<int> bits;
    uint16_t delay;
  } cases[] = {{"bit 29: the server's", {29}, 12}, {"without: 3 seconds", {}, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bits(c.bits);
    send(progressResp());
    uint32_t process = 0, elapsed = 0;
    nfDate end{};
    uint64_t moved = 0;
    // The reason starts at 9 because the reply carries 0; starting from 0, a field that was never
    // read would go unnoticed.
    uint8_t status = 0, reason = 9, percent = 0;
    uint16_t delay = 0;
    ASSERT_EQ(cuGetRemoteOpProgressResp(sess.get(), &process, &end, &elapsed, &moved, &status,
                                        &reason, &percent, &delay),
              0);
    EXPECT_EQ(process, 77u);
    EXPECT_EQ(elapsed, 30u);
    EXPECT_EQ(moved, 0x0000000100000002ULL);
    EXPECT_EQ(status, 4);
    EXPECT_EQ(reason, 0);
    EXPECT_EQ(percent, 50);
    EXPECT_EQ(delay, c.delay);
  }
  // The wrong version, the wrong type and a verb shorter than its 73 fixed bytes are each refused
  // with 113. The outputs can all be null because a refused reply has nothing to store.
  for (const Bytes& wrong : {progressResp(2), progressResp(1, 0x20700), progressResp().substr(0, 60)}) {
    Bytes verb = wrong;
    if (verb.size() == 60) verb.replace(8, 4, four(60));
    send(verb);
    EXPECT_EQ(cuGetRemoteOpProgressResp(sess.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr),
              113);
  }
}

// A process description: EndDefResp reads its data one byte early.
Bytes endDefResp(const Bytes& token) {
  // The token stands first, so every later reference moves with its length t. Six two-letter names
  // take t to t + 11, the node t + 12 to t + 15 and the administrator t + 16 to t + 18.
  Bytes data = token + "FSHLLLfshlllNODEADM";
  uint32_t t = static_cast<uint32_t>(token.size());
  Bytes v = answer(0x20700, 106,
                   {{12, two(1)}, {14, four(5)}, {18, Bytes(7, '\x02')}, {25, ref(0, t)},
                    {29, Bytes{1, 3}}, {31, ref(t, 2)}, {35, ref(t + 2, 2)}, {39, ref(t + 4, 2)},
                    {43, ref(t + 6, 2)}, {47, ref(t + 8, 2)}, {51, ref(t + 10, 2)},
                    {55, four(0)}, {59, four(99)}, {63, ref(t + 12, 4)}, {67, ref(t + 16, 3)},
                    {71, Bytes{6, 42, 1}}});
  // The data goes in at 105, over the last of the 106 fixed bytes, and a zero byte closes the
  // verb: the token "tok" gives 105 + 3 + 19 + 1 = 128 bytes.
  v = v.substr(0, 105) + data + Bytes(1, '\0');
  v.replace(8, 4, four(static_cast<uint32_t>(v.size())));
  return v;
}

TEST_F(RemoteOpVerbs, EndDefDescribesTheProcessAndRefusesAnOverlongToken) {
  uint32_t process = 0;
  nfDate start{};
  uint8_t token[kRemoteOpTokenSize];
  uint8_t mover = 0, op = 0, status = 0, reason = 0, ignore = 0;
  char names[6][kRemoteOpPathMax + 1];
  char node[kRemoteOpNameMax + 1], admin[kRemoteOpNameMax + 1];
  uint64_t total = 0;
  auto read = [&] {
    return cuGetRemoteOpEndDefResp(sess.get(), &process, &start, token, &mover, &op, names[0],
                                   names[1], names[2], names[3], names[4], names[5], &total,
                                   node, admin, &status, &reason, &ignore);
  };
  send(endDefResp("tok"));
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(process, 5u);
  // The token comes back in the form the requests take, a length byte and then the text, and the
  // rest of its 32 bytes is cleared.
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(token), 32), Bytes("\x03tok") + Bytes(28, '\0'));
  EXPECT_EQ(mover, 1);
  EXPECT_EQ(op, 3);
  EXPECT_STREQ(names[0], "FS");
  // The first names are in upper case and the last in lower case, so a name taken from the wrong
  // half shows at once.
  EXPECT_STREQ(names[5], "ll");
  EXPECT_EQ(total, 99u);
  EXPECT_STREQ(node, "NODE");
  EXPECT_STREQ(admin, "ADM");
  EXPECT_EQ(status, 6);
  EXPECT_EQ(reason, 42);
  EXPECT_EQ(ignore, 1);

  // 32 bytes of token would overrun the field behind its length byte.
  memset(token, 0x55, sizeof token);
  send(endDefResp(Bytes(32, 'T')));
  EXPECT_EQ(read(), 113);
  // The marker must survive: a refused token leaves the caller's buffer as it was.
  EXPECT_EQ(token[0], 0x55);
  // 31 bytes are the most that fit, since the length byte takes the first of the 32.
  send(endDefResp(Bytes(31, 'T')));
  EXPECT_EQ(read(), 0);
  EXPECT_EQ(token[0], 31);
}

TEST_F(RemoteOpVerbs, ProcessListEntriesAndTheirEnd) {
  // Unlike the reply to EndDef, this entry's data begins at its fixed length of 117. The token
  // takes 0 to 1, six two-letter names 2 to 13, the node 14 to 17 and the administrator 18 to 22.
  Bytes data = Bytes("tk") + "ABCDEFGHIJKLNODEADMIN";
  Bytes entry = answer(0x20B00, 117,
                       {{12, two(1)}, {14, ref(0, 2)}, {18, four(8)}, {29, Bytes{1, 2}},
                        {31, ref(2, 2)}, {35, ref(4, 2)}, {39, ref(6, 2)}, {43, ref(8, 2)},
                        {47, ref(10, 2)}, {51, ref(12, 2)}, {55, four(60)}, {59, four(0)},
                        {63, four(10)}, {67, four(0)}, {71, four(20)}, {75, ref(14, 4)},
                        {79, Bytes{3, 25}}, {81, ref(18, 5)}, {85, Bytes(1, 7)}},
                       data);
  uint32_t process = 0, elapsed = 0;
  uint8_t token[kRemoteOpTokenSize];
  uint64_t moved = 0, total = 0;
  uint8_t status = 0, percent = 0, ignore = 0;
  char node[kRemoteOpNameMax + 1], admin[kRemoteOpNameMax + 1], hl[kRemoteOpPathMax + 1];
  auto read = [&] {
    // Outputs passed as null are skipped, so a caller can ask for part of an entry; the fields
    // asked for must still come from their own offsets. The one name requested is the second,
    // "CD".
    return cuGetRemoteOpQryResp(sess.get(), &process, nullptr, token, nullptr, nullptr, nullptr,
                                hl, nullptr, nullptr, nullptr, nullptr, &elapsed, &moved, &total,
                                node, &status, &percent, admin, &ignore);
  };
  send(entry);
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(process, 8u);
  EXPECT_EQ(token[0], 2);
  EXPECT_STREQ(hl, "CD");
  EXPECT_EQ(elapsed, 60u);
  EXPECT_EQ(moved, 10u);
  EXPECT_EQ(total, 20u);
  EXPECT_STREQ(node, "NODE");
  EXPECT_STREQ(admin, "ADMIN");
  EXPECT_EQ(status, 3);
  EXPECT_EQ(percent, 25);
  EXPECT_EQ(ignore, 7);
  send(hex("00 06 13 A5 01 00"));
  EXPECT_EQ(read(), 121);
  Bytes badRef = entry;
  // The administrator's reference now asks for 50 bytes from offset 18, but the data ends at 23.
  // One bad reference refuses the whole entry.
  badRef.replace(81, 4, ref(18, 50));
  send(badRef);
  EXPECT_EQ(read(), 113);
}

// This reply is a single answer and not a list, so an EndTxn in its place is an error, 113, where
// the list readers above give 121 for the same bytes.
TEST_F(RemoteOpVerbs, LoadTocStateIsReadFromVersionOneOnly) {
  Bytes resp = answer(0x22300, 56,
                      {{12, two(1)}, {14, four(0xABCD)}, {18, Bytes(1, 2)}, {19, two(0)},
                       {21, Bytes(1, 100)}, {22, two(5)}});
  send(resp);
  uint32_t token = 0;
  uint8_t status = 0, percent = 0;
  // The reason starts at 9 so that the 0 expected below proves the field was read.
  uint16_t reason = 9, delay = 0;
  ASSERT_EQ(cuGetLoadTocResp(sess.get(), &token, &status, &reason, &percent, &delay), 0);
  EXPECT_EQ(token, 0xABCDu);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(reason, 0);
  EXPECT_EQ(percent, 100);
  EXPECT_EQ(delay, 5);
  Bytes v2 = resp;
  v2.replace(12, 2, two(2));
  send(v2);
  EXPECT_EQ(cuGetLoadTocResp(sess.get(), &token, &status, &reason, &percent, &delay), 113);
  send(hex("00 06 13 A5 01 00"));
  EXPECT_EQ(cuGetLoadTocResp(sess.get(), &token, &status, &reason, &percent, &delay), 113);
}

}  // namespace

namespace {

// Each builder must notice that the session has no buffer before it writes a field. The arguments
// keep within the limits tested above, such as an 8-byte token and a file name for ImageObjRtrv,
// so no other refusal should hide the 136.
TEST_F(RemoteOpVerbs, WithoutAVerbBufferEveryBuilderGives136AndSendsNothing) {
  struct Case {
    const char* name;
    // The builders take different arguments, so each is wrapped in a call that needs only the
    // session. The lambdas capture nothing: kToken8 has static storage.
    std::function<int(Sess_o*)> call;
  } cases[] = {
      {"QryAuthNodes", [](Sess_o* s) { return cuSendQryAuthNodes(s, 1); }},
      {"QryRemoteFS", [](Sess_o* s) { return cuSendQryRemoteFS(s, "n"); }},
      {"RemoteOpInit",
       [](Sess_o* s) { return cuSendRemoteOpInit(s, 1, 1, 1, nullptr, nullptr, 0, nullptr); }},
      {"RemoteRefNDMPBck", [](Sess_o* s) { return cuSendRemoteRefNDMPBck(s); }},
      {"RemoteRefNDMPRst", [](Sess_o* s) { return cuSendRemoteRefNDMPRst(s, "f", "h", "l"); }},
      {"RemoteDataRef", [](Sess_o* s) { return cuSendRemoteDataRef(s, 0, nullptr); }},
      {"RemoteOpEndDef", [](Sess_o* s) { return cuSendRemoteOpEndDef(s, "n"); }},
      {"RemoteOpProgress", [](Sess_o* s) { return cuSendRemoteOpProgress(s, kToken8); }},
      {"RemoteOpQry", [](Sess_o* s) { return cuSendRemoteOpQry(s, "*", 1); }},
      {"LoadToc", [](Sess_o* s) { return cuSendLoadToc(s, 2, nullptr, 0, 0); }},
      {"ImageObjRtrv",
       [](Sess_o* s) { return cuSendImageObjRtrv(s, 1, 1, "/d", "/f", 0, 0, 0, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    verb_call_test::expectNoBufferGives136(c.call);
  }
}

}  // namespace
