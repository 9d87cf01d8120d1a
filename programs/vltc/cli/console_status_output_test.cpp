// The console status output driven by scripted messages: a fake statistics
// block, output captured, and the clock, keyboard and terminal behind seams,
// so nothing sleeps.
#include "programs/vltc/cli/console_status_output.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "common/core/common_startup.h"
#include "common/core/list_classes.h"
#include "common/core/return_code.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/message_output.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"
#include "libraries/console/console_screen.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

// Severity does not change the result: text of any severity goes to stdout with no newline added,
// so CaptureStdout collects catalogue messages in the same string as directly printed text and the
// tests can check their order.
template <int Severity>
void toStdout(char* text) {
  std::fputs(text, stdout);
}
// The table is static because the message system is given a pointer to it in SetUp and may call
// through it long after this function has returned. Its entries are indexed by severity, so a
// change of kNlsSeverities needs the same number of entries here; a short list would leave null
// pointers at the end.
nlsOutFunc_t* stdoutCallbacks() {
  static nlsOutFunc_t callbacks[kNlsSeverities] = {toStdout<0>, toStdout<1>, toStdout<2>,
                                                   toStdout<3>, toStdout<4>, toStdout<5>,
                                                   toStdout<6>, toStdout<7>, toStdout<8>};
  return callbacks;
}

// Expected text is fetched from the catalogue by number, so a test checks which message was chosen
// and not its wording. The text is allocated by nlMessage and has to be copied before vltFree
// releases it. An unknown number gives a visible marker instead of an empty string, which any
// output would contain.
std::string msg(int number) {
  char* text = nullptr;
  if (nlMessage(text, number) == nullptr) return "<no message " + std::to_string(number) + ">";
  std::string shown = text;
  vltFree(text, __FILE__, __LINE__);
  return shown;
}

// The search resumes one character after each hit, not after the whole match, so overlapping hits
// count too: "aa" is found twice in "aaa".
int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The world the output object sees.
bool popped = false;
// Nonzero means stdout is not a terminal, the default in SetUp. The tests set this, and columns,
// before they construct the output object whose behaviour depends on them.
int redirected = 1;
std::deque<char> keys;  // keys waiting; the first is the keyhit's
int keyhitCalls = 0;
// The timer argument is ignored, so one flag answers for whichever timer is asked about: setting
// popped ends the poll period and the quiet period together.
int fakePopped(dsTimer_t*) { return popped ? 1 : 0; }
// The call is counted before the queue is looked at, so keyhitCalls measures polling, not keys
// received. With no key waiting, 0 is returned and *key is left untouched.
int fakeKeyhit(char* key) {
  ++keyhitCalls;
  if (keys.empty()) return 0;
  *key = keys.front();
  keys.pop_front();
  return 1;
}
// Takes the next key from the same queue as fakeKeyhit but leaves keyhitCalls alone. For {'q',
// 'x'}, the poll receives 'q' and the confirmation read receives 'x'. An empty queue gives 0
// rather than blocking.
char fakeGetkey() {
  if (keys.empty()) return 0;
  char k = keys.front();
  keys.pop_front();
  return k;
}
int fakeRedirected() { return redirected; }
int columns = 80;
void fakeScreen(int* rows, int* cols) {
  *rows = 24;
  *cols = columns;
}

// Each test gets a fresh fixture with a real English catalogue and the seams replaced by the fakes
// above. The fakes read namespace variables, which outlive a test, so SetUp puts them back to a
// redirected, 80-column output with no keys and no expired timer.
class ConsoleStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, but TearDown still runs, so the seams
    // are restored in that case too.
    ASSERT_TRUE(messages_test::copyRealEnglish(install.path()));
    nls = newNlsGlobalObject(stdoutCallbacks(), 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, install.path().c_str(), nullptr), 0);
    cli::consoleSeams = {fakePopped, fakeKeyhit, fakeGetkey, fakeRedirected};
    cli::screenSizeSource = fakeScreen;
    popped = false;
    redirected = 1;
    keys.clear();
    keyhitCalls = 0;
    columns = 80;
    // The return code is process-wide. A code raised by an earlier test would satisfy the "at
    // least" checks below without the tested call having raised anything.
    GlobalRC::Instance()->clearAllRC();
  }
  void TearDown() override {
    cli::consoleSeams = cli::defaultConsoleSeams();
    cli::screenSizeSource = clcGetScreenSize;
    // FailuresByCode turns this switch on for one row. Clearing it here covers a test that ends
    // early through a fatal assertion while the switch is still on.
    TEST_DISABLE_VLM1115W_RC4.on = 0;
    nlterm();
  }

  // As a member it is destroyed after TearDown has called nlterm(), so the catalogue directory
  // exists for as long as the message system that was opened on it.
  core_test::TempDir install;
  nlsObject_t* nls = nullptr;
};

struct SentCase {
  const char* name;
  // Copied to objKind, which selects the label. Kind 33 also changes the line itself: only the
  // file space name is shown, without directory and file.
  int kind;
  // Copied to kindBits4. It turns the label for kind 6 into 11138, while kind 21 keeps the plain
  // file label 11124 even with the flag set.
  int special;
  // A nonzero code replaces the ending: 152 gives 11116, 153 gives 11117, 155 gives 1360, and
  // another code such as 7 gives 11122.
  int rc;
  uint16_t retry;
  // With kSentReportAssigned the label stays that of the kind, and only the ending changes, from
  // 11119 to 11134.
  uint16_t report;
  int label;   // 0: none
  int suffix;  // 0: none
};

// Builds the complete expected line from an optional retry prefix, label, size, name and ending,
// then compares it whole, so a stray blank or an additional message fails as well.
TEST_F(ConsoleStatus, SentLinesByKindFlagCodeAndMark) {
  const SentCase cases[] = {
      {"plain file sent", 1, 0, 0, 0, kSentReportSent, 11124, 11119},
      {"FIFO or device", 6, 1, 0, 0, kSentReportSent, 11138, 11119},
      {"kind 21 is never special", 21, 1, 0, 0, kSentReportSent, 11124, 11119},
      {"directory", 2, 0, 0, 0, kSentReportSent, 11127, 11119},
      {"group assignment", 1, 0, 0, 0, kSentReportAssigned, 11124, 11134},
      {"skipped", 1, 0, 152, 0, kSentReportSent, 11124, 11116},
      {"changed", 1, 0, 153, 0, kSentReportSent, 11124, 11117},
      {"code 155", 1, 0, 155, 0, kSentReportSent, 11124, 1360},
      {"other failure", 1, 0, 7, 0, kSentReportSent, 11124, 11122},
      {"retry prefix", 1, 0, 0, 3, kSentReportSent, 11124, 11119},
      {"subfile delta", 48, 0, 0, 0, kSentReportSent, 11133, 11119},
      {"file space", 33, 0, 0, 0, kSentReportSent, 1142, 11119},
      {"group", 38, 0, 0, 0, kSentReportSent, 1296, 11119},
      {"unknown kind", 99, 0, 0, 0, kSentReportSent, 0, 11119},
  };
  for (const SentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new output object and block for each row keep the column, timers and stopped state of one
    // row from influencing the next.
    DclBStatusOutput out;
    DccStatusBlock block(kCliFuncBackup, nullptr);
    DccTaskletMsgSent sent(nullptr, kMsgSent);
    ASSERT_EQ(sent.ccSetFullName("/home", "/user/", "file.txt"), 0);
    sent.objKind = c.kind;
    sent.kindBits4 = c.special;
    sent.rc = c.rc;
    sent.retryNum = c.retry;
    sent.reportKind = c.report;
    sent.objSize = 1234567;
    testing::internal::CaptureStdout();
    // 140 is the answer while the operation may continue; QThenQStopsAndStaysStopped shows the
    // other answer, 101, once the user has stopped it.
    EXPECT_EQ(out.ccStatusOutput(&block, &sent), 140);
    std::string shown = testing::internal::GetCapturedStdout();
    // The size is right-aligned in 15 columns and followed by one blank: "1,234,567" has 9
    // characters, so 6 blanks come first.
    std::string line = c.kind == 33 ? "      1,234,567 /home" : "      1,234,567 /home/user/file.txt";
    // The prefix is written out with the number 3, so a row with a nonzero retry has to use 3
    // unless this text is derived from the row.
    std::string expected = (c.retry != 0 ? "Retry # 3  " : "") +
                           (c.label != 0 ? msg(c.label) : std::string()) + line + msg(c.suffix);
    EXPECT_EQ(shown, expected);
  }
}

// The delete, expire, group and event records are name-and-size records,
// the size in two words; the files-processed record carries its count.
TEST_F(ConsoleStatus, DeleteAndEventLinesShowTheirSizeAndNames) {
  const struct {
    const char* name;
    uint16_t id;
    int label;
    int suffix;
  } cases[] = {
      {"archive delete", kMsgArchiveDelete, 11129, 11119},
      {"backup delete", kMsgBackupDelete, 11029, 11119},
      {"expire", kMsgBackupExpire, 11128, 11119},
      {"group delete", kMsgDeleteGroup, 1296, 1297},
      {"retention event", kMsgRetentionEvent, 11130, 11119},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DclBStatusOutput out;
    DccStatusBlock block(kCliFuncBackup, nullptr);
    DccTaskletMsgNamePrompt record(nullptr, c.id);
    ASSERT_EQ(record.ccSetFullName("/home", "/user/", "file.txt"), 0);
    // The high word is nonzero on purpose of the check: if only the low word were read, the line
    // would show 705,032,704 instead of 5,000,000,000.
    record.sizeHi = 1;  // 4,294,967,296 + 705,032,704 = 5,000,000,000
    record.sizeLo = 705032704;
    testing::internal::CaptureStdout();
    EXPECT_EQ(out.ccStatusOutput(&block, &record), 140);
    std::string shown = testing::internal::GetCapturedStdout();
    // The 13 characters of the size stand in the same 15 columns as in a sent line, hence the two
    // blanks. Comparing the whole text also proves that nothing follows the ending.
    EXPECT_EQ(shown, msg(c.label) + "  5,000,000,000 /home/user/file.txt" + msg(c.suffix));
  }
  DclBStatusOutput out;
  DccStatusBlock block(kCliFuncRestore, nullptr);
  DccTaskletMsgFilesProcessed processed(nullptr, kMsgFilesProcessed);
  processed.filesProcessed = 1234;
  testing::internal::CaptureStdout();
  out.ccStatusOutput(&block, &processed);
  const std::string counted = testing::internal::GetCapturedStdout();
  EXPECT_NE(counted.find("1,234 files processed"), std::string::npos) << counted;
}

// Each row differs from an ordinary sent line in one respect: the object kind, the operation's
// state (20 or 28) or the quiet flag. Any one of them is enough to suppress the line.
TEST_F(ConsoleStatus, SentPrintsNothingForKind36StatesAndQuiet) {
  struct Row {
    int kind;
    cliFuncState_t state;
    int quiet;
  };
  const Row rows[] = {{36, kCliFuncBackup, 0},
                      {1, static_cast<cliFuncState_t>(20), 0},
                      {1, static_cast<cliFuncState_t>(28), 0},
                      {1, kCliFuncBackup, 1}};
  for (const Row& r : rows) {
    DclBStatusOutput out;
    out.ccSetQuietMode(r.quiet);
    DccStatusBlock block(r.state, nullptr);
    DccTaskletMsgSent sent(nullptr, kMsgSent);
    sent.objKind = r.kind;
    testing::internal::CaptureStdout();
    out.ccStatusOutput(&block, &sent);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

// Quiet mode suppresses progress, not problems. Both messages go through one output object, so the
// second also shows that the quiet setting lasts beyond the first message.
TEST_F(ConsoleStatus, QuietStillShowsFailuresAndNullLinks) {
  DclBStatusOutput out;
  out.ccSetQuietMode(1);
  DccStatusBlock block(kCliFuncBackup, nullptr);
  DccTaskletMsgName failed(nullptr, kMsgFailed);
  ASSERT_EQ(failed.ccSetFullName("/fs", "/d/", "f"), 0);
  failed.rc = 7;
  DccTaskletMsgName link(nullptr, kMsgNullSymlink);
  ASSERT_EQ(link.ccSetFullName("/fs", "/d/", "l"), 0);
  testing::internal::CaptureStdout();
  out.ccStatusOutput(&block, &failed);
  out.ccStatusOutput(&block, &link);
  std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_NE(shown.find("VLM1228E"), std::string::npos) << shown;
  EXPECT_NE(shown.find("/fs/d/f"), std::string::npos) << shown;
  EXPECT_NE(shown.find("VLM1805W"), std::string::npos) << shown;
  EXPECT_NE(shown.find("/fs/d/l"), std::string::npos) << shown;
}

// The label depends on the state and the destination together: state 28 gives 11142 for an object
// restored in place but 11141 for one restored elsewhere. The name shown is the source; the
// destination is added after "-->" only when the record says it differs.
TEST_F(ConsoleStatus, RestoredLinesByStateAndDestination) {
  struct Row {
    cliFuncState_t state;
    int elsewhere;
    // Type 1 shows the size, here 4,096. Type 2 leaves blanks in the size column although objSize
    // is set to the same value.
    uint8_t objType;
    const char* link;
    int label;
    const char* part;  // must appear
  };
  const Row rows[] = {
      {kCliFuncRestore, 0, 1, nullptr, 11141, "          4,096 /fs/d/f"},
      {static_cast<cliFuncState_t>(6), 0, 1, nullptr, 11142, "/fs/d/f"},
      {static_cast<cliFuncState_t>(28), 0, 1, nullptr, 11142, "/fs/d/f"},
      {static_cast<cliFuncState_t>(28), 1, 1, nullptr, 11141, "/fs/d/f --> /to/d/f"},
      {kCliFuncRestore, 1, 1, nullptr, 11141, "/fs/d/f --> /to/d/f"},
      {kCliFuncRestore, 0, 2, nullptr, 11141, "               /fs/d/f"},
      {kCliFuncRestore, 0, 1, "target", 11141, "/fs/d/f points to target"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.part);
    DclBStatusOutput out;
    DccStatusBlock block(r.state, nullptr);
    DccTaskletMsgRestored restored(nullptr, kMsgRestored);
    ASSERT_EQ(restored.ccSetSrcFullName("/fs", "/d/", "f"), 0);
    ASSERT_EQ(restored.ccSetFullName("/to", "/d/", "f"), 0);
    // Without a link the extra name stays unset, and the line ends without the "points to" part.
    if (r.link != nullptr) {
      ASSERT_EQ(DccTaskletMsg::ccSetString(r.link, &restored.extraName), 0);
    }
    restored.restStatus = 3;
    restored.objSize = 4096;
    restored.objType = r.objType;
    // This flag, not a comparison of the two names, drives the expectation: the source and
    // destination names differ in every row, but "-->" is expected only where the flag is 1.
    restored.cbValue2 = r.elsewhere;
    testing::internal::CaptureStdout();
    out.ccStatusOutput(&block, &restored);
    std::string shown = testing::internal::GetCapturedStdout();
    // rfind with position 0 can match only at the start, so this checks that the output begins
    // with the label.
    EXPECT_EQ(shown.rfind(msg(r.label), 0), 0u) << shown;
    EXPECT_NE(shown.find(r.part), std::string::npos) << shown;
    EXPECT_NE(shown.find(msg(11120)), std::string::npos) << shown;
  }
  // A created directory.
  DclBStatusOutput out;
  DccStatusBlock block(kCliFuncRestore, nullptr);
  DccTaskletMsgName dir(nullptr, kMsgDirRest);
  // The three parts join to /fs/d/e, and the expected text adds a closing slash that is in none of
  // them; this marks the object as a directory.
  ASSERT_EQ(dir.ccSetFullName("/fs", "/d", "/e"), 0);
  testing::internal::CaptureStdout();
  out.ccStatusOutput(&block, &dir);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("/fs/d/e/\n"), std::string::npos);
}

TEST_F(ConsoleStatus, LongLinesGetANewlineBeforeTheSuffixOnATerminalOnly) {
  // The same message is sent redirected and on a 40-column terminal.
  for (int term : {0, 1}) {
    redirected = term ? 0 : 1;
    columns = 40;
    DclBStatusOutput out;
    DccStatusBlock block(kCliFuncBackup, nullptr);
    DccTaskletMsgSent sent(nullptr, kMsgSent);
    // Label 17 + size 15 + blank + 4 characters of name: column 37 > 40 - 12 + 2.
    ASSERT_EQ(sent.ccSetFullName("/a", "/b", "/c"), 0);
    sent.objKind = 1;
    testing::internal::CaptureStdout();
    out.ccStatusOutput(&block, &sent);
    std::string shown = testing::internal::GetCapturedStdout();
    // Both spellings are checked on each pass, so exactly one must appear: the ending on a new
    // line for the terminal, or directly after the name when redirected. A check for one alone
    // would accept output that contained both.
    EXPECT_EQ(shown.find("/a/b/c\n" + msg(11119)) != std::string::npos, term == 1) << shown;
    EXPECT_EQ(shown.find("/a/b/c" + msg(11119)) != std::string::npos, term == 0) << shown;
  }
  // A short line fits.
  redirected = 0;
  columns = 80;
  DclBStatusOutput out;
  DccStatusBlock block(kCliFuncBackup, nullptr);
  DccTaskletMsgSent sent(nullptr, kMsgSent);
  ASSERT_EQ(sent.ccSetFullName("/a", "/b", "/c"), 0);
  sent.objKind = 1;
  testing::internal::CaptureStdout();
  out.ccStatusOutput(&block, &sent);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("/a/b/c" + msg(11119)), std::string::npos);
}

// A count is printed rounded down to a multiple of 500, once for each update that passes such a
// multiple. A jump from 400 to 1250 passes 500 and 1,000 but prints only 1,000. After 1250 printed
// 1,000, 1499 prints nothing and 1500 prints 1,500.
TEST_F(ConsoleStatus, CountsPrintAtEachFiveHundredPassed) {
  struct Row {
    std::vector<uint32_t> counts;
    std::vector<std::string> shown;
  };
  const Row rows[] = {{{499, 500, 999, 1000}, {"500 ", "1,000 "}},
                      {{400, 1250}, {"1,000 "}},
                      {{1250, 1499, 1500}, {"1,000 ", "1,500 "}}};
  // The three passes cover the three counters of the block, each with a message of its own:
  // processed objects, objects added to the cache and objects examined in the cache.
  for (int which : {0, 1, 2}) {
    const int msgNum[] = {1898, 2200, 2201};
    for (const Row& r : rows) {
      DclBStatusOutput out;
      DccStatusBlock block(kCliFuncBackup, nullptr);
      testing::internal::CaptureStdout();
      // The conditional expression selects the counter to assign to, so the other two stay
      // unchanged and any message of theirs cannot come from this test's updates.
      for (uint32_t c : r.counts) {
        (which == 0 ? block.objectsProcessed : which == 1 ? block.cacheAdded : block.cacheExamined) = c;
        EXPECT_EQ(out.ccPeriodicUpdate(&block), 140);
      }
      std::string shown = testing::internal::GetCapturedStdout();
      char id[16];
      std::snprintf(id, sizeof id, "VLM%04dI ", msgNum[which]);
      // Counting by message id catches an additional progress line that the ordered search below
      // would step over.
      EXPECT_EQ(countOf(shown, id), static_cast<int>(r.shown.size())) << shown;
      size_t at = 0;
      // Each search starts just past the previous hit, which enforces the order. The number has to
      // follow the id directly and the blank after it closes it, so "500 " does not match inside
      // "1,500 ".
      for (const std::string& s : r.shown) {
        at = shown.find(std::string(id) + s, at);
        ASSERT_NE(at, std::string::npos) << shown;
        ++at;
      }
    }
  }
}

// The indicator needs a terminal and an expired quiet period. It runs through four frames, with
// the dash in the middle, right, middle and left, and then starts again, so the fifth pattern has
// the dash in the middle once more.
TEST_F(ConsoleStatus, SpinnerInQuietPeriodsOnATerminal) {
  redirected = 0;
  DclBStatusOutput out;
  DccStatusBlock block(kCliFuncBackup, nullptr);
  block.bytesTransferred = 2048;
  DccTaskletMsgSent sent(nullptr, kMsgSent);
  sent.objKind = 36;  // prints nothing, starts the quiet-period timer
  out.ccStatusOutput(&block, &sent);
  testing::internal::CaptureStdout();
  EXPECT_EQ(out.ccPeriodicUpdate(&block), 140);  // not popped: nothing
  popped = true;
  for (int i = 0; i < 4; ++i) out.ccPeriodicUpdate(&block);
  // Drops the byte count from the next frame without restarting the animation, so that frame shows
  // "<>" with nothing between the brackets.
  out.ccShowProgressBytes(0);
  out.ccPeriodicUpdate(&block);
  // Erasing writes 34 blanks and a carriage return over the indicator; the update after it draws a
  // frame again.
  out.ccEraseProgressInd(1);
  out.ccPeriodicUpdate(&block);
  std::string shown = testing::internal::GetCapturedStdout();
  const char* order[] = {"> [ - ]", "> [  -]", "> [ - ]", "> [-  ]", "<> [ - ]"};
  size_t at = 0;
  // The search moves one past each hit because the first and third patterns are the same text and
  // must be found at different places.
  for (const char* pattern : order) {
    at = shown.find(pattern, at);
    ASSERT_NE(at, std::string::npos) << pattern << "\n" << shown;
    ++at;
  }
  // 2048 bytes divided by 1024 are shown as 2.00 KB.
  EXPECT_NE(shown.find("<    2.00 KB> [ - ]"), std::string::npos) << shown;
  EXPECT_NE(shown.find(std::string(34, ' ') + "\r"), std::string::npos) << shown;
  // Each indicator is followed by back-spaces over itself.
  EXPECT_NE(shown.find("[ - ]\b\b\b\b"), std::string::npos) << shown;

  // With redirected output even an expired timer and two waiting 'q' keys must have no effect: no
  // indicator, no blanks from the erase and no keyboard polling. The call counter is cleared first
  // because the terminal part above has polled.
  redirected = 1;
  keyhitCalls = 0;
  keys = {'q', 'q'};
  DclBStatusOutput plain;
  testing::internal::CaptureStdout();
  plain.ccStatusOutput(&block, &sent);
  plain.ccPeriodicUpdate(&block);
  plain.ccEraseProgressInd(1);
  plain.ccPeriodicUpdate(&block);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(keyhitCalls, 0);
}

// Stopping takes two keys: 'q' in either case brings up the question 11350, and a second 'q'
// confirms it. Any stop is permanent for that output object, so later calls return 101 at once.
TEST_F(ConsoleStatus, QThenQStopsAndStaysStopped) {
  redirected = 0;
  popped = true;
  DclBStatusOutput out;
  DccStatusBlock block(kCliFuncBackup, nullptr);
  // The second key declines, so this poll asks but goes on with 140.
  keys = {'q', 'x'};
  testing::internal::CaptureStdout();
  EXPECT_EQ(out.ccPeriodicUpdate(&block), 140);
  keys = {'Q', 'q'};
  EXPECT_EQ(out.ccPeriodicUpdate(&block), 101);
  std::string shown = testing::internal::GetCapturedStdout();
  // One question for the declined attempt and one for the confirmed attempt make two; an unasked
  // stop or a repeated question would change the count.
  EXPECT_EQ(countOf(shown, msg(11350)), 2) << shown;
  int calls = keyhitCalls;
  DccTaskletMsgSent sent(nullptr, kMsgSent);
  sent.objKind = 36;
  // Kind 36 would print nothing anyway, so the return value is what shows that a message handler
  // also reports the stop.
  EXPECT_EQ(out.ccStatusOutput(&block, &sent), 101);
  EXPECT_EQ(out.ccPeriodicUpdate(&block), 101);
  EXPECT_EQ(keyhitCalls, calls);  // no more polling once stopped
  // No key is read before the poll period is over, nor in quiet mode.
  popped = false;
  // A new object is needed because the first one is stopped for good and would no longer poll,
  // whatever the timer says.
  DclBStatusOutput waiting;
  keys = {'q', 'q'};
  EXPECT_EQ(waiting.ccPeriodicUpdate(&block), 140);
  popped = true;
  waiting.ccSetQuietMode(1);
  EXPECT_EQ(waiting.ccPeriodicUpdate(&block), 140);
  EXPECT_EQ(keyhitCalls, calls);
}

TEST_F(ConsoleStatus, FailuresByCode) {
  struct Row {
    int rc;
    // With the switch on, the warning for code 185 is still printed, but the return code must stay
    // 0.
    int disable1115;
    std::vector<std::string> shown;
    std::vector<std::string> notShown;
    // An empty string means that stderr is not checked, not that it must be empty.
    std::string onStderr;
    // A positive value is a lower bound, while 0 demands that the return code is exactly 0.
    int raisedAtLeast;
    unsigned listed;
  };
  const Row rows[] = {
      {185, 0, {"VLM1115W"}, {"VLM1228E"}, "", 4, 0},
      {185, 1, {"VLM1115W"}, {"VLM1228E"}, "", 0, 0},
      {153, 0, {"VLM1228E"}, {}, "VLM14037W /fs/d/f: the object changed while it was being read.", 4, 0},
      {186, 0, {"VLM1008E"}, {"VLM1228E"}, "", 8, 1},  // mapped to 1104
      {184, 0, {"VLM1007E"}, {"VLM1228E"}, "", 8, 1},  // mapped to 1105
      {159, 0, {"was skipped"}, {"VLM1228E"}, "", 4, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rc);
    // Needed for each row, not just each test: the first row raises the return code to at least 4,
    // and the second would then fail its check for 0.
    GlobalRC::Instance()->clearAllRC();
    TEST_DISABLE_VLM1115W_RC4.on = r.disable1115;
    DclBStatusOutput out;
    DccStatusBlock block(kCliFuncBackup, nullptr);
    DccTaskletMsgName failed(nullptr, kMsgFailed);
    ASSERT_EQ(failed.ccSetFullName("/fs", "/d/", "f"), 0);
    failed.rc = r.rc;
    testing::internal::CaptureStdout();
    // The two streams are captured separately because code 153 writes to both: 1228 to stdout and
    // 14037 to stderr.
    testing::internal::CaptureStderr();
    EXPECT_EQ(out.ccStatusOutput(&block, &failed), 140);
    std::string err = testing::internal::GetCapturedStderr();
    std::string shown = testing::internal::GetCapturedStdout();
    for (const std::string& s : r.shown) EXPECT_NE(shown.find(s), std::string::npos) << shown;
    for (const std::string& s : r.notShown) EXPECT_EQ(shown.find(s), std::string::npos) << shown;
    if (!r.onStderr.empty()) {
      EXPECT_NE(err.find(r.onStderr), std::string::npos) << err;
    }
    if (r.raisedAtLeast > 0) {
      EXPECT_GE(GlobalRC::Instance()->get(), r.raisedAtLeast);
    } else {
      EXPECT_EQ(GlobalRC::Instance()->get(), 0);
    }
    EXPECT_EQ(block.failedObjs->GetNumItems(), r.listed);
  }
}

// A file space ended: kind 12 with the step's code in the first value.
struct EndCase {
  const char* name;
  cliFuncState_t state;
  int rc;
  uint32_t failed;
  uint32_t processed;
  // Copied to vltcCB.fileListGiven. In a selective backup with 2 failed objects and step code 0 it
  // makes the difference: without the list the backup is reported as finished, with it 1804
  // appears instead.
  int fileList;
  // Goes to values[1], the failure count carried by the message. For an incremental backup, 7
  // takes precedence over the block's 4, while 0 falls back to the block's count. The value
  // 67108864 is not shown as a count either: that row expects the block's 4.
  int32_t value;
  std::vector<std::string> shown;
  std::vector<std::string> notShown;
};

// The closing message depends on the state first, then on the step's code, and then on the counts
// in the block. Only the code and the second value come from the message, so the block has to be
// filled in before the message is sent.
TEST_F(ConsoleStatus, FileSpaceEndsByStateCodeAndFailures) {
  const EndCase cases[] = {
      {"selective, clean", kCliFuncBackup, 0, 0, 3, 0, 0, {"Selective backup of /fs finished."}, {"VLM1804W"}},
      {"selective, failures, no FILELIST", kCliFuncBackup, 0, 2, 3, 0, 0,
       {"Selective backup of /fs finished."}, {"VLM1804W"}},
      {"selective, failures, FILELIST", kCliFuncBackup, 0, 2, 3, 1, 0, {"VLM1804W"},
       {"Selective backup of /fs finished."}},
      {"selective, 104", kCliFuncBackup, 104, 0, 0, 0, 0, {"VLM1016W", "Selective backup of /fs"}, {}},
      {"selective, failed step", kCliFuncBackup, 12, 0, 0, 0, 0, {"VLM1804W"}, {}},
      {"incremental, nothing processed", kCliFuncIncrBackup, 0, 0, 0, 0, 0,
       {"VLM1016W", "Incremental backup of /fs finished."}, {}},
      {"incremental, failures counted from the block", kCliFuncIncrBackup, 12, 4, 9, 0, 67108864,
       {"finished with 4 failures"}, {"VLM1016W"}},
      {"incremental, failures counted by the message", kCliFuncIncrBackup, 12, 4, 9, 0, 7,
       {"finished with 7 failures"}, {}},
      {"incremental, no count", kCliFuncIncrBackup, 12, 5, 9, 0, 0, {"finished with 5 failures"}, {}},
      {"archive", kCliFuncArchive, 0, 0, 1, 0, 0, {"Archive of /fs finished."}, {}},
      {"archive failure", kCliFuncArchive, 12, 0, 1, 0, 0, {"VLM1803W"}, {}},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The control block is global. Initializing it for each row keeps a file list flag from
    // reaching the next one, and the call after the loop does the same for later tests.
    InitVltcCB(&vltcCB, 0);
    vltcCB.fileListGiven = c.fileList;
    DclBStatusOutput out;
    DccStatusBlock block(c.state, nullptr);
    block.objectsFailed = c.failed;
    block.objectsProcessed = c.processed;
    DccTaskletMsgStatus status(nullptr, kMsgStatus);
    status.statusKind = 12;
    status.values[0] = c.rc;
    status.values[1] = c.value;
    ASSERT_EQ(status.ccSetFullName("/fs", "", ""), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(out.ccStatusOutput(&block, &status), 140);
    std::string shown = testing::internal::GetCapturedStdout();
    for (const std::string& s : c.shown) EXPECT_NE(shown.find(s), std::string::npos) << shown;
    for (const std::string& s : c.notShown) EXPECT_EQ(shown.find(s), std::string::npos) << shown;
  }
  InitVltcCB(&vltcCB, 0);
}

// The same output object receives the message twice for one block and once for a second block. Two
// warnings are right: three would mean that no mark is kept, and one that the mark outlives the
// block.
TEST_F(ConsoleStatus, NothingProcessedShowsOncePerBlock) {
  DclBStatusOutput out;
  DccStatusBlock block(kCliFuncIncrBackup, nullptr);
  DccTaskletMsgStatus status(nullptr, kMsgStatus);
  status.statusKind = 12;
  ASSERT_EQ(status.ccSetFullName("/fs", "", ""), 0);
  testing::internal::CaptureStdout();
  out.ccStatusOutput(&block, &status);
  out.ccStatusOutput(&block, &status);
  DccStatusBlock next(kCliFuncIncrBackup, nullptr);
  out.ccStatusOutput(&next, &status);
  EXPECT_EQ(countOf(testing::internal::GetCapturedStdout(), "VLM1016W"), 2);
}

// Each state has its own wording, and a state without one, such as restore here, falls back to
// "Operation". The image backup names the file space alone: /fs without the directory /d that the
// record also carries.
TEST_F(ConsoleStatus, FileSpaceErrorLabelsAndTheStoppedOperation) {
  struct Row {
    cliFuncState_t state;
    const char* label;
  };
  const Row rows[] = {{kCliFuncBackup, "Selective backup of /fs/d ended in error."},
                      {kCliFuncIncrBackup, "Incremental backup of /fs/d ended in error."},
                      {kCliFuncArchive, "Archive of /fs/d ended in error."},
                      {kCliFuncImage, "Image backup of /fs ended in error."},
                      {kCliFuncRestore, "Operation of /fs/d ended in error."}};
  for (const Row& r : rows) {
    DclBStatusOutput out;
    DccStatusBlock block(r.state, nullptr);
    DccTaskletMsgStatus status(nullptr, kMsgStatus);
    status.statusKind = 22;
    ASSERT_EQ(status.ccSetFullName("/fs", "/d", ""), 0);
    out.ccSetQuietMode(1);  // shown in quiet mode too
    testing::internal::CaptureStdout();
    out.ccStatusOutput(&block, &status);
    std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_NE(shown.find(r.label), std::string::npos) << shown;
  }
  // After the user stopped the operation the error is not shown.
  redirected = 0;
  popped = true;
  keys = {'q', 'q'};
  DclBStatusOutput out;
  DccStatusBlock block(kCliFuncBackup, nullptr);
  testing::internal::CaptureStdout();
  // A single poll takes both keys and stops the operation, which has to happen before the error
  // arrives.
  EXPECT_EQ(out.ccPeriodicUpdate(&block), 101);
  DccTaskletMsgStatus status(nullptr, kMsgStatus);
  status.statusKind = 22;
  ASSERT_EQ(status.ccSetFullName("/fs", "/d", ""), 0);
  out.ccStatusOutput(&block, &status);
  // The captured text also holds the stop question, so the check looks for the error wording
  // rather than for empty output.
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("ended in error"), std::string::npos);
}

// Several states share a line: 22 ends like a restore and 6 like a backup, while 40 has none. A
// nonzero code selects the wording with failures and raises the return code to at least 4.
TEST_F(ConsoleStatus, FinishLineByStateAndCode) {
  struct Row {
    cliFuncState_t state;
    int rc;
    int quiet;
    const char* line;  // null: nothing
  };
  const Row rows[] = {
      {kCliFuncRestore, 0, 0, "Restore processing finished."},
      {static_cast<cliFuncState_t>(22), 0, 0, "Restore processing finished."},
      {kCliFuncBackup, 0, 0, "Data transfer processing finished."},
      {static_cast<cliFuncState_t>(6), 0, 0, "Data transfer processing finished."},
      {kCliFuncIncrBackup, 12, 0, "Data transfer processing finished with failures."},
      {kCliFuncBackup, 0, 1, nullptr},
      {static_cast<cliFuncState_t>(40), 0, 0, nullptr},
  };
  for (const Row& r : rows) {
    GlobalRC::Instance()->clearAllRC();
    DclBStatusOutput out;
    out.ccSetQuietMode(r.quiet);
    DccStatusBlock block(r.state, nullptr);
    DccTaskletMsg finished(nullptr, kMsgFinished);
    finished.rc = r.rc;
    testing::internal::CaptureStdout();
    out.ccStatusOutput(&block, &finished);
    std::string shown = testing::internal::GetCapturedStdout();
    if (r.line == nullptr) {
      EXPECT_EQ(shown, "");
    } else {
      EXPECT_NE(shown.find(r.line), std::string::npos) << shown;
    }
    if (r.rc != 0) {
      EXPECT_GE(GlobalRC::Instance()->get(), 4);
    }
  }
}

// The session-reopen notices of a backup and of a restore, by sub-kind; the
// last carries its own text (a record of its own kind, not a status one).
TEST_F(ConsoleStatus, ReopenNoticesBySubKind) {
  struct Row {
    uint16_t subState;
    const char* text;
    int message;  // 0: a newline only
  };
  const Row rows[] = {{1, nullptr, 1809}, {2, nullptr, 11551}, {3, nullptr, 0},
                      {4, nullptr, 11552}, {5, "00:00:07", 11025}};
  // Backup and restore notices are expected to look the same, so one table serves both ids. Quiet
  // mode is set throughout, which shows that these notices are not suppressed by it.
  for (uint16_t id : {kMsgReopen, kMsgReopenRs}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << id << "/" << r.subState);
      DclBStatusOutput out;
      out.ccSetQuietMode(1);
      DccStatusBlock block(kCliFuncRestore, nullptr);
      DccTaskletMsgReopen reopen(nullptr, id);
      reopen.subState = r.subState;
      if (r.text != nullptr) {
        ASSERT_EQ(DccTaskletMsg::ccSetString(r.text, &reopen.text), 0);
      }
      testing::internal::CaptureStdout();
      out.ccStatusOutput(&block, &reopen);
      std::string shown = testing::internal::GetCapturedStdout();
      if (r.message == 0) {
        // Sub-kind 3 is compared whole, since a search for a newline would succeed for nearly any
        // message.
        EXPECT_EQ(shown, "\n");
      } else {
        std::string want;
        if (r.text == nullptr) {
          want = msg(r.message);
        } else {
          char* text = nullptr;
          // The text is inserted into message 11025, so the expected string has to be formatted
          // with the same argument; msg() passes none.
          ASSERT_NE(nlMessage(text, r.message, r.text), nullptr);
          want = text;
          vltFree(text, __FILE__, __LINE__);
          EXPECT_NE(shown.find(r.text), std::string::npos) << shown;
        }
        EXPECT_NE(shown.find(want), std::string::npos) << shown;
      }
    }
  }
}

// Quiet mode is decided for each kind: 19 and 23 are shown despite it, 36 is not. Kind 9 also
// depends on its value, where 128 brings up the media manager message and 64 shows nothing.
TEST_F(ConsoleStatus, StatusKindsQuietAndNot) {
  struct Row {
    uint16_t kind;
    int32_t value;
    int quiet;
    const char* text;  // shown, or null for nothing
  };
  const Row rows[] = {
      {19, 0, 1, "Examining /fs/d/f"},   {23, 0, 1, "The snapshot is ready."},
      {9, 128, 0, "media manager was restarted"}, {9, 64, 0, nullptr},
      {36, 0, 0, "system objects are being processed"}, {36, 0, 1, nullptr},
      {25, 42, 0, "42 objects are in the disk cache."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.kind);
    DclBStatusOutput out;
    out.ccSetQuietMode(r.quiet);
    DccStatusBlock block(kCliFuncBackup, nullptr);
    DccTaskletMsgStatus status(nullptr, kMsgStatus);
    status.statusKind = r.kind;
    status.values[1] = r.value;
    ASSERT_EQ(status.ccSetFullName("/fs", "/d/", "f"), 0);
    testing::internal::CaptureStdout();
    out.ccStatusOutput(&block, &status);
    std::string shown = testing::internal::GetCapturedStdout();
    if (r.text == nullptr) {
      EXPECT_EQ(shown, "");
    } else {
      EXPECT_NE(shown.find(r.text), std::string::npos) << shown;
    }
  }
}

// The LAN-free statistics reach the Status handler as a message of their
// own: nothing is read of them as a status and nothing is shown.
TEST_F(ConsoleStatus, LanFreeStatisticsShowNothing) {
  DclBStatusOutput out;
  DccStatusBlock block(kCliFuncRestore, nullptr);
  DccTaskletMsgLanFreeStats stats(nullptr, kMsgLanFreeStats);
  stats.counters[0] = 5;
  testing::internal::CaptureStdout();
  EXPECT_EQ(out.ccStatusOutput(&block, &stats), 140);
  // Compared whole, so that even a lone newline counts as output.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A system object was processed: the heading and its kind's name, the
// registry also reported (or its failure alone), nothing when quiet.
TEST_F(ConsoleStatus, SystemObjectLinesByKind) {
  struct Row {
    int32_t kind;
    int rc;
    int quiet;
    // The number of entries also selects the checks below: none for silence, one for the registry
    // failure, two for a heading with a name, and three for the registry with its additional event
    // log message.
    std::vector<int> shown;  // messages, in order
  };
  const std::vector<Row> rows = {
      {64, 0, 0, {11568, 13004}},      {128, 0, 0, {11568, 13009}},
      {256, 0, 0, {11568, 13010}},     {512, 0, 0, {11568, 13006}},
      {4096, 0, 0, {11568, 13005}},    {8192, 0, 0, {11568, 13007}},
      {16384, 0, 0, {11568, 13012}},   {32768, 0, 0, {11568, 13011}},
      {65536, 0, 0, {11568, 13003}},   {2097152, 0, 0, {11568, 13014}},
      {1024, 0, 0, {11568, 13013}},    {32, 0, 0, {11568, 13008, 1910}},
      {131072, 0, 0, {11568, 13008, 1910}}, {32, 7, 0, {1435}},
      {64, 0, 1, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.kind) + " rc " + std::to_string(r.rc));
    // Cleared for each row so that the check for at least 8 can be met only by the failing row
    // itself.
    GlobalRC::Instance()->clearAllRC();
    DclBStatusOutput out;
    out.ccSetQuietMode(r.quiet);
    DccStatusBlock block(kCliFuncBackup, nullptr);
    DccTaskletMsgStatus status(nullptr, kMsgStatus);
    status.statusKind = 7;
    status.values[1] = r.kind;
    status.rc = r.rc;
    testing::internal::CaptureStdout();
    EXPECT_EQ(out.ccStatusOutput(&block, &status), 140);
    std::string shown = testing::internal::GetCapturedStdout();
    if (r.shown.empty()) {
      EXPECT_EQ(shown, "");
      continue;
    }
    if (r.shown.size() == 2) {
      // Heading and name follow each other directly, and the newline comes after the pair.
      EXPECT_EQ(shown, msg(r.shown[0]) + msg(r.shown[1]) + "\n");
    }
    // The registry's 1910 goes to the event log, not to the screen.
    if (r.shown.size() == 3) {
      EXPECT_EQ(shown, msg(11568) + msg(13008) + "\n");
    }
    size_t at = 0;
    for (int number : r.shown) {
      // Message 1910 is listed in the row for completeness, but searching the screen for it would
      // fail.
      if (number == 1910) continue;
      const std::string text = msg(number);
      at = shown.find(text, at);
      EXPECT_NE(at, std::string::npos) << number << " in order in " << shown;
      if (at == std::string::npos) break;
    }
    if (r.rc != 0) {
      // A failed registry step shows 1435 alone, without the heading, and raises the return code
      // to at least 8.
      EXPECT_EQ(shown.find(msg(11568)), std::string::npos);
      EXPECT_GE(GlobalRC::Instance()->get(), 8);
    }
  }
}

// A remote operation's report: every line in order, the byte count unless
// the record says to leave it out, and the indicator told to drop its byte
// count when the record says so.
class RecordingOutput : public DclBStatusOutput {
 public:
  // Records the argument and then passes the call on, so the base class behaves as usual. This
  // works because the call from the base class is dispatched to the override.
  void ccShowProgressBytes(int show) override {
    shows.push_back(show);
    DclBStatusOutput::ccShowProgressBytes(show);
  }
  // Stays empty when the indicator was never told anything, which differs from {0}, one call to
  // drop the byte count.
  std::vector<int> shows;
};

TEST_F(ConsoleStatus, RemoteOperationReport) {
  struct Row {
    uint8_t opType;
    // Copied to byteValues2[2]. The value 4 leaves out the byte count line, 2 tells the indicator
    // to drop its count, and 6, which is 4 + 2, does both.
    uint8_t ignored;
    int typeLine;
    bool bytes;
    std::vector<int> shows;
  };
  const Row rows[] = {
      {1, 0, 2007, true, {}}, {2, 0, 2013, true, {}}, {3, 0, 2014, true, {}},
      {4, 4, 2015, false, {}}, {9, 2, 2028, true, {0}}, {7, 6, 2016, false, {0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.opType);
    RecordingOutput out;
    DccStatusBlock block(static_cast<cliFuncState_t>(28), nullptr);
    DccTaskletMsgRemoteOperation op(nullptr, kMsgRemoteOperation);
    op.subState = 7;
    op.opNumber = 4711;
    // The year is stored in two bytes, high byte first: 0x07 * 256 + 0xEA = 1792 + 234 = 2026, the
    // text expected in the report.
    op.startDate = {{0x07, 0xEA}, 12, 24, 18, 30, 15};
    op.byteValues1[1] = r.opType;
    op.byteValues2[2] = r.ignored;
    // The first three parts join to /nas/vol/data and the last three to /nas2/copy/data, so each
    // path in the report proves that its own three parts were used in order.
    const char* names[6] = {"/nas", "/vol/", "data", "/nas2", "/copy/", "data"};
    for (int i = 0; i < 6; ++i) ASSERT_EQ(DccTaskletMsg::ccSetString(names[i], &op.texts1[i]), 0);
    ASSERT_EQ(DccTaskletMsg::ccSetString("FILER1", &op.texts2[0]), 0);
    ASSERT_EQ(DccTaskletMsg::ccSetString("ADMIN", &op.texts2[1]), 0);
    op.count = 5 * 1024 * 1024;
    testing::internal::CaptureStdout();
    EXPECT_EQ(out.ccStatusOutput(&block, &op), 140);
    std::string shown = testing::internal::GetCapturedStdout();
    const std::vector<std::string> parts = {
        msg(1095), "4711", "2026", "ADMIN", msg(r.typeLine), "FILER1", "/nas/vol/data",
        "/nas2/copy/data"};
    size_t at = 0;
    for (const std::string& part : parts) {
      // Searching from the previous hit enforces the order of the lines. The loop ends at the
      // first part not found, because a search from npos would fail for all the others too.
      at = shown.find(part, at);
      EXPECT_NE(at, std::string::npos) << part << " in order in " << shown;
      if (at == std::string::npos) break;
    }
    EXPECT_EQ(shown.find("Bytes:") != std::string::npos, r.bytes) << shown;
    EXPECT_EQ(out.shows, r.shows);
  }
}

// Under TEST_CLC_TIMESTAMP each per-object line starts with the time of
// day; a failure stamps its 1228 and the message that follows it, once
// (the event log that shows the mapped message stamps it itself).
TEST_F(ConsoleStatus, TimeStampsPrecedeThePerObjectLines) {
  // Counts times of the form 12:34:56 by testing digits and colons at fixed offsets. The limit i +
  // 8 keeps the last offset inside the text, and the casts are needed because isdigit is undefined
  // for negative char values.
  auto stamps = [](const std::string& text) {
    int n = 0;
    for (size_t i = 0; i + 8 <= text.size(); ++i)
      if (std::isdigit(static_cast<unsigned char>(text[i])) && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
          text[i + 2] == ':' && std::isdigit(static_cast<unsigned char>(text[i + 3])) &&
          text[i + 5] == ':' && std::isdigit(static_cast<unsigned char>(text[i + 7])))
        ++n;
    return n;
  };
  // A new output object for each run makes the plain and the stamped output comparable, as nothing
  // is carried over. The record is passed by pointer and used for both runs.
  auto run = [](DccTaskletMsg* m, cliFuncState_t state) {
    DclBStatusOutput out;
    DccStatusBlock block(state, nullptr);
    testing::internal::CaptureStdout();
    out.ccStatusOutput(&block, m);
    return testing::internal::GetCapturedStdout();
  };
  DccTaskletMsgSent sent(nullptr, kMsgSent);
  ASSERT_EQ(sent.ccSetFullName("/home", "/user/", "file.txt"), 0);
  sent.objKind = 1;
  DccTaskletMsgFailed failed(nullptr, kMsgFailed);
  ASSERT_EQ(failed.ccSetFullName("/fs", "/d/", "f"), 0);
  failed.rc = 7;
  DccTaskletMsgName objFailed(nullptr, kMsgObjFailed);
  ASSERT_EQ(objFailed.ccSetFullName("/fs", "/d/", "g"), 0);
  objFailed.rc = 7;
  DccTaskletMsgRestored restored(nullptr, kMsgRestored);
  ASSERT_EQ(restored.ccSetFullName("/fs", "/d/", "h"), 0);
  ASSERT_EQ(restored.ccSetSrcFullName("/fs", "/d/", "h"), 0);
  struct Row {
    const char* what;
    DccTaskletMsg* m;
    cliFuncState_t state;
    int stamps;
  };
  DccTaskletMsgFailed denied(nullptr, kMsgFailed);
  ASSERT_EQ(denied.ccSetFullName("/fs", "/d/", "e"), 0);
  denied.rc = 184;  // no 1228; 1007 shown by the console itself
  const Row rows[] = {{"sent", &sent, kCliFuncBackup, 1},
                      {"failed", &failed, kCliFuncBackup, 2},
                      {"failed, shown here", &denied, kCliFuncBackup, 1},
                      {"object failed", &objFailed, kCliFuncBackup, 1},
                      {"restored", &restored, kCliFuncRestore, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TEST_CLC_TIMESTAMP.on = 0;
    const std::string plain = run(r.m, r.state);
    TEST_CLC_TIMESTAMP.on = 1;
    const std::string stamped = run(r.m, r.state);
    // Reset before the checks, because ASSERT_GT can leave the test at once and TearDown does not
    // clear this switch; later tests would otherwise see stamped lines.
    TEST_CLC_TIMESTAMP.on = 0;
    EXPECT_EQ(stamps(plain), 0) << plain;
    EXPECT_EQ(stamps(stamped), r.stamps) << stamped;
    // The stamp is a prefix: what follows it is the plain line.
    ASSERT_GT(stamped.size(), plain.size());
    // Only the first line is compared. A failure with two messages has a second stamp between
    // them, so its whole plain text does not appear in one piece in the stamped output.
    const size_t firstLine = plain.find('\n') == std::string::npos ? plain.size() : plain.find('\n');
    EXPECT_NE(stamped.find(plain.substr(0, firstLine)), std::string::npos) << stamped;
    // Different first characters show that the stamp stands in front of the line and not behind
    // it.
    EXPECT_NE(stamped.substr(0, 2), plain.substr(0, 2));
  }
}

// Components 1 to 3 map to consecutive messages starting at 13019. A number outside that range,
// tested below it with 0 and above it with 9, gets the common message 13022.
TEST_F(ConsoleStatus, ComponentMessageIds) {
  EXPECT_EQ(cgMsgGetCompMsgId(1), 13019);
  EXPECT_EQ(cgMsgGetCompMsgId(2), 13020);
  EXPECT_EQ(cgMsgGetCompMsgId(3), 13021);
  EXPECT_EQ(cgMsgGetCompMsgId(0), 13022);
  EXPECT_EQ(cgMsgGetCompMsgId(9), 13022);
}

}  // namespace
