#include "common/operations/status_messages.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/core/tracked_memory.h"

namespace {

DccTaskletStatus* const kOwner = reinterpret_cast<DccTaskletStatus*>(0x1000);

bool isMinusInfinity(const nfDate& date) {
  static const nfDate zero{};
  return memcmp(&date, &zero, sizeof date) == 0;
}

char* trackedCopy(const char* text) {
  size_t size = strlen(text) + 1;
  char* copy = static_cast<char*>(vltMalloc(size, __FILE__, __LINE__));
  memcpy(copy, text, size);
  return copy;
}

// Ends the allocation seam whatever a case leaves behind.
class StatusMessages : public ::testing::Test {
 protected:
  void TearDown() override { operations::msgFailAllocation(0); }
};

TEST_F(StatusMessages, BaseStartsClearedWithOwnerAndId) {
  DccTaskletMsg msg(kOwner, kMsgStart);
  EXPECT_EQ(msg.owner, kOwner);
  EXPECT_EQ(msg.msgID, kMsgStart);
  EXPECT_EQ(msg.subState, 0);
  EXPECT_EQ(msg.statusKind, 0);
  EXPECT_EQ(msg.rc, 0);
  EXPECT_EQ(msg.replyWanted.load(), 0);
  EXPECT_EQ(msg.answerTime, 0.0);
}

TEST_F(StatusMessages, SentStartsWithReportKindSent) {
  DccTaskletMsgSent msg(kOwner, kMsgSent);
  EXPECT_EQ(msg.reportKind, 69);
  EXPECT_EQ(msg.retryNum, 0);
  EXPECT_EQ(msg.objKind, 0);
  EXPECT_EQ(msg.objSize, 0u);
  EXPECT_EQ(msg.kindBits4, 0);
  EXPECT_EQ(msg.kindBits2, 0);
  EXPECT_EQ(msg.fsName, nullptr);
  EXPECT_EQ(msg.hlName, nullptr);
  EXPECT_EQ(msg.llName, nullptr);
}

TEST_F(StatusMessages, DatesStartAtMinusInfinity) {
  DccTaskletMsgFileError fileError(kOwner, kMsgFileExists);
  EXPECT_TRUE(isMinusInfinity(fileError.localDate));
  EXPECT_TRUE(isMinusInfinity(fileError.otherDate));
  EXPECT_EQ(fileError.answer, 0);
  EXPECT_EQ(fileError.replaceChoice, 0);
  EXPECT_EQ(fileError.msgText, nullptr);

  DccTaskletMsgRemoteOperation remote(kOwner, kMsgRemoteOperation);
  EXPECT_TRUE(isMinusInfinity(remote.startDate));
  EXPECT_EQ(remote.block, nullptr);
  for (char* text : remote.texts1) EXPECT_EQ(text, nullptr);
  for (char* text : remote.texts2) EXPECT_EQ(text, nullptr);
}

TEST_F(StatusMessages, BackupsetPayloadLayout) {
  // The payload's fields at the offsets of the 1292-byte record.
  EXPECT_EQ(sizeof(DccBackupsetVolume), 1292u);
  EXPECT_EQ(offsetof(DccBackupsetVolume, answer), 0u);
  EXPECT_EQ(offsetof(DccBackupsetVolume, volName), 4u);
  EXPECT_EQ(offsetof(DccBackupsetVolume, volKind), 1284u);
  EXPECT_EQ(offsetof(DccBackupsetVolume, volFlag), 1288u);

  DccTaskletMsgBackupset msg(kOwner, kMsgBackupSetGetVolume);
  ASSERT_NE(msg.payload, nullptr);
  EXPECT_EQ(msg.payload->answer, 0);
  EXPECT_EQ(msg.payload->volName[0], '\0');
  EXPECT_EQ(msg.payload->volKind, 0);
  EXPECT_EQ(msg.payload->volFlag, 0);
}

TEST_F(StatusMessages, BackupsetWithoutMemoryHasNoPayload) {
  operations::msgFailAllocation(1);
  DccTaskletMsgBackupset msg(nullptr, kMsgQueryBackupSetGetVolume);
  EXPECT_EQ(msg.payload, nullptr);
}

TEST_F(StatusMessages, SetStringOfNullLeavesFieldEmpty) {
  char* field = nullptr;
  EXPECT_EQ(DccTaskletMsg::ccSetString(nullptr, &field), 0);
  EXPECT_EQ(field, nullptr);
}

TEST_F(StatusMessages, SetStringStoresPrivateCopy) {
  char source[] = "/home";
  DccTaskletMsgName msg(kOwner, kMsgDirRest);
  ASSERT_EQ(DccTaskletMsg::ccSetString(source, &msg.fsName), 0);
  ASSERT_NE(msg.fsName, nullptr);
  EXPECT_NE(msg.fsName, source);
  source[0] = 'X';
  EXPECT_STREQ(msg.fsName, "/home");
}

TEST_F(StatusMessages, SetStringWithoutMemoryGives102AndLeavesFieldEmpty) {
  char* field = nullptr;
  operations::msgFailAllocation(1);
  EXPECT_EQ(DccTaskletMsg::ccSetString("text", &field), 102);
  EXPECT_EQ(field, nullptr);
}

TEST_F(StatusMessages, FullNamesStopAtFirstFailure) {
  struct Case {
    int failAt;
    int rc;
    bool fs, hl, ll;  // which names were stored
  };
  const Case cases[] = {
      {0, 0, true, true, true},
      {1, 102, false, false, false},
      {2, 102, true, false, false},
      {3, 102, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failAt);
    operations::msgFailAllocation(c.failAt);
    DccTaskletMsgName name(kOwner, kMsgEncWrongKey);
    EXPECT_EQ(name.ccSetFullName("/fs", "/hl/", "ll"), c.rc);
    EXPECT_EQ(name.fsName != nullptr, c.fs);
    EXPECT_EQ(name.hlName != nullptr, c.hl);
    EXPECT_EQ(name.llName != nullptr, c.ll);

    operations::msgFailAllocation(c.failAt);
    DccTaskletMsgRestored restored(kOwner, kMsgRestored);
    EXPECT_EQ(restored.ccSetSrcFullName("/fs", "/hl/", "ll"), c.rc);
    EXPECT_EQ(restored.srcFsName != nullptr, c.fs);
    EXPECT_EQ(restored.srcHlName != nullptr, c.hl);
    EXPECT_EQ(restored.srcLlName != nullptr, c.ll);
    EXPECT_EQ(restored.fsName, nullptr);
  }
}

TEST_F(StatusMessages, FullNameOfNullPartsLeavesThemEmpty) {
  DccTaskletMsgName msg(kOwner, kMsgNullSymlink);
  EXPECT_EQ(msg.ccSetFullName("/fs", nullptr, "ll"), 0);
  EXPECT_STREQ(msg.fsName, "/fs");
  EXPECT_EQ(msg.hlName, nullptr);
  EXPECT_STREQ(msg.llName, "ll");
}

TEST_F(StatusMessages, KeyDestructorLeavesBorrowedNames) {
  char* fs = trackedCopy("/fs");
  char* hl = trackedCopy("/hl/");
  char* ll = trackedCopy("ll");
  {
    auto key = std::make_unique<DccTaskletMsgKey>(kOwner, kMsgKey);
    ASSERT_EQ(key->ccSetFullName("/own", "/own/", "own"), 0);
    key->promptFs = fs;
    key->promptHl = hl;
    key->promptLl = ll;
  }
  // Freed borrowed names would be a use after free here, and a double free
  // below, for the sanitizer.
  EXPECT_STREQ(fs, "/fs");
  EXPECT_STREQ(hl, "/hl/");
  EXPECT_STREQ(ll, "ll");
  vltFree(fs, __FILE__, __LINE__);
  vltFree(hl, __FILE__, __LINE__);
  vltFree(ll, __FILE__, __LINE__);
}

TEST_F(StatusMessages, DestructorsReleaseEveryOwnedText) {
  // The leak checker at exit catches any text a destructor leaves.
  std::unique_ptr<DccTaskletMsg> msgs[7];
  {
    auto status = std::make_unique<DccTaskletMsgStatus>(kOwner, kMsgStatus);
    ASSERT_EQ(status->ccSetFullName("a", "b", "c"), 0);
    for (char*& text : status->texts) ASSERT_EQ(DccTaskletMsg::ccSetString("t", &text), 0);
    msgs[0] = std::move(status);
  }
  {
    auto wait = std::make_unique<DccTaskletMsgWait>(kOwner, kMsgWaitRs);
    ASSERT_EQ(wait->ccSetFullName("a", "b", "c"), 0);
    ASSERT_EQ(DccTaskletMsg::ccSetString("vol", &wait->volume), 0);
    ASSERT_EQ(DccTaskletMsg::ccSetString("two", &wait->text2), 0);
    msgs[1] = std::move(wait);
  }
  {
    auto fileError = std::make_unique<DccTaskletMsgFileError>(kOwner, kMsgAccessDenied);
    ASSERT_EQ(DccTaskletMsg::ccSetString("text", &fileError->msgText), 0);
    msgs[2] = std::move(fileError);
  }
  {
    auto restored = std::make_unique<DccTaskletMsgRestored>(kOwner, kMsgRestored);
    ASSERT_EQ(restored->ccSetFullName("a", "b", "c"), 0);
    ASSERT_EQ(restored->ccSetSrcFullName("d", "e", "f"), 0);
    ASSERT_EQ(DccTaskletMsg::ccSetString("x", &restored->extraName), 0);
    msgs[3] = std::move(restored);
  }
  {
    auto failed = std::make_unique<DccTaskletMsgFailedPrompt>(kOwner, kMsgDiskFull);
    ASSERT_EQ(failed->ccSetFullName("a", "b", "c"), 0);
    ASSERT_EQ(DccTaskletMsg::ccSetString("obj", &failed->objText), 0);
    ASSERT_EQ(DccTaskletMsg::ccSetString("why", &failed->reasonText), 0);
    msgs[4] = std::move(failed);
  }
  {
    auto reopen = std::make_unique<DccTaskletMsgReopen>(kOwner, kMsgReopenRs);
    ASSERT_EQ(DccTaskletMsg::ccSetString("server", &reopen->text), 0);
    msgs[5] = std::move(reopen);
  }
  {
    auto remote = std::make_unique<DccTaskletMsgRemoteOperation>(kOwner, kMsgRemoteOperation);
    uint8_t block[kRemoteOpBlockSize];
    for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(remote->ccSetBlock(block), 0);
    EXPECT_EQ(memcmp(remote->block, block, sizeof block), 0);
    for (char*& text : remote->texts1) ASSERT_EQ(DccTaskletMsg::ccSetString("t", &text), 0);
    for (char*& text : remote->texts2) ASSERT_EQ(DccTaskletMsg::ccSetString("t", &text), 0);
    msgs[6] = std::move(remote);
  }
  for (auto& msg : msgs) msg.reset();  // through the base's virtual destructor
}

TEST_F(StatusMessages, IdValidityAndDelivery) {
  using operations::MsgDelivery;
  struct Case {
    uint16_t id;
    bool valid;
    MsgDelivery delivery;
  };
  const Case cases[] = {
      {0, false, MsgDelivery::none},      {1, true, MsgDelivery::queued},
      {2, true, MsgDelivery::queued},     {4, true, MsgDelivery::none},
      {6, true, MsgDelivery::waits},      {8, true, MsgDelivery::waits},
      {9, true, MsgDelivery::waits},      {12, true, MsgDelivery::none},
      {18, true, MsgDelivery::waits},     {19, true, MsgDelivery::waits},
      {20, true, MsgDelivery::waits},     {21, true, MsgDelivery::waits},
      {22, true, MsgDelivery::none},      {28, true, MsgDelivery::queued},
      {29, true, MsgDelivery::waits},     {31, true, MsgDelivery::waits},
      {32, true, MsgDelivery::waits},     {33, true, MsgDelivery::queued},
      {36, true, MsgDelivery::waits},     {37, true, MsgDelivery::queued},
      {38, true, MsgDelivery::waits},     {40, true, MsgDelivery::waits},
      {43, true, MsgDelivery::queued},    {45, true, MsgDelivery::waits},
      {46, true, MsgDelivery::waits},     {48, true, MsgDelivery::queued},
      {49, false, MsgDelivery::none},     {50, true, MsgDelivery::queued},
      {52, true, MsgDelivery::waits},     {53, true, MsgDelivery::queued},
      {54, false, MsgDelivery::none},     {55, false, MsgDelivery::none},
      {56, true, MsgDelivery::waits},     {57, true, MsgDelivery::direct},
      {58, false, MsgDelivery::none},     {0xFFFF, false, MsgDelivery::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(operations::msgIdValid(c.id), c.valid);
    EXPECT_EQ(operations::msgDelivery(c.id), c.delivery);
  }
}

// ---- Message blocks -------------------------------------------------------------

// Blocks that a thread releases in bulk reach the other threads: a message
// made on a worker and destroyed on the loop's thread is reused by a worker.
TEST(MessageBlocks, BlocksGivenOnOneThreadAreTakenOnAnother) {
  constexpr size_t kSize = 40;
  std::vector<void*> made;
  std::thread maker([&made] {
    for (int i = 0; i < 64; ++i) made.push_back(operations::msgBlockTake(kSize));
  });
  maker.join();
  const size_t sharedBefore = operations::msgBlocksShared(kSize);
  std::thread giver([&made] {
    for (void* block : made) operations::msgBlockGive(block, kSize);
  });
  giver.join();  // its own shelf's half is freed as it ends
  EXPECT_EQ(operations::msgBlocksShared(kSize), sharedBefore + 32);
  const std::set<void*> given(made.begin(), made.end());
  void* taken = nullptr;
  std::thread taker([&taken] { taken = operations::msgBlockTake(kSize); });
  taker.join();
  EXPECT_EQ(given.count(taken), 1u);
  EXPECT_EQ(operations::msgBlocksShared(kSize), sharedBefore);
  operations::msgBlockGive(taken, kSize);
}

// Every block holds the size it was taken with while other blocks of every
// class are live: a shelf that handed out a block of a smaller class, or one
// block twice, breaks the pattern of a neighbour.
TEST(MessageBlocks, LiveBlocksOfEverySizeNeverOverlap) {
  std::vector<std::pair<unsigned char*, size_t>> live;
  for (int round = 0; round < 3; ++round) {
    for (size_t size = 1; size <= 2 * operations::kMsgBlockLargest; size += 7) {
      auto* block = static_cast<unsigned char*>(operations::msgBlockTake(size));
      ASSERT_NE(block, nullptr);
      memset(block, static_cast<int>(live.size() & 0xff), size);
      live.emplace_back(block, size);
    }
    // Half of them back, so that the next round takes recycled blocks.
    for (size_t i = live.size() / 2; i < live.size(); ++i)
      operations::msgBlockGive(live[i].first, live[i].second);
    for (size_t i = 0; i < live.size() / 2; ++i) {
      const unsigned char expected = static_cast<unsigned char>(i & 0xff);
      for (size_t b = 0; b < live[i].second; ++b)
        ASSERT_EQ(live[i].first[b], expected) << "block " << i << " byte " << b;
    }
    live.resize(live.size() / 2);
  }
  for (auto& [block, size] : live) operations::msgBlockGive(block, size);
}

// Messages and their names made on workers and destroyed on another thread,
// many more than the shelves keep, stay whole.
TEST(MessageBlocks, MessagesCrossThreadsWhole) {
  constexpr int kWorkers = 4;
  constexpr int kEach = 5000;
  std::vector<std::vector<DccTaskletMsgSent*>> made(kWorkers);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([w, &made] {
      for (int i = 0; i < kEach; ++i) {
        auto* msg = new (std::nothrow) DccTaskletMsgSent(kOwner, kMsgSent);
        if (msg == nullptr) return;
        const std::string ll = "file" + std::to_string(w * kEach + i);
        if (msg->ccSetFullName("/fs", "/a/long/enough/path/", ll.c_str()) != 0) return;
        msg->objSize = static_cast<uint64_t>(w * kEach + i);
        made[w].push_back(msg);
      }
    });
  }
  for (auto& t : workers) t.join();
  std::thread loop([&made] {
    for (int w = 0; w < kWorkers; ++w) {
      for (DccTaskletMsgSent* msg : made[w]) {
        const std::string ll = "file" + std::to_string(msg->objSize);
        EXPECT_STREQ(msg->llName, ll.c_str());
        EXPECT_STREQ(msg->hlName, "/a/long/enough/path/");
        delete msg;
      }
    }
  });
  loop.join();
  for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(made[w].size(), static_cast<size_t>(kEach));
}

// ---- Message pages --------------------------------------------------------------

// A message built in a page carries its names right behind it, and the next
// message follows them: the loop reads one list from consecutive memory.
TEST_F(StatusMessages, APagedMessageKeepsItsNamesInItsPage) {
  operations::MsgPageCursor cursor;
  auto* sent = operations::newPagedMsg<DccTaskletMsgSent>(&cursor, kOwner, kMsgSent);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->reportKind, kSentReportSent);  // constructed as any other
  EXPECT_EQ(sent->owner, kOwner);
  ASSERT_EQ(sent->ccSetFullName("/fs", "/dir/", "file"), kCcRcOk);
  auto* start = operations::newPagedMsg<DccTaskletMsg>(&cursor, kOwner, kMsgStart);
  ASSERT_NE(start, nullptr);
  ASSERT_NE(sent->msgPage, nullptr);
  EXPECT_EQ(start->msgPage, sent->msgPage);
  const char* after = reinterpret_cast<const char*>(sent + 1);
  EXPECT_TRUE(sent->fsName >= after && sent->llName < reinterpret_cast<const char*>(start));
  EXPECT_STREQ(sent->fsName, "/fs");
  EXPECT_STREQ(sent->hlName, "/dir/");
  EXPECT_STREQ(sent->llName, "file");
  delete start;
  delete sent;
}

// A page goes back to the shared pages once, on the last of its close and
// its messages' destroys, in either order; a name too long for any page is
// copied to the blocks and released with its message.
TEST_F(StatusMessages, APageGoesBackOnTheLastOfItsCloseAndItsMessages) {
  ASSERT_LT(operations::msgPagesKept() + 2, 64u) << "the shared pages keep at most 64";
  size_t kept = 0;
  {
    operations::MsgPageCursor cursor;
    DccTaskletMsg* first = operations::newPagedMsg<DccTaskletMsg>(&cursor, kOwner, kMsgStart);
    kept = operations::msgPagesKept();  // less the page the cursor took
    auto* second = operations::newPagedMsg<DccTaskletMsgSent>(&cursor, kOwner, kMsgSent);
    const std::string huge(operations::kMsgPageBytes, 'x');
    ASSERT_EQ(second->ccSetFullName("/fs", huge.c_str(), "ll"), kCcRcOk);
    EXPECT_EQ(strlen(second->hlName), huge.size());
    delete first;
    EXPECT_EQ(operations::msgPagesKept(), kept);
    cursor.close();
    EXPECT_EQ(operations::msgPagesKept(), kept);  // the second still lives
    delete second;
    EXPECT_EQ(operations::msgPagesKept(), kept + 1);
    // Destroyed before the close: the close gives the page back.
    DccTaskletMsg* third = operations::newPagedMsg<DccTaskletMsg>(&cursor, kOwner, kMsgStart);
    EXPECT_EQ(operations::msgPagesKept(), kept);  // reused
    delete third;
    EXPECT_EQ(operations::msgPagesKept(), kept);
    cursor.close();
    EXPECT_EQ(operations::msgPagesKept(), kept + 1);
    third = operations::newPagedMsg<DccTaskletMsg>(&cursor, kOwner, kMsgStart);
    delete third;
  }  // the cursor's destructor closes
  EXPECT_EQ(operations::msgPagesKept(), kept + 1);
}

// A paged message is destroyed without its destructor only while it owns
// nothing outside its page: a start message, a sent message whose names all
// landed in the page. A name copied to the blocks (too long for the page's
// room) is freed with its message, through delete and through a releaser
// alike (the leak checker of the sanitizer build reports a name left behind).
TEST_F(StatusMessages, APagedMessageOwningNothingOutsideItsPageIsFreedWithoutItsDestructor) {
  const std::string huge(operations::kMsgPageBytes, 'x');
  struct Case {
    const char* what;
    bool sent;
    const char* hl;
    bool freesNothing;
  } const cases[] = {
      {"start", false, nullptr, true},
      {"sent, names in the page", true, "/dir/", true},
      {"sent, a name on the blocks", true, huge.c_str(), false},
  };
  for (bool throughReleaser : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (throughReleaser ? ", releaser" : ", delete"));
      operations::MsgPageCursor cursor;
      DccTaskletMsg* msg = nullptr;
      if (c.sent) {
        auto* sent = operations::newPagedMsg<DccTaskletMsgSent>(&cursor, kOwner, kMsgSent);
        ASSERT_NE(sent, nullptr);
        ASSERT_EQ(sent->ccSetFullName("/fs", c.hl, "file"), kCcRcOk);
        EXPECT_STREQ(sent->hlName, c.hl);
        msg = sent;
      } else {
        msg = operations::newPagedMsg<DccTaskletMsg>(&cursor, kOwner, kMsgStart);
        ASSERT_NE(msg, nullptr);
      }
      EXPECT_EQ(msg->freesNothing, c.freesNothing);
      if (throughReleaser) {
        operations::MsgReleaser releaser;
        releaser.release(msg);
      } else {
        delete msg;
      }
    }
  }
  // Messages with texts of their own are always destroyed whole.
  operations::MsgPageCursor cursor;
  auto* restored = operations::newPagedMsg<DccTaskletMsgRestored>(&cursor, kOwner, kMsgRestored);
  ASSERT_NE(restored, nullptr);
  EXPECT_FALSE(restored->freesNothing);
  ASSERT_EQ(DccTaskletMsg::ccSetString("extra", &restored->extraName), kCcRcOk);
  operations::MsgReleaser releaser;
  releaser.release(restored);
}

// A releaser gives a page the count of its messages once their run ends
// (the next message is in another page, or the releaser is flushed or
// goes), so a page goes back exactly when its last message was destroyed;
// a message on the blocks is deleted at once.
TEST_F(StatusMessages, AReleaserGivesEachPageItsCountWhenItsRunEnds) {
  ASSERT_LT(operations::msgPagesKept() + 3, 64u) << "the shared pages keep at most 64";
  operations::MsgPageCursor cursor;
  std::vector<DccTaskletMsg*> made;
  // Until the cursor moved to a second page.
  while (made.size() < 10000 && (made.empty() || made.back()->msgPage == made.front()->msgPage))
    made.push_back(operations::newPagedMsg<DccTaskletMsg>(&cursor, kOwner, kMsgStart));
  ASSERT_NE(made.back()->msgPage, made.front()->msgPage);
  made.push_back(operations::newPagedMsg<DccTaskletMsg>(&cursor, kOwner, kMsgStart));
  cursor.close();
  const size_t kept = operations::msgPagesKept();
  {
    operations::MsgReleaser releaser;
    for (size_t i = 0; i + 2 < made.size(); ++i) releaser.release(made[i]);
    EXPECT_EQ(operations::msgPagesKept(), kept) << "the first page's run has not ended";
    releaser.release(new DccTaskletMsgSent(kOwner, kMsgSent));  // not paged
    releaser.release(made[made.size() - 2]);
    EXPECT_EQ(operations::msgPagesKept(), kept + 1) << "the first page's run ended";
    releaser.flush();
    EXPECT_EQ(operations::msgPagesKept(), kept + 1) << "a message of the second page lives";
    releaser.release(made.back());
  }  // the releaser's end gives the last count
  EXPECT_EQ(operations::msgPagesKept(), kept + 2);
}

// Start messages placed until the cursor has moved to a page other than
// every page in `pages`; the messages go into `made`, the new page is
// returned.
operations::MsgPage* fillUntilNewPage(operations::MsgPageCursor* cursor,
                                      const std::set<operations::MsgPage*>& pages,
                                      std::vector<DccTaskletMsg*>* made) {
  for (int i = 0; i < 100000; ++i) {
    DccTaskletMsg* msg = operations::newPagedMsg<DccTaskletMsg>(cursor, kOwner, kMsgStart);
    if (msg == nullptr) return nullptr;
    made->push_back(msg);
    if (pages.count(msg->msgPage) == 0) return msg->msgPage;
  }
  return nullptr;
}

// A full page stays with its cursor: once every message in it is gone the
// cursor fills that page again instead of one of the shared pages, but never
// while one of its messages lives; the close lets the kept pages go, each
// back to the shared pages once its messages are gone.
TEST_F(StatusMessages, ACursorFillsItsOwnFullPageAgainOnceItsMessagesAreGone) {
  ASSERT_LT(operations::msgPagesKept() + operations::kMsgPagesOwned + 2, 64u)
      << "the shared pages keep at most 64";
  operations::MsgPageCursor cursor;
  std::vector<DccTaskletMsg*> first;
  operations::MsgPage* page1 = fillUntilNewPage(&cursor, {}, &first);
  ASSERT_NE(page1, nullptr);
  std::vector<DccTaskletMsg*> second;
  operations::MsgPage* page2 = fillUntilNewPage(&cursor, {page1}, &second);
  ASSERT_NE(page2, nullptr);
  // The last message made went into page2; the rest of second is page1's.
  first.insert(first.end(), second.begin(), second.end() - 1);
  second.erase(second.begin(), second.end() - 1);

  // One message of page1 still lives: page2 filled, the next page is new.
  DccTaskletMsg* survivor = first.back();
  first.pop_back();
  for (DccTaskletMsg* msg : first) delete msg;
  const size_t kept = operations::msgPagesKept();
  std::vector<DccTaskletMsg*> third;
  operations::MsgPage* page3 = fillUntilNewPage(&cursor, {page1, page2}, &third);
  ASSERT_NE(page3, nullptr);
  for (DccTaskletMsg* msg : third) EXPECT_NE(msg->msgPage, page1) << "a page with a living message";
  EXPECT_EQ(survivor->msgPage, page1);

  // Now page1's last message goes and page2 fills up: page1 comes back to
  // the cursor, the shared pages are left alone.
  delete survivor;
  second.insert(second.end(), third.begin(), third.end() - 1);
  third.erase(third.begin(), third.end() - 1);
  for (DccTaskletMsg* msg : second) delete msg;
  const size_t keptBefore = operations::msgPagesKept();
  std::vector<DccTaskletMsg*> fourth;
  operations::MsgPage* again = fillUntilNewPage(&cursor, {page3}, &fourth);
  EXPECT_EQ(again, page1);
  EXPECT_EQ(operations::msgPagesKept(), keptBefore) << "no shared page was taken or given";
  EXPECT_LE(keptBefore, kept);

  // The close: page2 (kept, empty) goes back at once; page3 and page1 go
  // back with their last messages.
  cursor.close();
  EXPECT_EQ(operations::msgPagesKept(), keptBefore + 1);
  for (DccTaskletMsg* msg : third) delete msg;
  for (DccTaskletMsg* msg : fourth) delete msg;
  EXPECT_EQ(operations::msgPagesKept(), keptBefore + 3);
}

// A cursor keeps a bounded number of full pages: the one kept longest is let
// go when another fills, and goes back with its last message.
TEST_F(StatusMessages, ACursorKeepsABoundedNumberOfFullPages) {
  ASSERT_LT(operations::msgPagesKept() + operations::kMsgPagesOwned + 3, 64u)
      << "the shared pages keep at most 64";
  operations::MsgPageCursor cursor;
  std::vector<std::vector<DccTaskletMsg*>> byPage(1);
  std::set<operations::MsgPage*> pages;
  std::vector<operations::MsgPage*> order;
  // kMsgPagesOwned + 2 pages filled, every message alive: the first page is
  // let go when the last one starts.
  for (size_t p = 0; p < operations::kMsgPagesOwned + 2; ++p) {
    std::vector<DccTaskletMsg*> made;
    operations::MsgPage* next = fillUntilNewPage(&cursor, pages, &made);
    ASSERT_NE(next, nullptr);
    byPage.back().insert(byPage.back().end(), made.begin(), made.end() - 1);
    byPage.push_back({made.back()});
    pages.insert(next);
    order.push_back(next);
  }
  byPage.erase(byPage.begin());  // the messages made before the first page's own
  const size_t kept = operations::msgPagesKept();
  // byPage[i] lies in order[i]; the first page is no longer the cursor's.
  for (DccTaskletMsg* msg : byPage[0]) {
    EXPECT_EQ(msg->msgPage, order[0]);
    delete msg;
  }
  EXPECT_EQ(operations::msgPagesKept(), kept + 1) << "the page let go went back";
  for (DccTaskletMsg* msg : byPage[1]) delete msg;
  EXPECT_EQ(operations::msgPagesKept(), kept + 1) << "the second page is still the cursor's";
  cursor.close();
  EXPECT_EQ(operations::msgPagesKept(), kept + 2);
  for (size_t i = 2; i < byPage.size(); ++i)
    for (DccTaskletMsg* msg : byPage[i]) delete msg;
  EXPECT_EQ(operations::msgPagesKept(), kept + byPage.size());
}

// A page's lines are cleared ahead of the messages built in it: names longer
// than the stretch cleared at once, anywhere in a run of messages that fills
// more than one page, stay whole, and so do the messages behind them.
TEST_F(StatusMessages, MessagesBuiltBehindLongNamesLeaveThemWhole) {
  struct Case {
    const char* what;
    size_t longName;  // the length of every fifth message's high-level name
  };
  const Case cases[] = {
      {"short names only", 0},
      {"about a stretch", 3000},
      {"over a stretch", 5000},
      {"over two stretches", 9000},
      {"a third of a page", 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    operations::MsgPageCursor cursor;
    std::vector<DccTaskletMsgSent*> made;
    std::vector<std::string> names;
    std::set<operations::MsgPage*> pages;
    for (int i = 0; pages.size() < 3 && i < 100000; ++i) {
      auto* msg = operations::newPagedMsg<DccTaskletMsgSent>(&cursor, kOwner, kMsgSent);
      ASSERT_NE(msg, nullptr);
      std::string hl = "/dir" + std::to_string(i) + "/";
      if (c.longName != 0 && i % 5 == 2) hl += std::string(c.longName, static_cast<char>('a' + i % 26));
      msg->objSize = static_cast<uint64_t>(i);
      msg->retryNum = static_cast<uint16_t>(i);
      ASSERT_EQ(msg->ccSetFullName("/fs", hl.c_str(), "file"), kCcRcOk);
      made.push_back(msg);
      names.push_back(hl);
      pages.insert(msg->msgPage);
    }
    for (size_t i = 0; i < made.size(); ++i) {
      ASSERT_EQ(made[i]->objSize, i) << "message " << i;
      ASSERT_EQ(made[i]->retryNum, static_cast<uint16_t>(i)) << "message " << i;
      ASSERT_EQ(made[i]->reportKind, kSentReportSent) << "message " << i;
      ASSERT_STREQ(made[i]->fsName, "/fs") << "message " << i;
      ASSERT_EQ(made[i]->hlName, names[i]) << "message " << i;
      ASSERT_STREQ(made[i]->llName, "file") << "message " << i;
    }
    for (DccTaskletMsgSent* msg : made) delete msg;
  }
}

// Messages that fill several pages on one thread and are destroyed on
// another, newest first, read back whole there: no page is reused while a
// message in it lives.
TEST_F(StatusMessages, PagedMessagesCrossThreadsWholeInAnyOrder) {
  constexpr int kEach = 3000;  // several pages
  std::vector<DccTaskletMsgSent*> made;
  std::thread raiser([&made] {
    operations::MsgPageCursor cursor;
    for (int i = 0; i < kEach; ++i) {
      auto* msg = operations::newPagedMsg<DccTaskletMsgSent>(&cursor, kOwner, kMsgSent);
      if (msg == nullptr) return;
      const std::string ll = "file" + std::to_string(i);
      if (msg->ccSetFullName("/fs", "/a/long/enough/path/of/directories/", ll.c_str()) != 0) return;
      msg->objSize = static_cast<uint64_t>(i);
      made.push_back(msg);
    }
  });
  raiser.join();
  ASSERT_EQ(made.size(), static_cast<size_t>(kEach));
  std::set<operations::MsgPage*> pages;
  for (DccTaskletMsgSent* msg : made) pages.insert(msg->msgPage);
  EXPECT_GT(pages.size(), 2u);
  std::thread loop([&made] {
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      DccTaskletMsgSent* msg = *it;
      const std::string ll = "file" + std::to_string(msg->objSize);
      EXPECT_STREQ(msg->llName, ll.c_str());
      EXPECT_STREQ(msg->hlName, "/a/long/enough/path/of/directories/");
      delete msg;
      // A new raiser takes the pages given back meanwhile.
      operations::MsgPageCursor other;
      auto* fresh = operations::newPagedMsg<DccTaskletMsgSent>(&other, kOwner, kMsgSent);
      if (fresh != nullptr && fresh->ccSetFullName("/x", "/y/", "z") == kCcRcOk) {
        memset(fresh->hlName, 'q', 2);
      }
      delete fresh;
    }
  });
  loop.join();
}

}  // namespace
