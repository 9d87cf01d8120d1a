// The backup maintenance verbs against a raw verb peer on loopback: bytes
// laid out from the verb tables, upper-casing by the file space's case
// sensitivity, the rename forms and their merge flags, the group verb's
// member list and its capability gates, and the refusals, which send nothing.
#include "common/verbs/backup_maint.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/comm/session_test_support.h"
#include "common/core/linked_list.h"
#include "common/files/file_spec.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_test_support.h"
#include "common/verbs/backup_verbs_test_support.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_call_test_support.h"

namespace {

using backup_verbs_test::four;
using backup_verbs_test::idList;
using backup_verbs_test::Layout;
using backup_verbs_test::ListPtr;
using backup_verbs_test::SpecPtr;
using backup_verbs_test::two;
using verb_call_test::expectNothingMoreSent;
using verb_call_test::sentVerb;
using verb_session_test::SessionPtr;
using verb_session_test::setServerBits;
using verb_test::Bytes;
using verb_test::VerbPeer;

// Adds the case sensitivity to the shared specification under /home, and hands a null one back
// untouched. The file-space number is not set here, yet the layouts below expect 7 at offset 4, so
// it has to come from the shared maker.
SpecPtr newSpec(const char* hl, const char* ll, int caseSensitive) {
  SpecPtr spec = backup_verbs_test::newSpec("/home", hl, ll);
  if (spec != nullptr) fmSetFSCaseSensitivity(spec.get(), caseSensitive);
  return spec;
}

// Lays out the expected member list apart from the builder's own loop, high word first:
// 0x100000002 becomes four(1) followed by four(2).
Bytes idBytes(const std::vector<uint64_t>& ids) {
  Bytes out;
  for (uint64_t id : ids)
    out += four(static_cast<uint32_t>(id >> 32)) + four(static_cast<uint32_t>(id));
  return out;
}

class BackupMaintTest : public backup_verbs_test::BackupVerbCase {
 protected:
  // Gives a case a session with just the function-map bits it lists. largeVerbs raises the size
  // one verb may reach, which the member-count test depends on.
  SessionPtr open(VerbPeer& peer, std::initializer_list<int> bits, int largeVerbs = 0) {
    return connectWithBits(peer, bits, largeVerbs);
  }
};

// Checks complete verbs, so a field at a wrong offset or a stray byte fails as well. The expected
// names show how a pair is split: /User and /a.Txt travel as /User/ with the delimiter added at
// the end and a.Txt with it removed from the front.
TEST_F(BackupMaintTest, DeleteUpdateAndRebindBytes) {
  const uint8_t attributes[4] = {'A', 'T', 'T', 'R'};
  // The same names run through several combinations of case sensitivity and client, so a
  // difference in spelling can only come from those two. The update without owner and attributes
  // still passes length 9, which must have no effect beside a null pointer.
  struct Case {
    const char* name;
    int caseSensitive;
    cliType_t client;
    const char* hl;
    const char* ll;
    std::function<int(Sess_o*, fileSpec_t*)> call;
    Bytes expected;
  } cases[] = {
      {"BackDel, case-insensitive: upper-cased", 0, CLBackup, "/User", "/a.Txt",
       [](Sess_o* s, fileSpec_t* f) { return cuBackDel(s, f, 1, 11); },
       Layout(140, 21).word(4, 7).byte(8, 1).field(9, "/USER/").field(13, "A.TXT").word(17, 11)
           .verb()},
      {"BackDel, case-sensitive: as they are", 1, CLBackup, "/User", "/a.Txt",
       [](Sess_o* s, fileSpec_t* f) { return cuBackDel(s, f, 2, 11); },
       Layout(140, 21).word(4, 7).byte(8, 2).field(9, "/User/").field(13, "a.Txt").word(17, 11)
           .verb()},
      {"BackDel from the API client: as they are", 0, CLAPI, "/User", "/a.Txt",
       [](Sess_o* s, fileSpec_t* f) { return cuBackDel(s, f, 1, 11); },
       Layout(140, 21).word(4, 7).byte(8, 1).field(9, "/User/").field(13, "a.Txt").word(17, 11)
           .verb()},
      {"BackDel without names: zero references", 0, CLBackup, "", "",
       [](Sess_o* s, fileSpec_t* f) { return cuBackDel(s, f, 1, 11); },
       Layout(140, 21).word(4, 7).byte(8, 1).word(17, 11).verb()},
      {"BackUpd with owner and attributes, never upper-cased", 0, CLBackup, "/User", "/a.Txt",
       [&](Sess_o* s, fileSpec_t* f) {
         // The action vector 0x1234 has two different bytes, so a swapped byte order would show.
         return cuBackUpd(s, f, 1, 11, "bob", attributes, 4, 0x1234);
       },
       Layout(145, 31).word(4, 7).byte(8, 1).field(9, "/User/").field(13, "a.Txt").word(17, 11)
           .put(21, two(0x1234)).field(23, "bob").field(27, "ATTR").verb()},
      {"BackUpd without owner and attributes: two empty references", 0, CLBackup, "/User",
       "/a.Txt",
       [](Sess_o* s, fileSpec_t* f) { return cuBackUpd(s, f, 1, 11, nullptr, nullptr, 9, 3); },
       Layout(145, 31).word(4, 7).byte(8, 1).field(9, "/User/").field(13, "a.Txt").word(17, 11)
           .put(21, two(3)).verb()},
      {"BackRebind, case-insensitive: upper-cased", 0, CLBackup, "/User", "/a.Txt",
       [](Sess_o* s, fileSpec_t* f) { return cuBackRebind(s, f, 1, 11, 5); },
       Layout(144, 25).word(4, 7).byte(8, 1).field(9, "/USER/").field(13, "A.TXT").word(17, 11)
           .word(21, 5).verb()},
      {"BackRebind, case-sensitive", 1, CLBackup, "/User", "/a.Txt",
       [](Sess_o* s, fileSpec_t* f) { return cuBackRebind(s, f, 1, 11, 5); },
       Layout(144, 25).word(4, 7).byte(8, 1).field(9, "/User/").field(13, "a.Txt").word(17, 11)
           .word(21, 5).verb()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new peer and session for each case keep bytes of one verb from being read as part of the
    // next.
    VerbPeer peer;
    SessionPtr sess = open(peer, {});
    ASSERT_NE(sess, nullptr);
    // Has to be set before the call, because the API client is exempt from upper-casing.
    sess->clientType = c.client;
    SpecPtr spec = newSpec(c.hl, c.ll, c.caseSensitive);
    // A failed call would leave sentVerb nothing to check, so the test stops here instead of going
    // on.
    ASSERT_EQ(c.call(sess.get(), spec.get()), 0);
    EXPECT_EQ(sentVerb(peer, sess.get()), c.expected);
    EXPECT_STREQ(spec->hl, c.hl);  // the file specification keeps its own names
  }
}

// Covers both rename verbs: which names are encoded, which byte carries merge, and the cases where
// nothing goes out.
TEST_F(BackupMaintTest, RenameForms) {
  // One call serves three cases, so only the bits and the client type can change the bytes. The
  // name part is the same on both sides and only the path differs, which is enough for the rename
  // to be sent.
  auto enhanced = [](Sess_o* s) {
    return cuBackRenameEnhanced(s, 0, 7, 2, "/a", "/x*y", "/b", "/x*y", 1, '/');
  };
  // Takes just the three bytes that depend on the session, at 4, 26 and 27; the names stay fixed,
  // with '*' unencoded in both pairs.
  auto renameEnhanced = [](uint8_t version, uint8_t merge, uint8_t forceMerge) {
    return Layout(151, 43).byte(4, version).word(5, 7).byte(9, 2).field(10, "/a/")
        .field(14, "x*y").field(18, "/b/").field(22, "x*y").byte(26, merge)
        .byte(27, forceMerge).verb();
  };
  // In the expected old name "x\x18y" the escape ends before y, which is no hex digit, so the
  // string is three bytes long: the encoded '*' between x and y.
  struct Case {
    const char* name;
    std::initializer_list<int> bits;
    cliType_t client;
    std::function<int(Sess_o*)> call;
    int rc;
    Bytes expected;  // empty: nothing sent
  } cases[] = {
      {"BackRename encodes '*' of the old name only", {}, CLBackup,
       [](Sess_o* s) { return cuBackRename(s, 7, 1, "/a", "/x*y", "/b", "/x*y"); }, 0,
       Layout(150, 25).word(4, 7).byte(8, 1).field(9, "/a/").field(13, "x\x18y")
           .field(17, "/b/").field(21, "x*y").verb()},
      {"BackRename unchanged: nothing", {}, CLBackup,
       [](Sess_o* s) { return cuBackRename(s, 7, 1, "/a", "/x", "/a", "/x"); }, 0, ""},
      {"bits 18 and 25, merge 1: forceMerge", {18, 25}, CLBackup,
       enhanced, 0, renameEnhanced(1, 0, 1)},
      {"the API client: merge as it is", {18, 25}, CLAPI,
       enhanced, 0, renameEnhanced(0, 1, 0)},
      {"bit 18 without 25: merge as it is", {18}, CLBackup,
       enhanced, 0, renameEnhanced(0, 1, 0)},
      {"the given delimiter", {18}, CLBackup,
       [](Sess_o* s) { return cuBackRenameEnhanced(s, 0, 7, 2, ":a", ":x", ":b", ":y", 0, ':'); },
       0,
       Layout(151, 43).word(5, 7).byte(9, 2).field(10, ":a:").field(14, "x").field(18, ":b:")
           .field(22, "y").verb()},
      {"without bit 18: 58", {25}, CLBackup,
       [](Sess_o* s) { return cuBackRenameEnhanced(s, 0, 7, 2, "/a", "/x", "/b", "/x", 1, '/'); },
       58, ""},
      {"BackRenameEnhanced unchanged: nothing", {18}, CLBackup,
       [](Sess_o* s) { return cuBackRenameEnhanced(s, 0, 7, 2, "/a", "/x", "/a", "/x", 0, '/'); },
       0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, c.bits);
    ASSERT_NE(sess, nullptr);
    sess->clientType = c.client;
    EXPECT_EQ(c.call(sess.get()), c.rc);
    // An unchanged rename returns 0 just as a sent one does, so the return code alone proves
    // nothing; the peer has to show whether a verb arrived.
    if (!c.expected.empty()) {
      EXPECT_EQ(sentVerb(peer, sess.get()), c.expected);
    } else {
      expectNothingMoreSent(peer, sess.get());
    }
  }
}

// Pairs each kind of action with the bits it needs, and checks that bad arguments give 109 even
// when the server has no bits at all.
TEST_F(BackupMaintTest, GroupHandlerMembersAndGates) {
  // The two halves differ, 0xA and 0xB, so writing them in the wrong order at 16 and 20 would be
  // noticed.
  const uint64_t leader = 0x0000000A0000000BULL;
  // The ids cover a value in both words, one in the low word only and a high word with all bits
  // set. Three of them add 24 bytes to the 47 of the fixed part, which gives 71.
  std::vector<uint64_t> three = {0x100000002ULL, 3, 0xFFFFFFFF00000001ULL};
  std::vector<uint64_t> none;
  // Starts from the two fields that every action writes. Whatever a case does not add stays zero,
  // which is how the CLOSE case shows that its leader and list were left out.
  auto header = [&](uint16_t action, uint8_t type) {
    return Layout(0x3E00, 47).put(12, two(action)).byte(14, type);
  };
  struct Case {
    const char* name;
    std::initializer_list<int> bits;
    uint16_t action;
    uint8_t type;
    std::vector<uint64_t>* members;
    int rc;
    Bytes expected;
  } cases[] = {
      {"ADD with three members: 71 bytes", {15, 23}, 4, 1, &three, 0,
       header(4, 1).byte(15, 1).word(16, 0xA).word(20, 0xB).word(24, 3)
           .field(28, idBytes(three)).verb()},
      {"ADD with an empty list: 47 bytes", {15, 23}, 4, 1, &none, 0,
       header(4, 1).byte(15, 1).word(16, 0xA).word(20, 0xB).verb()},
      {"BEGIN without a list", {15, 23}, 1, 2, nullptr, 0,
       header(1, 2).byte(15, 1).word(16, 0xA).word(20, 0xB).verb()},
      {"CLOSE without bit 23 is sent, no leader, no list", {15}, 3, 2, &three, 0,
       header(3, 2).verb()},
      {"ADD without bit 23: 58", {15}, 4, 1, &three, 58, ""},
      {"without bit 15: 58", {23}, 2, 2, nullptr, 58, ""},
      {"type 5: 109 before any server check", {}, 4, 5, &three, 109, ""},
      {"action 7: 109", {}, 7, 1, nullptr, 109, ""},
      {"action 0: 109", {}, 0, 1, nullptr, 109, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, c.bits);
    ASSERT_NE(sess, nullptr);
    // Keeps a missing list apart from an empty one: a null members gives a null list, the empty
    // vector a list without items.
    ListPtr list = c.members != nullptr ? idList(*c.members) : nullptr;
    // The leader is passed in every case, so a refusal is never due to its absence.
    EXPECT_EQ(cuGroupHandler(sess.get(), c.action, c.type, &leader, list.get()), c.rc);
    if (c.rc == 0) {
      Bytes verb = sentVerb(peer, sess.get());
      EXPECT_EQ(verb, c.expected);
    }
    // Runs after successful cases too, where it shows that one call sends exactly one verb.
    expectNothingMoreSent(peer, sess.get());
  }
}

// Meets two separate limits, each with the last count that fits and the first that does not.
// Normal verbs: 47 + 4090 * 8 = 32767, while 4091 ids give 32775. Large verbs: 8191 * 8 = 65528
// still fits the 16-bit length, while 8192 * 8 = 65536 would wrap to 0.
TEST_F(BackupMaintTest, GroupMembersBeyondOneVerbGive109) {
  struct Case {
    const char* name;
    int largeVerbs;
    uint32_t count;
    int rc;
  } cases[] = {
      {"4,090 members fill 32,767 bytes", 0, 4090, 0},
      {"4,091 members pass 32,768", 0, 4091, 109},
      {"large verbs: 8,191 members fill the reference", 1, 8191, 0},
      {"large verbs: 8,192 members would wrap it", 1, 8192, 109},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerbPeer peer;
    SessionPtr sess = open(peer, {15, 23}, c.largeVerbs);
    ASSERT_NE(sess, nullptr);
    std::vector<uint64_t> ids(c.count);
    // Numbering from 1 makes the last id equal to the count, which the check of the final eight
    // bytes relies on.
    for (uint32_t i = 0; i < c.count; ++i) ids[i] = i + 1;
    ListPtr list = idList(ids);
    uint64_t leader = 1;
    EXPECT_EQ(cuGroupHandler(sess.get(), kGroupActionAssignTo, kGroupTypePeer, &leader,
                             list.get()),
              c.rc);
    if (c.rc == 0) {
      Bytes verb = sentVerb(peer, sess.get());
      EXPECT_EQ(verb.size(), 47u + 8u * c.count);
      // The size alone would not show a list that was shifted or cut short and padded; the last id
      // in its place does.
      EXPECT_EQ(verb.substr(verb.size() - 8), idBytes({c.count}));
    }
    // For 4091 members the refusal comes after the verb was started, so this also shows that an
    // abandoned verb does not reach the peer.
    expectNothingMoreSent(peer, sess.get());
  }
}

TEST_F(BackupMaintTest, TracesShowWhatIsUpdatedAndWhyNothingWent) {
  traceToConsole();
  // The builders trace names and types only under this flag, and so does the message about a
  // downlevel server.
  TR_VERBINFO = 1;
  SpecPtr spec = newSpec("/d", "/f", 1);
  const uint8_t attributes[1] = {1};
  uint64_t leader = 1;
  // Used twice, with and without bit 23: the first run traces action and type, the second must
  // also explain why nothing was sent.
  auto add = [&](Sess_o* s) {
    return cuGroupHandler(s, kGroupActionAdd, kGroupTypeDelta, &leader, nullptr);
  };
  struct Case {
    std::initializer_list<int> bits;
    std::function<int(Sess_o*)> call;
    std::vector<const char*> lines;
  } cases[] = {
      {{}, [&](Sess_o* s) { return cuBackUpd(s, spec.get(), 1, 11, "bob", nullptr, 0, 7); },
       {"owner: UPDATING\n", "attributes: -, action vector: 0x0007\n"}},
      {{}, [&](Sess_o* s) { return cuBackUpd(s, spec.get(), 1, 11, nullptr, attributes, 1, 7); },
       {"owner: -\n", "attributes: UPDATING,"}},
      {{18},
       [](Sess_o* s) { return cuBackRenameEnhanced(s, 0, 7, 1, "/a", "/x", "/b", "/y", 1, '/'); },
       {"cuBackRenameEnhanced: fsID: 7, merge: TRUE objType: ",
        "              Old Path: /a Old Name: /x\n", "              New Path: /b New Name: /y\n"}},
      {{15, 23},
       add,
       {"cuGroupHandler: action: ADD, type: DELTA\n"}},
      {{15},
       add,
       {"cuGroupHandler: server downlevel.\n"}},
  };
  for (const Case& c : cases) {
    VerbPeer peer;
    SessionPtr sess = open(peer, c.bits);
    ASSERT_NE(sess, nullptr);
    // Opening the session may write to the console as well; clearing it here leaves only what the
    // call itself traces.
    trace_test::consoleText().clear();
    // The code is ignored on purpose, since the last case is refused with 58 and only the text
    // matters here.
    c.call(sess.get());
    for (const char* line : c.lines)
      EXPECT_NE(trace_test::consoleText().find(line), std::string::npos)
          << line << " in " << trace_test::consoleText();
  }
}

// Needs no session, as both functions depend on their arguments alone. The one buffer is reused
// throughout, so a name without its terminator would show the rest of a longer one before it.
TEST(GroupNames, ActionsAndTypes) {
  char buffer[kGroupNameSize];
  const char* actions[] = {"UNKNOWN", "BEGIN", "OPEN", "CLOSE", "ADD", "ASSIGNTO", "REMOVE",
                           "UNKNOWN"};
  // Runs from 0 to 7, one value past each end of the valid actions 1 to 6, and both ends must give
  // UNKNOWN.
  for (uint16_t a = 0; a < 8; ++a) EXPECT_STREQ(GroupActionString(a, buffer), actions[a]);
  const char* types[] = {"NONE", "DELTA", "PEER", "IMAGEDELTA", "ATTR", "UNKNOWN"};
  for (uint8_t t = 0; t < 6; ++t) EXPECT_STREQ(GroupTypeString(t, buffer), types[t]);
}

TEST_F(BackupMaintTest, RefusalsSendNothing) {
  VerbPeer peer;
  // Bit 18 is needed for the enhanced rename below; without it the call would end with 58 before
  // its file-space check.
  SessionPtr sess = open(peer, {18});
  ASSERT_NE(sess, nullptr);
  SpecPtr spec = newSpec("/d", "/f", 1);
  // One byte is enough for the 65536 claimed below, because the length is refused before the data
  // is read.
  const uint8_t big[1] = {0};
  EXPECT_EQ(cuBackDel(sess.get(), spec.get(), 1, 0), 109);
  EXPECT_EQ(cuBackUpd(sess.get(), spec.get(), 1, 0, nullptr, nullptr, 0, 0), 109);
  EXPECT_EQ(cuBackUpd(sess.get(), spec.get(), 1, 11, nullptr, big, 65536, 0), 109);
  EXPECT_EQ(cuBackRebind(sess.get(), spec.get(), 1, 11, 0), 109);
  EXPECT_EQ(cuBackRename(sess.get(), 0, 1, "/a", "/x", "/b", "/x"), 109);
  EXPECT_EQ(cuBackRenameEnhanced(sess.get(), 0, 0, 1, "/a", "/x", "/b", "/x", 0, '/'), 109);
  // Cleared only now, so that the calls above are refused for their copy group, length or class
  // and not for the file space.
  spec->fsID = 0;
  EXPECT_EQ(cuBackDel(sess.get(), spec.get(), 1, 11), 109);
  EXPECT_EQ(cuBackRebind(sess.get(), spec.get(), 1, 11, 5), 109);
  // A single check at the end covers all the calls, since they share one session and peer.
  expectNothingMoreSent(peer, sess.get());
}

TEST_F(BackupMaintTest, NoBufferGivesMinus72AndFailedSendsAreLogged) {
  traceToConsole();
  SpecPtr spec = newSpec("/d", "/f", 1);
  verb_call_test::PooledSession empty;
  // Opened with 0, the session has no verb buffer to give, so start() fails and the builder
  // returns before it writes a field.
  ASSERT_TRUE(empty.open(0));
  EXPECT_EQ(cuBackDel(empty.get(), spec.get(), 1, 11), -72);

  // The first three texts come from the numbered messages behind sendLogged, the last from the
  // rename's own log line; all of them must carry the send's code, -50.
  struct Case {
    std::function<int(Sess_o*)> call;
    const char* logged;
  } cases[] = {
      {[&](Sess_o* s) { return cuBackDel(s, spec.get(), 1, 11); },
       "the BackDel verb could not be sent: rc -50"},
      {[&](Sess_o* s) { return cuBackUpd(s, spec.get(), 1, 11, nullptr, nullptr, 0, 1); },
       "the BackUpd verb could not be sent: rc -50"},
      {[&](Sess_o* s) { return cuBackRebind(s, spec.get(), 1, 11, 5); },
       "the BackRebind verb could not be sent: rc -50"},
      {[&](Sess_o* s) { return cuBackRename(s, 7, 1, "/a", "/x", "/b", "/x"); },
       "cuBackRename: Received rc: -50 trying to send BackRename verb"},
  };
  // Failed sends are logged under this class, so it has to be on before the cases run.
  TR_SESSION = 1;
  for (const Case& c : cases) {
    verb_call_test::expectFailedSendTraced(c.call, c.logged);
  }
}

}  // namespace
