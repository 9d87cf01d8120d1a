// EXCLUDE.DIR checks of the directory walk, over lists linked by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "common/files/file_io.h"
#include "common/options/incl_excl.h"
#include "common/options/policy_object.h"

namespace {

// The statement is compiled into a stack buffer first because only then is length known, and
// header and program must share one block. calloc leaves the header fields not set here at zero,
// and the entry has to be released with free.
mxDirExcl* compiled(const char* pattern, uint32_t tag, mxDirExcl* next) {
  alignas(8) unsigned char program[kIEProgramSize];
  int length = 0;
  specialchars set{};
  EXPECT_EQ(mxCompile(pattern, program, sizeof program, &length, &set, 0), 0) << pattern;
  auto* e = static_cast<mxDirExcl*>(calloc(1, sizeof(mxDirExcl) + length));
  memcpy(e->program(), program, length);
  e->sourceTag = tag;
  e->next = next;
  return e;
}

struct DirExclude : ::testing::Test {
  inclExclObj lists;
  policyObject_t* policy = new_PolicyObject(nullptr);
  void SetUp() override {
    // The inner call runs first and becomes the second entry, so the walk meets source 5 before
    // source 0.
    lists.dirExList = compiled("/tmp/.../cache", 5, compiled("/u/*/scratch", 0, nullptr));
    policy->ieObject = &lists;
    policy->psqSetDirExcl(policy, kPsqDirExclList, &lists.dirExList);
  }
  void TearDown() override {
    for (mxDirExcl* e = lists.dirExList; e != nullptr;) {
      mxDirExcl* next = e->next;
      free(e);
      e = next;
    }
    // The entries are gone by now, while lists itself outlives this call, so its head must not
    // keep pointing at them.
    lists.dirExList = nullptr;
    delete_PolicyObject(policy);
  }
};

TEST_F(DirExclude, FirstMatchingStatementDecidesAndGivesItsSource) {
  struct Case {
    const char* path;
    uint32_t objectType;
    int result;
    uint32_t rule;
  } cases[] = {
      {"/tmp/cache", 0, 0, 5},
      {"/tmp/a/b/cache", 0x20, 0, 5},
      {"/u/joe/scratch", 0x40, 0, 0},
      {"/u/joe/x/scratch", 0, 3, 99},
      {"/tmp/cache/sub", 0, 3, 99},
      {"/tmp/cache", 0x800, 3, 99},  // system objects are never directory-excluded
  };
  for (const Case& c : cases) {
    // No statement carries 99, so finding it afterwards shows that a result of 3 leaves the output
    // untouched.
    uint32_t rule = 99;
    EXPECT_EQ(fioCheckDirExclude(policy, c.path, 0, c.objectType, &rule), c.result) << c.path;
    EXPECT_EQ(rule, c.rule) << c.path;
  }
}

TEST_F(DirExclude, NoPolicyOrNoListExcludesNothing) {
  uint32_t rule = 99;
  EXPECT_EQ(fioCheckDirExclude(nullptr, "/tmp/cache", 0, 0, &rule), 3);
  // Only the policy loses the list; lists.dirExList still holds the entries for TearDown to free.
  policy->psqSetDirExcl(policy, kPsqDirExclList, nullptr);
  EXPECT_EQ(fioCheckDirExclude(policy, "/tmp/cache", 0, 0, &rule), 3);
  EXPECT_EQ(rule, 99u);
}

}  // namespace
