// The final statistics: the summary lines per function state (through a
// recording event verb), and the last-backup report against text written
// from its format strings, with every inserted text escaped and the file
// replaced through a private temporary file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/core/list_classes.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_output.h"
#include "common/operations/final_stats.h"
#include "common/operations/status_block.h"
#include "common/operations/task_status.h"

namespace {

cliFuncState_t state(int value) { return static_cast<cliFuncState_t>(value); }

// Built on first use and shared by record and the tests. It outlives each test, so SetUp empties
// it, and the state table empties it again before each row.
std::vector<std::pair<int, std::string>>& lines() {
  static std::vector<std::pair<int, std::string>> l;
  return l;
}
uint8_t lastFlags = 0;
// Stands in for cuLogEvent. A missing value is stored as "-", which keeps it distinct from an
// empty text.
int record(uint8_t flags, Sess_o*, int msgNum, const char* value) {
  lastFlags = flags;
  lines().push_back({msgNum, value != nullptr ? value : "-"});
  return 0;
}
// Keeps the message numbers in the order sent, so a test can check the sequence without the
// formatted values.
std::vector<int> numbers() {
  std::vector<int> out;
  for (const auto& l : lines()) out.push_back(l.first);
  return out;
}

// Loads the message catalogue and routes the summary lines to record. The status helper sets five
// processed objects by default, because ccFinalStats sends nothing for a block that has seen
// neither objects nor activity.
class FinalStatsCase : public ::testing::Test {
 protected:
  void SetUp() override {
    messages_test::clearLocaleEnvironment();
    nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    // A fatal failure here ends SetUp, and the test body is then not run against missing message
    // texts.
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    operations::fsSetEventSeam(record);
    lines().clear();
  }
  void TearDown() override {
    // The hook is global to the process, so it is taken out again before other tests run.
    operations::fsSetEventSeam(nullptr);
    nlterm();
    destroyNlsGlobalObject();
  }
  // A task status of the function state with a block that saw objects.
  std::unique_ptr<DccTaskStatus> status(int func, uint32_t processed = 5) {
    auto ts = std::make_unique<DccTaskStatus>(nullptr, 1);
    EXPECT_EQ(ts->ccInitTaskStatus(state(func), nullptr, nullptr), 0);
    ts->ccGetStatusBlock()->objectsProcessed = processed;
    return ts;
  }
};

// Each row gets a fresh task, so counts cannot carry over from one state to the next. The expected
// lists fix the order of the messages as well as their choice.
TEST_F(FinalStatsCase, LinesFollowTheFunctionState) {
  struct Row {
    int func;
    std::vector<int> msgs;
  } rows[] = {
      // A backup: every count, then bytes, times, rates, compression, clock.
      {1, {14952, 14954, 14958, 14960, 14957, 14970, 14959, 14961, 14963, 14966, 14967, 14968, 14964}},
      // A group of state 26 adds the objects assigned.
      {26, {14952, 14951, 14954, 14958, 14960, 14957, 14970, 14959, 14961, 14963, 14966, 14967, 14968, 14964}},
      // A restore: completed and failed, no compression line.
      {5, {14955, 14959, 14961, 14963, 14966, 14967, 14964}},
      {4, {14957, 14959, 14961, 14963, 14966, 14967, 14968, 14964}},
      {35, {14953, 14959, 14960, 14961, 14963, 14966, 14967, 14968, 14964}},
      {17, {14954, 14959}},
      {20, {14955, 14959}},
      {39, {14952, 14954, 14959, 14961, 14963, 14966, 14967, 14968, 14964}},
      {28, {2029}},
  };
  for (const Row& row : rows) {
    // Adds the state to a failure message, since the rows share one expectation.
    SCOPED_TRACE(row.func);
    lines().clear();
    auto ts = status(row.func);
    ts->ccFinalStats();
    EXPECT_EQ(numbers(), row.msgs);
  }
}

// The failures turn 2029 into 2030, but their number is not sent: the "-" shows that the value was
// null.
TEST_F(FinalStatsCase, StateTwentyEightWithFailuresSendsOnly2030) {
  auto ts = status(28);
  ts->ccGetStatusBlock()->objectsFailed = 2;
  ts->ccFinalStats();
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].first, 2030);
  EXPECT_EQ(lines()[0].second, "-");
}

// Subfile support adds 14965 after the counts and 14969 after the compression line, and LAN-free
// use adds 14971 after the byte total.
TEST_F(FinalStatsCase, SubfileAndLanFreeAddTheirLines) {
  auto ts = status(1);
  DccStatusBlock* b = ts->ccGetStatusBlock();
  b->subfilePossible = 1;
  b->lanFreeInUse = 1;
  b->lanFreeBytes3 = 2048;
  // Differs from the other counter so that a wrong choice is visible: 99 bytes could not print as
  // 2.00 KB.
  b->lanFreeBytes4 = 99;
  ts->ccFinalStats();
  EXPECT_EQ(numbers(), (std::vector<int>{14952, 14954, 14958, 14960, 14957, 14970, 14959, 14965, 14961, 14971,
                                         14963, 14966, 14967, 14968, 14969, 14964}));
  EXPECT_EQ(lines()[9].second, "2.00 KB");  // counter 3 for a backup
}

TEST_F(FinalStatsCase, ValuesAreFormatted) {
  auto ts = status(1, 1234567);
  DccStatusBlock* b = ts->ccGetStatusBlock();
  b->transferTime = 1239999;  // microseconds: 123 hundredths, truncated
  ts->ccFinalStats();
  EXPECT_EQ(lines()[0].second, "1,234,567");
  // In a plain backup the seven counts take indexes 0 to 6 and the byte total takes 7, so the
  // transfer time is at 8.
  EXPECT_EQ(lines()[8].first, 14963);
  EXPECT_EQ(lines()[8].second, "1.23");
}

// A transfer time summed below zero (a clock set back) shows as none, not
// as the huge figure its conversion to an unsigned count would give.
TEST_F(FinalStatsCase, ANegativeTransferTimeShowsAsNone) {
  auto ts = status(1, 1234567);
  // The value is not above zero, so the shown time becomes 0.0 and the hundredths 0, which prints
  // as 0.00.
  ts->ccGetStatusBlock()->transferTime = -1.8e9;
  ts->ccFinalStats();
  ASSERT_EQ(lines()[8].first, 14963);
  EXPECT_EQ(lines()[8].second, "0.00");
}

// Checks both halves of the early return on one task: without objects and activity there are no
// lines, and then activity alone is enough although the object count is still 0.
TEST_F(FinalStatsCase, NothingProcessedSendsNothing) {
  auto ts = status(1, 0);
  ts->ccFinalStats();
  EXPECT_TRUE(lines().empty());
  // Activity of kind 14 or 37 counts as something seen.
  ts->ccGetStatusBlock()->activitySeen = 1;
  ts->ccFinalStats();
  EXPECT_FALSE(lines().empty());
}

TEST_F(FinalStatsCase, WithoutAUsableSessionOnlyThePrintFlagRemains) {
  auto ts = status(1);
  // The second argument turns printing on here and off further down.
  ts->ccSetOutputObject(nullptr, 1, 0, 0);
  // With printing on, ccFinalStats writes a newline to stdout; the capture keeps it out of the
  // test's output.
  testing::internal::CaptureStdout();
  ts->ccFinalStats();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(lastFlags, 2);  // 8 dropped: no session to check
  lines().clear();
  // Now bit 2 is missing too, so the flags are 0 and no line is sent even though objects were
  // processed.
  ts->ccSetOutputObject(nullptr, 0, 0, 0);
  ts->ccFinalStats();
  EXPECT_TRUE(lines().empty());  // neither the server nor the console
}

// The cases put the last slash deep in the path, at index 0, nowhere, and after a relative
// directory. The log's own name, as in my.log, has no effect on the report's name.
TEST(ReportPath, IsBesideTheErrorLog) {
  EXPECT_EQ(operations::fsReportPath("/var/log/x/vlterror.log"), "/var/log/x/vltreport.html");
  EXPECT_EQ(operations::fsReportPath("/vlterror.log"), "/vltreport.html");
  EXPECT_EQ(operations::fsReportPath("vlterror.log"), "./vltreport.html");
  EXPECT_EQ(operations::fsReportPath("logs/my.log"), "logs/vltreport.html");
}

TEST(ReportEscape, EveryMarkupCharacter) {
  EXPECT_EQ(operations::fsHtmlEscape("<b>\"Tom & Jerry\"</b>"), "&lt;b&gt;&quot;Tom &amp; Jerry&quot;&lt;/b&gt;");
  EXPECT_EQ(operations::fsHtmlEscape("plain"), "plain");
  EXPECT_EQ(operations::fsHtmlEscape(nullptr), "");
}

TEST(ReportDue, OnlyBackupsUnderTheBriskoViewAndNotForCdp) {
  // The variable may already be set where the tests run, so it is cleared first, and once more at
  // the end for the tests that follow.
  unsetenv("VLT_CDP");
  for (int f : {0, 1, 2, 14, 15, 21}) EXPECT_TRUE(operations::fsReportDue(state(f), 1)) << f;
  // State 26 gets the long summary of a backup but no report, so the two lists of states must not
  // be merged.
  for (int f : {3, 4, 5, 17, 26}) EXPECT_FALSE(operations::fsReportDue(state(f), 1)) << f;
  EXPECT_FALSE(operations::fsReportDue(state(1), 0));
  setenv("VLT_CDP", "1", 1);
  EXPECT_FALSE(operations::fsReportDue(state(1), 1));
  setenv("VLT_CDP", "0", 1);
  EXPECT_TRUE(operations::fsReportDue(state(1), 1));
  unsetenv("VLT_CDP");
}

// The header, as the format strings lay it out, with the catalogue's texts.
std::string header(const std::string& summary, const std::string& bytes, const std::string& rate) {
  return "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
         "\"http://www.w3.org/TR/html4/loose.dtd\">\n"
         "<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\n"
         "<title>Backup Report</title>\n"
         "<style type=\"text/css\">\nh2, h3 { color: #17497C; }\nbody { font-family: Arial; font-size: 14px; }\n"
         "</style>\n</head>\n<body bgcolor=#FFFFFF text=#000000>\n"
         "<h2><u>Last Backup Report</u></h2>\n"
         "This page summarizes the last backup of this node.\n"
         "<h3>Summary</h3>\n" +
         summary + "<br>\n<h3>Data transfer</h3>\nBytes transferred: " + bytes + "<br>\nAggregate transfer rate: " +
         rate + " KB/sec\n";
}

// The rate uses the unrounded time: 1000 KB over 99.6 seconds is 10.04, while the summary rounds
// to 100 seconds. The whole text is compared, so any change to the page layout must be repeated in
// header.
TEST_F(FinalStatsCase, ReportWithoutFailuresHasNoTableAndNoLink) {
  // The null label selects message 11618, whose summary starts directly with the failure count.
  DccStatusBlock block(state(1), nullptr);
  block.objectsCompleted = 42;
  block.bytesTransferred = 1024000;        // 1000 KB
  block.elapsedTime = 99.6 * 1000000.0;    // 100 s: 1 minute 40 seconds, 10 KB/s
  // Fixed fields in place of the current time make the first line predictable.
  struct tm t {};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 27;
  t.tm_hour = 15;
  t.tm_min = 4;
  t.tm_sec = 9;
  const std::string expected = "<!-- 2026 12 27 15 4 9 42 -->\n" +
                               header("0 objects failed; elapsed time 1 minutes 40 seconds; 42 objects backed up.",
                                      "1,000.00 KB", "10.04") +
                               "</body>\n</html>\n";
  EXPECT_EQ(operations::fsReportText(&block, t), expected);
}

TEST_F(FinalStatsCase, ReportEscapesFailedNamesAndLinksTheErrorLog) {
  // A label with angle brackets selects message 11617 and shows that the label is escaped exactly
  // once.
  DccStatusBlock block(state(1), "night<1>");
  // This list entry alone produces the "1 objects failed" in the summary, as objectsFailed is not
  // set. The message text comes before the object name in the arguments, the reverse of the
  // table's columns.
  block.failedObjs->InsertAtBottom(new DccFailedObj(12, 1, "VLM0001E bad & worse", "/fs/<script>\"x\".txt"));
  struct tm t {};
  t.tm_year = 100;
  t.tm_mon = 0;
  t.tm_mday = 1;
  const std::string text = operations::fsReportText(&block, t);
  const std::string table =
      "<h3>Objects that failed</h3>\n<table width=75% border=1 cellspacing=0 cellpadding=2>\n<tr>\n"
      "  <td bgcolor=#A5C3D1>Object</td>\n  <td bgcolor=#A5C3D1>Message</td>\n</tr>\n"
      "<tr>\n   <td>/fs/&lt;script&gt;&quot;x&quot;.txt</td>\n   <td>VLM0001E bad &amp; worse</td>\n</tr>\n"
      "</table>\n<br>\n<a href=\"vlterror.log\">Open the error log</a>\n</body>\n</html>\n";
  // Protects the subtraction below: with a shorter text the unsigned offset would wrap around and
  // substr would throw.
  ASSERT_GE(text.size(), table.size());
  EXPECT_EQ(text.substr(text.size() - table.size()), table);
  EXPECT_NE(text.find("night&lt;1&gt;: 1 objects failed; elapsed time 0 minutes 0 seconds; 0 objects backed up."),
            std::string::npos);
  EXPECT_EQ(text.find("<script>"), std::string::npos);
}

// The old report is a symbolic link to a second file. The rename must replace the link itself,
// leaving the second file's content alone.
TEST(ReportFile, ReplacesTheOldReportAndNeverFollowsALink) {
  core_test::TempDir dir;
  const std::string path = dir.path() + "/vltreport.html";
  const std::string victim = dir.path() + "/victim";
  { std::ofstream(victim) << "keep"; }
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  ASSERT_EQ(operations::fsWriteReplacing(path, "<html>new</html>\n"), 0);
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "<html>new</html>\n");
  struct stat st {};
  // lstat examines the entry itself. stat would follow a surviving link and could report a regular
  // file.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream v(victim);
  std::string kept;
  v >> kept;
  // A write through the link would have put the new page here.
  EXPECT_EQ(kept, "keep");
  // Nothing is left beside it.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++entries;
  // The report and the victim; a temporary file left behind would make three.
  EXPECT_EQ(entries, 2);
}

}  // namespace
