// Names of ids, the id-name cache, user records and lists, the local
// password check and the search for the program file.
#include "common/platform/users.h"

#include <crypt.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/platform/privilege_test_support.h"

namespace {

// An id that neither database knows, from 4711 up.
uint32_t unknownId() {
  uint32_t id = 4711;
  while (getpwuid(id) != nullptr || getgrgid(id) != nullptr) id++;
  return id;
}

std::string uidName(uid_t uid) {
  char name[kIdNameSize];
  UidToName(uid, name);
  return name;
}

TEST(IdNames, RootUnknownIdsAndTheDatabaseNames) {
  EXPECT_EQ(uidName(0), "root");
  uint32_t unknown = unknownId();
  EXPECT_EQ(uidName(unknown), std::to_string(unknown));
  char name[kIdNameSize];
  GidToName(unknown, name);
  EXPECT_EQ(std::string(name), std::to_string(unknown));
  GidToName(0, name);
  EXPECT_EQ(std::string(name), getgrgid(0)->gr_name);
  if (passwd* entry = getpwnam(platform_test::kTestUserName)) {
    EXPECT_EQ(uidName(entry->pw_uid), platform_test::kTestUserName);
  }
  UidToName(0, nullptr);  // nothing happens

  EXPECT_EQ(GetSingleIDName(0, name, kIdUser), 0);
  EXPECT_STREQ(name, "root");
  EXPECT_EQ(GetSingleIDName(0, name, kIdGroup), 0);
  EXPECT_EQ(GetSingleIDName(0, nullptr, kIdUser), kRcIdBadParm);
  EXPECT_EQ(GetSingleIDName(0, name, 2), kRcIdBadParm);
  psGetOwner(name);
  EXPECT_EQ(std::string(name), uidName(getuid()));
}

TEST(IdNames, LongNamesAreBoundedAndTheFirstOneIsLogged) {
  core_test::TempDir dir{platform_test::kTestUserDirMode};
  // In a child: the logged-once flag belongs to the process.
  pid_t pid = fork();
  if (pid == 0) {
    platform_test::MessageSystem messages(dir.file("error.log"));
    char out[kIdNameSize];
    platform::boundIdName(std::string(64, 'u').c_str(), 1001, kIdUser, out);
    bool kept = std::string(out) == std::string(64, 'u');
    std::string group65 = std::string(60, 'g') + "GROUP";
    platform::boundIdName(group65.c_str(), 4242, kIdGroup, out);
    bool bounded = std::string(out) == std::string(53, 'g') + "/4242";
    platform::boundIdName(std::string(200, 'v').c_str(), 4294967295u, kIdUser, out);
    bool fits = strlen(out) <= static_cast<size_t>(kIdNameMax);
    std::string log = messages.errorLog();
    bool once = log.find("Long group name found.  Mangled " + group65 + " to " +
                         std::string(53, 'g') + "/4242") != std::string::npos &&
                log.find("Long user name found") == std::string::npos;
    _exit(kept && bounded && fits && once ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// ---- The cache ---------------------------------------------------------------------------

class IdCache : public ::testing::Test {
 protected:
  void SetUp() override {
    cache = new_idObject();
    ASSERT_NE(cache, nullptr);
    base = unknownId() + 1000;  // decimal names: the name tells the id
  }
  void TearDown() override { delete_idObject(cache); }

  std::string lookUp(uint32_t id) {
    char name[kIdNameSize];
    EXPECT_EQ(cache->idObjGetName(cache, id, name, kIdUser), 0);
    return name;
  }
  // The user ring from the head.
  std::vector<uint32_t> ring() {
    std::vector<uint32_t> ids;
    S_IdNode* head = cache->priv->userHead;
    if (head == nullptr) return ids;
    S_IdNode* node = head;
    do {
      ids.push_back(node->id);
      EXPECT_EQ(node->next->prev, node);
      node = node->next;
    } while (node != head);
    return ids;
  }
  S_IdNode* nodeOf(uint32_t id) {
    S_IdNode* node = cache->priv->userHead;
    for (uint32_t i = 0; node != nullptr && i < cache->priv->userCount; i++, node = node->next)
      if (node->id == id) return node;
    return nullptr;
  }

  idObject_t* cache = nullptr;
  uint32_t base = 0;
};

TEST_F(IdCache, HitsOnTheHeadKeepTheOrderOthersMoveToTheHead) {
  for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(lookUp(base + i), std::to_string(base + i));
  EXPECT_EQ(ring(), (std::vector<uint32_t>{base + 3, base + 2, base + 1, base}));
  lookUp(base + 3);
  EXPECT_EQ(ring(), (std::vector<uint32_t>{base + 3, base + 2, base + 1, base}));
  lookUp(base + 1);
  EXPECT_EQ(ring(), (std::vector<uint32_t>{base + 1, base + 3, base + 2, base}));
  lookUp(base);  // the last node
  EXPECT_EQ(ring(), (std::vector<uint32_t>{base, base + 1, base + 3, base + 2}));
  EXPECT_EQ(cache->priv->userCount, 4u);
  EXPECT_EQ(cache->priv->groupCount, 0u);
}

TEST_F(IdCache, AFullRingReusesTheLeastRecentlyUsedNode) {
  for (uint32_t i = 0; i < kIdCacheMax; i++) lookUp(base + i);
  ASSERT_EQ(cache->priv->userCount, kIdCacheMax);
  S_IdNode* oldest = nodeOf(base);
  ASSERT_NE(oldest, nullptr);

  EXPECT_EQ(lookUp(base + 500), std::to_string(base + 500));
  EXPECT_EQ(cache->priv->userCount, kIdCacheMax);
  EXPECT_EQ(cache->priv->userHead, oldest);  // the same node, now for the new id
  EXPECT_EQ(nodeOf(base), nullptr);

  S_IdNode* next = nodeOf(base + 1);
  EXPECT_EQ(lookUp(base), std::to_string(base));  // evicts the next oldest
  EXPECT_EQ(cache->priv->userCount, kIdCacheMax);
  EXPECT_EQ(cache->priv->userHead, next);
  EXPECT_EQ(nodeOf(base + 1), nullptr);
  EXPECT_EQ(ring().size(), kIdCacheMax);
}

TEST_F(IdCache, GroupsHaveTheirOwnRingAndBadCallsAreRefused) {
  char name[kIdNameSize];
  EXPECT_EQ(cache->idObjGetName(cache, 0, name, kIdGroup), 0);
  EXPECT_EQ(std::string(name), getgrgid(0)->gr_name);
  EXPECT_EQ(cache->idObjGetName(cache, 0, name, kIdUser), 0);
  EXPECT_STREQ(name, "root");
  EXPECT_EQ(cache->priv->groupCount, 1u);
  EXPECT_EQ(cache->priv->userCount, 1u);
  EXPECT_EQ(cache->idObjGetName(cache, 0, name, 7), kRcIdBadParm);
  EXPECT_EQ(cache->idObjGetName(cache, 0, nullptr, kIdUser), kRcIdBadParm);
  EXPECT_EQ(idObjGetName(nullptr, 0, name, kIdUser), kRcIdBadParm);
  delete_idObject(nullptr);
}

// ---- Records and lists --------------------------------------------------------------------

TEST(UserRecords, ByIdAndByName) {
  osUserInfo_t* root = psGetUserInfo(static_cast<uid_t>(0));
  ASSERT_NE(root, nullptr);
  passwd* expected = getpwuid(0);
  EXPECT_STREQ(root->name, expected->pw_name);
  EXPECT_STREQ(root->home, expected->pw_dir);
  EXPECT_STREQ(root->shell, expected->pw_shell);
  EXPECT_EQ(root->gid, expected->pw_gid);
  osUserInfo_t* byName = psGetUserInfo(expected->pw_name);
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byName->uid, 0u);
  psFreeUserInfo(root);
  psFreeUserInfo(byName);
  EXPECT_EQ(psGetUserInfo(static_cast<uid_t>(unknownId())), nullptr);
  EXPECT_EQ(psGetUserInfo("no-such-user-here"), nullptr);
  EXPECT_EQ(psGetUserInfo(static_cast<const char*>(nullptr)), nullptr);
  psFreeUserInfo(nullptr);
}

std::vector<std::string> listNames(LinkedList_t* list) {
  std::vector<std::string> names;
  for (llNode_t* n = list->GetNextItem(list, nullptr); n != nullptr; n = list->GetNextItem(list, n))
    names.push_back(static_cast<const char*>(list->GetData(list, n)));
  return names;
}

TEST(UserRecords, ListsFollowTheDatabaseOrder) {
  std::vector<std::string> users, groups;
  setpwent();
  for (passwd* p = getpwent(); p != nullptr; p = getpwent()) users.push_back(p->pw_name);
  endpwent();
  setgrent();
  for (group* g = getgrent(); g != nullptr; g = getgrent()) groups.push_back(g->gr_name);
  endgrent();
  LinkedList_t* userList = psGetUserList();
  LinkedList_t* groupList = psGetGroupList();
  ASSERT_NE(userList, nullptr);
  ASSERT_NE(groupList, nullptr);
  EXPECT_EQ(listNames(userList), users);
  EXPECT_EQ(listNames(groupList), groups);
  delete_LinkedList(userList);
  delete_LinkedList(groupList);
}

// ---- The local password check ---------------------------------------------------------------

TEST(LocalPassword, TheStoredHashIsTheSetting) {
  const char* settings[] = {"$6$saltsalt$", "$5$abcdefgh$", "ab"};
  for (const char* setting : settings) {
    std::string hash = crypt("s3cret!", setting);
    EXPECT_EQ(platform::verifyPasswordHash("s3cret!", hash.c_str()), 0) << setting;
    EXPECT_EQ(platform::verifyPasswordHash("s3cret?", hash.c_str()), kRcPasswordMismatch);
  }
  // The password field under shadow passwords, locked and empty entries.
  for (const char* hash : {"x", "!", "*", "!$6$saltsalt$abc", ""})
    EXPECT_EQ(platform::verifyPasswordHash("x", hash), kRcPasswordMismatch) << hash;
}

TEST(LocalPassword, UsersWithoutAPasswordAndTheUnknown) {
  EXPECT_EQ(psVerifyLocalUsernamePassword(nullptr, "pw"), kRcIdBadParm);
  EXPECT_EQ(psVerifyLocalUsernamePassword("root", nullptr), 0);
  EXPECT_EQ(psVerifyLocalUsernamePassword("no-such-user-here", nullptr), kRcUnknownUser);
  if (getuid() == 0) {
    EXPECT_EQ(psVerifyLocalUsernamePassword("no-such-user-here", "pw"), kRcUnknownUser);
    // The test user's shadow entry holds no password that could match.
    if (platform_test::testUser().found) {
      EXPECT_EQ(psVerifyLocalUsernamePassword(platform_test::kTestUserName, "pw"),
                kRcPasswordMismatch);
    }
  }
}

TEST(LocalPassword, ANonRootCallerIsRefusedWithoutALookUp) {
  core_test::TempDir dir{platform_test::kTestUserDirMode};
  std::string reason = platform_test::privilegeSkipReason(dir.path());
  if (!reason.empty()) GTEST_SKIP() << reason;
  platform_test::TestUser user = platform_test::testUser();
  platform_test::ChildResult result = platform_test::runAsUser(user.uid, user.gid, [] {
    return std::to_string(psVerifyLocalUsernamePassword("no-such-user-here", "pw"));
  });
  EXPECT_EQ(result.output, std::to_string(kRcPasswordMismatch));
}

// ---- The program file ---------------------------------------------------------------------

class WhoAmI : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = getenv("PATH");
    savedPath = path != nullptr ? path : "";
    hadPath = path != nullptr;
    mkdir(dir.file("one").c_str(), 0755);
    mkdir(dir.file("two").c_str(), 0755);
  }
  void TearDown() override {
    if (hadPath)
      setenv("PATH", savedPath.c_str(), 1);
    else
      unsetenv("PATH");
  }
  void program(const std::string& path, mode_t mode) {
    { std::ofstream(path) << "#!/bin/sh\n"; }
    chmod(path.c_str(), mode);
  }
  int find(const char* name, std::string* found) {
    char* path = nullptr;
    int rc = psWhoAmI(name, &path);
    *found = path != nullptr ? path : "";
    if (path != nullptr) vltFree(path, __FILE__, __LINE__);
    return rc;
  }

  core_test::TempDir dir{platform_test::kTestUserDirMode};
  std::string savedPath;
  bool hadPath = false;
};

TEST_F(WhoAmI, ABareNameIsFoundInTheFirstSearchDirectoryThatHoldsIt) {
  program(dir.file("two/vltc"), 0755);
  mkdir(dir.file("one/vltc").c_str(), 0755);  // a directory of that name does not count
  setenv("PATH", (dir.file("one") + ":" + dir.file("two")).c_str(), 1);
  std::string found;
  EXPECT_EQ(find("vltc", &found), 0);
  EXPECT_EQ(found, dir.file("two/vltc"));

  EXPECT_EQ(find("vltadmc", &found), -1);  // in neither
  EXPECT_EQ(found, "");
}

TEST_F(WhoAmI, PathsWithASlashAreTakenAsTheyAreAndMadeAbsolute) {
  program(dir.file("one/vltc"), 0755);
  program(dir.file("one/plain"), 0644);
  std::string found;
  EXPECT_EQ(find(dir.file("one/vltc").c_str(), &found), 0);
  EXPECT_EQ(found, dir.file("one/vltc"));
  EXPECT_EQ(find(dir.file("one/plain").c_str(), &found), -1);  // not executable

  char cwd[1025];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(find("one/vltc", &found), 0);
  EXPECT_EQ(found, dir.file("one/vltc"));
  EXPECT_EQ(find("one/", &found), 0);  // a directory name is not checked
  EXPECT_EQ(found, dir.file("one/"));
  ASSERT_EQ(chdir(cwd), 0);

  EXPECT_EQ(find("", &found), 0);
  EXPECT_EQ(found, "");
  EXPECT_EQ(psWhoAmI(nullptr, nullptr), 0);
}

}  // namespace
