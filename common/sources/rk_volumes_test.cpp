// Repository volumes on a test access object: the option checks, the name
// lists, the clients of a policy with their host and node names, the retry
// without the branch, the volumes mounted and dismounted; and, without one,
// the platform's answer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/comm/session.h"
#include "common/core/dstring.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/options/client_options.h"
#include "common/sources/rk_volumes.h"
#include "common/sources/sources_test_support.h"

namespace {

// Answers the repository calls from tables that each test fills, and records what was asked and
// dismounted, so a test can check the order of the calls as well as their results.
class TestRepository : public sources::RkAccess {
 public:
  int getRapidkeepCredentials(Sess_o*, const char*, DString*, DString* userId,
                              DString* password) override {
    *userId = user.c_str();
    *password = secret.c_str();
    // User ID and password are filled in even when the code is not 0, and the domain is left
    // untouched.
    return credentialsRc;
  }
  int getRapidkeepInformation(Sess_o*, int action, std::vector<std::string>* names,
                              const char* repository, const char* policy,
                              const char* client) override {
    asked.push_back(std::to_string(action) + " " + repository + " " + policy + " " + client);
    // The policy is not part of the key, so every policy of a repository gets the same clients.
    // For action 13 the client part is left empty, whatever the caller passes.
    auto it = answers.find({action, repository, action == 13 ? "" : client});
    // A key without an entry fails with 77, while an entry holding an empty list succeeds with no
    // names. The tests use both: /repo/REP_b7 has no entry, the client "empty" has an empty list.
    if (it == answers.end()) return 77;
    *names = it->second;
    return 0;
  }
  int getStagingDirectory(dsVmEntry_t* entry) override {
    // The directory is built from vmName, so the name must be in the entry before this call: c1
    // gives /stage/c1, and its volume B is then mounted at /stage/c1/B.
    snprintf(entry->vmMountpointDirStringfilelevel, sizeof entry->vmMountpointDirStringfilelevel,
             "/stage/%s", entry->vmName);
    return 0;
  }
  int executeRKMountVolume(Sess_o*, dsVmEntry_t* entry, const char*, const char*, const char*,
                           const char* volume, int, const char* dir) override {
    auto it = mountRc.find(volume);
    // A failing volume returns before the list is made, so an entry whose volumes all fail keeps a
    // null vmFSListP.
    if (it != mountRc.end() && it->second != 0) return it->second;
    if (entry->vmFSListP == nullptr) entry->vmFSListP = new_LinkedList(StandardFreeDestructor, 0);
    auto* fs = static_cast<dsVmFsEntry_t*>(vltCalloc(1, sizeof(dsVmFsEntry_t), __FILE__, __LINE__));
    snprintf(fs->fsName, sizeof fs->fsName, "%s", volume);
    snprintf(fs->fsMountPath, sizeof fs->fsMountPath, "%s/%s", dir, volume);
    entry->vmFSListP->InsertAtBottom(entry->vmFSListP, fs);
    return 0;
  }
  int disMountRkVolume(dsVmEntry_t*, const char* path) override {
    dismounted.push_back(path);
    // Asking count first keeps operator[] from adding an entry for a path that has no code set.
    return dismountRc.count(path) != 0 ? dismountRc[path] : 0;
  }
  int disMountRkVolume(const char* path) override {
    dismounted.push_back(path);
    return 0;
  }

  std::string user = "rkuser", secret = "rkpw";
  int credentialsRc = 0;
  // Keyed by action, repository and client; the value is the list of names to return.
  std::map<std::tuple<int, std::string, std::string>, std::vector<std::string>> answers;
  std::map<std::string, int> mountRc;
  std::map<std::string, int> dismountRc;
  std::vector<std::string> asked, dismounted;
};

// Fails for every address. It is the fixture's default, so no test depends on the name service of
// the machine it runs on.
int lookupNone(const char*, char*) { return -1; }
int lookupKnown(const char* address, char* name) {
  if (std::string(address) != "10.9.9.9") return -1;
  // The lookup's signature carries no buffer size; the bound of 64 assumes that the caller's
  // buffer has at least that many bytes.
  snprintf(name, 64, "known.example");
  return 0;
}

class RkVolumes : public sources_test::MessagesCase {
 protected:
  void SetUp() override {
    MessagesCase::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be asked for
    // here before the setup goes on.
    if (HasFatalFailure()) return;
    sources::rkSetAccess(&repo);
    sources::rkSetNameLookup(lookupNone);
    set(options.rkServer, "rkhost");
    set(options.rkPolicyName, "P1");
    set(options.rkReposLocation, "/repo");
  }
  void TearDown() override {
    delete_LinkedList(list);
    // The installed pointer refers to the member repo, so it must be taken back before the fixture
    // is destroyed. RkPlatform also relies on this, as it needs the platform's own access object.
    sources::rkSetAccess(nullptr);
    sources::rkSetNameLookup(nullptr);
    MessagesCase::TearDown();
  }
  // Writes up to 65 bytes whatever the field's real size, so it may only be used on fields at
  // least that long; longer values are cut to 64 characters.
  static void set(char* field, const char* value) { snprintf(field, 65, "%s", value); }
  int init() {
    return rkBackupInit(&sess, 0, policies, clients, volumes, repos, &pc, &cc, &vc);
  }
  // Drops the list of the previous call first, so one test can ask several times. Pointers taken
  // from entries() before that are no longer valid afterwards.
  int clientList() {
    counter = 0;
    delete_LinkedList(list);
    list = nullptr;
    return rkGetRKClientList(&sess, &list, policies, clients, volumes, repos, pc, cc, vc, &counter);
  }
  // The pointers still belong to the list. A null list gives an empty vector.
  std::vector<dsVmEntry_t*> entries() {
    std::vector<dsVmEntry_t*> out;
    for (llNode_t* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next)
      out.push_back(static_cast<dsVmEntry_t*>(n->data));
    return out;
  }

  TestRepository repo;
  clientOptions options{CLBackup};
  Sess_o sess{&options};
  DString policies[10], clients[10], volumes[10];
  char repos[1025] = {};
  int pc = 0, cc = 0, vc = 0, counter = 0;
  LinkedList_t* list = nullptr;
};

TEST_F(RkVolumes, NameListsOfTenPassAndElevenAreRefused) {
  set(options.rkPolicyName, " a, b,c,d,e,f,g,h,i , j");
  // Exactly ten names, some with blanks around them: the limit itself passes, and the blanks are
  // gone from the stored names.
  EXPECT_EQ(init(), 0);
  EXPECT_EQ(pc, 10);
  EXPECT_STREQ(policies[0].getAsString(), "a");
  EXPECT_STREQ(policies[8].getAsString(), "i");
  EXPECT_STREQ(repos, "/repo");
  set(options.rkPolicyName, "a,b,c,d,e,f,g,h,i,j,k");
  // The eleventh name, k, turns the parser's 2 into 109, with a message that names the option
  // concerned.
  EXPECT_EQ(init(), 109);
  EXPECT_NE(printed().find("VLM7942E"), std::string::npos);
  EXPECT_NE(printed().find("RKPolicyName"), std::string::npos);
  DString names[10];
  int count = 0;
  EXPECT_EQ(rkParseInputRkObject("1,2,3,4,5,6,7,8,9,10,11", names, &count), 2);
  EXPECT_EQ(rkParseInputRkObject("", names, &count), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(RkVolumes, OptionChecksInTheirOrder) {
  struct Case {
    const char* what;
    const char* policy;
    const char* server;
    const char* client;
    const char* volume;
    const char* location;
    const char* message;
    const char* named;
  };
  // Apart from the second row, each breaks one rule and satisfies the others. The second lacks
  // both policy and server and expects RKServer, which shows that the server is checked before the
  // policy.
  const Case cases[] = {
      {"no policy", "", "rkhost", "", "", "/repo", "VLM9280E", "RKPolicyName"},
      {"no policy nor server", "", "", "", "", "/repo", "VLM9280E", "RKServer"},
      {"no server", "P1", "", "", "", "/repo", "VLM9280E", "RKServer"},
      {"volumes without clients", "P1", "rkhost", "", "v1", "/repo", "VLM9489E", "RKVOLUMENAME"},
      {"clients with two policies", "P1,P2", "rkhost", "c1", "", "/repo", "VLM7943E", "RKClientName"},
      {"volumes with two clients", "P1", "rkhost", "c1,c2", "v1", "/repo", "VLM7943E", "RKVolumeName"},
      {"no location", "P1", "rkhost", "", "", "", "VLM9280E", "RKReposLocation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set(options.rkPolicyName, c.policy);
    set(options.rkServer, c.server);
    set(options.rkClientName, c.client);
    set(options.rkVolumeName, c.volume);
    snprintf(options.rkReposLocation, sizeof options.rkReposLocation, "%s", c.location);
    // Without this, the message of an earlier row could satisfy the searches below; VLM9280E is
    // expected in several rows.
    messages_test::captured().clear();
    EXPECT_EQ(init(), 109);
    EXPECT_NE(printed().find(c.message), std::string::npos) << printed();
    EXPECT_NE(printed().find(c.named), std::string::npos) << printed();
  }
  set(options.rkBranch, "b7");
  set(options.rkPolicyName, "P1");
  set(options.rkServer, "rkhost");
  set(options.rkClientName, "");
  set(options.rkVolumeName, "");
  set(options.rkReposLocation, "/repo");
  // All options are set again because the last row left the location empty. The branch b7 then
  // turns /repo into /repo/REP_b7.
  EXPECT_EQ(init(), 0);
  EXPECT_STREQ(repos, "/repo/REP_b7");
}

TEST_F(RkVolumes, MissingCredentials) {
  // The code for a missing domain becomes 109, and the error log tells the user the form in which
  // to give the user ID.
  repo.credentialsRc = 6302;
  EXPECT_EQ(init(), 109);
  EXPECT_NE(printed().find("VLM7941E"), std::string::npos);
  EXPECT_NE(errorLog().find("'userid:domain'"), std::string::npos);
  repo.credentialsRc = 0;
  // Here the credentials call itself succeeds; the empty password alone leads to 109, with a
  // different message.
  repo.secret = "";
  messages_test::captured().clear();
  EXPECT_EQ(init(), 109);
  EXPECT_NE(printed().find("VLM9310E"), std::string::npos);
  EXPECT_NE(errorLog().find("could not be read from encrypted pwd file"), std::string::npos);
}

TEST_F(RkVolumes, ClientsBecomeEntriesWithTheirHostAndNodeNames) {
  ASSERT_EQ(init(), 0);
  repo.answers[{13, "/repo", ""}] = {"host[NODE1]", "a.b.c", "10.1.2.3", "10.9.9.9", "empty"};
  for (const char* c : {"host[NODE1]", "a.b.c", "10.1.2.3", "10.9.9.9"})
    repo.answers[{14, "/repo", c}] = {"C", "D"};
  repo.answers[{14, "/repo", "empty"}] = {};
  sources::rkSetNameLookup(lookupKnown);
  ASSERT_EQ(clientList(), 0);
  // Five clients were listed, but the one without volumes makes no entry and is not counted; the
  // call as a whole still returns 0.
  EXPECT_EQ(counter, 4);
  std::vector<dsVmEntry_t*> got = entries();
  ASSERT_EQ(got.size(), 4u);
  struct Want {
    const char* host;
    const char* node;
    const char* vm;
  };
  const Want want[] = {{"host", "NODE1", "host"},
                       {"a.b.c", "a", "a"},
                       {"10.1.2.3", "10", "10.1.2.3"},
                       {"known.example", "known", "known"}};
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].host);
    EXPECT_STREQ(got[i]->vmHostAddress, want[i].host);
    EXPECT_STREQ(got[i]->kvdNodeName, want[i].node);
    EXPECT_STREQ(got[i]->vmName, want[i].vm);
    EXPECT_STREQ(got[i]->rkPolicyName, "P1");
    EXPECT_EQ(got[i]->vmBackupType, 1);
    EXPECT_EQ(got[i]->platformType, 0);
    EXPECT_EQ(got[i]->vmFinalRC, -1);
    EXPECT_EQ(got[i]->vmFSListP->GetNumItems(got[i]->vmFSListP), 2u);
  }
  EXPECT_NE(printed().find("VLM9486E"), std::string::npos) << "the client without volumes";
}

TEST_F(RkVolumes, APolicyFailingWithTheBranchIsRetriedOnTheLocation) {
  set(options.rkBranch, "b7");
  set(options.rkPolicyName, "P1,P2");
  ASSERT_EQ(init(), 0);
  ASSERT_STREQ(repos, "/repo/REP_b7");
  // Only the plain location has answers, so the first question, put to /repo/REP_b7, fails with 77
  // and sets off the retry.
  repo.answers[{13, "/repo", ""}] = {"c1"};
  repo.answers[{14, "/repo", "c1"}] = {"C"};
  ASSERT_EQ(clientList(), 0);
  EXPECT_STREQ(repos, "/repo") << "the location stays the repository name";
  // P1 is asked twice, with and without the branch. After that the volumes of c1 and the whole of
  // P2 go straight to /repo, as the rewritten name is kept for the rest of the call.
  EXPECT_EQ(repo.asked, (std::vector<std::string>{"13 /repo/REP_b7 P1 ", "13 /repo P1 ",
                                                   "14 /repo P1 c1", "13 /repo P2 ",
                                                   "14 /repo P2 c1"}));
  EXPECT_NE(printed().find("VLM9937W"), std::string::npos);
  // The same client under two policies gives two entries; they are not merged.
  EXPECT_EQ(entries().size(), 2u);

  // Without a branch a failing policy is reported and passed over.
  set(options.rkBranch, "");
  snprintf(repos, sizeof repos, "/other");
  messages_test::captured().clear();
  // Nothing is known about /other and there is no branch to drop, so both policies fail, but the
  // call still returns 0 with no entries.
  ASSERT_EQ(clientList(), 0);
  EXPECT_TRUE(entries().empty());
  EXPECT_NE(printed().find("VLM9485E"), std::string::npos);
}

TEST_F(RkVolumes, NamedClientsAndVolumesAndTheMountsThatFail) {
  set(options.rkClientName, "C1");
  set(options.rkVolumeName, "v1,v2,v3,gone");
  ASSERT_EQ(init(), 0);
  repo.answers[{13, "/repo", ""}] = {"c1", "c2"};
  repo.answers[{14, "/repo", "c1"}] = {"V1", "V2", "V3"};
  // The codes are keyed by the repository's spelling. They take effect although the options say v2
  // and v3, so the mount gets the name as the repository lists it.
  repo.mountRc = {{"V2", 6301}, {"V3", 12}};
  ASSERT_EQ(clientList(), 0);
  std::vector<dsVmEntry_t*> got = entries();
  // C1 matches c1 regardless of case, and c2 is left out because it was not named.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_STREQ(got[0]->vmName, "c1");
  // Of the four named volumes only V1 is mounted: V2 is mounted already, V3 fails with 12 and gone
  // is not in the repository. One success is enough for an entry.
  EXPECT_EQ(got[0]->vmFSListP->GetNumItems(got[0]->vmFSListP), 1u);
  const std::string out = printed();
  EXPECT_NE(out.find("the volume is already mounted"), std::string::npos) << out;
  EXPECT_NE(out.find("return code 12"), std::string::npos) << out;
  EXPECT_NE(out.find("Rapidkeep Volume gone"), std::string::npos) << out;

  // A named client the policy does not have.
  clients[0] = "nosuch";
  // The name is replaced in the parsed array while cc stays 1, so init() is not needed again.
  ASSERT_EQ(clientList(), 0);
  EXPECT_TRUE(entries().empty());
  EXPECT_NE(printed().find("Rapidkeep Client nosuch"), std::string::npos);
  clients[0] = "C1";

  // Every volume failing: no entry.
  repo.mountRc["V1"] = 12;
  // V2 still answers 6301 here, so a volume that was mounted already does not count as a success
  // for the entry.
  ASSERT_EQ(clientList(), 0);
  EXPECT_TRUE(entries().empty());
}

TEST_F(RkVolumes, DismountsGoOnPastAFailure) {
  ASSERT_EQ(init(), 0);
  repo.answers[{13, "/repo", ""}] = {"c1"};
  repo.answers[{14, "/repo", "c1"}] = {"A", "B", "C"};
  ASSERT_EQ(clientList(), 0);
  ASSERT_EQ(entries().size(), 1u);
  repo.dismountRc["/stage/c1/B"] = 9;
  // The repository's code 9 is not passed on; any failed dismount gives -1.
  EXPECT_EQ(rkEndOffloadMount(entries()[0]), -1);
  // C is still dismounted after B has failed, and the order is that of the mounts.
  EXPECT_EQ(repo.dismounted,
            (std::vector<std::string>{"/stage/c1/A", "/stage/c1/B", "/stage/c1/C"}));
  EXPECT_NE(printed().find("VLM9488E"), std::string::npos);
  // The cast picks the overload for paths; a bare nullptr would fit both and not compile.
  EXPECT_EQ(rkEndOffloadMount(static_cast<const char*>(nullptr)), -1);
  EXPECT_EQ(rkEndOffloadMount("/stage/x"), 0);
}

// Installs no access object, so the calls reach the platform's own answer.
class RkPlatform : public sources_test::MessagesCase {};

TEST_F(RkPlatform, EveryEntryEndsAtItsFirstStepWith1184) {
  clientOptions options(CLBackup);
  Sess_o sess(&options);
  snprintf(options.rkPolicyName, sizeof options.rkPolicyName, "P1");
  DString p[10], c[10], v[10];
  char repos[1025] = "/repo";
  // The policy count is set by hand, since rkBackupInit ends before it could fill it in.
  int pc = 1, cc = 0, vc = 0, counter = 0;
  p[0] = "P1";
  EXPECT_EQ(rkBackupInit(&sess, 0, p, c, v, repos, &pc, &cc, &vc), -1);
  EXPECT_EQ(rkBackupInit(&sess, 1), -1);
  LinkedList_t* list = nullptr;
  // One policy is given so that -1 comes from the access lookup and not from the check for missing
  // policies, which gives 109.
  EXPECT_EQ(rkGetRKClientList(&sess, &list, p, c, v, repos, pc, cc, vc, &counter), -1);
  delete_LinkedList(list);
  dsVmEntry_t entry{};
  // Nothing was ever mounted in this entry, so the -1 comes from the lookup, not from a dismount.
  EXPECT_EQ(rkEndOffloadMount(&entry), -1);
  EXPECT_EQ(rkEndOffloadMount("/x"), -1);
  // Printed on standard error, and kept in the error log.
  const std::string out = errorLog();
  EXPECT_NE(out.find("VLM1184E"), std::string::npos) << out;
  EXPECT_NE(out.find("BACKUP RAPIDKEEP"), std::string::npos) << out;
}

}  // namespace
