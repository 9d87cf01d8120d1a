// The image backup on the in-memory API over file-backed raw volumes: the
// objects of a grouped and an ungrouped image with their calls in order,
// the request checks, the retry frame, the groups left open, the remount
// and the sender's wait.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "plugins/volume/disk_mapper.h"
#include "plugins/volume/img_backup.h"
#include "plugins/volume/img_control.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_groups.h"
#include "plugins/volume/img_objects.h"
#include "plugins/volume/img_movers.h"
#include "plugins/volume/img_sender.h"
#include "plugins/volume/img_utilities.h"
#include "plugins/volume/volume_seams.h"
#include "plugins/volume/testing/fake_vltapi.h"
#include "plugins/volume/testing/volume_fixture.h"
#include "plugins/volume/testing/volume_test_support.h"

namespace {

// One callback as the test saw it. The fields are copied during the call, text included, so the
// checks do not depend on the sender's memory afterwards.
struct Seen {
  int32_t type;
  uint64_t size;
  uint64_t before, after, lanFree, progress;
  int16_t rc, msgNum;
  std::string text;
};

// The senders run on threads of their own, so the record of callbacks is written and read under
// this lock.
std::mutex seenMutex;
std::vector<Seen> seen;
int stopAtStamp = 0;
bool stopAtProgress = false;

void callback(piImgCallBackIn* in, piImgCallBackOut* out) {
  std::lock_guard<std::mutex> lock(seenMutex);
  // The two 32-bit halves of the processed bytes are joined here, so the tests can compare one
  // number.
  Seen s{in->cbType, in->objectSize, in->bytes1, in->bytes2, in->bytes3,
         (uint64_t{in->bytesProcessedHi} << 32) | in->bytesProcessedLo, in->rc, in->msgNum, ""};
  // The value pointer is read as text only for type 13, the messages, and only when it is set.
  if (in->cbType == 13 && in->value != nullptr) s.text = static_cast<const char*>(in->value);
  seen.push_back(s);
  // Written at each call, so a report goes on unless a test asked for a stop at this type.
  out->abort = in->cbType == 15 ? stopAtStamp : 0;
  if (in->cbType == 0 && stopAtProgress) out->abort = 1;
}

// Returns copies in order of arrival, so a test can walk them without holding the lock.
std::vector<Seen> seenOf(int32_t type) {
  std::lock_guard<std::mutex> lock(seenMutex);
  std::vector<Seen> out;
  for (const Seen& s : seen)
    if (s.type == type) out.push_back(s);
  return out;
}

// The order counts: several tests compare the whole sequence of message numbers.
std::vector<int16_t> messageNumbers() {
  std::vector<int16_t> out;
  for (const Seen& s : seenOf(13)) out.push_back(s.msgNum);
  return out;
}

uint64_t to64(dsStruct64_t v) { return (uint64_t{v.hi} << 32) | v.lo; }

std::vector<std::string> callNames() {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  std::vector<std::string> out;
  for (const auto& call : fake_api::state().txnCalls) out.push_back(call.name);
  return out;
}

int cbData = 1;
// Only the address matters: the tests hand it through the request and never read behind it.
imageObject_t* imageObject() { static char object[64]; return reinterpret_cast<imageObject_t*>(object); }

unsigned sleptSeconds = 0;
int sleeps = 0;
// Stands in for the real wait, so the remount tests finish at once and can count the waits and
// their seconds.
void recordSleep(unsigned seconds) {
  sleptSeconds += seconds;
  ++sleeps;
}

// Base of the backup tests: each starts with an empty callback record, no stops requested, a
// recorded sleep and one open handle.
class BackupCase : public volume_test::VolumeCase {
 protected:
  void SetUp() override {
    VolumeCase::SetUp();
    {
      std::lock_guard<std::mutex> lock(seenMutex);
      seen.clear();
    }
    stopAtStamp = 0;
    stopAtProgress = false;
    sleeps = 0;
    sleptSeconds = 0;
    // The seams are set before the handle is opened, so no test of this class can reach the real
    // sleep.
    volume::setBackupSleep(recordSleep);
    volume::resetSenderYields();
    initialise();
    handle = open();
    ASSERT_NE(handle, 0u);
  }
  void TearDown() override {
    // The seams are globals of the process; null puts the real functions back for the tests that
    // follow.
    volume::setBackupSleep(nullptr);
    volume::setSenderThreadCreate(nullptr);
    volume::setMonotonicSeconds(nullptr);
    VolumeCase::TearDown();
  }
  // A raw volume of random bytes standing for /dev/NAME.
  std::string volume(const std::string& name, size_t bytes) {
    std::string path = host.device(name, 0);
    std::string data(bytes, '\0');
    // The fixed seed gives the same bytes in each run, and data without a pattern shows up blocks
    // that were swapped or sent twice.
    std::mt19937 random(7);
    for (char& c : data) c = static_cast<char>(random());
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
    // Kept so that a test can compare what was sent with the whole volume.
    volumeData = data;
    return "/dev/" + name;
  }
  // A raw, non-static backup of the newest accepted version, without a snapshot: type 13 is the
  // provider value for none, as the fallback test shows. The progress interval of an hour keeps
  // periodic reports out of tests that do not ask for them.
  piImgSendIn request(const std::string& device) {
    piImgSendIn in{};
    in.stVersion = 4;
    in.handle = handle;
    in.objType = 6;
    in.isRaw = 1;
    snprintf(in.fsName, sizeof in.fsName, "%s", device.c_str());
    in.readSize = 256 * 1024;
    in.cbData = &cbData;
    in.imageObj = imageObject();
    in.progressInterval = 3600;
    in.snapType = 13;
    in.imageGapSize = 32;
    in.bUseCondition = 1;
    return in;
  }
  int16_t send(piImgSendIn& in) {
    // Cleared for each call, so that values from an earlier backup cannot satisfy a check.
    out = piImgSendOut{};
    return piImgSend(&in, &out, callback);
  }
  CtrlObject* ctrl() { return imgCtrlObj(handle); }

  volume_test::HostFixture host;
  uint32_t handle = 0;
  piImgSendOut out{};
  std::string volumeData;
};

constexpr size_t kMiB = 1024 * 1024;

TEST_F(BackupCase, AGroupedRawVolumeIsALeaderAnExtentListAndItsDataInOneGroup) {
  std::string device = volume("vol1", 64 * kMiB);
  {
    // This test checks lengths and the byte total only, so the 64 MiB need not be kept in memory.
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    fake_api::state().keepData = false;
  }
  piImgSendIn in = request(device);
  ASSERT_EQ(send(in), 0);
  EXPECT_EQ(out.stVersion, 2);
  EXPECT_EQ((uint64_t{out.volumeSizeHi} << 32) | out.volumeSizeLo, 64 * kMiB);

  // The search for groups left open: type 10, version 2, file space of the volume.
  std::vector<fake_api::GroupQueryCall> queries;
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    queries = fake_api::state().groupQueries;
  }
  // One search is enough here: it finds no open group, and nothing has to be deleted and searched
  // for again.
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].type, 10u);
  EXPECT_EQ(queries[0].stVersion, 2);
  EXPECT_EQ(queries[0].groupType, 2);
  EXPECT_EQ(queries[0].fsName, device);
  EXPECT_EQ(queries[0].objType, 6);

  // The first bind comes from PrepareSend; each object then binds again inside its own
  // transaction. The close updates the leader before and after the group transaction.
  std::vector<std::string> expected = {
      "bind",                                                                 // the class
      "beginTxn", "group", "bind", "sendObj", "endSendObj", "endTxnEx",      // the leader
      "beginTxn", "group", "bind", "sendObj", "endSendObjEx", "endTxnEx",    // extents
      "beginTxn", "group", "bind", "sendObj", "endSendObjEx", "endTxnEx",    // data
      "update", "beginTxn", "group", "endTxnEx", "update"};                  // the close
  EXPECT_EQ(callNames(), expected);

  std::vector<fake_api::TxnCall> groups = fake_api::callsNamed("group");
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].action, 2);
  EXPECT_EQ(groups[0].memberType, 1);
  EXPECT_EQ(groups[0].tag.size(), 19u);
  EXPECT_STREQ(groups[0].name_.ll, "/FULL");
  EXPECT_EQ(groups[1].action, 4);
  EXPECT_EQ(groups[1].memberType, 2);
  // 500 is the id the fake gave the leader object; the members must name it as their leader.
  EXPECT_EQ(groups[1].leaderId.lo, 500u);
  EXPECT_EQ(groups[2].action, 4);
  EXPECT_EQ(groups[3].action, 3);
  // The close must present the tag the group was opened with.
  EXPECT_EQ(groups[3].tag, groups[0].tag);

  std::vector<fake_api::TxnCall> objects = fake_api::callsNamed("sendObj");
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0].name_.objType, 6);
  EXPECT_STREQ(objects[0].name_.ll, "/FULL");
  // The leader carries no data, only the 92 bytes of object information, so its estimate is 0.
  EXPECT_EQ(to64(objects[0].attr.sizeEstimate), 0u);
  EXPECT_EQ(objects[0].objInfo.size(), 92u);
  EXPECT_EQ(objects[1].name_.objType, 15);
  EXPECT_STREQ(objects[1].name_.ll, "/VOL_EXTENTS");
  // 46 is the 30-byte header plus one 16-byte record, since the raw volume is a single extent.
  EXPECT_EQ(to64(objects[1].attr.sizeEstimate), 46u);
  EXPECT_EQ(objects[2].name_.objType, 16);
  EXPECT_EQ(to64(objects[2].attr.sizeEstimate), 64 * kMiB);

  std::vector<fake_api::TxnCall> updates = fake_api::callsNamed("update");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].updateAction, 4u);
  EXPECT_EQ(updates[1].updateAction, 2u);
  // Only the second update carries the final size, which is known once the members have been sent.
  EXPECT_EQ(to64(updates[1].attr.sizeEstimate), 64 * kMiB);
  EXPECT_STREQ(updates[1].name_.ll, "/FULL");

  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    const fake_api::State& s = fake_api::state();
    // The header and the one record, then the whole volume.
    ASSERT_GE(s.sendLengths.size(), 3u);
    EXPECT_EQ(s.sendLengths[0], 30u);
    EXPECT_EQ(s.sendLengths[1], 16u);
    // Extent list and volume data together; the leader adds no bytes.
    EXPECT_EQ(s.sentBytes, 46 + 64 * kMiB);
  }
  std::vector<Seen> starts = seenOf(8);
  // Three objects are sent but only the data object is announced, with the size of the volume.
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].size, 64 * kMiB);
  // An empty tag shows that the group was closed; closing the handle later then has no leader to
  // delete.
  EXPECT_EQ(ctrl()->groupTag[0], '\0');
  // The 46 bytes of the extent list are not in the total, because sendObjects replaces it before
  // the data.
  EXPECT_EQ(to64(ctrl()->groupSizeTotal), 64 * kMiB);
}

TEST_F(BackupCase, TheExtentListBytesAreTheHeaderAndRecordOfTheWholeVolume) {
  std::string device = volume("vol1", 2 * kMiB);
  // 2 MiB in blocks of 512 make the 4096 blocks of the single record.
  piImgSendIn in = request(device);
  ASSERT_EQ(send(in), 0);
  std::string sent;
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    sent = fake_api::state().sent;
  }
  // magic, version, length 46, one extent, blocks of 512, 16 reserved;
  // start 0, length 4096 blocks.
  const unsigned char golden[46] = {0xED, 0x01, 0, 0, 0, 46, 0, 0, 0, 1, 0, 0, 2, 0,
                                    0,    0,    0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0,
                                    0,    0,    0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0,
                                    0,    0,    0x10, 0};
  ASSERT_GE(sent.size(), 46u);
  EXPECT_EQ(std::string(sent, 0, 46), std::string(reinterpret_cast<const char*>(golden), 46));
  // The fake appends the bytes of successive objects, so the volume data follows directly after
  // the list's 46 bytes.
  EXPECT_EQ(sent.substr(46), volumeData);
  // The list's totals: 46 before compression.
  std::vector<Seen> totals = seenOf(14);
  // One report for the extent list and one for the data; the leader gives none.
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_EQ(totals[0].before, 46u);
  EXPECT_EQ(totals[0].after, 46u);
}

TEST_F(BackupCase, WithoutGroupsTheImageIsOneObjectOfTypeSixHoldingTheData) {
  std::string device = volume("vol1", 1 * kMiB);
  // With the server option off, sendObjects skips the leader, the extent list and the close, and
  // sends the data under the image's own type.
  ctrl()->serverOption = 0;
  piImgSendIn in = request(device);
  ASSERT_EQ(send(in), 0);
  std::vector<std::string> expected = {"bind", "beginTxn", "bind", "sendObj", "endSendObjEx",
                                       "endTxnEx"};
  EXPECT_EQ(callNames(), expected);
  std::vector<fake_api::TxnCall> objects = fake_api::callsNamed("sendObj");
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].name_.objType, 6);
  EXPECT_STREQ(objects[0].name_.ll, "/FULL");
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  EXPECT_EQ(fake_api::state().sent, volumeData);
}

TEST_F(BackupCase, RequestsOfANewerVersionOrABadHandleAreRefused) {
  std::string device = volume("vol1", 64 * 1024);
  // A handle that was valid once: its lookup must fail after the close, just like handle 0.
  uint32_t closed = open();
  ASSERT_EQ(close(closed), 0);
  struct Row {
    uint16_t version;
    uint32_t handle;
    int16_t rc;
  } rows[] = {{5, handle, 4105}, {4, 0, 4106}, {4, closed, 4106}};
  for (const Row& row : rows) {
    piImgSendIn in = request(device);
    in.stVersion = row.version;
    in.handle = row.handle;
    EXPECT_EQ(send(in), row.rc) << row.version << " " << row.handle;
    // The version of the answer is set before the checks and so is present in each refusal.
    EXPECT_EQ(out.stVersion, 2);
  }
  // Not even the class was bound, so the refusals came before the first API call.
  EXPECT_TRUE(callNames().empty());
  // The fixture's handle keeps its kind: none of the refused requests reached the preparation,
  // which would have made it a backup handle.
  EXPECT_EQ(ctrl()->opKind, 3);
}

TEST_F(BackupCase, AnEmptyClassComesBackBoundAndAFailedPreparationKeepsItsCode) {
  std::string device = volume("vol1", 64 * 1024);
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    fake_api::state().boundClass = "IMAGECLASS";
    fake_api::state().copyDest = "TAPEPOOL";
  }
  piImgSendIn in = request(device);
  ASSERT_EQ(send(in), 0);
  // The request's class was empty, so the bound one is written back into it; the copy destination
  // comes from the same answer.
  EXPECT_STREQ(in.mgmtClass, "IMAGECLASS");
  EXPECT_STREQ(in.copyDest, "TAPEPOOL");

  piImgSendIn missing = request("/dev/none");
  int16_t rc = send(missing);
  EXPECT_NE(rc, 0);
  // 4128 belongs to the trace text alone; the caller must get the code of the step that failed.
  EXPECT_NE(rc, 4128);
}

TEST_F(BackupCase, ASnapshotRequestOnThisPlatformFallsBackToAStaticBackup) {
  std::string device = volume("vol1", 64 * 1024);
  piImgSendIn in = request(device);
  // Provider 1 asks for a snapshot that this volume does not support.
  in.snapType = 1;
  ASSERT_EQ(send(in), 0);
  // 1213 says there is no snapshot, 1012 that the backup is static; the message naming a provider
  // must not appear.
  EXPECT_EQ(messageNumbers(), (std::vector<int16_t>{1213, 1012}));
  // The request said 1, so 13 here proves that the fallback cleared the provider.
  EXPECT_EQ(ctrl()->snapProvider, 13u);
  EXPECT_EQ(ctrl()->isStatic, 1u);
}

TEST_F(BackupCase, ARetryableFailureIsAnnouncedAndTheSecondAttemptSucceeds) {
  std::string device = volume("vol1", 64 * 1024);
  ctrl()->serverOption = 0;
  // The first sendObj call answers 2, the second goes through.
  fake_api::failAt("sendObj", 1, 2);  // not a code that forbids the retry
  piImgSendIn in = request(device);
  ASSERT_EQ(send(in), 0);
  std::vector<Seen> texts = seenOf(13);
  ASSERT_EQ(texts.size(), 3u);  // 1013, the API's text, 1424
  EXPECT_EQ(texts[1].msgNum, 1112);
  EXPECT_EQ(texts[1].text, "API code 2");
  EXPECT_EQ(texts[2].msgNum, 1424);
  std::vector<fake_api::TxnCall> ends = fake_api::callsNamed("endTxnEx");
  ASSERT_EQ(ends.size(), 2u);
  // The failed attempt ends its transaction with an abort vote of 2, the successful one with a
  // commit vote of 1.
  EXPECT_EQ(ends[0].vote, 2);
  EXPECT_EQ(ends[1].vote, 1);
}

TEST_F(BackupCase, CodesThatForbidARetryReturnAtOnce) {
  std::string device = volume("vol1", 64 * 1024);
  ctrl()->serverOption = 0;
  struct Row {
    int16_t code;
    // Both codes stop after one attempt, but only 18 also logs message 1425.
    bool message1425;
  } rows[] = {{41, false}, {18, true}};
  for (const Row& row : rows) {
    // Starts the fake's call counts afresh, so that "the first sendObj" means this row's first.
    fake_api::reset();
    fake_api::failAt("sendObj", 1, row.code);
    // The recorded messages pile up over the rows; only those from this position on belong to the
    // current one.
    size_t before = util.messages().size();
    piImgSendIn in = request(device);
    EXPECT_EQ(send(in), row.code);
    EXPECT_EQ(fake_api::callsNamed("sendObj").size(), 1u);
    bool saw = false;
    std::vector<volume_test::RecordingClientUtil::Message> messages = util.messages();
    for (size_t i = before; i < messages.size(); ++i) saw = saw || messages[i].msgNum == 1425;
    EXPECT_EQ(saw, row.message1425) << row.code;
  }
}

TEST_F(BackupCase, ADataObjectThatGrewUnderCompressionIsSentAgainUncompressed) {
  std::string device = volume("vol1", 64 * 1024);
  ctrl()->serverOption = 0;
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    // The first send of data answers 155, the code for an object that grew under compression.
    fake_api::state().sendRc = 155;
    fake_api::state().sendFailAt = 1;
  }
  // The second attempt's data goes through.
  struct Reset {
    static void after(int call) {
      // Turns the failure off from the second send call on, which belongs to the repeated attempt.
      if (call == 2) {
        std::lock_guard<std::mutex> lock(fake_api::stateMutex());
        fake_api::state().sendFailAt = 0;
      }
    }
  };
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    fake_api::state().beforeSend = Reset::after;
  }
  piImgSendIn in = request(device);
  in.compress = 1;
  ASSERT_EQ(send(in), 0);
  std::vector<fake_api::TxnCall> objects = fake_api::callsNamed("sendObj");
  ASSERT_EQ(objects.size(), 2u);
  // The first attempt keeps the requested compression (1); the repeat must switch it off (2).
  EXPECT_EQ(objects[0].attr.compressOverride, 1u);
  EXPECT_EQ(objects[1].attr.compressOverride, 2u);
}

TEST_F(BackupCase, ATransactionTheServerWillAbortIsEndedWithACommitVote) {
  std::string device = volume("vol1", 64 * 1024);
  ctrl()->serverOption = 0;
  // Both attempts get 157 from sendObj, and both transaction ends get 2302, so the result has to
  // come from the abort reason.
  fake_api::failAt("sendObj", 1, 157);
  fake_api::failAt("sendObj", 2, 157);
  fake_api::failAt("endTxnEx", 1, 2302);
  fake_api::failAt("endTxnEx", 2, 2302);
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    fake_api::state().abortReason = 13;
  }
  piImgSendIn in = request(device);
  // The caller receives the server's reason, 13, and neither 157 nor 2302.
  EXPECT_EQ(send(in), 13);
  std::vector<fake_api::TxnCall> ends = fake_api::callsNamed("endTxnEx");
  ASSERT_EQ(ends.size(), 2u);
  // The vote is to commit although the object failed, unlike the abort vote after other failures.
  EXPECT_EQ(ends[0].vote, 1);
}

// Each reading is one second later than the last, so a progress interval of 1 is over by the next
// reading, without real waiting. The counter is atomic because the senders' threads may read it.
time_t steppingSeconds() {
  static std::atomic<time_t> now{1000};
  return now.fetch_add(1);
}

TEST_F(BackupCase, AUserStopAbortsTheDataAndGives101WithTheTotalsStillReported) {
  std::string device = volume("vol1", 4 * kMiB);
  ctrl()->serverOption = 0;
  volume::setMonotonicSeconds(steppingSeconds);
  // The callback answers the first progress report with a stop.
  stopAtProgress = true;
  piImgSendIn in = request(device);
  in.progressInterval = 1;
  // Blocks of 64 KiB divide the 4 MiB into 64 sends, which leaves room for a progress report
  // before the data ends.
  in.readSize = 64 * 1024;
  EXPECT_EQ(send(in), 101);
  std::vector<fake_api::TxnCall> ends = fake_api::callsNamed("endTxnEx");
  ASSERT_EQ(ends.size(), 1u) << "no retry";
  // The transaction is ended with an abort vote, so no part of the data stays on the server.
  EXPECT_EQ(ends[0].vote, 2);
  EXPECT_EQ(seenOf(14).size(), 1u);
}

TEST_F(BackupCase, AReadFailureOfTheProducerIsAbortedWithItsCodeAndNotRetried) {
  std::string device = volume("vol1", 1 * kMiB);
  ctrl()->serverOption = 0;
  // Static because the lambda is handed over as a plain function pointer and cannot capture; it is
  // set to 0 again in case the test is repeated.
  static std::atomic<int> reads;
  reads = 0;
  volume::seams().readCall = [](int fd, void* buffer, size_t length) -> ssize_t {
    // Fails just as many reads as the producer tries for one block. Later reads succeed, so a
    // second attempt at the object would have worked: the final 4161 shows that none was made.
    if (reads.fetch_add(1) < volume::kReadAttempts) {
      errno = EIO;
      return -1;
    }
    return read(fd, buffer, length);
  };
  piImgSendIn in = request(device);
  int16_t rc = send(in);
  // Restored before the checks, so that a failing one cannot leave the broken read behind.
  volume::seams().readCall = nullptr;
  EXPECT_EQ(rc, 4161);
  std::vector<fake_api::TxnCall> ends = fake_api::callsNamed("endTxnEx");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].vote, 2);
  bool saw = false;
  for (const auto& m : util.messages()) saw = saw || (m.msgNum == 1425 && m.insert == device);
  // The message names the device, not just the code.
  EXPECT_TRUE(saw);
}

TEST_F(BackupCase, AConsumerThatCannotStartGives4157AfterTheProducerStopped) {
  std::string device = volume("vol1", 4 * kMiB);
  ctrl()->serverOption = 0;
  static int creations;
  creations = 0;
  volume::setSenderThreadCreate([](pthread_t& id, vltBool_t detached, psImgThreadRoutine_t routine,
                                   void* argument) {
    // The producer is created first and the consumer second; only the second creation fails.
    if (++creations == 2) return 11;
    return psImgThreadCreate(id, detached, routine, argument);
  });
  piImgSendIn in = request(device);
  EXPECT_EQ(send(in), 4157);
  // The producer was already running when the consumer failed, so it must have ended before the
  // call returned, as it uses the control object.
  EXPECT_EQ(ctrl()->producerDone.load(), 1u);
  std::vector<fake_api::TxnCall> ends = fake_api::callsNamed("endTxnEx");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].vote, 2);
}

TEST_F(BackupCase, AnExtentListOfTwoExtentsIsSentAsBlocksOfThirtyAndThirtyTwoBytes) {
  std::string device = volume("vol1", 64 * 1024);
  // Built by hand and passed straight to SendExtObj, without a whole backup around it.
  DmUsedBlkList second{100, 20, nullptr};
  DmUsedBlkList first{0, 16, &second};
  piImgSendIn in = request(device);
  CtrlObject* c = ctrl();
  // Starts from 10 to show that the list's bytes are added: 30 for the header and 2 x 16 for the
  // records make 62, and the total becomes 72.
  c->groupSizeTotal = dsStruct64_t{0, 10};
  ASSERT_EQ(SendExtObj(c, &in, &out, callback, &first, VLT_OBJ_IMAGE_VOL_EXTENTS), 0);
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  // The header is one send, and both records go together in the second.
  EXPECT_EQ(fake_api::state().sendLengths, (std::vector<uint32_t>{30, 32}));
  EXPECT_EQ(to64(c->groupSizeTotal), 72u);
  std::vector<Seen> totals = seenOf(14);
  ASSERT_EQ(totals.size(), 1u);
  EXPECT_EQ(totals[0].before, 62u);
  std::vector<Seen> progress = seenOf(0);
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].progress, 62u);
}

TEST_F(BackupCase, AnEmptyObiFileIsRefusedUnopened) {
  CtrlObject* c = ctrl();
  piImgSendIn in = request("/dev/vol1");
  uint64_t sent = 0;
  // First a name with size 0, then a size without a name: either one missing is enough for the
  // refusal.
  snprintf(c->obiFileName, sizeof c->obiFileName, "%s", "/nonexistent/obi");
  c->obiFileSize = 0;
  EXPECT_EQ(SendOBI(c, &in, &sent), 4170);
  c->obiFileName[0] = '\0';
  c->obiFileSize = 10;
  EXPECT_EQ(SendOBI(c, &in, &sent), 4170);
  // The count of sent bytes is left alone by both refusals.
  EXPECT_EQ(sent, 0u);
}

// An open group record of the file space with the high-level name.
fake_api::QueryAnswer openGroup(const char* hl, uint32_t id, uint32_t open = 1) {
  // Builds one answer of the group search: a group leader with the given name and id, marked open
  // unless the caller passes 0.
  fake_api::QueryAnswer answer{};
  answer.rc = 2200;
  snprintf(answer.backup.objName.hl, sizeof answer.backup.objName.hl, "%s", hl);
  answer.backup.objId = dsStruct64_t{0, id};
  answer.backup.bIsOpenGroup = open;
  return answer;
}

TEST_F(BackupCase, GroupsLeftOpenOfThisImageAreDeletedOnePerSearchAndOthersStay) {
  std::string device = volume("vol1", 64 * 1024);
  piImgSendIn in = request(device);
  snprintf(in.virtualFsName, sizeof in.virtualFsName, "%s", "/data");
  // /data2's group in progress, two of /data left open, one closed.
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    auto& answers = fake_api::state().answers;
    snprintf(in.fsName, sizeof in.fsName, "%s", device.c_str());
    std::string own = device + "/KVDImage-SUN";
    // The name /dev/vol12 begins with /dev/vol1, so a comparison of the beginning alone would
    // delete another volume's group. The second search adds an own group that is already closed,
    // 73, which must stay as well.
    answers = {openGroup("/dev/vol12/KVDImage-SUN", 71), openGroup(own.c_str(), 72),
               // the second search
               openGroup("/dev/vol12/KVDImage-SUN", 71), openGroup(own.c_str(), 73, 0),
               openGroup(own.c_str(), 74)};
  }
  ASSERT_EQ(send(in), 0);
  std::vector<fake_api::TxnCall> deletes = fake_api::callsNamed("delete");
  // One delete per search: 72 from the first, 74 from the second.
  ASSERT_EQ(deletes.size(), 2u);
  EXPECT_EQ(deletes[0].objId.lo, 72u);
  EXPECT_EQ(deletes[1].objId.lo, 74u);
  EXPECT_EQ(deletes[0].sendType, 2u);
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  // The third search finds nothing more and ends the loop.
  EXPECT_EQ(fake_api::state().groupQueries.size(), 3u);
}

TEST_F(BackupCase, ADeleteWithoutAuthorityShows1414AndTheGroupOpensAllTheSame) {
  std::string device = volume("vol1", 64 * 1024);
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    fake_api::state().answers = {openGroup("/KVDImage-SUN", 72)};
    fake_api::state().abortReason = 27;
  }
  // The delete's transaction ends with endTxn, while the objects use endTxnEx, so this failure
  // meets only the delete.
  fake_api::failAt("endTxn", 1, 2302);
  piImgSendIn in = request(device);
  ASSERT_EQ(send(in), 0);
  bool saw = false;
  for (const auto& m : util.messages()) saw = saw || m.msgNum == 1414;
  EXPECT_TRUE(saw);
  // The new group is opened all the same: the old one stays behind, but the backup goes on.
  EXPECT_EQ(fake_api::callsNamed("group")[0].action, 2);
}

TEST_F(BackupCase, AnEnclosingGroupGetsTheLeaderInAThirdTransaction) {
  std::string device = volume("vol1", 64 * 1024);
  piImgSendIn in = request(device);
  in.groupLeaderHi = 0;
  // A leader id in the request means that this image belongs to a larger group.
  in.groupLeaderLo = 900;
  ASSERT_EQ(send(in), 0);
  std::vector<fake_api::TxnCall> groups = fake_api::callsNamed("group");
  // One more than the four group calls of an image on its own.
  ASSERT_EQ(groups.size(), 5u);
  EXPECT_EQ(groups[4].action, 5);
  EXPECT_EQ(groups[4].leaderId.lo, 900u);
  ASSERT_EQ(groups[4].members.size(), 1u);
  // What joins the enclosing group 900 is the image's leader, 500; its members follow through it.
  EXPECT_EQ(groups[4].members[0].lo, 500u);
}

TEST_F(BackupCase, ARecordUpdateAnswering2StillClosesAndReturns2) {
  std::string device = volume("vol1", 64 * 1024);
  // The second update is the one after the group transaction, so the group is already closed when
  // it answers 2.
  fake_api::failAt("update", 2, 2);
  piImgSendIn in = request(device);
  EXPECT_EQ(send(in), 2);
  // The code is returned, yet the tag is cleared, so closing the handle will not delete a finished
  // image.
  EXPECT_EQ(ctrl()->groupTag[0], '\0');
  EXPECT_EQ(fake_api::callsNamed("group").back().action, 3);
}

TEST_F(BackupCase, ClosingAHandleWithItsGroupOpenDeletesTheLeader) {
  std::string device = volume("vol1", 64 * 1024);
  // The third transaction follows those of the leader and the extent list, so the group is open
  // with one member when the data fails.
  fake_api::failAt("beginTxn", 3, 18);  // the data transaction, not retried
  piImgSendIn in = request(device);
  EXPECT_EQ(send(in), 18);
  // The tag stays after the failure; it is what tells the close of the handle that a leader is
  // left over.
  EXPECT_NE(ctrl()->groupTag[0], '\0');
  ASSERT_EQ(close(handle), 0);
  std::vector<fake_api::TxnCall> deletes = fake_api::callsNamed("delete");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].objId.lo, 500u);
  // The test has closed the handle itself, so the fixture must not keep the old number.
  handle = 0;
}

TEST_F(BackupCase, ASecondBackupOnTheHandleWaitsOnTheBundleInsteadOfSpinning) {
  std::string device = volume("vol1", 2 * kMiB);
  ctrl()->serverOption = 0;
  piImgSendIn in = request(device);
  // The first backup leaves the condition bundles used; the second must still be able to wait on
  // them.
  ASSERT_EQ(send(in), 0);
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    // Slow sends make the producer wait for free buffers, the situation in which a spinning wait
    // would show.
    fake_api::state().sendDelayMs = 20;
  }
  static std::atomic<uint64_t> counted;
  counted = 0;
  volume::setSenderYield([] { counted.fetch_add(1); sched_yield(); });
  piImgSendIn again = request(device);
  ASSERT_EQ(send(again), 0);
  volume::setSenderYield(nullptr);
  // Eight sends of 20 ms: a spinning wait yields many thousands of times.
  EXPECT_LT(counted.load(), 1000u);
}

TEST_F(BackupCase, AGivenSnapshotVolumeIsReadInsteadAndANameTooLongIsRefused) {
  std::string device = volume("vol1", 64 * 1024);
  std::string snapshot = "/dev/snap1";
  // A single repeated letter, unlike the random bytes of vol1, tells from the sent data which
  // device was read.
  std::string taken(64 * 1024, 'S');
  {
    std::string path = host.device("snap1", 0);
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_EQ(write(fd, taken.data(), taken.size()), static_cast<ssize_t>(taken.size()));
    ::close(fd);
  }
  ctrl()->serverOption = 0;
  piImgSendIn in = request(device);
  in.useExistingSnapshot = 1;
  snprintf(in.snapshotName, sizeof in.snapshotName, "%s", snapshot.c_str());
  ASSERT_EQ(send(in), 0);
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    EXPECT_EQ(fake_api::state().sent, taken);
  }
  fake_api::reset();
  piImgSendIn tooLong = request(device);
  tooLong.useExistingSnapshot = 1;
  // The name fills its field up to the terminator and is longer than the device name's field. Cut
  // to fit, it would name another device, so 4158 is expected before a transaction begins.
  memset(tooLong.snapshotName, 'a', sizeof tooLong.snapshotName - 1);
  tooLong.snapshotName[0] = '/';
  EXPECT_EQ(send(tooLong), 4158);
  EXPECT_TRUE(fake_api::callsNamed("beginTxn").empty());
}

TEST_F(BackupCase, TheUsedBlockListOfGapZeroIsTheWholeVolume) {
  std::string device = volume("vol1", 64 * 1024);
  piImgSendIn in = request(device);
  in.imageGapSize = 0;
  ASSERT_EQ(send(in), 0);
  EXPECT_TRUE(fake_api::traced("GetExtentMaps: imagegapsize is 0, assuming entire vol as used."));
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  // The second send holds the records; 16 bytes are one record, so the list has a single extent.
  EXPECT_EQ(fake_api::state().sendLengths[1], 16u);
}

// ---- A static file system under the recording runner ---------------------

struct RunnerScript {
  std::mutex mutex;
  std::vector<std::string> commands;
  int umounts = 0;
  // umount calls (1 the first) that fail; mount calls that fail.
  std::vector<int> failUmounts;
  std::vector<int> failMounts;
  int mounts = 0;
};
// A single shared script, because the runner is installed as a plain function and has no object of
// its own.
RunnerScript& runner() {
  static RunnerScript r;
  return r;
}
int scriptedRunner(const std::vector<std::string>& argv) {
  RunnerScript& r = runner();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::string line;
  // The separator lets a test look for an argument that begins with "ro", as "|ro", and not just
  // for the letters somewhere in a word.
  for (size_t i = 0; i < argv.size(); ++i) line += (i == 0 ? "" : "|") + argv[i];
  r.commands.push_back(line);
  if (argv[0] == "umount") {
    // Counted before the comparison, so the numbers in failUmounts and failMounts start at 1.
    ++r.umounts;
    for (int n : r.failUmounts)
      if (n == r.umounts) return 32;
  } else if (argv[0] == "mount") {
    ++r.mounts;
    for (int n : r.failMounts)
      if (n == r.mounts) return 32;
  }
  return 0;
}

constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

// Free space from 1 MiB on for 4 GiB, then from 4 GiB + 2 MiB to the end at 5 GiB. What is left in
// use is two runs of 1 MiB, at 0 and at 4 GiB + 1 MiB, the second beyond the range of a 32-bit
// byte offset.
int freeRuns(const char*, std::vector<volume::FreeRun>* runs) {
  *runs = {{1 * kMiB, 4 * kGiB}, {4 * kGiB + 2 * kMiB, kGiB - 2 * kMiB}};
  return 0;
}

// A mounted file system on a 5 GiB device file, of which only the two used runs are written. Mount
// commands go to the scripted runner and the free space comes from freeRuns, so no real mount
// takes place.
class StaticCase : public BackupCase {
 protected:
  void SetUp() override {
    BackupCase::SetUp();
    {
      std::lock_guard<std::mutex> lock(runner().mutex);
      runner().commands.clear();
      runner().umounts = runner().mounts = 0;
      runner().failUmounts.clear();
      runner().failMounts.clear();
    }
    volume::seams().runCommand = scriptedRunner;
    volume::seams().freeSpaceMap = freeRuns;
    mountPoint = host.directory("data");
    std::string device = host.device("sdb1", static_cast<off_t>(5 * kGiB));
    host.mounts("/dev/sdb1 " + mountPoint + " ext4 rw 0 0\n");
    first = pattern('a', kMiB);
    second = pattern('q', kMiB);
    int fd = ::open(device.c_str(), O_WRONLY);
    EXPECT_EQ(pwrite(fd, first.data(), first.size(), 0), static_cast<ssize_t>(kMiB));
    EXPECT_EQ(pwrite(fd, second.data(), second.size(), static_cast<off_t>(4 * kGiB + kMiB)),
              static_cast<ssize_t>(kMiB));
    ::close(fd);
  }
  static std::string pattern(char seed, size_t bytes) {
    std::string out(bytes, '\0');
    // A period of 23 does not divide the power-of-two block sizes, so a block read from the wrong
    // offset differs from the expected one.
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<char>(seed + i % 23);
    return out;
  }
  piImgSendIn staticRequest() {
    piImgSendIn in = request(mountPoint);
    in.isRaw = 0;
    in.isStatic = 1;
    return in;
  }
  // Read through this method because the runner's counters are guarded by its mutex.
  int umounts() {
    std::lock_guard<std::mutex> lock(runner().mutex);
    return runner().umounts;
  }
  std::string mountPoint, first, second;
};

TEST_F(StaticCase, TheUsedRunsOfTheFileSystemAreTheRecordsAndTheData) {
  piImgSendIn in = staticRequest();
  ASSERT_EQ(send(in), 0);
  std::string sent;
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    sent = fake_api::state().sent;
  }
  // Header, two records and the two used MiB: of the 5 GiB nothing else is sent.
  ASSERT_EQ(sent.size(), 30 + 32 + 2 * kMiB);
  const unsigned char records[32] = {0, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0x08, 0,
                                     0, 0, 0, 0, 0, 0x80, 0x08, 0, 0, 0, 0, 0, 0, 0, 0x08, 0};
  EXPECT_EQ(sent.substr(30, 32), std::string(reinterpret_cast<const char*>(records), 32));
  EXPECT_EQ(sent.substr(62, kMiB), first);
  EXPECT_EQ(sent.substr(62 + kMiB), second);
  EXPECT_EQ(messageNumbers(), (std::vector<int16_t>{1012}));
  // Read-only for the backup, read-write again afterwards.
  std::lock_guard<std::mutex> lock(runner().mutex);
  // Unmount and mount before the backup, then the same pair after it.
  ASSERT_EQ(runner().commands.size(), 4u);
  EXPECT_NE(runner().commands[1].find("ro"), std::string::npos);
  EXPECT_EQ(runner().commands[3].find("|ro"), std::string::npos);
}

TEST_F(StaticCase, TheRemountIsTriedAgainAfterItsIntervalAndItsFailuresAreOnlyShown) {
  struct Row {
    const char* what;
    int32_t attempts;
    // The umount before the backup is number 1, so {2, 3} makes the first two closes fail and the
    // third succeed: three closes and two waits. A failed mount, by contrast, is not tried again.
    // The lasting failure waits twice for two closes, because the loop also waits after the last
    // one.
    std::vector<int> failUmounts;  // counted with the one before the backup
    std::vector<int> failMounts;
    int closes;
    int waits;
    std::vector<int16_t> messages;
  } rows[] = {
      {"two failures of three", 3, {2, 3}, {}, 3, 2, {1012}},
      {"no attempts", 0, {2}, {}, 1, 0, {1012, 1163}},
      {"a lasting failure", 2, {2, 3, 4}, {}, 2, 2, {1012, 1163}},
      {"a failed mount", 3, {}, {2}, 1, 0, {1012, 1162}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    {
      std::lock_guard<std::mutex> lock(runner().mutex);
      runner().umounts = runner().mounts = 0;
      runner().failUmounts = row.failUmounts;
      runner().failMounts = row.failMounts;
    }
    {
      std::lock_guard<std::mutex> lock(seenMutex);
      seen.clear();
    }
    sleeps = 0;
    sleptSeconds = 0;
    piImgSendIn in = staticRequest();
    in.remountAttempts = row.attempts;
    in.remountInterval = 7;
    // Each row returns 0: a volume that could not be remounted does not make the backup a failure.
    ASSERT_EQ(send(in), 0);
    // Takes off the umount before the backup and leaves the attempts to close.
    EXPECT_EQ(umounts() - 1, row.closes);
    EXPECT_EQ(sleeps, row.waits);
    EXPECT_EQ(sleptSeconds, 7u * row.waits);
    EXPECT_EQ(messageNumbers(), row.messages);
    // The request is counted down in place but never goes below 0, even when it started there.
    EXPECT_GE(in.remountAttempts, 0);
  }
}

// ---- Used-block lists -------------------------------------------------------

// A mapper whose used-block answer is scripted.
class ScriptedMapper : public PsDiskMapper {
 public:
  ScriptedMapper(SharedUtil* util, int usedRc) : PsDiskMapper(util), usedRc_(usedRc) {}
  // Collecting the volume information succeeds, so the outcome of GetExtentMaps depends on the
  // scripted used-block answer alone.
  int dmCollectVolumeInfo(int) override { return 0; }
  int dmCollectUsedBlkInfo(uint32_t) override { return usedRc_; }

 private:
  int usedRc_;
};

TEST_F(BackupCase, AUsedBlockListThatCannotBeHadIsTheWholeVolumeWithItsMessage) {
  struct Row {
    int mapperRc;
    uint32_t gap;
    int message;  // 0: none
    // An empty insert in a row means that the insert is not checked.
    const char* insert;
  } rows[] = {{6215, 32, 1453, ""}, {6220, 32, 9296, "/data"}, {6210, 32, 0, ""},
              {6201, 32, 1454, "/data"}, {0, 0, 0, ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mapperRc);
    ScriptedMapper mapper(&util, row.mapperRc);
    lvAttrib attr{};
    strcpy(attr.fsName, "/data");
    attr.volSize = dsStruct64_t{0, 8 * 1024 * 1024};
    size_t before = util.messages().size();
    DmUsedBlkList* list = nullptr;
    // Each row succeeds: a list that cannot be had means a larger backup, not a failed one.
    ASSERT_EQ(GetExtentMaps(&attr, &mapper, nullptr, nullptr, &list, row.gap), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->startBlock, 0u);
    // 8 MiB in blocks of 512 are 16384 blocks, in one entry starting at 0.
    EXPECT_EQ(list->numBlocks, 16384u);
    EXPECT_EQ(list->next, nullptr);
    std::vector<volume_test::RecordingClientUtil::Message> messages = util.messages();
    if (row.message == 0) {
      EXPECT_EQ(messages.size(), before);
    } else {
      // Exactly one new message per row, so a fallback is not reported twice.
      ASSERT_EQ(messages.size(), before + 1);
      EXPECT_EQ(messages.back().msgNum, row.message);
      if (row.insert[0] != '\0') {
        EXPECT_EQ(messages.back().insert, row.insert);
      }
    }
    // The messages go to the log only, never to the front end.
    EXPECT_TRUE(seenOf(13).empty());
  }
}

TEST_F(BackupCase, APhysicalMapCoveringOtherBlocksThanTheListIs4135) {
  DmUsedBlkList second{100, 20, nullptr};
  DmUsedBlkList first{0, 16, &second};
  // The list covers 16 + 20 = 36 blocks and the map one run of 36, so the totals agree; a map of
  // 35 blocks leaves one uncovered and gives 4135.
  DmExtentMapList map{{0, 36, 0, 0, 0, 0}, nullptr};
  EXPECT_EQ(imgVerifyPhysExtents(&first, &map), 0);
  map.words[1] = 35;
  EXPECT_EQ(imgVerifyPhysExtents(&first, &map), 4135);
}

}  // namespace
