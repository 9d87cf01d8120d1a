// The high-level queries against a scripted peer: the answer streams are
// queued before each call (built by the server codec or laid out byte by
// byte from the verb tables), and what the client sent is read back after it.
#include "common/backup/hl_queries.h"
#include "common/verbs/objset_verbs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/backup/backup_set_query.h"
#include "common/backup/one_object_query.h"
#include "common/sources/group_table.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/temp_dir_test_support.h"
#include "common/options/client_options.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/localdb/dir_tree.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_messages.h"
#include "common/operations/status_output.h"
#include "common/verbs/backup_verbs_test_support.h"
#include "common/verbs/verb_call_test_support.h"
#include "common/verbs/query_resp.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_test_support.h"

namespace {

using backup_verbs_test::dateBytes;
using backup_verbs_test::endTxn;
using backup_verbs_test::four;
using backup_verbs_test::Layout;
using backup_verbs_test::two;
using verb_test::Bytes;

// The verb numbers below are in the form typeOf returns, so they compare directly with verbs read
// back from the peer; the two votes are what the tests hand to endTxn.
constexpr uint8_t kVerbBeginTxn = 0x12;
constexpr uint8_t kVerbConfirmRespNum = 86;
constexpr uint8_t kVerbArchDescQry = 69;
constexpr uint8_t kVoteCommit = 1;
constexpr uint8_t kVoteAbort = 2;

// Gives a verb's type from its header. Byte 2 is the type itself unless it is 8, which says that
// the type is the four-byte number at bytes 4 to 7, high byte first. The bytes {0, 4, 9, 0xA5}
// give 9. A verb too short for a header gives 0.
uint32_t typeOf(const Bytes& verb) {
  if (verb.size() < 4) return 0;
  if (static_cast<uint8_t>(verb[2]) != 8) return static_cast<uint8_t>(verb[2]);
  // Each char goes through uint8_t first, because where char is signed a byte of 0x80 or more
  // would widen to a negative number and set the higher bits of the result.
  return (static_cast<uint8_t>(verb[4]) << 24) | (static_cast<uint8_t>(verb[5]) << 16) |
         (static_cast<uint8_t>(verb[6]) << 8) | static_cast<uint8_t>(verb[7]);
}

// Joins the connected client session of the base class with a second, scripted session that serves
// to encode answers. A test sets the server's function bits, queues the answer bytes with send,
// makes the call, and then reads what the client sent with sentVerbs.
class HlQueries : public backup_verbs_test::ConnectedVerbCase {
 protected:
  void SetUp() override {
    ConnectedVerbCase::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be tested
    // here before the rest of the setup goes on.
    if (HasFatalFailure()) return;
    spec = fmNewFileSpec("/fs", "/a", "/b");
    ASSERT_NE(spec, nullptr);
    // The same file space number that dirVersion and archDescr put into their answers.
    spec->fsID = 7;
  }
  void TearDown() override {
    // The date, the group lookup, the Unicode answer and the block-size flags are process-wide, so
    // whatever a test set would otherwise carry over into the next one.
    hlResettoDate(nullptr);
    backup::hlSetGroupLookup(nullptr);
    backup::hlSetUnicodeSession(nullptr);
    for (TestFlag_t* f : {&TEST_PVR_BLOCKSIZET, &TEST_PVR_BLOCKSIZED, &TEST_PVR_NUMBUFFST,
                          &TEST_PVR_NUMBUFFSD}) {
      f->on = 0;
      f->value = 0;
    }
    fmDeleteFileSpec(spec);
    ConnectedVerbCase::TearDown();
  }

  // One directory version named hl + ll, inserted in the year 0x07yy, with
  // the group entries given (9 bytes each: type, id high, id low).
  Bytes dirVersion(uint64_t objId, unsigned char year, const char* hl = "/a/", const char* ll = "b",
                   std::vector<uint64_t> groups = {}) {
    // The whole array is sent as the version's object information, with sizeof giving its length,
    // so the array's size is part of the answer.
    uint8_t record[136] = {8, 9, 22, 0, 114, 12, 7, 1};
    record[17] = 2;
    record[22] = 8;
    const uint32_t fsID = 7, copyGroup = 1, mgmtClass = 1;
    const uint8_t objType = 2, mediaClass = 0x10, objState = 1, defunct = 0, groupType = 0;
    const uint8_t leader = 0, toc = 0;
    const uint32_t order[5] = {1, 2, 3, 4, 5}, baseOrder[5] = {};
    const uint64_t groupObjId = 0;
    // The year is two bytes, high byte first: year 0xE0 makes 0x07E0, which is 2016, and 0xE5
    // makes 2021. The tests tell versions apart by this byte; the expiration date is the same in
    // every version.
    const nfDate ins = {{0x07, year}, 3, 4, 5, 6, 7}, exp = {{0x07, 0xEB}, 1, 1, 0, 0, 0};
    Bytes groupInfo;
    // Id 99 becomes the type byte 1, a high word of 0 and a low word of 99. Without groups the
    // string stays empty and the length sent is 0.
    for (uint64_t id : groups)
      groupInfo += Bytes(1, '\1') + four(static_cast<uint32_t>(id >> 32)) + four(static_cast<uint32_t>(id));
    // The response holds pointers, not values, so everything it refers to is a local or an
    // argument that lives until the send below has encoded it.
    DccVirtualServerCU::vscuBackQryResp_t r;
    r.fsID = &fsID;
    r.objType = &objType;
    r.hl = hl;
    r.ll = ll;
    r.copyGroup = &copyGroup;
    r.mgmtClass = &mgmtClass;
    r.owner = "";
    r.versId = &objId;
    r.restoreOrder = order;
    r.mediaClass = &mediaClass;
    r.objState = &objState;
    r.insDate = &ins;
    r.expDate = &exp;
    r.defunct = &defunct;
    r.objInfo = record;
    r.objInfoLength = sizeof record;
    r.groupType = &groupType;
    r.groupObjId = &groupObjId;
    r.baseRestoreOrder = baseOrder;
    r.isGroupLeader = &leader;
    r.tocStatus = &toc;
    r.groupInfo = reinterpret_cast<const uint8_t*>(groupInfo.data());
    r.groupInfoLength = static_cast<uint16_t>(groupInfo.size());
    EXPECT_EQ(cu.vscuSendBackQryRespEnhanced3(server, r), 0);
    // The codec appends the encoded verb to the scripted session's list; the newest one is
    // returned as a copy, which the tests join into a stream.
    return server.sent.back();
  }
  Bytes archDescr(const char* descr) {
    // The fixed values here are the ones read back from the list entries: "/fs", 7 and "bob" as
    // file space and owner, and 3 as the entry's extra byte.
    const nfDate ins = {{0x07, 0xE8}, 1, 2, 3, 4, 5};
    EXPECT_EQ(cu.vscuSendArchDescQryResp(server, descr, "/fs", 7, "bob", &ins, 3, 0), 0);
    return server.sent.back();
  }
  // A bare header: length 4, type 9 and the closing header byte, with no body.
  static Bytes confirmRequest() { return Bytes{0, 4, 9, static_cast<char>(0xA5)}; }
  // The order decides who answers. Order 1 is answered with the caller's mount choice as it
  // stands, while order 3 makes the client ask the status output.
  static Bytes volumeQuestion(uint8_t order) {
    return Layout(0x10000, 35).byte(12, 1).byte(13, order).byte(14, 1).verb();
  }
  // The version at byte 20 comes back as the entry's extra byte, where an archive description has
  // its code-set byte.
  static Bytes objDescr(const char* descr, uint8_t version) {
    const nfDate ins = {{0x07, 0xE8}, 1, 2, 3, 4, 5};
    return Layout(185, 38).field(5, descr).field(9, "bob").put(13, dateBytes(ins)).byte(20, version)
        .byte(21, 7).verb();
  }
  // Ids are laid out as two words, high one first: 1 and 2 at offsets 58 and 62 read back as
  // object id 0x0000000100000002, and 3 and 4 at 84 and 88 as the base object id. The format
  // version at byte 82 decides whether the client keeps the set.
  static Bytes backupSet(const char* name, uint8_t formatVersion) {
    const nfDate gen = {{0x07, 0xE8}, 1, 2, 3, 4, 5};
    return Layout(0x1100, 122)
        .field(13, "NODE1").field(17, "Linux86").field(21, "DOM").field(25, name).byte(29, 7)
        .byte(30, 1).field(31, "/home /data").field(35, "nightly").field(39, "generate")
        .field(43, "en_US").word(47, 30).put(51, dateBytes(gen)).word(58, 1).word(62, 2)
        .field(78, "SERVER1").byte(82, formatVersion).byte(83, 2).word(84, 3).word(88, 4)
        .field(92, "NODE1").byte(96, 1).verb();
  }
  // The verbs the client sent, in order, until BeginTxn of a probe.
  std::vector<Bytes> sentVerbs(size_t count) {
    std::vector<Bytes> out;
    // Verbs may still sit in the client's send buffer, so they are pushed out before the peer
    // reads. The count should match what was sent: a smaller one leaves verbs behind that the next
    // read would take for its own.
    EXPECT_EQ(sess->sessFlushVerb(), 0);
    for (size_t i = 0; i < count; ++i) out.push_back(peer.readVerb());
    return out;
  }

  // Has no part in the conversation under test; cu writes into it, and the builders take the
  // encoded bytes from its sent list.
  vs_codec_test::ScriptedSession server;
  DccVirtualServerCU cu;
  // Owned by the fixture. The one-object queries overwrite its names with those of the answer they
  // keep, so a second query in the same test starts from changed names.
  fileSpec_t* spec = nullptr;
};

// ---- One object ---------------------------------------------------------------------

TEST_F(HlQueries, APointInTimeKeepsTheNewerOfTheEarlierVersions) {
  bits({15});
  // The first of January 2019. Of the versions sent below, 2016 and 2018 lie before it and 2021
  // after it, so object 12 of 2018 has to win although 13 is newer.
  nfDate pit = {{0x07, 0xE3}, 1, 1, 0, 0, 0};
  hlSettoDate(&pit);
  send(dirVersion(11, 0xE0, "/a/", "early") + dirVersion(12, 0xE2, "/a/", "later") +
       dirVersion(13, 0xE5, "/a/", "after") + endTxn(kVoteCommit, 0));
  Attrib attr{};
  ServerAttrib srv{};
  EXPECT_EQ(hlQryOneObj(sess.get(), kQryOneBackup, spec, 1, nullptr, "*", 1, &attr, &srv, nullptr,
                        nullptr, 2),
            0);
  EXPECT_EQ(srv.objId, 12u);
  // The answer carried "later" without a slash; the name is stored in the spec with one in front.
  EXPECT_STREQ(spec->ll, "/later");  // the names of the last answer before the date
  hlResettoDate(nullptr);
  EXPECT_EQ(hlGettoDate(), nullptr);
  // With the date cleared, the same kind of stream gives the 2021 version, which shows that the
  // date alone had excluded it.
  send(dirVersion(11, 0xE0) + dirVersion(13, 0xE5, "/a/", "after") + endTxn(kVoteCommit, 0));
  EXPECT_EQ(hlQryOneObj(sess.get(), kQryOneBackup, spec, 1, nullptr, "*", 1, &attr, &srv, nullptr,
                        nullptr, 2),
            0);
  EXPECT_EQ(srv.objId, 13u);
}

// Stands in for the group table lookup: file space "/fs", the one the fixture's spec names,
// belongs to group 99, and any other has no group.
bool groupOf99(groupTable_t*, const char* fsName, uint64_t* id) {
  if (std::strcmp(fsName, "/fs") != 0) return false;
  *id = 99;
  return true;
}

TEST_F(HlQueries, AGroupIncrementalFindsItsGroupsEntryOnly) {
  bits({15, 29});
  backup::hlSetGroupLookup(groupOf99);
  // Not a group table at all. This works because groupOf99 ignores its first argument; the default
  // lookup, which is put back further down, gets a real table.
  auto* groups = reinterpret_cast<groupTable_t*>(this);  // only handed to the lookup
  struct Case {
    const char* name;
    std::vector<uint64_t> first, second;
    int expected;
  };
  // In the second case the wanted id is the second entry of the second answer, so the search has
  // to go past both the first answer and the first entry of a list. Object 12 without entries in
  // the first case checks that an empty list is no match.
  const Case cases[] = {
      {"no entry of the group", {5}, {}, 2},
      {"one answer carries it", {5}, {6, 99}, 982},
  };
  for (const Case& c : cases) {
    send(dirVersion(11, 0xE0, "/a/", "b", c.first) + dirVersion(12, 0xE1, "/a/", "b", c.second) +
         endTxn(kVoteCommit, 0));
    EXPECT_EQ(hlQryOneObj(sess.get(), kQryOneBackup, spec, 1, nullptr, "*", 1, nullptr, nullptr,
                          nullptr, groups, 32),
              c.expected)
        << c.name;
  }
  // By default the group table answers: one that holds no group of the file
  // space finds no member, whatever group entries the answers carry.
  backup::hlSetGroupLookup(nullptr);
  // A table just constructed, with no groups in it. The id starts at 7 to show that a failed
  // lookup leaves the caller's variable alone.
  groupTable_t table;
  uint64_t id = 7;
  EXPECT_FALSE(backup::hlGroupTableLookup(&table, "/fs", &id));
  EXPECT_EQ(id, 7u);
  // The answer does carry 99, but without a group for the file space there is nothing to compare
  // it with, so the result is still 2.
  send(dirVersion(11, 0xE0, "/a/", "b", {99}) + endTxn(kVoteCommit, 0));
  EXPECT_EQ(hlQryOneObj(sess.get(), kQryOneBackup, spec, 1, nullptr, "*", 1, nullptr, nullptr, nullptr,
                        &table, 32),
            2);
}

TEST_F(HlQueries, AGroupQueryKeepsTheFirstMemberAndDrainsTheRest) {
  bits({15, 29});
  // Objects 12 and 13 both belong to group 42, and 13 is the newer one (2021 against 2017).
  // Getting 12 back shows that here the order of arrival decides, not the date.
  send(dirVersion(11, 0xE0, "/a/", "other", {5}) + dirVersion(12, 0xE1, "/a/", "first", {42}) +
       dirVersion(13, 0xE5, "/a/", "second", {42}) + endTxn(kVoteCommit, 0));
  ServerAttrib srv{};
  EXPECT_EQ(hlQryOneGroupObj(sess.get(), spec, nullptr, "*", 42, nullptr, &srv), 0);
  EXPECT_EQ(srv.objId, 12u);
  EXPECT_STREQ(spec->ll, "/first");
  // This second conversation also depends on the first having been read to its EndTxn: leftovers
  // of the first stream would be taken for the answers to this query.
  send(dirVersion(11, 0xE0, "/a/", "other", {5}) + endTxn(kVoteCommit, 0));
  EXPECT_EQ(hlQryOneGroupObj(sess.get(), spec, nullptr, "*", 42, nullptr, &srv), 2);
}

TEST_F(HlQueries, AnyTypeQueryReturnsTheParsersNotFound) {
  bits({15});
  // The older version comes first, 2016 before 2020, so keeping the first answer would give 11
  // instead of 12.
  send(dirVersion(11, 0xE0) + dirVersion(12, 0xE4) + endTxn(kVoteCommit, 0));
  ServerAttrib srv{};
  EXPECT_EQ(hlQryOneBackObj(sess.get(), spec, 1, nullptr, "*", 1, nullptr, &srv), 0);
  EXPECT_EQ(srv.objId, 12u);
  // No version is sent this time: the 2 is the reason in the server's abort vote, passed on as the
  // return code.
  send(endTxn(kVoteAbort, 2));
  EXPECT_EQ(hlQryOneBackObj(sess.get(), spec, 1, nullptr, "*", 1, nullptr, &srv), 2);
}

// ---- Descriptions ----------------------------------------------------------------------

TEST_F(HlQueries, ServersWithoutTheFunctionAreNotAsked) {
  // No server function is switched on, so each of the four calls below has to return 906 from its
  // own check.
  bits({});
  LinkedList_t* list = new_LinkedList(hlDescrEntryDestructor, 0);
  // Starts at a value that is neither answer, so the 0 found afterwards proves that the result is
  // written even when the query is refused.
  int unique = 5;
  EXPECT_EQ(hlQryUniqueArchDescr(sess.get(), list, 0, "*", nullptr, nullptr, 1, 0, 0), 906);
  EXPECT_EQ(hlQryUniqueObjDescr(sess.get(), list, 0, "*", nullptr, nullptr, 7, "", 0, nullptr), 906);
  EXPECT_EQ(hlIsDescriptionUnique(sess.get(), "d", nullptr, nullptr, 1, &unique), 906);
  EXPECT_EQ(unique, 0);
  EXPECT_EQ(hlQryBackupSet(sess.get(), list, 0, nullptr, nullptr, "*", 7, nullptr, nullptr, nullptr,
                           nullptr, nullptr, "", 0, 0, 0, nullptr),
            906);
  // Checked once for all the calls above: a BeginTxn sent before the function check would show up
  // here.
  verb_call_test::expectNothingMoreSent(peer, sess.get());
  delete_LinkedList(list);
}

// Makes the session count as Unicode-enabled without a real Unicode sign-on.
int unicodeEnabled(Sess_o*) { return 1; }

TEST_F(HlQueries, AUnicodeSessionAsksBothCodeSetsWithoutACaseChoice) {
  bits({6});
  backup::hlSetUnicodeSession(unicodeEnabled);
  LinkedList_t* list = new_LinkedList(hlDescrEntryDestructor, 0);
  // Two complete conversations are queued, because the second code set is asked in a transaction
  // of its own.
  send(archDescr("weekly") + endTxn(kVoteCommit, 0) + archDescr("weekly") + endTxn(kVoteCommit, 0));
  EXPECT_EQ(hlQryUniqueArchDescr(sess.get(), list, 0, "week*", nullptr, nullptr, 1, 0, 0), 0);
  // Both answers stay in the list although they are identical; the query does not merge what the
  // two code sets return.
  ASSERT_EQ(list->GetNumItems(list), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    auto* e = static_cast<hlDescrEntry_t*>(list->GetItemAt(list, i)->data);
    EXPECT_STREQ(e->description, "weekly");
    EXPECT_STREQ(e->fsName, "/fs");
    EXPECT_EQ(e->fsId, 7u);
    EXPECT_STREQ(e->owner, "bob");
    EXPECT_EQ(e->extra, 3);
  }
  std::vector<uint32_t> types;
  // The client sends no EndTxn in a query: the server's EndTxn closes each transaction, which
  // leaves two verbs per conversation.
  for (const Bytes& v : sentVerbs(4)) types.push_back(typeOf(v));
  EXPECT_EQ(types, (std::vector<uint32_t>{kVerbBeginTxn, kVerbArchDescQry, kVerbBeginTxn, kVerbArchDescQry}));
  delete_LinkedList(list);

  // The match-any pattern, and a case choice, ask once.
  for (int caseGiven : {0, 1}) {
    LinkedList_t* once = new_LinkedList(hlDescrEntryDestructor, 0);
    send(archDescr("weekly") + endTxn(kVoteCommit, 0));
    EXPECT_EQ(hlQryUniqueArchDescr(sess.get(), once, 0, caseGiven ? "week*" : "*", nullptr, nullptr,
                                   1, caseGiven, 0),
              0);
    EXPECT_EQ(once->GetNumItems(once), 1u);
    // BeginTxn and the query have to be read away first, or the check for further traffic would
    // find them.
    sentVerbs(2);
    verb_call_test::expectNothingMoreSent(peer, sess.get());
    delete_LinkedList(once);
  }
}

TEST_F(HlQueries, ARefusedConfirmEndsWith907AndUniqueCountsOne) {
  bits({6});
  LinkedList_t* list = new_LinkedList(hlDescrEntryDestructor, 0);
  // The server asks before it ends the answers; a no ends them with 907.
  send(archDescr("a") + confirmRequest() + endTxn(kVoteCommit, 0));
  EXPECT_EQ(hlQryUniqueArchDescr(sess.get(), list, 0, "*", nullptr, nullptr, 0, 0, 0), 907);
  // The description that arrived before the refused Confirm stays in the list, so a caller that
  // gets 907 may still hold entries to free.
  EXPECT_EQ(list->GetNumItems(list), 1u);
  delete_LinkedList(list);
  sentVerbs(3);  // BeginTxn, ArchDescQry, ConfirmResp

  int unique = 0;
  send(archDescr("only") + endTxn(kVoteCommit, 0));
  EXPECT_EQ(hlIsDescriptionUnique(sess.get(), "only", nullptr, nullptr, 1, &unique), 0);
  EXPECT_EQ(unique, 1);
  sentVerbs(2);
  // Two matches are not an error: the call returns 0 and sets unique to 0. The variable still held
  // 1 from the call before, so the 0 was really written.
  send(archDescr("x") + archDescr("x") + endTxn(kVoteCommit, 0));
  EXPECT_EQ(hlIsDescriptionUnique(sess.get(), "x", nullptr, nullptr, 1, &unique), 0);
  EXPECT_EQ(unique, 0);
}

// The user's answer to a mount question: mounted (the answer word 1, a
// tape), unless told the volume is a file (0).
class MountedOutput : public DccStatusOutput {
 public:
  int ccStatusOutput(DccStatusBlock*, DccTaskletMsg* msg) override {
    // The answer goes back through the message's own payload, which the caller reads after the
    // return. The cast relies on the backup-set message being the one sent here; the return code 0
    // reports that the question was handled.
    ++asked;
    static_cast<DccTaskletMsgBackupset*>(msg)->payload->answer = word;
    return 0;
  }
  int asked = 0;
  int word = 1;
};

TEST_F(HlQueries, VolumeQuestionsAndConfirmsOfAnObjectSetQuery) {
  bits({10});
  // Two of the four block-size and buffer flags are switched on with distinct values, so that
  // their places in the volume answer can be told apart.
  TEST_PVR_BLOCKSIZET = {1, 0x01020304, nullptr};
  TEST_PVR_NUMBUFFSD = {1, 9, nullptr};
  MountedOutput output;
  LinkedList_t* list = new_LinkedList(hlDescrEntryDestructor, 0);
  // The server's questions come between the query and its first answer; the query has to reply to
  // each and go on reading in the same transaction.
  send(volumeQuestion(1) + volumeQuestion(3) + confirmRequest() + objDescr("set one", 4) +
       endTxn(kVoteCommit, 0));
  EXPECT_EQ(hlQryUniqueObjDescr(sess.get(), list, 0, "*", nullptr, nullptr, 7, "VOL1", 1, &output), 0);
  // Two volume questions and a Confirm arrived, but just the order 3 question reached the user.
  EXPECT_EQ(output.asked, 1);
  ASSERT_EQ(list->GetNumItems(list), 1u);
  auto* e = static_cast<hlDescrEntry_t*>(list->GetItemAt(list, 0)->data);
  EXPECT_STREQ(e->description, "set one");
  EXPECT_STREQ(e->fsName, "");
  EXPECT_EQ(e->fsId, 1u);
  EXPECT_EQ(e->extra, 4);

  // The four words that every volume answer carries: the two flags set above fill the first and
  // the last, and the two left off give 0.
  const Bytes specs = four(0x01020304) + four(0) + four(0) + four(9);
  auto volumeAnswer = [&](uint8_t choice) {
    return Layout(0x10001, 38).byte(12, 2).byte(13, choice).field(18, specs).field(14, "VOL1").verb();
  };
  const std::vector<Bytes> out = sentVerbs(5);
  EXPECT_EQ(typeOf(out[0]), kVerbBeginTxn);
  EXPECT_EQ(typeOf(out[1]), 184u);  // ObjectDescQry
  EXPECT_EQ(verb_test::hex(out[2]), verb_test::hex(volumeAnswer(1)));  // 4200: the choice as given
  // The call passed choice 1; the user's answer word 1 turned it into 2, so the second reply
  // differs from the first in that byte.
  EXPECT_EQ(verb_test::hex(out[3]), verb_test::hex(volumeAnswer(2)));  // 4201: the user's mount
  EXPECT_EQ(verb_test::hex(out[4]), verb_test::hex(Bytes{0, 7, kVerbConfirmRespNum, static_cast<char>(0xA5), 1, 0, 1}));
  delete_LinkedList(list);

  // The user stopped; a question nobody can answer.
  LinkedList_t* stopped = new_LinkedList(hlDescrEntryDestructor, 0);
  send(endTxn(kVoteAbort, 3));
  // Object type 8 has to lead to the object-set query. Function 10 is the one switched on, so the
  // archive query would have returned 906; instead the abort reason 3 comes back as 101.
  EXPECT_EQ(hlQryUniqueDescription(sess.get(), stopped, 0, "*", nullptr, nullptr, 1, 8, "V", 1, 0, 0,
                                   nullptr),
            101);
  sentVerbs(2);
  // Order 3 needs the user, and there is no output to ask. No EndTxn is queued because the query
  // gives up with 131 at the question and does not read on.
  send(volumeQuestion(3));
  EXPECT_EQ(hlQryUniqueObjDescr(sess.get(), stopped, 0, "*", nullptr, nullptr, 7, "V", 1, nullptr), 131);
  delete_LinkedList(stopped);
}

// The answer word of the volume question is the tape flag: a tape named
// goes back as volume type 2, a file as type 1.
TEST_F(HlQueries, TheVolumeTypeFollowsTheAnswerWordForAFileAndATape) {
  for (int word : {0, 1}) {
    SCOPED_TRACE(word);
    MountedOutput output;
    output.word = word;
    // Starts as 1, so the tape round has to change it to 2, while the file round has to leave 1
    // behind.
    uint8_t choice = 1;
    ASSERT_EQ(backup::hlAnswerVolume(sess.get(), kObjSetRcVolumeOrder3, "V", &choice, &output), 0);
    EXPECT_EQ(choice, word == 1 ? 2 : 1);
    const std::vector<Bytes> out = sentVerbs(1);
    // Byte 13, read next, holds the volume type; a shorter verb stops the test here.
    ASSERT_GE(out[0].size(), 14u);
    EXPECT_EQ(out[0][13], word == 1 ? 2 : 1);
  }
}

// ---- Backup sets ---------------------------------------------------------------------------

TEST_F(HlQueries, ABackupSetOfALaterFormatIsLeftOut) {
  bits({10});
  // The entries will live in this pool, so the list is made without a destructor.
  const int pool = vltpCreate(4, __FILE__, __LINE__);
  LinkedList_t* list = new_LinkedList(nullptr, pool);
  nfDate insLow{}, insHigh{}, expLow{}, expHigh{};
  // Versions 7 and 6 lie on the two sides of the limit. The set of version 7 is skipped silently:
  // the call still returns 0 and goes on to the next answer.
  send(backupSet("UPLEVEL", 7) + backupSet("SET1", 6) + endTxn(kVoteCommit, 0));
  EXPECT_EQ(hlQryBackupSet(sess.get(), list, pool, "NODE1", "", "*", 7, nullptr, &insLow, &insHigh,
                           &expLow, &expHigh, "", 0, 0, 0, nullptr),
            0);
  ASSERT_EQ(list->GetNumItems(list), 1u);
  auto* set = static_cast<backupSetInfo_t*>(list->GetItemAt(list, 0)->data);
  EXPECT_STREQ(set->name, "SET1");
  EXPECT_STREQ(set->nodeName, "NODE1");
  EXPECT_STREQ(set->platform, "Linux86");
  EXPECT_STREQ(set->missingName, "");
  EXPECT_STREQ(set->fsNameList, "/home /data");
  EXPECT_STREQ(set->description, "nightly");
  EXPECT_STREQ(set->command, "generate");
  EXPECT_STREQ(set->langAttr, "en_US");
  EXPECT_EQ(set->retention, 30u);
  EXPECT_EQ(set->objId, 0x0000000100000002ULL);
  EXPECT_EQ(set->formatVersion, 6);
  EXPECT_EQ(set->baseObjId, 0x0000000300000004ULL);
  EXPECT_EQ(set->tocExists, 1);
  // The query fills in the caller's date ranges when they are left open. All four dates went in as
  // zeros, so the high date's year is the one that shows it.
  EXPECT_EQ(insLow.year[0], 0);  // the open ranges
  EXPECT_NE(insHigh.year[0], 0);
  // The list was created on the pool, so it has to go before the pool does.
  delete_LinkedList(list);
  vltpDestroy(pool, __FILE__, __LINE__);

  // Without a pool the entries are the caller's to free; nothing matched.
  LinkedList_t* heap = new_LinkedList(backupSetInfoDestructor, 0);
  send(endTxn(kVoteAbort, 2));
  // The overload without date ranges or a pool. The abort reason 2 is returned as it is and the
  // list stays empty.
  EXPECT_EQ(hlQryBackupSet(sess.get(), "NODE1", "", "NONE", 7, "", 0, 0, heap), 2);
  EXPECT_EQ(heap->GetNumItems(heap), 0u);
  delete_LinkedList(heap);
}

// ---- Archive update ----------------------------------------------------------------------

TEST_F(HlQueries, AnArchiveUpdateReturnsTheAbortReason) {
  // The update is prepared with a server level, where the queries above use function bits.
  sess->sessSetServerLevel(5, 5, 0, 0);
  send(endTxn(kVoteAbort, 17));
  EXPECT_EQ(hlArchUpdObj(sess.get(), 1, 0, 0x0000000500000006ULL, "owner", nullptr, 0, "descr", 0), 17);
  // Unlike a query, an update is ended by the client: it sends BeginTxn, the change and its own
  // EndTxn, and the server's EndTxn is the reply to that.
  const std::vector<Bytes> out = sentVerbs(3);
  EXPECT_EQ(typeOf(out[1]), 138u);  // ArchUpd
  // The 64-bit id is sent as its high word 5 followed by its low word 6, and the two-byte update
  // kind comes right after it.
  EXPECT_EQ(out[1].substr(4, 8), four(5) + four(6));
  EXPECT_EQ(out[1].substr(12, 2), two(1));
  EXPECT_EQ(typeOf(out[2]), 19u);  // EndTxn with the commit vote
  // The client votes commit, yet the call returned 17: the server's vote decides the result.
  EXPECT_EQ(out[2][4], 1);
  // The shortest update: no texts and no object information, with null pointers and length 0,
  // still succeeds.
  send(endTxn(kVoteCommit, 0));
  EXPECT_EQ(hlArchUpdObj(sess.get(), 1, 0, 7, nullptr, nullptr, 0, nullptr, 0), 0);
}

}  // namespace

namespace {

// ---- Browsing ------------------------------------------------------------------------------

struct Walked {
  std::string path, name;
  // Whether the entry came with attributes; a directory known just as part of a longer path has
  // none.
  bool attributes;
  int depth, leaf;
};

std::vector<Walked> walkServer(char* dir, int first, Attrib* a, ServerAttrib* s, char* name,
                               int count, std::vector<Walked> out = {}) {
  (void)first;
  (void)count;
  // The first entry comes from the first call, which reports neither depth nor leaf, hence the
  // fixed 0 and the -1 for unknown.
  out.push_back({dir, name, a != nullptr, 0, -1});
  // Large enough for kHlServPathRoom, which is 8192 + 512 + 1 = 8705 bytes.
  char path[9000];
  char* n = nullptr;
  Attrib* attr = nullptr;
  ServerAttrib* srv = nullptr;
  int depth = 0, leaf = 0;
  // Each entry is copied into strings at once, because the next call overwrites path. The loop
  // runs until the tree is used up and gone, so the caller has to read the first entry's
  // attributes before the walk.
  while (hlGetNextServSubDir(path, &n, &attr, &srv, &depth, &leaf) == 0)
    out.push_back({path, n, attr != nullptr, depth, leaf});
  (void)s;
  return out;
}

TEST_F(HlQueries, TheServerBrowseOfTheRootPutsTheRootInFirst) {
  bits({15});
  for (bool rootKnown : {true, false}) {
    // Pass 1 (directories at the root level), then the root's own version.
    send(dirVersion(21, 0xE0, "/data/", "u") + dirVersion(22, 0xE0, "/data/u/", "sub") +
         endTxn(kVoteCommit, 0) +
         (rootKnown ? dirVersion(20, 0xE0, "/", "") + endTxn(kVoteCommit, 0) : endTxn(kVoteAbort, 2)));
    // An empty string means the root as the starting point. The call also writes the first entry's
    // path here, so the buffer needs the full server path room.
    char dir[9000] = "";
    char* name = nullptr;
    Attrib* attr = nullptr;
    ServerAttrib* srv = nullptr;
    int count = 0;
    ASSERT_EQ(hlGetFirstServSubDir(sess.get(), kQryOneBackup, 7, 1, dir, &name, &attr, &srv, &count,
                                   nullptr, "*", nullptr, 0),
              0);
    // Read before the walk, while the tree still exists. A root the server does not know gives a
    // null srv, which counts as 0 here.
    EXPECT_EQ(srv != nullptr ? srv->objId : 0u, rootKnown ? 20u : 0u);
    std::vector<Walked> walked = walkServer(dir, 0, attr, srv, name, count);
    ASSERT_GE(walked.size(), 3u) << rootKnown;
    // Nothing holds the root, so its path is empty whether or not the server knows it.
    EXPECT_EQ(walked[0].path, "") << rootKnown;
    EXPECT_EQ(walked[0].attributes, rootKnown);  // a root the server lacks has none
    EXPECT_EQ(walked.back().name, "/sub") << rootKnown;
    EXPECT_TRUE(walked.back().attributes) << rootKnown;
    EXPECT_EQ(walked.back().leaf, 1) << rootKnown;
    // The count from the first call includes the first entry and the directories that are there
    // just as the way to others, such as "/data".
    EXPECT_EQ(count, static_cast<int>(walked.size())) << rootKnown;
    // Two queries, each in its own transaction: pass 1, then the root's version.
    std::vector<uint32_t> types;
    // Reading all four verbs also clears the stream for the second round of the loop.
    for (const Bytes& v : sentVerbs(4)) types.push_back(typeOf(v));
    EXPECT_EQ(types, (std::vector<uint32_t>{kVerbBeginTxn, 71, kVerbBeginTxn, 71})) << rootKnown;
    char path[16];
    // The walk has already received its 121; a further call gets the same code again instead of an
    // entry.
    EXPECT_EQ(hlGetNextServSubDir(path, &name, &attr, &srv, nullptr, nullptr), 121);
  }
}

TEST_F(HlQueries, TheServerBrowseFindsNothingOnlyWhenAllThreePassesDo) {
  bits({15});
  // The browse compares the node asked for with the client's own, so the global options are
  // replaced by ones with a known node name and put back at the end.
  clientOptions* saved = optionsP;
  optionsP = &options;
  std::snprintf(options.nodeName, sizeof options.nodeName, "ALPHA");
  char dir[9000] = "/data/u";
  char* name = nullptr;
  Attrib* attr = nullptr;
  ServerAttrib* srv = nullptr;
  int count = 0;
  // Another node's directories: the slow walk of three passes.
  send(endTxn(kVoteAbort, 2) + endTxn(kVoteAbort, 2) + endTxn(kVoteAbort, 2));
  EXPECT_EQ(hlGetFirstServSubDir(sess.get(), kQryOneBackup, 7, 1, dir, &name, &attr, &srv, &count,
                                 "BETA", "*", nullptr, 0),
            2);
  // Three passes of a BeginTxn and a query each.
  sentVerbs(6);
  // The third pass finds a directory that holds files: its path alone.
  send(endTxn(kVoteAbort, 2) + endTxn(kVoteAbort, 2) + dirVersion(31, 0xE0, "/data/u/deep/", "f") +
       endTxn(kVoteCommit, 0));
  // The buffer is both input and output, so the starting directory is written again before every
  // further call.
  std::strcpy(dir, "/data/u");
  ASSERT_EQ(hlGetFirstServSubDir(sess.get(), kQryOneBackup, 7, 1, dir, &name, &attr, &srv, &count,
                                 "BETA", "*", nullptr, 0),
            0);
  std::vector<Walked> walked = walkServer(dir, 0, attr, srv, name, count);
  ASSERT_FALSE(walked.empty());
  // The answer was the file "f" in "/data/u/deep/". Its directory ends the walk, without
  // attributes, and the file itself gets no entry.
  EXPECT_EQ(walked.back().name, "/deep");
  EXPECT_FALSE(walked.back().attributes);
  // The node's own directories: the fast walk stops after two passes.
  sentVerbs(6);
  send(endTxn(kVoteAbort, 2) + endTxn(kVoteAbort, 2));
  std::strcpy(dir, "/data/u");
  // ALPHA is the node in the options, so the third pass is left out. Two empty passes then give 0,
  // where three empty ones gave 2.
  EXPECT_EQ(hlGetFirstServSubDir(sess.get(), kQryOneBackup, 7, 1, dir, &name, &attr, &srv, &count,
                                 "ALPHA", "*", nullptr, 0),
            0);
  sentVerbs(4);
  // Shows that no third query followed the two passes.
  verb_call_test::expectNothingMoreSent(peer, sess.get());
  optionsP = saved;
}

// The local walk of one directory of the file space the temporary
// directory lies on (the whole file space would be the machine's).
TEST_F(HlQueries, TheLocalWalkFillsTheTreeAndRefusesAPathOverItsLimit) {
  core_test::TempDir fs;
  ASSERT_EQ(mkdir((fs.path() + "/a").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((fs.path() + "/a/b").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((fs.path() + "/c").c_str(), 0700), 0);
  // The mount point of the temporary directory and the path below it.
  std::string mount = fs.path();
  struct stat here {};
  ASSERT_EQ(stat(fs.path().c_str(), &here), 0);
  // Climbs one directory at a time while the parent is on the same device, and stops at the root
  // or where the device changes. From "/tmp/x" the parent is "/tmp", and from "/tmp" it is "/",
  // which a plain cut at the slash would make empty.
  for (;;) {
    const size_t slash = mount.find_last_of('/');
    const std::string parent = slash == 0 ? "/" : mount.substr(0, slash);
    struct stat up {};
    if (mount == "/" || stat(parent.c_str(), &up) != 0 || up.st_dev != here.st_dev) break;
    mount = parent;
  }
  // With mount "/tmp" the path "/tmp/x" leaves "/x". Mount "/" is a case of its own, because
  // cutting its one character would take away the leading slash.
  const std::string below = mount == "/" ? fs.path() : fs.path().substr(mount.size());
  std::vector<char> path(below.begin(), below.end());
  path.push_back('\0');

  PrivDirTree* tree = dtCreate(0, mount.c_str());
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(hlGetClntSubDir(nullptr, tree, mount.c_str(), path.data()), 0);
  EXPECT_STREQ(path.data(), below.c_str());  // cut back to where it started
  // The directories inserted with their attributes (their parents are in
  // the tree only as the way to them).
  std::vector<std::string> inserted;
  std::string parent, name;
  Attrib* local = nullptr;
  ServerAttrib* srv = nullptr;
  int depth = 0, last = 0;
  // The tree is passed on the first call; null on the later ones continues the same walk.
  for (PrivDirTree* t = tree; dtGetSubDir(t, &parent, &name, &local, &srv, &depth, &last) == 0; t = nullptr)
    if (local != nullptr) inserted.push_back(parent + name);
  // Depth first: "/a/b" comes directly after its parent and before the sibling "/c".
  EXPECT_EQ(inserted, (std::vector<std::string>{below + "/a", below + "/a/b", below + "/c"}));
  dtDestroy(tree);

  // A chain of directories whose path passes 1,024 bytes.
  std::string deep = fs.path() + "/c";
  // Every level adds 101 characters. A path of 20 characters below the mount point passes 1,100
  // after 11 levels, at 1,131, which is well over the limit.
  while (deep.size() - mount.size() <= 1100) {
    deep += "/" + std::string(100, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  tree = dtCreate(0, mount.c_str());
  ASSERT_NE(tree, nullptr);
  // The walk fails with 128 once a path gets too long, and here too the path is cut back to its
  // start before the return.
  EXPECT_EQ(hlGetClntSubDir(nullptr, tree, mount.c_str(), path.data()), 128);
  EXPECT_STREQ(path.data(), below.c_str());
  dtDestroy(tree);
}

}  // namespace
