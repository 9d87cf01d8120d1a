// A vltserver killed (SIGKILL) right after its commits answered: once it is
// started again, every object vltc was told is stored comes back whole.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/backup_vltc_test_support.h"
#include "tests/e2e/restore_vltc_test_support.h"

namespace {

using vltc_test::RestoreVltc;

// Enough objects for several transactions (the server announces a group
// limit of 256), files from empty to a few data verbs and past one write
// batch of the store, with bytes that differ from file to file.
void addManyFiles(const std::string& tree) {
  for (int d = 0; d < 6; ++d) {
    std::string dir = tree + "/many" + std::to_string(d);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    for (int f = 0; f < 70; ++f) {
      int n = d * 70 + f;
      size_t size = n % 50 == 7 ? 300000 + static_cast<size_t>(n) : static_cast<size_t>(n * 211 % 40000);
      std::string bytes(size, '\0');
      for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + static_cast<size_t>(n) * 7) % 253);
      vltc_test::writeFile(dir + "/f" + std::to_string(f), bytes, 0644, 1700000000 + n);
    }
  }
}

TEST_F(RestoreVltc, EveryCommittedObjectIsWholeAfterTheServerIsKilled) {
  addManyFiles(tree);
  if (HasFatalFailure()) return;
  backUp();
  if (HasFatalFailure()) return;
  const std::string before = listObjects();
  const size_t objects = backup_test::parseObjects(before).size();
  ASSERT_GT(objects, 420u) << before;

  // No stop, no handler: the process ends where it stands.
  server->killNow();
  port = 0;
  startServer();
  if (HasFatalFailure()) return;
  // The restart's recovery kept every committed object and its file.
  EXPECT_EQ(listObjects(), before);

  ASSERT_EQ(vltc({"restore", tree + "/*", dst + "/", "-subdir=yes"}), 0) << out << err;
  // The source's last directory is kept below the destination.
  vltc_test::expectSameTree(tree, dst + "/tree");
}

}  // namespace
