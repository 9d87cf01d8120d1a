// The server correlation table through its slots, against a raw verb peer
// that plays the server: the file-space fill and what its entries keep, the
// refusals that empty it, the integrity verdicts from the dates, the
// object-set fill with its volume questions and confirmations, and the
// table-of-contents load with its bounded wait.
#include "common/files/corr_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/comm/comm_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/files/server_table_test_support.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_messages.h"
#include "common/operations/status_output.h"
#include "common/options/policy_object.h"

namespace {

using backup_verbs_test::dateBytes;
using backup_verbs_test::fieldOf;
using backup_verbs_test::four;
using backup_verbs_test::Layout;
using backup_verbs_test::two;
using server_table_test::backupSet;
using server_table_test::FsRow;
using server_table_test::getVolumeInfo;
using server_table_test::loadTocResp;
using server_table_test::newTable;
using server_table_test::ServedSession;
using server_table_test::TablePtr;
using server_table_test::volumeAnswer;
using server_table_test::Volumes;
using verb_test::Bytes;
using verb_test::hex;

// The year goes in high byte first: 2026 is 0x07EA, so year[0] is 0x07 and year[1] is 0xEA. Fields
// not set here stay zero and the hour defaults to noon, so two dates made from the same day
// compare equal byte for byte.
nfDate day(int year, int month, int dayOfMonth, int hour = 12) {
  nfDate d = {};
  d.year[0] = static_cast<unsigned char>(year >> 8);
  d.year[1] = static_cast<unsigned char>(year);
  d.mon = static_cast<unsigned char>(month);
  d.day = static_cast<unsigned char>(dayOfMonth);
  d.hour = static_cast<unsigned char>(hour);
  return d;
}

// Compares every byte of the record, so an unset date equals only an all-zero nfDate{}.
bool sameDate(const nfDate& a, const nfDate& b) { return memcmp(&a, &b, sizeof a) == 0; }

// The type code of a verb the peer read (short or extended header).
uint32_t verbType(const Bytes& verb) {
  // Too few bytes for a header yield type 0, which no case expects, so a short read shows up as a
  // failed comparison.
  if (verb.size() < 4) return 0;
  // Byte 2 is the type itself unless it is 8, which marks the extended header with a four-byte
  // type, high byte first, at bytes 4 to 7. So 00 04 12 A5 gives 0x12, and 00 02 22 00 at bytes 4
  // to 7 gives 0x22200.
  if (verb[2] != 8) return static_cast<uint8_t>(verb[2]);
  if (verb.size() < 12) return 0;
  return (uint32_t(uint8_t(verb[4])) << 24) | (uint32_t(uint8_t(verb[5])) << 16) |
         (uint32_t(uint8_t(verb[6])) << 8) | uint8_t(verb[7]);
}

// Every case runs with the file-system and journal trace classes on, so each
// trace line's format meets its arguments; the catalogue is the real one.
class ServerTable : public comm_test::CatalogueCase {
 protected:
  // An ASSERT in the base SetUp only returns from that function, hence the HasFatalFailure check
  // before going on. The session is opened before the table is made, and t merely borrows what the
  // table member owns.
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    if (HasFatalFailure()) return;
    traceToConsole();
    TR_FS = 1;
    TR_JOURNAL = 1;
    ASSERT_TRUE(served.open());
    table = newTable();
    ASSERT_NE(table, nullptr);
    t = table.get();
  }
  // The transfer switches, the delay hook and the trace flags are globals that outlive a case, so
  // they are put back here. Otherwise a case that sets them would change the verbs and waits of
  // the cases after it.
  void TearDown() override {
    TEST_PVR_BLOCKSIZET.on = TEST_PVR_BLOCKSIZED.on = 0;
    TEST_PVR_NUMBUFFST.on = TEST_PVR_NUMBUFFSD.on = 0;
    ctSetTocDelayForTest(nullptr);
    TR_FS = 0;
    TR_JOURNAL = 0;
    comm_test::CatalogueCase::TearDown();
  }
  // The console text is shared, so it is searched under its mutex. The search covers all the text
  // held so far, not just that of the last call.
  bool traced(const std::string& text) {
    std::lock_guard<std::mutex> hold(trace_test::consoleTextMutex());
    return trace_test::consoleText().find(text) != std::string::npos;
  }
  Sess_o* sess() { return served.sess.get(); }
  void bits(std::initializer_list<int> b) { verb_session_test::setServerBits(sess(), b); }
  // The cases put the server's answers on the connection before the call that reads them, so no
  // second thread has to play the server. The ASSERT ends this helper only; the calling test runs
  // on after a failed send.
  void queue(const Bytes& bytes) { ASSERT_TRUE(served.peer.sendBytes(bytes)); }
  // Takes the next verb the client wrote, in order. A case must read off the verbs it does not
  // check before it can compare a later one.
  Bytes sent() { return served.peer.readVerb(); }

  // Members are destroyed in reverse order, so the table goes before the session it was filled
  // from.
  ServedSession served;
  TablePtr table;
  corrSTable_t* t = nullptr;
};

// ---- The file-space fill -------------------------------------------------------------

TEST_F(ServerTable, LookUpByIdOrName) {
  // An empty answer is a successful fill: the count is 0, the walk ends at once and there is no
  // index array.
  ASSERT_EQ(served.fill(t, {}), 0);
  EXPECT_EQ(t->ctGetNumEntries(t), 0u);
  EXPECT_EQ(t->ctGetNextItem(t, nullptr), nullptr);
  EXPECT_EQ(t->ctMakeIndexArray(t), nullptr);
  // The two rows differ in their fourth value: "/data" with 0x7000 reads back as case type 1,
  // "/home" without it as 0.
  ASSERT_EQ(served.fill(t, {{"/data", 4, "ZFS", 0x7000}, {"/home", 5, "EXT4"}}), 0);
  EXPECT_EQ(t->ctGetNumEntries(t), 2u);
  corrSInfo_t* item = t->ctFindItem(t, 0, "/home");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(t->ctGetfsID(t, item), 5u);
  EXPECT_STREQ(t->ctGetFilespaceType(t, item), "EXT4");
  EXPECT_EQ(t->ctGetFsCsType(t, item), 0);
  // A given id wins over the name.
  item = t->ctFindItem(t, 4, "ignored");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(t->ctGetFsCsType(t, item), 1);
  // An id of 0 means search by name, so 0 with a null name finds nothing, just like an unknown
  // name or an unknown id. The getters take the resulting null entry and give 0 or null.
  EXPECT_EQ(t->ctFindItem(t, 0, "/none"), nullptr);
  EXPECT_EQ(t->ctFindItem(t, 0, nullptr), nullptr);
  EXPECT_EQ(t->ctFindItem(t, 99, nullptr), nullptr);
  EXPECT_EQ(t->ctGetfsID(t, nullptr), 0u);
  EXPECT_EQ(t->ctGetFilespaceType(t, nullptr), nullptr);
  ctTempSetFromNode(t, "node7");
  EXPECT_STREQ(t->privData->fromNode, "node7");
}

TEST_F(ServerTable, AnEntryKeepsWhatTheServerSent) {
  FsRow c("/c", 3, "XFS", 0x7000);
  // The length is given so that exactly eight bytes come before the tail. The entry has room for
  // eight, and the check below compares those alone.
  c.info = std::string("\x11\x22\x33\x44\x55\x66\x77\x03", 8) + "tail beyond eight";
  c.start = day(2026, 1, 2);
  c.complete = day(2026, 1, 3);
  c.deleted = day(2026, 2, 1);
  c.maxPath = 4096;
  c.objects = 12345;
  FsRow plain("/plain", 8);
  ASSERT_EQ(served.fill(t, {c, plain}), 0);
  corrSInfo_t* e = t->ctFindItem(t, 3, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(t->ctGetFilespaceName(t, e), "/c");
  // This compares the pointers, not the text: both getters hand out the same string of the entry.
  EXPECT_EQ(t->ctGetFsAccess(t, e), t->ctGetFilespaceName(t, e));
  EXPECT_TRUE(sameDate(t->ctGetBackStartDate(t, e), c.start));
  EXPECT_TRUE(sameDate(t->ctGetBackCompleteDate(t, e), c.complete));
  EXPECT_TRUE(sameDate(t->ctGetDeleteDate(t, e), c.deleted));
  // The row has no date of this kind, so the getter must give an all-zero one and not borrow one
  // of the other three.
  EXPECT_TRUE(sameDate(t->ctGetIncrImageDate(t, e), nfDate{}));
  EXPECT_EQ(t->ctGetMaxPathLength(e), 4096u);
  EXPECT_EQ(t->ctGetObjectCount(e), 12345u);
  EXPECT_EQ(t->ctGetBIsFSCaseSensitive(t, e), 1u);
  EXPECT_EQ(t->ctGetBIsMacHfsFS(t, e), 0u);
  EXPECT_EQ(t->ctGetMacHfsFsName(t, e), nullptr);
  ASSERT_NE(t->ctGetFsInfo(e), nullptr);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(t->ctGetFsInfo(e)->bytes), 8), c.info.substr(0, 8));
  char drive[3];
  t->ctGetDriveLetter(t, e, drive);
  EXPECT_STREQ(drive, "C:");
  EXPECT_EQ(t->ctGetFsCsType(t, e), 1);
  e = t->ctFindItem(t, 0, "/plain");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(t->ctGetFsCsType(t, e), 0);
  // A null entry gets neutral answers: no info, zero dates, and case-sensitive as the default.
  EXPECT_EQ(t->ctGetFsInfo(nullptr), nullptr);
  EXPECT_EQ(t->ctGetBIsFSCaseSensitive(t, nullptr), 1u);
  EXPECT_TRUE(sameDate(t->ctGetBackStartDate(t, nullptr), nfDate{}));
  // The walk gives the entries in the server's order.
  corrSInfo_t* first = t->ctGetNextItem(t, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->fsName, "/c");
  corrSInfo_t* second = t->ctGetNextItem(t, first);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->fsName, "/plain");
  EXPECT_EQ(t->ctGetNextItem(t, second), nullptr);
  EXPECT_TRUE(traced("Server file space '/c' (id 3)"));
}

TEST_F(ServerTable, TheQueryNamesTheNodeAndEveryFillStartsEmpty) {
  // Two entries go in first so that the count of 1 after the next fill proves the old ones were
  // dropped, not added to.
  ASSERT_EQ(served.fill(t, {{"/a", 1}, {"/b", 2}}), 0);
  ASSERT_TRUE(served.answer({{"/z", 9}}));
  ASSERT_EQ(t->ctGetTable(sess(), t), 0);
  EXPECT_EQ(sent(), hex("00 04 12 A5"));  // BeginTxn
  Bytes query = sent();
  EXPECT_EQ(verbType(query), 179u);           // FSQry, not the enhanced form without a token
  EXPECT_EQ(fieldOf(query, 4, 12), "NODE");   // upper-cased
  EXPECT_EQ(t->ctGetNumEntries(t), 1u);
  EXPECT_NE(t->ctFindItem(t, 0, "/z"), nullptr);
  // The table can be emptied and filled again.
  EXPECT_EQ(t->ctRemTable(t), 0);
  EXPECT_EQ(t->ctGetNumEntries(t), 0u);
  ASSERT_EQ(served.fill(t, {{"/y", 3}}), 0);
  EXPECT_EQ(t->ctGetNumEntries(t), 1u);
}

TEST_F(ServerTable, FileSpacesThatCannotBeRestoredHereAreSkippedUnlessTheDelimiterIsCleared) {
  // This row leaves the delimiter of FsRow alone, while the Windows row sets a backslash. The two
  // therefore test separate grounds for skipping, and only "/a" remains of the three.
  FsRow netware("SYS:", 5, "NTW:LONG");
  FsRow windows("\\\\srv\\c$", 6, "NTFS");
  windows.delimiter = '\\';
  ASSERT_EQ(served.fill(t, {{"/a", 1}, netware, windows}), 0);
  EXPECT_EQ(t->ctGetNumEntries(t), 1u);
  EXPECT_NE(t->ctFindItem(t, 1, nullptr), nullptr);
  // A NAS client keeps no delimiter, so the Windows file space is kept.
  sess()->sessSetString(7, "KVDNAS");
  ASSERT_EQ(served.fill(t, {{"/a", 1}, windows}), 0);
  corrSInfo_t* e = t->ctFindItem(t, 6, nullptr);
  ASSERT_NE(e, nullptr);
  // The entry is kept with its delimiter cleared to 0, not with the backslash the server sent.
  EXPECT_EQ(e->delimiter, 0);
}

TEST_F(ServerTable, AFailedReadEmptiesTheTableAndGivesItsCode) {
  ASSERT_EQ(served.fill(t, {{"/a", 1}}), 0);
  // The server ends the query with an abort after one file space.
  ASSERT_TRUE(served.answer({{"/b", 2}}, 31));
  // The abort arrives after "/b" was already received. The count of 0 shows that neither the
  // earlier "/a" nor the half-read new list survives, and the server's reason 31 is handed on as
  // the return code.
  EXPECT_EQ(t->ctGetTable(sess(), t), 31);
  EXPECT_EQ(t->ctGetNumEntries(t), 0u);
  // The two reads take away the BeginTxn and the query of the call above.
  sent();
  sent();
  // Abort reason 2 (no file space matched) is an empty list.
  ASSERT_TRUE(served.answer({}, 2));
  EXPECT_EQ(t->ctGetTable(sess(), t), 0);
  sent();
  sent();
  // A type longer than the record's buffer is refused, not cut.
  ASSERT_TRUE(served.answer({{"/a", 1}, {"/long", 2, std::string(31, 'T')}}));
  // The type here has 31 characters. The valid row before it is lost too, since a refusal empties
  // the whole table.
  EXPECT_EQ(t->ctGetTable(sess(), t), 136);
  EXPECT_EQ(t->ctGetNumEntries(t), 0u);
}

TEST_F(ServerTable, WithoutPrivateDataTheOperationsRefuse) {
  // A shallow copy keeps the function slots but can lose its private data without touching that of
  // the real table, which the fixture still has to free.
  corrSTable_t bare = *t;
  bare.privData = nullptr;
  EXPECT_EQ(bare.ctGetTable(sess(), &bare), 102);
  EXPECT_EQ(bare.ctGetTableForToken(sess(), &bare, 5), 102);
  EXPECT_EQ(bare.ctGetNumEntries(&bare), 0u);
  EXPECT_EQ(bare.ctFindItem(&bare, 0, "/a"), nullptr);
  // Deleting a null table must do nothing; the case passes by getting past this call.
  delete_CorrSTable(nullptr);
}

TEST_F(ServerTable, SettersKeepTheirValues) {
  // A type that is not taken still returns 0, and the table reads back as kCtTableServer. A caller
  // cannot tell from the return code that 7 was not stored.
  EXPECT_EQ(t->ctSetTableType(t, 7), 0);
  EXPECT_EQ(t->privData->tableType, kCtTableServer);
  EXPECT_EQ(t->ctSetTableType(t, kCtTableObjectSet), 0);
  EXPECT_EQ(t->privData->tableType, kCtTableObjectSet);
  EXPECT_EQ(t->ctSetObjSetInfo(t, kCtTableBackupSet, 2, "VOL1"), 0);
  EXPECT_STREQ(t->privData->backupSetVolumeName, "VOL1");
  EXPECT_EQ(t->privData->tableType, kCtTableBackupSet);
  // A null name clears the stored one, so the "VOL1" set just before must be gone.
  EXPECT_EQ(t->ctSetObjSetInfo(t, kCtTableBackupSet, 2, nullptr), 0);
  EXPECT_EQ(t->privData->backupSetVolumeName, nullptr);
  EXPECT_EQ(t->ctSetTocSetToken(t, 77), 0);
  EXPECT_EQ(t->ctGetTocSetToken(t), 77u);
  EXPECT_EQ(t->ctSetBackupSetNames(t, "SET*"), 0);
  EXPECT_STREQ(t->privData->backupSetNames, "SET*");
  t->ctSetBackupSetDataType(t, 3);
  // Emptying the table also resets the data type, from the 3 set above to 0.
  EXPECT_EQ(t->ctRemTable(t), 0);
  EXPECT_EQ(t->privData->backupSetDataType, 0);
  // The same thread locks twice, which would hang on a lock that is not recursive. Each lock is
  // then paired with its own unlock.
  EXPECT_EQ(t->ctLockTable(t), 0);
  EXPECT_EQ(t->ctLockTable(t), 0);  // nestable
  EXPECT_EQ(t->ctUnlockTable(t), 0);
  EXPECT_EQ(t->ctUnlockTable(t), 0);
}

TEST_F(ServerTable, AFileSpaceRegisteredAnewReplacesTheEntryOfItsId) {
  // The table holds id 7 under an outdated name, and a second entry that must come through the
  // replacement untouched.
  ASSERT_EQ(served.fill(t, {{"/stale", 7}, {"/kept", 8}}), 0);
  fileSpec_t* spec = fmNewFileSpec("/", "", "");
  ASSERT_NE(spec, nullptr);
  // The server knows no "/reg" (abort 2), takes the FSAdd, then lists it
  // under the id the stale entry had.
  queue(backup_verbs_test::endTxn(2, 2) + server_table_test::kEndTxnCommit() +
        server_table_test::fsAnswer({"/reg", 7}) + server_table_test::kEndTxnCommit());
  uint32_t id = 0;
  // One call runs three exchanges against the queued answers: a query that finds nothing, the add,
  // and a second query that brings the id. The count stays at 2 because the entry of id 7 is
  // replaced; appending would make it 3.
  EXPECT_EQ(t->ctCheckAddFileSpace(sess(), t, "/reg", 0, &id, spec), 0);
  EXPECT_EQ(id, 7u);
  EXPECT_EQ(t->ctGetNumEntries(t), 2u);
  EXPECT_EQ(t->ctFindItem(t, 0, "/stale"), nullptr);
  corrSInfo_t* e = t->ctFindItem(t, 7, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->fsName, "/reg");
  EXPECT_NE(t->ctFindItem(t, 0, "/kept"), nullptr);
  // Without a session both the registration and the fill return the same code instead of trying to
  // send.
  EXPECT_EQ(t->ctCheckAddFileSpace(nullptr, t, "/reg", 0, &id, spec), kCtRcNoSession);
  EXPECT_EQ(t->ctGetTable(nullptr, t), kCtRcNoSession);
  fmDeleteFileSpec(spec);
}

TEST_F(ServerTable, ARegisteredNameLongerThanTheRecordIsCutTo1024Bytes) {
  fileSpec_t* spec = fmNewFileSpec("/", "", "");
  ASSERT_NE(spec, nullptr);
  // With its first character swapped for "/", this is the 1024-byte name the server would list.
  // The name passed in has 1201 bytes, so 177 must be cut off.
  const std::string cut(1024, 'n');
  queue(backup_verbs_test::endTxn(2, 2) + server_table_test::kEndTxnCommit() +
        server_table_test::fsAnswer({"/" + cut.substr(1), 12}) + server_table_test::kEndTxnCommit());
  const std::string longName = "/" + std::string(1200, 'n');
  uint32_t id = 0;
  EXPECT_EQ(t->ctCheckAddFileSpace(sess(), t, longName.c_str(), 0, &id, spec), 0);
  EXPECT_EQ(id, 12u);
  EXPECT_EQ(sent(), hex("00 04 12 A5"));
  EXPECT_EQ(fieldOf(sent(), 8, 12), "/" + cut.substr(1));  // the first query asks for the cut name
  corrSInfo_t* e = t->ctFindItem(t, 12, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(strlen(e->fsName), 1024u);
  fmDeleteFileSpec(spec);
}

// ---- Integrity -----------------------------------------------------------------------

// The policy set's date is the session's primary set's activation date.
void setPolicyDate(Sess_o* sess, const nfDate& date) {
  // Builds one item as length, code and body, where the length counts its own four header bytes:
  // "DOM" gives length 7, code 2010, then the three letters.
  auto item = [](uint16_t code, const Bytes& body) {
    return two(static_cast<uint32_t>(body.size() + 4)) + two(code) + body;
  };
  Bytes items = item(2010, "DOM") + item(2030, dateBytes(date));
  policyObject_t* policy = sess->policyObject;
  ASSERT_NE(policy, nullptr);
  ASSERT_EQ(policy->psqSetObjectFromVerbPsDataBuf(
                policy, 21, reinterpret_cast<const uint8_t*>(items.data()),
                static_cast<uint16_t>(items.size()), 0),
            0);
  // The swap turns the secondary set into the primary one, which is where the integrity check
  // looks for the date.
  std::swap(policy->primary, policy->secondary);
}

TEST_F(ServerTable, IntegrityFollowsTheDates) {
  // The policy date lies between the others: before is 1 February, policy 1 March, after 1 April
  // and later 1 May.
  const nfDate policy = day(2026, 3, 1);
  setPolicyDate(sess(), policy);
  const nfDate before = day(2026, 2, 1), after = day(2026, 4, 1), later = day(2026, 5, 1);
  // A missing start or completion date gives kCtIncrDate. A backup must be strictly later than the
  // policy, as the same second already counts as changed. With backup in February, policy in March
  // and deletion in April, "/both-later" shows that the policy verdict comes before the deletion
  // one.
  const struct {
    const char* name;
    nfDate start, complete, deleted;
    int expected;
  } cases[] = {
      {"/never-started", {}, after, {}, kCtIncrDate},
      {"/never-completed", after, {}, {}, kCtIncrDate},
      {"/integral", after, after, before, kCtIntegral},
      {"/deleted-later", after, after, later, kCtDeletedAfter},
      {"/policy-later", before, before, {}, kCtPolicyChanged},
      {"/policy-same-second", policy, policy, {}, kCtPolicyChanged},
      {"/both-later", before, before, after, kCtPolicyChanged},
  };
  std::vector<FsRow> rows;
  // Ids begin at 1 because a lookup takes id 0 to mean that no id was given.
  uint32_t id = 1;
  for (const auto& c : cases) {
    FsRow r(c.name, id++);
    r.start = c.start;
    r.complete = c.complete;
    r.deleted = c.deleted;
    rows.push_back(r);
  }
  ASSERT_EQ(served.fill(t, rows), 0);
  // The known names go through the plain function and the unknown one through the table's slot, so
  // both ways in are used.
  for (const auto& c : cases) EXPECT_EQ(ctCheckFSIntegrity(sess(), t, c.name), c.expected) << c.name;
  EXPECT_EQ(t->ctCheckFSIntegrity(sess(), t, "/unknown"), kCtNoFs);
  EXPECT_TRUE(traced("ctFsCheckFSIntegrity(): returning 3 (del_date) ."));
  EXPECT_TRUE(traced("ctFsCheckFSIntegrity(): returning 1 (no_fs) ."));
}

// ---- The object-set fill -------------------------------------------------------------

TEST_F(ServerTable, TheVolumeQuestionsOfAnObjectSet) {
  // Sixteen zero bytes are the four transfer switches of four bytes each, all off.
  const Bytes zeros(16, '\0');
  // Order 1 is answered with the table's own "VOL1" and asks nobody; data type 2 turns its volume
  // type from 1 to 2. Orders 3 and 2 need a volume name from the output, which supplies "TAPE7".
  // With no output set there is nobody to ask and the fill fails with 131.
  const struct {
    uint8_t order;     // 1 gives 4200, 3 gives 4201, 2 gives 4202
    uint8_t dataType;  // 2 asks for a mount
    bool output;
    int expectedRc;
    int kind;  // asked of the output; 0: not asked
    Bytes answer;
  } cases[] = {
      {1, 0, true, 0, 0, volumeAnswer(1, "VOL1", zeros)},
      {1, 2, true, 0, 0, volumeAnswer(2, "VOL1", zeros)},
      {3, 0, true, 0, 3, volumeAnswer(2, "TAPE7", zeros)},
      {2, 2, true, 0, 2, volumeAnswer(2, "TAPE7", zeros)},
      {3, 0, false, 131, 0, ""},
      {2, 0, false, 131, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << int(c.order) << " type " << int(c.dataType));
    // Each round gets its own table, so an output set in one round cannot answer in a later one
    // that is meant to have none.
    TablePtr set = newTable();
    ASSERT_NE(set, nullptr);
    corrSTable_t* s = set.get();
    ASSERT_EQ(s->ctSetObjSetInfo(s, kCtTableObjectSet, c.dataType, "VOL1"), 0);
    Volumes volumes;
    if (c.output) s->ctSetBackupSetStatusOutput(s, &volumes);
    queue(getVolumeInfo(c.order));
    // A refused fill ends before it reads any file space. Answers queued for it would stay on the
    // shared session and be read by the next round.
    if (c.expectedRc == 0) {
      queue(server_table_test::fsAnswer({"/data", 5}));
      queue(server_table_test::kEndTxnCommit());
    }
    EXPECT_EQ(s->ctGetTable(sess(), s), c.expectedRc);
    EXPECT_EQ(sent(), hex("00 04 12 A5"));
    Bytes query = sent();
    EXPECT_EQ(verbType(query), 186u);
    EXPECT_EQ(fieldOf(query, 12, 49), "VOL1");
    EXPECT_EQ(query[16], char(c.dataType));
    EXPECT_EQ(volumes.calls, c.kind != 0 ? 1 : 0);
    if (c.kind != 0) {
      EXPECT_EQ(volumes.kind, c.kind);
      // The data type shows up again in what the output is offered: 1 when a mount is wanted, else
      // 0.
      EXPECT_EQ(volumes.offered, c.dataType == 2 ? 1 : 0);
    }
    if (c.expectedRc != 0) continue;
    EXPECT_EQ(sent(), c.answer);
    EXPECT_EQ(s->ctGetNumEntries(s), 1u);
  }
}

// The console's answer word is the tape flag: a tape named (1) goes back
// as volume type 2, a file (0) as type 1.
TEST_F(ServerTable, TheVolumeTypeFollowsTheAnswerWordForAFileAndATape) {
  const Bytes zeros(16, '\0');
  // The data type is 0 and the order 2 in both rounds, so the volume type in the answer can only
  // come from the word.
  for (int word : {0, 1}) {
    SCOPED_TRACE(word);
    TablePtr set = newTable();
    ASSERT_NE(set, nullptr);
    corrSTable_t* s = set.get();
    ASSERT_EQ(s->ctSetObjSetInfo(s, kCtTableObjectSet, 0, "VOL1"), 0);
    Volumes volumes;
    volumes.mount = word;
    s->ctSetBackupSetStatusOutput(s, &volumes);
    queue(getVolumeInfo(2));
    queue(server_table_test::fsAnswer({"/data", 5}));
    queue(server_table_test::kEndTxnCommit());
    EXPECT_EQ(s->ctGetTable(sess(), s), 0);
    sent();
    sent();
    EXPECT_EQ(sent(), volumeAnswer(word == 1 ? 2 : 1, "TAPE7", zeros));
  }
}

// The backup-set server's first file-space answer, sent before it knows
// anything of the set: all zero but its delimiter, a backslash. The table
// of the set skips it and holds the set's file spaces and nothing more.
TEST_F(ServerTable, TheBackupSetServersFirstAnswerIsNoFileSpaceOfTheTable) {
  // The verb is built by hand: byte 1 is its length of 76, byte 2 its type, byte 3 the closing
  // header byte and byte 20 the delimiter.
  Bytes first(76, '\0');
  first[1] = 76;
  first[2] = static_cast<char>(0xB5);
  first[3] = static_cast<char>(0xA5);
  first[20] = '\\';
  ASSERT_EQ(t->ctSetObjSetInfo(t, kCtTableObjectSet, 0, "VOL1"), 0);
  queue(getVolumeInfo(1));
  queue(first);
  queue(server_table_test::fsAnswer({"/data", 5}));
  queue(server_table_test::kEndTxnCommit());
  EXPECT_EQ(t->ctGetTable(sess(), t), 0);
  // Two file-space answers were read but only "/data" counts.
  EXPECT_EQ(t->ctGetNumEntries(t), 1u);
}

TEST_F(ServerTable, TheVolumeAnswerCarriesTheTransferSwitchesInOrder) {
  // Each value has distinct bytes, so a swapped order or byte order would show. The third switch
  // has a value but is off, and must be sent as 0 all the same.
  TEST_PVR_BLOCKSIZET = {1, 0x01020304, nullptr};
  TEST_PVR_BLOCKSIZED = {1, 0x05060708, nullptr};
  TEST_PVR_NUMBUFFST = {0, 0x11111111, nullptr};  // off: 0
  TEST_PVR_NUMBUFFSD = {1, 0x0D0E0F10, nullptr};
  ASSERT_EQ(t->ctSetObjSetInfo(t, kCtTableObjectSet, 0, "VOL1"), 0);
  queue(getVolumeInfo(1));
  // The set is committed without file spaces; the answer to the volume question is the point here.
  queue(server_table_test::kEndTxnCommit());
  EXPECT_EQ(t->ctGetTable(sess(), t), 0);
  sent();
  sent();
  EXPECT_EQ(sent(), volumeAnswer(1, "VOL1", hex("01020304 05060708 00000000 0D0E0F10")));
}

TEST_F(ServerTable, AnObjectSetFillEndsOnConfirmationsAndTheUsualEnds) {
  const Bytes confirm = hex("00 04 09 A5");
  const Bytes confirmYes = hex("00 07 56 A5 01 00 01");  // ConfirmRespNum (1, 1)
  // Reasons 2 and 42 end the list like a commit and keep the entry already received, while 31 is a
  // real failure that empties the table. A confirmation request is no end: it is answered, and
  // reading goes on to the commit.
  const struct {
    const char* what;
    Bytes answers;
    int rc;
    unsigned entries;
    bool confirms;
  } cases[] = {
      {"commit", server_table_test::kEndTxnCommit(), 0, 1, false},
      {"abort 2", backup_verbs_test::endTxn(2, 2), 0, 1, false},
      {"abort 42", backup_verbs_test::endTxn(2, 42), 0, 1, false},
      {"confirm then commit", confirm + server_table_test::kEndTxnCommit(), 0, 1, true},
      {"abort 31", backup_verbs_test::endTxn(2, 31), 31, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TablePtr set = newTable();
    corrSTable_t* s = set.get();
    ASSERT_EQ(s->ctSetObjSetInfo(s, kCtTableBackupSet, 0, "BSET"), 0);
    queue(server_table_test::fsAnswer({"/data", 5}));
    queue(c.answers);
    EXPECT_EQ(s->ctGetTable(sess(), s), c.rc);
    EXPECT_EQ(s->ctGetNumEntries(s), c.entries);
    // These two reads take off the BeginTxn and the query, so the next verb is the reply to the
    // confirmation.
    sent();
    sent();
    if (c.confirms) {
      EXPECT_EQ(sent(), confirmYes);
    }
  }
  // Without a set name there is nothing to fill.
  ASSERT_EQ(t->ctSetObjSetInfo(t, kCtTableObjectSet, 0, nullptr), 0);
  // No answer is queued for this call, so the 0 must come without waiting for the server.
  EXPECT_EQ(t->ctGetTable(sess(), t), 0);
}

// ---- The table-of-contents load ------------------------------------------------------

std::vector<int> delays;
// Stands in for the real wait, so that an hour of polling takes no time and each requested wait
// can be checked.
void recordDelay(int milliseconds) { delays.push_back(milliseconds); }

// With backup-set names stored, a fill first looks up the set, then has the server load its table
// of contents, and only then queries file spaces with the token it got.
class TocLoad : public ServerTable {
 protected:
  void SetUp() override {
    ServerTable::SetUp();
    if (HasFatalFailure()) return;
    // Bit 37 has to be on for the load to be tried; the failure case leaves it out and gets 996.
    bits({19, 37});
    // The list is global and would still hold the waits of the case before.
    delays.clear();
    ctSetTocDelayForTest(recordDelay);
    ASSERT_EQ(t->ctSetBackupSetNames(t, "SET1"), 0);
  }
  // The answers of the backup-set query: a set of another name first.
  void queueSets(uint8_t toc = 1) {
    // "set1" has to match the stored "SET1" despite its case, and its id differs from that of
    // "OTHER", so the id in the load verb tells which set was picked.
    queue(backupSet("OTHER", 1, 0x0000000500000006ULL) + backupSet("set1", toc, 0x0000000100000002ULL) +
          server_table_test::kEndTxnCommit());
  }
  // BeginTxn and ObjectSetQuery of the backup-set query.
  void skipSetQuery() {
    EXPECT_EQ(sent(), hex("00 04 12 A5"));
    EXPECT_EQ(verbType(sent()), 0x1400u);
  }
};

TEST_F(TocLoad, LoadsWithTheIdThenPollsUntilDoneAndQueriesWithTheToken) {
  queueSets();
  // The arguments are token, state, abort reason and wait in seconds. State 1 means still loading
  // and 2 done. A wait of 0 is raised to 1000 ms and one of 500 s lowered to 60000 ms; the third
  // answer ends the polling and brings token 77.
  queue(loadTocResp(0, 1, 0, 0) + loadTocResp(0, 1, 0, 500) + loadTocResp(77, 2, 0, 0));
  queue(server_table_test::fsAnswer({"/set", 4}) + server_table_test::kEndTxnCommit());
  EXPECT_EQ(t->ctGetTable(sess(), t), 0);
  EXPECT_EQ(t->ctGetTocSetToken(t), 77u);
  EXPECT_EQ(t->ctGetNumEntries(t), 1u);
  // Each wait is held within 1-60 s.
  EXPECT_EQ(delays, (std::vector<int>{1000, 60000}));
  EXPECT_TRUE(traced("LoadToc: Exit LoadToc with rc 0. Sent 3 loadToc verbs to server"));
  skipSetQuery();
  Bytes first = sent();
  EXPECT_EQ(verbType(first), 0x22200u);
  // Byte 14 tells the two uses apart: 5 starts the load and carries the set's id, 2 asks how far
  // it is and leaves that field empty.
  EXPECT_EQ(first[14], 5);
  EXPECT_EQ(fieldOf(first, 15, 55), hex("00000001 00000002"));
  for (int i = 0; i < 2; ++i) {
    Bytes poll = sent();
    EXPECT_EQ(verbType(poll), 0x22200u);
    EXPECT_EQ(poll[14], 2);
    EXPECT_EQ(fieldOf(poll, 15, 55), "");
  }
  sent();  // BeginTxn
  Bytes query = sent();
  // With a token the enhanced query is sent in place of type 179, and the token sits in the four
  // bytes from 21.
  EXPECT_EQ(verbType(query), 0x2F100u);
  EXPECT_EQ(query.substr(21, 4), four(77));
}

TEST_F(TocLoad, AServerThatNeverFinishesIsLeftAfterAnHour) {
  queueSets();
  Bytes polls;
  // Each answer asks for 60 s, so 60 waits make 3600 s, the full hour. The 61 answers cover the
  // start of the load and one poll after each wait.
  for (int i = 0; i < 61; ++i) polls += loadTocResp(0, 1, 0, 60);
  // A poll past the hour would see the load done: it must not be asked for.
  queue(polls + loadTocResp(88, 2, 0, 0));
  EXPECT_EQ(t->ctGetTable(sess(), t), kCtRcTocAborted);
  EXPECT_EQ(delays.size(), 60u);
  // The token stays 0, which shows that the queued answer with token 88 was not taken.
  EXPECT_EQ(t->ctGetTocSetToken(t), 0u);
}

TEST_F(TocLoad, FailuresOfTheLoad) {
  // An abort reason from the server.
  queueSets();
  // State 1 alone would mean keep polling; the nonzero reason 9 must end the load at once.
  queue(loadTocResp(0, 1, 9, 0));
  EXPECT_EQ(t->ctGetTable(sess(), t), kCtRcTocAborted);
  EXPECT_EQ(t->ctGetNumEntries(t), 0u);
  skipSetQuery();
  // Reads off the load verb, so that the next round starts at its own BeginTxn.
  sent();
  // A set without a table of contents: the query's code, nothing loaded.
  queueSets(0);
  // This second commit ends the file-space query, which still runs, in its plain form without a
  // token.
  queue(server_table_test::kEndTxnCommit());
  EXPECT_EQ(t->ctGetTable(sess(), t), 0);
  skipSetQuery();
  EXPECT_EQ(verbType(sent()), 0x12u);  // BeginTxn of the file-space query
  EXPECT_EQ(verbType(sent()), 179u);
  // No set matched: 42 when names were asked for.
  queue(backup_verbs_test::endTxn(2, 2));
  // The same reason 2 that counts as an empty list in a plain fill becomes 42 here, because a set
  // was asked for by name.
  EXPECT_EQ(t->ctGetTable(sess(), t), 42);
  skipSetQuery();
  // A server without the load: the reason code of its bit.
  bits({19});
  sess()->sessSetUint8(86, 2);
  EXPECT_EQ(t->ctGetTable(sess(), t), 996);
  // No names: no load at all.
  ASSERT_EQ(t->ctSetBackupSetNames(t, nullptr), 0);
  // Bit 37 is still off at this point, so the fill succeeds only because the bit does not matter
  // once the names are cleared.
  EXPECT_EQ(served.fill(t, {{"/a", 1}}), 0);
  EXPECT_EQ(t->ctGetNumEntries(t), 1u);
}

}  // namespace
