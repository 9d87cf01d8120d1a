// Access rules of the client API library against vltserver with two nodes:
// ALPHA grants node B its backups under /apifs/dir, B lists them through
// FROMNODE and nothing else of ALPHA's, the rules are listed back (a list
// that grows past its first room, the classic entries), refused before they
// are sent, and deleted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "libraries/api/vltapi.h"
#include "tests/e2e/api_vltserver_test_support.h"

namespace {

using api_e2e::ApiSessionCase;
using api_e2e::multiThreadedSetUp;
using api_e2e::nameOf;
using api_e2e::sendOne;
using api_e2e::Start;
using api_e2e::startWithFileSpace;

// The backup versions of ALPHA's /apifs that node B lists through FROMNODE:
// "hl+ll" each; *rc the query's end (0 for the end of the list).
std::set<std::string> listedByB(int* rc) {
  std::set<std::string> names;
  Start b("SECRET2");
  b.in.nodeName = "B";
  b.in.options = "-FROMNODE=ALPHA";
  if ((*rc = b.run()) != 0) return names;
  kvdObjName all = nameOf("/*", "/*");
  kvdQryBackupData q{};
  q.stVersion = 2;
  q.objName = &all;
  q.objState = VLT_ACTIVE;
  *rc = kvdBeginQuery(b.handle, qtBackup, &q);
  if (*rc == 0) {
    kvdQryRespBackupData r{};
    r.stVersion = 6;
    DataBlk blk{1, sizeof r, 0, reinterpret_cast<char*>(&r), 0};
    while ((*rc = kvdGetNextQObj(b.handle, &blk)) == 2200)
      names.insert(std::string(r.objName.hl) + r.objName.ll);
    kvdEndQuery(b.handle);
    if (*rc == 121 || *rc == 2) *rc = 0;
  }
  kvdTerminate(b.handle);
  return names;
}

// ALPHA's backups of the names, in one transaction: 0 when all committed.
int storeBackups(vltHandle_t h, const std::vector<kvdObjName>& names,
                 kvdSendType type = stBackup) {
  if (kvdBeginTxn(h) != 0) return 1;
  for (const kvdObjName& n : names)
    if (sendOne(h, n, type) != 0) return 2;
  uint16_t reason = 0;
  return kvdEndTxn(h, 1, &reason) == 0 ? 0 : 3;
}

class ApiAccessCase : public ApiSessionCase {
 protected:
  void SetUp() override {
    ApiSessionCase::SetUp();
    if (HasFatalFailure()) return;
    std::string output;
    ASSERT_EQ(vltc_test::runVltserver({"register-node", "--data-dir", dataDir, "B", "--password-file", "-"},
                                      "SECRET2\n", &output),
              0)
        << output;
    ASSERT_NO_FATAL_FAILURE(startServer());
  }
  void TearDown() override {
    if (HasFailure()) ADD_FAILURE() << api_test::readAll(dataDir + "/vltserver.log");
    ApiSessionCase::TearDown();
  }
};

TEST_F(ApiAccessCase, ARuleGrantsAnotherNodeWhatItNamesUntilItIsDeleted) {
  // ALPHA stores three objects and grants B those under /dir.
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    const vltHandle_t h = s.handle;
    CHILD_CHECK(storeBackups(h, {nameOf("/dir", "/x"), nameOf("/dir", "/y"), nameOf("/other", "/z")}) == 0, 3);
    kvdObjName rule = nameOf("/dir", "/*");
    CHILD_CHECK(kvdSetAccess(h, VLT_ACCESS_BACKUP, &rule, "b", nullptr) == 0, 7);
    kvdQryRespAccessData* rules = nullptr;
    uint16_t count = 0;
    CHILD_CHECK(kvdQueryAccess(h, &rules, &count) == 0 && count == 1, 8);
    CHILD_CHECK(strcmp(rules[0].node, "B") == 0 && strcmp(rules[0].owner, "root") == 0, 9);
    CHILD_CHECK(rules[0].accessType == VLT_ACCESS_BACKUP && rules[0].ruleNumber != 0, 10);
    CHILD_CHECK(strcmp(rules[0].objName.fs, "/apifs") == 0, 11);
    CHILD_CHECK(strcmp(rules[0].objName.hl, "/dir") == 0 && strcmp(rules[0].objName.ll, "/*") == 0, 12);
    CHILD_CHECK(kvdTerminate(h) == 0, 13);
    return 0;
  });

  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    int rc = -1;
    std::set<std::string> seen = listedByB(&rc);
    if (rc != 0) return 100 + rc % 100;
    CHILD_CHECK(seen == (std::set<std::string>{"/dir/x", "/dir/y"}), 2);
    return 0;
  });

  // ALPHA deletes the rule: B sees nothing of ALPHA's, not even the file
  // space (124).
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(s.run() == 0, 2);
    kvdQryRespAccessData* rules = nullptr;
    uint16_t count = 0;
    CHILD_CHECK(kvdQueryAccess(s.handle, &rules, &count) == 0 && count == 1, 3);
    CHILD_CHECK(kvdDeleteAccess(s.handle, rules[0].ruleNumber) == 0, 4);
    CHILD_CHECK(kvdQueryAccess(s.handle, &rules, &count) == 0 && count == 0, 5);
    CHILD_CHECK(kvdTerminate(s.handle) == 0, 6);
    int rc = -1;
    std::set<std::string> seen = listedByB(&rc);
    if (rc != 124) return 100 + rc % 100;
    CHILD_CHECK(seen.empty(), 7);
    return 0;
  });
}

TEST_F(ApiAccessCase, RulesAreRefusedBeforeTheyAreSentWhenTheyCannotGrantAnything) {
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    const vltHandle_t h = s.handle;
    CHILD_CHECK(storeBackups(h, {nameOf("/dir", "/x")}) == 0, 3);
    // A transaction sends one kind of object.
    CHILD_CHECK(storeBackups(h, {nameOf("/dir", "/x")}, stArchive) == 0, 4);
    kvdObjName dir = nameOf("/dir", "/*");
    kvdObjName nothing = nameOf("/nothing", "/*");
    kvdObjName unknown = nameOf("/dir", "/*");
    strcpy(unknown.fs, "/nofs");
    const struct {
      uint32_t type;
      kvdObjName* name;
      const char* node;
      int16_t rc;
    } cases[] = {
        {VLT_ACCESS_BACKUP, &dir, nullptr, 2114},     {VLT_ACCESS_BACKUP, &dir, "", 2114},
        {VLT_ACCESS_BACKUP, &unknown, "b", 124},      {VLT_ACCESS_BACKUP, &nothing, "b", 2112},
        {VLT_ACCESS_ARCHIVE, &nothing, "b", 2113},    {2, &dir, "b", 109},
    };
    int n = 10;
    for (const auto& c : cases) {
      int16_t rc = kvdSetAccess(h, c.type, c.name, c.node, nullptr);
      if (rc != c.rc) return n;
      ++n;
    }
    // None of them reached the server.
    kvdQryRespAccessData* rules = nullptr;
    uint16_t count = 7;
    CHILD_CHECK(kvdQueryAccess(h, &rules, &count) == 0 && count == 0, 7);
    // An archive rule that matches is stored as one.
    CHILD_CHECK(kvdSetAccess(h, VLT_ACCESS_ARCHIVE, &dir, "b", "root") == 0, 8);
    CHILD_CHECK(kvdQueryAccess(h, &rules, &count) == 0 && count == 1, 9);
    CHILD_CHECK(rules[0].accessType == VLT_ACCESS_ARCHIVE && strcmp(rules[0].owner, "root") == 0, 30);
    CHILD_CHECK(kvdTerminate(h) == 0, 31);
    return 0;
  });
}

TEST_F(ApiAccessCase, TwelveRulesAreListedWholeInBothForms) {
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(startWithFileSpace(&s) == 0, 2);
    const vltHandle_t h = s.handle;
    CHILD_CHECK(storeBackups(h, {nameOf("/dir", "/x"), nameOf("/dir", "/y")}) == 0, 3);
    for (int i = 0; i < 12; ++i) {
      kvdObjName rule = nameOf("/dir", i % 2 == 0 ? "/x" : "/y");
      std::string owner = "user" + std::to_string(i);
      CHILD_CHECK(kvdSetAccess(h, VLT_ACCESS_BACKUP, &rule, "b", owner.c_str()) == 0, 6);
    }
    kvdQryRespAccessData* rules = nullptr;
    uint16_t count = 0;
    CHILD_CHECK(kvdQueryAccess(h, &rules, &count) == 0 && count == 12, 7);
    std::set<uint32_t> numbers;
    for (uint16_t i = 0; i < count; ++i) {
      CHILD_CHECK(strcmp(rules[i].node, "B") == 0, 8);
      CHILD_CHECK(strcmp(rules[i].objName.ll, i % 2 == 0 ? "/x" : "/y") == 0, 9);
      numbers.insert(rules[i].ruleNumber);
    }
    CHILD_CHECK(numbers.size() == 12, 10);
    // The list is the handle's until its next query.
    const std::vector<kvdQryRespAccessData> kept(rules, rules + count);

    static_assert(sizeof(vltQryRespAccessData) == 2448, "the classic entry");
    vltQryRespAccessData* classic = nullptr;
    uint16_t classicCount = 0;
    CHILD_CHECK(vltQueryAccess(h, &classic, &classicCount) == 0 && classicCount == 12, 11);
    for (uint16_t i = 0; i < classicCount; ++i) {
      CHILD_CHECK(classic[i].ruleNumber == kept[i].ruleNumber, 12);
      CHILD_CHECK(strcmp(classic[i].node, "B") == 0 && strcmp(classic[i].owner, kept[i].owner) == 0, 13);
      CHILD_CHECK(strcmp(classic[i].objName.ll, kept[i].objName.ll) == 0, 14);
    }
    free(classic);
    CHILD_CHECK(kvdTerminate(h) == 0, 15);
    return 0;
  });
}

}  // namespace
