// Failed objects of the statistics block, whose message texts come from the
// real catalogue.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/core/list_classes.h"
#include "common/core/tracked_memory.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_output.h"
#include "common/operations/status_block.h"

namespace {

// "The name %s%s%s is too long."
constexpr uint32_t kNameMessage = 14031;

cliFuncState_t state(int value) { return static_cast<cliFuncState_t>(value); }

// Index counts from 0. The cast from the list's untyped data is unchecked, so the list passed in
// must hold DccFailedObj entries.
DccFailedObj* failedAt(DFcgLinkedList* list, uint32_t index) {
  return static_cast<DccFailedObj*>(list->GetData(list->GetItemAt(index)));
}

// Builds the expected text through nlMessage itself, so a comparison does not depend on the
// catalogue's exact layout. A null result becomes an empty string.
std::string catalogueText(const char* fs, const char* hl, const char* ll) {
  char* text = nullptr;
  nlMessage(text, kNameMessage, fs, hl, ll);
  std::string result = text != nullptr ? text : "";
  // The text is copied into result first, because the buffer is gone after vltFree.
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  return result;
}

class StatusBlockFailures : public ::testing::Test {
 protected:
  // The locale variables are cleared before the message system starts, since the tests compare
  // English text. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    messages_test::clearLocaleEnvironment();
    nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
  }
  // Undoes SetUp in reverse: the message system ends before the object that carries it is
  // destroyed.
  void TearDown() override {
    nlterm();
    destroyNlsGlobalObject();
  }
};

TEST_F(StatusBlockFailures, CodesThatAreNoFailureAreNotRecorded) {
  DccStatusBlock block(state(1), nullptr);
  // One block serves all three codes, so the count must still be 0 after each of them.
  for (uint32_t rc : {185u, 159u, 153u}) {
    block.ccAddFailure(state(1), rc, kNameMessage, "/fs", "/dir", "/file");
    EXPECT_EQ(block.failedObjs->GetNumItems(), 0u) << rc;
  }
  // 160 lies between the skipped 159 and 185, which shows that single codes are left out and not a
  // range.
  block.ccAddFailure(state(1), 160, kNameMessage, "/fs", "/dir", "/file");
  ASSERT_EQ(block.failedObjs->GetNumItems(), 1u);
  DccFailedObj* entry = failedAt(block.failedObjs, 0);
  EXPECT_EQ(entry->rc, 160u);
  EXPECT_EQ(entry->msgNum, kNameMessage);
  EXPECT_STREQ(entry->objName, "/fs/dir/file");
  ASSERT_NE(entry->msgText, nullptr);
  // A search and not an equality check, because the built text may hold more than this sentence.
  EXPECT_NE(std::string(entry->msgText).find("The name /fs/dir/file is too long."), std::string::npos)
      << entry->msgText;
}

// The stored name and the message inserts follow different rules. For states 0 and 1 a file space
// of "/" is dropped, so "/" + "/etc" + "/passwd" gives "/etc/passwd" in both. For states 14, 15
// and 21 the name is the file space alone while the message still gets all three parts unchanged,
// hence "//x/y" for state 21.
TEST_F(StatusBlockFailures, ObjectNameFollowsTheFunctionState) {
  struct Case {
    int funcState;
    const char* fs;
    const char* hl;
    const char* ll;
    const char* name;
    const char* inserts;  // as the message shows them
  } cases[] = {
      {0, "/", "/etc", "/passwd", "/etc/passwd", "/etc/passwd"},  // no doubled delimiter
      {1, "/", "", "", "", ""},
      {1, "/home", "/u", "/f", "/home/u/f", "/home/u/f"},
      {1, "/home", nullptr, nullptr, "/home", "/home"},
      {5, "\\\\srv\\c$", "dir\\", "file", "\\\\srv\\c$dir\\file", "\\\\srv\\c$dir\\file"},
      {14, "/img", "/x", "/y", "/img", "/img/x/y"},  // image functions: the file space alone
      {15, "/img", "/x", "/y", "/img", "/img/x/y"},
      {21, "/", "/x", "/y", "/", "//x/y"},
      {22, "/img", nullptr, nullptr, "/img", "/img"},
  };
  for (const Case& c : cases) {
    // A fresh block for each case keeps the entry under test at index 0.
    DccStatusBlock block(state(c.funcState), nullptr);
    block.ccAddFailure(state(c.funcState), 12, kNameMessage, c.fs, c.hl, c.ll);
    ASSERT_EQ(block.failedObjs->GetNumItems(), 1u) << c.funcState;
    DccFailedObj* entry = failedAt(block.failedObjs, 0);
    EXPECT_STREQ(entry->objName, c.name) << c.funcState << " " << c.fs;
    // The message's three inserts stand side by side, so passing the whole joined name as the
    // first and two empty strings gives the same text.
    EXPECT_EQ(std::string(entry->msgText), catalogueText(c.inserts, "", ""))
        << c.funcState << " " << c.fs;
  }
}

// The limit is 2303 characters, ellipsis included. In the first case 2303 - 4 - 5 = 2294, and
// "/fs" (3) + "/" (1) + 2294 + "/file" (5) is exactly 2303, so nothing is cut. One more character
// gives 2304, which becomes the first 2300 characters plus "...".
TEST_F(StatusBlockFailures, AJoinedNameOverTheLimitIsCutWithAnEllipsis) {
  struct Case {
    size_t hlLength;
    size_t nameLength;
    bool cut;
  } cases[] = {
      {2303 - 4 - 5, 2303, false},  // "/fs" + hl + "/file" exactly at the limit
      {2303 - 4 - 5 + 1, 2303, true},
      {5000, 2303, true},
  };
  for (const Case& c : cases) {
    std::string hl = "/" + std::string(c.hlLength, 'h');
    DccStatusBlock block(state(1), nullptr);
    block.ccAddFailure(state(1), 12, kNameMessage, "/fs", hl.c_str(), "/file");
    ASSERT_EQ(block.failedObjs->GetNumItems(), 1u);
    std::string name = failedAt(block.failedObjs, 0)->objName;
    std::string joined = "/fs" + hl + "/file";
    EXPECT_EQ(name.size(), c.nameLength) << c.hlLength;
    if (c.cut)
      EXPECT_EQ(name, joined.substr(0, 2300) + "...") << c.hlLength;
    else
      EXPECT_EQ(name, joined);
  }
}

TEST_F(StatusBlockFailures, GetStatThenSetStatGivesTheSameEntriesWithTheirTextsInPlace) {
  DccStatusBlock first(state(1), nullptr);
  first.ccAddFailure(state(1), 12, kNameMessage, "/fs", "/a", "/one");
  first.ccAddFailure(state(1), 106, kNameMessage, "/fs", "/b", "/two");
  ASSERT_EQ(first.failedObjs->GetNumItems(), 2u);

  StatusBlock stat;
  // ccGetStat appends to a list that is already there, so failedList must be null and not stack
  // garbage before the first call.
  std::memset(&stat, 0, sizeof stat);
  first.ccGetStat(&stat);
  ASSERT_NE(stat.failedList, nullptr);
  ASSERT_EQ(stat.failedList->GetNumItems(), 2u);
  // The record's copies carry the two texts exchanged.
  EXPECT_STREQ(failedAt(stat.failedList, 0)->objName, failedAt(first.failedObjs, 0)->msgText);
  EXPECT_STREQ(failedAt(stat.failedList, 0)->msgText, "/fs/a/one");

  DccStatusBlock second(state(1), nullptr);
  // An entry of its own at index 0 lets the test tell appending from replacing.
  second.ccAddFailure(state(1), 7, kNameMessage, "/fs", "/kept", "");
  second.ccSetStat(&stat);
  // ccSetStat leaves the record without a list, so this test has nothing to delete for stat.
  EXPECT_EQ(stat.failedList, nullptr);
  ASSERT_EQ(second.failedObjs->GetNumItems(), 3u);  // appended behind its own
  EXPECT_STREQ(failedAt(second.failedObjs, 0)->objName, "/fs/kept");
  for (uint32_t i = 0; i < 2; ++i) {
    DccFailedObj* a = failedAt(first.failedObjs, i);
    // The copies start at index 1, behind the entry added above. Name and text are back in their
    // places because the second copy undoes the exchange made by the first.
    DccFailedObj* b = failedAt(second.failedObjs, i + 1);
    EXPECT_EQ(b->rc, a->rc);
    EXPECT_EQ(b->msgNum, a->msgNum);
    EXPECT_STREQ(b->objName, a->objName);
    EXPECT_STREQ(b->msgText, a->msgText);
    // On char pointers EXPECT_NE compares addresses, whereas EXPECT_STREQ above compares contents.
    EXPECT_NE(b->objName, a->objName);  // copies, not shared texts
  }
  EXPECT_STREQ(failedAt(second.failedObjs, 2)->objName, "/fs/b/two");

  // A record that already has a list gets the copies appended to it.
  StatusBlock again;
  std::memset(&again, 0, sizeof again);
  first.ccGetStat(&again);
  first.ccGetStat(&again);
  ASSERT_NE(again.failedList, nullptr);
  EXPECT_EQ(again.failedList->GetNumItems(), 4u);
  // No ccSetStat call has emptied this record, so its list is still the test's to delete.
  delete again.failedList;
}

}  // namespace
