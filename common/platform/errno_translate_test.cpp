// Error translation: the table by symbol, the read and write special cases,
// numbers outside the table, and the two remappings.
#include "common/platform/errno_translate.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/messages/trace_test_support.h"

namespace {

class TransErrnoTest : public trace_test::TraceCase {
 protected:
  void SetUp() override {
    TraceCase::SetUp();
    traceToConsole();
    TEST_CONTINUEWITHUNKNOWNRC.on = 0;
    TEST_CONTINUEWITHUNKNOWNRC.value = 0;
  }
  void TearDown() override {
    TEST_CONTINUEWITHUNKNOWNRC.on = 0;
    TEST_CONTINUEWITHUNKNOWNRC.value = 0;
    TR_FILEOPS = 0;
    TR_GENERAL = 0;
    TraceCase::TearDown();
  }
};

TEST_F(TransErrnoTest, TableRowsByErrnoSymbol) {
  const struct {
    int error;
    int rc;
  } rows[] = {
      {0, 0},          {EPERM, 106},      {ENOENT, 104},       {EIO, 164},
      {E2BIG, 102},    {EAGAIN, 112},     {ENOMEM, 102},       {EACCES, 106},
      {EEXIST, 108},   {ENODEV, 104},     {ENOTDIR, 106},      {EISDIR, 106},
      {ENFILE, 164},   {EMFILE, 164},     {ETXTBSY, 116},      {EFBIG, 166},
      {ENOSPC, 111},   {EROFS, 158},      {EDEADLK, 106},      {EDQUOT, 431},
      {EREMOTE, 163},  {ENAMETOOLONG, 119}, {ENOSYS, 198},     {ELOOP, 118},
      {ENOTEMPTY, 164}, {ETIMEDOUT, 106}, {EHOSTDOWN, 164},    {EHOSTUNREACH, 164},
      {ESTALE, 171},   {EXDEV, 131},      {ENOTBLK, 131},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(TransErrno(row.error, "open"), row.rc) << "errno " << row.error;
  }
}

TEST_F(TransErrnoTest, ReadAndWriteHaveTheirOwnCodes) {
  const struct {
    int error;
    const char* call;
    int rc;
  } cases[] = {
      {ESPIPE, "write", 815},      {ESPIPE, "read", 815},  {ESPIPE, "lseek", 131},
      {ECONNABORTED, "read", 816}, {ESRCH, "write", 816},  {ESRCH, "kill", 131},
      {EBADF, "read", 104},        {ENOENT, "write", 104}, {EBADF, "close", 131},
      {ENOENT, "open", 104},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TransErrno(c.error, c.call), c.rc) << c.error << " " << c.call;
}

TEST_F(TransErrnoTest, UnexpectedAndOutOfRangeNumbersAreLogged) {
  TR_FILEOPS = 1;
  trace_test::consoleText().clear();
  EXPECT_EQ(TransErrno(ESPIPE, "lseek"), 131);
  EXPECT_NE(trace_test::consoleText().find("TransErrno: Unexpected error from lseek, errno = " +
                                           std::to_string(ESPIPE)),
            std::string::npos)
      << trace_test::consoleText();
  trace_test::consoleText().clear();
  EXPECT_EQ(TransErrno(200, "read"), 131);
  EXPECT_EQ(TransErrno(-5, "stat"), 131);
  EXPECT_NE(trace_test::consoleText().find("TransErrno: Larger than errno in read, errno = 200"),
            std::string::npos);
  // The first number above the C library's largest errno.
  trace_test::consoleText().clear();
  EXPECT_EQ(TransErrno(EHWPOISON + 1, "open"), 131);
  EXPECT_NE(trace_test::consoleText().find("TransErrno: Larger than errno in open, errno = " +
                                           std::to_string(EHWPOISON + 1)),
            std::string::npos)
      << trace_test::consoleText();
  EXPECT_EQ(TransErrno(ENOENT, nullptr), 104);
}

TEST_F(TransErrnoTest, OverflowBecomes434UnlessContinueFlagIsSet) {
  EXPECT_EQ(TransErrno(EOVERFLOW, "stat"), 434);
  EXPECT_EQ(psTransErrno(EOVERFLOW, "stat"), 131);

  TR_GENERAL = 1;
  TEST_CONTINUEWITHUNKNOWNRC.on = 1;
  trace_test::consoleText().clear();
  EXPECT_EQ(TransErrno(EOVERFLOW, "stat"), 106);
  EXPECT_NE(trace_test::consoleText().find("Remapped RC 131 to RC 106 (unknown error code = " +
                                           std::to_string(EOVERFLOW) + ")"),
            std::string::npos);
  TEST_CONTINUEWITHUNKNOWNRC.value = EXDEV;
  trace_test::consoleText().clear();
  EXPECT_EQ(TransErrno(EXDEV, "rename"), 106);
  EXPECT_NE(trace_test::consoleText().find("Remapped specific error code = " +
                                           std::to_string(EXDEV) + " from RC 131 to RC 106"),
            std::string::npos);
  // Known codes are not touched by the flag.
  EXPECT_EQ(TransErrno(ENOENT, "open"), 104);
}

}  // namespace
