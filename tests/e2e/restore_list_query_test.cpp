// The query plan of restore requests against vltserver: a tree of backup
// versions and archive copies stored in the served catalogue, the list each
// request builds from the server's answers.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "common/files/file_spec.h"
#include "common/operations/restore_controller.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_list_test_support.h"
#include "common/restore/restore_object.h"
#include "tests/e2e/objectstore_query_test_support.h"

namespace {

using namespace objectstore_test;

// Names the build refused, with the reason's status.
std::vector<std::string>& refused() {
  static std::vector<std::string> names;
  return names;
}
int recordRefusals(int code, rCallBackData* data, void*, int value, uint64_t, double, int) {
  if (code == 4 && data->hl != nullptr)
    refused().push_back(std::string(data->hl) + data->ll + " " + std::to_string(value));
  return 140;
}

constexpr uint64_t kBase = (uint64_t{1} << 32) + 1;
constexpr int64_t kT0 = 1000000000;
constexpr int64_t kT1 = 1100000000;

class RestoreListQueries : public SeededStoreCase {
 protected:
  void SetUp() override {
    SeededStoreCase::SetUp();
    if (HasFatalFailure()) return;
    serve();
    if (HasFatalFailure()) return;
    fsId = addFileSpace(sess.get(), "/data");
    ASSERT_NE(fsId, 0u);
    seed();
    refused().clear();
    ro = new_RestoreObj(sess.get(), 0, recordRefusals, nullptr);
    ASSERT_NE(ro, nullptr);
    ro->restGlobalData = &global;
    ro->objType = 255;
    global.replaceMode = 2;
  }
  void TearDown() override {
    EXPECT_EQ(refused(), std::vector<std::string>{});
    for (RestoreSpec_t* s : specs) delete_RestoreSpec(s);
    delete_RestoreObj(ro);
  }

  // /data/u (directory) holding a, sub (directory) and sub/c; archive
  // copies of /data/u/a with two descriptions and dates; the root.
  void seed() {
    Seeder seeder(dataDir);
    uint64_t n = 0;
    auto put = [&](const char* hl, const char* ll, uint8_t type, uint8_t repository,
                   const char* description = "", int64_t ins = kT1) {
      Seed s;
      s.id = kBase + ++n;
      s.fsId = fsId;
      s.objType = type;
      s.hl = hl;
      s.ll = ll;
      s.repository = repository;
      s.description = description;
      s.insertedAt = ins;
      s.objInfo = restore_test::netAttrib(type == 2 ? 2 : 1, 1000);
      ASSERT_TRUE(seeder.add("ALPHA", s));
    };
    const uint8_t back = server::kRepositoryBackup, arch = server::kRepositoryArchive;
    put("/", "u", 2, back);
    put("/u/", "a", 1, back);
    put("/u/", "sub", 2, back);
    put("/u/sub/", "c", 1, back);
    put("/", "other", 1, back);
    put("/u/", "a", 1, arch, "nightly", kT0);
    put("/u/", "a", 1, arch, "weekly", kT1);
    put("/u/", "sub", 2, arch, "nightly", kT0);
    put("/u/sub/", "c", 1, arch, "nightly", kT0);
    put("/", "", 2, back);  // the file space's root
  }

  RestoreSpec_t* request(func_t func, const char* hl, const char* ll) {
    RestoreSpec_t* s = new_RestoreSpec(-1);
    EXPECT_NE(s, nullptr);
    fileSpecPtr src(fmNewFileSpec("/data", hl, ll));
    s->fileSpec = fmMPCopyFileSpec(s->memPool, src.get());
    s->fileSpec->fsID = fsId;
    fileSpecPtr dest(fmNewFileSpec("", (out.path() + "/t").c_str(), ""));
    s->destFileSpec = fmMPCopyFileSpec(s->memPool, dest.get());
    s->func = func;
    s->hasWildcard = 1;
    s->preservePath = 2;
    specs.push_back(s);
    return s;
  }
  std::set<std::string> listed() const {
    std::set<std::string> names;
    for (uint32_t i = 0; i < ro->listSize; i++)
      names.insert(std::string(ro->restList[i]->hl) + ro->restList[i]->ll);
    return names;
  }
  void reset() {
    rpDestroyRestList(ro);
    rmDestroyMemPool(ro);
  }

  core_test::TempDir out;
  uint32_t fsId = 0;
  DccRestoreGlobalData global;
  RestorePrivObject_t* ro = nullptr;
  std::vector<RestoreSpec_t*> specs;
};

TEST_F(RestoreListQueries, ARestoreWithSubdirectoriesListsTheTreeAndItsParents) {
  RestoreSpec_t* s = request(kFuncRestore, "/u", "/*");
  s->procSubDirs = 1;
  ASSERT_EQ(rpBuildRestList(ro, s), 0);
  EXPECT_EQ(listed(), (std::set<std::string>{"/u/a", "/u/sub", "/u/sub/c", "/u"}));
  EXPECT_EQ(s->objFound, 1);
  // Each entry's local name lies in the destination.
  for (uint32_t i = 0; i < ro->listSize; i++) {
    RestEntry_t* e = ro->restList[i];
    EXPECT_EQ(std::string(e->destHl).rfind(out.path() + "/t", 0), 0u) << e->destHl;
  }
  // With the directory tree asked for, the file space's root is added; into
  // a destination directory the directory test then passes it over (a root
  // whose destination is a longer path is not needed), restored in place it
  // is listed.
  reset();
  RestoreSpec_t* tree = request(kFuncRestore, "/u", "/*");
  tree->procSubDirs = 1;
  tree->restoreDirTree = 1;
  ASSERT_EQ(rpBuildRestList(ro, tree), 0);
  EXPECT_EQ(listed(), (std::set<std::string>{"/u/a", "/u/sub", "/u/sub/c", "/u"}));
  reset();
  RestoreSpec_t* inPlace = request(kFuncRestore, "/u", "/*");
  inPlace->destFileSpec = nullptr;  // its copy stays in the request's pool
  inPlace->procSubDirs = 1;
  inPlace->restoreDirTree = 1;
  ASSERT_EQ(rpBuildRestList(ro, inPlace), 0);
  EXPECT_EQ(listed(), (std::set<std::string>{"/u/a", "/u/sub", "/u/sub/c", "/u", "/"}));
  // The session is free for the next request.
  reset();
  RestoreSpec_t* one = request(kFuncRestore, "/u", "/a");
  ASSERT_EQ(rpBuildRestList(ro, one), 0);
  EXPECT_EQ(listed(), (std::set<std::string>{"/u/a", "/u"}));
}

TEST_F(RestoreListQueries, ARetrieveListsArchiveCopiesByDescriptionAndDates) {
  ro->rpType = 1;
  RestoreSpec_t* s = request(kFuncRetrieve, "/u", "/a");
  s->description = const_cast<char*>("weekly");
  ASSERT_EQ(rpBuildRestList(ro, s), 0);
  ASSERT_EQ(ro->listSize, 1u);
  EXPECT_EQ(ro->restList[0]->objId, kBase + 7);

  reset();
  RestoreSpec_t* dated = request(kFuncRetrieve, "/u", "/a");
  dated->description = const_cast<char*>("*");
  dated->toDateSet = 1;
  dateSetMinusInfinite(&dated->toDate);
  dated->toDate.year[0] = 0x07;
  dated->toDate.year[1] = 0xD2;  // 2002: the 2001 copy only
  dated->toDate.mon = 1;
  dated->toDate.day = 1;
  ASSERT_EQ(rpBuildRestList(ro, dated), 0);
  ASSERT_EQ(ro->listSize, 1u);
  EXPECT_EQ(ro->restList[0]->objId, kBase + 6);
}

TEST_F(RestoreListQueries, AnArchiveDeleteOfAWholeDirectoryAddsTheDirectory) {
  ro->rpType = 1;
  RestoreSpec_t* s = request(kFuncArchDelete, "/u/sub", "/*");
  s->description = const_cast<char*>("*");
  s->procSubDirs = 1;
  s->wholeDir = 1;
  ASSERT_EQ(rpBuildRestList(ro, s), 0);
  EXPECT_EQ(listed(), (std::set<std::string>{"/u/sub/c", "/u/sub"}));
}

}  // namespace
