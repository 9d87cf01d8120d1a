/*
 * Runs the file volume against temporary files and the tape volume against a fake device,
 * comparing return codes, byte counts and the requests that reach the device. A tape test lays out
 * its records with FakeTape, writes them to a file and opens that file as the device. Calling
 * setFakeTape(true) again empties the list of recorded requests while the open tape stays usable,
 * so tests do it just before the step they want to look at.
 */
#include "common/platform/pvr_devices.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/messages/log_test_support.h"
#include "common/platform/tape_device.h"

namespace {

using log_test::readFile;
using log_test::writeFile;

// Value-initialised, so block sizes and buffer counts start at 0 and the open puts in its defaults
// unless a test sets them.
pvrDevOpen_t request(const std::string& name, int openFlag = 0) {
  pvrDevOpen_t r{};
  snprintf(r.volName, sizeof r.volName, "%s", name.c_str());
  r.devClass = pvrDevFile;
  r.openFlag = openFlag;
  return r;
}

// ---- File volumes ---------------------------------------------------------------

class PvrFile : public ::testing::Test {
 protected:
  // Declared before the volume and so destroyed after it: the stream is closed before the
  // directory object goes.
  core_test::TempDir dir;
  DccPsPvrFile volume;
};

TEST_F(PvrFile, OpenRefusesWhatIsNotAReadableRegularFile) {
  pvrDevOpen_t directory = request(dir.path());
  EXPECT_EQ(volume.psPvrFileOpen(&directory), 112);
  pvrDevOpen_t missing = request(dir.file("none"));
  EXPECT_EQ(volume.psPvrFileOpen(&missing), 112);
  writeFile(dir.file("vol"), "data");
  // The file exists by now, so the 109 can come only from flag 2.
  pvrDevOpen_t badFlag = request(dir.file("vol"), 2);
  EXPECT_EQ(volume.psPvrFileOpen(&badFlag), 109);
  EXPECT_EQ(volume.psPvrFileOpen(nullptr), 109);
}

TEST_F(PvrFile, OpenForWritingSucceedsWithoutOpening) {
  pvrDevOpen_t r = request(dir.file("not-there"), 1);
  EXPECT_EQ(volume.psPvrFileOpen(&r), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("not-there")));
  uint32_t count = 0;
  char buffer[8];
  // No stream was opened, so there is nothing to read from, although the open itself returned 0.
  EXPECT_NE(volume.psPvrFileRead(buffer, sizeof buffer, &count), 0);
  EXPECT_EQ(count, 0u);
  // Nothing writes a volume yet: a write is refused, nothing transferred.
  count = 77;
  // The 77 put in beforehand shows that the count is really set to 0 and not just left alone.
  EXPECT_EQ(volume.psPvrFileWrite("abc", 3, &count), 906);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("not-there")));
}

TEST_F(PvrFile, OpenFillsTheSecondFieldOfEachPair) {
  writeFile(dir.file("vol"), "data");
  pvrDevOpen_t r = request(dir.file("vol"));
  // Leftover values in the def fields must be cleared, not taken as the caller's choice.
  r.defBlockSize = 99;
  r.defNumBuffers = 9;
  EXPECT_EQ(volume.psPvrFileOpen(&r), 0);
  EXPECT_EQ(r.blockSize, 32768);
  EXPECT_EQ(r.numBuffers, 3);
  EXPECT_EQ(r.defBlockSize, 0);
  EXPECT_EQ(r.defNumBuffers, 0);

  DccPsPvrFile other;
  pvrDevOpen_t given = request(dir.file("vol"));
  given.blockSize = 4096;
  given.numBuffers = 5;
  EXPECT_EQ(other.psPvrFileOpen(&given), 0);
  EXPECT_EQ(given.blockSize, 4096);
  EXPECT_EQ(given.numBuffers, 5);
}

TEST_F(PvrFile, ReadsToTheEndThenGives121WithCountZero) {
  writeFile(dir.file("vol"), "0123456789");
  pvrDevOpen_t r = request(dir.file("vol"));
  ASSERT_EQ(volume.psPvrFileOpen(&r), 0);
  char buffer[8];
  uint32_t count = 0;
  EXPECT_EQ(volume.psPvrFileRead(buffer, 8, &count), 0);
  EXPECT_EQ(std::string(buffer, count), "01234567");
  // Of ten bytes two are left for this request of eight: a short read is still a success, and only
  // the next call reports the end.
  EXPECT_EQ(volume.psPvrFileRead(buffer, 8, &count), 0);
  EXPECT_EQ(std::string(buffer, count), "89");
  count = 5;
  EXPECT_EQ(volume.psPvrFileRead(buffer, 8, &count), 121);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(volume.psPvrGoToHomePosition(), 0);
  EXPECT_EQ(volume.psPvrFileRead(buffer, 3, &count), 0);
  EXPECT_EQ(std::string(buffer, count), "012");
  EXPECT_EQ(volume.psPvrFileClose(), 0);
}

TEST_F(PvrFile, SeekFollowsTheMoveFlagAndReportsFailures) {
  writeFile(dir.file("vol"), "0123456789");
  pvrDevOpen_t r = request(dir.file("vol"));
  ASSERT_EQ(volume.psPvrFileOpen(&r), 0);
  char c = 0;
  uint32_t count = 0;
  struct Case {
    int64_t offset;
    int flag;
    int rc;
    char next;  // the byte read afterwards, 0 for none
  };
  // The rows build on each other through the file position. Reading '4' leaves it at 5, and 2
  // further on is '7'. Reading '9' leaves it at 10, where the refused seeks keep it, so -20 from
  // there would be -10 and gives 109. Flag 3 is no move flag.
  const Case cases[] = {
      {4, pvrMoveFromStart, 0, '4'},  {2, pvrMoveFromCurrent, 0, '7'},
      {-1, pvrMoveFromEnd, 0, '9'},   {-3, pvrMoveFromStart, 109, 0},
      {0, 3, 109, 0},                 {-20, pvrMoveFromCurrent, 109, 0},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(volume.psPvrFileSeek(k.offset, 0, k.flag), k.rc) << k.offset << " " << k.flag;
    // A refused seek has no byte to compare, and a read here would move the position that later
    // rows count from.
    if (k.next == 0) continue;
    ASSERT_EQ(volume.psPvrFileRead(&c, 1, &count), 0);
    EXPECT_EQ(c, k.next) << k.offset << " " << k.flag;
  }
  volume.psPvrFileClose();
  EXPECT_EQ(volume.psPvrFileSeek(0, 0, pvrMoveFromStart), 110);
}

TEST_F(PvrFile, SeekPastFourGigabytesInASparseVolumeLandsThere) {
  // This is 4294979641. An offset cut to 32 bits would become 12345, which lies in the hole and
  // reads as zeros instead of MARK.
  const int64_t at = (int64_t{4} << 30) + 12345;  // past both 2 GiB and 4 GiB
  std::string path = dir.file("big");
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Writing past the end of the empty file leaves a hole before the four bytes, so little disk
  // space is used where holes are supported.
  bool written = pwrite(fd, "MARK", 4, at) == 4;
  // st_blocks counts units of 512 bytes, so it gives the space really taken, unlike the file's
  // length.
  struct stat st {};
  fstat(fd, &st);
  close(fd);
  // A file system without holes would have to store the 4 GiB in full.
  if (!written || st.st_blocks * 512 > (int64_t{1} << 30))
    GTEST_SKIP() << "sparse files are not supported in " << dir.path();
  pvrDevOpen_t r = request(path);
  ASSERT_EQ(volume.psPvrFileOpen(&r), 0);
  ASSERT_EQ(volume.psPvrFileSeek(at, 0, pvrMoveFromStart), 0);
  char buffer[8];
  uint32_t count = 0;
  ASSERT_EQ(volume.psPvrFileRead(buffer, sizeof buffer, &count), 0);
  EXPECT_EQ(std::string(buffer, count), "MARK");
  // The read before asked for 8 bytes and met the end after 4; the seek must work from that state
  // too.
  ASSERT_EQ(volume.psPvrFileSeek(-4, 0, pvrMoveFromEnd), 0);
  ASSERT_EQ(volume.psPvrFileRead(buffer, sizeof buffer, &count), 0);
  EXPECT_EQ(std::string(buffer, count), "MARK");
}

// ---- Tapes, through the fake ------------------------------------------------------

// A fake tape built from the layout in tape_device.h.
class FakeTape {
 public:
  // A block is its length as a word, then the data. File marks and damaged places are a single
  // word with no data behind it.
  FakeTape& block(const std::string& data) {
    word(static_cast<uint32_t>(data.size()));
    bytes_ += data;
    return *this;
  }
  FakeTape& fileMark() { return word(0xFFFFFFFFu); }
  FakeTape& damaged() { return word(0xFFFFFFFEu); }
  const std::string& bytes() const { return bytes_; }

 private:
  // Writes the high byte first whatever the host's byte order: a length of 300 becomes the bytes
  // 00 00 01 2C.
  FakeTape& word(uint32_t w) {
    const char big[4] = {static_cast<char>(w >> 24), static_cast<char>(w >> 16),
                         static_cast<char>(w >> 8), static_cast<char>(w)};
    // The length is passed because a word can contain zero bytes, which would end a C string
    // early.
    bytes_.append(big, 4);
    return *this;
  }
  std::string bytes_;
};

class PvrTape : public log_test::LogCase {
 protected:
  void SetUp() override {
    LogCase::SetUp();
    platform::setFakeTape(true);
  }
  // Undoes SetUp in reverse order, so the fake is off before the base fixture cleans up.
  void TearDown() override {
    platform::setFakeTape(false);
    LogCase::TearDown();
  }
  // Opens a fake tape holding the given records.
  void load(const FakeTape& content) {
    device = path("rmt0");
    writeFile(device, content.bytes());
    pvrDevOpen_t r = request(device);
    ASSERT_EQ(tape.psPvrTapeOpen(&r), 0);
  }
  std::string readBlock(uint32_t length, int* rc) {
    std::vector<char> buffer(length);
    // If a failed read left the count alone, the result would be 99 bytes long and differ from the
    // expected empty string. Callers ask for at least 100 bytes, so even then the copy stays
    // within the buffer.
    uint32_t count = 99;
    *rc = tape.psPvrTapeRead(buffer.data(), length, &count);
    return std::string(buffer.data(), count);
  }
  std::string device;
  DccPsPvrTape tape;
};

TEST_F(PvrTape, OpenRewindsAndFillsTheFirstFieldOfEachPair) {
  writeFile(path("rmt0"), FakeTape().block("x").bytes());
  pvrDevOpen_t r = request(path("rmt0"));
  // The tape open must clear these two and fill the def fields, the reverse of the file open.
  r.blockSize = 7;
  r.numBuffers = 7;
  ASSERT_EQ(tape.psPvrTapeOpen(&r), 0);
  EXPECT_EQ(r.defBlockSize, 262144);
  EXPECT_EQ(r.defNumBuffers, 3);
  EXPECT_EQ(r.blockSize, 0);
  EXPECT_EQ(r.numBuffers, 0);
  // Setting the mode sends nothing; the rewind is the one request.
  std::vector<platform::FakeTapeRequest> expected = {{MTREW, 0}};
  EXPECT_EQ(platform::fakeTapeRequests(), expected);
  EXPECT_EQ(platform::fakeTapeOpenCount(), 1);
  EXPECT_EQ(tape.psPvrTapeClose(), 0);
  EXPECT_EQ(platform::fakeTapeOpenCount(), 0);
}

TEST_F(PvrTape, OpenForWritingIsRefusedAndLeavesTheDeviceClosed) {
  writeFile(path("rmt0"), "");
  // The device file exists, so the refusal comes from the flag and not from a failed open.
  pvrDevOpen_t write = request(path("rmt0"), 1);
  EXPECT_EQ(tape.psPvrTapeOpen(&write), 906);
  EXPECT_EQ(platform::fakeTapeOpenCount(), 0);
  EXPECT_TRUE(platform::fakeTapeRequests().empty());
  pvrDevOpen_t badFlag = request(path("rmt0"), 4);
  EXPECT_EQ(tape.psPvrTapeOpen(&badFlag), 109);
  pvrDevOpen_t missing = request(path("rmt9"));
  EXPECT_EQ(tape.psPvrTapeOpen(&missing), 4203);
  // Still 0 after the three refused opens: none of them left a descriptor behind.
  EXPECT_EQ(platform::fakeTapeOpenCount(), 0);
  uint32_t count = 5;
  EXPECT_EQ(tape.psPvrTapeWrite("abc", 3, &count), 906);
  EXPECT_EQ(count, 0u);
}

TEST_F(PvrTape, CommandsSendTheirRequests) {
  // Two file marks are laid out because one row skips 2 of them; the rewind after it brings the
  // tape back to the first block.
  load(FakeTape().block("a").fileMark().fileMark().block("b"));
  struct Case {
    int command;
    int count;
    std::vector<platform::FakeTapeRequest> sent;
  };
  const Case cases[] = {
      {0, 5, {}},                  // set mode: nothing is sent
      {1, 5, {{MTREW, 0}}},
      {3, 2, {{MTFSF, 2}}},
      {1, 0, {{MTREW, 0}}},
      {2, 9, {{MTFSR, 0}}},        // the record count is never passed on
      {4, 65536, {{MTSETBLK, 0}}}, // variable-length records whatever the size
      {17, 1, {}},
  };
  for (const Case& k : cases) {
    platform::setFakeTape(true);  // clears the list
    EXPECT_EQ(tape.psPvrTapeIOCTL(k.command, k.count), 0) << k.command;
    EXPECT_EQ(platform::fakeTapeRequests(), k.sent) << k.command;
  }
}

TEST_F(PvrTape, SetBlocksizeSendsTheVariableBlockRequestWithZero) {
  load(FakeTape());
  for (int size : {65536, 0, -3}) {
    // Drops the rewind that load caused, and later the request of the size before, so exactly one
    // request is expected.
    platform::setFakeTape(true);
    EXPECT_EQ(tape.psPvrTapeSetBlocksize(size), 0);
    std::vector<platform::FakeTapeRequest> expected = {{MTSETBLK, 0}};
    EXPECT_EQ(platform::fakeTapeRequests(), expected) << size;
  }
}

TEST_F(PvrTape, ReadsBlocksAndStopsAtFileMarksAndTheEnd) {
  load(FakeTape().block(std::string(100, 'A')).fileMark().block("BB"));
  int rc = -1;
  EXPECT_EQ(readBlock(262144, &rc), std::string(100, 'A'));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(readBlock(262144, &rc), "");
  EXPECT_EQ(rc, 121);
  EXPECT_EQ(readBlock(262144, &rc), "BB");
  EXPECT_EQ(rc, 0);
  // No file mark follows BB; the end of the recorded data gives the same 121, so the code alone
  // does not tell the two apart.
  EXPECT_EQ(readBlock(262144, &rc), "");
  EXPECT_EQ(rc, 121);
  EXPECT_EQ(tape.psPvrGoToHomePosition(), 0);
  EXPECT_EQ(readBlock(262144, &rc), std::string(100, 'A'));
}

TEST_F(PvrTape, IoErrorSkipsOneFileMarkReturnsTheNextBlockAndIsLogged) {
  std::string log = path("vlterror.log");
  errorLogFile.InitializeLogFile(0, "vlterlog.pru", 0, 'D', 0, 0);
  // The error log has to be open before the failing read, or its line would not be in the file
  // read below.
  ASSERT_NE(errorLogFile.utOpenOutputFile(log.c_str()), nullptr);
  // The second read meets the damaged place, skips past the file mark and so drops "lost", then
  // returns the first block of the next file.
  load(FakeTape().block("first").damaged().block("lost").fileMark().block("second file"));
  int rc = -1;
  EXPECT_EQ(readBlock(1000, &rc), "first");
  // Clears the rewind of the open, leaving the skip as the one recorded request.
  platform::setFakeTape(true);
  EXPECT_EQ(readBlock(1000, &rc), "second file");
  EXPECT_EQ(rc, 0);
  std::vector<platform::FakeTapeRequest> expected = {{MTFSF, 1}};
  EXPECT_EQ(platform::fakeTapeRequests(), expected);
  std::string text = readFile(log);
  EXPECT_NE(text.find("read error on tape device " + device), std::string::npos) << text;
}

TEST_F(PvrTape, FailedReadsPassOnNoBytes) {
  // A block larger than the request, then an I/O error whose retry fails too.
  load(FakeTape().block(std::string(300, 'L')).block("ok").damaged().fileMark().damaged());
  int rc = -1;
  // 300 bytes do not fit into 100. This error is not an I/O error, so nothing is skipped and the
  // next read finds "ok".
  EXPECT_EQ(readBlock(100, &rc), "");
  EXPECT_EQ(rc, 4205);
  EXPECT_EQ(readBlock(100, &rc), "ok");
  EXPECT_EQ(rc, 0);
  // The skip passes the file mark, and the retry meets the second damaged place.
  EXPECT_EQ(readBlock(100, &rc), "");
  EXPECT_EQ(rc, 4205);
  // A device that is not open.
  DccPsPvrTape closed;
  char buffer[4];
  uint32_t count = 3;
  // The read is refused before it reaches the device layer; the rewind below is sent with
  // descriptor -1 and fails there.
  EXPECT_EQ(closed.psPvrTapeRead(buffer, 4, &count), 4205);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(closed.psPvrGoToHomePosition(), 4204);
}

}  // namespace
