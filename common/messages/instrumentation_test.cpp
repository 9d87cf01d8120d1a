/*
 * Drives the timing engine through its public calls and judges it by the text of the report it
 * writes. A fixture test opens a report in its own temporary directory, starts a class, marks
 * categories on the calling thread or on several, stops the class and searches the file that
 * results. That order matters: marks count only between the start and the stop of their class, and
 * the statistics reach the file at the stop. The fixture tests use private engines, while the last
 * test uses the process-wide instrObj, because the platform's thread functions mark there.
 */
#include "common/messages/instrumentation.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "common/messages/trace_classes.h"
#include "common/platform/threads.h"

namespace {

// Class bits as the mask of instrInit and the argument of instrStart take them. They can be
// combined: kDetail | kApi gives the mask 3.
constexpr unsigned short kDetail = 1;
constexpr unsigned short kApi = 2;
// Category numbers of the Client detail class. They equal the 1-based places of "File I/O" and
// "Data Verb" in the name list of ReportLinesFollowTheirFormats, where "Other", number 0, comes
// last.
constexpr int kFileIo = 9;
constexpr int kDataVerb = 14;

// A file that cannot be opened yields an empty string, so a report that was not written shows up
// as a failed text expectation in the caller.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The process id is the only variable part, so all engines of this process use the same file name
// and only the directory keeps their reports apart.
std::string reportFileName() { return "vltinstr.report.p" + std::to_string(getpid()); }

// The "Actual(sec)" and "Frequency used" columns of a category's report row.
struct Row {
  // Tells a row that is absent from a row that is present with a count of 0.
  bool found = false;
  double seconds = 0;
  unsigned count = 0;
};

// Finds the first row with this name; a report with several threads must be cut to one section
// beforehand. The name is padded to 25 characters ("File I/O" gets 17 blanks), so it must not be
// longer, and it enters the pattern unescaped, so it must hold no regex operators. Group 1 is the
// line start, 2 the seconds, 3 the average and 4 the count.
Row rowOf(const std::string& report, const std::string& name) {
  std::string padded = name + std::string(25 - name.size(), ' ');
  std::regex row("(^|\n)" + padded +
                 R"(( *\d+\.\d{3})\t( *\d+\.\d)\t\t\t( *\d+)\n)");
  std::smatch m;
  Row r;
  if (!std::regex_search(report, m, row)) return r;
  r.found = true;
  r.seconds = std::stod(m[2]);
  r.count = static_cast<unsigned>(std::stoul(m[4]));
  return r;
}

// Splits the value into whole seconds and nanoseconds: 1.25 becomes 1 and 250000000. An
// interrupted nanosleep stores the remaining time in t, so the loop sleeps only the rest. The
// value must not be negative.
void sleepSeconds(double seconds) {
  timespec t{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<long>(seconds)) * 1e9)};
  while (nanosleep(&t, &t) != 0) {
  }
}

class Instrumentation : public ::testing::Test {
 protected:
  // Only opens the report and enables the classes; the test still has to call instrStart. The log
  // name passed in merely supplies the directory. The path returned is built independently of
  // reportName(), so that the two can be compared.
  std::string start(unsigned mask = kDetail, int logChanges = 0) {
    engine.instrInit(dir.file("vlterror.log").c_str(), mask, logChanges);
    return dir.file(reportFileName());
  }
  // The report is unbuffered, so its text can be read while the engine still holds the file open.
  std::string stopAndRead(unsigned short cls = kDetail) {
    engine.instrStop(cls);
    return readFile(dir.file(reportFileName()));
  }
  core_test::TempDir dir;
  // Declared after dir and therefore destroyed before it, so the report is closed while the
  // directory object still exists.
  instrObject engine;
};

TEST_F(Instrumentation, EveryCallIsANoOpUntilInitialised) {
  engine.instrStart(kDetail);
  engine.beginCategory(kFileIo);
  engine.chgCategory(kDataVerb);
  engine.endCategory(kDataVerb);
  engine.writeToReport("text\n");
  engine.newThread(pthread_self());
  engine.endThread(pthread_self());
  engine.instrStop(kDetail);
  EXPECT_EQ(engine.enabledClasses(), 0u);
  EXPECT_EQ(engine.activeClasses(), 0u);
  EXPECT_STREQ(engine.reportName(), "");
  // Both places are checked because a report path without a directory part would land in the
  // working directory.
  EXPECT_FALSE(exists(reportFileName()));
  EXPECT_FALSE(exists(dir.file(reportFileName())));
}

TEST_F(Instrumentation, ReportLiesBesideTheErrorLogOrInTheWorkingDirectory) {
  std::string expected = start();
  EXPECT_EQ(engine.reportName(), expected);
  EXPECT_TRUE(exists(expected));
  EXPECT_EQ(engine.enabledClasses(), kDetail);

  // The working directory belongs to the whole process, so it is saved here and restored at the
  // end for the tests that follow.
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  core_test::TempDir work;
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  instrObject bare;
  bare.instrInit("vlterror.log", kDetail, 0);
  EXPECT_EQ(bare.reportName(), reportFileName());
  EXPECT_TRUE(exists(work.file(reportFileName())));
  ASSERT_EQ(chdir(saved), 0);
}

TEST_F(Instrumentation, ReportThatCannotBeOpenedLeavesTheEngineOff) {
  // The directory "missing" is never created, so opening the report fails and the later instrStart
  // finds no enabled class.
  engine.instrInit(dir.file("missing/vlterror.log").c_str(), kDetail, 0);
  EXPECT_EQ(engine.enabledClasses(), 0u);
  engine.instrStart(kDetail);
  EXPECT_EQ(engine.activeClasses(), 0u);
}

TEST_F(Instrumentation, NestedTimeIsChargedToTheInnerCategoryOnly) {
  start();
  engine.instrStart(kDetail);
  engine.beginCategory(kDataVerb);
  engine.beginCategory(kFileIo);
  sleepSeconds(1.0);
  engine.endCategory(kFileIo);
  engine.endCategory(kDataVerb);
  std::string report = stopAndRead();

  Row fileIo = rowOf(report, "File I/O");
  Row dataVerb = rowOf(report, "Data Verb");
  ASSERT_TRUE(fileIo.found) << report;
  ASSERT_TRUE(dataVerb.found) << report;
  EXPECT_EQ(fileIo.count, 1u);
  EXPECT_EQ(dataVerb.count, 1u);
  // The sleep falls wholly inside File I/O, so about 1.000 is expected there and about 0.000 for
  // Data Verb. Comparing the two rows below, rather than using a fixed limit, leaves room for a
  // slow machine.
  EXPECT_GE(fileIo.seconds, 1.0);
  // Charged to both, Data Verb would hold the second as well.
  EXPECT_LT(dataVerb.seconds, fileIo.seconds / 2) << report;
  EXPECT_NE(report.find("Completion status: Success\n"), std::string::npos);
}

TEST_F(Instrumentation, ReportLinesFollowTheirFormats) {
  start();
  engine.instrStart(kDetail);
  engine.beginCategory(kFileIo);
  engine.chgCategory(kDataVerb);
  engine.endCategory(kDataVerb);
  std::string report = stopAndRead();

  const std::string divider = "\n" + std::string(66, '-') + "\n";
  const std::string commence =
      "=======================> C O M M E N C E  N E W  R E P O R T <=======================\n";
  // Searching backwards from position 0 can match only at position 0, so this tests that the
  // report begins with the heading.
  EXPECT_EQ(report.rfind("\n\n" + commence + commence + "\n", 0), 0u) << report;
  EXPECT_TRUE(std::regex_search(
      report, std::regex(divider + "KVD Client final instrumentation statistics: [A-Z][a-z]{2} "
                                   "[A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n"
                                   "Instrumentation class: Client detail\n"
                                   "Completion status: Success\n" +
                         divider)))
      << report;
  std::string tid = std::to_string(platform::traceThreadId());
  EXPECT_TRUE(std::regex_search(
      report, std::regex("\nDetailed Instrumentation statistics for\n\nThread: " + tid +
                         "  Elapsed time = [ \\d]{5}\\.\\d{3} sec\n"
                         "\nSection                  Actual\\(sec\\)\t\tAverage\\(msec\\)\t"
                         "Frequency used" + divider)))
      << report;
  // Every category of the class, in number order, then "Other".
  const char* names[] = {"Query Server Dirs", "Query Server Files", "Process Dirs",
                         "Cache Examine",     "Solve Tree",         "Compute",
                         "BeginTxn Verb",     "Transaction",        "File I/O",
                         "Compression",       "Encryption",         "CRC",
                         "Delta",             "Data Verb",          "Confirm Verb",
                         "EndTxn Verb",       "Sleep",              "Thread Wait",
                         "Other"};
  // Each search starts just past the previous hit, so a name that appears out of order is not
  // found. The two blanks after the name keep it from matching the start of a longer one.
  size_t at = 0;
  for (const char* name : names) {
    size_t found = report.find(std::string("\n") + name + "  ", at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found + 1;
    EXPECT_TRUE(rowOf(report, name).found) << name;
  }
  EXPECT_EQ(rowOf(report, "Compression").count, 0u);
  // One count comes from beginCategory and the other from chgCategory: a replacement counts as an
  // entry of the new category. "Other" stays at 0 because returning to the base entry is not
  // counted.
  EXPECT_EQ(rowOf(report, "File I/O").count, 1u);
  EXPECT_EQ(rowOf(report, "Data Verb").count, 1u);
  EXPECT_EQ(rowOf(report, "Other").count, 0u);
  EXPECT_EQ(report.find("DB Query"), std::string::npos);
  // The last row, "Other", then the closing divider.
  EXPECT_TRUE(std::regex_search(report, std::regex("\nOther {20}[^\n]*\n" + divider + "$")));
}

TEST_F(Instrumentation, CategoryChangesAreLoggedWithTheLogFlag) {
  start(kDetail, 1);
  engine.instrStart(kDetail);
  engine.beginCategory(kDataVerb);
  engine.chgCategory(kFileIo);
  engine.endCategory(kFileIo);
  std::string report = stopAndRead();
  std::string tid = std::to_string(platform::traceThreadId());
  // The names that follow are padded to 21 characters: 9 + 12 for Data Verb, 8 + 13 for File I/O,
  // 5 + 16 for Other. Since the change replaces the top entry, the end resumes Other and not Data
  // Verb.
  const std::string stamp = R"(\n\S+ +\S+\.\d{3} TID: )" + tid;
  EXPECT_TRUE(std::regex_search(
      report, std::regex(stamp + ", Begin: Data Verb {12}, Suspend: Other {16}\n")))
      << report;
  EXPECT_TRUE(std::regex_search(
      report, std::regex(stamp + ", Replace: Data Verb {12}, With: File I/O {13}\n")))
      << report;
  EXPECT_TRUE(
      std::regex_search(report, std::regex(stamp + ", End: File I/O {13}, Resume: Other {16}\n")))
      << report;
}

TEST_F(Instrumentation, EndingACategoryThatIsNotOnTopSuspendsTheEngine) {
  start();
  engine.instrStart(kDetail);
  engine.beginCategory(kDataVerb);
  engine.beginCategory(kFileIo);
  // The stack is Other, Data Verb, File I/O at this point, so the category being ended does not
  // match the top.
  engine.endCategory(kDataVerb);
  EXPECT_TRUE(engine.suspended());
  engine.beginCategory(kFileIo);  // ignored from now on
  std::string report = stopAndRead();
  std::string tid = std::to_string(platform::traceThreadId());
  EXPECT_NE(report.find("ERROR: Invalid category detected, Thread: " + tid +
                        ", category being ended: Data Verb            \n"
                        "Current category is: File I/O             \n"
                        "Instrumentation engine suspends operation.\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("Completion status: Invalid category end call\n"), std::string::npos);
  // The begin made after the suspension left no trace; otherwise the count would be 2.
  EXPECT_EQ(rowOf(report, "File I/O").count, 1u);
}

TEST_F(Instrumentation, ThirtiethOpenCategoryIsAStackOverflow) {
  start();
  engine.instrStart(kDetail);
  // Runs through categories 1 to 18 and then 1 to 11, which with the base entry fills all 30 stack
  // entries. Category 9 comes up at i = 8 and i = 26, hence the count of 2 expected below.
  for (int i = 0; i < 29; ++i) engine.beginCategory(1 + i % 18);
  EXPECT_FALSE(engine.suspended());
  engine.beginCategory(kFileIo);
  EXPECT_TRUE(engine.suspended());
  std::string report = stopAndRead();
  EXPECT_NE(report.find("ERROR: Stack overflow detected, Thread: " +
                        std::to_string(platform::traceThreadId()) +
                        ", category being entered: File I/O             \n"
                        "Instrumentation engine suspends operation.\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("Completion status: Stack overflow\n"), std::string::npos);
  // The refused entry is not counted: File I/O was entered twice below it.
  EXPECT_EQ(rowOf(report, "File I/O").count, 2u);
}

TEST_F(Instrumentation, ThreadsMarkingAtOnceEachKeepTheirOwnCounts) {
  constexpr int kThreads = 4;
  constexpr unsigned kPairs = 2000;
  start();
  engine.instrStart(kDetail);
  std::vector<unsigned> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread writes only its own element of a vector sized beforehand, and the ids are read
      // after the joins, so no lock is needed.
      ids[t] = platform::traceThreadId();
      for (unsigned i = 0; i < kPairs; ++i) {
        engine.beginCategory(kDataVerb);
        engine.chgCategory(kFileIo);
        engine.endCategory(kFileIo);
      }
    });
  for (std::thread& t : threads) t.join();
  std::string report = stopAndRead();
  EXPECT_NE(report.find("Completion status: Success\n"), std::string::npos) << report;
  for (unsigned id : ids) {
    // The text after the number keeps id 12 from matching thread 123.
    size_t at = report.find("\nThread: " + std::to_string(id) + "  Elapsed");
    ASSERT_NE(at, std::string::npos) << id;
    // Cuts out one thread's section, from its heading to 60 characters past the start of its
    // "Other" row; substr stops at the end of the text if that is nearer. Without the cut, rowOf
    // would return the first thread's rows for every id.
    std::string section = report.substr(at, report.find("\nOther ", at) + 60 - at);
    EXPECT_EQ(rowOf(section, "Data Verb").count, kPairs) << section;
    EXPECT_EQ(rowOf(section, "File I/O").count, kPairs) << section;
  }
}

void* noRecord(size_t) { return nullptr; }

TEST_F(Instrumentation, RecordThatCannotBeAllocatedSuspendsWithUnknownError) {
  start();
  // The hook applies to the whole process, so it is in place only around instrStart, which makes
  // the caller's record. Null brings back the usual allocator.
  messages::setInstrRecordAllocator(noRecord);
  engine.instrStart(kDetail);
  messages::setInstrRecordAllocator(nullptr);
  EXPECT_TRUE(engine.suspended());
  engine.beginCategory(kFileIo);
  std::string report = stopAndRead();
  EXPECT_NE(report.find("Completion status: Unknown error\n"), std::string::npos) << report;
}

TEST_F(Instrumentation, CategoriesOfAnInactiveClassAreNotMarked) {
  start(kDetail | kApi);
  engine.instrStart(kApi);
  engine.beginCategory(kFileIo);
  engine.endCategory(kFileIo);
  // A category of the API class, reported as "API Send Data". File I/O belongs to a class that is
  // enabled but was not started, so its marks get past the first check in beginCategory and are
  // dropped after it.
  engine.beginCategory(25);
  engine.endCategory(25);
  std::string report = stopAndRead(kApi);
  EXPECT_NE(report.find("Instrumentation class: API\n"), std::string::npos);
  EXPECT_EQ(rowOf(report, "API Send Data").count, 1u);
  EXPECT_FALSE(rowOf(report, "File I/O").found);
}

TEST_F(Instrumentation, LastStopAddsThreadsWithoutClassAndTheKeptLines) {
  TestFlag_t saved = TEST_INSTRUMENT;
  // addMiscData looks at this global flag and needs a nonzero value, so the flag is set for the
  // test and put back afterwards.
  TEST_INSTRUMENT.on = 1;
  TEST_INSTRUMENT.value = kDetail;
  start();
  engine.instrStart(kDetail);
  engine.newThread(pthread_t{});  // a thread that never marks anything
  engine.addMiscData("first kept line\n");
  engine.addMiscData("second kept line\n");
  engine.writeToReport("written at once\n");
  std::string report = stopAndRead();
  TEST_INSTRUMENT = saved;
  size_t written = report.find("written at once\n");
  size_t noClass = report.find("No instrumented class associated with thread 0\n");
  size_t first = report.find("first kept line\nsecond kept line\n");
  ASSERT_NE(written, std::string::npos) << report;
  ASSERT_NE(noClass, std::string::npos) << report;
  ASSERT_NE(first, std::string::npos) << report;
  // Text from writeToReport goes out at once, the records without a class follow at the last stop,
  // and the kept lines come after them in the order they were added.
  EXPECT_LT(written, noClass);
  EXPECT_LT(noClass, first);
  // A thread that started and marked nothing.
  EXPECT_NE(report.find("No instrumented activity reported for thread " +
                        std::to_string(platform::traceThreadId()) + "\n"),
            std::string::npos);
}

TEST_F(Instrumentation, KeptLinesNeedTheTestFlag) {
  TestFlag_t saved = TEST_INSTRUMENT;
  // Only the switch is cleared and the value is left as it was, so the switch alone must keep the
  // line out.
  TEST_INSTRUMENT.on = 0;
  start();
  engine.instrStart(kDetail);
  engine.addMiscData("not kept\n");
  std::string report = stopAndRead();
  TEST_INSTRUMENT = saved;
  EXPECT_EQ(report.find("not kept"), std::string::npos);
}

// The platform thread layer reports to the process-wide engine.
std::atomic<unsigned> sleeperId{0};

void* sleepOnly(void*) {
  // Taken on the thread itself, since the id is that of the caller; the test reads it after the
  // join.
  sleeperId = platform::traceThreadId();
  psThreadDelay(20);
  psThreadExit(nullptr, nullptr);
  return nullptr;
}

TEST(InstrumentationThreads, ThreadThatOnlySleptReportsNoActivity) {
  core_test::TempDir dir;
  instrObj.instrInit(dir.file("vlterror.log").c_str(), kDetail, 0);
  instrObj.instrStart(kDetail);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // The thread must be joinable for the timed join below to wait for it.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
  psThread_t id{};
  ThreadCreate block;
  block.threadIdP = &id;
  block.attributesP = &attributes;
  block.startRoutine = sleepOnly;
  ASSERT_EQ(psThreadCreate(&block), 0);
  // The timed join takes an absolute CLOCK_REALTIME time, so 30 seconds are added to the present;
  // a thread that hangs fails the test instead of blocking it.
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 30;
  ASSERT_EQ(pthread_timedjoin_np(id, nullptr, &deadline), 0);
  pthread_attr_destroy(&attributes);
  // Gives the main thread one counted entry, so its record is printed as a full section, in
  // contrast to the thread that only slept.
  instrObj.beginCategory(kFileIo);
  instrObj.endCategory(kFileIo);
  instrObj.instrStop(kDetail);
  std::string report = readFile(dir.file(reportFileName()));
  EXPECT_NE(report.find("No instrumented activity reported for thread " +
                        std::to_string(sleeperId.load()) + "\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\nThread: " + std::to_string(platform::traceThreadId()) + "  Elapsed"),
            std::string::npos)
      << report;
  // Marking Sleep gave the other thread's record a class, so it must be listed under "no activity"
  // and not as a thread without a class.
  EXPECT_EQ(report.find("No instrumented class associated"), std::string::npos) << report;
}

}  // namespace
