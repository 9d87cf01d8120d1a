// Adding entries to the restore list: growth, the list being worked, memory
// failures, interned names, subfile base entries; and the include/exclude
// status a restored object gets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/memory_pool.h"
#include "common/files/file_spec.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/options/option_table.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_list_test_support.h"
#include "common/restore/restore_object.h"

namespace {

using restore_test::attrOf;
using restore_test::srvAttr;

class RestoreListAdd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mpPoolInit(); }
  void SetUp() override {
    ro = new_RestoreObj(&sess, 0, nullptr, nullptr);
    ASSERT_NE(ro, nullptr);
  }
  void TearDown() override { delete_RestoreObj(ro); }
  // Fixes what the tests do not vary: file-space id 3, name space 2 and /fs as source and
  // destination. Null destination names leave the server's names in force, and base 1 asks for the
  // base entry of a subfile.
  int add(const char* hl, const char* ll, const Attrib& a, const ServerAttrib& s,
          const char* destHl = nullptr, const char* destLl = nullptr, int base = 0) {
    return rpAdd(ro, nullptr, 3, "/fs", hl, ll, nullptr, 0, 2, "/fs", destHl, destLl, &a, &s,
                 base);
  }
  // sess is built from the address of options, so options is declared first: members are
  // constructed in this order and destroyed in reverse.
  clientOptions options{CLBackup};
  Sess_o sess{&options};
  RestorePrivObject_t* ro = nullptr;
};

// 1024 adds fill the first block exactly, and the 1025th brings the capacity to 2048. The ids in
// the first and last slot show that the entries survived the growth.
TEST_F(RestoreListAdd, GrowsBy1024SlotsCountingChainEntries) {
  Attrib a = attrOf(1);
  for (int i = 0; i < 1024; i++) ASSERT_EQ(add("/d", "/f", a, srvAttr(i + 1)), 0);
  EXPECT_EQ(ro->listCapacity, 1024u);
  ASSERT_EQ(add("/d", "/f", a, srvAttr(1025)), 0);
  EXPECT_EQ(ro->listCapacity, 2048u);
  EXPECT_EQ(ro->listSize, 1025u);
  EXPECT_EQ(ro->restList[1024]->objId, 1025u);
  EXPECT_EQ(ro->restList[0]->objId, 1u);

  // Entries hung off hard-link chains use no slot but count towards growth.
  ro->listExtra = 1023;
  // 1025 used slots plus 1023 extra entries make 2048, the whole capacity, so this add grows the
  // list to 3072 although slots are still free.
  ASSERT_EQ(add("/d", "/f", a, srvAttr(1026)), 0);
  EXPECT_EQ(ro->listCapacity, 3072u);
}

// With a cursor other than 0 the add returns 131 and leaves the list as it was. The cursor goes
// back to 0 before TearDown deletes the object.
TEST_F(RestoreListAdd, RefusesWhileTheListIsWorked) {
  Attrib a = attrOf(1);
  ASSERT_EQ(add("/d", "/f", a, srvAttr(1)), 0);
  ro->listCursor = 1;
  EXPECT_EQ(add("/d", "/g", a, srvAttr(2)), 131);
  EXPECT_EQ(ro->listSize, 1u);
  EXPECT_STREQ(ro->restList[0]->ll, "/f");
  ro->listCursor = 0;
}

TEST_F(RestoreListAdd, MemoryFailureLeavesAnEmptyList) {
  // Only one pool creation is made to fail, which is why the second add below can succeed.
  core::failNextPoolCreates(1);
  Attrib a = attrOf(1);
  EXPECT_EQ(add("/d", "/f", a, srvAttr(1)), 102);
  EXPECT_EQ(ro->listPool, -1);
  EXPECT_EQ(ro->listSize, 0u);
  EXPECT_EQ(ro->restList, nullptr);
  EXPECT_EQ(ro->nameTable, nullptr);
  // The next add starts a new list.
  EXPECT_EQ(add("/d", "/f", a, srvAttr(1)), 0);
  EXPECT_EQ(ro->listSize, 1u);
}

TEST_F(RestoreListAdd, InternsPathsAndKeepsTheServerNamesWithoutADestination) {
  Attrib a = attrOf(1);
  ASSERT_EQ(add("/a/b", "/f", a, srvAttr(1)), 0);
  ASSERT_EQ(add("/a/b", "/g", a, srvAttr(2)), 0);
  ASSERT_EQ(add("/a/b", "/h", a, srvAttr(3), "/t/b", "/h2"), 0);
  RestEntry_t* e0 = ro->restList[0];
  RestEntry_t* e1 = ro->restList[1];
  RestEntry_t* e2 = ro->restList[2];
  // EXPECT_EQ on char pointers compares addresses, so equality here means that one stored string
  // is shared. EXPECT_STREQ further down compares the text.
  EXPECT_EQ(e0->hl, e1->hl);
  EXPECT_EQ(e0->fsName, e1->fsName);
  EXPECT_EQ(e0->fsName, e0->destFsName);
  EXPECT_EQ(e0->destHl, e0->hl);
  EXPECT_EQ(e0->destLl, e0->ll);
  EXPECT_STREQ(e2->destHl, "/t/b");
  EXPECT_STREQ(e2->destLl, "/h2");
  EXPECT_NE(e2->destLl, e2->ll);
  EXPECT_EQ(e0->fsID, 3u);
  EXPECT_EQ(e0->nameSpace, 2u);
  EXPECT_EQ(e0->active, 1);
  EXPECT_EQ(e0->done, 0);
  EXPECT_EQ(e0->nextLink, nullptr);
}

// Both adds get the same server attributes, and base 1 turns the ids round: the delta has objId 50
// and partnerId 40, its base objId 40 and partnerId 50. The base is inactive although the state
// passed is 1, and it takes the delta's restore order.
TEST_F(RestoreListAdd, SubfileDeltaAndItsBase) {
  Attrib a = attrOf(1);
  ServerAttrib delta = srvAttr(50, 9, 1, {{0, 0, 0, 7, 8}}, 40);
  ASSERT_EQ(add("/d", "/f", a, delta), 0);
  ASSERT_EQ(add("/d", "/f", a, delta, nullptr, nullptr, 1), 0);
  RestEntry_t* d = ro->restList[0];
  RestEntry_t* b = ro->restList[1];
  EXPECT_EQ(d->objId, 50u);
  EXPECT_EQ(d->partnerId, 40u);
  EXPECT_EQ(d->isSubfile, 1);
  EXPECT_EQ(d->isBase, 0);
  EXPECT_EQ(d->active, 1);
  EXPECT_EQ(b->objId, 40u);
  EXPECT_EQ(b->partnerId, 50u);
  EXPECT_EQ(b->isSubfile, 1);
  EXPECT_EQ(b->isBase, 1);
  EXPECT_EQ(b->active, 0);
  EXPECT_EQ(b->restoreOrder, delta.restoreOrder);
  // An ordinary object has no partner.
  ASSERT_EQ(add("/d", "/g", a, srvAttr(60, 1, 2)), 0);
  EXPECT_EQ(ro->restList[2]->partnerId, 0u);
  EXPECT_EQ(ro->restList[2]->isSubfile, 0);
  EXPECT_EQ(ro->restList[2]->active, 0);
}

TEST_F(RestoreListAdd, TheDirectoryServiceRequestAddsItsOwnObject) {
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(rpAdd(ro, spec), 109);  // no object
  fileSpecPtr src(fmNewFileSpec("/fs", "/dir", "/obj"));
  // The copy is made in the spec's own pool; src keeps its original and frees that itself.
  spec->fileSpec = fmMPCopyFileSpec(spec->memPool, src.get());
  ServerAttrib s = srvAttr(9);
  Attrib a = attrOf(1);
  spec->srvAttrib = &s;
  spec->objAttrib = &a;
  EXPECT_EQ(rpAdd(ro, spec), 0);
  ASSERT_EQ(ro->listSize, 1u);
  EXPECT_STREQ(ro->restList[0]->ll, "/obj");
  // The path is not carried over: hl is empty although the file spec was built with /dir.
  EXPECT_STREQ(ro->restList[0]->hl, "");
  EXPECT_EQ(ro->restList[0]->spec, spec);
  // Both records are locals of this test, so the spec gives up its pointers to them before it is
  // deleted.
  spec->srvAttrib = nullptr;
  spec->objAttrib = nullptr;
  delete_RestoreSpec(spec);
}

class RestoreInclExcl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mpPoolInit(); }
  void SetUp() override {
    ASSERT_NE(options.optGetShTabP(), nullptr);
    ASSERT_NE(options.inclExcl, nullptr);
  }
  // Returns void because a failing ASSERT leaves the function with a plain return.
  void addStatement(const char* pattern, uint16_t mode, uint8_t function) {
    ASSERT_EQ(options.inclExcl->AddIncludeExcludeEntry(&options, 1, pattern, mode, function,
                                                      kOptSrcEditor, 1, 4),
              0);
  }
  uint32_t statusOf(const char* hl, const char* ll, uint8_t classByte = 0) {
    Attrib a = attrOf(1);
    a.fs = classByte;
    // 5 is neither of the expected results, 0 for excluded and 3 for included, so a call that left
    // the field alone would be noticed.
    a.inclExcl = 5;
    EXPECT_EQ(SetRestInclExclStat(&sess, spec.get(), hl, ll, &a), 0);
    return a.inclExcl;
  }
  clientOptions options{CLBackup};
  Sess_o sess{&options};
  fileSpecPtr spec{fmNewFileSpec("/fs", "/a", "/*")};
};

TEST_F(RestoreInclExcl, OnlyRestoreExcludesCount) {
  addStatement("/fs/a/*.tmp", kIEModeExclude, kIEFuncAll);
  addStatement("/fs/a/*", kIEModeExclude, kIEFuncBackup);
  EXPECT_EQ(statusOf("/a", "/x.tmp"), 3u);
  EXPECT_EQ(statusOf("/a", "/y"), 3u);

  addStatement("/fs/a/*.tmp", kIEModeExclude, kIEFuncRestore);
  EXPECT_EQ(statusOf("/a", "/x.tmp"), 0u);
  EXPECT_EQ(statusOf("/a", "/x.txt"), 3u);
  // The object's own path is matched, not the request's.
  EXPECT_EQ(statusOf("/a/sub", "/x.tmp"), 3u);
  addStatement("/fs/.../*.log", kIEModeExclude, kIEFuncRestore);
  EXPECT_EQ(statusOf("/a/sub", "/x.log"), 0u);
  // Class byte 7 asks the second list.
  inclExclObj* ie = options.inclExcl;
  // Statements read under the distributed-file-system validation go there.
  uint32_t mask = options.platformMask;
  // Both settings are saved and put back, so that the change covers this one statement only.
  auto mode = options.validMode;
  options.platformMask |= 0x80000000u;
  options.validMode = 0x10;
  addStatement("/fs/a/*.dat", kIEModeExclude, kIEFuncRestore);
  options.platformMask = mask;
  options.validMode = mode;
  ASSERT_NE(ie->dfsFileInExList, nullptr);
  // The two lists do not see each other's statements: *.dat excludes only under class byte 7,
  // while *.tmp, added to the first list, has no effect there.
  EXPECT_EQ(statusOf("/a", "/x.dat", 7), 0u);
  EXPECT_EQ(statusOf("/a", "/x.tmp", 7), 3u);
  EXPECT_EQ(statusOf("/a", "/x.dat"), 3u);
}

TEST_F(RestoreInclExcl, MissingArgumentsAreRefused) {
  Attrib a = attrOf(1);
  // Without EXCLUDE.RESTORE statements every object is included, whatever
  // arguments are missing.
  EXPECT_EQ(SetRestInclExclStat(&sess, spec.get(), nullptr, "/x", &a), 0);
  EXPECT_EQ(a.inclExcl, 3u);
  // From here on there is a statement to match against, so each of the calls below, lacking one
  // argument, gives -1.
  addStatement("/fs/a/*.tmp", kIEModeExclude, kIEFuncRestore);
  EXPECT_EQ(SetRestInclExclStat(&sess, spec.get(), nullptr, "/x", &a), -1);
  EXPECT_EQ(SetRestInclExclStat(&sess, spec.get(), "/a", nullptr, &a), -1);
  EXPECT_EQ(SetRestInclExclStat(&sess, nullptr, "/a", "/x", &a), -1);
  EXPECT_EQ(SetRestInclExclStat(&sess, spec.get(), "/a", "/x", nullptr), -1);
  EXPECT_EQ(SetRestInclExclStat(nullptr, spec.get(), "/a", "/x", &a), -1);
}

}  // namespace
