/*
 * Checks the on-disk backup cache from the outside: the bytes of its file, its result codes, the
 * order of its query callbacks, and how it treats its directory beside other processes. Expected
 * bytes are written by hand and compared with a closed cache file, so the layout is not judged by
 * the cache's own reading code. In the query tests one argument block leads both the status
 * callback and the caller's function to the place where they log. The multi-process tests fork
 * children that open caches of their own, with pipes and exit statuses keeping the steps in order.
 * File names contain the process and thread number, so a name has to be formed in the process and
 * thread that opened the cache.
 */
#include "common/localdb/backup_cache.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/backup/backup_spec.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/file_spec.h"
#include "common/localdb/btree_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_test_support.h"
#include "common/operations/status_block.h"
#include "common/operations/status_output.h"
#include "common/operations/task_status.h"
#include "common/operations/tasklet_status.h"
#include "common/operations/txn_block.h"
#include "common/platform/privilege_test_support.h"
#include "common/platform/threads.h"

namespace {

using localdb::test::Bytes;
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty result, not an error, so callers check the size or
// the parse result before they use the bytes.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// "%04d" pads but does not cut: process 123 and thread 45678 give "KvdCache__012345678.kvdDB". Two
// ints of up to 11 characters still fit easily into the 64 bytes.
std::string cacheFileName(const std::string& dir, pid_t pid, unsigned tid) {
  char name[64];
  snprintf(name, sizeof name, "KvdCache__%04d%04d.kvdDB", int(pid), int(tid));
  return dir + "/" + name;
}

// Reads the process and thread number at the time of the call, so a forked child gets its own
// file's name here, not its parent's.
std::string ownCacheFile(const std::string& fsName) {
  return cacheFileName(fsName + "/.KvdCacheDir", getpid(), platform::traceThreadId());
}

// The multi-byte values mostly have bytes that differ from one another, so a swapped byte order or
// a shifted offset shows up in the image. Fields not set here stay zero through the value
// initialisation, and the expected record relies on that.
Attrib sampleAttrib() {
  Attrib a{};
  a.os = 12;
  a.fs = 0x21;
  a.client = 1;
  a.size = 0x1122334455667788ull;
  a.type = 0x0241;
  a.mgmtClass = 0xA1A2A3A4;
  a.copyGroup = 0xB1B2B3B4;
  // The date is a row of single bytes, so the image keeps it exactly as written here, while the
  // integers around it follow the host byte order.
  a.insDate = nfDate{{0x07, 0xEA}, 12, 27, 13, 5, 9};
  a.inclExcl = 2;
  a.ruleKind = 5;
  a.oldFormat = 1;
  a.flags = 0xC1C2;
  a.build = 0xD1;
  a.mod = 0xD2;
  a.attrOnly = 1;
  a.dep.depVersion = 8;
  a.dep.inode = 0x01020304;
  a.dep.mode = 0100644;
  a.dep.uid = 1001;
  a.dep.gid = 1002;
  a.dep.mtime = 0x5F000001;
  a.dep.atime = 0x5F000003;
  a.dep.allocKB = 0xE1E2E3E4E5E6E7E8ull;
  a.dep.depBytes[0] = 0x77;
  a.dep.depBytes[27] = 0x78;
  a.dep.rdevMinor = 0x0A0B0C0D;
  a.dep.extAttr = 0x5A;
  a.dep.fileTag2 = 0x6162;
  a.dep.xattrSize = 0x0102030405060708ull;
  a.dep.xattrChecksum = 0x99887766;
  a.extraDataLen = 0x44332211;
  return a;
}

// The record of sampleAttrib with flags 1 and value 0x0807060504030201,
// written from the record and attribute-image tables of backup_cache.h.
Bytes goldenRecord() {
  // Starts from zeros, so fields that sampleAttrib leaves alone, the class pointer slot and the
  // padding need no entry below. The integers are spelled low byte first, which makes this the
  // image of a little-endian host. The helper does no bounds check: offset plus length has to stay
  // within 184.
  Bytes b(184, 0);
  auto at = [&](size_t offset, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), b.begin() + offset);
  };
  at(0, {1, 0, 0, 0});
  at(4, {1, 2, 3, 4, 5, 6, 7, 8});
  const size_t i = 12;  // the attribute image
  at(i + 0, {12, 0x21, 1});
  at(i + 3, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11});
  at(i + 11, {0x41, 0x02});
  // The jump from 11 to 17 skips the four bytes of the class pointer slot at 13 to 16, which have
  // to remain zero.
  at(i + 17, {0xA4, 0xA3, 0xA2, 0xA1});
  at(i + 21, {0xB4, 0xB3, 0xB2, 0xB1});
  at(i + 25, {0x07, 0xEA, 12, 27, 13, 5, 9});
  // Three fields share this byte: 2 + (5 << 3 = 40) + (1 << 6 = 64) = 106, or 0x6A.
  at(i + 32, {2 | 5 << 3 | 1 << 6});
  at(i + 33, {0xC2, 0xC1});
  at(i + 35, {0xD1, 0xD2});
  at(i + 37, {1, 0, 0, 0});
  at(i + 41, {8});
  at(i + 45, {0x04, 0x03, 0x02, 0x01});
  at(i + 49, {0xA4, 0x81, 0, 0});  // 0100644
  at(i + 53, {0xE9, 0x03, 0, 0});
  at(i + 57, {0xEA, 0x03, 0, 0});
  at(i + 61, {0x01, 0, 0, 0x5F});
  // The gap after mtime at 61 covers ctime, aclSize and depReserved at 65, 69 and 73, all zero in
  // the sample.
  at(i + 77, {0x03, 0, 0, 0x5F});
  at(i + 81, {0xE8, 0xE7, 0xE6, 0xE5, 0xE4, 0xE3, 0xE2, 0xE1});
  at(i + 105, {0x77});
  // The last of the 28 depBytes: 105 + 27 = 132, directly before aclChecksum at 133. Together with
  // the first byte at 105 it pins both ends of the array.
  at(i + 132, {0x78});
  at(i + 141, {0x0D, 0x0C, 0x0B, 0x0A});
  at(i + 145, {0x5A});
  at(i + 148, {0x62, 0x61});
  at(i + 150, {8, 7, 6, 5, 4, 3, 2, 1});
  at(i + 158, {0x66, 0x77, 0x88, 0x99});
  at(i + 162, {0x11, 0x22, 0x33, 0x44});
  return b;
}

class BackupCacheTest : public ::testing::Test {
 protected:
  core_test::TempDir dir;
  // Built from dir, so it has to be declared after it: members are initialised in the order of
  // their declaration.
  std::string fsName = dir.path() + "/data";
  void SetUp() override { ASSERT_TRUE(fs::create_directory(fsName)); }
};

TEST_F(BackupCacheTest, LayoutOnDiskIsTheNamedFileWithOwnerDataAndRecordImages) {
  {
    baCache cache(64);
    ASSERT_EQ(cache.baCacheGetLastError(), 0);
    ASSERT_EQ(cache.baCacheInit(fsName.c_str(), "", 0), 0);
    Attrib a = sampleAttrib();
    ASSERT_EQ(cache.baCacheAddEntry("/data/a/file", &a, 0x0807060504030201ull, 1), 0);
    ASSERT_EQ(cache.baCacheAddEntry("/data/b", nullptr, 7, 0), 0);
    // Closing with 0 keeps the file, so that the bytes can be examined after the cache is gone.
    cache.baCacheClose(0);
  }
  std::string file = ownCacheFile(fsName);
  struct stat st;
  // lstat does not follow links, so the mode tested is that of the name itself.
  ASSERT_EQ(lstat(file.c_str(), &st), 0) << file;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(lstat((fsName + "/.KvdCacheDir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Bytes b = readFile(file);
  ASSERT_GE(b.size(), 2084u);
  // The control record lies at bytes 36 to 2083, hence the minimum size of 2084 demanded above.
  Bytes ctrl(b.begin() + 36, b.begin() + 36 + 2048);
  Bytes expected(2048, 0);
  // Six bytes come before the owner data, so the name lands at 6 + 12 = 18. Its NUL and the rest
  // of the 2048 bytes come from the zero fill, and since the whole block is compared, a single
  // stray byte after the name fails the test.
  const uint8_t head[] = {0x21, 0, 0xEF, 0xCD, 1, 0};
  std::copy(std::begin(head), std::end(head), expected.begin());
  // Owner data: 12 zeros, the file-space name and its NUL (name + 16 bytes).
  std::copy(fsName.begin(), fsName.end(), expected.begin() + 6 + 12);
  EXPECT_EQ(ctrl, expected);

  localdb::test::TreeFile tree = localdb::test::readTreeFile(b, 184);
  ASSERT_EQ(tree.error, "");
  ASSERT_EQ(tree.records.size(), 2u);
  EXPECT_EQ(tree.records["/data/a/file"], goldenRecord());
  // An entry added without attributes has a zero image; only the low byte of its value 7, at
  // offset 4, is set.
  Bytes bare(184, 0);
  bare[4] = 7;
  EXPECT_EQ(tree.records["/data/b"], bare);
}

TEST(BackupCacheImage, AttributesComeBackWithoutTheClassPointer) {
  Attrib a = sampleAttrib();
  // An address that is never dereferenced; it only has to be non-null so that its loss can be
  // seen.
  a.boundClass = reinterpret_cast<S_mclass*>(0x1234);
  // Left uninitialised on purpose of the check below: the zeros in the pointer slot must be
  // written by the conversion and cannot be left over from a cleared buffer.
  uint8_t image[168];
  baAttribToImage(a, image);
  EXPECT_EQ(Bytes(image + 13, image + 17), Bytes(4, 0));
  Attrib back = baImageToAttrib(image);
  EXPECT_EQ(back.boundClass, nullptr);
  uint8_t again[168];
  baAttribToImage(back, again);
  EXPECT_EQ(Bytes(image, image + 168), Bytes(again, again + 168));
  // A field dropped on the way into the image would be absent from both images and leave them
  // equal, so some fields are also compared with the original.
  EXPECT_EQ(back.mgmtClass, a.mgmtClass);
  EXPECT_EQ(back.dep.xattrChecksum, a.dep.xattrChecksum);
  EXPECT_EQ(back.inclExcl, 2u);
  EXPECT_EQ(back.ruleKind, 5u);
  EXPECT_EQ(back.oldFormat, 1u);
}

TEST(BackupCacheResult, StoreErrorsMapToCacheCodes) {
  // The last three rows take the fallback to 701. A store result of 104 is among them, so the 104
  // that a query gives for an absent key is not a mapped store code.
  const struct {
    int db, mapped;
  } cases[] = {{0, 0}, {28, 700}, {12, 102}, {119, 702}, {104, 701}, {13, 701}, {-1, 701}};
  for (auto c : cases) EXPECT_EQ(mapDBResult(c.db), c.mapped) << c.db;
}

TEST_F(BackupCacheTest, LocationOverridesTheFileSpaceAndKeyLengthIsCheckedAtTheLimit) {
  // Neither of the two directories exists yet, so initialisation has to create the parents as well
  // as the cache directory.
  std::string location = dir.path() + "/elsewhere/deeper";
  baCache cache(8);
  ASSERT_EQ(cache.baCacheInit(fsName.c_str(), location.c_str(), 0), 0);
  EXPECT_TRUE(fs::exists(cacheFileName(location + "/.KvdCacheDir", getpid(), platform::traceThreadId())));
  EXPECT_FALSE(fs::exists(fsName + "/.KvdCacheDir"));
  // The key size counts the terminating NUL: with 8, seven characters fit, and eight would need
  // nine bytes.
  EXPECT_EQ(cache.baCacheAddEntry("1234567", nullptr, 1, 0), 0);   // key size - 1
  EXPECT_EQ(cache.baCacheAddEntry("12345678", nullptr, 1, 0), 702);  // one byte too long
  baCacheRecord r;
  EXPECT_EQ(cache.baCacheQueryEntry("1234567", &r), 0);
  EXPECT_EQ(cache.baCacheQueryEntry("absent", &r), 104);
  baCacheEstimate e;
  cache.baCacheEstimateCacheSize(1000, &e);
  // 8 + 192 = 200, already even; 1000 entries then give 200000 and, doubled, 400000.
  EXPECT_EQ(e.entrySize, 200);
  EXPECT_EQ(e.total, 200000u);
  EXPECT_EQ(e.doubled, 400000u);
  cache.baCacheEstimateCacheSize(0, &e);
  // With no entries the entry size is reported as 0 too, not as the 200 that the key size would
  // give.
  EXPECT_EQ(e.entrySize, 0);
  EXPECT_EQ(e.total, 0u);
  cache.baCacheClose(1);
}

TEST_F(BackupCacheTest, InspectingTwiceStoresOnceWithFlagOne) {
  baCache cache(64);
  ASSERT_EQ(cache.baCacheInit(fsName.c_str(), nullptr, 0), 0);
  Attrib a = sampleAttrib();
  ASSERT_EQ(cache.baCacheAddEntry("/data/x", &a, 42, 0), 0);
  baCacheRecord r;
  ASSERT_EQ(cache.baCacheInspectEntry("/data/x", &r), 0);
  // The first inspection returns the record as it was before the change, so flags 1 become visible
  // only on the second call.
  EXPECT_EQ(r.flags(), 0u);
  ASSERT_EQ(cache.baCacheInspectEntry("/data/x", &r), 0);
  EXPECT_EQ(r.flags(), 1u);
  EXPECT_EQ(r.value(), 42u);
  EXPECT_EQ(r.attrib().size, a.size);
  EXPECT_EQ(cache.baCacheInspectEntry("/data/none", &r), 104);
  std::string file = ownCacheFile(fsName);
  cache.baCacheClose(0);
  localdb::test::TreeFile tree = localdb::test::readTreeFile(readFile(file), 184);
  ASSERT_EQ(tree.error, "");
  ASSERT_EQ(tree.records.size(), 1u);
  // The file holds flags 1 although the call that stored them handed back 0.
  EXPECT_EQ(localdb::test::rd32(tree.records["/data/x"], 0), 1u);
}

struct QueryLog {
  std::vector<std::string> called;
  std::vector<uint64_t> postedSizes;
  std::vector<fileSpec_t*> postedSpecs;
  std::vector<int> postedCodes;
  // The index compared with this is 0 or more, so -1 means that no posting is refused.
  int abortAt = -1;  // the posting (0-based) answered with 101
};

int statusCb(int code, TxnBlock* item, void* data) {
  auto* log = static_cast<QueryLog*>(data);
  // The posting is logged before the answer is chosen, so size - 1 is its own index: with abortAt
  // 1, the second posting gets 101 and still appears in the log. The cast to int keeps the
  // comparison with -1 signed.
  log->postedCodes.push_back(code);
  log->postedSizes.push_back(item->attrib.size);
  log->postedSpecs.push_back(item->fileSpec);
  EXPECT_EQ(item->action, 1);
  return int(log->postedCodes.size()) - 1 == log->abortAt ? 101 : 140;
}

int callerFunc(const char* key, baCacheRecord*, void* arg) {
  // The cache passes its query argument on unchanged, and cbData in it points to the same log that
  // the status callback fills.
  auto* q = static_cast<baCacheQueryArg*>(arg);
  static_cast<QueryLog*>(q->cbData)->called.push_back(key);
  return 0;
}

class BackupCacheQueryTest : public BackupCacheTest {
 protected:
  baCache cache{64};
  // A made-up address, used only for comparison. It works as long as nothing on the query path
  // dereferences it.
  fileSpec_t* spec = reinterpret_cast<fileSpec_t*>(0x5150);
  backupSpec request{spec};
  QueryLog log;
  // Holds the addresses of request and log, which are therefore declared before it.
  baCacheQueryArg arg{nullptr, &request, &statusCb, &log};
  void SetUp() override {
    // This override replaces the base SetUp, which has to be called by hand to create the
    // file-space directory before the cache is opened in it.
    BackupCacheTest::SetUp();
    ASSERT_EQ(cache.baCacheInit(fsName.c_str(), "", 0), 0);
    for (int i = 1; i <= 4; ++i) {
      Attrib a{};
      // Size and number agree, so a posted size tells which record it came from.
      a.size = uint64_t(i);
      ASSERT_EQ(cache.baCacheAddEntry(("/data/f" + std::to_string(i)).c_str(), &a, i, 0), 0);
    }
    baCacheRecord r;
    // Leaves /data/f2 as the one inspected record, which the filter tests depend on.
    ASSERT_EQ(cache.baCacheInspectEntry("/data/f2", &r), 0);
  }
  void TearDown() override { cache.baCacheClose(1); }
};

TEST_F(BackupCacheQueryTest, EntireQueryCallsOnlyUninspectedButPostsEveryRecord) {
  ASSERT_EQ(cache.baCacheQuery(&callerFunc, &arg, 0, nullptr), 0);
  EXPECT_EQ(log.called, (std::vector<std::string>{"/data/f1", "/data/f3", "/data/f4"}));
  EXPECT_EQ(log.postedCodes, std::vector<int>(4, 98));
  // The inspected record 2 is posted as well: the filter holds back the caller's function, not the
  // status. The sequence also shows that records come in key order.
  EXPECT_EQ(log.postedSizes, (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(log.postedSpecs, std::vector<fileSpec_t*>(4, spec));

  // Assigned in place, so the pointer in arg stays valid.
  log = {};
  // An empty start key means an entire query, just like null.
  ASSERT_EQ(cache.baCacheQuery(&callerFunc, &arg, 1, ""), 0);
  EXPECT_EQ(log.called.size(), 4u);
}

TEST_F(BackupCacheQueryTest, StatusAnswerOfAbortEndsTheQueryWithIt) {
  log.abortAt = 1;
  EXPECT_EQ(cache.baCacheQuery(&callerFunc, &arg, 0, nullptr), 101);
  EXPECT_EQ(log.called, std::vector<std::string>{"/data/f1"});
  // The second record is /data/f2, which the filter would have kept from callerFunc anyway. It is
  // the count of two postings that proves the walk stopped there and did not go on to f3.
  EXPECT_EQ(log.postedCodes.size(), 2u);
}

TEST_F(BackupCacheQueryTest, StartKeyQueryStopsAfterTheStartKey) {
  ASSERT_EQ(cache.baCacheQuery(&callerFunc, &arg, 1, "/data/f3"), 0);
  EXPECT_EQ(log.called, std::vector<std::string>{"/data/f3"});
  log = {};
  // The start key of the query before must not linger in the cache object, or this walk would
  // again end at f3.
  ASSERT_EQ(cache.baCacheQuery(&callerFunc, &arg, 0, nullptr), 0);
  EXPECT_EQ(log.called.size(), 3u);  // back to an entire query
}

// Status 98 through the backup status callback of a real tasklet: every
// record is counted as examined from the cache, under the request's names,
// and the tasklet's 140 lets the query go on; once the user aborted, its 101
// ends the query before the caller sees a record.
class BackupCacheTaskletTest : public trace_test::TraceCase {
 protected:
  class NoOutput : public DccStatusOutput {
   public:
    // 140 is the answer that lets the work continue, so output is swallowed without stopping the
    // query.
    int ccStatusOutput(DccStatusBlock*, DccTaskletMsg*) override { return 140; }
  };

  void SetUp() override {
    trace_test::TraceCase::SetUp();
    traceToConsole();
    messages_test::clearLocaleEnvironment();
    nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    ts = std::make_unique<DccTaskStatus>(nullptr, 0);
    ASSERT_EQ(ts->ccInitTaskStatus(kCliFuncBackup, nullptr, nullptr), 0);
    ts->ccSetOutputObject(&out, 0, 0, 0);
    tasklet = ts->ccAddTasklet(nullptr, 1);
    ASSERT_NE(tasklet, nullptr);
    ASSERT_NE(tasklet->miniStat, nullptr);
    ASSERT_NE(spec, nullptr);
    ASSERT_TRUE(fs::create_directory(fsName));
    ASSERT_EQ(cache.baCacheInit(fsName.c_str(), "", 0), 0);
    for (int i = 1; i <= 4; ++i) {
      Attrib a{};
      a.size = uint64_t(i);
      ASSERT_EQ(cache.baCacheAddEntry(("/data/f" + std::to_string(i)).c_str(), &a, i, 0), 0);
    }
    baCacheRecord r;
    ASSERT_EQ(cache.baCacheInspectEntry("/data/f2", &r), 0);
  }
  void TearDown() override {
    cache.baCacheClose(1);
    // The audit switch is global and one of the tests turns it on, so it is put back for whatever
    // runs next.
    TR_AUDIT = 0;
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so both pointers may still be
    // null here. The tasklet is deleted while the task status that created it still exists.
    if (ts != nullptr && tasklet != nullptr) ts->ccDeleteTasklet(tasklet);
    ts.reset();
    fmDeleteFileSpec(spec);
    nlterm();
    destroyNlsGlobalObject();
    trace_test::TraceCase::TearDown();
  }
  // What the statistics block collected plus what the tasklet still holds.
  uint32_t examined() const { return ts->ccGetStatusBlock()->cacheExamined + tasklet->cacheExamined; }

  static int called(const char* key, baCacheRecord*, void* arg) {
    // cbData carries the tasklet in this fixture, so the list of keys travels in backupObj.
    auto* q = static_cast<baCacheQueryArg*>(arg);
    static_cast<std::vector<std::string>*>(q->backupObj)->push_back(key);
    return 0;
  }

  NoOutput out;  // outlives the task status
  std::unique_ptr<DccTaskStatus> ts;
  DccTaskletStatus* tasklet = nullptr;
  std::string fsName = dir.path() + "/data";
  baCache cache{64};
  // The three parts joined give /data/projects/plan.txt, the name the audit lines must show in
  // place of the records' own keys.
  fileSpec_t* spec = fmNewFileSpec("/data", "/projects", "/plan.txt");
  backupSpec request{spec};
  std::vector<std::string> keys;  // the caller's function's calls
  // The last member, cbData, stays null until a test fills it in, because the tasklet is created
  // only in SetUp.
  baCacheQueryArg arg{&keys, &request, &DccTaskletStatus::ccBackStatusCallbackInterface, nullptr};
};

TEST_F(BackupCacheTaskletTest, EveryRecordIsCountedAsExaminedUnderTheRequestsNames) {
  arg.cbData = tasklet;
  TR_AUDIT = 1;
  ASSERT_EQ(cache.baCacheQuery(&called, &arg, 0, nullptr), 0);
  EXPECT_EQ(keys, (std::vector<std::string>{"/data/f1", "/data/f3", "/data/f4"}));
  EXPECT_EQ(examined(), 4u);
  EXPECT_EQ(tasklet->miniStat->lastStatusCode, 98);
  std::string text = trace_test::consoleText();
  size_t lines = 0;
  // Each search resumes one character after the start of the last match; without that step it
  // would find the same line forever.
  for (size_t at = 0; (at = text.find("Examined from Cache /data/projects/plan.txt\n", at)) != std::string::npos;
       ++at)
    ++lines;
  EXPECT_EQ(lines, 4u) << text;
}

TEST_F(BackupCacheTaskletTest, TheTaskletsAbortEndsTheQueryWith101) {
  arg.cbData = tasklet;
  // Set before the walk starts, so the very first posting is answered with 101.
  ts->ccSetAbortFlag(1);
  EXPECT_EQ(cache.baCacheQuery(&called, &arg, 0, nullptr), 101);
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(examined(), 1u) << "the first record is examined, then the answer stops the walk";
  ts->ccSetAbortFlag(0);
  keys.clear();
  EXPECT_EQ(cache.baCacheQuery(&called, &arg, 1, nullptr), 0);
  EXPECT_EQ(keys.size(), 4u);
  // The counter carries over between queries: one record from the aborted walk plus four from this
  // one.
  EXPECT_EQ(examined(), 5u);
}

TEST_F(BackupCacheTest, CloseWithDeleteRemovesTheFileThenTheEmptyDirectory) {
  {
    baCache cache(64);
    ASSERT_EQ(cache.baCacheInit(fsName.c_str(), "", 0), 0);
    ASSERT_TRUE(fs::exists(ownCacheFile(fsName)));
    cache.baCacheClose(1);
    EXPECT_FALSE(fs::exists(fsName + "/.KvdCacheDir"));
  }
  {
    // Destruction of an open cache deletes it too.
    baCache cache(64);
    ASSERT_EQ(cache.baCacheInit(fsName.c_str(), "", 0), 0);
  }
  EXPECT_FALSE(fs::exists(fsName + "/.KvdCacheDir"));
  {
    // A directory that holds another file stays.
    baCache cache(64);
    ASSERT_EQ(cache.baCacheInit(fsName.c_str(), "", 0), 0);
    // The extra file keeps the directory from being empty, so only the cache's own file may go.
    std::ofstream(fsName + "/.KvdCacheDir/other") << "x";
    cache.baCacheClose(1);
  }
  EXPECT_TRUE(fs::exists(fsName + "/.KvdCacheDir/other"));
  EXPECT_FALSE(fs::exists(ownCacheFile(fsName)));
}

// Reads one byte from fd within 20 s: true when it came.
bool waitByte(int fd) {
  pollfd p{fd, POLLIN, 0};
  char c;
  // False on a timeout or an error, and also at end of file, where poll reports the descriptor
  // ready but read returns 0.
  return poll(&p, 1, 20000) == 1 && read(fd, &c, 1) == 1;
}

// A child that opens a cache in fsName, reports its file's name through the
// pipe and then waits to be released (or killed).
pid_t startHolder(const std::string& fsName, int toParent[2], int fromParent[2]) {
  pid_t pid = fork();
  if (pid == 0) {
    // Ends the child after a minute if it hangs, so a failed test leaves no process behind holding
    // a lock.
    alarm(60);
    close(toParent[0]);
    // Were this copy of the write end left open, the child itself would prevent end of file on the
    // pipe it waits on.
    close(fromParent[1]);
    baCache* cache = new baCache(64);
    int rc = cache->baCacheInit(fsName.c_str(), "", 0);
    std::string name = ownCacheFile(fsName);
    // A failed initialisation is reported as an empty line, which makes Holder::start return false
    // instead of waiting for its timeout.
    if (rc != 0) name = "";
    name.push_back('\n');
    if (write(toParent[1], name.c_str(), name.size()) < 0) _exit(3);
    // The result is ignored: whether released or timed out after 20 s, the child goes on to delete
    // its cache.
    waitByte(fromParent[0]);
    // _exit runs no destructors, so the cache has to be closed explicitly for its file to
    // disappear.
    cache->baCacheClose(1);
    _exit(0);
  }
  // With the parent's copy closed, the death of the child shows up as end of file in
  // Holder::start.
  close(toParent[1]);
  close(fromParent[0]);
  return pid;
}

struct Holder {
  pid_t pid = -1;
  int toParent[2]{-1, -1};
  int fromParent[2]{-1, -1};
  std::string file;
  bool start(const std::string& fsName) {
    if (pipe(toParent) != 0 || pipe(fromParent) != 0) return false;
    pid = startHolder(fsName, toParent, fromParent);
    pollfd p{toParent[0], POLLIN, 0};
    char buffer[2048];
    size_t got = 0;
    // A pipe may deliver the name in pieces, so reading goes on until the newline arrives; the
    // limit of 20 s applies to each piece.
    while (got < sizeof buffer && (got == 0 || buffer[got - 1] != '\n')) {
      if (poll(&p, 1, 20000) != 1) return false;
      ssize_t n = read(toParent[0], buffer + got, sizeof buffer - got);
      if (n <= 0) return false;
      got += size_t(n);
    }
    file.assign(buffer, got - 1);
    return !file.empty();
  }
  int finish(bool kill) {
    // The global qualifier is needed because the parameter hides the function of the same name.
    // SIGKILL leaves the child no chance to delete its file.
    if (kill) ::kill(pid, SIGKILL);
    else if (write(fromParent[1], "x", 1) != 1) return -1;
    int status = 0;
    // Once this returns the child has ended and its descriptors are closed, so its flock is
    // released and the file it left can be cleaned up.
    waitpid(pid, &status, 0);
    close(toParent[0]);
    close(fromParent[1]);
    return status;
  }
};

TEST_F(BackupCacheTest, InitRemovesACacheLeftByAKilledRunAndKeepsALiveOne) {
  Holder killed, live;
  ASSERT_TRUE(killed.start(fsName));
  ASSERT_TRUE(live.start(fsName));
  ASSERT_NE(killed.file, live.file);
  // Has to come after live.start: that child cleans the directory too, and would already have
  // removed the file of a dead holder.
  killed.finish(true);
  ASSERT_TRUE(fs::exists(killed.file));
  // Not a cache by its name: never touched.
  std::string stranger = fsName + "/.KvdCacheDir/KvdCache__1.other";
  // Begins like a cache file but has a different ending, so it must survive the clean-up.
  std::ofstream(stranger) << "x";

  baCache cache(64);
  ASSERT_EQ(cache.baCacheInit(fsName.c_str(), "", 0), 0);
  EXPECT_FALSE(fs::exists(killed.file));
  EXPECT_TRUE(fs::exists(live.file));
  EXPECT_TRUE(fs::exists(stranger));
  EXPECT_TRUE(fs::exists(ownCacheFile(fsName)));
  int status = live.finish(false);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(live.file));
  cache.baCacheClose(1);
}

// Another run, in a process of its own, opens a cache in the file space
// (cleaning up its directory first) and deletes it again: its exit status.
int runAnotherCache(const std::string& fsName) {
  // Empties the stdio buffers before the fork, so the child does not inherit pending output that
  // could appear twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    alarm(60);
    int rc;
    {
      baCache other(64);
      rc = other.baCacheInit(fsName.c_str(), "", 0);
      if (rc == 0) other.baCacheClose(1);
    }
    // Reached after the inner block, so the cache's destructor has already run although _exit
    // itself calls none.
    _exit(rc == 0 ? 0 : 1);
  }
  // Starts as -1, which does not count as a normal exit, so a failed waitpid cannot pass for
  // success.
  int status = -1;
  waitpid(pid, &status, 0);
  return status;
}

// The hook is a plain function pointer that receives only the file's name, so the test passes it
// the rest through these globals.
std::string windowFsName;
int windowStatus = -1;
bool windowArmed = false;
// Runs another run's clean-up once, between the creation of this run's cache
// file and its lock.
void anotherRunInTheWindow(const char*) {
  if (!windowArmed) return;
  // Disarmed before the fork: the child inherits the hook and this flag, and its own
  // initialisation would otherwise start yet another run.
  windowArmed = false;
  windowStatus = runAnotherCache(windowFsName);
}

TEST_F(BackupCacheTest, ACleanUpBetweenTheCreationAndTheLockOfACacheLeavesItAlone) {
  windowFsName = fsName;
  windowStatus = -1;
  windowArmed = true;
  localdb::baCacheCreatedHook = anotherRunInTheWindow;
  baCache cache(64);
  int rc = cache.baCacheInit(fsName.c_str(), "", 0);
  // Cleared before the first assertion, so that a failure cannot leave the hook set for later
  // tests.
  localdb::baCacheCreatedHook = nullptr;
  ASSERT_EQ(rc, 0);
  // This run waits inside the hook until the other one ends. If the other blocked on the
  // directory's lock, its alarm would kill it and the status would show a signal instead of exit
  // code 0.
  EXPECT_TRUE(WIFEXITED(windowStatus) && WEXITSTATUS(windowStatus) == 0) << windowStatus;

  // The name still stands for the cache's file, and that file is locked.
  std::string file = ownCacheFile(fsName);
  int probe = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0) << "the live cache was removed";
  // A flock belongs to the open file description, so a second open of the file conflicts with the
  // cache's lock even within one process. LOCK_NB makes the attempt fail at once instead of
  // waiting.
  EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0) << "the cache's file is not locked";
  close(probe);
  // A later run's clean-up keeps it, and it works.
  int status = runAnotherCache(fsName);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fs::exists(file));
  Attrib a = sampleAttrib();
  ASSERT_EQ(cache.baCacheAddEntry("/data/one", &a, 7, 0), 0);
  baCacheRecord record{};
  EXPECT_EQ(cache.baCacheQueryEntry("/data/one", &record), 0);
  EXPECT_EQ(record.value(), 7u);
  cache.baCacheClose(1);
}

TEST_F(BackupCacheTest, RefusesACacheDirectoryThatIsALinkOrNotADirectory) {
  std::string target = dir.path() + "/target";
  ASSERT_TRUE(fs::create_directory(target));
  ASSERT_EQ(symlink(target.c_str(), (fsName + "/.KvdCacheDir").c_str()), 0);
  {
    baCache cache(64);
    EXPECT_EQ(cache.baCacheInit(fsName.c_str(), "", 0), 701);
  }
  // Nothing may have been created through the link, and the link itself has to stay.
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_TRUE(fs::is_symlink(fsName + "/.KvdCacheDir"));

  std::string other = dir.path() + "/other";
  ASSERT_TRUE(fs::create_directory(other));
  std::ofstream(other + "/.KvdCacheDir") << "not a directory";
  baCache cache(64);
  EXPECT_EQ(cache.baCacheInit(other.c_str(), "", 0), 701);
  // The 15 bytes of "not a directory" are all there, so the refusal neither truncated nor replaced
  // the file.
  EXPECT_EQ(fs::file_size(other + "/.KvdCacheDir"), 15u);
}

TEST_F(BackupCacheTest, RootRefusesACacheDirectoryOwnedByAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the directory to another user";
  platform_test::TestUser user = platform_test::testUser();
  if (!user.found) GTEST_SKIP() << "needs the test user vlttest (scripts/install_deps.sh)";
  std::string cacheDir = fsName + "/.KvdCacheDir";
  ASSERT_EQ(mkdir(cacheDir.c_str(), 0700), 0);
  ASSERT_EQ(chown(cacheDir.c_str(), user.uid, user.gid), 0);
  baCache cache(64);
  // Root could write to this directory whoever owns it, so the 701 has to come from the check of
  // the owner and not from a failed file operation.
  EXPECT_EQ(cache.baCacheInit(fsName.c_str(), "", 0), 701);
  EXPECT_TRUE(fs::is_empty(cacheDir));
}

}  // namespace
