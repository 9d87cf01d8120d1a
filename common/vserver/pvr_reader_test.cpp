// The volume reader over file volumes and over tapes of the tape layer's
// fake: reads that span blocks and reach the end, mounting, rewinding,
// writes refused, no thread or block left behind, the tape labels and the
// read size a short first block sets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "common/platform/tape_device.h"
#include "common/verbs/code_sets.h"
#include "common/vserver/pvr_reader.h"

namespace {

using Bytes = std::string;

// Declared before the readers in each test, so it is destroyed after them and the volume files
// outlive their use.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/pvr_reader_XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(const std::string& name, const Bytes& content) const {
    std::string p = path_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::string path_;
};

// Letters that repeat every 26 bytes. The block sizes used with it are not multiples of 26, so a
// lost or repeated block shows up in the compare.
Bytes pattern(size_t n) {
  Bytes b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>('a' + i % 26);
  return b;
}

pvrDevOpen_t request(const std::string& name, int devClass, int blockSize = 0,
                     int buffers = 0) {
  // Fields not set below stay 0, the two defaults included; with sizes of 0 as well, pvrOpen uses
  // its own constants.
  pvrDevOpen_t r{};
  snprintf(r.volName, sizeof r.volName, "%s", name.c_str());
  r.devClass = devClass;
  r.openFlag = 0;
  r.volSeqNum = 1;
  r.blockSize = blockSize;
  r.numBuffers = buffers;
  return r;
}

// Cuts the result to the count the reader gave, whatever the code, so a test sees the bytes that
// came along with 121 or 4205.
Bytes readSome(DccPvrObj& reader, uint32_t length, int* rc) {
  Bytes out(length, '\0');
  uint32_t count = 0;
  *rc = reader.pvrRead(out.data(), length, &count);
  out.resize(count);
  return out;
}

TEST(PvrFileVolume, ReadsSpanBlocksAndTheEndGives121WithTheBytesThere) {
  TempDir dir;
  const Bytes content = pattern(100);
  // The 100 bytes fill blocks of 40, 40 and 20. The read of 70 ends 30 bytes into the second
  // block, and the read of 50 finds just 30 more.
  pvrDevOpen_t r = request(dir.file("vol1", content), pvrDevFile, 40, 2);
  DccPvrObj reader;
  ASSERT_EQ(reader.pvrMountVolume(&r), 0);
  EXPECT_EQ(reader.blockSizeInUse(), 40u);
  int rc = -1;
  EXPECT_EQ(readSome(reader, 70, &rc), content.substr(0, 70));
  EXPECT_EQ(rc, 0) << "a read over two blocks returns both";
  EXPECT_EQ(readSome(reader, 50, &rc), content.substr(70));
  EXPECT_EQ(rc, kPvrRcEndOfVolume);
  // The end stays the end: no wait for a read thread that has stopped.
  EXPECT_EQ(readSome(reader, 10, &rc), "");
  EXPECT_EQ(rc, kPvrRcEndOfVolume);

  // The volume mounted already is left as it stands.
  EXPECT_EQ(reader.pvrMountVolume(&r), 0);
  EXPECT_EQ(readSome(reader, 10, &rc), "");
  EXPECT_EQ(rc, kPvrRcEndOfVolume);

  // A rewind reads from byte 0 again.
  ASSERT_EQ(reader.pvrGoToHomePosition(), 0);
  EXPECT_EQ(readSome(reader, 100, &rc), content);
  EXPECT_EQ(rc, 0);

  // Starts at 7 to show that a refused write sets the count to 0.
  uint32_t written = 7;
  EXPECT_EQ(reader.pvrWrite("x", 1, &written), kPvrRcWrongMode);
  EXPECT_EQ(written, 0u);

  ASSERT_EQ(reader.pvrDisMountVolume(), 0);
  EXPECT_EQ(reader.readThreadRunning(), 0);
  EXPECT_STREQ(reader.currentVolume(), "");
}

TEST(PvrFileVolume, MountingAnotherVolumeReadsItFromItsStart) {
  TempDir dir;
  const Bytes first = pattern(300), second = Bytes(200, 'S');
  // With two blocks of 32 bytes the thread may have read 64 bytes of the first volume ahead. None
  // of them may turn up in the second, whose 200 bytes take six full blocks and one of 8.
  pvrDevOpen_t a = request(dir.file("a", first), pvrDevFile, 32, 2);
  pvrDevOpen_t b = request(dir.file("b", second), pvrDevFile, 32, 2);
  DccPvrObj reader;
  ASSERT_EQ(reader.pvrMountVolume(&a), 0);
  int rc = -1;
  EXPECT_EQ(readSome(reader, 10, &rc), first.substr(0, 10));
  ASSERT_EQ(reader.pvrMountVolume(&b), 0);
  EXPECT_EQ(readSome(reader, 200, &rc), second);
  EXPECT_EQ(rc, 0);
}

TEST(PvrFileVolume, AVolumeOfWholeBlocksAndAnEmptyOneEndCleanly) {
  TempDir dir;
  // No data at all, exactly two blocks of 32, and two blocks with one byte over.
  for (size_t size : {size_t{0}, size_t{64}, size_t{65}}) {
    SCOPED_TRACE(size);
    const Bytes content = pattern(size);
    pvrDevOpen_t r = request(dir.file("v" + std::to_string(size), content), pvrDevFile, 32, 3);
    DccPvrObj reader;
    ASSERT_EQ(reader.pvrMountVolume(&r), 0);
    int rc = -1;
    Bytes got;
    // Reads of 7 do not line up with blocks of 32, so some cross a border. For 65 bytes, nine
    // reads give 63 and the tenth gives 2 with code 121. The limit of 100 ends the loop if 121
    // never comes.
    for (int i = 0; i < 100 && rc != kPvrRcEndOfVolume; ++i) got += readSome(reader, 7, &rc);
    EXPECT_EQ(rc, kPvrRcEndOfVolume);
    EXPECT_EQ(got, content);
  }
}

TEST(PvrFileVolume, DestructionWhileTheReadThreadWaitsLeavesNothingBehind) {
  TempDir dir;
  // More data than the blocks hold: the read thread waits for a free block
  // when the reader goes.
  pvrDevOpen_t r = request(dir.file("big", pattern(4096)), pvrDevFile, 64, 2);
  // The file fills 64 blocks and the reader has two. Repeating it varies where the thread stands
  // when the reader is destroyed; a thread that was not woken would show as a hang in the join.
  for (int round = 0; round < 20; ++round) {
    auto reader = std::make_unique<DccPvrObj>();
    ASSERT_EQ(reader->pvrMountVolume(&r), 0);
    int rc = -1;
    readSome(*reader, 10, &rc);
    reader.reset();
  }
}

TEST(PvrFileVolume, MissingFileAndBadSizesAreRefused) {
  TempDir dir;
  // One reader takes all three refusals in turn, so each failed mount must leave it fit for the
  // next.
  DccPvrObj reader;
  pvrDevOpen_t missing = request(dir.file("x", "") + ".none", pvrDevFile);
  EXPECT_NE(reader.pvrMountVolume(&missing), 0);
  EXPECT_EQ(reader.readThreadRunning(), 0);
  // The open succeeds here and the size is refused afterwards, by the limit in pvrOpen.
  pvrDevOpen_t huge = request(dir.file("y", "abc"), pvrDevFile, 0x7FFFFFFF, 2);
  EXPECT_EQ(reader.pvrMountVolume(&huge), 109);
  // The same code 109, but from pvrInit, before there is a device to open.
  pvrDevOpen_t badClass = request(dir.file("z", "abc"), 7);
  EXPECT_EQ(reader.pvrMountVolume(&badClass), 109);
}

TEST(PvrFileVolume, AMountOrRewindWithoutItsBundleIs102) {
  TempDir dir;
  pvrDevOpen_t r = request(dir.file("v", "abc"), pvrDevFile);
  DccPvrObj reader;
  // The flag is shared by all readers, so it is cleared after each use and does not reach the
  // tests that follow.
  DccPvrObj::failBundleForTests(true);
  EXPECT_EQ(reader.pvrMountVolume(&r), 102);
  DccPvrObj::failBundleForTests(false);
  ASSERT_EQ(reader.pvrMountVolume(&r), 0);
  DccPvrObj::failBundleForTests(true);
  // The rewind has already stopped the old thread when it fails, and no new one is started, which
  // the last check confirms.
  EXPECT_EQ(reader.pvrGoToHomePosition(), 102);
  DccPvrObj::failBundleForTests(false);
  EXPECT_EQ(reader.readThreadRunning(), 0);
}

// ---- Tapes ------------------------------------------------------------------------

Bytes word(uint32_t v) {
  // High byte first: 80 becomes 00 00 00 50 in hex.
  return Bytes{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
               static_cast<char>(v)};
}
// A record in the fake tape's file is its length in four bytes, then the data, so a label takes 84
// bytes. A file mark is a length word with nothing after it.
Bytes block(const Bytes& data) { return word(static_cast<uint32_t>(data.size())) + data; }
Bytes fileMark() { return word(platform::kFakeTapeFileMark); }

// An 80-byte label in EBCDIC.
Bytes label(const std::string& ascii) {
  std::string padded = ascii;
  padded.resize(80, ' ');
  Bytes out;
  for (unsigned char c : padded) out += static_cast<char>(asciitoebcdic[c]);
  return block(out);
}

const Bytes kLabels = label("VOL1BSET01") + label("HDR1BSET") + label("HDR2F32768") +
                      label("UHL1");

class PvrTapeVolume : public ::testing::Test {
 protected:
  void SetUp() override { platform::setFakeTape(true); }
  void TearDown() override {
    // The readers of the test body are gone by now, so a tape still open was left behind by a
    // mount, refused ones included.
    EXPECT_EQ(platform::fakeTapeOpenCount(), 0);
    platform::setFakeTape(false);
  }
  TempDir dir;
};

TEST_F(PvrTapeVolume, LabelsAreCheckedInEbcdicAndTheDataFollow) {
  // The labels' first bytes as they lie on the tape.
  EXPECT_EQ(kLabels.substr(4, 4), Bytes("\xE5\xD6\xD3\xF1"));
  // Each label starts 84 bytes after the one before, with its name behind the length word: 4, 88,
  // 172 and 256.
  EXPECT_EQ(kLabels.substr(88, 4), Bytes("\xC8\xC4\xD9\xF1"));
  EXPECT_EQ(kLabels.substr(172, 4), Bytes("\xC8\xC4\xD9\xF2"));
  EXPECT_EQ(kLabels.substr(256, 4), Bytes("\xE4\xC8\xD3\xF1"));
  // The wrong names stand at the first, third and fourth places. The last is a full 80-byte
  // record, so it is checked as a label and not skipped like a tape mark.
  struct Case {
    const char* name;
    Bytes tape;
    int rc;
  } cases[] = {
      {"the four labels", kLabels + block("data1") + block("data2"), 0},
      {"a tape mark for the fourth", label("VOL1") + label("HDR1") + label("HDR2F32768") +
                                         fileMark() + block("data1") + block("data2"),
       0},
      {"another first label", label("VOLX") + label("HDR1") + label("HDR2") + label("UHL1"),
       kPvrRcBadLabel},
      {"another third label", label("VOL1") + label("HDR1") + label("HDR3") + label("UHL1"),
       kPvrRcBadLabel},
      {"another fourth label", label("VOL1") + label("HDR1") + label("HDR2") + label("UTL1"),
       kPvrRcBadLabel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pvrDevOpen_t r = request(dir.file("tape", c.tape), pvrDevTape);
    DccPvrObj reader;
    ASSERT_EQ(reader.pvrMountVolume(&r), c.rc);
    if (c.rc != 0) continue;
    int rc = -1;
    // The first data block lowers the read size to 5, which the second fits exactly; the read of
    // 10 joins the two.
    EXPECT_EQ(readSome(reader, 10, &rc), "data1data2");
    EXPECT_EQ(rc, 0);
    readSome(reader, 1, &rc);
    EXPECT_EQ(rc, kPvrRcEndOfVolume);
    // A rewind reads the labels again and the data from their start.
    ASSERT_EQ(reader.pvrGoToHomePosition(), 0);
    EXPECT_EQ(readSome(reader, 5, &rc), "data1");
  }
}

TEST_F(PvrTapeVolume, Hdr2GivesItsBlockLengthFromItsSixthCharacter) {
  // The device is used without a reader, so the test closes it itself before the fixture counts
  // open tapes.
  DccPvrTapeObj tape;
  pvrDevOpen_t r = request(dir.file("tape", kLabels + block("x")), pvrDevTape);
  ASSERT_EQ(tape.pvrDeviceOpen(&r), 0);
  EXPECT_EQ(tape.labelBlockLength(), 32768);
  EXPECT_EQ(r.blockSize, 0) << "the default block size is used";
  tape.pvrDeviceClose();
}

TEST_F(PvrTapeVolume, ATapeOpenedForWritingIs906) {
  pvrDevOpen_t r = request(dir.file("tape", kLabels), pvrDevTape);
  // The labels are good, so the open mode is the one reason for the refusal.
  r.openFlag = 1;
  DccPvrObj reader;
  EXPECT_EQ(reader.pvrMountVolume(&r), kPvrRcTapeWrite);
}

TEST_F(PvrTapeVolume, AShortFirstBlockSetsTheReadSizeAndAnErrorBlockGivesNoBytes) {
  // Blocks of 100 bytes, then one of 150: read with the size the first
  // block set, it cannot be read whole (no byte of it is passed on).
  const Bytes a = pattern(100), b = Bytes(100, 'B'), c = Bytes(150, 'C');
  pvrDevOpen_t r = request(dir.file("tape", kLabels + block(a) + block(b) + block(c)), pvrDevTape);
  DccPvrObj reader;
  ASSERT_EQ(reader.pvrMountVolume(&r), 0);
  int rc = -1;
  // All 100 bytes of the first block and 50 of the second; the other 50 stay in the current block
  // for the next read.
  EXPECT_EQ(readSome(reader, 150, &rc), a + b.substr(0, 50));
  EXPECT_EQ(rc, 0);
  // Asks for 200 and gets those 50, then meets the error block: the code is 4205 and the count
  // still tells of the 50.
  Bytes rest = readSome(reader, 200, &rc);
  EXPECT_EQ(rc, kPvrRcReadError);
  EXPECT_EQ(rest, b.substr(50)) << "the bytes before the damaged block, none of it";
  readSome(reader, 1, &rc);
  EXPECT_EQ(rc, kPvrRcReadError) << "wherever the reader meets it";
}

}  // namespace
