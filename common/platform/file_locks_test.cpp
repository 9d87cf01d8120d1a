// Byte-range locks: the holder of a conflicting lock is another process.
#include "common/platform/file_locks.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/core/temp_dir_test_support.h"

namespace {

TEST(FileLocks, TestNamesTheProcessThatHoldsTheRange) {
  core_test::TempDir dir;
  std::string path = dir.file("stats");
  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    close(release[1]);  // so that the parent's close is the end of the pipe
    int own = open(path.c_str(), O_RDWR);
    int rc = psFileLock(own, F_SETLK, F_WRLCK, 0, SEEK_SET, 100);
    char byte = rc == 0 ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    (void)!read(release[0], &byte, 1);  // holds the lock until the parent closes
    _exit(0);
  }
  close(release[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');

  EXPECT_EQ(psFileLockTest(fd, F_WRLCK, 0, SEEK_SET, 100), child);
  EXPECT_EQ(psFileLockTest(fd, F_RDLCK, 50, SEEK_SET, 1), child);
  EXPECT_EQ(psFileLockTest(fd, F_WRLCK, 100, SEEK_SET, 0), 0);  // past the locked range
  EXPECT_EQ(psFileLock(fd, F_SETLK, F_WRLCK, 0, SEEK_SET, 0), -1);

  close(release[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(psFileLockTest(fd, F_WRLCK, 0, SEEK_SET, 0), 0);
  EXPECT_EQ(psFileLock(fd, F_SETLK, F_WRLCK, 0, SEEK_SET, 0), 0);
  EXPECT_EQ(psFileLock(fd, F_SETLK, F_UNLCK, 0, SEEK_SET, 0), 0);
  close(fd);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(psFileLockTest(fd, F_WRLCK, 0, SEEK_SET, 0), -1);  // closed descriptor
}

}  // namespace
