// Where printed messages go: the return code, the schedule and error logs,
// the output callbacks, the system log; and the text-returning functions.
#include "common/messages/message_output.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/core/return_code.h"
#include "common/core/tracked_memory.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/message_catalog.h"

namespace {

using messages_test::captured;
using messages_test::countCaptured;

// The client type under which the callbacks receive nothing; the fixture itself starts with type
// 10.
constexpr int kCLAPI = 4;
constexpr int kCLUtlAppl = 10;

struct SysLogLine {
  int priority;
  std::string text;
};
// The list is a function-local static, built on first use and shared by captureSysLog and the
// cases, so SetUp must empty it before each one.
std::vector<SysLogLine>& sysLog() {
  static std::vector<SysLogLine> lines;
  return lines;
}
// Copies the text into a string, so an entry can still be compared after psLogMsg has returned and
// its buffer is gone.
void captureSysLog(int priority, const char* text) { sysLog().push_back({priority, text}); }

// A file that cannot be opened reads as an empty string. The cases call this while the log stream
// is still open, so they see only what the logging code has already flushed.
std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    messages_test::clearLocaleEnvironment();
    captured().clear();
    sysLog().clear();
    obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    // The catalogue must exist in the directory before initMsgSys looks for it there. A failed
    // ASSERT here ends SetUp and keeps the case from running.
    ASSERT_TRUE(messages_test::writeCatalog(dir.path(), "EN_US", kEntries));
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, dir.path().c_str(), nullptr), 0);
    gRC = GlobalRC::Instance();  // as start-up leaves it
    // The return code object is shared by the whole process; without this a code raised by an
    // earlier case would show up in rc().
    gRC->clearAllRC();
    psSetSysLogWriter(captureSysLog);
  }
  // The log files, ScheduleMode, the system-log writer and the return code are process-wide, so
  // each is put back here. The message system is ended with nlterm before its object is destroyed.
  void TearDown() override {
    closeLog(errorLogFile);
    closeLog(schedLogFile);
    ScheduleMode = 0;
    psSetSysLogWriter(nullptr);
    nlterm();
    destroyNlsGlobalObject();
    GlobalRC::Instance()->clearAllRC();
  }

  // Fills in the global log's stream and flag directly, so no log options are needed. Returns the
  // path for fileText.
  std::string openLog(DLogFile& log, const char* name) {
    std::string path = dir.path() + "/" + name;
    log.stream = fopen(path.c_str(), "w");
    log.enabled = 1;
    return path;
  }
  // Does nothing to a log that no case opened, and clears the stream so that a second call cannot
  // close it twice.
  static void closeLog(DLogFile& log) {
    if (log.stream != nullptr) fclose(log.stream);
    log.stream = nullptr;
    log.enabled = 0;
  }

  static const std::vector<messages_test::Entry> kEntries;
  core_test::TempDir dir;
  nlsObject_t* obj = nullptr;
};

const std::vector<messages_test::Entry> OutputTest::kEntries = {
    {1, "VLM0001I \\001Information %d\\n"}, {2, "VLM0002W \\001Warning about %s\\n"},
    {3, "VLM0003E \\001Error %d in %s\\n"}, {4, "VLM0004S \\001Severe: %s 100%%\\n"},
    {5, "VLM0005T \\001trace %d\\n"},
};

int rc() { return GlobalRC::Instance()->get(); }

TEST_F(OutputTest, WarningReachesItsCallbackAndTheErrorLogAndRaisesTheCode) {
  std::string errorLog = openLog(errorLogFile, "error.log");
  EXPECT_EQ(nlprintf(2, "the disk"), 0);
  ASSERT_EQ(captured().size(), 1u);
  EXPECT_EQ(captured()[0].severity, 5);
  EXPECT_EQ(captured()[0].text, "VLM0002W Warning about the disk\n");
  EXPECT_NE(fileText(errorLog).find("VLM0002W Warning about the disk"), std::string::npos);
  EXPECT_EQ(rc(), 8);
}

TEST_F(OutputTest, InformationGoesToTheConsoleOnlyOutsideScheduleMode) {
  std::string errorLog = openLog(errorLogFile, "error.log");
  std::string schedLog = openLog(schedLogFile, "sched.log");
  nlprintf(1, 5);
  // The schedule log is open and enabled at this point, so it is ScheduleMode being 0 that keeps
  // it empty.
  EXPECT_EQ(fileText(schedLog), "");
  ScheduleMode = 1;
  nlprintf(1, 6);
  EXPECT_EQ(log_capture::withoutStamps(fileText(schedLog)), "VLM0001I Information 6\n");
  // Both texts have severity 4, below the 5 at which the error log starts.
  EXPECT_EQ(fileText(errorLog), "");
  EXPECT_EQ(countCaptured("VLM0001I Information"), 2);
  EXPECT_EQ(captured()[1].severity, 4);
  EXPECT_EQ(rc(), 0);
}

TEST_F(OutputTest, ApiClientShowsNothingButLogsAndRaisesTheCode) {
  // Only the type changes; the capturing callbacks stay installed, so an empty capture shows that
  // the type holds the text back.
  obj->clientType = kCLAPI;
  std::string errorLog = openLog(errorLogFile, "error.log");
  nlprintf(3, 42, "main");
  EXPECT_TRUE(captured().empty());
  EXPECT_NE(fileText(errorLog).find("VLM0003E Error 42 in main"), std::string::npos);
  EXPECT_EQ(rc(), 12);

  nlfprintf(stderr, 2, "stderr");
  std::string streamPath = dir.path() + "/stream.txt";
  FILE* stream = fopen(streamPath.c_str(), "w");
  nlfprintf(stream, 2, "a stream");
  // Closing flushes the stream, so the file is complete when it is read back.
  fclose(stream);
  EXPECT_EQ(fileText(streamPath), "VLM0002W Warning about a stream\n");
  EXPECT_TRUE(captured().empty());
}

TEST_F(OutputTest, NumberWithoutEntryRaisesTheCodeOnlyThroughNlfprintf) {
  // 1086 is a skipped-object message: its code is 4 whatever the catalogue.
  nlprintf(1086, "x");
  EXPECT_EQ(rc(), 0);
  nlfprintf(stdout, 1086, "x");
  EXPECT_EQ(rc(), 4);
  // One text from each call: nlfprintf to stdout also goes through the callback, and a missing
  // entry still shows a substitute text.
  EXPECT_EQ(countCaptured("could not be found"), 2);
}

TEST_F(OutputTest, TextFunctionsReturnTheBuiltTextAndItsLength) {
  char* text = nullptr;
  // The length counts the newline but not the terminator: 25 characters here.
  EXPECT_EQ(nlsprintf(text, 3, 7, "here"), static_cast<int>(strlen("VLM0003E Error 7 in here\n")));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "VLM0003E Error 7 in here\n");
  vltFree(text, __FILE__, __LINE__);

  wchar_t* wide = nullptr;
  // The wide form counts bytes: 23 characters of 4 bytes give 92 on this platform.
  EXPECT_EQ(nlsprintf(wide, 1, 3),
            static_cast<int>(wcslen(L"VLM0001I Information 3\n") * sizeof(wchar_t)));
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::wstring(wide), L"VLM0001I Information 3\n");
  vltFree(wide, __FILE__, __LINE__);

  // The pointer still holds the address freed above, so the null check below proves that a failing
  // call resets it and that a caller cannot free the old text again.
  EXPECT_EQ(nlsprintf(text, 77), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(nlMessage(text, 5, 9), text);
  EXPECT_STREQ(text, "trace 9\n");
  vltFree(text, __FILE__, __LINE__);
  EXPECT_EQ(rc(), 0);  // none of them raises the code
  EXPECT_EQ(countCaptured("VLM0003E"), 0);
}

TEST_F(OutputTest, EnglishTextBesideALocalCatalogue) {
  // Both catalogues define number 1 with different wording, so the text alone tells which one was
  // read.
  ASSERT_TRUE(messages_test::writeCatalog(dir.path(), "EN_US", {{1, "VLM0001I \\001Lokal %d\\n"}},
                                          "local.cat"));
  ASSERT_EQ(nlinit("local.cat", 10, dir.path().c_str(), kCLUtlAppl, 1, 1, 1, nullptr, nullptr), 0);
  char* text = nullptr;
  EXPECT_GT(nlEngsprintf(text, 1, 1), 0);
  EXPECT_STREQ(text, "VLM0001I Information 1\n");
  vltFree(text, __FILE__, __LINE__);
  nlsprintf(text, 1, 2);
  EXPECT_STREQ(text, "VLM0001I Lokal 2\n");
  vltFree(text, __FILE__, __LINE__);
}

TEST_F(OutputTest, SystemLogTakesSevereTextsVerbatim) {
  // The severity and the enabled flag are each tried alone first; neither is enough to write a
  // line.
  psLogMsg(6, "error %s", 1);
  psLogMsg(7, "severe %s 100%", 0);
  EXPECT_TRUE(sysLog().empty());
  psLogMsg(7, "severe %s 100%", 1);
  ASSERT_EQ(sysLog().size(), 1u);
  EXPECT_EQ(sysLog()[0].priority, LOG_ERR);
  // The %s and the trailing % arrive unchanged, which they would not if the text were used as a
  // format.
  EXPECT_EQ(sysLog()[0].text, "severe %s 100%");

  std::string longText(5000, 'x');
  psLogMsg(7, longText.c_str(), 1);
  EXPECT_EQ(sysLog()[1].text.size(), 2303u);  // cut to the work area
}

TEST_F(OutputTest, NlsMessagesToTheSystemLog) {
  EXPECT_EQ(psLogNlsMsg(4, 7, 0, "disabled"), -1);
  EXPECT_EQ(rc(), 12);  // raised before the enabled flag is looked at
  EXPECT_TRUE(sysLog().empty());
  EXPECT_EQ(psLogNlsMsg(4, 7, 1, "disk"), 0);
  ASSERT_EQ(sysLog().size(), 1u);
  // The doubled percent sign of the entry is a single one here, because the message was formatted
  // before it was handed on.
  EXPECT_EQ(sysLog()[0].text, "VLM0004S Severe: disk 100%\n");
  EXPECT_EQ(psLogNlsMsg(1, 4, 1, 5), 0);  // built, but only severity 7 is written
  EXPECT_EQ(sysLog().size(), 1u);
  EXPECT_EQ(psLogNlsMsg(99, 7, 1), -1);
}

TEST_F(OutputTest, CallbackGetsAPrivateCopyOfAnyLength) {
  // Longer than the 4864-byte message buffer, so a copy of fixed size would show as a cut text.
  std::string longText(6000, 'y');
  msgOut(4, longText.c_str());
  ASSERT_EQ(captured().size(), 1u);
  EXPECT_EQ(captured()[0].text, longText);
  // No callback belongs to severity 9, so the text is dropped and the count stays at one.
  msgOut(9, "out of range");
  EXPECT_EQ(captured().size(), 1u);
}

TEST_F(OutputTest, ApiMessageIsIdentifierAndInsertFreeText) {
  char out[kNlsBufferSize] = "untouched";
  nlapimsg(3, out, 0);
  EXPECT_STREQ(out, "VLM0003E Error * in *\n");
  nlapimsg(4, out, 1);
  // Inserts become an asterisk, but nothing is formatted, so the doubled percent sign stays
  // doubled.
  EXPECT_STREQ(out, "VLM0004S Severe: * 100%%\n");
  nlapimsg(5, out, 0);
  EXPECT_STREQ(out, "trace *\n");
  // Resets the buffer, as otherwise the text of message 5 would hide whether number 99 wrote
  // anything.
  strcpy(out, "untouched");
  nlapimsg(99, out, 0);
  EXPECT_STREQ(out, "untouched");
}

// The real catalogue of the build.
TEST(RealCatalogue, InternalErrorIsAnErrorMessage) {
  // Runs without the fixture, so the case clears the shared state, creates the object and tears it
  // down itself.
  messages_test::clearLocaleEnvironment();
  core_test::TempDir dir;
  ASSERT_TRUE(messages_test::copyRealEnglish(dir.path()));
  captured().clear();
  newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
  ASSERT_EQ(
      getNlsGlobalObjectHandle()->initMsgSys(nullptr, nullptr, 0, 10, dir.path().c_str(), nullptr),
      0);
  GlobalRC::Instance()->clearAllRC();
  nlprintf(9999, "file.cpp", 12, "something failed");
  ASSERT_EQ(captured().size(), 1u);
  EXPECT_EQ(captured()[0].severity, 6);
  EXPECT_EQ(captured()[0].text, "VLM9999E file.cpp(12): something failed");
  EXPECT_EQ(GlobalRC::Instance()->get(), 12);
  char api[kNlsBufferSize];
  nlapimsg(9999, api, 1);
  EXPECT_STREQ(api, "VLM9999E *(*): *");
  GlobalRC::Instance()->clearAllRC();
  nlterm();
  destroyNlsGlobalObject();
}

// Standard output on a packet socket for the time of one case: each write
// the default output makes arrives as one packet.
class PacketStdout {
 public:
  PacketStdout() {
    // Text still buffered from before would otherwise leave through the socket and be taken for a
    // packet of the case.
    std::fflush(stdout);
    // SOCK_SEQPACKET keeps the boundary of each write, where a stream socket or a pipe would run
    // two writes together.
    ok = socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends) == 0;
    saved = dup(1);
    if (ok) ok = dup2(ends[0], 1) == 1;
  }
  ~PacketStdout() {
    // Flushes while descriptor 1 is still the socket, so leftovers of the case do not reach the
    // real output.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(ends[0]);
    close(ends[1]);
  }
  // The next packet, or "(none)" when no write is waiting.
  std::string next() {
    char buf[256];
    // MSG_DONTWAIT makes an empty socket return -1 at once instead of blocking the test. A packet
    // above 256 bytes would lose its tail, so texts must stay shorter.
    ssize_t n = recv(ends[1], buf, sizeof buf, MSG_DONTWAIT);
    return n >= 0 ? std::string(buf, static_cast<size_t>(n)) : "(none)";
  }
  // A constructor cannot use ASSERT, so the case checks this before it relies on the redirection.
  bool ok = false;

 private:
  // ends[0] takes the place of descriptor 1; ends[1] is the side next reads from.
  int ends[2] = {-1, -1};
  int saved = -1;
};

TEST(DefaultOutput, HeldPiecesLeaveInOneWriteWhenTheLastHoldEnds) {
  PacketStdout out;
  ASSERT_TRUE(out.ok);
  char a[] = "Normal File-->   ", b[] = "  10 /a/b", c[] = " [Sent]";
  {
    NlsFlushHold line;
    outDeflt(a);
    {
      NlsFlushHold inner;  // an inner hold's end flushes nothing
      outDeflt(b);
    }
    // The inner hold has ended but the outer one is alive, so both pieces must still be waiting.
    EXPECT_EQ(out.next(), "(none)");
    outDeflt(c);
  }
  EXPECT_EQ(out.next(), "Normal File-->     10 /a/b [Sent]");
  // A second packet here would mean that the pieces left in more than one write.
  EXPECT_EQ(out.next(), "(none)");
  // Without a hold each text leaves at once.
  outDeflt(a);
  EXPECT_EQ(out.next(), "Normal File-->   ");
  outDeflt(c);
  EXPECT_EQ(out.next(), " [Sent]");
}

}  // namespace
