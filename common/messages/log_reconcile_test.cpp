// Reconciling a log with its settings at open time, and pruning, on
// hand-built logs dated relative to today.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/frontend_hooks.h"
#include "common/messages/log_files.h"
#include "common/messages/log_test_support.h"

namespace {

using namespace log_test;

// A log that has wrapped: the newest entries between the header line and the
// end marker, then what is left of the oldest ones (a partial line first),
// the continuation marker and the fill up to the maximum.
struct WrappedLog {
  // The whole file as it lies on disk, header included.
  std::string bytes;
  // The dated lines with their continuation, without the cut first line, which belongs to no entry
  // that can still be read.
  std::string older;  // oldest first
  std::string newer;
  // Offset of the end marker, which is the value the header carries.
  uint32_t nextWrite;
};

// Builds the wrapped form by hand, so the expected order does not depend on the writer under test.
// The maximum must be at least the size of everything before the fill, because the remainder is
// computed unsigned.
WrappedLog wrappedLog(uint32_t maximum) {
  WrappedLog w;
  w.newer = entry(1, "newer one") + entry(0, "newer two");
  w.older = entry(6, "older one") + entry(5, "older two") + "  continuation of older two\n" +
            entry(4, "older three");
  // The header is built twice: its fields have a fixed width, so a first one with offset 0 already
  // has the right length. Dropping the last character removes the empty line, and a wrapped log's
  // data therefore starts at kHeaderLength - 1.
  std::string headerLine = header(0, maximum).substr(0, kHeaderLength - 1);
  w.nextWrite = static_cast<uint32_t>(headerLine.size() + w.newer.size());
  // The cut line after the end marker is deliberately absent from older, so a rewrite that kept it
  // would fail the comparisons.
  w.bytes = header(w.nextWrite, maximum).substr(0, kHeaderLength - 1) + w.newer + kEndMarker +
            "rtial line of an overwritten entry\n" + w.older + kContinued;
  w.bytes += fill(maximum - w.bytes.size());
  return w;
}

// A wrapping log that has not reached its maximum yet.
std::string unwrappedLog(uint32_t maximum, const std::vector<std::string>& entries) {
  std::string body;
  for (const std::string& e : entries) body += e;
  // With no wrap yet the empty line after the header is still there, so data starts at
  // kHeaderLength and the next write falls on the end marker.
  return header(static_cast<uint32_t>(kHeaderLength + body.size()), maximum) + body + kEndMarker;
}

// Each entry takes its own time stamp, so a second call may give other bytes. Tests keep the
// vector and compare against it instead of building the entries again.
std::vector<std::string> numberedEntries(int count, int daysAgo, const std::string& word) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(entry(daysAgo, word + " " + std::to_string(i)));
  return out;
}

// Joins the entries from an index on; an index equal to the size gives an empty string.
std::string joined(const std::vector<std::string>& parts, size_t from = 0) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) out += parts[i];
  return out;
}

// Global because the hook is a plain function pointer and cannot carry state, so a test sets it
// back to 0 before counting.
std::atomic<int> switchCalls{0};
void countSwitch(uint8_t) { ++switchCalls; }

// Opens the log under given settings, as a starting process would. The two paths can be built in
// member initialisers because the temporary directory belongs to the base class and is constructed
// first.
class LogReconcile : public LogCase {
 protected:
  // The settings have to be in place before the open, since reconciling and pruning happen inside
  // it. A retention of 10000 days outlasts the oldest entry written here, so it stands for keeping
  // everything; letter S saves pruned lines and D drops them.
  FILE* open(uint32_t maximum, uint32_t retention, char letter, const char* save = "vlterlog.pru") {
    errorLogFile.InitializeLogFile(maximum, save, retention, letter, 0, 0);
    return errorLogFile.utOpenOutputFile(log.c_str());
  }
  std::string log = path("vlterror.log");
  std::string save = path("vlterlog.pru");
};

// ---- Wrapping logs -------------------------------------------------------------------------

TEST_F(LogReconcile, MaximumZeroRewritesAWrappedLogInTimeOrderWithoutItsHeader) {
  WrappedLog w = wrappedLog(1000);
  writeFile(log, w.bytes);
  ASSERT_NE(open(0, 10000, 'S'), nullptr);
  EXPECT_EQ(errorLogFile.wrapping, 0);
  // Older entries come first although they lie behind the newer ones in the file; header, markers,
  // cut line and fill are gone.
  EXPECT_EQ(readFile(log), w.older + w.newer);
  EXPECT_EQ(messages_test::countCaptured("VLM1529I"), 1);
  // Appended to from now on, as a plain log.
  LogMsg("appended");
  // Four older lines, counting the continuation, two newer ones and the appended one make 7.
  EXPECT_EQ(lines(readFile(log)).size(), 7u);
  EXPECT_TRUE(filesStartingWith("vltprune.log").empty());
}

TEST_F(LogReconcile, MaximumZeroThenPrunesIntoTheSaveFile) {
  WrappedLog w = wrappedLog(1000);
  writeFile(log, w.bytes);
  ASSERT_NE(open(0, 3, 'S'), nullptr);
  // The older entries are 4 to 6 days old and the newer ones at most 1, so a retention of 3 splits
  // the log exactly between the two groups. This holds only if unwrapping comes before pruning.
  EXPECT_EQ(readFile(log), w.newer);
  EXPECT_EQ(readFile(save), w.older);
}

TEST_F(LogReconcile, MaximumZeroOnALogThatNeverWrapped) {
  std::vector<std::string> entries = numberedEntries(3, 0, "entry");
  writeFile(log, unwrappedLog(5000, entries));
  ASSERT_NE(open(0, 10000, 'D'), nullptr);
  EXPECT_EQ(readFile(log), joined(entries));
}

TEST_F(LogReconcile, LowerMaximumKeepsTheNewestEntriesThatFit) {
  std::vector<std::string> entries = numberedEntries(40, 0, "entry");
  writeFile(log, unwrappedLog(5000, entries));
  const uint32_t kMax = 800;
  ASSERT_NE(open(kMax, 10000, 'D'), nullptr);
  std::string bytes = readFile(log);
  EXPECT_LE(bytes.size(), kMax);
  EXPECT_EQ(headerMaximum(bytes), kMax);
  // Nothing follows the end marker: a log cut down to a lower maximum counts as not yet wrapped
  // and gets no fill.
  EXPECT_EQ(bytes.substr(headerNextWrite(bytes)), kEndMarker);
  std::string kept = bytes.substr(kHeaderLength, headerNextWrite(bytes) - kHeaderLength);
  // A whole-line suffix of the entries, as long as the data area allows.
  size_t from = entries.size();
  while (from > 0 && joined(entries, from - 1).size() <= kept.size()) --from;
  // The loop above steps back while the suffix still fits into what was kept, so equality here
  // means that no entry was split and none in the middle was dropped.
  EXPECT_EQ(kept, joined(entries, from));
  // Guards against a result that is a correct suffix but almost empty.
  EXPECT_GT(entries.size() - from, 5u);
  // The room left must be too small for one more entry plus both markers: 28 + 32 + 12 = 72 bytes
  // with the shortest entry.
  EXPECT_LT(kMax - bytes.size(), entries[0].size() + strlen(kContinued) + strlen(kEndMarker));
  EXPECT_TRUE(filesStartingWith("vltprune.log").empty());
  // Thirty entries of 25 bytes make 750, far more than the room left, so the log has to wrap again
  // and must still respect its maximum.
  for (int i = 0; i < 30; ++i) {
    LogMsg("more");
    EXPECT_LE(readFile(log).size(), kMax);
  }
}

TEST_F(LogReconcile, LowerMaximumOnAWrappedLogKeepsTheNewestInTimeOrder) {
  WrappedLog w = wrappedLog(1000);
  writeFile(log, w.bytes);
  const uint32_t kMax = 300;
  ASSERT_NE(open(kMax, 10000, 'D'), nullptr);
  std::string bytes = readFile(log);
  EXPECT_LE(bytes.size(), kMax);
  std::string kept = bytes.substr(kHeaderLength, headerNextWrite(bytes) - kHeaderLength);
  std::string all = w.older + w.newer;
  // Checked first because the subtraction below is unsigned and would run over if more was kept
  // than existed.
  ASSERT_GE(all.size(), kept.size());
  EXPECT_EQ(all.substr(all.size() - kept.size()), kept);
  EXPECT_NE(kept.find("newer two"), std::string::npos);
  EXPECT_EQ(kept.find("older one"), std::string::npos);
}

TEST_F(LogReconcile, HigherMaximumRewritesOnlyTheMaximumField) {
  WrappedLog w = wrappedLog(1000);
  writeFile(log, w.bytes);
  ASSERT_NE(open(3000, 10000, 'D'), nullptr);
  std::string bytes = readFile(log);
  std::string expected = w.bytes;
  // The maximum field starts at 13 + 12 = 25 and is 10 characters wide, padded with blanks. Other
  // bytes, the old fill included, must stay as they were.
  expected.replace(25, 10, "3000      ");
  EXPECT_EQ(bytes, expected);
  // The next entry goes where the end marker was.
  LogMsg("next");
  bytes = readFile(log);
  // The stamp "date time " takes 10 + 1 + 8 + 1 = 20 characters, so the text begins 20 bytes after
  // the old end marker position.
  EXPECT_EQ(bytes.compare(w.nextWrite + 20, 5, "next\n"), 0) << bytes.substr(w.nextWrite, 40);
  EXPECT_GT(headerNextWrite(bytes), static_cast<long>(w.nextWrite));
  EXPECT_EQ(bytes.substr(kHeaderLength - 1, w.newer.size()), w.newer);

  // The same maximum again changes nothing.
  resetLog(errorLogFile);
  // Read after resetLog has closed the stream, so buffered writes are already part of the
  // reference.
  std::string before = readFile(log);
  ASSERT_NE(open(3000, 10000, 'D'), nullptr);
  EXPECT_EQ(readFile(log), before);
}

TEST_F(LogReconcile, PlainLogThatStartsWrappingMovesItsLinesToTheSaveFile) {
  std::string plain = entry(2, "one") + entry(1, "two") + "  two continued\n" + entry(0, "three");
  writeFile(log, plain);
  // Existing content shows that the moved lines are appended and do not replace the save file.
  writeFile(save, "saved before\n");
  chmod(log.c_str(), 0640);
  ASSERT_NE(open(2000, 10000, 'D'), nullptr);
  EXPECT_EQ(errorLogFile.wrapping, 1);
  // The lines are saved despite the letter D, which governs pruned entries and not this change of
  // format.
  EXPECT_EQ(readFile(save), "saved before\n" + plain);
  // An empty wrapping log: the next write points right behind the header, where the end marker
  // stands.
  EXPECT_EQ(readFile(log), header(static_cast<uint32_t>(kHeaderLength), 2000) + kEndMarker);
  EXPECT_EQ(messages_test::countCaptured("VLM1528I"), 1);
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the log keeps its permissions
}

TEST_F(LogReconcile, SaveFileGivenAsAFullPathIsUsedAsItIs) {
  std::string elsewhere = path("sub");
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  std::string full = elsewhere + "/vltwebcl.pru";
  std::string content = entry(0, "one");
  writeFile(log, content);
  ASSERT_NE(open(2000, 10000, 'D', full.c_str()), nullptr);
  EXPECT_EQ(readFile(full), content);
  // The name must not be resolved a second time against the log's own directory.
  EXPECT_FALSE(std::filesystem::exists(save));
}

TEST_F(LogReconcile, NextWriteOffsetOutsideTheFileMarksTheHeaderDamaged) {
  std::vector<std::string> entries = numberedEntries(3, 0, "entry");
  // The offset 99999 lies far past the end of the file, so the data can't be put in time order
  // from the header.
  std::string damaged = header(99999, 1000) + joined(entries) + kEndMarker;
  writeFile(log, damaged);
  ASSERT_NE(open(2000, 10000, 'D'), nullptr);
  EXPECT_EQ(readFile(save), damaged);  // nothing is lost
  EXPECT_EQ(readFile(log), header(static_cast<uint32_t>(kHeaderLength), 2000) + kEndMarker);

  resetLog(errorLogFile);
  // The save file is appended to, so the one from the first half has to go before an exact
  // comparison.
  std::remove(save.c_str());
  // Offset 3 is the opposite case: it points into the header itself.
  std::string tooLow = header(3, 1000) + joined(entries) + kEndMarker;
  writeFile(log, tooLow);
  ASSERT_NE(open(0, 10000, 'D'), nullptr);
  EXPECT_EQ(readFile(save), tooLow);
  EXPECT_EQ(readFile(log), "");
  EXPECT_EQ(errorLogFile.wrapping, 0);
}

// ---- Pruning -----------------------------------------------------------------------------------

TEST_F(LogReconcile, RetentionPrunesOldEntriesWithTheirContinuationLines) {
  std::string top = "a line without a date before the first entry\n";
  std::string old = entry(5, "five days") + "  five continued\n" + entry(4, "four days");
  // Pruning stops at the first entry young enough to keep. The six-day-old entry behind it
  // therefore stays, although its date alone would condemn it.
  std::string kept = entry(1, "yesterday") + "  yesterday continued\n" +
                     entry(6, "old, but behind a kept entry") + entry(0, "today");
  writeFile(log, top + old + kept);
  FrontEndHooks hooks{};
  hooks.SwitchProcess = countSwitch;
  feRegisterHooks(&hooks);
  switchCalls = 0;
  ASSERT_NE(open(0, 3, 'S'), nullptr);
  // Unregistered before the checks, so the count covers the open alone.
  feRegisterHooks(nullptr);
  EXPECT_EQ(readFile(log), top + kept);
  EXPECT_EQ(readFile(save), old);
  EXPECT_EQ(switchCalls.load(), 3);  // once per pruned line
  EXPECT_EQ(errorLogFile.pruneFailed, 0);
  EXPECT_TRUE(filesStartingWith("vltprune.log").empty());
}

TEST_F(LogReconcile, DiscardLetterAndKeepAllPruneNothingIntoAFile) {
  std::string oldEntry = entry(9, "old");
  std::string newEntry = entry(0, "new");
  std::string content = oldEntry + newEntry;
  writeFile(log, content);
  ASSERT_NE(open(0, 10000, 'S'), nullptr);
  EXPECT_EQ(readFile(log), content);
  // The second open starts from a fresh log object and meets the same file with a shorter
  // retention.
  resetLog(errorLogFile);
  ASSERT_NE(open(0, 3, 'D'), nullptr);
  EXPECT_EQ(readFile(log), newEntry);
  EXPECT_FALSE(std::filesystem::exists(save));
}

TEST_F(LogReconcile, ADateFormatChangeDoesNotEmptyTheLog) {
  setDateFmt(3);  // "%Y-%m-%d": no date of it reads under "%m/%d/%Y"
  std::string content = entry(9, "old") + entry(0, "new");
  setDateFmt(1);
  writeFile(log, content);
  ASSERT_NE(open(0, 3, 'S'), nullptr);
  // The nine-day-old entry would go if its date could be read. An unreadable date must count as no
  // date, not as an old one.
  EXPECT_EQ(readFile(log), content);
}

TEST_F(LogReconcile, AnotherProcessesTemporaryFileIsLeftAlone) {
  std::string theirs = path(kLogPruneTempName);
  writeFile(theirs, "another process is pruning\n");
  writeFile(log, entry(9, "old") + entry(0, "new"));
  ASSERT_NE(open(0, 3, 'D'), nullptr);
  EXPECT_EQ(readFile(theirs), "another process is pruning\n");
  // The pruning had to pick another name for its own temporary file and remove it afterwards.
  EXPECT_EQ(filesStartingWith("vltprune.log"), std::vector<std::string>{kLogPruneTempName});
}

TEST_F(LogReconcile, FailedPruningLeavesTheLogAsItWas) {
  std::string content;
  for (const std::string& e : numberedEntries(200, 9, "old entry")) content += e;
  for (const std::string& e : numberedEntries(200, 0, "new entry")) content += e;
  writeFile(log, content);
  // The limit applies to the whole process and stays in force, so it is set in a child. The exit
  // code tells which check failed, and 0 means all held.
  EXPECT_EQ(inChild([&] {
              // The temporary file may not grow past a few bytes.
              limitFileSize(100);
              errorLogFile.InitializeLogFile(0, "vlterlog.pru", 3, 'D', 0, 0);
              if (errorLogFile.utOpenOutputFile(log.c_str()) == nullptr) return 1;  // still opens
              if (errorLogFile.pruneFailed != 1) return 2;
              if (errorLogFile.lastError != EFBIG) return 3;
              return 0;
            }),
            0);
  EXPECT_EQ(readFile(log), content);
  EXPECT_TRUE(filesStartingWith("vltprune.log").empty());
}

TEST_F(LogReconcile, TwoProcessesOpeningOneLogPruneItOnce) {
  std::vector<std::string> old = numberedEntries(3000, 5, "old entry");
  std::vector<std::string> recent = numberedEntries(100, 1, "recent entry");
  writeFile(log, joined(old) + joined(recent));
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  pid_t children[2];
  for (pid_t& child : children) {
    // Buffered output would otherwise be copied into the child and could appear twice.
    fflush(nullptr);
    child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      close(gate[1]);
      char go = 0;
      // Both children wait here until the parent has forked the two of them, then each takes one
      // byte and they open the log at nearly the same time.
      if (read(gate[0], &go, 1) != 1) _exit(10);
      errorLogFile.InitializeLogFile(0, "vlterlog.pru", 3, 'S', 0, 0);
      // Leaves without running destructors, which would remove the directory the other processes
      // still use.
      _exit(errorLogFile.utOpenOutputFile(log.c_str()) != nullptr ? 0 : 1);
    }
  }
  close(gate[0]);
  ASSERT_EQ(write(gate[1], "gg", 2), 2);
  close(gate[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(readFile(log), joined(recent));
  // Had both processes pruned, the old entries would be in the save file twice.
  EXPECT_EQ(readFile(save), joined(old));
  EXPECT_TRUE(filesStartingWith("vltprune.log").empty());
}

TEST_F(LogReconcile, ALogThatAnotherProcessRewroteAndKeepsOpenCanBeOpened) {
  // Each rewrite puts a new file in the log's place and keeps it open as the
  // log; another process opens the log while this one still has it.
  const struct {
    const char* name;
    std::string before;  // the log's bytes; none: the log does not exist
    uint32_t maximum;
    uint32_t retention;
  } cases[] = {
      {"a new wrapping log", "", 2000, 10000},
      {"a plain log that starts wrapping", entry(1, "one") + entry(0, "two"), 2000, 10000},
      {"a plain log pruned", entry(9, "old") + entry(0, "new"), 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetLog(errorLogFile);
    // Each case begins without a log, so the first one, which has no bytes to write, really
    // creates it.
    unlink(log.c_str());
    if (!c.before.empty()) writeFile(log, c.before);
    ASSERT_NE(open(c.maximum, c.retention, 'D'), nullptr);
    EXPECT_EQ(inChild([&] {
                alarm(30);  // a lock left on the log would hold the open for minutes
                return open(c.maximum, c.retention, 'D') != nullptr ? 0 : 1;
              }),
              0);
  }
}

TEST_F(LogReconcile, PruneFileCanBeCalledOnItsOwn) {
  // Each stamp is taken once: a second call may fall into the next second.
  std::string oldEntry = entry(9, "old");
  std::string newEntry = entry(0, "new");
  writeFile(log, oldEntry + newEntry);
  FILE* none = nullptr;
  EXPECT_EQ(errorLogFile.utPruneFile(log.c_str(), "kept.pru", none, 3), 0);
  EXPECT_EQ(readFile(log), newEntry);
  // A bare save name ends up next to the log being pruned.
  EXPECT_EQ(readFile(path("kept.pru")), oldEntry);
  // A missing log is reported through both the result and pruneFailed, which the successful call
  // before it had not needed.
  EXPECT_EQ(errorLogFile.utPruneFile(path("missing.log").c_str(), nullptr, none, 3), -1);
  EXPECT_EQ(errorLogFile.pruneFailed, 1);
}

}  // namespace
