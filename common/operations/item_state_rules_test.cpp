/*
 * Drives the item rules directly on a zeroed consumer record and one item, with no session and no
 * server. Apart from the two for findNextState, the tests go through findAbortState with a reason
 * and a number of sent items, and compare the returned state, the code handed back or what changed
 * in the item or the consumer. The fixture's callback stands in for the user: it takes its answers
 * from a list and notes what it was asked. A second fixture sends the error log to a temporary
 * file so that the message texts can be compared.
 */
#include "common/operations/item_state_rules.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/message_catalog.h"
#include "common/operations/txn_block.h"
#include "common/operations/txn_consumer.h"

namespace {

// The item's code is noted at the moment of the call, because the rules change it between the two
// posts: 0 with the question, 1 with the notice.
struct Posted {
  int code;
  int itemRc;
};

// A consumer record without a session, whose callback records what it was
// given and answers from a script (140 once the script is spent).
class Rules : public ::testing::Test {
 protected:
  // Verbosity 4 matters: with 0 a storage-full item would fail before it is counted or measured.
  void SetUp() override {
    priv.statusCallback = &Rules::callback;
    priv.callbackContext = this;
    priv.verbosity = 4;
    priv.mediaWaitMode = kMediaWaitNoPrompt;
    item.action = 1;
    item.state = kItemToSend | kItemSentInTxn;
  }
  static int callback(int code, TxnBlock* data, void* context) {
    auto* self = static_cast<Rules*>(context);
    self->posted.push_back({code, data->rc});
    // 140 counts as no answer, so the rules keep their default, sending again.
    if (self->answers.empty()) return 140;
    int a = self->answers.front();
    self->answers.erase(self->answers.begin());
    return a;
  }
  uint32_t abort(uint16_t reason, int sent, int* rc) {
    return findAbortState(&priv, &item, reason, sent, rc);
  }

  txnPrivConsumer_t priv{};
  TxnBlock item{};
  std::vector<Posted> posted;
  std::vector<int> answers;
};

TEST_F(Rules, NextStateFollowsTheSendersCode) {
  struct Case {
    int code;
    uint32_t state;
    int rc;
  };
  const Case cases[] = {
      {-50, 64, -50}, {101, 64, 101}, {136, 64, 136}, {500, 64, 500}, {653, 64, 653}, {104, 16, 0},
      {159, 16, 0},   {993, 16, 0},   {157, 1, 0},    {152, 5, 0},    {153, 5, 0},    {4711, 5, 0},
  };
  for (const Case& c : cases) {
    item.rc = c.code;
    item.compress = 1;
    int rc = -1;
    EXPECT_EQ(findNextState(&priv, &item, &rc), c.state) << c.code;
    EXPECT_EQ(rc, c.rc) << c.code;
    EXPECT_EQ(item.compress, 1) << c.code;
  }
}

TEST_F(Rules, NextStateSendsAGrownObjectAgainUncompressedFirstInATransaction) {
  item.rc = 155;
  item.compress = 1;
  int rc = -1;
  EXPECT_EQ(findNextState(&priv, &item, &rc), kItemToSend | kItemGoFirst);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(item.compress, 0);
}

// (reason, items sent) to (state, code handed back, item code); -1 leaves the
// item's code as it was (7).
TEST_F(Rules, AbortStateByReasonAndItemsSent) {
  struct Case {
    uint16_t reason;
    int sent;
    uint32_t state;
    int rc;
    int itemRc;
  };
  // Rows with the same reason and different counts show the split: 13 with one item sent gives 1,
  // with three 9, and in both the item's code becomes 13. Reason 11 with 5 sent gives 9 because no
  // group leader is present, so the storage rule is not reached.
  const Case cases[] = {
      {0, 3, 1, 0, 7},      {15, 1, 1, 0, 7},    {1, 1, 64, 1, 7},   {38, 2, 64, 38, 7},
      {247, 5, 64, 247, 7}, {2, 1, 16, 0, 2},    {2, 5, 9, 0, 7},    {8, 0, 16, 0, 8},
      {10, 2, 9, 0, 7},     {4, 1, 16, 0, 4},    {4, 0, 16, 0, 4},   {4, 2, 9, 0, 7},
      {13, 1, 1, 0, 13},    {13, 3, 9, 0, 13},   {24, 1, 64, 24, 7}, {25, 1, 64, 25, 7},
      {45, 1, 16, 0, 45},   {236, 2, 9, 0, 236}, {242, 1, 9, 0, 7},  {11, 5, 9, 0, 7},
      {32, 5, 9, 0, 7},     {99, 1, 64, 99, 7},  {41, 3, 1, 41, 7},  {44, 2, 9, 0, 44},
  };
  for (const Case& c : cases) {
    item.rc = 7;
    item.retries = 3;
    item.sizeExceeded = 0;
    int rc = -1;
    EXPECT_EQ(abort(c.reason, c.sent, &rc), c.state) << "reason " << c.reason << " sent " << c.sent;
    EXPECT_EQ(rc, c.rc) << "reason " << c.reason;
    EXPECT_EQ(item.rc, c.itemRc) << "reason " << c.reason;
  }
}

TEST_F(Rules, NoMountPointKeepsTheItemForAnotherConsumer) {
  item.retries = 3;
  int rc = 0;
  EXPECT_EQ(abort(41, 1, &rc), kItemToSend);
  EXPECT_EQ(rc, 41);
  EXPECT_EQ(item.retries, 0);
}

TEST_F(Rules, SizeEstimateExceededMarksTheItem) {
  int rc = 0;
  EXPECT_EQ(abort(13, 1, &rc), kItemToSend);
  EXPECT_EQ(item.sizeExceeded, 1);
}

TEST_F(Rules, ReasonFourTurnsALinkedDirectoryIntoAnOrdinaryOneOnlyWhenAloneInThePass) {
  int rc = 0;
  item.attrib.type = kAttrKindDirectory | kAttrPlaceSymLink;
  EXPECT_EQ(abort(4, 1, &rc), kItemFailed);
  // 10 is the ordinary directory type that replaces the linked one. With 0 sent, or for a file,
  // the type must stay as it was.
  EXPECT_EQ(item.attrib.type, 10);
  item.attrib.type = kAttrKindDirectory | kAttrPlaceSymLink;
  EXPECT_EQ(abort(4, 0, &rc), kItemFailed);
  EXPECT_EQ(item.attrib.type, kAttrKindDirectory | kAttrPlaceSymLink);
  item.attrib.type = kAttrKindFile | kAttrPlaceSymLink;
  EXPECT_EQ(abort(4, 1, &rc), kItemFailed);
  EXPECT_EQ(item.attrib.type, kAttrKindFile | kAttrPlaceSymLink);
}

// The error log, over the real catalogue, into a temporary file.
class LoggedRules : public Rules {
 protected:
  void SetUp() override {
    Rules::SetUp();
    log_capture::ensureMessageSystem();
    ASSERT_EQ(getNlsGlobalObjectHandle()->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR,
                                                     nullptr),
              0);
    file = tmpfile();
    errorLogFile.stream = file;
    errorLogFile.enabled = 1;
  }
  void TearDown() override {
    // The log lets go of the stream before it is closed, so a later message cannot be written to a
    // closed file.
    errorLogFile.enabled = 0;
    errorLogFile.stream = nullptr;
    fclose(file);
  }
  std::string logged() {
    fflush(file);
    rewind(file);
    std::string text;
    char line[1024];
    while (fgets(line, sizeof line, file) != nullptr) text += line;
    return text;
  }
  FILE* file = nullptr;
};

TEST_F(LoggedRules, ReasonsThatStopOrFailAreLoggedWithTheirMessages) {
  struct Case {
    uint16_t reason;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {99, {"VLM20272E", "reason 99"}},
      {24, {"VLM20270E", "VLM20271E"}},
      {25, {"VLM20267E", "VLM20268E", "VLM20269E"}},
      {45, {"VLM1513E", "/fs/dir/file", "Attribs not consistent"}},
  };
  fileSpecPtr spec(fmNewFileSpec("/fs", "/dir", "/file"));
  item.fileSpec = spec.get();
  for (const Case& c : cases) {
    // Truncation alone leaves the stream's position where the last read ended; rewinding makes the
    // next message start at byte 0, so each row sees only its own text.
    ASSERT_EQ(ftruncate(fileno(file), 0), 0);
    rewind(file);
    int rc = 0;
    abort(c.reason, 1, &rc);
    std::string text = logged();
    for (const std::string& t : c.texts)
      EXPECT_NE(text.find(t), std::string::npos) << c.reason << ": " << t << " in " << text;
  }
}

// ---- Storage full ------------------------------------------------------------------

TEST_F(Rules, StorageFullWithFewCommitsGoesBySizeFixedAt300K) {
  int rc = 0;
  // Two commits are below the three that make an average. Going by the average of 5 bytes both
  // sizes would fail alone, but 307200 equals the fixed limit and is not above it, so it stops;
  // one byte more fails alone.
  priv.committedCount = 2;
  priv.committedBytes = 10;
  item.attrib.size = 307200;
  EXPECT_EQ(abort(11, 1, &rc), kItemFatal);
  EXPECT_EQ(rc, 11);
  EXPECT_EQ(priv.lastNoSpaceReason, 0);
  item.attrib.size = 307201;
  EXPECT_EQ(abort(11, 1, &rc), kItemFailed);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(item.rc, 11);
  EXPECT_EQ(priv.lastNoSpaceReason, 11);
}

TEST_F(Rules, StorageFullAfterCommitsGoesByTheAverageObject) {
  struct Case {
    uint64_t size;
    uint32_t state;
  };
  const Case cases[] = {
      {512 * 1024, kItemFatal}, {1024 * 1024, kItemFailed}, {2048 * 1024, kItemFailed}};
  for (const Case& c : cases) {
    priv.outOfSpaceCount = 0;
    priv.committedCount = 3;
    // Three commits make the average 1 MiB. An object of exactly that size already counts as
    // large, unlike at the fixed limit.
    priv.committedBytes = 3 * 1024 * 1024;
    item.attrib.size = c.size;
    int rc = 0;
    EXPECT_EQ(abort(11, 1, &rc), c.state) << c.size;
  }
}

TEST_F(Rules, TheFourthStorageFullEventWithoutCommitsStops) {
  item.attrib.size = 10 * 1024 * 1024;
  for (int i = 0; i < 3; i++) {
    int rc = 0;
    EXPECT_EQ(abort(11, 1, &rc), kItemFailed) << i;
  }
  EXPECT_EQ(priv.outOfSpaceCount, 3);
  int rc = 0;
  // The event count is tested before the reason, so 12, which otherwise fails just its object,
  // stops here as well.
  EXPECT_EQ(abort(12, 1, &rc), kItemFatal);
  EXPECT_EQ(rc, 12);
}

TEST_F(Rules, QuietStorageFullFailsOnlyItsObject) {
  priv.verbosity = 0;
  item.attrib.size = 1;
  for (int i = 0; i < 6; i++) {
    int rc = 0;
    EXPECT_EQ(abort(11, 1, &rc), kItemFailed) << i;
    EXPECT_EQ(item.rc, 11);
  }
  EXPECT_EQ(priv.outOfSpaceCount, 0);
}

TEST_F(Rules, ReasonTwelveFailsTheObjectAndCounts) {
  int rc = 0;
  // One byte would stop the flush under reason 11; 12 returns before sizes are compared.
  item.attrib.size = 1;
  EXPECT_EQ(abort(12, 1, &rc), kItemFailed);
  EXPECT_EQ(item.rc, 12);
  EXPECT_EQ(priv.outOfSpaceCount, 1);
  EXPECT_EQ(priv.lastNoSpaceReason, 0);
}

TEST_F(Rules, StorageFullOfAGroupGoesByTheRuleWhateverWasSent) {
  // With a leader, five sent items do not lead to single resends; the one-byte object then falls
  // below the fixed limit and stops the flush.
  priv.leaderPresent = 1;
  item.attrib.size = 1;
  int rc = 0;
  EXPECT_EQ(abort(11, 5, &rc), kItemFatal);
}

// ---- Media wait --------------------------------------------------------------------

TEST_F(Rules, PromptModeAsksThenNotifiesOncePerPass) {
  priv.mediaWaitMode = kMediaWaitPrompt;
  // The first answer keeps the mode at prompting, so the notice follows in the same call; 140 then
  // leaves the result at sending again.
  answers = {kMediaWaitPrompt, 140};
  int rc = 0;
  EXPECT_EQ(abort(9, 1, &rc), kItemToSend);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].code, 70);
  EXPECT_EQ(posted[0].itemRc, 0);
  EXPECT_EQ(posted[1].code, 70);
  EXPECT_EQ(posted[1].itemRc, 1);
  EXPECT_EQ(item.mountWait, 2);
  // The second wait of the same pass asks nothing.
  EXPECT_EQ(abort(9, 1, &rc), kItemToSend);
  EXPECT_EQ(posted.size(), 2u);
}

TEST_F(Rules, NoPromptNotifiesOncePerPass) {
  int rc = 0;
  EXPECT_EQ(abort(9, 1, &rc), kItemToSend);
  EXPECT_EQ(abort(9, 1, &rc), kItemToSend);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].itemRc, 1);
  priv.mediaWaitAnswered = 0;  // the next abort pass
  EXPECT_EQ(abort(9, 1, &rc), kItemToSend);
  EXPECT_EQ(posted.size(), 2u);
}

TEST_F(Rules, MediaWaitAnswers) {
  struct Case {
    int mode;
    int answer;  // to every post
    uint32_t state;
    int rc;
    int itemRc;
  };
  // 912 skips the object, and so do the invalid 910 and 911; 101 stops; a
  // question answered otherwise waits again (prompt mode); any other answer
  // to the notice fails the item with it, never leaving it unsettled.
  const Case cases[] = {
      {908, 912, 16, 0, 159},   {908, 910, 16, 0, 159}, {908, 911, 16, 0, 159},
      {908, 101, 64, 101, 0},   {908, 4711, 1, 0, 0},   {909, 101, 64, 101, 1},
      {909, 4711, 16, 0, 4711},
  };
  for (const Case& c : cases) {
    // Both must be set again, since the rule stores the mode it ends with: a 912 left over would
    // skip the following rows.
    priv.mediaWaitMode = c.mode;
    priv.mediaWaitAnswered = 0;
    // Two answers cover the two posts prompt mode can make. With 908 and 912 only the question is
    // asked, and the item ends with 159; with 909 and 101 the item's code is still the 1 set for
    // the notice.
    answers = {c.answer, c.answer};
    item.rc = 7;
    int rc = 0;
    EXPECT_EQ(abort(9, 1, &rc), c.state) << c.mode << " " << c.answer;
    EXPECT_EQ(rc, c.rc) << c.mode << " " << c.answer;
    EXPECT_EQ(item.rc, c.itemRc) << c.mode << " " << c.answer;
  }
}

TEST_F(Rules, MediaWaitResendsInATransactionOfItsOwnWhenResendingSingly) {
  priv.resendSingly = 1;
  int rc = 0;
  EXPECT_EQ(abort(9, 1, &rc), kItemToSend | kItemOwnTxn);
  // With several sent and resend-singly on, each goes alone without a wait.
  EXPECT_EQ(abort(9, 3, &rc), kItemToSend | kItemOwnTxn);
  EXPECT_EQ(posted.size(), 1u);
}

// ---- Duplicates --------------------------------------------------------------------

TEST_F(Rules, DuplicateIsResentUnchangedWithoutARenameRequest) {
  fileSpecPtr spec(fmNewFileSpec("/fs", "/dir", "/file"));
  item.fileSpec = spec.get();
  int rc = -1;
  EXPECT_EQ(abort(32, 1, &rc), kItemToSend);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(spec->doRenameAlways, 0u);
}

TEST_F(Rules, DuplicateIsResentWithAForcedRenameWhenAsked) {
  fileSpecPtr spec(fmNewFileSpec("/fs", "/dir", "/file"));
  // Without this flag the new names are ignored and the item is resent as it is.
  fmSetDoRename(spec.get(), 1);
  spec->newPathName = const_cast<char*>("/other");
  spec->newFileName = const_cast<char*>("/name");
  item.fileSpec = spec.get();
  int rc = -1;
  EXPECT_EQ(abort(32, 1, &rc), kItemToSend);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(spec->doRenameAlways, 1u);
  // The request's own names are untouched: only the copy was renamed.
  EXPECT_STREQ(spec->hl, "/dir");
  EXPECT_STREQ(spec->ll, "/file");
}

TEST_F(Rules, DuplicateOfAKindWithoutRenameStops) {
  // Action 7 is not among those handed to the duplicate rule, 1, 2, 5 and 9, so the flush stops
  // before a rename is considered.
  item.action = 7;
  int rc = 0;
  EXPECT_EQ(abort(32, 1, &rc), kItemFatal);
  EXPECT_EQ(rc, 32);
}

}  // namespace
