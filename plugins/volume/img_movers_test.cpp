// The producer and consumer threads over real and sparse files, started as
// the object sender starts them: the bytes kvdSendData receives against
// the file, the ring order, reads by extents, read faults through the read
// hook, the snapshot status and termination, and the progress reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "plugins/volume/disk_mapper.h"
#include "plugins/volume/img_control.h"
#include "plugins/volume/img_movers.h"
#include "plugins/volume/img_return_codes.h"
#include "plugins/volume/img_utilities.h"
#include "plugins/volume/img_volume.h"
#include "plugins/volume/testing/mover_test_support.h"
#include "plugins/volume/testing/volume_test_support.h"
#include "plugins/volume/volume_seams.h"

namespace {

using mover_test::runSend;
using volume_test::VolumeCase;
using volume_test::waitFor;

// Bytes that do not repeat with any buffer size the cases use.
std::string pattern(size_t size) {
  // The seed is fixed, so a shorter pattern is a prefix of a longer one and reruns give the same
  // bytes. Each byte is bits 16 to 23 of the generator, whose low bits alone repeat quickly; taken
  // there, the sequence repeats after 16777216 bytes, far beyond the largest volume here, 2622464
  // bytes. A swapped, lost or doubled buffer therefore shows up in the comparison.
  std::string bytes(size, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(x >> 16);
  }
  return bytes;
}

// ---- Hooks -------------------------------------------------------------------

struct ReadRecord {
  // The file position before the call. A failed call is recorded too, so a repeat appears as two
  // entries with equal offset and length.
  off_t offset;
  size_t length;
};
// Shared between the test's thread and the producer thread, which calls the hook; the mutex covers
// the list and the counter. The two "wait" fields use 0 for off, which works because the first
// call is number 1.
struct ReadHook {
  std::mutex mutex;
  std::vector<ReadRecord> reads;
  std::set<int> failAt;  // read calls (1 the first) that fail with EIO
  int calls = 0;
  int blockAt = 0;       // this call waits until the consumer is done
  int sendFirstAt = 0;   // this call waits until the consumer is in its first send
  // Atomic because the consumer's thread polls it without taking the mutex.
  std::atomic<bool> blocked{false};
  CtrlObject* ctrl = nullptr;
};
ReadHook& readHook() {
  static ReadHook h;
  return h;
}

// Stands in for read() through the seam and can delay, fail or park a chosen call. The steps have
// an order: the wait for the first send comes before the failure, so one call can do both, as call
// 10 does in the test of the fifth failure. A call listed in failAt returns before the blockAt
// wait.
ssize_t hookedRead(int fd, void* buffer, size_t length) {
  ReadHook& h = readHook();
  int call;
  {
    // The lock is held for the count and released before any wait; holding it while waiting would
    // stall a test or a thread that needs the hook's state.
    std::lock_guard<std::mutex> lock(h.mutex);
    call = ++h.calls;
  }
  if (call == h.sendFirstAt)
    waitFor([] {
      std::lock_guard<std::mutex> lock(fake_api::stateMutex());
      return fake_api::state().sendCalls >= 1;
    });
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    h.reads.push_back({lseek(fd, 0, SEEK_CUR), length});
    // The failure returns without touching the file, so its position stays where it was and a
    // repeat finds the same offset.
    if (h.failAt.count(call) != 0) {
      errno = EIO;
      return -1;
    }
  }
  if (call == h.blockAt) {
    // Raised before the wait: the send hook of the snapshot test waits for this flag while this
    // call waits for the consumer, and setting it afterwards would leave both waiting for each
    // other.
    h.blocked.store(true);
    waitFor([&] { return h.ctrl->consumerDone.load() == 1; });
  }
  return read(fd, buffer, length);
}

// The hooks run before a send are plain functions that receive just the call number, so they reach
// the control object of the running case through this pointer, which SetUp renews.
CtrlObject* hookCtrl = nullptr;

// Gives each case an open handle, its control object and a filled-in send request, with the read
// hook installed but inactive. A case then sets the buffer size, creates its file with volumeOf,
// arranges faults through script or the read hook, and calls runSend, which returns both threads'
// results.
class MoverCase : public VolumeCase {
 protected:
  void SetUp() override {
    VolumeCase::SetUp();
    unsetenv(volume::kStatusVariable);
    mover_test::resetScript();
    initialise();
    handle = open();
    ctrl = imgCtrlObj(handle);
    ASSERT_NE(ctrl, nullptr);
    hookCtrl = ctrl;
    {
      // The hook's state is static and outlives a case, so faults and counts left by the previous
      // one must go before a thread reads again.
      ReadHook& h = readHook();
      std::lock_guard<std::mutex> lock(h.mutex);
      h.reads.clear();
      h.failAt.clear();
      h.calls = 0;
      h.blockAt = 0;
      h.sendFirstAt = 0;
      h.blocked.store(false);
      h.ctrl = ctrl;
    }
    volume::resetSeams();
    // Must follow resetSeams, which would otherwise remove the hook again.
    volume::seams().readCall = hookedRead;
    in.stVersion = 4;
    in.handle = handle;
    in.readSize = 262144;
    // The addresses of cbTag and imageTag serve as marks that the reports are expected to hand
    // back unchanged. imageTag is an int behind a cast, so nothing in the mover path may read it
    // as an imageObject_t.
    in.cbData = &cbTag;
    in.cbKind = 0;
    in.progressInterval = 1;
    in.imageObj = reinterpret_cast<imageObject_t*>(&imageTag);
    data.imgHandle = handle;
    data.sendIn = &in;
    data.sendOut = &out;
    data.callback = mover_test::recordingCallback;
    data.fileHandle = &file;
    data.volAttr = &attr;
  }
  void TearDown() override {
    // The handle starts zeroed, so descriptor 0 counts as "not opened" here; cases that fail
    // before volumeOf have nothing to close.
    if (file.fd > 0) psClose(&file);
    volume::resetSeams();
    // The clock, the environment variable and the terminating flag are global to the process; left
    // set, they would change the reports or end the threads of the next case.
    volume::setMonotonicSeconds(nullptr);
    unsetenv(volume::kStatusVariable);
    terminating.store(0);
    VolumeCase::TearDown();
  }

  // A file of the pattern's bytes, opened as the volume.
  std::string volumeOf(size_t size, const std::string& name = "volume") {
    contents = pattern(size);
    std::string path = dir.file(name);
    // The stream is a temporary destroyed at the end of this statement, so the bytes are written
    // out before psOpen opens the same path.
    std::ofstream(path, std::ios::binary) << contents;
    snprintf(attr.devName, sizeof attr.devName, "%s", path.c_str());
    // The size is split into high and low 32-bit halves: 2622464 gives {0, 2622464}. Cases that
    // want another size than the file's overwrite this after the call.
    attr.volSize = dsStruct64_t{static_cast<uint32_t>(uint64_t{size} >> 32),
                                static_cast<uint32_t>(size)};
    file.openFlags = 0;
    EXPECT_EQ(psOpen(path.c_str(), &file, 0, 0), 0);
    return path;
  }
  std::string sent() {
    // Returns a copy made under the lock, because the consumer thread appends to the same state.
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    return fake_api::state().sent;
  }
  std::vector<uint32_t> lengths() {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    return fake_api::state().sendLengths;
  }
  template <typename F>
  void script(F change) {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    change(fake_api::state());
  }

  core_test::TempDir dir;
  std::string contents;
  uint32_t handle = 0;
  CtrlObject* ctrl = nullptr;
  piImgSendIn in{};
  piImgSendOut out{};
  ImgThreadData data{};
  ImgFileHandle file{};
  lvAttrib attr{};
  int cbTag = 0;
  int imageTag = 0;
};

// ---- The device producer --------------------------------------------------------

void holdUntilTheProducerIsDone(int call) {
  if (call == 1) waitFor([] { return hookCtrl->producerDone.load() == 1; });
}


TEST_F(MoverCase, AVolumeWithoutExtentsIsSentWholeInRingOrderAndTheEndIsNeverSent) {
  volumeOf(2621440 + 1024);
  mover_test::SendResult r = runSend(ctrl, &data, ProduceDataFromDev);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.producerRc, 0);
  EXPECT_EQ(r.consumerRc, 0);
  // 2621440 is ten times 262144, so ten full buffers and one of 1024 bytes are expected, one more
  // than the ring holds.
  std::vector<uint32_t> want(10, 262144);
  want.push_back(1024);
  EXPECT_EQ(lengths(), want) << "the end-of-data buffer is never sent";
  EXPECT_TRUE(sent() == contents);
  std::vector<int> order;
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    // Turns each sent pointer into its slot number in the ring. A pointer outside the ring adds
    // nothing, so it would make the order too short and fail the comparison.
    for (const char* p : fake_api::state().sendPointers)
      for (int i = 0; i < 10; ++i)
        if (reinterpret_cast<const unsigned char*>(p) == r.ring[i]) order.push_back(i);
  }
  // Filling starts at slot 1, not 0, and wraps after 9; the eleventh buffer reuses slot 1.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1}));
}

TEST_F(MoverCase, AVolumeOfFewerThanTenBuffersNeverHoldsTheProducer) {
  in.readSize = 4096;
  // Eight full buffers and one of 5 bytes. The first send waits for the producer's end, so a
  // producer that had to wait for a free buffer would be stuck with the consumer.
  volumeOf(8 * 4096 + 5);
  script([](fake_api::State& s) { s.beforeSend = holdUntilTheProducerIsDone; });
  mover_test::SendResult r = runSend(ctrl, &data, ProduceDataFromDev);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.producerRc, 0);
  EXPECT_EQ(r.consumerRc, 0);
  EXPECT_EQ(lengths().size(), 9u);
  EXPECT_TRUE(sent() == contents) << "buffers filled before the producer ended are all sent";
  EXPECT_FALSE(fake_api::traced("imgProdThreadWait()"));
}

std::atomic<bool> sawProducerWaiting{false};
// The flag is set when the wait has seen producerWaiting at 1, so a wait that gave up cannot pass
// for success. It is global and is cleared before the run.
void holdUntilTheProducerWaits(int call) {
  if (call == 1 && waitFor([] { return hookCtrl->producerWaiting.load() == 1; }))
    sawProducerWaiting.store(true);
}

TEST_F(MoverCase, ASlowSendHoldsTheProducerAtTenFullBuffersAndTheBytesStayExact) {
  in.readSize = 4096;
  // 41 buffers against a ring of ten: with the first send held, the producer must run out of
  // buffers and later resume without overwriting one still to be sent.
  volumeOf(40 * 4096 + 100);
  sawProducerWaiting.store(false);
  script([](fake_api::State& s) { s.beforeSend = holdUntilTheProducerWaits; });
  mover_test::SendResult r = runSend(ctrl, &data, ProduceDataFromDev);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.producerRc, 0);
  EXPECT_EQ(r.consumerRc, 0);
  EXPECT_TRUE(sawProducerWaiting.load()) << "ten full buffers hold the producer";
  EXPECT_EQ(lengths().size(), 41u);
  EXPECT_TRUE(sent() == contents);
}

struct ExtentCase {
  const char* what;
  uint64_t volumeSize;  // what the attributes say; the file is 1 MiB
  // Byte offset and length of what should be sent, in order, worked out by hand from the list,
  // whose entries count blocks of 512 bytes: {100, 32} is offset 51200, length 16384.
  std::vector<std::pair<size_t, size_t>> wantRanges;
  std::vector<DmUsedBlkList> list;  // linked up by the case
};

TEST_F(MoverCase, AVolumeIsReadExtentByExtentAndNoReadCrossesAnExtent) {
  // In the second row the volume size is 12288: the first extent uses 8192, which leaves 4096 of
  // the second extent's 16384 bytes. In the third row the empty entries at blocks 7 and 50 must
  // neither send data nor end the list.
  ExtentCase cases[] = {
      {"the whole list", 1 << 20, {{0, 8192}, {51200, 16384}}, {{0, 16, nullptr}, {100, 32, nullptr}}},
      {"a volume remainder used up before the list", 8192 + 4096, {{0, 8192}, {51200, 4096}},
       {{0, 16, nullptr}, {100, 32, nullptr}}},
      {"extents of no blocks are passed over", 1 << 20, {{0, 8192}, {51200, 16384}},
       {{7, 0, nullptr}, {0, 16, nullptr}, {50, 0, nullptr}, {100, 32, nullptr}}},
  };
  for (ExtentCase& c : cases) {
    fake_api::reset();
    if (file.fd > 0) psClose(&file);
    {
      std::lock_guard<std::mutex> lock(readHook().mutex);
      readHook().reads.clear();
    }
    in.readSize = 8192;
    volumeOf(1 << 20);
    // Replaces the size volumeOf stored, which is that of the 1 MiB file, so that the second row
    // can end inside an extent.
    attr.volSize = dsStruct64_t{0, static_cast<uint32_t>(c.volumeSize)};
    // The links are made here, once the vectors are in their final place; pointers taken while the
    // table was being built would point at temporary elements.
    for (size_t i = 0; i + 1 < c.list.size(); ++i) c.list[i].next = &c.list[i + 1];
    attr.usedBlocks = &c.list[0];
    mover_test::SendResult r = runSend(ctrl, &data, ProduceDataFromDev);
    // The list belongs to a local table, so the attributes must not keep pointing at it after the
    // run.
    attr.usedBlocks = nullptr;
    ASSERT_TRUE(r.finished) << c.what;
    EXPECT_EQ(r.producerRc, 0) << c.what;
    EXPECT_EQ(r.consumerRc, 0) << c.what;
    std::string want;
    for (auto [from, n] : c.wantRanges) want += contents.substr(from, n);
    EXPECT_TRUE(sent() == want) << c.what << ": " << sent().size() << " bytes";
    std::lock_guard<std::mutex> lock(readHook().mutex);
    for (const ReadRecord& read : readHook().reads) {
      // A read of no bytes cannot cross an extent, wherever the file position stands.
      if (read.length == 0) continue;
      bool inside = (read.offset >= 0 && read.offset + read.length <= 8192) ||
                    (read.offset >= 51200 && read.offset + read.length <= 51200 + 16384);
      EXPECT_TRUE(inside) << c.what << ": a read at " << read.offset << " of " << read.length;
    }
  }
}

TEST_F(MoverCase, ASparseVolumeSendsItsHolesAsZeros) {
  in.readSize = 8192;
  std::string path = dir.file("sparse");
  {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Extends the file to 1 MiB without writing, so everything except the 16384 bytes put at 51200
    // is a hole.
    ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
    std::string chunk = pattern(16384);
    ASSERT_EQ(pwrite(fd, chunk.data(), chunk.size(), 51200), 16384);
    ::close(fd);
    // Here contents is the expected stream, not the file: the first extent lies in the hole and
    // gives 8192 zeros, then comes the chunk from block 100.
    contents = std::string(8192, '\0') + chunk;
  }
  snprintf(attr.devName, sizeof attr.devName, "%s", path.c_str());
  attr.volSize = dsStruct64_t{0, 1 << 20};
  ASSERT_EQ(psOpen(path.c_str(), &file, 0, 0), 0);
  DmUsedBlkList second{100, 32, nullptr};
  DmUsedBlkList first{0, 16, &second};
  attr.usedBlocks = &first;
  mover_test::SendResult r = runSend(ctrl, &data, ProduceDataFromDev);
  attr.usedBlocks = nullptr;
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.producerRc, 0);
  EXPECT_EQ(r.consumerRc, 0);
  EXPECT_TRUE(sent() == contents);
}

TEST_F(MoverCase, FourFailedReadsAreRepeatedInPlaceAndTheFifthEndsTheRunWith4161) {
  in.readSize = 4096;
  {
    std::lock_guard<std::mutex> lock(readHook().mutex);
    // Calls 2, 4, 6 and 8 fail and the calls between succeed, so the failures fall at four
    // different offsets, one short of the limit.
    readHook().failAt = {2, 4, 6, 8};
  }
  volumeOf(12 * 4096);
  mover_test::SendResult r = runSend(ctrl, &data, ProduceDataFromDev);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.producerRc, 0);
  EXPECT_EQ(r.consumerRc, 0);
  EXPECT_TRUE(sent() == contents) << "each failed read is repeated at the same offset";
  {
    std::lock_guard<std::mutex> lock(readHook().mutex);
    const std::vector<ReadRecord>& reads = readHook().reads;
    ASSERT_GE(reads.size(), 3u);
    // Entry 1 is the failed second call and entry 2 its repeat.
    EXPECT_EQ(reads[1].offset, reads[2].offset);
    EXPECT_EQ(reads[1].length, reads[2].length);
  }

  // The count is kept over the run: a fifth failure anywhere ends it.
  fake_api::reset();
  psClose(&file);
  {
    std::lock_guard<std::mutex> lock(readHook().mutex);
    readHook().failAt = {2, 4, 6, 8, 10};
    // Call 10 is the fifth failure. It is delayed until the first send has begun; otherwise the
    // consumer could learn of the error before sending anything and the expected 4096 bytes would
    // depend on timing.
    readHook().sendFirstAt = 10;
    // failAt counts calls from the hook's start, so the counter must restart for the second run.
    readHook().calls = 0;
  }
  volumeOf(12 * 4096);
  script([](fake_api::State& s) { s.beforeSend = holdUntilTheProducerIsDone; });
  r = runSend(ctrl, &data, ProduceDataFromDev);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.producerRc, 4161);
  EXPECT_EQ(r.consumerRc, 0) << "the producer's error is not the consumer's";
  // Calls 1, 3, 5, 7 and 9 filled five buffers before call 10 failed. The first was already being
  // sent; the other four are dropped once the consumer sees the producer's error.
  EXPECT_TRUE(sent() == contents.substr(0, 4096)) << "the filled buffers after the first stay unsent";
  EXPECT_TRUE(fake_api::traced("ProduceDataFromDev():  psGetBuffer()  read system call failed.  rc = 4161"));
  EXPECT_TRUE(fake_api::traced("Consumer stopped due to prod error: Producer rc = 4161"));
}

// ---- The OBD producer -------------------------------------------------------------

TEST_F(MoverCase, TheObdFileIsSentWhole) {
  in.readSize = 65536;
  std::string path = volumeOf(200000, "snapshot.obd");
  snprintf(ctrl->obdFileName, sizeof ctrl->obdFileName, "%s", path.c_str());
  ctrl->obdFileSize = 200000;
  mover_test::SendResult r = runSend(ctrl, &data, ProduceDataFromOBD);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.producerRc, 0);
  EXPECT_EQ(r.consumerRc, 0);
  // 200000 is 3 times 65536 plus 3392.
  EXPECT_EQ(lengths(), (std::vector<uint32_t>{65536, 65536, 65536, 3392}));
  EXPECT_TRUE(sent() == contents);
  EXPECT_TRUE(fake_api::traced("ProduceDataFromOBD(): Reading from the OBD done."));
}

TEST_F(MoverCase, TheObdProducersStartChecksEndItWithoutPostingTheConsumer) {
  std::string path = volumeOf(8192, "snapshot.obd");
  ImgFileHandle probe{};
  // The code for a file that cannot be opened is taken from psOpen itself, so the row below checks
  // that the producer passes it on unchanged.
  int missingRc = psOpen(dir.file("missing.obd").c_str(), &probe, 0, 0);
  ASSERT_NE(missingRc, 0);
  struct Row {
    const char* what;
    int32_t bufferSize;
    std::string name;
    uint64_t size;
    int16_t want;
  };
  const Row rows[] = {
      {"buffer size 0", 0, path, 8192, 4106},
      {"an empty name", 4096, "", 8192, 4170},
      {"size 0", 4096, path, 0, 4170},
      {"an unopenable file", 4096, dir.file("missing.obd"), 8192, static_cast<int16_t>(missingRc)},
  };
  for (const Row& r : rows) {
    fake_api::reset();
    // The request keeps a valid buffer size while the row's own value goes to runSend, so in the
    // first row 4106 comes from the producer's check and the consumer still ends with 0.
    in.readSize = 4096;
    snprintf(ctrl->obdFileName, sizeof ctrl->obdFileName, "%s", r.name.c_str());
    // The recorded size is tested apart from the file: in the third row the file has 8192 bytes,
    // yet a size of 0 gives 4170.
    ctrl->obdFileSize = r.size;
    mover_test::SendResult result = runSend(ctrl, &data, ProduceDataFromOBD, r.bufferSize);
    ASSERT_TRUE(result.finished) << r.what;
    EXPECT_EQ(result.producerRc, r.want) << r.what;
    EXPECT_EQ(result.consumerRc, 0) << r.what;
    EXPECT_FALSE(fake_api::traced("imgPostToConThread(): Posting to conThreadCb")) << r.what;
    EXPECT_TRUE(lengths().empty()) << r.what;
  }

  // A failed read of the OBD file is not repeated.
  fake_api::reset();
  {
    std::lock_guard<std::mutex> lock(readHook().mutex);
    readHook().failAt = {1};
    readHook().calls = 0;
  }
  snprintf(ctrl->obdFileName, sizeof ctrl->obdFileName, "%s", path.c_str());
  ctrl->obdFileSize = 8192;
  mover_test::SendResult result = runSend(ctrl, &data, ProduceDataFromOBD);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.producerRc, 4161);
  EXPECT_EQ(result.consumerRc, 0);
  std::lock_guard<std::mutex> lock(readHook().mutex);
  // A single call shows that the first failure ends this producer, unlike the device producer,
  // which goes on until its fifth.
  EXPECT_EQ(readHook().calls, 1);
}

// ---- Snapshot status and termination ----------------------------------------------

void setSnapshotErrorOnceTheProducerIsInItsThirdRead(int call) {
  if (call != 1) return;
  waitFor([] { return readHook().blocked.load(); });
  hookCtrl->snapStatus->snapRc = 18;
  hookCtrl->snapStatus->status = 5;
}

TEST_F(MoverCase, ASnapshotErrorEndsBothThreadsWithItsMappedCode) {
  in.readSize = 4096;
  volumeOf(5 * 4096);
  // The third read returns once the consumer has ended. Without this the producer could read all
  // five buffers and finish with 0 before the error was set.
  readHook().blockAt = 3;
  script([](fake_api::State& s) { s.beforeSend = setSnapshotErrorOnceTheProducerIsInItsThirdRead; });
  mover_test::SendResult r = runSend(ctrl, &data, ProduceDataFromDev);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.producerRc, 4152);
  EXPECT_EQ(r.consumerRc, 4152);
  EXPECT_TRUE(sent() == contents.substr(0, 4096));
}

TEST_F(MoverCase, ASnapshotThatIsDoneLetsTheDataGoOn) {
  in.readSize = 4096;
  volumeOf(5 * 4096 + 7);
  ctrl->snapStatus->status = 2;
  ctrl->snapStatus->snapRc = 0;
  mover_test::SendResult r = runSend(ctrl, &data, ProduceDataFromDev);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.producerRc, 0);
  EXPECT_EQ(r.consumerRc, 0);
  EXPECT_TRUE(sent() == contents);
}

TEST_F(MoverCase, ATerminatingPlugInEndsBothThreadsWithMinusOne) {
  in.readSize = 4096;
  volumeOf(5 * 4096);
  terminating.store(1);
  mover_test::SendResult r = runSend(ctrl, &data, ProduceDataFromDev);
  // Cleared before the assertions, because a failing ASSERT leaves the test at once.
  terminating.store(0);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.producerRc, -1);
  EXPECT_EQ(r.consumerRc, -1);
  EXPECT_TRUE(lengths().empty());
  EXPECT_TRUE(mover_test::reports().empty()) << "no final report after termination";
}

// ---- The consumer and its reports --------------------------------------------------

TEST(ProgressSwitches, TheVariableTurnsTheReportsOnAndOff) {
  struct Row {
    const char* what;
    const char* value;  // null: unset
    std::vector<int> want;
  };
  // PROGRESS1 starts at character 302, beyond the 99 that are read, so its switch must stay 0.
  // These strings are named variables because the rows keep bare pointers into them.
  const std::string longValue = "PROGRESS2:" + std::string(290, 'x') + ":PROGRESS1";
  const std::string longToken = std::string(40, 'p') + ":LAST";
  // A 40-character token that begins with a known word: comparing a shortened copy or a prefix
  // would wrongly turn on the PROGRESS1 switch.
  const std::string progressToken = "PROGRESS1" + std::string(31, 'X') + ":PROGRESS2";
  // The rows show the places in the matrix: PROGRESS1 sets entry 1, PROGRESS2 entry 2 and LAST
  // entry 3, while entry 0 is 1 just for the unset variable. NONE clears what came before it and
  // stops the scan, so the PROGRESS2 after it has no effect.
  const Row rows[] = {
      {"unset", nullptr, {1, 1, 1, 0}},
      {"lower case", "progress2", {0, 0, 1, 0}},
      {"none ends the scan", "PROGRESS1:NONE:PROGRESS2", {0, 0, 0, 0}},
      {"both and last", "Progress1:last:progress2:other", {0, 1, 1, 1}},
      {"only the first 99 bytes are read", longValue.c_str(), {0, 0, 1, 0}},
      {"a token over 23 characters is passed over", longToken.c_str(), {0, 0, 0, 1}},
      {"a long token that starts like a word", progressToken.c_str(), {0, 0, 1, 0}},
  };
  for (const Row& r : rows) {
    if (r.value == nullptr)
      unsetenv(volume::kStatusVariable);
    else
      setenv(volume::kStatusVariable, r.value, 1);
    int matrix[4] = {0, 0, 0, 0};
    EXPECT_EQ(imgFillProgMatrix(matrix), 0) << r.what;
    EXPECT_EQ(std::vector<int>(matrix, matrix + 4), r.want) << r.what;
  }
  unsetenv(volume::kStatusVariable);
}

TEST_F(MoverCase, PeriodicAndFinalReportsFollowTheSwitches) {
  volume::setMonotonicSeconds(mover_test::steppingClock);
  struct Row {
    const char* what;
    const char* value;
    int periodic;
    int final;
  };
  // The volume below makes three buffers, and with the stepping clock each send is followed by a
  // periodic report, hence 3. PROGRESS2 alone leaves the final report and drops the periodic ones.
  const Row rows[] = {
      {"unset", nullptr, 3, 1},
      {"progress2", "progress2", 0, 1},
      {"PROGRESS1:NONE", "PROGRESS1:NONE", 0, 0},
  };
  for (const Row& r : rows) {
    fake_api::reset();
    mover_test::resetScript();
    if (file.fd > 0) psClose(&file);
    if (r.value == nullptr)
      unsetenv(volume::kStatusVariable);
    else
      setenv(volume::kStatusVariable, r.value, 1);
    in.readSize = 65536;
    volumeOf(2 * 65536 + 10);
    mover_test::SendResult result = runSend(ctrl, &data, ProduceDataFromDev);
    ASSERT_TRUE(result.finished) << r.what;
    EXPECT_EQ(result.consumerRc, 0) << r.what;
    std::vector<mover_test::Report> reports = mover_test::reports();
    int periodic = 0, final = 0;
    for (const mover_test::Report& rep : reports) {
      EXPECT_EQ(rep.value, &cbTag) << r.what;
      EXPECT_EQ(rep.kind, 0) << r.what;
      EXPECT_EQ(rep.image, in.imageObj) << r.what;
      EXPECT_EQ(rep.rc, 0) << r.what;
      EXPECT_EQ(rep.msgNum, 1112) << r.what;
      if (rep.type == 0) {
        ++periodic;
        EXPECT_EQ(rep.before, 0u) << r.what << ": not written in a periodic report";
      } else if (rep.type == 5) {
        ++final;
        // Nothing is compressed here, so both totals equal the volume's 131082 bytes.
        EXPECT_EQ(rep.before, contents.size()) << r.what;
        EXPECT_EQ(rep.after, contents.size()) << r.what;
      }
    }
    EXPECT_EQ(periodic, r.periodic) << r.what;
    EXPECT_EQ(final, r.final) << r.what;
    // Without a final report the list may be empty, as in the third row, and back() must not be
    // called on it.
    if (r.final == 1) {
      EXPECT_EQ(reports.back().type, 5) << r.what;
    }
  }
}

TEST_F(MoverCase, CompressedBlocksCountTheirSizeAfterAndBeforeCompression) {
  volume::setMonotonicSeconds(mover_test::steppingClock);
  volumeOf(2 * 262144);
  // Each 262144-byte block is reported as 100 bytes after compression, so the two periodic reports
  // count 100 each and the final one 200 after and 524288 before.
  script([](fake_api::State& s) { s.compressTo = 100; });
  mover_test::SendResult r = runSend(ctrl, &data, ProduceDataFromDev);
  ASSERT_TRUE(r.finished);
  std::vector<mover_test::Report> reports = mover_test::reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].type, 0);
  EXPECT_EQ(reports[0].sinceLast, 100u);
  EXPECT_EQ(reports[1].sinceLast, 100u) << "the count since the last report starts again";
  EXPECT_EQ(reports[2].type, 5);
  EXPECT_EQ(reports[2].before, 2u * 262144);
  EXPECT_EQ(reports[2].after, 200u);
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  for (uint16_t v : fake_api::state().sendVersions) EXPECT_EQ(v, 2);
}

TEST_F(MoverCase, AnAbortAtAPeriodicReportGives4151AndTheFinalReportIsStillMade) {
  volume::setMonotonicSeconds(mover_test::steppingClock);
  in.readSize = 4096;
  volumeOf(6 * 4096);
  {
    std::lock_guard<std::mutex> lock(mover_test::script().mutex);
    // Reports are counted from 0, so the second one answers with an abort. Two buffers have been
    // sent by then, and the final report makes the third entry.
    mover_test::script().abortAt = 1;
  }
  mover_test::SendResult r = runSend(ctrl, &data, ProduceDataFromDev);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.consumerRc, 4151);
  EXPECT_EQ(r.producerRc, 0) << "a consumer that stops stops the producer with 0";
  std::vector<mover_test::Report> reports = mover_test::reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[2].type, 5);
  // The first report reset the count; the second buffer added 4096, and the abort returned before
  // the next reset.
  EXPECT_EQ(reports[2].sinceLast, 4096u) << "an abort leaves the count since the last report";
  EXPECT_EQ(lengths().size(), 2u);
  EXPECT_TRUE(fake_api::traced("User aborted the operation."));
}

TEST_F(MoverCase, ANewerAnswerVersionIsTracedAndItsAbortWordIgnored) {
  volume::setMonotonicSeconds(mover_test::steppingClock);
  in.readSize = 4096;
  volumeOf(3 * 4096);
  {
    std::lock_guard<std::mutex> lock(mover_test::script().mutex);
    // The very first report asks for an abort, but with answer version 2 that word must not be
    // used, so the whole volume still arrives.
    mover_test::script().abortAt = 0;
    mover_test::script().answerVersion = 2;
  }
  mover_test::SendResult r = runSend(ctrl, &data, ProduceDataFromDev);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.consumerRc, 0);
  EXPECT_TRUE(sent() == contents);
  EXPECT_TRUE(fake_api::traced("Caller Struct version is higher than compiler time struct version."));
}

TEST_F(MoverCase, FailuresOfTheConsumerEndItWithTheirCode) {
  in.readSize = 4096;
  volumeOf(4 * 4096);
  script([](fake_api::State& s) {
    // The second send fails, so one buffer has arrived and the consumer returns the code of
    // kvdSendData unchanged.
    s.sendFailAt = 2;
    s.sendRc = 157;
  });
  mover_test::SendResult r = runSend(ctrl, &data, ProduceDataFromDev);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.consumerRc, 157);
  EXPECT_EQ(r.producerRc, 0);
  EXPECT_TRUE(sent() == contents.substr(0, 4096));

  // A periodic report without its callback data stops the consumer.
  fake_api::reset();
  psClose(&file);
  // The stepping clock makes a periodic report due; the missing callback data is noticed when that
  // report is made.
  volume::setMonotonicSeconds(mover_test::steppingClock);
  volumeOf(4 * 4096);
  in.cbData = nullptr;
  r = runSend(ctrl, &data, ProduceDataFromDev);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.consumerRc, 4106);
  EXPECT_TRUE(fake_api::traced("piImgSendInP->piImgCallBackDataP NULL."));

  // A request without a buffer size.
  fake_api::reset();
  // Restored so that the 4106 below can come just from the buffer size and not from the missing
  // callback data again.
  in.cbData = &cbTag;
  in.readSize = 0;
  // The ring gets real buffers of 4096 bytes while the request says 0, so it is the consumer's
  // check of the request that is tested.
  r = runSend(ctrl, &data, ProduceDataFromDev, 4096);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.consumerRc, 4106);
}

}  // namespace
