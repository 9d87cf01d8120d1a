// The image restore over the in-memory API: the look-up of members and the
// reading of extent lists, the data path (extent cases, skip, verify, stop,
// full destination, retry), and the driver's outcomes, with destinations in
// temporary directories and raw volumes of files standing for devices.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "plugins/volume/disk_mapper.h"
#include "plugins/volume/img_control.h"
#include "plugins/volume/img_extents.h"
#include "plugins/volume/img_objects.h"
#include "plugins/volume/img_restore.h"
#include "plugins/volume/img_sender.h"
#include "plugins/volume/img_utilities.h"
#include "plugins/volume/img_volume.h"
#include "plugins/volume/volume_constants.h"
#include "plugins/volume/volume_seams.h"
#include "plugins/volume/testing/volume_fixture.h"
#include "plugins/volume/testing/volume_test_support.h"

namespace {

using Pairs = std::vector<std::pair<uint64_t, uint64_t>>;

// Records every message with its first insert, and the block range of the
// verification's range message.
class MessageRecorder : public volume_test::RecordingClientUtil {
 public:
  struct Entry {
    int msgNum;
    std::vector<std::string> inserts;
  };
  int suNlsprintf(char* out, int msgNum, ...) override {
    va_list args;
    va_start(args, msgNum);
    Entry entry{msgNum, {}};
    const char* text = va_arg(args, const char*);
    entry.inserts.push_back(text != nullptr ? text : "");
    // The block range: the first and the last block, high and low words.
    if (msgNum == volume::kMsgVerifyRange)
      for (int i = 0; i < 4; ++i) entry.inserts.push_back(std::to_string(va_arg(args, unsigned)));
    va_end(args);
    std::lock_guard<std::mutex> lock(lock_);
    entries_.push_back(entry);
    if (out != nullptr) out[0] = '\0';
    return 0;
  }
  int suLogMsg(const char* text) override {
    std::lock_guard<std::mutex> lock(lock_);
    logged_.push_back(text != nullptr ? text : "");
    return 0;
  }
  std::vector<Entry> numbered(int msgNum) {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<Entry> out;
    for (const Entry& e : entries_)
      if (e.msgNum == msgNum) out.push_back(e);
    return out;
  }
  std::vector<std::string> logged() {
    std::lock_guard<std::mutex> lock(lock_);
    return logged_;
  }

 private:
  std::mutex lock_;
  std::vector<Entry> entries_;
  std::vector<std::string> logged_;
};

// The bytes of a stream: each byte tells its offset apart from its
// neighbours', so a misplaced piece shows.
std::string pattern(size_t length, uint32_t seed = 1) {
  std::string out(length, '\0');
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < length; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<char>(x >> 16);
  }
  return out;
}

// Equal bytes, or where the first difference is (the texts are too long to
// print).
testing::AssertionResult same(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return testing::AssertionFailure() << "lengths " << got.size() << " and " << want.size()
                                     << ", first difference at " << at;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stored extents object: its head as object information, and its data
// (head and records).
struct ExtentObject {
  std::string info;
  std::string data;
};

ExtentObject extentObject(const Pairs& extents, uint8_t version = 1) {
  ExtentListHdr head = imgExtListHdrFor(static_cast<uint32_t>(extents.size()));
  head.version = version;
  nfExtentListHdr nf{};
  GetNFExtListHdr(&head, &nf);
  ExtentObject out;
  out.info.assign(reinterpret_cast<const char*>(nf.bytes), sizeof nf.bytes);
  head.version = 1;
  GetNFExtListHdr(&head, &nf);
  out.data.assign(reinterpret_cast<const char*>(nf.bytes), sizeof nf.bytes);
  for (const auto& e : extents) {
    ExtentRecord record{e.first, e.second};
    uint8_t bytes[volume::kExtRecordSize];
    GetNFExtRecord(&record, bytes);
    out.data.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  return out;
}

Pairs listed(const DmUsedBlkList* list) {
  Pairs out;
  for (; list != nullptr; list = list->next) out.emplace_back(list->startBlock, list->numBlocks);
  return out;
}

// The written lengths and the offsets they started at.
struct WriteLog {
  std::mutex mutex;
  std::vector<std::pair<int64_t, size_t>> writes;
  int corruptAt = 0;  // the write (1 the first) whose first byte is flipped
  int fullAt = 0;     // the write that finds the device full
};
WriteLog& writeLog() {
  static WriteLog log;
  return log;
}
ssize_t loggingWrite(int fd, const void* buffer, size_t length) {
  WriteLog& log = writeLog();
  int number;
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    log.writes.emplace_back(lseek(fd, 0, SEEK_CUR), length);
    number = static_cast<int>(log.writes.size());
  }
  if (number == log.fullAt) {
    errno = ENOSPC;
    return -1;
  }
  if (number == log.corruptAt && length > 0) {
    std::string copy(static_cast<const char*>(buffer), length);
    copy[0] = static_cast<char>(~copy[0]);
    return write(fd, copy.data(), length);
  }
  return write(fd, buffer, length);
}

struct Callbacks {
  std::mutex mutex;
  std::vector<piImgCallBackIn> calls;
  int stopAtKind = -1;
  uint16_t answerVersion = 1;
};
Callbacks& callbacks() {
  static Callbacks c;
  return c;
}
void recordingCallback(piImgCallBackIn* in, piImgCallBackOut* out) {
  Callbacks& c = callbacks();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.calls.push_back(*in);
  out->stVersion = c.answerVersion;
  out->abort = in->cbType == c.stopAtKind ? 1 : 0;
}
std::vector<piImgCallBackIn> callbacksOfKind(int32_t kind) {
  std::lock_guard<std::mutex> lock(callbacks().mutex);
  std::vector<piImgCallBackIn> out;
  for (const piImgCallBackIn& c : callbacks().calls)
    if (c.cbType == kind) out.push_back(c);
  return out;
}

constexpr dsStruct64_t kLeader{0, 500};

class RestoreCase : public volume_test::VolumeCase {
 protected:
  void SetUp() override {
    fake_api::reset();
    volume::resetSeams();
    {
      std::lock_guard<std::mutex> lock(writeLog().mutex);
      writeLog().writes.clear();
      writeLog().corruptAt = writeLog().fullAt = 0;
    }
    {
      std::lock_guard<std::mutex> lock(callbacks().mutex);
      callbacks().calls.clear();
      callbacks().stopAtKind = -1;
      callbacks().answerVersion = 1;
    }
    volume_test::InitRecord record(&messages_);
    record.init.trImageDetail = 1;
    ASSERT_EQ(record.run(), 0);
    handle_ = open();
    ASSERT_NE(handle_, 0u);
    ctrl_ = imgCtrlObj(handle_);
    ASSERT_NE(ctrl_, nullptr);
    in_ = std::make_unique<piImgGetIn>();
    memset(in_.get(), 0, sizeof(piImgGetIn));
    in_->stVersion = 4;
    in_->handle = handle_;
    strcpy(in_->srcFsName, "/dev/vol1");
    strcpy(in_->destFsName, "/dev/vol1");
    in_->objIdHi = kLeader.hi;
    in_->objIdLo = kLeader.lo;
    in_->cbKind = kImgCbRestore;
    in_->progressInterval = 1;
    in_->writeSize = 8192;
    volume::seams().writeCall = loggingWrite;
  }
  void TearDown() override {
    volume::resetSeams();
    VolumeCase::TearDown();
  }

  // Opens a fresh destination file as the handle's file.
  void openDestination(size_t size = 0) {
    dest_ = dir_.file("dest");
    int fd = ::open(dest_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    if (size != 0) {
      ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    }
    ctrl_->fileHandle.fd = fd;
    ctrl_->fileHandle.openFlags = volume::kOpenReadWrite;
  }
  void closeDestination() {
    if (ctrl_->fileHandle.fd > 0) ::close(ctrl_->fileHandle.fd);
    ctrl_->fileHandle.fd = 0;
  }
  // A used-block list of the extents, owned by the case.
  DmUsedBlkList* list(const Pairs& extents) {
    DmUsedBlkList* head = nullptr;
    DmUsedBlkList** tail = &head;
    for (const auto& e : extents) {
      *tail = DiskMapper::allocUsedBlockList(&messages_, e.first, e.second);
      tail = &(*tail)->next;
    }
    lists_.push_back(head);
    return head;
  }
  ~RestoreCase() override {
    for (DmUsedBlkList* l : lists_) DiskMapper::freeUsedBlockList(&messages_, l);
  }
  // Stores the object of the type as a member of the leader's group.
  void member(uint8_t type, uint32_t id, const std::string& data, const std::string& info = "",
              uint64_t estimate = 0) {
    dsStruct64_t objId = fake_api::storeObject(id, data);
    fake_api::addMember(kLeader, type, objId, info, estimate);
  }
  // Moves the volume data object (type 16) of the stream onto the file.
  int16_t moveData(const std::string& stream, DmUsedBlkList* extents, piImgCallBack_t callback = nullptr) {
    member(VLT_OBJ_IMAGE_VOL_DATA, 16, stream, "", stream.size());
    lvAttrib src{}, dst{};
    src.usedBlocks = extents;
    piImgGetOut out{};
    int16_t rc = LbGetDataObj(in_.get(), &out, ctrl_, callback, &src, &dst, VLT_OBJ_IMAGE_VOL_DATA);
    closeDestination();
    return rc;
  }
  std::vector<std::pair<int64_t, size_t>> writes() {
    std::lock_guard<std::mutex> lock(writeLog().mutex);
    return writeLog().writes;
  }

  MessageRecorder messages_;
  uint32_t handle_ = 0;
  CtrlObject* ctrl_ = nullptr;
  std::unique_ptr<piImgGetIn> in_;
  core_test::TempDir dir_;
  std::string dest_;
  std::vector<DmUsedBlkList*> lists_;
};

}  // namespace

// ---- Skip counts over extent lists ------------------------------------------

TEST_F(RestoreCase, SkipCountsPassOverAndTrimTheExtentsBelowThem) {
  struct Row {
    Pairs extents;
    uint32_t skip;
    uint64_t discard;
    Pairs left;  // from the cursor on
  } rows[] = {
      {{{0, 16}}, 8, 8, {{8, 8}}},
      {{{0, 4}, {6, 6}}, 8, 6, {{8, 4}}},
      {{{0, 4}, {20, 10}}, 8, 4, {{20, 10}}},
      {{{0, 4}}, 8, 4, {}},
      {{{10, 4}}, 8, 0, {{10, 4}}},
  };
  for (const Row& row : rows) {
    DmUsedBlkList* cursor = list(row.extents);
    uint64_t discard = 99;
    AdjustSkipBlkWithUsedBlk(&cursor, row.skip, &discard);
    EXPECT_EQ(discard, row.discard) << row.skip;
    EXPECT_EQ(listed(cursor), row.left) << row.skip;
  }
  DmUsedBlkList* cursor = list({{0, 4}});
  uint64_t discard = 7;
  AdjustSkipBlkWithUsedBlk(&cursor, 0, &discard);
  EXPECT_EQ(discard, 7u);
  EXPECT_EQ(listed(cursor), (Pairs{{0, 4}}));
}

// ---- The data path ------------------------------------------------------------

TEST_F(RestoreCase, ABufferFillingAnExtentExactlyIsFollowedBySeekToTheNext) {
  openDestination();
  const std::string stream = pattern(48 * 512);
  ASSERT_EQ(moveData(stream, list({{0, 16}, {100, 32}})), 0);
  const std::string file = readFile(dest_);
  ASSERT_EQ(file.size(), 132u * 512);
  EXPECT_TRUE(same(file.substr(0, 8192), stream.substr(0, 8192)));
  EXPECT_TRUE(same(file.substr(8192, 51200 - 8192), std::string(51200 - 8192, '\0')));
  EXPECT_TRUE(same(file.substr(51200), stream.substr(8192)));
  auto w = writes();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], (std::pair<int64_t, size_t>{0, 8192}));
  EXPECT_EQ(w[1], (std::pair<int64_t, size_t>{51200, 8192}));
  EXPECT_EQ(w[2], (std::pair<int64_t, size_t>{59392, 8192}));
  EXPECT_TRUE(fake_api::traced("LbGetDataObj(): Restore Case 3"));
}

TEST_F(RestoreCase, ABufferSpanningTwoExtentsIsWrittenInTwoPiecesFromOneDataCall) {
  openDestination();
  in_->writeSize = 16384;
  const std::string stream = pattern(16384);
  ASSERT_EQ(moveData(stream, list({{0, 8}, {40, 24}})), 0);
  auto w = writes();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], (std::pair<int64_t, size_t>{0, 4096}));
  EXPECT_EQ(w[1], (std::pair<int64_t, size_t>{40 * 512, 12288}));
  const std::string file = readFile(dest_);
  EXPECT_TRUE(same(file.substr(0, 4096), stream.substr(0, 4096)));
  EXPECT_TRUE(same(file.substr(40 * 512), stream.substr(4096)));
  EXPECT_TRUE(fake_api::traced("LbGetDataObj(): Restore Case 1"));
  // One data call held both pieces; the second only ends the object.
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  EXPECT_EQ(fake_api::state().getDataLengths.size(), 2u);
}

TEST_F(RestoreCase, WithoutAListTheStreamIsWrittenFromTheStart) {
  openDestination();
  const std::string stream = pattern(20000);
  ASSERT_EQ(moveData(stream, nullptr), 0);
  EXPECT_TRUE(same(readFile(dest_), stream));
  EXPECT_EQ(writes().front().first, 0);
}

TEST_F(RestoreCase, SkippedBlocksOfTheFirstExtentAreDiscardedFromTheStream) {
  openDestination();
  ctrl_->srcBlkToSkip = ctrl_->dstBlkToSkip = 8;
  const std::string stream = pattern(16 * 512);
  ASSERT_EQ(moveData(stream, list({{0, 16}})), 0);
  auto w = writes();
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w[0].first, 4096);
  const std::string file = readFile(dest_);
  EXPECT_TRUE(same(file.substr(0, 4096), std::string(4096, '\0')));
  EXPECT_TRUE(same(file.substr(4096), stream.substr(4096)));
}

TEST_F(RestoreCase, DataPastTheLastExtentFailsUnlessItEndsTheLastBuffer) {
  struct Row {
    size_t surplus;
    int16_t rc;
  } rows[] = {{8192 + 100, 4103}, {100, 0}};
  for (const Row& row : rows) {
    fake_api::reset();
    openDestination();
    const std::string stream = pattern(16 * 512 + row.surplus);
    EXPECT_EQ(moveData(stream, list({{0, 16}})), row.rc) << row.surplus;
    EXPECT_TRUE(same(readFile(dest_).substr(0, 8192), stream.substr(0, 8192)));
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    EXPECT_EQ(fake_api::state().endGetDataExs, 1) << row.surplus;
  }
}

TEST_F(RestoreCase, AStreamEndingBeforeItsExtentsAreFilledIsAFailure) {
  openDestination();
  const std::string stream = pattern(20 * 512);
  EXPECT_EQ(moveData(stream, list({{0, 16}, {100, 32}})), 4103);
  bool logged = false;
  for (const std::string& line : messages_.logged())
    logged = logged || line.find("ended before its extents were filled") != std::string::npos;
  EXPECT_TRUE(logged);
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  EXPECT_EQ(fake_api::state().endGetDataExs, 1);
}

TEST_F(RestoreCase, VerifyReportsTheFirstDifferenceOnceAndEveryDifferingRange) {
  openDestination();
  in_->restoreOptions = 1;  // verify
  {
    std::lock_guard<std::mutex> lock(writeLog().mutex);
    writeLog().corruptAt = 2;
  }
  const std::string stream = pattern(48 * 512);
  ASSERT_EQ(moveData(stream, list({{0, 16}, {100, 32}})), 0);
  auto first = messages_.numbered(volume::kMsgVerifyMismatch);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].inserts[0], "/dev/vol1");
  auto ranges = messages_.numbered(volume::kMsgVerifyRange);
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].inserts, (std::vector<std::string>{"/dev/vol1", "0", "100", "0", "115"}));
}

TEST_F(RestoreCase, VerifyOfCleanWritesSaysNothing) {
  openDestination();
  in_->restoreOptions = 1;
  const std::string stream = pattern(48 * 512);
  ASSERT_EQ(moveData(stream, list({{0, 16}, {100, 32}})), 0);
  EXPECT_TRUE(messages_.numbered(volume::kMsgVerifyMismatch).empty());
  EXPECT_TRUE(messages_.numbered(volume::kMsgVerifyRange).empty());
  EXPECT_TRUE(same(readFile(dest_).substr(51200), stream.substr(8192)));
}

void slowFill(uint64_t offset, char* out, uint32_t length) {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (uint32_t i = 0; i < length; ++i) out[i] = static_cast<char>(offset + i);
}

TEST_F(RestoreCase, AStopAnsweredAtAProgressReportEndsTheGetAndGives101) {
  openDestination();
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    fake_api::StoredObject object;
    object.id = dsStruct64_t{0, 16};
    object.size = 8192ull * 1000;  // 20 s of data calls at most
    object.fill = slowFill;
    fake_api::state().stored.push_back(object);
  }
  fake_api::addMember(kLeader, VLT_OBJ_IMAGE_VOL_DATA, dsStruct64_t{0, 16}, "", 8192ull * 1000);
  callbacks().stopAtKind = volume::kCbProgress;
  lvAttrib src{}, dst{};
  piImgGetOut out{};
  EXPECT_EQ(LbGetDataObj(in_.get(), &out, ctrl_, recordingCallback, &src, &dst, VLT_OBJ_IMAGE_VOL_DATA), 101);
  closeDestination();
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  EXPECT_EQ(fake_api::state().endGetDataExs, 1);
  EXPECT_EQ(fake_api::state().endGetObjs, 1);
  EXPECT_LT(fake_api::state().getDataLengths.size(), 1000u);
}

TEST_F(RestoreCase, AFullDestinationGives4175AndEndsTheGet) {
  openDestination();
  {
    std::lock_guard<std::mutex> lock(writeLog().mutex);
    writeLog().fullAt = 2;
  }
  EXPECT_EQ(moveData(pattern(48 * 512), list({{0, 16}, {100, 32}})), 4175);
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  EXPECT_EQ(fake_api::state().endGetDataExs, 1);
  EXPECT_EQ(fake_api::state().beginGets.size(), 1u);
}

TEST_F(RestoreCase, AFailedDataCallIsRetriedOnceFromTheStart) {
  struct Row {
    std::vector<int> failing;
    int16_t rc;
    size_t begins;
  } rows[] = {{{2}, 0, 2}, {{2, 4}, 54, 2}};
  for (const Row& row : rows) {
    fake_api::reset();
    openDestination();
    for (int n : row.failing) fake_api::failAt("getData", n, 54);
    const std::string stream = pattern(48 * 512);
    EXPECT_EQ(moveData(stream, list({{0, 16}, {100, 32}})), row.rc);
    if (row.rc == 0) {
      EXPECT_TRUE(same(readFile(dest_).substr(51200), stream.substr(8192)));
    }
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    EXPECT_EQ(fake_api::state().beginGets.size(), row.begins);
  }
  EXPECT_FALSE(messages_.numbered(volume::kMsgRetrying).empty());
}

TEST_F(RestoreCase, ACodeThatIsNotRetriedEndsTheObjectAtOnce) {
  openDestination();
  fake_api::failAt("getData", 1, 41);
  EXPECT_EQ(moveData(pattern(8192), nullptr), 41);
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  EXPECT_EQ(fake_api::state().beginGets.size(), 1u);
}

TEST_F(RestoreCase, TheDataPathReportsStartProgressAndLanFreeBytes) {
  openDestination();
  fake_api::state().endGetOut.totalLFBytesRecv = dsStruct64_t{0, 777};
  in_->cbData = reinterpret_cast<void*>(0x1234);
  const std::string stream = pattern(20000);
  ASSERT_EQ(moveData(stream, nullptr, recordingCallback), 0);
  auto start = callbacksOfKind(volume::kReportStart);
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].objectSize, 20000u);
  EXPECT_EQ(start[0].value, reinterpret_cast<void*>(0x1234));
  auto lanFree = callbacksOfKind(volume::kReportObjectTotals);
  ASSERT_EQ(lanFree.size(), 1u);
  EXPECT_EQ(lanFree[0].bytes1, 777u);
  uint64_t progress = 0;
  for (const piImgCallBackIn& c : callbacksOfKind(volume::kCbProgress))
    progress += (uint64_t{c.bytesProcessedHi} << 32) | c.bytesProcessedLo;
  EXPECT_EQ(progress, 20000u);
}

// ---- Look-up and extent lists -------------------------------------------------

TEST_F(RestoreCase, TheMemberQueryNamesTheLeaderTypeAndBackupSet) {
  in_->tocSetToken = 7;
  in_->fsID = 9;
  member(VLT_OBJ_IMAGE_VOL_DATA, 16, "x", "", 0x100000002ull);
  dsStruct64_t id{0, 0};
  ASSERT_EQ(QueryForObj(in_.get(), ctrl_, VLT_OBJ_IMAGE_VOL_DATA, &id, nullptr, nullptr), 0);
  EXPECT_EQ(id.lo, 16u);
  EXPECT_EQ(ctrl_->volDataSizeEstimate, 0x100000002ull);
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  const auto& q = fake_api::state().groupQueries.back();
  EXPECT_EQ(q.type, 9u);
  EXPECT_EQ(q.stVersion, 2);
  EXPECT_EQ(q.groupType, 2);
  EXPECT_EQ(q.leaderId.lo, kLeader.lo);
  EXPECT_EQ(q.objType, VLT_OBJ_IMAGE_VOL_DATA);
  EXPECT_EQ(fake_api::state().endQueries, 1);
}

TEST_F(RestoreCase, ExtentListsOutcomes) {
  Pairs three;
  for (uint64_t i = 0; i < 3000; ++i) three.emplace_back(i * 10, 5);
  Pairs full;
  for (uint64_t i = 0; i < 1024; ++i) full.emplace_back(i * 4, 2);
  struct Row {
    const char* name;
    Pairs extents;
    uint8_t storedVersion;
    uint32_t piece;
    int cutRecords;  // records left out of the data
    int16_t rc;
    size_t recordCalls;  // data calls after the head; 0: not checked
  } rows[] = {
      {"3000 records", three, 1, 0, 0, 0, 3},
      {"a full buffer then 121", full, 1, 0, 0, 0, 2},
      {"pieces of 7", three, 1, 7, 0, 0, 0},
      {"fewer records", three, 1, 0, 2, 4103, 0},
      {"stored version 2", three, 2, 0, 0, 4103, 0},
  };
  for (const Row& row : rows) {
    fake_api::reset();
    ExtentObject object = extentObject(row.extents, row.storedVersion);
    std::string data = object.data.substr(0, object.data.size() - row.cutRecords * volume::kExtRecordSize);
    member(VLT_OBJ_IMAGE_VOL_EXTENTS, 15, data, object.info);
    fake_api::state().getPiece = row.piece;
    DmUsedBlkList* got = nullptr;
    EXPECT_EQ(GetExtObj(in_.get(), ctrl_, VLT_OBJ_IMAGE_VOL_EXTENTS, nullptr, &got), row.rc) << row.name;
    if (row.rc == 0) {
      EXPECT_EQ(listed(got), row.extents) << row.name;
    }
    DiskMapper::freeUsedBlockList(&messages_, got);
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    const auto& lengths = fake_api::state().getDataLengths;
    if (row.storedVersion != 1) {
      EXPECT_TRUE(lengths.empty()) << row.name;
      EXPECT_TRUE(fake_api::state().beginGets.empty()) << row.name;
      continue;
    }
    ASSERT_FALSE(lengths.empty()) << row.name;
    EXPECT_EQ(lengths[0], 30u) << row.name;
    for (size_t i = 1; i < lengths.size(); ++i) EXPECT_LE(lengths[i], 16384u) << row.name;
    if (row.recordCalls != 0) {
      EXPECT_EQ(lengths.size() - 1, row.recordCalls) << row.name;
    }
  }
}

TEST_F(RestoreCase, AMissingExtentsObjectIs2) {
  member(VLT_OBJ_IMAGE_VOL_EXTENTS, 15, "", "");
  DmUsedBlkList* got = nullptr;
  EXPECT_EQ(GetExtObj(in_.get(), ctrl_, VLT_OBJ_IMAGE_OBF_EXTENTS, nullptr, &got), 2);
  EXPECT_EQ(got, nullptr);
}

TEST_F(RestoreCase, AnExtentTransferFailingOnceListsEachExtentOnce) {
  Pairs extents;
  for (uint64_t i = 0; i < 2000; ++i) extents.emplace_back(i * 3, 1);
  ExtentObject object = extentObject(extents);
  member(VLT_OBJ_IMAGE_VOL_EXTENTS, 15, object.data, object.info);
  fake_api::failAt("getData", 3, 54);  // the second record call
  DmUsedBlkList* got = nullptr;
  ASSERT_EQ(GetExtObj(in_.get(), ctrl_, VLT_OBJ_IMAGE_VOL_EXTENTS, nullptr, &got), 0);
  EXPECT_EQ(listed(got), extents);
  DiskMapper::freeUsedBlockList(&messages_, got);
  EXPECT_EQ(messages_.numbered(volume::kMsgRetrying).size(), 1u);
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  EXPECT_EQ(fake_api::state().beginGets.size(), 2u);
}

TEST_F(RestoreCase, DifferingHeadsAreNotRetried) {
  ExtentObject object = extentObject({{0, 8}, {16, 8}});
  ExtentObject other = extentObject({{0, 8}, {16, 8}, {40, 8}});
  member(VLT_OBJ_IMAGE_VOL_EXTENTS, 15, other.data, object.info);
  DmUsedBlkList* got = nullptr;
  EXPECT_EQ(GetExtObj(in_.get(), ctrl_, VLT_OBJ_IMAGE_VOL_EXTENTS, nullptr, &got), 4103);
  EXPECT_EQ(messages_.numbered(volume::kMsgNoRetry).size(), 1u);
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  EXPECT_EQ(fake_api::state().beginGets.size(), 1u);
}

TEST_F(RestoreCase, CloseGetGivesTheEndObjectCodeOrTheAbortReason) {
  fake_api::state().endGetOut.reason = 55;
  fake_api::failAt("endGetDataEx", 1, 2302);
  kvdEndGetDataExOut_t out{};
  EXPECT_EQ(CloseGet(ctrl_->apiHandle, "test", &out), 55);
  EXPECT_EQ(out.reason, 55);
  fake_api::state().endGetObjRc = 33;
  EXPECT_EQ(CloseGet(ctrl_->apiHandle, "test", nullptr), 33);
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  EXPECT_EQ(fake_api::state().endGetDataExs, 2);  // still ended after a failed end of object
}

// ---- The driver -----------------------------------------------------------------

class DriverCase : public RestoreCase {
 protected:
  void SetUp() override {
    RestoreCase::SetUp();
    destPath_ = dir_.file("image.out");
    in_->destFileName = destPath_.data();
    in_->writeSize = 16384;
  }
  // The image's information: its size, raw or not, its type.
  void image(uint64_t size, uint32_t isRaw = 1, uint32_t fsType = 0) {
    ImgObjInfo info{};
    info.version = volume::kImgObjInfoVersion;
    info.volSize = dsStruct64_t{static_cast<uint32_t>(size >> 32), static_cast<uint32_t>(size)};
    info.isRaw = isRaw;
    info.fsType = fsType;
    nfImgObjInfo nf{};
    GetNFImgObjInfo(&info, &nf);
    memcpy(in_->objInfo, nf.bytes, sizeof nf.bytes);
    in_->objInfoLen = sizeof nf.bytes;
  }
  // An image of one object (type 6) stored as the leader.
  std::string single(size_t size) {
    image(size);
    std::string stream = pattern(size, 3);
    fake_api::storeObject(kLeader.lo, stream);
    return stream;
  }
  // A grouped image: the volume's extents and data, the OBF members when given.
  void grouped(uint64_t size, const Pairs& extents, const std::string& data, const Pairs& obf = {},
               const std::string& obfData = "") {
    image(size);
    in_->trailingFlag = 1;
    ExtentObject vol = extentObject(extents);
    member(VLT_OBJ_IMAGE_VOL_EXTENTS, 15, vol.data, vol.info);
    member(VLT_OBJ_IMAGE_VOL_DATA, 16, data, "", data.size());
    if (!obf.empty()) {
      ExtentObject o = extentObject(obf);
      obiData_ = o.data;
      member(VLT_OBJ_IMAGE_OBF_EXTENTS, 17, o.data, o.info);
      member(VLT_OBJ_IMAGE_OBF_DATA, 18, obfData, "", obfData.size());
    }
  }
  int16_t get(piImgCallBack_t callback = nullptr) {
    piImgGetOut out{};
    return piImgGet(in_.get(), &out, callback);
  }
  size_t serverCalls() {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    return fake_api::state().beginQueries.size() + fake_api::state().beginGets.size();
  }

  std::string destPath_;
  std::string obiData_;
};

TEST_F(DriverCase, RequestsOfANewerVersionOrWithoutAHandleAreRefusedFirst) {
  const std::string stream = single(8192);
  struct Row {
    uint16_t version;
    uint32_t handle;
    int16_t rc;
  } rows[] = {{5, handle_, 4105}, {4, 0, 4106}, {4, 77, 4106}, {4, handle_, 0}};
  for (const Row& row : rows) {
    in_->stVersion = row.version;
    in_->handle = row.handle;
    EXPECT_EQ(get(), row.rc) << row.version << " " << row.handle;
    if (row.rc != 0) {
      EXPECT_EQ(serverCalls(), 0u);
    }
  }
  EXPECT_TRUE(same(readFile(destPath_), stream));
}

TEST_F(DriverCase, AnImageOfOneObjectIsRestoredIntoAFileMadeFullSizeFirst) {
  const std::string stream = single(64 * 1024 + 512);
  ASSERT_EQ(get(), 0);
  EXPECT_TRUE(same(readFile(destPath_), stream));
  struct stat st{};
  ASSERT_EQ(stat(destPath_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400u);
  auto w = writes();
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w[0], (std::pair<int64_t, size_t>{static_cast<int64_t>(stream.size()) - 1, 1}));
  // Nothing was queried for an image of one object.
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  EXPECT_TRUE(fake_api::state().beginQueries.empty());
  EXPECT_EQ(fake_api::state().getObjIds.front().lo, kLeader.lo);
}

TEST_F(DriverCase, AGroupedImageWithoutObfRestoresItsExtents) {
  const std::string data = pattern(40 * 512, 5);
  grouped(200 * 512, {{0, 8}, {100, 32}}, data);
  ASSERT_EQ(get(), 0);
  const std::string file = readFile(destPath_);
  ASSERT_EQ(file.size(), 200u * 512);
  EXPECT_TRUE(same(file.substr(0, 4096), data.substr(0, 4096)));
  EXPECT_TRUE(same(file.substr(4096, 92 * 512), std::string(92 * 512, '\0')));
  EXPECT_TRUE(same(file.substr(100 * 512, 32 * 512), data.substr(4096)));
  EXPECT_TRUE(fake_api::traced("piImgGet(): No OBF found for image, ok"));
}

// The image backup's two-extent image of a 5 GiB volume: 1 MiB at its
// start and 1 MiB past 4 GiB. Restored into a file it equals the volume (a
// sparse file of the same two runs): the second extent lands past 4 GiB,
// where a 32-bit offset would put it at 1 MiB, the file is full size before
// the first write of data, and the gap between the extents stays a hole.
TEST_F(DriverCase, AFiveGiBImageOfTwoExtentsRestoresIntoAFileEqualToTheVolume) {
  constexpr uint64_t kMiB = 1 << 20, kGiB = uint64_t{1} << 30;
  constexpr uint64_t kSize = 5 * kGiB, kSecond = 4 * kGiB + kMiB;
  const std::string first = pattern(kMiB, 1), second = pattern(kMiB, 2);
  const std::string source = dir_.file("volume.img");
  {
    int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kSize)), 0);
    ASSERT_EQ(pwrite(fd, first.data(), kMiB, 0), static_cast<ssize_t>(kMiB));
    ASSERT_EQ(pwrite(fd, second.data(), kMiB, static_cast<off_t>(kSecond)), static_cast<ssize_t>(kMiB));
    ::close(fd);
  }
  grouped(kSize, {{0, kMiB / 512}, {kSecond / 512, kMiB / 512}}, first + second);
  ASSERT_EQ(get(), 0);
  struct stat st {};
  ASSERT_EQ(stat(destPath_.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), kSize);
  EXPECT_EQ(st.st_mode & 07777, 0400u);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 64 * kMiB) << "the gap is never written";
  auto w = writes();
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w[0], (std::pair<int64_t, size_t>{static_cast<int64_t>(kSize) - 1, 1}));
  EXPECT_EQ(system(("cmp " + source + " " + destPath_ + " >/dev/null 2>&1").c_str()), 0);
}

TEST_F(DriverCase, ObfDataIsWrittenOverTheVolumeAtItsExtents) {
  const std::string data = pattern(40 * 512, 5);
  const std::string obf = pattern(3 * 512, 9);
  grouped(200 * 512, {{0, 8}, {100, 32}}, data, {{2, 2}, {120, 1}}, obf);
  ASSERT_EQ(get(), 0);
  std::string expected(200 * 512, '\0');
  expected.replace(0, 4096, data.substr(0, 4096));
  expected.replace(100 * 512, 32 * 512, data.substr(4096));
  expected.replace(2 * 512, 1024, obf.substr(0, 1024));
  expected.replace(120 * 512, 512, obf.substr(1024));
  EXPECT_TRUE(same(readFile(destPath_), expected));
}

class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& path) {
    char* here = getcwd(nullptr, 0);
    old_ = here != nullptr ? here : "/";
    free(here);
    EXPECT_EQ(chdir(path.c_str()), 0);
  }
  ~WorkingDirectory() { EXPECT_EQ(chdir(old_.c_str()), 0); }

 private:
  std::string old_;
};

TEST_F(DriverCase, TheObfSwitchWritesBothObjectsIntoFilesAndNotOnTheVolume) {
  const std::string data = pattern(40 * 512, 5);
  const std::string obf = pattern(3 * 512, 9);
  grouped(200 * 512, {{0, 8}, {100, 32}}, data, {{2, 2}, {120, 1}}, obf);
  in_->writeObjToFile = 1;
  WorkingDirectory cwd(dir_.path());
  ASSERT_EQ(get(), 0);
  EXPECT_TRUE(same(readFile(dir_.file("obi.kvd")), obiData_));
  EXPECT_TRUE(same(readFile(dir_.file("obd.kvd")), obf));
  const std::string file = readFile(destPath_);
  EXPECT_TRUE(same(file.substr(0, 4096), data.substr(0, 4096)));
  EXPECT_TRUE(same(file.substr(120 * 512, 512), data.substr(4096 + 20 * 512, 512)));
}

TEST_F(DriverCase, APlantedLinkForAnObfFileFailsTheRestore) {
  grouped(200 * 512, {{0, 8}}, pattern(8 * 512), {{2, 2}}, pattern(1024));
  in_->writeObjToFile = 1;
  const std::string target = dir_.file("elsewhere");
  std::ofstream(target) << "keep";
  ASSERT_EQ(symlink(target.c_str(), dir_.file("obi.kvd").c_str()), 0);
  WorkingDirectory cwd(dir_.path());
  EXPECT_NE(get(), 0);
  EXPECT_EQ(readFile(target), "keep");
}

TEST_F(DriverCase, SkippedBlocksAtTheStartAreLeftUntouched) {
  const std::string stream = single(32 * 512);
  in_->skipBlocks = 1;
  in_->skipBlockCount = 16;
  ASSERT_EQ(get(), 0);
  const std::string file = readFile(destPath_);
  ASSERT_EQ(file.size(), stream.size());
  EXPECT_TRUE(same(file.substr(0, 8192), std::string(8192, '\0')));
  EXPECT_TRUE(same(file.substr(8192), stream.substr(8192)));
  EXPECT_EQ(ctrl_->srcBlkToSkip, 16u);
  EXPECT_EQ(ctrl_->dstBlkToSkip, 16u);
}

// Raw volumes: files standing for /dev nodes.
class RawDriverCase : public DriverCase {
 protected:
  void SetUp() override {
    DriverCase::SetUp();
    hostFixture_ = std::make_unique<volume_test::HostFixture>();
    volume::seams().writeCall = loggingWrite;
    in_->destFileName = nullptr;
    strcpy(in_->destFsName, "/dev/vol2");
  }
  void TearDown() override {
    hostFixture_.reset();
    DriverCase::TearDown();
  }
  std::unique_ptr<volume_test::HostFixture> hostFixture_;
};

TEST_F(RawDriverCase, DestinationSizesDecideTheQuestionAndTheOutcome) {
  constexpr size_t kSize = 16 * 512;
  struct Row {
    const char* what;
    size_t destSize;
    bool callback;
    int stopAt;
    uint16_t answerVersion;
    int16_t rc;
    size_t questions;
    bool written;
  } rows[] = {
      {"same size", kSize, true, -1, 1, 0, 0, true},
      {"larger, go on", kSize * 2, true, -1, 1, 0, 1, true},
      {"larger, stop", kSize * 2, true, volume::kCbLargerDest, 1, 101, 1, false},
      {"larger, no callback", kSize * 2, false, -1, 1, 4186, 0, false},
      {"larger, newer answer", kSize * 2, true, -1, 2, 4150, 1, false},
      {"smaller", kSize / 2, true, -1, 1, 4184, 0, false},
  };
  for (const Row& row : rows) {
    fake_api::reset();
    {
      std::lock_guard<std::mutex> lock(callbacks().mutex);
      callbacks().calls.clear();
      callbacks().stopAtKind = row.stopAt;
      callbacks().answerVersion = row.answerVersion;
    }
    const std::string device = hostFixture_->device("vol2", static_cast<off_t>(row.destSize));
    const std::string stream = single(kSize);
    EXPECT_EQ(get(row.callback ? recordingCallback : nullptr), row.rc) << row.what;
    auto questions = callbacksOfKind(volume::kCbLargerDest);
    EXPECT_EQ(questions.size(), row.questions) << row.what;
    if (!questions.empty()) {
      EXPECT_EQ((uint64_t{questions[0].bytesProcessedHi} << 32) | questions[0].bytesProcessedLo, kSize)
          << row.what;
    }
    const std::string file = readFile(device);
    EXPECT_EQ(file.substr(0, kSize) == stream, row.written) << row.what;
  }
}

TEST_F(DriverCase, AFailingRemountAfterACompleteRestoreIs4130) {
  volume_test::HostFixture host;
  volume::seams().writeCall = loggingWrite;
  const std::string mp = host.directory("mnt");
  const std::string device = host.device("vol3", 16 * 512);
  host.mounts("/dev/vol3 " + mp + " ext4 rw 0 0\n");
  in_->destFileName = nullptr;
  strcpy(in_->destFsName, mp.c_str());
  const std::string stream = pattern(16 * 512, 3);
  image(16 * 512, 0, volume::kFsTypeExt4);
  fake_api::storeObject(kLeader.lo, stream);
  {
    std::lock_guard<std::mutex> lock(volume_test::recorded().mutex);
    volume_test::recorded().failWord = "mount";
  }
  EXPECT_EQ(get(), 4130);
  EXPECT_TRUE(same(readFile(device), stream));
  // The handle is only open again: its end neither closes nor mounts.
  EXPECT_EQ(ctrl_->opKind, volume::kOpOpened);
  EXPECT_EQ(ctrl_->fileHandle.fd, 0);
  EXPECT_EQ(close(handle_), 0);
  auto commands = host.commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].rfind("umount", 0), 0u);
  EXPECT_EQ(commands[1].rfind("mount", 0), 0u);
}
