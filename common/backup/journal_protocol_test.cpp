/*
 * Pins the journal protocol down to single bytes. Builder results are compared with byte lists
 * written out by hand, the name tables are walked from end to end, and answers put together here
 * go through validateResponseVerb. The expected numbers have their low byte first, so the tests
 * need a little-endian host. Names and codes are spelled out again instead of being taken from the
 * tables, so a shifted entry shows up. No state passes from one test to another.
 */
#include "common/backup/journal_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The range must lie inside the vector, since the iterators are not checked. That is why the tests
// assert the size before they slice.
Bytes slice(const Bytes& v, size_t from, size_t count) {
  return Bytes(v.begin() + from, v.begin() + from + count);
}

// An answer verb of the given length with a code, the body zero.
Bytes answer(uint8_t code, uint32_t length) {
  // The buffer has room for a header even when a shorter length is asked for; the length field
  // still states the value given.
  Bytes v(length < 8 ? 8 : length, 0);
  jnlPutU32(v.data(), length);
  v[4] = code;
  return v;
}

// lengthDelta makes the stated length disagree with the name. For "/data/a", +1 states 39 bytes,
// so 8 characters are expected and the zero comes after 7; -1 states 37, so the 7 bytes scanned
// hold no zero. Both must be refused.
Bytes queryResp(uint32_t action, uint32_t type, const std::string& name, int lengthDelta = 0) {
  Bytes v = answer(kJnlVerbQueryObjResp,
                   static_cast<uint32_t>(31 + name.size() + lengthDelta));
  // A negative delta shrinks only the stated length; the buffer grows back to its full size so the
  // whole name fits.
  if (v.size() < 31 + name.size()) v.resize(31 + name.size(), 0);
  jnlPutU32(v.data() + 8, action);
  jnlPutU32(v.data() + 12, type);
  memcpy(v.data() + 28, name.data(), name.size());
  return v;
}

TEST(JournalVerbs, CloseSessionIsTwelveBytes) {
  // 0x0C is the total length of 12 and 0x10 the verb code 16.
  Bytes want = {0x0C, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(backup::jnlBuildCloseSession(), want);
}

TEST(JournalVerbs, SignonCarriesTheAnswerPipeAtEight) {
  const std::string path = "/tmp/kvdjddb.pipe.jnlSignonResp_1_2";
  Bytes v = backup::jnlBuildPipeVerb(kJnlVerbSignon, path);
  ASSERT_EQ(v.size(), 264u);
  // 0x08, 0x01 is 264 with the low byte first, and 0x0E is the Signon code, 14.
  EXPECT_EQ(slice(v, 0, 8), (Bytes{0x08, 0x01, 0, 0, 0x0E, 0, 0, 0}));
  EXPECT_EQ(slice(v, 8, path.size()), bytesOf(path));
  // The rest of the field must be zero, which also proves the path is terminated.
  for (size_t i = 8 + path.size(); i < 264; ++i) ASSERT_EQ(v[i], 0) << i;
  // 256 characters would fill the field and leave no room for the zero, so the builder returns
  // nothing.
  EXPECT_TRUE(backup::jnlBuildPipeVerb(kJnlVerbSignon, std::string(256, 'p')).empty());
}

TEST(JournalVerbs, NotifyOfADirectoryPathDropsItsTrailingSlash) {
  // The insert time has four different bytes, so a wrong byte order or offset cannot go unnoticed.
  Bytes v = backup::jnlBuildNotify(jnlNotifyEvent(addJournalEntry), 1, 0x11223344, 0x7FFFFFFF,
                                   "/data/a/", "SRV", "NODE");
  // 39 fixed bytes, 7 for the path without its slash, 3 for the server and 4 for the node.
  ASSERT_EQ(v.size(), 53u);
  EXPECT_EQ(slice(v, 0, 16), (Bytes{0x35, 0, 0, 0, 0x05, 0, 0, 0, 0x09, 0, 0, 0, 0x01, 0, 0, 0}));
  EXPECT_EQ(slice(v, 16, 4), (Bytes{0x44, 0x33, 0x22, 0x11}));
  // From 20: the object time, four zero bytes, the server length 3, then 0, 7, 7 and 7 as 16-bit
  // values. The path and the server with node are both 7 long here, so the last three fields look
  // alike.
  EXPECT_EQ(slice(v, 20, 18), (Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0x03, 0, 0, 0, 0x07, 0,
                                     0x07, 0, 0x07, 0}));
  EXPECT_EQ(slice(v, 38, 14), bytesOf("/data/aSRVNODE"));
  EXPECT_EQ(v[52], 0);
}

// Removing the slash here would leave an empty path, so a path of one character stays as it is.
TEST(JournalVerbs, NotifyOfTheRootKeepsItsSlash) {
  Bytes v = backup::jnlBuildNotify(evFullIncr, 2, 0, 0, "/", "S", "N");
  ASSERT_EQ(v.size(), 39u + 1 + 1 + 1);
  EXPECT_EQ(jnlGetU16(v.data() + 32), 1);
  EXPECT_EQ(v[38], '/');
}

TEST(JournalVerbs, FileSpaceIdOfAWholeFileSystem) {
  const std::string path = "/tmp/kvdjddb.pipe.jnlFsIdResp_1_2";
  Bytes v = backup::jnlBuildNamed(kJnlVerbFileSpaceID, path, isEntireFilespaceIncr, "/data",
                                  "SRV", "NODE");
  ASSERT_EQ(v.size(), 295u);
  // 0x27, 0x01 is 295: 283 fixed bytes plus 5, 3 and 4 for the names.
  EXPECT_EQ(slice(v, 0, 8), (Bytes{0x27, 0x01, 0, 0, 0x01, 0, 0, 0}));
  EXPECT_EQ(slice(v, 8, path.size()), bytesOf(path));
  // The server length 3 at 264, the scope 5 at 268, then 0, 5, 5 and 7 as 16-bit values.
  EXPECT_EQ(slice(v, 264, 16),
            (Bytes{0x03, 0, 0, 0, 0x05, 0, 0, 0, 0, 0, 0x05, 0, 0x05, 0, 0x07, 0}));
  EXPECT_EQ(slice(v, 280, 12), bytesOf("/dataSRVNODE"));
  EXPECT_EQ(slice(v, 292, 3), (Bytes{0, 0, 0}));
}

TEST(JournalVerbs, QueryObjEncodesThePattern) {
  // The pattern is encoded by the caller, since jnlBuildNamed copies names unchanged.
  Bytes v = backup::jnlBuildNamed(kJnlVerbQueryObj, "/p", evSubDirsYes,
                                  backup::jnlEncodePattern("/data/*"), "SRV", "NODE");
  ASSERT_EQ(v.size(), 297u);
  EXPECT_EQ(v[4], 0x03);
  EXPECT_EQ(jnlGetU32(v.data() + 268), 15u);
  EXPECT_EQ(slice(v, 272, 8), (Bytes{0, 0, 0x07, 0, 0x07, 0, 0x07, 0}));
  Bytes name = bytesOf("/data/");
  // The star must arrive as the single byte 0x18, which keeps the name at 7 characters.
  name.push_back(0x18);
  EXPECT_EQ(slice(v, 280, 7), name);
  EXPECT_EQ(slice(v, 287, 7), bytesOf("SRVNODE"));
  // The literal is split because b is a hex digit: written in one piece, the escape would take it
  // in.
  EXPECT_EQ(backup::jnlEncodePattern("a?b*"), std::string("a\x19" "b\x18"));
}

TEST(JournalVerbs, QueryIncNeededLockAndUnlock) {
  Bytes q = backup::jnlBuildQueryIncNeeded("/p", 2, "/fs", "S", "NN");
  ASSERT_EQ(q.size(), 283u + 3 + 1 + 2);
  EXPECT_EQ(q[4], 6);
  EXPECT_EQ(q[264], 1);
  // The 16-bit fields start at 266 here, not at 272 as in the FileSpaceID verb. Both the name and
  // the server with node are 3 long.
  EXPECT_EQ(slice(q, 266, 8), (Bytes{0, 0, 3, 0, 3, 0, 3, 0}));
  EXPECT_EQ(jnlGetU32(q.data() + 276), 2u);
  EXPECT_EQ(slice(q, 280, 6), bytesOf("/fsSNN"));

  Bytes l = backup::jnlBuildLock("/p", 0x01020304, 600, "/fs");
  ASSERT_EQ(l.size(), 279u);
  EXPECT_EQ(l[4], 11);
  EXPECT_EQ(jnlGetU32(l.data() + 264), 0x01020304u);
  EXPECT_EQ(jnlGetU16(l.data() + 268), 600);
  // After the duration come the zero at 270 and the name length at 272, which puts the name at
  // 274.
  EXPECT_EQ(slice(l, 270, 4), (Bytes{0, 0, 3, 0}));
  EXPECT_EQ(slice(l, 274, 4), (Bytes{'/', 'f', 's', 0}));

  Bytes u = backup::jnlBuildUnlock("/p", 7, "/fs");
  ASSERT_EQ(u.size(), 279u);
  EXPECT_EQ(u[4], 12);
  // With no duration field the same pair sits at 268, and the name moves up to 272.
  EXPECT_EQ(slice(u, 268, 4), (Bytes{0, 0, 3, 0}));
  EXPECT_EQ(slice(u, 272, 4), (Bytes{'/', 'f', 's', 0}));
}

TEST(JournalNames, EveryFlagEventAndVerbHasItsName) {
  const char* flags[] = {
      "journalValid", "journalInvalidActive", "journalInActive", "FSNotJournaled",
      "isNotEntireFilespace", "isEntireFilespaceIncr", "successfulFilespaceIncr",
      "addJournalEntry", "deleteJournalEntry", "deleteRestoreEntry", "resetJournal",
      "addExpireDirEntry", "deleteExpireDirEntry", "deleteAllExpireDir", "expireDirEntryList",
      "expireDirEntryCount", "renameDirOldName", "renameDirNewName", "expireObject",
      "backupFileorDir", "attribChange", "noMoreEntries", "journalReadError",
      "journalQueryInProgress", "journalQueryResults", "journalQueryHeartbeat",
      "journalQueryFailure", "startingInitialBackup", "ignoreEvent"};
  for (int i = 0; i < 29; ++i) EXPECT_STREQ(jnlFlagToStr(i), flags[i]) << i;
  // 29 and -1 lie just outside the table on either side and must not reach it.
  EXPECT_STREQ(jnlFlagToStr(29), "unknown");
  EXPECT_STREQ(jnlFlagToStr(-1), "unknown");

  const char* events[] = {"none", "RenameDirOld", "RenameDirNew", "Del", "Add", "Attrib",
                          "FileChange", "FullIncr", "KillDB", "AddEntry", "DelEntry",
                          "DelRestoreEntry", "AddIncNeeded", "DelIncNeeded", "RestartIncDB",
                          "SubDirsYes", "SubDirsNo", "SubDirsNoNoEof", "QueryInProgress",
                          "QueryResults", "QueryHeartbeat", "QueryFailed", "StartingBackup",
                          "ResetJournal"};
  // Large enough for the names copied here, so no comparison sees a shortened one.
  char name[32];
  for (int i = 0; i < 24; ++i) {
    EXPECT_TRUE(isValidEventType(i, name, sizeof name));
    EXPECT_STREQ(name, events[i]) << i;
  }
  EXPECT_FALSE(isValidEventType(24, name, sizeof name));
  EXPECT_STREQ(name, "???Unknown???");

  // Codes 0 and 17 stand just outside the named range and must both give "unknown".
  const char* verbs[] = {"unknown", "FileSpaceID", "FileSpaceIDResp", "QueryObj",
                         "QueryObjResp", "Notify", "QueryIncNeeded", "QueryIncNeededResp",
                         "PipeClose", "Ping", "PingResp", "LockJournal", "UnlockJournal",
                         "LockJournalResp", "Signon", "SigonResp", "CloseSession", "unknown"};
  for (int i = 0; i <= 17; ++i) EXPECT_STREQ(jnlVerbToStr(i), verbs[i]) << i;
  EXPECT_STREQ(jnlVerbToStr(255), "Shutdown");

  // Tries each value a code byte can hold. The answer codes are written as numbers, so a changed
  // constant would fail here.
  for (int code = 0; code < 256; ++code) {
    bool answerCode = code == 2 || code == 4 || code == 7 || code == 10 || code == 13 || code == 15;
    EXPECT_EQ(isValidVerb(code, name, sizeof name), answerCode) << code;
    if (!answerCode) { EXPECT_STREQ(name, "???Unknown???"); }
  }
}

TEST(JournalNames, NotificationsAndQueryActionsMap) {
  // Events are given as wire numbers to catch a renumbered enum. The last three flags have no
  // event and must give 0.
  struct { int flag, event; } notify[] = {
      {successfulFilespaceIncr, 7}, {addJournalEntry, 9},   {deleteJournalEntry, 10},
      {deleteRestoreEntry, 11},     {resetJournal, 23},      {addExpireDirEntry, 12},
      {deleteExpireDirEntry, 13},   {deleteAllExpireDir, 14}, {startingInitialBackup, 22},
      {journalValid, 0},            {expireObject, 0},       {ignoreEvent, 0}};
  for (auto [flag, event] : notify) EXPECT_EQ(jnlNotifyEvent(flag), event) << flag;

  // Actions 4 and 6 share a flag. 7, 21 and 23 are valid event types, yet have no flag and give
  // -1.
  struct { int action, flag; } query[] = {
      {0, noMoreEntries},   {1, renameDirOldName},        {2, renameDirNewName},
      {3, expireObject},    {4, backupFileorDir},         {5, attribChange},
      {6, backupFileorDir}, {18, journalQueryInProgress}, {19, journalQueryResults},
      {20, journalQueryHeartbeat}, {7, -1}, {21, -1}, {23, -1}};
  for (auto [action, flag] : query) EXPECT_EQ(jnlQueryActionFlag(action), flag) << action;
}

TEST(JournalAnswers, ValidationRefusesWhatDoesNotAddUp) {
  struct Case {
    const char* what;
    Bytes verb;
    bool valid;
  };
  // Fills the whole path field so that no zero is left. With result 0 this must fail, while the
  // copy with result 5 passes because its path is not examined.
  Bytes sigon = answer(kJnlVerbSignonResp, 268);
  memset(sigon.data() + 12, 'x', 256);
  Bytes sigonFailed = sigon;
  jnlPutU32(sigonFailed.data() + 8, 5);
  Bytes sigonGood = answer(kJnlVerbSignonResp, 268);
  // Two characters are enough, as the zero body behind them ends the path.
  memcpy(sigonGood.data() + 12, "/s", 2);
  Bytes fsState4 = answer(kJnlVerbFileSpaceIDResp, 12);
  jnlPutU32(fsState4.data() + 8, 4);
  Bytes incName = answer(kJnlVerbQueryIncNeededResp, 15 + 3);
  memcpy(incName.data() + 12, "/ab", 3);
  // A zero in place of the last character leaves a name of 2 where the length of 18 calls for 3.
  Bytes incShortName = incName;
  incShortName[14] = 0;
  // Several cases stand on both sides of a limit, such as names of 1279 and 1280 characters or
  // lengths one byte apart, so a comparison off by one fails here.
  Case cases[] = {
      {"FileSpaceIDResp of 12 bytes", answer(kJnlVerbFileSpaceIDResp, 12), true},
      {"FileSpaceIDResp of 13 bytes", answer(kJnlVerbFileSpaceIDResp, 13), false},
      {"FileSpaceIDResp state 4", fsState4, false},
      {"QueryObjResp type 0, 31 bytes", queryResp(0, 0, ""), true},
      {"QueryObjResp type 0, 32 bytes", queryResp(0, 0, "", 1), false},
      {"QueryObjResp with a name", queryResp(4, 1, "/data/a"), true},
      {"QueryObjResp name one byte short", queryResp(4, 1, "/data/a", 1), false},
      {"QueryObjResp name one byte long", queryResp(4, 1, "/data/a", -1), false},
      {"QueryObjResp of 1279 characters", queryResp(4, 1, "/" + std::string(1278, 'n')), true},
      {"QueryObjResp of 1280 characters", queryResp(4, 1, "/" + std::string(1279, 'n')), false},
      {"QueryObjResp action 24", queryResp(24, 1, "/a"), false},
      {"QueryObjResp entry type 3", queryResp(4, 3, "/a"), false},
      {"QueryIncNeededResp count only", answer(kJnlVerbQueryIncNeededResp, 15), true},
      {"QueryIncNeededResp of 14 bytes", answer(kJnlVerbQueryIncNeededResp, 14), false},
      {"QueryIncNeededResp with a name", incName, true},
      {"QueryIncNeededResp name short", incShortName, false},
      {"PingResp of 8 bytes", answer(kJnlVerbPingResp, 8), true},
      {"PingResp of 9 bytes", answer(kJnlVerbPingResp, 9), false},
      {"LockJournalResp of 12 bytes", answer(kJnlVerbLockJournalResp, 12), true},
      {"LockJournalResp of 11 bytes", answer(kJnlVerbLockJournalResp, 11), false},
      {"SigonResp with a path", sigonGood, true},
      {"SigonResp without a zero in its path", sigon, false},
      {"SigonResp failed, path unchecked", sigonFailed, true},
      {"SigonResp of 267 bytes", answer(kJnlVerbSignonResp, 267), false},
      {"a request code", answer(kJnlVerbPing, 8), false},
  };
  // The case text is printed on failure, as the loop alone would not tell which answer broke.
  for (const Case& c : cases) EXPECT_EQ(validateResponseVerb(c.verb.data()), c.valid) << c.what;
}

TEST(JournalAnswers, CheckFieldNeedsAZeroWithinTheMaximum) {
  // The zero stands at index 2: a maximum of 3 takes it in, 2 stops just before it, and 0 is
  // refused without a scan.
  const uint8_t field[] = {'a', 'b', 0, 'c'};
  uint32_t length = 99;
  EXPECT_TRUE(checkField(field, 3, &length));
  EXPECT_EQ(length, 2u);
  EXPECT_FALSE(checkField(field, 2, &length));
  EXPECT_FALSE(checkField(field, 0, &length));
}

}  // namespace
