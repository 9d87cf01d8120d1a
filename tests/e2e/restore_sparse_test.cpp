// A sparse file backed up through vltc comes back sparse by both restore
// roads: a 1 GiB file holding a few KiB of data takes under 1 MiB of disk
// after the restore, and its bytes are those of the original.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/restore_vltc_test_support.h"

namespace vltc_test {
namespace {

constexpr off_t kSparseSize = off_t{1} << 30;
constexpr off_t kMostAllocated = off_t{1} << 20;

// Data at the start, in the middle (not on a block boundary) and in the
// last bytes; everything else is a hole.
struct Piece {
  off_t at;
  size_t length;
};
const Piece kPieces[] = {{0, 3000}, {(off_t{1} << 29) + 1234, 5000}, {kSparseSize - 2000, 2000}};

void makeSparse(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(ftruncate(fd, kSparseSize), 0);
  uint32_t seed = 2463534242u;
  for (const Piece& p : kPieces) {
    std::string bytes = noiseBytes(p.length, seed++);
    for (char& c : bytes) c = static_cast<char>(c | 1);  // never a zero byte
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), p.at), static_cast<ssize_t>(bytes.size()));
  }
  close(fd);
}

off_t allocated(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return static_cast<off_t>(st.st_blocks) * 512;
}

// The two files hold the same bytes: read side by side in large pieces.
void expectSameBytes(const std::string& a, const std::string& b) {
  int fa = open(a.c_str(), O_RDONLY), fb = open(b.c_str(), O_RDONLY);
  ASSERT_GE(fa, 0) << a;
  ASSERT_GE(fb, 0) << b;
  std::vector<char> x(4 << 20), y(4 << 20);
  off_t at = 0;
  for (;;) {
    ssize_t n = read(fa, x.data(), x.size());
    ssize_t m = read(fb, y.data(), y.size());
    ASSERT_EQ(n, m) << "at " << at;
    if (n <= 0) break;
    ASSERT_EQ(memcmp(x.data(), y.data(), static_cast<size_t>(n)), 0) << "a difference in the "
                                                                     << n << " bytes at " << at;
    at += n;
  }
  close(fa);
  close(fb);
  EXPECT_EQ(at, kSparseSize);
}

class SparseRestore : public RestoreVltc {};

TEST_F(SparseRestore, ASparseFileComesBackSparseByBothRoads) {
  const std::string sparse = tree + "/sparse.img";
  makeSparse(sparse);
  if (HasFatalFailure()) return;
  if (allocated(sparse) >= kMostAllocated) GTEST_SKIP() << "the temporary directory's file system keeps no holes";
  backUp();
  for (const char* road : {"-disablenqr=no", "-disablenqr=yes"}) {
    SCOPED_TRACE(road);
    const std::string into = dst + "/" + (road + 1);
    ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
    ASSERT_EQ(vltc({"restore", sparse, into + "/", road}), 0) << out << err;
    const std::string restored = into + "/sparse.img";
    struct stat st {};
    ASSERT_EQ(stat(restored.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kSparseSize);
    EXPECT_LT(allocated(restored), kMostAllocated);
    expectSameBytes(sparse, restored);
  }
}

}  // namespace
}  // namespace vltc_test
