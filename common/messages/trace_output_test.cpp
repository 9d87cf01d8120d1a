// Trace lines: the prefix, the thread switch line, standard output and
// standard error, the error-log forms, failing writes, and the listings that
// go into the trace.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include "common/core/anchor.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_test_support.h"

namespace {

using trace_test::fileBytes;
using trace_test::TraceCase;

// traced() uses only the length of this text, 86 characters, to cut the banner off; a banner of
// another length would shift every text compared below.
const std::string kStartBlock =
    "KVD Trace   ZNX Morvane Depot 6.1.5.00  \nBuild Date: Jan 01 2026\nBEGINNING NEW TRACE\n\n";

class TraceLines : public TraceCase {
 protected:
  // An appended trace file with every prefix class off.
  void begin() {
    // A failed ASSERT leaves begin() only, and the case that called it goes on.
    ASSERT_EQ(trEnable("GENERAL", 1), 0);
    TR_TIMESTAMP = 0;
    TR_PREFIX = 0;
    ASSERT_EQ(trBegin(path.c_str(), 0), 0);
  }
  // What was traced since the start block.
  std::string traced() { return fileBytes(path).substr(kStartBlock.size()); }
  std::string path = dir.file("trace.out");
};

TEST_F(TraceLines, PrefixTable) {
  begin();
  struct Case {
    const char* classes;
    const char* file;
    std::string pattern;
  };
  // The name is padded to 20 columns and the line number to 4: "src.cpp" has 7 characters, so 13
  // blanks follow, and 7 is printed as three blanks and a digit. A longer name is not cut.
  const Case cases[] = {
      {"TIMESTAMP PID PREFIX", "src.cpp",
       R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3} \[\d{6,}\] : src\.cpp {13}\(   7\): hello\n)"},
      {"TIMESTAMP", "src.cpp", R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3} : hello\n)"},
      {"PID", "src.cpp", R"(\[\d{6,}\] : hello\n)"},
      {"CLIENTTYPE", "src.cpp", R"(\[ctCLBackup  \]hello\n)"},  // no ": " for the tag alone
      {"PREFIX", "a_source_file_longer_than_twenty.cpp",
       R"(a_source_file_longer_than_twenty\.cpp\(   7\): hello\n)"},
      {"", "src.cpp", "hello\n"},
  };
  for (const Case& c : cases) {
    // The lines of all rows pile up in one file; the size before the call marks where this row's
    // line starts.
    size_t before = traced().size();
    // Classes stay on from row to row, so they are switched off before the row's own are enabled.
    ASSERT_EQ(trEnable("-TIMESTAMP -PID -PREFIX -CLIENTTYPE", 1), 0);
    ASSERT_EQ(trEnable(c.classes, 1), 0);
    EXPECT_EQ(trPrintf(c.file, 7, "hello\n"), 6);  // the message part
    std::string line = traced().substr(before);
    // regex_match has to cover the whole line, so a stray prefix piece fails the row too.
    EXPECT_TRUE(std::regex_match(line, std::regex(c.pattern))) << c.classes << ": " << line;
  }
}

TEST_F(TraceLines, AThreadChangeWritesASwitchLineFirst) {
  // The fixture's object has no thread callback, and without one buildPrefix() writes neither tag
  // nor switch line. The new object starts with this thread as the last one seen, so the first
  // line brings no switch line.
  delete_TraceObject();
  new_TraceObject(DICAD, platform::traceThreadId(), trTIDProc);
  ASSERT_EQ(GAnchorP, nullptr);  // no anchor: no name, index 0
  begin();
  TR_TID = 1;
  trPrintf("src.cpp", 1, "main\n");
  unsigned worker = 0;
  std::thread t([&] {
    // The id has to be read inside the worker, as traceThreadId() gives that of its caller.
    worker = platform::traceThreadId();
    trPrintf("src.cpp", 2, "worker\n");
  });
  // Joining before the third line fixes the order of the output and makes worker readable here.
  t.join();
  trPrintf("src.cpp", 3, "main again\n");
  const std::string main = "[" + std::to_string(platform::traceThreadId()) + "] : ";
  const std::string other = "[" + std::to_string(worker) + "] : ";
  // The empty name fills the %32s field with blanks, and index 0 in %2d adds a blank before the
  // digit.
  const std::string switchLine = "\n" + std::string(32, ' ') + " thread CAD     0================>\n";
  // The thread changes twice, so two switch lines are expected. Each goes out while the prefix of
  // the new thread's line is being built, hence ahead of that line.
  EXPECT_EQ(traced(), main + "main\n" + switchLine + other + "worker\n" + switchLine + main +
                          "main again\n");
}

TEST_F(TraceLines, TheSwitchLineLabelFollowsTheClientType) {
  struct Case {
    cliType_t type;
    const char* label;
  };
  for (const Case& c : {Case{DICAD, "CAD    "}, Case{DIWebClient, "Agent  "},
                        Case{DIJavaGUI, "Agent  "}, Case{CLBackup, "       "}}) {
    delete_TraceObject();
    new_TraceObject(c.type, 0, nullptr);  // thread 0: every caller is new
    char switchLine[kTrSwitchLineSize];
    char tag[kTrThreadTagSize];
    trTIDProc(switchLine, tag);
    EXPECT_EQ(std::string(switchLine),
              "\n" + std::string(32, ' ') + " thread " + c.label + " 0================>\n");
    EXPECT_EQ(std::string(tag), "[" + std::to_string(platform::traceThreadId()) + "] ");
    // The first call stored this thread's id as the last one seen, so the second finds no change
    // and leaves the switch line empty.
    trTIDProc(switchLine, tag);
    EXPECT_STREQ(switchLine, "");  // same thread again
  }
}

TEST_F(TraceLines, ALongLineIsCutToTheBuffer) {
  begin();
  std::string text(10000, 'z');
  // The result is the length after the cut: the line buffer less one byte for the terminating
  // zero.
  EXPECT_EQ(trPrintf("src.cpp", 1, "%s", text.c_str()), 4861);
  EXPECT_EQ(traced(), std::string(4861, 'z'));
  TR_PREFIX = 1;
  // The source prefix shares the buffer with the message and takes 28 characters: 20 for the name,
  // 1 for "(", 4 for the number and 3 for "): ".
  EXPECT_EQ(trPrintf("src.cpp", 1, "%s", text.c_str()), 4861 - 28);
}

TEST_F(TraceLines, WideLinesTheFunctorAndErrno) {
  begin();
  // A caller's errno has to survive tracing; this value must still be there after the calls, also
  // when tracing is stopped.
  errno = 77;
  EXPECT_EQ(trPrintf("src.cpp", 1, L"wide %ls %d\n", L"text", 5), 12);
  // The functor tests the class flag itself: begin() switched GENERAL on, while ENTER is still off
  // from the fixture.
  TRACE_Fkt("src.cpp", 2)(TR_GENERAL, "functor %s\n", "on");
  TRACE_Fkt("src.cpp", 3)(TR_ENTER, "functor %s\n", "off");
  trPrint("bare %d\n", 1);
  EXPECT_EQ(errno, 77);
  EXPECT_EQ(traced(), "wide text 5\nfunctor on\nbare 1\n");
  trStopTracing();
  EXPECT_EQ(trPrintf("src.cpp", 1, "not written\n"), 0);
  EXPECT_EQ(errno, 77);
  trStartTracing();
  EXPECT_EQ(trGetTraceState(), 1);
}

TEST_F(TraceLines, QueryListsTheClassesAndTheDestination) {
  begin();
  ASSERT_EQ(trEnable("ENTER", 1), 0);
  EXPECT_EQ(trQuery(), 0);
  // begin() cleared TIMESTAMP and PREFIX, so they are missing from the list. The listing is itself
  // written to the trace.
  EXPECT_EQ(traced(), "Current trace classes enabled: \n GENERAL, ENTER\n\nTracing is active to file '" +
                          path + "'.\n");
}

TEST_F(TraceLines, EnabledTestFlagsAreListed) {
  begin();
  // The flags are listed in another order than given here, and the value of APIDATAFILE loses its
  // quotes.
  ASSERT_EQ(trProcTestFlags("NODETACH INSTRUMENT:api/DBOPS APIDATAFILE:\"x.dat\" TIMEOUT:30"), 0);
  EXPECT_EQ(trPrintEnabledTestFlags(), 0);
  EXPECT_EQ(traced(),
            "Current testflags enabled: \nAPIDATAFILE:x.dat\nINSTRUMENT:API DBOPS \nNODETACH\n"
            "TIMEOUT:30\n");
}

TEST(InQuotes, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {{"a b", "\"a b\""}, {"a\tb", "\"a\tb\""}, {"ab", "ab"},
                        {"\"a b\"", "\"a b\""}, {"", ""}};
  for (const Case& c : cases) {
    // InQuotes() works in place, so the buffer needs room for two more characters than the text.
    char text[32];
    strcpy(text, c.in);
    InQuotes(text);
    EXPECT_STREQ(text, c.out);
  }
  wchar_t wide[16] = L"x y";
  InQuotes(wide);
  EXPECT_STREQ(wide, L"\"x y\"");
}

// ---- The error-log forms ------------------------------------------------------

class TraceLog : public TraceLines {
 protected:
  void SetUp() override {
    TraceLines::SetUp();
    obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    logPath = dir.file("error.log");
    errorLogFile.stream = fopen(logPath.c_str(), "w");
    errorLogFile.enabled = 1;
  }
  // errorLogFile outlives the case, so the stream is cleared after closing; a later LogMsg() would
  // otherwise write to a closed stream.
  void TearDown() override {
    if (errorLogFile.stream != nullptr) fclose(errorLogFile.stream);
    errorLogFile.stream = nullptr;
    errorLogFile.enabled = 0;
    nlterm();
    destroyNlsGlobalObject();
    TraceLines::TearDown();
  }
  nlsObject_t* obj = nullptr;
  std::string logPath;
};

TEST_F(TraceLog, LogPrintfAlwaysLogsAndTracesUnderTheClassCondition) {
  // The log entry is written before trCanOutPut() is asked, so the text reaches the log although
  // the result is 0.
  EXPECT_EQ(trLogPrintf("src.cpp", 1, 1, "before start\n"), 0);  // no line can be written
  begin();
  // The result is the length of the text even when the class condition keeps it out of the trace.
  EXPECT_EQ(trLogPrintf("src.cpp", 2, 0, "class off\n"), 10);
  // A class flag of 2 counts as off here, unless TR_ERROR is on.
  EXPECT_EQ(trLogPrintf("src.cpp", 3, 2, "class two\n"), 10);
  EXPECT_EQ(trLogPrintf("src.cpp", 4, 1, "class on\n"), 9);
  TR_ERROR = 1;
  EXPECT_EQ(trLogPrintf("src.cpp", 5, 0, "error on\n"), 9);
  EXPECT_EQ(log_capture::withoutStamps(fileBytes(logPath)),
            "before start\nclass off\nclass two\nclass on\nerror on\n");
  EXPECT_EQ(traced(), "class on\nerror on\n");
}

TEST_F(TraceLog, DiagnosticsStartWithMessage361) {
  // Unlike trLogPrintf(), this form gives up before logging when no trace line can be written.
  EXPECT_EQ(trLogDiagMsg("src.cpp", 1, 1, "not started\n"), 0);
  begin();
  EXPECT_EQ(trLogDiagMsg("src.cpp", 2, 1, "diag\n"), 5);
  // The flag suppresses the log entry only; the line is still traced.
  TEST_DISABLE_DIAG_LOGMSGS.on = 1;
  EXPECT_EQ(trLogDiagMsg("src.cpp", 3, 1, "quiet\n"), 6);
  EXPECT_EQ(log_capture::withoutStamps(fileBytes(logPath)), "VLM0361W DIAG: diag\n");
  EXPECT_EQ(traced(), "diag\nquiet\n");
}

TEST_F(TraceLog, NumberedMessagesBelowAndAbove10000) {
  begin();
  FILE* route = tmpfile();
  trRouteErrToFile(route);
  // Below 10000: logged as an error message, traced under the class
  // condition, copied to the error route.
  EXPECT_GT(trNlsLogPrintf("src.cpp", 1, 1, 1191, "/x/link"), 0);
  // With class flag 0 and TR_ERROR off the message is logged and routed but not traced.
  EXPECT_GT(trNlsLogPrintf("src.cpp", 2, 0, 1191, "/y/link"), 0);
  // From 10000 on: always logged; the result is the negated log count.
  int logged = trNlsLogPrintf("src.cpp", 3, 0, 11230);
  EXPECT_LT(logged, 0);
  trRouteErrToFile(nullptr);
  std::string log = log_capture::withoutStamps(fileBytes(logPath));
  EXPECT_NE(log.find("VLM1191E The symbolic link /x/link cannot be removed.\n"), std::string::npos);
  EXPECT_NE(log.find("/y/link"), std::string::npos);
  size_t end = log.find("Trace classes that are on:\n");
  ASSERT_NE(end, std::string::npos);
  // Goes back from the closing text to the start of its line, where the message number stands once
  // the stamp is removed.
  size_t start = log.rfind('\n', end) + 1;
  EXPECT_EQ(log.compare(start, 3, "VLM"), 0);
  // LogMsg counts the entry's "date time " (20 characters) as well.
  EXPECT_EQ(-logged, static_cast<int>(end + strlen("Trace classes that are on:\n") - start) + 20);
  EXPECT_EQ(traced(), "VLM1191E The symbolic link /x/link cannot be removed.\n");
  // The stream was last written to, so it must be repositioned before it is read.
  rewind(route);
  char text[256] = "";
  size_t n = fread(text, 1, sizeof text - 1, route);
  text[n] = '\0';
  EXPECT_EQ(std::string(text),
            "VLM1191E The symbolic link /x/link cannot be removed.\n"
            "VLM1191E The symbolic link /y/link cannot be removed.\n");
  fclose(route);

  EXPECT_GT(trNlsPrintf("src.cpp", 4, 1193, "/t/file"), 0);
  EXPECT_NE(traced().find("VLM1193E The trace file /t/file is a symbolic link"), std::string::npos);
}

// ---- Standard output and standard error, in a child process -------------------

// Runs body in a child whose descriptor fd goes to a file; returns what the
// child wrote there.
std::string childOutput(const std::string& path, int fd, const std::function<void()>& body) {
  messages_test::inFreshProcess([&] {
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr) _exit(3);
    // Text buffered before the redirection would otherwise end up in the file.
    fflush(fd == 1 ? stdout : stderr);
    dup2(fileno(f), fd);
    body();
    fflush(stdout);
    fflush(stderr);
  });
  return fileBytes(path);
}

TEST_F(TraceLines, StdoutAndStderrTargets) {
  auto run = [](const char* name, int noStdout) {
    return [name, noStdout] {
      ASSERT_EQ(trEnable("GENERAL", 1), 0);
      TR_TIMESTAMP = 0;
      TR_PREFIX = 0;
      // Set before trBegin(), so that the "Tracing to" line is held back as well.
      if (noStdout) trSetNoStdout();
      ASSERT_EQ(trBegin(name, 0), 0);
      errno = 5;
      int n = trPrintf("src.cpp", 1, "hello\n");
      EXPECT_EQ(errno, 5);
      EXPECT_EQ(n, noStdout ? 0 : 6);
      EXPECT_EQ(trCanOutPut(), noStdout ? 0 : 1);
    };
  };
  EXPECT_EQ(childOutput(dir.file("out1"), 1, run("STDOUT", 0)), "Tracing to stdout\nhello\n");
  EXPECT_EQ(childOutput(dir.file("out2"), 2, run("stderr", 0)), "Tracing to stderr\nhello\n");
  EXPECT_EQ(childOutput(dir.file("out3"), 1, run("STDOUT", 1)), "");
  EXPECT_EQ(childOutput(dir.file("out4"), 2, run("STDERR", 1)), "");
}

TEST_F(TraceLines, AFailedWriteDisablesTracing) {
  // The size limit and the ignored signal apply to a whole process, so they are set in a child.
  std::string out = childOutput(dir.file("stdout"), 1, [this] {
    // By default the signal ends the process; ignored, it lets the write fail with an error
    // instead.
    signal(SIGXFSZ, SIG_IGN);
    // The start block of 86 bytes fits into 200, but the line of 301 bytes behind it does not.
    rlimit limit{200, 200};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    begin();
    TR_ERROR = 1;
    trPrintf("src.cpp", 1, "%s\n", std::string(300, 'w').c_str());
    EXPECT_EQ(TR_GENERAL, 0);
    // The failure switches GENERAL off but leaves TR_ERROR as it was.
    EXPECT_EQ(TR_ERROR, 1);
    EXPECT_EQ(trCanOutPut(), 0);
    EXPECT_EQ(trPrintf("src.cpp", 2, "after\n"), 0);
  });
  // Closing the file retries the lost bytes and reports that too.
  const std::string disabled = "Unable to write to trace file " + path + ". Tracing disabled.\n";
  // A shorter output would make the subtraction below wrap around.
  ASSERT_GE(out.size(), disabled.size());
  EXPECT_EQ(out.substr(out.size() - disabled.size()), disabled);
}

}  // namespace
