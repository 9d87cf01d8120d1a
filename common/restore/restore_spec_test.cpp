// The restore specification and the restore object: pool ownership through
// copies, the defaults, the selection presets, the final completion and the
// destination check, and the request lists.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "common/backup/journal_client.h"
#include "common/comm/session.h"
#include "common/core/cstring.h"
#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/localdb/dir_tree.h"
#include "common/options/client_options.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"

namespace {

// Fixture for the tests below. The pools are set up once per suite, before the first
// new_RestoreSpec; rsReset runs on both sides of each test, so a test starts from the same reset
// state whichever one ran before it.
class RestoreSpecCase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mpPoolInit(); }
  void SetUp() override { restore::rsReset(); }
  void TearDown() override { restore::rsReset(); }
};

// A specification with a source and names in its own pool.
RestoreSpec_t* filledSpec(int pool, const char* node) {
  RestoreSpec_t* spec = new_RestoreSpec(pool);
  if (spec == nullptr) return nullptr;
  // src is only a template and goes when this function returns. The record gets copies made in its
  // own pool, so delete_RestoreSpec is the one release a caller needs when the record owns that
  // pool.
  fileSpecPtr src(fmNewFileSpec("/fs", "/dir", "/name"));
  spec->fileSpec = fmMPCopyFileSpec(spec->memPool, src.get());
  spec->nodeName = mpStrDup(spec->memPool, node);
  spec->setObjectSetName(spec, "set1");
  return spec;
}

TEST_F(RestoreSpecCase, EachRecordKeepsItsOwnPoolThroughACopy) {
  // Pool counts are compared with this starting value, not with zero, so pools that are already in
  // use do not disturb the checks.
  int before = core::poolsInUse();
  {
    // Its own pool goes with it; a caller's pool stays.
    RestoreSpec_t* own = new_RestoreSpec(-1);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(*own->ownsPool, 1);
    EXPECT_EQ(core::poolsInUse(), before + 1);
    delete_RestoreSpec(own);
    EXPECT_EQ(core::poolsInUse(), before);
    int callers = vltpCreate(4, __FILE__, __LINE__);
    RestoreSpec_t* borrowed = new_RestoreSpec(callers);
    ASSERT_NE(borrowed, nullptr);
    EXPECT_EQ(*borrowed->ownsPool, 0);
    delete_RestoreSpec(borrowed);
    EXPECT_NE(mpAlloc(callers, 16), nullptr) << "the caller's pool is still alive";
    vltpDestroy(callers, __FILE__, __LINE__);
  }
  // Both deletion orders are tried. Deleting the source first shows that the copy does not lean on
  // B's pool; deleting the copy first shows that it does not take B's pool along.
  for (bool sourceFirst : {true, false}) {
    // A lives in a caller's pool, B made its own; A takes a copy of B.
    int callers = vltpCreate(4, __FILE__, __LINE__);
    RestoreSpec_t* a = new_RestoreSpec(callers);
    RestoreSpec_t* b = filledSpec(-1, "NODEB");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The target is the first argument and the source the second. The copy must leave the target's
    // memPool and ownership word alone: with B's value 1 in A, deleting A would destroy a pool
    // that belongs to the caller.
    ASSERT_EQ(a->copySpec(a, b), 0);
    EXPECT_EQ(a->memPool, callers);
    EXPECT_EQ(*a->ownsPool, 0) << "the target keeps its own ownership word";
    EXPECT_EQ(*b->ownsPool, 1) << "the source keeps its own ownership word";
    EXPECT_NE(a->nodeName, b->nodeName) << "the copy's strings are its own";
    EXPECT_NE(a->fileSpec, b->fileSpec);
    if (sourceFirst) {
      delete_RestoreSpec(b);
      // The one pool left above the starting count is the caller's, made at the top of this pass.
      EXPECT_EQ(core::poolsInUse(), before + 1) << "B's pool went with B";
      // Under the sanitizers a shared string or specification would fault here.
      EXPECT_STREQ(a->nodeName, "NODEB");
      EXPECT_STREQ(a->objectSetName, "set1");
      EXPECT_STREQ(a->fileSpec->hl, "/dir");
      delete_RestoreSpec(a);
    } else {
      delete_RestoreSpec(a);
      EXPECT_STREQ(b->nodeName, "NODEB") << "deleting A leaves B's pool";
      delete_RestoreSpec(b);
    }
    EXPECT_NE(mpAlloc(callers, 16), nullptr) << "A's caller's pool is never destroyed";
    vltpDestroy(callers, __FILE__, __LINE__);
    EXPECT_EQ(core::poolsInUse(), before);
  }
}

TEST_F(RestoreSpecCase, NoPoolGivesNull) {
  // Makes the next pool creation fail. Pool -1 asks for a pool of the record's own, so
  // new_RestoreSpec has nothing to place the record in and returns null.
  core::failNextPoolCreates(1);
  EXPECT_EQ(new_RestoreSpec(-1), nullptr);
}

TEST_F(RestoreSpecCase, DefaultsTakeTheNodeOfTheSessionsPath) {
  clientOptions options{CLBackup};
  // The as-node name counts only on path 2 and only when it is not empty. Path 2 with "ASNODE"
  // gives ASNODE; path 2 with an empty name, and path 1 with "ASNODE", both fall back to attribute
  // 38.
  struct Row {
    uint8_t path;
    const char* asNode;
    const char* node;
  } rows[] = {{2, "ASNODE", "ASNODE"}, {2, "", "POLNODE"}, {1, "ASNODE", "POLNODE"}};
  for (const Row& r : rows) {
    Sess_o sess(&options);
    sess.sessSetString(38, "POLNODE");
    sess.sessSetString(39, "OWNER1");
    sess.sessSetString(75, r.asNode);
    sess.sessSetUint8(61, r.path);
    RestoreSpec_t* spec = new_RestoreSpec(-1);
    ASSERT_NE(spec, nullptr);
    // Set to 1 beforehand because a new record is zeroed: the checks for 0 further down would pass
    // even if initDefaultSpec left these two fields alone.
    spec->singleObject = 1;
    spec->groupRestore = 1;
    fileSpecPtr src(fmNewFileSpec("/fs", "/dir", "/name"));
    ASSERT_EQ(spec->initDefaultSpec(spec, &sess, src.get(), nullptr, kFuncRetrieve, 1), 0);
    // Off the local virtual server the node is attribute 38, whatever it reads.
    std::string expected = r.path == 2 && r.asNode[0] != '\0' ? r.asNode : sess.sessGetString(38);
    EXPECT_EQ(std::string(spec->nodeName), expected) << int(r.path) << r.asNode;
    EXPECT_STREQ(spec->owner, "OWNER1");
    EXPECT_EQ(spec->func, kFuncRetrieve);
    EXPECT_EQ(spec->inclDirObject, 1);
    EXPECT_EQ(spec->prompt, 1);
    EXPECT_EQ(spec->singleObject, 0);
    EXPECT_EQ(spec->groupRestore, 0);
    // The restart date starts at minus infinity, not at the zeroed bytes of a new record, so the
    // test builds the same date and compares with dateCmp.
    nfDate minus;
    dateSetMinusInfinite(&minus);
    EXPECT_EQ(dateCmp(&spec->nqrRestartDate, &minus), 0);
    ASSERT_NE(spec->fileSpec, nullptr);
    EXPECT_EQ(spec->fileSpec->memPool, spec->memPool) << "pool flag 1 copies into the record's pool";
    EXPECT_EQ(spec->destFileSpec, nullptr);
    delete_RestoreSpec(spec);
  }
}

TEST_F(RestoreSpecCase, AStringSetterGivenNothingStoresNull) {
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  ASSERT_NE(spec, nullptr);
  // Setter i must store into field i of the array below; the loop pairs the two by index, so both
  // lists keep the same order.
  rsSetString_t setters[] = {spec->setObjectSetName, spec->setRegHiveName,
                             spec->setRegSubKeyName, spec->setRegSavePath};
  char** fields[] = {&spec->objectSetName, &spec->regHiveName, &spec->regSubKeyName,
                     &spec->regSavePath};
  for (int i = 0; i < 4; i++) {
    // A real value goes in first, so that the null seen after the empty string comes from that
    // call and not from the zeroed record.
    ASSERT_EQ(setters[i](spec, "value"), 0);
    EXPECT_STREQ(*fields[i], "value");
    ASSERT_EQ(setters[i](spec, ""), 0);
    EXPECT_EQ(*fields[i], nullptr) << i;
    ASSERT_EQ(setters[i](spec, nullptr), 0);
    EXPECT_EQ(*fields[i], nullptr) << i;
  }
  delete_RestoreSpec(spec);
}

// wholeDir, hasWildcard, procSubDirs, inclDirObject, restoreDirTree,
// singleObject, filesOnly.
struct Selection {
  int32_t wholeDir, hasWildcard, procSubDirs, inclDirObject, restoreDirTree, singleObject,
      filesOnly;
};
// The initializer is positional, so its order must match the members of Selection and the columns
// of the ShapePresets rows.
Selection selectionOf(const RestoreSpec_t* s) {
  return {s->wholeDir,       s->hasWildcard,  s->procSubDirs, s->inclDirObject,
          s->restoreDirTree, s->singleObject, s->filesOnly};
}
// Comparing bytes works because the struct is seven int32_t members with no padding between them.
// A member of another size could bring padding bytes with undefined content into the comparison.
bool operator==(const Selection& a, const Selection& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(RestoreSpecCase, ShapePresets) {
  // A 7 in the expected selection means the field was left alone. Shape 1 touches six fields but
  // not filesOnly; shape 3 is none of the known shapes, so the whole selection and the name stay
  // as they were.
  struct Row {
    uint32_t shape;
    Selection expected;
    const char* ll;
  } rows[] = {
      {1, {0, 0, 0, 0, 0, 1, 7}, "/name"},
      {2, {1, 1, 1, 0, 0, 7, 7}, "/*"},
      {4, {1, 1, 1, 1, 1, 7, 7}, "/*"},
      {3, {7, 7, 7, 7, 7, 7, 7}, "/name"},
  };
  for (const Row& r : rows) {
    RestoreSpec_t* spec = filledSpec(-1, "N");
    ASSERT_NE(spec, nullptr);
    // Every selection field starts at 7, a value no preset writes, so a field a preset skips can
    // be told from one it sets to 0 or 1.
    spec->wholeDir = spec->hasWildcard = spec->procSubDirs = spec->inclDirObject =
        spec->restoreDirTree = spec->singleObject = spec->filesOnly = 7;
    EXPECT_EQ(rmSetSpecByObjType(spec, r.shape), 0);
    // The shape is stored even when no preset belongs to it, as the row for 3 shows.
    EXPECT_EQ(spec->specType, r.shape);
    EXPECT_TRUE(selectionOf(spec) == r.expected) << r.shape;
    EXPECT_STREQ(spec->fileSpec->ll, r.ll) << r.shape;
    delete_RestoreSpec(spec);
  }
}

TEST_F(RestoreSpecCase, SystemObjectPresets) {
  // wholeDir, hasWildcard, filesOnly, procSubDirs; 9 = untouched.
  struct Row {
    // The two entry points agree on each type here except 2048, where hasWildcard is 1 through
    // rmInitSysObjSpec and 0 through the processing call. Type 1024 stands for a type the table
    // does not know.
    uint32_t type;
    int32_t init[4];
    int32_t processing[4];
  } rows[] = {
      {256, {1, 1, 0, 1}, {1, 1, 0, 1}},     {8192, {1, 1, 0, 1}, {1, 1, 0, 1}},
      {2048, {0, 1, 1, 0}, {1, 0, 1, 0}},    {32768, {0, 0, 1, 1}, {0, 0, 1, 1}},
      {2097152, {0, 0, 1, 1}, {0, 0, 1, 1}}, {32, {1, 0, 1, 0}, {1, 0, 1, 0}},
      {262144, {1, 0, 1, 0}, {1, 0, 1, 0}},  {1024, {9, 9, 9, 9}, {9, 9, 9, 9}},
  };
  for (const Row& r : rows) {
    for (bool processing : {false, true}) {
      RestoreSpec_t* spec = new_RestoreSpec(-1);
      ASSERT_NE(spec, nullptr);
      spec->wholeDir = spec->hasWildcard = spec->filesOnly = spec->procSubDirs = 9;
      // Both flags start at 1 so that clearing them is visible.
      spec->restoreDirTree = spec->inclDirObject = 1;
      if (processing) {
        rsApplySysObjPresets(spec, r.type, true);
      } else {
        ASSERT_EQ(rmInitSysObjSpec(spec, r.type, 0), 0);
        EXPECT_EQ(spec->specType, r.type);
        EXPECT_EQ(spec->objAttrib, nullptr);
      }
      const int32_t* want = processing ? r.processing : r.init;
      int32_t got[4] = {spec->wholeDir, spec->hasWildcard, spec->filesOnly, spec->procSubDirs};
      EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << r.type << " processing " << processing;
      bool known = r.init[0] != 9;
      // rmInitSysObjSpec clears the two flags for any type in these rows, the processing call only
      // for types in the table. Type 1024 therefore gives 0 on the first pass and keeps 1 on the
      // second.
      int32_t cleared = !processing || known ? 0 : 1;
      EXPECT_EQ(spec->restoreDirTree, cleared) << r.type;
      EXPECT_EQ(spec->inclDirObject, cleared) << r.type;
      delete_RestoreSpec(spec);
    }
  }
}

TEST_F(RestoreSpecCase, RebootMessageNeverWeakens) {
  // 957 outranks 956 whichever comes first: 957 then 956 stays 957, and 956 then 957 rises to 957.
  // Starting from 0, 956 is taken.
  struct Row {
    int32_t first, second, result;
  } rows[] = {{957, 956, 957}, {956, 957, 957}, {0, 956, 956}, {956, 956, 956}};
  for (const Row& r : rows) {
    RestorePrivObject_t ro{};
    rmSetRebootMsg(&ro, r.first);
    rmSetRebootMsg(&ro, r.second);
    EXPECT_EQ(rmGetRebootMsg(&ro), r.result) << r.first << " then " << r.second;
  }
}

TEST_F(RestoreSpecCase, FinalSpecSetsStateAndTypeByFunction) {
  clientOptions options{CLBackup};
  Sess_o sess(&options);
  // The first columns are the request, the last five what rmInitFinalSpec makes of it. For a
  // restore, inactive or latest alone gives state 255 and latest 1; with neither, state is 1. For
  // the type, groupQuery wins over dirsOnly and that over filesOnly: with all three set it is 11,
  // with the last two 2, with filesOnly alone 1. For function 13, deleteSelect 0, 1 and 2 give
  // states 1, 2 and 255, and selection 2 also turns procSubDirs from 0 to 1.
  struct Row {
    func_t func;
    int32_t inactive, latest, wholeDir, procSubDirs, groupQuery, dirsOnly, filesOnly;
    uint32_t deleteSelect;
    uint8_t objState, objType;
    int32_t latestAfter, procSubDirsAfter, filesOnlyAfter;
  } rows[] = {
      {0, 1, 0, 0, 0, 0, 0, 0, 0, 255, 255, 1, 0, 0},
      {0, 0, 1, 0, 0, 0, 0, 0, 0, 255, 255, 1, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 255, 0, 0, 0},
      {0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 11, 0, 0, 1},
      {1, 0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 0, 0, 1},
      {1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0, 1},
      // Archive delete: files only unless a whole directory with subdirectories.
      {2, 0, 0, 1, 1, 0, 0, 0, 0, 1, 255, 0, 1, 0},
      {2, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1},
      // Backup delete by version selection.
      {13, 0, 0, 1, 1, 0, 0, 0, 0, 1, 255, 0, 1, 0},
      {13, 0, 0, 0, 0, 0, 0, 0, 1, 2, 1, 0, 0, 1},
      {13, 0, 0, 0, 0, 0, 0, 0, 2, 255, 1, 0, 1, 1},
      {15, 0, 0, 1, 0, 0, 0, 0, 2, 255, 255, 0, 1, 0},
  };
  for (const Row& r : rows) {
    RestorePrivObject_t ro{};
    ro.sess = &sess;
    RestoreSpec_t* spec = filledSpec(-1, "N");
    ASSERT_NE(spec, nullptr);
    spec->func = r.func;
    spec->inactive = r.inactive;
    spec->latest = r.latest;
    spec->wholeDir = r.wholeDir;
    spec->procSubDirs = r.procSubDirs;
    spec->groupQuery = r.groupQuery;
    spec->dirsOnly = r.dirsOnly;
    spec->filesOnly = r.filesOnly;
    spec->deleteSelect = r.deleteSelect;
    ASSERT_EQ(rmInitFinalSpec(&ro, spec), 0);
    EXPECT_EQ(ro.objState, r.objState) << "func " << r.func << " select " << r.deleteSelect;
    EXPECT_EQ(ro.objType, r.objType) << "func " << r.func << " select " << r.deleteSelect;
    EXPECT_EQ(spec->latest, r.latestAfter) << r.func;
    EXPECT_EQ(spec->procSubDirs, r.procSubDirsAfter) << r.func;
    EXPECT_EQ(spec->filesOnly, r.filesOnlyAfter) << r.func;
    // rmInitFinalSpec makes the directory tree and leaves it in the restore object, so the test
    // has to destroy it itself below.
    EXPECT_NE(ro.dirTree, nullptr);
    rmDestroyMemPool(&ro);
    dtDestroy(ro.dirTree);
    delete_RestoreSpec(spec);
  }
  // Directory-service requests only drop the journal connection.
  for (func_t func : {kFuncDsTombstone, kFuncDsObject}) {
    RestorePrivObject_t ro{};
    ro.sess = &sess;
    // A marker value. With inactive set below, the state of a plain restore would become 255, so a
    // 7 that survives shows that the state and type step is skipped for these functions.
    ro.objState = 7;
    RestoreSpec_t* spec = filledSpec(-1, "N");
    spec->func = func;
    spec->inactive = 1;
    // Any non-null address serves as the connection here, because the test looks only at whether
    // the pointer gets cleared.
    spec->jnlComm = reinterpret_cast<Comm_p*>(&ro);
    ASSERT_EQ(rmInitFinalSpec(&ro, spec), 0);
    EXPECT_EQ(spec->jnlComm, nullptr);
    EXPECT_EQ(ro.objState, 7);
    EXPECT_EQ(ro.dirTree, nullptr);
    delete_RestoreSpec(spec);
  }
}

namespace journal {
// The answers of the scripted journal, set by each row before rmInitFinalSpec runs.
int rc = 0;
int state = 0;
// Takes the place of the real contact with the journal: it ignores its arguments, hands out the
// scripted state and returns the scripted code.
int contact(Comm_p*, Comm_p*, const char*, const char*, fileSpec_t*, int, int& out) {
  out = state;
  return rc;
}
}  // namespace journal

TEST_F(RestoreSpecCase, TheJournalIsKeptOnlyForAValidStateInPlace) {
  clientOptions options{CLBackup};
  Sess_o sess(&options);
  // Only the third hook is replaced. seams is a local of this test, so the pointer installed below
  // must not outlive it.
  backup::jnlClientSeams seams{nullptr, nullptr, journal::contact};
  backup::jnlSetClientSeams(&seams);
  // The connection is kept only when four things hold together: function 0, no destination,
  // contact code 0, and state 0 or 1. Each of the last four rows breaks exactly one of them: state
  // 2, code 5, a destination, function 1.
  struct Row {
    func_t func;
    bool dest;
    int rc, state;
    bool kept;
  } rows[] = {{0, false, 0, 0, true},  {0, false, 0, 1, true},  {0, false, 0, 2, false},
              {0, false, 5, 0, false}, {0, true, 0, 0, false},  {1, false, 0, 0, false}};
  for (const Row& r : rows) {
    journal::rc = r.rc;
    journal::state = r.state;
    RestorePrivObject_t ro{};
    ro.sess = &sess;
    RestoreSpec_t* spec = filledSpec(-1, "N");
    spec->func = r.func;
    fileSpecPtr dest(fmNewFileSpec("/fs", "/other", "/name"));
    if (r.dest) spec->destFileSpec = fmMPCopyFileSpec(spec->memPool, dest.get());
    Comm_p* conn = reinterpret_cast<Comm_p*>(&ro);
    spec->jnlComm = conn;
    ASSERT_EQ(rmInitFinalSpec(&ro, spec), 0);
    EXPECT_EQ(spec->jnlComm == conn, r.kept) << r.func << " " << r.rc << " " << r.state;
    dtDestroy(ro.dirTree);
    delete_RestoreSpec(spec);
  }
  // Puts the default contact back, so that later tests do not call into the script.
  backup::jnlSetClientSeams(nullptr);
}

TEST_F(RestoreSpecCase, TargetPathGivesTheLongestExistingPrefix) {
  core_test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_EQ(mkdir(dir.file("a").c_str(), 0700), 0);
  fileSpecPtr src(fmNewFileSpec(dir.path().c_str(), "/src", "/f"));
  fileSpecPtr dest(fmNewFileSpec(dir.path().c_str(), "/a/b/c", "/f"));
  // Starts at a value that neither result can give, so an output that was not written would show.
  uint32_t length = 99;
  EXPECT_EQ(DoesTargetPathExist(src.get(), dest.get(), &length), 0);
  // The length counts only the path below the file space: "/a" is 2 characters. Once b and c exist
  // too, "/a/b/c" is whole and gives 6.
  EXPECT_EQ(length, 2u) << "only /a exists";
  ASSERT_EQ(mkdir(dir.file("a/b").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.file("a/b/c").c_str(), 0700), 0);
  EXPECT_EQ(DoesTargetPathExist(src.get(), dest.get(), &length), 1);
  EXPECT_EQ(length, 6u);
  // Without a destination the source's own directory is tested.
  length = 99;
  // The source's directory is /src, which was not made, so not even a first part exists and the
  // length is 0.
  EXPECT_EQ(DoesTargetPathExist(src.get(), nullptr, &length), 0);
  EXPECT_EQ(length, 0u);
  // The caller's specification is untouched.
  EXPECT_STREQ(dest->ll, "/f");
}

TEST_F(RestoreSpecCase, RestoreObjectBufferAndMediaWaitFollowTheSession) {
  // Two independent choices share each row: the session's attribute 40 picks the data buffer size,
  // and the tapePrompt option picks the mount wait state, 908 when set and 909 when not.
  struct Row {
    int largeVerbs;
    int tapePrompt;
    uint32_t bufSize;
    int32_t mountWait;
  } rows[] = {{1, 1, 1048564, 908}, {0, 0, 32768, 909}};
  for (const Row& r : rows) {
    clientOptions options{CLBackup};
    options.tapePrompt = r.tapePrompt;
    Sess_o sess(&options);
    sess.sessSetBool(40, r.largeVerbs);
    // The 1 passed here comes back as rpType, and the options pointer as the callback's user data;
    // both are checked below.
    RestorePrivObject_t* ro = new_RestoreObj(&sess, 1, nullptr, &options);
    ASSERT_NE(ro, nullptr);
    EXPECT_EQ(ro->dataBufSize, r.bufSize);
    EXPECT_EQ(ro->mountWaitState, r.mountWait);
    EXPECT_EQ(ro->listPool, -1);
    EXPECT_EQ(ro->objState, 1);
    EXPECT_EQ(ro->rpType, 1);
    EXPECT_EQ(ro->cbUserData, &options);
    EXPECT_NE(ro->cbData, nullptr);
    EXPECT_NE(ro->expandObj, nullptr);
    EXPECT_STREQ(ro->mediaName1, "");
    ro->dataBuf[r.bufSize - 1] = 1;  // the whole buffer is there (the sanitizers check)
    // The object starts without a list pool, at -1. Giving it a real one is what lets this test
    // cover the release of that pool in delete_RestoreObj.
    ro->listPool = vltpCreate(4, __FILE__, __LINE__);
    delete_RestoreObj(ro);  // frees the list pool too (the leak check tells)
  }
}

TEST_F(RestoreSpecCase, RequestListsServeTheirKinds) {
  RequestListObj_t* lists = new_RequestListObj();
  ASSERT_NE(lists, nullptr);
  RestoreSpec_t a{}, b{};
  // Each kind has a list of its own: the same two requests are added for every kind, yet the count
  // is 2 each time and does not grow from one kind to the next.
  for (int kind : {0, 3, 1, 2, 4, 8}) {
    LinkedList_t* list = nullptr;
    EXPECT_EQ(getRequestList(lists, kind, &list), 0) << kind;
    EXPECT_NE(list, nullptr) << kind;
    EXPECT_EQ(lists->addRequestItem(lists, &a, kind), 0);
    EXPECT_EQ(lists->addRequestItem(lists, &b, kind), 0);
    EXPECT_EQ(lists->getNumRequestItems(lists, kind), 2u);
    EXPECT_EQ(lists->getRequestItem(lists, 0, kind), &a);
    EXPECT_EQ(lists->getRequestItem(lists, 1, kind), &b);
    EXPECT_EQ(lists->getRequestItem(lists, 2, kind), nullptr) << "index = count";
  }
  for (int kind : {5, 6, 7, 9, -1}) {
    // Starts from a real list, so the null checked below must have been written by the failing
    // call.
    LinkedList_t* list = lists->lists[0];
    EXPECT_EQ(getRequestList(lists, kind, &list), 131) << kind;
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(lists->addRequestItem(lists, &a, kind), 131) << kind;
    EXPECT_EQ(lists->getRequestItem(lists, 0, kind), nullptr);
    EXPECT_EQ(lists->getNumRequestItems(lists, kind), 0u);
  }
  delete_RequestListObj(lists);  // the specifications are not touched
  // Deleting null must be harmless.
  delete_RequestListObj(nullptr);
}

// Every member the entry holds goes with it: a text left would show in the
// leak check at exit, a file specification left as a pool still in use.
TEST_F(RestoreSpecCase, TheSpecificationListEntryGoesWithAllItHolds) {
  struct Row {
    const char* what;
    const char* src;
    bool withFileSpec;
    const char* dest;
    const char* description;
  } rows[] = {
      {"every member", "/fs/dir/*", true, "/restored/", "monthly"},
      {"texts only", "/fs/a", false, "/b", "d"},
      {"the first text and the file specification", "/fs/a", true, nullptr, nullptr},
      {"the last two texts", nullptr, false, "/b", "d"},
      {"nothing", nullptr, false, nullptr, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The count is taken per row, so what one row might leave behind is not charged to the next.
    const int pools = core::poolsInUse();
    // The entry comes zeroed from the tracked heap, which matters for rows without a file
    // specification: their fileSpec stays null and the destructor has to skip it.
    auto* entry = static_cast<RestoreSpecList_t*>(
        vltCalloc(1, sizeof(RestoreSpecList_t), __FILE__, __LINE__));
    ASSERT_NE(entry, nullptr);
    entry->srcName = StrDup(r.src);
    entry->func = kFuncRestore;
    if (r.withFileSpec) {
      entry->fileSpec = fmNewFileSpec("/fs", "/dir", "/*");
      ASSERT_NE(entry->fileSpec, nullptr);
      // A file specification made this way has a pool of its own. That makes its deletion
      // measurable: the count goes up by one here and must be back at the start value after the
      // destructor.
      ASSERT_EQ(core::poolsInUse(), pools + 1);
    }
    entry->destName = StrDup(r.dest);
    entry->description = StrDup(r.description);
    EXPECT_EQ(restSpecListDestructor(entry), 0);
    EXPECT_EQ(core::poolsInUse(), pools);
  }
  EXPECT_EQ(restSpecListDestructor(nullptr), 0);
}

}  // namespace
