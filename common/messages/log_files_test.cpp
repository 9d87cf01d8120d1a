/*
 * Exercises the client's text logs end to end: a test configures one of the global DLogFile
 * objects, opens it on a path from the fixture, writes through the public functions and then
 * compares the bytes on disk. Settings go in before the open, because the open is what reconciles
 * the file with them. Cases that need a separate open, a lowered file size limit or another
 * catalogue run in child processes, which report the failing step through their exit code.
 * Concurrency is tested by making each entry rebuildable from its writer and number, so that a
 * torn, lost or repeated entry shows when the file is read back.
 */
#include "common/messages/log_files.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/core/shared_buffer.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_test_support.h"
#include "common/messages/trace_classes.h"
#include "common/platform/threads.h"

namespace {

using namespace log_test;

// Matches the shape of an entry's stamp and not its value: ten characters of date, a blank, eight
// of time, a blank, so 20 in all. It holds only while the process runs with a mm/dd/yyyy date and
// a 24-hour style time; another DATEFORMAT would fail nearly every test here.
const char* kStamp = R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d )";

// Adds nothing to the fixture; TEST_F needs a class named like the suite.
class LogFiles : public LogCase {};

// ---- The wrapping log's layout ---------------------------------------------------------

TEST_F(LogFiles, NewWrappingLogStartsWithTheHeaderRecord) {
  std::string log = path("vlterror.log");
  errorLogFile.InitializeLogFile(2000, "vlterlog.pru", 10000, 'D', 0, 0);
  ASSERT_NE(errorLogFile.utOpenOutputFile(log.c_str()), nullptr);
  EXPECT_EQ(errorLogFile.wrapping, 1);
  EXPECT_EQ(errorLogFile.enabled, 1);
  // The layout table, byte for byte: "LOGHEADERREC ", the next write offset
  // (90, after the header and its empty line) in 12, the maximum in 10, the
  // product text, the build date, a line end, an empty line, the end marker.
  std::string expected = std::string("LOGHEADERREC ") + "90          " + "2000      " +
                         " ZNX Morvane Depot 6.1.5.00               " + BUILDDATE + "\n" + "\n" +
                         "END OF DATA\n";
  EXPECT_EQ(readFile(log), expected);
  EXPECT_EQ(kHeaderLength, 90u);

  // The stamp takes 20 bytes, the text 11 and the line end 1, so the entry fills offsets 90 to
  // 121. LogMsg returns 31, and the header must now name 122, where the end marker has moved. The
  // first entry of a new log goes behind the empty line; only an entry after a wrap starts one
  // byte earlier.
  int n = LogMsg("first entry");
  std::string bytes = readFile(log);
  std::string entryLine = bytes.substr(90, bytes.size() - 90 - strlen(kEndMarker));
  EXPECT_TRUE(std::regex_match(entryLine, std::regex(std::string(kStamp) + "first entry\n")))
      << entryLine;
  EXPECT_EQ(n, static_cast<int>(entryLine.size()) - 1);  // the line end is not counted
  EXPECT_EQ(headerNextWrite(bytes), static_cast<long>(90 + entryLine.size()));
  EXPECT_EQ(bytes.substr(headerNextWrite(bytes)), kEndMarker);
  EXPECT_EQ(bytes.substr(0, 90), header(static_cast<uint32_t>(90 + entryLine.size()), 2000));
}

TEST_F(LogFiles, WrappingLogNeverOutgrowsItsMaximumAndIsExactlyThatLongOnceWrapped) {
  std::string log = path("vlterror.log");
  // Small enough to wrap several times: an entry such as "entry number 10" takes 36 bytes with
  // stamp and line end, so about sixteen fit behind the header and 60 entries need several passes.
  const uint32_t kMax = 700;
  errorLogFile.InitializeLogFile(kMax, "vlterlog.pru", 10000, 'D', 0, 0);
  ASSERT_NE(errorLogFile.utOpenOutputFile(log.c_str()), nullptr);
  bool wrapped = false;
  std::string last;
  for (int i = 0; i < 60; ++i) {
    last = "entry number " + std::to_string(i);
    ASSERT_GT(LogMsg(last.c_str()), 0);
    std::string bytes = readFile(log);
    ASSERT_LE(bytes.size(), kMax) << i;
    // The flag stays set once the marker has been seen. From then on the length must equal the
    // maximum after every entry, also in later passes, since new entries overwrite old bytes in
    // place and the file neither grows nor shrinks.
    if (bytes.find("Continued at beginning of file") != std::string::npos) wrapped = true;
    if (wrapped) {
      EXPECT_EQ(bytes.size(), kMax) << i;
    }
    // The next write offset points at the end marker behind the newest entry.
    long next = headerNextWrite(bytes);
    ASSERT_EQ(bytes.compare(next, strlen(kEndMarker), kEndMarker), 0) << i;
    // Position next - 1 holds the newest entry's own line end, so the search backwards starts at
    // next - 2 to find the one before it. For the first entry after a wrap that is the header's
    // line end at offset 88, which gives a line start of 89.
    size_t lineStart = bytes.rfind('\n', next - 2) + 1;
    EXPECT_TRUE(std::regex_match(bytes.substr(lineStart, next - lineStart),
                                 std::regex(std::string(kStamp) + last + "\n")))
        << i;
  }
  ASSERT_TRUE(wrapped);
  std::string bytes = readFile(log);
  EXPECT_EQ(headerMaximum(bytes), kMax);
  // Holds because more than one byte is left behind the continuation marker at this size; the next
  // test covers the shorter fill.
  EXPECT_EQ(bytes.substr(kMax - 2), "*\n");  // the fill ends the file
  // The first entry after a wrap overwrote the header's empty line.
  EXPECT_NE(bytes[89], '\n');
}

TEST_F(LogFiles, WrapFillIsOneLineEndWhenOneByteIsLeft) {
  std::string log = path("vlterror.log");
  // A log whose end marker sits so that the continuation marker leaves
  // exactly one byte up to the maximum.
  std::string first = entry(0, "x");
  // The existing log is built by hand with its header naming the end marker's offset, and it is
  // opened with the same maximum. The open therefore has nothing to resize, and the wrap caused by
  // "y" is the one under test.
  uint32_t next = static_cast<uint32_t>(kHeaderLength + first.size());
  uint32_t max = next + static_cast<uint32_t>(strlen(kContinued)) + 1;
  writeFile(log, header(next, max) + first + kEndMarker);
  errorLogFile.InitializeLogFile(max, "vlterlog.pru", 10000, 'D', 0, 0);
  ASSERT_NE(errorLogFile.utOpenOutputFile(log.c_str()), nullptr);
  LogMsg("y");
  std::string bytes = readFile(log);
  EXPECT_EQ(bytes.size(), max);
  // The 19 bytes are the 17 of "beginning of file", the marker's own line end and the single line
  // end that fills the last byte. A blank or "*" here would mean that the longer fill was used and
  // had run past the maximum.
  EXPECT_EQ(bytes.substr(max - 19), "beginning of file\n\n");
}

// Every line of a wrapped log's data is a whole entry of one writer, the
// continuation marker's line, the fill, or the partial line an entry left.
void expectIntactWrappedLog(const std::string& bytes, uint32_t max) {
  // The ASSERT macros leave only this helper and not the calling test, so what follows a failed
  // length check is skipped here while the caller goes on to its next log.
  ASSERT_EQ(bytes.size(), max);
  long next = headerNextWrite(bytes);
  ASSERT_EQ(bytes.compare(next, strlen(kEndMarker), kEndMarker), 0);
  std::regex entryLine(std::string(kStamp) + R"(thread \d entry \d+)");
  // Reading starts at offset 89 and not 90, because a wrapped log has its first entry on the
  // header's former empty line. It stops at the next write offset, so the older entries behind the
  // end marker, the first of them possibly cut, are not judged.
  std::vector<std::string> got = lines(bytes.substr(kHeaderLength - 1, next - (kHeaderLength - 1)));
  ASSERT_FALSE(got.empty());
  for (const std::string& line : got) EXPECT_TRUE(std::regex_match(line, entryLine)) << line;
}

TEST_F(LogFiles, WritersOfManyThreadsNeverInterleaveInAWrappingLog) {
  psSetThreadMode(1);
  // Each thread writes 300 entries of 37 to 39 bytes, about 46000 bytes per log in total, so every
  // log wraps some fifteen times while the threads compete. The three logs are written in turn by
  // each thread, which also mixes their writers under the one message mutex.
  const uint32_t kMax = 3000;
  std::string error = path("vlterror.log");
  std::string sched = path("vltsched.log");
  std::string audit = path("vltaudit.log");
  errorLogFile.InitializeLogFile(kMax, "vlterlog.pru", 10000, 'D', 0, 0);
  schedLogFile.InitializeLogFile(kMax, "vltsched.pru", 10000, 'D', 0, 0);
  auditLogFile.InitializeLogFile(kMax, "vlterlog.pru", 10000, 'D', 0, 0);
  ASSERT_NE(errorLogFile.utOpenOutputFile(error.c_str()), nullptr);
  ASSERT_NE(schedLogFile.utOpenOutputFile(sched.c_str()), nullptr);
  ASSERT_NE(auditLogFile.utOpenOutputFile(audit.c_str()), nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 300; ++i) {
        std::string text = "thread " + std::to_string(t) + " entry " + std::to_string(i) + "\n";
        LogMsg(text.c_str());
        LogSchedMsg(text.c_str());
        LogAuditMsg(text.c_str());
      }
    });
  for (std::thread& t : threads) t.join();
  // Reset only after the join, when no writer thread is left.
  psSetThreadMode(0);
  for (const std::string& log : {error, sched, audit}) {
    SCOPED_TRACE(log);
    expectIntactWrappedLog(readFile(log), kMax);
  }
}

// ---- Processes appending to one log ---------------------------------------------------

// The payload of one writer's entry: its letter, in a length that cycles
// through a short text, one of catalogue size and one longer than a stdio
// buffer, so that an entry split across writes would show.
size_t payloadLength(int entry) {
  // Entries 0 to 3 get 12, 700, 2300 and 9000 letters, and entry 4 starts over at 12.
  static const size_t kLengths[] = {12, 700, 2300, 9000};
  return kLengths[entry % 4];
}

std::string appendedText(int writer, int entry) {
  std::string text = "writer " + std::to_string(writer) + " entry " + std::to_string(entry) +
                     " " + std::string(payloadLength(entry), static_cast<char>('a' + writer));
  // Odd entries, those with 700 and 9000 letters, bring their own line end, so both ways of ending
  // an entry are tested under contention and each must give exactly one line.
  if (entry % 2 == 1) text += "\n";  // the others get their line end from the writer
  return text;
}

// Waits up to the deadline for a byte on fd (or its end): true when one came.
bool awaitReadable(int fd, int seconds) {
  pollfd p{fd, POLLIN, 0};
  // poll also reports a descriptor whose write ends are all closed, so the end of a pipe counts as
  // readable. The start signal relies on this: no byte is sent through it.
  return poll(&p, 1, seconds * 1000) == 1;
}

// Runs writers child processes at once: each runs prepare (its own opening
// of the log, as a separate program does), waits until all are prepared and
// then runs write; a non-zero result of either is its exit code. Their exits
// are awaited for at most 120 seconds.
void runWriterProcesses(int writers, const std::function<int(int)>& prepare,
                        const std::function<int(int)>& write) {
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  // Output still buffered at the fork would be copied into every child and could appear more than
  // once.
  fflush(nullptr);
  std::vector<pid_t> pids;
  for (int w = 0; w < writers; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      // The child must drop its copy of go[1]. While it held that write end, closing the parent's
      // end would not end the pipe, and the wait below would run into its 30 seconds.
      close(ready[0]);
      close(go[1]);
      // Children leave through _exit, so they neither run the test framework's cleanup nor flush
      // stdio buffers taken over from the parent. Codes 3 and 4 stand for a failed ready signal
      // and a start that did not come; the callers use 2 for a failed open and 5 for a failed
      // write.
      if (int rc = prepare(w); rc != 0) _exit(rc);
      if (::write(ready[1], "r", 1) != 1) _exit(3);
      if (!awaitReadable(go[0], 30)) _exit(4);  // all start together
      _exit(write(w));
    }
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
  }
  // With the parent's write end closed, read gives 0 once all children have ended, so a child that
  // dies while preparing ends the loop below early instead of leaving it to wait for a byte.
  close(ready[1]);
  close(go[0]);
  int opened = 0;
  char byte;
  while (opened < writers && awaitReadable(ready[0], 30) && read(ready[0], &byte, 1) == 1)
    ++opened;
  close(go[1]);  // starts every writer that is waiting
  close(ready[0]);
  EXPECT_EQ(opened, writers);

  // One deadline serves all children together, not 120 seconds for each. Waiting with WNOHANG
  // keeps a hung writer, for example one stuck on a lock, from hanging the whole run; it is killed
  // and then reaped.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (pid_t pid : pids) {
    // The start value of -1 does not read as a normal exit, so a waitpid that fails without
    // filling in the status still makes the check below fail.
    int status = -1;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "writer " << pid << " did not end";
        break;
      }
      usleep(10000);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
}

TEST_F(LogFiles, EntriesOfProcessesAppendingToOneLogAtOnceStayWhole) {
  constexpr int kWriters = 4;
  constexpr int kEntries = 120;
  std::string log = path("vlterror.log");
  // The log is opened in the children and not before the fork: a stream taken over from the parent
  // would share one open file description, and with it the file offset and any flock, which
  // separate programs do not.
  runWriterProcesses(
      kWriters,
      [&](int) {
        errorLogFile.InitializeLogFile(0, "vlterlog.pru", 10000, 'D', 0, 0);
        return errorLogFile.utOpenOutputFile(log.c_str()) == nullptr ? 2 : 0;
      },
      [&](int w) {
        for (int e = 0; e < kEntries; ++e)
          if (LogMsg(appendedText(w, e).c_str()) <= 0) return 5;
        return 0;
      });

  std::vector<std::string> got = lines(readFile(log));
  EXPECT_EQ(got.size(), static_cast<size_t>(kWriters * kEntries));
  std::vector<int> next(kWriters, 0);
  const std::regex stamp(kStamp);
  const size_t kStampLength = 20;  // "mm/dd/yyyy hh:mm:ss "
  for (size_t i = 0; i < got.size(); ++i) {
    const std::string& line = got[i];
    ASSERT_GT(line.size(), kStampLength) << "line " << i;
    ASSERT_TRUE(std::regex_match(line.substr(0, kStampLength), stamp)) << "line " << i;
    int w = -1, e = -1;
    ASSERT_EQ(sscanf(line.c_str() + kStampLength, "writer %d entry %d ", &w, &e), 2)
        << "line " << i << ": " << line.substr(0, 60);
    ASSERT_TRUE(w >= 0 && w < kWriters) << "line " << i;
    // The entry is rebuilt from the writer and number read off the line, so all of its up to 9000
    // letters are compared. One letter of another writer inside it, or a missing tail, is enough
    // to fail.
    std::string expected = appendedText(w, e);
    if (expected.back() == '\n') expected.pop_back();
    ASSERT_TRUE(line.compare(kStampLength, std::string::npos, expected) == 0)
        << "line " << i << " is not one whole entry: " << line.size() << " bytes, "
        << line.substr(0, 60) << " ... " << line.substr(line.size() - 60);
    // Writers may mix in any order, but the numbers of one writer must rise by one. A lost entry
    // shows as a jump and a repeated one as a step back; the final loop catches entries missing at
    // the end.
    EXPECT_EQ(e, next[w]) << "writer " << w << " out of order";
    next[w] = e + 1;
  }
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(next[w], kEntries) << "writer " << w;
}

// The entry of one writer to a wrapping log: its letter in a length that
// cycles, so that an entry cut or overwritten by another would show.
std::string wrappedText(int writer, int entry) {
  // The filler is 0, 9, 18 or 27 letters long, so entries of different length meet at the wrap
  // point. Every text ends its line, because the schedule log would otherwise join the following
  // entry to it.
  return "writer " + std::to_string(writer) + " entry " + std::to_string(entry) + " " +
         std::string(static_cast<size_t>(entry % 4) * 9, static_cast<char>('a' + writer)) + "\n";
}

// The lines a wrapped log keeps, oldest first: those behind the end marker
// up to the continuation marker (without the first, which the newest entries
// may have cut), then those between the header and the end marker.
std::vector<std::string> keptLines(const std::string& bytes) {
  size_t next = static_cast<size_t>(headerNextWrite(bytes));
  // An EXPECT, since the ASSERT macros cannot be used in a function that returns a value.
  EXPECT_EQ(bytes.compare(next, strlen(kEndMarker), kEndMarker), 0);
  std::string older;
  size_t from = next + strlen(kEndMarker);
  size_t continued = bytes.find(kContinued, from);
  size_t firstEnd = bytes.find('\n', from);
  // If no line end comes before the continuation marker, the newest entries have reached the last
  // older one and no whole older line is left. The same goes for a marker that has itself been
  // overwritten; only the newer part is returned then.
  if (continued != std::string::npos && firstEnd < continued)
    older = bytes.substr(firstEnd + 1, continued - (firstEnd + 1));
  std::vector<std::string> kept = lines(older);
  for (const std::string& line : lines(bytes.substr(kHeaderLength - 1, next - (kHeaderLength - 1))))
    kept.push_back(line);
  return kept;
}

TEST_F(LogFiles, ProcessesAppendingToOneWrappingLogNeitherCutNorLoseAnEntry) {
  constexpr int kWriters = 2;
  constexpr int kEntries = 1500;
  constexpr uint32_t kMax = 6000;
  const struct {
    const char* name;
    DLogFile* log;
    // LogMsg returns a length and is mapped to 0 for success, while LogSchedMsg returns 0 by its
    // contract. A lost schedule entry therefore shows only in the file checks below, not in a
    // writer's exit code.
    int (*append)(const char* text);  // 0 when the entry went in
  } cases[] = {
      {"vlterror.log", &errorLogFile, [](const char* text) { return LogMsg(text) > 0 ? 0 : 1; }},
      {"vltsched.log", &schedLogFile, [](const char* text) { return LogSchedMsg(text); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log = path(c.name);
    runWriterProcesses(
        kWriters,
        [&](int) {
          c.log->InitializeLogFile(kMax, "vlterlog.pru", 10000, 'D', 0, 0);
          return c.log->utOpenOutputFile(log.c_str()) == nullptr ? 2 : 0;
        },
        [&](int w) {
          for (int e = 0; e < kEntries; ++e)
            if (c.append(wrappedText(w, e).c_str()) != 0) return 5;
          return 0;
        });

    std::string bytes = readFile(log);
    ASSERT_EQ(bytes.size(), kMax);
    std::vector<std::string> kept = keptLines(bytes);
    // Guards against a check that passes because hardly anything was read. An entry takes at most
    // 68 bytes, so the roughly 5900 bytes of data hold more than 80 entries even when all are of
    // the longest kind.
    ASSERT_GT(kept.size(), 50u);
    const std::regex stamp(kStamp);
    const size_t kStampLength = 20;  // "mm/dd/yyyy hh:mm:ss "
    std::vector<int> last(kWriters, -1);
    int newestEntry = -1;
    for (size_t i = 0; i < kept.size(); ++i) {
      const std::string& line = kept[i];
      ASSERT_GT(line.size(), kStampLength) << "line " << i << ": " << line;
      ASSERT_TRUE(std::regex_match(line.substr(0, kStampLength), stamp)) << "line " << i << ": " << line;
      int w = -1, e = -1;
      ASSERT_EQ(sscanf(line.c_str() + kStampLength, "writer %d entry %d", &w, &e), 2)
          << "line " << i << ": " << line;
      ASSERT_TRUE(w >= 0 && w < kWriters && e >= 0 && e < kEntries) << "line " << i << ": " << line;
      std::string expected = wrappedText(w, e);
      expected.pop_back();
      ASSERT_EQ(line.substr(kStampLength), expected) << "line " << i << " is not one whole entry";
      // Each writer's entries follow each other: none lost, none twice.
      if (last[w] >= 0) {
        EXPECT_EQ(e, last[w] + 1) << "writer " << w << " at line " << i;
      }
      last[w] = e;
      newestEntry = e;
    }
    // Whichever process finishes last writes its entry 1499 as the newest line of the file. Any
    // other number there means that an older entry was put behind it or that the last one was
    // lost.
    EXPECT_EQ(newestEntry, kEntries - 1) << "the newest entry is a writer's last";
  }
}

// ---- Writers -----------------------------------------------------------------------------

TEST_F(LogFiles, EntriesAreDatedAndGetOneLineEnd) {
  std::string log = path("vlterror.log");
  errorLogFile.InitializeLogFile(0, "vlterlog.pru", 10000, 'D', 0, 0);
  ASSERT_NE(errorLogFile.utOpenOutputFile(log.c_str()), nullptr);
  EXPECT_EQ(errorLogFile.wrapping, 0);
  LogMsg("no line end");
  LogMsg("own line end\n");
  LogMsg(L"wide text");
  std::vector<std::string> got = lines(readFile(log));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(std::regex_match(got[0], std::regex(std::string(kStamp) + "no line end")));
  EXPECT_TRUE(std::regex_match(got[1], std::regex(std::string(kStamp) + "own line end")));
  EXPECT_TRUE(std::regex_match(got[2], std::regex(std::string(kStamp) + "wide text")));

  // Suspending gives 0 and not an error code. The final count of three lines shows that neither
  // the suspended text nor the null one left anything in the file.
  SetMsgLoggingMode(0);
  EXPECT_EQ(LogMsg("suspended"), 0);
  SetMsgLoggingMode(1);
  EXPECT_EQ(LogMsg(static_cast<const char*>(nullptr)), kLogRcBadArgument);
  EXPECT_EQ(lines(readFile(log)).size(), 3u);
}

TEST_F(LogFiles, LogMsgNeedsTheMessageSystem) {
  std::string log = path("vlterror.log");
  errorLogFile.InitializeLogFile(0, "vlterlog.pru", 10000, 'D', 0, 0);
  ASSERT_NE(errorLogFile.utOpenOutputFile(log.c_str()), nullptr);
  // The log is opened first, while the catalogue is there for the markers. Taking the message
  // object away afterwards shows that LogMsg refuses with 109 even though the log itself is open
  // and enabled.
  nlterm();
  destroyNlsGlobalObject();
  EXPECT_EQ(LogMsg("lost"), kLogRcBadArgument);
  EXPECT_EQ(readFile(log), "");
  // Puts a working message object back before the test ends.
  obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
  ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
}

TEST_F(LogFiles, FailingWriteGives621) {
  std::string log = path("vlterror.log");
  EXPECT_EQ(inChild([&] {
              errorLogFile.InitializeLogFile(0, "vlterlog.pru", 10000, 'D', 0, 0);
              if (errorLogFile.utOpenOutputFile(log.c_str()) == nullptr) return 1;
              if (LogMsg("fits") <= 0) return 2;
              struct stat st {};
              stat(log.c_str(), &st);
              // The limit equals the present size, so not one more byte fits and the write fails
              // with EFBIG. It is set in the child so that it does not stay with the test process,
              // and only after the first entry has shown that the log works.
              limitFileSize(static_cast<rlim_t>(st.st_size));
              if (LogMsg("does not fit") != kLogRcWriteFailed) return 3;
              if (errorLogFile.lastError != EFBIG) return 4;
              return 0;
            }),
            0);
  EXPECT_EQ(lines(readFile(log)).size(), 1u);
}

TEST_F(LogFiles, ScheduleLogContinuesALineWithoutLineEnd) {
  std::string log = path("vltsched.log");
  schedLogFile.InitializeLogFile(0, "vltsched.pru", 10000, 'D', 0, 0);
  ASSERT_NE(schedLogFile.utOpenOutputFile(log.c_str()), nullptr);
  LogSchedMsg("Processing ");
  LogSchedMsg("done\n");
  LogSchedMsg("next\n");
  std::vector<std::string> got = lines(readFile(log));
  // Three calls give two lines: "done" continues the open line without a stamp of its own, and its
  // line end makes "next" start a dated line again.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(std::regex_match(got[0], std::regex(std::string(kStamp) + "Processing done")))
      << got[0];
  EXPECT_TRUE(std::regex_match(got[1], std::regex(std::string(kStamp) + "next")));
}

TEST_F(LogFiles, Message11025NeverReachesTheScheduleLog) {
  // The scheduler's message is not in this catalogue yet: a fixture
  // catalogue of its own, in a process of its own.
  messages_test::inFreshProcess([&] {
    core_test::TempDir catalogue;
    // The two marker messages belong in this catalogue as well, because opening the first log of
    // the process fetches them.
    ASSERT_TRUE(messages_test::writeCatalog(
        catalogue.path(), "EN_US",
        {{11025, "VLM11025I \\001Waiting for the next schedule.\\n"},
         {11026, "VLM11026I \\001Schedule started.\\n"},
         {11143, "VLM11143Z \\001END OF DATA"},
         {11144, "VLM11144Z \\001\\nContinued at beginning of file\\n"}}));
    nlterm();
    destroyNlsGlobalObject();
    obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, catalogue.path().c_str(), nullptr), 0);
    std::string log = path("vltsched.log");
    schedLogFile.InitializeLogFile(0, "vltsched.pru", 10000, 'D', 0, 0);
    ASSERT_NE(schedLogFile.utOpenOutputFile(log.c_str()), nullptr);
    ScheduleMode = 1;
    // The unwanted message is sent before and after the wanted one, so the single line expected
    // below shows that it is dropped both in an empty log and behind an entry.
    nlprintf(11025);
    nlprintf(11026);
    nlprintf(11025);
    std::string text = readFile(log);
    EXPECT_EQ(text.find("Waiting for the next schedule."), std::string::npos) << text;
    EXPECT_NE(text.find("Schedule started."), std::string::npos) << text;
    EXPECT_EQ(lines(text).size(), 1u);
  });
}

TEST_F(LogFiles, AuditTextWithALineEndIsWrittenWithExactlyOne) {
  std::string log = path("vltaudit.log");
  auditLogFile.InitializeLogFile(0, "vlterlog.pru", 10000, 'D', 2, 0);
  ASSERT_NE(auditLogFile.utOpenOutputFile(log.c_str()), nullptr);
  LogAuditMsg("VLM1650I Backed up: /a\n");
  LogAuditMsg("VLM1650I Backed up: /b");
  std::string text = readFile(log);
  std::vector<std::string> got = lines(text);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(std::regex_match(got[0], std::regex(std::string(kStamp) + "VLM1650I Backed up: /a")));
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  // The level passed at set-up must still be there after opening and writing, as the audit log
  // keeps its setting in this field.
  EXPECT_EQ(auditLogFile.ownerSetting, 2u);
}

TEST_F(LogFiles, FailedAuditWriteStopsAuditLoggingWith2046) {
  std::string audit = path("vltaudit.log");
  std::string error = path("vlterror.log");
  // The audit log already holds more than the error log may ever reach.
  writeFile(audit, std::string(4000, 'a') + "\n");
  EXPECT_EQ(inChild([&] {
              errorLogFile.InitializeLogFile(0, "vlterlog.pru", 10000, 'D', 0, 0);
              auditLogFile.InitializeLogFile(0, "vlterlog.pru", 10000, 'D', 1, 0);
              if (errorLogFile.utOpenOutputFile(error.c_str()) == nullptr) return 1;
              if (auditLogFile.utOpenOutputFile(audit.c_str()) == nullptr) return 2;
              // The audit log holds 4001 bytes and cannot grow, while the empty error log has room
              // for the message about it. The limit comes after both opens, so that only the
              // entry's write can fail.
              limitFileSize(4001);
              LogAuditMsg("one too many");
              if (auditLogFile.enabled != 0 || auditLogFile.lastError != EFBIG) return 3;
              // Logging is off by now. Had this entry been tried, it would have failed too and put
              // a second message 2046 into the error log, where exactly one line is expected.
              LogAuditMsg("not even tried");
              return 0;
            }),
            0);
  EXPECT_EQ(readFile(audit).size(), 4001u);
  std::string log = readFile(error);
  EXPECT_NE(log.find("VLM2046E"), std::string::npos) << log;
  EXPECT_NE(log.find(audit), std::string::npos) << log;
  EXPECT_EQ(lines(log).size(), 1u);
}

TEST_F(LogFiles, LoggingMessagesBuildAndCopyWarnings) {
  std::string log = path("vlterror.log");
  errorLogFile.InitializeLogFile(0, "vlterlog.pru", 10000, 'D', 0, 0);
  ASSERT_NE(errorLogFile.utOpenOutputFile(log.c_str()), nullptr);
  char* text = nullptr;
  EXPECT_GT(nlLogsprintf(text, 1191, "/x/link"), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "VLM1191E The symbolic link /x/link cannot be removed.\n");
  vltFree(text, __FILE__, __LINE__);
  // The freed pointer is cleared before it is passed as the output of the next call.
  text = nullptr;
  EXPECT_NE(nlLogMessage(text, 1530, 25000UL), nullptr);  // information: not logged
  vltFree(text, __FILE__, __LINE__);
  std::vector<std::string> got = lines(readFile(log));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("VLM1191E"), std::string::npos);
}

int logPrintf(eventLog_t* event, char* buffer, uint32_t available, ...) {
  // nlLogPrintf takes a va_list, which a test cannot write out directly, so this turns its
  // trailing arguments into one.
  va_list args;
  va_start(args, available);
  int n = nlLogPrintf(event, buffer, available, args);
  va_end(args);
  return n;
}

TEST_F(LogFiles, EventRecordCarriesInsertsAndText) {
  std::string log = path("vlterror.log");
  errorLogFile.InitializeLogFile(0, "vlterlog.pru", 10000, 'D', 0, 0);
  ASSERT_NE(errorLogFile.utOpenOutputFile(log.c_str()), nullptr);
  char buffer[512];
  eventLog_t event{};
  event.msgNum = 1191;
  event.flags = kEventInserts | kEventErrorLog;
  int n = logPrintf(&event, buffer, sizeof buffer, "/x/link");
  std::string textPart = "VLM1191E The symbolic link /x/link cannot be removed.\n";
  // One string item: length 4 + 7, type 5, the seven bytes.
  std::string item = std::string("\x00\x0B\x00\x05", 4) + "/x/link";
  ASSERT_EQ(n, static_cast<int>(item.size() + textPart.size()));
  EXPECT_EQ(std::string(buffer, n), item + textPart);
  EXPECT_EQ(event.textLen, textPart.size());
  EXPECT_EQ(event.insertCount, 1);
  EXPECT_NE(readFile(log).find("VLM1191E"), std::string::npos);
  // A buffer that cannot hold it all gives 0.
  EXPECT_EQ(logPrintf(&event, buffer, 20, "/x/link"), 0);
  event.flags = 0;
  EXPECT_EQ(logPrintf(&event, buffer, 40, "/x/link"), 0);
}

// ---- Opening ---------------------------------------------------------------------------------

TEST_F(LogFiles, SymbolicLinkIsRefusedAndRemoved) {
  std::string target = path("elsewhere.txt");
  writeFile(target, "precious\n");
  std::string link = path("vlterror.log");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  errorLogFile.InitializeLogFile(0, "vlterlog.pru", 10000, 'D', 0, 0);
  errno = 0;
  EXPECT_EQ(errorLogFile.utOpenOutputFile(link.c_str()), nullptr);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(errorLogFile.lastError, EBADF);
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and find the target, which must survive
  // unchanged.
  EXPECT_NE(lstat(link.c_str(), &st), 0);  // the link is gone
  EXPECT_EQ(readFile(target), "precious\n");
  EXPECT_EQ(messages_test::countCaptured("VLM1192E"), 1);
  EXPECT_EQ(messages_test::countCaptured("VLM1190E"), 1);
  EXPECT_NE(messages_test::captured().back().text.find(target), std::string::npos);
  ASSERT_EQ(sysLog().size(), 2u);
  EXPECT_EQ(sysLog()[0].rfind("VLM1192E", 0), 0u);
}

TEST_F(LogFiles, NewLogDirectlyUnderTheRootIsRefused) {
  const char* name = "/vlt_no_such_log_for_tests.log";
  // The name must be free beforehand, since the refusal concerns a log that has to be created. The
  // same check at the end matters when the tests run with rights that would allow a file there.
  ASSERT_NE(access(name, F_OK), 0);
  errorLogFile.InitializeLogFile(0, "vlterlog.pru", 10000, 'D', 0, 0);
  errno = 0;
  EXPECT_EQ(errorLogFile.utOpenOutputFile(name), nullptr);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(errorLogFile.lastError, EACCES);
  EXPECT_EQ(messages_test::countCaptured("VLM1398E"), 1);
  EXPECT_EQ(sysLog().size(), 1u);
  EXPECT_NE(access(name, F_OK), 0);
}

TEST_F(LogFiles, MissingDirectoriesAreMadeAndNewLogsAreMode0600) {
  std::string log = path("a/b/c/vlterror.log");
  errorLogFile.InitializeLogFile(0, "vlterlog.pru", 10000, 'D', 0, 0);
  // With an empty umask the 0600 checked below must come from the mode the log is created with.
  // The umask belongs to the whole process, so it is restored before the first assertion that
  // could leave the test.
  mode_t old = umask(0);
  FILE* stream = errorLogFile.utOpenOutputFile(log.c_str());
  umask(old);
  ASSERT_NE(stream, nullptr);
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_STREQ(errorLogFile.fileName, log.c_str());
}

TEST_F(LogFiles, OnlyRegularFilesAreOpened) {
  std::string fifo = path("vlterror.log");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  errorLogFile.InitializeLogFile(0, "vlterlog.pru", 10000, 'D', 0, 0);
  EXPECT_EQ(errorLogFile.utOpenOutputFile(fifo.c_str()), nullptr);
  EXPECT_EQ(errorLogFile.lastError, EINVAL);
  // 1100 letters exceed the longest accepted path of 1024 on their own, whatever the length of the
  // directory before them.
  std::string tooLong = path(std::string(1100, 'n'));
  EXPECT_EQ(errorLogFile.utOpenOutputFile(tooLong.c_str()), nullptr);
  EXPECT_EQ(errorLogFile.utOpenOutputFile(""), nullptr);
}

TEST_F(LogFiles, BuildPathMakesEveryMissingParent) {
  EXPECT_EQ(utBuildPath(path("x/y/z").c_str()), 0);
  struct stat st {};
  EXPECT_EQ(stat(path("x/y/z").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(utBuildPath(path("x/y/z").c_str()), 0);  // existing
  EXPECT_EQ(utBuildPath(""), -1);
  writeFile(path("plain"), "");
  // A regular file cannot be a parent directory. Only a non-zero result is asked for, as the value
  // is the code of the failing directory creation.
  EXPECT_NE(utBuildPath(path("plain/sub").c_str()), 0);  // a file in the way
}

TEST_F(LogFiles, NullBufferIsSharedUntilReleased) {
  DSharedBuffer* first = getNullBuffer(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(getNullBuffer(0), first);
  EXPECT_EQ(first->getByteLen(), 0);
  EXPECT_EQ(getNullBuffer(1), nullptr);
  // Not compared with the first pointer, because the allocator may hand out the same address
  // again. The last call drops this buffer too.
  DSharedBuffer* second = getNullBuffer(0);
  ASSERT_NE(second, nullptr);
  getNullBuffer(1);
}

}  // namespace
