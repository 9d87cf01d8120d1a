// The local copy restore on real files: a directory stands for the snapshot
// volume of the directory the files are restored to.
#include "common/restore/restore_local_copy.h"

#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "common/backup/send_marker_state.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/operand_parse.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/files/object_stream.h"
#include "common/messages/trace_classes.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"
#include "common/restore/special_restores.h"
#include "common/sources/object_enum.h"

namespace {

char* owned(const std::string& s) {
  char* copy = static_cast<char*>(vltMalloc(s.size() + 1, __FILE__, __LINE__));
  std::memcpy(copy, s.c_str(), s.size() + 1);
  return copy;
}

std::string content(size_t n, unsigned seed) {
  std::string b(n, '\0');
  uint32_t x = 2463534242u + seed;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = static_cast<char>(x);
  }
  return b;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string aclText(const std::string& path) {
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) return "";
  char* text = acl_to_any_text(acl, nullptr, ',', 0);
  std::string out = text != nullptr ? text : "";
  acl_free(text);
  acl_free(acl);
  return out;
}

struct Call {
  int code;
  int value;
  uint64_t bytes;
};

class LocalCopy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mpPoolInit(); }
  void SetUp() override {
    active = dir.path() + "/active";
    snapRoot = dir.path() + "/snap";
    ASSERT_EQ(mkdir(active.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(snapRoot.c_str(), 0755), 0);
    int rc = 0;
    fileSpec_t* s = parseBackOperand((active + "/x").c_str(), &rc, 1);
    ASSERT_NE(s, nullptr);
    fs = s->fs;
    fmDeleteFileSpec(s);
    // The snapshot of the file space: the same paths below snapRoot.
    snapVolume = snapRoot + (fs == "/" ? "/" : "");
    snapActive = snapRoot + (fs == "/" ? active : active.substr(fs.size()));
    ASSERT_EQ(system(("mkdir -p '" + snapActive + "'").c_str()), 0);
    o = new_RestoreObj(nullptr, 0, record, this);
    ASSERT_NE(o, nullptr);
    spec = new_RestoreSpec(-1);
    ASSERT_NE(spec, nullptr);
    enums = new_LinkedList(objEnumDeleteEnumEntryData, 0);
    volumes = new_LinkedList(objEnumDeleteVolumeData, 0);
    auto* v = static_cast<objEnumVolume_t*>(vltMalloc(sizeof(objEnumVolume_t), __FILE__, __LINE__));
    v->volName = owned(fs);
    v->snapVolName = owned(snapVolume);
    volumes->InsertAtBottom(volumes, v);
    e = static_cast<objEnum_t*>(vltMalloc(sizeof(objEnum_t), __FILE__, __LINE__));
    std::memset(e, 0, sizeof *e);
    e->enumName = owned("copy");
    e->fileList = new_LinkedList(objEnumDeleteFileEntryData, 0);
    e->excludeList = new_LinkedList(StandardFreeDestructor, 0);
    enums->InsertAtBottom(enums, e);
    spec->objEnum = enums;
    spec->snapVolList = volumes;
    spec->fileCopyRequest = 1;
  }
  void TearDown() override {
    if (spec != nullptr) {
      spec->objEnum = nullptr;
      spec->snapVolList = nullptr;
      delete_RestoreSpec(spec);
    }
    delete_LinkedList(enums);
    delete_LinkedList(volumes);
    if (o != nullptr) delete_RestoreObj(o);
  }

  static int record(int code, rCallBackData*, void* user, int value, uint64_t bytes, double, int) {
    auto* self = static_cast<LocalCopy*>(user);
    std::lock_guard<std::mutex> lock(self->callsMutex);
    self->calls.push_back({code, value, bytes});
    if (code == 3 && self->restoredAnswer != 0) return self->restoredAnswer;
    return 140;
  }

  // A file of the snapshot, and the entry that copies it (to dest, or to
  // its own name without one).
  void snapFile(const std::string& name, const std::string& data, const std::string& dest = "") {
    std::ofstream(snapActive + "/" + name, std::ios::binary) << data;
    auto* f = static_cast<objEnumFile_t*>(vltMalloc(sizeof(objEnumFile_t), __FILE__, __LINE__));
    std::memset(f, 0, sizeof *f);
    f->dirPath = owned(active);
    f->fileName = owned(name);
    f->altLocation = owned(dest);
    e->fileList->InsertAtBottom(e->fileList, f);
  }
  std::vector<Call> callsOf(int code) {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.code == code) out.push_back(c);
    return out;
  }

  core_test::TempDir dir;
  std::string active, snapRoot, snapVolume, snapActive, fs;
  RestorePrivObject_t* o = nullptr;
  RestoreSpec_t* spec = nullptr;
  LinkedList_t* enums = nullptr;
  LinkedList_t* volumes = nullptr;
  objEnum_t* e = nullptr;
  std::mutex callsMutex;
  std::vector<Call> calls;
  int restoredAnswer = 0;
};

// Files of every size come out byte and attribute equal at their own names
// in the active file system; progress comes per buffer, then the restored
// report with the size.
TEST_F(LocalCopy, FilesComeOutEqualAtTheirOwnNames) {
  const std::vector<std::pair<std::string, size_t>> files = {
      {"empty", 0}, {"one", 1}, {"buffer", 262144}, {"large", 10u << 20}};
  unsigned seed = 1;
  for (const auto& [name, size] : files) snapFile(name, content(size, seed++));
  for (const auto& [name, size] : files) chmod((snapActive + "/" + name).c_str(), 0640);
  // The large file carries an access-control list of its own.
  acl_t acl = acl_from_text("u::rw-,u:1234:r--,g::r-x,m::r-x,o::---");
  const bool aclSet = acl_set_file((snapActive + "/large").c_str(), ACL_TYPE_ACCESS, acl) == 0;
  acl_free(acl);
  ASSERT_EQ(rpDoFileCopy(o, spec), 0);
  if (aclSet) {
    EXPECT_EQ(aclText(active + "/large"), aclText(snapActive + "/large"));
    EXPECT_NE(aclText(active + "/large").find("1234"), std::string::npos) << aclText(active + "/large");
  }
  seed = 1;
  for (const auto& [name, size] : files) {
    EXPECT_EQ(readAll(active + "/" + name), content(size, seed++)) << name;
    struct stat a{}, b{};
    ASSERT_EQ(stat((snapActive + "/" + name).c_str(), &a), 0);
    ASSERT_EQ(stat((active + "/" + name).c_str(), &b), 0);
    EXPECT_EQ(a.st_mode, b.st_mode) << name;
    EXPECT_EQ(a.st_mtime, b.st_mtime) << name;
  }
  const std::vector<Call> restored = callsOf(3);
  ASSERT_EQ(restored.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(restored[i].bytes, files[i].second) << files[i].first;
  uint64_t progress = 0;
  for (const Call& c : callsOf(10)) {
    EXPECT_LE(c.bytes, 262144u);
    EXPECT_EQ(c.value, 1);
    progress += c.bytes;
  }
  // The stream carries more than the data (its headers and attributes).
  EXPECT_GT(progress, (10u << 20) + 262144u + 1u);
  EXPECT_TRUE(callsOf(4).empty());
}

TEST_F(LocalCopy, AFileGoesToTheDestinationOfItsEntry) {
  const std::string other = dir.path() + "/elsewhere";
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  snapFile("f", "copied bytes", other + "/g");
  ASSERT_EQ(rpDoFileCopy(o, spec), 0);
  EXPECT_EQ(readAll(other + "/g"), "copied bytes");
  EXPECT_NE(access((active + "/f").c_str(), F_OK), 0);
}

TEST_F(LocalCopy, WithoutSnapshotVolumesNothingIsCopied) {
  snapFile("f", "x");
  spec->snapVolList = nullptr;
  EXPECT_EQ(rpDoFileCopy(o, spec), 109);
  spec->snapVolList = volumes;
  spec->objEnum = nullptr;
  EXPECT_EQ(rpDoFileCopy(o, spec), 109);
  spec->objEnum = enums;
  EXPECT_NE(access((active + "/f").c_str(), F_OK), 0);
  EXPECT_TRUE(calls.empty());
}

// A stop asked in answer to the restored report ends the request.
TEST_F(LocalCopy, AStopAnswerEndsTheRequest) {
  snapFile("a", "first");
  snapFile("b", "second");
  restoredAnswer = 101;
  EXPECT_EQ(rpDoFileCopy(o, spec), 101);
  EXPECT_EQ(readAll(active + "/a"), "first");
  EXPECT_NE(access((active + "/b").c_str(), F_OK), 0);
  EXPECT_EQ(callsOf(3).size(), 1u);
}

// A destination that is the source itself is refused, not cut to nothing.
TEST_F(LocalCopy, TheSourceIsNeverItsOwnDestination) {
  snapFile("f", "keep me", snapActive + "/f");
  EXPECT_EQ(rpDoFileCopy(o, spec), 109);
  EXPECT_EQ(readAll(snapActive + "/f"), "keep me");
  ASSERT_EQ(callsOf(4).size(), 1u);
  EXPECT_TRUE(callsOf(3).empty());
}

// A source that cannot be read fails its object and ends the request.
TEST_F(LocalCopy, AMissingSourceEndsTheRequest) {
  snapFile("f", "x");
  unlink((snapActive + "/f").c_str());
  EXPECT_NE(rpDoFileCopy(o, spec), 0);
  EXPECT_TRUE(callsOf(3).empty());
  EXPECT_EQ(callsOf(4).size(), 1u) << "the object is reported failed";
}

// A file-data mechanism whose writes fail once a number of bytes went
// through; reads go to the file.
std::atomic<uint64_t> writeBudget{0};
std::atomic<int> dataReads{0};
bool isRead(uint16_t mode) { return mode == 1 || mode == 8 || mode == 16 || mode == 128; }
int dataOpen(fileSpec_t*, Attrib*, uint16_t mode, uint64_t* size, void** mech, void* low) {
  auto* r = static_cast<HlHandle*>(low);
  if (isRead(mode) && (*size = r->attrib.size) == 0) {
    *mech = nullptr;
    return 0;
  }
  *mech = r;
  return 0;
}
int dataRead(void* mech, void* buf, uint32_t len, uint32_t* got) {
  ++dataReads;
  ssize_t n = read(static_cast<HlHandle*>(mech)->fd, buf, len);
  *got = n > 0 ? static_cast<uint32_t>(n) : 0;
  return n < 0 ? 5 : 0;
}
int dataWrite(void* mech, void* buf, uint32_t len, uint32_t* written) {
  *written = 0;
  if (writeBudget.load() < len) return 111;
  writeBudget -= len;
  ssize_t n = write(static_cast<HlHandle*>(mech)->fd, buf, len);
  *written = n > 0 ? static_cast<uint32_t>(n) : 0;
  return n < 0 ? 5 : 0;
}
int dataClose(void*) { return 0; }

// A write failure in the middle of a file stops the reader at its next
// buffer; the object is reported failed (and only failed), and the request
// ends with the write's code after both streams closed.
TEST_F(LocalCopy, AWriteFailureStopsTheReaderAndEndsTheRequest) {
  snapFile("big", content(5u << 20, 9));
  snapFile("after", "never copied");
  files::streamCalls_t calls{};
  calls.fileData = {dataOpen, dataClose, dataRead, dataWrite};
  writeBudget = 600000;
  dataReads = 0;
  files::setStreamCalls(&calls);
  const int rc = rpDoFileCopy(o, spec);
  files::setStreamCalls(nullptr);
  EXPECT_EQ(rc, 111);
  const std::vector<Call> failedCalls = callsOf(4);
  ASSERT_EQ(failedCalls.size(), 1u);
  EXPECT_EQ(failedCalls[0].value, 111);
  EXPECT_TRUE(callsOf(3).empty());
  // The reader stopped long before the end of the 5 MiB file.
  EXPECT_LT(dataReads.load(), 20 * 8);
  EXPECT_NE(access((active + "/after").c_str(), F_OK), 0);
}

// The stream of a file as fioRead gives it, in reads of one buffer.
std::vector<uint32_t> streamReads(const std::string& path) {
  int rc = 0;
  fileSpec_t* spec = parseBackOperand(path.c_str(), &rc, 1);
  Attrib attr{};
  EXPECT_EQ(fioGetAttrib(spec, &attr, 0), 0);
  void* h = nullptr;
  EXPECT_EQ(fioOpen(spec, &attr, 1, nullptr, &h), 0);
  std::vector<uint8_t> buffer(kCopyBufferSize);
  std::vector<uint32_t> reads;
  for (int guard = 0; guard < 1000; ++guard) {
    sendMarkerState sms{};
    uint32_t got = 0;
    rc = fioRead(h, buffer.data(), kCopyBufferSize, &got, &sms);
    if (got > 0) reads.push_back(got);
    if (rc != 0) break;
  }
  fioClose(h);
  fmDeleteFileSpec(spec);
  return reads;
}

// A file whose stream fills the four buffers exactly: the last, empty read
// wraps to buffer 0, and the copy ends there.
TEST_F(LocalCopy, AStreamThatFillsTheRingExactlyEndsAtTheWrap) {
  const std::string probe = dir.path() + "/probe";
  std::ofstream(probe, std::ios::binary) << content(1000, 3);
  uint64_t stream = 0;
  for (uint32_t n : streamReads(probe)) stream += n;
  ASSERT_GT(stream, 1000u);
  const size_t size = 4 * kCopyBufferSize - (stream - 1000);
  snapFile("ring", content(size, 4));
  const std::vector<uint32_t> reads = streamReads(snapActive + "/ring");
  ASSERT_EQ(reads.size(), 4u);
  for (uint32_t n : reads) ASSERT_EQ(n, kCopyBufferSize);
  ASSERT_EQ(rpDoFileCopy(o, spec), 0);
  EXPECT_EQ(readAll(active + "/ring"), content(size, 4));
  const std::vector<Call> progress = callsOf(10);
  ASSERT_EQ(progress.size(), 4u);
  for (const Call& c : progress) EXPECT_EQ(c.bytes, kCopyBufferSize);
  ASSERT_EQ(callsOf(3).size(), 1u);
  EXPECT_EQ(callsOf(3)[0].bytes, size);
}

// Under the test switch each file is copied whole after its directory is
// made: nothing is reported restored without its data.
TEST_F(LocalCopy, TheFastRoadCopiesTheDataToo) {
  const std::string target = dir.path() + "/new/dir/f";
  snapFile("f", "fast bytes", target);
  TEST_ORIG_FAST_RESTORE.on = 1;
  const int rc = rpDoFileCopy(o, spec);
  TEST_ORIG_FAST_RESTORE.on = 0;
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(readAll(target), "fast bytes");
  ASSERT_EQ(callsOf(3).size(), 1u);
  EXPECT_EQ(callsOf(3)[0].bytes, 10u);
}

}  // namespace
