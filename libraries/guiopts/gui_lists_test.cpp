// The lists for the GUI over a mount-table fixture, the domain entries no
// file space holds, and the management classes without a session.
#include "libraries/guiopts/gui_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/options/domains.h"
#include "libraries/guiopts/app_state.h"
#include "common/platform/mount_test_support.h"

namespace {

// The texts are copied into strings, so the result outlives the list. A null list gives an empty
// vector.
std::vector<std::string> texts(const osListElement_t* list) {
  std::vector<std::string> out;
  for (; list != nullptr; list = list->next) out.push_back(list->text);
  return out;
}

std::vector<std::string> names(const DomainEntryList* list) {
  std::vector<std::string> out;
  for (; list != nullptr; list = list->next) out.push_back(list->name);
  return out;
}

// The fixture holds two local file systems, one network mount and one removable one, so each kind
// has something to find and something to leave out.
class GuiFileSpaces : public mount_test::MountCase {
 protected:
  void SetUp() override {
    MountCase::SetUp();
    dataMp = mp("data2");
    nfsMp = mp("remote/nfs");
    cdMp = mp("cdrom");
    // The order of these calls is the order the tests expect back. The network mount stands
    // between the two local ones, so the local list also shows that skipping an entry does not end
    // the walk.
    add("/", "ext4", "/dev/sda1");
    add(nfsMp, "nfs4", "host:/x");
    add(dataMp, "ext4", "/dev/sdb1");
    add(cdMp, "iso9660", "/dev/sr0");
    writeTables();
  }
  std::string dataMp, nfsMp, cdMp;
};

TEST_F(GuiFileSpaces, EachKindListsOnlyItsFileSystems) {
  struct Case {
    uint16_t kinds;
    std::vector<std::string> expected;
  };
  // The last case combines two bits: 1 | 4 is 5, which leaves out only the network mount and keeps
  // the table's order across kinds.
  const Case cases[] = {
      {1, {"/", dataMp}},
      {2, {nfsMp}},
      {4, {cdMp}},
      {16, {}},
      {1 | 4, {"/", dataMp, cdMp}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kinds);
    osListElement_t* list = getFileSpaceList(c.kinds);
    EXPECT_EQ(texts(list), c.expected);
    // texts cannot tell a null list from an empty result, so the null pointer is checked on its
    // own.
    EXPECT_EQ(list == nullptr, c.expected.empty());
    listElementListDelete(list);
  }
}

TEST_F(GuiFileSpaces, DomainEntriesNoFileSpaceHolds) {
  // The null in the middle stands for an empty list; the search has to go on past it to reach the
  // CD-ROM in the third.
  osListElement_t* lists[3] = {getFileSpaceList(1), nullptr, getFileSpaceList(4)};
  DomainEntryList* domains = nullptr;
  const std::string data = dataMp.substr(0, dataMp.size() - 1);  // ".../data" of ".../data2"
  for (const std::string& name : {std::string("/"), data, cdMp, std::string("/nowhere"),
                                  std::string("/NOWHERE")})
    ASSERT_EQ(optAddDomainEntry(name.c_str(), &domains), 1);
  // "/" is in every name, /data in /data2, the CD-ROM past the empty
  // network list; the comparison keeps case.
  DomainEntryList* missing = getDomainNotFoundList(domains, lists, 3);
  // The two spellings differ only in case, and both come back in the order they were added.
  EXPECT_EQ(names(missing), (std::vector<std::string>{"/nowhere", "/NOWHERE"}));
  optFreeDomainList(&missing);
  // Only the local list: the CD-ROM is missing too.
  missing = getDomainNotFoundList(domains, lists, 1);
  // With a count of 1 only lists[0] is read, although the array holds three.
  EXPECT_EQ(names(missing), (std::vector<std::string>{cdMp, "/nowhere", "/NOWHERE"}));
  optFreeDomainList(&missing);
  // Every list empty: "/" is found nowhere.
  osListElement_t* none[2] = {nullptr, nullptr};
  missing = getDomainNotFoundList(domains, none, 2);
  // With no text to search, even "/" is missing, so all five entries are copied.
  EXPECT_EQ(names(missing).size(), 5u);
  optFreeDomainList(&missing);
  EXPECT_EQ(getDomainNotFoundList(nullptr, lists, 3), nullptr);
  EXPECT_EQ(getDomainNotFoundList(domains, nullptr, 3), nullptr);
  optFreeDomainList(&domains);
  for (osListElement_t* list : lists) listElementListDelete(list);
}

TEST(GuiClassLists, WithoutSessionThereAreNoClasses) {
  // The value 1 is only a non-null marker and is never followed. It proves that the call itself
  // writes the null, just as "stale" proves that the name is cleared.
  osListElement_t* list = reinterpret_cast<osListElement_t*>(1);
  char name[31] = "stale";
  EXPECT_EQ(getMCInfo(nullptr, &list, name, sizeof name), -1);
  EXPECT_EQ(list, nullptr);
  EXPECT_STREQ(name, "");
  list = reinterpret_cast<osListElement_t*>(1);
  EXPECT_EQ(getDirMCList(&list), 0);
  EXPECT_EQ(list, nullptr);
}

TEST(GuiAppState, TheCurrentSessionIsTheOneLastSet) {
  DcgAppState state;
  EXPECT_EQ(state.cgGetCurrentSession(), nullptr);
  // The two integers only lend distinct addresses to act as sessions; the test compares the
  // pointers and never reads through them.
  int first = 0, second = 0;
  state.cgSetCurrentSession(reinterpret_cast<Sess_o*>(&first));
  state.cgSetCurrentSession(reinterpret_cast<Sess_o*>(&second));
  EXPECT_EQ(state.cgGetCurrentSession(), reinterpret_cast<Sess_o*>(&second));
}

}  // namespace
