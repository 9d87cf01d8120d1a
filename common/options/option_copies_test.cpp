// Option copies, defaults and resets: what a shadow copy owns and what it
// shares, refreshing it, the partial default pass, the server-stanza reset,
// freeing, and the options of the calling thread.
#include "common/options/option_copies.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/core/anchor.h"
#include "common/core/common_startup.h"
#include "common/core/thread_manager.h"
#include "common/options/domains.h"

namespace {

// Flattens a list to its names, so tests can compare content and order separately from the
// identity of the entries.
std::vector<std::string> names(const DomainEntryList* list) {
  std::vector<std::string> out;
  for (; list != nullptr; list = list->next) out.push_back(list->name);
  return out;
}

// Gives each test a populated master installed as the process's options, and an empty slot for a
// copy.
class OptionCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    savedOptions = optionsP;
    master = std::make_unique<clientOptions>(CLBackup);
    ASSERT_NE(master->optGetShTabP(), nullptr);
    optionsP = master.get();
    ASSERT_EQ(optAddDomainEntry("/home", &master->domainList), 1);
    // Set while /home is the only entry, so the mark names /home and not the later /usr. Tests can
    // then tell a correctly moved mark from one that points to the end of the list.
    master->domainSysMark = master->domainList;
    ASSERT_EQ(optAddDomainEntry("/usr", &master->domainList), 1);
    ASSERT_EQ(optAddDomainEntry("/tmp", &master->domainExclList), 1);
    ASSERT_EQ(master->optStoreString(&master->archMC, "MC1", 0), 0);
    // With a last argument of 0 the text is stored as given; the tests below show that 1 folds it
    // to upper case.
    ASSERT_EQ(master->optStoreString(&master->users, " alice ", 0), 0);
    strcpy(master->password, "secret");
  }
  void TearDown() override {
    // The copy is deleted here because the master is destroyed only later, with the fixture's
    // members. A test that made no copy passes a null pointer, which is accepted.
    ouDeleteShadowOpts(&copy);
    optionsP = savedOptions;
  }
  clientOptions* savedOptions = nullptr;
  std::unique_ptr<clientOptions> master;
  clientOptions* copy = nullptr;
};

TEST_F(OptionCopies, ACopyHasItsOwnDomainListsAndSharesTheRest) {
  ASSERT_EQ(ouCloneOptions(master.get(), &copy), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->shadowCopy, 1);
  EXPECT_EQ(master->shadowCopy, 0);
  EXPECT_EQ(names(copy->domainList), names(master->domainList));
  // Equal names with different pointers prove an entry-by-entry copy; equal pointers, as for
  // archMC below, prove sharing.
  EXPECT_NE(copy->domainList, master->domainList);
  ASSERT_NE(copy->domainSysMark, nullptr);
  EXPECT_NE(copy->domainSysMark, master->domainSysMark);
  EXPECT_STREQ(copy->domainSysMark->name, "/home");
  EXPECT_EQ(names(copy->domainExclList), std::vector<std::string>{"/tmp"});
  EXPECT_NE(copy->domainExclList, master->domainExclList);
  EXPECT_EQ(copy->archMC, master->archMC);
  EXPECT_EQ(copy->inclExcl, master->inclExcl);
  EXPECT_NE(copy->optSource, master->optSource);
  EXPECT_NE(copy->optGetShTabP(), master->optGetShTabP());
  EXPECT_EQ(copy->tcpPort, master->tcpPort);
  EXPECT_STREQ(copy->password, "secret");

  ouDeleteShadowOpts(&copy);
  EXPECT_EQ(copy, nullptr);
  // Deleting the copy must leave the master's lists, strings and password as they were.
  EXPECT_EQ(names(master->domainList), (std::vector<std::string>{"/home", "/usr"}));
  EXPECT_STREQ(master->archMC, "MC1");
  EXPECT_STREQ(master->password, "secret");
}

TEST_F(OptionCopies, StringsStoredThroughACopyNeverFreeTheMastersAndAreNotLost) {
  ASSERT_EQ(ouCloneOptions(master.get(), &copy), 0);
  // The copy's field still holds the master's pointer here, so this store must replace it without
  // freeing MC1.
  ASSERT_EQ(copy->optValidateAnyOptionStr("ARCHMC other", 1, kOptSrcAppl), 0);
  EXPECT_STREQ(copy->archMC, "OTHER");
  EXPECT_STREQ(master->archMC, "MC1");
  ASSERT_EQ(copy->optStoreString(&copy->archMC, "MC2", 1), 0);  // frees the copy's own OTHER
  EXPECT_STREQ(copy->archMC, "MC2");
  ASSERT_EQ(copy->optStoreString(&copy->archMC, "mc3", 1), 0);
  EXPECT_STREQ(copy->archMC, "MC3");
  EXPECT_STREQ(master->archMC, "MC1");
  copy->optFreeOptions();  // never for a copy
  EXPECT_STREQ(master->users, " alice ");
  EXPECT_NE(copy->inclExcl, nullptr);
  // A defaults pass empties the include/exclude field, and for a copy the master's object has to
  // be put back.
  copy->optSetOptionDefaults(0);
  EXPECT_EQ(copy->inclExcl, master->inclExcl);
  EXPECT_STREQ(master->archMC, "MC1");
}

// A value validated into a copy twice: the second store frees the string the
// copy stored first and never the master's. LeakSanitizer fails the test
// program when the first is lost.
TEST_F(OptionCopies, TwoValidatedStoresThroughACopyFreeTheCopysOwnString) {
  ASSERT_EQ(ouCloneOptions(master.get(), &copy), 0);
  // The first store replaces the master's pointer, while the second and third each replace a
  // string the copy owns, so FIRST and SECOND must be freed on the way.
  for (const char* line : {"ARCHMC first", "ARCHMC second", "ARCHMC third"})
    ASSERT_EQ(copy->optValidateAnyOptionStr(line, 1, kOptSrcAppl), 0) << line;
  EXPECT_STREQ(copy->archMC, "THIRD");
  EXPECT_STREQ(master->archMC, "MC1");
  ouDeleteShadowOpts(&copy);  // frees THIRD
  EXPECT_STREQ(master->archMC, "MC1");
}

TEST_F(OptionCopies, RefreshBringsNewDomainsAndKeepsTheCopysNwUser) {
  ASSERT_EQ(ouCloneOptions(master.get(), &copy), 0);
  // The two names differ, so the check after the refresh shows whose was kept.
  strcpy(copy->nwUser, "copy-user");
  strcpy(master->nwUser, "master-user");
  ASSERT_EQ(optAddDomainEntry("/var", &master->domainList), 1);
  master->tcpPort = 1777;
  // Changes one source byte in the master only, so the copy can report the option as forced only
  // if the refresh carried the bytes over.
  master->optSource[367] = kOptSrcServerForced;
  // Gives the copy a string of its own, which the refresh must free before it takes the master's
  // pointer again.
  ASSERT_EQ(copy->optStoreString(&copy->dirMC, "COPYMC", 0), 0);

  EXPECT_EQ(ouResetOptions(copy, master.get()), 0);
  EXPECT_EQ(names(copy->domainList), (std::vector<std::string>{"/home", "/usr", "/var"}));
  EXPECT_NE(copy->domainList, master->domainList);
  EXPECT_STREQ(copy->domainSysMark->name, "/home");
  EXPECT_STREQ(copy->nwUser, "copy-user");
  EXPECT_EQ(copy->tcpPort, 1777);
  EXPECT_EQ(copy->dirMC, master->dirMC);
  int forced = 0;
  copy->optIsOptServerForced(367, &forced);
  EXPECT_EQ(forced, 1);
  EXPECT_EQ(copy->shadowCopy, 1);

  // A refresh without a master reports 0 and changes nothing, so the value 1 must survive.
  copy->tcpPort = 1;
  EXPECT_EQ(ouResetOptions(copy, nullptr), 0);
  EXPECT_EQ(copy->tcpPort, 1);
}

TEST_F(OptionCopies, CopyingNothingOrDeletingNothing) {
  // 109 is the bad-parameter code. The two deletes after it cover a null copy and a null address.
  EXPECT_EQ(ouCloneOptions(nullptr, &copy), 109);
  EXPECT_EQ(copy, nullptr);
  ouDeleteShadowOpts(&copy);
  ouDeleteShadowOpts(nullptr);
}

TEST_F(OptionCopies, ServerStanzaResetKeepsAPreparsedNodeName) {
  clientOptions& o = *master;
  // Values other than the defaults, so that a reset that skipped one of them would show.
  o.tcpPort = 1602;
  strcpy(o.tcpServerAddress, "HOST.B");
  o.commMethod = 6;
  o.passwordAccess = 1;
  o.shmPort = 1999;
  strcpy(o.nodeName, "FRONT");
  // Without this mark the reset would blank the name, as the second object below shows.
  o.optSetPreparsedNodename();
  o.scrollLines = 33;
  o.optResetServerStanza();
  EXPECT_EQ(o.tcpPort, 1500);
  EXPECT_STREQ(o.tcpServerAddress, "");
  EXPECT_EQ(o.commMethod, 1);
  EXPECT_EQ(o.passwordAccess, 0);
  EXPECT_EQ(o.shmPort, 1510);
  EXPECT_STREQ(o.nodeName, "FRONT");
  EXPECT_EQ(o.scrollLines, 33);  // not a server-stanza option
  EXPECT_EQ(o.lanFreeCommMethod, geteuid() == 0 ? 3 : 1);

  // A space-management client ends with password access 1, although the table default seen above
  // is 0, because the reset applies the class adjustment after the table values.
  clientOptions hsm(CLSpaceMGT);
  strcpy(hsm.nodeName, "X");
  hsm.optResetServerStanza();
  EXPECT_STREQ(hsm.nodeName, "");
  EXPECT_EQ(hsm.passwordAccess, 1);
}

TEST_F(OptionCopies, PartialDefaultsSparePrescanOptions) {
  clientOptions& o = *master;
  // SERVERNAME and ERRORLOGMAX must survive the partial reset, while the port returns to 1500 and
  // the DOMAIN flags to their starting values.
  strcpy(o.serverName, "KEEP");
  o.errorLogMax = 1048576;
  o.tcpPort = 1602;
  o.allLocal = 1;
  o.implicitLocal = 0;
  o.optSource[367] = kOptSrcFile;
  inclExclObj* before = o.inclExcl;
  EXPECT_EQ(o.optReset(), 0);
  EXPECT_STREQ(o.serverName, "KEEP");
  EXPECT_EQ(o.errorLogMax, 1048576u);
  EXPECT_EQ(o.tcpPort, 1500);
  EXPECT_EQ(o.allLocal, 0);
  EXPECT_EQ(o.implicitLocal, 1);
  EXPECT_EQ(o.domainList, nullptr);  // freed by the reset
  EXPECT_NE(o.inclExcl, nullptr);
  (void)before;
  // Starts at a value other than 0, so reading 0 proves that the call wrote it.
  uint8_t source = 0xFF;
  o.optGetSourceEntry(367, &source);
  EXPECT_EQ(source, 0);
  EXPECT_STREQ(o.archMC, "MC1");  // strings keep their values
}

TEST_F(OptionCopies, FreeingWipesPasswordsAndReleasesEverything) {
  clientOptions& o = *master;
  strcpy(o.vmcPw, "vm");
  o.optFreeOptions();
  // The whole array is compared, because blanking only the first byte would leave the rest of the
  // password in memory.
  const char zeros[sizeof o.password] = {};
  EXPECT_EQ(memcmp(o.password, zeros, sizeof o.password), 0);
  EXPECT_EQ(o.vmcPw[0], '\0');
  EXPECT_EQ(o.domainList, nullptr);
  EXPECT_EQ(o.domainExclList, nullptr);
  EXPECT_EQ(o.domainSysMark, nullptr);
  EXPECT_EQ(o.archMC, nullptr);
  EXPECT_EQ(o.users, nullptr);
  EXPECT_EQ(o.inclExcl, nullptr);
  o.optFreeOptions();  // twice is harmless
}

// A thread manager that answers the thread-data lookups of one key.
void* ownOptions = nullptr;
// Key 1 is the key the look-up uses for a thread's options. ownOptions is an ordinary global, so
// every thread that asks gets the same answer.
void* fakeReturnTSD(Thread_o*, int keyIndex) { return keyIndex == 1 ? ownOptions : nullptr; }

// That manager in the process anchor for the scope, no options of the
// thread's own yet; the anchor before it comes back at the end.
struct FakeManagerInAnchor {
  FakeManagerInAnchor() {
    manager.returnTSD = fakeReturnTSD;
    // Slot 0 is where the look-up expects the thread manager.
    anchor.store(0, &manager);
    GAnchorP = &anchor;
    ownOptions = nullptr;
  }
  ~FakeManagerInAnchor() {
    ownOptions = nullptr;
    GAnchorP = saved;
  }
  // Member initializers run before the constructor body, so this holds the earlier anchor and not
  // the fake one.
  DccAnchor* saved = GAnchorP;
  Thread_o manager{};
  DccAnchor anchor;
};

TEST_F(OptionCopies, TheThreadsOwnOptionsElseTheProcesss) {
  DccAnchor* savedAnchor = GAnchorP;
  // Without an anchor there is no manager to ask, so the process's options must be the answer.
  GAnchorP = nullptr;
  EXPECT_EQ(optGetThreadOptionP(), master.get());
  GAnchorP = savedAnchor;

  FakeManagerInAnchor installed;
  // The manager is installed but has no options for the thread, which again leads to the process's
  // options.
  EXPECT_EQ(optGetThreadOptionP(), master.get());
  ASSERT_EQ(ouCloneOptions(master.get(), &copy), 0);
  ownOptions = copy;
  EXPECT_EQ(optGetThreadOptionP(), copy);
}

// A hold keeps its thread's answer while it lives, nested holds end with the
// outer one's answer still kept, other threads still look up their own, and
// a change made meanwhile shows once the last hold ends.
TEST_F(OptionCopies, AHoldKeepsItsThreadsAnswerUntilItEnds) {
  FakeManagerInAnchor installed;
  ASSERT_EQ(ouCloneOptions(master.get(), &copy), 0);
  {
    // Made while the thread has no options of its own, so the answer it keeps is the master.
    options::ThreadOptionsHold hold;
    ownOptions = copy;
    EXPECT_EQ(optGetThreadOptionP(), master.get());
    clientOptions* elsewhere = nullptr;
    // The new thread starts with a hold depth of 0 and so does a real look-up, which finds the
    // copy. The join comes before the result is read.
    std::thread other([&] { elsewhere = optGetThreadOptionP(); });
    other.join();
    EXPECT_EQ(elsewhere, copy);
    {
      // The inner hold takes over the kept answer and does not look up again; otherwise it would
      // find the copy.
      options::ThreadOptionsHold inner;
      EXPECT_EQ(optGetThreadOptionP(), master.get());
    }
    // Ending the inner hold brings the depth back from 2 to 1, so the outer answer still stands.
    EXPECT_EQ(optGetThreadOptionP(), master.get());
  }
  EXPECT_EQ(optGetThreadOptionP(), copy);
}

}  // namespace
