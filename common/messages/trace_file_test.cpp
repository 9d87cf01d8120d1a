// The trace file on disk: the wrap-mode layout, wrapping at the maximum,
// segments, restarts, the start block of an appended file, and the checks
// on the name and the kind of file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_internal.h"
#include "common/messages/trace_test_support.h"

namespace {

using trace_test::fileBytes;
using trace_test::TraceCase;

// A trace maximum of 1 MB is this many bytes, header included. The wrap tests work out from it the
// last offset at which a line still fits.
constexpr uint32_t kMegabyte = 1048576;

// The wrap-mode header as the trace file layout gives it: eye-catcher, next
// write "%-12u", maximum "%-10u", product and build date, an empty line.
std::string header(unsigned nextWrite, unsigned maxMb) {
  // Both numbers are left-justified and filled up with blanks, 110 becoming "110" and nine blanks.
  // A 32-bit unsigned has at most ten digits, so neither blank count can drop below zero.
  std::string next = std::to_string(nextWrite);
  std::string max = std::to_string(maxMb);
  return "KVD Trace   " + next + std::string(12 - next.size(), ' ') + max +
         std::string(10 - max.size(), ' ') +
         " ZNX Morvane Depot 6.1.5.00   Build date: Jan 01 2026\n\n";
}
// 12 bytes of eye-catcher, 12 of next write, 10 of maximum and 55 of product, build date and line
// ends. Data starts at this offset, and writing comes back to it after a wrap.
constexpr size_t kHeaderSize = 89;
// 21 bytes, so the first traced line of a fresh wrap-mode file lands at 89 + 21 = 110.
const std::string kBeginning = "BEGINNING NEW TRACE\n\n";
// These 14 bytes are not counted in the next-write offset. The next line therefore overwrites the
// marker, and a file holds it once, behind the newest line.
const std::string kEndOfData = "\nEND OF DATA\n\n";
// Files without a maximum are appended to and have no offsets. This block stands in place of the
// wrap-mode header and is repeated at each start.
const std::string kStartBlock =
    "KVD Trace   ZNX Morvane Depot 6.1.5.00  \nBuild Date: Jan 01 2026\nBEGINNING NEW TRACE\n\n";

unsigned headerNextWrite(const std::string& bytes) {
  // Bytes 12 to 23 hold the offset. stoul stops at the first padding blank, so the fill does not
  // disturb the number.
  return static_cast<unsigned>(std::stoul(bytes.substr(12, 12)));
}

class TraceFile : public TraceCase {
 protected:
  // Starts a wrap-mode trace without the announce lines and with the line
  // prefix off, so that the file holds exactly what is traced.
  void beginWrap(const std::string& path, uint32_t maxMb, uint32_t segMb = 0) {
    // The sizes have to be known before trBegin, because they decide whether the file is opened in
    // wrap mode and under which segment name. The two switches are cleared after trBegin, since a
    // start with a size turns them on.
    ASSERT_EQ(trSetMaxTraceSize(maxMb), 0);
    if (segMb != 0) {
      ASSERT_EQ(trSetMaxTraceSegSize(segMb), 0);
    }
    ASSERT_EQ(trBegin(path.c_str(), 0), 0);
    TR_TIMESTAMP = 0;
    TR_PREFIX = 0;
  }
  // A new process on the same file: a fresh trace object.
  void restart() {
    // The new object knows no sizes, name or offset. What the next start learns about earlier
    // output can only come from the file itself, and the sizes have to be set again.
    trClose(1);
    delete_TraceObject();
    new_TraceObject(CLBackup, platform::traceThreadId(), nullptr);
  }
  std::string path = dir.file("trace.out");
};

// The start text alone puts the next write at 89 + 21 = 110. Two lines of 11 and 7 bytes move it
// to 128. Closing replaces the end marker with the close text but leaves the recorded offset at
// 128.
TEST_F(TraceFile, WrapModeFileMatchesTheLayout) {
  beginWrap(path, 1);
  EXPECT_EQ(fileBytes(path), header(110, 1) + kBeginning);
  trPrintf("src.cpp", 1, "first line\n");
  trPrintf("src.cpp", 2, "second\n");
  EXPECT_EQ(fileBytes(path), header(128, 1) + kBeginning + "first line\n" + "second\n" + kEndOfData);
  trClose(0);
  EXPECT_EQ(fileBytes(path),
            header(128, 1) + kBeginning + "first line\n" + "second\n" + "\nEND OF DATA - close\n\n");
}

TEST_F(TraceFile, AStartWithASizeTurnsOnTimestampAndPrefixAndAnnounces) {
  ASSERT_EQ(trSetMaxTraceSize(1), 0);
  // The second argument 1 asks for the announce lines, which beginWrap leaves out by passing 0.
  // They are searched for as parts of the file, because the prefix in front of them is not
  // compared.
  ASSERT_EQ(trBegin(path.c_str(), 1), 0);
  EXPECT_EQ(TR_TIMESTAMP, 1);
  EXPECT_EQ(TR_PREFIX, 1);
  EXPECT_EQ(trGetTraceState(), 1);
  std::string bytes = fileBytes(path);
  EXPECT_NE(bytes.find("): Tracing to file: " + path + "\n"), std::string::npos);
  EXPECT_NE(bytes.find("): Tracefile maximum length set to 1 MB.\n"), std::string::npos);
  EXPECT_NE(bytes.find("): ----------------------------------------------------------------\n"),
            std::string::npos);
  EXPECT_NE(bytes.find(" - Trace begun.\n"), std::string::npos);
}

TEST_F(TraceFile, ALineGoesAtTheNextWriteOnlyWhileItFitsTheMegabyte) {
  beginWrap(path, 1);
  // The test keeps its own copy of the next-write offset, starting at 110, so that it can tell in
  // advance where each line must land.
  uint32_t next = kHeaderSize + static_cast<uint32_t>(kBeginning.size());
  const std::string line = std::string(3999, 'x') + "\n";
  // With lines of 4000 bytes this runs 262 times and leaves next at 110 + 1048000 = 1048110. A
  // further full line would no longer leave 17 bytes before the limit.
  while (next + line.size() + 17 <= kMegabyte) {
    trPrintf("src.cpp", 1, "%s", line.c_str());
    next += static_cast<uint32_t>(line.size());
  }
  // This one ends exactly 17 bytes before the limit: it still fits.
  uint32_t exact = kMegabyte - 17 - next;
  // 1048576 - 17 - 1048110 gives 449 bytes, enough for 448 letters and the line end. The check
  // guards the subtraction below if the sizes above are changed.
  ASSERT_GT(exact, 1u);
  const std::string last = std::string(exact - 1, 'y') + "\n";
  trPrintf("src.cpp", 1, "%s", last.c_str());
  std::string bytes = fileBytes(path);
  EXPECT_EQ(bytes.substr(next, exact), last);
  EXPECT_EQ(headerNextWrite(bytes), kMegabyte - 17);
  EXPECT_EQ(bytes.substr(kMegabyte - 17), kEndOfData);

  // The next one does not: the continuation line takes its place and the
  // line goes to the data start.
  trPrintf("src.cpp", 1, "wrapped\n");
  bytes = fileBytes(path);
  // The continuation text has 33 bytes and starts 17 before the limit, so the file grows 16 bytes
  // past the megabyte. The limit holds for lines, not for this text.
  EXPECT_EQ(bytes.substr(kMegabyte - 17, 33), "\nContinued at beginning of file\n\n");
  EXPECT_EQ(bytes.substr(kHeaderSize, 8 + kEndOfData.size()), "wrapped\n" + kEndOfData);
  EXPECT_EQ(headerNextWrite(bytes), kHeaderSize + 8);
  // The wrapped line and the end marker cover offsets 89 to 110, which held the start text and the
  // first letter of the oldest line. From 111 on the old letters must still be there, as a wrap
  // overwrites and does not truncate.
  EXPECT_EQ(bytes.substr(kHeaderSize + 8 + kEndOfData.size(), 10), std::string(10, 'x'));
}

// The first run ends at 114. The second start writes its 21-byte start text there, over the old
// end marker, and the 4-byte line follows, which gives 139.
TEST_F(TraceFile, ARestartContinuesAtTheRecordedOffset) {
  beginWrap(path, 1);
  trPrintf("src.cpp", 1, "one\n");
  restart();
  beginWrap(path, 1);
  trPrintf("src.cpp", 1, "two\n");
  EXPECT_EQ(fileBytes(path), header(139, 1) + kBeginning + "one\n" + kBeginning + "two\n" + kEndOfData);
}

// The old file was laid out for 2 MB, so its offset could lie beyond the new limit. Nothing of the
// first run may remain, and the offset is that of a fresh file: 110 + 4 = 114.
TEST_F(TraceFile, ASmallerMaximumRecreatesTheFile) {
  beginWrap(path, 2);
  trPrintf("src.cpp", 1, "one\n");
  restart();
  beginWrap(path, 1);
  trPrintf("src.cpp", 1, "two\n");
  EXPECT_EQ(fileBytes(path), header(114, 1) + kBeginning + "two\n" + kEndOfData);
}

TEST_F(TraceFile, AHeaderWhoseNextWriteLiesOutsideTheDataIsNotReused) {
  // Offset 10 lies inside the 89-byte header. Offset 5000 is below the maximum but behind the end
  // of a file that has only 89 + 9 = 98 bytes. In both cases the file must be started afresh.
  for (unsigned next : {10u, 5000u}) {
    {
      FILE* f = fopen(path.c_str(), "w");
      ASSERT_NE(f, nullptr);
      fputs((header(next, 1) + "old line\n").c_str(), f);
      fclose(f);
    }
    beginWrap(path, 1);
    EXPECT_EQ(fileBytes(path), header(110, 1) + kBeginning) << next;
    restart();
  }
}

TEST_F(TraceFile, AMaximumAbove1000MbIsSplitIntoSegments) {
  // 1500 MB becomes one segment of 1000 and a last one of 500. Only numbered files are used then,
  // so the plain name must not come into being.
  ASSERT_EQ(trSetMaxTraceSize(1500), 0);
  EXPECT_EQ(traceObj->segCount, 2u);
  EXPECT_EQ(traceObj->segSize, 1000u);
  EXPECT_EQ(traceObj->lastSegSize, 500u);
  ASSERT_EQ(trBegin(path.c_str(), 0), 0);
  EXPECT_EQ(std::string(trGetTraceFileName()), path + ".1");
  EXPECT_EQ(access((path + ".1").c_str(), F_OK), 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0);

  // A segment size given first, without a maximum: unbounded until the
  // maximum arrives.
  restart();
  ASSERT_EQ(trSetMaxTraceSegSize(1), 0);
  EXPECT_EQ(traceObj->segCount, 0xFFFFFFFFu);
  ASSERT_EQ(trSetMaxTraceSize(3), 0);
  EXPECT_EQ(traceObj->segCount, 3u);
  // 3 MB divide evenly into segments of 1 MB, so the last one is a full segment and not a
  // remainder of 0.
  EXPECT_EQ(traceObj->lastSegSize, 1u);
}

TEST_F(TraceFile, SegmentsAreUsedInTurn) {
  beginWrap(path, 3, 1);
  ASSERT_EQ(std::string(trGetTraceFileName()), path + ".1");
  const std::string line = std::string(3999, 's') + "\n";
  std::vector<std::string> seen{trGetTraceFileName()};
  // About 262 lines fill a segment, so the fourth name turns up after roughly 790 lines. The bound
  // of 2000 only keeps a broken switch from looping on.
  for (int i = 0; i < 2000 && seen.size() < 4; ++i) {
    trPrintf("src.cpp", 1, "%s", line.c_str());
    if (seen.back() != trGetTraceFileName()) seen.push_back(trGetTraceFileName());
  }
  ASSERT_EQ(seen, (std::vector<std::string>{path + ".1", path + ".2", path + ".3", path + ".1"}));

  std::string second = fileBytes(path + ".2");
  std::string third = fileBytes(path + ".3");
  std::string first = fileBytes(path + ".1");  // recreated after the third
  // The first 24 bytes, eye-catcher and next write, are cut off because the offset differs from
  // segment to segment. The maximum in each header is the total of 3 MB, not the segment's size.
  const std::string h = header(0, 3).substr(24);  // maximum, product and date
  EXPECT_EQ(second.substr(24, h.size()), h);
  EXPECT_EQ(second.substr(kHeaderSize, 33), "Continued from end of segment 1\n\n");
  EXPECT_NE(second.find("\nContinued at beginning of segment 3\n\n"), std::string::npos);
  EXPECT_EQ(third.substr(kHeaderSize, 33), "Continued from end of segment 2\n\n");
  EXPECT_NE(third.find("\nContinued at beginning of segment 1\n\n"), std::string::npos);
  EXPECT_EQ(first.substr(kHeaderSize, 33), "Continued from end of segment 3\n\n");
  // The text that points to the next segment may run past the limit, here by 21 bytes at most,
  // hence the margin.
  for (const std::string* s : {&second, &third}) EXPECT_LE(s->size(), kMegabyte + 64);
  // Segment 1 was made anew when its turn came again, so nothing of its first round may follow the
  // end marker.
  EXPECT_EQ(first.substr(headerNextWrite(first)), kEndOfData);
}

TEST_F(TraceFile, AnAppendedFileGetsTheStartBlockAtEachStart) {
  // With an umask of 0 the permission bits checked below can only come from the open itself.
  mode_t old = umask(0);
  trEnable("GENERAL", 1);
  TR_TIMESTAMP = 0;
  TR_PREFIX = 0;
  ASSERT_EQ(trBegin(path.c_str(), 0), 0);
  trPrintf("src.cpp", 1, "one\n");
  trClose(0);
  ASSERT_EQ(trBegin(path.c_str(), 0), 0);
  trPrintf("src.cpp", 1, "two\n");
  umask(old);
  EXPECT_EQ(fileBytes(path), kStartBlock + "one\n" + kStartBlock + "two\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // whatever the umask
}

// The second call reports success but keeps the running trace, its name and its file. An empty
// name is refused even while tracing runs.
TEST_F(TraceFile, ASecondBeginChangesNothing) {
  beginWrap(path, 1);
  std::string other = dir.file("other.out");
  EXPECT_EQ(trBegin(other.c_str(), 1), 0);
  EXPECT_EQ(std::string(trGetTraceFileName()), path);
  EXPECT_NE(access(other.c_str(), F_OK), 0);
  EXPECT_EQ(trBegin("", 0), -1);
}

TEST_F(TraceFile, AFailedOpenGives426AndSwitchesEveryClassOff) {
  ASSERT_EQ(trEnable("GENERAL ENTER", 1), 0);
  TR_ERROR = 1;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(trBegin("/nonexistent/dir/trace.out", 0), 426);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Unable to open trace output file /nonexistent/dir/trace.out\n");
  EXPECT_EQ(TR_GENERAL, 0);
  EXPECT_EQ(TR_ENTER, 0);
  // TR_ERROR was set by hand and has to survive. The failed open clears the classes that trEnable
  // switched on, not this one.
  EXPECT_EQ(TR_ERROR, 1);
  EXPECT_STREQ(trGetTraceFileName(), "");
  EXPECT_EQ(trIsStarted(), 0);
}

TEST_F(TraceFile, OnlyRegularFilesAreOpenedAndLinksAreNotFollowed) {
  std::string target = dir.file("target");
  {
    FILE* f = fopen(target.c_str(), "w");
    fputs("keep", f);
    fclose(f);
  }
  std::string link = dir.file("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(trBegin(link.c_str(), 0), 426);
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The link was tried in append mode. With a maximum set, the pipe is tried in wrap mode, so both
  // ways of opening are covered.
  ASSERT_EQ(trSetMaxTraceSize(1), 0);
  EXPECT_EQ(trBegin(fifo.c_str(), 0), 426);  // and does not wait for a reader
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(fileBytes(target), "keep");
}

TEST_F(TraceFile, NamesAreMadeAbsoluteAndUnquoted) {
  // The relative name is completed from the PWD variable; the test does not change the working
  // directory. "stdout" is a stream name and stays as given.
  ASSERT_EQ(setenv("PWD", dir.path().c_str(), 1), 0);
  EXPECT_EQ(trSetTraceFileNameNoLink("'my trace.out'"), 0);
  EXPECT_EQ(std::string(trGetTraceFileName()), dir.file("my trace.out"));
  EXPECT_EQ(trSetTraceFileNameNoLink("stdout"), 0);
  EXPECT_STREQ(trGetTraceFileName(), "stdout");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(trSetTraceFileNameNoLink(std::string(1025, 'n').c_str()), -1);
  EXPECT_EQ(trSetTraceFileNameNoLink(nullptr), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Invalid trace file name\nInvalid trace file name\n");
}

class TraceFileName : public TraceFile {
 protected:
  void SetUp() override {
    // The base comes first, then the message system, and TearDown goes the other way round.
    // Emptying the captured messages lets the tests count from zero.
    TraceFile::SetUp();
    messages_test::captured().clear();
    nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
  }
  void TearDown() override {
    nlterm();
    destroyNlsGlobalObject();
    TraceFile::TearDown();
  }
};

TEST_F(TraceFileName, ASymbolicLinkIsRemovedAndReported) {
  std::string target = dir.file("target");
  {
    FILE* f = fopen(target.c_str(), "w");
    fputs("keep", f);
    fclose(f);
  }
  std::string link = dir.file("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(trSetTraceFileName(link.c_str()), 959);
  struct stat st {};
  // lstat looks at the link itself. It would still find a link whose target is missing, so its
  // failure proves the link is gone.
  EXPECT_NE(lstat(link.c_str(), &st), 0);
  EXPECT_EQ(fileBytes(target), "keep");
  EXPECT_STREQ(trGetTraceFileName(), "");
  EXPECT_EQ(messages_test::countCaptured("VLM1193E"), 1);
  EXPECT_EQ(messages_test::countCaptured("VLM1190E"), 1);
  EXPECT_EQ(messages_test::countCaptured(target), 1);  // the link's target, in 1190
}

TEST_F(TraceFileName, TheFirstNameIsKeptAndABadNameIsReported) {
  EXPECT_EQ(trSetTraceFileName(""), -1);
  EXPECT_EQ(messages_test::countCaptured("VLM1824E"), 1);
  EXPECT_EQ(trSetTraceFileName(path.c_str()), 0);
  EXPECT_EQ(std::string(trGetTraceFileName()), path);
  // A later name is accepted with 0 and ignored. Callers cannot tell from the result that the
  // first one stayed in force.
  EXPECT_EQ(trSetTraceFileName(dir.file("second").c_str()), 0);
  EXPECT_EQ(std::string(trGetTraceFileName()), path);
}

TEST_F(TraceFile, StatusLogTracesIntoTheDirectory) {
  char out[2048] = "";
  EXPECT_EQ(trInitializeStatusLog(nullptr, "status.log", out), 109);
  EXPECT_EQ(trInitializeStatusLog(dir.path().c_str(), "status.log", out), 0);
  EXPECT_EQ(std::string(out), dir.file("status.log"));
  EXPECT_EQ(TR_STATUS_LOG, 1);
  EXPECT_EQ(TR_PREFIX, 0);  // "STATUSLOG -PREFIX" while tracing was not active
  EXPECT_EQ(fileBytes(dir.file("status.log")), kStartBlock);
  // Tracing has started: the class is added and the path is the file's.
  EXPECT_EQ(trInitializeStatusLog("/elsewhere", "x.log", out), 0);
  EXPECT_EQ(std::string(out), dir.file("status.log"));
}

}  // namespace
