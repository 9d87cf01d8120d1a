// Domain lists: adding, the system-file mark, the ALL-LOCAL expansion over a
// fake mount list, exclusions and the console display.
#include "common/options/domains.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/core/common_startup.h"
#include "common/core/tracked_memory.h"
#include "common/options/client_options.h"

namespace {

// Shared with fakeFsList, which is a plain function pointer and cannot carry state; SetUp resets
// both for each test.
std::vector<std::string> fakeMounts;
std::vector<int> masksAsked;

// The mount points of the fake host, in the allocation GetFSList hands out.
char** fakeFsList(int mask) {
  // Records the request but does not filter by it: every mask gets the same mounts.
  masksAsked.push_back(mask);
  // The extra zeroed slot is the terminating null that optGetLocalFS stops at. Array and strings
  // come from the tracked allocator because optGetLocalFS hands them to platform::freeFSList.
  auto** list =
      static_cast<char**>(vltCalloc(fakeMounts.size() + 1, sizeof(char*), __FILE__, __LINE__));
  for (size_t i = 0; i < fakeMounts.size(); ++i) {
    list[i] = static_cast<char*>(vltMalloc(fakeMounts[i].size() + 1, __FILE__, __LINE__));
    strcpy(list[i], fakeMounts[i].c_str());
  }
  return list;
}

// Copies the names, so the result can be compared whatever happens to the list afterwards.
std::vector<std::string> names(const DomainEntryList* list) {
  std::vector<std::string> out;
  for (; list != nullptr; list = list->next) out.push_back(list->name);
  return out;
}

// Returns the entry itself, not a copy, because the mark is compared by address. Null when no name
// matches exactly.
DomainEntryList* find(DomainEntryList* list, const char* name) {
  for (; list != nullptr; list = list->next)
    if (strcmp(list->name, name) == 0) return list;
  return nullptr;
}

// Makes a fresh clientOptions the process's options for each test. Without that, insertAtMark
// would not recognise &options->domainList as the process's own list and mark requests would have
// no effect.
class DomainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options = new clientOptions(CLBackup);
    saved = optionsP;
    optionsP = options;
    fakeMounts = {"/", "/home", "/export", "/tmp", "/vrm", "/usr"};
    masksAsked.clear();
    options::setFsListSource(fakeFsList);
    // On by default; cleared so that the mask a test sees comes from the flags it sets.
    options->implicitLocal = 0;
  }
  void TearDown() override {
    options::setFsListSource(nullptr);
    // optionsP is put back before the delete, so it does not point at a destroyed object.
    optionsP = saved;
    delete options;
  }
  // ASSERT_EQ in a helper ends only the helper: after a failure the calling test carries on with a
  // shorter list.
  void add(DomainEntryList** list, std::initializer_list<const char*> entries) {
    for (const char* e : entries) ASSERT_EQ(optAddDomainEntry(e, list), 1);
  }
  std::string display() {
    ::testing::internal::CaptureStdout();
    options->optDomainDisplay();
    // Pushes buffered output into the capture before it is read.
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }
  clientOptions* options = nullptr;
  clientOptions* saved = nullptr;
};

// The wide /home is converted first and then matches the narrow entry, so of four calls only two
// add something.
TEST_F(DomainTest, ANameAddedTwiceIsKeptOnce) {
  DomainEntryList* list = nullptr;
  EXPECT_EQ(optAddDomainEntry("/home", &list), 1);
  EXPECT_EQ(optAddDomainEntry("/home", &list), 1);
  EXPECT_EQ(optAddDomainEntry(L"/home", &list), 1);
  EXPECT_EQ(optAddDomainEntry(L"/wide", &list), 1);
  EXPECT_EQ(names(list), (std::vector<std::string>{"/home", "/wide"}));
  optFreeDomainList(&list);
  EXPECT_EQ(list, nullptr);
}

TEST_F(DomainTest, AnEntryAskedForAtTheMarkGoesBehindItAndBecomesTheMark) {
  add(&options->domainList, {"/a", "/b"});
  // The mark sits on the first of two entries, so an insert behind it (/a, /c, /b) can be told
  // from an append (/a, /b, /c).
  options->domainSysMark = find(options->domainList, "/a");
  options->domainInsertAtMark = 1;
  add(&options->domainList, {"/c"});
  EXPECT_EQ(names(options->domainList), (std::vector<std::string>{"/a", "/c", "/b"}));
  EXPECT_STREQ(options->domainSysMark->name, "/c");
  EXPECT_EQ(options->domainInsertAtMark, 0);
  add(&options->domainList, {"/d"});  // no request: appended
  EXPECT_EQ(names(options->domainList), (std::vector<std::string>{"/a", "/c", "/b", "/d"}));
  // A name already there still ends the request.
  options->domainInsertAtMark = 1;
  // /a is a duplicate and adds nothing, yet it uses up the request; /e is therefore appended, and
  // the mark stays on /c.
  add(&options->domainList, {"/a", "/e"});
  EXPECT_EQ(names(options->domainList), (std::vector<std::string>{"/a", "/c", "/b", "/d", "/e"}));
  EXPECT_STREQ(options->domainSysMark->name, "/c");

  // Without a mark the entry goes to the head.
  optFreeDomainList(&options->domainList);
  // Freeing the list does not touch the mark. Left as it was, it would hold a freed address, which
  // a new entry might reuse and so pass for the mark.
  options->domainSysMark = nullptr;
  add(&options->domainList, {"/x"});
  options->domainInsertAtMark = 1;
  add(&options->domainList, {"/y"});
  EXPECT_EQ(names(options->domainList), (std::vector<std::string>{"/y", "/x"}));
  EXPECT_STREQ(options->domainSysMark->name, "/y");
}

// The request is set while another list is being filled. insertAtMark compares the list's address
// with &optionsP->domainList, so /o2 is appended to its own list, and the DOMAIN list and its mark
// stay unchanged.
TEST_F(DomainTest, TheMarkIsNeverUsedForAnotherList) {
  add(&options->domainList, {"/a"});
  options->domainSysMark = options->domainList;
  DomainEntryList* other = nullptr;
  add(&other, {"/o1"});
  options->domainInsertAtMark = 1;
  add(&other, {"/o2"});
  EXPECT_EQ(names(other), (std::vector<std::string>{"/o1", "/o2"}));
  EXPECT_EQ(names(options->domainList), (std::vector<std::string>{"/a"}));
  EXPECT_EQ(options->domainSysMark, options->domainList);
  optFreeDomainList(&other);
}

// Runs the whole path of the display: six fake mounts, less /tmp and /vrm in optGetLocalFS, less
// /export through the exclusion list, leave /, /home and /usr.
TEST_F(DomainTest, AllLocalWithAnExclusionShowsTheRemainingLocalFileSystems) {
  options->allLocal = 1;
  options->domainKeywords = kDomKwAllLocal;
  add(&options->domainExclList, {"/export"});
  EXPECT_EQ(display(),
            "Domain specifications:\n"
            "domain keywords: ALL-LOCAL\n"
            "-domain       : /export\n"
            "Domains in effect:\n"
            "domain         : /\n"
            "domain         : /home\n"
            "domain         : /usr\n"
            "domain.image   : not specified\n"
            "domain.nas     : not specified\n"
            "domain.snapshot     : not specified\n");
  // Stops the test here if the source was not asked, since back() on an empty vector is undefined.
  ASSERT_FALSE(masksAsked.empty());
  EXPECT_EQ(masksAsked.back() & 0x40, 0x40);
}

TEST_F(DomainTest, TheDisplayWithNothingAndWithEveryList) {
  EXPECT_EQ(display(),
            "Domain specifications:\n"
            "domain keywords: not specified\n"
            "-domain        : not specified\n"
            "Domains in effect:\n"
            "domain         : not specified\n"
            "domain.image   : not specified\n"
            "domain.nas     : not specified\n"
            "domain.snapshot     : not specified\n");
  // Neither allLocal nor the ALL-LOCAL keyword is set, so the display must not ask for mounts.
  EXPECT_TRUE(masksAsked.empty());

  // ALL-LOCAL is left out on purpose of the mask 0x02 | 0x10 | 0x20 = 0x32: no expansion runs, and
  // /data remains the only domain. The keyword lines follow the order of kKeywordNames.
  options->domainKeywords = kDomKwAllNfs | kDomKwAllAutoLofs | kDomKwAllNas;
  add(&options->domainList, {"/data"});
  add(&options->domainImageList, {"/dev/vg/lv"});
  add(&options->domainNasList, {"/all-nas"});
  add(&options->domainSnapshotList, {"/snap"});
  EXPECT_EQ(display(),
            "Domain specifications:\n"
            "domain keywords: ALL-NFS\n"
            "domain keywords: ALL-AUTO-LOFS\n"
            "domain keywords: ALL-NAS\n"
            "-domain        : not specified\n"
            "Domains in effect:\n"
            "domain         : /data\n"
            "domain.image   : /dev/vg/lv\n"
            "domain.nas     : /all-nas\n"
            "domain.snapshot : /snap\n");
}

TEST_F(DomainTest, TheKeywordFlagsSelectTheFileSystemKinds) {
  struct Case {
    // A pointer to member lets one loop set a different flag in each case.
    int32_t clientOptionFields::*flag;
    int mask;
  } cases[] = {
      {&clientOptionFields::implicitLocal, 0x40}, {&clientOptionFields::allLocal, 0x40},
      {&clientOptionFields::allLofs, 0x08},       {&clientOptionFields::allNfs, 0x80},
      {&clientOptionFields::allAutoNfs, 0x10},    {&clientOptionFields::allAutoLofs, 0x20}};
  for (const Case& c : cases) {
    // All six flags are cleared first, and the mask is compared as a whole, so a stray bit from
    // another flag fails the case.
    options->implicitLocal = options->allLocal = options->allLofs = 0;
    options->allNfs = options->allAutoNfs = options->allAutoLofs = 0;
    options->*c.flag = 1;
    // Emptied for each case so that index 0 is the mask of this expansion.
    masksAsked.clear();
    EXPECT_EQ(options->optGetLocalFS(0), 0);
    ASSERT_EQ(masksAsked.size(), 1u);
    EXPECT_EQ(masksAsked[0], c.mask);
  }
  // Without any DOMAIN option the implicit-local flag lists the local file
  // systems, /tmp and /vrm left out.
  EXPECT_EQ(names(options->domainList),
            (std::vector<std::string>{"/", "/home", "/export", "/usr"}));
}

// /sys1 carries the mark and survives, /stale behind it is freed, and the new mount points are
// appended after /sys1.
TEST_F(DomainTest, ARebuildDropsWhatFollowsTheSystemFileMark) {
  options->allLocal = 1;
  add(&options->domainList, {"/sys1", "/stale"});
  options->domainSysMark = find(options->domainList, "/sys1");
  options->sysOptionsRead = 1;
  options->domainInsertPending = 1;
  EXPECT_EQ(options->optGetLocalFS(0), 0);
  EXPECT_EQ(names(options->domainList),
            (std::vector<std::string>{"/sys1", "/", "/home", "/export", "/usr"}));
  // Cleared because the expansion succeeded; a failed one leaves it set.
  EXPECT_EQ(options->domainInsertPending, 0);

  // Without a mark the whole list is rebuilt.
  options->domainSysMark = nullptr;
  // A different mount list shows that the names of the first expansion are gone, /sys1 included,
  // and not merely joined by new ones.
  fakeMounts = {"/only"};
  EXPECT_EQ(options->optGetLocalFS(0), 0);
  EXPECT_EQ(names(options->domainList), (std::vector<std::string>{"/only"}));
}

TEST_F(DomainTest, RemovingEntriesKeepsTheMarkOnTheList) {
  add(&options->domainList, {"/a", "/b", "/c"});
  options->domainSysMark = find(options->domainList, "/b");
  DomainEntryList* exclusions = nullptr;
  // /nothere matches no entry and must have no effect.
  add(&exclusions, {"/b", "/nothere"});
  options->optDomainRemoveEntries(exclusions, &options->domainList);
  EXPECT_EQ(names(options->domainList), (std::vector<std::string>{"/a", "/c"}));
  // /a is the nearest kept entry before the removed /b, so it takes over the mark.
  EXPECT_STREQ(options->domainSysMark->name, "/a");

  optFreeDomainList(&exclusions);
  // The list head was set to null by the free, so the same variable can be filled again. Now the
  // marked entry is also the first, which leaves no entry to take the mark.
  add(&exclusions, {"/a"});
  options->optDomainRemoveEntries(exclusions, &options->domainList);
  EXPECT_EQ(names(options->domainList), (std::vector<std::string>{"/c"}));
  EXPECT_EQ(options->domainSysMark, nullptr);

  // An empty list and a null list pointer are both accepted and change nothing.
  DomainEntryList* empty = nullptr;
  options->optDomainRemoveEntries(exclusions, &empty);
  options->optDomainRemoveEntries(exclusions, nullptr);
  EXPECT_EQ(empty, nullptr);
  optFreeDomainList(&exclusions);
}

// Without a mark the answer is 0 even for a name on the list. Once /b is marked, /a gives 1 by its
// name, before the walk reaches the mark.
TEST_F(DomainTest, NotAllLocalNeedsAMarkAndEntries) {
  EXPECT_EQ(options->optFSNotAllLocal("/a"), 0);
  add(&options->domainList, {"/a", "/b", "/c"});
  EXPECT_EQ(options->optFSNotAllLocal("/a"), 0);  // no mark
  options->domainSysMark = find(options->domainList, "/b");
  EXPECT_EQ(options->optFSNotAllLocal("/a"), 1);
  EXPECT_EQ(options->optFSNotAllLocal("/c"), 1);  // the mark comes first
}

TEST_F(DomainTest, ACopyCarriesTheMarkToItsOwnEntry) {
  add(&options->domainList, {"/a", "/b", "/c"});
  DomainEntryList* markCopy = nullptr;
  DomainEntryList* copy =
      optCopyDomainList(options->domainList, find(options->domainList, "/b"), &markCopy);
  EXPECT_EQ(names(copy), names(options->domainList));
  ASSERT_NE(markCopy, nullptr);
  EXPECT_STREQ(markCopy->name, "/b");
  // The returned mark has to be an entry of the copy, found by address, and not the source entry
  // of the same name.
  EXPECT_EQ(find(copy, "/b"), markCopy);
  EXPECT_NE(markCopy, find(options->domainList, "/b"));
  optFreeDomainList(&copy);
  // markCopy still holds the address of an entry freed just above; copying an empty list must
  // reset it to null.
  EXPECT_EQ(optCopyDomainList(nullptr, nullptr, &markCopy), nullptr);
  EXPECT_EQ(markCopy, nullptr);
}

}  // namespace
