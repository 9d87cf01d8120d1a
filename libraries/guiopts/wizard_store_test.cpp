// The wizard option store: the table of working sets (full, reused, out of
// range, owned by one connection), default tables, value parts and lookups.
#include "libraries/guiopts/wizard_store.h"

#include <gtest/gtest.h>

#include <string>

#include "libraries/guiopts/wizard_test_support.h"

namespace {

using wizard_test::messageText;
using wizard_test::record;

class WizardStore : public ::testing::Test {
 protected:
  void SetUp() override { wizard_test::startMessages(); }
  // The table outlives each test, so both owners' slots are released here; the next test can then
  // expect its first handle to be 0.
  void TearDown() override {
    opt_deleteCWSOfOwner(&owner);
    opt_deleteCWSOfOwner(&other);
    nlterm();
  }
  // Only the addresses matter: they serve as two distinct owner identities, and the values are
  // never read.
  int owner = 0, other = 0;
};

TEST_F(WizardStore, FullTableRefusesThenReusesTheLowestFreedSlot) {
  for (int i = 0; i < 256; ++i) {
    // Starts at -2, a value the store does not assign, so a handle left unwritten would be
    // noticed.
    int32_t handle = -2;
    optionEntryCW** list = nullptr;
    ASSERT_EQ(opt_getNewCWS(0, handle, &list, &owner), 0) << i;
    ASSERT_EQ(handle, i);
    ASSERT_NE(list, nullptr);
  }
  int32_t handle = 5;
  // Any non-null pointer will do; it is never dereferenced and only makes it visible that the
  // refused call sets list to null.
  optionEntryCW** list = reinterpret_cast<optionEntryCW**>(&handle);
  EXPECT_EQ(opt_getNewCWS(0, handle, &list, &owner), 66);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(list, nullptr);
  // Two slots are freed so that the next open has a choice: the search runs upwards from 0 and
  // must take 7, not 9.
  EXPECT_EQ(opt_deleteCWS(7, &owner), 0);
  EXPECT_EQ(opt_deleteCWS(9, &owner), 0);
  EXPECT_EQ(opt_getNewCWS(0, handle, &list, &owner), 0);
  EXPECT_EQ(handle, 7);
  // 256 opened, 2 deleted and 1 opened again leaves 255.
  EXPECT_EQ(opt_deleteCWSOfOwner(&owner), 255);
}

TEST_F(WizardStore, HandlesOutOfRangeAndFreeSlots) {
  int32_t handle = -1;
  optionEntryCW** list = nullptr;
  ASSERT_EQ(opt_getNewCWS(0, handle, &list, &owner), 0);
  ASSERT_EQ(handle, 0);
  // One below the range, one past the last slot, and the largest int32_t.
  for (int32_t bad : {-1, 256, 0x7FFFFFFF}) {
    int32_t cwID = 42;
    optionEntryCW** found = nullptr;
    EXPECT_EQ(opt_getCWS(bad, cwID, &found, &owner), 66) << bad;
    // 42 must survive, since a refused lookup returns before it writes its outputs.
    EXPECT_EQ(cwID, 42) << bad;
    EXPECT_EQ(found, nullptr) << bad;
    EXPECT_EQ(opt_deleteCWS(bad, &owner), 66) << bad;
  }
  const cwCWSTableEntry slot = guiopts::cwsSlotForTest(0);
  EXPECT_EQ(slot.inUse, 1);
  EXPECT_EQ(slot.cwID, 0);
  int32_t cwID = -1;
  // Handle 0 is valid and in use here, so the missing list pointer alone causes the 66.
  EXPECT_EQ(opt_getCWS(0, cwID, nullptr, &owner), 66);
  EXPECT_EQ(opt_getNewCWS(0, handle, nullptr, &owner), 66);
  // A free slot: looked up 66, deleted 0.
  EXPECT_EQ(opt_getCWS(200, cwID, &list, &owner), 66);
  EXPECT_EQ(opt_deleteCWS(200, &owner), 0);
  EXPECT_EQ(opt_deleteCWS(0, &owner), 0);
  // cwID changes from the 0 it was opened with to -1, which shows that the slot was reset and not
  // merely marked free.
  EXPECT_EQ(guiopts::cwsSlotForTest(0).cwID, -1);
  EXPECT_EQ(opt_getCWS(0, cwID, &list, &owner), 66);
}

TEST_F(WizardStore, ASlotBelongsToTheOwnerThatOpenedIt) {
  int32_t mine = -1, theirs = -1;
  optionEntryCW** list = nullptr;
  ASSERT_EQ(opt_getNewCWS(0, mine, &list, &owner), 0);
  const optionEntryCW table[] = {record("A", 3)};
  ASSERT_EQ(opt_loadDefaultOptionsTableIntoCWS(table, 1, list), 0);
  // Reuses the local list variable; the first slot's entries stay reachable through its handle,
  // mine.
  ASSERT_EQ(opt_getNewCWS(0, theirs, &list, &other), 0);
  int32_t cwID = -1;
  optionEntryCW** found = nullptr;
  // Both refusals must leave the slot intact, which the owner's own lookup after them confirms by
  // finding entry A.
  EXPECT_EQ(opt_getCWS(mine, cwID, &found, &other), 66);
  EXPECT_EQ(opt_deleteCWS(mine, &other), 66);
  EXPECT_EQ(opt_getCWS(mine, cwID, &found, &owner), 0);
  ASSERT_NE(found, nullptr);
  ASSERT_NE(*found, nullptr);
  EXPECT_STREQ((*found)->optionName, "A");
  // The owner's clean-up releases its slots and leaves the others'.
  EXPECT_EQ(opt_deleteCWSOfOwner(&owner), 1);
  EXPECT_EQ(guiopts::cwsSlotForTest(mine).inUse, 0);
  EXPECT_EQ(guiopts::cwsSlotForTest(mine).entries, nullptr);
  // The sweep for one owner must not touch the slot of the other.
  EXPECT_EQ(opt_getCWS(theirs, cwID, &found, &other), 0);
}

TEST_F(WizardStore, DefaultTableIsListedBackwardsWithItsMessageTexts) {
  // A has a label message while B and C have none, so both the copied and the null case of the
  // texts are covered.
  optionEntryCW table[] = {record("A", 1, 1234), record("B", 2), record("C", 4)};
  table[0].shortHelpMsgID = 1030;
  table[1].minimum = 3;
  table[1].maximum = 9;
  // Negative values check that the signed 16-bit fields keep their sign.
  table[1].environment = -2;
  table[1].errorNumber = -7;
  // Value sets of a record are not copied.
  optionValue* ignored = nullptr;
  ASSERT_EQ(opt_addOptionValue(&ignored, "x", 0, 0), 0);
  table[2].defaultValue = ignored;
  optionEntryCW* list = nullptr;
  ASSERT_EQ(opt_loadDefaultOptionsTableIntoCWS(table, 3, &list), 0);
  ASSERT_NE(list, nullptr);
  std::string order;
  for (optionEntryCW* e = list; e != nullptr; e = e->next) order += e->optionName;
  EXPECT_EQ(order, "CBA");
  // The list reads C, B, A, so the first record is two steps from the head.
  const optionEntryCW* a = list->next->next;
  ASSERT_NE(a->labelText, nullptr);
  // messageText returns a std::string, so this compares the characters and not the addresses.
  EXPECT_EQ(a->labelText, messageText(1234));
  EXPECT_EQ(a->shortHelpText, messageText(1030));
  EXPECT_NE(a->labelText, table[0].labelText);
  EXPECT_EQ(a->longHelpText, nullptr);
  EXPECT_EQ(a->errorText, nullptr);
  const optionEntryCW* b = list->next;
  EXPECT_EQ(b->labelText, nullptr);
  EXPECT_EQ(b->minimum, 3u);
  EXPECT_EQ(b->maximum, 9u);
  EXPECT_EQ(b->environment, -2);
  EXPECT_EQ(b->errorNumber, -7);
  // The head is C, the record that was given a default value set.
  EXPECT_EQ(list->defaultValue, nullptr);
  EXPECT_NE(list->optionName, table[2].optionName);  // an owned copy
  // The list goes first and the value set after it: the set still belongs to the test, as the load
  // did not take it over.
  EXPECT_EQ(ReleaseCWSStorage(list), 0);
  opt_releaseAllOptionValueStorage(&ignored);

  // These calls fail at the argument check before list is followed, so the head left over from the
  // release does no harm.
  EXPECT_EQ(opt_loadDefaultOptionsTableIntoCWS(nullptr, 3, &list), 66);
  EXPECT_EQ(opt_loadDefaultOptionsTableIntoCWS(table, 0, &list), 66);
  EXPECT_EQ(opt_loadDefaultOptionsTableIntoCWS(table, 3, nullptr), 66);
}

TEST_F(WizardStore, ValuePartsUpTo256AndFromMessages) {
  optionValue* value = nullptr;
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(opt_addOptionValue(&value, std::to_string(i).c_str(), 0, static_cast<uint16_t>(i)), 0);
  // The 257th part is refused and the 256 stored ones stay as they are.
  EXPECT_EQ(opt_addOptionValue(&value, "one too many", 0, 0), 66);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->numParts, 256);
  EXPECT_STREQ(value->valueString[255], "255");
  EXPECT_EQ(value->valueOrder[255], 255);
  EXPECT_EQ(value->next, nullptr);
  EXPECT_EQ(opt_releaseAllOptionValueStorage(&value), 0);
  EXPECT_EQ(value, nullptr);

  // A message number wins over the text.
  ASSERT_EQ(opt_addOptionValue(&value, "ignored", 1234, 3), 0);
  EXPECT_EQ(value->valueString[0], messageText(1234));
  EXPECT_EQ(value->valueMsgID[0], 1234u);
  EXPECT_EQ(value->valueOrder[0], 3);
  // Neither a text nor a message number: refused before anything is stored, so the count checked
  // below is still 1.
  EXPECT_EQ(opt_addOptionValue(&value, nullptr, 0, 0), 66);
  EXPECT_EQ(opt_addOptionValue(nullptr, "x", 0, 0), 66);
  EXPECT_EQ(value->numParts, 1);

  // Replacing releases the old chain (a chain of two sets here).
  optionValue* second = nullptr;
  ASSERT_EQ(opt_addOptionValue(&second, "s", 0, 0), 0);
  // Linked by hand because opt_addOptionValue appends only to the first set and never adds one to
  // a chain that exists.
  value->next = second;
  optionValue* fresh = nullptr;
  ASSERT_EQ(opt_addOptionValue(&fresh, "new", 0, 0), 0);
  // The slot takes fresh over, so it is later released through value and must not be released a
  // second time on its own.
  EXPECT_EQ(opt_replaceValueInOptionsEntry(&value, fresh), 0);
  EXPECT_EQ(value, fresh);
  // A refused replacement releases nothing; value still holds fresh.
  EXPECT_EQ(opt_replaceValueInOptionsEntry(&value, nullptr), 66);
  EXPECT_EQ(opt_replaceValueInOptionsEntry(nullptr, fresh), 66);
  opt_releaseAllOptionValueStorage(&value);
  EXPECT_EQ(opt_releaseAllOptionValueStorage(nullptr), 0);
  EXPECT_EQ(ObtainOptionValueStorage(nullptr), 66);
  EXPECT_EQ(ObtainOptionEntryStorage(nullptr), 66);
}

TEST_F(WizardStore, LookupIsExactAndCaseSensitive) {
  const optionEntryCW table[] = {record("NODENAME", 3), record("Port", 2)};
  optionEntryCW* list = nullptr;
  ASSERT_EQ(opt_loadDefaultOptionsTableIntoCWS(table, 2, &list), 0);
  // Starts non-null so that the failed lookup can be seen to clear it.
  optionEntryCW* found = list;
  EXPECT_EQ(opt_locateOptionInfoInCWS("Nodename", list, &found), 66);
  EXPECT_EQ(found, nullptr);
  // A mere prefix of a stored name must not match.
  EXPECT_EQ(opt_locateOptionInfoInCWS("NODENAM", list, &found), 66);
  EXPECT_EQ(opt_locateOptionInfoInCWS("NODENAME", list, &found), 0);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->optionName, "NODENAME");
  // A null name also clears found, because the output is reset before the name is checked.
  EXPECT_EQ(opt_locateOptionInfoInCWS(nullptr, list, &found), 66);
  EXPECT_EQ(opt_locateOptionInfoInCWS("Port", list, nullptr), 66);
  ReleaseCWSStorage(list);
}

}  // namespace
