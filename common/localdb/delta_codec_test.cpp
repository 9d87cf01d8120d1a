// The delta file: golden bytes of every instruction form, both differencing
// methods, the rebuild, malformed deltas and failed writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "common/core/temp_dir_test_support.h"
#include "common/localdb/delta_codec.h"
#include "common/localdb/subfile_test_support.h"
#include "common/messages/trace_classes.h"
#include "common/platform/file_hooks.h"

namespace {

using subfile_test::BareObject;
using subfile_test::Bytes;
using subfile_test::randomBytes;
using subfile_test::readFile;
using subfile_test::writeFile;

class DeltaCodec : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir.file(name); }
  // A fresh delta file with the given emitter calls.
  template <typename F>
  Bytes emitted(F&& emit) {
    // The counter gives every call a new name, which O_EXCL requires. The emitters write no
    // header, so the file holds just the instructions under test.
    std::string name = path("emit" + std::to_string(++count));
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    emit(fd);
    close(fd);
    return readFile(name);
  }
  // A block checksum file of the base in sums.
  int blockSums(const std::string& base, const std::string& sums) {
    uint64_t size = readFile(base).size();
    uint64_t written = 0;
    return dc->ccBlockCache(dc.get(), base.c_str(), sums.c_str(), dc->ccGetBlockSize(dc.get(), size),
                            &written);
  }
  bool same(const std::string& a, const std::string& b) {
    // The names go through a shell inside single quotes, so a path must not contain one.
    return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
  }
  int rebuild(const std::string& base, const std::string& delta, const std::string& out) {
    writeFile(out, {});
    uint64_t written = 0;
    return dcReconstruct(base.c_str(), delta.c_str(), out.c_str(), &written);
  }

  // Declared before dc, so the platform seam is in place when the object is built and stays until
  // it is gone.
  subfile_test::SeamScope seam;
  core_test::TempDir dir;
  BareObject dc{1024, 1 << 20};
  int count = 0;
};

TEST_F(DeltaCodec, CopyFormsGoldenBytes) {
  struct {
    uint64_t offset;
    uint32_t length;
    Bytes bytes;
  } rows[] = {
      {0xFFFF, 10, {0x8A, 0xFF, 0xFF}},
      {0x0100, 100, {0xA4, 0x01, 0x00, 0x03}},
      {0x10000, 10, {0xCA, 0x01, 0x00, 0x00, 0x00}},
      {0x1000000, 10, {0xEA, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {0, 8192, {0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}},
      {0x12345678, 0x1FFFFFFF, {0xFF, 0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0xFF}},
  };
  // Traced for (0x0100, 100): the offset fits 16 bits but the length is over 31, so form 1 is
  // taken. 100 is 3 * 32 + 4, which gives 0x80 | 0x20 | 4 = 0xA4, the offset 01 00 and then 03.
  // The length 8192 is one more than form 1 or 2 can hold and moves to form 3. 0x1FFFFFFF is the
  // longest length that form 3's 29 bits can carry.
  for (const auto& row : rows) {
    Bytes got = emitted([&](int fd) { EXPECT_EQ(dc->dcEmitCopy(dc.get(), row.offset, row.length, fd), 0); });
    EXPECT_EQ(got, row.bytes) << std::hex << row.offset << " " << row.length;
  }
  // One past the largest 32-bit offset: the call fails and not a single byte reaches the file.
  EXPECT_EQ(emitted([&](int fd) { EXPECT_EQ(dc->dcEmitCopy(dc.get(), 1ull << 32, 10, fd), 4519); }),
            Bytes{});
  EXPECT_EQ(dc->dcEmitCopy(dc.get(), 0, 10, -1), 109);
}

TEST_F(DeltaCodec, AddsCarryAtMost127Bytes) {
  Bytes data = randomBytes(254 + 128, 3);
  struct {
    uint32_t length;
    std::vector<uint32_t> pieces;
  } rows[] = {{127, {127}}, {128, {127, 1}}, {254, {127, 127}}, {255, {127, 127, 1}}, {1, {1}}};
  // A first byte with bit 7 set means COPY, so one ADD carries 127 bytes at most and 128 becomes
  // 127 and 1. Starting at offset 5 shows that the literals are taken from that place in the
  // buffer.
  for (const auto& row : rows) {
    Bytes got = emitted([&](int fd) { EXPECT_EQ(dc->dcEmitAdd(dc.get(), 5, row.length, data.data(), fd), 0); });
    Bytes want;
    uint32_t at = 5;
    for (uint32_t n : row.pieces) {
      want.push_back(static_cast<uint8_t>(n));
      want.insert(want.end(), data.begin() + at, data.begin() + at + n);
      at += n;
    }
    EXPECT_EQ(got, want) << row.length;
  }
  EXPECT_EQ(emitted([&](int fd) { EXPECT_EQ(dc->dcEmitEnd(dc.get(), fd), 0); }), Bytes{0x00});
}

TEST_F(DeltaCodec, EqualFileIsOneCopyOfTheWholeBase) {
  Bytes base = randomBytes(2048, 11);
  writeFile(path("base"), base);
  writeFile(path("new"), base);
  ASSERT_EQ(dc->dcHPCPDiff(dc.get(), path("base").c_str(), path("new").c_str(), path("delta").c_str()), 0);
  // The whole base is one COPY at offset 0. 2048 needs form 1: the low five bits are 0, which
  // gives 0xA0, and 2048 >> 5 is 0x40.
  EXPECT_EQ(readFile(path("delta")), (Bytes{0xC5, 0x01, 0xA0, 0x00, 0x00, 0x40, 0x00}));
}

TEST_F(DeltaCodec, EmptyNewFileByBlocksIsHeaderAndEnd) {
  writeFile(path("base"), randomBytes(8192, 4));
  ASSERT_EQ(blockSums(path("base"), path("sums")), 0);
  writeFile(path("new"), {});
  ASSERT_EQ(dc->dcBlock2Delta(dc.get(), path("sums").c_str(), path("new").c_str(), path("delta").c_str(), 0), 0);
  EXPECT_EQ(readFile(path("delta")), (Bytes{0xC5, 0x01, 0x00}));
}

TEST_F(DeltaCodec, ChecksumFileGoldenLayout) {
  // One full block of 4096 bytes and a short one of 100, so two records are expected.
  Bytes base = randomBytes(4096 + 100, 9);
  writeFile(path("base"), base);
  ASSERT_EQ(blockSums(path("base"), path("sums")), 0);
  Bytes sums = readFile(path("sums"));
  ASSERT_EQ(sums.size(), 4u + 2 * 32);
  // The block size 4096 is stored little-endian, unlike the numbers in a delta file.
  EXPECT_EQ((Bytes{sums.begin(), sums.begin() + 4}), (Bytes{0x00, 0x10, 0x00, 0x00}));
  uint32_t state[8];
  dsHashStart(state);
  // The second record starts at 4 + 32 = 36. The short block is hashed over its 100 bytes alone,
  // without padding.
  dsHash32(base.data() + 4096, 100, state);
  EXPECT_EQ(std::memcmp(sums.data() + 36, state, 32), 0);
}

TEST_F(DeltaCodec, BlocksAfterTheStoredOnesAreAdded) {
  Bytes base = randomBytes(4096, 5);
  Bytes fresh = base;
  Bytes tail = randomBytes(200, 6);
  fresh.insert(fresh.end(), tail.begin(), tail.end());
  writeFile(path("base"), base);
  writeFile(path("new"), fresh);
  ASSERT_EQ(blockSums(path("base"), path("sums")), 0);
  ASSERT_EQ(dc->dcBlock2Delta(dc.get(), path("sums").c_str(), path("new").c_str(), path("delta").c_str(), fresh.size()), 0);
  // The stored block matches, and 4096 >> 5 is 0x80. The 200 bytes behind it have no record to be
  // compared with and go out as ADDs of 127 and 73.
  Bytes want = {0xC5, 0x01, 0xA0, 0x00, 0x00, 0x80};  // COPY (0, 4096)
  want.push_back(127);
  want.insert(want.end(), tail.begin(), tail.begin() + 127);
  want.push_back(73);
  want.insert(want.end(), tail.begin() + 127, tail.end());
  want.push_back(0);
  EXPECT_EQ(readFile(path("delta")), want);
}

TEST_F(DeltaCodec, SameHashAtTwoOffsetsKeepsTheLower) {
  // The hash of a window is the low 20 bits of its last three bytes: the
  // windows at 0 and 1000 share one; the new file is the one at 1000.
  Bytes base = randomBytes(2048, 21);
  // The window is 16 bytes, so its last three are 13 to 15. The bytes before them stay random, and
  // the two windows differ there although their hashes agree.
  for (int i = 13; i < 16; ++i) base[i] = base[1000 + i];
  Bytes fresh(base.begin() + 1000, base.begin() + 1016);
  fresh.push_back(0x5A);
  writeFile(path("base"), base);
  writeFile(path("new"), fresh);
  ASSERT_EQ(dc->dcHPCPDiff(dc.get(), path("base").c_str(), path("new").c_str(), path("delta").c_str()), 0);
  // The new file is 16 bytes found at 1000 and one more. Had the table kept 1000, a COPY would
  // appear; the single ADD of 17 shows that only offset 0 was tried and did not match.
  Bytes want = {0xC5, 0x01, 17};
  want.insert(want.end(), fresh.begin(), fresh.end());
  want.push_back(0);
  EXPECT_EQ(readFile(path("delta")), want);
}

TEST_F(DeltaCodec, ExistingDeltaFileIsRefusedAndKept) {
  writeFile(path("base"), randomBytes(2048, 1));
  writeFile(path("new"), randomBytes(2048, 2));
  // Known content shows that the refusal neither truncates the file nor removes it. The cleanup
  // after a failure may only touch a delta file that the call itself created.
  writeFile(path("delta"), {'k', 'e', 'e', 'p'});
  EXPECT_EQ(dc->dcHPCPDiff(dc.get(), path("base").c_str(), path("new").c_str(), path("delta").c_str()), 4504);
  EXPECT_EQ(readFile(path("delta")), (Bytes{'k', 'e', 'e', 'p'}));
  ASSERT_EQ(blockSums(path("base"), path("sums")), 0);
  EXPECT_EQ(dc->dcBlock2Delta(dc.get(), path("sums").c_str(), path("new").c_str(), path("delta").c_str(), 2048), 4504);
  EXPECT_EQ(readFile(path("delta")), (Bytes{'k', 'e', 'e', 'p'}));
}

TEST_F(DeltaCodec, ShortChecksumFileFailsAndLeavesNoDelta) {
  writeFile(path("new"), randomBytes(8192, 2));
  // The first row stops inside the 4-byte block size, the second 5 bytes into a 32-byte record.
  // Both must be an error, not the end of the records.
  struct {
    const char* name;
    Bytes sums;
  } rows[] = {{"three bytes", {0x00, 0x10, 0x00}},
              {"half a record", {0x00, 0x10, 0x00, 0x00, 1, 2, 3, 4, 5}}};
  for (const auto& row : rows) {
    writeFile(path("sums"), row.sums);
    EXPECT_EQ(dc->dcBlock2Delta(dc.get(), path("sums").c_str(), path("new").c_str(), path("delta").c_str(), 8192), 4517)
        << row.name;
    EXPECT_FALSE(subfile_test::exists(path("delta"))) << row.name;
  }
  EXPECT_EQ(dc->dcBlock2Delta(dc.get(), path("missing").c_str(), path("new").c_str(), path("delta").c_str(), 8192), 4517);
  // The failed open must not have created the checksum file.
  EXPECT_FALSE(subfile_test::exists(path("missing")));
}

// Edits of a base: none, middle, prefix, suffix, all.
Bytes edited(const Bytes& base, const std::string& edit) {
  // The base has to be large enough for the edit: middle writes 3000 bytes from the half on, so it
  // needs 6000. A name that matches no branch returns the base unchanged, which is how "none"
  // works, and a misspelt name would pass as "none" too.
  Bytes out = base;
  Bytes fresh = randomBytes(5000, 77);
  if (edit == "middle") {
    std::copy(fresh.begin(), fresh.begin() + 3000, out.begin() + out.size() / 2);
    // The first step keeps the length, while this insertion moves all later bytes by 777, so old
    // data is found at new offsets.
    out.insert(out.begin() + out.size() / 3, fresh.begin(), fresh.begin() + 777);
  } else if (edit == "prefix") {
    out.insert(out.begin(), fresh.begin(), fresh.begin() + 4999);
  } else if (edit == "suffix") {
    // The end is replaced and the file grows: 1000 bytes go and 5000 come, so 300000 becomes
    // 304000.
    out.resize(out.size() - 1000);
    out.insert(out.end(), fresh.begin(), fresh.end());
  } else if (edit == "all") {
    out = randomBytes(base.size() + 10, 99);
  }
  return out;
}

TEST_F(DeltaCodec, RoundTripsOfEveryEditByBothMethods) {
  Bytes base = randomBytes(300000, 31);
  writeFile(path("base"), base);
  // The checksums are taken once from the unedited base and serve every edit.
  ASSERT_EQ(blockSums(path("base"), path("sums")), 0);
  for (const char* edit : {"none", "middle", "prefix", "suffix", "all"}) {
    writeFile(path("new"), edited(base, edit));
    for (bool blocks : {false, true}) {
      // Each edit and method needs its own delta name, since an existing delta file is refused
      // with 4504.
      std::string delta = path(std::string("delta.") + edit + (blocks ? ".b" : ".h"));
      // The size argument is 0 although the new file is not empty, and the delta must still
      // describe all of it.
      int rc = blocks ? dc->dcBlock2Delta(dc.get(), path("sums").c_str(), path("new").c_str(), delta.c_str(), 0)
                      : dc->dcHPCPDiff(dc.get(), path("base").c_str(), path("new").c_str(), delta.c_str());
      ASSERT_EQ(rc, 0) << edit << blocks;
      std::string out = path("out");
      // Deltas of both methods are rebuilt from the base itself; the checksum file plays no part
      // here.
      ASSERT_EQ(rebuild(path("base"), delta, out), 0) << edit << blocks;
      EXPECT_TRUE(same(out, path("new"))) << edit << " " << (blocks ? "blocks" : "bytes");
      if (std::string(edit) == "none") {
        // A limit instead of golden bytes, as the two methods need not cut the equal file into the
        // same copies.
        EXPECT_LT(readFile(delta).size(), 1000u) << blocks;
      }
    }
  }
}

TEST_F(DeltaCodec, RebuildRefusesMalformedDeltas) {
  writeFile(path("base"), randomBytes(1000, 1));
  // The base has 1000 bytes. A delta without END is an error even if it stops between two
  // instructions. "Past the base" copies 10 bytes from 992 and would end at 1002. "Far past"
  // starts at 0xFFFFFFF0 with length 0x1FFFFFFF, so its end does not fit in 32 bits.
  struct {
    const char* name;
    Bytes delta;
    int rc;
  } rows[] = {
      {"bad magic", {0xC4, 0x01, 0x00}, 4508},
      {"empty", {}, 4508},
      {"no end", {0xC5, 0x01}, 4517},
      {"short add", {0xC5, 0x01, 0x05, 'a', 'b'}, 4517},
      {"short copy", {0xC5, 0x01, 0xA0, 0x00}, 4517},
      {"zero length", {0xC5, 0x01, 0x80, 0x00, 0x00, 0x00}, 4531},
      {"past the base", {0xC5, 0x01, 0x8A, 0x03, 0xE0, 0x00}, 4531},  // (992, 10)
      {"far past", {0xC5, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF, 0x00}, 4531},
  };
  for (const auto& row : rows) {
    writeFile(path("delta"), row.delta);
    EXPECT_EQ(rebuild(path("base"), path("delta"), path("out")), row.rc) << row.name;
  }
  // The other side of that limit: 990 + 10 is exactly 1000 and is allowed.
  writeFile(path("delta"), {0xC5, 0x01, 0x8A, 0x03, 0xDE, 0x00});  // (990, 10): the last bytes
  EXPECT_EQ(rebuild(path("base"), path("delta"), path("out")), 0);
}

TEST_F(DeltaCodec, RebuiltFileHoldsExactlyTheRebuiltBytesAndKeepsItsTimes) {
  Bytes base = randomBytes(1000, 1);
  writeFile(path("base"), base);
  writeFile(path("delta"), {0xC5, 0x01, 0x8A, 0x00, 0x00, 0x00});  // (0, 10)
  // The old content is longer than the 10 rebuilt bytes, so the output has to be cut as well as
  // overwritten.
  writeFile(path("out"), randomBytes(5000, 2));
  // The first element is the access time, the second the modification time.
  struct timespec times[2] = {{1000000, 0}, {2000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("out").c_str(), times, 0), 0);
  uint64_t written = 0;
  ASSERT_EQ(dcReconstruct(path("base").c_str(), path("delta").c_str(), path("out").c_str(), &written), 0);
  EXPECT_EQ(written, 10u);
  struct stat st {};
  // The times are taken before readFile below, since reading the output could change its access
  // time.
  ASSERT_EQ(stat(path("out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 2000000);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000);
  EXPECT_EQ(readFile(path("out")), (Bytes{base.begin(), base.begin() + 10}));
}

TEST_F(DeltaCodec, CopyBeforeTheWindowMovesIt) {
  Bytes base = randomBytes(65536, 8);
  writeFile(path("base"), base);
  TEST_DELTARECONMAPSIZE.on.store(1);
  // With 4096 bytes mapped at a time, the second copy lies before the current window and the
  // third, 5000 bytes long, does not fit in one window.
  TEST_DELTARECONMAPSIZE.value = 4096;
  // COPY (60000, 100), COPY (10, 100), COPY (30000, 5000), END.
  writeFile(path("delta"), {0xC5, 0x01, 0xC4, 0x00, 0xEA, 0x60, 0x03, 0xA4, 0x00, 0x0A, 0x03,
                            0xE8, 0x00, 0x00, 0x75, 0x30, 0x00, 0x00, 0x9C, 0x00});
  int rc = rebuild(path("base"), path("delta"), path("out"));
  // The switch is global. It is reset before the ASSERT, which would leave the test on failure and
  // keep the small window for later tests.
  TEST_DELTARECONMAPSIZE.on.store(0);
  TEST_DELTARECONMAPSIZE.value = 0;
  ASSERT_EQ(rc, 0);
  Bytes want(base.begin() + 60000, base.begin() + 60100);
  want.insert(want.end(), base.begin() + 10, base.begin() + 110);
  want.insert(want.end(), base.begin() + 30000, base.begin() + 35000);
  EXPECT_EQ(readFile(path("out")), want);
}

TEST_F(DeltaCodec, EveryFailedWriteLeavesNoDeltaFile) {
  Bytes base = randomBytes(20000, 3);
  writeFile(path("base"), base);
  writeFile(path("new"), edited(base, "middle"));
  ASSERT_EQ(blockSums(path("base"), path("sums")), 0);
  for (bool blocks : {false, true}) {
    // Fails the first write, then the second, and so on until a run succeeds because the fault was
    // never reached. That way every write of the method is tried without knowing how many there
    // are.
    for (int n = 1;; ++n) {
      psSetSubfileWriteFault(n);
      int rc = blocks ? dc->dcBlock2Delta(dc.get(), path("sums").c_str(), path("new").c_str(), path("delta").c_str(), 0)
                      : dc->dcHPCPDiff(dc.get(), path("base").c_str(), path("new").c_str(), path("delta").c_str());
      psSetSubfileWriteFault(0);
      if (rc == 0) {
        // The successful run leaves its delta file. Without removing it the second method would
        // stop at 4504.
        unlink(path("delta").c_str());
        break;  // past the last write
      }
      EXPECT_TRUE(rc == 4519 || rc == 4517) << rc << " at write " << n;
      EXPECT_FALSE(subfile_test::exists(path("delta"))) << "write " << n << " blocks " << blocks;
      // Ends the loop if no run ever succeeds.
      ASSERT_LT(n, 2000);
    }
  }
}

TEST_F(DeltaCodec, FailedRebuildWriteIsAFullDisk) {
  writeFile(path("base"), randomBytes(1000, 1));
  // Two literal bytes and a copy of ten, so 12 rebuilt bytes in all. A failed write of the output
  // is reported as 111, unlike the 4519 or 4517 of a failed delta write.
  writeFile(path("delta"), {0xC5, 0x01, 0x02, 'h', 'i', 0x8A, 0x00, 0x00, 0x00});
  // The rebuilt bytes go out in one write here.
  for (int n : {1}) {
    writeFile(path("out"), {});
    psSetSubfileWriteFault(n);
    uint64_t written = 0;
    EXPECT_EQ(dcReconstruct(path("base").c_str(), path("delta").c_str(), path("out").c_str(), &written), 111) << n;
    psSetSubfileWriteFault(0);
  }
}

}  // namespace
